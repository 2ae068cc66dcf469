/*
 * Checks how CIPLFile reads, edits and writes back placement text files, mostly by comparing the
 * saved bytes with expected ones. The fixture writes a file into a temporary folder, loads it and
 * hands the object to the test, which edits it and saves over the same path for readBytes to
 * fetch. A second group of tests builds its placements in memory through filled and neither loads
 * nor saves. Both groups rest on the same rules: a placement is found by unique ID but addressed
 * by list index, LOD indices point into that list with -1 for none, and undoCopy holds the state
 * undo returns to.
 */
#include "editor/data/CIPLFile.h"
#include "editor/platform/SafeFile.h"
#include "tests/fixtures/FeedbackRecorder.h"
#include "tests/fixtures/IplFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// A failed read is recorded with EXPECT because gtest's ASSERT macros need a void function; the
// caller then goes on and compares whatever bytes came back.
QByteArray readBytes(const QString& path)
{
    QByteArray bytes;
    EXPECT_TRUE(platform::readWholeFile(path, bytes));
    return bytes;
}

class IPLFileTest : public testing::Test {
protected:
    // A fatal failure here keeps gtest from running the test body, so no test works with a folder
    // that could not be made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Writes the file and loads it (San Andreas error lines are swallowed).
    CIPLFile load(const QByteArray& bytes, int gameKind, int base = 0)
    {
        // The file on disk is data/maps/test.ipl while the object is given DATA\MAPS\Test.ipl, so
        // each load also depends on backslashes and letter case being resolved to the real path.
        EXPECT_TRUE(fixtures::writeFile(path(), bytes));
        CIPLFile file(dir.path(), "DATA\\MAPS\\Test.ipl", nullptr, gameKind);
        // Must be set before load(), which numbers the placements from it.
        file.uniqueIDBase = base;
        // gtest allows one stderr capture at a time, so it has to be ended right after the load,
        // before another load starts its own.
        testing::internal::CaptureStderr();
        file.load();
        testing::internal::GetCapturedStderr();
        return file;
    }
    QString path() const { return dir.filePath("data/maps/test.ipl"); }

    // Removed with its contents when the fixture object dies. gtest builds a new fixture for each
    // test, so files do not carry over from one test to the next.
    QTemporaryDir dir;
};

// Builds a placement whose model name follows from its ID, so at(100, 1) is written as model
// "m100" at x = 1. Fields not set here keep the fixture's defaults.
fixtures::IplPlacement at(std::int32_t id, double x, int lod = -1)
{
    fixtures::IplPlacement p;
    p.objectID = id;
    p.model = QString("m%1").arg(id);
    p.x = x;
    p.lod = lod;
    return p;
}

} // namespace

