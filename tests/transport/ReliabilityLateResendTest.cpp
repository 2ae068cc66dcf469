// A receiver of ours and one that follows the receive rules to the letter (a missing serial is
// awaited 10 s, then a late copy is acknowledged and dropped; a serial more than half the serial
// space past the window counts as old). Whatever the link does, every reliable message arrives
// exactly once, in order where it was sent ordered.
#include "LayerHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace Net;

namespace {

// Sits on the sender's side of the link. Records whose payload `hold` picks are taken out of
// their datagrams and handed on only once the clock reaches `releaseAtUs`; the first
// `dropDatagrams` datagrams are lost whole.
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
        const bool any = rewriteDatagram(data, length,
                                         [&](const InternalPacket& p) {
                                             if (!hold || now >= releaseAtUs || !hold(p))
                                                 return true;
                                             BitStream one;
                                             one.WriteZeroBit();
                                             ReliabilityLayer::WriteMessageRecord(one, p);
                                             held.emplace_back(one.GetBuffer(), one.GetBuffer() + one.GetByteCount());
                                             ++heldCopies;
                                             return false;
                                         },
                                         out);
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
    int heldCopies = 0;
    std::vector<std::vector<unsigned char>> held;
    PlayerID target{};
};

struct FilteredPair : LayerPair {
    explicit FilteredPair(bool literalReceiver) : filter(endA, network.now)
    {
        a.SetPing(20);
        b.SetPing(20);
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
        b.Update(&endB, endA.Address(), kMtu);
        collect(b, atB);
        network.now += 10000;
    }
    LinkFilter filter;
};

std::uint32_t payloadNumber(const InternalPacket& p)
{
    if (p.bitLength < 40 || !p.payload)
        return ~0u;
    return p.payload[1] | (p.payload[2] << 8) | (p.payload[3] << 16) | (static_cast<std::uint32_t>(p.payload[4]) << 24);
}

} // namespace

class LateResend : public ::testing::TestWithParam<bool> {};

// Every copy of one ordered message is held back 10.5 s while later ones flow: it arrives in its
// place and the channel goes on.
TEST_P(LateResend, OrderedMessageDelayedPastTheWaitArrivesInOrder)
{
    FilteredPair pair(GetParam());
    constexpr std::uint32_t kHeld = 5;
    pair.filter.hold = [](const InternalPacket& p) { return p.payload && p.payload[0] == 'o' && payloadNumber(p) == kHeld; };
    pair.filter.releaseAtUs = pair.network.now + 10'500'000;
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

INSTANTIATE_TEST_SUITE_P(Receivers, LateResend, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "LiteralReceiver" : "OurReceiver";
                         });
