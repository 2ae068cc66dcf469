/*
 * Formats a script's text and arguments into bytes or cells. The public functions end in
 * formatElements, which copies plain elements, gathers flags, width and precision into a Spec and
 * passes each conversion letter to convert. Arguments hands out the call's parameters in order and
 * advances the caller's index through a reference. Writer drops whatever exceeds the room, so long
 * output is cut and the conversions need no length checks for correctness, only to stop early.
 */
#include "npc/FormatString.h"

#include "server/amx/amxnative.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Widths and precisions never need to exceed what the output can hold.
constexpr int kMaxFieldSize = 1 << 20;

// Output of bytes or of cells: a character goes into one element either way.
template <typename Out>
class Writer {
public:
    // A negative room counts as 0. Even then finish writes the terminator, so the output needs at
    // least one element.
    Writer(Out* out, int room) : out_(out), room_(room < 0 ? 0 : room) {}
    bool full() const { return count_ >= room_; }
    int left() const { return room_ - count_; }
    void put(char c)
    {
        if (!full())
            out_[count_++] = element(c);
    }
    void put(const char* text, std::size_t n)
    {
        for (std::size_t i = 0; i < n && !full(); ++i)
            out_[count_++] = element(text[i]);
    }
    // A format element copied as it stands.
    template <typename In>
    void copy(In c)
    {
        if (full())
            return;
        if constexpr (sizeof(In) == 1)
            out_[count_++] = element(static_cast<char>(c));
        else
            out_[count_++] = static_cast<Out>(c);
    }
    void repeat(char c, long long n)
    {
        for (; n > 0 && !full(); --n)
            out_[count_++] = element(c);
    }
    int finish()
    {
        out_[count_] = 0;
        return count_;
    }

private:
    // For cells the character goes through unsigned char, so byte 0xE9 becomes 233 and not a
    // negative cell.
    static Out element(char c)
    {
        if constexpr (sizeof(Out) == 1)
            return static_cast<Out>(c);
        else
            return static_cast<Out>(static_cast<unsigned char>(c));
    }
    Out* out_;
    int room_;
    int count_ = 0;
};

struct Spec {
    bool left = false;
    bool zero = false;
    long long width = 0;
    // -1 means that no precision was given, which differs from 0: "%f" prints six places, "%.0f"
    // none.
    long long precision = -1;
};

class Arguments {
public:
    Arguments(AMX* amx, const cell* params, int& index)
        : amx_(amx), params_(params), index_(index), count_(amxnative::argCount(amx, params))
    {
    }
    // The cell the next argument points at; false when no argument remains or its address is
    // refused (the argument is used up either way when it exists).
    bool nextValue(cell& value)
    {
        cell address;
        if (!nextAddress(address))
            return false;
        const cell* p = amxnative::address(amx_, address);
        if (!p)
            return false;
        value = amxnative::load(p);
        return true;
    }
    bool nextAddress(cell& address)
    {
        // Parameters count from 1. A failed call leaves the index and the caller's variable as
        // they were.
        if (index_ < 1 || index_ > count_)
            return false;
        address = amxnative::load(params_, static_cast<std::size_t>(index_));
        ++index_;
        return true;
    }
    AMX* amx() const { return amx_; }

private:
    AMX* amx_;
    const cell* params_;
    int& index_;
    int count_;
};

template <typename In>
long long readNumber(const In*& f)
{
    long long n = 0;
    while (*f >= '0' && *f <= '9') {
        n = n * 10 + (*f - '0');
        // Limiting after each digit keeps n small enough that the next multiplication cannot
        // overflow, however many digits the format has.
        if (n > kMaxFieldSize)
            n = kMaxFieldSize;
        ++f;
    }
    return n;
}

long long clampField(cell v) { return v < 0 ? 0 : (v > kMaxFieldSize ? kMaxFieldSize : v); }

// Example with -5: "%5d" has a field of 2, so three blanks and then "-5". "%05d" writes the sign
// first and has a field of 1, so four zeros follow and the result is "-00005", six characters.
template <typename W>
void padded(W& w, const Spec& spec, const char* sign, const char* digits)
{
    const std::size_t signLength = std::strlen(sign);
    const std::size_t digitLength = std::strlen(digits);
    const char pad = spec.zero ? '0' : ' ';
    // With zero-pad the sign goes first and stays outside the field.
    const long long field = static_cast<long long>(digitLength + (spec.zero ? 0 : signLength));
    if (spec.zero)
        w.put(sign, signLength);
    if (!spec.left)
        w.repeat(pad, spec.width - field);
    if (!spec.zero)
        w.put(sign, signLength);
    w.put(digits, digitLength);
    if (spec.left)
        w.repeat(pad, spec.width - field);
}

