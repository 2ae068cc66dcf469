// Console natives: the printf language and escape sequences captured from the output, and key
// reading on a pseudo-terminal.

#include "NativeTestSupport.h"
#include "server/amx/amxcons.h"
#include "server/amx/amxnative.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

const std::vector<std::string> kConsole = {"getchar", "getstring", "getvalue", "print",   "printf",  "clrscr",
                                           "clreol",  "gotoxy",    "wherexy",  "setattr", "console", "consctrl"};

// @keypressed(key) stores its key at address 0.
const char* kKeyPublic = ".public @keypressed\n";
// The frame holds the first argument, the key, at offset 12.
const char* kKeyCode = "@keypressed:\n    proc\n    load.s.pri 12\n    stor.pri 0\n    retn\n";

// Gives each test a machine whose console reads keys from the slave side of a pseudo-terminal and
// prints to a temporary file. Tests type on the master side and compare what the file received.
struct ConsoleNatives : ::testing::Test {
    NativeMachine m{kConsole, 256, kKeyCode, kKeyPublic};
    std::FILE* output = nullptr;
    int master = -1, slave = -1;

    void SetUp() override
    {
        ASSERT_EQ(m.initError(), 0);
        ASSERT_EQ(amx_ConsoleModuleInit(m.amx()), 0);
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t{};
        tcgetattr(slave, &t);
        // Raw mode hands over each key at once and unchanged. In line mode a single "q" would wait
        // for a newline, and the terminal would turn a carriage return into a newline.
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        output = std::tmpfile();
        ASSERT_NE(output, nullptr);
        amx_ConsoleSetTerminal(slave, output);
    }
    void TearDown() override
    {
        // The module is pointed away from the slave and the file before they are closed, so it
        // does not keep closed handles.
        amx_ConsoleSetTerminal(STDIN_FILENO, nullptr);
        amx_ConsoleModuleCleanup();
        std::fclose(output);
        close(master);
        close(slave);
    }
    // Returns what was printed since the last call and empties the file, so a check sees only the
    // output of the calls just before it.
    std::string printed()
    {
        std::fflush(output);
        std::rewind(output);
        std::string s;
        for (int c; (c = std::fgetc(output)) != EOF;)
            s.push_back(static_cast<char>(c));
        // Truncating does not move the file position; without going back to 0, the next output
        // would land behind a gap of zero bytes.
        std::rewind(output);
        EXPECT_EQ(ftruncate(fileno(output), 0), 0);
        return s;
    }
    void type(const std::string& keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
};

// The values after the format are addresses, not numbers: 400 holds 42, 404 holds -1, 408 holds Z
// and 412 holds 7. An unsupported conversion uses up no argument, so "%q%d" with the single
// address 400 still prints 42 at the end.
TEST_F(ConsoleNatives, PrintfLanguage)
{
    // values the conversions point at
    m.putCells(400, {42, -1, 'Z', 7});
    m.put(500, "text");
    struct Case {
        std::string format;
        std::vector<cell> args;
        std::string out;
    } cases[] = {
        {"%5d|", {400}, "   42|"},
        {"%d", {404}, "-1"},
        {"%x", {404}, "FFFFFFFF"},
        {"%4x", {400}, "  2A"},
        {"[%3c]", {408}, "[  Z]"},
        {"%s!", {500}, "text!"},
        {"%+d % d", {400, 412}, "42 7"},
        {"%5.2d", {400}, "   42"},
        {"%f", {400}, "(no rational number support)"},
        {"%q%d", {400}, "(no rational number support)42"},
        {"%% %d", {400}, "% 42"},
        {"a%yb", {400}, "ayb"},
        {"%d%d", {400, 404}, "42-1"},
        {"%d", {-4}, ""}, // an address outside memory prints nothing
    };
    for (const Case& c : cases) {
        m.put(0, c.format);
        std::vector<cell> args{0};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(m.call("printf", args), 0) << c.format;
        EXPECT_EQ(printed(), c.out) << c.format;
    }
}

TEST_F(ConsoleNatives, PrintfWithTooFewArgumentsRaisesAfterPrinting)
{
    m.putCells(400, {42});
    m.put(0, "%d and %d.");
    EXPECT_EQ(m.call("printf", {0, 400}), AMX_ERROR_NATIVE);
    m.put(0, "100%%"); // even a literal percent sign needs an argument left
    EXPECT_EQ(m.call("printf", {0}), AMX_ERROR_NATIVE);
    // Throws away the output of the two calls above, so the next check sees only the repeated one.
    printed();
    m.put(0, "%d and %d.");
    m.call("printf", {0, 400});
    EXPECT_EQ(printed(), "42 and .");
}

TEST_F(ConsoleNatives, AttributesAndCursor)
{
    m.put(0, "hi");
    // Foreground 1 gives code 30 + 1 = 31, and -1 leaves an attribute alone. After the text come
    // the attributes in force before: foreground 7, background 0, no highlight.
    EXPECT_EQ(m.value("print", {0, 1, -1, -1}), 0);
    EXPECT_EQ(printed(), "\33[31mhi\33[37m\33[40m\33[0m");
    EXPECT_EQ(m.value("setattr", {2, 4, 1}), 0);
    EXPECT_EQ(printed(), "\33[32m\33[44m\33[1m");
    // print restores what setattr left: foreground 2, background 4, highlight 1
    m.value("print", {0, -1, -1, -1});
    EXPECT_EQ(printed(), "hi\33[32m\33[44m\33[1m");
    // The module remembers attributes between calls, so the starting ones are set again and their
    // output is dropped.
    m.value("setattr", {7, 0, 0});
    printed();

    // The terminal wants the row first, so gotoxy with x 3 and y 7 prints 7;3. The colour sums
    // need more than 32 signed bits: 30 + 2147483647 is 2147483677.
    struct Case {
        const char* native;
        std::vector<cell> args;
        const char* out;
    } cases[] = {
        {"clrscr", {}, "\33[2J"},          {"clreol", {}, "\33[K"},
        {"gotoxy", {3, 7}, "\33[7;3H"},    {"console", {80, 25}, "\33[8;25;80t"},
        {"consctrl", {1, 1}, "\33[?7h"},   {"consctrl", {1, 0}, "\33[?7l"},
        {"consctrl", {2, 1}, ""},
        // Colours at the ends of the cell range print their true sums.
        {"setattr", {2147483647, 2147483647, -1}, "\33[2147483677m\33[2147483687m"},
        {"setattr", {-1, 2147483600, 0}, "\33[2147483640m\33[0m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.value(c.native, c.args), 0) << c.native;
        EXPECT_EQ(printed(), c.out) << c.native;
    }
}

TEST_F(ConsoleNatives, KeysFromThePseudoTerminal)
{
    type("q");
    EXPECT_EQ(m.value("getchar", {1}), 'q');
    EXPECT_EQ(printed(), "q");
    type("r");
    EXPECT_EQ(m.value("getchar", {0}), 'r');
    EXPECT_EQ(printed(), "");

    type("hello\n");
    // The newline ends the input and is echoed, but is neither stored nor counted.
    EXPECT_EQ(m.value("getstring", {0, 10, 0}), 5);
    EXPECT_EQ(m.str(0), "hello");
    EXPECT_EQ(printed(), "hello\n");
    type("abcdefgh");
    EXPECT_EQ(m.value("getstring", {0, 2, 1}), 7); // packed: 4 x size - 1 characters
    EXPECT_EQ(m.str(0), "abcdefg");
    // A packed string has its first character in the top byte, here 0x61 for a; unpacked, the cell
    // would be just 0x61.
    EXPECT_GE(static_cast<ucell>(m.cellAt(0)), 0x1000000u);
    // The eighth key was left unread when the string was full, so the next read gets it.
    EXPECT_EQ(m.value("getchar", {0}), 'h');
    EXPECT_EQ(m.value("getstring", {0, 0, 0}), 0);
}

// The first argument is the base and the others are keys that end the number. In base 10 the z of
// "12z9" is dropped without echo, giving 129; in base 8, "77" is 7 x 8 + 7 = 63.
TEST_F(ConsoleNatives, GetvalueReadsNumbersInABase)
{
    // The base 8 case passes this address as its third argument, so the x stored here ends the
    // number and is echoed.
    m.putCells(400, {'x'});
    struct Case {
        std::string keys;
        std::vector<cell> args;
        cell value;
        std::string echo;
    } cases[] = {
        {"1f\r", {16, '\r'}, 31, "1f\r"},
        {"1f\n", {16, '\r'}, 31, "1f\r"},
        {"-42\r", {10, '\r'}, -42, "-42\r"},
        {"12z9\r", {10, '\r'}, 129, "129\r"},
        {"123\b\r", {10, '\r'}, 12, "123\b\r"},
        {"77x", {8, '\r', 400}, 63, "77x"},
        {"5\r", {10, -'\r'}, 5, "5"}, // a negative terminator ends without echo
        {"\r7\r", {10, '\r'}, 7, "7\r"}, // a terminator before any digit is ignored
        {"9\r", {10, '\r', static_cast<cell>(0x80000000u)}, 9, "9\r"}, // the smallest cell as terminator
    };
    for (const Case& c : cases) {
        type(c.keys);
        EXPECT_EQ(m.value("getvalue", c.args), c.value) << c.keys;
        EXPECT_EQ(printed(), c.echo) << c.keys;
    }
    // No key is waiting for these two calls: a base of 1 or 37 gives 0 without input.
    EXPECT_EQ(m.value("getvalue", {1, '\r'}), 0);
    EXPECT_EQ(m.value("getvalue", {37, '\r'}), 0);
}

TEST_F(ConsoleNatives, WherexyParsesTheReplyAndGivesUpOnABrokenOne)
{
    m.putCells(400, {-1, -1});
    // The k stands for a key pressed before the terminal answered; it must be skipped to reach the
    // reply, which names row 12 and then column 34.
    type("k\33[12;34R");
    EXPECT_EQ(m.value("wherexy", {400, 404}), 0);
    EXPECT_EQ(printed(), "\33[6n");
    EXPECT_EQ(m.cellAt(400), 34);
    EXPECT_EQ(m.cellAt(404), 12);
    m.putCells(400, {-1, -1});
    type("\33X12;34R");
    EXPECT_EQ(m.value("wherexy", {400, 404}), 0);
    EXPECT_EQ(m.cellAt(400), -1);
    // the rest of the broken reply is still waiting: drain it
    while (amx_KeyReady())
        amx_ReadKey();
    type("\33[12");
    EXPECT_EQ(m.value("wherexy", {400, 404}), 0); // gives up when the reply stops
    EXPECT_EQ(m.cellAt(400), -1);
}

TEST_F(ConsoleNatives, KeypressedRunsFromTheIdleHook)
{
    void* hook = nullptr;
    ASSERT_EQ(amx_GetUserData(m.amx(), amxnative::kIdleTag, &hook), 0);
    // The hook is stored as a plain pointer under the idle tag, so it has to be cast back before
    // the call.
    auto idle = reinterpret_cast<amxnative::IdleHook>(hook);
    m.putCells(0, {0});
    EXPECT_EQ(amx_KeyReady(), 0);
    EXPECT_EQ(idle(m.amx()), 0);
    EXPECT_EQ(m.cellAt(0), 0);
    type("k");
    // Asking whether a key is ready does not take it: the idle hook below still finds the k and
    // passes it to the public.
    EXPECT_EQ(amx_KeyReady(), 1);
    EXPECT_EQ(idle(m.amx()), 0);
    EXPECT_EQ(m.cellAt(0), 'k');
    EXPECT_EQ(amx_KeyReady(), 0);
}

// A byte is waiting in the pipe, yet no key is reported, because the descriptor is not a terminal.
TEST(ConsoleKeys, NotATerminal)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    amx_ConsoleSetTerminal(fds[0], nullptr);
    EXPECT_EQ(amx_ReadKey(), -1);
    EXPECT_EQ(amx_KeyReady(), 0);
    amx_ConsoleSetTerminal(STDIN_FILENO, nullptr);
    close(fds[0]);
    close(fds[1]);
}

} // namespace
