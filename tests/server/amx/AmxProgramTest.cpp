// Assembled programs run through amx_Init and amx_Exec, plain and compact.

#include "AmxTestSupport.h"
#include "server/amx/amxcore.h"
#include "server/amx/amxinternal.h"
#include "server/amx/amxopcodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <sstream>

namespace {

// Runs small assembled programs through the abstract machine and checks how they end. A table of
// programs covers the instructions, and each is run from a plain image, from a compact one, and
// once more with one instruction per dispatch. The loop tests build larger programs and lean on
// that stepwise run as their reference, comparing return code, registers, stack, heap and memory
// bytes. The remaining tests drive the host side: entry errors, binding natives, sleeping and
// continuing, the debug hook and clones. kUnset is put into result cells beforehand, so a run that
// must not write its result can be caught doing so.
constexpr cell kUnset = -123456789;

// One row of the program table. The name is used for the failure trace, and the program is
// complete assembler source, normally wrapped by mainProgram.
struct Case {
    std::string name;
    std::string program;
    int rc;
    cell result; // checked when rc is 0 (or a HALT code)
};

// How a run of main ended, and the whole memory it left.
struct Outcome {
    // If loading fails, init alone is filled in and the rest keep these starting values. Two
    // failed loads with the same code therefore compare as equal, which is why the tests assert
    // that init is 0 first.
    int init = -1;
    int rc = -1;
    cell result = kUnset;
    cell alt = 0, stack = 0, heap = 0;
    std::vector<unsigned char> memory;
};

// `fused` clear runs the same code one instruction per dispatch.
Outcome runMain(const std::string& program, bool compact, bool fused = true)
{
    Outcome o;
    auto s = loadProgram(program, compact);
    o.init = s->initError;
    if (o.init != 0)
        return o;
    // Prepares the loaded code a second time with fusing switched off. This happens before natives
    // are bound and before the run, so the whole run uses the stepwise form.
    if (!fused) {
        EXPECT_EQ(amxinternal::prepareCode(&s->amx, false), 0);
    }
    // The results are ignored on purpose: a table that leaves some native unbound reports
    // AMX_ERROR_NOT_FOUND, which is normal when the program's natives are spread over two tables.
    // If one is still unbound after both calls, amx_Exec refuses to run and the row's expected
    // code fails. The test natives come first, so they win over a core native of the same name.
    amx_Register(&s->amx, kTestNatives, -1);
    amx_Register(&s->amx, core_Natives, -1);
    o.rc = amx_Exec(&s->amx, &o.result, AMX_EXEC_MAIN);
    // Taken from the instance after the run, so a difference in what the last instructions left in
    // the alternate register shows up even when the result agrees.
    o.alt = s->amx.saved_alt;
    o.stack = s->amx.stack_ptr;
    o.heap = s->amx.heap_top;
    // A copy, because the loaded script and its buffer go away when this function returns.
    o.memory = s->buffer;
    return o;
}

// The fused run and the run one instruction at a time end alike, to the last byte of memory.
void expectSameAsStepwise(const std::string& program, const Outcome& fused)
{
    // Loads the program afresh, so neither run sees what the other wrote. The image is the plain
    // one, so the Outcome passed in should come from a plain run too; a compact one is not what
    // this compares against.
    const Outcome stepwise = runMain(program, false, false);
    EXPECT_EQ(fused.init, stepwise.init);
    EXPECT_EQ(fused.rc, stepwise.rc);
    EXPECT_EQ(fused.result, stepwise.result);
    EXPECT_EQ(fused.alt, stepwise.alt);
    EXPECT_EQ(fused.stack, stepwise.stack);
    EXPECT_EQ(fused.heap, stepwise.heap);
    // Compared with == inside EXPECT_TRUE so that a failure prints one short message and not
    // thousands of bytes.
    EXPECT_TRUE(fused.memory == stepwise.memory) << "the memory differs";
}

// Joins instructions into indented source lines. A line may start with a label, as in "out: stack
// 4", which is how the table writes its jumps in one list.
std::string body(std::initializer_list<const char*> lines)
{
    std::string s;
    for (const char* l : lines)
        s += std::string("    ") + l + "\n";
    return s;
}

// A row that must return 0 with the given value in the primary register at the end of main. The
// data argument is handed to mainProgram and may also carry directives such as ".native add2".
Case ok(const std::string& name, const std::string& code, cell result, const std::string& data = "")
{
    return {name, mainProgram(code, data), 0, result};
}

// A row that must fail with rc. Its result is kUnset because an error run leaves the caller's
// result cell alone.
Case err(const std::string& name, const std::string& code, int rc, const std::string& data = "")
{
    return {name, mainProgram(code, data), rc, kUnset};
}

const std::string kFib = amxasm::fibonacciProgram(20);

// Builds the rows. In main's frame, offset 0 holds the saved frame, 4 the return address and 8 the
// size of the arguments, so the first local pushed is at -4 and the next at -8. On entry the stack
// pointer is thus 12 bytes below the stack top, which itself sits one cell below the end of
// memory: 8 bytes of data and 4096 of stack give 8 + 4096 - 4. The code starts with an 8-byte halt
// and a 4-byte proc, so a body starts at address 12 and "lctrl 6" there yields 20.
std::vector<Case> programCases()
{
    // The addresses matter: pad is at 0, v at 4, p at 8, q at 12, r at 16 and b at 20. p holds the
    // address of v, and r that of q, for the instructions that go through a pointer. Cells are
    // little-endian, so one byte at b reads 0x44 and two bytes at b+1 read 0x2233. An unsupported
    // width leaves the register as it was, so "lodb.i 3" still shows b's address, 20.
    const std::string vars = "pad: .cell 0\nv: .cell 11\np: .cell v\nq: .cell 0\nr: .cell q\nb: .cell 0x11223344";
    // arr has four cells to index, so index 2 gives 30. src and dst are both 12 bytes long for the
    // block copy and fill. other differs from src in its last cell, so comparing 12 bytes must
    // reach the end to return 1.
    const std::string arrays = "arr: .cell 10 20 30 40\nsrc: .cell 1 2 3\ndst: .cell 0 0 0\nother: .cell 1 2 4";
    // The collision rows put the stack pointer 64 bytes above the heap, room for 16 cells. After
    // "push.r 15" one more push fits exactly and the next fails, while "push.r 14" moves the
    // failure one instruction later, onto the call. The rows that jump to the second of a pair
    // must skip the first half's effect: with 7 in the primary register and 3 in the local, the
    // sum is 10. In "sum loop into its own counter" the counter goes 0, 1, 3, 7, 15 and stops
    // there, past the limit of 10.
    std::vector<Case> c = {
        // arithmetic and logic
        ok("add", body({"const.pri 7", "const.alt 5", "add"}), 12),
        ok("sub", body({"const.pri 7", "const.alt 5", "sub"}), 2),
        ok("sub.alt", body({"const.pri 7", "const.alt 5", "sub.alt"}), -2),
        ok("smul", body({"const.pri -6", "const.alt 7", "smul"}), -42),
        ok("umul", body({"const.pri 6", "const.alt 7", "umul"}), 42),
        ok("and", body({"const.pri 12", "const.alt 10", "and"}), 8),
        ok("or", body({"const.pri 12", "const.alt 10", "or"}), 14),
        ok("xor", body({"const.pri 12", "const.alt 10", "xor"}), 6),
        ok("not of 5", body({"const.pri 5", "not"}), 0),
        ok("not of 0", body({"const.pri 0", "not"}), 1),
        ok("neg", body({"const.pri 5", "neg"}), -5),
        ok("invert", body({"const.pri 0", "invert"}), -1),
        ok("add.c smul.c", body({"const.pri 3", "add.c 4", "smul.c -2"}), -14),
        ok("inc dec pri", body({"const.pri 1", "inc.pri", "inc.pri", "dec.pri"}), 2),
        ok("inc dec alt", body({"const.alt 5", "inc.alt", "inc.alt", "dec.alt", "move.pri"}), 6),
        ok("xchg", body({"const.pri 1", "const.alt 2", "xchg", "sub"}), 1),
        ok("move.alt", body({"const.pri 4", "move.alt", "add"}), 8),
        ok("zero.pri", body({"const.pri 9", "zero.pri"}), 0),
        ok("zero.alt", body({"const.alt 9", "zero.alt", "move.pri"}), 0),
        ok("sign.pri negative", body({"const.pri 0x80", "sign.pri"}), -128),
        ok("sign.pri positive", body({"const.pri 0x7F", "sign.pri"}), 127),
        ok("sign.alt", body({"const.alt 0xFF", "sign.alt", "move.pri"}), -1),
        // two's-complement wrap
        ok("add wraps", body({"const.pri 0x7FFFFFFF", "add.c 1"}), INT_MIN),
        ok("sub wraps", body({"const.pri 0x80000000", "const.alt 1", "sub"}), INT_MAX),
        ok("neg of smallest", body({"const.pri 0x80000000", "neg"}), INT_MIN),
        ok("smul wraps", body({"const.pri 0x10000", "const.alt 0x10000", "smul"}), 0),
        ok("smul.c wraps", body({"const.pri 0x40000000", "smul.c 4"}), 0),
        ok("inc wraps", body({"const.pri 0x7FFFFFFF", "inc.pri"}), INT_MIN),
        ok("dec wraps", body({"const.pri 0x80000000", "dec.pri"}), INT_MAX),
        // floored division
        ok("sdiv -7 2", body({"const.pri -7", "const.alt 2", "sdiv"}), -4),
        ok("sdiv -7 2 rem", body({"const.pri -7", "const.alt 2", "sdiv", "move.pri"}), 1),
        ok("sdiv 7 -2", body({"const.pri 7", "const.alt -2", "sdiv"}), -4),
        ok("sdiv 7 -2 rem", body({"const.pri 7", "const.alt -2", "sdiv", "move.pri"}), -1),
        ok("sdiv smallest by -1", body({"const.pri 0x80000000", "const.alt -1", "sdiv"}), INT_MIN),
        ok("sdiv smallest by -1 rem", body({"const.pri 0x80000000", "const.alt -1", "sdiv", "move.pri"}), 0),
        ok("sdiv smallest by 3", body({"const.pri 0x80000000", "const.alt 3", "sdiv"}), -715827883),
        ok("sdiv.alt", body({"const.alt -7", "const.pri 2", "sdiv.alt"}), -4),
        ok("udiv", body({"const.pri -1", "const.alt 2", "udiv"}), INT_MAX),
        ok("udiv rem", body({"const.pri -1", "const.alt 2", "udiv", "move.pri"}), 1),
        ok("udiv.alt", body({"const.alt 7", "const.pri 2", "udiv.alt"}), 3),
        err("sdiv by zero", body({"const.pri 6", "const.alt 0", "sdiv"}), AMX_ERROR_DIVIDE),
        err("sdiv.alt by zero", body({"const.alt 6", "const.pri 0", "sdiv.alt"}), AMX_ERROR_DIVIDE),
        err("udiv by zero", body({"const.pri 6", "const.alt 0", "udiv"}), AMX_ERROR_DIVIDE),
        err("udiv.alt by zero", body({"const.alt 6", "const.pri 0", "udiv.alt"}), AMX_ERROR_DIVIDE),
        // shifts, including counts of 32 and more
        ok("shl 31", body({"const.pri 1", "const.alt 31", "shl"}), INT_MIN),
        ok("shl 32", body({"const.pri 1", "const.alt 32", "shl"}), 0),
        ok("shl -1", body({"const.pri 1", "const.alt -1", "shl"}), 0),
        ok("shr 28", body({"const.pri -1", "const.alt 28", "shr"}), 15),
        ok("shr 32", body({"const.pri -1", "const.alt 32", "shr"}), 0),
        ok("sshr 2", body({"const.pri -16", "const.alt 2", "sshr"}), -4),
        ok("sshr 40 negative", body({"const.pri -5", "const.alt 40", "sshr"}), -1),
        ok("sshr 32 positive", body({"const.pri 5", "const.alt 32", "sshr"}), 0),
        ok("shl.c.pri", body({"const.pri 3", "shl.c.pri 4"}), 48),
        ok("shr.c.pri", body({"const.pri -2", "shr.c.pri 1"}), INT_MAX),
        ok("shl.c.alt", body({"const.alt 1", "shl.c.alt 3", "move.pri"}), 8),
        ok("shr.c.alt 33", body({"const.alt -1", "shr.c.alt 33", "move.pri"}), 0),
        // comparisons: -1 against 1, unsigned and signed
        ok("eq", body({"const.pri -1", "const.alt 1", "eq"}), 0),
        ok("neq", body({"const.pri -1", "const.alt 1", "neq"}), 1),
        ok("less", body({"const.pri -1", "const.alt 1", "less"}), 0),
        ok("leq", body({"const.pri -1", "const.alt 1", "leq"}), 0),
        ok("grtr", body({"const.pri -1", "const.alt 1", "grtr"}), 1),
        ok("geq", body({"const.pri -1", "const.alt 1", "geq"}), 1),
        ok("sless", body({"const.pri -1", "const.alt 1", "sless"}), 1),
        ok("sleq", body({"const.pri -1", "const.alt 1", "sleq"}), 1),
        ok("sgrtr", body({"const.pri -1", "const.alt 1", "sgrtr"}), 0),
        ok("sgeq", body({"const.pri 1", "const.alt 1", "sgeq"}), 1),
        ok("eq.c.pri", body({"const.pri -1", "eq.c.pri -1"}), 1),
        ok("eq.c.alt", body({"const.alt 1", "eq.c.alt 2"}), 0),
        // memory
        ok("load stor", body({"load.pri v", "add.c 1", "stor.pri q", "load.alt q", "move.pri"}), 12, vars),
        ok("stor.alt", body({"const.alt 3", "stor.alt q", "load.pri q"}), 3, vars),
        ok("locals", body({"stack -8", "const.pri 3", "stor.s.pri -4", "const.alt 4", "stor.s.alt -8",
                           "load.s.pri -4", "load.s.alt -8", "add", "stack 8"}), 7),
        ok("lref.pri", body({"lref.pri p"}), 11, vars),
        ok("lref.alt", body({"lref.alt p", "move.pri"}), 11, vars),
        ok("sref.pri", body({"const.pri 9", "sref.pri r", "load.pri q"}), 9, vars),
        ok("sref.alt", body({"const.alt 8", "sref.alt r", "load.pri q"}), 8, vars),
        ok("lref.s sref.s", body({"stack -4", "const.pri v", "stor.s.pri -4", "const.alt 21", "sref.s.alt -4",
                                  "lref.s.pri -4", "lref.s.alt -4", "add", "stack 4"}), 42, vars),
        ok("sref.s.pri", body({"stack -4", "const.pri v", "stor.s.pri -4", "const.pri 5", "sref.s.pri -4",
                               "load.pri v", "stack 4"}), 5, vars),
        ok("load.i", body({"const.pri v", "load.i"}), 11, vars),
        ok("stor.i", body({"const.alt v", "const.pri 4", "stor.i", "load.pri v"}), 4, vars),
        ok("lodb.i 1", body({"const.pri b", "lodb.i 1"}), 0x44, vars),
        ok("lodb.i 2", body({"const.pri b", "lodb.i 2"}), 0x3344, vars),
        ok("lodb.i 2 unaligned", body({"const.pri b+1", "lodb.i 2"}), 0x2233, vars),
        ok("lodb.i 4", body({"const.pri b", "lodb.i 4"}), 0x11223344, vars),
        ok("lodb.i 3 leaves pri", body({"const.pri b", "lodb.i 3"}), 20, vars),
        ok("strb.i 1", body({"const.alt b", "const.pri 0x7788", "strb.i 1", "load.pri b"}), 0x11223388, vars),
        ok("strb.i 2", body({"const.alt b", "const.pri 0x7788", "strb.i 2", "load.pri b"}), 0x11227788, vars),
        ok("strb.i 3 stores nothing", body({"const.alt b", "const.pri 0", "strb.i 3", "load.pri b"}), 0x11223344, vars),
        ok("lidx", body({"const.alt arr", "const.pri 2", "lidx"}), 30, arrays),
        ok("lidx.b", body({"const.alt arr", "const.pri 3", "lidx.b 2"}), 40, arrays),
        ok("idxaddr", body({"const.alt arr", "const.pri 3", "idxaddr", "load.i"}), 40, arrays),
        ok("idxaddr.b", body({"const.alt arr", "const.pri 1", "idxaddr.b 2", "load.i"}), 20, arrays),
        ok("packed chars through align", body({"const.pri s", "align.pri 1", "lodb.i 1", "move.alt", "const.pri s+1",
                                               "align.pri 1", "lodb.i 1", "shl.c.alt 8", "or"}),
           ('a' << 8) | 'b', "s: .packed \"abcde\""),
        ok("align.alt", body({"const.alt s+4", "align.alt 1", "move.pri", "lodb.i 1"}), 'e', "s: .packed \"abcde\""),
        ok("align.pri 4 unchanged", body({"const.pri 8", "align.pri 4"}), 8),
        ok("movs", body({"const.pri src", "const.alt dst", "movs 12", "load.pri dst+8"}), 3, arrays),
        ok("cmps equal", body({"const.pri src", "const.alt src", "cmps 12"}), 0, arrays),
        ok("cmps differs", body({"const.pri src", "const.alt other", "cmps 12"}), 1, arrays),
        ok("fill", body({"const.alt dst", "const.pri 7", "fill 12", "load.pri dst+8"}), 7, arrays),
        ok("zero", body({"zero v", "load.pri v"}), 0, vars),
        ok("inc dec", body({"inc v", "inc v", "dec v", "load.pri v"}), 12, vars),
        ok("inc.s dec.s zero.s", body({"push.c 5", "inc.s -4", "inc.s -4", "dec.s -4", "pop.pri"}), 6),
        ok("zero.s", body({"push.c 5", "zero.s -4", "pop.pri"}), 0),
        ok("inc.i dec.i", body({"const.pri v", "inc.i", "inc.i", "dec.i", "load.pri v"}), 12, vars),
        // stack and registers
        ok("push pop", body({"const.pri 5", "push.pri", "const.pri 0", "pop.alt", "move.pri"}), 5),
        ok("push.alt", body({"const.alt 6", "push.alt", "pop.pri"}), 6),
        ok("push.c", body({"push.c 7", "pop.pri"}), 7),
        ok("push", body({"push v", "pop.pri"}), 11, vars),
        ok("push.s", body({"push.c 9", "push.s -4", "pop.pri", "pop.alt"}), 9),
        ok("push.r", body({"const.pri 3", "push.r 2", "pop.alt", "pop.pri", "add"}), 6),
        ok("pushaddr", body({"pushaddr 4", "pop.pri", "move.alt", "lctrl 5", "sub.alt"}), 4),
        ok("swap.pri", body({"push.c 1", "const.pri 2", "swap.pri", "pop.alt", "smul.c 10", "add"}), 12),
        ok("swap.alt", body({"push.c 1", "const.alt 2", "swap.alt", "pop.pri", "smul.c 10", "add"}), 21),
        ok("lctrl 2 heap", body({"lctrl 2"}), 8, "x: .cell 1 2"),
        ok("lctrl 3 stack top", body({"lctrl 3"}), 8 + 4096 - 4, "x: .cell 1 2"),
        ok("lctrl 4 stack", body({"lctrl 4"}), 8 + 4096 - 4 - 12, "x: .cell 1 2"),
        ok("lctrl 5 frame", body({"lctrl 5"}), 8 + 4096 - 4 - 12, "x: .cell 1 2"),
        ok("lctrl 6 next instruction", body({"lctrl 6"}), 20),
        ok("sctrl 2", body({"lctrl 2", "add.c 16", "sctrl 2", "lctrl 2"}), 24, "x: .cell 1 2"),
        ok("sctrl 4", body({"lctrl 4", "move.alt", "add.c -8", "sctrl 4", "lctrl 4", "sub.alt", "stack 8"}), 8),
        ok("sctrl 5", body({"lctrl 5", "move.alt", "const.pri 100", "sctrl 5", "lctrl 5", "xchg", "sctrl 5", "move.pri"}),
           100),
        ok("sctrl 6", body({"const.pri there", "sctrl 6", "const.pri 1", "jump out", "there:", "const.pri 2", "out:"}), 2),
        ok("heap", body({"heap 8", "const.pri 42", "stor.i", "move.pri", "load.i", "heap -8"}), 42),
        // control flow
        ok("jump", body({"const.pri 1", "jump over", "const.pri 2", "over:"}), 1),
        ok("jrel", body({"const.pri 5", "jrel skip", "const.pri 1", "skip:"}), 5),
        ok("switch match", body({"const.pri 3", "switch tbl", "tbl: casetbl dflt 1 one 3 three", "one: const.pri 100",
                                 "jump end", "three: const.pri 300", "jump end", "dflt: const.pri -1", "end:"}), 300),
        ok("switch default", body({"const.pri 9", "switch tbl", "tbl: casetbl dflt 1 one 3 three", "one: const.pri 100",
                                   "jump end", "three: const.pri 300", "jump end", "dflt: const.pri -1", "end:"}), -1),
        ok("switch empty table", body({"const.pri 1", "switch tbl", "tbl: casetbl dflt", "dflt: const.pri 77"}), 77),
        ok("skipped opcodes", body({"line 1 2", "srange 3 4", "symtag 5", "symbol \"name\"", "nop", "break",
                                    "const.pri 8"}), 8),
        {"recursion fib(20)", kFib, 0, 6765},
        ok("bounds inside", body({"const.pri 3", "bounds 3"}), 3),
        err("bounds above", body({"const.pri 4", "bounds 3"}), AMX_ERROR_BOUNDS),
        err("bounds negative", body({"const.pri -1", "bounds 3"}), AMX_ERROR_BOUNDS),
        // pairs the machine runs with one dispatch behave as the two instructions
        ok("jump to the second of a pair", body({"push.c 3", "const.pri 7", "const.alt 100", "jump second",
                                                 "load.s.pri -4", "second: load.s.alt -4", "add", "stack 4"}), 10),
        ok("jump to the second of a pair 2", body({"push.c 3", "const.pri 7", "jump second", "load.s.pri -4",
                                                   "second: const.alt 5", "add", "stack 4"}), 12),
        ok("add then store local", body({"push.c 0", "const.pri 2", "const.alt 3", "add", "stor.s.pri -4",
                                         "zero.pri", "pop.pri"}), 5),
        ok("push.pri then push.c", body({"const.pri 4", "push.pri", "push.c 9", "pop.alt", "pop.pri", "sub"}), -5),
        ok("inc.s then jump", body({"push.c 0", "again: load.s.pri -4", "const.alt 3", "jsgeq out", "inc.s -4",
                                    "jump again", "out: stack 4"}), 3),
        err("second of a pair faults", body({"push.c 1", "load.s.pri -4", "load.s.alt 100000"}),
            AMX_ERROR_MEMORY_ACCESS),
        // sums of locals and loop ends, each run as one instruction
        ok("sum of locals", body({"push.c 2", "push.c 5", "push.c 0", "load.s.pri -4", "load.s.alt -8", "add",
                                  "stor.s.pri -12", "zero.pri", "load.s.pri -12", "stack 12"}), 7),
        ok("jump into a sum of locals", body({"push.c 2", "push.c 5", "push.c 0", "const.pri 100", "jump mid",
                                              "load.s.pri -4", "mid: load.s.alt -8", "add", "stor.s.pri -12",
                                              "zero.pri", "load.s.pri -12", "stack 12"}), 105),
        err("sum into a far local", body({"push.c 2", "load.s.pri -4", "load.s.alt -4", "add", "stor.s.pri 100000"}),
            AMX_ERROR_MEMORY_ACCESS),
        ok("loop ends at jsgeq", body({"push.c 0", "push.c 0", "again: load.s.pri -4", "const.alt 10", "jsgeq out",
                                       "load.s.pri -8", "add.c 2", "stor.s.pri -8", "inc.s -4", "jump again",
                                       "out: load.s.pri -8", "stack 8"}), 20),
        ok("loop ends at jsgrtr", body({"push.c 0", "push.c 0", "again: load.s.pri -4", "const.alt 10", "jsgrtr out",
                                        "load.s.pri -8", "add.c 2", "stor.s.pri -8", "inc.s -4", "jump again",
                                        "out: load.s.pri -8", "stack 8"}), 22),
        ok("loop runs while jsless", body({"push.c 0", "push.c 0", "again: load.s.pri -4", "const.alt 10",
                                           "jsless body", "jump out", "body: load.s.pri -8", "add.c 2",
                                           "stor.s.pri -8", "inc.s -4", "jump again", "out: load.s.pri -8",
                                           "stack 8"}), 20),
        ok("loop runs while jsleq", body({"push.c -3", "push.c 0", "again: load.s.pri -4", "const.alt 10",
                                          "jsleq body", "jump out", "body: load.s.pri -8", "add.c 2",
                                          "stor.s.pri -8", "inc.s -4", "jump again", "out: load.s.pri -8",
                                          "stack 8"}), 28),
        ok("loop test on another local", body({"push.c 0", "push.c 0", "again: load.s.pri -8", "const.alt 3",
                                               "jsgeq out", "inc.s -8", "inc.s -4", "jump again",
                                               "out: load.s.pri -4", "stack 8"}), 3),
        ok("loop leaves the stepped value in pri", body({"push.c 0", "again: load.s.pri -4", "const.alt 4",
                                                         "jsgeq out", "inc.s -4", "jump again", "out: stack 4"}),
           4),
        // a sum of locals and the loop end after it, run as one instruction
        ok("sum loop", body({"push.c 0", "push.c 0", "again: load.s.pri -8", "const.alt 10", "jsgeq out",
                             "load.s.pri -4", "load.s.alt -8", "add", "stor.s.pri -4", "inc.s -8", "jump again",
                             "out: load.s.pri -4", "stack 8"}), 45),
        ok("sum loop while jsless", body({"push.c 0", "push.c 0", "again: load.s.pri -8", "const.alt 10",
                                          "jsless body", "jump out", "body: load.s.pri -4", "load.s.alt -8", "add",
                                          "stor.s.pri -4", "inc.s -8", "jump again", "out: load.s.pri -4",
                                          "stack 8"}), 45),
        ok("sum loop into its own counter", body({"push.c 0", "again: load.s.pri -4", "const.alt 10", "jsgeq out",
                                                  "load.s.pri -4", "load.s.alt -4", "add", "stor.s.pri -4",
                                                  "inc.s -4", "jump again", "out: stack 4"}), 15),
        ok("jump into a sum loop's end", body({"push.c 0", "push.c -1", "const.pri 100", "jump step",
                                               "again: load.s.pri -8", "const.alt 3", "jsgeq out", "load.s.pri -4",
                                               "load.s.alt -8", "add", "stor.s.pri -4", "step: inc.s -8",
                                               "jump again", "out: load.s.pri -4", "stack 8"}), 3),
        err("sum loop into a far local", body({"push.c 0", "again: load.s.pri -4", "const.alt 10", "jsgeq out",
                                               "load.s.pri -4", "load.s.alt -4", "add", "stor.s.pri 100000",
                                               "inc.s -4", "jump again", "out: stack 4"}),
            AMX_ERROR_MEMORY_ACCESS),
        // argument pushes run in pairs
        ok("push.pri then push.s", body({"push.c 5", "const.pri 9", "push.pri", "push.s -4", "pop.pri", "pop.alt",
                                         "sub", "stack 4"}), -4),
        ok("push.s then push.s", body({"push.c 5", "push.c 2", "push.s -4", "push.s -8", "pop.pri", "pop.alt",
                                       "sub", "stack 8"}), -3),
        ok("push.c then push.c", body({"push.c 5", "push.c 2", "pop.pri", "pop.alt", "sub"}), -3),
        ok("load.s.pri then add.c", body({"push.c 5", "load.s.pri -4", "add.c -7", "stack 4"}), -2),
        ok("pop.alt then add", body({"push.c 5", "const.pri 3", "pop.alt", "add"}), 8),
        err("pop.alt then add past the top", body({"stack 12", "pop.alt", "add"}), AMX_ERROR_STACK_LOW),
        err("push.c then push.c collides", body({"lctrl 2", "add.c 64", "sctrl 4", "push.r 15", "push.c 1",
                                                 "push.c 2"}),
            AMX_ERROR_STACK_HEAP),
        err("push.pri then push.s reads the gap", body({"lctrl 2", "add.c 64", "sctrl 4", "push.pri",
                                                        "push.s -200"}),
            AMX_ERROR_MEMORY_ACCESS),
        // cell accesses at the edges of the stack
        ok("load.i of the last cell", body({"lctrl 3", "add.c -4", "load.i"}), 0),
        err("load.i past the last cell", body({"lctrl 3", "add.c -2", "load.i"}), AMX_ERROR_MEMORY_ACCESS),
        ok("load.i at the stack pointer", body({"push.c 6", "lctrl 4", "load.i", "stack 4"}), 6),
        err("load.i just below the stack pointer", body({"push.c 6", "lctrl 4", "add.c -4", "load.i", "stack 4"}),
            AMX_ERROR_MEMORY_ACCESS),
        // a return needs its frame, its address and its argument count on the stack
        err("retn without its argument count", body({"lctrl 3", "add.c -8", "sctrl 4"}), AMX_ERROR_STACK_LOW),
        err("retn without its return address", body({"lctrl 3", "add.c -4", "sctrl 4"}), AMX_ERROR_STACK_LOW),
        err("push.pri, push.c and call collide at the call", body({"lctrl 2", "add.c 64", "sctrl 4", "push.r 14",
                                                                 "push.pri", "push.c 0", "call 0"}),
            AMX_ERROR_STACK_HEAP),
        err("push.pri, push.c and call collide at the push.c", body({"lctrl 2", "add.c 64", "sctrl 4",
                                                                   "push.r 15", "push.pri", "push.c 0", "call 0"}),
            AMX_ERROR_STACK_HEAP),
        ok("push.pri, push.c and call", body({"const.pri 20", "push.pri", "push.c 4", "call twice", "jump end",
                                              "twice: proc", "load.s.pri 12", "smul.c 2", "retn", "end: nop"}),
           40),
        err("push.c then call collides", body({"lctrl 2", "add.c 64", "sctrl 4", "push.r 15", "push.c 0", "call 0"}),
            AMX_ERROR_STACK_HEAP),
        // natives
        ok("sysreq.c", body({"push.c 5", "push.c 6", "push.c 8", "sysreq.c add2", "stack 12"}), 11, ".native add2"),
        ok("sysreq.pri", body({"push.c 2", "push.c 3", "push.c 8", "const.pri add2", "sysreq.pri", "stack 12"}), 5,
           ".native add2"),
        err("native raises", body({"push.c 0", "sysreq.c fail", "stack 4"}), AMX_ERROR_NATIVE, ".native fail"),
        err("native index outside the table", body({"push.c 0", "const.pri 5", "sysreq.pri"}), AMX_ERROR_INDEX),
        // halts and invalid instructions
        {"halt 1", mainProgram(body({"const.pri 3", "halt 1"})), AMX_ERROR_EXIT, 3},
        {"halt 2", mainProgram(body({"const.pri 4", "halt 2"})), AMX_ERROR_ASSERT, 4},
        err("call.pri", body({"call.pri"}), AMX_ERROR_INVALID_INSTRUCTION),
        err("jump.pri", body({"jump.pri"}), AMX_ERROR_INVALID_INSTRUCTION),
        err("file", body({"file \"x\""}), AMX_ERROR_INVALID_INSTRUCTION),
        err("casetbl run directly", body({"casetbl dflt", "dflt:"}), AMX_ERROR_INVALID_INSTRUCTION),
        err("sysreq.d from the file", body({"sysreq.d 0"}), AMX_ERROR_INVALID_INSTRUCTION),
        {"running off the code", ".main main\n.code\nmain: nop\n", AMX_ERROR_INVALID_INSTRUCTION, kUnset},
        // every access is checked against the script's memory
        err("load.i in the gap", body({"lctrl 2", "load.i"}), AMX_ERROR_MEMORY_ACCESS),
        err("load.i negative", body({"const.pri -4", "load.i"}), AMX_ERROR_MEMORY_ACCESS),
        err("load.i at stack top", body({"lctrl 3", "load.i"}), AMX_ERROR_MEMORY_ACCESS),
        err("load.pri far", body({"load.pri 0x7FFFFFF0"}), AMX_ERROR_MEMORY_ACCESS),
        err("stor.pri far", body({"stor.pri 100000"}), AMX_ERROR_MEMORY_ACCESS),
        err("stor.pri unaligned over guard", body({"lctrl 3", "add.c -1", "move.alt", "stor.i"}),
            AMX_ERROR_MEMORY_ACCESS),
        err("load.s.pri far", body({"load.s.pri 100000"}), AMX_ERROR_MEMORY_ACCESS),
        err("stor.s.pri below zero", body({"stor.s.pri -100000"}), AMX_ERROR_MEMORY_ACCESS),
        err("lref through a bad pointer", body({"lref.pri p"}), AMX_ERROR_MEMORY_ACCESS, "p: .cell -8"),
        err("sref through a bad pointer", body({"sref.s.pri 8"}), AMX_ERROR_MEMORY_ACCESS),
        err("inc far", body({"inc 0x40000000"}), AMX_ERROR_MEMORY_ACCESS),
        err("zero.s far", body({"zero.s 0x40000000"}), AMX_ERROR_MEMORY_ACCESS),
        err("push far", body({"push -4"}), AMX_ERROR_MEMORY_ACCESS),
        err("lidx out of memory", body({"const.alt 0", "const.pri 0x20000000", "lidx"}), AMX_ERROR_MEMORY_ACCESS),
        err("strb.i into the gap", body({"lctrl 2", "move.alt", "strb.i 1"}), AMX_ERROR_MEMORY_ACCESS),
        err("movs past the stack top", body({"const.pri 0", "const.alt 0", "movs 100000"}), AMX_ERROR_MEMORY_ACCESS),
        err("movs negative count", body({"const.pri 0", "const.alt 0", "movs -4"}), AMX_ERROR_MEMORY_ACCESS),
        err("fill into the gap", body({"const.alt 0", "fill 100"}), AMX_ERROR_MEMORY_ACCESS, "x: .cell 1"),
        err("cmps from the gap", body({"lctrl 2", "const.alt 0", "cmps 4"}), AMX_ERROR_MEMORY_ACCESS, "x: .cell 1"),
        err("jrel into an operand", body({"jrel 4", "const.pri 1"}), AMX_ERROR_MEMORY_ACCESS),
        err("jrel outside the code", body({"jrel -4000"}), AMX_ERROR_MEMORY_ACCESS),
        err("sctrl 6 into an operand", body({"const.pri 16", "sctrl 6", "const.pri 1"}), AMX_ERROR_MEMORY_ACCESS),
        err("ret to a bad address", body({"push.c 3", "push.c 0", "ret"}), AMX_ERROR_MEMORY_ACCESS),
        err("ret to an operand", body({"push.c 4", "push.c 0", "ret"}), AMX_ERROR_MEMORY_ACCESS),
        // stack and heap limits
        err("stack collides", body({"stack -100000"}), AMX_ERROR_STACK_HEAP),
        err("heap collides", body({"heap 100000"}), AMX_ERROR_STACK_HEAP),
        err("heap underflow", body({"heap -4"}), AMX_ERROR_HEAP_LOW),
        err("stack underflow", body({"stack 100000"}), AMX_ERROR_STACK_LOW),
        err("push.r collides", body({"push.r 100000"}), AMX_ERROR_STACK_HEAP),
        err("pop past the top", body({"stack 8", "pop.pri", "pop.pri", "pop.pri"}), AMX_ERROR_STACK_LOW),
        err("sctrl 2 below the heap", body({"const.pri -4", "sctrl 2"}), AMX_ERROR_HEAP_LOW),
        err("sctrl 4 into the heap", body({"const.pri 0", "sctrl 4"}), AMX_ERROR_STACK_HEAP),
        err("sctrl 4 above the top", body({"const.pri 0x10000", "sctrl 4"}), AMX_ERROR_STACK_LOW),
        {"endless recursion", ".main main\n.code\n halt 0\nmain:\n proc\n call main\n", AMX_ERROR_STACK_HEAP, kUnset},
        // stack and heap move by whole cells only
        err("stack off the cell grid", body({"stack -2"}), AMX_ERROR_MEMORY_ACCESS),
        err("heap off the cell grid", body({"heap 6"}), AMX_ERROR_MEMORY_ACCESS),
        err("sctrl 4 off the cell grid", body({"lctrl 4", "add.c -2", "sctrl 4"}), AMX_ERROR_MEMORY_ACCESS),
        err("sctrl 2 off the cell grid", body({"lctrl 2", "add.c 1", "sctrl 2"}), AMX_ERROR_MEMORY_ACCESS),
        err("retn with an argument size off the grid", body({"const.pri 3", "stor.s.pri 8"}), AMX_ERROR_MEMORY_ACCESS),
    };

    // Conditional jumps: taken gives 1, not taken 0.
    struct Jump {
        const char* mnemonic;
        // The expected decision, written in C++ on the primary value first and the alternate
        // second. The generated rows get their 1 or 0 from it.
        std::function<bool(cell, cell)> taken;
    };
    // The plain names compare as unsigned and those starting with "js" as signed. For -1 against
    // 1, "jless" is therefore not taken, since -1 is 0xFFFFFFFF, while "jsless" is. "jzer" and
    // "jnz" look at the primary register alone.
    const Jump jumps[] = {
        {"jzer", [](cell a, cell) { return a == 0; }},
        {"jnz", [](cell a, cell) { return a != 0; }},
        {"jeq", [](cell a, cell b) { return a == b; }},
        {"jneq", [](cell a, cell b) { return a != b; }},
        {"jless", [](cell a, cell b) { return static_cast<ucell>(a) < static_cast<ucell>(b); }},
        {"jleq", [](cell a, cell b) { return static_cast<ucell>(a) <= static_cast<ucell>(b); }},
        {"jgrtr", [](cell a, cell b) { return static_cast<ucell>(a) > static_cast<ucell>(b); }},
        {"jgeq", [](cell a, cell b) { return static_cast<ucell>(a) >= static_cast<ucell>(b); }},
        {"jsless", [](cell a, cell b) { return a < b; }},
        {"jsleq", [](cell a, cell b) { return a <= b; }},
        {"jsgrtr", [](cell a, cell b) { return a > b; }},
        {"jsgeq", [](cell a, cell b) { return a >= b; }},
    };
    // Equal pairs separate the strict tests from those that include equality, and the two pairs of
    // mixed sign separate signed from unsigned. {0, 0} is the pair that makes "jzer" jump.
    const std::pair<cell, cell> operands[] = {{0, 0}, {-1, 1}, {1, -1}, {2, 2}, {3, 7}};
    for (const Jump& j : jumps) {
        for (auto [a, b] : operands) {
            std::ostringstream code;
            // Falling through sets 0 and jumps over the label; a taken jump lands on it and sets
            // 1. Both constants differ in outcome, so a wrong decision shows in the result.
            code << "    const.pri " << a << "\n    const.alt " << b << "\n    " << j.mnemonic
                 << " yes\n    const.pri 0\n    jump end\nyes:\n    const.pri 1\nend:\n";
            c.push_back(ok(std::string(j.mnemonic) + " " + std::to_string(a) + " " + std::to_string(b), code.str(),
                           j.taken(a, b) ? 1 : 0));
            // The same test on a local, the shape of a loop's condition.
            std::ostringstream local;
            // Loading the operand from a local puts a load, a constant and a test in a row, which
            // the machine may run as one instruction. Both ways must give the same decision, and
            // the final "stack 4" drops the local so that main can return.
            local << "    push.c " << a << "\n    load.s.pri -4\n    const.alt " << b << "\n    " << j.mnemonic
                  << " yes\n    const.pri 0\n    jump end\nyes:\n    const.pri 1\nend:\n    stack 4\n";
            c.push_back(ok(std::string(j.mnemonic) + " local " + std::to_string(a) + " " + std::to_string(b),
                           local.str(), j.taken(a, b) ? 1 : 0));
        }
    }
    return c;
}

// The plain run is checked against the row. The compact run is then checked against the plain one
// for load code, return code and result, and the stepwise run for the full state including memory.
TEST(AmxProgram, TableOfProgramsPlainAndCompact)
{
    for (const Case& c : programCases()) {
        SCOPED_TRACE(c.name);
        const Outcome plain = runMain(c.program, false);
        const Outcome compact = runMain(c.program, true);
        // A row that does not load has nothing more to compare, so the test stops at it; the trace
        // names the row.
        ASSERT_EQ(plain.init, 0);
        EXPECT_EQ(plain.rc, c.rc);
        // A halt still delivers the primary register as the result: "halt 1" after "const.pri 3"
        // returns AMX_ERROR_EXIT with 3. Other errors must leave the result cell as it was seeded.
        if (c.rc == AMX_ERROR_NONE || c.rc == AMX_ERROR_EXIT || c.rc == AMX_ERROR_ASSERT)
            EXPECT_EQ(plain.result, c.result);
        else
            EXPECT_EQ(plain.result, kUnset) << "an error run must not write the result";
        EXPECT_EQ(compact.init, plain.init);
        EXPECT_EQ(compact.rc, plain.rc);
        EXPECT_EQ(compact.result, plain.result);
        expectSameAsStepwise(c.program, plain);
    }
}

// A program file stores opcodes as numbers, so a name that moves to another number would change
// what existing files mean. The list is in number order and starts with "none" at 0, which makes
// "load.pri" 1.
TEST(AmxProgram, OpcodeNumbersFollowTheInstructionSet)
{
    const char* names =
        "none load.pri load.alt load.s.pri load.s.alt lref.pri lref.alt lref.s.pri lref.s.alt load.i lodb.i "
        "const.pri const.alt addr.pri addr.alt stor.pri stor.alt stor.s.pri stor.s.alt sref.pri sref.alt "
        "sref.s.pri sref.s.alt stor.i strb.i lidx lidx.b idxaddr idxaddr.b align.pri align.alt lctrl sctrl "
        "move.pri move.alt xchg push.pri push.alt push.r push.c push push.s pop.pri pop.alt stack heap proc ret "
        "retn call call.pri jump jrel jzer jnz jeq jneq jless jleq jgrtr jgeq jsless jsleq jsgrtr jsgeq shl shr "
        "sshr shl.c.pri shl.c.alt shr.c.pri shr.c.alt smul sdiv sdiv.alt umul udiv udiv.alt add sub sub.alt and "
        "or xor not neg invert add.c smul.c zero.pri zero.alt zero zero.s sign.pri sign.alt eq neq less leq grtr "
        "geq sless sleq sgrtr sgeq eq.c.pri eq.c.alt inc.pri inc.alt inc inc.s inc.i dec.pri dec.alt dec dec.s "
        "dec.i movs cmps fill halt bounds sysreq.pri sysreq.c file line symbol srange jump.pri switch casetbl "
        "swap.pri swap.alt pushaddr nop sysreq.d symtag break";
    std::istringstream in(names);
    std::string name;
    int op = 0;
    while (in >> name) {
        // Stops before a number outside the opcode table is looked up, should the list here be
        // longer.
        ASSERT_LT(op, AMX_OPCODE_COUNT);
        EXPECT_EQ(name, amx_OpcodeInfo(op).mnemonic) << "opcode " << op;
        ++op;
    }
    // The numbers run from 0 to 137, so a name dropped from the list is noticed even if those
    // before it match.
    EXPECT_EQ(op, 138);
}

// A loop whose body is one sum of locals, with the counter at -4 and the other locals at -8
// and -12 (or overlapping at -6); main folds every local and both registers into its result.
std::string sumLoop(const std::string& sum, const std::string& test)
{
    // The locals start as 3, 100 and 7. Both registers are pushed straight after the loop because
    // the folding code overwrites them. The result is (((c * 31 + second) * 31 + third) * 31 +
    // alt) * 31 + pri, with c the counter, so a change in one value is unlikely to be hidden by
    // another. With "sum += counter" and "jsgeq", the counter runs from 3 to 39, which adds 777,
    // and the loop leaves 877 in the second local and 40 in the counter.
    return mainProgram("    push.c 3\n    push.c 100\n    push.c 7\nagain:\n    load.s.pri -4\n    const.alt 40\n    " +
                       test + "\n" + sum +
                       "    inc.s -4\n    jump again\nout:\n    push.pri\n    push.alt\n    load.s.pri -4\n"
                       "    smul.c 31\n    load.s.alt -8\n    add\n    smul.c 31\n    load.s.alt -12\n    add\n"
                       "    smul.c 31\n    pop.alt\n    add\n    smul.c 31\n    pop.alt\n    add\n    stack 12\n");
}

TEST(AmxProgram, SumLoopsLeaveWhatTheirInstructionsLeave)
{
    // These vary which operand is the counter and where the sum goes. The store to -6 is not on a
    // cell boundary: it covers the upper half of the local at -8 and the lower half of the counter
    // at -4, so a fused loop that keeps the counter aside would miss the change.
    const char* sums[] = {
        "    load.s.pri -8\n    load.s.alt -4\n    add\n    stor.s.pri -8\n",   // sum += counter
        "    load.s.pri -4\n    load.s.alt -8\n    add\n    stor.s.pri -8\n",   // the other order
        "    load.s.pri -8\n    load.s.alt -4\n    add\n    stor.s.pri -12\n",  // into a third local
        "    load.s.pri -4\n    load.s.alt -4\n    add\n    stor.s.pri -4\n",   // into the counter
        "    load.s.pri -6\n    load.s.alt -4\n    add\n    stor.s.pri -6\n",   // overlapping the counter
        "    load.s.pri -8\n    load.s.alt -12\n    add\n    stor.s.pri -8\n",  // not the counter
    };
    // The first two leave the loop when the test is true. The other two jump into the body when it
    // is true and need a "jump out" after them, so they bring their own label. "jsgeq" and
    // "jsless" end at 40, while "jsgrtr" and "jsleq" make one more pass.
    const char* tests[] = {"jsgeq out", "jsgrtr out", "jsless again2\n    jump out\nagain2:",
                           "jsleq again2\n    jump out\nagain2:"};
    for (const char* sum : sums) {
        for (const char* test : tests) {
            SCOPED_TRACE(std::string(sum) + test);
            const std::string program = sumLoop(sum, test);
            const Outcome fused = runMain(program, false);
            ASSERT_EQ(fused.init, 0);
            // No result is worked out by hand here. The run must succeed, and the stepwise run
            // below supplies the expected values.
            EXPECT_EQ(fused.rc, 0);
            expectSameAsStepwise(program, fused);
        }
    }
}

// What each loop shape computes, in cell arithmetic.
cell expectedLoop(const std::string& shape, std::int64_t from, std::int64_t to)
{
    // Unsigned arithmetic wraps as a script's cells do and is well defined in C++, where signed
    // overflow is not. A product has to start from 1, since from 0 it would stay 0.
    ucell r = shape == "product" ? 1 : 0;
    // This shape takes the upper bound in and leaves the lower one out, the reverse of counting
    // up: 0 to 10 adds 10 down to 1 and gives 55, where counting up gives 45.
    if (shape == "counting down") {
        for (std::int64_t i = to; i > from; --i)
            r += static_cast<ucell>(i);
    } else if (shape == "nested") {
        // Both counters run over the same range, so the sum is the square of the plain one: 45 *
        // 45 = 2025 for 0 to 10.
        for (std::int64_t i = from; i < to; ++i)
            for (std::int64_t j = from; j < to; ++j)
                r += static_cast<ucell>(i) * static_cast<ucell>(j);
    } else {
        // The counter is 64 bits wide, so stepping past a limit near 0x7fffffff cannot overflow
        // and the loop ends properly. With a step of 2, 0 to 10 adds 0, 2, 4, 6 and 8, which is
        // 20.
        for (std::int64_t i = from; i < to; i += shape == "step of 2" ? 2 : 1) {
            const auto u = static_cast<ucell>(i);
            // A name that matches none of these branches is treated as a plain sum. For 0 to 10,
            // "branch" adds the odd counters, 25, and 3 for each of the five even ones, which
            // makes 40; "native call" adds 500 ten times, since the masked counter stays below
            // 500.
            if (shape == "multiply")
                r = r * 31 + u;
            else if (shape == "product")
                r *= u;
            else if (shape == "branch")
                r += (u & 1) ? u : 3;
            else if (shape == "native call")
                r += std::max<ucell>(u & 1023, 500);
            else
                r += u;
        }
    }
    // Back to a signed cell, the type in which amx_Exec reports the result.
    return static_cast<cell>(r);
}

// Every loop shape, near the edges of its counter and its sum: each gives the right result and
// leaves what the same code run one instruction at a time leaves.
TEST(AmxProgram, LoopShapesAgreeWithTheirInstructionsOneByOne)
{
    const std::pair<cell, cell> bounds[] = {
        {0, 10},                    // a few passes
        {0, 0},                     // none
        {7, 3},                     // none, the limit below the start
        {-6, 6},                    // through zero
        {0x7ffffff1, 0x7fffffff},   // up to the largest limit
        {INT_MIN, INT_MIN + 10},    // from the smallest counter
        {0x7fff0000, 0x7fff0040},   // sums that overflow
    };
    // Each shape is run with each pair of bounds. A shape added to loopShapes needs its own branch
    // in expectedLoop unless it is a plain sum, because the two are tied together by the name
    // alone.
    for (const amxasm::LoopShape& shape : amxasm::loopShapes()) {
        for (auto [from, to] : bounds) {
            SCOPED_TRACE(std::string(shape.name) + " " + std::to_string(from) + " " + std::to_string(to));
            const std::string program = amxasm::loopProgram(shape, from, to);
            const Outcome fused = runMain(program, false);
            ASSERT_EQ(fused.init, 0);
            EXPECT_EQ(fused.rc, 0);
            // Checked against the C++ model as well as against the stepwise run, since two runs of
            // the same machine could share a mistake.
            EXPECT_EQ(fused.result, expectedLoop(shape.name, from, to));
            expectSameAsStepwise(program, fused);
        }
    }
}

// Loops whose bodies write their own counters, whose steps and tests reach outside the memory,
// and jumps into the middle of a loop's step and test.
TEST(AmxProgram, LoopEdgesAgreeWithTheirInstructionsOneByOne)
{
    // The first push is the sum, at -4, and the second the counter, at -8. The loop leaves at 50
    // or more. The tail returns sum * 31 + counter, so both locals count towards the result, and
    // drops the two locals.
    const std::string head = "    push.c 0\n    push.c 0\nloop:\n    load.s.pri -8\n    const.alt 50\n    jsgeq done\n";
    const std::string tail = "done:\n    load.s.pri -4\n    smul.c 31\n    load.s.alt -8\n    add\n    stack 8\n";
    // Each program bends one part of the usual loop. In the step i = i * 2 + 1, the counter goes
    // 0, 1, 3, 7, 15, 31, 63 and leaves past the limit without hitting it. The wrapping counter
    // starts at 0x7ffffffd, makes three passes and then turns negative, which ends the loop. In
    // the jump to "test", the register holds 45 while the counter is still 0, so the first test
    // must use the register and not read the local again. The far offsets must fail with the same
    // state as the stepwise run leaves.
    const std::string programs[] = {
        // i += sum & 1 in the body, then i++
        head + "    load.s.pri -4\n    load.s.alt -8\n    add\n    stor.s.pri -4\n    const.alt 1\n    and\n"
               "    load.s.alt -8\n    add\n    stor.s.pri -8\n    inc.s -8\n    jump loop\n" + tail,
        // the body sets the counter past the limit
        head + "    const.pri 99\n    stor.s.pri -8\n    inc.s -8\n    jump loop\n" + tail,
        // the step stores through pri into the counter: i = i * 2 + 1
        head + "    load.s.pri -8\n    smul.c 2\n    add.c 1\n    stor.s.pri -8\n    jump loop\n" + tail,
        // the step adds to another local than the one it stores: i = sum + 3
        head + "    inc.s -4\n    load.s.pri -4\n    add.c 3\n    stor.s.pri -8\n    jump loop\n" + tail,
        // the step is to the sum, the test on the counter
        head + "    inc.s -8\n    load.s.pri -4\n    add.c 5\n    stor.s.pri -4\n    jump loop\n" + tail,
        // counting down to the largest limit, compared unsigned-looking but signed
        "    push.c 0\n    push.c 0x7fffffff\nloop:\n    load.s.pri -8\n    const.alt 0x7ffffff0\n    jsleq done\n"
        "    dec.s -8\n    jump loop\n" + tail,
        // a counter that wraps from the largest cell to the smallest: the test ends it
        "    push.c 0\n    push.c 0x7ffffffd\nloop:\n    load.s.pri -8\n    const.alt 0\n    jsless done\n"
        "    inc.s -4\n    inc.s -8\n    jump loop\n" + tail,
        // a loop that runs while equal / unequal
        "    push.c 0\n    push.c 0\nloop:\n    load.s.pri -8\n    const.alt 9\n    jeq done\n    inc.s -8\n"
        "    jump loop\n" + tail,
        "    push.c 0\n    push.c 5\nloop:\n    load.s.pri -8\n    load.s.alt -4\n    jneq step\n    jump done\n"
        "step:\n    dec.s -8\n    jump loop\n" + tail,
        // a jump into the loop's test past its load, and into the step's jump
        head + "    inc.s -4\n    const.pri 3\n    const.alt 40\n    jump middle\n    load.s.pri -8\nmiddle:\n"
               "    inc.s -8\n    jump loop\n" + tail,
        "    push.c 0\n    push.c 0\n    const.pri 45\n    jump test\nloop:\n    load.s.pri -8\ntest:\n"
        "    const.alt 50\n    jsgeq done\n    inc.s -8\n    jump loop\n" + tail,
        // steps and tests that reach outside the memory fail at the same instruction
        head + "    inc.s 100000\n    jump loop\n" + tail,
        head + "    dec.s -100000\n    jump loop\n" + tail,
        head + "    load.s.pri -8\n    stor.s.pri 0x40000000\n    jump loop\n" + tail,
        "    push.c 0\n    push.c 0\nloop:\n    load.s.pri -8\n    load.s.alt 100000\n    jsgeq done\n"
        "    inc.s -8\n    jump loop\n" + tail,
        "    push.c 0\n    push.c 0\nloop:\n    load.s.pri -8\n    const.alt 5\n    jsgeq done\n    inc.s -8\n"
        "    jump far\n    jump loop\nfar:\n    load.s.pri 100000\n    const.alt 5\n    jsgeq done\n" + tail,
        // a global sum whose global lies at the end of the data
        head + "    load.pri last\n    load.s.alt -8\n    add\n    stor.pri last\n    inc.s -8\n    jump loop\n" + tail,
    };
    // A vector, because generated programs are added to the fixed ones before the common check.
    std::vector<std::string> all(std::begin(programs), std::end(programs));
    // sum = sum op i, and the same into the counter's neighbour that overlaps it
    for (const char* op : {"add", "sub", "smul", "and", "or", "xor"}) {
        // -4 is the sum itself. The cell at -6 shares two bytes with the counter at -8, its upper
        // half, and two with the sum, so storing there can change the counter in the middle of a
        // pass.
        for (const char* to : {"-4", "-6"})
            all.push_back(head + "    load.s.pri " + to + "\n    load.s.alt -8\n    " + op + "\n    stor.s.pri " + to +
                          "\n    inc.s -8\n    jump loop\n" + tail);
    }
    for (const std::string& code : all) {
        SCOPED_TRACE(code);
        // The data is two cells, so last is at address 4 and ends where the heap begins. The
        // program with the global sum reads and writes that final data cell; the other programs do
        // not use it.
        const std::string program = mainProgram(code, "first: .cell 1\nlast: .cell 2");
        const Outcome fused = runMain(program, false);
        ASSERT_EQ(fused.init, 0);
        // The return code is not checked alone, since several of these programs are meant to fail.
        // What counts is that both runs fail or finish in the same way, with the same memory.
        expectSameAsStepwise(program, fused);
    }
}

// A public function that returns its first argument minus its second. The arguments start at frame
// offset 12, after the saved frame, the return address and the argument size. Subtraction is not
// symmetric, so arguments in the wrong order would give the wrong sign.
const char* kTwoArgs = R"(
.public sum
.code
    halt 0
sum:
    proc
    load.s.pri 12
    load.s.alt 16
    sub
    retn
)";

