#include "amx.h"
#include "amxopcodes.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

// One slot of prepared code: a handler reference, an operand, or an absolute code position.
typedef std::intptr_t Slot;

struct AMXPrepared {
    int refs = 1;
    std::vector<Slot> code;            // one slot per code cell, then an end slot
    std::vector<std::uint8_t> starts;  // 1 where an instruction starts
    std::vector<AMXNativeFunction> natives; // bound functions; the file's values are never used
    cell codeSize = 0;                 // bytes
    cell stackTop = 0;                 // STP
    cell heapBottom = 0;
    Slot sysreqC = 0;                  // handler references the binding patch compares and writes
    Slot sysreqD = 0;
};

namespace {

constexpr int kHeaderSize = static_cast<int>(sizeof(AMXProgramHeader));
constexpr cell kStackMargin = 64; // bytes that must stay free between heap and stack

inline cell readCell(const void* p)
{
    cell v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void writeCell(void* p, cell v) { std::memcpy(p, &v, sizeof v); }

inline const AMXProgramHeader* header(const AMX* amx)
{
    return reinterpret_cast<const AMXProgramHeader*>(amx->image);
}

inline unsigned char* dataSection(const AMX* amx)
{
    return amx->separate_data ? amx->separate_data : amx->image + header(amx)->dat;
}

void releasePrepared(AMXPrepared*& p)
{
    if (p && --p->refs == 0)
        delete p;
    p = nullptr;
}

// ---- tables ----

struct TableView {
    std::int32_t offset = 0;
    int count = 0;
};

TableView table(const AMXProgramHeader* h, std::int32_t begin, std::int32_t end)
{
    TableView t;
    t.offset = begin;
    t.count = (end > begin && h->defsize > 0) ? (end - begin) / h->defsize : 0;
    return t;
}

std::int32_t tagTableEnd(const AMXProgramHeader* h) { return h->file_version >= 7 ? h->nametable : h->cod; }

TableView publicsTable(const AMX* a) { auto h = header(a); return table(h, h->publics, h->natives); }
TableView nativesTable(const AMX* a) { auto h = header(a); return table(h, h->natives, h->libraries); }
TableView pubvarsTable(const AMX* a) { auto h = header(a); return table(h, h->pubvars, h->tags); }
TableView tagsTable(const AMX* a) { auto h = header(a); return table(h, h->tags, tagTableEnd(h)); }

const unsigned char* entryAt(const AMX* amx, const TableView& t, int index)
{
    return amx->image + t.offset + index * header(amx)->defsize;
}

cell entryValue(const AMX* amx, const TableView& t, int index) { return readCell(entryAt(amx, t, index)); }

const char* entryName(const AMX* amx, const TableView& t, int index)
{
    const unsigned char* e = entryAt(amx, t, index);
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
    if (static_cast<std::int64_t>(h->memory_size) - 4 < h->hea || static_cast<std::int64_t>(h->memory_size) - h->dat < 8)
        return AMX_ERROR_FORMAT;
    if (compact ? h->size < h->cod : h->size != h->hea)
        return AMX_ERROR_FORMAT;

    int maxLen = 19;
    if (h->defsize == 8) {
        std::uint16_t declared;
        std::memcpy(&declared, image + h->nametable, 2);
        maxLen = declared;
    }
    const std::int32_t bounds[][2] = {{h->publics, h->natives}, {h->natives, h->libraries}, {h->libraries, h->pubvars},
                                      {h->pubvars, h->tags},    {h->tags, tagsEnd}};
    for (const auto& b : bounds) {
        TableView t = table(h, b[0], b[1]);
        for (int i = 0; i < t.count; ++i)
            if (!nameIsValid(image, h, image + t.offset + i * h->defsize, maxLen))
                return AMX_ERROR_FORMAT;
    }
    const std::int32_t codeSize = h->dat - h->cod;
    auto inCode = [codeSize](std::int32_t a) { return a >= 0 && a < codeSize && a % 4 == 0; };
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
    auto flush = [&]() {
        while (ringCount > 0 && ring[ringStart].pos >= read) {
            writeCell(image + ring[ringStart].pos, ring[ringStart].value);
            ringStart = (ringStart + 1) % 64;
            --ringCount;
        }
    };
    while (read > start) {
        std::int64_t first = read - 1;
        while (first > start && (image[first - 1] & 0x80))
            --first;
        const std::int64_t len = read - first;
        if (len > 5)
            return AMX_ERROR_FORMAT;
        ucell value = (image[first] & 0x40) ? ~0u : 0u;
        for (std::int64_t i = first; i < read; ++i)
            value = (value << 7) | (image[i] & 0x7F);
        read = first;
        write -= 4;
        if (write < start)
            return AMX_ERROR_FORMAT; // more cells than fit
        flush();
        if (write >= read && ringCount == 0) {
            writeCell(image + write, static_cast<cell>(value));
        } else {
            if (ringCount == 64)
                return AMX_ERROR_FORMAT;
            ring[(ringStart + ringCount) % 64] = {write, static_cast<cell>(value)};
            ++ringCount;
        }
    }
    read = start;
    flush();
    if (write != start)
        return AMX_ERROR_FORMAT; // fewer cells than needed
    return AMX_ERROR_NONE;
}

int runMachine(AMX* amx, cell* result, int index, const void* const** handlerTable);

// Pairs of instructions that one handler runs with a single dispatch. The second instruction
// keeps its own slot, so a jump to it still works; none of them needs the code position.
#define AMX_FUSED_PAIRS(X) \
    X(LOAD_S_PRI, LOAD_S_ALT) \
    X(LOAD_S_PRI, CONST_ALT) \
    X(ADD, STOR_S_PRI) \
    X(INC_S, JUMP) \
    X(PUSH_C, CALL) \
    X(PUSH_PRI, PUSH_C)

// Loop tests: a local against a constant, then a signed conditional jump.
#define AMX_FUSED_TESTS(X) X(JSLESS, <) X(JSLEQ, <=) X(JSGRTR, >) X(JSGEQ, >=)

enum FusedPair : int {
#define AMX_FUSED_ENUM(a, b) FUSED_##a##_##b,
#define AMX_FUSED_TEST_ENUM(jump, cmp) FUSED_TEST_##jump,
    AMX_FUSED_PAIRS(AMX_FUSED_ENUM)
    AMX_FUSED_TESTS(AMX_FUSED_TEST_ENUM)
#undef AMX_FUSED_TEST_ENUM
#undef AMX_FUSED_ENUM
    FUSED_COUNT
};

// The fused handler for the instructions at `at` (one past the last is allowed), or -1.
int fusedHandler(const std::vector<std::pair<std::size_t, cell>>& opcodes, std::size_t at)
{
    auto op = [&](std::size_t k) { return at + k < opcodes.size() ? opcodes[at + k].second : -1; };
    if (op(0) == AMX_OP_LOAD_S_PRI && op(1) == AMX_OP_CONST_ALT) {
#define AMX_FUSED_TEST_MATCH(jump, cmp) \
        if (op(2) == AMX_OP_##jump) \
            return FUSED_TEST_##jump;
        AMX_FUSED_TESTS(AMX_FUSED_TEST_MATCH)
#undef AMX_FUSED_TEST_MATCH
    }
#define AMX_FUSED_MATCH(a, b) \
    if (op(0) == AMX_OP_##a && op(1) == AMX_OP_##b) \
        return FUSED_##a##_##b;
    AMX_FUSED_PAIRS(AMX_FUSED_MATCH)
#undef AMX_FUSED_MATCH
    return -1;
}

// Turns the code into threaded slots. Every jump, call, switch and case-table target must be
// the start of an instruction; a case table must be whole; a switch must point at a case table.
int prepareCode(AMX* amx)
{
    AMXPrepared* p = amx->prepared;
    const AMXProgramHeader* h = header(amx);
    amx->flags = AMX_STATE_PREPARING;
    amx->direct_call_handler = nullptr;
    const void* const* handlers = nullptr;
    runMachine(amx, nullptr, 0, &handlers);
    const void* invalid = handlers[AMX_OPCODE_COUNT];
    p->sysreqC = reinterpret_cast<Slot>(handlers[AMX_OP_SYSREQ_C]);
    p->sysreqD = reinterpret_cast<Slot>(handlers[AMX_OP_SYSREQ_D]);
    if (!(amx->flags & AMX_STATE_MACHINE_CODE))
        amx->direct_call_handler = handlers[AMX_OP_SYSREQ_D];

    const std::size_t cells = static_cast<std::size_t>(p->codeSize / 4);
    const unsigned char* code = amx->image + h->cod;
    std::vector<Slot>& out = p->code;
    out.assign(cells + 1, 0);
    p->starts.assign(cells + 1, 0);
    struct Fixup {
        std::size_t slot;
        cell target;
        bool caseTable;
    };
    std::vector<Fixup> fixups;
    std::vector<std::pair<std::size_t, cell>> opcodes; // (slot, opcode) of every instruction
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
        if (f.target < 0 || f.target % 4 != 0 || f.target >= p->codeSize || !p->starts[f.target / 4])
            return fail();
        if (f.caseTable && out[f.target / 4] != reinterpret_cast<Slot>(handlers[AMX_OP_CASETBL]))
            return fail();
        out[f.slot] = reinterpret_cast<Slot>(out.data() + f.target / 4);
    }
    out[cells] = reinterpret_cast<Slot>(invalid); // running off the end of the code
    for (std::size_t k = 0; k < opcodes.size(); ++k) {
        const int fused = fusedHandler(opcodes, k);
        if (fused >= 0)
            out[opcodes[k].first] = reinterpret_cast<Slot>(handlers[AMX_OPCODE_COUNT + 1 + fused]);
    }
    amx->flags &= ~AMX_STATE_PREPARING;
    amx->flags |= AMX_STATE_PREPARED;
    return AMX_ERROR_NONE;
}

int checkVersion(const AMX* amx)
{
    if (!amx || !amx->image || header(amx)->magic != AMX_MAGIC)
        return AMX_ERROR_FORMAT;
    if (header(amx)->file_version > AMX_MACHINE_VERSION || header(amx)->required_version < AMX_MIN_FILE_VERSION)
        return AMX_ERROR_VERSION;
    return AMX_ERROR_NONE;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Loading

int amx_Init(AMX* amx, void* program)
{
    if (!amx || !program)
        return AMX_ERROR_FORMAT;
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
    if (int err = checkLayout(image, h))
        return err;
    if (h->flags & AMX_HEADER_COMPACT)
        if (int err = expandCompact(image, h))
            return err;

    releasePrepared(amx->prepared);
    auto* p = new (std::nothrow) AMXPrepared;
    if (!p)
        return AMX_ERROR_OUT_OF_MEMORY;
    try {
        p->natives.assign(static_cast<std::size_t>(table(h, h->natives, h->libraries).count), nullptr);
    } catch (const std::bad_alloc&) {
        delete p;
        return AMX_ERROR_OUT_OF_MEMORY;
    }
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
    try {
        prepareCode(amx); // an invalid program stays unprepared; amx_Exec refuses it
    } catch (const std::bad_alloc&) {
        amx->flags &= ~(AMX_STATE_PREPARING | AMX_STATE_PREPARED);
    }
    return AMX_ERROR_NONE;
}

int amx_Terminate(AMX* amx)
{
    if (amx)
        releasePrepared(amx->prepared);
    return AMX_ERROR_NONE;
}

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
    std::memcpy(data, dataSection(source), static_cast<std::size_t>(h->hea - h->dat));
    writeCell(target->separate_data + target->stack_top, 0);
    return AMX_ERROR_NONE;
}

int amx_ReadFlags(AMX* amx, std::uint16_t* flags)
{
    if (flags)
        *flags = 0;
    if (int err = checkVersion(amx))
        return err;
    if (flags)
        *flags = static_cast<std::uint16_t>(header(amx)->flags);
    return AMX_ERROR_NONE;
}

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

int amx_PrepareMachineCode(AMX*, void*, void*) { return AMX_ERROR_MACHINE_CODE; }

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
    if (header(amx)->file_version < 5) {
        *count = 0;
        return AMX_ERROR_VERSION;
    }
    *count = tagsTable(amx).count;
    return AMX_ERROR_NONE;
}

namespace {
int getEntry(AMX* amx, const TableView& t, int index, char* name, cell* value)
{
    if (index < 0 || index >= t.count)
        return AMX_ERROR_INDEX;
    copyName(name, entryName(amx, t, index));
    if (value)
        *value = entryValue(amx, t, index);
    return AMX_ERROR_NONE;
}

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
    if (int err = searchByName(amx, t, name, &index))
        return err;
    *address = entryValue(amx, t, index);
    return AMX_ERROR_NONE;
}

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
    if (missing) {
        amx->flags &= ~AMX_STATE_NATIVES_BOUND;
        return AMX_ERROR_NOT_FOUND;
    }
    amx->flags |= AMX_STATE_NATIVES_BOUND;
    return AMX_ERROR_NONE;
}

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
        Slot* site = p->code.data() + cip / 4 - 2;
        if (site[0] == p->sysreqC && static_cast<cell>(site[1]) == index) {
            site[0] = p->sysreqD;
            site[1] = reinterpret_cast<Slot>(f);
        }
    }
    amx->error = AMX_ERROR_NONE;
    *result = f(amx, params);
    return amx->error;
}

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

