// Parses arbitrary bytes as a recording of either kind (and as old driver records), then plays
// what loaded through every state of the playback, pauses and resumes included.

#include "npc/NPCClock.h"
#include "npc/net/GameState.h"

#include <cstdint>
#include <cstring>

namespace {
std::uint32_t now = 0;
std::uint32_t ticks() { return now; }
} // namespace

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
    const std::int32_t type = data[0] % 4;
    const unsigned char* file = data + 1;
    const std::size_t length = size - 1;

    for (std::size_t at = 0; at + kOldDriverFrameSize <= length && at < 20 * kOldDriverFrameSize;
         at += kOldDriverFrameSize)
        (void)ConvertOldDriverRecord(file + at + 4);

    CRecording& rec = game->recording;
    if (rec.Parse(file, length, type) != RecordingStatus::Loaded)
        return 0;
    game->currentVehicle = (data[0] & 4) ? 3 : INVALID_VEHICLE_ID;
    game->playback = PlaybackFields{};
    game->playback.playbackType = type;
    game->playback.playbackState = PLAYBACK_LOAD_FRAME;
    game->playback.playbackStart = now;
    for (int step = 0; step < 400 && game->playback.playbackState != PLAYBACK_NONE; ++step) {
        now += 5 + (data[step % size] & 63);
        if (step == 7)
            game->PausePlayback();
        if (step == 60)
            game->ResumePlayback();
        if (step == 90)
            game->currentVehicle = 3;
        game->ProcessSync();
    }
    return 0;
}
