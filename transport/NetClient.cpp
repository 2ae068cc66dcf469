// NetClient: server-directed operations, the connection password, shared seeds and the
// post-processing of received messages.
#include "NetClient.h"

#include "Clock.h"
#include "SocketLayer.h"
#include "TransportLimits.h"

#include <cstring>

namespace Net {

// Narrows a general peer to a client of one server. Many methods forward straight to NetPeer; the
// server-directed ones first ask Server() for the server's PlayerID and report false, -1, null or
// an unassigned address, or do nothing, when there is none. Connect clears the records of other
// clients and starts the connection. Receive then passes each message through PostProcess, which
// fills in those records, the assigned index and the shared seeds that the getters read later.
NetClient::NetClient() = default;

NetClient::~NetClient()
{
    // Stop the update thread before this object's parts go.
    NetPeer::Disconnect(0, 0);
}

// ---------------------------------------------------------------------------------------------
// Operations both interfaces share

void NetClient::Disconnect(std::uint32_t blockDurationMs, std::uint8_t orderingChannel)
{
    // The qualified name matters here and in the forwarders below: a plain Disconnect would call
    // this same method again without end.
    NetPeer::Disconnect(blockDurationMs, orderingChannel);
}

void NetClient::DeallocatePacket(Packet* packet)
{
    NetPeer::DeallocatePacket(packet);
}

void NetClient::RegisterRPC(const char* name, RPCHandler handler)
{
    NetPeer::RegisterRPC(name, handler);
}

void NetClient::RegisterMemberRPC(const char* name, MemberRPCHandler handler)
{
    NetPeer::RegisterMemberRPC(name, handler);
}

void NetClient::UnregisterRPC(const char* name)
{
    NetPeer::UnregisterRPC(name);
}

PlayerID NetClient::GetInternalID() const
{
    return NetPeer::GetInternalID();
}

bool NetClient::SetMTUSize(int size)
{
    return NetPeer::SetMTUSize(size);
}

int NetClient::GetMTUSize() const
{
    return NetPeer::GetMTUSize();
}

const char* NetClient::PlayerIDToDottedIP(PlayerID playerId) const
{
    return NetPeer::PlayerIDToDottedIP(playerId);
}

void NetClient::AllowConnectionResponseIPMigration(bool allow)
{
    NetPeer::AllowConnectionResponseIPMigration(allow);
}

void NetClient::AdvertiseSystem(const char* host, std::uint16_t remotePort, const char* data, int dataLength)
{
    NetPeer::AdvertiseSystem(host, remotePort, data, dataLength);
}

bool NetClient::BuildCompressionTree(const std::uint32_t frequencies[256], bool forIncoming)
{
    return NetPeer::BuildCompressionTree(frequencies, forIncoming);
}

bool NetClient::DeleteCompressionTree(bool forIncoming)
{
    return NetPeer::DeleteCompressionTree(forIncoming);
}

float NetClient::GetSendCompressionRatio() const
{
    return NetPeer::GetSendCompressionRatio();
}

float NetClient::GetReceiveCompressionRatio() const
{
    return NetPeer::GetReceiveCompressionRatio();
}

void NetClient::SetFrequencyTracking(bool on)
{
    NetPeer::SetFrequencyTracking(on);
}

bool NetClient::GetSentByteFrequencies(std::uint32_t frequencies[256])
{
    return NetPeer::GetSentByteFrequencies(frequencies);
}

void NetClient::AddPlugin(PluginInterface* plugin)
{
    NetPeer::AddPlugin(plugin);
}

void NetClient::RemovePlugin(PluginInterface* plugin)
{
    NetPeer::RemovePlugin(plugin);
}

void NetClient::RequeuePacket(Packet* packet, bool atHead)
{
    NetPeer::RequeuePacket(packet, atHead);
}

void NetClient::SetRouter(RouterInterface* router)
{
    NetPeer::SetRouter(router);
}

void NetClient::ClearRouter(RouterInterface* router)
{
    NetPeer::ClearRouter(router);
}

void NetClient::ApplyNetworkSimulator(double maxSendBPS, std::uint16_t minExtraPing, std::uint16_t extraPingVariance)
{
    NetPeer::ApplyNetworkSimulator(maxSendBPS, minExtraPing, extraPingVariance);
}

bool NetClient::IsNetworkSimulatorActive() const
{
    return NetPeer::IsNetworkSimulatorActive();
}

// ---------------------------------------------------------------------------------------------
// Connection

bool NetClient::Connect(const char* host, std::uint16_t serverPort, std::uint16_t clientPort, std::uint32_t,
                        int threadSleepTimer)
{
    // The previous session is ended before Initialize sets the peer up again, so a second Connect
    // replaces the first.
    NetPeer::Disconnect(100, 0);
    Initialize(1, clientPort, threadSleepTimer);
    // Text starting with 0, 1 or 2 is taken for a dotted address as it is.
    if (host && host[0] != '0' && host[0] != '1' && host[0] != '2')
        host = SocketLayer::ResolveHostName(host);
    // Cleared before the new connection starts, because FindOtherClient matches by address alone
    // and would otherwise still find clients of the last session.
    for (OtherClientRecord& record : otherClients) {
        record.isActive = false;
        record.playerId = UNASSIGNED_PLAYER_ID;
        record.staticData.Reset();
    }
    // With no password set the byte count is 0; otherwise the bytes include the terminating zero
    // that SetPassword wrote.
    return NetPeer::Connect(host, serverPort, reinterpret_cast<const char*>(password.GetBuffer()),
                            password.GetByteCount());
}

void NetClient::InitializeSecurity(const char* serverPublicExponent, const char* serverModulus)
{
    NetPeer::InitializeSecurity(serverPublicExponent, serverModulus, nullptr, nullptr);
}

void NetClient::SetPassword(const char* text)
{
    // The reset comes first, so null or empty text removes the password. Other text is stored with
    // its terminating zero: "abc" takes 4 bytes. The server has to compare against the same form.
    password.Reset();
    if (text && text[0])
        password.Write(text, static_cast<unsigned>(std::strlen(text)) + 1);
}

bool NetClient::IsPasswordSet()
{
    return password.GetByteCount() > 0;
}

// ---------------------------------------------------------------------------------------------
// Server-directed operations

bool NetClient::Send(const char* data, int length, PacketPriority priority, DeliveryMode reliability,
                     std::uint8_t orderingChannel)
{
    PlayerID server;
    // Server() must run first, since it fills in the address; the && skips the send when there is
    // no server.
    return Server(server) && NetPeer::Send(data, length, priority, reliability, orderingChannel, server, false);
}

bool NetClient::Send(BitStream* bitStream, PacketPriority priority, DeliveryMode reliability,
                     std::uint8_t orderingChannel)
{
    PlayerID server;
    return Server(server) && NetPeer::Send(bitStream, priority, reliability, orderingChannel, server, false);
}

void NetClient::SendServerPing()
{
    PlayerID server;
    if (Server(server))
        Ping(server);
}

void NetClient::SendServerPing(const char* host, std::uint16_t serverPort, std::uint16_t clientPort,
                               bool onlyReplyOnAcceptingConnections)
{
    // Sets the peer up itself, because this ping goes to a host and port and does not need a
    // connected server, unlike the overload above.
    Initialize(1, clientPort, 0);
    Ping(host, serverPort, onlyReplyOnAcceptingConnections);
}

int NetClient::GetAveragePing()
{
    PlayerID server;
    // -1 means no server, as in the two ping getters below.
    return Server(server) ? NetPeer::GetAveragePing(server) : -1;
}

int NetClient::GetLastPing()
{
    PlayerID server;
    return Server(server) ? NetPeer::GetLastPing(server) : -1;
}

int NetClient::GetLowestPing()
{
    PlayerID server;
    return Server(server) ? NetPeer::GetLowestPing(server) : -1;
}

void NetClient::EnableOccasionalPing()
{
    SetOccasionalPing(true);
}

void NetClient::DisableOccasionalPing()
{
    SetOccasionalPing(false);
}

bool NetClient::IsServerConnected()
{
    std::uint16_t count = 0;
    // No list is passed because just the count matters here.
    GetConnectionList(nullptr, &count);
    return count == 1;
}

std::uint32_t NetClient::GetSharedRandomNumber()
{
    // The current seed holds up to and including nextSeedUpdate; after that the next seed is
    // returned, and stays in use until another seed message replaces both in PostProcess.
    return GetUptimeMs() > nextSeedUpdate ? nextSeed : seed;
}

bool NetClient::CallRPC(const char* rpcName, const char* data, std::uint32_t bitLength, PacketPriority priority,
                        DeliveryMode reliability, std::uint8_t orderingChannel, bool addTimestamp,
                        NetworkID networkId, BitStream* replyStream)
{
    PlayerID server;
    return Server(server) && NetPeer::CallRPC(rpcName, data, bitLength, priority, reliability, orderingChannel,
                                              server, false, addTimestamp, networkId, replyStream);
}

bool NetClient::CallRPC(const char* rpcName, BitStream* bitStream, PacketPriority priority, DeliveryMode reliability,
                        std::uint8_t orderingChannel, bool addTimestamp, NetworkID networkId,
                        BitStream* replyStream)
{
    PlayerID server;
    return Server(server) && NetPeer::CallRPC(rpcName, bitStream, priority, reliability, orderingChannel, server,
                                              false, addTimestamp, networkId, replyStream);
}

bool NetClient::CallRPC(const char* rpcName, BitStream* bitStream, PacketPriority priority, DeliveryMode reliability,
                        std::uint8_t orderingChannel, bool addTimestamp)
{
    // The short form calls without a target object and without waiting for a reply stream.
    return CallRPC(rpcName, bitStream, priority, reliability, orderingChannel, addTimestamp, UNASSIGNED_NETWORK_ID,
                   nullptr);
}

BitStream* NetClient::GetServerStaticData()
{
    PlayerID server;
    return Server(server) ? GetSystemStaticData(server) : nullptr;
}

void NetClient::SetServerStaticData(const char* data, int length)
{
    PlayerID server;
    if (Server(server))
        SetSystemStaticData(server, data, length);
}

BitStream* NetClient::GetClientStaticData(PlayerID playerId)
{
    // The unassigned address stands for this client itself, whose data is kept under its internal
    // ID. For others the result points into a record that Connect or a later message can reset or
    // reuse.
    if (playerId == UNASSIGNED_PLAYER_ID)
        return GetSystemStaticData(NetPeer::GetInternalID());
    OtherClientRecord* record = FindOtherClient(playerId);
    return record ? &record->staticData : nullptr;
}

void NetClient::SetClientStaticData(PlayerID playerId, const char* data, int length)
{
    if (playerId == UNASSIGNED_PLAYER_ID) {
        SetSystemStaticData(NetPeer::GetInternalID(), data, length);
        return;
    }
    // A known client's data is replaced in the local record alone. Null data or a length of 0 or
    // less leaves it empty. An address without a record goes on to the peer's own static data
    // below.
    if (OtherClientRecord* record = FindOtherClient(playerId)) {
        record->staticData.Reset();
        if (data && length > 0)
            record->staticData.Write(data, static_cast<unsigned>(length));
        return;
    }
    SetSystemStaticData(playerId, data, length);
}

void NetClient::SendStaticDataToServer()
{
    PlayerID server;
    if (Server(server))
        SendStaticDataTo(server);
}

PlayerID NetClient::GetServerAddress()
{
    PlayerID server;
    return Server(server) ? server : UNASSIGNED_PLAYER_ID;
}

PlayerID NetClient::GetOwnAddress()
{
    PlayerID server;
    if (!Server(server))
        return UNASSIGNED_PLAYER_ID;
    // The external address is preferred; the internal one fills in while no external one is known.
    const PlayerID external = GetExternalID(server);
    return external != UNASSIGNED_PLAYER_ID ? external : NetPeer::GetInternalID();
}

void NetClient::SetTimeoutTime(std::uint32_t timeMS)
{
    // Without a server this passes the unassigned address on to NetPeer.
    NetPeer::SetTimeoutTime(timeMS, GetServerAddress());
}

TransportStatistics* NetClient::GetTrafficStatistics()
{
    PlayerID server;
    return Server(server) ? NetPeer::GetTrafficStatistics(server) : nullptr;
}

std::uint16_t NetClient::GetAssignedIndex()
{
    // Set by PostProcess when a connection request is accepted; Connect does not reset it.
    return assignedIndex;
}

int NetClient::GetOtherClientPing(PlayerID playerId)
{
    const OtherClientRecord* record = FindOtherClient(playerId);
    return record ? record->ping : -1;
}

// ---------------------------------------------------------------------------------------------
// Receiving

NetClient::OtherClientRecord* NetClient::FindOtherClient(PlayerID playerId)
{
    // By address alone: a record marked inactive is still found until the next Connect.
    for (OtherClientRecord& record : otherClients)
        if (record.playerId == playerId)
            return &record;
    return nullptr;
}

// Looks for the address first, so that a returning client gets its old record back instead of a
// second one. Failing that, it gives the first inactive record, still holding its former address
// and data: the caller must fill in all fields it relies on. Null means that every record is
// active.
NetClient::OtherClientRecord* NetClient::FindOrTakeOtherClient(PlayerID playerId)
{
    if (OtherClientRecord* record = FindOtherClient(playerId))
        return record;
    for (OtherClientRecord& record : otherClients)
        if (!record.isActive)
            return &record;
    return nullptr;
}

Packet* NetClient::Receive()
{
    Packet* packet = NetPeer::Receive();
    if (!packet)
        return nullptr;
    // False means the message was used up here or could not be read. It is freed and the caller
    // gets null, so a null result does not prove that no further message waits.
    if (PostProcess(packet))
        return packet;
    NetPeer::DeallocatePacket(packet);
    return nullptr;
}

bool NetClient::PostProcess(Packet* packet)
{
    BitStream in(packet->data, packet->length, false);
    std::uint8_t id = 0;
    in.Read(id);
    switch (id) {
    case ID_CONNECTION_REQUEST_ACCEPTED: {
        PlayerID address;
        std::uint16_t index = 0;
        // Both fields must be read before anything is stored. A short message still reaches the
        // caller, with the old index in place.
        if (in.Read(address) && in.Read(index)) {
            assignedIndex = index;
            packet->senderIndex = index;
        }
        return true;
    }
    case ID_REMOTE_DISCONNECTION_NOTIFICATION:
    case ID_REMOTE_CONNECTION_LOST:
    case ID_REMOTE_NEW_INCOMING_CONNECTION:
    case ID_REMOTE_EXISTING_CONNECTION: {
        PlayerID address;
        std::uint16_t index = 0;
        if (!in.Read(address))
            return false;
        // The server relays these notices, so the packet is relabelled with the client it is
        // about. If a field is missing, the message is dropped.
        packet->playerId = address;
        if (!in.Read(index))
            return false;
        packet->senderIndex = index;
        // Just the flag is cleared: address, ping and static data remain until the record is taken
        // by another client. The two arrival notices do not create a record; static data or a ping
        // list does that.
        if (id == ID_REMOTE_DISCONNECTION_NOTIFICATION || id == ID_REMOTE_CONNECTION_LOST)
            if (OtherClientRecord* record = FindOtherClient(address))
                record->isActive = false;
        return true;
    }
    case ID_REMOTE_STATIC_DATA: {
        PlayerID address;
        std::uint16_t index = 0;
        // If the address cannot be read, the packet's existing playerId is used for the record
        // below.
        if (in.Read(address)) {
            packet->playerId = address;
            if (in.Read(index))
                packet->senderIndex = index;
        }
        if (OtherClientRecord* record = FindOrTakeOtherClient(packet->playerId)) {
            record->playerId = packet->playerId;
            record->isActive = true;
            record->staticData.Reset();
            // The static data starts at the next byte boundary after the fields read so far: a
            // read position of 72 bits means copying from byte 9.
            in.AlignReadOffset();
            const auto from = static_cast<std::uint32_t>(in.GetReadPosition() / 8);
            // Also keeps the unsigned subtraction from wrapping; with nothing left the record
            // simply has empty data.
            if (from < packet->length)
                record->staticData.Write(packet->data + from, packet->length - from);
        }
        return true;
    }
    case ID_BROADCAST_PINGS:
        ReadBroadcastPings(packet);
        return false;
    case ID_TIMESTAMP: {
        // A seed message is exactly 1 + 4 + 1 + 4 + 4 = 14 bytes: id, time, inner id and two
        // seeds. Any other length is an ordinary timestamped message for the caller.
        if (packet->length != 14)
            return true;
        std::uint32_t time = 0;
        std::uint8_t inner = 0;
        in.Read(time);
        in.Read(inner);
        // An ordinary message may happen to be 14 bytes long too, so the inner id decides.
        if (inner != ID_SET_RANDOM_NUMBER_SEED)
            return true;
        in.Read(seed);
        in.Read(nextSeed);
        // The switch is counted from the time in the message, not from its arrival, so delivery
        // delay does not shift it.
        nextSeedUpdate = time + kSeedPeriodMs;
        return false;
    }
    default:
        return true;
    }
}

void NetClient::ReadBroadcastPings(const Packet* packet)
{
    BitStream in(packet->data, packet->length, false);
    // Skips the message id, since this stream starts again at the first byte.
    in.SkipBits(8);
    for (int entry = 0; entry < kOtherClients; ++entry) {
        PlayerID address;
        std::uint16_t ping = 0;
        // The list has no count: it ends where a whole entry can no longer be read, or after
        // kOtherClients entries.
        if (!in.Read(address) || !in.Read(ping))
            return;
        if (OtherClientRecord* record = FindOtherClient(address)) {
            // The signed type turns a sent 65535 into -1, which GetOtherClientPing also returns
            // for an unknown client. An inactive record gets its ping updated but is not made
            // active again.
            record->ping = static_cast<std::int16_t>(ping);
            continue;
        }
        // An unknown address takes the first inactive record, and its old static data is cleared
        // so that it is not credited to the new client. When all records are active the entry is
        // passed over and reading continues.
        for (OtherClientRecord& record : otherClients) {
            if (record.isActive)
                continue;
            record.isActive = true;
            record.ping = static_cast<std::int16_t>(ping);
            record.playerId = address;
            record.staticData.Reset();
            break;
        }
    }
}

} // namespace Net