// Arguments are pushed last one first, so pushing 3 and then 10 makes 10 the first argument and
// the result 10 - 3 = 7.
TEST(AmxProgram, PublicWithArgumentsRestoresTheStack)
{
    auto s = loadProgram(kTwoArgs);
    ASSERT_EQ(s->initError, 0);
    ASSERT_EQ(amx_Register(&s->amx, nullptr, 0), 0);
    int index = -1;
    ASSERT_EQ(amx_LookupPublic(&s->amx, "sum", &index), 0);
    const cell before = s->amx.stack_ptr;
    // The second round shows that the first left nothing behind: the stack pointer is back where
    // it was before the pushes, and the count of pending arguments is 0 again.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(amx_PushCell(&s->amx, 3), 0); // second argument first
        ASSERT_EQ(amx_PushCell(&s->amx, 10), 0);
        cell result = 0;
        EXPECT_EQ(amx_Exec(&s->amx, &result, index), 0);
        EXPECT_EQ(result, 7);
        EXPECT_EQ(s->amx.stack_ptr, before);
        EXPECT_EQ(s->amx.param_count, 0);
    }
}

// Calls that must be refused before an instruction runs. Even a program without natives has to go
// through amx_Register first. It has a single public function, index 0, and no main, so main, 1
// and -3 are bad indexes.
TEST(AmxProgram, EntryErrors)
{
    auto s = loadProgram(kTwoArgs);
    ASSERT_EQ(amx_Exec(&s->amx, nullptr, 0), AMX_ERROR_NOT_FOUND) << "natives not registered yet";
    ASSERT_EQ(amx_Register(&s->amx, nullptr, 0), 0);
    cell result = kUnset;
    EXPECT_EQ(amx_Exec(&s->amx, &result, AMX_EXEC_MAIN), AMX_ERROR_INDEX) << "no main";
    EXPECT_EQ(amx_Exec(&s->amx, &result, 1), AMX_ERROR_INDEX);
    EXPECT_EQ(amx_Exec(&s->amx, &result, -3), AMX_ERROR_INDEX);
    EXPECT_EQ(amx_Exec(&s->amx, &result, AMX_EXEC_CONTINUE), AMX_ERROR_INDEX) << "nothing sleeps";
    // Still kUnset, so none of the refused calls wrote the result.
    EXPECT_EQ(result, kUnset);
    // With the index valid, the missing callback is now the one thing wrong with the call.
    s->amx.callback = nullptr;
    EXPECT_EQ(amx_Exec(&s->amx, &result, 0), AMX_ERROR_NO_CALLBACK);
    s->amx.flags |= AMX_STATE_PREPARING; // the preparation pass's own call runs nothing
    // Returns 0 although the callback is still null, so the preparing state is looked at before
    // the callback. The result cell stays unwritten because no code ran.
    EXPECT_EQ(amx_Exec(&s->amx, &result, 0), 0);
    EXPECT_EQ(result, kUnset);
}

