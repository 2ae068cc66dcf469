/*
 * Drives the preview widget through its public fields, its timer function, hand-made mouse and
 * wheel events and grabbed frames. Tests of state alone use a hidden view, while those that count
 * repaints or read pixels first pass it to showView, which makes a 128 x 128 window with its
 * middle at pixel (64, 64). A view gets raw pointers to its model and game data, so the tests
 * declare those first and they outlive it. The pixel checks run with the camera at its defaults,
 * which expectDefaultCamera pins.
 */
#include "editor/models/CGLView.h"
#include "editor/data/CGameData.h"
#include "editor/models/CCOL.h"
#include "editor/models/CDFF.h"
#include "tests/fixtures/ColFixture.h"
#include "tests/fixtures/DffBuilder.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <GL/gl.h>

#include <memory>

namespace {

// Counts the repaints.
class CountingView : public CGLView {
public:
    using CGLView::CGLView;
    // Tests compare two readings of this and never a fixed total, since showing the window paints
    // as well.
    int paints = 0;

protected:
    void paintGL() override
    {
        ++paints;
        CGLView::paintGL();
    }
};

// Returns void because ASSERT_TRUE needs that. A failure ends only this helper: it is recorded,
// and the calling test runs on.
void showView(CGLView& view)
{
    view.resize(128, 128);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
}

void expectDefaultCamera(const CGLView& view)
{
    EXPECT_FLOAT_EQ(view.angleX, -45);
    EXPECT_FLOAT_EQ(view.angleZ, 0);
    EXPECT_FLOAT_EQ(view.angleY, 0);
    EXPECT_FLOAT_EQ(view.panX, 0);
    EXPECT_FLOAT_EQ(view.panY, 0);
    EXPECT_FLOAT_EQ(view.distance, -52);
}

// A move has no button of its own, so it reports NoButton and the held ones travel in `buttons`. A
// press names the right button whatever `buttons` holds, so callers tell their cases apart by the
// held set alone. sendEvent delivers at once, so the view can be checked right after the call.
void sendMouse(QWidget& widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::RightButton;
    QMouseEvent event(type, QPointF(at), widget.mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

// The delta goes in as the angle, where 120 is one notch of an ordinary wheel; the pixel delta
// stays null.
void sendWheel(QWidget& widget, int delta, Qt::KeyboardModifiers modifiers)
{
    const QPointF at(10, 10);
    QWheelEvent event(at, widget.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&widget, &event);
}

// Builds a store with one version 3 collision model holding a single box, 16 units along each
// side, which therefore has index 0 in models3.
std::unique_ptr<CGameData> gameWithCollision()
{
    auto data = std::make_unique<CGameData>(QString(), 3);
    data->collision = new CCOL(nullptr);
    fixtures::ColModel m;
    m.name = "cube";
    m.boxes = {{-8, -8, -8, 8, 8, 8, 32}};
    const QByteArray bytes = fixtures::colRecord3(m);
    data->collision->read(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    // Set after the read, which would otherwise overwrite it. The corners of the box lie about
    // 13.9 from its centre (the root of 3 x 64), so a radius of 20 encloses it.
    data->collision->models3[0].header.radius = 20;
    return data;
}

// Pixels of the frame that `match` accepts.
template <typename Match>
int countPixels(const QImage& image, Match match)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += match(image.pixelColor(x, y)) ? 1 : 0;
    return n;
}

bool lit(const QColor& c)
{
    return c.red() + c.green() + c.blue() > 0;
}

// The limits leave room for blending yet shut out the red model: drawn at brightness 255 it is
// (255, 150, 150), which fails on red and green, and its blue of 150 is not above 150.
bool blue(const QColor& c)
{
    return c.blue() > 150 && c.red() < 60 && c.green() < 60;
}

} // namespace

TEST(CGLView, DefaultsSizesZoomAndReset)
{
    CGLView view(nullptr, nullptr);
    expectDefaultCamera(view);
    EXPECT_FALSE(view.autoRotate);
    EXPECT_FALSE(view.wireframe);
    EXPECT_FALSE(view.lighting);
    EXPECT_EQ(view.mode, 0);
    EXPECT_EQ(view.collisionIndex, -1);
    EXPECT_EQ(view.model, nullptr);
    EXPECT_EQ(view.sizeHint(), QSize(200, 200));
    EXPECT_EQ(view.minimumSizeHint(), QSize(50, 50));

    // A zoom step is 3 units: -52 goes to -49, and two steps out from there end at -55.
    view.zoomin();
    EXPECT_FLOAT_EQ(view.distance, -49);
    view.zoomout();
    view.zoomout();
    EXPECT_FLOAT_EQ(view.distance, -55);

    // Together with the distance, still at -55, this moves all six camera values off their
    // defaults, so a value that reset forgets shows up.
    view.angleX = 10;
    view.angleZ = 20;
    view.angleY = 30;
    view.panX = 4;
    view.panY = 5;
    view.wireframe = true;
    view.autoRotate = true;
    view.reset();
    expectDefaultCamera(view);
    EXPECT_FALSE(view.wireframe);
    EXPECT_TRUE(view.autoRotate) << "reset leaves the rotation switch alone";
}

TEST(CGLView, TimerRunsEvery40msAndRotationWrapsToOne)
{
    CountingView shown(nullptr, nullptr);
    showView(shown);
    QTimer* tick = shown.findChild<QTimer*>();
    ASSERT_NE(tick, nullptr);
    EXPECT_TRUE(tick->isActive());
    EXPECT_EQ(tick->interval(), 40);
    const int before = shown.paints;
    // Called by hand, and no event loop runs between the two readings, so the real timer cannot
    // add a paint. The count must be up as soon as the call returns: a repaint merely queued for
    // later would fail.
    shown.timer();
    EXPECT_EQ(shown.paints, before + 1) << "a tick repaints even without rotation";
    EXPECT_FLOAT_EQ(shown.angleZ, 0);

    CGLView view(nullptr, nullptr); // hidden: ticks without drawing
    view.autoRotate = true;
    // angleZ gains one degree a tick, so 360 ticks bring it from 0 to exactly 360. That value is
    // still allowed; the next tick gives 1, not 0 or 361.
    for (int i = 0; i < 360; ++i)
        view.timer();
    EXPECT_FLOAT_EQ(view.angleZ, 360);
    view.timer();
    EXPECT_FLOAT_EQ(view.angleZ, 1);
    // These 449 ticks make 810 in all. angleX covers the 405 degrees from -45 to 360 in that time,
    // half a degree a tick, and then also restarts at 1.
    for (int i = 361; i < 810; ++i)
        view.timer();
    EXPECT_FLOAT_EQ(view.angleX, 360);
    view.timer();
    EXPECT_FLOAT_EQ(view.angleX, 1);
}

TEST(CGLView, MouseTurnsWithRightAndPansWithLeft)
{
    // The move from (10, 10) to (14, 7) is 4 right and 3 up. With the right button angleZ gains 4
    // and angleX goes from -45 to -48; with the left the pan takes a quarter of the way, 1 and
    // 0.75, with the vertical sign turned. Both buttons do both and repaint twice. The middle one
    // does nothing, and lastX stays at the pressed 10.
    struct Case { Qt::MouseButtons buttons; float angleZ, angleX, panX, panY; int paints; int lastX; };
    const Case cases[] = {
        {Qt::RightButton, 4, -48, 0, 0, 1, 14},
        {Qt::LeftButton, 0, -45, 1, 0.75f, 1, 14},
        {Qt::LeftButton | Qt::RightButton, 4, -48, 1, 0.75f, 2, 14},
        {Qt::MiddleButton, 0, -45, 0, 0, 0, 10},
    };
    for (const Case& c : cases) {
        CountingView view(nullptr, nullptr);
        showView(view);
        sendMouse(view, QEvent::MouseButtonPress, {10, 10}, c.buttons);
        // Read after the press, so only repaints caused by the move are counted.
        const int before = view.paints;
        sendMouse(view, QEvent::MouseMove, {14, 7}, c.buttons);
        EXPECT_FLOAT_EQ(view.angleZ, c.angleZ) << int(c.buttons);
        EXPECT_FLOAT_EQ(view.angleX, c.angleX) << int(c.buttons);
        EXPECT_FLOAT_EQ(view.panX, c.panX) << int(c.buttons);
        EXPECT_FLOAT_EQ(view.panY, c.panY) << int(c.buttons);
        EXPECT_EQ(view.paints - before, c.paints) << int(c.buttons);
        EXPECT_EQ(view.lastX, c.lastX) << int(c.buttons);
    }
}

TEST(CGLView, WheelStepsByOneOrTenWithShiftAlone)
{
    // `change` is added to the default distance: one plain notch forward gives -51, with Shift
    // -42. Shift together with Control counts as a plain step, so the modifiers must equal Shift
    // exactly.
    struct Case { int delta; Qt::KeyboardModifiers modifiers; float change; };
    const Case cases[] = {
        {120, Qt::NoModifier, 1},
        {-120, Qt::NoModifier, -1},
        {120, Qt::ShiftModifier, 10},
        {-120, Qt::ShiftModifier, -10},
        {120, Qt::ShiftModifier | Qt::ControlModifier, 1},
    };
    for (const Case& c : cases) {
        CGLView view(nullptr, nullptr);
        sendWheel(view, c.delta, c.modifiers);
        EXPECT_FLOAT_EQ(view.distance, -52 + c.change) << c.delta << " " << int(c.modifiers);
    }
}

TEST(CGLView, AngleSettersWrapIntoSixteenthsOfATurn)
{
    // A full turn is 360 x 16 = 5760. One turn is added below zero (-1 gives 5759) and taken off
    // above 5760 (5761 gives 1). Exactly 5760 is kept, which is why 11520 ends there and not at 0.
    struct Case { int in; float out; };
    CGLView view(nullptr, nullptr);
    for (const Case c : {Case{-1, 5759}, Case{5761, 1}, Case{11520, 5760}, Case{5760, 5760}, Case{0, 0}}) {
        view.setXRotation(c.in);
        view.setZRotation(c.in);
        EXPECT_FLOAT_EQ(view.angleX, c.out) << c.in;
        EXPECT_FLOAT_EQ(view.angleZ, c.out) << c.in;
    }
}

TEST(CGLView, CollisionModelStaysAfterSetModel)
{
    auto data = gameWithCollision();
    CGLView view(nullptr, data.get());
    showView(view);
    view.setCollision(0, 1, true, true, true, false);
    EXPECT_EQ(view.mode, 1);
    EXPECT_EQ(view.collisionKind, 1);
    QImage image = view.grabFramebuffer();
    image.save("preview_collision.png");
    const QColor centre = image.pixelColor(64, 64);
    EXPECT_GT(centre.red(), 100) << "the red box fills the middle";
    EXPECT_LT(centre.green(), 60);

    // Handing over no model must not switch the view back to mode 0. Rotation is off by default,
    // so a timer tick between the two frames leaves the camera still and the centre pixel can be
    // compared exactly.
    view.setModel(nullptr, false, 1, 255);
    EXPECT_EQ(view.mode, 1);
    image = view.grabFramebuffer();
    EXPECT_EQ(image.pixelColor(64, 64), centre);

    // An index the store does not hold draws an empty frame.
    view.setCollision(5, 1, true, true, true, true);
    image = view.grabFramebuffer();
    EXPECT_EQ(image.pixelColor(64, 64), QColor(0, 0, 0));
}

TEST(CGLView, ModelIsDrawnThroughTheCameraWithItsOptions)
{
    fixtures::DffModel m;
    m.geometries = {fixtures::quadGeometry(8, "", {255, 0, 0, 255})};
    m.geometries[0].night.assign(4, {0, 255, 0, 255});
    CDFF dff("", nullptr, nullptr);
    ASSERT_TRUE(dff.read(fixtures::writeDff(m)));
    CGLView view(nullptr, nullptr);
    showView(view);

    view.setModel(&dff, false, 1, 255);
    EXPECT_EQ(view.mode, 0);
    // Kept as the measure for the wireframe case below, whose lines must light less than a quarter
    // as many pixels.
    const int filled = countPixels(view.grabFramebuffer(), lit);
    EXPECT_GT(filled, 1000);

    // Each colour channel is raised to the brightness in force. Brightness 255 is drawn as 150,
    // turning the day colour (255, 0, 0) into (255, 150, 150); 30 is drawn as 50 and picks the
    // night colour (0, 255, 0), giving (50, 255, 50). Geometry numbers start at 1, so 2 is past
    // the end of this model.
    struct Case { const char* name; bool wireframe; int geometry; int brightness; QColor centre; };
    const Case cases[] = {
        {"day colours floored at 150", false, 1, 255, QColor(255, 150, 150)},
        {"night drawn at 50 with the night colours", false, 1, 30, QColor(50, 255, 50)},
        {"a geometry past the last draws nothing", false, 2, 255, QColor(0, 0, 0)},
        {"wireframe leaves the inside of the triangles empty", true, 1, 255, QColor(0, 0, 0)},
    };
    for (const Case& c : cases) {
        view.wireframe = c.wireframe;
        view.setModel(&dff, false, c.geometry, c.brightness);
        EXPECT_EQ(view.geometryNumber, c.geometry) << c.name;
        EXPECT_EQ(view.brightness, c.brightness) << c.name;
        const QImage image = view.grabFramebuffer();
        // The middle of the left triangle: clear of the diagonal edge through the centre.
        EXPECT_EQ(image.pixelColor(56, 64), c.centre) << c.name;
        if (c.wireframe) {
            const int lines = countPixels(image, lit);
            EXPECT_GT(lines, 0) << c.name;
            EXPECT_LT(lines, filled / 4) << c.name;
        }
    }
    view.wireframe = false;

    // The lighting switch goes to the preview's context with every model handed over.
    for (bool on : {true, false}) {
        // Set before setModel, since that call is what carries the switch into the GL state.
        view.lighting = on;
        view.setModel(&dff, false, 1, 255);
        // glIsEnabled answers for the current context, so the view's own must be current while it
        // is asked.
        view.makeCurrent();
        EXPECT_EQ(bool(glIsEnabled(GL_LIGHTING)), on);
        EXPECT_EQ(bool(glIsEnabled(GL_LIGHT0)), on);
        EXPECT_EQ(bool(glIsEnabled(GL_COLOR_MATERIAL)), on);
        view.doneCurrent();
    }
    view.grabFramebuffer().save("preview_model.png");
}

TEST(CGLView, CoronasAreDrawnOnlyWhenAsked)
{
    fixtures::DffModel m;
    m.geometries = {fixtures::quadGeometry(2, "", {255, 0, 0, 255})};
    fixtures::DffLight light;
    light.colour = {0, 0, 255, 255};
    // Large against the quad, which is built with size 2, so the corona shows around it and not
    // just on top.
    light.size = 12;
    m.geometries[0].lights = {light};
    m.geometries[0].night.assign(4, {255, 0, 0, 255}); // the reader takes 2DFX after night colours
    CDFF dff("", nullptr, nullptr);
    ASSERT_TRUE(dff.read(fixtures::writeDff(m)));
    CGLView view(nullptr, nullptr);
    showView(view);

    // The second argument asks for the coronas. This frame without them proves that any blue
    // counted in the next one comes from the light.
    view.setModel(&dff, false, 1, 255);
    EXPECT_EQ(countPixels(view.grabFramebuffer(), blue), 0);
    view.setModel(&dff, true, 1, 255);
    const QImage image = view.grabFramebuffer();
    image.save("preview_corona.png");
    EXPECT_GT(countPixels(image, blue), 200) << "the blue corona reaches past the small model";
    EXPECT_EQ(image.pixelColor(64, 64).red(), 255) << "the model is still drawn";
}
