#include "AllocationWatch.h"
#include "LayerHarness.h"
#include "transport/SendQueue.h"

#include <gtest/gtest.h>

#include <map>

using namespace Net;

// Busy and starved connections, in simulated time on the in-memory network.

// A low-priority reliable message waits behind a high-priority flood for longer than the
// receiver waits for a missing serial; it must still arrive, once, and in order.
TEST(ReliabilityLoad, StarvedLowPriorityMessagesArriveInOrder)
{
    LayerPair pair;
    const int starved = 6;
    for (int i = 0; i < starved; ++i)
        ASSERT_TRUE(pair.send(pair.a, tagged('o', i, 40), DELIVERY_RELIABLE_ORDERED, 4, PRIORITY_LOW));
    ASSERT_TRUE(pair.send(pair.a, tagged('r', 0, 40), DELIVERY_RELIABLE, 0, PRIORITY_LOW));
    ASSERT_TRUE(pair.send(pair.a, tagged('s', 0, 1500), DELIVERY_RELIABLE_ORDERED, 4, PRIORITY_LOW)); // split

    std::uint32_t flooded = 0;
    const std::uint64_t floodUntil = pair.network.now + 12'000'000; // past the 10 s wait
    while (pair.network.now < floodUntil) {
        // Keep a second's worth of high-priority messages queued, each small enough to fill
        // every datagram so that no low-priority message fits behind them.
        const std::uint32_t wanted = static_cast<std::uint32_t>(pair.a.GetSendRate() / (27 * 8)) + 30;
        for (std::uint32_t queued = pair.a.GetStatistics().messagesInSendBuffer[PRIORITY_HIGH]; queued < wanted;
             ++queued)
            pair.send(pair.a, tagged('f', flooded++, 20), DELIVERY_RELIABLE_ORDERED, 1, PRIORITY_HIGH);
        pair.cycle();
    }
    for (const Message& m : pair.atB)
        ASSERT_EQ(m.bytes[0], 'f') << "the flood did not starve the low priority";
    ASSERT_GT(flooded, 1000u);

    auto count = [&](unsigned char kind) {
        return std::count_if(pair.atB.begin(), pair.atB.end(), [&](const Message& m) { return m.bytes[0] == kind; });
    };
    for (int i = 0; i < 3000 && (count('o') + count('r') + count('s') < starved + 2 || count('f') < flooded); ++i)
        pair.cycle();
    EXPECT_FALSE(pair.a.IsConnectionDead());
    EXPECT_EQ(count('f'), static_cast<long>(flooded));
    EXPECT_EQ(count('r'), 1);
    std::vector<std::uint32_t> ordered;
    for (const Message& m : pair.atB) {
        if (m.bytes[0] == 'o')
            ordered.push_back(numberOf(m));
        if (m.bytes[0] == 's') {
            EXPECT_EQ(m.bytes, tagged('s', 0, 1500));
            ordered.push_back(starved);
        }
    }
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i = 0; i <= starved; ++i)
        expected.push_back(i);
    EXPECT_EQ(ordered, expected);
    std::uint32_t next = 0;
    for (const Message& m : pair.atB) {
        if (m.bytes[0] == 'f') {
            EXPECT_EQ(numberOf(m), next++);
        }
    }
}

