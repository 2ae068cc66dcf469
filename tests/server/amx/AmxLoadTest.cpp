// Loading: header and layout checks, compact expansion, preparation, table look-ups.

#include "AmxTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>

namespace {

// Assembles small programs, loads them and checks what the loader accepts, refuses or rebuilds.
// Loading has two stages with separate outcomes: a bad header or layout makes amx_Init fail, while
// bad instructions let it succeed but leave the program unprepared, so amx_Exec refuses it. This
// program fills the tables of publics, natives, public variables and tags; it serves as the sound
// image that the header cases damage and as the content for the look-up tests. Natives are
// registered before a program runs.
const char* kTables = R"(
.main main
.public gamma
.public alpha
.public beta
.native add2
.native count
.pubvar score v
.pubvar lives w
.tag bool 1
.tag Float 0x40000005
.code
    halt 0
main:
    proc
    load.pri v
    retn
alpha:
    proc
    const.pri 1
    retn
beta:
    proc
    const.pri 2
    retn
gamma:
    proc
    const.pri 3
    retn
.data
v: .cell 5
w: .cell 3
)";

// Copies the header out, since a byte buffer need not be aligned for the struct. The image must
// hold at least sizeof h bytes; there is no check here.
AMXProgramHeader headerOf(const std::vector<std::uint8_t>& image)
{
    AMXProgramHeader h;
    std::memcpy(&h, image.data(), sizeof h);
    return h;
}

void setHeader(std::vector<std::uint8_t>& image, const AMXProgramHeader& h) { std::memcpy(image.data(), &h, sizeof h); }

// amx_Init on a buffer that holds the whole image and memory_size bytes.
struct RawInit {
    // amx_Init works inside this buffer, so it has to live as long as amx does.
    std::vector<unsigned char> buffer;
    AMX amx{};
    int rc;
    explicit RawInit(const std::vector<std::uint8_t>& image)
    {
        const AMXProgramHeader h = headerOf(image);
        // A damaged memory_size may be zero, negative or below the image size. Taking the larger
        // of the two still holds the whole image, and treating a negative value as 0 keeps the
        // cast from asking for a huge allocation.
        buffer.assign(std::max<std::size_t>(image.size(), h.memory_size > 0 ? static_cast<std::size_t>(h.memory_size) : 0),
                      0);
        std::copy(image.begin(), image.end(), buffer.begin());
        rc = amx_Init(&amx, buffer.data());
    }
    ~RawInit() { amx_Terminate(&amx); }
};

using Mutation = std::function<void(std::vector<std::uint8_t>&, AMXProgramHeader&)>;

struct HeaderCase {
    const char* name;
    bool compact;
    // Receives the image bytes and a separate copy of its header. Changes to the copy reach the
    // image through setHeader, whereas changes to tables or code are made in the bytes directly.
    Mutation mutate;
    int rc;
};

