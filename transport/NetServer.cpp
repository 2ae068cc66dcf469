// NetServer: the server's operations, its password and the announcement of shared seeds.
#include "NetServer.h"

#include "Clock.h"
#include "Random.h"
#include "TransportLimits.h"

#include <cstring>

namespace Net {

namespace {

// Shared seeds are odd; an even draw is taken one lower (0 wraps to all bits set).
std::uint32_t oddRandom()
{
    const std::uint32_t value = NextRandom();
    // An even draw of 10 becomes 9, while 7 stays 7.
    return value % 2 == 0 ? value - 1 : value;
}

} // namespace

// The peer's own destructor runs only after this class's members are gone, which would be too late
// to stop a thread that may still call into the object. The zero asks for no blocking time.
NetServer::~NetServer()
{
    // Stop the update thread before this object's parts go.
    NetPeer::Disconnect(0, 0);
}

// ---------------------------------------------------------------------------------------------
// Operations both interfaces share

void NetServer::DisableSecurity()
{
    // Both base classes declare these operations, so one override here serves callers of either
    // interface. The NetPeer prefix is essential: without it the call would find this same
    // override and recurse without end. This holds for the forwarding methods that follow.
    NetPeer::DisableSecurity();
}

void NetServer::Disconnect(std::uint32_t blockDurationMs, std::uint8_t orderingChannel)
{
    NetPeer::Disconnect(blockDurationMs, orderingChannel);
}

bool NetServer::IsActive() const
{
    return NetPeer::IsActive();
}

bool NetServer::Send(const char* data, int length, PacketPriority priority, DeliveryMode reliability, std::uint8_t orderingChannel, PlayerID playerId, bool broadcast)
{
    return NetPeer::Send(data, length, priority, reliability, orderingChannel, playerId, broadcast);
}

bool NetServer::Send(BitStream* bitStream, PacketPriority priority, DeliveryMode reliability, std::uint8_t orderingChannel, PlayerID playerId, bool broadcast)
{
    return NetPeer::Send(bitStream, priority, reliability, orderingChannel, playerId, broadcast);
}

void NetServer::DeallocatePacket(Packet* packet)
{
    NetPeer::DeallocatePacket(packet);
}

void NetServer::RegisterRPC(const char* name, RPCHandler handler)
{
    NetPeer::RegisterRPC(name, handler);
}

void NetServer::RegisterMemberRPC(const char* name, MemberRPCHandler handler)
{
    NetPeer::RegisterMemberRPC(name, handler);
}

void NetServer::UnregisterRPC(const char* name)
{
    NetPeer::UnregisterRPC(name);
}

bool NetServer::CallRPC(const char* name, const char* data, std::uint32_t bitLength, PacketPriority priority, DeliveryMode reliability, std::uint8_t orderingChannel, PlayerID playerId, bool broadcast, bool addTimestamp, NetworkID networkId, BitStream* replyStream)
{
    return NetPeer::CallRPC(name, data, bitLength, priority, reliability, orderingChannel, playerId, broadcast, addTimestamp, networkId, replyStream);
}

bool NetServer::CallRPC(const char* name, BitStream* bitStream, PacketPriority priority, DeliveryMode reliability, std::uint8_t orderingChannel, PlayerID playerId, bool broadcast, bool addTimestamp, NetworkID networkId, BitStream* replyStream)
{
    return NetPeer::CallRPC(name, bitStream, priority, reliability, orderingChannel, playerId, broadcast, addTimestamp, networkId, replyStream);
}

int NetServer::GetIndexFromPlayerID(PlayerID playerId)
{
    return NetPeer::GetIndexFromPlayerID(playerId);
}

PlayerID NetServer::GetPlayerIDFromIndex(int index)
{
    return NetPeer::GetPlayerIDFromIndex(index);
}

void NetServer::RemoveFromBanList(const char* address)
{
    NetPeer::RemoveFromBanList(address);
}

void NetServer::ClearBanList()
{
    NetPeer::ClearBanList();
}

bool NetServer::IsBanned(const char* address)
{
    // The update cycle asks this for each incoming datagram, so with a server the call also
    // arrives here from the update thread.
    return NetPeer::IsBanned(address);
}

int NetServer::GetAveragePing(PlayerID playerId)
{
    return NetPeer::GetAveragePing(playerId);
}

int NetServer::GetLastPing(PlayerID playerId) const
{
    return NetPeer::GetLastPing(playerId);
}

int NetServer::GetLowestPing(PlayerID playerId) const
{
    return NetPeer::GetLowestPing(playerId);
}

void NetServer::SetOfflinePingResponse(const char* data, std::uint32_t length)
{
    NetPeer::SetOfflinePingResponse(data, length);
}

PlayerID NetServer::GetInternalID() const
{
    return NetPeer::GetInternalID();
}

void NetServer::SetTimeoutTime(std::uint32_t timeMs, PlayerID playerId)
{
    NetPeer::SetTimeoutTime(timeMs, playerId);
}

bool NetServer::SetMTUSize(int size)
{
    return NetPeer::SetMTUSize(size);
}

int NetServer::GetMTUSize() const
{
    return NetPeer::GetMTUSize();
}

unsigned NetServer::GetNumberOfAddresses()
{
    return NetPeer::GetNumberOfAddresses();
}

const char* NetServer::GetLocalIP(unsigned index)
{
    return NetPeer::GetLocalIP(index);
}

void NetServer::AdvertiseSystem(const char* host, std::uint16_t remotePort, const char* data, int dataLength)
{
    NetPeer::AdvertiseSystem(host, remotePort, data, dataLength);
}

bool NetServer::BuildCompressionTree(const std::uint32_t frequencies[256], bool forIncoming)
{
    return NetPeer::BuildCompressionTree(frequencies, forIncoming);
}

bool NetServer::DeleteCompressionTree(bool forIncoming)
{
    return NetPeer::DeleteCompressionTree(forIncoming);
}

float NetServer::GetSendCompressionRatio() const
{
    return NetPeer::GetSendCompressionRatio();
}

float NetServer::GetReceiveCompressionRatio() const
{
    return NetPeer::GetReceiveCompressionRatio();
}

void NetServer::SetFrequencyTracking(bool on)
{
    NetPeer::SetFrequencyTracking(on);
}

bool NetServer::GetSentByteFrequencies(std::uint32_t frequencies[256])
{
    return NetPeer::GetSentByteFrequencies(frequencies);
}

void NetServer::AddPlugin(PluginInterface* plugin)
{
    NetPeer::AddPlugin(plugin);
}

void NetServer::RemovePlugin(PluginInterface* plugin)
{
    NetPeer::RemovePlugin(plugin);
}

void NetServer::RequeuePacket(Packet* packet, bool atHead)
{
    NetPeer::RequeuePacket(packet, atHead);
}

void NetServer::SetRouter(RouterInterface* router)
{
    NetPeer::SetRouter(router);
}

void NetServer::ClearRouter(RouterInterface* router)
{
    NetPeer::ClearRouter(router);
}

void NetServer::ApplyNetworkSimulator(double maxSendBPS, std::uint16_t minExtraPing, std::uint16_t extraPingVariance)
{
    NetPeer::ApplyNetworkSimulator(maxSendBPS, minExtraPing, extraPingVariance);
}

bool NetServer::IsNetworkSimulatorActive() const
{
    return NetPeer::IsNetworkSimulatorActive();
}

TransportStatistics* NetServer::GetTrafficStatistics(PlayerID playerId)
{
    return NetPeer::GetTrafficStatistics(playerId);
}

// ---------------------------------------------------------------------------------------------
// The server's own operations

bool NetServer::Start(std::uint16_t allowedPlayers, std::uint32_t, int threadSleepTimer, std::uint16_t port,
                      const char* forceHostAddress)
{
    // Ends an earlier run first, so Start can be used to restart a server. Up to 30 ms are allowed
    // for the shutdown.
    NetPeer::Disconnect(30, 0);
    // The order of the arguments differs from Start's own: the port comes before the sleep timer.
    // The remaining steps run even if this fails, and only the returned value reports it.
    const bool started = Initialize(allowedPlayers, port, threadSleepTimer, forceHostAddress);
    SetMaximumIncomingConnections(allowedPlayers);
    // The generator has to be seeded before the two draws. Whether seeds are announced is not
    // touched here, so StartSharedRandomNumber works before or after Start.
    SeedRandom(GetUptimeMs());
    seed = oddRandom();
    nextSeed = oddRandom();
    return started;
}

void NetServer::InitializeSecurity(const char* privateKeyP, const char* privateKeyQ)
{
    // Only the two private values are supplied; the first two arguments of the peer's longer form
    // stay null.
    NetPeer::InitializeSecurity(nullptr, nullptr, privateKeyP, privateKeyQ);
}

void NetServer::SetPassword(const char* text)
{
    // The NUL travels with the text: clients send theirs the same way.
    if (!text) {
        // Null removes the password, and IsPasswordSet then reports false.
        SetIncomingPassword(nullptr, 0);
        return;
    }
    // The text "abc" is stored as 4 bytes. Even an empty text has length 1 and therefore counts as
    // a password that is set.
    SetIncomingPassword(text, static_cast<int>(std::strlen(text)) + 1);
}

bool NetServer::IsPasswordSet()
{
    int length = 0;
    // With a null buffer only the length is asked for.
    GetIncomingPassword(nullptr, &length);
    return length > 0;
}

// Besides fetching the next packet, this drives the seed announcements: there is no timer, so they
// go out only as long as the user keeps calling Receive. The packet is returned unchanged on every
// path, including the newcomer notice that is looked at here.
Packet* NetServer::Receive()
{
    Packet* packet = NetPeer::Receive();
    if (!NetPeer::IsActive() || !synchronizeRandom)
        return packet;
    const NetTime now = GetUptimeMs();
    // The signed difference keeps working when the millisecond clock wraps: with now at 5 and the
    // update set for 4294967290 it is 11, so the update is due. The set time starts at 0, which
    // makes the first check due almost at once.
    const bool due = static_cast<std::int32_t>(now - nextSeedUpdate) > 0;
    const bool newcomer = packet && packet->length > 0 && packet->data[0] == ID_NEW_INCOMING_CONNECTION;
    if (!due && !newcomer)
        return packet;
    // Only a timed update moves the schedule; a newcomer alone leaves it as it is.
    if (due)
        nextSeedUpdate = now + kSeedPeriodMs;
    // The seed announced earlier as the next one becomes the current one, and a fresh one follows
    // it: the pair 7 and 9 turns into 9 and a new draw. The order matters, as drawing first would
    // lose the announced value.
    seed = nextSeed;
    nextSeed = oddRandom();
    if (newcomer)
        AnnounceSeeds(packet->playerId, false);
    else
        AnnounceSeeds(UNASSIGNED_PLAYER_ID, true);
    return packet;
}

// Sends the current and the next seed in one reliable message, so a receiver already holds the
// following value before it is needed. The fields have no names on the wire: whoever reads them
// must take them in exactly this order.
void NetServer::AnnounceSeeds(PlayerID target, bool broadcast)
{
    BitStream message;
    message.Write(static_cast<std::uint8_t>(ID_TIMESTAMP));
    message.Write(CurrentTimeMs());
    message.Write(static_cast<std::uint8_t>(ID_SET_RANDOM_NUMBER_SEED));
    message.Write(seed);
    message.Write(nextSeed);
    // The stream is a local object, so nothing may refer to it once Send has returned.
    NetPeer::Send(&message, PRIORITY_SYSTEM, DELIVERY_RELIABLE, 0, target, broadcast);
}

void NetServer::Kick(PlayerID playerId)
{
    CloseConnection(playerId, true, 0);
}

void NetServer::SetAllowedPlayers(std::uint16_t count)
{
    // Passes on the new limit only; the peer is not initialized again, as it is in Start.
    SetMaximumIncomingConnections(count);
}

std::uint16_t NetServer::GetAllowedPlayers() const
{
    return GetMaximumIncomingConnections();
}

std::uint16_t NetServer::GetConnectedPlayers()
{
    std::uint16_t count = 0;
    // The null list asks for the number alone.
    GetConnectionList(nullptr, &count);
    return count;
}

void NetServer::GetPlayerIPFromID(PlayerID playerId, char returnValue[16], std::uint16_t* port)
{
    if (returnValue) {
        // Fifteen characters are enough for the longest address, 255.255.255.255. strncpy adds no
        // terminator when the source fills the count, so the last byte is set by hand. The
        // caller's buffer must hold 16 bytes.
        std::strncpy(returnValue, PlayerIDToDottedIP(playerId), 15);
        returnValue[15] = '\0';
    }
    // Either output may be null if the caller does not want it.
    if (port)
        *port = playerId.Port;
}

void NetServer::PingPlayer(PlayerID playerId)
{
    Ping(playerId);
}

void NetServer::EnableOccasionalPing()
{
    SetOccasionalPing(true);
}

void NetServer::DisableOccasionalPing()
{
    SetOccasionalPing(false);
}

std::uint32_t NetServer::GetSharedRandomNumber()
{
    // The value holds until Receive next moves the seeds on, and is 0 before the first Start.
    return seed;
}

void NetServer::StartSharedRandomNumber()
{
    // Nothing is sent here. The next call to Receive on an active server sees the flag and
    // announces if an update is due.
    synchronizeRandom = true;
}

void NetServer::StopSharedRandomNumber()
{
    // Stops further announcements but keeps both seeds, so GetSharedRandomNumber goes on returning
    // the last one.
    synchronizeRandom = false;
}

bool NetServer::CallRPC(const char* name, BitStream* bitStream, PacketPriority priority, DeliveryMode reliability,
                        std::uint8_t orderingChannel, PlayerID playerId, bool broadcast, bool addTimestamp)
{
    // The short form names no network object and gives no reply stream, so the caller gets no
    // reply data back.
    return NetPeer::CallRPC(name, bitStream, priority, reliability, orderingChannel, playerId, broadcast,
                            addTimestamp, UNASSIGNED_NETWORK_ID, nullptr);
}

BitStream* NetServer::GetServerStaticData()
{
    // The server's own data is kept under its internal id, through the same call that serves the
    // clients' data.
    return GetSystemStaticData(NetPeer::GetInternalID());
}

void NetServer::SetServerStaticData(const char* data, int length)
{
    SetSystemStaticData(NetPeer::GetInternalID(), data, length);
}

void NetServer::SetRelayStaticData(bool relay)
{
    relayStaticData = relay;
}

void NetServer::SendStaticServerDataTo(PlayerID playerId)
{
    SendStaticDataTo(playerId);
}

BitStream* NetServer::GetClientStaticData(PlayerID playerId)
{
    return GetSystemStaticData(playerId);
}

void NetServer::SetClientStaticData(PlayerID playerId, const char* data, int length)
{
    SetSystemStaticData(playerId, data, length);
}

void NetServer::RelayClientStaticData(PlayerID) {}

void NetServer::AddToBanList(const char* address)
{
    // A duration of 0 stands for a ban without end, not for one that is over at once.
    NetPeer::AddToBanList(address, 0);
}

void NetServer::AddToBanList(const char* address, std::uint32_t milliseconds)
{
    // The update cycle's own bans, for oversized datagrams and unverified senders, also pass
    // through this override.
    NetPeer::AddToBanList(address, milliseconds);
}

bool NetServer::IsActivePlayerID(PlayerID playerId)
{
    return HasActiveSystem(playerId);
}

} // namespace Net
