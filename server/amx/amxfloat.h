#pragma once
// Float natives: single-precision numbers held in cells as their bit patterns.

#include "amx.h"

extern const AMXNativeBinding float_Natives[];

int amx_FloatModuleInit(AMX* amx);
int amx_FloatModuleCleanup();
