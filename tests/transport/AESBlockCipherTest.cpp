/*
 * Known AES results are checked against the block functions in ECB, CBC and one-bit CFB mode,
 * along with partial lengths, refused arguments and the rule that a zero byte ends a key. The
 * calls come in a fixed order: a key is made for one direction, a cipher state gets its mode and
 * IV, and both then go to the encrypt or decrypt call. That call returns the number of bits
 * processed, or an error code. Two helpers wrap the sequence for ECB and work on hex text, while
 * the other tests call the functions directly to control lengths, directions and reuse of state.
 */
#include "transport/AESBlockCipher.h"

#include "TestHex.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Net;

namespace {

// The buffer is encrypted in place, so input and output are the same pointer. The return value is
// expected in bits: 16 bytes give 16 / 16 * 128 = 128. A failed EXPECT here marks the test as
// failed but still returns the hex text to the caller.
std::string encryptEcb(const std::string& keyHex, const std::string& plainHex)
{
    const auto key = hexBytes(keyHex);
    auto data = hexBytes(plainHex);
    AESKey k;
    AESCipherState c;
    EXPECT_EQ(AESMakeKey(&k, AES_DIR_ENCRYPT, static_cast<int>(key.size()), key.data()), AES_OK);
    EXPECT_EQ(AESCipherInit(&c, AES_MODE_ECB, nullptr), AES_OK);
    EXPECT_EQ(AESBlockEncrypt(&c, &k, data.data(), static_cast<int>(data.size()), data.data()),
              static_cast<int>(data.size() / 16 * 128));
    return toHex(data.data(), data.size());
}

// The key has to be made with AES_DIR_DECRYPT here, because ECB decryption refuses a key made for
// encryption, as ErrorCodes checks.
std::string decryptEcb(const std::string& keyHex, const std::string& cipherHex)
{
    const auto key = hexBytes(keyHex);
    auto data = hexBytes(cipherHex);
    AESKey k;
    AESCipherState c;
    EXPECT_EQ(AESMakeKey(&k, AES_DIR_DECRYPT, static_cast<int>(key.size()), key.data()), AES_OK);
    EXPECT_EQ(AESCipherInit(&c, AES_MODE_ECB, nullptr), AES_OK);
    EXPECT_EQ(AESBlockDecrypt(&c, &k, data.data(), static_cast<int>(data.size()), data.data()),
              static_cast<int>(data.size() / 16 * 128));
    return toHex(data.data(), data.size());
}

// All three fields are hex text, and the key's length selects the key size: 32 digits make 16
// bytes, 48 make 24 and 64 make 32. Results are compared as text, so digits must be written in the
// case toHex produces.
struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Published examples for keys without a zero byte (the key rule leaves them unchanged).
const Vector kVectors[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    {"2b7e151628aed2a6abf7158809cf4f3c", "6bab9f191f9d36096ec4b868c9800f92", "3ad77bb40d7a3660a89ecaf32466ef97"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "6bab9f191f9d36096ec4b868c9800f92",
     "bd334f1d6e45f25ff712a214571fa5cc"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "6bab9f191f9d36096ec4b868c9800f92",
     "f3eed1bdb5d2a03c064b5a7e3db181f8"},
    // All-zero keys and block.
    {"00000000000000000000000000000000", "00000000000000000000000000000000", "66e94bd4ef8a2c3b884cfa59ca342b2e"},
    {"000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "aae06992acbf52a3e8f4a96ec9300bd7"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "dc95c078a2408989ad48a21492842087"},
};

} // namespace

TEST(AESBlockCipherTest, StandardVectors)
{
    for (const Vector& v : kVectors) {
        // The key is printed on failure to point at the row; the first two rows share a key, so
        // there the differing expected text tells them apart.
        EXPECT_EQ(encryptEcb(v.key, v.plain), v.cipher) << v.key;
        EXPECT_EQ(decryptEcb(v.key, v.cipher), v.plain) << v.key;
    }
}

// From the first zero byte on, the whole rest of the key counts as zero, whatever it holds.
TEST(AESBlockCipherTest, KeyEndsAtItsFirstZeroByte)
{
    // The standard's key 00 01 02 … begins with a zero byte, so it acts as the all-zero key.
    EXPECT_EQ(encryptEcb("000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000"),
              "66e94bd4ef8a2c3b884cfa59ca342b2e");
    // A zero fifth byte cuts the rest of the key.
    EXPECT_EQ(encryptEcb("2b7e151600aed2a6abf7158809cf4f3c", "6bab9f191f9d36096ec4b868c9800f92"),
              encryptEcb("2b7e1516000000000000000000000000", "6bab9f191f9d36096ec4b868c9800f92"));
    // The counter-check: with 01 as the fifth byte the first key has no zero byte, so its tail
    // counts and the two results must differ.
    EXPECT_NE(encryptEcb("2b7e151601aed2a6abf7158809cf4f3c", "6bab9f191f9d36096ec4b868c9800f92"),
              encryptEcb("2b7e1516010000000000000000000000", "6bab9f191f9d36096ec4b868c9800f92"));
}

TEST(AESBlockCipherTest, PartialLengthProcessesWholeBlocksOnly)
{
    const auto key = hexBytes("2b7e151628aed2a6abf7158809cf4f3c");
    AESKey k;
    AESCipherState c;
    AESMakeKey(&k, AES_DIR_ENCRYPT, 16, key.data());
    AESCipherInit(&c, AES_MODE_ECB, nullptr);
    // The fill value makes any write to the four bytes after the first block visible.
    std::vector<std::uint8_t> data(20, 0x11);
    // 20 bytes hold one whole block, so 128 bits are reported and bytes 16 to 19 keep their value.
    EXPECT_EQ(AESBlockEncrypt(&c, &k, data.data(), 20, data.data()), 128);
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 16, data.end()), std::vector<std::uint8_t>(4, 0x11));
    // Less than one block is not an error: 15 / 16 gives no blocks and a result of 0.
    EXPECT_EQ(AESBlockEncrypt(&c, &k, data.data(), 15, data.data()), 0);
}

