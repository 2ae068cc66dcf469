// The program fuzz targets start from seed programs made in code. A fused handler that no seed
// enters is one the fuzzers rarely reach, so this build of the machine counts each fused
// handler's entries and the seeds must enter every one.
#include "fuzz/server/amx/AmxFuzzPrograms.h"
#include "fuzz/server/amx/AmxFuzzRun.h"
#include "server/amx/amxinternal.h"
#include "tests/server/amx/asm/AmxAssembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

using namespace amxinternal;

namespace {

// The handlers' names, in handler order, from the same lists the machine builds them from.
const char* const kFusedNames[] = {
#define NAME2(a, b) #a " " #b,
#define NAME3(a, b, c) #a " " #b " " #c,
#define NAME4(a, b, c, d) #a " " #b " " #c " " #d,
#define NAME_ASSIGN(op) "x = x " #op " y",
#define NAME_LOOP_STEP(step, test, jump) "loop: " #step " then " #test " " #jump,
    AMX_FUSED2(NAME2) AMX_FUSED3(NAME3) AMX_FUSED4(NAME4) AMX_FUSED_ASSIGN(NAME_ASSIGN)
    AMX_FUSED_LOOPS(NAME_LOOP) "PUSH_PRI PUSH_C CALL",
#undef NAME_LOOP_STEP
#undef NAME_ASSIGN
#undef NAME4
#undef NAME3
#undef NAME2
};
static_assert(std::size(kFusedNames) == FUSED_COUNT, "one name per fused handler");

void resetCounts() { std::fill(std::begin(fusedRunEntries), std::end(fusedRunEntries), 0); }

} // namespace

// The count is what the coverage test rests on: a loop of ten passes enters its step handler
// ten times, and the same program run one instruction per dispatch enters none.
TEST(AmxFuzzSeeds, CountsEachFusedHandlerEntry)
{
    const amxasm::Result r = amxasm::assemble(R"(
.main main
.code
    halt 0
main:
    proc
    push.c 0
loop:
    load.s.pri -4
    const.alt 10
    jsgeq done
    inc.s -4
    jump loop
done:
    load.s.pri -4
    stack 4
    retn
)");
    ASSERT_TRUE(r.ok) << r.error;
    resetCounts();
    runProgramBytes(r.image.data(), r.image.size(), true);
    EXPECT_EQ(fusedRunEntries[FUSED_LOOP_INC_S_CONST_ALT_JSGEQ], 10u);
    EXPECT_EQ(fusedRunEntries[FUSED_LOAD_S_PRI_CONST_ALT_JSGEQ], 1u) << "the first test, entered from above";
    resetCounts();
    runProgramBytes(r.image.data(), r.image.size(), false);
    EXPECT_EQ(std::count(std::begin(fusedRunEntries), std::end(fusedRunEntries), 0u), FUSED_COUNT);
}

// Every fused handler is entered by some seed as the mutate target runs it; a new fused handler
// needs a seed program of its own.
TEST(AmxFuzzSeeds, ReachEveryFusedHandler)
{
    const auto& seeds = seedPrograms();
    // The mutate target picks its program by the input's first byte.
    ASSERT_LE(seeds.size(), 256u);
    resetCounts();
    for (const auto& seed : seeds)
        runProgramBytes(seed.data(), seed.size(), true);
    std::string missed;
    for (int k = 0; k < FUSED_COUNT; ++k)
        if (fusedRunEntries[k] == 0)
            missed += std::string("\n  ") + kFusedNames[k];
    EXPECT_TRUE(missed.empty()) << "fused handlers no seed program enters:" << missed;
}

// The mutate target compares the fused run with the one-instruction-per-dispatch run only where
// both end within the instruction budget: every seed does, and both runs end alike.
TEST(AmxFuzzSeeds, EverySeedEndsAndAgreesWithItsInstructionsOneByOne)
{
    const auto& seeds = seedPrograms();
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        SCOPED_TRACE("seed " + std::to_string(i));
        const RunDigest fused = runProgramBytes(seeds[i].data(), seeds[i].size(), true);
        const RunDigest stepwise = runProgramBytes(seeds[i].data(), seeds[i].size(), false);
        EXPECT_TRUE(fused.complete);
        EXPECT_TRUE(stepwise.complete);
        EXPECT_EQ(fused.outcomes, stepwise.outcomes);
        EXPECT_TRUE(fused.memory == stepwise.memory) << "the memory differs";
    }
}
