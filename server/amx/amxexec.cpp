#include "amxinternal.h"

#include <climits>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// The interpreter

#ifdef KESTREL_FUZZING
static long g_instructionBudget = -1; // fuzz builds only: every run ends
void amx_SetInstructionBudget(long budget) { g_instructionBudget = budget; }
#endif

using namespace amxinternal;

namespace {

inline cell addWrap(cell a, cell b) { return static_cast<cell>(static_cast<ucell>(a) + static_cast<ucell>(b)); }
inline cell subWrap(cell a, cell b) { return static_cast<cell>(static_cast<ucell>(a) - static_cast<ucell>(b)); }
inline cell mulWrap(cell a, cell b) { return static_cast<cell>(static_cast<ucell>(a) * static_cast<ucell>(b)); }
// Shift counts of 32 or more (or negative) shift every bit out.
inline cell shiftLeft(cell v, cell n) { return static_cast<ucell>(n) >= 32 ? 0 : static_cast<cell>(static_cast<ucell>(v) << n); }
inline cell shiftRight(cell v, cell n) { return static_cast<ucell>(n) >= 32 ? 0 : static_cast<cell>(static_cast<ucell>(v) >> n); }
inline cell shiftRightSigned(cell v, cell n) { return static_cast<ucell>(n) >= 32 ? (v < 0 ? -1 : 0) : v >> n; }

// Floored division; the smallest cell divided by -1 wraps to itself with remainder 0.
inline void floorDivide(cell dividend, cell divisor, cell& quotient, cell& remainder)
{
    const std::int64_t a = dividend, b = divisor;
    const std::int64_t r = ((a % b) + b) % b;
    quotient = static_cast<cell>(static_cast<ucell>(static_cast<std::uint64_t>((a - r) / b)));
    remainder = static_cast<cell>(r);
}

// Loops run on in registers (see the sum loop below); fuzz builds count every pass instead.
#ifdef KESTREL_FUZZING
constexpr bool kSelfLoops = false;
#else
constexpr bool kSelfLoops = true;
#endif

// A sum loop's operands: the sum (a + b into c) adds the counter x into another local, whose
// cell does not overlap the counter's.
inline bool sumsCounter(cell a, cell b, cell c, cell x)
{
    const bool apart =
        static_cast<ucell>(a) - static_cast<ucell>(b) >= 4u && static_cast<ucell>(b) - static_cast<ucell>(a) >= 4u;
    return apart && ((a == c && b == x) || (b == c && a == x));
}

struct Continuation {
    cell cip, frame, pri, alt, resetStack, resetHeap;
};

#if defined(__GNUC__) && !defined(AMX_SWITCH_DISPATCH)
#define AMX_THREADED 1
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#ifdef __clang__
#pragma GCC diagnostic ignored "-Wgnu-label-as-value"
#endif
#endif

} // namespace

