// Script machine against Lua 5.4 on the same algorithms, in one run; prints each ratio.
// Usage: bench_amx_vs_lua [--runs N] [--cpu N] [lua interpreter, default lua5.4]
//        (bench_amx_vs_lua --exec FILE is the child side: runs one compiled program once.)
//
// Every run is a process of its own, for the machine and for Lua alike, run in pairs one after
// the other: the whole run (start, load, initialise, execute) is the child's CPU time; the
// execution alone is what the child measures around the call. Each figure is the median of
// the runs, and each ratio (machine / Lua, lower is better) the median of the paired ratios.
// The pairs run in rounds over all the programs.
// Both sides run pinned to one CPU (the last one the bench may use, or --cpu N), as under
// `taskset -c N`: a child that moves between cores, or lands on a slower one than its twin,
// would move the ratios far more than either side's own changes.

#include "server/amx/amx.h"
#include "server/amx/amxcore.h"
#include "server/amx/amxstring.h"
#include "tests/server/amx/asm/AmxAssembler.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Program {
    std::string name;
    std::string script; // our assembler text
    std::string lua;    // the same algorithm; returns its result
};

const Program kPrograms[] = {
    {"fib(30)", amxasm::fibonacciProgram(30),
     "local function fib(n) if n < 2 then return n end return fib(n-1) + fib(n-2) end\n"
     "return fib(30)"},
    {"strings 200k",
     R"(
.main main
.native strlen
.native strequal
.code
    halt 0
main:
    proc
    push.c 0            ; -4 total length
    push.c 0            ; -8 matches
    push.c 0            ; -12 k
outer:
    load.s.pri -12
    const.alt 200000
    jsgeq done
    zero.pri            ; j
    push.pri            ; -16 j
fill:
    load.s.pri -16
    const.alt 31
    jsgeq filled
    load.s.alt -12
    add
    const.alt 26
    sdiv                ; alt = (j + k) % 26
    move.pri
    add.c 'a'
    push.pri
    load.s.pri -16
    const.alt buf
    idxaddr
    move.alt
    pop.pri
    stor.i              ; buf[j] = char
    inc.s -16
    jump fill
filled:
    zero buf+124
    stack 4
    push.c buf
    push.c 4
    sysreq.c strlen
    stack 8
    load.s.alt -4
    add
    stor.s.pri -4
    push.c ref
    push.c buf
    push.c 8
    sysreq.c strequal
    stack 12
    load.s.alt -8
    add
    stor.s.pri -8
    inc.s -12
    jump outer
done:
    load.s.pri -4
    load.s.alt -8
    add
    stack 12
    retn
.data
buf: .fill 32
ref: .string "abcdefghijklmnopqrstuvwxyzabcde"
)",
     "local total, matches = 0, 0\nlocal ref = 'abcdefghijklmnopqrstuvwxyzabcde'\n"
     "local t, char = {}, string.char\n"
     "for k = 0, 199999 do\n"
     "  for j = 0, 30 do t[j + 1] = char(97 + (k + j) % 26) end\n"
     "  local s = table.concat(t)\n"
     "  total = total + #s\n"
     "  if s == ref then matches = matches + 1 end\n"
     "end\nreturn total + matches"},
    {"calls 10M",
     R"(
.main main
.code
    halt 0
main:
    proc
    push.c 0            ; -4 sum
    push.c 0            ; -8 i
loop:
    load.s.pri -8
    const.alt 10000000
    jsgeq done
    push.pri
    push.s -4
    push.c 8
    call add2
    stor.s.pri -4
    inc.s -8
    jump loop
done:
    load.s.pri -4
    stack 8
    retn
add2:
    proc
    load.s.pri 12
    load.s.alt 16
    add
    retn
)",
     "local function add2(a, b) return a + b end\nlocal sum = 0\n"
     "for i = 0, 9999999 do sum = add2(sum, i) end\nreturn sum & 0xFFFFFFFF"},
    // The string module's own natives: build "item-<k>", take a middle part, search it.
    {"strnatives 300k",
     R"(
.main main
.native strcat
.native valstr
.native strmid
.native strfind
.code
    halt 0
main:
    proc
    push.c 0            ; -4 total
    push.c 0            ; -8 k
loop:
    load.s.pri -8
    const.alt 300000
    jsgeq done
    zero s
    push.c 32
    push.c prefix
    push.c s
    push.c 12
    sysreq.c strcat     ; s = "item-"
    stack 16
    push.c 0
    push.s -8
    push.c num
    push.c 12
    sysreq.c valstr     ; num = k
    stack 16
    push.c 32
    push.c num
    push.c s
    push.c 12
    sysreq.c strcat     ; s = "item-<k>"
    stack 16
    load.s.alt -4
    add
    stor.s.pri -4
    push.c 32
    push.c 7
    push.c 2
    push.c s
    push.c part
    push.c 20
    sysreq.c strmid     ; part = s[2..7)
    stack 24
    load.s.alt -4
    add
    stor.s.pri -4
    push.c 0
    push.c 0
    push.c needle
    push.c s
    push.c 16
    sysreq.c strfind    ; first "7", or -1
    stack 20
    load.s.alt -4
    add
    stor.s.pri -4
    inc.s -8
    jump loop
done:
    load.s.pri -4
    stack 8
    retn
.data
s: .fill 32
num: .fill 16
part: .fill 32
prefix: .string "item-"
needle: .string "7"
)",
     "local total = 0\n"
     "for k = 0, 299999 do\n"
     "  local n = tostring(k)\n"
     "  local s = 'item-' .. n\n"
     "  total = total + #n\n"
     "  local part = s:sub(3, 7)\n"
     "  total = total + #part\n"
     "  local p = s:find('7', 1, true)\n"
     "  total = total + (p and p - 1 or -1)\n"
     "end\nreturn total & 0xFFFFFFFF"},
};