// The body takes 16 bytes of heap and pushes two cells, then reads at the heap top, which lies in
// the gap and fails. It never reaches its own clean-up, so the entry has to put both pointers
// back.
TEST(AmxProgram, ErrorResetsStackAndHeap)
{
    auto s = loadProgram(mainProgram(body({"heap 16", "push.c 1", "push.c 2", "lctrl 2", "load.i"})));
    ASSERT_EQ(amx_Register(&s->amx, nullptr, 0), 0);
    const cell stk = s->amx.stack_ptr, hea = s->amx.heap_top;
    EXPECT_EQ(amx_Exec(&s->amx, nullptr, AMX_EXEC_MAIN), AMX_ERROR_MEMORY_ACCESS);
    EXPECT_EQ(s->amx.stack_ptr, stk);
    EXPECT_EQ(s->amx.heap_top, hea);
}

TEST(AmxProgram, NativesBindThroughRegister)
{
    // count is called without arguments, and add2 is called with 12 and 30 and an argument size of
    // 8, so the run returns 42. main calls both natives, which means that both must be bound
    // before it can run.
    const std::string program = mainProgram(
        body({"push.c 0", "sysreq.c count", "stack 4", "push.c 30", "push.c 12", "push.c 8", "sysreq.c add2", "stack 12"}),
        "", ".native count\n.native add2");
    auto s = loadProgram(program);
    ASSERT_EQ(s->initError, 0);
    cell result = 0;
    // A program whose natives are not all bound never runs.
    const AMXNativeBinding onlyCount[] = {{"count", kTestNatives[3].func}, {nullptr, nullptr}};
    // Binding may be partial: count is kept although the call reports that add2 is missing, and a
    // later table can supply the rest.
    EXPECT_EQ(amx_Register(&s->amx, onlyCount, -1), AMX_ERROR_NOT_FOUND);
    EXPECT_EQ(amx_Exec(&s->amx, &result, AMX_EXEC_MAIN), AMX_ERROR_NOT_FOUND);
    // The first table that names a native wins.
    auto other = [](AMX*, const cell*) -> cell { return -1; };
    // add2 is still free and gets bound here. count already has a function, so the one offered
    // here, which would return -1 and count nothing, must be ignored; the call counter checked
    // below proves it.
    const AMXNativeBinding both[] = {{"add2", kTestNatives[0].func}, {"count", other}, {nullptr, nullptr}};
    EXPECT_EQ(amx_Register(&s->amx, both, -1), 0);
    // The counter is shared by the tests, so it has to be cleared before it is compared.
    g_countCalls = 0;
    // The first pass goes through the dispatcher, the second through the rewritten call sites.
    for (int round = 1; round <= 2; ++round) {
        EXPECT_EQ(amx_Exec(&s->amx, &result, AMX_EXEC_MAIN), 0);
        EXPECT_EQ(result, 42);
        EXPECT_EQ(g_countCalls, round);
    }
    // The row count limits the search.
    auto t = loadProgram(program);
    // One row is searched, and that row is add2, so count stays unbound. A count of -1 means
    // reading up to the row with null entries.
    EXPECT_EQ(amx_Register(&t->amx, kTestNatives, 1), AMX_ERROR_NOT_FOUND);
}

