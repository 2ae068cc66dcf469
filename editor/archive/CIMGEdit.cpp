// Changing an archive: appending, deleting, creating and the rebuild that compacts it.
#include "CIMG.h"

#include "UserFeedback.h"
#include "editor/platform/PathResolver.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 Sector = CIMGEntry::SectorSize;
constexpr qint64 CopyChunk = 1 << 20;
// The most one copy takes on, so the progress window keeps moving on large archives.
constexpr qint64 MaxRun = qint64(64) << 20;
constexpr quint64 MaxSector = 0xFFFFFFFFu;

struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

FILE* openNamed(const QString& path, const char* mode)
{
    return std::fopen(QFile::encodeName(path).constData(), mode);
}

void report(const QString& message)
{
    std::fputs(message.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}

// Freeing the blocks of a large file takes about as long as syncing it. The name goes at once;
// the blocks are freed when the last descriptor closes, which happens off this thread (or, at
// the latest, when the process ends).
bool removeOld(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    const bool removed = ::unlink(name.constData()) == 0;
    if (fd >= 0)
        std::thread([fd] { ::close(fd); }).detach();
    return removed;
}

bool writeZeros(FILE* f, qint64 n)
{
    static const char zeros[2048] = {};
    while (n > 0) {
        const qint64 k = std::min<qint64>(n, sizeof zeros);
        if (std::fwrite(zeros, 1, size_t(k), f) != size_t(k))
            return false;
        n -= k;
    }
    return true;
}

CIMG::RebuildHook& rebuildHook()
{
    static CIMG::RebuildHook hook;
    return hook;
}

std::atomic<bool> g_kernelCopy{true};

// Errors of the kernel's file-to-file copy that only say it cannot copy between these files.
bool kernelCopyUnsupported(int error)
{
    return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP
        || error == EBADF || error == EPERM || error == ETXTBSY;
}

} // namespace

void CIMG::setRebuildHook(RebuildHook hook)
{
    rebuildHook() = std::move(hook);
}

void CIMG::setKernelCopy(bool allowed)
{
    g_kernelCopy = allowed;
}

bool CIMG::addFile(const QString& sourcePath, const QString& name)
{
    releaseHeld();
    if (version != 1 && version != 2)
        return false;
    const QString tooLong = nameError(name, version);
    if (!tooLong.isEmpty()) {
        report(tooLong);
        return false;
    }
    FilePtr img(openNamed(imgPath(), "ab"));
    if (!img)
        return false;
    const quint64 first = entries.isEmpty() ? (version == 2 ? 1 : 0)
                                            : quint64(entries.constLast().offset) + entries.constLast().size;
    FilePtr src(openNamed(platform::resolvePath(sourcePath), "rb"));
    if (!src)
        return false;
    const qint64 bytes = fileSize(fileno(src.get()));
    const quint64 sectors = quint64(bytes / Sector) + 1;
    if (first + sectors > MaxSector) {
        report(QString("Image %1: no room for %2, the archive would pass its last sector").arg(path, name));
        return false;
    }

    const qint64 oldLength = fileSize(fileno(img.get()));
    QByteArray buf(std::min(bytes, CopyChunk), '\0');
    bool ok = true;
    for (qint64 done = 0; ok && done < bytes;) {
        const qint64 n = std::min(bytes - done, CopyChunk);
        ok = qint64(std::fread(buf.data(), 1, size_t(n), src.get())) == n
            && qint64(std::fwrite(buf.constData(), 1, size_t(n), img.get())) == n;
        done += n;
    }
    ok = ok && writeZeros(img.get(), Sector - bytes % Sector) && std::fflush(img.get()) == 0;
    if (!ok) {
        // A half-appended file helps no one: cut the archive back to what it was.
        std::fflush(img.get());
        if (::ftruncate(fileno(img.get()), off_t(oldLength)) != 0)
            modified = true;
        report(QString("Image %1: could not append %2").arg(path, sourcePath));
        return false;
    }

    modified = true;
    if (fileSize(fileno(img.get())) != qint64(first + sectors) * Sector)
        return false; // the data stays unreferenced until the next rebuild drops it
    entries.append({quint32(first), quint32(sectors), name});
    return true;
}

