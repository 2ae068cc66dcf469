/*
 * Stands in for the network client in tests: outgoing traffic is copied into public vectors and
 * incoming traffic is supplied by the test. A test calls Queue to put packets where Receive will
 * find them, and Invoke to run a handler that the code under test passed to RegisterRPC. Send and
 * the short form of CallRPC append to sent and calls in call order, so a test can check both
 * content and sequence. A packet belongs to the queue until Receive hands it out, after which the
 * receiver must give it back through DeallocatePacket. Result fields such as connectResult and
 * serverConnected are set by the test and returned unchanged.
 */
#pragma once
// A client transport that records what the bot sends and answers everything else with nothing.

#include "transport/RPCRegistry.h"
#include "transport/BitStream.h"
#include "transport/NetClientInterface.h"
#include "transport/Packet.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

// One Send call. The bytes are a copy taken during the call, so the sender may reuse its buffer at
// once.
struct SentMessage {
    std::vector<unsigned char> bytes;
    PacketPriority priority;
    DeliveryMode reliability;
    std::uint8_t channel;
    std::uint32_t at; // the bot's clock when it was sent
};

// A remote procedure call as the bot made it: the call's name and its argument bytes.
struct SentCall {
    std::string name;
    std::vector<unsigned char> args;
    // The exact number of bits used, kept beside args because a byte count cannot tell how much of
    // the last byte is filled.
    std::uint32_t bits;
    PacketPriority priority;
    DeliveryMode reliability;
    std::uint8_t channel;
    bool timestamp;
};

class FakeNetClient : public Net::NetClientInterface {
public:
    std::vector<SentMessage> sent;
    std::vector<SentCall> calls;
    // Optional time source for SentMessage::at. While it is null, messages are stamped 0. It is a
    // plain function pointer, so a lambda with captures does not fit.
    std::uint32_t (*clock)() = nullptr;

    // What the game object did with the connection.
    bool connectResult = true;
    std::string connectHost, password;
    // The local port starts at 1 and connectSleep at -1, so a test can tell a passed 0 from a
    // Connect that was not called.
    std::uint16_t connectPort = 0, connectLocalPort = 1;
    int connectSleep = -1;
    // Block and channel of each Disconnect, in call order.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> disconnects;
    // What IsServerConnected returns. Connect and Disconnect leave it alone, so a test that needs
    // a change must set it.
    bool serverConnected = true;
    // Registered call handlers by name (the first registration of a name holds).
    std::map<std::string, Net::RPCHandler> handlers;
    // Names passed to UnregisterRPC, including ones that had no handler.
    std::vector<std::string> unregistered;
    // Messages Receive hands out, and how many came back.
    std::deque<::Packet*> incoming;
    // Called when Receive finds nothing queued (a transport that queues a notice late).
    std::function<void()> onEmptyReceive;
    // Counts packets returned through the member DeallocatePacket. Those freed by the destructor
    // are not included.
    int deallocated = 0;

    ~FakeNetClient() override
    {
        // Frees just the packets still queued. One that Receive has handed out is no longer in the
        // deque, so it is not freed twice.
        for (::Packet* p : incoming)
            ::DeallocatePacket(p);
    }

    void Queue(const std::vector<unsigned char>& bytes)
    {
        ::Packet* p = CreatePacket(static_cast<std::uint32_t>(bytes.size()));
        // An empty message still becomes a packet of size 0, and its data pointer is then not
        // used.
        if (!bytes.empty())
            std::copy(bytes.begin(), bytes.end(), p->data);
        incoming.push_back(p);
    }

    // Runs the handler registered under name with these argument bytes; false when none is.
    bool Invoke(const std::string& name, std::vector<unsigned char> args, std::uint32_t bits)
    {
        auto it = handlers.find(name);
        if (it == handlers.end())
            return false;
        // Value-initialised, so fields not set below reach the handler as zero or null.
        Net::RPCInvocation call{};
        // args is this function's own copy: the handler may write to it but must not keep the
        // pointer after returning.
        call.args = args.empty() ? nullptr : args.data();
        call.argBits = bits;
        it->second(&call);
        return true;
    }
    // Copies the stream's bytes and passes its used bit count along, so the handler works on the
    // copy and not on the stream's buffer.
    bool Invoke(const std::string& name, Net::BitStream& bs)
    {
        const unsigned char* b = bs.GetBuffer();
        return Invoke(name, std::vector<unsigned char>(b, b + bs.GetByteCount()),
                      static_cast<std::uint32_t>(bs.GetUsedBitCount()));
    }

