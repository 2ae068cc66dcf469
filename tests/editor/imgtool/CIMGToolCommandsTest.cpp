/*
 * Runs the archive tool's commands against image files on disk: import, extract, delete, rename,
 * new archive, rebuild and preview. The fixture shows a tool with one archive of three entries; a
 * test stores its dialog answers first, triggers the command, then compares the entries in memory,
 * the rows listed and the bytes in the file. Those can differ on purpose: an import appends its
 * data to the image at once, while deletions and renames stay in memory until a rebuild. OnDisk
 * reads the image through a separate CIMG, so it sees only what was written.
 */
#include "ImgToolTestSupport.h"

#include "editor/archive/CIMG.h"
#include "editor/archive/CIMGList.h"
#include "editor/imgtool/CIMGTree.h"
#include "editor/imgtool/CIMGTreeView.h"
#include "editor/models/CDFFView.h"
#include "editor/models/TextureView.h"
#include "tests/fixtures/DffBuilder.h"
#include "tests/fixtures/TXDBuilder.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QTimer>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <functional>

namespace {

// The archive as a fresh reader finds it on disk.
struct OnDisk {
    // A fatal assertion cannot be used in a constructor, so a failed read is recorded and the test
    // goes on with whatever entries there are.
    explicit OnDisk(const QString& base)
        : img(base)
    {
        EXPECT_TRUE(img.readDirectory());
    }
    QStringList names() const
    {
        QStringList out;
        for (const CIMGEntry& e : img.entries)
            out << e.name;
        return out;
    }
    // The result includes the padding of the last sector, so callers compare it with padded data
    // and not with the bytes they imported.
    QByteArray bytes(const QString& name)
    {
        QByteArray out;
        EXPECT_TRUE(img.readEntry(name, out)) << name.toStdString();
        return out;
    }
    CIMG img;
};

// Gives the in-memory order; tests set it against listedNames to check that the window has kept up
// with the archive.
QStringList entryNames(const CIMG& img)
{
    QStringList out;
    for (const CIMGEntry& e : img.entries)
        out << e.name;
    return out;
}

class Commands : public ::testing::Test {
protected:
    // The archive goes in before the tool is shown, because one added later is listed only after
    // displayFiles. Its entries take 2, 1 and 1 sectors of 2048 bytes.
    void SetUp() override
    {
        archive = inst.addArchive("models/gta3", 2,
                                  {{"Road.DFF", pattern(3000, 1)}, {"b.txd", pattern(100, 2)}, {"c.col", pattern(10, 3)}});
        tool = shownTool(inst.data.get());
        clickArchive(*tool, 0);
        ASSERT_EQ(tool->currentArchive, archive);
    }
    QString imgFile() const { return inst.path("models/gta3.img"); }
    // Writes a file to import and returns its full path. Calling it again with the same name
    // replaces the contents.
    QString source(const QString& name, const QByteArray& bytes)
    {
        QDir(inst.dir.path()).mkpath("src");
        const QString p = inst.path("src/" + name);
        writeFile(p, bytes);
        return p;
    }

