// Calls the natives of every module with arbitrary arguments from a program whose memory is
// exactly its buffer, so any reach outside it is a sanitizer finding. File names and contents
// come from the input and stay in a scratch folder; datagrams are never sent (no socket). What
// is left of the input is then delivered to a script as a received datagram.
//
// Input: 256 bytes of data area, a call count, the calls ([native][argument count][(kind, 4-byte
// value) per argument]), a destination text, a flag byte (bit 0: the script takes packets too)
// and the datagram.
#include "../../FuzzSeeds.h"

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

#include <algorithm>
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

// A script with the datagram publics, which take what they are given and return.
const std::vector<std::uint8_t>& receiverImage(bool packets)
{
    static const std::vector<std::uint8_t> images[2] = {
        amxasm::assemble(".public @receivestring\n.code\n    halt 0\n"
                         "@receivestring:\n    proc\n    zero.pri\n    retn\n")
            .image,
        amxasm::assemble(".public @receivestring\n.public @receivepacket\n.code\n    halt 0\n"
                         "@receivestring:\n    proc\n    zero.pri\n    retn\n"
                         "@receivepacket:\n    proc\n    zero.pri\n    retn\n")
            .image};
    return images[packets ? 1 : 0];
}

// A machine whose memory is exactly its buffer; false when the program does not load.
bool loadExactly(const std::vector<std::uint8_t>& program, std::vector<unsigned char>& memory, AMX& amx)
{
    if (program.empty())
        return false;
    AMXProgramHeader h;
    std::memcpy(&h, program.data(), sizeof h);
    memory.assign(static_cast<std::size_t>(h.memory_size), 0);
    std::memcpy(memory.data(), program.data(), program.size());
    amx = AMX{};
    return amx_Init(&amx, memory.data()) == 0;
}

void deliverDatagram(const std::uint8_t* bytes, std::size_t size, bool packets)
{
    std::vector<unsigned char> memory;
    AMX amx{};
    if (!loadExactly(receiverImage(packets), memory, amx))
        return;
    if (amx_DGramModuleInit(&amx) == AMX_ERROR_NONE) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        from.sin_port = htons(AMX_DGRAM_DEFAULT_PORT);
        amx_DGramDeliver(&amx, bytes, std::min<std::size_t>(size, 512), from);
    }
    amx_DGramModuleCleanup();
    amx_Terminate(&amx);
}

// Seeds: file contents written and read back through every reader and writer, and datagrams.
struct SeedWriter {
    std::vector<std::uint8_t> bytes;
    int calls = 0;
    std::size_t countAt = 0;
    SeedWriter()
    {
        bytes.assign(4 * kDataCells, 0);
        putText(0, "f.txt");
        putText(64, "hello\nw\xC3\xB6rld");
        bytes.push_back(0); // the call count, set as calls are added
        countAt = bytes.size() - 1;
    }
    void putText(std::size_t at, const std::string& text)
    {
        for (std::size_t i = 0; i < text.size(); ++i)
            bytes[at + 4 * i] = static_cast<std::uint8_t>(text[i]);
    }
    void call(const std::string& name, std::vector<cell> args)
    {
        std::size_t index = 0;
        while (index < nativeNames().size() && nativeNames()[index] != name)
            ++index;
        bytes.push_back(static_cast<std::uint8_t>(index));
        bytes.push_back(static_cast<std::uint8_t>(args.size()));
        for (cell a : args) {
            bytes.push_back(1); // the value as it stands
            for (int k = 0; k < 4; ++k)
                bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(a) >> (8 * k)));
        }
        bytes[countAt] = static_cast<std::uint8_t>(++calls);
    }
    std::vector<std::uint8_t> withDatagram(bool packets, const std::string& datagram) const
    {
        std::vector<std::uint8_t> out = bytes;
        out.push_back(0); // no destination parts
        out.push_back(0); // no port
        out.push_back(packets ? 1 : 0);
        out.insert(out.end(), datagram.begin(), datagram.end());
        return out;
    }
};

FuzzSeeds makeSeeds()
{
    SeedWriter w;
    w.call("fopen", {0, 2}); // handle 1, read and write
    w.call("fwrite", {1, 64});
    w.call("fputchar", {1, 'Z', 0});
    w.call("fputchar", {1, 0xF6, 1});
    w.call("fblockwrite", {1, 64, 4});
    w.call("fseek", {1, 0, 0});
    w.call("fread", {1, 160, 16, 0});
    w.call("fgetchar", {1, 0});
    w.call("fgetchar", {1, 1});
    w.call("fblockread", {1, 160, 4});
    w.call("flength", {1});
    w.call("fclose", {1});
    w.call("fopen", {0, 0});
    w.call("fread", {1, 160, 16, 1});
    w.call("fread", {1, 160, 2, 0});
    w.call("fclose", {1});
    return {w.withDatagram(false, "\xEF\xBB\xBFmarked text" + std::string(1, '\0')),
            w.withDatagram(false, "plain w\xC3\xB6rds \xF0\x9F\x98\x80"),
            w.withDatagram(true, std::string("\x01\x02\x00\xFF raw", 9)),
            w.withDatagram(true, "\xEF\xBB\xBFmarked, no end")};
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    writeSeedsToCorpus(argc, argv, makeSeeds);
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
    std::vector<unsigned char> memory;
    AMX amx{};
    if (!loadExactly(image(), memory, amx))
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
    unsigned char* dataArea = memory.data() + reinterpret_cast<const AMXProgramHeader*>(memory.data())->dat;
    for (int i = 0; i < 4 * kDataCells && !in.empty(); ++i)
        dataArea[i] = in.byte();

    const int calls = in.byte() % 33;
    for (int call = 0; call < calls && !in.empty(); ++call) {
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
    const bool packets = in.byte() & 1;

    clearFiles(&amx);
    amx_CoreModuleCleanup();
    amx_FloatModuleCleanup();
    amx_StringModuleCleanup();
    amx_FileModuleCleanup();
    amx_TimeModuleCleanup();
    amx_ConsoleModuleCleanup();
    amx_Terminate(&amx);

    if (in.at < size)
        deliverDatagram(data + in.at, size - in.at, packets);
    return 0;
}
