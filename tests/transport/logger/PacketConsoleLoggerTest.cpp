// A console packet logger on a real peer streams that peer's traffic to a telnet user who
// subscribed to its channel. Also built under ThreadSanitizer: the lines are made on the peer's
// update thread and sent from the console's.
#include "../PeerHarness.h"
#include "../tcp/TelnetConsole.h"
#include "transport/logger/PacketConsoleLogger.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The logger has no name for this id, so the line expected for it says Unknown, and the three-byte
// message that starts with it counts as 24 bits.
constexpr std::uint8_t kUserMessage = 120;

TEST(PacketConsoleLogger, StreamsThePeersTrafficToASubscribedTelnetUser)
{
    telnet::Console console;
    Net::PacketConsoleLogger logger;
    // This comes before the user subscribes, because the subscription asks for the channel by
    // name.
    logger.SetLogParser(&console.logParser);

    Net::NetPeer server;
    Net::NetPeer client;
    server.SetMaximumIncomingConnections(2);
    ASSERT_TRUE(server.Initialize(4, 0, 1, testHost()));
    ASSERT_TRUE(client.Initialize(1, 0, 1, testHost()));
    server.AddPlugin(&logger);
    Inbox atServer(server);
    Inbox atClient(client);

    telnet::Client user = console.connect();
    ASSERT_TRUE(console.until(user, [&] { return user.has(telnet::kGreeting); }));
    user.type("Subscribe PacketConsoleLogger\r\n");
    // Waiting for the confirmation before the client connects is what lets the handshake's
    // datagrams reach the user as well.
    ASSERT_TRUE(console.until(user, [&] { return user.has("You are now subscribed to channel PacketConsoleLogger"); }));

    const std::uint16_t serverPort = server.GetInternalID().Port;
    const std::string fromClient = ":" + std::to_string(client.GetInternalID().Port) + "\r\n";
    ASSERT_TRUE(client.Connect(testHost(), serverPort, nullptr, 0));
    const PlayerID serverAddress = loopback(serverPort);
    const char message[] = {static_cast<char>(kUserMessage), 'h', 'i'};
    // Cuts out the line at each "Rcv,Nrm," and looks for both the id field and the client's port
    // in that one line, so matches spread over two lines don't count. If a line has only partly
    // arrived, the cut runs to the end of the text, and it can't match yet because fromClient
    // includes the closing line break.
    auto sawUserMessage = [&] {
        const std::string wanted = ",Unknown,24,";
        for (std::size_t at = user.got.find("Rcv,Nrm,"); at != std::string::npos; at = user.got.find("Rcv,Nrm,", at + 1)) {
            const std::string line = user.got.substr(at, user.got.find('\n', at) + 1 - at);
            if (line.find(wanted) != std::string::npos && line.find(fromClient) != std::string::npos)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(console.until(
        user,
        [&] {
            // Each poll after the acceptance sends the message again, so several such lines may
            // appear; one is enough.
            atServer.drain();
            atClient.drain();
            if (atClient.count(Net::ID_CONNECTION_REQUEST_ACCEPTED) > 0)
                client.Send(message, sizeof message, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, serverAddress, false);
            return sawUserMessage();
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(user.has("Rcv,Raw,NIL,NIL,ID_OPEN_CONNECTION_REQUEST,")) << "the handshake's raw datagrams show too";

    // Takes the logger off the peer while both still exist.
    server.RemovePlugin(&logger);
}

} // namespace