void CIMG::deleteFile(const QString& name)
{
    releaseHeld();
    const int i = indexOf(name);
    if (i < 0)
        return;
    entries.remove(i);
    modified = true;
}

bool CIMG::discardChanges()
{
    releaseHeld();
    if ((version != 1 && version != 2) || m_rebuilding || m_lengthRead < 0)
        return false;
    const qint64 lengthRead = m_lengthRead;
    clear();
    if (!readDirectory())
        return false;
    // Never below what the directory on disk holds, whatever the length was when it was read.
    qint64 keep = lengthRead;
    for (const CIMGEntry& e : std::as_const(entries))
        keep = std::max(keep, e.byteOffset() + e.byteSize());
    if (m_lengthRead > keep) {
        if (::truncate(QFile::encodeName(imgPath()).constData(), off_t(keep)) != 0) {
            report(QString("Image %1: could not cut off the data appended since it was read").arg(path));
            return false;
        }
        m_lengthRead = keep;
    }
    modified = false;
    return true;
}

bool CIMG::create(int newVersion)
{
    releaseHeld();
    if (newVersion != 1 && newVersion != 2)
        return false;
    // Either file of an archive that exists already would be emptied: refuse, keep both.
    const QStringList files = newVersion == 1 ? QStringList{imgPath(), dirPath()} : QStringList{imgPath()};
    for (const QString& file : files) {
        if (QFileInfo::exists(file)) {
            UserFeedback::current().notice(
                QStringLiteral("Error"),
                QString("%1 exists already. No archive was created, and the file was left as it is.").arg(file));
            return false;
        }
    }
    version = newVersion;
    // "x": never over a file that appeared since the check.
    if (newVersion == 1) {
        FilePtr dir(openNamed(dirPath(), "wbx"));
        if (!dir)
            return false;
        FilePtr img(openNamed(imgPath(), "wbx"));
        if (!img)
            return false;
    } else {
        FilePtr img(openNamed(imgPath(), "wbx"));
        if (!img)
            return false;
        if (std::fwrite("VER2", 1, 4, img.get()) != 4 || !writeZeros(img.get(), Sector - 4)
            || std::fflush(img.get()) != 0)
            return false;
    }
    clear();
    readDirectory();
    return true;
}

namespace {

// The name field as the rebuild writes it. Version 2 follows the name with one NUL, NULs up to
// a multiple of 4 bytes and 16-bit filler words counting up from 0x00A6.
QByteArray nameField(const QString& name, int version)
{
    QByteArray field = name.toLatin1();
    if (version == 2) {
        field.append('\0');
        while (field.size() % 4)
            field.append('\0');
        for (quint16 word = 0xA6; field.size() < 24; ++word) {
            field.append(char(word & 0xFF));
            field.append(char(word >> 8));
        }
    }
    field.append(QByteArray(24 - field.size(), '\0'));
    return field;
}

void putU32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

// One rebuild: new files are written beside the archive under unique names, then moved in
// place with the old files kept aside until both are in, so any failure can put them back.
class Rebuild {
public:
    Rebuild(CIMG& img)
        : m_img(img)
        , m_list(img.entries)
        , m_imgPath(img.imgPath())
        , m_dirPath(img.dirPath())
    {
    }

    bool run();

private:
    bool check();
    bool step(CIMG::RebuildStep s)
    {
        const int index = m_counts[int(s)]++;
        return !rebuildHook() || rebuildHook()(s, index);
    }
    bool progress(int i, const char* what);
    bool openTemp(QTemporaryFile& file, const QString& target);
    bool put(QFile& file, const QByteArray& bytes);
    bool putAt(qint64 at, const char* bytes, qint64 n);
    bool putZeros(qint64 at, qint64 n);
    qint64 copyChunk(qint64 from, qint64 to, qint64 n);
    bool addEntry(QFile& src, int i);
    bool copyRun();
    bool sync(QFile& file);
    bool replace();
    bool fail(const QString& why)
    {
        const QString message = QString("Rebuild of %1 stopped: %2. The archive is unchanged.").arg(m_img.path, why);
        report(message);
        UserFeedback::current().notice(QStringLiteral("Rebuild Archive"), message);
        return false;
    }

