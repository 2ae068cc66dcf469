/*
 * Feeds fixture-built collision records to CCOL from memory, from a file and from an archive
 * entry, and checks the models that come out. Version 1 records land in models1 and version 3
 * records in models3, each list with its own indices. Reading adds to these lists, and
 * currentFileName has to be set before a direct read because the models take their file name from
 * it. Damaged records are dropped without making read return false.
 */
#include "editor/models/CCOL.h"
#include "editor/archive/CIMGList.h"
#include "tests/fixtures/ColFixture.h"
#include "tests/fixtures/ImgArchiveBuilder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using fixtures::ColModel;

namespace {

bool readBytes(CCOL& col, const QByteArray& bytes)
{
    return col.read(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
}

ColModel tetrahedron(const QString& name)
{
    // Two faces are listed, wound so that (0, 1, 2) has the normal (0, 0, 1) and (0, 3, 1) has (0,
    // 1, 0). The normal checks depend on this order.
    ColModel m;
    m.name = name;
    m.spheres = {{1, 2, 3, 4, 7}};
    m.boxes = {{-1, -2, -3, 1, 2, 3, 9}};
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    m.faces = {{0, 1, 2, 5}, {0, 3, 1, 5}};
    return m;
}

} // namespace

TEST(CCOL, ReadsVersionOneRecordAndStopsAtUnknownTag)
{
    // Four zero bytes stand where the next tag would be; reading has to end there and still return
    // true.
    QByteArray file = fixtures::colRecord1(tetrahedron("Box01")) + QByteArray(4, '\0');
    CCOL col(nullptr);
    col.currentFileName = "a.col";
    ASSERT_TRUE(readBytes(col, file));
    ASSERT_EQ(col.models1.size(), 1);
    const CCOLLModel& m = col.models1[0];
    EXPECT_EQ(m.name(), "Box01");
    EXPECT_EQ(m.fileName, "a.col");
    ASSERT_EQ(m.spheres.size(), 1u);
    EXPECT_FLOAT_EQ(m.spheres[0].radius, 4);
    EXPECT_FLOAT_EQ(m.spheres[0].centre.z, 3);
    EXPECT_EQ(m.spheres[0].surface[0], 7);
    EXPECT_EQ(m.boxes[0].surface[0], 9);
    EXPECT_EQ(m.vertexCount, 4u);
    EXPECT_EQ(m.faceCount, 2u);
    ASSERT_EQ(m.normals.size(), 4u);
    // Vertex 0 is shared by faces with normals (0,0,1) and (0,1,0): the plain average.
    EXPECT_FLOAT_EQ(m.normals[0].y, 0.5f);
    EXPECT_FLOAT_EQ(m.normals[0].z, 0.5f);
    // Vertex 2 belongs to the first face alone and keeps that face's normal.
    EXPECT_FLOAT_EQ(m.normals[2].z, 1.0f);
    EXPECT_EQ(m.compiled, 0);
}

TEST(CCOL, NextRecordFollowsTheSizeFieldAndLastRecordEndsExactly)
{
    ColModel padded = tetrahedron("first");
    padded.extraSize = 40; // size larger than what the sections consume
    // The second record is found only by stepping on by the size field; going on from the end of
    // the parsed sections would land in the 40 spare bytes. It also ends flush with the data, so a
    // bounds check off by one would lose it.
    QByteArray file = fixtures::colRecord1(padded) + fixtures::colRecord3(tetrahedron("second"));
    CCOL col(nullptr);
    readBytes(col, file);
    ASSERT_EQ(col.models1.size(), 1);
    ASSERT_EQ(col.models3.size(), 1);
    EXPECT_EQ(col.models3[0].name(), "second");
}

TEST(CCOL, VersionOneFaceIndexAtVertexCountDropsFaces)
{
    ColModel m = tetrahedron("bad");
    // With four vertices the valid indices are 0 to 3, so 4 is the first bad one. It voids the
    // whole mesh: faceCount becomes 0 for the two good faces as well, while the spheres stay
    // usable.
    m.faces.push_back({0, 1, 4, 0});
    CCOL col(nullptr);
    readBytes(col, fixtures::colRecord1(m));
    ASSERT_EQ(col.models1.size(), 1);
    EXPECT_EQ(col.models1[0].faceCount, 0u);
    EXPECT_EQ(col.models1[0].faces.size(), 3u); // kept, unused
    EXPECT_TRUE(col.models1[0].normals.empty());
    EXPECT_EQ(col.models1[0].spheres.size(), 1u);
}

TEST(CCOL, VersionThreeMeshSizesAndWholeNumberVertices)
{
    ColModel m;
    m.name = "ten";
    for (int i = 0; i < 10; ++i)
        m.vertices.push_back({float(i), float(i % 3), 0});
    for (std::uint32_t i = 0; i + 2 < 10; ++i)
        m.faces.push_back({i, i + 1, i + 2, 1});
    m.spheres = {{0, 0, 0, 2, 3}};
    CCOL col(nullptr);
    readBytes(col, fixtures::colRecord3(m));
    ASSERT_EQ(col.models3.size(), 1);
    const CCOL3Model& c = col.models3[0];
    EXPECT_EQ(c.vertexCount, 10);
    EXPECT_EQ(c.normals.size(), 10u);
    EXPECT_EQ(c.shadowVertexCount, 0);
    EXPECT_EQ(c.header.shadowFaceCount, 0u);
    EXPECT_FLOAT_EQ(c.spheres[0].radius, 2);

    // The conversion cuts toward zero: 255 / 128 = 1.99 becomes 1, -255 becomes -1 rather than -2,
    // and 64 / 128 = 0.5 becomes 0.
    CCOL3Vertex v{255, -255, 64};
    const TVector3f used = v.toVector();
    EXPECT_EQ(used.x, 1);
    EXPECT_EQ(used.y, -1);
    EXPECT_EQ(used.z, 0);
}

TEST(CCOL, VersionThreeWithoutFacesStillHasSpheresAndBoxes)
{
    ColModel m = tetrahedron("nofaces");
    m.faces.clear();
    m.vertices.clear();
    CCOL col(nullptr);
    readBytes(col, fixtures::colRecord3(m));
    ASSERT_EQ(col.models3.size(), 1);
    EXPECT_EQ(col.models3[0].vertexCount, 0);
    EXPECT_EQ(col.models3[0].header.faceCount, 0u);
    EXPECT_TRUE(col.models3[0].normals.empty());
    EXPECT_EQ(col.models3[0].spheres.size(), 1u);
    EXPECT_EQ(col.models3[0].boxes.size(), 1u);
}

TEST(CCOL, ShadowMeshCountsItsOwnVertices)
{
    ColModel m = tetrahedron("shadow");
    m.shadowVertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.shadowFaces = {{0, 1, 2, 0}};
    CCOL col(nullptr);
    readBytes(col, fixtures::colRecord3(m));
    ASSERT_EQ(col.models3.size(), 1);
    EXPECT_EQ(col.models3[0].shadowVertexCount, 3);
    EXPECT_EQ(col.models3[0].vertexCount, 4);
}

TEST(CCOL, FindsByTrimmedCaseInsensitiveNameFirstReadWins)
{
    CCOL col(nullptr);
    col.currentFileName = "one.col";
    readBytes(col, fixtures::colRecord3(tetrahedron("LampPost")));
    col.currentFileName = "two.col";
    readBytes(col, fixtures::colRecord3(tetrahedron("lamppost")) + fixtures::colRecord1(tetrahedron("Other")));
    EXPECT_EQ(col.findCOL3("  LAMPPOST "), 0);
    EXPECT_EQ(col.models3[col.findCOL3("lamppost")].fileName, "one.col");
    EXPECT_EQ(col.findCOLL("other"), 0);
    // Each finder searches its own list, so a name held only by version 3 models is not found
    // here.
    EXPECT_EQ(col.findCOLL("lamppost"), -1);
    EXPECT_EQ(col.findCOL3("missing"), -1);
}

// Hostile records: counts and offsets that point outside the record, sizes past the data.
TEST(CCOL, BadRecordsAreSkippedWithoutReadingOutside)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        int models1;
        int models3;
    };
    QByteArray hugeSpheres = fixtures::colRecord1(tetrahedron("huge"));
    // Byte 72 holds the sphere count. A sphere has at least four floats, so 0x10000000 of them
    // need 2^32 bytes or more, which a 32-bit product cannot hold.
    qToLittleEndian<std::uint32_t>(0x10000000u, hugeSpheres.data() + 72);
    QByteArray offsetOutside = fixtures::colRecord3(tetrahedron("far"));
    // Byte 100 holds the face offset; adding 16 or more to 0xFFFFFFF0 in 32 bits wraps round to a
    // small, plausible position.
    qToLittleEndian<std::uint32_t>(0xFFFFFFF0u, offsetOutside.data() + 100);
    QByteArray sizePastEnd = fixtures::colRecord1(tetrahedron("long"));
    // Byte 4 starts the size field; 0xFFFFFFFF plus the 8 bytes of tag and size would wrap to 7 in
    // 32 bits.
    qToLittleEndian<std::uint32_t>(0xFFFFFFFFu, sizePastEnd.data() + 4);
    QByteArray tinySize = fixtures::colRecord3(tetrahedron("tiny"));
    qToLittleEndian<std::uint32_t>(16u, tinySize.data() + 4);
    const QByteArray good = fixtures::colRecord1(tetrahedron("good"));

    // A good record after a bad one shows that reading carries on at the next record. A size past
    // the end leaves no such place, so there the good record comes first. In the small-size case
    // left(24) keeps the 8 bytes of tag and size plus the 16 that the size claims, which puts the
    // good record exactly where the size points.
    const Case cases[] = {
        {"sphere count beyond the record", hugeSpheres + good, 1, 0},
        {"face offset beyond the record", offsetOutside + good, 1, 0},
        {"size beyond the data", good + sizePastEnd, 1, 0},
        {"record smaller than its header", tinySize.left(24) + good, 1, 0},
        {"three bytes only", QByteArray("COL"), 0, 0},
        {"tag only", QByteArray("COLL"), 0, 0},
    };
    for (const Case& c : cases) {
        CCOL col(nullptr);
        EXPECT_TRUE(readBytes(col, c.bytes)) << c.what;
        EXPECT_EQ(col.models1.size(), c.models1) << c.what;
        EXPECT_EQ(col.models3.size(), c.models3) << c.what;
    }
}