    // Records the attempt and returns connectResult, whether or not a server would exist. The
    // unnamed fourth argument is dropped, and a null host is stored as empty text.
    bool Connect(const char* host, std::uint16_t port, std::uint16_t localPort, std::uint32_t, int sleep) override
    {
        connectHost = host ? host : "";
        connectPort = port;
        connectLocalPort = localPort;
        connectSleep = sleep;
        return connectResult;
    }
    void Disconnect(std::uint32_t block, std::uint8_t channel) override { disconnects.emplace_back(block, channel); }
    void InitializeSecurity(const char*, const char*) override {}
    void SetPassword(const char* text) override { password = text ? text : ""; }
    // Stays false even after SetPassword; a test reads the password field instead.
    bool IsPasswordSet() override { return false; }
    bool Send(const char* data, int length, PacketPriority priority, DeliveryMode reliability,
              std::uint8_t channel) override
    {
        // The range is built from data and length, so length must not be negative. No text
        // terminator is looked for, and zero bytes are kept.
        sent.push_back({std::vector<unsigned char>(data, data + length), priority, reliability, channel,
                        clock ? clock() : 0});
        return true;
    }
    bool Send(Net::BitStream* bs, PacketPriority priority, DeliveryMode reliability, std::uint8_t channel) override
    {
        // The stream must not be null here, unlike in the recording CallRPC below.
        const unsigned char* b = bs->GetBuffer();
        sent.push_back({std::vector<unsigned char>(b, b + bs->GetByteCount()), priority, reliability, channel,
                        clock ? clock() : 0});
        return true;
    }
    ::Packet* Receive() override
    {
        // The hook runs before the second empty check, so a packet it queues is returned by this
        // same call. It runs on each Receive that finds the queue empty; a hook that queues every
        // time would keep a loop that drains until null from ending.
        if (onEmptyReceive && incoming.empty())
            onEmptyReceive();
        if (incoming.empty())
            return nullptr;
        ::Packet* p = incoming.front();
        incoming.pop_front();
        return p;
    }
    void DeallocatePacket(::Packet* p) override
    {
        ++deallocated;
        ::DeallocatePacket(p);
    }
    void SendServerPing() override {}
    void SendServerPing(const char*, std::uint16_t, std::uint16_t, bool) override {}
    int GetAveragePing() override { return -1; }
    int GetLastPing() override { return -1; }
    int GetLowestPing() override { return -1; }
    int GetOtherClientPing(PlayerID) override { return -1; }
    void EnableOccasionalPing() override {}
    void DisableOccasionalPing() override {}
    bool IsServerConnected() override { return serverConnected; }
    std::uint32_t GetSharedRandomNumber() override { return 0; }
    bool BuildCompressionTree(const std::uint32_t[256], bool) override { return false; }
    bool DeleteCompressionTree(bool) override { return false; }
    // emplace does not overwrite, so a name must be unregistered before a new handler for it takes
    // effect.
    void RegisterRPC(const char* name, Net::RPCHandler handler) override { handlers.emplace(name, handler); }
    // Member handlers are not stored, so Invoke cannot reach them.
    void RegisterMemberRPC(const char*, Net::MemberRPCHandler) override {}
    void UnregisterRPC(const char* name) override
    {
        unregistered.emplace_back(name);
        handlers.erase(name);
    }
    // This form and the next report failure and record nothing. Calls made through them do not
    // show up in calls.
    bool CallRPC(const char*, const char*, std::uint32_t, PacketPriority, DeliveryMode, std::uint8_t, bool, NetworkID,
                 Net::BitStream*) override
    {
        return false;
    }
    bool CallRPC(const char*, Net::BitStream*, PacketPriority, DeliveryMode, std::uint8_t, bool, NetworkID,
                 Net::BitStream*) override
    {
        return false;
    }
    bool CallRPC(const char* name, Net::BitStream* bs, PacketPriority priority, DeliveryMode reliability,
                 std::uint8_t channel, bool timestamp) override
    {
        // A null stream is a call without arguments: the range from null to null + 0 gives an
        // empty vector, and bits is 0.
        const unsigned char* b = bs ? bs->GetBuffer() : nullptr;
        const std::size_t n = bs ? bs->GetByteCount() : 0;
        calls.push_back({name, std::vector<unsigned char>(b, b + n), bs ? static_cast<std::uint32_t>(bs->GetUsedBitCount()) : 0,
                         priority, reliability, channel, timestamp});
        return true;
    }
    void SetFrequencyTracking(bool) override {}
    bool GetSentByteFrequencies(std::uint32_t[256]) override { return false; }
    float GetSendCompressionRatio() const override { return 0; }
    float GetReceiveCompressionRatio() const override { return 0; }
    void AddPlugin(Net::PluginInterface*) override {}
    void RemovePlugin(Net::PluginInterface*) override {}
    Net::BitStream* GetServerStaticData() override { return nullptr; }
    void SetServerStaticData(const char*, int) override {}
    Net::BitStream* GetClientStaticData(PlayerID) override { return nullptr; }
    void SetClientStaticData(PlayerID, const char*, int) override {}
    void SendStaticDataToServer() override {}
    PlayerID GetServerAddress() override { return UNASSIGNED_PLAYER_ID; }
    PlayerID GetOwnAddress() override { return UNASSIGNED_PLAYER_ID; }
    PlayerID GetInternalID() const override { return UNASSIGNED_PLAYER_ID; }
    const char* PlayerIDToDottedIP(PlayerID) const override { return ""; }
    void RequeuePacket(::Packet*, bool) override {}
    void SetRouter(Net::RouterInterface*) override {}
    void ClearRouter(Net::RouterInterface*) override {}
    void SetTimeoutTime(std::uint32_t) override {}
    bool SetMTUSize(int) override { return false; }
    // Fixed, since SetMTUSize refuses each change.
    int GetMTUSize() const override { return 576; }
    void AllowConnectionResponseIPMigration(bool) override {}
    void AdvertiseSystem(const char*, std::uint16_t, const char*, int) override {}
    TransportStatistics* GetTrafficStatistics() override { return nullptr; }
    void ApplyNetworkSimulator(double, std::uint16_t, std::uint16_t) override {}
    bool IsNetworkSimulatorActive() const override { return false; }
    std::uint16_t GetAssignedIndex() override { return 0; }
};
