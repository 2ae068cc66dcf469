// The map render driver on a San Andreas-scale installation, in model mode and in collision
// mode, each beside a reference run in the same process: compiling every definition's model
// once (models), and compiling the scene list alone (collision). Needs a display (xvfb-run).
// 2,000 definitions with a model each, 40 texture dictionaries, 100 IPL files with 50,000
// placements (text and binary streams) and 2,000 collision models.
#include "editor/app/CMapList.h"
#include "editor/app/MainWindow.h"
#include "editor/data/CGameData.h"
#include "editor/data/CIDEFile.h"
#include "editor/data/CIPLFile.h"
#include "editor/platform/GLSetup.h"
#include "tests/fixtures/DffBuilder.h"
#include "tests/fixtures/InstallationGenerator.h"
#include "tests/fixtures/TXDBuilder.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

// Each IPL file holds 500 placements, which makes 30,000 in text and 20,000 in streams.
constexpr int kIdeFiles = 40;
constexpr int kDefinitionsPerFile = 50;
constexpr int kIplFiles = 100;
constexpr int kTextPerFile = 300;
constexpr int kStreamPerFile = 200;

// Builds the whole installation in memory. Its parts are tied together by name: a definition, its
// .dff entry, its texture and its collision model all carry "model" plus the ID, so a change to
// the numbering has to be made in each loop.
fixtures::Installation sanAndreasScale()
{
    fixtures::Installation inst;
    inst.gameKind = 3;
    // The order matters: models and dictionaries are added through archives[0], while the
    // collision entries name the same archive as "models/gta3".
    inst.archives << fixtures::InstallationArchive{"models/gta3", 2, {}}
                  << fixtures::InstallationArchive{"models/gta_int", 2, {}}
                  << fixtures::InstallationArchive{"models/player", 2, {}};
    const int definitions = kIdeFiles * kDefinitionsPerFile;
    for (int f = 0; f < kIdeFiles; ++f) {
        fixtures::InstallationIDE ide;
        // The path in the dat file has backslashes and capitals and the one on disk has neither,
        // so the load must match the two.
        ide.datPath = QString("DATA\\MAPS\\AREA%1\\AREA%1.IDE").arg(f);
        ide.diskPath = QString("data/maps/area%1/area%1.ide").arg(f);
        fixtures::TXDBuilder dictionary;
        for (int d = 0; d < kDefinitionsPerFile; ++d) {
            // IDs run on from file to file: f = 3 and d = 7 give 1000 + 150 + 7 = 1157, thus
            // model1157 in dictionary txd3.
            const int id = 1000 + f * kDefinitionsPerFile + d;
            const QString name = QString("model%1").arg(id);
            ide.definitions.append({id, name, QString("txd%1").arg(f), 1, 299});
            fixtures::DffModel model;
            // The geometry names the texture that is added to this file's dictionary just below.
            model.geometries.push_back(fixtures::quadGeometry(4, name.toStdString(), {200, 200, 200, 255}));
            inst.archives[0].entries << qMakePair(name + ".dff", fixtures::writeDff(model));
            dictionary.add(fixtures::rgbaTexture(name.toStdString(), 16, 16, 1, unsigned(id), false));
        }
        inst.archives[0].entries << qMakePair(QString("txd%1.txd").arg(f), dictionary.build());
        inst.datLines << "IDE " + ide.datPath;
        inst.ideFiles << ide;
    }
    // Counts on through text and stream placements of all the files, so each placement gets its
    // own number from 0 to 49,999.
    int placed = 0;
    auto make = [&](int i) {
        fixtures::IplPlacement p;
        // 7919 shares no factor with 2,000, so any 2,000 placements in a row use each definition
        // once, in scattered order: i = 3 gives 23757 % 2000 = 1757, so ID 2757. The largest
        // product, about 396 million, fits an int.
        p.objectID = 1000 + (i * 7919) % definitions;
        p.model = QString("model%1").arg(p.objectID);
        // A grid of 200 columns and 250 rows, 10 units apart.
        p.x = (i % 200) * 10;
        p.y = (i / 200) * 10;
        p.z = 5;
        p.rotW = 1;
        return p;
    };
    for (int f = 0; f < kIplFiles; ++f) {
        fixtures::InstallationIPL ipl;
        ipl.datPath = QString("DATA\\MAPS\\AREA%1\\AREA%1.IPL").arg(f);
        ipl.diskPath = QString("data/maps/area%1/area%1.ipl").arg(f);
        for (int i = 0; i < kTextPerFile; ++i)
            ipl.placements.push_back(make(placed++));
        // Even i go to the first stream and odd i to the second, 100 placements each.
        ipl.streams.resize(2);
        for (int i = 0; i < kStreamPerFile; ++i)
            ipl.streams[std::size_t(i % 2)].push_back(make(placed++));
        // datPath is read before ipl is moved into the list, since the move may leave it empty.
        inst.datLines << "IPL " + ipl.datPath;
        inst.iplFiles.push_back(std::move(ipl));
    }
    // One collision entry for each IDE file, covering the same 50 IDs as that file.
    for (int e = 0; e < kIdeFiles; ++e) {
        fixtures::InstallationCOL col;
        col.archive = "models/gta3";
        col.entryName = QString("area%1.col").arg(e);
        col.version = 3;
        for (int m = 0; m < kDefinitionsPerFile; ++m)
            col.models.push_back(fixtures::smallColModel(QString("model%1").arg(1000 + e * kDefinitionsPerFile + m)));
        inst.colFiles << col;
    }
    inst.datLines << "";
    return inst;
}

