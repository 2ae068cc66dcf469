#pragma once
// Reliable messages (ordered unless told) from one layer to a receiver that keeps the receive
// rules to the letter (a missing serial is awaited for the time-out only, then a late copy is
// dropped as a duplicate), over a link that loses datagrams each way, on the settable clock.
#include "LayerHarness.h"

#include <algorithm>
#include <ostream>
#include <random>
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
    std::uint64_t bottleneckArrived = 0, bottleneckDropped = 0; // on the way toward the receiver
};

struct HeavyLossCase {
    double loss = 0.5;      // of the datagrams each way
    std::uint32_t seed = 1;
    std::uint32_t count = 2000;
    bool burst = true;      // all queued at once, else 100 a second
    std::uint32_t pingMs = 0; // with Pings::Fixed: a fixed ping, as from a pong; 0 = no pong yet
    std::size_t bytes = 8;
    std::uint64_t latencyUs = 5000; // each way
    DeliveryMode mode = DELIVERY_RELIABLE_ORDERED;
    bool literalReceiver = true; // else our own receiver
    // Pings as the peer sends them, each way losing what the link loses; an answer sets the
    // pinging side's ping to the round trip it took. Off: pingMs (0 = none) is set at the start.
    enum class Pings { Fixed, UntilAnswered, Every5s } pings = Pings::Fixed;
    std::uint32_t perSecond = 100; // when not burst
    // A total outage each way (or of the way back alone): every datagram sent in it is lost.
    std::uint64_t outageAtUs = 0, outageUs = 0;
    bool outageWayBackOnly = false;
    // A drop-tail bottleneck each way (0 = none) with a queue of queueUs.
    double bottleneckBps = 0;
    std::uint64_t queueUs = 0;
    // Every copy of message number loseMessage is lost for loseMessageUs after its first went.
    std::uint32_t loseMessage = ~0u;
    std::uint64_t loseMessageUs = 0;
    // The link may be reported lost instead (at 50 % loss a message can go unanswered for the
    // time-out), but within kMostSilentSeconds of the last delivery, never silently stalled.
    bool mayBeReportedLost = false;
};

constexpr double kMostSilentSeconds = 30;

inline void PrintTo(const HeavyLossCase& c, std::ostream* os)
{
    *os << c.loss * 100 << "% loss, " << c.count << (c.burst ? " at once" : " at 100/s") << ", ping " << c.pingMs
        << ", mode " << c.mode << ", latency " << c.latencyUs << " us" << (c.mayBeReportedLost ? ", or lost" : "");
}

// The peer's pings on the simulated link: one now and one every 5 s, until the first answer or
// for as long as the link lasts; each is lost, and so is its answer, as often as a datagram.
class LinkPings {
public:
    LinkPings(const HeavyLossCase& c, std::uint64_t start) : c(c), random(c.seed * 7919u + 17u), nextUs{start, start} {}

    void exchange(LayerPair& pair, bool cut)
    {
        if (c.pings == HeavyLossCase::Pings::Fixed)
            return;
        const std::uint64_t now = pair.network.now;
        Net::ReliabilityLayer* sides[2] = {&pair.a, &pair.b};
        for (int side = 0; side < 2; ++side) {
            if (answered[side] && c.pings == HeavyLossCase::Pings::UntilAnswered)
                continue;
            if (now >= nextUs[side]) {
                nextUs[side] = now + 5'000'000;
                if (!cut && !lost() && !lost())
                    answers.push_back({now + 2 * c.latencyUs, now, side});
            }
        }
        for (auto it = answers.begin(); it != answers.end();) {
            if (it->arrivesUs > now) {
                ++it;
                continue;
            }
            sides[it->side]->SetPing(static_cast<std::uint32_t>((now - it->sentUs) / 1000));
            answered[it->side] = true;
            it = answers.erase(it);
        }
    }

private:
    struct Answer {
        std::uint64_t arrivesUs, sentUs;
        int side;
    };
    bool lost() { return c.loss > 0 && std::uniform_real_distribution<double>(0, 1)(random) < c.loss; }

    const HeavyLossCase& c;
    std::mt19937 random;
    std::uint64_t nextUs[2];
    bool answered[2] = {false, false};
    std::vector<Answer> answers;
};

