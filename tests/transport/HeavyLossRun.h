#pragma once
// Reliable messages (ordered unless told) from one layer to a receiver that keeps the receive
// rules to the letter (a missing serial is awaited for the time-out only, then a late copy is
// dropped as a duplicate), over a link that loses datagrams each way, on the settable clock.
#include "LayerHarness.h"

#include <algorithm>
#include <cmath>
#include <memory>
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
    std::uint32_t senderDatagrams = 0, receiverDatagrams = 0;
    std::uint64_t senderBytes = 0, receiverBytes = 0;
    std::uint64_t bottleneckArrived = 0, bottleneckDropped = 0; // on the way toward the receiver
    std::uint64_t otherArrived = 0, otherDropped = 0;           // other traffic at that bottleneck
    // From the first change of the path (or the start) to the end: seconds, messages delivered
    // (all connections', and the connection with fewest's), and the senders' new messages and copies.
    double afterChangeSeconds = 0;
    std::uint32_t deliveredAfterChange = 0, leastDeliveredAfterChange = 0;
    std::uint32_t newAfterChange = 0, resentAfterChange = 0;
    // A paced flow: what was sent and not delivered at the end, in seconds of the flow, and the
    // 99th percentile of the delay from Send to delivery (undelivered messages counted to the end).
    double backlogSeconds = 0, p99DelayMs = 0;
};

// The path from atUs on.
struct LinkPhase {
    std::uint64_t atUs = 0;
    double loss = 0; // each way
    std::uint64_t latencyUs = 5000, jitterUs = 0;
    double bottleneckBps = 0;
    std::uint64_t queueUs = 0;
    bool cut = false; // both ways, as an outage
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
    // Each datagram up to jitterUs later, drawn uniformly; with reorder one may overtake another.
    std::uint64_t jitterUs = 0;
    bool reorder = false;
    // The bottleneck's queue holds at most this many bytes instead of queueUs of sending.
    std::size_t queueBytes = 0;
    // Changes of the path: the fields above hold until the first (see changeAt).
    std::vector<LinkPhase> phases;
    // Other traffic toward the receiver into the same bottleneck, at a constant rate, unanswered.
    double otherBps = 0;
    std::size_t otherBytes = 1000;
    // Our connections, each with the same flow, sharing the bottleneck each way.
    std::uint32_t connections = 1;
    // A run of this length instead of one until everything is delivered; messages queued at once
    // are then kept topped up, a paced flow stops at count.
    std::uint64_t runUs = 0;
};

// The path as it is at elapsedUs into the run.
inline LinkPhase phaseAt(const HeavyLossCase& c, std::uint64_t elapsedUs)
{
    LinkPhase p{0, c.loss, c.latencyUs, c.jitterUs, c.bottleneckBps, c.queueUs, false};
    for (const LinkPhase& q : c.phases)
        if (q.atUs <= elapsedUs)
            p = q;
    return p;
}

// Appends a change of the path at atUs, from the path as it is by then (so the case's own fields
// are set first), for the caller to edit.
inline LinkPhase& changeAt(HeavyLossCase& c, std::uint64_t atUs)
{
    LinkPhase p = phaseAt(c, atUs);
    p.atUs = atUs;
    c.phases.push_back(p);
    return c.phases.back();
}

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
    LinkPings(const HeavyLossCase& c, std::uint64_t start, std::uint32_t connection = 0)
        : c(c), random(c.seed * 7919u + 17u + connection * 104729u), nextUs{start, start}
    {
    }

    void exchange(LayerPair& pair, bool cut, const LinkPhase& path)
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
                if (!cut && !lost(path.loss) && !lost(path.loss))
                    answers.push_back({now + 2 * path.latencyUs, now, side});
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
    bool lost(double loss) { return loss > 0 && std::uniform_real_distribution<double>(0, 1)(random) < loss; }

    const HeavyLossCase& c;
    std::mt19937 random;
    std::uint64_t nextUs[2];
    bool answered[2] = {false, false};
    std::vector<Answer> answers;
};

