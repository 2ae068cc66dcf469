// The table of links, on the settable clock, beside the figures of four earlier send policies
// (LinkTableReference.h, measured by building them with this same program; f153362 is shown, the
// others bound):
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
// The tables of links that change, each a run of fixed length toward our receiver with 1 KB
// messages kept topped up (or the program's own paced flow):
// - jitter: every datagram 0-20/40/80 ms later, in order each way or overtaking, 25 ms each way,
//   through a 4 Mbit/s bottleneck with a 100 ms queue, 60 s;
// - paths: the one-way delay rising (10 to 30 or 100, 20 to 120 ms) or falling (120 to 20 ms) for
//   good at 30 s of 120, through that bottleneck; a bottleneck of 8 Mbit/s with a 100 KB
//   queue falling to 1 Mbit/s at 20 s and back at 50 s, 80 s;
// - shallow: queues of 5-20 ms (2, 4, 10 Mbit/s, 10-50 ms each way) losing 0-20 % each way, one of
//   our connections or two sharing the bottleneck, 60 s;
// - shared: a 4 Mbit/s bottleneck with a 5 or 100 ms queue, beside other traffic at a quarter or
//   half of it or shared by two of our connections, 60 s;
// - paced: 16 B and 200 B messages at 100 a second for 90 s through each kind above and an outage,
//   jitter and changes of the delay without a bottleneck (a bulk flow there measures only how far
//   ahead of the receiver the harness keeps it);
// - weather: random link weather from a seed (phases of delay, jitter, loss, a bottleneck or
//   none, outages; the flow drawn too), 90 s.
// Prints each cell's mean time until the last message arrived (or the link was reported lost),
// sender bytes per delivered message, the share of our datagrams dropped at a bottleneck, for
// the runs of fixed length the messages delivered a second from the change of the path (or the
// start) on, for two connections the one with fewest's, and the copies sent per new message, for
// a paced flow its backlog at the end (seconds of the flow) and the 99th percentile of its delay
// from Send to delivery, and the faulty runs, beside the earlier figures, and what the cell is
// held to when it is outside it.
//
//   bench_transport_link_table [--table NAME,...|all] [--cells NAME,...] [--seeds N] [--weather-seeds N]
//                              [--jobs N] [--no-reference]
//
// Tables: links, heavy, outages, bottlenecks, givenup, jitter, paths, shallow, shared, paced,
// weather. Cell names: links DELAY/LOSS/PINGS (delay in ms each way, loss in percent each way,
// PINGS "pong" for a pong every 5 s, "ping" for the peer's one ping repeated until answered, "none"
// for no pong during the run); heavy heavy/LOSS/ours|literal[/DELAY]; outages
// outage|backcut/SECONDS/ROUNDTRIPMS/LOSS[/literal]; bottlenecks neck|neckbig/MBITSM/QUEUEMS/DELAY/LOSS;
// given up givenup/DELAY/LOSTMS; jitter jitter/MS/fifo|reorder/neck; paths delay/FROM-TO/neck
// and capacity/8-1-8M; shallow shallow/MBITSM/QUEUEMS/DELAY/LOSS[/two]; shared
// other/MBITSM/QUEUEMS/DELAY/quarter|half and two/MBITSM/QUEUEMS/DELAY; paced paced/BYTES/KIND;
// weather weather/SEED (--weather-seeds N for seeds 1 to N, default 8; any seed by name).
// --no-reference prints this build's figures alone, as the lines the reference header keeps.
#include "LinkTableJudge.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// A figure the table prints, this build's beside each earlier one's, for the cells it applies to.
struct Shown {
    const char* title;
    const char* format;
    double scale;
    double CellFigures::*mine;
    double LinkReference::*earlier;
    bool (*applies)(const Cell&);
};

bool always(const Cell&) { return true; }
bool fixedLength(const Cell& cell) { return cell.run.runUs > 0; }
bool bulkOfFixedLength(const Cell& cell) { return cell.run.runUs > 0 && cell.run.burst; }
bool twoConnections(const Cell& cell) { return bulkOfFixedLength(cell) && cell.run.connections > 1; }
bool paced(const Cell& cell) { return cell.run.runUs > 0 && !cell.run.burst; }
bool throughBottleneck(const Cell& cell) { return hasBottleneck(cell.run); }

const Shown kShown[] = {
    {"seconds", "%.1f", 1, &CellFigures::seconds, &LinkReference::seconds, always},
    {"B/msg", "%.0f", 1, &CellFigures::bytes, &LinkReference::bytes, always},
    {"drop %", "%.1f", 100, &CellFigures::dropShare, &LinkReference::dropShare, throughBottleneck},
    {"msg/s", "%.0f", 1, &CellFigures::throughput, &LinkReference::throughput, bulkOfFixedLength},
    {"least", "%.0f", 1, &CellFigures::leastThroughput, &LinkReference::leastThroughput, twoConnections},
    {"copies", "%.2f", 1, &CellFigures::copies, &LinkReference::copies, fixedLength},
    {"backlog", "%.1f", 1, &CellFigures::backlogSeconds, &LinkReference::backlogSeconds, paced},
    {"p99 ms", "%.0f", 1, &CellFigures::p99Ms, &LinkReference::p99Ms, paced},
};

