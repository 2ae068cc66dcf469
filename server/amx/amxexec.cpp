/*
 * Runs prepared script code: runMachine checks the instance, sets up or resumes a stack frame,
 * then carries out one instruction after another until a halt, an error or a sleep. Code is an
 * array of slots, one per 4-byte code cell; opcode slots hold handler references and direct jumps
 * hold slot pointers. The machine registers live in locals, so they are written to the instance
 * before a native or the debug hook is called. The slots must have been prepared with the table
 * this same function hands out. amx_Exec is the way in for a host.
 */
#include "amxinternal.h"

#include <climits>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// The interpreter

#ifdef KESTREL_FUZZING
static long g_instructionBudget = -1; // fuzz builds only: every run ends
// Tells a run ended by the budget from a script that halts with AMX_ERROR_EXIT itself.
static bool g_budgetSpent = false;
// A budget of 3 lets three dispatches through and stops at the fourth; a negative one sets no
// limit. A fused handler counts as one dispatch, however many instructions it covers.
void amx_SetInstructionBudget(long budget)
{
    g_instructionBudget = budget;
    g_budgetSpent = false;
}
bool amx_InstructionBudgetSpent() { return g_budgetSpent; }
#endif

using namespace amxinternal;

#ifdef AMX_COUNT_FUSED_RUNS
// Counts how often each fused handler is entered, indexed by its FUSED_ number.
std::uint64_t amxinternal::fusedRunEntries[FUSED_COUNT] = {};
#endif

namespace {

// Cells wrap modulo 2^32. Signed overflow is undefined in C++, so these three work on unsigned
// values and cast back: 2147483647 plus 1 gives -2147483648.
inline cell addWrap(cell a, cell b) { return static_cast<cell>(static_cast<ucell>(a) + static_cast<ucell>(b)); }
inline cell subWrap(cell a, cell b) { return static_cast<cell>(static_cast<ucell>(a) - static_cast<ucell>(b)); }
inline cell mulWrap(cell a, cell b) { return static_cast<cell>(static_cast<ucell>(a) * static_cast<ucell>(b)); }
// Shift counts of 32 or more (or negative) shift every bit out.
inline cell shiftLeft(cell v, cell n) { return static_cast<ucell>(n) >= 32 ? 0 : static_cast<cell>(static_cast<ucell>(v) << n); }
// Going through ucell brings zeros in at the top: -8 shifted by 1 gives 2147483644.
inline cell shiftRight(cell v, cell n) { return static_cast<ucell>(n) >= 32 ? 0 : static_cast<cell>(static_cast<ucell>(v) >> n); }
// Keeps the sign: -8 shifted by 1 gives -4. Counts past 31 end where repeated shifts would, at -1
// for a negative value and 0 otherwise.
inline cell shiftRightSigned(cell v, cell n) { return static_cast<ucell>(n) >= 32 ? (v < 0 ? -1 : 0) : v >> n; }

// Floored division; the smallest cell divided by -1 wraps to itself with remainder 0.
inline void floorDivide(cell dividend, cell divisor, cell& quotient, cell& remainder)
{
    // 64 bits keep the smallest cell divided by -1 from trapping. For -7 by 2, -7 % 2 is -1, plus
    // 2 is 1, so the remainder is 1 and the quotient (-7 - 1) / 2 = -4. A remainder other than 0
    // has the divisor's sign. The divisor must not be 0; the SDIV instructions test that before
    // they call.
    const std::int64_t a = dividend, b = divisor;
    const std::int64_t r = ((a % b) + b) % b;
    quotient = static_cast<cell>(static_cast<ucell>(static_cast<std::uint64_t>((a - r) / b)));
    remainder = static_cast<cell>(r);
}

// The part of a sleeping run's state that another run on the same instance would overwrite;
// runMachine holds a copy while such a run is active.
struct Continuation {
    cell cip, frame, pri, alt, resetStack, resetHeap;
};

#if defined(__GNUC__) && !defined(AMX_SWITCH_DISPATCH)
// Threaded dispatch jumps straight to a label address stored in the slot. Label addresses are a
// GNU extension, which is why the pedantic warning is turned off around this code. Defining
// AMX_SWITCH_DISPATCH selects a standard switch instead.
#define AMX_THREADED 1
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#ifdef __clang__
#pragma GCC diagnostic ignored "-Wgnu-label-as-value"
#endif
#endif

} // namespace

