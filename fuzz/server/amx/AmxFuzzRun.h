#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Loads the bytes as a program file the way the script host does (a block of the header's
// memory size, capped) and runs main, every public and any continuation under an
// instruction budget, with every native bound to one that pokes at the script's memory.
// `fused` clear runs every instruction on a dispatch of its own. Returns what the runs left.
struct RunDigest {
    bool complete = true;                 // no run ended on the instruction budget
    std::vector<long long> outcomes;      // each run's code and result
    std::vector<unsigned char> memory;    // the block after the last run
};
RunDigest runProgramBytes(const std::uint8_t* data, std::size_t size, bool fused = true);
