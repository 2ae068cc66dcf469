// The placement panel driven through its widgets on a generated installation; the data model
// and the files on disk show each command's effect.
#include "PlacementTestSupport.h"
#include "editor/definitions/CIDEModel.h"
#include "editor/placement/CIDEChooser.h"
#include "editor/placement/CIDECTree.h"
#include "editor/data/CIPLFile.h"
#include "editor/placement/CFileTree.h"
#include "editor/placement/CIPLFinder.h"
#include "editor/placement/CIPLTree.h"
#include "editor/placement/CTree3.h"
#include "editor/placement/CTree4.h"
#include "editor/placement/CTreeItem.h"
#include "tests/fixtures/FeedbackRecorder.h"

#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace placementtest;

namespace {

using Buttons = std::array<bool, 6>;
// Short names for the button states. The six places stand for save, delete file, new, edit,
// duplicate and delete item, in that order.
constexpr bool on = true;
constexpr bool off = false;

// The index is used unchecked, so the path must be a listed one. The pointer leads to the live
// data, so a change made through it is what the panel works on next.
CIPLFile* file(Panel& p, const QString& path)
{
    return p.inst.data->iplFiles[p.inst.indexOf(path)];
}

// Reads the stored order from the data, while the panel's ids() reads the rows. Comparing both
// tells a wrong list from a wrong view.
QList<int> objectIDs(const CIPLFile* f)
{
    QList<int> out;
    for (const CIPLInstance& i : f->instances)
        out << i.objectID;
    return out;
}

} // namespace

