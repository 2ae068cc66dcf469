#pragma once
// Figures of the earlier send policies for the table of links, measured by building each
// revision's transport with this tree's LinkTableBench.cpp (bench/transport/link_table_reference.sh):
// per cell, the mean seconds until the last message arrived (or the link was reported lost), sender
// bytes per delivered message, the share of datagrams dropped at the bottleneck toward the
// receiver, the runs with a fault (short, duplicated, out of order, stalled or reported lost), the
// runs reported lost and the faulty runs not reported within half a minute of the last delivery.
#include <cstdint>

struct LinkReference {
    const char* build;
    const char* cell; // as bench_transport_link_table names it
    double seconds, bytes, dropShare;
    std::uint32_t faults, lost, silent;
};

inline constexpr const char* kRound4 = "e4fd227";
inline constexpr const char* kRound5 = "611f2ac";
inline constexpr const char* kRound6 = "94baa08";

inline constexpr LinkReference kLinkReference[] = {
#include "LinkTableReferenceFigures.inc"
};