namespace amxinternal {

int runMachine(AMX* amx, cell* result, int index, const void* const** handlerTable)
{
#ifdef AMX_THREADED
#define AMX_HANDLER(num, name, text, shape) &&op_##name,
#define AMX_FUSED_HANDLER(a, b) &&fused_##a##_##b,
#define AMX_FUSED_TEST_HANDLER(jump, cmp) &&fused_test_##jump,
#define AMX_FUSED_LOOP_HANDLER(jump, cmp) &&fused_loop_##jump,
#define AMX_FUSED_ADD_LOOP_HANDLER(jump, cmp) &&fused_add_loop_##jump,
    static const void* const handlers[] = {AMX_OPCODES(AMX_HANDLER) &&op_invalid,
                                           AMX_FUSED_PAIRS(AMX_FUSED_HANDLER) AMX_FUSED_TESTS(AMX_FUSED_TEST_HANDLER)
                                           AMX_FUSED_TESTS(AMX_FUSED_LOOP_HANDLER) &&fused_add_locals,
                                           AMX_FUSED_TESTS(AMX_FUSED_ADD_LOOP_HANDLER) &&fused_call1};
#undef AMX_FUSED_ADD_LOOP_HANDLER
#undef AMX_FUSED_LOOP_HANDLER
#undef AMX_FUSED_TEST_HANDLER
#undef AMX_FUSED_HANDLER
#undef AMX_HANDLER
#else
#define AMX_HANDLER(num, name, text, shape) reinterpret_cast<const void*>(static_cast<std::intptr_t>(num)),
#define AMX_FUSED_HANDLER(a, b) \
    reinterpret_cast<const void*>(static_cast<std::intptr_t>(AMX_OPCODE_COUNT + 1 + FUSED_##a##_##b)),
#define AMX_FUSED_TEST_HANDLER(jump, cmp) \
    reinterpret_cast<const void*>(static_cast<std::intptr_t>(AMX_OPCODE_COUNT + 1 + FUSED_TEST_##jump)),
#define AMX_FUSED_LOOP_HANDLER(jump, cmp) \
    reinterpret_cast<const void*>(static_cast<std::intptr_t>(AMX_OPCODE_COUNT + 1 + FUSED_LOOP_##jump)),
#define AMX_FUSED_ADD_LOOP_HANDLER(jump, cmp) \
    reinterpret_cast<const void*>(static_cast<std::intptr_t>(AMX_OPCODE_COUNT + 1 + FUSED_ADD_LOOP_##jump)),
    static const void* const handlers[] = {AMX_OPCODES(AMX_HANDLER) reinterpret_cast<const void*>(
        static_cast<std::intptr_t>(AMX_OPCODE_COUNT)), AMX_FUSED_PAIRS(AMX_FUSED_HANDLER)
        AMX_FUSED_TESTS(AMX_FUSED_TEST_HANDLER) AMX_FUSED_TESTS(AMX_FUSED_LOOP_HANDLER)
        reinterpret_cast<const void*>(static_cast<std::intptr_t>(AMX_OPCODE_COUNT + 1 + FUSED_ADD_LOCALS)),
        AMX_FUSED_TESTS(AMX_FUSED_ADD_LOOP_HANDLER)
        reinterpret_cast<const void*>(static_cast<std::intptr_t>(AMX_OPCODE_COUNT + 1 + FUSED_CALL1))};
#undef AMX_FUSED_ADD_LOOP_HANDLER
#undef AMX_FUSED_LOOP_HANDLER
#undef AMX_FUSED_TEST_HANDLER
#undef AMX_FUSED_HANDLER
#undef AMX_HANDLER
#endif
    static_assert(sizeof handlers / sizeof handlers[0] == AMX_OPCODE_COUNT + 1 + FUSED_COUNT,
                  "one handler per opcode, the invalid one, then the fused pairs");
    if (handlerTable) {
        *handlerTable = handlers;
        return AMX_ERROR_NONE;
    }
    // The handler table is handed out internally; a cell cannot hold its address here.
    if (amx->flags & AMX_STATE_PREPARING)
        return AMX_ERROR_NONE;
    if (!amx->callback)
        return AMX_ERROR_NO_CALLBACK;
    if (!(amx->flags & AMX_STATE_NATIVES_BOUND))
        return AMX_ERROR_NOT_FOUND;
    AMXPrepared* const p = amx->prepared;
    if (!(amx->flags & AMX_STATE_PREPARED) || !p || p->code.empty())
        return AMX_ERROR_INIT;

    const Slot* const base = p->code.data();
    unsigned char* const data = dataSection(amx);
    const ucell lastCell = static_cast<ucell>(p->stackTop - 4); // highest address a cell access may use
    // Copies in locals: the script's stores go through byte pointers, which the compiler must
    // assume could change anything reached through p, so fields read from p are read again.
    const cell stackTop = p->stackTop;
    const cell heapBottom = p->heapBottom;
    const std::int64_t codeSize = p->codeSize;
    const std::uint8_t* const starts = p->starts.data();
#define STP stackTop
#define HEAP_BOTTOM heapBottom
    auto isTarget = [codeSize, starts](std::int64_t a) {
        const auto u = static_cast<std::uint64_t>(a);
        return u < static_cast<std::uint64_t>(codeSize) && u % 4 == 0 && starts[u / 4];
    };
    // The slot of a code address that passed isTarget.
#define SLOT_AT(a) (base + static_cast<std::uint64_t>(a) / 4)

    cell pri = 0, alt = 0, frm = 0;
    cell stk = amx->stack_ptr, hea = amx->heap_top;
    cell resetStk = stk, resetHea = hea;
    std::int64_t start = 0;
    const bool continuing = index == AMX_EXEC_CONTINUE;
    if (continuing) {
        if (!amx->sleeping)
            return AMX_ERROR_INDEX;
        frm = amx->frame;
        pri = amx->saved_pri;
        alt = amx->saved_alt;
        resetStk = amx->reset_stack;
        resetHea = amx->reset_heap;
        start = amx->cip;
        if (start != static_cast<std::int64_t>(p->codeSize) && !isTarget(start))
            return AMX_ERROR_INDEX;
    } else if (index == AMX_EXEC_MAIN) {
        start = header(amx)->main_entry;
        if (start < 0)
            return AMX_ERROR_INDEX;
    } else if (index < 0 || index >= publicsTable(amx).count) {
        return AMX_ERROR_INDEX;
    } else {
        start = entryValue(amx, publicsTable(amx), index);
    }
    if (!continuing && !isTarget(start))
        return AMX_ERROR_INDEX;
    if (stk > STP)
        return AMX_ERROR_STACK_LOW;
    if (hea < HEAP_BOTTOM)
        return AMX_ERROR_HEAP_LOW;
    if (!continuing) {
        if (static_cast<std::int64_t>(hea) + kStackMargin > static_cast<std::int64_t>(stk) - 8) {
            amx->param_count = 0;
            return AMX_ERROR_STACK_HEAP;
        }
        resetStk = addWrap(resetStk, 4 * amx->param_count);
        stk -= 4;
        writeCell(data + stk, 4 * amx->param_count);
        stk -= 4;
        writeCell(data + stk, 0);
        amx->param_count = 0;
    } else if (static_cast<std::int64_t>(hea) + kStackMargin > stk) {
        return AMX_ERROR_STACK_HEAP;
    }

    // A call made while another run sleeps must not cost the sleeper its continuation.
    const bool nested = !continuing && amx->sleeping;
    const Continuation saved{amx->cip, amx->frame, amx->saved_pri, amx->saved_alt, amx->reset_stack, amx->reset_heap};
    amx->sleeping = 0;

    const Slot* ip = base + start / 4;
    int rc = AMX_ERROR_NONE;
    cell op, addr, value;

#define OPERAND() static_cast<cell>(*ip++)
#define CIP() static_cast<cell>((ip - base) * 4)
#define FAIL(code)                                                                                                     \
    do {                                                                                                               \
        rc = (code);                                                                                                   \
        goto fail_reset;                                                                                               \
    } while (0)
#define FAIL_KEEP(code)                                                                                                \
    do {                                                                                                               \
        rc = (code);                                                                                                   \
        goto fail_keep;                                                                                                \
    } while (0)
    // A cell address must lie inside the memory and outside the free gap between heap and stack.
    // The stack, where most accesses go, is tested first: two compares and no arithmetic.
#define CHECK_ADDR(a)                                                                                                  \
    if ((static_cast<ucell>(a) < static_cast<ucell>(stk) || static_cast<ucell>(a) > lastCell) &&                      \
        (static_cast<ucell>(a) > lastCell ||                                                                           \
         static_cast<ucell>(a) - static_cast<ucell>(hea) < static_cast<ucell>(stk) - static_cast<ucell>(hea)))        \
    FAIL(AMX_ERROR_MEMORY_ACCESS)
#define LOAD(a) readCell(data + static_cast<ucell>(a))
#define STORE(a, v) writeCell(data + static_cast<ucell>(a), (v))
#define PUSH(v)                                                                                                        \
    do {                                                                                                               \
        if (static_cast<ucell>(stk - hea) < 4u)                                                                        \
            FAIL(AMX_ERROR_STACK_HEAP);                                                                                \
        stk -= 4;                                                                                                      \
        STORE(stk, (v));                                                                                               \
    } while (0)
#define POP(v)                                                                                                         \
    do {                                                                                                               \
        if (static_cast<ucell>(stk) > lastCell)                                                                        \
            FAIL(AMX_ERROR_STACK_LOW);                                                                                 \
        (v) = LOAD(stk);                                                                                               \
        stk += 4;                                                                                                      \
    } while (0)
#define JUMP_IF(cond)                                                                                                  \
    do {                                                                                                               \
        if (cond)                                                                                                      \
            ip = reinterpret_cast<const Slot*>(*ip);                                                                   \
        else                                                                                                           \
            ++ip;                                                                                                      \
    } while (0)
#define SAVE_FOR_SLEEP()                                                                                               \
    do {                                                                                                               \
        amx->saved_pri = pri;                                                                                          \
        amx->saved_alt = alt;                                                                                          \
        amx->reset_stack = resetStk;                                                                                   \
        amx->reset_heap = resetHea;                                                                                    \
        amx->sleeping = 1;                                                                                             \
        rc = AMX_ERROR_SLEEP;                                                                                          \
        goto finish;                                                                                                   \
    } while (0)

#ifdef KESTREL_FUZZING
#define BUDGET()                                                                                                       \
    if (g_instructionBudget >= 0 && --g_instructionBudget < 0)                                                         \
    FAIL(AMX_ERROR_EXIT)
#else
#define BUDGET()
#endif

#ifdef AMX_THREADED
#define OPCODE(name) op_##name:
#define NEXT()                                                                                                         \
    do {                                                                                                               \
        BUDGET();                                                                                                      \
        goto* reinterpret_cast<void*>(*ip++);                                                                    \
    } while (0)
    NEXT();
#else
#define OPCODE(name) case AMX_OP_##name:
#define NEXT() goto dispatch
dispatch:
    BUDGET();
    switch (*ip++) {
#endif

    OPCODE(LOAD_PRI) addr = OPERAND(); CHECK_ADDR(addr); pri = LOAD(addr); NEXT();
    OPCODE(LOAD_ALT) addr = OPERAND(); CHECK_ADDR(addr); alt = LOAD(addr); NEXT();
    OPCODE(LOAD_S_PRI) addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); pri = LOAD(addr); NEXT();
    OPCODE(LOAD_S_ALT) addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); alt = LOAD(addr); NEXT();
    OPCODE(LREF_PRI) addr = OPERAND(); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); pri = LOAD(addr); NEXT();
    OPCODE(LREF_ALT) addr = OPERAND(); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); alt = LOAD(addr); NEXT();
    OPCODE(LREF_S_PRI)
        addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); pri = LOAD(addr); NEXT();
    OPCODE(LREF_S_ALT)
        addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); alt = LOAD(addr); NEXT();
    OPCODE(LOAD_I) CHECK_ADDR(pri); pri = LOAD(pri); NEXT();
    OPCODE(LODB_I)
        op = OPERAND();
        CHECK_ADDR(pri);
        if (op == 1) {
            pri = data[static_cast<ucell>(pri)];
        } else if (op == 2) {
            std::uint16_t half;
            std::memcpy(&half, data + static_cast<ucell>(pri), 2);
            pri = half;
        } else if (op == 4) {
            pri = LOAD(pri);
        }
        NEXT();
    OPCODE(CONST_PRI) pri = OPERAND(); NEXT();
    OPCODE(CONST_ALT) alt = OPERAND(); NEXT();
    OPCODE(ADDR_PRI) pri = addWrap(frm, OPERAND()); NEXT();
    OPCODE(ADDR_ALT) alt = addWrap(frm, OPERAND()); NEXT();
    OPCODE(STOR_PRI) addr = OPERAND(); CHECK_ADDR(addr); STORE(addr, pri); NEXT();
    OPCODE(STOR_ALT) addr = OPERAND(); CHECK_ADDR(addr); STORE(addr, alt); NEXT();
    OPCODE(STOR_S_PRI) addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); STORE(addr, pri); NEXT();
    OPCODE(STOR_S_ALT) addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); STORE(addr, alt); NEXT();
    OPCODE(SREF_PRI) addr = OPERAND(); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); STORE(addr, pri); NEXT();
    OPCODE(SREF_ALT) addr = OPERAND(); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); STORE(addr, alt); NEXT();
    OPCODE(SREF_S_PRI)
        addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); STORE(addr, pri); NEXT();
    OPCODE(SREF_S_ALT)
        addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); STORE(addr, alt); NEXT();
    OPCODE(STOR_I) CHECK_ADDR(alt); STORE(alt, pri); NEXT();
    OPCODE(STRB_I)
        op = OPERAND();
        CHECK_ADDR(alt);
        if (op == 1) {
            data[static_cast<ucell>(alt)] = static_cast<unsigned char>(pri);
        } else if (op == 2) {
            const auto half = static_cast<std::uint16_t>(pri);
            std::memcpy(data + static_cast<ucell>(alt), &half, 2);
        } else if (op == 4) {
            STORE(alt, pri);
        }
        NEXT();
    OPCODE(LIDX) addr = addWrap(alt, mulWrap(pri, 4)); CHECK_ADDR(addr); pri = LOAD(addr); NEXT();
    OPCODE(LIDX_B) addr = addWrap(alt, shiftLeft(pri, OPERAND())); CHECK_ADDR(addr); pri = LOAD(addr); NEXT();
    OPCODE(IDXADDR) pri = addWrap(alt, mulWrap(pri, 4)); NEXT();
    OPCODE(IDXADDR_B) pri = addWrap(alt, shiftLeft(pri, OPERAND())); NEXT();
    OPCODE(ALIGN_PRI) op = OPERAND(); if (op <= 3) pri ^= subWrap(4, op); NEXT();
    OPCODE(ALIGN_ALT) op = OPERAND(); if (op <= 3) alt ^= subWrap(4, op); NEXT();
    OPCODE(LCTRL)
        switch (OPERAND()) {
        case 0: pri = header(amx)->cod; break;
        case 1: pri = header(amx)->dat; break;
        case 2: pri = hea; break;
        case 3: pri = STP; break;
        case 4: pri = stk; break;
        case 5: pri = frm; break;
        case 6: pri = CIP(); break;
        default: break;
        }
        NEXT();
    OPCODE(SCTRL)
        // Registers set from a script keep the machine's invariants: heap and stack inside the
        // memory with the margin between them, jumps to instruction starts.
        switch (OPERAND()) {
        case 2:
            if (pri % 4 != 0)
                FAIL(AMX_ERROR_MEMORY_ACCESS);
            if (pri < HEAP_BOTTOM)
                FAIL(AMX_ERROR_HEAP_LOW);
            if (static_cast<std::int64_t>(pri) + kStackMargin > stk)
                FAIL(AMX_ERROR_STACK_HEAP);
            hea = pri;
            break;
        case 4:
            if (pri % 4 != 0)
                FAIL(AMX_ERROR_MEMORY_ACCESS);
            if (pri > STP)
                FAIL(AMX_ERROR_STACK_LOW);
            if (static_cast<std::int64_t>(hea) + kStackMargin > pri)
                FAIL(AMX_ERROR_STACK_HEAP);
            stk = pri;
            break;
        case 5: frm = pri; break;
        case 6:
            if (!isTarget(pri))
                FAIL(AMX_ERROR_MEMORY_ACCESS);
            ip = SLOT_AT(pri);
            break;
        default: break;
        }
        NEXT();
    OPCODE(MOVE_PRI) pri = alt; NEXT();
    OPCODE(MOVE_ALT) alt = pri; NEXT();
    OPCODE(XCHG) value = pri; pri = alt; alt = value; NEXT();
    OPCODE(PUSH_PRI) PUSH(pri); NEXT();
    OPCODE(PUSH_ALT) PUSH(alt); NEXT();
    OPCODE(PUSH_R)
        op = OPERAND();
        if (op > 0) {
            if (static_cast<std::int64_t>(stk) - 4 * static_cast<std::int64_t>(op) < hea)
                FAIL(AMX_ERROR_STACK_HEAP);
            while (op-- > 0) {
                stk -= 4;
                STORE(stk, pri);
            }
        }
        NEXT();
    OPCODE(PUSH_C) value = OPERAND(); PUSH(value); NEXT();
    OPCODE(PUSH) addr = OPERAND(); CHECK_ADDR(addr); value = LOAD(addr); PUSH(value); NEXT();
    OPCODE(PUSH_S) addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); value = LOAD(addr); PUSH(value); NEXT();
    OPCODE(POP_PRI) POP(pri); NEXT();
    OPCODE(POP_ALT) POP(alt); NEXT();
    // Stack and heap move by whole cells only, so natives always see aligned arguments.
    OPCODE(STACK) {
        op = OPERAND();
        if (op % 4 != 0)
            FAIL(AMX_ERROR_MEMORY_ACCESS);
        const std::int64_t next = static_cast<std::int64_t>(stk) + op;
        alt = stk;
        if (static_cast<std::int64_t>(hea) + kStackMargin > next)
            FAIL_KEEP(AMX_ERROR_STACK_HEAP);
        if (next > STP)
            FAIL_KEEP(AMX_ERROR_STACK_LOW);
        stk = static_cast<cell>(next);
        NEXT();
    }
    OPCODE(HEAP) {
        op = OPERAND();
        if (op % 4 != 0)
            FAIL(AMX_ERROR_MEMORY_ACCESS);
        const std::int64_t next = static_cast<std::int64_t>(hea) + op;
        alt = hea;
        if (next + kStackMargin > stk)
            FAIL_KEEP(AMX_ERROR_STACK_HEAP);
        if (next < HEAP_BOTTOM)
            FAIL_KEEP(AMX_ERROR_HEAP_LOW);
        hea = static_cast<cell>(next);
        NEXT();
    }
    OPCODE(PROC)
        // One test when the margin holds after the push; otherwise the push and its tests in order.
        if (static_cast<std::int64_t>(hea) + kStackMargin > static_cast<std::int64_t>(stk) - 4) {
            if (static_cast<ucell>(stk - hea) < 4u)
                FAIL_KEEP(AMX_ERROR_STACK_HEAP);
            stk -= 4;
            STORE(stk, frm);
            FAIL_KEEP(AMX_ERROR_STACK_HEAP);
        }
        stk -= 4;
        STORE(stk, frm);
        frm = stk;
        NEXT();
    OPCODE(RET)
        POP(frm);
        POP(addr);
        if (!isTarget(addr))
            FAIL(AMX_ERROR_MEMORY_ACCESS);
        ip = SLOT_AT(addr);
        NEXT();
    OPCODE(RETN) {
        cell bytes;
        if (static_cast<std::uint64_t>(static_cast<ucell>(stk)) + 8 <= lastCell) {
            // Frame, return address and argument bytes all lie on the stack: one test for three pops.
            frm = LOAD(stk);
            addr = LOAD(stk + 4);
            bytes = LOAD(stk + 8);
            stk += 8;
            if (!isTarget(addr))
                FAIL(AMX_ERROR_MEMORY_ACCESS);
        } else {
            POP(frm);
            POP(addr);
            if (!isTarget(addr))
                FAIL(AMX_ERROR_MEMORY_ACCESS);
            if (static_cast<ucell>(stk) > lastCell)
                FAIL(AMX_ERROR_STACK_LOW);
            bytes = LOAD(stk);
        }
        if (bytes % 4 != 0)
            FAIL(AMX_ERROR_MEMORY_ACCESS);
        const std::int64_t next = static_cast<std::int64_t>(stk) + bytes + 4;
        if (next > STP)
            FAIL(AMX_ERROR_STACK_LOW);
        if (next < hea)
            FAIL(AMX_ERROR_STACK_HEAP);
        stk = static_cast<cell>(next);
        ip = SLOT_AT(addr);
        NEXT();
    }
    OPCODE(CALL) value = static_cast<cell>((ip + 1 - base) * 4); PUSH(value); ip = reinterpret_cast<const Slot*>(*ip); NEXT();
    OPCODE(JUMP) ip = reinterpret_cast<const Slot*>(*ip); NEXT();
    OPCODE(JREL) {
        op = OPERAND();
        const std::int64_t target = static_cast<std::int64_t>(CIP()) + op;
        if (!isTarget(target))
            FAIL(AMX_ERROR_MEMORY_ACCESS);
        ip = SLOT_AT(target);
        NEXT();
    }
    OPCODE(JZER) JUMP_IF(pri == 0); NEXT();
    OPCODE(JNZ) JUMP_IF(pri != 0); NEXT();
    OPCODE(JEQ) JUMP_IF(pri == alt); NEXT();
    OPCODE(JNEQ) JUMP_IF(pri != alt); NEXT();
    OPCODE(JLESS) JUMP_IF(static_cast<ucell>(pri) < static_cast<ucell>(alt)); NEXT();
    OPCODE(JLEQ) JUMP_IF(static_cast<ucell>(pri) <= static_cast<ucell>(alt)); NEXT();
    OPCODE(JGRTR) JUMP_IF(static_cast<ucell>(pri) > static_cast<ucell>(alt)); NEXT();
    OPCODE(JGEQ) JUMP_IF(static_cast<ucell>(pri) >= static_cast<ucell>(alt)); NEXT();
    OPCODE(JSLESS) JUMP_IF(pri < alt); NEXT();
    OPCODE(JSLEQ) JUMP_IF(pri <= alt); NEXT();
    OPCODE(JSGRTR) JUMP_IF(pri > alt); NEXT();
    OPCODE(JSGEQ) JUMP_IF(pri >= alt); NEXT();
    OPCODE(SHL) pri = shiftLeft(pri, alt); NEXT();
    OPCODE(SHR) pri = shiftRight(pri, alt); NEXT();
    OPCODE(SSHR) pri = shiftRightSigned(pri, alt); NEXT();
    OPCODE(SHL_C_PRI) pri = shiftLeft(pri, OPERAND()); NEXT();
    OPCODE(SHL_C_ALT) alt = shiftLeft(alt, OPERAND()); NEXT();
    OPCODE(SHR_C_PRI) pri = shiftRight(pri, OPERAND()); NEXT();
    OPCODE(SHR_C_ALT) alt = shiftRight(alt, OPERAND()); NEXT();
    OPCODE(SMUL) pri = mulWrap(pri, alt); NEXT();
    OPCODE(SDIV) if (alt == 0) FAIL(AMX_ERROR_DIVIDE); floorDivide(pri, alt, pri, alt); NEXT();
    OPCODE(SDIV_ALT) if (pri == 0) FAIL(AMX_ERROR_DIVIDE); floorDivide(alt, pri, pri, alt); NEXT();
    OPCODE(UMUL) pri = mulWrap(pri, alt); NEXT();
    OPCODE(UDIV)
        if (alt == 0)
            FAIL(AMX_ERROR_DIVIDE);
        value = static_cast<cell>(static_cast<ucell>(pri) % static_cast<ucell>(alt));
        pri = static_cast<cell>(static_cast<ucell>(pri) / static_cast<ucell>(alt));
        alt = value;
        NEXT();
    OPCODE(UDIV_ALT)
        if (pri == 0)
            FAIL(AMX_ERROR_DIVIDE);
        value = static_cast<cell>(static_cast<ucell>(alt) % static_cast<ucell>(pri));
        pri = static_cast<cell>(static_cast<ucell>(alt) / static_cast<ucell>(pri));
        alt = value;
        NEXT();
    OPCODE(ADD) pri = addWrap(pri, alt); NEXT();
    OPCODE(SUB) pri = subWrap(pri, alt); NEXT();
    OPCODE(SUB_ALT) pri = subWrap(alt, pri); NEXT();
    OPCODE(AND) pri &= alt; NEXT();
    OPCODE(OR) pri |= alt; NEXT();
    OPCODE(XOR) pri ^= alt; NEXT();
    OPCODE(NOT) pri = pri == 0 ? 1 : 0; NEXT();
    OPCODE(NEG) pri = subWrap(0, pri); NEXT();
    OPCODE(INVERT) pri = ~pri; NEXT();
    OPCODE(ADD_C) pri = addWrap(pri, OPERAND()); NEXT();
    OPCODE(SMUL_C) pri = mulWrap(pri, OPERAND()); NEXT();
    OPCODE(ZERO_PRI) pri = 0; NEXT();
    OPCODE(ZERO_ALT) alt = 0; NEXT();
    OPCODE(ZERO) addr = OPERAND(); CHECK_ADDR(addr); STORE(addr, 0); NEXT();
    OPCODE(ZERO_S) addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); STORE(addr, 0); NEXT();
    OPCODE(SIGN_PRI) if ((pri & 0xFF) > 0x7F) pri = static_cast<cell>(static_cast<ucell>(pri) | 0xFFFFFF00u); NEXT();
    OPCODE(SIGN_ALT) if ((alt & 0xFF) > 0x7F) alt = static_cast<cell>(static_cast<ucell>(alt) | 0xFFFFFF00u); NEXT();
    OPCODE(EQ) pri = pri == alt; NEXT();
    OPCODE(NEQ) pri = pri != alt; NEXT();
    OPCODE(LESS) pri = static_cast<ucell>(pri) < static_cast<ucell>(alt); NEXT();
    OPCODE(LEQ) pri = static_cast<ucell>(pri) <= static_cast<ucell>(alt); NEXT();
    OPCODE(GRTR) pri = static_cast<ucell>(pri) > static_cast<ucell>(alt); NEXT();
    OPCODE(GEQ) pri = static_cast<ucell>(pri) >= static_cast<ucell>(alt); NEXT();
    OPCODE(SLESS) pri = pri < alt; NEXT();
    OPCODE(SLEQ) pri = pri <= alt; NEXT();
    OPCODE(SGRTR) pri = pri > alt; NEXT();
    OPCODE(SGEQ) pri = pri >= alt; NEXT();
    OPCODE(EQ_C_PRI) pri = pri == OPERAND(); NEXT();
    OPCODE(EQ_C_ALT) pri = alt == OPERAND(); NEXT();
    OPCODE(INC_PRI) pri = addWrap(pri, 1); NEXT();
    OPCODE(INC_ALT) alt = addWrap(alt, 1); NEXT();
    OPCODE(INC) addr = OPERAND(); CHECK_ADDR(addr); STORE(addr, addWrap(LOAD(addr), 1)); NEXT();
    OPCODE(INC_S) addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); STORE(addr, addWrap(LOAD(addr), 1)); NEXT();
    OPCODE(INC_I) CHECK_ADDR(pri); STORE(pri, addWrap(LOAD(pri), 1)); NEXT();
    OPCODE(DEC_PRI) pri = subWrap(pri, 1); NEXT();
    OPCODE(DEC_ALT) alt = subWrap(alt, 1); NEXT();
    OPCODE(DEC) addr = OPERAND(); CHECK_ADDR(addr); STORE(addr, subWrap(LOAD(addr), 1)); NEXT();
    OPCODE(DEC_S) addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); STORE(addr, subWrap(LOAD(addr), 1)); NEXT();
    OPCODE(DEC_I) CHECK_ADDR(pri); STORE(pri, subWrap(LOAD(pri), 1)); NEXT();

