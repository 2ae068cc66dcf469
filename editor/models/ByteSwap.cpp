/*
 * Reverses the bytes of 32-bit and 16-bit integers in place, so 0x11223344 becomes 0x44332211.
 */
#include "ByteSwap.h"

void byteSwap(std::uint32_t& value)
{
    value = (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

void byteSwap(std::int32_t& value)
{
    // Shifting as unsigned brings in zeros instead of copies of the sign bit.
    auto bits = static_cast<std::uint32_t>(value);
    byteSwap(bits);
    value = static_cast<std::int32_t>(bits);
}

void byteSwap(std::uint16_t& value)
{
    value = static_cast<std::uint16_t>((value >> 8) | (value << 8));
}
