// The bookmarks dialog against a map view: add, save, move the camera, reorder, remove.
#include "AppTestSupport.h"
#include "editor/app/BookmarksFile.h"
#include "editor/app/CBookMarks.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

using apptest::PromptLog;
using apptest::WorkingFolder;

namespace {

// The seven numbers are camera x, y, z, height offset, yaw, pitch and roll. Each row has its own
// values, so a mix-up of rows shows.
const QByteArray kThree = "<bookmark id=0>Docks</bookmark><location id=0>1:2:3:4:5:6:7</location>\r\n"
                          "<bookmark id=1>Hill</bookmark><location id=1>10:20:30:0:90:45:0</location>\r\n"
                          "<bookmark id=2>Bridge</bookmark><location id=2>-5:-6:7.5:0:0:0:0</location>\r\n";

} // namespace

TEST(BookmarksTest, AddThenOkWritesTheCameraWithSixDigits)
{
    // The bookmarks file is found through the current folder, so this comes before any dialog. The
    // PromptLog must also be in place before a click, or a modal box would block the test.
    WorkingFolder wf;
    PromptLog prompts;
    prompts.textReply = "Tower";
    CMapView view(nullptr, nullptr);
    view.camX = 1234.5678f;
    view.camY = 2500000.0f;
    view.camZ = 45.0f;
    view.heightOffset = -3.25f;
    view.yaw = 90.0f;
    view.pitch = 12.5f;
    view.roll = 0.0f;
    CBookMarks dialog(nullptr, &view);
    EXPECT_EQ(dialog.windowTitle(), "Bookmarks");
    EXPECT_EQ(dialog.minimumSize(), QSize(500, 340));
    dialog.addClick();
    ASSERT_EQ(dialog.bookmarkList->topLevelItemCount(), 1);
    EXPECT_EQ(prompts.asked, QStringList{"Add Current Position as a bookmark|Please choose a name for this location."});
    // After an add on an empty list the row buttons wait for a click.
    EXPECT_FALSE(dialog.removeButton->isEnabled());
    EXPECT_FALSE(dialog.moveToButton->isEnabled());
    EXPECT_FALSE(dialog.moveUpButton->isEnabled());
    EXPECT_FALSE(dialog.moveDownButton->isEnabled());
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.okClicked();
    EXPECT_EQ(accepted.size(), 1);
    // Each camera field has a different value, so two swapped fields would change this text.
    // 2500000 is written as 2.5e+06.
    EXPECT_EQ(wf.bytes("bookmarks.ini"),
              "<bookmark id=0>Tower</bookmark><location id=0>1234.57:2.5e+06:45:-3.25:90:12.5:0</location>\r\n");

    // A cancelled name prompt adds nothing.
    prompts.textGiven = false;
    // A new dialog loads the bookmark saved above, so the count stays at 1 and not at 0.
    CBookMarks again(nullptr, &view);
    again.addClick();
    EXPECT_EQ(again.bookmarkList->topLevelItemCount(), 1);
}

TEST(BookmarksTest, MoveToLocationSetsTheCameraAndClosesWithoutSaving)
{
    WorkingFolder wf;
    wf.write("bookmarks.ini", kThree);
    PromptLog prompts;
    CMapView view(nullptr, nullptr);
    CBookMarks dialog(nullptr, &view);
    ASSERT_EQ(dialog.bookmarkList->topLevelItemCount(), 3);
    EXPECT_EQ(dialog.bookmarkList->topLevelItem(1)->text(1), "Hill");
    dialog.addClick(); // an unsaved change
    dialog.bookmarkList->setCurrentItem(dialog.bookmarkList->topLevelItem(1));
    // Selecting a row from code is not a click, so the click handler is called by hand to bring
    // the buttons up to date.
    dialog.itemClicked();
    EXPECT_TRUE(dialog.moveToButton->isEnabled());
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.itemDoubleClicked();
    EXPECT_EQ(accepted.size(), 1);
    EXPECT_FLOAT_EQ(view.camX, 10);
    EXPECT_FLOAT_EQ(view.camY, 20);
    EXPECT_FLOAT_EQ(view.camZ, 30);
    EXPECT_FLOAT_EQ(view.heightOffset, 0);
    EXPECT_FLOAT_EQ(view.yaw, 90);
    EXPECT_FLOAT_EQ(view.pitch, 45);
    // The added row must not reach the file: moving the camera accepts the dialog, yet only OK
    // saves.
    EXPECT_EQ(wf.bytes("bookmarks.ini"), kThree);
}

