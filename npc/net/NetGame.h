#pragma once
#include "npc/net/GameState.h"

#include <cstdint>
#include <functional>
#include <memory>

struct Packet;
class CNPCMode;
class CNPCTimers;

namespace Net {
class NetClientInterface;
}

constexpr std::int32_t NETGAME_VERSION = 8830;

// The values the game set-up call carries. The bot stores them and reads none of them.
struct GameSettings {
    std::uint8_t bytes[11];
    float floats[3];
    std::int32_t ints[4];
};

// The second settings block: four words from the game set-up call and 196 bytes of their own call.
struct SettingsBlock {
    std::int32_t words[4];
    std::uint8_t bytes[196];
};

// The bot's one game: it owns the client transport, the game state with the player and vehicle
// tables, the script host and the timers; it connects, answers the transport's notices and runs
// one process step per main-loop step.
class CNetGame {
public:
    using ClientCreate = Net::NetClientInterface* (*)();
    using ClientDestroy = void (*)(Net::NetClientInterface*);
    // Where the client transport comes from (the transport's factory in the program, a fake in tests).
    static void SetClientFactory(ClientCreate create, ClientDestroy destroy);

    CNetGame();
    ~CNetGame();
    CNetGame(const CNetGame&) = delete;
    CNetGame& operator=(const CNetGame&) = delete;

    // Builds the parts, loads "npcmodes/<mode>.amx" (its OnNPCModeInit and main run here) and
    // starts the connection. A script that cannot be loaded, or a connection that cannot even be
    // started, ends the process with code 1.
    void Init(const char* host, int port, const char* botName, const char* password, const char* modeName);
    void Pulse();
    // The main loop runs until the game is joined and the transport reports no connection;
    // notices that arrive within noticeWaitMs after that are handled first (a disconnection or a
    // lost connection ends with code 1).
    bool KeepRunning();
    void PumpPackets();
    void OnConnectionAccepted(const Packet* packet);
    void ResetGame();

    std::int32_t GetGameState() const { return state ? state->gameState : GAMESTATE_NONE; }
    void SetGameState(std::int32_t value)
    {
        if (state)
            state->gameState = value;
    }
    CPlayerSlots* players() const { return state ? state->players.get() : nullptr; }
    CVehicleSlots* vehicles() const { return state ? state->vehicles.get() : nullptr; }

    // The calls the bot makes to the server (named by their one-byte id).
    void SendJoin(std::uint32_t challengeAnswer);
    void SendRequestClass();
    void SendRequestSpawn();
    void SendSpawn();
    void SendHeartbeat();

    // The fatal ends (failed load, connection refused or lost, rejection, recording errors).
    // The program exits; tests record the code (and the caller returns).
    std::function<void(int code)> exitProcess;
    bool exited = false;
    std::uint32_t noticeWaitMs = 1000;

    Net::NetClientInterface* client = nullptr;
    std::unique_ptr<CGameState> state;
    CNPCMode* scriptHost = nullptr;
    CNPCTimers* timers = nullptr;
    GameSettings settings{};
    SettingsBlock settingsBlock{};
    char hostName[256] = {};
    char serverAddress[128] = {};
    std::int32_t serverPort = 0;
    std::uint32_t lastHeartbeat = 0;
    double timerCarryMs = 0.0; // the part of a millisecond the timers have not been given yet

private:
    void DefaultSettings(bool onReset);
    void Fatal(const char* message, bool disconnect);
    void Exit(int code);
};

// The process's one game; the call handlers reach it through this pointer.
extern CNetGame* pNetGame;

// The message id of a received packet (after a time stamp, when it has one); 255 for no packet
// or a time-stamped one too short to hold an id.
std::uint8_t GetPacketID(const Packet* packet);

// The game's and the script's call tables.
void BindGameRPCs(Net::NetClientInterface* client);
void UnbindGameRPCs(Net::NetClientInterface* client);
void BindScriptRPCs(Net::NetClientInterface* client);
void UnbindScriptRPCs(Net::NetClientInterface* client);