// Writes a made-up value into the first native's entry in the image before it is loaded. The
// program must still load, refuse to run until a real function is registered, and then call that
// function.
TEST(AmxProgram, RegisterBindsOnlyWhatTheFileNames)
{
    // The value stored for a native in the file is never taken as a function.
    auto image = assembleOrFail(mainProgram(body({"push.c 0", "sysreq.c count", "stack 4"}), "", ".native count"));
    AMXProgramHeader h;
    // Copied out of the byte buffer, so the header is read without assuming anything about the
    // buffer's alignment. Its natives field is the offset of the native table in the image.
    std::memcpy(&h, image.data(), sizeof h);
    const std::int32_t bogus = 0x41414141;
    std::memcpy(&image[static_cast<std::size_t>(h.natives)], &bogus, 4);
    LoadedScript s(image);
    ASSERT_EQ(s.initError, 0);
    // If the stored number counted as a binding, this call would jump to it. It must be reported
    // as unbound instead.
    EXPECT_EQ(amx_Exec(&s.amx, nullptr, AMX_EXEC_MAIN), AMX_ERROR_NOT_FOUND);
    EXPECT_EQ(amx_Register(&s.amx, kTestNatives, -1), 0);
    g_countCalls = 0;
    cell result = 0;
    EXPECT_EQ(amx_Exec(&s.amx, &result, AMX_EXEC_MAIN), 0);
    EXPECT_EQ(result, 1);
}

