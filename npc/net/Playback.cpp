// Recording playback: one step per main-loop step while the bot is spawned.
#include "npc/net/GameState.h"

#include "npc/NPCClock.h"
#include "npc/NPCLog.h"

#include <vector>

namespace {
// Recorded times come from a file: shifting one wraps like the 32-bit clock it is compared with.
std::int32_t later(std::int32_t time, std::uint32_t ms)
{
    // Adding as unsigned avoids signed overflow: 2147483647 plus 100 becomes -2147483549, which
    // turns back into the right 32-bit value when compared with the clock.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(time) + ms);
}
} // namespace

// Reads the whole file, lets Parse check it and then sets the playback fields; nothing is sent
// here, PlaybackFrame does that. A failure leaves the playback fields as they were.
bool CGameState::StartPlayback(std::int32_t type, const char* name)
{
    const std::string path = RecordingPath(name);
    std::vector<unsigned char> bytes;
    if (path.empty() || !ReadWholeFile(path.c_str(), bytes)) {
        // A name that could leave the recordings folder is refused like a missing file.
        NPCLogPrint("NPC: Total failure. Can't open recording playback file %s.",
                    path.empty() ? (name ? name : "") : path.c_str());
        return fail(1);
    }
    switch (recording.Parse(bytes.data(), bytes.size(), type)) {
    case RecordingStatus::Loaded: break;
    case RecordingStatus::CannotOpen:
        NPCLogPrint("NPC: Total failure. Can't open recording playback file %s.", path.c_str());
        return fail(1);
    case RecordingStatus::Empty:
        NPCLogPrint("NPC: Total failure. %s is a 0 length file.", path.c_str());
        return fail(1);
    case RecordingStatus::MisalignedDriver:
        NPCLogPrint("NPC: Total failure. File doesn't have correct data alignment for driver recording.");
        return fail(1);
    case RecordingStatus::MisalignedOnFoot:
        NPCLogPrint("NPC: Total failure. File doesn't have correct data alignment for onfoot recording.");
        return fail(1);
    case RecordingStatus::UnknownType:
        NPCLogPrint("NPC: Total failure. Unknown recording type specified.");
        return fail(1);
    case RecordingStatus::WrongVersion:
        NPCLogPrint("NPC: %s is not the correct recording version for this bot.", path.c_str());
        NPCLogPrint("NPC: Trying to upgrade %s...", path.c_str());
        // The size already read is passed along so that the upgrade can tell whether the file
        // changed in between. Even a successful upgrade ends in failure here, because the
        // converted frames have not been parsed.
        if (UpgradeRecordingFile(path.c_str(), static_cast<long>(bytes.size()), type))
            NPCLogPrint("NPC: File %s was upgraded. Please restart the bot.", path.c_str());
        else
            NPCLogPrint("NPC: Fatal Error. Could not upgrade file. I'm out of options so I'm quiting.");
        return fail(1);
    }
    NPCLogPrint("NPC: Read recording file %s in to memory.", path.c_str());
    playback.playbackType = type;
    playback.playbackState = PLAYBACK_LOAD_FRAME;
    // Frame times count from this moment: with a start of 10000, a frame recorded at 250 is due at
    // 10250.
    playback.playbackStart = GetMillisecondTicks();
    playback.frameIndex = 0;
    playback.pauseTaken = false; // an earlier playback's pause is not this one's
    return true;
}

void CGameState::StopPlayback()
{
    // Unlike reaching the last frame, stopping does not call onPlaybackEnd.
    playback.playbackState = PLAYBACK_NONE;
    playback.playbackType = RECORDING_TYPE_NONE;
}

void CGameState::PausePlayback()
{
    // Only asks for a pause. The count drops by one per frame sent, so eleven more frames go out
    // before it reaches 0 and the next PlaybackFrame stands still.
    if (playback.playbackState == PLAYBACK_LOAD_FRAME || playback.playbackState == PLAYBACK_WAIT_FRAME)
        playback.slowDownCount = 11;
}

void CGameState::ResumePlayback()
{
    PlaybackFields& p = playback;
    // The next nine frames count as the restart; PlaybackFrame halves the velocity of driver
    // frames among them and sends them 30 ms later.
    p.resumeCount = 9;
    p.playbackState = PLAYBACK_LOAD_FRAME;
    if (p.slowDownCount == -1) {
        // Only a pause that took effect moves the timeline by its length.
        if (p.pauseTaken)
            p.playbackStart += GetMillisecondTicks() - p.pauseStart;
        // Matches the 100 ms by which slowed driver frames were put back, so later frames keep
        // that shift. With a start of 10000, a pause at 14000 and a resume at 20000, the new start
        // is 16100, and a frame recorded at 4000 is due at 20100.
        p.playbackStart += 100;
        p.pauseTaken = false;
    } else {
        p.slowDownCount = -1; // a slow-down that has not paused yet is cancelled
    }
}

