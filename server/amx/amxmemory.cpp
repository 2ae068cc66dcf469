/*
 * Manages the memory a host shares with a script: it checks addresses, reserves heap, pushes
 * arguments and converts strings between host text and cells. Heap and stack grow towards each
 * other in one data section, and kStackMargin keeps a gap between them. Arrays and strings are
 * first placed on the heap, then their address is pushed as an argument, and the heap block is
 * given back if the push fails. Strings have two forms, one character per cell or four per cell
 * with the first in the highest byte, and readers tell them apart by the first cell alone. The
 * user-data slots and the error code are plain fields of the machine.
 */
#include "amxinternal.h"

#include <climits>
#include <cstring>
#include <cwchar>

using namespace amxinternal;

// ---------------------------------------------------------------------------------------------
// Memory, arguments, strings

int amx_GetAddr(AMX* amx, cell address, cell** pointer)
{
    *pointer = cellPointer(amx, address);
    // The pointer is null whenever the error is returned, so a caller may test either one.
    return *pointer ? AMX_ERROR_NONE : AMX_ERROR_MEMORY_ACCESS;
}

int amx_Allot(AMX* amx, int cells, cell* address, cell** pointer)
{
    // The sum is made in 64 bits, since 4 * cells can overflow an int. With the heap top at 1000,
    // a request for 10 cells needs the stack pointer at 1000 + 40 + 64 = 1104 or higher.
    if (cells < 0 || amx->heap_top < amx->heap_bottom ||
        static_cast<std::int64_t>(amx->heap_top) + 4 * static_cast<std::int64_t>(cells) + kStackMargin > amx->stack_ptr)
        return AMX_ERROR_OUT_OF_MEMORY;
    if (address)
        *address = amx->heap_top;
    if (pointer)
        *pointer = reinterpret_cast<cell*>(dataSection(amx) + amx->heap_top);
    // Blocks are only stacked on top of each other and their contents are not cleared. The address
    // handed out is the old heap top, which is the value amx_FreeHeap needs to release this block.
    amx->heap_top += 4 * cells;
    return AMX_ERROR_NONE;
}

int amx_FreeHeap(AMX* amx, cell address)
{
    // Never below the heap's bottom: that would hand the initialised data to the next allocation.
    if (address < amx->heap_top && address >= amx->heap_bottom)
        amx->heap_top = address;
    return AMX_ERROR_NONE;
}

int amx_PushCell(AMX* amx, cell value)
{
    // The stack pointer is compared with both ends: it must keep the margin above the heap and may
    // not lie above the stack top.
    if (static_cast<std::int64_t>(amx->stack_ptr) < static_cast<std::int64_t>(amx->heap_top) + kStackMargin ||
        amx->stack_ptr > stackTopOf(amx) || amx->heap_top < 0)
        return AMX_ERROR_STACK_HEAP;
    // The stack grows downwards, so the pointer moves first and the value goes to the new top. As
    // the last value pushed has the lowest address, arguments are pushed from the last to the
    // first.
    amx->stack_ptr -= 4;
    writeCell(dataSection(amx) + amx->stack_ptr, value);
    // Counts the arguments pushed so far, and amx_PushArray and amx_PushString add to it through
    // this function too.
    ++amx->param_count;
    return AMX_ERROR_NONE;
}

int amx_PushArray(AMX* amx, cell* address, cell** pointer, const cell* source, int count)
{
    cell at = 0;
    cell* block = nullptr;
    if (int err = amx_Allot(amx, count, &at, &block))
        return err;
    if (count > 0)
        std::memcpy(block, source, 4 * static_cast<std::size_t>(count));
    // What the script receives is the address of the block, not its contents. If there is no room
    // for it, the block is released, so a failed call leaves the heap as it was.
    if (int err = amx_PushCell(amx, at)) {
        amx_FreeHeap(amx, at);
        return err;
    }
    // The outputs are set only after both steps have succeeded. On success the block stays
    // reserved until the caller frees it by this address.
    if (address)
        *address = at;
    if (pointer)
        *pointer = block;
    return AMX_ERROR_NONE;
}

