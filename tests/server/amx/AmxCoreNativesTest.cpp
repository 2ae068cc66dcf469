// Core natives through assembled programs: arguments, properties, random numbers, helpers.

#include "NativeTestSupport.h"
#include "AmxTestSupport.h"
#include "server/amx/amxcore.h"
#include "server/amx/amxnative.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

const std::vector<std::string> kCore = {"numargs", "getarg", "setarg", "heapspace", "funcidx", "swapchars",
                                        "tolower", "toupper", "min", "max", "clamp", "random", "getproperty",
                                        "setproperty", "deleteproperty", "existproperty"};

struct CoreNatives : ::testing::Test {
    NativeMachine m{kCore};
    void SetUp() override
    {
        ASSERT_EQ(m.initError(), 0);
        ASSERT_EQ(amx_CoreModuleInit(m.amx()), 0);
    }
    void TearDown() override { amx_CoreModuleCleanup(); }
};

TEST_F(CoreNatives, ValueHelpers)
{
    struct Case {
        const char* native;
        std::vector<cell> args;
        cell expected;
    } cases[] = {
        {"min", {3, -4}, -4},
        {"max", {3, -4}, 3},
        {"clamp", {5, 1, 10}, 5},
        {"clamp", {-5, 1, 10}, 1},
        {"clamp", {50, 1, 10}, 10},
        {"swapchars", {0x11223344}, 0x44332211},
        {"tolower", {'A'}, 'a'},
        {"tolower", {'z'}, 'z'},
        {"tolower", {300}, 300},
        {"toupper", {'q'}, 'Q'},
        {"toupper", {-7}, -7},
        {"numargs", {1, 2, 3}, 3},
        {"numargs", {}, 0},
        // too few arguments: the failure value, nothing read past the parameters
        {"min", {3}, 0},
        {"clamp", {5, 1}, 0},
        {"swapchars", {1, 2}, 0},
        {"random", {}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m.value(c.native, c.args), c.expected) << c.native;
}

TEST_F(CoreNatives, ClampWithHighBelowLowRaisesAndStillClamps)
{
    int error = 0;
    EXPECT_EQ(callDirect(m.amx(), core_Natives, "clamp", {5, 10, 1}, &error), 10);
    EXPECT_EQ(error, AMX_ERROR_NATIVE);
    EXPECT_EQ(m.call("clamp", {5, 10, 1}), AMX_ERROR_NATIVE);
}

TEST_F(CoreNatives, GetargAndSetargStayInsideMemory)
{
    m.putCells(40, {7, 8, 9});
    // The forwarder's own argument 2 is the array address 40.
    EXPECT_EQ(m.value("getarg", {2, 1, 40}), 8);
    EXPECT_EQ(m.value("getarg", {2, 0, 40}), 7);
    // An index that leaves the memory reads nothing.
    EXPECT_EQ(m.value("getarg", {2, 100000000, 40}), 0);
    EXPECT_EQ(m.value("getarg", {2, -100000000, 40}), 0);
    EXPECT_EQ(m.value("getarg", {2}), 0); // index missing
    // setarg(3, 0, 99) with argument 3 = 48 stores 99 at 48.
    EXPECT_EQ(m.value("setarg", {3, 0, 99, 48}), 1);
    EXPECT_EQ(m.cellAt(48), 99);
    EXPECT_EQ(m.value("setarg", {3, -13, 99, 48}), 0); // negative address
    const cell heapTop = m.amx()->heap_top;
    EXPECT_EQ(m.value("setarg", {3, 0, 99, heapTop}), 0); // in the free gap
    EXPECT_EQ(m.value("setarg", {3, 0}), 0);              // value missing
}

TEST_F(CoreNatives, HeapspaceIsTheGapBetweenHeapAndStack)
{
    const cell gap = m.value("heapspace", {});
    EXPECT_GT(gap, 0);
    EXPECT_LT(gap, 4096);
    EXPECT_EQ(gap % 4, 0);
}

TEST_F(CoreNatives, FuncidxLooksUpPublicsUpToSixtyThreeCharacters)
{
    int expected = -1;
    ASSERT_EQ(amx_LookupPublic(m.amx(), "f_min", &expected), 0);
    m.put(0, "f_min");
    EXPECT_EQ(m.value("funcidx", {0}), expected);
    m.put(0, "f_min", true);
    EXPECT_EQ(m.value("funcidx", {0}), expected);
    m.put(0, "nothing");
    EXPECT_EQ(m.value("funcidx", {0}), -1);
    m.put(0, std::string(63, 'x'));
    EXPECT_EQ(m.value("funcidx", {0}), -1);
    m.put(0, std::string(64, 'x'));
    EXPECT_EQ(m.call("funcidx", {0}), AMX_ERROR_NATIVE);
}

TEST_F(CoreNatives, PropertiesByNameIgnoreCaseAndByValue)
{
    m.put(0, "Speed");
    m.put(100, "speed");
    m.put(200, "");
    m.put(300, "seven");
    EXPECT_EQ(m.value("setproperty", {1, 0, 5, 200}), 0);
    EXPECT_EQ(m.value("getproperty", {1, 100, 0, 200}), 5);
    EXPECT_EQ(m.value("getproperty", {2, 0, 0, 200}), 0);
    EXPECT_EQ(m.value("existproperty", {1, 100, 0}), 1);
    EXPECT_EQ(m.value("existproperty", {2, 100, 0}), 0);
    // A second set returns the old value.
    EXPECT_EQ(m.value("setproperty", {1, 100, 6, 200}), 5);
    EXPECT_EQ(m.value("getproperty", {1, 0, 0, 200}), 6);

    // An empty name: the item is found by value and its name comes from the string argument.
    EXPECT_EQ(m.value("setproperty", {0, 200, 7, 300}), 0);
    m.putCells(400, {-1, -1, -1});
    EXPECT_EQ(m.value("getproperty", {0, 200, 7, 400}), 7);
    EXPECT_EQ(m.str(400), "seven");
    EXPECT_EQ(static_cast<ucell>(m.cellAt(400)), 0x73657665u); // packed: "seve"

    EXPECT_EQ(m.value("deleteproperty", {9, 0, 0}), 0);
    EXPECT_EQ(m.value("deleteproperty", {1, 0, 0}), 6);
    EXPECT_EQ(m.value("existproperty", {1, 0, 0}), 0);
    EXPECT_EQ(m.value("existproperty", {0, 200, 7}), 1);
    amx_CoreModuleCleanup();
    EXPECT_EQ(m.value("existproperty", {0, 200, 7}), 0);
}

TEST_F(CoreNatives, GetpropertyRefusesANameThatWouldLeaveMemory)
{
    m.put(200, "");
    m.put(300, "a longer name");
    m.value("setproperty", {0, 200, 7, 300});
    const cell top = m.lastCell();
    const cell before = m.cellAt(top);
    EXPECT_EQ(m.call("getproperty", {0, 200, 7, top}), AMX_ERROR_MEMORY_ACCESS);
    EXPECT_EQ(m.cellAt(top), before);
}

// The generator as the module documents it, for comparison.
struct Reference {
    std::uint32_t seed;
    std::uint32_t next(std::uint32_t max)
    {
        const std::uint32_t lo = seed & 0xFFFF, hi = seed >> 16;
        seed = seed * 1103515245u + 12345u;
        std::uint32_t r = (((lo * 20077u + 12345u) >> 16) + lo * 16838u + hi * 20077u + ((hi * 16838u) << 16)) &
                          0x7FFFFFFFu;
        return max ? r % max : r;
    }
};

TEST_F(CoreNatives, RandomFollowsItsFormulaFromAFixedSeed)
{
    amx_CoreSetRandomSeed(12345);
    Reference ref{12345};
    for (cell max : {0, 10, 1, 7, -1, 0, 1000, 2})
        EXPECT_EQ(static_cast<std::uint32_t>(m.value("random", {max})), ref.next(static_cast<std::uint32_t>(max)))
            << max;
    // max 1 always gives 0; max 10 stays below 10
    std::set<cell> seen;
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(m.value("random", {1}), 0);
        const cell r = m.value("random", {10});
        EXPECT_GE(r, 0);
        EXPECT_LT(r, 10);
        seen.insert(r);
    }
    EXPECT_EQ(seen.size(), 10u);
    amx_CoreSetRandomSeed(12345);
    EXPECT_EQ(static_cast<std::uint32_t>(m.value("random", {0})), Reference{12345}.next(0));
}

} // namespace

