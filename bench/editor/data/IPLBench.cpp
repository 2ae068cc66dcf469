/*
 * Times the conversion of map placements in both directions and both formats: text to instances
 * and back, and binary stream records to instances and back. One generator makes the placements,
 * and the text and the stream built from them are created on first use, before a timed loop
 * starts, then shared. The write benchmarks first read that input untimed and measure only the way
 * back. Each result is given as a rate of lines or records per second.
 */
#include "editor/data/CIPLFile.h"
#include "editor/data/IPLStream.h"
#include "tests/fixtures/IplFixtures.h"

#include <benchmark/benchmark.h>

#include <vector>

// Placement files at map scale: 100,000 text lines and 50,000 stream records.
namespace {

constexpr int kTextLines = 100000;
constexpr int kStreamRecords = 50000;

std::vector<fixtures::IplPlacement> placements(int n)
{
    std::vector<fixtures::IplPlacement> out(static_cast<std::size_t>(n));
    // Values vary but are fixed by i, so every run gets the same input. For i = 160: object 760, x
    // = -2990, y = 1495.125, z = 72.75.
    for (int i = 0; i < n; ++i) {
        fixtures::IplPlacement& p = out[std::size_t(i)];
        p.objectID = 600 + i % 18000;
        p.model = QString("model_%1").arg(i % 18000);
        p.interior = i % 3;
        p.x = -3000 + i * 0.0625;
        p.y = 1500.125 - i * 0.03125;
        p.z = 12.75 + i % 100;
        // Equal z and w parts of about 0.7071 make a unit quaternion for a quarter turn about z.
        p.rotZ = 0.70710678;
        p.rotW = 0.70710678;
        // Every fifth placement gets an index, i = 160 giving 32, and the rest get -1. The
        // division comes before the remainder.
        p.lod = i % 5 == 0 ? i / 5 % 30000 : -1;
    }
    return out;
}

const platform::TextFile& textFile()
{
    static const platform::TextFile text = platform::parseText(fixtures::iplFile(3, placements(kTextLines)));
    return text;
}

const QByteArray& streamEntry()
{
    static const QByteArray entry = fixtures::iplStream(placements(kStreamRecords));
    return entry;
}

void setRate(benchmark::State& state, int perIteration, const char* name)
{
    // The flag makes the library multiply by the iterations and divide by the time, so the caller
    // passes the count for one iteration only.
    state.counters[name] = benchmark::Counter(double(perIteration), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReadTextLines(benchmark::State& state)
{
    const platform::TextFile& text = textFile();
    for (auto _ : state) {
        // Starts empty in each iteration, so instances from earlier rounds can't add up.
        CIPLFile file(QString(), "bench.ipl", nullptr, 3);
        file.readText(text);
        benchmark::DoNotOptimize(file.instances.size());
    }
    setRate(state, kTextLines, "lines/s");
}
BENCHMARK(BM_ReadTextLines)->Unit(benchmark::kMillisecond);

void BM_WriteTextLines(benchmark::State& state)
{
    const platform::TextFile& text = textFile();
    CIPLFile file(QString(), "bench.ipl", nullptr, 3);
    file.readText(text);
    for (auto _ : state) {
        // The original text is an input to the rewrite and stays unchanged, so each round does the
        // same work. Turning the result into bytes is timed as well.
        const QByteArray bytes = platform::serializeText(file.rewriteText(text));
        benchmark::DoNotOptimize(bytes.size());
    }
    setRate(state, kTextLines, "lines/s");
}
BENCHMARK(BM_WriteTextLines)->Unit(benchmark::kMillisecond);

void BM_ReadStreamRecords(benchmark::State& state)
{
    const QByteArray& entry = streamEntry();
    for (auto _ : state) {
        // Header and records are local to the iteration, so the time includes allocating them as
        // well as the conversion to instances.
        iplstream::Header header;
        std::vector<CIPLStreamRecord> records;
        iplstream::readStream(reinterpret_cast<const std::uint8_t*>(entry.constData()), std::size_t(entry.size()),
                              header, records, nullptr);
        QList<CIPLInstance> instances;
        instances.reserve(qsizetype(records.size()));
        for (const CIPLStreamRecord& rec : records) {
            CIPLInstance inst;
            rec.toInstance(inst);
            instances.append(inst);
        }
        benchmark::DoNotOptimize(instances.size());
    }
    setRate(state, kStreamRecords, "records/s");
}
BENCHMARK(BM_ReadStreamRecords)->Unit(benchmark::kMillisecond);

void BM_WriteStreamRecords(benchmark::State& state)
{
    const QByteArray& entry = streamEntry();
    iplstream::Header header;
    std::vector<CIPLStreamRecord> records;
    iplstream::readStream(reinterpret_cast<const std::uint8_t*>(entry.constData()), std::size_t(entry.size()), header,
                          records, nullptr);
    // Sized in advance so that instance i comes from record i; writing back keeps that order.
    std::vector<CIPLInstance> instances(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i].toInstance(instances[i]);
    // Shares its bytes with the static entry until the first write, when QByteArray makes its own
    // copy. The patches therefore never alter the input that the read benchmark uses.
    QByteArray target = entry;
    for (auto _ : state) {
        std::vector<CIPLStreamRecord> out;
        out.reserve(instances.size());
        for (const CIPLInstance& inst : instances)
            out.push_back(CIPLStreamRecord::fromInstance(inst));
        iplstream::Patch patch;
        // The patch is worked out from the header read before the loop and the size of the target,
        // and only then applied to the bytes. Both steps are timed, together with turning the
        // instances into records.
        iplstream::makePatch(header, std::uint64_t(target.size()), out, patch, nullptr);
        iplstream::applyPatch(target, patch);
        benchmark::DoNotOptimize(target.data());
    }
    setRate(state, kStreamRecords, "records/s");
}
BENCHMARK(BM_WriteStreamRecords)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
