// Connection slots and the handshake: finding and adding remote systems, connecting and
// accepting, pings and clock differentials, and the static data each system carries.

#include "NetPeer.h"

#include "NetAssert.h"
#include "NetPeerInternal.h"
#include "Random.h"
#include "SecuredHandshake.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace Net {

// ---------------------------------------------------------------------------------------------
// Slots

NetPeer::RemoteSystem* NetPeer::FindRemoteSystem(PlayerID target, bool fromUpdateThread, bool onlyActive) const
{
    if (target == UNASSIGNED_PLAYER_ID || !remoteSystemList)
        return nullptr;
    // The update thread searches the sorted remoteSystemLookup instead of the table. onlyActive
    // plays no part here: AddRemoteSystem puts an address into the lookup and DropConnection takes
    // it out when it frees the slot.
    if (fromUpdateThread) {
        const int index = GetIndexFromPlayerID(target, true);
        return index < 0 ? nullptr : &remoteSystemList[index];
    }
    // A freed slot keeps its playerId, so an address can match both an old slot and a live one.
    // The live one wins wherever it sits; the first freed match is returned only if the scan finds
    // no live one and the caller accepts it.
    RemoteSystem* inactive = nullptr;
    for (unsigned i = 0; i < maxPeers.load(); ++i) {
        RemoteSystem& system = remoteSystemList[i];
        if (system.playerId != target)
            continue;
        if (system.active)
            return &system;
        if (!inactive)
            inactive = &system;
    }
    return onlyActive ? nullptr : inactive;
}

// Answers from one of two sources. The update thread binary-searches remoteSystemLookup without a
// lock, so a caller passing true must be the thread that changes it; other threads scan
// slotDirectory, the published copy, under directoryMutex. An unknown address gives -1.
int NetPeer::GetIndexFromPlayerID(PlayerID target, bool fromUpdateThread) const
{
    if (target == UNASSIGNED_PLAYER_ID)
        return -1;
    if (fromUpdateThread) {
        if (!remoteSystemList)
            return -1;
        // lower_bound yields the first entry not less than the target, which may be a different
        // address or the end, hence the test that follows. The search relies on the lookup staying
        // sorted by playerId.
        auto it = std::lower_bound(remoteSystemLookup.begin(), remoteSystemLookup.end(), target,
                                   [](const PlayerIDAndIndex& entry, const PlayerID& id) { return entry.playerId < id; });
        if (it == remoteSystemLookup.end() || it->playerId != target)
            return -1;
        return static_cast<int>(it->index);
    }
    // Start and stop make and free the table under this lock; the directory is empty without one.
    std::lock_guard<std::mutex> lock(directoryMutex);
    for (std::size_t i = 0; i < slotDirectory.size(); ++i)
        if (slotDirectory[i].active && slotDirectory[i].playerId == target)
            return static_cast<int>(i);
    return -1;
}

// Copies the fields other threads look up into slotDirectory. Call it after changing a slot's
// playerId, active or connectionId, or GetIndexFromPlayerID goes on answering other threads from
// the old values.
void NetPeer::PublishSlot(const RemoteSystem& system)
{
    WriteSlotEntry(system, SlotEntry{system.playerId, system.active, system.connectionId});
}

void NetPeer::WriteSlotEntry(const RemoteSystem& system, const SlotEntry& entry)
{
    std::lock_guard<std::mutex> lock(directoryMutex);
    const auto index = static_cast<std::size_t>(SlotIndex(&system));
    if (index < slotDirectory.size())
        slotDirectory[index] = entry;
}

// Gives an address only for a slot whose handshake has finished; one that is still connecting or
// is closing yields UNASSIGNED_PLAYER_ID, as does an index out of range.
PlayerID NetPeer::GetPlayerIDFromIndex(int index)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    // A freed slot keeps its last state; it names nobody.
    if (!remoteSystemList || index < 0 || index >= maxPeers.load() || !remoteSystemList[index].active ||
        remoteSystemList[index].state != RS_CONNECTED)
        return UNASSIGNED_PLAYER_ID;
    return remoteSystemList[index].playerId;
}

