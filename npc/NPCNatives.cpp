/*
 * Lets the bot's script read and steer the game. The table at the end ties the names a script uses
 * to functions that take the machine and a cell array: element 0 is the size of the arguments in
 * bytes, and the arguments start at 1. A typical native finds its game part through the shared
 * link, checks its arguments, resolves the script addresses it will write, and only then stores
 * results. Floats travel in cells as their bit patterns. RegisterNPCNatives has to run before
 * script code that calls these functions.
 */
#include "npc/NPCNatives.h"

#include "npc/FormatString.h"
#include "npc/NPCClock.h"
#include "npc/NPCLog.h"
#include "npc/NPCTimers.h"
#include "npc/net/GameState.h"
#include "server/amx/amxnative.h"

#include <cmath>
#include <cstring>
#include <string>

NPCGameLink& NPCNativeGame()
{
    static NPCGameLink link;
    return link;
}

namespace {

using amxnative::load;

CGameState* game() { return NPCNativeGame().state; }

// The game with its player table, or null.
CGameState* withPlayers()
{
    CGameState* g = game();
    return g && g->players ? g : nullptr;
}

// A native reads no argument the call did not pass.
bool has(AMX* amx, const cell* params, int n) { return amxnative::hasArgs(amx, params, n); }

// The natives whose count is checked exactly say so.
bool countIs(AMX* amx, const cell* params, int expected)
{
    // Element 0 counts 4 bytes an argument, so three give 12. A script passing two to SetTimer
    // gives 8, which logs a count of 2 that should be 3.
    if (load(params) != 4 * expected) {
        NPCLogPrint("SCRIPT: Bad parameter count (Count is %d, Should be %d): ", load(params) / 4, expected);
        return false;
    }
    return has(amx, params, expected);
}

cell arg(const cell* params, int i) { return load(params, static_cast<std::size_t>(i)); }

float floatArg(const cell* params, int i)
{
    // Copies the bits, not the value: 1.0 arrives as the cell 1065353216, which a plain cast would
    // turn into that huge number.
    const cell c = arg(params, i);
    float f;
    std::memcpy(&f, &c, sizeof f);
    return f;
}

cell floatCell(float f)
{
    cell c;
    std::memcpy(&c, &f, sizeof c);
    return c;
}

// A player id is the cell's low 16 bits, so -1 is 65535 and never a player.
int playerArg(const cell* params, int i) { return static_cast<int>(static_cast<ucell>(arg(params, i)) & 0xFFFFu); }

bool connected(const CGameState* g, int id) { return g && g->players && g->players->IsConnected(id); }

// A string argument's bytes; empty when the address is refused.
std::string text(AMX* amx, const cell* params, int i) { return amxnative::readBytes(amx, arg(params, i)); }

// The host cells behind n reference arguments starting at argument `first`; false when any of
// them is refused, and then none is written.
template <int N>
bool references(AMX* amx, const cell* params, int first, cell* (&out)[N])
{
    // Only resolves addresses; the caller stores once all N have passed, so a refused one leaves
    // no output half written. After false, entries past the failing one are unset and must not be
    // used.
    for (int k = 0; k < N; ++k) {
        out[k] = amxnative::address(amx, arg(params, first + k));
        if (!out[k])
            return false;
    }
    return true;
}

// One cell per character, each byte widened with its sign, at most size - 1 of them and a 0.
cell copyOut(AMX* amx, cell dest, cell size, const char* s)
{
    if (size <= 0)
        return 0;
    std::size_t n = std::strlen(s);
    // With size 5 and "abcdefg", n drops from 7 to 4; four characters and the 0 fill the five
    // cells, and 4 is returned.
    if (n > static_cast<std::size_t>(size - 1))
        n = static_cast<std::size_t>(size - 1);
    // Asks only for the n + 1 cells that are written, not for the whole size the script stated.
    cell* p = amxnative::block(amx, dest, static_cast<std::int64_t>(n) + 1);
    if (!p)
        return 0;
    // The sign is kept, so the byte 0xE9 is stored as -23.
    for (std::size_t i = 0; i < n; ++i)
        amxnative::store(p, i, static_cast<cell>(static_cast<signed char>(s[i])));
    amxnative::store(p, n, 0);
    return static_cast<cell>(n);
}

// Works in double and narrows once at the end; a quarter turn, 1.5708 radians, gives about 90.
cell degrees(double radians) { return floatCell(static_cast<float>(radians * 180.0 / 3.1415927)); }

cell n_print(AMX* amx, const cell* params)
{
    if (!has(amx, params, 1))
        return 0;
    const std::string s = text(amx, params, 1);
    if (!s.empty())
        NPCLogPrint("%s", s.c_str());
    return 0;
}

cell n_printf(AMX* amx, const cell* params)
{
    if (!has(amx, params, 1))
        return 0;
    // The finished text goes through "%s", so a percent sign in it is not read as a format again.
    NPCLogPrint("%s", FormatScriptText(amx, params, 1));
    return 0;
}

cell n_format(AMX* amx, const cell* params)
{
    if (!has(amx, params, 3))
        return 0;
    // The text is finished before the destination is written, so a script may format an array into
    // itself.
    const char* result = FormatScriptText(amx, params, 3);
    return copyOut(amx, arg(params, 1), arg(params, 2), result);
}

cell n_SetTimer(AMX* amx, const cell* params)
{
    if (!countIs(amx, params, 3))
        return 0;
    CNPCTimers* timers = NPCNativeGame().timers;
    const std::string name = text(amx, params, 1);
    if (!timers || name.empty())
        return 0;
    return timers->New(name.c_str(), arg(params, 2), arg(params, 3), amx);
}

cell n_KillTimer(AMX* amx, const cell* params)
{
    if (!has(amx, params, 1))
        return 0;
    if (CNPCTimers* timers = NPCNativeGame().timers)
        timers->Kill(arg(params, 1));
    return 1;
}

cell n_GetTickCount(AMX* amx, const cell* params)
{
    if (!countIs(amx, params, 0))
        return 0;
    // From 2147483648 on the script sees a negative number; the 32-bit difference of two readings
    // still gives the interval.
    return static_cast<cell>(GetMillisecondTicks());
}

cell n_asin(AMX* amx, const cell* params)
{
    // An argument outside -1 to 1 gives NaN, which goes to the script as it is.
    return countIs(amx, params, 1) ? degrees(std::asin(static_cast<double>(floatArg(params, 1)))) : 0;
}

cell n_acos(AMX* amx, const cell* params)
{
    return countIs(amx, params, 1) ? degrees(std::acos(static_cast<double>(floatArg(params, 1)))) : 0;
}

cell n_atan2(AMX* amx, const cell* params)
{
    if (!countIs(amx, params, 2))
        return 0;
    // The y value comes first: (1, 0) gives about 90 and (0, 1) gives 0.
    return degrees(std::atan2(static_cast<double>(floatArg(params, 1)), static_cast<double>(floatArg(params, 2))));
}

cell n_atan(AMX* amx, const cell* params)
{
    return countIs(amx, params, 1) ? degrees(std::atan(static_cast<double>(floatArg(params, 1)))) : 0;
}

cell n_StartRecordingPlayback(AMX* amx, const cell* params)
{
    CGameState* g = game();
    if (!g || !has(amx, params, 2))
        return 0;
    const cell type = arg(params, 1);
    // An unknown type or an empty name starts nothing yet answers 1; 0 is kept for a missing game
    // or missing arguments.
    if (type != RECORDING_TYPE_DRIVER && type != RECORDING_TYPE_ONFOOT)
        return 1;
    const std::string name = text(amx, params, 2);
    if (!name.empty())
        g->StartPlayback(type, name.c_str());
    return 1;
}

// StopRecordingPlayback, PauseRecordingPlayback and ResumeRecordingPlayback.
template <void (CGameState::*control)()>
cell playbackControl(AMX*, const cell*)
{
    // The method is a template argument, so one body yields a plain function for each table row
    // that uses it; the script's arguments are not looked at.
    if (CGameState* g = game())
        (g->*control)();
    return 1;
}

// SendChat and SendCommand; an empty text sends nothing.
template <void (CGameState::*send)(const char*)>
cell sendText(AMX* amx, const cell* params)
{
    CGameState* g = game();
    if (!g || !has(amx, params, 1))
        return 0;
    const std::string s = text(amx, params, 1);
    if (!s.empty())
        (g->*send)(s.c_str());
    return 1;
}

// The natives that ask about one connected player: the game, or null when the call lacks its
// arguments or the player is not connected.
CGameState* connectedPlayer(AMX* amx, const cell* params, int argsNeeded, int& id)
{
    // The count is checked before argument 1 is read, and id is set only after that, so callers
    // must test the result before using id. Ids wrap to 16 bits: 65537 asks about player 1.
    CGameState* g = withPlayers();
    if (!g || !has(amx, params, argsNeeded))
        return nullptr;
    id = playerArg(params, 1);
    return connected(g, id) ? g : nullptr;
}

// A query that answers with one lookup of a connected player, else 0.
template <auto lookup>
cell playerLookup(AMX* amx, const cell* params)
{
    // The auto parameter accepts lookups with differing return types. The cast converts the value,
    // so a float would lose its fraction instead of passing as bits.
    int id;
    CGameState* g = connectedPlayer(amx, params, 1, id);
    return g ? static_cast<cell>((g->*lookup)(id)) : 0;
}

cell n_GetPlayerPos(AMX* amx, const cell* params)
{
    int id;
    CGameState* g = connectedPlayer(amx, params, 4, id);
    float pos[3];
    cell* out[3];
    // The tests run left to right: GetPlayerPos is reached only with a game, and nothing is stored
    // until the position and all three references are good.
    if (!g || !g->GetPlayerPos(id, pos) || !references(amx, params, 2, out))
        return 0;
    for (int k = 0; k < 3; ++k)
        amxnative::store(out[k], 0, floatCell(pos[k]));
    return 1;
}

cell n_IsPlayerStreamedIn(AMX* amx, const cell* params)
{
    int id;
    CGameState* g = connectedPlayer(amx, params, 1, id);
    return g && g->streamed.IsPlayerStreamedIn(id) ? 1 : 0;
}

cell n_IsVehicleStreamedIn(AMX* amx, const cell* params)
{
    CGameState* g = game();
    if (!g || !g->vehicles || !has(amx, params, 1))
        return 0;
    const int id = static_cast<int>(static_cast<ucell>(arg(params, 1)) & 0xFFFFu);
    return g->vehicles->IsPresent(id) && g->streamed.IsVehicleStreamedIn(id) ? 1 : 0;
}

cell n_GetPlayerKeys(AMX* amx, const cell* params)
{
    int id;
    CGameState* g = connectedPlayer(amx, params, 4, id);
    std::uint16_t keys = 0, keyWord2 = 0, keyWord1 = 0;
    cell* out[3];
    if (!g || !g->GetPlayerKeys(id, keys, keyWord2, keyWord1) || !references(amx, params, 2, out))
        return 0;
    // The words are unsigned 16-bit, so each cell holds 0 to 65535; the order here fixes what
    // arguments 2, 3 and 4 receive.
    amxnative::store(out[0], 0, keys);
    amxnative::store(out[1], 0, keyWord2);
    amxnative::store(out[2], 0, keyWord1);
    return 1;
}

cell n_GetMyPos(AMX* amx, const cell* params)
{
    CGameState* g = withPlayers();
    cell* out[3];
    if (!g || !has(amx, params, 3) || !references(amx, params, 1, out))
        return 0;
    // Without an own state there is no position: the references keep what they hold.
    float pos[3];
    if (g->GetMyPos(pos)) {
        for (int k = 0; k < 3; ++k)
            amxnative::store(out[k], 0, floatCell(pos[k]));
    }
    return 1;
}

cell n_SetMyPos(AMX* amx, const cell* params)
{
    CGameState* g = withPlayers();
    if (!g || !has(amx, params, 3))
        return 0;
    const float pos[3] = {floatArg(params, 1), floatArg(params, 2), floatArg(params, 3)};
    g->SetMyPos(pos);
    return 1;
}

cell n_GetMyFacingAngle(AMX* amx, const cell* params)
{
    CGameState* g = game();
    cell* out[1];
    if (!g || !has(amx, params, 1) || !references(amx, params, 1, out))
        return 0;
    amxnative::store(out[0], 0, floatCell(g->GetMyZAngle()));
    return 1;
}

cell n_SetMyFacingAngle(AMX* amx, const cell* params)
{
    CGameState* g = game();
    if (!g || !has(amx, params, 1))
        return 0;
    g->SetMyZAngle(floatArg(params, 1));
    return 1;
}

cell n_GetDistanceFromMeToPoint(AMX* amx, const cell* params)
{
    CGameState* g = withPlayers();
    cell* out[1];
    if (!g || !has(amx, params, 4) || !references(amx, params, 4, out))
        return 0;
    // Arguments 1 to 3 are the point and 4 receives the distance as a float's bits; the return
    // value only tells success.
    amxnative::store(out[0], 0,
                     floatCell(g->GetDistanceFromMeToPoint(floatArg(params, 1), floatArg(params, 2), floatArg(params, 3))));
    return 1;
}

cell n_IsPlayerInRangeOfPoint(AMX* amx, const cell* params)
{
    int id;
    CGameState* g = connectedPlayer(amx, params, 5, id);
    float pos[3];
    if (!g || !g->GetPlayerPos(id, pos))
        return 0;
    const float range = floatArg(params, 2);
    const float dx = pos[0] - floatArg(params, 3);
    const float dy = pos[1] - floatArg(params, 4);
    const float dz = pos[2] - floatArg(params, 5);
    // Comparing squares avoids a root, and the edge counts: range 5 with offsets 3, 4 and 0 gives
    // 25 >= 25, so 1. Squaring also makes a range of -5 act like 5.
    return range * range >= dx * dx + dy * dy + dz * dz ? 1 : 0;
}

cell n_GetPlayerName(AMX* amx, const cell* params)
{
    int id;
    CGameState* g = connectedPlayer(amx, params, 3, id);
    if (!g)
        return 0;
    // The answer is the number of characters stored: a size of 4 cuts "Player" to "Pla" and gives
    // 3.
    return copyOut(amx, arg(params, 2), arg(params, 3), g->players->GetName(id));
}

cell n_IsPlayerConnected(AMX* amx, const cell* params)
{
    int id;
    // connectedPlayer runs first and sets id; the comparison is reached only when it succeeded.
    return connectedPlayer(amx, params, 1, id) && id < MAX_PLAYERS ? 1 : 0;
}

} // namespace

