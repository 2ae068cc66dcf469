#pragma once
#include <cstddef>

// The largest single allocation made through operator new since the last reset, so a test can
// show that a length claimed by a peer was never allocated.
std::size_t LargestAllocationSinceReset();
void ResetLargestAllocation();
