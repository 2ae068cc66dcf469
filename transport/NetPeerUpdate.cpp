// The update cycle: what the update thread does each pass, the per-system reliability update,
// handling internal messages, and the entry point for every incoming datagram.

#include "NetPeer.h"

#include "NetPeerInternal.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace Net {

// ---------------------------------------------------------------------------------------------
// Update cycle

bool NetPeer::RunUpdateCycle()
{
    // Held for the whole pass, so slots stay put while datagrams, commands and updates work on
    // them. The mutex is recursive, which lets a method called from here lock it again on the same
    // thread.
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    if (!socket || !remoteSystemList)
        return false;
    cycleUs = readClockUs();
    udpSocket.SetServerSide(maxIncomingConnections.load() > 0);

    // Drains the socket before anything else, so replies and acknowledgements that have already
    // arrived count in the steps below. A positive result means there may be more to read.
    for (;;) {
        int errorCode = 0;
        const int result = socket->ReceiveDatagram(this, &errorCode);
        if (result > 0)
            continue;
        // Only -1 in both the result and the error code ends the cycle for good. Any other result
        // that is not positive just ends the reading for this pass.
        if (result == -1 && errorCode == -1) {
            ShutDownFromUpdateThread();
            return false;
        }
        break;
    }
    // Checked before any command is taken, so a stopped cycle leaves the queued commands untouched
    // for the thread that frees them.
    if (stopRequested.load())
        return false;

    while (BufferedCommandStruct* command = bufferedCommands.ReadLock()) {
        if (command->command == 1) {
            DropConnection(command->target, false, true, command->orderingChannel);
        } else {
            // The return value tells who owns the data: true means DispatchSend took it over,
            // false means it is still ours and has to be freed here.
            const bool taken =
                DispatchSend(command->data, command->bitCount, command->priority, command->reliability,
                             command->orderingChannel, command->target, command->broadcast, true);
            if (!taken)
                delete[] command->data;
            // The state changes only after the message is dispatched. A closing state such as
            // RS_CLOSE_WHEN_SENT then waits for this message too, because UpdateRemoteSystem drops
            // such a slot only once no data is waiting.
            if (command->stateAfterSend != RS_NONE && command->target != UNASSIGNED_PLAYER_ID)
                if (RemoteSystem* system = FindRemoteSystem(command->target, true, true))
                    system->state = command->stateAfterSend;
        }
        // By now the data is handed over or freed, so the queue entry must not keep pointing at it
        // when it is reused.
        command->data = nullptr;
        bufferedCommands.ReadUnlock();
    }

    // Runs after the socket is drained, so a request whose reply has just arrived is already
    // consumed and is not sent again.
    ProcessRequestedConnections();

    // Comes last, so messages queued by the commands above meet their layer's Update in this same
    // pass.
    for (unsigned i = 0; i < maxPeers.load(); ++i)
        if (remoteSystemList[i].active)
            UpdateRemoteSystem(remoteSystemList[i]);
    return true;
}

void NetPeer::ShutDownFromUpdateThread()
{
    // The socket is gone: stop. The user's Disconnect (or the destructor) frees the rest, since
    // only the user thread may read the hand-over queues it writes.
    stopRequested.store(true);
}

