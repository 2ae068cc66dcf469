#pragma once
#include "MemoryNetwork.h"
#include "transport/BitStream.h"
#include "transport/ReliabilityLayer.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Bytes from a string of bit groups such as "1 0010 0"; the last byte is filled with zero bits.
inline std::vector<unsigned char> bitsToBytes(const std::string& groups)
{
    std::vector<unsigned char> out;
    int used = 0;
    for (char c : groups) {
        if (c != '0' && c != '1')
            continue;
        if (used % 8 == 0)
            out.push_back(0);
        if (c == '1')
            out.back() |= static_cast<unsigned char>(0x80 >> (used % 8));
        ++used;
    }
    return out;
}

// Hands what an endpoint receives to one layer.
class LayerReceiver : public Net::DatagramReceiver {
public:
    explicit LayerReceiver(Net::ReliabilityLayer& layer) : layer(layer) {}
    void ProcessNetworkPacket(std::uint32_t address, std::uint16_t port, char* data, int length) override
    {
        if (!layer.HandleDatagram(reinterpret_cast<unsigned char*>(data), length, PlayerID{address, port}))
            ++invalid;
    }
    Net::ReliabilityLayer& layer;
    int invalid = 0;
};

struct Message {
    std::vector<unsigned char> bytes;
    std::uint32_t bits;
};

// A message of `size` bytes (at least 5) whose first byte tells its kind and the next four
// its number, so a test can tell what arrived and in which order.
inline std::vector<unsigned char> tagged(unsigned char kind, std::uint32_t n, std::size_t size)
{
    std::vector<unsigned char> bytes(std::max<std::size_t>(size, 5), static_cast<unsigned char>(n * 31));
    bytes[0] = kind;
    for (int i = 0; i < 4; ++i)
        bytes[1 + i] = static_cast<unsigned char>(n >> (8 * i));
    return bytes;
}

inline std::uint32_t numberOf(const Message& m)
{
    return m.bytes[1] | (m.bytes[2] << 8) | (m.bytes[3] << 16) | (static_cast<std::uint32_t>(m.bytes[4]) << 24);
}

// Two layers talking over a MemoryNetwork on its fake clock, their own or one that other pairs
// share (each pair at its own ports).
struct LayerPair {
    static constexpr int kMtu = 576;

    explicit LayerPair(std::uint32_t seed = 1) : LayerPair(std::make_unique<MemoryNetwork>(seed), nullptr, 0) {}
    LayerPair(MemoryNetwork& shared, std::uint16_t portOffset) : LayerPair(nullptr, &shared, portOffset) {}

private:
    LayerPair(std::unique_ptr<MemoryNetwork> own, MemoryNetwork* shared, std::uint16_t portOffset)
        : owned(std::move(own)),
          network(shared ? *shared : *owned),
          endA(network.Add(PlayerID{0x0100007F, static_cast<std::uint16_t>(1000 + portOffset)})),
          endB(network.Add(PlayerID{0x0100007F, static_cast<std::uint16_t>(2000 + portOffset)})),
          toA(a),
          toB(b)
    {
        for (Net::ReliabilityLayer* layer : {&a, &b}) {
            layer->SetClock([this] { return network.now; });
            layer->Reset(true);
        }
    }

public:
    bool send(Net::ReliabilityLayer& from, const std::vector<unsigned char>& bytes, DeliveryMode mode,
              std::uint8_t channel = 0, PacketPriority priority = PRIORITY_HIGH)
    {
        return from.Send(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size() * 8),
                         priority, mode, channel, true, kMtu);
    }

    // One cycle of both sides, as the peer's update thread runs it, then the clock moves on (a pair
    // on a shared network leaves that to the last pair cycled).
    void cycle(std::uint64_t stepUs = 10000)
    {
        int error = 0;
        while (endA.ReceiveDatagram(&toA, &error) > 0) {
        }
        while (endB.ReceiveDatagram(&toB, &error) > 0) {
        }
        a.Update(&endA, endB.Address(), kMtu);
        b.Update(&endB, endA.Address(), kMtu);
        collect(a, atA);
        collect(b, atB);
        network.now += stepUs;
    }

    static void collect(Net::ReliabilityLayer& layer, std::vector<Message>& into)
    {
        unsigned char* payload = nullptr;
        while (std::uint32_t bits = layer.Receive(&payload)) {
            into.push_back({std::vector<unsigned char>(payload, payload + (bits + 7) / 8), bits});
            delete[] payload;
        }
    }

    std::unique_ptr<MemoryNetwork> owned;
    MemoryNetwork& network;
    Net::ReliabilityLayer a, b;
    MemoryNetwork::Endpoint& endA;
    MemoryNetwork::Endpoint& endB;
    LayerReceiver toA, toB;
    std::vector<Message> atA, atB;
};

// Rewrites a datagram record by record into out: each record stays when keep says so (keep may take
// a copy of the ones it drops, or change the ones it keeps), each acknowledged serial unless
// keepAck (when given) says no. False when nothing is left.
inline bool rewriteDatagram(const char* data, int length, const std::function<bool(InternalPacket&)>& keep,
                            Net::BitStream& out, const std::function<bool(std::uint16_t)>& keepAck = {})
{
    Net::ReliabilityLayer scratch;
    Net::BitStream in(reinterpret_cast<const unsigned char*>(data), static_cast<unsigned>(length), false);
    bool acks = false;
    in.Read(acks);
    DataStructures::RangeList<std::uint16_t> copy;
    if (acks) {
        DataStructures::RangeList<std::uint16_t> ranges;
        ranges.Deserialize(&in);
        for (unsigned i = 0; i < ranges.Size(); ++i)
            for (std::uint32_t s = ranges[i].minIndex; s <= ranges[i].maxIndex; ++s)
                if (!keepAck || keepAck(static_cast<std::uint16_t>(s)))
                    copy.Insert(static_cast<std::uint16_t>(s));
    }
    acks = copy.Size() > 0;
    out.Write(acks);
    if (acks)
        copy.Serialize(&out, 1 << 20, false);
    bool any = acks;
    while (InternalPacket* p = scratch.ReadMessageRecord(in, 0)) {
        if (keep(*p)) {
            Net::ReliabilityLayer::WriteMessageRecord(out, *p);
            any = true;
        }
        scratch.ReleaseRecord(p);
    }
    return any;
}

// Captures what a layer sends, without delivering it.
class CapturingSocket : public Net::DatagramSocket {
public:
    int SendDatagram(const char* data, int length, std::uint32_t, std::uint16_t) override
    {
        datagrams.emplace_back(data, data + length);
        return 0;
    }
    int ReceiveDatagram(Net::DatagramReceiver*, int* errorCode) override
    {
        *errorCode = 0;
        return 0;
    }
    std::vector<std::vector<unsigned char>> datagrams;
};