cell nativeStrlen(AMX* amx, const cell* params)
{
    cell* s = nullptr;
    int length = 0;
    if (params[0] < 4 || amx_GetAddr(amx, params[1], &s) != 0)
        return 0;
    amx_StrLen(s, &length);
    return length;
}

cell nativeStrequal(AMX* amx, const cell* params)
{
    cell* a = nullptr;
    cell* b = nullptr;
    if (params[0] < 8 || amx_GetAddr(amx, params[1], &a) != 0 || amx_GetAddr(amx, params[2], &b) != 0)
        return 0;
    char x[64], y[64];
    amx_FetchString(x, a, 0, sizeof x);
    amx_FetchString(y, b, 0, sizeof y);
    return std::string(x) == y ? 1 : 0;
}

const AMXNativeBinding kNatives[] = {{"strlen", nativeStrlen}, {"strequal", nativeStrequal}, {nullptr, nullptr}};

// The loops of the shapes scripts have, with their bounds and Lua twins, each twin the fastest
// plain Lua for its loop: every variable a local of the function that loops. A script's global
// is a data cell that costs what a local costs, so its twin keeps the sum in a local too (an
// upvalue or a table field would make Lua pay for what the script does not).
struct Loop {
    const char* shape;
    std::int32_t from, to;
    const char* lua; // {from} and {to} are the bounds
};

const Loop kLoops[] = {
    {"sum into a local", 0, 30000000, "local sum = 0\nfor i = {from}, {to} - 1 do sum = sum + i end\nreturn sum"},
    {"sum into a global", 0, 30000000, "local sum = 0\nfor i = {from}, {to} - 1 do sum = sum + i end\nreturn sum"},
    {"counting down", 0, 30000000, "local sum = 0\nfor i = {to}, {from} + 1, -1 do sum = sum + i end\nreturn sum"},
    {"step of 2", 0, 60000000, "local sum = 0\nfor i = {from}, {to} - 1, 2 do sum = sum + i end\nreturn sum"},
    {"multiply", 0, 30000000, "local h = 0\nfor i = {from}, {to} - 1 do h = h * 31 + i end\nreturn h"},
    {"product", 1, 30000001, "local p = 1\nfor i = {from}, {to} - 1 do p = p * i end\nreturn p"},
    {"branch", 0, 30000000,
     "local sum = 0\nfor i = {from}, {to} - 1 do\n  if i & 1 ~= 0 then sum = sum + i else sum = sum + 3 end\nend\n"
     "return sum"},
    {"nested", 0, 5000,
     "local sum = 0\nfor i = {from}, {to} - 1 do for j = {from}, {to} - 1 do sum = sum + i * j end end\nreturn sum"},
    {"while", 0, 30000000,
     "local sum, i, n = 0, {from}, {to}\nwhile i < n do sum = sum + i; i = i + 1 end\nreturn sum"},
    {"native call", 0, 10000000,
     "local sum, max = 0, math.max\nfor i = {from}, {to} - 1 do sum = sum + max(i & 1023, 500) end\nreturn sum"},
};

