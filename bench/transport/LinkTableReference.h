#pragma once
// Figures of the earlier send policies for the table of links, measured by building each
// revision's transport with this tree's LinkTableBench.cpp (bench/transport/link_table_reference.sh):
// per cell, the mean seconds until the last message arrived (or the link was reported lost), sender
// bytes per delivered message, the share of datagrams dropped at the bottleneck toward the
// receiver, the runs with a fault (short, duplicated, out of order, stalled or reported lost), the
// runs reported lost and the faulty runs not reported within half a minute of the last delivery;
// for the runs of a fixed length, from the change of the path (or the start) on, the messages
// delivered a second (all connections' and the connection with fewest's) and the copies sent per
// new message, and for a paced flow its backlog at the end (seconds of the flow, the worst run's)
// and the 99th percentile of its delay from Send to delivery (ms).
#include <cstdint>

struct LinkReference {
    const char* build;
    const char* cell; // as bench_transport_link_table names it
    double seconds, bytes, dropShare;
    std::uint32_t faults, lost, silent;
    double throughput = 0, leastThroughput = 0, copies = 0, backlogSeconds = 0, p99Ms = 0;
};

inline constexpr const char* kRound4 = "e4fd227";
inline constexpr const char* kRound5 = "611f2ac";
inline constexpr const char* kRound6 = "94baa08";
// Shown beside the others, no bound: the send policy the table was grown against.
inline constexpr const char* kRound8 = "f153362";

inline constexpr LinkReference kLinkReference[] = {
#include "LinkTableReferenceFigures.inc"
};
