/*
 * Gives scripts a terminal: natives write text and ANSI sequences to the stream from
 * amx_ConsoleOutput and read keys one at a time. Script strings are gathered by cellText and
 * written by printRaw, while colour changes go through setAttributes, which keeps the current
 * attributes in one process-wide word so that print can restore them. Module init registers the
 * native table and, for a script with a public @keypressed, puts amx_ConsoleIdle in front of the
 * idle hook already set. That hook takes one waiting key per call, pushes it and runs the public.
 */
#include "amxcons.h"

#include "amxnative.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace amxnative;

namespace {

// Foreground in bits 0 to 3, background in bits 8 to 11, highlight in bit 15; 0x0007 is foreground
// 7 on background 0 without highlight.
std::uint16_t g_attributes = 0x0007;
// Stays -1 until a script with @keypressed is initialised; while negative, the idle hook reads no
// keys.
int g_keyPublic = -1;
// The idle hook found at init; amx_ConsoleIdle calls it first, so another module's hook keeps
// working.
IdleHook g_chained = nullptr;

// wherexy waits this long for each byte of the terminal's reply.
constexpr int kReplyTimeoutMs = 500;

std::FILE* out() { return amx_ConsoleOutput(); }

// Console strings are taken as unpacked: the low byte of each cell, up to the zero cell.
std::string cellText(AMX* amx, cell a)
{
    std::string s;
    const cell* p = address(amx, a);
    if (!p)
        return s;
    // block() is asked for i + 1 cells before cell i is read, and the address is worked out in 64
    // bits because a + 4 * i can pass the largest cell.
    for (std::size_t i = 0;; ++i) {
        const std::int64_t at = static_cast<std::int64_t>(a) + 4 * static_cast<std::int64_t>(i);
        if (at > INT32_MAX || !block(amx, a, static_cast<std::int64_t>(i) + 1))
            break; // the string runs into the free gap or the top: stop there
        const cell c = load(p, i);
        if (c == 0)
            break;
        s.push_back(static_cast<char>(c & 0xFF));
    }
    return s;
}

void printRaw(const std::string& s)
{
    // through a small buffer, flushed every 99 characters and at the end
    char buffer[100];
    std::size_t n = 0;
    for (char c : s) {
        buffer[n++] = c;
        // A text of 250 bytes goes out as 99, 99 and 52.
        if (n == 99) {
            std::fwrite(buffer, 1, n, out());
            n = 0;
        }
    }
    if (n)
        std::fwrite(buffer, 1, n, out());
}

// A negative argument leaves its part unchanged. Foreground 2 sends ESC[32m and background 4 sends
// ESC[44m. Returns the word from before the call and does not flush; the callers do.
std::uint16_t setAttributes(cell foreground, cell background, cell highlight)
{
    const std::uint16_t previous = g_attributes;
    if (foreground >= 0) {
        std::fprintf(out(), "\33[%lldm", static_cast<long long>(foreground) + 30);
        g_attributes = static_cast<std::uint16_t>((g_attributes & 0xFF00) | (foreground & 0x0F));
    }
    if (background >= 0) {
        std::fprintf(out(), "\33[%lldm", static_cast<long long>(background) + 40);
        g_attributes = static_cast<std::uint16_t>(((static_cast<ucell>(background) << 8) & 0x0FFF) + (g_attributes & 0x00FF));
    }
    if (highlight >= 0) {
        std::fprintf(out(), "\33[%dm", highlight);
        g_attributes = static_cast<std::uint16_t>((g_attributes & 0x7FFF) | ((highlight & 1) << 15));
    }
    return previous;
}

// For optional arguments: params[i] is looked at only if the script passed at least i of them.
cell argOr(AMX* amx, const cell* params, int i, cell fallback)
{
    return argCount(amx, params) >= i ? params[i] : fallback;
}

cell n_print(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 1))
        return 0;
    const std::uint16_t previous =
        setAttributes(argOr(amx, params, 2, -1), argOr(amx, params, 3, -1), argOr(amx, params, 4, -1));
    printRaw(cellText(amx, params[1]));
    // The restore passes no -1, so all three sequences are sent even if the call changed no
    // colour.
    setAttributes(previous & 0x0F, (previous >> 8) & 0x0F, (previous >> 15) & 1);
    std::fflush(out());
    return 0;
}

