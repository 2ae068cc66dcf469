// The interface of objects a replica manager keeps in step, and the answers of its operations.
#pragma once
#include "BitStream.h"
#include "Clock.h"
#include "NetworkIDGenerator.h"
#include "PacketPriority.h"
#include "PlayerID.h"

#include <cstdint>

namespace Net {

// What a replica operation or a replica manager callback made of a request.
enum ReplicaReturnResult : int {
    REPLICA_PROCESS_LATER = 0,  // not now: ask again with the same input
    REPLICA_PROCESS_DONE = 1,
    REPLICA_CANCEL_PROCESS = 2, // drop this request
    REPLICA_PROCESS_REPEAT = 3, // WriteUpdate only: sent, call again at once for another message
};

// Which operations the manager may call for one object; a new registration allows them all.
enum ReplicaInterfaceFlags : std::uint8_t {
    REPLICA_RECEIVE_DESTRUCTION = 0x01,
    REPLICA_RECEIVE_SERIALIZE = 0x02,
    REPLICA_RECEIVE_SCOPE_CHANGE = 0x04,
    REPLICA_SEND_CONSTRUCTION = 0x08,
    REPLICA_SEND_DESTRUCTION = 0x10,
    REPLICA_SEND_SCOPE_CHANGE = 0x20,
    REPLICA_SEND_SERIALIZE = 0x40,
    REPLICA_SET_ALL_INTERFACES = 0xFF,
};

// An application object that a ReplicaManager keeps in step on other systems. Its network id
// names it on the wire; the manager finds a received object through the id index.
class Replica : public NetworkIDGenerator {
public:
    virtual ReplicaReturnResult WriteConstruction(NetTime now, PlayerID participant, BitStream* out,
                                                  bool* includeTimestamp) = 0;
    virtual void WriteDestruction(BitStream* out, PlayerID participant) = 0;
    virtual ReplicaReturnResult OnDestructionReceived(BitStream* in, PlayerID sender) = 0;
    virtual ReplicaReturnResult WriteScopeChange(bool inScope, BitStream* out, NetTime now,
                                                 PlayerID participant) = 0;
    virtual ReplicaReturnResult OnScopeChangeReceived(BitStream* in, PlayerID sender) = 0;
    // Priority and delivery come in as high and reliable ordered; the replica may change them.
    virtual ReplicaReturnResult WriteUpdate(bool* includeTimestamp, BitStream* out, NetTime lastSendTime,
                                            PacketPriority* priority, DeliveryMode* reliability, NetTime now,
                                            PlayerID participant) = 0;
    virtual ReplicaReturnResult ReadUpdate(BitStream* in, NetTime timestamp, NetTime lastAcceptedTime,
                                           PlayerID sender) = 0;
};

} // namespace Net