// Takes the first inactive slot, wipes what its last holder left and enters the address in both
// the directory and the sorted lookup. It returns nullptr when every slot is in use. The table
// must exist, and the address is not checked for a slot it already holds, so callers settle that
// first.
NetPeer::RemoteSystem* NetPeer::AddRemoteSystem(PlayerID address, RemoteSystemState state)
{
    RemoteSystem* system = nullptr;
    for (unsigned i = 0; i < maxPeers.load() && !system; ++i)
        if (!remoteSystemList[i].active)
            system = &remoteSystemList[i];
    if (!system)
        return nullptr;
    // The slot's last holder stops resolving (its kept statistics) before the layer is reset for
    // the new one: it would otherwise read the newcomer's empty figures as its own.
    WriteSlotEntry(*system, SlotEntry{});
    const std::uint32_t now = nowMs();
    system->playerId = address;
    system->active = true;
    system->connectionId = NextUniqueId();
    ReliabilityLayer& layer = system->reliabilityLayer;
    layer.SetSplitProgressInterval(static_cast<std::uint32_t>(splitProgressInterval.load()));
    layer.SetUnreliableTimeout(static_cast<std::uint32_t>(unreliableTimeoutMs.load()));
    // A reused slot starts without a cipher key; HandleConnectionAccepted sets one once the
    // handshake has produced it.
    layer.SetCipherKey(nullptr);
    layer.SetCaps(reliabilityCaps);
    for (PingSample& sample : system->pingSamples)
        sample = PingSample{};
    system->state = state;
    system->pingWriteIndex = 0;
    // 65535 marks "nothing measured yet", and HandlePong replaces it with the first round trip it
    // accepts.
    system->lowestPing = 65535;
    system->nextPingTime = 0;
    // CountIncomingConnections treats a slot with this flag clear as incoming, so a slot for a
    // connection opened from this side needs it set after this call.
    system->initiatedLocally = false;
    system->staticData.Reset();
    system->connectTime = now;
    system->externalAddress = UNASSIGNED_PLAYER_ID;
    // The old key bytes stay in sessionKey, but HandleConnectionAccepted reads them only when this
    // flag is set.
    system->sessionKeySet = false;
    system->reliableSendTime = now;
    system->rpcRegistry.Clear();
    layer.Reset(true);
    // The entry was blanked above, so other threads can resolve the newcomer only now that its
    // slot is fully reset.
    PublishSlot(*system);

    // Inserting at the lower bound keeps the lookup sorted for the binary searches. An address
    // already present is not entered twice and keeps its index.
    auto it = std::lower_bound(remoteSystemLookup.begin(), remoteSystemLookup.end(), address,
                               [](const PlayerIDAndIndex& entry, const PlayerID& id) { return entry.playerId < id; });
    if (it == remoteSystemLookup.end() || it->playerId != address)
        remoteSystemLookup.insert(it, PlayerIDAndIndex{address, static_cast<std::uint32_t>(SlotIndex(system))});
    return system;
}