    // Declared before tool and so destroyed after it: the tool works on a raw pointer to this
    // data.
    ToolInstallation inst{3};
    CIMG* archive = nullptr;
    std::unique_ptr<CIMGTool> tool;
    // Answers for the file, folder and name dialogs. The asked counter shows whether a command got
    // as far as opening one.
    PromptAnswers prompts;
};

TEST_F(Commands, ImportAppendsTheFilesAndARebuildKeepsThem)
{
    // 4096 bytes fill exactly two sectors and 1 byte barely starts one, which covers both edges of
    // the padding. The vanished file was never written, and the import passes over it without a
    // message.
    const QByteArray four = pattern(4096, 7), one = pattern(1, 8);
    prompts.files = {source("new.dff", four), inst.path("src/vanished.dff"), source("tiny.txd", one)};
    tool->importAction->trigger();
    EXPECT_EQ(prompts.asked, 1);
    EXPECT_TRUE(tool->modified);
    EXPECT_TRUE(archive->modified);
    EXPECT_EQ(listedNames(*tool), QStringList({"Road.DFF", "b.txd", "c.col", "new.dff", "tiny.txd"}));
    EXPECT_EQ(tool->entryModel->rows[3].size, "6k"); // 3 sectors: the data and a whole sector of zeros
    EXPECT_EQ(tool->entryModel->rows[4].size, "2k");
    EXPECT_EQ(tool->countLabel->text(), "5 Files");

    tool->rebuildAction->trigger();
    EXPECT_FALSE(tool->modified);
    EXPECT_FALSE(archive->modified);
    OnDisk disk(inst.path("models/gta3"));
    EXPECT_EQ(disk.names(), QStringList({"Road.DFF", "b.txd", "c.col", "new.dff", "tiny.txd"}));
    // A length that is an exact multiple of the sector size gains one more sector: 4096 / 2048 + 1
    // = 3. The single byte gives 0 + 1 = 1, which is plain padding.
    EXPECT_EQ(disk.bytes("new.dff"), four + QByteArray(2048, '\0'));
    EXPECT_EQ(disk.bytes("tiny.txd"), fixtures::padToSectors(one));
    // The entry is stored as Road.DFF, so this read also relies on a lookup that ignores case.
    EXPECT_EQ(disk.bytes("road.dff"), fixtures::padToSectors(pattern(3000, 1)));
}

TEST_F(Commands, ImportWithNoFileChosenChangesNothing)
{
    const QByteArray before = readFile(imgFile());
    // With no files prepared the dialog opens once and returns nothing, which stands for the user
    // dismissing it.
    tool->importAction->trigger();
    EXPECT_EQ(prompts.asked, 1);
    EXPECT_FALSE(tool->modified);
    EXPECT_FALSE(archive->modified);
    EXPECT_EQ(readFile(imgFile()), before);
}

TEST_F(Commands, CancellingTheImportKeepsWhatCameIn)
{
    prompts.files = {source("one.dff", pattern(10, 1)), source("two.dff", pattern(10, 2)),
                     source("three.dff", pattern(10, 3))};
    // addFile does not return until the import has ended, so Cancel has to come from inside it. A
    // timer with a zero interval fires whenever the import lets events through.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* progress = tool->findChild<QProgressDialog*>();
        // The label names the file being imported. Cancelling at two.dff still lets that file in,
        // and three.dff is never started.
        if (progress && progress->isVisible() && progress->labelText() == "two.dff")
            progress->cancel();
    });
    watcher.start(0);
    tool->addFile();
    watcher.stop();
    EXPECT_EQ(entryNames(*archive), QStringList({"Road.DFF", "b.txd", "c.col", "one.dff", "two.dff"}));
    EXPECT_TRUE(tool->modified);
    EXPECT_EQ(listedNames(*tool), entryNames(*archive));
}

TEST_F(Commands, ImportRefusesNamesLongerThanTheEntryField)
{
    const QByteArray before = readFile(imgFile());
    const QString tooLong = "abcdefghijklmnopqrst.dff"; // 24 characters
    prompts.files = {source(tooLong, pattern(10, 1)), source("fits.dff", pattern(10, 2))};
    // One refused file does not end the import: the box names it together with the limit of 23
    // characters, and fits.dff still goes in.
    BoxAnswerer boxes({QMessageBox::Ok});
    tool->importAction->trigger();
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_TRUE(boxes.seen[0].text.contains(tooLong));
    EXPECT_TRUE(boxes.seen[0].text.contains("23"));
    EXPECT_EQ(entryNames(*archive), QStringList({"Road.DFF", "b.txd", "c.col", "fits.dff"}));
    // The 10 bytes of fits.dff take one sector, written to the image without waiting for a
    // rebuild; the refused file adds nothing.
    EXPECT_EQ(readFile(imgFile()).size(), before.size() + 2048);
}

TEST_F(Commands, ImportOfANameAlreadyThereAsksToReplace)
{
    const QByteArray fresh = pattern(5000, 9);
    // Differs from Road.DFF only in case, which is enough to count as the same name.
    prompts.files = {source("road.dff", fresh)};
    const QByteArray before = readFile(imgFile());
    {
        BoxAnswerer boxes({QMessageBox::No});
        tool->importAction->trigger();
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_EQ(boxes.seen[0].title, "Import");
        EXPECT_TRUE(boxes.seen[0].text.contains("road.dff"));
    }
    EXPECT_EQ(entryNames(*archive), QStringList({"Road.DFF", "b.txd", "c.col"}));
    EXPECT_EQ(readFile(imgFile()), before);
    {
        BoxAnswerer boxes({QMessageBox::Yes});
        tool->importAction->trigger();
        EXPECT_EQ(boxes.seen.size(), 1);
    }
    // Replacing removes the old entry and appends the new one, so it moves from first to last and
    // takes the spelling of the imported file.
    EXPECT_EQ(entryNames(*archive), QStringList({"b.txd", "c.col", "road.dff"}));
    tool->rebuild();
    OnDisk disk(inst.path("models/gta3"));
    EXPECT_EQ(disk.names(), QStringList({"b.txd", "c.col", "road.dff"}));
    EXPECT_EQ(disk.bytes("road.dff"), fixtures::padToSectors(fresh));
}