void usage(const char* program)
{
    std::fprintf(stderr, "usage: %s [--table NAME,...|all] [--cells NAME,...] [--seeds N] [--weather-seeds N] [--jobs N] "
                         "[--no-reference]\n  tables:", program);
    for (const char* name : kTableNames)
        std::fprintf(stderr, " %s", name);
    std::fprintf(stderr, "\n");
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<Table> tables(std::begin(kAllTables), std::end(kAllTables));
    std::string chosen;
    int seeds = 0;
    std::uint32_t weatherCells = kWeatherCells;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    bool reference = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        bool known = true;
        if (arg == "--seeds" && i + 1 < argc) {
            seeds = std::atoi(argv[++i]);
        } else if (arg == "--weather-seeds" && i + 1 < argc) {
            weatherCells = static_cast<std::uint32_t>(std::max(0, std::atoi(argv[++i])));
        } else if (arg == "--jobs" && i + 1 < argc) {
            jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        } else if (arg == "--no-reference") {
            reference = false;
        } else if (arg == "--table" && i + 1 < argc) {
            const std::string list = "," + std::string(argv[++i]) + ",";
            if (list != ",all,") {
                tables.clear();
                for (std::size_t t = 0; t < std::size(kTableNames); ++t)
                    if (list.find("," + std::string(kTableNames[t]) + ",") != std::string::npos)
                        tables.push_back(kAllTables[t]);
                known = !tables.empty();
            }
        } else if (arg == "--cells" && i + 1 < argc) {
            chosen = "," + std::string(argv[++i]) + ",";
        } else {
            known = false;
        }
        if (!known) {
            usage(argv[0]);
            return 2;
        }
    }
    std::vector<Cell> cells;
    auto take = [&](Cell cell) {
        if (seeds > 0)
            cell.seeds = static_cast<std::uint32_t>(seeds);
        cells.push_back(std::move(cell));
    };
    for (const Table table : tables)
        for (Cell& cell : allCells(table, weatherCells))
            if (chosen.empty() || chosen.find("," + cell.name + ",") != std::string::npos)
                take(std::move(cell));
    // Any weather seed may be asked for by name.
    for (std::size_t at = chosen.find(",weather/"); at != std::string::npos; at = chosen.find(",weather/", at + 1)) {
        const std::string name = chosen.substr(at + 1, chosen.find(',', at + 1) - at - 1);
        if (std::none_of(cells.begin(), cells.end(), [&](const Cell& c) { return c.name == name; }) &&
            std::find(tables.begin(), tables.end(), Table::Weather) != tables.end())
            take(cellNamed(name));
    }

    // Every run is independent: spread them over the cores, longest cells first.
    std::vector<std::vector<HeavyLossOutcome>> outcomes(cells.size());
    std::vector<std::pair<std::size_t, std::uint32_t>> runs; // cell, seed
    for (std::size_t i = 0; i < cells.size(); ++i) {
        outcomes[i].resize(cells[i].seeds);
        for (std::uint32_t s = 1; s <= cells[i].seeds; ++s)
            runs.emplace_back(i, s);
    }
    auto long_ = [&](std::size_t i) { return cells[i].table == Table::Bottlenecks || bulkOfFixedLength(cells[i]); };
    std::stable_sort(runs.begin(), runs.end(), [&](const auto& x, const auto& y) { return long_(x.first) && !long_(y.first); });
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
            std::printf("    {BUILD, \"%s\", %.1f, %.0f, %.4f, %u, %u, %u", cells[i].name.c_str(), f.seconds, f.bytes,
                        f.dropShare, f.faults, f.lost, f.silent);
            if (fixedLength(cells[i]))
                std::printf(", %.1f, %.1f, %.3f, %.2f, %.0f", f.throughput, f.leastThroughput, f.copies,
                            f.backlogSeconds, f.p99Ms);
            std::printf("},\n");
        }
        return 0;
    }

    const char* builds[] = {kRound4, kRound5, kRound6, kRound8};
    std::vector<const Shown*> shown;
    for (const Shown& s : kShown)
        if (std::any_of(cells.begin(), cells.end(), s.applies))
            shown.push_back(&s);
    std::printf("%-26s", "cell");
    for (const Shown* s : shown)
        std::printf(" | %-8s %7s %7s %7s %7s", s->title, "", "", "", "");
    std::printf(" | faulty (lost, silent): this / e4fd227 / 611f2ac / 94baa08 / f153362\n%-26s", "");
    for (std::size_t k = 0; k < shown.size(); ++k)
        std::printf(" | %8s %7s %7s %7s %7s", "this", builds[0], builds[1], builds[2], builds[3]);
    std::printf("\n");
    int outside = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Cell& cell = cells[i];
        const CellFigures f = summariseCell(cell, outcomes[i]);
        const std::string why = holdCell(cell, f);
        outside += why.empty() ? 0 : 1;
        auto column = [](const Shown& s, double value, bool known) {
            char text[32] = "-";
            if (known)
                std::snprintf(text, sizeof text, s.format, s.scale * value);
            return std::string(text);
        };
        std::printf("%-26s", cell.name.c_str());
        for (const Shown* s : shown) {
            const bool applies = s->applies(cell);
            std::printf(" | %8s", column(*s, f.*(s->mine), applies).c_str());
            for (const char* build : builds) {
                const LinkReference* r = referenceFor(cell.name, build);
                std::printf(" %7s", column(*s, r ? r->*(s->earlier) : 0, r && applies).c_str());
            }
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