inline HeavyLossOutcome runOrderedTowardLiteralReceiver(const HeavyLossCase& c)
{
    LayerPair pair(c.seed);
    pair.network.conditions.loss = c.loss;
    pair.network.conditions.latencyUs = c.latencyUs;
    pair.network.conditions.bottleneckBps = c.bottleneckBps;
    pair.network.conditions.queueUs = c.queueUs;
    pair.b.SetLiteralReceiveRules(c.literalReceiver);
    std::uint64_t loseFirstUs = 0;
    if (c.loseMessage != ~0u)
        pair.network.filter = [&](PlayerID, PlayerID to, std::vector<unsigned char>& bytes) {
            if (!(to == pair.endB.Address()) || (loseFirstUs != 0 && pair.network.now >= loseFirstUs + c.loseMessageUs))
                return true;
            Net::BitStream out;
            const bool any = rewriteDatagram(
                reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                [&](InternalPacket& p) {
                    const bool lost = p.bitLength >= 40 && p.payload && p.payload[0] == 'o' &&
                                      (p.payload[1] | (p.payload[2] << 8) | (p.payload[3] << 16) |
                                       (static_cast<std::uint32_t>(p.payload[4]) << 24)) == c.loseMessage;
                    if (lost && loseFirstUs == 0)
                        loseFirstUs = pair.network.now;
                    return !lost;
                },
                out);
            bytes.assign(out.GetBuffer(), out.GetBuffer() + out.GetByteCount());
            return any;
        };
    if (c.pings == HeavyLossCase::Pings::Fixed && c.pingMs != 0) {
        pair.a.SetPing(c.pingMs);
        pair.b.SetPing(c.pingMs);
    }
    HeavyLossOutcome out;
    const std::uint64_t start = pair.network.now;
    const std::uint64_t giveUpUs = start + 3600ull * 1'000'000;
    std::size_t checked = 0;
    std::vector<bool> seen(c.count);
    LinkPings pings(c, start);
    while (pair.network.now < giveUpUs) {
        const std::uint64_t elapsedUs = pair.network.now - start;
        if (out.sent < c.count) {
            const std::uint64_t due = c.burst ? c.count : elapsedUs * c.perSecond / 1'000'000 + 1;
            for (; out.sent < std::min<std::uint64_t>(due, c.count); ++out.sent)
                pair.send(pair.a, tagged('o', out.sent, c.bytes), c.mode, 3);
        }
        const bool cut = c.outageUs != 0 && elapsedUs >= c.outageAtUs && elapsedUs < c.outageAtUs + c.outageUs;
        if (c.outageWayBackOnly)
            pair.endA.lossToward = cut ? 1.0 : -1;
        else
            pair.network.conditions.loss = cut ? 1.0 : c.loss;
        pings.exchange(pair, cut);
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
    out.bottleneckArrived = pair.endB.bottleneck.arrived;
    out.bottleneckDropped = pair.endB.bottleneck.dropped;
    return out;
}

// Runs the case for seeds 1..seeds: what went wrong, seed by seed, or an empty string when every
// message arrived exactly once (and in its place when ordered), or, where the case allows it, the
// link was reported lost soon after its last delivery with nothing delivered twice or misplaced.
inline std::string faultsOverSeeds(HeavyLossCase c, std::uint32_t seeds)
{
    std::ostringstream faults;
    for (c.seed = 1; c.seed <= seeds; ++c.seed) {
        const HeavyLossOutcome out = runOrderedTowardLiteralReceiver(c);
        const bool ordered = c.mode == DELIVERY_RELIABLE_ORDERED;
        const bool reportedInTime = c.mayBeReportedLost && out.dead && !out.stalled &&
                                    out.seconds - out.lastDeliverySeconds <= kMostSilentSeconds &&
                                    out.distinct == out.delivered;
        if (reportedInTime && (!ordered || out.outOfPlace == 0))
            continue;
        if (out.stalled || out.dead || out.delivered != c.count || out.distinct != c.count ||
            (ordered && out.outOfPlace != 0))
            faults << "seed " << c.seed << ": " << out.delivered << " delivered, " << out.distinct << " distinct, "
                   << out.outOfPlace << " out of place" << (out.stalled ? ", stalled" : "")
                   << (out.dead ? ", link given up" : "") << ", " << out.seconds - out.lastDeliverySeconds
                   << " s after the last delivery\n";
    }
    return faults.str();
}