TEST(AmxLoad, BadHeadersAndLayouts)
{
    // Each row damages one thing, so the expected code points at a single check. The two valid
    // rows at the end show that the unchanged images load, which means the other refusals come
    // from the damage.
    const HeaderCase cases[] = {
        {"magic", false, [](auto&, auto& h) { h.magic = 0xF1E1; }, AMX_ERROR_FORMAT},
        {"file version 5", false, [](auto&, auto& h) { h.file_version = 5; }, AMX_ERROR_VERSION},
        {"required version 9", false, [](auto&, auto& h) { h.required_version = 9; }, AMX_ERROR_VERSION},
        {"defsize 16", false, [](auto&, auto& h) { h.defsize = 16; }, AMX_ERROR_FORMAT},
        {"memory size 0", false, [](auto&, auto& h) { h.memory_size = 0; }, AMX_ERROR_FORMAT},
        {"longest name 32", false, [](auto& im, auto& h) { im[static_cast<std::size_t>(h.nametable)] = 32; },
         AMX_ERROR_FORMAT},
        {"name longer than declared", false, [](auto& im, auto& h) { im[static_cast<std::size_t>(h.nametable)] = 3; },
         AMX_ERROR_FORMAT},
        {"heap top differs from size", false, [](auto&, auto& h) { h.hea -= 4; }, AMX_ERROR_FORMAT},
        {"size above memory size", false, [](auto&, auto& h) { h.memory_size = h.size - 4; }, AMX_ERROR_FORMAT},
        {"tables inside the header", false, [](auto&, auto& h) { h.publics = 20; }, AMX_ERROR_FORMAT},
        {"tables out of order", false, [](auto&, auto& h) { std::swap(h.natives, h.libraries); }, AMX_ERROR_FORMAT},
        {"name table after code", false, [](auto&, auto& h) { h.nametable = h.cod + 4; }, AMX_ERROR_FORMAT},
        {"name table outside the image", false, [](auto&, auto& h) { h.nametable = h.size; }, AMX_ERROR_FORMAT},
        {"code after data", false, [](auto&, auto& h) { h.cod = h.dat + 4; }, AMX_ERROR_FORMAT},
        {"code size not whole cells", false, [](auto&, auto& h) { h.cod += 2; }, AMX_ERROR_FORMAT},
        {"memory size not whole cells", false, [](auto&, auto& h) { h.memory_size += 2; }, AMX_ERROR_FORMAT},
        {"no room for the stack", false, [](auto&, auto& h) { h.memory_size = h.hea; }, AMX_ERROR_FORMAT},
        {"main outside the code", false, [](auto&, auto& h) { h.main_entry = h.dat - h.cod; }, AMX_ERROR_FORMAT},
        {"main not on a cell", false, [](auto&, auto& h) { h.main_entry = 2; }, AMX_ERROR_FORMAT},
        {"public outside the code", false,
         [](auto& im, auto& h) {
             // The first four bytes of a public's entry are its code address, and 100000 lies far
             // beyond this small program.
             const std::int32_t far = 100000;
             std::memcpy(&im[static_cast<std::size_t>(h.publics)], &far, 4);
         },
         AMX_ERROR_FORMAT},
        {"name outside the name table", false,
         [](auto& im, auto& h) {
             // The second four bytes of an entry locate its name. The start of the code is the
             // first position past the name table.
             const std::int32_t ofs = h.cod;
             std::memcpy(&im[static_cast<std::size_t>(h.natives) + 4], &ofs, 4);
         },
         AMX_ERROR_FORMAT},
        {"name without its end", false,
         [](auto& im, auto& h) {
             // Starts after the two-byte longest-name length and overwrites every terminator up to
             // the code, so a search for the end of a name would otherwise run on into the
             // instructions.
             for (std::int32_t i = h.nametable + 2; i < h.cod; ++i)
                 im[static_cast<std::size_t>(i)] = 'x';
         },
         AMX_ERROR_FORMAT},
        {"version 6 with a name table", false, [](auto&, auto& h) { h.file_version = 6; }, AMX_ERROR_FORMAT},
        {"compact group of six bytes", true,
         [](auto& im, auto& h) {
             // A set high bit means another byte follows. Seven bits per byte let five bytes carry
             // 35 bits, enough for a 32-bit cell, so a sixth byte makes the group malformed.
             for (int i = 0; i < 5; ++i)
                 im[static_cast<std::size_t>(h.cod + i)] = 0x80;
             im[static_cast<std::size_t>(h.cod + 5)] = 0x01;
         },
         AMX_ERROR_FORMAT},
        {"compact last group continues", true, [](auto& im, auto&) { im.back() |= 0x80; }, AMX_ERROR_FORMAT},
        {"compact more cells than fit", true, [](auto&, auto& h) { h.hea -= 4; }, AMX_ERROR_FORMAT},
        {"compact fewer cells than needed", true, [](auto&, auto& h) { h.hea += 4; }, AMX_ERROR_FORMAT},
        {"compact expands past its buffer", true, [](auto&, auto& h) { h.hea = h.memory_size; }, AMX_ERROR_FORMAT},
        {"compact heap top not whole cells", true, [](auto&, auto& h) { h.hea += 2; }, AMX_ERROR_FORMAT},
        {"valid plain", false, [](auto&, auto&) {}, AMX_ERROR_NONE},
        {"valid compact", true, [](auto&, auto&) {}, AMX_ERROR_NONE},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The image is assembled anew for each row so that damage from one cannot carry over to
        // the next.
        auto image = assembleOrFail(kTables, c.compact);
        AMXProgramHeader h = headerOf(image);
        c.mutate(image, h);
        if (std::memcmp(&h, image.data(), sizeof h) != 0) // a header change, not a body change
            setHeader(image, h);
        RawInit r(image);
        EXPECT_EQ(r.rc, c.rc);
        if (c.rc != 0) {
            // A refused image must not be marked as prepared, as that flag is what tells a
            // runnable program apart.
            EXPECT_FALSE(r.amx.flags & AMX_STATE_PREPARED);
        }
    }
}

