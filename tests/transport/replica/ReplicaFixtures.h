#pragma once
#include "fuzz/transport/console/CheckingPeer.h"
#include "transport/MessageIdentifiers.h"
#include "transport/Packet.h"
#include "transport/replica/ReplicaManager.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// A socketless peer that keeps every message the manager sends and every connection it closes.
class RecordingPeer : public CheckingPeer {
public:
    struct Sent {
        std::vector<unsigned char> bytes;
        PlayerID target;
        PacketPriority priority;
        DeliveryMode reliability;
        std::uint8_t channel;
    };

    bool Send(const char* data, int length, PacketPriority priority, DeliveryMode reliability, std::uint8_t channel,
              PlayerID target, bool) override
    {
        sent.push_back(Sent{std::vector<unsigned char>(data, data + length), target, priority, reliability, channel});
        return true;
    }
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
        for (const Sent& s : sent)
            ids.push_back(s.bytes.size() > 5 && s.bytes[0] == 38 ? s.bytes[5] : s.bytes.empty() ? -1 : s.bytes[0]);
        return ids;
    }

    std::vector<Sent> sent;
    std::vector<PlayerID> closed;
};

// A replicated object whose answers are scripted per operation (DONE when nothing is queued)
// and which records what it was given. Its state is one 32-bit value.
class TestReplica : public Net::Replica {
public:
    using Result = Net::ReplicaReturnResult;

    explicit TestReplica(bool authority = true) : authority(authority) {}

    bool IsNetworkIDAuthority() const override { return authority; }

    Result WriteConstruction(NetTime, PlayerID, Net::BitStream* out, bool* timestamp) override
    {
        out->Write(value);
        *timestamp = stampConstruction;
        return Next(construction);
    }
    void WriteDestruction(Net::BitStream* out, PlayerID) override { out->Write(static_cast<std::uint32_t>(0xDEADu)); }
    Result OnDestructionReceived(Net::BitStream*, PlayerID) override
    {
        ++destructionsReceived;
        return Next(destructionReceived);
    }
    Result WriteScopeChange(bool inScope, Net::BitStream* out, NetTime, PlayerID) override
    {
        out->Write(inScope);
        return Next(scope);
    }
    Result OnScopeChangeReceived(Net::BitStream* in, PlayerID) override
    {
        bool inScope = false;
        if (!in->Read(inScope))
            return Net::REPLICA_CANCEL_PROCESS;
        scopesReceived.push_back(inScope);
        return Next(scopeReceived);
    }
    Result WriteUpdate(bool* timestamp, Net::BitStream* out, NetTime, PacketPriority*, DeliveryMode*, NetTime,
                       PlayerID) override
    {
        *timestamp = stampUpdate;
        const Result result = Next(update);
        out->Write(value);
        if (result == Net::REPLICA_PROCESS_REPEAT)
            ++value;
        return result;
    }
    Result ReadUpdate(Net::BitStream* in, NetTime timestamp, NetTime, PlayerID) override
    {
        std::uint32_t v = 0;
        if (!in->Read(v))
            return Net::REPLICA_CANCEL_PROCESS;
        const Result result = Next(readUpdate);
        if (result == Net::REPLICA_PROCESS_DONE) {
            updatesReceived.push_back(v);
            lastTimestamp = timestamp;
        }
        return result;
    }

    static Result Next(std::deque<Result>& queue)
    {
        if (queue.empty())
            return Net::REPLICA_PROCESS_DONE;
        const Result result = queue.front();
        queue.pop_front();
        return result;
    }

    bool authority;
    bool stampConstruction = false;
    bool stampUpdate = false;
    std::uint32_t value = 0;
    std::deque<Result> construction, scope, update, destructionReceived, scopeReceived, readUpdate;
    int destructionsReceived = 0;
    std::vector<bool> scopesReceived;
    std::vector<std::uint32_t> updatesReceived;
    NetTime lastTimestamp = 0;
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
    if (result != Net::PLUGIN_KEEP)
        DeallocatePacket(packet);
    return result;
}
