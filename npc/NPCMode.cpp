/*
 * Runs one bot script on the AMX virtual machine. Load checks the header, copies the program into
 * a block this object owns, registers the library and bot functions, then runs OnNPCModeInit and
 * main. When main sleeps, its registers stay in the amx member and Frame resumes it after the
 * countdown. Events enter the same machine through callEvent, so ScriptCallState brackets them to
 * leave main's continuation untouched. Unload runs OnNPCModeExit while the machine and its block
 * still exist.
 */
#include "npc/NPCMode.h"

#include "npc/NPCLog.h"
#include "npc/NPCNatives.h"
#include "server/amx/amxcore.h"
#include "server/amx/amxfile.h"
#include "server/amx/amxfloat.h"
#include "server/amx/amxnative.h"
#include "server/amx/amxstring.h"
#include "server/amx/amxtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

char scriptPath[320];

namespace {

// A program's data, heap and stack block comes from its header; no script needs more than this,
// and a hostile header must not make the bot allocate without bound.
constexpr std::int64_t kMaxScriptMemory = 64 * 1024 * 1024;

// The position is the error code, 12 for sleep, 16 for memory and 17 for format, so the reserved
// rows must stay to keep later texts in place.
const char* const kErrorTexts[] = {
    "(none)",
    "Forced exit",
    "Assertion failed",
    "Stack/heap collision (insufficient stack size)",
    "Array index out of bounds",
    "Invalid memory access",
    "Invalid instruction",
    "Stack underflow",
    "Heap underflow",
    "No (valid) native function callback",
    "Native function failed",
    "Divide by zero",
    "(sleep mode)",
    "(reserved)",
    "(reserved)",
    "(reserved)",
    "Out of memory",
    "Invalid/unsupported P-code file format",
    "File is for a newer version of the AMX",
    "File or function is not found",
    "Invalid index parameter (bad entry point)",
    "Debugger cannot run",
    "AMX not initialized (or doubly initialized)",
    "Unable to set user data field (table full)",
    "Cannot initialize the JIT",
    "Parameter error",
};

// The header fields the loader checks, in the machine's byte order.
struct ImageHeader {
    std::uint32_t size;
    std::uint16_t magic;
    std::uint32_t memorySize;
};

ImageHeader readHeader(const AMXProgramHeader& h)
{
    ImageHeader out{static_cast<std::uint32_t>(h.size), h.magic, static_cast<std::uint32_t>(h.memory_size)};
    amx_Align16(&out.magic);
    amx_Align32(&out.size);
    amx_Align32(&out.memorySize);
    return out;
}

// 0 when the header describes a program of `length` bytes that its block can hold.
int checkHeader(const ImageHeader& h, std::int64_t length)
{
    // The sizes are unsigned here, so a negative field reads as 2147483648 or more. It is refused
    // because size may not exceed memorySize, nor memorySize 67108864.
    if (h.magic != AMX_MAGIC)
        return AMX_ERROR_FORMAT;
    // The file must hold the whole program and the block the program; bytes after the program
    // (a compiler may append data) are not read.
    if (h.size < sizeof(AMXProgramHeader) || h.size > h.memorySize || static_cast<std::int64_t>(h.size) > length)
        return AMX_ERROR_FORMAT;
    if (static_cast<std::int64_t>(h.memorySize) > kMaxScriptMemory)
        return AMX_ERROR_OUT_OF_MEMORY;
    return AMX_ERROR_NONE;
}

} // namespace

const char* amx_ErrorText(int code)
{
    if (code < 0 || code >= static_cast<int>(sizeof kErrorTexts / sizeof kErrorTexts[0]))
        return "(unknown)";
    return kErrorTexts[code];
}

ScriptCallState::ScriptCallState(AMX* a)
    : amx(a), cip(a->cip), frame(a->frame), pri(a->saved_pri), alt(a->saved_alt), resetStack(a->reset_stack),
      resetHeap(a->reset_heap), stackPtr(a->stack_ptr), heapTop(a->heap_top), sleeping(a->sleeping)
{
}

