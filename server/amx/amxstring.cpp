/*
 * Implements the script natives that measure, convert, join, compare, search and edit strings,
 * copy raw bytes and translate uuencoded lines. A typical string native copies its input into a
 * scratch text with readString, works on that copy and stores the result through writeString, so
 * overlapping source and destination are fully read before the first write. Natives with two
 * strings use both slots, since a second read into one slot would wipe the first. The byte natives
 * take raw pointers from bytesAt instead. Scripts reach all of this through string_Natives, which
 * amx_StringModuleInit registers.
 */
#include "amxstring.h"

#include "amxnative.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace amxnative;

namespace {

typedef std::vector<ucell> Chars;

// The room test's failure: the native failed, nothing was written.
cell refuse(AMX* amx)
{
    // Returning zero here lets a native leave with a single return statement while the error stays
    // raised on the AMX.
    amx_RaiseError(amx, AMX_ERROR_NATIVE);
    return 0;
}

// This overload hides amxnative::store inside the unnamed namespace, so single-cell stores in this
// namespace must be written with their full name.
bool store(AMX* amx, cell dest, const Chars& chars, bool packed)
{
    return writeString(amx, dest, chars.data(), chars.size(), packed);
}

// std::tolower is defined only for unsigned char values and EOF, so wider characters pass through
// unchanged.
ucell lowered(ucell c) { return c <= 255 ? static_cast<ucell>(std::tolower(static_cast<int>(c))) : c; }

cell n_strlen(AMX* amx, const cell* params)
{
    Text& t = scratchText(0);
    if (!hasArgs(amx, params, 1) || !readString(amx, params[1], t))
        return 0;
    // Counts characters, not cells: a packed "hello" fills two cells and still gives 5.
    return static_cast<cell>(t.chars.size());
}

cell n_ispacked(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 1))
        return 0;
    const cell* p = address(amx, params[1]);
    if (!p)
        return 0;
    const cell c = load(p);
    return c >= 0x1000000 ? 1 : 0;
}

cell n_strpack(AMX* amx, const cell* params)
{
    Text& src = scratchText(0);
    if (!hasArgs(amx, params, 3) || !readString(amx, params[2], src))
        return 0;
    const ucell limit = static_cast<ucell>(4 * static_cast<ucell>(params[3]) - 1);
    if (src.chars.size() > limit)
        src.chars.resize(limit);
    if (!store(amx, params[1], src.chars, true))
        return refuse(amx);
    return static_cast<cell>(src.chars.size());
}

cell n_strunpack(AMX* amx, const cell* params)
{
    Text& src = scratchText(0);
    if (!hasArgs(amx, params, 3) || !readString(amx, params[2], src))
        return 0;
    const cell size = params[3];
    if (size <= 0) // no room even for the terminator
        return 0;
    // One cell of the size is kept for the terminator, so with size 4 "hello" is cut to "hel" and
    // 3 is returned.
    if (src.chars.size() >= static_cast<std::size_t>(size))
        src.chars.resize(static_cast<std::size_t>(size) - 1);
    if (!store(amx, params[1], src.chars, false))
        return refuse(amx);
    return static_cast<cell>(src.chars.size());
}

cell n_strcat(AMX* amx, const cell* params)
{
    Text& dest = scratchText(0);
    Text& src = scratchText(1);
    if (!hasArgs(amx, params, 3) || !readString(amx, params[1], dest) || !readString(amx, params[2], src))
        return 0;
    // The result keeps the destination's format. An empty destination reads as unpacked, so it
    // takes over the format of the source instead.
    const bool packed = dest.packed || (dest.chars.empty() && src.packed);
    const std::int64_t size = params[3];
    // The size counts cells and one character is set aside for the terminator: a size of 5 allows
    // 19 packed characters or 4 unpacked ones. The 64-bit arithmetic keeps 4 * size from
    // overflowing.
    const std::int64_t limit = packed ? 4 * size - 1 : size - 1;
    const std::int64_t room = limit - static_cast<std::int64_t>(dest.chars.size());
    const std::size_t n = room <= 0 ? 0 : std::min<std::size_t>(src.chars.size(), static_cast<std::size_t>(room));
    if (!packed) {
        // The characters already there stay as they are: only the tail and the terminator are
        // written, after the room test for the whole result.
        const std::size_t length = dest.chars.size();
        if (!roomFor(amx, params[1], length + n, false))
            return refuse(amx);
        cell* p = address(amx, params[1]);
        for (std::size_t i = 0; i < n; ++i)
            amxnative::store(p, length + i, static_cast<cell>(src.chars[i]));
        amxnative::store(p, length + n, 0);
        return static_cast<cell>(n);
    }
    // Packed characters share cells, so the joined text is stored again from the start instead of
    // patching the cell where the old text ended.
    dest.chars.insert(dest.chars.end(), src.chars.begin(), src.chars.begin() + static_cast<std::ptrdiff_t>(n));
    if (!store(amx, params[1], dest.chars, packed))
        return refuse(amx);
    return static_cast<cell>(n);
}

