/*
 * Turns the calls a plugin makes into plain records that a test can read back afterwards. Both
 * forms of Send end in the stream form, so a raw buffer and a stream leave the same kind of
 * record. The traffic map links the two directions: the test creates an entry, Send raises its
 * queue count, and GetTrafficStatistics reports it. Nothing here lowers that count again, so a
 * test that wants the queue drained must reset it. Inbound traffic is built separately, by
 * packetFrom.
 */
#pragma once
// A stand-in for the peer that a database plugin talks to: it keeps what the plugin sends, bans,
// closes and pings, and answers connection and traffic questions from fields the test sets.
#include "tests/transport/StubPeer.h"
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
    // Gives 0 for an empty message, so check bytes as well where a first byte of 0 matters.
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

class RecordingPeer : public StubPeer {
public:
    std::vector<SentMessage> sent;
    std::vector<BanCall> bans;
    std::vector<PlayerID> closes;
    std::vector<PingCall> pings;
    // Keeps the order across the separate vectors, for example that a ban came before a close;
    // pings are not entered here.
    std::vector<std::string> events; // "send", "ban", "close" in call order
    std::vector<PlayerID> connected;
    // Traffic figures per system; a system without an entry has no connection.
    std::map<std::pair<std::uint32_t, std::uint16_t>, TransportStatistics> traffic;

    // Creates a zeroed entry when there is none, so even reading through this makes the system
    // count as connected.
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
        // Looks up with find rather than the index operator, so that sending to an unknown system
        // does not give it a connection. Only the target's own entry is counted, even for a
        // broadcast.
        auto it = traffic.find({target.BinaryAddress, target.Port});
        if (it != traffic.end())
            ++it->second.messagesInSendBuffer[priority];
        return true;
    }
    bool Send(const char* data, int length, PacketPriority priority, DeliveryMode reliability,
              std::uint8_t channel, PlayerID target, bool broadcast) override
    {
        Net::BitStream stream(data, static_cast<unsigned>(length), true);
        // Recording is left to the stream form, so one call adds one message and one event.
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
    using StubPeer::Ping;
    void Ping(const char* host, std::uint16_t port, bool onlyAccepting) override
    {
        pings.push_back(PingCall{host, port, onlyAccepting});
    }
    int GetIndexFromPlayerID(PlayerID id) override
    {
        // The index is the position in connected, which is independent of traffic; a test that
        // needs both answers fills both.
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
        // Hands out a copy held in one member: the next successful call overwrites it for
        // whichever system was asked before, and writes through the pointer do not reach traffic.
        statistics = it->second;
        return &statistics;
    }

    // Answers that differ from the stub's.
    bool Initialize(std::uint16_t, std::uint16_t, int, const char*) override { return true; }
    bool IsActive() const override { return true; }
    bool GetConnectionList(PlayerID*, std::uint16_t* count) const override
    {
        *count = 0;
        return true;
    }
    int GetMTUSize() const override { return 576; }
    const char* GetLocalIP(unsigned) override { return ""; }
    const char* PlayerIDToDottedIP(PlayerID) const override { return ""; }

private:
    TransportStatistics statistics{};
};

// A packet as the peer would hand it to a plugin: the bytes of a stream from a sender.
inline Packet* packetFrom(const Net::BitStream& stream, PlayerID sender)
{
    const auto length = static_cast<std::uint32_t>(stream.GetByteCount());
    Packet* packet = CreatePacket(length);
    // An empty stream skips the copy but still yields a packet.
    if (length)
        std::memcpy(packet->data, stream.GetBuffer(), length);
    packet->playerId = sender;
    packet->senderIndex = 0;
    packet->bitCount = static_cast<std::uint32_t>(stream.GetUsedBitCount());
    return packet;
}
