/*
 * Tests the file list of the definitions panel: creating, deleting and saving definition files
 * with its buttons. Each test opens a Panel on an installation of its own, selects a file by
 * pressing its row, and queues the answers to the coming dialogs in a ModalScript before it
 * clicks. It then compares what the panel shows with the data in memory and the files on disk,
 * which may differ until a save. A removed file keeps its entry and a hidden row, and the later
 * tests check that rows are matched to files by path, not by position.
 */
#include "DefinitionsTestSupport.h"
#include "editor/data/CIDEFile.h"
#include "editor/definitions/CIDETree.h"
#include "editor/definitions/CTree1.h"
#include "editor/definitions/CTree2.h"
#include "editor/platform/PathResolver.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace definitionstest::paths;
using definitionstest::ModalScript;
using definitionstest::Panel;

namespace {

// Asks for all three buttons. It is not the opposite of fileButtonsDisabled: with a mixture, such
// as only Save enabled, both return false.
bool fileButtonsEnabled(const Panel& panel)
{
    return panel.button("deleteFileButton")->isEnabled() && panel.button("saveFileButton")->isEnabled()
           && panel.button("newItemButton")->isEnabled();
}

bool fileButtonsDisabled(const Panel& panel)
{
    return !panel.button("deleteFileButton")->isEnabled() && !panel.button("saveFileButton")->isEnabled()
           && !panel.button("newItemButton")->isEnabled();
}

} // namespace

