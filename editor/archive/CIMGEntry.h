#pragma once
#include <QString>
#include <QtGlobal>

// One directory record of an IMG archive. Offset and size count 2048-byte sectors exactly as
// stored (unsigned 32-bit); byte positions are 64-bit so data past 2 GiB is reachable.
struct CIMGEntry {
    static constexpr qint64 SectorSize = 2048;

    quint32 offset = 0; // first sector, counted from the start of the .img
    quint32 size = 0;   // length in sectors
    QString name;       // as stored, 8-bit characters, case kept

    qint64 byteOffset() const { return qint64(offset) * SectorSize; }
    qint64 byteSize() const { return qint64(size) * SectorSize; }
};
