// TEABlockEncryptor: the 64-bit block cipher and its framing of messages.
#include "TEABlockEncryptor.h"

#include "Random.h"
#include "RunningChecksum.h"
#include "WireConstants.h"

#include "NetAssert.h"
#include <cstring>

namespace Net {

namespace {

// Frames a message and enciphers it in independent 8-byte blocks. The frame is a check byte, a
// byte with the pad count in its low four bits and random high bits, the padding, then the
// payload. Encrypt builds it in the output and enciphers it there; Decrypt reverses this and
// delivers the payload only if the lengths and check byte agree. Neither consults keySet, so
// callers test IsKeySet themselves.
std::uint8_t checkByte(const std::uint8_t* framed, std::size_t length)
{
    RunningChecksum checksum;
    checksum.Add(framed + 1, length - 1);
    const std::uint32_t sum = checksum.Get();
    // The low nibble passes through and the high one is xored with it: a sum of 0x35 gives 0x65.
    return static_cast<std::uint8_t>(sum ^ (sum << 4));
}

std::uint32_t loadHalf(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

void storeHalf(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (i * 8));
}

} // namespace

// The decipher sum starts at 32 times the round constant, modulo 2^32, which is where
// EncipherBlock's sum ends.
TEABlockEncryptor::TEABlockEncryptor()
    : decryptStartSum(wire::kTeaRoundConstant * 32u), roundConstant(wire::kTeaRoundConstant)
{
    static_assert(sizeof(wire::kTeaKeyStore) == 4, "the cipher reads four key store bytes");
    std::memcpy(keyStore, wire::kTeaKeyStore, sizeof(wire::kTeaKeyStore));
    keySet = false;
}

void TEABlockEncryptor::SetKey(const std::uint8_t*)
{
    keySet = true;
}

void TEABlockEncryptor::EncipherBlock(std::uint32_t& y, std::uint32_t& z) const
{
    std::uint32_t sum = 0;
    for (int i = 0; i < 32; ++i) {
        y += (((z << 4) ^ (z >> 5)) + z) ^ (sum + keyStore[sum & 3]);
        sum += roundConstant;
        z += (((y << 4) ^ (y >> 5)) + y) ^ (sum + keyStore[(sum >> 11) & 3]);
    }
}

void TEABlockEncryptor::DecipherBlock(std::uint32_t& y, std::uint32_t& z) const
{
    std::uint32_t sum = decryptStartSum;
    for (int i = 0; i < 32; ++i) {
        // Undoes one enciphering round backwards: z first, with the sum still at its later value,
        // then y.
        z -= (((y << 4) ^ (y >> 5)) + y) ^ (sum + keyStore[(sum >> 11) & 3]);
        sum -= roundConstant;
        y -= (((z << 4) ^ (z >> 5)) + z) ^ (sum + keyStore[sum & 3]);
    }
}

void TEABlockEncryptor::Encrypt(const std::uint8_t* input, std::size_t inputLength, std::uint8_t* output,
                                std::size_t* outputLength)
{
    NET_ASSERT(input && inputLength > 0);
    // 5 bytes plus the header make 7, so 1 pad byte is added; 6 bytes need none.
    const std::size_t padCount = (8 - (inputLength + kHeaderLength) % 8) % 8;
    const std::size_t total = inputLength + kHeaderLength + padCount;
    // The payload moves before the header is written, since input may be the same buffer.
    std::memmove(output + kHeaderLength + padCount, input, inputLength);
    output[1] = static_cast<std::uint8_t>(((NextRandom() & 0x0F) << 4) | padCount);
    for (std::size_t i = 0; i < padCount; ++i)
        output[kHeaderLength + i] = static_cast<std::uint8_t>(NextRandom());
    // Computed last because it covers the pad count, padding and payload.
    output[0] = checkByte(output, total);

    for (std::size_t b = 0; b < total; b += kBlockLength) {
        std::uint32_t y = loadHalf(output + b), z = loadHalf(output + b + 4);
        EncipherBlock(y, z);
        storeHalf(output + b, y);
        storeHalf(output + b + 4, z);
    }
    *outputLength = total;
}

bool TEABlockEncryptor::Decrypt(std::uint8_t* input, std::size_t inputLength, std::uint8_t* output,
                                std::size_t* outputLength)
{
    if (!input || inputLength < kBlockLength || inputLength % kBlockLength != 0)
        return false;
    // This overwrites input even when a later check fails.
    for (std::size_t b = 0; b < inputLength; b += kBlockLength) {
        std::uint32_t y = loadHalf(input + b), z = loadHalf(input + b + 4);
        DecipherBlock(y, z);
        storeHalf(input + b, y);
        storeHalf(input + b + 4, z);
    }
    const std::size_t padCount = input[1] & 15;
    // Keeps the payload length from wrapping below zero: 8 bytes with a pad count of 7 would need
    // 9.
    if (padCount + kHeaderLength > inputLength)
        return false;
    if (checkByte(input, inputLength) != input[0])
        return false;
    *outputLength = inputLength - padCount - kHeaderLength;
    std::memmove(output, input + kHeaderLength + padCount, *outputLength);
    return true;
}

} // namespace Net