cell n_strcmp(AMX* amx, const cell* params)
{
    Text& a = scratchText(0);
    Text& b = scratchText(1);
    if (!hasArgs(amx, params, 4) || !readString(amx, params[1], a) || !readString(amx, params[2], b))
        return 0;
    const bool ignoreCase = params[3] != 0;
    const std::int64_t length = params[4];
    // The comparison stops at the shorter text or at the requested length, whichever comes first,
    // so neither index can pass its end.
    const std::int64_t n = std::min<std::int64_t>({static_cast<std::int64_t>(a.chars.size()),
                                                   static_cast<std::int64_t>(b.chars.size()), length});
    if (n <= 0)
        return 0;
    for (std::int64_t i = 0; i < n; ++i) {
        ucell ca = a.chars[static_cast<std::size_t>(i)], cb = b.chars[static_cast<std::size_t>(i)];
        if (ignoreCase) {
            ca = lowered(ca);
            cb = lowered(cb);
        }
        if (ca != cb)
            return static_cast<cell>(ca) < static_cast<cell>(cb) ? -1 : 1;
    }
    // Reaching the requested length means equality, whatever follows. Otherwise one text is a
    // prefix of the other and the lengths decide: "abc" against "abcd" with length 10 gives 3 - 4
    // = -1.
    if (n == length)
        return 0;
    return static_cast<cell>(a.chars.size()) - static_cast<cell>(b.chars.size());
}

cell n_strfind(AMX* amx, const cell* params)
{
    Text& s = scratchText(0);
    Text& sub = scratchText(1);
    if (!hasArgs(amx, params, 4) || !readString(amx, params[1], s) || !readString(amx, params[2], sub))
        return -1;
    if (sub.chars.empty() || sub.chars.size() > s.chars.size())
        return -1;
    const bool ignoreCase = params[3] != 0;
    const std::size_t start = params[4] < 0 ? 0 : static_cast<std::size_t>(params[4]);
    if (!ignoreCase) {
        // An iterator past the end would be invalid. A start equal to the length is allowed; it
        // searches an empty range and gives -1. The result counts from the beginning of the text,
        // not from start.
        if (start > s.chars.size())
            return -1;
        const auto found = std::search(s.chars.begin() + static_cast<std::ptrdiff_t>(start), s.chars.end(),
                                       sub.chars.begin(), sub.chars.end());
        return found == s.chars.end() ? -1 : static_cast<cell>(found - s.chars.begin());
    }
    // The sum in the condition keeps pos + k inside the text and ends the loop at once when start
    // lies too far along.
    for (std::size_t pos = start; pos + sub.chars.size() <= s.chars.size(); ++pos) {
        bool match = true;
        for (std::size_t k = 0; k < sub.chars.size() && match; ++k) {
            match = lowered(s.chars[pos + k]) == lowered(sub.chars[k]);
        }
        if (match)
            return static_cast<cell>(pos);
    }
    return -1;
}

cell n_strmid(AMX* amx, const cell* params)
{
    Text& src = scratchText(0);
    if (!hasArgs(amx, params, 5) || !readString(amx, params[2], src))
        return 0;
    const std::int64_t len = static_cast<std::int64_t>(src.chars.size());
    const std::int64_t start = std::clamp<std::int64_t>(params[3], 0, len);
    // Using start as the lower bound keeps the clamp range valid and makes a reversed range empty.
    // For "hello" with start 3 and end 1, both become 3 and an empty string is written.
    const std::int64_t end = std::clamp<std::int64_t>(params[4], start, len);
    const std::int64_t size = params[5];
    const std::int64_t limit = src.packed ? 4 * size - 1 : size - 1;
    if (limit < 0) // no room even for the terminator
        return 0;
    const std::int64_t n = std::min(end - start, limit);
    if (!writeString(amx, params[1], src.chars.data() + start, static_cast<std::size_t>(n), src.packed))
        return refuse(amx);
    return static_cast<cell>(n);
}

