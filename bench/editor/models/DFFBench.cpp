// Loads and compiles 2,000 models from one archive, as a map render does; needs a display
// (run under xvfb-run). Prints models per second.
#include "editor/archive/CIMGList.h"
#include "editor/models/CDFF.h"
#include "editor/platform/GLSetup.h"
#include "tests/fixtures/DffBuilder.h"
#include "tests/fixtures/ImgArchiveBuilder.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Packs the generated models into one archive on disk, opens it through a CIMGList and makes an
// offscreen GL context current, all before the timed loop. Each iteration then takes every model
// through load, compile and unload, so the reported time covers 2,000 models, not one.
constexpr int kModels = 2000;

// A ring of 24 segments, 2 geometries of a few hundred vertices each, prelit and night-coloured.
QByteArray ringModel(int seed)
{
    fixtures::DffModel m;
    for (int part = 0; part < 2; ++part) {
        fixtures::DffGeometry g;
        g.flags = 0x04 | 0x08;
        g.materials = {{"wall", "", 1}};
        g.splitFormat = 1;
        fixtures::DffSplit strip;
        // Step 96 lands on the angle of step 0 but with u = 1, so the texture closes at the seam.
        // The 97 steps of two vertices give 194 per geometry.
        for (int i = 0; i <= 96; ++i) {
            const float a = float(i) * 6.2831853f / 96;
            for (float z : {0.0f, 4.0f}) {
                g.vertices.push_back({std::cos(a) * (5 + seed % 7), std::sin(a) * 5, z + part});
                g.uvs.push_back({float(i) / 96, z / 4});
                g.prelit.push_back({100, 120, 140, 255});
                g.night.push_back({20, 20, 40, 255});
                strip.indices.push_back(std::uint32_t(g.vertices.size() - 1));
            }
        }
        // Neighbouring triangles share two vertices: 194 vertices give 192 triangles, the last
        // using 191, 192 and 193.
        for (std::uint16_t i = 0; std::size_t(i) + 2 < g.vertices.size(); ++i)
            g.triangles.push_back({i, std::uint16_t(i + 1), 0, std::uint16_t(i + 2)});
        g.splits = {strip};
        m.geometries.push_back(g);
    }
    return fixtures::writeDff(m);
}

void LoadAndCompile(benchmark::State& state)
{
    QTemporaryDir dir;
    fixtures::ImgArchiveBuilder img(2);
    for (int i = 0; i < kModels; ++i)
        img.add(QString("m%1.dff").arg(i), ringModel(i));
    img.write(dir.filePath("gta3"));
    CIMGList archives;
    archives.addIMG(dir.filePath("gta3"));

    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    context.create();
    // The context must be current on this thread before compile issues GL calls.
    context.makeCurrent(&surface);

    for (auto _ : state) {
        for (int i = 0; i < kModels; ++i) {
            CDFF model("", nullptr, &archives);
            model.loadFromIMG(QString("m%1.dff").arg(i));
            model.compile(1, 200);
            // Unloads while the context is still current and before the next model is loaded.
            model.unload();
        }
    }
    // Models over all iterations, divided by the benchmark's CPU time, since UseRealTime is not
    // set.
    state.counters["models/s"] = benchmark::Counter(double(kModels) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(LoadAndCompile)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    platform::setupOpenGLDefaults();
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
