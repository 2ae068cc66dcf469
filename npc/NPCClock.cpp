/*
 * Both readings come from one monotonic microsecond count, which a caller can replace; elapsed
 * time also keeps the previous reading, so its callers share one interval.
 */
#include "npc/NPCClock.h"

#include <ctime>

namespace {

MillisecondTickSource tickSource = nullptr;
MicrosecondSource microsecondSource = nullptr;
bool haveLast = false;
std::int64_t lastUs = 0;

// A monotonic clock: wall-clock steps must not stall or rush the bot's intervals.
std::int64_t monotonicUs()
{
    if (microsecondSource)
        return microsecondSource();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

} // namespace

std::uint32_t GetMillisecondTicks()
{
    if (tickSource)
        return tickSource();
    // Dividing first drops the finer digits: 1234567 us gives 123 centiseconds, then 1230 ms.
    const std::int64_t centiseconds = monotonicUs() / 10000;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(centiseconds) * 10u);
}

float GetElapsedSeconds()
{
    const std::int64_t now = monotonicUs();
    if (!haveLast) {
        haveLast = true;
        lastUs = now;
    }
    // Subtracted as 64-bit integers, because large readings turned into floats first would lose a
    // small difference.
    const float seconds = static_cast<float>(now - lastUs) / 1000000.0f;
    lastUs = now;
    return seconds;
}

void SetMillisecondTickSource(MillisecondTickSource source) { tickSource = source; }

void SetMicrosecondSource(MicrosecondSource source)
{
    microsecondSource = source;
    haveLast = false; // the next step starts from the new clock
}
