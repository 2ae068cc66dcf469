#include "CIMG.h"

#include "editor/platform/ByteReader.h"
#include "editor/platform/PathResolver.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

static_assert(sizeof(off_t) >= 8, "archive positions need 64-bit file offsets");

namespace {

constexpr qint64 Sector = CIMGEntry::SectorSize;
constexpr int RecordSize = 32;
constexpr int NameField = 24;
constexpr qint64 CopyChunk = 1 << 20; // bounded buffer: memory never follows an entry's size

struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

FILE* openFile(const QString& path, const char* mode)
{
    return std::fopen(QFile::encodeName(path).constData(), mode);
}

QString matchKey(const QString& name)
{
    return name.toLower().trimmed();
}

bool isLatin1(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0xff)
            return false;
    }
    return true;
}

char16_t lowered(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u;
    return c.toLower().unicode();
}

// matchKey(stored) == key, without making the key of a stored name in 8-bit characters (the
// names archives hold), whose characters lower one for one.
bool matchesKey(const QString& stored, const QString& key)
{
    const QStringView name = QStringView(stored).trimmed();
    if (!isLatin1(name))
        return matchKey(stored) == key;
    if (name.size() != key.size())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (lowered(name[i]) != key[i].unicode())
            return false;
    }
    return true;
}

quint64 hashChars(QStringView text, bool lower)
{
    quint64 h = 14695981039346656037ull;
    for (const QChar c : text) {
        h ^= lower ? lowered(c) : c.unicode();
        h *= 1099511628211ull;
    }
    return h;
}

// The hash of matchKey(stored), made the same way as matchesKey compares.
quint64 storedKeyHash(const QString& stored)
{
    const QStringView name = QStringView(stored).trimmed();
    return isLatin1(name) ? hashChars(name, true) : hashChars(matchKey(stored), false);
}

void report(const QString& message)
{
    std::fputs(message.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}

// Reads up to `n` bytes; returns how many arrived.
qint64 readUpTo(FILE* f, char* buf, qint64 n)
{
    return qint64(std::fread(buf, 1, size_t(n), f));
}

// Entry names become file names on extraction: only a plain name may stay inside the folder.
bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\')
        && !name.contains(QChar(0));
}

} // namespace

CIMG::CIMG(const QString& p)
    : path(p)
{
}

CIMG::~CIMG()
{
    releaseHeld();
    entries.clear();
}

void CIMG::holdOpen(bool hold)
{
    m_hold = hold;
    if (!hold)
        releaseHeld();
}

void CIMG::releaseHeld()
{
    if (m_heldFd >= 0)
        ::close(m_heldFd);
    m_heldFd = -1;
    m_heldSize = 0;
}

// The held descriptor, opened on first use; -1 when the archive cannot be opened.
int CIMG::heldDescriptor()
{
    if (m_heldFd >= 0)
        return m_heldFd;
    for (int attempt = 0; attempt < 2 && m_heldFd < 0; ++attempt) {
        if (attempt == 1 || m_openedAs.isEmpty())
            m_openedAs = imgPath();
        m_heldFd = ::open(QFile::encodeName(m_openedAs).constData(), O_RDONLY | O_CLOEXEC);
    }
    m_heldSize = fileSize(m_heldFd);
    return m_heldFd;
}

QString CIMG::imgPath() const
{
    return platform::resolvePath(path + ".img");
}

QString CIMG::dirPath() const
{
    return platform::resolvePath(path + ".dir");
}

qint64 CIMG::fileSize(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return 0;
    return qint64(st.st_size);
}

void CIMG::clear()
{
    releaseHeld();
    entries.clear();
}

int CIMG::detectVersion(const QByteArray& head)
{
    // All four bytes: a version-1 archive whose data happens to hold '2' at byte 3 stays version 1.
    return head.startsWith("VER2") ? 2 : 1;
}

