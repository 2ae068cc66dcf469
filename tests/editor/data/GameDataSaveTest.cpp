// Saving an installation and the dat-file edits that add and remove archives, IDE and IPL files.
#include "GameDataTestSupport.h"

#include "editor/platform/PathResolver.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>

#include <gtest/gtest.h>

using namespace gamedatatest;

namespace {

// Every file under the root with its bytes.
QMap<QString, QByteArray> tree(const Scratch& scratch)
{
    // Keys are relative to the root and the map is sorted, so two snapshots can be compared
    // directly. Hidden files are included, so a leftover with a leading dot would show up as a
    // difference.
    QMap<QString, QByteArray> out;
    QDirIterator it(scratch.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        out.insert(QDir(scratch.root()).relativeFilePath(path), f.readAll());
    }
    return out;
}

// This gives the bytes expected on disk for a dat file, with a line end after the last line too.
// The text in memory has plain line feeds, so the tests build that form separately.
QByteArray crlf(const QStringList& lines)
{
    return (lines.join("\r\n") + "\r\n").toLatin1();
}

} // namespace

// Whole-tree snapshots are compared, so a file that is added, lost or changed by mistake fails the
// test just as a wrong edit does.
TEST(GameDataSave, WritesOnlyWhatChanged)
{
    Scratch scratch;
    ASSERT_TRUE(scratch.write(fixtures::sampleInstallation(1)));
    NoticeLog notices;
    CGameData data(scratch.root(), 1);
    ASSERT_TRUE(data.load());
    const QMap<QString, QByteArray> before = tree(scratch);

    // Nothing was edited yet, so this save must succeed and leave every byte as it was.
    EXPECT_TRUE(data.save());
    EXPECT_EQ(tree(scratch), before);

    CIPLFile* hills = data.iplFiles[1];
    hills->instances[0].x = 512;
    // The coordinate is set directly on the placement, so the file's flag has to be set by hand.
    // The save goes by that flag and clears it once the file is written.
    hills->modified = true;
    EXPECT_TRUE(data.save());
    EXPECT_FALSE(hills->modified);
    QMap<QString, QByteArray> after = tree(scratch);
    // take also removes the edited file from the new snapshot. What is left on both sides is every
    // other file, and those must match exactly.
    EXPECT_NE(after.take("data/maps/hills/hills.ipl"), before.value("data/maps/hills/hills.ipl"));
    QMap<QString, QByteArray> others = before;
    others.remove("data/maps/hills/hills.ipl");
    EXPECT_EQ(after, others);
    EXPECT_TRUE(notices.list.isEmpty());

    // A second model reads the folder afresh, which shows that the value reached the disk and not
    // only the first model's memory.
    CGameData again(scratch.root(), 1);
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.iplFiles[1]->instances[0].x, 512);
}

