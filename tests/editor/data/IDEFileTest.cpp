/*
 * Runs CIDEFile against files in a temporary folder: text is loaded into definitions and lights,
 * edited, saved, and compared byte for byte with the text expected on disk. The fixture's load()
 * writes and reads a file, readBytes fetches the result, and the IDEFileEdits tests work on lists
 * in memory alone. Three rules run through the cases. Lines that were not edited keep their bytes,
 * a definition with hours set belongs to tobj and one whose hours are both 0 to objs, and lines of
 * kind 3 carry no mesh count, which then reads as 1.
 */
#include "editor/data/CIDEFile.h"
#include "tests/fixtures/IDEGenerator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A file that cannot be opened gives a marker text, so that a comparison with an empty file cannot
// pass by mistake and the failure message shows the cause.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Creates the folders on the way and replaces what was there. The file is closed when f goes out
// of scope, so the bytes are on disk by the time the caller loads them.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// What a definition line should read into.
struct Def
{
    qint32 id;
    const char* model;
    const char* txd;
    int mesh;
    int distance;
    qint32 flags;
    // Both hours default to 0, so the cases for objs lines can leave them out.
    int on = 0;
    int off = 0;
};

void expectDefinition(const CIDEObject& got, const Def& want)
{
    EXPECT_EQ(got.objectID, want.id);
    EXPECT_EQ(got.modelName, want.model);
    EXPECT_EQ(got.txdName, want.txd);
    EXPECT_EQ(got.meshCount, want.mesh);
    EXPECT_EQ(got.drawDistance, want.distance);
    EXPECT_EQ(got.flags, want.flags);
    EXPECT_EQ(got.timeOn, want.on);
    EXPECT_EQ(got.timeOff, want.off);
    // These values are not in the line. They are the state of a freshly read definition: model not
    // loaded, textures and alpha shown, no collision assigned.
    EXPECT_EQ(got.loaded, 0);
    EXPECT_EQ(got.showTextures, 1);
    EXPECT_EQ(got.showAlpha, 1);
    EXPECT_EQ(got.collisionIndex, -1);
}

// A new fixture object is made for each test, so the tests never see one another's files.
class IDEFileTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;

    QString path(const QString& relative) const { return dir.path() + "/" + relative; }

    // Writes `text` as data/test.ide and loads it for `kind`.
    std::unique_ptr<CIDEFile> load(int kind, const QByteArray& text, bool* result = nullptr)
    {
        // The same path is used each time, so a second call in one test replaces the file written
        // by the first.
        writeBytes(path("data/test.ide"), text);
        // Held through a pointer because definitions keep the address of their file's lights list,
        // which must not change when the file is returned. No archives or textures are passed, so
        // the text comes from disk.
        auto file = std::make_unique<CIDEFile>(dir.path(), "data\\test.ide", nullptr, kind, nullptr);
        const bool ok = file->load();
        if (result)
            *result = ok;
        return file;
    }
};

