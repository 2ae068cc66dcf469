#include "PathResolver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <ctime>

namespace platform {

namespace {

// Listing a folder for every component of every path dominates loading an installation, so
// listings are kept. One is used only while the folder's identity and time stamps are what
// they were, and only when it was taken well after the folder last changed: a later change
// then always gets a time stamp of its own, even on file systems with 2-second stamps.
std::atomic<qint64> g_settleNs{3'000'000'000};

constexpr int MaxListings = 512;

struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    QStringList names;                 // as QDir lists them, sorted by name
    QSet<QString> exact;               // the same names, for a look-up without a scan
    QHash<QString, QString> byFolded;  // case-folded name -> first entry in sorted order
};

QMutex g_listingsLock;
QHash<QString, Listing> g_listings;

// The calling thread's batch: folders whose kept listing was found still valid in it, and
// roots resolved in it.
struct Batch {
    int depth = 0;
    QSet<QString> checked;
    QHash<QString, QString> roots;
};
thread_local Batch t_batch;

void markChecked(const QString& folder)
{
    if (t_batch.depth > 0)
        t_batch.checked.insert(folder);
}

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

qint64 toNs(const timespec& t)
{
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The folder's identity and times, taken before its entries (every entry but "." and "..",
// sorted by name), so a change made while it is read leaves newer times behind. Read straight
// from the directory: a listing through QDir looks at each entry's type, which a case-blind
// name match never needs.
bool readFolder(const QDir& dir, struct stat& st, QStringList& names)
{
    names.clear();
    const int fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fstat(fd, &st) == 0;
    alignas(8) char buffer[16384];
    while (ok) {
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (long at = 0; at < n;) {
            // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
            std::uint16_t length = 0;
            std::memcpy(&length, buffer + at + 16, sizeof length);
            const char* name = buffer + at + 19;
            if (length == 0)
                break;
            if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))))
                names.append(QFile::decodeName(name));
            at += length;
        }
    }
    ::close(fd);
    std::sort(names.begin(), names.end());
    return ok;
}

bool statFolder(const QDir& dir, struct stat& st)
{
    return ::stat(QFile::encodeName(dir.path()).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool stillValid(const Listing& listing, const struct stat& st)
{
    return listing.device == st.st_dev && listing.inode == st.st_ino && sameTime(listing.modified, st.st_mtim)
        && sameTime(listing.changed, st.st_ctim);
}

// The folder's entries, from the kept listing when it is still that folder's; a fresh listing
// is kept once the folder has settled.
QStringList folderEntries(const QString& folder, const QDir& dir)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now); // before the stat: a change after it is newer
    struct stat st {};
    QStringList names;
    if (!readFolder(dir, st, names) || !S_ISDIR(st.st_mode))
        return names;
    Listing listing{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, std::move(names), {}, {}};
    const qint64 settled = toNs(now) - g_settleNs.load();
    QMutexLocker lock(&g_listingsLock);
    if (toNs(st.st_mtim) <= settled && toNs(st.st_ctim) <= settled) {
        if (g_listings.size() >= MaxListings && !g_listings.contains(folder))
            g_listings.clear();
        listing.exact = QSet<QString>(listing.names.cbegin(), listing.names.cend());
        listing.byFolded.reserve(listing.names.size());
        for (const QString& entry : std::as_const(listing.names)) {
            const QString folded = entry.toCaseFolded();
            if (!listing.byFolded.contains(folded))
                listing.byFolded.insert(folded, entry);
        }
        g_listings.insert(folder, listing);
        markChecked(folder);
    } else {
        g_listings.remove(folder);
    }
    return listing.names;
}

// The match from a kept listing that is still the folder's: true and `found` set (empty when
// nothing matches), or false when there is no such listing.
bool matchFromListing(const QString& folder, const QDir& dir, const QString& name, QString& found)
{
    {
        QMutexLocker lock(&g_listingsLock);
        if (!g_listings.contains(folder))
            return false;
    }
    struct stat st {};
    if (!statFolder(dir, st))
        return false;
    QMutexLocker lock(&g_listingsLock);
    const auto it = g_listings.constFind(folder);
    if (it == g_listings.constEnd() || !stillValid(*it, st))
        return false;
    markChecked(folder);
    if (it->exact.contains(name))
        found = name;
    else
        found = it->byFolded.value(name.toCaseFolded());
    return true;
}

