/*
 * Runs arbitrary bytes as a script program and records what each run left, so that two ways of
 * executing the same bytes can be compared. The header is checked and capped, the bytes are copied
 * into a memory block, and every native the program names is bound to one function that reads and
 * writes script memory. Table look-ups follow, then main, up to four publics and a last
 * continuation, in that order and on the same memory, so each run sees what earlier ones changed.
 * Outcomes must depend on the input alone, or the comparison loses its meaning.
 */
#include "AmxFuzzRun.h"

#include "server/amx/amx.h"
#include "server/amx/amxinternal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Upper bound on the block, whatever size the header asks for.
constexpr std::int32_t kMaxMemory = 1 << 16;

// Argument 0 is the byte count and the real arguments start at 1. An address that amx_GetAddr
// refuses reads as 0.
cell argument(AMX* amx, int k)
{
    // Only cells inside the memory: natives must check what the script passed.
    const std::int64_t at = static_cast<std::int64_t>(amx->stack_ptr) + 4 * k;
    cell* p = nullptr;
    if (amx_GetAddr(amx, static_cast<cell>(at), &p) != 0)
        return 0;
    cell v;
    // memcpy, because a script can leave the stack at an address that is not a multiple of 4.
    std::memcpy(&v, p, 4);
    return v;
}

// Takes the first argument as an address and the second as a set of switches. Missing arguments
// count as 0, judged by the byte count the script pushed.
cell fuzzNative(AMX* amx, const cell*)
{
    const cell bytes = argument(amx, 0);
    const cell a = bytes >= 4 ? argument(amx, 1) : 0;
    const cell b = bytes >= 8 ? argument(amx, 2) : 0;
    cell* text = nullptr;
    if (amx_GetAddr(amx, a, &text) == 0) {
        int length = 0;
        amx_StrLen(text, &length);
        char out[64];
        amx_FetchString(out, text, 0, sizeof out);
        // Cells from the address up to the stack top: 4096 with a top of 8192 leaves 1024, so the
        // write below happens for b from 1 to 1023.
        const cell room = (amx->stack_top - a) / 4;
        if (b > 0 && b < room)
            amx_SetString(text, "written by a native", b & 1, 0, static_cast<std::size_t>(b));
        amx_UTF8Len(text, &length);
    }
    cell at = 0;
    cell* block = nullptr;
    // Asks for 0 to 15 cells. Without bit 16 the block stays on the heap until run() restores its
    // mark. The codes 0x7C to 0x7E all have that bit, so they free their block first.
    if (amx_Allot(amx, b & 15, &at, &block) == 0 && (b & 16))
        amx_FreeHeap(amx, at);
    if ((b & 0xFF) == 0x7C)
        amx_RaiseError(amx, AMX_ERROR_SLEEP);
    else if ((b & 0xFF) == 0x7D)
        amx_RaiseError(amx, AMX_ERROR_NATIVE);
    // A native may run another public of the same script.
    if ((b & 0xFF) == 0x7E) {
        int count = 0;
        amx_CountPublics(amx, &count);
        if (count > 0) {
            // The nested run gets one argument and no fresh budget.
            amx_PushCell(amx, a);
            amx_Exec(amx, nullptr, 0);
        }
    }
    return a ^ b;
}

void run(AMX* amx, int index, int pushes, RunDigest& digest)
{
    // Restoring this mark at the end drops the pushed string and any blocks the native left, so
    // they do not pile up over the runs.
    cell heapMark = amx->heap_top;
    for (int i = 0; i < pushes; ++i) {
        cell at = 0;
        // The last push is the script's first parameter: with three pushes it sees 2, 1 and then
        // the string.
        if (i == 0)
            amx_PushString(amx, &at, nullptr, "fuzz", i & 1, 0);
        else
            amx_PushCell(amx, i);
    }
    amx_SetInstructionBudget(20000);
    cell result = 0;
    int rc = amx_Exec(amx, &result, index);
    // Must run before the next budget is set, since it asks whether the current one was spent.
    // Once complete is false it stays false.
    auto note = [&] {
        digest.complete = digest.complete && !amx_InstructionBudgetSpent();
        digest.outcomes.push_back(rc);
        digest.outcomes.push_back(result);
    };
    note();
    // At most three continuations, so a script that sleeps forever still ends.
    for (int round = 0; rc == AMX_ERROR_SLEEP && round < 3; ++round) {
        amx_SetInstructionBudget(20000); // each entry its own, or a spent one leaves the next unbounded
        rc = amx_Exec(amx, &result, AMX_EXEC_CONTINUE);
        note();
    }
    amx_FreeHeap(amx, heapMark);
}

