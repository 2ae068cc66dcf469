#pragma once
#include <QString>

// The games were made for a file system that ignores case, and their data names files
// with backslashes and in any case. Every path from game data, the dat file or the user
// goes through here.
namespace platform {

// Turns backslashes into "/" and matches each component of `relative` against the entries
// of the folder it lies in, without regard to case, starting at `root`. Components that do
// not exist (yet) keep the case asked for, so a new file is created as the program names it.
// An empty `root` resolves `relative` on its own (absolute or relative to the working folder).
QString resolvePath(const QString& root, const QString& relative);

// The same for one path that is already absolute or relative to the working folder.
QString resolvePath(const QString& path);

// True when the resolved path names an existing file or folder.
bool pathExists(const QString& root, const QString& relative);

// While one lives on the calling thread, a folder listing checked once against its folder is
// trusted without checking it again, and a root resolved once keeps its answer: for reading a
// whole installation, whose folders nobody changes meanwhile, one check per folder instead of
// one per component of every path. Nested ones share the outermost.
class PathBatch {
public:
    PathBatch();
    ~PathBatch();
    PathBatch(const PathBatch&) = delete;
    PathBatch& operator=(const PathBatch&) = delete;
};

// Folder listings are reused only once the folder has been unchanged this long (default 3 s,
// beyond the coarsest time stamps in use). Tests shorten it; setting it drops every listing.
void setListingSettleTime(qint64 ms);

} // namespace platform
