#pragma once
// Core natives: a function's own arguments, heap space, public indices, character and number
// helpers, pseudo-random numbers and the process-wide property list.

#include "amx.h"

#include <cstdint>

extern const AMXNativeBinding core_Natives[];

int amx_CoreModuleInit(AMX* amx);
int amx_CoreModuleCleanup();

// Sets the random generator's seed, so a run can be repeated.
void amx_CoreSetRandomSeed(std::uint32_t seed);
