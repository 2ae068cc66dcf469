/*
 * Lets replica manager tests run without sockets by standing in for both ends of the traffic.
 * Outgoing messages and closed connections end up in the vectors of RecordingPeer, where a test
 * reads them after driving the manager. Incoming traffic goes the other way: Deliver wraps bytes
 * in a packet and passes it to the manager as if a participant had sent it.
 */
#pragma once
#include "fuzz/transport/console/CheckingPeer.h"
#include "transport/MessageIdentifiers.h"
#include "transport/Packet.h"
#include "transport/replica/ReplicaManager.h"
#include "TestReplica.h"

#include <cstdint>
#include <string>
#include <vector>

// A socketless peer that keeps every message the manager sends and every connection it closes.
class RecordingPeer : public CheckingPeer {
public:
    // One send with its own copy of the bytes, so it stays valid after the caller's buffer is
    // reused.
    struct Sent {
        std::vector<unsigned char> bytes;
        PlayerID target;
        PacketPriority priority;
        DeliveryMode reliability;
        std::uint8_t channel;
    };

    // Reports success every time; the broadcast flag is not kept.
    bool Send(const char* data, int length, PacketPriority priority, DeliveryMode reliability, std::uint8_t channel,
              PlayerID target, bool) override
    {
        sent.push_back(Sent{std::vector<unsigned char>(data, data + length), target, priority, reliability, channel});
        return true;
    }
    // Passes the stream's bytes to the overload above, so both kinds of send end up in one list in
    // order.
    bool Send(Net::BitStream* stream, PacketPriority priority, DeliveryMode reliability, std::uint8_t channel,
              PlayerID target, bool broadcast) override
    {
        return Send(reinterpret_cast<const char*>(stream->GetBuffer()), stream->GetByteCount(), priority, reliability,
                    channel, target, broadcast);
    }
    void CloseConnection(PlayerID target, bool, std::uint8_t) override { closed.push_back(target); }

    // The message id of each send (after a time stamp), in order.
    std::vector<int> Ids() const
    {
        std::vector<int> ids;
        // A message longer than five bytes that starts with 38 has its id behind the four-byte
        // time, at offset 5; others have it first. An empty message gives -1.
        for (const Sent& s : sent)
            ids.push_back(s.bytes.size() > 5 && s.bytes[0] == 38 ? s.bytes[5] : s.bytes.empty() ? -1 : s.bytes[0]);
        return ids;
    }

    std::vector<Sent> sent;
    std::vector<PlayerID> closed;
};

inline PlayerID Participant(std::uint16_t port)
{
    return PlayerID{0x0100007Fu, port};
}

// Hands bytes to the manager as a packet from sender; returns what the manager made of it.
inline Net::PluginReceiveResult Deliver(Net::ReplicaManager& manager, Net::NetPeerInterface& peer, PlayerID sender,
                                        const std::vector<unsigned char>& bytes)
{
    Packet* packet = CreatePacket(static_cast<std::uint32_t>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        packet->data[i] = bytes[i];
    packet->bitCount = static_cast<std::uint32_t>(bytes.size() * 8);
    packet->playerId = sender;
    packet->senderIndex = 0;
    const Net::PluginReceiveResult result = manager.OnReceive(&peer, packet);
    // On PLUGIN_KEEP the packet stays with the manager, and freeing it here would leave the
    // manager a dangling pointer. For other results it is still ours to free.
    if (result != Net::PLUGIN_KEEP)
        DeallocatePacket(packet);
    return result;
}
