/*
 * Tests the log parser by itself, with commands passed in directly and no console server. Channels
 * and subscriptions are set up through commands or AddChannel, then Log is called and the lines
 * captured by FakeTransport are compared. Covered are the reply texts, who receives which line,
 * the cutting of long lines, full tables and departing users. The last test logs from several
 * threads and checks that sending stays in the console's thread.
 */
#include "FakeTransport.h"
#include "transport/console/LogCommandParser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using Net::LogCommandParser;

namespace {

class LogParserTest : public ::testing::Test {
protected:
    // Log takes no transport argument, so the parser has to be told beforehand where its lines go.
    LogParserTest() { parser.OnTransportChanged(&transport); }

    // Runs a command as the console server would, with the words after the command.
    std::string Run(const char* command, std::vector<std::string> words, PlayerID who)
    {
        std::vector<char*> list;
        // The parser gets writable pointers into this function's own copies of the words, which
        // live until the call is over.
        for (std::string& w : words)
            list.push_back(w.data());
        list.push_back(nullptr);
        // The call must return true even for wrong parameter counts and for the unknown command
        // "Other".
        EXPECT_TRUE(parser.ExecuteCommand(command, static_cast<unsigned>(words.size()), list.data(), &transport, who,
                                          command));
        return transport.Take();
    }

