#pragma once
// The table of links: the cells bench_transport_link_table measures and the long tests hold, each
// a run of the lossy-link harness on the settable clock.
#include "HeavyLossRun.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

enum class Table { Links, Heavy, Outages, Bottlenecks, GivenUp, Jitter, Paths, Shallow, Shared, Paced, Weather };

inline constexpr Table kAllTables[] = {Table::Links,  Table::Heavy,   Table::Outages, Table::Bottlenecks,
                                       Table::GivenUp, Table::Jitter, Table::Paths,   Table::Shallow,
                                       Table::Shared,  Table::Paced,  Table::Weather};
// As --table names them, in the order of kAllTables.
inline constexpr const char* kTableNames[] = {"links",  "heavy", "outages", "bottlenecks", "givenup", "jitter",
                                              "paths", "shallow", "shared", "paced", "weather"};

// Weather cells in the table unless asked for more or fewer.
inline constexpr std::uint32_t kWeatherCells = 8;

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

// 1 KB messages kept topped up toward our receiver for runUs, a pong every 5 s.
inline HeavyLossCase bulkFlow(std::uint64_t latencyUs, std::uint64_t runUs)
{
    HeavyLossCase c;
    c.loss = 0;
    c.latencyUs = latencyUs;
    c.pings = HeavyLossCase::Pings::Every5s;
    c.bytes = 1024;
    c.literalReceiver = false;
    c.runUs = runUs;
    return c;
}

// The program's own kind of flow: 16 B or 200 B messages at 100 a second toward our receiver for 90 s.
inline HeavyLossCase pacedFlow(std::size_t bytes, std::uint64_t latencyUs, double loss)
{
    HeavyLossCase c = steadyFlow(latencyUs, 9000, false, loss);
    c.bytes = bytes;
    c.runUs = 90'000'000;
    return c;
}

inline HeavyLossCase& throughNeck(HeavyLossCase& c, double mbps, std::uint32_t queueMs)
{
    c.bottleneckBps = mbps * 1e6;
    c.queueUs = queueMs * 1000ull;
    return c;
}

// A path whose one-way delay goes from fromMs to toMs for good at atUs (the rest of the path as
// the case has it by then).
inline HeavyLossCase& delayChange(HeavyLossCase& c, std::uint32_t fromMs, std::uint32_t toMs, std::uint64_t atUs)
{
    c.latencyUs = fromMs * 1000ull;
    changeAt(c, atUs).latencyUs = toMs * 1000ull;
    return c;
}

// 8 Mbit/s with a queue of 100 KB, 1 Mbit/s from 20 s on and 8 again from 50 s on.
inline HeavyLossCase& capacityFall(HeavyLossCase& c)
{
    throughNeck(c, 8, 0).queueBytes = 100'000;
    changeAt(c, 20'000'000).bottleneckBps = 1e6;
    changeAt(c, 50'000'000).bottleneckBps = 8e6;
    return c;
}

inline std::string mbitsName(double mbps)
{
    char text[16];
    std::snprintf(text, sizeof text, "%gM", mbps);
    return text;
}

// A cell of random link weather (linkWeather).
inline Cell weatherCell(std::uint32_t weather)
{
    return {Table::Weather, "weather/" + std::to_string(weather), linkWeather(weather), 3};
}