// Everything but the records survives a save byte for byte: comments, other sections, CRLF,
// a "# weekend" comment in the section, and lines the reader did not take.
TEST_F(IPLFileTest, SaveKeepsEveryLineOutsideTheRecords)
{
    // The positions in this list matter, as the expected text below is made by index: the three
    // records sit at 2, 6 and 8, and the section's "end" at 9. The line "1234, short, ..." has 7
    // values where a record of kind 3 has 11, so it is not taken as a placement but still has to
    // come through the save.
    const QStringList lines{
        "# placements of the test map",
        "inst",
        fixtures::iplLine(3, at(100, 1)),
        "# weekend",
        "",
        "1234, short, 0, 1, 2, 3, 0",
        fixtures::iplLine(3, at(101, 2)),
        "junk line that is long",
        fixtures::iplLine(3, at(102, 3)),
        "end",
        "cull",
        "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0",
        "end",
        "zone",
        "end",
        "path",
        "end",
    };
    const QByteArray original = fixtures::iplText(lines);
    CIPLFile file = load(original, 3);
    ASSERT_EQ(file.instances.size(), 3);

    // The object goes on being used after this save, so the edits below also show that a save
    // leaves it able to find its lines again.
    ASSERT_EQ(file.save(), 1);
    EXPECT_EQ(readBytes(path()), original);

    // Edit one, delete one, add one: only record lines change; the new one goes last.
    file.instances[0].x = 1234.5678;
    // deleteInstance takes a list index, not an ID, hence the lookup through indexOf.
    file.deleteInstance(file.indexOf(file.instances[1].uniqueID));
    const int added = file.addInstance();
    file.instances[added].objectID = 555;
    ASSERT_EQ(file.save(), 1);

    QStringList expected = lines;
    // Coordinates are written with six significant digits here: 1234.5678 becomes 1234.57.
    expected[2] = "100, m100, 0, 1234.57, 0, 0, 0, 0, 0, 1, -1";
    expected.removeAt(6);
    expected.insert(8, "555, NULL, 0, 0, 0, 0, 0, 0, 0, 1, -1");
    EXPECT_EQ(readBytes(path()), fixtures::iplText(expected));

    // A second save of the same state is stable.
    ASSERT_EQ(file.save(), 1);
    // A save that lost track of its lines after the delete and the add would show here as a
    // doubled or missing record.
    EXPECT_EQ(readBytes(path()), fixtures::iplText(expected));

    // And the saved file reads back to the same records.
    CIPLFile again = load(readBytes(path()), 3);
    ASSERT_EQ(again.instances.size(), 3);
    // The lines are compared instead of the fields, because the text carries 1234.57 while the
    // first object was set to 1234.5678; both print the same line.
    EXPECT_EQ(again.getLine(0), file.getLine(0));
    EXPECT_EQ(again.getLine(2), file.getLine(2));
}

