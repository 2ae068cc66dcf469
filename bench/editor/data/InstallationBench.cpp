// At San Andreas scale, each beside its reference in the same run: the visibility pass beside
// finding definitions by search, and the first load of the installation in a fresh process
// (the one a user waits for: no folder listing kept yet, the progress window driven) beside a
// plain read loop over the same files: 250 IDE files with 20,000 definitions, 300 IPL files
// with 10,000 text and 45,000 binary placements, 16,000 archive entries and 10,000 collision
// models; about 39 MB in all, of which the load reads about 8 MB.
#include "editor/app/DialogFeedback.h"
#include "editor/app/Intro.h"
#include "editor/data/CGameData.h"
#include "editor/data/CIDEFile.h"
#include "editor/data/CIPLFile.h"
#include "editor/platform/PathResolver.h"
#include "editor/models/CCOL.h"
#include "tests/fixtures/InstallationGenerator.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kIdeFiles = 250;
constexpr int kDefinitionsPerFile = 80;
constexpr int kIplFiles = 300;
constexpr int kTextPlacements = 10000;
constexpr int kStreamPlacementsPerFile = 150; // 45,000 in all
constexpr int kColEntries = 250;
constexpr int kModelsPerColEntry = 40;        // 10,000 in all
constexpr int kArchiveEntries = 16000;
constexpr int kModelEntryBytes = 2000;        // what the load never reads: models and textures

fixtures::Installation sanAndreasScale()
{
    fixtures::Installation inst;
    inst.gameKind = 3;
    inst.datLines << "# San Andreas-scale installation";
    for (int f = 0; f < kIdeFiles; ++f) {
        fixtures::InstallationIDE ide;
        ide.datPath = QString("DATA\\MAPS\\AREA%1\\AREA%1.IDE").arg(f);
        ide.diskPath = QString("data/maps/area%1/area%1.ide").arg(f);
        for (int d = 0; d < kDefinitionsPerFile; ++d) {
            const int id = 1000 + f * kDefinitionsPerFile + d;
            ide.definitions.append({id, QString("model%1").arg(id), QString("txd%1").arg(f), 1, 300});
        }
        inst.datLines << "IDE " + ide.datPath;
        inst.ideFiles << ide;
    }
    const int definitions = kIdeFiles * kDefinitionsPerFile;
    int placed = 0;
    for (int f = 0; f < kIplFiles; ++f) {
        fixtures::InstallationIPL ipl;
        ipl.datPath = QString("DATA\\MAPS\\AREA%1\\AREA%1.IPL").arg(f);
        ipl.diskPath = QString("data/maps/area%1/area%1.ipl").arg(f);
        const int text = kTextPlacements / kIplFiles + (f < kTextPlacements % kIplFiles ? 1 : 0);
        auto make = [&](int i) {
            fixtures::IplPlacement p;
            p.objectID = 1000 + (i * 7919) % definitions;
            p.model = "placed";
            p.x = i;
            p.y = -i;
            p.z = 5;
            return p;
        };
        for (int i = 0; i < text; ++i)
            ipl.placements.push_back(make(placed++));
        ipl.streams.resize(2);
        for (int i = 0; i < kStreamPlacementsPerFile; ++i)
            ipl.streams[std::size_t(i % 2)].push_back(make(placed++));
        inst.datLines << "IPL " + ipl.datPath;
        inst.iplFiles.push_back(std::move(ipl));
    }

    inst.archives << fixtures::InstallationArchive{"models/gta3", 2, {}}
                  << fixtures::InstallationArchive{"models/gta_int", 2, {}}
                  << fixtures::InstallationArchive{"models/player", 2, {}};
    for (int e = 0; e < kColEntries; ++e) {
        fixtures::InstallationCOL col;
        col.archive = e % 5 == 0 ? "models/gta_int" : "models/gta3";
        col.entryName = QString("area%1.col").arg(e);
        col.version = 3;
        for (int m = 0; m < kModelsPerColEntry; ++m)
            col.models.push_back(fixtures::smallColModel(QString("model%1").arg(1000 + e * kModelsPerColEntry + m)));
        inst.colFiles << col;
    }
    // Models and textures fill the archives up to their full count; only the directory sees them.
    const int streams = kIplFiles * 2;
    for (int e = streams + kColEntries; e < kArchiveEntries; ++e)
        inst.archives[e % 4 == 0 ? 1 : 0].entries.append(
            {QString("obj%1.dff").arg(e), QByteArray(kModelEntryBytes, char(e))});
    // Files the load never opens, as an installation has them.
    inst.extraFiles << qMakePair(QString("models/particle.txd"), QByteArray(1536 * 1024, 'p'))
                    << qMakePair(QString("anim/ped.ifp"), QByteArray(1536 * 1024, 'a'));
    inst.datLines << "";
    return inst;
}

const QString& installationRoot()
{
    static QTemporaryDir dir;
    static const QString root = [] {
        const QString path = dir.path() + "/sa";
        QString error;
        if (!fixtures::writeInstallation(path, sanAndreasScale(), &error))
            std::fprintf(stderr, "could not write the installation: %s\n", qPrintable(error));
        // A real installation was written long ago: nothing of it is still being written back
        // to the disk while it is read.
        ::sync();
        return path;
    }();
    return root;
}

