// Heavy loss toward a receiver that waits the time-out for a missing serial, at full size: 10,000
// messages, seeds 1-20, ordered and unordered, a short link and one of 300 ms round trip. Every
// message arrives exactly once, the ordered ones in their place.
#include "HeavyLossRun.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LongRow {
    double loss;
    bool burst;
    std::uint32_t pingMs;
    DeliveryMode mode;
    std::uint64_t latencyUs;
};

void PrintTo(const LongRow& row, std::ostream* os)
{
    *os << row.loss * 100 << "% loss, " << (row.burst ? "burst" : "100/s") << ", ping " << row.pingMs << ", mode "
        << row.mode << ", latency " << row.latencyUs << " us";
}

std::vector<LongRow> rows()
{
    std::vector<LongRow> all;
    for (const double loss : {0.3, 0.4, 0.5})
        for (const bool burst : {true, false})
            for (const std::uint32_t ping : {0u, 20u})
                for (const DeliveryMode mode : {DELIVERY_RELIABLE_ORDERED, DELIVERY_RELIABLE})
                    all.push_back({loss, burst, ping, mode, 5000});
    // A round trip of 300 ms at 40 % loss.
    for (const bool burst : {true, false})
        for (const std::uint32_t ping : {0u, 300u})
            all.push_back({0.4, burst, ping, DELIVERY_RELIABLE_ORDERED, 150000});
    return all;
}

} // namespace

class HeavyLossLong : public ::testing::TestWithParam<LongRow> {};

TEST_P(HeavyLossLong, EveryMessageArrivesOnce)
{
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        HeavyLossCase c;
        c.loss = GetParam().loss;
        c.burst = GetParam().burst;
        c.pingMs = GetParam().pingMs;
        c.mode = GetParam().mode;
        c.latencyUs = GetParam().latencyUs;
        c.count = 10000;
        c.seed = seed;
        const HeavyLossOutcome out = runOrderedTowardLiteralReceiver(c);
        EXPECT_FALSE(out.stalled) << "seed " << seed << ": " << out.delivered << " delivered";
        EXPECT_FALSE(out.dead) << seed;
        EXPECT_EQ(out.delivered, c.count) << seed;
        if (c.mode == DELIVERY_RELIABLE_ORDERED) {
            EXPECT_EQ(out.outOfPlace, 0u) << seed;
        } else {
            EXPECT_EQ(out.distinct, c.count) << seed;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Links, HeavyLossLong, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<LongRow>& row) { return "Row" + std::to_string(row.index); });
