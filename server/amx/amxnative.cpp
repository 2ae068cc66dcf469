/*
 * Gives native functions bounded reach into script memory: it counts arguments, turns script
 * addresses into host pointers and copies strings between cells and host text. The checks build on
 * one another: address tests one cell, block tests both ends of a run, and roomFor asks block for
 * the characters plus terminator before writeChars stores anything. Reads start from one accepted
 * cell and stop at the top of memory, worked out from dataBase and memoryBytes. The state kept
 * here is a pair of scratch texts per thread.
 */
#include "amxnative.h"

#include "amxinternal.h"

#include <climits>
#include <cstdint>
#include <cwchar>

namespace amxnative {

namespace {

// Script addresses count from this base. With separate_data set, the data section is a buffer of
// its own and not a part of the image, so pointer differences must be taken against this result.
unsigned char* dataBase(AMX* amx)
{
    if (amx->separate_data)
        return amx->separate_data;
    const auto* h = reinterpret_cast<const AMXProgramHeader*>(amx->image);
    return amx->image + h->dat;
}

// Bytes of memory the data section spans: data, heap, stack and the closing zero cell.
std::int64_t memoryBytes(AMX* amx)
{
    const auto* h = reinterpret_cast<const AMXProgramHeader*>(amx->image);
    return static_cast<std::int64_t>(h->memory_size) - h->dat;
}

} // namespace

int argCount(AMX* amx, const cell* params)
{
    const cell bytes = load(params);
    if (bytes < 0)
        return 0;
    std::int64_t n = bytes >> 2; // not negative: the shift divides
    const auto* p = reinterpret_cast<const unsigned char*>(params);
    const unsigned char* base = dataBase(amx);
    const std::int64_t total = memoryBytes(amx);
    if (p >= base && p < base + total) {
        // One cell is taken off for the byte count at params[0]. With params 12 bytes below the
        // top, 12 >> 2 is 3, so at most 2 arguments count even if the script claims 5.
        const std::int64_t fit = ((total - (p - base)) >> 2) - 1; // the difference is positive here
        if (n > fit)
            n = fit < 0 ? 0 : fit;
    }
    return static_cast<int>(n);
}

cell* address(AMX* amx, cell a) { return amxinternal::cellPointer(amx, a); }

cell* block(AMX* amx, cell a, std::int64_t cells)
{
    if (cells <= 0)
        return address(amx, a);
    const std::int64_t last = static_cast<std::int64_t>(a) + 4 * (cells - 1);
    // The limit test comes before the cast, which would otherwise wrap a far address into a
    // different one. For a = 100 and 3 cells the last cell is at 108; cells in between are not
    // tested singly.
    if (last > INT_MAX || !address(amx, static_cast<cell>(last)))
        return nullptr;
    return address(amx, a);
}

bool readString(AMX* amx, cell a, Text& out)
{
    out.chars.clear();
    out.packed = false;
    cell* p = address(amx, a);
    if (!p)
        return false;
    // Cells left above p; a shift, since a count below one is refused just after anyway.
    const std::int64_t cells = (memoryBytes(amx) - (reinterpret_cast<unsigned char*>(p) - dataBase(amx))) >> 2;
    if (cells <= 0)
        return true;
    // Measured first, then copied: natives read strings on every call.
    const std::size_t limit = static_cast<std::size_t>(cells);
    // A packed string has its first character in the top byte, so a first cell of 0x1000000 or
    // more means packed. 0x41424300 reads as packed "ABC", 0x41 as unpacked "A", and an empty
    // string counts as unpacked.
    if (static_cast<ucell>(load(p)) < 0x1000000u) {
        // The wide search needs aligned cells and a four-byte wchar_t; where wchar_t has two
        // bytes, or the script passes an odd address, the loop below does the work.
        if (reinterpret_cast<std::uintptr_t>(p) % alignof(wchar_t) == 0 && sizeof(wchar_t) == sizeof(cell)) {
            // The library's wide search finds the terminator several cells at a time.
            const auto* wide = reinterpret_cast<const wchar_t*>(p);
            const wchar_t* end = std::wmemchr(wide, 0, limit);
            const std::size_t n = end ? static_cast<std::size_t>(end - wide) : limit;
            const auto* first = reinterpret_cast<const ucell*>(p); // cell and ucell share a layout
            out.chars.assign(first, first + n);
        } else {
            for (std::size_t i = 0; i < limit; ++i) {
                const cell c = load(p, i);
                if (c == 0)
                    break;
                out.chars.push_back(static_cast<ucell>(c));
            }
        }
    } else {
        out.packed = true;
        std::size_t whole = 0; // cells whose four characters are all set
        while (whole < limit) {
            const ucell c = static_cast<ucell>(load(p, whole));
            if ((c & 0xFF000000u) == 0 || (c & 0xFF0000u) == 0 || (c & 0xFF00u) == 0 || (c & 0xFFu) == 0)
                break;
            ++whole;
        }
        out.chars.resize(4 * whole);
        ucell* to = out.chars.data();
        for (std::size_t i = 0; i < whole; ++i) {
            const ucell c = static_cast<ucell>(load(p, i));
            to[4 * i] = c >> 24;
            to[4 * i + 1] = (c >> 16) & 0xFF;
            to[4 * i + 2] = (c >> 8) & 0xFF;
            to[4 * i + 3] = c & 0xFF;
        }
        // The cell that ended the count holds the terminator and up to three characters before it.
        // When whole equals limit there is no such cell to read.
        if (whole < limit) {
            const ucell c = static_cast<ucell>(load(p, whole));
            for (int k = 0; k < 4; ++k) {
                const ucell ch = (c >> (24 - 8 * k)) & 0xFF;
                if (ch == 0)
                    break;
                out.chars.push_back(ch);
            }
        }
    }
    return true;
}

std::string readBytes(AMX* amx, cell a, bool* ok)
{
    Text t;
    const bool accepted = readString(amx, a, t);
    if (ok)
        *ok = accepted;
    // An unpacked character such as 0x100 is not a terminator but has a zero low byte, so the
    // result can contain zero bytes.
    std::string s;
    s.reserve(t.chars.size());
    for (ucell c : t.chars)
        s.push_back(static_cast<char>(c & 0xFF));
    return s;
}

bool roomFor(AMX* amx, cell dest, std::size_t n, bool packed)
{
    // Index of the cell holding the terminator. Packed, 7 characters end in cell 1 and 8 need cell
    // 2; unpacked, it is simply cell n.
    const std::int64_t lastCell = packed ? static_cast<std::int64_t>(n / 4) : static_cast<std::int64_t>(n);
    if (n > static_cast<std::size_t>(INT_MAX))
        return false;
    return block(amx, dest, lastCell + 1) != nullptr;
}

namespace {

// Stores n characters, char(i) each, and the terminator at dest after the room test.
template <class Char>
bool writeChars(AMX* amx, cell dest, const Char* chars, std::size_t n, bool packed)
{
    if (!roomFor(amx, dest, n, packed))
        return false;
    cell* p = address(amx, dest); // accepted by the room test
    if (packed) {
        ucell word = 0;
        std::size_t i = 0;
        for (; i < n; ++i) {
            word |= (chars[i] & 0xFF) << (24 - 8 * (i % 4));
            if (i % 4 == 3) {
                store(p, i / 4, static_cast<cell>(word));
                word = 0;
            }
        }
        // For n = 4 this writes a fresh zero cell; for n = 5 it writes the fifth character in the
        // top byte with zeros after it.
        store(p, n / 4, static_cast<cell>(word)); // holds the terminator
    } else {
        for (std::size_t i = 0; i < n; ++i)
            store(p, i, static_cast<cell>(chars[i]));
        store(p, n, 0);
    }
    return true;
}

} // namespace

bool writeString(AMX* amx, cell dest, const ucell* chars, std::size_t n, bool packed)
{
    return writeChars(amx, dest, chars, n, packed);
}

bool writeString(AMX* amx, cell dest, const std::string& text, bool packed)
{
    // Going through unsigned char keeps bytes above 127 positive; a signed char would be stored
    // unpacked as a negative cell.
    return writeChars(amx, dest, reinterpret_cast<const unsigned char*>(text.data()), text.size(), packed);
}

bool writeString(AMX* amx, cell dest, const char* text, std::size_t n, bool packed)
{
    return writeChars(amx, dest, reinterpret_cast<const unsigned char*>(text), n, packed);
}

Text& scratchText(int slot)
{
    // The slot is used as a plain index, so it must be 0 or 1. Both vectors keep their capacity
    // between calls.
    static thread_local Text texts[2];
    return texts[slot];
}

int publicIndex(AMX* amx, const char* name)
{
    int index = -1;
    if (amx_LookupPublic(amx, name, &index) != AMX_ERROR_NONE)
        return -1;
    return index;
}

int runPublic(AMX* amx, int index)
{
    // The null pointer drops the public's return value; only the execution code comes back. A
    // sleeping script is resumed at once, without a delay.
    int rc = amx_Exec(amx, nullptr, index);
    while (rc == AMX_ERROR_SLEEP)
        rc = amx_Exec(amx, nullptr, AMX_EXEC_CONTINUE);
    return rc;
}

} // namespace amxnative
