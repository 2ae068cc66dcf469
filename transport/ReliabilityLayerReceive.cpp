// Receiving: reading datagrams, acknowledgements, duplicate detection, ordering and
// sequencing, and reassembly of split messages.

#include "ReliabilityLayer.h"

#include "NetAssert.h"
#include "PluginInterface.h"
#include "ReliabilityLayerInternal.h"

#include <algorithm>
#include <cstring>

namespace Net {

// ---------------------------------------------------------------------------------------------
// Receiving

bool ReliabilityLayer::HandleDatagram(unsigned char* bytes, int length, PlayerID sender, const PluginList& plugins)
{
    if (!bytes || length <= 1)
        return true;
    if (encryptionOn()) {
        std::size_t plainLength = 0;
        if (!encryptor.Decrypt(bytes, static_cast<std::size_t>(length), bytes, &plainLength)) {
            ++statistics.badPacketsReceived;
            statistics.badBitsReceived += static_cast<std::uint32_t>(length) * 8;
            publishStatistics();
            return false;
        }
        length = static_cast<int>(plainLength);
    }
    ++statistics.packetsReceived;
    statistics.bitsReceived += static_cast<std::uint32_t>(length) * 8;
    BitStream stream(bytes, static_cast<unsigned>(length), false);
    const std::uint64_t t = clock();

    bool hasAcks = false;
    if (!stream.Read(hasAcks)) {
        publishStatistics();
        return false;
    }
    if (hasAcks) {
        DataStructures::RangeList<std::uint16_t> incoming;
        if (!incoming.Deserialize(&stream)) {
            publishStatistics();
            return false;
        }
        for (unsigned i = 0; i < incoming.Size(); ++i)
            acknowledgeRange(incoming[i].minIndex, incoming[i].maxIndex, t);
    }

    bool anyRecord = false;
    while (!connectionDead) {
        InternalPacket* record = ReadMessageRecord(stream, t);
        if (!record)
            break;
        anyRecord = true;
        for (PluginInterface* plugin : plugins)
            plugin->OnLayerMessage(record, receivedDatagrams, sender, static_cast<std::uint32_t>(t / 1000), false);
        handleRecord(record, t);
    }
    publishStatistics();
    if (anyRecord) {
        ++receivedDatagrams;
        return true;
    }
    return hasAcks;
}

void ReliabilityLayer::acknowledged(AwaitingEntry entry, std::uint64_t t)
{
    const std::uint64_t sentUs = entry.record->serialAssignedUs;
    // A receiver that waits the time-out for a missing serial started waiting for this one when a
    // later one reached it; the copy acknowledged now reached it half a round trip ago at the
    // latest. Past the time-out, it may have been dropped there, and the channel behind it would
    // wait for ever: the link is reported lost.
    if (!entry.filler) {
        const std::uint64_t from = gapSeenFromUs(entry.serialSequence);
        if (from != 0 && t > from + leastRoundTripUs / 2 + std::uint64_t{timeoutMs} * 1000)
            giveUp();
    }
    outstandingSerials.erase(entry.serialSequence);
    outstandingByFirstCopy.erase({sentUs, entry.serialSequence});
    acknowledgedAbove.emplace(entry.serialSequence, entry.lastCopyUs);
    while (!acknowledgedAbove.empty() &&
           (outstandingSerials.empty() || acknowledgedAbove.begin()->first < *outstandingSerials.begin()))
        acknowledgedAbove.erase(acknowledgedAbove.begin());
    const auto witness = arrivalWitnesses.find(entry.serialSequence);
    if (witness != arrivalWitnesses.end()) {
        maybeMissing.erase(witness->second);
        arrivalWitnesses.erase(witness);
    }
    // No loss is judged before a round trip is known.
    if (ackRoundTripUs != 0 && t > sentUs) {
        const bool failed = t - sentUs > roundTripUs() + roundTripUs() / 2;
        firstTripsFailed = firstTripsFailed * kFirstTripDecay + (failed ? 1 : 0);
        firstTripsJudged = firstTripsJudged * kFirstTripDecay + 1;
    }
    if (t > sentUs && !entry.copied) {
        noteRoundTrip(t - sentUs, t);
    } else if (t > sentUs) {
        // On a link longer than the resend delay every message is copied before its answer can
        // come: until a round trip is known, a copied message's answer bounds it from above.
        if (ackRoundTripUs == 0)
            sampleRoundTrip(t - sentUs);
        if (t >= lossWindowStartUs)
            ++copiedAnswersInWindow;
    }
    if (t >= lossWindowStartUs && entry.record->lossWindowMarker == lossWindowMarker)
        ++ackedAtPosition[entry.record->burstPosition];
    const auto late = lateRecords.find({sentUs, std::uint64_t{entry.record->messageSerial}});
    if (late != lateRecords.end()) {
        lateRecords.erase(late);
        ReleaseRecord(entry.record);
    } else {
        entry.record->resendAtUs = 0; // released when it reaches the head of the resend order
    }
}

void ReliabilityLayer::acknowledgeRange(std::uint16_t minSerial, std::uint16_t maxSerial, std::uint64_t t)
{
    const std::uint32_t width = static_cast<std::uint32_t>(maxSerial) - minSerial + 1;
    std::uint32_t removed = 0;
    std::uint64_t newest = 0;
    for (auto it = awaitingAck.lower_bound(minSerial); it != awaitingAck.end() && it->first <= maxSerial;) {
        newest = std::max(newest, it->second.serialSequence + 1);
        acknowledged(it->second, t);
        it = awaitingAck.erase(it);
        ++removed;
    }
    if (newest != 0)
        noteMissingBelow(newest - 1, t);
    statistics.duplicateAcksReceived += width - removed;
    ackWaitSince = awaitingAck.empty() ? 0 : t;
}

bool ReliabilityLayer::isDuplicate(std::uint16_t serial, std::uint64_t t)
{
    if (!windowStarted) {
        receivedWindow.ClearAndReserve(512);
        windowBase = 0;
        windowStarted = true;
    }
    const std::uint16_t d = static_cast<std::uint16_t>(serial - windowBase);
    if (d == 0) {
        if (receivedWindow.Size() > 0)
            receivedWindow.Pop();
        ++windowBase;
    } else if (d > 32768) {
        return true;
    } else if (d < receivedWindow.Size()) {
        if (receivedWindow[d] == 0)
            return true;
        receivedWindow[d] = 0;
    } else {
        const std::uint64_t awaitUntil = t + std::uint64_t{timeoutMs} * 1000;
        while (receivedWindow.Size() < d)
            receivedWindow.Push(awaitUntil);
        receivedWindow.Push(0);
    }
    // Received entries (0) and expired waits leave the front. Zero is tested on its own so a
    // clock that reads 0 cannot leave a received serial at the base.
    // Only the literal rules give up on a missing serial after a fixed time: a reliable message
    // may be resent later than that, and taking its copy for a duplicate would lose it.
    while (receivedWindow.Size() > 0 &&
           (receivedWindow.Peek() == 0 || (literalReceiveRules && receivedWindow.Peek() < t))) {
        receivedWindow.Pop();
        ++windowBase;
    }
    // The sender writes no serial this far past a reliable one still unacknowledged, so what is
    // missing this far behind the newest was unreliable and lost: waiting for it would only let
    // the window grow until new serials look old.
    while (!literalReceiveRules && receivedWindow.Size() > kMaxSerialSpan) {
        receivedWindow.Pop();
        ++windowBase;
    }
    if (receivedWindow.AllocationSize() > 512 && receivedWindow.Size() * 3 < receivedWindow.AllocationSize())
        receivedWindow.Compress();
    return false;
}

void ReliabilityLayer::handleRecord(InternalPacket* record, std::uint64_t t)
{
    const std::int32_t mode = record->deliveryMode;
    if (isReliable(mode)) {
        // Left unacknowledged, the message is resent once the queued acknowledgements have gone.
        if (pendingAcks.Size() >= caps.maxPendingAckRanges) {
            ReleaseRecord(record);
            return;
        }
        pendingAcks.Insert(record->messageSerial);
        ++statistics.acksSent;
    }
    if (isDuplicate(record->messageSerial, t)) {
        ++statistics.duplicateMessagesReceived;
        ReleaseRecord(record);
        return;
    }
    ++statistics.messagesReceived;
    if (record->splitCount != 0)
        discardStaleSplits(t);

    if (mode == DELIVERY_UNRELIABLE_SEQUENCED || mode == DELIVERY_RELIABLE_SEQUENCED) {
        const std::uint8_t channel = record->orderingChannel;
        if (channel >= kOrderingChannels) {
            ReleaseRecord(record);
            return;
        }
        if (IsOlderSequenced(record->orderingNumber, nextSequencedIn[channel])) {
            ++statistics.sequencedOutOfOrder;
            ReleaseRecord(record);
            return;
        }
        ++statistics.sequencedInOrder;
        if (record->splitCount != 0) {
            bool rejected = false;
            record = addSplitPart(record, t, rejected);
            if (!record)
                return;
        }
        const std::uint16_t previous = nextSequencedIn[channel];
        nextSequencedIn[channel] = static_cast<std::uint16_t>(record->orderingNumber + 1);
        deliver(record);
        discardSupersededSequencedSplits(channel, previous, nextSequencedIn[channel]);
        return;
    }

    // A message a sender resent under a new serial after its first copy arrived (earlier versions
    // of this layer did): already delivered, or already waiting for its turn.
    if (mode == DELIVERY_RELIABLE_ORDERED && !literalReceiveRules && record->orderingChannel < kOrderingChannels &&
        (IsOlderSequenced(record->orderingNumber, nextOrderedIn[record->orderingChannel]) ||
         (record->splitCount == 0 && heldOrdered[record->orderingChannel].count(record->orderingNumber) > 0))) {
        ++statistics.duplicateMessagesReceived;
        ReleaseRecord(record);
        return;
    }
    if (record->splitCount != 0) {
        if (mode != DELIVERY_RELIABLE_ORDERED)
            record->orderingChannel = 255;
        bool rejected = false;
        record = addSplitPart(record, t, rejected);
        if (!record)
            return;
    }
    if (mode == DELIVERY_RELIABLE_ORDERED) {
        const std::uint8_t channel = record->orderingChannel;
        if (channel >= kOrderingChannels) {
            ReleaseRecord(record);
            return;
        }
        if (record->orderingNumber == nextOrderedIn[channel]) {
            ++statistics.orderedInOrder;
            deliver(record);
            ++nextOrderedIn[channel];
            drainHeldOrdered(channel);
        } else {
            ++statistics.orderedOutOfOrder;
            holdOrdered(record);
        }
        return;
    }
    deliver(record);
}

void ReliabilityLayer::holdOrdered(InternalPacket* record)
{
    const std::size_t bytes = bytesOf(record->bitLength);
    if (heldOrderedCount + 1 > caps.maxHeldOrderedMessages || heldOrderedBytes + bytes > caps.maxHeldOrderedBytes) {
        ReleaseRecord(record);
        giveUp();
        return;
    }
    heldOrdered[record->orderingChannel].emplace(record->orderingNumber, record);
    ++heldOrderedCount;
    heldOrderedBytes += bytes;
}

void ReliabilityLayer::drainHeldOrdered(unsigned channel)
{
    auto& held = heldOrdered[channel];
    for (;;) {
        auto it = held.find(nextOrderedIn[channel]);
        if (it == held.end())
            return;
        InternalPacket* record = it->second;
        held.erase(it);
        --heldOrderedCount;
        heldOrderedBytes -= bytesOf(record->bitLength);
        deliver(record);
        ++nextOrderedIn[channel];
    }
}

void ReliabilityLayer::unindexSplit(std::uint16_t splitId, const SplitMessage& message)
{
    if (message.mode == DELIVERY_UNRELIABLE || message.mode == DELIVERY_UNRELIABLE_SEQUENCED)
        unreliableSplitsByAge.erase({message.lastPartUs, splitId});
    if ((message.mode == DELIVERY_UNRELIABLE_SEQUENCED || message.mode == DELIVERY_RELIABLE_SEQUENCED) &&
        message.channel < kOrderingChannels) {
        auto& index = sequencedSplits[message.channel];
        for (auto [it, end] = index.equal_range(message.orderingNumber); it != end; ++it) {
            if (it->second == splitId) {
                index.erase(it);
                break;
            }
        }
    }
}

void ReliabilityLayer::discardSplitMessage(SplitIterator it)
{
    unindexSplit(it->first, it->second);
    reassemblyParts -= it->second.held;
    reassemblyBytes -= it->second.chargedBytes;
    ReleaseRecord(it->second.lastPart);
    reassembly.erase(it);
}

void ReliabilityLayer::discardStaleSplits(std::uint64_t t)
{
    while (!unreliableSplitsByAge.empty() && unreliableSplitsByAge.begin()->first + kStaleSplitUs < t) {
        const auto it = reassembly.find(unreliableSplitsByAge.begin()->second);
        NET_ASSERT(it != reassembly.end());
        discardSplitMessage(it);
    }
}

void ReliabilityLayer::discardSupersededSequencedSplits(std::uint8_t channel, std::uint16_t from, std::uint16_t to)
{
    // The expected number moved from `from` to `to`: parts numbered in between would be refused
    // from now on, so what is held of those messages can never complete.
    auto& index = sequencedSplits[channel];
    std::vector<std::uint16_t> superseded;
    auto collect = [&](auto first, auto last) {
        for (; first != last; ++first)
            superseded.push_back(first->second);
    };
    if (from <= to) {
        collect(index.lower_bound(from), index.lower_bound(to));
    } else {
        collect(index.lower_bound(from), index.end());
        collect(index.begin(), index.lower_bound(to));
    }
    for (std::uint16_t splitId : superseded) {
        const auto it = reassembly.find(splitId);
        if (it != reassembly.end())
            discardSplitMessage(it);
    }
}

InternalPacket* ReliabilityLayer::addSplitPart(InternalPacket* part, std::uint64_t t, bool& rejected)
{
    rejected = false;
    const std::size_t bytes = bytesOf(part->bitLength);
    const auto inserted = reassembly.try_emplace(part->splitId);
    const auto it = inserted.first;
    const bool created = inserted.second;
    SplitMessage& message = it->second;
    auto refuse = [&] {
        ReleaseRecord(part);
        if (created)
            reassembly.erase(it);
        rejected = true;
        return nullptr;
    };
    const std::uint32_t index = part->splitIndex;
    const std::uint32_t count = part->splitCount;
    const bool last = index + 1 == count;
    if (!created && (count != message.splitCount || message.arrived[index] || part->deliveryMode != message.mode ||
                     part->orderingChannel != message.channel || part->orderingNumber != message.orderingNumber))
        return refuse();
    // Parts are cut to one size, all but the last, which is no longer: a part that is not
    // could not be placed, so it is refused like any other that does not match.
    bool sizeLearnt = false;
    if (message.partBytesKnown) {
        if (last ? bytes > message.partBytes : bytes != message.partBytes)
            return refuse();
    } else if (!last || count == 1) {
        if (message.lastPart && bytesOf(message.lastPart->bitLength) > bytes)
            return refuse();
        sizeLearnt = true;
    }
    // No message longer than the largest can be read by anyone: given up as soon as the parts
    // seen so far show it (every part but the last has the size of the first one learnt).
    const std::uint64_t partSize = message.partBytesKnown ? message.partBytes : (sizeLearnt ? bytes : 0);
    const std::uint64_t lastSize = last ? bytes : (message.lastPart ? bytesOf(message.lastPart->bitLength) : 0);
    std::uint64_t atLeast = std::uint64_t{count} * lastSize;
    if (partSize != 0)
        atLeast = (std::uint64_t{count} - 1) * partSize + (lastSize != 0 ? lastSize : 1);
    if (atLeast > kMaxMessageBytes) {
        refusedMessageBytes = atLeast;
        giveUp();
        return refuse();
    }
    // The joined payload is counted whole once it is allocated, before its parts are in.
    std::size_t charge = created ? (std::size_t{count} + 7) / 8 : 0;
    if (sizeLearnt)
        charge += std::size_t{count} * bytes;
    else if (!message.partBytesKnown)
        charge += bytes;
    if (reassemblyParts + 1 > caps.maxReassemblyParts || reassemblyBytes + charge > caps.maxReassemblyBytes) {
        giveUp();
        return refuse();
    }
    const bool unreliable = part->deliveryMode == DELIVERY_UNRELIABLE || part->deliveryMode == DELIVERY_UNRELIABLE_SEQUENCED;
    if (created) {
        message.mode = part->deliveryMode;
        message.channel = part->orderingChannel;
        message.orderingNumber = part->orderingNumber;
        message.splitCount = count;
        message.arrived.assign(count, false);
        if ((message.mode == DELIVERY_UNRELIABLE_SEQUENCED || message.mode == DELIVERY_RELIABLE_SEQUENCED) &&
            message.channel < kOrderingChannels)
            sequencedSplits[message.channel].emplace(message.orderingNumber, it->first);
    } else if (unreliable) {
        unreliableSplitsByAge.erase({message.lastPartUs, it->first});
    }
    reassemblyBytes += charge;
    message.chargedBytes += charge;
    auto place = [&](InternalPacket* p) {
        std::memcpy(message.joined.get() + std::size_t{p->splitIndex} * message.partBytes, p->payload,
                    bytesOf(p->bitLength));
        ReleaseRecord(p);
    };
    if (sizeLearnt) {
        message.partBytesKnown = true;
        message.partBytes = static_cast<std::uint32_t>(bytes);
        message.joined.reset(new unsigned char[std::size_t{count} * bytes]);
        if (message.lastPart) {
            const std::size_t lastBytes = bytesOf(message.lastPart->bitLength);
            place(message.lastPart);
            message.lastPart = nullptr;
            reassemblyBytes -= lastBytes;
            message.chargedBytes -= lastBytes;
        }
    }
    message.arrived[index] = true;
    ++message.held;
    message.totalBits += part->bitLength;
    if (index == 0) {
        message.first = *part;
        message.first.payload = nullptr;
    }
    if (message.partBytesKnown)
        place(part);
    else
        message.lastPart = part;
    message.lastPartUs = t;
    if (unreliable)
        unreliableSplitsByAge.emplace(t, it->first);
    ++reassemblyParts;

    const std::uint32_t held = message.held;
    if (splitProgressInterval != 0 && message.arrived[0] && held != count && held % splitProgressInterval == 0) {
        const std::uint32_t firstBytes = bytesOf(message.first.bitLength);
        InternalPacket* notice = pool.GetRecord();
        *notice = message.first;
        notice->payload = new unsigned char[13 + firstBytes];
        notice->payload[0] = ID_SPLIT_MESSAGE_PROGRESS;
        const std::uint32_t fields[3] = {held, count, firstBytes};
        for (int f = 0; f < 3; ++f)
            for (int b = 0; b < 4; ++b)
                notice->payload[1 + f * 4 + b] = static_cast<unsigned char>(fields[f] >> (8 * b));
        std::memcpy(notice->payload + 13, message.joined.get(), firstBytes);
        notice->bitLength = (13 + firstBytes) * 8;
        notice->splitCount = 0;
        deliver(notice);
    }
    if (held != count)
        return nullptr;

    InternalPacket* joined = pool.GetRecord();
    *joined = message.first;
    joined->createdUs = t;
    joined->splitCount = joined->splitIndex = 0;
    joined->bitLength = static_cast<std::uint32_t>(message.totalBits);
    joined->payload = message.joined.release();
    discardSplitMessage(it);
    return joined;
}

std::uint32_t ReliabilityLayer::Receive(unsigned char** payload)
{
    if (deliveryQueue.Size() == 0)
        return 0;
    InternalPacket* record = deliveryQueue.Pop();
    *payload = record->payload;
    const std::uint32_t bits = record->bitLength;
    record->payload = nullptr;
    pool.ReleaseRecord(record);
    return bits;
}

} // namespace Net