void CGameState::PlaybackFrame()
{
    // A small state machine: load a frame, wait until it is due, send it, then load the next. At
    // most one frame goes out per call, so after a delay the overdue frames follow one per step
    // rather than in a burst.
    PlaybackFields& p = playback;
    if (p.playbackType == RECORDING_TYPE_DRIVER && currentVehicle == INVALID_VEHICLE_ID)
        return; // waits for the bot to be put in a vehicle
    if (p.playbackState == PLAYBACK_NONE)
        return;
    const std::uint32_t now = GetMillisecondTicks();

    // The slow-down has run out, so the pause takes effect now. Its start is kept for
    // ResumePlayback to move the timeline by the pause's length.
    if (p.slowDownCount == 0) {
        p.lastSyncTime = now - 2000; // the first standstill record goes out in this step
        p.pauseStart = now;
        p.pauseTaken = true;
        p.playbackState = PLAYBACK_PAUSED;
        p.slowDownCount = -1;
    }
    if (p.resumeCount == 0)
        p.resumeCount = -1;

    if (p.playbackState == PLAYBACK_PAUSED) {
        // While paused, a record with no keys and no velocity is repeated every 2000 ms. The
        // position stays that of the last loaded frame.
        if (now - p.lastSyncTime > 1999) {
            if (p.playbackType == RECORDING_TYPE_DRIVER) {
                VehicleSyncRecord& r = localDriverRecord;
                r.keyWord1 = r.keyWord2 = r.keys = 0;
                r.velocity[0] = r.velocity[1] = r.velocity[2] = 0.0f;
                r.vehicleId = currentVehicle;
                r.health = 100;
                SendDriverSync();
                localSyncState = SYNC_DRIVER;
            } else if (p.playbackType == RECORDING_TYPE_ONFOOT) {
                PlayerSyncRecord& r = localFootRecord;
                r.keyWord1 = r.keyWord2 = r.keys = 0;
                r.velocity[0] = r.velocity[1] = r.velocity[2] = 0.0f;
                r.health = 100;
                SendFootSync();
                localSyncState = SYNC_ON_FOOT;
            }
            p.lastSyncTime = now;
        }
        return;
    }

    if (p.playbackState == PLAYBACK_LOAD_FRAME) {
        const std::size_t i = static_cast<std::size_t>(p.frameIndex);
        const bool driver = p.playbackType == RECORDING_TYPE_DRIVER;
        const bool onFoot = p.playbackType == RECORDING_TYPE_ONFOOT;
        // The frame list is chosen by type, and the index is checked against it as well as the
        // times, because the two are separate vectors.
        const std::size_t available = driver ? recording.driverFrames.size()
                                             : (onFoot ? recording.footFrames.size() : recording.frameTimes.size());
        if (p.frameIndex < 0 || p.frameIndex >= recording.frameCount || i >= available ||
            i >= recording.frameTimes.size()) {
            // Cleared before the callback, so that a script may start another playback from inside
            // it; the return then keeps this step from touching the new one.
            p.playbackState = PLAYBACK_NONE;
            if (onPlaybackEnd)
                onPlaybackEnd();
            return;
        }
        p.frameTime = recording.frameTimes[i];
        if (driver) {
            VehicleSyncRecord& r = localDriverRecord;
            r = recording.driverFrames[i];
            // The recorded id belongs to the vehicle of the recording session; the bot drives
            // whichever one it sits in now.
            r.vehicleId = currentVehicle;
            r.health = 100;
            if (p.slowDownCount >= 0) {
                // The fewer frames are left, the slower: a count of 5 gives a scale of 0.5, so a
                // velocity of 0.4 is sent as 0.2.
                const float scale = static_cast<float>(p.slowDownCount * 0.1);
                for (int k = 0; k < 3; ++k)
                    r.velocity[k] = r.velocity[k] * scale;
                p.frameTime = later(p.frameTime, 100);
                r.keys = 32;
            }
            if (p.resumeCount > 0) {
                for (int k = 0; k < 3; ++k)
                    r.velocity[k] = r.velocity[k] * 0.5f;
                p.frameTime = later(p.frameTime, 30);
            }
        } else if (onFoot) {
            localFootRecord = recording.footFrames[i];
            localFootRecord.health = 100;
        }
        // Advanced on loading, so while a frame waits to be sent the index already points at the
        // one after it.
        p.frameIndex += 1;
        p.playbackState = PLAYBACK_WAIT_FRAME;
    }

    if (p.playbackState == PLAYBACK_WAIT_FRAME) {
        if (now >= p.playbackStart + static_cast<std::uint32_t>(p.frameTime)) {
            if (p.playbackType == RECORDING_TYPE_DRIVER) {
                SendDriverSync();
                localSyncState = SYNC_DRIVER;
            } else if (p.playbackType == RECORDING_TYPE_ONFOOT) {
                SendFootSync();
                localSyncState = SYNC_ON_FOOT;
            }
            p.playbackState = PLAYBACK_LOAD_FRAME;
            // Both counts fall per frame sent, not per step, so their length in time depends on
            // how densely the frames were recorded.
            if (p.slowDownCount > 0)
                p.slowDownCount -= 1;
            if (p.resumeCount > 0)
                p.resumeCount -= 1;
        }
    }
}
