// The interface the bot uses for its client connection to a server.
#pragma once
#include "NetworkID.h"
#include "Packet.h"
#include "PacketPriority.h"
#include "PlayerID.h"
#include "RPCRegistry.h"
#include "TransportStatistics.h"

#include <cstdint>

namespace Net {

// Splits the bot from the transport: pure virtual calls with no state of their own, which
// NetClient answers from its NetPeer base or from the password, seeds and client records it keeps.
// A user sets the password and security, connects, then polls Receive and gives packets back
// through DeallocatePacket until it disconnects. The types declared ahead here appear only as
// pointers, so users of the interface need not include their headers.
class BitStream;
class PluginInterface;
class RouterInterface;

// The client transport as the bot sees it: one connection, to the server, which every
// server-directed operation addresses implicitly. Created and destroyed by the instance factory.
// Operations it shares with NetPeerInterface keep the peer's exact signatures, so that one
// implementation serves both.
class NetClientInterface {
public:
    // Virtual because the object is handed out as this base part of a NetClient: deleting it
    // through this type must still run the destructors of NetClient and NetPeer.
    virtual ~NetClientInterface() {}

    // Carries no password, unlike the peer's four-argument Connect; the client keeps the one given
    // to SetPassword, so set that first.
    virtual bool Connect(const char* host, std::uint16_t serverPort, std::uint16_t clientPort, std::uint32_t ignored,
                         int threadSleepTimer) = 0;
    // A default argument is taken from the pointer's static type, not from the override, so the 0
    // here has to match the one in NetClient and NetPeer.
    virtual void Disconnect(std::uint32_t blockDurationMs, std::uint8_t orderingChannel = 0) = 0;
    // Takes only the server's public values; the peer's form of this name also takes the two
    // private ones.
    virtual void InitializeSecurity(const char* serverPublicExponent, const char* serverModulus) = 0;
    virtual void SetPassword(const char* text) = 0;
    virtual bool IsPasswordSet() = 0;
    // The peer's Send also takes a target and a broadcast flag. Neither exists here, as there is
    // just one system to send to.
    virtual bool Send(const char* data, int length, PacketPriority priority, DeliveryMode reliability,
                      std::uint8_t orderingChannel) = 0;
    virtual bool Send(BitStream* bitStream, PacketPriority priority, DeliveryMode reliability,
                      std::uint8_t orderingChannel) = 0;
    virtual Packet* Receive() = 0;
    virtual void DeallocatePacket(Packet* packet) = 0;
    virtual void SendServerPing() = 0;
    virtual void SendServerPing(const char* host, std::uint16_t serverPort, std::uint16_t clientPort,
                                bool onlyReplyOnAcceptingConnections) = 0;
    virtual int GetAveragePing() = 0;
    virtual int GetLastPing() = 0;
    virtual int GetLowestPing() = 0;
    virtual int GetOtherClientPing(PlayerID playerId) = 0;
    virtual void EnableOccasionalPing() = 0;
    virtual void DisableOccasionalPing() = 0;
    virtual bool IsServerConnected() = 0;
    // A change of seed is timed by the announcement: with kSeedPeriodMs at 9000, one stamped 20000
    // brings its next seed into force at 29000.
    virtual std::uint32_t GetSharedRandomNumber() = 0;
    // The array is passed as a plain pointer, so the compiler does not check the 256: the caller
    // must supply one count for each byte value.
    virtual bool BuildCompressionTree(const std::uint32_t frequencies[256], bool forIncoming) = 0;
    virtual bool DeleteCompressionTree(bool forIncoming) = 0;
    virtual void RegisterRPC(const char* rpcName, RPCHandler handler) = 0;
    virtual void RegisterMemberRPC(const char* rpcName, MemberRPCHandler handler) = 0;
    virtual void UnregisterRPC(const char* rpcName) = 0;
    // The length is in bits, not bytes: 10 whole bytes of arguments are passed as 80.
    virtual bool CallRPC(const char* rpcName, const char* data, std::uint32_t bitLength, PacketPriority priority,
                         DeliveryMode reliability, std::uint8_t orderingChannel, bool addTimestamp,
                         NetworkID networkId, BitStream* replyStream) = 0;
    virtual bool CallRPC(const char* rpcName, BitStream* bitStream, PacketPriority priority, DeliveryMode reliability,
                         std::uint8_t orderingChannel, bool addTimestamp, NetworkID networkId,
                         BitStream* replyStream) = 0;
    virtual bool CallRPC(const char* rpcName, BitStream* bitStream, PacketPriority priority, DeliveryMode reliability,
                         std::uint8_t orderingChannel, bool addTimestamp) = 0;
    virtual void SetFrequencyTracking(bool on) = 0;
    virtual bool GetSentByteFrequencies(std::uint32_t frequencies[256]) = 0;
    virtual float GetSendCompressionRatio() const = 0;
    virtual float GetReceiveCompressionRatio() const = 0;
    virtual void AddPlugin(PluginInterface* plugin) = 0;
    virtual void RemovePlugin(PluginInterface* plugin) = 0;
    virtual BitStream* GetServerStaticData() = 0;
    virtual void SetServerStaticData(const char* data, int length) = 0;
    virtual BitStream* GetClientStaticData(PlayerID playerId) = 0;
    virtual void SetClientStaticData(PlayerID playerId, const char* data, int length) = 0;
    virtual void SendStaticDataToServer() = 0;
    virtual PlayerID GetServerAddress() = 0;
    virtual PlayerID GetOwnAddress() = 0;
    // The const is part of the signature shared with the peer; without it here, NetClient's single
    // override would no longer serve both bases.
    virtual PlayerID GetInternalID() const = 0;
    virtual const char* PlayerIDToDottedIP(PlayerID playerId) const = 0;
    virtual void RequeuePacket(Packet* packet, bool atHead) = 0;
    virtual void SetRouter(RouterInterface* router) = 0;
    virtual void ClearRouter(RouterInterface* router) = 0;
    virtual void SetTimeoutTime(std::uint32_t timeMS) = 0;
    virtual bool SetMTUSize(int size) = 0;
    virtual int GetMTUSize() const = 0;
    virtual void AllowConnectionResponseIPMigration(bool allow) = 0;
    virtual void AdvertiseSystem(const char* host, std::uint16_t remotePort, const char* data, int dataLength) = 0;
    virtual TransportStatistics* GetTrafficStatistics() = 0;
    virtual void ApplyNetworkSimulator(double maxSendBPS, std::uint16_t minExtraPing,
                                       std::uint16_t extraPingVariance) = 0;
    virtual bool IsNetworkSimulatorActive() const = 0;
    virtual std::uint16_t GetAssignedIndex() = 0;
};

} // namespace Net
