#include "ReliabilityLayer.h"

#include "Clock.h"
#include "NetAssert.h"
#include "PluginInterface.h"
#include "Random.h"

#include <algorithm>
#include <cstring>

namespace Net {
namespace {

bool isChannelled(std::int32_t mode)
{
    return mode == DELIVERY_UNRELIABLE_SEQUENCED || mode == DELIVERY_RELIABLE_ORDERED ||
           mode == DELIVERY_RELIABLE_SEQUENCED;
}

bool isReliable(std::int32_t mode)
{
    return mode == DELIVERY_RELIABLE || mode == DELIVERY_RELIABLE_ORDERED || mode == DELIVERY_RELIABLE_SEQUENCED;
}

std::uint32_t bytesOf(std::uint32_t bits)
{
    return (bits + 7) / 8;
}

} // namespace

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
    initialiseVariables();
}

ReliabilityLayer::~ReliabilityLayer()
{
    releaseEverything();
}

void ReliabilityLayer::SetClock(Clock newClock)
{
    clock = std::move(newClock);
}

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
    lossWindowMarker = quietWindows = resentInWindow = ackedInWindow = 0;

    connectionDead = modifiedTraffic = false;
    ackWaitSince = 0;
    // A millisecond value in a microsecond field: acknowledgements are never held back at the start.
    ackListEmptiedUs = statistics.connectionStartMs;

    SetPing(1000);
    lossWindowStartUs = lastUpdateUs + 2000ull * pingEstimateMs + 500000;
    lossWindowEndUs = lossWindowStartUs + 250000;
    publishStatistics();
}

void ReliabilityLayer::ReleaseRecord(InternalPacket* record)
{
    if (!record)
        return;
    delete[] record->payload;
    record->payload = nullptr;
    pool.ReleaseRecord(record);
}

void ReliabilityLayer::releaseEverything()
{
    for (auto& [id, message] : reassembly)
        for (auto& [index, part] : message.parts)
            ReleaseRecord(part);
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

    // The resend order holds every record of the tree as well.
    awaitingAck.clear();
    while (resendOrder.Size() > 0)
        ReleaseRecord(resendOrder.Pop());
    resendOrder.ClearAndReserve(512);

    for (int p = 0; p < NUMBER_OF_PRIORITIES; ++p) {
        while (sendQueues[p].Size() > 0)
            ReleaseRecord(sendQueues[p].Pop());
        sendQueues[p].ClearAndReserve(32);
    }
    outstandingSerials.clear();
    maybeMissing.clear();
    arrivalWitnesses.clear();

    delayedDatagrams.clear();
    pool.FreeAllRecords();
    pendingAcks.Clear();
    receivedWindow.ClearAndReserve(16);
}

void ReliabilityLayer::Reset(bool reinitialise)
{
    releaseEverything();
    if (reinitialise)
        initialiseVariables();
    else
        publishStatistics();
}

// ---------------------------------------------------------------------------------------------
// Datagram format

int ReliabilityLayer::HeaderBitsEstimate(const InternalPacket& record)
{
    int bits = 52;
    if (isChannelled(record.deliveryMode))
        bits += 21;
    if (record.splitCount != 0)
        bits += 80;
    return bits;
}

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
    stream.WritePacked(static_cast<std::uint16_t>(record.bitLength));
    stream.AlignWriteOffset();
    stream.Write(record.payload, bytesOf(record.bitLength));
    return stream.GetWritePosition() - start;
}

InternalPacket* ReliabilityLayer::ReadMessageRecord(BitStream& stream, std::uint64_t nowUs)
{
    if (stream.GetBitsRemaining() < 16)
        return nullptr;
    InternalPacket* record = pool.GetRecord();
    *record = InternalPacket{};
    record->createdUs = nowUs;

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
    if (bits == 0 || bytes >= static_cast<std::uint32_t>(kMaxDatagramBytes))
        return fail();
    record->bitLength = bits;
    record->payload = new unsigned char[bytes];
    record->payload[bytes - 1] = 0;
    stream.AlignReadOffset();
    if (!stream.Read(record->payload, bytes))
        return fail();
    return record;
}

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
    if (bitLength == 0)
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

    for (std::uint32_t i = 0; i < parts; ++i) {
        InternalPacket* part = pool.GetRecord();
        *part = *record;
        const std::uint32_t offset = i * blockBytes;
        const std::uint32_t length = i + 1 < parts ? blockBytes : total - offset;
        part->payload = new unsigned char[length];
        std::memcpy(part->payload, record->payload + offset, length);
        part->bitLength = i + 1 < parts ? blockBytes * 8 : record->bitLength - offset * 8;
        part->splitIndex = i;
        part->splitId = nextSplitId;
        part->splitCount = parts;
        sendQueues[part->priority].Push(part);
    }
    ++nextSplitId;
    ReleaseRecord(record);
}

