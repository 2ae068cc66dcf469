// A receiver of ours and one that follows the receive rules to the letter (a missing serial is
// awaited 10 s, then a late copy is acknowledged and dropped; a serial more than half the serial
// space past the window counts as old). Whatever the link does, every reliable message arrives
// exactly once, in order where it was sent ordered.
#include "HeavyLossRun.h"
#include "LayerHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace Net;

namespace {

// Sits on the sending side of the link. Records whose payload `hold` picks are taken out of
// their datagrams and handed on only once the clock reaches `releaseAtUs`; the first
// `dropDatagrams` datagrams are lost whole; the first `loseCopies` records that `lose` picks are
// lost; acknowledgements of serials that `loseAck` picks are lost until `loseAcksUntilUs`.
class LinkFilter : public DatagramSocket {
public:
    LinkFilter(DatagramSocket& inner, const std::uint64_t& now) : inner(inner), now(now) {}
    int SendDatagram(const char* data, int length, std::uint32_t address, std::uint16_t port) override
    {
        target = PlayerID{address, port};
        release();
        if (dropDatagrams > 0) {
            --dropDatagrams;
            return 0;
        }
        BitStream out;
        const bool any = rewriteDatagram(
            data, length,
            [&](const InternalPacket& p) {
                if (watch)
                    watch(p);
                if (lose && loseCopies > 0 && lose(p)) {
                    --loseCopies;
                    sendTimesLost.push_back(now);
                    return false;
                }
                if (!hold || now >= releaseAtUs || !hold(p))
                    return true;
                BitStream one;
                one.WriteZeroBit();
                ReliabilityLayer::WriteMessageRecord(one, p);
                held.emplace_back(one.GetBuffer(), one.GetBuffer() + one.GetByteCount());
                ++heldCopies;
                return false;
            },
            out, [&](std::uint16_t serial) { return !loseAck || now >= loseAcksUntilUs || !loseAck(serial); });
        if (!any)
            return 0;
        return inner.SendDatagram(reinterpret_cast<const char*>(out.GetBuffer()), out.GetByteCount(), address, port);
    }
    int ReceiveDatagram(DatagramReceiver* receiver, int* errorCode) override
    {
        return inner.ReceiveDatagram(receiver, errorCode);
    }
    void release()
    {
        if (now < releaseAtUs || held.empty())
            return;
        for (const auto& bytes : held)
            inner.SendDatagram(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                               target.BinaryAddress, target.Port);
        held.clear();
    }

    DatagramSocket& inner;
    const std::uint64_t& now;
    std::function<bool(const InternalPacket&)> hold;
    std::uint64_t releaseAtUs = 0;
    int dropDatagrams = 0;
    std::function<bool(const InternalPacket&)> lose;
    int loseCopies = 0;
    std::vector<std::uint64_t> sendTimesLost;
    std::function<bool(std::uint16_t)> loseAck;
    std::uint64_t loseAcksUntilUs = 0;
    std::function<void(const InternalPacket&)> watch;
    int heldCopies = 0;
    std::vector<std::vector<unsigned char>> held;
    PlayerID target{};
};

// A sends to B through `filter`; B answers through `back`.
struct FilteredPair : LayerPair {
    explicit FilteredPair(bool literalReceiver, std::uint32_t pingMs = 20)
        : filter(endA, network.now), back(endB, network.now)
    {
        if (pingMs != 0) { // 0: no pong yet
            a.SetPing(pingMs);
            b.SetPing(pingMs);
        }
        b.SetLiteralReceiveRules(literalReceiver);
    }
    void step()
    {
        int error = 0;
        while (endA.ReceiveDatagram(&toA, &error) > 0) {
        }
        while (endB.ReceiveDatagram(&toB, &error) > 0) {
        }
        filter.release();
        a.Update(&filter, endB.Address(), kMtu);
        b.Update(&back, endA.Address(), kMtu);
        collect(b, atB);
        network.now += 10000;
    }
    LinkFilter filter;
    LinkFilter back;
};

std::uint32_t payloadNumber(const InternalPacket& p)
{
    if (p.bitLength < 40 || !p.payload)
        return ~0u;
    return p.payload[1] | (p.payload[2] << 8) | (p.payload[3] << 16) | (static_cast<std::uint32_t>(p.payload[4]) << 24);
}

} // namespace

class LateResend : public ::testing::TestWithParam<bool> {};

