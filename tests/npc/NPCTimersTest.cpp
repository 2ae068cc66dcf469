/*
 * Feeds milliseconds to a timer table by hand and reads from the log which script publics ran, as
 * each public prints its own name. The fixture loads a script whose main is asleep and links the
 * script host and the table, so that the script's own SetTimer and KillTimer act on the table
 * being pulsed. A pulse visits timers by rising id, calls the due ones, and deletes those that are
 * spent or marked as killed. Much of what is tested is how that walk copes with timers being made
 * or killed by the publics it calls.
 */
#include "ScriptHostSupport.h"

#include "npc/NPCMode.h"
#include "npc/NPCNatives.h"
#include "npc/NPCTimers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// main sleeps 100 ms holding a local 41 and then stores local + 1 in `result`. Publics print
// their names; `selfkill` kills the timer whose id is in `killId`; `spawner` starts a one-shot
// timer of `t2` with interval 0 and keeps its id in `newId`.
const std::string kTimerScript = ".native print\n.native KillTimer\n.native SetTimer\n.main main\n"
                                 ".public t1\n.public t2\n.public selfkill\n.public spawner\n.public chain\n.code\n    halt 0\n"
                                 "main:\n    proc\n    push.c 41\n    const.pri 100\n    halt 12\n"
                                 "    load.s.pri -4\n    add.c 1\n    stor.pri result\n    stack 4\n    zero.pri\n    retn\n"
                                 "t1:\n    proc\n" +
                                 printCall("s_t1") + "    zero.pri\n    retn\nt2:\n    proc\n" + printCall("s_t2") +
                                 "    zero.pri\n    retn\nselfkill:\n    proc\n" + printCall("s_self") +
                                 "    load.pri killId\n    push.pri\n    push.c 4\n    sysreq.c KillTimer\n    stack 8\n"
                                 "    zero.pri\n    retn\nspawner:\n    proc\n" +
                                 printCall("s_spawn") +
                                 "    push.c 0\n    push.c 0\n    push.c s_t2\n    push.c 12\n    sysreq.c SetTimer\n"
                                 "    stack 16\n    stor.pri newId\n    zero.pri\n    retn\n"
                                 "chain:\n    proc\n" + printCall("s_chain") +
                                 "    push.c 0\n    push.c 0\n    push.c s_chain\n    push.c 12\n    sysreq.c SetTimer\n"
                                 "    stack 16\n"
                                 "    push.c 0\n    push.c 0\n    push.c s_chain\n    push.c 12\n    sysreq.c SetTimer\n"
                                 "    stack 16\n    zero.pri\n    retn\n"
                                 ".data\nkillId: .cell 0\nnewId: .cell 0\nresult: .cell 0\n"
                                 "s_t1: .string \"t1\"\ns_t2: .string \"t2\"\ns_self: .string \"selfkill\"\n"
                                 "s_spawn: .string \"spawner\"\ns_chain: .string \"chain\"\n";
// Byte addresses of the first three cells of the script's .data section. They follow its order, so
// a cell put in front of them there means changing these too.
constexpr cell kKillId = 0, kNewId = 4, kResult = 8;

class NPCTimersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(host.Load(file.path()), 1);
        // The tests start with main suspended in its 100 ms sleep, so timer publics run on a
        // machine that has a continuation to keep.
        ASSERT_TRUE(host.IsSleeping());
        NPCNativeGame().scriptHost = &host;
        NPCNativeGame().timers = &timers;
    }
    // The link is global and points at this fixture's members, so it is cleared before they go.
    void TearDown() override { NPCNativeGame() = NPCGameLink{}; }

    AMX* amx() { return host.GetAMX(); }
    // Clears the log first, so the result holds only what this one pulse printed, in call order.
    std::vector<std::string> pulse(std::int32_t ms)
    {
        log.lines.clear();
        timers.Pulse(ms);
        return log.lines;
    }

    LogCapture log;
    ScriptFile file{kTimerScript};
    CNPCMode host;
    // Declared last and so destroyed first, while the host that owns the machine its records point
    // to still exists.
    CNPCTimers timers;
};

using Lines = std::vector<std::string>;

} // namespace

TEST_F(NPCTimersTest, IdsCountUpAndKillOfAnUnknownIdDoesNothing)
{
    EXPECT_EQ(timers.New("t1", 100, 0, amx()), 1);
    EXPECT_EQ(timers.New("t2", 100, 0, amx()), 2);
    timers.Kill(0);
    timers.Kill(99);
    timers.Delete(99);
    EXPECT_EQ(timers.Count(), 2u);
    // Delete removes the record at once, unlike Kill. The next id is still 3, so an old id held by
    // a script cannot come to mean another timer.
    timers.Delete(1);
    EXPECT_EQ(timers.New("t1", 100, 0, amx()), 3) << "ids are never reused";
}

