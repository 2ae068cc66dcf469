/*
 * Builds the sample mode as assembler text, assembles it and writes it to disk beside a generated
 * driving recording. Two small helpers turn string labels and event bodies into source pieces,
 * which are joined between the declarations and the data section. The folder writer gives up
 * before it opens an output file when the assembler returns an empty image.
 */
#include "SampleMode.h"

#include "npc/net/Recording.h"
#include "npc/net/SyncRecords.h"
#include "tests/server/amx/asm/AmxAssembler.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

std::string say(const std::string& label)
{
    // Pushes the string's address, then the byte count 4 for one argument; after the call, stack 8
    // drops both cells so the stack is level again.
    return "    push.c " + label + "\n    push.c 4\n    sysreq.c SendChat\n    stack 8\n";
}

std::string event(const std::string& name, const std::string& body)
{
    return name + ":\n    proc\n" + body + "    const.pri 1\n    retn\n";
}

} // namespace

std::string SampleModeProgram()
{
    std::string text = ".native SendChat\n.native StartRecordingPlayback\n.main main\n";
    for (const char* e : {"OnNPCConnect", "OnNPCSpawn", "OnPlayerText", "OnPlayerStreamIn", "OnPlayerStreamOut",
                          "OnNPCEnterVehicle", "OnRecordingPlaybackEnd"})
        text += std::string(".public ") + e + "\n";
    text += ".code\n    halt 0\nmain:\n    proc\n    zero.pri\n    retn\n";
    text += event("OnNPCConnect", say("s_connected"));
    text += event("OnNPCSpawn", say("s_spawned"));
    // The text is the second argument: in the frame the byte count lies at 8, the first argument
    // at 12 and the second at 16.
    text += event("OnPlayerText", "    push.s 16\n    push.c 4\n    sysreq.c SendChat\n    stack 8\n");
    text += event("OnPlayerStreamIn", say("s_in"));
    text += event("OnPlayerStreamOut", say("s_out"));
    // Arguments are pushed last to first: the recording's name, then 1, then 8 bytes for the two.
    text += event("OnNPCEnterVehicle",
                  "    push.c s_drive\n    push.c 1\n    push.c 8\n    sysreq.c StartRecordingPlayback\n    stack 12\n");
    text += event("OnRecordingPlaybackEnd", say("s_done"));
    text += ".data\ns_connected: .string \"connected\"\ns_spawned: .string \"spawned\"\n"
            "s_in: .string \"streamed in\"\ns_out: .string \"streamed out\"\ns_drive: .string \"drive\"\n"
            "s_done: .string \"playback done\"\n";
    return text;
}

bool WriteSampleFolder(const std::string& dir, int driveFrames)
{
    namespace fs = std::filesystem;
    // With an error code the call does not throw; if the folder is missing, the streams fail to
    // open and the result is false.
    std::error_code ec;
    fs::create_directories(fs::path(dir) / "npcmodes" / "recordings", ec);
    const amxasm::Result program = amxasm::assemble(SampleModeProgram());
    if (program.image.empty())
        return false;
    std::ofstream amx(fs::path(dir) / "npcmodes" / "sample.amx", std::ios::binary);
    amx.write(reinterpret_cast<const char*>(program.image.data()), static_cast<std::streamsize>(program.image.size()));

    std::ofstream rec(fs::path(dir) / "npcmodes" / "recordings" / "drive.rec", std::ios::binary);
    const std::int32_t header[2] = {RECORDING_VERSION, RECORDING_TYPE_DRIVER};
    rec.write(reinterpret_cast<const char*>(header), sizeof header);
    for (int i = 0; i < driveFrames; ++i) {
        // Frame 3 gets time 300 and x 3.0; the default five frames end at 400 ms.
        const std::uint32_t time = static_cast<std::uint32_t>(i) * 100;
        VehicleSyncRecord r{};
        const float pos[3] = {static_cast<float>(i), 0.0f, 3.0f};
        const float rot[4] = {1.0f, 0.0f, 0.0f, 0.0f};
        std::memcpy(r.position, pos, sizeof pos);
        std::memcpy(r.rotation, rot, sizeof rot);
        r.health = 100;
        rec.write(reinterpret_cast<const char*>(&time), 4);
        rec.write(reinterpret_cast<const char*>(&r), sizeof r);
    }
    return amx.good() && rec.good();
}
