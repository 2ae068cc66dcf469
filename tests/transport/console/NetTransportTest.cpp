/*
 * Runs a console server over a real network transport and talks to it as a remote console would. A
 * client peer sends lines as id, text and NUL; the server passes them to the installed parsers,
 * and the replies come back in the same form. Server and test share one thread, so the server
 * works only while Pump calls Update, and a wait for a console reply has to go through Pump or a
 * helper built on it. The last two tests use the transport alone, without a server, to check its
 * start, stop and receive behaviour.
 */
#include "tests/transport/PeerHarness.h"
#include "transport/MessageIdentifiers.h"
#include "transport/PeerFactory.h"
#include "transport/console/ConsoleServer.h"
#include "transport/console/LogCommandParser.h"
#include "transport/console/NetCommandParser.h"
#include "transport/console/NetTransport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using Net::NetPeer;
using Net::NetTransport;

namespace {

// A console client: a plain peer that sends lines as ID_TRANSPORT_STRING messages and keeps the
// text of every line it gets back.
struct ConsoleClient {
    ConsoleClient() : inbox(peer) { EXPECT_TRUE(peer.Initialize(1, 0, 1, testHost())); }

    // A true result means only that the attempt has begun; whether it was accepted or refused
    // shows later as a message, which Got looks for. The port is kept because Say needs it to
    // address the console.
    bool Connect(std::uint16_t port, const char* password, int length)
    {
        consolePort = port;
        return peer.Connect(testHost(), port, password, length);
    }
    // Frames a line as the id byte, the text and a closing NUL, so "quit" travels as 6 bytes.
    // Reliable ordered delivery on one channel keeps lines in the order they were said.
    void Say(const std::string& line)
    {
        std::string message(1, static_cast<char>(ID_TRANSPORT_STRING));
        message += line;
        message.push_back('\0');
        EXPECT_TRUE(peer.Send(message.data(), static_cast<int>(message.size()), PRIORITY_HIGH,
                              DELIVERY_RELIABLE_ORDERED, 0, loopback(consolePort), false));
    }
    // The text of every console line received so far, joined; the lines are forgotten.
    std::string Heard()
    {
        inbox.drain();
        std::string all;
        for (const Received& r : inbox.got) {
            if (r.id != ID_TRANSPORT_STRING)
                continue;
            EXPECT_EQ(r.bytes.back(), 0) << "a console line ends with its NUL";
            // Drops the id byte in front and the NUL at the end, leaving the text alone.
            all.append(r.bytes.begin() + 1, r.bytes.end() - 1);
        }
        // Only console lines are removed. Other messages stay in the inbox, so that Got can still
        // find a notice that arrived among them.
        std::erase_if(inbox.got, [](const Received& r) { return r.id == ID_TRANSPORT_STRING; });
        return all;
    }
    // Leaves the message in the inbox, so once this is true for an id other than a console line it
    // stays true.
    bool Got(std::uint8_t id)
    {
        inbox.drain();
        return inbox.count(id) > 0;
    }

    // Declared before the inbox, which is built on it.
    NetPeer peer;
    Inbox inbox;
    std::uint16_t consolePort = 0;
};

class NetTransportTest : public ::testing::Test {
protected:
    NetTransportTest() : transport(Net::PeerFactory::CreateNetTransport())
    {
        // The address has to be set before SetTransport, which starts listening. With port 0 the
        // system picks the port, so it can be read only afterwards. The transport's own parser is
        // installed ahead of the logger, which is why the greeting numbers it first.
        transport->SetListenAddress(testHost());
        server.SetTransport(transport, 0);
        server.AddCommandParser(&logger);
        port = transport->GetPeer()->GetInternalID().Port;
    }
    ~NetTransportTest() override
    {
        transport->Stop();
        // The transport came from the factory, so it goes back there and is not deleted directly.
        Net::PeerFactory::DestroyNetTransport(transport);
    }