// Takes one of three paths. With a notice, the slot stays until the message has gone out, and
// SendDisconnectNotice arranges the closing. Without a notice and not immediately, a command is
// queued for later. Only without a notice and immediately is the slot freed here.
void NetPeer::DropConnection(PlayerID target, bool sendNotice, bool immediately, std::uint8_t channel)
{
    if (target == UNASSIGNED_PLAYER_ID || !remoteSystemList || stopRequested.load())
        return;
    if (sendNotice) {
        SendDisconnectNotice(target, immediately, channel);
        return;
    }
    if (!immediately) {
        BufferedCommandStruct* command = bufferedCommands.WriteLock();
        *command = BufferedCommandStruct{};
        command->command = 1;
        command->target = target;
        command->orderingChannel = channel;
        bufferedCommands.WriteUnlock();
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    RemoteSystem* system = FindRemoteSystem(target, false, true);
    if (!system)
        return;
    // Marked inactive and published before the reset below, so other threads stop resolving the
    // slot first. playerId is left in place, which lets the ping getters and GetSystemStaticData
    // find the closed system until the slot is reused.
    system->active = false;
    PublishSlot(*system);
    // Undoes the origin that SendConnectionRequest set, so a later link with the same address and
    // port does not inherit it.
    udpSocket.SetLinkOrigin(target.BinaryAddress, target.Port, UDPDatagramSocket::LinkOrigin::None);
    // Plugins run with slotMutex held. The mutex is recursive, so a plugin may call back into
    // methods that lock it on this thread, but a slow plugin holds up other threads waiting for
    // it.
    for (PluginInterface* plugin : plugins)
        plugin->OnLinkClosed(this, target);
    system->reliabilityLayer.Reset(false);
    // Without this erase, the update thread would still resolve the address to the freed slot.
    auto it = std::lower_bound(remoteSystemLookup.begin(), remoteSystemLookup.end(), target,
                               [](const PlayerIDAndIndex& entry, const PlayerID& id) { return entry.playerId < id; });
    if (it != remoteSystemLookup.end() && it->playerId == target)
        remoteSystemLookup.erase(it);
}

void NetPeer::CloseConnection(PlayerID target, bool sendNotice, std::uint8_t orderingChannel)
{
    DropConnection(target, sendNotice, false, orderingChannel);
}

// count is the capacity of systems on entry and the number of connected systems on return, which
// can exceed what was written. With room for 2 and 5 connected, two addresses are stored and count
// becomes 5. Pass null for systems to get just the number.
bool NetPeer::GetConnectionList(PlayerID* systems, std::uint16_t* count) const
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    if (!remoteSystemList || !IsActive()) {
        *count = 0;
        return false;
    }
    unsigned found = 0;
    for (unsigned i = 0; i < maxPeers.load(); ++i) {
        if (!remoteSystemList[i].active || remoteSystemList[i].state != RS_CONNECTED)
            continue;
        if (systems && found < *count)
            systems[found] = remoteSystemList[i].playerId;
        ++found;
    }
    *count = static_cast<std::uint16_t>(found);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Handshake

bool NetPeer::Connect(const char* host, std::uint16_t remotePort, const char* password, int passwordLength)
{
    if (!host || !IsActive() || !socket)
        return false;
    char dotted[16];
    if (!ResolveTarget(host, dotted))
        return false;
    // Refuses a connection to this peer itself: a loopback or zero address counts as itself only
    // with its own port, so another peer on the same machine can still be reached.
    if ((std::strcmp(dotted, "127.0.0.1") == 0 || std::strcmp(dotted, "0.0.0.0") == 0) &&
        remotePort == ownAddress.Port)
        return false;
    // A null password or a negative length counts as no password; one that is too long is cut to
    // kMaxPasswordBytes, not refused.
    int length = password ? std::clamp(passwordLength, 0, kMaxPasswordBytes) : 0;
    return SendConnectionRequest(dotted, remotePort, password, length);
}

bool NetPeer::SendConnectionRequest(const char* host, std::uint16_t port, const char* password, int length)
{
    PlayerID target{};
    IPToPlayerID(host, port, &target);
    // The program chose this system: a ban the peer set on its port must not refuse its reply
    // (a link just closed can leave late datagrams that look like an oversized stranger's).
    LiftSenderPortBan(target);
    // Checked and queued under the lock the update thread holds while it turns a request into a
    // slot, so a system has a request or a slot, never two requests.
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    // False here means that the system already has a live slot or a request waiting. True at the
    // end means only that the request was queued, not that a connection exists.
    if (FindRemoteSystem(target, false, true) ||
        std::find(queuedConnectTargets.begin(), queuedConnectTargets.end(), target) != queuedConnectTargets.end())
        return false;
    NET_ASSERT(length >= 0 && length <= 256);
    queuedConnectTargets.push_back(target);
    RequestedConnectionStruct* request = requestedConnections.WriteLock();
    *request = RequestedConnectionStruct{};
    request->target = target;
    // Due at once, so the first attempt does not wait for a retry interval.
    request->nextAttemptTime = static_cast<std::uint32_t>(readClockUs() / 1000);
    request->attempts = 0;
    request->actionToTake = kActionConnect;
    if (length > 0)
        std::memcpy(request->password, password, static_cast<std::size_t>(length));
    request->passwordLength = static_cast<std::uint8_t>(length);
    // From the first request on, the target's datagrams arrive plain and ours go scrambled.
    udpSocket.SetLinkOrigin(target.BinaryAddress, target.Port, UDPDatagramSocket::LinkOrigin::OpenedHere);
    // Hands the request over only after its fields are filled and the socket knows the link's
    // origin, so no attempt goes out before either.
    requestedConnections.WriteUnlock();
    return true;
}

// Slots still in the handshake are not counted, nor are links opened from this side. A peer that
// is stopping or has no table reports 0.
std::uint16_t NetPeer::CountIncomingConnections() const
{
    if (!remoteSystemList || stopRequested.load())
        return 0;
    std::uint16_t count = 0;
    for (unsigned i = 0; i < maxPeers.load(); ++i) {
        const RemoteSystem& system = remoteSystemList[i];
        if (system.active && !system.initiatedLocally && system.state == RS_CONNECTED)
            ++count;
    }
    return count;
}

// With a limit of 8, the eighth system is let in while seven are connected and the ninth is
// refused; a limit of 0 refuses everyone.
bool NetPeer::AllowIncomingConnections() const
{
    return CountIncomingConnections() < maxIncomingConnections.load();
}

// Checks run in order: a free place first, then the password. A refusal goes out reliably, so the
// slot is put into a closing state instead of being freed at once, which would discard the message
// before delivery.
void NetPeer::HandleConnectionRequest(RemoteSystem& system, const unsigned char* data, std::uint32_t length)
{
    if (!AllowIncomingConnections()) {
        const unsigned char refusal = ID_NO_FREE_INCOMING_CONNECTIONS;
        SendNow(&refusal, 1, PRIORITY_SYSTEM, DELIVERY_RELIABLE, system.playerId);
        system.state = RS_CLOSE_WHEN_SENT_SILENT;
        return;
    }
    // length includes the message id, so a 5-byte request carries a 4-byte password. Comparing
    // lengths first keeps memcmp within the received data.
    if (length - 1 != requiredPasswordLength ||
        std::memcmp(data + 1, requiredPassword, requiredPasswordLength) != 0) {
        const unsigned char refusal = ID_INVALID_PASSWORD;
        SendNow(&refusal, 1, PRIORITY_SYSTEM, DELIVERY_RELIABLE, system.playerId);
        system.state = RS_CLOSE_WHEN_SENT_SILENT;
        return;
    }
    // HandleConnectionAccepted later tells by this state that this side answered the request and
    // did not make it.
    system.state = RS_ANSWERING_REQUEST;
    if (usingSecurity)
        SendSecuredConnectionResponse(system.playerId);
    else
        AcceptConnectionRequest(system, nullptr);
}

// The outgoing secret is kept as the previous one, because a system that got its cookie just
// before the change will return it just after. A cookie therefore stays valid until the second
// renewal after it was issued.
void NetPeer::RegenerateCookieSecret()
{
    std::memcpy(previousCookieSecret, cookieSecret, sizeof cookieSecret);
    for (int i = 0; i < 5; ++i)
        writeUint32(cookieSecret + 4 * i, NextSecretRandom());
    cookieExpiry = nowMs() + kCookieLifetimeMs;
}

void NetPeer::SendSecuredConnectionResponse(PlayerID target)
{
    // The secret is renewed here, when a response is needed and the old one has expired, not by a
    // timer.
    if (earlier(cookieExpiry, nowMs()))
        RegenerateCookieSecret();
    // Layout: id at 0, cookie at 1 to 20, exponent at 21 to 24, modulus at 25 to 56. The cookie is
    // not stored; HandleSecuredConnectionConfirmation computes it again from the address and the
    // secret.
    unsigned char message[57];
    message[0] = ID_SECURED_CONNECTION_RESPONSE;
    SecuredHandshake::ComputeCookie(target, cookieSecret, message + 1);
    std::uint32_t exponent = 0;
    rsaKey.GetPublicKey(exponent, message + 25);
    writeUint32(message + 21, exponent);
    SendNow(message, 57, PRIORITY_SYSTEM, DELIVERY_UNRELIABLE, target);
}

void NetPeer::HandleSecuredConnectionResponse(RemoteSystem& system, const unsigned char* data)
{
    if (system.state != RS_CONNECT_REQUESTED)
        return;
    const unsigned char* cookie = data + 1;
    const unsigned char* exponentBytes = data + 21;
    const unsigned char* modulus = data + 25;
    const auto index = static_cast<std::uint16_t>(SlotIndex(&system));
    // The refusal is reported to the local program by a notice; the remote system is sent nothing.
    auto refuse = [&] {
        QueueNotice(ID_RSA_PUBLIC_KEY_MISMATCH, system.playerId, index);
        system.state = RS_CLOSE_WHEN_SENT_SILENT;
    };
    // The comparison needs a key set in advance, so it is skipped when this peer generated its own
    // keys or runs without security.
    if (usingSecurity && !keysGeneratedLocally &&
        (std::memcmp(exponentBytes, presetPublicE, 4) != 0 || std::memcmp(modulus, presetPublicN, 32) != 0)) {
        refuse();
        return;
    }
    // A key that cannot be genuine (modulus zero, even or too small, exponent below 3) is refused
    // before any arithmetic runs on it.
    unsigned char message[53];
    std::uint8_t key[SecuredHandshake::kSessionKeyLength];
    if (!SecuredHandshake::ClientAnswer(cookie, readUint32(exponentBytes), modulus, message + 21, key)) {
        refuse();
        return;
    }
    // Only stored for now: the reliability layer gets the key in HandleConnectionAccepted, once
    // the other side has accepted.
    std::memcpy(system.sessionKey, key, sizeof key);
    system.sessionKeySet = true;
    std::memset(key, 0, sizeof key);
    // The reply is the id, the 20-byte cookie returned unchanged, and the 32-byte answer that
    // ClientAnswer wrote at offset 21, 53 bytes in all.
    message[0] = ID_SECURED_CONNECTION_CONFIRMATION;
    std::memcpy(message + 1, cookie, 20);
    SendNow(message, 53, PRIORITY_SYSTEM, DELIVERY_UNRELIABLE, system.playerId);
}

void NetPeer::HandleSecuredConnectionConfirmation(RemoteSystem& system, const unsigned char* data)
{
    std::uint8_t cookie[SecuredHandshake::kCookieLength];
    SecuredHandshake::ComputeCookie(system.playerId, cookieSecret, cookie);
    if (std::memcmp(cookie, data + 1, sizeof cookie) != 0) {
        // The secret may have been renewed while the cookie was travelling, so the previous one is
        // tried too. If neither matches, the message is dropped without a reply and the slot's
        // state is left alone.
        SecuredHandshake::ComputeCookie(system.playerId, previousCookieSecret, cookie);
        if (std::memcmp(cookie, data + 1, sizeof cookie) != 0)
            return;
    }
    std::uint8_t key[SecuredHandshake::kSessionKeyLength];
    if (!SecuredHandshake::ServerSessionKey(rsaKey, cookie, data + 21, key))
        return;
    AcceptConnectionRequest(system, key);
    std::memset(key, 0, sizeof key);
}

// Sends 13 bytes: the id, the address this peer sees for the other system (6), its slot index here
// (2) and the acceptance word (4). With a key, the slot moves to RS_KEY_PENDING; with null, its
// state is unchanged.
void NetPeer::AcceptConnectionRequest(RemoteSystem& system, const std::uint8_t* key)
{
    BitStream out(16);
    out.Write(static_cast<std::uint8_t>(ID_CONNECTION_REQUEST_ACCEPTED));
    out.Write(system.playerId);
    out.Write(static_cast<std::uint16_t>(GetIndexFromPlayerID(system.playerId, true)));
    out.Write(acceptanceWord.load());
    SendNow(out.GetBuffer(), out.GetByteCount(), PRIORITY_SYSTEM, DELIVERY_RELIABLE, system.playerId);
    system.sessionKeySet = key != nullptr;
    if (key) {
        std::memcpy(system.sessionKey, key, sizeof system.sessionKey);
        system.state = RS_KEY_PENDING;
    }
}

// Takes ownership of data, which must come from new[]: it is either deleted on refusal or handed
// to the packet given to the program. An acceptance that arrives in an unexpected state is
// answered with a disconnect notice unless allowIPMigration is on.
void NetPeer::HandleConnectionAccepted(RemoteSystem& system, unsigned char* data, std::uint32_t /*bits*/)
{
    const PlayerID sender = system.playerId;
    if (!(system.state == RS_CONNECT_REQUESTED || system.state == RS_ANSWERING_REQUEST || allowIPMigration.load())) {
        SendDisconnectNotice(sender, true, 0);
        delete[] data;
        return;
    }
    BitStream in(data + 1, 12, false);
    PlayerID external{};
    std::uint16_t slot = 0;
    in.Read(external);
    in.Read(slot);
    // This is our own address as the remote system sees it, which can differ from the local one
    // behind a NAT.
    system.externalAddress = external;
    // Read before the state is overwritten, since the cipher step and the last sends depend on it.
    const bool wasAnswering = system.state == RS_ANSWERING_REQUEST;
    system.state = RS_CONNECTED;
    // Set before the replies below, so that they already go out under the key. Without a session
    // key, null leaves the link plain.
    if (!wasAnswering)
        system.reliabilityLayer.SetCipherKey(system.sessionKeySet ? system.sessionKey : nullptr);

    // The packet carries the whole message, 13 bytes or 104 bits, including the acceptance word
    // not read above. Once it is queued, data and packet belong to the receiving side and must not
    // be touched here.
    Packet* packet = WrapPacket(13, data);
    packet->bitCount = 104;
    packet->playerId = sender;
    packet->senderIndex = static_cast<std::uint16_t>(GetIndexFromPlayerID(sender, true));
    EnqueueIncoming(packet);

    BitStream out(8);
    out.Write(static_cast<std::uint8_t>(ID_NEW_INCOMING_CONNECTION));
    out.Write(sender);
    SendNow(out.GetBuffer(), out.GetByteCount(), PRIORITY_SYSTEM, DELIVERY_RELIABLE, sender);
    if (!wasAnswering) {
        SendInternalPing(sender, true);
        SendStaticDataInternal(sender, true);
    }
}

// The notice is reliable and ordered, so data sent earlier on the same channel arrives before it.
// The immediate path changes the slot through the update thread's lookup, so it belongs on that
// thread; the queued path carries the closing state along with the message.
void NetPeer::SendDisconnectNotice(PlayerID target, bool immediately, std::uint8_t channel)
{
    const unsigned char notice = ID_DISCONNECTION_NOTIFICATION;
    if (immediately) {
        SendNow(&notice, 1, PRIORITY_LOW, DELIVERY_RELIABLE_ORDERED, target, false, channel);
        if (RemoteSystem* system = FindRemoteSystem(target, true, true))
            system->state = RS_CLOSE_WHEN_SENT;
    } else {
        // QueueSend takes its length in bits, so 8 is the single id byte that SendNow above counts
        // as 1.
        QueueSend(reinterpret_cast<const char*>(&notice), 8, PRIORITY_LOW, DELIVERY_RELIABLE_ORDERED, channel, target,
                  false, RS_CLOSE_WHEN_SENT);
    }
}

// ---------------------------------------------------------------------------------------------
// Pings and clocks

void NetPeer::SendInternalPing(PlayerID target, bool immediately)
{
    if (!IsActive())
        return;
    // The id and our clock in milliseconds; HandlePong reads this time back to get the round trip.
    // Delivery is unreliable because a resent ping would add the resend delay to the measurement.
    unsigned char ping[5];
    ping[0] = ID_INTERNAL_PING;
    writeUint32(ping + 1, static_cast<std::uint32_t>(readClockUs() / 1000));
    if (immediately)
        SendNow(ping, 5, PRIORITY_SYSTEM, DELIVERY_UNRELIABLE, target);
    else
        Send(reinterpret_cast<const char*>(ping), 5, PRIORITY_SYSTEM, DELIVERY_UNRELIABLE, 0, target, false);
}

void NetPeer::Ping(PlayerID target)
{
    SendInternalPing(target, false);
}

// Derives the round trip and the clock offset, assuming the remote clock was read halfway. Sent at
// 1000, received at 1080 with remote time 5040, the round trip is 80 and the offset is 5040 - 1040
// = 4000.
void NetPeer::HandlePong(RemoteSystem& system, const unsigned char* data)
{
    const std::uint32_t sentTime = readUint32(data + 1);
    const std::uint32_t remoteTime = readUint32(data + 5);
    const auto now = static_cast<std::uint32_t>(readClockUs() / 1000);
    const std::uint32_t roundTrip = earlier(sentTime, now) ? now - sentTime : 0;
    PingSample& sample = system.pingSamples[system.pingWriteIndex];
    const std::uint32_t old = sample.roundTripMs;
    // Spikes are dropped by comparison with the sample about to be replaced: if that is 50, then
    // 149 is taken and 150 is not. A dropped pong does not advance the write index, so the next
    // one is judged against the same sample.
    if (!(old == 0 || (roundTrip < 3 * old && roundTrip <= 1199)))
        return;
    sample.roundTripMs = static_cast<std::uint16_t>(roundTrip);
    sample.clockOffset = remoteTime - (sentTime + now) / 2;
    if (system.lowestPing == 65535 || system.lowestPing > roundTrip)
        system.lowestPing = static_cast<std::uint16_t>(roundTrip);
    system.reliabilityLayer.SetPing(roundTrip);
    system.pingWriteIndex = (system.pingWriteIndex + 1) % kPingSamples;
}

int NetPeer::GetAveragePing(PlayerID playerId)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    const RemoteSystem* system = FindRemoteSystem(playerId, false, false);
    if (!system)
        return -1;
    int sum = 0;
    int count = 0;
    // Samples fill from index 0 upward, so the first 65535 ends the measured ones. The division
    // truncates: 40 and 45 average 42.
    for (const PingSample& sample : system->pingSamples) {
        if (sample.roundTripMs == 65535)
            break;
        sum += sample.roundTripMs;
        ++count;
    }
    return count == 0 ? -1 : sum / count;
}

