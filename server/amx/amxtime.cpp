/*
 * Gives scripts the date, the time, a tick count and one timer, read through two replaceable
 * clocks. Set-up looks for a public @timer; if there is one, its index is kept and amx_TimeIdle
 * takes the machine's idle slot, with the hook found there kept in g_chained. settimer arms
 * g_timer, and each idle call runs the earlier hook first, then the public once the interval has
 * passed. Timer, index and chained hook are file-wide, so machines share them.
 */
#include "amxtime.h"

#include "amxnative.h"

#include <chrono>

using namespace amxnative;

namespace {

AMXTimeClock g_clock;
int g_timerPublic = -1;
IdleHook g_chained = nullptr;

struct Timer {
    std::uint32_t interval = 0; // 0 = off
    bool repeat = false;
    std::uint32_t lastStart = 0;
} g_timer;

std::time_t calendarNow() { return g_clock.calendar ? g_clock.calendar() : std::time(nullptr); }
std::uint32_t stampNow() { return g_clock.stamp ? g_clock.stamp() : amx_TimeStamp(); }

std::tm localNow(std::time_t* when = nullptr)
{
    const std::time_t now = calendarNow();
    if (when)
        *when = now;
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

// Stores value at the argument's address when that address is accepted.
void storeArg(AMX* amx, const cell* params, int i, cell value)
{
    if (argCount(amx, params) < i)
        return;
    if (cell* p = address(amx, params[i]))
        store(p, 0, value);
}

cell n_gettime(AMX* amx, const cell* params)
{
    std::time_t now = 0;
    const std::tm t = localNow(&now);
    storeArg(amx, params, 1, t.tm_hour);
    storeArg(amx, params, 2, t.tm_min);
    storeArg(amx, params, 3, t.tm_sec);
    return static_cast<cell>(now);
}

// Setting the host's clock is not a script's business: the date and time stay as they are.
cell n_settime(AMX*, const cell*) { return 0; }
cell n_setdate(AMX*, const cell*) { return 0; }

cell n_getdate(AMX* amx, const cell* params)
{
    const std::tm t = localNow();
    storeArg(amx, params, 1, t.tm_year + 1900);
    storeArg(amx, params, 2, t.tm_mon + 1);
    storeArg(amx, params, 3, t.tm_mday);
    return t.tm_yday + 1;
}

cell n_tickcount(AMX* amx, const cell* params)
{
    storeArg(amx, params, 1, 1000); // the stamp counts milliseconds
    // Dropping the top bit keeps the count from going negative in a 32-bit cell; after 0x7FFFFFFF
    // it starts again at 0.
    return static_cast<cell>(stampNow() & 0x7FFFFFFFu);
}

cell n_settimer(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 2))
        return 0;
    g_timer.lastStart = stampNow();
    // Zero or a negative interval turns the timer off. A second argument of 0 means repeat,
    // anything else a single shot.
    g_timer.interval = params[1] > 0 ? static_cast<std::uint32_t>(params[1]) : 0;
    g_timer.repeat = params[2] == 0;
    return 0;
}

} // namespace

const AMXNativeBinding time_Natives[] = {
    {"gettime", n_gettime},   {"settime", n_settime},     {"getdate", n_getdate},
    {"setdate", n_setdate},   {"tickcount", n_tickcount}, {"settimer", n_settimer},
    {nullptr, nullptr},
};

std::uint32_t amx_TimeStamp()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(ms.count()) + 500u;
}

void amx_TimeSetClock(const AMXTimeClock& clock) { g_clock = clock; }

int amx_TimeIdle(AMX* amx)
{
    const int chained = g_chained ? g_chained(amx) : 0;
    if (g_timer.interval == 0 || g_timerPublic < 0)
        return chained;
    const std::uint32_t now = stampNow();
    // Unsigned subtraction survives the stamp's wrap: a start of 0xFFFFFFF0 and a now of 0x10 give
    // 0x20, 32 ms.
    if (now - g_timer.lastStart < g_timer.interval)
        return chained;
    // The timer is moved on before the public runs, so a settimer call inside @timer is not
    // overwritten. Adding the interval keeps the beat: with start 1000 and interval 100, a call at
    // 1130 sets the start to 1100 and the next shot is due at 1200.
    if (g_timer.repeat)
        g_timer.lastStart += g_timer.interval;
    else
        g_timer.interval = 0;
    const int rc = runPublic(amx, g_timerPublic);
    return rc ? rc : chained;
}

int amx_TimeModuleInit(AMX* amx)
{
    const int index = publicIndex(amx, "@timer");
    if (index >= 0) {
        g_timerPublic = index;
        void* previous = nullptr;
        if (amx_GetUserData(amx, kIdleTag, &previous) != AMX_ERROR_NONE)
            previous = nullptr;
        // A second set-up on the same machine must not chain the hook to itself.
        if (reinterpret_cast<IdleHook>(previous) != amx_TimeIdle)
            g_chained = reinterpret_cast<IdleHook>(previous);
        amx_SetUserData(amx, kIdleTag, reinterpret_cast<void*>(amx_TimeIdle));
    }
    return amx_Register(amx, time_Natives, -1);
}

int amx_TimeModuleCleanup()
{
    g_chained = nullptr;
    return 0;
}