// Every copy of one ordered message is held back for 9.5 s while later ones flow, within the 10 s
// a receiver that keeps to the letter waits for a missing serial (a copy that comes after it gave
// up on the serial can only be dropped there, and one under a new serial would be held behind the
// channel and delivered again later). It arrives once, in its place, and the channel goes on.
TEST_P(LateResend, OrderedMessageDelayedLongArrivesOnceInOrder)
{
    FilteredPair pair(GetParam());
    constexpr std::uint32_t kHeld = 5;
    pair.filter.hold = [](const InternalPacket& p) { return p.payload && p.payload[0] == 'o' && payloadNumber(p) == kHeld; };
    pair.filter.releaseAtUs = pair.network.now + 9'500'000;
    std::uint32_t sent = 0;
    for (int cycle = 0; cycle < 2500; ++cycle) { // 25 s, one message every 20 ms for 20 s
        if (cycle % 2 == 0 && cycle < 2000)
            pair.send(pair.a, tagged('o', sent++, 8), DELIVERY_RELIABLE_ORDERED, 2);
        pair.step();
    }
    EXPECT_GT(pair.filter.heldCopies, 2) << "the first copy and its resends were held";
    EXPECT_FALSE(pair.a.IsConnectionDead());
    EXPECT_FALSE(pair.b.IsConnectionDead());
    ASSERT_EQ(pair.atB.size(), sent);
    for (std::uint32_t i = 0; i < sent; ++i)
        EXPECT_EQ(numberOf(pair.atB[i]), i);
    EXPECT_FALSE(pair.b.IsDataWaiting()) << "no copy is held for later";
}

// Every copy of one ordered message is lost while later ones flow and are acknowledged. A receiver
// that waits the time-out for a missing serial may have given it up once it has gone unanswered
// that long: it would acknowledge a later copy and drop it, and hold everything behind it on the
// channel for ever. The link is reported lost then, whichever receiver is at the other end; it
// stayed up, delivering nothing more.
TEST_P(LateResend, MessageUnansweredForTheTimeOutEndsTheLink)
{
    FilteredPair pair(GetParam());
    constexpr std::uint32_t kLost = 5;
    const auto isLost = [](const InternalPacket& p) {
        return p.payload && p.payload[0] == 'o' && payloadNumber(p) == kLost;
    };
    std::vector<std::uint64_t> copies;
    pair.filter.watch = [&](const InternalPacket& p) {
        if (isLost(p))
            copies.push_back(pair.network.now);
    };
    pair.filter.lose = isLost;
    pair.filter.loseCopies = 1 << 30;
    std::uint32_t sent = 0;
    std::uint64_t deadAt = 0;
    for (int cycle = 0; cycle < 2000 && deadAt == 0; ++cycle) { // 20 s, one message every 20 ms
        if (cycle % 2 == 0)
            pair.send(pair.a, tagged('o', sent++, 8), DELIVERY_RELIABLE_ORDERED, 2);
        pair.step();
        if (pair.a.IsConnectionDead())
            deadAt = pair.network.now;
    }
    ASSERT_GT(copies.size(), 20u) << "copied all along";
    ASSERT_NE(deadAt, 0u) << "reported lost";
    // A receiver that waits the time-out may have given it up only then: an acknowledgement of a
    // copy it dropped would take another round trip to come back.
    EXPECT_GT(deadAt - copies[0], 10'000'000u) << "not before the time-out";
    EXPECT_LE(deadAt - copies[0], 10'060'000u) << "at the time-out and a round trip";
    EXPECT_EQ(pair.atB.size(), kLost) << "everything before it arrived";
}

