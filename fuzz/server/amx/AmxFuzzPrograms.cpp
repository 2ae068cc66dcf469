/*
 * Builds a list of valid program images from assembler text. Some texts are fixed listings, others
 * are generated by looping over operators, counter steps and jumps, and the rest come from the
 * assembler's own helpers. The first call of seedPrograms gathers the texts and assembles each one
 * twice, and later calls return the same stored list. A text that does not assemble aborts the
 * process, so a broken listing shows at start-up instead of quietly shrinking the list.
 */
#include "AmxFuzzPrograms.h"

#include "tests/server/amx/asm/AmxAssembler.h"

#include <cstdlib>
#include <iterator>
#include <string>

namespace {

// A target that picks a seed by number depends on the order here, so inserting or moving a listing
// changes which program an existing input selects. The native named poke gets its behaviour from
// whoever runs the image; the listings rely only on its argument layout, the byte count pushed
// last.
const char* const kPrograms[] = {
    R"(
.main main
.public event
.native poke
.code
    halt 0
main:
    proc
    stack -8
    const.pri text
    stor.s.pri -4
    push.s -4
    push.c 4
    sysreq.c poke
    stack 8
    const.pri 1000
    halt 12
    heap 16
    const.pri 7
    stor.i
    move.pri
    load.i
    heap -16
    const.pri text
    align.pri 1
    lodb.i 1
    switch tbl
tbl: casetbl dflt 'p' one 'q' two
one: const.pri 1
    jump out
two: const.pri 2
    jump out
dflt: const.pri 3
out:
    stack 8
    retn
event:
    proc
    load.s.pri 12
    push.pri
    push.c 124
    push.c 8
    sysreq.c poke
    stack 12
    const.alt arr
    const.pri 2
    bounds 3
    lidx
    retn
.data
text: .packed "packed text here"
arr: .cell 1 2 3 4
)",
    R"(
.main main
.native poke
.code
    halt 0
main:
    proc
    const.pri src
    const.alt dst
    movs 16
    cmps 16
    const.alt dst
    const.pri 9
    fill 8
    lctrl 4
    const.alt 3
    sdiv
    shl.c.pri 3
    const.alt 33
    sshr
    push.c dst
    push.c 4
    const.pri poke
    sysreq.pri
    stack 8
    jrel fwd
    nop
fwd:
    lctrl 6
    inc dst
    dec.i
    sref.pri ptr
    lref.alt ptr
    swap.alt
    pushaddr 4
    pop.pri
    line 1 2
    symbol "x"
    break
    retn
.data
src: .cell 1 2 3 4
dst: .cell 0 0 0 0
ptr: .cell dst
)",
    // The runs compilers emit around expressions, conditions and calls, each entered from an
    // instruction that does not join it to a longer run.
    R"(
.main main
.code
    halt 0
main:
    proc
    push.c 12           ; -4 x
    push.c 5            ; -8 y
    push.c 0            ; -12 z
    load.s.pri -4       ; z = x < y
    load.s.alt -8
    sless
    stor.s.pri -12
    load.s.pri -4       ; z = x / 7
    const.alt 7
    sdiv
    stor.s.pri -12
    load.s.pri -4       ; z = x + y
    load.s.alt -8
    add
    stor.s.pri -12
    load.s.pri -4       ; z = x + 5
    const.alt 5
    add
    stor.s.pri -12
    load.s.pri -4       ; g = x + 5
    const.alt 5
    add
    stor.pri g
    load.s.pri -4       ; g = x + 3
    add.c 3
    stor.pri g
    load.pri g          ; z = g - y
    load.s.alt -8
    sub
    stor.s.pri -12
    load.pri g          ; z = g < 3
    const.alt 3
    sless
    stor.s.pri -12
    load.pri g          ; z = g + 1
    add.c 1
    stor.s.pri -12
    const.pri 3         ; g = 3 + y
    load.s.alt -8
    add
    stor.pri g
    const.pri 3         ; g = (3 + y) * 2
    load.s.alt -8
    add
    smul.c 2
    stor.pri g
    const.pri 3         ; g = 3 - y
    load.s.alt -8
    sub
    stor.pri g
    const.pri 3         ; g = 3 * y
    load.s.alt -8
    smul
    stor.pri g
    load.pri g          ; if (g & 1) z++
    const.alt 1
    and
    jzer odd
    inc.s -12
