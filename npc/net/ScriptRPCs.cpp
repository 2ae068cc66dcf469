// The server scripts' calls on a player: the few that move or seat the bot act, the rest are
// accepted and ignored.
#include "npc/net/NetGame.h"
#include "npc/net/RPCArgs.h"

#include "npc/NPCLog.h"
#include "npc/NPCMode.h"
#include "transport/NetClientInterface.h"

#include <cstring>

namespace {

// Null while there is no net game; the handlers that need it then return without changing
// anything.
CGameState* game() { return pNetGame ? pNetGame->state.get() : nullptr; }
CNPCMode* script() { return pNetGame ? pNetGame->scriptHost : nullptr; }

void SpawnRecord(Net::RPCInvocation* call)
{
    RPCArgs a(call);
    unsigned char record[46];
    a.in.Read(record, sizeof record); // nothing is kept
}

void SetPos(Net::RPCInvocation* call)
{
    CGameState* g = game();
    RPCArgs a(call);
    float pos[3];
    // The three reads must succeed before the copy, so a message cut short cannot leave a
    // half-changed position.
    if (!g || !a.in.Read(pos[0]) || !a.in.Read(pos[1]) || !a.in.Read(pos[2]))
        return;
    std::memcpy(g->localFootRecord.position, pos, sizeof pos);
}

void PutInVehicle(Net::RPCInvocation* call)
{
    CGameState* g = game();
    RPCArgs a(call);
    std::uint16_t vehicle;
    std::uint8_t seat;
    if (!g || !a.in.Read(vehicle) || !a.in.Read(seat))
        return;
    // A valid currentVehicle also stops SendIdleSync from sending on-foot records. Both fields are
    // set before the host is told, so its callback sees the new state.
    g->currentVehicle = vehicle;
    g->currentSeat = seat;
    if (CNPCMode* host = script())
        host->OnNPCEnterVehicle(vehicle, seat);
    NPCLogPrint("NPC: Entering vehicle %u", static_cast<unsigned>(vehicle));
}

void RemoveFromVehicle(Net::RPCInvocation*)
{
    CGameState* g = game();
    if (!g)
        return;
    // With the id back at INVALID_VEHICLE_ID, SendIdleSync sends on-foot records again.
    g->currentVehicle = INVALID_VEHICLE_ID;
    g->currentSeat = 0;
    if (CNPCMode* host = script())
        host->OnNPCExitVehicle();
}

void ScriptText(Net::RPCInvocation* call)
{
    RPCArgs a(call);
    std::int32_t v1, v2, n;
    // The length comes from the message and is signed: it must be 0 to 511 to fit the 512-byte
    // buffer, and that many bytes must be left to read.
    if (!a.in.Read(v1) || !a.in.Read(v2) || !a.in.Read(n) || n < 0 || n > 511 || !a.HasBytes(n))
        return;
    char text[512];
    a.in.Read(text, static_cast<unsigned>(n)); // nothing is kept
}

void SetFacingAngle(Net::RPCInvocation* call)
{
    CGameState* g = game();
    RPCArgs a(call);
    float degrees;
    if (g && a.in.Read(degrees))
        g->SetMyZAngle(degrees);
}

// Registered for the ids that have no work of their own, so those calls still find a handler.
void Nothing(Net::RPCInvocation*) {}

Net::RPCHandler handlerFor(std::uint8_t id)
{
    switch (id) {
    case 0x0b: return SpawnRecord;
    case 0x0f: return SetPos;
    case 0x12: return PutInVehicle;
    case 0x13: return RemoveFromVehicle;
    case 0x15: return ScriptText;
    case 0x21: return SetFacingAngle;
    default: return Nothing;
    }
}

// 0x0b..0x47 and 0x4a..0x50: 0x48 and 0x49 are not the bot's.
template <class F>
void forEachScriptCall(F f)
{
    // That is 70 ids less 2, so f is called 68 times.
    for (unsigned id = 0x0b; id <= 0x50; ++id)
        if (id != 0x48 && id != 0x49)
            f(static_cast<std::uint8_t>(id));
}

} // namespace

void BindScriptRPCs(Net::NetClientInterface* client)
{
    forEachScriptCall([client](std::uint8_t id) { client->RegisterRPC(RPCName(id).text, handlerFor(id)); });
}

void UnbindScriptRPCs(Net::NetClientInterface* client)
{
    // Walks the same ids as BindScriptRPCs, so each name registered there is removed.
    forEachScriptCall([client](std::uint8_t id) { client->UnregisterRPC(RPCName(id).text); });
}
