// Sending and receiving user messages: queueing sends for the update thread, raw datagrams,
// and the queue of packets handed to the user.

#include "NetPeer.h"

#include "NetPeerInternal.h"
#include "RouterInterface.h"
#include "SocketLayer.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

namespace Net {

// ---------------------------------------------------------------------------------------------
// Sending

bool NetPeer::Send(const char* data, int length, PacketPriority priority, DeliveryMode reliability,
                   std::uint8_t orderingChannel, PlayerID target, bool broadcast)
{
    // A length of 0 passes: it goes on as a message of 0 bits, while the stream overload below
    // refuses an empty one.
    if (!data || length < 0)
        return false;
    // Widened before the multiplication: 300,000,000 bytes are 2,400,000,000 bits, more than an
    // int holds, and SendBits must see the true size to refuse it.
    return SendBits(data, static_cast<std::uint64_t>(length) * 8, priority, reliability, orderingChannel, target,
                    broadcast, nullptr);
}

bool NetPeer::Send(BitStream* bitStream, PacketPriority priority, DeliveryMode reliability,
                   std::uint8_t orderingChannel, PlayerID target, bool broadcast)
{
    if (!bitStream || bitStream->GetUsedBitCount() == 0)
        return false;
    // An overflowed stream lacks what its writer could not put in.
    if (bitStream->HasOverflowed()) {
        LogOverflowedStream("a message", target, broadcast);
        return false;
    }
    return SendBits(reinterpret_cast<const char*>(bitStream->GetBuffer()), bitStream->GetUsedBitCount(), priority,
                    reliability, orderingChannel, target, broadcast, nullptr);
}

bool NetPeer::SendTakingBuffer(char* data, int bitCount, PacketPriority priority, DeliveryMode reliability,
                               std::uint8_t orderingChannel, PlayerID target, bool broadcast)
{
    // The block belongs to the peer from the call on, so a refusal frees it too; delete[] of a
    // null pointer does nothing.
    if (!data || bitCount <= 0) {
        delete[] data;
        return false;
    }
    // The block is passed twice: as the bytes to read and, in the last argument, as the memory
    // SendBits now owns.
    return SendBits(data, bitCount, priority, reliability, orderingChannel, target, broadcast, data);
}

// Common end of the public sends. taken is null when the caller keeps its bytes, else the block
// that data points into. True without a router means the message was queued, not that it arrived;
// the target is looked up again when DispatchSend runs.
bool NetPeer::SendBits(const char* data, std::uint64_t bits, PacketPriority priority, DeliveryMode reliability,
                       std::uint8_t channel, PlayerID target, bool broadcast, char* taken)
{
    // Holds the block so that each early return frees it, the router's included: that call reads
    // data while owned still keeps it alive.
    std::unique_ptr<char[]> owned(taken);
    if (!remoteSystemList || !IsActive())
        return false;
    // In a broadcast target names the system to leave out, so UNASSIGNED_PLAYER_ID is a valid
    // value there and only a directed send refuses it.
    if (!broadcast && target == UNASSIGNED_PLAYER_ID)
        return false;
    if (!CarriesOrLogs(data, bits, "a message", target, broadcast))
        return false;
    const auto bitCount = static_cast<int>(bits); // within the largest message
    // Loaded once, so that the null test and the call below use the same pointer even if another
    // thread changes the router in between.
    RouterInterface* currentRouter = router.load();
    // A target without a slot here is left to the router, whose answer becomes the result. With no
    // router the message is queued all the same.
    if (!broadcast && currentRouter && GetIndexFromPlayerID(target, false) < 0)
        return currentRouter->Send(data, static_cast<std::uint32_t>(bitCount), priority, reliability, channel,
                                   target);
    // release() hands the block to the queued command; without it owned would free bytes the
    // command still points to.
    if (owned)
        QueueTakenSend(owned.release(), bitCount, priority, reliability, channel, target, broadcast, RS_NONE);
    else
        QueueSend(data, bitCount, priority, reliability, channel, target, broadcast, RS_NONE);
    return true;
}

namespace {

// Where a refused message was to go, for its log line.
void describeTarget(PlayerID target, bool broadcast, char (&out)[48])
{
    if (broadcast) {
        std::snprintf(out, sizeof out, "every system");
        return;
    }
    char dotted[16];
    formatDotted(target.BinaryAddress, dotted);
    std::snprintf(out, sizeof out, "%s:%u", dotted, unsigned{target.Port});
}

} // namespace

bool NetPeer::CarriesOrLogs(const char* data, std::uint64_t bits, const char* what, PlayerID target, bool broadcast)
{
    if (CanCarry(data, bits))
        return true;
    char to[48];
    describeTarget(target, broadcast, to);
    const auto bytes = static_cast<unsigned long long>((bits + 7) / 8);
    // Tells the two refusals apart: too long as given, or within the limit as given and too long
    // only once coded.
    if (bits > kMaxMessageBits)
        Log("NetPeer: %s of %llu bytes to %s refused: a message holds at most %u bytes", what, bytes, to,
            unsigned{kMaxMessageBytes});
    else
        Log("NetPeer: %s of %llu bytes to %s refused: coded for the wire it is longer than the largest message "
            "(%u bytes)",
            what, bytes, to, unsigned{kMaxMessageBytes});
    return false;
}

void NetPeer::LogOverflowedStream(const char* what, PlayerID target, bool broadcast)
{
    char to[48];
    describeTarget(target, broadcast, to);
    Log("NetPeer: %s to %s refused: its stream overflowed, so it lacks what could not be written", what, to);
}

// Decides in up to three steps, cheapest first: the plain size, an upper bound on the coded size,
// then the exact coded size. The bytes of data are read only in the last.
bool NetPeer::CanCarry(const char* data, std::uint64_t bits) const
{
    if (bits > kMaxMessageBits)
        return false;
    // The tree only changes while the peer is inactive.
    if (!outgoingTree)
        return true;
    // Encoding works on whole bytes, so 13 bits count as 2. If no code is longer than 12 bits, 100
    // bytes take at most 1200 bits, and when that bound fits there is no need to look at the data.
    const std::uint64_t bytes = (bits + 7) / 8;
    unsigned longest = 0;
    for (unsigned v = 0; v < 256; ++v)
        longest = std::max(longest, outgoingTree->CodeLength(static_cast<std::uint8_t>(v)));
    if (bytes * longest <= kMaxMessageBits)
        return true;
    // The exact coded size without encoding: how often each value occurs times its code length.
    // Three bytes with a 2-bit code and one with a 9-bit code give 15 bits.
    std::uint64_t counts[256] = {};
    const auto* bytesIn = reinterpret_cast<const unsigned char*>(data);
    for (std::uint64_t i = 0; i < bytes; ++i)
        ++counts[bytesIn[i]];
    std::uint64_t coded = 0;
    for (unsigned v = 0; v < 256; ++v)
        coded += counts[v] * outgoingTree->CodeLength(static_cast<std::uint8_t>(v));
    return coded <= kMaxMessageBits;
}

// Copies the bytes before returning, so the caller may reuse or free its buffer at once.
void NetPeer::QueueSend(const char* data, int bitCount, PacketPriority priority, DeliveryMode reliability,
                        std::uint8_t channel, PlayerID target, bool broadcast, RemoteSystemState stateAfterSend)
{
    const int bytes = (bitCount + 7) / 8;
    // A message of 0 bits still gets a block of one byte, and nothing is copied into it.
    char* copy = new char[static_cast<std::size_t>(std::max(bytes, 1))];
    if (bytes > 0)
        std::memcpy(copy, data, static_cast<std::size_t>(bytes));
    QueueTakenSend(copy, bitCount, priority, reliability, channel, target, broadcast, stateAfterSend);
}

// Takes over data, a block made with new char[]: from here it travels with the command, and the
// caller must neither free nor use it.
void NetPeer::QueueTakenSend(char* data, int bitCount, PacketPriority priority, DeliveryMode reliability,
                             std::uint8_t channel, PlayerID target, bool broadcast, RemoteSystemState stateAfterSend)
{
    // All fields are filled in before WriteUnlock; a field set after it could be missed by the
    // thread that reads the command.
    BufferedCommandStruct* command = bufferedCommands.WriteLock();
    command->data = data;
    command->bitCount = bitCount;
    command->priority = priority;
    command->reliability = reliability;
    command->orderingChannel = channel;
    command->target = target;
    command->broadcast = broadcast;
    command->stateAfterSend = stateAfterSend;
    command->command = 0;
    bufferedCommands.WriteUnlock();
}

// Passes one message to the reliability layer of each target. True means a layer took the block
// data points to, and the caller must not free it; on false, whether nothing was sent or the bytes
// were copied or coded, the block stays the caller's.
bool NetPeer::DispatchSend(char* data, int bitCount, PacketPriority priority, DeliveryMode reliability,
                           std::uint8_t channel, PlayerID target, bool broadcast, bool callerBufferMayBeTaken)
{
    const unsigned byteCount = static_cast<unsigned>((bitCount + 7) / 8);
    // Collected before any send, since the loop below must know which target is the last.
    std::vector<RemoteSystem*> targets;
    if (broadcast) {
        targets.reserve(maxPeers.load());
        for (unsigned i = 0; i < maxPeers.load(); ++i) {
            RemoteSystem& system = remoteSystemList[i];
            if (system.active && system.playerId != target && system.playerId != UNASSIGNED_PLAYER_ID)
                targets.push_back(&system);
        }
    } else {
        RemoteSystem* system = FindRemoteSystem(target, true, true);
        // A connection that is closing gets no further directed message.
        if (system && !isClosing(system->state))
            targets.push_back(system);
    }
    if (targets.empty())
        return false;

    bool taken = false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t k = 0; k < targets.size(); ++k) {
        ReliabilityLayer& layer = targets[k]->reliabilityLayer;
        // Counted once per target and before coding: 100 bytes broadcast to three systems add 300.
        if (trackSentBytes.load()) {
            for (unsigned b = 0; b < byteCount; ++b)
                ++sentByteCounts[bytes[b]];
            rawBytesSent += byteCount;
        }
        if (outgoingTree) {
            BitStream encoded(static_cast<int>(std::max(byteCount, 1u)));
            outgoingTree->Encode(bytes, byteCount, &encoded);
            if (encoded.HasOverflowed())
                continue; // refused by Send; the update thread's own messages are short
            compressedBytesSent += static_cast<std::uint32_t>(encoded.GetByteCount());
            // Copied by the layer (the true argument), because the encoded stream ends with this
            // pass of the loop. With a tree the caller's block is therefore never taken.
            layer.Send(reinterpret_cast<const char*>(encoded.GetBuffer()),
                       static_cast<std::uint32_t>(encoded.GetUsedBitCount()), priority, reliability, channel, true,
                       mtuSize);
        } else {
            // Only the last target may be given the block, as the earlier ones must leave it
            // intact for those that follow. With three targets, k = 0 and 1 copy and k = 2 may
            // take it; if that layer does not queue the message, the block stays the caller's.
            const bool give = callerBufferMayBeTaken && !taken && k + 1 == targets.size();
            const bool queued = layer.Send(data, static_cast<std::uint32_t>(bitCount), priority, reliability, channel,
                                           !give, mtuSize);
            if (give && queued)
                taken = true;
        }
        if (isReliable(reliability))
            targets[k]->reliableSendTime = nowMs();
    }
    return taken;
}

