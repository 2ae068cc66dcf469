/*
 * Gives tests a peer they can pass wherever a Net::NetPeerInterface is expected, with no network
 * behind it. Two operations depart from doing nothing: the reliability caps are stored and read
 * back, and a packet handed back is freed. The caps are the only state, so calls need no
 * particular order. Output parameters are not treated alike: the connection count and the password
 * length are set to zero, while the other output arguments stay as the caller left them.
 */
#pragma once
#include "transport/NetPeerInterface.h"
#include "transport/Packet.h"

// A peer without sockets or threads whose every operation does nothing and answers with nothing
// (false, 0, null, unassigned; -1 where the real peer means "no such system"), so a test double
// overrides only what it records, scripts or checks.
class StubPeer : public Net::NetPeerInterface {
public:
    // Reports a failed start, so a double for code that checks this result has to override it
    // before anything later in that code runs.
    bool Initialize(std::uint16_t, std::uint16_t, int, const char*) override { return false; }
    void InitializeSecurity(const char*, const char*, const char*, const char*) override {}
    void DisableSecurity() override {}
    void SetMaximumIncomingConnections(std::uint16_t) override {}
    std::uint16_t GetMaximumIncomingConnections() const override { return 0; }
    void SetIncomingPassword(const char*, int) override {}
    // Only the length is written, through a pointer that must not be null. The text buffer gets no
    // terminator, so a caller has to go by the length.
    void GetIncomingPassword(char*, int* length) override { *length = 0; }
    bool Connect(const char*, std::uint16_t, const char*, int) override { return false; }
    void Disconnect(std::uint32_t, std::uint8_t) override {}
    bool IsActive() const override { return false; }
    // The count is written without a null check and the array is left untouched, so a caller that
    // loops up to the count reads no entry.
    bool GetConnectionList(PlayerID*, std::uint16_t* count) const override
    {
        *count = 0;
        return false;
    }
    // Overriding just one of the two Send overloads in a subclass hides the other for calls made
    // through the subclass type. Calls through the interface still reach both.
    bool Send(const char*, int, PacketPriority, DeliveryMode, std::uint8_t, PlayerID, bool) override { return false; }
    bool Send(Net::BitStream*, PacketPriority, DeliveryMode, std::uint8_t, PlayerID, bool) override { return false; }
    // Null ends a loop that drains packets on its first pass. An override that returns packets
    // must make them so that ::DeallocatePacket can free them, or override DeallocatePacket as
    // well.
    Packet* Receive() override { return nullptr; }
    // The stub hands out no packets, so any packet given back was made by the test.
    void DeallocatePacket(Packet* packet) override { ::DeallocatePacket(packet); }
    std::uint16_t GetMaxConnections() const override { return 0; }
    void RegisterRPC(const char*, Net::RPCHandler) override {}
    void RegisterMemberRPC(const char*, Net::MemberRPCHandler) override {}
    void UnregisterRPC(const char*) override {}
    // The stream passed as the last argument is never written, so a caller must not expect content
    // in it after the false result.
    bool CallRPC(const char*, const char*, std::uint32_t, PacketPriority, DeliveryMode, std::uint8_t, PlayerID, bool,
                 bool, NetworkID, Net::BitStream*) override
    {
        return false;
    }
    bool CallRPC(const char*, Net::BitStream*, PacketPriority, DeliveryMode, std::uint8_t, PlayerID, bool, bool,
                 NetworkID, Net::BitStream*) override
    {
        return false;
    }
    void CloseConnection(PlayerID, bool, std::uint8_t) override {}
    // This lookup and the reverse one below agree that nobody is connected: no player has an index
    // and no index has a player.
    int GetIndexFromPlayerID(PlayerID) override { return -1; }
    PlayerID GetPlayerIDFromIndex(int) override { return UNASSIGNED_PLAYER_ID; }
    void AddToBanList(const char*, std::uint32_t) override {}
    void RemoveFromBanList(const char*) override {}
    void ClearBanList() override {}
    bool IsBanned(const char*) override { return false; }
    void Ping(PlayerID) override {}
    void Ping(const char*, std::uint16_t, bool) override {}
    // A result of 0 could pass for a very fast connection, so the ping queries answer -1 instead.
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
    int GetMTUSize() const override { return 0; }
    unsigned GetNumberOfAddresses() override { return 0; }
    const char* GetLocalIP(unsigned) override { return nullptr; }
    const char* PlayerIDToDottedIP(PlayerID) const override { return nullptr; }
    // The PlayerID behind the pointer is not assigned, so a caller that reads it afterwards sees
    // whatever it held before the call.
    void IPToPlayerID(const char*, std::uint16_t, PlayerID*) override {}
    void AllowConnectionResponseIPMigration(bool) override {}
    void AdvertiseSystem(const char*, std::uint16_t, const char*, int) override {}
    void SetRemoteLayerInterval(int) override {}
    void SetRemoteLayerTimeout(int) override {}
    void SetFrequencyTracking(bool) override {}
    // The 256 counters are not filled, and only the false result tells the caller so.
    bool GetSentByteFrequencies(std::uint32_t[256]) override { return false; }
    bool BuildCompressionTree(const std::uint32_t[256], bool) override { return false; }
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
    TransportStatistics* GetTrafficStatistics(PlayerID) override { return nullptr; }
    Net::RPCRegistry* GetRPCRegistry(PlayerID) override { return nullptr; }
    // Keeps a copy, so a test can check through the getter or the public field what the code under
    // test has set.
    void SetReliabilityCaps(const Net::ReliabilityCaps& newCaps) override { caps = newCaps; }
    Net::ReliabilityCaps GetReliabilityCaps() const override { return caps; }
    // The requested caps are dropped and the stored ones stay as they are, so a raise followed by
    // GetReliabilityCapsFor shows no change.
    std::uint64_t RaiseReliabilityCapsFor(PlayerID, const Net::ReliabilityCaps&) override { return 0; }
    void LowerReliabilityCapsFor(PlayerID, std::uint64_t) override {}
    // Every player gets the one shared set, whatever PlayerID is passed.
    Net::ReliabilityCaps GetReliabilityCapsFor(PlayerID) const override { return caps; }
    std::uint64_t GetConnectionId(PlayerID) const override { return 0; }
    void SetLogFunction(Net::LogFunction) override {}

    Net::ReliabilityCaps caps;
};
