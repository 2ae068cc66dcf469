// Remote procedure calls: registering handlers, calling with or without a reply, and
// handling incoming calls and the name-to-index mapping.

#include "NetPeer.h"

#include "Clock.h"
#include "NetPeerInternal.h"
#include "NetworkIDGenerator.h"
#include "RouterInterface.h"
#include "StringCompressor.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace Net {

// ---------------------------------------------------------------------------------------------
// Remote procedure calls

namespace {

constexpr std::size_t kMaxRPCNameLength = 256; // characters, the terminator not counted
constexpr int kRPCNameLimit = 256;             // characters with the terminator, as encoded
constexpr std::uint32_t kUnreliableReplyWaitMs = 1500;
constexpr unsigned kReplyPollMs = 30;

bool usableName(const char* name)
{
    return name && name[0] != '\0';
}

} // namespace

void NetPeer::RegisterRPC(const char* name, RPCHandler handler)
{
    if (!usableName(name) || !handler)
        return;
    rpcRegistry.Add(name, handler);
}

void NetPeer::RegisterMemberRPC(const char* name, MemberRPCHandler handler)
{
    if (!usableName(name) || !handler)
        return;
    rpcRegistry.AddMember(name, handler);
}

void NetPeer::UnregisterRPC(const char* name)
{
    if (!usableName(name))
        return;
    rpcRegistry.Remove(name);
}

RPCRegistry* NetPeer::GetRPCRegistry(PlayerID playerId)
{
    if (playerId == UNASSIGNED_PLAYER_ID)
        return &rpcRegistry;
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    RemoteSystem* system = FindRemoteSystem(playerId, false, true);
    return system ? &system->rpcRegistry : nullptr;
}

bool NetPeer::CallRPC(const char* name, BitStream* arguments, PacketPriority priority, DeliveryMode reliability,
                      std::uint8_t orderingChannel, PlayerID target, bool broadcast, bool addTimestamp,
                      NetworkID object, BitStream* replyStream)
{
    // What is left of an overflowed stream is not the arguments that were written.
    if (arguments && arguments->HasOverflowed()) {
        LogOverflowedStream("a call's arguments", target, broadcast);
        return false;
    }
    const char* data = arguments ? reinterpret_cast<const char*>(arguments->GetBuffer()) : nullptr;
    const auto bits = arguments ? static_cast<std::uint32_t>(arguments->GetUsedBitCount()) : 0u;
    return CallRPC(name, data, bits, priority, reliability, orderingChannel, target, broadcast, addTimestamp, object,
                   replyStream);
}

