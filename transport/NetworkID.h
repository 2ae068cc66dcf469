// NetworkID, the name of an object across the network.
#pragma once
#include "PlayerID.h"

#include <cstdint>

// A networked object: the system that owns it and its id within that system. Whether the
// owner takes part in comparisons and on the wire is one process-wide switch, off by default.
#pragma pack(push, 1)
struct NetworkID {
    PlayerID playerId;
    std::uint16_t localId;

    static bool GetIncludesPlayerId();
    static void SetIncludesPlayerId(bool include);

    friend bool operator==(const NetworkID& a, const NetworkID& b)
    {
        if (includesPlayerId)
            return a.playerId == b.playerId && a.localId == b.localId;
        return a.localId == b.localId;
    }
    friend bool operator!=(const NetworkID& a, const NetworkID& b) { return !(a == b); }
    friend bool operator>(const NetworkID& a, const NetworkID& b)
    {
        if (includesPlayerId)
            return a.playerId > b.playerId || (a.playerId == b.playerId && a.localId > b.localId);
        return a.localId > b.localId;
    }
    friend bool operator<(const NetworkID& a, const NetworkID& b) { return b > a; }

private:
    static bool includesPlayerId;
};
#pragma pack(pop)
static_assert(sizeof(NetworkID) == 8);

inline constexpr NetworkID UNASSIGNED_NETWORK_ID{UNASSIGNED_PLAYER_ID, 0xFFFF};