TEST(BookmarksTest, ReorderAndRemoveFollowTheRowButtons)
{
    WorkingFolder wf;
    wf.write("bookmarks.ini", kThree);
    PromptLog prompts;
    CMapView view(nullptr, nullptr);
    CBookMarks dialog(nullptr, &view);
    dialog.bookmarkList->setCurrentItem(dialog.bookmarkList->topLevelItem(0));
    dialog.itemClicked();
    EXPECT_FALSE(dialog.moveUpButton->isEnabled());
    EXPECT_TRUE(dialog.moveDownButton->isEnabled());
    // The order goes from Docks, Hill, Bridge to Hill, Docks, Bridge, and the selection stays on
    // Docks, so the removal below takes Docks and not Hill.
    dialog.moveDown();
    EXPECT_EQ(dialog.bookmarkList->topLevelItem(1)->text(1), "Docks");
    EXPECT_TRUE(dialog.moveUpButton->isEnabled());
    // The PromptLog answers yes unless told otherwise, so the removal goes through.
    dialog.removeClicked();
    ASSERT_EQ(dialog.bookmarkList->topLevelItemCount(), 2);
    EXPECT_EQ(dialog.bookmarkList->currentItem()->text(1), "Hill");
    EXPECT_EQ(prompts.asked.last(),
              "Delete Bookmark|Are you sure you want to remove this item from your bookmarks list?");
    dialog.okClicked();
    // The rows left must be numbered again from 0. With their old IDs 1 and 2 the file would read
    // back empty, as reading stops at the first missing ID.
    EXPECT_EQ(BookmarksFile::read(),
              (QList<BookmarksFile::Row>{{"10:20:30:0:90:45:0", "Hill"}, {"-5:-6:7.5:0:0:0:0", "Bridge"}}));
}

TEST(BookmarksTest, AFailedSaveIsReportedAndTheDialogStaysOpen)
{
    WorkingFolder wf;
    // A folder with the file's name makes the save fail.
    QDir(wf.path()).mkdir("bookmarks.ini");
    PromptLog prompts;
    CMapView view(nullptr, nullptr);
    CBookMarks dialog(nullptr, &view);
    dialog.addClick();
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.okClicked();
    EXPECT_EQ(accepted.size(), 0);
    // The first prompt asked for the name, the second reports the failure. The test stops on
    // another count because the next line reads entry 1.
    ASSERT_EQ(prompts.asked.size(), 2);
    EXPECT_TRUE(prompts.asked[1].startsWith("Bookmarks|The bookmarks could not be saved."));
    // The row is still in the list, so nothing the user entered is lost by the failed save.
    EXPECT_EQ(dialog.bookmarkList->topLevelItemCount(), 1);
}

// Every button of the dialog shows its text whole, "&Move to location" the widest of them.
TEST(BookmarksTest, EveryButtonShowsItsTextWhole)
{
    WorkingFolder wf;
    CMapView view(nullptr, nullptr);
    CBookMarks dialog(nullptr, &view);
    dialog.show();
    // cutTexts passes over widgets that are not visible, so without a shown window the check below
    // would succeed without measuring anything.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QWidget* panel = dialog.moveToButton->parentWidget();
    EXPECT_EQ(apptest::cutTexts(panel).join('|').toStdString(), "");
    // The "&" only marks the shortcut key and takes no room, so the text is measured without it.
    EXPECT_GE(dialog.moveToButton->contentsRect().width(),
              dialog.moveToButton->fontMetrics().horizontalAdvance(QStringLiteral("Move to location")));
    dialog.grab().save(apptest::screenshotPath("bookmarks.png"));
}