// main keeps 41 in a local, sleeps with 1000 in the primary register and, once continued, returns
// the local plus 1, so 42 proves that the frame survived. event picks its behaviour from its first
// argument: 1 divides by zero, 2 asks for more heap than there is, and other values end with 99.
// It pushes two locals of its own, which would overwrite main's if it did not start below the
// sleeping stack.
const char* kSleeper = R"(
.main main
.public event
.code
    halt 0
main:
    proc
    push.c 41          ; a local the continuation must still see
    const.pri 1000
    halt 12            ; sleep 1000
    load.s.pri -4
    add.c 1
    stack 4
    retn
event:
    proc
    push.c 5
    push.c 6
    load.s.pri 12
    switch cases
cases: casetbl fine 1 divide 2 grow
divide:
    const.alt 0
    sdiv               ; argument 1: fails with a division by zero
grow:
    heap 100000        ; argument 2: the heap meets the stack
fine:
    const.pri 99
    halt 0             ; an event that halts overwrites the registers saved in the instance
)";

// The sleep code comes with the primary register, 1000, as the result. The continuation then picks
// up after the halt instruction and runs main to its end.
TEST(AmxProgram, SleepAndContinue)
{
    auto s = loadProgram(kSleeper);
    ASSERT_EQ(amx_Register(&s->amx, nullptr, 0), 0);
    cell result = 0;
    EXPECT_EQ(amx_Exec(&s->amx, &result, AMX_EXEC_MAIN), AMX_ERROR_SLEEP);
    EXPECT_EQ(result, 1000);
    // While the run sleeps, its frame and local stay on the stack, so the pointer is below the
    // top. It gets back to the top when the continued run returns.
    const cell sleepingStack = s->amx.stack_ptr;
    EXPECT_EQ(amx_Exec(&s->amx, &result, AMX_EXEC_CONTINUE), 0);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(s->amx.stack_ptr, s->amx.stack_top);
    EXPECT_LT(sleepingStack, s->amx.stack_top);
    // A finished run can't be continued a second time.
    EXPECT_EQ(amx_Exec(&s->amx, &result, AMX_EXEC_CONTINUE), AMX_ERROR_INDEX) << "the run has ended";
}