namespace {

// A byte count that claims more arguments than the memory above the parameters holds is cut
// to what is there; parameters outside the machine's memory keep their count.
TEST_F(CoreNatives, ArgumentCountsNeverRunPastTheMemory)
{
    // The parameters as a native sees them while main runs: near the top of the stack.
    const char* program = ".main main\n.native numargs\n.native min\n.code\n    halt 0\nmain:\n    proc\n"
                          "    push.c 3\n    push.c 9\n    push.c 0x7FFFFFF8\n    sysreq.c min\n    stack 12\n    retn\n";
    auto s = loadProgram(program);
    ASSERT_EQ(s->initError, 0);
    ASSERT_EQ(amx_CoreModuleInit(&s->amx), 0);
    cell result = -1;
    EXPECT_EQ(amx_Exec(&s->amx, &result, AMX_EXEC_MAIN), 0);
    EXPECT_EQ(result, 3); // both arguments are there; the claimed rest is not read

    // A count in the last stack cell: only the guard cell lies above it.
    AMXProgramHeader h{};
    std::memcpy(&h, s->buffer.data(), sizeof h);
    auto* last = reinterpret_cast<cell*>(s->buffer.data() + h.dat + s->amx.stack_top - 4);
    amxnative::store(last, 0, 4000);
    EXPECT_EQ(amxnative::argCount(&s->amx, last), 1);
    const cell host[] = {4000, 1};
    EXPECT_EQ(amxnative::argCount(&s->amx, host), 1000);
    const cell negative[] = {-8};
    EXPECT_EQ(amxnative::argCount(&s->amx, negative), 0);
}

} // namespace