// Declaration order sets the lifetimes: the window is destroyed first, then the data it points to,
// and last the temporary directory with the files.
struct Editor {
    QTemporaryDir dir;
    std::unique_ptr<CGameData> data;
    std::unique_ptr<MainWindow> window;
    // Set only at the end of the constructor, so every early return leaves it false and the
    // benchmarks skip themselves with an error.
    bool ready = false;

    Editor()
    {
        const QString root = dir.path() + "/sa";
        QString error;
        if (!fixtures::writeInstallation(root, sanAndreasScale(), &error)) {
            std::fprintf(stderr, "could not write the installation: %s\n", qPrintable(error));
            return;
        }
        data = std::make_unique<CGameData>(root, 3);
        if (!data->load())
            return;
        // Placements count as visible only in enabled files. as_const keeps the loop from
        // detaching the Qt list, which could copy it.
        for (CIPLFile* file : std::as_const(data->iplFiles))
            file->enabled = true;
        window = std::make_unique<MainWindow>(nullptr, data.get());
        ready = true;
    }
};

// The first call writes and loads the installation. Both benchmarks make that call before their
// loops, so it is not timed, and they share one window and its data.
Editor& editor()
{
    static Editor e;
    return e;
}

int visiblePlacements(const CGameData& data)
{
    int n = 0;
    // A placement adds one only if its file is enabled and it is itself visible; the && binds
    // before the conditional.
    for (const CIPLFile* file : data.iplFiles)
        for (const CIPLInstance& p : file->instances)
            n += file->enabled && p.visible ? 1 : 0;
    return n;
}

// Measures elapsed time, not processor time, so waiting inside work counts too.
double seconds(const std::function<void()>& work)
{
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e9;
}

void report(benchmark::State& state, double render, double reference)
{
    // The times passed in are totals over all iterations. Totals of 6 s and 3 s over 3 iterations
    // give 2000 ms, 1000 ms and a ratio of 2; the count cancels out of the ratio.
    const double n = double(state.iterations());
    state.counters["render_ms"] = 1000 * render / n;
    state.counters["reference_ms"] = 1000 * reference / n;
    state.counters["render_per_reference"] = render / reference;
}

void BM_RenderModelsVersusCompilingEachModelOnce(benchmark::State& state)
{
    Editor& e = editor();
    if (!e.ready) {
        state.SkipWithError("the installation did not load");
        return;
    }
    // Index 0 is model mode and 1 is collision mode. The switch is made before the loop, so it
    // stays out of both sums.
    e.window->renderPanel->modeCombo->setCurrentIndex(0);
    double render = 0, reference = 0;
    for (auto _ : state) {
        render += seconds([&] { e.window->mapChange(); });
        // The reference calls the models directly, so the view's context has to be made current
        // for it. This falls between the two timed parts.
        e.window->mapView->makeCurrent();
        reference += seconds([&] {
            for (CIDEFile* file : std::as_const(e.data->ideFiles))
                for (CIDEObject& def : file->definitions) {
                    // Unloading first makes loadModel do its full work again on a model that is
                    // already loaded.
                    def.unloadModel();
                    def.loadModel(200);
                }
        });
    }
    // Counted after the loop, so it shows the visibility the last render left behind.
    state.counters["visible"] = visiblePlacements(*e.data);
    report(state, render, reference);
}
// The time the library prints covers render and reference together; the counters are what tell
// them apart.
BENCHMARK(BM_RenderModelsVersusCompilingEachModelOnce)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RenderCollisionVersusSceneListAlone(benchmark::State& state)
{
    Editor& e = editor();
    if (!e.ready) {
        state.SkipWithError("the installation did not load");
        return;
    }
    e.window->renderPanel->modeCombo->setCurrentIndex(1);
    double render = 0, reference = 0;
    for (auto _ : state) {
        render += seconds([&] { e.window->mapChange(); });
        // Runs after mapChange and with the window's own hour, so it rebuilds the scene from the
        // state that render has just left.
        reference += seconds([&] { e.window->mapView->buildScene(e.window->hour); });
    }
    state.counters["visible"] = visiblePlacements(*e.data);
    report(state, render, reference);
}
BENCHMARK(BM_RenderCollisionVersusSceneListAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    platform::setupOpenGLDefaults();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The static editor lives on past main, but its widgets must go while app still exists. The
    // data and the directory can wait for the static's own destruction.
    editor().window.reset();
    return 0;
}