TEST_F(Commands, ImportThatTheArchiveRefusesIsReported)
{
    // The deletion touches memory only: the file keeps the sector of c.col while the entries now
    // end one sector earlier, and the archive will not append across that gap.
    archive->deleteFile("c.col"); // the image now ends past the directory's last entry
    prompts.files = {source("late.dff", pattern(10, 1)), source("later.dff", pattern(10, 2))};
    BoxAnswerer boxes({QMessageBox::Ok});
    tool->importAction->trigger();
    // Two files were offered, yet a single box reports the failure.
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_EQ(boxes.seen[0].title, "Error");
    EXPECT_EQ(boxes.seen[0].text, "Could not add file to archive. Try rebuilding and try again");
    // Even a refused import leaves the tool marked as modified.
    EXPECT_TRUE(tool->modified);
    EXPECT_EQ(entryNames(*archive), QStringList({"Road.DFF", "b.txd"}));
    // After a rebuild the same import goes through.
    tool->rebuild();
    // The rebuild has closed the gap at the end of the image, and prompts still holds the same two
    // files.
    tool->importAction->trigger();
    EXPECT_EQ(entryNames(*archive), QStringList({"Road.DFF", "b.txd", "late.dff", "later.dff"}));
}

TEST_F(Commands, NoOtherCommandStartsWhileAnImportRuns)
{
    // The name is one character too long, so the import stops at a message box. That gives a fixed
    // moment at which it is still running and other commands can be tried.
    prompts.files = {source("abcdefghijklmnopqrst.dff", pattern(10, 1))};
    // With a row selected, extract, delete and rename would have something to act on, so their
    // doing nothing comes from the busy state.
    pressRow(*tool, 1);
    BoxAnswerer boxes({QMessageBox::Ok});
    bool checked = false;
    boxes.whileOpen = [&] {
        checked = true;
        EXPECT_TRUE(tool->isBusy());
        EXPECT_FALSE(tool->menuBar()->isEnabled());
        EXPECT_FALSE(tool->centralWidget()->isEnabled());
        EXPECT_FALSE(tool->findChild<QToolBar*>()->isEnabled());
        // The import has already opened its own file dialog, so the count is compared with this
        // value and not with zero.
        const int asked = prompts.asked;
        // These are called directly because the disabled menu, toolbar and central widget would
        // stop a click before it reached the commands' own busy check.
        tool->addFile();
        tool->extractFile();
        tool->delFile();
        tool->rename();
        tool->newFile();
        tool->rebuild();
        tool->fileClose();
        tool->itemClicked(tool->archiveList->topLevelItem(0), 0);
        tool->close();
        EXPECT_EQ(prompts.asked, asked);
        EXPECT_EQ(tool->currentArchive, archive);
        EXPECT_TRUE(tool->isVisible());
        EXPECT_EQ(entryNames(*archive).size(), 3);
    };
    tool->importAction->trigger();
    // Without this the test would pass even if the box had never opened and none of the checks
    // above had run.
    EXPECT_TRUE(checked);
    EXPECT_FALSE(tool->isBusy());
    EXPECT_TRUE(tool->menuBar()->isEnabled());
    EXPECT_TRUE(tool->centralWidget()->isEnabled());
}

TEST_F(Commands, ExtractWritesLowerCaseNamesAsWholeSectors)
{
    QDir(inst.dir.path()).mkpath("out");
    prompts.folder = inst.path("out");
    // A file of the same name is overwritten without a question.
    writeFile(inst.path("out/b.txd"), "old contents");
    selectNames(*tool, {"Road.DFF", "b.txd"});
    tool->extractAction->trigger();
    // The name is lower-cased on the way out, and 3000 bytes become 4096 because whole sectors are
    // written.
    EXPECT_EQ(readFile(inst.path("out/road.dff")), fixtures::padToSectors(pattern(3000, 1)));
    EXPECT_EQ(readFile(inst.path("out/b.txd")), fixtures::padToSectors(pattern(100, 2)));
    EXPECT_FALSE(QFileInfo::exists(inst.path("out/c.col")));
    EXPECT_FALSE(archive->modified);
}

