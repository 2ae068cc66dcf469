#pragma once
// The table of links: the cells bench_transport_link_table measures and the long tests hold, each
// a run of the lossy-link harness on the settable clock.
#include "HeavyLossRun.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

enum class Table { Links, Heavy, Outages, Bottlenecks, GivenUp };

inline constexpr Table kAllTables[] = {Table::Links, Table::Heavy, Table::Outages, Table::Bottlenecks, Table::GivenUp};

struct Cell {
    Table table;
    std::string name;
    HeavyLossCase run; // seed set per run
    std::uint32_t seeds;
};

// 16-byte messages at 100 a second, the peer's one ping repeated until answered.
inline HeavyLossCase steadyFlow(std::uint64_t latencyUs, std::uint32_t count, bool literal, double loss)
{
    HeavyLossCase c;
    c.loss = loss;
    c.latencyUs = latencyUs;
    c.pings = HeavyLossCase::Pings::UntilAnswered;
    c.count = count;
    c.bytes = 16;
    c.burst = false;
    c.perSecond = 100;
    c.literalReceiver = literal;
    return c;
}

inline std::vector<Cell> allCells(Table table)
{
    std::vector<Cell> cells;
    auto add = [&](std::string name, HeavyLossCase c, std::uint32_t seeds) {
        cells.push_back({table, std::move(name), c, seeds});
    };
    if (table == Table::Links) {
        for (const std::uint32_t delay : {10u, 100u, 250u, 400u, 550u, 1000u, 1500u, 2000u})
            for (const int loss : {0, 1, 5})
                for (const char* pings : {"pong", "ping", "none"}) {
                    HeavyLossCase c;
                    c.loss = loss / 100.0;
                    c.latencyUs = delay * 1000ull;
                    c.pings = std::strcmp(pings, "pong") == 0   ? HeavyLossCase::Pings::Every5s
                              : std::strcmp(pings, "ping") == 0 ? HeavyLossCase::Pings::UntilAnswered
                                                                : HeavyLossCase::Pings::Fixed; // and no ping
                    c.count = 10000;
                    c.bytes = 1024;
                    c.literalReceiver = false;
                    add(std::to_string(delay) + "/" + std::to_string(loss) + "/" + pings, c, 10);
                }
    } else if (table == Table::Heavy) {
        for (const int loss : {30, 40, 50})
            for (const bool literal : {false, true}) {
                HeavyLossCase c;
                c.loss = loss / 100.0;
                c.latencyUs = 500000;
                c.count = 2000;
                c.bytes = 1024;
                c.literalReceiver = literal;
                add("heavy/" + std::to_string(loss) + "/" + (literal ? "literal" : "ours"), c, 10);
            }
        // A very long lossy link: 2 s each way, 20 % lost each way, 10,000 messages.
        HeavyLossCase c;
        c.loss = 0.2;
        c.latencyUs = 2'000'000;
        c.pings = HeavyLossCase::Pings::Every5s;
        c.count = 10000;
        c.bytes = 1024;
        c.literalReceiver = false;
        add("heavy/20/ours/2000", c, 5);
    } else if (table == Table::Outages) {
        // Cut both ways from 10 s on, or the way back alone, toward either receiver.
        for (const char* kind : {"outage", "backcut"})
            for (const bool literal : {false, true})
                for (const int seconds : {5, 7, 9, 11})
                    for (const std::uint32_t roundTripMs : {20u, 200u, 500u, 1000u})
                        for (const int loss : {0, 1, 5}) {
                            const bool back = std::strcmp(kind, "backcut") == 0;
                            if ((back || literal) && seconds == 11)
                                continue;
                            if (back && seconds == 7)
                                continue;
                            HeavyLossCase c = steadyFlow(roundTripMs * 500ull, 4000, literal, loss / 100.0);
                            c.outageAtUs = 10'000'000;
                            c.outageUs = seconds * 1'000'000ull;
                            c.outageWayBackOnly = back;
                            add(std::string(kind) + "/" + std::to_string(seconds) + "/" + std::to_string(roundTripMs) +
                                    "/" + std::to_string(loss) + (literal ? "/literal" : ""),
                                c, 10);
                        }
    } else if (table == Table::Bottlenecks) {
        // 10,000 1 KB messages at once through a drop-tail bottleneck each way (Mbit/s, queue in ms,
        // one-way delay in ms, loss each way in percent); "neckbig" is one message of 6 MB.
        struct Neck {
            double mbps;
            std::uint32_t queueMs, delayMs, lossPercent;
            bool big;
        };
        const Neck necks[] = {
            {4, 50, 10, 0, false},    {4, 50, 10, 1, false},    {4, 50, 10, 2, false},
            {2, 100, 50, 0, false},   {2, 100, 50, 1, false},   {2, 100, 50, 2, false},
            {1, 262, 100, 0, false},  {1, 262, 100, 1, false},  {1, 262, 100, 2, false},
            {10, 50, 10, 0, false},   {10, 50, 10, 1, false},   {10, 2000, 100, 0, false},
            {1, 500, 250, 0, false},  {1, 500, 250, 1, false},  {1, 1000, 250, 0, false},
            {2, 500, 250, 0, false},  {2, 1000, 250, 0, false}, {2, 1000, 250, 1, false},
            {1, 2000, 100, 0, false}, {4, 1000, 50, 2, false},  {1, 2000, 100, 2, true},
            {4, 10, 10, 0, false},    {10, 5, 10, 0, false},    {2, 20, 50, 1, false},
        };
        for (const Neck& n : necks) {
            HeavyLossCase c;
            c.loss = n.lossPercent / 100.0;
            c.latencyUs = n.delayMs * 1000ull;
            c.bottleneckBps = n.mbps * 1e6;
            c.queueUs = n.queueMs * 1000ull;
            c.pings = HeavyLossCase::Pings::Every5s;
            c.count = n.big ? 1 : 10000;
            c.bytes = n.big ? 6u << 20 : 1024;
            c.literalReceiver = false;
            char mbps[16];
            std::snprintf(mbps, sizeof mbps, "%g", n.mbps);
            add(std::string(n.big ? "neckbig/" : "neck/") + mbps + "M/" + std::to_string(n.queueMs) + "/" +
                    std::to_string(n.delayMs) + "/" + std::to_string(n.lossPercent),
                c, 5);
        }
    } else {
        // Toward the receiver that gives a missing message up, every copy of one message is lost for
        // 8 s (it cannot have been given up: everything arrives), 10.5 s or for good (it has been:
        // the link is reported lost soon after the last delivery) while 100 messages a second flow.
        for (const std::uint32_t delay : {10u, 250u, 1000u})
            for (const std::uint32_t lostMs : {8000u, 10500u, 0u}) {
                if (lostMs == 0 && delay == 250)
                    continue;
                HeavyLossCase c = steadyFlow(delay * 1000ull, 3000, true, 0);
                c.loseMessage = 500;
                c.loseMessageUs = lostMs == 0 ? 3600'000'000ull : lostMs * 1000ull;
                c.mayBeReportedLost = lostMs == 0 || lostMs > 10000;
                add("givenup/" + std::to_string(delay) + "/" + (lostMs == 0 ? std::string("lost") : std::to_string(lostMs)),
                    c, 10);
            }
    }
    return cells;
}

// The cell of the given name, from any table.
inline Cell cellNamed(const std::string& name)
{
    for (const Table table : kAllTables)
        for (Cell& cell : allCells(table))
            if (cell.name == name)
                return cell;
    return {};
}