// Walks the whole queue once, resending requests that are due and retiring those that are used up.
// The queue can only release entries from its front, so firstKept remembers the first entry that
// must stay, and reading is set back to it at the end.
void NetPeer::ProcessRequestedConnections()
{
    const std::uint32_t now = nowMs();
    RequestedConnectionStruct* firstKept = nullptr;
    while (RequestedConnectionStruct* request = requestedConnections.ReadLock()) {
        if (!earlier(request->nextAttemptTime, now)) {
            if (!firstKept)
                firstKept = request;
            continue;
        }
        // The attempt count is looked at only when the next attempt would be due, so the last
        // request sent still gets a full interval to be answered. An unassigned target marks an
        // entry that was finished earlier but could not be released then.
        if (request->attempts >= kConnectAttempts || request->target == UNASSIGNED_PLAYER_ID) {
            delete[] request->extraData;
            request->extraData = nullptr;
            // Entries already marked as finished, and those with another action, end without a
            // notice to the user.
            if (request->attempts >= kConnectAttempts && request->target != UNASSIGNED_PLAYER_ID &&
                request->actionToTake == kActionConnect)
                QueueNotice(ID_CONNECTION_ATTEMPT_FAILED, request->target, Packet::kNoSlot);
            if (request->target != UNASSIGNED_PLAYER_ID) {
                ForgetQueuedConnect(request->target);
                ForgetUnusedLink(request->target);
            }
            // Behind a kept entry this one cannot be released yet. Clearing its target turns it
            // into a marker, which a later pass removes once its time is due and nothing is kept
            // before it.
            if (!firstKept)
                requestedConnections.ReadUnlock();
            else
                request->target = UNASSIGNED_PLAYER_ID;
            continue;
        }
        ++request->attempts;
        // With an interval of 1000, for example, a request sent at 5000 is looked at again after
        // 6000. ProcessNetworkPacket accepts this message only at exactly two bytes.
        request->nextAttemptTime = now + kConnectAttemptIntervalMs;
        const char message[2] = {static_cast<char>(ID_OPEN_CONNECTION_REQUEST), 0};
        SendRaw(message, 2, request->target);
        if (!firstKept)
            firstKept = request;
    }
    // Without this step the kept entries would count as read and never be tried again.
    if (firstKept)
        requestedConnections.CancelReadLock(firstKept);
}

// Removes a single entry for the target and does nothing if there is none, so it may be called
// more than once for the same request.
void NetPeer::ForgetQueuedConnect(PlayerID target)
{
    const auto it = std::find(queuedConnectTargets.begin(), queuedConnectTargets.end(), target);
    if (it != queuedConnectTargets.end())
        queuedConnectTargets.erase(it);
}

// A link's origin is cleared only while no slot uses the address; a live connection keeps its own.
void NetPeer::ForgetUnusedLink(PlayerID target)
{
    if (!FindRemoteSystem(target, true, true))
        udpSocket.SetLinkOrigin(target.BinaryAddress, target.Port, UDPDatagramSocket::LinkOrigin::None);
}

// Ends each queued request to the sender, passing it to the answer first when one is given, and
// returns how many there were. Zero tells the caller that the sender's message was not asked for.
// Entries for other targets stay in place, kept by the same firstKept scheme as in
// ProcessRequestedConnections.
int NetPeer::ConsumeRequestedConnections(PlayerID sender,
                                         const std::function<void(RequestedConnectionStruct&)>& answer)
{
    int consumed = 0;
    RequestedConnectionStruct* firstKept = nullptr;
    while (RequestedConnectionStruct* request = requestedConnections.ReadLock()) {
        if (request->target != sender) {
            if (!firstKept)
                firstKept = request;
            continue;
        }
        // The answer has to run before the request is cleared and released, since it reads the
        // password from it.
        if (answer)
            answer(*request);
        ForgetQueuedConnect(sender);
        ++consumed;
        delete[] request->extraData;
        request->extraData = nullptr;
        if (!firstKept)
            requestedConnections.ReadUnlock();
        else
            request->target = UNASSIGNED_PLAYER_ID;
    }
    if (firstKept)
        requestedConnections.CancelReadLock(firstKept);
    return consumed;
}

