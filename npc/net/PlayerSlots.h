#pragma once
#include "npc/net/StreamedIn.h"

#include <cstdint>

constexpr int MAX_PLAYER_NAME = 24;

// The players the server has announced. Adding or removing a player also clears its
// streamed-in flag, so a re-announced player must be streamed in again.
class CPlayerSlots {
public:
    explicit CPlayerSlots(CStreamedIn& streamed);
    ~CPlayerSlots();
    CPlayerSlots(const CPlayerSlots&) = delete;
    CPlayerSlots& operator=(const CPlayerSlots&) = delete;

    int Add(int id, const char* name);
    int Remove(int id);
    void RemoveAll();
    bool IsConnected(int id) const { return id >= 0 && id < MAX_PLAYERS && connected[id]; }
    void SetLocalName(const char* name);
    const char* GetLocalName() const { return localName; }
    // The bot's own id; its slot gets the bot's name but is not marked connected.
    void SetLocalPlayer(int id);
    std::uint16_t GetLocalPlayer() const { return localPlayerId; }
    // Callers check the id first; an id outside the table gives "".
    const char* GetName(int id) const;

    std::int32_t connected[MAX_PLAYERS];
    std::uint16_t localPlayerId = 0;
    char localName[MAX_PLAYER_NAME + 1];
    char names[MAX_PLAYERS][MAX_PLAYER_NAME + 1];

private:
    CStreamedIn& streamed_;
};
