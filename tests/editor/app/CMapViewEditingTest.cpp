// Picking, the mouse and the object commands of the map view, on small scenes of coloured
// squares seen from above.
#include "MapSceneFixture.h"
#include "AppTestSupport.h"
#include "editor/app/CMapView.h"
#include "editor/app/UserPrompt.h"
#include "editor/archive/CIMGList.h"
#include "editor/definitions/CIDEModel.h"
#include "editor/placement/CIDEChooser.h"
#include "editor/placement/CIDECTree.h"
#include "editor/placement/CIPLViewer.h"
#include "tests/fixtures/ImgArchiveBuilder.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cmath>

using mapscene::Scene;
using mapscene::ShownView;
using mapscene::showScene;

namespace {

// These are definition IDs passed to define and place. The colour on screen comes from the RGBA
// given to define, not from the constant.
constexpr std::int32_t kRed = 100;
constexpr std::int32_t kGreen = 101;
constexpr std::int32_t kBlue = 102;

// Integer halves give the pixel the tests aim at: a placement at the origin is picked here once
// showScene has run.
QPoint middle(const CMapView& view)
{
    return {view.width() / 2, view.height() / 2};
}

// Records warnings and information boxes instead of showing them.
struct Prompts {
    // Each request is stored as "title|text", in order of arrival, so a test can compare the whole
    // list in one check.
    QStringList shown;
    // The answerer is global and its lambda holds `this`, so the object must stay where it was
    // built for as long as it is installed. Returning true accepts each request at once, which
    // keeps a test from blocking on a box.
    Prompts()
    {
        UserPrompt::setAnswerer([this](const UserPrompt::Request& r, QString&) {
            shown << r.title + '|' + r.text;
            return true;
        });
    }
    // Installing an empty answerer stops later prompts from calling into this destroyed object. It
    // clears whichever answerer is current, so two Prompts must not overlap.
    ~Prompts() { UserPrompt::setAnswerer({}); }
};

// Chooses `objectID` in the next item chooser and presses OK (or Cancel).
void chooseNext(std::int32_t objectID, bool accept = true)
{
    // This has to be armed before the command that opens the chooser, because that command does
    // not return while the chooser is open. The lambda runs after chooseNext has returned, hence
    // the captures by value.
    apptest::whenModal<CIDEChooser>([objectID, accept](CIDEChooser* chooser) {
        // The rows searched below belong to the file selected here, so the file must be chosen
        // first. The scene's definitions are expected under the first top-level entry.
        chooser->fileTree->setCurrentItem(chooser->fileTree->topLevelItem(0));
        chooser->ideClick();
        for (int row = 0; row < chooser->itemModel->rows.size(); ++row) {
            if (chooser->itemModel->rows[row].id == objectID) {
                // Setting the current index from code does not send a click in Qt, so itemClick is
                // called by hand to make the chooser take the row.
                chooser->itemTree->setCurrentIndex(chooser->itemModel->scrollTo(row));
                chooser->itemClick();
            }
        }
        if (accept)
            QTest::mouseClick(chooser->okButton, Qt::LeftButton);
        else
            chooser->reject();
    });
}

// Searches all descendants of the window for an exact text match and returns the first, or nullptr
// when none has that text. Callers pass the result straight on to mouseClick, so the text must
// match the label exactly.
QPushButton* button(QWidget* window, const QString& text)
{
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

// pick answers with the uniqueID of a placement, or -1. The scene is changed several times below
// without a rebuild, so pick has to read the live placements and not the recorded scene list.
TEST(CMapViewPick, NearestDrawnPlacementWinsAndTiesGoToTheFirstDrawn)
{
    Scene scene;
    scene.define(kRed, "red", 0, {255, 0, 0, 255});
    scene.define(kGreen, "green", 0, {0, 255, 0, 255});
    const std::int32_t low = scene.place(kRed, 0, 0, 0);
    const std::int32_t high = scene.place(kGreen, 0, 0, 2);
    ShownView shown(scene.data.get());
    CMapView& view = shown.view;
    showScene(scene, view);
    const QPoint at = middle(view);
    EXPECT_EQ(view.pick(at.x(), at.y()), high) << "the upper square is nearer the eye";
    EXPECT_EQ(view.pick(2, 2), -1) << "nothing in the corner";

    // Equal depth: the one drawn first, across files too.
    scene.ipl->instances[1].z = 0;
    // Both squares now lie at z = 0 and tie in depth. `low` is at index 0 and `high` at index 1,
    // so `low` is drawn first and wins.
    EXPECT_EQ(view.pick(at.x(), at.y()), low);
    auto* second = new CIPLFile(QString(), "DATA/MAPS/second.ipl", nullptr, 3);
    second->enabled = true;
    // Starting at 5000 keeps the IDs of this file apart from those of the scene's own file, since
    // pick reports nothing but the ID.
    second->nextUniqueID = 5000;
    // Prepending puts the file ahead of the scene's own, so its square is drawn before `low`
    // although it was added last.
    scene.data->iplFiles.prepend(second);
    const std::int32_t first = scene.place(kGreen, 0, 0, 0, second);
    EXPECT_EQ(view.pick(at.x(), at.y()), first);

    // Disabled files and hidden placements cannot be picked.
    second->enabled = false;
    scene.ipl->instances[0].visible = 0;
    // With the second file off and `low` hidden, only `high` is left, now at z = 0. Switching off
    // its file next leaves nothing to hit.
    EXPECT_EQ(view.pick(at.x(), at.y()), high);
    scene.ipl->enabled = false;
    EXPECT_EQ(view.pick(at.x(), at.y()), -1);
}

TEST(CMapViewPick, MoreHitsThanTheBufferHoldsPickNothing)
{
    Scene scene;
    scene.define(kRed, "red", 0, {255, 0, 0, 255});
    // All 1501 squares share one spot, so each is a hit in the middle of the view: one more than
    // the 1500 that fit.
    for (int i = 0; i < 1501; ++i)
        scene.place(kRed, 0, 0, 0);
    ShownView shown(scene.data.get());
    showScene(scene, shown.view);
    const QPoint at = middle(shown.view);
    // An overflow gives the same -1 as empty space, not the best of the hits that did fit.
    EXPECT_EQ(shown.view.pick(at.x(), at.y()), -1);
    // Hiding the last square brings the count to exactly 1500. All of them tie in depth, so the
    // answer is the first drawn, index 0.
    scene.ipl->instances[1500].visible = 0;
    EXPECT_EQ(shown.view.pick(at.x(), at.y()), scene.ipl->instances[0].uniqueID) << "1500 fit";
}

TEST(CMapViewMouse, GroundPointLiesOnThePlaneOrIsIgnored)
{
    Scene scene;
    ShownView shown(scene.data.get());
    CMapView& view = shown.view;
    // Move places the eye 20 behind and 20 above its target, here at (100, 180, 20). With a
    // heightOffset of 3 the ground plane then lies at 20 - 3 = 17.
    view.Move(100, 200, 0); // looking down at 45 degrees
    view.heightOffset = 3;
    TVector3d point;
    ASSERT_TRUE(view.groundPoint(100, 100, point));
    EXPECT_NEAR(point.z, view.camZ - view.heightOffset, 1e-3);
    // With yaw 0 the line of sight through this column does not drift sideways, so the point keeps
    // the eye's x of 100.
    EXPECT_NEAR(point.x, 100, 0.5);

    // Looking up: the plane lies behind the eye; the point stays as it was.
    view.pitch = -60;
    TVector3d kept{1, 2, 3};
    EXPECT_FALSE(view.groundPoint(100, 20, kept));
    // Unlike groundPoint, this call returns nothing, so a caller cannot tell a miss from a hit. It
    // has to preset the point with a value it can live with.
    view.ScreenToWorldCoords(100, 20, kept);
    EXPECT_EQ(kept.x, 1);
    EXPECT_EQ(kept.z, 3);
    // Level: the horizon row is parallel to the plane or behind it, never a wild value.
    view.pitch = 0;
    TVector3d level{7, 7, 7};
    view.ScreenToWorldCoords(100, 99.5, level);
    // Both outcomes pass here, a kept 7 or a computed point. What must not come out is the
    // infinity or NaN of a division by a zero slope.
    EXPECT_TRUE(std::isfinite(level.x) && std::isfinite(level.y) && std::isfinite(level.z));
}

TEST(CMapViewMouse, WheelDragAndStatusText)
{
    Scene scene;
    ShownView shown(scene.data.get());
    CMapView& view = shown.view;
    QSignalSpy status(&view, &CMapView::statusText);
    view.camX = view.camY = view.camZ = 0;
    // Yaw 90 with pitch 0 makes forward the +X direction, so a whole wheel step shows up in camX
    // alone.
    view.yaw = 90;
    view.pitch = 0;
    QWheelEvent up({50, 50}, view.mapToGlobal(QPointF(50, 50)), {}, {0, 120}, Qt::NoButton, Qt::ShiftModifier,
                   Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &up);
    EXPECT_NEAR(view.camX, 3.7, 1e-4);
    // With Control held as well, the step shrinks from 3.7 to 0.7. A delta of -480 is four
    // notches, yet only its sign counts: 3.7 - 0.7 = 3.0.
    QWheelEvent down({50, 50}, view.mapToGlobal(QPointF(50, 50)), {}, {0, -480}, Qt::NoButton,
                     Qt::ShiftModifier | Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &down);
    EXPECT_NEAR(view.camX, 3.0, 1e-4) << "one 0.7 step whatever the delta";
    ASSERT_FALSE(status.isEmpty());
    view.camX = 12.5f;
    view.camY = -3;
    view.camZ = 40;
    // A delta of zero does not move the camera but still reports it, which brings out the text for
    // the position set by hand above.
    QWheelEvent still({50, 50}, view.mapToGlobal(QPointF(50, 50)), {}, {0, 0}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &still);
    EXPECT_EQ(status.last()[0].toString(), "12.5,-3,40");

    // A left drag of 10 pixels right turns by 2 degrees; wrapping at the ends.
    view.yaw = 10;
    view.pitch = 0.5f;
    // The press records where the drag begins. Later moves are measured from the last recorded
    // position, so without it the first move would have no proper start.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 50), view.mapToGlobal(QPointF(50, 50)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &press);
    // A move event carries no button of its own; the held one is in the separate buttons argument.
    // Ten pixels at 0.2 degrees each turn yaw from 10 to 12.
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 50), view.mapToGlobal(QPointF(60, 50)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    EXPECT_NEAR(view.yaw, 12, 1e-4);
    QMouseEvent upwards(QEvent::MouseMove, QPointF(60, 40), view.mapToGlobal(QPointF(60, 40)), Qt::NoButton,
                        Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &upwards);
    // Ten pixels up would give 0.5 - 2 = -1.5. The result is a fixed 359, not the 358.5 that
    // adding 360 would give.
    EXPECT_FLOAT_EQ(view.pitch, 359) << "below 0 becomes 359";
    // Each move updates the recorded position, so the next one turns by its own distance and not
    // by the distance from the press.
    EXPECT_EQ(view.lastMouseX, 60);
    EXPECT_EQ(view.lastMouseY, 40);
}

TEST(CMapViewMouse, DoubleClickSelectsWhatIsUnderTheCursor)
{
    Scene scene;
    scene.define(kRed, "red", 0, {255, 0, 0, 255});
    const std::int32_t id = scene.place(kRed, 0, 0, 0);
    ShownView shown(scene.data.get());
    CMapView& view = shown.view;
    showScene(scene, view);
    // With editing off, a double click on the placement itself must not open the window. The same
    // click is repeated below with editing on.
    view.editingEnabled = false;
    QTest::mouseDClick(&view, Qt::LeftButton, {}, middle(view));
    EXPECT_EQ(view.viewer, nullptr);
    view.editingEnabled = true;
    QTest::mouseDClick(&view, Qt::LeftButton, {}, {2, 2});
    EXPECT_EQ(view.viewer, nullptr) << "empty space";
    QTest::mouseDClick(&view, Qt::LeftButton, {}, middle(view));
    ASSERT_NE(view.viewer, nullptr);
    EXPECT_EQ(view.selectedID, id);
    EXPECT_EQ(view.viewer->uniqueID(), id);
    // The picture is only kept for looking at; nothing compares it.
    view.grabFramebuffer().save(apptest::screenshotPath("map-double-click.png"));
    // Its Cancel removes nothing.
    QTest::mouseClick(button(view.viewer, "Cancel"), Qt::LeftButton);
    // Index 0 means the placement is still in its file. Cancel takes a placement out only when it
    // was newly added, as the paste test shows.
    EXPECT_EQ(scene.ipl->indexOf(id), 0);
}

TEST(CMapViewMouse, ObjectMenuEnableRules)
{
    Scene scene;
    CMapView view(nullptr, scene.data.get());
    const QStringList texts{"title", "New", "Copy", "Paste", "Undo", "Delete Object", "Replace Object",
                            "Centre on Object", "Properties", "Extract Object"};
    // In each row the title is disabled and New, Undo, Replace Object and Centre on Object are
    // enabled. Paste depends on `copied`; Copy, Delete Object, Properties and Extract Object
    // depend on `target`.
    struct Case {
        int target;
        int copied;
        QList<bool> enabled; // in the order of `texts`
    } cases[] = {
        {-1, -1, {false, true, false, false, true, false, true, true, false, false}},
        {7, -1, {false, true, true, false, true, true, true, true, true, true}},
        {-1, 7, {false, true, false, true, true, false, true, true, false, false}},
        {7, 7, {false, true, true, true, true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        // The scene is empty, so 7 names no placement: the entries look only at whether an ID is
        // set, not at whether it can be found.
        view.menuTargetID = c.target;
        view.copiedID = c.copied;
        // The caller owns the returned menu, so each round frees its own before the next is built.
        std::unique_ptr<QMenu> menu(view.objectMenu("title"));
        QList<QAction*> entries;
        // Separators are actions too. They are left out so that an entry's index matches its place
        // in `texts` and `enabled`.
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                entries << a;
        ASSERT_EQ(entries.size(), texts.size());
        for (int i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(entries[i]->text(), texts[i]);
            // Every entry but the title draws its icon.
            EXPECT_EQ(entries[i]->icon().pixmap(16, 16).isNull(), i == 0) << texts[i].toStdString();
            EXPECT_EQ(entries[i]->isEnabled(), c.enabled[i]) << texts[i].toStdString() << " target " << c.target
                                                             << " copied " << c.copied;
        }
    }
    // Each entry reaches its slot: Copy takes the target.
    view.menuTargetID = 42;
    view.copiedID = -1;
    std::unique_ptr<QMenu> menu(view.objectMenu("x"));
    for (QAction* a : menu->actions())
        if (a->text() == "Copy")
            a->trigger();
    EXPECT_EQ(view.copiedID, 42);
}

TEST(CMapViewMouse, RightClickOnAPlacementOpensTheMenuOnIt)
{
    Scene scene;
    scene.define(kRed, "redmodel", 0, {255, 0, 0, 255});
    const std::int32_t id = scene.place(kRed, 0, 0, 0);
    ShownView shown(scene.data.get());
    CMapView& view = shown.view;
    showScene(scene, view);
    QSignalSpy status(&view, &CMapView::statusText);
    status.clear();
    QTest::mouseClick(&view, Qt::RightButton, {}, {2, 2});
    EXPECT_TRUE(status.isEmpty()) << "empty space: no menu and no status";

    QString title;
    // The click below does not return while the menu is open, so something already running must
    // work the menu from inside its event loop. The timer looks every 10 ms until a popup is
    // active.
    auto* timer = new QTimer(&view);
    QObject::connect(timer, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            // Stopped before anything is triggered, so the menu is handled once even if more
            // events run meanwhile.
            timer->stop();
            title = menu->actions().first()->text();
            for (QAction* a : menu->actions())
                if (a->text() == "Copy")
                    a->trigger();
            // Closing the menu is what lets the right click below return.
            menu->close();
        }
    });
    timer->start(10);
    QTest::mouseClick(&view, Qt::RightButton, {}, middle(view));
    EXPECT_EQ(title, "redmodel");
    EXPECT_EQ(view.menuTargetID, id);
    EXPECT_EQ(view.copiedID, id);
    // The click position is remembered because New and Paste later put their placement under that
    // point.
    EXPECT_EQ(view.lastMouseX, middle(view).x());
}

TEST(CMapViewEditing, PasteCopiesTheSourceToThePointUnderTheCursor)
{
    Scene scene;
    scene.define(kRed, "red", 0, {255, 0, 0, 255}, 50);
    const std::int32_t floor = scene.place(kRed, 0, 0, 0);
    // The source lies far from the cursor and at a height of its own, so the checks can tell which
    // coordinates come from the source and which from the mouse.
    const std::int32_t source = scene.place(kRed, 500, 500, 7);
    {
        CIPLInstance s = scene.ipl->instances[1];
        // 0.5 squared plus 0.75 makes 1, a unit quaternion. Rotation, LOD index and interior are
        // set to non-default values to show what a paste keeps: the first two survive here and the
        // interior returns to 0.
        s.rotation = TQuaternion(0, 0, 0.5, std::sqrt(0.75));
        s.lodIndex = 0;
        s.interior = 3;
        scene.ipl->updateInstance(source, s);
    }
    auto* other = new CIPLFile(QString(), "DATA/MAPS/other.ipl", nullptr, 3);
    other->enabled = true;
    other->nextUniqueID = 9000;
    scene.data->iplFiles << other;
    ShownView shown(scene.data.get());
    CMapView& view = shown.view;
    showScene(scene, view);
    Prompts prompts;

    view.pasteObject(); // nothing copied
    EXPECT_TRUE(prompts.shown.isEmpty());
    view.copiedID = source;
    // A new view has context -1, so there is a source but no destination. The command warns and
    // leaves the list alone.
    view.pasteObject(); // no destination
    EXPECT_EQ(prompts.shown, QStringList{"Paste Item|Please select a destination IPL from the Placements window"});
    EXPECT_EQ(scene.ipl->instances.size(), 2);

    // Into the same file, at its capacity: the source is read before the list grows.
    scene.ipl->instances.squeeze();
    view.setContext(0);
    // Set by hand in place of the right click that would normally record the position.
    view.lastMouseX = view.width() / 2;
    view.lastMouseY = view.height() / 2;
    QSignalSpy refresh(&view, &CMapView::refreshIPL);
    view.pasteObject();
    ASSERT_EQ(scene.ipl->instances.size(), 3);
    // This reference points into the list and must not be used after the Cancel below, which
    // removes the element.
    const CIPLInstance& pasted = scene.ipl->instances[2];
    EXPECT_EQ(pasted.objectID, kRed);
    EXPECT_EQ(pasted.modelName, "red");
    EXPECT_NEAR(pasted.x, 0, 0.5) << "on the floor under the cursor";
    EXPECT_NEAR(pasted.y, 0, 0.5);
    // Only x and y follow the cursor; the height is the source's 7, although the floor under the
    // cursor lies at 0.
    EXPECT_DOUBLE_EQ(pasted.z, 7);
    EXPECT_DOUBLE_EQ(pasted.rotation.z, 0.5);
    EXPECT_EQ(pasted.lodIndex, 0) << "same file: the LOD index holds";
    EXPECT_EQ(pasted.interior, 0);
    EXPECT_EQ(pasted.uniqueID, 102);
    EXPECT_EQ(refresh.size(), 1);
    EXPECT_EQ(view.selectedID, pasted.uniqueID);
    ASSERT_NE(view.viewer, nullptr);
    EXPECT_FALSE(view.pastePending);

    // Cancel of a pasted placement removes it again.
    QTest::mouseClick(button(view.viewer, "Cancel"), Qt::LeftButton);
    EXPECT_EQ(scene.ipl->instances.size(), 2);
    EXPECT_EQ(scene.ipl->indexOf(floor), 0);

    // Into another file, over empty space: the ground plane, not the far plane; no LOD.
    view.setContext(1);
    view.lastMouseX = 2;
    view.lastMouseY = 2;
    TVector3d ground;
    // The corner pixel hits no placement, so the expected spot is worked out with the same ground
    // plane the command falls back on.
    ASSERT_TRUE(view.groundPoint(2, 2, ground));
    view.pasteObject();
    ASSERT_EQ(other->instances.size(), 1);
    // A LOD index counts positions within one file. In another file it would point at an unrelated
    // placement, so it is reset to -1.
    EXPECT_EQ(other->instances[0].lodIndex, -1);
    EXPECT_NEAR(other->instances[0].x, ground.x, 0.01);
    EXPECT_NEAR(other->instances[0].y, ground.y, 0.01);
    EXPECT_LT(std::abs(other->instances[0].y), 1000) << "not out on the far plane";
    EXPECT_TRUE(other->modified);
}

TEST(CMapViewEditing, DeleteUndoCentreAndProperties)
{
    Scene scene;
    scene.define(kRed, "red", 0, {255, 0, 0, 255});
    const std::int32_t a = scene.place(kRed, 10, 20, 30);
    const std::int32_t b = scene.place(kRed, 0, 0, 0);
    ShownView shown(scene.data.get());
    CMapView& view = shown.view;
    showScene(scene, view);
    QSignalSpy refresh(&view, &CMapView::refreshIPL);
    QSignalSpy ide(&view, &CMapView::showIDE);

    view.menuTargetID = a;
    view.centreObject();
    // `a` lies at (10, 20, 30). Centring puts the eye 20 behind and 20 above it, at (10, 0, 50).
    EXPECT_FLOAT_EQ(view.camX, 10);
    EXPECT_FLOAT_EQ(view.camY, 0);
    EXPECT_FLOAT_EQ(view.camZ, 50);
    view.properties();
    ASSERT_EQ(ide.size(), 1);
    EXPECT_EQ(ide[0][0].toInt(), kRed);

    // Deleting the placement whose window is open closes the window too.
    view.selectObject(a);
    // Opening the placement window already marks the file as modified. The mark is cleared so that
    // the check below sees the one made by the delete.
    scene.ipl->clearModified();
    view.deleteObject();
    EXPECT_EQ(scene.ipl->indexOf(a), -1);
    EXPECT_EQ(view.menuTargetID, -1);
    EXPECT_EQ(view.viewer, nullptr);
    EXPECT_TRUE(scene.ipl->modified);
    EXPECT_EQ(refresh.size(), 1);
    view.menuTargetID = 12345;
    view.deleteObject();
    EXPECT_EQ(refresh.size(), 2) << "refreshed even when no file holds it";

    // The delete that found nothing has not replaced the undo step: `a` comes back, at its old
    // index 0 ahead of `b`. The selection it had before is not restored.
    view.Undo();
    EXPECT_EQ(scene.ipl->indexOf(a), 0);
    EXPECT_EQ(scene.ipl->indexOf(b), 1);
    EXPECT_EQ(view.selectedID, -1);
    EXPECT_EQ(refresh.size(), 3);
}

TEST(CMapViewEditing, NewAndReplaceGoThroughTheChooser)
{
    Scene scene;
    scene.define(kRed, "red", 0, {255, 0, 0, 255}, 50);
    scene.define(kBlue, "blue", 0, {0, 0, 255, 255});
    const std::int32_t floor = scene.place(kRed, 0, 0, 4);
    ShownView shown(scene.data.get());
    CMapView& view = shown.view;
    showScene(scene, view);
    Prompts prompts;

    view.menuTargetID = floor;
    // This returns before a chooser opens, so none is armed with chooseNext.
    view.newObject(); // no destination: warned before any chooser
    EXPECT_EQ(prompts.shown.size(), 1);
    view.setContext(0);
    view.lastMouseX = view.width() / 2;
    view.lastMouseY = view.height() / 2;
    chooseNext(kBlue, false);
    view.newObject();
    EXPECT_EQ(scene.ipl->instances.size(), 1) << "rejected: nothing added";

    chooseNext(kBlue);
    view.newObject();
    ASSERT_EQ(scene.ipl->instances.size(), 2);
    // A copy, because its ID is needed again after the list has been changed by the commands
    // below.
    const CIPLInstance added = scene.ipl->instances[1];
    EXPECT_EQ(added.objectID, kBlue);
    EXPECT_EQ(added.modelName, "blue");
    EXPECT_DOUBLE_EQ(added.z, 4) << "the height of the placement under the menu";
    EXPECT_NEAR(added.x, 0, 0.5);
    EXPECT_EQ(added.lodIndex, -1);
    EXPECT_DOUBLE_EQ(added.rotation.w, 1);
    ASSERT_NE(view.viewer, nullptr);
    // OK keeps the new placement, where Cancel would remove it.
    QTest::mouseClick(button(view.viewer, "OK"), Qt::LeftButton);

    // Replace, then right-click something else, then cancel: the replaced one comes back.
    view.menuTargetID = floor;
    chooseNext(kBlue);
    view.replaceObject();
    EXPECT_EQ(scene.ipl->instances[0].objectID, kBlue);
    EXPECT_EQ(scene.ipl->instances[0].modelName, "blue");
    // The old definition ID is kept while the window is open, so that Cancel can put it back.
    EXPECT_EQ(view.savedObjectID, kRed);
    ASSERT_NE(view.viewer, nullptr);
    view.grabFramebuffer().save(apptest::screenshotPath("map-replaced.png"));
    // The menu target moves to another placement while the window is still open. Cancel has to
    // restore the window's placement, not the current menu target.
    view.menuTargetID = added.uniqueID;
    QTest::mouseClick(button(view.viewer, "Cancel"), Qt::LeftButton);
    EXPECT_EQ(scene.ipl->instances[0].objectID, kRed);
    EXPECT_EQ(scene.ipl->instances[0].modelName, "red");
    EXPECT_EQ(scene.ipl->instances[1].objectID, kBlue) << "the right-clicked one is untouched";

    // Undo right after a replacement puts every file back.
    view.menuTargetID = floor;
    chooseNext(kBlue);
    view.replaceObject();
    // OK accepts the blue model and closes the window, but the undo step taken before the
    // replacement outlives it.
    QTest::mouseClick(button(view.viewer, "OK"), Qt::LeftButton);
    view.Undo();
    EXPECT_EQ(scene.ipl->instances[0].objectID, kRed);
}

TEST(CMapViewEditing, PlacementWithoutDefinitionIsSelectedAndCannotBeExtracted)
{
    Scene scene;
    scene.define(kRed, "red", 0, {255, 0, 0, 255});
    // No definition has the ID 777, so there is no model to draw and no definition to open.
    // Selecting and drawing must still work with the placement alone.
    const std::int32_t orphan = scene.place(777, 0, 0, 0);
    scene.ipl->instances[0].modelName = "ghost";
    ShownView shown(scene.data.get());
    CMapView& view = shown.view;
    showScene(scene, view);
    view.selectObject(orphan);
    ASSERT_NE(view.viewer, nullptr);
    (void)view.grabFramebuffer();

    QTemporaryDir out;
    Prompts prompts;
    // Stands in for the folder dialog, which would otherwise wait for a user.
    view.chooseFolder = [&] { return out.path(); };
    view.menuTargetID = orphan;
    view.extractObject();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_TRUE(prompts.shown[0].contains("777")) << prompts.shown[0].toStdString();
    // The missing definition is reported before anything is written.
    EXPECT_TRUE(QDir(out.path()).isEmpty());
}

TEST(CMapViewEditing, ExtractWritesBothFilesOrSaysWhatFailed)
{
    QTemporaryDir dir;
    fixtures::ImgArchiveBuilder img(2);
    // "half" gets a model but deliberately no texture file, so its extraction succeeds for one
    // file and fails for the other.
    img.add("red.dff", QByteArray("model")).add("red.txd", QByteArray("texture")).add("half.dff", QByteArray("m"));
    ASSERT_TRUE(img.write(dir.path() + "/gta3"));
    Scene scene;
    scene.data->archives = new CIMGList;
    scene.data->archives->addIMG(dir.path() + "/gta3");
    scene.define(kRed, "red", 0, {255, 0, 0, 255});
    scene.define(kGreen, "half", 0, {0, 255, 0, 255});
    const std::int32_t red = scene.place(kRed, 0, 0, 0);
    const std::int32_t half = scene.place(kGreen, 0, 0, 0);
    CMapView view(nullptr, scene.data.get());
    QTemporaryDir out;
    Prompts prompts;
    QString folder;
    // The lambda reads `folder` at the time of the call, so assigning a new path changes the
    // answer for the next extraction.
    view.chooseFolder = [&] { return folder; };
    view.menuTargetID = red;
    view.extractObject(); // cancelled
    folder = out.path() + "/missing";
    view.extractObject(); // no such folder
    EXPECT_TRUE(prompts.shown.isEmpty());

    folder = out.path();
    view.extractObject();
    EXPECT_EQ(prompts.shown, QStringList{"Kestrel v0.21b|Object extracted"});
    // An IMG archive stores whole 2048-byte sectors, so the 5 bytes of "model" and the 7 of
    // "texture" each come out as one full sector.
    EXPECT_EQ(QFile(out.path() + "/red.dff").size(), 2048);
    EXPECT_EQ(QFile(out.path() + "/red.txd").size(), 2048);

    prompts.shown.clear();
    view.menuTargetID = half;
    view.extractObject();
    // One box covers both files. The failed texture neither hides nor undoes the model that was
    // written.
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_FALSE(prompts.shown[0].contains("Object extracted"));
    EXPECT_TRUE(prompts.shown[0].contains("Extracted: half.dff")) << prompts.shown[0].toStdString();
    EXPECT_TRUE(prompts.shown[0].contains("Could not extract: half.txd"));
}