TEST_F(IPLFileTest, SectionBoundariesAreWholeTrimmedLines)
{
    struct Case {
        const char* name;
        QStringList in;
        QStringList out; // after one save without edits
        int placements;
    };
    const QString rec = fixtures::iplLine(1, at(7, 1));
    // In each case the output equals the input: a save without edits adds neither an "inst" nor a
    // missing "end". "instance" begins like the keyword and "# weekend" ends like one, yet neither
    // opens or closes a section, because the whole trimmed line has to match.
    const Case cases[] = {
        {"keywords with blanks", {"  inst ", rec, "end  ", "instance", "end"},
         {"  inst ", rec, "end  ", "instance", "end"}, 1},
        {"keyword text inside lines hides nothing", {"#install end", "inst", "# weekend", rec, "end"},
         {"#install end", "inst", "# weekend", rec, "end"}, 1},
        {"no inst section: nothing added", {"# header", "cull", "end"}, {"# header", "cull", "end"}, 0},
        {"a section without end stays open", {"# header", "inst", rec}, {"# header", "inst", rec}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CIPLFile file = load(fixtures::iplText(c.in, "\n"), 1);
        EXPECT_EQ(file.instances.size(), c.placements);
        ASSERT_EQ(file.save(), 1);
        EXPECT_EQ(readBytes(path()), fixtures::iplText(c.out, "\n")); // LF files stay LF
    }
}

// A save without edits gives back the file's bytes, however its sections end; an edited section
// that ran to the end of the file is closed.
TEST_F(IPLFileTest, UnchangedFilesSaveToTheSameBytes)
{
    const QByteArray rec = fixtures::iplLine(3, at(7, 1)).toLatin1();
    // The endings vary on purpose: with and without a final line break, with a section left open,
    // with a blank last line, and a file of no bytes at all, whose save still reports success.
    const QByteArray files[] = {
        "# header\r\ncull\r\nend\r\n",
        "# header\r\ncull\r\nend",
        "",
        "inst\r\n" + rec + "\r\n",
        "inst\r\n" + rec,
        "inst\n# note\n" + rec + "\n\n",
        "inst\r\n",
    };
    for (const QByteArray& original : files) {
        SCOPED_TRACE(original.toStdString());
        CIPLFile file = load(original, 3);
        ASSERT_EQ(file.save(), 1);
        EXPECT_EQ(readBytes(path()), original);
        // The second save starts from what the first one left in the object, so it would reveal a
        // line break or an "end" added in between.
        ASSERT_EQ(file.save(), 1);
        EXPECT_EQ(readBytes(path()), original);
    }

    // The record is the last line and has no line break. After the edit it gains one, and the
    // "end" that an untouched save leaves out is written after it.
    CIPLFile file = load("inst\r\n" + rec, 3);
    file.instances[0].x = 5;
    ASSERT_EQ(file.save(), 1);
    EXPECT_EQ(readBytes(path()), "inst\r\n7, m7, 0, 5, 0, 0, 0, 0, 0, 1, -1\r\nend\r\n");
}

// A LOD index past the file's placements, as read: the placement still moves and saves with it.
TEST_F(IPLFileTest, PlacementWithAnOutOfRangeLodMovesAndSaves)
{
    const QStringList lines{"inst", fixtures::iplLine(3, at(100, 1)), fixtures::iplLine(3, at(101, 2, 40)), "end"};
    CIPLFile file = load(fixtures::iplText(lines), 3);
    ASSERT_EQ(file.instances.size(), 2);
    ASSERT_EQ(file.instances[1].lodIndex, 40);

    // Created after the load, so the counts below cover only the updates.
    fixtures::FeedbackRecorder feedback;
    // updateInstance takes a whole value, so the edit is made on a copy. Its LOD index of 40 is
    // far outside a list of two, but passes because it equals the one the placement already has.
    CIPLInstance moved = file.instances[1];
    moved.x = 7;
    moved.z = 3;
    ASSERT_TRUE(file.updateInstance(moved.uniqueID, moved));
    EXPECT_TRUE(feedback.notices.isEmpty());
    // A new index outside the list, or a position that is no number, is refused and said.
    CIPLInstance bad = file.instances[1];
    // With two placements the range is -1 to 1. 41 is neither in it nor the current value, so the
    // exception made for 40 does not cover it.
    bad.lodIndex = 41;
    EXPECT_FALSE(file.updateInstance(bad.uniqueID, bad));
    // Copied afresh, so that the refused 41 is gone and the infinite y is the only reason left to
    // refuse.
    bad = file.instances[1];
    bad.y = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(file.updateInstance(bad.uniqueID, bad));
    // One notice for each refused update: the index 41 and the infinite y.
    EXPECT_EQ(feedback.notices.size(), 2);
    // A new index inside the list and -1 pass.
    bad = file.instances[1];
    bad.lodIndex = 0;
    EXPECT_TRUE(file.updateInstance(bad.uniqueID, bad));
    bad.lodIndex = 40;
    EXPECT_FALSE(file.updateInstance(bad.uniqueID, bad)); // no longer its own index
    bad.lodIndex = -1;
    EXPECT_TRUE(file.updateInstance(bad.uniqueID, bad));
    bad.lodIndex = 40;
    EXPECT_FALSE(file.updateInstance(bad.uniqueID, bad));
    // Writing the field directly goes around updateInstance and its range check, which would
    // refuse 40 by now.
    file.instances[1].lodIndex = 40; // as read again
    // The two from before, and one for each of the two later attempts to set 40.
    EXPECT_EQ(feedback.notices.size(), 4);

    ASSERT_EQ(file.save(), 1);
    QStringList expected = lines;
    // The moved x and z are written, and the LOD index goes out as 40, neither clamped nor reset
    // to -1.
    expected[2] = "101, m101, 0, 7, 0, 3, 0, 0, 0, 1, 40";
    EXPECT_EQ(readBytes(path()), fixtures::iplText(expected));
}

TEST_F(IPLFileTest, AddedPlacementGoesIntoANewSectionOfAFileWithoutOne)
{
    CIPLFile file = load("# only a header", 1);
    EXPECT_TRUE(file.instances.isEmpty());
    const int i = file.addInstance();
    file.instances[i].objectID = 9;
    ASSERT_EQ(file.save(), 1);
    // The header had no line break and gets one before the new section. A record of kind 1 has 12
    // values and carries neither the interior nor the LOD index that kind 3 writes.
    EXPECT_EQ(readBytes(path()), "# only a header\r\ninst\r\n9, NULL, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1\r\nend\r\n");
}

TEST_F(IPLFileTest, MissingFileLoadsAndSavesNothing)
{
    CIPLFile file(dir.path(), "nowhere.ipl", nullptr, 3);
    EXPECT_EQ(file.load(), 0);
    EXPECT_TRUE(file.instances.isEmpty());
    EXPECT_FALSE(file.errorString().isEmpty());
    // Even with a placement waiting to be written, save() returns 0 and makes no file; bringing a
    // new file into being is left to createFile.
    file.addInstance();
    EXPECT_EQ(file.save(), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath("nowhere.ipl")));
}

