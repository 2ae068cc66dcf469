#include "editor/platform/ByteReader.h"

#include <cstdint>
#include <string>

// Drives the reader with operations taken from the input itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader r(data, size);
    std::uint8_t op = 0;
    while (r.readU8(op)) {
        std::uint32_t u32;
        std::uint16_t u16;
        float f;
        std::string s;
        ByteReader sub;
        switch (op % 6) {
        case 0: r.readU32(u32); break;
        case 1: r.readU16(u16); break;
        case 2: r.readF32(f); break;
        case 3: r.readFixedString(s, op / 6); break;
        case 4: if (r.subReader(op / 6, sub)) sub.readU32(u32); break;
        case 5: r.seek(r.pos() + op); break; // forward only, so the loop ends
        }
    }
    return 0;
}
