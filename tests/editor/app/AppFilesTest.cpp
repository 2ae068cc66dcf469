// The installations file and the bookmarks file: reading, writing and damaged input.
#include "editor/app/BookmarksFile.h"
#include "editor/app/InstallationsFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AppTestSupport.h"

namespace {

using apptest::WorkingFolder;
using Row = InstallationsFile::Row;

// A file that cannot be opened gives empty bytes, so the caller's comparison with the expected
// text fails.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Pins the exact bytes: CRLF after the opening tag and after each row, none after the default. An
// empty list still writes the opening tag and the default.
TEST(InstallationsFileTest, WritesTheTaggedLayoutWithDefault)
{
    const QList<Row> rows{{"/games/sa", "San Andreas"}, {"/games/vc", "Vice"}};
    EXPECT_EQ(InstallationsFile::serialize(rows, 1),
              QByteArray("<Installs>\r\n<Loc ID=0>/games/sa</Loc><Name ID=0>San Andreas</Name>\r\n"
                         "<Loc ID=1>/games/vc</Loc><Name ID=1>Vice</Name>\r\n<Default>1</Default>"));
    EXPECT_EQ(InstallationsFile::serialize({}, -1), QByteArray("<Installs>\r\n<Default>-1</Default>"));
}

// A name or folder with the file's own tags in it would read back as other rows: it is never
// written, and the default row counts without it.
TEST(InstallationsFileTest, RowsHoldingTagTextAreNeverWritten)
{
    // Written as it stands, the second row's name would close its own tag and bring in a row with
    // ID 1. The third row carries an opening tag in its folder instead.
    const QList<Row> rows{{"/games/sa", "San Andreas"},
                          {"/games/x", "two</Name>\n<Loc ID=1>/elsewhere</Loc><Name ID=1>rows"},
                          {"/games/<Name ID=3>", "folder"},
                          {"/games/vc", "Vice"}};
    for (const Row& bad : {rows[1], rows[2]})
        EXPECT_FALSE(InstallationsFile::refusal(bad).isEmpty());
    const char* const tagged[] = {"<Installs>", "</Installs>", "<Loc ID=", "</Loc>", "<Name ID=", "</Name>",
                                  "<Default>", "</Default>"};
    // Each tag is tried in the name and in the folder, since either field could break the layout.
    for (const char* tag : tagged) {
        EXPECT_FALSE(InstallationsFile::refusal({"/g", QString("a") + tag + "b"}).isEmpty()) << tag;
        EXPECT_FALSE(InstallationsFile::refusal({QString("/g/") + tag, "a"}).isEmpty()) << tag;
    }
    // Angle brackets and "ID=1" are fine by themselves; only the file's own tags are refused.
    for (const Row& fine : {rows[0], rows[3], Row{"/games/<sa>", "GTA <SA> (ID=1)"}})
        EXPECT_TRUE(InstallationsFile::refusal(fine).isEmpty()) << fine.name.toStdString();

    // Rows 1 and 2 are dropped, so "Vice" moves from row 3 to row 1 and the default moves with it.
    const InstallationsFile back = InstallationsFile::parse(InstallationsFile::serialize(rows, 3));
    EXPECT_EQ(back.rows, (QList<Row>{rows[0], rows[3]}));
    EXPECT_EQ(back.defaultRow, 1);
    // Here the default names a dropped row, so no row is left for it and it becomes -1 rather than
    // sliding to a neighbour.
    EXPECT_EQ(InstallationsFile::parse(InstallationsFile::serialize(rows, 1)).defaultRow, -1);
}

// The file is Latin-1: a character outside it would read back as '?', naming another folder.
TEST(InstallationsFileTest, RowsHoldingCharactersOutsideLatin1AreRefused)
{
    const QString euro = QString(QChar(0x20AC));
    // This character takes two UTF-16 units, so the reason has to quote the pair whole; half of it
    // would not match the expected text.
    const QString castle = QString::fromUtf8("\xF0\x9F\x8F\xB0"); // outside the first plane
    const struct {
        Row row;
        const char* said; // in the reason; empty: the row is kept
    } cases[] = {
        {{"/games/sa" + euro, "SA"}, "folder may not hold \"\u20AC\""},
        {{"/games/sa", "SA " + euro}, "name may not hold \"\u20AC\""},
        {{"/games/" + castle, "SA"}, "folder may not hold \"\U0001F3F0\""},
        {{QString::fromUtf8("/games/caf\xC3\xA9"), QString::fromUtf8("Stra\xC3\x9F""e \xC3\xBF")}, ""},
    };
    for (const auto& c : cases) {
        const QString why = InstallationsFile::refusal(c.row);
        // The kept row ends in U+00FF, the last character Latin-1 has, so it tests the upper edge
        // of the allowed range.
        if (*c.said == 0) {
            EXPECT_TRUE(why.isEmpty()) << why.toStdString();
            const InstallationsFile back = InstallationsFile::parse(InstallationsFile::serialize({c.row}, 0));
            EXPECT_EQ(back.rows, QList<Row>{c.row}) << "Latin-1 text reads back as written";
        } else {
            EXPECT_TRUE(why.contains(QString::fromUtf8(c.said))) << why.toStdString();
            EXPECT_TRUE(why.contains("Latin-1")) << why.toStdString();
        }
    }
}

// One input text and what parsing it must give. The text is raw bytes because the file is Latin-1,
// and defaultRow is expected even where no rows are, as in the empty file's 0.
struct ParseCase {
    const char* what;
    QByteArray text;
    QList<Row> rows;
    int defaultRow;
};

class InstallationsParse : public testing::TestWithParam<ParseCase> {};

// The case's description is added to each failure, since the generated test names carry only an
// index.
TEST_P(InstallationsParse, ReadsRowsInIdOrder)
{
    const InstallationsFile file = InstallationsFile::parse(GetParam().text);
    EXPECT_EQ(file.rows, GetParam().rows) << GetParam().what;
    EXPECT_EQ(file.defaultRow, GetParam().defaultRow) << GetParam().what;
}

// The default is a row position and is not translated: IDs 0, 1 and 3 become rows 0, 1 and 2, and
// a default of 2 stays 2, now the row with ID 3. A default that is missing or not a number gives
// 0, while a written -1 is kept. A CRLF inside a name comes back as a single LF.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallationsParse,
    testing::Values(
        ParseCase{"written file", "<Installs>\r\n<Loc ID=0>a</Loc><Name ID=0>A</Name>\r\n<Default>0</Default>",
                  {{"a", "A"}}, 0},
        ParseCase{"a gap in the ids leaves no hole",
                  "<Installs>\n<Loc ID=0>a</Loc><Name ID=0>A</Name>\n<Loc ID=1>b</Loc><Name ID=1>B</Name>\n"
                  "<Loc ID=3>d</Loc><Name ID=3>D</Name>\n<Default>2</Default>",
                  {{"a", "A"}, {"b", "B"}, {"d", "D"}}, 2},
        ParseCase{"element order does not matter",
                  "<Installs><Name ID=1>B</Name><Loc ID=0>a</Loc><Loc ID=1>b</Loc><Name ID=0>A</Name>",
                  {{"a", "A"}, {"b", "B"}}, 0},
        ParseCase{"ids 1 and 10 never mix",
                  "<Installs><Loc ID=10>ten</Loc><Name ID=10>Ten</Name><Loc ID=1>one</Loc><Name ID=1>One</Name>",
                  {{"one", "One"}, {"ten", "Ten"}}, 0},
        ParseCase{"closing tag ends the section",
                  "<Installs><Loc ID=0>a</Loc><Name ID=0>A</Name></Installs><Loc ID=1>b</Loc><Name ID=1>B</Name>",
                  {{"a", "A"}}, 0},
        ParseCase{"no opening tag: no rows", "<Loc ID=0>a</Loc><Name ID=0>A</Name>", {}, 0},
        ParseCase{"a name without its location is skipped",
                  "<Installs><Name ID=0>A</Name><Loc ID=1>b</Loc><Name ID=1>B</Name>", {{"b", "B"}}, 0},
        ParseCase{"missing closing tags run to the end", "<Installs><Loc ID=0>a</Loc><Name ID=0>A", {{"a", "A"}}, 0},
        ParseCase{"a name holding a closing tag is cut there",
                  "<Installs><Loc ID=0>a</Loc><Name ID=0>x</Name>y</Name>", {{"a", "x"}}, 0},
        ParseCase{"a line break inside a name is kept",
                  "<Installs><Loc ID=0>a</Loc><Name ID=0>two\r\nlines</Name>", {{"a", "two\nlines"}}, 0},
        ParseCase{"default not a number", "<Installs><Loc ID=0>a</Loc><Name ID=0>A</Name><Default>x</Default>",
                  {{"a", "A"}}, 0},
        ParseCase{"default -1", "<Installs><Loc ID=0>a</Loc><Name ID=0>A</Name><Default>-1</Default>", {{"a", "A"}},
                  -1},
        ParseCase{"empty file", "", {}, 0},
        ParseCase{"Latin-1 bytes", "<Installs><Loc ID=0>C:\\Spiele\\\xe9</Loc><Name ID=0>\xfc</Name>",
                  {{QString::fromLatin1("C:\\Spiele\\\xe9"), QString::fromLatin1("\xfc")}}, 0}));

