#pragma once
#include "transport/NetPeerInterface.h"

#include <cstdlib>
#include <cstring>

// A peer without sockets for the console fuzzer. It aborts on the real peer's preconditions and
// on any length that reaches past the text it came with (console words live inside one line
// buffer, where the sanitizer would not see such a read), so a console line that could do
// either is found.
class CheckingPeer : public Net::NetPeerInterface {
public:
    using BitStream = Net::BitStream;
    using RPCHandler = Net::RPCHandler;
    using MemberRPCHandler = Net::MemberRPCHandler;
    using PluginInterface = Net::PluginInterface;
    using RouterInterface = Net::RouterInterface;
    using RPCRegistry = Net::RPCRegistry;

    static constexpr int kSystems = 40;

    bool IsActive() const override { return true; }
    PlayerID GetInternalID() const override { return PlayerID{0x0100007Fu, 7777}; }
    void SetIncomingPassword(const char* data, int length) override
    {
        Require(length >= 0 && length <= 255);
        Copy(data, length);
        passwordLength = data ? length : 0;
        if (passwordLength > 0)
            std::memcpy(password, data, static_cast<std::size_t>(passwordLength));
    }
    void GetIncomingPassword(char* buffer, int* length) override
    {
        *length = *length < passwordLength ? *length : passwordLength;
        if (*length > 0)
            std::memcpy(buffer, password, static_cast<std::size_t>(*length));
    }
    bool Connect(const char* host, std::uint16_t, const char* data, int length) override
    {
        Require(host != nullptr && length >= 0 && length <= 256);
        Copy(data, length);
        return false;
    }
    void SetOfflinePingResponse(const char* data, std::uint32_t length) override
    {
        Require(length < 400);
        Copy(data, static_cast<int>(length));
    }
    void AdvertiseSystem(const char* host, std::uint16_t, const char* data, int length) override
    {
        Require(host != nullptr && length >= 0 && length <= 400);
        Copy(data, length);
    }
    bool GetConnectionList(PlayerID* systems, std::uint16_t* count) const override
    {
        const int n = *count < kSystems ? *count : kSystems;
        for (int i = 0; i < n; ++i)
            systems[i] = PlayerID{0x0100007Fu, static_cast<std::uint16_t>(5000 + i)};
        *count = kSystems;
        return true;
    }
    const char* PlayerIDToDottedIP(PlayerID id) const override { return id.FormatAddress(false); }
    const char* GetLocalIP(unsigned) override { return "127.0.0.1"; }
    void IPToPlayerID(const char* host, std::uint16_t port, PlayerID* id) override
    {
        id->SetBinaryAddress(host);
        id->Port = port;
    }

    bool Initialize(std::uint16_t, std::uint16_t, int, const char*) override { return false; }
    void InitializeSecurity(const char*, const char*, const char*, const char*) override {}
    void DisableSecurity() override {}
    void SetMaximumIncomingConnections(std::uint16_t) override {}
    std::uint16_t GetMaximumIncomingConnections() const override { return 0; }
    void Disconnect(std::uint32_t, std::uint8_t) override {}
    bool Send(const char*, int, PacketPriority, DeliveryMode, std::uint8_t, PlayerID, bool) override { return false; }
    bool Send(BitStream*, PacketPriority, DeliveryMode, std::uint8_t, PlayerID, bool) override { return false; }
    Packet* Receive() override { return nullptr; }
    void DeallocatePacket(Packet*) override {}
    std::uint16_t GetMaxConnections() const override { return 0; }
    void RegisterRPC(const char*, RPCHandler) override {}
    void RegisterMemberRPC(const char*, MemberRPCHandler) override {}
    void UnregisterRPC(const char*) override {}
    bool CallRPC(const char*, const char*, std::uint32_t, PacketPriority, DeliveryMode, std::uint8_t, PlayerID, bool, bool, NetworkID, BitStream*) override { return false; }
    bool CallRPC(const char*, BitStream*, PacketPriority, DeliveryMode, std::uint8_t, PlayerID, bool, bool, NetworkID, BitStream*) override { return false; }
    void CloseConnection(PlayerID, bool, std::uint8_t) override {}
    int GetIndexFromPlayerID(PlayerID) override { return 0; }
    PlayerID GetPlayerIDFromIndex(int) override { return UNASSIGNED_PLAYER_ID; }
    void AddToBanList(const char*, std::uint32_t) override {}
    void RemoveFromBanList(const char*) override {}
    void ClearBanList() override {}
    bool IsBanned(const char*) override { return false; }
    void Ping(PlayerID) override {}
    void Ping(const char*, std::uint16_t, bool) override {}
    int GetAveragePing(PlayerID) override { return 0; }
    int GetLastPing(PlayerID) const override { return 0; }
    int GetLowestPing(PlayerID) const override { return 0; }
    void SetOccasionalPing(bool) override {}
    BitStream* GetSystemStaticData(PlayerID) override { return nullptr; }
    void SetSystemStaticData(PlayerID, const char*, int) override {}
    void SendStaticDataTo(PlayerID) override {}
    PlayerID GetExternalID(PlayerID) const override { return UNASSIGNED_PLAYER_ID; }
    void SetTimeoutTime(std::uint32_t, PlayerID) override {}
    bool SetMTUSize(int) override { return false; }
    int GetMTUSize() const override { return 0; }
    unsigned GetNumberOfAddresses() override { return 0; }
    void AllowConnectionResponseIPMigration(bool) override {}
    void SetRemoteLayerInterval(int) override {}
    void SetRemoteLayerTimeout(int) override {}
    void SetFrequencyTracking(bool) override {}
    bool GetSentByteFrequencies(std::uint32_t*) override { return false; }
    bool BuildCompressionTree(const std::uint32_t*, bool) override { return false; }
    bool DeleteCompressionTree(bool) override { return false; }
    float GetSendCompressionRatio() const override { return 0.0f; }
    float GetReceiveCompressionRatio() const override { return 0.0f; }
    void AddPlugin(PluginInterface*) override {}
    void RemovePlugin(PluginInterface*) override {}
    void RequeuePacket(Packet*, bool) override {}
    void SetRouter(RouterInterface*) override {}
    void ClearRouter(RouterInterface*) override {}
    void ApplyNetworkSimulator(double, std::uint16_t, std::uint16_t) override {}
    bool IsNetworkSimulatorActive() const override { return false; }
    TransportStatistics* GetTrafficStatistics(PlayerID) override { return nullptr; }
    RPCRegistry* GetRPCRegistry(PlayerID) override { return nullptr; }

private:
    static void Require(bool condition)
    {
        if (!condition)
            std::abort();
    }
    void Copy(const char* data, int length)
    {
        if (!data || length <= 0)
            return;
        Require(static_cast<std::size_t>(length) <= std::strlen(data) + 1);
        std::memcpy(scratch, data, static_cast<std::size_t>(length));
    }

    char password[256] = {};
    int passwordLength = 0;
    char scratch[512] = {};
};
