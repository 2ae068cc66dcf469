#include "LayerHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace Net;

namespace {

std::vector<unsigned char> numbered(std::uint8_t channel, std::uint32_t n, std::size_t size = 8)
{
    std::vector<unsigned char> bytes(std::max<std::size_t>(size, 5));
    bytes[0] = channel;
    for (int i = 0; i < 4; ++i)
        bytes[1 + i] = static_cast<unsigned char>(n >> (8 * i));
    for (std::size_t i = 5; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(n * 7 + i);
    return bytes;
}

std::uint32_t numberOf(const Message& m)
{
    return m.bytes[1] | (m.bytes[2] << 8) | (m.bytes[3] << 16) | (static_cast<std::uint32_t>(m.bytes[4]) << 24);
}

// Runs cycles until done() or a bound on simulated time.
template <class Done>
void runUntil(LayerPair& pair, Done done, int maxCycles)
{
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
    runUntil(pair, [&] { return pair.atB.size() == 3u * perChannel && !pair.a.IsDataWaiting(); }, 5000);
    ASSERT_EQ(pair.atB.size(), 3u * perChannel);
    std::map<int, std::uint32_t> next;
    for (const Message& m : pair.atB) {
        EXPECT_EQ(numberOf(m), next[m.bytes[0]]++);
        EXPECT_EQ(m.bytes, numbered(m.bytes[0], numberOf(m)));
    }
    const TransportStatistics sent = pair.a.GetStatistics();
    EXPECT_EQ(sent.messagesSent[PRIORITY_HIGH], 3u * perChannel);
    EXPECT_EQ(sent.messagesResent, 0u);
    EXPECT_EQ(sent.messagesWaitingForAck, 0u);
    EXPECT_FALSE(pair.a.IsDataWaiting());
    EXPECT_FALSE(pair.b.IsDataWaiting());
    EXPECT_EQ(pair.toA.invalid + pair.toB.invalid, 0);
}