TEST(CIDETreeFiles, NewFileIsNamedAsTheDatFileNamesItListedLastAndSelected)
{
    // The name is put in lower case and gets the ending .IDE, so NewDocks.ide becomes
    // newdocks.IDE. An .ide inside the name is put in capitals where it stands and no second one
    // is added, which turns my.ide.old into my.IDE.old. The list spells the folder its own way, as
    // in DATA\MAPS, while on disk the existing data/maps is used.
    const struct {
        const char* chosen; // relative to the installation folder
        const char* stored;
        const char* onDisk;
    } cases[] = {
        {"data/maps/docks", "DATA\\MAPS\\docks.IDE", "data/maps/docks.IDE"},
        {"data/maps/NewDocks.ide", "DATA\\MAPS\\newdocks.IDE", "data/maps/newdocks.IDE"},
        {"data/maps/my.ide.old", "DATA\\MAPS\\my.IDE.old", "data/maps/my.IDE.old"},
        {"data/Extra", "data\\extra.IDE", "data/extra.IDE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        Panel panel;
        // Another file is selected first, so the test can see the selection and both object lists
        // move away from it.
        panel.pressFile(kZoo);
        const int before = panel.files()->topLevelItemCount();
        ModalScript script;
        script.then(script.chooseFile(panel.inst.path(c.chosen)));
        QTest::mouseClick(panel.button("newFileButton"), Qt::LeftButton);
        EXPECT_EQ(script.pending(), 0);
        EXPECT_TRUE(script.texts.isEmpty()) << script.texts.join(", ").toStdString();

        ASSERT_EQ(panel.files()->topLevelItemCount(), before + 1);
        // Rows count from zero, so the old row count is the index of the row just added at the
        // end.
        EXPECT_EQ(panel.files()->topLevelItem(before)->text(1), c.stored);
        EXPECT_EQ(panel.currentPath(), c.stored);
        EXPECT_TRUE(panel.red(c.stored));
        EXPECT_FALSE(panel.red(kZoo));
        EXPECT_TRUE(panel.ids(panel.objs()).isEmpty());
        EXPECT_TRUE(panel.ids(panel.tobj()).isEmpty());
        EXPECT_TRUE(fileButtonsEnabled(panel));
        EXPECT_TRUE(QFile::exists(panel.inst.path(c.onDisk))) << c.onDisk;
        EXPECT_TRUE(panel.inst.data->datText.contains("IDE " + QString(c.stored) + "\n"));
        // The file exists on disk already but still counts as modified, which is why its row is
        // red.
        EXPECT_TRUE(panel.inst.data->findIDE(c.stored)->modified);
    }
}

TEST(CIDETreeFiles, NewFileRefusesNamesThatAreTakenOrOutsideTheInstallation)
{
    const struct {
        const char* name;
        QString chosen; // relative to the installation folder
        bool replaceQuestion; // the file dialog asks before it picks an existing file
        QString message;
    } cases[] = {
        {"listed and on disk", "data/maps/zoo/zoo", false, "is part of the installation already"},
        {"listed, other case", "data/maps/zoo/Zoo.IDE", false, "is part of the installation already"},
        {"on disk only", "data/maps/stray.ide", true, "exists already"},
        {"outside the installation", "../outside.ide", false, "inside the installation folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Panel panel;
        // Opening for writing creates an empty file that the installation does not list. It must
        // still be empty at the end, even after the user agreed to replace it.
        ASSERT_TRUE(QFile(panel.inst.path("data/maps/stray.ide")).open(QIODevice::WriteOnly));
        const QByteArray zooBytes = panel.inst.bytes("data/maps/zoo/zoo.ide");
        const QString datText = panel.inst.data->datText;
        ModalScript script;
        // Resolves the "..", so the dialog receives a plain path outside the installation folder.
        script.then(script.chooseFile(QDir::cleanPath(panel.inst.path(c.chosen))));
        if (c.replaceQuestion)
            script.then(script.answer(QMessageBox::Yes));
        // The refusal comes after the file dialog and, in the one case that has it, after the
        // replace question. The answers are used up in this order.
        script.then(script.answer(QMessageBox::Ok));
        QTest::mouseClick(panel.button("newFileButton"), Qt::LeftButton);
        EXPECT_EQ(script.pending(), 0);
        ASSERT_FALSE(script.texts.isEmpty());
        // Only the last text is the refusal; the replace question, when asked, is recorded before
        // it.
        EXPECT_TRUE(script.texts.last().contains(c.message)) << script.texts.last().toStdString();
        EXPECT_EQ(panel.inst.data->ideFiles.size(), 5);
        EXPECT_EQ(panel.files()->topLevelItemCount(), 5);
        // A refusal must come before any change: no new entry, no new row, the same dat text and
        // the same bytes on disk.
        EXPECT_EQ(panel.inst.data->datText, datText);
        EXPECT_EQ(panel.inst.bytes("data/maps/zoo/zoo.ide"), zooBytes);
        EXPECT_EQ(panel.inst.bytes("data/maps/stray.ide"), QByteArray());
        EXPECT_FALSE(QFile::exists(QDir::cleanPath(panel.inst.path("../outside.ide"))));
    }
}

TEST(CIDETreeFiles, ACancelledFileDialogChangesNothing)
{
    Panel panel;
    ModalScript script;
    // Closes the file dialog as its Cancel button would, without a chosen path.
    script.then([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    QTest::mouseClick(panel.button("newFileButton"), Qt::LeftButton);
    EXPECT_EQ(script.pending(), 0);
    EXPECT_EQ(panel.inst.data->ideFiles.size(), 5);
    EXPECT_FALSE(panel.inst.data->datChanged);
}

TEST(CIDETreeFiles, DeleteFlagsTheFileHidesItsRowAndClearsTheSelection)
{
    Panel panel;
    panel.pressFile(kHarbour);
    ModalScript script;
    script.then(script.answer(QMessageBox::Yes));
    QTest::mouseClick(panel.button("deleteFileButton"), Qt::LeftButton);
    EXPECT_EQ(script.texts, QStringList{"Delete File|Are you sure you want to delete " + kHarbour + "?"});

    EXPECT_TRUE(panel.inst.data->findIDE(kHarbour)->removed);
    // The line leaves the dat text in memory at once, while the definition file itself stays on
    // disk.
    EXPECT_FALSE(panel.inst.data->datText.contains("HARBOUR.IDE"));
    EXPECT_TRUE(QFile::exists(panel.inst.path("data/maps/harbour/harbour.ide"))); // until the next save
    // The row is hidden and not taken out, so the rows after it keep their places and zoo is still
    // at row 2.
    ASSERT_EQ(panel.files()->topLevelItemCount(), 5);
    EXPECT_TRUE(panel.fileRow(kHarbour)->isHidden());
    EXPECT_FALSE(panel.fileRow(kZoo)->isHidden());
    EXPECT_EQ(panel.files()->topLevelItem(2)->text(1), kZoo);
    EXPECT_EQ(panel.files()->currentItem(), nullptr);
    EXPECT_TRUE(panel.ids(panel.objs()).isEmpty());
    EXPECT_TRUE(panel.ids(panel.tobj()).isEmpty());
    EXPECT_TRUE(fileButtonsDisabled(panel));

    // A refill keeps it hidden.
    panel.tree->refreshFileList();
    EXPECT_TRUE(panel.fileRow(kHarbour)->isHidden());
}

TEST(CIDETreeFiles, AnsweringNoOrSelectingNothingDeletesNothing)
{
    Panel panel;
    panel.pressFile(kZoo);
    ModalScript no;
    no.then(no.answer(QMessageBox::No));
    QTest::mouseClick(panel.button("deleteFileButton"), Qt::LeftButton);
    EXPECT_EQ(no.pending(), 0);
    EXPECT_FALSE(panel.inst.data->findIDE(kZoo)->removed);
    EXPECT_EQ(panel.currentPath(), kZoo);
    EXPECT_FALSE(panel.inst.data->datChanged);

    // Takes the selection away without a press on a row. The slots are then called directly, to
    // reach the warnings for a missing selection.
    panel.files()->setCurrentItem(nullptr);
    ModalScript warning;
    warning.then(warning.answer(QMessageBox::Ok));
    panel.tree->delFile();
    // Recorded texts have the form title|message; this warning has an empty title.
    EXPECT_EQ(warning.texts, QStringList{"|Please select the IDE File you wish to delete"});
    EXPECT_FALSE(panel.button("deleteFileButton")->isEnabled());
    EXPECT_FALSE(panel.button("newItemButton")->isEnabled());
    EXPECT_TRUE(panel.button("saveFileButton")->isEnabled()); // keeps its state

    ModalScript saveWarning;
    saveWarning.then(saveWarning.answer(QMessageBox::Ok));
    panel.tree->saveFile();
    EXPECT_EQ(saveWarning.texts, QStringList{"|Please select the IDE File you wish to save"});
    // Saving with nothing selected also disables the Save button, which the delete attempt had
    // left enabled.
    EXPECT_TRUE(fileButtonsDisabled(panel));
}

TEST(CIDETreeFiles, SaveWritesTheFileAndShowsThePlainFolderOnTheSameRow)
{
    Panel panel;
    CIDEFile* zoo = panel.inst.data->findIDE(kZoo);
    // The object is added straight to the data, past the panel, so the row is pressed before its
    // colour is checked.
    ASSERT_TRUE(zoo->addObject(3100));
    panel.pressFile(kZoo);
    EXPECT_TRUE(panel.red(kZoo));

    ModalScript no;
    no.then(no.answer(QMessageBox::No));
    QTest::mouseClick(panel.button("saveFileButton"), Qt::LeftButton);
    EXPECT_EQ(no.texts, QStringList{"Save Changes|Save changes to " + kZoo + "?"});
    // Looks for the id with the comma that follows it in the file; after No it must not have been
    // written.
    EXPECT_FALSE(panel.inst.bytes("data/maps/zoo/zoo.ide").contains("3100,"));
    EXPECT_TRUE(panel.red(kZoo));

    ModalScript yes;
    yes.then(yes.answer(QMessageBox::Yes));
    QTest::mouseClick(panel.button("saveFileButton"), Qt::LeftButton);
    EXPECT_EQ(yes.texts.size(), 1);
    EXPECT_TRUE(panel.inst.bytes("data/maps/zoo/zoo.ide").contains("3100,"));
    EXPECT_FALSE(zoo->modified);
    EXPECT_FALSE(panel.red(kZoo));
    EXPECT_EQ(panel.currentPath(), kZoo);
}

TEST(CIDETreeFiles, AFailedSaveKeepsTheFileMarkedAndSaysWhy)
{
    Panel panel;
    CIDEFile* zoo = panel.inst.data->findIDE(kZoo);
    ASSERT_TRUE(zoo->addObject(3100));
    // The save fails when the file is gone from disk; it does not create it again, as the last
    // check of this test confirms.
    ASSERT_TRUE(QFile::remove(panel.inst.path("data/maps/zoo/zoo.ide")));
    panel.pressFile(kZoo);

    ModalScript script;
    // Two boxes are expected in this order: the question whether to save, then the error.
    script.then(script.answer(QMessageBox::Yes)).then(script.answer(QMessageBox::Ok));
    QTest::mouseClick(panel.button("saveFileButton"), Qt::LeftButton);
    EXPECT_EQ(script.pending(), 0);
    ASSERT_EQ(script.texts.size(), 2);
    EXPECT_TRUE(script.texts[1].startsWith("Save Changes|Could not save " + kZoo + ":\n")) << script.texts[1].toStdString();
    // Asks for more than five characters after the fixed text, so a reason has to follow without
    // its wording being tied down.
    EXPECT_GT(script.texts[1].size(), QString("Save Changes|Could not save " + kZoo + ":\n").size() + 5);
    EXPECT_TRUE(zoo->modified);
    EXPECT_TRUE(panel.red(kZoo));
    EXPECT_EQ(panel.currentPath(), kZoo);
    EXPECT_FALSE(QFile::exists(panel.inst.path("data/maps/zoo/zoo.ide")));
}

// After a sort by path, rows no longer stand at their files' places; icons, saves and hidden
// rows still follow the path.
TEST(CIDETreeFiles, ASortedFileListColoursSavesAndHidesTheRightFiles)
{
    Panel panel;
    QHeaderView* header = panel.files()->header();
    // Twenty pixels into the path column, clear of the section's edge, where a press would start a
    // resize instead of a sort.
    const QPoint at(header->sectionViewportPosition(1) + 20, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    QStringList shown;
    for (int row = 0; row < panel.files()->topLevelItemCount(); ++row)
        shown << panel.files()->topLevelItem(row)->text(1);
    // One click gives descending order. Zoo, file 2 in the data, now stands at row 0, where an
    // index into the data would find default; the checks below depend on this mismatch.
    ASSERT_EQ(shown, (QStringList{kZoo, kNight, kHarbour, kEmpty, kDefault}));

    const QByteArray defaultBytes = panel.inst.bytes("data/default.ide");
    CIDEFile* defaults = panel.inst.data->findIDE(kDefault);
    CIDEFile* zoo = panel.inst.data->findIDE(kZoo);
    // Both files are changed, so a save that took row 0 for file 0 would write default and leave
    // zoo unsaved.
    ASSERT_TRUE(defaults->addObject(1100));
    ASSERT_TRUE(zoo->addObject(3100));
    panel.pressFile(kZoo); // row 0
    EXPECT_TRUE(panel.red(kDefault));
    EXPECT_TRUE(panel.red(kZoo));
    for (const QString& unchanged : {kNight, kHarbour, kEmpty})
        EXPECT_FALSE(panel.red(unchanged)) << unchanged.toStdString();
    EXPECT_EQ(panel.ids(panel.objs()).last(), 3100);

    ModalScript yes;
    yes.then(yes.answer(QMessageBox::Yes));
    QTest::mouseClick(panel.button("saveFileButton"), Qt::LeftButton);
    EXPECT_EQ(yes.texts, QStringList{"Save Changes|Save changes to " + kZoo + "?"});
    EXPECT_TRUE(panel.inst.bytes("data/maps/zoo/zoo.ide").contains("3100,"));
    // Default has an unsaved change of its own, so unchanged bytes show that the save touched zoo
    // alone.
    EXPECT_EQ(panel.inst.bytes("data/default.ide"), defaultBytes);
    EXPECT_TRUE(defaults->modified);
    EXPECT_FALSE(zoo->modified);
    EXPECT_EQ(panel.currentPath(), kZoo);
    EXPECT_FALSE(panel.red(kZoo));
    EXPECT_TRUE(panel.red(kDefault));
    EXPECT_EQ(panel.files()->topLevelItem(0)->text(1), kZoo); // still sorted

    // Night is file 4 but stands at row 1. Going by position would hide row 4, which is default,
    // or mix it up with file 1, which is harbour; both must stay visible.
    ASSERT_TRUE(panel.inst.data->removeIDE(kNight));
    panel.tree->refreshFileList();
    EXPECT_TRUE(panel.fileRow(kNight)->isHidden());
    EXPECT_FALSE(panel.fileRow(kDefault)->isHidden());
    EXPECT_FALSE(panel.fileRow(kHarbour)->isHidden());
}

// A file deleted and saved away may be created again; its row shows the new, empty file.
TEST(CIDETreeFiles, AFileDeletedAndSavedAwayCanBeCreatedAgain)
{
    Panel panel;
    ASSERT_TRUE(panel.inst.data->removeIDE(kNight));
    // Removing only marks the file; this save is what deletes it from disk.
    ASSERT_TRUE(panel.inst.data->save());
    ASSERT_FALSE(QFile::exists(panel.inst.path("data/maps/night/night.ide")));
    // The removal went straight to the data, so the tree has to be refreshed before the button is
    // used.
    panel.tree->refreshFileList();

    ModalScript script;
    script.then(script.chooseFile(panel.inst.path("data/maps/night/night")));
    QTest::mouseClick(panel.button("newFileButton"), Qt::LeftButton);
    EXPECT_EQ(script.pending(), 0);
    // The removed entry stays in the list next to the new one: five files from the start plus one.
    ASSERT_EQ(panel.inst.data->ideFiles.size(), 6);
    const QString recreated = "DATA\\MAPS\\night\\night.IDE";
    EXPECT_EQ(panel.currentPath(), recreated);
    // The old and the new entry lead to the same place on disk, so an empty list shows that the
    // row belongs to the new file.
    EXPECT_TRUE(panel.ids(panel.tobj()).isEmpty());
    EXPECT_TRUE(fileButtonsEnabled(panel));
}
