/*
 * Pins down how one placement line of an IPL text file is read and written for three game kinds: 1
 * for GTA III, 2 for Vice City and 3 for San Andreas. Each table line goes through a real file:
 * loadOne() writes it, loads it and hands back the placements and the stderr text, after which
 * getLine() has to give the expected line. Further tests call the number formatter and the number
 * readers directly, and the last one formats a record that never came from a file.
 */
#include "editor/data/CIPLFile.h"
#include "editor/data/IPLTextFormat.h"
#include "tests/fixtures/IplFixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Holds what a placement keeps after reading. Scale is absent because reading drops it. Where a
// line carries no interior or LOD field, 0 and -1 are expected.
struct Expected {
    std::int32_t objectID;
    const char* model;
    int interior;
    double x, y, z;
    double rx, ry, rz, rw;
    int lod;
};

struct LineCase {
    int gameKind;
    const char* line;
    std::optional<Expected> record; // nullopt: the line yields no placement
    const char* written;            // getLine of the record read
    // Left at its default, it demands silence, even for a line that is rejected.
    const char* stderrText = "";
};

// Loads a file whose "inst" section holds one line.
CIPLFile loadOne(const QTemporaryDir& dir, int gameKind, const char* line, std::string& stderrText)
{
    EXPECT_TRUE(fixtures::writeFile(dir.filePath("maps/one.ipl"), fixtures::iplText({"inst", line, "end"})));
    // Without an archive list there are no streams to read, so the result holds text placements
    // only. The path uses a backslash although the file was written with a slash, and both have to
    // name the same file.
    CIPLFile file(dir.path(), "maps\\one.ipl", nullptr, gameKind);
    testing::internal::CaptureStderr();
    EXPECT_EQ(file.load(), 1);
    stderrText = testing::internal::GetCapturedStderr();
    return file;
}

