// The plugin that keeps application objects in step on the systems taking part.
#include "ReplicaManager.h"

#include "MessageIdentifiers.h"
#include "NetAssert.h"
#include "NetPeerInterface.h"
#include "Packet.h"

#include <algorithm>
#include <cstdio>

namespace Net {

namespace ReplicaDetail {
// Orders participant pointers by player id, so entries can be found by id alone. An entry's
// playerId must not change while it is in a list sorted this way.
int CompareParticipants(const PlayerID& key, ParticipantStruct* const& entry)
{
    return key < entry->playerId ? -1 : key == entry->playerId ? 0 : 1;
}
} // namespace ReplicaDetail

namespace {

// Both scope requests together. AddCommandBits keeps at most one of the two set, and
// UpdateParticipant clears them as a pair.
constexpr std::uint8_t kScopeBits = REPLICA_COMMAND_SCOPE_IN | REPLICA_COMMAND_SCOPE_OUT;

// Application code may answer with a code its operation does not have; that request is dropped
// rather than retried or trusted.
ReplicaReturnResult Checked(ReplicaReturnResult result, bool repeatAllowed = false)
{
    switch (result) {
    case REPLICA_PROCESS_LATER:
    case REPLICA_PROCESS_DONE:
    case REPLICA_CANCEL_PROCESS:
        return result;
    // Only WriteUpdate is called in a loop that can serve a repeat; from any other operation the
    // answer turns into a cancel.
    case REPLICA_PROCESS_REPEAT:
        return repeatAllowed ? result : REPLICA_CANCEL_PROCESS;
    }
    // Reached by numbers outside the enumeration, which its int base lets application code return.
    return REPLICA_CANCEL_PROCESS;
}

// Gives a pointer into the list, or null when the replica has no entry. Treat it as dead after any
// insertion into or removal from that list.
template <class List>
auto* FindEntry(List& list, Replica* replica)
{
    bool exists = false;
    const unsigned index = list.GetIndexFromKey(replica, &exists);
    return exists ? &list[index] : nullptr;
}

// Silent constructions don't count, because no message goes out for them.
bool AnyConstructionPending(const ParticipantStruct& participant)
{
    for (unsigned i = 0; i < participant.commands.Size(); ++i)
        if (participant.commands[i].command & REPLICA_COMMAND_CONSTRUCT)
            return true;
    return false;
}

// The message's header: an optional time stamp, the id and, for most ids, the object's id.
void WriteHeader(BitStream& message, bool timestamp, NetTime now, std::uint8_t id)
{
    // The stamp goes in front of the id, which puts the id in byte 5, where OnReceive looks for
    // it. The object's id is not written here; callers add it behind.
    if (timestamp) {
        message.Write(static_cast<std::uint8_t>(ID_TIMESTAMP));
        message.Write(static_cast<std::uint32_t>(now));
    }
    message.Write(id);
}

// The fixed overhead makes even an empty message count against the limits. Hold adds this value
// and Unhold subtracts it, so it must not change while a message is queued, or the totals drift.
std::size_t heldBytes(const ReceivedReplicaMessage& message)
{
    return static_cast<std::size_t>(message.rest.GetByteCount()) + ReplicaManager::kHeldMessageOverhead;
}

// Copies the unread rest of in to out a byte at a time: straight when in stands on a byte
// boundary, else each byte put together from the two it straddles. out must be empty.
void CopyUnreadBits(BitStream& in, BitStream& out)
{
    const int bits = std::max(in.GetBitsRemaining(), 0);
    // Example: at read position 9 of a 32-bit message, copying starts in byte 1 with a shift of 1,
    // and the 23 bits left make 2 whole bytes and a tail of 7 bits.
    const unsigned char* from = in.GetBuffer() + in.GetReadPosition() / 8;
    const int shift = in.GetReadPosition() & 7;
    const int wholeBytes = bits / 8;
    const int tailBits = bits & 7;
    // The aligned case is more than a shortcut: the loop below always reads the following byte
    // too, which with a shift of 0 could lie past the end of the buffer.
    if (shift == 0) {
        out.Write(from, static_cast<unsigned>(wholeBytes));
    } else {
        unsigned char chunk[4096];
        for (int done = 0; done < wholeBytes;) {
            const int n = std::min(wholeBytes - done, static_cast<int>(sizeof chunk));
            for (int i = 0; i < n; ++i) {
                const unsigned char* at = from + done + i;
                // The shift is 1 to 7 here, so a whole byte of output always reaches into the next
                // input byte, and that byte still belongs to the message.
                chunk[i] = static_cast<unsigned char>((at[0] << shift) | (at[1] >> (8 - shift)));
            }
            out.Write(chunk, static_cast<unsigned>(n));
            done += n;
        }
    }
    if (tailBits > 0) {
        const unsigned char* at = from + wholeBytes;
        // The second byte is read only when the tail crosses into it. With a shift of 1 and 7 tail
        // bits the sum is 8, so the tail ends with its byte and nothing behind it is touched.
        unsigned tail = static_cast<unsigned>(at[0] << shift);
        if (shift + tailBits > 8)
            tail |= at[1] >> (8 - shift);
        // The cast drops what the shift pushed above bit 7, leaving the tail in the top bits of
        // the byte.
        const auto byte = static_cast<unsigned char>(tail);
        out.AppendBits(&byte, tailBits, false);
    }
    // Leaves the input fully consumed, as if the bits had been read from it.
    in.SkipBits(bits);
}

bool IsAssigned(NetworkID id)
{
    return id != UNASSIGNED_NETWORK_ID;
}

} // namespace

// The participant owns its held messages. The manager's byte total is not corrected here, so
// whoever deletes a participant has to do that.
ParticipantStruct::~ParticipantStruct()
{
    while (pendingMessages.Size() > 0)
        delete pendingMessages.Pop();
}

ReplicaManager::ReplicaManager() = default;

ReplicaManager::~ReplicaManager()
{
    // Detaching comes first, so the manager leaves its peers while its lists still exist.
    DetachFromPeers();
    Clear();
}

// The pointer leads into the replicas list itself, so look the record up again after anything that
// may register or forget an object, application callbacks included.
ReplicaRecord* ReplicaManager::FindRecord(Replica* replica)
{
    return FindEntry(replicas, replica);
}

// Participants are allocated one by one, so this pointer survives changes to the list, but not
// RemoveParticipant or Clear.
ParticipantStruct* ReplicaManager::FindParticipant(PlayerID participant)
{
    bool exists = false;
    const unsigned index = participants.GetIndexFromKey(participant, &exists);
    return exists ? participants[index] : nullptr;
}

void ReplicaManager::AddParticipant(PlayerID participant)
{
    NET_ASSERT(participant != UNASSIGNED_PLAYER_ID);
    // A participant added twice keeps its commands, remote states and held messages.
    if (FindParticipant(participant))
        return;
    auto* added = new ParticipantStruct;
    added->playerId = participant;
    participants.Insert(participant, added);
    // Only queues the constructions; UpdateParticipant writes and sends them.
    if (constructForNewParticipants)
        for (unsigned i = 0; i < replicas.Size(); ++i)
            added->commands.Insert(replicas[i].replica, ReplicaCommand{replicas[i].replica, REPLICA_COMMAND_CONSTRUCT});
}

void ReplicaManager::RemoveParticipant(PlayerID participant)
{
    NET_ASSERT(participant != UNASSIGNED_PLAYER_ID);
    bool exists = false;
    const unsigned index = participants.GetIndexFromKey(participant, &exists);
    if (!exists)
        return;
    ParticipantStruct* removed = participants[index];
    participants.RemoveAtIndex(index);
    // What the participant holds must leave the total before the delete: if it held 300 bytes of a
    // total of 1000, 700 remain.
    totalHeldBytes -= removed->pendingBytes;
    delete removed;
}

void ReplicaManager::RegisterReplica(Replica* replica)
{
    // A null or already registered object changes nothing, so a known record keeps its interface
    // bits and its time of the last accepted update.
    if (replica && !FindRecord(replica))
        replicas.Insert(replica, ReplicaRecord{replica, 0, REPLICA_SET_ALL_INTERFACES});
}

// Removes the object locally and sends nothing, unlike Destruct. The lists hold plain pointers
// that UpdateParticipant calls through, so an object has to be taken out before it is freed.
void ReplicaManager::ForgetReplica(Replica* replica)
{
    bool exists = false;
    const unsigned index = replicas.GetIndexFromKey(replica, &exists);
    if (!exists)
        return;
    replicas.RemoveAtIndex(index);
    for (unsigned i = 0; i < participants.Size(); ++i) {
        ParticipantStruct* participant = participants[i];
        if (FindEntry(participant->commands, replica))
            participant->commands.Remove(replica);
        if (FindEntry(participant->remoteReplicas, replica))
            participant->remoteReplicas.Remove(replica);
    }
}

void ReplicaManager::EnableInterfaces(Replica* replica, std::uint8_t bits)
{
    NET_ASSERT(replica != nullptr);
    RegisterReplica(replica);
    // RegisterReplica has just made sure of a record, so the lookup is used without a null test.
    FindRecord(replica)->interfaceBits |= bits;
}

void ReplicaManager::DisableInterfaces(Replica* replica, std::uint8_t bits)
{
    NET_ASSERT(replica != nullptr);
    RegisterReplica(replica);
    // A replica not known before is registered with all bits set and then loses the given ones:
    // disabling 0x40 leaves 0xBF.
    FindRecord(replica)->interfaceBits &= static_cast<std::uint8_t>(~bits);
}

// With broadcast the given participant is the one left out; without it, the only one chosen, and
// the result is empty if it doesn't take part. Ids are returned rather than pointers, so callers
// can walk them while participants come and go.
std::vector<PlayerID> ReplicaManager::Targets(PlayerID participant, bool broadcast) const
{
    std::vector<PlayerID> targets;
    for (unsigned i = 0; i < participants.Size(); ++i) {
        const PlayerID id = participants[i]->playerId;
        if (broadcast ? id != participant : id == participant)
            targets.push_back(id);
    }
    return targets;
}

// Turns a request into bits on each target's command for the object and sends nothing. Requests
// made before the next Update merge into one command. The replica is registered even when there
// are no targets.
void ReplicaManager::AddCommandBits(Replica* replica, Request request, PlayerID participant, bool broadcast)
{
    NET_ASSERT(replica != nullptr);
    RegisterReplica(replica);
    const bool construction = request == Request::Construct || request == Request::ConstructCopy;
    for (const PlayerID target : Targets(participant, broadcast)) {
        ParticipantStruct* p = FindParticipant(target);
        // A participant with a remote state already counts as having the object, so a second
        // construction is not queued.
        if (construction && FindEntry(p->remoteReplicas, replica))
            continue;
        ReplicaCommand* command = FindEntry(p->commands, replica);
        if (!command) {
            p->commands.Insert(replica, ReplicaCommand{replica, 0});
            command = FindEntry(p->commands, replica);
            // For a fresh entry, a copy request means the participant is taken to have the object
            // already: UpdateParticipant will add the remote state without sending a construction.
            // If a command exists, the request goes on to the switch and is queued as a normal
            // construction.
            if (request == Request::ConstructCopy) {
                command->command = REPLICA_COMMAND_CONSTRUCT_SILENT;
                continue;
            }
        }
        std::uint8_t& bits = command->command;
        switch (request) {
        case Request::Construct:
        case Request::ConstructCopy:
            bits = static_cast<std::uint8_t>((bits | REPLICA_COMMAND_CONSTRUCT) & ~REPLICA_COMMAND_CONSTRUCT_SILENT);
            break;
        case Request::ScopeIn:
            // The newest scope request replaces the opposite one. UpdateParticipant depends on
            // this: it tests only the scope-in bit to tell the two apart.
            bits = static_cast<std::uint8_t>((bits & ~REPLICA_COMMAND_SCOPE_OUT) | REPLICA_COMMAND_SCOPE_IN);
            break;
        case Request::ScopeOut:
            bits = static_cast<std::uint8_t>((bits & ~REPLICA_COMMAND_SCOPE_IN) | REPLICA_COMMAND_SCOPE_OUT);
            break;
        case Request::Serialize:
            // Setting the bit again changes nothing, so several signals before an Update lead to a
            // single round of WriteUpdate.
            bits |= REPLICA_COMMAND_SERIALIZE;
            break;
        }
    }
}

void ReplicaManager::Construct(Replica* replica, bool isCopy, PlayerID participant, bool broadcast)
{
    AddCommandBits(replica, isCopy ? Request::ConstructCopy : Request::Construct, participant, broadcast);
}

void ReplicaManager::SetScope(Replica* replica, bool inScope, PlayerID participant, bool broadcast)
{
    AddCommandBits(replica, inScope ? Request::ScopeIn : Request::ScopeOut, participant, broadcast);
}

void ReplicaManager::SignalSerializeNeeded(Replica* replica, PlayerID participant, bool broadcast)
{
    AddCommandBits(replica, Request::Serialize, participant, broadcast);
}

// Unlike the other requests this one sends at once, from inside the call, and so needs an attached
// peer when a target has the object. An unregistered object is ignored.
void ReplicaManager::Destruct(Replica* replica, PlayerID participant, bool broadcast)
{
    NET_ASSERT(replica != nullptr);
    if (!FindRecord(replica))
        return;
    for (const PlayerID target : Targets(participant, broadcast)) {
        ParticipantStruct* p = FindParticipant(target);
        // Only a participant that holds the object hears of its end: one that never got the
        // construction would keep the destruction waiting for it.
        const ReplicaRecord* record = FindRecord(replica);
        const NetworkID id = replica->QueryNetworkID();
        if (p && record && FindEntry(p->remoteReplicas, replica) && IsAssigned(id) &&
            (record->interfaceBits & REPLICA_SEND_DESTRUCTION)) {
            NET_ASSERT(peer != nullptr);
            BitStream message;
            WriteHeader(message, false, 0, ID_REPLICA_MANAGER_DESTRUCTION);
            message.Write(id);
            replica->WriteDestruction(&message, target);
            SendMessage(peer, &message, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, target);
            // WriteDestruction is application code and may have removed the participant, so the
            // old pointer is not used again.
            p = FindParticipant(target);
        }
        if (!p)
            continue;
        // Commands still queued go too; otherwise a later Update would go on calling an object
        // that has ended for this participant.
        if (FindEntry(p->commands, replica))
            p->commands.Remove(replica);
        if (FindEntry(p->remoteReplicas, replica))
            p->remoteReplicas.Remove(replica);
    }
    // The record stays while any participant still has a command or a remote state for the object.
    // Ending it for one of three holders therefore leaves it registered for the other two.
    for (unsigned i = 0; i < participants.Size(); ++i)
        if (FindEntry(participants[i]->commands, replica) || FindEntry(participants[i]->remoteReplicas, replica))
            return;
    bool exists = false;
    const unsigned index = replicas.GetIndexFromKey(replica, &exists);
    if (exists)
        replicas.RemoveAtIndex(index);
}

bool ReplicaManager::InScopeFor(Replica* replica, PlayerID participant)
{
    ParticipantStruct* p = FindParticipant(participant);
    const RemoteReplicaState* state = p ? FindEntry(p->remoteReplicas, replica) : nullptr;
    return state && state->isInScope;
}

// True once the construction was sent or silently assumed; it does not mean that the other system
// has confirmed it.
bool ReplicaManager::ConstructedFor(Replica* replica, PlayerID participant)
{
    ParticipantStruct* p = FindParticipant(participant);
    return p && FindEntry(p->remoteReplicas, replica);
}

// Forgets participants, replicas and queued link closures without telling any system. Callbacks,
// limits and other settings stay as they are.
void ReplicaManager::Clear()
{
    for (unsigned i = 0; i < participants.Size(); ++i)
        delete participants[i];
    participants.Clear();
    // The participants were deleted without Unhold or RemoveParticipant, so the total is reset by
    // hand.
    totalHeldBytes = 0;
    replicas.Clear();
    closedLinks.Clear();
}

void ReplicaManager::OnAdded(NetPeerInterface* attachedTo)
{
    // Kept for Destruct, which has no peer parameter; the update and receive paths use the peer
    // they are called with.
    peer = attachedTo;
}

void ReplicaManager::OnPeerStopping(NetPeerInterface*)
{
    Clear();
}

void ReplicaManager::OnLinkClosed(NetPeerInterface*, PlayerID system)
{
    // Called on the peer's update thread, while the receiving thread may be inside Update.
    closedLinks.Push(system);
}

// Runs at the start of both Update and OnReceive, so participants whose links closed are removed
// by the thread that works on the lists, not by the one that reported the closure.
void ReplicaManager::DropClosedLinks()
{
    for (const PlayerID system : closedLinks.Take())
        if (system != UNASSIGNED_PLAYER_ID)
            RemoveParticipant(system);
}

void ReplicaManager::SendMessage(NetPeerInterface* through, BitStream* message, PacketPriority priority,
                                 DeliveryMode reliability, PlayerID target)
{
    // WriteUpdate lets the replica choose both values, so one outside its enumeration is replaced
    // by the default here, before it reaches the peer.
    if (priority < PRIORITY_SYSTEM || priority > PRIORITY_LOW)
        priority = PRIORITY_HIGH;
    if (reliability < DELIVERY_UNRELIABLE || reliability > DELIVERY_RELIABLE_SEQUENCED)
        reliability = DELIVERY_RELIABLE_ORDERED;
    // All messages use the same ordering channel, which keeps reliable ordered ones, such as a
    // construction and the updates after it, in sequence.
    through->Send(message, priority, reliability, orderingChannel, target, false);
}

void ReplicaManager::Log(const char* line)
{
    if (logFunction)
        logFunction(line);
    else
        std::fprintf(stderr, "%s\n", line);
}

void ReplicaManager::Update(NetPeerInterface* through)
{
    // Comes before the empty test and the sends, so nothing is written for a system whose link is
    // known to be closed.
    DropClosedLinks();
    if (participants.Size() == 0)
        return;
    // The ids are copied because application code run for one participant may add or remove
    // others. One added during this round waits for the next Update.
    std::vector<PlayerID> order;
    for (unsigned i = 0; i < participants.Size(); ++i)
        order.push_back(participants[i]->playerId);
    // The clock is read at the first command that needs it, and that one time then serves all
    // participants of this round. An Update without work doesn't read it.
    bool haveNow = false;
    NetTime now = 0;
    for (const PlayerID id : order)
        UpdateParticipant(through, id, haveNow, now);
}

// Application code runs inside (replica operations and callbacks) and may change the lists, so
// the participant, the command and the remote state are looked up again after each call.
void ReplicaManager::UpdateParticipant(NetPeerInterface* through, PlayerID id, bool& haveNow, NetTime& now)
{
    ParticipantStruct* p = FindParticipant(id);
    if (!p)
        return;
    // These pointers are only keys until the command is found again below, so an object forgotten
    // during the loop is skipped without being touched. Commands added for new objects wait for
    // the next round.
    std::vector<Replica*> order;
    for (unsigned i = 0; i < p->commands.Size(); ++i)
        order.push_back(p->commands[i].replica);
    // Remembers that the download complete was offered in this round, so it isn't offered a second
    // time after the loop.
    bool offered = false;

    for (Replica* replica : order) {
        p = FindParticipant(id);
        if (!p)
            return;
        ReplicaCommand* command = FindEntry(p->commands, replica);
        if (!command)
            continue;
        if (!haveNow) {
            now = GetUptimeMs();
            haveNow = true;
        }
        // Renews both pointers after a call into application code. False means the participant or
        // this command is gone, and neither pointer may be used.
        auto refind = [&] {
            p = FindParticipant(id);
            command = p ? FindEntry(p->commands, replica) : nullptr;
            return command != nullptr;
        };
        // An existing state is left alone, so its scope and last update time survive. A new one
        // starts in the manager's initial scope with 0 as its last update time.
        auto addRemoteState = [&] {
            if (!FindEntry(p->remoteReplicas, replica))
                p->remoteReplicas.Insert(replica, RemoteReplicaState{replica, initialScope, 0});
        };

        // Construction.
        if (command->command & REPLICA_COMMAND_CONSTRUCT) {
            const ReplicaRecord* record = FindRecord(replica);
            if (record && (record->interfaceBits & REPLICA_SEND_CONSTRUCTION)) {
                BitStream out;
                bool timestamp = false;
                // The body goes into its own stream because the replica decides during this call
                // whether the message gets a time stamp, and that has to be written in front.
                const ReplicaReturnResult result = Checked(replica->WriteConstruction(now, id, &out, &timestamp));
                if (!refind())
                    continue;
                // The whole command stays as it is, so scope changes and updates wait behind the
                // construction and can't reach the other system first.
                if (result == REPLICA_PROCESS_LATER)
                    continue;
                if (result == REPLICA_PROCESS_DONE) {
                    BitStream message;
                    WriteHeader(message, timestamp, now, ID_REPLICA_MANAGER_CONSTRUCTION);
                    // Asked after WriteConstruction, so an id assigned during that call is sent. A
                    // leading bit tells the receiver whether an id follows.
                    const NetworkID networkId = replica->QueryNetworkID();
                    message.Write(IsAssigned(networkId));
                    if (IsAssigned(networkId))
                        message.Write(networkId);
                    message.Write(&out);
                    SendMessage(through, &message, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, id);
                    // Only the construction bit goes. Scope and serialize requests queued earlier
                    // are handled further down in this same pass, behind the construction.
                    command->command &= static_cast<std::uint8_t>(~REPLICA_COMMAND_CONSTRUCT);
                    addRemoteState();
                } else {
                    // The participant will not get the object, so its other requests are dropped
                    // along with the construction. The empty command is removed after the loop.
                    command->command = 0;
                }
            } else {
                command->command = 0;
            }
        } else if (command->command & REPLICA_COMMAND_CONSTRUCT_SILENT) {
            command->command &= static_cast<std::uint8_t>(~REPLICA_COMMAND_CONSTRUCT_SILENT);
            addRemoteState();
        }

        // Download complete, once every construction to this participant has gone out.
        if (p->downloadCompletePending && !AnyConstructionPending(*p)) {
            // Checked inside the loop, so the message follows directly behind the last
            // construction, ahead of that object's scope change and update.
            offered = true;
            if (!OfferDownloadComplete(through, id, now) || !refind())
                continue;
        }

        // Without a remote state the participant doesn't have the object. Scope and serialize bits
        // stay queued until a construction is requested and goes out.
        RemoteReplicaState* remote = FindEntry(p->remoteReplicas, replica);
        if (!remote)
            continue;
        auto refindRemote = [&] {
            remote = refind() ? FindEntry(p->remoteReplicas, replica) : nullptr;
            return remote != nullptr;
        };

        // Scope.
        if (command->command & kScopeBits) {
            const NetworkID networkId = replica->QueryNetworkID();
            const ReplicaRecord* record = FindRecord(replica);
            // Without an id the receiver couldn't tell which object is meant, so the request is
            // kept for a later round.
            if (!IsAssigned(networkId) || !record)
                continue;
            const bool request = (command->command & REPLICA_COMMAND_SCOPE_IN) != 0;
            if (!(record->interfaceBits & REPLICA_SEND_SCOPE_CHANGE)) {
                // When the replica may not send scope changes, the scope still changes on this
                // side, without a message, so it decides over the update below.
                command->command &= static_cast<std::uint8_t>(~kScopeBits);
                remote->isInScope = request;
            } else if (remote->isInScope != request) {
                BitStream out;
                const ReplicaReturnResult result = Checked(replica->WriteScopeChange(request, &out, now, id));
                if (!refindRemote())
                    continue;
                if (result == REPLICA_PROCESS_DONE) {
                    BitStream message;
                    WriteHeader(message, false, 0, ID_REPLICA_MANAGER_SCOPE_CHANGE);
                    message.Write(networkId);
                    message.Write(&out);
                    SendMessage(through, &message, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, id);
                    remote->isInScope = request;
                    // Entering scope asks for an update, which the next block writes in this same
                    // pass. On leaving, the bit is set as well, but that block clears it again
                    // because the object is now out of scope.
                    command->command = static_cast<std::uint8_t>((command->command & ~kScopeBits) |
                                                                 REPLICA_COMMAND_SERIALIZE);
                } else if (result == REPLICA_CANCEL_PROCESS) {
                    command->command &= static_cast<std::uint8_t>(~kScopeBits);
                } else if (!request) {
                    // The replica put off leaving the scope, so the update waits too, and both
                    // requests are kept for the next round.
                    continue;
                }
            }
        }

        // Serialization.
        if (command->command & REPLICA_COMMAND_SERIALIZE) {
            const NetworkID networkId = replica->QueryNetworkID();
            const ReplicaRecord* record = FindRecord(replica);
            if (!IsAssigned(networkId) || !record)
                continue;
            // The request is dropped here, not kept. Nothing is lost for an object out of scope,
            // since sending a scope-in message sets the serialize bit again.
            if (!remote->isInScope || !(record->interfaceBits & REPLICA_SEND_SERIALIZE)) {
                command->command &= static_cast<std::uint8_t>(~REPLICA_COMMAND_SERIALIZE);
                continue;
            }
            ReplicaReturnResult result;
            // Each round starts with an empty stream and default delivery settings, so nothing
            // carries over from the message before. After the first one sent, lastUpdateSent
            // equals now, and a repeated call can tell by that.
            do {
                BitStream out;
                bool timestamp = false;
                PacketPriority priority = PRIORITY_HIGH;
                DeliveryMode reliability = DELIVERY_RELIABLE_ORDERED;
                result = Checked(replica->WriteUpdate(&timestamp, &out, remote->lastUpdateSent, &priority,
                                                      &reliability, now, id),
                                 true);
                if (!refindRemote())
                    break;
                if (result == REPLICA_PROCESS_DONE || result == REPLICA_PROCESS_REPEAT) {
                    remote->lastUpdateSent = now;
                    BitStream message;
                    WriteHeader(message, timestamp, now, ID_REPLICA_MANAGER_SERIALIZE);
                    message.Write(networkId);
                    message.Write(&out);
                    SendMessage(through, &message, priority, reliability, id);
                }
                // A process-later answer leaves the bit set, so the replica is asked again in the
                // next Update.
                if (result == REPLICA_PROCESS_DONE || result == REPLICA_CANCEL_PROCESS)
                    command->command &= static_cast<std::uint8_t>(~REPLICA_COMMAND_SERIALIZE);
            } while (result == REPLICA_PROCESS_REPEAT);
        }
    }

    p = FindParticipant(id);
    if (!p)
        return;
    // A download complete asked for later in an earlier turn is offered again even when no
    // command is left to carry it.
    if (!offered && p->downloadCompleteDeferred && p->downloadCompletePending && !AnyConstructionPending(*p)) {
        if (!haveNow) {
            now = GetUptimeMs();
            haveNow = true;
        }
        if (!OfferDownloadComplete(through, id, now))
            return;
        p = FindParticipant(id);
        if (!p)
            return;
    }
    // Runs from the back, because a removal moves only the entries behind it, and those have been
    // checked: removing index 2 shifts 3 to 2 while the loop goes on with 1.
    for (unsigned i = p->commands.Size(); i-- > 0;)
        if (p->commands[i].command == 0)
            p->commands.RemoveAtIndex(i);
    // Held messages get their retry here, in each round that gets this far, after this
    // participant's own sends.
    HandlePending(id);
}

// Returns false only when the participant disappeared during the callback. Whether a message was
// sent shows in the two flags, not in the result.
bool ReplicaManager::OfferDownloadComplete(NetPeerInterface* through, PlayerID id, NetTime now)
{
    BitStream out;
    // Without a callback the answer counts as a cancel, which clears the pending flag below, so
    // the question isn't asked again.
    const ReplicaReturnResult result =
        sendDownloadComplete ? Checked(sendDownloadComplete(&out, now, id, this)) : REPLICA_CANCEL_PROCESS;
    ParticipantStruct* p = FindParticipant(id);
    if (!p)
        return false;
    if (result == REPLICA_PROCESS_DONE) {
        BitStream message;
        WriteHeader(message, false, 0, ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE);
        message.Write(&out);
        SendMessage(through, &message, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, id);
    }
    // Only a process-later answer keeps the offer open. The deferred flag then lets
    // UpdateParticipant repeat it when no command is left to trigger it.
    p->downloadCompletePending = result == REPLICA_PROCESS_LATER;
    p->downloadCompleteDeferred = result == REPLICA_PROCESS_LATER;
    return true;
}

// Handles held messages oldest first and stops at the first that still has to wait, so none
// overtakes an earlier one from the same sender.
void ReplicaManager::HandlePending(PlayerID id)
{
    for (;;) {
        ParticipantStruct* p = FindParticipant(id);
        if (!p || p->pendingMessages.Size() == 0)
            return;
        // Taken off the queue before it is handled: application code may remove the participant,
        // whose destructor deletes the messages still queued, and this one is in use.
        ReceivedReplicaMessage* message = Unhold(p);
        const ReplicaReturnResult result =
            HandleMessage(message->messageId, message->networkId, message->timestamp, &message->rest, message->sender);
        if (result == REPLICA_PROCESS_LATER) {
            p = FindParticipant(id);
            if (p) {
                // The handler may have read part of the message, so the next try starts from its
                // beginning again. It goes back to the front to keep its place.
                message->rest.RewindRead();
                Hold(p, message, true);
                return;
            }
        }
        // Reached when the message is finished, cancelled or has lost its participant. It is in no
        // queue at this point, so this is its only delete.
        delete message;
    }
}

// Used both for fresh messages and for held ones. Only an answer of process later makes the caller
// keep the message.
ReplicaReturnResult ReplicaManager::HandleMessage(std::uint32_t messageId, NetworkID networkId, NetTime timestamp,
                                                  BitStream* in, PlayerID sender)
{
    NetworkIDGenerator* object = NetworkIDGenerator::FindRegisteredObject(networkId);
    Replica* replica = nullptr;
    std::uint8_t interfaces = 0;
    if (object) {
        // The id index can hold other kinds of objects. One that is no Replica, or isn't
        // registered with this manager, cancels the message.
        replica = dynamic_cast<Replica*>(object);
        const ReplicaRecord* record = replica ? FindRecord(replica) : nullptr;
        if (!record)
            return REPLICA_CANCEL_PROCESS;
        interfaces = record->interfaceBits;
    }
    switch (messageId) {
    case ID_REPLICA_MANAGER_SERIALIZE:
        if (replica && (interfaces & REPLICA_RECEIVE_SERIALIZE)) {
            const ReplicaReturnResult result =
                Checked(replica->ReadUpdate(in, timestamp, FindRecord(replica)->lastAcceptedUpdate, sender));
            // ReadUpdate may have unregistered the object, so its record is looked up again. The
            // time kept is the local one of acceptance, not the sender's stamp.
            if (result == REPLICA_PROCESS_DONE)
                if (ReplicaRecord* record = FindRecord(replica))
                    record->lastAcceptedUpdate = GetUptimeMs();
            return result;
        }
        break;
    case ID_REPLICA_MANAGER_CONSTRUCTION:
        // A construction for an id that already has an object is dropped, which keeps a repeated
        // one from building the object twice.
        if (!object)
            return constructionCallback ? Checked(constructionCallback(in, timestamp, networkId, sender, this))
                                        : REPLICA_CANCEL_PROCESS;
        break;
    case ID_REPLICA_MANAGER_SCOPE_CHANGE:
        if (replica && (interfaces & REPLICA_RECEIVE_SCOPE_CHANGE))
            return Checked(replica->OnScopeChangeReceived(in, sender));
        break;
    case ID_REPLICA_MANAGER_DESTRUCTION:
        if (replica && (interfaces & REPLICA_RECEIVE_DESTRUCTION))
            return Checked(replica->OnDestructionReceived(in, sender));
        break;
    case ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE:
        if (receiveDownloadComplete)
            return Checked(receiveDownloadComplete(in, sender, this));
        break;
    default:
        break;
    }
    // An object this sender constructs later: its messages wait for the construction, in order.
    if (!object && IsAssigned(networkId) &&
        (messageId == ID_REPLICA_MANAGER_SERIALIZE || messageId == ID_REPLICA_MANAGER_SCOPE_CHANGE ||
         messageId == ID_REPLICA_MANAGER_DESTRUCTION))
        return REPLICA_PROCESS_LATER;
    // Covers what can't succeed by waiting, such as a known object whose receive interface is
    // switched off.
    return REPLICA_CANCEL_PROCESS;
}

// The participant takes ownership of the message. Its own byte count and the manager's total
// change together here and in Unhold, and RoomToHold tests both.
void ReplicaManager::Hold(ParticipantStruct* participant, ReceivedReplicaMessage* message, bool atFront)
{
    if (atFront)
        participant->pendingMessages.PushFront(message);
    else
        participant->pendingMessages.Push(message);
    participant->pendingBytes += heldBytes(*message);
    totalHeldBytes += heldBytes(*message);
}

// Hands ownership to the caller. The queue must not be empty.
ReceivedReplicaMessage* ReplicaManager::Unhold(ParticipantStruct* participant)
{
    ReceivedReplicaMessage* message = participant->pendingMessages.Pop();
    participant->pendingBytes -= heldBytes(*message);
    totalHeldBytes -= heldBytes(*message);
    return message;
}

bool ReplicaManager::RoomToHold(NetPeerInterface* through, ParticipantStruct* participant, std::size_t bytes)
{
    // Comparing with the limit less the new bytes avoids a sum that could overflow, and testing
    // bytes first keeps the subtraction from wrapping. With a limit of 1000 and a message of 300,
    // up to 700 may already be held.
    const bool countFits = participant->pendingMessages.Size() < maxHeldMessages;
    const bool bytesFit = bytes <= maxHeldBytes && participant->pendingBytes <= maxHeldBytes - bytes;
    const bool totalFits = bytes <= maxTotalHeldBytes && totalHeldBytes <= maxTotalHeldBytes - bytes;
    if (countFits && bytesFit && totalFits)
        return true;
    // Copied because RemoveParticipant deletes the participant before the id is last used. After a
    // false result the caller's pointer is dead.
    const PlayerID id = participant->playerId;
    char line[192];
    if (!countFits)
        std::snprintf(line, sizeof line, "Replica manager: %s held more than %u messages; connection closed",
                      id.FormatAddress(true), maxHeldMessages);
    else if (!bytesFit)
        std::snprintf(line, sizeof line, "Replica manager: %s held more than %zu bytes; connection closed",
                      id.FormatAddress(true), maxHeldBytes);
    else
        std::snprintf(line, sizeof line,
                      "Replica manager: %s would take what all participants hold past %zu bytes; connection closed",
                      id.FormatAddress(true), maxTotalHeldBytes);
    Log(line);
    RemoveParticipant(id);
    if (through)
        through->CloseConnection(id, true, orderingChannel);
    return false;
}

PluginReceiveResult ReplicaManager::OnReceive(NetPeerInterface* through, Packet* packet)
{
    DropClosedLinks();
    if (!packet || !packet->data || packet->length == 0)
        return PLUGIN_PASS;
    const bool stamped = packet->data[0] == ID_TIMESTAMP;
    // A stamped message needs the stamp's id byte, four bytes of time and the real id, so six
    // bytes at least.
    if (stamped && packet->length < 6)
        return PLUGIN_DROP;
    const std::uint8_t id = stamped ? packet->data[5] : packet->data[0];
    const PlayerID sender = packet->playerId;

    switch (id) {
    case ID_CONNECTION_REQUEST_ACCEPTED:
    case ID_NEW_INCOMING_CONNECTION:
        // Connection events are passed on even when they change the participants, so the rest of
        // the program still sees them.
        if (autoAddParticipants && sender != UNASSIGNED_PLAYER_ID)
            AddParticipant(sender);
        return PLUGIN_PASS;
    case ID_DISCONNECTION_NOTIFICATION:
    case ID_CONNECTION_LOST:
        if (sender != UNASSIGNED_PLAYER_ID)
            RemoveParticipant(sender);
        return PLUGIN_PASS;
    case ID_REPLICA_MANAGER_CONSTRUCTION:
    case ID_REPLICA_MANAGER_DESTRUCTION:
    case ID_REPLICA_MANAGER_SCOPE_CHANGE:
    case ID_REPLICA_MANAGER_SERIALIZE:
    case ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE:
        break;
    default:
        return PLUGIN_PASS;
    }
    // Without a receiver the message would only be cancelled, so it is dropped before it can take
    // up room in the queue.
    if (id == ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE && !receiveDownloadComplete)
        return PLUGIN_DROP;

    BitStream in(packet->data, packet->length, false);
    std::uint32_t timestamp = 0;
    if (stamped) {
        in.SkipBits(8);
        if (!in.Read(timestamp))
            return PLUGIN_DROP;
    }
    in.SkipBits(8);
    NetworkID networkId = UNASSIGNED_NETWORK_ID;
    bool read = true;
    if (id == ID_REPLICA_MANAGER_CONSTRUCTION) {
        bool hasId = false;
        // Mirrors the sending side: one bit, then the network id only if that bit is set.
        read = in.Read(hasId) && (!hasId || in.Read(networkId));
    } else if (id != ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE) {
        read = in.Read(networkId);
    }
    // A message cut short and one from a system that isn't a participant end the same way: dropped
    // without reaching application code.
    ParticipantStruct* participant = read ? FindParticipant(sender) : nullptr;
    if (!participant)
        return PLUGIN_DROP;

    // Handled at once only when nothing older is waiting. Otherwise it joins the queue untried, or
    // it could overtake an earlier message for the same object.
    if (participant->pendingMessages.Size() == 0) {
        const int start = in.GetReadPosition();
        if (HandleMessage(id, networkId, timestamp, &in, sender) != REPLICA_PROCESS_LATER)
            return PLUGIN_DROP;
        // The handler may have removed the sender, and then there is no queue left to hold the
        // message in.
        participant = FindParticipant(sender);
        if (!participant)
            return PLUGIN_DROP;
        // Goes back to the first bit behind the header, since the handler may have read some of
        // the body before it asked to wait.
        in.RewindRead();
        in.SkipBits(start);
    }
    // Measured before the copy: a message past the limit is never copied.
    const std::size_t restBytes = (static_cast<std::size_t>(std::max(in.GetBitsRemaining(), 0)) + 7) / 8;
    if (!RoomToHold(through, participant, restBytes + kHeldMessageOverhead))
        return PLUGIN_DROP;
    auto* held = new ReceivedReplicaMessage(static_cast<int>(restBytes));
    held->sender = sender;
    held->networkId = networkId;
    held->messageId = id;
    held->timestamp = timestamp;
    CopyUnreadBits(in, held->rest);
    // Queued at the back, behind everything this sender sent earlier. The body was copied, so the
    // held message doesn't depend on the packet's memory.
    Hold(participant, held, false);
    return PLUGIN_DROP;
}

} // namespace Net
