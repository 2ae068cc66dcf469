/*
 * Exercises a TCP interface over real loopback sockets: starting and stopping, connecting in both
 * directions, moving bytes, and what happens when a peer closes, stops reading or sends too much.
 * The interface works on a thread of its own, so results are awaited by polling it through
 * pumpUntil until a condition holds or a deadline passes. Polling for a new or lost connection
 * takes the report away, so a test that needs the id keeps the value that ended the wait. Received
 * packets are copied and then handed back in the order they were taken. The limit tests change one
 * limit and push the others out of reach, so that the cause of a close is known.
 */
#include "LoopbackSocket.h"
#include "transport/tcp/TCPInterface.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using tcptest::pumpUntil;
using tcptest::Socket;
using Net::TCPInterface;

namespace {

// A started listening interface on 127.0.0.1 and a client connected to it, accepted.
struct ListeningPair {
    // Members are destroyed in reverse order, so the client goes before the interface it is
    // connected to.
    TCPInterface tcp;
    Socket client;
    // Keeps the unassigned value if no connection is reported before the wait ends; the
    // constructor then records a failure but the test body still runs.
    PlayerID clientId = UNASSIGNED_PLAYER_ID;

    // configure sets the interface up before it starts; clientReceiveBuffer, when not 0, keeps
    // the client's window small, so that a few megabytes fill what the sockets take.
    explicit ListeningPair(std::uint32_t sendTimeLimitMs = 5000,
                           const std::function<void(TCPInterface&)>& configure = nullptr, int clientReceiveBuffer = 0)
    {
        // The time limit and the caller's settings go in before Start, so they are in force when
        // the first connection arrives.
        tcp.SetSendTimeLimit(sendTimeLimitMs);
        if (configure)
            configure(tcp);
        // Port 0 lets the system pick a free port, which GetListenPort then gives. The checks are
        // EXPECT because a gtest ASSERT returns from its function and cannot be used in a
        // constructor.
        EXPECT_TRUE(tcp.Start(0, 8, "127.0.0.1"));
        client = Socket::connectTo(tcp.GetListenPort(), clientReceiveBuffer);
        EXPECT_TRUE(client.valid());
        // The assignment inside the condition keeps the id that ended the wait; a second poll
        // would not give the same report again.
        EXPECT_TRUE(pumpUntil([&] { return (clientId = tcp.PollNewConnection()) != UNASSIGNED_PLAYER_ID; }));
    }
};

// Gathers received bytes until at least want have arrived. The result of the wait is ignored: on a
// timeout the caller gets what came so far, and its own comparison fails. The result can also be
// longer than want, since blocks are appended whole.
std::string receiveBytes(TCPInterface& tcp, std::size_t want, std::vector<std::uint32_t>* lengths = nullptr)
{
    std::string out;
    pumpUntil([&] {
        // Empties the queue on each round and returns each packet before taking the next, which
        // keeps the order that DeallocatePacket insists on.
        while (Packet* packet = tcp.Receive()) {
            // Reads one byte past the payload: the NUL is stored after the block and is not
            // counted in length.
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

// Returns the unassigned id if nothing is lost within the limit, so comparing with an expected id
// also catches a timeout. serial, when given, receives the serial of the lost connection.
PlayerID waitForLost(TCPInterface& tcp, std::chrono::milliseconds limit = std::chrono::seconds(5),
                     std::uint64_t* serial = nullptr)
{
    PlayerID lost = UNASSIGNED_PLAYER_ID;
    pumpUntil([&] { return (lost = tcp.PollLostConnection(serial)) != UNASSIGNED_PLAYER_ID; }, limit);
    return lost;
}

// The counterpart of waitForLost for accepted connections, with the default deadline of pumpUntil.
PlayerID waitForNew(TCPInterface& tcp, std::uint64_t* serial = nullptr)
{
    PlayerID added = UNASSIGNED_PLAYER_ID;
    pumpUntil([&] { return (added = tcp.PollNewConnection(serial)) != UNASSIGNED_PLAYER_ID; });
    return added;
}

// The next received block's bytes and the serial of the connection it came from.
std::pair<std::string, std::uint64_t> receiveBlock(TCPInterface& tcp)
{
    // Starts as an empty string with serial 0, which is what the caller gets if no block arrives
    // in time.
    std::pair<std::string, std::uint64_t> block;
    pumpUntil([&] {
        Packet* packet = tcp.Receive();
        if (!packet)
            return false;
        // Both the bytes and the serial are taken from the packet while it is still held, because
        // it is given back on the next line.
        block = {std::string(reinterpret_cast<const char*>(packet->data), packet->length), tcp.SerialOf(packet)};
        tcp.DeallocatePacket(packet);
        return true;
    });
    return block;
}

// A small window on the client: the sockets between it and the interface take a few megabytes
// at most (the sending side's buffer tops out at 4 MiB on common systems), so 8 MiB stalls.
constexpr int kSmallWindow = 16 * 1024;
// The stalling tests send this many blocks of 1 << 20 bytes: 8 * 1048576 = 8388608 bytes in all.
constexpr int kStallingMiB = 8;

TEST(TCPInterface, StartsOnceUntilStoppedAndReceivesNothingBeforeStart)
{
    TCPInterface tcp;
    EXPECT_EQ(tcp.Receive(), nullptr);
    ASSERT_TRUE(tcp.Start(0, 4, "127.0.0.1"));
    // A second Start is refused while the first is in force, even with the same arguments.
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
    // The text cannot be used as a listen address, so Start fails after it was asked to listen;
    // the next call shows that nothing of this attempt blocks a new one.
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
    // There is a real listener on the port, so the failure comes from the interface not being
    // started and not from a refused connection.
    Socket server = Socket::listenOnLoopback();
    EXPECT_EQ(tcp.Connect("127.0.0.1", server.localPort()), UNASSIGNED_PLAYER_ID);
}

TEST(TCPInterface, LargeBlockArrivesWholeWithTrailingNul)
{
    ListeningPair pair;
    std::string block(10000, '\0');
    // The factor 7 is odd, so the pattern runs through all 256 byte values before it repeats. That
    // includes NUL inside the data (i = 219 gives 1536, which is 0 in a byte), so a receiver that
    // stopped at a NUL would be caught.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7 + 3);
    ASSERT_TRUE(pair.client.sendAll(block));
    std::vector<std::uint32_t> lengths;
    EXPECT_EQ(receiveBytes(pair.tcp, block.size(), &lengths), block);
    // 10000 bytes do not fit one read: even a full first block of 8096 leaves 1904 for another.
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
    // Builds the string without a length, so it relies on the NUL that follows the payload.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(packet->data)), "hello");
    // The address is held in network byte order, hence the htonl.
    EXPECT_EQ(pair.clientId.BinaryAddress, htonl(INADDR_LOOPBACK));
    pair.tcp.DeallocatePacket(packet);
}

TEST(TCPInterface, RemoteCloseIsReportedOnce)
{
    ListeningPair pair;
    pair.client.close();
    EXPECT_EQ(waitForLost(pair.tcp), pair.clientId);
    // Here the wait is expected to run out: for 300 ms no second report may appear.
    EXPECT_FALSE(pumpUntil([&] { return pair.tcp.PollLostConnection() != UNASSIGNED_PLAYER_ID; },
                           std::chrono::milliseconds(300)));
}

TEST(TCPInterface, LocalCloseIsReportedOnceAndEndsTheSocket)
{
    ListeningPair pair;
    // A close asked for by the local side is reported through the same lost queue as a remote one.
    pair.tcp.CloseConnection(pair.clientId);
    EXPECT_EQ(waitForLost(pair.tcp), pair.clientId);
    EXPECT_TRUE(pair.client.waitForClose());
    EXPECT_FALSE(pumpUntil([&] { return pair.tcp.PollLostConnection() != UNASSIGNED_PLAYER_ID; },
                           std::chrono::milliseconds(300)));
}

TEST(TCPInterface, ConnectionsFromOneAddressAndPortAreToldApartByTheirSerials)
{
    TCPInterface tcp;
    ASSERT_TRUE(tcp.Start(0, 8, "127.0.0.1"));
    // Source port 0 lets the system choose; the port it chose comes back in address.Port and is
    // used again for the second connection.
    Socket old = Socket::connectFrom(0, tcp.GetListenPort());
    std::uint64_t oldSerial = 0;
    const PlayerID address = waitForNew(tcp, &oldSerial);
    ASSERT_NE(address, UNASSIGNED_PLAYER_ID);
    EXPECT_NE(oldSerial, 0u);
    ASSERT_TRUE(old.sendAll("old"));
    EXPECT_EQ(receiveBlock(tcp), std::make_pair(std::string("old"), oldSerial));

    // A reset frees the port at once: the next connection comes from the same address and port.
    old.reset();
    Socket fresh = Socket::connectFrom(address.Port, tcp.GetListenPort());
    ASSERT_TRUE(fresh.valid());
    std::uint64_t freshSerial = 0;
    // The new connection has an id equal to the old one, so from here on the serial is what tells
    // them apart.
    EXPECT_EQ(waitForNew(tcp, &freshSerial), address);
    EXPECT_NE(freshSerial, oldSerial);
    std::uint64_t lostSerial = 0;
    EXPECT_EQ(waitForLost(tcp, std::chrono::seconds(5), &lostSerial), address);
    // The loss is reported after a connection with the same id was accepted, so without the serial
    // a user could drop the wrong one.
    EXPECT_EQ(lostSerial, oldSerial);
    ASSERT_TRUE(fresh.sendAll("fresh"));
    EXPECT_EQ(receiveBlock(tcp), std::make_pair(std::string("fresh"), freshSerial));

    // What names the old connection never reaches the new one. The close is taken before the
    // block sent after it is written.
    tcp.Send("stale", 5, address, oldSerial);
    tcp.CloseConnection(address, oldSerial);
    tcp.Send("after", 5, address, freshSerial);
    // A leaked "stale" would come first in the stream and break the comparison.
    EXPECT_EQ(fresh.readAtLeast(5), "after");
    tcp.Send("still", 5, address, freshSerial);
    EXPECT_EQ(fresh.readAtLeast(5), "still") << "the new connection stays open";
    // The close with the old serial must not produce a loss report either.
    EXPECT_EQ(tcp.PollLostConnection(), UNASSIGNED_PLAYER_ID);
}

TEST(TCPInterface, SendGoesToTheTargetOrToEveryConnection)
{
    ListeningPair pair;
    Socket second = Socket::connectTo(pair.tcp.GetListenPort());
    PlayerID secondId = UNASSIGNED_PLAYER_ID;
    ASSERT_TRUE(pumpUntil([&] { return (secondId = pair.tcp.PollNewConnection()) != UNASSIGNED_PLAYER_ID; }));

    pair.tcp.Send("one", 3, secondId);
    EXPECT_EQ(second.readAtLeast(3), "one");
    // As a target, the unassigned id means every connection.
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
    // The client reads "late" first, which shows that "early" was dropped and not kept for the
    // next connection.
    EXPECT_EQ(client.readAtLeast(4), "late");
}

TEST(TCPInterface, ServesSocketsWithDescriptorsAbove1024)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // 1200 leaves room above the 1100 descriptors taken below for the sockets of the pair.
    if (limit.rlim_max < 1200)
        GTEST_SKIP() << "descriptor limit too low";
    const rlimit saved = limit;
    // Takes the larger value so that a soft limit that is already higher is not lowered.
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 1200);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    // Fill the low descriptors so the interface's sockets land above the select limit.
    std::vector<int> filler;
    // open returns the lowest free number, so the loop uses up the numbers below 1100 and later
    // sockets get higher ones.
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0 && fd < 1100; fd = ::open("/dev/null", O_RDONLY))
        filler.push_back(fd);
    {
        // The pair lives in its own block, so its sockets are gone before the descriptor limit is
        // put back.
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
    // Connect can succeed before the server calls accept, because the system completes the
    // handshake for a listening socket. That lets one thread play both sides.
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
    // The top-level name invalid is reserved and does not resolve, so the failure is in the name
    // lookup.
    EXPECT_EQ(tcp.Connect("no-such-host.invalid", 25), UNASSIGNED_PLAYER_ID);
    std::uint16_t closedPort;
    {
        // Borrows a free port from the system; when probe is destroyed at the end of the block,
        // nothing listens there and the connect is refused.
        Socket probe = Socket::listenOnLoopback();
        closedPort = probe.localPort();
    }
    EXPECT_EQ(tcp.Connect("127.0.0.1", closedPort), UNASSIGNED_PLAYER_ID);
}

// Writing to a broken pipe raises SIGPIPE by default, which would end the whole test program and
// not just fail one check.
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

TEST(TCPInterface, PeerThatStopsReadingIsClosedAfterTheTimeLimit)
{
    // 200 ms is short enough to expire soon after the stall, and the small client window makes the
    // stall certain with 8 MiB sent.
    ListeningPair pair(200, nullptr, kSmallWindow);
    pair.tcp.SetOutputLimit(std::uint64_t{64} << 20); // the time limit is what ends it here
    const std::string block(1 << 20, 'y');
    for (int i = 0; i < kStallingMiB; ++i)
        pair.tcp.Send(block.data(), static_cast<std::uint32_t>(block.size()), pair.clientId);
    // The limit counts from the stall; the deadline only bounds a slow (sanitised, loaded) run.
    EXPECT_EQ(waitForLost(pair.tcp, std::chrono::seconds(30)), pair.clientId);
}

TEST(TCPInterface, OutputIsWrittenBeforeTheReaderIsJudged)
{
    // Every look at this clock is a second after the last, so any wait at all passes the limit:
    // only a socket that refuses bytes may end the connection.
    std::atomic<NetTime> now{0};
    // The clock is installed before the interface starts. now is declared before pair and so
    // outlives the thread that calls it, and it is atomic because that thread changes it. The
    // calls give 1000, 2000, 3000 and so on, each step well over the limit of 200.
    ListeningPair pair(200, [&](TCPInterface& tcp) { tcp.SetClock([&] { return now += 1000; }); });
    const std::string block(4096, 'r');
    for (int i = 0; i < 8; ++i) {
        pair.tcp.Send(block.data(), static_cast<std::uint32_t>(block.size()), pair.clientId);
        // Reading each block before the next is sent keeps the socket able to take bytes, so no
        // refusal occurs that could count against the client.
        ASSERT_EQ(pair.client.readAtLeast(block.size()), block) << "block " << i;
    }
    EXPECT_EQ(pair.tcp.PollLostConnection(), UNASSIGNED_PLAYER_ID);
}

TEST(TCPInterface, StopReturnsWhileAClientDoesNotRead)
{
    // With a send time limit of 60 seconds, the stalled connection is not closed for slowness
    // during the test, so Stop has to deal with it.
    auto pair = std::make_unique<ListeningPair>(60000, nullptr, kSmallWindow);
    pair->tcp.SetOutputLimit(std::uint64_t{64} << 20);
    const std::string block(1 << 20, 'z');
    for (int i = 0; i < kStallingMiB; ++i)
        pair->tcp.Send(block.data(), static_cast<std::uint32_t>(block.size()), pair->clientId);
    // The thread is writing; the output cannot fit the socket buffers, so it stalls.
    ASSERT_FALSE(pair->client.readAtLeast(1).empty());
    const auto started = std::chrono::steady_clock::now();
    // The bound of 5 seconds is far below the time limit, so a Stop that waited for the stalled
    // write would fail the check.
    pair->tcp.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(TCPInterface, LargeOutputArrivesWholeAtTheReadersPace)
{
    ListeningPair pair;
    // 8 MiB is twice the block, so the block alone cannot pass the output limit.
    pair.tcp.SetOutputLimit(std::uint64_t{8} << 20);
    std::string block(4 << 20, '\0');
    // 251 shares no factor with powers of two, so a piece lost or repeated at a usual buffer size
    // shifts the pattern and shows in the comparison.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i % 251);
    std::string received;
    // Reads on a second thread while the block is being written. received belongs to that thread
    // until the join, after which it can be compared.
    std::thread reader([&] { received = pair.client.readAtLeast(block.size(), std::chrono::seconds(20)); });
    pair.tcp.Send(block.data(), static_cast<std::uint32_t>(block.size()), pair.clientId);
    reader.join();
    EXPECT_EQ(received, block);
    EXPECT_EQ(pair.tcp.UnsentOutputBytes(), 0u);
}

TEST(TCPInterface, PeerThatDoesNotReadIsClosedPastTheOutputLimit)
{
    // A time limit far beyond the test: only the amount held can end the connection.
    ListeningPair pair(600000);
    constexpr std::uint64_t kLimit = 256 * 1024;
    pair.tcp.SetOutputLimit(kLimit);
    const std::string block(16 * 1024, 'o');
    PlayerID lost = UNASSIGNED_PLAYER_ID;
    // Socket buffers take some megabytes first; past them, what waits for this peer stays bounded.
    const bool closed = pumpUntil([&] {
        // One round offers 16 * 16 KiB = 256 KiB, which is the whole limit, so rounds soon outrun
        // a peer that takes nothing.
        for (int i = 0; i < 16; ++i)
            pair.tcp.Send(block.data(), static_cast<std::uint32_t>(block.size()), pair.clientId);
        EXPECT_LE(pair.tcp.UnsentOutputBytes(), kLimit);
        // The id is stored because this poll consumes the report, and it is compared after the
        // wait.
        lost = pair.tcp.PollLostConnection();
        return lost != UNASSIGNED_PLAYER_ID;
    });
    ASSERT_TRUE(closed);
    EXPECT_EQ(lost, pair.clientId);
    // Closing the connection also drops what was waiting for it, so the count returns to zero.
    EXPECT_EQ(pair.tcp.UnsentOutputBytes(), 0u);
}

TEST(TCPInterface, OnePeerPastTheOutputLimitLeavesTheOthersServed)
{
    ListeningPair pair(600000);
    pair.tcp.SetOutputLimit(256 * 1024);
    Socket reader = Socket::connectTo(pair.tcp.GetListenPort());
    PlayerID readerId = UNASSIGNED_PLAYER_ID;
    ASSERT_TRUE(pumpUntil([&] { return (readerId = pair.tcp.PollNewConnection()) != UNASSIGNED_PLAYER_ID; }));
    const std::string block(64 * 1024, 'b');
    std::string got;
    std::size_t sent = 0;
    // Takes what the reading client has at the moment without blocking: poll has a timeout of 0,
    // and recv runs only when there is something to read or the connection has ended.
    const auto drain = [&] {
        pollfd p{reader.handle(), POLLIN, 0};
        char buffer[65536];
        while (::poll(&p, 1, 0) > 0) {
            const ssize_t n = ::recv(reader.handle(), buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    };
    // Every block goes to both; the next one only once the reading client has the last.
    ASSERT_TRUE(pumpUntil(
        [&] {
            drain();
            // Sending waits until the reader has everything so far, so at most one 64 KiB block is
            // outstanding for it, a quarter of the limit. For the other client the blocks pile up
            // until the limit closes it.
            if (got.size() == sent) {
                pair.tcp.Send(block.data(), static_cast<std::uint32_t>(block.size()), UNASSIGNED_PLAYER_ID);
                sent += block.size();
            }
            return pair.tcp.PollLostConnection() == pair.clientId;
        },
        std::chrono::seconds(20)))
        << "the client that never reads is closed";
    pair.tcp.Send("after", 5, UNASSIGNED_PLAYER_ID);
    ASSERT_TRUE(pumpUntil([&] {
        drain();
        return got.size() >= 5 && got.compare(got.size() - 5, 5, "after") == 0;
    }));
    // The total is a multiple of 65536 plus the 5 bytes of "after"; a cut or repeated part of a
    // block would change the remainder.
    EXPECT_EQ(got.size() % block.size(), 5u) << "the reading client got whole blocks, then the later one";
    // The first byte that is not b must be the start of "after", so nothing foreign is mixed into
    // the blocks.
    EXPECT_EQ(got.find_first_not_of('b'), got.size() - 5);
}

TEST(TCPInterface, InputPastTheLimitWaitsInThePeerAndNoneIsLost)
{
    ListeningPair pair;
    constexpr std::uint32_t kLimit = 16 * 1024;
    pair.tcp.SetInputLimit(kLimit);
    std::string sent(4 << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i % 253);
    // sendAll has to run on its own thread because it blocks once the interface stops reading, and
    // this thread is the one that takes the input.
    std::thread writer([&] { EXPECT_TRUE(pair.client.sendAll(sent)); });
    // Nothing is taken: the interface reads until it holds the limit, then leaves the rest to
    // the socket buffers and the writer waits.
    ASSERT_TRUE(pumpUntil([&] { return pair.tcp.HeldInputBytes() >= kLimit; }));
    // The condition returns false on purpose, so the check inside is repeated for the full 300 ms.
    pumpUntil(
        [&] {
            // A read that starts just below the limit can carry the count past it by a block: up
            // to 16384 + 8096 = 24480 is accepted.
            EXPECT_LE(pair.tcp.HeldInputBytes(), kLimit + 8096u);
            return false;
        },
        std::chrono::milliseconds(300));
    // Taking blocks lowers the held count, which lets the interface read again and the writer go
    // on. The join comes after this, since the writer may be waiting for it.
    EXPECT_EQ(receiveBytes(pair.tcp, sent.size()), sent);
    writer.join();
    EXPECT_EQ(pair.tcp.HeldInputBytes(), 0u);
}

TEST(TCPInterface, HeldInputCountsEachBlockWithItsOverhead)
{
    ListeningPair pair;
    // A block of one byte costs that byte plus the fixed overhead, so many tiny blocks cannot hide
    // their memory use behind a small byte count.
    constexpr std::uint64_t kBlockCost = 1 + TCPInterface::kBlockOverhead;
    constexpr int kBlocks = 40;
    // One byte at a time, each read before the next is sent: every byte is a block of its own.
    for (int i = 1; i <= kBlocks; ++i) {
        ASSERT_TRUE(pair.client.sendAll("x"));
        ASSERT_TRUE(pumpUntil([&] { return pair.tcp.HeldInputBytes() >= kBlockCost * i; }))
            << "block " << i << " counted " << pair.tcp.HeldInputBytes();
    }
    // Exactly 40 costs: two bytes merged into one block would leave the count one overhead short.
    EXPECT_EQ(pair.tcp.HeldInputBytes(), kBlockCost * kBlocks);
    std::vector<std::uint32_t> lengths;
    EXPECT_EQ(receiveBytes(pair.tcp, kBlocks, &lengths), std::string(kBlocks, 'x'));
    EXPECT_EQ(lengths.size(), std::size_t{kBlocks});
    EXPECT_EQ(pair.tcp.HeldInputBytes(), 0u);
}

TEST(TCPInterface, InputHoldCountsForItsConnectionUntilReleased)
{
    ListeningPair pair;
    constexpr std::uint32_t kLimit = 4096;
    pair.tcp.SetInputLimit(kLimit);
    ASSERT_TRUE(pair.client.sendAll("first"));
    Packet* packet = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (packet = pair.tcp.Receive()) != nullptr; }));
    {
        TCPInterface::InputHold hold;
        // The hold is tied to the packet's connection while the packet is still held, and stays
        // tied after the packet is given back.
        pair.tcp.BindHold(packet, hold);
        pair.tcp.DeallocatePacket(packet);
        hold.Set(kLimit); // the user keeps a copy as large as the limit
        // The packet no longer counts, so the total is the 4096 bytes of the hold alone.
        EXPECT_EQ(pair.tcp.HeldInputBytes(), kLimit);
        // One block is always read; the connection is then left alone while the hold is full.
        ASSERT_TRUE(pair.client.sendAll("second"));
        std::string got = receiveBytes(pair.tcp, 6);
        EXPECT_EQ(got, "second");
        ASSERT_TRUE(pair.client.sendAll("third"));
        // "third" is sent while the hold is still full, and lowering the hold to 10 is what lets
        // it be read.
        hold.Set(10);
        EXPECT_EQ(receiveBytes(pair.tcp, 5), "third") << "read again once the hold is below the limit";
        EXPECT_EQ(pair.tcp.HeldInputBytes(), 10u);
    }
    EXPECT_EQ(pair.tcp.HeldInputBytes(), 0u) << "a destroyed hold gives its bytes up";
}

TEST(TCPInterface, ConnectionsPastTheLimitAreRefused)
{
    // The limit of 2 includes the client that the pair itself connects, so one more fits.
    ListeningPair pair(5000, [](TCPInterface& tcp) { tcp.SetConnectionLimit(2); });
    Socket second = Socket::connectTo(pair.tcp.GetListenPort());
    const PlayerID secondId = waitForNew(pair.tcp);
    ASSERT_NE(secondId, UNASSIGNED_PLAYER_ID);

    Socket refused = Socket::connectTo(pair.tcp.GetListenPort());
    ASSERT_TRUE(refused.valid()) << "the backlog takes it; the interface then closes it";
    EXPECT_TRUE(refused.waitForClose());
    EXPECT_EQ(pair.tcp.PollNewConnection(), UNASSIGNED_PLAYER_ID) << "a refused connection is never reported";

    // A connection that ends frees its place.
    second.close();
    // Waiting for the loss makes sure the place is free before the next client asks for it.
    EXPECT_EQ(waitForLost(pair.tcp), secondId);
    Socket later = Socket::connectTo(pair.tcp.GetListenPort());
    const PlayerID laterId = waitForNew(pair.tcp);
    ASSERT_NE(laterId, UNASSIGNED_PLAYER_ID);
    pair.tcp.Send("hello", 5, laterId);
    EXPECT_EQ(later.readAtLeast(5), "hello");
}

TEST(TCPInterface, KeepsServingWhileOutOfDescriptorsAndAcceptsOnceSomeAreFree)
{
    ListeningPair pair;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> filler;
    {
        rlimit low = saved;
        // Caps the limit at 4096 so that using up the descriptors takes a bounded number of dup
        // calls.
        low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
            filler.push_back(fd);
    }
    // One descriptor goes to a new client, which then waits in the backlog: the interface has
    // none left to take it with.
    ::close(filler.back());
    // The number now belongs to the new client's socket, so it must leave the list; otherwise the
    // cleanup loop would close that socket.
    filler.pop_back();
    Socket waiting = Socket::connectTo(pair.tcp.GetListenPort());
    // Results are kept in variables until the descriptors and the limit are restored, because a
    // failing ASSERT here would leave the test early and starve the tests after it.
    const bool waitingValid = waiting.valid();
    bool newClientSeen = false;
    // A lambda called on the spot, so that a failed step can return false without leaving the
    // test.
    const bool served = [&] {
        if (!pair.client.sendAll("still here"))
            return false;
        std::string got;
        if (!pumpUntil([&] {
                while (Packet* packet = pair.tcp.Receive()) {
                    got.append(reinterpret_cast<const char*>(packet->data), packet->length);
                    pair.tcp.DeallocatePacket(packet);
                }
                // Polling takes the report away, so a sighting is remembered in the flag.
                newClientSeen = newClientSeen || pair.tcp.PollNewConnection() != UNASSIGNED_PLAYER_ID;
                return got == "still here";
            }))
            return false;
        pair.tcp.Send("answer", 6, pair.clientId);
        return pair.client.readAtLeast(6) == "answer";
    }();
    for (int fd : filler)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(waitingValid);
    EXPECT_TRUE(served) << "a connection made before the descriptors ran out is read and answered";
    EXPECT_FALSE(newClientSeen) << "no descriptor was free for the waiting client";
    // If the client was already seen, its report is used up and waiting for another would time
    // out, so the flag is tested first.
    EXPECT_TRUE(newClientSeen || pumpUntil([&] { return pair.tcp.PollNewConnection() != UNASSIGNED_PLAYER_ID; }))
        << "the waiting client is taken once descriptors are free";
}

TEST(TCPInterfaceDeathTest, PacketsGoBackInTheOrderTheyWereTaken)
{
    // The threadsafe style runs the test program anew for the child instead of only forking, which
    // matters because other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process and must end it with the given text in its error
    // output. It gives the second packet back while the first is still out, which breaks the
    // order.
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