// The limit is the reader's alone: all 25 rows are written, but only IDs 0 to 19 are read back.
// The default of 22 returns unchanged, so it can lie past the end of the rows and a caller has to
// check its range.
TEST(InstallationsFileTest, ReadsOnlyTheFirstTwentyIds)
{
    QList<Row> rows;
    for (int i = 0; i < 25; ++i)
        rows.append({QString("/g/%1").arg(i), QString("Game %1").arg(i)});
    const QByteArray text = InstallationsFile::serialize(rows, 22);
    EXPECT_TRUE(text.contains("<Name ID=24>Game 24</Name>"));
    const InstallationsFile back = InstallationsFile::parse(text);
    EXPECT_EQ(back.rows, rows.mid(0, 20));
    EXPECT_EQ(back.defaultRow, 22);
}

// Reading and writing take no path and use the current folder, so the WorkingFolder must exist
// first. With no file present the capitalised name is created. The later checks need a file system
// that tells the two spellings apart.
TEST(InstallationsFileTest, BothNamesReachOneFileAndALineEndIsKept)
{
    WorkingFolder folder;
    ASSERT_TRUE(InstallationsFile::write({{"a", "A"}}, 0));
    EXPECT_TRUE(QFile::exists(folder.path("Kestrel.ini")));
    EXPECT_EQ(InstallationsFile::read().rows, (QList<Row>{{"a", "A"}}));

    // A hand-written lower-case file with LF line ends is rewritten in place, keeping LF.
    QFile::remove(folder.path("Kestrel.ini"));
    QFile hand(folder.path("kestrel.ini"));
    ASSERT_TRUE(hand.open(QIODevice::WriteOnly));
    hand.write("<Installs>\n<Loc ID=0>x</Loc><Name ID=0>X</Name>\n<Default>0</Default>");
    // Closing flushes the text to disk before read() opens the file for itself.
    hand.close();
    EXPECT_EQ(InstallationsFile::read().rows, (QList<Row>{{"x", "X"}}));
    ASSERT_TRUE(InstallationsFile::write({{"y", "Y"}}, 0));
    EXPECT_FALSE(QFile::exists(folder.path("Kestrel.ini")));
    EXPECT_EQ(readAll(folder.path("kestrel.ini")), QByteArray("<Installs>\n<Loc ID=0>y</Loc><Name ID=0>Y</Name>\n<Default>0</Default>"));
}

