#pragma once
// Terminal helpers of the console module: one key at a time in raw mode, and a key-waiting test.

#include <cstdio>

// One byte from the console's input in raw mode; -1 when none can be read or the input is no
// terminal.
int amx_ReadKey();
// 1 when a byte waits on the console's input, else 0 (also when it is no terminal).
int amx_KeyReady();
// As amx_ReadKey, but gives up with -1 after timeoutMs without a byte.
int amx_ReadKeyWithin(int timeoutMs);

// Where the console reads keys and prints: standard input and standard output unless set.
void amx_ConsoleSetTerminal(int inputFd, std::FILE* output);
int amx_ConsoleInput();
std::FILE* amx_ConsoleOutput();
