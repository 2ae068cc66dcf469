/*
 * Runs small assembled scripts through CNPCMode and checks what they log, return and leave behind
 * in the abstract machine. Each test builds a script from assembly text, writes it to a file with
 * ScriptFile, loads it and reads the lines gathered by LogCapture. Load runs the init public and
 * then main; a main that stops with code 12 sleeps until Frame has counted its time down, and
 * events may run in between. The stack, heap and instruction pointers are compared around calls,
 * because a leftover argument or moved pointer would damage the next call or a sleeping main. The
 * load tests alter bytes of a valid image to reach each refusal.
 */
#include "ScriptHostSupport.h"

#include "npc/NPCMode.h"
#include "npc/NPCNatives.h"
#include "tests/server/amx/AmxTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Builds the full log line the host writes for a failed run. It must match character for
// character, since the tests compare whole lines.
std::string failureLines(const std::string& path, int code, const std::string& text)
{
    return "Script[" + path + "]: Run time error " + std::to_string(code) + ": \"" + text + "\"";
}

// Init, main and exit each print their name.
const std::string kLifecycle = ".native print\n.main main\n.public OnNPCModeInit\n.public OnNPCModeExit\n.code\n"
                               "    halt 0\nOnNPCModeInit:\n    proc\n" +
                               printCall("s_init") + "    zero.pri\n    retn\nmain:\n    proc\n" + printCall("s_main") +
                               "    zero.pri\n    retn\nOnNPCModeExit:\n    proc\n" + printCall("s_exit") +
                               "    zero.pri\n    retn\n.data\ns_init: .string \"init\"\ns_main: .string \"main\"\n"
                               "s_exit: .string \"exit\"\n";

std::vector<std::uint8_t> validImage() { return assembleOrFail(kLifecycle); }

// Overwrites four bytes in the host's byte order. memcpy avoids an unaligned write, and at + 4
// must lie within the vector.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

} // namespace

TEST(NPCMode, ErrorTexts)
{
    EXPECT_STREQ(amx_ErrorText(0), "(none)");
    EXPECT_STREQ(amx_ErrorText(12), "(sleep mode)");
    EXPECT_STREQ(amx_ErrorText(17), "Invalid/unsupported P-code file format");
    EXPECT_STREQ(amx_ErrorText(25), "Parameter error");
    // 25 is the last code with its own text; one past it and a negative code both fall back to the
    // same answer instead of reading outside the table.
    EXPECT_STREQ(amx_ErrorText(26), "(unknown)");
    EXPECT_STREQ(amx_ErrorText(-1), "(unknown)");
}

TEST(NPCMode, LoadRunsInitThenMainAndUnloadRunsExit)
{
    LogCapture log;
    ScriptFile file(kLifecycle);
    {
        // The inner scope ends the host's life before the last check, so "exit" can be logged
        // without a call to Unload.
        CNPCMode host;
        ASSERT_EQ(host.Load(file.path()), 1);
        EXPECT_TRUE(host.IsLoaded());
        EXPECT_FALSE(host.IsSleeping());
        EXPECT_EQ(log.lines, (std::vector<std::string>{"init", "main"}));
        // Loading also sets the global scriptPath to the loaded file's path.
        EXPECT_STREQ(scriptPath, file.path());
    }
    EXPECT_EQ(log.lines, (std::vector<std::string>{"init", "main", "exit"})) << "the destructor unloads";
}

TEST(NPCMode, ScriptWithoutPublicsOrMainStaysLoaded)
{
    LogCapture log;
    ScriptFile file(std::string(".code\n    halt 0\n"));
    CNPCMode host;
    ASSERT_EQ(host.Load(file.path()), 1);
    EXPECT_TRUE(host.IsLoaded());
    // A missing main is logged as error 20, yet Load reports success. The absent init and exit
    // publics log nothing, so this stays the one line even after Unload.
    EXPECT_EQ(log.lines, (std::vector<std::string>{failureLines(file.path(), 20, "Invalid index parameter (bad entry point)")}));
    host.Unload();
    EXPECT_FALSE(host.IsLoaded());
    EXPECT_EQ(log.lines.size(), 1u);
    host.Unload(); // twice is harmless
}

