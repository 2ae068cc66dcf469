// Feeds arbitrary messages to every synchronisation reader of a joined bot, then asks every
// per-player lookup about the players the messages named.

#include "npc/net/GameState.h"

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CGameState* game = [] {
        auto* g = new CGameState();
        g->gameState = GAMESTATE_JOINED;
        for (int id = 0; id < MAX_PLAYERS; ++id)
            g->streamed.SetPlayer(id, true);
        return g;
    }();
    if (size == 0)
        return 0;
    const std::uint8_t* message = data + 1;
    const std::size_t length = size - 1;
    switch (data[0] % 5) {
    case 0: game->ReadPlayerSync(message, length); break;
    case 1: game->ReadVehicleSync(message, length); break;
    case 2: game->ReadPassengerSync(message, length); break;
    case 3: game->ReadAimSync(message, length); break;
    default: game->ReadTrailerSync(message, length); break;
    }
    // The player id sits in bytes 1-2 (or 6-7 behind a time stamp).
    for (std::size_t at : {std::size_t{1}, std::size_t{6}}) {
        if (length < at + 2)
            continue;
        const int id = message[at] | (message[at + 1] << 8);
        float pos[3];
        std::uint16_t k1, k2, k3;
        (void)game->GetPlayerSyncState(id);
        (void)game->GetPlayerPos(id, pos);
        (void)game->GetPlayerVehicleId(id);
        (void)game->GetPlayerWeapon(id);
        (void)game->GetPlayerHealth(id);
        (void)game->GetPlayerArmour(id);
        (void)game->GetPlayerKeys(id, k1, k2, k3);
        (void)game->GetPlayerSpecialAction(id);
        (void)game->GetPlayerFacingAngle(id);
    }
    return 0;
}
