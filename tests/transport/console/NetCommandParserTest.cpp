/*
 * Drives the console's Net command parser against a live peer and compares the exact text it
 * replies. The loopback fixture hands the parser a pointer to a listening peer, splits typed lines
 * into words and executes them with a fake transport that collects the replies. Lines run in one
 * test act on the same peer, so their order matters: what one line sets, a later one reads back.
 * Where a command has an effect on the network, further peers on the same host observe it through
 * their inboxes.
 */
#include "FakeTransport.h"
#include "tests/transport/PeerHarness.h"
#include "transport/MessageIdentifiers.h"
#include "transport/console/NetCommandParser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using Net::NetCommandParser;
using Net::NetPeer;

namespace {

const PlayerID kUser = ConsoleUser(6000);

// A console user driving a real peer on loopback through the Net parser.
class NetParserLoopback : public ::testing::Test {
protected:
    NetParserLoopback() : atHost(host)
    {
        // Port 0 leaves the choice of a free port to the system, so tests ask HostPort() for the
        // real one. Forty connections leave room for the 33 clients of the largest test.
        EXPECT_TRUE(host.Initialize(40, 0, 1, testHost()));
        host.SetMaximumIncomingConnections(40);
        parser.SetNetPeerInterface(&host);
    }

    // Runs one line as the console server would (the words after the command).
    std::string Run(std::string line)
    {
        // There is room for 20 words. The line must hold at least one, because n is unsigned and n
        // - 1 would wrap for an empty line.
        std::vector<char*> words(20);
        unsigned n = 0;
        Net::CommandParserInterface::ParseConsoleString(line.data(), ' ', '"', &n, words.data(), 20);
        Net::CommandRecord record{};
        EXPECT_TRUE(parser.FindCommand(words[0], &record)) << words[0];
        EXPECT_TRUE(record.parameterCount == n - 1) << line;
        // The name comes from the record that was found, not from the typed word, and words.data()
        // + 1 skips that word so that the parser gets the parameters alone.
        EXPECT_TRUE(parser.ExecuteCommand(record.name, n - 1, words.data() + 1, &transport, kUser, line.c_str()));
        return transport.Take();
    }

    // A peer with a single connection slot and a port picked by the system, so many of them can
    // run side by side on one address.
    std::unique_ptr<NetPeer> Client()
    {
        auto client = std::make_unique<NetPeer>();
        EXPECT_TRUE(client->Initialize(1, 0, 1, testHost()));
        return client;
    }
    // Starts every connection before waiting for any, then succeeds once the host has seen one
    // notice per client. The test is for equality with the host's running count, so it suits one
    // call per fixture. The client inboxes live only as long as this call; a test that wants to
    // read a client later makes a new one.
    bool ConnectAll(std::vector<std::unique_ptr<NetPeer>>& clients)
    {
        for (auto& c : clients)
            if (!c->Connect(testHost(), HostPort(), nullptr, 0))
                return false;
        std::vector<std::unique_ptr<Inbox>> inboxes;
        // These are raw pointers into the inboxes. They stay valid while the other vector grows
        // because each inbox is allocated on its own.
        std::vector<Inbox*> all{&atHost};
        for (auto& c : clients) {
            inboxes.push_back(std::make_unique<Inbox>(*c));
            all.push_back(inboxes.back().get());
        }
        return waitUntil([&] { return atHost.count(ID_NEW_INCOMING_CONNECTION) == static_cast<int>(clients.size()); },
                         all, 10000);
    }
    std::uint16_t HostPort() const { return host.GetInternalID().Port; }
    // The two words by which a PlayerID is typed. The address is written as a signed int, which is
    // also how the parser is expected to print it.
    static std::string Id(const PlayerID& id)
    {
        return std::to_string(static_cast<int>(id.BinaryAddress)) + " " + std::to_string(id.Port);
    }

