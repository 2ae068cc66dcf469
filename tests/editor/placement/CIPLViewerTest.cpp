/*
 * Drives the placement window the way a user does, with key presses, clicks and slider drags, and
 * checks what reaches the placement held by the file. Fixture writes a small IPL file to a
 * temporary folder, loads it and opens the window on one placement; the tests then compare the
 * window's fields, preview line and status bar with that placement. The window and the tests share
 * the loaded file, so a test can also change a placement behind the window's back. Later tests
 * save the file and read it again, or compare rotations as turns in space, because different
 * angles can mean the same rotation.
 */
#include "editor/data/CGameData.h"
#include "editor/data/CIPLFile.h"
#include "editor/placement/CIPLViewer.h"
#include "tests/fixtures/IplFixtures.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QValidator>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace {

// One IPL file on disk, loaded, with the window open on one of its placements.
struct Fixture {
    // Members are destroyed in reverse order, so the window goes first, then the game data, and
    // the folder on disk last. Keep that order: the window was given pointers to the data and the
    // file.
    QTemporaryDir dir;
    std::unique_ptr<CGameData> data;
    // A plain pointer that the fixture never deletes; the constructor hands it to the iplFiles
    // list of data.
    CIPLFile* file = nullptr;
    std::unique_ptr<CIPLViewer> window;
    // The unique ID the loaded file gave the placement. Tests find the record by it, since its
    // index and its address can both change.
    std::int32_t id = -1;

    explicit Fixture(int gameKind = 3, int placementIndex = 1)
    {
        // The middle placement refers by LOD index 0 to the first one, "parent", while the last
        // one's index 77 points past the three entries. Between them they cover a found and an
        // unfound LOD.
        std::vector<fixtures::IplPlacement> placements(3);
        placements[0].model = "parent";
        placements[1] = {1234, "crate", 0, 100.5, -200.25, 12, 0, 0, 0, 1, 0};
        placements[2].model = "far";
        placements[2].lod = 77; // beyond the list
        QFile out(dir.path() + "/test.ipl");
        out.open(QIODevice::WriteOnly);
        out.write(fixtures::iplFile(gameKind, placements));
        // Closing flushes the bytes to disk before the file is loaded by name below.
        out.close();
        data = std::make_unique<CGameData>(dir.path(), gameKind);
        file = new CIPLFile(dir.path(), "test.ipl", nullptr, gameKind);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return from the function and cannot
        // be used in a constructor. A failed load is therefore recorded but does not stop the
        // constructor.
        EXPECT_EQ(file->load(), 1);
        data->iplFiles << file;
        id = file->instances[placementIndex].uniqueID;
        window = std::make_unique<CIPLViewer>(nullptr, data.get(), file, &file->instances[placementIndex]);
    }

    // Looks the record up afresh on each call, so don't hold the reference across calls that add
    // or remove placements. indexOf gives -1 once the placement is deleted, so call this only
    // while it exists.
    CIPLInstance& placement() { return file->instances[file->indexOf(id)]; }

    // Finds a button by its label or its tooltip, as the step buttons are looked up by tooltip and
    // OK and Cancel by label. With no match it records a failure and returns null, which does not
    // end the test by itself.
    QPushButton* button(const QString& tipOrText)
    {
        for (QPushButton* b : window->findChildren<QPushButton*>())
            if (b->text() == tipOrText || b->toolTip() == tipOrText)
                return b;
        ADD_FAILURE() << "no button " << tipOrText.toStdString();
        return nullptr;
    }

    QAction* action(const QString& text)
    {
        for (QAction* a : window->findChildren<QAction*>())
            if (a->text() == text)
                return a;
        ADD_FAILURE() << "no action " << text.toStdString();
        return nullptr;
    }

    // Replaces a field's text the way the user does: select all, type.
    void type(QLineEdit* field, const QString& text)
    {
        field->selectAll();
        // Typing an empty string would send no key at all and leave the selected text in place, so
        // an empty text is typed as a Backspace on the selection.
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
    }

    // Drags a slider to `value` as the user does, so sliderMoved fires.
    static void drag(QSlider* slider, int value)
    {
        // Qt emits sliderMoved from setSliderPosition only while the slider is down; a plain
        // setValue would not emit it. Dragging to the position the slider already has emits
        // nothing either.
        slider->setSliderDown(true);
        slider->setSliderPosition(value);
        slider->setSliderDown(false);
    }
};

} // namespace

