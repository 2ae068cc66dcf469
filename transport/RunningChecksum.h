// A small keyless checksum the block encryptors use to detect a wrong key or damaged data.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Net {

// A small keyless checksum that the block encryptors use to detect a wrong key or damaged data.
class RunningChecksum {
public:
    RunningChecksum() { Clear(); }

    void Clear()
    {
        r = 55665;
        c1 = 52845;
        c2 = 22719;
        sum = 0;
    }

    void Add(std::uint8_t value)
    {
        const std::uint8_t t = static_cast<std::uint8_t>(value ^ (r >> 8));
        r = static_cast<std::uint16_t>((std::uint32_t(t) + r) * c1 + c2);
        sum += t;
    }
    void Add(std::uint16_t value);
    void Add(std::uint32_t value);
    void Add(const std::uint8_t* data, std::size_t length);

    std::uint32_t Get() const { return sum; }
    std::uint16_t GetR() const { return r; }

private:
    std::uint16_t r;
    std::uint16_t c1;
    std::uint16_t c2;
    std::uint32_t sum;
};

} // namespace Net