// The test follows one round trip: add three files, save, load again, remove two, save again. The
// expected dat lines are kept in `lines` and changed in step with the model, so each stage is
// compared with the full text.
TEST(GameDataSave, AddingAndRemovingFilesEditsTheDatFile)
{
    Scratch scratch;
    const fixtures::Installation inst = fixtures::sampleInstallation(3);
    ASSERT_TRUE(scratch.write(inst));
    const QByteArray originalDat = scratch.bytes("data/gta.dat");
    NoticeLog notices;
    CGameData data(scratch.root(), 3);
    ASSERT_TRUE(data.load());

    // The archive path comes without an extension; the dat line further down shows .IMG added to
    // it.
    EXPECT_TRUE(data.addIMG(scratch.root() + "/models/new"));
    EXPECT_TRUE(data.addIDE("data\\maps\\new.ide"));
    EXPECT_TRUE(data.addIPL("data/maps/new.ipl"));
    EXPECT_TRUE(data.datChanged);

    ASSERT_EQ(data.ideFiles.size(), 3);
    CIDEFile* ide = data.ideFiles[2];
    // The folders are put in capitals, the name keeps its case and the extension is raised, so
    // `data\maps\new.ide` becomes `DATA\MAPS\new.IDE`. Definition paths use backslashes and
    // placement paths forward slashes, but the dat file has backslashes for both.
    EXPECT_EQ(ide->relativePath, "DATA\\MAPS\\new.IDE");
    EXPECT_TRUE(ide->modified);
    ASSERT_EQ(data.iplFiles.size(), 3);
    CIPLFile* ipl = data.iplFiles[2];
    EXPECT_EQ(ipl->relativePath, "DATA/MAPS/new.IPL");
    EXPECT_TRUE(ipl->modified);
    EXPECT_TRUE(ipl->enabled);
    // Harbour holds 8 placements from 0, hills starts at 10008: the next range is 20008.
    EXPECT_EQ(ipl->uniqueIDBase, 20008);
    EXPECT_EQ(ipl->instances[ipl->addInstance()].uniqueID, 20008);
    // Both files are on disk as soon as they are added, before any save.
    EXPECT_TRUE(platform::pathExists(scratch.root(), "DATA/MAPS/new.IDE"));
    EXPECT_TRUE(platform::pathExists(scratch.root(), "DATA/MAPS/new.IPL"));

    QStringList lines = inst.datLines;
    // A new line goes directly above the first line of its kind. Each insert looks its anchor up
    // again, because the one before may have moved it.
    lines.insert(lines.indexOf("IMG MODELS\\EXTRA.IMG"), "IMG MODELS\\new.IMG");
    lines.insert(lines.indexOf("IDE DATA\\DEFAULT.IDE"), "IDE DATA\\MAPS\\new.IDE");
    lines.insert(lines.indexOf("IPL DATA\\MAPS\\HARBOUR\\HARBOUR.IPL"), "IPL DATA\\MAPS\\new.IPL");
    EXPECT_EQ(data.datText, lines.join('\n') + '\n');

    EXPECT_TRUE(data.save());
    EXPECT_FALSE(data.datChanged);
    EXPECT_EQ(scratch.bytes("data/gta.dat"), crlf(lines)); // keeps its CRLF line ends
    {
        CGameData reloaded(scratch.root(), 3);
        ASSERT_TRUE(reloaded.load());
        EXPECT_EQ(reloaded.ideFiles.size(), 3);
        EXPECT_EQ(reloaded.iplFiles.size(), 3);
    }

    // Removing both again restores the dat file byte for byte and deletes the new files.
    EXPECT_TRUE(data.removeIDE("DATA/MAPS/new.IDE"));
    EXPECT_TRUE(data.removeIPL("DATA/MAPS/new.IPL"));
    // An unknown path gives false and nothing more; the check at the end that no notice was raised
    // covers this call too.
    EXPECT_FALSE(data.removeIPL("DATA/MAPS/missing.IPL"));
    // The objects outlive the removal and only carry the flag, so the pointers taken above are
    // still good. The next save needs them to know which files to delete.
    EXPECT_TRUE(ide->removed);
    EXPECT_TRUE(ipl->removed);
    EXPECT_FALSE(ipl->enabled);
    lines.removeOne("IDE DATA\\MAPS\\new.IDE");
    lines.removeOne("IPL DATA\\MAPS\\new.IPL");
    EXPECT_EQ(data.datText, lines.join('\n') + '\n');
    EXPECT_TRUE(data.save());
    EXPECT_FALSE(platform::pathExists(scratch.root(), "DATA/MAPS/new.IDE"));
    EXPECT_FALSE(platform::pathExists(scratch.root(), "DATA/MAPS/new.IPL"));
    // The archive was not removed from the model. Its line is dropped from the expected list
    // alone, to show that what remains equals the original bytes.
    lines.removeOne("IMG MODELS\\new.IMG");
    EXPECT_EQ(crlf(lines), originalDat);
    // Later saves try the deletion again without complaint.
    EXPECT_TRUE(data.save());
    EXPECT_TRUE(notices.list.isEmpty());
}

