/*
 * Checks the map view by calling its slots and then reading its fields, its signals and the pixels
 * it draws. buildScene records the visible placements of enabled files into a scene list; a frame
 * draws that list, and the selected placement is drawn live on top. A test that edits a placement
 * therefore calls buildScene before it looks at the picture, except for the selection, which shows
 * at once. Models and collision shapes must be compiled before the list is built.
 */
#include "MapSceneFixture.h"
#include "editor/app/CMapView.h"
#include "editor/models/CCOL.h"
#include "editor/placement/CIPLViewer.h"
#include "tests/fixtures/ColFixture.h"
#include "tests/fixtures/InstallationGenerator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>

using mapscene::Scene;
using mapscene::ShownView;
using mapscene::showScene;

namespace {

// Names for definition IDs only. The drawn colour is the RGBA given to define, and a selected
// placement is drawn in red whatever its model.
constexpr std::int32_t kRed = 100;
constexpr std::int32_t kGreen = 101;
constexpr std::int32_t kBlue = 102;

// After a Move the target lies in the middle of the view, so this pixel tells what is drawn at the
// target.
QColor centre(const QImage& image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Black is the clear colour, so this means that nothing was drawn at the pixel. Alpha is not
// looked at.
bool black(const QColor& c)
{
    return c.red() + c.green() + c.blue() == 0;
}

// The folder is relative to the working directory, and mkpath succeeds if it already exists. The
// result of saving is ignored: the pictures are for looking at and decide no test.
void saveShot(const QImage& image, const QString& name)
{
    QDir().mkpath("screenshots");
    image.save("screenshots/" + name + ".png");
}

} // namespace

TEST(CMapView, StartValuesAndSizes)
{
    CMapView view(nullptr, nullptr);
    EXPECT_EQ(view.viewerParent, nullptr);
    // OpenGL never gives out 0 as a display list name, so it can stand for a scene that has not
    // been built.
    EXPECT_EQ(view.sceneList, 0u);
    EXPECT_EQ(view.viewer, nullptr);
    EXPECT_EQ(view.selectedID, -1);
    EXPECT_EQ(view.selectedInstance, nullptr);
    // -1 means none, both for the destination file, which is an index, and for the placement IDs
    // around it.
    EXPECT_EQ(view.contextIPL, -1);
    EXPECT_EQ(view.menuTargetID, -1);
    EXPECT_EQ(view.copiedID, -1);
    EXPECT_FLOAT_EQ(view.mouseSensitivity, 20.0f);
    EXPECT_TRUE(view.editingEnabled);
    EXPECT_TRUE(view.renderEnabled);
    EXPECT_FALSE(view.show2dfx);
    EXPECT_EQ(view.speed, 1);
    EXPECT_FALSE(view.fullScreen);
    EXPECT_TRUE(view.hasMouseTracking());
    EXPECT_EQ(view.sizeHint(), QSize(200, 200));
    EXPECT_EQ(view.minimumSizeHint(), QSize(50, 50));
}

TEST(CMapView, CameraSlotsAndText)
{
    CMapView view(nullptr, nullptr);
    view.Move(100, 200, 10);
    EXPECT_FLOAT_EQ(view.camX, 100);
    // Move takes the target, not the eye. It steps back 20 in y and up 20 in z, so with pitch 45
    // the target (100, 200, 10) is seen from (100, 180, 30).
    EXPECT_FLOAT_EQ(view.camY, 180);
    EXPECT_FLOAT_EQ(view.camZ, 30);
    EXPECT_FLOAT_EQ(view.pitch, 45);
    EXPECT_FLOAT_EQ(view.yaw, 0);
    EXPECT_FLOAT_EQ(view.heightOffset, 0);

    view.camX = view.camY = 0;
    view.yaw = 90;
    view.pitch = 0;
    view.zoomin();
    EXPECT_NEAR(view.camX, 3.7, 1e-5);
    EXPECT_NEAR(view.camY, 0, 1e-5);
    // The camera is level, so the zoom step has no vertical share to put into the height offset.
    EXPECT_FLOAT_EQ(view.heightOffset, 0);
    view.zoomout();
    EXPECT_NEAR(view.camX, 0, 1e-5);

    view.speedChanged(9);
    // The argument counts from zero, the speed from one: 9 becomes 10.
    EXPECT_EQ(view.speed, 10);
    view.setContext(3);
    EXPECT_EQ(view.contextIPL, 3);

    view.setYaw(-10);
    // Angles given to the slots wrap by 5760: -10 + 5760 = 5750, and 5770 - 5760 = 10 below.
    EXPECT_FLOAT_EQ(view.yaw, 5750);
    view.setPitch(5770);
    EXPECT_FLOAT_EQ(view.pitch, 10);

    view.camX = 1234.5678f;
    view.camY = -20;
    view.camZ = 0;
    // Six significant digits are kept, so 1234.5678 becomes 1234.57 and whole numbers carry no
    // decimals.
    EXPECT_EQ(view.cameraText(), "1234.57,-20,0");
}

TEST(CMapView, TransparentDepthWriteRules)
{
    const int shadow = 64, surface = 128;
    // With neither flag, depth is written whatever the name, as for "palm_tree" and the first
    // "wall". A flag alone can turn it off, and then the name may turn it on again: with the same
    // surface flag "veg_lvs" and "tree_firlvs" write while "vegfir" and "treebush" do not.
    struct Case {
        const char* name;
        int flags;
        bool writes;
    } cases[] = {
        {"treeshad01", shadow, false}, {"veg_lvs", surface, true},     {"TreeBig", surface, false},
        {"palm_tree", 0, true},        {"wall", 0, true},              {"wall", shadow, false},
        {"vegfir", surface, false},    {"vegelm", shadow, false},      {"treebush", surface, false},
        {"vegshrub", surface, false},  {"tree_firlvs", surface, true}, {"vegpalm", shadow | surface, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMapView::transparentDepthWrites(c.name, c.flags), c.writes) << c.name;
}

TEST(CMapView, HomeRuleTakesTheFirstOpaquePlacementThenTheFirstTransparent)
{
    Scene scene;
    scene.define(kRed, "red", 0, {255, 0, 0, 255});
    scene.define(kGreen, "glass", 4, {0, 255, 0, 128});
    // Transparent and first in the file, so it would become the home if the list order alone
    // decided.
    scene.place(kGreen, 50, 60, 70);
    scene.place(kRed, 0, 0, 0); // at the origin: leaves the home unset
    // The placement before this one gives a home of (0, 0, 0), which still counts as unset, so the
    // search goes on to this one.
    scene.place(kRed, 1200.5, -300, 12);
    CMapView view(nullptr, scene.data.get());
    QSignalSpy status(&view, &CMapView::statusText);
    view.buildScene(12);
    EXPECT_FLOAT_EQ(view.camX, 1200.5f);
    EXPECT_FLOAT_EQ(view.homeY, -300);
    EXPECT_FLOAT_EQ(view.camZ, 12);
    ASSERT_EQ(status.size(), 1);
    EXPECT_EQ(status[0][0].toString(), "1200.5,-300,12");
    EXPECT_EQ(view.sceneHour, 12);

    // A home already set stays where it is.
    scene.ipl->instances[2].x = 9;
    // The placement that gave the home has moved to x = 9, but a rebuild searches only while the
    // home is unset. The camera therefore does not jump when the scene is built again.
    view.buildScene(3);
    EXPECT_FLOAT_EQ(view.camX, 1200.5f);

    // Nothing opaque: the first transparent placement decides.
    scene.ipl->instances[1].visible = 0;
    scene.ipl->instances[2].visible = 0;
    // Back to the unset value; otherwise the home found earlier would be kept.
    view.homeX = view.homeY = view.homeZ = 0;
    view.buildScene(3);
    EXPECT_FLOAT_EQ(view.homeX, 50);
    EXPECT_FLOAT_EQ(view.camZ, 70);

    // resetView returns there and levels the camera.
    view.camX = 1;
    view.yaw = view.pitch = 30;
    view.heightOffset = 5;
    // The position comes from the stored home, not from a new search, and angles and height offset
    // go back to zero.
    view.resetView();
    EXPECT_FLOAT_EQ(view.camX, 50);
    EXPECT_FLOAT_EQ(view.yaw, 0);
    EXPECT_FLOAT_EQ(view.heightOffset, 0);
}

TEST(CMapView, PassesDrawOpaqueThenTransparentThenLights)
{
    Scene scene;
    scene.define(kRed, "floor", 0, {255, 0, 0, 255});
    scene.define(kGreen, "glass", 4, {0, 255, 0, 128});
    // The transparent square comes first in the file and lies above: only the pass order blends it.
    scene.place(kGreen, 0, 0, 1);
    scene.place(kRed, 0, 0, 0);
    ShownView shown(scene.data.get());
    CMapView& view = shown.view;
    showScene(scene, view);
    const QImage blended = view.grabFramebuffer();
    saveShot(blended, "map-passes");
    const QColor mix = centre(blended);
    // An alpha of 128 out of 255 covers about half: green 255 * 0.502 = 128, and red 255 * 0.498 =
    // 127. With the order reversed, the upper square would hide the floor or miss it in the blend.
    EXPECT_NEAR(mix.red(), 127, 4) << "the opaque floor shows through";
    EXPECT_NEAR(mix.green(), 128, 4);
    EXPECT_EQ(mix.blue(), 0);

    // A light of the red model, blue, drawn only by the 2DFX pass.
    CIDE2DFX light; // in front of the floor, across the line of sight
    light.objectID = kRed;
    // Move(0, 0, 0) puts the eye at (0, -20, 20), so (0, -5, 5) lies on the line to the origin, a
    // quarter of the way up from the floor.
    light.y = -5;
    light.z = 5;
    light.blue = 255;
    light.size = 3;
    scene.ide->lights << light;
    EXPECT_EQ(centre(view.grabFramebuffer()).blue(), 0);
    // The light shows in the next frame without a buildScene call here; the slot does what is
    // needed itself.
    view.toggle2dfx(true);
    const QImage lit = view.grabFramebuffer();
    saveShot(lit, "map-2dfx");
    EXPECT_GT(centre(lit).blue(), 200);
    view.collisionMode = true;
    // The mode was set as a plain field, so the list must be rebuilt before the change can show.
    view.buildScene(12);
    EXPECT_TRUE(black(centre(view.grabFramebuffer()))) << "collision mode: no models and no lights";
}

TEST(CMapView, DepthWritesOfTransparentModelsFollowTheirName)
{
    // Both rounds use the same flags, so only the name can change the result.
    for (const auto& [upperName, hidesLower] : {std::pair{"bush", false}, std::pair{"veg_lvs", true}}) {
        Scene scene;
        scene.define(kGreen, upperName, 4 | 128, {0, 255, 0, 128});
        scene.define(kBlue, "water", 4, {0, 0, 255, 128});
        // The upper square is placed, and so drawn, before the lower one. If it writes depth, the
        // blue one fails the depth test and leaves no trace; if not, blue is blended over it.
        scene.place(kGreen, 0, 0, 1);
        scene.place(kBlue, 0, 0, 0);
        ShownView shown(scene.data.get());
        showScene(scene, shown.view);
        const QColor c = centre(shown.view.grabFramebuffer());
        // The first blend gives a green of about 128. Blue blended over it leaves half, about 64,
        // so 40 holds in both rounds.
        EXPECT_GT(c.green(), 40) << upperName;
        if (hidesLower)
            EXPECT_EQ(c.blue(), 0) << upperName << ": the upper square wrote depth";
        else
            EXPECT_GT(c.blue(), 50) << upperName << ": the lower square shows through";
    }
}

TEST(CMapView, NoSceneOrNoRenderShowsTheClearColour)
{
    Scene scene;
    scene.define(kRed, "floor", 0, {255, 0, 0, 255});
    const std::int32_t id = scene.place(kRed, 0, 0, 0);
    ShownView shown(scene.data.get());
    CMapView& view = shown.view;
    // Only compiles the models. showScene is not used here because the first check needs a view
    // that has no scene list.
    scene.compile(view);
    view.Move(0, 0, 0);
    EXPECT_TRUE(black(centre(view.grabFramebuffer()))) << "no scene list yet";
    view.buildScene(12);
    EXPECT_EQ(centre(view.grabFramebuffer()).red(), 255);
    // A selected placement is drawn live, apart from the list. Selecting it shows that
    // renderEnabled stops that drawing too.
    view.selectedID = id;
    view.renderEnabled = false;
    EXPECT_TRUE(black(centre(view.grabFramebuffer())));
    scene.ipl->enabled = false;
    view.renderEnabled = true;
    view.selectedID = -1;
    QSignalSpy status(&view, &CMapView::statusText);
    view.buildScene(12);
    EXPECT_EQ(status.size(), 1) << "an empty scene still reports the camera";
    EXPECT_TRUE(black(centre(view.grabFramebuffer())));
}

TEST(CMapView, NarrowAndFlatViewsKeepAPicture)
{
    Scene scene;
    scene.define(kRed, "floor", 0, {255, 0, 0, 255}, 200);
    scene.place(kRed, 0, 0, 0);
    for (const QSize size : {QSize(40, 300), QSize(300, 1), QSize(300, 200)}) {
        ShownView shown(scene.data.get(), size);
        CMapView& view = shown.view;
        showScene(scene, view);
        ASSERT_TRUE(std::isfinite(view.aspectRatio()));
        // The expected ratio also proves that the view took on the requested size, down to a
        // height of one pixel.
        EXPECT_NEAR(view.aspectRatio(), double(size.width()) / size.height(), 1e-9);
        const QImage frame = view.grabFramebuffer();
        saveShot(frame, QString("map-%1x%2").arg(size.width()).arg(size.height()));
        int red = 0;
        // The whole frame is searched, because in a very narrow or flat view the floor may cover
        // only part of the picture.
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                red += frame.pixelColor(x, y) == QColor(255, 0, 0) ? 1 : 0;
        EXPECT_GT(red, 0) << size.width() << "x" << size.height() << ": the floor shows";
    }
    {
        // Squeezed to nothing and back: no division by zero on the way.
        ShownView shown(scene.data.get(), {300, 200});
        scene.compile(shown.view);
        shown.view.buildScene(12);
        shown.view.resize(300, 0);
        // Gives the view the chance to handle the zero height before the next frame is drawn.
        QCoreApplication::processEvents();
        (void)shown.view.grabFramebuffer();
        EXPECT_TRUE(std::isfinite(shown.view.aspectRatio()));
        shown.view.resize(300, 200);
        shown.view.Move(0, 0, 0);
        EXPECT_EQ(centre(shown.view.grabFramebuffer()).red(), 255);
    }
    // The fields are set directly, since a real widget may never be laid out at exactly these
    // sizes.
    CMapView flat(nullptr, nullptr);
    flat.viewWidth = 300;
    flat.viewHeight = 0;
    EXPECT_DOUBLE_EQ(flat.aspectRatio(), 300.0) << "a zero height counts as one pixel";
    flat.viewWidth = 0;
    // The width counts as at least one pixel as well. The height is still 0, so this is 1 / 1.
    EXPECT_DOUBLE_EQ(flat.aspectRatio(), 1.0);
}

TEST(CMapView, SelectionIsDrawnLiveAndReturnsToTheSceneOnClose)
{
    Scene scene;
    scene.define(kGreen, "lawn", 0, {0, 255, 0, 255});
    const std::int32_t id = scene.place(kGreen, 0, 0, 0);
    ShownView shown(scene.data.get());
    CMapView& view = shown.view;
    showScene(scene, view);
    EXPECT_EQ(centre(view.grabFramebuffer()).green(), 255);

    QSignalSpy status(&view, &CMapView::statusText);
    // Opens the placement window and takes the placement out of the scene list, so that it is not
    // drawn twice, once where it was and once live.
    view.selectObject(id);
    ASSERT_NE(view.viewer, nullptr);
    EXPECT_EQ(view.selectedID, id);
    EXPECT_TRUE(scene.ipl->modified) << "opening the window marks the file";
    EXPECT_FALSE(status.isEmpty());
    const QImage selected = view.grabFramebuffer();
    saveShot(selected, "map-selected");
    EXPECT_EQ(centre(selected), QColor(255, 0, 0)) << "drawn in red at its live place";

    // Left out of the scene list: without the live drawing nothing shows there.
    view.selectedID = -1;
    EXPECT_TRUE(black(centre(view.grabFramebuffer())));
    view.selectedID = id;

    // Moving it through the window moves the live drawing, not the list.
    const GLuint list = view.sceneList;
    // One press moves the placement by 1 in x. The list need not change, because the selection is
    // not in it.
    view.viewer->xplus();
    EXPECT_DOUBLE_EQ(scene.ipl->instances[0].x, 1);
    EXPECT_EQ(view.sceneList, list);

    QSignalSpy refresh(&view, &CMapView::refreshIPL);
    // A QPointer turns null when its object is destroyed, which makes the later deletion visible.
    QPointer<CIPLViewer> window = view.viewer;
    auto* ok = window->findChild<QPushButton*>(QString(), Qt::FindChildrenRecursively);
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == "OK")
            ok = b;
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(view.viewer, nullptr);
    EXPECT_EQ(view.selectedID, -1);
    EXPECT_EQ(refresh.size(), 1);
    // The view lets go of the window at once, but the window itself is destroyed later from the
    // event loop, after its own click has been handled. Hence the wait.
    QTRY_VERIFY(window.isNull());
    EXPECT_EQ(centre(view.grabFramebuffer()).green(), 255) << "back in the scene list";
}

TEST(CMapView, CancelAllDropsTheWindowAndCloseWithoutOneOnlyRepaints)
{
    Scene scene;
    scene.define(kGreen, "lawn", 0, {0, 255, 0, 255});
    const std::int32_t id = scene.place(kGreen, 0, 0, 0);
    CMapView view(nullptr, scene.data.get());
    QSignalSpy refresh(&view, &CMapView::refreshIPL);
    // An ID without a window. Both calls below look for a window first and, finding none, leave
    // the selection alone.
    view.selectedID = id;
    view.closeIPL();
    view.cancelAll();
    EXPECT_EQ(view.selectedID, id) << "no window: the selection stays";
    EXPECT_TRUE(refresh.isEmpty());

    view.selectObject(id);
    ASSERT_NE(view.viewer, nullptr);
    QPointer<CIPLViewer> window = view.viewer;
    view.cancelAll();
    // Here the window is gone as soon as the call returns, unlike after OK, and no refreshIPL is
    // sent. Pointers to the window must not be used after cancelAll.
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(view.viewer, nullptr);
    EXPECT_EQ(view.selectedID, -1);
    EXPECT_TRUE(refresh.isEmpty());

    // An ID no file holds changes nothing.
    view.selectObject(id);
    window = view.viewer;
    view.selectObject(99999);
    EXPECT_EQ(view.viewer, window.data());
    EXPECT_EQ(view.selectedID, id);
    view.cancelAll();
}

TEST(CMapView, SelectionFindsItsCollisionModelAndDrawsItsBounds)
{
    Scene scene;
    scene.define(kGreen, "lawn", 0, {0, 255, 0, 255});
    const std::int32_t id = scene.place(kGreen, 0, 0, 0);
    scene.data->collision = new CCOL(nullptr);
    CCOL3Model box;
    // The name ties this collision model to the definition "lawn"; the ID plays no part in the
    // match.
    std::memcpy(box.header.name, "lawn", 4);
    box.header.radius = 30;
    box.header.boxMin = {-12, -12, -1};
    box.header.boxMax = {12, 12, 1};
    scene.data->collision->models3 << box;
    ShownView shown(scene.data.get());
    CMapView& view = shown.view;
    showScene(scene, view);
    view.selectObject(id);
    // Filled in by selectObject: kind 1 refers to models3, and index 0 is the box just appended
    // there.
    EXPECT_EQ(scene.ipl->instances[0].collisionKind, 1);
    EXPECT_EQ(scene.ipl->instances[0].collisionIndex, 0);
    const QImage frame = view.grabFramebuffer();
    saveShot(frame, "map-selected-bounds");
    int green = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QColor c = frame.pixelColor(x, y);
            // The selected square is drawn in red although its model is green, so a pixel with
            // much green and little red can only belong to the bounds.
            green += (c.green() > 150 && c.red() < 80) ? 1 : 0;
        }
    EXPECT_GT(green, 20) << "the green bounding circle";
    view.cancelAll();
}