// Between the sleep and the continuation the host makes four other calls into the same instance.
// Each must leave stack and heap where the sleeping run had them, whether it ends normally or
// fails, and the continuation must still return 42. Since event's halt overwrites the saved
// registers, what the sleeping run needs has to be kept apart from them.
TEST(AmxProgram, SleepSurvivesOtherCalls)
{
    auto s = loadProgram(kSleeper);
    ASSERT_EQ(amx_Register(&s->amx, nullptr, 0), 0);
    int event = -1;
    ASSERT_EQ(amx_LookupPublic(&s->amx, "event", &event), 0);
    cell result = 0;
    ASSERT_EQ(amx_Exec(&s->amx, &result, AMX_EXEC_MAIN), AMX_ERROR_SLEEP);
    const cell stk = s->amx.stack_ptr, hea = s->amx.heap_top;
    // An event that ends normally, one that fails, and one whose arguments sit on the heap.
    const cell args[] = {0, 1, 0, 2};
    // The expected codes, in step with args: 0 ends at "fine", 1 in the division, 2 in the heap
    // growth.
    const int codes[] = {0, AMX_ERROR_DIVIDE, 0, AMX_ERROR_STACK_HEAP};
    for (int i = 0; i < 4; ++i) {
        cell at = 0;
        // This call gets two arguments. The string goes first, so it becomes the second one, and
        // event still finds its selector at frame offset 12.
        if (i == 2) {
            ASSERT_EQ(amx_PushString(&s->amx, &at, nullptr, "text", 0, 0), 0);
        }
        ASSERT_EQ(amx_PushCell(&s->amx, args[i]), 0);
        EXPECT_EQ(amx_Exec(&s->amx, &result, event), codes[i]);
        // The string was put on the heap before the call, so the run does not remove it and the
        // host has to. Without this the heap top checked below would be too high.
        if (i == 2)
            amx_FreeHeap(&s->amx, at);
        EXPECT_EQ(s->amx.stack_ptr, stk);
        EXPECT_EQ(s->amx.heap_top, hea);
    }
    EXPECT_EQ(amx_Exec(&s->amx, &result, AMX_EXEC_CONTINUE), 0);
    EXPECT_EQ(result, 42);
}