// Runs DispatchSend directly in the calling thread instead of queueing a command. The final false
// makes every layer copy, so the const_cast never gives the caller's buffer away.
void NetPeer::SendNow(const unsigned char* data, int length, PacketPriority priority, DeliveryMode reliability,
                      PlayerID target, bool broadcast, std::uint8_t channel)
{
    DispatchSend(const_cast<char*>(reinterpret_cast<const char*>(data)), length * 8, priority, reliability, channel,
                 target, broadcast, false);
}

// Sends one datagram past the reliability layers, with no queueing or coding; the plugins are
// shown it first.
void NetPeer::SendRaw(const char* data, int length, PlayerID target)
{
    for (PluginInterface* plugin : plugins)
        plugin->OnRawSend(data, static_cast<std::uint32_t>(length) * 8, target);
    if (socket)
        socket->SendDatagram(data, length, target.BinaryAddress, target.Port);
}

void NetPeer::SendRawFromUserThread(const char* data, int length, PlayerID target)
{
    for (PluginInterface* plugin : plugins)
        plugin->OnRawSend(data, static_cast<std::uint32_t>(length) * 8, target);
    if (externalSocket) {
        // Held over both the test and the send, so that socket cannot change between them under a
        // thread that honours the mutex. Being recursive, it also admits a caller that already
        // holds it.
        std::lock_guard<std::recursive_mutex> lock(slotMutex);
        if (socket)
            socket->SendDatagram(data, length, target.BinaryAddress, target.Port);
        return;
    }
    // A buffer of its own per call; the scrambling follows who opened the link to the target.
    SocketLayer::SendDatagram(udpSocket.Handle(), data, length, target.BinaryAddress, target.Port,
                              udpSocket.ScramblesTo(target.BinaryAddress, target.Port));
}