// A byte range: its start is a cell address, its end lies outside the gap and not above STP.
#define CHECK_RANGE(start, bytes)                                                                                      \
    do {                                                                                                               \
        CHECK_ADDR(start);                                                                                             \
        const std::int64_t end_ = static_cast<std::int64_t>(start) + (bytes);                                          \
        if ((bytes) < 0 || (hea < end_ && end_ < stk) || end_ > STP)                                                   \
            FAIL(AMX_ERROR_MEMORY_ACCESS);                                                                             \
    } while (0)
    OPCODE(MOVS)
        op = OPERAND();
        CHECK_RANGE(pri, op);
        CHECK_RANGE(alt, op);
        std::memmove(data + static_cast<ucell>(alt), data + static_cast<ucell>(pri), static_cast<std::size_t>(op));
        NEXT();
    OPCODE(CMPS) {
        op = OPERAND();
        CHECK_RANGE(pri, op);
        CHECK_RANGE(alt, op);
        const unsigned char* left = data + static_cast<ucell>(alt);
        const unsigned char* right = data + static_cast<ucell>(pri);
        pri = 0;
        for (cell i = 0; i < op; ++i) {
            if (left[i] != right[i]) {
                pri = static_cast<cell>(left[i]) - static_cast<cell>(right[i]);
                break;
            }
        }
        NEXT();
    }
    OPCODE(FILL)
        op = OPERAND();
        CHECK_RANGE(alt, op);
        for (cell i = 0; i < op / 4; ++i)
            STORE(static_cast<ucell>(alt) + 4u * static_cast<ucell>(i), pri);
        NEXT();
    OPCODE(HALT)
        op = OPERAND();
        if (result)
            *result = pri;
        amx->frame = frm;
        amx->saved_pri = pri;
        amx->saved_alt = alt;
        amx->cip = CIP();
        if (op == AMX_ERROR_SLEEP) {
            amx->stack_ptr = stk;
            amx->heap_top = hea;
            SAVE_FOR_SLEEP();
        }
        amx->stack_ptr = resetStk;
        amx->heap_top = resetHea;
        rc = op;
        goto finish;
    OPCODE(BOUNDS) op = OPERAND(); if (static_cast<ucell>(pri) > static_cast<ucell>(op)) FAIL(AMX_ERROR_BOUNDS); NEXT();
    OPCODE(SYSREQ_PRI) op = pri; goto native_call;
    OPCODE(SYSREQ_C) op = OPERAND(); goto native_call;