// Reading the result alone is not enough: the error text must be filled too, and the folder in the
// way must still be there, which shows that the failed write did not clear its target first.
TEST(InstallationsFileTest, AFailedWriteIsReportedAndKeepsTheOldFile)
{
    WorkingFolder folder;
    // A folder where the file should be: nothing can replace it.
    ASSERT_TRUE(QDir(folder.path(".")).mkdir("Kestrel.ini"));
    QString error;
    EXPECT_FALSE(InstallationsFile::write({{"a", "A"}}, 0, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(folder.path("Kestrel.ini")).isDir());
}

TEST(BookmarksFileTest, LocationsUseSixSignificantDigits)
{
    // Six digits lose precision: 1234.5678 is stored as 1234.57 and reads back as that. 2500000
    // has seven digits before the point, so it turns to exponent form, as the very small 1e-05
    // does.
    const BookmarksFile::Camera camera{1234.5678f, 2500000.0f, 45.0f, -20.0f, 0.5f, 1e-05f, 0.0f};
    const QString text = BookmarksFile::locationString(camera);
    EXPECT_EQ(text, "1234.57:2.5e+06:45:-20:0.5:1e-05:0");
    const auto back = BookmarksFile::parseLocation(text);
    // Stops here when there is no value, as the lines below dereference the result.
    ASSERT_TRUE(back);
    EXPECT_FLOAT_EQ((*back)[0], 1234.57f);
    EXPECT_FLOAT_EQ((*back)[1], 2500000.0f);
    EXPECT_FLOAT_EQ((*back)[2], 45.0f);
    EXPECT_FLOAT_EQ((*back)[3], -20.0f);
    // Text in place of a number gives 0; fewer than seven parts is no location at all.
    EXPECT_EQ(BookmarksFile::parseLocation("1:x:3:4:5:6:7").value()[1], 0.0f);
    EXPECT_FALSE(BookmarksFile::parseLocation("1:2:3:4:5:6"));
    EXPECT_FALSE(BookmarksFile::parseLocation(""));
}

TEST(BookmarksFileTest, RoundTripsAndStopsAtTheFirstMissingId)
{
    // An empty name and two equal names are both legal, because rows are told apart by ID and not
    // by name.
    const QList<BookmarksFile::Row> rows{{"1:2:3:4:5:6:7", "Home"}, {"0:0:0:0:0:0:0", ""}, {"9:9:9:9:9:9:9", "Home"}};
    const QByteArray text = BookmarksFile::serialize(rows);
    EXPECT_TRUE(text.startsWith("<bookmark id=0>Home</bookmark><location id=0>1:2:3:4:5:6:7</location>\r\n"
                                "<bookmark id=1></bookmark>"));
    EXPECT_EQ(BookmarksFile::parse(text), rows);

    const QByteArray gap = "<bookmark id=0>a</bookmark><location id=0>1:2:3:4:5:6:7</location>\n"
                           "<bookmark id=1>b</bookmark><location id=1>1:2:3:4:5:6:7</location>\n"
                           "<bookmark id=3>d</bookmark><location id=3>1:2:3:4:5:6:7</location>\n";
    // ID 2 is missing, so reading ends there and ID 3 is never reached. The installations reader
    // differs: it passes over a gap.
    EXPECT_EQ(BookmarksFile::parse(gap).size(), 2);

    // ID 1 is not found inside ID 10.
    const QByteArray ten = "<bookmark id=10>t</bookmark><location id=10>1:2:3:4:5:6:7</location>"
                           "<bookmark id=0>z</bookmark><location id=0>1:2:3:4:5:6:7</location>";
    // Rows are looked up by ID and not by place in the text: "z" is found although ID 10 stands
    // before it. The search for ID 1 then has to fail on "id=10", which ends the reading with one
    // row.
    EXPECT_EQ(BookmarksFile::parse(ten).size(), 1);
}

// A damaged bookmark does not end the reading as a missing one does. ID 0 has three parts instead
// of seven and is passed over, ID 1 is read, and ID 2 has neither a closing tag nor a location and
// gives no row.
TEST(BookmarksFileTest, DamagedBookmarksAreSkippedNotReadOutOfRange)
{
    const QByteArray text = "<bookmark id=0>short</bookmark><location id=0>1:2:3</location>"
                            "<bookmark id=1>ok</bookmark><location id=1>1:2:3:4:5:6:7</location>"
                            "<bookmark id=2>open";
    const QList<BookmarksFile::Row> rows = BookmarksFile::parse(text);
    // Has to stop the test on a wrong size, since the next line indexes the first row.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].name, "ok");
    // A name holding the closing tag is cut there; a line break in it is kept.
    const QList<BookmarksFile::Row> cut = BookmarksFile::parse(
        "<bookmark id=0>a\r\nb</bookmark>c</bookmark><location id=0>1:2:3:4:5:6:7</location>");
    // The location is still found behind the leftover "c</bookmark>", and the CRLF in the name
    // comes back as LF.
    ASSERT_EQ(cut.size(), 1);
    EXPECT_EQ(cut[0].name, "a\nb");
}

TEST(BookmarksFileTest, AFailedWriteIsReported)
{
    WorkingFolder folder;
    // A first write that succeeds shows the folder is writable, so the later failure comes from
    // the folder named bookmarks.ini. The file has to be removed first, or mkdir could not take
    // its name.
    ASSERT_TRUE(BookmarksFile::write({{"1:2:3:4:5:6:7", "a"}}));
    EXPECT_EQ(BookmarksFile::read().size(), 1);
    QFile::remove(folder.path("bookmarks.ini"));
    ASSERT_TRUE(QDir(folder.path(".")).mkdir("bookmarks.ini"));
    QString error;
    EXPECT_FALSE(BookmarksFile::write({{"1:2:3:4:5:6:7", "a"}}, &error));
    EXPECT_FALSE(error.isEmpty());
}
