/*
 * Checks CDFF by building small models with the fixture builder, reading their bytes back and
 * comparing the result with what went in. Tests start from triangleGeometry or richModel, then
 * either change the model before fixtures::writeDff or patch the bytes after it. Apart from the
 * file-loading test, they read through readModel, which also hands back what the reader printed.
 * The return value of a read and dff.loaded are separate results: a model without geometries
 * returns true yet leaves loaded false.
 */
#include "editor/models/CDFF.h"
#include "tests/fixtures/DffBuilder.h"

#include <QTemporaryDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using fixtures::DffGeometry;
using fixtures::DffModel;

namespace {

// Vertex 3 at (5, 5, 5) belongs to no triangle. Valid vertex indices are therefore 0 to 3 and the
// one valid material index is 0; the damage tests step just past these limits, with vertex 4 and
// material 1.
DffGeometry triangleGeometry()
{
    DffGeometry g;
    g.flags = 0;
    g.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
    // The third number of a triangle is its material, the other three are vertex indices.
    g.triangles = {{0, 1, 0, 2}};
    g.materials = {{"", "", 0}};
    g.splits = {{0, {0, 1, 2}}};
    return g;
}

// Two geometries: a full San Andreas-style one (UV, prelit, normals, strips, night, 2DFX,
// two materials) and a bare one.
DffModel richModel()
{
    DffModel m;
    DffGeometry a = fixtures::quadGeometry(2, "Wall ", {10, 20, 30, 40});
    a.materials.push_back({"roof", "roofmask", 3, {1, 2, 3, 4}});
    a.splitFormat = 1;
    // Two strips, one for each material, with 4 + 2 = 6 indices: the total expected after reading.
    a.splits = {{0, {0, 1, 3, 2}}, {1, {2, 3}}};
    // Each vertex gets its own value, so colours read in the wrong order or at the wrong offset
    // show up: vertex i must come back as i + 1.
    a.night = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}};
    fixtures::DffLight light;
    light.position = {1, 2, 3};
    light.colour = {200, 100, 50, 255};
    light.size = 0.5f;
    light.showMode = 7;
    fixtures::DffLight other;
    other.type = 1;
    // An effect of another type with its own data length. It must still be listed after the light,
    // so the reader has to step over data it does not treat as a light.
    other.dataSize = 12;
    a.lights = {light, other};
    m.geometries = {a, triangleGeometry()};
    return m;
}

// Reads the bytes with both output streams captured, and returns the result of the read. The text
// is passed on through err and out where the caller gives them and dropped otherwise. Both streams
// matter because the error for too many textures is split between them.
bool readModel(CDFF& dff, const QByteArray& bytes, std::string* err = nullptr, std::string* out = nullptr)
{
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    bool ok = dff.read(bytes);
    // GoogleTest allows one capture of a stream at a time, so both are ended here before
    // returning; a capture left open would abort the next call.
    std::string e = testing::internal::GetCapturedStderr();
    std::string o = testing::internal::GetCapturedStdout();
    if (err)
        *err = e;
    if (out)
        *out = o;
    return ok;
}

} // namespace