    // The order of these members matters: the inbox is built on the host and the parser keeps a
    // pointer to it, so the host has to be constructed first and destroyed last.
    NetPeer host;
    Inbox atHost;
    NetCommandParser parser;
    FakeTransport transport;
};

TEST(NetParser, WithoutAPeerItIsInactiveAndSilent)
{
    NetCommandParser parser;
    FakeTransport transport;
    EXPECT_STREQ(parser.ParserName(), "Net");
    // Pins the size of the table, so adding or removing a command means changing this number.
    EXPECT_EQ(parser.CommandCount(), 38u);
    parser.SendParserHelp(&transport, kUser);
    EXPECT_EQ(transport.Take(), "Parser not active.  Call SetNetPeerInterface.\r\n");
    // A command without parameters still gets a real array, whose one element is null.
    char* none[] = {nullptr};
    EXPECT_FALSE(parser.ExecuteCommand("IsActive", 0, none, &transport, kUser, "IsActive"));
    EXPECT_TRUE(transport.sent.empty());
}

TEST(NetParser, RegistersTheTableWithItsHelpTexts)
{
    NetCommandParser parser;
    struct Row {
        const char* name;
        int count;
        const char* help;
    };
    // The counts are console words, not C++ parameters: CloseConnection takes three parameters,
    // but its PlayerID is typed as two words, which makes 4. The lower-case "getconnectionlist"
    // checks that lookup ignores case.
    const Row rows[] = {
        {"Initialize", 4,
         "( unsigned short maxConnections, unsigned short localPort, int _threadSleepTimer, const char *forceHostAddress );"},
        {"CloseConnection", 4,
         "( const PlayerID target, bool sendDisconnectionNotification, unsigned char orderingChannel=0 );"},
        {"SetOfflinePingResponse", 2, "( const char *data, const unsigned int length );"},
        {"ApplyNetworkSimulator", 3,
         "( double maxSendBPS, unsigned short minExtraPing, unsigned short extraPingVariance);"},
        {"getconnectionlist", 0, "() const;"},
        {"Ping2", 3, "( const char* host, unsigned short remotePort, bool onlyReplyOnAcceptingConnections );"},
    };
    for (const Row& row : rows) {
        Net::CommandRecord record{};
        // Stops here if the name is unknown, because the record would then hold no help text to
        // compare.
        ASSERT_TRUE(parser.FindCommand(row.name, &record)) << row.name;
        EXPECT_EQ(record.parameterCount, row.count) << row.name;
        EXPECT_STREQ(record.help, row.help);
    }
}

TEST_F(NetParserLoopback, HelpAndPlainCommands)
{
    parser.SendParserHelp(&transport, kUser);
    EXPECT_EQ(transport.Take(), "The Net parser provides mirror functions to NetPeer\r\n"
                                "PlayerIDs take two parameters: send <BinaryAddress> <Port>.\r\n"
                                "For bool, send 1 or 0.\r\n");
    // Only the address of this id is used; the port typed in the cases below is arbitrary.
    const PlayerID local = loopback(7777);
    const std::string localNumber = std::to_string(static_cast<int>(local.BinaryAddress));
    const std::string ownHost = testHost();
    struct Case {
        std::string line;
        std::string reply;
    };
    // The lines run in order on one host, so a ban must be added before it is queried and lifted.
    // 70000 does not fit 16 bits and wraps to 70000 - 65536 = 4464. With no password set, the
    // reply gives 0 in its place. The expected MTU is read from the host while this array is
    // built, before any line runs, so a match also shows that the refused size of 100000 changed
    // nothing.
    const Case cases[] = {
        {"IsActive", "IsActive returned true.\r\n"},
        {"GetConnectionList", "GetConnectionList() returned no systems connected.\r\n"},
        {"SetMaximumIncomingConnections 70000", "Successfully called SetMaximumIncomingConnections.\r\n"},
        {"GetMaximumIncomingConnections", "GetMaximumIncomingConnections returned 4464.\r\n"},
        {"AddToBanList 10.1.2.3 0", "Successfully called AddToBanList.\r\n"},
        {"IsBanned 10.1.2.3", "IsBanned returned true.\r\n"},
        {"IsBanned 10.1.2.4", "IsBanned returned false.\r\n"},
        {"RemoveFromBanList 10.1.2.3", "Successfully called RemoveFromBanList.\r\n"},
        {"IsBanned 10.1.2.3", "IsBanned returned false.\r\n"},
        {"AddToBanList 10.9.9.9 0", "Successfully called AddToBanList.\r\n"},
        {"ClearBanList", "Successfully called ClearBanList.\r\n"},
        {"IsBanned 10.9.9.9", "IsBanned returned false.\r\n"},
        {"GetIncomingPassword", "GetIncomingPassword returned 0.\r\n"},
        {"SetIncomingPassword secret 6", "Successfully called SetIncomingPassword.\r\n"},
        {"GetIncomingPassword", "GetIncomingPassword returned secret.\r\n"},
        {"IPToPlayerID " + ownHost + " 7777", "IPToPlayerID(): " + ownHost + " " + localNumber + ":7777\r\n"},
        {"IPToPlayerID not-an-address 65535", "IPToPlayerID(): UNASSIGNED_PLAYER_ID.\r\n"},
        {"PlayerIDToDottedIP " + localNumber + " 1", "PlayerIDToDottedIP returned " + ownHost + ".\r\n"},
        {"GetIndexFromPlayerID " + localNumber + " 1", "GetIndexFromPlayerID returned -1.\r\n"},
        {"SetMTUSize 100000", "SetMTUSize returned false.\r\n"},
        {"GetMTUSize", "GetMTUSize returned " + std::to_string(host.GetMTUSize()) + ".\r\n"},
        {"GetInternalID", "GetInternalID returned " + ownHost + " " + localNumber + ":" + std::to_string(HostPort()) + "\r\n"},
        {"IsNetworkSimulatorActive", "IsNetworkSimulatorActive returned false.\r\n"},
        {"SetOccasionalPing 1", "Successfully called SetOccasionalPing.\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.line), c.reply) << c.line;
}

// Lengths typed at the console never reach past the word they describe, nor past what the peer
// accepts: such lines are refused and change nothing.
TEST_F(NetParserLoopback, TypedLengthsBeyondTheirWordAreRefused)
{
    // Long enough that the lengths 420 and 300 below stay within the word, which leaves the peer's
    // own limits as the only ground for refusal.
    const std::string longWord(450, 'w');
    struct Case {
        std::string line;
        bool refused;
    };
    // The closing NUL counts as part of a word: "abc" allows lengths up to 4, so 4 passes and 5 is
    // refused, while "pw" allows 3 and "data" 5. Negative lengths are refused too. 2147483647 is
    // the largest int, so a check that added one to it would overflow.
    const Case cases[] = {
        {"SetOfflinePingResponse abc 5", true},
        {"SetOfflinePingResponse abc -1", true},
        {"SetOfflinePingResponse " + longWord + " 420", true}, // fits the word, not the peer
        {"SetOfflinePingResponse abc 4", false},
        {"SetIncomingPassword pw 4", true},
        {"SetIncomingPassword pw -3", true},
        {"SetIncomingPassword " + longWord + " 300", true},
        {"Connect 127.0.0.1 1 pw 9999", true},
        {"AdvertiseSystem 127.0.0.1 1 data 6", true},
        {"AdvertiseSystem 127.0.0.1 1 data 2147483647", true},
    };
    for (const Case& c : cases) {
        const std::string reply = Run(c.line);
        // Searching backwards from position 0 can only match at the very start, so this asks
        // whether the reply begins with the refusal.
        EXPECT_EQ(reply.rfind("Invalid parameter.\r\n(", 0) == 0, c.refused) << c.line << " -> " << reply;
    }
    // The loop looks only at the start of a refusal; here its whole text is compared, with the
    // parameter count and the help.
    EXPECT_EQ(Run("SetIncomingPassword pw 4"),
              "Invalid parameter.\r\n(2 parms): SetIncomingPassword ( const char* passwordData, int passwordDataLength );\r\n");
    // The refused password lines left the peer without a password.
    EXPECT_EQ(Run("GetIncomingPassword"), "GetIncomingPassword returned 0.\r\n");
}

TEST_F(NetParserLoopback, PingsReachTheWireAndTheOfflineResponseIsTheTypedBytes)
{
    // A length of 5 leaves out the NUL, so the pong must end with the "o".
    EXPECT_EQ(Run("SetOfflinePingResponse hello 5"), "Successfully called SetOfflinePingResponse.\r\n");
    auto pinger = Client();
    Inbox atPinger(*pinger);
    // The pinger never connects: the offline response is what a peer without a connection gets
    // back.
    pinger->Ping(testHost(), HostPort(), false);
    ASSERT_TRUE(waitUntil([&] { return atPinger.count(ID_PONG) == 1; }, {&atPinger, &atHost}, 3000));
    const Received* pong = atPinger.first(ID_PONG);
    // The typed bytes follow the first five bytes of the pong.
    EXPECT_EQ(std::string(pong->bytes.begin() + 5, pong->bytes.end()), "hello");

    // Ping2 from the console: the other peer answers the host.
    EXPECT_EQ(Run("Ping2 " + std::string(testHost()) + " " + std::to_string(pinger->GetInternalID().Port) + " 0"),
              "Successfully called Ping2.\r\n");
    ASSERT_TRUE(waitUntil([&] { return atHost.count(ID_PONG) == 1; }, {&atPinger, &atHost}, 3000));
}

TEST_F(NetParserLoopback, ListsManySystemsUpToThirtyTwoPingsAndClosesOne)
{
    std::vector<std::unique_ptr<NetPeer>> clients;
    // One client more than the 32 systems that the list command prints.
    for (int i = 0; i < 33; ++i)
        clients.push_back(Client());
    ASSERT_TRUE(ConnectAll(clients));

    std::vector<char*> none(1, nullptr);
    // Called directly and not through Run, which would join the reply into one string; here the
    // separate pieces are counted.
    parser.ExecuteCommand("GetConnectionList", 0, none.data(), &transport, kUser, "GetConnectionList");
    const std::vector<std::string> pieces = transport.TakePieces();
    // One heading and 32 systems make 33 pieces; the last of the 33 connected clients is not
    // listed.
    ASSERT_EQ(pieces.size(), 33u);
    EXPECT_EQ(pieces[0], "GetConnectionList() returned:\r\n");
    PlayerID listed[40];
    // Holds the capacity of the array on the way in and the number of systems on the way out.
    std::uint16_t count = 40;
    ASSERT_TRUE(host.GetConnectionList(listed, &count));
    ASSERT_EQ(count, 33);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(pieces[i + 1], std::to_string(i) + " " + testHost() + " " + std::to_string(static_cast<int>(listed[i].BinaryAddress)) +
                                     ":" + std::to_string(listed[i].Port) + "\r\n");

    const PlayerID target = clients[0]->GetInternalID();
    // The client's id as the host knows it: the shared test address with the client's own port.
    PlayerID seen{};
    seen.SetBinaryAddress(testHost());
    seen.Port = target.Port;
    EXPECT_EQ(Run("Ping1 " + Id(seen)), "Successfully called Ping1.\r\n");
    // The time comes first and the two words of the id after it, unlike in the commands where the
    // id leads.
    EXPECT_EQ(Run("SetTimeoutTime 5000 " + Id(seen)), "Successfully called SetTimeoutTime.\r\n");
    EXPECT_EQ(Run("GetIndexFromPlayerID " + Id(seen)),
              "GetIndexFromPlayerID returned " + std::to_string(host.GetIndexFromPlayerID(seen)) + ".\r\n");

    // Has to exist before the connection is closed, so that it can collect the notice.
    Inbox atFirst(*clients[0]);
    EXPECT_EQ(Run("CloseConnection " + Id(seen) + " 1 0"), "Successfully called CloseConnection.\r\n");
    ASSERT_TRUE(waitUntil([&] { return atFirst.count(ID_DISCONNECTION_NOTIFICATION) == 1; }, {&atFirst, &atHost},
                          5000));
    // The host frees the slot once its notice is acknowledged, which may come after the client saw it.
    EXPECT_TRUE(waitUntil([&] { return host.GetIndexFromPlayerID(seen) == -1; }, {&atFirst, &atHost}, 5000));
}

} // namespace