native_call: {
        amx->cip = CIP();
        amx->heap_top = hea;
        amx->frame = frm;
        amx->stack_ptr = stk;
        cell returned = pri; // a local of its own: an address taken would keep `value` out of registers
        const int err =
            amx->callback(amx, op, &returned, reinterpret_cast<const cell*>(data + static_cast<ucell>(stk)));
        pri = returned;
        if (err == AMX_ERROR_SLEEP)
            SAVE_FOR_SLEEP();
        if (err != AMX_ERROR_NONE)
            FAIL(err);
        NEXT();
    }
    OPCODE(SYSREQ_D) {
        // Only the binding patch makes this instruction; its operand is the bound function.
        const auto function = reinterpret_cast<AMXNativeFunction>(*ip++);
        amx->cip = CIP();
        amx->heap_top = hea;
        amx->frame = frm;
        amx->stack_ptr = stk;
        amx->error = AMX_ERROR_NONE;
        pri = function(amx, reinterpret_cast<const cell*>(data + static_cast<ucell>(stk)));
        if (amx->error == AMX_ERROR_SLEEP)
            SAVE_FOR_SLEEP();
        if (amx->error != AMX_ERROR_NONE)
            FAIL(amx->error);
        NEXT();
    }
    OPCODE(LINE) ip += 2; NEXT();
    OPCODE(SRANGE) ip += 2; NEXT();
    OPCODE(SYMTAG) ip += 1; NEXT();
    OPCODE(SYMBOL) ip = reinterpret_cast<const Slot*>(*ip); NEXT();
    OPCODE(SWITCH) {
        const Slot* table = reinterpret_cast<const Slot*>(*ip);
        const cell records = static_cast<cell>(table[1]);
        ip = reinterpret_cast<const Slot*>(table[2]);
        for (cell i = 0; i < records; ++i) {
            if (static_cast<cell>(table[3 + 2 * i]) == pri) {
                ip = reinterpret_cast<const Slot*>(table[4 + 2 * i]);
                break;
            }
        }
        NEXT();
    }
    OPCODE(SWAP_PRI)
        if (static_cast<ucell>(stk) > lastCell)
            FAIL(AMX_ERROR_STACK_LOW);
        value = LOAD(stk); STORE(stk, pri); pri = value;
        NEXT();
    OPCODE(SWAP_ALT)
        if (static_cast<ucell>(stk) > lastCell)
            FAIL(AMX_ERROR_STACK_LOW);
        value = LOAD(stk); STORE(stk, alt); alt = value;
        NEXT();
    OPCODE(PUSHADDR) value = addWrap(frm, OPERAND()); PUSH(value); NEXT();
    OPCODE(NOP) NEXT();
    OPCODE(BREAK)
        if (amx->debug_hook) {
            amx->frame = frm;
            amx->stack_ptr = stk;
            amx->heap_top = hea;
            amx->cip = CIP();
            const int err = amx->debug_hook(amx);
            if (err == AMX_ERROR_SLEEP)
                SAVE_FOR_SLEEP();
            if (err != AMX_ERROR_NONE)
                FAIL(err);
        }
        NEXT();
