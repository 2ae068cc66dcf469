#pragma once
// The script abstract machine: loading a compiled program, binding natives, running code,
// and reaching the script's memory from the host and from natives.

#include <cstddef>
#include <cstdint>

typedef std::int32_t cell;
typedef std::uint32_t ucell;

struct AMX;
struct AMXPrepared; // the 64-bit side of a prepared program (threaded code, bound natives)

// A native: the instance and its parameter cells (argument byte count first).
typedef cell (*AMXNativeFunction)(AMX* amx, const cell* params);
// The native dispatcher: calls native `index`, stores its value in *result.
typedef int (*AMXCallback)(AMX* amx, cell index, cell* result, const cell* params);
typedef int (*AMXDebugHook)(AMX* amx);

enum AMXError : int {
    AMX_ERROR_NONE = 0,
    AMX_ERROR_EXIT = 1,                // HALT 1
    AMX_ERROR_ASSERT = 2,              // HALT 2
    AMX_ERROR_STACK_HEAP = 3,          // stack and heap collide
    AMX_ERROR_BOUNDS = 4,              // array index out of bounds
    AMX_ERROR_MEMORY_ACCESS = 5,
    AMX_ERROR_INVALID_INSTRUCTION = 6,
    AMX_ERROR_STACK_LOW = 7,           // stack underflow
    AMX_ERROR_HEAP_LOW = 8,            // heap underflow
    AMX_ERROR_NO_CALLBACK = 9,
    AMX_ERROR_NATIVE = 10,             // a native failed
    AMX_ERROR_DIVIDE = 11,
    AMX_ERROR_SLEEP = 12,              // stopped; continue with AMX_EXEC_CONTINUE
    AMX_ERROR_OUT_OF_MEMORY = 16,
    AMX_ERROR_FORMAT = 17,
    AMX_ERROR_VERSION = 18,
    AMX_ERROR_NOT_FOUND = 19,
    AMX_ERROR_INDEX = 20,
    AMX_ERROR_DEBUG = 21,
    AMX_ERROR_INIT = 22,
    AMX_ERROR_USERDATA = 23,
    AMX_ERROR_MACHINE_CODE = 24,
    AMX_ERROR_PARAMS = 25,
    AMX_ERROR_DOMAIN = 26,
};

// Instance state bits (AMX::flags).
enum : int {
    AMX_STATE_NATIVES_BOUND = 0x1000,
    AMX_STATE_MACHINE_CODE = 0x2000, // never set: there is no machine-code compiler
    AMX_STATE_PREPARING = 0x4000,
    AMX_STATE_PREPARED = 0x8000,
};

enum : int { AMX_HEADER_COMPACT = 0x04 };       // AMXProgramHeader::flags
enum : int { AMX_EXEC_MAIN = -1, AMX_EXEC_CONTINUE = -2 }; // amx_Exec indices: run main, continue a sleeping run
enum : std::uint16_t { AMX_MAGIC = 0xF1E0 };
enum : int { AMX_MIN_FILE_VERSION = 6, AMX_MACHINE_VERSION = 8 };

#pragma pack(push, 1)
struct AMXProgramHeader {
    std::int32_t size;
    std::uint16_t magic;
    std::int8_t file_version;
    std::int8_t required_version;
    std::int16_t flags;
    std::int16_t defsize;
    std::int32_t cod;
    std::int32_t dat;
    std::int32_t hea;
    std::int32_t memory_size;
    std::int32_t main_entry;
    std::int32_t publics;
    std::int32_t natives;
    std::int32_t libraries;
    std::int32_t pubvars;
    std::int32_t tags;
    std::int32_t nametable;
};
#pragma pack(pop)
static_assert(sizeof(AMXProgramHeader) == 56, "the header is 56 bytes in the file");

// One row of a registration table; a table ends with a row whose name is null.
struct AMXNativeBinding {
    const char* name;
    AMXNativeFunction func;
};

