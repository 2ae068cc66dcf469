#pragma once
#include "CIMGEntry.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVector>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

class QFile;

// One IMG archive: version 1 (path.dir + path.img) or version 2 (path.img starting "VER2").
// The directory is read into `entries`; nothing is cached and no file stays open between calls.
// Every file name goes through the case-insensitive resolver.
class CIMG : public QObject {
public:
    explicit CIMG(const QString& path);
    ~CIMG() override;

    // --- reading ---
    // Appends the directory on disk to `entries` and sets `version`. False only when the .img
    // cannot be opened. Records that do not fit the file are reported on stderr.
    bool readDirectory();
    // Opens the .img at byte 0 and fills the first matching entry's sector offset and size.
    // Null when absent. The caller closes the file.
    FILE* findEntry(const QString& name, quint32& offset, quint32& size);
    // The .img positioned at the entry's first byte, or null. The caller closes it.
    FILE* openFile(const QString& name);
    // A read-write, unbuffered QFile positioned at the entry, or null. The caller deletes it.
    // `entryBytes`, when given, receives the entry's length in bytes (sectors × 2048), so a
    // writer can stay inside the entry.
    QFile* openQFile(const QString& name, qint64* entryBytes = nullptr);
    // The entry's bytes (whole sectors), limited to what the .img really holds. False when the
    // entry is absent or the .img cannot be read.
    bool readEntry(const QString& name, QByteArray& out);
    // While held, entries are read through one descriptor kept open instead of opening the
    // archive for each read: for a burst of reads such as loading an installation. Anything
    // that changes the archive or its directory lets go of it first.
    void holdOpen(bool hold);
    // Copies the entry to folder/<name in lower case>. Names that would leave the folder are
    // refused. Only what the archive holds is copied.
    bool extractFile(const QString& name, const QString& folder);
    // Three strings per entry: name, byte offset in hex, size in KiB followed by "k".
    QStringList getFileList() const;
    void clear();
    static qint64 fileSize(int fd);

    // Index of the first entry matching `name` (trimmed, case-insensitive), or -1.
    int indexOf(const QString& name) const;

    // --- editing ---
    bool addFile(const QString& sourcePath, const QString& name);
    void deleteFile(const QString& name);
    // Writes a new, empty archive of `newVersion`. Refused (false, with a notice) when the
    // archive's files exist already: they are left as they are.
    bool create(int newVersion);
    // Drops every change that waits for a rebuild: the directory is read again from disk and
    // the data appended since it was last read is cut off, so the archive is as it was then.
    // False when the archive cannot be read again or cut back; its files are then left as they are.
    bool discardChanges();
    // Compacts the archive through new files that replace the old ones only once complete.
    // False when it failed (the user has been told why) or was cancelled; the archive is then
    // as it was.
    bool rebuild();

    // Longest name a version's directory can hold (version 1: 24, version 2: 23). A rebuild
    // keeps every name read that fits.
    static int maxNameLength(int version);
    // Longest name the editor adds or renames to: 23 characters in either version, so the end
    // byte always follows.
    static constexpr int maxNewNameLength = 23;
    // Empty when `name` can be added to or renamed in an archive, else the message to show.
    static QString nameError(const QString& name, int version);
    // Empty when a name read from a directory of `version` can be written back, else the message.
    static QString storedNameError(const QString& name, int version);
    // Renames entry `index` when the new name fits; otherwise returns false and sets `error`.
    bool renameEntry(int index, const QString& newName, QString* error = nullptr);

    // The archive's file names, resolved without regard to case.
    QString imgPath() const;
    QString dirPath() const;

    // Parses a directory held in memory. `head` is the start of the .img (version 2: header and
    // directory; version 1: at least its first 4 bytes), `dir` the .dir's bytes (version 1).
    // Records that do not fit are left out and counted in `dropped`.
    static int detectVersion(const QByteArray& head);
    static QVector<CIMGEntry> parseDirectoryV1(const QByteArray& dir, qint64* dropped = nullptr);
    static QVector<CIMGEntry> parseDirectoryV2(const QByteArray& head, qint64 imgSize,
                                              qint64* dropped = nullptr);

    // Test seam for the rebuild: called before each step that touches the disk and at each
    // progress point; returning false makes that step fail as a real error would.
    enum class RebuildStep { Progress, Write, Sync, Backup, Place };
    using RebuildHook = std::function<bool(RebuildStep step, int index)>;
    static void setRebuildHook(RebuildHook hook);
    // Test seam: false makes the rebuild copy entry data through its own buffer, as it does on
    // file systems where the kernel cannot copy between files.
    static void setKernelCopy(bool allowed);

    int version = 0;
    QVector<CIMGEntry> entries;
    QString path;
    bool modified = false;

private:
    bool m_rebuilding = false; // the rebuild lets events run; a second one must wait
    qint64 m_lengthRead = -1;  // the .img's length when its directory was last read
    QString m_openedAs;        // the .img as found when it was last opened for reading
    bool m_hold = false;
    int m_heldFd = -1;
    qint64 m_heldSize = 0;
    int heldDescriptor();
    void releaseHeld();

    // Look-ups by name without a scan per call. `entries` is public and may change anywhere,
    // so the index keeps a shared copy of the list it was built from: any change detaches
    // `entries` from that copy, which makes the index stale and it is built again.
    struct NameIndex {
        QVector<CIMGEntry> source;
        // (hash of the normalised name, entry), sorted: equal hashes keep the entries' order
        std::vector<std::pair<quint64, int>> byHash;
        bool built = false;
        int scans = 0; // look-ups since the last change; one alone doesn't pay for an index
    };
    mutable NameIndex m_index;
};
