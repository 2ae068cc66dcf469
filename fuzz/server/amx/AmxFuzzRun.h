#pragma once
#include <cstddef>
#include <cstdint>

// Loads the bytes as a program file the way the script host does (a block of the header's
// memory size, capped) and runs main, every public and any continuation under an
// instruction budget, with every native bound to one that pokes at the script's memory.
void runProgramBytes(const std::uint8_t* data, std::size_t size);
