/*
 * Implements the replica callbacks so that a test picks their outcomes in advance and inspects the
 * effects afterwards. The write side puts value or a scope flag into the stream, and the read side
 * takes it out again and appends it to a vector. Callbacks that return a result pass their own
 * queue to Next, which consumes one entry per call, so answers come in the order they were pushed.
 * A stream too short to read cancels processing without using up an entry.
 */
#pragma once
#include "transport/replica/Replica.h"

#include <cstdint>
#include <deque>
#include <vector>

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
        // Recorded whatever the scripted answer is, unlike the values in ReadUpdate.
        scopesReceived.push_back(inScope);
        return Next(scopeReceived);
    }
    Result WriteUpdate(bool* timestamp, Net::BitStream* out, NetTime, PacketPriority*, DeliveryMode*, NetTime,
                       PlayerID) override
    {
        *timestamp = stampUpdate;
        // The answer is taken first, but value is written whichever it is. A repeat raises value
        // afterwards: starting at 5 with two repeats queued, three calls write 5, 6 and 7, and the
        // last returns DONE.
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
        // Only DONE keeps the value and timestamp; another answer uses up its entry and drops what
        // was read.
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
