// Sending and the update cycle: queueing and splitting messages, building and resending
// datagrams, acknowledgement bookkeeping on the sending side, and the send rate.

#include "ReliabilityLayer.h"

#include "NetAssert.h"
#include "PluginInterface.h"
#include "Random.h"
#include "ReliabilityLayerInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Net {
namespace {

// A round trip this far above the least one measured shows a queue standing at a bottleneck;
// below it, the jitter of update cycles on either side. The link's own jitter raises it.
constexpr std::uint64_t kQueueAllowanceUs = 30'000;
// The least round trip is that of this last span: a longer path is learnt within it.
constexpr std::uint64_t kLeastSpanUs = 5'000'000;
// A queue shows in round trips above the least and its allowance, answered in this many datagrams
// in a row: jitter on single datagrams does not read as one.
constexpr std::uint32_t kQueueRun = 8;
// A loss window in which nothing sent once was answered is severe loss once this many messages
// needed copies: with fewer, even a third of first round trips answered can all miss it by chance.
constexpr std::uint32_t kSevereAtLeast = 16;
// A loss window's share of messages that needed a copy is weighed once it judged this many, against
// the mean share of the last few windows judged free of congestion, this much more and three times
// the chance spread of the window's share: a random-loss link's windows stay below it.
constexpr std::uint32_t kLossJudgedAtLeast = 32;
constexpr double kExcessLoss = 0.1;
constexpr double kLossCreep = 0.02;
// While the rate doubles past a ceiling it forgot, each step overshoots by up to the whole rate, and
// a queue too short to show in the round trip overflows at once: once the mean share is known from
// a full set of windows, this much more ends the doubling.
constexpr double kDoublingExcessLoss = 0.05;
// A queue too short to show in the round trip overflows on the later datagrams of the burst an
// update sends, and lets the earlier ones through; random loss strikes every position alike. A
// window is congested when, at some position, the messages first sent from it on needed copies
// kOverflowRatio times as often as those sent before it and kOverflowSpread standard deviations
// more often (the shares pooled, one lost and one answered message added so that a loss or two
// among few messages reads as nothing), each side judging kOverflowJudgedAtLeast messages.
constexpr double kOverflowRatio = 1.5;
constexpr double kOverflowSpread = 2;
constexpr double kOverflowJudgedAtLeast = 16;
// The verdict weighs splits below this position only (later positions pooled): every split weighed
// is one more chance for random loss to pass the test.
constexpr std::size_t kOverflowVerdictSplits = 8;
// Once a window is congested by overflow, its bursts are capped at the datagrams ahead of the
// position where the loss stands out most, if that position and the later ones lost at least
// kCapLostAtLeast messages and kCapUsualTimes the link's usual share (a chance excess of a lossy
// link does not cap it), no queue showed in the round trip (a deep queue overflows on the tail
// of a burst too, and its rate is found by the round trip) and every burst of the window fits in
// the positions counted. After kCapRaiseWindows windows judged without overflow the cap rises by
// one, then by twice the last step each window that shows none: a queue that grew, or went, is
// learnt within a few windows, and one that did not overflows again on the first step.
constexpr double kCapLostAtLeast = 8;
constexpr double kCapUsualTimes = 2;
constexpr std::uint32_t kCapRaiseWindows = 20;
// Copies a message unacknowledged for half the time-out gets before a receiver that waits the
// time-out for it may give it up, however long the round trip: half as many again as make every
// one going unanswered a chance below kUnansweredChance at the share of first round trips that
// fail, and at most kMostLateCopies (one every twelfth of a second). At 40 % of the datagrams lost
// each way that is the most; with 20 or 40, 1 KB messages on a lossy 1 s round trip saw links
// reported lost. A link that loses little needs few, and a long one then sends no more copies of
// a late message than a short one.
constexpr double kLateCopiesPerNeeded = 1.5;
constexpr double kMostLateCopies = 60;
// Until round trips are judged, a first round trip is taken to fail kPriorFailedShare of the time,
// as if kPriorTrips had.
constexpr double kUnansweredChance = 1e-7;
constexpr double kPriorFailedShare = 0.64;
constexpr double kPriorTrips = 8;

} // namespace

// ---------------------------------------------------------------------------------------------
// Sending

bool ReliabilityLayer::Send(const char* data, std::uint32_t bitLength, PacketPriority priority, DeliveryMode mode,
                            std::uint8_t orderingChannel, bool copy, int mtu)
{
    if (priority < PRIORITY_SYSTEM || priority > PRIORITY_LOW)
        priority = PRIORITY_HIGH;
    if (mode < DELIVERY_UNRELIABLE || mode > DELIVERY_RELIABLE_SEQUENCED)
        mode = DELIVERY_RELIABLE;
    if (orderingChannel >= kOrderingChannels)
        orderingChannel = 0;
    // Nothing longer than the largest message can be read at the other end.
    if (bitLength == 0 || bitLength > kMaxMessageBits)
        return false;

    InternalPacket* record = pool.GetRecord();
    *record = InternalPacket{};
    record->createdUs = clock();
    const std::uint32_t bytes = bytesOf(bitLength);
    if (copy) {
        record->payload = new unsigned char[bytes];
        std::memcpy(record->payload, data, bytes);
    } else {
        record->payload = reinterpret_cast<unsigned char*>(const_cast<char*>(data));
    }
    record->bitLength = bitLength;
    record->resendAtUs = 0;
    record->priority = priority;
    record->deliveryMode = mode;
    record->splitCount = 0;

    const int reserve = encryptionOn() ? kEncryptionReserveBytes : 0;
    const int room = mtu - kUdpHeaderBytes - static_cast<int>(bytesOf(HeaderBitsEstimate(*record))) - reserve;
    const bool split = static_cast<long long>(bytes) > room;

    if (mode == DELIVERY_UNRELIABLE_SEQUENCED || mode == DELIVERY_RELIABLE_SEQUENCED) {
        record->orderingChannel = orderingChannel;
        record->orderingNumber = nextSequencedOut[orderingChannel]++;
    } else if (mode == DELIVERY_RELIABLE_ORDERED) {
        record->orderingChannel = orderingChannel;
        record->orderingNumber = nextOrderedOut[orderingChannel]++;
    }

    if (split) {
        ++statistics.splitMessages;
        splitAndQueue(record, mtu);
    } else {
        ++statistics.unsplitMessages;
        sendQueues[record->priority].Push(record);
    }
    publishStatistics();
    return true;
}