TEST(AESBlockCipherTest, ErrorCodes)
{
    const auto key = hexBytes("2b7e151628aed2a6abf7158809cf4f3c");
    AESKey enc, dec;
    // Each refused call has a single wrong argument, so the returned code can be tied to it.
    EXPECT_EQ(AESMakeKey(&enc, 2, 16, key.data()), AES_BAD_DIRECTION);
    EXPECT_EQ(AESMakeKey(&enc, AES_DIR_ENCRYPT, 15, key.data()), AES_BAD_KEY_MATERIAL);
    EXPECT_EQ(AESMakeKey(&enc, AES_DIR_ENCRYPT, 16, nullptr), AES_BAD_KEY_MATERIAL);
    EXPECT_EQ(AESMakeKey(nullptr, AES_DIR_ENCRYPT, 16, key.data()), AES_BAD_KEY_INSTANCE);
    // These must succeed for the direction checks below to mean anything; the refused attempts
    // above do not stop enc from being set up now.
    ASSERT_EQ(AESMakeKey(&enc, AES_DIR_ENCRYPT, 16, key.data()), AES_OK);
    ASSERT_EQ(AESMakeKey(&dec, AES_DIR_DECRYPT, 16, key.data()), AES_OK);

    AESCipherState c;
    EXPECT_EQ(AESCipherInit(&c, 0, nullptr), AES_BAD_CIPHER_MODE);
    EXPECT_EQ(AESCipherInit(&c, 4, nullptr), AES_BAD_CIPHER_MODE);
    ASSERT_EQ(AESCipherInit(&c, AES_MODE_ECB, nullptr), AES_OK);
    std::uint8_t block[16] = {};
    // A key made for the other direction gives the same code as a null state or a null key.
    EXPECT_EQ(AESBlockEncrypt(&c, &dec, block, 16, block), AES_BAD_CIPHER_STATE);
    EXPECT_EQ(AESBlockDecrypt(&c, &enc, block, 16, block), AES_BAD_CIPHER_STATE);
    EXPECT_EQ(AESBlockEncrypt(nullptr, &enc, block, 16, block), AES_BAD_CIPHER_STATE);
    EXPECT_EQ(AESBlockDecrypt(&c, nullptr, block, 16, block), AES_BAD_CIPHER_STATE);
}

