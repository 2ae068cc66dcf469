// Script machine against Lua 5.4 on the same algorithms, in one run; prints each ratio.
// Usage: bench_amx_vs_lua [lua interpreter, default lua5.4]

#include "server/amx/amx.h"
#include "server/amx/amxstring.h"
#include "tests/server/amx/asm/AmxAssembler.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Program {
    const char* name;
    std::string script; // our assembler text
    const char* lua;    // the same algorithm; prints its result
};

const Program kPrograms[] = {
    {"fib(27)", amxasm::fibonacciProgram(27),
     "local function fib(n) if n < 2 then return n end return fib(n-1) + fib(n-2) end\n"
     "return fib(27)"},
    {"loop 30M",
     R"(
.main main
.code
    halt 0
main:
    proc
    push.c 0            ; sum
    push.c 0            ; i
loop:
    load.s.pri -8
    const.alt 30000000
    jsgeq done
    load.s.pri -4
    load.s.alt -8
    add
    stor.s.pri -4
    inc.s -8
    jump loop
done:
    load.s.pri -4
    stack 8
    retn
)",
     "local sum = 0\nfor i = 0, 29999999 do sum = sum + i end\nreturn sum & 0xFFFFFFFF"},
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

double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Best of three runs on a fresh load; returns seconds, or a negative value on failure.
double runOurs(const Program& p, long long& result)
{
    amxasm::Result r = amxasm::assemble(p.script);
    if (!r.ok) {
        std::fprintf(stderr, "%s: %s\n", p.name, r.error.c_str());
        return -1;
    }
    AMXProgramHeader h;
    std::copy(r.image.begin(), r.image.begin() + sizeof h, reinterpret_cast<unsigned char*>(&h));
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        std::vector<unsigned char> block(static_cast<std::size_t>(h.memory_size));
        std::copy(r.image.begin(), r.image.end(), block.begin());
        AMX amx{};
        if (amx_Init(&amx, block.data()) != 0)
            return -1;
        amx_Register(&amx, kNatives, -1);
        if (amx_StringModuleInit(&amx) != 0)
            return -1;
        cell value = 0;
        const double start = cpuSeconds();
        const int rc = amx_Exec(&amx, &value, AMX_EXEC_MAIN);
        best = std::min(best, cpuSeconds() - start);
        amx_Terminate(&amx);
        if (rc != 0) {
            std::fprintf(stderr, "%s: run error %d\n", p.name, rc);
            return -1;
        }
        result = static_cast<unsigned>(value);
    }
    return best;
}

// Runs every Lua program in one interpreter process; each prints "index seconds result".
std::map<int, std::pair<double, long long>> runLua(const std::string& interpreter)
{
    std::string script = "local function timed(i, f)\n  local best, r = math.huge\n"
                         "  for _ = 1, 3 do local t = os.clock(); r = f(); best = math.min(best, os.clock() - t) end\n"
                         "  print(i, best, r)\nend\n";
    for (std::size_t i = 0; i < sizeof kPrograms / sizeof kPrograms[0]; ++i)
        script += "timed(" + std::to_string(i) + ", function()\n" + kPrograms[i].lua + "\nend)\n";
    char path[] = "/tmp/amx_bench_XXXXXX";
    const int fd = mkstemp(path);
    std::map<int, std::pair<double, long long>> out;
    if (fd < 0)
        return out;
    if (write(fd, script.data(), script.size()) != static_cast<ssize_t>(script.size())) {
        close(fd);
        unlink(path);
        return out;
    }
    close(fd);
    const std::string command = interpreter + " " + path;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        int index;
        double seconds;
        long long result;
        while (std::fscanf(pipe, "%d %lf %lld", &index, &seconds, &result) == 3)
            out[index] = {seconds, result};
        pclose(pipe);
    }
    unlink(path);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string interpreter = argc > 1 ? argv[1] : "lua5.4";
    const auto lua = runLua(interpreter);
    if (lua.empty())
        std::printf("(no figures from %s: install Debian's lua5.4 for the comparison)\n", interpreter.c_str());
    std::printf("%-14s %12s %12s %10s  %s\n", "program", "machine s", "lua s", "lua/ours", "results");
    int failures = 0;
    for (std::size_t i = 0; i < sizeof kPrograms / sizeof kPrograms[0]; ++i) {
        long long ours = 0;
        const double seconds = runOurs(kPrograms[i], ours);
        if (seconds < 0) {
            ++failures;
            continue;
        }
        auto it = lua.find(static_cast<int>(i));
        if (it == lua.end()) {
            std::printf("%-14s %12.4f %12s %10s  %lld\n", kPrograms[i].name, seconds, "-", "-", ours);
            continue;
        }
        const auto [luaSeconds, luaResult] = it->second;
        std::printf("%-14s %12.4f %12.4f %10.2f  %lld %s %lld\n", kPrograms[i].name, seconds, luaSeconds,
                    luaSeconds / seconds, ours, ours == luaResult ? "==" : "!=", luaResult);
    }
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
