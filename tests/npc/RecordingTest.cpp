/*
 * Tests the playback of .rec recordings: loading, sending frames on time, pausing, resuming,
 * stopping and upgrading old driver files. Helper functions build recordings as raw bytes, the
 * fixture writes them into a scratch npcmodes/recordings folder, and StartPlayback on a CGameState
 * loads them by name. A test then moves the fake clock, calls ProcessSync and checks the packets
 * kept by the fake client, the log lines and the exit codes. Bot and client read the same clock,
 * so send times can be compared exactly with recorded ones. SetUp changes the working directory,
 * tick source and log sink, and TearDown has to put them back.
 */
#include "npc/net/GameState.h"

#include "FakeNetClient.h"
#include "npc/Maths3D.h"
#include "npc/NPCClock.h"
#include "npc/NPCLog.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Time in milliseconds for both the bot and the fake client. It stands still until a test changes
// it, so several ProcessSync calls can fall in the same instant.
std::uint32_t fakeNow = 0;
std::uint32_t fakeTicks() { return fakeNow; }

using Bytes = std::vector<unsigned char>;

void append(Bytes& out, const void* p, std::size_t n)
{
    const auto* b = static_cast<const unsigned char*>(p);
    out.insert(out.end(), b, b + n);
}

Bytes header(std::int32_t version, std::int32_t type)
{
    Bytes b;
    append(b, &version, 4);
    append(b, &type, 4);
    return b;
}

// The frame number goes into keys and position[0], so a sent packet tells which frame it came
// from. Health 40 must be sent as 100, and the velocity parts differ in size and sign so that
// scaling shows in each.
VehicleSyncRecord driverFrame(int i)
{
    VehicleSyncRecord r{};
    r.vehicleId = 999; // replaced by the bot's own vehicle
    r.keys = static_cast<std::uint16_t>(i);
    r.rotation[0] = 1.0f;
    r.position[0] = static_cast<float>(i);
    r.velocity[0] = 1.0f;
    r.velocity[1] = 2.0f;
    r.velocity[2] = -4.0f;
    r.health = 40;
    return r;
}

PlayerSyncRecord footFrame(int i)
{
    PlayerSyncRecord r{};
    r.keys = static_cast<std::uint16_t>(i);
    r.position[0] = static_cast<float>(i);
    r.velocity[0] = 0.5f;
    r.health = 30;
    r.linkId = 0xFFFF;
    return r;
}

// A frame is a 4-byte time and a 63-byte record, so two frames give 8 + 2 * 67 = 142 bytes. Times
// start at 0 and grow by the spacing, in milliseconds.
Bytes driverFile(int frames, int spacing = 100)
{
    Bytes b = header(1000, 1);
    for (int i = 0; i < frames; ++i) {
        const std::int32_t t = i * spacing;
        append(b, &t, 4);
        const VehicleSyncRecord r = driverFrame(i);
        append(b, &r, sizeof r);
    }
    return b;
}

// On-foot frames take 4 + 68 = 72 bytes. The type word is a separate argument so that a header can
// disagree with the frames behind it.
Bytes footFile(int frames, int spacing = 100, std::int32_t typeWord = 2)
{
    Bytes b = header(1000, typeWord);
    for (int i = 0; i < frames; ++i) {
        const std::int32_t t = i * spacing;
        append(b, &t, 4);
        const PlayerSyncRecord r = footFrame(i);
        append(b, &r, sizeof r);
    }
    return b;
}