namespace {
std::size_t textLength(const char* text, int wide)
{
    // With wide set, text must really point to wchar_t characters, and the length is counted in
    // characters, not bytes.
    return wide ? std::wcslen(reinterpret_cast<const wchar_t*>(text)) : std::strlen(text);
}

// Copies the bytes of the cell, so the pointer does not have to be aligned.
cell cellAt(const cell* cells, std::size_t i) { return readCell(reinterpret_cast<const unsigned char*>(cells) + 4 * i); }
} // namespace

int amx_PushString(AMX* amx, cell* address, cell** pointer, const char* text, int packed, int wide)
{
    const std::size_t length = textLength(text, wide);
    // Both forms include the terminator. Packed, 3 characters need (3 + 1 + 3) / 4 = 1 cell and 4
    // characters need 2.
    const std::size_t cells = packed ? (length + 1 + 3) / 4 : length + 1;
    // Keeps the byte size of the block within an int, which the cast and the sum in amx_Allot
    // depend on.
    if (cells > static_cast<std::size_t>(INT_MAX / 4))
        return AMX_ERROR_OUT_OF_MEMORY;
    cell at = 0;
    cell* block = nullptr;
    if (int err = amx_Allot(amx, static_cast<int>(cells), &at, &block))
        return err;
    // INT_MAX switches off the length limit in amx_SetString; the block was measured for the whole
    // text just above.
    amx_SetString(block, text, packed, wide, INT_MAX);
    if (int err = amx_PushCell(amx, at)) {
        amx_FreeHeap(amx, at);
        return err;
    }
    if (address)
        *address = at;
    if (pointer)
        *pointer = block;
    return AMX_ERROR_NONE;
}

int amx_StrLen(const cell* string, int* length)
{
    *length = 0;
    if (!string)
        return AMX_ERROR_PARAMS;
    int n = 0;
    // A packed string has its first character in the top byte, so its first cell is at least
    // 0x1000000. An empty string of either form starts with a zero byte there and is counted as 0
    // by the first branch.
    if (static_cast<ucell>(cellAt(string, 0)) < 0x1000000u) {
        while (cellAt(string, static_cast<std::size_t>(n)) != 0)
            ++n;
    } else {
        std::size_t i = 0;
        for (;; ++i) {
            const ucell c = static_cast<ucell>(cellAt(string, i));
            int k = 0;
            // Bytes are taken from the highest down. 0x61626364 followed by 0x65000000 adds 4,
            // then 1, and the zero byte ends the count at 5.
            while (k < 4 && ((c >> (24 - 8 * k)) & 0xFF) != 0)
                ++k;
            n += k;
            if (k < 4)
                break;
        }
    }
    *length = n;
    return AMX_ERROR_NONE;
}

int amx_SetString(cell* dest, const char* text, int packed, int wide, std::size_t size)
{
    if (size == 0)
        return AMX_ERROR_NONE;
    std::size_t n = textLength(text, wide);
    const auto* wideText = reinterpret_cast<const wchar_t*>(text);
    auto* bytes = reinterpret_cast<unsigned char*>(dest);
    if (packed) {
        // size is in cells, and one byte is kept for the terminator: 2 cells take at most 7
        // characters. Very large sizes mean no limit.
        if (size < 0x1FFFFFFFu && n > size * 4 - 1)
            n = size * 4 - 1;
        // The last cell is cleared before the characters go in, which supplies the terminator and
        // the padding. When n is a multiple of 4, this is an extra cell that holds only zeros.
        writeCell(bytes + 4 * (n / 4), 0);
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = wide ? static_cast<unsigned char>(wideText[i]) : static_cast<unsigned char>(text[i]);
        // The characters were laid down in reading order. Reversing each cell puts the first one
        // into the highest byte on a little-endian host, so "abcd" reads as 0x61626364.
        for (std::size_t c = 0; c <= n / 4; ++c) {
            unsigned char* q = bytes + 4 * c;
            std::swap(q[0], q[3]);
            std::swap(q[1], q[2]);
        }
    } else {
        // Text that does not fit is cut to leave a cell for the terminator.
        if (size < static_cast<std::size_t>(INT_MAX) && n >= size)
            n = size - 1;
        for (std::size_t i = 0; i < n; ++i)
            writeCell(bytes + 4 * i, wide ? static_cast<cell>(wideText[i]) : static_cast<unsigned char>(text[i]));
        writeCell(bytes + 4 * n, 0);
    }
    return AMX_ERROR_NONE;
}