void ReliabilityLayer::SetPing(std::uint32_t ms)
{
    pingEstimateMs = timeoutMs < ms ? 500 : ms;
    pingEstimateMs = std::max<std::uint32_t>(pingEstimateMs, 30);
    pingEstimateMs = std::max<std::uint32_t>(pingEstimateMs, 2 * (minExtraPing + extraPingVariance));
    if (3ull * pingEstimateMs < 30)
        resendDelayUs = 30000;
    else
        resendDelayUs = 3ull * pingEstimateMs * 1000;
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
    resentInWindow = ackedInWindow = 0;
    lossWindowStartUs = startUs;
    lossWindowEndUs = lossWindowStartUs + 250000;
    ++lossWindowMarker;
    if (lossWindowMarker == 0xFFFFFFFFu)
        lossWindowMarker = 0;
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

    if (!awaitingAck.empty() && ackWaitSince != 0 && ackWaitSince < t &&
        t - ackWaitSince > std::uint64_t{timeoutMs} * 1000) {
        connectionDead = true;
        publishStatistics();
        return;
    }

    const double full = std::min(static_cast<double>((mtu + kUdpHeaderBytes) * 8), sendRateBps);
    while (sendAllowanceBits > full) {
        buildStream.Reset();
        generateDatagram(buildStream, mtu, t, target, plugins);
        const int bits = buildStream.GetUsedBitCount();
        if (bits == 0)
            break;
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

    const bool wasLimited = rateLimited;
    rateLimited = full > sendAllowanceBits;
    if (rateLimited && !wasLimited)
        openLossWindow(t + pingEstimateMs * 2000ull);
    if (t >= lossWindowEndUs) {
        adjustRate();
        openLossWindow(t + 500000 + pingEstimateMs * 2000ull);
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
            filler->lossWindowMarker = lossWindowMarker + 1; // its first sending is no sign of loss
            awaitingAck.emplace(key, AwaitingEntry{filler, serial});
            outstandingSerials.insert(serial);
            if (ackWaitSince == 0)
                ackWaitSince = t;
            resendOrder.Push(filler);
        }
    }
}

void ReliabilityLayer::reserial(InternalPacket* record, std::uint64_t t)
{
    const auto it = awaitingAck.find(record->messageSerial);
    if (it == awaitingAck.end() || it->second.record != record)
        return;
    const std::uint64_t old = it->second.serialSequence;
    awaitingAck.erase(it);
    outstandingSerials.erase(old);
    arrivalWitnesses.erase(old);
    noteMaybeMissing(old, old, t);
    const std::uint64_t serialSequence = nextSerialSequence++;
    record->messageSerial = static_cast<std::uint16_t>(serialSequence);
    record->serialAssignedUs = t;
    awaitingAck.emplace(record->messageSerial, AwaitingEntry{record, serialSequence});
    outstandingSerials.insert(serialSequence);
}

