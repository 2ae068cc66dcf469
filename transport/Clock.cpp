// The uptime clock and the sleep call of the transport.
#include "Clock.h"

#include <sys/time.h>
#include <unistd.h>

namespace {

// Taken once, on the first call from whichever thread; the update thread and the user's thread
// both read the clock, so the start is set under the guarantee of a function-local static.
const timeval& startTime()
{
    static const timeval start = [] {
        timeval now;
        gettimeofday(&now, nullptr);
        return now;
    }();
    return start;
}

} // namespace

NetTime GetUptimeMs()
{
    const timeval& start = startTime();
    timeval now;
    gettimeofday(&now, nullptr);
    const std::int32_t microDifference = static_cast<std::int32_t>(now.tv_usec - start.tv_usec);
    return static_cast<NetTime>(static_cast<std::uint32_t>(now.tv_sec - start.tv_sec) * 1000u +
                                static_cast<std::uint32_t>(microDifference / 1000));
}

NetTimeUs GetUptimeUs()
{
    const timeval& start = startTime();
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<NetTimeUs>(now.tv_sec - start.tv_sec) * 1000000 +
           static_cast<NetTimeUs>(now.tv_usec - start.tv_usec);
}

void SleepMilliseconds(unsigned int ms)
{
    usleep(static_cast<useconds_t>(ms) * 1000);
}