// What happens to a number that is too large depends on its field. The interior keeps its low 8
// bits: 261 gives 5 and 300 gives 44. A LOD index outside 16 signed bits reads as 0, so 40000
// gives 0, whereas a binary stream keeps the low 16 bits. Among the lines with too few fields,
// only the San Andreas one with 7 fields prints a reason.
const LineCase kLineCases[] = {
    // GTA III: 12 fields; scale ignored and written as 1, 1, 1; six significant digits.
    {1, "1234, box, 10.5, -2, 3000.25, 2, 2, 2, 0, 0, 0.70710678, 0.70710678",
     Expected{1234, "box", 0, 10.5, -2, 3000.25, 0, 0, 0.70710678, 0.70710678, -1},
     "1234, box, 10.5, -2, 3000.25, 1, 1, 1, 0, 0, 0.707107, 0.707107"},
    {1, "  77 ,  spaced  ,1234.5678,1000000,0.00001,1,1,1,0,0,0,1, extra, fields",
     Expected{77, "spaced", 0, 1234.5678, 1000000, 0.00001, 0, 0, 0, 1, -1},
     "77, spaced, 1234.57, 1e+06, 1e-05, 1, 1, 1, 0, 0, 0, 1"},
    {1, "12, bad, x, 2, 3, 1, 1, 1, 0, 0, 0, 1",
     Expected{12, "bad", 0, 0, 2, 3, 0, 0, 0, 1, -1}, "12, bad, 0, 2, 3, 1, 1, 1, 0, 0, 0, 1"},
    {1, "1234, box, 1, 2, 3, 1, 1, 1, 0, 0, 0", std::nullopt, ""},          // 11 fields
    {1, "# 1234, box, 1, 2, 3, 1, 1, 1, 0, 0, 0, 1", std::nullopt, ""},     // comment
    {1, "0, box, 1, 2, 3, 1, 1, 1, 0, 0, 0, 1", std::nullopt, ""},          // ID not positive
    {1, "-5, box, 1, 2, 3, 1, 1, 1, 0, 0, 0, 1", std::nullopt, ""},
    {1, "4294967295, box, 1, 2, 3, 1, 1, 1, 0, 0, 0, 1", std::nullopt, ""}, // not a 32-bit ID
    {1, "5,a,1,2,3", std::nullopt, ""},                                     // shorter than 10
    // Vice City: 13 fields carry the interior, 12 fields have none; nothing else is read.
    {2, "300, door, 261, 1, 2, 3, 1, 1, 1, 0, 0, 0, 1",
     Expected{300, "door", 5, 1, 2, 3, 0, 0, 0, 1, -1}, "300, door, 5, 1, 2, 3, 1, 1, 1, 0, 0, 0, 1"},
    {2, "300, door, 1, 2, 3, 2, 2, 2, 0, 0, 0, 1",
     Expected{300, "door", 0, 1, 2, 3, 0, 0, 0, 1, -1}, "300, door, 0, 1, 2, 3, 1, 1, 1, 0, 0, 0, 1"},
    {2, "300, door, 0, 1, 2, 3, 1, 1, 1, 0, 0, 0, 1, 9", std::nullopt, ""},
    {2, "300, door, 1, 2, 3, 1, 1, 1, 0, 0, 0", std::nullopt, ""},
    // San Andreas: 11 or more fields; LOD as 16-bit signed; interior low 8 bits.
    {3, "1234, NULL, 0, 10.5, -2, 3000.25, 0, 0, 0.707107, 0.707107, -1",
     Expected{1234, "NULL", 0, 10.5, -2, 3000.25, 0, 0, 0.707107, 0.707107, -1},
     "1234, NULL, 0, 10.5, -2, 3000.25, 0, 0, 0.707107, 0.707107, -1"},
    {3, "9, lodded, 300, 1, 2, 3, 0, 0, 0, 1, 40000, more",
     Expected{9, "lodded", 44, 1, 2, 3, 0, 0, 0, 1, 0}, "9, lodded, 44, 1, 2, 3, 0, 0, 0, 1, 0"},
    {3, "9, far, 0, 1, 2, 3, 0, 0, 0, 1, -32768",
     Expected{9, "far", 0, 1, 2, 3, 0, 0, 0, 1, -32768}, "9, far, 0, 1, 2, 3, 0, 0, 0, 1, -32768"},
    {3, "1234, short, 0, 1, 2, 3, 0", std::nullopt, "",
     "Error with File maps/one.ipl\n----- Entry: 1234, short, 0, 1, 2, 3, 0\n"
     "----- Reason: Not Enough Parameters 7\n"},
    {3, "1234, abcdefghijk", std::nullopt, ""}, // fewer than 3 fields: no message
};

} // namespace

TEST(IPLText, LinesOfEachGameReadAndWriteBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(std::string("kind ") + std::to_string(c.gameKind) + ": " + c.line);
        std::string err;
        CIPLFile file = loadOne(dir, c.gameKind, c.line, err);
        EXPECT_EQ(err, c.stderrText);
        // Rejected lines stop here, after the stderr check, as there is no record to index.
        if (!c.record) {
            EXPECT_TRUE(file.instances.isEmpty());
            continue;
        }
        // Has to be an ASSERT: with an empty list, the access to instances[0] below must not be
        // reached.
        ASSERT_EQ(file.instances.size(), 1);
        const CIPLInstance& inst = file.instances[0];
        const Expected& e = *c.record;
        EXPECT_EQ(inst.objectID, e.objectID);
        EXPECT_EQ(inst.modelName, e.model);
        EXPECT_EQ(inst.interior, e.interior);
        // Accepts a difference of up to 4 units in the last place.
        EXPECT_DOUBLE_EQ(inst.x, e.x);
        EXPECT_DOUBLE_EQ(inst.y, e.y);
        EXPECT_DOUBLE_EQ(inst.z, e.z);
        EXPECT_DOUBLE_EQ(inst.rotation.x, e.rx);
        EXPECT_DOUBLE_EQ(inst.rotation.y, e.ry);
        EXPECT_DOUBLE_EQ(inst.rotation.z, e.rz);
        EXPECT_DOUBLE_EQ(inst.rotation.w, e.rw);
        EXPECT_EQ(inst.lodIndex, e.lod);
        EXPECT_EQ(inst.streamNumber, -1);
        EXPECT_EQ(inst.fromStream, 0);
        // The line need not match its input: 1234.5678 comes back as 1234.57, so precision is lost
        // on the first save.
        EXPECT_EQ(file.getLine(0), c.written);
    }
}

