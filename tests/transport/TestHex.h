/*
 * Converts both ways between hex text and bytes, two digits to a byte with the high half first;
 * toHex writes lower case.
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Hexadecimal text to bytes and back, for typed-in test vectors.
inline std::vector<std::uint8_t> hexBytes(const std::string& hex)
{
    // A last unpaired digit is dropped: "abc" gives the single byte 0xab.
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string toHex(const std::uint8_t* data, std::size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}