TEST(DFFReader, ParsedGeometryMatchesWhatWasWritten)
{
    DffModel model = richModel();
    CDFF dff;
    ASSERT_TRUE(readModel(dff, fixtures::writeDff(model)));
    ASSERT_TRUE(dff.loaded);
    ASSERT_EQ(dff.geometryCount(), 2);

    const CDFFGeometry& g = *dff.geometry(0);
    const DffGeometry& src = model.geometries[0];
    EXPECT_EQ(g.flags, src.flags);
    ASSERT_EQ(g.vertexCount, 4u);
    EXPECT_EQ(g.triangleCount, 2u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g.vertices[i], src.vertices[i]);
        EXPECT_EQ(g.normals[i], src.normals[i]);
        EXPECT_EQ(g.uvs[i], src.uvs[i]);
        EXPECT_EQ(g.prelit[i].r, 10);
        EXPECT_EQ(g.prelit[i].a, 40);
        EXPECT_EQ(g.nightColours[i].g, i + 1);
    }
    // Fan order of the quad's second triangle: vertices 0, 2 and 3, with material 0 in the third
    // place.
    EXPECT_EQ(g.triangles[1], (std::array<std::uint16_t, 4>{0, 2, 0, 3}));
    ASSERT_EQ(g.materialCount, 2u);
    EXPECT_STREQ(g.materials[0].textures[0].name, "Wall ");
    EXPECT_EQ(g.materials[1].textures.size(), 3u); // only the first is filled
    EXPECT_STREQ(g.materials[1].textures[0].name, "roof");
    EXPECT_STREQ(g.materials[1].textures[0].mask, "roofmask");
    EXPECT_EQ(g.materials[1].colour.b, 3);
    EXPECT_EQ(g.binMesh.splitFormat, 1u);
    ASSERT_EQ(g.binMesh.splits.size(), 2u);
    EXPECT_EQ(g.binMesh.splits[0].indices, (std::vector<std::uint32_t>{0, 1, 3, 2}));
    EXPECT_EQ(g.binMesh.splits[1].material, 1u);
    EXPECT_EQ(g.binMesh.totalIndexCount, 6u);

    // Value 1 marks night colours and 2 marks 2DFX effects, so a geometry with both has 1 + 2 = 3.
    // LayoutVariants checks each alone.
    EXPECT_EQ(g.extensionFlags, 3u);
    ASSERT_EQ(g.effects.size(), 2u);
    EXPECT_FLOAT_EQ(g.effects[0].y(), 2);
    EXPECT_EQ(g.effects[0].colour().r, 200);
    EXPECT_FLOAT_EQ(g.effects[0].size(), 0.5f);
    EXPECT_EQ(g.effects[0].showMode(), 7);
    EXPECT_FLOAT_EQ(g.effects[0].farClip(), 100);
    EXPECT_FLOAT_EQ(g.effects[1].farClip(), 0); // not a light: never drawn

    const CDFFGeometry& bare = *dff.geometry(1);
    EXPECT_EQ(bare.extensionFlags, 0u);
    EXPECT_EQ(bare.uvs.size(), 4u); // allocated though the flag is clear
    EXPECT_EQ(bare.binMesh.splitFormat, 0u);

    // Extents come from the first geometry, with 1.0 in both minimum and maximum.
    EXPECT_FLOAT_EQ(dff.extentX, -4);
    EXPECT_FLOAT_EQ(dff.extentZ, -1);

    // Comes last, since g and bare refer to geometries of the clump that unload drops.
    dff.unload();
    EXPECT_FALSE(dff.loaded);
    EXPECT_EQ(dff.clump, nullptr);
}

// The geometry has flags 0, so the normals come from its triangles. The mean is not scaled back to
// length 1: vertex 0 lies on faces with normals (0, 0, -1) and (0, -1, 0) and gets (0, -0.5,
// -0.5), whose length is about 0.71. Vertices 2 and 3 lie on one face each and keep its normal
// whole.
TEST(DFFReader, ComputedNormalsAreMeanOfFaceNormals)
{
    DffModel m;
    DffGeometry g = triangleGeometry();
    g.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {9, 9, 9}};
    g.triangles = {{0, 1, 0, 2}, {0, 3, 0, 1}}; // both share vertices 0 and 1
    m.geometries = {g};
    CDFF dff;
    ASSERT_TRUE(readModel(dff, fixtures::writeDff(m)));
    const auto& n = dff.geometry(0)->normals;
    // Face 1 (b = 1): (-1,0,0) x (-1,1,0)/√2 gives (0,0,-1); face 2 (b = 3): (0,0,-1) x (1,0,-1)/√2 gives (0,-1,0).
    EXPECT_NEAR(n[2][2], -1, 1e-5);
    EXPECT_NEAR(n[0][2], -0.5f, 1e-5);
    EXPECT_NEAR(n[0][1], -0.5f, 1e-5);
    EXPECT_NEAR(n[3][1], -1, 1e-5);
    // With no faces to average there must be no division by zero; the normal stays exactly zero.
    EXPECT_EQ(n[4], (std::array<float, 3>{0, 0, 0})); // used by no triangle
}