TEST_F(IPLFileTest, UniqueIDsCountFromTheBaseAndSkipRejectedLines)
{
    // Three lines are tried and each uses up an ID: 20000 for the first record, 20001 for the
    // short line and 20002 for the second record, which leaves 20003 as the next.
    CIPLFile file = load(fixtures::iplText({"inst", fixtures::iplLine(3, at(1, 0)), "1234, short, 0, 1, 2, 3, 0",
                                            fixtures::iplLine(3, at(2, 0)), "end"}),
                         3, 20000);
    ASSERT_EQ(file.instances.size(), 2);
    EXPECT_EQ(file.instances[0].uniqueID, 20000);
    EXPECT_EQ(file.instances[1].uniqueID, 20002); // the rejected line used 20001
    EXPECT_EQ(file.nextUniqueID, 20003);
    EXPECT_FALSE(file.modified);

    EXPECT_EQ(file.addInstance(), 2);
    EXPECT_EQ(file.addInstance(), 3);
    EXPECT_EQ(file.instances[2].uniqueID, 20003);
    EXPECT_EQ(file.instances[3].uniqueID, 20004);
    EXPECT_TRUE(file.modified);
    // Taken only after the last addInstance, since a growing list may move its elements and leave
    // a reference dangling.
    const CIPLInstance& fresh = file.instances[3];
    EXPECT_EQ(fresh.modelName, "NULL");
    EXPECT_EQ(fresh.rotation.w, 1);
    EXPECT_EQ(fresh.lodIndex, -1);
    EXPECT_EQ(fresh.streamNumber, -1);

    EXPECT_EQ(file.indexOf(20002), 1);
    EXPECT_EQ(file.indexOf(20001), -1);
    file.instances[3].uniqueID = 20000; // equal IDs: the later index wins
    EXPECT_EQ(file.indexOf(20000), 3);
    // The list holds indices 0 to 3, so 4 is one past the end; an index outside gives the text
    // "NULL" instead of reading out of bounds.
    EXPECT_EQ(file.getLine(4), "NULL");
    EXPECT_EQ(file.getLine(-1), "NULL");
}