TEST(NPCMode, LoadFailures)
{
    const std::vector<std::uint8_t> good = validImage();
    // The whole memory block the image asks for, read from the good header; one case below needs a
    // size just beyond it.
    const std::uint32_t memory = [&] {
        AMXProgramHeader h;
        std::memcpy(&h, good.data(), sizeof h);
        return static_cast<std::uint32_t>(h.memory_size);
    }();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        int code;
    };
    std::vector<Case> cases;
    {
        auto b = good;
        b[4] = 0x00;
        cases.push_back({"another magic", b, 17});
    }
    // The first 30 bytes alone cannot hold the header, so no field in it can be relied on.
    cases.push_back({"shorter than a header", std::vector<std::uint8_t>(good.begin(), good.begin() + 30), 17});
    cases.push_back({"empty file", {}, 17});
    // The header is intact, but its size promises four bytes more than the file has.
    cases.push_back({"shorter than its size", std::vector<std::uint8_t>(good.begin(), good.end() - 4), 17});
    {
        auto b = good;
        // The image size is the field at offset 0. Here it exceeds the memory block that the image
        // would be copied into.
        put32(b, 0, memory + 4);
        cases.push_back({"size beyond the block", b, 17});
    }
    {
        auto b = good;
        put32(b, 0, 20);
        // 20 bytes is less than the header itself takes.
        cases.push_back({"size below a header", b, 17});
    }
    {
        auto b = good;
        // The other fields stay valid, so this reaches the step that needs the memory. It ends
        // with code 16 and not with the format error 17.
        put32(b, 0x18, 0x7FFFFFF0u); // memory_size
        b.resize(static_cast<std::size_t>(good.size()));
        cases.push_back({"a block beyond any script", b, 16});
    }
    // Log, file and host are new for each case, so no case can pass or fail because of an earlier
    // one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        ScriptFile file(c.bytes);
        CNPCMode host;
        EXPECT_EQ(host.Load(file.path()), 0);
        EXPECT_FALSE(host.IsLoaded());
        // A refused file gives two lines, the error with its code and then the failed load.
        EXPECT_EQ(log.lines, (std::vector<std::string>{failureLines(file.path(), c.code, amx_ErrorText(c.code)),
                                                       "Failed to load '" + std::string(file.path()) + "' script."}));
    }
}

// A compiled file may carry data after its image (debug information): only the header's size is
// read, however long the file is.
TEST(NPCMode, DataAfterTheImageIsIgnored)
{
    const std::vector<std::uint8_t> good = validImage();
    AMXProgramHeader h;
    std::memcpy(&h, good.data(), sizeof h);
    // Three bytes leave the file's length off a cell boundary. The second amount is larger than
    // the script's whole memory block, so reading the complete file into that block would run past
    // its end.
    for (const std::size_t extra : {std::size_t{3}, static_cast<std::size_t>(h.memory_size) + 100}) {
        SCOPED_TRACE(extra);
        auto b = good;
        for (std::size_t i = 0; i < extra; ++i)
            b.push_back(static_cast<std::uint8_t>(0xA5 ^ i));
        LogCapture log;
        ScriptFile file(b);
        CNPCMode host;
        ASSERT_EQ(host.Load(file.path()), 1);
        EXPECT_TRUE(host.IsLoaded());
        EXPECT_EQ(log.lines, (std::vector<std::string>{"init", "main"}));
        CNPCMode fromMemory;
        // The memory loader accepts a length larger than the image too. It returns an error code,
        // so 0 means success here, while Load returns 1.
        EXPECT_EQ(fromMemory.LoadScriptImage(b.data(), b.size()), 0);
        fromMemory.FreeScriptImage();
    }
}