// 5,000 unreliable and 100 reliable messages a second for 30 seconds: once the rate has grown,
// every second delivers its share; nothing stalls while old unreliable serials age.
TEST(ReliabilityLoad, BusyConnectionKeepsDelivering)
{
    LayerPair pair;
    pair.a.SetPing(20);
    pair.b.SetPing(20);
    const int seconds = 30;
    std::map<int, int> reliablePerSecond, unreliablePerSecond;
    std::uint32_t reliableSent = 0, unreliableSent = 0;
    const std::uint64_t start = pair.network.now;
    std::size_t seen = 0;
    auto tally = [&] {
        const int second = static_cast<int>((pair.network.now - start) / 1'000'000);
        for (; seen < pair.atB.size(); ++seen)
            ++(pair.atB[seen].bytes[0] == 'r' ? reliablePerSecond : unreliablePerSecond)[second];
    };
    for (int cycle = 0; cycle < seconds * 100; ++cycle) {
        for (int i = 0; i < 50; ++i)
            pair.send(pair.a, tagged('u', unreliableSent++, 6), DELIVERY_UNRELIABLE);
        pair.send(pair.a, tagged('r', reliableSent++, 12), DELIVERY_RELIABLE_ORDERED, 3);
        pair.cycle();
        tally();
    }
    for (int i = 0; i < 500 && pair.a.IsDataWaiting(); ++i) {
        pair.cycle();
        tally();
    }
    EXPECT_FALSE(pair.a.IsConnectionDead());
    std::uint32_t reliableGot = 0;
    for (const Message& m : pair.atB) {
        if (m.bytes[0] == 'r') {
            EXPECT_EQ(numberOf(m), reliableGot++);
        }
    }
    EXPECT_EQ(reliableGot, reliableSent);
    EXPECT_EQ(pair.atB.size() - reliableGot, unreliableSent); // the link loses nothing
    for (int second = 8; second < seconds; ++second) {
        EXPECT_GE(reliablePerSecond[second], 90) << "second " << second;
        EXPECT_GE(unreliablePerSecond[second], 4500) << "second " << second;
    }
}

// A reliable message that filled a plain datagram no longer fits an encrypted one; queued or
// in flight when the cipher goes on, it must still arrive.
TEST(ReliabilityLoad, FullSizedMessageArrivesAfterTheCipherGoesOn)
{
    const std::uint8_t key[16] = {3, 1, 4, 1, 5, 9, 2, 6};
    // The largest unsplit sizes per mode, and the smallest that no longer fit once encrypted.
    const std::pair<DeliveryMode, std::size_t> cases[] = {
        {DELIVERY_RELIABLE, 534}, {DELIVERY_RELIABLE, 541}, {DELIVERY_RELIABLE_ORDERED, 531},
        {DELIVERY_RELIABLE_ORDERED, 538}};
    for (auto [mode, size] : cases) {
        for (bool inFlight : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << size
                                            << (inFlight ? " bytes in flight" : " bytes queued"));
            LayerPair pair;
            const auto big = tagged('b', 1, size);
            ASSERT_TRUE(pair.send(pair.a, big, mode, 0));
            ASSERT_EQ(pair.a.GetStatistics().splitMessages, 0u);
            if (inFlight) {
                CapturingSocket lost; // its first copy never arrives
                pair.network.now += 300'000;
                pair.a.Update(&lost, pair.endB.Address(), LayerPair::kMtu);
                ASSERT_EQ(lost.datagrams.size(), 1u);
                ASSERT_EQ(pair.a.GetStatistics().messagesWaitingForAck, 1u);
            }
            pair.a.SetCipherKey(key);
            pair.b.SetCipherKey(key);
            pair.send(pair.a, tagged('t', 2, 8), DELIVERY_RELIABLE_ORDERED, 0);
            for (int i = 0; i < 1500 && pair.atB.size() < 2; ++i)
                pair.cycle();
            ASSERT_EQ(pair.atB.size(), 2u);
            const std::size_t at = pair.atB[0].bytes[0] == 'b' ? 0 : 1;
            EXPECT_EQ(pair.atB[at].bytes, big);
            EXPECT_EQ(pair.atB[1 - at].bytes[0], 't');
            if (mode == DELIVERY_RELIABLE_ORDERED) {
                EXPECT_EQ(at, 0u);
            }
            for (int i = 0; i < 100 && pair.a.IsDataWaiting(); ++i)
                pair.cycle();
            EXPECT_FALSE(pair.a.IsConnectionDead());
            EXPECT_EQ(pair.a.GetStatistics().messagesWaitingForAck, 0u);
            EXPECT_EQ(pair.toB.invalid, 0);
        }
    }
}