void ReliabilityLayer::splitAndQueue(InternalPacket* record, int mtu)
{
    record->splitCount = 1; // so the estimate counts the split fields
    const int reserve = encryptionOn() ? kEncryptionReserveBytes : 0;
    const int block = mtu - kUdpHeaderBytes - static_cast<int>(bytesOf(HeaderBitsEstimate(*record))) - reserve;
    NET_ASSERT(block > 0);
    const std::uint32_t total = bytesOf(record->bitLength);
    const std::uint32_t blockBytes = static_cast<std::uint32_t>(block);
    const std::uint32_t parts = (total - 1) / blockBytes + 1;
    statistics.totalSplits += parts;

    // The parts share the message's bytes and are cut from it as they come to go.
    record->splitId = nextSplitId++;
    record->splitCount = parts;
    sendQueues[record->priority].PushSplit(record, new SplitMessageBytes{record->payload, parts}, blockBytes);
}

// The peer's ping stands until the messages' own round trip is next measured.
void ReliabilityLayer::SetPing(std::uint32_t ms)
{
    applyPing(ms);
}

// A round trip measured on a message sent once; before any such, a copied message's answer as a bound.
void ReliabilityLayer::sampleRoundTrip(std::uint64_t sampleUs)
{
    ackRoundTripUs = ackRoundTripUs == 0 ? sampleUs : ackRoundTripUs - ackRoundTripUs / 8 + sampleUs / 8;
    applyPing(static_cast<std::uint32_t>(std::min<std::uint64_t>((ackRoundTripUs + 999) / 1000, 0xFFFFFFFFu)));
}

void ReliabilityLayer::applyPing(std::uint32_t ms)
{
    pingEstimateMs = timeoutMs < ms ? 500 : ms;
    pingEstimateMs = std::max<std::uint32_t>(pingEstimateMs, 30);
    pingEstimateMs = std::max<std::uint32_t>(pingEstimateMs, 2 * (minExtraPing + extraPingVariance));
    if (3ull * pingEstimateMs < 30)
        resendDelayUs = 30000;
    else
        resendDelayUs = 3ull * pingEstimateMs * 1000;
}

// When a receiver that waits the time-out for a missing serial can have started waiting for this
// one: a later serial reached it, half the least round trip after its latest copy went. 0 when no
// later one is known to have reached it.
std::uint64_t ReliabilityLayer::gapSeenFromUs(std::uint64_t serialSequence) const
{
    const auto later = acknowledgedAbove.upper_bound(serialSequence);
    return later == acknowledgedAbove.end() ? 0 : later->second + leastRoundTripUs / 2;
}

// Such a receiver may have given up the oldest message still unacknowledged a time-out and a round
// trip after it can have started waiting for it: a copy that reached it since would have been
// dropped, and everything behind it on its channel would wait for ever. The link is then reported
// lost, not left silent. An outage does not stop that wait: the receiver's clock runs through it.
bool ReliabilityLayer::mayHaveBeenGivenUp(std::uint64_t t) const
{
    if (outstandingByFirstCopy.empty())
        return false;
    const std::uint64_t from = gapSeenFromUs(outstandingByFirstCopy.begin()->second);
    return from != 0 && t > from + std::uint64_t{timeoutMs} * 1000 + roundTripUs();
}

// The round trip: as acknowledgements measure it, else the ping's.
std::uint64_t ReliabilityLayer::roundTripUs() const
{
    return ackRoundTripUs != 0 ? ackRoundTripUs : std::uint64_t{pingEstimateMs} * 1000;
}

// A message acknowledged while one sent before it is not shows that one missing (or its
// acknowledgement lost, or overtaken on a jittery link): it goes again soon after, not a resend
// delay after its last copy.
void ReliabilityLayer::noteMissingBelow(std::uint64_t serialSequence, std::uint64_t t)
{
    if (serialSequence + 1 <= highestAcknowledged)
        return;
    const std::uint64_t dueUs = t + roundTripUs() / 8 + 2 * roundTripJitterUs;
    for (auto it = outstandingSerials.lower_bound(highestAcknowledged);
         it != outstandingSerials.end() && *it < serialSequence; ++it)
        missingCopies.emplace(dueUs, *it);
    highestAcknowledged = serialSequence + 1;
}

// Copies each message needs within the receiver's wait so that every one going unanswered is a
// chance below kUnansweredChance, at the share of first round trips that fail (never 0: the prior
// keeps it above 2 %).
double ReliabilityLayer::copiesNeeded() const
{
    const double failed = (firstTripsFailed + kPriorFailedShare * kPriorTrips) / (firstTripsJudged + kPriorTrips);
    return std::log(kUnansweredChance) / std::log(std::min(failed, 0.999));
}

