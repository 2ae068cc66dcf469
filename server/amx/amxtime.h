#pragma once
// Time natives: calendar date and time of day, a millisecond tick count, and one interval timer
// that calls the script's public @timer from the idle hook.

#include "amx.h"

#include <cstdint>
#include <ctime>

extern const AMXNativeBinding time_Natives[];

int amx_TimeModuleInit(AMX* amx);
int amx_TimeModuleCleanup();
// The idle hook: call it repeatedly while the script is idle.
int amx_TimeIdle(AMX* amx);

// Milliseconds of a steady clock, plus 500.
std::uint32_t amx_TimeStamp();

// The clocks the module reads; null restores the system's. Tests drive time through these.
struct AMXTimeClock {
    std::time_t (*calendar)() = nullptr;   // seconds since 1970
    std::uint32_t (*stamp)() = nullptr;    // the time stamp in milliseconds
};
void amx_TimeSetClock(const AMXTimeClock& clock);
