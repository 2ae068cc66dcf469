// The uptime clock against a calendar clock that steps. This executable defines gettimeofday and
// clock_gettime's calendar readings itself, so every call in the transport linked into it reads a
// calendar time the test can move, as an NTP step or a resumed virtual machine moves it.
#include "transport/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

namespace {

std::atomic<std::int64_t> calendarStepSeconds{0};

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int gettimeofday(struct timeval* tv, void* tz) noexcept
{
    static const auto real = next<int (*)(struct timeval*, void*)>("gettimeofday");
    const int result = real(tv, tz);
    if (result == 0)
        tv->tv_sec += static_cast<time_t>(calendarStepSeconds.load());
    return result;
}

extern "C" int clock_gettime(clockid_t clock, struct timespec* ts) noexcept
{
    static const auto real = next<int (*)(clockid_t, struct timespec*)>("clock_gettime");
    const int result = real(clock, ts);
    if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
        ts->tv_sec += static_cast<time_t>(calendarStepSeconds.load());
    return result;
}

namespace {

TEST(UptimeClock, AStepOfTheCalendarTimeMovesNeitherClock)
{
    // The stand-ins are the ones this executable calls.
    timeval before;
    gettimeofday(&before, nullptr);
    calendarStepSeconds = 3600;
    timeval after;
    gettimeofday(&after, nullptr);
    ASSERT_GE(after.tv_sec - before.tv_sec, 3599);
    calendarStepSeconds = 0;

    for (const std::int64_t step : {60, -60, 86400, -3600}) {
        const NetTime ms = GetUptimeMs();
        const NetTimeUs us = GetUptimeUs();
        calendarStepSeconds = step;
        const NetTime msAfter = GetUptimeMs();
        const NetTimeUs usAfter = GetUptimeUs();
        calendarStepSeconds = 0;
        // Whatever the calendar did, the uptime went on by the little real time that passed.
        EXPECT_LT(static_cast<NetTime>(msAfter - ms), 1000u) << "step " << step;
        EXPECT_GE(usAfter, us) << "step " << step;
        EXPECT_LT(usAfter - us, 1000000) << "step " << step;
    }
}

TEST(UptimeClock, BothClocksFollowRealTimeTogether)
{
    const NetTime ms = GetUptimeMs();
    const NetTimeUs us = GetUptimeUs();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const NetTime msAfter = GetUptimeMs();
    const NetTimeUs usAfter = GetUptimeUs();
    EXPECT_GE(static_cast<NetTime>(msAfter - ms), 29u);
    EXPECT_GE(usAfter - us, 29000);
    // The two read one start: milliseconds are the microseconds divided, give or take the read.
    // The millisecond read is bracketed by two microsecond reads; a bracket the thread was
    // preempted in (wider than a millisecond) says nothing, so it is read again, a bounded
    // number of times.
    bool bracketed = false;
    for (int attempt = 0; attempt < 1000 && !bracketed; ++attempt) {
        const NetTimeUs before = GetUptimeUs();
        const auto between = static_cast<NetTimeUs>(GetUptimeMs());
        const NetTimeUs after = GetUptimeUs();
        if (after - before >= 1000)
            continue;
        bracketed = true;
        EXPECT_GE(between, before / 1000 - 1);
        EXPECT_LE(between, after / 1000 + 1);
    }
    EXPECT_TRUE(bracketed) << "every read pair was preempted";
}

} // namespace