int amx_FetchString(char* dest, const cell* source, int wide, std::size_t size)
{
    // size counts characters of the destination with the terminator. With 0 there is no place even
    // for that, so nothing is written.
    if (size == 0)
        return AMX_ERROR_NONE;
    auto* wideDest = reinterpret_cast<wchar_t*>(dest);
    auto put = [&](std::size_t i, unsigned ch) {
        if (wide)
            wideDest[i] = static_cast<wchar_t>(ch);
        else
            dest[i] = static_cast<char>(ch);
    };
    std::size_t i = 0;
    if (static_cast<ucell>(cellAt(source, 0)) < 0x1000000u) {
        for (; i < size; ++i) {
            const cell c = cellAt(source, i);
            if (c == 0)
                break;
            put(i, static_cast<unsigned char>(c));
        }
    } else {
        bool ended = false;
        // Both loops test the size, because the room can run out in the middle of a cell. The flag
        // is needed since the break leaves only the inner loop.
        for (std::size_t c = 0; !ended && i < size; ++c) {
            const ucell v = static_cast<ucell>(cellAt(source, c));
            for (int k = 0; k < 4 && i < size; ++k) {
                const unsigned ch = (v >> (24 - 8 * k)) & 0xFF;
                if (ch == 0) {
                    ended = true;
                    break;
                }
                put(i++, ch);
            }
        }
    }
    // If the text filled the destination, the terminator replaces the last character: "abcdef"
    // with size 4 gives "abc".
    put(i < size ? i : size - 1, 0);
    return AMX_ERROR_NONE;
}