TEST(CMapView, GeneratedInstallationRendersAroundItsFirstPlacement)
{
    for (int kind : {1, 3}) {
        QTemporaryDir dir;
        const QString root = dir.path() + "/game";
        const fixtures::Installation inst = fixtures::sampleInstallation(kind);
        QString error;
        ASSERT_TRUE(fixtures::writeInstallation(root, inst, &error)) << error.toStdString();
        CGameData data(root, kind);
        ASSERT_TRUE(data.load());
        ShownView shown(&data, {320, 240});
        CMapView& view = shown.view;

        // What the render step does before it hands over to the view: the models load under
        // progress windows, whose event loop repaints other views in between.
        view.makeCurrent();
        const CIPLInstance* first = nullptr;
        for (CIPLFile* file : data.iplFiles) {
            file->enabled = true;
            // `visible` is read further down, so it has to be set for the file first.
            file->setVisibility(3000, 12, data);
            file->loadModels(200, 0, int(file->instances.size()), data);
            for (const CIPLInstance& p : file->instances) {
                const CIDEObject* d = data.definitionOf(p);
                // Repeats the home rule of buildScene: the first visible placement, in file order,
                // that has a definition without the alpha flag. The pointer stays valid because no
                // list is changed afterwards.
                if (!first && p.visible && d && !(d->flags & IDEFlagAlpha1))
                    first = &p;
            }
        }
        view.doneCurrent();
        ASSERT_NE(first, nullptr) << kind;
        view.buildScene(12);
        // Positions are doubles in the files but floats in the camera, so the expected value is
        // narrowed in the same way.
        EXPECT_FLOAT_EQ(view.homeX, float(first->x)) << kind;
        EXPECT_FLOAT_EQ(view.camY, float(first->y)) << kind;
        // buildScene leaves the eye exactly at the placement. Move steps back from it so that it
        // comes into view.
        view.Move(view.homeX, view.homeY, view.homeZ);
        const QImage frame = view.grabFramebuffer();
        saveShot(frame, QString("map-installation-%1").arg(kind));
        int drawn = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                drawn += black(frame.pixelColor(x, y)) ? 0 : 1;
        EXPECT_GT(drawn, 100) << kind << ": the placements around the camera show";
    }
}

