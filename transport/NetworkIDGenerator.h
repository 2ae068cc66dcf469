// The base of objects named across the network, and the index that finds them by id.
#pragma once
#include "DS_BinarySearchTree.h"
#include "NetworkID.h"
#include "PlayerID.h"

#include <cstdint>

namespace Net {

class NetworkIDGenerator;

// One entry of the process-wide index: ordered and compared by its id alone.
struct NetworkIDNode {
    NetworkID entryId = UNASSIGNED_NETWORK_ID;
    NetworkIDGenerator* registeredObject = nullptr;

    friend bool operator==(const NetworkIDNode& a, const NetworkIDNode& b) { return a.entryId == b.entryId; }
    friend bool operator<(const NetworkIDNode& a, const NetworkIDNode& b) { return a.entryId < b.entryId; }
    friend bool operator>(const NetworkIDNode& a, const NetworkIDNode& b) { return a.entryId > b.entryId; }
};

using NetworkIDTree = DataStructures::AVLBalancedBinarySearchTree<NetworkIDNode>;

// Base of every object that can be named across the network. An object on an id authority gets
// its id lazily on the first QueryNetworkID; other copies are given theirs by AssignNetworkID.
// The index from id to object is process-wide and unlocked: use it from one thread.
class NetworkIDGenerator {
public:
    NetworkIDGenerator() = default;
    virtual ~NetworkIDGenerator();
    NetworkIDGenerator(const NetworkIDGenerator&) = delete;
    NetworkIDGenerator& operator=(const NetworkIDGenerator&) = delete;

    virtual NetworkID QueryNetworkID();
    // Takes the id over from whichever object held it.
    virtual void AssignNetworkID(NetworkID id);
    virtual void SetParentPointer(void* parent) { parentPointer = parent; }
    virtual void* GetParentPointer() const { return parentPointer; }
    virtual bool IsNetworkIDAuthority() const = 0;
    virtual bool ParentRequired() const { return false; }

    static void SetExternalPlayerID(PlayerID playerId);
    static PlayerID CurrentExternalPlayerID();
    static std::uint16_t GetNextLocalId();
    static void SetNextLocalId(std::uint16_t id);

    // The object (or its parent, when it has one) that an RPC names; null when none.
    static void* FindObject(NetworkID id);
    // The registered object itself; null when none.
    static NetworkIDGenerator* FindRegisteredObject(NetworkID id);
    // The index, for inspection.
    static NetworkIDTree& Index();

protected:
    void GenerateID();

    NetworkID assignedId = UNASSIGNED_NETWORK_ID;
    void* parentPointer = nullptr;
    bool idPending = true;
};

} // namespace Net
