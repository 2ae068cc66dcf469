// Time natives with an injected clock, and the @timer idle hook.

#include "NativeTestSupport.h"
#include "server/amx/amxnative.h"
#include "server/amx/amxtime.h"

#include <gtest/gtest.h>

namespace {

// The clock takes plain function pointers, which can't carry state, so the fake values live at
// file level. Tests set them before each call that reads them.
std::time_t g_calendar = 0;
std::uint32_t g_stamp = 0;
std::time_t fakeCalendar() { return g_calendar; }
std::uint32_t fakeStamp() { return g_stamp; }

const std::vector<std::string> kTime = {"gettime", "settime", "getdate", "setdate", "tickcount", "settimer"};

// @timer adds one to the cell at address 0.
const char* kTimerPublic = ".public @timer\n";
// The increment makes the cell at address 0 a count of timer calls, which the timer tests read
// back. Tests that write other results there must not let a timer fire.
const char* kTimerCode = "@timer:\n    proc\n    inc 0\n    retn\n";

// Runs the natives on a machine whose clock stands still until a test moves it. Setting the clock
// and cleaning up the module name no machine, so TearDown has to undo both or they would carry
// over into the next test.
struct TimeNatives : ::testing::Test {
    std::unique_ptr<NativeMachine> m;
    void SetUp() override
    {
        AMXTimeClock clock;
        clock.calendar = fakeCalendar;
        clock.stamp = fakeStamp;
        amx_TimeSetClock(clock);
        m = std::make_unique<NativeMachine>(kTime, 64, kTimerCode, kTimerPublic);
        ASSERT_EQ(m->initError(), 0);
        ASSERT_EQ(amx_TimeModuleInit(m->amx()), 0);
    }
    void TearDown() override
    {
        // An interval of 0 switches the timer off while the machine still exists.
        m->value("settimer", {0, 0});
        amx_TimeModuleCleanup();
        amx_TimeSetClock(AMXTimeClock{});
    }
    // Calls the idle hook through the machine's user data, as stored under kIdleTag, instead of
    // naming the function. Without a hook it returns -1, which fails the callers' check for 0.
    int idle()
    {
        void* hook = nullptr;
        EXPECT_EQ(amx_GetUserData(m->amx(), amxnative::kIdleTag, &hook), 0);
        return hook ? reinterpret_cast<amxnative::IdleHook>(hook)(m->amx()) : -1;
    }
    std::tm local(std::time_t t)
    {
        std::tm out{};
        localtime_r(&t, &out);
        return out;
    }
};

TEST_F(TimeNatives, DateAndTimeComeFromTheCalendarClock)
{
    struct Case {
        int year, month, day, hour, minute, second;
    } cases[] = {{2024, 2, 1, 13, 45, 30}, {2023, 12, 31, 0, 0, 59}, {2024, 1, 1, 23, 59, 0}};
    for (const Case& c : cases) {
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        // -1 lets mktime work out daylight saving for the date itself. Input and expected values
        // both use local time, so the test doesn't depend on the machine's time zone.
        t.tm_isdst = -1;
        g_calendar = mktime(&t);
        const std::tm l = local(g_calendar);
        EXPECT_EQ(m->value("gettime", {0, 4, 8}), static_cast<cell>(g_calendar));
        EXPECT_EQ(m->cellAt(0), l.tm_hour);
        EXPECT_EQ(m->cellAt(4), l.tm_min);
        EXPECT_EQ(m->cellAt(8), l.tm_sec);
        // tm_yday counts from 0, the native's day of the year from 1.
        EXPECT_EQ(m->value("getdate", {0, 4, 8}), l.tm_yday + 1);
        EXPECT_EQ(m->cellAt(0), c.year);
        EXPECT_EQ(m->cellAt(4), c.month);
        EXPECT_EQ(m->cellAt(8), c.day);
    }
    // 1 February is day 32; 31 December of a common year is day 365
    std::tm feb{};
    // Years count from 1900 and months from 0, so this is 1 February 2024: 31 days of January plus
    // 1 gives 32.
    feb.tm_year = 124;
    feb.tm_mon = 1;
    feb.tm_mday = 1;
    feb.tm_hour = 12;
    feb.tm_isdst = -1;
    g_calendar = mktime(&feb);
    EXPECT_EQ(m->value("getdate", {0, 4, 8}), 32);
}

TEST_F(TimeNatives, RefusedAddressesAreSkipped)
{
    g_calendar = 1700000000;
    const std::tm l = local(g_calendar);
    m->putCells(0, {-1, -1, -1});
    // The middle address is refused, yet hour and second must still arrive and no error may be
    // raised.
    m->value("gettime", {0, -400, 8});
    EXPECT_EQ(m->cellAt(0), l.tm_hour);
    EXPECT_EQ(m->cellAt(8), l.tm_sec);
    m->putCells(0, {-1, -1});
    m->value("getdate", {0, 4}); // the day argument is missing
    EXPECT_EQ(m->cellAt(0), l.tm_year + 1900);
    EXPECT_EQ(m->cellAt(4), l.tm_mon + 1);
}

TEST_F(TimeNatives, SettingTheClockChangesNothing)
{
    g_calendar = 1700000000;
    EXPECT_EQ(m->value("settime", {1, 2, 3}), 0);
    EXPECT_EQ(m->value("setdate", {1999, 1, 1}), 0);
    EXPECT_EQ(m->value("gettime", {0, 4, 8}), 1700000000);
}

TEST_F(TimeNatives, TickcountIsTheStampInMilliseconds)
{
    // The top bit is dropped so that the result stays a non-negative cell: 0x80001234 gives
    // 0x1234. The cell passed by address receives the ticks per second, 1000.
    g_stamp = 0x80001234u;
    EXPECT_EQ(m->value("tickcount", {0}), 0x1234);
    EXPECT_EQ(m->cellAt(0), 1000);
    EXPECT_EQ(m->value("tickcount", {}), 0x1234);
}

TEST_F(TimeNatives, RepeatingTimerFiresOncePerCheckAndAdvancesByItsInterval)
{
    m->putCells(0, {0});
    g_stamp = 1000;
    EXPECT_EQ(m->value("settimer", {100, 0}), 0);
    // 99 of 100 milliseconds have passed, one short of due.
    g_stamp = 1099;
    EXPECT_EQ(idle(), 0);
    EXPECT_EQ(m->cellAt(0), 0);
    // 250 milliseconds are two and a half intervals, but one check makes one call. The start moves
    // on by 100 instead of jumping to the present, so the time left over counts towards the next
    // check.
    g_stamp = 1250;
    EXPECT_EQ(idle(), 0);
    EXPECT_EQ(m->cellAt(0), 1);
    // the start moved to 1100: the next check is due again
    EXPECT_EQ(idle(), 0);
    EXPECT_EQ(m->cellAt(0), 2);
    // start now 1200; 1250 is not yet due
    EXPECT_EQ(idle(), 0);
    EXPECT_EQ(m->cellAt(0), 2);
}

TEST_F(TimeNatives, SingleShotTimerFiresOnce)
{
    m->putCells(0, {0});
    g_stamp = 5000;
    m->value("settimer", {50, 1});
    // 1000 milliseconds would be enough for 20 intervals of 50, so the second and third check
    // would fire again if the timer repeated.
    g_stamp = 6000;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(idle(), 0);
    EXPECT_EQ(m->cellAt(0), 1);
    // a zero interval switches the timer off
    m->value("settimer", {0, 0});
    g_stamp = 9000;
    EXPECT_EQ(idle(), 0);
    EXPECT_EQ(m->cellAt(0), 1);
}

int g_chainedCalls = 0;
int chainedHook(AMX*)
{
    ++g_chainedCalls;
    return 0;
}

TEST_F(TimeNatives, TheHookChainsToTheOneItReplaced)
{
    // The fixture has already set the module up for its own machine; that is undone before a
    // second machine is used.
    amx_TimeModuleCleanup();
    NativeMachine other(kTime, 64, kTimerCode, kTimerPublic);
    // The earlier hook has to be in place before the module is set up, since that is when it is
    // replaced and remembered.
    amx_SetUserData(other.amx(), amxnative::kIdleTag, reinterpret_cast<void*>(chainedHook));
    ASSERT_EQ(amx_TimeModuleInit(other.amx()), 0);
    // The slot now holds amx_TimeIdle itself. Remembering that as the earlier hook would make it
    // call itself without end.
    ASSERT_EQ(amx_TimeModuleInit(other.amx()), 0); // set up twice: still no loop
    void* hook = nullptr;
    ASSERT_EQ(amx_GetUserData(other.amx(), amxnative::kIdleTag, &hook), 0);
    EXPECT_EQ(hook, reinterpret_cast<void*>(amx_TimeIdle));
    g_chainedCalls = 0;
    EXPECT_EQ(amx_TimeIdle(other.amx()), 0);
    EXPECT_EQ(g_chainedCalls, 1);
}

} // namespace
