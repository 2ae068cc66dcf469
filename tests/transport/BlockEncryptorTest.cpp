/*
 * Checks the running checksum and the two block encryptors, TEABlockEncryptor with 8-byte blocks
 * and DataBlockEncryptor with 16-byte blocks. Test data comes from payload(), EncryptedLength
 * sizes the output, Encrypt frames and pads, and Decrypt must give back both the bytes and their
 * length. Damage or a wrong key should nearly always make Decrypt return false, and a bad length
 * must. The TEA tests encrypt without calling SetKey, while the DataBlockEncryptor tests set a key
 * before their first Encrypt or Decrypt.
 */
#include "transport/DataBlockEncryptor.h"
#include "transport/RunningChecksum.h"
#include "transport/TEABlockEncryptor.h"
#include "WireConstants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Net;

namespace {

// Byte i is (i * 31 + 7) mod 256, giving 7, 38, 69 and, at i = 9, 286 - 256 = 30. Because 31 is
// odd, no value repeats within 256 bytes, and a shifted or swapped block shows up in a memcmp.
std::vector<std::uint8_t> payload(std::size_t n)
{
    std::vector<std::uint8_t> p(n);
    for (std::size_t i = 0; i < n; ++i)
        p[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return p;
}

const std::uint8_t kAesKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                  0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

} // namespace

TEST(RunningChecksumTest, KnownValues)
{
    RunningChecksum c;
    EXPECT_EQ(c.Get(), 0u);
    // Even a zero byte moves the sum, here from 0 to 217, which lets the checksum tell apart
    // inputs that differ only in their number of zeros.
    c.Add(std::uint8_t(0));
    EXPECT_EQ(c.Get(), 217u);
    EXPECT_EQ(c.GetR(), 54849u);
    c.Clear();
    c.Add(reinterpret_cast<const std::uint8_t*>("abc"), 3);
    EXPECT_EQ(c.Get(), 413u);

    // Wider values go in least significant byte first.
    RunningChecksum word, bytes;
    word.Add(std::uint32_t(0x04030201));
    const std::uint8_t seq[4] = {1, 2, 3, 4};
    bytes.Add(seq, 4);
    EXPECT_EQ(word.Get(), bytes.Get());
    RunningChecksum half, halfBytes;
    half.Add(std::uint16_t(0x0201));
    halfBytes.Add(seq, 2);
    EXPECT_EQ(half.Get(), halfBytes.Get());
}

TEST(TEABlockEncryptorTest, UsesTheWireConstants)
{
    // The round trips below encrypt and decrypt with the same object and could not notice a
    // changed constant, hence the check on the values themselves.
    EXPECT_EQ(wire::kTeaRoundConstant, 0x9E3779B9u);
    const std::uint8_t expected[4] = {0x3A, 0x91, 0xC4, 0x5E};
    EXPECT_EQ(0, std::memcmp(wire::kTeaKeyStore, expected, 4));
}

TEST(TEABlockEncryptorTest, FramedLengths)
{
    struct Case {
        std::size_t payload, encrypted;
    };
    // 6 bytes need no padding, 7 need 7 pad bytes, 14 none again.
    const Case cases[] = {{1, 8}, {6, 8}, {7, 16}, {14, 16}, {15, 24}, {100, 104}};
    TEABlockEncryptor tea;
    for (const Case& c : cases) {
        auto p = payload(c.payload);
        std::vector<std::uint8_t> out(TEABlockEncryptor::EncryptedLength(c.payload));
        std::size_t length = 0;
        tea.Encrypt(p.data(), p.size(), out.data(), &length);
        EXPECT_EQ(length, c.encrypted) << c.payload;
        EXPECT_EQ(out.size(), c.encrypted);
        // The pad count sits in the low nibble of the second deciphered byte.
        std::uint32_t y = out[0] | (out[1] << 8) | (out[2] << 16) | (std::uint32_t(out[3]) << 24);
        std::uint32_t z = out[4] | (out[5] << 8) | (out[6] << 16) | (std::uint32_t(out[7]) << 24);
        // The first cipher block deciphers on its own, without the blocks after it. It is loaded
        // least significant byte first, which puts the second byte in bits 8 to 15 of y.
        tea.DecipherBlock(y, z);
        EXPECT_EQ((y >> 8) & 15, c.encrypted - c.payload - 2) << c.payload;
    }
}

TEST(TEABlockEncryptorTest, RoundTripsEveryLengthInPlace)
{
    TEABlockEncryptor tea;
    for (std::size_t n = 1; n <= 300; ++n) {
        const auto p = payload(n);
        // Sized for the encrypted form, because Encrypt writes its longer output over the payload:
        // n = 300 needs 304 bytes.
        std::vector<std::uint8_t> buffer(TEABlockEncryptor::EncryptedLength(n));
        std::memcpy(buffer.data(), p.data(), n);
        std::size_t encrypted = 0, decrypted = 0;
        tea.Encrypt(buffer.data(), n, buffer.data(), &encrypted);
        ASSERT_EQ(encrypted % 8, 0u);
        ASSERT_TRUE(tea.Decrypt(buffer.data(), encrypted, buffer.data(), &decrypted)) << n;
        ASSERT_EQ(decrypted, n);
        EXPECT_EQ(0, std::memcmp(buffer.data(), p.data(), n)) << n;
    }
}

TEST(TEABlockEncryptorTest, SamePayloadEncryptsDifferently)
{
    TEABlockEncryptor tea;
    const auto p = payload(30);
    std::vector<std::vector<std::uint8_t>> outs;
    for (int i = 0; i < 8; ++i) {
        // 30 payload bytes and 2 framing bytes fill four blocks exactly, leaving no room for
        // padding.
        std::vector<std::uint8_t> out(32);
        std::size_t length = 0;
        tea.Encrypt(p.data(), p.size(), out.data(), &length);
        outs.push_back(out);
        std::vector<std::uint8_t> plain(32);
        std::size_t plainLength = 0;
        ASSERT_TRUE(tea.Decrypt(out.data(), length, plain.data(), &plainLength));
        EXPECT_EQ(std::vector<std::uint8_t>(plain.begin(), plain.begin() + 30), p);
    }
    // Random nibble and padding: eight encryptions cannot all coincide.
    bool anyDifferent = false;
    for (const auto& o : outs)
        anyDifferent |= o != outs[0];
    EXPECT_TRUE(anyDifferent);
}

TEST(TEABlockEncryptorTest, BadLengthsFailWithoutTouchingTheInput)
{
    TEABlockEncryptor tea;
    for (std::size_t n : {0u, 7u, 12u}) {
        std::vector<std::uint8_t> in(16, 0x5C), out(16, 0);
        // The 99 is a marker: a failed Decrypt must leave the caller's length as it was.
        std::size_t length = 99;
        EXPECT_FALSE(tea.Decrypt(in.data(), n, out.data(), &length)) << n;
        EXPECT_EQ(in, std::vector<std::uint8_t>(16, 0x5C));
        EXPECT_EQ(length, 99u);
    }
    std::size_t length = 0;
    std::uint8_t out[8];
    EXPECT_FALSE(tea.Decrypt(nullptr, 8, out, &length));
}

TEST(TEABlockEncryptorTest, DamagedBlocksAreMostlyCaught)
{
    // An 8-bit check byte lets one damaged datagram in 256 through; across 200 it catches nearly all.
    TEABlockEncryptor tea;
    int caught = 0;
    for (int i = 0; i < 200; ++i) {
        auto p = payload(20);
        std::vector<std::uint8_t> buffer(24);
        std::size_t length = 0, plain = 0;
        tea.Encrypt(p.data(), p.size(), buffer.data(), &length);
        // Flips one bit in bytes 8 to 23, the second and third blocks, and leaves the first block
        // with the framing intact. For i = 17 that is bit 1 of byte 9.
        buffer[8 + i % 16] ^= static_cast<std::uint8_t>(1 << (i % 8));
        caught += !tea.Decrypt(buffer.data(), length, buffer.data(), &plain);
    }
    // Up to 19 misses pass, since a damaged block can match the check byte by chance.
    EXPECT_GT(caught, 180);
}

TEST(TEABlockEncryptorTest, KeyFlag)
{
    TEABlockEncryptor tea;
    // The flag only reports whether SetKey was called; the other TEA tests encrypt while it is
    // false.
    EXPECT_FALSE(tea.IsKeySet());
    const std::uint8_t key[16] = {};
    tea.SetKey(key);
    EXPECT_TRUE(tea.IsKeySet());
    tea.UnsetKey();
    EXPECT_FALSE(tea.IsKeySet());
}

TEST(DataBlockEncryptorTest, FramedLengths)
{
    struct Case {
        std::size_t payload, encrypted;
    };
    // 10 bytes fill one block exactly; 11 need 15 pad bytes.
    const Case cases[] = {{1, 16}, {10, 16}, {11, 32}, {26, 32}, {27, 48}};
    DataBlockEncryptor aes;
    aes.SetKey(kAesKey);
    for (const Case& c : cases) {
        const auto p = payload(c.payload);
        std::vector<std::uint8_t> out(DataBlockEncryptor::EncryptedLength(c.payload));
        std::size_t length = 0;
        aes.Encrypt(p.data(), p.size(), out.data(), &length);
        EXPECT_EQ(length, c.encrypted) << c.payload;
        EXPECT_EQ(out.size(), c.encrypted);
    }
}

TEST(DataBlockEncryptorTest, RoundTripsEveryLength)
{
    DataBlockEncryptor aes;
    EXPECT_FALSE(aes.IsKeySet());
    aes.SetKey(kAesKey);
    EXPECT_TRUE(aes.IsKeySet());
    for (std::size_t n = 1; n <= 100; ++n) {
        const auto p = payload(n);
        std::vector<std::uint8_t> buffer(DataBlockEncryptor::EncryptedLength(n));
        std::memcpy(buffer.data(), p.data(), n);
        std::size_t encrypted = 0, decrypted = 0;
        aes.Encrypt(buffer.data(), n, buffer.data(), &encrypted);
        ASSERT_EQ(encrypted % 16, 0u);
        // Decrypts into a second buffer of the full encrypted length, while encryption above works
        // in place.
        std::vector<std::uint8_t> plain(encrypted);
        ASSERT_TRUE(aes.Decrypt(buffer.data(), encrypted, plain.data(), &decrypted)) << n;
        ASSERT_EQ(decrypted, n);
        EXPECT_EQ(0, std::memcmp(plain.data(), p.data(), n)) << n;
    }
}

TEST(DataBlockEncryptorTest, WrongKeyAndBadLengthsFail)
{
    DataBlockEncryptor sender, receiver;
    sender.SetKey(kAesKey);
    std::uint8_t otherKey[16];
    std::memcpy(otherKey, kAesKey, 16);
    // One flipped key bit is enough to make the two sides disagree.
    otherKey[3] ^= 1;
    receiver.SetKey(otherKey);
    int caught = 0;
    for (int i = 0; i < 50; ++i) {
        const auto p = payload(40);
        // 40 + 6 = 46 bytes, padded to 48.
        std::vector<std::uint8_t> buffer(48);
        std::size_t length = 0, plain = 0;
        sender.Encrypt(p.data(), p.size(), buffer.data(), &length);
        caught += !receiver.Decrypt(buffer.data(), length, buffer.data(), &plain);
    }
    // Up to four chance matches out of 50 are tolerated.
    EXPECT_GT(caught, 45);

    std::vector<std::uint8_t> in(32, 1), out(32);
    std::size_t length = 0;
    // Zero and lengths that are not a multiple of 16 must be refused, even with a full 32-byte
    // buffer behind them.
    for (std::size_t n : {0u, 8u, 15u, 17u, 31u})
        EXPECT_FALSE(receiver.Decrypt(in.data(), n, out.data(), &length)) << n;
}