// One of our connections in a run: its two layers (on the first connection's network and clock
// for the others), the peer's pings, and what it sent and what arrived.
struct RunConnection {
    RunConnection(const HeavyLossCase& c, RunConnection* first, std::uint32_t index)
        : pair(first ? LayerPair(first->pair.network, static_cast<std::uint16_t>(index)) : LayerPair(c.seed)),
          pings(c, pair.network.now, index)
    {
        pair.b.SetLiteralReceiveRules(c.literalReceiver);
        if (c.pings == HeavyLossCase::Pings::Fixed && c.pingMs != 0) {
            pair.a.SetPing(c.pingMs);
            pair.b.SetPing(c.pingMs);
        }
        if (first) {
            pair.endA.queue = first->pair.endA.queue;
            pair.endB.queue = first->pair.endB.queue;
        }
    }

    // Queues what the flow has due: all at once, kept topped up (this far ahead of the receiver,
    // more than 10 Mbit/s carry in 2 s of round trip and queue), or paced.
    void queueDue(const HeavyLossCase& c, std::uint64_t elapsedUs)
    {
        constexpr std::uint64_t kAhead = 8000;
        std::uint64_t due = sent;
        if (c.burst && c.runUs > 0) {
            due = delivered + kAhead;
        } else if (sent < c.count) {
            due = std::min<std::uint64_t>(c.burst ? c.count : elapsedUs * c.perSecond / 1'000'000 + 1, c.count);
        }
        for (; sent < due; ++sent) {
            pair.send(pair.a, tagged('o', sent, c.bytes), c.mode, 3);
            seen.push_back(false);
            sentUs.push_back(pair.network.now);
        }
    }

    // Takes in what the receiver delivered since the last look, and lets it go.
    void check()
    {
        for (const Message& m : pair.atB) {
            const std::uint32_t number = numberOf(m);
            if (number != delivered)
                ++outOfPlace;
            ++delivered;
            if (number < seen.size() && !seen[number]) {
                seen[number] = true;
                ++distinct;
                delaysMs.push_back(static_cast<double>(pair.network.now - sentUs[number]) / 1000);
            }
        }
        pair.atB.clear();
    }

    // The layers count bits in 32 bits: a long fast run is tallied cycle by cycle.
    void tally()
    {
        const std::uint32_t sender = pair.a.GetStatistics().totalBitsSent;
        const std::uint32_t receiver = pair.b.GetStatistics().totalBitsSent;
        senderBits += static_cast<std::uint32_t>(sender - lastSenderBits);
        receiverBits += static_cast<std::uint32_t>(receiver - lastReceiverBits);
        lastSenderBits = sender;
        lastReceiverBits = receiver;
    }

    void markChange()
    {
        deliveredAtChange = delivered;
        atChange = pair.a.GetStatistics();
    }

    LayerPair pair;
    LinkPings pings;
    std::uint32_t sent = 0, delivered = 0, distinct = 0, outOfPlace = 0, deliveredAtChange = 0;
    std::vector<bool> seen;
    std::vector<std::uint64_t> sentUs;
    std::vector<double> delaysMs;
    TransportStatistics atChange{};
    std::uint64_t senderBits = 0, receiverBits = 0;
    std::uint32_t lastSenderBits = 0, lastReceiverBits = 0;
};

