/*
 * Key presses sent to the view set the shared KeyboardState, and a poll turns the keys held at
 * that moment into camera moves or, with Alt, into moves of the selected placement. The tests
 * mostly call the poll by hand, so an expected distance is that of one step. KeyboardState is a
 * single instance for the whole process, so keys must be released or cleared before the next step,
 * or they would act again.
 */
#include "MapSceneFixture.h"
#include "editor/app/CMapView.h"
#include "editor/placement/CIPLViewer.h"
#include "editor/platform/KeyboardState.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSlider>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <initializer_list>

using mapscene::Scene;

namespace {

// A view that polls without the focus, as in full screen: other GUI tests running beside this
// one on the same display may take the focus at any moment. Every key starts up.
struct KeyView : mapscene::ShownView {
    explicit KeyView(CGameData* data) : ShownView(data, {160, 160})
    {
        view.fullScreen = true;
        // The state outlives each test, and a key left down by an earlier one would add its own
        // move to the first poll.
        KeyboardState::instance().clear();
    }

    // Holds the keys, runs one poll, releases them.
    void tick(std::initializer_list<Qt::Key> keys)
    {
        // All keys go down before the single poll, so a combination such as Control, Shift and
        // Down acts as one step.
        for (Qt::Key k : keys)
            QTest::keyPress(&view, k);
        view.pollKeyboard();
        for (Qt::Key k : keys)
            QTest::keyRelease(&view, k);
    }
};

// Serves both as a snapshot of the view and as the expected difference in a case table.
struct Camera {
    float x, y, z, height;
};

Camera camera(const CMapView& v)
{
    return {v.camX, v.camY, v.camZ, v.heightOffset};
}

} // namespace

