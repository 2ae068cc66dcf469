#pragma once
#include "server/amx/amx.h"

#include <cstddef>
#include <cstdint>

// The path of the loaded mode script; run-time error messages name the script by it.
extern char scriptPath[320];

// The text of a machine error code; "(unknown)" outside the table.
const char* amx_ErrorText(int code);

// The machine's registers around a call into the script from outside (an event or a timer):
// taken before the arguments are pushed and put back after the call, so that a main that sleeps
// keeps its continuation, pushed arguments never stay behind, and a public that itself sleeps is
// abandoned rather than left holding the stack.
struct ScriptCallState {
    explicit ScriptCallState(AMX* amx);
    // Puts the registers, the sleeping continuation and the stack and heap tops back.
    void Restore();

    AMX* amx;
    cell cip, frame, pri, alt, resetStack, resetHeap, stackPtr, heapTop;
    int sleeping;
};

// The index of public `name`, or -1 when the machine has no program or no such public.
int LookupScriptPublic(AMX* amx, const char* name);

// Hosts the bot's mode script: loading, the sleeping main, events and unloading.
class CNPCMode {
public:
    CNPCMode();
    ~CNPCMode();
    CNPCMode(const CNPCMode&) = delete;
    CNPCMode& operator=(const CNPCMode&) = delete;

    // 1 loaded (OnNPCModeInit and main have run), 0 failed.
    int Load(const char* path);
    void Unload();
    // Advances a sleeping main by dt seconds and resumes it once its countdown has run out.
    void Frame(float dt);

    int ReadScriptImage(const char* path);
    // Takes the program from memory with the file's checks (17 format, 16 no memory).
    int LoadScriptImage(const void* image, std::size_t length);
    int FreeScriptImage();
    void PrintRunError(int code);

    // Event wrappers: each runs the public of its name when the script has one and returns its
    // value, else the default. Text arguments that the script may change are copied back into
    // the caller's buffer, never longer than the text was.
    int OnNPCConnect(cell playerId);
    int OnNPCDisconnect(const char* reason);
    int OnNPCSpawn();
    int OnNPCEnterVehicle(cell vehicleId, cell seat);
    int OnNPCExitVehicle();
    int OnPlayerDeath(cell playerId);
    int OnPlayerText(cell playerId, char* text);
    int OnClientMessage(cell value, char* text);
    int OnPlayerStreamIn(cell playerId);
    int OnPlayerStreamOut(cell playerId);
    int OnVehicleStreamIn(cell vehicleId);
    int OnVehicleStreamOut(cell vehicleId);
    int OnRecordingPlaybackEnd();
    // Any public by name, without arguments; default 0.
    int CallPublic(const char* name);

    AMX* GetAMX() { return &amx; }
    bool IsLoaded() const { return loaded != 0; }
    bool IsSleeping() const { return sleeping != 0; }
    float GetSleepCountdown() const { return sleepCountdown; }

    AMX amx;
    std::uint8_t loaded = 0;
    std::uint8_t sleeping = 0;
    float sleepCountdown = 0.0f;

private:
    int callEvent(const char* name, int defaultResult, const cell* args, int argCount, const char* text = nullptr,
                  char* textBack = nullptr);
    int initImage(unsigned char* block);
    void afterRun(int code);

    unsigned char* block_ = nullptr;
};
