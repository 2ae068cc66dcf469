#pragma once
// Fuzz input as a run of messages: each record is a length byte, a sender byte (one of four
// systems) and that many message bytes.
#include "tests/transport/graph/FakePeer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct FuzzRecord {
    PlayerID sender;
    std::uint8_t extra; // the sender byte's high bits, free for the target's own use
    std::vector<unsigned char> bytes;
};

// Every fake peer takes a reference to the text compressor; one held for the whole run keeps it
// from being built again for each input.
inline void holdStringCompressor()
{
    static const bool held = (Net::StringCompressor::AddReference(), true);
    (void)held;
}

inline PlayerID fuzzSender(std::uint8_t selector)
{
    return fakeSystem(static_cast<std::uint8_t>(2 + (selector & 3)));
}

inline std::vector<FuzzRecord> splitRecords(const std::uint8_t* data, std::size_t size)
{
    std::vector<FuzzRecord> records;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t length = data[at];
        const std::uint8_t selector = data[at + 1];
        at += 2;
        const std::size_t take = length < size - at ? length : size - at;
        records.push_back({fuzzSender(selector), static_cast<std::uint8_t>(selector >> 2),
                           std::vector<unsigned char>(data + at, data + at + take)});
        at += take;
    }
    return records;
}

inline void appendRecord(std::vector<std::uint8_t>& input, std::uint8_t selector,
                         const std::vector<unsigned char>& bytes)
{
    input.push_back(static_cast<std::uint8_t>(bytes.size()));
    input.push_back(selector);
    input.insert(input.end(), bytes.begin(), bytes.begin() + (bytes.size() < 256 ? bytes.size() : 255));
}