bool NetPeer::CallRPC(const char* name, const char* data, std::uint32_t bitLength, PacketPriority priority,
                      DeliveryMode reliability, std::uint8_t orderingChannel, PlayerID target, bool broadcast,
                      bool addTimestamp, NetworkID object, BitStream* replyStream)
{
    if (!name || std::strlen(name) > kMaxRPCNameLength)
        return false;
    if (bitLength > 0 && !data)
        return false;
    // One time stamp for the call: each form of it is built once, judged and sent as judged.
    const std::uint32_t stamp = addTimestamp ? CurrentTimeMs() : 0;
    // A call's header, by name or by the index a target announced.
    auto writeHeader = [&](BitStream& message, std::uint8_t index) {
        if (addTimestamp) {
            message.Write(static_cast<std::uint8_t>(ID_TIMESTAMP));
            message.Write(stamp);
        }
        message.Write(static_cast<std::uint8_t>(ID_RPC));
        if (index == RPCRegistry::kNoIndex) {
            message.WriteOneBit();
            StringCompressor::Instance()->EncodeString(name, kRPCNameLimit, &message);
        } else {
            message.WriteZeroBit();
            message.WritePacked(index);
        }
        message.Write(replyStream != nullptr);
        message.WritePacked(bitLength);
        if (object == UNASSIGNED_NETWORK_ID) {
            message.WriteZeroBit();
        } else {
            message.WriteOneBit();
            message.Write(object);
        }
    };
    if (replyStream) {
        // Claims the one reply state; a second blocking call while one waits is refused.
        std::lock_guard<std::mutex> replyLock(replyMutex);
        if (waitingForReply.load())
            return false;
    }

    // Address and announced index of every target, read under the lock that the update thread
    // holds while it stores a mapping.
    struct Target {
        PlayerID address;
        std::uint8_t index;
    };
    std::vector<Target> targets;
    bool routed = false;
    {
        std::lock_guard<std::recursive_mutex> lock(slotMutex);
        if (remoteSystemList && IsActive()) {
            if (broadcast) {
                for (unsigned i = 0; i < maxPeers.load(); ++i) {
                    const RemoteSystem& system = remoteSystemList[i];
                    if (system.active && system.playerId != target)
                        targets.push_back({system.playerId, system.rpcRegistry.GetIndexFromName(name)});
                }
            } else {
                const int slot = GetIndexFromPlayerID(target, false);
                if (slot >= 0 && !isClosing(remoteSystemList[slot].state))
                    targets.push_back({target, remoteSystemList[slot].rpcRegistry.GetIndexFromName(name)});
                else if (router.load())
                    routed = true;
            }
        }
    }
    if (targets.empty() && !routed)
        return false;

    // Targets differ only in the header's form: by name (routed calls always), or by the index one
    // announced. Each target is judged on the form it gets, and every form before any target gets
    // the call, so all get it or none.
    std::vector<std::uint8_t> forms;
    if (routed)
        forms.push_back(RPCRegistry::kNoIndex);
    for (const Target& to : targets)
        if (std::find(forms.begin(), forms.end(), to.index) == forms.end())
            forms.push_back(to.index);
    // Headers first: a call no message can hold is refused before any argument bits are copied.
    std::vector<std::unique_ptr<BitStream>> calls;
    for (const std::uint8_t form : forms) {
        calls.push_back(std::make_unique<BitStream>());
        writeHeader(*calls.back(), form);
        const std::uint64_t callBits = static_cast<std::uint64_t>(calls.back()->GetUsedBitCount()) + bitLength;
        if (callBits > kMaxMessageBits) {
            CarriesOrLogs(nullptr, callBits, "a call", target, broadcast);
            return false;
        }
    }
    // Then each whole call, judged as it goes on the wire (coded, when the peer codes what it
    // sends). A routed call's route message is judged by the router.
    for (const std::unique_ptr<BitStream>& call : calls) {
        if (bitLength > 0)
            call->AppendBits(reinterpret_cast<const unsigned char*>(data), static_cast<int>(bitLength), false);
        else
            call->WritePacked(std::uint32_t{0});
        if (!routed && !CarriesOrLogs(reinterpret_cast<const char*>(call->GetBuffer()),
                                      static_cast<std::uint64_t>(call->GetUsedBitCount()), "a call", target, broadcast))
            return false;
    }

    if (routed) {
        // The router judges every copy it makes before any goes, and answers what it did.
        RouterInterface* currentRouter = router.load();
        if (!currentRouter || !currentRouter->Send(reinterpret_cast<const char*>(calls[0]->GetBuffer()),
                                                   static_cast<std::uint32_t>(calls[0]->GetUsedBitCount()), priority,
                                                   reliability, orderingChannel, target))
            return false;
    } else {
        // A broadcast's copies go to the systems read above and to no other: one that left since
        // then loses its copy as it would without a router, rather than have it routed (and
        // refused) as if the call were meant for a system this peer never held.
        bool carried = true;
        for (std::size_t f = 0; f < forms.size(); ++f) {
            for (const Target& to : targets) {
                if (to.index != forms[f])
                    continue;
                const bool queued =
                    broadcast ? QueueMessage(*calls[f], priority, reliability, orderingChannel, to.address, false)
                              : Send(calls[f].get(), priority, reliability, orderingChannel, to.address, false);
                if (!queued)
                    carried = false; // the peer stopped meanwhile
            }
            calls[f].reset(); // each target holds its own copy now
        }
        if (!carried)
            return false;
    }

    if (!replyStream)
        return true;
    {
        std::lock_guard<std::mutex> replyLock(replyMutex);
        if (waitingForReply.load())
            return false; // another thread's blocking call got in first
        this->replyStream = replyStream;
        replyFrom = target;
        replyFromBroadcast = broadcast;
        waitingForReply.store(true);
    }
    return WaitForReply(target, reliability, routed, broadcast);
}

bool NetPeer::WaitForReply(PlayerID target, DeliveryMode reliability, bool routed, bool broadcast)
{
    const bool reliable = isReliable(reliability);
    // An unreliable call's reply may never come: wait three average round trips at most.
    const std::int64_t start = static_cast<std::int64_t>(GetUptimeMs());
    const std::int64_t stop = target == UNASSIGNED_PLAYER_ID
                                  ? start + kUnreliableReplyWaitMs
                                  : start + 3 * static_cast<std::int64_t>(GetAveragePing(target));
    while (waitingForReply.load() &&
           (reliable || static_cast<std::int64_t>(GetUptimeMs()) - start < stop - start)) {
        SleepMilliseconds(kReplyPollMs);
        if (!routed && !IsValidSendTarget(target, broadcast))
            break;
    }
    std::lock_guard<std::mutex> replyLock(replyMutex);
    const bool replied = !waitingForReply.load();
    waitingForReply.store(false);
    replyStream = nullptr;
    return replied;
}

bool NetPeer::IsValidSendTarget(PlayerID target, bool broadcast) const
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    for (unsigned i = 0; remoteSystemList && i < maxPeers.load(); ++i) {
        const RemoteSystem& system = remoteSystemList[i];
        if (system.active && system.state == RS_CONNECTED && (system.playerId == target) != broadcast)
            return true;
    }
    return false;
}