TEST(NPCMode, MissingFileFailsSilently)
{
    LogCapture log;
    CNPCMode host;
    EXPECT_EQ(host.Load("/nonexistent/npcmodes/none.amx"), 0);
    // No line at all, unlike a file that opens but is refused, which logs two.
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(host.IsLoaded());
}

TEST(NPCMode, LoadingAgainUnloadsFirst)
{
    LogCapture log;
    ScriptFile file(kLifecycle);
    CNPCMode host;
    ASSERT_EQ(host.Load(file.path()), 1);
    ASSERT_EQ(host.Load(file.path()), 1);
    // "exit" before the second "init" shows that the old script was shut down before the new one
    // started.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"init", "main", "exit", "init", "main"}));
}

TEST(NPCMode, MemoryImageLoaderChecksLikeTheFile)
{
    CNPCMode host;
    auto b = validImage();
    EXPECT_EQ(host.LoadScriptImage(b.data(), b.size()), 0);
    // Releases the loaded image before the same host is given another one.
    host.FreeScriptImage();
    b[4] = 0;
    // The loader hands back the code itself, where Load would return 0 and log it.
    EXPECT_EQ(host.LoadScriptImage(b.data(), b.size()), 17);
    EXPECT_EQ(host.LoadScriptImage(b.data(), 10), 17);
}

// main prints "a", sleeps `ms` keeping a local 41, prints "b" and returns the local + 1 into
// `result`; OnPlayerText prints "event" and, when its player id is 1, sleeps too.
std::string sleeperScript(int ms)
{
    // "halt 12" stops with the sleep code while the primary register holds the milliseconds. The
    // local lives at frame offset -4, so reading it after waking proves that the frame survived,
    // and "stack 4" drops it before the return. In OnPlayerText, offset 12 is the first argument,
    // the player id.
    return ".native print\n.main main\n.public OnPlayerText\n.public tick\n.code\n    halt 0\nmain:\n    proc\n" +
           printCall("s_a") + "    push.c 41\n    const.pri " + std::to_string(ms) + "\n    halt 12\n" +
           printCall("s_b") +
           "    load.s.pri -4\n    add.c 1\n    stor.pri result\n    stack 4\n    zero.pri\n    retn\n"
           "OnPlayerText:\n    proc\n" +
           printCall("s_event") +
           "    load.s.pri 12\n    eq.c.pri 1\n    jzer done\n    push.c 7\n    const.pri 5000\n    halt 12\n"
           "done:\n    const.pri 33\n    retn\n"
           "tick:\n    proc\n" +
           printCall("s_tick") +
           "    zero.pri\n    retn\n"
           ".data\nresult: .cell 0\ns_a: .string \"a\"\ns_b: .string \"b\"\ns_event: .string \"event\"\n"
           "s_tick: .string \"tick\"\n";
}

TEST(NPCMode, SleepingMainResumesAfterItsCountdown)
{
    LogCapture log;
    ScriptFile file(sleeperScript(1000));
    CNPCMode host;
    ASSERT_EQ(host.Load(file.path()), 1);
    ASSERT_TRUE(host.IsSleeping());
    // The script gives milliseconds and the countdown is in seconds: 1000 becomes 1.0.
    EXPECT_FLOAT_EQ(host.GetSleepCountdown(), 1.0f);
    // Taken while main is asleep, with its frame and its local still on the stack.
    const cell stack = host.GetAMX()->stack_ptr;
    // 0.25 is exact in binary, so four steps bring 1.0 to exactly 0. Steps of 0.1 could leave a
    // small remainder and shift the frame in which main wakes.
    const float steps[] = {0.25f, 0.25f, 0.25f, 0.25f};
    for (float dt : steps)
        host.Frame(dt);
    EXPECT_TRUE(host.IsSleeping()) << "the countdown reached 0; the next frame resumes";
    EXPECT_EQ(log.lines, (std::vector<std::string>{"a"}));
    host.Frame(0.25f);
    EXPECT_FALSE(host.IsSleeping());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"a", "b"}));
    // The local 41 plus 1, stored after waking.
    EXPECT_EQ(dataCell(host, 0), 42);
    // The stack grows downwards, so a higher pointer means that space was given back.
    EXPECT_GT(host.GetAMX()->stack_ptr, stack) << "the sleeping frame was released";
    host.Frame(1.0f);
    EXPECT_EQ(log.lines.size(), 2u) << "a script that does not sleep never runs from Frame";
}

