/*
 * Supplies natives that work on the machine itself, on plain cells and on a property list. The
 * argument natives read the calling script function's stack frame through frameCell and
 * argumentCell, which reject addresses outside memory. The property natives share one linked list
 * headed by g_root and all search it with findBefore, so a lookup, a change and a removal agree on
 * what matches. The list and the random seed belong to the process, not to one script.
 */
#include "amxcore.h"

#include "amxnative.h"

#include <cctype>
#include <climits>
#include <ctime>
#include <new>
#include <string>
#include <strings.h>

using namespace amxnative;

namespace {

// Marks that no seed was set; the first random() then takes one from the clock.
constexpr std::uint32_t kUnseeded = 0xCAA938DB;
std::uint32_t g_seed = kUnseeded;

struct Property {
    Property* next = nullptr;
    cell id = 0;
    std::string name;
    cell value = 0;
};
Property g_root; // only its link is used

// The item before the match, so callers can unlink it; null when there is none.
Property* findBefore(cell id, const std::string& name, cell value)
{
    // Starting at the root gives even the first item a predecessor, so unlinking needs no special
    // case. The id must match; then a given name is compared without regard to case, and an empty
    // name means a search by value.
    for (Property* prev = &g_root; prev->next; prev = prev->next) {
        const Property* p = prev->next;
        if (p->id != id)
            continue;
        if (name.empty() ? p->value == value : strcasecmp(p->name.c_str(), name.c_str()) == 0)
            return prev;
    }
    return nullptr;
}

// The frame of the script function that called the native.
bool frameCell(AMX* amx, std::int64_t offset, cell& out)
{
    // Added in 64 bits, since a script's argument number can push the sum past a cell.
    const std::int64_t a = static_cast<std::int64_t>(amx->frame) + offset;
    if (a < INT_MIN || a > INT_MAX)
        return false;
    const cell* p = address(amx, static_cast<cell>(a));
    if (!p)
        return false;
    out = load(p);
    return true;
}

// Address of cell `index` of the calling function's argument `arg`, when inside memory.
cell* argumentCell(AMX* amx, cell arg, cell index)
{
    cell base = 0;
    // Arguments start 12 bytes above the frame, and the cell found there is taken as an address.
    // Argument 2, index 1 reads the cell at frame + 20 and adds 4 to it.
    if (!frameCell(amx, 12 + 4 * static_cast<std::int64_t>(arg), base))
        return nullptr;
    const std::int64_t a = static_cast<std::int64_t>(base) + 4 * static_cast<std::int64_t>(index);
    if (a < INT_MIN || a > INT_MAX)
        return nullptr;
    return address(amx, static_cast<cell>(a));
}

cell n_numargs(AMX* amx, const cell*)
{
    cell bytes = 0;
    // The caller pushes the size of its arguments in bytes just below them, so 12 there means
    // three.
    if (!frameCell(amx, 8, bytes))
        return 0;
    return bytes / 4;
}

cell n_getarg(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 2))
        return 0;
    const cell* p = argumentCell(amx, params[1], params[2]);
    return p ? load(p) : 0;
}

cell n_setarg(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 3))
        return 0;
    cell* p = argumentCell(amx, params[1], params[2]);
    if (!p)
        return 0;
    store(p, 0, params[3]);
    return 1;
}

cell n_heapspace(AMX* amx, const cell*) { return amx->stack_ptr - amx->heap_top; }

cell n_funcidx(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 1))
        return -1;
    const std::string name = readBytes(amx, params[1]);
    if (name.size() >= 64) {
        amx_RaiseError(amx, AMX_ERROR_NATIVE);
        return 0;
    }
    return publicIndex(amx, name.c_str());
}

cell n_swapchars(AMX* amx, const cell* params)
{
    if (argCount(amx, params) != 1)
        return 0;
    // Reverses the four bytes: 0x11223344 becomes 0x44332211.
    const ucell c = static_cast<ucell>(params[1]);
    return static_cast<cell>((c >> 24) | ((c >> 8) & 0xFF00) | ((c << 8) & 0xFF0000) | (c << 24));
}

cell n_tolower(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 1))
        return 0;
    const cell c = params[1];
    // The C function is defined only for unsigned char values and EOF, so other cells are passed
    // back unchanged.
    return c >= 0 && c <= 255 ? std::tolower(c) : c;
}

cell n_toupper(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 1))
        return 0;
    const cell c = params[1];
    return c >= 0 && c <= 255 ? std::toupper(c) : c;
}

cell n_min(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 2))
        return 0;
    return params[1] < params[2] ? params[1] : params[2];
}

