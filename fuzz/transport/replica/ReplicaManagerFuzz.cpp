// Replica messages from two participants and a stranger into a replica manager over a peer
// without sockets, mixed with updates, local requests and closed links. Each record is
// [control][length][bytes]: the control's low two bits pick the system, the next three what
// happens. Answers of the objects and of the construction callback come from the messages.
#include "fuzz/FuzzSeeds.h"
#include "tests/transport/replica/ReplicaFixtures.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Net::BitStream;
using Net::ReplicaReturnResult;

// Any byte, also those no operation may return.
ReplicaReturnResult AnswerFrom(BitStream* in)
{
    // A message that ends before its answer byte counts as a cancel. Otherwise the byte is taken
    // modulo 5, so 7 becomes the result with value 2.
    std::uint8_t answer = 0;
    if (!in->Read(answer))
        return Net::REPLICA_CANCEL_PROCESS;
    return static_cast<ReplicaReturnResult>(answer % 5);
}

// Each override takes its result from the message being delivered, so the input decides how the
// manager's call into the object ends.
class FuzzReplica : public TestReplica {
public:
    FuzzReplica() : TestReplica(false) {}
    Result OnDestructionReceived(BitStream* in, PlayerID) override { return AnswerFrom(in); }
    Result OnScopeChangeReceived(BitStream* in, PlayerID) override { return AnswerFrom(in); }
    Result ReadUpdate(BitStream* in, NetTime, NetTime, PlayerID) override { return AnswerFrom(in); }
};

// The callback is a plain function without a context argument, so it reaches the current run's
// list through this pointer. It must be set before a message is delivered, because OnConstruction
// uses it unchecked.
std::vector<std::unique_ptr<FuzzReplica>>* copies = nullptr;

ReplicaReturnResult OnConstruction(BitStream* in, NetTime, NetworkID id, PlayerID, Net::ReplicaManager* manager)
{
    const ReplicaReturnResult answer = AnswerFrom(in);
    // Only a "done" answer makes an object. The limit of 32 keeps a long input from growing the
    // list without end; past it the answer is still returned, but nothing is registered. The ID is
    // assigned before the registration, as it is for the four local objects.
    if (answer == Net::REPLICA_PROCESS_DONE && copies->size() < 32) {
        copies->push_back(std::make_unique<FuzzReplica>());
        copies->back()->AssignNetworkID(id);
        manager->RegisterReplica(copies->back().get());
    }
    return answer;
}

ReplicaReturnResult OnDownloadComplete(BitStream* in, PlayerID, Net::ReplicaManager*)
{
    return AnswerFrom(in);
}

// The length is stored in one byte, so bytes may hold at most 255 elements for the record to be
// read back as written.
std::vector<std::uint8_t> Record(std::uint8_t control, std::vector<std::uint8_t> bytes)
{
    std::vector<std::uint8_t> record{control, static_cast<std::uint8_t>(bytes.size())};
    record.insert(record.end(), bytes.begin(), bytes.end());
    return record;
}