int NetPeer::GetLastPing(PlayerID playerId) const
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    const RemoteSystem* system = FindRemoteSystem(playerId, false, false);
    if (!system)
        return -1;
    // The write index points at the next sample to replace, so the latest is the one before it,
    // wrapping from 0 to the last entry.
    const std::uint32_t last = system->pingWriteIndex == 0 ? kPingSamples - 1 : system->pingWriteIndex - 1;
    return system->pingSamples[last].roundTripMs;
}

// Returns -1 for an unknown system, but 65535 for a known one that has had no pong accepted yet.
int NetPeer::GetLowestPing(PlayerID playerId) const
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    const RemoteSystem* system = FindRemoteSystem(playerId, false, false);
    return system ? system->lowestPing : -1;
}

// Uses the offset from the shortest round trip, because the halfway assumption can be off by at
// most half of it. On a tie the lower index wins. 0 is returned for an unknown or closed system as
// well as when nothing has been measured.
std::uint32_t NetPeer::GetBestClockDifferential(PlayerID address) const
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    const RemoteSystem* system = FindRemoteSystem(address, false, true);
    if (!system)
        return 0;
    std::uint32_t best = 0;
    std::uint32_t bestRoundTrip = 65535;
    for (const PingSample& sample : system->pingSamples) {
        if (sample.roundTripMs == 65535)
            break;
        if (sample.roundTripMs < bestRoundTrip) {
            bestRoundTrip = sample.roundTripMs;
            best = sample.clockOffset;
        }
    }
    return best;
}