// A line is accepted by its number of fields. Kinds 1 and 2 need six in objs and eight in tobj,
// kind 3 needs five and seven. Too few fields drop the line, while a field that is not a number
// reads as 0 and keeps it.
TEST_F(IDEFileTest, ReadsDefinitionLinesOfEachGameKind)
{
    struct Case
    {
        const char* what;
        int kind;
        const char* section;
        const char* line;
        bool read;
        Def want;
    };
    // The number cases show where parsing differs by field. "1e2" is 100 as a draw distance but 0
    // as flags, since flags are whole numbers. 2147483647 is the largest 32-bit value and is kept,
    // while -2147483649 lies one below the smallest and reads as 0. A mesh count of 2 with just
    // six fields still reads, with its one draw distance followed by the flags.
    const Case cases[] = {
        {"III objs", 1, "objs", "100, box, boxes, 1, 150, 4", true, {100, "box", "boxes", 1, 150, 4}},
        {"VC objs with mesh count 2", 2, "objs", "101,Tree ,  Trees,2,300,128", true,
         {101, "Tree", "Trees", 2, 300, 128}},
        {"VC objs five fields", 2, "objs", "102, box, boxes, 1, 150", false, {}},
        {"VC tobj", 2, "tobj", "103, lamp, lamps, 1, 100, 0, 20, 6", true, {103, "lamp", "lamps", 1, 100, 0, 20, 6}},
        {"VC tobj seven fields", 2, "tobj", "104, lamp, lamps, 1, 100, 0, 20", false, {}},
        {"SA objs five fields", 3, "objs", "615, veg_tree3, gta_tree_boak, 299, 2097152", true,
         {615, "veg_tree3", "gta_tree_boak", 1, 299, 2097152}},
        {"SA objs four fields", 3, "objs", "616, veg, gta, 299", false, {}},
        {"SA tobj seven fields", 3, "tobj", "617, lamp, lamps, 100, 4, 20, 6", true, {617, "lamp", "lamps", 1, 100, 4, 20, 6}},
        {"non-numbers read as 0", 3, "objs", "x, a, b, far, -3", true, {0, "a", "b", 1, 0, -3}},
        {"empty names kept", 1, "objs", "7,,,1,10,0", true, {7, "", "", 1, 10, 0}},
        {"data line starting with a letter", 3, "objs", "abc, a, b, 1, 2", true, {0, "a", "b", 1, 1, 2}},
        {"comment with enough commas", 3, "objs", "# a, b, c, d, e, f", false, {}},
        {"blank line", 3, "objs", "", false, {}},
        {"signs and blanks around numbers", 3, "objs", " +8 , a, b, -0300 ,\t+12 ", true, {8, "a", "b", 1, -300, 12}},
        {"numbers with trailing letters read as 0", 3, "objs", "9x, a, b, 1e2x, 0x10", true, {0, "a", "b", 1, 0, 0}},
        {"a draw distance is a decimal number", 3, "objs", "9, a, b, 1e2, 1e2", true, {9, "a", "b", 1, 100, 0}},
        {"lone signs read as 0", 3, "objs", "-, a, b, +, 5", true, {0, "a", "b", 1, 0, 5}},
        {"ten-digit numbers: in range read, out of range 0", 3, "objs", "2147483647, a, b, 10, -2147483649", true,
         {2147483647, "a", "b", 1, 10, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A tobj case gets an empty objs section added after it, because tobj is not read at all
        // in a file without objs.
        const QByteArray text = QByteArray(c.section) + "\n" + c.line + "\nend\n" +
                                (QByteArray(c.section) == "objs" ? "" : "objs\nend\n");
        auto file = load(c.kind, text);
        // Asserted before the first record is touched, since a dropped line leaves the list empty.
        ASSERT_EQ(file->definitions.size(), c.read ? 1 : 0);
        if (c.read) {
            expectDefinition(file->definitions[0], c.want);
            EXPECT_EQ(file->definitions[0].lights, &file->lights);
        }
    }
}

TEST_F(IDEFileTest, ReadsLightsWithMoreThanSixteenFields)
{
    fixtures::IDELight light;
    light.objectID = 1200;
    light.x = 1.5f;
    light.y = -2;
    light.z = 3.25f;
    light.red = 255;
    light.green = 300; // kept in 8 bits
    light.blue = 7;
    light.size = 0.75f;
    light.flashType = 12;
    const QByteArray full = fixtures::ideLightLine(light);
    // Cuts off the last field, which leaves a line one field too short to be read as a light.
    const QByteArray sixteen = full.left(full.lastIndexOf(','));
    // Three lines go in and one light comes out: the short one is dropped, and the complete one
    // behind a comment sign is not read either.
    auto file = load(2, "objs\nend\n2dfx\n" + sixteen + "\n" + full + "\n# " + full + "\nend\n");
    ASSERT_EQ(file->lights.size(), 1);
    const CIDE2DFX& l = file->lights[0];
    EXPECT_EQ(l.objectID, 1200);
    EXPECT_FLOAT_EQ(l.x, 1.5f);
    EXPECT_FLOAT_EQ(l.y, -2);
    EXPECT_FLOAT_EQ(l.z, 3.25f);
    EXPECT_EQ(l.red, 255);
    // 300 is 256 + 44, so 44 is what remains.
    EXPECT_EQ(l.green, 300 & 0xff);
    EXPECT_EQ(l.blue, 7);
    EXPECT_FLOAT_EQ(l.size, 0.75f);
    EXPECT_EQ(l.flashType, 12);
}

TEST_F(IDEFileTest, SectionsAreWholeLines)
{
    // A comment ending in a marker starts nothing; blanks around markers are allowed; objs
    // definitions come before tobj ones whatever the order of the sections.
    const QByteArray text = "# see tobj\n"
                            "tobj\n"
                            "5, late, l, 1, 10, 0, 20, 6\n"
                            "  end\n"
                            "# the old objs\n"
                            "objs \n"
                            "6, early, e, 1, 10, 0\n"
                            "end\n";
    // Starts as false, so that a true result can only have come from load().
    bool ok = false;
    auto file = load(1, text, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(file->definitions.size(), 2);
    // The tobj section stands first in the text, yet its definition comes second in the list.
    EXPECT_EQ(file->definitions[0].modelName, "early");
    EXPECT_EQ(file->definitions[1].modelName, "late");
}

TEST_F(IDEFileTest, EmptyObjsSectionStillReadsTheOthers)
{
    bool ok = false;
    // The one definition has the hours 20 and 6, so it is written to tobj and leaves objs empty.
    // An empty objs section counts as present, and the load succeeds.
    auto file = load(3, fixtures::makeIDE(3, {{10, "a", "b", 1, 100, 0, 20, 6}}, {{}}), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(file->definitions.size(), 1);
    EXPECT_EQ(file->lights.size(), 1);
}

TEST_F(IDEFileTest, LoadFailures)
{
    // No objs section: lights are read, tobj is not, the result is false.
    bool ok = true;
    // A false result does not mean that nothing was read: the light is kept. Callers that go on
    // after a failed load can meet a partly filled file.
    auto file = load(3, "tobj\n1, a, b, 10, 0, 20, 6\nend\n2dfx\n" + fixtures::ideLightLine({}) + "\nend\n", &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(file->definitions.isEmpty());
    EXPECT_EQ(file->lights.size(), 1);

    CIDEFile missing(dir.path(), "data/none.ide", nullptr, 3, nullptr);
    EXPECT_FALSE(missing.load());
    EXPECT_FALSE(missing.errorString().isEmpty());
}

TEST_F(IDEFileTest, FindsTheFileWithoutRegardToCaseOrSeparators)
{
    // The folder and file names on disk differ in case from those asked for, so on a
    // case-sensitive file system the path has to be matched against what is really there.
    writeBytes(path("Data/Maps/Foo.ide"), fixtures::makeIDE(2, {{1, "m", "t"}}));
    CIDEFile file(dir.path(), "DATA\\MAPS\\foo.IDE", nullptr, 2, nullptr);
    ASSERT_TRUE(file.load());
    EXPECT_EQ(file.definitions.size(), 1);
}

TEST_F(IDEFileTest, LineText)
{
    CIDEFile sa(dir.path(), "a.ide", nullptr, 3, nullptr);
    CIDEFile vc(dir.path(), "a.ide", nullptr, 2, nullptr);
    for (CIDEFile* f : {&sa, &vc}) {
        f->addObject(1000);
        // The first record keeps the values of a new definition, the second gets names, a negative
        // distance and a closing hour.
        f->addObject(1001);
        f->definitions[1].modelName = "lamp";
        f->definitions[1].txdName = "lamps";
        f->definitions[1].drawDistance = -5;
        f->definitions[1].flags = 4;
        f->definitions[1].timeOff = 6;
    }
    EXPECT_EQ(sa.getLine(0), "1000, , , 299, 0");
    EXPECT_EQ(vc.getLine(0), "1000, , , 1, 299, 0");
    // Setting one hour is enough to make the definition time-controlled, and then both hours are
    // written, here 0 and 6. The negative distance is written as it stands.
    EXPECT_EQ(sa.getLine(1), "1001, lamp, lamps, -5, 4, 0, 6");
    EXPECT_EQ(vc.getLine(1), "1001, lamp, lamps, 1, -5, 4, 0, 6");
    // An index outside the list gives the text NULL rather than an empty line, both past the end
    // and below 0.
    EXPECT_EQ(sa.getLine(2), "NULL");
    EXPECT_EQ(sa.getLine(-1), "NULL");
}

TEST_F(IDEFileTest, SaveUnchangedKeepsEveryByte)
{
    // CRLF, comments and short lines inside the sections, other sections, no final line end.
    const QByteArray text = "# header\r\n"
                            "objs\r\n"
                            "# trees, big, ones, over, here, ok\r\n"
                            "100, tree, trees, 1, 300, 0\r\n"
                            "broken line\r\n"
                            "\r\n"
                            "101, rock, rocks, 1, 200, 4, 9\r\n"
                            "end\r\n"
                            "path\r\n"
                            "group, 1, 2\r\n"
                            "end\r\n"
                            "tobj\r\n"
                            "# night\r\n"
                            "102, lamp, lamps, 1, 100, 0, 20, 6\r\n"
                            "end\r\n"
                            "2dfx\r\n" +
                            fixtures::ideLightLine({}) + "\r\n"
                            "end";
    auto file = load(2, text);
    // The three are 100, 101 and 102. The comment with enough commas, the broken line and the
    // blank one make no definitions, but they still have to come back in their places when the
    // file is saved.
    ASSERT_EQ(file->definitions.size(), 3);
    // One field more than an objs line needs. It is kept with the definition, so that writing the
    // line anew does not lose it.
    EXPECT_EQ(file->definitions[1].extraFields, QStringList{"9"});
    ASSERT_TRUE(file->save());
    EXPECT_EQ(readBytes(path("data/test.ide")), text);
}

TEST_F(IDEFileTest, UnchangedSectionRunningToTheEndOfTheFileStaysOpen)
{
    // The variants end with and without a line break, hold no definition at all, or leave tobj
    // open instead of objs. A save without edits must not add the missing end.
    const QByteArray files[] = {
        "objs\r\n100, tree, trees, 1, 300, 0\r\n",
        "objs\r\n100, tree, trees, 1, 300, 0",
        "objs\n# only a note\n\n",
        "objs\nend\ntobj\n102, lamp, lamps, 1, 100, 0, 20, 6\n",
    };
    for (const QByteArray& text : files) {
        SCOPED_TRACE(text.toStdString());
        auto file = load(2, text);
        ASSERT_TRUE(file->save());
        EXPECT_EQ(readBytes(path("data/test.ide")), text);
    }
    // Once its lines change, the section is closed.
    auto file = load(2, "objs\r\n100, tree, trees, 1, 300, 0");
    // Changed directly on the record, without going through updateObjectAt, and save() still
    // writes it. The added end takes the CRLF of the rest of the file, and the last line gets the
    // line break it lacked.
    file->definitions[0].drawDistance = 50;
    ASSERT_TRUE(file->save());
    EXPECT_EQ(readBytes(path("data/test.ide")), "objs\r\n100, tree, trees, 1, 50, 0\r\nend\r\n");
}

TEST_F(IDEFileTest, SaveMovesDefinitionsBySectionAndKeepsTheRest)
{
    const QByteArray text = "# header\n"
                            "objs\n"
                            "# first\n"
                            "1, a, ta, 10, 0\n"
                            "# second\n"
                            "2, b, tb, 10, 0\n"
                            "end\n"
                            "tobj\n"
                            "3, c, tc, 10, 0, 20, 6\n"
                            "# after c\n"
                            "end\n"
                            "2dfx\n" +
                            fixtures::ideLightLine({}) + "\n"
                            "end\n";
    auto file = load(3, text);
    ASSERT_EQ(file->definitions.size(), 3);
    // Definition 1 moves from objs to tobj because it now has an hour. Definition 3 goes the other
    // way once both of its hours are 0.
    file->definitions[0].timeOff = 6;  // becomes time-controlled
    file->definitions[2].timeOn = 0;   // becomes standard
    file->definitions[2].timeOff = 0;
    // A new definition has no hours, so it is written at the end of objs, behind the one that
    // moved there.
    file->addObject(4);
    ASSERT_TRUE(file->save());
    // Comments stay where they were even when the definition below them has moved away: "# first"
    // now stands directly above "# second".
    const QByteArray want = "# header\n"
                            "objs\n"
                            "# first\n"
                            "# second\n"
                            "2, b, tb, 10, 0\n"
                            "3, c, tc, 10, 0\n"
                            "4, , , 299, 0\n"
                            "end\n"
                            "tobj\n"
                            "1, a, ta, 10, 0, 0, 6\n"
                            "# after c\n"
                            "end\n"
                            "2dfx\n" +
                            fixtures::ideLightLine({}) + "\n"
                            "end\n";
    EXPECT_EQ(readBytes(path("data/test.ide")), want);

    // What was written reads back to the same definitions.
    auto again = std::make_unique<CIDEFile>(dir.path(), "data/test.ide", nullptr, 3, nullptr);
    ASSERT_TRUE(again->load());
    ASSERT_EQ(again->definitions.size(), 4);
    // Reading takes objs before tobj, so the order is now 2, 3, 4, 1 and the moved definition
    // comes last. The order in memory before a save is therefore not the order after reading the
    // file again.
    EXPECT_EQ(again->definitions[3].objectID, 1);
    EXPECT_EQ(again->definitions[3].timeOff, 6);
}

TEST_F(IDEFileTest, SaveWithMissingSectionsLosesNothing)
{
    struct Case
    {
        const char* what;
        QByteArray text;
        QByteArray want;
    };
    // A section is added only when there is a definition to put in it: the last case gets no tobj,
    // because definition 9 has no hours. The middle case gets both the line break and the end that
    // were missing.
    const Case cases[] = {
        // tobj is not read without objs, so its lines stay; the new standard definition gets an objs section.
        {"no objs", "tobj\n1, a, b, 10, 0, 20, 6\nend\n", "tobj\n1, a, b, 10, 0, 20, 6\nend\nobjs\n9, , , 299, 0\nend\n"},
        {"no end after objs", "objs\n1, a, b, 10, 0", "objs\n1, a, b, 10, 0\n9, , , 299, 0\nend\n"},
        {"no tobj", "objs\nend\n", "objs\n9, , , 299, 0\nend\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The result of load() is not asked for, because it is false in the case without objs.
        // Saving after such a load has to work and must keep the tobj lines that were never read.
        auto file = load(3, c.text);
        file->addObject(9);
        ASSERT_TRUE(file->save());
        EXPECT_EQ(readBytes(path("data/test.ide")), c.want);
    }
}

// save() needs an existing file to work from. A new file has to go through createFile first, and a
// failed save leaves no file behind.
TEST_F(IDEFileTest, SaveOfAMissingFileFailsAndWritesNothing)
{
    CIDEFile file(dir.path(), "data/none.ide", nullptr, 3, nullptr);
    file.addObject(1);
    EXPECT_FALSE(file.save());
    EXPECT_FALSE(QFile::exists(path("data/none.ide")));
}

TEST_F(IDEFileTest, CreateFileWritesTheTemplateAndNeverReplaces)
{
    QDir().mkpath(path("data"));
    CIDEFile file(dir.path(), "data\\new.ide", nullptr, 3, nullptr);
    // Added before the file exists, to show that createFile writes the bare template and leaves
    // definitions in memory for a later save.
    file.addObject(5);
    ASSERT_TRUE(file.createFile());
    EXPECT_EQ(readBytes(path("data/new.ide")),
              "#Item Definition File created by Plotwright\r\nobjs\r\nend\r\ntobj\r\nend\r\n2dfx\r\nend\r\n");
    EXPECT_EQ(file.definitions.size(), 1); // arrays untouched

    writeBytes(path("data/old.ide"), "objs\n1, a, b, 1, 2\nend\n");
    // Names the existing file in other letters. The check for an existing file ignores case too,
    // so the old file is refused as a target and keeps its content.
    CIDEFile existing(dir.path(), "DATA/OLD.IDE", nullptr, 3, nullptr);
    EXPECT_FALSE(existing.createFile());
    EXPECT_FALSE(existing.errorString().isEmpty());
    EXPECT_EQ(readBytes(path("data/old.ide")), "objs\n1, a, b, 1, 2\nend\n");

    // Once created, the new file saves its definitions.
    ASSERT_TRUE(file.save());
    // The saved line goes between the objs and end lines of the template, with the template's
    // CRLF.
    EXPECT_EQ(readBytes(path("data/new.ide")),
              "#Item Definition File created by Plotwright\r\nobjs\r\n5, , , 299, 0\r\nend\r\ntobj\r\nend\r\n2dfx\r\nend\r\n");
}

TEST_F(IDEFileTest, EditingOperations)
{
    CIDEFile file(dir.path(), "a.ide", nullptr, 2, nullptr);
    EXPECT_FALSE(file.removeLast()); // nothing to remove
    EXPECT_TRUE(file.addObject(7));
    // A reference into the list, good only until the next definition is added or removed. It is
    // not used after the addObject(8) below.
    const CIDEObject& fresh = file.definitions[0];
    EXPECT_EQ(fresh.drawDistance, 299);
    EXPECT_EQ(fresh.meshCount, 1);
    EXPECT_EQ(fresh.flags, 0);
    EXPECT_EQ(fresh.collisionIndex, -1);
    EXPECT_EQ(fresh.lights, &file.lights);
    EXPECT_EQ(fresh.model.gameFolder, dir.path());
    EXPECT_FALSE(fresh.isTimeControlled());
    EXPECT_EQ(file.modified, 1);

    file.modified = 0;
    file.addObject(8);
    file.definitions[1].modelName = "Lamp";
    // The same ID may appear twice in a file. Nothing refuses it, and lookups and deletions by ID
    // then act on the first one.
    file.addObject(7);
    file.definitions[2].modelName = "second";
    EXPECT_EQ(file.indexOf(7), 0);
    EXPECT_EQ(file.indexOf(9), -1);
    EXPECT_EQ(file.indexOfModel("Lamp"), 1);
    // Model names are compared with regard to case, unlike file paths.
    EXPECT_EQ(file.indexOfModel("lamp"), -1);

    EXPECT_TRUE(file.deleteObject(7)); // the first of the two
    // The lookup is needed because the deletion shifted the records: "second" was at position 2
    // and is now at 1.
    EXPECT_EQ(file.definitions[file.indexOf(7)].modelName, "second");
    EXPECT_TRUE(file.deleteObject(7));
    EXPECT_FALSE(file.deleteObject(7));
    EXPECT_EQ(file.definitions.size(), 1);

    file.modified = 0;
    file.addObject(20);
    // Takes back the most recent addition. The file still counts as modified afterwards, although
    // its list is the same as before.
    EXPECT_TRUE(file.removeLast());
    EXPECT_EQ(file.definitions.size(), 1);
    EXPECT_EQ(file.modified, 1);

    // Both definitions with ID 7 are gone, so this is 8. A closing hour on its own makes it
    // time-controlled.
    file.definitions[0].timeOff = 5;
    EXPECT_TRUE(file.definitions[0].isTimeControlled());
}

TEST(IDEFlags, BitsAndLabels)
{
    const QStringList labels{"Renders Wet Effect",         "TOBJ Night Flag",       "Alpha Transparency 1",
                             "Alpha Transparency 2",       "TOBJ Day Flag",         "Interior Object",
                             "Disable Shadow Culling",     "Exclude Surface from Culling",
                             "Disable Draw Distance",      "Breakable Window 1",    "Breakable Window 2"};
    // Asserted first, because the loop indexes the labels up to the constant's count.
    ASSERT_EQ(labels.size(), kIDEFlagCount);
    for (int bit = 0; bit < kIDEFlagCount; ++bit)
        EXPECT_EQ(ideFlagLabel(bit), labels[bit]);
    // The bits run from 0 to 10, and the first one past them has an empty label.
    EXPECT_EQ(ideFlagLabel(11), "");
    // A flag's value is 1 shifted left by its bit: bit 10 gives 1024 and bit 7 gives 128, which
    // ties the constants to the order of the labels above.
    EXPECT_EQ(IDEFlagBreakableWindow2, 1024);
    EXPECT_EQ(IDEFlagNoSurfaceCulling, 128);
}

} // namespace

// Values are copied field by field in effect: what describes the definition is taken over, what
// ties it to its file or its loaded model is not. Copying the whole record would leave the
// definition with the caller's lights pointer.
TEST(IDEFileEdits, UpdateObjectAtCopiesTheValuesAndKeepsTheFileBoundParts)
{
    CIDEFile file("", "a.ide", nullptr, 2, nullptr);
    file.addObject(7);
    file.addObject(8);
    // Reset because addObject has already set it, so the check at the end speaks for the update
    // alone.
    file.modified = 0;
    CIDEObject value;
    value.objectID = 70;
    value.modelName = "crate";
    value.txdName = "boxes";
    value.meshCount = 1;
    value.drawDistance = 150;
    value.flags = 4;
    value.timeOn = 20;
    value.timeOff = 6;
    value.showAlpha = 0;
    value.collisionIndex = 9;
    value.extraFields = QStringList{"x"};
    // Set to values that the stored record must not end up with, so a plain copy of the whole
    // record would be caught.
    value.lights = nullptr;
    value.loaded = 1;
    ASSERT_TRUE(file.updateObjectAt(0, value));
    const CIDEObject& got = file.definitions[0];
    EXPECT_EQ(got.objectID, 70);
    EXPECT_EQ(got.modelName, "crate");
    EXPECT_EQ(got.txdName, "boxes");
    EXPECT_EQ(got.drawDistance, 150);
    EXPECT_EQ(got.flags, 4);
    EXPECT_EQ(got.timeOn, 20);
    EXPECT_EQ(got.timeOff, 6);
    EXPECT_EQ(got.showAlpha, 0);
    EXPECT_EQ(got.collisionIndex, 9);
    EXPECT_EQ(got.extraFields, QStringList{"x"});
    EXPECT_EQ(got.lights, &file.lights) << "the lights stay the file's";
    EXPECT_EQ(got.loaded, 0) << "the model's state is not taken over";
    EXPECT_EQ(file.modified, 1);
    EXPECT_EQ(file.indexOf(70), 0);
}

// A name goes into a comma-separated line. A comma in it would shift the fields behind it when the
// file is read again, and a line break would split the definition in two, so such names are
// refused before anything is stored.
TEST(IDEFileEdits, RefusedEditsChangeNothing)
{
    struct Case {
        const char* what;
        int index;
        QString model;
        QString txd;
    };
    const Case cases[] = {
        {"index below the list", -1, "ok", "ok"},
        {"index past the list", 2, "ok", "ok"},
        {"comma in the model name", 0, "a,b", "ok"},
        {"line break in the TXD name", 1, "ok", "a\nb"},
        {"carriage return in the model name", 1, "a\r", "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CIDEFile file("", "a.ide", nullptr, 3, nullptr);
        file.addObject(7);
        file.addObject(8);
        file.modified = 0;
        CIDEObject value = file.definitions[0];
        value.modelName = c.model;
        value.txdName = c.txd;
        // The new ID serves as a marker: finding 55 afterwards would show that an update was
        // applied in part before it was refused.
        value.objectID = 55;
        EXPECT_FALSE(file.updateObjectAt(c.index, value));
        EXPECT_EQ(file.modified, 0);
        EXPECT_EQ(file.indexOf(55), -1);
    }
}

TEST(IDEFileEdits, DeleteObjectAtChecksTheIndex)
{
    CIDEFile file("", "a.ide", nullptr, 3, nullptr);
    for (qint32 id : {1, 2, 3})
        file.addObject(id);
    file.modified = 0;
    EXPECT_FALSE(file.deleteObjectAt(-1));
    // The list holds three definitions, so 3 is one past the last.
    EXPECT_FALSE(file.deleteObjectAt(3));
    EXPECT_EQ(file.modified, 0);
    EXPECT_TRUE(file.deleteObjectAt(1));
    EXPECT_EQ(file.definitions.size(), 2);
    EXPECT_EQ(file.indexOf(2), -1);
    // Removing the record at position 1 moves ID 3 from position 2 to 1. Positions kept by a
    // caller are out of date after a deletion.
    EXPECT_EQ(file.indexOf(3), 1);
    EXPECT_EQ(file.modified, 1);
    file.modified = 0;
    // Sets the flag without changing the list, for callers that edit a record directly.
    file.markModified();
    EXPECT_EQ(file.modified, 1);
}

// GTA III and Vice City lines with a mesh count of 2 or 3 carry that many draw distances
// before the flags (and, in tobj, the two hours after them); they are read so and written
// back in the same shape.
TEST_F(IDEFileTest, MeshCountsOfTwoAndThreeCarryThatManyDrawDistances)
{
    struct Case {
        const char* what;
        int kind;
        bool timed;
        fixtures::IDEDefinition def;
        // The distances after the first one, which stays in drawDistance. A mesh count of 3
        // therefore goes with two entries here.
        QList<float> extra;
    };
    const Case cases[] = {
        {"III objs, two meshes", 1, false, {200, "bridge", "bridges", 2, 150, 4, 0, 0, {60}}, {60}},
        {"III objs, three meshes", 1, false, {201, "tower", "towers", 3, 300, 128, 0, 0, {100, 30}}, {100, 30}},
        {"VC objs, two meshes", 2, false, {202, "pier", "docks", 2, 299, 0, 0, 0, {99}}, {99}},
        {"VC tobj, three meshes", 2, true, {203, "lamp", "lamps", 3, 80, 2, 20, 6, {40, 20}}, {40, 20}},
        {"III tobj, two meshes", 1, true, {204, "sign", "signs", 2, 120, 0, 6, 21, {50}}, {50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The generated file as the game writes it: one definition among ordinary ones.
        const QVector<fixtures::IDEDefinition> defs{{100, "box", "boxes", 1, 100, 0}, c.def,
                                                    {101, "rock", "rocks", 1, 200, 4}};
        ASSERT_TRUE(fixtures::writeIDE(path("data/test.ide"), c.kind, defs));
        const QByteArray original = readBytes(path("data/test.ide"));
        auto file = std::make_unique<CIDEFile>(dir.path(), "data\\test.ide", nullptr, c.kind, nullptr);
        ASSERT_TRUE(file->load());
        // The position depends on the section. An objs case lies between its neighbours at 1,
        // while a tobj case is read after both of them and ends up at 2.
        const int index = file->indexOf(c.def.objectID);
        ASSERT_GE(index, 0);
        const CIDEObject& got = file->definitions[index];
        EXPECT_EQ(got.meshCount, c.def.meshCount);
        EXPECT_EQ(got.drawDistance, c.def.drawDistance);
        EXPECT_EQ(got.flags, c.def.flags);
        EXPECT_EQ(got.timeOn, c.def.timeOn);
        EXPECT_EQ(got.timeOff, c.def.timeOff);
        EXPECT_EQ(got.modelName, c.def.modelName);
        EXPECT_EQ(got.extraDrawDistances, c.extra);
        // The further distances must not be taken for surplus fields, which are kept at the end of
        // a line and would come back in the wrong place.
        EXPECT_TRUE(got.extraFields.isEmpty());
        // For the first case this is "200, bridge, bridges, 2, 150, 60, 4": mesh count, both
        // distances, then the flags.
        EXPECT_EQ(file->getLine(index).toLatin1(), fixtures::ideLine(c.kind, c.def));

        // Unchanged, the file keeps its bytes; with new flags the line keeps its shape.
        file->modified = 1;
        ASSERT_TRUE(file->save());
        EXPECT_EQ(readBytes(path("data/test.ide")), original);
        // A copy, because got refers to the stored record itself. The extra distances travel along
        // in it and have to survive the update.
        CIDEObject value = got;
        value.flags = 1024;
        ASSERT_TRUE(file->updateObjectAt(index, value));
        ASSERT_TRUE(file->save());
        fixtures::IDEDefinition want = c.def;
        want.flags = 1024;
        QByteArray expected = original;
        // The expected file is the original with this one line exchanged, so the neighbouring
        // lines are checked for unchanged bytes too.
        expected.replace(fixtures::ideLine(c.kind, c.def), fixtures::ideLine(c.kind, want));
        EXPECT_EQ(readBytes(path("data/test.ide")), expected);
    }
}

// Draw distances are decimal numbers in the game's files; an edited line writes them back with
// their decimals, not cut to whole numbers or lost as 0.
TEST_F(IDEFileTest, DrawDistancesKeepTheirDecimals)
{
    // The distances are sums of halves, quarters and eighths or whole numbers, which a float holds
    // exactly. The lists of extra distances can therefore be compared with plain equality.
    const struct {
        int kind;
        QByteArray line;
        float distance;
        QList<float> extra;
        QByteArray edited; // with flags 4
    } cases[] = {
        {1, "100, box, boxes, 1, 250.5, 0", 250.5f, {}, "100, box, boxes, 1, 250.5, 4"},
        {2, "100, box, boxes, 2, 300.25, 99.5, 0", 300.25f, {99.5f}, "100, box, boxes, 2, 300.25, 99.5, 4"},
        {3, "100, box, boxes, 0.125, 0", 0.125f, {}, "100, box, boxes, 0.125, 4"},
        {3, "100, box, boxes, -12.75, 0", -12.75f, {}, "100, box, boxes, -12.75, 4"},
        {3, "100, box, boxes, 299.000, 0", 299.0f, {}, "100, box, boxes, 299, 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const QByteArray text = "objs\r\n" + c.line + "\r\nend\r\n";
        auto file = load(c.kind, text);
        ASSERT_EQ(file->definitions.size(), 1);
        EXPECT_FLOAT_EQ(file->definitions[0].drawDistance, c.distance);
        EXPECT_EQ(file->definitions[0].extraDrawDistances, c.extra);
        file->modified = 1;
        ASSERT_TRUE(file->save());
        EXPECT_EQ(readBytes(path("data/test.ide")), text) << "unchanged, the line keeps its bytes";

        CIDEObject value = file->definitions[0];
        value.flags = 4;
        ASSERT_TRUE(file->updateObjectAt(0, value));
        ASSERT_TRUE(file->save());
        EXPECT_EQ(readBytes(path("data/test.ide")), "objs\r\n" + c.edited + "\r\nend\r\n");
        // The saved bytes are read before load() writes the same path again, so this parses
        // exactly what the save produced.
        auto again = load(c.kind, readBytes(path("data/test.ide")));
        ASSERT_EQ(again->definitions.size(), 1);
        EXPECT_FLOAT_EQ(again->definitions[0].drawDistance, c.distance);
    }
}
