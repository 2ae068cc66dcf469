// Heavy loss toward a receiver that waits the time-out for a missing serial, at full size: 10,000
// messages, seeds 1-20, ordered and unordered, no pong, a true ping and one far too long, a short
// link, one of 300 ms round trip and one of 1 s. Every
// message arrives exactly once, the ordered ones in their place.
#include "HeavyLossRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<HeavyLossCase> longCases()
{
    std::vector<HeavyLossCase> cases;
    HeavyLossCase c;
    c.count = 10000;
    for (const double loss : {0.3, 0.4, 0.5})
        for (const bool burst : {true, false})
            for (const std::uint32_t ping : {0u, 20u, 1000u})
                for (const DeliveryMode mode : {DELIVERY_RELIABLE_ORDERED, DELIVERY_RELIABLE}) {
                    c.loss = loss;
                    c.burst = burst;
                    c.pingMs = ping;
                    c.mode = mode;
                    cases.push_back(c);
                }
    // A round trip of 300 ms at 40 % loss.
    c.loss = 0.4;
    c.mode = DELIVERY_RELIABLE_ORDERED;
    c.latencyUs = 150000;
    for (const bool burst : {true, false})
        for (const std::uint32_t ping : {0u, 300u}) {
            c.burst = burst;
            c.pingMs = ping;
            cases.push_back(c);
        }
    // A round trip of 1 s at 30 and 40 % loss, no pong: the wider window of a long link with
    // little loss must stay shut here.
    c.latencyUs = 500000;
    c.pingMs = 0;
    for (const double loss : {0.3, 0.4})
        for (const bool burst : {true, false}) {
            c.loss = loss;
            c.burst = burst;
            cases.push_back(c);
        }
    return cases;
}

} // namespace

class HeavyLossLong : public ::testing::TestWithParam<HeavyLossCase> {};

TEST_P(HeavyLossLong, EveryMessageArrivesOnce)
{
    EXPECT_EQ(faultsOverSeeds(GetParam(), 20), "");
}

INSTANTIATE_TEST_SUITE_P(Links, HeavyLossLong, ::testing::ValuesIn(longCases()),
                         [](const ::testing::TestParamInfo<HeavyLossCase>& c) {
                             return "Case" + std::to_string(c.index);
                         });