// Turns a sender's time into ours, in place: with an offset of 4000, remote time 5100 becomes
// 1100. Unsigned wraparound makes this work for a sender whose clock is behind as well.
void NetPeer::ShiftIncomingTimestamp(unsigned char* timeBytes, PlayerID sender)
{
    writeUint32(timeBytes, readUint32(timeBytes) - GetBestClockDifferential(sender));
}

// ---------------------------------------------------------------------------------------------
// Static data

BitStream* NetPeer::GetSystemStaticData(PlayerID playerId)
{
    // The lock covers only the search. The returned stream still belongs to the peer, and its
    // contents change when the data is set again or the slot is reused.
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    if (playerId == ownAddress)
        return &localStaticData;
    RemoteSystem* system = FindRemoteSystem(playerId, false, false);
    return system ? &system->staticData : nullptr;
}

void NetPeer::SetSystemStaticData(PlayerID playerId, const char* data, int length)
{
    // It travels behind a message id: what no message could carry is not taken.
    if (!data || length <= 0 || static_cast<std::uint32_t>(length) >= kMaxMessageBytes)
        return;
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    BitStream* target = nullptr;
    if (playerId == ownAddress) {
        target = &localStaticData;
    } else if (RemoteSystem* system = FindRemoteSystem(playerId, false, true)) {
        target = &system->staticData;
    }
    if (!target)
        return;
    // Without the reset, the new data would be appended to the old. Nothing is sent from here;
    // SendStaticDataTo does that.
    target->Reset();
    target->Write(data, static_cast<unsigned>(length));
}

