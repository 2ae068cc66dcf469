/*
 * Checks the life of the game object: Init, the connection notices, the join, the pulse with its
 * synchronisation and timers, reset, the end of the main loop and teardown. Each test builds a
 * GameOnFake, queues raw packets whose first byte is the message id, and lets PumpPackets, Pulse
 * or KeepRunning take them in. Results are read from the game state, the captured log, the
 * recorded exit codes and what the fake client was asked to do. Tests that depend on time put in
 * their own clock before they build the game.
 */
#include "NetGameSupport.h"

#include "npc/NPCClock.h"
#include "npc/NPCMode.h"
#include "npc/NPCNatives.h"
#include "npc/NPCTimers.h"
#include "transport/BitStream.h"
#include "transport/Packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// Tests only add to this value and none sets it back, so time does not run backwards from one test
// to the next.
std::uint32_t g_now = 100000;
std::uint32_t fakeNow() { return g_now; }

// Declared ahead of the game in a test, so the fake clock is set before the game is built and
// cleared after it is destroyed.
struct ClockOverride {
    ClockOverride() { SetMillisecondTickSource(fakeNow); }
    ~ClockOverride() { SetMillisecondTickSource(nullptr); }
};

// Gives lines.size() when the line is missing, so a caller must check the result before it trusts
// a comparison of two positions.
std::size_t indexOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

} // namespace

TEST(NetGame, InitBindsLoadsThenConnects)
{
    GameOnFake g;
    EXPECT_TRUE(g.exits.empty());
    EXPECT_EQ(g.game->GetGameState(), GAMESTATE_CONNECTING);
    // 30 game calls and 68 script calls. The script calls run from 0x0b to 0x50, which is 70 ids,
    // less 0x48 and 0x49.
    EXPECT_EQ(g.fake->handlers.size(), 30u + 68u);
    EXPECT_EQ(g.fake->password, "secret");
    EXPECT_EQ(g.fake->connectHost, "127.0.0.1");
    EXPECT_EQ(g.fake->connectPort, 7777);
    EXPECT_EQ(g.fake->connectLocalPort, 0);
    EXPECT_EQ(g.fake->connectSleep, 10);
    EXPECT_STREQ(g.game->hostName, "Vanta Netplay");
    EXPECT_STREQ(g.game->players()->GetLocalName(), "Bot");
    // The script ran before the connection was started.
    const auto init = indexOf(g.log.lines, "event OnNPCModeInit");
    const auto connecting = indexOf(g.log.lines, "NPC(Bot): connecting to 127.0.0.1:7777...");
    // Rules out a missing connect line. A missing init line would give lines.size() and so fail
    // the comparison that follows.
    ASSERT_LT(connecting, g.log.lines.size());
    EXPECT_LT(init, connecting);
    // Init points the natives at this game's own objects; teardown has to set the pointers back to
    // null.
    EXPECT_EQ(NPCNativeGame().state, g.game->state.get());
    EXPECT_EQ(NPCNativeGame().scriptHost, g.game->scriptHost);
    EXPECT_EQ(NPCNativeGame().timers, g.game->timers);
    // Defaults that hold until a set-up call replaces them; Join would already have put 16, 17 and
    // 0.25 here.
    EXPECT_EQ(g.game->settings.bytes[8], 12);
    EXPECT_EQ(g.game->settings.bytes[9], 10);
    EXPECT_FLOAT_EQ(g.game->settings.floats[2], 0.008f);
}

TEST(NetGame, ScriptThatDoesNotLoadEndsWithCodeOneBeforeConnecting)
{
    // The last argument leaves the .amx out of the folder. The exit hook only records the code and
    // returns, so Init itself must stop before it connects.
    GameOnFake g(eventScript(), true, false);
    EXPECT_EQ(g.exits, std::vector<int>{1});
    EXPECT_TRUE(g.Logged("NPC: I can't load npcmodes/mode.amx so I'm quiting."));
    EXPECT_TRUE(g.fake->connectHost.empty()) << "no connection was asked for";
}

