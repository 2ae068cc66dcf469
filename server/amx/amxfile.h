#pragma once
// File natives. Every name a script gives lies under one folder: AMXFILE, else the temporary-
// folder variables; names that would leave it are refused before the file system is touched.
// Open files live in a handle table, so a handle a script makes up opens nothing.

#include "amx.h"

#include <string>

extern const AMXNativeBinding file_Natives[];

int amx_FileModuleInit(AMX* amx);
int amx_FileModuleCleanup();

// The full name of a script's file name, or false when the name is refused.
bool amx_CompleteFileName(const std::string& name, std::string& full);
