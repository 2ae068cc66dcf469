// Cells of the table of links on the settable clock, against the figures of the two earlier send
// policies (bench/transport/LinkTableReference.h): a selection that covers every rule of the send
// policy, outages that must not end a link, and heavy loss on a long round trip.
#include "LinkTable.h"
#include "bench/transport/LinkTableReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace {

struct CellResult {
    double seconds = 0; // mean until the last delivery, or until the link was reported lost
    std::string faults; // seed by seed
    std::uint32_t lost = 0;
};

CellResult runCell(const std::string& name)
{
    const Cell cell = cellNamed(name);
    EXPECT_EQ(cell.name, name) << "no such cell";
    CellResult result;
    std::ostringstream faults;
    for (std::uint32_t seed = 1; seed <= cell.seeds; ++seed) {
        HeavyLossCase c = cell.run;
        c.seed = seed;
        const HeavyLossOutcome out = runOrderedTowardLiteralReceiver(c);
        result.seconds += (out.dead ? out.seconds : out.lastDeliverySeconds) / cell.seeds;
        result.lost += out.dead ? 1 : 0;
        const bool reportedInTime = c.mayBeReportedLost && out.dead && !out.stalled && out.outOfPlace == 0 &&
                                    out.distinct == out.delivered &&
                                    out.seconds - out.lastDeliverySeconds <= kMostSilentSeconds;
        if (reportedInTime)
            continue;
        if (out.dead || out.stalled || out.delivered != c.count || out.distinct != c.count || out.outOfPlace)
            faults << "seed " << seed << ": " << out.delivered << " delivered, " << out.distinct << " distinct, "
                   << out.outOfPlace << " out of place" << (out.stalled ? ", stalled" : "")
                   << (out.dead ? ", reported lost" : "") << "\n";
    }
    result.faults = faults.str();
    return result;
}

} // namespace

// Lossless at 1 s each way (every message was copied before its acknowledgement could come back),
// 400 ms at 5 % (the rate windows), 250 ms at 1 % without a pong (the round trip from
// acknowledgements), 10 ms at 1 % (short links), 550 ms lossless (a round trip over a second), and
// 250 ms at 5 % without a pong (held to its pong twin).
class LinkTableCell : public ::testing::TestWithParam<const char*> {};

TEST_P(LinkTableCell, WithinAQuarterOfTheBetterEarlierPolicy)
{
    const CellResult result = runCell(GetParam());
    EXPECT_EQ(result.faults, "");
    const double target = targetSeconds(GetParam());
    ASSERT_GT(target, 0);
    EXPECT_LE(result.seconds, std::max(1.25 * target, target + 5)) << "earlier: " << target << " s";
}

INSTANTIATE_TEST_SUITE_P(Links, LinkTableCell,
                         ::testing::Values("1000/0/pong", "1000/0/ping", "400/5/pong", "250/1/none", "10/1/pong",
                                           "550/0/pong", "550/1/ping", "250/5/none", "100/5/pong"),
                         [](const ::testing::TestParamInfo<const char*>& c) {
                             std::string name = c.param;
                             std::replace(name.begin(), name.end(), '/', '_');
                             return "Cell_" + name;
                         });

// The link cut both ways for 5, 7 and 9 s while 16-byte messages flow at 100 a second, round trips
// of 20 ms to 1 s, no loss or 1 %: the link stays up and everything arrives once, in order. A
// message is not reported given up for an outage: nothing reaches the receiver then either. Cut
// for 11 s, past the time-out, the link is reported lost.
class LinkTableOutage : public ::testing::TestWithParam<const char*> {};

TEST_P(LinkTableOutage, EndsTheLinkOnlyPastTheTimeOut)
{
    const std::string name = GetParam();
    const CellResult result = runCell(name);
    if (name.starts_with("outage/11/"))
        EXPECT_EQ(result.lost, cellNamed(name).seeds);
    else
        EXPECT_EQ(result.faults, "");
}

INSTANTIATE_TEST_SUITE_P(Outages, LinkTableOutage, [] {
    static std::vector<std::string> names;
    for (const Cell& cell : allCells(Table::Outages))
        names.push_back(cell.name);
    std::vector<const char*> params;
    for (const std::string& n : names)
        params.push_back(n.c_str());
    return ::testing::ValuesIn(params);
}(), [](const ::testing::TestParamInfo<const char*>& c) {
    std::string name = c.param;
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
});

// 2,000 1 KB messages over a 1 s round trip losing 30 or 40 % each way, no pong: toward our receiver and
// toward one that gives a missing serial up after the time-out, every run delivers everything, and
// toward ours within a quarter of the time of the send policy before late copies were kept dense.
// At 50 % every run delivers everything or is reported lost within half a minute of its last
// delivery.
TEST(LinkTableHeavyLoss, ThirtyAndFortyPercentDeliverEverythingTowardBothReceivers)
{
    for (const char* name : {"heavy/30/ours", "heavy/30/literal", "heavy/40/ours", "heavy/40/literal"}) {
        const CellResult result = runCell(name);
        EXPECT_EQ(result.faults, "") << name;
        if (std::string(name).ends_with("ours")) {
            double round4 = 0;
            for (const LinkReference& r : kLinkReference)
                if (std::string(r.build) == kRound4 && std::string(r.cell) == name)
                    round4 = r.seconds;
            ASSERT_GT(round4, 0);
            EXPECT_LE(result.seconds, 1.25 * round4) << name;
        }
    }
}

TEST(LinkTableHeavyLoss, FiftyPercentDeliversEverythingOrIsReportedLostSoon)
{
    for (const char* name : {"heavy/50/ours", "heavy/50/literal"}) {
        Cell cell = cellNamed(name);
        for (std::uint32_t seed = 1; seed <= cell.seeds; ++seed) {
            HeavyLossCase c = cell.run;
            c.seed = seed;
            c.mayBeReportedLost = true;
            const HeavyLossOutcome out = runOrderedTowardLiteralReceiver(c);
            EXPECT_FALSE(out.stalled) << name << " seed " << seed;
            EXPECT_EQ(out.outOfPlace, 0u) << name << " seed " << seed;
            EXPECT_EQ(out.distinct, out.delivered) << name << " seed " << seed;
            if (out.dead)
                EXPECT_LE(out.seconds - out.lastDeliverySeconds, kMostSilentSeconds) << name << " seed " << seed;
            else
                EXPECT_EQ(out.delivered, c.count) << name << " seed " << seed;
        }
    }
}
