// NetClient, the client side of the transport: a peer with one connection, to the server.
#pragma once
#include "BitStream.h"
#include "Clock.h"
#include "NetClientInterface.h"
#include "NetPeer.h"

#include <cstdint>

namespace Net {

// The transport as a client sees it: a peer with one connection, the server, which every
// server-directed operation addresses implicitly. It keeps the connection password, the other
// clients the server tells of and the shared random seeds, and post-processes what it receives.
// Handed out as its NetClientInterface part by the instance factory.
class NetClient : public NetPeer, public NetClientInterface {
public:
    static constexpr int kOtherClients = 32;
    // A seed announcement's time plus this is when its next seed takes over.
    static constexpr std::uint32_t kSeedPeriodMs = 9000;

    struct OtherClientRecord {
        PlayerID playerId = UNASSIGNED_PLAYER_ID;
        std::int16_t ping = 0;
        BitStream staticData;
        bool isActive = false;
    };

    NetClient();
    ~NetClient() override;

    // Operations of both interfaces: one implementation serves both.
    void Disconnect(std::uint32_t blockDurationMs, std::uint8_t orderingChannel = 0) override;
    Packet* Receive() override;
    void DeallocatePacket(Packet* packet) override;
    void RegisterRPC(const char* name, RPCHandler handler) override;
    void RegisterMemberRPC(const char* name, MemberRPCHandler handler) override;
    void UnregisterRPC(const char* name) override;
    PlayerID GetInternalID() const override;
    bool SetMTUSize(int size) override;
    int GetMTUSize() const override;
    const char* PlayerIDToDottedIP(PlayerID playerId) const override;
    void AllowConnectionResponseIPMigration(bool allow) override;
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
    void ApplyNetworkSimulator(double maxSendBPS, std::uint16_t minExtraPing,
                               std::uint16_t extraPingVariance) override;
    bool IsNetworkSimulatorActive() const override;

    // The client's own operations; the peer's forms of the same names stay reachable.
    using NetPeer::CallRPC;
    using NetPeer::Connect;
    using NetPeer::GetAveragePing;
    using NetPeer::GetLastPing;
    using NetPeer::GetLowestPing;
    using NetPeer::GetTrafficStatistics;
    using NetPeer::InitializeSecurity;
    using NetPeer::Send;
    using NetPeer::SetTimeoutTime;

    bool Connect(const char* host, std::uint16_t serverPort, std::uint16_t clientPort, std::uint32_t ignored,
                 int threadSleepTimer) override;
    void InitializeSecurity(const char* serverPublicExponent, const char* serverModulus) override;
    void SetPassword(const char* text) override;
    bool IsPasswordSet() override;
    bool Send(const char* data, int length, PacketPriority priority, DeliveryMode reliability,
              std::uint8_t orderingChannel) override;
    bool Send(BitStream* bitStream, PacketPriority priority, DeliveryMode reliability,
              std::uint8_t orderingChannel) override;
    void SendServerPing() override;
    void SendServerPing(const char* host, std::uint16_t serverPort, std::uint16_t clientPort,
                        bool onlyReplyOnAcceptingConnections) override;
    int GetAveragePing() override;
    int GetLastPing() override;
    int GetLowestPing() override;
    int GetOtherClientPing(PlayerID playerId) override;
    void EnableOccasionalPing() override;
    void DisableOccasionalPing() override;
    bool IsServerConnected() override;
    // Before the first announcement: 0.
    std::uint32_t GetSharedRandomNumber() override;
    bool CallRPC(const char* rpcName, const char* data, std::uint32_t bitLength, PacketPriority priority,
                 DeliveryMode reliability, std::uint8_t orderingChannel, bool addTimestamp, NetworkID networkId,
                 BitStream* replyStream) override;
    bool CallRPC(const char* rpcName, BitStream* bitStream, PacketPriority priority, DeliveryMode reliability,
                 std::uint8_t orderingChannel, bool addTimestamp, NetworkID networkId,
                 BitStream* replyStream) override;
    bool CallRPC(const char* rpcName, BitStream* bitStream, PacketPriority priority, DeliveryMode reliability,
                 std::uint8_t orderingChannel, bool addTimestamp) override;
    BitStream* GetServerStaticData() override;
    void SetServerStaticData(const char* data, int length) override;
    BitStream* GetClientStaticData(PlayerID playerId) override;
    void SetClientStaticData(PlayerID playerId, const char* data, int length) override;
    void SendStaticDataToServer() override;
    PlayerID GetServerAddress() override;
    PlayerID GetOwnAddress() override;
    void SetTimeoutTime(std::uint32_t timeMS) override;
    TransportStatistics* GetTrafficStatistics() override;
    std::uint16_t GetAssignedIndex() override;

private:
    // The server's address; false before the peer has a slot table.
    bool Server(PlayerID& address) const { return GetFirstSystemAddress(address); }
    OtherClientRecord* FindOtherClient(PlayerID playerId);
    OtherClientRecord* FindOrTakeOtherClient(PlayerID playerId);
    // What Receive does with each message; false when the packet was consumed or dropped.
    bool PostProcess(Packet* packet);
    void ReadBroadcastPings(const Packet* packet);

    BitStream password;
    OtherClientRecord otherClients[kOtherClients];
    std::uint32_t seed = 0;
    std::uint32_t nextSeed = 0;
    NetTime nextSeedUpdate = 0;
    std::uint16_t assignedIndex = 0;
};

} // namespace Net