static CIMGEntry readRecord(ByteReader& r)
{
    CIMGEntry e;
    std::string name;
    r.readU32(e.offset);
    r.readU32(e.size);
    r.readFixedString(name, NameField);
    e.name = QString::fromLatin1(name.data(), qsizetype(name.size()));
    return e;
}

QVector<CIMGEntry> CIMG::parseDirectoryV1(const QByteArray& dir, qint64* dropped)
{
    ByteReader r(dir.constData(), size_t(dir.size()));
    QVector<CIMGEntry> out;
    out.reserve(dir.size() / RecordSize);
    while (r.canRead(RecordSize))
        out.append(readRecord(r));
    if (dropped)
        *dropped = r.remaining() ? 1 : 0; // a cut-off last record
    return out;
}

QVector<CIMGEntry> CIMG::parseDirectoryV2(const QByteArray& head, qint64 imgSize, qint64* dropped)
{
    ByteReader r(head.constData(), size_t(head.size()));
    QVector<CIMGEntry> out;
    quint32 count = 0;
    if (!r.skip(4) || !r.readU32(count)) {
        if (dropped)
            *dropped = 0;
        return out;
    }
    // The count is only believed as far as the file and the bytes at hand hold records, and
    // as far as the records stay in front of the data: a record whose own data would start
    // inside the directory, or one lying in an earlier entry's data, is not a record but what
    // follows the real directory (zeros or entry bytes).
    const qint64 inFile = std::max<qint64>(0, (imgSize - 8) / RecordSize);
    const qint64 limit = std::min<qint64>({qint64(count), inFile, qint64(r.remaining() / RecordSize)});
    out.reserve(std::min<qint64>(limit, 1 << 16));
    qint64 firstData = std::numeric_limits<qint64>::max();
    qint64 usable = 0;
    for (; usable < limit; ++usable) {
        const qint64 directoryEnd = 8 + RecordSize * (usable + 1);
        if (directoryEnd > firstData)
            break;
        ByteReader peek = r;
        const CIMGEntry e = readRecord(peek);
        if (e.byteOffset() < directoryEnd)
            break;
        r = peek;
        if (e.size > 0)
            firstData = std::min(firstData, e.byteOffset());
        out.append(e);
    }
    if (dropped)
        *dropped = qint64(count) - usable;
    return out;
}

bool CIMG::readDirectory()
{
    releaseHeld();
    const QString img = imgPath();
    FilePtr f(::openFile(img, "rb"));
    if (!f) {
        std::fputs("Cannot Open image File\n", stderr);
        return false;
    }
    const qint64 imgSize = fileSize(fileno(f.get()));
    m_lengthRead = imgSize;
    QByteArray head(8, '\0');
    head.resize(readUpTo(f.get(), head.data(), 8));

    QVector<CIMGEntry> read;
    qint64 dropped = 0;
    if (detectVersion(head) == 2) {
        version = 2;
        quint32 count = 0;
        ByteReader h(head.constData(), size_t(head.size()));
        h.skip(4);
        h.readU32(count);
        const qint64 want = std::min<qint64>(qint64(count) * RecordSize, std::max<qint64>(0, imgSize - 8));
        QByteArray dir(want, '\0');
        dir.resize(readUpTo(f.get(), dir.data(), want));
        read = parseDirectoryV2(head + dir, imgSize, &dropped);
        if (head.size() < 8)
            report(QString("Image %1: header is cut short").arg(img));
    } else {
        version = 1;
        FilePtr d(::openFile(dirPath(), "rb"));
        if (d) {
            const qint64 len = fileSize(fileno(d.get()));
            QByteArray dir(len, '\0');
            dir.resize(readUpTo(d.get(), dir.data(), len));
            read = parseDirectoryV1(dir, &dropped);
        }
    }
    if (dropped)
        report(QString("Image %1: directory is cut short, %2 record(s) left out").arg(img).arg(dropped));
    for (const CIMGEntry& e : std::as_const(read)) {
        if (e.byteOffset() + e.byteSize() > imgSize)
            report(QString("Image %1: entry %2 lies outside the file").arg(img, e.name));
    }
    entries += read;
    return true;
}

