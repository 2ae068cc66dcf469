#include "CIPLFile.h"

#include "editor/archive/CIMGList.h"
#include "IPLStream.h"

#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

// San Andreas binary placement streams, stored as archive entries named after the text file.

namespace {

void report(const QString& message)
{
    const QByteArray bytes = (message + '\n').toLatin1();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
}

// The record to write for `inst`: the one stored in the entry while the placement still reads
// back the same from it (fields the placement keeps narrower, such as the interior's high bits,
// stay as they were), else the placement's fields.
CIPLStreamRecord unlessEdited(const QHash<std::int32_t, CIPLStreamRecord>& stored, const CIPLInstance& inst)
{
    const CIPLStreamRecord now = CIPLStreamRecord::fromInstance(inst);
    const auto found = stored.constFind(inst.uniqueID);
    if (found == stored.constEnd())
        return now;
    CIPLInstance asRead;
    found->toInstance(asRead);
    std::uint8_t a[CIPLStreamRecord::kSize];
    std::uint8_t b[CIPLStreamRecord::kSize];
    CIPLStreamRecord::fromInstance(asRead).encode(a);
    now.encode(b);
    return std::memcmp(a, b, sizeof a) == 0 ? *found : now;
}

} // namespace

void CIPLFile::readStreams()
{
    m_streams.fill(StreamState{});
    if (!archives)
        return;
    // Every stream is read first, so the placements take their room in one step, sized by
    // the records found rather than by what an entry claims to hold.
    struct Read {
        iplstream::Header header;
        std::vector<CIPLStreamRecord> records;
        bool ok = false;
    };
    std::vector<Read> streams;
    qsizetype total = 0;
    // The names differ in their number alone: the rest is worked out once.
    const QString first = iplstream::entryName(rootFolder, relativePath, 0);
    const QString stem = first.chopped(int(sizeof "0.ipl") - 1);
    for (int n = 0; n < iplstream::kMaxStreams; ++n) {
        const QString name = n == 0 ? first : stem + QString::number(n) + QLatin1String(".ipl");
        QByteArray bytes;
        if (!archives->readFile(name, bytes))
            break; // streams after the first missing number are not looked for
        Read& read = streams.emplace_back();
        QString why;
        read.ok = iplstream::readStream(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        std::size_t(bytes.size()), read.header, read.records, &why);
        if (!read.ok) {
            // Left out, and never written, so the entry stays as it is.
            const QString message = QString("Placement stream %1 skipped: %2").arg(name, why);
            report(message);
            noteError(message);
            continue;
        }
        total += qsizetype(read.records.size());
    }
    instances.reserve(instances.size() + total);
    for (int n = 0; n < int(streams.size()); ++n) {
        const Read& read = streams[std::size_t(n)];
        if (!read.ok)
            continue;
        StreamState state{true, read.header.recordOffset, read.header.count, {}};
        state.stored.reserve(qsizetype(read.records.size()));
        for (const CIPLStreamRecord& rec : read.records) {
            CIPLInstance& inst = instances.emplaceBack();
            inst.uniqueID = nextUniqueID++;
            state.stored.insert(inst.uniqueID, rec);
            rec.toInstance(inst);
            inst.modelName = QStringLiteral("NULL");
            inst.fromStream = 1;
            inst.streamNumber = static_cast<std::int16_t>(n);
        }
        m_streams[std::size_t(n)] = std::move(state);
    }
}

bool CIPLFile::writeStreams()
{
    if (!archives)
        return true;
    bool allWritten = true;
    for (int n = 0; n < iplstream::kMaxStreams; ++n) {
        const QString name = iplstream::entryName(rootFolder, relativePath, n);
        qint64 entryBytes = 0;
        std::unique_ptr<QFile> file(archives->openQFile(name, &entryBytes));
        if (!file)
            break;
        std::printf("%s\n", name.toLatin1().constData());
        std::fflush(stdout);
        StreamState& state = m_streams[std::size_t(n)];
        if (!state.loaded)
            continue; // never read (broken, or the file was not loaded): an empty list must not replace it

        // The entry as it is now, bounded by the entry and by what the archive file holds.
        const qint64 start = file->pos();
        // A directory may claim far more than the file holds: never ask for more than is there.
        const QByteArray bytes = file->read(std::min(entryBytes, std::max<qint64>(0, file->size() - start)));
        iplstream::Header header;
        QString why;
        bool ok = iplstream::readHeader(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        std::size_t(bytes.size()), header, &why);
        if (ok && (header.recordOffset != state.recordOffset || header.count != state.count)) {
            why = "the entry changed since it was read";
            ok = false;
        }
        std::vector<CIPLStreamRecord> records;
        QHash<std::int32_t, CIPLStreamRecord> written;
        for (const CIPLInstance& inst : std::as_const(instances)) {
            if (inst.streamNumber != n)
                continue;
            records.push_back(unlessEdited(state.stored, inst));
            written.insert(inst.uniqueID, records.back());
        }
        iplstream::Patch patch;
        if (ok)
            ok = iplstream::makePatch(header, std::uint64_t(bytes.size()), records, patch, &why);
        if (ok) {
            ok = file->seek(start + iplstream::kCountOffset) && file->write(patch.count) == patch.count.size() &&
                 file->seek(start + patch.recordOffset) && file->write(patch.records) == patch.records.size();
            if (!ok)
                why = file->errorString();
        }
        if (!ok) {
            const QString message = QString("Placement stream %1 not written: %2").arg(name, why);
            report(message);
            noteError(message);
            allWritten = false;
            continue;
        }
        state.count = std::uint32_t(records.size());
        state.stored = std::move(written);
    }
    return allWritten;
}
