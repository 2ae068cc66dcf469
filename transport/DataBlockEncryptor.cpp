// DataBlockEncryptor: AES-128 framing, chaining and checks of whole messages.
#include "DataBlockEncryptor.h"

#include "Random.h"
#include "RunningChecksum.h"

#include "NetAssert.h"
#include <cstring>

namespace Net {

void DataBlockEncryptor::SetKey(const std::uint8_t key[kKeyLength])
{
    // Encryption and decryption each use their own key schedule, so both are prepared here. ECB
    // mode takes no initialisation vector; Encrypt and Decrypt do the chaining between blocks
    // themselves.
    AESMakeKey(&keyEncrypt, AES_DIR_ENCRYPT, static_cast<int>(kKeyLength), key);
    AESMakeKey(&keyDecrypt, AES_DIR_DECRYPT, static_cast<int>(kKeyLength), key);
    AESCipherInit(&cipherInst, AES_MODE_ECB, nullptr);
    keySet = true;
}

void DataBlockEncryptor::Encrypt(const std::uint8_t* input, std::size_t inputLength, std::uint8_t* output,
                                 std::size_t* outputLength)
{
    NET_ASSERT(input && inputLength > 0);
    // Padding rounds the header, padding and input up to whole 16-byte blocks: 10 input bytes need
    // none, 11 need 15. The output buffer must have room for that total.
    const std::size_t padCount = 15 - (inputLength + 5) % 16;
    const std::size_t total = inputLength + kHeaderLength + padCount;
    // The input moves before any header byte is written, and with memmove, so input and output may
    // be the same buffer.
    std::memmove(output + kHeaderLength + padCount, input, inputLength);
    output[4] = static_cast<std::uint8_t>(NextRandom());
    // The low four bits carry the pad count, which is at most 15; the high four are random filler.
    output[5] = static_cast<std::uint8_t>(((NextRandom() & 0x0F) << 4) | padCount);
    for (std::size_t i = 0; i < padCount; ++i)
        output[kHeaderLength + i] = static_cast<std::uint8_t>(NextRandom());

    RunningChecksum checksum;
    // The sum covers everything after its own four bytes, padding included, so it can be taken
    // only once those are filled in.
    checksum.Add(output + 4, total - 4);
    const std::uint32_t sum = checksum.Get();
    for (int i = 0; i < 4; ++i)
        output[i] = static_cast<std::uint8_t>(sum >> (i * 8));

    AESBlockEncrypt(&cipherInst, &keyEncrypt, output, 16, output);
    // Each further block, last first, is chained to the one enciphered just before it.
    const std::size_t blocks = total / kBlockLength;
    // With three blocks the order is 0, then 2 mixed with 0, then 1 mixed with 2. A single block
    // skips the loop.
    std::size_t previous = 0;
    for (std::size_t b = blocks - 1; b >= 1; --b) {
        for (std::size_t i = 0; i < kBlockLength; ++i)
            output[b * kBlockLength + i] ^= output[previous * kBlockLength + i];
        AESBlockEncrypt(&cipherInst, &keyEncrypt, output + b * kBlockLength, 16, output + b * kBlockLength);
        previous = b;
    }
    *outputLength = total;
}

bool DataBlockEncryptor::Decrypt(std::uint8_t* input, std::size_t inputLength, std::uint8_t* output,
                                 std::size_t* outputLength)
{
    if (!input || inputLength < kBlockLength || inputLength % kBlockLength != 0)
        return false;
    const std::size_t blocks = inputLength / kBlockLength;
    // Going upwards, the block each one was chained to is still enciphered when it is needed. The
    // last block needs block 0 that way, so block 0 is deciphered after the loop.
    for (std::size_t b = 1; b < blocks; ++b) {
        AESBlockDecrypt(&cipherInst, &keyDecrypt, input + b * kBlockLength, 16, input + b * kBlockLength);
        const std::size_t next = b + 1 < blocks ? b + 1 : 0;
        for (std::size_t i = 0; i < kBlockLength; ++i)
            input[b * kBlockLength + i] ^= input[next * kBlockLength + i];
    }
    AESBlockDecrypt(&cipherInst, &keyDecrypt, input, 16, input);

    RunningChecksum checksum;
    checksum.Add(input + 4, inputLength - 4);
    const std::uint32_t stored = std::uint32_t(input[0]) | (std::uint32_t(input[1]) << 8)
                               | (std::uint32_t(input[2]) << 16) | (std::uint32_t(input[3]) << 24);
    // A mismatch, as after a wrong key or altered data, returns with input already overwritten by
    // the deciphering and outputLength untouched.
    if (checksum.Get() != stored)
        return false;
    const std::size_t padCount = input[5] & 15;
    // Without this check a pad count too large for the message would make the length subtraction
    // below wrap around.
    if (padCount + kHeaderLength > inputLength)
        return false;
    *outputLength = inputLength - padCount - kHeaderLength;
    std::memmove(output, input + kHeaderLength + padCount, *outputLength);
    return true;
}

} // namespace Net
