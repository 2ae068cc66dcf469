// FileList: building lists from disk, their wire form, deltas between lists, and guarded writing
// and deleting of files.
#include "FileList.h"

#include "DirectorySearch.h"
#include "transport/BitStream.h"
#include "transport/CSHA1.h"
#include "transport/PlayerID.h"
#include "transport/StringCompressor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Net {

namespace {

// Keeps a list of named files with their digests or contents and moves it between disk, wire and
// other lists. AddDirectory fills a list from a folder, Serialize and Deserialize carry it to
// another system, and GetDelta picks the entries the other side lacks or has in another form.
// WriteDataToDisk and DeleteFiles go the other way through eachEntryOnDisk, which hands each entry
// to WriteFileBelow or RemoveFileBelow; these split the name and walk down from the base folder by
// descriptors without following links. The list owns the name and data buffers of its entries, so
// an entry must go through freeEntry before it is removed.
constexpr mode_t kDirectoryMode = 0744;

char* copyText(const char* text)
{
    const std::size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

char* copyBytes(const char* bytes, std::uint32_t n)
{
    // No contents are held as a null pointer, so code that looks at an entry's data must check its
    // length first.
    if (n == 0 || !bytes)
        return nullptr;
    char* copy = new char[n];
    std::memcpy(copy, bytes, n);
    return copy;
}

void freeEntry(FileListEntry& entry)
{
    delete[] entry.filename;
    delete[] entry.data;
    // The pointers are cleared so that freeing the same entry again does nothing.
    entry.filename = nullptr;
    entry.data = nullptr;
}

// A folder and a name: an empty folder leaves the name as it is (never "/name"), and a missing
// separator between them is inserted.
std::string joinPath(const char* folder, const char* name)
{
    std::string path = folder ? folder : "";
    if (!path.empty() && !IsSlash(path.back()))
        path += '/';
    return path + name;
}

// The whole file, when it opens and its length fits the list's 32-bit lengths.
bool readWholeFile(const std::string& path, std::vector<char>& contents)
{
    std::uint32_t length = 0;
    std::FILE* file = OpenFileToRead(path.c_str(), &length);
    if (!file)
        return false;
    contents.resize(length);
    // The buffer is cut to what was really read, so a file that shrank after it was opened gives a
    // shorter result with no stale tail.
    contents.resize(contents.empty() ? 0 : std::fread(contents.data(), 1, contents.size(), file));
    std::fclose(file);
    return true;
}

void digestOf(const std::vector<char>& contents, char out[FileList::kDigestLength])
{
    CSHA1 sha;
    sha.Update(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size());
    sha.Final();
    std::memcpy(out, sha.GetDigest(), FileList::kDigestLength);
}

// The entry data a mode asks for: digest, contents, or digest then contents.
std::vector<char> entryData(const std::vector<char>& contents, bool withHash, bool withData)
{
    std::vector<char> data;
    // The digest goes first, since ListChangedFiles compares the first kDigestLength bytes of an
    // entry's data whether or not contents follow.
    if (withHash) {
        data.resize(FileList::kDigestLength);
        digestOf(contents, data.data());
    }
    if (withData)
        data.insert(data.end(), contents.begin(), contents.end());
    return data;
}

bool isDotOrDotDot(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

const char* skipOneSlash(const char* text)
{
    return IsSlash(*text) ? text + 1 : text;
}

// A name as CompareNoCase sees it: two names compare equal exactly when these are equal.
std::string foldCase(const char* text)
{
    std::string folded = text;
    // The cast to unsigned char is needed because tolower is undefined for the negative values a
    // plain char may have.
    for (char& c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

// A folder descriptor that closes itself.
struct Descriptor {
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int other)
    {
        if (fd >= 0)
            close(fd);
        fd = other;
    }
    int fd;
};

// The components of a name from another system, split at either separator. Empty and "."
// components are dropped; false for a name IsSafeRelativePath refuses (an absolute one too, which
// would otherwise land below the folder as if relative) or one without a final file name.
bool splitName(const char* name, std::vector<std::string>& parts)
{
    parts.clear();
    if (!IsSafeRelativePath(name))
        return false;
    std::string part;
    // The terminator is handled like a separator, so the last component is stored too. For example
    // "maps//./a.txt" gives "maps" and "a.txt".
    for (const char* c = name;; ++c) {
        if (*c == '\0' || IsSlash(*c)) {
            if (!part.empty() && part != ".")
                parts.push_back(part);
            part.clear();
            if (*c == '\0')
                break;
        } else {
            part += *c;
        }
    }
    // A name that ends in a separator, such as "maps/", names a folder and is refused even though
    // its components were split.
    return !parts.empty() && !IsSlash(name[std::strlen(name) - 1]);
}

// The folder of parts[0 .. last) below base, walked one step at a time without following a link;
// with create, missing folders are made. -1 when a step is missing, is a link or is not a folder.
int openFolderBelow(const char* base, const std::vector<std::string>& parts, std::size_t last, bool create)
{
    // The base itself is opened with links followed, as it is this system's own choice; only the
    // steps below it refuse them. An empty base means the current directory.
    Descriptor folder(open(base && *base ? base : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t i = 0; i < last && folder.fd >= 0; ++i) {
        // The result is not looked at: a folder that already exists makes this fail as well, and
        // the openat below decides whether the step can be used.
        if (create)
            mkdirat(folder.fd, parts[i].c_str(), kDirectoryMode);
        // The new folder is opened relative to the old descriptor before reset closes that one.
        // Working from descriptors means that renaming or swapping a folder already passed cannot
        // redirect the later steps.
        folder.reset(openat(folder.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    // The descriptor is taken out of its guard, which would otherwise close it on return; the
    // caller now has to close it.
    const int fd = folder.fd;
    folder.fd = -1;
    return fd;
}

bool writeAll(int fd, const char* data, std::uint32_t length)
{
    // One write may take only part of the data, so the loop goes on from where it stopped, and a
    // call interrupted by a signal is repeated.
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::uint32_t>(n);
    }
    return true;
}

// Creates every folder along a path of this system's own (links followed: the caller chose it).
void makeFolders(const std::string& path)
{
    // Starting at 1 keeps the root of an absolute path from being taken as an empty name. For
    // "a/b" this makes "a" and then "a/b"; folders that exist already are left as they are.
    for (std::size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || IsSlash(path[i]))
            mkdir(path.substr(0, i).c_str(), kDirectoryMode);
}

} // namespace

FileList::FileList()
{
    StringCompressor::AddReference();
}

FileList::~FileList()
{
    Clear();
    StringCompressor::RemoveReference();
}

namespace {

void appendCopy(FileList& list, const char* filename, const char* data, std::uint32_t dataLength,
                std::uint32_t fileLength, std::uint8_t context)
{
    // Name and data are copied, so the caller keeps its own buffers. No search for an equal name
    // is made here; AddFile and NameIndex have done that before.
    list.fileList.Insert(FileListEntry{copyText(filename), copyBytes(data, dataLength), dataLength, fileLength, context});
}

// AddFile for a caller adding many files: the list's names are kept in a set, so that a new name
// is appended without comparing it with every entry. Only it may add to the list while it lives.
class NameIndex {
public:
    explicit NameIndex(FileList& list) : list(list)
    {
        // The names already present are entered first, so adding to a list that is not empty still
        // finds its duplicates. Names count as equal only with the same case, as in AddFile.
        names.reserve(list.fileList.Size());
        for (unsigned i = 0; i < list.fileList.Size(); ++i)
            names.insert(list.fileList[i].filename);
    }
    void Add(const char* filename, const char* data, std::uint32_t dataLength, std::uint32_t fileLength,
             std::uint8_t context)
    {
        if (!filename)
            return;
        // A known name takes the slower way through AddFile, which keeps or replaces the entry.
        // Its name stays in the list either way, so the set remains right.
        if (names.insert(filename).second)
            appendCopy(list, filename, data, data ? dataLength : 0, fileLength, context);
        else
            list.AddFile(filename, data, dataLength, fileLength, context);
    }

private:
    FileList& list;
    std::unordered_set<std::string> names;
};

} // namespace

void FileList::AddFile(const char* filename, const char* data, std::uint32_t dataLength, std::uint32_t fileLength,
                       std::uint8_t context)
{
    if (!filename)
        return;
    if (!data)
        dataLength = 0;
    // An entry with the same name, lengths and data is kept as it is, its context included. A
    // different one is removed and the new one goes to the end, so replacing changes the order.
    // The name and data passed in must not point into the entry being replaced, because it is
    // freed before they are copied.
    for (unsigned i = 0; i < fileList.Size(); ++i) {
        FileListEntry& entry = fileList[i];
        if (std::strcmp(entry.filename, filename) != 0)
            continue;
        if (entry.fileLength == fileLength && entry.dataLength == dataLength &&
            (dataLength == 0 || std::memcmp(entry.data, data, dataLength) == 0))
            return;
        freeEntry(entry);
        fileList.RemoveAtIndex(i);
        break;
    }
    appendCopy(*this, filename, data, dataLength, fileLength, context);
}

void FileList::AddFileFromDisk(const char* filepath, const char* filename, std::uint8_t context)
{
    if (!filepath || !filename)
        return;
    // The file is read from filepath but listed under filename, so the stored name can be
    // relative. A file that cannot be read adds nothing.
    std::vector<char> contents;
    if (!readWholeFile(filepath, contents))
        return;
    const auto length = static_cast<std::uint32_t>(contents.size());
    AddFile(filename, contents.data(), length, length, context);
}

bool FileList::AddDirectory(const char* applicationDirectory, const char* subDirectory, bool writeHash,
                            bool writeData, bool recursive, std::uint8_t context)
{
    std::string root = applicationDirectory ? applicationDirectory : "";
    if (!root.empty() && !IsSlash(root.back()))
        root += '/';
    // Stored names start after the application directory but keep the subfolder. With "/srv/game/"
    // and "maps" the prefix is 10 characters long, and "/srv/game/maps/a.txt" is listed as
    // "maps/a.txt".
    const std::size_t prefixLength = root.size();
    if (subDirectory) {
        root += subDirectory;
        if (!root.empty() && !IsSlash(root.back()))
            root += '/';
    }

    NameIndex added(*this);
    // Folders still to be visited wait in a queue instead of recursive calls, so only one search
    // is open at a time and the depth of the tree does not matter to the stack.
    std::deque<std::string> pending{root};
    while (!pending.empty()) {
        const std::string directory = pending.front();
        pending.pop_front();
        FindData found{};
        const long handle = _findfirst((directory + "*.*").c_str(), &found);
        // The first folder that cannot be opened ends the walk, and what was added before it stays
        // in the list. This also happens when the starting folder does not exist.
        if (handle == -1)
            return false;
        // "." and ".." are skipped by name: the platform may list them anywhere, or not at all.
        for (int more = 0; more == 0; more = _findnext(handle, &found)) {
            if (found.name[0] == '\0' || isDotOrDotDot(found.name))
                continue;
            if (found.attrib & (kFindDirectory | kFindSystem | kFindHidden)) {
                if ((found.attrib & kFindDirectory) && !(found.attrib & (kFindSystem | kFindHidden)) && recursive)
                    pending.push_back(directory + found.name + "/");
                continue;
            }
            const std::string path = directory + found.name;
            std::vector<char> contents;
            // A file that cannot be read, for instance because it vanished since it was found, is
            // left out and does not make the call fail.
            if (!readWholeFile(path, contents))
                continue;
            const std::vector<char> data = entryData(contents, writeHash, writeData);
            // The file length is that of the contents even when only the digest is stored, so a
            // file of 1000 bytes has a data length of kDigestLength and a file length of 1000.
            added.Add(path.c_str() + prefixLength, data.data(), static_cast<std::uint32_t>(data.size()),
                      static_cast<std::uint32_t>(contents.size()), context);
        }
        _findclose(handle);
    }
    return true;
}

void FileList::Clear()
{
    for (unsigned i = 0; i < fileList.Size(); ++i)
        freeEntry(fileList[i]);
    fileList.Clear();
}

void FileList::Serialize(BitStream* stream) const
{
    // This order is the wire form, and Deserialize reads the same fields in the same order. One
    // bit tells whether data follows and another whether both lengths are equal, so a length is
    // written only where it is needed.
    stream->WritePacked(static_cast<std::uint32_t>(fileList.Size()));
    for (unsigned i = 0; i < fileList.Size(); ++i) {
        const FileListEntry& entry = fileList[i];
        stream->WritePacked(entry.context);
        StringCompressor::Instance()->EncodeString(entry.filename, kMaxFilenameChars, stream, 0);
        stream->Write(entry.dataLength > 0);
        if (entry.dataLength > 0) {
            stream->WritePacked(entry.dataLength);
            stream->Write(entry.data, entry.dataLength);
        }
        stream->Write(entry.fileLength == entry.dataLength);
        if (entry.fileLength != entry.dataLength)
            stream->WritePacked(entry.fileLength);
    }
}

bool FileList::Deserialize(BitStream* stream)
{
    std::uint32_t count = 0;
    // The count is checked before the list is cleared, so a message refused here leaves the old
    // entries in place.
    if (!stream->ReadPacked(count) || count > kMaxEntries)
        return false;
    Clear();
    auto fail = [this] {
        Clear();
        return false;
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t context = 0;
        char name[kMaxFilenameChars];
        bool hasData = false;
        if (!stream->ReadPacked(context) ||
            !StringCompressor::Instance()->DecodeString(name, kMaxFilenameChars, stream, 0) || !stream->Read(hasData))
            return fail();
        std::uint32_t dataLength = 0;
        char* data = nullptr;
        if (hasData) {
            if (!stream->ReadPacked(dataLength))
                return fail();
            if (dataLength > kMaxDataLength)
                return false;
            // Checked against what the stream holds before anything is allocated.
            if (dataLength > static_cast<std::uint32_t>(stream->GetBitsRemaining() / 8))
                return fail();
            if (dataLength > 0) {
                data = new char[dataLength];
                if (!stream->Read(data, dataLength)) {
                    delete[] data;
                    return fail();
                }
            }
        }
        bool sameLength = false;
        // The file length starts as the data length and is read from the stream only when the bit
        // says that they differ.
        std::uint32_t fileLength = dataLength;
        if (!stream->Read(sameLength) || (!sameLength && !stream->ReadPacked(fileLength))) {
            // The buffer does not belong to an entry yet, so clearing the list would not free it.
            delete[] data;
            return fail();
        }
        // The name is copied from the local buffer, while the data buffer is handed over without a
        // copy and is from now on freed with the entry.
        fileList.Insert(FileListEntry{copyText(name), data, dataLength, fileLength, context});
    }
    return true;
}

void FileList::ListChangedFiles(const char* applicationDirectory, FileList* output, bool alwaysWriteHash,
                                 bool neverWriteHash) const
{
    NameIndex changedFiles(*output);
    for (unsigned i = 0; i < fileList.Size(); ++i) {
        const FileListEntry& entry = fileList[i];
        const std::string path = joinPath(applicationDirectory, entry.filename);
        struct stat info {};
        // A missing file, or something that is not a regular file, is listed with length 0 and no
        // data.
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            changedFiles.Add(entry.filename, nullptr, 0, 0, 0);
            continue;
        }
        // A different length already proves a change, so the file need not be read unless the
        // caller wants its digest in any case.
        if (static_cast<unsigned long long>(info.st_size) != entry.fileLength && !alwaysWriteHash) {
            changedFiles.Add(entry.filename, nullptr, 0, static_cast<std::uint32_t>(info.st_size), 0);
            continue;
        }
        std::vector<char> contents;
        if (!readWholeFile(path, contents)) {
            changedFiles.Add(entry.filename, nullptr, 0, 0, 0);
            continue;
        }
        char digest[kDigestLength];
        digestOf(contents, digest);
        const auto length = static_cast<std::uint32_t>(contents.size());
        // The entry's data is expected to begin with a digest. An entry with less data counts as
        // changed, and testing that first keeps memcmp from reading past its end.
        const bool changed = length != entry.fileLength || entry.dataLength < kDigestLength ||
                             std::memcmp(digest, entry.data, kDigestLength) != 0;
        if (changed)
            changedFiles.Add(entry.filename, neverWriteHash ? nullptr : digest, neverWriteHash ? 0 : kDigestLength,
                             length, 0);
    }
}

void FileList::GetDelta(FileList* input, FileList* output, const char* dirSubset, const char* remoteSubdir) const
{
    // Both folder texts count without a final separator, and one separator left after either
    // prefix is ignored, so "sub" and "sub/", or an empty folder on one side, still match.
    std::size_t subsetLength = dirSubset ? std::strlen(dirSubset) : 0;
    if (subsetLength > 0 && IsSlash(dirSubset[subsetLength - 1]))
        --subsetLength;
    std::size_t remoteLength = remoteSubdir ? std::strlen(remoteSubdir) : 0;
    if (remoteLength > 0 && IsSlash(remoteSubdir[remoteLength - 1]))
        --remoteLength;

    // The input's names below the remote folder, looked up by their case-folded form instead of
    // comparing every pair: a large list against a large offer stays linear. The first of equal
    // names is the one compared.
    std::unordered_map<std::string, const FileListEntry*> theirsByName;
    theirsByName.reserve(input->fileList.Size());
    for (unsigned j = 0; j < input->fileList.Size(); ++j) {
        const FileListEntry& theirs = input->fileList[j];
        // Only the length of the remote folder is used; its text is not compared. With "out/" the
        // length is 3, and "out/a.txt" is looked up as "a.txt". The map points into the input
        // list, which must not change until the comparison is done.
        if (std::strlen(theirs.filename) >= remoteLength) // shorter than the prefix: never a match
            theirsByName.emplace(foldCase(skipOneSlash(theirs.filename + remoteLength)), &theirs);
    }

    NameIndex missing(*output);
    for (unsigned i = 0; i < fileList.Size(); ++i) {
        const FileListEntry& entry = fileList[i];
        const char* name = entry.filename;
        const std::size_t nameLength = std::strlen(name);
        if (subsetLength > 0) {
            std::size_t lastSlash = 0;
            for (std::size_t c = 0; c < nameLength; ++c)
                if (IsSlash(name[c]))
                    lastSlash = c;
            // A last separator at or after the subset's length proves the name long enough to be
            // compared and indexed here. With the subset "maps", "maps/a.txt" passes, while
            // "mapsold/a.txt" fails because the character at index 4 is not a separator.
            if (lastSlash < subsetLength || CompareNoCaseN(name, dirSubset, static_cast<unsigned>(subsetLength)) != 0 ||
                !IsSlash(name[subsetLength]))
                continue;
        }
        const char* localName = skipOneSlash(name + subsetLength);

        const auto found = theirsByName.find(foldCase(localName));
        const FileListEntry* match = found == theirsByName.end() ? nullptr : found->second;
        // Both lists must have been built in the same mode: an entry with a digest never equals
        // one with contents, and the file would be listed again each time. Two entries without
        // data are equal when their file lengths are.
        const bool same = match && match->fileLength == entry.fileLength && match->dataLength == entry.dataLength &&
                          (entry.dataLength == 0 || std::memcmp(match->data, entry.data, entry.dataLength) == 0);
        if (!same)
            missing.Add(name, nullptr, 0, entry.fileLength, 0);
    }
}

void FileList::ReadDataFromDisk(const char* applicationDirectory, bool writeFileData, bool writeFileHash,
                                bool removeUnknownFiles)
{
    for (unsigned i = 0; i < fileList.Size();) {
        FileListEntry& entry = fileList[i];
        // The old data is dropped before the file is read, so an entry whose file cannot be read
        // ends up without data instead of with outdated data.
        delete[] entry.data;
        entry.data = nullptr;
        entry.dataLength = 0;
        std::vector<char> contents;
        if (!readWholeFile(joinPath(applicationDirectory, entry.filename), contents)) {
            if (removeUnknownFiles) {
                // The index stays where it is after a removal, because the next entry has moved
                // into this place.
                freeEntry(entry);
                fileList.RemoveAtIndex(i);
                continue;
            }
            ++i;
            continue;
        }
        // With neither flag set the call only strips the data and, when asked, removes entries
        // whose files cannot be read. With both, the data is the digest followed by the contents.
        if (writeFileData || writeFileHash) {
            entry.fileLength = static_cast<std::uint32_t>(contents.size());
            const std::vector<char> data = entryData(contents, writeFileHash, writeFileData);
            entry.dataLength = static_cast<std::uint32_t>(data.size());
            entry.data = copyBytes(data.data(), entry.dataLength);
        }
        ++i;
    }
}

bool FileList::WriteDataToDisk(const char* applicationDirectory) const
{
    return eachEntryOnDisk([applicationDirectory](const FileListEntry& entry) {
        // An entry that has a length but no contents has nothing to write; writing it empty
        // would lose the file that is there.
        if (entry.dataLength == 0 && entry.fileLength > 0)
            return false;
        return !WriteFileBelow(applicationDirectory, entry.filename, entry.data, entry.dataLength).empty();
    });
}

bool FileList::DeleteFiles(const char* applicationDirectory) const
{
    // Only the files are removed; the folders that held them stay, even when they are empty
    // afterwards.
    return eachEntryOnDisk([applicationDirectory](const FileListEntry& entry) {
        return RemoveFileBelow(applicationDirectory, entry.filename);
    });
}

template <class Action>
bool FileList::eachEntryOnDisk(Action action) const
{
    // A refused name is one entry not done: the others are still handled.
    bool allDone = true;
    for (unsigned i = 0; i < fileList.Size(); ++i) {
        const FileListEntry& entry = fileList[i];
        if (!IsSafeRelativePath(entry.filename) || !action(entry))
            allDone = false;
    }
    return allDone;
}

std::FILE* OpenFileToRead(const char* path, std::uint32_t* length)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return nullptr;
    struct stat info {};
    // The open file is examined, not its path, so the check applies to the very file that will be
    // read even if the name is given to another one meanwhile. Folders and files whose length does
    // not fit 32 bits are refused.
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_size) > std::numeric_limits<std::uint32_t>::max()) {
        std::fclose(file);
        return nullptr;
    }
    *length = static_cast<std::uint32_t>(info.st_size);
    return file;
}

bool IsSlash(char c)
{
    return c == '/' || c == '\\';
}

void AddSlash(char* path)
{
    // The buffer must have room for one more character. An empty path stays empty, as a separator
    // would turn it into the root folder.
    const std::size_t n = std::strlen(path);
    if (n == 0)
        return;
    if (path[n - 1] == '\\') {
        path[n - 1] = '/';
    } else if (path[n - 1] != '/') {
        path[n] = '/';
        path[n + 1] = '\0';
    }
}

void QuoteIfSpaces(char* path)
{
    if (!std::strchr(path, ' '))
        return;
    // The buffer must have room for two more characters: a path of 6 characters grows to 8 and the
    // terminator moves to index 8. The ranges overlap, which is why memmove is used.
    const std::size_t n = std::strlen(path);
    std::memmove(path + 1, path, n);
    path[0] = '"';
    path[n + 1] = '"';
    path[n + 2] = '\0';
}

bool DirectoryExists(const char* path)
{
    // A null or empty path asks about the current directory. An empty folder exists too, since
    // _findfirst fails only when the folder cannot be opened.
    std::string pattern = path ? path : "";
    if (!pattern.empty() && pattern.back() == '\\')
        pattern.back() = '/';
    else if (!pattern.empty() && pattern.back() != '/')
        pattern += '/';
    pattern += "*.*";
    FindData found{};
    const long handle = _findfirst(pattern.c_str(), &found);
    if (handle == -1)
        return false;
    _findclose(handle);
    return true;
}

bool WriteFileCreatingDirectories(const char* path, const char* data, std::uint32_t length, bool emptyIsFile)
{
    if (!path || !*path)
        return false;
    // Names from the other platform separate with '\\'; on this one both mean a folder.
    std::string target = path;
    for (char& c : target)
        if (c == '\\')
            c = '/';
    // A separator at index 0 alone means the parent is the root, so there is nothing to create.
    const std::size_t lastSlash = target.find_last_of('/');
    if (lastSlash != std::string::npos && lastSlash > 0)
        makeFolders(target.substr(0, lastSlash));

    const bool hasContents = data && length > 0;
    // Without contents the path itself is taken as a folder to create, unless the caller says that
    // an empty file is meant.
    if (!hasContents && !emptyIsFile) {
        mkdir(target.c_str(), kDirectoryMode);
        return true;
    }
    std::FILE* file = std::fopen(target.c_str(), "wb");
    if (!file)
        return false;
    bool ok = !hasContents || std::fwrite(data, 1, length, file) == length;
    // The close comes first in the expression so that it happens even after a failed write. Its
    // result counts because buffered data may reach the disk only then.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

std::string WriteFileBelow(const char* folder, const char* name, const char* data, std::uint32_t length)
{
    std::vector<std::string> parts;
    // The name is checked before anything is created, so a refused one leaves no folders behind.
    if (!splitName(name, parts) || (length > 0 && !data))
        return {};
    const std::string base = PathBelow(folder, nullptr);
    if (!base.empty())
        makeFolders(base);
    Descriptor parent(openFolderBelow(base.c_str(), parts, parts.size() - 1, true));
    if (parent.fd < 0)
        return {};
    const char* fileName = parts.back().c_str();
    // A link in the file's place is refused, not replaced.
    struct stat existing {};
    if (fstatat(parent.fd, fileName, &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(existing.st_mode))
        return {};

    static std::atomic<unsigned> serial{0};
    std::string temporary;
    Descriptor file;
    // The contents go to a temporary file in the target's own folder first. O_EXCL makes sure the
    // file is new, and a name already taken, perhaps left by an earlier process with the same id,
    // moves on to the next number.
    for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
        temporary = ".receiving-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        file.reset(openat(parent.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file.fd < 0 && errno != EEXIST)
            return {};
    }
    bool ok = file.fd >= 0 && writeAll(file.fd, data, length);
    // The close is done by hand because its result decides whether the file may be used. The
    // descriptor is then set to -1 so that its guard does not close the same number a second time.
    if (file.fd >= 0)
        ok = close(file.fd) == 0 && ok;
    file.fd = -1;
    // Renaming within one folder replaces the old file in a single step: a reader finds either the
    // old contents or all of the new ones, and a failed write leaves the old file untouched.
    if (ok)
        ok = renameat(parent.fd, temporary.c_str(), parent.fd, fileName) == 0;
    if (!ok) {
        unlinkat(parent.fd, temporary.c_str(), 0);
        return {};
    }
    // The path is not empty here, which is how callers tell success from failure.
    return PathBelow(folder, name);
}

std::string PathBelow(const char* folder, const char* name)
{
    std::vector<std::string> parts;
    // A null name asks for the folder alone, while a refused name gives an empty path. For example
    // "out\" with "a//b.txt" gives "out/a/b.txt".
    if (name && !splitName(name, parts))
        return {};
    // Our own folder too may separate with '\\'; on this platform both mean a folder.
    std::string path = folder ? folder : "";
    std::replace(path.begin(), path.end(), '\\', '/');
    for (const std::string& part : parts) {
        if (!path.empty() && !IsSlash(path.back()))
            path += '/';
        path += part;
    }
    return path;
}

bool RemoveFileBelow(const char* folder, const char* name)
{
    std::vector<std::string> parts;
    if (!splitName(name, parts))
        return false;
    // Folders are not created for a removal, so a missing one makes the call fail.
    Descriptor parent(openFolderBelow(PathBelow(folder, nullptr).c_str(), parts, parts.size() - 1, false));
    // Without flags unlinkat does not remove folders, and a link in the file's place is removed
    // itself while its target stays.
    return parent.fd >= 0 && unlinkat(parent.fd, parts.back().c_str(), 0) == 0;
}

bool IsSafeRelativePath(const char* name)
{
    if (!name || !*name || IsSlash(name[0]))
        return false;
    const char* component = name;
    for (const char* c = name;; ++c) {
        if (*c == '\0' || IsSlash(*c)) {
            // Only a component that is exactly ".." is refused, wherever it stands; names such as
            // "a..b" or "..." pass.
            if (c - component == 2 && component[0] == '.' && component[1] == '.')
                return false;
            if (*c == '\0')
                return true;
            component = c + 1;
        }
    }
}

int FolderPrefixLength(const char* name, const char* folder)
{
    // The result is where the rest of the name starts: 0 when no folder is asked for and -1 when
    // the name is not below it. "Maps\a.txt" with the folder "maps/" gives 5, while
    // "mapsold/a.txt" gives -1 because no separator follows the prefix.
    if (!folder || !*folder)
        return 0;
    std::size_t folderLength = std::strlen(folder);
    if (IsSlash(folder[folderLength - 1]))
        --folderLength;
    // A name no longer than the folder cannot have a separator after it, and refusing it here
    // keeps the reads below within the name.
    if (!name || std::strlen(name) <= folderLength)
        return -1;
    for (std::size_t i = 0; i < folderLength; ++i) {
        const bool bothSlashes = IsSlash(name[i]) && IsSlash(folder[i]);
        if (!bothSlashes && std::tolower(static_cast<unsigned char>(name[i])) !=
                                std::tolower(static_cast<unsigned char>(folder[i])))
            return -1;
    }
    return IsSlash(name[folderLength]) ? static_cast<int>(folderLength + 1) : -1;
}

} // namespace Net