int amx_UTF8Get(const char* text, const char** end, cell* value)
{
    static const ucell least[] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    // A refusal leaves end at the start of the text, so a caller that loops must stop on the error
    // or it would stay at the same place.
    auto refuse = [&]() {
        if (value)
            *value = 0;
        if (end)
            *end = text;
        return AMX_ERROR_PARAMS;
    };
    const unsigned first = s[0];
    int follow;
    ucell v;
    if (first < 0x80) {
        follow = 0;
        v = first;
    } else if (first < 0xC0 || first >= 0xFE) {
        return refuse();
    } else if (first < 0xE0) {
        follow = 1;
        v = first & 0x1F;
    } else if (first < 0xF0) {
        follow = 2;
        v = first & 0x0F;
    } else if (first < 0xF8) {
        follow = 3;
        v = first & 0x07;
    } else if (first < 0xFC) {
        follow = 4;
        v = first & 0x03;
    } else {
        follow = 5;
        v = first & 0x01;
    }
    for (int i = 1; i <= follow; ++i) {
        // A terminator inside a sequence fails this test as well, so a cut-off character does not
        // lead the loop past the end of the text.
        if ((s[i] & 0xC0) != 0x80)
            return refuse();
        v = (v << 6) | (s[i] & 0x3F);
    }
    // Refuses overlong forms, surrogates and two non-characters. 0xC0 0x80 gives 0, below the 0x80
    // that two bytes are for.
    if (v < least[follow] || (v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFE || v == 0xFFFF)
        return refuse();
    if (value)
        *value = static_cast<cell>(v);
    if (end)
        *end = text + 1 + follow;
    return AMX_ERROR_NONE;
}

int amx_UTF8Put(char* buffer, char** end, int room, cell value)
{
    const ucell v = static_cast<ucell>(value);
    int bytes;
    if (v < 0x80)
        bytes = 1;
    else if (v < 0x800)
        bytes = 2;
    else if (v < 0x10000)
        bytes = 3;
    else if (v <= 0x1FFFFF)
        bytes = 4;
    else if (v <= 0x3FFFFFF)
        bytes = 5;
    else
        bytes = 6;
    // These values all fall in the three-byte range, so the other lengths need no such test. They
    // are the ones amx_UTF8Get refuses.
    if (bytes == 3 && ((v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFE || v == 0xFFFF))
        return AMX_ERROR_PARAMS;
    // Checked before the first byte is stored, so a buffer that is too small stays untouched.
    if (room < bytes)
        return AMX_ERROR_PARAMS;
    auto* out = reinterpret_cast<unsigned char*>(buffer);
    if (bytes == 1) {
        out[0] = static_cast<unsigned char>(v);
    } else {
        static const unsigned lead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
        // Each tail byte takes six bits, the last byte the lowest ones. 0x20AC needs 3 bytes:
        // 0xAC, then 0x82, and the lead 0xE0 | 2 = 0xE2 gives E2 82 AC.
        for (int i = bytes - 1; i > 0; --i)
            out[i] = static_cast<unsigned char>(0x80 | ((v >> (6 * (bytes - 1 - i))) & 0x3F));
        // Six-byte forms carry 31 bits; the bit above is lost as in any such encoder.
        out[0] = static_cast<unsigned char>(lead[bytes] | ((v >> (6 * (bytes - 1))) & (0x7F >> bytes)));
    }
    if (end)
        *end = buffer + bytes;
    return AMX_ERROR_NONE;
}

int amx_UTF8Check(const char* text, int* count)
{
    int n = 0;
    int err = AMX_ERROR_NONE;
    while (*text != '\0') {
        const char* next = nullptr;
        // No value is asked for, since only the validity and the next position matter here.
        err = amx_UTF8Get(text, &next, nullptr);
        if (err)
            break;
        text = next;
        ++n;
    }
    // On an error the count is the number of good characters before the broken one.
    if (count)
        *count = n;
    return err;
}

int amx_UTF8Len(const cell* string, int* length)
{
    int err = amx_StrLen(string, length);
    // The error is tested first because a null string may not be read. A packed string holds one
    // byte per character, so its length is already the answer.
    if (err != AMX_ERROR_NONE || static_cast<ucell>(cellAt(string, 0)) >= 0x1000000u)
        return err;
    int total = 0;
    for (int i = 0; i < *length; ++i) {
        char buffer[10];
        char* end = buffer;
        // Encodes into a scratch buffer only to measure. A cell with 0xE9 adds 2, and a value the
        // encoder refuses adds nothing.
        if (amx_UTF8Put(buffer, &end, sizeof buffer, cellAt(string, static_cast<std::size_t>(i))) == AMX_ERROR_NONE)
            total += static_cast<int>(end - buffer);
    }
    *length = total;
    return AMX_ERROR_NONE;
}

int amx_GetUserData(AMX* amx, std::uint32_t tag, void** pointer)
{
    for (int i = 0; i < 4; ++i) {
        // Tag 0 marks a free slot, so it must not match; a lookup for it would otherwise find an
        // unused slot.
        if (amx->user_tags[i] == tag && tag != 0) {
            *pointer = amx->user_data[i];
            return AMX_ERROR_NONE;
        }
    }
    *pointer = nullptr;
    return AMX_ERROR_USERDATA;
}

int amx_SetUserData(AMX* amx, std::uint32_t tag, void* pointer)
{
    int slot = -1;
    // All slots are searched for the tag before a free one is taken. In a single pass, a free slot
    // in front of the existing entry would give the tag a second entry.
    for (int i = 0; i < 4 && slot < 0; ++i)
        if (amx->user_tags[i] == tag)
            slot = i;
    for (int i = 0; i < 4 && slot < 0; ++i)
        if (amx->user_tags[i] == 0)
            slot = i;
    // With four other tags stored there is no room and nothing changes. Tag 0 is refused here
    // because storing it would leave the slot marked as free.
    if (slot < 0 || tag == 0)
        return AMX_ERROR_INDEX;
    amx->user_tags[slot] = tag;
    amx->user_data[slot] = pointer;
    return AMX_ERROR_NONE;
}

int amx_RaiseError(AMX* amx, int error)
{
    // Only records the code in the machine and returns to the caller, so a native still has to
    // leave by itself afterwards. Zero and negative codes are ignored and do not clear an earlier
    // error.
    if (error > 0)
        amx->error = error;
    return AMX_ERROR_NONE;
}
