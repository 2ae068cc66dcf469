/*
 * Checks the bot's start-up helpers: joining program arguments into one line, parsing that line
 * into fixed-size option values, logging, and the millisecond clock. JoinArguments writes the line
 * that ParseCommandLine takes, which is why the sample lines mostly end with a blank. The log
 * sink, the tick source and g_commandLine are shared by the whole process, so a test that installs
 * its own sink or source takes it out again before it ends.
 */
#include "npc/CommandLine.h"
#include "npc/NPCClock.h"
#include "npc/NPCLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CommandLineCase {
    const char* line;
    const char* host;
    const char* port;
    const char* name;
    const char* mode;
    const char* password;
};

// Empty, but TEST_P needs a named fixture that carries the parameter type.
class CommandLineCases : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineCases, FillsTheFiveValues)
{
    const CommandLineCase& c = GetParam();
    CommandLineOptions options;
    ParseCommandLine(c.line, options);
    EXPECT_STREQ(options.host, c.host);
    EXPECT_STREQ(options.port, c.port);
    EXPECT_STREQ(options.botName, c.name);
    EXPECT_STREQ(options.modeName, c.mode);
    EXPECT_STREQ(options.password, c.password);
}

// Columns are line, host, port, name, mode, password. A switch is a lower-case letter after "-" or
// "/", with or without blanks before its value. The value ends at a blank or at the next "-" or
// "/", even inside a word: "-n x-p5 " gives name x and port 5, and "my-server.net" leaves "my".
// Unknown switches are dropped with their text, and of two equal switches the last one wins. The
// rows "-" and "-h" end before a value starts and must leave the options empty.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineCases,
    ::testing::Values(
        CommandLineCase{"", "", "", "", "", ""},
        CommandLineCase{"-h 127.0.0.1 -p 7777 -n Bot -m idle -z secret ", "127.0.0.1", "7777", "Bot", "idle", "secret"},
        CommandLineCase{"-n Bot-1 -h host ", "host", "", "Bot", "", ""},
        CommandLineCase{"-n x-p5 ", "", "5", "x", "", ""},
        CommandLineCase{"-H host -N name ", "", "", "", "", ""},
        CommandLineCase{"-h my-server.net ", "my", "", "", "", ""},
        CommandLineCase{"/h host /p 1 /m mode ", "host", "1", "", "mode", ""},
        CommandLineCase{"-n first -n second ", "", "", "second", "", ""},
        CommandLineCase{"-nBot -p7777 ", "", "7777", "Bot", "", ""},
        CommandLineCase{"-h    spaced ", "spaced", "", "", "", ""},
        CommandLineCase{"-m a/b ", "", "", "", "a", ""},
        CommandLineCase{"--n name ", "", "", "name", "", ""},
        CommandLineCase{"-", "", "", "", "", ""},
        CommandLineCase{"-h", "", "", "", "", ""}));

TEST(CommandLine, OverLongValueIsCutAt256Characters)
{
    const std::string longName(400, 'a');
    const std::string line = "-n " + longName + " -p 9 ";
    CommandLineOptions options;
    ParseCommandLine(line.c_str(), options);
    // The other 144 characters are thrown away and not read as something else, so the -p that
    // follows is still found.
    EXPECT_EQ(std::string(options.botName), std::string(256, 'a'));
    EXPECT_STREQ(options.port, "9");
}

TEST(CommandLine, JoinedArgumentsEndWithABlankAndAreCutAt1023Characters)
{
    char line[kArgumentLineSize];
    const char* none[] = {"vanta-npc"};
    JoinArguments(1, none, line);
    EXPECT_STREQ(line, "");

    // The first argument, the program's own name, is left out.
    const char* some[] = {"vanta-npc", "-h", "host", "-p", "7777"};
    JoinArguments(5, some, line);
    EXPECT_STREQ(line, "-h host -p 7777 ");

    const std::string big(3000, 'x');
    const char* huge[] = {"vanta-npc", "-n", big.c_str(), "-p", "1"};
    JoinArguments(5, huge, line);
    // One character of the buffer is kept for the terminating NUL. The name alone overfills the
    // rest, so "-p 1" is lost.
    EXPECT_EQ(std::string(line).size(), kArgumentLineSize - 1);
    EXPECT_EQ(std::string(line).substr(0, 3), "-n ");
}

TEST(CommandLine, TheLineIsLoggedAsTextNotAsAFormat)
{
    std::vector<std::string> lines;
    // The sink refers to the local vector, so it has to be removed before the test returns.
    SetNPCLogSink([&](const char* l) { lines.push_back(l); });
    CommandLineOptions options;
    ParseCommandLine("-n %s%n%x ", options);
    SetNPCLogSink({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "-n %s%n%x ");
    EXPECT_STREQ(options.botName, "%s%n%x");
}

TEST(CommandLine, ProcessWideOptionsAreFilled)
{
    ParseCommandLine("-m grove ");
    // The call without an options argument fills the process-wide g_commandLine, which keeps these
    // values after the test.
    EXPECT_STREQ(g_commandLine.modeName, "grove");
    EXPECT_STREQ(g_commandLine.host, "");
}

TEST(NPCLog, FormatsIntoTheSinkAndCutsAt1023Characters)
{
    std::vector<std::string> lines;
    SetNPCLogSink([&](const char* l) { lines.push_back(l); });
    NPCLogPrint("NPC(%s): connecting to %s:%d...", "Bot", "host", 7777);
    NPCLogPrint("%s", std::string(5000, 'y').c_str());
    SetNPCLogSink({});
    NPCLogPrint("dropped");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "NPC(Bot): connecting to host:7777...");
    EXPECT_EQ(lines[1], std::string(1023, 'y'));
}

std::uint32_t fakeNow = 0;
std::uint32_t fakeTicks() { return fakeNow; }

TEST(NPCClock, TicksComeInTenMillisecondSteps)
{
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(GetMillisecondTicks() % 10, 0u);
    const std::uint32_t a = GetMillisecondTicks();
    const std::uint32_t b = GetMillisecondTicks();
    // The subtraction is unsigned: one step of 10 ms backwards would give 4294967286.
    EXPECT_LT(b - a, 1000u); // monotonic: never a step back (which would show as a huge difference)
}

TEST(NPCClock, AnInjectedSourceReplacesTheClock)
{
    fakeNow = 123450;
    // Until the nullptr call below, GetMillisecondTicks returns whatever fakeNow holds.
    SetMillisecondTickSource(fakeTicks);
    EXPECT_EQ(GetMillisecondTicks(), 123450u);
    SetMillisecondTickSource(nullptr);
    EXPECT_EQ(GetMillisecondTicks() % 10, 0u);
}

TEST(NPCClock, FirstElapsedSecondsIsZeroThenNonNegative)
{
    // The zero belongs to the first call, so a test that runs earlier in the same process must not
    // call GetElapsedSeconds.
    EXPECT_EQ(GetElapsedSeconds(), 0.0f);
    EXPECT_GE(GetElapsedSeconds(), 0.0f);
}

} // namespace