FuzzSeeds MakeSeeds()
{
    // Objects 1 to 4 exist before the first record; the last byte of each message is the
    // answer of the object or callback that takes it.
    auto message = [](std::uint8_t id, int object, std::uint8_t answer, bool stamped = false) {
        BitStream s;
        if (stamped) {
            s.Write(static_cast<std::uint8_t>(ID_TIMESTAMP));
            s.Write(static_cast<std::uint32_t>(1234));
        }
        s.Write(id);
        // Only a construction message has a flag in front that says whether an ID follows. The
        // other messages carry the ID directly, and a download message has none.
        if (id == ID_REPLICA_MANAGER_CONSTRUCTION)
            s.Write(object >= 0);
        if (id != ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE && object >= 0)
            s.Write(NetworkID{UNASSIGNED_PLAYER_ID, static_cast<std::uint16_t>(object)});
        s.Write(answer);
        return std::vector<std::uint8_t>(s.GetBuffer(), s.GetBuffer() + s.GetByteCount());
    };
    const auto construct9 = message(ID_REPLICA_MANAGER_CONSTRUCTION, 9, 1),
               serialize1 = message(ID_REPLICA_MANAGER_SERIALIZE, 1, 0),
               serialize9 = message(ID_REPLICA_MANAGER_SERIALIZE, 9, 1),
               destroy2 = message(ID_REPLICA_MANAGER_DESTRUCTION, 2, 1),
               scope3 = message(ID_REPLICA_MANAGER_SCOPE_CHANGE, 3, 2),
               stamped = message(ID_REPLICA_MANAGER_SERIALIZE, 1, 1, true),
               download = message(ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE, -1, 1);
    FuzzSeeds seeds;
    auto add = [&](std::vector<std::vector<std::uint8_t>> records) {
        std::vector<std::uint8_t> seed;
        for (const auto& r : records)
            seed.insert(seed.end(), r.begin(), r.end());
        seeds.push_back(seed);
    };
    // Object 9 is serialized before its construction arrives, then 0x10 (kind 4) runs an update
    // and a stamped message follows.
    add({Record(0x00, serialize9), Record(0x00, construct9), Record(0x10, {}), Record(0x00, stamped)});
    add({Record(0x01, serialize1), Record(0x01, destroy2), Record(0x10, {}), Record(0x10, {})});
    // Control 0x03 selects systems[3], which was not added at the start: the stranger. 0x18 is
    // kind 6 with the top bit clear, so it adds systems[0] again.
    add({Record(0x00, scope3), Record(0x03, serialize1), Record(0x00, download), Record(0x18, {0})});
    // 0x14 is kind 5 for systems[0]; its second byte, 1, asks for SetScope on locals[0]. In 0x15
    // the single byte 4 picks locals[0] again (4 & 3) and, with no second byte, the request is
    // Construct.
    add({Record(0x14, {0, 1, 2, 3}), Record(0x10, {}), Record(0x15, {4}), Record(0x19, {})});
    return seeds;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    writeSeedsToCorpus(argc, argv, MakeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The copies, the local objects and the peer are declared outside the inner block, so they
    // outlive the manager, which is given their addresses.
    std::vector<std::unique_ptr<FuzzReplica>> made;
    copies = &made;
    FuzzReplica locals[4];
    for (std::uint16_t i = 0; i < 4; ++i)
        locals[i].AssignNetworkID(NetworkID{UNASSIGNED_PLAYER_ID, static_cast<std::uint16_t>(i + 1)});
    RecordingPeer peer;
    {
        Net::ReplicaManager manager;
        manager.OnAdded(&peer);
        manager.SetLogFunction([](const char*) {});
        manager.SetMaxHeldMessages(16);
        // A few records of up to 255 bytes reach the byte limit before the count, and two
        // participants together the overall limit before their own.
        constexpr std::size_t record = Net::ReplicaManager::kHeldMessageOverhead;
        // Two participants at their own limit would hold 1024 + 6 * record, more than the overall
        // 768 + 4 * record, so the overall limit can be the one that applies.
        manager.SetMaxHeldBytes(512 + 3 * record);
        manager.SetMaxTotalHeldBytes(768 + 4 * record);
        manager.SetConstructionCallback(OnConstruction);
        manager.SetDownloadCompleteCallbacks(nullptr, OnDownloadComplete);
        manager.SetInitialScope(true);
        const PlayerID systems[4] = {Participant(5000), Participant(5001), Participant(5002), Participant(5003)};
        manager.AddParticipant(systems[0]);
        manager.AddParticipant(systems[1]);
        for (FuzzReplica& local : locals)
            manager.RegisterReplica(&local);

        std::size_t at = 0;
        // A record needs its two header bytes; a single byte left at the end is ignored. A length
        // beyond the input is cut to what remains: in 5 bytes of input, a first length of 200
        // becomes 3.
        while (at + 2 <= size) {
            const std::uint8_t control = data[at];
            const std::size_t length = data[at + 1] < size - at - 2 ? data[at + 1] : size - at - 2;
            const std::vector<unsigned char> bytes(data + at + 2, data + at + 2 + length);
            at += 2 + length;
            const PlayerID system = systems[control & 3];
            Net::Replica* local = &locals[(bytes.empty() ? 0 : bytes[0]) & 3];
            // Kinds 0 to 3 all deliver a message, which gives deliveries half of the control
            // values. Kind 7 does nothing but still runs the check below.
            switch ((control >> 2) & 7) {
            case 4:
                manager.Update(&peer);
                break;
            case 5: // the application's requests
                // The second byte picks the request. Bits 0x40 and 0x80 of the control belong to
                // neither the system nor the kind, so they are free to serve as the flags.
                switch (bytes.size() > 1 ? bytes[1] % 5 : 0) {
                case 0: manager.Construct(local, false, system, (control & 0x80) != 0); break;
                case 1: manager.SetScope(local, (control & 0x40) != 0, system, (control & 0x80) != 0); break;
                case 2: manager.SignalSerializeNeeded(local, system, (control & 0x80) != 0); break;
                case 3: manager.Destruct(local, system, (control & 0x80) != 0); break;
                default: manager.Construct(local, true, system, false); break;
                }
                break;
            case 6:
                // Both calls may hit a system in either state: a link can close for one that was
                // never added, and one that is present can be added again.
                if (control & 0x80)
                    manager.OnLinkClosed(&peer, system);
                else
                    manager.AddParticipant(system);
                break;
            case 7:
                break;
            default:
                Deliver(manager, peer, system, bytes);
                break;
            }
            // What the peer recorded is not examined, and without this it would pile up over a
            // long input.
            peer.sent.clear();
            // The overall count is what the participants hold, and it stays within its limit.
            std::size_t held = 0;
            // Only these four systems are ever added, so the sum covers every participant; a
            // system that is not one at the moment is skipped.
            for (const PlayerID& each : systems)
                if (const Net::ParticipantStruct* p = manager.FindParticipant(each))
                    held += p->pendingBytes;
            if (held != manager.GetTotalHeldBytes() || held > manager.GetMaxTotalHeldBytes())
                std::abort();
        }
        // One more update after the last record, so that what is still waiting gets a pass before
        // the manager is destroyed.
        manager.Update(&peer);
    }
    copies = nullptr;
    return 0;
}