TEST(NetGame, ConnectThatFailsAtOnceEndsWithCodeOne)
{
    // The fake's Connect returns false, so Init must end at once and not wait for a notice.
    GameOnFake g(eventScript(), false);
    EXPECT_EQ(g.exits, std::vector<int>{1});
    EXPECT_TRUE(g.Logged("NPC: Connection attempt failed."));
    EXPECT_NE(g.game->GetGameState(), GAMESTATE_CONNECTING);
}

TEST(NetGame, NoticesEndTheProcessWithTheirMessage)
{
    struct Case {
        std::uint8_t id;
        const char* message;
        // True for notices after which the bot also closes the link itself, with arguments 0 and
        // 0.
        bool disconnects;
    };
    const Case cases[] = {
        {29, "NPC: Connection attempt failed.", false},
        {31, "NPC: The server is full.", false},
        {32, "NPC: Disconnected.", true},
        {33, "NPC: Lost connection to the server.", true},
        {34, "NPC: Failed to initialize encryption.", false},
        {35, "NPC: You're banned from the server.", false},
        {36, "NPC: Wrong server password.", true},
    };
    // A fresh game for each case, because exits and disconnects pile up on the fixture.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.id));
        GameOnFake g;
        g.Join();
        g.fake->Queue({c.id});
        g.game->PumpPackets();
        EXPECT_EQ(g.exits, std::vector<int>{1});
        EXPECT_TRUE(g.Logged(c.message));
        // Has to be checked while the game still lives, as its teardown adds a {0, 0} disconnect
        // of its own.
        if (c.disconnects)
            EXPECT_EQ(g.fake->disconnects, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{0, 0}}));
        else
            EXPECT_TRUE(g.fake->disconnects.empty());
    }
}

TEST(NetGame, ModifiedAndUnknownMessagesAreDroppedAndHandedBack)
{
    GameOnFake g;
    g.fake->Queue({37});
    g.fake->Queue({200, 1, 2});
    g.fake->Queue({38, 0, 0, 0, 0}); // time stamp without an id
    // A packet without any bytes has no id to read, yet it must be handed back like the others.
    g.fake->Queue({});
    g.game->PumpPackets();
    EXPECT_TRUE(g.exits.empty());
    // One for each queued packet: a path that drops a message without deallocating it would leave
    // the count below 4.
    EXPECT_EQ(g.fake->deallocated, 4);
    EXPECT_EQ(g.game->GetGameState(), GAMESTATE_CONNECTING);
}

TEST(NetGame, PacketIds)
{
    // An empty vector becomes a null data pointer with length 0, which covers the packet without
    // bytes.
    auto id = [](std::vector<unsigned char> bytes) {
        Packet p{};
        p.data = bytes.empty() ? nullptr : bytes.data();
        p.length = static_cast<std::uint32_t>(bytes.size());
        return int(GetPacketID(&p));
    };
    EXPECT_EQ(GetPacketID(nullptr), 255);
    EXPECT_EQ(id({}), 255);
    EXPECT_EQ(id({97, 1}), 97);
    // Behind message 38 come four bytes of time stamp, so the real id is at index 5, here 29. With
    // five bytes in all there is no index 5 and the answer is 255.
    EXPECT_EQ(id({38, 1, 2, 3, 4, 29}), 29);
    EXPECT_EQ(id({38, 1, 2, 3, 4}), 255);
    EXPECT_EQ(id({38}), 255);
}

