// The find-first / find-next directory search over opendir and fnmatch.
#include "DirectorySearch.h"

#include "transport/DS_List.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace Net {

namespace {

// Walks one folder at a time with a find-first, find-next, close sequence. _findfirst splits the
// pattern, opens the folder and stores a Search in a shared table whose index is the handle;
// _findnext and _findclose find it again through lookup. All results come from nextResult, which
// continues where the folder stream stopped. The table has no lock, so callers must not use it
// from several threads at once.
struct Search {
    DIR* stream;
    std::string directory; // ends in '/'
    std::string pattern;
};

// Open searches by handle; a closed search leaves an empty slot, so other handles keep their meaning.
DataStructures::List<Search*>& searches()
{
    static DataStructures::List<Search*> table;
    return table;
}

constexpr int kMatchFlags = 200;

bool matches(const Search& search, const char* name)
{
    return fnmatch(search.pattern.c_str(), name, kMatchFlags) == 0;
}

void copyName(FindData* result, const char* name)
{
    std::snprintf(result->name, sizeof result->name, "%s", name);
}

// Reads entries until one is reported: a matching regular file or any directory. Links to
// directories are skipped whatever their names.
bool nextResult(Search& search, FindData* result)
{
    while (dirent* entry = readdir(search.stream)) {
        const std::string path = search.directory + entry->d_name;
        struct stat link {};
        if (lstat(path.c_str(), &link) != 0)
            continue;
        struct stat target = link;
        // A link to a file is reported under the link's own name with the target's size. A link
        // that leads nowhere is skipped.
        if (S_ISLNK(link.st_mode)) {
            if (stat(path.c_str(), &target) != 0 || S_ISDIR(target.st_mode))
                continue;
        }
        if (S_ISDIR(target.st_mode)) {
            copyName(result, entry->d_name);
            result->attrib = kFindDirectory;
            result->size = 0;
            return true;
        }
        // The pattern is applied to files only; folders were reported above whatever their names,
        // so that a recursive walk sees them all.
        if (S_ISREG(target.st_mode) && matches(search, entry->d_name)) {
            copyName(result, entry->d_name);
            result->attrib = 0;
            result->size = static_cast<std::uint32_t>(target.st_size);
            return true;
        }
    }
    return false;
}

Search* lookup(long handle)
{
    DataStructures::List<Search*>& table = searches();
    if (handle < 0 || static_cast<unsigned long>(handle) >= table.Size())
        return nullptr;
    return table[static_cast<unsigned>(handle)];
}

} // namespace

long _findfirst(const char* pattern, FindData* result)
{
    if (!pattern || !result)
        return -1;
    const char* lastSlash = std::strrchr(pattern, '/');
    auto* search = new Search{nullptr, lastSlash ? std::string(pattern, lastSlash + 1) : std::string("./"),
                              lastSlash ? std::string(lastSlash + 1) : std::string(pattern)};
    search->stream = opendir(search->directory.c_str());
    if (!search->stream) {
        delete search;
        return -1;
    }
    // A folder that opens but has nothing to report still gives a valid handle, with an empty name
    // as the result. The caller must check the name, as AddDirectory does, and must still close
    // the handle.
    result->name[0] = '\0';
    result->attrib = 0;
    result->size = 0;
    nextResult(*search, result);

    DataStructures::List<Search*>& table = searches();
    // The slot of a closed search is used again first, so the table grows only to the largest
    // number of searches open at once.
    for (unsigned i = 0; i < table.Size(); ++i)
        if (!table[i]) {
            table[i] = search;
            return static_cast<long>(i);
        }
    table.Insert(search);
    return static_cast<long>(table.Size() - 1);
}

int _findnext(long handle, FindData* result)
{
    Search* search = lookup(handle);
    if (!search || !result)
        return -1;
    return nextResult(*search, result) ? 0 : -1;
}

int _findclose(long handle)
{
    Search* search = lookup(handle);
    if (!search) {
        std::printf("Error _findclose\n");
        return -1;
    }
    closedir(search->stream);
    delete search;
    // Clearing the slot makes lookup refuse this handle until a later search takes it over.
    searches()[static_cast<unsigned>(handle)] = nullptr;
    return 0;
}

} // namespace Net
