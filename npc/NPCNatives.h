#pragma once
#include "server/amx/amx.h"

class CGameState;
class CNPCMode;
class CNPCTimers;

// The parts of the one game that the natives and the timers act on. The game object fills them
// in when it builds its parts and clears them when it tears them down; a missing part makes the
// natives that need it answer 0.
struct NPCGameLink {
    CGameState* state = nullptr;
    CNPCMode* scriptHost = nullptr;
    CNPCTimers* timers = nullptr;
};
NPCGameLink& NPCNativeGame();

// The bot's natives, ended by a row with a null name.
extern const AMXNativeBinding kNPCNatives[];
int RegisterNPCNatives(AMX* amx);

// Not in the table, so no script can call it: the facing angle of another player.
cell n_GetPlayerFacingAngle(AMX* amx, const cell* params);
