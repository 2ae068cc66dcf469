#include "LoopbackSocket.h"
#include "transport/tcp/TCPInterface.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using tcptest::pumpUntil;
using tcptest::Socket;
using Net::TCPInterface;

namespace {

// A started listening interface on 127.0.0.1 and a client connected to it, accepted.
struct ListeningPair {
    TCPInterface tcp;
    Socket client;
    PlayerID clientId = UNASSIGNED_PLAYER_ID;

    explicit ListeningPair(std::uint32_t sendTimeLimitMs = 5000)
    {
        tcp.SetSendTimeLimit(sendTimeLimitMs);
        EXPECT_TRUE(tcp.Start(0, 8, "127.0.0.1"));
        client = Socket::connectTo(tcp.GetListenPort());
        EXPECT_TRUE(client.valid());
        EXPECT_TRUE(pumpUntil([&] { return (clientId = tcp.PollNewConnection()) != UNASSIGNED_PLAYER_ID; }));
    }
};

std::string receiveBytes(TCPInterface& tcp, std::size_t want, std::vector<std::uint32_t>* lengths = nullptr)
{
    std::string out;
    pumpUntil([&] {
        while (Packet* packet = tcp.Receive()) {
            EXPECT_EQ(packet->data[packet->length], 0) << "every block ends in a NUL";
            out.append(reinterpret_cast<const char*>(packet->data), packet->length);
            if (lengths)
                lengths->push_back(packet->length);
            tcp.DeallocatePacket(packet);
        }
        return out.size() >= want;
    });
    return out;
}

PlayerID waitForLost(TCPInterface& tcp)
{
    PlayerID lost = UNASSIGNED_PLAYER_ID;
    pumpUntil([&] { return (lost = tcp.PollLostConnection()) != UNASSIGNED_PLAYER_ID; });
    return lost;
}

TEST(TCPInterface, StartsOnceUntilStoppedAndReceivesNothingBeforeStart)
{
    TCPInterface tcp;
    EXPECT_EQ(tcp.Receive(), nullptr);
    ASSERT_TRUE(tcp.Start(0, 4, "127.0.0.1"));
    EXPECT_FALSE(tcp.Start(0, 4, "127.0.0.1"));
    EXPECT_NE(tcp.GetListenPort(), 0);
    tcp.Stop();
    ASSERT_TRUE(tcp.Start(0, 0)) << "the same object starts again after Stop";
    EXPECT_EQ(tcp.GetListenPort(), 0) << "no listening socket without incoming connections";
    tcp.Stop();
}

TEST(TCPInterface, FailedStartCanBeRetried)
{
    TCPInterface tcp;
    EXPECT_FALSE(tcp.Start(0, 4, "not-an-address"));
    ASSERT_TRUE(tcp.Start(0, 4, "127.0.0.1")) << "a failed start must not leave the interface started";
    Socket client = Socket::connectTo(tcp.GetListenPort());
    EXPECT_TRUE(client.valid());
    EXPECT_TRUE(pumpUntil([&] { return tcp.PollNewConnection() != UNASSIGNED_PLAYER_ID; }));
    tcp.Stop();
}

TEST(TCPInterface, ConnectWithoutRunningThreadFails)
{
    TCPInterface tcp;
    Socket server = Socket::listenOnLoopback();
    EXPECT_EQ(tcp.Connect("127.0.0.1", server.localPort()), UNASSIGNED_PLAYER_ID);
}

TEST(TCPInterface, LargeBlockArrivesWholeWithTrailingNul)
{
    ListeningPair pair;
    std::string block(10000, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7 + 3);
    ASSERT_TRUE(pair.client.sendAll(block));
    std::vector<std::uint32_t> lengths;
    EXPECT_EQ(receiveBytes(pair.tcp, block.size(), &lengths), block);
    EXPECT_GE(lengths.size(), 2u) << "one read takes at most 8096 bytes";
    for (std::uint32_t length : lengths)
        EXPECT_LE(length, 8096u);
}

TEST(TCPInterface, ReceivedBlocksNameTheirSender)
{
    ListeningPair pair;
    ASSERT_TRUE(pair.client.sendAll("hello"));
    Packet* packet = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (packet = pair.tcp.Receive()) != nullptr; }));
    EXPECT_EQ(packet->playerId, pair.clientId);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(packet->data)), "hello");
    EXPECT_EQ(pair.clientId.BinaryAddress, htonl(INADDR_LOOPBACK));
    pair.tcp.DeallocatePacket(packet);
}