TEST_F(Commands, ExtractReportsEntriesThatCannotBeWrittenAndStaysInTheFolder)
{
    // Only ok.dff is a plain file name. The other three would lead out of the chosen folder, into
    // a subfolder or to a folder itself.
    CIMG* risky = inst.addArchive("models/risky", 2,
                                  {{"../evil.dff", pattern(10, 1)}, {"ok.dff", pattern(10, 2)},
                                   {"sub/x.dff", pattern(10, 3)}, {"..", pattern(10, 4)}});
    tool->displayFiles();
    clickArchive(*tool, 1);
    ASSERT_EQ(tool->currentArchive, risky);
    // The subfolder exists, so sub/x.dff is refused for its name and not because its target is
    // missing.
    QDir(inst.dir.path()).mkpath("out/sub");
    prompts.folder = inst.path("out");
    QCoreApplication::processEvents();
    tool->entryView->selectAll();
    ASSERT_EQ(tool->entryView->selectionModel()->selectedRows().size(), 4);
    BoxAnswerer boxes({QMessageBox::Ok});
    tool->extractFile();
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_EQ(boxes.seen[0].title, "Error") << boxes.seen[0].text.toStdString();
    EXPECT_TRUE(boxes.seen[0].text.startsWith("3 of 4 files could not be extracted:"));
    EXPECT_TRUE(boxes.seen[0].text.contains("../evil.dff"));
    EXPECT_TRUE(boxes.seen[0].text.contains("sub/x.dff"));
    EXPECT_EQ(readFile(inst.path("out/ok.dff")), fixtures::padToSectors(pattern(10, 2)));
    // This is where ../evil.dff would land if its name were joined to the output folder.
    EXPECT_FALSE(QFileInfo::exists(inst.path("evil.dff")));
    EXPECT_FALSE(QFileInfo::exists(inst.path("out/sub/x.dff")));
    EXPECT_EQ(QDir(inst.path("out")).entryList(QDir::Files), QStringList({"ok.dff"}));
}

TEST_F(Commands, CancellingTheExtractionStopsBeforeTheNextEntry)
{
    QDir(inst.dir.path()).mkpath("out");
    prompts.folder = inst.path("out");
    selectNames(*tool, {"Road.DFF", "b.txd", "c.col"});
    int labels = 0;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* progress = tool->findChild<QProgressDialog*>();
        if (!progress || !progress->isVisible())
            return;
        EXPECT_EQ(progress->windowTitle(), "Extracting Files");
        // The progress range is the number of selected entries.
        EXPECT_EQ(progress->maximum(), 3);
        ++labels;
        // The label changes before its entry is written, so cancelling here leaves b.txd out. An
        // import cancelled the same way still keeps the file it names.
        if (progress->labelText() == "b.txd")
            progress->cancel();
    });
    watcher.start(0);
    tool->extractFile();
    watcher.stop();
    EXPECT_GT(labels, 0);
    EXPECT_EQ(QDir(inst.path("out")).entryList(QDir::Files), QStringList({"road.dff"}));
    // The progress dialog has to be destroyed by the time the command returns, not merely hidden.
    EXPECT_TRUE(tool->findChildren<QProgressDialog*>().isEmpty());
    EXPECT_FALSE(tool->isBusy());
}

