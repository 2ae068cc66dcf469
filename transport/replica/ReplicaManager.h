// The plugin that keeps application objects in step on the systems taking part.
#pragma once
#include "ClosedLinkQueue.h"
#include "DS_OrderedList.h"
#include "DS_Queue.h"
#include "PluginInterface.h"
#include "Replica.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Net {

class ReplicaManager;

using ReplicaConstructionCallback = ReplicaReturnResult (*)(BitStream* in, NetTime timestamp, NetworkID id,
                                                            PlayerID sender, ReplicaManager* manager);
using ReplicaSendDownloadCompleteCallback = ReplicaReturnResult (*)(BitStream* out, NetTime now,
                                                                    PlayerID participant, ReplicaManager* manager);
using ReplicaReceiveDownloadCompleteCallback = ReplicaReturnResult (*)(BitStream* in, PlayerID sender,
                                                                       ReplicaManager* manager);

struct ParticipantStruct;

namespace ReplicaDetail {
// Lists of per-object entries are kept in the order of the objects' addresses.
template <class T>
int CompareByReplica(Replica* const& key, const T& entry)
{
    const auto a = reinterpret_cast<std::uintptr_t>(key);
    const auto b = reinterpret_cast<std::uintptr_t>(entry.replica);
    return a < b ? -1 : a > b ? 1 : 0;
}
int CompareParticipants(const PlayerID& key, ParticipantStruct* const& entry);
} // namespace ReplicaDetail

// Pending requests for one object and one participant.
enum ReplicaCommandFlags : std::uint8_t {
    REPLICA_COMMAND_CONSTRUCT = 0x01,
    REPLICA_COMMAND_CONSTRUCT_SILENT = 0x02, // the participant holds a copy already
    REPLICA_COMMAND_SCOPE_IN = 0x04,
    REPLICA_COMMAND_SCOPE_OUT = 0x08,
    REPLICA_COMMAND_SERIALIZE = 0x10,
};

struct ReplicaCommand {
    Replica* replica;
    std::uint8_t command;
};

// An object constructed on a participant.
struct RemoteReplicaState {
    Replica* replica;
    bool isInScope;
    NetTime lastUpdateSent;
};

// A message that waits until it can be handled: the unread rest after its header.
struct ReceivedReplicaMessage {
    ReceivedReplicaMessage() = default;
    // Room for a rest of that many bytes, allocated once.
    explicit ReceivedReplicaMessage(int restBytes) : rest(restBytes) {}

    PlayerID sender{};
    NetworkID networkId{};
    std::uint32_t messageId = 0;
    std::uint32_t timestamp = 0; // 0 when the message had none
    BitStream rest;
};

struct ReplicaRecord {
    Replica* replica;
    NetTime lastAcceptedUpdate;
    std::uint8_t interfaceBits;
};

struct ParticipantStruct {
    ~ParticipantStruct();

    PlayerID playerId;
    bool downloadCompletePending = true;
    bool downloadCompleteDeferred = false; // the callback asked to be called again
    DataStructures::OrderedList<Replica*, ReplicaCommand, ReplicaDetail::CompareByReplica<ReplicaCommand>> commands;
    DataStructures::OrderedList<Replica*, RemoteReplicaState, ReplicaDetail::CompareByReplica<RemoteReplicaState>>
        remoteReplicas;
    DataStructures::Queue<ReceivedReplicaMessage*> pendingMessages;
    std::size_t pendingBytes = 0; // what the pending messages hold, their unread rests together
};

// A transport plugin that keeps application objects in step on the systems taking part: the
// application registers objects, names participants and asks, per object and participant, for
// construction, destruction, scope changes and serialization. Requests are queued per
// participant and sent in Update; received messages go to the object they name, or wait in
// the sender's queue (in order) until they can be handled. Everything but OnLinkClosed runs in
// the thread that calls the peer's Receive.
class ReplicaManager final : public PluginInterface {
public:
    static constexpr unsigned kDefaultMaxHeldMessages = 1024;
    static constexpr std::size_t kDefaultMaxHeldBytes = 16u * 1024u * 1024u;
    static constexpr std::size_t kDefaultMaxTotalHeldBytes = 64u * 1024u * 1024u;
    // What a waiting message holds beside its bytes: its record, the record's allocation and its
    // place in the queue. Counted with the bytes, so that many small messages are bounded too.
    static constexpr std::size_t kHeldMessageOverhead = sizeof(ReceivedReplicaMessage) + 4 * sizeof(void*);

    ReplicaManager();
    virtual ~ReplicaManager();
    ReplicaManager(const ReplicaManager&) = delete;
    ReplicaManager& operator=(const ReplicaManager&) = delete;

