/*
 * Reads and rewrites binary placement streams held in archive entries. Reading goes through
 * readHeader(), whose checks let readStream() decode records without further bounds tests.
 * Rewriting takes the header read earlier: makePatch() turns the new records into bytes for the
 * stored offset, and applyPatch() copies them over an entry without changing its size. entryName()
 * works apart from these and derives an archive name from a text file's path.
 */
#include "IPLStream.h"

#include "editor/platform/ByteReader.h"

#include <cstring>

namespace iplstream {

bool readHeader(const std::uint8_t* data, std::size_t size, Header& out, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    ByteReader r(data, size);
    char magic[4];
    // Once 76 bytes are known to be there, the fields at offsets 4 and 28 can be read without
    // testing each read.
    if (size < kHeaderSize || !r.readBytes(magic, 4))
        return fail(QString("stream of %1 bytes is shorter than its header").arg(size));
    if (std::memcmp(magic, "bnry", 4) != 0)
        return fail("stream does not start with \"bnry\"");
    Header h;
    r.readU32(h.count);
    r.seek(kRecordOffsetField);
    r.readU32(h.recordOffset);
    if (h.recordOffset < kHeaderSize || h.recordOffset > size)
        return fail(QString("record offset %1 lies outside the stream's %2 bytes").arg(h.recordOffset).arg(size));
    // Dividing the room left avoids a product that could overflow: 200 bytes with records at 76
    // leave 124, which holds 3 records. The test above keeps the subtraction from wrapping.
    if (h.count > (size - h.recordOffset) / CIPLStreamRecord::kSize)
        return fail(QString("%1 records at offset %2 do not fit in the stream's %3 bytes")
                        .arg(h.count)
                        .arg(h.recordOffset)
                        .arg(size));
    // Written only after all checks, so a refused stream leaves the caller's header as it was.
    out = h;
    return true;
}

bool readStream(const std::uint8_t* data, std::size_t size, Header& header,
                std::vector<CIPLStreamRecord>& records, QString* error)
{
    if (!readHeader(data, size, header, error))
        return false;
    records.clear();
    records.reserve(header.count);
    const std::uint8_t* p = data + header.recordOffset;
    for (std::uint32_t i = 0; i < header.count; ++i, p += CIPLStreamRecord::kSize)
        records.push_back(CIPLStreamRecord::decode(p));
    return true;
}

bool makePatch(const Header& header, std::uint64_t entrySize, const std::vector<CIPLStreamRecord>& records,
               Patch& out, QString* error)
{
    // Computed in 64 bits, so a large offset plus the record bytes cannot wrap and pass the test
    // below.
    const std::uint64_t end = std::uint64_t(header.recordOffset) + std::uint64_t(records.size()) * CIPLStreamRecord::kSize;
    if (header.recordOffset < kHeaderSize || end > entrySize) {
        if (error)
            *error = QString("%1 records at offset %2 do not fit in the stream's %3 bytes")
                         .arg(records.size())
                         .arg(header.recordOffset)
                         .arg(entrySize);
        return false;
    }
    const auto count = static_cast<std::uint32_t>(records.size());
    out.count = QByteArray(4, '\0');
    // Lowest byte first on any host: a count of 300 (0x12c) becomes 2c 01 00 00.
    for (int i = 0; i < 4; ++i)
        out.count[i] = char((count >> (8 * i)) & 0xff);
    out.recordOffset = header.recordOffset;
    out.records = QByteArray(qsizetype(records.size()) * CIPLStreamRecord::kSize, '\0');
    auto* dst = reinterpret_cast<std::uint8_t*>(out.records.data());
    for (const CIPLStreamRecord& rec : records) {
        rec.encode(dst);
        dst += CIPLStreamRecord::kSize;
    }
    return true;
}

void applyPatch(QByteArray& entry, const Patch& patch)
{
    if (entry.size() >= qsizetype(kCountOffset) + 4)
        std::memcpy(entry.data() + kCountOffset, patch.count.constData(), 4);
    if (qsizetype(patch.recordOffset) + patch.records.size() <= entry.size())
        std::memcpy(entry.data() + patch.recordOffset, patch.records.constData(), patch.records.size());
}

QString entryName(const QString& rootFolder, const QString& relativePath, int n)
{
    // With root "/g", "DATA\MAPS\LA\LAn.IPL" becomes "/data/maps/la/lan.ipl", then "la/lan.ipl",
    // then "lan.ipl" after the first folder is cut, and "lan" before the suffix is added.
    QString path = rootFolder + '/' + relativePath.trimmed();
    path.replace('\\', '/');
    if (!rootFolder.isEmpty())
        path.remove(rootFolder, Qt::CaseSensitive);
    path = path.toLower();
    path.remove(QLatin1StringView("/data/maps/"));
    path.remove(QLatin1StringView("/maps/"));
    const qsizetype slash = path.indexOf('/');
    if (slash >= 0)
        path.remove(0, slash + 1);
    path.remove(QLatin1StringView(".ipl"));
    return (path + "_stream" + QString::number(n) + ".ipl").trimmed();
}

} // namespace iplstream
