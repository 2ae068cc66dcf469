#pragma once
// String natives over both layouts of script strings: length, comparison, search, copy, insert,
// delete, pack and unpack, number and text, raw memory copy, one-line uuencoding.

#include "amx.h"

extern const AMXNativeBinding string_Natives[];

int amx_StringModuleInit(AMX* amx);
int amx_StringModuleCleanup();
