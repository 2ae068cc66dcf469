/*
 * Keeps the bot's own sync records and the latest records of every remote player. The local
 * getters choose a record by localSyncState, the remote ones by the player's sync state, and a
 * remote player counts only while flagged as streamed in. Those flags are shared with the player
 * and vehicle tables, which ties together the order in which tables are replaced and records
 * cleared.
 */
#include "npc/net/GameState.h"

#include "npc/Maths3D.h"
#include "npc/NPCClock.h"
#include "npc/NPCLog.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Both tables are given the same streamed flags. exitProcess starts as a plain std::exit and is a
// member, so it can be replaced.
CGameState::CGameState(Net::NetClientInterface* c)
    : client(c), players(std::make_unique<CPlayerSlots>(streamed)), vehicles(std::make_unique<CVehicleSlots>(streamed)),
      exitProcess([](int code) { std::exit(code); })
{
    InitDefaults();
}

// The tables refer to the flags, so they go first.
CGameState::~CGameState()
{
    vehicles.reset();
    players.reset();
}

void CGameState::zeroSyncTables()
{
    std::memset(&localFootRecord, 0, sizeof localFootRecord);
    std::memset(&localDriverRecord, 0, sizeof localDriverRecord);
    std::memset(remoteFootRecords, 0, sizeof remoteFootRecords);
    std::memset(remoteDriverRecords, 0, sizeof remoteDriverRecords);
    std::memset(remotePassengerRecords, 0, sizeof remotePassengerRecords);
    std::memset(playerSyncState, 0, sizeof playerSyncState);
    streamed.Clear();
}

void CGameState::InitDefaults()
{
    zeroSyncTables();
    playback = PlaybackFields{};
    // Starts from the current tick count, not from the value a fresh PlaybackFields holds.
    playback.lastSyncTime = GetMillisecondTicks();
    localSyncState = SYNC_NONE;
}

// The player table stays. The new vehicle table is built before the old one is destroyed, both on
// the same flags, so the flags are cleared only after the exchange.
void CGameState::ResetForNewGame()
{
    vehicles = std::make_unique<CVehicleSlots>(streamed);
    StopPlayback();
    zeroSyncTables();
}

void CGameState::ReplacePlayerTable()
{
    auto fresh = std::make_unique<CPlayerSlots>(streamed);
    // The local name must be copied while the old table still exists; nothing else is carried over
    // here.
    fresh->SetLocalName(players->GetLocalName());
    players = std::move(fresh);
}

float FacingAngleOf(const float rotation[4])
{
    float q[4];
    std::memcpy(q, rotation, sizeof q); // records are packed: no aligned loads through the pointer
    Matrix4x4 m{};
    QuaternionToMatrix({q[0], q[1], q[2], q[3]}, m);
    // Reverses the matrix that SetMyZAngle builds, where m[4] is -sin and m[5] is cos. For 90
    // degrees this is atan2(1, 0), giving 90. For 270 it is atan2(-1, 0), giving -90, which the
    // next step lifts to 270.
    float angle = std::atan2(-m.m[4], m.m[5]) * 180.0f / 3.1415927f;
    if (angle < 0.0f)
        angle += 360.0f;
    else if (angle >= 360.0f)
        angle -= 360.0f;
    return angle;
}

// Turns the angle into a rotation about the z axis and stores it as a quaternion in w, x, y, z
// order, the order FacingAngleOf reads. It goes into the on-foot record whatever localSyncState
// is.
void CGameState::SetMyZAngle(float degrees)
{
    NPCLogPrint("CNetGame::SetMyZAngle(%f)", static_cast<double>(degrees));
    // The factor is pi / 180, so 90 degrees becomes about 1.5708.
    const float r = degrees * 0.017453292f;
    Matrix4x4 m{};
    m.m[0] = std::cos(r);
    m.m[1] = std::sin(r);
    m.m[4] = -std::sin(r);
    m.m[5] = std::cos(r);
    m.m[10] = 1.0f;
    const Quaternion q = MatrixToQuaternion(m);
    localFootRecord.rotation[0] = q.w;
    localFootRecord.rotation[1] = q.x;
    localFootRecord.rotation[2] = q.y;
    localFootRecord.rotation[3] = q.z;
}

float CGameState::GetMyZAngle() const
{
    if (localSyncState == SYNC_ON_FOOT)
        return FacingAngleOf(localFootRecord.rotation);
    if (localSyncState == SYNC_DRIVER)
        return FacingAngleOf(localDriverRecord.rotation);
    // Neither on foot nor driving: the caller cannot tell this from a real angle of 0.
    return 0.0f;
}

// On false, out is left untouched.
bool CGameState::GetMyPos(float out[3]) const
{
    if (localSyncState == SYNC_ON_FOOT)
        std::memcpy(out, localFootRecord.position, sizeof localFootRecord.position);
    else if (localSyncState == SYNC_DRIVER)
        std::memcpy(out, localDriverRecord.position, sizeof localDriverRecord.position);
    else
        return false;
    return true;
}

// In any other sync state the position is dropped without notice.
void CGameState::SetMyPos(const float pos[3])
{
    if (localSyncState == SYNC_ON_FOOT)
        std::memcpy(localFootRecord.position, pos, sizeof localFootRecord.position);
    else if (localSyncState == SYNC_DRIVER)
        std::memcpy(localDriverRecord.position, pos, sizeof localDriverRecord.position);
}