bool check_endian()
{
    std::uint16_t v = 0x00FF;
    unsigned char first;
    std::memcpy(&first, &v, 1);
    return first == 0xFF;
}

void amx_Align16(std::uint16_t*) {}
void amx_Align32(std::uint32_t*) {}

// ---------------------------------------------------------------------------------------------
// The interpreter

#ifdef KESTREL_FUZZING
static long g_instructionBudget = -1; // fuzz builds only: every run ends
void amx_SetInstructionBudget(long budget) { g_instructionBudget = budget; }
#endif

namespace {

inline cell addWrap(cell a, cell b) { return static_cast<cell>(static_cast<ucell>(a) + static_cast<ucell>(b)); }
inline cell subWrap(cell a, cell b) { return static_cast<cell>(static_cast<ucell>(a) - static_cast<ucell>(b)); }
inline cell mulWrap(cell a, cell b) { return static_cast<cell>(static_cast<ucell>(a) * static_cast<ucell>(b)); }
// Shift counts of 32 or more (or negative) shift every bit out.
inline cell shiftLeft(cell v, cell n) { return static_cast<ucell>(n) >= 32 ? 0 : static_cast<cell>(static_cast<ucell>(v) << n); }
inline cell shiftRight(cell v, cell n) { return static_cast<ucell>(n) >= 32 ? 0 : static_cast<cell>(static_cast<ucell>(v) >> n); }
inline cell shiftRightSigned(cell v, cell n) { return static_cast<ucell>(n) >= 32 ? (v < 0 ? -1 : 0) : v >> n; }

// Floored division; the smallest cell divided by -1 wraps to itself with remainder 0.
inline void floorDivide(cell dividend, cell divisor, cell& quotient, cell& remainder)
{
    const std::int64_t a = dividend, b = divisor;
    const std::int64_t r = ((a % b) + b) % b;
    quotient = static_cast<cell>(static_cast<ucell>(static_cast<std::uint64_t>((a - r) / b)));
    remainder = static_cast<cell>(r);
}

struct Continuation {
    cell cip, frame, pri, alt, resetStack, resetHeap;
};

#if defined(__GNUC__) && !defined(AMX_SWITCH_DISPATCH)
#define AMX_THREADED 1
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#ifdef __clang__
#pragma GCC diagnostic ignored "-Wgnu-label-as-value"
#endif
#endif

int runMachine(AMX* amx, cell* result, int index, const void* const** handlerTable)
{
#ifdef AMX_THREADED
#define AMX_HANDLER(num, name, text, shape) &&op_##name,
#define AMX_FUSED_HANDLER(a, b) &&fused_##a##_##b,
#define AMX_FUSED_TEST_HANDLER(jump, cmp) &&fused_test_##jump,
    static const void* const handlers[] = {AMX_OPCODES(AMX_HANDLER) &&op_invalid,
                                           AMX_FUSED_PAIRS(AMX_FUSED_HANDLER) AMX_FUSED_TESTS(AMX_FUSED_TEST_HANDLER)};
#undef AMX_FUSED_TEST_HANDLER
#undef AMX_FUSED_HANDLER
#undef AMX_HANDLER
#else
#define AMX_HANDLER(num, name, text, shape) reinterpret_cast<const void*>(static_cast<std::intptr_t>(num)),
#define AMX_FUSED_HANDLER(a, b) \
    reinterpret_cast<const void*>(static_cast<std::intptr_t>(AMX_OPCODE_COUNT + 1 + FUSED_##a##_##b)),
#define AMX_FUSED_TEST_HANDLER(jump, cmp) \
    reinterpret_cast<const void*>(static_cast<std::intptr_t>(AMX_OPCODE_COUNT + 1 + FUSED_TEST_##jump)),
    static const void* const handlers[] = {AMX_OPCODES(AMX_HANDLER) reinterpret_cast<const void*>(
        static_cast<std::intptr_t>(AMX_OPCODE_COUNT)), AMX_FUSED_PAIRS(AMX_FUSED_HANDLER)
        AMX_FUSED_TESTS(AMX_FUSED_TEST_HANDLER)};
#undef AMX_FUSED_TEST_HANDLER
#undef AMX_FUSED_HANDLER
#undef AMX_HANDLER
#endif
    static_assert(sizeof handlers / sizeof handlers[0] == AMX_OPCODE_COUNT + 1 + FUSED_COUNT,
                  "one handler per opcode, the invalid one, then the fused pairs");
    if (handlerTable) {
        *handlerTable = handlers;
        return AMX_ERROR_NONE;
    }
    // The handler table is handed out internally; a cell cannot hold its address here.
    if (amx->flags & AMX_STATE_PREPARING)
        return AMX_ERROR_NONE;
    if (!amx->callback)
        return AMX_ERROR_NO_CALLBACK;
    if (!(amx->flags & AMX_STATE_NATIVES_BOUND))
        return AMX_ERROR_NOT_FOUND;
    AMXPrepared* const p = amx->prepared;
    if (!(amx->flags & AMX_STATE_PREPARED) || !p || p->code.empty())
        return AMX_ERROR_INIT;

    const Slot* const base = p->code.data();
    unsigned char* const data = dataSection(amx);
    const ucell lastCell = static_cast<ucell>(p->stackTop - 4); // highest address a cell access may use
    // Values the hot handlers never need are read from the side table, to keep registers free.
#define STP (p->stackTop)
#define HEAP_BOTTOM (p->heapBottom)
    auto isTarget = [p](std::int64_t a) {
        return a >= 0 && a < static_cast<std::int64_t>(p->codeSize) && a % 4 == 0 && p->starts[static_cast<std::size_t>(a / 4)];
    };

    cell pri = 0, alt = 0, frm = 0;
    cell stk = amx->stack_ptr, hea = amx->heap_top;
    cell resetStk = stk, resetHea = hea;
    std::int64_t start = 0;
    const bool continuing = index == AMX_EXEC_CONTINUE;
    if (continuing) {
        if (!amx->sleeping)
            return AMX_ERROR_INDEX;
        frm = amx->frame;
        pri = amx->saved_pri;
        alt = amx->saved_alt;
        resetStk = amx->reset_stack;
        resetHea = amx->reset_heap;
        start = amx->cip;
        if (start != static_cast<std::int64_t>(p->codeSize) && !isTarget(start))
            return AMX_ERROR_INDEX;
    } else if (index == AMX_EXEC_MAIN) {
        start = header(amx)->main_entry;
        if (start < 0)
            return AMX_ERROR_INDEX;
    } else if (index < 0 || index >= publicsTable(amx).count) {
        return AMX_ERROR_INDEX;
    } else {
        start = entryValue(amx, publicsTable(amx), index);
    }
    if (!continuing && !isTarget(start))
        return AMX_ERROR_INDEX;
    if (stk > STP)
        return AMX_ERROR_STACK_LOW;
    if (hea < HEAP_BOTTOM)
        return AMX_ERROR_HEAP_LOW;
    if (!continuing) {
        if (static_cast<std::int64_t>(hea) + kStackMargin > static_cast<std::int64_t>(stk) - 8) {
            amx->param_count = 0;
            return AMX_ERROR_STACK_HEAP;
        }
        resetStk = addWrap(resetStk, 4 * amx->param_count);
        stk -= 4;
        writeCell(data + stk, 4 * amx->param_count);
        stk -= 4;
        writeCell(data + stk, 0);
        amx->param_count = 0;
    } else if (static_cast<std::int64_t>(hea) + kStackMargin > stk) {
        return AMX_ERROR_STACK_HEAP;
    }

    // A call made while another run sleeps must not cost the sleeper its continuation.
    const bool nested = !continuing && amx->sleeping;
    const Continuation saved{amx->cip, amx->frame, amx->saved_pri, amx->saved_alt, amx->reset_stack, amx->reset_heap};
    amx->sleeping = 0;

    const Slot* ip = base + start / 4;
    int rc = AMX_ERROR_NONE;
    cell op, addr, value;

#define OPERAND() static_cast<cell>(*ip++)
#define CIP() static_cast<cell>((ip - base) * 4)
#define FAIL(code)                                                                                                     \
    do {                                                                                                               \
        rc = (code);                                                                                                   \
        goto fail_reset;                                                                                               \
    } while (0)
#define FAIL_KEEP(code)                                                                                                \
    do {                                                                                                               \
        rc = (code);                                                                                                   \
        goto fail_keep;                                                                                                \
    } while (0)
    // A cell address must lie inside the memory and outside the free gap between heap and stack.
#define CHECK_ADDR(a)                                                                                                  \
    if (static_cast<ucell>(a) > lastCell ||                                                                            \
        static_cast<ucell>(a) - static_cast<ucell>(hea) < static_cast<ucell>(stk) - static_cast<ucell>(hea))          \
    FAIL(AMX_ERROR_MEMORY_ACCESS)
#define LOAD(a) readCell(data + static_cast<ucell>(a))
#define STORE(a, v) writeCell(data + static_cast<ucell>(a), (v))
#define PUSH(v)                                                                                                        \
    do {                                                                                                               \
        if (static_cast<ucell>(stk - hea) < 4u)                                                                        \
            FAIL(AMX_ERROR_STACK_HEAP);                                                                                \
        stk -= 4;                                                                                                      \
        STORE(stk, (v));                                                                                               \
    } while (0)
#define POP(v)                                                                                                         \
    do {                                                                                                               \
        if (static_cast<ucell>(stk) > lastCell)                                                                        \
            FAIL(AMX_ERROR_STACK_LOW);                                                                                 \
        (v) = LOAD(stk);                                                                                               \
        stk += 4;                                                                                                      \
    } while (0)
#define JUMP_IF(cond)                                                                                                  \
    do {                                                                                                               \
        if (cond)                                                                                                      \
            ip = reinterpret_cast<const Slot*>(*ip);                                                                   \
        else                                                                                                           \
            ++ip;                                                                                                      \
    } while (0)
#define SAVE_FOR_SLEEP()                                                                                               \
    do {                                                                                                               \
        amx->saved_pri = pri;                                                                                          \
        amx->saved_alt = alt;                                                                                          \
        amx->reset_stack = resetStk;                                                                                   \
        amx->reset_heap = resetHea;                                                                                    \
        amx->sleeping = 1;                                                                                             \
        rc = AMX_ERROR_SLEEP;                                                                                          \
        goto finish;                                                                                                   \
    } while (0)

#ifdef KESTREL_FUZZING
#define BUDGET()                                                                                                       \
    if (g_instructionBudget >= 0 && --g_instructionBudget < 0)                                                         \
    FAIL(AMX_ERROR_EXIT)
#else
#define BUDGET()
#endif

#ifdef AMX_THREADED
#define OPCODE(name) op_##name:
#define NEXT()                                                                                                         \
    do {                                                                                                               \
        BUDGET();                                                                                                      \
        goto* reinterpret_cast<void*>(*ip++);                                                                    \
    } while (0)
    NEXT();
#else
#define OPCODE(name) case AMX_OP_##name:
#define NEXT() goto dispatch
dispatch:
    BUDGET();
    switch (*ip++) {
#endif

    OPCODE(LOAD_PRI) addr = OPERAND(); CHECK_ADDR(addr); pri = LOAD(addr); NEXT();
    OPCODE(LOAD_ALT) addr = OPERAND(); CHECK_ADDR(addr); alt = LOAD(addr); NEXT();
    OPCODE(LOAD_S_PRI) addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); pri = LOAD(addr); NEXT();
    OPCODE(LOAD_S_ALT) addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); alt = LOAD(addr); NEXT();
    OPCODE(LREF_PRI) addr = OPERAND(); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); pri = LOAD(addr); NEXT();
    OPCODE(LREF_ALT) addr = OPERAND(); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); alt = LOAD(addr); NEXT();
    OPCODE(LREF_S_PRI)
        addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); pri = LOAD(addr); NEXT();
    OPCODE(LREF_S_ALT)
        addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); alt = LOAD(addr); NEXT();
    OPCODE(LOAD_I) CHECK_ADDR(pri); pri = LOAD(pri); NEXT();
    OPCODE(LODB_I)
        op = OPERAND();
        CHECK_ADDR(pri);
        if (op == 1) {
            pri = data[static_cast<ucell>(pri)];
        } else if (op == 2) {
            std::uint16_t half;
            std::memcpy(&half, data + static_cast<ucell>(pri), 2);
            pri = half;
        } else if (op == 4) {
            pri = LOAD(pri);
        }
        NEXT();
    OPCODE(CONST_PRI) pri = OPERAND(); NEXT();
    OPCODE(CONST_ALT) alt = OPERAND(); NEXT();
    OPCODE(ADDR_PRI) pri = addWrap(frm, OPERAND()); NEXT();
    OPCODE(ADDR_ALT) alt = addWrap(frm, OPERAND()); NEXT();
    OPCODE(STOR_PRI) addr = OPERAND(); CHECK_ADDR(addr); STORE(addr, pri); NEXT();
    OPCODE(STOR_ALT) addr = OPERAND(); CHECK_ADDR(addr); STORE(addr, alt); NEXT();
    OPCODE(STOR_S_PRI) addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); STORE(addr, pri); NEXT();
    OPCODE(STOR_S_ALT) addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); STORE(addr, alt); NEXT();
    OPCODE(SREF_PRI) addr = OPERAND(); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); STORE(addr, pri); NEXT();
    OPCODE(SREF_ALT) addr = OPERAND(); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); STORE(addr, alt); NEXT();
    OPCODE(SREF_S_PRI)
        addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); STORE(addr, pri); NEXT();
    OPCODE(SREF_S_ALT)
        addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); addr = LOAD(addr); CHECK_ADDR(addr); STORE(addr, alt); NEXT();
    OPCODE(STOR_I) CHECK_ADDR(alt); STORE(alt, pri); NEXT();
    OPCODE(STRB_I)
        op = OPERAND();
        CHECK_ADDR(alt);
        if (op == 1) {
            data[static_cast<ucell>(alt)] = static_cast<unsigned char>(pri);
        } else if (op == 2) {
            const auto half = static_cast<std::uint16_t>(pri);
            std::memcpy(data + static_cast<ucell>(alt), &half, 2);
        } else if (op == 4) {
            STORE(alt, pri);
        }
        NEXT();
    OPCODE(LIDX) addr = addWrap(alt, mulWrap(pri, 4)); CHECK_ADDR(addr); pri = LOAD(addr); NEXT();
    OPCODE(LIDX_B) addr = addWrap(alt, shiftLeft(pri, OPERAND())); CHECK_ADDR(addr); pri = LOAD(addr); NEXT();
    OPCODE(IDXADDR) pri = addWrap(alt, mulWrap(pri, 4)); NEXT();
    OPCODE(IDXADDR_B) pri = addWrap(alt, shiftLeft(pri, OPERAND())); NEXT();
    OPCODE(ALIGN_PRI) op = OPERAND(); if (op <= 3) pri ^= subWrap(4, op); NEXT();
    OPCODE(ALIGN_ALT) op = OPERAND(); if (op <= 3) alt ^= subWrap(4, op); NEXT();
    OPCODE(LCTRL)
        switch (OPERAND()) {
        case 0: pri = header(amx)->cod; break;
        case 1: pri = header(amx)->dat; break;
        case 2: pri = hea; break;
        case 3: pri = STP; break;
        case 4: pri = stk; break;
        case 5: pri = frm; break;
        case 6: pri = CIP(); break;
        default: break;
        }
        NEXT();
    OPCODE(SCTRL)
        // Registers set from a script keep the machine's invariants: heap and stack inside the
        // memory with the margin between them, jumps to instruction starts.
        switch (OPERAND()) {
        case 2:
            if (pri % 4 != 0)
                FAIL(AMX_ERROR_MEMORY_ACCESS);
            if (pri < HEAP_BOTTOM)
                FAIL(AMX_ERROR_HEAP_LOW);
            if (static_cast<std::int64_t>(pri) + kStackMargin > stk)
                FAIL(AMX_ERROR_STACK_HEAP);
            hea = pri;
            break;
        case 4:
            if (pri % 4 != 0)
                FAIL(AMX_ERROR_MEMORY_ACCESS);
            if (pri > STP)
                FAIL(AMX_ERROR_STACK_LOW);
            if (static_cast<std::int64_t>(hea) + kStackMargin > pri)
                FAIL(AMX_ERROR_STACK_HEAP);
            stk = pri;
            break;
        case 5: frm = pri; break;
        case 6:
            if (!isTarget(pri))
                FAIL(AMX_ERROR_MEMORY_ACCESS);
            ip = base + pri / 4;
            break;
        default: break;
        }
        NEXT();
    OPCODE(MOVE_PRI) pri = alt; NEXT();
    OPCODE(MOVE_ALT) alt = pri; NEXT();
    OPCODE(XCHG) value = pri; pri = alt; alt = value; NEXT();
    OPCODE(PUSH_PRI) PUSH(pri); NEXT();
    OPCODE(PUSH_ALT) PUSH(alt); NEXT();
    OPCODE(PUSH_R)
        op = OPERAND();
        if (op > 0) {
            if (static_cast<std::int64_t>(stk) - 4 * static_cast<std::int64_t>(op) < hea)
                FAIL(AMX_ERROR_STACK_HEAP);
            while (op-- > 0) {
                stk -= 4;
                STORE(stk, pri);
            }
        }
        NEXT();
    OPCODE(PUSH_C) value = OPERAND(); PUSH(value); NEXT();
    OPCODE(PUSH) addr = OPERAND(); CHECK_ADDR(addr); value = LOAD(addr); PUSH(value); NEXT();
    OPCODE(PUSH_S) addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); value = LOAD(addr); PUSH(value); NEXT();
    OPCODE(POP_PRI) POP(pri); NEXT();
    OPCODE(POP_ALT) POP(alt); NEXT();
    // Stack and heap move by whole cells only, so natives always see aligned arguments.
    OPCODE(STACK) {
        op = OPERAND();
        if (op % 4 != 0)
            FAIL(AMX_ERROR_MEMORY_ACCESS);
        const std::int64_t next = static_cast<std::int64_t>(stk) + op;
        alt = stk;
        if (static_cast<std::int64_t>(hea) + kStackMargin > next)
            FAIL_KEEP(AMX_ERROR_STACK_HEAP);
        if (next > STP)
            FAIL_KEEP(AMX_ERROR_STACK_LOW);
        stk = static_cast<cell>(next);
        NEXT();
    }
    OPCODE(HEAP) {
        op = OPERAND();
        if (op % 4 != 0)
            FAIL(AMX_ERROR_MEMORY_ACCESS);
        const std::int64_t next = static_cast<std::int64_t>(hea) + op;
        alt = hea;
        if (next + kStackMargin > stk)
            FAIL_KEEP(AMX_ERROR_STACK_HEAP);
        if (next < HEAP_BOTTOM)
            FAIL_KEEP(AMX_ERROR_HEAP_LOW);
        hea = static_cast<cell>(next);
        NEXT();
    }
    OPCODE(PROC)
        if (static_cast<ucell>(stk - hea) < 4u)
            FAIL_KEEP(AMX_ERROR_STACK_HEAP);
        stk -= 4;
        STORE(stk, frm);
        frm = stk;
        if (static_cast<std::int64_t>(hea) + kStackMargin > stk)
            FAIL_KEEP(AMX_ERROR_STACK_HEAP);
        NEXT();
    OPCODE(RET)
        POP(frm);
        POP(addr);
        if (!isTarget(addr))
            FAIL(AMX_ERROR_MEMORY_ACCESS);
        ip = base + addr / 4;
        NEXT();
    OPCODE(RETN) {
        POP(frm);
        POP(addr);
        if (!isTarget(addr))
            FAIL(AMX_ERROR_MEMORY_ACCESS);
        if (static_cast<ucell>(stk) > lastCell)
            FAIL(AMX_ERROR_STACK_LOW);
        if (LOAD(stk) % 4 != 0)
            FAIL(AMX_ERROR_MEMORY_ACCESS);
        const std::int64_t next = static_cast<std::int64_t>(stk) + LOAD(stk) + 4;
        if (next > STP)
            FAIL(AMX_ERROR_STACK_LOW);
        if (next < hea)
            FAIL(AMX_ERROR_STACK_HEAP);
        stk = static_cast<cell>(next);
        ip = base + addr / 4;
        NEXT();
    }
    OPCODE(CALL) value = static_cast<cell>((ip + 1 - base) * 4); PUSH(value); ip = reinterpret_cast<const Slot*>(*ip); NEXT();
    OPCODE(JUMP) ip = reinterpret_cast<const Slot*>(*ip); NEXT();
    OPCODE(JREL) {
        op = OPERAND();
        const std::int64_t target = static_cast<std::int64_t>(CIP()) + op;
        if (!isTarget(target))
            FAIL(AMX_ERROR_MEMORY_ACCESS);
        ip = base + target / 4;
        NEXT();
    }
    OPCODE(JZER) JUMP_IF(pri == 0); NEXT();
    OPCODE(JNZ) JUMP_IF(pri != 0); NEXT();
    OPCODE(JEQ) JUMP_IF(pri == alt); NEXT();
    OPCODE(JNEQ) JUMP_IF(pri != alt); NEXT();
    OPCODE(JLESS) JUMP_IF(static_cast<ucell>(pri) < static_cast<ucell>(alt)); NEXT();
    OPCODE(JLEQ) JUMP_IF(static_cast<ucell>(pri) <= static_cast<ucell>(alt)); NEXT();
    OPCODE(JGRTR) JUMP_IF(static_cast<ucell>(pri) > static_cast<ucell>(alt)); NEXT();
    OPCODE(JGEQ) JUMP_IF(static_cast<ucell>(pri) >= static_cast<ucell>(alt)); NEXT();
    OPCODE(JSLESS) JUMP_IF(pri < alt); NEXT();
    OPCODE(JSLEQ) JUMP_IF(pri <= alt); NEXT();
    OPCODE(JSGRTR) JUMP_IF(pri > alt); NEXT();
    OPCODE(JSGEQ) JUMP_IF(pri >= alt); NEXT();
    OPCODE(SHL) pri = shiftLeft(pri, alt); NEXT();
    OPCODE(SHR) pri = shiftRight(pri, alt); NEXT();
    OPCODE(SSHR) pri = shiftRightSigned(pri, alt); NEXT();
    OPCODE(SHL_C_PRI) pri = shiftLeft(pri, OPERAND()); NEXT();
    OPCODE(SHL_C_ALT) alt = shiftLeft(alt, OPERAND()); NEXT();
    OPCODE(SHR_C_PRI) pri = shiftRight(pri, OPERAND()); NEXT();
    OPCODE(SHR_C_ALT) alt = shiftRight(alt, OPERAND()); NEXT();
    OPCODE(SMUL) pri = mulWrap(pri, alt); NEXT();
    OPCODE(SDIV) if (alt == 0) FAIL(AMX_ERROR_DIVIDE); floorDivide(pri, alt, pri, alt); NEXT();
    OPCODE(SDIV_ALT) if (pri == 0) FAIL(AMX_ERROR_DIVIDE); floorDivide(alt, pri, pri, alt); NEXT();
    OPCODE(UMUL) pri = mulWrap(pri, alt); NEXT();
    OPCODE(UDIV)
        if (alt == 0)
            FAIL(AMX_ERROR_DIVIDE);
        value = static_cast<cell>(static_cast<ucell>(pri) % static_cast<ucell>(alt));
        pri = static_cast<cell>(static_cast<ucell>(pri) / static_cast<ucell>(alt));
        alt = value;
        NEXT();
    OPCODE(UDIV_ALT)
        if (pri == 0)
            FAIL(AMX_ERROR_DIVIDE);
        value = static_cast<cell>(static_cast<ucell>(alt) % static_cast<ucell>(pri));
        pri = static_cast<cell>(static_cast<ucell>(alt) / static_cast<ucell>(pri));
        alt = value;
        NEXT();
    OPCODE(ADD) pri = addWrap(pri, alt); NEXT();
    OPCODE(SUB) pri = subWrap(pri, alt); NEXT();
    OPCODE(SUB_ALT) pri = subWrap(alt, pri); NEXT();
    OPCODE(AND) pri &= alt; NEXT();
    OPCODE(OR) pri |= alt; NEXT();
    OPCODE(XOR) pri ^= alt; NEXT();
    OPCODE(NOT) pri = pri == 0 ? 1 : 0; NEXT();
    OPCODE(NEG) pri = subWrap(0, pri); NEXT();
    OPCODE(INVERT) pri = ~pri; NEXT();
    OPCODE(ADD_C) pri = addWrap(pri, OPERAND()); NEXT();
    OPCODE(SMUL_C) pri = mulWrap(pri, OPERAND()); NEXT();
    OPCODE(ZERO_PRI) pri = 0; NEXT();
    OPCODE(ZERO_ALT) alt = 0; NEXT();
    OPCODE(ZERO) addr = OPERAND(); CHECK_ADDR(addr); STORE(addr, 0); NEXT();
    OPCODE(ZERO_S) addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); STORE(addr, 0); NEXT();
    OPCODE(SIGN_PRI) if ((pri & 0xFF) > 0x7F) pri = static_cast<cell>(static_cast<ucell>(pri) | 0xFFFFFF00u); NEXT();
    OPCODE(SIGN_ALT) if ((alt & 0xFF) > 0x7F) alt = static_cast<cell>(static_cast<ucell>(alt) | 0xFFFFFF00u); NEXT();
    OPCODE(EQ) pri = pri == alt; NEXT();
    OPCODE(NEQ) pri = pri != alt; NEXT();
    OPCODE(LESS) pri = static_cast<ucell>(pri) < static_cast<ucell>(alt); NEXT();
    OPCODE(LEQ) pri = static_cast<ucell>(pri) <= static_cast<ucell>(alt); NEXT();
    OPCODE(GRTR) pri = static_cast<ucell>(pri) > static_cast<ucell>(alt); NEXT();
    OPCODE(GEQ) pri = static_cast<ucell>(pri) >= static_cast<ucell>(alt); NEXT();
    OPCODE(SLESS) pri = pri < alt; NEXT();
    OPCODE(SLEQ) pri = pri <= alt; NEXT();
    OPCODE(SGRTR) pri = pri > alt; NEXT();
    OPCODE(SGEQ) pri = pri >= alt; NEXT();
    OPCODE(EQ_C_PRI) pri = pri == OPERAND(); NEXT();
    OPCODE(EQ_C_ALT) pri = alt == OPERAND(); NEXT();
    OPCODE(INC_PRI) pri = addWrap(pri, 1); NEXT();
    OPCODE(INC_ALT) alt = addWrap(alt, 1); NEXT();
    OPCODE(INC) addr = OPERAND(); CHECK_ADDR(addr); STORE(addr, addWrap(LOAD(addr), 1)); NEXT();
    OPCODE(INC_S) addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); STORE(addr, addWrap(LOAD(addr), 1)); NEXT();
    OPCODE(INC_I) CHECK_ADDR(pri); STORE(pri, addWrap(LOAD(pri), 1)); NEXT();
    OPCODE(DEC_PRI) pri = subWrap(pri, 1); NEXT();
    OPCODE(DEC_ALT) alt = subWrap(alt, 1); NEXT();
    OPCODE(DEC) addr = OPERAND(); CHECK_ADDR(addr); STORE(addr, subWrap(LOAD(addr), 1)); NEXT();
    OPCODE(DEC_S) addr = addWrap(frm, OPERAND()); CHECK_ADDR(addr); STORE(addr, subWrap(LOAD(addr), 1)); NEXT();
    OPCODE(DEC_I) CHECK_ADDR(pri); STORE(pri, subWrap(LOAD(pri), 1)); NEXT();

