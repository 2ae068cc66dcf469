/*
 * Keeps the table of announced players and their names, indexed by player id. Changes to a slot
 * also clear the player's streamed-in flag in the shared CStreamedIn, which must therefore outlive
 * this table. Ids outside the table are ignored.
 */
#include "npc/net/PlayerSlots.h"

#include <cstring>

namespace {
void copyName(char (&to)[MAX_PLAYER_NAME + 1], const char* from)
{
    // strncpy adds no terminator when the name fills all 24 characters, so one is written by hand.
    std::strncpy(to, from ? from : "", MAX_PLAYER_NAME);
    to[MAX_PLAYER_NAME] = '\0';
}
} // namespace

CPlayerSlots::CPlayerSlots(CStreamedIn& streamed) : streamed_(streamed)
{
    std::memset(connected, 0, sizeof connected);
    std::memset(localName, 0, sizeof localName);
    std::memset(names, 0, sizeof names);
}

CPlayerSlots::~CPlayerSlots() { RemoveAll(); }

int CPlayerSlots::Add(int id, const char* name)
{
    if (id >= 0 && id < MAX_PLAYERS) {
        connected[id] = 1;
        copyName(names[id], name);
        streamed_.SetPlayer(id, false);
    }
    return 1;
}

int CPlayerSlots::Remove(int id)
{
    if (id >= 0 && id < MAX_PLAYERS) {
        // The name stays in its slot until the id is added again.
        connected[id] = 0;
        streamed_.SetPlayer(id, false);
    }
    return 1;
}

void CPlayerSlots::RemoveAll()
{
    for (int id = 0; id < MAX_PLAYERS; ++id)
        Remove(id);
}

void CPlayerSlots::SetLocalName(const char* name) { copyName(localName, name); }

void CPlayerSlots::SetLocalPlayer(int id)
{
    localPlayerId = static_cast<std::uint16_t>(id);
    if (id >= 0 && id < MAX_PLAYERS)
        std::memcpy(names[id], localName, sizeof localName);
}

const char* CPlayerSlots::GetName(int id) const { return id >= 0 && id < MAX_PLAYERS ? names[id] : ""; }
