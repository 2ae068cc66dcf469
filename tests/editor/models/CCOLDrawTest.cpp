/*
 * Draws collision models on a small canvas and compares single pixels with the colours their
 * surface ids should give. The models start as fixture bytes and go through CCOL::read, so a test
 * follows the data from record to pixel. Drawing happens inside the callback passed to
 * canvas.render, and GL state that drawing leaves behind is read in that same callback. One test
 * counts display list names to show that compiling again reuses a model's list.
 */
#include "GLCanvas.h"
#include "editor/models/CCOL.h"
#include "editor/models/CCOLDraw.h"
#include "tests/fixtures/ColFixture.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QOpenGLWidget>
#include <QTest>

#include <GL/gl.h>

#include <functional>

using fixtures::ColModel;

namespace {

// An unlit orthographic canvas of 64 x 64 pixels over world x and y from -8 to 8.
class Canvas : public GLCanvas {
public:
    // Sixteen world units over 64 pixels make four pixels per unit, the scale built into at().
    Canvas() : GLCanvas(64, 8) {}
};

// Rows run downwards, so y is flipped: (-5, 4.3) gives column 12 and row int(3.7 * 4) = 14. World
// x = 8 would give column 64, one past the image.
QColor at(const QImage& image, double x, double y)
{
    return image.pixelColor(int((x + 8) * 4), int((8 - y) * 4));
}

int countColour(const QImage& image, QColor colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == colour;
    return n;
}

const QColor kBlack(0, 0, 0);

// A box at lower left, a sphere at lower right and a mesh triangle at upper left.
CCOLLModel version1Model()
{
    ColModel m;
    m.name = "one";
    // The last number of a box, sphere or face is its surface id, which decides the colour tested
    // later: in the version 1 table 2 gives (0, 255, 0) and 9 gives (128, 0, 0).
    m.boxes = {{-7, -7, -1, -3, -3, 1, 2}};
    m.spheres = {{5, -5, 0, 2, 9}};
    m.vertices = {{-7, 3, 0}, {-3, 3, 0}, {-5, 7, 0}};
    m.faces = {{0, 1, 2, 19}};
    CCOL col(nullptr);
    const QByteArray bytes = fixtures::colRecord1(m);
    // EXPECT is used because gtest's ASSERT macros need a function that returns void. If the read
    // yields no model, value(0) below returns a default one instead of indexing an empty list.
    EXPECT_TRUE(col.read(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())));
    EXPECT_EQ(col.models1.size(), 1);
    return col.models1.value(0);
}

// Box, sphere, a mesh quad whose x edges lie at +-3.78 (stored +-484), and a shadow triangle.
CCOL3Model version3Model()
{
    ColModel m;
    m.name = "three";
    m.boxes = {{-7, -7, -1, -3, -3, 1, 7}};
    m.spheres = {{5, -5, 0, 2, 25}};
    // These are stored values in units of 1/128: 484 / 128 = 3.78, while 256 and 768 give y = 2
    // and y = 6 exactly. The shadow triangle's y values are -7 and -3.
    m.vertices = {{-484, 256, 0}, {484, 256, 0}, {484, 768, 0}, {-484, 768, 0}};
    m.faces = {{0, 1, 2, 2}, {0, 2, 3, 2}};
    m.shadowVertices = {{-128, -7 * 128, 0}, {128, -7 * 128, 0}, {0, -3 * 128, 0}};
    m.shadowFaces = {{0, 1, 2, 8}};
    CCOL col(nullptr);
    const QByteArray bytes = fixtures::colRecord3(m, true);
    EXPECT_TRUE(col.read(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())));
    EXPECT_EQ(col.models3.size(), 1);
    return col.models3.value(0);
}

// Names of display lists in use among the first few thousand.
int listsInUse()
{
    // glIsList needs a current context. Names from 4000 up are not seen, so the result serves as a
    // difference between two calls.
    int n = 0;
    for (GLuint name = 1; name < 4000; ++name)
        n += glIsList(name) == GL_TRUE;
    return n;
}

} // namespace

