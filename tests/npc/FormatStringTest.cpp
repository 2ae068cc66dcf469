/*
 * Checks the script text formatter by laying out arguments in a script machine's memory and
 * comparing the text that comes back. Formatter writes the format text and the arguments from
 * address 0 upwards and builds the parameter array, whose first cell is the byte count of the
 * parameters after it. The table cases run twice, once through the form that returns a string and
 * once through the two forms that write cells, so they must agree character for character. The
 * single tests after the tables cover the output limit, missing arguments, bad addresses, wide
 * characters and the caller's buffer size.
 */
#include "npc/FormatString.h"

#include "tests/server/amx/NativeTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace {

using Arg = std::variant<cell, float, std::string>;

// Places the format text and each argument in the machine's data and calls the natives' form
// with a parameter array that passes each argument by reference, as a script does.
class Formatter {
public:
    Formatter() : machine_({}, 8192) {}

    std::string format(const std::string& text, const std::vector<Arg>& args, int extraParamCount = 0)
    {
        const std::vector<cell> params = place(text, args, extraParamCount);
        // The 1 is the index of the format text in params; index 0 holds the byte count.
        return FormatScriptText(machine_.amx(), params.data(), 1);
    }

    // The text as the two cell-producing forms give it, one character per cell, from the text
    // as bytes and as cells.
    std::pair<std::vector<cell>, std::vector<cell>> formatCells(const std::string& text, const std::vector<Arg>& args)
    {
        const std::vector<cell> params = place(text, args, 0);
        // Filled with -1 so a missing terminator would show as -1 instead of passing for zero. The
        // 4096 cells are the 4095 allowed characters plus the closing zero.
        std::vector<cell> fromBytes(4096, -1), fromCells(4096, -1);
        std::vector<cell> textCells;
        // Going through unsigned char keeps bytes above 0x7F positive, so 0xE9 becomes 233 and not
        // a negative cell.
        for (char c : text)
            textCells.push_back(static_cast<unsigned char>(c));
        textCells.push_back(0);
        // Arguments start at params[2], after the count and the format text. The formatter
        // advances index as it consumes them, so it is set again before the second call.
        int index = 2;
        const int n = FormatScriptBytesToCells(fromBytes.data(), 4095, text.c_str(), machine_.amx(), params.data(), index);
        // Keeps one cell past the reported length, so the comparison also checks the terminating
        // zero.
        fromBytes.resize(static_cast<std::size_t>(n) + 1);
        index = 2;
        const int m = FormatScriptCellsToCells(fromCells.data(), 4095, textCells.data(), machine_.amx(), params.data(), index);
        fromCells.resize(static_cast<std::size_t>(m) + 1);
        return {fromBytes, fromCells};
    }

    // Packs everything from address 0 without gaps and returns the parameter array. Text takes one
    // 4-byte cell per character plus a zero cell, so "abc" moves next by 16; a number takes 4
    // bytes. Each call starts at 0 again and overwrites what the previous one placed.
    std::vector<cell> place(const std::string& text, const std::vector<Arg>& args, int extraParamCount)
    {
        cell next = 0;
        std::vector<cell> params{0};
        machine_.put(next, text);
        params.push_back(next);
        next += 4 * static_cast<cell>(text.size() + 1);
        for (const Arg& a : args) {
            if (const cell* c = std::get_if<cell>(&a)) {
                machine_.putCells(next, {*c});
                params.push_back(next);
                next += 4;
            } else if (const float* f = std::get_if<float>(&a)) {
                machine_.putCells(next, {floatCell(*f)});
                params.push_back(next);
                next += 4;
            } else {
                const std::string& s = std::get<std::string>(a);
                machine_.put(next, s);
                params.push_back(next);
                next += 4 * static_cast<cell>(s.size() + 1);
            }
        }
        // The count is in bytes and leaves out its own cell: a text with two arguments makes
        // params four cells long, giving 4 * 3 = 12.
        params[0] = 4 * static_cast<cell>(params.size() - 1 + extraParamCount);
        return params;
    }

    // Raw parameters (addresses as given), for hostile calls.
    std::string formatRaw(const std::string& text, std::vector<cell> addresses, cell countBytes)
    {
        machine_.put(0, text);
        // The format text sits at address 0, hence the second cell. countBytes goes in unchecked,
        // so it may disagree with the number of addresses.
        std::vector<cell> params{countBytes, 0};
        params.insert(params.end(), addresses.begin(), addresses.end());
        return FormatScriptText(machine_.amx(), params.data(), 1);
    }