inline HeavyLossOutcome runOrderedTowardLiteralReceiver(const HeavyLossCase& c)
{
    std::vector<std::unique_ptr<RunConnection>> connections;
    for (std::uint32_t i = 0; i < std::max(1u, c.connections); ++i)
        connections.push_back(std::make_unique<RunConnection>(c, i == 0 ? nullptr : connections[0].get(), i));
    LayerPair& pair = connections[0]->pair;
    MemoryNetwork& network = pair.network;
    network.conditions.jitterReorders = c.reorder;
    network.conditions.queueBytes = c.queueBytes;
    std::uint64_t loseFirstUs = 0;
    if (c.loseMessage != ~0u)
        network.filter = [&](PlayerID, PlayerID to, std::vector<unsigned char>& bytes) {
            if (!(to == pair.endB.Address()) || (loseFirstUs != 0 && network.now >= loseFirstUs + c.loseMessageUs))
                return true;
            Net::BitStream out;
            const bool any = rewriteDatagram(
                reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                [&](InternalPacket& p) {
                    const bool lost = p.bitLength >= 40 && p.payload && p.payload[0] == 'o' &&
                                      (p.payload[1] | (p.payload[2] << 8) | (p.payload[3] << 16) |
                                       (static_cast<std::uint32_t>(p.payload[4]) << 24)) == c.loseMessage;
                    if (lost && loseFirstUs == 0)
                        loseFirstUs = network.now;
                    return !lost;
                },
                out);
            bytes.assign(out.GetBuffer(), out.GetBuffer() + out.GetByteCount());
            return any;
        };
    HeavyLossOutcome out;
    const std::uint64_t start = network.now;
    const std::uint64_t endUs = start + (c.runUs > 0 ? c.runUs : 3600ull * 1'000'000);
    const std::uint64_t changeUs = c.phases.empty() ? 0 : c.phases.front().atUs;
    const std::uint64_t otherEveryUs = c.otherBps > 0 ? static_cast<std::uint64_t>(c.otherBytes * 8e6 / c.otherBps) : 0;
    std::uint64_t nextOtherUs = start;
    bool changed = false;
    while (network.now < endUs) {
        const std::uint64_t elapsedUs = network.now - start;
        if (!changed && elapsedUs >= changeUs) {
            changed = true;
            for (auto& k : connections)
                k->markChange();
        }
        for (auto& k : connections)
            k->queueDue(c, elapsedUs);
        const LinkPhase path = phaseAt(c, elapsedUs);
        const bool outage = c.outageUs != 0 && elapsedUs >= c.outageAtUs && elapsedUs < c.outageAtUs + c.outageUs;
        const bool cut = path.cut || (outage && !c.outageWayBackOnly);
        network.conditions.loss = cut ? 1.0 : path.loss;
        network.conditions.latencyUs = path.latencyUs;
        network.conditions.jitterUs = path.jitterUs;
        network.conditions.bottleneckBps = path.bottleneckBps;
        network.conditions.queueUs = path.queueUs;
        for (; otherEveryUs > 0 && nextOtherUs <= network.now; nextOtherUs += otherEveryUs)
            network.Offer(pair.endB, c.otherBytes, nextOtherUs);
        // Each connection's update runs every 10 ms, the connections' spread evenly over the step:
        // run at one instant in a fixed order, the first one's datagrams would always reach a
        // shared queue ahead of the others' and a shallow one would drop only the others'.
        const std::uint64_t share = 10000 / connections.size();
        for (std::size_t i = 0; i < connections.size(); ++i) {
            RunConnection& k = *connections[i];
            if (c.outageWayBackOnly)
                k.pair.endA.lossToward = outage ? 1.0 : -1;
            k.pings.exchange(k.pair, outage || path.cut, path);
            k.pair.cycle(i + 1 == connections.size() ? 10000 - share * i : share);
        }
        std::uint32_t delivered = 0;
        bool dead = false, done = c.burst ? c.runUs == 0 : true;
        for (auto& k : connections) {
            k->check();
            k->tally();
            delivered += k->delivered;
            dead = dead || k->pair.a.IsConnectionDead() || k->pair.b.IsConnectionDead();
            done = done && k->sent == c.count && !k->pair.a.IsDataWaiting();
        }
        if (delivered != out.delivered)
            out.lastDeliverySeconds = static_cast<double>(network.now - start) / 1e6;
        out.delivered = delivered;
        if (dead) {
            out.dead = true;
            break;
        }
        if (done) {
            for (auto& k : connections)
                out.stalled = out.stalled || k->delivered < c.count;
            break;
        }
    }
    out.seconds = static_cast<double>(network.now - start) / 1e6;
    std::vector<double> delaysMs;
    for (auto& k : connections) {
        const auto a = k->pair.a.GetStatistics();
        const auto b = k->pair.b.GetStatistics();
        out.sent += k->sent;
        out.distinct += k->distinct;
        out.outOfPlace += k->outOfPlace;
        out.senderDatagrams += a.packetsSent;
        k->tally();
        out.senderBytes += k->senderBits / 8;
        out.receiverDatagrams += b.packetsSent;
        out.receiverBytes += k->receiverBits / 8;
        if (changed) {
            const std::uint32_t after = k->delivered - k->deliveredAtChange;
            out.leastDeliveredAfterChange =
                k == connections.front() ? after : std::min(out.leastDeliveredAfterChange, after);
            out.deliveredAfterChange += after;
            for (int p = 0; p < NUMBER_OF_PRIORITIES; ++p)
                out.newAfterChange += a.messagesSent[p] - k->atChange.messagesSent[p];
            out.resentAfterChange += a.messagesResent - k->atChange.messagesResent;
        }
        if (!c.burst) {
            out.backlogSeconds = std::max(out.backlogSeconds, static_cast<double>(k->sent - k->distinct) / c.perSecond);
            delaysMs.insert(delaysMs.end(), k->delaysMs.begin(), k->delaysMs.end());
            for (std::uint32_t n = 0; n < k->sent; ++n)
                if (!k->seen[n])
                    delaysMs.push_back(static_cast<double>(network.now - k->sentUs[n]) / 1000);
        }
    }
    // A fixed-length run is measured to its end, even when its link was reported lost before.
    const std::uint64_t spanEndUs = c.runUs > 0 ? endUs : network.now;
    out.afterChangeSeconds = static_cast<double>(spanEndUs - start - std::min(changeUs, spanEndUs - start)) / 1e6;
    if (!delaysMs.empty()) {
        const auto p99 = delaysMs.begin() + static_cast<std::ptrdiff_t>(delaysMs.size() * 99 / 100);
        std::nth_element(delaysMs.begin(), p99, delaysMs.end());
        out.p99DelayMs = *p99;
    }
    const MemoryNetwork::Bottleneck& neck = *pair.endB.queue;
    out.bottleneckArrived = neck.arrived;
    out.bottleneckDropped = neck.dropped;
    out.otherArrived = neck.otherArrived;
    out.otherDropped = neck.otherDropped;
    return out;
}