cell n_strdel(AMX* amx, const cell* params)
{
    Text& s = scratchText(0);
    if (!hasArgs(amx, params, 3) || !readString(amx, params[1], s))
        return 0;
    const std::int64_t len = static_cast<std::int64_t>(s.chars.size());
    const std::int64_t start = std::max<std::int64_t>(params[2], 0);
    std::int64_t end = params[3];
    // An empty range leaves the script's string untouched and returns 0. A negative start has
    // already become 0, and an end beyond the text is cut down below.
    if (start >= len || end <= start)
        return 0;
    end = std::min(end, len);
    s.chars.erase(s.chars.begin() + start, s.chars.begin() + end);
    if (!store(amx, params[1], s.chars, s.packed))
        return refuse(amx);
    return 1;
}

cell n_strins(AMX* amx, const cell* params)
{
    Text& s = scratchText(0);
    Text& sub = scratchText(1);
    if (!hasArgs(amx, params, 4) || !readString(amx, params[1], s) || !readString(amx, params[2], sub))
        return 0;
    const cell pos = params[3];
    // A position equal to the length is valid and appends. Anything beyond it would make the
    // insert iterator invalid, so it is refused before the copy changes.
    if (pos < 0 || static_cast<std::size_t>(pos) > s.chars.size())
        return refuse(amx);
    // An empty string reads as unpacked, so the inserted text decides the format in that case.
    const bool packed = s.chars.empty() ? sub.packed : s.packed;
    s.chars.insert(s.chars.begin() + pos, sub.chars.begin(), sub.chars.end());
    if (!store(amx, params[1], s.chars, packed))
        return refuse(amx);
    return 1;
}

cell n_strval(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 1))
        return 0;
    const std::string text = readBytes(amx, params[1]);
    if (text.size() >= 50)
        return 0;
    std::size_t i = 0;
    // Skips control characters, spaces and bytes from 0x80 up before the optional sign. Digits are
    // then read up to the first other character, so " -12ab" gives -12 and "ab" gives 0.
    while (i < text.size() && (static_cast<unsigned char>(text[i]) < 0x21 || static_cast<unsigned char>(text[i]) >= 0x80))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    ucell value = 0; // wraps like the cell arithmetic it stands for
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + static_cast<ucell>(text[i] - '0');
    // Negating in unsigned arithmetic is defined for every value, including the one that maps to
    // the lowest cell.
    return static_cast<cell>(negative ? 0u - value : value);
}

cell n_valstr(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 3))
        return 0;
    // The longest cell, -2147483648, takes 11 characters, so the conversion cannot run out of
    // space. std::to_chars adds no terminator; the length is passed on and writeString supplies
    // it.
    char text[16];
    const auto written = std::to_chars(text, text + sizeof text, params[2]);
    const std::size_t length = static_cast<std::size_t>(written.ptr - text);
    if (!writeString(amx, params[1], text, length, params[3] != 0))
        return refuse(amx);
    return static_cast<cell>(length);
}

// Host pointer of bytes [offset, offset + count) from a, when the whole run lies in memory.
unsigned char* bytesAt(AMX* amx, cell a, std::int64_t offset, std::int64_t count)
{
    const std::int64_t first = static_cast<std::int64_t>(a) + 4 * (offset / 4);
    // Counts cell steps between the first and last byte. Offset 6 with count 5 covers bytes 6 to
    // 10: the first cell starts at a + 4, 10 / 4 - 6 / 4 is 1, and two cells are tested. The count
    // must be at least one.
    const std::int64_t lastCell = (offset + count - 1) / 4 - offset / 4;
    if (first < INT32_MIN || first > INT32_MAX)
        return nullptr;
    cell* p = block(amx, static_cast<cell>(first), lastCell + 1);
    return p ? reinterpret_cast<unsigned char*>(p) + offset % 4 : nullptr;
}

cell n_memcpy(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 5))
        return 0;
    const std::int64_t index = params[3], count = params[4], size = params[5];
    // The index and count are bytes while the size is in cells. All three are 64-bit, so neither
    // the sum nor the product can overflow.
    if (index < 0 || count < 0 || index + count > 4 * size)
        return 0;
    if (count == 0)
        return 1;
    unsigned char* dest = bytesAt(amx, params[1], index, count);
    const unsigned char* src = bytesAt(amx, params[2], 0, count);
    if (!dest || !src)
        return 0;
    // Both runs may lie in the same array and overlap, which memmove handles and memcpy does not.
    std::memmove(dest, src, static_cast<std::size_t>(count));
    return 1;
}

// Zero becomes a backquote and not a space, so encoded lines contain no blanks. Values must stay
// within 0 to 63.
char uuChar(unsigned v) { return v == 0 ? '\x60' : static_cast<char>(32 + v); }

