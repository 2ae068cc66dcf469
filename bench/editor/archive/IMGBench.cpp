// Directory reading of a large archive, and the rebuild of a 200 MB archive beside `cp` of the
// same file followed by `sync` of the copy, both run in the same benchmark: the ratio of the
// two (goal: at most 1.2) is the figure to watch.
#include "editor/archive/CIMG.h"
#include "tests/fixtures/ImgArchiveBuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

QString makeArchive(const QString& name, int entries, int entryBytes)
{
    const QString base = scratch().filePath(name);
    if (QFile::exists(base + ".img"))
        return base;
    fixtures::ImgArchiveBuilder b(2);
    QByteArray data(entryBytes, '\0');
    for (int i = 0; i < entries; ++i) {
        data[0] = char(i);
        b.add(QString("entry%1.dff").arg(i), data);
    }
    b.write(base);
    return base;
}

// What a user would do to copy the archive safely: `cp`, then `sync` of the copy.
bool copyAndSync(const QString& from, const QString& to)
{
    auto run = [](const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    return run("cp", {"--", from, to}) && run("sync", {"--", to});
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_ReadDirectory16000(benchmark::State& state)
{
    const QString base = makeArchive("dir16000", 16000, 1);
    for (auto _ : state) {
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
    for (auto _ : state)
        benchmark::DoNotOptimize(img.indexOf("ENTRY15999.dff"));
}
BENCHMARK(BM_Lookup16000)->Unit(benchmark::kMicrosecond);

void BM_Rebuild200MBVersusCopy(benchmark::State& state)
{
    // 1600 entries of 128 KiB: 200 MiB of data.
    const QString base = makeArchive("big", 1600, 128 * 1024);
    const QString copy = scratch().filePath("copy.img");
    const double mb = double(QFile(base + ".img").size()) / (1024.0 * 1024.0);
    std::vector<double> rebuildSec, copySec;
    for (auto _ : state) {
        QFile::remove(copy);
        QElapsedTimer t;
        t.start();
        if (!copyAndSync(base + ".img", copy)) {
            state.SkipWithError("cp or sync failed");
            return;
        }
        copySec.push_back(t.nsecsElapsed() / 1e9);
        t.restart();
        CIMG img(base);
        img.readDirectory();
        if (!img.rebuild()) {
            state.SkipWithError("the rebuild failed");
            return;
        }
        rebuildSec.push_back(t.nsecsElapsed() / 1e9);
        // The rebuild frees the old archive's blocks in the background: let that end before
        // the next copy is timed, so neither pays for the other.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    QFile::remove(copy);
    // Medians: the machine is shared, and one slow flush says little.
    const double rebuild = median(rebuildSec), cp = median(copySec);
    state.counters["rebuild_ms"] = 1000 * rebuild;
    state.counters["cp_sync_ms"] = 1000 * cp;
    state.counters["rebuild_MBps"] = mb / rebuild;
    state.counters["cp_sync_MBps"] = mb / cp;
    state.counters["rebuild_per_cp_sync"] = rebuild / cp;
}
BENCHMARK(BM_Rebuild200MBVersusCopy)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
