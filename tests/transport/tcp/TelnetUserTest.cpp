/*
 * Feeds blocks of bytes to a TelnetUser and checks the echo, the delivered lines and the
 * unfinished rest. A table of cases drives one parameterised test, where each case gets a fresh
 * TelnetUser and its blocks go in one after another, so a sequence cut at a block boundary must
 * survive in the object's state. A separate test checks that Reset forgets both a partial line and
 * a half-read command.
 */
#include "transport/tcp/TelnetUser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Net::TelnetUser;
using namespace std::string_literals;

const std::string kIAC = "\xff";

struct EditorCase {
    const char* name;
    std::vector<std::string> blocks;
    std::vector<std::string> echoes; // one per block
    std::vector<std::string> lines;
    std::string pending; // the unfinished line afterwards
};

std::vector<EditorCase> editorCases()
{
    // Longer than the 511 characters a line keeps, while the echo still returns all 600.
    const std::string longLine(600, 'x');
    // Literals such as "\x01" "c" are split because a hex escape swallows every hex digit that
    // follows. The s suffix keeps the zero byte in the subnegotiation, where a plain literal would
    // end.
    return {
        {"PrintablesAndLineFeed", {"help\r\n"}, {"help\r\n"}, {"help"}, ""},
        {"CharacterModeBlocks", {"h", "e", "l", "p", "\r", "\n"}, {"h", "e", "l", "p", "\r", "\n"}, {"help"}, ""},
        {"BackspaceErases", {"abc\bd\n"}, {"abc\bd\n \b"}, {"abd"}, ""},
        {"BackspaceOnEmptyLine", {"\b"}, {"\b \b"}, {}, ""},
        {"EmptyLineDeliversNothing", {"\r\n", "\n"}, {"\r\n", "\n"}, {}, ""},
        {"CarriageReturnIgnored", {"a\rb\n"}, {"a\rb\n"}, {"ab"}, ""},
        {"LongLineCutAt511", {longLine + "\n"}, {longLine + "\n"}, {std::string(511, 'x')}, ""},
        {"TwoLinesInOneBlock", {"one\ntwo\n"}, {"one\ntwo\n"}, {"one", "two"}, ""},
        {"UnfinishedLineWaits", {"par", "tial\nne"}, {"par", "tial\nne"}, {"partial"}, "ne"},
        {"NegotiationAnswerSkipped", {kIAC + "\xfd\x01" + kIAC + "\xfb\x03ls\n"}, {"ls\n"}, {"ls"}, ""},
        {"CommandSplitAcrossBlocks", {kIAC, "\xfd", "\x01q\n"}, {"", "", "q\n"}, {"q"}, ""},
        {"SubnegotiationSkipped", {kIAC + "\xfa\x18\x00xterm"s + kIAC + "\xf0" + "a\n"}, {"a\n"}, {"a"}, ""},
        {"EscapedIACIsNoCharacter", {"a" + kIAC + kIAC + "b\n"}, {"ab\n"}, {"ab"}, ""},
        {"CursorKeysSkipped", {"x\x1b[A\x1b[1;5Cy\x1bOPz\n"}, {"xyz\n"}, {"xyz"}, ""},
        {"OtherControlBytesIgnored", {"a\tb\x01" "c\x7f\n"}, {"a\tb\x01" "c\x7f\n"}, {"abc"}, ""},
        {"HighBytesIgnored", {"a\xe9" "b\n"}, {"a\xe9" "b\n"}, {"ab"}, ""},
    };
}

class TelnetLineEditor : public testing::TestWithParam<EditorCase> {};

TEST_P(TelnetLineEditor, EchoesAndDeliversLines)
{
    const EditorCase& c = GetParam();
    TelnetUser user;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
        std::string echo;
        user.Feed(reinterpret_cast<const unsigned char*>(c.blocks[i].data()), c.blocks[i].size(), echo, lines);
        // Indexed by block, so a case needs as many echoes as blocks, with an empty string where
        // nothing is echoed.
        EXPECT_EQ(echo, c.echoes[i]) << "block " << i;
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(std::string(user.Line(), user.Cursor()), c.pending);
}

// The case name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, TelnetLineEditor, testing::ValuesIn(editorCases()),
                         [](const testing::TestParamInfo<EditorCase>& caseInfo) { return caseInfo.param.name; });

TEST(TelnetLineEditorReset, DropsThePartialLineAndHalfSequence)
{
    TelnetUser user;
    std::string echo;
    std::vector<std::string> lines;
    const std::string first = "abc" + kIAC;
    user.Feed(reinterpret_cast<const unsigned char*>(first.data()), first.size(), echo, lines);
    user.Reset();
    // Without the reset, 0xfd would complete the pending command and take the d as its option.
    const std::string second = "\xfd" "d\n";
    user.Feed(reinterpret_cast<const unsigned char*>(second.data()), second.size(), echo, lines);
    EXPECT_EQ(lines, std::vector<std::string>{"d"}) << "the byte after a reset is no longer a command";
}

} // namespace