TEST_F(NPCTimersTest, NamesAreCutTo254Characters)
{
    // A name that is too long is shortened, not refused.
    const std::string longName(400, 'n');
    const std::int32_t id = timers.New(longName.c_str(), 1, 0, amx());
    EXPECT_EQ(std::string(timers.Find(id)->name), std::string(254, 'n'));
}

TEST_F(NPCTimersTest, OneShotFiresOnceWhenItsTimeHasPassed)
{
    timers.New("t1", 1000, 0, amx());
    EXPECT_EQ(pulse(400), Lines{});
    EXPECT_EQ(pulse(400), Lines{});
    // 400 + 400 + 200 reaches exactly 1000, and a timer is due when nothing remains.
    EXPECT_EQ(pulse(200), Lines{"t1"});
    EXPECT_EQ(timers.Count(), 0u);
    EXPECT_EQ(pulse(5000), Lines{});
}

TEST_F(NPCTimersTest, RepeatingTimerCarriesItsOvershootToTheNextCall)
{
    timers.New("t1", 10, 1, amx());
    EXPECT_EQ(pulse(15), Lines{"t1"});
    // The pulse overran the 10 ms interval by 5, so 10 - 5 = 5 remain. The pulses of 4 and 1 below
    // use those up, and the timer fires at 20 ms in total.
    EXPECT_EQ(timers.Find(1)->remaining, 5) << "the overshoot counts toward the next call";
    EXPECT_EQ(pulse(4), Lines{});
    EXPECT_EQ(pulse(1), Lines{"t1"});
    EXPECT_EQ(timers.Count(), 1u);
    // After a stall of several intervals it starts afresh instead of firing to catch up.
    EXPECT_EQ(pulse(100), Lines{"t1"});
    // The stall overran by 90. Taking that off the next interval would leave -80, so the full 10
    // is set again and the 9 ms pulse stays silent.
    EXPECT_EQ(timers.Find(1)->remaining, 10);
    EXPECT_EQ(pulse(9), Lines{});
}

TEST_F(NPCTimersTest, IntervalZero)
{
    timers.New("t1", 0, 0, amx());
    timers.New("t2", 0, 1, amx());
    // Interval 0 is due at each pulse, even one of 0 ms, but a repeating timer runs once per pulse
    // and does not hold the pulse in a loop.
    EXPECT_EQ(pulse(0), (Lines{"t1", "t2"}));
    EXPECT_EQ(pulse(0), Lines{"t2"});
    EXPECT_EQ(pulse(0), Lines{"t2"});
}

TEST_F(NPCTimersTest, TimersDueTogetherRunLowestIdFirst)
{
    timers.New("t2", 30, 0, amx());
    timers.New("t1", 10, 0, amx());
    // The timer of t1 was due 20 ms earlier, but t2 has id 1 and goes first: the order follows the
    // ids, not the due times.
    EXPECT_EQ(pulse(50), (Lines{"t2", "t1"}));
}

TEST_F(NPCTimersTest, KilledTimersAreDeletedAtTheirNextPulseUncalled)
{
    const std::int32_t id = timers.New("t1", 1000, 1, amx());
    timers.Kill(id);
    EXPECT_EQ(timers.Count(), 1u) << "marked only";
    // The timer has 1000 ms left; the pulse still drops it because it is marked.
    EXPECT_EQ(pulse(0), Lines{});
    EXPECT_EQ(timers.Count(), 0u);
}

TEST_F(NPCTimersTest, TimerKilledInsideItsOwnPublicIsDeletedAfterTheCall)
{
    const std::int32_t id = timers.New("selfkill", 10, 1, amx());
    // The script's public reads the id to kill from this cell.
    setDataCell(host, kKillId, id);
    EXPECT_EQ(pulse(10), Lines{"selfkill"});
    // The timer repeats, so without the mark it would have been re-armed after the call.
    EXPECT_EQ(timers.Count(), 0u);
}

TEST_F(NPCTimersTest, TimerKilledByAnEarlierOneInTheSamePulseIsNotCalled)
{
    timers.New("selfkill", 10, 0, amx());
    // This timer has the higher id, so the walk comes to it after selfkill has marked it, and it
    // is deleted in the same pulse although it was due.
    const std::int32_t victim = timers.New("t1", 10, 1, amx());
    setDataCell(host, kKillId, victim);
    EXPECT_EQ(pulse(10), Lines{"selfkill"});
    EXPECT_EQ(timers.Count(), 0u);
}