bool NetPeer::UpdateRemoteSystem(RemoteSystem& system)
{
    const std::uint32_t now = nowMs();
    ReliabilityLayer& layer = system.reliabilityLayer;
    const PlayerID address = system.playerId;
    const int index = SlotIndex(&system);

    // Probes a quiet connection with a reliable message, whose missing acknowledgement would show
    // that the other side is gone. Messages still waiting for an acknowledgement already do that
    // job. The test with earlier guards the subtraction: for a send time 10 ms ahead of now, the
    // unsigned difference would be 4294967286 and pass as a long silence.
    if (system.state == RS_CONNECTED && earlier(system.reliableSendTime, now) &&
        now - system.reliableSendTime > kLostConnectionProbeMs && layer.GetStatistics().messagesWaitingForAck == 0) {
        const unsigned char probe = ID_DETECT_LOST_CONNECTIONS;
        SendNow(&probe, 1, PRIORITY_LOW, DELIVERY_RELIABLE, address);
        // Set into the future on purpose: the next probe can come no sooner than the timeout plus
        // kLostConnectionProbeMs from now.
        system.reliableSendTime = now + layer.GetTimeoutTime();
    }

    layer.Update(socket, address, mtuSize, plugins);

    // Read after Update, and kept in a local so that the choice of notice below rests on the same
    // state as the decision to drop.
    const RemoteSystemState state = system.state;
    const bool handshaking = state == RS_CONNECT_REQUESTED || state == RS_ANSWERING_REQUEST ||
                             state == RS_UNVERIFIED || state == RS_KEY_PENDING;
    // A closing connection waits for its own data, never for a message from the other side that
    // will not be finished: that side stops sending once it has the notice.
    const bool drop = layer.IsConnectionDead() ||
                      ((state == RS_CLOSE_WHEN_SENT || state == RS_CLOSE_WHEN_SENT_SILENT) &&
                       !layer.IsDataWaitingToClose()) ||
                      (state == RS_CLOSE_WHEN_ACKED && !layer.AreAcksWaiting()) ||
                      (handshaking && earlier(system.connectTime, now) && now - system.connectTime > kHandshakeTimeoutMs);
    if (drop) {
        if (const std::uint64_t refused = layer.GetRefusedMessageBytes()) {
            char dotted[16];
            formatDotted(address.BinaryAddress, dotted);
            Log("NetPeer: a message of at least %llu bytes from %s:%u refused: a message holds at most %u bytes; "
                "its connection is closed",
                static_cast<unsigned long long>(refused), dotted, unsigned{address.Port}, unsigned{kMaxMessageBytes});
        }
        // The notice depends on how far the connection had come. The other handshake states and
        // RS_CLOSE_WHEN_SENT_SILENT end without one. It is queued before DropConnection, while the
        // index still belongs to this address.
        if (state == RS_CONNECT_REQUESTED)
            QueueNotice(ID_CONNECTION_ATTEMPT_FAILED, address, static_cast<std::uint16_t>(index));
        else if (state == RS_CONNECTED)
            QueueNotice(ID_CONNECTION_LOST, address, static_cast<std::uint16_t>(index));
        else if (state == RS_CLOSE_WHEN_SENT || state == RS_CLOSE_WHEN_ACKED)
            QueueNotice(ID_DISCONNECTION_NOTIFICATION, address, static_cast<std::uint16_t>(index));
        DropConnection(address, false, true, 0);
        return false;
    }

    // No messages are taken from the layer in this pass, but the slot stays in use.
    if (layer.IsTrafficModified()) {
        QueueNotice(ID_MODIFIED_PACKET, address, static_cast<std::uint16_t>(index));
        return true;
    }

    // With occasional pings switched off, pings still go out at the same interval for as long as
    // lowestPing holds 65535.
    if (system.state == RS_CONNECTED && earlier(system.nextPingTime, now) &&
        (occasionalPing.load() || system.lowestPing == 65535)) {
        system.nextPingTime = now + kPingIntervalMs;
        SendInternalPing(address, true);
    }

    unsigned char* payload = nullptr;
    // Handling a message can drop this very connection, so the slot is checked again before each
    // read. Each payload belongs to HandleMessage from the call on.
    while (system.active) {
        const std::uint32_t bits = layer.Receive(&payload);
        if (bits == 0)
            break;
        HandleMessage(system, payload, bits);
    }
    return true;
}