// A byte range: its start is a cell address, its end lies outside the gap and not above STP.
#define CHECK_RANGE(start, bytes)                                                                                      \
    do {                                                                                                               \
        CHECK_ADDR(start);                                                                                             \
        const std::int64_t end_ = static_cast<std::int64_t>(start) + (bytes);                                          \
        if ((bytes) < 0 || (hea < end_ && end_ < stk) || end_ > STP)                                                   \
            FAIL(AMX_ERROR_MEMORY_ACCESS);                                                                             \
    } while (0)
    OPCODE(MOVS)
        op = OPERAND();
        CHECK_RANGE(pri, op);
        CHECK_RANGE(alt, op);
        std::memmove(data + static_cast<ucell>(alt), data + static_cast<ucell>(pri), static_cast<std::size_t>(op));
        NEXT();
    OPCODE(CMPS) {
        op = OPERAND();
        CHECK_RANGE(pri, op);
        CHECK_RANGE(alt, op);
        const unsigned char* left = data + static_cast<ucell>(alt);
        const unsigned char* right = data + static_cast<ucell>(pri);
        pri = 0;
        for (cell i = 0; i < op; ++i) {
            if (left[i] != right[i]) {
                pri = static_cast<cell>(left[i]) - static_cast<cell>(right[i]);
                break;
            }
        }
        NEXT();
    }
    OPCODE(FILL)
        op = OPERAND();
        CHECK_RANGE(alt, op);
        for (cell i = 0; i < op / 4; ++i)
            STORE(static_cast<ucell>(alt) + 4u * static_cast<ucell>(i), pri);
        NEXT();
    OPCODE(HALT)
        op = OPERAND();
        if (result)
            *result = pri;
        amx->frame = frm;
        amx->saved_pri = pri;
        amx->saved_alt = alt;
        amx->cip = CIP();
        if (op == AMX_ERROR_SLEEP) {
            amx->stack_ptr = stk;
            amx->heap_top = hea;
            SAVE_FOR_SLEEP();
        }
        amx->stack_ptr = resetStk;
        amx->heap_top = resetHea;
        rc = op;
        goto finish;
    OPCODE(BOUNDS) op = OPERAND(); if (static_cast<ucell>(pri) > static_cast<ucell>(op)) FAIL(AMX_ERROR_BOUNDS); NEXT();
    OPCODE(SYSREQ_PRI) op = pri; goto native_call;
    OPCODE(SYSREQ_C) op = OPERAND(); goto native_call;
