#pragma once
// A stand-in for the peer that a database plugin talks to: it keeps what the plugin sends, bans,
// closes and pings, and answers connection and traffic questions from fields the test sets.
#include "transport/NetPeerInterface.h"
#include "transport/Packet.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

struct SentMessage {
    std::vector<unsigned char> bytes;
    unsigned bits;
    PacketPriority priority;
    DeliveryMode reliability;
    std::uint8_t channel;
    PlayerID target;
    bool broadcast;
    std::uint8_t id() const { return bytes.empty() ? 0 : bytes[0]; }
};

struct BanCall {
    std::string address;
    std::uint32_t ms;
};

struct PingCall {
    std::string host;
    std::uint16_t port;
    bool onlyAccepting;
};

class RecordingPeer : public Net::NetPeerInterface {
public:
    std::vector<SentMessage> sent;
    std::vector<BanCall> bans;
    std::vector<PlayerID> closes;
    std::vector<PingCall> pings;
    std::vector<std::string> events; // "send", "ban", "close" in call order
    std::vector<PlayerID> connected;
    // Traffic figures per system; a system without an entry has no connection.
    std::map<std::pair<std::uint32_t, std::uint16_t>, TransportStatistics> traffic;

    TransportStatistics& trafficOf(PlayerID id)
    {
        auto& record = traffic[{id.BinaryAddress, id.Port}];
        return record;
    }

    bool Send(Net::BitStream* stream, PacketPriority priority, DeliveryMode reliability,
              std::uint8_t channel, PlayerID target, bool broadcast) override
    {
        const unsigned bits = static_cast<unsigned>(stream->GetUsedBitCount());
        const unsigned char* data = stream->GetBuffer();
        sent.push_back(SentMessage{std::vector<unsigned char>(data, data + stream->GetByteCount()), bits, priority,
                                   reliability, channel, target, broadcast});
        events.push_back("send");
        auto it = traffic.find({target.BinaryAddress, target.Port});
        if (it != traffic.end())
            ++it->second.messagesInSendBuffer[priority];
        return true;
    }
    bool Send(const char* data, int length, PacketPriority priority, DeliveryMode reliability,
              std::uint8_t channel, PlayerID target, bool broadcast) override
    {
        Net::BitStream stream(data, static_cast<unsigned>(length), true);
        return Send(&stream, priority, reliability, channel, target, broadcast);
    }
    void AddToBanList(const char* address, std::uint32_t ms) override
    {
        bans.push_back(BanCall{address, ms});
        events.push_back("ban");
    }
    void CloseConnection(PlayerID target, bool, std::uint8_t) override
    {
        closes.push_back(target);
        events.push_back("close");
    }
    void Ping(const char* host, std::uint16_t port, bool onlyAccepting) override
    {
        pings.push_back(PingCall{host, port, onlyAccepting});
    }
    int GetIndexFromPlayerID(PlayerID id) override
    {
        for (std::size_t i = 0; i < connected.size(); ++i)
            if (connected[i] == id)
                return static_cast<int>(i);
        return -1;
    }
    TransportStatistics* GetTrafficStatistics(PlayerID id) override
    {
        auto it = traffic.find({id.BinaryAddress, id.Port});
        if (it == traffic.end())
            return nullptr;
        statistics = it->second;
        return &statistics;
    }