TEST(SurfaceColours, TablesAndOutOfRangeIds)
{
    struct Case { int id; SurfaceRGB one, three; };
    // Ids 34 and 35 sit on either side of the step from the version 1 colours to the grey (100,
    // 100, 100); 178 and 179 do the same for version 3. The negative id must fall back to that
    // grey too.
    const Case cases[] = {
        {0, {100, 100, 100}, {100, 100, 100}},
        {2, {0, 255, 0}, {210, 210, 210}},
        {4, {54, 54, 27}, {200, 200, 200}},
        {9, {128, 0, 0}, {0, 255, 0}},
        {15, {128, 128, 128}, {0, 128, 0}},
        {22, {176, 57, 0}, {179, 0, 0}},
        {26, {51, 117, 51}, {192, 143, 129}},
        {32, {255, 0, 0}, {255, 177, 140}},
        {34, {0, 255, 0}, {252, 225, 143}},
        {35, {100, 100, 100}, {164, 162, 157}},
        {62, {100, 100, 100}, {100, 100, 100}},
        {87, {100, 100, 100}, {255, 0, 0}},
        {161, {100, 100, 100}, {128, 128, 128}},
        {171, {100, 100, 100}, {200, 0, 0}},
        {178, {100, 100, 100}, {220, 220, 220}},
        {179, {100, 100, 100}, {100, 100, 100}},
        {200, {100, 100, 100}, {100, 100, 100}},
        {-1, {100, 100, 100}, {100, 100, 100}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(surfaceColour(c.id), c.one) << c.id;
        EXPECT_EQ(surfaceColour3(c.id), c.three) << c.id;
    }
}

TEST(CollisionDrawing, VersionOnePartsInTheirColoursByFlag)
{
    const CCOLLModel model = version1Model();
    Canvas canvas;
    const QColor box(0, 255, 0), sphere(128, 0, 0), face(0, 0, 255);
    struct Case { bool boxes, spheres, mesh; };
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false},
                         Case{false, false, true}, Case{false, false, false}}) {
        const QImage image = canvas.render([&] { model.draw(c.boxes, c.spheres, c.mesh); });
        EXPECT_EQ(at(image, -5, -5), c.boxes ? box : kBlack);
        EXPECT_EQ(at(image, 5, -5), c.spheres ? sphere : kBlack);
        // The point lies near the triangle's centroid, at y = (3 + 3 + 7) / 3 = 4.33, clear of its
        // edges.
        EXPECT_EQ(at(image, -5, 4.3), c.mesh ? face : kBlack);
        EXPECT_EQ(at(image, 5, 5), kBlack);
        if (c.boxes && c.spheres && c.mesh)
            image.save("collision_v1.png");
    }
}

TEST(CollisionDrawing, VersionThreePartsTruncatedVerticesAndFrontFace)
{
    const CCOL3Model model = version3Model();
    Canvas canvas;
    const QColor box(128, 128, 255), sphere(0, 215, 54), face(210, 210, 210), shadow(0, 255, 255);
    GLint frontFace = 0;
    struct Case { bool boxes, spheres, mesh, shadow; };
    for (const Case c : {Case{true, true, true, true}, Case{true, false, true, false}, Case{false, true, false, false},
                         Case{false, false, false, true}, Case{false, false, false, false}}) {
        const QImage image = canvas.render([&] {
            model.draw(c.boxes, c.spheres, c.mesh, c.shadow);
            glGetIntegerv(GL_FRONT_FACE, &frontFace);
        });
        EXPECT_EQ(at(image, -5, -5), c.boxes ? box : kBlack);
        EXPECT_EQ(at(image, 5, -5), c.spheres ? sphere : kBlack);
        EXPECT_EQ(at(image, 0, 4), c.mesh ? face : kBlack);
        EXPECT_EQ(at(image, 0, -6), c.shadow ? shadow : kBlack);
        // -3.78 and 3.78 become -3 and 3: the quad stops short of +-3.5.
        EXPECT_EQ(at(image, -3.5, 4), kBlack);
        EXPECT_EQ(at(image, 3.5, 4), kBlack);
        // In these cases a draw with spheres leaves the winding at GL_CCW, and one without them
        // leaves GL_CW, even when it draws nothing.
        EXPECT_EQ(frontFace, c.spheres ? GL_CCW : GL_CW);
        if (c.boxes && c.spheres && c.mesh && c.shadow)
            image.save("collision_v3.png");
    }
}

TEST(CollisionDrawing, MapDrawingIsAllRedWithoutShadow)
{
    const CCOLLModel one = version1Model();
    const CCOL3Model three = version3Model();
    Canvas canvas;
    const QColor red(255, 0, 0);
    GLboolean normalize = GL_FALSE;
    QImage image = canvas.render([&] { one.drawMap(); normalize = glIsEnabled(GL_NORMALIZE); });
    EXPECT_EQ(at(image, -5, -5), red);
    EXPECT_EQ(at(image, 5, -5), red);
    EXPECT_EQ(at(image, -5, 4.3), red);
    EXPECT_EQ(normalize, GL_TRUE);
    image = canvas.render([&] { three.drawMap(); });
    EXPECT_EQ(at(image, -5, -5), red);
    EXPECT_EQ(at(image, 5, -5), red);
    EXPECT_EQ(at(image, 0, 4), red);
    // The shadow triangle covers this point, so black shows that drawMap leaves the shadow mesh
    // out.
    EXPECT_EQ(at(image, 0, -6), kBlack);
}

