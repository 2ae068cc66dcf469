// The interface a server program uses for its side of the transport.
#pragma once
#include "NetworkID.h"
#include "Packet.h"
#include "PacketPriority.h"
#include "PlayerID.h"
#include "RPCRegistry.h"
#include "TransportStatistics.h"

#include <cstdint>

namespace Net {

// Gives a server program pure virtual calls for running the transport, so that callers depend on
// no implementation. Outgoing data enters through Send or CallRPC as raw memory or a BitStream,
// with a priority, a delivery mode, an ordering channel and a target. Incoming data leaves as
// Packet pointers from Receive, and each goes back through DeallocatePacket on the same interface.
// Remote systems are mostly named by PlayerID, while the ban calls take address text.
class BitStream;
class PluginInterface;
class RouterInterface;

// The transport as a server sees it. Created and destroyed by the instance factory. Operations
// it shares with NetPeerInterface keep the peer's exact signatures, so that one implementation
// serves both.
class NetServerInterface {
public:
    // Virtual because DestroyServer deletes the object through a pointer to this interface; the
    // implementation's own destructor has to run then.
    virtual ~NetServerInterface() {}

    // A default argument follows the static type of the pointer, so calls through this interface
    // use the nullptr given here whatever an override declares.
    virtual bool Start(std::uint16_t allowedPlayers, std::uint32_t ignored, int threadSleepTimer, std::uint16_t port,
                       const char* forceHostAddress = nullptr) = 0;
    virtual void InitializeSecurity(const char* privateKeyP, const char* privateKeyQ) = 0;
    virtual void DisableSecurity() = 0;
    virtual void SetPassword(const char* text) = 0;
    virtual bool IsPasswordSet() = 0;
    virtual void Disconnect(std::uint32_t blockDurationMs, std::uint8_t orderingChannel = 0) = 0;
    virtual bool Send(const char* data, int length, PacketPriority priority, DeliveryMode reliability,
                      std::uint8_t orderingChannel, PlayerID playerId, bool broadcast) = 0;
    virtual bool Send(BitStream* bitStream, PacketPriority priority, DeliveryMode reliability,
                      std::uint8_t orderingChannel, PlayerID playerId, bool broadcast) = 0;
    // The message id is data[0], or data[5] when data[0] is ID_TIMESTAMP, because that byte and
    // the 32-bit time come first.
    virtual Packet* Receive() = 0;
    virtual void Kick(PlayerID playerId) = 0;
    // A packet's header comes from malloc and its data may be a separate new[] block, so a plain
    // delete or free does not fit it. In an implementing class this member hides the global
    // function of the same name, which must then be called as ::DeallocatePacket.
    virtual void DeallocatePacket(Packet* packet) = 0;
    virtual void SetAllowedPlayers(std::uint16_t count) = 0;
    virtual std::uint16_t GetAllowedPlayers() const = 0;
    virtual std::uint16_t GetConnectedPlayers() = 0;
    // text gets the dotted address (16 bytes at most, with the terminator).
    virtual void GetPlayerIPFromID(PlayerID playerId, char returnValue[16], std::uint16_t* port) = 0;
    virtual void PingPlayer(PlayerID playerId) = 0;
    virtual int GetAveragePing(PlayerID playerId) = 0;
    virtual int GetLastPing(PlayerID playerId) const = 0;
    virtual int GetLowestPing(PlayerID playerId) const = 0;
    virtual void EnableOccasionalPing() = 0;
    virtual void DisableOccasionalPing() = 0;
    virtual bool IsActive() const = 0;
    virtual std::uint32_t GetSharedRandomNumber() = 0;
    virtual void StartSharedRandomNumber() = 0;
    virtual void StopSharedRandomNumber() = 0;
    // The compiler does not enforce the 256: the parameter is a plain pointer, and the caller must
    // supply that many counters, 1024 bytes in all.
    virtual bool BuildCompressionTree(const std::uint32_t frequencies[256], bool forIncoming) = 0;
    virtual bool DeleteCompressionTree(bool forIncoming) = 0;
    virtual void RegisterRPC(const char* name, RPCHandler handler) = 0;
    virtual void RegisterMemberRPC(const char* name, MemberRPCHandler handler) = 0;
    virtual void UnregisterRPC(const char* name) = 0;
    // The length counts bits, so 5 whole bytes are passed as 40. UNASSIGNED_NETWORK_ID names no
    // object, since FindObject gives null for it.
    virtual bool CallRPC(const char* name, const char* data, std::uint32_t bitLength, PacketPriority priority,
                         DeliveryMode reliability, std::uint8_t orderingChannel, PlayerID playerId, bool broadcast,
                         bool addTimestamp, NetworkID networkId, BitStream* replyStream) = 0;
    virtual bool CallRPC(const char* name, BitStream* bitStream, PacketPriority priority, DeliveryMode reliability,
                         std::uint8_t orderingChannel, PlayerID playerId, bool broadcast, bool addTimestamp,
                         NetworkID networkId, BitStream* replyStream) = 0;
    // Leaves out the object id and the reply stream. The overloads differ in argument count: 11,
    // 10 and 8.
    virtual bool CallRPC(const char* name, BitStream* bitStream, PacketPriority priority, DeliveryMode reliability,
                         std::uint8_t orderingChannel, PlayerID playerId, bool broadcast, bool addTimestamp) = 0;
    virtual void SetFrequencyTracking(bool on) = 0;
    virtual bool GetSentByteFrequencies(std::uint32_t frequencies[256]) = 0;
    virtual float GetSendCompressionRatio() const = 0;
    virtual float GetReceiveCompressionRatio() const = 0;
    // The caller keeps ownership. PluginInterface has a non-virtual destructor, so an
    // implementation must not delete the plugin through this pointer.
    virtual void AddPlugin(PluginInterface* plugin) = 0;
    virtual void RemovePlugin(PluginInterface* plugin) = 0;
    virtual BitStream* GetServerStaticData() = 0;
    virtual void SetServerStaticData(const char* data, int length) = 0;
    virtual void SetRelayStaticData(bool relay) = 0;
    virtual void SendStaticServerDataTo(PlayerID playerId) = 0;
    virtual void SetOfflinePingResponse(const char* data, std::uint32_t length) = 0;
    virtual BitStream* GetClientStaticData(PlayerID playerId) = 0;
    virtual void SetClientStaticData(PlayerID playerId, const char* data, int length) = 0;
    virtual void RelayClientStaticData(PlayerID playerId) = 0;
    virtual unsigned GetNumberOfAddresses() = 0;
    virtual const char* GetLocalIP(unsigned index) = 0;
    virtual PlayerID GetInternalID() const = 0;
    virtual void RequeuePacket(Packet* packet, bool atHead) = 0;
    virtual void SetRouter(RouterInterface* router) = 0;
    virtual void ClearRouter(RouterInterface* router) = 0;
    virtual int GetIndexFromPlayerID(PlayerID playerId) = 0;
    virtual PlayerID GetPlayerIDFromIndex(int index) = 0;
    // A ban without end.
    virtual void AddToBanList(const char* address) = 0;
    // Takes text, not a PlayerID. FormatAddress(false) produces the bare address, while its
    // default appends the port; the text lasts only until that thread's next FormatAddress call.
    virtual void RemoveFromBanList(const char* address) = 0;
    virtual void ClearBanList() = 0;
    virtual bool IsBanned(const char* address) = 0;
    virtual bool IsActivePlayerID(PlayerID playerId) = 0;
    virtual void SetTimeoutTime(std::uint32_t timeMs, PlayerID playerId) = 0;
    virtual bool SetMTUSize(int size) = 0;
    virtual int GetMTUSize() const = 0;
    virtual void AdvertiseSystem(const char* host, std::uint16_t remotePort, const char* data, int dataLength) = 0;
    virtual TransportStatistics* GetTrafficStatistics(PlayerID playerId) = 0;
    virtual void ApplyNetworkSimulator(double maxSendBPS, std::uint16_t minExtraPing,
                                       std::uint16_t extraPingVariance) = 0;
    virtual bool IsNetworkSimulatorActive() const = 0;
};

} // namespace Net
