#pragma once
#include <cstddef>

// The largest single allocation made through operator new since the last reset, so a test can
// show that a length claimed by a peer was never allocated.
std::size_t LargestAllocationSinceReset();
void ResetLargestAllocation();

// Bytes held through operator new now, and the most held at once since the last reset, so a test
// can show how many copies of a large message exist at a time.
std::size_t LiveBytes();
std::size_t PeakLiveBytesSinceReset();
void ResetPeakLiveBytes();
