#pragma once
// Console natives: printing with a small format language, colours and cursor control through
// ANSI sequences, reading keys, lines and numbers, and the @keypressed idle hook.

#include "amx.h"
#include "amxterminal.h"

extern const AMXNativeBinding console_Natives[];

int amx_ConsoleModuleInit(AMX* amx);
int amx_ConsoleModuleCleanup();
// The idle hook: runs @keypressed when a key waits.
int amx_ConsoleIdle(AMX* amx);