// The first three datagrams are lost, unreliable serials among them: a literal receiver keeps
// its window there for 10 s, and a sender that ran on past half the serial space would see its
// later messages taken for old ones.
TEST_P(LateResend, SixtyThousandMixedMessagesAfterThreeLostDatagrams)
{
    FilteredPair pair(GetParam());
    pair.filter.dropDatagrams = 3;
    std::uint32_t reliable = 0, unreliable = 0;
    for (std::uint32_t i = 0; i < 60000; ++i) {
        if (i % 3 == 0)
            pair.send(pair.a, tagged('r', reliable++, 6), DELIVERY_RELIABLE_ORDERED, 1);
        else if (i % 3 == 1)
            pair.send(pair.a, tagged('u', unreliable++, 6), DELIVERY_UNRELIABLE);
        else
            pair.send(pair.a, tagged('s', reliable++, 6), DELIVERY_RELIABLE);
    }
    std::size_t reliableGot = 0;
    for (int cycle = 0; cycle < 30000 && reliableGot < reliable; ++cycle) {
        const std::size_t before = pair.atB.size();
        pair.step();
        for (std::size_t i = before; i < pair.atB.size(); ++i)
            reliableGot += pair.atB[i].bytes[0] == 'r' || pair.atB[i].bytes[0] == 's';
    }
    for (int cycle = 0; cycle < 300; ++cycle) // late copies would show as second deliveries
        pair.step();
    EXPECT_FALSE(pair.a.IsConnectionDead());
    std::map<std::uint32_t, int> got;
    std::uint32_t nextOrdered = 0;
    bool inOrder = true;
    for (const Message& m : pair.atB) {
        if (m.bytes[0] == 'u' || m.bytes.size() < 5)
            continue; // unreliable ones, and the one-byte fillers of lost unreliable serials
        ++got[numberOf(m)];
        if (m.bytes[0] == 'r') {
            inOrder = inOrder && numberOf(m) == nextOrdered;
            nextOrdered = numberOf(m) + 2;
        }
    }
    EXPECT_TRUE(inOrder);
    ASSERT_EQ(got.size(), reliable);
    for (const auto& [number, copies] : got)
        ASSERT_EQ(copies, 1) << number;
}

// The first four copies of one message are lost at the default resend interval (3 s). Resent
// only every 3 s, the fifth copy would come 12 s after the first, and a receiver that waits 10 s
// for a missing serial would acknowledge it and drop it as a duplicate. Unacknowledged for half
// the time-out, a message goes every round trip, so a copy arrives within the wait.
TEST_P(LateResend, FourCopiesLostAtTheDefaultResendIntervalArriveOnce)
{
    for (const DeliveryMode mode : {DELIVERY_RELIABLE, DELIVERY_RELIABLE_ORDERED}) {
        FilteredPair pair(GetParam(), 1000);
        constexpr std::uint32_t kLost = 5;
        pair.filter.lose = [](const InternalPacket& p) { return payloadNumber(p) == kLost; };
        pair.filter.loseCopies = 4;
        std::uint32_t sent = 0;
        for (int cycle = 0; cycle < 2500; ++cycle) { // 25 s, one message every 20 ms for 20 s
            if (cycle % 2 == 0 && cycle < 2000)
                pair.send(pair.a, tagged('m', sent++, 8), mode, 2);
            pair.step();
        }
        ASSERT_EQ(pair.filter.loseCopies, 0) << mode;
        EXPECT_FALSE(pair.a.IsConnectionDead()) << mode;
        ASSERT_EQ(pair.atB.size(), sent) << mode;
        std::vector<int> copies(sent);
        for (std::uint32_t i = 0; i < sent; ++i) {
            ASSERT_LT(numberOf(pair.atB[i]), sent);
            ++copies[numberOf(pair.atB[i])];
            if (mode == DELIVERY_RELIABLE_ORDERED) {
                EXPECT_EQ(numberOf(pair.atB[i]), i);
            }
        }
        EXPECT_EQ(std::count(copies.begin(), copies.end(), 1), static_cast<long>(sent)) << mode;
    }
}

