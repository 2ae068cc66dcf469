/*
 * Picks the files of one list that lie below a subset folder, looks each up by its remaining name
 * in the other list, and outputs the name and length of those that are missing there or differ in
 * length or bytes. The output follows the order of the first list, and SameEntries compares order
 * too, so two results match only if both keep it.
 */
#pragma once
// The directory delta as first worked out, a reference for FileList::GetDelta: every offered file
// is compared with every requested entry, and each change added with AddFile, which itself
// compares the name with every entry added before.
#include "transport/PlayerID.h"
#include "transport/filetransfer/FileList.h"

#include <cstring>

inline void PairwiseDelta(const Net::FileList& mine, const Net::FileList& theirs, Net::FileList& output,
                          const char* subset, const char* remote)
{
    using Net::IsSlash;
    std::size_t subsetLength = subset ? std::strlen(subset) : 0;
    if (subsetLength > 0 && IsSlash(subset[subsetLength - 1]))
        --subsetLength;
    std::size_t remoteLength = remote ? std::strlen(remote) : 0;
    if (remoteLength > 0 && IsSlash(remote[remoteLength - 1]))
        --remoteLength;
    auto skipSlash = [](const char* text) { return IsSlash(*text) ? text + 1 : text; };
    for (unsigned i = 0; i < mine.fileList.Size(); ++i) {
        const Net::FileListEntry& entry = mine.fileList[i];
        const char* name = entry.filename;
        if (subsetLength > 0) {
            const char* lastSlash = nullptr;
            for (const char* c = name; *c; ++c)
                if (IsSlash(*c))
                    lastSlash = c;
            // With subset "maps", "maps/a.bin" passes: its last slash is at 4 and name[4] is a
            // slash. "mapsold/a.bin" has the same first four letters but an 'o' at 4, so it is
            // skipped. The test on the last slash comes first and keeps name[subsetLength] inside
            // the name.
            if (!lastSlash || static_cast<std::size_t>(lastSlash - name) < subsetLength ||
                CompareNoCaseN(name, subset, static_cast<unsigned>(subsetLength)) != 0 ||
                !IsSlash(name[subsetLength]))
                continue;
        }
        const char* localName = skipSlash(name + subsetLength);
        const Net::FileListEntry* match = nullptr;
        for (unsigned j = 0; j < theirs.fileList.Size() && !match; ++j) {
            const Net::FileListEntry& other = theirs.fileList[j];
            // The length test keeps the offset inside the name. The first entry that fits ends the
            // search, so later duplicates do not count.
            if (std::strlen(other.filename) >= remoteLength &&
                CompareNoCase(skipSlash(other.filename + remoteLength), localName) == 0)
                match = &other;
        }
        // Empty contents skip memcmp, so entries without data compare equal on their lengths
        // alone.
        const bool same = match && match->fileLength == entry.fileLength && match->dataLength == entry.dataLength &&
                          (entry.dataLength == 0 || std::memcmp(match->data, entry.data, entry.dataLength) == 0);
        if (!same)
            output.AddFile(name, nullptr, 0, entry.fileLength, 0);
    }
}

// Whether two lists hold the same names and lengths in the same order.
inline bool SameEntries(const Net::FileList& a, const Net::FileList& b)
{
    if (a.fileList.Size() != b.fileList.Size())
        return false;
    for (unsigned i = 0; i < a.fileList.Size(); ++i)
        if (std::strcmp(a.fileList[i].filename, b.fileList[i].filename) != 0 ||
            a.fileList[i].fileLength != b.fileList[i].fileLength)
            return false;
    return true;
}
