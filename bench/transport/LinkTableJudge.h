#pragma once
// What a cell of the table of links shows over its runs, and what it is held to against the
// earlier send policies (LinkTableReference.h). Shared by bench_transport_link_table and the long
// tests that hold a selection of cells.
#include "LinkTableReference.h"
#include "tests/transport/LinkTable.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

struct CellFigures {
    double seconds = 0;   // mean until the last delivery, or until the link was reported lost
    double bytes = 0;     // sender bytes per delivered message
    double dropShare = 0; // of the datagrams that reached the bottleneck toward the receiver
    std::uint32_t faults = 0; // runs short of all, with a duplicate or out of order, or lost
    std::uint32_t lost = 0;   // runs reported lost
    std::uint32_t silent = 0; // faulty runs not reported lost within kMostSilentSeconds of the last delivery
    // From the change of the path (or the start) to the end: messages delivered a second, the mean
    // over runs, all connections' and the connection with fewest's; copies per new message.
    double throughput = 0, leastThroughput = 0, copies = 0;
    // A paced flow: the worst run's backlog at the end in seconds of the flow, the mean 99th
    // percentile of the delay from Send to delivery.
    double backlogSeconds = 0, p99Ms = 0;
    std::string detail; // run by run, the faulty ones
};

inline CellFigures summariseCell(const Cell& cell, const std::vector<HeavyLossOutcome>& outcomes)
{
    CellFigures f;
    double delivered = 0, bytes = 0, arrived = 0, dropped = 0, fresh = 0, copies = 0;
    const bool ordered = cell.run.mode == DELIVERY_RELIABLE_ORDERED;
    // A run of fixed length need not deliver everything; the rest must all arrive.
    const std::uint64_t expected = std::uint64_t{cell.run.count} * std::max(1u, cell.run.connections);
    const double runs = static_cast<double>(outcomes.size());
    for (std::size_t s = 0; s < outcomes.size(); ++s) {
        const HeavyLossOutcome& out = outcomes[s];
        f.seconds += (out.dead ? out.seconds : out.lastDeliverySeconds) / runs;
        delivered += out.delivered;
        bytes += out.senderBytes;
        arrived += static_cast<double>(out.bottleneckArrived);
        dropped += static_cast<double>(out.bottleneckDropped);
        fresh += out.newAfterChange;
        copies += out.resentAfterChange;
        if (out.afterChangeSeconds > 0) {
            f.throughput += out.deliveredAfterChange / out.afterChangeSeconds / runs;
            f.leastThroughput += out.leastDeliveredAfterChange / out.afterChangeSeconds / runs;
        }
        f.backlogSeconds = std::max(f.backlogSeconds, out.backlogSeconds);
        f.p99Ms += out.p99DelayMs / runs;
        const bool whole = cell.run.runUs > 0 ? out.distinct == out.delivered
                                              : out.distinct == expected && out.delivered == expected;
        const bool faulty = out.dead || out.stalled || !whole || (ordered && out.outOfPlace != 0);
        if (!faulty)
            continue;
        ++f.faults;
        f.lost += out.dead ? 1 : 0;
        const bool reportedInTime = out.dead && !out.stalled && out.distinct == out.delivered &&
                                    (!ordered || out.outOfPlace == 0) &&
                                    out.seconds - out.lastDeliverySeconds <= kMostSilentSeconds;
        f.silent += reportedInTime ? 0 : 1;
        char line[200];
        std::snprintf(line, sizeof line, "seed %zu: %u delivered, %u distinct, %u out of place%s%s, %.1f s after the last delivery\n",
                      s + 1, out.delivered, out.distinct, out.outOfPlace, out.stalled ? ", stalled" : "",
                      out.dead ? ", reported lost" : "", out.seconds - out.lastDeliverySeconds);
        f.detail += line;
    }
    f.bytes = delivered > 0 ? bytes / delivered : 0;
    f.dropShare = arrived > 0 ? dropped / arrived : 0;
    f.copies = fresh > 0 ? copies / fresh : 0;
    return f;
}