    // Runs the console server until the condition holds or the deadline passes.
    bool Pump(const std::function<bool()>& done, std::uint32_t timeoutMs = 5000)
    {
        const NetTime start = GetUptimeMs();
        for (;;) {
            // Updating before testing means the condition is checked at least once, however short
            // the timeout.
            server.Update();
            if (done())
                return true;
            if (GetUptimeMs() - start > timeoutMs)
                return false;
            SleepMilliseconds(2);
        }
    }
    // Waits for the client's text to contain what is expected, and returns everything heard.
    std::string Expect(ConsoleClient& client, const std::string& expected)
    {
        // Heard forgets what it returns, so the text is gathered here across passes. On a timeout
        // the partial text is returned, and comparing it with the expected string then shows what
        // did arrive. An equality check on the result also catches unexpected text ahead of the
        // awaited part.
        std::string heard;
        Pump([&] {
            heard += client.Heard();
            return heard.find(expected) != std::string::npos;
        });
        return heard;
    }
    bool Connected(ConsoleClient& client)
    {
        return Pump([&] { return client.Got(ID_CONNECTION_REQUEST_ACCEPTED); });
    }

    NetTransport* transport;
    Net::ConsoleServer server;
    Net::LogCommandParser logger;
    std::uint16_t port = 0;
};

// The parsers are numbered in the order they were installed.
const std::string kGreeting = "Connected to remote command console.\r\nType 'help' for help.\r\n"
                              "INSTALLED PARSERS:\r\n1. NetTransport\r\n2. Logger\r\n";

TEST_F(NetTransportTest, ASecuredClientGetsTheGreetingHelpAndItsSubscribedLogLines)
{
    // A port of 0 here would mean that the transport never began listening.
    ASSERT_NE(port, 0);
    ConsoleClient client;
    ASSERT_TRUE(client.Connect(port, nullptr, 0));
    ASSERT_TRUE(Connected(client));
    EXPECT_EQ(Expect(client, kGreeting), kGreeting);
    // The connection is secured: the console's peer sends with block padding.
    const PlayerID clientId = loopback(client.peer.GetInternalID().Port);
    TransportStatistics* stats = transport->GetPeer()->GetTrafficStatistics(clientId);
    ASSERT_NE(stats, nullptr);
    EXPECT_GT(stats->encryptionBitsSent, 0u);

    client.Say("help Logger");
    const std::string help = "The logger will accept user log data via the Log(...) function.\r\n"
                             "Each log is associated with a named channel.\r\n"
                             "You can subscribe to or unsubscribe from named channels.\r\n"
                             "CHANNELS:\r\nNone.\r\nCOMMAND LIST:\r\nSubscribe, Unsubscribe\r\n\r\n";
    EXPECT_EQ(Expect(client, help), help);

    logger.AddChannel("Game");
    logger.AddChannel("Chat");
    // Typed in lower case on purpose: the channel is found regardless of case, and the reply uses
    // the spelling it was added with.
    client.Say("Logger Subscribe game");
    // Waits for the end of the reply only, while the comparison covers the whole line.
    EXPECT_EQ(Expect(client, "channel Game.\r\n"), "You are now subscribed to channel Game.\r\n");
    // The Chat lines are logged before and between the Game lines. As delivery is ordered, a
    // wrongly sent one would turn up before "and this" and break the comparison.
    logger.Log("Chat", "not for you");
    logger.Log("Game", "for you %d", 1);
    logger.Log("Chat", "nor this");
    logger.Log("Game", "and this");
    EXPECT_EQ(Expect(client, "and this\r\n"), "for you 1\r\nand this\r\n");

    // A long text arrives as its first 511 characters.
    transport->Send(UNASSIGNED_PLAYER_ID, "%s", std::string(600, 'z').c_str());
    // An empty text adds nothing to what the client hears; the "end" after it marks where to stop
    // waiting.
    transport->Send(UNASSIGNED_PLAYER_ID, "%s", "");
    transport->Send(UNASSIGNED_PLAYER_ID, "%s", "end");
    EXPECT_EQ(Expect(client, "end"), std::string(511, 'z') + "end");

    // The farewell text has to reach the client before the connection is closed on it.
    client.Say("quit");
    EXPECT_EQ(Expect(client, "Goodbye!"), "Goodbye!");
    EXPECT_TRUE(Pump([&] { return client.Got(ID_DISCONNECTION_NOTIFICATION); }));
}

TEST_F(NetTransportTest, PasswordCommandsAndTheirEffectOnNewClients)
{
    transport->SetPassword("pw");
    // The password bytes include the NUL; a client must send them so.
    ConsoleClient wrong;
    // Two letters and the NUL make length 3, so only the second letter is wrong.
    ASSERT_TRUE(wrong.Connect(port, "px", 3));
    ASSERT_TRUE(Pump([&] { return wrong.Got(ID_INVALID_PASSWORD); }));
    ConsoleClient unterminated;
    // The right letters, but length 2 leaves out the NUL, and that alone is enough to be refused.
    ASSERT_TRUE(unterminated.Connect(port, "pw", 2));
    ASSERT_TRUE(Pump([&] { return unterminated.Got(ID_INVALID_PASSWORD); }));

    ConsoleClient admin;
    ASSERT_TRUE(admin.Connect(port, "pw", 3));
    ASSERT_TRUE(Connected(admin));
    // Takes the greeting out of the way, as it would otherwise be part of the first reply compared
    // below.
    Expect(admin, kGreeting);

    struct Step {
        std::string line;
        std::string reply;
    };
    // The peer keeps 255 password bytes, the NUL among them.
    const std::string longest(254, 'k');
    // Each step builds on the one before. Commands work with or without the parser's name in
    // front, and in any case. A password of 255 letters needs 256 bytes with its NUL and is
    // refused, and the next line shows that "abc" is still in force; 254 letters just fit. The
    // final step restores "abc" for the checks that follow.
    const Step steps[] = {
        {"GetPassword", "Password is pw\r\n"},
        {"NetTransport SetPassword abc", "Password changed to abc\r\n"},
        {"getpassword", "Password is abc\r\n"},
        {"help NetTransport",
         "Provides a secure connection between your console\r\nand the console server.  Used to modify the console "
         "password.\r\nCOMMAND LIST:\r\nClearPassword, GetPassword, SetPassword\r\n\r\n"},
        {"SetPassword", "Invalid parameter count.\r\n(1 parms): SetPassword Changes the console password to whatever.\r\n"},
        {"SetPassword " + longest + "k",
         "Invalid parameter.\r\n(1 parms): SetPassword Changes the console password to whatever.\r\n"},
        {"GetPassword", "Password is abc\r\n"},
        {"SetPassword " + longest, "Password changed to " + longest + "\r\n"},
        {"GetPassword", "Password is " + longest + "\r\n"},
        {"SetPassword abc", "Password changed to abc\r\n"},
    };
    for (const Step& step : steps) {
        admin.Say(step.line);
        EXPECT_EQ(Expect(admin, step.reply), step.reply) << step.line;
    }
    int length = 0;
    char bytes[16];
    // The length goes in as the size of the buffer and comes out as the number of bytes kept, here
    // 4 for "abc" and its NUL.
    length = sizeof bytes;
    transport->GetPeer()->GetIncomingPassword(bytes, &length);
    EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(length)), std::string("abc", 4));

    ConsoleClient late;
    ASSERT_TRUE(late.Connect(port, "abc", 4));
    ASSERT_TRUE(Connected(late));

    // The longest password the peer keeps whole still lets a client in.
    admin.Say("SetPassword " + longest);
    // The new password applies only once the server has handled the line, so the reply must be
    // awaited before the next client tries it.
    Expect(admin, "Password changed to");
    ConsoleClient patient;
    ASSERT_TRUE(patient.Connect(port, longest.c_str(), static_cast<int>(longest.size()) + 1));
    ASSERT_TRUE(Connected(patient));

    admin.Say("ClearPassword");
    EXPECT_EQ(Expect(admin, "cleared\r\n"), "Password cleared\r\n");
    admin.Say("GetPassword");
    EXPECT_EQ(Expect(admin, "set.\r\n"), "No password is set.\r\n");
    // With the password cleared, a client that sends none is accepted.
    ConsoleClient open;
    ASSERT_TRUE(open.Connect(port, nullptr, 0));
    ASSERT_TRUE(Connected(open));
}