float CGameState::GetDistanceFromMeToPoint(float x, float y, float z) const
{
    float own[3];
    // An unknown own position also gives 0, the same as standing on the point.
    if (!GetMyPos(own))
        return 0.0f;
    const float dx = own[0] - x, dy = own[1] - y, dz = own[2] - z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

const std::uint8_t* CGameState::remoteState(int id) const
{
    // The range test comes first, as the id is then used to look up the flag and index the array.
    if (id < 0 || id >= MAX_PLAYERS || !streamed.IsPlayerStreamedIn(id))
        return nullptr;
    return &playerSyncState[id];
}

std::uint8_t CGameState::GetPlayerSyncState(int id) const
{
    const std::uint8_t* s = remoteState(id);
    // A stored value above SYNC_PASSENGER counts as none. Any other result than SYNC_NONE
    // therefore also proves that the id is in range, and the getters below index their tables on
    // that basis.
    return s && *s <= SYNC_PASSENGER ? *s : static_cast<std::uint8_t>(SYNC_NONE);
}

bool CGameState::GetPlayerPos(int id, float out[3]) const
{
    // Twelve bytes are the three floats of out, which stays unchanged when there is no data.
    switch (GetPlayerSyncState(id)) {
    case SYNC_ON_FOOT: std::memcpy(out, remoteFootRecords[id].position, 12); return true;
    case SYNC_DRIVER: std::memcpy(out, remoteDriverRecords[id].position, 12); return true;
    case SYNC_PASSENGER: std::memcpy(out, remotePassengerRecords[id].position, 12); return true;
    default: return false;
    }
}

std::uint16_t CGameState::GetPlayerVehicleId(int id) const
{
    switch (GetPlayerSyncState(id)) {
    case SYNC_DRIVER: return remoteDriverRecords[id].vehicleId;
    case SYNC_PASSENGER: return remotePassengerRecords[id].vehicleId;
    // Covers players on foot as well as those without data.
    default: return INVALID_VEHICLE_ID;
    }
}

// A field that all three records carry, from whichever holds the player's latest data. The
// field is read by name (not through a member pointer): records are packed.
template <class Read>
auto CGameState::fromLatest(int id, Read read, decltype(read(remoteFootRecords[0])) none) const
{
    // The return type is deduced, so all branches must agree on it; none takes its type from read,
    // and the callers' lambdas spell theirs out.
    switch (GetPlayerSyncState(id)) {
    case SYNC_ON_FOOT: return read(remoteFootRecords[id]);
    case SYNC_DRIVER: return read(remoteDriverRecords[id]);
    case SYNC_PASSENGER: return read(remotePassengerRecords[id]);
    default: return none;
    }
}

std::uint8_t CGameState::GetPlayerWeapon(int id) const
{
    return fromLatest(id, [](const auto& r) -> std::uint8_t { return r.weapon; }, 0);
}

std::uint8_t CGameState::GetPlayerHealth(int id) const
{
    // 0 also stands for a player without data.
    return fromLatest(id, [](const auto& r) -> std::uint8_t { return r.health; }, 0);
}

std::uint8_t CGameState::GetPlayerArmour(int id) const
{
    return fromLatest(id, [](const auto& r) -> std::uint8_t { return r.armour; }, 0);
}

bool CGameState::GetPlayerKeys(int id, std::uint16_t& keys, std::uint16_t& keyWord2, std::uint16_t& keyWord1) const
{
    // Tested first so that the three outputs stay untouched on false.
    if (GetPlayerSyncState(id) == SYNC_NONE)
        return false;
    keys = fromLatest(id, [](const auto& r) -> std::uint16_t { return r.keys; }, 0);
    keyWord2 = fromLatest(id, [](const auto& r) -> std::uint16_t { return r.keyWord2; }, 0);
    keyWord1 = fromLatest(id, [](const auto& r) -> std::uint16_t { return r.keyWord1; }, 0);
    return true;
}

std::uint8_t CGameState::GetPlayerSpecialAction(int id) const
{
    // Taken from the on-foot record alone; drivers and passengers give 0.
    return GetPlayerSyncState(id) == SYNC_ON_FOOT ? remoteFootRecords[id].specialAction : 0;
}

float CGameState::GetPlayerFacingAngle(int id) const
{
    switch (GetPlayerSyncState(id)) {
    case SYNC_ON_FOOT: return FacingAngleOf(remoteFootRecords[id].rotation);
    case SYNC_DRIVER: return FacingAngleOf(remoteDriverRecords[id].rotation);
    // Passengers end up here too and give 0.
    default: return 0.0f;
    }
}

void CGameState::SetPlayerSyncState(int id, std::uint8_t state)
{
    // The id is checked here but the state is not; GetPlayerSyncState filters it when reading.
    if (id >= 0 && id < MAX_PLAYERS)
        playerSyncState[id] = state;
}

bool CGameState::fail(int code)
{
    if (exitProcess)
        exitProcess(code);
    // Reached when exitProcess is empty or returns, so a caller can pass the failure on as its own
    // result.
    return false;
}