// ---------------------------------------------------------------------------------------------
// Receiving

Packet* NetPeer::Receive()
{
    // Loops past remote procedure calls, so a null result means that no packet is left, not that a
    // call was handled.
    for (;;) {
        Packet* packet = PollPacket();
        if (!packet)
            return nullptr;
        // A timestamp puts one id byte and four bytes of time ahead of the message, so the inner
        // id is at index 5 and the packet needs at least 6 bytes.
        const bool rpc = (packet->length > 0 && packet->data[0] == ID_RPC) ||
                         (packet->length >= 6 && packet->data[0] == ID_TIMESTAMP && packet->data[5] == ID_RPC);
        if (!rpc)
            return packet;
        // The handling runs in the thread that called Receive, and the packet is freed only after
        // it.
        HandleRPCPacket(packet->data, static_cast<int>(packet->length), packet->playerId);
        ::DeallocatePacket(packet);
    }
}

void NetPeer::DeallocatePacket(Packet* packet)
{
    ::DeallocatePacket(packet);
}

// Puts a packet back into the queue PollPacket pops from, so the plugins are offered it again. At
// the head it comes out next, ahead of new arrivals, which join at the back.
void NetPeer::RequeuePacket(Packet* packet, bool atHead)
{
    if (!packet)
        return;
    if (atHead)
        packetQueue.PushFront(packet);
    else
        packetQueue.Push(packet);
}

