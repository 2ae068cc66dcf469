// Calls the bot's natives with arbitrary argument arrays inside a real script instance: a mode
// script loaded by the host, with the game state, the timers and a recording client behind it.
// Arguments are either pushed and passed through the script's own native call, or handed over
// as a parameter array that lies in the machine's memory with an arbitrary count.

#include "npc/NPCMode.h"
#include "npc/NPCNatives.h"
#include "npc/NPCTimers.h"
#include "npc/net/GameState.h"
#include "server/amx/amxnative.h"
#include "tests/npc/FakeNetClient.h"
#include "tests/server/amx/asm/AmxAssembler.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDataCells = 128;

std::vector<std::string> nativeNames()
{
    std::vector<std::string> names;
    for (const AMXNativeBinding* b = kNPCNatives; b->name; ++b)
        names.emplace_back(b->name);
    return names;
}

std::string program()
{
    const amxasm::Forwarders f = amxasm::nativeForwarders(nativeNames());
    return ".stack 2048\n" + f.directives + ".code\n    halt 0\n" + f.code + ".data\nbuf: .fill " +
           std::to_string(kDataCells) + " 0\n";
}

struct World {
    FakeNetClient client;
    CGameState state{&client};
    std::unique_ptr<CNPCTimers> timers = std::make_unique<CNPCTimers>();
    CNPCMode host;
    std::vector<int> publics;
    bool ready = false;

    World()
    {
        state.exitProcess = [](int) {};
        for (int id = 0; id < 8; ++id) {
            state.players->Add(id, "player");
            state.streamed.SetPlayer(id, id % 2 == 0);
            state.SetPlayerSyncState(id, static_cast<std::uint8_t>(id % 4));
        }
        state.localSyncState = SYNC_ON_FOOT;
        const amxasm::Result r = amxasm::assemble(program());
        if (!r.ok)
            return;
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("npc-natives-fuzz-" + std::to_string(::getpid()) + ".amx"))
                                     .string();
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(r.image.data(), 1, r.image.size(), f);
            std::fclose(f);
        }
        ready = host.Load(path.c_str()) == 1;
        std::remove(path.c_str());
        for (const std::string& n : nativeNames())
            publics.push_back(LookupScriptPublic(host.GetAMX(), ("f_" + n).c_str()));
        NPCNativeGame() = NPCGameLink{&state, &host, timers.get()};
    }
};

World& world()
{
    static World w;
    return w;
}

unsigned char* dataArea(AMX* amx)
{
    const auto* h = reinterpret_cast<const AMXProgramHeader*>(amx->image);
    return amx->image + h->dat;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    World& w = world();
    if (!w.ready || size < 4)
        return 0;
#ifdef KESTREL_FUZZING
    amx_SetInstructionBudget(100000);
#endif
    AMX* amx = w.host.GetAMX();
    const std::size_t native = data[0] % w.publics.size();
    const bool throughScript = data[1] & 1;
    const int count = static_cast<std::int8_t>(data[2]);
    const std::size_t at = data[3] % kDataCells;
    data += 4;
    size -= 4;

    unsigned char* area = dataArea(amx);
    std::memset(area, 0, 4 * kDataCells);
    std::memcpy(area, data, std::min<std::size_t>(size, 4 * kDataCells));

    if (throughScript) {
        // Pushed arguments: the call's count is exact, the values arbitrary.
        const std::size_t cells = std::min<std::size_t>(size / 4, 16);
        const cell stack = amx->stack_ptr, heap = amx->heap_top;
        for (std::size_t i = cells; i-- > 0;) {
            cell c;
            std::memcpy(&c, data + 4 * i, 4);
            amx_PushCell(amx, c);
        }
        cell result = 0;
        amx_Exec(amx, &result, w.publics[native]);
        amx->stack_ptr = stack;
        amx->heap_top = heap;
        amx->param_count = 0;
    } else {
        // A parameter array inside the machine's memory whose count cell says anything.
        cell* params = reinterpret_cast<cell*>(area + 4 * at);
        amxnative::store(params, 0, 4 * count);
        kNPCNatives[native].func(amx, params);
    }
    // Timers the call made run once, then go.
    w.timers->Pulse(0);
    w.timers = std::make_unique<CNPCTimers>();
    NPCNativeGame().timers = w.timers.get();
    w.client.calls.clear();
    w.state.StopPlayback();
    return 0;
}
