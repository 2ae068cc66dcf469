#pragma once
// What the loader, the interpreter and the memory functions of the script machine share.

#include "amx.h"
#include "amxopcodes.h"

#include <cstdint>
#include <cstring>
#include <vector>

// One slot of prepared code: a handler reference, an operand, or an absolute code position.
typedef std::intptr_t Slot;

struct AMXPrepared {
    int refs = 1;
    std::vector<Slot> code;            // one slot per code cell, then an end slot
    std::vector<std::uint8_t> starts;  // 1 where an instruction starts
    std::vector<AMXNativeFunction> natives; // bound functions; the file's values are never used
    cell codeSize = 0;                 // bytes
    cell stackTop = 0;                 // STP
    cell heapBottom = 0;
    Slot sysreqC = 0;                  // handler references the binding patch compares and writes
    Slot sysreqD = 0;
};

namespace amxinternal {

inline constexpr cell kStackMargin = 64; // bytes that must stay free between heap and stack

inline cell readCell(const void* p)
{
    cell v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void writeCell(void* p, cell v) { std::memcpy(p, &v, sizeof v); }

inline const AMXProgramHeader* header(const AMX* amx)
{
    return reinterpret_cast<const AMXProgramHeader*>(amx->image);
}

inline unsigned char* dataSection(const AMX* amx)
{
    return amx->separate_data ? amx->separate_data : amx->image + header(amx)->dat;
}

inline cell stackTopOf(const AMX* amx) { return amx->prepared ? amx->prepared->stackTop : amx->stack_top; }

// The host pointer of a script cell address, or null. Natives scan strings cell by cell up to
// the guard cell at the stack top, so an address off the cell grid could run past the memory:
// refused, as is anything between the heap top and the stack pointer.
inline cell* cellPointer(const AMX* amx, cell address)
{
    const ucell a = static_cast<ucell>(address);
    const ucell lastCell = static_cast<ucell>(stackTopOf(amx) - 4);
    if (a > lastCell || a % 4 != 0 ||
        a - static_cast<ucell>(amx->heap_top) < static_cast<ucell>(amx->stack_ptr) - static_cast<ucell>(amx->heap_top))
        return nullptr;
    return reinterpret_cast<cell*>(dataSection(amx) + a);
}

// ---- tables ----

struct TableView {
    std::int32_t offset = 0;
    int count = 0;
};

inline TableView table(const AMXProgramHeader* h, std::int32_t begin, std::int32_t end)
{
    TableView t;
    t.offset = begin;
    t.count = (end > begin && h->defsize > 0) ? (end - begin) / h->defsize : 0;
    return t;
}

inline std::int32_t tagTableEnd(const AMXProgramHeader* h) { return h->file_version >= 7 ? h->nametable : h->cod; }

inline TableView publicsTable(const AMX* a) { auto h = header(a); return table(h, h->publics, h->natives); }
inline TableView nativesTable(const AMX* a) { auto h = header(a); return table(h, h->natives, h->libraries); }
inline TableView pubvarsTable(const AMX* a) { auto h = header(a); return table(h, h->pubvars, h->tags); }
inline TableView tagsTable(const AMX* a) { auto h = header(a); return table(h, h->tags, tagTableEnd(h)); }

inline const unsigned char* entryAt(const AMX* amx, const TableView& t, int index)
{
    return amx->image + t.offset + index * header(amx)->defsize;
}

inline cell entryValue(const AMX* amx, const TableView& t, int index) { return readCell(entryAt(amx, t, index)); }

// Runs the machine; with a handler table pointer, hands out the table of handler references.
int runMachine(AMX* amx, cell* result, int index, const void* const** handlerTable);

// Pairs of instructions that one handler runs with a single dispatch. The second instruction
// keeps its own slot, so a jump to it still works; none of them needs the code position.
#define AMX_FUSED_PAIRS(X) \
    X(LOAD_S_PRI, LOAD_S_ALT) \
    X(LOAD_S_PRI, CONST_ALT) \
    X(ADD, STOR_S_PRI) \
    X(INC_S, JUMP) \
    X(PUSH_C, CALL) \
    X(PUSH_PRI, PUSH_C) \
    X(PUSH_PRI, PUSH_S) \
    X(PUSH_S, PUSH_S) \
    X(PUSH_C, PUSH_C) \
    X(LOAD_S_PRI, ADD_C) \
    X(POP_ALT, ADD)

// Loop tests: a local against a constant, then a signed conditional jump.
#define AMX_FUSED_TESTS(X) X(JSLESS, <) X(JSLEQ, <=) X(JSGRTR, >) X(JSGEQ, >=)

// Loop ends: inc.s of a local and a jump to a loop test (above) of that same local, run as one:
// the local is stepped, compared and the loop continues or ends in a single dispatch.
// Sums of locals: load.s.pri, load.s.alt, add, stor.s.pri; and such a sum followed by a loop end.

enum FusedPair : int {
#define AMX_FUSED_ENUM(a, b) FUSED_##a##_##b,
#define AMX_FUSED_TEST_ENUM(jump, cmp) FUSED_TEST_##jump,
    AMX_FUSED_PAIRS(AMX_FUSED_ENUM)
    AMX_FUSED_TESTS(AMX_FUSED_TEST_ENUM)
#define AMX_FUSED_LOOP_ENUM(jump, cmp) FUSED_LOOP_##jump,
    AMX_FUSED_TESTS(AMX_FUSED_LOOP_ENUM)
#undef AMX_FUSED_LOOP_ENUM
    FUSED_ADD_LOCALS,
#define AMX_FUSED_ADD_LOOP_ENUM(jump, cmp) FUSED_ADD_LOOP_##jump,
    AMX_FUSED_TESTS(AMX_FUSED_ADD_LOOP_ENUM)
    FUSED_CALL1, // push.pri, push.c, call
#undef AMX_FUSED_ADD_LOOP_ENUM
#undef AMX_FUSED_TEST_ENUM
#undef AMX_FUSED_ENUM
    FUSED_COUNT
};

} // namespace amxinternal
