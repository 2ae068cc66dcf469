#pragma once
#include "transport/DatagramSocket.h"
#include "transport/PlayerID.h"

#include <cstdint>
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

    private:
        friend class MemoryNetwork;
        MemoryNetwork& network;
        PlayerID address;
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

private:
    void carry(PlayerID from, PlayerID to, const char* data, int length)
    {
        Endpoint* target = nullptr;
        for (auto& e : endpoints)
            if (e->address == to)
                target = e.get();
        if (!target || chance(conditions.loss))
            return;
        const int copies = chance(conditions.duplicate) ? 2 : 1;
        for (int c = 0; c < copies; ++c) {
            std::uint64_t at = now + conditions.latencyUs;
            if (chance(conditions.reorder))
                at += random() % (conditions.reorderUs + 1);
            target->inbox.emplace(at, std::make_pair(from, std::vector<unsigned char>(data, data + length)));
        }
    }
    bool chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(random) < p; }

    std::mt19937 random;
    std::vector<std::unique_ptr<Endpoint>> endpoints;
};