// An old header-less driver file: frames of a time and a 71-byte record.
Bytes oldDriverFile(int frames)
{
    // Without a header the file opens with the time of frame 0, which is 0, where a current
    // recording has its version, 1000.
    Bytes b;
    for (int i = 0; i < frames; ++i) {
        const std::int32_t t = i * 50;
        append(b, &t, 4);
        unsigned char rec[71] = {};
        const std::uint16_t words[4] = {static_cast<std::uint16_t>(300 + i), 1, 2, 3};
        std::memcpy(rec, words, 8);
        // Perpendicular unit vectors for a quarter turn. The upgrade has to turn them into a
        // quaternion, here 0.7071068 in rotation[0] and the same value negated in rotation[3].
        const float right[3] = {0, 1, 0}, up[3] = {-1, 0, 0};
        std::memcpy(rec + 8, right, 12);
        std::memcpy(rec + 20, up, 12);
        const float pos[3] = {static_cast<float>(i), 2, 3}, vel[3] = {4, 5, 6};
        std::memcpy(rec + 32, pos, 12);
        std::memcpy(rec + 44, vel, 12);
        const float value = 750.0f;
        std::memcpy(rec + 56, &value, 4);
        rec[60] = 90;
        rec[61] = 10;
        rec[62] = 22;
        rec[63] = 1;
        rec[64] = rec[65] = rec[66] = 0xEE; // dropped
        const std::uint32_t extra = 0x01020304;
        // The last field starts at offset 67 and fills the record to 71 bytes. That offset is not
        // a multiple of four, so the value is copied as bytes rather than stored through a
        // pointer.
        std::memcpy(rec + 67, &extra, 4);
        append(b, rec, sizeof rec);
    }
    return b;
}

