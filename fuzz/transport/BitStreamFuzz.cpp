#include "transport/BitStream.h"
#include "transport/DS_RangeList.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

// The first bytes choose the readers; the rest is the stream they read, as a datagram would be.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t opCount = data[0] % 32;
    if (size < 1 + opCount)
        return 0;
    const std::uint8_t* ops = data + 1;
    // An exact-size heap copy, so a read past the end is caught.
    std::vector<std::uint8_t> payload(data + 1 + opCount, data + size);
    auto* body = static_cast<unsigned char*>(std::malloc(payload.size() ? payload.size() : 1));
    std::copy(payload.begin(), payload.end(), body);
    Net::BitStream s(body, static_cast<unsigned>(payload.size()), false);

    for (int pass = 0; pass < 64 && s.GetBitsRemaining() > 0; ++pass) {
        for (std::size_t i = 0; i < opCount; ++i) {
            const int before = s.GetReadPosition();
            bool ok = true;
            bool b;
            std::uint8_t u8;
            std::uint16_t u16;
            std::uint32_t u32;
            float f, x, y, z, w;
            char bytes[300];
            unsigned char bits[40];
            PlayerID player;
            NetworkID network;
            const unsigned arg = ops[i] >> 4;
            switch (ops[i] % 21) {
            case 0: ok = s.Read(b); break;
            case 1: s.ReadOneBit(); break;
            case 2: ok = s.Read(u8); break;
            case 3: ok = s.Read(u16); break;
            case 4: ok = s.Read(u32); break;
            case 5: ok = s.Read(f); break;
            case 6: ok = s.Read(player); break;
            case 7: ok = s.Read(network); break;
            case 8: ok = s.Read(bytes, arg * 17); break;
            case 9: ok = s.ReadWholeBytes(bytes, static_cast<int>(arg * 17)); break;
            case 10: ok = s.ExtractBits(bits, static_cast<int>(arg * 19), true); break;
            case 11: ok = s.ExtractBits(bits, static_cast<int>(arg * 19 + 1), false); break;
            case 12: ok = s.ReadPacked(u8); break;
            case 13: ok = s.ReadPacked(u16); break;
            case 14: ok = s.ReadPacked(u32); break;
            case 15: ok = s.ReadPacked(bits, static_cast<int>(arg + 1) * 16, (arg & 1) != 0); break;
            case 16: ok = s.ReadPacked(f); break;
            case 17: ok = s.ReadPackedVector(x, y, z); break;
            case 18: ok = s.ReadPackedQuat(w, x, y, z); break;
            case 19: s.AlignReadOffset(); break;
            case 20: {
                DataStructures::RangeList<std::uint16_t> acks;
                acks.Deserialize(&s); // reads as far as it can, like a datagram reader
                break;
            }
            }
            if (!ok && ops[i] % 21 != 9 && s.GetReadPosition() != before)
                std::abort(); // a failed read must not move the position
        }
        if (s.GetReadPosition() > s.GetUsedBitCount())
            break;
        // Ensure progress so the passes end.
        bool b;
        if (!s.Read(b))
            break;
    }

    // Writing what was read back into a growing stream must also stay in bounds.
    Net::BitStream copy;
    s.RewindRead();
    copy.Write(&s);
    unsigned char* dup = nullptr;
    copy.DuplicateBytes(&dup);
    delete[] dup;
    std::free(body);
    return 0;
}