TEST(TCPInterface, RemoteCloseIsReportedOnce)
{
    ListeningPair pair;
    pair.client.close();
    EXPECT_EQ(waitForLost(pair.tcp), pair.clientId);
    EXPECT_FALSE(pumpUntil([&] { return pair.tcp.PollLostConnection() != UNASSIGNED_PLAYER_ID; },
                           std::chrono::milliseconds(300)));
}

TEST(TCPInterface, LocalCloseIsReportedOnceAndEndsTheSocket)
{
    ListeningPair pair;
    pair.tcp.CloseConnection(pair.clientId);
    EXPECT_EQ(waitForLost(pair.tcp), pair.clientId);
    EXPECT_TRUE(pair.client.waitForClose());
    EXPECT_FALSE(pumpUntil([&] { return pair.tcp.PollLostConnection() != UNASSIGNED_PLAYER_ID; },
                           std::chrono::milliseconds(300)));
}

TEST(TCPInterface, SendGoesToTheTargetOrToEveryConnection)
{
    ListeningPair pair;
    Socket second = Socket::connectTo(pair.tcp.GetListenPort());
    PlayerID secondId = UNASSIGNED_PLAYER_ID;
    ASSERT_TRUE(pumpUntil([&] { return (secondId = pair.tcp.PollNewConnection()) != UNASSIGNED_PLAYER_ID; }));

    pair.tcp.Send("one", 3, secondId);
    EXPECT_EQ(second.readAtLeast(3), "one");
    pair.tcp.Send("all", 3, UNASSIGNED_PLAYER_ID);
    EXPECT_EQ(pair.client.readAtLeast(3), "all") << "the targeted block went to the second client only";
    EXPECT_EQ(second.readAtLeast(3), "all");
}

TEST(TCPInterface, SendWithoutConnectionsIsDropped)
{
    TCPInterface tcp;
    ASSERT_TRUE(tcp.Start(0, 4, "127.0.0.1"));
    tcp.Send("early", 5, UNASSIGNED_PLAYER_ID);
    Socket client = Socket::connectTo(tcp.GetListenPort());
    ASSERT_TRUE(pumpUntil([&] { return tcp.PollNewConnection() != UNASSIGNED_PLAYER_ID; }));
    tcp.Send("late", 4, UNASSIGNED_PLAYER_ID);
    EXPECT_EQ(client.readAtLeast(4), "late");
}