TEST(CCOL, LoadFromFileReportsMissingFile)
{
    QTemporaryDir dir;
    CCOL col(nullptr);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(col.loadFromFile(dir.filePath("none.col")));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Could Not Open " + dir.filePath("none.col").toStdString() + "\n");
    // The name is set, without its folder, even though the file could not be opened.
    EXPECT_EQ(col.currentFileName, "none.col");

    QFile file(dir.filePath("two.col"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(fixtures::colRecord1(tetrahedron("a")) + fixtures::colRecord3(tetrahedron("b")));
    file.close();
    EXPECT_TRUE(col.loadFromFile(file.fileName()));
    EXPECT_EQ(col.models1.size(), 1);
    EXPECT_EQ(col.models3.size(), 1);
    EXPECT_EQ(col.models3[0].fileName, "two.col");
}

TEST(CCOL, ArchiveEntryIsReadOnlyInsideItself)
{
    QTemporaryDir dir;
    // The first entry fills its sector exactly, so the next entry's records follow it at once.
    ColModel first = tetrahedron("first");
    first.extraSize = 0;
    QByteArray firstBytes = fixtures::colRecord1(first);
    // The record is built once to learn its size, then again with enough spare bytes to fill one
    // 2048-byte sector.
    first.extraSize = std::uint32_t(2048 - firstBytes.size());
    firstBytes = fixtures::colRecord1(first);
    ASSERT_EQ(firstBytes.size(), 2048);
    fixtures::ImgArchiveBuilder img(2);
    img.add("first.col", firstBytes).add("second.col", fixtures::colRecord3(tetrahedron("second")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("models")));
    ASSERT_TRUE(img.write(dir.filePath("models/gta3")));

    CIMGList archives;
    archives.addIMG(dir.filePath("models/gta3"));
    CCOL col(&archives);
    EXPECT_TRUE(col.loadFromIMG("FIRST.COL"));
    EXPECT_EQ(col.currentFileName, "FIRST.COL");
    EXPECT_EQ(col.models1.size(), 1);
    // A read running past the first entry would pick up the version 3 record behind it and make
    // this 1.
    EXPECT_EQ(col.models3.size(), 0);
    EXPECT_TRUE(col.loadFromIMG("second.col"));
    EXPECT_EQ(col.models3.size(), 1);
    EXPECT_FALSE(col.loadFromIMG("missing.col"));
    EXPECT_FALSE(col.loadFromIMG(""));
}