// Owns data from entry: every path either frees it, puts it into a packet or hands it to a handler
// that takes it over. A break in the switch leads to the delete at the end, while a return means
// the data has a new owner.
void NetPeer::HandleMessage(RemoteSystem& system, unsigned char* data, std::uint32_t bits)
{
    // On success data and bits are replaced by the decoded message; on failure DecodeIncoming has
    // already freed the data.
    if (incomingTree && !DecodeIncoming(system, data, bits))
        return;
    // Rounds up to whole bytes: 8 bits give 1 byte, 9 bits give 2. An empty message has no id to
    // read and is freed at once.
    const std::uint32_t length = (bits + 7) / 8;
    if (length == 0) {
        delete[] data;
        return;
    }

    // A copy, because the unverified branch still needs the address after DropConnection.
    const PlayerID sender = system.playerId;
    const auto index = static_cast<std::uint16_t>(SlotIndex(&system));
    // Hands the buffer to the packet, so the caller must return without freeing it. The exact bit
    // count is kept beside the rounded length.
    auto deliver = [&](std::uint32_t bitCount) {
        Packet* packet = WrapPacket(length, data);
        packet->bitCount = bitCount;
        packet->playerId = sender;
        packet->senderIndex = index;
        EnqueueIncoming(packet);
    };

    const std::uint8_t id = data[0];
    // Until its connection request has been handled, a sender may send nothing else: any other id
    // costs it the slot and a ban as long as the layer's timeout. That time is read before the
    // slot is dropped.
    if (system.state == RS_UNVERIFIED) {
        if (id == ID_CONNECTION_REQUEST) {
            HandleConnectionRequest(system, data, length);
        } else {
            // Anything but a connection request from an unverified sender.
            const std::uint32_t banMs = system.reliabilityLayer.GetTimeoutTime();
            char dotted[16];
            formatDotted(sender.BinaryAddress, dotted);
            DropConnection(sender, false, true, 0);
            AddToBanList(dotted, banMs);
        }
        delete[] data;
        return;
    }

    switch (id) {
    case ID_CONNECTION_REQUEST:
        // A repeated request during the handshake is handled again, but one on a finished
        // connection is ignored.
        if (system.state != RS_CONNECTED)
            HandleConnectionRequest(system, data, length);
        break;
    case ID_NEW_INCOMING_CONNECTION:
        // Seven bytes are the id and a six-byte address with port. The message completes a
        // handshake only in the states that wait for it, or when this peer connected to itself.
        if (length == 7 && (system.state == RS_ANSWERING_REQUEST || system.state == RS_KEY_PENDING ||
                            sender == ownAddress)) {
            system.state = RS_CONNECTED;
            SendInternalPing(sender, true);
            SendStaticDataInternal(sender, true);
            BitStream in(data + 1, 6, false);
            PlayerID external{};
            if (in.Read(external))
                system.externalAddress = external;
            deliver(bits);
            return;
        }
        break;
    case ID_CONNECTED_PONG:
        if (length == 9)
            HandlePong(system, data);
        break;
    case ID_INTERNAL_PING:
        // The pong carries the sender's four time bytes back unchanged, followed by our own clock
        // in milliseconds: 1234567 microseconds become 1234. The result is cut to 32 bits, so it
        // starts again from zero after about 49 days.
        if (length == 5) {
            unsigned char pong[9];
            pong[0] = ID_CONNECTED_PONG;
            std::memcpy(pong + 1, data + 1, 4);
            writeUint32(pong + 5, static_cast<std::uint32_t>(readClockUs() / 1000));
            SendNow(pong, 9, PRIORITY_SYSTEM, DELIVERY_UNRELIABLE, sender);
        }
        break;
    case ID_DISCONNECTION_NOTIFICATION:
        // The slot is not dropped here, so that acknowledgements still owed can go out first.
        // UpdateRemoteSystem then closes it and tells the user.
        system.state = RS_CLOSE_WHEN_ACKED;
        break;
    case ID_RPC_MAPPING:
        ApplyRPCMapping(system.rpcRegistry, data, length);
        break;
    case ID_REQUEST_STATIC_DATA:
        SendStaticDataInternal(sender, true);
        break;
    case ID_RECEIVED_STATIC_DATA:
        system.staticData.Reset();
        // The stored copy leaves out the id byte, while the packet delivered to the user keeps it.
        system.staticData.Write(data + 1, length - 1);
        deliver(bits);
        return;
    case ID_SECURED_CONNECTION_RESPONSE:
        // The handler is not given a length, so this check is what guarantees it all the bytes it
        // reads. The confirmation, the pong and the accepted message are guarded the same way.
        if (length == 57)
            HandleSecuredConnectionResponse(system, data);
        break;
    case ID_SECURED_CONNECTION_CONFIRMATION:
        if (length == 53)
            HandleSecuredConnectionConfirmation(system, data);
        break;
    // Nothing to do: the probe has served its purpose once the reliability layer has received it.
    case ID_DETECT_LOST_CONNECTIONS:
        break;
    case ID_CONNECTION_REQUEST_ACCEPTED:
        if (length == 13) {
            // This handler takes over the data, hence the return instead of a break.
            HandleConnectionAccepted(system, data, bits);
            return;
        }
        break;
    default:
        // Ids from ID_RPC upwards go to the user. A lower id without its own case is discarded, so
        // a new internal message needs a case above.
        if (id >= ID_RPC) {
            deliver(bits);
            return;
        }
        break;
    }
    delete[] data;
}