// Asked to stop (as the main window's exit asks a busy tool), an import or an extraction ends
// before its next file, with every file it took whole, and says so once it takes commands again.
TEST_F(Commands, AStoppedJobEndsBeforeItsNextFileAndSaysSo)
{
    QSignalSpy ended(tool.get(), &CIMGTool::jobEnded);
    tool->stopJob(); // nothing runs: nothing to stop, and nothing carried into the next job
    constexpr int kFiles = 20;
    // Lengths run from 100 to 13400 bytes and none is a multiple of 2048, so no file gains an
    // extra sector and plain padding describes each of them later.
    for (int i = 0; i < kFiles; ++i)
        prompts.files << source(QString("f%1.dff").arg(i), pattern(100 + 700 * i, i));
    QDir(inst.dir.path()).mkpath("out");
    prompts.folder = inst.path("out");
    const auto extracted = [&] { return int(QDir(inst.path("out")).entryList(QDir::Files).size()); };
    // Both jobs go through the same steps; done counts finished files while the job is still
    // running. The import subtracts the three entries that the fixture put in.
    const struct {
        const char* name;
        std::function<int()> done;
        std::function<void()> start;
        int total;
    } jobs[] = {
        {"import", [&] { return int(archive->entries.size()) - 3; }, [&] { tool->addFile(); }, kFiles},
        {"extraction", extracted,
         [&] {
             tool->entryView->selectAll();
             tool->extractFile();
         },
         kFiles + 3},
    };
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.name);
        ended.clear();
        // From inside the job's own loop, once some files are done: a posted check runs at
        // each of its event passes.
        std::function<void()> check = [&] {
            // Below five files the check posts itself again. The queued connection puts it off to
            // the next event pass; a direct call would recurse without letting the job move on.
            if (job.done() >= 5)
                tool->stopJob();
            else
                QMetaObject::invokeMethod(tool.get(), check, Qt::QueuedConnection);
        };
        // Posted before the start, because start returns only when the job has ended.
        QMetaObject::invokeMethod(tool.get(), check, Qt::QueuedConnection);
        job.start();
        EXPECT_GE(job.done(), 5);
        // Leaves room for one file beyond the five, since one may be finished before the job
        // notices the stop.
        EXPECT_LE(job.done(), 6);
        EXPECT_FALSE(tool->isBusy());
        EXPECT_TRUE(tool->menuBar()->isEnabled());
        EXPECT_EQ(ended.size(), 1);
    }
    EXPECT_EQ(listedNames(*tool), entryNames(*archive));
    // What the stopped import took must be f0, f1 and so on without a gap, each with its full
    // contents, placed after the three original entries.
    for (int i = 0; i < int(archive->entries.size()) - 3; ++i) {
        EXPECT_EQ(archive->entries[3 + i].name, QString("f%1.dff").arg(i));
        QByteArray bytes;
        ASSERT_TRUE(archive->readEntry(archive->entries[3 + i].name, bytes));
        EXPECT_EQ(bytes, fixtures::padToSectors(pattern(100 + 700 * i, i)));
    }
}

TEST_F(Commands, ExtractNeedsASelectionAndAFolder)
{
    {
        BoxAnswerer boxes({QMessageBox::Ok});
        // With nothing selected the message comes first and the folder dialog is never opened.
        tool->extractFile();
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_EQ(boxes.seen[0].title, "");
        EXPECT_EQ(boxes.seen[0].text, "Please select the item(s) you wish to extract");
        EXPECT_EQ(prompts.asked, 0);
    }
    pressRow(*tool, 0);
    prompts.folder = QString(); // cancelled
    tool->extractFile();
    EXPECT_EQ(prompts.asked, 1);
    // The list was read again, which drops the selection.
    EXPECT_TRUE(tool->entryView->selectionModel()->selectedIndexes().isEmpty());
    pressRow(*tool, 0);
    // The folder does not exist, and the extraction must not create it.
    prompts.folder = inst.path("missing");
    tool->extractFile();
    EXPECT_FALSE(QFileInfo::exists(inst.path("missing")));
}

TEST_F(Commands, DeleteAsksThenDropsEntriesInMemoryOnly)
{
    const QByteArray before = readFile(imgFile());
    {
        BoxAnswerer boxes({QMessageBox::Ok});
        tool->delFile();
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_EQ(boxes.seen[0].text, "Please select the item(s) you wish to delete");
    }
    pressRow(*tool, 1);
    {
        BoxAnswerer boxes({QMessageBox::No});
        tool->deleteAction->trigger();
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_EQ(boxes.seen[0].title, "Delete Item");
        EXPECT_EQ(boxes.seen[0].text, "Are you sure you want to delete b.txd?");
    }
    EXPECT_EQ(listedNames(*tool).size(), 3);
    EXPECT_FALSE(tool->modified);
    pressRow(*tool, 1);
    {
        BoxAnswerer boxes({QMessageBox::Yes});
        tool->deleteAction->trigger();
    }
    EXPECT_EQ(listedNames(*tool), QStringList({"Road.DFF", "c.col"}));
    EXPECT_TRUE(tool->modified);
    EXPECT_TRUE(archive->modified);
    // The tool and the archive are both marked, while the image on disk is still the old one byte
    // for byte.
    EXPECT_EQ(readFile(imgFile()), before);

    // A selection of several entries changes the question: it no longer names a file, and the
    // title is plural.
    selectNames(*tool, {"Road.DFF", "c.col"});
    {
        BoxAnswerer boxes({QMessageBox::Yes});
        tool->delFile();
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_EQ(boxes.seen[0].title, "Delete Items");
        EXPECT_EQ(boxes.seen[0].text, "Are you sure you want to delete the currently selected Files?");
    }
    EXPECT_TRUE(listedNames(*tool).isEmpty());
    // Rebuilding with no entries left must still produce an image that a fresh reader accepts.
    tool->rebuild();
    EXPECT_TRUE(OnDisk(inst.path("models/gta3")).names().isEmpty());
}