// A large message split for sending costs the layer no copy of its bytes and no record per part
// ahead of time, whatever its size: queueing it is cheap for the peer's thread, which holds every
// connection while it works. Its parts, cut as they go, carry the same bytes, and what is still
// queued is counted and freed as before.
TEST(ReliabilityLoad, AQueuedSplitMessageHoldsNoCopiesOfItsParts)
{
    const std::vector<unsigned char> bytes = tagged('L', 1, 1u << 20);
    for (const bool deliver : {true, false}) {
        LayerPair pair;
        auto* block = new unsigned char[bytes.size()];
        std::copy(bytes.begin(), bytes.end(), block);
        ResetPeakLiveBytes();
        const std::size_t before = LiveBytes();
        ASSERT_TRUE(pair.a.Send(reinterpret_cast<const char*>(block), static_cast<std::uint32_t>(bytes.size() * 8),
                                PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, false, LayerPair::kMtu));
        EXPECT_LT(PeakLiveBytesSinceReset() - before, 4096u);
        const std::uint32_t parts = pair.a.GetStatistics().messagesInSendBuffer[PRIORITY_HIGH];
        EXPECT_GT(parts, bytes.size() / LayerPair::kMtu);
        if (!deliver) {
            // Dropped while queued, with a few parts already gone: every byte is given back.
            for (int i = 0; i < 5; ++i)
                pair.cycle();
            pair.a.Reset(true);
            EXPECT_LT(LiveBytes(), before - bytes.size() + 4096);
            continue;
        }
        for (int i = 0; i < 200000 && pair.atB.empty(); ++i)
            pair.cycle();
        ASSERT_EQ(pair.atB.size(), 1u);
        EXPECT_TRUE(pair.atB[0].bytes == bytes);
    }
}

// Parts of a split message are cut in order, each pointing at its own bytes, and what was queued
// after the message waits behind all of them; cleared halfway, the queue gives every byte back.
TEST(ReliabilityLoad, ASendQueueCutsPartsInOrderAndKeepsWhatCameAfterBehindThem)
{
    InternalPacketPool pool;
    SendQueue queue;
    queue.SetPool(&pool);
    auto plain = [&](std::uint8_t tag) {
        InternalPacket* record = pool.GetRecord();
        *record = InternalPacket{};
        record->payload = new unsigned char[1]{tag};
        record->bitLength = 8;
        return record;
    };
    for (const bool drain : {true, false}) {
        const std::size_t before = LiveBytes();
        queue.Push(plain('a'));
        InternalPacket* whole = pool.GetRecord();
        *whole = InternalPacket{};
        auto* bytes = new unsigned char[35000]();
        whole->bitLength = 35000 * 8 - 3;
        whole->splitCount = 4; // parts of 10,000 bytes and the rest
        queue.PushSplit(whole, new SplitMessageBytes{bytes, 4}, 10000);
        queue.Push(plain('z'));
        EXPECT_EQ(queue.Size(), 6u);
        if (!drain) {
            ReleaseMessageRecord(pool, queue.Pop());
            ReleaseMessageRecord(pool, queue.Pop()); // one part made and gone, one made and queued
            queue.Clear();
            EXPECT_EQ(queue.Size(), 0u);
            EXPECT_LT(LiveBytes(), before + 1024); // the pool keeps its records
            continue;
        }
        std::vector<InternalPacket*> out;
        while (queue.Size() > 0)
            out.push_back(queue.Pop());
        ASSERT_EQ(out.size(), 6u);
        EXPECT_EQ(out[0]->payload[0], 'a');
        for (std::uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(out[1 + i]->splitIndex, i);
            EXPECT_EQ(out[1 + i]->payload, bytes + 10000 * i);
            EXPECT_EQ(out[1 + i]->bitLength, i < 3 ? 80000u : 5000u * 8 - 3);
        }
        EXPECT_EQ(out[5]->payload[0], 'z');
        EXPECT_EQ(queue.Peek(), nullptr);
        for (InternalPacket* record : out)
            ReleaseMessageRecord(pool, record);
        EXPECT_LT(LiveBytes(), before + 1024);
    }
}