void ScriptCallState::Restore()
{
    amx->cip = cip;
    amx->frame = frame;
    amx->saved_pri = pri;
    amx->saved_alt = alt;
    amx->reset_stack = resetStack;
    amx->reset_heap = resetHeap;
    amx->stack_ptr = stackPtr;
    amx->heap_top = heapTop;
    amx->sleeping = sleeping;
    // Cleared rather than saved: arguments pushed for a call that never ran would otherwise be
    // counted into the next one.
    amx->param_count = 0;
}

int LookupScriptPublic(AMX* amx, const char* name)
{
    if (!amx || !amx->image || !name)
        return -1;
    return amxnative::publicIndex(amx, name);
}

CNPCMode::CNPCMode()
{
    // A null image makes LookupScriptPublic answer -1, which Unload relies on when nothing was
    // ever loaded.
    std::memset(&amx, 0, sizeof amx);
}

CNPCMode::~CNPCMode() { Unload(); }

int CNPCMode::Load(const char* path)
{
    // The running script goes first, so a path that cannot be opened leaves the host empty.
    if (loaded)
        Unload();
    if (std::FILE* f = std::fopen(path, "rb"))
        std::fclose(f);
    else
        return 0;
    std::memset(&amx, 0, sizeof amx);
    sleepCountdown = 0.0f;
    // Set before reading, because PrintRunError names the script by this text; a path over 319
    // characters is cut.
    std::snprintf(scriptPath, sizeof scriptPath, "%s", path);

    if (int code = ReadScriptImage(path)) {
        PrintRunError(code);
        NPCLogPrint("Failed to load '%s' script.", path);
        return 0;
    }
    amx_CoreModuleInit(&amx);
    amx_FloatModuleInit(&amx);
    amx_StringModuleInit(&amx);
    amx_FileModuleInit(&amx);
    amx_TimeModuleInit(&amx);
    RegisterNPCNatives(&amx);
    // callEvent refuses while this is 0, so it is set before any script code runs.
    loaded = 1;

    const int init = LookupScriptPublic(&amx, "OnNPCModeInit");
    if (init >= 0) {
        // What OnNPCModeInit leaves behind, a sleep included, is dropped, so main starts from the
        // registers as they were.
        ScriptCallState before(&amx);
        cell ignored = 0;
        amx_Exec(&amx, &ignored, init);
        before.Restore();
    }
    cell result = 0;
    afterRun(amx_Exec(&amx, &result, AMX_EXEC_MAIN));
    return 1;
}

// Takes the outcome of running or resuming main.
void CNPCMode::afterRun(int code)
{
    // A saved_pri of 1500 gives a countdown of 1.5 seconds.
    if (code == AMX_ERROR_SLEEP) {
        sleeping = 1;
        // The sleep time is the value the run stopped with; a native that sleeps leaves it in
        // the saved register rather than in the result.
        sleepCountdown = static_cast<float>(amx.saved_pri) / 1000.0f;
        return;
    }
    sleeping = 0;
    if (code != AMX_ERROR_NONE)
        PrintRunError(code);
}