#ifdef AMX_THREADED
#define FUSED(a, b) fused_##a##_##b:
#define FUSED_CALL1_LABEL fused_call1:
#else
#define FUSED(a, b) case AMX_OPCODE_COUNT + 1 + FUSED_##a##_##b:
#define FUSED_CALL1_LABEL case AMX_OPCODE_COUNT + 1 + FUSED_CALL1:
#endif
    // ip points at the first instruction's operand (or, without one, at the second opcode).
    FUSED(LOAD_S_PRI, LOAD_S_ALT)
        addr = addWrap(frm, static_cast<cell>(ip[0])); CHECK_ADDR(addr); pri = LOAD(addr);
        addr = addWrap(frm, static_cast<cell>(ip[2])); CHECK_ADDR(addr); alt = LOAD(addr);
        ip += 3;
        NEXT();
    FUSED(LOAD_S_PRI, CONST_ALT)
        addr = addWrap(frm, static_cast<cell>(ip[0])); CHECK_ADDR(addr); pri = LOAD(addr);
        alt = static_cast<cell>(ip[2]);
        ip += 3;
        NEXT();
    FUSED(ADD, STOR_S_PRI)
        pri = addWrap(pri, alt);
        addr = addWrap(frm, static_cast<cell>(ip[1])); CHECK_ADDR(addr); STORE(addr, pri);
        ip += 2;
        NEXT();
    FUSED(INC_S, JUMP)
        addr = addWrap(frm, static_cast<cell>(ip[0])); CHECK_ADDR(addr); STORE(addr, addWrap(LOAD(addr), 1));
        ip = reinterpret_cast<const Slot*>(ip[2]);
        NEXT();
    FUSED(PUSH_C, CALL)
        value = static_cast<cell>(ip[0]);
        PUSH(value);
        value = static_cast<cell>((ip + 3 - base) * 4);
        PUSH(value);
        ip = reinterpret_cast<const Slot*>(ip[2]);
        NEXT();
    FUSED_CALL1_LABEL
        // push.pri, push.c n, call: a call with one argument
        if (static_cast<ucell>(stk - hea) < 12u)
            goto fused_call1_slow;
        STORE(stk - 4, pri);
        STORE(stk - 8, static_cast<cell>(ip[1]));
        STORE(stk - 12, static_cast<cell>((ip + 4 - base) * 4));
        stk -= 12;
        ip = reinterpret_cast<const Slot*>(ip[3]);
        NEXT();
    fused_call1_slow:
        // Too little room for all three: the pushes one by one fail where the instructions would.
        PUSH(pri);
        value = static_cast<cell>(ip[1]);
        PUSH(value);
        FAIL(AMX_ERROR_STACK_HEAP);
    FUSED(PUSH_PRI, PUSH_S)
        PUSH(pri);
        addr = addWrap(frm, static_cast<cell>(ip[1])); CHECK_ADDR(addr); value = LOAD(addr); PUSH(value);
        ip += 2;
        NEXT();
    FUSED(PUSH_S, PUSH_S)
        addr = addWrap(frm, static_cast<cell>(ip[0])); CHECK_ADDR(addr); value = LOAD(addr); PUSH(value);
        addr = addWrap(frm, static_cast<cell>(ip[2])); CHECK_ADDR(addr); value = LOAD(addr); PUSH(value);
        ip += 3;
        NEXT();
    FUSED(LOAD_S_PRI, ADD_C)
        addr = addWrap(frm, static_cast<cell>(ip[0])); CHECK_ADDR(addr);
        pri = addWrap(LOAD(addr), static_cast<cell>(ip[2]));
        ip += 3;
        NEXT();
    FUSED(POP_ALT, ADD)
        POP(alt);
        pri = addWrap(pri, alt);
        ip += 1;
        NEXT();
    FUSED(PUSH_C, PUSH_C)
        if (static_cast<ucell>(stk - hea) < 8u)
            FAIL(AMX_ERROR_STACK_HEAP);
        STORE(stk - 4, static_cast<cell>(ip[0]));
        STORE(stk - 8, static_cast<cell>(ip[2]));
        stk -= 8;
        ip += 3;
        NEXT();
    FUSED(PUSH_PRI, PUSH_C)
        PUSH(pri);
        value = static_cast<cell>(ip[1]);
        PUSH(value);
        ip += 2;
        NEXT();
