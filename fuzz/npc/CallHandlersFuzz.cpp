// Feeds arbitrary arguments to every call handler the bot registers, on a joined game with a
// script that has every event. Byte 0 picks the handler, byte 1 how many trailing bits of the
// last byte the call leaves out; the rest are the argument bytes.

#include "npc/NPCMode.h"
#include "npc/net/NetGame.h"
#include "tests/npc/FakeNetClient.h"
#include "tests/server/amx/asm/AmxAssembler.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// game() sets this before it registers the factory. The same object is handed to the game and used
// directly by the target, so destroyClient frees nothing.
FakeNetClient* g_client = nullptr;

Net::NetClientInterface* createClient() { return g_client; }
void destroyClient(Net::NetClientInterface*) {}

// Directives and code grow in two strings because each event adds to both; they are joined with
// all directives ahead of .code.
std::string script()
{
    const char* events[] = {"OnNPCConnect", "OnNPCSpawn", "OnNPCEnterVehicle", "OnNPCExitVehicle", "OnPlayerDeath",
                            "OnClientMessage", "OnPlayerStreamIn", "OnPlayerStreamOut", "OnVehicleStreamIn",
                            "OnVehicleStreamOut"};
    std::string text = ".native SendChat\n.main main\n.public OnPlayerText\n";
    // OnPlayerText passes its second argument on to SendChat: push.c 4 is the byte count of that
    // one argument cell, and stack 8 drops both cells afterwards.
    std::string code = ".code\n    halt 0\nmain:\n    proc\n    zero.pri\n    retn\n"
                       "OnPlayerText:\n    proc\n    push.s 16\n    push.c 4\n    sysreq.c SendChat\n    stack 8\n"
                       "    const.pri 1\n    retn\n";
    for (const char* e : events) {
        text += std::string(".public ") + e + "\n";
        code += std::string(e) + ":\n    proc\n    const.pri 1\n    retn\n";
    }
    return text + code;
}

CNetGame& game()
{
    static CNetGame* built = [] {
        // The process id keeps parallel fuzzing jobs out of each other's folders.
        const auto dir = std::filesystem::temp_directory_path() / ("npc-calls-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "npcmodes");
        const std::vector<std::uint8_t> image = amxasm::assemble(script()).image;
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before Init runs.
        std::ofstream(dir / "npcmodes" / "fuzz.amx", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        std::filesystem::current_path(dir);
        g_client = new FakeNetClient();
        CNetGame::SetClientFactory(createClient, destroyClient);
        auto* g = new CNetGame();
        pNetGame = g;
        // Keeps an exit requested through this hook from ending the fuzzing process.
        g->exitProcess = [](int) {};
        g->Init("127.0.0.1", 7777, "Fuzz", "", "fuzz");
        // Without a loaded script the handlers' script callbacks would go unexercised, so a broken
        // setup stops at once.
        if (!g->scriptHost || !g->scriptHost->IsLoaded())
            std::abort();
        g->SetGameState(GAMESTATE_JOINED);
        return g;
    }();
    return *built;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CNetGame& g = game();
    if (size < 2)
        return 0;
    std::vector<std::string> names;
    for (const auto& [name, handler] : g_client->handlers)
        names.push_back(name);
    const std::string& name = names[data[0] % names.size()];
    std::vector<unsigned char> args(data + 2, data + size);
    std::uint32_t bits = static_cast<std::uint32_t>(args.size() * 8);
    // With 3 argument bytes and data[1] = 13, the call gets 24 - 5 = 19 bits. With no bytes the
    // subtraction would wrap the unsigned count.
    if (!args.empty())
        bits -= data[1] % 8;
    g_client->Invoke(name, args, bits);
    // Keep what the fake records from growing without bound.
    g_client->calls.clear();
    g_client->sent.clear();
    g_client->disconnects.clear();
    // The game is shared by all inputs, so a state changed by a handler must not carry over to the
    // next one.
    if (g.GetGameState() != GAMESTATE_JOINED)
        g.SetGameState(GAMESTATE_JOINED);
    return 0;
}