// main calls nap with 250, stores what it returns, calls it with 7 and adds the two, which gives
// 257. Each nap ends the run with a sleep, and its argument is what the script sees as the return
// value after it is continued. The second round goes through the same two call sites again.
TEST(AmxProgram, NativeSleepsThroughTheSameSiteTwice)
{
    const std::string program = mainProgram(body({"push.c 0", "push.c 250", "push.c 4", "sysreq.c nap", "stack 8",
                                                  "stor.s.pri -4", "push.c 7", "push.c 4", "sysreq.c nap", "stack 8",
                                                  "load.s.alt -4", "add", "stack 4"}),
                                            "", ".native nap");
    auto s = loadProgram(program);
    ASSERT_EQ(amx_Register(&s->amx, kTestNatives, -1), 0);
    for (int round = 0; round < 2; ++round) {
        // Set afresh each round, because the previous round left 257 here.
        cell result = kUnset;
        EXPECT_EQ(amx_Exec(&s->amx, &result, AMX_EXEC_MAIN), AMX_ERROR_SLEEP);
        EXPECT_EQ(result, kUnset) << "a native's sleep does not write the result";
        EXPECT_EQ(s->amx.saved_pri, 250);
        // Continues past the first nap and runs into the second, so a continuation can itself end
        // in a sleep.
        EXPECT_EQ(amx_Exec(&s->amx, &result, AMX_EXEC_CONTINUE), AMX_ERROR_SLEEP);
        EXPECT_EQ(s->amx.saved_pri, 7);
        EXPECT_EQ(amx_Exec(&s->amx, &result, AMX_EXEC_CONTINUE), 0);
        EXPECT_EQ(result, 257);
    }
}