TEST(IPLText, NumbersAreWrittenWithSixSignificantDigits)
{
    // The results follow the %g format of printf: trailing zeros are dropped, and exponent form is
    // used below 0.0001 and from 1000000 up. The choice is made after rounding, so 999999.5
    // becomes 1e+06, while 123456.7 becomes 123457.
    const struct {
        double value;
        const char* text;
    } cases[] = {{3000.25, "3000.25"}, {1234.5678, "1234.57"}, {0.70710678, "0.707107"}, {1000000, "1e+06"},
                 {12, "12"},           {0.00001, "1e-05"},     {0.0001, "0.0001"},       {-2.5, "-2.5"},
                 {999999.5, "1e+06"},  {123456.7, "123457"}};
    for (const auto& c : cases)
        EXPECT_EQ(ipltext::formatReal(c.value), c.text) << c.value;
}

TEST(IPLText, FieldsThatAreNotNumbersReadAsZero)
{
    // Apart from spaces around it, the whole field has to be a number, or the result is 0; 12abc
    // does not give 12. The two readers differ: 1.5 and 1e3 are not integers, and 2147483648 is
    // one too large for 32 signed bits yet valid as a real. 1e999 overflows a double and gives 0,
    // not infinity.
    const struct {
        const char* field;
        std::int32_t asInt;
        double asReal;
    } cases[] = {
        {" 7 ", 7, 7},        {"+3", 3, 3},       {"-12", -12, -12},  {"+-3", 0, 0},
        {"1.5", 0, 1.5},      {".5", 0, 0.5},     {"5.", 0, 5},       {"1e3", 0, 1000},
        {"-2.5E-1", 0, -0.25}, {"2147483647", 2147483647, 2147483647}, {"2147483648", 0, 2147483648.0},
        {"0x10", 0, 0},       {"inf", 0, 0},      {"nan", 0, 0},      {"1e999", 0, 0},
        {"", 0, 0},           {"12abc", 0, 0},    {"1 2", 0, 0},      {"\xe9", 0, 0},
        {"0000000000000000000000000000000000000000000000000000000000000000000000042", 42, 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // Latin-1 turns the single byte 0xE9 into one letter outside ASCII; as UTF-8 that byte
        // alone would be invalid.
        EXPECT_EQ(ipltext::readInt(QString::fromLatin1(c.field)), c.asInt);
        EXPECT_EQ(ipltext::readReal(QString::fromLatin1(c.field)), c.asReal);
    }
}

TEST(IPLText, GetLineOfRecordsMadeInMemory)
{
    CIPLInstance inst;
    // A fresh record has an all-zero rotation, w included, and LOD -1. Its empty model name leaves
    // only the space between two commas.
    EXPECT_EQ(inst.getLine(3), "0, , 0, 0, 0, 0, 0, 0, 0, 0, -1");
    EXPECT_EQ(inst.getLine(1), "0, , 0, 0, 0, 1, 1, 1, 0, 0, 0, 0");

    inst.objectID = -1; // only binary streams can hold such an ID; text shows it unsigned
    inst.modelName = "NULL";
    inst.interior = 255;
    inst.x = 10.5;
    inst.y = -2;
    inst.z = 3000.25;
    inst.rotation = TQuaternion(0, 0, 0.707107, 0.707107);
    inst.lodIndex = 12;
    // Kind 2 writes three ones for the scale and no LOD index; kind 3 writes the LOD index and no
    // scale. ID -1 appears as 2^32 - 1 = 4294967295, a number the table above expects the reader
    // to refuse for kind 1.
    EXPECT_EQ(inst.getLine(2), "4294967295, NULL, 255, 10.5, -2, 3000.25, 1, 1, 1, 0, 0, 0.707107, 0.707107");
    EXPECT_EQ(inst.getLine(3), "4294967295, NULL, 255, 10.5, -2, 3000.25, 0, 0, 0.707107, 0.707107, 12");
    // Kind 0 matches none of the three layouts and gives an empty string.
    EXPECT_EQ(inst.getLine(0), "");
}
