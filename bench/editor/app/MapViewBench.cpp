// One map frame over 20,000 placements (the scene compiled once), beside calling the same
// scene list alone in the same context; and one pick at the centre of the view over the same
// placements. Needs a display (run under xvfb-run); prints the times and the ratios.
#include "editor/app/CMapView.h"
#include "editor/data/CGameData.h"
#include "editor/data/CIDEFile.h"
#include "editor/data/CIDEObject.h"
#include "editor/data/CIPLFile.h"
#include "editor/platform/GLSetup.h"
#include "tests/fixtures/DffBuilder.h"

#include <QApplication>
#include <QTimer>

#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr int kPlacements = 20000;
constexpr int kModels = 40;

// Makes paintGL callable from outside the class, so a frame can be drawn by a direct call instead
// of waiting for the event loop to deliver a repaint.
class BenchView : public CMapView {
public:
    using CMapView::CMapView;
    using CMapView::paintGL;
};

// Members are destroyed in reverse order, so the view goes before data, to which it was given a
// raw pointer.
struct Map {
    std::unique_ptr<CGameData> data = std::make_unique<CGameData>(QString(), 3);
    std::unique_ptr<BenchView> view;

    Map()
    {
        auto* ide = new CIDEFile(QString(), "bench.ide", nullptr, 3, nullptr);
        auto* ipl = new CIPLFile(QString(), "bench.ipl", nullptr, 3);
        ipl->enabled = true;
        data->ideFiles << ide;
        data->iplFiles << ipl;
        for (int m = 0; m < kModels; ++m) {
            // Object m gets ID 1000 + m and is then reached at index m, which relies on the file
            // starting empty and being filled in this order.
            ide->addObject(1000 + m);
            CIDEObject d = ide->definitions[m];
            d.modelName = QString("box%1").arg(m);
            d.flags = m % 4 == 0 ? 4 : 0; // a quarter transparent
            ide->updateObjectAt(m, d);
            fixtures::DffModel model;
            // The first argument cycles through 2 to 6, and 60 + m ends at 99, so it fits its
            // byte.
            model.geometries = {fixtures::quadGeometry(2 + m % 5, "", {std::uint8_t(60 + m), 120, 90, 255})};
            ide->definitions[m].model.read(fixtures::writeDff(model));
        }
        ipl->instances.reserve(kPlacements);
        // Lays out 100 rows of 200 placements, 8 units apart. For i = 4325: object 1005, x = 125 *
        // 8 - 800 = 200, y = 21 * 8 = 168, z = 6 and a turn of 185 degrees. The division by 200
        // must stay an integer one, or the rows would slant.
        for (int i = 0; i < kPlacements; ++i) {
            CIPLInstance p;
            p.uniqueID = i;
            p.objectID = 1000 + i % kModels;
            p.x = (i % 200) * 8.0 - 800;
            p.y = (i / 200) * 8.0;
            p.z = (i % 7);
            p.rotation.fromEuler(0, 0, (i * 37) % 360);
            p.visible = 1;
            ipl->instances << p;
        }
        view = std::make_unique<BenchView>(nullptr, data.get());
        view->resize(640, 480);
        view->show();
        // The widget gets its OpenGL context only while events are processed, and makeCurrent
        // below needs that context.
        while (!view->isValid())
            QCoreApplication::processEvents();
        // findChild gives null when there is no such child, hence the test. Once stopped, the
        // timer can't start work of its own when events are next processed.
        if (QTimer* poll = view->findChild<QTimer*>())
            poll->stop();
        // GL calls act on the current context, so the view's own is current while the models
        // compile. A definition counts as loaded only if its compile succeeded.
        view->makeCurrent();
        for (CIDEObject& d : ide->definitions)
            d.loaded = d.model.compile(1, 200) ? 1 : 0;
        view->doneCurrent();
        // The argument is the hour of the day. The scene is built here, after the models, and
        // outside the timed loops.
        view->buildScene(12);
        // The grid runs from 0 to 792 in y, so 400 is close to its middle.
        view->Move(0, 400, 0);
    }
};

Map& map()
{
    // Built on the first call, which must come after QApplication exists because the constructor
    // shows a widget. Later calls share the same scene and camera, which keeps the times
    // comparable.
    static Map instance;
    return instance;
}

void MapFrame(benchmark::State& state)
{
    BenchView& view = *map().view;
    view.makeCurrent();
    for (auto _ : state) {
        view.paintGL();
        // Waits until GL has carried out the frame; without it the loop would mostly time the
        // queueing of commands.
        glFinish();
    }
    view.doneCurrent();
}

// The same projection and camera, then the scene list and nothing else.
void SceneListAlone(benchmark::State& state)
{
    BenchView& view = *map().view;
    view.makeCurrent();
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(45, view.aspectRatio(), 1, 8000);
        // Pitch and yaw are multiplied onto the projection matrix, so they turn the scene after
        // the modelview matrix has brought it into camera space.
        glRotatef(view.pitch, 1, 0, 0);
        glRotatef(view.yaw, 0, 1, 0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // The eye sits 20 units behind the target along y, with z up. The translation that follows
        // acts on the scene's coordinates before the camera does.
        gluLookAt(view.camX, view.camY - 20, view.camZ, view.camX, view.camY, view.camZ, 0, 0, 1);
        glTranslatef(0, 0, view.heightOffset - 20);
        glCallList(view.sceneList);
        glFinish();
    }
    view.doneCurrent();
}

// Selection-mode picking draws every visible placement under its own name. The point lies on
// a placement, so the hit records are walked too.
void PickOnAPlacement(benchmark::State& state)
{
    BenchView& view = *map().view;
    int picked = -1;
    for (auto _ : state) {
        // In a 640 by 480 view this is the point (320, 180), somewhat above the middle.
        picked = view.pick(view.width() / 2, view.height() * 3 / 8);
        benchmark::DoNotOptimize(picked);
    }
    state.counters["picked"] = picked;
}

BENCHMARK(PickOnAPlacement)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(MapFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(SceneListAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> perIteration;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The function name leaves out suffixes such as the one MinTime adds to the full name, so
        // main can look a run up by the bare name. The stored time is in the benchmark's own unit,
        // here milliseconds.
        for (const Run& run : runs)
            perIteration[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Qt reads some OpenGL settings when the application object is created, so the defaults are
    // set before it.
    platform::setupOpenGLDefaults();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // For a benchmark that was filtered out, operator[] yields 0, and the tests below then skip
    // the ratio instead of dividing by zero.
    const double frame = reporter.perIteration["MapFrame"];
    const double alone = reporter.perIteration["SceneListAlone"];
    if (frame > 0 && alone > 0)
        std::printf("frame %.3f ms, scene list alone %.3f ms, ratio %.3f (aim: 1.2 or less)\n", frame, alone,
                    frame / alone);
    const double pick = reporter.perIteration["PickOnAPlacement"];
    if (pick > 0 && frame > 0)
        std::printf("pick over %d placements %.3f ms, ratio to one frame %.3f\n", kPlacements, pick, pick / frame);
    // The map is a static that outlives app, and a widget must be destroyed while the application
    // object still exists.
    map().view.reset();
    benchmark::Shutdown();
    return 0;
}
