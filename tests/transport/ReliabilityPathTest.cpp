// The send policy on paths that are not still: jitter, a path that grows longer for good, a round
// trip that jumps past the resend delay, and a shallow queue that random loss hides, that goes or
// that grows. Each run is one flow on the settable clock, judged after the path changed.
#include "LayerHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Phase {
    double atSeconds;
    double delayMs, jitterMs, loss, mbps, queueMs; // mbps 0: no bottleneck
};

struct PathCase {
    std::string name;
    std::vector<Phase> phases; // the last phase's start is the change judged after
    bool bulk;                 // 1 KB messages kept queued, else `bytes` at 100 a second
    std::size_t bytes;
    double seconds;
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

struct PathOutcome {
    double deliveredPerSecond = 0; // after the change
    double copiesPerNew = 0;       // after the change
    std::size_t backlog = 0;       // sent and not delivered at the end
    double dropShare = 0;          // at the bottleneck toward the receiver
    bool dead = false;
};

PathOutcome runPath(const PathCase& c)
{
    LayerPair pair(7);
    const std::uint64_t start = pair.network.now;
    auto apply = [&](const Phase& p) {
        auto& conditions = pair.network.conditions;
        conditions.latencyUs = static_cast<std::uint64_t>(p.delayMs * 1000);
        conditions.reorder = p.jitterMs > 0 ? 1.0 : 0.0;
        conditions.reorderUs = static_cast<std::uint64_t>(p.jitterMs * 1000);
        conditions.loss = p.loss;
        conditions.bottleneckBps = p.mbps * 1e6;
        conditions.queueUs = static_cast<std::uint64_t>(p.queueMs * 1000);
    };
    std::size_t phase = 0;
    apply(c.phases[0]);
    const double changeAt = c.phases.back().atSeconds;
    std::uint32_t sent = 0;
    std::size_t deliveredAtChange = 0;
    std::uint32_t resentAtChange = 0, newAtChange = 0;
    bool changed = false;
    PathOutcome out;
    while (pair.network.now - start < static_cast<std::uint64_t>(c.seconds * 1e6)) {
        const double elapsed = static_cast<double>(pair.network.now - start) / 1e6;
        if (phase + 1 < c.phases.size() && elapsed >= c.phases[phase + 1].atSeconds)
            apply(c.phases[++phase]);
        if (!changed && elapsed >= changeAt) {
            changed = true;
            deliveredAtChange = pair.atB.size();
            const auto s = pair.a.GetStatistics();
            resentAtChange = s.messagesResent;
            newAtChange = s.messagesSent[PRIORITY_HIGH];
        }
        const std::uint64_t due = c.bulk ? pair.atB.size() + 3000 : static_cast<std::uint64_t>(elapsed * 100) + 1;
        for (; sent < due; ++sent)
            pair.send(pair.a, tagged('p', sent, c.bulk ? 1024 : c.bytes), DELIVERY_RELIABLE_ORDERED, 3);
        pair.cycle();
        if (pair.a.IsConnectionDead() || pair.b.IsConnectionDead()) {
            out.dead = true;
            break;
        }
    }
    const auto s = pair.a.GetStatistics();
    out.deliveredPerSecond = static_cast<double>(pair.atB.size() - deliveredAtChange) / (c.seconds - changeAt);
    out.copiesPerNew = static_cast<double>(s.messagesResent - resentAtChange) /
                       std::max<double>(1, s.messagesSent[PRIORITY_HIGH] - newAtChange);
    out.backlog = sent - pair.atB.size();
    const auto& neck = pair.endB.bottleneck;
    out.dropShare = neck.arrived ? static_cast<double>(neck.dropped) / static_cast<double>(neck.arrived) : 0;
    return out;
}

struct Expected {
    double atLeastPerSecond, mostCopiesPerNew, mostDropShare;
    std::size_t mostBacklog;
};

class PathChange : public ::testing::TestWithParam<std::pair<PathCase, Expected>> {};

} // namespace