// Pads on the left: "7" in width 3 gets two blanks before it. Longer text is printed whole.
void padded(const std::string& text, int width)
{
    if (static_cast<int>(text.size()) < width)
        printRaw(std::string(static_cast<std::size_t>(width) - text.size(), ' '));
    printRaw(text);
}

// A directive is '%', an optional blank or '+', a width, an optional '.' or ',' with digits, then
// a letter. The width acts on c, d and x; the flag and the digits after the point are read past.
cell n_printf(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 1))
        return 0;
    const int argc = argCount(amx, params);
    const std::string format = cellText(amx, params[1]);
    int next = 2; // the next argument
    bool tooFew = false;
    std::string plain;
    auto flushPlain = [&] {
        printRaw(plain);
        plain.clear();
    };
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            plain += format[i];
            continue;
        }
        flushPlain();
        // Only remembers that no argument was left. Printing goes on, and the error is raised
        // once, after the last flush.
        auto note = [&] {
            if (next > argc)
                tooFew = true;
        };
        note();
        std::size_t j = i + 1;
        if (j < format.size() && (format[j] == ' ' || format[j] == '+')) {
            note();
            ++j;
        }
        int width = 0;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
            note();
            // Growth stops at 10000 or more, so a long run of digits cannot overflow: the largest
            // width is 99999.
            if (width < 10000)
                width = width * 10 + (format[j] - '0');
            ++j;
        }
        if (j < format.size() && (format[j] == '.' || format[j] == ',')) {
            note();
            ++j;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
                note();
                ++j;
            }
        }
        // Leaves i on the conversion letter, so the loop's ++i goes on after the directive. A
        // format ending inside a directive prints nothing for it.
        i = j;
        if (j >= format.size())
            break;
        const char conversion = format[j];
        switch (conversion) {
        case 'c':
        case 'd':
        case 'x':
        case 's': {
            if (next > argc)
                break; // nothing left to print
            // Arguments arrive as cell addresses: s reads a string there, the others one value. A
            // bad address uses up its argument and prints nothing.
            const cell ref = params[next++];
            if (conversion == 's') {
                printRaw(cellText(amx, ref));
                break;
            }
            const cell* p = address(amx, ref);
            if (!p)
                break;
            const cell v = load(p);
            char text[16];
            if (conversion == 'c')
                padded(std::string(1, static_cast<char>(v)), width);
            else if (conversion == 'd')
                std::snprintf(text, sizeof text, "%d", static_cast<int>(v)), padded(text, width);
            else
                std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(v)), padded(text, width);
            break;
        }
        case 'f':
        case 'q':
        case 'r':
            printRaw("(no rational number support)");
            break;
        default:
            printRaw(std::string(1, conversion));
            break;
        }
    }
    flushPlain();
    std::fflush(out());
    if (tooFew)
        amx_RaiseError(amx, AMX_ERROR_NATIVE);
    return 0;
}

void echo(int key)
{
    std::fputc(key, out());
    std::fflush(out());
}

cell n_getchar(AMX* amx, const cell* params)
{
    const int key = amx_ReadKey();
    if (key >= 0 && argOr(amx, params, 1, 1) != 0)
        echo(key);
    return key;
}

