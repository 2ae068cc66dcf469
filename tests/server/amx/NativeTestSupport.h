#pragma once
// A machine for native tests: one forwarding public per native ("f_" + name) that hands the
// arguments it received to the native unchanged, and a data area of plain cells from address 0.

#include "server/amx/amx.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

struct LoadedScript;

class NativeMachine {
public:
    // extraCode is appended to the code section (more publics), extraDirectives before it.
    NativeMachine(const std::vector<std::string>& natives, int dataCells = 256, const std::string& extraCode = "",
                  const std::string& extraDirectives = "", int stackBytes = 4096);
    ~NativeMachine();

    AMX* amx();
    int initError() const;

    // Host pointer of a script address (fails the test when refused).
    cell* at(cell address);
    void put(cell address, const std::string& text, bool packed = false);
    void putCells(cell address, std::initializer_list<cell> cells);
    cell cellAt(cell address);
    std::string str(cell address);
    // The last cell below the free gap between heap and stack (the gap is refused).
    cell lastCell();

    // Calls native `name` with the arguments; returns amx_Exec's code.
    int call(const std::string& name, const std::vector<cell>& args, cell* result = nullptr);
    // Calls native `name` and returns its value, expecting no error.
    cell value(const std::string& name, const std::vector<cell>& args);

private:
    std::unique_ptr<LoadedScript> script_;
};

cell floatCell(float f);
float cellFloat(cell c);

// Calls a native of `table` directly with host parameters; error receives what it raised.
cell callDirect(AMX* amx, const AMXNativeBinding* table, const std::string& name, const std::vector<cell>& args,
                int* error = nullptr);
