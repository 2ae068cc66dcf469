// The block cipher of secured connections and its message framing.
#pragma once
#include "DataBlockEncryptor.h"

#include <cstddef>
#include <cstdint>

namespace Net {

// The cipher of secured connections: a 64-bit block cipher in a framing of a check byte, a pad count
// and random padding to a multiple of 8 bytes. Its round keys and round constant are wire constants.
class TEABlockEncryptor : public DataBlockEncryptor {
public:
    static constexpr std::size_t kHeaderLength = 2;
    static constexpr std::size_t kBlockLength = 8;

    TEABlockEncryptor();

    bool IsKeySet() const { return keySet; }
    // The session key is not used by the cipher; this only switches encryption on.
    void SetKey(const std::uint8_t key[kKeyLength]);
    void UnsetKey() { keySet = false; }

    static std::size_t EncryptedLength(std::size_t n) { return n + kHeaderLength + (8 - (n + 2) % 8) % 8; }

    // input may equal output; the output needs EncryptedLength(inputLength) bytes.
    void Encrypt(const std::uint8_t* input, std::size_t inputLength, std::uint8_t* output,
                 std::size_t* outputLength);
    // Deciphers input in place, then moves the payload to output (which may equal input).
    bool Decrypt(std::uint8_t* input, std::size_t inputLength, std::uint8_t* output, std::size_t* outputLength);

    void EncipherBlock(std::uint32_t& y, std::uint32_t& z) const;
    void DecipherBlock(std::uint32_t& y, std::uint32_t& z) const;

private:
    std::uint8_t keyStore[16] = {};
    std::uint32_t decryptStartSum;
    std::uint32_t roundConstant;
};

} // namespace Net
