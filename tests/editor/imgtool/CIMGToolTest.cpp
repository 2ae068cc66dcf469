/*
 * Drives the tool window through real mouse clicks and triggered actions on archives written to a
 * temporary installation, then reads back its models, labels and action states. A fixture adds
 * three archives before each test; a test then opens a window, clicks an archive to make it
 * current, and presses rows or triggers commands. Archives must be added before the window is
 * built, since the tests expect its list to hold them from the start. Chooser tests build the same
 * window with a flag of 1 and follow its accept and reject signals.
 */
#include "ImgToolTestSupport.h"

#include "editor/archive/CIMG.h"
#include "editor/archive/CIMGList.h"
#include "editor/imgtool/CIMGTree.h"
#include "editor/imgtool/CIMGTreeView.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QHeaderView>
#include <QTimer>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

namespace {

// QIcon has no equality operator, so icons are compared by the pixels they render. Both sides must
// be rendered at the same size for the comparison to mean anything.
QImage iconImage(const QIcon& icon)
{
    return icon.pixmap(22, 22).toImage();
}

// Separators become "-", so one list comparison checks the texts, their order and the grouping of
// a menu.
QStringList actionTexts(const QList<QAction*>& actions)
{
    QStringList out;
    for (QAction* a : actions)
        out << (a->isSeparator() ? QString("-") : a->text());
    return out;
}

// Each test gets its own installation and archives, so deleting entries or rebuilding in one test
// can't affect another.
class ToolWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The names probe the type and filter rules: mixed case, an extension in the middle of a
        // name, two extensions in one name, and none at all. The sizes matter too: 3000 and 5000
        // bytes round up to two and three 2048-byte sectors, while the small entries take one
        // sector each.
        first = inst.addArchive("models/gta3", 2,
                                {{"ROAD.DFF", pattern(3000, 1)},
                                 {"road.txd", pattern(100, 2)},
                                 {"a.dff.bak", pattern(10, 3)},
                                 {"x.dff.txd", pattern(10, 4)},
                                 {"readme", pattern(5000, 5)},
                                 {"lan_stream0.ipl", pattern(10, 6)},
                                 {"bridge.col", pattern(10, 7)}});
        second = inst.addArchive("models/gta_int", 1, {{"Car.DFF", pattern(10, 8)}, {"car.txd", pattern(10, 9)}});
        empty = inst.addArchive("models/empty", 2, {});
    }

    ToolInstallation inst{3};
    // These point at the objects addArchive returned, in the order of the archive list: item 0 is
    // first, item 1 is second, item 2 is empty.
    CIMG* first = nullptr;
    CIMG* second = nullptr;
    CIMG* empty = nullptr;
};

TEST_F(ToolWindow, BuildsMenusToolbarAndArchiveList)
{
    auto tool = shownTool(inst.data.get());
    const QList<QAction*> menus = tool->menuBar()->actions();
    ASSERT_EQ(actionTexts(menus), QStringList({"File", "Edit", "View"}));
    EXPECT_EQ(actionTexts(menus[0]->menu()->actions()),
              QStringList({"New...", "Close", "-", "Import File(s)", "Extract File(s)", "Rebuild Archive", "-", "Exit"}));
    EXPECT_EQ(actionTexts(menus[1]->menu()->actions()), QStringList({"Delete Item(s)", "Find File"}));
    EXPECT_EQ(actionTexts(menus[2]->menu()->actions()), QStringList({"Preview File", "Show"}));
    EXPECT_EQ(actionTexts(menus[2]->menu()->actions()[1]->menu()->actions()),
              QStringList({"Everything", "Only 3D Models", "Only Texture Dictionary Files", "Only Collision Files",
                           "Only Binary IPL Files"}));
    auto* bar = tool->findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->windowTitle(), "Tools");
    EXPECT_EQ(actionTexts(bar->actions()), QStringList({"New...", "Import File(s)", "Extract File(s)", "Preview File",
                                                        "Rebuild Archive", "Delete Item(s)", "Find File"}));
    // These commands need an archive or a selected entry, so they start disabled. New and Find
    // File are left out of the loop because they don't belong to this group.
    for (QAction* a : {tool->closeAction, tool->importAction, tool->extractAction, tool->previewAction,
                       tool->rebuildAction, tool->deleteAction})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    EXPECT_TRUE(tool->everythingAction->isChecked());

    ASSERT_EQ(tool->archiveList->topLevelItemCount(), 3);
    EXPECT_EQ(tool->archiveList->topLevelItem(0)->text(0), "gta3");
    EXPECT_EQ(tool->archiveList->topLevelItem(1)->text(0), "gta_int");
    EXPECT_EQ(tool->archiveList->headerItem()->text(0), "Archive Name");
    // Listing the archives must not select one: the current item and the current archive both stay
    // null until the user clicks.
    EXPECT_EQ(tool->archiveList->currentItem(), nullptr);
    EXPECT_EQ(tool->currentArchive, nullptr);
    EXPECT_EQ(tool->archiveLabel->text(), "<font color='dark blue'>Image Archive: Ready.</font>");
    EXPECT_EQ(tool->statusBar()->currentMessage(), "Ready.");
    EXPECT_TRUE(tool->countLabel->text().isEmpty());
    // The window was made with a chooser value of 0, so the OK button and the name field exist but
    // stay hidden.
    EXPECT_FALSE(tool->okButton->isVisible());
    EXPECT_FALSE(tool->chooserName->isVisible());
}

