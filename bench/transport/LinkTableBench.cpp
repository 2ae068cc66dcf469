// The table of links, on the settable clock, beside the figures of three earlier send policies
// (LinkTableReference.h, measured by building them with this same program):
// - links: 10,000 reliable ordered 1 KB messages queued at once toward our receiver, for every
//   one-way delay (10 ms to 2 s), loss each way and way of learning the round trip users meet;
// - heavy: 2,000 such messages over a 1 s round trip losing 30-50 % each way, toward our receiver
//   and toward one that gives a missing serial up after the time-out, and 10,000 over 2 s each way
//   losing 20 %;
// - outages: 16-byte messages at 100 a second for 40 s, the link cut both ways (or the way back
//   alone) for 5-11 s from 10 s on, round trips from 20 ms to 1 s, 0, 1 or 5 % loss each way,
//   toward either receiver;
// - bottlenecks: 10,000 1 KB messages (or one of 6 MB) through a drop-tail bottleneck of 1-10
//   Mbit/s with a queue of 50 ms to 2 s, 10-250 ms each way, lossless or losing 1-2 % each way;
// - given up: every copy of one message lost for 8 or 10.5 s toward the receiver that gives a
//   missing message up, 10 ms to 1 s each way.
// Prints each cell's mean time until the last message arrived (or the link was reported lost),
// sender bytes per delivered message, the share dropped at a bottleneck and the faulty runs,
// beside the earlier figures, and what the cell is held to when it is outside it.
//
//   bench_transport_link_table [--table links|heavy|outages|bottlenecks|givenup|all] [--cells NAME,...]
//                              [--seeds N] [--jobs N] [--no-reference]
//
// Cell names: links DELAY/LOSS/PINGS (delay in ms each way, loss in percent each way, PINGS "pong"
// for a pong every 5 s, "ping" for the peer's one ping repeated until answered, "none" for no pong
// during the run); heavy heavy/LOSS/ours|literal[/DELAY]; outages outage|backcut/SECONDS/ROUNDTRIPMS/LOSS[/literal];
// bottlenecks neck|neckbig/MBITSM/QUEUEMS/DELAY/LOSS; given up givenup/DELAY/LOSTMS.
// --no-reference prints this build's figures alone, as the lines the reference header keeps.
#include "LinkTableJudge.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<Table> tables(std::begin(kAllTables), std::end(kAllTables));
    std::string chosen;
    int seeds = 0;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    bool reference = true;
    const char* tableNames[] = {"links", "heavy", "outages", "bottlenecks", "givenup"};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        bool known = true;
        if (arg == "--seeds" && i + 1 < argc) {
            seeds = std::atoi(argv[++i]);
        } else if (arg == "--jobs" && i + 1 < argc) {
            jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        } else if (arg == "--no-reference") {
            reference = false;
        } else if (arg == "--table" && i + 1 < argc) {
            const std::string table = argv[++i];
            known = table == "all";
            for (std::size_t t = 0; t < std::size(tableNames); ++t)
                if (table == tableNames[t]) {
                    tables = {kAllTables[t]};
                    known = true;
                }
        } else if (arg == "--cells" && i + 1 < argc) {
            chosen = "," + std::string(argv[++i]) + ",";
        } else {
            known = false;
        }
        if (!known) {
            std::fprintf(stderr, "usage: %s [--table links|heavy|outages|bottlenecks|givenup|all] [--cells NAME,...] "
                                 "[--seeds N] [--jobs N] [--no-reference]\n",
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

    // Every run is independent: spread them over the cores, longest cells first.
    std::vector<std::vector<HeavyLossOutcome>> outcomes(cells.size());
    std::vector<std::pair<std::size_t, std::uint32_t>> runs; // cell, seed
    for (std::size_t i = 0; i < cells.size(); ++i) {
        outcomes[i].resize(cells[i].seeds);
        for (std::uint32_t s = 1; s <= cells[i].seeds; ++s)
            runs.emplace_back(i, s);
    }
    std::stable_sort(runs.begin(), runs.end(), [&](const auto& x, const auto& y) {
        return cells[x.first].table == Table::Bottlenecks && cells[y.first].table != Table::Bottlenecks;
    });
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j)
        workers.emplace_back([&] {
            for (std::size_t k = next++; k < runs.size(); k = next++) {
                HeavyLossCase c = cells[runs[k].first].run;
                c.seed = runs[k].second;
                outcomes[runs[k].first][runs[k].second - 1] = runOrderedTowardLiteralReceiver(c);
            }
        });
    for (std::thread& worker : workers)
        worker.join();

    if (!reference) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const CellFigures f = summariseCell(cells[i], outcomes[i]);
            std::printf("    {BUILD, \"%s\", %.1f, %.0f, %.4f, %u, %u, %u},\n", cells[i].name.c_str(), f.seconds,
                        f.bytes, f.dropShare, f.faults, f.lost, f.silent);
        }
        return 0;
    }

    const char* builds[] = {kRound4, kRound5, kRound6};
    std::printf("%-26s %8s %8s %8s %8s | %6s %6s %6s %6s | %6s %6s %6s %6s | %s\n", "cell", "seconds", builds[0],
                builds[1], builds[2], "B/msg", "", "", "", "drop %", "", "", "",
                "faulty (lost, silent): this / e4fd227 / 611f2ac / 94baa08");
    int outside = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Cell& cell = cells[i];
        const CellFigures f = summariseCell(cell, outcomes[i]);
        const std::string why = holdCell(cell, f);
        outside += why.empty() ? 0 : 1;
        std::string line;
        char text[64];
        auto column = [&](const char* format, double value, bool known) {
            if (known)
                std::snprintf(text, sizeof text, format, value);
            else
                std::snprintf(text, sizeof text, "%s", "-");
            return std::string(text);
        };
        std::printf("%-26s %8.1f", cell.name.c_str(), f.seconds);
        for (const char* build : builds) {
            const LinkReference* r = referenceFor(cell.name, build);
            std::printf(" %8s", column("%.1f", r ? r->seconds : 0, r).c_str());
        }
        std::printf(" | %6.0f", f.bytes);
        for (const char* build : builds) {
            const LinkReference* r = referenceFor(cell.name, build);
            std::printf(" %6s", column("%.0f", r ? r->bytes : 0, r).c_str());
        }
        const bool neck = cell.table == Table::Bottlenecks;
        std::printf(" | %6s", column("%.1f", 100 * f.dropShare, neck).c_str());
        for (const char* build : builds) {
            const LinkReference* r = referenceFor(cell.name, build);
            std::printf(" %6s", column("%.1f", r ? 100 * r->dropShare : 0, r && neck).c_str());
        }
        std::printf(" | %u (%u, %u)", f.faults, f.lost, f.silent);
        for (const char* build : builds) {
            const LinkReference* r = referenceFor(cell.name, build);
            if (r)
                std::printf(" / %u (%u, %u)", r->faults, r->lost, r->silent);
            else
                std::printf(" / -");
        }
        std::printf("%s%s\n", why.empty() ? "" : "  OUTSIDE: ", why.c_str());
    }
    std::printf("%d of %zu cells outside what they are held to\n", outside, cells.size());
    return 0;
}
