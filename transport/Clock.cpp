// The uptime clock and the sleep call of the transport.
#include "Clock.h"

#include <ctime>
#include <unistd.h>

namespace {

// Seconds and microseconds of the monotonic clock: a step of the calendar time (an NTP
// correction, a resumed virtual machine) must not look like a long silence to every link's
// time-outs, nor stop them.
struct Reading {
    std::int64_t seconds;
    std::int64_t micros;
};

Reading readClock()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::int64_t>(now.tv_nsec / 1000)};
}

// Taken once, on the first call from whichever thread; the update thread and the user's thread
// both read the clock, so the start is set under the guarantee of a function-local static.
const Reading& startTime()
{
    static const Reading start = readClock();
    return start;
}

} // namespace

NetTime GetUptimeMs()
{
    const Reading& start = startTime();
    const Reading now = readClock();
    const std::int32_t microDifference = static_cast<std::int32_t>(now.micros - start.micros);
    return static_cast<NetTime>(static_cast<std::uint32_t>(now.seconds - start.seconds) * 1000u +
                                static_cast<std::uint32_t>(microDifference / 1000));
}

NetTimeUs GetUptimeUs()
{
    const Reading& start = startTime();
    const Reading now = readClock();
    return (now.seconds - start.seconds) * 1000000 + (now.micros - start.micros);
}

void SleepMilliseconds(unsigned int ms)
{
    usleep(static_cast<useconds_t>(ms) * 1000);
}