class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = fs::current_path();
        // Process id and test name keep runs in parallel apart. Names of parameterised tests
        // contain a slash, so the folder can be nested and needs create_directories.
        folder = fs::temp_directory_path() / ("npc_recordings_" + std::to_string(getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder / "npcmodes" / "recordings");
        fs::current_path(folder);
        fakeNow = 50000;
        SetMillisecondTickSource(fakeTicks);
        SetNPCLogSink([this](const char* line) { log.emplace_back(line); });
        client.clock = fakeTicks;
        game = std::make_unique<CGameState>(&client);
        game->gameState = GAMESTATE_JOINED;
        game->spawned = true;
        // Replaces the real exit, so a failed load returns to the test, which can then check the
        // code, the log and the playback state.
        game->exitProcess = [this](int code) { exitCodes.push_back(code); };
        game->onPlaybackEnd = [this] { ++ends; };
    }
    void TearDown() override
    {
        // The game goes first, while the sink, the clock and the client it points to still exist.
        // The sink captures this fixture and must be removed before the fixture dies. The working
        // directory is restored before the scratch folder it pointed to is deleted.
        game.reset();
        SetNPCLogSink({});
        SetMillisecondTickSource(nullptr);
        fs::current_path(previous);
        fs::remove_all(folder);
    }

    void write(const std::string& name, const Bytes& b)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and can be loaded at once. An empty byte vector still creates a file, of
        // length 0.
        std::ofstream(fs::path("npcmodes/recordings") / (name + ".rec"), std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    Bytes read(const std::string& name)
    {
        std::ifstream in(fs::path("npcmodes/recordings") / (name + ".rec"), std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static int recordingFiles()
    {
        return static_cast<int>(std::distance(fs::directory_iterator("npcmodes/recordings"), fs::directory_iterator()));
    }
    bool logged(const std::string& line) const
    {
        for (const std::string& l : log)
            if (l == line)
                return true;
        return false;
    }
    // Runs main-loop steps of 5 ms on a 10 ms clock until the bot's clock reaches `until`.
    void runUntil(std::uint32_t until)
    {
        // Counts in tenths of a millisecond. From 50000 the first step gives 500050, which rounds
        // down to 50000, and the second gives 500100, which is 50010. Every tick of the clock
        // therefore gets two ProcessSync calls, and none is skipped.
        std::uint32_t micro = fakeNow * 10;
        while (fakeNow < until) {
            micro += 50;
            fakeNow = micro / 100 * 10;
            game->ProcessSync();
        }
    }
    VehicleSyncRecord sentDriver(std::size_t i) const
    {
        // A driver packet is the id byte 98 followed by the 63-byte record. The record starts at
        // an odd offset, hence the memcpy. A missing packet makes at() throw, which fails the test
        // instead of reading past the end.
        VehicleSyncRecord r;
        EXPECT_EQ(client.sent.at(i).bytes.size(), 64u);
        EXPECT_EQ(client.sent.at(i).bytes[0], 98);
        std::memcpy(&r, client.sent.at(i).bytes.data() + 1, sizeof r);
        return r;
    }
    PlayerSyncRecord sentFoot(std::size_t i) const
    {
        PlayerSyncRecord r;
        EXPECT_EQ(client.sent.at(i).bytes.size(), 69u);
        EXPECT_EQ(client.sent.at(i).bytes[0], 97);
        std::memcpy(&r, client.sent.at(i).bytes.data() + 1, sizeof r);
        return r;
    }

    fs::path previous, folder;
    std::vector<std::string> log;
    std::vector<int> exitCodes;
    int ends = 0;
    // Declared before the game, which keeps a pointer to it, so that it is also destroyed after
    // the game.
    FakeNetClient client;
    std::unique_ptr<CGameState> game;
};

// A recording with no frames is valid: it loads, and the first step ends it, raising the end event
// once without a packet or an exit.
TEST_F(RecordingTest, HeaderOnlyFileEndsAtOnceWithItsEvent)
{
    write("empty", header(1000, 2));
    ASSERT_TRUE(game->StartPlayback(RECORDING_TYPE_ONFOOT, "empty"));
    EXPECT_TRUE(logged("NPC: Read recording file ./npcmodes/recordings/empty.rec in to memory."));
    game->ProcessSync();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(game->playback.playbackState, PLAYBACK_NONE);
    EXPECT_TRUE(client.sent.empty());
    EXPECT_TRUE(exitCodes.empty());
}

// One file that must not load. The type is the one passed to StartPlayback, not the type word in
// the file's header.
struct LoadFailure {
    const char* name;
    Bytes bytes;
    std::int32_t type;
    std::string message;
};

class RecordingLoadFailures : public RecordingTest, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(RecordingLoadFailures, EndTheProcessWithTheirMessage)
{
    const LoadFailure& c = GetParam();
    write(c.name, c.bytes);
    EXPECT_FALSE(game->StartPlayback(c.type, c.name));
    EXPECT_EQ(exitCodes, std::vector<int>{1});
    EXPECT_TRUE(logged(c.message)) << c.message;
    EXPECT_EQ(game->playback.playbackState, PLAYBACK_NONE);
}

// The driver case leaves 2 * 67 - 1 = 133 bytes after the header and the on-foot case 2 * 72 + 1 =
// 145, neither a whole number of frames. The last two cases hold a well-formed file, so only the
// requested type can be at fault.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordingLoadFailures,
    ::testing::Values(
        LoadFailure{"zero", {}, 1, "NPC: Total failure. ./npcmodes/recordings/zero.rec is a 0 length file."},
        LoadFailure{"drv", [] { Bytes b = driverFile(2); b.pop_back(); return b; }(), 1,
                    "NPC: Total failure. File doesn't have correct data alignment for driver recording."},
        LoadFailure{"foot", [] { Bytes b = footFile(2); b.push_back(0); return b; }(), 2,
                    "NPC: Total failure. File doesn't have correct data alignment for onfoot recording."},
        LoadFailure{"kind", footFile(1), 3, "NPC: Total failure. Unknown recording type specified."},
        LoadFailure{"kind0", footFile(1), 0, "NPC: Total failure. Unknown recording type specified."}));

TEST_F(RecordingTest, MissingFileAndEscapingNamesCannotBeOpened)
{
    // A file outside the recordings folder that an escaping name would reach.
    std::ofstream("npcmodes/outside.rec", std::ios::binary).write(reinterpret_cast<const char*>(footFile(1).data()), 80);
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {{"missing", "./npcmodes/recordings/missing.rec"},
                 {"../outside", "../outside"},
                 {"..", ".."},
                 {"sub/name", "sub/name"},
                 {"back\\slash", "back\\slash"}};
    for (const auto& c : cases) {
        // Cleared for each case, so that a line or exit code left by the previous name cannot
        // satisfy the checks.
        log.clear();
        exitCodes.clear();
        EXPECT_FALSE(game->StartPlayback(RECORDING_TYPE_ONFOOT, c.name)) << c.name;
        EXPECT_EQ(exitCodes, std::vector<int>{1}) << c.name;
        EXPECT_TRUE(logged(std::string("NPC: Total failure. Can't open recording playback file ") + c.shown + "."))
            << c.name;
    }
    // A directory with a fitting name exists but is no recording, and must be reported like a
    // missing file.
    fs::create_directory("npcmodes/recordings/folder.rec");
    exitCodes.clear();
    EXPECT_FALSE(game->StartPlayback(RECORDING_TYPE_ONFOOT, "folder"));
    EXPECT_EQ(exitCodes, std::vector<int>{1});
    EXPECT_TRUE(logged("NPC: Total failure. Can't open recording playback file ./npcmodes/recordings/folder.rec."));

    // Far longer than a file name may be. Only the failure and the exit code are checked, not the
    // message.
    const std::string longName(5000, 'n');
    exitCodes.clear();
    EXPECT_FALSE(game->StartPlayback(RECORDING_TYPE_ONFOOT, longName.c_str()));
    EXPECT_EQ(exitCodes, std::vector<int>{1});
}

// The type given to StartPlayback decides the frame layout, not the header. Read as driver frames,
// the 216 bytes of data would not divide by 67; as on-foot frames they give exactly 3.
TEST_F(RecordingTest, DriverTypeWordPlayedOnFootUsesOnFootFrames)
{
    write("mixed", footFile(3, 100, /*typeWord=*/1));
    ASSERT_TRUE(game->StartPlayback(RECORDING_TYPE_ONFOOT, "mixed"));
    EXPECT_EQ(game->recording.frameCount, 3);
    runUntil(fakeNow + 400);
    ASSERT_EQ(client.sent.size(), 3u);
    EXPECT_EQ(sentFoot(2).position[0], 2.0f);
    EXPECT_EQ(sentFoot(2).health, 100);
    EXPECT_EQ(ends, 1);
}

TEST_F(RecordingTest, DriverPlaybackWaitsForAVehicleThenSendsOverdueFramesInOrder)
{
    write("route", driverFile(5, 100));
    ASSERT_TRUE(game->StartPlayback(RECORDING_TYPE_DRIVER, "route"));
    runUntil(fakeNow + 1000);
    EXPECT_TRUE(client.sent.empty()); // no vehicle yet, and no idle sync either
    // The clock stays still from here on, so the five packets show that a late playback sends one
    // frame per step and drops none. The frames' own vehicle id, 999, must be replaced by 33.
    game->currentVehicle = 33;
    // All five frames are overdue: one goes out per step, in order.
    for (int step = 0; step < 5; ++step)
        game->ProcessSync();
    ASSERT_EQ(client.sent.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        const VehicleSyncRecord r = sentDriver(static_cast<std::size_t>(i));
        EXPECT_EQ(r.position[0], static_cast<float>(i));
        EXPECT_EQ(r.vehicleId, 33);
        EXPECT_EQ(r.health, 100);
        EXPECT_EQ(client.sent[static_cast<std::size_t>(i)].priority, PRIORITY_HIGH);
        EXPECT_EQ(client.sent[static_cast<std::size_t>(i)].reliability, DELIVERY_UNRELIABLE_SEQUENCED);
    }
    // Sending the last frame does not end playback; the end event comes with the step after it.
    EXPECT_EQ(game->localSyncState, SYNC_DRIVER);
    game->ProcessSync();
    EXPECT_EQ(ends, 1);
}

TEST_F(RecordingTest, FramesGoOutAtTheirRecordedTimes)
{
    write("timed", footFile(4, 250));
    const std::uint32_t start = fakeNow;
    ASSERT_TRUE(game->StartPlayback(RECORDING_TYPE_ONFOOT, "timed"));
    runUntil(start + 800);
    ASSERT_GE(client.sent.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sentFoot(i).position[0], static_cast<float>(i));
        // Exact equality works because the recorded times 0, 250, 500 and 750 are multiples of the
        // 10 ms clock tick, and runUntil stops at every tick.
        EXPECT_EQ(client.sent[i].at - start, 250u * i);
    }
}

