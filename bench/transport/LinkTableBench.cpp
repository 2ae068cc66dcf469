// The table of links, on the settable clock, beside the figures of two earlier send policies
// (LinkTableReference.h, measured by building them with this same program):
// - links: 10,000 reliable ordered 1 KB messages queued at once toward our receiver, for every
//   one-way delay, loss each way and way of learning the round trip users meet, seeds 1-10;
// - heavy: 2,000 such messages over a 1 s round trip losing 30-50 % each way, toward our receiver
//   and toward one that gives a missing serial up after the time-out, no pong, seeds 1-10;
// - outages: 16-byte messages at 100 a second for 40 s, the link cut both ways for 5-11 s from
//   10 s on, round trips from 20 ms to 1 s, no loss or 1 % each way, seeds 1-10.
// Prints each cell's mean time until the last message arrived (or the link was reported lost),
// sender bytes per delivered message and its faulty runs, beside the earlier figures.
//
//   bench_transport_link_table [--table links|heavy|outages|all] [--cells NAME,...] [--seeds N]
//                              [--jobs N] [--no-reference]
//
// Cell names: links DELAY/LOSS/PINGS (delay in ms each way, loss in percent each way, PINGS "pong"
// for a pong every 5 s, "ping" for the peer's one ping repeated until answered, "none" for no pong
// during the run); heavy heavy/LOSS/ours|literal; outages outage/SECONDS/ROUNDTRIPMS/LOSS.
// --no-reference prints this build's figures alone, as the lines the reference header keeps.
#include "tests/transport/LinkTable.h"

#include "LinkTableReference.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Figures {
    double seconds = 0, bytes = 0;
    std::uint32_t faults = 0; // runs short of all, with a duplicate or out of order, or lost
    std::uint32_t lost = 0;   // runs reported lost
};

Figures summarise(const Cell& cell, const HeavyLossOutcome* outcomes)
{
    Figures f;
    double delivered = 0, bytes = 0;
    for (std::uint32_t s = 0; s < cell.seeds; ++s) {
        const HeavyLossOutcome& out = outcomes[s];
        f.seconds += (out.dead ? out.seconds : out.lastDeliverySeconds) / cell.seeds;
        delivered += out.delivered;
        bytes += out.senderBytes;
        f.faults += (out.dead || out.stalled || out.distinct != cell.run.count || out.delivered != cell.run.count ||
                     out.outOfPlace)
                        ? 1
                        : 0;
        f.lost += out.dead ? 1 : 0;
    }
    f.bytes = delivered > 0 ? bytes / delivered : 0;
    return f;
}

const LinkReference* referenceFor(const Cell& cell, const char* build)
{
    for (const LinkReference& r : kLinkReference)
        if (std::strcmp(r.build, build) == 0 && cell.name == r.cell)
            return &r;
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<Table> tables = {Table::Links, Table::Heavy, Table::Outages};
    std::string chosen;
    int seeds = 0;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    bool reference = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seeds" && i + 1 < argc) {
            seeds = std::atoi(argv[++i]);
        } else if (arg == "--jobs" && i + 1 < argc) {
            jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        } else if (arg == "--no-reference") {
            reference = false;
        } else if (arg == "--table" && i + 1 < argc) {
            const std::string table = argv[++i];
            if (table == "links")
                tables = {Table::Links};
            else if (table == "heavy")
                tables = {Table::Heavy};
            else if (table == "outages")
                tables = {Table::Outages};
        } else if (arg == "--cells" && i + 1 < argc) {
            chosen = "," + std::string(argv[++i]) + ",";
        } else {
            std::fprintf(stderr, "usage: %s [--table links|heavy|outages|all] [--cells NAME,...] [--seeds N] "
                                 "[--jobs N] [--no-reference]\n",
                         argv[0]);
            return 2;
        }
    }
    std::vector<Cell> cells;
    for (const Table table : tables)
        for (Cell& cell : allCells(table))
            if (chosen.empty() || chosen.find("," + cell.name + ",") != std::string::npos) {
                if (seeds > 0)
                    cell.seeds = static_cast<std::uint32_t>(seeds);
                cells.push_back(std::move(cell));
            }

    // Every run is independent: spread them over the cores, cell by seed.
    std::vector<std::size_t> firstRun;
    std::vector<std::pair<std::size_t, std::uint32_t>> runs; // cell, seed
    for (std::size_t i = 0; i < cells.size(); ++i) {
        firstRun.push_back(runs.size());
        for (std::uint32_t s = 1; s <= cells[i].seeds; ++s)
            runs.emplace_back(i, s);
    }
    std::vector<HeavyLossOutcome> outcomes(runs.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j)
        workers.emplace_back([&] {
            for (std::size_t k = next++; k < runs.size(); k = next++) {
                HeavyLossCase c = cells[runs[k].first].run;
                c.seed = runs[k].second;
                outcomes[k] = runOrderedTowardLiteralReceiver(c);
            }
        });
    for (std::thread& worker : workers)
        worker.join();

    if (!reference) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const Figures f = summarise(cells[i], &outcomes[firstRun[i]]);
            std::printf("    {BUILD, \"%s\", %.1f, %.0f, %u, %u},\n", cells[i].name.c_str(), f.seconds, f.bytes,
                        f.faults, f.lost);
        }
        return 0;
    }

    std::printf("%-22s %9s %9s %9s %6s | %7s %7s %7s | %s\n", "cell", "seconds", "e4fd227", "611f2ac", "ratio",
                "B/msg", "e4fd227", "611f2ac", "faulty runs (reported lost), this / e4fd227 / 611f2ac");
    int outside = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Cell& cell = cells[i];
        const Figures f = summarise(cell, &outcomes[firstRun[i]]);
        const LinkReference* r4 = referenceFor(cell, kRound4);
        const LinkReference* r5 = referenceFor(cell, kRound5);
        // A link cell is held to the better earlier build; a heavy-loss cell to e4fd227's time;
        // an outage closes the link only when it outlasts the time-out.
        double target = 0;
        bool ok = true;
        if (cell.table == Table::Links) {
            target = targetSeconds(cell.name);
            ok = f.faults == 0;
        } else if (cell.table == Table::Heavy) {
            target = r4 && !cell.run.literalReceiver ? r4->seconds : 0;
            ok = cell.run.loss > 0.45 ? f.faults == f.lost : f.faults == 0;
        } else {
            ok = cell.run.outageUs > 10'000'000 ? f.lost == cell.seeds : f.faults == 0;
        }
        const bool within = target == 0 || f.seconds <= std::max(1.25 * target, target + 5);
        outside += within && ok ? 0 : 1;
        auto seconds = [](const LinkReference* r) { return r ? r->seconds : 0.0; };
        auto bytes = [](const LinkReference* r) { return r ? r->bytes : 0.0; };
        auto faults = [](const LinkReference* r) {
            return r ? std::to_string(r->faults) + " (" + std::to_string(r->lost) + ")" : std::string("-");
        };
        std::printf("%-22s %9.1f %9.1f %9.1f %6.2f | %7.0f %7.0f %7.0f | %u (%u) / %s / %s%s\n", cell.name.c_str(),
                    f.seconds, seconds(r4), seconds(r5), target > 0 ? f.seconds / target : 0.0, f.bytes, bytes(r4),
                    bytes(r5), f.faults, f.lost, faults(r4).c_str(), faults(r5).c_str(),
                    !within ? "  slower" : !ok ? "  faulty" : "");
    }
    std::printf("%d of %zu cells slower than allowed or faulty\n", outside, cells.size());
    return 0;
}