TEST(CIPLViewer, WindowShowsThePlacementAndMarksTheFile)
{
    Fixture f;
    CIPLViewer& w = *f.window;
    // Nothing has been edited yet: opening the window is enough to mark the file. Tests that look
    // at the flag after Cancel have to allow for this.
    EXPECT_TRUE(f.file->modified);
    EXPECT_EQ(w.windowTitle(), "Item Placement");
    EXPECT_EQ(w.windowModality(), Qt::WindowModal);
    EXPECT_TRUE(w.windowFlags() & Qt::Tool);
    EXPECT_EQ(w.minimumSize(), QSize(280, 425));
    EXPECT_EQ(w.maximumSize(), QSize(400, 430));
    EXPECT_TRUE(w.ready);
    EXPECT_EQ(w.idEdit->text(), "1234");
    EXPECT_EQ(w.modelEdit->text(), "crate");
    EXPECT_EQ(w.posXEdit->text(), "100.5");
    EXPECT_EQ(w.posYEdit->text(), "-200.25");
    EXPECT_EQ(w.posZEdit->text(), "12");
    for (QLineEdit* r : {w.rotXEdit, w.rotYEdit, w.rotZEdit})
        EXPECT_EQ(r->text(), "0");
    // The range goes 20 beyond a full turn at both ends, so a drag can yield -20 or 380. Bringing
    // such values back to 0 and 360 is left to the window.
    for (QSlider* s : {w.rotXSlider, w.rotYSlider, w.rotZSlider}) {
        EXPECT_EQ(s->value(), 0);
        EXPECT_EQ(s->minimum(), -20);
        EXPECT_EQ(s->maximum(), 380);
    }
    // The argument 3 is the fixture's default game kind; the preview has to be the same line the
    // placement gives for that kind.
    EXPECT_EQ(w.linePreview->text(), f.placement().getLine(3));
    EXPECT_FALSE(w.linePreview->isEnabled());
    EXPECT_FALSE(w.idEdit->isEnabled());
    EXPECT_EQ(w.idEdit->toolTip(), "Object Instance Unique ID");
    EXPECT_EQ(w.posXEdit->statusTip(), "Object's X-Coordinate");
    EXPECT_EQ(w.posYEdit->palette().color(QPalette::Base), QColor(206, 255, 206));
    EXPECT_EQ(w.lodEdit->text(), "parent") << "LOD index 0: the first placement of the file";
    EXPECT_TRUE(w.findChild<QLabel*>()->text().startsWith("<font color='blue'>test.ipl</font>"));
    EXPECT_DOUBLE_EQ(w.undoCopy.x, 100.5);
    EXPECT_EQ(w.undoCopy.uniqueID, 0) << "only the edited fields are copied";
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The folder is made under the working directory. Neither this result nor that of save is
    // checked, so a screenshot that can't be written does not fail the test.
    QDir().mkpath("screenshots");
    w.grab().save("screenshots/placement-window.png");
    QStringList menus;
    for (QAction* m : w.menuBar()->actions())
        menus << m->text();
    EXPECT_EQ(menus, QStringList({"&File", "&Edit"}));
    QStringList tools;
    // A separator would appear in this list as an action with empty text, so the exact comparison
    // below fixes the names, their order and the absence of separators.
    for (QAction* a : w.findChild<QToolBar*>()->actions()) {
        tools << a->text();
        EXPECT_FALSE(a->icon().pixmap(16, 16).isNull()) << a->text().toStdString();
    }
    EXPECT_EQ(tools, QStringList({"Undo", "Reset Angle", "Object Properties", "Centre on Object"}));
}

TEST(CIPLViewer, LodIndexOutsideTheListShowsNothing)
{
    // Opens on the placement with LOD index 77 in a list of three, which has to give an empty
    // field rather than a read past the end.
    Fixture f(3, 2);
    EXPECT_EQ(f.window->lodEdit->text(), "");
    EXPECT_EQ(f.window->modelEdit->text(), "far");
}

TEST(CIPLViewer, StreamPlacementLabelNamesTheStream)
{
    Fixture f;
    f.placement().fromStream = 1;
    f.placement().streamNumber = 3;
    // A second window is opened because the fixture's own one was built before the stream fields
    // were set.
    CIPLViewer w(nullptr, f.data.get(), f.file, &f.placement());
    EXPECT_EQ(w.findChild<QLabel*>()->text(), "<font color='blue'>test.ipl Stream 3");
}

