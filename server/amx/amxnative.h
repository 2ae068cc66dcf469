#pragma once
// Helpers the native modules share: argument counts, bounded access to the script's memory and
// script strings. A native never reaches outside the script's memory: every cell it touches lies
// between an accepted first and an accepted last cell.

#include "amx.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace amxnative {

// Cells are read and written by copy: a script may pass any byte address.
inline cell load(const cell* p, std::size_t i = 0)
{
    cell v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(p) + 4 * i, 4);
    return v;
}
inline void store(cell* p, std::size_t i, cell v) { std::memcpy(reinterpret_cast<unsigned char*>(p) + 4 * i, &v, 4); }

// Arguments the call passed; parameters inside the script's memory never count past its top.
int argCount(AMX* amx, const cell* params);
inline bool hasArgs(AMX* amx, const cell* params, int n) { return argCount(amx, params) >= n; }

// The host pointer of a script address, or null when amx_GetAddr refuses it.
cell* address(AMX* amx, cell a);
// Host pointer of `cells` cells from a, when both the first and the last are accepted.
cell* block(AMX* amx, cell a, std::int64_t cells);

// A script string copied out: characters (whole cells when unpacked, bytes when packed).
struct Text {
    std::vector<ucell> chars;
    bool packed = false;
};
// False when the address is refused. Reading stops at the terminator or the top of memory.
bool readString(AMX* amx, cell a, Text& out);
// The characters' low bytes as host text ("" when refused).
std::string readBytes(AMX* amx, cell a, bool* ok = nullptr);

// Stores n characters and the terminator at dest after the room test; false (nothing written)
// when refused. Packed stores keep the low byte of each character.
bool writeString(AMX* amx, cell dest, const ucell* chars, std::size_t n, bool packed);
bool writeString(AMX* amx, cell dest, const std::string& text, bool packed);
bool writeString(AMX* amx, cell dest, const char* text, std::size_t n, bool packed);

// One of two reusable texts of the calling thread, so that natives that never call back into a
// script read strings without allocating. readString empties it first.
Text& scratchText(int slot);

// The room test: the last cell that n characters and their terminator occupy is accepted.
bool roomFor(AMX* amx, cell dest, std::size_t n, bool packed);

// Looks up a public by name; -1 when absent.
int publicIndex(AMX* amx, const char* name);

// Runs public `index` (arguments already pushed) and continues it while it sleeps.
int runPublic(AMX* amx, int index);

// User-data tag of the idle hook chain.
constexpr std::uint32_t kIdleTag = 0x656C6449; // "Idle"
typedef int (*IdleHook)(AMX* amx);

} // namespace amxnative
