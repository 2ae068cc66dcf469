/*
 * Checks RSAKey, the prime test behind it and the handshake built on it against answers worked out
 * by other means: hand-sized keys, reference arithmetic on 128-bit integers, the openssl tool and
 * a direct SHA-1. Numbers start as u128 values, pass through primeBytes or block into the
 * little-endian byte arrays the key interface takes, and come back through toWide for comparison.
 * Each test builds its own keys, so the tests share no state and can run in any order.
 */
#include "transport/CSHA1.h"
#include "transport/RSAKey.h"
#include "transport/SecuredHandshake.h"

#include "WideReference.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

using namespace Net;
using namespace Net::BigNum;

namespace {

std::array<std::uint8_t, 16> primeBytes(u128 v)
{
    std::array<std::uint8_t, 16> b{};
    toBytes(fromWide(v), b.data());
    return b;
}

// Message blocks are 256 bits wide, so the value is widened first and the upper 16 bytes come out
// zero. A block only survives Encrypt and Decrypt unchanged if its value is below the modulus.
std::array<std::uint8_t, 32> block(u128 v)
{
    std::array<std::uint8_t, 32> b{};
    toBytes(widen(fromWide(v)), b.data());
    return b;
}

// A second opinion from the command-line tool when it is installed.
bool commandLineSaysPrime(u128 v)
{
    char hex[40];
    // printf has no 128-bit conversion, so the value goes out as two 64-bit halves. The zero
    // padding of the low half matters: 2^64 + 1 must print its 1 in digit 16 and again in digit
    // 32, with zeros between.
    std::snprintf(hex, sizeof(hex), "%016llX%016llX", static_cast<unsigned long long>(v >> 64),
                  static_cast<unsigned long long>(v));
    const std::string command = std::string("openssl prime -hex ") + hex + " 2>/dev/null";
    // popen starts a shell, so a missing tool normally still yields a stream; it shows up below as
    // a stream with no line in it.
    std::FILE* p = popen(command.c_str(), "r");
    if (!p)
        return true;
    char line[256] = {};
    const bool got = std::fgets(line, sizeof(line), p) != nullptr;
    pclose(p);
    if (!got)
        return true; // tool missing: the in-test check stands alone
    // For a composite the tool prints "is not prime", which does not contain the text searched for
    // here.
    return std::string(line).find("is prime") != std::string::npos;
}

} // namespace

TEST(RSAKeyTest, SmallHandPrimes)
{
    // phi = 3120 is below 65535, so the exponent search starts at 3 and settles on 7.
    RSAKey key;
    const auto p = primeBytes(61), q = primeBytes(53);
    ASSERT_TRUE(key.SetPrivateKey(p.data(), q.data()));
    EXPECT_EQ(toWide(narrow(key.Modulus())), 3233u);
    EXPECT_EQ(key.PublicExponent().words[0], 7u);
    // The exponents must be inverse modulo phi = 60 * 52 = 3120: 7 * 1783 = 12481 = 4 * 3120 + 1.
    // The candidates 3 and 5 fail because both divide 3120.
    EXPECT_EQ(toWide(narrow(key.PrivateExponent())), 1783u);
    // The larger prime was passed first, so this also shows that the key sorts the two itself.
    EXPECT_EQ(toWide(key.SmallPrime()), 53u);
    EXPECT_EQ(toWide(key.LargePrime()), 61u);
    // Steps of 17 reach multiples of 53 and 61 too, such as 901 and 1037. These share a factor
    // with the modulus and must still round-trip.
    for (u128 m = 0; m < 3233; m += 17) {
        const auto in = block(m);
        std::array<std::uint8_t, 32> c{}, back{};
        ASSERT_TRUE(key.Encrypt(in.data(), c.data()));
        EXPECT_EQ(toWide(narrow(fromBytes<8>(c.data()))), refPowMod(m, 7, 3233));
        ASSERT_TRUE(key.Decrypt(c.data(), back.data()));
        EXPECT_EQ(back, in) << "m=" << static_cast<unsigned>(m);
    }
}

// Both orders must give the same key in every part, since the primes are sorted before anything is
// derived from them.
TEST(RSAKeyTest, PrimeOrderDoesNotMatter)
{
    const auto a = primeBytes(1000003), b = primeBytes(999983);
    RSAKey one, two;
    ASSERT_TRUE(one.SetPrivateKey(a.data(), b.data()));
    ASSERT_TRUE(two.SetPrivateKey(b.data(), a.data()));
    EXPECT_TRUE(one.Modulus() == two.Modulus());
    EXPECT_TRUE(one.PublicExponent() == two.PublicExponent());
    EXPECT_TRUE(one.PrivateExponent() == two.PrivateExponent());
    // Here phi is about 10^12, far above 65535, so the search from 3 used for tiny keys does not
    // apply.
    EXPECT_EQ(one.PublicExponent().words[0], 65537u);
}