// Steps of 5.8 ms on the 10 ms clock: frames follow the recording's own timeline, so the mean
// spacing of a minute of frames is the recorded one.
TEST_F(RecordingTest, PlaybackKeepsTheRecordedSpacingOnAverageOverAMinute)
{
    write("minute", footFile(1500, 40));
    const std::uint32_t start = fakeNow;
    ASSERT_TRUE(game->StartPlayback(RECORDING_TYPE_ONFOOT, "minute"));
    // Microseconds in 64 bits, since milliseconds times 1000 would soon overflow 32 bits. The
    // rounding down to 10 ms is the same as in runUntil.
    std::uint64_t micro = static_cast<std::uint64_t>(fakeNow) * 1000;
    while (fakeNow < start + 61000) {
        micro += 5800;
        fakeNow = static_cast<std::uint32_t>(micro / 10000 * 10);
        game->ProcessSync();
    }
    ASSERT_GE(client.sent.size(), 1500u); // then idle records
    EXPECT_EQ(sentFoot(1499).position[0], 1499.0f);
    const double meanMs = static_cast<double>(client.sent[1499].at - client.sent[0].at) / 1499.0;
    EXPECT_NEAR(meanMs, 40.0, 1.0);
    // The last frame is due at 1499 * 40 = 59960 ms and may be one clock tick late. Were each
    // frame timed from the previous send, small delays would add up and break this bound.
    EXPECT_LE(client.sent[1499].at - start, 1499u * 40 + 10);
}