int CIMG::indexOf(const QString& name) const
{
    const QString key = matchKey(name);
    NameIndex& ix = m_index;
    if (ix.source.constData() != entries.constData() || ix.source.size() != entries.size()) {
        ix.source = entries;
        ix.byHash.clear();
        ix.built = false;
        ix.scans = 0;
    }
    // While held open for a burst of reads, the index pays from the first look-up.
    if (!ix.built && !m_hold && ++ix.scans < 2) {
        // The list may change again right away (an edit, then one look-up): a plain scan.
        for (int i = 0; i < entries.size(); ++i) {
            if (matchesKey(entries[i].name, key))
                return i;
        }
        return -1;
    }
    if (!ix.built) {
        ix.byHash.reserve(std::size_t(entries.size()));
        for (int i = 0; i < entries.size(); ++i)
            ix.byHash.emplace_back(storedKeyHash(entries[i].name), i);
        std::sort(ix.byHash.begin(), ix.byHash.end());
        ix.built = true;
    }
    // The first entry with the name wins among duplicates; a shared hash is checked by name.
    const quint64 h = hashChars(key, false);
    auto it = std::lower_bound(ix.byHash.cbegin(), ix.byHash.cend(), std::make_pair(h, -1));
    for (; it != ix.byHash.cend() && it->first == h; ++it) {
        if (matchesKey(entries[it->second].name, key))
            return it->second;
    }
    return -1;
}

FILE* CIMG::findEntry(const QString& name, quint32& offset, quint32& size)
{
    // The name first: most look-ups in a list of archives miss, and a miss needs no file.
    const int i = indexOf(name);
    if (i < 0)
        return nullptr;
    // The resolved name of the last open is tried first: reading an installation opens the
    // same archive thousands of times. A rename or rebuild makes it fail, and it is found anew.
    FILE* f = m_openedAs.isEmpty() ? nullptr : ::openFile(m_openedAs, "rb");
    if (!f) {
        m_openedAs = imgPath();
        f = ::openFile(m_openedAs, "rb");
    }
    if (!f)
        return nullptr;
    // Read-only access: a non-const one would detach the list from the name index.
    offset = entries.at(i).offset;
    size = entries.at(i).size;
    return f;
}

