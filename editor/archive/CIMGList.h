#pragma once
#include "CIMG.h"

#include <QVector>

// The archives one installation has open, in the order they were added, which is also the
// order in which a name is looked up: the first archive holding the entry wins.
class CIMGList {
public:
    CIMGList() = default;
    ~CIMGList();
    CIMGList(const CIMGList&) = delete;
    CIMGList& operator=(const CIMGList&) = delete;

    // Opens the archive at `path` (without extension) and appends it when its directory reads.
    // An archive file already in the list is not opened twice.
    void addIMG(const QString& path);
    // The archive holding `path`'s .img, or null.
    CIMG* find(const QString& path) const;

    // Read handle at the entry's first byte from the first archive holding it; caller closes.
    FILE* openFile(const QString& name);
    // Read-write handle at the entry's first byte; caller deletes. `entryBytes` as in CIMG.
    QFile* openQFile(const QString& name, qint64* entryBytes = nullptr);
    // The entry's bytes from the first archive holding it. False when no archive has it.
    bool readFile(const QString& name, QByteArray& out);
    // Extracts the entry from the first archive that can; false when none could.
    bool extractFile(const QString& name, const QString& folder);
    // Every archive, and each added later, keeps its file open for reading until released.
    void holdOpen(bool hold);

    // Owned; never removed while the installation is open.
    QVector<CIMG*> archives;

private:
    bool m_hold = false;
};