int CNPCMode::ReadScriptImage(const char* path)
{
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return AMX_ERROR_NOT_FOUND;
    // Every read is checked: a short file is a bad program, not a half-read one.
    std::int64_t length = -1;
    // length stays -1 when the seek fails, and ftell reports failure as -1 too, so one test below
    // covers both.
    if (std::fseek(f, 0, SEEK_END) == 0)
        length = std::ftell(f);
    AMXProgramHeader raw{};
    if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0 || std::fread(&raw, sizeof raw, 1, f) != 1) {
        std::fclose(f);
        return AMX_ERROR_FORMAT;
    }
    const ImageHeader h = readHeader(raw);
    if (int code = checkHeader(h, length)) {
        std::fclose(f);
        return code;
    }
    // The block takes memorySize bytes, not just the program's size: with size 1000 and memorySize
    // 5000, the last 4000 start as zeros.
    auto* block = new (std::nothrow) unsigned char[h.memorySize];
    if (!block) {
        std::fclose(f);
        return AMX_ERROR_OUT_OF_MEMORY;
    }
    std::memset(block, 0, h.memorySize);
    const bool read = std::fseek(f, 0, SEEK_SET) == 0 && std::fread(block, 1, h.size, f) == h.size;
    std::fclose(f);
    if (!read) {
        delete[] block;
        return AMX_ERROR_FORMAT;
    }
    return initImage(block);
}

int CNPCMode::LoadScriptImage(const void* image, std::size_t length)
{
    // The program is copied, so the caller keeps its buffer. loaded is not set here: on a fresh
    // object events answer their defaults and Unload passes the image over, so FreeScriptImage
    // must release it.
    AMXProgramHeader raw{};
    if (!image || length < sizeof raw)
        return AMX_ERROR_FORMAT;
    std::memcpy(&raw, image, sizeof raw);
    const ImageHeader h = readHeader(raw);
    if (int code = checkHeader(h, static_cast<std::int64_t>(length)))
        return code;
    auto* block = new (std::nothrow) unsigned char[h.memorySize];
    if (!block)
        return AMX_ERROR_OUT_OF_MEMORY;
    std::memset(block, 0, h.memorySize);
    std::memcpy(block, image, h.size);
    return initImage(block);
}

// Takes ownership of block: success stores it in block_, failure deletes it and zeroes the
// machine, so callers must not free it either way.
int CNPCMode::initImage(unsigned char* block)
{
    std::memset(&amx, 0, sizeof amx);
    const int code = amx_Init(&amx, block);
    if (code != AMX_ERROR_NONE) {
        amx_Terminate(&amx);
        delete[] block;
        std::memset(&amx, 0, sizeof amx);
        return code;
    }
    block_ = block;
    return AMX_ERROR_NONE;
}

int CNPCMode::FreeScriptImage()
{
    // The machine is ended while its program still exists; block_ then turns null so that it is
    // not deleted twice.
    amx_Terminate(&amx);
    delete[] block_;
    block_ = nullptr;
    std::memset(&amx, 0, sizeof amx);
    return 0;
}

void CNPCMode::Unload()
{
    const int exitIndex = LookupScriptPublic(&amx, "OnNPCModeExit");
    if (loaded && exitIndex >= 0) {
        ScriptCallState before(&amx);
        cell ignored = 0;
        amx_Exec(&amx, &ignored, exitIndex);
        before.Restore();
    }
    if (loaded) {
        // The image goes first, then the modules in the reverse of the order in which Load set
        // them up.
        FreeScriptImage();
        amx_TimeModuleCleanup();
        amx_FileModuleCleanup();
        amx_StringModuleCleanup();
        amx_FloatModuleCleanup();
        amx_CoreModuleCleanup();
    }
    loaded = 0;
    sleeping = 0;
}

void CNPCMode::Frame(float dt)
{
    if (!loaded || !sleeping)
        return;
    // The frame that brings the countdown to 0 does not resume main; the next one does. A sleep of
    // 500 ms at 0.25 s a frame counts down to 0.25, then 0, and continues on the third call.
    if (sleepCountdown > 0.0f) {
        sleepCountdown -= dt;
        return;
    }
    cell result = 0;
    afterRun(amx_Exec(&amx, &result, AMX_EXEC_CONTINUE));
}

void CNPCMode::PrintRunError(int code)
{
    if (code == 0)
        return;
    NPCLogPrint("Script[%s]: Run time error %d: \"%s\"", scriptPath, code, amx_ErrorText(code));
}