// One rename attempt and its outcome: accepted says whether the name dialog is confirmed, message
// whether a box must appear, and marks whether the archive ends up modified.
struct RenameCase {
    const char* label;
    QString from;
    QString to;
    bool accepted;
    QStringList expected;
    bool message;
    bool marks;
};

TEST_F(Commands, RenameChecksLengthAndDuplicates)
{
    // Names are compared without case, so C.COL clashes with c.col, but an entry does not clash
    // with itself: Road.DFF may become road.dff. Confirming the same name counts as a change and
    // marks the archive, while an empty answer is treated like a cancelled one.
    const RenameCase cases[] = {
        {"plain", "b.txd", "walls.txd", true, {"Road.DFF", "walls.txd", "c.col"}, false, true},
        {"case only", "Road.DFF", "road.dff", true, {"road.dff", "b.txd", "c.col"}, false, true},
        {"unchanged", "b.txd", "b.txd", true, {"Road.DFF", "b.txd", "c.col"}, false, true},
        {"too long", "b.txd", "abcdefghijklmnopqrst.txd", true, {"Road.DFF", "b.txd", "c.col"}, true, false},
        {"taken", "b.txd", "C.COL", true, {"Road.DFF", "b.txd", "c.col"}, true, false},
        {"cancelled", "b.txd", "x.txd", false, {"Road.DFF", "b.txd", "c.col"}, false, false},
        {"empty", "b.txd", "", true, {"Road.DFF", "b.txd", "c.col"}, false, false},
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Reading the directory again undoes the previous case, whose rename was made in memory
        // only. The mark is reset too, so that it reflects this case alone.
        archive->clear();
        archive->readDirectory();
        archive->modified = false;
        tool->FileList();
        selectNames(*tool, {c.from});
        prompts.newName = c.to;
        prompts.nameAccepted = c.accepted;
        BoxAnswerer boxes({QMessageBox::Ok});
        tool->rename();
        EXPECT_EQ(entryNames(*archive), c.expected);
        EXPECT_EQ(boxes.seen.size(), c.message ? 1 : 0);
        EXPECT_EQ(archive->modified, c.marks);
        // A rename marks the archive but not the tool, whereas a deletion marks both.
        EXPECT_FALSE(tool->modified);
        EXPECT_EQ(listedNames(*tool), c.expected);
    }
}

TEST_F(Commands, RenameOrPreviewOfSeveralEntriesDoesNothing)
{
    selectNames(*tool, {"Road.DFF", "b.txd"});
    // Rename needs exactly one selected entry, so with two it returns before asking for a name.
    tool->rename();
    EXPECT_EQ(prompts.asked, 0);
    EXPECT_FALSE(tool->previewAction->isEnabled());
    // Called directly to get past the disabled action: the method has to check the selection
    // itself.
    tool->preview();
    EXPECT_TRUE(tool->findChildren<CDFFView*>().isEmpty());
}

TEST_F(Commands, RenameGivesEveryEntryOfTheNameTheNewOne)
{
    CIMG* twins = inst.addArchive("models/twins", 2, {{"a.dff", pattern(10, 1)}, {"a.dff", pattern(10, 2)}});
    tool->displayFiles();
    clickArchive(*tool, 1);
    ASSERT_EQ(tool->currentArchive, twins);
    // Only the first of the two rows is pressed. The rename goes by name, so the second entry
    // called a.dff changes with it.
    pressRow(*tool, 0);
    prompts.newName = "b.dff";
    tool->rename();
    EXPECT_EQ(entryNames(*twins), QStringList({"b.dff", "b.dff"}));
}

