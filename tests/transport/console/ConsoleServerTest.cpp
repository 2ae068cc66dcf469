/*
 * Runs ConsoleServer against a transport in memory and compares its replies byte for byte. A test
 * queues lines or user events in FakeTransport, calls Update, then reads what was sent back and
 * which commands the RecordingParser objects were given. The fixture registers two parsers that
 * share one command name, so the choice between parsers can be tested. The last tests use servers
 * of their own, for replacing a transport, for clashing parser names and for the real log parser.
 */
#include "FakeTransport.h"
#include "transport/console/ConsoleServer.h"
#include "transport/console/LogCommandParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Net::ANY_PARAMETER_COUNT;
using Net::CommandParserInterface;
using Net::ConsoleServer;

namespace {

// Records every call the console server makes.
class RecordingParser : public CommandParserInterface {
public:
    // Keeps the pointer and not a copy, so the name must outlive the parser; the tests pass string
    // literals.
    explicit RecordingParser(const char* name) : name(name) {}

    const char* ParserName() const override { return name; }
    void OnConsoleConnected(PlayerID user, Net::TransportInterface*) override { events.push_back("connected " + Who(user)); }
    void OnConsoleDisconnected(PlayerID user, Net::TransportInterface*) override { events.push_back("lost " + Who(user)); }
    void OnTransportChanged(Net::TransportInterface* t) override
    {
        // Kept so that a test can check which transport the parser was told about last.
        transport = t;
        events.push_back("transport");
    }
    void SendParserHelp(Net::TransportInterface* t, PlayerID user) override { t->Send(user, "%s help\r\n", name); }
    // Packs a call into one string: command Ping1 with 1 and 2, typed as "2 Ping1 1 2", becomes
    // "Net:Ping1|1|2 <2 Ping1 1 2>". The command shows the spelling the server passes on, and the
    // part in angle brackets is the line as typed.
    bool ExecuteCommand(const char* command, unsigned n, char** parameters, Net::TransportInterface*, PlayerID,
                        const char* line) override
    {
        std::string call = std::string(name) + ":" + command;
        for (unsigned i = 0; i < n; ++i)
            call += "|" + std::string(parameters[i]);
        call += " <" + std::string(line) + ">";
        // The list must end with a null after the last parameter, even when there are no
        // parameters.
        EXPECT_EQ(parameters[n], nullptr);
        calls.push_back(call);
        // The tests expect an empty reply for a command that ran, so a false result must not make
        // the server answer on its own.
        return false;
    }
    // The port is enough to name a user, since ConsoleUser gives them all the same address.
    static std::string Who(PlayerID user) { return std::to_string(user.Port); }

    const char* name;
    Net::TransportInterface* transport = nullptr;
    std::vector<std::string> events;
    std::vector<std::string> calls;
};

const std::string kGreeting = "Connected to remote command console.\r\nType 'help' for help.\r\n";
const std::string kInstructions =
    "\r\nINSTRUCTIONS:\r\n"
    "Enter commands on your keyboard, using spaces to delineate parameters.\r\n"
    "You can use quotation marks to toggle space delineation.\r\n"
    "You can connect multiple times from the same computer.\r\n"
    "You can direct commands to a parser by prefixing the parser name or number.\r\n"
    "COMMANDS:\r\n"
    "help                                        Show this display.\r\n"
    "help <ParserName>                           Show help on a particular parser.\r\n"
    "help <CommandName>                          Show help on a particular command.\r\n"
    "quit                                        Disconnects from the server.\r\n"
    "[<ParserName>]   <Command> [<Parameters>]   Execute a command\r\n"
    "[<ParserNumber>] <Command> [<Parameters>]   Execute a command\r\n";
const std::string kUnknown = "Unknown command:  Type 'help' for help.\r\n";

class ConsoleServerTest : public ::testing::Test {
protected:
    ConsoleServerTest()
    {
        // The two parsers register "Shared" and "shared", equal but for case, so a recorded call
        // or a help reply shows whose entry was used.
        logger.AddCommand(ANY_PARAMETER_COUNT, "Subscribe", "[<ChannelName>] - subscribes");
        logger.AddCommand(0, "Shared", "logger's");
        net.AddCommand(2, "Ping1", "( const PlayerID target );");
        net.AddCommand(0, "shared", "net's");
        server.SetTransport(&transport, 1234);
        // The order of adding sets the numbers users can type: Logger is 1 and Net is 2.
        server.AddCommandParser(&logger);
        server.AddCommandParser(&net);
    }
    // Runs before the members are destroyed, so the counter can still be read. A value other than
    // zero means the server kept a packet it received or gave one back twice.
    ~ConsoleServerTest() override { EXPECT_EQ(transport.outstanding, 0); }