native_call: {
        amx->cip = CIP();
        amx->heap_top = hea;
        amx->frame = frm;
        amx->stack_ptr = stk;
        value = pri;
        const int err = amx->callback(amx, op, &value, reinterpret_cast<const cell*>(data + static_cast<ucell>(stk)));
        pri = value;
        if (err == AMX_ERROR_SLEEP)
            SAVE_FOR_SLEEP();
        if (err != AMX_ERROR_NONE)
            FAIL(err);
        NEXT();
    }
    OPCODE(SYSREQ_D) {
        // Only the binding patch makes this instruction; its operand is the bound function.
        const auto function = reinterpret_cast<AMXNativeFunction>(*ip++);
        amx->cip = CIP();
        amx->heap_top = hea;
        amx->frame = frm;
        amx->stack_ptr = stk;
        amx->error = AMX_ERROR_NONE;
        pri = function(amx, reinterpret_cast<const cell*>(data + static_cast<ucell>(stk)));
        if (amx->error == AMX_ERROR_SLEEP)
            SAVE_FOR_SLEEP();
        if (amx->error != AMX_ERROR_NONE)
            FAIL(amx->error);
        NEXT();
    }
    OPCODE(LINE) ip += 2; NEXT();
    OPCODE(SRANGE) ip += 2; NEXT();
    OPCODE(SYMTAG) ip += 1; NEXT();
    OPCODE(SYMBOL) ip = reinterpret_cast<const Slot*>(*ip); NEXT();
    OPCODE(SWITCH) {
        const Slot* table = reinterpret_cast<const Slot*>(*ip);
        const cell records = static_cast<cell>(table[1]);
        ip = reinterpret_cast<const Slot*>(table[2]);
        for (cell i = 0; i < records; ++i) {
            if (static_cast<cell>(table[3 + 2 * i]) == pri) {
                ip = reinterpret_cast<const Slot*>(table[4 + 2 * i]);
                break;
            }
        }
        NEXT();
    }
    OPCODE(SWAP_PRI)
        if (static_cast<ucell>(stk) > lastCell)
            FAIL(AMX_ERROR_STACK_LOW);
        value = LOAD(stk); STORE(stk, pri); pri = value;
        NEXT();
    OPCODE(SWAP_ALT)
        if (static_cast<ucell>(stk) > lastCell)
            FAIL(AMX_ERROR_STACK_LOW);
        value = LOAD(stk); STORE(stk, alt); alt = value;
        NEXT();
    OPCODE(PUSHADDR) value = addWrap(frm, OPERAND()); PUSH(value); NEXT();
    OPCODE(NOP) NEXT();
    OPCODE(BREAK)
        if (amx->debug_hook) {
            amx->frame = frm;
            amx->stack_ptr = stk;
            amx->heap_top = hea;
            amx->cip = CIP();
            const int err = amx->debug_hook(amx);
            if (err == AMX_ERROR_SLEEP)
                SAVE_FOR_SLEEP();
            if (err != AMX_ERROR_NONE)
                FAIL(err);
        }
        NEXT();
