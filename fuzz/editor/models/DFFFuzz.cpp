#include "editor/models/CDFF.h"
#include "tests/fixtures/DffBuilder.h"

#include <cstdint>

namespace {

// A model that reaches every reader path, so overlaid bytes damage deep chunks too.
const QByteArray& seedModel()
{
    static const QByteArray bytes = [] {
        fixtures::DffModel m;
        fixtures::DffGeometry g = fixtures::quadGeometry(1, "wall", {1, 2, 3, 4});
        g.materials.push_back({"roof", "mask", 2});
        g.splits.push_back({1, {0, 1, 2}});
        g.chunksBeforeNight = 1;
        g.night.assign(4, {5, 6, 7, 8});
        g.lights = {fixtures::DffLight{}, fixtures::DffLight{{1, 1, 1}, 3}};
        fixtures::DffGeometry plain = g;
        plain.flags = 0;
        plain.splitFormat = 1;
        m.geometries = {g, plain};
        m.leadingChunks = 1;
        return fixtures::writeDff(m);
    }();
    return bytes;
}

} // namespace

// The input as a model, then XORed over a complete model.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CDFF raw;
    raw.read(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    raw.unload();

    QByteArray mixed = seedModel();
    for (std::size_t i = 0; i < size && i < std::size_t(mixed.size()); ++i)
        mixed[qsizetype(i)] = char(mixed[qsizetype(i)] ^ data[i]);
    CDFF model;
    model.read(mixed);
    model.unload();
    return 0;
}