TEST_F(RecordingTest, OnFootPauseSendsElevenMoreThenStandstillsAndResumeShiftsTheTimeline)
{
    write("walk", footFile(40, 100));
    const std::uint32_t start = fakeNow;
    ASSERT_TRUE(game->StartPlayback(RECORDING_TYPE_ONFOOT, "walk"));
    // The pause at 250 ms lets eleven more frames out, 3 to 13, the last at 1300 ms. The
    // standstill record that follows is packet 14 and keeps the position of frame 13.
    runUntil(start + 250); // frames 0, 1, 2 sent
    ASSERT_EQ(client.sent.size(), 3u);
    game->PausePlayback();
    runUntil(start + 1400); // frames 3..13 sent unchanged, then the pause takes effect
    ASSERT_GE(client.sent.size(), 15u);
    for (std::size_t i = 3; i < 14; ++i) {
        EXPECT_EQ(sentFoot(i).position[0], static_cast<float>(i));
        EXPECT_EQ(sentFoot(i).keys, i);
        EXPECT_EQ(client.sent[i].at - start, 100u * i);
    }
    // The first standstill record goes out in the step that pauses: keys and velocity zeroed.
    const PlayerSyncRecord still = sentFoot(14);
    EXPECT_EQ(still.keys, 0);
    EXPECT_EQ(still.velocity[0], 0.0f);
    EXPECT_EQ(still.position[0], 13.0f);
    EXPECT_EQ(game->playback.playbackState, PLAYBACK_PAUSED);
    const std::uint32_t pausedAt = client.sent[14].at;
    EXPECT_GE(pausedAt - start, 1300u); // the step after frame 13 went out
    EXPECT_LE(pausedAt - start, 1310u);

    runUntil(pausedAt + 5000);
    ASSERT_EQ(client.sent.size(), 17u); // standstills at +0, +2000, +4000
    EXPECT_EQ(client.sent[15].at - pausedAt, 2000u);
    EXPECT_EQ(client.sent[16].at - pausedAt, 4000u);

    const std::uint32_t resumedAt = fakeNow;
    game->ResumePlayback();
    // The timeline moves by the time paused plus 100 ms. With a pause of 5000 ms the shift is
    // 5100, so frame 14, recorded at 1400, goes out 6500 ms after the start.
    EXPECT_EQ(game->playback.playbackStart, start + (resumedAt - pausedAt) + 100);
    runUntil(resumedAt + 1000);
    // Frame 14 was due at 1400 on the old timeline: now at 1400 + paused time + 100.
    ASSERT_GE(client.sent.size(), 18u);
    EXPECT_EQ(sentFoot(17).position[0], 14.0f);
    EXPECT_EQ(client.sent[17].at - start, 1400u + (resumedAt - pausedAt) + 100u);
}

