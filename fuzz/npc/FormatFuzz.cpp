// Runs the script format routine over arbitrary memory and arguments: the parameter array lies
// in the machine's memory as a native's does, with an arbitrary argument count and addresses,
// so any read outside the machine is a sanitizer finding.

#include "npc/FormatString.h"
#include "server/amx/amx.h"
#include "tests/server/amx/asm/AmxAssembler.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kDataCells = 256;

const std::vector<std::uint8_t>& image()
{
    static const std::vector<std::uint8_t> built =
        amxasm::assemble(".stack 1024\n.code\n    halt 0\n.data\nbuf: .fill " + std::to_string(kDataCells) + " 0\n")
            .image;
    return built;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t>& program = image();
    if (program.empty() || size < 2)
        return 0;
    AMXProgramHeader h;
    std::memcpy(&h, program.data(), sizeof h);
    std::vector<unsigned char> memory(static_cast<std::size_t>(h.memory_size));
    std::memcpy(memory.data(), program.data(), program.size());
    AMX amx{};
    if (amx_Init(&amx, memory.data()) != 0)
        return 0;

    // Fill the data area with the input; the parameter array starts at a cell the input picks.
    unsigned char* dataArea = memory.data() + h.dat;
    const std::size_t fill = std::min<std::size_t>(size - 2, 4 * kDataCells);
    std::memcpy(dataArea, data + 2, fill);
    const std::size_t paramsCell = data[0] % kDataCells;
    const int formatIndex = 1 + data[1] % 4;
    const cell* params = reinterpret_cast<const cell*>(dataArea + 4 * paramsCell);
    const char* text = FormatScriptText(&amx, params, formatIndex);
    if (std::strlen(text) > kFormatBufferSize - 1)
        __builtin_trap();
    amx_Terminate(&amx);
    return 0;
}
