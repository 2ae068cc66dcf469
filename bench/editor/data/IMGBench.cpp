// Directory reading of a large archive, and the rebuild of a 200 MB archive beside a plain
// copy of the same file: the ratio of the two is the figure to watch.
#include "editor/data/CIMG.h"
#include "tests/fixtures/ImgArchiveBuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

// Created on first use and deleted with its contents when the program exits.
QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

QString makeArchive(const QString& name, int entries, int entryBytes)
{
    const QString base = scratch().filePath(name);
    // An archive is recognised by name alone, and the entry count and size are not compared. Each
    // name must therefore stand for one shape; both 16,000-entry benchmarks share "dir16000" this
    // way.
    if (QFile::exists(base + ".img"))
        return base;
    fixtures::ImgArchiveBuilder b(2);
    QByteArray data(entryBytes, '\0');
    for (int i = 0; i < entries; ++i) {
        // Varies the first byte from entry to entry; the value repeats every 256 entries.
        data[0] = char(i);
        b.add(QString("entry%1.dff").arg(i), data);
    }
    b.write(base);
    return base;
}

// Read, write, flush to disk: what any careful copy of the file does.
void plainCopy(const QString& from, const QString& to, bool sync)
{
    QFile in(from), out(to);
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray buf(1 << 20, '\0');
    // Copies in pieces of up to 1 MiB. read gives 0 at the end and -1 on an error, and either ends
    // the loop.
    for (qint64 n; (n = in.read(buf.data(), buf.size())) > 0;)
        out.write(buf.constData(), n);
    // Hands QFile's own buffer to the system first, because fsync covers only what has already
    // reached the descriptor.
    out.flush();
    if (sync)
        ::fsync(out.handle());
}

void BM_ReadDirectory16000(benchmark::State& state)
{
    const QString base = makeArchive("dir16000", 16000, 1);
    for (auto _ : state) {
        // A new object for each iteration, so the directory is read from the file every time.
        CIMG img(base);
        img.readDirectory();
        benchmark::DoNotOptimize(img.entries.size());
    }
    state.SetItemsProcessed(state.iterations() * 16000);
}
BENCHMARK(BM_ReadDirectory16000)->Unit(benchmark::kMillisecond);

void BM_Lookup16000(benchmark::State& state)
{
    const QString base = makeArchive("dir16000", 16000, 1);
    CIMG img(base);
    img.readDirectory();
    // The directory was read before the loop, so only the search is timed. The name asked for is
    // the last entry added, in different letter case from the stored "entry15999.dff".
    for (auto _ : state)
        benchmark::DoNotOptimize(img.indexOf("ENTRY15999.dff"));
}
BENCHMARK(BM_Lookup16000)->Unit(benchmark::kMicrosecond);

void BM_Rebuild200MBVersusCopy(benchmark::State& state)
{
    // 1600 entries of 128 KiB: 200 MiB of data.
    const QString base = makeArchive("big", 1600, 128 * 1024);
    const double mb = double(QFile(base + ".img").size()) / (1024.0 * 1024.0);
    double rebuildSec = 0, copySec = 0, syncedCopySec = 0;
    // Each round times a copy, a copy with fsync and a rebuild one after the other, so all three
    // meet similar conditions. The rebuild's time includes reading the directory.
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        plainCopy(base + ".img", scratch().filePath("copy.img"), false);
        copySec += t.nsecsElapsed() / 1e9;
        t.restart();
        plainCopy(base + ".img", scratch().filePath("copy.img"), true);
        syncedCopySec += t.nsecsElapsed() / 1e9;
        t.restart();
        CIMG img(base);
        img.readDirectory();
        img.rebuild();
        rebuildSec += t.nsecsElapsed() / 1e9;
    }
    QFile::remove(scratch().filePath("copy.img"));
    const double n = double(state.iterations());
    // Total size over total seconds: 200 MB copied 3 times in 1.5 s gives 400. The last two
    // counters divide times instead, so above 1 means the rebuild took longer than the copy.
    state.counters["rebuild_MBps"] = mb * n / rebuildSec;
    state.counters["copy_MBps"] = mb * n / copySec;
    state.counters["synced_copy_MBps"] = mb * n / syncedCopySec;
    state.counters["rebuild_per_copy"] = rebuildSec / copySec;
    state.counters["rebuild_per_synced_copy"] = rebuildSec / syncedCopySec;
}
BENCHMARK(BM_Rebuild200MBVersusCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
