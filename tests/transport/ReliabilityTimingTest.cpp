#include "LayerHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace Net;

namespace {

constexpr PlayerID kPeer{0x0100007F, 3000};

struct Clocked {
    Clocked()
    {
        layer.SetClock([this] { return now; });
        layer.Reset(true);
    }
    void update(std::uint64_t atUs)
    {
        now = atUs;
        layer.Update(&socket, kPeer, 576);
    }
    bool send(DeliveryMode mode, std::size_t bytes = 4)
    {
        std::vector<char> data(bytes, 's');
        return layer.Send(data.data(), static_cast<std::uint32_t>(bytes * 8), PRIORITY_HIGH, mode, 0, true, 576);
    }
    std::uint64_t start = 10'000'000;
    std::uint64_t now = start;
    ReliabilityLayer layer;
    CapturingSocket socket;
};

// Serials of the records in a captured datagram.
std::vector<std::uint16_t> serialsIn(const std::vector<unsigned char>& datagram)
{
    ReliabilityLayer reader;
    BitStream s(datagram.data(), static_cast<unsigned>(datagram.size()), false);
    bool acks = false;
    s.Read(acks);
    if (acks) {
        DataStructures::RangeList<std::uint16_t> ranges;
        ranges.Deserialize(&s);
    }
    std::vector<std::uint16_t> out;
    while (InternalPacket* r = reader.ReadMessageRecord(s, 0)) {
        out.push_back(r->messageSerial);
        reader.ReleaseRecord(r);
    }
    return out;
}

} // namespace