cell n_getstring(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 2) || params[2] <= 0)
        return 0;
    const bool packed = argOr(amx, params, 3, 0) != 0;
    // Keeps room for the terminator: size 20 allows 19 characters unpacked or 79 packed.
    const std::int64_t max = packed ? 4 * static_cast<std::int64_t>(params[2]) - 1 : params[2] - 1;
    // Tested before any key is read, so a bad address does not swallow typed input.
    if (!address(amx, params[1]))
        return 0;
    std::string text;
    bool newline = false;
    while (static_cast<std::int64_t>(text.size()) < max) {
        const int key = amx_ReadKey();
        if (key < 0)
            break;
        if (key == '\n') {
            newline = true;
            break;
        }
        echo(key);
        text.push_back(static_cast<char>(key));
    }
    // Enter is echoed but not stored; a line that stops because it is full prints no newline.
    if (newline)
        echo('\n');
    if (!writeString(amx, params[1], text, packed))
        return 0;
    return static_cast<cell>(text.size());
}

// Takes the base, one terminator by value, then more terminators by reference. In base 10 the keys
// '-', '4', '2' and a terminator give -42.
cell n_getvalue(AMX* amx, const cell* params)
{
    const int argc = argCount(amx, params);
    const cell base = argOr(amx, params, 1, 10);
    if (base < 2 || base > 36)
        return 0;
    std::vector<cell> terminators;
    if (argc >= 2)
        terminators.push_back(params[2]);
    for (int i = 3; i <= argc; ++i) {
        if (const cell* p = address(amx, params[i]))
            terminators.push_back(load(p));
    }
    bool carriageReturn = false;
    for (cell t : terminators)
        carriageReturn = carriageReturn || t == '\r';

    cell value = 0;
    bool negative = false;
    int accepted = 0;
    for (;;) {
        int key = amx_ReadKey();
        if (key < 0)
            break;
        if (key == '\n' && carriageReturn)
            key = '\r';
        if (accepted == 0 && key == '-' && !negative) {
            negative = true;
            echo(key);
            ++accepted;
            continue;
        }
        // Terminators count only after something was accepted, so an empty entry cannot end the
        // number. One given negated ends it without echo: -44 stops at a comma and does not print
        // it.
        if (accepted > 0) {
            bool ends = false;
            for (cell t : terminators) {
                if (key == t) {
                    echo(key);
                    ends = true;
                    break;
                }
                if (key == -static_cast<std::int64_t>(t)) {
                    ends = true;
                    break;
                }
            }
            if (ends)
                break;
        }
        int digit = -1;
        if (key >= '0' && key <= '9')
            digit = key - '0';
        else if (key >= 'a' && key <= 'z')
            digit = key - 'a' + 10;
        else if (key >= 'A' && key <= 'Z')
            digit = key - 'A' + 10;
        if (digit >= 0 && digit < base) {
            echo(key);
            // Unsigned arithmetic makes an overlong number wrap instead of overflowing a signed
            // cell.
            value = static_cast<cell>(static_cast<ucell>(value) * static_cast<ucell>(base) + static_cast<ucell>(digit));
            ++accepted;
        } else if (key == 8 && accepted > 0) {
            // Dividing by the base drops the last digit: 123 becomes 12 in base 10.
            value /= base;
            echo(key);
        }
    }
    return negative ? static_cast<cell>(0u - static_cast<ucell>(value)) : value;
}

cell printed(const char* text)
{
    std::fputs(text, out());
    std::fflush(out());
    return 0;
}

cell n_clrscr(AMX*, const cell*) { return printed("\33[2J"); }
cell n_clreol(AMX*, const cell*) { return printed("\33[K"); }

cell n_gotoxy(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 2))
        return 0;
    // The sequence wants the row first, the native takes the column first, hence the swapped
    // order.
    std::fprintf(out(), "\33[%d;%dH", params[2], params[1]);
    std::fflush(out());
    return 0;
}