inline std::vector<Cell> allCells(Table table, std::uint32_t weatherCells = kWeatherCells)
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
                            if (back && literal && seconds == 7)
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
            add(std::string(n.big ? "neckbig/" : "neck/") + mbitsName(n.mbps) + "/" + std::to_string(n.queueMs) + "/" +
                    std::to_string(n.delayMs) + "/" + std::to_string(n.lossPercent),
                c, 5);
        }
    } else if (table == Table::Jitter) {
        // Every datagram 0-20/40/80 ms later, each way in order or not, at 25 ms each way, through a
        // 4 Mbit/s bottleneck with a 100 ms queue; 1 KB messages for 60 s. (Without a bottleneck a
        // bulk flow only measures how far ahead the harness keeps it: the paced table has those.)
        for (const std::uint32_t jitterMs : {20u, 40u, 80u})
            for (const bool reorder : {false, true}) {
                HeavyLossCase c = bulkFlow(25'000, 60'000'000);
                c.jitterUs = jitterMs * 1000ull;
                c.reorder = reorder;
                throughNeck(c, 4, 100);
                add("jitter/" + std::to_string(jitterMs) + (reorder ? "/reorder" : "/fifo") + "/neck", c, 3);
            }
    } else if (table == Table::Paths) {
        // The one-way delay changes for good at 30 s of 120, through a 4 Mbit/s bottleneck with a
        // 100 ms queue; a bottleneck of 8 Mbit/s falls to 1 and comes back.
        const std::pair<std::uint32_t, std::uint32_t> delays[] = {{10, 30}, {10, 100}, {20, 120}, {120, 20}};
        for (const auto& [fromMs, toMs] : delays) {
            HeavyLossCase c = bulkFlow(0, 120'000'000);
            throughNeck(c, 4, 100);
            delayChange(c, fromMs, toMs, 30'000'000);
            add("delay/" + std::to_string(fromMs) + "-" + std::to_string(toMs) + "/neck", c, 3);
        }
        HeavyLossCase c = bulkFlow(25'000, 80'000'000);
        add("capacity/8-1-8M", capacityFall(c), 3);
    } else if (table == Table::Shallow) {
        // Queues of 5-20 ms that never show in the round trip, with random loss each way, for one or
        // two of our connections: Mbit/s, queue in ms, one-way delay in ms.
        const std::uint32_t necks[][3] = {{2, 5, 20}, {4, 5, 10}, {4, 20, 50}, {10, 10, 10}};
        for (const auto& n : necks)
            for (const std::uint32_t loss : {0u, 5u, 10u, 20u})
                for (const std::uint32_t connections : {1u, 2u}) {
                    HeavyLossCase c = bulkFlow(n[2] * 1000ull, 60'000'000);
                    throughNeck(c, n[0], n[1]);
                    c.loss = loss / 100.0;
                    c.connections = connections;
                    add("shallow/" + mbitsName(n[0]) + "/" + std::to_string(n[1]) + "/" + std::to_string(n[2]) + "/" +
                            std::to_string(loss) + (connections == 2 ? "/two" : ""),
                        c, 3);
                }
    } else if (table == Table::Shared) {
        // A 4 Mbit/s bottleneck with a 5 or 100 ms queue at 25 ms each way, shared with other
        // traffic (a quarter or half of it, 1,000 B datagrams) or by two of our connections.
        for (const std::uint32_t queueMs : {5u, 100u}) {
            const std::string where = "/4M/" + std::to_string(queueMs) + "/25";
            for (const std::uint32_t quarters : {1u, 2u}) {
                HeavyLossCase c = bulkFlow(25'000, 60'000'000);
                throughNeck(c, 4, queueMs).otherBps = quarters * 1e6;
                add("other" + where + (quarters == 1 ? "/quarter" : "/half"), c, 3);
            }
            HeavyLossCase c = bulkFlow(25'000, 60'000'000);
            throughNeck(c, 4, queueMs).connections = 2;
            add("two" + where, c, 3);
        }
    } else if (table == Table::Paced) {
        // The program's own flow through each kind of link above.
        for (const std::size_t bytes : {16u, 200u}) {
            const std::string size = "paced/" + std::to_string(bytes) + "/";
            HeavyLossCase c = pacedFlow(bytes, 25'000, 0);
            c.jitterUs = 40'000;
            add(size + "jitter40", c, 3);
            c.jitterUs = 80'000;
            c.reorder = true;
            add(size + "jitter80/reorder", c, 3);
            c = pacedFlow(bytes, 0, 0);
            add(size + "delay20-60", delayChange(c, 20, 60, 30'000'000), 3);
            c = pacedFlow(bytes, 0, 0);
            add(size + "delay20-120", delayChange(c, 20, 120, 30'000'000), 3);
            c = pacedFlow(bytes, 0, 0);
            add(size + "delay120-20", delayChange(c, 120, 20, 30'000'000), 3);
            c = pacedFlow(bytes, 25'000, 0);
            add(size + "capacity8-1-8M", capacityFall(c), 3);
            c = pacedFlow(bytes, 20'000, 0.1);
            add(size + "shallow/2M/5/20/10", throughNeck(c, 2, 5), 3);
            c = pacedFlow(bytes, 25'000, 0);
            throughNeck(c, 4, 5).otherBps = 2e6;
            add(size + "other/4M/5/25/half", c, 3);
            c = pacedFlow(bytes, 250'000, 0.01);
            c.outageAtUs = 30'000'000;
            c.outageUs = 9'000'000;
            add(size + "outage/9/500/1", c, 3);
        }
    } else if (table == Table::Weather) {
        for (std::uint32_t weather = 1; weather <= weatherCells; ++weather)
            cells.push_back(weatherCell(weather));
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
    if (name.rfind("weather/", 0) == 0)
        return weatherCell(static_cast<std::uint32_t>(std::strtoul(name.c_str() + 8, nullptr, 10)));
    for (const Table table : kAllTables)
        for (Cell& cell : allCells(table))
            if (cell.name == name)
                return cell;
    return {};
}