TEST_F(RecordingTest, DriverPauseSlowsDownAndResumeRampsBackIn)
{
    write("drive", driverFile(60, 100));
    game->currentVehicle = 7;
    const std::uint32_t start = fakeNow;
    ASSERT_TRUE(game->StartPlayback(RECORDING_TYPE_DRIVER, "drive"));
    runUntil(start + 50); // frame 0
    ASSERT_EQ(client.sent.size(), 1u);
    game->PausePlayback();
    runUntil(start + 1300);
    // Eleven more frames: frame 1 was already loaded when the pause came and goes out as it
    // was; frames 2..11 are slowed (velocity scaled 1.0 .. 0.1), 100 ms late, with keys 32.
    ASSERT_GE(client.sent.size(), 12u);
    EXPECT_FLOAT_EQ(sentDriver(1).velocity[1], 2.0f);
    EXPECT_EQ(sentDriver(1).keys, 1);
    EXPECT_EQ(client.sent[1].at - start, 100u);
    for (std::size_t j = 2; j <= 11; ++j) {
        const VehicleSyncRecord r = sentDriver(j);
        // Falls from 1.0 at frame 2 to 0.1 at frame 11, so a velocity of 2.0 is sent as 2.0 at
        // first and as 0.2 at the end.
        const float scale = static_cast<float>((12 - static_cast<int>(j)) * 0.1);
        EXPECT_FLOAT_EQ(r.velocity[1], 2.0f * scale) << j;
        EXPECT_EQ(r.keys, 32);
        EXPECT_EQ(r.position[0], static_cast<float>(j));
        EXPECT_EQ(client.sent[j].at - start, 100u * j + 100u) << j;
    }
    runUntil(start + 1400);
    ASSERT_EQ(client.sent.size(), 13u);
    const VehicleSyncRecord still = sentDriver(12);
    EXPECT_EQ(still.velocity[0], 0.0f);
    EXPECT_EQ(still.keys, 0);
    EXPECT_EQ(still.vehicleId, 7);
    EXPECT_EQ(game->playback.playbackState, PLAYBACK_PAUSED);
    const std::uint32_t pausedAt = client.sent[12].at;

    runUntil(pausedAt + 3000);
    const std::uint32_t resumedAt = fakeNow;
    // Standstill records sent during the pause are counted here, so the ramp frames can be found
    // by their offset from this index.
    const std::size_t before = client.sent.size();
    game->ResumePlayback();
    runUntil(resumedAt + 1500);
    // Nine ramp frames: velocity halved, 30 ms late; then full speed on time.
    ASSERT_GE(client.sent.size(), before + 10);
    const std::uint32_t shift = (resumedAt - pausedAt) + 100;
    for (std::size_t k = 0; k < 9; ++k) {
        const VehicleSyncRecord r = sentDriver(before + k);
        EXPECT_FLOAT_EQ(r.velocity[2], -2.0f) << k;
        EXPECT_EQ(r.keys, 12 + k);
        // With a pause of 3000 ms the shift is 3100, so frame 12 goes out at 1200 + 3100 + 30 =
        // 4330 ms. Frame 21 is the first without the extra 30 ms and with its full velocity.
        EXPECT_EQ(client.sent[before + k].at - start, 100u * (12 + k) + shift + 30u) << k;
    }
    const VehicleSyncRecord after = sentDriver(before + 9);
    EXPECT_FLOAT_EQ(after.velocity[2], -4.0f);
    EXPECT_EQ(client.sent[before + 9].at - start, 100u * 21 + shift);
}

