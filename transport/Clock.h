// Uptime in milliseconds and microseconds, and a sleep in milliseconds.
#pragma once
#include <cstdint>

// Milliseconds since the process first read either clock; compare by unsigned difference.
using NetTime = std::uint32_t;
// Microseconds since the same start.
using NetTimeUs = std::int64_t;

NetTime GetUptimeMs();
NetTimeUs GetUptimeUs();
void SleepMilliseconds(unsigned int ms);