    // Everything else does nothing.
    bool Initialize(std::uint16_t, std::uint16_t, int, const char*) override { return true; }
    void InitializeSecurity(const char*, const char*, const char*, const char*) override {}
    void DisableSecurity() override {}
    void SetMaximumIncomingConnections(std::uint16_t) override {}
    std::uint16_t GetMaximumIncomingConnections() const override { return 0; }
    void SetIncomingPassword(const char*, int) override {}
    void GetIncomingPassword(char*, int* length) override { *length = 0; }
    bool Connect(const char*, std::uint16_t, const char*, int) override { return false; }
    void Disconnect(std::uint32_t, std::uint8_t) override {}
    bool IsActive() const override { return true; }
    bool GetConnectionList(PlayerID*, std::uint16_t* count) const override
    {
        *count = 0;
        return true;
    }
    Packet* Receive() override { return nullptr; }
    void DeallocatePacket(Packet* packet) override { ::DeallocatePacket(packet); }
    std::uint16_t GetMaxConnections() const override { return 0; }
    void RegisterRPC(const char*, Net::RPCHandler) override {}
    void RegisterMemberRPC(const char*, Net::MemberRPCHandler) override {}
    void UnregisterRPC(const char*) override {}
    bool CallRPC(const char*, const char*, std::uint32_t, PacketPriority, DeliveryMode, std::uint8_t,
                 PlayerID, bool, bool, NetworkID, Net::BitStream*) override
    {
        return false;
    }
    bool CallRPC(const char*, Net::BitStream*, PacketPriority, DeliveryMode, std::uint8_t, PlayerID, bool,
                 bool, NetworkID, Net::BitStream*) override
    {
        return false;
    }
    PlayerID GetPlayerIDFromIndex(int) override { return UNASSIGNED_PLAYER_ID; }
    void RemoveFromBanList(const char*) override {}
    void ClearBanList() override {}
    bool IsBanned(const char*) override { return false; }
    void Ping(PlayerID) override {}
    int GetAveragePing(PlayerID) override { return -1; }
    int GetLastPing(PlayerID) const override { return -1; }
    int GetLowestPing(PlayerID) const override { return -1; }
    void SetOccasionalPing(bool) override {}
    Net::BitStream* GetSystemStaticData(PlayerID) override { return nullptr; }
    void SetSystemStaticData(PlayerID, const char*, int) override {}
    void SendStaticDataTo(PlayerID) override {}
    void SetOfflinePingResponse(const char*, std::uint32_t) override {}
    PlayerID GetInternalID() const override { return UNASSIGNED_PLAYER_ID; }
    PlayerID GetExternalID(PlayerID) const override { return UNASSIGNED_PLAYER_ID; }
    void SetTimeoutTime(std::uint32_t, PlayerID) override {}
    bool SetMTUSize(int) override { return false; }
    int GetMTUSize() const override { return 576; }
    unsigned GetNumberOfAddresses() override { return 0; }
    const char* GetLocalIP(unsigned) override { return ""; }
    const char* PlayerIDToDottedIP(PlayerID) const override { return ""; }
    void IPToPlayerID(const char*, std::uint16_t, PlayerID*) override {}
    void AllowConnectionResponseIPMigration(bool) override {}
    void AdvertiseSystem(const char*, std::uint16_t, const char*, int) override {}
    void SetRemoteLayerInterval(int) override {}
    void SetRemoteLayerTimeout(int) override {}
    void SetFrequencyTracking(bool) override {}
    bool GetSentByteFrequencies(std::uint32_t*) override { return false; }
    bool BuildCompressionTree(const std::uint32_t*, bool) override { return false; }
    bool DeleteCompressionTree(bool) override { return false; }
    float GetSendCompressionRatio() const override { return 0; }
    float GetReceiveCompressionRatio() const override { return 0; }
    void AddPlugin(Net::PluginInterface*) override {}
    void RemovePlugin(Net::PluginInterface*) override {}
    void RequeuePacket(Packet*, bool) override {}
    void SetRouter(Net::RouterInterface*) override {}
    void ClearRouter(Net::RouterInterface*) override {}
    void ApplyNetworkSimulator(double, std::uint16_t, std::uint16_t) override {}
    bool IsNetworkSimulatorActive() const override { return false; }
    Net::RPCRegistry* GetRPCRegistry(PlayerID) override { return nullptr; }

private:
    TransportStatistics statistics{};
};

// A packet as the peer would hand it to a plugin: the bytes of a stream from a sender.
inline Packet* packetFrom(const Net::BitStream& stream, PlayerID sender)
{
    const auto length = static_cast<std::uint32_t>(stream.GetByteCount());
    Packet* packet = CreatePacket(length);
    if (length)
        std::memcpy(packet->data, stream.GetBuffer(), length);
    packet->playerId = sender;
    packet->senderIndex = 0;
    packet->bitCount = static_cast<std::uint32_t>(stream.GetUsedBitCount());
    return packet;
}