TEST(ToolWindowKinds, NewArchiveOnlyForSanAndreas)
{
    // The window is built afresh for each kind, and only kind 3 may have the first File action,
    // "New...", enabled.
    for (int kind : {1, 2, 3}) {
        ToolInstallation inst(kind);
        CIMGTool tool(nullptr, inst.data.get(), 0);
        const QList<QAction*> file = tool.menuBar()->actions()[0]->menu()->actions();
        EXPECT_EQ(file[0]->isEnabled(), kind == 3) << kind;
    }
}

TEST_F(ToolWindow, ClickingAnArchiveListsItsEntries)
{
    auto tool = shownTool(inst.data.get());
    // Taken before the click, so that the later pointer comparison can tell a kept item from a new
    // one with the same text.
    QTreeWidgetItem* clicked = tool->archiveList->topLevelItem(0);
    clickArchive(*tool, 0);
    EXPECT_EQ(tool->currentArchive, first);
    // The clicked item outlives the refill that the click starts.
    EXPECT_EQ(tool->archiveList->topLevelItem(0), clicked);
    EXPECT_EQ(tool->archiveList->currentItem(), clicked);
    EXPECT_TRUE(tool->importAction->isEnabled());
    EXPECT_TRUE(tool->rebuildAction->isEnabled());
    EXPECT_TRUE(tool->closeAction->isEnabled());

    ASSERT_EQ(tool->entryModel->rows.size(), 7);
    const CIMGTreeRow& road = tool->entryModel->rows[0];
    EXPECT_EQ(road.name, "ROAD.DFF");
    EXPECT_EQ(road.type, "3D Model");
    EXPECT_EQ(road.size, "4k");
    // The stored offset counts 2048-byte sectors, while the row shows the byte offset in
    // hexadecimal: sector 1 would read "800", sector 3 "1800". The 3000 bytes of this entry fill
    // two sectors, 4096 bytes, hence the "4k" above.
    EXPECT_EQ(road.offset, QString::number(first->entries[0].offset * 2048, 16));
    // The type does not depend on the end of the name alone: "a.dff.bak" still counts as a 3D
    // model. Where a name holds both extensions, as "x.dff.txd" does, Texture Dictionary wins.
    const QStringList types = {"3D Model", "Texture Dictionary", "3D Model", "Texture Dictionary",
                               "Unknown", "Binary IPL File", "Collision File"};
    for (int i = 0; i < types.size(); ++i)
        EXPECT_EQ(tool->entryModel->rows[i].type, types[i]) << i;
    // 5000 bytes need three sectors, 6144 bytes, so the size reads 6k and not 5k.
    EXPECT_EQ(tool->entryModel->rows[4].size, "6k");
    EXPECT_EQ(tool->countLabel->text(), "7 Files");
    EXPECT_EQ(tool->statusBar()->currentMessage(), "Version 2 Archive");
    EXPECT_EQ(tool->archiveLabel->text(), "<font color='dark blue'>Image Archive: gta3</font>");
    EXPECT_EQ(tool->entryView->model()->rowCount(), 7);

    clickArchive(*tool, 1);
    EXPECT_EQ(tool->currentArchive, second);
    EXPECT_EQ(listedNames(*tool), QStringList({"Car.DFF", "car.txd"}));
    EXPECT_EQ(tool->statusBar()->currentMessage(), "Version 1 Archive");

    // An empty archive must clear the rows left by the one before it and still report a count.
    clickArchive(*tool, 2);
    EXPECT_TRUE(tool->entryModel->rows.isEmpty());
    EXPECT_EQ(tool->countLabel->text(), "0 Files");
    saveScreenshot(*tool, "imgtool_listing.png");
}

