// What holding one 8 MiB message costs the replica manager: the message waits for an object not
// constructed yet, so its rest is copied. Beside it, the same rest copied one bit at a time (the
// bit stream's stream-to-stream copy), as the held copy was made before. Compare the times of
// each pair at the same alignment: "Aligned" is an update, whose rest starts on a byte boundary;
// "Unaligned" a construction, whose rest starts one bit past one.
#include "fuzz/transport/console/CheckingPeer.h"
#include "transport/MessageIdentifiers.h"
#include "transport/Packet.h"
#include "transport/replica/ReplicaManager.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::size_t kRestBytes = 8u * 1024u * 1024u;
const PlayerID kSender{0x0100007Fu, 4001};
const NetworkID kNotHere{UNASSIGNED_PLAYER_ID, 900};

std::vector<unsigned char> message(std::uint8_t id)
{
    Net::BitStream s;
    s.Write(id);
    if (id == ID_REPLICA_MANAGER_CONSTRUCTION)
        s.Write(true);
    s.Write(kNotHere);
    std::vector<unsigned char> filler(kRestBytes);
    for (std::size_t i = 0; i < filler.size(); ++i)
        filler[i] = static_cast<unsigned char>(i * 131);
    s.Write(filler.data(), static_cast<unsigned>(filler.size()));
    return std::vector<unsigned char>(s.GetBuffer(), s.GetBuffer() + s.GetByteCount());
}

int headerBits(std::uint8_t id)
{
    Net::BitStream s;
    s.Write(kNotHere);
    return 8 + (id == ID_REPLICA_MANAGER_CONSTRUCTION ? 1 : 0) + s.GetUsedBitCount();
}

// The manager holds the message; the participant is dropped again so each round starts empty.
void Held(benchmark::State& state, std::uint8_t id)
{
    const std::vector<unsigned char> bytes = message(id);
    CheckingPeer peer;
    Net::ReplicaManager manager;
    manager.OnAdded(&peer);
    manager.SetConstructionCallback([](Net::BitStream*, NetTime, NetworkID, PlayerID, Net::ReplicaManager*) {
        return Net::REPLICA_PROCESS_LATER;
    });
    for (auto _ : state) {
        manager.AddParticipant(kSender);
        Packet* packet = CreatePacket(static_cast<std::uint32_t>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), packet->data);
        packet->length = static_cast<std::uint32_t>(bytes.size());
        packet->bitCount = packet->length * 8;
        packet->playerId = kSender;
        manager.OnReceive(&peer, packet);
        DeallocatePacket(packet);
        if (manager.GetTotalHeldBytes() == 0)
            state.SkipWithError("the message was not held");
        manager.RemoveParticipant(kSender);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRestBytes));
}

void OneBitAtATime(benchmark::State& state, std::uint8_t id)
{
    const std::vector<unsigned char> bytes = message(id);
    for (auto _ : state) {
        Net::BitStream in(bytes.data(), static_cast<unsigned>(bytes.size()), false);
        in.SkipBits(headerBits(id));
        Net::BitStream rest;
        rest.Write(&in, in.GetBitsRemaining());
        benchmark::DoNotOptimize(rest.GetBuffer());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRestBytes));
}

void HeldAligned(benchmark::State& state) { Held(state, ID_REPLICA_MANAGER_SERIALIZE); }
void OneBitAtATimeAligned(benchmark::State& state) { OneBitAtATime(state, ID_REPLICA_MANAGER_SERIALIZE); }
void HeldUnaligned(benchmark::State& state) { Held(state, ID_REPLICA_MANAGER_CONSTRUCTION); }
void OneBitAtATimeUnaligned(benchmark::State& state) { OneBitAtATime(state, ID_REPLICA_MANAGER_CONSTRUCTION); }

BENCHMARK(HeldAligned)->Unit(benchmark::kMillisecond);
BENCHMARK(OneBitAtATimeAligned)->Unit(benchmark::kMillisecond);
BENCHMARK(HeldUnaligned)->Unit(benchmark::kMillisecond);
BENCHMARK(OneBitAtATimeUnaligned)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
