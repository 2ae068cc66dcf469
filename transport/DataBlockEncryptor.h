// Whole-message encryption with AES-128 in a framing of its own.
#pragma once
#include "AESBlockCipher.h"

#include <cstddef>
#include <cstdint>

namespace Net {

// Encrypts whole messages with AES-128 in a framing of its own: a checksum, a random byte, a pad
// count and random padding to a multiple of 16 bytes.
class DataBlockEncryptor {
public:
    static constexpr std::size_t kKeyLength = 16;
    static constexpr std::size_t kHeaderLength = 6;
    static constexpr std::size_t kBlockLength = 16;

    DataBlockEncryptor() = default;
    ~DataBlockEncryptor() = default;

    bool IsKeySet() const { return keySet; }
    void SetKey(const std::uint8_t key[kKeyLength]);
    void UnsetKey() { keySet = false; }

    // Room needed in the output for a payload of n bytes.
    static std::size_t EncryptedLength(std::size_t n) { return n + kHeaderLength + (15 - (n + 5) % 16); }

    // input may equal output; the output needs EncryptedLength(inputLength) bytes.
    void Encrypt(const std::uint8_t* input, std::size_t inputLength, std::uint8_t* output,
                 std::size_t* outputLength);
    // Deciphers input in place, then moves the payload to output (which may equal input).
    bool Decrypt(std::uint8_t* input, std::size_t inputLength, std::uint8_t* output, std::size_t* outputLength);

protected:
    AESKey keyEncrypt;
    AESKey keyDecrypt;
    AESCipherState cipherInst;
    bool keySet = false;
};

} // namespace Net
