// Parses arbitrary bytes as a recording of either kind (and as old driver records), upgrades a
// file of the old layout on disk and reads the result back, then plays what loaded through every
// state of the playback, pauses and resumes included.
#include "../FuzzSeeds.h"

#include "npc/NPCClock.h"
#include "npc/net/GameState.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
// Playback time: only the step loop moves it, so runs don't depend on the real clock. It is not
// reset between inputs, which is why playbackStart is taken from it.
std::uint32_t now = 0;
std::uint32_t ticks() { return now; }
const std::string& scratchFile()
{
    static const std::string path = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("npc-recording-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        return (dir / "old.rec").string();
    }();
    return path;
}

// An old driver file (no header, 75-byte frames) goes through the upgrade on disk; what it
// writes must read back as a current driver recording.
void upgrade(const unsigned char* file, std::size_t length, std::int32_t type)
{
    // The same path is written, upgraded in place, read back and removed, so each input starts
    // with its own file.
    const std::string& path = scratchFile();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(file, 1, length, f);
        std::fclose(f);
    } else {
        return;
    }
    const int upgraded = UpgradeRecordingFile(path.c_str(), static_cast<long>(length), type);
    std::vector<unsigned char> result;
    if (upgraded && ReadWholeFile(path.c_str(), result)) {
        // Only a nonempty input whose upgrade reported success and could be read back has to
        // parse; an empty one is exempt from the trap.
        CRecording check;
        if (check.Parse(result.data(), result.size(), RECORDING_TYPE_DRIVER) != RecordingStatus::Loaded &&
            length > 0)
            __builtin_trap();
    }
    std::remove(path.c_str());
}

// The leading type byte is the one the target strips as data[0]. Each frame starts with a
// little-endian time of i * 40, so four frames carry 0, 40, 80 and 120; the other bytes are i * 7
// + k, such as 24 for byte 10 of frame 2.
std::vector<std::uint8_t> oldDriverFile(int frames)
{
    std::vector<std::uint8_t> out{RECORDING_TYPE_DRIVER};
    for (int i = 0; i < frames; ++i)
        for (std::size_t k = 0; k < kOldDriverFrameSize; ++k)
            out.push_back(static_cast<std::uint8_t>(k < 4 ? (k == 0 ? i * 40 : 0) : (i * 7 + k)));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    writeSeedsToCorpus(argc, argv, [] {
        FuzzSeeds seeds{oldDriverFile(1), oldDriverFile(4)};
        std::vector<std::uint8_t> current{RECORDING_TYPE_ONFOOT};
        const std::int32_t header[2] = {RECORDING_VERSION, RECORDING_TYPE_ONFOOT};
        current.insert(current.end(), reinterpret_cast<const std::uint8_t*>(header),
                       reinterpret_cast<const std::uint8_t*>(header) + sizeof header);
        // Appends two frames of 0x11 bytes; the type byte and header already there stay.
        current.resize(current.size() + 2 * kOnFootFrameSize, 0x11);
        seeds.push_back(current);
        return seeds;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SetMillisecondTickSource(ticks);
    static CGameState* game = [] {
        auto* g = new CGameState();
        g->exitProcess = [](int) {};
        g->gameState = GAMESTATE_JOINED;
        g->spawned = true;
        return g;
    }();
    if (size == 0)
        return 0;
    // The low two bits give the type and bit 2 picks the vehicle below: 6 means type 2 with
    // vehicle 3.
    const std::int32_t type = data[0] % 4;
    const unsigned char* file = data + 1;
    const std::size_t length = size - 1;

    // Converts at most 20 whole records, whatever type was chosen; the + 4 steps over each frame's
    // leading time.
    for (std::size_t at = 0; at + kOldDriverFrameSize <= length && at < 20 * kOldDriverFrameSize;
         at += kOldDriverFrameSize)
        (void)ConvertOldDriverRecord(file + at + 4);

    // Parses into the game's own recording, since that is what ProcessSync plays below.
    CRecording& rec = game->recording;
    const RecordingStatus status = rec.Parse(file, length, type);
    if (status == RecordingStatus::WrongVersion)
        upgrade(file, length, type);
    if (status != RecordingStatus::Loaded)
        return 0;
    game->currentVehicle = (data[0] & 4) ? 3 : INVALID_VEHICLE_ID;
    // The game outlives the input, so the previous run's playback position and pause state must be
    // cleared.
    game->playback = PlaybackFields{};
    game->playback.playbackType = type;
    game->playback.playbackState = PLAYBACK_LOAD_FRAME;
    game->playback.playbackStart = now;
    for (int step = 0; step < 400 && game->playback.playbackState != PLAYBACK_NONE; ++step) {
        // Advances 5 to 68 ticks, cycling through the input bytes; the fixed 5 makes time move
        // even on zero bytes. The 400-step cap ends playback that doesn't finish by itself.
        now += 5 + (data[step % size] & 63);
        // If playback lasts that long, steps 7 to 59 call ProcessSync while paused.
        if (step == 7)
            game->PausePlayback();
        if (step == 60)
            game->ResumePlayback();
        // A run that began without a vehicle gets one midway, so both situations occur within one
        // playback.
        if (step == 90)
            game->currentVehicle = 3;
        game->ProcessSync();
    }
    return 0;
}