// The entry of `folder` that matches `name` without regard to case: an exact match first,
// else the first case-insensitive one in sorted order, so the choice is stable.
QString matchEntry(const QString& folder, const QString& name)
{
    if (name == "." || name == "..")
        return name;
    QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    QString found;
    if (matchFromListing(folder, dir, name, found))
        return found;
    // Outside a batch one look for the name as asked costs less than a listing; in one, the
    // listing is kept for the folder's other files.
    if (t_batch.depth == 0 && QFileInfo::exists(dir.filePath(name)))
        return name;
    const QStringList entries = folderEntries(folder, dir);
    // A folder that may be searched but not listed gives no entries: the name as asked is
    // looked for on its own there, as outside a batch.
    if (t_batch.depth > 0
        && (entries.contains(name) || (entries.isEmpty() && QFileInfo::exists(dir.filePath(name)))))
        return name;
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return QString();
}

void appendComponent(QString& current, const QString& name)
{
    if (current.isEmpty())
        current = name;
    else if (current.endsWith('/'))
        current += name;
    else
        current += '/' + name;
}

// The walk below, as far as listings checked in this batch take it, without touching the disk:
// how many of `parts` it resolved onto `current`, and whether the rest is new (`missing`).
qsizetype walkChecked(QString& current, const QStringList& parts, bool& missing)
{
    QMutexLocker lock(&g_listingsLock);
    qsizetype done = 0;
    for (const QString& part : parts) {
        QString name = part;
        if (!missing && part != QLatin1String(".") && part != QLatin1String("..")) {
            if (current.isEmpty() || !t_batch.checked.contains(current))
                break;
            const auto it = g_listings.constFind(current);
            if (it == g_listings.constEnd())
                break;
            if (!it->exact.contains(part)) {
                name = it->byFolded.value(part.toCaseFolded());
                if (name.isEmpty()) {
                    missing = true; // from here on the path is new: keep the case asked for
                    name = part;
                }
            }
        }
        appendComponent(current, name);
        ++done;
    }
    return done;
}

} // namespace

PathBatch::PathBatch()
{
    ++t_batch.depth;
}

PathBatch::~PathBatch()
{
    if (--t_batch.depth == 0) {
        t_batch.checked.clear();
        t_batch.roots.clear();
    }
}

QString resolvePath(const QString& root, const QString& relative)
{
    QString rel = relative;
    rel.replace('\\', '/');

    QString current;
    if (root.isEmpty()) {
        if (rel.startsWith('/')) {
            current = "/";
            rel.remove(0, 1);
        }
    } else if (t_batch.depth > 0) {
        const auto known = t_batch.roots.constFind(root);
        if (known != t_batch.roots.constEnd()) {
            current = *known;
        } else {
            current = resolvePath(root);
            t_batch.roots.insert(root, current);
        }
    } else {
        current = resolvePath(root);
    }

    bool missing = false;
    const QStringList parts = rel.split('/', Qt::SkipEmptyParts);
    const qsizetype done = t_batch.depth > 0 ? walkChecked(current, parts, missing) : 0;
    // A path that exists as asked is what the walk below would give: one look at the disk
    // instead of one per component.
    if (!parts.isEmpty() && done == 0) {
        QString asAsked = current;
        for (const QString& part : parts) {
            if (!asAsked.isEmpty() && !asAsked.endsWith('/'))
                asAsked += '/';
            asAsked += part;
        }
        if (QFileInfo::exists(asAsked))
            return asAsked;
    }
    for (qsizetype i = done; i < parts.size(); ++i) {
        const QString& part = parts[i];
        QString name = part;
        if (!missing) {
            const QString found = matchEntry(current, part);
            if (found.isEmpty())
                missing = true; // from here on the path is new: keep the case asked for
            else
                name = found;
        }
        appendComponent(current, name);
    }
    if (current.isEmpty())
        return root.isEmpty() ? QStringLiteral(".") : root;
    return current;
}

QString resolvePath(const QString& path)
{
    return resolvePath(QString(), path);
}

void setListingSettleTime(qint64 ms)
{
    g_settleNs.store(ms * 1'000'000);
    QMutexLocker lock(&g_listingsLock);
    g_listings.clear();
}

bool pathExists(const QString& root, const QString& relative)
{
    return QFileInfo::exists(resolvePath(root, relative));
}

} // namespace platform