TEST_F(Commands, NewArchiveKeepsTheFolderSpellingAndIsListed)
{
    QDir(inst.dir.path()).mkpath("Models/Extra");
    // The folders keep their capitals and only the file name is lower-cased, so MyArchive.IMG is
    // created as myarchive.img.
    prompts.saveName = inst.path("Models/Extra/MyArchive.IMG");
    tool->menuBar()->actions()[0]->menu()->actions()[0]->trigger();
    const QString made = inst.path("Models/Extra/myarchive.img");
    ASSERT_TRUE(QFileInfo::exists(made));
    const QByteArray bytes = readFile(made);
    EXPECT_EQ(bytes.size(), 2048);
    // The explicit length of 8 is needed because the literal contains zero bytes, at the first of
    // which QByteArray would otherwise stop.
    EXPECT_TRUE(bytes.startsWith(QByteArray("VER2\0\0\0\0", 8)));
    ASSERT_EQ(inst.data->archives->archives.size(), 2);
    CIMG* created = inst.data->archives->archives[1];
    EXPECT_EQ(tool->currentArchive, created);
    // The archive's path is kept without the .img extension, as in the fixture's addArchive calls.
    EXPECT_EQ(created->path, inst.path("Models/Extra/myarchive"));
    EXPECT_FALSE(created->modified);
    EXPECT_FALSE(tool->modified);
    ASSERT_EQ(tool->archiveList->topLevelItemCount(), 2);
    EXPECT_EQ(tool->archiveList->topLevelItem(1)->text(0), "myarchive");
    EXPECT_EQ(tool->countLabel->text(), "0 Files");
    // The new line is placed before the existing one, with a path relative to the installation and
    // backslashes as separators.
    EXPECT_TRUE(inst.data->datText.contains("IMG MODELS\\extra\\myarchive.IMG\nIMG MODELS\\GTA3.IMG"))
        << inst.data->datText.toStdString();
    EXPECT_TRUE(inst.data->datChanged);

    // The new archive takes imports at once.
    prompts.files = {source("first.dff", pattern(10, 1))};
    tool->addFile();
    tool->rebuild();
    OnDisk disk(inst.path("Models/Extra/myarchive"));
    EXPECT_EQ(disk.names(), QStringList({"first.dff"}));
}

TEST_F(Commands, FailedNewArchiveIsReportedAndLeavesNothingBehind)
{
    const QString datBefore = inst.data->datText;
    const QByteArray gta3Before = readFile(imgFile());
    // The first answer lies in a folder that does not exist. The second, once lower-cased, is the
    // gta3.img already there, which must not be overwritten; its bytes are compared after the
    // loop.
    for (const QString& answer : {inst.path("nowhere/x.img"), inst.path("models/GTA3.img")}) {
        SCOPED_TRACE(answer.toStdString());
        prompts.saveName = answer;
        BoxAnswerer boxes({QMessageBox::Ok});
        tool->newFile();
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_EQ(boxes.seen[0].title, "Error");
        EXPECT_EQ(inst.data->datText, datBefore);
        EXPECT_FALSE(inst.data->datChanged);
        EXPECT_EQ(inst.data->archives->archives.size(), 1);
        EXPECT_EQ(tool->currentArchive, archive);
        EXPECT_EQ(tool->archiveList->topLevelItemCount(), 1);
    }
    EXPECT_EQ(readFile(imgFile()), gta3Before);
    prompts.saveName = "x"; // too short to be an answer
    // No box is expected here: so short an answer is dropped without a message.
    tool->newFile();
    EXPECT_EQ(inst.data->archives->archives.size(), 1);
}

