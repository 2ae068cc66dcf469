#include "AmxFuzzPrograms.h"

#include "tests/server/amx/asm/AmxAssembler.h"

#include <cstdlib>
#include <iterator>
#include <string>

namespace {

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
};

} // namespace

const std::vector<std::vector<std::uint8_t>>& seedPrograms()
{
    static const std::vector<std::vector<std::uint8_t>> images = [] {
        std::vector<std::vector<std::uint8_t>> out;
        std::vector<std::string> texts = {amxasm::fibonacciProgram(12, true)};
        texts.insert(texts.end(), std::begin(kPrograms), std::end(kPrograms));
        for (const amxasm::LoopShape& shape : amxasm::loopShapes())
            texts.push_back(amxasm::loopProgram(shape, -3, 12));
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