odd:
    load.pri g          ; if (!(g & 1)) z++
    const.alt 1
    and
    jnz even
    inc.s -12
even:
    load.s.pri -4       ; if (x & 2) z++
    const.alt 2
    and
    jzer bit
    inc.s -12
bit:
    load.s.pri -4       ; if (!(x & 2)) z++
    const.alt 2
    and
    jnz nobit
    inc.s -12
nobit:
    load.s.pri -4       ; if (x * 3 & 1) z++
    smul.c 3
    const.alt 1
    and
    jzer product
    inc.s -12
product:
    load.s.pri -4       ; if (!(x * 3 & 1)) z++
    smul.c 3
    const.alt 1
    and
    jnz done
    inc.s -12
done:
    inc.s -4            ; branches that end in a jump past the other branch
    jump b1
b1: dec.s -4
    jump b2
b2: stor.s.pri -12
    jump b3
b3: stor.pri g
    jump b4
b4: inc g
    jump b5
b5: push.c 0            ; f()
    call f
    push.s -4           ; h(x, y)
    push.s -8
    push.c 8
    call h
    push.pri            ; h(h(x, y), y)
    push.s -8
    push.c 8
    call h
    load.s.alt -12
    add
    stack 12
    retn
f:
    proc
    zero.pri
    retn
h:
    proc
    load.s.pri 12
    load.s.alt 16
    sub
    retn
.data
g: .cell 9
)",
};

// Every compound assignment and operation on two locals, with each operator: x = x op y, a
// global set to x op y, and z = 7 op y.
std::string operatorsProgram()
{
    // The three pushes create the locals in order, so their offsets from the frame are -4, -8 and
    // -12.
    std::string text = ".main main\n.code\n    halt 0\nmain:\n    proc\n    push.c 0x1234567   ; -4 x\n"
                       "    push.c 0xf0f35      ; -8 y\n    push.c 0            ; -12 z\n";
    // x carries over from one operator to the next while y stays fixed: add makes x 0x132549c, sub
    // brings it back to 0x1234567, and the product after that no longer fits in 32 bits.
    for (const char* op : {"add", "sub", "smul", "and", "or", "xor"}) {
        const std::string o = std::string("    ") + op + "\n";
        text += "    load.s.pri -4\n    load.s.alt -8\n" + o + "    stor.s.pri -4\n";
        text += "    load.s.pri -4\n    load.s.alt -8\n" + o + "    stor.pri g\n";
        text += "    const.pri 7\n    load.s.alt -8\n" + o + "    stor.s.pri -12\n";
    }
    // x is loaded as the return value before the three locals are dropped, so the outcome of the
    // whole chain of operators shows in the result.
    return text + "    load.s.pri -4\n    stack 12\n    retn\n.data\ng: .cell 0\n";
}

