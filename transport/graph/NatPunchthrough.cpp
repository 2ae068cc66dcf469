// NatPunchthrough: requests, the facilitator's timing and the target's and requester's actions.
#include "transport/graph/NatPunchthrough.h"

#include "transport/BitStream.h"
#include "transport/MessageIdentifiers.h"
#include "transport/NetPeerInterface.h"
#include "transport/Packet.h"

#include <algorithm>

namespace Net {

namespace {

// Counted from the record's creation, in each role; Update drops an expired record without telling
// the other systems.
constexpr NetTime kExpiryMs = 30000;
constexpr NetTime kPingIntervalMs = 100;
// OnPunchthroughRequest sends round 1 and Update rounds 2 to 5, 100 ms or more apart. A count of 5
// then starts the final wait, and 6 means that wait has been set.
constexpr std::uint8_t kPingRoundsBeforeWait = 5;
// The ID_TIMESTAMP byte and a four-byte time; the real message id follows.
constexpr unsigned kTimePrefixBytes = 5;

// Times wrap: a is later than b when the unsigned difference, read signed, is positive.
bool isLater(NetTime a, NetTime b)
{
    // Works across the wrap: with a = 10 and b = 0xFFFFFFF0 the difference is 26, so a is later.
    // Equal times give false. The two times must lie less than 2^31 ms apart.
    return static_cast<std::int32_t>(a - b) > 0;
}

} // namespace

NatPunchthrough::~NatPunchthrough()
{
    // Comes first, while closedLinks and pendingRequests still exist for a callback to use.
    DetachFromPeers();
    ClearRequests();
}

void NatPunchthrough::AllowFacilitator(PlayerID facilitator)
{
    allowedFacilitators.Insert(facilitator, facilitator);
}

void NatPunchthrough::ClearRequests()
{
    pendingRequests.clear();
}

bool NatPunchthrough::ConnectThroughFacilitator(const char* host, std::uint16_t remotePort, const char* passwordData,
                                                int passwordDataLength, PlayerID facilitator)
{
    if (!peer)
        return false;
    PlayerID target = UNASSIGNED_PLAYER_ID;
    peer->IPToPlayerID(host, remotePort, &target);
    return RequestPunchthrough(target, passwordData, passwordDataLength, facilitator);
}

bool NatPunchthrough::RequestPunchthrough(PlayerID target, const char* passwordData, int passwordDataLength,
                                          PlayerID facilitator)
{
    // Checked before a record is stored, so a refused call leaves nothing behind to expire.
    if (!peer || peer->GetIndexFromPlayerID(facilitator) == -1)
        return false;
    PunchthroughRequest request;
    request.targetAddress = target;
    request.facilitatorAddress = facilitator;
    // Copied because Connect is called much later, from Update. A null or empty password leaves
    // the vector empty.
    if (passwordData && passwordDataLength > 0)
        request.passwordData.assign(passwordData, passwordData + passwordDataLength);
    // The record stays unscheduled, so Update only checks its expiry until OnConnectAtTime fills
    // in actionTime.
    request.expiryTime = Now() + kExpiryMs;
    pendingRequests.push_back(std::move(request));
    // This also lets the same facilitator use this system as a target later.
    AllowFacilitator(facilitator);

    // The requester's address is not in the message: the facilitator takes it from the packet's
    // sender.
    BitStream message;
    message.Write(static_cast<std::uint8_t>(ID_NAT_PUNCHTHROUGH_REQUEST));
    message.Write(target);
    peer->Send(&message, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, facilitator, false);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Plugin operations

void NatPunchthrough::OnAdded(NetPeerInterface* attachedTo)
{
    peer = attachedTo;
}

void NatPunchthrough::OnLinkClosed(NetPeerInterface*, PlayerID system)
{
    // Only queues the address, because this can run on another thread and pendingRequests has no
    // lock here.
    closedLinks.Push(system);
}

void NatPunchthrough::HandleClosedLinks()
{
    const std::vector<PlayerID> closed = closedLinks.Take();
    for (PlayerID system : closed)
        HandleLinkClosed(system);
}

void NatPunchthrough::HandleLinkClosed(PlayerID system)
{
    // The loop below ends only facilitator records, so a system that does not facilitate has no
    // work here.
    if (!facilitate)
        return;
    for (std::size_t i = 0; i < pendingRequests.size();) {
        const PunchthroughRequest& request = pendingRequests[i];
        if (!request.isFacilitator || (request.targetAddress != system && request.requesterAddress != system)) {
            ++i;
            continue;
        }
        // Must run before the erase, which invalidates the reference. If the requester is the one
        // that left, there is nobody to tell.
        if (request.targetAddress == system)
            SendTargetNotice(ID_NAT_TARGET_CONNECTION_LOST, request.targetAddress, request.requesterAddress);
        // The next record moves into slot i, so i is not advanced.
        pendingRequests.erase(pendingRequests.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void NatPunchthrough::Update(NetPeerInterface*)
{
    if (!peer)
        return;
    // Done before the timing, so that records of a system that has left are neither pinged nor
    // sent action times.
    HandleClosedLinks();
    if (pendingRequests.empty())
        return;
    const NetTime now = Now();
    for (std::size_t i = 0; i < pendingRequests.size();) {
        PunchthroughRequest& request = pendingRequests[i];
        bool done = false;
        if (isLater(now, request.expiryTime)) {
            done = true;
        } else if (request.isFacilitator) {
            // Not due yet. OnPunchthroughRequest schedules the record at once, so even the second
            // ping round waits its interval.
            if (request.scheduled && isLater(request.actionTime, now)) {
                ++i;
                continue;
            }
            // The slower side sets the pace, so that the waits suit both systems.
            const int slowerPing =
                std::max(peer->GetAveragePing(request.targetAddress), peer->GetAveragePing(request.requesterAddress));
            if (request.pingRounds < kPingRoundsBeforeWait) {
                ++request.pingRounds;
                peer->Ping(request.targetAddress);
                peer->Ping(request.requesterAddress);
                request.actionTime = now + kPingIntervalMs;
            } else if (request.pingRounds == kPingRoundsBeforeWait) {
                // Gives the last pings time to be answered before the averages are used: pings of
                // 80 and 120 ms give a wait of 180 ms.
                request.actionTime = now + static_cast<NetTime>(static_cast<int>(slowerPing * 1.5));
                ++request.pingRounds;
            } else {
                SendActionTimes(request, now);
                done = true;
            }
            request.scheduled = true;
        } else if (request.scheduled && !isLater(request.actionTime, now)) {
            // The target address tells the two roles apart: a requester's record carries it, while
            // OnSendOfflineMessageAtTime leaves it unassigned.
            if (request.targetAddress != UNASSIGNED_PLAYER_ID) {
                peer->Connect(peer->PlayerIDToDottedIP(request.targetAddress), request.targetAddress.Port,
                              request.passwordData.empty() ? nullptr : request.passwordData.data(),
                              static_cast<int>(request.passwordData.size()));
            } else {
                peer->Ping(peer->PlayerIDToDottedIP(request.requesterAddress), request.requesterAddress.Port, false);
            }
            // Each side acts once; the record is not kept to follow the outcome.
            done = true;
        }
        if (done)
            pendingRequests.erase(pendingRequests.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

void NatPunchthrough::SendActionTimes(const PunchthroughRequest& request, NetTime now)
{
    // Read again, since replies may have changed the averages after the final wait was set.
    const int slowerPing =
        std::max(peer->GetAveragePing(request.targetAddress), peer->GetAveragePing(request.requesterAddress));
    // Far enough ahead for both messages to arrive first: a slower ping of 120 ms puts the action
    // 600 ms from now.
    const NetTime actAt = now + static_cast<NetTime>(static_cast<int>(slowerPing * 5.0));

    BitStream connectAt;
    connectAt.Write(static_cast<std::uint8_t>(ID_TIMESTAMP));
    connectAt.Write(actAt);
    connectAt.Write(static_cast<std::uint8_t>(ID_NAT_CONNECT_AT_TIME));
    peer->Send(&connectAt, PRIORITY_SYSTEM, DELIVERY_RELIABLE, 0, request.requesterAddress, false);

    // Carries the same actAt as the requester's message, so both act together. The requester's
    // address is added because the target has no record of this punch-through yet.
    BitStream pingAt;
    pingAt.Write(static_cast<std::uint8_t>(ID_TIMESTAMP));
    pingAt.Write(actAt);
    pingAt.Write(static_cast<std::uint8_t>(ID_NAT_SEND_OFFLINE_MESSAGE_AT_TIME));
    pingAt.Write(request.requesterAddress);
    peer->Send(&pingAt, PRIORITY_SYSTEM, DELIVERY_RELIABLE, 0, request.targetAddress, false);
}

PluginReceiveResult NatPunchthrough::OnReceive(NetPeerInterface* receiver, Packet* packet)
{
    if (!packet || packet->length == 0)
        return PLUGIN_PASS;
    if (!peer)
        peer = receiver;
    // Closed links go first, so the message below does not meet records of a system already
    // reported gone.
    HandleClosedLinks();
    std::uint8_t id = packet->data[0];
    // The length test guarantees that the byte behind the prefix exists.
    if (packet->length > kTimePrefixBytes && id == ID_TIMESTAMP)
        id = packet->data[kTimePrefixBytes];
    switch (id) {
    case ID_DISCONNECTION_NOTIFICATION:
    case ID_CONNECTION_LOST:
        HandleLinkClosed(packet->playerId);
        // Passed on, because the notice matters beyond this plugin.
        return PLUGIN_PASS;
    case ID_NAT_PUNCHTHROUGH_REQUEST:
        OnPunchthroughRequest(packet);
        return PLUGIN_DROP;
    case ID_NAT_TARGET_NOT_CONNECTED:
    case ID_NAT_TARGET_CONNECTION_LOST:
        // The failure goes further only when it ended a record here; otherwise it is dropped.
        return OnTargetFailure(packet) ? PLUGIN_PASS : PLUGIN_DROP;
    case ID_NAT_CONNECT_AT_TIME:
        OnConnectAtTime(packet);
        return PLUGIN_DROP;
    case ID_NAT_SEND_OFFLINE_MESSAGE_AT_TIME:
        OnSendOfflineMessageAtTime(packet);
        return PLUGIN_DROP;
    default:
        return PLUGIN_PASS;
    }
}

// ---------------------------------------------------------------------------------------------
// Messages

unsigned NatPunchthrough::CountFrom(PlayerID sender, bool facilitatorRecords) const
{
    unsigned count = 0;
    for (const PunchthroughRequest& request : pendingRequests) {
        if (request.isFacilitator != facilitatorRecords)
            continue;
        // The sender is matched in the role it plays: requester in facilitator records,
        // facilitator in the others.
        const PlayerID from = facilitatorRecords ? request.requesterAddress : request.facilitatorAddress;
        count += from == sender;
    }
    return count;
}

void NatPunchthrough::SendTargetNotice(std::uint8_t messageId, PlayerID target, PlayerID to)
{
    BitStream message;
    message.Write(messageId);
    message.Write(target);
    peer->Send(&message, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, to, false);
}

void NatPunchthrough::OnPunchthroughRequest(Packet* packet)
{
    if (!facilitate)
        return;
    BitStream in(packet->data, packet->length, false);
    in.SkipBits(8);
    PlayerID target;
    if (!in.Read(target))
        return;
    const PlayerID requester = packet->playerId;
    // Answered at once and not recorded, so it takes up none of the requester's allowance.
    if (peer->GetIndexFromPlayerID(target) == -1) {
        SendTargetNotice(ID_NAT_TARGET_NOT_CONNECTED, target, requester);
        return;
    }
    // Over the limit the request is ignored without an answer: with the default of 8, a ninth one
    // under way gets no record.
    if (CountFrom(requester, true) >= maxRequestsPerSender)
        return;
    PunchthroughRequest request;
    request.isFacilitator = true;
    request.targetAddress = target;
    request.requesterAddress = requester;
    // Counts the two pings sent at the end of this method.
    request.pingRounds = 1;
    const NetTime now = Now();
    request.actionTime = now + kPingIntervalMs;
    request.scheduled = true;
    request.expiryTime = now + kExpiryMs;
    pendingRequests.push_back(std::move(request));
    peer->Ping(target);
    peer->Ping(requester);
}

void NatPunchthrough::OnConnectAtTime(Packet* packet)
{
    for (PunchthroughRequest& request : pendingRequests) {
        // The message names no target, so it goes to the oldest record still waiting on this
        // facilitator. Skipping scheduled ones lets a second message reach the second request.
        if (request.scheduled || request.isFacilitator || request.facilitatorAddress != packet->playerId)
            continue;
        // Skips the ID_TIMESTAMP byte, so the time is read next.
        BitStream in(packet->data, packet->length, false);
        in.SkipBits(8);
        NetTime actAt;
        if (!in.Read(actAt))
            return;
        request.actionTime = actAt;
        request.scheduled = true;
        return;
    }
}

void NatPunchthrough::OnSendOfflineMessageAtTime(Packet* packet)
{
    const PlayerID facilitator = packet->playerId;
    // Only a facilitator this system asked for may make it send datagrams, and only a few.
    if (!allowedFacilitators.HasData(facilitator) || CountFrom(facilitator, false) >= maxRequestsPerSender)
        return;
    BitStream in(packet->data, packet->length, false);
    in.SkipBits(8);
    NetTime actAt;
    PlayerID requester;
    if (!in.Read(actAt))
        return;
    // Skips the message id between the time and the requester's address.
    in.SkipBits(8);
    if (!in.Read(requester) || requester == UNASSIGNED_PLAYER_ID)
        return;
    // targetAddress stays unassigned, which makes Update send a ping instead of connecting.
    PunchthroughRequest request;
    request.facilitatorAddress = facilitator;
    request.requesterAddress = requester;
    request.actionTime = actAt;
    request.scheduled = true;
    request.expiryTime = Now() + kExpiryMs;
    pendingRequests.push_back(std::move(request));
}

bool NatPunchthrough::OnTargetFailure(Packet* packet)
{
    for (std::size_t i = 0; i < pendingRequests.size(); ++i) {
        // Facilitator records have no facilitator address set, so a failure sent by a connected
        // system does not match them.
        if (pendingRequests[i].facilitatorAddress == packet->playerId) {
            pendingRequests.erase(pendingRequests.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

} // namespace Net
