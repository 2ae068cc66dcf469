#include "npc/NPCTimers.h"

#include "npc/NPCMode.h"
#include "npc/NPCNatives.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>

CNPCTimers::~CNPCTimers()
{
    for (auto& [id, record] : timers) {
        FreeParams(record);
        delete record;
    }
    timers.clear();
}

std::int32_t CNPCTimers::New(const char* name, std::int32_t interval, std::int32_t repeat, AMX* amx)
{
    ++lastId;
    auto* record = new NPCTimerRecord{};
    std::snprintf(record->name, sizeof record->name, "%s", name ? name : "");
    record->interval = interval;
    record->remaining = interval;
    record->repeat = repeat;
    record->killed = 0;
    record->amx = amx;
    record->paramCount = 0;
    record->params = nullptr;
    timers[lastId] = record;
    return lastId;
}

void CNPCTimers::Kill(std::int32_t id)
{
    auto it = timers.find(id);
    if (it == timers.end())
        return;
    it->second->remaining = 0;
    it->second->killed = 1;
    it->second->repeat = 0;
}

void CNPCTimers::Delete(std::int32_t id)
{
    auto it = timers.find(id);
    if (it == timers.end())
        return;
    FreeParams(it->second);
    delete it->second;
    timers.erase(it);
}

void CNPCTimers::FreeParams(NPCTimerRecord* record)
{
    delete[] record->params;
    record->params = nullptr;
    record->paramCount = 0;
}

void CNPCTimers::DeleteForAMX(AMX* amx)
{
    for (auto it = timers.begin(); it != timers.end();) {
        auto next = std::next(it);
        if (it->second->amx == amx)
            Delete(it->first);
        it = next;
    }
}

const NPCTimerRecord* CNPCTimers::Find(std::int32_t id) const
{
    auto it = timers.find(id);
    return it == timers.end() ? nullptr : it->second;
}

namespace {

void callTimer(NPCTimerRecord& t)
{
    const int index = LookupScriptPublic(t.amx, t.name);
    if (index < 0)
        return;
    ScriptCallState before(t.amx);
    for (std::int32_t i = t.paramCount - 1; i >= 0; --i) {
        if (amx_PushCell(t.amx, t.params[i]) != AMX_ERROR_NONE) {
            before.Restore();
            return;
        }
    }
    cell ignored = 0;
    amx_Exec(t.amx, &ignored, index);
    before.Restore();
}

} // namespace

void CNPCTimers::Pulse(std::int32_t elapsed)
{
    // Timers made during the scan are reduced when it reaches them, and those the pulse's own
    // timers made are called too; but a timer made by one of those waits for the next pulse, or
    // a public that makes a due timer would make and run timers for ever within one pulse.
    const std::int32_t startId = lastId;
    std::int32_t callableUpTo = INT32_MAX;
    for (auto it = timers.begin(); it != timers.end();) {
        NPCTimerRecord* t = it->second;
        const std::int32_t id = it->first;
        if (id > startId && callableUpTo == INT32_MAX)
            callableUpTo = lastId;
        // Clock steps are small; a wild one must not wrap a timer round to far in the future.
        const std::int64_t left = static_cast<std::int64_t>(t->remaining) - elapsed;
        t->remaining = left < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(left);
        if (t->remaining > 0 || id > callableUpTo) {
            ++it;
            continue;
        }
        // The public may add timers (never before this one) and kill timers (only marked), so
        // the next one noted now stays valid.
        const auto next = std::next(it);
        if (!t->killed && NPCNativeGame().scriptHost && t->amx)
            callTimer(*t);
        if (t->repeat) {
            // The overshoot counts toward the next call, so a repeating timer keeps its rate; after
            // a stall longer than its interval it starts afresh rather than firing to catch up.
            const std::int64_t rearmed = static_cast<std::int64_t>(t->remaining) + t->interval;
            if (rearmed > 0 || t->interval <= 0)
                t->remaining = static_cast<std::int32_t>(std::max<std::int64_t>(rearmed, INT32_MIN));
            else
                t->remaining = t->interval;
        } else {
            FreeParams(t);
            Delete(id);
        }
        it = next;
    }
}
