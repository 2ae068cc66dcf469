/*
 * Turns assembler text into a running machine for the tests. loadProgram() assembles the text, and
 * LoadedScript copies the image into a block of memory_size bytes and starts it with amx_Init,
 * keeping the error code for the caller to check. The machine works inside that block, so the two
 * live and die together.
 */
#include "AmxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

LoadedScript::LoadedScript(const std::vector<std::uint8_t>& image)
{
    AMXProgramHeader h{};
    std::memcpy(&h, image.data(), std::min(image.size(), sizeof h));
    // As the host: the block is memory_size bytes; a file bigger than that is refused.
    if (image.size() < sizeof h || h.size > h.memory_size || h.memory_size <= 0) {
        initError = AMX_ERROR_FORMAT;
        return;
    }
    // The filler makes stack and heap start out nonzero, so code relying on zeroed memory shows
    // up.
    buffer.assign(static_cast<std::size_t>(h.memory_size), 0xCD);
    std::copy(image.begin(), image.begin() + std::min<std::size_t>(image.size(), buffer.size()), buffer.begin());
    initError = amx_Init(&amx, buffer.data());
}

std::vector<std::uint8_t> assembleOrFail(const std::string& text, bool compact)
{
    amxasm::Result r = amxasm::assemble(text, compact);
    // A failed assembly leaves the image empty, which LoadedScript then refuses with
    // AMX_ERROR_FORMAT.
    EXPECT_TRUE(r.ok) << r.error;
    return r.image;
}

std::unique_ptr<LoadedScript> loadProgram(const std::string& text, bool compact)
{
    return std::make_unique<LoadedScript>(assembleOrFail(text, compact));
}

std::string mainProgram(const std::string& body, const std::string& data, const std::string& directives)
{
    return directives + "\n.main main\n.code\n    halt 0\nmain:\n    proc\n" + body + "\n    retn\n.data\n" + data +
           "\n";
}

int g_countCalls = 0;

namespace {
// params[0] is the argument size in bytes, 8 for two cells.
cell add2(AMX*, const cell* params) { return params[0] >= 8 ? params[1] + params[2] : 0; }
cell failNative(AMX* amx, const cell*)
{
    amx_RaiseError(amx, AMX_ERROR_NATIVE);
    return 0;
}
cell nap(AMX* amx, const cell* params)
{
    amx_RaiseError(amx, AMX_ERROR_SLEEP);
    return params[0] >= 4 ? params[1] : 0;
}
cell count(AMX*, const cell*) { return ++g_countCalls; }
} // namespace

const AMXNativeBinding kTestNatives[] = {
    {"add2", add2}, {"fail", failNative}, {"nap", nap}, {"count", count}, {nullptr, nullptr}};