#ifdef AMX_THREADED
#define FUSED(a, b) fused_##a##_##b:
#else
#define FUSED(a, b) case AMX_OPCODE_COUNT + 1 + FUSED_##a##_##b:
#endif
    // ip points at the first instruction's operand (or, without one, at the second opcode).
    FUSED(LOAD_S_PRI, LOAD_S_ALT)
        addr = addWrap(frm, static_cast<cell>(ip[0])); CHECK_ADDR(addr); pri = LOAD(addr);
        addr = addWrap(frm, static_cast<cell>(ip[2])); CHECK_ADDR(addr); alt = LOAD(addr);
        ip += 3;
        NEXT();
    FUSED(LOAD_S_PRI, CONST_ALT)
        addr = addWrap(frm, static_cast<cell>(ip[0])); CHECK_ADDR(addr); pri = LOAD(addr);
        alt = static_cast<cell>(ip[2]);
        ip += 3;
        NEXT();
    FUSED(ADD, STOR_S_PRI)
        pri = addWrap(pri, alt);
        addr = addWrap(frm, static_cast<cell>(ip[1])); CHECK_ADDR(addr); STORE(addr, pri);
        ip += 2;
        NEXT();
    FUSED(INC_S, JUMP)
        addr = addWrap(frm, static_cast<cell>(ip[0])); CHECK_ADDR(addr); STORE(addr, addWrap(LOAD(addr), 1));
        ip = reinterpret_cast<const Slot*>(ip[2]);
        NEXT();
    FUSED(PUSH_C, CALL)
        value = static_cast<cell>(ip[0]);
        PUSH(value);
        value = static_cast<cell>((ip + 3 - base) * 4);
        PUSH(value);
        ip = reinterpret_cast<const Slot*>(ip[2]);
        NEXT();
    FUSED(PUSH_PRI, PUSH_C)
        PUSH(pri);
        value = static_cast<cell>(ip[1]);
        PUSH(value);
        ip += 2;
        NEXT();
