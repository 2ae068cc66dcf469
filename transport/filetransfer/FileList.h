// FileList, the names, lengths and contents or digests of a set of files.
#pragma once
#include "transport/DS_List.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace Net {

class BitStream;

// One file of a list. data holds the contents, the 20-byte SHA-1 digest of the contents, the
// digest followed by the contents, or nothing; code comparing digests reads its first 20 bytes.
struct FileListEntry {
    char* filename;
    char* data;
    std::uint32_t dataLength;
    std::uint32_t fileLength;
    std::uint8_t context;
};

// Names, lengths and optional contents or digests of a set of files. Owns every name and data.
class FileList {
public:
    static constexpr unsigned kMaxFilenameChars = 512;     // encoded maximum, with the terminator
    static constexpr std::uint32_t kMaxEntries = 10000;     // what a received list may hold
    static constexpr std::uint32_t kMaxDataLength = 200000000;
    static constexpr unsigned kDigestLength = 20;

    FileList();
    ~FileList();
    FileList(const FileList&) = delete;
    FileList& operator=(const FileList&) = delete;

    // An entry of the same name is kept when it is identical, else replaced by the new one at the end.
    void AddFile(const char* filename, const char* data, std::uint32_t dataLength, std::uint32_t fileLength,
                 std::uint8_t context);
    void AddFileFromDisk(const char* filepath, const char* filename, std::uint8_t context);
    // Adds the files below applicationDirectory/subDirectory that have a dot in their name, under
    // names relative to applicationDirectory. False when a directory cannot be searched.
    bool AddDirectory(const char* applicationDirectory, const char* subDirectory, bool writeHash, bool writeData,
                      bool recursive, std::uint8_t context);
    void Clear();
    void Serialize(BitStream* stream) const;
    // False on a malformed list. A data length above kMaxDataLength keeps the entries read before it.
    bool Deserialize(BitStream* stream);
    // Adds to output each entry whose file below applicationDirectory is missing or differs.
    void ListChangedFiles(const char* applicationDirectory, FileList* output, bool alwaysWriteHash,
                          bool neverWriteHash) const;
    // Adds to output this list's files below dirSubset that input (whose names begin with
    // remoteSubdir) lacks or holds with another length or data.
    void GetDelta(FileList* input, FileList* output, const char* dirSubset, const char* remoteSubdir) const;
    void ReadDataFromDisk(const char* applicationDirectory, bool writeFileData, bool writeFileHash,
                          bool removeUnknownFiles);
    // Both skip an entry whose name could leave the directory (IsSafeRelativePath) and go on with
    // the rest; false when one was skipped or a file could not be written (or removed).
    bool WriteDataToDisk(const char* applicationDirectory) const;
    bool DeleteFiles(const char* applicationDirectory) const;

    DataStructures::List<FileListEntry> fileList;

private:
    // Runs action(entry) for each entry whose name stays below the folder; false when a name was
    // refused or an action failed.
    template <class Action>
    bool eachEntryOnDisk(Action action) const;
};

// A regular file opened for binary reading, and its length, when that fits the lists' 32-bit
// lengths; null otherwise.
std::FILE* OpenFileToRead(const char* path, std::uint32_t* length);
bool IsSlash(char c);
// Ends a non-empty path with '/' (a final '\\' becomes '/'). The caller provides room.
void AddSlash(char* path);
// Encloses a path holding a space in double quotes. The caller provides room for two more.
void QuoteIfSpaces(char* path);
bool DirectoryExists(const char* path);
// Creates every directory along path, then writes length bytes to it. Without data, or with a
// length of 0, path itself becomes a directory unless emptyIsFile, which writes an empty file.
bool WriteFileCreatingDirectories(const char* path, const char* data, std::uint32_t length,
                                  bool emptyIsFile = false);
// Writes length bytes as the file name below folder, which is created when missing. The name's
// separators ('/' or '\\') make folders below it. No link below folder is ever followed: a name
// whose way or whose file is a link is not written. The bytes go to a temporary file that is
// renamed over the old one, so a file linked elsewhere keeps its contents. Returns the path
// written (PathBelow), or empty when nothing was written.
std::string WriteFileBelow(const char* folder, const char* name, const char* data, std::uint32_t length);
// Where WriteFileBelow puts name: folder ('\\' made '/'), then the name's components joined by '/'
// (empty and "." components left out); without a name, the folder alone. Empty for a name that
// is refused (one IsSafeRelativePath refuses, or one without a file name).
std::string PathBelow(const char* folder, const char* name);
// Removes the file name below folder without following a link on the way (a link itself is
// removed, never what it points to). False when nothing was removed.
bool RemoveFileBelow(const char* folder, const char* name);
// A name that stays below the folder it is joined to: not empty, not absolute, and no ".."
// component with either separator. Every name from another system passes through here before it
// touches the disk.
bool IsSafeRelativePath(const char* name);
// Length of folder's prefix in name (folder plus one separator when it has none), or -1 when name
// does not begin with that folder, ignoring case. An empty folder is a prefix of every name.
int FolderPrefixLength(const char* name, const char* folder);

} // namespace Net
