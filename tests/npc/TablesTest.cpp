/*
 * Checks the player and vehicle tables and how CGameState resets, starts and replaces them. Both
 * tables work on a CStreamedIn passed in by reference, so adding or removing an entry also changes
 * flags that other code reads. The last tests cover the whole CGameState: what a new game clears,
 * what it leaves alone and what the values are right after construction.
 */
#include "npc/net/GameState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

TEST(PlayerSlots, AddRemoveAndTheStreamedInFlag)
{
    // Declared before the table, which refers to it, so that it is destroyed after it.
    CStreamedIn streamed;
    CPlayerSlots players(streamed);
    EXPECT_FALSE(players.IsConnected(3));
    EXPECT_EQ(players.Add(3, "Alice"), 1);
    EXPECT_TRUE(players.IsConnected(3));
    EXPECT_STREQ(players.GetName(3), "Alice");

    streamed.SetPlayer(3, true);
    players.Add(3, "Alice"); // announced again: must be streamed in again
    EXPECT_FALSE(streamed.IsPlayerStreamedIn(3));

    streamed.SetPlayer(3, true);
    EXPECT_EQ(players.Remove(3), 1);
    EXPECT_FALSE(players.IsConnected(3));
    EXPECT_FALSE(streamed.IsPlayerStreamedIn(3));
}

// Add and Remove return 1 even for an id they ignore, so the result does not show whether a player
// was stored. IsConnected does.
TEST(PlayerSlots, OutOfRangeIdsAreIgnored)
{
    CStreamedIn streamed;
    CPlayerSlots players(streamed);
    for (int id : {-1, 500, 65535}) {
        EXPECT_EQ(players.Add(id, "x"), 1);
        EXPECT_FALSE(players.IsConnected(id));
        EXPECT_EQ(players.Remove(id), 1);
        EXPECT_STREQ(players.GetName(id), "");
    }
    // 499 is the last valid slot.
    EXPECT_TRUE(players.Add(499, "last") && players.IsConnected(499));
}

// The bot's own slot carries its name, so GetName works for it, but IsConnected stays false: code
// that walks the connected players does not meet the bot itself.
TEST(PlayerSlots, LocalPlayerGetsItsNameButIsNotConnected)
{
    CStreamedIn streamed;
    CPlayerSlots players(streamed);
    players.SetLocalName("BotName_That_Is_Far_Too_Long_For_The_Field");
    EXPECT_EQ(std::string(players.GetLocalName()), std::string("BotName_That_Is_Far_Too_Long_For_The_Field").substr(0, 24));
    players.SetLocalPlayer(7);
    EXPECT_EQ(players.GetLocalPlayer(), 7);
    EXPECT_STREQ(players.GetName(7), players.GetLocalName());
    EXPECT_FALSE(players.IsConnected(7));
    players.SetLocalPlayer(600); // kept, but no slot to name
    EXPECT_EQ(players.GetLocalPlayer(), 600);
}

TEST(PlayerSlots, NamesAreCutToTheField)
{
    CStreamedIn streamed;
    CPlayerSlots players(streamed);
    players.Add(1, std::string(40, 'n').c_str());
    // Building a string from the result needs the terminator, so this also shows that one follows
    // the 24 kept characters.
    EXPECT_EQ(std::string(players.GetName(1)), std::string(24, 'n'));
}

// Gives each field its own value, so that fields swapped while copying are noticed. The negative
// ones check that the sign survives.
VehicleStreamInRecord vehicle(std::uint16_t id)
{
    VehicleStreamInRecord r{};
    r.vehicleId = id;
    r.firstValue = 411;
    r.position[0] = 1.5f;
    r.position[1] = -2.0f;
    r.position[2] = 3.25f;
    r.fifthValue = 0x42b40000;
    r.smallValue1 = -1;
    r.smallValue2 = 7;
    return r;
}

TEST(VehicleSlots, AddFillsTheSlotAndBothFlags)
{
    CStreamedIn streamed;
    CVehicleSlots vehicles(streamed);
    EXPECT_EQ(vehicles.Add(vehicle(5)), 1);
    EXPECT_TRUE(vehicles.IsPresent(5));
    EXPECT_TRUE(streamed.IsVehicleStreamedIn(5));
    const VehicleSlot& s = vehicles.slots[5];
    EXPECT_EQ(s.firstValue, 411u);
    EXPECT_EQ(s.position[2], 3.25f);
    EXPECT_EQ(s.fifthValue, 0x42b40000u);
    EXPECT_EQ(s.smallValue1, -1);
    EXPECT_EQ(s.smallValue2, 7);
    EXPECT_EQ(s.reserved[0], 0);
    EXPECT_EQ(vehicles.Remove(5), 1);
    EXPECT_FALSE(vehicles.IsPresent(5));
    EXPECT_FALSE(streamed.IsVehicleStreamedIn(5));
}

