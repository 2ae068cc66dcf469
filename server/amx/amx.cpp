/*
 * Loads a compiled script into an AMX, translates its code into slots the interpreter can jump
 * through, and answers queries about its tables. amx_Init checks the header and layout, expands
 * compact code in place, then creates an AMXPrepared and has prepareCode fill it. amx_Register
 * must come after amx_Init because it fills the native list held there, and amx_Callback calls
 * through that list while a script runs. amx_Clone shares the image and the AMXPrepared by
 * reference count but gives the copy its own data, heap and stack. The lookups read the image
 * directly and rely on the checks made at load.
 */
#include "amxinternal.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

// Loading a program and binding its natives; the interpreter is in amxexec.cpp, memory and
// strings in amxmemory.cpp.

using namespace amxinternal;

namespace {

constexpr int kHeaderSize = static_cast<int>(sizeof(AMXProgramHeader));

// Gives up one share of the prepared code, which clones hold in common; the last holder frees it.
// The pointer is nulled either way, so a second call does nothing.
void releasePrepared(AMXPrepared*& p)
{
    if (p && --p->refs == 0)
        delete p;
    p = nullptr;
}

// ---- tables ----

const char* entryName(const AMX* amx, const TableView& t, int index)
{
    const unsigned char* e = entryAt(amx, t, index);
    // In an 8-byte entry the second cell is the name's offset from the start of the image. In a
    // 24-byte entry the name itself fills the 20 bytes after the value.
    if (header(amx)->defsize == 8)
        return reinterpret_cast<const char*>(amx->image + readCell(e + 4));
    return reinterpret_cast<const char*>(e + 4);
}

// Names were checked at load to end inside their table and fit amx_NameLength.
void copyName(char* dest, const char* name)
{
    if (dest)
        std::strcpy(dest, name);
}

// ---- load checks ----

bool nameIsValid(const unsigned char* image, const AMXProgramHeader* h, const unsigned char* entry, int maxLen)
{
    const unsigned char* begin;
    const unsigned char* end;
    // An offset must lie past the name table's two-byte length field and before the code. An
    // inline name has bytes 4 to 23 of its entry, room for 19 characters and a zero. The zero is
    // searched for within those bounds, so later strcmp and strcpy calls stop inside them.
    if (h->defsize == 8) {
        std::int32_t ofs = readCell(entry + 4);
        if (ofs < h->nametable + 2 || ofs >= h->cod)
            return false;
        begin = image + ofs;
        end = image + h->cod;
    } else {
        begin = entry + 4;
        end = entry + 24;
    }
    const void* zero = std::memchr(begin, 0, static_cast<std::size_t>(end - begin));
    if (!zero)
        return false;
    return static_cast<const unsigned char*>(zero) - begin <= maxLen;
}

// Sections and tables in order and inside the image; names inside the name table; entry
// points inside the code. Any failure: 17.
int checkLayout(const unsigned char* image, const AMXProgramHeader* h)
{
    const bool compact = (h->flags & AMX_HEADER_COMPACT) != 0;
    if (h->size < kHeaderSize || h->size > h->memory_size)
        return AMX_ERROR_FORMAT;
    const std::int32_t tagsEnd = tagTableEnd(h);
    // An offset may equal the one before it, which makes that section empty, but must not be
    // smaller. For a compact file dat and hea describe the expanded layout, so they may exceed
    // size.
    const std::int32_t order[] = {kHeaderSize, h->publics, h->natives, h->libraries, h->pubvars, h->tags,
                                  tagsEnd,     h->cod,     h->dat,     h->hea};
    for (std::size_t i = 1; i < sizeof order / sizeof order[0]; ++i)
        if (order[i] < order[i - 1])
            return AMX_ERROR_FORMAT;
    if (h->file_version >= 7 && h->nametable > h->cod)
        return AMX_ERROR_FORMAT;
    // The code is walked cell by cell; the last memory cell holds the string guard and STP
    // must not lie below the heap.
    if ((h->dat - h->cod) % 4 != 0 || (compact && (h->hea - h->cod) % 4 != 0))
        return AMX_ERROR_FORMAT;
    // Whole cells from the data section's start to the stack top: the guard cell then ends
    // every cell-by-cell string scan that starts on a cell.
    if ((h->hea - h->dat) % 4 != 0 || (h->memory_size - h->dat) % 4 != 0)
        return AMX_ERROR_FORMAT;
    // One cell must remain above the heap start: with hea at 1400, the memory size must be at
    // least 1404.
    if (static_cast<std::int64_t>(h->memory_size) - 4 < h->hea || static_cast<std::int64_t>(h->memory_size) - h->dat < 8)
        return AMX_ERROR_FORMAT;
    // A plain file ends exactly where the heap starts. A compact one need only reach the start of
    // the code here; expandCompact finds out whether its bytes yield the right number of cells.
    if (compact ? h->size < h->cod : h->size != h->hea)
        return AMX_ERROR_FORMAT;

    // The longest name without its zero: 19 for inline names, otherwise the length the name table
    // declares, which amx_Init has already limited to 31.
    int maxLen = 19;
    if (h->defsize == 8) {
        std::uint16_t declared;
        std::memcpy(&declared, image + h->nametable, 2);
        maxLen = declared;
    }
    // A table ends where the next one begins, so neighbouring offsets are its bounds.
    const std::int32_t bounds[][2] = {{h->publics, h->natives}, {h->natives, h->libraries}, {h->libraries, h->pubvars},
                                      {h->pubvars, h->tags},    {h->tags, tagsEnd}};
    for (const auto& b : bounds) {
        TableView t = table(h, b[0], b[1]);
        for (int i = 0; i < t.count; ++i)
            if (!nameIsValid(image, h, image + t.offset + i * h->defsize, maxLen))
                return AMX_ERROR_FORMAT;
    }
    const std::int32_t codeSize = h->dat - h->cod;
    // Code addresses are byte offsets from cod: with 12 bytes of code, 0, 4 and 8 pass, while 6
    // and 12 do not.
    auto inCode = [codeSize](std::int32_t a) { return a >= 0 && a < codeSize && a % 4 == 0; };
    // A negative main_entry is let through, for a program without a main function.
    if (h->main_entry >= 0 && !inCode(h->main_entry))
        return AMX_ERROR_FORMAT;
    TableView pub = table(h, h->publics, h->natives);
    for (int i = 0; i < pub.count; ++i)
        if (!inCode(readCell(image + pub.offset + i * h->defsize)))
            return AMX_ERROR_FORMAT;
    return AMX_ERROR_NONE;
}

// Expands the compact code and data in place, from the end towards the start.
int expandCompact(unsigned char* image, const AMXProgramHeader* h)
{
    // A decoded cell that has to wait because its place still holds compact bytes not yet read.
    struct Pending {
        std::int64_t pos;
        cell value;
    };
    Pending ring[64];
    int ringStart = 0, ringCount = 0;

    const std::int64_t start = h->cod;
    std::int64_t read = h->size;   // bytes below this are not read yet
    std::int64_t write = h->hea;   // next cell is stored just below this
    if (read > start && (image[read - 1] & 0x80))
        return AMX_ERROR_FORMAT; // a group whose last byte continues
    // Positions in the queue run from high to low, so the head comes clear first. It can be stored
    // once no unread byte lies at or above its position.
    auto flush = [&]() {
        while (ringCount > 0 && ring[ringStart].pos >= read) {
            writeCell(image + ring[ringStart].pos, ring[ringStart].value);
            ringStart = (ringStart + 1) % 64;
            --ringCount;
        }
    };
    // A cell takes one to five bytes of seven bits each, highest bits first, and 0x80 marks each
    // byte except the last. Going back from a last byte, the group starts where the byte before it
    // lacks that mark.
    while (read > start) {
        std::int64_t first = read - 1;
        while (first > start && (image[first - 1] & 0x80))
            --first;
        const std::int64_t len = read - first;
        // Five bytes carry 35 bits, which already covers a 32-bit cell.
        if (len > 5)
            return AMX_ERROR_FORMAT;
        // Bit 0x40 of the first byte is the sign and decides the starting fill. So 0x7F becomes
        // -1, 0x40 becomes -64, and the pair 0x81 0x00 becomes 128.
        ucell value = (image[first] & 0x40) ? ~0u : 0u;
        for (std::int64_t i = first; i < read; ++i)
            value = (value << 7) | (image[i] & 0x7F);
        read = first;
        write -= 4;
        if (write < start)
            return AMX_ERROR_FORMAT; // more cells than fit
        flush();
        // A cell takes 4 bytes but its group may take 5, so write can fall below read. Storing at
        // 100 while the bytes below 102 are unread would destroy bytes 100 and 101, so such a cell
        // is queued instead.
        if (write >= read && ringCount == 0) {
            writeCell(image + write, static_cast<cell>(value));
        } else {
            if (ringCount == 64)
                return AMX_ERROR_FORMAT;
            ring[(ringStart + ringCount) % 64] = {write, static_cast<cell>(value)};
            ++ringCount;
        }
    }
    // With read at the start, each waiting cell qualifies and the queue empties.
    read = start;
    flush();
    if (write != start)
        return AMX_ERROR_FORMAT; // fewer cells than needed
    return AMX_ERROR_NONE;
}

// The runs that fused handlers serve, longest first: opcodes and the handler's index.
struct FusedShape {
    int length;
    int ops[4];
    int handler;
    bool oneLocal = false; // the first and the last instruction name the same local
};

// The order is the priority: fusedHandler takes the first match, so a short run listed before a
// longer one with the same beginning would hide it.
constexpr FusedShape kFusedShapes[] = {
#define AMX_FUSED4_SHAPE(a, b, c, d) {4, {AMX_OP_##a, AMX_OP_##b, AMX_OP_##c, AMX_OP_##d}, FUSED_##a##_##b##_##c##_##d},
#define AMX_FUSED3_SHAPE(a, b, c) {3, {AMX_OP_##a, AMX_OP_##b, AMX_OP_##c}, FUSED_##a##_##b##_##c},
#define AMX_FUSED2_SHAPE(a, b) {2, {AMX_OP_##a, AMX_OP_##b}, FUSED_##a##_##b},
#define AMX_FUSED_ASSIGN_SHAPE(op) \
    {4, {AMX_OP_LOAD_S_PRI, AMX_OP_LOAD_S_ALT, AMX_OP_##op, AMX_OP_STOR_S_PRI}, FUSED_ASSIGN_##op, true},
    AMX_FUSED_ASSIGN(AMX_FUSED_ASSIGN_SHAPE)
#undef AMX_FUSED_ASSIGN_SHAPE
    AMX_FUSED4(AMX_FUSED4_SHAPE)
    {3, {AMX_OP_PUSH_PRI, AMX_OP_PUSH_C, AMX_OP_CALL}, FUSED_CALL1},
    AMX_FUSED3(AMX_FUSED3_SHAPE)
    AMX_FUSED2(AMX_FUSED2_SHAPE)
#undef AMX_FUSED2_SHAPE
#undef AMX_FUSED3_SHAPE
#undef AMX_FUSED4_SHAPE
};

// Loop steps: the step's instructions (with `oneLocal`, its first and last name the same local),
// the second instruction of the test its jump leads to (after load.s.pri), the test's jump and
// the handler.
struct Step {
    int length;
    int ops[3];
    bool oneLocal;
};
// The part of the name after kStep must match the step argument that AMX_FUSED_LOOP_SHAPE_STEP
// pastes on.
constexpr Step kStepINC_S{1, {AMX_OP_INC_S}, false};
constexpr Step kStepDEC_S{1, {AMX_OP_DEC_S}, false};
constexpr Step kStepSTOR_S_PRI{1, {AMX_OP_STOR_S_PRI}, false};
constexpr Step kStepADD_C_S{3, {AMX_OP_LOAD_S_PRI, AMX_OP_ADD_C, AMX_OP_STOR_S_PRI}, true};
struct LoopShape {
    const Step* step;
    int test;
    int jump;
    int handler;
};
constexpr LoopShape kLoopShapes[] = {
#define AMX_FUSED_LOOP_SHAPE_STEP(step, test, jump) \
    {&kStep##step, AMX_OP_##test, AMX_OP_##jump, FUSED_LOOP_##step##_##test##_##jump},
    AMX_FUSED_LOOPS(AMX_FUSED_LOOP_SHAPE)
#undef AMX_FUSED_LOOP_SHAPE_STEP
};

// The fused handler for the instructions from `at` on, or -1. `cellAt` reads a cell of the
// file's code, `isStart` tells whether an instruction starts at a cell, `targetOf` gives the
// cell a jump operand's slot leads to.
template <class CellAt, class IsStart, class TargetOf>
int fusedHandler(const std::vector<std::pair<std::size_t, cell>>& opcodes, std::size_t at, CellAt cellAt,
                 IsStart isStart, TargetOf targetOf)
{
    // Beyond the last instruction this gives -1, which is no opcode, so a shape cannot match past
    // the end.
    auto op = [&](std::size_t k) { return at + k < opcodes.size() ? opcodes[at + k].second : -1; };
    // Whether the instructions from `at` on begin with these opcodes.
    auto startsWith = [&](const int* ops, int length) {
        for (int k = 0; k < length; ++k)
            if (op(static_cast<std::size_t>(k)) != ops[k])
                return false;
        return true;
    };
    // An operand can have the same value as an opcode, so a cell counts as an opcode only where an
    // instruction starts.
    auto opcodeAt = [&](std::size_t c) -> cell { return isStart(c) ? cellAt(c) : -1; };
    auto operandOf = [&](std::size_t k) { return cellAt(opcodes[at + k].first + 1); };
    // Loops are tried before the plain runs, so that a plain shape beginning with the same opcodes
    // does not claim the step first.
    for (const LoopShape& s : kLoopShapes) {
        const auto n = static_cast<std::size_t>(s.step->length);
        if (!startsWith(s.step->ops, s.step->length) || op(n) != AMX_OP_JUMP)
            continue;
        // The test's instructions follow one another from the jump's target; its load is of
        // the local the step's last instruction wrote.
        const cell local = operandOf(n - 1);
        if (s.step->oneLocal && operandOf(0) != local)
            continue;
        const std::size_t test = targetOf(opcodes[at + n].first + 1);
        // The load and the test take two cells each. With the jump's target at cell 10, the load
        // is in 10 and 11, the test in 12 and 13, and the conditional jump starts at 14.
        if (opcodeAt(test) == AMX_OP_LOAD_S_PRI && cellAt(test + 1) == local && opcodeAt(test + 2) == s.test &&
            opcodeAt(test + 4) == s.jump)
            return s.handler;
    }
    for (const FusedShape& s : kFusedShapes)
        if (startsWith(s.ops, s.length) &&
            (!s.oneLocal || operandOf(0) == operandOf(static_cast<std::size_t>(s.length) - 1)))
            return s.handler;
    return -1;
}

// A null AMX, a missing image or a wrong magic number is a format error, and that is settled
// before the version fields are read.
int checkVersion(const AMX* amx)
{
    if (!amx || !amx->image || header(amx)->magic != AMX_MAGIC)
        return AMX_ERROR_FORMAT;
    if (header(amx)->file_version > AMX_MACHINE_VERSION || header(amx)->required_version < AMX_MIN_FILE_VERSION)
        return AMX_ERROR_VERSION;
    return AMX_ERROR_NONE;
}

} // namespace

// Turns the code into threaded slots. Every jump, call, switch and case-table target must be
// the start of an instruction; a case table must be whole; a switch must point at a case table.
int amxinternal::prepareCode(AMX* amx, bool fuse)
{
    AMXPrepared* p = amx->prepared;
    const AMXProgramHeader* h = header(amx);
    // This assigns rather than adds, so earlier state flags are dropped, the one for bound natives
    // included.
    amx->flags = AMX_STATE_PREPARING;
    amx->direct_call_handler = nullptr;
    const void* const* handlers = nullptr;
    // Fetches the interpreter's handler table: an entry for each opcode, the invalid-instruction
    // handler at AMX_OPCODE_COUNT, and the fused handlers after it.
    runMachine(amx, nullptr, 0, &handlers);
    const void* invalid = handlers[AMX_OPCODE_COUNT];
    // amx_Callback compares a call site with sysreqC and overwrites it with sysreqD. While
    // direct_call_handler is null, it leaves the sites alone.
    p->sysreqC = reinterpret_cast<Slot>(handlers[AMX_OP_SYSREQ_C]);
    p->sysreqD = reinterpret_cast<Slot>(handlers[AMX_OP_SYSREQ_D]);
    if (!(amx->flags & AMX_STATE_MACHINE_CODE))
        amx->direct_call_handler = handlers[AMX_OP_SYSREQ_D];

    const std::size_t cells = static_cast<std::size_t>(p->codeSize / 4);
    const unsigned char* code = amx->image + h->cod;
    std::vector<Slot>& out = p->code;
    // One slot per code cell, plus a last one for the end trap. The vector must not grow after
    // this point, because operands and jumps will hold addresses inside it.
    out.assign(cells + 1, 0);
    p->starts.assign(cells + 1, 0);
    struct Fixup {
        std::size_t slot;
        cell target;
        bool caseTable;
    };
    // A jump may lead forward to cells whose starts are not marked yet, so targets are collected
    // here and resolved after the walk.
    std::vector<Fixup> fixups;
    std::vector<std::pair<std::size_t, cell>> opcodes; // (slot, opcode) of every instruction
    // Empties both tables and leaves AMX_STATE_PREPARED unset, so no half-translated code remains.
    auto fail = [&]() {
        amx->flags &= ~AMX_STATE_PREPARING;
        out.clear();
        p->starts.clear();
        return AMX_ERROR_INVALID_INSTRUCTION;
    };
    auto operand = [&](std::size_t i) { return readCell(code + 4 * i); };

    std::size_t i = 0;
    while (i < cells) {
        const cell op = operand(i);
        if (op <= 0 || op >= AMX_OPCODE_COUNT)
            return fail();
        p->starts[i] = 1;
        opcodes.push_back({i, op});
        // A direct native call in a file would carry a host address: never executable.
        out[i] = reinterpret_cast<Slot>(op == AMX_OP_SYSREQ_D ? invalid : handlers[op]);
        const std::size_t left = cells - i - 1;
        switch (amx_OpcodeInfo(op).shape) {
        case AMX_SHAPE_NONE:
            i += 1;
            break;
        case AMX_SHAPE_ONE:
        case AMX_SHAPE_TWO: {
            const std::size_t n = amx_OpcodeInfo(op).shape == AMX_SHAPE_ONE ? 1 : 2;
            if (left < n)
                return fail();
            for (std::size_t k = 1; k <= n; ++k)
                out[i + k] = operand(i + k);
            i += n + 1;
            break;
        }
        case AMX_SHAPE_JUMP:
        case AMX_SHAPE_SWITCH:
            if (left < 1)
                return fail();
            fixups.push_back({i + 1, operand(i + 1), amx_OpcodeInfo(op).shape == AMX_SHAPE_SWITCH});
            i += 2;
            break;
        case AMX_SHAPE_BYTES: {
            if (left < 1)
                return fail();
            const cell bytes = operand(i + 1);
            // The byte count must be whole cells and fit in what follows it. At i = 10 with 8
            // bytes, the data is in cells 12 and 13, and slot 11 receives the address of slot 14,
            // the next instruction.
            if (bytes < 0 || bytes % 4 != 0 || static_cast<std::size_t>(bytes / 4) > left - 1)
                return fail();
            const std::size_t next = i + 2 + static_cast<std::size_t>(bytes / 4);
            out[i + 1] = reinterpret_cast<Slot>(out.data() + next);
            i = next;
            break;
        }
        case AMX_SHAPE_CASETBL: {
            if (left < 1)
                return fail();
            // n + 1 pairs: (n, default address), then (value, address) records.
            const cell n = operand(i + 1);
            // The pairs take 2 * (n + 1) cells, so n = 2 needs 6 cells after the opcode. The
            // 64-bit arithmetic keeps a huge n from wrapping round and passing.
            if (n < 0 || 2 * (static_cast<std::uint64_t>(n) + 1) > left)
                return fail();
            for (std::size_t k = 0; k <= static_cast<std::size_t>(n); ++k) {
                const std::size_t v = i + 1 + 2 * k;
                out[v] = operand(v);
                fixups.push_back({v + 1, operand(v + 1), false});
            }
            i += 1 + 2 * (static_cast<std::size_t>(n) + 1);
            break;
        }
        }
    }
    for (const Fixup& f : fixups) {
        // A target is a byte offset from the start of the code: 40 means cell 10, and starts[10]
        // must be set, or execution would land on an operand.
        if (f.target < 0 || f.target % 4 != 0 || f.target >= p->codeSize || !p->starts[f.target / 4])
            return fail();
        // This compares handlers, so it has to run before fusing replaces some of them.
        if (f.caseTable && out[f.target / 4] != reinterpret_cast<Slot>(handlers[AMX_OP_CASETBL]))
            return fail();
        // The operand slot now holds the address of the target slot instead of a byte offset.
        out[f.slot] = reinterpret_cast<Slot>(out.data() + f.target / 4);
    }
    out[cells] = reinterpret_cast<Slot>(invalid); // running off the end of the code
    // Fusing changes only the first slot of a run. The instructions behind it keep their own
    // handlers and operands, so a jump into the middle of a run still works.
    for (std::size_t k = 0; fuse && k < opcodes.size(); ++k) {
        auto cellAt = [&](std::size_t c) -> cell { return c < cells ? operand(c) : -1; };
        auto isStart = [&](std::size_t c) { return c < cells && p->starts[c]; };
        auto targetOf = [&](std::size_t slot) {
            // Reverses the fixup, turning a slot address back into a cell index, so the fixups
            // must be resolved by now.
            return static_cast<std::size_t>(reinterpret_cast<const Slot*>(out[slot]) - out.data());
        };
        const int fused = fusedHandler(opcodes, k, cellAt, isStart, targetOf);
        // The extra 1 steps over the invalid-instruction entry: fused handler 0 is at
        // AMX_OPCODE_COUNT + 1.
        if (fused >= 0)
            out[opcodes[k].first] = reinterpret_cast<Slot>(handlers[AMX_OPCODE_COUNT + 1 + fused]);
    }
    amx->flags &= ~AMX_STATE_PREPARING;
    amx->flags |= AMX_STATE_PREPARED;
    return AMX_ERROR_NONE;
}

// ---------------------------------------------------------------------------------------------
// Loading

int amx_Init(AMX* amx, void* program)
{
    if (!amx || !program)
        return AMX_ERROR_FORMAT;
    // The flags, the prepared pointer and the callback are read before they are set, so a new AMX
    // must arrive zeroed.
    if (amx->flags & AMX_STATE_PREPARED)
        return AMX_ERROR_INIT;
    auto* image = static_cast<unsigned char*>(program);
    const auto* h = reinterpret_cast<const AMXProgramHeader*>(image);
    if (h->magic != AMX_MAGIC)
        return AMX_ERROR_FORMAT;
    if (h->file_version < AMX_MIN_FILE_VERSION || h->required_version > AMX_MACHINE_VERSION)
        return AMX_ERROR_VERSION;
    if (h->defsize != 24 && h->defsize != 8)
        return AMX_ERROR_FORMAT;
    // The two-byte length field is read here, before checkLayout has run, hence these early
    // bounds: it can start at size - 2 at the latest.
    if (h->defsize == 8) {
        // Names in a name table exist from version 7 on.
        if (h->file_version < 7 || h->nametable < kHeaderSize || h->size < kHeaderSize ||
            h->size > h->memory_size || h->nametable > h->size - 2)
            return AMX_ERROR_FORMAT;
        std::uint16_t longest;
        std::memcpy(&longest, image + h->nametable, 2);
        if (longest >= 32)
            return AMX_ERROR_FORMAT;
    }
    if (h->memory_size <= 0)
        return AMX_ERROR_FORMAT;
    if (!(h->flags & AMX_HEADER_COMPACT) && h->hea != h->size)
        return AMX_ERROR_FORMAT;
    // This must come before the expansion, because it establishes that cod to hea, the range
    // expandCompact writes, lies inside the program's memory.
    if (int err = checkLayout(image, h))
        return err;
    // Expansion rewrites the caller's buffer and leaves the compact flag in the header set, so
    // loading the program again needs a fresh copy of the file.
    if (h->flags & AMX_HEADER_COMPACT)
        if (int err = expandCompact(image, h))
            return err;

    // If an earlier load had its code refused, the AMX still holds an AMXPrepared without the
    // prepared flag; it is released here.
    releasePrepared(amx->prepared);
    auto* p = new (std::nothrow) AMXPrepared;
    if (!p)
        return AMX_ERROR_OUT_OF_MEMORY;
    try {
        // One entry per row of the natives table, null until amx_Register fills it.
        p->natives.assign(static_cast<std::size_t>(table(h, h->natives, h->libraries).count), nullptr);
    } catch (const std::bad_alloc&) {
        delete p;
        return AMX_ERROR_OUT_OF_MEMORY;
    }
    // Stack and heap addresses count from the data section. With dat 1000, hea 1400 and a memory
    // size of 5496, heapBottom is 400 and stackTop is 4492, which is also where the guard cell
    // lies.
    p->codeSize = h->dat - h->cod;
    p->stackTop = h->memory_size - h->dat - 4;
    p->heapBottom = h->hea - h->dat;

    amx->image = image;
    writeCell(image + h->memory_size - 4, 0); // ends any string that runs to the top of the stack
    amx->heap_bottom = amx->heap_top = p->heapBottom;
    amx->stack_top = amx->stack_ptr = p->stackTop;
    if (!amx->callback)
        amx->callback = amx_Callback;
    amx->separate_data = nullptr;
    amx->prepared = p;
    amx->sleeping = 0;
    // The result of prepareCode is dropped: amx_Init still reports success, and the missing
    // AMX_STATE_PREPARED flag is the sign that the code was refused.
    try {
        prepareCode(amx, true); // an invalid program stays unprepared; amx_Exec refuses it
    } catch (const std::bad_alloc&) {
        amx->flags &= ~(AMX_STATE_PREPARING | AMX_STATE_PREPARED);
    }
    return AMX_ERROR_NONE;
}

// Releases this AMX's share of the prepared code and nothing else: the image and a clone's data
// block stay with the caller. The flags are left as they are, so amx_Init refuses this AMX until
// they are cleared.
int amx_Terminate(AMX* amx)
{
    if (amx)
        releasePrepared(amx->prepared);
    return AMX_ERROR_NONE;
}

// Makes target a second instance of a prepared program. Code and bound natives are shared, so a
// call site rewritten through one instance serves the others too. target must be zeroed or hold an
// earlier program, since its prepared pointer is released and a callback or debug hook already set
// in it is kept.
int amx_Clone(AMX* target, AMX* source, void* data)
{
    if (!source)
        return AMX_ERROR_FORMAT;
    if (!target)
        return AMX_ERROR_PARAMS;
    if (!(source->flags & AMX_STATE_PREPARED) || !source->prepared)
        return AMX_ERROR_INIT;
    if (int err = checkVersion(source))
        return err;
    if (!data)
        return AMX_ERROR_PARAMS;
    const AMXProgramHeader* h = header(source);
    releasePrepared(target->prepared);
    target->image = source->image;
    target->flags = source->flags;
    if (!target->callback)
        target->callback = source->callback;
    if (!target->debug_hook)
        target->debug_hook = source->debug_hook;
    target->direct_call_handler = source->direct_call_handler;
    target->prepared = source->prepared;
    ++target->prepared->refs;
    target->heap_bottom = target->heap_top = h->hea - h->dat;
    target->stack_ptr = target->stack_top = h->memory_size - h->dat - 4;
    target->sleeping = 0;
    target->param_count = 0;
    target->separate_data = static_cast<unsigned char*>(data);
    // data must hold memory_size - dat bytes, the stack and its guard cell included: 4496 for dat
    // 1000 and a memory size of 5496. The variables are copied as they stand in the source at this
    // moment.
    std::memcpy(data, dataSection(source), static_cast<std::size_t>(h->hea - h->dat));
    writeCell(target->separate_data + target->stack_top, 0);
    return AMX_ERROR_NONE;
}

int amx_ReadFlags(AMX* amx, std::uint16_t* flags)
{
    // Cleared first, so a caller that ignores the error reads no flags.
    if (flags)
        *flags = 0;
    if (int err = checkVersion(amx))
        return err;
    if (flags)
        *flags = static_cast<std::uint16_t>(header(amx)->flags);
    return AMX_ERROR_NONE;
}

// A null pointer skips that size. The code size is the expanded one even for a compact file, and
// the stack and heap size includes the guard cell.
int amx_SectionSizes(AMX* amx, long* code_size, long* data_size, long* stack_heap_size)
{
    if (int err = checkVersion(amx))
        return err;
    const AMXProgramHeader* h = header(amx);
    if (code_size)
        *code_size = h->dat - h->cod;
    if (data_size)
        *data_size = h->hea - h->dat;
    if (stack_heap_size)
        *stack_heap_size = h->memory_size - h->hea;
    return AMX_ERROR_NONE;
}

// Machine code is not supported: the arguments are ignored and the answer is always the error.
int amx_PrepareMachineCode(AMX*, void*, void*) { return AMX_ERROR_MACHINE_CODE; }

// The two forms count differently. Inline names give 24 - 4 = 20, the zero included; a name table
// gives its declared longest length without the zero, so 31 needs a 32-byte buffer.
int amx_NameLength(AMX* amx, int* length)
{
    const AMXProgramHeader* h = header(amx);
    if (h->defsize == 8 && h->file_version >= 7) {
        std::uint16_t longest;
        std::memcpy(&longest, amx->image + h->nametable, 2);
        *length = longest;
    } else {
        *length = h->defsize - 4;
    }
    return AMX_ERROR_NONE;
}

int amx_NumNatives(AMX* amx, int* count)
{
    *count = nativesTable(amx).count;
    return AMX_ERROR_NONE;
}

int amx_CountPublics(AMX* amx, int* count)
{
    *count = publicsTable(amx).count;
    return AMX_ERROR_NONE;
}

int amx_NumPubVars(AMX* amx, int* count)
{
    *count = pubvarsTable(amx).count;
    return AMX_ERROR_NONE;
}

int amx_NumTags(AMX* amx, int* count)
{
    // Files before version 5 give a count of 0 along with the version error.
    if (header(amx)->file_version < 5) {
        *count = 0;
        return AMX_ERROR_VERSION;
    }
    *count = tagsTable(amx).count;
    return AMX_ERROR_NONE;
}

namespace {
// Shared by the lookups by index. name and value may each be null; on a bad index neither is
// written.
int getEntry(AMX* amx, const TableView& t, int index, char* name, cell* value)
{
    if (index < 0 || index >= t.count)
        return AMX_ERROR_INDEX;
    copyName(name, entryName(amx, t, index));
    if (value)
        *value = entryValue(amx, t, index);
    return AMX_ERROR_NONE;
}

// A binary search, so the table must be sorted in strcmp order. With 5 entries it looks at index 2
// first, then goes on in 0 to 1 or 3 to 4. On a miss index is left untouched.
int searchByName(AMX* amx, const TableView& t, const char* name, int* index)
{
    int low = 0, high = t.count - 1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        const int cmp = std::strcmp(entryName(amx, t, mid), name);
        if (cmp == 0) {
            *index = mid;
            return AMX_ERROR_NONE;
        }
        if (cmp > 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return AMX_ERROR_NOT_FOUND;
}
} // namespace

int amx_GetNative(AMX* amx, int index, char* name) { return getEntry(amx, nativesTable(amx), index, name, nullptr); }

int amx_GetPublic(AMX* amx, int index, char* name) { return getEntry(amx, publicsTable(amx), index, name, nullptr); }

int amx_GetPubVar(AMX* amx, int index, char* name, cell* address)
{
    return getEntry(amx, pubvarsTable(amx), index, name, address);
}

int amx_GetTag(AMX* amx, int index, char* name, cell* tag_id)
{
    if (header(amx)->file_version < 5) {
        if (name)
            *name = '\0';
        if (tag_id)
            *tag_id = 0;
        return AMX_ERROR_VERSION;
    }
    return getEntry(amx, tagsTable(amx), index, name, tag_id);
}

// Sets index to INT_MAX before the search, so that value remains when the name is not found.
int amx_LookupPublic(AMX* amx, const char* name, int* index)
{
    *index = INT_MAX;
    return searchByName(amx, publicsTable(amx), name, index);
}

int amx_LookupPubVar(AMX* amx, const char* name, cell* address)
{
    *address = 0;
    TableView t = pubvarsTable(amx);
    int index = 0;
    // On a miss address keeps the 0 stored above, so the return code is what tells a missing
    // variable from one at address 0.
    if (int err = searchByName(amx, t, name, &index))
        return err;
    *address = entryValue(amx, t, index);
    return AMX_ERROR_NONE;
}

// Goes through the table row by row, because natives are not assumed to be sorted by name.
int amx_LookupNative(AMX* amx, const char* name, int* index)
{
    TableView t = nativesTable(amx);
    for (int i = 0; i < t.count; ++i) {
        if (std::strcmp(entryName(amx, t, i), name) == 0) {
            *index = i;
            return AMX_ERROR_NONE;
        }
    }
    *index = INT_MAX;
    return AMX_ERROR_NOT_FOUND;
}

// A binary search on the tag id, so the table must be in ascending id order. On a miss name
// becomes an empty string.
int amx_FindTagId(AMX* amx, cell tag_id, char* name)
{
    TableView t = tagsTable(amx);
    int low = 0, high = t.count - 1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        const cell id = entryValue(amx, t, mid);
        if (id == tag_id) {
            copyName(name, entryName(amx, t, mid));
            return AMX_ERROR_NONE;
        }
        if (id > tag_id)
            high = mid - 1;
        else
            low = mid + 1;
    }
    if (name)
        *name = '\0';
    return AMX_ERROR_NOT_FOUND;
}

// Binds natives by name and can be called once per library: a native already bound is skipped, so
// the first binding stays. With count -1 the rows must end with a null name. Null rows bind
// nothing and just report whether a native is still unbound.
int amx_Register(AMX* amx, const AMXNativeBinding* rows, int count)
{
    AMXPrepared* p = amx->prepared;
    if (!p)
        return AMX_ERROR_INIT;
    TableView t = nativesTable(amx);
    bool missing = false;
    for (int i = 0; i < t.count; ++i) {
        if (p->natives[static_cast<std::size_t>(i)])
            continue;
        const char* name = entryName(amx, t, i);
        AMXNativeFunction found = nullptr;
        for (int r = 0; rows && (count == -1 || r < count) && rows[r].name; ++r) {
            if (std::strcmp(rows[r].name, name) == 0) {
                found = rows[r].func;
                break;
            }
        }
        if (found)
            p->natives[static_cast<std::size_t>(i)] = found;
        else
            missing = true;
    }
    // This is not final: a later call with more rows can bind the rest and set the flag.
    if (missing) {
        amx->flags &= ~AMX_STATE_NATIVES_BOUND;
        return AMX_ERROR_NOT_FOUND;
    }
    amx->flags |= AMX_STATE_NATIVES_BOUND;
    return AMX_ERROR_NONE;
}

// Returns the same static row each time, so it must be used before the next call overwrites it. No
// null-name row follows it, so amx_Register needs a count of 1 with it.
AMXNativeBinding* amx_MakeNativeBinding(const char* name, AMXNativeFunction func)
{
    static AMXNativeBinding row;
    row.name = name;
    row.func = func;
    return &row;
}

int amx_Callback(AMX* amx, cell index, cell* result, const cell* params)
{
    AMXPrepared* p = amx->prepared;
    if (!p || index < 0 || static_cast<std::size_t>(index) >= p->natives.size())
        return AMX_ERROR_INDEX;
    AMXNativeFunction f = p->natives[static_cast<std::size_t>(index)];
    if (!f)
        return AMX_ERROR_NOT_FOUND;
    // Rewrite a SYSREQ.C site into a direct call, so later passes skip this dispatcher.
    const ucell cip = static_cast<ucell>(amx->cip);
    if (amx->direct_call_handler && !p->code.empty() && cip % 4 == 0 && cip / 4 >= 2 &&
        cip / 4 < p->code.size()) {
        // cip is taken to point just past the two-cell instruction: at cip 48, cell 12, the opcode
        // is in slot 10 and its operand in slot 11.
        Slot* site = p->code.data() + cip / 4 - 2;
        // Both the handler and the index must match, so a call that came from another kind of
        // instruction changes nothing.
        if (site[0] == p->sysreqC && static_cast<cell>(site[1]) == index) {
            site[0] = p->sysreqD;
            site[1] = reinterpret_cast<Slot>(f);
        }
    }
    // Cleared before the call, because a native reports failure by setting amx->error, and that
    // value is returned.
    amx->error = AMX_ERROR_NONE;
    *result = f(amx, params);
    return amx->error;
}

// Call sites that amx_Callback has already rewritten go straight to their native and do not reach
// a callback set later.
int amx_SetCallback(AMX* amx, AMXCallback callback)
{
    amx->callback = callback;
    return AMX_ERROR_NONE;
}

int amx_SetDebugHook(AMX* amx, AMXDebugHook hook)
{
    amx->debug_hook = hook;
    return AMX_ERROR_NONE;
}

// True on a little-endian host, where the low byte 0xFF of 0x00FF is stored first.
bool check_endian()
{
    std::uint16_t v = 0x00FF;
    unsigned char first;
    std::memcpy(&first, &v, 1);
    return first == 0xFF;
}

// These leave the value as it is: no bytes need swapping on a little-endian host.
void amx_Align16(std::uint16_t*) {}
void amx_Align32(std::uint32_t*) {}