// A plain read loop: every byte of every file of the installation, through one buffer.
qint64 readAllFiles(const QString& root, int* files = nullptr)
{
    qint64 total = 0;
    int count = 0;
    static QByteArray buffer(1 << 20, '\0');
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        ++count;
        for (qint64 n; (n = f.read(buffer.data(), buffer.size())) > 0;)
            total += n;
    }
    if (files)
        *files = count;
    return total;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The child's part: one load, as the editor's first. Prints the milliseconds it took.
int firstLoad(const QString& root)
{
    // As in the editor: the installation chooser has been shown, and is hidden, when the load
    // starts, so the window system and fonts are set up before the user waits.
    auto* chooser = new Intro(nullptr);
    chooser->show();
    QCoreApplication::processEvents();
    chooser->hide();
    QElapsedTimer t;
    t.start();
    CGameData data(root, 3);
    const bool loaded = data.load();
    const double ms = t.nsecsElapsed() / 1e6;
    if (!loaded || data.iplFiles.size() != kIplFiles || !data.collision
        || data.collision->models3.size() != kColEntries * kModelsPerColEntry) {
        std::fprintf(stderr, "the installation did not load completely\n");
        return 1;
    }
    std::printf("%.3f\n", ms);
    return 0;
}

// The first load's milliseconds, measured in a fresh process; negative when it failed.
double firstLoadInFreshProcess(const QString& root)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), {"--first-load", root});
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return -1;
    bool ok = false;
    const double ms = QString::fromLatin1(p.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? ms : -1;
}

void BM_FirstLoadVersusReadingItsFiles(benchmark::State& state)
{
    const QString& root = installationRoot();
    int files = 0;
    const qint64 bytes = readAllFiles(root, &files); // both start from a warm page cache
    std::vector<double> loadMs, readMs;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(readAllFiles(root));
        readMs.push_back(t.nsecsElapsed() / 1e6);
        const double ms = firstLoadInFreshProcess(root);
        if (ms < 0) {
            state.SkipWithError("the first load failed");
            return;
        }
        loadMs.push_back(ms);
    }
    const double load = median(loadMs), read = median(readMs);
    state.counters["files"] = files;
    state.counters["MB"] = double(bytes) / (1024.0 * 1024.0);
    state.counters["first_load_ms"] = load;
    state.counters["read_loop_ms"] = read;
    state.counters["first_load_per_read"] = load / read;
}
BENCHMARK(BM_FirstLoadVersusReadingItsFiles)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

// One visibility pass over every placement of a San Andreas-scale installation held in memory,
// beside the same pass with each definition found by searching the files in order, as the
// look-up worked before it had a table.
void BM_VisibilityPassVersusLinearSearch(benchmark::State& state)
{
    CGameData data("", 3);
    for (int f = 0; f < kIdeFiles; ++f) {
        auto* ide = new CIDEFile("", QString("DATA/MAPS/AREA%1.IDE").arg(f), nullptr, 3, nullptr);
        for (int d = 0; d < kDefinitionsPerFile; ++d)
            ide->addObject(1000 + f * kDefinitionsPerFile + d);
        data.ideFiles.append(ide);
    }
    const int definitions = kIdeFiles * kDefinitionsPerFile;
    const int placementsPerFile = (kTextPlacements + kIplFiles * kStreamPlacementsPerFile) / kIplFiles;
    int placed = 0;
    for (int f = 0; f < kIplFiles; ++f) {
        auto* ipl = new CIPLFile("", QString("DATA/MAPS/AREA%1.IPL").arg(f), nullptr, 3);
        for (int i = 0; i < placementsPerFile; ++i, ++placed) {
            CIPLInstance p;
            p.uniqueID = placed;
            p.objectID = 1000 + (placed * 7919) % definitions;
            ipl->instances.append(p);
        }
        data.iplFiles.append(ipl);
    }

    double tableSec = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        for (CIPLFile* file : std::as_const(data.iplFiles))
            file->setVisibility(3000, 12, data);
        tableSec += t.nsecsElapsed() / 1e9;
    }
    // The reference: the same decisions with a search through the files for every placement.
    QElapsedTimer t;
    t.start();
    qint64 visible = 0;
    for (const CIPLFile* file : std::as_const(data.iplFiles)) {
        for (const CIPLInstance& p : file->instances) {
            for (const CIDEFile* ide : std::as_const(data.ideFiles)) {
                const int index = ide->indexOf(p.objectID);
                if (index >= 0) {
                    visible += ide->definitions[index].drawDistance >= 300 ? 1 : 0;
                    break;
                }
            }
        }
    }
    const double searchSec = t.nsecsElapsed() / 1e9;
    benchmark::DoNotOptimize(visible);
    const double n = double(state.iterations());
    state.counters["placements"] = double(placed);
    state.counters["pass_ms"] = 1000 * tableSec / n;
    state.counters["search_pass_ms"] = 1000 * searchSec;
    state.counters["search_per_pass"] = searchSec / (tableSec / n);
}
BENCHMARK(BM_VisibilityPassVersusLinearSearch)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The load drives its progress window as it does in the editor, off screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DialogFeedback feedback;
    UserFeedback::install(&feedback);
    // The installation is written just before it is loaded; a real one has settled long ago,
    // so folder listings are kept from the start as they would be there.
    platform::setListingSettleTime(0);
    if (argc == 3 && QByteArray(argv[1]) == "--first-load")
        return firstLoad(QString::fromLocal8Bit(argv[2]));
    // For profiling the load on its own: write the installation and stop.
    if (argc == 3 && QByteArray(argv[1]) == "--write-installation")
        return fixtures::writeInstallation(QString::fromLocal8Bit(argv[2]), sanAndreasScale()) ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
