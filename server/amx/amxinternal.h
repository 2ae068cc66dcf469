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

// Turns the loaded code into threaded slots; with `fuse` clear, every instruction runs on a
// dispatch of its own (tests compare the two). Clears the binding of natives.
int prepareCode(AMX* amx, bool fuse);

// Runs the machine; with a handler table pointer, hands out the table of handler references.
int runMachine(AMX* amx, cell* result, int index, const void* const** handlerTable);

// Runs of instructions that one handler runs with a single dispatch: the sequences compilers
// emit for loop tests, loop steps, compound assignments and argument pushes. Every instruction
// keeps its own slot, so a jump into a run still works, and a run's handler does what its
// instructions do one after the other, every check included.

// The conditional jumps of loop tests and ifs.
#define AMX_TEST_JUMPS(X, a, b) X(a, b, JSLESS) X(a, b, JSLEQ) X(a, b, JSGRTR) X(a, b, JSGEQ) X(a, b, JEQ) X(a, b, JNEQ)

#define AMX_FUSED2(X) \
    X(LOAD_S_PRI, LOAD_S_ALT) \
    X(LOAD_S_PRI, CONST_ALT) \
    X(LOAD_PRI, LOAD_S_ALT) \
    X(LOAD_PRI, CONST_ALT) \
    X(LOAD_S_PRI, ADD_C) \
    X(LOAD_S_PRI, SMUL_C) \
    X(LOAD_S_ALT, ADD) \
    X(LOAD_S_ALT, SUB) \
    X(LOAD_S_ALT, SMUL) \
    X(ADD, STOR_S_PRI) \
    X(ADD, STOR_PRI) \
    X(ADD_C, STOR_S_PRI) \
    X(AND, JZER) \
    X(AND, JNZ) \
    X(INC_S, JUMP) \
    X(DEC_S, JUMP) \
    X(STOR_S_PRI, JUMP) \
    X(STOR_PRI, JUMP) \
    X(INC, JUMP) \
    X(PUSH_C, CALL) \
    X(PUSH_PRI, PUSH_C) \
    X(PUSH_PRI, PUSH_S) \
    X(PUSH_S, PUSH_S) \
    X(PUSH_C, PUSH_C) \
    X(POP_ALT, ADD)

// Operations on two cells: a local's value in pri with another local, and the same into a local
// (compound assignments).
#define AMX_BINARY_OPS(X, a, b) X(a, b, ADD) X(a, b, SUB) X(a, b, SMUL) X(a, b, AND) X(a, b, OR) X(a, b, XOR)
#define AMX_STORED_OPS(X, a, c) X(a, ADD, c) X(a, SUB, c) X(a, SMUL, c) X(a, AND, c) X(a, OR, c) X(a, XOR, c)

#define AMX_FUSED3(X) \
    AMX_TEST_JUMPS(X, LOAD_S_PRI, CONST_ALT) \
    AMX_TEST_JUMPS(X, LOAD_S_PRI, LOAD_S_ALT) \
    AMX_BINARY_OPS(X, LOAD_S_PRI, LOAD_S_ALT) \
    AMX_STORED_OPS(X, LOAD_S_ALT, STOR_S_PRI) \
    X(LOAD_S_PRI, ADD_C, STOR_S_PRI) \
    X(LOAD_S_ALT, ADD, STOR_PRI) \
    X(CONST_ALT, AND, JZER) \
    X(CONST_ALT, AND, JNZ)

// x = x op y of two locals (load.s.pri x, load.s.alt y, op, stor.s.pri x): x's address is
// checked once.
#define AMX_FUSED_ASSIGN(X) X(ADD) X(SUB) X(SMUL) X(AND) X(OR) X(XOR)

#define AMX_FUSED4(X) \
    X(LOAD_S_PRI, LOAD_S_ALT, ADD, STOR_S_PRI) \
    X(LOAD_PRI, LOAD_S_ALT, ADD, STOR_PRI) \
    X(LOAD_S_PRI, CONST_ALT, AND, JZER) \
    X(LOAD_S_PRI, CONST_ALT, AND, JNZ)

// Loop steps: a step of a local (inc.s, dec.s, stor.s.pri, or ADD_C_S: load.s.pri, add.c and
// stor.s.pri of one local), then a jump back to a loop test of that same local (load.s.pri,
// then const.alt or load.s.alt, then a conditional jump), run as one with the test: the stepped
// value is the test's pri.
#define AMX_LOOP_TESTS(X, step) \
    AMX_TEST_JUMPS(X##_STEP, step, CONST_ALT) AMX_TEST_JUMPS(X##_STEP, step, LOAD_S_ALT)
#define AMX_FUSED_LOOPS(X) \
    AMX_LOOP_TESTS(X, INC_S) AMX_LOOP_TESTS(X, DEC_S) AMX_LOOP_TESTS(X, STOR_S_PRI) \
    AMX_LOOP_TESTS(X, ADD_C_S)

enum FusedRun : int {
#define AMX_FUSED2_ENUM(a, b) FUSED_##a##_##b,
#define AMX_FUSED3_ENUM(a, b, c) FUSED_##a##_##b##_##c,
#define AMX_FUSED4_ENUM(a, b, c, d) FUSED_##a##_##b##_##c##_##d,
#define AMX_FUSED_LOOP_ENUM_STEP(step, test, jump) FUSED_LOOP_##step##_##test##_##jump,
    AMX_FUSED2(AMX_FUSED2_ENUM)
    AMX_FUSED3(AMX_FUSED3_ENUM)
    AMX_FUSED4(AMX_FUSED4_ENUM)
#define AMX_FUSED_ASSIGN_ENUM(op) FUSED_ASSIGN_##op,
    AMX_FUSED_ASSIGN(AMX_FUSED_ASSIGN_ENUM)
#undef AMX_FUSED_ASSIGN_ENUM
    AMX_FUSED_LOOPS(AMX_FUSED_LOOP_ENUM)
    FUSED_CALL1,         // push.pri, push.c, call: a call with one argument
#undef AMX_FUSED_LOOP_ENUM_STEP
#undef AMX_FUSED4_ENUM
#undef AMX_FUSED3_ENUM
#undef AMX_FUSED2_ENUM
    FUSED_COUNT
};

#ifdef AMX_COUNT_FUSED_RUNS
// Builds made for the seed coverage test only: how often each fused handler was entered. The
// machine everyone else links counts nothing.
extern std::uint64_t fusedRunEntries[FUSED_COUNT];
#endif

} // namespace amxinternal