TEST(CMapViewKeyboard, KeysFlyTheCameraAsTheirRolesSay)
{
    KeyView k(nullptr);
    CMapView& v = k.view;
    struct Case {
        const char* name;
        std::initializer_list<Qt::Key> keys;
        float yaw, pitch;
        int speed;
        Camera moved; // difference from the start
    };
    // Plain steps are 0.5 forward and 0.2 sideways; with Shift at speed 10 they become 30 and 12.
    // Control turns up and down into height but leaves sideways keys alone. In the tilted case
    // camY still gets the full 0.5, and the slope goes to heightOffset, not camZ. Alt without a
    // selection moves nothing.
    const Case cases[] = {
        {"up", {Qt::Key_Up}, 0, 0, 1, {0, 0.5f, 0, 0}},
        {"w", {Qt::Key_W}, 90, 0, 1, {0.5f, 0, 0, 0}},
        {"s tilted", {Qt::Key_S}, 0, 90, 1, {0, -0.5f, 0, -0.5f}},
        {"right", {Qt::Key_Right}, 0, 0, 1, {0.2f, 0, 0, 0}},
        {"a", {Qt::Key_A}, 0, 0, 1, {-0.2f, 0, 0, 0}},
        {"shift up, speed 10", {Qt::Key_Shift, Qt::Key_Up}, 0, 0, 10, {0, 30, 0, 0}},
        {"shift left, speed 10", {Qt::Key_Shift, Qt::Key_Left}, 0, 0, 10, {-12, 0, 0, 0}},
        {"ctrl up", {Qt::Key_Control, Qt::Key_Up}, 0, 0, 1, {0, 0, 1, 0}},
        {"ctrl down fast", {Qt::Key_Control, Qt::Key_Shift, Qt::Key_Down}, 0, 0, 2, {0, 0, -10, 0}},
        {"ctrl right still sideways", {Qt::Key_Control, Qt::Key_Right}, 0, 0, 1, {0.2f, 0, 0, 0}},
        {"up and right", {Qt::Key_Up, Qt::Key_Right}, 0, 0, 1, {0.2f, 0.5f, 0, 0}},
        {"alt without selection", {Qt::Key_Alt, Qt::Key_Up}, 0, 0, 1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Moves add up in the view, so each case starts again from zero.
        v.camX = v.camY = v.camZ = v.heightOffset = 0;
        v.yaw = c.yaw;
        v.pitch = c.pitch;
        v.speed = c.speed;
        // A new spy for each case, so that the count covers one poll. Two direction keys at once
        // still give a single report.
        QSignalSpy status(&v, &CMapView::statusText);
        k.tick(c.keys);
        EXPECT_NEAR(v.camX, c.moved.x, 1e-4) << c.name;
        EXPECT_NEAR(v.camY, c.moved.y, 1e-4) << c.name;
        EXPECT_NEAR(v.camZ, c.moved.z, 1e-4) << c.name;
        EXPECT_NEAR(v.heightOffset, c.moved.height, 1e-4) << c.name;
        EXPECT_EQ(status.size(), 1) << c.name << ": a direction key reports the camera";
    }
}

TEST(CMapViewKeyboard, SpaceLevelsTheCameraAndIgnoresTheOtherKeys)
{
    KeyView k(nullptr);
    CMapView& v = k.view;
    v.camX = 5;
    v.heightOffset = 7;
    v.yaw = 30;
    v.pitch = 40;
    v.roll = 50;
    // Up is held as well, yet camY stays 0: Space takes precedence. It resets only the angles;
    // position and height offset are kept.
    k.tick({Qt::Key_Space, Qt::Key_Up});
    EXPECT_FLOAT_EQ(v.yaw, 0);
    EXPECT_FLOAT_EQ(v.pitch, 0);
    EXPECT_FLOAT_EQ(v.roll, 0);
    EXPECT_FLOAT_EQ(v.camX, 5);
    EXPECT_FLOAT_EQ(v.camY, 0);
    EXPECT_FLOAT_EQ(v.heightOffset, 7);
}

TEST(CMapViewKeyboard, EscapeAsksToLeaveFullScreenOnEveryTick)
{
    KeyView k(nullptr);
    CMapView& v = k.view;
    v.fullScreen = true;
    QSignalSpy normal(&v, &CMapView::showNormal);
    QTest::keyPress(&v, Qt::Key_Escape);
    v.pollKeyboard();
    v.pollKeyboard();
    QTest::keyRelease(&v, Qt::Key_Escape);
    v.pollKeyboard();
    // The signal is sent for each poll that finds the key down, not once per press: two polls give
    // two, and the third, after the release, adds none.
    EXPECT_EQ(normal.size(), 2);
}

TEST(CMapViewKeyboard, OutsideFullScreenOnlyTheFocusedViewPolls)
{
    KeyView k(nullptr);
    CMapView& v = k.view;
    v.fullScreen = false;
    QLineEdit other;
    other.show();
    other.activateWindow();
    other.setFocus();
    // The window system changes the focus some time after the request, so the test waits for it.
    QTRY_VERIFY_WITH_TIMEOUT(!v.hasFocus(), 20000);
    // The event is sent straight to the view, so the key counts as held even without the focus.
    // What holds the camera still is the poll.
    QTest::keyPress(&v, Qt::Key_Up);
    v.pollKeyboard();
    EXPECT_FLOAT_EQ(v.camY, 0) << "no focus: nothing moves";
    v.fullScreen = true;
    v.pollKeyboard();
    EXPECT_FLOAT_EQ(v.camY, 0.5f) << "full screen polls without the focus";
    QTest::keyRelease(&v, Qt::Key_Up);

    // Focused, outside full screen. Another test's window may hold the focus for a while.
    v.fullScreen = false;
    // The comma expression asks for the focus again on each attempt, since another window may take
    // it between two checks.
    QTRY_VERIFY_WITH_TIMEOUT((v.activateWindow(), v.setFocus(), v.hasFocus()), 20000);
    KeyboardState::instance().clear();
    QTest::keyPress(&v, Qt::Key_Up);
    v.pollKeyboard();
    QTest::keyRelease(&v, Qt::Key_Up);
    // The camera was not reset: 0.5 from the full-screen poll plus 0.5 from this one.
    EXPECT_FLOAT_EQ(v.camY, 1.0f);
}

TEST(CMapViewKeyboard, AltMovesTheSelectedPlacementAndTheWindowFollows)
{
    Scene scene;
    scene.define(100, "crate", 0, {255, 0, 0, 255});
    // A first placement puts the selected one at index 1, so a move applied to the wrong entry
    // would show.
    scene.place(100, 0, 0, 0);
    const std::int32_t id = scene.place(100, 10, 20, 30);
    KeyView k(scene.data.get());
    CMapView& v = k.view;
    v.selectObject(id);
    ASSERT_NE(v.viewer, nullptr);
    KeyboardState::instance().clear();

    // The plain Alt step is 0.1 even at this speed; with Shift it is 10.
    v.speed = 10;
    struct Case {
        const char* name;
        std::initializer_list<Qt::Key> keys;
        double dx, dy, dz;
    } cases[] = {
        {"alt up", {Qt::Key_Alt, Qt::Key_Up}, 0, 0.1, 0},
        {"alt left", {Qt::Key_Alt, Qt::Key_Left}, -0.1, 0, 0},
        {"alt ctrl up", {Qt::Key_Alt, Qt::Key_Control, Qt::Key_Up}, 0, 0, 0.1},
        {"alt ctrl down fast", {Qt::Key_Alt, Qt::Key_Control, Qt::Key_Shift, Qt::Key_Down}, 0, 0, -10},
        {"alt right fast", {Qt::Key_Alt, Qt::Key_Shift, Qt::Key_Right}, 10, 0, 0},
    };
    for (const Case& c : cases) {
        // A copy, because the poll changes the placement in place and a reference would show the
        // new values.
        const CIPLInstance before = scene.ipl->instances[1];
        const Camera cam = camera(v);
        k.tick(c.keys);
        const CIPLInstance& after = scene.ipl->instances[1];
        EXPECT_NEAR(after.x - before.x, c.dx, 1e-6) << c.name;
        EXPECT_NEAR(after.y - before.y, c.dy, 1e-6) << c.name;
        EXPECT_NEAR(after.z - before.z, c.dz, 1e-6) << c.name;
        EXPECT_FLOAT_EQ(v.camX, cam.x) << c.name << ": the camera stays";
        EXPECT_FLOAT_EQ(v.camY, cam.y) << c.name;
        EXPECT_FLOAT_EQ(v.camZ, cam.z) << c.name;
        EXPECT_EQ(v.viewer->posXEdit->text(), QString::number(after.x, 'g', 6)) << c.name;
        EXPECT_EQ(v.viewer->posZEdit->text(), QString::number(after.z, 'g', 6)) << c.name;
    }
    EXPECT_DOUBLE_EQ(scene.ipl->instances[0].x, 0) << "the other placement stays";

    // The list changes under the selection: the move still finds its placement by ID.
    scene.ipl->deleteInstance(0);
    const double x = scene.ipl->instances[0].x;
    k.tick({Qt::Key_Alt, Qt::Key_Shift, Qt::Key_Right});
    EXPECT_NEAR(scene.ipl->instances[0].x, x + 10, 1e-6);
    v.cancelAll();
}

TEST(CMapViewKeyboard, KeysOnThePlacementWindowSlidersFlyTheMap)
{
    Scene scene;
    scene.define(100, "crate", 0, {255, 0, 0, 255});
    const std::int32_t id = scene.place(100, 10, 20, 30);
    KeyView k(scene.data.get());
    CMapView& v = k.view;
    v.selectObject(id);
    ASSERT_NE(v.viewer, nullptr);
    testing::internal::CaptureStdout();
    // No poll is called here: the window passes the key on, and the press itself moves the camera
    // one step. Normally an arrow key would change the slider.
    QTest::keyPress(v.viewer->rotYSlider, Qt::Key_Up);
    const std::string out = testing::internal::GetCapturedStdout();
    QTest::keyRelease(v.viewer->rotYSlider, Qt::Key_Up);
    EXPECT_EQ(out, "KeyEvent\n");
    EXPECT_FLOAT_EQ(v.camY, 0.5f);
    v.cancelAll();
}