// The programs above, then the loops.
std::vector<Program> programs()
{
    std::vector<Program> all(std::begin(kPrograms), std::end(kPrograms));
    for (const Loop& loop : kLoops) {
        const auto& shapes = amxasm::loopShapes();
        const auto shape = std::find_if(shapes.begin(), shapes.end(),
                                        [&](const amxasm::LoopShape& s) { return loop.shape == std::string(s.name); });
        if (shape == shapes.end()) {
            std::fprintf(stderr, "no loop shape %s\n", loop.shape);
            std::exit(EXIT_FAILURE);
        }
        const std::string lua = amxasm::withBounds(loop.lua, loop.from, loop.to);
        all.push_back({loop.shape, amxasm::loopProgram(*shape, loop.from, loop.to),
                       "local r = (function()\n" + lua + "\nend)()\nreturn r & 0xFFFFFFFF"});
    }
    return all;
}

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Child side: loads one compiled program from a file, runs main once and prints
// "seconds result", seconds being the execution alone.
int runImage(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    AMXProgramHeader h;
    if (file.size() < sizeof h)
        return EXIT_FAILURE;
    std::copy(file.begin(), file.begin() + sizeof h, reinterpret_cast<unsigned char*>(&h));
    if (h.memory_size < static_cast<std::int32_t>(file.size()))
        return EXIT_FAILURE;
    std::vector<unsigned char> block(static_cast<std::size_t>(h.memory_size));
    std::copy(file.begin(), file.end(), block.begin());
    AMX amx{};
    if (amx_Init(&amx, block.data()) != 0)
        return EXIT_FAILURE;
    amx_Register(&amx, kNatives, -1); // the core and string modules bind the rest
    amx_CoreModuleInit(&amx);
    if (amx_StringModuleInit(&amx) != 0)
        return EXIT_FAILURE;
    cell value = 0;
    const double start = cpuSeconds();
    const int rc = amx_Exec(&amx, &value, AMX_EXEC_MAIN);
    const double seconds = cpuSeconds() - start;
    amx_Terminate(&amx);
    if (rc != 0) {
        std::fprintf(stderr, "run error %d\n", rc);
        return EXIT_FAILURE;
    }
    std::printf("%.9f %u\n", seconds, static_cast<unsigned>(value));
    return EXIT_SUCCESS;
}

struct Sample {
    double whole = -1; // the child's CPU time, user and system
    double exec = -1;  // what the child printed
    long long result = 0;
};

// Runs argv as a child process; its output must be "seconds result".
Sample runChild(const std::vector<std::string>& args)
{
    Sample s;
    int out[2];
    if (pipe(out) != 0)
        return s;
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return s;
    }
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return s;
    double exec = 0;
    long long result = 0;
    if (std::sscanf(text.c_str(), "%lf %lld", &exec, &result) != 2)
        return s;
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    s.whole = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    s.exec = exec;
    s.result = result;
    return s;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Pins this process, and so every child it starts, to one CPU: `wanted`, or with -1 the last one
// it may run on now. Returns the CPU, or -1 where that CPU is not among them.
int pinToOneCpu(int wanted)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    int cpu = wanted;
    for (int c = CPU_SETSIZE - 1; cpu < 0 && c >= 0; --c)
        if (CPU_ISSET(c, &allowed))
            cpu = c;
    if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed))
        return -1;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

