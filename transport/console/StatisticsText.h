// A connection's traffic record as text.
#pragma once
#include "TransportStatistics.h"

#include <cstddef>

// A buffer of this size holds every text statsToString writes.
inline constexpr std::size_t kStatisticsTextSize = 4096;

// Writes a connection's traffic record as text: level 0 a summary, level 1 the main counters,
// any other level everything. The text is cut to fit outSize (with its NUL); returns the number
// of characters written.
int statsToString(const TransportStatistics* statistics, char* out, std::size_t outSize, int level);
// The same into a buffer of at least kStatisticsTextSize bytes.
int statsToString(const TransportStatistics* statistics, char* out, int level);

namespace Net {
using ::statsToString;
} // namespace Net
