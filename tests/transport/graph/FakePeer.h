/*
 * Stands in for a network peer so that a single plugin can be tested in memory. Calls that would
 * reach the network append to public vectors and report success, and nothing is delivered.
 * Connection questions are answered from `connections`, `pings` and `unfinished`, which Link,
 * Unlink and LinkUnfinished keep in step, so a test sets up links before it exercises the plugin
 * and reads the recorded vectors afterwards. MakePacket builds the input for a plugin, while
 * streamBytes and fakeSystem help to compare output and name systems.
 */
#pragma once
#include "transport/BitStream.h"
#include "tests/transport/StubPeer.h"
#include "transport/Packet.h"
#include "transport/StringCompressor.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A peer without sockets or threads for driving one plugin: it records what the plugin sends,
// pings, connects and queues, and answers connection and ping questions from tables the test
// fills in.
class FakePeer : public StubPeer {
public:
    struct Sent {
        std::vector<unsigned char> bytes;
        // Exact length in bits, which for a stream can be less than bytes.size() * 8, as the last
        // byte may be partly used.
        int bits;
        PacketPriority priority;
        DeliveryMode reliability;
        std::uint8_t channel;
        PlayerID target;
    };
    struct Connected {
        std::string host;
        std::uint16_t port;
        std::string password;
    };
    struct UnconnectedPing {
        std::string host;
        std::uint16_t port;
        bool onlyReplyOnAcceptingConnections;
    };

    FakePeer() { Net::StringCompressor::AddReference(); }
    ~FakePeer() override
    {
        // Packets left in `queued` belong to this peer. A test that frees one itself must also
        // take it out of the vector, or it is freed twice.
        for (Packet* packet : queued)
            ::DeallocatePacket(packet);
        Net::StringCompressor::RemoveReference();
    }

    // A direct connection, and this system's address as that system sees it.
    void Link(PlayerID system, PlayerID ownAsSeen, int averagePing = 10)
    {
        connections[system] = ownAsSeen;
        pings[system] = averagePing;
    }
    void Unlink(PlayerID system)
    {
        // The entry in `pings` stays, so GetAveragePing still gives the old figure after
        // IsConnected has turned false.
        connections.erase(system);
        unfinished.erase(system);
    }
    // A slot for a system whose connection is still in its handshake, or closing.
    void LinkUnfinished(PlayerID system, PlayerID ownAsSeen)
    {
        // Being in `connections` as well gives the system an index and an external address while
        // IsConnected denies it. A later Link alone does not finish the handshake, since only
        // Unlink erases the mark.
        Link(system, ownAsSeen);
        unfinished.insert(system);
    }

    // A packet from a system, as the peer would offer it to plugins.
    static Packet* MakePacket(const std::vector<unsigned char>& bytes, PlayerID from)
    {
        // The caller owns the result until it is handed on, for example through RequeuePacket.
        Packet* packet = CreatePacket(static_cast<std::uint32_t>(bytes.size()));
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (!bytes.empty())
            std::memcpy(packet->data, bytes.data(), bytes.size());
        packet->length = static_cast<std::uint32_t>(bytes.size());
        packet->bitCount = packet->length * 8;
        packet->playerId = from;
        packet->senderIndex = 0;
        return packet;
    }

    std::vector<Sent> sent;
    std::vector<Connected> connects;
    std::vector<PlayerID> pingsSent;
    std::vector<UnconnectedPing> unconnectedPings;
    std::vector<Packet*> queued;
    std::map<PlayerID, PlayerID> connections;
    std::map<PlayerID, int> pings;
    std::set<PlayerID> unfinished;
    Net::RouterInterface* router = nullptr;
    // Filled by the test separately from `connections`, so an index from GetIndexFromPlayerID need
    // not lead back to the same system here.
    std::vector<PlayerID> slots; // GetPlayerIDFromIndex