cell n_GetPlayerFacingAngle(AMX* amx, const cell* params)
{
    int id;
    CGameState* g = connectedPlayer(amx, params, 2, id);
    cell* out[1];
    if (!g || !references(amx, params, 2, out))
        return 0;
    amxnative::store(out[0], 0, floatCell(g->GetPlayerFacingAngle(id)));
    return 1;
}

// Scripts find natives by these names, so a changed name no longer matches existing scripts. The
// null row must stay last, because registration stops there.
const AMXNativeBinding kNPCNatives[] = {
    {"print", n_print},
    {"printf", n_printf},
    {"format", n_format},
    {"SetTimer", n_SetTimer},
    {"KillTimer", n_KillTimer},
    {"GetTickCount", n_GetTickCount},
    {"asin", n_asin},
    {"acos", n_acos},
    {"atan2", n_atan2},
    {"atan", n_atan},
    {"StartRecordingPlayback", n_StartRecordingPlayback},
    {"StopRecordingPlayback", playbackControl<&CGameState::StopPlayback>},
    {"PauseRecordingPlayback", playbackControl<&CGameState::PausePlayback>},
    {"ResumeRecordingPlayback", playbackControl<&CGameState::ResumePlayback>},
    {"SendChat", sendText<&CGameState::SendChatText>},
    {"SendCommand", sendText<&CGameState::SendCommandText>},
    {"GetPlayerState", playerLookup<&CGameState::GetPlayerSyncState>},
    {"GetPlayerPos", n_GetPlayerPos},
    {"GetPlayerVehicleID", playerLookup<&CGameState::GetPlayerVehicleId>},
    {"GetPlayerArmedWeapon", playerLookup<&CGameState::GetPlayerWeapon>},
    {"GetPlayerHealth", playerLookup<&CGameState::GetPlayerHealth>},
    {"GetPlayerArmour", playerLookup<&CGameState::GetPlayerArmour>},
    {"GetPlayerSpecialAction", playerLookup<&CGameState::GetPlayerSpecialAction>},
    {"IsPlayerStreamedIn", n_IsPlayerStreamedIn},
    {"IsVehicleStreamedIn", n_IsVehicleStreamedIn},
    {"GetPlayerKeys", n_GetPlayerKeys},
    {"GetMyPos", n_GetMyPos},
    {"SetMyPos", n_SetMyPos},
    {"GetMyFacingAngle", n_GetMyFacingAngle},
    {"SetMyFacingAngle", n_SetMyFacingAngle},
    {"GetDistanceFromMeToPoint", n_GetDistanceFromMeToPoint},
    {"IsPlayerInRangeOfPoint", n_IsPlayerInRangeOfPoint},
    {"GetPlayerName", n_GetPlayerName},
    {"IsPlayerConnected", n_IsPlayerConnected},
    {nullptr, nullptr},
};

// The -1 makes amx_Register go on to the null row instead of taking a fixed count.
int RegisterNPCNatives(AMX* amx) { return amx_Register(amx, kNPCNatives, -1); }