// The lines around the two targets are near misses: longer names that begin with the same path, a
// remark that mentions it and a line commented out. Only a line whose keyword and path match as a
// whole may go.
TEST(GameDataSave, RemovingDropsExactlyTheFilesLine)
{
    Scratch scratch;
    fixtures::Installation inst = fixtures::sampleInstallation(1);
    inst.datLines = {"IDE DATA\\DEFAULT.IDE",
                     "IDE DATA\\DEFAULT.IDE.OLD",
                     "# DATA\\DEFAULT.IDE is the shared one",
                     "IDE DATA\\MAPS\\HARBOUR\\HARBOUR.IDE",
                     "IPL DATA\\MAPS\\HARBOUR\\HARBOUR.IPL.bak",
                     "IPL DATA\\MAPS\\HARBOUR\\HARBOUR.IPL",
                     "#IPL DATA\\MAPS\\HARBOUR\\HARBOUR.IPL",
                     "IPL DATA\\MAPS\\HILLS\\HILLS.IPL"};
    ASSERT_TRUE(scratch.write(inst));
    CGameData data(scratch.root(), 1);
    ASSERT_TRUE(data.load());

    // The caller's path has forward slashes and the dat line backslashes, so the two must be
    // treated as equal in the comparison.
    EXPECT_TRUE(data.removeIDE("DATA/DEFAULT.IDE"));
    EXPECT_TRUE(data.removeIPL("DATA/MAPS/HARBOUR/HARBOUR.IPL"));
    const QStringList kept = {"IDE DATA\\DEFAULT.IDE.OLD",
                              "# DATA\\DEFAULT.IDE is the shared one",
                              "IDE DATA\\MAPS\\HARBOUR\\HARBOUR.IDE",
                              "IPL DATA\\MAPS\\HARBOUR\\HARBOUR.IPL.bak",
                              "#IPL DATA\\MAPS\\HARBOUR\\HARBOUR.IPL",
                              "IPL DATA\\MAPS\\HILLS\\HILLS.IPL"};
    EXPECT_EQ(data.datText, kept.join('\n') + '\n');
}