// Loops that step their counter (at -8) with `step`, each leaving on one of the conditional
// jumps, its limit a constant or the local at -12: every step with every loop test. The body
// counts the passes at -4.
std::string loopStepsProgram(const std::string& step)
{
    // Three zeroed locals: passes at -4, counter at -8, limit at -12.
    std::string text = ".main main\n.code\n    halt 0\nmain:\n    proc\n    push.c 0\n    push.c 0\n    push.c 0\n";
    // Two limit forms times six jumps give twelve loops in one program, so each needs labels of
    // its own, top0 and out0 up to top11 and out11.
    int label = 0;
    for (const char* limitForm : {"const.alt", "load.s.alt"}) {
        for (const std::string jump : {"jsless", "jsleq", "jsgrtr", "jsgeq", "jeq", "jneq"}) {
            // The counter is in pri and the limit in alt when the jump is tested, so jsless leaves
            // once the counter is below the limit.
            const bool leavesBelow = jump == "jsless" || jump == "jsleq";
            const bool leavesAbove = jump == "jsgrtr" || jump == "jsgeq";
            // inc.s and dec.s have a fixed direction. The other two forms can go either way and
            // head for the side where their jump leaves, so they never wrap.
            const bool up = step == "inc.s" || (step != "dec.s" && !leavesBelow);
            // A counter that steps away from where its jump leaves runs until it wraps around.
            const bool wraps = (up && leavesBelow) || (!up && leavesAbove);
            // Six is even, so a step of 2 from 0 lands on it exactly and the jeq loop ends after 3
            // passes; an odd limit would be stepped over.
            std::int64_t start = up ? 0 : 6, limit = up ? 6 : 0;
            // With start and limit equal, jneq does not leave at the first test but does after one
            // step, which gives one pass.
            if (jump == "jneq")
                start = limit = 6;
            else if (wraps)
                start = up ? 0x7ffffffb : -0x7ffffffb, limit = 0;
            // The last form is named after its store: it loads the counter, changes it in pri and
            // stores it back.
            std::string stepCode;
            if (step == "inc.s" || step == "dec.s")
                stepCode = "    " + step + " -8\n";
            else if (step == "add.c")
                stepCode = std::string("    load.s.pri -8\n    add.c ") + (up ? "2" : "-2") + "\n    stor.s.pri -8\n";
            else
                stepCode = std::string("    load.s.pri -8\n    ") + (up ? "inc.pri" : "dec.pri") + "\n    stor.s.pri -8\n";
            const std::string top = "top" + std::to_string(label), out = "out" + std::to_string(label);
            ++label;
            // The limit is stored at -12 in both forms, but only load.s.alt reads it from there.
            const std::string limitOperand = std::string(limitForm) == "const.alt" ? std::to_string(limit) : "-12";
            // The test stands at the top, before the pass is counted and the counter stepped, so a
            // loop whose exit condition held at once would make no pass.
            text += "    const.pri " + std::to_string(start) + "\n    stor.s.pri -8\n    const.pri " +
                    std::to_string(limit) + "\n    stor.s.pri -12\n" + top + ":\n    load.s.pri -8\n    " +
                    limitForm + " " + limitOperand + "\n    " + jump + " " + out + "\n    inc.s -4\n" + stepCode +
                    "    jump " + top + "\n" + out + ":\n";
        }
    }
    // Passes add up over all twelve loops. For inc.s each limit form gives 5 + 5 + 7 + 6 + 6 + 1 =
    // 30, so main returns 60.
    return text + "    load.s.pri -4\n    stack 12\n    retn\n";
}

} // namespace

const std::vector<std::vector<std::uint8_t>>& seedPrograms()
{
    static const std::vector<std::vector<std::uint8_t>> images = [] {
        std::vector<std::vector<std::uint8_t>> out;
        std::vector<std::string> texts = {amxasm::fibonacciProgram(12, true)};
        texts.insert(texts.end(), std::begin(kPrograms), std::end(kPrograms));
        for (const amxasm::LoopShape& shape : amxasm::loopShapes())
            texts.push_back(amxasm::loopProgram(shape, -3, 12));
        texts.push_back(operatorsProgram());
        for (const char* step : {"inc.s", "dec.s", "add.c", "stor.s.pri"})
            texts.push_back(loopStepsProgram(step));
        // All plain images come first, so a program and its compact twin lie texts.size() places
        // apart.
        for (bool compact : {false, true}) {
            for (const std::string& text : texts) {
                amxasm::Result r = amxasm::assemble(text, compact);
                if (!r.ok)
                    std::abort(); // the seed programs must assemble
                out.push_back(r.image);
            }
        }
        return out;
    }();
    return images;
}
