// String natives through assembled programs, both string layouts, and the room test that keeps
// every write inside the script's memory.

#include "NativeTestSupport.h"
#include "server/amx/amxstring.h"

#include <gtest/gtest.h>

namespace {

// NativeMachine declares each name as a native and adds a public, f_ plus the name, that forwards
// to it. call() looks that public up, so a native used by a test must be listed here or the call
// fails the test.
const std::vector<std::string> kString = {"ispacked", "memcpy",  "strcat",    "strcmp", "strdel",
                                          "strfind",  "strins",  "strlen",    "strmid", "strpack",
                                          "strunpack", "strval", "uudecode", "uuencode", "valstr"};

// Addresses in the data area.
constexpr cell A = 0, B = 256, C = 512;

// GoogleTest builds the fixture anew for each test, so strings left at A, B or C can't reach the
// next one. The load error is asserted before the module is set up, because binding needs a
// machine that loaded.
struct StringNatives : ::testing::Test {
    NativeMachine m{kString};
    void SetUp() override
    {
        ASSERT_EQ(m.initError(), 0);
        ASSERT_EQ(amx_StringModuleInit(m.amx()), 0);
    }
    // A packed string keeps its first character in the top byte, an unpacked one keeps a single
    // character per cell: "abc" starts with 0x61626300 or with 0x61. The unsigned cast matters for
    // a first character of 0x80 or more, which makes the cell negative. An empty string is a zero
    // cell in both layouts and reads as unpacked.
    bool packedAt(cell a) { return static_cast<ucell>(m.cellAt(a)) >= 0x1000000u; }
};

// One string to place in script memory before the call; a row's entries are written in order, so a
// later one wins where they overlap.
struct Put {
    cell address;
    std::string text;
    bool packed;
};

struct Case {
    std::string name;
    std::vector<Put> setup;
    const char* native;
    std::vector<cell> args;
    cell result;
    std::string text; // expected string at A afterwards ("-" = not checked)
    int packed;       // expected layout at A: 1 packed, 0 unpacked, -1 not checked
};

TEST_F(StringNatives, Table)
{
    // Sizes in these rows count cells, terminator included. Packing into 1 cell leaves 4 bytes, so
    // 3 characters and a zero; unpacking into 3 cells keeps 2 characters. For strcat the size
    // covers the joined string while the result counts what was added: 2 packed cells hold 7
    // characters, so "ab" takes 5 more. strfind counts from the start of the string even when the
    // search starts later, hence 7 for the second "o" of "hello world".
    const Case cases[] = {
        {"strlen unpacked", {{B, "hello", false}}, "strlen", {B}, 5, "-", -1},
        {"strlen packed", {{B, "abcde", true}}, "strlen", {B}, 5, "-", -1},
        {"strlen empty", {{B, "", false}}, "strlen", {B}, 0, "-", -1},
        {"strlen refused address", {}, "strlen", {-4}, 0, "-", -1},
        {"ispacked", {{B, "abc", true}}, "ispacked", {B}, 1, "-", -1},
        {"ispacked unpacked", {{B, "abc", false}}, "ispacked", {B}, 0, "-", -1},
        {"ispacked high first character", {{B, "\xE9x", true}}, "ispacked", {B}, 0, "-", -1},

        {"strpack", {{B, "abcdef", false}}, "strpack", {A, B, 10}, 6, "abcdef", 1},
        {"strpack cut to size", {{B, "abcdef", false}}, "strpack", {A, B, 1}, 3, "abc", 1},
        {"strunpack", {{B, "abcdef", true}}, "strunpack", {A, B, 10}, 6, "abcdef", 0},
        {"strunpack cut to size", {{B, "abcdef", true}}, "strunpack", {A, B, 3}, 2, "ab", 0},
        {"strunpack no room", {{A, "keep", false}, {B, "abc", true}}, "strunpack", {A, B, 0}, 0, "keep", 0},

        {"strcat unpacked", {{A, "ab", false}, {B, "cd", false}}, "strcat", {A, B, 10}, 2, "abcd", 0},
        {"strcat packed dest", {{A, "ab", true}, {B, "cdef", false}}, "strcat", {A, B, 10}, 4, "abcdef", 1},
        {"strcat empty dest packed source", {{A, "", false}, {B, "cd", true}}, "strcat", {A, B, 10}, 2, "cd", 1},
        {"strcat empty dest unpacked source", {{A, "", true}, {B, "cd", false}}, "strcat", {A, B, 10}, 2, "cd", 0},
        {"strcat cut unpacked", {{A, "ab", false}, {B, "cdef", false}}, "strcat", {A, B, 4}, 1, "abc", 0},
        {"strcat onto itself", {{A, "ab", false}}, "strcat", {A, A, 10}, 2, "abab", 0},
        {"strcat onto a full string", {{A, "abc", false}, {B, "de", false}}, "strcat", {A, B, 4}, 0, "abc", 0},
        {"strcat cut packed", {{A, "ab", true}, {B, "cdefgh", false}}, "strcat", {A, B, 2}, 5, "abcdefg", 1},

        {"strcmp equal", {{A, "abc", false}, {B, "abc", true}}, "strcmp", {A, B, 0, 100}, 3 - 3, "-", -1},
        {"strcmp less", {{A, "abc", false}, {B, "abd", false}}, "strcmp", {A, B, 0, 100}, -1, "-", -1},
        {"strcmp greater", {{A, "abd", false}, {B, "abc", false}}, "strcmp", {A, B, 0, 100}, 1, "-", -1},
        {"strcmp case", {{A, "ABC", false}, {B, "abc", false}}, "strcmp", {A, B, 1, 100}, 0, "-", -1},
        {"strcmp prefix gives length difference", {{A, "abc", false}, {B, "abcde", false}}, "strcmp",
         {A, B, 0, 100}, -2, "-", -1},
        {"strcmp within length", {{A, "abcx", false}, {B, "abcy", false}}, "strcmp", {A, B, 0, 3}, 0, "-", -1},
        {"strcmp empty equals all", {{A, "", false}, {B, "xyz", false}}, "strcmp", {A, B, 0, 100}, 0, "-", -1},

        {"strfind", {{A, "hello world", false}, {B, "o", false}}, "strfind", {A, B, 0, 0}, 4, "-", -1},
        {"strfind from start", {{A, "hello world", false}, {B, "o", false}}, "strfind", {A, B, 0, 5}, 7, "-", -1},
        {"strfind case", {{A, "Hello", true}, {B, "hE", false}}, "strfind", {A, B, 1, 0}, 0, "-", -1},
        {"strfind missing", {{A, "Hello", true}, {B, "hE", false}}, "strfind", {A, B, 0, 0}, -1, "-", -1},
        {"strfind start past the end", {{A, "abc", false}, {B, "c", false}}, "strfind", {A, B, 0, 9}, -1, "-", -1},
        {"strfind the last characters", {{A, "abcab", true}, {B, "ab", false}}, "strfind", {A, B, 0, 1}, 3, "-", -1},
        {"strfind empty sub", {{A, "abc", false}, {B, "", false}}, "strfind", {A, B, 0, 0}, -1, "-", -1},
        {"strfind negative start", {{A, "abc", false}, {B, "a", false}}, "strfind", {A, B, 0, -9}, 0, "-", -1},

        {"strmid", {{B, "abcdefgh", false}}, "strmid", {A, B, 2, 5, 10}, 3, "cde", 0},
        {"strmid packed", {{B, "abcdefgh", true}}, "strmid", {A, B, 1, 7, 10}, 6, "bcdefg", 1},
        {"strmid clamped", {{B, "abc", false}}, "strmid", {A, B, -5, 50, 10}, 3, "abc", 0},
        {"strmid end before start", {{B, "abc", false}}, "strmid", {A, B, 2, 1, 10}, 0, "", 0},
        {"strmid cut to size", {{B, "abcdefgh", false}}, "strmid", {A, B, 0, 8, 3}, 2, "ab", 0},

        {"strdel", {{A, "abcdef", false}}, "strdel", {A, 1, 3}, 1, "adef", 0},
        {"strdel packed", {{A, "abcdef", true}}, "strdel", {A, 1, 3}, 1, "adef", 1},
        {"strdel end beyond", {{A, "abcdef", false}}, "strdel", {A, 4, 99}, 1, "abcd", 0},
        {"strdel all packed", {{A, "abcdef", true}}, "strdel", {A, 0, 6}, 1, "", 0},
        {"strdel nothing", {{A, "abc", false}}, "strdel", {A, 3, 5}, 0, "abc", 0},
        {"strdel negative start", {{A, "abc", false}}, "strdel", {A, -4, 1}, 1, "bc", 0},

        {"strins", {{A, "abc", false}, {B, "XY", false}}, "strins", {A, B, 1, 10}, 1, "aXYbc", 0},
        {"strins packed", {{A, "abc", true}, {B, "XY", false}}, "strins", {A, B, 3, 10}, 1, "abcXY", 1},
        {"strins into empty", {{A, "", false}, {B, "XY", true}}, "strins", {A, B, 0, 10}, 1, "XY", 1},

        {"strval", {{A, "  -42abc", false}}, "strval", {A}, -42, "-", -1},
        {"strval plus packed", {{A, "+17", true}}, "strval", {A}, 17, "-", -1},
        {"strval high bytes skipped", {{A, "\x90\x05 9", false}}, "strval", {A}, 9, "-", -1},
        {"strval 49 characters", {{A, std::string(48, ' ') + "7", false}}, "strval", {A}, 7, "-", -1},
        {"strval 50 characters", {{A, std::string(49, ' ') + "7", false}}, "strval", {A}, 0, "-", -1},

        {"valstr", {}, "valstr", {A, 1234567890, 0}, 10, "1234567890", 0},
        {"valstr zero", {}, "valstr", {A, 0, 0}, 1, "0", 0},
        {"valstr smallest", {}, "valstr", {A, INT32_MIN, 1}, 11, "-2147483648", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share one machine, so the first eight cells at A are zeroed to keep the previous
        // row's result from passing for this one's. B is not cleared; a row that reads it sets it.
        m.putCells(A, {0, 0, 0, 0, 0, 0, 0, 0});
        for (const Put& p : c.setup)
            m.put(p.address, p.text, p.packed);
        // value() also expects the call to raise nothing, so the refused address in "strlen
        // refused address" must give 0 quietly.
        EXPECT_EQ(m.value(c.native, c.args), c.result);
        if (c.text != "-") {
            EXPECT_EQ(m.str(A), c.text);
        }
        // An empty string has no layout to read from its zero cell, so packedAt() would say
        // unpacked whatever the native did.
        if (c.packed >= 0 && !c.text.empty()) {
            EXPECT_EQ(packedAt(A), c.packed == 1);
        }
    }
}

// Position 3, just past the last character of "abc", is still valid and the table covers it; 4 and
// -1 are the first positions outside on either side. The string must survive the refusal.
TEST_F(StringNatives, StrinsBeyondTheEndRaises)
{
    m.put(A, "abc");
    m.put(B, "XY");
    EXPECT_EQ(m.call("strins", {A, B, 4, 10}), AMX_ERROR_NATIVE);
    EXPECT_EQ(m.call("strins", {A, B, -1, 10}), AMX_ERROR_NATIVE);
    EXPECT_EQ(m.str(A), "abc");
}

// Every writer tests the last cell it would touch; near the top of memory it refuses and
// leaves the memory as it was.
TEST_F(StringNatives, WritersRefuseResultsThatLeaveMemory)
{
    // Two cells, top - 4 and top, are left below the gap, and the results aimed at them need more.
    // valstr of 123456 needs 7 cells, and the 16 letters at B take 5 cells packed or 17 unpacked.
    // The last two rows instead start at an address that is itself refused: below zero, or the
    // first byte of the gap.
    const cell top = m.lastCell();
    m.put(B, "abcdefghijklmnop");
    m.put(C, "xy");
    m.put(C + 64, ",ABCDEFGHIJKLMNOP"); // a line of 12 bytes
    struct Case {
        const char* native;
        std::vector<cell> args;
    } cases[] = {
        {"strpack", {top - 4, B, 100}},
        {"strunpack", {top - 4, B, 100}},
        {"strcat", {top - 4, B, 100}},
        {"strmid", {top - 4, B, 0, 10, 100}},
        {"strins", {top, C, 0, 100}},
        {"valstr", {top - 4, 123456, 0}},
        {"uuencode", {top - 4, B, 12, 100}},
        {"uudecode", {top - 4, C + 64, 100}},
        {"strpack", {-8, B, 100}},
        {"valstr", {m.amx()->heap_top, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.native);
        // The zero makes the destination at top - 4 an empty string, which strcat needs, and 0x61
        // gives strins a one-character string at top to grow. Both values double as markers that
        // show a partial write afterwards.
        m.putCells(top - 4, {0, 0x61});
        EXPECT_EQ(m.call(c.native, c.args), AMX_ERROR_NATIVE);
        EXPECT_EQ(m.cellAt(top - 4), 0);
        EXPECT_EQ(m.cellAt(top), 0x61);
    }
}

TEST_F(StringNatives, Memcpy)
{
    // Cells are little-endian, so these two hold the bytes 1 to 8 in address order. The arguments
    // are destination, source, byte offset in the destination, byte count and destination size in
    // cells. Offset 1 with 3 bytes therefore fills the upper three bytes of the first cell:
    // 0x03020100.
    m.putCells(B, {0x04030201, 0x08070605});
    struct Case {
        std::vector<cell> args;
        cell result;
        std::vector<cell> dest; // cells at A afterwards
    } cases[] = {
        {{A, B, 0, 8, 2}, 1, {0x04030201, 0x08070605}},
        {{A, B, 1, 3, 2}, 1, {0x03020100, 0}},
        {{A, B, 0, 9, 2}, 0, {0, 0}},  // one byte beyond 4 x size
        {{A, B, -1, 4, 2}, 0, {0, 0}},
        {{A, B, 0, -4, 2}, 0, {0, 0}},
        {{A, B, 0, 0, 2}, 1, {0, 0}},
    };
    for (const Case& c : cases) {
        m.putCells(A, {0, 0});
        EXPECT_EQ(m.value("memcpy", c.args), c.result);
        EXPECT_EQ(m.cellAt(A), c.dest[0]);
        EXPECT_EQ(m.cellAt(A + 4), c.dest[1]);
    }
    // overlapping copy moves like memmove
    m.putCells(A, {0x04030201, 0x08070605});
    // Bytes 1 2 3 4 move two places up over themselves, giving 1 2 1 2 3 4 7 8. A plain ascending
    // byte copy would read bytes it had already overwritten and leave 1 2 1 2 1 2 7 8, which the
    // second cell would show.
    EXPECT_EQ(m.value("memcpy", {A, A, 2, 4, 2}), 1);
    EXPECT_EQ(m.cellAt(A), 0x02010201);
    EXPECT_EQ(m.cellAt(A + 4), 0x08070403);
    // a size that claims more than memory holds: refused, nothing written
    const cell top = m.lastCell();
    // The first 4 of the 8 bytes would still fit at top, so a test of the start address alone
    // would let this through. The next call does the same on the source side.
    EXPECT_EQ(m.value("memcpy", {top, B, 0, 8, 1000}), 0);
    EXPECT_EQ(m.value("memcpy", {A, top, 0, 8, 1000}), 0);
    EXPECT_EQ(m.cellAt(top), 0);
}

TEST_F(StringNatives, UuencodeAndDecode)
{
    // The 24 bits of a b c split into the six-bit values 24, 22, 9 and 35; adding 32 gives the
    // characters 8 6 ) C. The leading # is the byte count 3 plus 32, and the newline brings the
    // length to 6.
    m.putCells(B, {0x00636261}); // bytes a b c
    EXPECT_EQ(m.value("uuencode", {A, B, 3, 10}), 6);
    EXPECT_EQ(m.str(A), "#86)C\n");
    EXPECT_TRUE(packedAt(A));
    m.putCells(C, {0, 0});
    EXPECT_EQ(m.value("uudecode", {C, A, 10}), 3);
    EXPECT_EQ(m.cellAt(C), 0x00636261);

    // one and two trailing bytes; zero values are written as 0x60
    m.putCells(B, {0x00000061});
    EXPECT_EQ(m.value("uuencode", {A, B, 1, 10}), 6);
    EXPECT_EQ(m.str(A), "!80\n");
    m.putCells(C, {-1});
    // The cell was preset to -1 and just its low byte is compared, so what happens to the other
    // three bytes is left open.
    EXPECT_EQ(m.value("uudecode", {C, A, 10}), 1);
    EXPECT_EQ(m.cellAt(C) & 0xFF, 0x61);

    // more than 63 bytes: empty result
    m.put(A, "keep");
    // The line stores its byte count in one six-bit character, which ends at 63. The old text at A
    // shows that the destination is emptied, not left alone.
    EXPECT_EQ(m.value("uuencode", {A, B, 64, 10}), 0);
    EXPECT_EQ(m.str(A), "");
    // decoding copies at most 4 x size bytes but reports the line's count
    m.put(A, "#86)C\n", true);
    m.putCells(C, {0});
    // With a size of 0 no byte may be copied, yet the result is still the 3 announced by the
    // line's first character.
    EXPECT_EQ(m.value("uudecode", {C, A, 0}), 3);
    EXPECT_EQ(m.cellAt(C), 0);
}

TEST_F(StringNatives, TooFewArgumentsGiveTheFailureValue)
{
    m.put(A, "abc");
    m.put(B, "abc");
    EXPECT_EQ(m.value("strcmp", {A, B}), 0);
    // With all its arguments this search would find "abc" at 0, so -1 shows that the missing ones
    // stopped it. The unchanged string at A shows the same for strcat and valstr.
    EXPECT_EQ(m.value("strfind", {A, B}), -1);
    EXPECT_EQ(m.value("strcat", {A, B}), 0);
    EXPECT_EQ(m.str(A), "abc");
    EXPECT_EQ(m.value("memcpy", {A, B, 0, 4}), 0);
    EXPECT_EQ(m.value("valstr", {A, 5}), 0);
    EXPECT_EQ(m.str(A), "abc");
}

} // namespace