#ifdef AMX_THREADED
#define FUSED_TEST(jump) fused_test_##jump:
#else
#define FUSED_TEST(jump) case AMX_OPCODE_COUNT + 1 + FUSED_TEST_##jump:
#endif
#define AMX_FUSED_TEST_CODE(jump, cmp) \
    FUSED_TEST(jump) \
        addr = addWrap(frm, static_cast<cell>(ip[0])); CHECK_ADDR(addr); pri = LOAD(addr); \
        alt = static_cast<cell>(ip[2]); \
        ip = pri cmp alt ? reinterpret_cast<const Slot*>(ip[4]) : ip + 5; \
        NEXT();
    AMX_FUSED_TESTS(AMX_FUSED_TEST_CODE)
#undef AMX_FUSED_TEST_CODE
#undef FUSED_TEST
#undef FUSED
    OPCODE(NONE)
    OPCODE(CALL_PRI)
    OPCODE(JUMP_PRI)
    OPCODE(FILE)
    OPCODE(CASETBL)
#ifdef AMX_THREADED
op_invalid:
#else
    default:
#endif
        FAIL(AMX_ERROR_INVALID_INSTRUCTION);
#ifndef AMX_THREADED
    }
#endif

fail_keep:
    // STACK, HEAP and PROC leave the registers in the instance as they were, unless a sleeping
    // run waits below: then the stack it will resume with must be restored.
    if (nested) {
        amx->stack_ptr = resetStk;
        amx->heap_top = resetHea;
    }
    goto finish;