cell n_max(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 2))
        return 0;
    return params[1] > params[2] ? params[1] : params[2];
}

cell n_clamp(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 3))
        return 0;
    const cell value = params[1], low = params[2], high = params[3];
    // An inverted range raises the error, yet the comparisons below still choose a return value.
    if (high < low)
        amx_RaiseError(amx, AMX_ERROR_NATIVE);
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

cell n_random(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 1))
        return 0;
    if (g_seed == kUnseeded)
        g_seed = static_cast<std::uint32_t>(std::time(nullptr));
    // Both halves are taken before the seed moves on, because the result is built from the old
    // one.
    const std::uint32_t lo = g_seed & 0xFFFF;
    const std::uint32_t hi = g_seed >> 16;
    g_seed = g_seed * 1103515245u + 12345u;
    // Gives bits 16 to 47 of seed * 1103515245 + 12345 without 64-bit arithmetic: 1103515245 is
    // 16838 * 65536 + 20077. The mask then keeps the result non-negative.
    std::uint32_t r = ((lo * 20077u + 12345u) >> 16) + lo * 16838u + hi * 20077u + ((hi * 16838u) << 16);
    r &= 0x7FFFFFFFu;
    const std::uint32_t max = static_cast<std::uint32_t>(params[1]);
    // A limit of 10 gives 0 to 9. With 0 the 31-bit number is returned whole, and so it is for a
    // negative limit, which as unsigned exceeds any r.
    if (max != 0)
        r %= max;
    return static_cast<cell>(r);
}

cell n_getproperty(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 4))
        return 0;
    const std::string name = readBytes(amx, params[2]);
    const Property* prev = findBefore(params[1], name, params[3]);
    if (!prev)
        return 0;
    const Property* item = prev->next;
    // A search by value reports the name it found, packed, into the fourth argument; a search by
    // name writes nothing.
    if (name.empty() && !writeString(amx, params[4], item->name, true)) {
        amx_RaiseError(amx, AMX_ERROR_MEMORY_ACCESS);
        return 0;
    }
    return item->value;
}

cell n_setproperty(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 4))
        return 0;
    std::string name = readBytes(amx, params[2]);
    Property* prev = findBefore(params[1], name, params[3]);
    try {
        // The name is copied and a new item allocated before the list is touched; the swap cannot
        // fail, so running out of memory leaves the list as it was.
        std::string stored = name.empty() ? readBytes(amx, params[4]) : name;
        if (!prev) {
            auto* item = new Property;
            item->next = g_root.next;
            g_root.next = item;
            prev = &g_root;
        }
        Property* item = prev->next;
        // A new item starts at 0, so the script gets 0 when the property did not exist.
        const cell old = item->value;
        item->id = params[1];
        item->name.swap(stored);
        item->value = params[3];
        return old;
    } catch (const std::bad_alloc&) {
        amx_RaiseError(amx, AMX_ERROR_OUT_OF_MEMORY);
        return 0;
    }
}

cell n_deleteproperty(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 3))
        return 0;
    Property* prev = findBefore(params[1], readBytes(amx, params[2]), params[3]);
    if (!prev)
        return 0;
    Property* item = prev->next;
    const cell value = item->value;
    prev->next = item->next;
    delete item;
    return value;
}

cell n_existproperty(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 3))
        return 0;
    return findBefore(params[1], readBytes(amx, params[2]), params[3]) ? 1 : 0;
}

} // namespace

const AMXNativeBinding core_Natives[] = {
    {"numargs", n_numargs},
    {"getarg", n_getarg},
    {"setarg", n_setarg},
    {"heapspace", n_heapspace},
    {"funcidx", n_funcidx},
    {"swapchars", n_swapchars},
    {"tolower", n_tolower},
    {"toupper", n_toupper},
    {"min", n_min},
    {"max", n_max},
    {"clamp", n_clamp},
    {"random", n_random},
    {"getproperty", n_getproperty},
    {"setproperty", n_setproperty},
    {"deleteproperty", n_deleteproperty},
    {"existproperty", n_existproperty},
    {nullptr, nullptr},
};

int amx_CoreModuleInit(AMX* amx) { return amx_Register(amx, core_Natives, -1); }

int amx_CoreModuleCleanup()
{
    // Frees the properties of all scripts, as the list is shared; the root stays and the list can
    // be used again.
    while (Property* item = g_root.next) {
        g_root.next = item->next;
        delete item;
    }
    return 0;
}

// Passing the unseeded mark 0xCAA938DB makes the next random() seed itself from the clock.
void amx_CoreSetRandomSeed(std::uint32_t seed) { g_seed = seed; }