void ReliabilityLayer::awaitAck(InternalPacket* record, std::uint64_t serialSequence, std::uint64_t t, bool filler)
{
    if (ackWaitSince == 0)
        ackWaitSince = t;
    awaitingAck.emplace(record->messageSerial, AwaitingEntry{record, serialSequence, filler, false, t});
    outstandingSerials.insert(serialSequence);
    if (!filler)
        outstandingByFirstCopy.emplace(record->serialAssignedUs, serialSequence);
}

void ReliabilityLayer::ApplyNetworkSimulator(double maxBps, std::uint32_t minExtra, std::uint32_t variance)
{
    maxSendBPS = maxBps;
    minExtraPing = minExtra;
    extraPingVariance = variance;
    pingEstimateMs = std::max<std::uint32_t>(pingEstimateMs, 2 * (minExtraPing + extraPingVariance));
}

void ReliabilityLayer::SetCipherKey(const std::uint8_t* key)
{
    if (key)
        encryptor.SetKey(key);
    else
        encryptor.UnsetKey();
}

void ReliabilityLayer::openLossWindow(std::uint64_t startUs)
{
    copiedAnswersInWindow = 0;
    std::fill(std::begin(resentAtPosition), std::end(resentAtPosition), 0u);
    std::fill(std::begin(ackedAtPosition), std::end(ackedAtPosition), 0u);
    windowLeastRoundTripUs = 0;
    windowMostInBurst = 0;
    lossWindowStartUs = startUs;
    lossWindowEndUs = lossWindowStartUs + 250000;
    ++lossWindowMarker;
}

void ReliabilityLayer::Update(DatagramSocket* socket, PlayerID target, int mtu, const PluginList& plugins)
{
    const std::uint64_t t = clock();
    if (t <= lastUpdateUs) {
        lastUpdateUs = t;
        return;
    }
    sendAllowanceBits += sendRateBps * static_cast<double>(t - lastUpdateUs) / 1000000.0;
    if (sendAllowanceBits > sendRateBps)
        sendAllowanceBits = sendRateBps;
    lastUpdateUs = t;

    if ((!awaitingAck.empty() && ackWaitSince != 0 && ackWaitSince < t &&
         t - ackWaitSince > std::uint64_t{timeoutMs} * 1000) ||
        mayHaveBeenGivenUp(t) || connectionDead) {
        connectionDead = true;
        publishStatistics();
        return;
    }

    const double full = std::min(static_cast<double>((mtu + kUdpHeaderBytes) * 8), sendRateBps);
    datagramsThisUpdate = 0;
    while (sendAllowanceBits > full && (burstCap == 0 || datagramsThisUpdate < burstCap)) {
        buildStream.Reset();
        generateDatagram(buildStream, mtu, t, target, plugins);
        const int bits = buildStream.GetUsedBitCount();
        if (bits == 0)
            break;
        ++datagramsThisUpdate;
        if (minExtraPing != 0 || extraPingVariance != 0) {
            DelayedDatagram delayed;
            delayed.bytes.assign(buildStream.GetBuffer(), buildStream.GetBuffer() + buildStream.GetByteCount());
            delayed.bits = bits;
            std::uint64_t extra = minExtraPing;
            if (extraPingVariance != 0)
                extra += NextRandom() % extraPingVariance;
            delayed.sendAtUs = t + extra * 1000;
            delayedDatagrams.push_back(std::move(delayed));
        } else {
            SendBitStream(socket, target, buildStream.GetBuffer(), bits);
        }
        sendAllowanceBits -= bits + 224;
    }

    windowMostInBurst = std::max(windowMostInBurst, datagramsThisUpdate);
    const bool wasLimited = rateLimited;
    // The allowance stopped the datagrams: it is spent down to one full datagram or below.
    rateLimited = full >= sendAllowanceBits;
    if (rateLimited && !wasLimited)
        openLossWindow(t + pingEstimateMs * 2000ull);
    if (t >= lossWindowEndUs) {
        adjustRate();
        openLossWindow(t + 500000 + pingEstimateMs * 1000ull);
    }

    for (std::size_t i = 0; i < delayedDatagrams.size();) {
        if (delayedDatagrams[i].sendAtUs < t) {
            DelayedDatagram due = std::move(delayedDatagrams[i]);
            delayedDatagrams[i] = std::move(delayedDatagrams.back());
            delayedDatagrams.pop_back();
            SendBitStream(socket, target, due.bytes.data(), due.bits);
        } else {
            ++i;
        }
    }
    publishStatistics();
}

bool ReliabilityLayer::withinSerialSpan(std::uint64_t serialSequence) const
{
    return outstandingSerials.empty() || serialSequence - *outstandingSerials.begin() < kMaxSerialSpan;
}

bool ReliabilityLayer::withinLiteralWait(std::uint64_t serialSequence, std::uint64_t t)
{
    // A second beyond the receiver's wait covers datagrams still in flight.
    const std::uint64_t waitUs = std::uint64_t{timeoutMs} * 1000 + 1'000'000;
    // Only the lowest serial bounds; one noted later behind it expires when it comes first.
    while (!maybeMissing.empty() && maybeMissing.begin()->second.notedUs + waitUs < t)
        maybeMissing.erase(maybeMissing.begin());
    return maybeMissing.empty() || serialSequence - maybeMissing.begin()->first < kMaxSerialSpan;
}

void ReliabilityLayer::noteMaybeMissing(std::uint64_t first, std::uint64_t last, std::uint64_t t)
{
    maybeMissing[first] = InDoubt{t, last};
}