bool writeFile(const std::string& path, const void* bytes, std::size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--exec")
        return runImage(argv[2]);
    int runs = 9;
    int wantedCpu = -1;
    std::string interpreter = "lua5.4";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--cpu" && i + 1 < argc)
            wantedCpu = std::atoi(argv[++i]);
        else
            interpreter = a;
    }
    const int cpu = pinToOneCpu(wantedCpu);
    if (cpu < 0) {
        std::fprintf(stderr, wantedCpu < 0 ? "cannot pin to one CPU\n" : "cannot pin to CPU %d\n", wantedCpu);
        return EXIT_FAILURE;
    }

    char folder[] = "/tmp/amx_bench_XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return EXIT_FAILURE;
    }
    const std::string self = "/proc/self/exe";
    char selfPath[4096];
    const ssize_t selfLength = readlink(self.c_str(), selfPath, sizeof selfPath - 1);
    if (selfLength <= 0)
        return EXIT_FAILURE;
    selfPath[selfLength] = '\0';

    const std::vector<Program> all = programs();
    const std::size_t count = all.size();
    std::vector<std::string> images(count), scripts(count);
    int failures = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const amxasm::Result r = amxasm::assemble(all[i].script);
        if (!r.ok) {
            std::fprintf(stderr, "%s: %s\n", all[i].name.c_str(), r.error.c_str());
            return EXIT_FAILURE;
        }
        images[i] = std::string(folder) + "/" + std::to_string(i) + ".amx";
        scripts[i] = std::string(folder) + "/" + std::to_string(i) + ".lua";
        const std::string lua = "local t = os.clock()\nlocal r = (function()\n" + all[i].lua +
                                "\nend)()\nio.write(string.format('%.9f %d\\n', os.clock() - t, r))\n";
        if (!writeFile(images[i], r.image.data(), r.image.size()) || !writeFile(scripts[i], lua.data(), lua.size()))
            return EXIT_FAILURE;
    }

    std::printf("median of %d paired runs, both sides on CPU %d, CPU seconds; ratio = machine / Lua (lower is "
                "better)\n", runs, cpu);
    std::printf("%-18s %10s %10s %7s  %10s %10s %7s  %s\n", "program", "whole", "lua whole", "ratio", "exec",
                "lua exec", "ratio", "results");
    // Rounds over every program, each a pair of runs, so that a spell of load on the machine
    // spreads over all the programs instead of settling on the runs of one.
    struct Series {
        std::vector<double> whole, exec, luaWhole, luaExec, wholeRatio, execRatio;
        long long ours = 0, theirs = 0;
        bool ok = true, luaOk = true, equal = true;
    };
    std::vector<Series> series(count);
    bool luaMissing = false;
    for (int round = 0; round < runs; ++round) {
        for (std::size_t i = 0; i < count; ++i) {
            Series& s = series[i];
            if (!s.ok)
                continue;
            // The side that runs first alternates, so neither always follows the other.
            auto runLua = [&] { return luaMissing ? Sample{} : runChild({interpreter, scripts[i]}); };
            Sample b = round % 2 ? runLua() : Sample{};
            const Sample a = runChild({selfPath, "--exec", images[i]});
            if (round % 2 == 0)
                b = runLua();
            if (a.whole < 0) {
                s.ok = false;
                continue;
            }
            s.whole.push_back(a.whole);
            s.exec.push_back(a.exec);
            if (round > 0 && a.result != s.ours)
                s.equal = false;
            s.ours = a.result;
            if (b.whole < 0) {
                s.luaOk = false;
                luaMissing = luaMissing || round == 0;
                continue;
            }
            s.luaWhole.push_back(b.whole);
            s.luaExec.push_back(b.exec);
            s.wholeRatio.push_back(a.whole / b.whole);
            s.execRatio.push_back(a.exec / b.exec);
            s.theirs = b.result;
            s.equal = s.equal && a.result == b.result;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const Series& s = series[i];
        if (!s.ok) {
            std::printf("%-18s run failed\n", all[i].name.c_str());
            ++failures;
            continue;
        }
        if (!s.luaOk || s.luaWhole.empty()) {
            std::printf("%-18s %10.4f %10s %7s  %10.4f %10s %7s  %lld\n", all[i].name.c_str(), median(s.whole), "-",
                        "-", median(s.exec), "-", "-", s.ours);
            continue;
        }
        if (!s.equal)
            ++failures;
        std::printf("%-18s %10.4f %10.4f %7.2f  %10.4f %10.4f %7.2f  %lld %s %lld\n", all[i].name.c_str(),
                    median(s.whole), median(s.luaWhole), median(s.wholeRatio), median(s.exec), median(s.luaExec),
                    median(s.execRatio), s.ours, s.equal ? "==" : "!=", s.theirs);
    }
    if (luaMissing)
        std::printf("(no figures from %s: install Debian's lua5.4 for the comparison)\n", interpreter.c_str());
    for (std::size_t i = 0; i < count; ++i) {
        unlink(images[i].c_str());
        unlink(scripts[i].c_str());
    }
    rmdir(folder);
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