// Replaces data with a newly allocated decoded buffer and bits with its size. The first pass only
// counts, the second writes. When it returns false the original is already freed and the caller
// must not touch it.
bool NetPeer::DecodeIncoming(RemoteSystem& system, unsigned char*& data, std::uint32_t& bits)
{
    const std::uint32_t length = (bits + 7) / 8;
    rawBytesReceived += length;
    // Counted before anything is held for it: a message of short codes may stand for far more
    // than anyone can read.
    BitStream coded(data, length, false);
    const unsigned plainBytes = incomingTree->Decode(&coded, length * 8, nullptr, 0);
    if (plainBytes > kMaxMessageBytes) {
        char dotted[16];
        formatDotted(system.playerId.BinaryAddress, dotted);
        Log("NetPeer: a message from %s:%u refused: it decodes to %u bytes, and a message holds at most %u", dotted,
            unsigned{system.playerId.Port}, plainBytes, unsigned{kMaxMessageBytes});
        delete[] data;
        return false;
    }
    // At least one byte is allocated. A message that decodes to nothing returns with bits at 0,
    // and HandleMessage then frees it.
    auto* plain = new unsigned char[std::max(plainBytes, 1u)];
    // The counting pass has read to the end, so the stream must go back to its start before
    // decoding.
    coded.RewindRead();
    incomingTree->Decode(&coded, length * 8, plain, plainBytes);
    delete[] data;
    data = plain;
    bits = plainBytes * 8;
    decompressedBytesReceived += plainBytes;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Datagram entry

void NetPeer::ProcessNetworkPacket(std::uint32_t binaryAddress, std::uint16_t port, char* data, int length)
{
    // The first byte is read as the id below, so at least one byte must be there.
    if (!data || length <= 0)
        return;
    const PlayerID sender{binaryAddress, port};
    const auto bits = static_cast<std::uint32_t>(length) * 8;
    char dotted[16];
    formatDotted(binaryAddress, dotted);
    // Shows the datagram to the plugins on the paths that do not go through a reliability layer;
    // HandleDatagram is given the plugin list itself.
    auto rawReceived = [&] {
        for (PluginInterface* plugin : plugins)
            plugin->OnRawReceive(data, bits, sender);
    };

    if (IsBanned(dotted)) {
        rawReceived();
        const char banned[2] = {static_cast<char>(ID_CONNECTION_BANNED), 0};
        SendRaw(banned, 2, sender);
        return;
    }

    const auto id = static_cast<std::uint8_t>(data[0]);
    // A reply counts only if a request to this sender is queued. Without one the answer never runs
    // and no slot is made.
    if (id == ID_OPEN_CONNECTION_REPLY && length <= 2) {
        rawReceived();
        ConsumeRequestedConnections(sender, [&](RequestedConnectionStruct& request) {
            RemoteSystem* system = FindRemoteSystem(sender, true, true);
            if (!system)
                system = AddRemoteSystem(sender, RS_UNVERIFIED);
            if (!system)
                return;
            // Also takes over a slot that the other side opened at the same moment, turning it
            // from unverified into one of our own attempts.
            system->state = RS_CONNECT_REQUESTED;
            system->initiatedLocally = true;
            unsigned char message[1 + 256];
            message[0] = ID_CONNECTION_REQUEST;
            std::memcpy(message + 1, request.password, request.passwordLength);
            // The password follows the id directly, so a password of 5 bytes makes a message of 6.
            SendNow(message, 1 + request.passwordLength, PRIORITY_SYSTEM, DELIVERY_RELIABLE, sender);
        });
        return;
    }

    if ((id == ID_CONNECTION_ATTEMPT_FAILED || id == ID_NO_FREE_INCOMING_CONNECTIONS || id == ID_CONNECTION_BANNED) &&
        length <= 2) {
        // A refusal is believed only while a request to this sender is queued, and the user gets
        // one notice however many requests it ends.
        if (ConsumeRequestedConnections(sender, nullptr) > 0) {
            QueueNotice(id, sender, Packet::kNoSlot);
            ForgetUnusedLink(sender);
        }
    } else if (id == ID_OPEN_CONNECTION_REQUEST && length == 2) {
        rawReceived();
        RemoteSystem* system = FindRemoteSystem(sender, true, true);
        // A system that opens a link to us is answered plain from its request on, unless we are
        // opening one to it ourselves.
        if (udpSocket.GetLinkOrigin(sender.BinaryAddress, sender.Port) == UDPDatagramSocket::LinkOrigin::None)
            udpSocket.SetLinkOrigin(sender.BinaryAddress, sender.Port, UDPDatagramSocket::LinkOrigin::OpenedThere);
        // A slot we opened ourselves is answered as well, so two peers connecting to each other at
        // once both get their reply.
        if (!system || system->initiatedLocally || system->state == RS_UNVERIFIED) {
            // An unverified slot answers again: the first reply may have been lost.
            if (!system)
                system = AddRemoteSystem(sender, RS_UNVERIFIED);
            const char answer[2] = {static_cast<char>(system ? ID_OPEN_CONNECTION_REPLY : ID_NO_FREE_INCOMING_CONNECTIONS),
                                    0};
            SendRaw(answer, 2, sender);
            // Cleared only after the refusal is sent, so the answer still goes out under the link
            // origin set above.
            if (!system)
                ForgetUnusedLink(sender);
            return;
        }
        if (system->state == RS_CONNECTED || system->state == RS_CLOSE_WHEN_SENT ||
            system->state == RS_CLOSE_WHEN_SENT_SILENT) {
            const char answer[2] = {static_cast<char>(ID_CONNECTION_ATTEMPT_FAILED), 0};
            SendRaw(answer, 2, sender);
        }
    }

    if (RemoteSystem* system = FindRemoteSystem(sender, true, true)) {
        // While the key is pending, a datagram in whole units of 8 bytes switches the layer to the
        // session key: 16 bytes do, 12 do not. This has to happen before HandleDatagram reads the
        // data.
        if (system->state == RS_KEY_PENDING && length > 7 && length % 8 == 0)
            system->reliabilityLayer.SetCipherKey(system->sessionKey);
        if (system->reliabilityLayer.HandleDatagram(reinterpret_cast<unsigned char*>(data), length, sender, plugins))
            return;
        // The layer did not accept the datagram. Connection and ping messages sent before the slot
        // existed may still arrive late, so these are dropped quietly; the rest is reported as
        // modified.
        const bool lateUnconnected =
            ((id == ID_OPEN_CONNECTION_REQUEST || id == ID_OPEN_CONNECTION_REPLY || id == ID_CONNECTION_ATTEMPT_FAILED) &&
             length <= 2) ||
            ((id == ID_PING || id == ID_PING_OPEN_CONNECTIONS || id == ID_PONG) && length > 4) ||
            (id == ID_ADVERTISE_SYSTEM && length <= 399);
        if (!lateUnconnected)
            QueueNotice(ID_MODIFIED_PACKET, sender, static_cast<std::uint16_t>(SlotIndex(system)));
        return;
    }

    rawReceived();
    // From here on the sender has no slot. A datagram above the limit earns a timed ban.
    if (length > kMaxUnconnectedDatagramBytes) {
        AddToBanList(dotted, kOversizeBanMs);
        return;
    }
    if ((id == ID_PING || id == ID_PING_OPEN_CONNECTIONS) && length == 5) {
        // A plain ping is answered regardless, the other kind only while incoming connections are
        // allowed. Both end here even when no answer is sent.
        if (id == ID_PING || AllowIncomingConnections())
            AnswerUnconnectedPing(sender, data);
        return;
    }
    if ((id == ID_PONG && length >= 5 && length <= 404) || (id == ID_ADVERTISE_SYSTEM && length >= 2 && length <= 401)) {
        Packet* packet = CreatePacket(static_cast<std::uint32_t>(length));
        // The packet outlives this call, so it gets its own copy of the bytes. Datagrams that
        // match none of these forms are dropped without notice.
        std::memcpy(packet->data, data, static_cast<std::size_t>(length));
        packet->playerId = sender;
        EnqueueIncoming(packet);
    }
}

} // namespace Net