Packet* NetPeer::PollPacket()
{
    if (!IsActive())
        return nullptr;
    // Comes before the queues are read, so a packet a plugin queues in Update can be returned by
    // this same call.
    for (PluginInterface* plugin : plugins)
        plugin->Update(this);
    for (;;) {
        // Repeated on each pass, so packets that came in while the last one was handled join too,
        // in their order of arrival.
        while (Packet** incoming = incomingPackets.ReadLock()) {
            packetQueue.Push(*incoming);
            incomingPackets.ReadUnlock();
        }
        if (packetQueue.Size() == 0)
            return nullptr;
        Packet* packet = packetQueue.Pop();
        // Must come first: the checks below read data[0].
        if (packet->length == 0) {
            ::DeallocatePacket(packet);
            continue;
        }
        // No plugin or program can read a longer message.
        if (packet->length > kMaxMessageBytes) {
            char dotted[16];
            formatDotted(packet->playerId.BinaryAddress, dotted);
            Log("NetPeer: a message of %u bytes from %s:%u refused: a message holds at most %u bytes",
                unsigned{packet->length}, dotted, unsigned{packet->playerId.Port}, unsigned{kMaxMessageBytes});
            ::DeallocatePacket(packet);
            continue;
        }
        // Needs the id byte and four bytes of time, so at least 5. Done before the plugins run, so
        // that they and the program see the same time.
        if (packet->length > 4 && packet->data[0] == ID_TIMESTAMP)
            ShiftIncomingTimestamp(packet->data + 1, packet->playerId);
        // Replies end here; neither plugins nor the program get them.
        if (packet->data[0] == ID_RPC_REPLY) {
            HandleRPCReply(packet->data, packet->length, packet->playerId);
            ::DeallocatePacket(packet);
            continue;
        }
        bool stopped = false;
        // The plugins are asked in order, and the first that drops or keeps the packet ends the
        // round, so later ones do not see it.
        for (PluginInterface* plugin : plugins) {
            const PluginReceiveResult result = plugin->OnReceive(this, packet);
            if (result == PLUGIN_DROP) {
                ::DeallocatePacket(packet);
                stopped = true;
                break;
            }
            // The packet is now the plugin's, so it is not freed here; a dropped one is.
            if (result == PLUGIN_KEEP) {
                stopped = true;
                break;
            }
        }
        if (!stopped)
            return packet;
    }
}

// Hands the packet over to the incoming queue, from which PollPacket moves it on; the caller must
// not use it afterwards.
void NetPeer::EnqueueIncoming(Packet* packet)
{
    *incomingPackets.WriteLock() = packet;
    incomingPackets.WriteUnlock();
}

// Reports an event as a message of one byte, the id, which takes the same path as received packets
// and so passes the plugins too.
void NetPeer::QueueNotice(std::uint8_t id, PlayerID sender, std::uint16_t senderIndex)
{
    Packet* packet = CreatePacket(1);
    packet->data[0] = id;
    packet->bitCount = 8;
    packet->playerId = sender;
    packet->senderIndex = senderIndex;
    EnqueueIncoming(packet);
}

} // namespace Net