TEST(NPCMode, EventsDuringSleepLeaveMainsContinuation)
{
    struct Case {
        const char* what;
        cell player; // 1: the event sleeps itself
    };
    for (const Case c : {Case{"an event that returns", 0}, Case{"an event that sleeps", 1}}) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        ScriptFile file(sleeperScript(100));
        CNPCMode host;
        ASSERT_EQ(host.Load(file.path()), 1);
        AMX* amx = host.GetAMX();
        // These three values are main's place to continue. An event that left any of them changed
        // would make main resume in the wrong place or with the wrong stack.
        const cell stack = amx->stack_ptr, heap = amx->heap_top, cip = amx->cip;
        char text[] = "hello";
        const int result = host.OnPlayerText(c.player, text);
        // A returning event gives its own 33. One that sleeps gives 5000, the value in its primary
        // register when it stopped, and it is not resumed later.
        EXPECT_EQ(result, c.player == 1 ? 5000 : 33);
        EXPECT_EQ(amx->stack_ptr, stack);
        EXPECT_EQ(amx->heap_top, heap);
        EXPECT_EQ(amx->cip, cip);
        EXPECT_TRUE(host.IsSleeping());
        // 0.1 s uses up the 100 ms, and the following frame resumes main even though no time
        // passes in it.
        host.Frame(0.1f);
        host.Frame(0.0f);
        EXPECT_EQ(log.lines, (std::vector<std::string>{"a", "event", "b"}));
        // The sleeping event pushed a 7 of its own; main must still find its 41.
        EXPECT_EQ(dataCell(host, 0), 42) << "main resumed with its own local";
    }
}

TEST(NPCMode, ResumeErrorsAreLoggedAndStopTheSleep)
{
    LogCapture log;
    // Main sleeps 10 ms and then divides by zero, so the error arises inside Frame and not inside
    // Load.
    const std::string script = ".main main\n.code\n    halt 0\nmain:\n    proc\n    const.pri 10\n    halt 12\n"
                               "    const.alt 0\n    sdiv\n    retn\n";
    ScriptFile file(script);
    CNPCMode host;
    ASSERT_EQ(host.Load(file.path()), 1);
    ASSERT_TRUE(host.IsSleeping());
    host.Frame(0.01f);
    host.Frame(0.01f);
    // The failed script must not stay asleep, or later frames would try to resume it again.
    EXPECT_FALSE(host.IsSleeping());
    EXPECT_EQ(log.lines, (std::vector<std::string>{failureLines(file.path(), 11, "Divide by zero")}));
}