    NativeMachine& machine() { return machine_; }

private:
    NativeMachine machine_;
};

// One table row. The variant's type decides how an argument is stored, which is why integers are
// written as cell{...}.
struct FormatCase {
    const char* format;
    std::vector<Arg> args;
    std::string expected;
};

class FormatCases : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatCases, ProducesTheText)
{
    const FormatCase& c = GetParam();
    Formatter f;
    EXPECT_EQ(f.format(c.format, c.args), c.expected) << "format: " << c.format;
}

// The forms that produce cells write the same characters, one per cell, then a zero cell.
TEST_P(FormatCases, CellFormsGiveTheSameCharacters)
{
    const FormatCase& c = GetParam();
    Formatter f;
    std::vector<cell> expected;
    for (char ch : c.expected)
        expected.push_back(static_cast<unsigned char>(ch));
    expected.push_back(0);
    // Both results come from the same placed arguments, so a difference between them lies in how
    // the format text is read.
    const auto [fromBytes, fromCells] = f.formatCells(c.format, c.args);
    EXPECT_EQ(fromBytes, expected) << "format: " << c.format;
    EXPECT_EQ(fromCells, expected) << "format: " << c.format;
}

// Several rows differ from C's printf. Floats are cut, not rounded (1.999 with %.2f gives 1.99).
// Text is padded on the right with or without '-'. Zero padding with '-' adds zeros behind the
// digits (42 becomes 42000), while a float ignores both flags and is padded with spaces on the
// left. %c ignores the width and keeps the low byte, so 0x142 prints as 0x42, 'B'. An unknown
// letter is printed and uses no argument.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatCases,
    ::testing::Values(
        FormatCase{"plain text", {}, "plain text"},
        FormatCase{"%d", {cell{-42}}, "-42"},
        FormatCase{"%5d", {cell{-42}}, "  -42"},
        FormatCase{"%-5d|", {cell{-42}}, "-42  |"},
        FormatCase{"%05d", {cell{42}}, "00042"},
        FormatCase{"%05d", {cell{-42}}, "-00042"},
        FormatCase{"%i", {cell{7}}, "7"},
        FormatCase{"%x", {cell{255}}, "FF"},
        FormatCase{"%h", {cell{0xABC}}, "ABC"},
        FormatCase{"%b", {cell{5}}, "101"},
        FormatCase{"%-2d", {cell{12345}}, "12345"},
        FormatCase{"%-05d|", {cell{42}}, "42000|"},
        FormatCase{"%f", {1.5f}, "1.500000"},
        FormatCase{"%.2f", {1.999f}, "1.99"},
        FormatCase{"%.0f", {2.7f}, "2"},
        FormatCase{"%6.1f", {-2.5f}, "  -2.5"},
        FormatCase{"%-06.1f|", {2.5f}, "   2.5|"},
        FormatCase{"%8.2f|", {3.5f}, "    3.50|"},
        FormatCase{"%4.0f|", {7.9f}, "   7|"},
        FormatCase{"%.3s", {std::string("abcdef")}, "abc"},
        FormatCase{"%5s|", {std::string("ab")}, "ab   |"},
        FormatCase{"%-5s|", {std::string("ab")}, "ab   |"},
        FormatCase{"100%%", {}, "100%"},
        FormatCase{"end %", {}, "end %"},
        FormatCase{"%c", {cell{65}}, "A"},
        FormatCase{"%5c|", {cell{0x142}}, "B|"},
        FormatCase{"%q%d", {cell{3}}, "q3"},
        FormatCase{"%*d|", {cell{4}, cell{7}}, "   7|"},
        FormatCase{"%.*f", {cell{1}, 3.25f}, "3.2"},
        FormatCase{"%s and %s", {std::string("one"), std::string("two")}, "one and two"},
        FormatCase{"%d %x %s %f", {cell{1}, cell{16}, std::string("s"), 0.25f}, "1 10 s 0.250000"}));

// The limits the digit buffers once set: each row is a value the old buffers could not hold.
INSTANTIATE_TEST_SUITE_P(
    Hostile, FormatCases,
    ::testing::Values(
        FormatCase{"%d", {cell{INT_MIN}}, "-2147483648"},
        FormatCase{"%012d", {cell{INT_MIN}}, "-002147483648"},
        FormatCase{"%b", {cell{-1}}, std::string(32, '1')},
        FormatCase{"%b", {cell{INT_MIN}}, "1" + std::string(31, '0')},
        FormatCase{"%x", {cell{-1}}, "FFFFFFFF"},
        FormatCase{"%h", {cell{INT_MIN}}, "80000000"},
        FormatCase{"%.0f", {3.0e9f}, "3000000000"},
        FormatCase{"%.0f", {-1.0e20f}, "-100000002004087734272"},
        FormatCase{"%.1f", {2147483648.0f}, "2147483648.0"},
        FormatCase{"%.40f", {0.5f}, "0.5" + std::string(39, '0')},
        FormatCase{"%.0f", {std::numeric_limits<float>::infinity()}, "inf"},
        FormatCase{"%f", {-std::numeric_limits<float>::infinity()}, "-inf"},
        FormatCase{"%99999999999999999999d|", {cell{1}}, std::string(4095, ' ')}));