// Both ways cut for 7 s on a 1 s round trip while 16 B messages go at 100 a second: hundreds of
// messages turn late behind the oldest unanswered one, and the rate eases while nothing comes
// back. A receiver's wait for the oldest ends first, so that one still goes again at least every
// quarter second, not once per round through all of them, which at the eased rate takes about a
// second: when the path comes back, a copy of it crosses soon.
TEST(LateResendDuringOutage, OldestUnansweredMessageKeepsGoingDensely)
{
    FilteredPair pair(false, 1000);
    pair.network.conditions.latencyUs = 500'000;
    constexpr int kCutFrom = 1000, kCutUntil = 1700; // cycles of 10 ms
    std::uint32_t sent = 0;
    std::uint32_t oldest = ~0u;       // one sent just before the cut: its answer is lost
    std::vector<std::uint64_t> copies; // when it went, once late
    pair.filter.watch = [&](const InternalPacket& p) {
        if (payloadNumber(p) == oldest)
            copies.push_back(pair.network.now);
    };
    for (int cycle = 0; cycle < 2200; ++cycle) {
        if (cycle == kCutFrom - 30)
            oldest = sent;
        pair.network.conditions.loss = cycle >= kCutFrom && cycle < kCutUntil ? 1.0 : 0.0;
        pair.send(pair.a, tagged('m', sent++, 16), DELIVERY_RELIABLE_ORDERED, 2);
        pair.step();
    }
    EXPECT_FALSE(pair.a.IsConnectionDead());
    // From when it turned late (5 s after it first went) to the end of the cut.
    const std::uint64_t lateFromUs = 1'000'000 + (kCutFrom - 30) * 10'000ull + 5'000'000;
    const std::uint64_t cutEndUs = 1'000'000 + kCutUntil * 10'000ull;
    std::uint64_t last = 0, widest = 0;
    for (const std::uint64_t at : copies) {
        if (at < lateFromUs || at > cutEndUs)
            continue;
        if (last != 0)
            widest = std::max(widest, at - last);
        last = at;
    }
    ASSERT_NE(last, 0u);
    EXPECT_LE(widest, 250'000u);
}

// The first copy of one ordered message arrives; every acknowledgement of it is lost for 6 s. A
// copy under a new serial would be held by a receiver that follows the rules to the letter (its
// number is behind the channel) and delivered 65,536 ordered messages later, in place of the
// message of that number.
TEST_P(LateResend, OrderedMessageWhoseAcknowledgementsAreLostIsDeliveredOnce)
{
    FilteredPair pair(GetParam());
    constexpr std::uint32_t kLate = 5;
    std::set<std::uint16_t> serials;
    pair.filter.watch = [&](const InternalPacket& p) {
        if (payloadNumber(p) == kLate)
            serials.insert(p.messageSerial);
    };
    pair.back.loseAck = [&](std::uint16_t serial) { return serials.count(serial) > 0; };
    pair.back.loseAcksUntilUs = pair.network.now + 6'000'000;
    std::uint32_t sent = 0;
    for (int cycle = 0; cycle < 800; ++cycle) { // 8 s
        if (cycle % 10 == 0 && sent < 20)
            pair.send(pair.a, tagged('o', sent++, 8), DELIVERY_RELIABLE_ORDERED, 2);
        pair.step();
    }
    ASSERT_EQ(pair.atB.size(), sent);
    ASSERT_FALSE(pair.a.IsDataWaiting()) << "the message was acknowledged at last";

    // Once round the ordering numbers, and a little more.
    while (sent < 65536 + 40)
        pair.send(pair.a, tagged('o', sent++, 8), DELIVERY_RELIABLE_ORDERED, 2);
    for (int cycle = 0; cycle < 30000 && pair.atB.size() < sent; ++cycle)
        pair.step();
    for (int cycle = 0; cycle < 100; ++cycle)
        pair.step();
    ASSERT_EQ(pair.atB.size(), sent);
    for (std::uint32_t i = 0; i < sent; ++i)
        ASSERT_EQ(numberOf(pair.atB[i]), i);
    EXPECT_FALSE(pair.b.IsDataWaiting()) << "nothing is held";
}

// 20 % of the datagrams lost in each direction, both sides receiving by the rules to the letter,
// at the default resend interval: in every scenario each reliable message arrives exactly once,
// the ordered ones in order, and nothing is left held.
TEST(LateResendUnderLoss, LiteralReceiversBothWaysDeliverExactlyOnce)
{
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u}) {
        LayerPair pair(seed);
        pair.network.conditions.loss = 0.2;
        for (ReliabilityLayer* layer : {&pair.a, &pair.b})
            layer->SetLiteralReceiveRules(true);
        constexpr std::uint32_t kEach = 600; // a message each way every 20 ms for 12 s
        std::uint32_t sent = 0;
        for (int cycle = 0; cycle < 12000 && !(sent == kEach && pair.atA.size() == kEach && pair.atB.size() == kEach);
             ++cycle) {
            if (cycle % 2 == 0 && sent < kEach) {
                const DeliveryMode mode = sent % 2 == 0 ? DELIVERY_RELIABLE_ORDERED : DELIVERY_RELIABLE;
                pair.send(pair.a, tagged(static_cast<unsigned char>(mode), sent, 8), mode, 1);
                pair.send(pair.b, tagged(static_cast<unsigned char>(mode), sent, 8), mode, 1);
                ++sent;
            }
            pair.cycle();
        }
        for (int cycle = 0; cycle < 1500; ++cycle) // late copies would show as second deliveries
            pair.cycle();
        for (const auto* got : {&pair.atA, &pair.atB}) {
            std::vector<int> copies(kEach);
            std::uint32_t nextOrdered = 0;
            for (const Message& m : *got) {
                ASSERT_LT(numberOf(m), kEach) << seed;
                ++copies[numberOf(m)];
                if (m.bytes[0] == DELIVERY_RELIABLE_ORDERED) {
                    EXPECT_EQ(numberOf(m), nextOrdered) << seed;
                    nextOrdered = numberOf(m) + 2;
                }
            }
            EXPECT_EQ(std::count(copies.begin(), copies.end(), 1), static_cast<long>(kEach)) << seed;
        }
        EXPECT_FALSE(pair.a.IsDataWaiting()) << seed;
        EXPECT_FALSE(pair.b.IsDataWaiting()) << seed;
        EXPECT_FALSE(pair.a.IsConnectionDead() || pair.b.IsConnectionDead()) << seed;
    }
}