// Reads decimal digits up to `end` (at most 8 characters); false when the reply breaks off.
bool replyNumber(char end, cell& value)
{
    value = 0;
    for (int i = 0; i < 9; ++i) {
        const int key = amx_ReadKeyWithin(kReplyTimeoutMs);
        if (key == end)
            return true;
        // At most eight digits keep value below 100,000,000; a ninth character has to be the end
        // mark.
        if (key < '0' || key > '9' || i == 8)
            return false;
        value = value * 10 + (key - '0');
    }
    return false;
}

cell n_wherexy(AMX* amx, const cell* params)
{
    printed("\33[6n");
    // The reply is "ESC [ row ; column R"; keys typed before it are skipped, a bounded number.
    int key = -1;
    for (int i = 0; i < 64 && key != 27; ++i) {
        key = amx_ReadKeyWithin(kReplyTimeoutMs);
        if (key < 0)
            return 0;
    }
    cell row = 0, column = 0;
    // Each test consumes part of the reply, so their order is the reply's order. Nothing is stored
    // unless all of it parsed.
    if (key != 27 || amx_ReadKeyWithin(kReplyTimeoutMs) != '[' || !replyNumber(';', row) || !replyNumber('R', column))
        return 0;
    if (argCount(amx, params) >= 1)
        if (cell* p = address(amx, params[1]))
            store(p, 0, column);
    if (argCount(amx, params) >= 2)
        if (cell* p = address(amx, params[2]))
            store(p, 0, row);
    return 0;
}

cell n_setattr(AMX* amx, const cell* params)
{
    setAttributes(argOr(amx, params, 1, -1), argOr(amx, params, 2, -1), argOr(amx, params, 3, -1));
    std::fflush(out());
    return 0;
}

cell n_console(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 2))
        return 0;
    // The xterm resize sequence takes rows before columns, so the arguments are swapped here too.
    std::fprintf(out(), "\33[8;%d;%dt", params[2], params[1]);
    std::fflush(out());
    return 0;
}

cell n_consctrl(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 2))
        return 0;
    // Option 1 switches automatic line wrap, terminal private mode 7; other options do nothing.
    if (params[1] == 1)
        printed(params[2] ? "\33[?7h" : "\33[?7l");
    return 0;
}

} // namespace

const AMXNativeBinding console_Natives[] = {
    {"getchar", n_getchar}, {"getstring", n_getstring}, {"getvalue", n_getvalue}, {"print", n_print},
    {"printf", n_printf},   {"clrscr", n_clrscr},       {"clreol", n_clreol},     {"gotoxy", n_gotoxy},
    {"wherexy", n_wherexy}, {"setattr", n_setattr},     {"console", n_console},   {"consctrl", n_consctrl},
    {nullptr, nullptr},
};

int amx_ConsoleIdle(AMX* amx)
{
    const int chained = g_chained ? g_chained(amx) : 0;
    if (g_keyPublic < 0 || !amx_KeyReady())
        return chained;
    const int key = amx_ReadKey();
    if (key < 0)
        return chained;
    // The key becomes the public's argument, so it is pushed before the public starts.
    if (const int rc = amx_PushCell(amx, key))
        return rc;
    const int rc = runPublic(amx, g_keyPublic);
    return rc ? rc : chained;
}

int amx_ConsoleModuleInit(AMX* amx)
{
    const int index = publicIndex(amx, "@keypressed");
    if (index >= 0) {
        g_keyPublic = index;
        void* previous = nullptr;
        if (amx_GetUserData(amx, kIdleTag, &previous) != AMX_ERROR_NONE)
            previous = nullptr;
        // Without this test a second init would chain the hook to itself, and it would call itself
        // without end.
        if (reinterpret_cast<IdleHook>(previous) != amx_ConsoleIdle)
            g_chained = reinterpret_cast<IdleHook>(previous);
        amx_SetUserData(amx, kIdleTag, reinterpret_cast<void*>(amx_ConsoleIdle));
    }
    return amx_Register(amx, console_Natives, -1);
}

int amx_ConsoleModuleCleanup()
{
    g_chained = nullptr;
    return 0;
}
