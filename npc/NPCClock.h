#pragma once
#include <cstdint>

// Milliseconds in steps of 10 (the bot's clock ticks at 100 per second); 32 bits wide and
// wrapping, so intervals are unsigned differences of two readings.
std::uint32_t GetMillisecondTicks();
// Seconds since the previous call; the first call gives 0.
float GetElapsedSeconds();

// Replaces the clock under GetMillisecondTicks (tests); null restores the system's clock.
using MillisecondTickSource = std::uint32_t (*)();
void SetMillisecondTickSource(MillisecondTickSource source);

// Replaces the monotonic microsecond clock under GetElapsedSeconds, and under GetMillisecondTicks
// when no tick source is set (tests); null restores the system's clock.
using MicrosecondSource = std::int64_t (*)();
void SetMicrosecondSource(MicrosecondSource source);
