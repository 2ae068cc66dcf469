/*
 * Checks fixed-width unsigned arithmetic against u128 arithmetic, and by algebraic identities
 * where operands are too wide for that. operandPairs supplies shared operands, which fromWide and
 * toWide carry between the two representations. Full-width products are rebuilt from 64-bit
 * halves, while 256-bit and 512-bit divisions are multiplied back to the dividend. The last tests
 * fix the answers for a zero divisor and the byte order.
 */
#include "transport/BigUInt.h"

#include "WideReference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace Net;
using namespace Net::BigNum;

namespace {

u128 refGcd(u128 a, u128 b)
{
    while (b) {
        u128 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Operands of mixed sizes so that short, long and equal-length cases all occur.
std::vector<std::pair<u128, u128>> operandPairs()
{
    std::mt19937_64 rng(42);
    std::vector<std::pair<u128, u128>> pairs = {
        {0, 1}, {1, 1}, {~u128(0), 1}, {~u128(0), ~u128(0)}, {u128(1) << 127, 3}, {12345, 678}};
    for (int i = 0; i < 300; ++i) {
        u128 a = randomWide(rng) >> (rng() % 128);
        u128 b = randomWide(rng) >> (rng() % 128);
        // Setting the low bit keeps a random divisor odd and so never zero; 678 above is the one
        // even divisor.
        pairs.push_back({a, b | 1});
    }
    return pairs;
}

} // namespace

TEST(BigUIntTest, ArithmeticMatchesWideIntegers)
{
    for (auto [a, b] : operandPairs()) {
        const BigUInt128 x = fromWide(a), y = fromWide(b);
        SCOPED_TRACE(::testing::Message() << std::hex << static_cast<unsigned long long>(a >> 64) << ":"
                                          << static_cast<unsigned long long>(a));
        EXPECT_EQ(toWide(add(x, y)), a + b);
        // For the pair 0 and 1 this must wrap to all ones on both sides, as both work modulo
        // 2^128.
        EXPECT_EQ(toWide(subtract(x, y)), a - b);
        EXPECT_EQ(toWide(decrement(x)), a - 1);
        EXPECT_EQ(toWide(multiply(x, y)), a * b);
        EXPECT_EQ(toWide(square(x)), a * a);
        EXPECT_EQ(greater(x, y), a > b);
        EXPECT_EQ(isZero(x), a == 0);
        EXPECT_EQ(toWide(shiftLeft1(x)), a << 1);
        EXPECT_EQ(toWide(shiftRight1(x)), a >> 1);
        // n reaches 139, past the width; the reference needs its own case there because shifting a
        // 128-bit integer by 128 or more is undefined.
        const int n = static_cast<int>(b % 140);
        EXPECT_EQ(toWide(shiftLeft(x, n)), n >= 128 ? 0 : a << n);
        BigUInt128 q, r;
        ASSERT_TRUE(divide(x, y, q, r));
        EXPECT_EQ(toWide(q), a / b);
        EXPECT_EQ(toWide(r), a % b);
        EXPECT_EQ(toWide(gcd(x, y)), refGcd(a, b));
        const u128 e = a ^ (b * 3);
        EXPECT_EQ(toWide(modPow(x, fromWide(e), y)), refPowMod(a, e, b));
        // An inverse exists only for coprime operands, and modulo 1 the range 1 to b - 1 is empty,
        // so b of 1 is left out.
        if (b > 1 && refGcd(a, b) == 1) {
            const u128 inv = toWide(modInverse(x, y));
            EXPECT_GE(inv, 1u);
            EXPECT_LT(inv, b);
            EXPECT_EQ(refMulMod(a, inv, b), 1u);
        }
    }
}

TEST(BigUIntTest, WideProductAndHalves)
{
    for (auto [a, b] : operandPairs()) {
        const BigUInt256 p = multiplyWide(fromWide(a), fromWide(b));
        // Schoolbook product of 64-bit halves as the reference.
        const u128 a0 = a & ~std::uint64_t(0), a1 = a >> 64, b0 = b & ~std::uint64_t(0), b1 = b >> 64;
        const u128 low = a0 * b0, mid1 = a0 * b1, mid2 = a1 * b0, high = a1 * b1;
        // Three terms below 2^64 cannot overflow here, and the part above 64 bits is the carry
        // into the high half. With both operands 2^128 - 1 the sum is 2^64, giving a low half of 1
        // and a high half of 2^128 - 2.
        const u128 midSum = (low >> 64) + (mid1 & ~std::uint64_t(0)) + (mid2 & ~std::uint64_t(0));
        const u128 expectLow = (low & ~std::uint64_t(0)) | (midSum << 64);
        const u128 expectHigh = high + (mid1 >> 64) + (mid2 >> 64) + (midSum >> 64);
        EXPECT_EQ(toWide(narrow(p)), expectLow);
        BigUInt128 top;
        for (int i = 0; i < 4; ++i)
            top.words[i] = p.words[4 + i];
        EXPECT_EQ(toWide(top), expectHigh);
        EXPECT_TRUE(placeHigh(fromWide(a)) == shiftLeft(widen(fromWide(a)), 128));
    }
}

TEST(BigUIntTest, WideDivisionIdentities)
{
    // At 256 and 512 bits: quotient * divisor + remainder gives the dividend back, remainder below divisor.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 100; ++i) {
        BigUInt512 a, m;
        for (auto& w : a.words)
            w = static_cast<std::uint32_t>(rng());
        const int mWords = 1 + static_cast<int>(rng() % 16);
        for (int j = 0; j < mWords; ++j)
            m.words[j] = static_cast<std::uint32_t>(rng());
        // An odd lowest word keeps the divisor nonzero, also after narrow cuts it to 256 bits.
        m.words[0] |= 1;
        BigUInt512 q, r;
        ASSERT_TRUE(divide(a, m, q, r));
        EXPECT_TRUE(less(r, m));
        // q times m cannot exceed a, so keeping only 512 bits of the product loses nothing.
        EXPECT_TRUE(add(multiply(q, m), r) == a);

        const BigUInt256 a256 = narrow(a), m256 = narrow(m);
        BigUInt256 q256, r256;
        divide(a256, m256, q256, r256);
        EXPECT_TRUE(add(multiply(q256, m256), r256) == a256);
        EXPECT_TRUE(multiply(a256, narrow(m256)) == multiply(a256, widen(narrow(m256))));
    }
}

TEST(BigUIntTest, DivisionByZeroIsRefused)
{
    BigUInt256 q, r;
    EXPECT_FALSE(divide(fromU32<8>(5), BigUInt256(), q, r));
    EXPECT_TRUE(isZero(q));
    // These calls return a value and no success flag, so a zero modulus shows as a zero result.
    EXPECT_TRUE(isZero(modPow(fromU32<8>(5), fromU32<8>(3), BigUInt256())));
    EXPECT_TRUE(isZero(modInverse(fromU32<8>(5), BigUInt256())));
}

TEST(BigUIntTest, ByteFormIsLittleEndian)
{
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<std::uint8_t>(i + 1);
    const BigUInt128 v = fromBytes<4>(bytes);
    EXPECT_EQ(v.words[0], 0x04030201u);
    EXPECT_EQ(v.words[3], 0x100F0E0Du);
    std::uint8_t back[16];
    toBytes(v, back);
    EXPECT_EQ(0, std::memcmp(bytes, back, 16));
}
