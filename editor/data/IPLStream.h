#pragma once
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "CIPLStreamRecord.h"

// The binary placement stream inside an archive entry: a 76-byte header ("bnry", the record
// count at 4, the record offset at 28) and 40-byte records at that offset.
namespace iplstream {

constexpr int kMaxStreams = 15;
constexpr std::uint32_t kHeaderSize = 76;
constexpr std::uint32_t kCountOffset = 4;
constexpr std::uint32_t kRecordOffsetField = 28;

struct Header {
    std::uint32_t count = 0;
    std::uint32_t recordOffset = 0;
};

// Checks the magic, and that the records the header announces lie inside the entry, past
// the header. False, with a message in `error`, for a stream that must not be touched.
bool readHeader(const std::uint8_t* data, std::size_t size, Header& out, QString* error);

// Header and records of a whole entry.
bool readStream(const std::uint8_t* data, std::size_t size, Header& header,
                std::vector<CIPLStreamRecord>& records, QString* error);

// The bytes a rewrite puts into an entry of `entrySize` bytes whose header is `header`:
// the new count at kCountOffset and the records at the stored record offset. Nothing else
// changes. False, with a message, when the records would not fit inside the entry.
struct Patch {
    QByteArray count;               // 4 bytes for kCountOffset
    std::uint32_t recordOffset = 0;
    QByteArray records;             // 40 bytes per record
};
bool makePatch(const Header& header, std::uint64_t entrySize, const std::vector<CIPLStreamRecord>& records,
               Patch& out, QString* error);

// Applies a patch to an entry held in memory (archives written elsewhere apply it in place).
void applyPatch(QByteArray& entry, const Patch& patch);

// The archive entry name of stream `n` of the text file at rootFolder + "/" + relativePath:
// DATA\MAPS\LA\LAn.IPL gives lan_stream0.ipl.
QString entryName(const QString& rootFolder, const QString& relativePath, int n);

} // namespace iplstream