void ReliabilityLayer::settleSerialsInDoubt(std::uint64_t t)
{
    // Long before the bound is reached, the serials in doubt at the bottom go again as one-byte
    // reliable records under their own serials (every peer drops the message): a receiver that
    // had them acknowledges a duplicate, one that lost them fills its gap. From then on they are
    // reliable serials awaiting acknowledgement like any other.
    withinLiteralWait(nextSerialSequence, t); // forgets those no receiver still waits for
    while (!maybeMissing.empty() && nextSerialSequence - maybeMissing.begin()->first >= kMaxSerialSpan / 2) {
        const std::uint64_t first = maybeMissing.begin()->first;
        const std::uint64_t last = maybeMissing.begin()->second.lastSerial;
        maybeMissing.erase(maybeMissing.begin());
        for (std::uint64_t serial = first; serial <= last; ++serial) {
            const auto key = static_cast<std::uint16_t>(serial);
            if (awaitingAck.count(key) > 0)
                continue; // a reliable message of that datagram, resent on its own
            InternalPacket* filler = pool.GetRecord();
            *filler = InternalPacket{};
            filler->payload = new unsigned char[1]{ID_DETECT_LOST_CONNECTIONS};
            filler->bitLength = 8;
            filler->priority = PRIORITY_LOW;
            filler->deliveryMode = DELIVERY_RELIABLE;
            filler->createdUs = filler->serialAssignedUs = t;
            filler->messageSerial = key;
            filler->resendAtUs = t - 1; // due: it leaves with the resends
            filler->resendTimerUs = t + resendDelayUs;
            filler->lossWindowMarker = lossWindowMarker + 1; // its first sending is no sign of loss
            awaitAck(filler, serial, t, true);
            resendOrder.emplace(filler->resendAtUs, filler);
        }
    }
}

double ReliabilityLayer::lateCopies() const
{
    return std::min(kMostLateCopies, kLateCopiesPerNeeded * copiesNeeded());
}

// Nothing has been answered for a round trip while messages await it: an outage, or a path that
// lately lost everything sent. Whether any copy reaches the receiver is unknown.
bool ReliabilityLayer::answersStopped(std::uint64_t t) const
{
    return ackWaitSince != 0 && t > ackWaitSince + roundTripUs();
}

std::uint64_t ReliabilityLayer::lateIntervalUs(std::uint64_t t) const
{
    const double lateAfterUs = timeoutMs * 500.0;
    const double copies = answersStopped(t) ? kMostLateCopies : lateCopies();
    return std::max<std::uint64_t>(1, std::min<std::uint64_t>(std::uint64_t{pingEstimateMs} * 1000,
                                                              static_cast<std::uint64_t>(lateAfterUs / copies)));
}

std::map<std::pair<std::uint64_t, std::uint64_t>, InternalPacket*>::const_iterator
ReliabilityLayer::nextLate(std::uint64_t t) const
{
    const auto next = lateRecords.lower_bound(lateCursor);
    if (next == lateRecords.end() && t >= lateTickUs + lateIntervalUs(t))
        return lateRecords.begin();
    return next;
}

bool ReliabilityLayer::oversizedForCipher(int mtu, std::uint64_t t) const
{
    // The next record to go: the due resend that fell due first, else the head of the first
    // non-empty queue.
    const InternalPacket* next = nullptr;
    for (const auto& [due, record] : resendOrder) {
        if (due >= t)
            break;
        if (record->resendAtUs != 0) {
            next = record;
            break;
        }
    }
    const auto late = nextLate(t);
    if (late != lateRecords.end() && (!next || lateTickUs < next->resendAtUs))
        next = late->second;
    for (int p = 0; p < NUMBER_OF_PRIORITIES && !next; ++p)
        if (sendQueues[p].Size() > 0)
            next = sendQueues[p].Peek();
    if (!next)
        return false;
    const int encryptedBudget = (mtu - kUdpHeaderBytes - kEncryptionReserveBytes) * 8;
    return 1 + HeaderBitsEstimate(*next) + static_cast<long long>(next->bitLength) > encryptedBudget;
}