// The rows the view itself lays out, walked from the first one down.
int viewRows(QTreeView* view)
{
    // Asking the model for its row count would miss a view whose layout is out of date. Following
    // indexBelow counts what the view itself holds; with an empty model the first index is invalid
    // and the result is 0.
    int n = 0;
    for (QModelIndex i = view->model()->index(0, 0); i.isValid(); i = view->indexBelow(i))
        ++n;
    return n;
}

TEST_F(ToolWindow, EveryArchiveShownListsEveryEntry)
{
    // The two archives added here come after the fixture's three, so they are items 3 and 4 of the
    // archive list.
    ToolInstallation::Entries many;
    for (int i = 0; i < 31; ++i)
        many.append({QString("item%1.dff").arg(i), pattern(10, i)});
    inst.addArchive("models/many", 2, many);
    ToolInstallation::Entries one = {{"only.txd", pattern(10, 1)}};
    inst.addArchive("models/one", 1, one);

    auto tool = shownTool(inst.data.get());
    // The order of visits covers growth from 1 row to 31, shrinking to 7 and then to 0, and growth
    // again from an empty list and from a short one. A view that kept the old row count would fail
    // at one of these steps.
    const struct {
        int archive;
        int rows;
    } visits[] = {{4, 1}, {3, 31}, {0, 7}, {2, 0}, {3, 31}, {1, 2}, {3, 31}};
    for (const auto& v : visits) {
        clickArchive(*tool, v.archive);
        // Lets layout work that the view has queued run before its rows are walked.
        QCoreApplication::processEvents();
        EXPECT_EQ(viewRows(tool->entryView), v.rows) << "archive " << v.archive;
        EXPECT_EQ(tool->countLabel->text(), QString::number(v.rows) + " Files");
    }
    // A filter shrinks and grows the same archive's list.
    tool->onlyTXDAction->trigger();
    // Archive 3, the last one visited, holds only .dff names, so this filter leaves nothing.
    EXPECT_EQ(viewRows(tool->entryView), 0);
    tool->everythingAction->trigger();
    EXPECT_EQ(viewRows(tool->entryView), 31);
    // The last row can be reached and pressed.
    pressRow(*tool, 30);
    EXPECT_EQ(tool->entryView->currentIndex().row(), 30);
}

TEST_F(ToolWindow, ShowFiltersKeepNamesContainingTheExtension)
{
    auto tool = shownTool(inst.data.get());
    tool->onlyDFFAction->trigger(); // no archive yet: only the check mark moves
    EXPECT_TRUE(tool->onlyDFFAction->isChecked());
    EXPECT_TRUE(tool->entryModel->rows.isEmpty());
    EXPECT_TRUE(tool->countLabel->text().isEmpty());

    clickArchive(*tool, 0);
    // The filter chosen before any archive was open takes effect on the first listing. Matching
    // ignores case and looks anywhere in the name, which is why "ROAD.DFF" and "a.dff.bak" are
    // both kept.
    EXPECT_EQ(listedNames(*tool), QStringList({"ROAD.DFF", "a.dff.bak", "x.dff.txd"}));
    EXPECT_EQ(tool->countLabel->text(), "3 Files");
    // "x.dff.txd" passes the model filter above and the texture filter here, so the filters
    // overlap and their counts need not add up to the total of 7.
    const struct {
        QAction* action;
        QStringList names;
    } cases[] = {
        {tool->onlyTXDAction, {"road.txd", "x.dff.txd"}},
        {tool->onlyCOLAction, {"bridge.col"}},
        {tool->onlyIPLAction, {"lan_stream0.ipl"}},
        {tool->everythingAction, {"ROAD.DFF", "road.txd", "a.dff.bak", "x.dff.txd", "readme", "lan_stream0.ipl", "bridge.col"}},
    };
    for (const auto& c : cases) {
        c.action->trigger();
        EXPECT_EQ(listedNames(*tool), c.names) << c.action->text().toStdString();
        EXPECT_EQ(tool->countLabel->text(), QString::number(c.names.size()) + " Files");
    }
    // The label uses the same word for every count, one included.
    tool->onlyCOLAction->trigger();
    EXPECT_EQ(tool->countLabel->text(), "1 Files");
}