TEST(AESBlockCipherTest, KeysOfOtherLengthsDoNotDisturbEachOther)
{
    // Each key keeps its own round count, so setting up a 256-bit key leaves a 128-bit one intact.
    const auto key128 = hexBytes(kVectors[1].key);
    // Rows 1 and 3 are picked by index for their 16-byte and 32-byte keys, so reordering kVectors
    // would break this test.
    const auto key256 = hexBytes(kVectors[3].key);
    AESKey k128, k256;
    AESCipherState c;
    AESCipherInit(&c, AES_MODE_ECB, nullptr);
    AESMakeKey(&k128, AES_DIR_ENCRYPT, 16, key128.data());
    // The larger key is set up between making and using the smaller one. With a shared round
    // count, k128 would run 14 rounds instead of its 10 and miss the expected block.
    AESMakeKey(&k256, AES_DIR_ENCRYPT, 32, key256.data());
    auto data = hexBytes(kVectors[1].plain);
    AESBlockEncrypt(&c, &k128, data.data(), 16, data.data());
    EXPECT_EQ(toHex(data.data(), 16), kVectors[1].cipher);
}

TEST(AESBlockCipherTest, ChainedModes)
{
    const auto key = hexBytes("2b7e151628aed2a6abf7158809cf4f3c");
    // The IV begins with a zero byte, yet the CBC result below needs all of it: the cut at a zero
    // byte applies to keys, not to IVs.
    const auto iv = hexBytes("000102030405060708090a0b0c0d0e0f");
    AESKey enc, dec;
    AESMakeKey(&enc, AES_DIR_ENCRYPT, 16, key.data());
    AESMakeKey(&dec, AES_DIR_DECRYPT, 16, key.data());

    AESCipherState cbc;
    ASSERT_EQ(AESCipherInit(&cbc, AES_MODE_CBC, iv.data()), AES_OK);
    auto data = hexBytes("6bab9f191f9d36096ec4b868c9800f92ae2d8a571e03ac9c9eb76fac45af8e51");
    const auto plain = data;
    EXPECT_EQ(AESBlockEncrypt(&cbc, &enc, data.data(), 32, data.data()), 256);
    EXPECT_EQ(toHex(data.data(), 32), "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
    // The same state decrypts without a new AESCipherInit. This works only because encryption
    // leaves the stored IV as it was, so each call starts its chain from that IV.
    EXPECT_EQ(AESBlockDecrypt(&cbc, &dec, data.data(), 32, data.data()), 256);
    EXPECT_EQ(data, plain);

    AESCipherState cfb;
    ASSERT_EQ(AESCipherInit(&cfb, AES_MODE_CFB1, iv.data()), AES_OK);
    // The first byte of the published one-bit CFB example.
    EXPECT_EQ(AESBlockEncrypt(&cfb, &enc, data.data(), 32, data.data()), 256);
    EXPECT_EQ(data[0], 0x68);
    // CFB runs the cipher forwards in both directions, so decryption takes the encryption key and
    // refuses dec. The refused call must also leave data untouched, or the next call could not
    // restore the plain text.
    EXPECT_EQ(AESBlockDecrypt(&cfb, &dec, data.data(), 32, data.data()), AES_BAD_CIPHER_STATE);
    EXPECT_EQ(AESBlockDecrypt(&cfb, &enc, data.data(), 32, data.data()), 256);
    EXPECT_EQ(data, plain);
}