void ReliabilityLayer::generateDatagram(BitStream& stream, int mtu, std::uint64_t t, PlayerID target,
                                        const PluginList& plugins)
{
    int budget = (mtu - kUdpHeaderBytes - (encryptionOn() ? kEncryptionReserveBytes : 0)) * 8;
    // A message sized for plain datagrams, queued or in flight when the cipher went on, no longer
    // fits an encrypted one. It goes in a datagram of its own with the plain budget: the cipher's
    // few bytes keep that datagram within what every receiver reads.
    const bool alone = encryptionOn() && oversizedForCipher(mtu, t);
    if (alone)
        budget = (mtu - kUdpHeaderBytes) * 8;
    bool zeroOwed = true;
    settleSerialsInDoubt(t);
    if (!alone && t > ackListEmptiedUs) {
        if (pendingAcks.Size() > 0) {
            stream.WriteOneBit();
            statistics.ackBitsSent +=
                static_cast<std::uint32_t>(pendingAcks.Serialize(&stream, (mtu - kUdpHeaderBytes) * 8 - 1, true));
            zeroOwed = false;
            if (pendingAcks.Size() == 0)
                ackListEmptiedUs = t;
        } else {
            ackListEmptiedUs = t;
        }
    }
    auto writeRecord = [&](InternalPacket* record) {
        if (zeroOwed) {
            stream.WriteZeroBit();
            zeroOwed = false;
        }
        record->datagramNumber = datagramCounter;
        const int bits = WriteMessageRecord(stream, *record);
        for (PluginInterface* plugin : plugins)
            plugin->OnLayerMessage(record, datagramCounter, target, static_cast<std::uint32_t>(t / 1000), true);
        return bits;
    };
    auto fits = [&](const InternalPacket* record) {
        return static_cast<long long>(stream.GetUsedBitCount()) + HeaderBitsEstimate(*record) + record->bitLength <=
               budget;
    };

    // Each reliable message is copied after the resend delay. A receiver that waits a fixed time
    // (the time-out) for a missing serial acknowledges a later copy and drops it as a duplicate, so
    // a message unacknowledged for half that time is late: it gets as many copies before the wait
    // ends as the loss needs, however long the round trip is, so that every copy being lost is no
    // real chance, nor is every acknowledgement of them, which would end the link. Copies go before
    // new messages. A copy keeps its serial: under a new one, a receiver that had the message (only
    // its acknowledgements were lost) could deliver it again.
    const std::uint64_t lateAfterUs = std::uint64_t{timeoutMs} * 500;
    const std::uint64_t interval = lateIntervalUs(t);
    const auto isLate = [&](const InternalPacket& record) { return t - record.serialAssignedUs >= lateAfterUs; };
    // The next copy: the timed one, or the moment the message turns late.
    const auto nextCopyUs = [&](const InternalPacket& record) {
        return std::min(record.resendTimerUs, std::max(t + 1, record.serialAssignedUs + lateAfterUs));
    };
    // Late copies walk the late records in rounds, one copy each a round, a round no sooner than a
    // late interval after the last began: when the rate cannot carry them all, every one waits
    // alike. Copies of one round share datagrams and their headers. While answers have stopped, a
    // round starts from the oldest at the densest interval whether the last one ended or not: the
    // receiver's wait for the oldest ends first, and a round at the rate eased meanwhile would
    // reach it again only after every other late message, often after the path came back too late.
    if (t >= lateTickUs + interval &&
        (answersStopped(t) || lateRecords.lower_bound(lateCursor) == lateRecords.end())) {
        lateTickUs = t;
        lateCursor = {};
    }
    bool full = false;
    // The resend order's first record still awaiting acknowledgement, when it is due; acknowledged
    // ones ahead of it are released, and late ones join the late records.
    auto dueHead = [&]() -> InternalPacket* {
        while (!resendOrder.empty() && resendOrder.begin()->first < t) {
            InternalPacket* record = resendOrder.begin()->second;
            if (record->resendAtUs != 0 && !isLate(*record))
                return record;
            resendOrder.erase(resendOrder.begin());
            if (record->resendAtUs == 0)
                ReleaseRecord(record);
            else
                lateRecords.emplace(std::make_pair(record->serialAssignedUs, std::uint64_t{record->messageSerial}), record);
        }
        return nullptr;
    };
    // Writes a copy of a message awaiting acknowledgement (entry, when it is still in the tree).
    auto writeCopy = [&](InternalPacket* record, AwaitingEntry* entry) {
        // A message first sent in the loss window that needed a copy was lost (or its
        // acknowledgement was).
        if (t >= lossWindowStartUs && record->lossWindowMarker == lossWindowMarker)
            ++resentAtPosition[record->burstPosition];
        // An acknowledgement may now come from this copy: it no longer shows the first one
        // arrived, nor how long one round trip takes.
        if (entry) {
            entry->copied = true;
            entry->lastCopyUs = t;
            arrivalWitnesses.erase(entry->serialSequence);
        }
        const int bits = writeRecord(record);
        ++statistics.messagesResent;
        ++statistics.packetsWithOnlyAcksAndResends;
        statistics.messageDataBitsResent += record->bitLength;
        statistics.messageTotalBitsResent += static_cast<std::uint32_t>(bits);
        if (alone)
            full = true;
    };
    auto resendHead = [&](InternalPacket* record) {
        if (!fits(record)) {
            full = true;
            return;
        }
        resendOrder.erase(resendOrder.begin());
        const auto awaiting = awaitingAck.find(record->messageSerial);
        writeCopy(record, awaiting != awaitingAck.end() ? &awaiting->second : nullptr);
        if (t >= record->resendTimerUs)
            record->resendTimerUs = t + resendDelayUs;
        record->resendAtUs = nextCopyUs(*record);
        resendOrder.emplace(record->resendAtUs, record);
    };
    auto copyLate = [&](InternalPacket* record) {
        if (!fits(record)) {
            full = true;
            return;
        }
        lateCursor = {record->serialAssignedUs, std::uint64_t{record->messageSerial} + 1};
        const auto awaiting = awaitingAck.find(record->messageSerial);
        writeCopy(record, awaiting != awaitingAck.end() ? &awaiting->second : nullptr);
    };
    // Due copies go in the order they fell due, late or not. Were late copies always first, a
    // backlog of them could take the whole rate and starve a message whose copies were lost
    // before it became late: it would get none until the receiver had given up its serial.
    // A message shown missing goes again out of its order; the copy leaves its timed ones as they
    // were. The first due entry still worth a copy, when there is one.
    const std::uint64_t missingRepeatUs = roundTripUs() + roundTripUs() / 4;
    auto dueMissing = [&]() -> AwaitingEntry* {
        while (!missingCopies.empty() && missingCopies.begin()->first < t) {
            const auto [dueUs, serialSequence] = *missingCopies.begin();
            const auto awaiting = awaitingAck.find(static_cast<std::uint16_t>(serialSequence));
            if (awaiting == awaitingAck.end() || awaiting->second.serialSequence != serialSequence ||
                isLate(*awaiting->second.record)) {
                missingCopies.erase(missingCopies.begin());
                continue;
            }
            if (t - awaiting->second.lastCopyUs < roundTripUs()) {
                // A copy went within the round trip: its answer may still come.
                missingCopies.erase(missingCopies.begin());
                missingCopies.emplace(awaiting->second.lastCopyUs + missingRepeatUs, serialSequence);
                continue;
            }
            return &awaiting->second;
        }
        return nullptr;
    };
    auto copyMissing = [&](AwaitingEntry& entry) {
        InternalPacket* record = entry.record;
        if (!fits(record)) {
            full = true;
            return;
        }
        missingCopies.erase(missingCopies.begin());
        missingCopies.emplace(t + missingRepeatUs, entry.serialSequence);
        writeCopy(record, &entry);
    };
    while (!full) {
        const auto lateIt = nextLate(t);
        InternalPacket* late = lateIt != lateRecords.end() ? lateIt->second : nullptr;
        InternalPacket* early = dueHead();
        AwaitingEntry* missing = dueMissing();
        if (!late && !early && !missing)
            break;
        const std::uint64_t lateDue = late ? lateTickUs : ~std::uint64_t{0};
        const std::uint64_t earlyDue = early ? early->resendAtUs : ~std::uint64_t{0};
        const std::uint64_t missingDue = missing ? missingCopies.begin()->first : ~std::uint64_t{0};
        if (missing && missingDue < lateDue && missingDue < earlyDue)
            copyMissing(*missing);
        else if (late && lateDue <= earlyDue)
            copyLate(late);
        else
            resendHead(early);
    }

    bool notedUnreliable = false;
    std::uint64_t notedSerial = 0;
    bool firstReliableWritten = false;
    std::uint64_t firstReliable = 0;
    for (int p = 0; p < NUMBER_OF_PRIORITIES && !full; ++p) {
        auto& queue = sendQueues[p];
        while (queue.Size() > 0) {
            InternalPacket* record = queue.Peek();
            const bool unreliable = !isReliable(record->deliveryMode);
            if (unreliable && unreliableTimeoutUs != 0 && record->createdUs + unreliableTimeoutUs < t) {
                queue.Pop();
                ReleaseRecord(record); // never given a serial: the receiver sees no gap
                continue;
            }
            // Too far ahead of what the receiver can place: nothing new goes until an
            // acknowledgement comes.
            if (!withinSerialSpan(nextSerialSequence) || !withinLiteralWait(nextSerialSequence, t)) {
                full = true;
                break;
            }
            // Too big for what is left: a later message of a lower priority may still go.
            if (!fits(record))
                break;
            queue.Pop();
            const std::uint64_t serialSequence = nextSerialSequence++;
            record->messageSerial = static_cast<std::uint16_t>(serialSequence);
            record->serialAssignedUs = t;
            // Nobody resends an unreliable serial; the lowest of a datagram stands for all of it.
            if (unreliable && !notedUnreliable) {
                noteMaybeMissing(serialSequence, serialSequence, t);
                notedUnreliable = true;
                notedSerial = serialSequence;
            }
            const int bits = writeRecord(record);
            ++statistics.messagesSent[p];
            statistics.messageDataBitsSent[p] += record->bitLength;
            statistics.messageTotalBitsSent[p] += static_cast<std::uint32_t>(bits);
            if (unreliable) {
                ReleaseRecord(record);
            } else {
                record->resendTimerUs = t + resendDelayUs;
                record->resendAtUs = nextCopyUs(*record);
                record->lossWindowMarker = lossWindowMarker;
                record->burstPosition =
                    static_cast<std::uint8_t>(std::min<std::size_t>(datagramsThisUpdate, kBurstPositions - 1));
                awaitAck(record, serialSequence, t);
                if (!firstReliableWritten) {
                    firstReliableWritten = true;
                    firstReliable = serialSequence;
                }
                resendOrder.emplace(record->resendAtUs, record);
            }
            if (alone) {
                full = true;
                break;
            }
        }
    }
    if (notedUnreliable) {
        const auto noted = maybeMissing.find(notedSerial);
        if (noted != maybeMissing.end())
            noted->second.lastSerial = nextSerialSequence - 1;
    }
    if (notedUnreliable && firstReliableWritten)
        arrivalWitnesses[firstReliable] = notedSerial;
    if (stream.GetUsedBitCount() > 0)
        ++datagramCounter;
}