TEST_F(ToolWindow, ArchivesNeedingARebuildShowRed)
{
    auto tool = shownTool(inst.data.get());
    clickArchive(*tool, 0);
    const QImage plain = iconImage(QIcon(":/images/folder.png"));
    const QImage red = iconImage(QIcon(":/images/folderred.png"));
    EXPECT_EQ(iconImage(tool->archiveList->topLevelItem(0)->icon(0)), plain);

    // The entry is deleted on the archive itself, behind the window's back, so FileList has to be
    // called before the icon and the label can show the change.
    first->deleteFile("readme");
    tool->FileList();
    EXPECT_EQ(iconImage(tool->archiveList->topLevelItem(0)->icon(0)), red);
    EXPECT_EQ(iconImage(tool->archiveList->topLevelItem(1)->icon(0)), plain);
    EXPECT_EQ(tool->archiveLabel->text(), "<font color='dark blue'>Image Archive: gta3</font>"
                                          "<font color='red'>   --  Please Rebuild Archive!</font>");
    saveScreenshot(*tool, "imgtool_needs_rebuild.png");

    // Rebuilding clears the archive's modified flag and refreshes the window by itself; no
    // FileList call is needed here.
    tool->rebuild();
    EXPECT_FALSE(first->modified);
    EXPECT_EQ(iconImage(tool->archiveList->topLevelItem(0)->icon(0)), plain);
    EXPECT_EQ(tool->archiveLabel->text(), "<font color='dark blue'>Image Archive: gta3</font>");
}

TEST_F(ToolWindow, PressingEntriesEnablesCommandsAndPreviewOnlyForOne)
{
    auto tool = shownTool(inst.data.get());
    clickArchive(*tool, 0);
    pressRow(*tool, 1);
    EXPECT_TRUE(tool->extractAction->isEnabled());
    EXPECT_TRUE(tool->deleteAction->isEnabled());
    EXPECT_TRUE(tool->previewAction->isEnabled());
    // Ctrl adds row 3 to the selected row 1. Preview handles one entry, so it switches off at two,
    // while the plain press below replaces both and switches it on again.
    pressRow(*tool, 3, Qt::ControlModifier);
    EXPECT_EQ(tool->entryView->selectionModel()->selectedRows().size(), 2);
    EXPECT_FALSE(tool->previewAction->isEnabled());
    pressRow(*tool, 2);
    EXPECT_EQ(tool->entryView->selectionModel()->selectedRows().size(), 1);
    EXPECT_TRUE(tool->previewAction->isEnabled());
    // With nothing selected (a Ctrl-press on the only selected row) the chooser test copes.
    tool->extension = ".dff";
    tool->entryView->clearSelection();
    // Called directly, because a mouse press would select the row first. The handler gets a valid
    // index while the selection is empty, so it can't assume that a selected row exists.
    tool->objRightClick(tool->entryModel->index(2, 0));
    EXPECT_FALSE(tool->okButton->isEnabled());
    EXPECT_TRUE(tool->chooserName->text().isEmpty());
}

TEST_F(ToolWindow, HeaderClicksSortTheListedRows)
{
    auto tool = shownTool(inst.data.get());
    clickArchive(*tool, 0);
    auto click = [&](int section) { clickHeader(tool->entryView->header(), section); };
    // The first click on a column sorts descending, so the largest entry, "readme" at 6k, comes
    // first; the second click reverses the direction and it moves to the end.
    click(3);
    EXPECT_EQ(tool->entryModel->rows.first().name, "readme");
    click(3);
    EXPECT_EQ(tool->entryModel->rows.last().name, "readme");
    // Types sort by a fixed rank with Unknown last, so descending order puts "readme" on top.
    click(1);
    EXPECT_EQ(tool->entryModel->rows.first().type, "Unknown");
    click(1);
    // Both are 3D models, so their order comes from the earlier sorts. The size clicks leave
    // "a.dff.bak" ahead of "ROAD.DFF"; the descending type sort reverses equal keys, and the
    // ascending one then keeps them as they stand.
    EXPECT_EQ(listedNames(*tool).mid(0, 2), QStringList({"ROAD.DFF", "a.dff.bak"}));
    // Names compare case-sensitively, with capitals before small letters: "x.dff.txd" is the
    // highest and "ROAD.DFF" the lowest.
    click(0);
    EXPECT_EQ(tool->entryModel->rows.first().name, "x.dff.txd");
    click(0);
    EXPECT_EQ(tool->entryModel->rows.first().name, "ROAD.DFF");
    click(2);
    // Section 2 is the offset. The entry added last lies furthest into the archive, so descending
    // order starts with it.
    EXPECT_EQ(tool->entryModel->rows.first().name, "bridge.col");
}