bool ReliabilityLayer::oversizedForCipher(int mtu, std::uint64_t t) const
{
    // The next record to go: a due resend, else the head of the first non-empty queue.
    const InternalPacket* next = nullptr;
    for (unsigned i = 0; i < resendOrder.Size() && !next; ++i) {
        const InternalPacket* record = resendOrder[i];
        if (record->resendAtUs == 0)
            continue;
        if (record->resendAtUs >= t)
            break;
        next = record;
    }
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

    bool full = false;
    while (resendOrder.Size() > 0) {
        InternalPacket* record = resendOrder.Peek();
        if (record->resendAtUs == 0) {
            resendOrder.Pop();
            ReleaseRecord(record);
            continue;
        }
        if (record->resendAtUs >= t)
            break;
        if (!fits(record)) {
            full = true;
            break;
        }
        resendOrder.Pop();
        // An acknowledgement may now come from this copy: it no longer shows the first one arrived.
        if (!arrivalWitnesses.empty()) {
            const auto awaiting = awaitingAck.find(record->messageSerial);
            if (awaiting != awaitingAck.end())
                arrivalWitnesses.erase(awaiting->second.serialSequence);
        }
        // A receiver that waits a fixed time for a missing serial would take a copy this late for
        // one it gave up on, acknowledge it and drop it: a late resend goes under a new serial.
        // Only where the ordering number lets the receiver know the message if it had it already.
        const bool numbered =
            record->deliveryMode == DELIVERY_RELIABLE_ORDERED || record->deliveryMode == DELIVERY_RELIABLE_SEQUENCED;
        if (numbered && t - record->serialAssignedUs >= std::uint64_t{timeoutMs} * 500 &&
            withinSerialSpan(nextSerialSequence) && withinLiteralWait(nextSerialSequence, t))
            reserial(record, t);
        const int bits = writeRecord(record);
        record->resendAtUs = t + resendDelayUs;
        if (t >= lossWindowStartUs && record->lossWindowMarker == lossWindowMarker)
            ++resentInWindow;
        record->lossWindowMarker = lossWindowMarker;
        resendOrder.Push(record);
        ++statistics.messagesResent;
        ++statistics.packetsWithOnlyAcksAndResends;
        statistics.messageDataBitsResent += record->bitLength;
        statistics.messageTotalBitsResent += static_cast<std::uint32_t>(bits);
        if (alone) {
            full = true;
            break;
        }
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
                record->resendAtUs = t + resendDelayUs;
                record->lossWindowMarker = lossWindowMarker;
                awaitingAck.emplace(record->messageSerial, AwaitingEntry{record, serialSequence});
                outstandingSerials.insert(serialSequence);
                if (!firstReliableWritten) {
                    firstReliableWritten = true;
                    firstReliable = serialSequence;
                }
                if (ackWaitSince == 0)
                    ackWaitSince = t;
                resendOrder.Push(record);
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

void ReliabilityLayer::adjustRate()
{
    const std::uint32_t sum = resentInWindow + ackedInWindow;
    const float j = sum == 0 ? 0.0f : static_cast<float>(resentInWindow) / static_cast<float>(sum);
    constexpr float kLow = 0.02f;
    constexpr float kMid = 0.04f;
    if (rateLimited) {
        if (j <= kLow)
            rateFloorBps = sendRateBps;
        else
            rateCeilingBps = sendRateBps;
        if (j == 0.0f) {
            if (++quietWindows == 10) {
                quietWindows = 0;
                rateCeilingBps = 0;
            }
        } else {
            quietWindows = 0;
        }
        if (rateCeilingBps == 0) {
            sendRateBps *= 2;
            return;
        }
        if (j > 0.2)
            rateFloorBps = std::max(rateFloorBps / 2, 14400.0);
        double half = (rateCeilingBps - rateFloorBps) / 2;
        if (half < 3600) {
            if (j == 0.0f)
                rateCeilingBps *= 1.5;
            else if (j < kLow)
                rateCeilingBps *= 1.05;
            else if (j < kMid)
                rateFloorBps = std::max(rateFloorBps * 0.9, 14400.0);
            half = (rateCeilingBps - rateFloorBps) / 2;
        }
        sendRateBps = rateFloorBps + half;
    } else if (j > kLow) {
        rateCeilingBps = sendRateBps;
        rateFloorBps = std::max(rateFloorBps * (j > 0.2 ? 0.5 : 0.9), 14400.0);
        sendRateBps = rateFloorBps + (rateCeilingBps - rateFloorBps) / 2;
        quietWindows = 0;
    }
}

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
    outstandingSerials.erase(entry.serialSequence);
    const auto witness = arrivalWitnesses.find(entry.serialSequence);
    if (witness != arrivalWitnesses.end()) {
        maybeMissing.erase(witness->second);
        arrivalWitnesses.erase(witness);
    }
    entry.record->resendAtUs = 0; // released when it reaches the head of the resend order
    if (t >= lossWindowStartUs && entry.record->lossWindowMarker == lossWindowMarker)
        ++ackedInWindow;
}

void ReliabilityLayer::acknowledgeRange(std::uint16_t minSerial, std::uint16_t maxSerial, std::uint64_t t)
{
    const std::uint32_t width = static_cast<std::uint32_t>(maxSerial) - minSerial + 1;
    std::uint32_t removed = 0;
    for (auto it = awaitingAck.lower_bound(minSerial); it != awaitingAck.end() && it->first <= maxSerial;) {
        acknowledged(it->second, t);
        it = awaitingAck.erase(it);
        ++removed;
    }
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

    // A message resent under a new serial after its first copy arrived: already delivered, or
    // already waiting for its turn.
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
    for (auto& [index, part] : it->second.parts) {
        --reassemblyParts;
        reassemblyBytes -= bytesOf(part->bitLength);
        ReleaseRecord(part);
    }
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
    if (!created) {
        const InternalPacket* first = message.parts.begin()->second;
        if (part->splitCount != first->splitCount || message.parts.count(part->splitIndex) != 0 ||
            part->deliveryMode != message.mode || part->orderingChannel != message.channel ||
            part->orderingNumber != message.orderingNumber)
            return refuse();
    }
    if (reassemblyParts + 1 > caps.maxReassemblyParts || reassemblyBytes + bytes > caps.maxReassemblyBytes) {
        giveUp();
        return refuse();
    }
    const bool unreliable = part->deliveryMode == DELIVERY_UNRELIABLE || part->deliveryMode == DELIVERY_UNRELIABLE_SEQUENCED;
    if (created) {
        message.mode = part->deliveryMode;
        message.channel = part->orderingChannel;
        message.orderingNumber = part->orderingNumber;
        if ((message.mode == DELIVERY_UNRELIABLE_SEQUENCED || message.mode == DELIVERY_RELIABLE_SEQUENCED) &&
            message.channel < kOrderingChannels)
            sequencedSplits[message.channel].emplace(message.orderingNumber, it->first);
    } else if (unreliable) {
        unreliableSplitsByAge.erase({message.lastPartUs, it->first});
    }
    message.parts.emplace(part->splitIndex, part);
    message.lastPartUs = t;
    if (unreliable)
        unreliableSplitsByAge.emplace(t, it->first);
    ++reassemblyParts;
    reassemblyBytes += bytes;

    const InternalPacket* lowest = message.parts.begin()->second;
    const std::size_t held = message.parts.size();
    if (splitProgressInterval != 0 && lowest->splitIndex == 0 && held != lowest->splitCount &&
        held % splitProgressInterval == 0) {
        const std::uint32_t firstBytes = bytesOf(lowest->bitLength);
        InternalPacket* notice = pool.GetRecord();
        *notice = *lowest;
        notice->payload = new unsigned char[13 + firstBytes];
        notice->payload[0] = ID_SPLIT_MESSAGE_PROGRESS;
        const std::uint32_t fields[3] = {static_cast<std::uint32_t>(held), part->splitCount, firstBytes};
        for (int f = 0; f < 3; ++f)
            for (int b = 0; b < 4; ++b)
                notice->payload[1 + f * 4 + b] = static_cast<unsigned char>(fields[f] >> (8 * b));
        std::memcpy(notice->payload + 13, lowest->payload, firstBytes);
        notice->bitLength = (13 + firstBytes) * 8;
        notice->splitCount = 0;
        deliver(notice);
    }
    if (held != lowest->splitCount)
        return nullptr;

    std::size_t total = 0;
    std::uint64_t totalBits = 0;
    for (auto& [index, p] : message.parts) {
        total += bytesOf(p->bitLength);
        totalBits += p->bitLength;
    }
    InternalPacket* joined = pool.GetRecord();
    *joined = *lowest;
    joined->createdUs = t;
    joined->splitCount = joined->splitIndex = 0;
    joined->bitLength = static_cast<std::uint32_t>(totalBits);
    joined->payload = new unsigned char[total];
    std::size_t offset = 0;
    for (auto& [index, p] : message.parts) {
        const std::size_t n = bytesOf(p->bitLength);
        std::memcpy(joined->payload + offset, p->payload, n);
        offset += n;
    }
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

// ---------------------------------------------------------------------------------------------
// Queries

bool ReliabilityLayer::IsDataWaiting() const
{
    for (const auto& queue : sendQueues)
        if (queue.Size() > 0)
            return true;
    return pendingAcks.Size() > 0 || !awaitingAck.empty() || deliveryQueue.Size() > 0 || heldOrderedCount > 0 ||
           !reassembly.empty();
}

void ReliabilityLayer::publishStatistics()
{
    for (int p = 0; p < NUMBER_OF_PRIORITIES; ++p)
        statistics.messagesInSendBuffer[p] = sendQueues[p].Size();
    statistics.acksPending = pendingAcks.Size();
    statistics.messagesWaitingForAck = static_cast<std::uint32_t>(awaitingAck.size());
    statistics.messagesWaitingForReassembly = static_cast<std::uint32_t>(reassemblyParts);
    statistics.deliveryQueueSize = deliveryQueue.Size();
    statistics.bitsPerSecond = sendRateBps;
    std::lock_guard<std::mutex> lock(statisticsMutex);
    published = statistics;
}

TransportStatistics ReliabilityLayer::GetStatistics() const
{
    std::lock_guard<std::mutex> lock(statisticsMutex);
    return published;
}

} // namespace Net