#ifdef AMX_THREADED
#define FUSED_TEST(jump) fused_test_##jump:
#else
#define FUSED_TEST(jump) case AMX_OPCODE_COUNT + 1 + FUSED_TEST_##jump:
#endif
#define AMX_FUSED_TEST_CODE(jump, cmp) \
    FUSED_TEST(jump) \
        addr = addWrap(frm, static_cast<cell>(ip[0])); CHECK_ADDR(addr); pri = LOAD(addr); \
        alt = static_cast<cell>(ip[2]); \
        ip = pri cmp alt ? reinterpret_cast<const Slot*>(ip[4]) : ip + 5; \
        NEXT();
    AMX_FUSED_TESTS(AMX_FUSED_TEST_CODE)
#undef AMX_FUSED_TEST_CODE
#ifdef AMX_THREADED
#define FUSED_LOOP(jump) fused_loop_##jump:
#define FUSED_ADD_LOOP(jump) fused_add_loop_##jump:
#define FUSED_ADD_LOCALS_LABEL fused_add_locals:
#else
#define FUSED_LOOP(jump) case AMX_OPCODE_COUNT + 1 + FUSED_LOOP_##jump:
#define FUSED_ADD_LOOP(jump) case AMX_OPCODE_COUNT + 1 + FUSED_ADD_LOOP_##jump:
#define FUSED_ADD_LOCALS_LABEL case AMX_OPCODE_COUNT + 1 + FUSED_ADD_LOCALS:
#endif
    // ip points at inc.s's operand; ip[2] is the loop test t, whose local is the same one, so
    // the stepped value is its pri: t[3] its constant, t[5] where it jumps, t + 6 what follows.
