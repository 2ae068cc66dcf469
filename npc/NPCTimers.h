#pragma once
#include "server/amx/amx.h"

#include <cstdint>
#include <map>

struct NPCTimerRecord {
    char name[255];
    std::int32_t interval;
    std::int32_t remaining;
    std::int32_t repeat;
    std::int32_t killed;
    AMX* amx;
    std::int32_t paramCount;
    cell* params;
};

// The mode script's timers: each calls a public of the script by name after its interval, once
// or repeatedly. Ids count up from 1 and are never reused.
class CNPCTimers {
public:
    CNPCTimers() = default;
    ~CNPCTimers();
    CNPCTimers(const CNPCTimers&) = delete;
    CNPCTimers& operator=(const CNPCTimers&) = delete;

    std::int32_t New(const char* name, std::int32_t interval, std::int32_t repeat, AMX* amx);
    // Marks the timer; the next Pulse deletes it without calling it. Unknown ids are ignored.
    void Kill(std::int32_t id);
    void Delete(std::int32_t id);
    // Advances every timer by the elapsed milliseconds and calls those that are due, lowest id first.
    void Pulse(std::int32_t elapsed);
    void DeleteForAMX(AMX* amx);
    void FreeParams(NPCTimerRecord* record);

    std::size_t Count() const { return timers.size(); }
    const NPCTimerRecord* Find(std::int32_t id) const;

    std::map<std::int32_t, NPCTimerRecord*> timers;
    std::int32_t lastId = 0;
};