namespace amxinternal {

// Serves two purposes. Given a handlerTable it only hands out the table, because label addresses
// can be taken nowhere but inside this function. Otherwise it runs a public, main or a
// continuation, and returns the error code. HALT alone writes the result cell, so after a failed
// run the caller's variable keeps its old value.
int runMachine(AMX* amx, cell* result, int index, const void* const** handlerTable)
{
#ifdef AMX_THREADED
#define AMX_HANDLER(num, name, text, shape) &&op_##name,
#define AMX_RUN(name) &&fused_##name,
#else
// The switch build stores the opcode number itself as a pointer, so both builds share one table
// layout. Fused handlers are numbered from AMX_OPCODE_COUNT + 1, right after the invalid one.
#define AMX_HANDLER(num, name, text, shape) reinterpret_cast<const void*>(static_cast<std::intptr_t>(num)),
#define AMX_RUN(name) reinterpret_cast<const void*>(static_cast<std::intptr_t>(AMX_OPCODE_COUNT + 1 + FUSED_##name)),
#endif
#define AMX_FUSED2_HANDLER(a, b) AMX_RUN(a##_##b)
#define AMX_FUSED3_HANDLER(a, b, c) AMX_RUN(a##_##b##_##c)
#define AMX_FUSED4_HANDLER(a, b, c, d) AMX_RUN(a##_##b##_##c##_##d)
#define AMX_FUSED_LOOP_HANDLER_STEP(step, test, jump) AMX_RUN(LOOP_##step##_##test##_##jump)
    static const void* const handlers[] = {
        AMX_OPCODES(AMX_HANDLER)
#ifdef AMX_THREADED
        &&op_invalid,
#else
        reinterpret_cast<const void*>(static_cast<std::intptr_t>(AMX_OPCODE_COUNT)),
#endif
#define AMX_FUSED_ASSIGN_HANDLER(op) AMX_RUN(ASSIGN_##op)
        AMX_FUSED2(AMX_FUSED2_HANDLER) AMX_FUSED3(AMX_FUSED3_HANDLER) AMX_FUSED4(AMX_FUSED4_HANDLER)
        AMX_FUSED_ASSIGN(AMX_FUSED_ASSIGN_HANDLER)
        AMX_FUSED_LOOPS(AMX_FUSED_LOOP_HANDLER) AMX_RUN(CALL1)};
#undef AMX_FUSED_LOOP_HANDLER_STEP
#undef AMX_FUSED_ASSIGN_HANDLER
#undef AMX_FUSED4_HANDLER
#undef AMX_FUSED3_HANDLER
#undef AMX_FUSED2_HANDLER
#undef AMX_RUN
#undef AMX_HANDLER
    // Checks the number of entries, not their order: the fused lists above must also stay in the
    // order of the FUSED_ numbers, or a slot would lead to the wrong handler.
    static_assert(sizeof handlers / sizeof handlers[0] == AMX_OPCODE_COUNT + 1 + FUSED_COUNT,
                  "one handler per opcode, the invalid one, then the fused pairs");
    if (handlerTable) {
        *handlerTable = handlers;
        return AMX_ERROR_NONE;
    }
    // The handler table is handed out internally; a cell cannot hold its address here.
    if (amx->flags & AMX_STATE_PREPARING)
        return AMX_ERROR_NONE;
    // Required even if all natives are bound directly, since SYSREQ_PRI and SYSREQ_C call it
    // without a test of their own.
    if (!amx->callback)
        return AMX_ERROR_NO_CALLBACK;
    if (!(amx->flags & AMX_STATE_NATIVES_BOUND))
        return AMX_ERROR_NOT_FOUND;
    AMXPrepared* const p = amx->prepared;
    if (!(amx->flags & AMX_STATE_PREPARED) || !p || p->code.empty())
        return AMX_ERROR_INIT;

    const Slot* const base = p->code.data();
    unsigned char* const data = dataSection(amx);
    // A cell is 4 bytes, so with a stack top of 4096 the last usable address is 4092.
    const ucell lastCell = static_cast<ucell>(p->stackTop - 4); // highest address a cell access may use
    // Copies in locals: the script's stores go through byte pointers, which the compiler must
    // assume could change anything reached through p, so fields read from p are read again.
    const cell stackTop = p->stackTop;
    const cell heapBottom = p->heapBottom;
    const std::int64_t codeSize = p->codeSize;
    const std::uint8_t* const starts = p->starts.data();
#define STP stackTop
#define HEAP_BOTTOM heapBottom
    // As unsigned, a negative address becomes huge and fails the size test as well, so the lookup
    // in starts stays in bounds. starts has one entry per code cell, non-zero where an instruction
    // begins; this keeps a computed jump from landing on an operand.
    auto isTarget = [codeSize, starts](std::int64_t a) {
        const auto u = static_cast<std::uint64_t>(a);
        return u < static_cast<std::uint64_t>(codeSize) && u % 4 == 0 && starts[u / 4];
    };
    // The slot of a code address that passed isTarget.
#define SLOT_AT(a) (base + static_cast<std::uint64_t>(a) / 4)

    cell pri = 0, alt = 0, frm = 0;
    cell stk = amx->stack_ptr, hea = amx->heap_top;
    // Where stack and heap return to when the run ends. A continued run takes these from the run
    // that slept, so the end still undoes the original call.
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
        // The address just past the code is accepted too, because a halt or native call that is
        // the last instruction leaves cip there.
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
    // PUSH, POP and CHECK_ADDR depend on heap bottom <= hea <= stk <= stack top, so the registers
    // from the instance are tested before an instruction uses them.
    if (stk > STP)
        return AMX_ERROR_STACK_LOW;
    if (hea < HEAP_BOTTOM)
        return AMX_ERROR_HEAP_LOW;
    if (!continuing) {
        // Counts the two cells pushed below, the argument size and the return address, before
        // either is written.
        if (static_cast<std::int64_t>(hea) + kStackMargin > static_cast<std::int64_t>(stk) - 8) {
            amx->param_count = 0;
            return AMX_ERROR_STACK_HEAP;
        }
        // The arguments are already on the stack. With stack_ptr 1000 and two of them, the run
        // will leave the stack at 1008; the size 8 goes to 996 and the return address 0 to 992.
        // When the public returns, execution therefore goes on at code address 0.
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
    // Copied now because native calls and halts in this run write cip and frame into the same
    // fields.
    const Continuation saved{amx->cip, amx->frame, amx->saved_pri, amx->saved_alt, amx->reset_stack, amx->reset_heap};
    // While this run is active nothing counts as asleep, so a call made by one of its natives is
    // not taken for one over a sleeper.
    amx->sleeping = 0;

    // Addresses count bytes and each code cell has one slot: address 40 is slot 10.
    const Slot* ip = base + start / 4;
    int rc = AMX_ERROR_NONE;
    // Scratch for the instruction macros; no instruction may expect a value left here by the one
    // before.
    cell op, addr, value;

// Moves ip on by one slot, so a macro must use it exactly once per operand.
#define OPERAND() static_cast<cell>(*ip++)
// The byte address of the slot at ip. Once an instruction has taken its operands, that is the
// address of the next one.
#define CIP() static_cast<cell>((ip - base) * 4)
// Returns stack and heap to the reset values, dropping whatever the run left there, and ends with
// the code. FAIL_KEEP skips the reset unless a sleeping run waits.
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
// Neither tests anything: the address must have passed CHECK_ADDR, or be a stack address already
// known to be in range. The unsigned cast keeps the offset from being extended as a negative
// number.
#define LOAD(a) readCell(data + static_cast<ucell>(a))
#define STORE(a, v) writeCell(data + static_cast<ucell>(a), (v))
// stk - hea is the free room, and less than 4 bytes of it fails. The compare is unsigned, so a stk
// below hea would look like plenty of room: an instruction that moves either must not let them
// cross.
#define PUSH(v)                                                                                                        \
    do {                                                                                                               \
        if (static_cast<ucell>(stk - hea) < 4u)                                                                        \
            FAIL(AMX_ERROR_STACK_HEAP);                                                                                \
        stk -= 4;                                                                                                      \
        STORE(stk, (v));                                                                                               \
    } while (0)
// On an empty stack stk equals the stack top, which is past lastCell, so the pop fails instead of
// reading beyond the memory.
#define POP(v)                                                                                                         \
    do {                                                                                                               \
        if (static_cast<ucell>(stk) > lastCell)                                                                        \
            FAIL(AMX_ERROR_STACK_LOW);                                                                                 \
        (v) = LOAD(stk);                                                                                               \
        stk += 4;                                                                                                      \
    } while (0)
// The operand is a slot pointer, not a code address, so a taken jump is a single load; one not
// taken steps over the operand.
#define JUMP_IF(cond)                                                                                                  \
    do {                                                                                                               \
        if (cond)                                                                                                      \
            ip = reinterpret_cast<const Slot*>(*ip);                                                                   \
        else                                                                                                           \
            ++ip;                                                                                                      \
    } while (0)
// Expects cip, frame, stack_ptr and heap_top to be in the instance already and adds the remaining
// registers. A later AMX_EXEC_CONTINUE reads all of them back. It goes to finish directly, so the
// stack is not reset.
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
// Tested at each dispatch, so a loop that calls nothing still comes to an end.
#define BUDGET()                                                                                                       \
    if (g_instructionBudget >= 0 && --g_instructionBudget < 0) {                                                       \
        g_budgetSpent = true;                                                                                          \
        FAIL(AMX_ERROR_EXIT);                                                                                          \
    }
#else
#define BUDGET()
#endif

// What each simple instruction does, with ip at its first operand; a handler runs one of them
// and dispatches, a fused handler runs several in a row. Each leaves ip past its operands or,
// for a jump, at where it goes.
#define DO_LOAD_PRI addr = OPERAND(); CHECK_ADDR(addr); pri = LOAD(addr);
#define DO_LOAD_ALT addr = OPERAND(); CHECK_ADDR(addr); alt = LOAD(addr);
// The S forms add the operand to the frame address: with frm 988, operand 12 is the first argument
// at 1000 and operand -4 the first local at 984.
#define DO_LOAD_S_PRI addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); pri = LOAD(addr);
#define DO_LOAD_S_ALT addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); alt = LOAD(addr);
// Loads through a reference: the cell at the operand holds an address itself. Both addresses are
// checked, since the second comes from script memory and may be anything.
#define DO_LREF_PRI addr = OPERAND(); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); pri = LOAD(addr);
#define DO_LREF_ALT addr = OPERAND(); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); alt = LOAD(addr);
#define DO_LOAD_I CHECK_ADDR(pri); pri = LOAD(pri);
#define DO_CONST_PRI pri = OPERAND();
#define DO_CONST_ALT alt = OPERAND();
// Only computes the address; the instruction that later reads or writes through it does the check.
#define DO_ADDR_PRI pri = addWrap(frm, OPERAND());
#define DO_ADDR_ALT alt = addWrap(frm, OPERAND());
#define DO_STOR_PRI addr = OPERAND(); CHECK_ADDR(addr); STORE(addr, pri);
#define DO_STOR_ALT addr = OPERAND(); CHECK_ADDR(addr); STORE(addr, alt);
#define DO_STOR_S_PRI addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); STORE(addr, pri);
#define DO_STOR_S_ALT addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); STORE(addr, alt);
#define DO_SREF_PRI addr = OPERAND(); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); STORE(addr, pri);
#define DO_SREF_ALT addr = OPERAND(); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); STORE(addr, alt);
#define DO_STOR_I CHECK_ADDR(alt); STORE(alt, pri);
// alt is the array's base and pri the index: base 200 and index 3 load from 212. The B form takes
// the shift count from its operand, where 2 gives the same result as this one.
#define DO_LIDX addr = addWrap(alt, mulWrap(pri, 4)); CHECK_ADDR(addr); pri = LOAD(addr);
#define DO_LIDX_B addr = addWrap(alt, shiftLeft(pri, OPERAND())); CHECK_ADDR(addr); pri = LOAD(addr);
#define DO_IDXADDR pri = addWrap(alt, mulWrap(pri, 4));
#define DO_IDXADDR_B pri = addWrap(alt, shiftLeft(pri, OPERAND()));
// Flips the low address bits for items smaller than a cell, which reverses their order within it.
// Size 1 turns 100 into 103 and 101 into 102, size 2 turns 100 into 102; sizes from 4 up change
// nothing.
#define DO_ALIGN_PRI op = OPERAND(); if (op <= 3) pri ^= subWrap(4, op);
#define DO_ALIGN_ALT op = OPERAND(); if (op <= 3) alt ^= subWrap(4, op);
#define DO_MOVE_PRI pri = alt;
#define DO_MOVE_ALT alt = pri;
#define DO_XCHG value = pri; pri = alt; alt = value;
#define DO_PUSH_PRI PUSH(pri);
#define DO_PUSH_ALT PUSH(alt);
#define DO_PUSH_C value = OPERAND(); PUSH(value);
#define DO_PUSH addr = OPERAND(); CHECK_ADDR(addr); value = LOAD(addr); PUSH(value);
#define DO_PUSH_S addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); value = LOAD(addr); PUSH(value);
#define DO_POP_PRI POP(pri);
#define DO_POP_ALT POP(alt);
// ip is at the operand, so ip + 1 is the instruction after the call: a call at address 40 pushes
// 48. A code address is pushed rather than a pointer because it lies in script memory, where the
// script can change it; RET and RETN test it before use.
#define DO_CALL value = static_cast<cell>((ip + 1 - base) * 4); PUSH(value); ip = reinterpret_cast<const Slot*>(*ip);
#define DO_JUMP ip = reinterpret_cast<const Slot*>(*ip);
#define DO_JZER JUMP_IF(pri == 0);
#define DO_JNZ JUMP_IF(pri != 0);
#define DO_JEQ JUMP_IF(pri == alt);
#define DO_JNEQ JUMP_IF(pri != alt);
// The plain forms compare unsigned, those with an S signed. For pri -1 and alt 1, JLESS does not
// jump, as -1 counts as 4294967295, but JSLESS does.
#define DO_JLESS JUMP_IF(static_cast<ucell>(pri) < static_cast<ucell>(alt));
#define DO_JLEQ JUMP_IF(static_cast<ucell>(pri) <= static_cast<ucell>(alt));
#define DO_JGRTR JUMP_IF(static_cast<ucell>(pri) > static_cast<ucell>(alt));
#define DO_JGEQ JUMP_IF(static_cast<ucell>(pri) >= static_cast<ucell>(alt));
#define DO_JSLESS JUMP_IF(pri < alt);
#define DO_JSLEQ JUMP_IF(pri <= alt);
#define DO_JSGRTR JUMP_IF(pri > alt);
#define DO_JSGEQ JUMP_IF(pri >= alt);
#define DO_SHL pri = shiftLeft(pri, alt);
#define DO_SHR pri = shiftRight(pri, alt);
#define DO_SSHR pri = shiftRightSigned(pri, alt);
#define DO_SHL_C_PRI pri = shiftLeft(pri, OPERAND());
#define DO_SHL_C_ALT alt = shiftLeft(alt, OPERAND());
#define DO_SHR_C_PRI pri = shiftRight(pri, OPERAND());
#define DO_SHR_C_ALT alt = shiftRight(alt, OPERAND());
#define DO_SMUL pri = mulWrap(pri, alt);
// floorDivide takes its inputs by value, so pri and alt can be inputs and results at once. The
// quotient ends in pri and the remainder in alt.
#define DO_SDIV if (alt == 0) FAIL(AMX_ERROR_DIVIDE); floorDivide(pri, alt, pri, alt);
#define DO_SDIV_ALT if (pri == 0) FAIL(AMX_ERROR_DIVIDE); floorDivide(alt, pri, pri, alt);
// Same body as SMUL: the low 32 bits of a product do not depend on the sign of the factors.
#define DO_UMUL pri = mulWrap(pri, alt);
#define DO_ADD pri = addWrap(pri, alt);
#define DO_SUB pri = subWrap(pri, alt);
#define DO_SUB_ALT pri = subWrap(alt, pri);
#define DO_AND pri &= alt;
#define DO_OR pri |= alt;
#define DO_XOR pri ^= alt;
#define DO_NOT pri = pri == 0 ? 1 : 0;
#define DO_NEG pri = subWrap(0, pri);
#define DO_INVERT pri = ~pri;
#define DO_ADD_C pri = addWrap(pri, OPERAND());
#define DO_SMUL_C pri = mulWrap(pri, OPERAND());
#define DO_ZERO_PRI pri = 0;
#define DO_ZERO_ALT alt = 0;
#define DO_ZERO addr = OPERAND(); CHECK_ADDR(addr); STORE(addr, 0);
#define DO_ZERO_S addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); STORE(addr, 0);
#define DO_SIGN_PRI if ((pri & 0xFF) > 0x7F) pri = static_cast<cell>(static_cast<ucell>(pri) | 0xFFFFFF00u);
#define DO_SIGN_ALT if ((alt & 0xFF) > 0x7F) alt = static_cast<cell>(static_cast<ucell>(alt) | 0xFFFFFF00u);
#define DO_EQ pri = pri == alt;
#define DO_NEQ pri = pri != alt;
#define DO_LESS pri = static_cast<ucell>(pri) < static_cast<ucell>(alt);
#define DO_LEQ pri = static_cast<ucell>(pri) <= static_cast<ucell>(alt);
#define DO_GRTR pri = static_cast<ucell>(pri) > static_cast<ucell>(alt);
#define DO_GEQ pri = static_cast<ucell>(pri) >= static_cast<ucell>(alt);
#define DO_SLESS pri = pri < alt;
#define DO_SLEQ pri = pri <= alt;
#define DO_SGRTR pri = pri > alt;
#define DO_SGEQ pri = pri >= alt;
#define DO_EQ_C_PRI pri = pri == OPERAND();
// Compares alt, yet the answer goes to pri and alt keeps its value.
#define DO_EQ_C_ALT pri = alt == OPERAND();
#define DO_INC_PRI pri = addWrap(pri, 1);
#define DO_INC_ALT alt = addWrap(alt, 1);
#define DO_INC addr = OPERAND(); CHECK_ADDR(addr); STORE(addr, addWrap(LOAD(addr), 1));
#define DO_INC_S addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); STORE(addr, addWrap(LOAD(addr), 1));
// pri is the address of the cell to change, and it still holds that address afterwards.
#define DO_INC_I CHECK_ADDR(pri); STORE(pri, addWrap(LOAD(pri), 1));
#define DO_DEC_PRI pri = subWrap(pri, 1);
#define DO_DEC_ALT alt = subWrap(alt, 1);
#define DO_DEC addr = OPERAND(); CHECK_ADDR(addr); STORE(addr, subWrap(LOAD(addr), 1));
#define DO_DEC_S addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); STORE(addr, subWrap(LOAD(addr), 1));
#define DO_DEC_I CHECK_ADDR(pri); STORE(pri, subWrap(LOAD(pri), 1));
// The operand is the highest index allowed: 9 lets 0 to 9 through. One unsigned compare also stops
// negative indices, because -1 becomes 4294967295.
#define DO_BOUNDS op = OPERAND(); if (static_cast<ucell>(pri) > static_cast<ucell>(op)) FAIL(AMX_ERROR_BOUNDS);
// Has no effect on the machine; the two operands are only stepped over.
#define DO_LINE ip += 2;
#define DO_SRANGE ip += 2;
#define DO_SYMTAG ip += 1;
// The operand points at the slot where execution goes on, unlike LINE, SRANGE and SYMTAG, which
// skip a fixed number of slots.
#define DO_SYMBOL ip = reinterpret_cast<const Slot*>(*ip);
#define DO_PUSHADDR value = addWrap(frm, OPERAND()); PUSH(value);

#ifdef AMX_THREADED
#define OPCODE(name) op_##name:
// The opcode slot holds the handler's label address, so fetch and jump are one step. ip is left at
// the first operand, where the DO_ macros expect it.
#define NEXT()                                                                                                         \
    do {                                                                                                               \
        BUDGET();                                                                                                      \
        goto* reinterpret_cast<void*>(*ip++);                                                                    \
    } while (0)
    NEXT();
#else
#define OPCODE(name) case AMX_OP_##name:
#define NEXT() goto dispatch
// In the switch build the opcode slot holds a number, and each handler comes back here for the
// next. The OPCODE lines below are the same for both builds.
dispatch:
    BUDGET();
    switch (*ip++) {
#endif

    OPCODE(LOAD_PRI) DO_LOAD_PRI NEXT();
    OPCODE(LOAD_ALT) DO_LOAD_ALT NEXT();
    OPCODE(LOAD_S_PRI) DO_LOAD_S_PRI NEXT();
    OPCODE(LOAD_S_ALT) DO_LOAD_S_ALT NEXT();
    OPCODE(LREF_PRI) DO_LREF_PRI NEXT();
    OPCODE(LREF_ALT) DO_LREF_ALT NEXT();
    OPCODE(LREF_S_PRI)
        addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); pri = LOAD(addr); NEXT();
    OPCODE(LREF_S_ALT)
        addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); alt = LOAD(addr); NEXT();
    OPCODE(LOAD_I) DO_LOAD_I NEXT();
    // Loads 1, 2 or 4 bytes from the address in pri and fills the rest with zeros, so the byte
    // 0xFF gives 255 and not -1. With any other width pri keeps its value.
    OPCODE(LODB_I)
        op = OPERAND();
        CHECK_ADDR(pri);
        if (op == 1) {
            pri = data[static_cast<ucell>(pri)];
        } else if (op == 2) {
            std::uint16_t half;
            // The check allows odd addresses, so the two bytes are copied rather than read through
            // a 16-bit pointer.
            std::memcpy(&half, data + static_cast<ucell>(pri), 2);
            pri = half;
        } else if (op == 4) {
            pri = LOAD(pri);
        }
        NEXT();
    OPCODE(CONST_PRI) DO_CONST_PRI NEXT();
    OPCODE(CONST_ALT) DO_CONST_ALT NEXT();
    OPCODE(ADDR_PRI) DO_ADDR_PRI NEXT();
    OPCODE(ADDR_ALT) DO_ADDR_ALT NEXT();
    OPCODE(STOR_PRI) DO_STOR_PRI NEXT();
    OPCODE(STOR_ALT) DO_STOR_ALT NEXT();
    OPCODE(STOR_S_PRI) DO_STOR_S_PRI NEXT();
    OPCODE(STOR_S_ALT) DO_STOR_S_ALT NEXT();
    OPCODE(SREF_PRI) DO_SREF_PRI NEXT();
    OPCODE(SREF_ALT) DO_SREF_ALT NEXT();
    OPCODE(SREF_S_PRI)
        addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); STORE(addr, pri); NEXT();
    OPCODE(SREF_S_ALT)
        addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); STORE(addr, alt); NEXT();
    OPCODE(STOR_I) DO_STOR_I NEXT();
    // Writes the low 1, 2 or 4 bytes of pri to the address in alt and leaves the neighbouring
    // bytes alone; any other width writes nothing.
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
    OPCODE(LIDX) DO_LIDX NEXT();
    OPCODE(LIDX_B) DO_LIDX_B NEXT();
    OPCODE(IDXADDR) DO_IDXADDR NEXT();
    OPCODE(IDXADDR_B) DO_IDXADDR_B NEXT();
    OPCODE(ALIGN_PRI) DO_ALIGN_PRI NEXT();
    OPCODE(ALIGN_ALT) DO_ALIGN_ALT NEXT();
    // Reads a register by number into pri. Number 6 gives the address after this instruction, as
    // the operand has been taken by then; an unknown number leaves pri unchanged.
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
            // Compared in 64 bits, as a large pri plus the margin would overflow a cell and seem
            // to fit.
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
        // Accepted as it is, because loads and stores relative to frm check the address they
        // arrive at.
        case 5: frm = pri; break;
        case 6:
            if (!isTarget(pri))
                FAIL(AMX_ERROR_MEMORY_ACCESS);
            ip = SLOT_AT(pri);
            break;
        default: break;
        }
        NEXT();
    OPCODE(MOVE_PRI) DO_MOVE_PRI NEXT();
    OPCODE(MOVE_ALT) DO_MOVE_ALT NEXT();
    OPCODE(XCHG) DO_XCHG NEXT();
    OPCODE(PUSH_PRI) DO_PUSH_PRI NEXT();
    OPCODE(PUSH_ALT) DO_PUSH_ALT NEXT();
    OPCODE(PUSH_R)
        op = OPERAND();
        if (op > 0) {
            // One test covers all the copies before the first is stored, so a push that does not
            // fit writes nothing. It uses 64 bits because 4 * op can pass a cell's range. A count
            // of 0 or less pushes nothing.
            if (static_cast<std::int64_t>(stk) - 4 * static_cast<std::int64_t>(op) < hea)
                FAIL(AMX_ERROR_STACK_HEAP);
            while (op-- > 0) {
                stk -= 4;
                STORE(stk, pri);
            }
        }
        NEXT();
    OPCODE(PUSH_C) DO_PUSH_C NEXT();
    OPCODE(PUSH) DO_PUSH NEXT();
    OPCODE(PUSH_S) DO_PUSH_S NEXT();
    OPCODE(POP_PRI) DO_POP_PRI NEXT();
    OPCODE(POP_ALT) DO_POP_ALT NEXT();
    // Stack and heap move by whole cells only, so natives always see aligned arguments.
    OPCODE(STACK) {
        op = OPERAND();
        if (op % 4 != 0)
            FAIL(AMX_ERROR_MEMORY_ACCESS);
        const std::int64_t next = static_cast<std::int64_t>(stk) + op;
        // alt receives the old stack pointer. The stack grows downward, so a negative operand
        // makes room: from 1000, -16 gives 984 and leaves 1000 in alt.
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
        // The heap grows upward, so after a positive operand alt is the address of the block just
        // reserved.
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
            // The run fails on this branch either way; the frame is still stored if it fits, so
            // the memory ends up as the separate steps would leave it.
            if (static_cast<ucell>(stk - hea) < 4u)
                FAIL_KEEP(AMX_ERROR_STACK_HEAP);
            stk -= 4;
            STORE(stk, frm);
            FAIL_KEEP(AMX_ERROR_STACK_HEAP);
        }
        stk -= 4;
        STORE(stk, frm);
        // From here on frm + 0 holds the caller's frame, frm + 4 the return address, frm + 8 the
        // size of the arguments and frm + 12 the first argument. The natives numargs, getarg and
        // setarg depend on this layout.
        frm = stk;
        NEXT();
    // Leaves the argument size and the arguments on the stack, unlike RETN, which removes them.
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
        // The size was read from script memory; one that is not a multiple of 4 would leave stk
        // misaligned for all later pushes.
        if (bytes % 4 != 0)
            FAIL(AMX_ERROR_MEMORY_ACCESS);
        // Drops the size cell and the arguments. If RETN starts with stk 100, the size is at 108,
        // and for 8 bytes of arguments the stack ends at 108 + 8 + 4 = 120.
        const std::int64_t next = static_cast<std::int64_t>(stk) + bytes + 4;
        if (next > STP)
            FAIL(AMX_ERROR_STACK_LOW);
        if (next < hea)
            FAIL(AMX_ERROR_STACK_HEAP);
        stk = static_cast<cell>(next);
        ip = SLOT_AT(addr);
        NEXT();
    }
    OPCODE(CALL) DO_CALL NEXT();
    OPCODE(JUMP) DO_JUMP NEXT();
    OPCODE(JREL) {
        op = OPERAND();
        // The offset counts from the instruction after this one. Its operand is a plain number and
        // not a slot pointer, so the target has to be tested here at run time.
        const std::int64_t target = static_cast<std::int64_t>(CIP()) + op;
        if (!isTarget(target))
            FAIL(AMX_ERROR_MEMORY_ACCESS);
        ip = SLOT_AT(target);
        NEXT();
    }
    OPCODE(JZER) DO_JZER NEXT();
    OPCODE(JNZ) DO_JNZ NEXT();
    OPCODE(JEQ) DO_JEQ NEXT();
    OPCODE(JNEQ) DO_JNEQ NEXT();
    OPCODE(JLESS) DO_JLESS NEXT();
    OPCODE(JLEQ) DO_JLEQ NEXT();
    OPCODE(JGRTR) DO_JGRTR NEXT();
    OPCODE(JGEQ) DO_JGEQ NEXT();
    OPCODE(JSLESS) DO_JSLESS NEXT();
    OPCODE(JSLEQ) DO_JSLEQ NEXT();
    OPCODE(JSGRTR) DO_JSGRTR NEXT();
    OPCODE(JSGEQ) DO_JSGEQ NEXT();
    OPCODE(SHL) DO_SHL NEXT();
    OPCODE(SHR) DO_SHR NEXT();
    OPCODE(SSHR) DO_SSHR NEXT();
    OPCODE(SHL_C_PRI) DO_SHL_C_PRI NEXT();
    OPCODE(SHL_C_ALT) DO_SHL_C_ALT NEXT();
    OPCODE(SHR_C_PRI) DO_SHR_C_PRI NEXT();
    OPCODE(SHR_C_ALT) DO_SHR_C_ALT NEXT();
    OPCODE(SMUL) DO_SMUL NEXT();
    OPCODE(SDIV) DO_SDIV NEXT();
    OPCODE(SDIV_ALT) DO_SDIV_ALT NEXT();
    OPCODE(UMUL) DO_UMUL NEXT();
    OPCODE(UDIV)
        if (alt == 0)
            FAIL(AMX_ERROR_DIVIDE);
        // The remainder waits in value, because alt is still needed as the divisor on the next
        // line.
        value = static_cast<cell>(static_cast<ucell>(pri) % static_cast<ucell>(alt));
        pri = static_cast<cell>(static_cast<ucell>(pri) / static_cast<ucell>(alt));
        alt = value;
        NEXT();
    OPCODE(UDIV_ALT)
        if (pri == 0)
            FAIL(AMX_ERROR_DIVIDE);
        // Here pri is the divisor, so the remainder is taken before the quotient overwrites it.
        value = static_cast<cell>(static_cast<ucell>(alt) % static_cast<ucell>(pri));
        pri = static_cast<cell>(static_cast<ucell>(alt) / static_cast<ucell>(pri));
        alt = value;
        NEXT();
    OPCODE(ADD) DO_ADD NEXT();
    OPCODE(SUB) DO_SUB NEXT();
    OPCODE(SUB_ALT) DO_SUB_ALT NEXT();
    OPCODE(AND) DO_AND NEXT();
    OPCODE(OR) DO_OR NEXT();
    OPCODE(XOR) DO_XOR NEXT();
    OPCODE(NOT) DO_NOT NEXT();
    OPCODE(NEG) DO_NEG NEXT();
    OPCODE(INVERT) DO_INVERT NEXT();
    OPCODE(ADD_C) DO_ADD_C NEXT();
    OPCODE(SMUL_C) DO_SMUL_C NEXT();
    OPCODE(ZERO_PRI) DO_ZERO_PRI NEXT();
    OPCODE(ZERO_ALT) DO_ZERO_ALT NEXT();
    OPCODE(ZERO) DO_ZERO NEXT();
    OPCODE(ZERO_S) DO_ZERO_S NEXT();
    OPCODE(SIGN_PRI) DO_SIGN_PRI NEXT();
    OPCODE(SIGN_ALT) DO_SIGN_ALT NEXT();
    OPCODE(EQ) DO_EQ NEXT();
    OPCODE(NEQ) DO_NEQ NEXT();
    OPCODE(LESS) DO_LESS NEXT();
    OPCODE(LEQ) DO_LEQ NEXT();
    OPCODE(GRTR) DO_GRTR NEXT();
    OPCODE(GEQ) DO_GEQ NEXT();
    OPCODE(SLESS) DO_SLESS NEXT();
    OPCODE(SLEQ) DO_SLEQ NEXT();
    OPCODE(SGRTR) DO_SGRTR NEXT();
    OPCODE(SGEQ) DO_SGEQ NEXT();
    OPCODE(EQ_C_PRI) DO_EQ_C_PRI NEXT();
    OPCODE(EQ_C_ALT) DO_EQ_C_ALT NEXT();
    OPCODE(INC_PRI) DO_INC_PRI NEXT();
    OPCODE(INC_ALT) DO_INC_ALT NEXT();
    OPCODE(INC) DO_INC NEXT();
    OPCODE(INC_S) DO_INC_S NEXT();
    OPCODE(INC_I) DO_INC_I NEXT();
    OPCODE(DEC_PRI) DO_DEC_PRI NEXT();
    OPCODE(DEC_ALT) DO_DEC_ALT NEXT();
    OPCODE(DEC) DO_DEC NEXT();
    OPCODE(DEC_S) DO_DEC_S NEXT();
    OPCODE(DEC_I) DO_DEC_I NEXT();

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
        // The source is at pri and the target at alt. memmove is needed because a script may pass
        // overlapping ranges.
        std::memmove(data + static_cast<ucell>(alt), data + static_cast<ucell>(pri), static_cast<std::size_t>(op));
        NEXT();
    OPCODE(CMPS) {
        op = OPERAND();
        CHECK_RANGE(pri, op);
        CHECK_RANGE(alt, op);
        // Both pointers are formed before pri is overwritten with the result. The answer is alt's
        // first differing byte minus pri's: 'b' at alt against 'a' at pri gives 1. Equal or empty
        // ranges give 0.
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
        // The operand counts bytes, but whole cells are written: 10 bytes fill two cells and leave
        // the last two bytes alone.
        for (cell i = 0; i < op / 4; ++i)
            STORE(static_cast<ucell>(alt) + 4u * static_cast<ucell>(i), pri);
        NEXT();
    OPCODE(HALT)
        op = OPERAND();
        // pri is the script's return value, and it is handed over whatever code the halt carries.
        if (result)
            *result = pri;
        amx->frame = frm;
        amx->saved_pri = pri;
        amx->saved_alt = alt;
        amx->cip = CIP();
        if (op == AMX_ERROR_SLEEP) {
            // A sleep keeps the live stack and heap, since the frames and locals on them are
            // needed when the run goes on.
            amx->stack_ptr = stk;
            amx->heap_top = hea;
            SAVE_FOR_SLEEP();
        }
        // Any other halt puts the stack where it was before the host pushed the arguments, and the
        // heap where it was at the start.
        amx->stack_ptr = resetStk;
        amx->heap_top = resetHea;
        rc = op;
        goto finish;
    OPCODE(BOUNDS) DO_BOUNDS NEXT();
    OPCODE(SYSREQ_PRI) op = pri; goto native_call;
    OPCODE(SYSREQ_C) op = OPERAND(); goto native_call;
native_call: {
        // The instance must show the current registers, because natives find the script's frame
        // and memory limits there and may start another run. The locals are not read back: what a
        // native leaves in heap_top or stack_ptr does not move this script's heap or stack.
        amx->cip = CIP();
        amx->heap_top = hea;
        amx->frame = frm;
        amx->stack_ptr = stk;
        cell returned = pri; // a local of its own: an address taken would keep `value` out of registers
        const int err =
            amx->callback(amx, op, &returned, reinterpret_cast<const cell*>(data + static_cast<ucell>(stk)));
        // Taken over before the error test, so that a native which puts the script to sleep has
        // its result saved as pri for the continuation.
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
        // A native called directly returns the script's value, so errors come through this field.
        // It is cleared first, or an older error would be blamed on this call.
        amx->error = AMX_ERROR_NONE;
        pri = function(amx, reinterpret_cast<const cell*>(data + static_cast<ucell>(stk)));
        if (amx->error == AMX_ERROR_SLEEP)
            SAVE_FOR_SLEEP();
        if (amx->error != AMX_ERROR_NONE)
            FAIL(amx->error);
        NEXT();
    }
    OPCODE(LINE) DO_LINE NEXT();
    OPCODE(SRANGE) DO_SRANGE NEXT();
    OPCODE(SYMTAG) DO_SYMTAG NEXT();
    OPCODE(SYMBOL) DO_SYMBOL NEXT();
    OPCODE(SWITCH) {
        // table[1] is the number of records, table[2] the target if none matches, and pairs of
        // value and target follow from table[3]. The search runs in order and the first match
        // wins: with pri 7 and the values 5 and 7, table[5] matches and table[6] is the target.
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
        // Exchanges pri with the top of the stack while stk stays in place, so no room test is
        // needed.
        value = LOAD(stk); STORE(stk, pri); pri = value;
        NEXT();
    OPCODE(SWAP_ALT)
        if (static_cast<ucell>(stk) > lastCell)
            FAIL(AMX_ERROR_STACK_LOW);
        value = LOAD(stk); STORE(stk, alt); alt = value;
        NEXT();
    OPCODE(PUSHADDR) DO_PUSHADDR NEXT();
    OPCODE(NOP) NEXT();
    OPCODE(BREAK)
        if (amx->debug_hook) {
            // Gives the hook the current registers to look at; as with natives, changes it makes
            // to these fields are not taken back into the run. A sleep or an error from the hook
            // ends the run as one from a native would.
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
#ifdef AMX_COUNT_FUSED_RUNS
#define COUNT_RUN(name) ++fusedRunEntries[FUSED_##name];
#else
#define COUNT_RUN(name)
#endif
#ifdef AMX_THREADED
#define FUSED(name) fused_##name: COUNT_RUN(name)
#else
// These numbers must equal the ones AMX_RUN puts into the handler table in the switch build.
#define FUSED(name) case AMX_OPCODE_COUNT + 1 + FUSED_##name: COUNT_RUN(name)
#endif
    // ip points at the first instruction's operand (or, without one, at the second opcode); each
    // instruction after the first skips its own opcode slot.
#define AMX_FUSED2_CODE(a, b) FUSED(a##_##b) DO_##a ++ip; DO_##b NEXT();
// Only the last instruction of a run may be a jump or a call. After an earlier one, ++ip would
// skip a slot at the jump's target instead of the next opcode.
#define AMX_FUSED3_CODE(a, b, c) FUSED(a##_##b##_##c) DO_##a ++ip; DO_##b ++ip; DO_##c NEXT();
#define AMX_FUSED4_CODE(a, b, c, d) FUSED(a##_##b##_##c##_##d) DO_##a ++ip; DO_##b ++ip; DO_##c ++ip; DO_##d NEXT();
// A loop step leaves the stepped value in pri and ip at its jump, whose target is the test's
// load.s.pri of that same local: its check and load are the step's own, so the test goes on
// from its second instruction's operand, three slots on.
#define STEP_INC_S addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); pri = addWrap(LOAD(addr), 1); STORE(addr, pri);
#define STEP_DEC_S addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); pri = subWrap(LOAD(addr), 1); STORE(addr, pri);
#define STEP_STOR_S_PRI DO_STOR_S_PRI
// load.s.pri x, add.c k, stor.s.pri x: one address, one check.
#define STEP_ADD_C_S                                                                                                   \
    addr = addWrap(frm, static_cast<cell>(ip[0])); CHECK_ADDR(addr);                                                  \
    pri = addWrap(LOAD(addr), static_cast<cell>(ip[2])); STORE(addr, pri); ip += 5;
// ip[1] is the operand of the jump that closes the loop, and it points at the test's load.s.pri.
// That instruction takes two slots and the next opcode a third, hence + 3. One dispatch so covers
// the step, the jump back, the test and the conditional jump.
#define AMX_FUSED_LOOP_CODE_STEP(step, test, jump) \
    FUSED(LOOP_##step##_##test##_##jump) STEP_##step ip = reinterpret_cast<const Slot*>(ip[1]) + 3; DO_##test ++ip; \
    DO_##jump NEXT();
    // These are the lists that also fill the handler table, so an entry added to one of them gets
    // its handler and its table place together.
    AMX_FUSED2(AMX_FUSED2_CODE)
    AMX_FUSED3(AMX_FUSED3_CODE)
    AMX_FUSED4(AMX_FUSED4_CODE)
    // ip[0] x, ip[2] y, ip[5] x again.
#define AMX_FUSED_ASSIGN_CODE(op) \
    FUSED(ASSIGN_##op) { \
        addr = addWrap(frm, static_cast<cell>(ip[0])); CHECK_ADDR(addr); pri = LOAD(addr); \
        const cell to = addr; \
        addr = addWrap(frm, static_cast<cell>(ip[2])); CHECK_ADDR(addr); alt = LOAD(addr); \
        DO_##op STORE(to, pri); \
        ip += 6; \
        NEXT(); \
    }
    AMX_FUSED_ASSIGN(AMX_FUSED_ASSIGN_CODE)
#undef AMX_FUSED_ASSIGN_CODE
    AMX_FUSED_LOOPS(AMX_FUSED_LOOP_CODE)
#undef AMX_FUSED_LOOP_CODE_STEP
#undef STEP_ADD_C_S
#undef STEP_STOR_S_PRI
#undef STEP_DEC_S
#undef STEP_INC_S
#undef AMX_FUSED4_CODE
#undef AMX_FUSED3_CODE
#undef AMX_FUSED2_CODE
    FUSED(CALL1)
        // push.pri, push.c n, call: a call with one argument
        if (static_cast<ucell>(stk - hea) < 12u)
            goto fused_call1_slow;
        // All three cells fit, so they are stored first and stk moves once. ip[1] is the constant
        // and ip[3] the call's target; ip + 4 is the slot after the call, whose address becomes
        // the return address.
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
        // Both pushes fitted, so it is the call's own push of the return address that finds no
        // room.
        FAIL(AMX_ERROR_STACK_HEAP);
#undef FUSED
#undef COUNT_RUN
    // These opcodes are not carried out and share the error of an unknown one. CASETBL marks table
    // data that SWITCH reads through a pointer, so reaching it as an instruction is an error.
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
    // A nested run that has ended gives the instance back to the sleeper, whose saved registers
    // and reset values it may have overwritten. If the nested run goes to sleep itself, its own
    // continuation stays in the instance.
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

// index is a public's number, AMX_EXEC_MAIN, or AMX_EXEC_CONTINUE to resume a run that slept.
// result may be null. The null table pointer is what makes runMachine run code instead of handing
// out its handlers.
int amx_Exec(AMX* amx, cell* result, int index) { return runMachine(amx, result, index, nullptr); }