TEST_F(ToolWindow, ChooserAcceptsOnlyNamesWithTheExtension)
{
    auto tool = shownTool(inst.data.get(), 1);
    // Set after construction and before any row is pressed, since each press compares the pressed
    // name with it. The match ignores case: "Car.DFF" is accepted for ".dff".
    tool->extension = ".dff";
    EXPECT_TRUE(tool->okButton->isVisible());
    EXPECT_FALSE(tool->okButton->isEnabled());
    EXPECT_EQ(tool->okButton->text(), "&OK");
    EXPECT_TRUE(tool->chooserName->isVisible());
    // The test finds this button by its text, mnemonic included, so a change of caption has to be
    // made here too.
    QPushButton* cancelButton = nullptr;
    for (QPushButton* b : tool->findChildren<QPushButton*>())
        if (b->text() == "&Cancel")
            cancelButton = b;
    ASSERT_NE(cancelButton, nullptr);

    clickArchive(*tool, 1);
    pressRow(*tool, 0);
    EXPECT_TRUE(tool->okButton->isEnabled());
    EXPECT_EQ(tool->chooserName->text(), "Car.DFF");
    pressRow(*tool, 1);
    // Pressing a name of the wrong type must also clear the earlier choice, or the field would
    // still offer "Car.DFF".
    EXPECT_FALSE(tool->okButton->isEnabled());
    EXPECT_TRUE(tool->chooserName->text().isEmpty());
    pressRow(*tool, 0);
    saveScreenshot(*tool, "imgtool_chooser.png");

    QSignalSpy accepted(tool.get(), &CIMGTool::accept), rejected(tool.get(), &CIMGTool::reject);
    QTest::mouseClick(tool->okButton, Qt::LeftButton);
    EXPECT_EQ(accepted.count(), 1);
    QTest::mouseClick(cancelButton, Qt::LeftButton);
    EXPECT_EQ(rejected.count(), 1);
    // Closing the window counts as cancelling, so reject is raised again: once by the button and
    // once here, two in all.
    tool->close();
    EXPECT_EQ(rejected.count(), 2);
    EXPECT_FALSE(tool->isVisible());
}

TEST_F(ToolWindow, ChooserInsideADialogReturnsThePickedName)
{
    QDialog dialog;
    auto* tool = new CIMGTool(&dialog, inst.data.get(), 1);
    // The window only emits accept and reject. The host dialog must connect them to its own slots,
    // or exec would not end when a button is pressed.
    QObject::connect(tool, &CIMGTool::accept, &dialog, &QDialog::accept);
    QObject::connect(tool, &CIMGTool::reject, &dialog, &QDialog::reject);
    tool->extension = ".txd";
    // Finding a name opens the archive that holds it and picks the entry, so OK is ready without a
    // click in either list.
    tool->find("car.txd");
    EXPECT_EQ(tool->currentArchive, second);
    EXPECT_EQ(tool->chooserName->text(), "car.txd");
    ASSERT_TRUE(tool->okButton->isEnabled());
    // exec blocks until the dialog ends, so the click is queued beforehand and runs inside the
    // dialog's own event loop.
    QTimer::singleShot(0, tool, [tool] {
        tool->show();
        tool->okButton->click();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(tool->chooserName->text(), "car.txd");
    // Deleting a child takes it out of its parent's list, so the dialog, which is destroyed later,
    // won't delete it again.
    delete tool;
}

TEST_F(ToolWindow, CloseAsksToRebuildWhileModified)
{
    auto tool = shownTool(inst.data.get());
    clickArchive(*tool, 0);
    // Only the window's own flag is set; the archive has no pending change. This isolates the
    // question asked on closing.
    tool->modified = true;
    {
        // The answerer must exist before the action is triggered, because the message box holds up
        // the trigger call until it is answered. The inner scope ends this answerer before the
        // next one starts.
        BoxAnswerer boxes({QMessageBox::No});
        tool->closeAction->trigger();
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_EQ(boxes.seen[0].title, "Warning");
        EXPECT_EQ(boxes.seen[0].text, "This archive has been modified. Changes will not be saved until you rebuild "
                                      "the archive.<br />Would you like to do this now?");
    }
    EXPECT_EQ(tool->currentArchive, nullptr);
    // Answering No closes the archive without rebuilding and keeps the flag set, which is why the
    // second close below asks again.
    EXPECT_TRUE(tool->modified);
    EXPECT_TRUE(tool->entryModel->rows.isEmpty());
    EXPECT_FALSE(tool->closeAction->isEnabled());
    EXPECT_EQ(tool->statusBar()->currentMessage(), "Ready.");
    EXPECT_TRUE(tool->countLabel->text().isEmpty());
    EXPECT_EQ(tool->archiveLabel->text(), "<font color='dark blue'>Image Archive: Ready.</font>");
    {
        BoxAnswerer boxes({QMessageBox::No});
        tool->fileClose(); // asks again, even with nothing open
        EXPECT_EQ(boxes.seen.size(), 1);
    }
}

} // namespace