// Every event: with its public (returning 1000 + first argument * 10 + second argument) and
// without it (its default, nothing run).
TEST(NPCMode, EventWrappers)
{
    struct Public {
        const char* name;
        int args;
    };
    // The number is how many arguments the generated public reads, so it has to match what the
    // wrapper passes.
    const Public publics[] = {{"OnNPCConnect", 1},       {"OnNPCSpawn", 0},        {"OnNPCEnterVehicle", 2},
                              {"OnNPCExitVehicle", 0},   {"OnPlayerDeath", 1},     {"OnPlayerStreamIn", 1},
                              {"OnPlayerStreamOut", 1},  {"OnVehicleStreamIn", 1}, {"OnVehicleStreamOut", 1},
                              {"OnRecordingPlaybackEnd", 0}, {"Custom", 0}};
    // Directives and code are gathered separately because each public needs a .public line as well
    // as a body.
    std::string directives, code = ".code\n    halt 0\n";
    for (const Public& p : publics) {
        directives += std::string(".public ") + p.name + "\n";
        // The body starts with 1000 and keeps the running sum in the alternate register while the
        // next argument is loaded. OnNPCEnterVehicle(12, 3) gives 1000 + 12 * 10 + 3 = 1123, so
        // swapped arguments would show.
        code += std::string(p.name) + ":\n    proc\n    const.pri 1000\n";
        if (p.args >= 1)
            code += "    move.alt\n    load.s.pri 12\n    smul.c 10\n    add\n";
        if (p.args >= 2)
            code += "    move.alt\n    load.s.pri 16\n    add\n";
        code += "    retn\n";
    }
    ScriptFile with(directives + code);
    ScriptFile without(std::string(".code\n    halt 0\n"));
    CNPCMode a, b;
    ASSERT_EQ(a.Load(with.path()), 1);
    ASSERT_EQ(b.Load(without.path()), 1);

    // Lambdas without captures convert to the plain function pointer, so wrappers with different
    // parameters fit in one table.
    struct Row {
        const char* name;
        int (*call)(CNPCMode&);
        int defaultResult;
        int expected;
    };
    // The default differs by event: the four stream events answer 1 when the script has no such
    // public, and the others in this table answer 0.
    const Row rows[] = {
        {"OnNPCConnect", [](CNPCMode& h) { return h.OnNPCConnect(7); }, 0, 1070},
        {"OnNPCSpawn", [](CNPCMode& h) { return h.OnNPCSpawn(); }, 0, 1000},
        {"OnNPCEnterVehicle", [](CNPCMode& h) { return h.OnNPCEnterVehicle(12, 3); }, 0, 1123},
        {"OnNPCExitVehicle", [](CNPCMode& h) { return h.OnNPCExitVehicle(); }, 0, 1000},
        {"OnPlayerDeath", [](CNPCMode& h) { return h.OnPlayerDeath(5); }, 0, 1050},
        {"OnPlayerStreamIn", [](CNPCMode& h) { return h.OnPlayerStreamIn(6); }, 1, 1060},
        {"OnPlayerStreamOut", [](CNPCMode& h) { return h.OnPlayerStreamOut(8); }, 1, 1080},
        {"OnVehicleStreamIn", [](CNPCMode& h) { return h.OnVehicleStreamIn(9); }, 1, 1090},
        {"OnVehicleStreamOut", [](CNPCMode& h) { return h.OnVehicleStreamOut(2); }, 1, 1020},
        {"OnRecordingPlaybackEnd", [](CNPCMode& h) { return h.OnRecordingPlaybackEnd(); }, 0, 1000},
        {"CallPublic", [](CNPCMode& h) { return h.CallPublic("Custom"); }, 0, 1000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        AMX* amx = a.GetAMX();
        // Read again for each row, so a wrapper that leaves something on the stack or heap is
        // reported under its own name.
        const cell stack = amx->stack_ptr, heap = amx->heap_top;
        EXPECT_EQ(r.call(a), r.expected);
        EXPECT_EQ(amx->stack_ptr, stack);
        EXPECT_EQ(amx->heap_top, heap);
        EXPECT_EQ(r.call(b), r.defaultResult) << "without the public";
    }
    // A host that has not loaded a script must give the same defaults as one whose script lacks
    // the public.
    CNPCMode empty;
    EXPECT_EQ(empty.OnPlayerStreamIn(1), 1) << "nothing loaded";
    EXPECT_EQ(empty.OnNPCConnect(1), 0);
    char line[] = "x";
    EXPECT_EQ(empty.OnPlayerText(1, line), 1);
    EXPECT_EQ(b.OnPlayerText(1, line), 1);
    EXPECT_EQ(b.OnClientMessage(1, line), 1);
    EXPECT_EQ(b.OnNPCDisconnect("bye"), 1);
}

// The text events: the public gets (integer, text), may change the text, and the caller sees the
// change, cut to the text's old length. The public writes 'X' over the first character, then
// overwrites the terminator when the integer is 2.
TEST(NPCMode, TextEventsCopyTheTextBack)
{
    std::string code = ".public OnPlayerText\n.public OnClientMessage\n.public OnNPCDisconnect\n.code\n    halt 0\n";
    for (const char* n : {"OnPlayerText", "OnClientMessage"}) {
        // Offset 12 holds the integer and offset 16 the address of the text. "hello" has five
        // cells of four bytes, so adding 20 reaches its terminator, and 'Y' there makes the text
        // longer than it was. The result is the integer plus 500.
        code += std::string(n) + ":\n    proc\n    load.s.alt 16\n    const.pri 'X'\n    stor.i\n"
                                 "    load.s.pri 12\n    eq.c.pri 2\n    jzer " + n + "_end\n"
                                 "    load.s.pri 16\n    add.c 20\n    move.alt\n    const.pri 'Y'\n    stor.i\n" +
                n + "_end:\n    load.s.pri 12\n    add.c 500\n    retn\n";
    }
    // The reason is the sole argument, so its address is at offset 12.
    code += "OnNPCDisconnect:\n    proc\n    load.s.alt 12\n    const.pri 'Z'\n    stor.i\n    const.pri 9\n    retn\n";
    ScriptFile file(code);
    CNPCMode host;
    ASSERT_EQ(host.Load(file.path()), 1);
    {
        char text[] = "hello";
        EXPECT_EQ(host.OnPlayerText(3, text), 503);
        EXPECT_STREQ(text, "Xello");
    }
    {
        char text[] = "hello";
        EXPECT_EQ(host.OnClientMessage(2, text), 502);
        EXPECT_STREQ(text, "Xello") << "a longer text comes back cut to the old length";
    }
    {
        const char reason[] = "gone";
        EXPECT_EQ(host.OnNPCDisconnect(reason), 9);
        // The script wrote 'Z' into its own copy; the caller's text is const and does not change.
        EXPECT_STREQ(reason, "gone");
    }
    {
        // The script writes 'X' over the terminator, but the old length is 0, so no character
        // comes back.
        char empty[] = "";
        EXPECT_EQ(host.OnPlayerText(4, empty), 504);
        EXPECT_STREQ(empty, "");
    }
}

// Arguments that do not fit the script's heap: the public does not run, nothing stays pushed.
TEST(NPCMode, ArgumentsThatDoNotFitAreNotRun)
{
    LogCapture log;
    ScriptFile file(".native print\n.stack 256\n.public OnPlayerText\n.code\n    halt 0\nOnPlayerText:\n    proc\n" +
                    printCall("s_ran") + "    const.pri 77\n    retn\n.data\ns_ran: .string \"ran\"\n");
    CNPCMode host;
    ASSERT_EQ(host.Load(file.path()), 1);
    // Loading a script without main logs error 20; it is removed so that the log shows just what
    // the event does.
    log.lines.clear(); // no main
    AMX* amx = host.GetAMX();
    const cell stack = amx->stack_ptr, heap = amx->heap_top;
    // 5000 characters need 5001 cells, about 20,000 bytes, far more than the small stack and heap
    // area of this script.
    std::string big(5000, 'q');
    EXPECT_EQ(host.OnPlayerText(1, big.data()), 1) << "the default";
    EXPECT_TRUE(log.lines.empty()) << "the public did not run";
    EXPECT_EQ(amx->stack_ptr, stack);
    EXPECT_EQ(amx->heap_top, heap);
    // A parameter still counted here would be passed on to the next public that runs.
    EXPECT_EQ(amx->param_count, 0);
    // The caller's text is untouched too, since there is no result to copy back.
    EXPECT_EQ(big, std::string(5000, 'q'));
    char small[] = "hi";
    // Uses the same machine after the refusal, which works only if the failed call left nothing
    // behind.
    EXPECT_EQ(host.OnPlayerText(1, small), 77) << "a text that fits still runs";
    EXPECT_EQ(log.lines, (std::vector<std::string>{"ran"}));
}
