#pragma once
// Reliable messages (ordered unless told) from one layer to a receiver that keeps the receive
// rules to the letter (a missing serial is awaited for the time-out only, then a late copy is
// dropped as a duplicate), over a link that loses datagrams each way, on the settable clock.
#include "LayerHarness.h"

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

struct HeavyLossOutcome {
    std::uint32_t sent = 0;
    std::uint32_t delivered = 0;
    std::uint32_t outOfPlace = 0; // ordered: delivered twice, or not in its place
    std::uint32_t distinct = 0;   // different messages delivered
    bool stalled = false;         // everything acknowledged, yet messages are missing
    bool dead = false;
    double seconds = 0;           // simulated time until done, stalled or given up
    double lastDeliverySeconds = 0;
    std::uint32_t senderDatagrams = 0, senderBytes = 0;
    std::uint32_t receiverDatagrams = 0, receiverBytes = 0;
};

struct HeavyLossCase {
    double loss = 0.5;      // of the datagrams each way
    std::uint32_t seed = 1;
    std::uint32_t count = 2000;
    bool burst = true;      // all queued at once, else 100 a second
    std::uint32_t pingMs = 0; // a fixed ping, as from a pong; 0 = no pong yet
    std::size_t bytes = 8;
    std::uint64_t latencyUs = 5000; // each way
    DeliveryMode mode = DELIVERY_RELIABLE_ORDERED;
    bool literalReceiver = true; // else our own receiver
};

inline void PrintTo(const HeavyLossCase& c, std::ostream* os)
{
    *os << c.loss * 100 << "% loss, " << c.count << (c.burst ? " at once" : " at 100/s") << ", ping " << c.pingMs
        << ", mode " << c.mode << ", latency " << c.latencyUs << " us";
}

inline HeavyLossOutcome runOrderedTowardLiteralReceiver(const HeavyLossCase& c)
{
    LayerPair pair(c.seed);
    pair.network.conditions.loss = c.loss;
    pair.network.conditions.latencyUs = c.latencyUs;
    pair.b.SetLiteralReceiveRules(c.literalReceiver);
    if (c.pingMs != 0) {
        pair.a.SetPing(c.pingMs);
        pair.b.SetPing(c.pingMs);
    }
    HeavyLossOutcome out;
    const std::uint64_t start = pair.network.now;
    const std::uint64_t giveUpUs = start + 3600ull * 1'000'000;
    std::size_t checked = 0;
    std::vector<bool> seen(c.count);
    while (pair.network.now < giveUpUs) {
        if (out.sent < c.count) {
            const std::uint32_t now = c.burst ? c.count - out.sent : 1;
            for (std::uint32_t i = 0; i < now; ++i, ++out.sent)
                pair.send(pair.a, tagged('o', out.sent, c.bytes), c.mode, 3);
        }
        pair.cycle();
        for (; checked < pair.atB.size(); ++checked) {
            const std::uint32_t number = numberOf(pair.atB[checked]);
            if (number != checked)
                ++out.outOfPlace;
            if (number < c.count && !seen[number]) {
                seen[number] = true;
                ++out.distinct;
            }
        }
        if (pair.atB.size() != out.delivered)
            out.lastDeliverySeconds = static_cast<double>(pair.network.now - start) / 1e6;
        out.delivered = static_cast<std::uint32_t>(pair.atB.size());
        if (pair.a.IsConnectionDead() || pair.b.IsConnectionDead()) {
            out.dead = true;
            break;
        }
        if (out.sent == c.count && !pair.a.IsDataWaiting()) {
            out.stalled = out.delivered < c.count;
            break;
        }
    }
    out.seconds = static_cast<double>(pair.network.now - start) / 1e6;
    const auto a = pair.a.GetStatistics();
    const auto b = pair.b.GetStatistics();
    out.senderDatagrams = a.packetsSent;
    out.senderBytes = a.totalBitsSent / 8;
    out.receiverDatagrams = b.packetsSent;
    out.receiverBytes = b.totalBitsSent / 8;
    return out;
}

// Runs the case for seeds 1..seeds: what went wrong, seed by seed, or an empty string when every
// message arrived exactly once (and in its place when ordered).
inline std::string faultsOverSeeds(HeavyLossCase c, std::uint32_t seeds)
{
    std::ostringstream faults;
    for (c.seed = 1; c.seed <= seeds; ++c.seed) {
        const HeavyLossOutcome out = runOrderedTowardLiteralReceiver(c);
        const bool ordered = c.mode == DELIVERY_RELIABLE_ORDERED;
        if (out.stalled || out.dead || out.delivered != c.count || out.distinct != c.count ||
            (ordered && out.outOfPlace != 0))
            faults << "seed " << c.seed << ": " << out.delivered << " delivered, " << out.distinct << " distinct, "
                   << out.outOfPlace << " out of place" << (out.stalled ? ", stalled" : "")
                   << (out.dead ? ", link given up" : "") << "\n";
    }
    return faults.str();
}
