/*
 * Runs the same bytes through two independent paths, as a text placement file and as a stream
 * entry, then builds an entry name from the first 64 bytes. The text path compares nothing; the
 * stream path also traps when a patch with fewer records is refused or reads back with a different
 * count.
 */
#include "editor/data/CIPLFile.h"
#include "editor/data/IPLStream.h"

#include <cstdint>
#include <vector>

namespace {

// The bytes as an IPL text file of every game: read, edit, rewrite, read the result again.
void fuzzText(const QByteArray& bytes)
{
    const platform::TextFile text = platform::parseText(bytes);
    for (int kind = 1; kind <= 3; ++kind) {
        CIPLFile file(QString(), QStringLiteral("fuzz.ipl"), nullptr, kind);
        file.readText(text);
        for (int i = -1; i <= file.instances.size(); ++i)
            file.getLine(i);
        if (!file.instances.isEmpty()) {
            CIPLInstance changed = file.instances.first();
            // Ranges from -1 to the instance count. With 3 instances, 14 bytes give 14 % 5 - 1 =
            // 3, one past the last index.
            changed.lodIndex = std::int16_t(bytes.size() % (file.instances.size() + 2)) - 1;
            changed.x += 1;
            file.updateInstance(changed.uniqueID, changed);
            file.appendCopy(file.instances.last(), bytes.size() % 2 == 0);
            file.deleteInstance(int(file.instances.size() / 2));
        }
        file.deleteInstance(-1);
        file.addInstance();
        const platform::TextFile rewritten = file.rewriteText(text);
        CIPLFile again(QString(), QStringLiteral("fuzz.ipl"), nullptr, kind);
        again.readText(rewritten);
        again.undo();
    }
}

// The bytes as a stream entry: read, drop a record, patch the entry in place, read it again.
void fuzzStream(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    iplstream::Header header;
    std::vector<CIPLStreamRecord> records;
    if (!iplstream::readStream(data, std::size_t(bytes.size()), header, records, nullptr))
        return;
    std::vector<CIPLStreamRecord> kept;
    for (const CIPLStreamRecord& rec : records) {
        CIPLInstance inst;
        rec.toInstance(inst);
        kept.push_back(CIPLStreamRecord::fromInstance(inst));
    }
    // pop_back on an empty vector is undefined, and a stream may hold no records.
    if (!kept.empty())
        kept.pop_back();
    iplstream::Patch patch;
    if (!iplstream::makePatch(header, std::uint64_t(bytes.size()), kept, patch, nullptr))
        __builtin_trap(); // fewer records than were read always fit
    QByteArray entry = bytes;
    iplstream::applyPatch(entry, patch);
    // The patch must not change the entry's length. The second read refills header and records, so
    // records.size() here is the patched count; the tests run in order, so it is compared only
    // after that read succeeded.
    if (entry.size() != bytes.size() ||
        !iplstream::readStream(reinterpret_cast<const std::uint8_t*>(entry.constData()), std::size_t(entry.size()),
                               header, records, nullptr) ||
        records.size() != kept.size())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    fuzzText(bytes);
    fuzzStream(bytes);
    iplstream::entryName(QStringLiteral("/root"), QString::fromLatin1(bytes.left(64)), int(size % 15));
    return 0;
}