// No installation is loaded here. The dat text is set directly, so each case sees only how a path
// is rewritten and where its line is put.
TEST(GameDataSave, NewDatLines)
{
    struct Case {
        const char* name;
        QString rootTail;   // the root folder is a scratch folder followed by this
        QStringList dat;
        std::function<void(CGameData&, const QString& root)> edit;
        QStringList expected;
    };
    // Archive paths lose the root, go to lower case and have repeated separators merged, with data
    // and models in capitals: `//data\paths/new` becomes `DATA\paths\new.IMG`. A root that itself
    // contains data and models must not confuse this. Definition and placement names keep their
    // case, so `C.ipl` becomes `C.IPL`. An empty last item stands for the final line feed, and a
    // line with no other of its kind goes in front of it.
    const Case cases[] = {
        {"archive_under_a_root_naming_data_and_models", "/srv/data/models/gta", {"IMG MODELS\\GTA_INT.IMG", ""},
         [](CGameData& d, const QString& root) { d.addIMG(root + "/models/New"); },
         {"IMG MODELS\\new.IMG", "IMG MODELS\\GTA_INT.IMG", ""}},
        {"archive_given_with_backslashes_and_extra_separators", "/gta", {"IMG MODELS\\A.IMG"},
         [](CGameData& d, const QString& root) { d.addIMG(root + "//data\\paths/new"); },
         {"IMG DATA\\paths\\new.IMG", "IMG MODELS\\A.IMG"}},
        {"archive_outside_the_root", "/gta", {"IMG MODELS\\A.IMG"},
         [](CGameData& d, const QString&) { d.addIMG("/elsewhere/Archives/new"); },
         {"IMG \\elsewhere\\archives\\new.IMG", "IMG MODELS\\A.IMG"}},
        {"lower_case_extensions_still_take_the_line", "/gta", {"# IDE and .IDE here", "IDE DATA\\A.ide", ""},
         [](CGameData& d, const QString&) { d.addIDE("DATA\\B.IDE"); },
         {"# IDE and .IDE here", "IDE DATA\\B.IDE", "IDE DATA\\A.ide", ""}},
        {"before_the_first_line_of_its_kind_and_case", "/gta", {"IPL DATA\\A.ipl", "IPL DATA\\B.IPL"},
         [](CGameData& d, const QString&) { d.addIPL("DATA/C.ipl"); },
         {"IPL DATA\\C.IPL", "IPL DATA\\A.ipl", "IPL DATA\\B.IPL"}},
        {"no_line_of_its_kind_goes_last", "/gta", {"IDE DATA\\A.IDE", ""},
         [](CGameData& d, const QString&) { d.addIPL("DATA/C.IPL"); },
         {"IDE DATA\\A.IDE", "IPL DATA\\C.IPL", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString root = dir.path() + c.rootTail;
        // The definition and placement cases create their file under this folder, so it has to be
        // there before the edit.
        ASSERT_TRUE(QDir().mkpath(root + "/DATA"));
        CGameData data(root, 1);
        data.datText = c.dat.join('\n');
        c.edit(data, root);
        // The expected list is joined without an extra line feed, so a final one added or lost by
        // the edit shows as a difference.
        EXPECT_EQ(data.datText, c.expected.join('\n'));
        EXPECT_TRUE(data.datChanged);
    }
}

// A failed save must keep both the data and the flags that mark it as unsaved, because those flags
// are what makes the next save try again.
TEST(GameDataSave, FailedWritesAreReportedAndNothingIsLost)
{
    Scratch scratch;
    ASSERT_TRUE(scratch.write(fixtures::sampleInstallation(1)));
    CGameData data(scratch.root(), 1);
    ASSERT_TRUE(data.load());
    // The old bytes are kept to put the files back later, once the folders that block them are
    // gone.
    const QByteArray oldDat = scratch.bytes("data/gta3.dat");
    const QByteArray oldHills = scratch.bytes("data/maps/hills/hills.ipl");

    data.addIMG(scratch.root() + "/models/new");
    // The text is taken after the archive was added, so the later comparison shows that the failed
    // save did not drop the new line.
    const QString datText = data.datText;
    CIPLFile* hills = data.iplFiles[1];
    hills->instances[0].x = 512;
    hills->modified = true;
    // Folders in the files' places: neither can be written.
    ASSERT_TRUE(QFile::remove(scratch.path("data/gta3.dat")));
    ASSERT_TRUE(QFile::remove(scratch.path("data/maps/hills/hills.ipl")));
    ASSERT_TRUE(QDir().mkpath(scratch.path("data/gta3.dat")));
    ASSERT_TRUE(QDir().mkpath(scratch.path("data/maps/hills/hills.ipl")));

    NoticeLog notices;
    EXPECT_FALSE(data.save());
    // Two notices mean that the failure on the dat file did not stop the save from trying the
    // placement file. The order is fixed too, the dat file first.
    ASSERT_EQ(notices.list.size(), 2);
    EXPECT_TRUE(notices.list[0].startsWith("Error|Could not save")) << notices.list[0].toStdString();
    EXPECT_TRUE(notices.list[0].contains("gta3.dat"));
    EXPECT_TRUE(notices.list[1].contains("hills.ipl"));
    EXPECT_TRUE(data.datChanged);
    EXPECT_TRUE(hills->modified);
    EXPECT_EQ(data.datText, datText);

    // Once the files can be written again, the next save writes both.
    ASSERT_TRUE(QDir().rmdir(scratch.path("data/gta3.dat")));
    ASSERT_TRUE(QDir().rmdir(scratch.path("data/maps/hills/hills.ipl")));
    // The files come back with their old content, so the new line and the changed placement found
    // below can only come from the save that follows.
    ASSERT_TRUE(fixtures::writeFile(scratch.path("data/gta3.dat"), oldDat));
    ASSERT_TRUE(fixtures::writeFile(scratch.path("data/maps/hills/hills.ipl"), oldHills));
    notices.list.clear();
    EXPECT_TRUE(data.save());
    EXPECT_TRUE(notices.list.isEmpty());
    EXPECT_FALSE(data.datChanged);
    EXPECT_FALSE(hills->modified);
    EXPECT_TRUE(scratch.bytes("data/gta3.dat").contains("IMG MODELS\\new.IMG\r\n"));
    EXPECT_NE(scratch.bytes("data/maps/hills/hills.ipl"), oldHills);
}

// A removed file waits for a later save to delete it. When the same path is added again before
// that, the waiting deletion must not take the new file with it.
TEST(GameDataSave, FileRemovedAndCreatedAgainIsKept)
{
    Scratch scratch;
    ASSERT_TRUE(scratch.write(fixtures::sampleInstallation(2)));
    NoticeLog notices;
    CGameData data(scratch.root(), 2);
    ASSERT_TRUE(data.load());

    ASSERT_TRUE(data.removeIPL("DATA/MAPS/HILLS/HILLS.IPL"));
    ASSERT_TRUE(data.removeIDE("DATA\\MAPS\\HARBOUR\\HARBOUR.IDE"));
    data.addIPL("DATA/MAPS/HILLS/HILLS.IPL");
    data.addIDE("DATA\\MAPS\\HARBOUR\\HARBOUR.IDE");
    // The new object is at the end of the list, behind the files that were loaded. The reference
    // to its placement below stays good because nothing more is added to that list.
    CIPLFile* hills = data.iplFiles.last();
    CIPLInstance& placed = hills->instances[hills->addInstance()];
    placed.objectID = 1000;
    placed.modelName = "crate";

    // Deletions of removed files are tried again on later saves, so a single round would not be
    // enough: the second must spare the new files too.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(data.save());
        EXPECT_TRUE(QFile::exists(scratch.path("data/maps/hills/hills.ipl")));
        EXPECT_TRUE(QFile::exists(scratch.path("data/maps/harbour/harbour.ide")));
    }
    // The text comes from the placement added above, so the file on disk is the new one and not
    // just the old one left in place.
    EXPECT_TRUE(scratch.bytes("data/maps/hills/hills.ipl").contains("1000, crate"));
    // Removing the new objects lets the next save delete the files after all.
    EXPECT_TRUE(data.removeIPL("DATA/MAPS/HILLS/HILLS.IPL"));
    EXPECT_TRUE(data.removeIDE("DATA/MAPS/HARBOUR/HARBOUR.IDE"));
    EXPECT_TRUE(data.save());
    EXPECT_FALSE(QFile::exists(scratch.path("data/maps/hills/hills.ipl")));
    EXPECT_FALSE(QFile::exists(scratch.path("data/maps/harbour/harbour.ide")));
    EXPECT_TRUE(notices.list.isEmpty());
}

// Adding an IDE or IPL file the installation lists already, or that exists on disk, is
// refused with a message: the file and its definitions or placements stay, and the next save
// keeps its bytes.
TEST(GameDataSave, AddingAFileThatExistsIsRefused)
{
    // The cases cover two reasons to refuse: the path is listed already, also when written in
    // another case, or the file is on disk though no dat line names it.
    struct Case {
        const char* what;
        bool ipl;
        QString path;      // as the panel passes it
        QString onDisk;    // a file to put there first (relative to the root), or empty
    };
    const Case cases[] = {
        {"listed placement file", true, "DATA/MAPS/HILLS/HILLS.IPL", ""},
        {"listed placement file in other case", true, "data/maps/hills/hills.ipl", ""},
        {"listed definition file", false, "DATA\\MAPS\\HARBOUR\\HARBOUR.IDE", ""},
        {"placement file on disk only", true, "DATA/MAPS/spare.ipl", "data/maps/spare.ipl"},
        {"definition file on disk only", false, "DATA\\MAPS\\spare.ide", "data/maps/spare.ide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        ASSERT_TRUE(scratch.write(fixtures::sampleInstallation(1)));
        if (!c.onDisk.isEmpty()) {
            // The content only has to be recognisable. If the add went ahead and wrote a new file
            // over it, these bytes would be gone.
            ASSERT_TRUE(fixtures::writeFile(scratch.path(c.onDisk), "# kept\r\ninst\r\n1, a, 0, 0, 0\r\nend\r\n"));
        }
        CGameData data(scratch.root(), 1);
        ASSERT_TRUE(data.load());
        // The snapshot is taken after the load and before the refused add, so it holds the spare
        // file as well as the installation.
        QMap<QString, QByteArray> before;
        QDirIterator it(scratch.root(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            before.insert(file, scratch.bytes(QDir(scratch.root()).relativeFilePath(file)));
        }
        // Counts and dat text are kept so that a refusal halfway, after the list or the text had
        // been changed, would be noticed.
        const qsizetype ides = data.ideFiles.size(), ipls = data.iplFiles.size();
        const QString dat = data.datText;

        NoticeLog notices;
        EXPECT_FALSE(c.ipl ? data.addIPL(c.path) : data.addIDE(c.path));
        ASSERT_EQ(notices.list.size(), 1);
        EXPECT_TRUE(notices.list[0].contains("Nothing was added")) << notices.list[0].toStdString();
        EXPECT_EQ(data.ideFiles.size(), ides);
        EXPECT_EQ(data.iplFiles.size(), ipls);
        EXPECT_EQ(data.datText, dat);
        EXPECT_FALSE(data.datChanged);

        // Saving after the refusal shows that nothing was left marked for writing or deleting.
        EXPECT_TRUE(data.save());
        for (auto file = before.cbegin(); file != before.cend(); ++file)
            EXPECT_EQ(scratch.bytes(QDir(scratch.root()).relativeFilePath(file.key())), file.value())
                << file.key().toStdString();
    }
}

// The whole installation, as the user saves it after moving one placement: the placement file
// differs from the one on disk in exactly that placement's line, although the load gave every
// placement its definition's model name.
TEST(GameDataSave, MovingOnePlacementChangesExactlyOneLine)
{
    for (int kind : {1, 2, 3}) {
        SCOPED_TRACE(kind);
        Scratch scratch;
        fixtures::Installation inst = fixtures::sampleInstallation(kind);
        // The load gives each placement its definition's spelling, so raising the names on disk
        // makes memory and file differ on every line. A save that simply wrote everything out
        // again would change them all.
        for (fixtures::IplPlacement& p : inst.iplFiles[0].placements)
            p.model = p.model.toUpper(); // other case than the definitions
        ASSERT_TRUE(scratch.write(inst));
        const QString relative = QString(inst.iplFiles[0].diskPath);
        const QByteArray before = scratch.bytes(relative);
        CGameData data(scratch.root(), kind);
        ASSERT_TRUE(data.load());
        CIPLFile* file = data.iplFiles[0];
        // With at least three placements, index 1 has a neighbour on either side whose line must
        // not change.
        ASSERT_GE(file->instances.size(), 3);

        // The edit is made on a copy and handed over by ID. Unlike a direct write to the list,
        // this way the test does not have to set the file's modified flag itself.
        CIPLInstance moved = file->instances[1];
        moved.z += 4;
        file->snapshot();
        ASSERT_TRUE(file->updateInstance(moved.uniqueID, moved));
        NoticeLog notices;
        ASSERT_TRUE(data.save());
        EXPECT_TRUE(notices.list.isEmpty());

        const QByteArrayList a = before.split('\n');
        const QByteArrayList b = scratch.bytes(relative).split('\n');
        // Equal line counts are asserted first, because the loop reads both lists with one index.
        // An added or lost line would also shift all that follow.
        ASSERT_EQ(a.size(), b.size());
        QByteArrayList changed;
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (a[i] != b[i])
                changed << b[i];
        }
        ASSERT_EQ(changed.size(), 1);
        // Splitting at the line feed can leave a carriage return on the line, so it is trimmed
        // before the comparison with the line the placement itself produces.
        EXPECT_EQ(changed[0].trimmed(), moved.getLine(kind).toLatin1());
        // After the save no file may still be marked, neither the one just written nor the ones
        // that were not touched.
        for (const CIPLFile* other : data.iplFiles)
            EXPECT_FALSE(other->modified);
    }
}