TEST(TCPInterface, ServesSocketsWithDescriptorsAbove1024)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 1200)
        GTEST_SKIP() << "descriptor limit too low";
    const rlimit saved = limit;
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 1200);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    // Fill the low descriptors so the interface's sockets land above the select limit.
    std::vector<int> filler;
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0 && fd < 1100; fd = ::open("/dev/null", O_RDONLY))
        filler.push_back(fd);
    {
        ListeningPair pair;
        ASSERT_TRUE(pair.client.valid());
        EXPECT_GT(pair.client.handle(), 1024);
        ASSERT_TRUE(pair.client.sendAll("high"));
        EXPECT_EQ(receiveBytes(pair.tcp, 4), "high");
        pair.tcp.Send("back", 4, pair.clientId);
        EXPECT_EQ(pair.client.readAtLeast(4), "back");
    }
    for (int fd : filler)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(TCPInterface, ConnectResolvesTheHostNameAndTalksBothWays)
{
    Socket server = Socket::listenOnLoopback();
    TCPInterface tcp;
    ASSERT_TRUE(tcp.Start(0, 0));
    const PlayerID remote = tcp.Connect("localhost", server.localPort());
    ASSERT_NE(remote, UNASSIGNED_PLAYER_ID);
    EXPECT_EQ(remote.BinaryAddress, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(remote.Port, server.localPort());
    EXPECT_EQ(tcp.PollNewConnection(), UNASSIGNED_PLAYER_ID) << "outgoing connections are not reported as new";

    Socket accepted = server.accept();
    ASSERT_TRUE(accepted.valid());
    tcp.Send("HELO\r\n", 6, remote);
    EXPECT_EQ(accepted.readAtLeast(6), "HELO\r\n");
    ASSERT_TRUE(accepted.sendAll("250 ok\r\n"));
    EXPECT_EQ(receiveBytes(tcp, 8), "250 ok\r\n");
}

TEST(TCPInterface, ConnectToUnknownHostOrClosedPortFails)
{
    TCPInterface tcp;
    ASSERT_TRUE(tcp.Start(0, 0));
    EXPECT_EQ(tcp.Connect("no-such-host.invalid", 25), UNASSIGNED_PLAYER_ID);
    std::uint16_t closedPort;
    {
        Socket probe = Socket::listenOnLoopback();
        closedPort = probe.localPort();
    }
    EXPECT_EQ(tcp.Connect("127.0.0.1", closedPort), UNASSIGNED_PLAYER_ID);
}

TEST(TCPInterface, SendingToAClosedPeerLeavesTheProcessAlive)
{
    // The first block to a closed peer draws a reset, the next one a broken pipe. The thread
    // notices the close only when it polls, so a few rounds make sure writes come first.
    const std::string block(512, 'x');
    for (int round = 0; round < 8; ++round) {
        ListeningPair pair;
        pair.client.close();
        for (int i = 0; i < 4; ++i)
            pair.tcp.Send(block.data(), static_cast<std::uint32_t>(block.size()), pair.clientId);
        EXPECT_EQ(waitForLost(pair.tcp), pair.clientId);
    }
}

// Two connected sockets on loopback: the listener's accepted end and the client end.
struct SocketPair {
    Socket listener = Socket::listenOnLoopback();
    Socket client = Socket::connectTo(listener.localPort());
    Socket server = listener.accept();
};

TEST(TCPInterfaceSendWhole, WritingAfterThePeerClosedFailsWithoutSignal)
{
    SocketPair pair;
    ASSERT_TRUE(pair.server.valid());
    pair.client.close();
    ASSERT_TRUE(pair.server.waitForClose()) << "the peer's end has arrived";
    const std::atomic<bool> running{true};
    const std::string block(512, 'x');
    // The first write draws a reset from the closed peer; the one after it meets a broken pipe.
    bool written = true;
    for (int i = 0; i < 3 && written; ++i)
        written = TCPInterface::SendWhole(pair.server.handle(), block.data(), 512, 1000, running);
    EXPECT_FALSE(written);
}

TEST(TCPInterfaceSendWhole, GivesUpOnAPeerThatDoesNotRead)
{
    SocketPair pair;
    const std::atomic<bool> running{true};
    const std::string block(32 << 20, 'q');
    EXPECT_FALSE(TCPInterface::SendWhole(pair.server.handle(), block.data(), static_cast<std::uint32_t>(block.size()),
                                         100, running));
    const std::atomic<bool> stopped{false};
    EXPECT_FALSE(TCPInterface::SendWhole(pair.server.handle(), block.data(), static_cast<std::uint32_t>(block.size()),
                                         60000, stopped));
}

TEST(TCPInterfaceSendWhole, CompletesAShortWrite)
{
    SocketPair pair;
    const std::atomic<bool> running{true};
    std::string block(4 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i % 251);
    std::string received;
    std::thread reader([&] { received = pair.client.readAtLeast(block.size(), std::chrono::seconds(20)); });
    EXPECT_TRUE(TCPInterface::SendWhole(pair.server.handle(), block.data(), static_cast<std::uint32_t>(block.size()),
                                        5000, running));
    reader.join();
    EXPECT_EQ(received, block);
}

TEST(TCPInterface, PeerThatStopsReadingIsClosedAfterTheTimeLimit)
{
    ListeningPair pair(200);
    const std::string block(1 << 20, 'y');
    for (int i = 0; i < 32; ++i)
        pair.tcp.Send(block.data(), static_cast<std::uint32_t>(block.size()), pair.clientId);
    EXPECT_EQ(waitForLost(pair.tcp), pair.clientId);
}

TEST(TCPInterface, StopReturnsWhileAClientDoesNotRead)
{
    auto pair = std::make_unique<ListeningPair>(60000);
    const std::string block(1 << 20, 'z');
    for (int i = 0; i < 32; ++i)
        pair->tcp.Send(block.data(), static_cast<std::uint32_t>(block.size()), pair->clientId);
    // The thread is writing; 32 MiB cannot fit the socket buffers, so it stalls.
    ASSERT_FALSE(pair->client.readAtLeast(1).empty());
    const auto started = std::chrono::steady_clock::now();
    pair->tcp.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(TCPInterfaceDeathTest, PacketsGoBackInTheOrderTheyWereTaken)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ListeningPair pair;
            pair.client.sendAll("a");
            Packet* first = nullptr;
            pumpUntil([&] { return (first = pair.tcp.Receive()) != nullptr; });
            pair.client.sendAll("b");
            Packet* second = nullptr;
            pumpUntil([&] { return (second = pair.tcp.Receive()) != nullptr; });
            pair.tcp.DeallocatePacket(second);
        },
        "CheckReadUnlockOrder");
}

} // namespace
