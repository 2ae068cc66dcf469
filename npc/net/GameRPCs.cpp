// The game's calls from the server: the join road, players, vehicles, chat and client messages.
#include "npc/net/NetGame.h"
#include "npc/net/RPCArgs.h"

#include "npc/NPCLog.h"
#include "npc/NPCMode.h"
#include "transport/NetClientInterface.h"

#include <cstring>
#include <string>

namespace {

// Null before the net game or its state exists; handlers test this before they use the result.
CGameState* game() { return pNetGame ? pNetGame->state.get() : nullptr; }
CNPCMode* script() { return pNetGame ? pNetGame->scriptHost : nullptr; }

// The name length must pass both tests before the name is read: it has to fit the buffer and be
// covered by the bytes that arrived. A failed read or an id out of range adds nobody.
void PlayerJoin(Net::RPCInvocation* call)
{
    CGameState* g = game();
    RPCArgs a(call);
    std::uint16_t id;
    std::int32_t unused1;
    std::uint8_t unused2, n;
    if (!g || !a.in.Read(id) || !a.in.Read(unused1) || !a.in.Read(unused2) || !a.in.Read(n))
        return;
    if (n > MAX_PLAYER_NAME || !a.HasBytes(n))
        return;
    // One byte longer than the longest accepted name and zeroed, so the name is always terminated.
    char name[MAX_PLAYER_NAME + 1] = {};
    if (!a.in.Read(name, n) || id >= MAX_PLAYERS)
        return;
    g->players->Add(id, name);
}

void PlayerQuit(Net::RPCInvocation* call)
{
    CGameState* g = game();
    RPCArgs a(call);
    std::uint16_t id;
    std::uint8_t reason;
    // The reason is not used, but a message without it is dropped.
    if (!g || !a.in.Read(id) || !a.in.Read(reason) || id >= MAX_PLAYERS)
        return;
    g->players->Remove(id);
}

// A set-up is taken whole or not at all: a short one joins nothing.
void GameSetup(Net::RPCInvocation* call)
{
    CGameState* g = game();
    if (!g)
        return;
    RPCArgs a(call);
    // Reading goes into copies of the current values, so a failure halfway leaves the game's
    // settings as they were, and fields that are not sent keep their earlier value.
    GameSettings s = pNetGame->settings;
    SettingsBlock block = pNetGame->settingsBlock;
    bool b[21] = {};
    std::uint16_t ownId = 0;
    std::uint8_t nameLength = 0;
    auto& in = a.in;
    // The operands are evaluated left to right, so their order is the order of the fields on the
    // wire. Moving, adding or removing one shifts everything read after it. b[6], b[9] and b[10]
    // are used nowhere below but must still be read.
    const bool ok = in.Read(b[1]) && in.Read(b[2]) && in.Read(b[3]) && in.Read(b[4]) && in.Read(s.floats[0]) &&
                    in.Read(b[6]) && in.Read(s.floats[1]) && in.Read(b[8]) && in.Read(b[9]) && in.Read(b[10]) &&
                    in.Read(s.ints[0]) && in.Read(ownId) && in.Read(s.ints[1]) && in.Read(b[14]) &&
                    in.Read(b[15]) && in.Read(s.bytes[8]) && in.Read(s.bytes[9]) && in.Read(s.floats[2]) &&
                    in.Read(b[19]) && in.Read(s.ints[3]) && in.Read(b[20]) && in.Read(block.words[0]) &&
                    in.Read(block.words[1]) && in.Read(block.words[2]) && in.Read(block.words[3]) &&
                    in.Read(nameLength) && a.HasBytes(nameLength);
    if (!ok)
        return;
    // The length is one byte, at most 255, so it fits.
    char name[256];
    if (nameLength > 0 && !in.Read(name, nameLength))
        return;

    s.bytes[0] = b[1];
    s.bytes[1] = b[2];
    s.bytes[2] = b[3];
    s.bytes[3] = b[4];
    s.bytes[4] = b[8];
    s.bytes[5] = 1; // whatever was sent
    s.bytes[6] = b[14];
    s.bytes[7] = b[15];
    s.bytes[10] = b[20];
    // A false flag leaves ints[2] at the value it had before this set-up.
    if (b[19])
        s.ints[2] = 1;
    pNetGame->settings = s;
    pNetGame->settingsBlock = block;
    if (nameLength > 0) {
        std::memset(pNetGame->hostName, 0, sizeof pNetGame->hostName);
        std::memcpy(pNetGame->hostName, name, nameLength);
    }
    // With a length of 0 this alone empties the old name.
    pNetGame->hostName[nameLength] = 0;

    // The own id and the joined state are set before the script is told, so its callback already
    // sees them. The class request goes out after the callback returns.
    g->players->SetLocalPlayer(ownId);
    g->gameState = GAMESTATE_JOINED;
    if (CNPCMode* host = script())
        host->OnNPCConnect(ownId);
    pNetGame->SendRequestClass();
}

void Chat(Net::RPCInvocation* call)
{
    CGameState* g = game();
    RPCArgs a(call);
    std::uint16_t id;
    std::uint8_t n;
    if (!g || !a.in.Read(id) || !a.in.Read(n) || !a.HasBytes(n))
        return;
    // The length is at most 255, so at least one zero remains to end the text.
    char text[256] = {};
    if (!a.in.Read(text, n))
        return;
    if (CNPCMode* host = script())
        host->OnPlayerText(id, text);
}

// The handler below uses two parts of this block: the position, 12 bytes at offset 6, and the
// angle, 4 bytes right after it at 6 + 12 = 18.
constexpr int kSpawnInfoSize = 46;

// Fills the bot's on-foot record from the spawn data even when the class is refused; the allowed
// byte decides only whether a spawn is requested.
void RequestClassReply(Net::RPCInvocation* call)
{
    CGameState* g = game();
    RPCArgs a(call);
    std::uint8_t allowed;
    unsigned char spawn[kSpawnInfoSize];
    if (!g || !a.in.Read(allowed) || !a.in.Read(spawn, kSpawnInfoSize))
        return;
    g->localFootRecord.health = 100;
    g->localFootRecord.armour = 100;
    g->localFootRecord.weapon = 0;
    g->localFootRecord.specialAction = 0;
    std::memcpy(g->localFootRecord.position, spawn + 6, 12);
    float angle;
    // Offset 18 is not a multiple of 4, so the float is copied out rather than read through a cast
    // pointer.
    std::memcpy(&angle, spawn + 18, 4);
    g->SetMyZAngle(angle);
    if (allowed) {
        NPCLogPrint("NPC: RequestClass. Requesting Spawn.");
        pNetGame->SendRequestSpawn();
    }
}

void RequestSpawnReply(Net::RPCInvocation* call)
{
    CGameState* g = game();
    RPCArgs a(call);
    std::uint8_t result;
    if (!g || !a.in.Read(result) || result == 0)
        return;
    // The script hears of the spawn before the flag is set and before the server gets its
    // confirmation.
    if (CNPCMode* host = script())
        host->OnNPCSpawn();
    g->spawned = true;
    pNetGame->SendSpawn();
}

void PlayerStreamIn(Net::RPCInvocation* call)
{
    CGameState* g = game();
    RPCArgs a(call);
    std::uint16_t id;
    std::uint8_t u8;
    std::int32_t i1, i2;
    float f[4];
    // Only the id is used, but all fields must be present or the message is ignored.
    if (!g || !a.in.Read(id) || !a.in.Read(u8) || !a.in.Read(i1) || !a.in.Read(f[0]) || !a.in.Read(f[1]) ||
        !a.in.Read(f[2]) || !a.in.Read(f[3]) || !a.in.Read(i2))
        return;
    if (!g->players->IsConnected(id))
        return;
    // The flag goes up before the callback because CGameState's getters give only defaults for a
    // player who is not streamed in.
    g->streamed.SetPlayer(id, true);
    if (CNPCMode* host = script())
        host->OnPlayerStreamIn(id);
}

// The calls that name only a player: they act on players the server has announced.
bool knownPlayer(Net::RPCInvocation* call, CGameState*& g, std::uint16_t& id)
{
    // The caller may use g and id only after a true result; on false, g can be null and id unset.
    g = game();
    RPCArgs a(call);
    return g && a.in.Read(id) && g->players->IsConnected(id);
}

void PlayerStreamOut(Net::RPCInvocation* call)
{
    CGameState* g;
    std::uint16_t id;
    if (!knownPlayer(call, g, id))
        return;
    // Cleared first, so during the callback the getters already treat this player as gone.
    g->streamed.SetPlayer(id, false);
    if (CNPCMode* host = script())
        host->OnPlayerStreamOut(id);
}

// Changes no state; the death is only passed on to the script.
void PlayerDeath(Net::RPCInvocation* call)
{
    CGameState* g;
    std::uint16_t id;
    if (!knownPlayer(call, g, id))
        return;
    if (CNPCMode* host = script())
        host->OnPlayerDeath(id);
}

void VehicleStreamIn(Net::RPCInvocation* call)
{
    CGameState* g = game();
    if (!g || !g->vehicles)
        return;
    RPCArgs a(call);
    VehicleStreamInRecord record;
    // The bytes go straight into the struct, so its layout must match the message exactly.
    if (!a.in.Read(reinterpret_cast<unsigned char*>(&record), sizeof record))
        return;
    g->vehicles->Add(record);
    if (CNPCMode* host = script())
        host->OnVehicleStreamIn(record.vehicleId);
}

void VehicleStreamOut(Net::RPCInvocation* call)
{
    CGameState* g = game();
    if (!g || !g->vehicles)
        return;
    RPCArgs a(call);
    std::uint16_t id;
    if (!a.in.Read(id))
        return;
    g->vehicles->Remove(id);
    if (CNPCMode* host = script())
        host->OnVehicleStreamOut(id);
}

void SettingsBlockCall(Net::RPCInvocation* call)
{
    if (!pNetGame)
        return;
    RPCArgs a(call);
    unsigned char bytes[sizeof(SettingsBlock::bytes)];
    // Read into a local buffer first, so a short message leaves the old block whole.
    if (a.in.Read(bytes, sizeof bytes))
        std::memcpy(pNetGame->settingsBlock.bytes, bytes, sizeof bytes);
}

void GameReset(Net::RPCInvocation*)
{
    if (game())
        pNetGame->ResetGame();
}

void ConnectionRejected(Net::RPCInvocation* call)
{
    if (!pNetGame)
        return;
    RPCArgs a(call);
    std::uint8_t reason = 0;
    a.in.Read(reason); // a rejection without a reason is still a rejection
    if (reason == 1)
        NPCLogPrint("BOT: CONNECTION REJECTED. INCORRECT Vanta VERSION!");
    else if (reason == 2)
        NPCLogPrint("BOT: CONNECTION REJECTED. BAD NICKNAME!");
    // Disconnecting comes first because exitProcess may not return. Reasons other than 1 and 2
    // take the same path without a log line.
    if (pNetGame->client)
        pNetGame->client->Disconnect(500, 0);
    if (pNetGame->exitProcess)
        pNetGame->exitProcess(1);
}

// The length is the server's word: it must be sane and fit the bytes present before it sizes
// anything.
void ClientMessage(Net::RPCInvocation* call)
{
    if (!game())
        return;
    RPCArgs a(call);
    std::int32_t value, n;
    if (!a.in.Read(value) || !a.in.Read(n) || !a.HasBytes(n))
        return;
    // One byte more than the message, so a text of 5 bytes gets a sixth that stays zero and ends
    // it.
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    if (!a.in.Read(text.data(), static_cast<unsigned>(n)))
        return;
    if (CNPCMode* host = script())
        host->OnClientMessage(value, text.data());
}

// Bound to ids whose messages are accepted and dropped.
void Nothing(Net::RPCInvocation*) {}

struct Entry {
    std::uint8_t id;
    Net::RPCHandler handler;
};

// Binding and unbinding both walk this table, so one row covers both for a call.
constexpr Entry kGameCalls[] = {
    {0x62, PlayerJoin},      {0x63, PlayerQuit},       {0x64, GameSetup},
    {0x7d, Chat},            {0x7e, RequestClassReply}, {0x7f, RequestSpawnReply},
    {0x65, PlayerStreamIn},  {0x6b, PlayerDeath},      {0x66, PlayerStreamOut},
    {0x67, VehicleStreamIn}, {0x68, VehicleStreamOut}, {0x80, Nothing},
    {0x81, Nothing},         {0x6d, Nothing},          {0x6e, Nothing},
    {0x6f, Nothing},         {0x70, Nothing},          {0x82, Nothing},
    {0x83, SettingsBlockCall}, {0x71, GameReset},      {0x72, ConnectionRejected},
    {0x73, ClientMessage},   {0x74, Nothing},          {0x75, Nothing},
    {0x76, Nothing},         {0x77, Nothing},          {0x84, Nothing},
    {0x78, Nothing},         {0x79, Nothing},          {0x7a, Nothing},
};
// Has to be changed together with the table, or the build stops.
static_assert(std::size(kGameCalls) == 30);

} // namespace

// The client is used unchecked and must not be null.
void BindGameRPCs(Net::NetClientInterface* client)
{
    for (const Entry& e : kGameCalls)
        client->RegisterRPC(RPCName(e.id).text, e.handler);
}

void UnbindGameRPCs(Net::NetClientInterface* client)
{
    for (const Entry& e : kGameCalls)
        client->UnregisterRPC(RPCName(e.id).text);
}