// Every table look-up by name, for the names the program's own tables hold and one they do not.
void lookUpByName(AMX* amx, const std::vector<std::string>& natives)
{
    std::vector<std::string> names = natives;
    names.push_back("fuzz");
    int count = 0;
    int longest = 0;
    amx_NameLength(amx, &longest);
    std::vector<char> buffer(static_cast<std::size_t>(longest) + 1);
    char* name = buffer.data();
    amx_CountPublics(amx, &count);
    for (int i = 0; i < count; ++i)
        if (amx_GetPublic(amx, i, name) == AMX_ERROR_NONE)
            names.push_back(name);
    amx_NumPubVars(amx, &count);
    for (int i = 0; i < count; ++i) {
        cell address = 0;
        if (amx_GetPubVar(amx, i, name, &address) == AMX_ERROR_NONE)
            names.push_back(name);
    }
    amx_NumTags(amx, &count);
    for (int i = 0; i < count; ++i) {
        cell tag = 0;
        if (amx_GetTag(amx, i, name, &tag) == AMX_ERROR_NONE) {
            // Stored before the next call, which writes into the same buffer.
            names.push_back(name);
            amx_FindTagId(amx, tag, name);
        }
    }
    amx_FindTagId(amx, 0x40000001, name);
    // Each name goes through all three tables, so a native's name also exercises a failed search
    // among publics.
    for (const std::string& n : names) {
        int index = 0;
        cell address = 0;
        amx_LookupPublic(amx, n.c_str(), &index);
        amx_LookupNative(amx, n.c_str(), &index);
        amx_LookupPubVar(amx, n.c_str(), &address);
    }
}

} // namespace

RunDigest runProgramBytes(const std::uint8_t* data, std::size_t size, bool fused)
{
    RunDigest digest;
    AMXProgramHeader h{};
    std::vector<unsigned char> file(data, data + size);
    // Short input is padded with zeros so that a whole header can be read.
    if (file.size() < sizeof h)
        file.resize(sizeof h, 0);
    std::memcpy(&h, file.data(), sizeof h);
    // The host refuses a file larger than its memory; it allocates what the header asks.
    if (h.size > h.memory_size)
        return digest;
    h.memory_size = std::min(h.memory_size, kMaxMemory);
    std::memcpy(file.data(), &h, sizeof h);
    // The file can be longer than the capped memory, and a negative size counts as 0, so the
    // larger of the two is taken: 500 bytes asking for 1 MiB get 65536.
    std::vector<unsigned char> block(std::max<std::size_t>(file.size(), static_cast<std::size_t>(std::max(h.memory_size, 0))));
    std::copy(file.begin(), file.end(), block.begin());

    AMX amx{};
    if (amx_Init(&amx, block.data()) != AMX_ERROR_NONE)
        return digest;
    // Prepares the code again without fusing, before any instruction has run.
    if (!fused && (amx.flags & AMX_STATE_PREPARED))
        amxinternal::prepareCode(&amx, false);
    int natives = 0;
    amx_NumNatives(&amx, &natives);
    std::vector<std::string> names(static_cast<std::size_t>(natives));
    std::vector<AMXNativeBinding> rows;
    int longest = 0;
    amx_NameLength(&amx, &longest);
    std::vector<char> name(static_cast<std::size_t>(longest) + 1);
    for (int i = 0; i < natives; ++i) {
        amx_GetNative(&amx, i, name.data());
        names[static_cast<std::size_t>(i)] = name.data();
    }
    // The rows point into the strings in names, so names must be complete before this loop and
    // unchanged while the rows are in use.
    for (const std::string& n : names)
        rows.push_back({n.c_str(), fuzzNative});
    // The null row ends the table, as amx_Register is given -1 instead of a count.
    rows.push_back({nullptr, nullptr});
    amx_Register(&amx, rows.data(), -1);
    lookUpByName(&amx, names);

    run(&amx, AMX_EXEC_MAIN, 0, digest);
    int publics = 0;
    amx_CountPublics(&amx, &publics);
    // Public i gets i arguments, from none to three.
    for (int i = 0; i < std::min(publics, 4); ++i)
        run(&amx, i, i, digest);
    run(&amx, AMX_EXEC_CONTINUE, 0, digest);
    amx_Terminate(&amx);
    digest.memory = block;
    return digest;
}