    // Sends one line through the server and returns everything sent back to its user.
    std::string Line(const std::string& text)
    {
        // One queued line and one Update belong together here. Take then empties the record, so
        // each call returns the replies to its own line.
        transport.Type(user, text);
        server.Update();
        for (const FakeTransport::Sent& s : transport.sent)
            EXPECT_EQ(s.user, user) << s.text;
        return transport.Take();
    }
    std::vector<std::string> Calls()
    {
        // Logger's calls come first whichever parser ran first, so this does not show the order
        // between the two. Both lists are emptied for the next line.
        std::vector<std::string> all = logger.calls;
        all.insert(all.end(), net.calls.begin(), net.calls.end());
        logger.calls.clear();
        net.calls.clear();
        return all;
    }

    // Members are destroyed in reverse order, so the server goes before the parsers and the
    // transport it points to.
    FakeTransport transport;
    RecordingParser logger{"Logger"};
    RecordingParser net{"Net"};
    ConsoleServer server;
    PlayerID user = ConsoleUser(3000);
};

TEST_F(ConsoleServerTest, RepliesByteForByte)
{
    struct Case {
        std::string line;
        std::string reply;
        std::vector<std::string> calls;
    };
    // Numbers in the list start at 1, which is why the cases below expect 0 and 3 to be refused
    // with two parsers installed.
    const std::string parserList = "INSTALLED PARSERS:\r\n1. Logger\r\n2. Net\r\n";
    // A first word that names or numbers a parser limits the search to that parser, so "Logger
    // Ping1 1 2" is unknown although Net has the command. A bad number gets two replies, "Invalid
    // index." and then the unknown-command line. After help, only names count: "help 1" is an
    // unknown topic. A wrong parameter count is answered with the help of the command and nothing
    // is run.
    const Case cases[] = {
        {"help", kInstructions + parserList, {}},
        {"HELP", kInstructions + parserList, {}},
        {"Help", kInstructions + parserList, {}},
        {"help logger", "Logger help\r\nCOMMAND LIST:\r\nShared, Subscribe\r\n\r\n", {}},
        {"help NET", "Net help\r\nCOMMAND LIST:\r\nPing1, shared\r\n\r\n", {}},
        {"help subscribe", "(Variable parms): Subscribe [<ChannelName>] - subscribes\r\n", {}},
        {"help ping1", "(2 parms): Ping1 ( const PlayerID target );\r\n", {}},
        // The first parser that knows a command answers its help.
        {"help SHARED", "(0 parms): Shared logger's\r\n", {}},
        {"help 1", "Unknown help topic: 1.\r\n", {}},
        {"help nothing", "Unknown help topic: nothing.\r\n", {}},
        {"help a b", kUnknown, {}},
        {"2 Ping1 1 2", "", {"Net:Ping1|1|2 <2 Ping1 1 2>"}},
        {"net ping1 7 8", "", {"Net:Ping1|7|8 <net ping1 7 8>"}},
        {"ping1 1 2", "", {"Net:Ping1|1|2 <ping1 1 2>"}},
        {"logger Subscribe", "", {"Logger:Subscribe <logger Subscribe>"}},
        {"1 subscribe a", "", {"Logger:Subscribe|a <1 subscribe a>"}},
        {"0 Subscribe", "Invalid index.\r\n" + kUnknown, {}},
        {"3 Subscribe", "Invalid index.\r\n" + kUnknown, {}},
        {"99999999999999999999 Subscribe", "Invalid index.\r\n" + kUnknown, {}},
        {"Logger NoSuchCommand", kUnknown, {}},
        {"Logger Ping1 1 2", kUnknown, {}},
        // A parser's name alone is looked up as a command.
        {"Logger", kUnknown, {}},
        {"Subscribe a b", "", {"Logger:Subscribe|a|b <Subscribe a b>"}},
        {"Ping1 1", "Invalid parameter count.\r\n(2 parms): Ping1 ( const PlayerID target );\r\n", {}},
        {"2 Ping1", "Invalid parameter count.\r\n(2 parms): Ping1 ( const PlayerID target );\r\n", {}},
        // A command known to two parsers runs in both, each with its own registered spelling.
        {"SHARED", "", {"Logger:Shared <SHARED>", "Net:shared <SHARED>"}},
        {"shared x", "Invalid parameter count.\r\n(0 parms): Shared logger's\r\n"
                     "Invalid parameter count.\r\n(0 parms): shared net's\r\n", {}},
        {"subscribe \"a b\" c", "", {"Logger:Subscribe|a b|c <subscribe \"a b\" c>"}},
        {"subscribe ab\"cd", "", {"Logger:Subscribe|ab|cd <subscribe ab\"cd>"}},
        {"subscribe \"open to the end", "", {"Logger:Subscribe|open to the end <subscribe \"open to the end>"}},
        {"", "", {}},
        {"     ", "", {}},
        {"quit now", kUnknown, {}},
        {"nonsense", kUnknown, {}},
    };
    // All cases run on the same server one after another, so a case that left something behind
    // would disturb the next one.
    for (const Case& c : cases) {
        EXPECT_EQ(Line(c.line), c.reply) << c.line;
        EXPECT_EQ(Calls(), c.calls) << c.line;
    }
    // "quit now" is among the cases, so this also shows that quit with a parameter closes nobody.
    EXPECT_TRUE(transport.closed.empty());
}

TEST_F(ConsoleServerTest, CutsTheParametersAtNineteen)
{
    // The line has 25 words. Splitting stops at 19, of which the command itself is one, so p1 to
    // p18 arrive and p19 to p24 are lost. The line handed along with the call is still complete.
    std::string line = "Subscribe";
    std::string expected = "Logger:Subscribe";
    for (int i = 1; i <= 24; ++i) {
        line += " p" + std::to_string(i);
        if (i <= 18)
            expected += "|p" + std::to_string(i);
    }
    EXPECT_EQ(Line(line), "");
    EXPECT_EQ(Calls(), std::vector<std::string>{expected + " <" + line + ">"});
}

TEST_F(ConsoleServerTest, QuitSaysGoodbyeAndClosesTheUser)
{
    // Typed in capitals, quit still works. The farewell has no line end, and the close request
    // must name the user who typed it.
    EXPECT_EQ(Line("QUIT"), "Goodbye!");
    ASSERT_EQ(transport.closed.size(), 1u);
    EXPECT_EQ(transport.closed[0], user);
}

TEST_F(ConsoleServerTest, GreetsNewUsersAndTellsParsersWhoComesAndGoes)
{
    const PlayerID other = ConsoleUser(3001);
    // Drops whatever the fixture's setup recorded, so that the complete lists can be compared
    // below.
    logger.events.clear();
    net.events.clear();
    // User 3001 waits in both queues. The first update takes 3000 as new and 3001 as lost, and
    // only the second update reaches 3001 as new.
    transport.newUsers = {user, other};
    transport.lostUsers = {other};
    // The line waiting before the connection is handled after that update's connection steps.
    transport.Type(user, "help nothing");
    server.Update();
    EXPECT_EQ(transport.Take(), kGreeting + "INSTALLED PARSERS:\r\n1. Logger\r\n2. Net\r\n" +
                                    "Unknown help topic: nothing.\r\n");
    // One connection and one disconnection per update.
    EXPECT_EQ(logger.events, (std::vector<std::string>{"connected 3000", "lost 3001"}));
    EXPECT_EQ(net.events, logger.events);
    server.Update();
    EXPECT_EQ(transport.Take(), kGreeting + "INSTALLED PARSERS:\r\n1. Logger\r\n2. Net\r\n");
    // Only the newest event is checked, which shows that the second user was announced to the
    // parsers after the first update had left it waiting.
    EXPECT_EQ(logger.events.back(), "connected 3001");
}

TEST_F(ConsoleServerTest, ReadsNoFurtherThanTheLineAndCutsItAt511Characters)
{
    // No NUL at all: the copy stops at the packet's length.
    const unsigned char bytes[] = {'h', 'e', 'l', 'p'};
    // The packet is exactly four bytes long, so a server looking for a terminator would read past
    // its end.
    transport.TypeBytes(user, bytes, sizeof bytes);
    server.Update();
    // Sixteen characters, from the first line break to the one after the colon, are enough to tell
    // that help was recognised.
    EXPECT_EQ(transport.Take().substr(0, 16), "\r\nINSTRUCTIONS:\r");

    // The line has 610 characters and is cut to 511. "Subscribe " takes 10 of them, which leaves
    // 501 for the parameter.
    std::string line = "Subscribe " + std::string(600, 'x');
    EXPECT_EQ(Line(line), "");
    EXPECT_EQ(Calls(), std::vector<std::string>{"Logger:Subscribe|" + std::string(501, 'x') + " <" +
                                                line.substr(0, 511) + ">"});
}

TEST_F(ConsoleServerTest, RemovingAParserMovesTheLastIntoItsPlace)
{
    RecordingParser third("Third");
    server.AddCommandParser(&third);
    // Adding the same parser twice and adding null must both change nothing; otherwise the list
    // below would have more entries.
    server.AddCommandParser(&third);
    server.AddCommandParser(nullptr);
    // Third was last and takes over number 1, while Net stays number 2. The numbers users type can
    // therefore change when a parser is removed.
    server.RemoveCommandParser(&logger);
    server.SendParserList(user);
    EXPECT_EQ(transport.Take(), "INSTALLED PARSERS:\r\n1. Third\r\n2. Net\r\n");
}

TEST_F(ConsoleServerTest, NoParsersMeansNoReplyToUnknownWords)
{
    ConsoleServer bare;
    FakeTransport quiet;
    bare.SetTransport(&quiet, 1);
    // With a parser installed the same words would be answered with the unknown-command line.
    quiet.Type(user, "anything at all");
    bare.Update();
    EXPECT_TRUE(quiet.sent.empty());
}

TEST(ConsoleServerTransport, ReplacingTheTransportStopsTheOldAndMovesTheOwnParser)
{
    RecordingParser own1("Own1"), own2("Own2"), plain("Plain");
    FakeTransport first, second;
    first.ownParser = &own1;
    second.ownParser = &own2;
    ConsoleServer server;
    // Having no transport is allowed. A parser added in that state is not notified, as the empty
    // event list shows.
    server.SetTransport(nullptr, 5);
    server.AddCommandParser(&plain);
    EXPECT_EQ(plain.events, std::vector<std::string>{});
    // Setting a transport starts it once, as a server on the given port, and the transport's own
    // parser is registered and told about it.
    server.SetTransport(&first, 7000);
    EXPECT_EQ(first.starts, 1);
    EXPECT_EQ(first.startedPort, 7000);
    EXPECT_TRUE(first.startedAsServer);
    EXPECT_EQ(own1.transport, &first);
    // The old transport is stopped and its parser leaves the list along with it. Plain was added
    // by hand, so it stays as number 1 and is told about the new transport.
    server.SetTransport(&second, 7001);
    EXPECT_EQ(first.stops, 1);
    EXPECT_EQ(plain.transport, &second);
    server.SendParserList(ConsoleUser(1));
    EXPECT_EQ(second.Take(), "INSTALLED PARSERS:\r\n1. Plain\r\n2. Own2\r\n");
}

TEST(ConsoleServerDeath, TwoParsersOfOneNameStopTheProgram)
{
    // The names differ only in case and still clash, because users may type a parser's name in
    // either case.
    RecordingParser a("Same"), b("SAME");
    ConsoleServer server;
    server.AddCommandParser(&a);
    // The statement runs in a child process, so the program that stops is not the test itself. The
    // empty pattern accepts whatever it prints.
    EXPECT_DEATH(server.AddCommandParser(&b), "");
}

// The real log parser behind the server: subscribing by prefix and receiving a channel's lines.
TEST(ConsoleServerWithLogger, SubscribeByPrefixAndReceiveLines)
{
    FakeTransport transport;
    Net::LogCommandParser log;
    ConsoleServer server;
    server.SetTransport(&transport, 1);
    server.AddCommandParser(&log);
    const PlayerID user = ConsoleUser(9);
    // The channel must exist before the user subscribes to it by name. It is found as "game" and
    // reported in its registered spelling.
    log.AddChannel("Game");
    transport.Type(user, "Logger Subscribe game");
    server.Update();
    EXPECT_EQ(transport.Take(), "You are now subscribed to channel Game.\r\n");
    // No Update follows, yet the line is already there: logging from the thread that runs the
    // console sends at once.
    log.Log("Game", "%s", "line");
    log.Log("Other", "%s", "not for you");
    EXPECT_EQ(transport.Take(), "line\r\n");
}

} // namespace