// The hook lets the first break pass and returns a sleep at the second. The continuation goes on
// after that break without calling the hook again, so there are two calls in all and the result is
// 3 + 1 + 1 = 5.
TEST(AmxProgram, DebugHookRunsAtBreak)
{
    static int calls;
    // A static keeps its value if the test is repeated in one process, so it is cleared here and
    // not by its initialiser.
    calls = 0;
    auto s = loadProgram(mainProgram(body({"const.pri 3", "break", "add.c 1", "break", "add.c 1"})));
    ASSERT_EQ(amx_Register(&s->amx, nullptr, 0), 0);
    // A nonzero return from the hook ends the run with that code. The lambda has no captures and
    // reaches the counter because it is static.
    amx_SetDebugHook(&s->amx, [](AMX*) { return ++calls == 1 ? 0 : AMX_ERROR_SLEEP; });
    cell result = 0;
    EXPECT_EQ(amx_Exec(&s->amx, &result, AMX_EXEC_MAIN), AMX_ERROR_SLEEP);
    EXPECT_EQ(amx_Exec(&s->amx, &result, AMX_EXEC_CONTINUE), 0);
    EXPECT_EQ(result, 5);
    EXPECT_EQ(calls, 2);
}

// The program adds 1 to a global that starts at 10, so each result tells how many runs that
// instance's data has seen. The clone is made after the source is registered and runs without a
// registration of its own.
TEST(AmxProgram, CloneRunsOnItsOwnData)
{
    const std::string program = mainProgram(body({"inc v", "load.pri v"}), "v: .cell 10");
    auto s = loadProgram(program);
    ASSERT_EQ(amx_Register(&s->amx, nullptr, 0), 0);
    long code = 0, data = 0, stackHeap = 0;
    ASSERT_EQ(amx_SectionSizes(&s->amx, &code, &data, &stackHeap), 0);
    // The clone needs room for data, heap and stack but not for code, which it uses from the
    // source. The block belongs to this test and has to outlive the clone's last run.
    std::vector<unsigned char> block(static_cast<std::size_t>(data + stackHeap));
    AMX clone{};
    ASSERT_EQ(amx_Clone(&clone, &s->amx, block.data()), 0);
    cell result = 0;
    EXPECT_EQ(amx_Exec(&s->amx, &result, AMX_EXEC_MAIN), 0);
    EXPECT_EQ(result, 11);
    // Gives 11 and not 12, because the source's run before it changed the source's data alone. The
    // clone's second run then gives 12, so its data lasts from one run to the next.
    EXPECT_EQ(amx_Exec(&clone, &result, AMX_EXEC_MAIN), 0);
    EXPECT_EQ(result, 11);
    EXPECT_EQ(amx_Exec(&clone, &result, AMX_EXEC_MAIN), 0);
    EXPECT_EQ(result, 12);
    amx_Terminate(&clone);
    // Ending the clone must not take away the code it shares; the source goes on from its own 11
    // to 12.
    EXPECT_EQ(amx_Exec(&s->amx, &result, AMX_EXEC_MAIN), 0) << "the source keeps its code";
    EXPECT_EQ(result, 12);

    // The codes tell the faults apart: no source is a format error, no target or no data block is
    // a parameter error, and a source that was never loaded is an initialisation error.
    AMX other{};
    EXPECT_EQ(amx_Clone(&other, nullptr, block.data()), AMX_ERROR_FORMAT);
    EXPECT_EQ(amx_Clone(nullptr, &s->amx, block.data()), AMX_ERROR_PARAMS);
    EXPECT_EQ(amx_Clone(&other, &s->amx, nullptr), AMX_ERROR_PARAMS);
    AMX unprepared{};
    EXPECT_EQ(amx_Clone(&other, &unprepared, block.data()), AMX_ERROR_INIT);
}

} // namespace
