#pragma once
#include <cstdint>

class CIPLInstance;

// One 40-byte placement record of a binary placement stream (little-endian on disk).
struct CIPLStreamRecord {
    static constexpr int kSize = 40;

    float x = 0, y = 0, z = 0;
    float rotX = 0, rotY = 0, rotZ = 0, rotW = 0;
    std::int32_t objectID = 0;
    std::int32_t interior = 0;
    std::int32_t lodIndex = -1;

    static CIPLStreamRecord fromInstance(const CIPLInstance& inst);
    // Fills the fields a record carries; the rest of `inst` is left as it is.
    void toInstance(CIPLInstance& inst) const;

    // `in` and `out` hold exactly kSize bytes.
    static CIPLStreamRecord decode(const std::uint8_t* in);
    void encode(std::uint8_t* out) const;
};
