// NetworkIDGenerator: assigning ids to objects and the process-wide index from id to object.
#include "NetworkIDGenerator.h"

#include "NetAssert.h"

namespace Net {

namespace {

std::uint16_t nextLocalId = 0;
PlayerID externalPlayerId = UNASSIGNED_PLAYER_ID;

NetworkIDNode key(NetworkID id, NetworkIDGenerator* object = nullptr)
{
    return NetworkIDNode{id, object};
}

} // namespace

NetworkIDTree& NetworkIDGenerator::Index()
{
    // Emptied when the program ends; the objects themselves are not touched.
    static NetworkIDTree tree;
    return tree;
}

NetworkIDGenerator::~NetworkIDGenerator()
{
    if (assignedId == UNASSIGNED_NETWORK_ID)
        return;
    // After a take-over the entry belongs to the newcomer and stays.
    const NetworkIDNode* entry = Index().Find(key(assignedId));
    if (entry && entry->registeredObject == this)
        Index().Remove(key(assignedId));
}

NetworkID NetworkIDGenerator::QueryNetworkID()
{
    if (idPending && IsNetworkIDAuthority()) {
        GenerateID();
        idPending = false;
    }
    return assignedId;
}

void NetworkIDGenerator::GenerateID()
{
    NET_ASSERT(IsNetworkIDAuthority());
    const bool withPlayer = NetworkID::GetIncludesPlayerId();
    if (withPlayer)
        NET_ASSERT(externalPlayerId != UNASSIGNED_PLAYER_ID);
    NetworkID candidate = assignedId;
    if (withPlayer)
        candidate.playerId = externalPlayerId;
    // Every local id is tried once at most; when all are taken the object stays without one.
    for (unsigned tries = 0; tries < 65536; ++tries) {
        candidate.localId = nextLocalId++;
        // In the default mode 65535 reads as "unassigned" and could never be found.
        if (!withPlayer && candidate.localId == UNASSIGNED_NETWORK_ID.localId)
            continue;
        if (Index().Find(key(candidate)))
            continue;
        assignedId = candidate;
        Index().Insert(key(assignedId, this));
        return;
    }
}

void NetworkIDGenerator::AssignNetworkID(NetworkID id)
{
    idPending = false;
    if (id == UNASSIGNED_NETWORK_ID || id == assignedId)
        return;
    if (Index().Find(key(id)))
        Index().Remove(key(id));
    if (assignedId != UNASSIGNED_NETWORK_ID)
        Index().Remove(key(assignedId));
    assignedId = id;
    Index().Insert(key(id, this));
}

void NetworkIDGenerator::SetExternalPlayerID(PlayerID playerId)
{
    NET_ASSERT(playerId != UNASSIGNED_PLAYER_ID);
    externalPlayerId = playerId;
}

PlayerID NetworkIDGenerator::CurrentExternalPlayerID()
{
    return externalPlayerId;
}

std::uint16_t NetworkIDGenerator::GetNextLocalId()
{
    return nextLocalId;
}

void NetworkIDGenerator::SetNextLocalId(std::uint16_t id)
{
    nextLocalId = id;
}

NetworkIDGenerator* NetworkIDGenerator::FindRegisteredObject(NetworkID id)
{
    if (id == UNASSIGNED_NETWORK_ID)
        return nullptr;
    const NetworkIDNode* entry = Index().Find(key(id));
    return entry ? entry->registeredObject : nullptr;
}

void* NetworkIDGenerator::FindObject(NetworkID id)
{
    NetworkIDGenerator* object = FindRegisteredObject(id);
    if (!object)
        return nullptr;
    if (void* parent = object->GetParentPointer())
        return parent;
    return object;
}

} // namespace Net