    void SetConstructionCallback(ReplicaConstructionCallback callback) { constructionCallback = callback; }
    void SetDownloadCompleteCallbacks(ReplicaSendDownloadCompleteCallback send,
                                      ReplicaReceiveDownloadCompleteCallback receive)
    {
        sendDownloadComplete = send;
        receiveDownloadComplete = receive;
    }
    void SetOrderingChannel(std::uint8_t channel) { orderingChannel = channel; }
    void SetAutoAddParticipants(bool autoAdd) { autoAddParticipants = autoAdd; }
    void SetInitialScope(bool inScope) { initialScope = inScope; }
    void SetConstructForNewParticipants(bool construct) { constructForNewParticipants = construct; }
    // How many messages one participant may have waiting; past it that participant is closed
    // and dropped.
    void SetMaxHeldMessages(unsigned limit) { maxHeldMessages = limit; }
    unsigned GetMaxHeldMessages() const { return maxHeldMessages; }
    // The same for the bytes they hold together, each message's record included: one message
    // may be large.
    void SetMaxHeldBytes(std::size_t limit) { maxHeldBytes = limit; }
    std::size_t GetMaxHeldBytes() const { return maxHeldBytes; }
    // The bytes the waiting messages of all participants hold together, records included; the
    // participant whose message would take them past it is closed and dropped.
    void SetMaxTotalHeldBytes(std::size_t limit) { maxTotalHeldBytes = limit; }
    std::size_t GetMaxTotalHeldBytes() const { return maxTotalHeldBytes; }
    std::size_t GetTotalHeldBytes() const { return totalHeldBytes; }
    // Where the manager's log lines go (standard error when unset).
    void SetLogFunction(std::function<void(const char*)> log) { logFunction = std::move(log); }

    void AddParticipant(PlayerID participant);
    void RemoveParticipant(PlayerID participant);
    void RegisterReplica(Replica* replica);
    void ForgetReplica(Replica* replica);
    void EnableInterfaces(Replica* replica, std::uint8_t bits);
    void DisableInterfaces(Replica* replica, std::uint8_t bits);

    // With broadcast, every participant but the one named (UNASSIGNED_PLAYER_ID reaches all);
    // without, only the one named.
    void Construct(Replica* replica, bool isCopy, PlayerID participant, bool broadcast);
    void Destruct(Replica* replica, PlayerID participant, bool broadcast);
    void SetScope(Replica* replica, bool inScope, PlayerID participant, bool broadcast);
    void SignalSerializeNeeded(Replica* replica, PlayerID participant, bool broadcast);

    bool InScopeFor(Replica* replica, PlayerID participant);
    bool ConstructedFor(Replica* replica, PlayerID participant);
    unsigned CountReplicas() const { return replicas.Size(); }
    Replica* ReplicaAt(unsigned index) const { return index < replicas.Size() ? replicas[index].replica : nullptr; }
    // Null when not a participant. Valid until participants are added or removed.
    ParticipantStruct* FindParticipant(PlayerID participant);
    unsigned CountParticipants() const { return participants.Size(); }
    void Clear();

    void OnAdded(NetPeerInterface* peer) override;
    void Update(NetPeerInterface* peer) override;
    PluginReceiveResult OnReceive(NetPeerInterface* peer, Packet* packet) override;
    void OnPeerStopping(NetPeerInterface* peer) override;
    void OnLinkClosed(NetPeerInterface* peer, PlayerID system) override;

private:
    enum class Request { Construct, ConstructCopy, ScopeIn, ScopeOut, Serialize };

    ReplicaRecord* FindRecord(Replica* replica);
    std::vector<PlayerID> Targets(PlayerID participant, bool broadcast) const;
    void AddCommandBits(Replica* replica, Request request, PlayerID participant, bool broadcast);
    void UpdateParticipant(NetPeerInterface* peer, PlayerID participant, bool& haveNow, NetTime& now);
    // False when the participant went away meanwhile.
    bool OfferDownloadComplete(NetPeerInterface* peer, PlayerID participant, NetTime now);
    void HandlePending(PlayerID participant);
    ReplicaReturnResult HandleMessage(std::uint32_t messageId, NetworkID networkId, NetTime timestamp,
                                      BitStream* in, PlayerID sender);
    // False, with the participant closed and dropped, when it may hold no more.
    bool RoomToHold(NetPeerInterface* peer, ParticipantStruct* participant, std::size_t bytes);
    // The participant's and the overall counts follow every message that waits or stops waiting.
    void Hold(ParticipantStruct* participant, ReceivedReplicaMessage* message, bool atFront);
    ReceivedReplicaMessage* Unhold(ParticipantStruct* participant);
    void SendMessage(NetPeerInterface* peer, BitStream* message, PacketPriority priority, DeliveryMode reliability,
                     PlayerID target);
    // Links closed on the update thread are dropped here, on the receiving thread.
    void DropClosedLinks();
    void Log(const char* line);

    DataStructures::OrderedList<Replica*, ReplicaRecord, ReplicaDetail::CompareByReplica<ReplicaRecord>> replicas;
    DataStructures::OrderedList<PlayerID, ParticipantStruct*, ReplicaDetail::CompareParticipants> participants;
    ReplicaConstructionCallback constructionCallback = nullptr;
    ReplicaSendDownloadCompleteCallback sendDownloadComplete = nullptr;
    ReplicaReceiveDownloadCompleteCallback receiveDownloadComplete = nullptr;
    std::uint8_t orderingChannel = 0;
    bool autoAddParticipants = false;
    bool initialScope = false;
    bool constructForNewParticipants = false;
    unsigned maxHeldMessages = kDefaultMaxHeldMessages;
    std::size_t maxHeldBytes = kDefaultMaxHeldBytes;
    std::size_t maxTotalHeldBytes = kDefaultMaxTotalHeldBytes;
    std::size_t totalHeldBytes = 0;
    NetPeerInterface* peer = nullptr;
    std::function<void(const char*)> logFunction;

    ClosedLinkQueue closedLinks;
};

} // namespace Net