void ReliabilityLayer::SendBitStream(DatagramSocket* socket, PlayerID target, const unsigned char* bytes, int bits)
{
    if (maxSendBPS > 0 && static_cast<float>(sendRateBps / maxSendBPS) > NextRandomFloat())
        return;
    std::size_t length = bytesOf(static_cast<std::uint32_t>(bits));
    unsigned char encrypted[kMaxDatagramBytes + 2 * TEABlockEncryptor::kBlockLength];
    const unsigned char* out = bytes;
    if (encryptionOn()) {
        NET_ASSERT(TEABlockEncryptor::EncryptedLength(length) <= sizeof encrypted);
        std::size_t encryptedLength = 0;
        encryptor.Encrypt(bytes, length, encrypted, &encryptedLength);
        NET_ASSERT((encryptedLength % 8) == 0);
        statistics.encryptionBitsSent += static_cast<std::uint32_t>((encryptedLength - length) * 8);
        length = encryptedLength;
        out = encrypted;
    }
    ++statistics.packetsSent;
    statistics.totalBitsSent += static_cast<std::uint32_t>(length * 8);
    if (socket)
        socket->SendDatagram(reinterpret_cast<const char*>(out), static_cast<int>(length), target.BinaryAddress,
                             target.Port);
}

std::uint64_t ReliabilityLayer::queueAllowanceUs() const
{
    // Datagrams held in order share their delays in runs, so a run of samples spreads further than
    // one sample differs from the next.
    return std::max({kQueueAllowanceUs, leastRoundTripUs / 4, 5 * roundTripJitterUs / 2});
}