TEST_F(RecordingTest, PauseWhileStoppedOrPausedDoesNothingAndResumeWithoutPauseShiftsOnlyTheStep)
{
    game->PausePlayback();
    // A count of -1 means that no slowdown is under way.
    EXPECT_EQ(game->playback.slowDownCount, -1);
    write("walk", footFile(10, 100));
    // A large clock value makes a wrong shift obvious: measured from a pause start of 0, the
    // timeline would jump by 4000000 ms instead of 100.
    fakeNow = 4000000; // long after the start of the process
    ASSERT_TRUE(game->StartPlayback(RECORDING_TYPE_ONFOOT, "walk"));
    const std::uint32_t start = game->playback.playbackStart;
    game->ResumePlayback(); // never paused
    EXPECT_EQ(game->playback.playbackStart, start + 100);
    EXPECT_EQ(game->playback.resumeCount, 9);

    game->playback.playbackState = PLAYBACK_PAUSED;
    game->PausePlayback();
    EXPECT_EQ(game->playback.slowDownCount, -1);

    // A pause of an earlier playback does not move a new one.
    game->playback.pauseTaken = true;
    game->playback.pauseStart = 1000;
    ASSERT_TRUE(game->StartPlayback(RECORDING_TYPE_ONFOOT, "walk"));
    const std::uint32_t restart = game->playback.playbackStart;
    game->ResumePlayback();
    EXPECT_EQ(game->playback.playbackStart, restart + 100);
}

TEST_F(RecordingTest, StopEndsPlaybackWithoutTheEvent)
{
    write("walk", footFile(10, 100));
    ASSERT_TRUE(game->StartPlayback(RECORDING_TYPE_ONFOOT, "walk"));
    // Frames 0 and 1 have gone out by now. Had playback gone on, frames 2 to 5 would follow within
    // the next 400 ms.
    runUntil(fakeNow + 150);
    game->StopPlayback();
    const std::size_t sent = client.sent.size();
    runUntil(fakeNow + 400);
    EXPECT_EQ(ends, 0);
    // Only idle records follow: they carry the last frame loaded, never a later one.
    for (std::size_t i = sent; i < client.sent.size(); ++i)
        EXPECT_LE(sentFoot(i).position[0], static_cast<float>(sent));
    EXPECT_EQ(game->playback.playbackType, RECORDING_TYPE_NONE);
}

TEST_F(RecordingTest, OldDriverFileUpgradesAndReadsBack)
{
    const Bytes old = oldDriverFile(4);
    write("old", old);
    // The conversion succeeds, yet the call still returns false and asks for exit code 1: the new
    // file is played only when the bot is started again.
    EXPECT_FALSE(game->StartPlayback(RECORDING_TYPE_DRIVER, "old"));
    EXPECT_EQ(exitCodes, std::vector<int>{1});
    EXPECT_TRUE(logged("NPC: ./npcmodes/recordings/old.rec is not the correct recording version for this bot."));
    EXPECT_TRUE(logged("NPC: Trying to upgrade ./npcmodes/recordings/old.rec..."));
    EXPECT_TRUE(logged("NPC: File ./npcmodes/recordings/old.rec was upgraded. Please restart the bot."));

    const Bytes upgraded = read("old");
    // Each frame shrinks from 75 to 67 bytes, and the 8-byte header is added: 300 bytes become
    // 276.
    ASSERT_EQ(upgraded.size(), 8u + 4 * 67);
    CRecording rec;
    ASSERT_EQ(rec.Parse(upgraded.data(), upgraded.size(), RECORDING_TYPE_DRIVER), RecordingStatus::Loaded);
    std::int32_t type;
    std::memcpy(&type, upgraded.data() + 4, 4);
    EXPECT_EQ(type, 1);
    ASSERT_EQ(rec.frameCount, 4);
    EXPECT_EQ(rec.frameTimes[3], 150);
    const VehicleSyncRecord& r = rec.driverFrames[2];
    EXPECT_EQ(r.vehicleId, 302);
    EXPECT_EQ(r.keyWord1, 1);
    EXPECT_EQ(r.keys, 3);
    EXPECT_NEAR(r.rotation[0], 0.7071068f, 1e-6f);
    EXPECT_NEAR(r.rotation[3], -0.7071068f, 1e-6f);
    EXPECT_EQ(r.position[0], 2.0f);
    EXPECT_EQ(r.velocity[2], 6.0f);
    EXPECT_EQ(r.vehicleValue, 750.0f);
    EXPECT_EQ(r.health, 90);
    EXPECT_EQ(r.armour, 10);
    EXPECT_EQ(r.weapon, 22);
    EXPECT_EQ(r.flag1, 1);
    // The three 0xEE bytes of the old record must not show up here; these fields have no source in
    // the old layout and are zero.
    EXPECT_EQ(r.flag2, 0);
    EXPECT_EQ(r.extraWord, 0);
    EXPECT_EQ(r.extraValue, 0x01020304u);

    // Started again, the converted file plays.
    exitCodes.clear();
    game->currentVehicle = 1;
    ASSERT_TRUE(game->StartPlayback(RECORDING_TYPE_DRIVER, "old"));
    runUntil(fakeNow + 300);
    EXPECT_EQ(client.sent.size(), 4u);
    EXPECT_TRUE(exitCodes.empty());
    EXPECT_EQ(recordingFiles(), 1); // nothing is left behind but the recording
}