TEST(NetGame, AcceptedConnectionSendsTheJoinCallWithTheChallengeAnswer)
{
    GameOnFake g;
    g.fake->Queue(AcceptedMessage(0x12345678));
    g.fake->Queue(AcceptedMessage(0x12345678));
    g.game->PumpPackets();
    EXPECT_EQ(g.game->GetGameState(), GAMESTATE_AWAITING_JOIN);
    EXPECT_TRUE(g.Logged("NPC: Connection Succeeded"));
    ASSERT_EQ(g.CallIds(), (std::vector<int>{0x5d, 0x5d})) << "message 28 twice sends the join twice";
    const SentCall& join = g.fake->calls[0];
    EXPECT_EQ(join.priority, PRIORITY_HIGH);
    EXPECT_EQ(join.reliability, DELIVERY_RELIABLE);
    EXPECT_EQ(join.channel, 0);
    EXPECT_FALSE(join.timestamp);
    Net::BitStream in(join.args.data(), static_cast<unsigned>(join.args.size()), false);
    std::int32_t version;
    std::uint8_t one, n;
    // Zero-filled and one byte longer than the three letters read, so the name is terminated for
    // the string comparison.
    char name[4] = {};
    std::uint32_t answer;
    // The && chain reads the fields in wire order and stops at the first one that is short, so the
    // values below are used only when all were read.
    ASSERT_TRUE(in.Read(version) && in.Read(one) && in.Read(n) && in.Read(name, 3) && in.Read(answer));
    EXPECT_EQ(version, 8830);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(n, 3);
    EXPECT_STREQ(name, "Bot");
    // The answer is the challenge XOR a fixed key: 0x12345678 gives 0x4808C099.
    EXPECT_EQ(answer, 0x12345678u ^ 0x5A3C96E1u);
    // Version 4, one 1, name length 1, name 3 and answer 4 make 13 bytes, or 104 bits, so nothing
    // may follow the answer.
    EXPECT_EQ(join.bits, (4u + 1 + 1 + 3 + 4) * 8);
}

TEST(NetGame, PulseOutsideTheJoinedStateOnlyPumps)
{
    ClockOverride clock;
    GameOnFake g;
    // Spawned, and with 2000 ms gone by, a synchronisation would be long due; only the missing
    // joined state holds it back.
    g.game->state->spawned = true;
    g_now += 2000;
    g.fake->Queue({200});
    g.game->Pulse();
    // The queued packet was still taken in and handed back, so pumping does not depend on the
    // state.
    EXPECT_EQ(g.fake->deallocated, 1);
    EXPECT_TRUE(g.fake->sent.empty()) << "no synchronisation before joining";
}

TEST(NetGame, JoinedAndSpawnedPulseSendsIdleSyncEveryHalfSecond)
{
    ClockOverride clock;
    GameOnFake g;
    // The client and the game must read the same clock, or the steps below would move only one of
    // them.
    g.fake->clock = fakeNow;
    g.Join();
    g.game->Pulse();
    EXPECT_TRUE(g.fake->sent.empty()) << "not spawned yet";
    g.game->state->spawned = true;
    // 510 ms brings the first packet. After 200 ms more none is due; a further 400 ms makes 600
    // since the last one, and the second goes out.
    g_now += 510;
    g.game->Pulse();
    ASSERT_EQ(g.fake->sent.size(), 1u);
    EXPECT_EQ(g.fake->sent[0].bytes[0], 97);
    EXPECT_EQ(g.fake->sent[0].bytes.size(), 69u);
    EXPECT_EQ(g.game->state->localSyncState, SYNC_ON_FOOT);
    g_now += 200;
    g.game->Pulse();
    EXPECT_EQ(g.fake->sent.size(), 1u);
    g_now += 400;
    g.game->Pulse();
    EXPECT_EQ(g.fake->sent.size(), 2u);
}

