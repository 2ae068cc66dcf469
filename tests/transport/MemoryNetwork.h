#pragma once
#include "transport/DatagramSocket.h"
#include "transport/PlayerID.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

// An in-memory datagram network on a shared fake clock, with seeded loss, duplication and
// reordering, so lossy-link tests are exact and fast.
class MemoryNetwork {
public:
    struct Conditions {
        double loss = 0;        // chance a datagram vanishes
        double duplicate = 0;   // chance it arrives twice
        double reorder = 0;     // chance it is held back by up to reorderUs
        std::uint64_t latencyUs = 5000;
        std::uint64_t reorderUs = 30000;
        // A drop-tail bottleneck each way: bottleneckBps (0 = none) drains a queue that holds at
        // most queueUs of sending; a datagram (with 28 bytes of IP and UDP headers) that finds it
        // fuller is dropped there.
        double bottleneckBps = 0;
        std::uint64_t queueUs = 0;
        // When set, the queue holds at most this many bytes instead of queueUs of sending.
        std::size_t queueBytes = 0;
        // Each datagram comes up to jitterUs later, drawn uniformly; unless jitterReorders, never
        // before one sent earlier the same way.
        std::uint64_t jitterUs = 0;
        bool jitterReorders = false;
    };
    // What reached a way's bottleneck and what it dropped: ours, and other traffic's (Offer).
    struct Bottleneck {
        std::uint64_t busyUntilUs = 0;
        std::uint64_t arrived = 0, dropped = 0;
        std::uint64_t otherArrived = 0, otherDropped = 0;
    };

    class Endpoint : public Net::DatagramSocket {
    public:
        Endpoint(MemoryNetwork& network, PlayerID address) : network(network), address(address) {}
        int SendDatagram(const char* data, int length, std::uint32_t binaryAddress, std::uint16_t port) override
        {
            network.carry(address, PlayerID{binaryAddress, port}, data, length);
            ++sent;
            return 0;
        }
        int ReceiveDatagram(Net::DatagramReceiver* receiver, int* errorCode) override
        {
            *errorCode = 0;
            auto it = inbox.begin();
            if (it == inbox.end() || it->first > network.now)
                return 0;
            auto [from, bytes] = std::move(it->second);
            inbox.erase(it);
            if (!bytes.empty())
                receiver->ProcessNetworkPacket(from.BinaryAddress, from.Port, reinterpret_cast<char*>(bytes.data()),
                                               static_cast<int>(bytes.size()));
            return 1;
        }
        PlayerID Address() const { return address; }
        std::size_t sent = 0;
        Bottleneck bottleneck; // of the way toward this endpoint
        // The bottleneck the way toward this endpoint goes through: its own, or one shared with
        // the ways toward other endpoints.
        Bottleneck* queue = &bottleneck;
        // Loss toward this endpoint when set (>= 0), in place of the conditions' loss.
        double lossToward = -1;

    private:
        friend class MemoryNetwork;
        MemoryNetwork& network;
        PlayerID address;
        std::uint64_t lastArrivalUs = 0;
        std::multimap<std::uint64_t, std::pair<PlayerID, std::vector<unsigned char>>> inbox;
    };

    explicit MemoryNetwork(std::uint32_t seed = 1) : random(seed) {}

    Endpoint& Add(PlayerID address)
    {
        endpoints.push_back(std::make_unique<Endpoint>(*this, address));
        return *endpoints.back();
    }
    Conditions conditions;
    std::uint64_t now = 1'000'000;
    // Sees every datagram that is not lost before it goes on: it may drop it (false) or rewrite it.
    std::function<bool(PlayerID from, PlayerID to, std::vector<unsigned char>& bytes)> filter;

    // Other traffic into the bottleneck toward `to`, at atUs (not before anything carried or
    // offered earlier): it takes its place in the queue, or is dropped, and goes no further.
    void Offer(Endpoint& to, std::size_t bytes, std::uint64_t atUs)
    {
        if (conditions.bottleneckBps <= 0)
            return;
        Bottleneck& b = *to.queue;
        ++b.otherArrived;
        if (!enqueue(b, bytes, atUs))
            ++b.otherDropped;
    }

private:
    // Queues a datagram of `bytes` (with 28 bytes of IP and UDP headers) at the bottleneck at
    // atUs; false when the queue is too full for it, else busyUntilUs is when it has left.
    bool enqueue(Bottleneck& b, std::size_t bytes, std::uint64_t atUs)
    {
        const std::uint64_t start = std::max(atUs, b.busyUntilUs);
        const bool full = conditions.queueBytes > 0
                              ? (start - atUs) * conditions.bottleneckBps / 8e6 + bytes + 28 > conditions.queueBytes
                              : start - atUs > conditions.queueUs;
        if (full)
            return false;
        b.busyUntilUs = start + static_cast<std::uint64_t>((bytes + 28) * 8 * 1e6 / conditions.bottleneckBps);
        return true;
    }

    void carry(PlayerID from, PlayerID to, const char* data, int length)
    {
        Endpoint* target = nullptr;
        for (auto& e : endpoints)
            if (e->address == to)
                target = e.get();
        if (!target || chance(target->lossToward >= 0 ? target->lossToward : conditions.loss))
            return;
        std::vector<unsigned char> bytes(data, data + length);
        if (filter && !filter(from, to, bytes))
            return;
        std::uint64_t sentUs = now;
        if (conditions.bottleneckBps > 0) {
            Bottleneck& b = *target->queue;
            ++b.arrived;
            if (!enqueue(b, bytes.size(), now)) {
                ++b.dropped;
                return;
            }
            sentUs = b.busyUntilUs;
        }
        const int copies = chance(conditions.duplicate) ? 2 : 1;
        for (int c = 0; c < copies; ++c) {
            std::uint64_t at = sentUs + conditions.latencyUs;
            if (chance(conditions.reorder))
                at += random() % (conditions.reorderUs + 1);
            if (conditions.jitterUs > 0) {
                at += random() % (conditions.jitterUs + 1);
                if (!conditions.jitterReorders)
                    at = std::max(at, target->lastArrivalUs);
            }
            target->lastArrivalUs = std::max(target->lastArrivalUs, at);
            target->inbox.emplace(at, std::make_pair(from, bytes));
        }
    }
    bool chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(random) < p; }

    std::mt19937 random;
    std::vector<std::unique_ptr<Endpoint>> endpoints;
};
