#pragma once
#include "transport/HuffmanEncodingTree.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

// A code in which byte 0 is the rarest, with the longest code of all: zeros cost the most once
// coded, so a message of zeros can fit uncoded and not once coded.
struct ZeroCostlyCode {
    ZeroCostlyCode()
    {
        for (unsigned v = 0; v < 256; ++v)
            frequencies[v] = 1u << std::min(v, 20u);
        tree.BuildFromFrequencies(frequencies);
        for (unsigned v = 0; v < 256; ++v) {
            shortest = std::min(shortest, tree.CodeLength(static_cast<std::uint8_t>(v)));
            longest = std::max(longest, tree.CodeLength(static_cast<std::uint8_t>(v)));
        }
        zero = tree.CodeLength(0);
    }
    std::uint32_t frequencies[256];
    Net::HuffmanEncodingTree tree;
    unsigned zero = 0, shortest = 64, longest = 0;
};

// Zeros nobody wrote are read from pages the system shares: a buffer of them holds no memory.
struct Zeros {
    explicit Zeros(std::size_t length) : bytes(static_cast<char*>(std::calloc(length, 1)), &std::free) {}
    char* get() const { return bytes.get(); }
    std::unique_ptr<char, decltype(&std::free)> bytes;
};