void NetPeer::SendStaticDataTo(PlayerID target)
{
    SendStaticDataInternal(target, false);
}

void NetPeer::SendStaticDataInternal(PlayerID target, bool immediately)
{
    // The message is copied under the lock and sent after it is released, so a concurrent
    // SetSystemStaticData cannot change it halfway. With no local data, just the id byte goes out.
    std::vector<unsigned char> message;
    {
        std::lock_guard<std::recursive_mutex> lock(slotMutex);
        message.resize(1 + static_cast<std::size_t>(localStaticData.GetByteCount()));
        message[0] = ID_RECEIVED_STATIC_DATA;
        if (message.size() > 1)
            std::memcpy(message.data() + 1, localStaticData.GetBuffer(), message.size() - 1);
    }
    // UNASSIGNED_PLAYER_ID as the target means every connected system.
    const bool broadcast = target == UNASSIGNED_PLAYER_ID;
    if (immediately)
        SendNow(message.data(), static_cast<int>(message.size()), PRIORITY_SYSTEM, DELIVERY_RELIABLE, target,
                broadcast);
    else
        Send(reinterpret_cast<const char*>(message.data()), static_cast<int>(message.size()), PRIORITY_SYSTEM,
             DELIVERY_RELIABLE, 0, target, broadcast);
}

} // namespace Net
