// Script memory from the host: addresses, heap, pushing, strings, UTF-8, user data.

#include "AmxTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Exercises the calls a host uses on a script's memory: turning script addresses into pointers,
// taking and freeing heap, pushing arguments, and converting strings, UTF-8 text and tagged user
// data. The tests that need an instance load a tiny program with four data cells, 1 to 4, so the
// data fills 16 bytes and the heap starts straight after it. Heap blocks grow up from there while
// pushed arguments grow down from the stack top, and much of the checking is about where the two
// may meet. The string and UTF-8 tests need no script and work on plain arrays.
std::unique_ptr<LoadedScript> smallScript()
{
    auto s = loadProgram(mainProgram("    const.pri 0\n", "x: .cell 1 2 3 4", ".stack 512"));
    EXPECT_EQ(s->initError, 0);
    return s;
}

// Valid addresses are the data and heap below heap_top and the live stack from stack_ptr up to,
// but not including, stack_top. What lies between is the gap, and a refused address also sets the
// pointer to null. The push at the end moves stack_ptr down one cell, which makes that cell
// readable.
TEST(AmxMemory, GetAddrRefusesTheGapAndTheTop)
{
    auto s = smallScript();
    AMX* amx = &s->amx;
    cell* p = nullptr;
    EXPECT_EQ(amx_GetAddr(amx, amx->heap_top - 4, &p), 0);
    EXPECT_EQ(p[0], 4);
    EXPECT_EQ(amx_GetAddr(amx, amx->heap_top, &p), AMX_ERROR_MEMORY_ACCESS);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(amx_GetAddr(amx, amx->stack_top, &p), AMX_ERROR_MEMORY_ACCESS);
    EXPECT_EQ(amx_GetAddr(amx, -4, &p), AMX_ERROR_MEMORY_ACCESS);
    EXPECT_EQ(amx_GetAddr(amx, 2, &p), AMX_ERROR_MEMORY_ACCESS) << "off the cell grid";
    ASSERT_EQ(amx_PushCell(amx, 99), 0);
    EXPECT_EQ(amx_GetAddr(amx, amx->stack_ptr, &p), 0);
    EXPECT_EQ(*p, 99);
}