// Digits of an unsigned 32-bit value in base 2, 10 or 16; 32 binary digits at most.
void digitsOf(std::uint32_t v, unsigned base, char (&buffer)[40])
{
    char reversed[40];
    int n = 0;
    // Digits come out lowest first and are reversed below: 6 in base 2 yields 0, 1, 1 and becomes
    // "110". The loop runs at least once, so 0 gives "0".
    do {
        reversed[n++] = "0123456789ABCDEF"[v % base];
        v /= base;
    } while (v != 0);
    for (int i = 0; i < n; ++i)
        buffer[i] = reversed[n - 1 - i];
    buffer[n] = '\0';
}

template <typename W>
void formatInteger(W& w, const Spec& spec, char letter, cell value)
{
    char digits[40];
    const char* sign = "";
    if (letter == 'd' || letter == 'i') {
        // Widened to 64 bits before negating, because the lowest 32-bit value, -2147483648, has no
        // positive counterpart in 32 bits.
        const std::int64_t v = value;
        if (v < 0)
            sign = "-";
        digitsOf(static_cast<std::uint32_t>(v < 0 ? -v : v), 10, digits);
    } else {
        // b, h and x show the bit pattern without a sign, so -1 in hexadecimal is FFFFFFFF.
        digitsOf(static_cast<std::uint32_t>(value), letter == 'b' ? 2 : 16, digits);
    }
    padded(w, spec, sign, digits);
}

template <typename W>
void formatFloat(W& w, const Spec& spec, float value)
{
    // False for -0.0 and for NaN, so neither gets a sign.
    const bool negative = value < 0.0f;
    const double magnitude = std::fabs(static_cast<double>(value));
    std::string integer;
    if (std::isnan(value)) {
        integer = "nan";
    } else if (std::isinf(value)) {
        integer = "inf";
    } else {
        // The integer part of any float is exact in a double; no 32-bit limit.
        char buffer[64];
        // Truncated first because "%.0f" would round 2.7 up to 3. The largest float has 39 digits,
        // which fits the buffer.
        std::snprintf(buffer, sizeof buffer, "%.0f", std::trunc(magnitude));
        integer = buffer;
    }
    const long long places = !std::isfinite(value) ? 0 : (spec.precision < 0 ? 6 : spec.precision);
    // The width covers the whole number: sign, integer digits, point and fraction.
    const long long field = static_cast<long long>(integer.size()) + (negative ? 1 : 0) + (places > 0 ? places + 1 : 0);
    w.repeat(' ', spec.width - field);
    if (negative)
        w.put('-');
    w.put(integer.data(), integer.size());
    if (places <= 0 || w.full())
        return;
    w.put('.');
    double fraction = magnitude - std::trunc(magnitude);
    // Each pass moves one digit in front of the point and removes it. The rest is cut, not
    // rounded: 1.25 with one place gives 1.2.
    for (long long i = 0; i < places && !w.full(); ++i) {
        fraction *= 10.0;
        const double digit = std::trunc(fraction);
        w.put(static_cast<char>('0' + static_cast<int>(digit)));
        fraction -= digit;
    }
}

template <typename W>
void formatString(W& w, const Spec& spec, AMX* amx, cell address)
{
    amxnative::Text text;
    // Text that can't be read writes nothing, not even the padding.
    if (!amxnative::readString(amx, address, text))
        return;
    std::size_t n = text.chars.size();
    if (spec.precision >= 0 && static_cast<std::size_t>(spec.precision) < n)
        n = static_cast<std::size_t>(spec.precision);
    long long written = 0;
    for (std::size_t i = 0; i < n && !w.full(); ++i, ++written)
        w.put(static_cast<char>(text.chars[i] & 0xFF));
    // Text is padded behind, with or without '-': "ab" with "%5s" is followed by three blanks.
    w.repeat(' ', spec.width - written);
}