// The earlier policy, which never forgot the least round trip and read single round trips, fell
// to 1.8-18 messages a second with jitter and after a longer route, delivered 4,756 of 9,000 paced
// messages after one, copied every message once a round trip jumped past its resend delay, and
// flooded a shallow lossy queue until 99 % of its datagrams were dropped there.
TEST_P(PathChange, TheSendPolicyFollowsThePathAsItIsNow)
{
    const auto& [c, expected] = GetParam();
    const PathOutcome out = runPath(c);
    EXPECT_FALSE(out.dead);
    EXPECT_GE(out.deliveredPerSecond, expected.atLeastPerSecond);
    EXPECT_LE(out.copiesPerNew, expected.mostCopiesPerNew);
    EXPECT_LE(out.dropShare, expected.mostDropShare);
    EXPECT_LE(out.backlog, expected.mostBacklog);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathChange,
    ::testing::Values(
        // 4 Mbit/s with a 100 ms queue carries about 450 1 KB messages a second.
        std::make_pair(PathCase{"Jitter80", {{0, 25, 80, 0, 4, 100}, {30, 25, 80, 0, 4, 100}}, true, 1024, 90},
                       Expected{350, 0.25, 0.15, 3000}),
        std::make_pair(PathCase{"Jitter40", {{0, 25, 40, 0, 4, 100}, {30, 25, 40, 0, 4, 100}}, true, 1024, 90},
                       Expected{350, 0.05, 0.05, 3000}),
        std::make_pair(PathCase{"LongerRoute10To30", {{0, 10, 0, 0, 4, 100}, {30, 30, 0, 0, 4, 100}}, true, 1024, 120},
                       Expected{320, 0.05, 0.05, 3000}),
        std::make_pair(PathCase{"LongerRoute20To120", {{0, 20, 0, 0, 4, 100}, {30, 120, 0, 0, 4, 100}}, true, 1024, 120},
                       Expected{300, 0.05, 0.05, 3000}),
        std::make_pair(PathCase{"ShorterRoute120To20", {{0, 120, 0, 0, 4, 100}, {30, 20, 0, 0, 4, 100}}, true, 1024, 120},
                       Expected{320, 0.05, 0.05, 3000}),
        // The program's own flow: 200 B at 100 a second, no bottleneck.
        std::make_pair(PathCase{"PacedRoute20To60", {{0, 20, 0, 0, 0, 0}, {30, 60, 0, 0, 0, 0}}, false, 200, 90},
                       Expected{95, 0.05, 0, 100}),
        std::make_pair(PathCase{"PacedRoundTripJump20To120", {{0, 20, 0, 0, 0, 0}, {30, 120, 0, 0, 0, 0}}, false, 200, 90},
                       Expected{95, 0.1, 0, 100}),
        // Queues of 5 ms never show in the round trip: they overflow on the later datagrams of an
        // update's burst (without that signal, 8.5 and 16 % dropped there; without capping the
        // burst where the loss begins, 3.4 and 4.2 %).
        std::make_pair(PathCase{"ShallowQueueWithLoss", {{0, 20, 0, 0.1, 2, 5}, {30, 20, 0, 0.1, 2, 5}}, true, 1024, 90},
                       Expected{60, 0.35, 0.025, 3000}),
        std::make_pair(PathCase{"ShallowQueue", {{0, 10, 0, 0, 4, 5}, {30, 10, 0, 0, 4, 5}}, true, 1024, 90},
                       Expected{200, 0.1, 0.03, 3000}),
        // The burst's cap is forgotten when the shallow queue gives way to a deep one or grows
        // (kept, 250 and 150 messages a second).
        std::make_pair(PathCase{"ShallowQueueGoes", {{0, 10, 0, 0, 4, 5}, {30, 10, 0, 0, 10, 100}}, true, 1024, 90},
                       Expected{650, 0.05, 0.03, 3000}),
        std::make_pair(PathCase{"ShallowQueueGrows", {{0, 10, 0, 0, 2, 5}, {30, 10, 0, 0, 8, 5}}, true, 1024, 90},
                       Expected{330, 0.05, 0.03, 3000})),
    [](const auto& row) { return row.param.first.name; });