// 30-50 % of the datagrams lost each way, 2,000 ordered messages queued at once or 100 a second,
// with no pong yet, a ping of the link's round trip (20 ms) or one of 1 s, seeds 1-10:
// every message arrives once, in its place. Resent by a 1 s round trip, the copies of one message
// fell so far apart under the backlog that all of them were lost within the receiver's wait, and
// the channel stalled for good.
class LateResendUnderHeavyLoss : public ::testing::TestWithParam<HeavyLossCase> {};

TEST_P(LateResendUnderHeavyLoss, OrderedChannelTowardLiteralReceiverNeverStalls)
{
    EXPECT_EQ(faultsOverSeeds(GetParam(), 10), "");
}

std::vector<HeavyLossCase> heavyLossCases()
{
    std::vector<HeavyLossCase> cases;
    // No pong yet, a ping of the link's round trip, and one far above it.
    for (const std::uint32_t ping : {0u, 20u, 1000u})
        for (const bool burst : {true, false})
            for (const double loss : {0.3, 0.4, 0.5}) {
                HeavyLossCase c;
                c.loss = loss;
                c.burst = burst;
                c.pingMs = ping;
                cases.push_back(c);
            }
    // A 400 ms round trip at 50 % loss: late copies of the first messages took the whole rate,
    // and one whose copies were lost before it turned late got none within the receiver's wait.
    // A copy is answered one time in four here, and a message unanswered for the time-out ends
    // the link: it is reported lost then, or everything arrives.
    for (const std::uint32_t ping : {0u, 400u})
        for (const bool burst : {true, false}) {
            HeavyLossCase c;
            c.latencyUs = 200000;
            c.burst = burst;
            c.pingMs = ping;
            c.mayBeReportedLost = true;
            cases.push_back(c);
        }
    // A 1 s round trip, no pong. At 50 % loss a message's copies can all go unanswered for the
    // time-out; the link was then left up, silent, for up to half an hour, and must be reported
    // lost instead.
    for (const double loss : {0.3, 0.4, 0.5})
        for (const bool burst : {true, false}) {
            HeavyLossCase c;
            c.loss = loss;
            c.latencyUs = 500000;
            c.burst = burst;
            c.mayBeReportedLost = loss > 0.45;
            cases.push_back(c);
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Links, LateResendUnderHeavyLoss, ::testing::ValuesIn(heavyLossCases()),
                         [](const ::testing::TestParamInfo<HeavyLossCase>& c) {
                             return std::to_string(static_cast<int>(c.param.loss * 100)) + "Percent" +
                                    (c.param.burst ? "Burst" : "HundredPerSecond") +
                                    (c.param.pingMs ? "Ping" + std::to_string(c.param.pingMs) : "NoPong") +
                                    (c.param.latencyUs != HeavyLossCase{}.latencyUs
                                         ? "RoundTrip" + std::to_string(2 * c.param.latencyUs / 1000)
                                         : "") +
                                    (c.param.mayBeReportedLost ? "OrReportedLost" : "");
                         });

// 10,000 reliable ordered 1 KB messages queued at once over a long link losing a little, toward
// our receiver, seeds 1-3: delivered within a quarter more simulated time than before what awaits
// acknowledgement was bounded under loss (figures measured then, seed by seed). The bound, half a
// second of the send rate, was below what such a link holds in flight, so the sender was never
// rate-limited and its rate never rose: 350-470 s at 1 % and 400 ms each way.
struct LongLinkCase {
    double loss;
    std::uint64_t latencyUs;
    std::uint32_t pingMs;
    double secondsBefore[3];
};

void PrintTo(const LongLinkCase& c, std::ostream* os)
{
    *os << c.loss * 100 << "% loss, " << c.latencyUs / 1000 << " ms each way, ping " << c.pingMs;
}

class LongLossyLink : public ::testing::TestWithParam<LongLinkCase> {};

TEST_P(LongLossyLink, AsFastAsBeforeTheBoundOnUnacknowledgedData)
{
    const LongLinkCase& link = GetParam();
    HeavyLossCase c;
    c.loss = link.loss;
    c.latencyUs = link.latencyUs;
    c.pingMs = link.pingMs;
    c.count = 10000;
    c.bytes = 1024;
    c.literalReceiver = false;
    for (c.seed = 1; c.seed <= 3; ++c.seed) {
        const HeavyLossOutcome out = runOrderedTowardLiteralReceiver(c);
        EXPECT_EQ(out.distinct, c.count) << "seed " << c.seed;
        EXPECT_EQ(out.outOfPlace, 0u) << "seed " << c.seed;
        EXPECT_LE(out.seconds, 1.25 * link.secondsBefore[c.seed - 1]) << "seed " << c.seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Links, LongLossyLink,
                         ::testing::Values(LongLinkCase{0.01, 400000, 0, {31.1, 33.9, 33.4}},
                                           LongLinkCase{0.01, 400000, 800, {28.5, 27.4, 29.1}},
                                           LongLinkCase{0.01, 250000, 500, {77.5, 134.9, 122.8}},
                                           // Resent messages counted also for copies sent early or
                                           // late by choice held these at 970-1,080 s and 430-490 s.
                                           LongLinkCase{0.05, 250000, 500, {503, 419, 501}},
                                           // The figure before, not measured seed by seed.
                                           LongLinkCase{0.05, 200000, 0, {311, 311, 311}}),
                         [](const ::testing::TestParamInfo<LongLinkCase>& c) {
                             return std::to_string(static_cast<int>(c.param.loss * 100)) + "PercentEachWay" +
                                    std::to_string(c.param.latencyUs / 1000) + "ms" +
                                    (c.param.pingMs ? "Ping" + std::to_string(c.param.pingMs) : "NoPong");
                         });

// No pong yet: the round trip comes from acknowledgements of messages sent once, so a lost message
// is resent after a few round trips of the link and not after the 3 s of the 1 s default.
TEST(LateResendTiming, RoundTripBeforeAnyPongIsTakenFromAcknowledgements)
{
    FilteredPair pair(true, 0);
    std::uint32_t sent = 0;
    for (int cycle = 0; cycle < 100; ++cycle) { // 1 s, lossless
        if (cycle % 5 == 0)
            pair.send(pair.a, tagged('m', sent++, 8), DELIVERY_RELIABLE_ORDERED, 0);
        pair.step();
    }
    ASSERT_EQ(pair.atB.size(), sent);
    EXPECT_LT(pair.a.GetPingEstimate(), 100u);
    EXPECT_LT(pair.a.GetResendDelayUs(), 300'000u);

    // One copy lost: the next goes within a few round trips.
    const std::uint32_t lost = sent;
    std::vector<std::uint64_t> copies;
    pair.filter.watch = [&](const InternalPacket& p) {
        if (payloadNumber(p) == lost)
            copies.push_back(pair.network.now);
    };
    pair.filter.lose = [&](const InternalPacket& p) { return payloadNumber(p) == lost; };
    pair.filter.loseCopies = 1;
    pair.send(pair.a, tagged('m', sent++, 8), DELIVERY_RELIABLE_ORDERED, 0);
    for (int cycle = 0; cycle < 100 && pair.atB.size() < sent; ++cycle)
        pair.step();
    ASSERT_EQ(pair.atB.size(), sent);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_LT(copies[1] - copies[0], 400'000u);

    // One round trip drives every rule: a ping from the peer stands only until acknowledgements
    // measure the round trip again.
    pair.a.SetPing(200);
    for (int cycle = 0; cycle < 100; ++cycle) {
        if (cycle % 5 == 0)
            pair.send(pair.a, tagged('m', sent++, 8), DELIVERY_RELIABLE_ORDERED, 0);
        pair.step();
    }
    EXPECT_LT(pair.a.GetPingEstimate(), 100u);
    EXPECT_LT(pair.a.GetResendDelayUs(), 300'000u);
}

// A ping of 1 s was measured and nothing of one message gets through after its first copy: from
// its first resend after half the time-out it goes at least every 250 ms, so a receiver that
// waits the time-out gets more than fifteen chances. The link still closes at the time-out once acknowledgements stop.
TEST(LateResendTiming, LateCopiesAtLeastEveryQuarterSecondUntilTheTimeOut)
{
    FilteredPair pair(true, 1000);
    std::vector<std::uint64_t> copies;
    pair.filter.watch = [&](const InternalPacket& p) {
        if (payloadNumber(p) == 0)
            copies.push_back(pair.network.now);
    };
    pair.filter.lose = [](const InternalPacket&) { return true; };
    pair.filter.loseCopies = 1 << 30;
    pair.send(pair.a, tagged('m', 0, 8), DELIVERY_RELIABLE_ORDERED, 0);
    std::uint64_t deadAt = 0;
    for (int cycle = 0; cycle < 2000 && deadAt == 0; ++cycle) {
        pair.step();
        if (pair.a.IsConnectionDead())
            deadAt = pair.network.now;
    }
    ASSERT_NE(deadAt, 0u);
    ASSERT_FALSE(copies.empty());
    const std::uint64_t first = copies[0];
    EXPECT_GT(deadAt - first, 10'000'000u) << "not before the time-out";
    EXPECT_LE(deadAt - first, 10'020'000u) << "at the time-out";
    const auto late = std::count_if(copies.begin(), copies.end(), [&](std::uint64_t at) {
        return at - first >= 5'000'000 && at - first <= 10'000'000;
    });
    EXPECT_GE(late, 15);
    for (std::size_t i = 1; i < copies.size(); ++i) {
        if (copies[i - 1] - first >= 5'000'000) {
            EXPECT_LE(copies[i] - copies[i - 1], 260'000u) << i;
        }
    }
}

// Eight messages lose every copy and turn late; then the peer measures a short round trip, and
// their copies, due every round trip, fill every datagram the send rate allows. A message whose
// first copy was lost just before, too young to be late itself, still gets its next copy soon
// after it falls due; were late copies always first, it would get none until the receiver had
// given up waiting for its serial.
TEST(LateResendTiming, MessageLostBeforeItTurnsLateIsNotStarvedByLateCopies)
{
    FilteredPair pair(true, 1000);
    constexpr std::uint32_t kLate = 8;
    constexpr std::uint32_t kStarved = 50;
    const std::uint64_t start = pair.network.now;
    std::vector<std::uint64_t> starvedCopies;
    pair.filter.watch = [&](const InternalPacket& p) {
        if (payloadNumber(p) == kStarved)
            starvedCopies.push_back(pair.network.now);
    };
    pair.filter.lose = [&](const InternalPacket& p) {
        return payloadNumber(p) < kLate || (payloadNumber(p) == kStarved && starvedCopies.size() == 1);
    };
    pair.filter.loseCopies = 1 << 30;
    for (std::uint32_t i = 0; i < kLate; ++i)
        pair.send(pair.a, tagged('l', i, 120), DELIVERY_RELIABLE, 0);
    std::uint32_t fillers = 100;
    for (int cycle = 0; cycle < 620; ++cycle) { // acknowledged messages keep the link up
        if (cycle % 10 == 0)
            pair.send(pair.a, tagged('f', fillers++, 8), DELIVERY_RELIABLE, 0);
        if (cycle == 590)
            pair.send(pair.a, tagged('x', kStarved, 8), DELIVERY_RELIABLE, 0);
        pair.step();
    }
    pair.a.SetPing(30);
    const auto arrived = [&] {
        return std::any_of(pair.atB.begin(), pair.atB.end(), [](const Message& m) { return m.bytes[0] == 'x'; });
    };
    while (pair.network.now < start + 12'000'000 && !arrived())
        pair.step();
    EXPECT_FALSE(pair.a.IsConnectionDead());
    ASSERT_FALSE(starvedCopies.empty());
    EXPECT_TRUE(arrived()) << "a copy within three seconds of falling due";
}

INSTANTIATE_TEST_SUITE_P(Receivers, LateResend, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "LiteralReceiver" : "OurReceiver";
                         });
