// Calls the natives of every module with arbitrary arguments from a program whose memory is
// exactly its buffer, so any reach outside it is a sanitizer finding. File names and contents
// come from the input and stay in a scratch folder; datagrams are never sent (no socket).

#include "server/amx/amx.h"
#include "server/amx/amxDGram.h"
#include "server/amx/amxcons.h"
#include "server/amx/amxcore.h"
#include "server/amx/amxfile.h"
#include "server/amx/amxfloat.h"
#include "server/amx/amxstring.h"
#include "server/amx/amxtime.h"
#include "tests/server/amx/asm/AmxAssembler.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const AMXNativeBinding* const kModules[] = {core_Natives,   float_Natives,   string_Natives, file_Natives,
                                            time_Natives,   console_Natives, dgram_Natives};

const std::vector<std::string>& nativeNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const AMXNativeBinding* module : kModules)
            for (const AMXNativeBinding* row = module; row->name; ++row)
                out.push_back(row->name);
        return out;
    }();
    return names;
}

std::string g_scratch;

// Closes what the script left open and empties the scratch folder, so inputs stay independent.
void clearFiles(AMX* amx)
{
    AMXNativeFunction fclose = nullptr;
    for (const AMXNativeBinding* row = file_Natives; row->name; ++row)
        if (std::strcmp(row->name, "fclose") == 0)
            fclose = row->func;
    for (cell handle = 1; fclose && handle <= 64; ++handle) {
        const cell params[2] = {4, handle};
        fclose(amx, params);
    }
    if (DIR* dir = opendir(g_scratch.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlink((g_scratch + "/" + entry->d_name).c_str());
        closedir(dir);
    }
}

constexpr int kDataCells = 64;

// One forwarding public per native: the native sees exactly the arguments the host pushed.
const std::vector<std::uint8_t>& image()
{
    static const std::vector<std::uint8_t> built = [] {
        const amxasm::Forwarders f = amxasm::nativeForwarders(nativeNames());
        std::string text = ".stack 1024\n" + f.directives + ".code\n    halt 0\n" + f.code;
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

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/amx_natives_fuzz_XXXXXX";
    if (mkdtemp(pattern.data())) {
        g_scratch = pattern;
        setenv("AMXFILE", g_scratch.c_str(), 1);
        std::atexit([] { rmdir(g_scratch.c_str()); });
    }
    return 0;
}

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
    if (g_scratch.empty())
        return 0; // no scratch folder: the file natives must not touch anything else
    amx_CoreModuleInit(&amx);
    amx_FloatModuleInit(&amx);
    amx_StringModuleInit(&amx);
    amx_FileModuleInit(&amx);
    amx_TimeModuleInit(&amx);
    amx_ConsoleModuleInit(&amx);
    amx_Register(&amx, dgram_Natives, -1); // without the module's socket

    Reader in{data, size};
    // The data area: strings and numbers for the natives to work on.
    unsigned char* dataArea = memory.data() + h.dat;
    for (int i = 0; i < 4 * kDataCells && !in.empty(); ++i)
        dataArea[i] = in.byte();

    for (int call = 0; call < 32 && !in.empty(); ++call) {
        const int native = static_cast<int>(in.byte() % nativeNames().size());
        const int argc = in.byte() % 7;
        std::vector<cell> args;
        for (int k = 0; k < argc; ++k) {
            const std::uint8_t kind = in.byte();
            const cell raw = in.word();
            // Mostly cells of the data area, sometimes anything at all.
            args.push_back(kind & 1 ? raw : static_cast<cell>((static_cast<std::uint32_t>(raw) % (4 * kDataCells)) & ~3u));
        }
        int index = -1;
        if (amx_LookupPublic(&amx, ("f_" + nativeNames()[static_cast<std::size_t>(native)]).c_str(), &index) != 0)
            break;
        for (auto it = args.rbegin(); it != args.rend(); ++it)
            amx_PushCell(&amx, *it);
        cell result = 0;
        amx_Exec(&amx, &result, index);
    }
    // A datagram destination from the input, always numeric so that nothing is looked up.
    std::string destination;
    const int parts = in.byte() % 5;
    for (int k = 0; k < parts; ++k)
        destination += (k ? "." : "") + std::to_string(in.byte());
    if (in.byte() & 1)
        destination += ":" + std::to_string(static_cast<std::uint32_t>(in.word()) % 100000);
    sockaddr_in to{};
    amx_DGramDestination(destination, to);

    clearFiles(&amx);
    amx_CoreModuleCleanup();
    amx_FloatModuleCleanup();
    amx_StringModuleCleanup();
    amx_FileModuleCleanup();
    amx_TimeModuleCleanup();
    amx_ConsoleModuleCleanup();
    amx_Terminate(&amx);
    return 0;
}