TEST_F(NPCTimersTest, TimerCreatedDuringThePulseRunsWhenTheScanStillReachesIt)
{
    timers.New("spawner", 10, 0, amx());
    timers.New("t1", 1000, 0, amx());
    // Spawner is id 1 and makes id 3 while id 2 is still ahead. The walk goes on through 2, which
    // is not due, to 3, whose interval of 0 makes it due at once.
    EXPECT_EQ(pulse(10), (Lines{"spawner", "t2"}));
    EXPECT_EQ(dataCell(host, kNewId), 3);
    // The one left is t1; spawner and t2 were one-shots and are spent.
    EXPECT_EQ(timers.Count(), 1u);
}

TEST_F(NPCTimersTest, TimerCreatedByTheLastTimerWaitsForTheNextPulse)
{
    timers.New("spawner", 10, 0, amx());
    // Spawner has the last id when it runs, so the walk ends there and its new timer is left for
    // the next pulse.
    EXPECT_EQ(pulse(10), Lines{"spawner"});
    EXPECT_EQ(pulse(0), Lines{"t2"});
}

// A public that makes two due timers of itself: the timers that the pulse's own timers make still
// run in that pulse, but the ones those make wait for the next, so a pulse always ends.
TEST_F(NPCTimersTest, TimersMadeByNewTimersWaitForTheNextPulse)
{
    timers.New("chain", 0, 0, amx());
    EXPECT_EQ(pulse(10), Lines(1, "chain")) << "the last timer's new ones are not reached";
    EXPECT_EQ(timers.Count(), 2u);
    // 2 and 3 run and make 4 to 7, which run too; the eight those make wait.
    EXPECT_EQ(pulse(10), Lines(6, "chain"));
    // The eight left are ids 8 to 15, two from each of the timers 4 to 7.
    EXPECT_EQ(timers.Count(), 8u);
}

TEST_F(NPCTimersTest, MissingPublicsExpireSilently)
{
    timers.New("nothere", 10, 0, amx());
    timers.New("nothere", 10, 1, amx());
    EXPECT_EQ(pulse(10), Lines{});
    // A public that cannot be found does not end a repeating timer; the one-shot is spent as
    // usual.
    EXPECT_EQ(timers.Count(), 1u) << "the repeating one is re-armed";
}

TEST_F(NPCTimersTest, WithoutAScriptHostNothingIsCalled)
{
    NPCNativeGame().scriptHost = nullptr;
    timers.New("t1", 10, 0, amx());
    EXPECT_EQ(pulse(10), Lines{});
    // The timer is used up even though there was no host to call its public.
    EXPECT_EQ(timers.Count(), 0u);
}

TEST_F(NPCTimersTest, TimersWhileMainSleepsLeaveItsContinuation)
{
    // The stack, the heap and the instruction pointer are where main will resume; a public called
    // in between must leave all three as they were.
    const cell stack = amx()->stack_ptr, heap = amx()->heap_top, cip = amx()->cip;
    timers.New("t1", 0, 1, amx());
    timers.New("spawner", 0, 0, amx());
    EXPECT_EQ(pulse(0), (Lines{"t1", "spawner"}));
    // Spawner was the last timer in the first pulse, so its t2 runs only in this one.
    EXPECT_EQ(pulse(0), (Lines{"t1", "t2"}));
    EXPECT_EQ(amx()->stack_ptr, stack);
    EXPECT_EQ(amx()->heap_top, heap);
    EXPECT_EQ(amx()->cip, cip);
    // 0.1 s covers the 100 ms that main asked to sleep.
    host.Frame(0.1f);
    host.Frame(0.0f);
    EXPECT_FALSE(host.IsSleeping());
    // Main adds 1 to a local it pushed before sleeping, so 42 shows that the 41 on its stack
    // outlived the timer calls.
    EXPECT_EQ(dataCell(host, kResult), 42);
}

TEST_F(NPCTimersTest, ArgumentCellsArePassedAndFreed)
{
    const std::int32_t id = timers.New("t1", 0, 0, amx());
    NPCTimerRecord* r = timers.timers[id];
    // New takes no argument cells, so they are attached by hand. The record owns them from here
    // on, so they must come from new[] and must not be freed by the test.
    r->params = new cell[2]{1, 2};
    r->paramCount = 2;
    EXPECT_EQ(pulse(0), Lines{"t1"});
    EXPECT_EQ(timers.Count(), 0u); // the cells went with the record (the sanitizer build checks)
    const std::int32_t kept = timers.New("t1", 1000, 0, amx());
    timers.timers[kept]->params = new cell[1]{5};
    timers.timers[kept]->paramCount = 1;
    // Drops the timers of this machine whether due or not; this one still had 1000 ms to go, and
    // its cells go with it.
    timers.DeleteForAMX(amx());
    EXPECT_EQ(timers.Count(), 0u);
}
