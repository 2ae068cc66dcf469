// The table of links: 10,000 reliable ordered 1 KB messages queued at once toward our receiver on
// the settable clock, for every one-way delay, loss each way and ping pattern users meet, seeds
// 1-3. Prints, cell by cell, the mean time until the last message arrived and the sender's bytes
// per message, beside the figures of the two earlier send policies (LinkTableReference.h, measured
// by building them with this same program), and the ratio to the better of the two.
//
//   bench_transport_link_table [--cells all|DELAY/LOSS/PINGS,...] [--seeds N] [--jobs N] [--quiet]
//
// DELAY in ms each way, LOSS in percent each way, PINGS "pong" (a pong every 5 s), "ping" (pinged
// until the first answer) or "none" (no pong during the run). --no-reference prints this build's figures alone, as lines the
// reference header takes.
#include "tests/transport/HeavyLossRun.h"

#include "LinkTableReference.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// How the layer learns the round trip: a pong every 5 s, the peer's one ping (repeated every 5 s
// until answered), or no pong at all during the run.
enum class Pings { Pong, Ping, None };
constexpr const char* kPingsNames[] = {"pong", "ping", "none"};

struct Cell {
    std::uint32_t delayMs;
    double lossPercent;
    Pings pings;
};

struct Figures {
    double seconds = 0, bytes = 0;
    double worstSeconds = 0;
    std::uint32_t faults = 0; // runs short of all, with a duplicate or out of order, or lost
};

std::vector<Cell> allCells()
{
    std::vector<Cell> cells;
    for (const std::uint32_t delay : {10u, 100u, 250u, 400u, 550u, 1000u})
        for (const double loss : {0.0, 1.0, 5.0})
            for (const Pings pings : {Pings::Pong, Pings::Ping, Pings::None})
                cells.push_back({delay, loss, pings});
    return cells;
}

std::string nameOf(const Cell& cell)
{
    return std::to_string(cell.delayMs) + "/" + std::to_string(static_cast<int>(cell.lossPercent)) + "/" +
           kPingsNames[static_cast<int>(cell.pings)];
}

HeavyLossOutcome runCell(const Cell& cell, std::uint32_t seed)
{
    HeavyLossCase c;
    c.loss = cell.lossPercent / 100;
    c.latencyUs = cell.delayMs * 1000ull;
    c.pings = cell.pings == Pings::Pong   ? HeavyLossCase::Pings::Every5s
              : cell.pings == Pings::Ping ? HeavyLossCase::Pings::UntilAnswered
                                          : HeavyLossCase::Pings::Fixed; // and no ping
    c.seed = seed;
    c.count = 10000;
    c.bytes = 1024;
    c.literalReceiver = false;
    return runOrderedTowardLiteralReceiver(c);
}

const LinkReference* referenceFor(const Cell& cell, const char* build)
{
    for (const LinkReference& r : kLinkReference)
        if (std::strcmp(r.build, build) == 0 && r.delayMs == cell.delayMs && r.lossPercent == cell.lossPercent &&
            std::strcmp(r.pings, kPingsNames[static_cast<int>(cell.pings)]) == 0)
            return &r;
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<Cell> cells = allCells();
    std::uint32_t seeds = 3;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    bool reference = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seeds" && i + 1 < argc) {
            seeds = static_cast<std::uint32_t>(std::atoi(argv[++i]));
        } else if (arg == "--jobs" && i + 1 < argc) {
            jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        } else if (arg == "--no-reference") {
            reference = false;
        } else if (arg == "--cells" && i + 1 < argc) {
            const std::string list = argv[++i];
            if (list == "all")
                continue;
            std::vector<Cell> chosen;
            for (const Cell& cell : allCells())
                if (("," + list + ",").find("," + nameOf(cell) + ",") != std::string::npos)
                    chosen.push_back(cell);
            cells = chosen;
        } else {
            std::fprintf(stderr, "usage: %s [--cells all|DELAY/LOSS/pong|ping|none,...] [--seeds N] [--jobs N] "
                                 "[--no-reference]\n",
                         argv[0]);
            return 2;
        }
    }

    // Every run is independent: spread them over the cores, cell by seed.
    std::vector<HeavyLossOutcome> outcomes(cells.size() * seeds);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j)
        workers.emplace_back([&] {
            for (std::size_t k = next++; k < outcomes.size(); k = next++)
                outcomes[k] = runCell(cells[k / seeds], static_cast<std::uint32_t>(k % seeds + 1));
        });
    for (std::thread& worker : workers)
        worker.join();

    if (!reference) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            Figures f;
            for (std::uint32_t s = 0; s < seeds; ++s) {
                const HeavyLossOutcome& out = outcomes[i * seeds + s];
                f.seconds += out.lastDeliverySeconds / seeds;
                f.bytes += out.delivered ? static_cast<double>(out.senderBytes) / out.delivered / seeds : 0;
                f.faults += (out.dead || out.distinct != 10000 || out.delivered != 10000 || out.outOfPlace) ? 1 : 0;
            }
            std::printf("    {BUILD, %u, %g, \"%s\", %.1f, %.0f, %u},\n", cells[i].delayMs, cells[i].lossPercent,
                        kPingsNames[static_cast<int>(cells[i].pings)], f.seconds, f.bytes, f.faults);
        }
        return 0;
    }

    std::printf("%-16s %9s %9s %9s %7s | %8s %8s %8s | faults (runs of %u)\n", "delay/loss/pings", "seconds",
                "round 4", "round 5", "ratio", "B/msg", "round 4", "round 5", seeds);
    int outside = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        Figures f;
        for (std::uint32_t s = 0; s < seeds; ++s) {
            const HeavyLossOutcome& out = outcomes[i * seeds + s];
            f.seconds += out.lastDeliverySeconds / seeds;
            f.worstSeconds = std::max(f.worstSeconds, out.lastDeliverySeconds);
            f.bytes += out.delivered ? static_cast<double>(out.senderBytes) / out.delivered / seeds : 0;
            f.faults += (out.dead || out.distinct != 10000 || out.delivered != 10000 || out.outOfPlace) ? 1 : 0;
        }
        const LinkReference* r4 = referenceFor(cells[i], kRound4);
        const LinkReference* r5 = referenceFor(cells[i], kRound5);
        double better = 0;
        for (const LinkReference* r : {r4, r5})
            if (r && r->faults == 0 && (better == 0 || r->seconds < better))
                better = r->seconds;
        const double ratio = better > 0 ? f.seconds / better : 0;
        // Within a quarter (or 5 s) of the better earlier build.
        const bool within = better == 0 || f.seconds <= std::max(1.25 * better, better + 5);
        outside += within && f.faults == 0 ? 0 : 1;
        auto seconds = [](const LinkReference* r) { return r ? r->seconds : 0.0; };
        auto bytes = [](const LinkReference* r) { return r ? r->bytes : 0.0; };
        std::printf("%-16s %9.1f %9.1f %9.1f %7.2f | %8.0f %8.0f %8.0f | %u%s\n", nameOf(cells[i]).c_str(), f.seconds,
                    seconds(r4), seconds(r5), ratio, f.bytes, bytes(r4), bytes(r5), f.faults,
                    within ? "" : "  outside a quarter of the better");
    }
    std::printf("%d of %zu cells outside a quarter (or 5 s) of the better earlier build or with faults\n", outside,
                cells.size());
    std::printf("round 4: %s, round 5: %s\n", kRound4, kRound5);
    return 0;
}