cell n_uuencode(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 4))
        return 0;
    const cell dest = params[1], count = params[3], size = params[4];
    // The length has to fit the line's single leading character, which carries six bits. An
    // unsupported count leaves an empty string when the size is positive.
    if (count < 0 || count > 63) {
        if (size > 0 && !writeString(amx, dest, std::string(), false))
            return refuse(amx);
        return 0;
    }
    const unsigned char* src = count > 0 ? bytesAt(amx, params[2], 0, count) : nullptr;
    if (count > 0 && !src)
        return refuse(amx);
    std::string line(1, uuChar(static_cast<unsigned>(count)));
    for (cell i = 0; i < count; i += 3) {
        const unsigned b0 = src[i];
        const unsigned b1 = i + 1 < count ? src[i + 1] : 0;
        const unsigned b2 = i + 2 < count ? src[i + 2] : 0;
        // Three bytes become four six-bit values: 67, 97, 116 give 16, 54, 5, 52 and so "0V%T",
        // which the leading count of 3 turns into "#0V%T".
        line += uuChar(b0 >> 2);
        line += uuChar(((b0 & 3) << 4) | (b1 >> 4));
        // A short last group leaves out the characters that would carry no data: one byte gives
        // two characters, two bytes give three.
        if (i + 1 < count)
            line += uuChar(((b1 & 15) << 2) | (b2 >> 6));
        if (i + 2 < count)
            line += uuChar(b2 & 63);
    }
    line += '\n';
    if (size > 0) {
        const std::size_t limit = 4 * static_cast<std::size_t>(size) - 1;
        if (line.size() > limit)
            line.resize(limit);
        if (!writeString(amx, dest, line, true))
            return refuse(amx);
    }
    return (count + 2) / 3 * 4 + 2;
}

cell n_uudecode(AMX* amx, const cell* params)
{
    Text& src = scratchText(0);
    if (!hasArgs(amx, params, 3) || !readString(amx, params[2], src))
        return 0;
    // A full line is one count character and 21 groups of four for 63 bytes, 85 characters in all,
    // so anything later cannot matter.
    if (src.chars.size() > 85)
        src.chars.resize(85);
    if (src.chars.empty())
        return 0;
    auto value = [&](std::size_t i) -> unsigned {
        // Characters missing at the end read as spaces, which decode to zero like the backquote
        // (96 - 32 = 64, masked to 0). This lets a shortened line decode without reading past the
        // text.
        const ucell c = i < src.chars.size() ? src.chars[i] : ' ';
        return (c - 32) & 0x3F;
    };
    const unsigned count = value(0);
    std::vector<unsigned char> bytes;
    for (std::size_t at = 1; bytes.size() < count; at += 4) {
        const unsigned v0 = value(at), v1 = value(at + 1), v2 = value(at + 2), v3 = value(at + 3);
        // The casts drop bits that belong to the previous byte: 54 << 4 is 864, whose low byte 96
        // joined with 5 >> 2 gives 97.
        const unsigned char group[3] = {static_cast<unsigned char>((v0 << 2) | (v1 >> 4)),
                                        static_cast<unsigned char>((v1 << 4) | (v2 >> 2)),
                                        static_cast<unsigned char>((v2 << 6) | v3)};
        for (unsigned k = 0; k < 3 && bytes.size() < count; ++k)
            bytes.push_back(group[k]);
    }
    const std::int64_t room = 4 * static_cast<std::int64_t>(params[3]);
    // The destination size limits the copy, and a zero or negative size copies nothing. The return
    // value is still the count the line declares.
    const std::int64_t copy = std::min<std::int64_t>(static_cast<std::int64_t>(bytes.size()), room);
    if (copy > 0) {
        unsigned char* dest = bytesAt(amx, params[1], 0, copy);
        if (!dest)
            return refuse(amx);
        std::memcpy(dest, bytes.data(), static_cast<std::size_t>(copy));
    }
    return static_cast<cell>(count);
}

} // namespace

// The registration passes -1 as the length, so the null pair marks the end and has to stay last.
const AMXNativeBinding string_Natives[] = {
    {"ispacked", n_ispacked},
    {"memcpy", n_memcpy},
    {"strcat", n_strcat},
    {"strcmp", n_strcmp},
    {"strdel", n_strdel},
    {"strfind", n_strfind},
    {"strins", n_strins},
    {"strlen", n_strlen},
    {"strmid", n_strmid},
    {"strpack", n_strpack},
    {"strunpack", n_strunpack},
    {"strval", n_strval},
    {"uudecode", n_uudecode},
    {"uuencode", n_uuencode},
    {"valstr", n_valstr},
    {nullptr, nullptr},
};

int amx_StringModuleInit(AMX* amx) { return amx_Register(amx, string_Natives, -1); }

// Nothing needs releasing: the table is constant and the scratch texts end with their threads.
int amx_StringModuleCleanup() { return 0; }