    bool Initialize(std::uint16_t, std::uint16_t, int, const char*) override { return true; }
    bool IsActive() const override { return true; }
    bool GetConnectionList(PlayerID*, std::uint16_t* count) const override
    {
        *count = 0;
        return true;
    }
    std::uint16_t GetMaxConnections() const override { return 32; }
    bool SetMTUSize(int) override { return true; }
    int GetMTUSize() const override { return 576; }

    bool Connect(const char* host, std::uint16_t remotePort, const char* password, int passwordLength) override
    {
        // The explicit length keeps zero bytes inside a password. A null password is recorded as
        // empty, whatever length came with it.
        connects.push_back({host, remotePort, std::string(password ? password : "", password ? passwordLength : 0)});
        return true;
    }
    bool Send(const char* data, int length, PacketPriority priority, DeliveryMode reliability,
              std::uint8_t orderingChannel, PlayerID target, bool) override
    {
        // The target is not looked up, so sends to systems that were never linked are recorded
        // too.
        sent.push_back({std::vector<unsigned char>(data, data + length), length * 8, priority, reliability,
                        orderingChannel, target});
        return true;
    }
    bool Send(Net::BitStream* bitStream, PacketPriority priority, DeliveryMode reliability,
              std::uint8_t orderingChannel, PlayerID target, bool) override
    {
        const unsigned char* data = bitStream->GetBuffer();
        sent.push_back({std::vector<unsigned char>(data, data + bitStream->GetByteCount()),
                        bitStream->GetUsedBitCount(), priority, reliability, orderingChannel, target});
        return true;
    }
    int GetIndexFromPlayerID(PlayerID playerId) override
    {
        auto it = connections.find(playerId);
        // The index is the position in the map's key order, not a fixed slot: with two systems
        // linked, unlinking the first moves the second from 1 to 0.
        return it == connections.end() ? -1 : static_cast<int>(std::distance(connections.begin(), it));
    }
    bool IsConnected(PlayerID system) const override
    {
        return connections.contains(system) && !unfinished.contains(system);
    }
    PlayerID GetPlayerIDFromIndex(int index) override
    {
        if (index >= 0 && static_cast<std::size_t>(index) < slots.size())
            return slots[static_cast<std::size_t>(index)];
        return UNASSIGNED_PLAYER_ID;
    }
    void Ping(PlayerID target) override { pingsSent.push_back(target); }
    void Ping(const char* host, std::uint16_t remotePort, bool onlyReplyOnAcceptingConnections) override
    {
        unconnectedPings.push_back({host, remotePort, onlyReplyOnAcceptingConnections});
    }
    int GetAveragePing(PlayerID playerId) override
    {
        auto it = pings.find(playerId);
        return it == pings.end() ? -1 : it->second;
    }
    PlayerID GetExternalID(PlayerID target) const override
    {
        auto it = connections.find(target);
        return it == connections.end() ? UNASSIGNED_PLAYER_ID : it->second;
    }
    const char* PlayerIDToDottedIP(PlayerID playerId) const override { return playerId.FormatAddress(false); }
    void IPToPlayerID(const char* host, std::uint16_t remotePort, PlayerID* playerId) override
    {
        playerId->SetBinaryAddress(host);
        playerId->Port = remotePort;
    }
    void RequeuePacket(Packet* packet, bool) override { queued.push_back(packet); }
    void SetRouter(Net::RouterInterface* newRouter) override { router = newRouter; }
    void ClearRouter(Net::RouterInterface* oldRouter) override
    {
        // Clearing a router that has since been replaced leaves the newer one in place.
        if (router == oldRouter)
            router = nullptr;
    }
};

// The bytes written so far.
inline std::vector<unsigned char> streamBytes(const Net::BitStream& stream)
{
    return std::vector<unsigned char>(stream.GetBuffer(), stream.GetBuffer() + stream.GetByteCount());
}

// 10.0.0.n:port, an address that only names a system in these tests.
inline PlayerID fakeSystem(std::uint8_t n, std::uint16_t port = 5000)
{
    PlayerID id{};
    std::string text = "10.0.0." + std::to_string(n);
    id.SetBinaryAddress(text.c_str());
    id.Port = port;
    return id;
}