void NetPeer::HandleRPCReply(const unsigned char* data, std::uint32_t length, PlayerID sender)
{
    std::lock_guard<std::mutex> replyLock(replyMutex);
    if (!waitingForReply.load() || !replyStream || length == 0)
        return;
    if ((sender == replyFrom) == replyFromBroadcast)
        return;
    replyStream->Write(data + 1, length - 1);
    waitingForReply.store(false);
}

bool NetPeer::HasActiveSystem(PlayerID address) const
{
    return GetIndexFromPlayerID(address, false) >= 0;
}

bool NetPeer::GetFirstSystemAddress(PlayerID& address) const
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    if (!remoteSystemList || maxPeers.load() == 0)
        return false;
    address = remoteSystemList[0].playerId;
    return true;
}

bool NetPeer::QueueMessage(const BitStream& message, PacketPriority priority, DeliveryMode reliability,
                           std::uint8_t channel, PlayerID target, bool broadcast)
{
    if (!remoteSystemList || !IsActive())
        return false;
    QueueSend(reinterpret_cast<const char*>(message.GetBuffer()), message.GetUsedBitCount(), priority, reliability,
              channel, target, broadcast, RS_NONE);
    return true;
}

bool NetPeer::HandleRPCPacket(const unsigned char* data, int length, PlayerID sender)
{
    if (!data || length < 1)
        return false;
    BitStream in(data, static_cast<unsigned>(length), false);
    in.SkipBits(8);
    if (data[0] == ID_TIMESTAMP) {
        // The time was converted on the way in; the call's own id follows it.
        if (length < 6)
            return false;
        in.SkipBits(40);
    }

    bool nameEncoded = false;
    if (!in.Read(nameEncoded))
        return false;
    std::uint8_t index = RPCRegistry::kNoIndex;
    if (nameEncoded) {
        char name[kRPCNameLimit];
        if (!StringCompressor::Instance()->DecodeString(name, kRPCNameLimit, &in))
            return false;
        index = rpcRegistry.GetIndexFromName(name);
    } else if (!in.ReadPacked(index)) {
        return false;
    }
    bool blocking = false;
    std::uint32_t argBits = 0;
    bool hasObject = false;
    NetworkID object = UNASSIGNED_NETWORK_ID;
    if (!in.Read(blocking) || !in.ReadPacked(argBits) || !in.Read(hasObject) || (hasObject && !in.Read(object)))
        return false;
    if (index == RPCRegistry::kNoIndex)
        return false;
    const RPCEntry* entry = rpcRegistry.GetEntryAt(index);
    if (!entry)
        return false;
    // A plain handler called with an object, or a member handler without one: the caller and we
    // disagree on the function; drop it rather than call a member handler with no object.
    if (hasObject != entry->isMember)
        return false;

    if (nameEncoded && HasActiveSystem(sender)) {
        BitStream mapping;
        mapping.Write(static_cast<std::uint8_t>(ID_RPC_MAPPING));
        StringCompressor::Instance()->EncodeString(entry->name, kRPCNameLimit, &mapping);
        mapping.WritePacked(index);
        QueueMessage(mapping, PRIORITY_HIGH, DELIVERY_UNRELIABLE, 0, sender, false);
    }

    BitStream reply;
    RPCInvocation invocation{nullptr, argBits, sender, this, &reply};
    // Sized from the declared count only once the message is known to hold that many bits.
    std::unique_ptr<unsigned char[]> args;
    if (argBits > 0) {
        if (static_cast<std::int64_t>(argBits) > in.GetBitsRemaining())
            return false;
        args.reset(new unsigned char[(argBits + 7) / 8]);
        if (!in.ExtractBits(args.get(), static_cast<int>(argBits), false))
            return false;
        invocation.args = args.get();
    }

    if (entry->isMember) {
        if (void* target = NetworkIDGenerator::FindObject(object))
            entry->memberHandler(target, &invocation);
    } else {
        entry->handler(&invocation);
    }

    if (blocking) {
        BitStream answer;
        answer.Write(static_cast<std::uint8_t>(ID_RPC_REPLY));
        answer.Write(reply.GetBuffer(), static_cast<unsigned>(reply.GetByteCount()));
        Send(&answer, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, sender, false);
    }
    return true;
}

void NetPeer::ApplyRPCMapping(RPCRegistry& registry, const unsigned char* data, std::uint32_t length)
{
    if (!data || length < 1)
        return;
    BitStream in(data, length, false);
    in.SkipBits(8);
    char name[kRPCNameLimit - 1];
    std::uint8_t index = RPCRegistry::kNoIndex;
    if (!StringCompressor::Instance()->DecodeString(name, sizeof name, &in) || !in.ReadPacked(index))
        return;
    if (name[0] == '\0' || index == RPCRegistry::kNoIndex)
        return;
    registry.AddAtIndex(name, index);
}

} // namespace Net