struct UpgradeFailure {
    const char* name;
    Bytes bytes;
    std::int32_t type;
};

class FailedUpgrades : public RecordingTest, public ::testing::WithParamInterface<UpgradeFailure> {};

TEST_P(FailedUpgrades, LeaveTheOriginalByteIdentical)
{
    const UpgradeFailure& c = GetParam();
    write(c.name, c.bytes);
    EXPECT_FALSE(game->StartPlayback(c.type, c.name));
    EXPECT_EQ(exitCodes, std::vector<int>{1});
    EXPECT_TRUE(logged("NPC: Fatal Error. Could not upgrade file. I'm out of options so I'm quiting."));
    EXPECT_EQ(read(c.name), c.bytes);
}

// The first case is one byte short of 3 * 75, the second has an on-foot type, the third an unknown
// type, and the last is too short even for the 8-byte header.
INSTANTIATE_TEST_SUITE_P(
    Table, FailedUpgrades,
    ::testing::Values(UpgradeFailure{"cut", [] { Bytes b = oldDriverFile(3); b.pop_back(); return b; }(), 1},
                      UpgradeFailure{"foot", Bytes(56 * 3, 0x11), 2},
                      UpgradeFailure{"kind", oldDriverFile(2), 5},
                      UpgradeFailure{"short", Bytes{1, 2, 3}, 1}));

TEST_F(RecordingTest, UpgradeThatCannotWriteLeavesTheOriginal)
{
    const Bytes old = oldDriverFile(20);
    write("big", old);
    // The file-size limit makes the new file's writes fail, even for a privileged user.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // The upgraded file would need 8 + 20 * 67 = 1348 bytes, so writing stops partway. Only the
    // soft limit is lowered, so it can be raised again, and that happens before any check because
    // the limit covers every file the process writes.
    small.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = UpgradeRecordingFile("./npcmodes/recordings/big.rec", static_cast<long>(old.size()), 1);
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read("big"), old);
    EXPECT_EQ(recordingFiles(), 1); // the partial new file is gone
}

TEST_F(RecordingTest, UpgradeKeepsTheFilesPermissions)
{
    write("perm", oldDriverFile(1));
    // Set explicitly, so the expected mode does not depend on the umask of the test run. The size
    // passed below, 75, is one old frame: 4 + 71 bytes.
    fs::permissions("npcmodes/recordings/perm.rec", fs::perms::owner_read | fs::perms::owner_write |
                                                        fs::perms::group_read | fs::perms::others_read);
    ASSERT_EQ(UpgradeRecordingFile("./npcmodes/recordings/perm.rec", 75, 1), 1);
    EXPECT_EQ(fs::status("npcmodes/recordings/perm.rec").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// Uses the default exitProcess, which the fixture replaces, so it needs a child process. If
// StartPlayback returned, the exit with 0 would fail the test.
TEST(RecordingExit, AFailedLoadEndsTheProcessWithCode1)
{
    EXPECT_EXIT(
        {
            CGameState game;
            game.StartPlayback(RECORDING_TYPE_ONFOOT, "surely-not-here");
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

} // namespace
