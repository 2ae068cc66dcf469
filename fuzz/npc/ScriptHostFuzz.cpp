// Loads changed mode scripts through the host's file reader and runs them as the bot would:
// init and main, a few frames of sleep, every event, timers, unload. Starts from a valid script
// that sleeps and has every event; byte 0 picks whether the file is cut, then each (position
// high, position low, value) triple overwrites one byte.

#include "npc/NPCMode.h"
#include "npc/NPCNatives.h"
#include "npc/NPCTimers.h"
#include "tests/server/amx/asm/AmxAssembler.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* const kEvents[] = {"OnNPCConnect",      "OnNPCDisconnect",   "OnNPCSpawn",        "OnNPCEnterVehicle",
                               "OnNPCExitVehicle",  "OnPlayerDeath",     "OnPlayerText",      "OnClientMessage",
                               "OnPlayerStreamIn",  "OnPlayerStreamOut", "OnVehicleStreamIn", "OnVehicleStreamOut",
                               "OnRecordingPlaybackEnd", "OnNPCModeInit", "OnNPCModeExit"};

const std::vector<std::uint8_t>& seed()
{
    static const std::vector<std::uint8_t> built = [] {
        std::string text = ".native SetTimer\n.native print\n.main main\n.public tick\n";
        std::string code = ".code\n    halt 0\nmain:\n    proc\n    push.c 1\n    push.c 10\n    push.c name\n"
                           "    push.c 12\n    sysreq.c SetTimer\n    stack 16\n    push.c 3\n    const.pri 20\n"
                           "    halt 12\n    stack 4\n    zero.pri\n    retn\n"
                           "tick:\n    proc\n    push.c name\n    push.c 4\n    sysreq.c print\n    stack 8\n"
                           "    const.pri 5\n    halt 12\n    retn\n";
        // Each event writes over its text argument (if any) and sleeps.
        for (const char* e : kEvents) {
            text += std::string(".public ") + e + "\n";
            code += std::string(e) + ":\n    proc\n    load.s.alt 16\n    const.pri 'X'\n    stor.i\n    heap 8\n"
                                     "    const.pri 30\n    halt 12\n    retn\n";
        }
        return amxasm::assemble(text + code + ".data\nname: .string \"tick\"\n").image;
    }();
    return built;
}

const std::string& scratch()
{
    static const std::string dir = [] {
        const auto d = std::filesystem::temp_directory_path() / ("npc-host-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        // The file module the host registers works in here only.
        setenv("AMXFILE", d.string().c_str(), 1);
        return d.string();
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t>& base = seed();
    if (base.empty() || size < 1)
        return 0;
    std::vector<std::uint8_t> image = base;
    for (std::size_t i = 1; i + 2 < size; i += 3) {
        const std::size_t pos = (static_cast<std::size_t>(data[i]) << 8 | data[i + 1]) % image.size();
        image[pos] = data[i + 2];
    }
    if (data[0] & 1)
        image.resize(data[0] % image.size());
    const std::string path = scratch() + "/mode.amx";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);

    // Every entry into the script gets a budget of its own: one spent budget would leave every
    // later entry unbounded.
    auto arm = [] {
#ifdef KESTREL_FUZZING
        amx_SetInstructionBudget(20000);
#endif
    };
    CNPCTimers timers;
    CNPCMode host;
    NPCNativeGame() = NPCGameLink{nullptr, &host, &timers};
    arm();
    if (host.Load(path.c_str())) {
        char text[] = "some text";
        arm();
        host.OnPlayerText(1, text);
        for (int step = 0; step < 4; ++step) {
            arm();
            host.Frame(0.01f);
            arm();
            timers.Pulse(10);
        }
        const std::function<void()> entries[] = {
            [&] { host.OnNPCConnect(3); },          [&] { host.OnNPCDisconnect("bye"); },
            [&] { host.OnNPCSpawn(); },             [&] { host.OnNPCEnterVehicle(1, 0); },
            [&] { host.OnNPCExitVehicle(); },       [&] { host.OnPlayerDeath(2); },
            [&] { host.OnClientMessage(-1, text); }, [&] { host.OnPlayerStreamIn(4); },
            [&] { host.OnPlayerStreamOut(4); },     [&] { host.OnVehicleStreamIn(5); },
            [&] { host.OnVehicleStreamOut(5); },    [&] { host.OnRecordingPlaybackEnd(); },
            [&] { host.Frame(1.0f); },              [&] { host.Frame(0.0f); },
            [&] { timers.Pulse(100); },             [&] { host.Unload(); },
        };
        for (const auto& entry : entries) {
            arm();
            entry();
        }
    }
    NPCNativeGame() = NPCGameLink{};
    return 0;
}