TEST_F(IPLFileTest, DeleteFixesLodIndicesAndUndoRestores)
{
    std::vector<fixtures::IplPlacement> ps;
    for (int i = 0; i < 10; ++i)
        ps.push_back(at(100 + i, i));
    // One LOD index for each outcome of deleting index 3: 2 lies before it, 3 is the deleted
    // placement itself, and 5 lies after it.
    ps[1].lod = 2;
    ps[7].lod = 3;
    ps[9].lod = 5;
    CIPLFile file = load(fixtures::iplFile(3, ps), 3);
    ASSERT_EQ(file.instances.size(), 10);

    file.deleteInstance(3);
    ASSERT_EQ(file.instances.size(), 9);
    // 2 is below the deleted index and stays.
    EXPECT_EQ(file.instances[1].lodIndex, 2);
    EXPECT_EQ(file.instances[6].lodIndex, -1); // pointed at the deleted one
    // Placement 9 has moved to index 8, and its LOD index drops from 5 to 4 to follow its target,
    // which moved down by one as well.
    EXPECT_EQ(file.instances[8].lodIndex, 4);
    EXPECT_EQ(file.instances[0].lodIndex, -1);
    EXPECT_EQ(file.instances[3].objectID, 104);

    // Cleared by hand after the delete, to show that undo does not set it again.
    file.modified = false;
    file.undo();
    ASSERT_EQ(file.instances.size(), 10);
    EXPECT_EQ(file.instances[3].objectID, 103);
    EXPECT_EQ(file.instances[7].lodIndex, 3);
    EXPECT_EQ(file.instances[9].lodIndex, 5);
    EXPECT_FALSE(file.modified);
    // undo leaves undoCopy in place, so a direct edit made after it can be taken back by calling
    // undo again.
    file.instances[0].x = 99; // a second undo brings back the same state
    file.undo();
    EXPECT_EQ(file.instances[0].x, 0);
    EXPECT_EQ(file.instances.size(), 10);
}

// Linking names right after a load gives the undo copy the names as well; after an edit the
// undo copy stays the state it was taken from.
TEST_F(IPLFileTest, LinkingModelNamesKeepsTheUndoCopyItsOwn)
{
    const QHash<std::int32_t, QString> names{{1, "one"}, {2, "two"}};
    CIPLFile file = load(fixtures::iplFile(1, {at(1, 0), at(2, 0)}), 1);
    // Names are looked up by object ID and replace the ones read from the file, here "m1" and
    // "m2".
    file.linkModelNames(names);
    EXPECT_EQ(file.instances[1].modelName, "two");
    EXPECT_EQ(file.undoCopy[1].modelName, "two");

    file.instances[0].x = 7;
    file.linkModelNames({{1, "uno"}});
    EXPECT_EQ(file.instances[0].modelName, "uno");
    EXPECT_EQ(file.undoCopy[0].modelName, "one");
    EXPECT_EQ(file.undoCopy[0].x, 0);
    file.undo();
    EXPECT_EQ(file.instances[0].modelName, "one");
    EXPECT_EQ(file.instances[0].x, 0);
}

TEST_F(IPLFileTest, DeleteOutsideTheListDoesNothing)
{
    CIPLFile file = load(fixtures::iplFile(1, {at(1, 0), at(2, 0)}), 1);
    file.instances[0].x = 5; // differs from the undo copy taken at load
    // Covers just below the list, one past its end (2 for two placements) and far outside.
    for (int index : {-1, 2, 1000}) {
        file.deleteInstance(index);
        EXPECT_EQ(file.instances.size(), 2);
        EXPECT_FALSE(file.modified);
        // A snapshot taken by the refused delete would have copied the edited list, and this would
        // read 5.
        EXPECT_EQ(file.undoCopy[0].x, 0); // no snapshot either
    }
}

TEST_F(IPLFileTest, CreateFileWritesTheTemplateAndNeverTruncates)
{
    CIPLFile file(dir.path(), "data\\maps\\new.ipl", nullptr, 3);
    // createFile does not make folders: it returns 0 and leaves enabled false until the folder is
    // there, and the same object can then try again.
    EXPECT_EQ(file.createFile(), 0); // its folder does not exist yet
    EXPECT_FALSE(file.enabled);
    ASSERT_TRUE(QDir(dir.path()).mkpath("data/maps"));
    ASSERT_EQ(file.createFile(), 1);
    EXPECT_TRUE(file.enabled);
    const QString created = dir.filePath("data/maps/new.ipl");
    const QByteArray templ = "#Item Place File created by Plotwright\r\ninst\r\nend\r\n";
    EXPECT_EQ(readBytes(created), templ);

    // The new file has an empty inst section, which loads as a success with no placements and
    // saves back to the same bytes.
    EXPECT_EQ(file.load(), 1);
    EXPECT_TRUE(file.instances.isEmpty());
    ASSERT_EQ(file.save(), 1);
    EXPECT_EQ(readBytes(created), templ);

    // An existing file is refused, whatever its name's case, and left as it is.
    ASSERT_TRUE(fixtures::writeFile(created, "precious"));
    // On a case-sensitive disk a plain check for NEW.ipl would find nothing and a second file
    // would be made beside new.ipl, so the existing name has to be matched without regard to case.
    CIPLFile again(dir.path(), "DATA/Maps/NEW.ipl", nullptr, 3);
    EXPECT_EQ(again.createFile(), 0);
    EXPECT_FALSE(again.enabled);
    EXPECT_TRUE(again.errorString().contains("exists"));
    EXPECT_EQ(readBytes(created), "precious");
}

