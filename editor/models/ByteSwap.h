#pragma once
#include <cstdint>

// Reverse the byte order of a value in place: its first byte becomes its last.
void byteSwap(std::int32_t& value);
void byteSwap(std::uint32_t& value);
void byteSwap(std::uint16_t& value);