template <typename W>
void convert(W& w, const Spec& spec, char letter, Arguments& args)
{
    // A string argument is the address of the text itself, so it must not go through nextValue,
    // which would load its first cell.
    if (letter == 's') {
        cell address;
        if (args.nextAddress(address))
            formatString(w, spec, args.amx(), address);
        return;
    }
    cell value;
    if (!args.nextValue(value))
        return;
    switch (letter) {
    case 'c': w.put(static_cast<char>(value & 0xFF)); break;
    case 'f': {
        float f;
        // The cell holds the bits of a float, so they are copied; a cast would convert the integer
        // value instead.
        std::memcpy(&f, &value, sizeof f);
        formatFloat(w, spec, f);
        break;
    }
    default: formatInteger(w, spec, letter, value); break;
    }
}

template <typename In, typename Out>
int formatElements(Out* output, int room, const In* format, AMX* amx, const cell* params, int& argIndex)
{
    Writer<Out> w(output, room);
    Arguments args(amx, params, argIndex);
    const In* f = format;
    for (;;) {
        while (!w.full() && *f && *f != '%')
            w.copy(*f++);
        // Once the output is full the remaining conversions are not looked at, so argIndex stays
        // in front of their arguments.
        if (*f == '\0' || w.full())
            return w.finish();
        ++f; // the '%'
        Spec spec;
        // Flags, width and precision may come in any order, and a later one replaces an earlier
        // one. In "%05d" the 0 is taken as the flag and 5 as the width, while in "%10d" readNumber
        // consumes the 0 as part of 10.
        for (bool inSpec = true; inSpec;) {
            const In c = *f;
            switch (c) {
            case '\0':
                // A '%' at the very end of the format stands for itself.
                w.put('%');
                return w.finish();
            case '*': {
                cell v = 0;
                // If no value can be fetched, v stays 0 and the width is 0.
                args.nextValue(v);
                spec.width = clampField(v);
                ++f;
                break;
            }
            case '-': spec.left = true; ++f; break;
            case '0': spec.zero = true; ++f; break;
            case '.':
                ++f;
                if (*f == '*') {
                    cell v = 0;
                    // A missing or negative value counts as no precision, whereas a '.' without
                    // digits reads as 0.
                    spec.precision = args.nextValue(v) && v >= 0 ? clampField(v) : -1;
                    ++f;
                } else {
                    spec.precision = readNumber(f);
                }
                break;
            case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
                spec.width = readNumber(f);
                break;
            case 'b': case 'c': case 'd': case 'i': case 'f': case 'h': case 'x': case 's':
                convert(w, spec, static_cast<char>(c), args);
                ++f;
                inSpec = false;
                break;
            default:
                // An unknown letter is copied without its '%' and uses no argument, which is also
                // how "%%" becomes "%".
                w.copy(c);
                ++f;
                inSpec = false;
                break;
            }
        }
    }
}

} // namespace

int FormatScriptString(char* output, int room, const char* format, AMX* amx, const cell* params, int& argIndex)
{
    return formatElements(output, room, format, amx, params, argIndex);
}

int FormatScriptBytesToCells(cell* output, int room, const char* format, AMX* amx, const cell* params, int& argIndex)
{
    return formatElements(output, room, format, amx, params, argIndex);
}

int FormatScriptCellsToCells(cell* output, int room, const cell* format, AMX* amx, const cell* params, int& argIndex)
{
    return formatElements(output, room, format, amx, params, argIndex);
}

const char* FormatScriptText(AMX* amx, const cell* params, int formatIndex)
{
    static char buffer[kFormatBufferSize];
    buffer[0] = '\0';
    if (formatIndex < 1 || !amxnative::hasArgs(amx, params, formatIndex))
        return buffer;
    amxnative::Text text;
    if (!amxnative::readString(amx, amxnative::load(params, static_cast<std::size_t>(formatIndex)), text))
        return buffer;
    // Only each character's low byte counts; a zero low byte ends the text.
    std::string format;
    for (ucell c : text.chars) {
        if ((c & 0xFF) == 0)
            break;
        format.push_back(static_cast<char>(c & 0xFF));
    }
    int argIndex = formatIndex + 1;
    // One element less than the buffer, since the terminator comes on top of the room.
    FormatScriptString(buffer, static_cast<int>(kFormatBufferSize - 1), format.c_str(), amx, params, argIndex);
    return buffer;
}