inline std::vector<HeavyLossOutcome> runCellSeeds(const Cell& cell)
{
    std::vector<HeavyLossOutcome> outcomes;
    for (std::uint32_t seed = 1; seed <= cell.seeds; ++seed) {
        HeavyLossCase c = cell.run;
        c.seed = seed;
        outcomes.push_back(runOrderedTowardLiteralReceiver(c));
    }
    return outcomes;
}

inline const LinkReference* referenceFor(const std::string& cell, const char* build)
{
    for (const LinkReference& r : kLinkReference)
        if (cell == r.cell && std::string(build) == r.build)
            return &r;
    return nullptr;
}

// The best of the given builds' figures for a cell, of those runs that delivered everything.
struct BestEarlier {
    double seconds = 0, bytes = 0, dropShare = -1;
};

inline BestEarlier bestOf(const std::string& cell, std::initializer_list<const char*> builds)
{
    BestEarlier best;
    for (const char* build : builds) {
        const LinkReference* r = referenceFor(cell, build);
        if (!r || r->faults != 0)
            continue;
        best.seconds = best.seconds == 0 ? r->seconds : std::min(best.seconds, r->seconds);
        best.bytes = best.bytes == 0 ? r->bytes : std::min(best.bytes, r->bytes);
        best.dropShare = best.dropShare < 0 ? r->dropShare : std::min(best.dropShare, r->dropShare);
    }
    return best;
}

// A link without a pong is held to the better of its own earlier figures and its pong twin's: the
// earlier builds kept a 1 s round trip until a pong, which hid a lossy link's loss from their rate
// control and changed how fast its rate windows came.
inline BestEarlier randomLossTarget(const std::string& cell)
{
    BestEarlier own = bestOf(cell, {kRound4, kRound5});
    if (cell.size() > 5 && cell.compare(cell.size() - 5, 5, "/none") == 0 && own.seconds > 0) {
        const BestEarlier twin = bestOf(cell.substr(0, cell.size() - 4) + "pong", {kRound4, kRound5});
        own.seconds = std::max(own.seconds, twin.seconds);
        own.bytes = std::max(own.bytes, twin.bytes);
    }
    return own;
}