TEST(AmxLoad, InitTwiceIsRefused)
{
    auto s = loadProgram(kTables);
    ASSERT_EQ(s->initError, 0);
    // Uses the AMX and buffer that loadProgram has already initialised. A second pass would treat
    // an image that loading may have changed as a fresh one.
    EXPECT_EQ(amx_Init(&s->amx, s->buffer.data()), AMX_ERROR_INIT);
}

// Code the preparation pass refuses: the program loads, but never runs.
TEST(AmxLoad, UnpreparableCodeLoadsButDoesNotRun)
{
    struct Case {
        const char* name;
        std::string code;
    };
    // Jump and case targets must be the start of an instruction. In "const.pri 1" the opcode sits
    // at main and its operand at main+4, so a jump to main+4 would execute the number 1 as an
    // opcode.
    const Case cases[] = {
        {"opcode 138", "main: .cell 138"},
        {"opcode 0", "main: .cell 0"},
        {"negative opcode", "main: .cell -5"},
        {"jump into an operand", "main: const.pri 1\n jump main+4"},
        {"jump outside the code", "main: jump 4000"},
        {"call to an odd address", "main: call 2"},
        {"switch to something else", "main: switch main"},
        {"case target into an operand", "main: const.pri 1\n switch t\nt: casetbl main+4"},
        {"case table past the code", "main: const.pri 1\n .cell 130 40 0"},
        {"negative case count", "main: .cell 130 -1"},
        {"operand past the code", "main: nop\n .cell 11"},
        {"symbol bytes past the code", "main: .cell 126 400"},
        {"symbol bytes not whole cells", "main: .cell 126 3 0 134"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = loadProgram(".main main\n.code\n" + c.code + "\n");
        EXPECT_EQ(s->initError, 0);
        EXPECT_FALSE(s->amx.flags & AMX_STATE_PREPARED);
        // Registering first rules out unbound natives as the reason for the refusal below; what
        // remains is the missing preparation.
        EXPECT_EQ(amx_Register(&s->amx, nullptr, 0), 0);
        EXPECT_EQ(amx_Exec(&s->amx, nullptr, AMX_EXEC_MAIN), AMX_ERROR_INIT);
    }
}

TEST(AmxLoad, CompactCellEncoding)
{
    using Bytes = std::vector<std::uint8_t>;
    // Seven bits go in each byte, highest group first, and bit 6 of the first byte is the sign. So
    // 63 fits in 3F, but 64 would read as negative in one byte and becomes 80 40. For 200 = 1 *
    // 128 + 72 the bytes are 81 48.
    const std::pair<cell, Bytes> cases[] = {
        {0, {0x00}},          {64, {0x80, 0x40}},   {-1, {0x7F}},
        {200, {0x81, 0x48}},  {-64, {0x40}},        {63, {0x3F}},
        {INT_MAX, {0x87, 0xFF, 0xFF, 0xFF, 0x7F}}, {INT_MIN, {0xF8, 0x80, 0x80, 0x80, 0x00}},
    };
    for (const auto& [value, bytes] : cases)
        EXPECT_EQ(amxasm::encodeCompactCell(value), bytes) << value;
}

TEST(AmxLoad, CompactImageExpandsToThePlainImage)
{
    // Text cells take five bytes each, so the first cells are longer compact than plain and
    // the expansion must hold cells back until their bytes have been read.
    const std::string program = std::string(".main main\n.code\n"
                                            "    symbol \"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ\"\n"
                                            "main:\n    load.pri big+8\n    halt 0\n.data\n") +
                                "big: .cell 0x7FFFFFFF -0x80000000 0x12345678 -2 64 -65 8191 -8192\n"
                                ".string \"text\"\n.packed \"packed text\"\n";
    auto plain = loadProgram(program, false);
    auto compact = loadProgram(program, true);
    ASSERT_EQ(plain->initError, 0);
    ASSERT_EQ(compact->initError, 0);
    // headerOf copies sizeof h bytes unchecked, so the 56 taken here must cover the whole header.
    const AMXProgramHeader h = headerOf(std::vector<std::uint8_t>(plain->buffer.begin(), plain->buffer.begin() + 56));
    // The small numbers and short cells save more than the five-byte text cells cost, so the
    // stored compact image is still the smaller one.
    EXPECT_LT(headerOf(std::vector<std::uint8_t>(compact->buffer.begin(), compact->buffer.begin() + 56)).size, h.size);
    // The comparison starts at the code because the headers differ, at least in size. It runs to
    // the heap top and so covers code and data, using the plain image's offsets for both buffers.
    EXPECT_TRUE(std::equal(plain->buffer.begin() + h.cod, plain->buffer.begin() + h.hea, compact->buffer.begin() + h.cod));
    ASSERT_EQ(amx_Register(&compact->amx, nullptr, 0), 0);
    cell result = 0;
    EXPECT_EQ(amx_Exec(&compact->amx, &result, AMX_EXEC_MAIN), 0);
    // big+8 is the third cell of big, at four bytes a cell. Getting its value back shows that the
    // expanded code runs and that its data landed at the right addresses.
    EXPECT_EQ(result, 0x12345678);
}

TEST(AmxLoad, CompactCellsHeldBackHaveALimit)
{
    // Every cell grows by a byte, so cells wait longer and longer; past 64 the image is refused.
    std::string data = ".data\n";
    // This value takes five compact bytes, so 400 cells occupy 2000 bytes in the image against
    // 1600 once expanded.
    for (int i = 0; i < 400; ++i)
        data += ".cell 0x7FFFFFFF\n";
    auto s = loadProgram(".main main\n.code\nmain: halt 0\n" + data, true);
    EXPECT_EQ(s->initError, AMX_ERROR_FORMAT);
}

// The parameter is the size of a table entry in bytes. Entries of 8 refer to a name stored
// elsewhere, while entries of 24 hold the name themselves, and the look-ups must answer alike for
// both.
class AmxTables : public ::testing::TestWithParam<int> {};

TEST_P(AmxTables, LookupsOverBothEntrySizes)
{
    auto s = loadProgram(".defsize " + std::to_string(GetParam()) + "\n" + kTables);
    ASSERT_EQ(s->initError, 0);
    AMX* amx = &s->amx;
    // Has to hold the longest name and its terminator. A declared length of 32 is refused at load,
    // so 40 bytes are enough for names in the separate table.
    char name[40];
    int count = 0, index = 0;
    cell value = 0;

    EXPECT_EQ(amx_CountPublics(amx, &count), 0);
    EXPECT_EQ(count, 3);
    // The program declares gamma, alpha, beta, but the table is ordered by name, so indexes follow
    // the alphabet and not the source.
    const char* sorted[] = {"alpha", "beta", "gamma"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(amx_GetPublic(amx, i, name), 0);
        EXPECT_STREQ(name, sorted[i]);
        EXPECT_EQ(amx_LookupPublic(amx, sorted[i], &index), 0);
        EXPECT_EQ(index, i);
        ASSERT_EQ(amx_Register(amx, kTestNatives, -1), 0);
        EXPECT_EQ(amx_Exec(amx, &value, index), 0);
        // alpha returns 1, beta 2 and gamma 3, so i + 1 proves that the index led to the function
        // of that name.
        EXPECT_EQ(value, i + 1);
    }
    EXPECT_EQ(amx_GetPublic(amx, 3, name), AMX_ERROR_INDEX);
    EXPECT_EQ(amx_LookupPublic(amx, "delta", &index), AMX_ERROR_NOT_FOUND);
    // A miss overwrites the index with INT_MAX instead of leaving the last good one, which a
    // caller might otherwise go on to use.
    EXPECT_EQ(index, INT_MAX);

    EXPECT_EQ(amx_NumNatives(amx, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(amx_GetNative(amx, 1, name), 0);
    EXPECT_STREQ(name, "count");
    EXPECT_EQ(amx_LookupNative(amx, "count", &index), 0);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(amx_LookupNative(amx, "nothing", &index), AMX_ERROR_NOT_FOUND);
    EXPECT_EQ(index, INT_MAX);

    EXPECT_EQ(amx_NumPubVars(amx, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(amx_LookupPubVar(amx, "score", &value), 0);
    // The result is the variable's address in the data section, not its content of 5. score is
    // bound to v, the first cell, hence 0.
    EXPECT_EQ(value, 0);
    EXPECT_EQ(amx_GetPubVar(amx, 0, name, &value), 0);
    EXPECT_STREQ(name, "lives");
    // lives sorts before score, so it has index 0, yet it is bound to w, one cell further on at
    // address 4.
    EXPECT_EQ(value, 4);
    EXPECT_EQ(amx_LookupPubVar(amx, "health", &value), AMX_ERROR_NOT_FOUND);
    // A miss stores 0, which is also the valid address of score, so only the return code tells the
    // two apart.
    EXPECT_EQ(value, 0);

    EXPECT_EQ(amx_NumTags(amx, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(amx_GetTag(amx, 1, name, &value), 0);
    EXPECT_STREQ(name, "Float");
    EXPECT_EQ(value, 0x40000005);
    // Searches by tag number rather than by position: 1 is the number of bool, although index 1 in
    // the table is Float.
    EXPECT_EQ(amx_FindTagId(amx, 1, name), 0);
    EXPECT_STREQ(name, "bool");
    EXPECT_EQ(amx_FindTagId(amx, 2, name), AMX_ERROR_NOT_FOUND);
    EXPECT_STREQ(name, "");

    int longest = 0;
    EXPECT_EQ(amx_NameLength(amx, &longest), 0);
    // With separate names this is the real longest, five letters as in gamma. With names inside
    // the entries it is the field width: 24 bytes less the 4-byte address leaves 20.
    EXPECT_EQ(longest, GetParam() == 8 ? 5 : 20);
    // Starts nonzero so that the expected 0 must have been written by the call.
    std::uint16_t flags = 1;
    EXPECT_EQ(amx_ReadFlags(amx, &flags), 0);
    EXPECT_EQ(flags, 0);
    long code = 0, data = 0, stackHeap = 0;
    EXPECT_EQ(amx_SectionSizes(amx, &code, &data, &stackHeap), 0);
    // v and w are the only data, two cells of four bytes.
    EXPECT_EQ(data, 8);
    EXPECT_EQ(stackHeap, 4096);
}

INSTANTIATE_TEST_SUITE_P(EntrySizes, AmxTables, ::testing::Values(8, 24));

TEST(AmxLoad, LookupsOnEmptyTables)
{
    auto s = loadProgram(".main main\n.code\nmain: halt 0\n");
    int index = 0;
    // main is reached through its own header field and is not listed among the publics, so looking
    // it up by name fails.
    EXPECT_EQ(amx_LookupPublic(&s->amx, "main", &index), AMX_ERROR_NOT_FOUND);
    EXPECT_EQ(index, INT_MAX);
    EXPECT_EQ(amx_Register(&s->amx, nullptr, 0), 0);
    // With no natives to resolve, binding still counts as done and the flag is set.
    EXPECT_TRUE(s->amx.flags & AMX_STATE_NATIVES_BOUND);
    EXPECT_EQ(amx_PrepareMachineCode(&s->amx, nullptr, nullptr), AMX_ERROR_MACHINE_CODE);
}

TEST(AmxLoad, MakeNativeBindingFillsOneRow)
{
    // push.c 0 gives the native an argument size of zero bytes, and stack 4 removes that cell
    // again after the call.
    auto s = loadProgram(mainProgram("    push.c 0\n    sysreq.c count\n    stack 4\n", "", ".native count"));
    // The function is picked by its position in kTestNatives, so reordering that table would bind
    // a different one under the name count.
    AMXNativeBinding* row = amx_MakeNativeBinding("count", kTestNatives[3].func);
    EXPECT_EQ(amx_Register(&s->amx, row, 1), 0);
    // The counter is global and other tests may have moved it. Setting it to 10 makes 11 the
    // result of exactly one call.
    g_countCalls = 10;
    cell result = 0;
    EXPECT_EQ(amx_Exec(&s->amx, &result, AMX_EXEC_MAIN), 0);
    EXPECT_EQ(result, 11);
}

TEST(AmxLoad, EndianHelpers)
{
    // Holds on little-endian machines only. There amx_Align32 must leave the value alone; a byte
    // swap would turn it into 0x78563412.
    EXPECT_TRUE(check_endian());
    std::uint32_t v = 0x12345678;
    amx_Align32(&v);
    EXPECT_EQ(v, 0x12345678u);
}

} // namespace