TEST(NetGame, ResetKeepsPlayersAndEmptiesVehiclesAndSynchronisation)
{
    GameOnFake g;
    g.Join();
    g.game->players()->Add(3, "Other");
    // Marks the player as streamed in by hand, so the test can tell the streamed flag, which a
    // reset clears, from the player entry, which it keeps.
    g.game->state->streamed.SetPlayer(3, true);
    VehicleStreamInRecord v{};
    v.vehicleId = 12;
    g.game->vehicles()->Add(v);
    g.game->state->spawned = true;
    g.game->state->remoteFootRecords[3].health = 50;
    // Values that differ from the defaults, so each check after the reset shows whether that field
    // was touched.
    g.game->settings.bytes[0] = 1;
    g.game->settings.bytes[8] = 99;
    g.game->settings.ints[0] = 5;
    g.game->settings.ints[3] = 5;

    g.game->ResetGame();
    EXPECT_EQ(g.game->GetGameState(), GAMESTATE_RESTARTING);
    EXPECT_TRUE(g.game->players()->IsConnected(3));
    EXPECT_FALSE(g.game->state->streamed.IsPlayerStreamedIn(3));
    EXPECT_FALSE(g.game->vehicles()->IsPresent(12));
    EXPECT_FALSE(g.game->state->streamed.IsVehicleStreamedIn(12));
    EXPECT_EQ(g.game->state->remoteFootRecords[3].health, 0);
    EXPECT_TRUE(g.game->state->spawned) << "the spawned flag stays";
    EXPECT_EQ(g.game->settings.bytes[0], 0);
    // Goes back to the default 12 and not to 0, unlike bytes[0].
    EXPECT_EQ(g.game->settings.bytes[8], 12);
    EXPECT_EQ(g.game->settings.ints[3], 0);
    EXPECT_EQ(g.game->settings.ints[0], 5) << "defaulted by Init only";
}

TEST(NetGame, TeardownDisconnectsUnbindsAndUnloads)
{
    GameOnFake g;
    // The fake belongs to the fixture, so it can be examined after the game is destroyed. The
    // fixture's own reset then finds an empty pointer.
    FakeNetClient* fake = g.fake;
    g.game.reset();
    EXPECT_EQ(fake->disconnects, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{0, 0}}));
    EXPECT_TRUE(fake->handlers.empty());
    // Every registered handler is taken off by name: 30 + 68 = 98.
    EXPECT_EQ(fake->unregistered.size(), 98u);
    // The exit event still prints, so the script has to be running when teardown begins and is
    // unloaded only afterwards.
    EXPECT_TRUE(g.Logged("event OnNPCModeExit"));
    EXPECT_EQ(NPCNativeGame().state, nullptr);
    EXPECT_EQ(NPCNativeGame().scriptHost, nullptr);
}

TEST(NetGame, MainLoopRunsUntilJoinedAndDisconnected)
{
    GameOnFake g;
    g.fake->serverConnected = false;
    EXPECT_TRUE(g.game->KeepRunning()) << "connecting: a missing connection is not the end";
    g.Join();
    g.fake->serverConnected = true;
    EXPECT_TRUE(g.game->KeepRunning());
    g.fake->serverConnected = false;
    // With no wait for a late notice, KeepRunning can settle at once that the link closed without
    // one.
    g.game->noticeWaitMs = 0;
    EXPECT_FALSE(g.game->KeepRunning());
    EXPECT_TRUE(g.exits.empty()) << "no notice: an orderly end";
    g.game->ResetGame();
    // The link is still down here; the restarting state alone keeps the loop going.
    EXPECT_TRUE(g.game->KeepRunning()) << "restarting keeps the loop";
}

// The link closes before its notice is queued: the loop reads on until the notice comes.
TEST(NetGame, NoticeQueuedAfterTheLinkClosedStillEndsWithCodeOne)
{
    for (const unsigned char notice : {32, 33}) {
        GameOnFake g;
        g.Join();
        g.fake->serverConnected = false;
        int emptyReads = 0;
        // The notice arrives on the fourth empty read, so KeepRunning must go on reading past the
        // first three. noticeWaitMs keeps its default here, as a wait of 0 would leave no time for
        // that.
        g.fake->onEmptyReceive = [&] {
            if (++emptyReads == 4)
                g.fake->Queue({notice});
        };
        EXPECT_FALSE(g.game->KeepRunning());
        EXPECT_EQ(g.exits, std::vector<int>{1});
        EXPECT_TRUE(g.Logged(notice == 32 ? "NPC: Disconnected." : "NPC: Lost connection to the server."));
    }
}