#define AMX_FUSED_LOOP_CODE(jump, cmp) \
    FUSED_LOOP(jump) loop_##jump: { \
        addr = addWrap(frm, static_cast<cell>(ip[0])); CHECK_ADDR(addr); \
        pri = addWrap(LOAD(addr), 1); STORE(addr, pri); \
        const Slot* test = reinterpret_cast<const Slot*>(ip[2]); \
        alt = static_cast<cell>(test[3]); \
        ip = pri cmp alt ? reinterpret_cast<const Slot*>(test[5]) : test + 6; \
        NEXT(); \
    }
    AMX_FUSED_TESTS(AMX_FUSED_LOOP_CODE)
#undef AMX_FUSED_LOOP_CODE
#define ADD_LOCALS()                                                                                                   \
    addr = addWrap(frm, static_cast<cell>(ip[0])); CHECK_ADDR(addr); pri = LOAD(addr);                                 \
    addr = addWrap(frm, static_cast<cell>(ip[2])); CHECK_ADDR(addr); alt = LOAD(addr);                                 \
    pri = addWrap(pri, alt);                                                                                           \
    addr = addWrap(frm, static_cast<cell>(ip[5])); CHECK_ADDR(addr); STORE(addr, pri)
    FUSED_ADD_LOCALS_LABEL
        ADD_LOCALS();
        ip += 6;
        NEXT();
    // A loop whose body is a sum of locals: the sum, then the loop end (above), on one dispatch.
    // ip + 7 is the loop end's inc.s operand. When the loop comes back to this very instruction
    // and it adds the counter into another local, the loop runs on in registers: nothing in it
    // moves the frame, the stack or the heap, so the address tests just passed hold for every
    // further pass, and no other instruction runs until it ends. Memory and registers end as
    // the instructions would leave them.