// Random link weather drawn from a seed: 90 s of phases of 5-20 s, each with its own one-way delay
// (5-500 ms), jitter (0-80 ms), loss each way (0-10 %) and a drop-tail bottleneck of 1-10 Mbit/s
// with a 5 ms-1 s queue or none, now and then an outage of 1-9 s between them; toward our
// receiver, 1 KB messages kept topped up or 16 B or 200 B ones at 100 a second.
inline HeavyLossCase linkWeather(std::uint32_t weather)
{
    std::mt19937 draw(weather);
    auto unit = [&] { return static_cast<double>(draw()) / 4294967296.0; };
    auto between = [&](double lo, double hi) { return lo + (hi - lo) * unit(); };
    auto spread = [&](double lo, double hi) { return lo * std::pow(hi / lo, unit()); }; // evenly over the scale
    HeavyLossCase c;
    c.literalReceiver = false;
    c.pings = HeavyLossCase::Pings::Every5s;
    c.runUs = 90'000'000;
    const std::uint32_t flow = draw() % 3;
    c.burst = flow == 0;
    c.bytes = flow == 0 ? 1024 : flow == 1 ? 16 : 200;
    c.count = 9000;
    c.reorder = unit() < 0.5;
    for (std::uint64_t at = 0; at < c.runUs;) {
        LinkPhase& p = changeAt(c, at);
        p.cut = at > 0 && !c.phases[c.phases.size() - 2].cut && unit() < 0.2;
        if (p.cut) {
            at += static_cast<std::uint64_t>(between(1, 9) * 1e6);
            continue;
        }
        p.latencyUs = static_cast<std::uint64_t>(spread(5, 500) * 1000);
        p.jitterUs = static_cast<std::uint64_t>(between(0, 80) * 1000);
        p.loss = between(0, 0.1);
        const bool neck = unit() < 0.7;
        p.bottleneckBps = neck ? between(1, 10) * 1e6 : 0;
        p.queueUs = neck ? static_cast<std::uint64_t>(spread(5, 1000) * 1000) : 0;
        at += static_cast<std::uint64_t>(between(5, 20) * 1e6);
    }
    return c;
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