namespace {

// Makes an unmodified file in memory with IDs from 500 on. It needs at least two placements,
// because index 1 is given a LOD index. The base and the next ID are both set by hand as no load
// does it, the snapshot comes after the LOD edit so that undo returns to this state, and modified
// is cleared last because addInstance sets it.
CIPLFile filled(int placements)
{
    CIPLFile file("", "DATA\\MAPS\\edit.ipl", nullptr, 2);
    file.uniqueIDBase = 500;
    file.nextUniqueID = 500;
    for (int i = 0; i < placements; ++i)
        file.addInstance();
    file.instances[1].lodIndex = 0;
    file.snapshot();
    file.modified = false;
    return file;
}

// Changes many fields at once to values that doubles hold exactly, so the tests can compare with
// EXPECT_EQ. Its LOD index of 2 is in range only for a list of three or more, which is why its
// callers use filled(3).
CIPLInstance edited(const CIPLInstance& from)
{
    CIPLInstance v = from;
    v.uniqueID = 99999; // never taken over
    v.objectID = 1234;
    v.modelName = "lamp";
    v.interior = 3;
    v.x = 1.5;
    v.y = -2.25;
    v.z = 3;
    v.rotation = TQuaternion(0, 0, 0.5, 0.5);
    v.lodIndex = 2;
    v.visible = 1;
    v.collisionIndex = 4;
    return v;
}

} // namespace

TEST(IPLFileEdits, UpdateInstanceCopiesEveryFieldButTheUniqueID)
{
    CIPLFile file = filled(3);
    const std::int32_t id = file.instances[1].uniqueID;
    ASSERT_TRUE(file.updateInstance(id, edited(file.instances[1])));
    const CIPLInstance& got = file.instances[1];
    EXPECT_EQ(got.uniqueID, id);
    EXPECT_EQ(got.objectID, 1234);
    EXPECT_EQ(got.modelName, "lamp");
    EXPECT_EQ(got.interior, 3);
    EXPECT_EQ(got.x, 1.5);
    EXPECT_EQ(got.y, -2.25);
    EXPECT_EQ(got.z, 3);
    EXPECT_EQ(got.rotation.z, 0.5);
    EXPECT_EQ(got.lodIndex, 2);
    EXPECT_EQ(got.collisionIndex, 4);
    EXPECT_TRUE(file.modified);
    // No undo point of its own: undo goes back to the last snapshot.
    EXPECT_EQ(file.undoCopy[1].objectID, 0);
    file.undo();
    EXPECT_EQ(file.instances[1].objectID, 0);
}