TEST_F(NetTransportTest, LostClientsAreReportedToTheParsers)
{
    logger.AddChannel("Game");
    ConsoleClient client;
    ASSERT_TRUE(client.Connect(port, nullptr, 0));
    ASSERT_TRUE(Connected(client));
    client.Say("Subscribe");
    // Waiting for the reply makes sure the subscription exists before the connection is closed.
    // Subscribe without a channel name covers all channels.
    Expect(client, "Subscribed to all channels.\r\n");
    const PlayerID seen = loopback(client.peer.GetInternalID().Port);
    client.peer.CloseConnection(loopback(port), true);
    // The log parser drops the user's subscriptions once the console hears of the loss.
    ASSERT_TRUE(Pump([&] { return logger.Unsubscribe(seen, "Game") == -1; }));
}

TEST(NetTransportAlone, WorksWithoutAPeerAndListensOnLoopbackByDefault)
{
    // Not started yet, so these calls must return quietly, and the polls report that nobody came
    // or went.
    NetTransport transport;
    transport.Send(UNASSIGNED_PLAYER_ID, "nothing %d", 1);
    transport.CloseConnection(UNASSIGNED_PLAYER_ID);
    transport.Stop();
    EXPECT_EQ(transport.Receive(), nullptr);
    EXPECT_EQ(transport.PollNewConnection(), UNASSIGNED_PLAYER_ID);
    EXPECT_EQ(transport.PollLostConnection(), UNASSIGNED_PLAYER_ID);
    EXPECT_STREQ(transport.GetOwnCommandParser()->ParserName(), "NetTransport");

    ASSERT_TRUE(transport.Start(0, false));
    EXPECT_EQ(transport.GetPeer()->GetMaximumIncomingConnections(), 0);
    EXPECT_EQ(transport.GetPeer()->GetMaxConnections(), 8);
    EXPECT_STREQ(transport.GetPeer()->PlayerIDToDottedIP(transport.GetPeer()->GetInternalID()), "127.0.0.1");
    transport.Stop();
    // Stop shuts the peer down but keeps the object, so GetPeer still works and a second Start can
    // reuse it.
    EXPECT_FALSE(transport.GetPeer()->IsActive());
    // Started again on the same peer.
    ASSERT_TRUE(transport.Start(0, true));
    EXPECT_EQ(transport.GetPeer()->GetMaximumIncomingConnections(), 8);
}