// Where a receiver that gives a missing message up after the 10 s time-out cannot have given one
// up, so no link may be closed: cuts of 5 s; of 7 s at up to 100 ms each way; lossless, of 7 s at
// any delay and of 9 s at up to 100 ms each way; a message lost for 8 s.
inline bool cannotHaveBeenGivenUp(const Cell& cell)
{
    if (cell.table == Table::GivenUp)
        return cell.run.loseMessageUs < 10'000'000;
    if (cell.table != Table::Outages)
        return false;
    const std::uint64_t cut = cell.run.outageUs, delay = cell.run.latencyUs;
    const bool lossless = cell.run.loss == 0;
    return cut <= 5'000'000 || (cut <= 7'000'000 && (delay <= 100'000 || lossless)) ||
           (cut <= 9'000'000 && lossless && delay <= 100'000);
}

// The figures of the builds a cell is held to, those there are.
inline std::vector<const LinkReference*> earlierFigures(const std::string& cell)
{
    std::vector<const LinkReference*> figures;
    for (const char* build : {kRound4, kRound5, kRound6})
        if (const LinkReference* r = referenceFor(cell, build))
            figures.push_back(r);
    return figures;
}

inline std::uint32_t leastLost(const std::vector<const LinkReference*>& earlier)
{
    std::uint32_t least = ~0u;
    for (const LinkReference* r : earlier)
        least = std::min(least, r->lost);
    return least;
}

inline bool hasBottleneck(const HeavyLossCase& c)
{
    bool any = c.bottleneckBps > 0;
    for (const LinkPhase& p : c.phases)
        any = any || p.bottleneckBps > 0;
    return any;
}

// Bottlenecks whose queue holds less than this are held apart (see holdCell).
inline constexpr std::uint64_t kShallowQueueUs = 50'000;

// Empty when the cell is within what it is held to, else why not.
inline std::string holdCell(const Cell& cell, const CellFigures& f)
{
    std::string why;
    auto fail = [&](const std::string& what) { why += (why.empty() ? "" : "; ") + what; };
    auto within = [](double value, double bound, double slack, double floor) {
        return bound <= 0 || value <= std::max(bound * slack, bound + floor);
    };
    char text[160];
    switch (cell.table) {
    case Table::Links: {
        const BestEarlier target = randomLossTarget(cell.name);
        if (f.faults != 0)
            fail("faulty runs");
        if (!within(f.seconds, target.seconds, 1.25, 5)) {
            std::snprintf(text, sizeof text, "%.1f s against %.1f s", f.seconds, target.seconds);
            fail(text);
        }
        if (!within(f.bytes, target.bytes, 1.25, 0)) {
            std::snprintf(text, sizeof text, "%.0f B a message against %.0f B", f.bytes, target.bytes);
            fail(text);
        }
        break;
    }
    case Table::Heavy: {
        // At 50 % each way, or 20 % over a 4 s round trip, a message's copies can all go unanswered
        // for the time-out: a report soon after the last delivery is right there.
        const bool mayReport = cell.run.loss > 0.45 || cell.run.latencyUs > 1'000'000;
        if (mayReport ? f.silent != 0 : f.faults != 0)
            fail(mayReport ? "stalled silently" : "faulty runs");
        const LinkReference* r4 = referenceFor(cell.name, kRound4);
        if (!cell.run.literalReceiver && cell.run.loss > 0.25 && cell.run.loss < 0.45 && r4 &&
            !within(f.seconds, r4->seconds, 1.25, 0)) {
            std::snprintf(text, sizeof text, "%.1f s against %.1f s", f.seconds, r4->seconds);
            fail(text);
        }
        break;
    }
    case Table::Outages:
    case Table::GivenUp:
        if (cannotHaveBeenGivenUp(cell) ? f.faults != 0 : f.silent != 0)
            fail(cannotHaveBeenGivenUp(cell) ? "faulty runs" : "stalled silently");
        if (cell.table == Table::Outages && cell.run.outageUs > 10'000'000 && f.lost != cell.seeds)
            fail("an outage past the time-out left a link up");
        // Our receiver never gives a message up: a link an earlier build kept stays up.
        if (cell.table == Table::Outages && !cell.run.literalReceiver && f.lost > leastLost(earlierFigures(cell.name))) {
            std::snprintf(text, sizeof text, "%u links closed against %u", f.lost, leastLost(earlierFigures(cell.name)));
            fail(text);
        }
        break;
    case Table::Bottlenecks: {
        const BestEarlier best = bestOf(cell.name, {kRound4, kRound5, kRound6});
        if (f.faults != 0)
            fail("faulty runs");
        if (cell.run.queueUs < kShallowQueueUs) {
            // A queue this short never shows in the round trip: the send policy reads the
            // overflow from the loss alone, and is held to finishing with a fifth dropped at most.
            if (f.dropShare > 0.2) {
                std::snprintf(text, sizeof text, "%.1f %% dropped", 100 * f.dropShare);
                fail(text);
            }
            break;
        }
        if (!within(f.seconds, best.seconds, 1.25, 0)) {
            std::snprintf(text, sizeof text, "%.1f s against %.1f s", f.seconds, best.seconds);
            fail(text);
        }
        if (best.dropShare >= 0 && f.dropShare > std::max(1.25 * best.dropShare, best.dropShare + 0.02)) {
            std::snprintf(text, sizeof text, "%.1f %% dropped against %.1f %%", 100 * f.dropShare, 100 * best.dropShare);
            fail(text);
        }
        if (!within(f.bytes, best.bytes, 1.15, 0)) {
            std::snprintf(text, sizeof text, "%.0f B a message against %.0f B", f.bytes, best.bytes);
            fail(text);
        }
        break;
    }
    case Table::Jitter:
    case Table::Paths:
    case Table::Shallow:
    case Table::Shared:
    case Table::Paced:
    case Table::Weather: {
        // Metric by metric against the best of the earlier builds with the fewest faulty runs.
        const std::vector<const LinkReference*> earlier = earlierFigures(cell.name);
        if (earlier.empty()) { // a weather seed nobody measured: held to finishing whole
            if (f.faults != 0)
                fail("faulty runs");
            break;
        }
        std::uint32_t leastFaults = ~0u;
        for (const LinkReference* r : earlier)
            leastFaults = std::min(leastFaults, r->faults);
        if (f.faults > leastFaults) {
            std::snprintf(text, sizeof text, "%u faulty runs against %u", f.faults, leastFaults);
            fail(text);
        }
        if (f.lost > leastLost(earlier)) {
            std::snprintf(text, sizeof text, "%u links closed against %u", f.lost, leastLost(earlier));
            fail(text);
        }
        double seconds = 0, bytes = 0, dropShare = -1;
        const LinkReference* fastest = nullptr;  // most messages a second
        const LinkReference* soonest = nullptr;  // least delay at the 99th percentile
        for (const LinkReference* r : earlier) {
            if (r->faults != leastFaults)
                continue;
            seconds = seconds == 0 ? r->seconds : std::min(seconds, r->seconds);
            bytes = bytes == 0 ? r->bytes : std::min(bytes, r->bytes);
            dropShare = dropShare < 0 ? r->dropShare : std::min(dropShare, r->dropShare);
            if (!fastest || r->throughput > fastest->throughput)
                fastest = r;
            if (!soonest || r->p99Ms < soonest->p99Ms)
                soonest = r;
        }
        const bool paced = !cell.run.burst;
        if (cell.run.runUs == 0 && !within(f.seconds, seconds, 1.25, 5)) {
            std::snprintf(text, sizeof text, "%.1f s against %.1f s", f.seconds, seconds);
            fail(text);
        }
        if (!within(f.bytes, bytes, 1.15, 0)) {
            std::snprintf(text, sizeof text, "%.0f B a message against %.0f B", f.bytes, bytes);
            fail(text);
        }
        if (hasBottleneck(cell.run) && f.dropShare > std::max(1.25 * dropShare, dropShare + 0.02)) {
            std::snprintf(text, sizeof text, "%.1f %% dropped against %.1f %%", 100 * f.dropShare, 100 * dropShare);
            fail(text);
        }
        if (cell.run.runUs > 0 && !paced && f.throughput < 0.8 * fastest->throughput) {
            std::snprintf(text, sizeof text, "%.0f messages a second against %.0f", f.throughput, fastest->throughput);
            fail(text);
        }
        // No more copies than the build it is measured against sends.
        const LinkReference* best = paced ? soonest : fastest;
        if (cell.run.runUs > 0 && f.copies > best->copies + 0.05) {
            std::snprintf(text, sizeof text, "%.2f copies a new message against %.2f", f.copies, best->copies);
            fail(text);
        }
        // Weather may end in an outage or a phase no build keeps up with: there the best build's
        // backlog is the bound, where it is above a second.
        double leastBacklog = -1;
        for (const LinkReference* r : earlier)
            if (r->faults == leastFaults)
                leastBacklog = leastBacklog < 0 ? r->backlogSeconds : std::min(leastBacklog, r->backlogSeconds);
        const bool weatherBound = cell.table == Table::Weather && f.backlogSeconds <= leastBacklog;
        if (paced && f.backlogSeconds >= 1 && !weatherBound) {
            std::snprintf(text, sizeof text, "%.1f s of messages left at the end", f.backlogSeconds);
            fail(text);
        }
        if (paced && !within(f.p99Ms, soonest->p99Ms, 1.5, 200)) {
            std::snprintf(text, sizeof text, "%.0f ms at the 99th percentile against %.0f ms", f.p99Ms, soonest->p99Ms);
            fail(text);
        }
        break;
    }
    }
    return why;
}
