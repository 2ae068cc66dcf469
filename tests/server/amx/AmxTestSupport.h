#pragma once
// Loads assembled programs into a machine the way the script host does.

#include "server/amx/amx.h"
#include "tests/server/amx/asm/AmxAssembler.h"

#include <memory>
#include <string>
#include <vector>

struct LoadedScript {
    std::vector<unsigned char> buffer; // memory_size bytes: image, then stack and heap
    AMX amx{};
    int initError = 0;

    explicit LoadedScript(const std::vector<std::uint8_t>& image);
    ~LoadedScript() { amx_Terminate(&amx); }
    LoadedScript(const LoadedScript&) = delete;
    LoadedScript& operator=(const LoadedScript&) = delete;
};

// Assembles (failing the test on a syntax error) and loads.
std::unique_ptr<LoadedScript> loadProgram(const std::string& text, bool compact = false);
std::vector<std::uint8_t> assembleOrFail(const std::string& text, bool compact = false);

// A program whose main is `proc`, the body, `retn`; code address 0 holds `halt 0`.
std::string mainProgram(const std::string& body, const std::string& data = "", const std::string& directives = "");

// Natives the tests bind: add2(a, b), fail() raises 10, nap(ms) raises 12, count() counts its calls.
extern const AMXNativeBinding kTestNatives[];
extern int g_countCalls;