TEST(NetGame, LostConnectionNoticeLeftInTheQueueIsNoOrderlyEnd)
{
    GameOnFake g;
    g.Join();
    g.fake->serverConnected = false;
    // The notice is already waiting when the link is seen to be closed, so the queue must be read
    // before the end counts as orderly.
    g.fake->Queue({33});
    EXPECT_FALSE(g.game->KeepRunning());
    EXPECT_EQ(g.exits, std::vector<int>{1});
    EXPECT_TRUE(g.Logged("NPC: Lost connection to the server."));
}

namespace {
std::int64_t settableNowUs = 0;
std::int64_t settableClock() { return settableNowUs; }
} // namespace

// Main-loop steps of 5.8 ms: cut to whole milliseconds each step, a timer would lose 0.8 ms in
// every 5.8 and fire about 14 % late.
TEST(NetGame, TimersKeepTheirIntervalOnAverageOverAMinuteOfSteps)
{
    struct Case {
        std::int32_t intervalMs;
        bool repeat;
    };
    for (const Case c : {Case{300, true}, Case{150, true}, Case{1000, false}}) {
        SCOPED_TRACE(c.intervalMs);
        // Each case starts from the same time, before the game is built, so no case sees the clock
        // jump back in the middle of its run.
        settableNowUs = 1'000'000'000;
        SetMicrosecondSource(settableClock);
        GameOnFake g;
        g.Join();
        g.game->Pulse(); // the frame clock starts here
        // No spawn reply is sent in this test, so each "event OnNPCSpawn" line comes from the
        // timer.
        g.game->timers->New("OnNPCSpawn", c.intervalMs, c.repeat, g.game->scriptHost->GetAMX());
        const std::int64_t startUs = settableNowUs;
        std::vector<std::int64_t> firedUs;
        // 60 s in steps of 5.8 ms is 10345 pulses.
        while (settableNowUs - startUs < 60'000'000) {
            settableNowUs += 5800;
            // Clearing the log before each pulse makes the check below speak for this pulse alone.
            g.log.lines.clear();
            g.game->Pulse();
            if (g.Logged("event OnNPCSpawn"))
                firedUs.push_back(settableNowUs);
        }
        // Done before the assertions, since a failed ASSERT leaves the test and would leave the
        // fake clock set for later ones.
        SetMicrosecondSource(nullptr);
        if (!c.repeat) {
            ASSERT_EQ(firedUs.size(), 1u);
            // A timer can fire only on a pulse, so it may be up to one step late: 1000 ms falls
            // due at step 173, which is 1003.4 ms.
            EXPECT_NEAR(static_cast<double>(firedUs[0] - startUs) / 1000.0, c.intervalMs, 5.8);
            continue;
        }
        ASSERT_GT(firedUs.size(), 2u);
        EXPECT_NEAR(static_cast<double>(firedUs[0] - startUs) / 1000.0, c.intervalMs, 5.8) << "first call";
        // The time between first and last call is divided by the gaps, one fewer than the calls.
        // The check for more than two calls keeps the divisor above zero.
        const double meanMs =
            static_cast<double>(firedUs.back() - firedUs.front()) / 1000.0 / static_cast<double>(firedUs.size() - 1);
        // Late steps must not add up. Counting 5 ms for each 5.8 ms step, a 300 ms timer would
        // need 60 steps, or 348 ms, far outside this limit.
        EXPECT_NEAR(meanMs, c.intervalMs, 1.0);
    }
}
