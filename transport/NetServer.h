// NetServer, the server side of the transport: a peer with a player limit, a password and shared seeds.
#pragma once
#include "Clock.h"
#include "NetPeer.h"
#include "NetServerInterface.h"

#include <cstdint>

namespace Net {

// The transport as a server sees it: a peer behind NetServerInterface that sets the number of
// allowed players on start, keeps a password as text with its NUL and announces a pair of shared
// random seeds to its clients (on a schedule, and to each newcomer). Handed out as its
// NetServerInterface part by the instance factory.
class NetServer : public NetServerInterface, public NetPeer {
public:
    // Timed announcements of the seeds are at least this far apart.
    static constexpr std::uint32_t kSeedPeriodMs = 9000;

    NetServer() = default;
    ~NetServer() override;

    // Operations both interfaces share: the server's versions also through NetPeerInterface.
    void DisableSecurity() override;
    void Disconnect(std::uint32_t blockDurationMs, std::uint8_t orderingChannel = 0) override;
    bool IsActive() const override;
    bool Send(const char* data, int length, PacketPriority priority, DeliveryMode reliability, std::uint8_t orderingChannel, PlayerID playerId, bool broadcast) override;
    bool Send(BitStream* bitStream, PacketPriority priority, DeliveryMode reliability, std::uint8_t orderingChannel, PlayerID playerId, bool broadcast) override;
    void DeallocatePacket(Packet* packet) override;
    void RegisterRPC(const char* name, RPCHandler handler) override;
    void RegisterMemberRPC(const char* name, MemberRPCHandler handler) override;
    void UnregisterRPC(const char* name) override;
    bool CallRPC(const char* name, const char* data, std::uint32_t bitLength, PacketPriority priority, DeliveryMode reliability, std::uint8_t orderingChannel, PlayerID playerId, bool broadcast, bool addTimestamp, NetworkID networkId, BitStream* replyStream) override;
    bool CallRPC(const char* name, BitStream* bitStream, PacketPriority priority, DeliveryMode reliability, std::uint8_t orderingChannel, PlayerID playerId, bool broadcast, bool addTimestamp, NetworkID networkId, BitStream* replyStream) override;
    int GetIndexFromPlayerID(PlayerID playerId) override;
    PlayerID GetPlayerIDFromIndex(int index) override;
    void RemoveFromBanList(const char* address) override;
    void ClearBanList() override;
    bool IsBanned(const char* address) override;
    int GetAveragePing(PlayerID playerId) override;
    int GetLastPing(PlayerID playerId) const override;
    int GetLowestPing(PlayerID playerId) const override;
    void SetOfflinePingResponse(const char* data, std::uint32_t length) override;
    PlayerID GetInternalID() const override;
    void SetTimeoutTime(std::uint32_t timeMs, PlayerID playerId) override;
    bool SetMTUSize(int size) override;
    int GetMTUSize() const override;
    unsigned GetNumberOfAddresses() override;
    const char* GetLocalIP(unsigned index) override;
    void AdvertiseSystem(const char* host, std::uint16_t remotePort, const char* data, int dataLength) override;
    bool BuildCompressionTree(const std::uint32_t frequencies[256], bool forIncoming) override;
    bool DeleteCompressionTree(bool forIncoming) override;
    float GetSendCompressionRatio() const override;
    float GetReceiveCompressionRatio() const override;
    void SetFrequencyTracking(bool on) override;
    bool GetSentByteFrequencies(std::uint32_t frequencies[256]) override;
    void AddPlugin(PluginInterface* plugin) override;
    void RemovePlugin(PluginInterface* plugin) override;
    void RequeuePacket(Packet* packet, bool atHead) override;
    void SetRouter(RouterInterface* router) override;
    void ClearRouter(RouterInterface* router) override;
    void ApplyNetworkSimulator(double maxSendBPS, std::uint16_t minExtraPing, std::uint16_t extraPingVariance) override;
    bool IsNetworkSimulatorActive() const override;
    TransportStatistics* GetTrafficStatistics(PlayerID playerId) override;

    // The server's own operations; the peer's forms of the same names stay reachable.
    using NetPeer::InitializeSecurity;

    bool Start(std::uint16_t allowedPlayers, std::uint32_t ignored, int threadSleepTimer, std::uint16_t port,
               const char* forceHostAddress = nullptr) override;
    void InitializeSecurity(const char* privateKeyP, const char* privateKeyQ) override;
    void SetPassword(const char* text) override;
    bool IsPasswordSet() override;
    Packet* Receive() override;
    void Kick(PlayerID playerId) override;
    void SetAllowedPlayers(std::uint16_t count) override;
    std::uint16_t GetAllowedPlayers() const override;
    std::uint16_t GetConnectedPlayers() override;
    void GetPlayerIPFromID(PlayerID playerId, char returnValue[16], std::uint16_t* port) override;
    void PingPlayer(PlayerID playerId) override;
    void EnableOccasionalPing() override;
    void DisableOccasionalPing() override;
    std::uint32_t GetSharedRandomNumber() override;
    void StartSharedRandomNumber() override;
    void StopSharedRandomNumber() override;
    bool CallRPC(const char* name, BitStream* bitStream, PacketPriority priority, DeliveryMode reliability,
                 std::uint8_t orderingChannel, PlayerID playerId, bool broadcast, bool addTimestamp) override;
    BitStream* GetServerStaticData() override;
    void SetServerStaticData(const char* data, int length) override;
    void SetRelayStaticData(bool relay) override;
    void SendStaticServerDataTo(PlayerID playerId) override;
    BitStream* GetClientStaticData(PlayerID playerId) override;
    void SetClientStaticData(PlayerID playerId, const char* data, int length) override;
    // Nothing is relayed: what such a message should carry, and to whom, is not settled.
    void RelayClientStaticData(PlayerID playerId) override;
    // A ban without end; the peer's form takes a duration.
    void AddToBanList(const char* address) override;
    void AddToBanList(const char* address, std::uint32_t milliseconds) override;
    bool IsActivePlayerID(PlayerID playerId) override;

    // The seed that follows the current one (what clients switch to at the next period).
    std::uint32_t GetNextSharedRandomNumber() const { return nextSeed; }

private:
    void AnnounceSeeds(PlayerID target, bool broadcast);

    std::uint32_t seed = 0;
    std::uint32_t nextSeed = 0;
    NetTime nextSeedUpdate = 0;
    bool synchronizeRandom = false;
    bool relayStaticData = false;
};

} // namespace Net