// Unlike the player table, Add returns 0 here when it refuses an id. Remove still returns 1 for an
// id outside the table.
TEST(VehicleSlots, Id2000IsRefused)
{
    CStreamedIn streamed;
    CVehicleSlots vehicles(streamed);
    EXPECT_EQ(vehicles.Add(vehicle(2000)), 0);
    EXPECT_EQ(vehicles.Add(vehicle(65535)), 0);
    EXPECT_FALSE(vehicles.IsPresent(2000));
    EXPECT_EQ(vehicles.Add(vehicle(1999)), 1);
    EXPECT_EQ(vehicles.Remove(2000), 1);
    EXPECT_FALSE(streamed.IsVehicleStreamedIn(2000));
}

// A new game drops what the server will send again: vehicles, streamed-in flags, remote records
// and playback. Connected players and the bot's own state stay, so currentVehicle can still name a
// vehicle that is no longer in the table.
TEST(GameState, ResetEmptiesVehiclesAndFlagsButKeepsPlayers)
{
    auto game = std::make_unique<CGameState>();
    game->players->Add(2, "Carl");
    game->streamed.SetPlayer(2, true);
    game->vehicles->Add(vehicle(9));
    game->playerSyncState[2] = SYNC_ON_FOOT;
    game->remoteFootRecords[2].health = 50;
    game->spawned = true;
    game->currentVehicle = 9;
    game->localSyncState = SYNC_DRIVER;
    game->playback.playbackState = PLAYBACK_WAIT_FRAME;
    game->playback.playbackType = RECORDING_TYPE_DRIVER;

    game->ResetForNewGame();
    EXPECT_TRUE(game->players->IsConnected(2));
    EXPECT_FALSE(game->streamed.IsPlayerStreamedIn(2));
    EXPECT_FALSE(game->vehicles->IsPresent(9));
    EXPECT_FALSE(game->streamed.IsVehicleStreamedIn(9));
    EXPECT_EQ(game->playerSyncState[2], SYNC_NONE);
    EXPECT_EQ(game->remoteFootRecords[2].health, 0);
    EXPECT_EQ(game->playback.playbackState, PLAYBACK_NONE);
    EXPECT_EQ(game->playback.playbackType, RECORDING_TYPE_NONE);
    EXPECT_TRUE(game->spawned);
    EXPECT_EQ(game->currentVehicle, 9);
    EXPECT_EQ(game->localSyncState, SYNC_DRIVER);
}

TEST(GameState, EveryFieldStartsInitialised)
{
    // Build over a dirty heap block: nothing may depend on what was there before.
    alignas(CGameState) static unsigned char storage[sizeof(CGameState)];
    // Static storage starts as zeros, which would hide a forgotten field. With this pattern, a
    // field that the constructor leaves out reads as garbage.
    std::memset(storage, 0xA5, sizeof storage);
    CGameState* game = new (storage) CGameState();
    EXPECT_EQ(game->gameState, GAMESTATE_NONE);
    EXPECT_FALSE(game->spawned);
    EXPECT_EQ(game->localSyncState, SYNC_NONE);
    EXPECT_EQ(game->currentVehicle, INVALID_VEHICLE_ID);
    EXPECT_EQ(game->currentSeat, 0);
    EXPECT_EQ(game->localFootRecord.health, 0);
    EXPECT_EQ(game->localDriverRecord.extraValue, 0u);
    EXPECT_EQ(game->remotePassengerRecords[499].keys, 0);
    EXPECT_EQ(game->playerSyncState[0], SYNC_NONE);
    EXPECT_EQ(game->playback.playbackState, PLAYBACK_NONE);
    // The two counters start at -1, so 0 remains a real count.
    EXPECT_EQ(game->playback.slowDownCount, -1);
    EXPECT_EQ(game->playback.resumeCount, -1);
    EXPECT_EQ(game->playback.pauseStart, 0u);
    EXPECT_FALSE(game->playback.pauseTaken);
    EXPECT_EQ(game->recording.frameCount, 0);
    EXPECT_FALSE(game->streamed.IsPlayerStreamedIn(0));
    EXPECT_FALSE(game->streamed.IsVehicleStreamedIn(1999));
    EXPECT_FALSE(game->players->IsConnected(0));
    // The local id is 0 before the server assigns one, which looks the same as a real id 0.
    EXPECT_EQ(game->players->GetLocalPlayer(), 0);
    EXPECT_FALSE(game->vehicles->IsPresent(0));
    // Placement new does not own the memory, so the destructor is called by hand; delete on static
    // storage would be invalid.
    game->~CGameState();
}

// The players go with the old table, but the bot's name has to be carried over to the new one.
TEST(GameState, ReplacingThePlayerTableKeepsTheBotsName)
{
    auto game = std::make_unique<CGameState>();
    game->players->SetLocalName("Bot");
    game->players->Add(4, "Other");
    game->ReplacePlayerTable();
    EXPECT_FALSE(game->players->IsConnected(4));
    EXPECT_STREQ(game->players->GetLocalName(), "Bot");
}

} // namespace