// The limit applies to the whole output: 2000 a's and 2000 b's leave room for 95 of the c's. A
// precision of 9999 on one number meets the same limit.
TEST(FormatString, LongExpansionStopsAtExactly4095Characters)
{
    Formatter f;
    const std::string out = f.format("%s%s%s", {std::string(2000, 'a'), std::string(2000, 'b'), std::string(2000, 'c')});
    // Must stop the test on failure, because substr(4000, 95) throws if the text is shorter than
    // 4000.
    ASSERT_EQ(out.size(), 4095u);
    EXPECT_EQ(out.substr(4000, 95), std::string(95, 'c'));

    const std::string wide = f.format("%.9999f", {1.0f});
    EXPECT_EQ(wide.size(), 4095u);
    EXPECT_EQ(wide.substr(0, 4), "1.00");
}

TEST(FormatString, StopsAtTheArgumentsActuallyPassed)
{
    Formatter f;
    // Three conversions, one argument: the others print nothing and read nothing.
    EXPECT_EQ(f.format("[%d][%s][%f]", {cell{9}}), "[9][][]");
    // Both the width and the value are missing here, and the text around the conversion is still
    // printed.
    EXPECT_EQ(f.format("[%*d]", {}), "[]");
}

TEST(FormatString, RefusedAddressesReadNothing)
{
    Formatter f;
    // 4 MiB past the address lastCell() gives. The other two bad addresses are a negative one and
    // one close to the largest positive cell.
    const cell outside = f.machine().lastCell() + 4096 * 1024;
    // 16 bytes cover the format text and three arguments, so the conversions do have arguments and
    // it is the addresses that are refused.
    EXPECT_EQ(f.formatRaw("[%d][%s][%c]", {outside, -4, 0x7FFFFFF0}, 16), "[][][]");
    // A negative byte count passes no arguments at all, not even the format text.
    EXPECT_EQ(f.formatRaw("[%d]", {outside}, -8), "");
}

TEST(FormatString, CellFormsKeepWholeFormatCellsAndHighBytes)
{
    Formatter f;
    f.machine().putCells(0, {7});
    // One argument of 4 bytes, at address 0. The format text is passed separately, so index starts
    // at 1 and not 2.
    cell params[] = {4, 0};
    // 0x1F600 does not fit in a byte and must come out whole; a formatter that went through char
    // would cut it.
    const cell format[] = {0x1F600, '%', 'd', 0xE9, 0};
    cell out[8];
    int index = 1;
    ASSERT_EQ(FormatScriptCellsToCells(out, 7, format, f.machine().amx(), params, index), 3);
    EXPECT_EQ(std::vector<cell>(out, out + 4), (std::vector<cell>{0x1F600, '7', 0xE9, 0}));
    const char bytes[] = {'%', 'd', static_cast<char>(0xE9), 0};
    index = 1;
    // Room counts characters without the terminator: with room 2 both characters fit and the zero
    // goes into the third cell.
    ASSERT_EQ(FormatScriptBytesToCells(out, 2, bytes, f.machine().amx(), params, index), 2);
    EXPECT_EQ(std::vector<cell>(out, out + 3), (std::vector<cell>{'7', 0xE9, 0}));
}

// The number 12345 is cut to "123" by a room of 3 and the terminator lands in out[3]. The 'Z' in
// out[4] shows that nothing beyond it was written.
TEST(FormatString, RoomOfTheLowLevelFormIsRespected)
{
    Formatter f;
    f.machine().putCells(0, {12345});
    cell params[] = {4, 0};
    char out[6];
    std::memset(out, 'Z', sizeof out);
    int index = 1;
    EXPECT_EQ(FormatScriptString(out, 3, "%d and more", f.machine().amx(), params, index), 3);
    EXPECT_STREQ(out, "123");
    EXPECT_EQ(out[4], 'Z');
    // The argument counts as consumed although its digits were cut off.
    EXPECT_EQ(index, 2);
}

} // namespace