#define AMX_FUSED_ADD_LOOP_CODE(jump, cmp) \
    FUSED_ADD_LOOP(jump) { \
        const Slot* const self = ip - 1; \
        ADD_LOCALS(); \
        ip += 7; \
        if (!kSelfLoops) \
            goto loop_##jump; \
        addr = addWrap(frm, static_cast<cell>(ip[0])); CHECK_ADDR(addr); \
        pri = addWrap(LOAD(addr), 1); STORE(addr, pri); \
        const Slot* const test = reinterpret_cast<const Slot*>(ip[2]); \
        alt = static_cast<cell>(test[3]); \
        const Slot* const taken = reinterpret_cast<const Slot*>(test[5]); \
        ip = pri cmp alt ? taken : test + 6; \
        if (ip == self && (taken == self) != (test + 6 == self) && \
            sumsCounter(static_cast<cell>(self[1]), static_cast<cell>(self[3]), static_cast<cell>(self[6]), \
                        static_cast<cell>(self[8]))) { \
            const bool goOn = taken == self; \
            const ucell sumAt = static_cast<ucell>(addWrap(frm, static_cast<cell>(self[6]))); \
            ucell sum = static_cast<ucell>(LOAD(sumAt)); \
            ucell counter = static_cast<ucell>(pri); \
            do { \
                sum += counter; \
                ++counter; \
            } while ((static_cast<cell>(counter) cmp alt) == goOn); \
            STORE(sumAt, static_cast<cell>(sum)); \
            pri = static_cast<cell>(counter); \
            STORE(addr, pri); \
            ip = goOn ? test + 6 : taken; \
        } \
        NEXT(); \
    }
    AMX_FUSED_TESTS(AMX_FUSED_ADD_LOOP_CODE)
#undef AMX_FUSED_ADD_LOOP_CODE
#undef ADD_LOCALS
#undef FUSED_LOOP
#undef FUSED_ADD_LOOP
#undef FUSED_ADD_LOCALS_LABEL
#undef FUSED_TEST
#undef FUSED_CALL1_LABEL
#undef FUSED
    OPCODE(NONE)
    OPCODE(CALL_PRI)
    OPCODE(JUMP_PRI)
    OPCODE(FILE)
    OPCODE(CASETBL)
#ifdef AMX_THREADED
op_invalid:
#else
    default:
#endif
        FAIL(AMX_ERROR_INVALID_INSTRUCTION);
#ifndef AMX_THREADED
    }
#endif

fail_keep:
    // STACK, HEAP and PROC leave the registers in the instance as they were, unless a sleeping
    // run waits below: then the stack it will resume with must be restored.
    if (nested) {
        amx->stack_ptr = resetStk;
        amx->heap_top = resetHea;
    }
    goto finish;
fail_reset:
    amx->stack_ptr = resetStk;
    amx->heap_top = resetHea;
finish:
    if (nested && rc != AMX_ERROR_SLEEP) {
        amx->cip = saved.cip;
        amx->frame = saved.frame;
        amx->saved_pri = saved.pri;
        amx->saved_alt = saved.alt;
        amx->reset_stack = saved.resetStack;
        amx->reset_heap = saved.resetHeap;
        amx->sleeping = 1;
    }
    return rc;

#undef OPERAND
#undef CIP
#undef FAIL
#undef FAIL_KEEP
#undef CHECK_ADDR
#undef CHECK_RANGE
#undef LOAD
#undef STORE
#undef PUSH
#undef POP
#undef JUMP_IF
#undef SAVE_FOR_SLEEP
#undef BUDGET
#undef STP
#undef SLOT_AT
#undef HEAP_BOTTOM
#undef OPCODE
#undef NEXT
}

#ifdef AMX_THREADED
#pragma GCC diagnostic pop
#endif

} // namespace amxinternal

int amx_Exec(AMX* amx, cell* result, int index) { return runMachine(amx, result, index, nullptr); }