TEST(ReliabilityTiming, FirstDatagramWaitsForTheAllowance)
{
    Clocked c;
    c.send(DELIVERY_RELIABLE);
    c.update(c.start + 167'000);
    EXPECT_TRUE(c.socket.datagrams.empty());
    c.update(c.start + 167'000); // same time: nothing at all
    EXPECT_TRUE(c.socket.datagrams.empty());
    c.update(c.start + 168'000);
    EXPECT_EQ(c.socket.datagrams.size(), 1u);
}

TEST(ReliabilityTiming, PingEstimateAndResendDelay)
{
    struct Case {
        std::uint32_t ping;
        std::uint32_t estimate;
        std::uint64_t resendUs;
    };
    for (const Case& c : {Case{20, 30, 90'000}, Case{12'000, 500, 1'500'000}, Case{1000, 1000, 3'000'000}}) {
        ReliabilityLayer layer;
        layer.SetPing(c.ping);
        EXPECT_EQ(layer.GetPingEstimate(), c.estimate) << c.ping;
        EXPECT_EQ(layer.GetResendDelayUs(), c.resendUs) << c.ping;
    }
    ReliabilityLayer simulated;
    simulated.ApplyNetworkSimulator(0, 100, 50);
    EXPECT_EQ(simulated.GetPingEstimate(), 1000u); // already above 300
    simulated.SetPing(100);
    EXPECT_EQ(simulated.GetPingEstimate(), 300u);
}

TEST(ReliabilityTiming, ResendAfterThreeTimesPingKeepsTheSerial)
{
    Clocked c;
    c.layer.SetPing(100); // resend after 300 ms
    c.send(DELIVERY_RELIABLE);
    c.update(c.start + 200'000);
    ASSERT_EQ(c.socket.datagrams.size(), 1u);
    const std::uint64_t firstSend = c.now;
    c.update(firstSend + 299'000);
    EXPECT_EQ(c.socket.datagrams.size(), 1u);
    c.update(firstSend + 301'000);
    ASSERT_EQ(c.socket.datagrams.size(), 2u);
    EXPECT_EQ(serialsIn(c.socket.datagrams[1]), std::vector<std::uint16_t>{0});
    EXPECT_EQ(c.layer.GetStatistics().messagesResent, 1u);

    // The acknowledgement arrives after the resend and releases it.
    auto ack = bitsToBytes("1 1 1 0001 1 00000000 00000000");
    ASSERT_TRUE(c.layer.HandleDatagram(ack.data(), static_cast<int>(ack.size()), kPeer));
    EXPECT_EQ(c.layer.GetStatistics().messagesWaitingForAck, 0u);
    c.update(firstSend + 2'000'000);
    EXPECT_EQ(c.socket.datagrams.size(), 2u);
    EXPECT_FALSE(c.layer.IsDataWaiting());
}

TEST(ReliabilityTiming, SilentConnectionDiesAfterTenSeconds)
{
    Clocked c;
    c.send(DELIVERY_RELIABLE);
    c.update(c.start + 200'000);
    const std::uint64_t sentAt = c.now;
    for (std::uint64_t t = sentAt + 500'000; t <= sentAt + 10'000'000; t += 500'000) {
        c.update(t);
        ASSERT_FALSE(c.layer.IsConnectionDead()) << t - sentAt;
    }
    c.update(sentAt + 10'000'001);
    EXPECT_TRUE(c.layer.IsConnectionDead());
}

TEST(ReliabilityTiming, StaleUnreliableMessagesAreDropped)
{
    Clocked c;
    c.layer.SetUnreliableTimeout(1000);
    c.send(DELIVERY_UNRELIABLE);
    c.send(DELIVERY_RELIABLE);
    c.update(c.start + 1'500'000);
    ASSERT_EQ(c.socket.datagrams.size(), 1u);
    // Serials are given as messages are written: the dropped one leaves no gap.
    EXPECT_EQ(serialsIn(c.socket.datagrams[0]), std::vector<std::uint16_t>{0});
}

TEST(ReliabilityTiming, RateDoublesWhileLimitedWithoutLoss)
{
    LayerPair pair;
    pair.a.SetPing(20);
    pair.b.SetPing(20);
    std::vector<unsigned char> data(400, 'r');
    for (int i = 0; i < 4000; ++i)
        pair.send(pair.a, data, DELIVERY_RELIABLE);
    std::vector<double> rates{pair.a.GetSendRate()};
    for (int i = 0; i < 1500 && rates.size() < 5; ++i) {
        pair.cycle();
        if (pair.a.GetSendRate() != rates.back())
            rates.push_back(pair.a.GetSendRate());
    }
    ASSERT_GE(rates.size(), 5u);
    EXPECT_EQ(rates[0], 28800);
    for (std::size_t i = 1; i < rates.size(); ++i)
        EXPECT_EQ(rates[i], rates[i - 1] * 2);
}

// Random loss raises no queue: copies repair it and the rate is left to rise. (Taken for
// congestion, 40 % loss each way held the rate at its floor.)
TEST(ReliabilityTiming, RandomLossLeavesTheRateToRise)
{
    LayerPair pair(3);
    pair.network.conditions.loss = 0.4;
    pair.a.SetPing(20);
    pair.b.SetPing(20);
    std::vector<unsigned char> data(400, 'r');
    for (int i = 0; i < 4000; ++i)
        pair.send(pair.a, data, DELIVERY_RELIABLE);
    for (int i = 0; i < 1000; ++i)
        pair.cycle();
    EXPECT_GT(pair.a.GetSendRate(), 4 * 28800);
}

// A drop-tail bottleneck of 512 kbit/s with a queue of half a second: the round trip grows as
// the queue builds, and the rate comes down to what the bottleneck carries before the queue
// overflows. (With loss counted only when no copy repaired it, the rate climbed past 10 Mbit/s
// and most datagrams were dropped at the queue.)
TEST(ReliabilityTiming, AQueueAtABottleneckBringsTheRateDown)
{
    LayerPair pair(3);
    pair.network.conditions.latencyUs = 20000;
    pair.network.conditions.bottleneckBps = 512'000;
    pair.network.conditions.queueUs = 500'000;
    std::vector<unsigned char> data(400, 'r');
    for (int i = 0; i < 4000; ++i)
        pair.send(pair.a, data, DELIVERY_RELIABLE);
    double most = 0;
    for (int i = 0; i < 10000 && pair.atB.size() < 4000; ++i) {
        pair.cycle();
        if (i > 1000)
            most = std::max(most, pair.a.GetSendRate());
    }
    EXPECT_EQ(pair.atB.size(), 4000u);
    EXPECT_LT(most, 2 * 512'000.0) << "after the first ten seconds";
    const auto& neck = pair.endB.bottleneck;
    EXPECT_LT(static_cast<double>(neck.dropped), 0.02 * static_cast<double>(neck.arrived));
}