FILE* CIMG::openFile(const QString& name)
{
    quint32 offset = 0, size = 0;
    FILE* f = findEntry(name, offset, size);
    if (!f)
        return nullptr;
    if (fseeko(f, off_t(qint64(offset) * Sector), SEEK_SET) != 0) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

QFile* CIMG::openQFile(const QString& name, qint64* entryBytes)
{
    const int i = indexOf(name);
    if (i < 0)
        return nullptr;
    auto file = std::make_unique<QFile>(imgPath());
    if (!file->open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        std::fputs("Could not open File\n", stderr);
        return nullptr;
    }
    if (!file->seek(entries.at(i).byteOffset()))
        return nullptr;
    if (entryBytes)
        *entryBytes = entries.at(i).byteSize();
    return file.release();
}

bool CIMG::readEntry(const QString& name, QByteArray& out)
{
    out.clear();
    quint32 offset = 0, size = 0;
    FilePtr f;
    int fd = -1;
    qint64 fileBytes = 0;
    if (m_hold) {
        const int i = indexOf(name);
        if (i < 0 || (fd = heldDescriptor()) < 0)
            return false;
        offset = entries.at(i).offset;
        size = entries.at(i).size;
        fileBytes = m_heldSize;
    } else {
        f.reset(findEntry(name, offset, size));
        if (!f)
            return false;
        fd = fileno(f.get());
        fileBytes = fileSize(fd);
    }
    const qint64 start = qint64(offset) * Sector;
    const qint64 want = qint64(size) * Sector;
    const qint64 avail = std::clamp<qint64>(fileBytes - start, 0, want);
    if (avail < want)
        report(QString("Image %1: entry %2 is cut short by the end of the file").arg(path, name.trimmed()));
    if (avail == 0)
        return true;
    out.resize(avail);
    for (qint64 have = 0; have < avail;) {
        const ssize_t n = ::pread(fd, out.data() + have, size_t(avail - have), off_t(start + have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            out.clear();
            return false;
        }
        have += n;
    }
    return true;
}

bool CIMG::extractFile(const QString& name, const QString& folder)
{
    const QString lower = name.toLower();
    quint32 offset = 0, size = 0;
    FilePtr f(findEntry(lower, offset, size));
    if (!f)
        return false;
    if (!isPlainFileName(lower)) {
        report(QString("Cannot extract \"%1\": the name is not a plain file name").arg(lower));
        return false;
    }
    const qint64 start = qint64(offset) * Sector;
    const qint64 want = qint64(std::max<quint32>(size, 1)) * Sector;
    const qint64 avail = std::clamp<qint64>(fileSize(fileno(f.get())) - start, 0, want);
    if (avail > 0 && fseeko(f.get(), off_t(start), SEEK_SET) != 0)
        return false;

    const QString target = platform::resolvePath(folder, lower);
    FilePtr out(::openFile(target, "wb"));
    if (!out)
        return false;
    QByteArray buf(std::min(avail, CopyChunk), '\0');
    for (qint64 done = 0; done < avail;) {
        const qint64 n = std::min(avail - done, CopyChunk);
        if (readUpTo(f.get(), buf.data(), n) != n
            || qint64(std::fwrite(buf.constData(), 1, size_t(n), out.get())) != n) {
            out.reset();
            QFile::remove(target);
            return false;
        }
        done += n;
    }
    if (std::fflush(out.get()) != 0) {
        out.reset();
        QFile::remove(target);
        return false;
    }
    if (avail < qint64(size) * Sector) {
        // Part of an entry is not the entry: nothing is left behind that looks like it.
        out.reset();
        QFile::remove(target);
        report(QString("Image %1: entry %2 is cut short by the end of the file; nothing was extracted").arg(path, lower));
        return false;
    }
    return true;
}

QStringList CIMG::getFileList() const
{
    QStringList list;
    list.reserve(entries.size() * 3);
    for (const CIMGEntry& e : entries) {
        list << e.name << QString::number(quint64(e.byteOffset()), 16)
             << QString::number(quint64(e.size) * 2) + "k";
    }
    return list;
}

int CIMG::maxNameLength(int v)
{
    return v == 2 ? NameField - 1 : NameField;
}

static QString tooLongMessage(const QString& name, int limit)
{
    // The field holds 8-bit characters up to the first NUL: anything else would come back as
    // another name.
    for (const QChar c : name) {
        if (c.unicode() == 0 || c.unicode() > 0xFF)
            return QString("The name \"%1\" cannot be stored in an archive: it holds a character an entry name "
                           "cannot have.")
                .arg(QString(name).replace(QChar(0), QChar(' ')));
    }
    if (name.size() > limit)
        return QString("The name \"%1\" is too long: an archive entry name has at most %2 characters.")
            .arg(name)
            .arg(limit);
    return QString();
}

QString CIMG::nameError(const QString& name, int /*version*/)
{
    return tooLongMessage(name, maxNewNameLength);
}

QString CIMG::storedNameError(const QString& name, int version)
{
    return tooLongMessage(name, maxNameLength(version));
}

bool CIMG::renameEntry(int index, const QString& newName, QString* error)
{
    releaseHeld();
    if (index < 0 || index >= entries.size())
        return false;
    const QString message = nameError(newName, version);
    if (!message.isEmpty()) {
        if (error)
            *error = message;
        return false;
    }
    entries[index].name = newName;
    modified = true;
    return true;
}