// Each case changes a one-triangle model before it is written and checks the one thing that should
// differ after reading. All of them must load without printing anything to stderr, so a layout
// that is merely tolerated with a warning would fail here.
TEST(DFFReader, LayoutVariants)
{
    struct Case {
        const char* name;
        std::function<void(DffModel&)> change;
        std::function<void(const CDFF&)> check;
    };
    const std::vector<Case> cases = {
        {"leading chunk", [](DffModel& m) { m.leadingChunks = 1; },
         [](const CDFF& d) { EXPECT_EQ(d.geometryCount(), 1); }},
        {"old layout has surface properties",
         [](DffModel& m) { m.libraryId = m.geometryLibraryId = 0x0C02FFFF; },
         [](const CDFF& d) {
             EXPECT_FLOAT_EQ(d.geometry(0)->ambient, 1);
             EXPECT_FLOAT_EQ(d.geometry(0)->diffuse, 0.25f);
             // Vertex 1 was written with x = 1. Reading the wrong number of bytes before the
             // vertices would shift them and lose this value.
             EXPECT_EQ(d.geometry(0)->vertices[1][0], 1);
         }},
        {"0x1003 has none", [](DffModel& m) { m.libraryId = m.geometryLibraryId = 0x1003FFFF; },
         [](const CDFF& d) {
             EXPECT_FLOAT_EQ(d.geometry(0)->ambient, 0);
             EXPECT_EQ(d.geometry(0)->vertices[1][0], 1);
         }},
        {"night colours second", [](DffModel& m) {
             // Four colours for four vertices, since a shorter list would be dropped for its
             // length and hide what the position does.
             m.geometries[0].chunksBeforeNight = 1;
             m.geometries[0].night.assign(4, {9, 9, 9, 9});
         },
         [](const CDFF& d) { EXPECT_EQ(d.geometry(0)->extensionFlags, 1u); }},
        {"night colours third are not found", [](DffModel& m) {
             // With two chunks in front, the colours are passed over silently: the flags stay 0
             // and the model still loads.
             m.geometries[0].chunksBeforeNight = 2;
             m.geometries[0].night.assign(4, {9, 9, 9, 9});
         },
         [](const CDFF& d) { EXPECT_EQ(d.geometry(0)->extensionFlags, 0u); }},
        {"2DFX found only after two other chunks", [](DffModel& m) {
             m.geometries[0].write2DFX = true;
             m.geometries[0].chunksBeforeNight = 2;
         },
         [](const CDFF& d) { EXPECT_EQ(d.geometry(0)->extensionFlags, 2u); }},
        {"material with 6 textures", [](DffModel& m) { m.geometries[0].materials[0] = {"a", "b", 6}; },
         [](const CDFF& d) { EXPECT_STREQ(d.geometry(0)->materials[0].textures[0].name, "a"); }},
        {"texture count high bits ignored", [](DffModel& m) { m.geometries[0].materials[0] = {"a", "", 0x10000}; },
         [](const CDFF& d) { EXPECT_TRUE(d.geometry(0)->materials[0].textures.empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DffModel m;
        m.geometries = {triangleGeometry()};
        c.change(m);
        CDFF dff;
        std::string err;
        ASSERT_TRUE(readModel(dff, fixtures::writeDff(m), &err)) << err;
        EXPECT_TRUE(dff.loaded);
        EXPECT_EQ(err, "");
        c.check(dff);
    }
}

// An empty model is a successful read, so callers must look at loaded, not only at the return
// value, before using a geometry.
TEST(DFFReader, ZeroGeometriesSucceedButLoadNothing)
{
    CDFF dff;
    ASSERT_TRUE(readModel(dff, fixtures::writeDff(DffModel{})));
    EXPECT_FALSE(dff.loaded);
    EXPECT_EQ(dff.geometryCount(), 0);
}

namespace {

// The chunk at `offset`'s type word replaced.
QByteArray withType(QByteArray b, int offset, std::uint32_t type)
{
    // The type is stored low byte first, so 0x50F becomes 0F 05 00 00. The array is taken by
    // value, which leaves the caller's bytes as they were and lets one base serve several cases.
    for (int i = 0; i < 4; ++i)
        b[offset + i] = char((type >> (8 * i)) & 0xFF);
    return b;
}

// Gives the offset of the first place at or after `from` where the type's four bytes occur, or -1
// if there is none. It compares raw bytes and does not walk the chunks, so ordinary data with the
// same bytes would match too; `from` is there to start the search inside the right parent.
int find(const QByteArray& b, std::uint32_t type, int from = 0)
{
    QByteArray needle(4, '\0');
    for (int i = 0; i < 4; ++i)
        needle[i] = char((type >> (8 * i)) & 0xFF);
    return int(b.indexOf(needle, from));
}

QByteArray oneTriangle()
{
    DffModel m;
    m.geometries = {triangleGeometry()};
    return fixtures::writeDff(m);
}

} // namespace

// Pins the exact text on both streams for each refused read. Type numbers are printed in decimal:
// 0x16 appears as 22 and 0x77 as 119. One leading chunk is accepted in LayoutVariants, two are
// not; likewise six textures pass and seven fail. A missing bin mesh fails without any text.
TEST(DFFReader, MessagesOfFailedReads)
{
    const QByteArray base = oneTriangle();
    DffModel two;
    two.leadingChunks = 2;
    two.geometries = {triangleGeometry()};
    DffModel seven;
    seven.geometries = {triangleGeometry()};
    seven.geometries[0].materials[0] = {"a", "", 7};
    const int frameAt = find(base, 0x0E);
    const int listAt = find(base, 0x1A);
    // Searched from the geometry list on, so that an equal run of bytes before it is not taken for
    // the material list.
    const int materialsAt = find(base, 0x08, listAt);
    const int binAt = find(base, 0x50E);

    struct Case {
        const char* name;
        QByteArray bytes;
        bool ok;
        std::string err;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"not a clump", withType(base, 0, 0x16), false, "rwClump not found\nSection Type 22\n", ""},
        {"two leading chunks", fixtures::writeDff(two), false, "rwClump not found\nSection Type 43\n", ""},
        {"no frame list", withType(base, frameAt, 0x99), false, "rwFramelist not found\n", ""},
        {"no geometry list", withType(base, listAt, 0x99), false, "Geometry List Not Found\n", ""},
        {"no material list", withType(base, materialsAt, 0x77), false, "MaterialList Not Found\n119\n", ""},
        {"seven textures", fixtures::writeDff(seven), false, "Size Of 32\n", "Number of Textures in Material 0 7\n"},
        {"no bin mesh", withType(base, binAt, 0x50F), false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDFF dff;
        std::string err, out;
        EXPECT_EQ(readModel(dff, c.bytes, &err, &out), c.ok);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(out, c.out);
        EXPECT_FALSE(dff.loaded);
    }
}

TEST(DFFReader, InvalidMaterialSectionIsReportedAndReadingGoesOn)
{
    // A stray empty chunk where a material was expected: the next header is taken instead.
    DffModel m;
    m.geometries = {triangleGeometry()};
    QByteArray b = fixtures::writeDff(m);
    // Narrows the search step by step: geometry list, then material list, then the first material
    // in it.
    int at = find(b, 0x07, find(b, 0x08, find(b, 0x1A)));
    // A bare 12-byte chunk header: type 0x22, which the message prints as 34, and a size of 0, so
    // no data follows it.
    QByteArray stray(12, '\0');
    stray[0] = 0x22;
    b.insert(at, stray);
    // Every enclosing chunk (clump, geometry list, geometry, material list) grows by 12.
    for (std::uint32_t type : {0x10u, 0x1Au, 0x0Fu, 0x08u}) {
        // These headers all lie before the inserted bytes, so their offsets have not moved. The
        // material list is searched from the geometry chunk on, the others from the start.
        int h = find(b, type, type == 0x08u ? find(b, 0x0F) : 0);
        // The size follows the 4-byte type, low byte first. Three bytes are enough for a model
        // this small; all four are written back.
        quint32 size = quint8(b[h + 4]) | quint8(b[h + 5]) << 8 | quint8(b[h + 6]) << 16;
        size += 12;
        for (int i = 0; i < 4; ++i)
            b[h + 4 + i] = char((size >> (8 * i)) & 0xFF);
    }
    CDFF dff;
    std::string err;
    EXPECT_TRUE(readModel(dff, b, &err));
    EXPECT_EQ(err, "Invalid Section Found 34\n");
    EXPECT_TRUE(dff.loaded);
}

TEST(DFFReader, DamagedModelsFailWithAMessage)
{
    // Applies the damage to the model before writing, so the rest of the file stays consistent and
    // the altered value is the one thing wrong with it.
    auto model = [](std::function<void(DffGeometry&)> change) {
        DffModel m;
        m.geometries = {triangleGeometry()};
        change(m.geometries[0]);
        return fixtures::writeDff(m);
    };
    QByteArray oversized = oneTriangle();
    // Offset 5 is the second byte of the size, so the list now claims at least 0x7F00 = 32512
    // bytes, far more than this small clump holds.
    oversized[find(oversized, 0x1A) + 5] = 0x7F; // geometry list larger than its clump

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"triangle vertex out of range", model([](DffGeometry& g) { g.triangles[0][3] = 4; })},
        {"triangle material out of range", model([](DffGeometry& g) { g.triangles[0][2] = 1; })},
        {"split vertex out of range", model([](DffGeometry& g) { g.splits[0].indices[1] = 4; })},
        {"split material out of range", model([](DffGeometry& g) { g.splits[0].material = 1; })},
        {"texture name over 50 bytes", model([](DffGeometry& g) { g.materials[0] = {std::string(60, 'x'), "", 1}; })},
        {"chunk larger than its parent", oversized},
        {"empty", QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDFF dff;
        std::string err;
        EXPECT_FALSE(readModel(dff, c.bytes, &err));
        // Only the common part of the message is required; the text around it may differ from case
        // to case.
        EXPECT_NE(err.find("Damaged model"), std::string::npos) << err;
        EXPECT_FALSE(dff.loaded);
    }
}

// A night-colour chunk shorter than the vertex count drops the night colours, not the model;
// what follows it is still read.
TEST(DFFReader, ShortNightColoursAreLeftOutAndTheModelLoads)
{
    struct Case {
        const char* name;
        std::vector<std::array<std::uint8_t, 4>> night;
        bool with2DFX;
    };
    // One case is far too short and one lacks a single colour, so the limit is the vertex count
    // itself, 4.
    const std::vector<Case> cases = {
        {"one colour for four vertices", {{1, 1, 1, 1}}, false},
        {"three colours, 2DFX after them", {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DffModel m;
        m.geometries = {triangleGeometry()};
        m.geometries[0].night = c.night;
        m.geometries[0].write2DFX = c.with2DFX;
        CDFF dff;
        std::string err;
        EXPECT_TRUE(readModel(dff, fixtures::writeDff(m), &err));
        EXPECT_EQ(err, "Night colours fewer than vertices: left out\n");
        EXPECT_TRUE(dff.loaded);
        ASSERT_EQ(dff.geometryCount(), 1);
        EXPECT_TRUE(dff.geometry(0)->nightColours.empty());
        // Value 2 shows that the reader stepped over the whole short chunk and found the effects
        // behind it, while value 1 for night colours stays clear.
        EXPECT_EQ(dff.geometry(0)->extensionFlags, c.with2DFX ? 2u : 0u);
        EXPECT_EQ(dff.geometry(0)->vertexCount, 4u);
    }
}

// Cuts the richest model at every length from 0 to one byte short of full, so the end of the data
// falls inside each kind of chunk it contains. Whatever was read up to the cut, loaded must stay
// false.
TEST(DFFReader, EveryTruncationFailsCleanly)
{
    const QByteArray full = fixtures::writeDff(richModel());
    for (int n = 0; n < full.size(); ++n) {
        CDFF dff;
        readModel(dff, full.left(n));
        EXPECT_FALSE(dff.loaded) << n;
    }
}

TEST(DFFReader, LoadFromFileAndMissingFile)
{
    QTemporaryDir dir;
    QFile f(dir.filePath("box.dff"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(oneTriangle());
    // Closing flushes the buffered bytes to disk; the reader opens the file by its path and would
    // otherwise find it incomplete.
    f.close();
    CDFF dff("", nullptr, nullptr);
    // Captured by hand, as readModel only takes bytes. One capture spans all three loads, so the
    // exact comparison also shows that the successful load prints nothing.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(dff.loadFromFile(dir.filePath("box.dff")));
    EXPECT_FALSE(CDFF().loadFromFile(dir.filePath("none.dff")));
    EXPECT_FALSE(CDFF().loadFromIMG("none.dff"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot Open File\nFile not found none.dff\n");
    // The failed loads used objects of their own and must not disturb the model already loaded.
    EXPECT_TRUE(dff.loaded);
}