// Generated primes are checked by two independent judges, then the key pair is used from both
// ends: the full key and a second object that holds only the exported public half.
TEST(RSAKeyTest, GeneratedKeysRoundTrip)
{
    RSAKey key;
    key.GenerateKeys();
    ASSERT_TRUE(key.HasPrivateKey());
    const u128 p = toWide(key.LargePrime()), q = toWide(key.SmallPrime());
    for (u128 prime : {p, q}) {
        EXPECT_TRUE(prime >> 127) << "bit 127 set";
        EXPECT_TRUE(refIsPrime(prime));
        EXPECT_TRUE(commandLineSaysPrime(prime));
    }
    EXPECT_TRUE(multiplyWide(key.SmallPrime(), key.LargePrime()) == key.Modulus());
    // Two factors of at least 2^127 give a product of at least 2^254, which is a number of 255 or
    // 256 bits.
    EXPECT_GE(bitLength(key.Modulus()), 254);

    // A client that only knows the public half computes the same blocks.
    std::uint32_t e = 0;
    std::uint8_t modulus[32];
    key.GetPublicKey(e, modulus);
    RSAKey publicOnly;
    ASSERT_TRUE(publicOnly.SetPublicKey(e, modulus));
    EXPECT_FALSE(publicOnly.HasPrivateKey());

    // The fixed seed repeats the same messages on every run.
    std::mt19937_64 rng(3);
    for (int i = 0; i < 6; ++i) {
        std::array<std::uint8_t, 32> m{};
        for (auto& byte : m)
            byte = static_cast<std::uint8_t>(rng());
        m[31] &= 0x1F; // below 2^253, so below every generated modulus
        // Round 0 uses the all-zero block, which encrypts to zero under any exponent and must come
        // back as zero.
        if (i == 0)
            m.fill(0);
        std::array<std::uint8_t, 32> c1{}, c2{}, back{};
        ASSERT_TRUE(key.Encrypt(m.data(), c1.data()));
        ASSERT_TRUE(publicOnly.Encrypt(m.data(), c2.data()));
        // Equality can be demanded because the result depends on nothing but block, exponent and
        // modulus; no random padding is mixed in.
        EXPECT_EQ(c1, c2);
        ASSERT_TRUE(key.Decrypt(c1.data(), back.data()));
        EXPECT_EQ(back, m);
    }
}

// The size limit tested here belongs to SetPublicKey: the hand-sized test above gets a modulus of
// 3233 accepted through SetPrivateKey.
TEST(RSAKeyTest, ImpossiblePublicKeysAreRefused)
{
    struct Case {
        const char* what;
        std::uint32_t exponent;
        int topBit; // highest set bit of the modulus, -1 for zero
        bool odd;
        bool accepted;
    };
    const Case cases[] = {
        {"zero modulus", 65537, -1, false, false},
        {"even modulus", 65537, 255, false, false},
        {"modulus of 160 bits", 65537, 159, true, false},
        {"modulus just above 2^160", 65537, 160, true, true},
        {"exponent 0", 0, 255, true, false},
        {"exponent 1", 1, 255, true, false},
        {"exponent 2", 2, 255, true, false},
        {"exponent 3", 3, 255, true, true},
    };
    for (const Case& c : cases) {
        // The modulus is built from at most two bits. For topBit 160 with odd set, bit 0 of
        // words[5] and bit 0 of words[0] give 2^160 + 1; topBit -1 without odd leaves zero.
        BigUInt256 n;
        if (c.topBit >= 0)
            n.words[c.topBit / 32] |= 1u << (c.topBit % 32);
        if (c.odd)
            n.words[0] |= 1;
        std::uint8_t bytes[32];
        toBytes(n, bytes);
        RSAKey key;
        EXPECT_EQ(key.SetPublicKey(c.exponent, bytes), c.accepted) << c.what;
        const auto m = block(12345);
        std::array<std::uint8_t, 32> out{};
        // A refused key must leave the object unusable, so Encrypt has to give the same verdict as
        // SetPublicKey. The message 12345 is below every accepted modulus and cannot itself cause
        // a failure.
        EXPECT_EQ(key.Encrypt(m.data(), out.data()), c.accepted) << c.what;
    }
}