// The text is pushed first and so becomes the script's last parameter; args follow from the end,
// so OnNPCEnterVehicle has seat pushed before vehicleId. defaultResult is returned when nothing is
// loaded, the public is missing or a push fails.
int CNPCMode::callEvent(const char* name, int defaultResult, const cell* args, int argCount, const char* text,
                        char* textBack)
{
    if (!loaded)
        return defaultResult;
    const int index = LookupScriptPublic(&amx, name);
    if (index < 0)
        return defaultResult;
    // Whatever the public does, main's sleep and the stack it sleeps on come back unchanged.
    ScriptCallState before(&amx);
    cell textAddress = 0;
    if (text && amx_PushString(&amx, &textAddress, nullptr, text, 0, 0) != AMX_ERROR_NONE) {
        before.Restore();
        return defaultResult;
    }
    for (int i = argCount - 1; i >= 0; --i) {
        if (amx_PushCell(&amx, args[i]) != AMX_ERROR_NONE) {
            // A public never runs with arguments missing.
            before.Restore();
            return defaultResult;
        }
    }
    cell result = 0;
    amx_Exec(&amx, &result, index);
    // Must come before Restore, which gives up the heap space where the pushed text lies.
    if (textBack) {
        // The script may have changed the text: take it back, never longer than it was.
        amxnative::Text changed;
        // The old text's length is the only room known here: a buffer holding "hello" takes back
        // at most 5 characters and the terminator.
        const std::size_t room = std::strlen(textBack);
        if (amxnative::readString(&amx, textAddress, changed)) {
            std::size_t n = 0;
            for (; n < changed.chars.size() && n < room; ++n)
                textBack[n] = static_cast<char>(changed.chars[n] & 0xFF);
            textBack[n] = '\0';
        }
    }
    before.Restore();
    return result;
}

int CNPCMode::OnNPCConnect(cell playerId) { return callEvent("OnNPCConnect", 0, &playerId, 1); }
int CNPCMode::OnNPCDisconnect(const char* reason) { return callEvent("OnNPCDisconnect", 1, nullptr, 0, reason); }
int CNPCMode::OnNPCSpawn() { return callEvent("OnNPCSpawn", 0, nullptr, 0); }

int CNPCMode::OnNPCEnterVehicle(cell vehicleId, cell seat)
{
    const cell args[] = {vehicleId, seat};
    return callEvent("OnNPCEnterVehicle", 0, args, 2);
}

int CNPCMode::OnNPCExitVehicle() { return callEvent("OnNPCExitVehicle", 0, nullptr, 0); }
int CNPCMode::OnPlayerDeath(cell playerId) { return callEvent("OnPlayerDeath", 0, &playerId, 1); }
// One buffer is both the text sent and the place where changes return, so it must be writable and
// 0-terminated.
int CNPCMode::OnPlayerText(cell playerId, char* text) { return callEvent("OnPlayerText", 1, &playerId, 1, text, text); }
int CNPCMode::OnClientMessage(cell value, char* text) { return callEvent("OnClientMessage", 1, &value, 1, text, text); }
int CNPCMode::OnPlayerStreamIn(cell playerId) { return callEvent("OnPlayerStreamIn", 1, &playerId, 1); }
int CNPCMode::OnPlayerStreamOut(cell playerId) { return callEvent("OnPlayerStreamOut", 1, &playerId, 1); }
int CNPCMode::OnVehicleStreamIn(cell vehicleId) { return callEvent("OnVehicleStreamIn", 1, &vehicleId, 1); }
int CNPCMode::OnVehicleStreamOut(cell vehicleId) { return callEvent("OnVehicleStreamOut", 1, &vehicleId, 1); }
int CNPCMode::OnRecordingPlaybackEnd() { return callEvent("OnRecordingPlaybackEnd", 0, nullptr, 0); }
// A 0 may mean that the public returned 0, that it is missing or that nothing is loaded.
int CNPCMode::CallPublic(const char* name) { return callEvent(name, 0, nullptr, 0); }