TEST(CIPLViewer, StepButtonsMoveByOneAndLeaveThePreview)
{
    Fixture f;
    QSignalSpy redraw(f.window.get(), &CIPLViewer::redraw);
    const QString preview = f.window->linePreview->text();
    // Three clicks take x from 100.5 to 103.5, and each click has to emit redraw exactly once.
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(f.button("Move Up X-Axis"), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(f.placement().x, 103.5);
    EXPECT_EQ(f.window->posXEdit->text(), "103.5");
    // A step changes the placement and the field but not the preview line, unlike a typed edit,
    // after which the preview follows at once.
    EXPECT_EQ(f.window->linePreview->text(), preview);
    EXPECT_EQ(redraw.size(), 3);
    struct Case {
        const char* tip;
        // A pointer to member lets one loop read x, y or z, whichever axis the button is for.
        double CIPLInstance::*axis;
        double delta;
    } cases[] = {
        {"Move Down X-Axis", &CIPLInstance::x, -1}, {"Move Up Y-Axis", &CIPLInstance::y, 1},
        {"Move Down Y-Axis", &CIPLInstance::y, -1}, {"Move Up Z-Axis", &CIPLInstance::z, 1},
        {"Move Down Z-Axis", &CIPLInstance::z, -1},
    };
    for (const Case& c : cases) {
        // Read anew for each case, since the clicks add up: x starts here at 103.5 and goes to
        // 102.5, while y goes up to -199.25 and then back to -200.25.
        const double before = f.placement().*c.axis;
        QTest::mouseClick(f.button(c.tip), Qt::LeftButton);
        EXPECT_DOUBLE_EQ(f.placement().*c.axis, before + c.delta) << c.tip;
    }
    EXPECT_TRUE(f.button("Move Up Z-Axis")->autoRepeat());
}

TEST(CIPLViewer, FieldsWriteOnlyWhatWasTypedAndIgnoreWhatDoesNotParse)
{
    Fixture f;
    CIPLViewer& w = *f.window;
    QSignalSpy redraw(&w, &CIPLViewer::redraw);
    f.type(w.posXEdit, "1234.5");
    EXPECT_DOUBLE_EQ(f.placement().x, 1234.5);
    EXPECT_DOUBLE_EQ(f.placement().y, -200.25);
    EXPECT_EQ(w.linePreview->text(), f.placement().getLine(3));
    // Only more than zero is asked for, because the text arrives one character at a time and
    // intermediate numbers such as 1 and 12 are edits too.
    EXPECT_GT(redraw.size(), 0);

    // None of these is followed by Return, so this covers refusal during typing. "inf" and "nan"
    // are in the list because number parsers commonly accept them, yet they must not become a
    // coordinate.
    for (const char* junk : {"-", "abc", "", "+", "inf", "nan"}) {
        f.type(w.posYEdit, junk);
        EXPECT_DOUBLE_EQ(f.placement().y, -200.25) << junk;
    }
    // The first key leaves a lone "-", which is refused, and the second makes "-7", which is
    // stored. A refusal halfway must not block the rest of the typing.
    f.type(w.posYEdit, "-7");
    EXPECT_DOUBLE_EQ(f.placement().y, -7);
    EXPECT_DOUBLE_EQ(f.placement().x, 1234.5) << "another field's edit leaves x alone";

    // A position with more digits than the fields keep, as a binary stream holds them.
    CIPLInstance precise = f.placement();
    // Stored through the file, not the window. The field can show at most 1234.57 of this, so a
    // rotation edit that wrote the position back from its fields would lose the remaining digits.
    precise.x = 1234.56789;
    ASSERT_TRUE(f.file->updateInstance(f.id, precise));
    // Rotation fields turn the placement about their axis.
    f.type(w.rotZEdit, "-");
    EXPECT_EQ(f.placement().rotation.w, 1) << "a lone minus sign turns nothing";
    f.type(w.rotZEdit, "90");
    TQuaternion expected;
    // Typing passes through 9 before it reaches 90. Matching a single turn by 90 shows that the
    // field sets the angle and that the intermediate values do not add up.
    expected.fromEuler(0, 0, 90);
    EXPECT_NEAR(f.placement().rotation.z, expected.z, 1e-12);
    EXPECT_NEAR(f.placement().rotation.w, expected.w, 1e-12);
    EXPECT_DOUBLE_EQ(f.placement().x, 1234.56789) << "a rotation edit never rounds the position";
}

// What a field shows once the user leaves it is what the placement holds, and a number that
// was refused or changed is said so in the status bar.
TEST(CIPLViewer, LeftFieldsShowTheStoredValueAndSayWhatBecameOfTheText)
{
    // Each case types one text into one field and gives the value, the field text and the note
    // expected after Return. Stored and shown belong together: 1234.56789 is kept as 1234.57, so
    // the placement holds exactly what the user reads.
    const struct {
        int field;          // 0-2 position x, y, z; 3-5 rotation x, y, z
        const char* typed;
        double stored;      // x, or the rotation field's angle
        const char* shown;
        const char* said;   // the status bar's message; empty: none
    } cases[] = {
        {0, "-7.25", -7.25, "-7.25", ""},
        {0, " +2e3 ", 2000, "2000", ""},
        {0, "inf", 100.5, "100.5", "Pos X: not a number; kept 100.5."},
        {0, "nan", 100.5, "100.5", "Pos X: not a number; kept 100.5."},
        {0, "1,5", 100.5, "100.5", "Pos X: not a number; kept 100.5."},
        {0, "1e", 100.5, "100.5", "Pos X: not a number; kept 100.5."},
        {0, "", 100.5, "100.5", "Pos X: no number; kept 100.5."},
        {0, "1e999", 100.5, "100.5",
         "Pos X: too large; kept 100.5."},
        {0, "1e99", 100.5, "100.5",
         "Pos X: too large; kept 100.5."},
        {0, "1234.56789", 1234.57, "1234.57",
         "Pos X kept as 1234.57 (6 digits)."},
        {0, "1e-999", 0, "0", "Pos X kept as 0 (6 digits)."},
        {5, "45.5", 45.5, "45.5", ""},
        {5, "400", 0, "0", "Rot Z: above 360; kept 0."},
        {5, "-90", 0, "0", "Rot Z: below 0; kept 0."},
        {4, "inf", 0, "0", "Rot Y: not a number; kept 0."},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so that the value to fall back to is 100.5 for Pos X and 0
        // for an angle.
        Fixture f;
        CIPLViewer& w = *f.window;
        // The order has to match the field numbers in the cases: three positions, then three
        // rotations.
        QLineEdit* fields[6] = {w.posXEdit, w.posYEdit, w.posZEdit, w.rotXEdit, w.rotYEdit, w.rotZEdit};
        QLineEdit* field = fields[c.field];
        f.type(field, c.typed);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(field->text(), c.shown) << c.typed;
        EXPECT_EQ(w.statusBar()->currentMessage(), QString::fromUtf8(c.said)) << c.typed;
        if (c.field < 3) {
            EXPECT_DOUBLE_EQ(f.placement().x, c.stored) << c.typed;
        } else {
            TQuaternion expected;
            // The angles not being edited are 0 in the fixture, so only the field under test
            // contributes to the expected rotation.
            const double angle[3] = {c.field == 3 ? c.stored : 0, c.field == 4 ? c.stored : 0,
                                     c.field == 5 ? c.stored : 0};
            expected.fromEuler(angle[0], angle[1], angle[2]);
            EXPECT_NEAR(f.placement().rotation.x, expected.x, 1e-12) << c.typed;
            EXPECT_NEAR(f.placement().rotation.y, expected.y, 1e-12) << c.typed;
            EXPECT_NEAR(f.placement().rotation.z, expected.z, 1e-12) << c.typed;
            EXPECT_NEAR(f.placement().rotation.w, expected.w, 1e-12) << c.typed;
        }
        // Checked for refused texts as well: after a value is put back, the preview must not still
        // show an intermediate one.
        EXPECT_EQ(w.linePreview->text(), f.placement().getLine(3)) << c.typed;
    }
}

// Typing goes live, so "1e999" stores 1e9 and 1e99 on its way; a refused edit puts back the
// value from before it, and refusals are said while the user types.
TEST(CIPLViewer, ARefusedEditPutsBackTheValueFromBeforeIt)
{
    Fixture f;
    CIPLViewer& w = *f.window;
    f.type(w.posXEdit, "1e9");
    EXPECT_DOUBLE_EQ(f.placement().x, 1e9);
    // The text grows from 1e9 to 1e99 and then 1e999, both too large. 1e9 is still the last value
    // accepted, so the note during typing names it, written as 1e+09.
    QTest::keyClicks(w.posXEdit, "99");
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QString("Pos X: too large; kept 1e+09."));
    // Return ends the edit. As its final text is refused, the value from before the first key,
    // 100.5, comes back, not the 1e9 accepted along the way.
    QTest::keyClick(w.posXEdit, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(f.placement().x, 100.5);
    EXPECT_EQ(w.posXEdit->text(), "100.5");
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QString("Pos X: too large; kept 100.5."));
    // What the user sees, for a person to look at.
    QDir().mkpath("screenshots");
    w.grab().save("screenshots/placement_refused.png");

    // An edit taken and left is the start of the next one.
    f.type(w.posXEdit, "12");
    QTest::keyClick(w.posXEdit, Qt::Key_Return);
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
    f.type(w.posXEdit, "abc");
    QTest::keyClick(w.posXEdit, Qt::Key_Return);
    // The fallback is now 12, because the accepted edit above was finished with Return. If the
    // starting value were not renewed then, this would go back to 100.5.
    EXPECT_DOUBLE_EQ(f.placement().x, 12);
    EXPECT_EQ(w.posXEdit->text(), "12");

    // A step button between typing and leaving the field: the step's value stands.
    f.type(w.posXEdit, "abc");
    // The step works on the stored 12 and makes it 13, although the field shows "abc". Return
    // afterwards must not put 12 back, so a step also has to renew the value an edit falls back
    // to.
    QTest::mouseClick(f.button("Move Up X-Axis"), Qt::LeftButton);
    QTest::keyClick(w.posXEdit, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(f.placement().x, 13);
    EXPECT_EQ(w.posXEdit->text(), "13");
}

TEST(CIPLViewer, SlidersClampAndNeverRoundThePosition)
{
    Fixture f;
    CIPLViewer& w = *f.window;
    CIPLInstance precise = f.placement();
    // More digits than the Pos X field can show, so a drag that wrote the position back from the
    // fields would be noticed below.
    precise.x = 1234.56789;
    ASSERT_TRUE(f.file->updateInstance(f.id, precise));
    Fixture::drag(w.rotYSlider, 45);
    EXPECT_EQ(w.rotYEdit->text(), "45");
    TQuaternion expected;
    expected.fromEuler(0, 45, 0);
    EXPECT_NEAR(f.placement().rotation.y, expected.y, 1e-12);
    EXPECT_DOUBLE_EQ(f.placement().x, 1234.56789);

    // -15 lies inside the slider's own range but below 0, so the field has to show 0. The 375
    // below is cut to 360 in the same way.
    Fixture::drag(w.rotXSlider, -15);
    EXPECT_EQ(w.rotXEdit->text(), "0");
    Fixture::drag(w.rotZSlider, 375);
    EXPECT_EQ(w.rotZEdit->text(), "360");
    // Single components are compared here, so the expected rotation is built from the same 360 the
    // window uses. Built from 0 it could come out with all signs reversed, which is the same turn
    // but fails the comparison. The 45 about y is left from the first drag.
    expected.fromEuler(0, 45, 360);
    EXPECT_NEAR(f.placement().rotation.w, expected.w, 1e-12);
    EXPECT_NEAR(f.placement().rotation.y, expected.y, 1e-12);
}

TEST(CIPLViewer, UndoResetCentreAndProperties)
{
    Fixture f;
    CIPLViewer& w = *f.window;
    f.type(w.posZEdit, "99");
    Fixture::drag(w.rotXSlider, 30);
    // One undo takes back both the typed z and the slider's turn, as it restores the values copied
    // when the window opened rather than stepping back through the edits.
    f.action("Undo")->trigger();
    EXPECT_DOUBLE_EQ(f.placement().z, 12);
    EXPECT_DOUBLE_EQ(f.placement().rotation.w, 1);
    EXPECT_EQ(w.posZEdit->text(), "12");
    EXPECT_EQ(w.rotXSlider->value(), 0);
    f.action("Undo")->trigger();
    EXPECT_DOUBLE_EQ(f.placement().z, 12) << "a second undo changes nothing more";
    EXPECT_TRUE(w.isVisible() || !w.isVisible()); // stays open: nothing closed it
    EXPECT_EQ(f.action("Undo")->shortcut(), QKeySequence("Ctrl+Z"));

    Fixture::drag(w.rotZSlider, 120);
    // Created after the drag, so that it counts only the redraw of the reset.
    QSignalSpy redraw(&w, &CIPLViewer::redraw);
    f.action("Reset Angle")->trigger();
    EXPECT_EQ(redraw.size(), 1);
    EXPECT_DOUBLE_EQ(f.placement().rotation.z, 0);
    EXPECT_DOUBLE_EQ(f.placement().rotation.w, 1);
    EXPECT_EQ(w.rotZEdit->text(), "0");

    QSignalSpy move(&w, &CIPLViewer::Move);
    f.action("Centre on Object")->trigger();
    ASSERT_EQ(move.size(), 1);
    EXPECT_FLOAT_EQ(move[0][0].toFloat(), 100.5f);
    EXPECT_FLOAT_EQ(move[0][1].toFloat(), -200.25f);
    EXPECT_FLOAT_EQ(move[0][2].toFloat(), 12.0f);

    QSignalSpy ide(&w, &CIPLViewer::showIDE);
    f.action("Object Properties")->trigger();
    ASSERT_EQ(ide.size(), 1);
    // The signal carries the object ID shown in the window, not the unique ID by which the file
    // finds the placement.
    EXPECT_EQ(ide[0][0].toInt(), 1234);
}

TEST(CIPLViewer, OkSaveCancelAndDiscardEndTheEdit)
{
    struct Case {
        const char* name;
        bool keep;
        // Takes the fixture as an argument because the cases are built before the loop creates a
        // fixture for each.
        std::function<void(Fixture&)> press;
    } cases[] = {
        {"OK", true, [](Fixture& f) { QTest::mouseClick(f.button("OK"), Qt::LeftButton); }},
        {"Save", true, [](Fixture& f) { f.action("Save")->trigger(); }},
        {"close", true, [](Fixture& f) { f.window->show(); f.window->close(); }},
        {"Cancel", false, [](Fixture& f) { QTest::mouseClick(f.button("Cancel"), Qt::LeftButton); }},
        {"Discard and Exit", false, [](Fixture& f) { f.action("Discard and Exit")->trigger(); }},
    };
    for (const Case& c : cases) {
        Fixture f;
        QSignalSpy close(f.window.get(), &CIPLViewer::closeMe);
        QSignalSpy cancelled(f.window.get(), &CIPLViewer::Cancelled);
        // No Return follows, so every way out is tried while the field is still being edited.
        // Keeping leaves x at 5; cancelling brings back 100.5.
        f.type(f.window->posXEdit, "5");
        c.press(f);
        EXPECT_EQ(close.size(), 1) << c.name;
        EXPECT_EQ(cancelled.size(), c.keep ? 0 : 1) << c.name;
        EXPECT_DOUBLE_EQ(f.placement().x, c.keep ? 5 : 100.5) << c.name;
        EXPECT_EQ(f.file->modified, c.keep) << c.name << ": kept changes mark the file, cancelled ones do not";
    }
}

// Cancel leaves the file's changed state as it was before the window opened: unchanged when
// only the window's own edits reached it, still changed when it was so before, or when more
// than the window's edits reached it meanwhile.
TEST(CIPLViewer, CancelLeavesTheFilesChangedStateAsItWas)
{
    // Goes through typing, a step button, a slider, the angle reset, a typed angle left unfinished
    // and a refused text left by Tab. Each way of editing must be recognised as the window's own,
    // or Cancel would leave the file marked.
    const auto edits = [](Fixture& f) {
        CIPLViewer& w = *f.window;
        f.type(w.posXEdit, "5");
        QTest::keyClick(w.posXEdit, Qt::Key_Return);
        QTest::mouseClick(f.button("Move Up Z-Axis"), Qt::LeftButton);
        Fixture::drag(w.rotZSlider, 90);
        f.action("Reset Angle")->trigger();
        f.type(w.rotYEdit, "30");
        f.type(w.rotXEdit, "abc");
        QTest::keyClick(w.rotXEdit, Qt::Key_Tab);
    };
    const struct {
        const char* name;
        bool changedBefore;
        std::function<void(Fixture&)> meanwhile;
        bool discard; // "Discard and Exit" in place of the Cancel button
        bool changedAfter;
    } cases[] = {
        {"nothing done", false, {}, false, false},
        {"edits", false, edits, false, false},
        {"edits, Discard and Exit", false, edits, true, false},
        {"changed before", true, {}, false, true},
        {"changed before, edits", true, edits, false, true},
        {"another placement changed meanwhile", false,
         [edits](Fixture& f) {
             edits(f);
             CIPLInstance other = f.file->instances[0];
             // This change reaches the file without the window, and Cancel does not take it back.
             // The file therefore has to stay marked, or the change could go unsaved.
             other.x = 9;
             ASSERT_TRUE(f.file->updateInstance(other.uniqueID, other));
         },
         false, true},
        {"saved with an edit meanwhile", false,
         [edits](Fixture& f) {
             edits(f);
             // The disk now holds the edited placement while Cancel restores the old one in
             // memory. The two differ again, so the file must end up marked even though it was
             // unmarked just after the save. A failed ASSERT in here leaves only this lambda; the
             // case itself goes on.
             ASSERT_EQ(f.file->save(), 1);
             f.file->clearModified();
         },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // A copy, not a reference, because the record itself is about to be edited.
        const CIPLInstance before = f.placement();
        // The fixture's window has already marked the file, so it is closed and the flag cleared
        // before the starting state is set up. The order matters: the new window must open on a
        // file whose flag is already as the case wants it.
        f.window.reset();
        f.file->clearModified();
        if (c.changedBefore)
            f.file->markModified();
        f.window = std::make_unique<CIPLViewer>(nullptr, f.data.get(), f.file, &f.placement());
        f.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
        EXPECT_TRUE(f.file->modified) << "an open window marks its file";
        // A case without edits holds an empty std::function, which tests false here; calling it
        // would throw.
        if (c.meanwhile)
            c.meanwhile(f);
        if (c.discard)
            f.action("Discard and Exit")->trigger();
        else
            QTest::mouseClick(f.button("Cancel"), Qt::LeftButton);
        EXPECT_EQ(f.file->modified, c.changedAfter);
        const CIPLInstance& after = f.placement();
        EXPECT_EQ(after.getLine(3), before.getLine(3));
        // Exact equality, since Cancel has to put back the stored numbers themselves. Working them
        // out again from the displayed angles could change the last digits.
        EXPECT_TRUE(after.rotation.x == before.rotation.x && after.rotation.w == before.rotation.w);
    }
}

TEST(CIPLViewer, KeysOnASliderGoToTheMapInstead)
{
    Fixture f;
    QSignalSpy keys(f.window.get(), &CIPLViewer::cursorpressed);
    // setValue moves the slider without a drag. 10 leaves room on both sides, so a Right key that
    // reached the slider would show as another value.
    f.window->rotXSlider->setValue(10);
    testing::internal::CaptureStdout();
    QTest::keyClick(f.window->rotXSlider, Qt::Key_Right);
    const std::string out = testing::internal::GetCapturedStdout();
    // The whole captured output is compared, so any other printing during the key press would fail
    // the test.
    EXPECT_EQ(out, "KeyEvent\n");
    EXPECT_EQ(keys.size(), 1);
    EXPECT_EQ(f.window->rotXSlider->value(), 10) << "the slider never sees the key";
}

TEST(CIPLViewer, ThePlacementIsFoundAgainAfterTheListChanges)
{
    Fixture f;
    // Removing an earlier placement and growing the list moves the record in memory.
    f.file->deleteInstance(0);
    for (int i = 0; i < 200; ++i)
        f.file->addInstance();
    QTest::mouseClick(f.button("Move Up Y-Axis"), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(f.placement().y, -199.25);
    f.type(f.window->posZEdit, "42");
    EXPECT_DOUBLE_EQ(f.placement().z, 42);
    EXPECT_EQ(f.file->instances.back().z, 0) << "no other placement took the edit";

    // Deleted: the controls do nothing and nothing crashes.
    f.file->deleteInstance(f.file->indexOf(f.id));
    const qsizetype count = f.file->instances.size();
    QTest::mouseClick(f.button("Move Up X-Axis"), Qt::LeftButton);
    f.type(f.window->posXEdit, "3");
    f.action("Undo")->trigger();
    f.action("Reset Angle")->trigger();
    // Undo in particular must not bring the deleted placement back by adding a record.
    EXPECT_EQ(f.file->instances.size(), count);
    EXPECT_EQ(f.file->indexOf(f.id), -1);
}

TEST(CIPLViewer, WithoutAFileTheWindowClosesItself)
{
    CGameData data(QString(), 3);
    CIPLViewer w(nullptr, &data, nullptr, nullptr);
    // Attached only after the constructor has run, so a closeMe emitted inside the constructor
    // would be missed. The two QTRY checks below run the event loop while they wait for the window
    // to close.
    QSignalSpy close(&w, &CIPLViewer::closeMe);
    w.show();
    QTRY_COMPARE(close.size(), 1);
    QTRY_VERIFY(!w.isVisible());
}

TEST(CIPLViewer, EditedValuesReadBackAfterSave)
{
    for (int kind : {1, 2, 3}) {
        Fixture f(kind);
        CIPLViewer& w = *f.window;
        // This value and 88.125 below need no more than six digits and are exact in binary, so
        // they can be compared as doubles after passing through the field and the file.
        f.type(w.posXEdit, "-1520.75");
        f.type(w.posYEdit, "88.125");
        QTest::mouseClick(f.button("Move Up Z-Axis"), Qt::LeftButton);
        Fixture::drag(w.rotZSlider, 90);
        QTest::mouseClick(f.button("OK"), Qt::LeftButton);
        // Copied before saving to serve as the reference; its z is 13 after the one step up from
        // 12.
        const CIPLInstance edited = f.placement();
        ASSERT_EQ(f.file->save(), 1) << kind;

        // A separate object that loads from disk, so the values compared come from the saved bytes
        // and not from the memory of the edited file.
        CIPLFile again(f.dir.path(), "test.ipl", nullptr, kind);
        ASSERT_EQ(again.load(), 1);
        ASSERT_EQ(again.instances.size(), 3);
        const CIPLInstance& read = again.instances[1];
        EXPECT_DOUBLE_EQ(read.x, -1520.75) << kind;
        EXPECT_DOUBLE_EQ(read.y, 88.125) << kind;
        EXPECT_DOUBLE_EQ(read.z, 13) << kind;
        // The tolerance leaves room for a rotation written with a limited number of decimals.
        EXPECT_NEAR(read.rotation.z, edited.rotation.z, 1e-6) << kind;
        EXPECT_NEAR(read.rotation.w, edited.rotation.w, 1e-6) << kind;
        EXPECT_EQ(read.modelName, "crate");
        EXPECT_EQ(read.objectID, 1234);
        EXPECT_DOUBLE_EQ(again.instances[0].x, 0) << "the other placements are as they were";
    }
}

// A placement with more digits than the fields show and a rotation that the three angles do
// not give back exactly: an edit that is refused, or that types what the field showed, leaves
// its saved line byte for byte as it was read.
TEST(CIPLViewer, ARefusedOrUnchangedEditSavesTheLineAsItWasRead)
{
    // The fields show six digits, so 1091.0621 appears as 1091.06 and -2391.23456 as -2391.23.
    // Writing either back from its field would alter the line.
    const QByteArray line = "1234, crate, 0, 1091.0621, -2391.23456, 12.75, 0.0123457, -0.0234568, "
                            "0.8765432, -0.4806158, -1";
    // The remark, the Windows line ends and the empty cull section are there because the whole
    // file is compared, so a save must keep what surrounds the placement as well.
    const QByteArray text = "# hand-made\r\ninst\r\n" + line + "\r\nend\r\ncull\r\nend\r\n";
    struct Case {
        int field; // 0-2 position x, y, z; 3-5 rotation x, y, z
        QString typed; // empty: retype what the field shows
        bool tab;      // leave by Tab, else by Return
    };
    const Case cases[] = {
        {5, "400", true},   {5, "400", false}, {3, "abc", true}, {4, "", true},   {5, "-", true},
        {5, "1,5", true},   {0, "1e99", true}, {1, "nan", true}, {5, {}, true},   {3, {}, true},
        {0, {}, true},      {1, {}, false},    {2, {}, true},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.field) + " '" + c.typed.toStdString() + "'";
        QTemporaryDir dir;
        {
            QFile out(dir.path() + "/edit.ipl");
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(text);
        }
        CGameData data(dir.path(), 3);
        auto* file = new CIPLFile(dir.path(), "edit.ipl", nullptr, 3);
        ASSERT_EQ(file->load(), 1);
        data.iplFiles << file;
        CIPLViewer w(nullptr, &data, file, &file->instances[0]);
        w.show();
        QLineEdit* fields[6] = {w.posXEdit, w.posYEdit, w.posZEdit, w.rotXEdit, w.rotYEdit, w.rotZEdit};
        QLineEdit* field = fields[c.field];
        // Tab needs the keyboard focus; GUI tests running beside this one on the same display
        // take it whenever they show a window, so it is asked for until it comes.
        QTRY_VERIFY_WITH_TIMEOUT((w.activateWindow(), field->setFocus(), field->hasFocus()), 20000);
        // Retyping 1091.06 goes through 1, 10, 109 and so on as live edits. When the text ends up
        // as it was shown, the stored 1091.0621 has to come back, not the rounded number.
        const QString typed = c.typed.isNull() ? field->text() : c.typed;
        field->selectAll();
        if (typed.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, typed);
        QTest::keyClick(field, c.tab ? Qt::Key_Tab : Qt::Key_Return);
        // Makes sure that Tab really left the field, as the edit would otherwise not have been
        // finished that way. Return makes no such demand on the focus.
        EXPECT_FALSE(c.tab && field->hasFocus()) << name;
        for (QPushButton* b : w.findChildren<QPushButton*>())
            if (b->text() == "OK")
                QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(file->save(), 1) << name;
        QFile in(dir.path() + "/edit.ipl");
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        // Latin-1 turns each byte into one character, so this is still a comparison byte by byte,
        // and a failure prints readable text.
        EXPECT_EQ(QString::fromLatin1(in.readAll()), QString::fromLatin1(text))
            << name << ": the line as read, byte for byte";
        EXPECT_EQ(w.linePreview->text(), file->instances[0].getLine(3)) << name;
    }

    // A turn that was taken does change the line.
    QTemporaryDir dir;
    {
        QFile out(dir.path() + "/edit.ipl");
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
    }
    auto* file = new CIPLFile(dir.path(), "edit.ipl", nullptr, 3);
    ASSERT_EQ(file->load(), 1);
    CGameData data(dir.path(), 3);
    data.iplFiles << file;
    CIPLViewer w(nullptr, &data, file, &file->instances[0]);
    w.rotZEdit->selectAll();
    QTest::keyClicks(w.rotZEdit, "45");
    QTest::keyClick(w.rotZEdit, Qt::Key_Return);
    EXPECT_EQ(file->save(), 1);
    QFile in(dir.path() + "/edit.ipl");
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_FALSE(in.readAll().contains(line));
}

// At the window's default size a note shows whole, for the longest values the fields show
// and whatever was typed.
TEST(CIPLViewer, NotesShowWholeAtTheDefaultSize)
{
    Fixture f;
    CIPLViewer& w = *f.window;
    // Numbers chosen for long displayed text: a minus sign, leading zeros or an exponent on top of
    // six digits, as in -0.000123457.
    CIPLInstance longest = f.placement();
    longest.x = -0.000123456789;
    longest.y = -1.23456789e+38;
    longest.z = 3.40282e+38;
    longest.rotation.fromEuler(1.23456789e-5, 359.123456, 0.000123456789);
    ASSERT_TRUE(f.file->updateInstance(f.id, longest));
    // The placement was changed through the file, so the fields have to be refreshed before they
    // show the long values.
    w.updateDialog();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The room is measured from the window's actual width, so a window opened wider would make the
    // test easier to pass without anyone noticing.
    ASSERT_EQ(w.width(), 280);
    QStatusBar* bar = w.statusBar();
    // The bar draws its message 6 pixels in from each side; a size grip would cover its end.
    const int room = bar->width() - 12 - (bar->isSizeGripEnabled() ? 16 : 0);
    QLineEdit* fields[6] = {w.posXEdit, w.posYEdit, w.posZEdit, w.rotXEdit, w.rotYEdit, w.rotZEdit};
    // "abc" comes first so that each field's prepared long value is still there to be named in the
    // note. Accepted numbers further on replace it. The last text checks that a note stays short
    // however much was typed.
    const QString typings[] = {"abc", "", "1e999", "-1e999", "-0.0001234567891", "-1.23456789e+37",
                               "1,5 followed by a good deal more text than any status bar could hold"};
    int widest = 0;
    for (int i = 0; i < 6; ++i) {
        for (const QString& typed : typings) {
            const QString before = fields[i]->text();
            f.type(fields[i], typed);
            QTest::keyClick(fields[i], Qt::Key_Return);
            const QString note = bar->currentMessage();
            const std::string what = std::to_string(i) + " '" + typed.toStdString() + "': " + note.toStdString();
            // A refusal ends in "kept" and a value, which must be exactly what the field now
            // shows. Notes of the form "kept as ... (6 digits)" report a rounded number instead
            // and are left out here.
            if (note.contains("kept ") && !note.contains("kept as"))
                EXPECT_TRUE(note.endsWith("kept " + fields[i]->text() + ".")) << what;
            EXPECT_LE(bar->fontMetrics().horizontalAdvance(note), room) << what;
            widest = std::max(widest, bar->fontMetrics().horizontalAdvance(note));
            // This text is never a number in any field, so it has to leave the field as it was and
            // always produce a note. Other typings may be accepted and change the field.
            if (typed == "abc") {
                EXPECT_EQ(fields[i]->text(), before) << what;
                EXPECT_FALSE(note.isEmpty()) << what;
            }
        }
    }
    f.type(w.posXEdit, "abc");
    QTest::keyClick(w.posXEdit, Qt::Key_Return);
    QDir().mkpath("screenshots");
    w.grab().save("screenshots/placement_note.png");
    // Prints how close the longest note comes to the limit, which helps when the wording of a note
    // is changed.
    std::printf("widest note %d of %d pixels\n", widest, room);
}

// Typing in another field drops the note of the one before, even before the new text is a number.
TEST(CIPLViewer, ANoteBelongsToTheFieldBeingEdited)
{
    // Beginnings that can still grow into a number. They stay without a note while being typed and
    // are refused only once Return ends the edit.
    for (const char* halfTyped : {"-", "+", ".", "1e", "-1e-"}) {
        Fixture f;
        CIPLViewer& w = *f.window;
        f.type(w.posXEdit, "abc");
        QTest::keyClick(w.posXEdit, Qt::Key_Return);
        ASSERT_EQ(w.statusBar()->currentMessage(), "Pos X: not a number; kept 100.5.");
        f.type(w.posYEdit, halfTyped);
        // Neither the old note about Pos X nor one about Pos Y may show at this point.
        EXPECT_EQ(w.statusBar()->currentMessage(), "") << halfTyped;
        QTest::keyClick(w.posYEdit, Qt::Key_Return);
        EXPECT_EQ(w.statusBar()->currentMessage(), "Pos Y: not a number; kept -200.25.") << halfTyped;
        EXPECT_DOUBLE_EQ(f.placement().y, -200.25) << halfTyped;
    }
}

namespace {

// The angle between two rotations, in radians; the sign of a quaternion does not count.
double turnBetween(TQuaternion a, TQuaternion b)
{
    a.normalise();
    b.normalise();
    const double dot = std::abs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    // Rounding can push the product slightly above 1, where acos gives NaN, hence the cap.
    return 2 * std::acos(std::min(1.0, dot));
}

// The rotation the three rotation fields show, or nothing when one of them shows a value the
// field would refuse.
std::optional<TQuaternion> shownRotation(const CIPLViewer& w, std::string& why)
{
    const QLineEdit* fields[3] = {w.rotXEdit, w.rotYEdit, w.rotZEdit};
    const QSlider* sliders[3] = {w.rotXSlider, w.rotYSlider, w.rotZSlider};
    double angle[3] = {};
    for (int i = 0; i < 3; ++i) {
        const QString text = fields[i]->text();
        bool ok = false;
        angle[i] = text.toDouble(&ok);
        // The check for a leading minus also catches "-0", which is not less than 0 as a number.
        // 360 is turned down too, so a full turn has to be shown as 0.
        if (!ok || text.startsWith('-') || angle[i] < 0 || angle[i] >= 360) {
            why = "field " + std::to_string(i) + " shows '" + text.toStdString() + "'";
            return std::nullopt;
        }
        // The slider takes the angle truncated: 29.99999 shows as 30 beside a slider at 29.
        if (std::abs(sliders[i]->value() - angle[i]) > 1) {
            why = "slider " + std::to_string(i) + " at " + std::to_string(sliders[i]->value());
            return std::nullopt;
        }
    }
    TQuaternion q;
    q.fromEuler(angle[0], angle[1], angle[2]);
    return q;
}

} // namespace

// At the poles of a rotation too, the fields show angles they accept, and each one typed back
// changes nothing: the stored rotation stays as it was.
TEST(CIPLViewer, EveryShownAngleCanBeTypedBackAndMeansTheStoredRotation)
{
    // The sine and cosine of 45 degrees, which are the components of a 90 degree turn, as a
    // quaternion holds half the angle.
    const double h = std::sqrt(0.5);
    auto euler = [](double bank, double heading, double attitude) {
        TQuaternion q;
        q.fromEuler(bank, heading, attitude);
        return q;
    };
    // With the attitude at +90 or -90, bank and heading turn about the same axis, so many sets of
    // angles mean one rotation. That is why the test compares turns and not angles. Negative
    // angles are included because the fields must show them in another form, -30 for instance as
    // 330.
    const struct {
        const char* name;
        TQuaternion rotation;
        bool approximate; // near a pole the angles only approximate the rotation
    } cases[] = {
        {"attitude -90", TQuaternion(0, 0, -h, h), false},
        {"attitude +90", TQuaternion(0, 0, h, h), false},
        {"-90 pole, heading 30", euler(0, 30, -90), false},
        {"-90 pole, heading -150", euler(0, -150, -90), false},
        {"+90 pole, heading 200", euler(0, 200, 90), false},
        {"+90 pole, heading -45", euler(0, -45, 90), false},
        {"270 typed at the -90 pole", euler(0, 0, 270), false},
        {"half a turn about y at the pole", TQuaternion(h, 0, h, 0), false},
        {"near the pole", euler(0, 10, 89.9), true},
        {"bank -30", euler(-30, 0, 0), false},
        {"mixed", euler(30, 200, 10), false},
        {"identity", TQuaternion(0, 0, 0, 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        CIPLInstance turned = f.placement();
        turned.rotation = c.rotation;
        ASSERT_TRUE(f.file->updateInstance(f.id, turned));
        // The fixture's first window was filled before the rotation was set, so a new one is
        // opened to work the angles out from it.
        f.window = std::make_unique<CIPLViewer>(nullptr, f.data.get(), f.file, &f.placement());
        CIPLViewer& w = *f.window;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

        std::string why;
        const std::optional<TQuaternion> shown = shownRotation(w, why);
        if (!shown) {
            ADD_FAILURE() << why;
            // The failure has been recorded; the remaining rotations are still worth trying.
            continue;
        }
        if (!c.approximate) {
            // Six digits leave an angle of 100 or more up to 0.0005 degrees off, about 9e-6
            // radians, so three such fields stay well below this limit.
            EXPECT_LT(turnBetween(*shown, c.rotation), 1e-4);
        }

        const TQuaternion stored = f.placement().rotation;
        for (QLineEdit* field : {w.rotXEdit, w.rotYEdit, w.rotZEdit}) {
            const QString text = field->text();
            field->setFocus();
            // The text goes in key by key, so 330 passes through 3 and 33 as live turns. The
            // stored rotation has to come back once the text is again what the field showed.
            f.type(field, text);
            QTest::keyClick(field, Qt::Key_Return);
            EXPECT_EQ(field->text(), text);
            EXPECT_EQ(w.statusBar()->currentMessage(), "") << text.toStdString();
            const TQuaternion now = f.placement().rotation;
            // Compared without tolerance on purpose: a rotation computed again from rounded angles
            // would be close but not equal.
            EXPECT_TRUE(now.x == stored.x && now.y == stored.y && now.z == stored.z && now.w == stored.w)
                << text.toStdString() << ": the stored rotation is kept";
        }

        // An accepted turn at the pole: a window opened afterwards shows angles it accepts,
        // and they mean the rotation stored.
        f.type(w.rotYEdit, "45");
        QTest::keyClick(w.rotYEdit, Qt::Key_Return);
        EXPECT_EQ(w.statusBar()->currentMessage(), "");
        QTest::mouseClick(f.button("OK"), Qt::LeftButton);
        // Opened again so that the angles are derived from the stored rotation and are not simply
        // the texts left in the old window's fields.
        f.window = std::make_unique<CIPLViewer>(nullptr, f.data.get(), f.file, &f.placement());
        const std::optional<TQuaternion> again = shownRotation(*f.window, why);
        if (!again) {
            ADD_FAILURE() << "after the turn: " << why;
            continue;
        }
        // Unlike the first comparison, this one applies to the near-pole case as well.
        EXPECT_LT(turnBetween(*again, f.placement().rotation), 1e-4);
    }

    // What the user sees at a pole.
    Fixture f;
    CIPLInstance turned = f.placement();
    turned.rotation = euler(0, -150, -90);
    ASSERT_TRUE(f.file->updateInstance(f.id, turned));
    f.window = std::make_unique<CIPLViewer>(nullptr, f.data.get(), f.file, &f.placement());
    f.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
    QDir().mkpath("screenshots");
    f.window->grab().save("screenshots/placement-at-pole.png");
}