// A round trip measured on a message sent once.
void ReliabilityLayer::noteRoundTrip(std::uint64_t sampleUs, std::uint64_t t)
{
    // A new path's jitter is unknown: until its samples tell it, it is taken as a quarter of the
    // first round trip, so the first runs of jittery samples do not read as a queue. Answers that
    // come together share their way back: one of them tells the jitter.
    if (lastSampleUs == 0) {
        roundTripJitterUs = sampleUs / 4;
    } else if (t != lastSampleAtUs) {
        const std::uint64_t change = sampleUs > lastSampleUs ? sampleUs - lastSampleUs : lastSampleUs - sampleUs;
        roundTripJitterUs = roundTripJitterUs + change / 16 - roundTripJitterUs / 16;
    }
    sampleRoundTrip(sampleUs);
    noteLeastRoundTrip(sampleUs, t);
    if (t >= lossWindowStartUs)
        windowLeastRoundTripUs = windowLeastRoundTripUs == 0 ? sampleUs : std::min(windowLeastRoundTripUs, sampleUs);
    judgeQueue(sampleUs, t);
    lastSampleUs = sampleUs;
    lastSampleAtUs = t;
}

// The least of the last span: a rising run of samples, each dropped once a lower one comes or its
// span has passed. Samples within a hundredth of the span of the last one kept share its entry.
void ReliabilityLayer::noteLeastRoundTrip(std::uint64_t sampleUs, std::uint64_t t)
{
    while (!leastSamples.empty() && leastSamples.back().sampleUs >= sampleUs)
        leastSamples.pop_back();
    if (leastSamples.empty() || t >= leastSamples.back().atUs + kLeastSpanUs / 100)
        leastSamples.push_back({t, sampleUs});
    while (leastSamples.front().atUs + kLeastSpanUs < t)
        leastSamples.pop_front();
    leastRoundTripUs = leastSamples.front().sampleUs;
}

// A run of round trips above the link's least by more than the allowance shows a queue at a
// bottleneck, and a sender that fills its rate eases it at once, then not again for a round trip,
// the time the eased rate takes to show. A queue that stands where it stood once the rate was
// eased to half is not the sender's: the path grew longer (or other traffic holds the queue), and
// its least round trip is learnt at once.
void ReliabilityLayer::judgeQueue(std::uint64_t sampleUs, std::uint64_t t)
{
    const std::uint64_t allowance = queueAllowanceUs();
    if (sampleUs <= leastRoundTripUs + allowance) {
        queueRun = 0;
        queueLevelUs = 0;
        return;
    }
    queueRunLeastUs = queueRun == 0 ? sampleUs : std::min(queueRunLeastUs, sampleUs);
    if (t != lastSampleAtUs)
        ++queueRun;
    if (queueRun < kQueueRun || !rateLimited || t < queueEasedUntilUs)
        return;
    const std::uint64_t level = queueRunLeastUs;
    queueRun = 0;
    if (queueLevelUs == 0) {
        queueLevelUs = level;
        queueRateBps = sendRateBps;
    } else if (sendRateBps <= queueRateBps / 2 && level + allowance >= queueLevelUs &&
               level <= queueLevelUs + allowance) {
        leastSamples.clear();
        leastSamples.push_back({t, level});
        leastRoundTripUs = level;
        queueLevelUs = 0;
        return;
    }
    queueEasedUntilUs = t + roundTripUs();
    easeForQueue();
}

// The rate falls half way to the last one that raised no queue (and that one a little, when the
// two are close, so the queue drains), before the queue overflows.
void ReliabilityLayer::easeForQueue()
{
    rateCeilingBps = sendRateBps;
    if (sendRateBps - rateFloorBps < sendRateBps / 8)
        rateFloorBps = std::max(std::min(rateFloorBps, sendRateBps) * 0.95, 14400.0);
    sendRateBps = rateFloorBps + (rateCeilingBps - rateFloorBps) / 2;
    quietWindows = 0;
}

// The split of the burst positions below `splits` at which the later positions' loss stands out
// most, if any does.
ReliabilityLayer::BurstOverflow ReliabilityLayer::burstOverflow(std::size_t splits) const
{
    BurstOverflow found;
    double mostSpreads = 0;
    for (std::size_t split = 1; split < splits; ++split) {
        double before = 0, lostBefore = 0, after = 0, lostAfter = 0;
        for (std::size_t i = 0; i < kBurstPositions; ++i) {
            (i < split ? before : after) += resentAtPosition[i] + ackedAtPosition[i];
            (i < split ? lostBefore : lostAfter) += resentAtPosition[i];
        }
        if (before < kOverflowJudgedAtLeast || after < kOverflowJudgedAtLeast)
            continue;
        const double shareBefore = lostBefore / before, shareAfter = lostAfter / after;
        const double pooled = (lostBefore + lostAfter + 1) / (before + after + 2);
        const double spread = std::sqrt(pooled * (1 - pooled) * (1 / before + 1 / after));
        const double spreads = (shareAfter - shareBefore) / spread;
        if (shareAfter > kOverflowRatio * shareBefore && spreads > kOverflowSpread && spreads > mostSpreads) {
            mostSpreads = spreads;
            found = {split, lostAfter, shareAfter};
        }
    }
    return found;
}

