// Two peers over an in-memory link that loses, duplicates and reorders datagrams, on a fake
// clock, each cycle run by the test: exact and fast.
#include "MemoryNetwork.h"
#include "PeerHarness.h"

#include <gtest/gtest.h>

#include <map>

using namespace Net;

namespace {

constexpr std::uint8_t kUserMessage = 120;

struct LossyPair {
    explicit LossyPair(std::uint32_t seed)
        : network(seed),
          endA(network.Add(loopback(1000))),
          endB(network.Add(loopback(2000))),
          atA(a),
          atB(b)
    {
        for (NetPeer* peer : {&a, &b})
            peer->SetClock([this] { return network.now; });
        a.UseDatagramSocket(&endA, endA.Address(), false);
        b.UseDatagramSocket(&endB, endB.Address(), false);
        b.SetMaximumIncomingConnections(2);
        EXPECT_TRUE(a.Initialize(2, 0, 0));
        EXPECT_TRUE(b.Initialize(2, 0, 0));
    }

    void cycle()
    {
        a.RunUpdateCycle();
        b.RunUpdateCycle();
        atA.drain();
        atB.drain();
        network.now += 10000;
    }

    // Cycles until done holds or the simulated time runs out.
    bool runUntil(const std::function<bool()>& done, std::uint64_t simulatedMs)
    {
        const std::uint64_t end = network.now + simulatedMs * 1000;
        while (network.now < end) {
            cycle();
            if (done())
                return true;
        }
        return false;
    }

    MemoryNetwork network;
    MemoryNetwork::Endpoint& endA;
    MemoryNetwork::Endpoint& endB;
    NetPeer a, b;
    Inbox atA, atB;
};

// Message number i of a sender: id, mode, 16-bit number, padding so that the messages fill many
// datagrams and losses hold later ordered ones back.
std::vector<unsigned char> numbered(DeliveryMode mode, int i)
{
    std::vector<unsigned char> bytes(120, static_cast<unsigned char>(i));
    bytes[0] = kUserMessage;
    bytes[1] = static_cast<unsigned char>(mode);
    bytes[2] = static_cast<unsigned char>(i & 0xFF);
    bytes[3] = static_cast<unsigned char>(i >> 8);
    return bytes;
}

} // namespace

TEST(NetPeerLossyLink, ConnectsAndDeliversReliableMessagesExactlyOnceThenStillCloses)
{
    LossyPair pair(7);
    pair.network.conditions.loss = 0.2;
    pair.network.conditions.duplicate = 0.05;
    pair.network.conditions.reorder = 0.2;

    ASSERT_TRUE(pair.a.Connect("127.0.0.1", 2000, nullptr, 0));
    ASSERT_TRUE(pair.runUntil(
        [&] {
            return pair.atA.count(ID_CONNECTION_REQUEST_ACCEPTED) == 1 && pair.atB.count(ID_NEW_INCOMING_CONNECTION) == 1;
        },
        9000));

    constexpr int kEach = 150;
    for (int i = 0; i < kEach; ++i) {
        for (DeliveryMode mode : {DELIVERY_RELIABLE, DELIVERY_RELIABLE_ORDERED}) {
            const auto bytes = numbered(mode, i);
            ASSERT_TRUE(pair.a.Send(reinterpret_cast<const char*>(bytes.data()), 120, PRIORITY_HIGH, mode, 2,
                                    pair.endB.Address(), false));
            ASSERT_TRUE(pair.b.Send(reinterpret_cast<const char*>(bytes.data()), 120, PRIORITY_HIGH, mode, 2,
                                    pair.endA.Address(), false));
        }
    }
    ASSERT_TRUE(pair.runUntil(
        [&] { return pair.atA.count(kUserMessage) >= 2 * kEach && pair.atB.count(kUserMessage) >= 2 * kEach; },
        120000));
    // A little longer: late duplicates would show now.
    pair.runUntil([] { return false; }, 3000);

    for (Inbox* inbox : {&pair.atA, &pair.atB}) {
        std::map<std::vector<unsigned char>, int> seen;
        int lastOrdered = -1;
        for (const Received& r : inbox->got) {
            if (r.id != kUserMessage)
                continue;
            ++seen[r.bytes];
            if (r.bytes[1] == DELIVERY_RELIABLE_ORDERED) {
                const int number = r.bytes[2] | r.bytes[3] << 8;
                EXPECT_EQ(number, lastOrdered + 1);
                lastOrdered = number;
            }
        }
        EXPECT_EQ(seen.size(), 2u * kEach);
        for (const auto& [bytes, times] : seen)
            EXPECT_EQ(times, 1);
    }

    // Ordered messages were held back on the way; the connection still closes on both sides.
    EXPECT_GT(pair.b.GetTrafficStatistics(pair.endA.Address())->orderedOutOfOrder, 0u);
    pair.a.CloseConnection(pair.endB.Address(), true);
    ASSERT_TRUE(pair.runUntil(
        [&] {
            return pair.atA.count(ID_DISCONNECTION_NOTIFICATION) == 1 &&
                   pair.atB.count(ID_DISCONNECTION_NOTIFICATION) == 1;
        },
        25000));
    EXPECT_EQ(pair.a.GetIndexFromPlayerID(pair.endB.Address()), -1);
    EXPECT_EQ(pair.b.GetIndexFromPlayerID(pair.endA.Address()), -1);
}

TEST(NetPeerLossyLink, LosingTheOpenReplyOnlyDelaysTheConnection)
{
    // Every open-connection reply but the last is lost: the answering side replies again to a
    // repeated request from a sender it holds an unverified slot for.
    LossyPair pair(3);
    int repliesToDrop = 2;
    struct DropReplies : PluginInterface {
        int* left;
        void OnRawSend(const char* data, std::uint32_t bits, PlayerID) override
        {
            if (bits == 16 && data[0] == ID_OPEN_CONNECTION_REPLY)
                --*left;
        }
    } counter;
    counter.left = &repliesToDrop;
    pair.b.AddPlugin(&counter);
    pair.network.conditions.loss = 0;
    ASSERT_TRUE(pair.a.Connect("127.0.0.1", 2000, nullptr, 0));
    // Drop B's first two replies by hand: run B's cycles with the network cut off from A.
    int dropped = 0;
    for (int i = 0; i < 400 && dropped < 2; ++i) {
        pair.a.RunUpdateCycle();
        const int before = repliesToDrop;
        pair.network.conditions.loss = 1.0;
        pair.b.RunUpdateCycle();
        pair.network.conditions.loss = 0;
        dropped += before - repliesToDrop;
        pair.network.now += 10000;
    }
    ASSERT_EQ(dropped, 2);
    ASSERT_TRUE(pair.runUntil([&] { return pair.atA.count(ID_CONNECTION_REQUEST_ACCEPTED) == 1; }, 5000));
    pair.b.RemovePlugin(&counter);
}
