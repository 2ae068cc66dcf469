/*
 * Draws small hand-built models on an off-screen canvas and compares single pixels with colours
 * worked out by hand. Models go through the real writer and reader, textures come from a CTXD
 * filled in memory or from an archive, and drawing happens inside the callback given to
 * canvas.render. The same geometry is drawn directly and through compiled lists, as the two treat
 * high brightness differently. Lists and textures belong to the GL context, so it is made current
 * before they are created, asked about or freed.
 */
#include "GLCanvas.h"
#include "editor/data/CIDEObject.h"
#include "editor/archive/CIMGList.h"
#include "editor/models/CDFF.h"
#include "editor/models/CTXD.h"
#include "tests/fixtures/DffBuilder.h"
#include "tests/fixtures/ImgArchiveBuilder.h"
#include "tests/fixtures/TXDBuilder.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QOpenGLWidget>
#include <QTemporaryDir>
#include <QTest>

#include <GL/gl.h>

#include <functional>

using fixtures::DffGeometry;
using fixtures::DffModel;

namespace {

// An unlit orthographic canvas of 32 x 32 pixels over world x and y from -4 to 4.
class Canvas : public GLCanvas {
public:
    // Four pixels to a world unit, with the origin at pixel 16: x = -2 falls on column 8 and x = 2
    // on column 24. The pixel positions in the tests follow from this.
    Canvas() : GLCanvas(32, 4) {}
};

QColor centre(const QImage& image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// A dictionary of one 4 x 4 texture of one colour.
QByteArray solidDictionary(const std::string& name, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return fixtures::TXDBuilder().add(fixtures::solidTexture(name, r, g, b)).build();
}

// Uses EXPECT_TRUE because ASSERT_TRUE cannot stand in a function that returns a value; after a
// failed read the test goes on with the model as it is.
CDFF readModel(const DffModel& m, CTXD* store)
{
    CDFF dff("", store, nullptr);
    EXPECT_TRUE(dff.read(fixtures::writeDff(m)));
    return dff;
}

// A client array left enabled would make the next draw call read from a pointer that may no longer
// be valid. Needs a current context.
bool anyArrayEnabled()
{
    return glIsEnabled(GL_VERTEX_ARRAY) || glIsEnabled(GL_NORMAL_ARRAY) || glIsEnabled(GL_COLOR_ARRAY)
           || glIsEnabled(GL_TEXTURE_COORD_ARRAY);
}

} // namespace

TEST(DFFDraw, VertexColoursAreFlooredAtTheBrightness)
{
    Canvas canvas;
    DffModel m;
    DffGeometry g = fixtures::quadGeometry(3, "", {20, 200, 40, 128});
    g.night.assign(4, {200, 10, 10, 255});
    DffModel plain;
    plain.geometries = {fixtures::quadGeometry(3, "", {0, 0, 0, 0})};
    // Clears the flag for prelit colours, so the reader finds none and the model is drawn in a
    // plain grey of the brightness.
    plain.geometries[0].flags &= ~0x08u;
    m.geometries = {g};
    canvas.makeCurrent();
    CDFF dff = readModel(m, nullptr);
    CDFF grey = readModel(plain, nullptr);

    struct Case {
        const char* name;
        CDFF* model;
        bool compiled;
        int brightness;
        QColor expected;
    };
    // Each channel becomes the larger of the colour and the brightness. Below 150 the night
    // colours count, so 149 turns (200, 10, 10) into (200, 149, 149); from 150 on the prelit ones
    // do, so (20, 200, 40) becomes (150, 200, 150). A brightness of 30 is raised to 50. Direct
    // drawing brings 230 down to 150, while compiling brings 200 down but keeps 230, which then
    // exceeds all three channels.
    const std::vector<Case> cases = {
        {"night floored at 149", &dff, false, 149, QColor(200, 149, 149)},
        {"150 keeps the prelit colours", &dff, false, 150, QColor(150, 200, 150)},
        {"30 becomes 50 with night colours", &dff, false, 30, QColor(200, 50, 50)},
        {"230 drawn becomes 150", &dff, false, 230, QColor(150, 200, 150)},
        {"230 compiled stays", &dff, true, 230, QColor(230, 230, 230)},
        {"200 compiled becomes 150", &dff, true, 200, QColor(150, 200, 150)},
        {"grey without prelit colours", &grey, false, 120, QColor(120, 120, 120)},
        {"grey model takes no night colours", &grey, true, 30, QColor(50, 50, 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both start at the value the test rejects, so a callback that never ran would fail.
        bool drawn = false, arraysLeft = true;
        QImage image = canvas.render([&] {
            if (c.compiled) {
                drawn = c.model->compile(1, c.brightness);
                glCallList(c.model->geometryList);
                // Deleted once the list has been called, so the next compiled case starts without
                // lists from this one.
                c.model->deleteLists();
            } else {
                drawn = c.model->draw(1, c.brightness);
            }
            arraysLeft = anyArrayEnabled();
        });
        EXPECT_TRUE(drawn);
        EXPECT_FALSE(arraysLeft);
        EXPECT_EQ(centre(image), c.expected);
        // draw sets the flag and compile clears it; unload goes by it when deciding whether there
        // are lists to delete.
        EXPECT_EQ(c.model->immediate, !c.compiled);
    }
    // Numbers count from 1 and the model has one geometry, so both 0 and 2 are refused.
    EXPECT_FALSE(dff.draw(0, 200));
    EXPECT_FALSE(dff.draw(2, 200));
    EXPECT_FALSE(dff.compile(2, 200));
    EXPECT_FALSE(dff.drawSelected(2));
    // A model without any geometry answers true here, unlike a number past the end of a loaded
    // one.
    EXPECT_TRUE(CDFF().drawSelected(1));
    dff.unload();
    grey.unload();
}

TEST(DFFDraw, TexturesAreBoundByNameWithTheBlack64Fallback)
{
    Canvas canvas;
    canvas.makeCurrent();
    CTXD store("", nullptr);
    // The texture called "Black" is red on purpose: the fallback can then be told from a missing
    // texture, which leaves the quad white.
    ASSERT_TRUE(store.read(solidDictionary("Black", 255, 0, 0), "colours.txd"));
    ASSERT_TRUE(store.read(solidDictionary("wall", 0, 255, 0), "walls.txd"));

    struct Case {
        const char* name;
        std::string texture;
        bool textured;
        QColor expected;
    };
    const std::vector<Case> cases = {
        {"found by trimmed, lower-cased name", " WALL ", true, QColor(0, 255, 0)},
        {"black64 falls back to black", "black64", true, QColor(255, 0, 0)},
        {"a missing name draws untextured", "brick", true, QColor(255, 255, 255)},
        {"textured flag clear binds nothing", "wall", false, QColor(255, 255, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DffModel m;
        m.geometries = {fixtures::quadGeometry(3, c.texture, {255, 255, 255, 255})};
        CDFF dff = readModel(m, &store);
        dff.textured = c.textured;
        QImage image = canvas.render([&] {
            // Modulating multiplies texture and vertex colour. The vertices are white, so the
            // pixel shows the pure texture colour, or white if nothing was bound.
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            // drawGeometry counts from 0, whereas draw and compile count from 1.
            dff.drawGeometry(0, 255);
            // The switch belongs to the context and would outlast this callback, letting a bound
            // texture tint a later case that should have none.
            glDisable(GL_TEXTURE_2D);
        });
        EXPECT_EQ(centre(image), c.expected);
    }
    store.clear();
}

TEST(DFFDraw, CompiledListDrawsTheSamePixelsAsDirectDrawing)
{
    Canvas canvas;
    canvas.makeCurrent();
    CTXD store("", nullptr);
    ASSERT_TRUE(store.read(solidDictionary("wall", 0, 255, 0), "walls.txd"));
    DffModel m;
    DffGeometry g = fixtures::quadGeometry(2, "wall", {40, 80, 120, 255});
    g.materials.push_back({"", "", 0});
    // A fifth vertex, index 4, used only by the second split. Prelit colour, texture coordinate
    // and normal need an entry for it too, since one index serves all the arrays.
    g.vertices.push_back({3, 3, 0});
    g.prelit.push_back({200, 0, 0, 255});
    g.uvs.push_back({0, 0});
    g.normals.push_back({0, 0, 1});
    // Format 1 means triangle strips: the four indices of the first split make two triangles and
    // the three of the second make one. The second split uses the added material, which has no
    // texture.
    g.splitFormat = 1;
    g.splits = {{0, {0, 1, 3, 2}}, {1, {1, 4, 2}}};
    m.geometries = {g};
    CDFF dff = readModel(m, &store);

    QImage direct = canvas.render([&] {
        dff.draw(1, 90);
        glDisable(GL_TEXTURE_2D);
    });
    QImage listed = canvas.render([&] {
        dff.compile(1, 90);
        glCallList(dff.geometryList);
        glDisable(GL_TEXTURE_2D);
    });
    EXPECT_EQ(direct, listed);
    // The floor of 90 turns (40, 80, 120) into (90, 90, 120), and the pure green texture lets only
    // the green 90 through.
    EXPECT_EQ(centre(listed), QColor(0, 90, 0));
    canvas.makeCurrent();
    // Noted before unload, so that GL can be asked about the number afterwards.
    const GLuint list = dff.geometryList;
    dff.unload(); // compiled, so its lists go too
    EXPECT_FALSE(glIsList(list));
    store.clear();
}

TEST(DFFDraw, CoronasAndSelection)
{
    Canvas canvas;
    canvas.makeCurrent();
    CTXD store("", nullptr);
    ASSERT_TRUE(store.read(solidDictionary("coronastar", 255, 255, 255), "particle.txd"));
    DffModel m;
    DffGeometry g = fixtures::quadGeometry(1, "", {255, 255, 255, 255});
    // One entry for each corner. They are here for the lights as well: the reader takes the 2DFX
    // data after night colours.
    g.night.assign(4, {0, 0, 0, 0});
    fixtures::DffLight left, right, hidden;
    left.position = {-2, 0, 0};
    left.colour = {0, 0, 255, 255};
    right.position = {2, 0, 0};
    right.showMode = 7;
    hidden.position = {0, 2, 0};
    hidden.farClip = 0;
    g.lights = {left, right, hidden};
    m.geometries = {g};
    CDFF dff = readModel(m, &store);

    // Renders the effects alone, with texturing on or off. Draws no geometry, so what is not a
    // corona stays black.
    auto coronas = [&](bool textured) {
        dff.textured = textured;
        return canvas.render([&] {
            glRotatef(90, 1, 0, 0); // the quads lie in the x-z plane
            dff.draw2DFX(0);
            glDisable(GL_TEXTURE_2D);
            glDisable(GL_BLEND);
        });
    };
    QImage image = coronas(true);
    EXPECT_EQ(image.pixelColor(8, 16), QColor(0, 0, 255));
    const QColor flicker = image.pixelColor(24, 16);
    // The light with showMode 7 changes colour between draws, so either of its two colours is
    // right.
    EXPECT_TRUE(flicker == QColor(90, 0, 0) || flicker == QColor(0, 90, 0)) << flicker.name().toStdString();
    EXPECT_EQ(image.pixelColor(16, 8), QColor(0, 0, 0));
    EXPECT_EQ(centre(coronas(false)), QColor(0, 0, 0));
    EXPECT_EQ(coronas(false).pixelColor(8, 16), QColor(0, 0, 0));

    // A compiled list keeps the flicker colour it was compiled with.
    dff.textured = true;
    // Must follow the line that turns textures back on: without them no coronas are drawn, and the
    // list would hold none.
    dff.compile(1, 200);
    QColor first;
    for (int i = 0; i < 6; ++i) {
        QImage frame = canvas.render([&] {
            glRotatef(90, 1, 0, 0);
            glCallList(dff.effectList);
            glDisable(GL_TEXTURE_2D);
            glDisable(GL_BLEND);
        });
        if (i == 0)
            first = frame.pixelColor(24, 16);
        // Replaying the list repeats the recorded colour, so the six frames agree even though
        // direct draws may differ.
        EXPECT_EQ(frame.pixelColor(24, 16), first);
    }

    bool arraysLeft = true;
    QImage selected = canvas.render([&] {
        dff.drawSelected(1);
        arraysLeft = anyArrayEnabled();
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
    });
    EXPECT_FALSE(arraysLeft);
    // The quad itself is white, so the red can only come from the selection.
    EXPECT_EQ(selected.pixelColor(18, 18), QColor(255, 0, 0));
    canvas.makeCurrent();
    dff.unload();
    store.clear();
}

TEST(DFFDraw, DefinitionLoadsRecompilesAndUnloads)
{
    Canvas canvas;
    canvas.makeCurrent();
    QTemporaryDir dir;
    DffModel m;
    m.geometries = {fixtures::quadGeometry(1, "boxside", {255, 255, 255, 255})};
    fixtures::ImgArchiveBuilder img(2);
    img.add("box.dff", fixtures::writeDff(m)).add("box.txd", solidDictionary("boxside", 0, 255, 0));
    img.add("crate.txd", solidDictionary("crateside", 255, 0, 0));
    ASSERT_TRUE(img.write(dir.filePath("gta3")));
    CIMGList archives;
    archives.addIMG(dir.filePath("gta3"));
    CTXD store(dir.path(), &archives);

    CIDEObject def;
    def.textures = &store;
    def.model = CDFF(dir.path(), &store, &archives);
    // Given without extensions; loading adds ".dff" and ".txd", as the stored txdName and the
    // error text below show.
    def.modelName = "box";
    def.txdName = "box";
    ASSERT_TRUE(def.loadModel(200));
    ASSERT_EQ(def.loaded, 1);
    EXPECT_TRUE(store.names.contains("boxside"));
    EXPECT_FALSE(def.model.immediate);
    EXPECT_EQ(def.model.txdName, "box.txd");

    // Loaded already: only recompiled, the archives are not read again.
    const GLuint oldList = def.model.geometryList;
    // With no archive list and a name that exists nowhere, reading again could not succeed, so a
    // true result means the model in memory was used.
    def.model.archives = nullptr;
    def.modelName = "gone";
    ASSERT_TRUE(def.loadModel(30));
    EXPECT_EQ(def.loaded, 1);
    EXPECT_TRUE(glIsList(def.model.geometryList));
    // GL may hand out a freed number again. Either the new list has the old number, or the old one
    // must be gone.
    EXPECT_TRUE(def.model.geometryList == oldList || !glIsList(oldList));
    def.model.archives = &archives;

    const GLuint list = def.model.geometryList;
    def.unloadModel();
    EXPECT_EQ(def.loaded, 0);
    EXPECT_FALSE(store.names.contains("boxside"));
    EXPECT_FALSE(store.loadedDictionaries.contains("box.txd"));
    EXPECT_FALSE(glIsList(list));

    // Not loaded: the store is left alone.
    store.loadTXD("crate.txd");
    // Copied after the unload, so it starts as not loaded, but it shares the store through the
    // same pointer.
    CIDEObject other = def;
    other.txdName = "crate";
    other.unloadModel();
    EXPECT_TRUE(store.names.contains("crateside"));

    // Without textures the TXD is not loaded, but unloading still removes it.
    other.showTextures = 0;
    other.modelName = "box";
    other.loadModel(200);
    ASSERT_EQ(other.loaded, 1);
    EXPECT_FALSE(store.names.contains("boxside"));
    // Unloading goes by txdName and not by what this load brought in, so it takes out crate.txd,
    // which the test had loaded itself.
    other.unloadModel();
    EXPECT_FALSE(store.names.contains("crateside"));

    // A model in no archive: reported, not loaded, its TXD stays.
    testing::internal::CaptureStderr();
    // txdName is still "box", so its dictionary is loaded even though the model is not found.
    def.modelName = "nothere";
    def.loadModel(200);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error with file nothere.dff\n"), std::string::npos);
    EXPECT_EQ(def.loaded, 0);
    EXPECT_TRUE(store.names.contains("boxside"));
    store.clear();
}
