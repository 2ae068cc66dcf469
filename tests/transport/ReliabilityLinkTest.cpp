/*
 * Sends numbered messages between two reliability layers and checks at the far end that they
 * arrive whole, once and in order. The tests built on LayerPair queue all their messages first,
 * then step simulated time in cycles until enough has arrived, and only then compare what was
 * collected. Since every message carries its channel and number, the receiving side can be judged
 * from the bytes alone. The last test runs the same kind of traffic over real loopback sockets,
 * where real time has to pass.
 */
#include "LayerHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace Net;

namespace {

// Byte 0 is the channel, bytes 1 to 4 hold n with the lowest byte first, and the rest is filler
// that depends on n and the position, so swapped or shifted contents show up. For example,
// numbered(5, 300) gives 5, 44, 1, 0, 0, 57, 58, 59.
std::vector<unsigned char> numbered(std::uint8_t channel, std::uint32_t n, std::size_t size = 8)
{
    // The channel and number need five bytes, so a smaller size is raised to five.
    std::vector<unsigned char> bytes(std::max<std::size_t>(size, 5));
    bytes[0] = channel;
    for (int i = 0; i < 4; ++i)
        bytes[1 + i] = static_cast<unsigned char>(n >> (8 * i));
    for (std::size_t i = 5; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(n * 7 + i);
    return bytes;
}

// Runs cycles until done() or a bound on simulated time.
template <class Done>
void runUntil(LayerPair& pair, Done done, int maxCycles)
{
    // done() is tested before each cycle, so a condition already met costs none. Nothing tells the
    // caller which limit ended the loop, so callers must assert the result themselves.
    for (int i = 0; i < maxCycles && !done(); ++i)
        pair.cycle();
}

} // namespace

TEST(ReliabilityLink, ReliableOrderedOverALosslessLink)
{
    LayerPair pair;
    pair.a.SetPing(20);
    pair.b.SetPing(20);
    const int perChannel = 300;
    for (int i = 0; i < perChannel; ++i)
        for (std::uint8_t channel : {0, 5, 31})
            ASSERT_TRUE(pair.send(pair.a, numbered(channel, i), DELIVERY_RELIABLE_ORDERED, channel));
    // Delivery alone is not enough to stop on: the checks below also want nothing left
    // unacknowledged at the sender, which takes further cycles after the last message arrives.
    runUntil(pair, [&] { return pair.atB.size() == 3u * perChannel && !pair.a.IsDataWaiting(); }, 5000);
    ASSERT_EQ(pair.atB.size(), 3u * perChannel);
    // A channel's counter starts at 0 on first use. Order is checked within each channel only, as
    // the three may interleave freely.
    std::map<int, std::uint32_t> next;
    for (const Message& m : pair.atB) {
        EXPECT_EQ(numberOf(m), next[m.bytes[0]]++);
        EXPECT_EQ(m.bytes, numbered(m.bytes[0], numberOf(m)));
    }
    const TransportStatistics sent = pair.a.GetStatistics();
    EXPECT_EQ(sent.messagesSent[PRIORITY_HIGH], 3u * perChannel);
    // Nothing is lost here, so any resend would mean the sender gave up on a message too early.
    EXPECT_EQ(sent.messagesResent, 0u);
    EXPECT_EQ(sent.messagesWaitingForAck, 0u);
    EXPECT_FALSE(pair.a.IsDataWaiting());
    EXPECT_FALSE(pair.b.IsDataWaiting());
    EXPECT_EQ(pair.toA.invalid + pair.toB.invalid, 0);
}

TEST(ReliabilityLink, LossyLinkDeliversExactlyOnceInOrder)
{
    LayerPair pair(7);
    pair.network.conditions = {0.10, 0.10, 0.10, 5000, 30000};
    for (ReliabilityLayer* l : {&pair.a, &pair.b})
        l->SetPing(50);
    const int perChannel = 1000;
    std::vector<std::vector<unsigned char>> bigOnes;
    for (std::size_t size : {std::size_t{1} << 20, std::size_t{70000}})
        bigOnes.push_back(numbered(9, static_cast<std::uint32_t>(size), size));
    int sequencedSent = 0;
    for (int i = 0; i < perChannel; ++i) {
        for (std::uint8_t channel : {0, 3, 17})
            pair.send(pair.a, numbered(channel, i), DELIVERY_RELIABLE_ORDERED, channel);
        // Runs for i = 0, 100, ... 900, so ten messages numbered 0 to 9 go out on each sequenced
        // channel.
        if (i % 100 == 0) {
            pair.send(pair.a, numbered(20, sequencedSent), DELIVERY_RELIABLE_SEQUENCED, 20);
            pair.send(pair.a, numbered(21, sequencedSent), DELIVERY_UNRELIABLE_SEQUENCED, 21);
            ++sequencedSent;
        }
        if (i == 10 || i == 500)
            pair.send(pair.a, bigOnes[i == 10 ? 0 : 1], DELIVERY_RELIABLE_ORDERED, 9);
    }
    // Traffic in the other direction too, so both sides carry acknowledgements and messages.
    for (int i = 0; i < 500; ++i)
        pair.send(pair.b, numbered(1, i), DELIVERY_RELIABLE_ORDERED, 1);

    // Sequenced messages may be skipped when a newer one overtakes them, so only channels below 20
    // have a total that can be waited for: 3 * 1000 small messages plus the two big ones.
    auto orderedAtB = [&] {
        return std::count_if(pair.atB.begin(), pair.atB.end(), [](const Message& m) { return m.bytes[0] < 20; });
    };
    runUntil(pair, [&] { return orderedAtB() == 3 * perChannel + 2 && pair.atA.size() == 500; }, 200000);
    ASSERT_EQ(orderedAtB(), 3 * perChannel + 2);
    ASSERT_EQ(pair.atA.size(), 500u);

    std::map<int, std::uint32_t> next;
    // Starting at -1 lets number 0 pass the strictly-greater check, which allows gaps but no
    // repeats or steps back.
    std::map<int, long long> lastSequenced{{20, -1}, {21, -1}};
    int big = 0;
    for (const Message& m : pair.atB) {
        const int channel = m.bytes[0];
        if (channel == 9) {
            EXPECT_EQ(m.bytes, bigOnes[big]);
            ++big;
        } else if (channel >= 20) {
            EXPECT_GT(static_cast<long long>(numberOf(m)), lastSequenced[channel]) << "sequenced went backwards";
            lastSequenced[channel] = numberOf(m);
        } else {
            EXPECT_EQ(numberOf(m), next[channel]++) << "channel " << channel;
        }
    }
    EXPECT_EQ(big, 2);
    EXPECT_EQ(lastSequenced[20], sequencedSent - 1); // the newest reliable sequenced one always arrives
    for (std::uint32_t i = 0; i < pair.atA.size(); ++i)
        EXPECT_EQ(numberOf(pair.atA[i]), i);

    const TransportStatistics sent = pair.a.GetStatistics();
    EXPECT_GT(sent.messagesSent[PRIORITY_HIGH], 0u);
    // These counts show that the link really caused resends, duplicates and reordering; without
    // them the test could pass on a link that did no harm.
    EXPECT_GT(sent.messagesResent, 0u);
    const TransportStatistics received = pair.b.GetStatistics();
    EXPECT_GT(received.duplicateMessagesReceived, 0u);
    EXPECT_GT(received.orderedOutOfOrder, 0u);
    EXPECT_EQ(pair.toA.invalid + pair.toB.invalid, 0);
    EXPECT_FALSE(pair.a.IsConnectionDead());
}

TEST(ReliabilityLink, SerialsWrapOverALossyLink)
{
    LayerPair pair(11);
    pair.network.conditions = {0.10, 0.10, 0.10, 5000, 30000};
    pair.a.SetPing(50);
    pair.b.SetPing(50);
    // More than the 65,536 values a 16-bit number can hold, while the number inside each message
    // is 32 bits wide and stays unique.
    const std::uint32_t count = 70000;
    for (std::uint32_t i = 0; i < count; ++i)
        pair.send(pair.a, numbered(0, i, 5), DELIVERY_RELIABLE_ORDERED, 0);
    runUntil(pair, [&] { return pair.atB.size() == count; }, 400000);
    ASSERT_EQ(pair.atB.size(), count);
    // Asserting here stops at the first wrong message instead of reporting up to 70,000 failures.
    for (std::uint32_t i = 0; i < count; ++i)
        ASSERT_EQ(numberOf(pair.atB[i]), i);
    EXPECT_FALSE(pair.a.IsConnectionDead());
}

#include "transport/Clock.h"
#include "transport/UDPDatagramSocket.h"

#include <arpa/inet.h>
#include <thread>

TEST(ReliabilityLink, TwoLayersOverLoopbackUdp)
{
    // Port 0 lets the system pick a free port, so the addresses below can only be built once both
    // sockets are open.
    UDPDatagramSocket client, server;
    ASSERT_TRUE(client.Open(0, "127.0.0.1"));
    ASSERT_TRUE(server.Open(0, "127.0.0.1"));
    server.SetServerSide(true); // unscrambles what arrives, sends plain
    const PlayerID clientAddress{htonl(INADDR_LOOPBACK), client.LocalPort()};
    const PlayerID serverAddress{htonl(INADDR_LOOPBACK), server.LocalPort()};

    ReliabilityLayer atClient, atServer;
    LayerReceiver toClient(atClient), toServer(atServer);
    atClient.SetPing(10);
    atServer.SetPing(10);
    const int count = 40;
    for (int i = 0; i < count; ++i) {
        // The length passed to Send is in bits, 30 * 8 = 240. This buffer is gone after each pass,
        // so the layers must not hold on to it.
        auto bytes = numbered(2, i, 30);
        atClient.Send(reinterpret_cast<const char*>(bytes.data()), 30 * 8, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 2,
                      true, 576);
        atServer.Send(reinterpret_cast<const char*>(bytes.data()), 30 * 8, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 2,
                      true, 576);
    }
    std::vector<Message> gotServer, gotClient;
    int error = 0;
    for (int cycle = 0; cycle < 1000 && (gotServer.size() < count || gotClient.size() < count); ++cycle) {
        // Both sockets are emptied before the updates, so what came in during the pause is handled
        // in this pass. The loop relies on the call returning zero or less once nothing is
        // waiting.
        while (client.ReceiveDatagram(&toClient, &error) > 0) {
        }
        while (server.ReceiveDatagram(&toServer, &error) > 0) {
        }
        atClient.Update(&client, serverAddress, 576);
        atServer.Update(&server, clientAddress, 576);
        LayerPair::collect(atClient, gotClient);
        LayerPair::collect(atServer, gotServer);
        // With 1000 passes of at least 5 ms, a stalled exchange gets at least five seconds before
        // the size checks fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(gotServer.size(), static_cast<std::size_t>(count));
    ASSERT_EQ(gotClient.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(gotServer[i].bytes, numbered(2, i, 30));
        EXPECT_EQ(gotClient[i].bytes, numbered(2, i, 30));
    }
    EXPECT_EQ(toServer.invalid + toClient.invalid, 0);
}