TEST_F(Commands, CancelledRebuildLeavesTheArchiveMarked)
{
    const QByteArray before = readFile(imgFile());
    pressRow(*tool, 2);
    {
        BoxAnswerer boxes({QMessageBox::Yes});
        tool->delFile();
    }
    ASSERT_TRUE(tool->modified);
    bool checked = false;
    // The hook is called at the steps of a rebuild, and its result decides whether to go on.
    // Returning true outside Progress lets the rebuild reach the stage where a user could cancel.
    CIMG::setRebuildHook([&](CIMG::RebuildStep step, int) {
        if (step != CIMG::RebuildStep::Progress)
            return true;
        // Progress may be reported more than once; the commands need trying only the first time.
        if (!checked) {
            checked = true;
            // Nothing else starts while the rebuild runs.
            EXPECT_TRUE(tool->isBusy());
            tool->delFile();
            tool->addFile();
            tool->extractFile();
            tool->rebuild();
            // Import and extraction were refused before either could open its dialog.
            EXPECT_EQ(prompts.asked, 0);
        }
        return false; // the user cancels
    });
    tool->rebuildAction->trigger();
    // The hook belongs to the class and not to one archive. Left in place it would also cancel the
    // rebuild that closing starts below, and it would keep references to this test's locals.
    CIMG::setRebuildHook({});
    EXPECT_TRUE(checked);
    EXPECT_EQ(readFile(imgFile()), before);
    EXPECT_TRUE(archive->modified);
    EXPECT_TRUE(tool->modified);
    EXPECT_TRUE(tool->archiveLabel->text().contains("Please Rebuild Archive!"));
    {
        BoxAnswerer boxes({QMessageBox::Yes}); // closing asks, and rebuilds this time
        tool->fileClose();
        EXPECT_EQ(boxes.seen.size(), 1);
    }
    EXPECT_FALSE(archive->modified);
    EXPECT_FALSE(tool->modified);
    // The deletion made before the cancelled rebuild was not lost: the second rebuild is the one
    // that takes c.col off the disk.
    EXPECT_EQ(OnDisk(inst.path("models/gta3")).names(), QStringList({"Road.DFF", "b.txd"}));
}

TEST_F(Commands, RebuildWithoutAnArchiveOnlyClearsTheMark)
{
    tool->modified = true;
    // With no current archive there is nothing to write, and rebuild has to cope with the null
    // pointer.
    tool->currentArchive = nullptr;
    tool->rebuild();
    EXPECT_FALSE(tool->modified);
}

TEST(CommandsPreview, OpensTheViewerTheNameCalls)
{
    // Uses its own installation because the viewers need a real model and texture, where the
    // fixture's entries hold only byte patterns.
    ToolInstallation inst(3);
    fixtures::DffModel model;
    model.geometries = {fixtures::quadGeometry(8, "", {200, 10, 10, 255})};
    const QByteArray dff = fixtures::writeDff(model);
    const QByteArray txd = fixtures::TXDBuilder().add(fixtures::solidTexture("wall", 0, 255, 0)).build();
    inst.addArchive("models/gta3", 2, {{"box.dff", dff}, {"box.txd", txd}, {"box.col", pattern(10, 1)}, {"readme", {}}});
    auto tool = shownTool(inst.data.get());
    clickArchive(*tool, 0);

    // A double-click previews; the model viewer is modal while shown, so the test closes it.
    pressRow(*tool, 0);
    QTest::mouseDClick(tool->entryView->viewport(), Qt::LeftButton, Qt::NoModifier,
                       tool->entryView->visualRect(tool->entryModel->index(0, 0)).center());
    QList<CDFFView*> models = tool->findChildren<CDFFView*>();
    ASSERT_EQ(models.size(), 1);
    EXPECT_EQ(models[0]->dffName, "box.dff");
    // No texture archive is passed along, even though box.txd sits next to the model.
    EXPECT_TRUE(models[0]->txdName.isEmpty());
    models[0]->close();
    // Closing only schedules the viewer's deletion. Sending the deferred delete events carries it
    // out here, before the children are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(tool->findChildren<CDFFView*>().isEmpty());

    pressRow(*tool, 1);
    tool->previewAction->trigger();
    QList<TextureView*> textures = tool->findChildren<TextureView*>();
    ASSERT_EQ(textures.size(), 1);
    EXPECT_TRUE(textures[0]->isVisible());
    textures[0]->close();

    // Other kinds open nothing and say so.
    for (int row : {2, 3}) {
        pressRow(*tool, row);
        // Cleared so that a message left from the previous row cannot satisfy the check below.
        tool->statusBar()->clearMessage();
        tool->preview();
        EXPECT_TRUE(tool->findChildren<CDFFView*>().isEmpty());
        // The texture viewer closed above is still a child of the tool, so a count of one means
        // that no second viewer was opened.
        EXPECT_EQ(tool->findChildren<TextureView*>().size(), 1);
        const QString name = row == 2 ? "box.col" : "readme";
        EXPECT_EQ(tool->statusBar()->currentMessage(),
                  name + " has no preview: only models (.dff) and textures (.txd) have one.");
    }
}

} // namespace