TEST(RSAKeyTest, DecryptWithoutPrivateKeyFails)
{
    RSAKey key;
    std::array<std::uint8_t, 32> in{}, out{};
    // The marker value shows that a failing Decrypt leaves the first output byte alone.
    out.fill(0xAB);
    EXPECT_FALSE(key.Decrypt(in.data(), out.data()));
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_FALSE(key.Encrypt(in.data(), out.data())); // no key at all
}

TEST(RSAKeyTest, PrimesBelowThreeAreRefused)
{
    RSAKey key;
    // Each bad value is tried in both positions, so a check on only one argument would be noticed.
    for (u128 bad : {0, 1, 2}) {
        const auto a = primeBytes(bad), b = primeBytes(61);
        EXPECT_FALSE(key.SetPrivateKey(a.data(), b.data()));
        EXPECT_FALSE(key.SetPrivateKey(b.data(), a.data()));
    }
    EXPECT_FALSE(key.HasPrivateKey());
}

TEST(RSAKeyTest, ProbablePrimeTable)
{
    const u128 mersenne127 = (u128(1) << 127) - 1;
    struct Case {
        u128 n;
        bool prime;
    };
    // The composites take different routes to rejection. 561 = 3 * 11 * 17 is a Carmichael number,
    // which a plain Fermat test passes for every base coprime to it.
    const Case cases[] = {
        {mersenne127, true},
        {(u128(1) << 89) - 1, true},
        {1627, true},
        {u128(1621) * 1000000007, false},      // caught by trial division
        {u128(1627) * 1637, false},            // no small factor: Miller-Rabin must find it
        {u128(1000000007) * 998244353, false}, // likewise
        {561, false},
        {0, false},
        {1, false},
    };
    // The failure text shows only the low 64 bits of n, so 2^127 - 1 would appear as
    // 18446744073709551615.
    for (const Case& c : cases)
        EXPECT_EQ(IsProbablePrime(fromWide(c.n), 5), c.prime) << static_cast<unsigned long long>(c.n);
}

// A base of 0 stays 0 under every power, never reaching 1 or n - 1, and would make a prime look
// composite. With 10000 bases about six zeros are expected, enough to expose a missing guard.
TEST(RSAKeyTest, PrimeIsNeverRejectedByAZeroBase)
{
    // For 1627 a random base is 0 about once in 1626 draws; 2000 tests draw 10000 bases.
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(IsProbablePrime(fromWide(1627), 5)) << "attempt " << i;
}

TEST(SecuredHandshakeTest, BothSidesAgreeOnTheSessionKey)
{
    RSAKey server;
    server.GenerateKeys();
    std::uint32_t e = 0;
    std::uint8_t modulus[32];
    server.GetPublicKey(e, modulus);

    PlayerID client{};
    const std::uint8_t address[4] = {127, 0, 0, 1};
    // Copying the four octets keeps them in memory order whatever the byte order of the machine.
    std::memcpy(&client.BinaryAddress, address, 4);
    client.Port = 0x1E61;
    std::uint8_t secret[20];
    for (int i = 0; i < 20; ++i)
        secret[i] = static_cast<std::uint8_t>(i * 13);
    std::uint8_t cookie[20];
    SecuredHandshake::ComputeCookie(client, secret, cookie);

    // Rebuilds the cookie by hand as the SHA-1 of address, port and secret, 26 bytes in all. The
    // port 0x1E61 enters low byte first, as 0x61 0x1E.
    CSHA1 direct;
    const std::uint8_t prefix[6] = {127, 0, 0, 1, 0x61, 0x1E};
    direct.Update(prefix, 6);
    direct.Update(secret, 20);
    direct.Final();
    EXPECT_EQ(0, std::memcmp(cookie, direct.GetDigest(), 20));

    // The array named block hides the helper function of the same name for the rest of this test.
    std::uint8_t block[32], clientKey[16], serverKey[16];
    ASSERT_TRUE(SecuredHandshake::ClientAnswer(cookie, e, modulus, block, clientKey));
    // The server gets only the cookie and the encrypted block, and needs its private key to arrive
    // at the client's 16 key bytes.
    ASSERT_TRUE(SecuredHandshake::ServerSessionKey(server, cookie, block, serverKey));
    EXPECT_EQ(0, std::memcmp(clientKey, serverKey, 16));

    std::uint8_t zero[32] = {};
    EXPECT_FALSE(SecuredHandshake::ClientAnswer(cookie, e, zero, block, clientKey));
    RSAKey publicOnly;
    ASSERT_TRUE(publicOnly.SetPublicKey(e, modulus));
    EXPECT_FALSE(SecuredHandshake::ServerSessionKey(publicOnly, cookie, block, serverKey));
}