TEST(CIPLTree, StartsWithOnlyNewFileAndFindAndEveryFileInDatOrder)
{
    Panel p;
    EXPECT_EQ(p.buttons(), (Buttons{off, off, off, off, off, off}));
    EXPECT_TRUE(p.tree->newFileButton->isEnabled());
    EXPECT_TRUE(p.tree->findChild<QPushButton*>("findObjectButton")->isEnabled());
    QStringList expected;
    for (const CIPLFile* f : std::as_const(p.inst.data->iplFiles))
        expected << f->relativePath;
    EXPECT_EQ(p.paths(), expected);
    EXPECT_TRUE(p.tree->fileView->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_EQ(p.tree->itemModel->rowCount(), 0);
    EXPECT_TRUE(p.tree->currentFile.isEmpty());
    EXPECT_TRUE(p.tree->fileView->isColumnHidden(0));
    EXPECT_TRUE(p.tree->itemView->isColumnHidden(0));
    // A file and one of its placements are picked first, so the picture shows both lists filled.
    p.clickFile(zoo);
    p.clickItem(1);
    p.screenshot("placement_panel.png");
}

TEST(CIPLTree, ClickingAFileListsItsPlacementsAndNamesItForTheMap)
{
    Panel p;
    p.clickFile(hills);
    EXPECT_EQ(p.ids(), (QList<int>{1001, 1002, 2002}));
    EXPECT_EQ(p.names(), (QStringList{"barrel", "lamppost", "boathouse"}));
    // The whole list is compared, so one click has to report its file exactly once.
    EXPECT_EQ(p.contexts, (QList<int>{p.inst.indexOf(hills)}));
    EXPECT_EQ(p.tree->currentFile, hills);
    // Picking a file switches on its own two buttons and New. The last three wait until a
    // placement row is picked.
    EXPECT_EQ(p.buttons(), (Buttons{on, on, on, off, off, off}));
    p.clickItem(0);
    EXPECT_EQ(p.buttons(), (Buttons{on, on, on, on, on, on}));
}

// Each event of the button table runs twice, with every button on and then off before it, so
// the cells the event leaves alone show as unchanged.
TEST(CIPLTree, ButtonEnableTable)
{
    // Same means that the event must not touch the button, so the expected state is whatever was
    // set before it.
    enum Cell { Off, On, Same };
    struct Row {
        const char* event;
        std::function<void(Panel&)> prepare; // selection and data before the event
        std::function<void(Panel&)> run;
        std::array<Cell, 6> expected; // save, delete file, new, edit, duplicate, delete item
    };
    const auto noFile = [](Panel& p) { p.tree->fileView->clearSelection(); };
    const auto hillsFile = [](Panel& p) { p.clickFile(hills); };
    const auto hillsItem = [](Panel& p) {
        p.clickFile(hills);
        p.clickItem(1);
    };
    // The file stays selected with its placements listed. What the event lacks is a selected
    // placement, which is a different case from having no file.
    const auto noItem = [](Panel& p) {
        p.clickFile(hills);
        p.tree->itemView->clearSelection();
    };
    const Row rows[] = {
        {"iplSelected, no file row", noFile, [](Panel& p) { p.tree->iplSelected(); }, {Off, Off, Off, Same, Same, Same}},
        {"iplSelected, removed file",
         [](Panel& p) {
             // The flag is set after the click, so the row of the removed file is still the
             // selected one when the event runs.
             p.clickFile(hills);
             file(p, hills)->removed = true;
         },
         [](Panel& p) { p.tree->iplSelected(); },
         {Same, Same, Off, Off, Off, Same}},
        {"iplSelected, ordinary file", hillsFile, [](Panel& p) { p.tree->iplSelected(); }, {On, On, On, Same, Same, Same}},
        {"instClicked, no placement row", noItem, [](Panel& p) { p.tree->instClicked(); }, {Same, Same, Off, Off, Off, Off}},
        {"instClicked, placement rows", hillsItem, [](Panel& p) { p.tree->instClicked(); }, {Same, Same, On, On, On, On}},
        {"newItem without a file row", noFile,
         [](Panel& p) {
             // The answer is queued before the call, which does not return until its message box
             // is closed. The other rows with a box do the same.
             ModalScript script;
             script.then(script.answer(QMessageBox::Ok));
             p.tree->newItem();
         },
         {Same, Same, Same, Off, Off, Off}},
        {"copyItem without a placement row", noItem,
         [](Panel& p) {
             ModalScript script;
             script.then(script.answer(QMessageBox::Ok));
             p.tree->copyItem();
         },
         {Same, Same, Same, Off, Off, Off}},
        {"delItem without a placement row", noItem,
         [](Panel& p) {
             ModalScript script;
             script.then(script.answer(QMessageBox::Ok));
             p.tree->delItem();
         },
         {Same, Same, Same, Off, Off, Off}},
        {"delFile confirmed", hillsFile,
         [](Panel& p) {
             ModalScript script;
             script.then(script.answer(QMessageBox::Yes));
             p.tree->delFile();
         },
         {Off, Off, Off, Off, Off, Off}},
        // Both refill the lists of their file on the way, which switches its file buttons on.
        {"undoFile done", hillsFile, [](Panel& p) { p.tree->undoFile(); }, {On, On, Off, Off, Off, Off}},
        {"found, placement row found", noFile, [](Panel& p) { p.tree->found(p.inst.indexOf(zoo), 2); },
         {On, On, On, On, On, On}},
    };
    for (const Row& row : rows) {
        for (const bool before : {true, false}) {
            Panel p;
            row.prepare(p);
            // Must follow prepare, whose clicks switch buttons themselves, and come before the
            // event. In the other order the starting state would be lost and Same would prove
            // nothing.
            p.setButtons(before);
            row.run(p);
            const Buttons got = p.buttons();
            for (int i = 0; i < 6; ++i) {
                // For the removed file, save is Same and new is Off. Starting with all on, save
                // must stay on and new must go off; starting with all off, both must be off. A
                // button that the event wrongly switches fails in one of the two passes.
                const bool want = row.expected[i] == Same ? before : row.expected[i] == On;
                EXPECT_EQ(got[i], want) << row.event << ", button " << i << ", all " << (before ? "on" : "off")
                                        << " before";
            }
        }
    }
}

TEST(CIPLTree, SaveWritesTheFileAndTurnsItsFolderPlain)
{
    Panel p;
    CIPLFile* hillsFile = file(p, hills);
    p.clickFile(hills);
    p.clickItem(0);
    // A direct write to the data does not pass through the panel, so the mark and the refresh that
    // colours the folder are called by hand. The value 555 serves as a marker to look for in the
    // saved bytes.
    hillsFile->instances[0].x = 555;
    hillsFile->markModified();
    p.tree->refreshFileList();
    EXPECT_TRUE(p.red(hills));
    EXPECT_FALSE(p.red(harbour));

    {
        ModalScript script; // No: nothing written, but the panel now names the file
        script.then(script.answer(QMessageBox::No));
        // The row is made current again and the remembered name emptied, so the name found after
        // the click must have been set by the save command. It is set even though the answer is
        // No.
        p.tree->fileView->setCurrentIndex(p.tree->fileModel->index(p.fileRow(hills), 1));
        p.tree->currentFile.clear();
        QTest::mouseClick(p.tree->saveFileButton, Qt::LeftButton);
        EXPECT_EQ(script.texts, (QStringList{"Save Changes|Save changes to " + hills + "?"}));
        EXPECT_FALSE(p.inst.bytes("data/maps/hills/hills.ipl").contains("555"));
        EXPECT_EQ(p.tree->currentFile, hills);
    }
    // The first script ended with the block above, so this answer can serve only the second
    // question.
    ModalScript script;
    script.then(script.answer(QMessageBox::Yes));
    QTest::mouseClick(p.tree->saveFileButton, Qt::LeftButton);
    EXPECT_EQ(script.pending(), 0);
    EXPECT_TRUE(p.inst.bytes("data/maps/hills/hills.ipl").contains("555"));
    EXPECT_FALSE(hillsFile->modified);
    EXPECT_FALSE(p.red(hills));
    // Saving redraws the folder colour but leaves the same row current, so a further command still
    // acts on this file.
    EXPECT_EQ(p.tree->fileView->currentIndex().row(), p.fileRow(hills));
}

TEST(CIPLTree, SaveWithoutAFileSaysSoAndWritesNothing)
{
    Panel p;
    // Kept to compare byte for byte, which also shows a rewrite with slightly different
    // formatting.
    const QByteArray before = p.inst.bytes("data/maps/hills/hills.ipl");
    ModalScript script;
    script.then(script.answer(QMessageBox::Ok));
    QTest::mouseClick(p.tree->saveFileButton, Qt::LeftButton); // disabled: nothing
    // Called directly because the disabled button cannot reach it. The single recorded text shows
    // that the click before opened no box.
    p.tree->saveFile();
    EXPECT_EQ(script.texts, (QStringList{"|Please select the IPL file you wish to save"}));
    EXPECT_EQ(p.inst.bytes("data/maps/hills/hills.ipl"), before);
}

// A file that cannot be written stays marked, keeps its red folder, and the user reads why.
TEST(CIPLTree, AFailedSaveKeepsTheFileMarkedAndSaysWhy)
{
    Panel p;
    CIPLFile* hillsFile = file(p, hills);
    p.clickFile(hills);
    hillsFile->instances[0].x = 555;
    hillsFile->markModified();
    // A folder where the file was: it can be neither read nor replaced.
    ASSERT_TRUE(QFile::remove(p.inst.path("data/maps/hills/hills.ipl")));
    ASSERT_TRUE(QDir().mkpath(p.inst.path("data/maps/hills/hills.ipl")));
    ModalScript script;
    // Two boxes come in turn: the question, then the error. With one answer too few the second box
    // would stay open and block the save.
    script.then(script.answer(QMessageBox::Yes)).then(script.answer(QMessageBox::Ok));
    p.tree->saveFile();
    EXPECT_EQ(script.pending(), 0);
    ASSERT_EQ(script.texts.size(), 2);
    // Only the beginning is fixed here. The reason that follows it is left open.
    EXPECT_TRUE(script.texts[1].startsWith("Save Changes|Could not save " + hills)) << script.texts[1].toStdString();
    EXPECT_TRUE(hillsFile->modified);
    EXPECT_TRUE(p.red(hills));
}

// Rows name their file by path: after a header sort, picking, saving and adding still reach the
// file the row shows.
TEST(CIPLTree, ASortedFileListActsOnTheFileEachRowShows)
{
    Panel p;
    clickHeader(p.tree->fileView, 1); // descending
    QStringList sorted;
    for (const CIPLFile* f : std::as_const(p.inst.data->iplFiles))
        sorted << f->relativePath;
    // Built from the data and not from the view, so the comparison checks the order as well as the
    // content of the rows.
    std::sort(sorted.begin(), sorted.end());
    std::reverse(sorted.begin(), sorted.end());
    ASSERT_EQ(p.paths(), sorted);
    // Without this the test could pass by luck: where row and data index are equal, a command that
    // mixes them up still reaches the right file.
    ASSERT_NE(p.fileRow(harbour), p.inst.indexOf(harbour));

    p.clickFile(harbour);
    EXPECT_EQ(p.contexts.last(), p.inst.indexOf(harbour));
    EXPECT_EQ(p.tree->currentFile, harbour);
    EXPECT_EQ(p.ids(), objectIDs(file(p, harbour)));

    const QByteArray harbourBefore = p.inst.bytes("data/maps/harbour/harbour.ipl");
    // A placement added for the row lands in that file.
    QObject::connect(p.tree.get(), &CIPLTree::addItem, [&p](int objectID) {
        // Plays the part of the window around the panel. It finds the file by the name the panel
        // gives, adds a placement, changes a copy of it and hands that back under its unique ID,
        // then lets the panel list the file again so that the new row exists to be selected.
        CIPLFile* target = p.inst.data->findIPL(p.tree->currentFile);
        const int index = target->addInstance();
        CIPLInstance value = target->instances[index];
        value.objectID = objectID;
        target->updateInstance(value.uniqueID, value);
        p.tree->iplSelected();
    });
    // Replaces the chooser with a fixed answer, so no dialog opens and the click runs straight
    // through.
    p.tree->chooseItem = [](QWidget*, CGameData*) { return std::optional<int>(2002); };
    QTest::mouseClick(p.tree->newItemButton, Qt::LeftButton);
    EXPECT_EQ(file(p, harbour)->instances.last().objectID, 2002);
    EXPECT_EQ(p.tree->itemView->currentIndex().row(), p.tree->itemModel->rowCount() - 1);

    // Saving the row writes that file, and the flags follow the rows.
    file(p, zoo)->markModified();
    // A second file is marked by now, so the checks below can tell saving the row's file from
    // saving everything.
    ModalScript script;
    script.then(script.answer(QMessageBox::Yes));
    p.tree->saveFile();
    EXPECT_FALSE(file(p, harbour)->modified);
    EXPECT_TRUE(file(p, zoo)->modified);
    EXPECT_FALSE(p.red(harbour));
    EXPECT_TRUE(p.red(zoo));
    // One added placement makes exactly one more line, so nothing else was added to or dropped
    // from the file.
    EXPECT_EQ(p.inst.bytes("data/maps/harbour/harbour.ipl").count('\n'), harbourBefore.count('\n') + 1);
}

TEST(CIPLTree, NewFileIsSelectedAndListedInTheDatFileAfterSave)
{
    Panel p;
    ModalScript script;
    // The name is given in mixed case and without an extension. The panel lowers the file name to
    // mypark and adds .IPL, while the folders are listed in capitals.
    script.then(script.chooseFile(p.inst.path("data/maps/MyPark")));
    QTest::mouseClick(p.tree->newFileButton, Qt::LeftButton);
    EXPECT_EQ(script.pending(), 0);
    const QString path = "DATA/MAPS/mypark.IPL";
    ASSERT_EQ(p.inst.data->iplFiles.last()->relativePath, path);
    EXPECT_EQ(p.refreshes, 1);
    EXPECT_EQ(p.tree->currentFile, path);
    // A new file goes to the end of the list, so its index is the old size.
    EXPECT_EQ(p.contexts.last(), p.inst.data->iplFiles.size() - 1);
    EXPECT_EQ(p.tree->fileView->currentIndex().row(), p.fileRow(path));
    EXPECT_EQ(p.tree->itemModel->rowCount(), 0);
    EXPECT_TRUE(p.inst.data->save());
    // The entry uses backslashes here, unlike the path kept in the data.
    EXPECT_TRUE(p.inst.bytes("data/gta3.dat").contains("IPL DATA\\MAPS\\mypark.IPL"));
    EXPECT_TRUE(QFile::exists(p.inst.path("data/maps/mypark.IPL")));
}

// A new file may not take the name of a listed file or of any file on disk, and nothing is
// overwritten; a name outside the installation is refused too.
TEST(CIPLTree, NewFileNeverTakesTheNameOfAnExistingFile)
{
    Panel p;
    // This folder holds a file that exists on disk but is in no list, so a check against the list
    // alone would let it be overwritten.
    ASSERT_TRUE(QDir().mkpath(p.inst.path("data/maps/spare")));
    {
        QFile stray(p.inst.path("data/maps/spare/stray.ipl"));
        ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
        stray.write("keep me\r\n");
    }
    const QByteArray harbourBytes = p.inst.bytes("data/maps/harbour/harbour.ipl");
    const qsizetype files = p.inst.data->iplFiles.size();
    struct Case {
        QString chosen;
        bool exists;        // the file dialog asks before it takes an existing name
        bool warnedByPanel; // else the installation's notice
    };
    // STRAY is the hard case. The file dialog sees no such file and does not ask, but lowered and
    // with .IPL added the name differs from stray.ipl only in case, so the installation has to
    // refuse it.
    const Case cases[] = {{p.inst.path("data/maps/harbour/harbour.ipl"), true, false},
                          {p.inst.path("data/maps/spare/stray.ipl"), true, false},
                          {p.inst.path("data/maps/spare/STRAY"), false, false},
                          {QDir::tempPath() + "/kestrel-outside/elsewhere.ipl", false, true}};
    QDir().mkpath(QDir::tempPath() + "/kestrel-outside");
    for (const Case& c : cases) {
        // Made anew for each case, so the count below belongs to this name alone.
        fixtures::FeedbackRecorder feedback;
        ModalScript script;
        script.then(script.chooseFile(c.chosen));
        // Even a Yes to the file dialog's question must not lead to an overwrite.
        if (c.exists)
            script.then(script.answer(QMessageBox::Yes));
        if (c.warnedByPanel)
            script.then(script.answer(QMessageBox::Ok));
        p.tree->newFile();
        EXPECT_EQ(script.pending(), 0) << c.chosen.toStdString();
        EXPECT_EQ(feedback.notices.size(), c.warnedByPanel ? 0 : 1) << c.chosen.toStdString();
        EXPECT_EQ(p.inst.data->iplFiles.size(), files) << c.chosen.toStdString();
    }
    EXPECT_EQ(p.inst.bytes("data/maps/harbour/harbour.ipl"), harbourBytes);
    EXPECT_EQ(p.inst.bytes("data/maps/spare/stray.ipl"), QByteArray("keep me\r\n"));
    EXPECT_EQ(p.refreshes, 0);
}

TEST(CIPLTree, DeletingAFileHidesItAndTheSaveRemovesIt)
{
    Panel p;
    p.clickFile(hills);
    // Taken before the delete. The file keeps its place in the list and gets a flag, so the index
    // still leads to it afterwards.
    const int index = p.inst.indexOf(hills);
    ModalScript script;
    script.then(script.answer(QMessageBox::Yes));
    QTest::mouseClick(p.tree->deleteFileButton, Qt::LeftButton);
    EXPECT_EQ(script.texts, (QStringList{"Delete File|Are you sure you want to delete " + hills + "?"}));
    EXPECT_TRUE(p.inst.data->iplFiles[index]->removed);
    // The row is hidden, not taken out, which keeps the other rows where they are.
    EXPECT_TRUE(p.tree->fileView->isRowHidden(p.fileRow(hills), QModelIndex()));
    EXPECT_EQ(p.tree->itemModel->rowCount(), 0);
    // An index of -1 tells the listener that no file is picked any more.
    EXPECT_EQ(p.contexts.last(), -1);
    EXPECT_EQ(p.redraws, 1);
    EXPECT_EQ(p.refreshes, 1);
    EXPECT_TRUE(p.tree->currentFile.isEmpty());
    // The delete itself only sets the flag. It is this save that takes the file from the disk and
    // its entry from the dat file.
    EXPECT_TRUE(p.inst.data->save());
    EXPECT_FALSE(QFile::exists(p.inst.path("data/maps/hills/hills.ipl")));
    EXPECT_FALSE(p.inst.bytes("data/gta3.dat").contains("HILLS.IPL"));

    // Search skips it; its hidden row can still be current, and picking it lists nothing new.
    p.tree->iplSelected();
    EXPECT_EQ(p.contexts.last(), index);
    EXPECT_FALSE(p.tree->newItemButton->isEnabled());
}

TEST(CIPLTree, DeletingAFileAnsweredNoKeepsIt)
{
    Panel p;
    p.clickFile(hills);
    ModalScript script;
    script.then(script.answer(QMessageBox::No));
    p.tree->delFile();
    EXPECT_FALSE(file(p, hills)->removed);
    EXPECT_EQ(p.tree->currentFile, hills);
    // A refused file delete redraws nothing, unlike a refused placement delete.
    EXPECT_EQ(p.redraws, 0);
}

TEST(CIPLTree, UndoFromTheFileMenuBringsBackTheLastDeletedPlacement)
{
    Panel p;
    p.clickFile(hills);
    p.clickItem(1);
    {
        ModalScript script;
        script.then(script.answer(QMessageBox::Yes));
        QTest::mouseClick(p.tree->deleteItemButton, Qt::LeftButton);
        EXPECT_EQ(script.texts, (QStringList{"Delete Items|Are you sure you want to delete lamppost?"}));
    }
    EXPECT_EQ(objectIDs(file(p, hills)), (QList<int>{1001, 2002}));
    EXPECT_EQ(p.ids(), (QList<int>{1001, 2002}));
    ModalScript script;
    script.then(script.pickMenuEntry("Undo"));
    // Column 1 holds the path. Column 0 is hidden and would give no rectangle to click on.
    const QModelIndex row = p.tree->fileModel->index(p.fileRow(hills), 1);
    QTest::mouseClick(p.tree->fileView->viewport(), Qt::RightButton, {}, p.tree->fileView->visualRect(row).center());
    // The menu event is sent by hand after the right click, at the same point, so the menu opens
    // for the row that was pressed.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, p.tree->fileView->visualRect(row).center());
    QApplication::sendEvent(p.tree->fileView->viewport(), &menuEvent);
    EXPECT_EQ(script.pending(), 0);
    // The placement returns to its old place between the two others, not to the end.
    EXPECT_EQ(objectIDs(file(p, hills)), (QList<int>{1001, 1002, 2002}));
    EXPECT_EQ(p.ids(), (QList<int>{1001, 1002, 2002}));
    // Undo lists the file again but leaves no file remembered, so New stays off until a file is
    // picked.
    EXPECT_TRUE(p.tree->currentFile.isEmpty());
    EXPECT_EQ(p.buttons(), (Buttons{on, on, off, off, off, off}));
}

TEST(CIPLTree, EditAndDoubleClickShowThePlacementTheMenuEditOnlyRefreshes)
{
    Panel p;
    p.clickFile(harbour);
    p.doubleClickItem(1);
    // The unique ID is what the panel sends out, so the row is turned into one through the data.
    const int crane = file(p, harbour)->instances[1].uniqueID;
    EXPECT_EQ(p.shown, (QList<int>{crane}));
    QTest::mouseClick(p.tree->editItemButton, Qt::LeftButton);
    EXPECT_EQ(p.shown, (QList<int>{crane, crane}));
    // The menu's own signal, sent directly. The count stays at two, so this path does not ask for
    // the placement to be shown.
    emit p.tree->itemView->pedit();
    EXPECT_EQ(p.shown.size(), 2);

    p.tree->itemView->clearSelection();
    ModalScript script;
    script.then(script.answer(QMessageBox::Ok));
    p.tree->instSelected();
    EXPECT_EQ(script.texts, (QStringList{"|Please select the item you wish to edit"}));
    EXPECT_EQ(p.shown.size(), 2);
}

TEST(CIPLTree, DuplicateAddsATextPlacementWithANewIDAndShowsIt)
{
    Panel p;
    p.clickFile(harbour);
    CIPLFile* f = file(p, harbour);
    // A copy, not a reference: the duplicate is appended to the same list, which may move its
    // elements and leave a reference dangling.
    const CIPLInstance source = f->instances[1];
    p.clickItem(1);
    QTest::mouseClick(p.tree->copyItemButton, Qt::LeftButton);
    ASSERT_EQ(f->instances.size(), 6);
    const CIPLInstance& copy = f->instances.last();
    EXPECT_NE(copy.uniqueID, source.uniqueID);
    EXPECT_EQ(copy.objectID, source.objectID);
    EXPECT_EQ(copy.modelName, source.modelName);
    EXPECT_DOUBLE_EQ(copy.x, source.x);
    // Zero marks the copy as a text placement, whatever the source was.
    EXPECT_EQ(copy.fromStream, 0);
    EXPECT_TRUE(f->modified);
    EXPECT_EQ(p.shown, (QList<int>{copy.uniqueID}));
    EXPECT_EQ(p.ids().size(), 6);
}

// Placement rows name their placement by unique ID: after a sort, deleting removes the
// placements the rows show.
TEST(CIPLTree, DeletingSeveralSortedRowsRemovesExactlyThosePlacements)
{
    Panel p;
    p.clickFile(zoo);
    clickHeader(p.tree->itemView, 2); // names descending, capitals sort first
    ASSERT_EQ(p.names(), (QStringList{"zebra", "tree", "apple", "Zebra", "ZEBRA"}));
    // Rows 1 and 3 show tree and Zebra, which are stored last and first. Taking the row numbers as
    // positions in the data would delete 9 and 123 instead.
    p.clickItem(1);
    p.clickItem(3, Qt::ControlModifier);
    ModalScript script;
    script.then(script.answer(QMessageBox::Yes));
    p.tree->delItem();
    EXPECT_EQ(script.texts,
              (QStringList{"Delete Items|Are you sure you want to delete the currently selected Item Placements?"}));
    EXPECT_EQ(objectIDs(file(p, zoo)), (QList<int>{9, 3000, 123}));
    EXPECT_EQ(p.redraws, 1);
    // After the delete the list is filled again, and its rows match the stored order.
    EXPECT_EQ(p.ids(), (QList<int>{9, 3000, 123}));
}

TEST(CIPLTree, AnsweringNoDeletesNothingButStillRedraws)
{
    Panel p;
    p.clickFile(zoo);
    p.clickItem(0);
    ModalScript script;
    script.then(script.answer(QMessageBox::No));
    p.tree->delItem();
    EXPECT_EQ(file(p, zoo)->instances.size(), 5);
    // The redraw comes after the question whatever the answer, so a listener must not take it as a
    // sign of a change.
    EXPECT_EQ(p.redraws, 1);
}

// A command whose question is still open is not started again from the same panel.
TEST(CIPLTree, ACommandCannotBeReenteredWhileItRuns)
{
    Panel p;
    p.clickFile(zoo);
    p.clickItem(0);
    p.clickItem(1, Qt::ControlModifier);
    int boxes = 0;
    ModalScript script;
    script.then([&](QWidget* modal) {
        // Counts the boxes. If a nested call opened one of its own, it would block in here, before
        // the Yes below could be clicked.
        ++boxes;
        // The user (or a menu shortcut) asks again while the box is open.
        p.tree->delItem();
        p.tree->delFile();
        p.tree->undoFile();
        qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
    });
    p.tree->delItem();
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(objectIDs(file(p, zoo)), (QList<int>{3000, 123, 12}));
    EXPECT_FALSE(file(p, zoo)->removed);
    // Even a refused delete redraws once, so a single redraw shows that the nested delete returned
    // before it did anything.
    EXPECT_EQ(p.redraws, 1);
    // Once it has finished, commands run again.
    p.clickItem(0);
    ModalScript again;
    again.then(again.answer(QMessageBox::Yes));
    p.tree->delItem();
    EXPECT_EQ(objectIDs(file(p, zoo)), (QList<int>{123, 12}));
}

TEST(CIPLTree, NewPlacementWaitsForTheChooser)
{
    Panel p;
    p.clickFile(hills);
    // The item chooser: cancelled, nothing is asked of the map; accepted, its choice is added.
    ModalScript script;
    // Two handlers are queued, one for each click on New: the first cancels, the second chooses.
    script.then([](QWidget* modal) {
        auto* chooser = qobject_cast<CIDEChooser*>(modal);
        // A failed ASSERT leaves only this handler, not the test, so the chooser would then stay
        // open.
        ASSERT_NE(chooser, nullptr);
        chooser->reject();
    });
    script.then([](QWidget* modal) {
        auto* chooser = qobject_cast<CIDEChooser*>(modal);
        ASSERT_NE(chooser, nullptr);
        // Goes through the chooser as a user would: the second file, then object 2002 at item row
        // 2, then OK. The click handlers are called directly after the selection is set, and in
        // this order, because the items must be listed before one can be picked.
        chooser->fileTree->setCurrentItem(chooser->fileTree->topLevelItem(1));
        chooser->ideClick();
        chooser->itemTree->setCurrentIndex(chooser->itemModel->scrollTo(2));
        chooser->itemClick();
        QTest::mouseClick(chooser->okButton, Qt::LeftButton);
    });
    QTest::mouseClick(p.tree->newItemButton, Qt::LeftButton);
    EXPECT_TRUE(p.added.isEmpty());
    QTest::mouseClick(p.tree->newItemButton, Qt::LeftButton);
    EXPECT_EQ(p.added, (QList<int>{2002}));
    EXPECT_EQ(script.pending(), 0);
    p.added.clear();
    // From here no dialog opens. The value returned must reach the signal unchanged.
    p.tree->chooseItem = [](QWidget*, CGameData*) { return std::optional<int>(1000); };
    QTest::mouseClick(p.tree->newItemButton, Qt::LeftButton);
    EXPECT_EQ(p.added, (QList<int>{1000}));
}

TEST(CIPLTree, SearchSelectsTheFileAndThePlacementOfEachHit)
{
    Panel p;
    const int zooIndex = p.inst.indexOf(zoo);
    QList<QPair<QString, QString>> hits; // file row, placement row, as selected after each hit
    ModalScript script;
    // The finder blocks the click that opened it, so the whole search runs in here and the hits
    // are compared after it has closed.
    script.then([&](QWidget* modal) {
        auto* finder = qobject_cast<CIPLFinder*>(modal);
        ASSERT_NE(finder, nullptr);
        QTest::keyClicks(finder->searchEdit, "zebr");
        for (int i = 0; i < 3; ++i) {
            QTest::mouseClick(finder->findButton, Qt::LeftButton);
            const QModelIndexList files = p.tree->fileView->selectionModel()->selectedRows(1);
            const QModelIndexList items = p.tree->itemView->selectionModel()->selectedRows(1);
            // Anything but exactly one selected row is noted as an empty string, so a leftover
            // selection from the hit before fails the comparison. Column 2 holds the name.
            hits << qMakePair(files.size() == 1 ? files[0].data().toString() : QString(),
                              items.size() == 1 ? items[0].siblingAtColumn(2).data().toString() : QString());
        }
        finder->idButton->setChecked(true); // by ID from here: 12 is not 123
        finder->searchEdit->setText("12");
        QTest::mouseClick(finder->findButton, Qt::LeftButton);
        // Column 1 of the placement list holds the ID, so this hit is noted as a number.
        hits << qMakePair(p.tree->fileView->currentIndex().data().toString(),
                          p.tree->itemView->currentIndex().siblingAtColumn(1).data().toString());
        finder->reject();
    });
    QTest::mouseClick(p.tree->findChild<QPushButton*>("findObjectButton"), Qt::LeftButton);
    EXPECT_EQ(script.pending(), 0);
    EXPECT_EQ(hits, (QList<QPair<QString, QString>>{{zoo, "Zebra"}, {zoo, "zebra"}, {zoo, "ZEBRA"}, {zoo, "12"}}));
    EXPECT_EQ(p.tree->currentFile, zoo);
    EXPECT_EQ(p.contexts.last(), zooIndex);
    // A hit selects both rows as clicks would, so the buttons for the file and for the placement
    // are all on.
    EXPECT_EQ(p.buttons(), (Buttons{on, on, on, on, on, on}));
}

TEST(CIPLTree, RightPressKeepsASingleRowSelectedAndASelectionOfSeveral)
{
    Panel p;
    p.clickFile(zoo);
    p.clickItem(0);
    p.clickItem(2, Qt::ControlModifier);
    const QModelIndex row = p.tree->itemModel->index(2, 2);
    // Row 2 is already part of the selection, so the right press must not reduce it to that one
    // row. Press and release are sent one by one, then the menu event follows at the same point.
    QTest::mousePress(p.tree->itemView->viewport(), Qt::RightButton, {}, p.tree->itemView->visualRect(row).center());
    QTest::mouseRelease(p.tree->itemView->viewport(), Qt::RightButton, {}, p.tree->itemView->visualRect(row).center());
    EXPECT_EQ(p.tree->itemView->selectionModel()->selectedRows(1).size(), 2);
    ModalScript script;
    script.then(script.pickMenuEntry("Delete")).then(script.answer(QMessageBox::Yes));
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, p.tree->itemView->visualRect(row).center());
    QApplication::sendEvent(p.tree->itemView->viewport(), &menuEvent);
    EXPECT_EQ(script.pending(), 0);
    // Rows 0 and 2 are gone, both of the selected ones, although the menu was opened over row 2
    // alone.
    EXPECT_EQ(objectIDs(file(p, zoo)), (QList<int>{9, 123, 12}));
}