fail_reset:
    amx->stack_ptr = resetStk;
    amx->heap_top = resetHea;
finish:
    if (nested && rc != AMX_ERROR_SLEEP) {
        amx->cip = saved.cip;
        amx->frame = saved.frame;
        amx->saved_pri = saved.pri;
        amx->saved_alt = saved.alt;
        amx->reset_stack = saved.resetStack;
        amx->reset_heap = saved.resetHeap;
        amx->sleeping = 1;
    }
    return rc;

#undef OPERAND
#undef CIP
#undef FAIL
#undef FAIL_KEEP
#undef CHECK_ADDR
#undef CHECK_RANGE
#undef LOAD
#undef STORE
#undef PUSH
#undef POP
#undef JUMP_IF
#undef SAVE_FOR_SLEEP
#undef BUDGET
#undef STP
#undef HEAP_BOTTOM
#undef OPCODE
#undef NEXT
}

#ifdef AMX_THREADED
#pragma GCC diagnostic pop
#endif

} // namespace

int amx_Exec(AMX* amx, cell* result, int index) { return runMachine(amx, result, index, nullptr); }

// ---------------------------------------------------------------------------------------------
// Memory, arguments, strings

namespace {
cell stackTopOf(const AMX* amx) { return amx->prepared ? amx->prepared->stackTop : amx->stack_top; }
} // namespace