TEST(CMapView, WireframeDrawsOnlyTheEdges)
{
    Scene scene;
    scene.define(kRed, "floor", 0, {255, 0, 0, 255});
    scene.place(kRed, 0, 0, 0);
    ShownView shown(scene.data.get());
    CMapView& view = shown.view;
    showScene(scene, view);
    // Takes effect with the next frame; the scene list is the same for filled and wireframe
    // drawing.
    view.toggleWireFrame(true);
    const QImage wire = view.grabFramebuffer();
    saveShot(wire, "map-wireframe");
    EXPECT_TRUE(black(wire.pixelColor(wire.width() / 2 + 3, wire.height() / 2 + 3))) << "inside the square";
    view.toggleWireFrame(false);
    EXPECT_EQ(centre(view.grabFramebuffer()).red(), 255);
}

TEST(CMapView, CollisionModeCallsTheCollisionListsOfThePlacements)
{
    Scene scene;
    scene.define(kGreen, "lawn", 0, {0, 255, 0, 255});
    const std::int32_t withShape = scene.place(kGreen, 0, 0, 0);
    scene.place(kGreen, 30, 0, 0); // no collision model: nothing drawn in collision mode
    scene.data->collision = new CCOL(nullptr);
    fixtures::ColModel cube;
    // The record carries the placement's model name and a flat box around the origin, so the box
    // covers the middle pixel once the view moves there.
    cube.name = "lawn";
    cube.boxes = {{-6, -6, -1, 6, 6, 1, 0}};
    const QByteArray bytes = fixtures::colRecord3(cube);
    scene.data->collision->read(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    ASSERT_EQ(scene.data->collision->models3.size(), 1);
    CIPLInstance& p = scene.ipl->instances[scene.ipl->indexOf(withShape)];
    // Kind and index are set by hand, as selectObject would do. The second placement is left
    // without them, so it has no shape to draw.
    p.collisionKind = 1;
    p.collisionIndex = 0;

    ShownView shown(scene.data.get());
    CMapView& view = shown.view;
    scene.compile(view);
    // The collision list needs a current context and is compiled apart from the models. It must
    // exist before buildScene records a call to it.
    view.makeCurrent();
    scene.data->collision->models3[0].compile();
    view.doneCurrent();
    view.collisionMode = true;
    view.buildScene(12);
    view.Move(0, 0, 0);
    const QImage frame = view.grabFramebuffer();
    saveShot(frame, "map-collision");
    const QColor shape = centre(frame);
    EXPECT_FALSE(black(shape)) << "the collision box";
    EXPECT_NE(shape, QColor(0, 255, 0)) << "not the model";
    // Aims at the second placement, which has a model but no collision shape, so the picture stays
    // empty.
    view.Move(30, 0, 0);
    EXPECT_TRUE(black(centre(view.grabFramebuffer()))) << "no collision model, nothing drawn";
    view.collisionMode = false;
    view.buildScene(12);
    EXPECT_EQ(centre(view.grabFramebuffer()), QColor(0, 255, 0));
}

TEST(CMapView, PlacementWindowSignalsReachTheView)
{
    Scene scene;
    scene.define(kGreen, "lawn", 0, {0, 255, 0, 255});
    const std::int32_t id = scene.place(kGreen, 40, 50, 6);
    ShownView shown(scene.data.get());
    CMapView& view = shown.view;
    showScene(scene, view);
    view.selectObject(id);
    ASSERT_NE(view.viewer, nullptr);
    // Valid only until the window is closed at the end of the test.
    CIPLViewer& window = *view.viewer;
    EXPECT_TRUE(window.isVisible());

    QSignalSpy ide(&view, &CMapView::showIDE);
    window.ideClicked();
    ASSERT_EQ(ide.size(), 1);
    EXPECT_EQ(ide[0][0].toInt(), kGreen);

    window.moveClicked();
    // The window asks for a move to its placement at (40, 50, 6). The eye goes 20 back and 20 up,
    // to (40, 30, 26).
    EXPECT_FLOAT_EQ(view.camX, 40);
    EXPECT_FLOAT_EQ(view.camY, 30);
    EXPECT_FLOAT_EQ(view.camZ, 26);

    // redraw: the edit shows at once, without a rebuild of the scene list.
    view.Move(41, 50, 6);
    const GLuint list = view.sceneList;
    window.xplus();
    EXPECT_EQ(centre(view.grabFramebuffer()), QColor(255, 0, 0)) << "the selection, drawn live in red";
    EXPECT_EQ(view.sceneList, list);

    QSignalSpy refresh(&view, &CMapView::refreshIPL);
    // Sent directly, without a button, to check the connection alone: the view forgets the window
    // and reports one refresh.
    emit window.closeMe();
    EXPECT_EQ(view.viewer, nullptr);
    EXPECT_EQ(refresh.size(), 1);
}