TEST(CollisionDrawing, BoundsAreGreenCircleAndRedWireBox)
{
    CCOLLModel one = version1Model();
    CCOL3Model three = version3Model();
    // With both centres at the origin, the circle reaches 6 units out and the box 4 along each
    // axis. So (0, 0) lies inside both outlines and (6, 6), about 8.5 units away, lies outside
    // both.
    for (auto* header : {&one.header.centre, &three.header.centre})
        *header = {0, 0, 0};
    one.header.radius = three.header.radius = 6;
    one.header.boxMin = three.header.boxMin = {-4, -4, -4};
    one.header.boxMax = three.header.boxMax = {4, 4, 4};
    Canvas canvas;
    for (int version : {1, 3}) {
        // GL_POLYGON_MODE writes two values, for front and back faces, so the array needs two
        // elements although one is checked.
        GLint polygonMode[2] = {};
        GLboolean blend = GL_FALSE;
        const QImage image = canvas.render([&] {
            version == 1 ? one.drawBounds() : three.drawBounds();
            glGetIntegerv(GL_POLYGON_MODE, polygonMode);
            blend = glIsEnabled(GL_BLEND);
        });
        // At four pixels per unit the circle is about 150 pixels round and the box outline about
        // 128, so a limit of 40 allows for gaps and overlapping lines.
        EXPECT_GT(countColour(image, QColor(0, 255, 0)), 40) << version;
        EXPECT_GT(countColour(image, QColor(255, 0, 0)), 40) << version;
        EXPECT_EQ(at(image, 0, 0), kBlack) << "the box is a wire frame";
        EXPECT_EQ(at(image, 6, 6), kBlack);
        EXPECT_EQ(polygonMode[0], GL_FILL);
        EXPECT_EQ(blend, GL_TRUE);
        image.save(QString("collision_bounds_v%1.png").arg(version));
    }
}

TEST(CollisionDrawing, CompilingAgainMakesNoNewListAndTheListDraws)
{
    CCOLLModel one = version1Model();
    CCOL3Model three = version3Model();
    // A model without a mesh still gets a list.
    three.header.faceCount = 0;
    Canvas canvas;
    canvas.makeCurrent();
    const int before = listsInUse();
    one.compile();
    three.compile();
    const GLuint firstOne = one.displayList, firstThree = three.displayList;
    EXPECT_EQ(one.compiled, 1);
    EXPECT_EQ(three.compiled, 1);
    EXPECT_NE(firstOne, 0u);
    EXPECT_NE(firstThree, 0u);
    // One leaked list per call would raise the count by 400 here instead of leaving it two above
    // the start.
    for (int i = 0; i < 200; ++i) {
        one.compile();
        three.compile();
    }
    EXPECT_EQ(listsInUse(), before + 2);
    EXPECT_EQ(one.displayList, firstOne);
    EXPECT_EQ(three.displayList, firstThree);

    QImage image = canvas.render([&] { glCallList(one.displayList); });
    EXPECT_EQ(at(image, -5, -5), QColor(0, 255, 0));
    EXPECT_EQ(at(image, -5, 4.3), QColor(0, 0, 255));
    image = canvas.render([&] { glCallList(three.displayList); });
    EXPECT_EQ(at(image, -5, -5), QColor(128, 128, 255));
    // With faceCount cleared, the quad that would cover this point is left out, while the box
    // still draws.
    EXPECT_EQ(at(image, 0, 4), kBlack);
    EXPECT_EQ(at(image, 0, -6), kBlack) << "no shadow mesh in the list";

    // A list deleted behind the model's back is made again.
    canvas.makeCurrent();
    glDeleteLists(one.displayList, 1);
    one.compile();
    EXPECT_TRUE(glIsList(one.displayList));
    EXPECT_EQ(listsInUse(), before + 2);
    glDeleteLists(one.displayList, 1);
    glDeleteLists(three.displayList, 1);
    canvas.doneCurrent();
}

TEST(CollisionDrawing, FailedFaceCheckDrawsNoTriangles)
{
    CCOLLModel one = version1Model();
    // Zero faceCount with the faces still in place is the state the reader leaves when a face
    // names a vertex that does not exist. Drawing has to go by the count, not by faces.size().
    one.faceCount = 0;
    Canvas canvas;
    const QImage image = canvas.render([&] { one.draw(true, true, true); });
    EXPECT_EQ(at(image, -5, 4.3), kBlack);
    EXPECT_EQ(at(image, -5, -5), QColor(0, 255, 0));
}