    FakeTransport transport;
    LogCommandParser parser;
    PlayerID alice = ConsoleUser(4001);
    PlayerID bob = ConsoleUser(4002);
};

TEST_F(LogParserTest, RegistersItsTwoCommandsAndName)
{
    EXPECT_STREQ(parser.ParserName(), "Logger");
    Net::CommandRecord record{};
    ASSERT_TRUE(parser.FindCommand("subscribe", &record));
    EXPECT_EQ(record.parameterCount, Net::ANY_PARAMETER_COUNT);
    EXPECT_STREQ(record.help, "[<ChannelName>] - Subscribes to a named channel, or all channels");
    ASSERT_TRUE(parser.FindCommand("UNSUBSCRIBE", &record));
    EXPECT_STREQ(record.help, "[<ChannelName>] - Unsubscribes from a named channel, or all channels");
}

TEST_F(LogParserTest, CommandRepliesByteForByte)
{
    struct Case {
        const char* command;
        std::vector<std::string> words;
        const char* reply;
    };
    // These run before a channel exists, so the list in the reply reads "None.".
    const Case noChannels[] = {
        {"Subscribe", {"x"}, "Cannot find channel x.\r\nCHANNELS:\r\nNone.\r\n"},
        {"Unsubscribe", {"x"}, "Cannot find channel x.\r\nCHANNELS:\r\nNone.\r\n"},
    };
    for (const Case& c : noChannels)
        EXPECT_EQ(Run(c.command, c.words, alice), c.reply) << c.command;

    parser.AddChannel("PacketConsoleLogger");
    parser.AddChannel("Game");
    // The order matters, since each case builds on the subscriptions left by the ones before. The
    // first fails because alice has none yet, although the channel exists. Unsubscribing from GAME
    // works because she has subscribed to all channels just before.
    const Case cases[] = {
        {"Unsubscribe", {"Game"}, "Cannot find channel Game.\r\nCHANNELS:\r\n1. PacketConsoleLogger\r\n2. Game\r\n"},
        {"Subscribe", {"packetconsolelogger"}, "You are now subscribed to channel PacketConsoleLogger.\r\n"},
        {"Subscribe", {"nope"}, "Cannot find channel nope.\r\nCHANNELS:\r\n1. PacketConsoleLogger\r\n2. Game\r\n"},
        {"Subscribe", {"a", "b"}, "Subscribe takes either 0 or 1 parameters.\r\n"},
        {"Subscribe", {}, "Subscribed to all channels.\r\n"},
        {"Unsubscribe", {"GAME"}, "You are now unsubscribed from channel Game.\r\n"},
        {"Unsubscribe", {"a", "b"}, "Unsubscribe takes either 0 or 1 parameters.\r\n"},
        {"Unsubscribe", {}, "Unsubscribed from all channels.\r\n"},
        {"Other", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.command, c.words, alice), c.reply) << c.command;
}

TEST_F(LogParserTest, HelpListsTheChannels)
{
    parser.AddChannel("One");
    parser.SendParserHelp(&transport, alice);
    EXPECT_EQ(transport.Take(), "The logger will accept user log data via the Log(...) function.\r\n"
                                "Each log is associated with a named channel.\r\n"
                                "You can subscribe to or unsubscribe from named channels.\r\n"
                                "CHANNELS:\r\n1. One\r\n");
}

TEST_F(LogParserTest, LinesReachOnlyTheSubscribersOfTheirChannel)
{
    parser.AddChannel("A");
    parser.AddChannel("B");
    parser.AddChannel("C");
    parser.AddChannel("D");
    // Alice ends up with every channel but D and bob with B alone, so the line for D reaches
    // nobody.
    Run("Subscribe", {}, alice);
    Run("Unsubscribe", {"D"}, alice);
    Run("Subscribe", {"B"}, bob);

    parser.Log("A", "a%d", 1);
    parser.Log("B", "b");
    parser.Log("D", "d");
    // A channel made by the very line that logs into it reaches users subscribed to all.
    parser.Log("E", "e");
    std::vector<std::string> toAlice, toBob;
    for (const FakeTransport::Sent& s : transport.sent)
        (s.user == alice ? toAlice : toBob).push_back(s.text);
    EXPECT_EQ(toAlice, (std::vector<std::string>{"a1\r\n", "b\r\n", "e\r\n"}));
    EXPECT_EQ(toBob, (std::vector<std::string>{"b\r\n"}));
    // Positions count from 0 in order of creation, so the fifth channel is at 4. The name is again
    // found in either case.
    EXPECT_EQ(parser.FindChannel("e"), 4);
}

TEST_F(LogParserTest, FormatsCutsAndEndsLines)
{
    Run("Subscribe", {}, alice);
    struct Case {
        std::string text;
        std::string sent;
    };
    // A final newline is replaced by the line end, not added to. The long cases fix the limits:
    // 507 characters pass whole, but from 508 on the last three give way, so 508 leaves 505. 600
    // characters are first cut to 511 and then leave 508.
    const Case cases[] = {
        {"abc\n", "abc\r\n"},
        {"100% sure", "100% sure\r\n"},
        {std::string(507, 'x'), std::string(507, 'x') + "\r\n"},
        {std::string(508, 'x'), std::string(505, 'x') + "\r\n"},
        {std::string(600, 'y'), std::string(508, 'y') + "\r\n"},
    };
    for (const Case& c : cases) {
        parser.Log("Chan", "%s", c.text.c_str());
        EXPECT_EQ(transport.Take(), c.sent) << c.text.size();
    }
    // An empty text, a missing channel and a missing format each send nothing, not even a line
    // end.
    parser.Log("Chan", "%s", "");
    parser.Log(nullptr, "x");
    parser.Log("Chan", nullptr);
    EXPECT_EQ(transport.Take(), "");
}

TEST_F(LogParserTest, ALostUserLosesTheirSubscriptions)
{
    Run("Subscribe", {}, alice);
    parser.OnConsoleDisconnected(alice, &transport);
    parser.Log("Chan", "gone");
    EXPECT_TRUE(transport.sent.empty());
    // A null channel stands for all channels, and -1 says that this user has no subscriptions left
    // to remove.
    EXPECT_EQ(parser.Unsubscribe(alice, nullptr), -1);
}

TEST_F(LogParserTest, UnsubscribingAllMovesTheLastRecordIntoPlace)
{
    const PlayerID carol = ConsoleUser(4003);
    parser.AddChannel("A");
    Run("Subscribe", {}, alice);
    Run("Subscribe", {}, bob);
    Run("Subscribe", {}, carol);
    // Alice holds the first of three records. Carol's, the last, moves into the gap, so the line
    // goes to carol before bob.
    Run("Unsubscribe", {}, alice);
    parser.Log("A", "x");
    ASSERT_EQ(transport.sent.size(), 2u);
    EXPECT_EQ(transport.sent[0].user, carol);
    EXPECT_EQ(transport.sent[1].user, bob);
}

TEST_F(LogParserTest, AFullChannelTableDropsLinesOfNewChannels)
{
    // Static storage keeps the names alive longer than the fixture's parser, and clearing them
    // lets a repeated run start again with 33. They are all in place before the first Log, so no
    // string moves while it is in use.
    static std::vector<std::string> names;
    names.clear();
    for (int i = 0; i < 33; ++i)
        names.push_back("c" + std::to_string(i));
    Run("Subscribe", {}, alice);
    for (const std::string& name : names)
        parser.Log(name.c_str(), "%s", name.c_str());
    // c0 to c31 fill the 32 places. The line for c32 is dropped because its channel cannot be
    // created, even though alice is subscribed to all.
    EXPECT_EQ(transport.sent.size(), 32u);
    EXPECT_EQ(parser.FindChannel("c32"), -1);
}

// Lines logged from other threads are handed to the console's thread and sent by its update;
// nothing is sent from the logging threads themselves.
TEST_F(LogParserTest, LinesFromOtherThreadsAreSentByTheConsoleUpdate)
{
    Run("Subscribe", {}, alice);
    parser.AddChannel("T");
    const std::thread::id console = std::this_thread::get_id();
    // Atomic because the hook runs in whichever thread sends, which in a failing run may be
    // several at once.
    std::atomic<bool> sentElsewhere{false};
    FakeTransport checking;
    checking.onSend = [&] {
        if (std::this_thread::get_id() != console)
            sentElsewhere = true;
    };
    // The subscription was made with the fixture's transport and has to survive the change to this
    // one.
    parser.OnTransportChanged(&checking);

    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t)
        loggers.emplace_back([this, t] {
            for (int i = 0; i < 100; ++i)
                parser.Log("T", "%d-%d", t, i);
        });
    // Updates run while the other threads are still logging, so adding and taking lines overlap.
    // The limit of 1000 rounds lets a run that loses lines end in a failure instead of hanging.
    for (int round = 0; round < 1000 && checking.sent.size() < 400; ++round)
        parser.OnConsoleUpdate(&checking);
    for (std::thread& t : loggers)
        t.join();
    // The loop may have ended before the last lines were logged. After the joins no more can
    // arrive, so this update collects the rest, and 4 threads with 100 lines each must give
    // exactly 400.
    parser.OnConsoleUpdate(&checking);
    EXPECT_FALSE(sentElsewhere.load());
    EXPECT_EQ(checking.sent.size(), 400u);
}

} // namespace
