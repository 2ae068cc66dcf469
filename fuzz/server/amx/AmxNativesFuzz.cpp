// Calls the string natives and the console's printf with arbitrary arguments from a program
// whose memory is exactly its buffer, so any reach outside it is a sanitizer finding.

#include "server/amx/amx.h"
#include "server/amx/amxcons.h"
#include "server/amx/amxcore.h"
#include "server/amx/amxstring.h"
#include "tests/server/amx/asm/AmxAssembler.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kNatives[] = {"ispacked", "memcpy", "strcat", "strcmp", "strdel", "strfind", "strins",
                                "strlen", "strmid", "strpack", "strunpack", "strval", "uudecode", "uuencode",
                                "valstr", "printf", "getproperty", "setproperty", "funcidx", "getarg", "setarg"};
constexpr int kNativeCount = sizeof kNatives / sizeof kNatives[0];
constexpr int kDataCells = 64;

// One forwarding public per native: the native sees exactly the arguments the host pushed.
const std::vector<std::uint8_t>& image()
{
    static const std::vector<std::uint8_t> built = [] {
        std::string text = ".stack 1024\n";
        for (const char* n : kNatives)
            text += std::string(".native ") + n + "\n.public f_" + n + "\n";
        text += ".code\n    halt 0\n";
        for (const char* n : kNatives)
            text += std::string("f_") + n + ":\n    proc\n    addr.pri 8\n    sctrl 4\n    sysreq.c " + n +
                    "\n    move.alt\n    lctrl 5\n    sctrl 4\n    move.pri\n    retn\n";
        text += ".data\nbuf: .fill " + std::to_string(kDataCells) + " 0\n";
        return amxasm::assemble(text).image;
    }();
    return built;
}

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool empty() const { return at >= size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::int32_t word()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return static_cast<std::int32_t>(v);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* sink = std::fopen("/dev/null", "w");
    amx_ConsoleSetTerminal(-1, sink);
    const std::vector<std::uint8_t>& program = image();
    if (program.empty())
        return 0;
    AMXProgramHeader h;
    std::memcpy(&h, program.data(), sizeof h);
    std::vector<unsigned char> memory(static_cast<std::size_t>(h.memory_size));
    std::memcpy(memory.data(), program.data(), program.size());
    AMX amx{};
    if (amx_Init(&amx, memory.data()) != 0)
        return 0;
    amx_CoreModuleInit(&amx);
    amx_StringModuleInit(&amx);
    amx_ConsoleModuleInit(&amx);

    Reader in{data, size};
    // The data area: strings and numbers for the natives to work on.
    unsigned char* dataArea = memory.data() + h.dat;
    for (int i = 0; i < 4 * kDataCells && !in.empty(); ++i)
        dataArea[i] = in.byte();

    for (int call = 0; call < 32 && !in.empty(); ++call) {
        const int native = in.byte() % kNativeCount;
        const int argc = in.byte() % 7;
        std::vector<cell> args;
        for (int k = 0; k < argc; ++k) {
            const std::uint8_t kind = in.byte();
            const cell raw = in.word();
            // Mostly cells of the data area, sometimes anything at all.
            args.push_back(kind & 1 ? raw : static_cast<cell>((static_cast<std::uint32_t>(raw) % (4 * kDataCells)) & ~3u));
        }
        int index = -1;
        if (amx_LookupPublic(&amx, (std::string("f_") + kNatives[native]).c_str(), &index) != 0)
            break;
        for (auto it = args.rbegin(); it != args.rend(); ++it)
            amx_PushCell(&amx, *it);
        cell result = 0;
        amx_Exec(&amx, &result, index);
    }
    amx_CoreModuleCleanup();
    amx_Terminate(&amx);
    return 0;
}
