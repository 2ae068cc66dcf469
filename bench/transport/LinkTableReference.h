#pragma once
// Figures of the earlier send policies for the table of links, measured by building each
// revision's transport with this tree's LinkTableBench.cpp (bench/transport/link_table_reference.sh):
// per cell, the mean seconds until the last message arrived (or the link was reported lost), sender
// bytes per delivered message, the runs with a fault (short, duplicated, out of order, stalled or
// reported lost) and the runs reported lost.
#include <algorithm>
#include <cstdint>
#include <string>

struct LinkReference {
    const char* build;
    const char* cell; // as bench_transport_link_table names it
    double seconds, bytes;
    std::uint32_t faults, lost;
};

inline constexpr const char* kRound4 = "e4fd227";
inline constexpr const char* kRound5 = "611f2ac";

inline constexpr LinkReference kLinkReference[] = {
    // e4fd227: before late copies were kept dense and unacknowledged data was bounded under loss
    {kRound4, "10/0/pong", 11.1, 1048, 0, 0},
    {kRound4, "10/0/ping", 11.1, 1048, 0, 0},
    {kRound4, "10/0/none", 27.3, 1048, 0, 0},
    {kRound4, "10/1/pong", 66.4, 1068, 0, 0},
    {kRound4, "10/1/ping", 66.4, 1068, 0, 0},
    {kRound4, "10/1/none", 32.3, 1069, 0, 0},
    {kRound4, "10/5/pong", 967.8, 1163, 0, 0},
    {kRound4, "10/5/ping", 967.8, 1163, 0, 0},
    {kRound4, "10/5/none", 34.0, 1161, 0, 0},
    {kRound4, "100/0/pong", 14.2, 1048, 0, 0},
    {kRound4, "100/0/ping", 14.2, 1048, 0, 0},
    {kRound4, "100/0/none", 27.4, 1048, 0, 0},
    {kRound4, "100/1/pong", 77.5, 1068, 0, 0},
    {kRound4, "100/1/ping", 77.5, 1068, 0, 0},
    {kRound4, "100/1/none", 31.5, 1069, 0, 0},
    {kRound4, "100/5/pong", 722.7, 1163, 0, 0},
    {kRound4, "100/5/ping", 722.7, 1163, 0, 0},
    {kRound4, "100/5/none", 33.8, 1161, 0, 0},
    {kRound4, "250/0/pong", 19.5, 1048, 0, 0},
    {kRound4, "250/0/ping", 19.5, 1048, 0, 0},
    {kRound4, "250/0/none", 27.5, 1048, 0, 0},
    {kRound4, "250/1/pong", 88.6, 1068, 0, 0},
    {kRound4, "250/1/ping", 88.6, 1068, 0, 0},
    {kRound4, "250/1/none", 32.2, 1066, 0, 0},
    {kRound4, "250/5/pong", 568.8, 1163, 0, 0},
    {kRound4, "250/5/ping", 568.8, 1163, 0, 0},
    {kRound4, "250/5/none", 34.1, 1163, 0, 0},
    {kRound4, "400/0/pong", 24.5, 1048, 0, 0},
    {kRound4, "400/0/ping", 24.5, 1048, 0, 0},
    {kRound4, "400/0/none", 27.7, 1048, 0, 0},
    {kRound4, "400/1/pong", 27.8, 1071, 0, 0},
    {kRound4, "400/1/ping", 27.8, 1071, 0, 0},
    {kRound4, "400/1/none", 31.8, 1070, 0, 0},
    {kRound4, "400/5/pong", 30.3, 1158, 0, 0},
    {kRound4, "400/5/ping", 30.3, 1158, 0, 0},
    {kRound4, "400/5/none", 34.2, 1161, 0, 0},
    {kRound4, "550/0/pong", 29.4, 1048, 0, 0},
    {kRound4, "550/0/ping", 29.4, 1048, 0, 0},
    {kRound4, "550/0/none", 27.8, 1048, 0, 0},
    {kRound4, "550/1/pong", 34.3, 1069, 0, 0},
    {kRound4, "550/1/ping", 34.3, 1069, 0, 0},
    {kRound4, "550/1/none", 32.7, 1069, 0, 0},
    {kRound4, "550/5/pong", 36.3, 1162, 0, 0},
    {kRound4, "550/5/ping", 36.3, 1162, 0, 0},
    {kRound4, "550/5/none", 47.5, 1174, 0, 0},
    {kRound4, "1000/0/pong", 42.5, 1048, 0, 0},
    {kRound4, "1000/0/ping", 42.5, 1048, 0, 0},
    {kRound4, "1000/0/none", 28.3, 1048, 0, 0},
    {kRound4, "1000/1/pong", 48.6, 1068, 0, 0},
    {kRound4, "1000/1/ping", 48.6, 1068, 0, 0},
    {kRound4, "1000/1/none", 32.6, 1069, 0, 0},
    {kRound4, "1000/5/pong", 104.5, 1164, 0, 0},
    {kRound4, "1000/5/ping", 104.5, 1164, 0, 0},
    {kRound4, "1000/5/none", 34.9, 1170, 0, 0},
    {kRound4, "heavy/30/ours", 604.7, 2136, 0, 0},
    {kRound4, "heavy/30/literal", 349.8, 3470, 6, 0},
    {kRound4, "heavy/40/ours", 1359.0, 2921, 0, 0},
    {kRound4, "heavy/40/literal", 34.9, 58660, 10, 0},
    {kRound4, "heavy/50/ours", 2703.5, 4196, 0, 0},
    {kRound4, "heavy/50/literal", 13.1, 439367, 10, 0},
    {kRound4, "outage/5/20/0", 40.0, 26, 0, 0},
    {kRound4, "outage/5/20/1", 40.0, 27, 0, 0},
    {kRound4, "outage/5/200/0", 40.1, 36, 0, 0},
    {kRound4, "outage/5/200/1", 40.2, 28, 0, 0},
    {kRound4, "outage/5/1000/0", 40.5, 27, 0, 0},
    {kRound4, "outage/5/1000/1", 42.5, 28, 0, 0},
    {kRound4, "outage/7/20/0", 40.0, 27, 0, 0},
    {kRound4, "outage/7/20/1", 40.0, 28, 0, 0},
    {kRound4, "outage/7/200/0", 40.1, 44, 0, 0},
    {kRound4, "outage/7/200/1", 40.2, 30, 0, 0},
    {kRound4, "outage/7/1000/0", 40.5, 29, 0, 0},
    {kRound4, "outage/7/1000/1", 42.7, 30, 0, 0},
    {kRound4, "outage/9/20/0", 40.0, 27, 0, 0},
    {kRound4, "outage/9/20/1", 40.0, 29, 0, 0},
    {kRound4, "outage/9/200/0", 40.1, 47, 0, 0},
    {kRound4, "outage/9/200/1", 40.4, 31, 0, 0},
    {kRound4, "outage/9/1000/0", 40.5, 33, 0, 0},
    {kRound4, "outage/9/1000/1", 42.7, 33, 0, 0},
    {kRound4, "outage/11/20/0", 20.0, 42, 10, 10},
    {kRound4, "outage/11/20/1", 20.0, 47, 10, 10},
    {kRound4, "outage/11/200/0", 20.1, 124, 10, 10},
    {kRound4, "outage/11/200/1", 20.1, 56, 10, 10},
    {kRound4, "outage/11/1000/0", 20.5, 67, 10, 10},
    {kRound4, "outage/11/1000/1", 20.5, 72, 10, 10},
    // 611f2ac: before a message unanswered for the time-out since its first copy ended the link
    {kRound5, "10/0/pong", 11.1, 1048, 0, 0},
    {kRound5, "10/0/ping", 11.1, 1048, 0, 0},
    {kRound5, "10/0/none", 11.1, 1048, 0, 0},
    {kRound5, "10/1/pong", 60.6, 1068, 0, 0},
    {kRound5, "10/1/ping", 60.6, 1068, 0, 0},
    {kRound5, "10/1/none", 60.6, 1068, 0, 0},
    {kRound5, "10/5/pong", 956.0, 1163, 0, 0},
    {kRound5, "10/5/ping", 956.0, 1163, 0, 0},
    {kRound5, "10/5/none", 965.0, 1163, 0, 0},
    {kRound5, "100/0/pong", 14.2, 1048, 0, 0},
    {kRound5, "100/0/ping", 14.2, 1048, 0, 0},
    {kRound5, "100/0/none", 14.2, 1048, 0, 0},
    {kRound5, "100/1/pong", 78.3, 1068, 0, 0},
    {kRound5, "100/1/ping", 78.3, 1068, 0, 0},
    {kRound5, "100/1/none", 76.6, 1068, 0, 0},
    {kRound5, "100/5/pong", 534.4, 1163, 0, 0},
    {kRound5, "100/5/ping", 534.4, 1163, 0, 0},
    {kRound5, "100/5/none", 593.9, 1163, 0, 0},
    {kRound5, "250/0/pong", 19.5, 1048, 0, 0},
    {kRound5, "250/0/ping", 19.5, 1048, 0, 0},
    {kRound5, "250/0/none", 19.5, 1048, 0, 0},
    {kRound5, "250/1/pong", 91.0, 1069, 0, 0},
    {kRound5, "250/1/ping", 91.0, 1069, 0, 0},
    {kRound5, "250/1/none", 91.0, 1069, 0, 0},
    {kRound5, "250/5/pong", 1572.8, 1164, 0, 0},
    {kRound5, "250/5/ping", 1572.8, 1164, 0, 0},
    {kRound5, "250/5/none", 1574.4, 1164, 0, 0},
    {kRound5, "400/0/pong", 24.5, 1048, 0, 0},
    {kRound5, "400/0/ping", 24.5, 1048, 0, 0},
    {kRound5, "400/0/none", 24.5, 1048, 0, 0},
    {kRound5, "400/1/pong", 388.4, 1070, 0, 0},
    {kRound5, "400/1/ping", 388.4, 1070, 0, 0},
    {kRound5, "400/1/none", 388.4, 1070, 0, 0},
    {kRound5, "400/5/pong", 2259.5, 1163, 0, 0},
    {kRound5, "400/5/ping", 2259.5, 1163, 0, 0},
    {kRound5, "400/5/none", 2265.8, 1164, 0, 0},
    {kRound5, "550/0/pong", 29.4, 1048, 0, 0},
    {kRound5, "550/0/ping", 29.4, 1048, 0, 0},
    {kRound5, "550/0/none", 29.4, 1048, 0, 0},
    {kRound5, "550/1/pong", 447.9, 1068, 0, 0},
    {kRound5, "550/1/ping", 447.9, 1068, 0, 0},
    {kRound5, "550/1/none", 447.9, 1068, 0, 0},
    {kRound5, "550/5/pong", 2631.8, 1169, 0, 0},
    {kRound5, "550/5/ping", 2631.8, 1169, 0, 0},
    {kRound5, "550/5/none", 2631.8, 1169, 0, 0},
    {kRound5, "1000/0/pong", 42.5, 1048, 0, 0},
    {kRound5, "1000/0/ping", 42.5, 1048, 0, 0},
    {kRound5, "1000/0/none", 42.5, 1048, 0, 0},
    {kRound5, "1000/1/pong", 723.6, 1072, 0, 0},
    {kRound5, "1000/1/ping", 723.6, 1072, 0, 0},
    {kRound5, "1000/1/none", 710.8, 1073, 0, 0},
    {kRound5, "1000/5/pong", 3597.8, 1231, 10, 0},
    {kRound5, "1000/5/ping", 3597.8, 1231, 10, 0},
    {kRound5, "1000/5/none", 3597.2, 1231, 10, 0},
    {kRound5, "heavy/30/ours", 2664.7, 2523, 0, 0},
    {kRound5, "heavy/30/literal", 2664.7, 2523, 0, 0},
    {kRound5, "heavy/40/ours", 3582.3, 3582, 9, 0},
    {kRound5, "heavy/40/literal", 3582.3, 3582, 9, 0},
    {kRound5, "heavy/50/ours", 3597.7, 5095, 10, 0},
    {kRound5, "heavy/50/literal", 3170.9, 5765, 10, 0},
    {kRound5, "outage/5/20/0", 40.0, 26, 0, 0},
    {kRound5, "outage/5/20/1", 40.0, 27, 0, 0},
    {kRound5, "outage/5/200/0", 40.1, 26, 0, 0},
    {kRound5, "outage/5/200/1", 40.2, 27, 0, 0},
    {kRound5, "outage/5/1000/0", 40.5, 27, 0, 0},
    {kRound5, "outage/5/1000/1", 42.2, 27, 0, 0},
    {kRound5, "outage/7/20/0", 40.0, 27, 0, 0},
    {kRound5, "outage/7/20/1", 40.0, 28, 0, 0},
    {kRound5, "outage/7/200/0", 40.1, 27, 0, 0},
    {kRound5, "outage/7/200/1", 40.2, 28, 0, 0},
    {kRound5, "outage/7/1000/0", 40.5, 28, 0, 0},
    {kRound5, "outage/7/1000/1", 42.4, 28, 0, 0},
    {kRound5, "outage/9/20/0", 40.0, 27, 0, 0},
    {kRound5, "outage/9/20/1", 40.0, 29, 0, 0},
    {kRound5, "outage/9/200/0", 40.1, 28, 0, 0},
    {kRound5, "outage/9/200/1", 40.2, 29, 0, 0},
    {kRound5, "outage/9/1000/0", 40.5, 29, 0, 0},
    {kRound5, "outage/9/1000/1", 42.3, 29, 0, 0},
    {kRound5, "outage/11/20/0", 20.0, 42, 10, 10},
    {kRound5, "outage/11/20/1", 20.0, 46, 10, 10},
    {kRound5, "outage/11/200/0", 20.1, 43, 10, 10},
    {kRound5, "outage/11/200/1", 20.1, 48, 10, 10},
    {kRound5, "outage/11/1000/0", 20.5, 46, 10, 10},
    {kRound5, "outage/11/1000/1", 20.5, 48, 10, 10},
};

// The better time of the two earlier builds for a cell, of those that delivered everything.
inline double betterSeconds(const std::string& cell)
{
    double better = 0;
    for (const LinkReference& r : kLinkReference)
        if (cell == r.cell && r.faults == 0 && (better == 0 || r.seconds < better))
            better = r.seconds;
    return better;
}

// What a table cell is held to: the better earlier time; without a pong, the earlier builds kept a
// 1 s round trip, which hid a lossy link's loss from their rate control and changed how fast its
// windows came, so such a cell may compare with its pong twin, the same link with the round trip
// known.
inline double targetSeconds(const std::string& cell)
{
    double target = betterSeconds(cell);
    if (cell.size() > 5 && cell.compare(cell.size() - 5, 5, "/none") == 0)
        target = target > 0 ? std::max(target, betterSeconds(cell.substr(0, cell.size() - 4) + "pong")) : 0;
    return target;
}
