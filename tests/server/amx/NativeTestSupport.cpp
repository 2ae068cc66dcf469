/*
 * Builds a small program around the natives under test and gives the tests access to its memory.
 * The constructor writes the assembler text with a forwarder per native and loads it; binding the
 * natives is left to the test. call() then pushes the arguments and runs the forwarder, while
 * value() also expects success. callDirect() skips the script and runs a native from its table.
 */
#include "NativeTestSupport.h"

#include "AmxTestSupport.h"
#include "server/amx/amxnative.h"

#include <gtest/gtest.h>

#include <cstring>

NativeMachine::NativeMachine(const std::vector<std::string>& natives, int dataCells, const std::string& extraCode,
                             const std::string& extraDirectives, int stackBytes)
{
    const amxasm::Forwarders f = amxasm::nativeForwarders(natives);
    std::string text = extraDirectives + "\n.stack " + std::to_string(stackBytes) + "\n" + f.directives +
                       ".code\n    halt 0\n" + f.code;
    text += extraCode + "\n.data\nbuf: .fill " + std::to_string(dataCells) + " 0\n";
    script_ = loadProgram(text);
}

NativeMachine::~NativeMachine() = default;

AMX* NativeMachine::amx() { return &script_->amx; }
int NativeMachine::initError() const { return script_->initError; }

cell* NativeMachine::at(cell address)
{
    // The pointer stays null when the address is refused; the helpers below test for that, so a
    // bad address fails the test without crashing it.
    cell* p = nullptr;
    EXPECT_EQ(amx_GetAddr(amx(), address, &p), 0) << "address " << address;
    return p;
}

// Just the first address is checked and the length limit is far above any test's data, so the
// caller must leave room for the whole string and its terminator.
void NativeMachine::put(cell address, const std::string& text, bool packed)
{
    if (cell* p = at(address))
        amx_SetString(p, text.c_str(), packed, 0, 100000);
}

void NativeMachine::putCells(cell address, std::initializer_list<cell> cells)
{
    cell a = address;
    for (cell c : cells) {
        if (cell* p = at(a))
            amxnative::store(p, 0, c);
        a += 4;
    }
}

cell NativeMachine::cellAt(cell address)
{
    const cell* p = at(address);
    return p ? amxnative::load(p) : 0;
}

std::string NativeMachine::str(cell address) { return amxnative::readBytes(amx(), address); }

cell NativeMachine::lastCell() { return amx()->heap_top - 4; }

int NativeMachine::call(const std::string& name, const std::vector<cell>& args, cell* result)
{
    int index = -1;
    if (amx_LookupPublic(amx(), ("f_" + name).c_str(), &index) != 0) {
        ADD_FAILURE() << "no forwarder for " << name;
        return -1;
    }
    // Arguments go on the stack last first, which puts the first one at the lowest address, next
    // to the byte count.
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        amx_PushCell(amx(), *it);
    cell r = 0;
    const int rc = amx_Exec(amx(), &r, index);
    if (result)
        *result = r;
    return rc;
}

cell NativeMachine::value(const std::string& name, const std::vector<cell>& args)
{
    cell r = 0;
    EXPECT_EQ(call(name, args, &r), 0) << name;
    return r;
}

cell floatCell(float f)
{
    cell c;
    std::memcpy(&c, &f, 4);
    return c;
}

float cellFloat(cell c)
{
    float f;
    std::memcpy(&f, &c, 4);
    return f;
}

cell callDirect(AMX* amx, const AMXNativeBinding* table, const std::string& name, const std::vector<cell>& args,
                int* error)
{
    for (; table->name; ++table) {
        if (name != table->name)
            continue;
        std::vector<cell> params;
        // A parameter block opens with its size in bytes: two arguments give 8.
        params.push_back(static_cast<cell>(4 * args.size()));
        params.insert(params.end(), args.begin(), args.end());
        // Cleared so that the error reported belongs to this call.
        amx->error = 0;
        const cell r = table->func(amx, params.data());
        if (error)
            *error = amx->error;
        return r;
    }
    ADD_FAILURE() << "no native " << name;
    return 0;
}
