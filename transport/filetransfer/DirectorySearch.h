// A find-first / find-next directory search and its result record.
#pragma once
#include <cstdint>

namespace Net {

// One result of a directory search.
struct FindData {
    char name[260];
    std::uint32_t attrib; // kFindDirectory for a directory, 0 for a file
    std::uint32_t size;   // the file's length in bytes
};

inline constexpr std::uint32_t kFindHidden = 0x02;
inline constexpr std::uint32_t kFindSystem = 0x04;
inline constexpr std::uint32_t kFindDirectory = 0x10;

// A find-first / find-next directory search over opendir and fnmatch. The pattern is a directory,
// a '/', and a file-name pattern ("dir/*.*"); without a '/' the current directory is searched.
// Matching files and every directory are reported; a symbolic link that leads to a directory is
// not, so a walk never follows one. Handles stay valid until their own _findclose.
long _findfirst(const char* pattern, FindData* result);
int _findnext(long handle, FindData* result);
int _findclose(long handle);

} // namespace Net