// The mean share of messages that needed a copy in the last windows judged free of congestion.
double ReliabilityLayer::usualLossShare() const
{
    const std::size_t known = std::min<std::size_t>(recentLossNext, std::size(recentLossShares));
    double usual = 0;
    for (std::size_t i = 0; i < known; ++i)
        usual += recentLossShares[i] / static_cast<double>(known);
    return usual;
}

void ReliabilityLayer::learnBurstCap(const BurstOverflow& overflow, bool queueing)
{
    if (overflow.split != 0) {
        if (!queueing && windowMostInBurst < kBurstPositions && overflow.lostAfter >= kCapLostAtLeast &&
            overflow.shareAfter > kCapUsualTimes * usualLossShare()) {
            burstCap = static_cast<std::uint32_t>(overflow.split);
            burstCapQuietWindows = burstCapStep = 0;
        }
        return;
    }
    if (burstCap == 0)
        return;
    if (burstCapStep == 0) {
        if (++burstCapQuietWindows < kCapRaiseWindows)
            return;
        burstCapStep = 1;
    } else {
        burstCapStep *= 2;
    }
    burstCap += burstCapStep;
    if (burstCap >= kBurstPositions) {
        // Uncapped: what the rate allowed beyond the cap meanwhile does not go at once.
        burstCap = burstCapQuietWindows = burstCapStep = 0;
        sendAllowanceBits = 0;
    }
}

void ReliabilityLayer::adjustRate()
{
    // No loss is judged before a round trip is measured, nor from a window in which only a few
    // messages needed copies and nothing sent once was answered.
    std::uint32_t resentInWindow = 0, sum = 0;
    for (std::size_t i = 0; i < kBurstPositions; ++i) {
        resentInWindow += resentAtPosition[i];
        sum += resentAtPosition[i] + ackedAtPosition[i];
    }
    if (resentInWindow > 0 && (leastRoundTripUs == 0 || (windowLeastRoundTripUs == 0 && resentInWindow < kSevereAtLeast)))
        return;
    const float j = sum == 0 ? 0.0f : static_cast<float>(resentInWindow) / static_cast<float>(sum);
    bool congested = false;
    bool severe = false;
    if (windowLeastRoundTripUs == 0) {
        // Many messages needed copies and nothing sent once was answered: severe loss, or an
        // outage. Answers that came only to copies say the resend delay is shorter than the round
        // trip now: it backs off until a message sent once is answered and measures it again.
        congested = severe = resentInWindow > 0;
        if (severe && copiedAnswersInWindow > 0)
            resendDelayUs = std::min(2 * resendDelayUs, std::max(resendDelayUs, std::uint64_t{timeoutMs} * 500));
    } else {
        // Loss is congestion while a queue stands at a bottleneck that the sender fills: the least
        // round trip of the window is above the least of the link. Random loss raises no queue,
        // and copies repair it. A queue too short to show in the round trip overflows instead: on
        // the later datagrams of an update's burst, or, flooded, well above what the link lost in
        // recent windows free of congestion.
        const bool queueing = rateLimited && windowLeastRoundTripUs > leastRoundTripUs + queueAllowanceUs();
        bool excessLoss = false;
        if (sum >= kLossJudgedAtLeast) {
            const std::size_t known = std::min<std::size_t>(recentLossNext, std::size(recentLossShares));
            const double usual = usualLossShare();
            const double spread = 3 * std::sqrt(usual * (1 - usual) / sum);
            const bool doubling = rateCeilingBps == 0 && known == std::size(recentLossShares);
            excessLoss = known > 0 && j > usual + std::max(doubling ? kDoublingExcessLoss : kExcessLoss, spread);
            // A share a little above the usual one moves it a little only: a queue that overflows
            // more as the rate climbs would otherwise raise it step by step.
            if (!excessLoss) {
                const double learnt = known == 0 ? j : std::min<double>(j, usual + kLossCreep);
                recentLossShares[recentLossNext++ % std::size(recentLossShares)] = static_cast<float>(learnt);
            }
        }
        BurstOverflow overflow = burstOverflow(kOverflowVerdictSplits);
        if (overflow.split != 0)
            overflow = burstOverflow(kBurstPositions);
        learnBurstCap(overflow, queueing);
        congested = queueing || excessLoss || overflow.split != 0;
        severe = congested && j > 0.2f;
    }
    if (rateLimited) {
        if (congested) {
            rateCeilingBps = sendRateBps;
            quietWindows = 0;
        } else {
            rateFloorBps = sendRateBps;
            if (++quietWindows == 10) {
                quietWindows = 0;
                rateCeilingBps = 0;
            }
        }
        if (rateCeilingBps == 0) {
            sendRateBps *= 2;
            return;
        }
        if (severe)
            rateFloorBps = std::max(rateFloorBps / 2, 14400.0);
        double half = (rateCeilingBps - rateFloorBps) / 2;
        if (half < 3600 && !congested) {
            rateCeilingBps *= 1.5;
            half = (rateCeilingBps - rateFloorBps) / 2;
        }
        sendRateBps = rateFloorBps + half;
    } else if (congested) {
        rateCeilingBps = sendRateBps;
        rateFloorBps = std::max(rateFloorBps * (severe ? 0.5 : 0.9), 14400.0);
        sendRateBps = rateFloorBps + (rateCeilingBps - rateFloorBps) / 2;
        quietWindows = 0;
    }
}

} // namespace Net