TEST(AmxMemory, AllotAndFreeHeap)
{
    auto s = smallScript();
    AMX* amx = &s->amx;
    const cell top = amx->heap_top;
    // Heap allotment must leave 64 bytes below the stack pointer, so this is the largest block, in
    // cells, that still fits. One cell more is refused here, and exactly this many is accepted at
    // the end of the test, which pins the margin from both sides.
    const int free = (amx->stack_ptr - amx->heap_top - 64) / 4;
    cell at = 0;
    cell* p = nullptr;
    EXPECT_EQ(amx_Allot(amx, free + 1, &at, &p), AMX_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(amx->heap_top, top);
    EXPECT_EQ(amx_Allot(amx, -1, &at, &p), AMX_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(amx_Allot(amx, 3, &at, &p), 0);
    EXPECT_EQ(at, top);
    EXPECT_EQ(amx->heap_top, top + 12);
    // Freeing takes an address, not a size: the heap top drops back to it, so blocks allotted
    // later than this one would go too.
    amx_FreeHeap(amx, at);
    EXPECT_EQ(amx->heap_top, top);
    amx_FreeHeap(amx, 0); // below the heap's bottom: the data section stays out of the heap
    EXPECT_EQ(amx->heap_top, top);
    EXPECT_EQ(amx_Allot(amx, free, &at, &p), 0);
}

TEST(AmxMemory, PushStringTakesCellsByLayout)
{
    auto s = smallScript();
    AMX* amx = &s->amx;
    const cell top = amx->heap_top;
    cell at = 0;
    cell* p = nullptr;
    ASSERT_EQ(amx_PushString(amx, &at, &p, "hello", 0, 0), 0);
    // An unpacked string takes one cell per character plus one for the terminator, six cells for
    // "hello". The packed one below needs 6 bytes, rounded up to two cells, which brings the total
    // to eight.
    EXPECT_EQ(amx->heap_top - top, 6 * 4);
    EXPECT_EQ(p[0], 'h');
    EXPECT_EQ(p[5], 0);
    ASSERT_EQ(amx_PushString(amx, &at, &p, "hello", 1, 0), 0);
    EXPECT_EQ(amx->heap_top - top, 8 * 4);
    // Packed characters fill a cell from its most significant byte down, so 'h' is the top byte
    // and the unused tail of the last cell is zero.
    EXPECT_EQ(static_cast<ucell>(p[0]), 0x68656C6Cu);
    EXPECT_EQ(static_cast<ucell>(p[1]), 0x6F000000u);
    const wchar_t wide[] = L"\u0101z";
    ASSERT_EQ(amx_PushString(amx, &at, &p, reinterpret_cast<const char*>(wide), 0, 1), 0);
    EXPECT_EQ(p[0], 0x101);
    EXPECT_EQ(p[1], 'z');
    // Each string push also pushes the block's script address as one argument, hence three after
    // three strings.
    EXPECT_EQ(amx->param_count, 3);
}

TEST(AmxMemory, PushRefusedWhenStackMeetsHeap)
{
    auto s = smallScript();
    AMX* amx = &s->amx;
    int pushed = 0;
    // The pushed value doubles as the counter, so after the loop it must equal the instance's own
    // count of pending arguments.
    while (amx_PushCell(amx, pushed) == 0)
        ++pushed;
    EXPECT_EQ(amx_PushCell(amx, 0), AMX_ERROR_STACK_HEAP);
    // The last accepted push can eat one cell of the 64-byte margin, which leaves at least 60
    // bytes.
    EXPECT_GE(amx->stack_ptr - amx->heap_top, 60);
    EXPECT_EQ(amx->param_count, pushed);
    // The entry refuses a call whose frame no longer fits and forgets the arguments.
    ASSERT_EQ(amx_Register(amx, nullptr, 0), 0);
    EXPECT_EQ(amx_Exec(amx, nullptr, AMX_EXEC_MAIN), AMX_ERROR_STACK_HEAP);
    EXPECT_EQ(amx->param_count, 0);
    const cell data[] = {1, 2, 3};
    cell at = 0;
    const cell top = amx->heap_top;
    // The stack is still full at this point, so the push fails; the test accepts any nonzero code
    // and cares that heap_top has not moved.
    EXPECT_NE(amx_PushArray(amx, &at, nullptr, data, 3), 0);
    EXPECT_EQ(amx->heap_top, top) << "a refused push gives its heap block back";
}

TEST(AmxMemory, PushArrayCopiesTheCells)
{
    auto s = smallScript();
    const cell data[] = {7, 8, 9};
    cell at = 0;
    cell* p = nullptr;
    ASSERT_EQ(amx_PushArray(&s->amx, &at, &p, data, 3), 0);
    EXPECT_EQ(p[2], 9);
    cell* pushed = nullptr;
    ASSERT_EQ(amx_GetAddr(&s->amx, s->amx.stack_ptr, &pushed), 0);
    // What lands on the stack is the script address of the heap copy, not the array's cells.
    EXPECT_EQ(*pushed, at);
}

// The size is in cells and includes the terminator. One packed cell therefore holds "abc" and a
// zero byte, and three unpacked cells hold 'a', 'b' and 0. The 0x55 filling shows a write past the
// size.
TEST(AmxMemory, SetStringCutsToTheSize)
{
    cell cells[4];
    std::memset(cells, 0x55, sizeof cells);
    amx_SetString(cells, "abcdef", 1, 0, 1);
    EXPECT_EQ(static_cast<ucell>(cells[0]), 0x61626300u);
    EXPECT_EQ(cells[1], 0x55555555) << "nothing past the size";
    std::memset(cells, 0x55, sizeof cells);
    amx_SetString(cells, "abcdef", 0, 0, 3);
    EXPECT_EQ(cells[0], 'a');
    EXPECT_EQ(cells[1], 'b');
    EXPECT_EQ(cells[2], 0);
    EXPECT_EQ(cells[3], 0x55555555);
    amx_SetString(cells, "\xE9t\xE9", 0, 0, 4);
    EXPECT_EQ(cells[0], 0xE9) << "bytes are stored unsigned";
    std::memset(cells, 0x55, sizeof cells);
    // Four packed characters fill the first cell completely, so the terminator has to go into a
    // second one.
    amx_SetString(cells, "abcd", 1, 0, 4);
    EXPECT_EQ(static_cast<ucell>(cells[0]), 0x61626364u);
    EXPECT_EQ(cells[1], 0);
}

TEST(AmxMemory, FetchStringBothLayouts)
{
    cell unpacked[11];
    amx_SetString(unpacked, "0123456789", 0, 0, 11);
    cell packed[3];
    amx_SetString(packed, "0123456789", 1, 0, 3);
    // The call is not told which layout it reads, so both sources must give the same text. The
    // size counts output characters with the terminator: 4 gives "012", 11 is just enough for ten
    // digits, and 10 drops the last digit.
    for (const cell* source : {static_cast<const cell*>(unpacked), static_cast<const cell*>(packed)}) {
        char out[16];
        std::memset(out, 'x', sizeof out);
        amx_FetchString(out, source, 0, 4);
        EXPECT_STREQ(out, "012");
        amx_FetchString(out, source, 0, sizeof out);
        EXPECT_STREQ(out, "0123456789");
        amx_FetchString(out, source, 0, 11);
        EXPECT_STREQ(out, "0123456789");
        amx_FetchString(out, source, 0, 10);
        EXPECT_STREQ(out, "012345678");
    }
    wchar_t wide[4];
    // With wide output the size counts wchar_t elements rather than bytes.
    amx_FetchString(reinterpret_cast<char*>(wide), packed, 1, 4);
    EXPECT_EQ(std::wstring(wide), L"012");
}

TEST(AmxMemory, StrLen)
{
    cell s[4];
    int length = -1;
    amx_SetString(s, "abcde", 1, 0, 4);
    EXPECT_EQ(amx_StrLen(s, &length), 0);
    EXPECT_EQ(length, 5);
    // A full packed cell has no zero byte in it, so the count has to go on into the next cell to
    // find the end.
    amx_SetString(s, "abcd", 1, 0, 4);
    EXPECT_EQ(amx_StrLen(s, &length), 0);
    EXPECT_EQ(length, 4);
    amx_SetString(s, "", 0, 0, 4);
    EXPECT_EQ(amx_StrLen(s, &length), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(amx_StrLen(nullptr, &length), AMX_ERROR_PARAMS);
    EXPECT_EQ(length, 0);
}

TEST(AmxMemory, Utf8Decoding)
{
    // On failure the expected value is 0 and nothing is consumed, so the end pointer stays at the
    // start.
    struct Case {
        const char* bytes;
        int rc;
        cell value;
        int used;
    };
    const Case cases[] = {
        {"A", 0, 'A', 1},
        {"\xC3\xA9", 0, 0xE9, 2},
        {"\xE2\x82\xAC", 0, 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0, 0x1F600, 4},
        {"\xF8\x88\x80\x80\x80", 0, 0x200000, 5},
        {"\xFC\x84\x80\x80\x80\x80", 0, 0x4000000, 6},
        {"\xC0\x80", AMX_ERROR_PARAMS, 0, 0},     // overlong zero
        {"\xE0\x80\xAF", AMX_ERROR_PARAMS, 0, 0}, // overlong
        {"\x80", AMX_ERROR_PARAMS, 0, 0},
        {"\xFE", AMX_ERROR_PARAMS, 0, 0},
        {"\xC3(", AMX_ERROR_PARAMS, 0, 0},
        {"\xC3", AMX_ERROR_PARAMS, 0, 0},          // the end byte is not a continuation
        {"\xED\xA0\x80", AMX_ERROR_PARAMS, 0, 0},  // surrogate
        {"\xEF\xBF\xBE", AMX_ERROR_PARAMS, 0, 0},  // 0xFFFE
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const char* end = nullptr;
        // Starts at -1 so that the 0 written on failure can be told from a value left alone.
        cell value = -1;
        EXPECT_EQ(amx_UTF8Get(c.bytes, &end, &value), c.rc);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(end - c.bytes, c.used);
        if (c.rc == 0) {
            char buffer[8];
            char* putEnd = nullptr;
            ASSERT_EQ(amx_UTF8Put(buffer, &putEnd, sizeof buffer, value), 0);
            EXPECT_EQ(std::string(buffer, putEnd), std::string(c.bytes));
            // A buffer one byte shorter than the encoding is refused; for 'A' that means a size of
            // 0.
            EXPECT_EQ(amx_UTF8Put(buffer, &putEnd, c.used - 1, value), AMX_ERROR_PARAMS);
        }
    }
    char buffer[8];
    char* end = nullptr;
    EXPECT_EQ(amx_UTF8Put(buffer, &end, 8, 0xD800), AMX_ERROR_PARAMS);
    int count = 0;
    EXPECT_EQ(amx_UTF8Check("a\xC3\xA9z", &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(amx_UTF8Check("ab\xC0\x80", &count), AMX_ERROR_PARAMS);
    // On bad input the count holds the characters accepted before the fault, here 'a' and 'b'.
    EXPECT_EQ(count, 2);
    cell text[] = {'a', 0xE9, 0x20AC, 0};
    int length = 0;
    EXPECT_EQ(amx_UTF8Len(text, &length), 0);
    // The encoded length in bytes: 1 for 'a', 2 for 0xE9 and 3 for 0x20AC.
    EXPECT_EQ(length, 6);
}

TEST(AmxMemory, UserDataSlots)
{
    auto s = smallScript();
    AMX* amx = &s->amx;
    // Just the addresses of these are stored and compared, so their contents do not matter.
    int values[5];
    void* p = nullptr;
    EXPECT_EQ(amx_GetUserData(amx, 0x656C6449, &p), AMX_ERROR_USERDATA);
    for (std::uint32_t tag = 1; tag <= 4; ++tag)
        EXPECT_EQ(amx_SetUserData(amx, tag, &values[tag - 1]), 0);
    // Four distinct tags fill the slots, so a fifth is refused while a known tag can still be set
    // again.
    EXPECT_EQ(amx_SetUserData(amx, 5, &values[4]), AMX_ERROR_INDEX);
    EXPECT_EQ(amx_SetUserData(amx, 2, &values[4]), 0) << "the same tag reuses its slot";
    EXPECT_EQ(amx_GetUserData(amx, 2, &p), 0);
    EXPECT_EQ(p, &values[4]);
    EXPECT_EQ(amx_GetUserData(amx, 3, &p), 0);
    EXPECT_EQ(p, &values[2]);
}

TEST(AmxMemory, NativeSeesLiveRegistersAndRaisesErrors)
{
    // A native that takes heap space and reads the string argument through amx_GetAddr.
    static cell seenLength;
    // params[0] is the size of the arguments in bytes and params[1] the first argument, a script
    // address. The lambda captures nothing, so it converts to a plain function pointer, and that
    // is why the length leaves through a static.
    auto measure = [](AMX* amx, const cell* params) -> cell {
        cell* text = nullptr;
        if (params[0] < 4 || amx_GetAddr(amx, params[1], &text) != 0) {
            amx_RaiseError(amx, AMX_ERROR_MEMORY_ACCESS);
            return 0;
        }
        int length = 0;
        amx_StrLen(text, &length);
        seenLength = length;
        cell at = 0;
        cell* block = nullptr;
        return amx_Allot(amx, 2, &at, &block) == 0 ? at : -1;
    };
    const AMXNativeBinding rows[] = {{"measure", measure}, {nullptr, nullptr}};
    auto s = loadProgram(mainProgram("    push.c s\n    push.c 4\n    sysreq.c measure\n    stack 8\n",
                                     "s: .packed \"packed\"", ".native measure"));
    ASSERT_EQ(amx_Register(&s->amx, rows, -1), 0);
    const cell heapBefore = s->amx.heap_top;
    cell result = 0;
    EXPECT_EQ(amx_Exec(&s->amx, &result, AMX_EXEC_MAIN), 0);
    EXPECT_EQ(seenLength, 6);
    // The native returned its block's script address, which equals the heap top from before the
    // run.
    EXPECT_EQ(result, heapBefore);
    EXPECT_EQ(s->amx.heap_top, heapBefore) << "the run's end gives the heap back";
    // Address -8 fails in amx_GetAddr, and the code the native raises becomes the result of
    // amx_Exec; its own return value of 0 is not reported.
    auto bad = loadProgram(mainProgram("    push.c -8\n    push.c 4\n    sysreq.c measure\n    stack 8\n", "",
                                       ".native measure"));
    ASSERT_EQ(amx_Register(&bad->amx, rows, -1), 0);
    EXPECT_EQ(amx_Exec(&bad->amx, &result, AMX_EXEC_MAIN), AMX_ERROR_MEMORY_ACCESS);
}

} // namespace