TEST(NetTransportAlone, AConnectionNoticeAndALineTogetherTakeTwoReceives)
{
    NetTransport transport;
    transport.SetListenAddress(testHost());
    ASSERT_TRUE(transport.Start(0, true));
    const std::uint16_t port = transport.GetPeer()->GetInternalID().Port;
    ConsoleClient client;
    ASSERT_TRUE(client.Connect(port, nullptr, 0));
    // The list of inboxes is empty because Got drains the client's own inbox.
    ASSERT_TRUE(waitUntil([&] { return client.Got(ID_CONNECTION_REQUEST_ACCEPTED); }, {}, 5000));
    // A console message without its closing NUL is no line and is dropped.
    const char unterminated[] = {static_cast<char>(ID_TRANSPORT_STRING), 'x', 'y'};
    // Sent on the same ordered channel and ahead of "hello", so if it were taken for a line it
    // would be the one received first.
    ASSERT_TRUE(client.peer.Send(unterminated, sizeof unterminated, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0,
                                 loopback(port), false));
    client.Say("hello");
    // Let both arrive at the console's peer before the first Receive.
    Packet* line = nullptr;
    PlayerID arrived = UNASSIGNED_PLAYER_ID;
    const NetTime start = GetUptimeMs();
    while (!line && GetUptimeMs() - start < 5000) {
        line = transport.Receive();
        // Polled only until an id turns up, since a later poll with nothing to report would
        // overwrite it with the unassigned id.
        if (arrived == UNASSIGNED_PLAYER_ID)
            arrived = transport.PollNewConnection();
        if (!line)
            SleepMilliseconds(2);
    }
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(arrived, loopback(client.peer.GetInternalID().Port));
    // Five letters and the NUL: the id byte is gone, and data starts at the text.
    EXPECT_EQ(line->length, 6u);
    EXPECT_STREQ(reinterpret_cast<const char*>(line->data), "hello");
    // The packet belongs to the transport that handed it out and is returned to it after its last
    // use.
    transport.DeallocatePacket(line);
}

} // namespace