TEST(IPLFileEdits, UpdateInstanceRefusesWhatItCannotKeep)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // Each case spoils one thing in a value that would otherwise be accepted, so a refusal has a
    // single possible cause. The first leaves the value alone and passes 12345, which is not among
    // the IDs 500 to 502.
    struct Case {
        const char* what;
        std::function<void(CIPLInstance&)> spoil;
        bool unknownID;
    };
    const std::vector<Case> cases = {
        {"unknown unique ID", [](CIPLInstance&) {}, true},
        {"x not a number", [&](CIPLInstance& v) { v.x = nan; }, false},
        {"z infinite", [&](CIPLInstance& v) { v.z = -inf; }, false},
        {"rotation not a number", [&](CIPLInstance& v) { v.rotation.w = nan; }, false},
        {"LOD index past the list", [](CIPLInstance& v) { v.lodIndex = 3; }, false},
        {"LOD index below -1", [](CIPLInstance& v) { v.lodIndex = -2; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CIPLFile file = filled(3);
        // QList shares its data until one side is written to, so this keeps the old values even if
        // the update were to change the file's list.
        const QList<CIPLInstance> before = file.instances;
        CIPLInstance value = edited(file.instances[1]);
        c.spoil(value);
        EXPECT_FALSE(file.updateInstance(c.unknownID ? 12345 : file.instances[1].uniqueID, value));
        EXPECT_FALSE(file.modified);
        EXPECT_EQ(file.instances[1].objectID, before[1].objectID);
        EXPECT_EQ(file.instances[1].lodIndex, before[1].lodIndex);
    }
}

TEST(IPLFileEdits, AppendCopyTakesANewIDAndKeepsTheLodOnlyWhenAsked)
{
    struct Case {
        std::int16_t lod;
        bool keepLod;
        std::int16_t expected;
    };
    // The range is that of the list before the copy joins it, 0 to 2. So 2 is kept, while 3, which
    // would be the copy's own index, becomes -1 like 500 does. Where updateInstance refuses a bad
    // index, appendCopy drops it and still adds the copy.
    const Case cases[] = {{0, true, 0}, {0, false, -1}, {2, true, 2}, {3, true, -1}, {-1, true, -1}, {500, true, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lod << " keep " << c.keepLod);
        CIPLFile file = filled(3);
        CIPLInstance source = edited(file.instances[2]);
        source.lodIndex = c.lod;
        source.fromStream = 1;
        source.streamNumber = 4;
        // Read first, because appendCopy moves the counter on.
        const std::int32_t next = file.nextUniqueID;
        const int index = file.appendCopy(source, c.keepLod);
        ASSERT_EQ(index, 3);
        const CIPLInstance& copy = file.instances[3];
        EXPECT_EQ(copy.uniqueID, next);
        EXPECT_EQ(file.nextUniqueID, next + 1);
        EXPECT_EQ(copy.lodIndex, c.expected);
        EXPECT_EQ(copy.objectID, 1234);
        EXPECT_EQ(copy.x, 1.5);
        EXPECT_EQ(copy.fromStream, 0) << "a copy belongs to the text file";
        EXPECT_EQ(copy.streamNumber, -1);
        EXPECT_TRUE(file.modified);
        file.undo();
        EXPECT_EQ(file.instances.size(), 3);
    }
    // A position that is no number is still refused: the result is -1, and neither the list nor
    // modified changes.
    CIPLFile file = filled(2);
    CIPLInstance bad = file.instances[0];
    bad.y = std::nan("");
    EXPECT_EQ(file.appendCopy(bad, false), -1);
    EXPECT_EQ(file.instances.size(), 2);
    EXPECT_FALSE(file.modified);
}

// A save rewrites only the line of the placement that changed: every other line keeps its
// bytes, however the game or a tool formatted it.
TEST_F(IPLFileTest, SavingOneChangedPlacementChangesExactlyOneLine)
{
    struct Case {
        int kind;
        QByteArrayList lines; // the inst section's body
    };
    // The odd spacing, "1e2", "-0.0" and trailing zeros are deliberate: a record written anew
    // would not come out like this, so a save that reformatted an untouched line would be caught.
    // The kinds differ in layout, with 12, 13 and 11 values to a line.
    const Case cases[] = {
        {1,
         {"1000,  crate , 10.000, 20.50, 5, 1, 1, 1, 0, 0, 0, 1",
          "1001, barrel,1e2,-0.0,7.25,1.0,1.0,1.0,0,0,0.7071,0.7071",
          "1002, lamp, 3, 4, 5, 1, 1, 1, 0, 0, 0, 1   "}},
        {2,
         {"1000, crate, 0, 10.000, 20.50, 5, 1, 1, 1, 0, 0, 0, 1",
          "1001,barrel,3,1e2,-0.0,7.25,1,1,1,0,0,0.7071,0.7071",
          "1002, lamp, 0, 3, 4, 5, 1, 1, 1, 0, 0, 0, 1"}},
        {3,
         {"1000, crate, 0, 10.000, 20.50, 5, 0, 0, 0, 1, -1",
          "1001, barrel, 0, 1e2, -0.0, 7.25, 0, 0, 0.7071, 0.7071, 0",
          "1002,lamp,0,3,4,5,0,0,0,1,-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        QByteArray text = "# placed by hand\r\ninst\r\n" + c.lines.join("\r\n") + "\r\nend\r\ncull\r\nend\r\n";
        CIPLFile file = load(text, c.kind);
        ASSERT_EQ(file.instances.size(), 3);

        // Saved untouched, the file keeps every byte.
        ASSERT_EQ(file.save(), 1);
        EXPECT_EQ(readBytes(path()), text);

        // The middle placement moves from x = 100 to 112.5. Both are exact as doubles, so taking
        // 12.5 off again later gives exactly 100.
        CIPLInstance moved = file.instances[1];
        moved.x += 12.5;
        ASSERT_TRUE(file.updateInstance(moved.uniqueID, moved));
        ASSERT_EQ(file.save(), 1);
        // Splitting at the line feed leaves the carriage return on each piece, which is why the
        // expected lines below end in "\r".
        const QByteArrayList before = text.split('\n');
        const QByteArrayList after = readBytes(path()).split('\n');
        ASSERT_EQ(after.size(), before.size());
        int differing = 0;
        for (qsizetype i = 0; i < before.size(); ++i) {
            if (before[i] != after[i]) {
                ++differing;
                EXPECT_EQ(before[i], c.lines[1] + "\r");
                // The changed line is the freshly formatted record, so the tool's own spacing is
                // lost on this line alone.
                EXPECT_EQ(after[i], moved.getLine(c.kind).toLatin1() + "\r");
            }
        }
        EXPECT_EQ(differing, 1);

        // Back to its old values, the placement gives its old line again.
        moved.x -= 12.5;
        ASSERT_TRUE(file.updateInstance(moved.uniqueID, moved));
        ASSERT_EQ(file.save(), 1);
        EXPECT_EQ(readBytes(path()).count('\n'), text.count('\n'));
    }
}

// Deleting a placement removes its line and rewrites only the lines whose LOD index moved.
TEST_F(IPLFileTest, DeletingKeepsTheOtherLinesUnlessTheirLodMoves)
{
    const QByteArray text = "inst\n"
                            "1000, a, 0, 1.0, 1, 1, 0, 0, 0, 1, -1\n"
                            "1001, b, 0, 2.0, 2, 2, 0, 0, 0, 1, 0\n"
                            "1002, c, 0, 3.0, 3, 3, 0, 0, 0, 1, -1\n"
                            "1003, d, 0, 4.0, 4, 4, 0, 0, 0, 1, 2\n"
                            "end\n";
    CIPLFile file = load(text, 3);
    ASSERT_EQ(file.instances.size(), 4);
    file.deleteInstance(1);
    ASSERT_EQ(file.save(), 1);
    // With b gone, c moves from index 2 to 1 and the LOD index of d follows it from 2 to 1. Only d
    // is formatted anew, which also turns its "4.0" into "4"; a and c keep "1.0" and "3.0".
    EXPECT_EQ(readBytes(path()), "inst\n"
                                 "1000, a, 0, 1.0, 1, 1, 0, 0, 0, 1, -1\n"
                                 "1002, c, 0, 3.0, 3, 3, 0, 0, 0, 1, -1\n"
                                 "1003, d, 0, 4, 4, 4, 0, 0, 0, 1, 1\n"
                                 "end\n");
}
