#pragma once
#include "npc/net/PlayerSlots.h"
#include "npc/net/Recording.h"
#include "npc/net/StreamedIn.h"
#include "npc/net/SyncRecords.h"
#include "npc/net/VehicleSlots.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Net {
class NetClientInterface;
}

enum : std::int32_t {
    PLAYBACK_NONE = 0,
    PLAYBACK_LOAD_FRAME = 1,
    PLAYBACK_WAIT_FRAME = 2,
    PLAYBACK_PAUSED = 3,
};

// Recording playback state. Times are GetMillisecondTicks values, compared as unsigned
// differences.
struct PlaybackFields {
    std::int32_t playbackType = RECORDING_TYPE_NONE;
    std::int32_t playbackState = PLAYBACK_NONE;
    std::int32_t frameIndex = 0;
    std::uint32_t playbackStart = 0;
    std::int32_t frameTime = 0;
    std::uint32_t lastSyncTime = 0; // also the idle sender's last send
    std::uint32_t pauseStart = 0;
    bool pauseTaken = false; // a pause took effect that no resume has yet accounted for
    std::int32_t slowDownCount = -1;
    std::int32_t resumeCount = -1;
};

// The bot's game state: what it knows of itself and of the other players, the player and
// vehicle tables, the synchronisation it reads and sends, and recording playback. One per
// process; the game object owns it. Every field starts initialised.
class CGameState {
public:
    explicit CGameState(Net::NetClientInterface* client = nullptr);
    ~CGameState();
    CGameState(const CGameState&) = delete;
    CGameState& operator=(const CGameState&) = delete;

    // Where messages go; may be null (nothing is sent).
    Net::NetClientInterface* client = nullptr;
    std::int32_t gameState = GAMESTATE_NONE;
    bool spawned = false;

    CStreamedIn streamed;
    std::unique_ptr<CPlayerSlots> players;
    std::unique_ptr<CVehicleSlots> vehicles;

    // The bot's own records and state.
    PlayerSyncRecord localFootRecord;
    VehicleSyncRecord localDriverRecord;
    std::uint8_t localSyncState = SYNC_NONE;
    std::uint16_t currentVehicle = INVALID_VEHICLE_ID;
    std::uint8_t currentSeat = 0;

    // Latest records of the other players.
    PlayerSyncRecord remoteFootRecords[MAX_PLAYERS];
    VehicleSyncRecord remoteDriverRecords[MAX_PLAYERS];
    PassengerSyncRecord remotePassengerRecords[MAX_PLAYERS];
    std::uint8_t playerSyncState[MAX_PLAYERS];

    PlaybackFields playback;
    CRecording recording;

    // The script's OnRecordingPlaybackEnd.
    std::function<void()> onPlaybackEnd;
    // Ends the process after a fatal recording error; tests replace it.
    std::function<void(int code)> exitProcess;

    // Defaults of a fresh game: tables and flags zeroed, no playback, idle clock restarted.
    void InitDefaults();
    // After a game reset: an empty vehicle table, playback stopped, tables and flags zeroed.
    // The player table, the spawned flag, the own sync state and the current vehicle stay.
    void ResetForNewGame();
    // Replaces the player table by an empty one (keeping the bot's name).
    void ReplacePlayerTable();

    // Readers of the server's synchronisation messages (the whole message, id byte first).
    // They act only while joined; ids of 500 and above are read and dropped.
    void ReadPlayerSync(const unsigned char* data, std::size_t length);
    void ReadVehicleSync(const unsigned char* data, std::size_t length);
    void ReadPassengerSync(const unsigned char* data, std::size_t length);
    void ReadAimSync(const unsigned char* data, std::size_t length);
    void ReadTrailerSync(const unsigned char* data, std::size_t length);

    // The bot's own messages, raw: the id byte and the record.
    void SendFootSync();
    void SendDriverSync();
    // An on-foot message when more than 500 ms passed since the last send and the bot sits in
    // no vehicle.
    void SendIdleSync();
    // One main-loop step of the bot's own synchronisation while joined: playback when one is
    // active, else the idle sender. Nothing before the bot spawned.
    void ProcessSync();

    // The bot's chat line and command, as calls to the server (the text's bytes, no terminator).
    void SendChatText(const char* text);
    void SendCommandText(const char* text);

    void SetMyZAngle(float degrees);
    float GetMyZAngle() const;
    bool GetMyPos(float out[3]) const;
    void SetMyPos(const float pos[3]);
    float GetDistanceFromMeToPoint(float x, float y, float z) const;

    // Per-player lookups: only for a player below 500 that is streamed in.
    std::uint8_t GetPlayerSyncState(int id) const;
    bool GetPlayerPos(int id, float out[3]) const;
    std::uint16_t GetPlayerVehicleId(int id) const;
    std::uint8_t GetPlayerWeapon(int id) const;
    std::uint8_t GetPlayerHealth(int id) const;
    std::uint8_t GetPlayerArmour(int id) const;
    bool GetPlayerKeys(int id, std::uint16_t& keys, std::uint16_t& keyWord2, std::uint16_t& keyWord1) const;
    std::uint8_t GetPlayerSpecialAction(int id) const;
    float GetPlayerFacingAngle(int id) const;
    void SetPlayerSyncState(int id, std::uint8_t state);

    // Recording playback. StartPlayback loads "./npcmodes/recordings/<name>.rec"; every failure
    // logs and ends the process through exitProcess (then returns false).
    bool StartPlayback(std::int32_t type, const char* name);
    void PlaybackFrame();
    void StopPlayback();
    void PausePlayback();
    void ResumePlayback();

private:
    void zeroSyncTables();
    const std::uint8_t* remoteState(int id) const;
    template <class Read>
    auto fromLatest(int id, Read read, decltype(read(remoteFootRecords[0])) none) const;
    bool fail(int code);
};

// The facing angle in degrees [0, 360) of a rotation quaternion (w, x, y, z).
float FacingAngleOf(const float rotation[4]);
