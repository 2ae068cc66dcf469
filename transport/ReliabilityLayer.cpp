// The reliability layer's state: construction, reset and release of its records, the wire
// format of a message record, and the queries and statistics it answers.

#include "ReliabilityLayer.h"

#include "Clock.h"
#include "ReliabilityLayerInternal.h"

#include <algorithm>

namespace Net {
namespace {

// Sets up, clears and reports the state of one connection's message layer, and turns single
// message records into bits and back. The constructor and Reset bring the counters, rates and
// timers to their starting values through initialiseVariables, while releaseEverything empties the
// containers and gives their records back to the pool. WriteMessageRecord and ReadMessageRecord
// must agree field by field, and both use this test to decide whether a channel and ordering
// number are present. Statistics are gathered in a private copy and reach other threads only
// through publishStatistics.
bool isChannelled(std::int32_t mode)
{
    return mode == DELIVERY_UNRELIABLE_SEQUENCED || mode == DELIVERY_RELIABLE_ORDERED ||
           mode == DELIVERY_RELIABLE_SEQUENCED;
}

} // namespace

// Compares numbers that wrap at 65536, counting roughly half the number space behind w as older.
// For w = 10, 9 is older and so is 65530, sent before the wrap, as it is at least 32778. For w =
// 40000, 7234 to 39999 are older, while 100 counts as newer, from after the wrap. A number equal
// to w is not older.
bool ReliabilityLayer::IsOlderSequenced(std::uint16_t n, std::uint16_t w)
{
    if (w > 32767)
        return n >= w - 32766 && n < w;
    return n >= w + 32768 || n < w;
}

ReliabilityLayer::ReliabilityLayer()
    : clock([] { return static_cast<std::uint64_t>(GetUptimeUs()); }), buildStream(kMaxDatagramBytes)
{
    receivedWindow.ClearAndReserve(16);
    // Queued records come from the layer's own pool, so the queues need it before the first Send.
    for (SendQueue& queue : sendQueues)
        queue.SetPool(&pool);
    initialiseVariables();
}

ReliabilityLayer::~ReliabilityLayer()
{
    releaseEverything();
}

// Times already stored, such as lastUpdateUs, still come from the old clock until Reset(true)
// takes them anew.
void ReliabilityLayer::SetClock(Clock newClock)
{
    clock = std::move(newClock);
}

// Needs a working clock, as it stamps the start of the connection. Message numbering goes back to
// 0 in both directions, so the remote side must start afresh too. Settings such as timeoutMs and
// the caps are not assigned here.
void ReliabilityLayer::initialiseVariables()
{
    std::fill(std::begin(nextOrderedOut), std::end(nextOrderedOut), 0);
    std::fill(std::begin(nextSequencedOut), std::end(nextSequencedOut), 0);
    std::fill(std::begin(nextOrderedIn), std::end(nextOrderedIn), 0);
    std::fill(std::begin(nextSequencedIn), std::end(nextSequencedIn), 0);
    statistics = TransportStatistics{};
    const std::uint64_t now = clock();
    statistics.connectionStartMs = static_cast<std::uint32_t>(now / 1000);

    nextSerialSequence = 0;
    nextSplitId = 0;
    windowBase = 0;
    datagramCounter = 0;
    receivedDatagrams = 0;
    windowStarted = false;

    lastUpdateUs = now;
    sendRateBps = rateFloorBps = 28800;
    rateCeilingBps = 0;
    sendAllowanceBits = 0;
    rateLimited = false;
    lossWindowMarker = quietWindows = datagramsThisUpdate = 0;
    burstCap = burstCapQuietWindows = burstCapStep = windowMostInBurst = 0;

    connectionDead = modifiedTraffic = false;
    refusedMessageBytes = 0;
    ackWaitSince = 0;
    // A millisecond value in a microsecond field: acknowledgements are never held back at the start.
    ackListEmptiedUs = statistics.connectionStartMs;

    // Comes before openLossWindow below, which is given a start computed from pingEstimateMs.
    applyPing(1000);
    ackRoundTripUs = leastRoundTripUs = 0;
    leastSamples.clear();
    roundTripJitterUs = lastSampleUs = lastSampleAtUs = queueRunLeastUs = queueEasedUntilUs = queueLevelUs = 0;
    queueRateBps = 0;
    queueRun = 0;
    std::fill(std::begin(recentLossShares), std::end(recentLossShares), 0.0f);
    recentLossNext = 0;
    // With a ping estimate of 1000 ms the window starts 2,000,000 + 500,000 microseconds, or 2.5
    // seconds, after lastUpdateUs.
    openLossWindow(lastUpdateUs + 2000ull * pingEstimateMs + 500000);
    publishStatistics();
}

void ReliabilityLayer::ReleaseRecord(InternalPacket* record)
{
    ReleaseMessageRecord(pool, record);
}

// Empties the containers but leaves counters such as nextSerialSequence alone; those belong to
// initialiseVariables. Each record must be released through exactly one container, or it would go
// back to the pool twice.
void ReliabilityLayer::releaseEverything()
{
    // lastPart is null unless the last part is waiting for the part size to be known, so
    // ReleaseRecord is called with null here too.
    for (auto& [id, message] : reassembly)
        ReleaseRecord(message.lastPart);
    reassembly.clear();
    unreliableSplitsByAge.clear();
    for (auto& index : sequencedSplits)
        index.clear();
    reassemblyParts = reassemblyBytes = 0;

    while (deliveryQueue.Size() > 0)
        ReleaseRecord(deliveryQueue.Pop());
    deliveryQueue.ClearAndReserve(32);

    for (auto& channel : heldOrdered) {
        for (auto& [number, record] : channel)
            ReleaseRecord(record);
        channel.clear();
    }
    heldOrderedCount = heldOrderedBytes = 0;

    // The resend orders hold every record of the tree as well.
    awaitingAck.clear();
    // Acknowledged records may still be in here, as they are released only when their time comes.
    // A record is either in this map or in lateRecords, so the two loops never meet the same one.
    for (auto& [due, record] : resendOrder)
        ReleaseRecord(record);
    resendOrder.clear();
    for (auto& [key, record] : lateRecords)
        ReleaseRecord(record);
    lateRecords.clear();
    lateTickUs = 0;
    lateCursor = {};

    for (SendQueue& queue : sendQueues)
        queue.Clear();
    outstandingSerials.clear();
    outstandingByFirstCopy.clear();
    acknowledgedAbove.clear();
    missingCopies.clear();
    highestAcknowledged = 0;
    firstTripsFailed = firstTripsJudged = 0;
    maybeMissing.clear();
    arrivalWitnesses.clear();

    delayedDatagrams.clear();
    // Has to follow the releases and the clearing of the send queues above, which still work with
    // records of this pool.
    pool.FreeAllRecords();
    pendingAcks.Clear();
    receivedWindow.ClearAndReserve(16);
}

void ReliabilityLayer::SetCaps(const ReliabilityCaps& newCaps)
{
    baseCaps = newCaps;
    applyCaps();
}

// Ids are not checked for duplicates: two raises with one id need two LowerCaps calls, each
// removing the earliest one left.
void ReliabilityLayer::RaiseCaps(std::uint64_t id, const ReliabilityCaps& raise)
{
    capRaises.emplace_back(id, raise);
    applyCaps();
}

void ReliabilityLayer::LowerCaps(std::uint64_t id)
{
    const auto it = std::find_if(capRaises.begin(), capRaises.end(), [&](const auto& r) { return r.first == id; });
    if (it == capRaises.end())
        return;
    capRaises.erase(it);
    applyCaps();
}

void ReliabilityLayer::applyCaps()
{
    // Starting again from the base makes lowering work without any history. With a base of 100
    // parts and raises to 300 and 200, the cap is 300; once the first is lowered it is 200. A
    // raise below the base changes nothing.
    caps = baseCaps;
    for (const auto& [id, r] : capRaises) {
        caps.maxHeldOrderedMessages = std::max(caps.maxHeldOrderedMessages, r.maxHeldOrderedMessages);
        caps.maxHeldOrderedBytes = std::max(caps.maxHeldOrderedBytes, r.maxHeldOrderedBytes);
        caps.maxReassemblyParts = std::max(caps.maxReassemblyParts, r.maxReassemblyParts);
        caps.maxReassemblyBytes = std::max(caps.maxReassemblyBytes, r.maxReassemblyBytes);
        caps.maxPendingAckRanges = std::max(caps.maxPendingAckRanges, r.maxPendingAckRanges);
    }
}

// Without reinitialise the numbering, the rates and connectionDead keep their values, and only the
// queue figures in the statistics are brought up to date.
void ReliabilityLayer::Reset(bool reinitialise)
{
    releaseEverything();
    // Raises were given for the connection that ends here.
    capRaises.clear();
    applyCaps();
    if (reinitialise)
        initialiseVariables();
    else
        publishStatistics();
}

// ---------------------------------------------------------------------------------------------
// Datagram format

int ReliabilityLayer::HeaderBitsEstimate(const InternalPacket& record)
{
    // An estimate, because packed fields and alignment vary in length. A channelled record adds 5
    // bits of channel and 16 of ordering number, and a split one adds its id, index and count. An
    // ordered part thus counts as 52 + 21 + 80 = 153 bits.
    int bits = 52;
    if (isChannelled(record.deliveryMode))
        bits += 21;
    if (record.splitCount != 0)
        bits += 80;
    return bits;
}

// Any change to the order or width of a field must be made in ReadMessageRecord as well. The
// result counts the alignment padding, so the same record can take a different number of bits at
// another start position.
int ReliabilityLayer::WriteMessageRecord(BitStream& stream, const InternalPacket& record)
{
    const int start = stream.GetWritePosition();
    stream.Write(record.messageSerial);
    const unsigned char mode = static_cast<unsigned char>(record.deliveryMode & 7);
    stream.AppendBits(&mode, 3, true);
    if (isChannelled(record.deliveryMode)) {
        const unsigned char channel = static_cast<unsigned char>(record.orderingChannel & 31);
        stream.AppendBits(&channel, 5, true);
        stream.Write(record.orderingNumber);
    }
    stream.Write(record.splitCount != 0);
    if (record.splitCount != 0) {
        stream.Write(record.splitId);
        stream.WritePacked(record.splitIndex);
        stream.WritePacked(record.splitCount);
    }
    // The length travels as 16 bits, so a longer message has to be split before it gets here.
    stream.WritePacked(static_cast<std::uint16_t>(record.bitLength));
    stream.AlignWriteOffset();
    stream.Write(record.payload, bytesOf(record.bitLength));
    return stream.GetWritePosition() - start;
}

InternalPacket* ReliabilityLayer::ReadMessageRecord(BitStream& stream, std::uint64_t nowUs)
{
    // Too little is left even for the serial, as with padding at the end of a datagram.
    if (stream.GetBitsRemaining() < 16)
        return nullptr;
    InternalPacket* record = pool.GetRecord();
    *record = InternalPacket{};
    record->createdUs = nowUs;

    // Every failure after this point must leave through here, so that the record goes back to the
    // pool.
    auto fail = [&] {
        ReleaseRecord(record);
        return nullptr;
    };
    unsigned char mode = 0;
    if (!stream.Read(record->messageSerial) || !stream.ExtractBits(&mode, 3, true))
        return fail();
    record->deliveryMode = mode;
    if (isChannelled(record->deliveryMode)) {
        unsigned char channel = 0;
        if (!stream.ExtractBits(&channel, 5, true) || !stream.Read(record->orderingNumber))
            return fail();
        record->orderingChannel = channel;
    }
    bool split = false;
    if (!stream.Read(split))
        return fail();
    if (split) {
        if (!stream.Read(record->splitId) || !stream.ReadPacked(record->splitIndex) ||
            !stream.ReadPacked(record->splitCount))
            return fail();
        // A part must name a place inside its message.
        if (record->splitCount == 0 || record->splitIndex >= record->splitCount)
            return fail();
    }
    std::uint16_t bits = 0;
    if (!stream.ReadPacked(bits))
        return fail();
    const std::uint32_t bytes = bytesOf(bits);
    // Tested before the allocation: it bounds the size, and refusing 0 bits keeps the index bytes
    // - 1 below valid.
    if (bits == 0 || bytes >= static_cast<std::uint32_t>(kMaxDatagramBytes))
        return fail();
    record->bitLength = bits;
    record->payload = new unsigned char[bytes];
    record->payload[bytes - 1] = 0;
    // Skips the padding the writer put before the payload; without it the payload would be read
    // shifted.
    stream.AlignReadOffset();
    if (!stream.Read(record->payload, bytes))
        return fail();
    return record;
}

// ---------------------------------------------------------------------------------------------
// Queries

bool ReliabilityLayer::IsDataWaiting() const
{
    // Also counts what only further datagrams can complete: ordered messages held behind a gap and
    // split messages with parts still to come.
    return IsDataWaitingToClose() || heldOrderedCount > 0 || !reassembly.empty();
}

bool ReliabilityLayer::IsDataWaitingToClose() const
{
    for (const auto& queue : sendQueues)
        if (queue.Size() > 0)
            return true;
    return pendingAcks.Size() > 0 || !awaitingAck.empty() || deliveryQueue.Size() > 0;
}

// The working copy is filled in without the lock, which covers only the final copy, so a thread in
// GetStatistics holds up the update thread just briefly.
void ReliabilityLayer::publishStatistics()
{
    for (int p = 0; p < NUMBER_OF_PRIORITIES; ++p)
        statistics.messagesInSendBuffer[p] = sendQueues[p].Size();
    statistics.acksPending = pendingAcks.Size();
    statistics.messagesWaitingForAck = static_cast<std::uint32_t>(awaitingAck.size());
    // Counts parts held, not messages: one split message with 40 parts in adds 40.
    statistics.messagesWaitingForReassembly = static_cast<std::uint32_t>(reassemblyParts);
    statistics.deliveryQueueSize = deliveryQueue.Size();
    statistics.bitsPerSecond = sendRateBps;
    std::lock_guard<std::mutex> lock(statisticsMutex);
    published = statistics;
}

TransportStatistics ReliabilityLayer::GetStatistics() const
{
    // Returns the figures of the last publish, which may lag behind the layer's current state.
    std::lock_guard<std::mutex> lock(statisticsMutex);
    return published;
}

} // namespace Net