int amx_GetAddr(AMX* amx, cell address, cell** pointer)
{
    // Natives scan strings cell by cell up to the guard cell at the stack top, so an address
    // off the cell grid could run past the memory: refused.
    const ucell a = static_cast<ucell>(address);
    const ucell lastCell = static_cast<ucell>(stackTopOf(amx) - 4);
    if (a > lastCell || a % 4 != 0 ||
        a - static_cast<ucell>(amx->heap_top) < static_cast<ucell>(amx->stack_ptr) - static_cast<ucell>(amx->heap_top)) {
        *pointer = nullptr;
        return AMX_ERROR_MEMORY_ACCESS;
    }
    *pointer = reinterpret_cast<cell*>(dataSection(amx) + a);
    return AMX_ERROR_NONE;
}

int amx_Allot(AMX* amx, int cells, cell* address, cell** pointer)
{
    if (cells < 0 || amx->heap_top < amx->heap_bottom ||
        static_cast<std::int64_t>(amx->heap_top) + 4 * static_cast<std::int64_t>(cells) + kStackMargin > amx->stack_ptr)
        return AMX_ERROR_OUT_OF_MEMORY;
    if (address)
        *address = amx->heap_top;
    if (pointer)
        *pointer = reinterpret_cast<cell*>(dataSection(amx) + amx->heap_top);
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
    if (static_cast<std::int64_t>(amx->stack_ptr) < static_cast<std::int64_t>(amx->heap_top) + kStackMargin ||
        amx->stack_ptr > stackTopOf(amx) || amx->heap_top < 0)
        return AMX_ERROR_STACK_HEAP;
    amx->stack_ptr -= 4;
    writeCell(dataSection(amx) + amx->stack_ptr, value);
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

namespace {
std::size_t textLength(const char* text, int wide)
{
    return wide ? std::wcslen(reinterpret_cast<const wchar_t*>(text)) : std::strlen(text);
}

cell cellAt(const cell* cells, std::size_t i) { return readCell(reinterpret_cast<const unsigned char*>(cells) + 4 * i); }
} // namespace

int amx_PushString(AMX* amx, cell* address, cell** pointer, const char* text, int packed, int wide)
{
    const std::size_t length = textLength(text, wide);
    const std::size_t cells = packed ? (length + 1 + 3) / 4 : length + 1;
    if (cells > static_cast<std::size_t>(INT_MAX / 4))
        return AMX_ERROR_OUT_OF_MEMORY;
    cell at = 0;
    cell* block = nullptr;
    if (int err = amx_Allot(amx, static_cast<int>(cells), &at, &block))
        return err;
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
    if (static_cast<ucell>(cellAt(string, 0)) < 0x1000000u) {
        while (cellAt(string, static_cast<std::size_t>(n)) != 0)
            ++n;
    } else {
        std::size_t i = 0;
        for (;; ++i) {
            const ucell c = static_cast<ucell>(cellAt(string, i));
            int k = 0;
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
        if (size < 0x1FFFFFFFu && n > size * 4 - 1)
            n = size * 4 - 1;
        writeCell(bytes + 4 * (n / 4), 0);
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = wide ? static_cast<unsigned char>(wideText[i]) : static_cast<unsigned char>(text[i]);
        for (std::size_t c = 0; c <= n / 4; ++c) {
            unsigned char* q = bytes + 4 * c;
            std::swap(q[0], q[3]);
            std::swap(q[1], q[2]);
        }
    } else {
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
    put(i < size ? i : size - 1, 0);
    return AMX_ERROR_NONE;
}

int amx_UTF8Get(const char* text, const char** end, cell* value)
{
    static const ucell least[] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    const auto* s = reinterpret_cast<const unsigned char*>(text);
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
        if ((s[i] & 0xC0) != 0x80)
            return refuse();
        v = (v << 6) | (s[i] & 0x3F);
    }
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
    if (bytes == 3 && ((v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFE || v == 0xFFFF))
        return AMX_ERROR_PARAMS;
    if (room < bytes)
        return AMX_ERROR_PARAMS;
    auto* out = reinterpret_cast<unsigned char*>(buffer);
    if (bytes == 1) {
        out[0] = static_cast<unsigned char>(v);
    } else {
        static const unsigned lead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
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
        err = amx_UTF8Get(text, &next, nullptr);
        if (err)
            break;
        text = next;
        ++n;
    }
    if (count)
        *count = n;
    return err;
}

int amx_UTF8Len(const cell* string, int* length)
{
    int err = amx_StrLen(string, length);
    if (err != AMX_ERROR_NONE || static_cast<ucell>(cellAt(string, 0)) >= 0x1000000u)
        return err;
    int total = 0;
    for (int i = 0; i < *length; ++i) {
        char buffer[10];
        char* end = buffer;
        if (amx_UTF8Put(buffer, &end, sizeof buffer, cellAt(string, static_cast<std::size_t>(i))) == AMX_ERROR_NONE)
            total += static_cast<int>(end - buffer);
    }
    *length = total;
    return AMX_ERROR_NONE;
}

int amx_GetUserData(AMX* amx, std::uint32_t tag, void** pointer)
{
    for (int i = 0; i < 4; ++i) {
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
    for (int i = 0; i < 4 && slot < 0; ++i)
        if (amx->user_tags[i] == tag)
            slot = i;
    for (int i = 0; i < 4 && slot < 0; ++i)
        if (amx->user_tags[i] == 0)
            slot = i;
    if (slot < 0 || tag == 0)
        return AMX_ERROR_INDEX;
    amx->user_tags[slot] = tag;
    amx->user_data[slot] = pointer;
    return AMX_ERROR_NONE;
}

int amx_RaiseError(AMX* amx, int error)
{
    if (error > 0)
        amx->error = error;
    return AMX_ERROR_NONE;
}
