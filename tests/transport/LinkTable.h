#pragma once
// The table of links: the cells bench_transport_link_table measures and the long tests hold, each
// a run of the lossy-link harness on the settable clock.
#include "HeavyLossRun.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

enum class Table { Links, Heavy, Outages };

struct Cell {
    Table table;
    std::string name;
    HeavyLossCase run; // seed set per run
    std::uint32_t seeds;
};

inline std::vector<Cell> allCells(Table table)
{
    std::vector<Cell> cells;
    auto add = [&](std::string name, HeavyLossCase c, std::uint32_t seeds) {
        cells.push_back({table, std::move(name), c, seeds});
    };
    if (table == Table::Links) {
        for (const std::uint32_t delay : {10u, 100u, 250u, 400u, 550u, 1000u})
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
    } else {
        for (const int seconds : {5, 7, 9, 11})
            for (const std::uint32_t roundTripMs : {20u, 200u, 1000u})
                for (const int loss : {0, 1}) {
                    HeavyLossCase c;
                    c.loss = loss / 100.0;
                    c.latencyUs = roundTripMs * 500ull;
                    c.pings = HeavyLossCase::Pings::UntilAnswered;
                    c.count = 4000;
                    c.bytes = 16;
                    c.burst = false;
                    c.perSecond = 100;
                    c.literalReceiver = false;
                    c.outageAtUs = 10'000'000;
                    c.outageUs = seconds * 1'000'000ull;
                    add("outage/" + std::to_string(seconds) + "/" + std::to_string(roundTripMs) + "/" +
                            std::to_string(loss),
                        c, 10);
                }
    }
    return cells;
}

// The cell of the given name, from any table.
inline Cell cellNamed(const std::string& name)
{
    for (const Table table : {Table::Links, Table::Heavy, Table::Outages})
        for (Cell& cell : allCells(table))
            if (cell.name == name)
                return cell;
    return {};
}