struct AMX {
    unsigned char* image;          // the program image, header first (owned by the caller)
    unsigned char* separate_data;  // data section held apart (amx_Clone), or null
    AMXCallback callback;
    AMXDebugHook debug_hook;
    cell cip;                      // code address at which a sleeping run continues
    cell frame;
    cell heap_top;
    cell heap_bottom;
    cell stack_ptr;
    cell stack_top;
    int flags;
    std::uint32_t user_tags[4];
    void* user_data[4];
    int error;                     // raised by the running native
    int param_count;               // arguments pushed for the next call
    cell saved_pri;
    cell saved_alt;
    cell reset_stack;
    cell reset_heap;
    const void* direct_call_handler;
    // Pointers are wider than a cell here, so handler references, absolute jump positions and
    // bound natives live in this side table rather than in the image. Freed by amx_Terminate.
    AMXPrepared* prepared;
    int sleeping;                  // a run stopped with 12 and can be continued
};

// Loading, tables and binding.
int amx_Init(AMX* amx, void* program);
int amx_Terminate(AMX* amx);
int amx_Clone(AMX* target, AMX* source, void* data);
int amx_ReadFlags(AMX* amx, std::uint16_t* flags);
int amx_SectionSizes(AMX* amx, long* code_size, long* data_size, long* stack_heap_size);
int amx_PrepareMachineCode(AMX* amx, void* code_buffer, void* data_buffer);
int amx_NameLength(AMX* amx, int* length);
int amx_NumNatives(AMX* amx, int* count);
int amx_CountPublics(AMX* amx, int* count);
int amx_NumPubVars(AMX* amx, int* count);
int amx_NumTags(AMX* amx, int* count);
// Name buffers must hold amx_NameLength + 1 characters.
int amx_GetNative(AMX* amx, int index, char* name);
int amx_GetPublic(AMX* amx, int index, char* name);
int amx_GetPubVar(AMX* amx, int index, char* name, cell* address);
int amx_GetTag(AMX* amx, int index, char* name, cell* tag_id);
int amx_LookupPublic(AMX* amx, const char* name, int* index);
int amx_LookupPubVar(AMX* amx, const char* name, cell* address);
int amx_LookupNative(AMX* amx, const char* name, int* index);
int amx_FindTagId(AMX* amx, cell tag_id, char* name);
int amx_Register(AMX* amx, const AMXNativeBinding* table, int count);
AMXNativeBinding* amx_MakeNativeBinding(const char* name, AMXNativeFunction func);
int amx_Callback(AMX* amx, cell index, cell* result, const cell* params);
int amx_SetCallback(AMX* amx, AMXCallback callback);
int amx_SetDebugHook(AMX* amx, AMXDebugHook hook);
bool check_endian();
void amx_Align16(std::uint16_t* value);
void amx_Align32(std::uint32_t* value);

// Running code. index: a public's index, AMX_EXEC_MAIN or AMX_EXEC_CONTINUE.
int amx_Exec(AMX* amx, cell* result, int index);

// Memory, strings, arguments, user data.
int amx_GetAddr(AMX* amx, cell address, cell** pointer);
int amx_Allot(AMX* amx, int cells, cell* address, cell** pointer);
int amx_FreeHeap(AMX* amx, cell address);
int amx_PushCell(AMX* amx, cell value);
int amx_PushArray(AMX* amx, cell* address, cell** pointer, const cell* source, int count);
// With `wide` set, `text` points to wchar_t characters.
int amx_PushString(AMX* amx, cell* address, cell** pointer, const char* text, int packed, int wide);
int amx_StrLen(const cell* string, int* length);
int amx_SetString(cell* dest, const char* text, int packed, int wide, std::size_t size);
int amx_FetchString(char* dest, const cell* source, int wide, std::size_t size);
int amx_UTF8Get(const char* text, const char** end, cell* value);
int amx_UTF8Put(char* buffer, char** end, int room, cell value);
int amx_UTF8Check(const char* text, int* count);
int amx_UTF8Len(const cell* string, int* length);
int amx_GetUserData(AMX* amx, std::uint32_t tag, void** pointer);
int amx_SetUserData(AMX* amx, std::uint32_t tag, void* pointer);
int amx_RaiseError(AMX* amx, int error);

#ifdef KESTREL_FUZZING
// Fuzz builds only: a run stops with AMX_ERROR_EXIT after this many instructions (-1: no limit).
void amx_SetInstructionBudget(long budget);
// Whether a run ended on the budget since it was last set.
bool amx_InstructionBudgetSpent();
#endif