    bool writeFailed() { return fail(QString("cannot write %1").arg(m_newImg.fileName())); }

    CIMG& m_img;
    const QVector<CIMGEntry> m_list; // the rebuild works on the directory as it was at the start
    const QString m_imgPath;
    const QString m_dirPath;
    std::optional<UserFeedback::Progress> m_progress;
    QTemporaryFile m_newImg;
    QTemporaryFile m_newDir;
    int m_counts[5] = {};
    bool m_canceled = false;
    // The data pass writes at explicit positions on the descriptors, past QFile's buffer.
    int m_srcFd = -1;
    int m_dstFd = -1;
    qint64 m_out = 0;
    // Entries whose data follows each other in the image are copied in one go: entries first to
    // last, runLength bytes from runFrom, to m_out.
    int m_runFirst = 0;
    int m_runLast = -1;
    qint64 m_runFrom = 0;
    qint64 m_runLength = 0;
    bool m_kernelCopy = g_kernelCopy;
    QByteArray m_buffer;
};

bool Rebuild::check()
{
    const qint64 imgSize = QFileInfo(m_imgPath).size();
    quint64 sectors = m_img.version == 2 ? quint64(8 + 32 * qint64(m_list.size())) / Sector + 5 : 0;
    for (const CIMGEntry& e : m_list) {
        const QString tooLong = CIMG::storedNameError(e.name, m_img.version);
        if (!tooLong.isEmpty())
            return fail(tooLong);
        // A last entry may stop short of the end of its final sector (the rest is padded);
        // one that misses more than that is not the data its directory describes.
        if (e.size > 0 && e.byteOffset() + e.byteSize() - Sector >= imgSize)
            return fail(QString("entry %1 lies outside the image file").arg(e.name));
        sectors += e.size;
    }
    if (sectors > MaxSector)
        return fail("the rebuilt archive would pass its last sector");
    return true;
}

bool Rebuild::progress(int i, const char* what)
{
    const int n = int(m_list.size());
    const bool goOn = m_progress->step(QString("%1: File %2 of %3").arg(what).arg(i).arg(n), i);
    if (!step(CIMG::RebuildStep::Progress) || !goOn) {
        m_canceled = true;
        return false;
    }
    return true;
}

bool Rebuild::openTemp(QTemporaryFile& file, const QString& target)
{
    file.setFileTemplate(target + ".XXXXXX.new");
    if (!file.open())
        return fail(QString("cannot create a temporary file beside %1").arg(target));
    // Temporary files are private; the archive keeps the permissions it had.
    if (QFileInfo::exists(target))
        file.setPermissions(QFile::permissions(target));
    return true;
}

bool Rebuild::put(QFile& file, const QByteArray& bytes)
{
    if (!step(CIMG::RebuildStep::Write) || file.write(bytes) != bytes.size())
        return fail(QString("cannot write %1").arg(file.fileName()));
    return true;
}

bool Rebuild::putAt(qint64 at, const char* bytes, qint64 n)
{
    while (n > 0) {
        const ssize_t w = ::pwrite(m_dstFd, bytes, size_t(n), off_t(at));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return writeFailed();
        bytes += w;
        at += w;
        n -= w;
    }
    return true;
}

bool Rebuild::putZeros(qint64 at, qint64 n)
{
    static const char zeros[Sector] = {};
    while (n > 0) {
        const qint64 k = std::min<qint64>(n, Sector);
        if (!putAt(at, zeros, k))
            return false;
        at += k;
        n -= k;
    }
    return true;
}

// Copies n bytes from the image at `from` to the new image at `to`: inside the kernel where the
// file system allows it, else through a buffer. Returns the bytes copied (fewer when the image
// ends early), or -1 after a write failure was reported.
qint64 Rebuild::copyChunk(qint64 from, qint64 to, qint64 n)
{
    qint64 done = 0;
    while (m_kernelCopy && done < n) {
        off_t in = off_t(from + done), out = off_t(to + done);
        const ssize_t c = ::copy_file_range(m_srcFd, &in, m_dstFd, &out, size_t(n - done), 0);
        if (c > 0) {
            done += c;
        } else if (c < 0 && errno == EINTR) {
            continue;
        } else if (c < 0 && !kernelCopyUnsupported(errno)) {
            writeFailed();
            return -1;
        } else {
            // Unsupported here, or nothing copied: the buffer decides whether the image ends.
            if (c < 0)
                m_kernelCopy = false;
            break;
        }
    }
    if (done == n)
        return n;
    m_buffer.resize(std::min(n - done, CopyChunk));
    while (done < n) {
        const ssize_t r = ::pread(m_srcFd, m_buffer.data(), size_t(std::min<qint64>(n - done, m_buffer.size())),
                                  off_t(from + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        if (!putAt(to + done, m_buffer.constData(), r))
            return -1;
        done += r;
    }
    return done;
}

// Adds entry i to the run being gathered, copying the run first when the entry does not
// continue it.
bool Rebuild::addEntry(QFile& src, int i)
{
    const CIMGEntry& e = m_list[i];
    if (e.byteSize() == 0)
        return true;
    // What the image holds of the entry; the check allowed at most part of its last sector to
    // be missing, which is written as zeros.
    const qint64 present = std::clamp<qint64>(src.size() - e.byteOffset(), 0, e.byteSize());
    if (e.byteSize() - present >= Sector)
        return fail(QString("the image file ends inside entry %1").arg(e.name));
    if (m_runLength > 0 && (m_runFrom + m_runLength != e.byteOffset() || m_runLength + present > MaxRun)
        && !copyRun())
        return false;
    if (m_runLength == 0) {
        m_runFirst = i;
        m_runFrom = e.byteOffset();
    }
    m_runLast = i;
    m_runLength += present;
    if (present == e.byteSize())
        return true;
    if (!copyRun())
        return false;
    if (!step(CIMG::RebuildStep::Write))
        return writeFailed();
    if (!putZeros(m_out, e.byteSize() - present))
        return false;
    m_out += e.byteSize() - present;
    return true;
}

bool Rebuild::copyRun()
{
    if (m_runLength == 0)
        return true;
    if (!step(CIMG::RebuildStep::Write))
        return writeFailed();
    const qint64 copied = copyChunk(m_runFrom, m_out, m_runLength);
    if (copied < 0)
        return false;
    if (copied != m_runLength) {
        // Name the entry the image ended in.
        qint64 end = m_runFrom;
        int i = m_runFirst;
        while (i < m_runLast && (end += m_list[i].byteSize()) <= m_runFrom + copied)
            ++i;
        return fail(QString("the image file ends inside entry %1").arg(m_list[i].name));
    }
    // Start writing the run to disk now, so the sync at the end has less left to wait for.
    ::sync_file_range(m_dstFd, off_t(m_out), off_t(m_runLength), SYNC_FILE_RANGE_WRITE);
    m_out += m_runLength;
    m_runLength = 0;
    return true;
}

bool Rebuild::sync(QFile& file)
{
    // The new files must be on disk before the old ones are let go.
    if (!step(CIMG::RebuildStep::Sync) || !file.flush() || ::fsync(file.handle()) != 0)
        return fail(QString("cannot write %1").arg(file.fileName()));
    file.close();
    return true;
}

bool Rebuild::replace()
{
    struct Swap {
        QString target;
        QString fresh;
        QString backup;
        bool backedUp = false;
        bool placed = false;
    };
    QVector<Swap> swaps;
    if (m_img.version == 1)
        swaps.append({m_dirPath, m_newDir.fileName(), QString()});
    swaps.append({m_imgPath, m_newImg.fileName(), QString()});

    auto rollBack = [&]() {
        bool restored = true;
        for (auto it = swaps.rbegin(); it != swaps.rend(); ++it) {
            if (it->backedUp) {
                if (::rename(QFile::encodeName(it->backup).constData(), QFile::encodeName(it->target).constData())
                    != 0) {
                    report(QString("The old %1 is kept as %2").arg(it->target, it->backup));
                    restored = false;
                }
            } else if (it->placed) {
                QFile::remove(it->target);
            }
        }
        return restored;
    };

    bool ok = true;
    for (Swap& s : swaps) {
        if (!QFileInfo::exists(s.target))
            continue;
        QTemporaryFile reserve(s.target + ".XXXXXX.old");
        reserve.setAutoRemove(false);
        if (!reserve.open()) {
            ok = false;
            break;
        }
        s.backup = reserve.fileName();
        reserve.close();
        if (!step(CIMG::RebuildStep::Backup)
            || ::rename(QFile::encodeName(s.target).constData(), QFile::encodeName(s.backup).constData()) != 0) {
            QFile::remove(s.backup);
            ok = false;
            break;
        }
        s.backedUp = true;
    }
    for (Swap& s : swaps) {
        if (!ok)
            break;
        if (!step(CIMG::RebuildStep::Place)
            || ::rename(QFile::encodeName(s.fresh).constData(), QFile::encodeName(s.target).constData()) != 0) {
            ok = false;
            break;
        }
        s.placed = true;
    }
    if (!ok) {
        rollBack();
        return fail("cannot move the new files into place");
    }
    m_newImg.setAutoRemove(false);
    m_newDir.setAutoRemove(false);
    for (const Swap& s : swaps) {
        if (s.backedUp && !removeOld(s.backup))
            report(QString("Could not remove the old archive file %1").arg(s.backup));
    }
    return true;
}

bool Rebuild::run()
{
    if (!check())
        return false;
    QFile src(m_imgPath);
    if (!src.open(QIODevice::ReadOnly))
        return fail("cannot open the image file");
    if (!openTemp(m_newImg, m_imgPath) || (m_img.version == 1 && !openTemp(m_newDir, m_dirPath)))
        return false;

    const int n = int(m_list.size());
    m_progress.emplace(QString(), 0, n);

    // Directory pass.
    QByteArray dir;
    dir.reserve(32 * qsizetype(n));
    const qint64 end = 8 + 32 * qint64(n);
    const quint64 firstData = m_img.version == 2 ? quint64(end / Sector) + 1 + 4 : 0;
    quint64 next = firstData;
    for (int i = 0; i < n; ++i) {
        if (!progress(i, "Creating Directory"))
            return false;
        putU32(dir, quint32(next));
        putU32(dir, m_list[i].size);
        dir += nameField(m_list[i].name, m_img.version);
        next += m_list[i].size;
    }
    if (m_img.version == 2) {
        std::fprintf(stderr, "%llu %llu %llu \n", (unsigned long long)end, (unsigned long long)(end / Sector + 1),
                     (unsigned long long)(Sector - end % Sector));
        QByteArray head("VER2");
        putU32(head, quint32(n));
        head += dir;
        if (!put(m_newImg, head))
            return false;
    } else if (!put(m_newDir, dir) || !sync(m_newDir)) {
        return false;
    }

    // Data pass, at explicit positions from here on.
    if (!m_newImg.flush())
        return writeFailed();
    m_srcFd = src.handle();
    m_dstFd = m_newImg.handle();
    m_out = m_newImg.pos();
    for (int i = 0; i < n; ++i) {
        if (!progress(i, "Rebuilding Archive"))
            return false;
        // Zeros fill the gap up to the first data sector, written only once data follows.
        const qint64 gap = qint64(firstData) * Sector - (m_out + m_runLength);
        if (m_list[i].size > 0 && gap > 0) {
            if (!step(CIMG::RebuildStep::Write))
                return writeFailed();
            if (!putZeros(m_out, gap))
                return false;
            m_out += gap;
        }
        if (!addEntry(src, i))
            return false;
    }
    if (!copyRun())
        return false;
    src.close();
    if (!sync(m_newImg) || !replace())
        return false;
    m_img.clear();
    m_img.readDirectory();
    m_img.modified = false;
    return true;
}

} // namespace

bool CIMG::rebuild()
{
    releaseHeld();
    if (version != 1)
        std::fprintf(stderr, "Version %d\n", version);
    if (version != 1 && version != 2)
        return false;
    if (m_rebuilding) {
        const QString message = QString("Image %1 is already being rebuilt").arg(path);
        report(message);
        UserFeedback::current().notice(QStringLiteral("Rebuild Archive"), message);
        return false;
    }
    m_rebuilding = true;
    const bool done = Rebuild(*this).run();
    m_rebuilding = false;
    return done;
}
