// Fixed-width big unsigned integers and their arithmetic, for the RSA key code.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Net {

// Fixed-width unsigned integers for the RSA code: Words 32-bit words, least significant first.
// Results wrap modulo 2^(32 * Words); nothing reports overflow.
template <int Words>
struct BigUInt {
    static constexpr int kWords = Words;
    static constexpr int kBits = Words * 32;
    static constexpr int kBytes = Words * 4;
    std::uint32_t words[Words] = {};

    friend bool operator==(const BigUInt& a, const BigUInt& b)
    {
        for (int i = 0; i < Words; ++i)
            if (a.words[i] != b.words[i])
                return false;
        return true;
    }
};

using BigUInt128 = BigUInt<4>;
using BigUInt256 = BigUInt<8>;
using BigUInt512 = BigUInt<16>;

namespace BigNum {

template <int W>
BigUInt<W> fromU32(std::uint32_t v)
{
    BigUInt<W> r;
    r.words[0] = v;
    return r;
}

// The byte form is little-endian, as on the wire.
template <int W>
BigUInt<W> fromBytes(const std::uint8_t* bytes)
{
    BigUInt<W> r;
    for (int i = 0; i < W * 4; ++i)
        r.words[i / 4] |= std::uint32_t(bytes[i]) << ((i % 4) * 8);
    return r;
}

template <int W>
void toBytes(const BigUInt<W>& a, std::uint8_t* bytes)
{
    for (int i = 0; i < W * 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(a.words[i / 4] >> ((i % 4) * 8));
}

template <int W>
bool isZero(const BigUInt<W>& a)
{
    for (int i = 0; i < W; ++i)
        if (a.words[i])
            return false;
    return true;
}

template <int W>
bool greater(const BigUInt<W>& a, const BigUInt<W>& b)
{
    for (int i = W - 1; i >= 0; --i)
        if (a.words[i] != b.words[i])
            return a.words[i] > b.words[i];
    return false;
}

template <int W>
bool less(const BigUInt<W>& a, const BigUInt<W>& b)
{
    return greater(b, a);
}

template <int W>
BigUInt<W> add(const BigUInt<W>& a, const BigUInt<W>& b)
{
    BigUInt<W> r;
    std::uint64_t carry = 0;
    for (int i = 0; i < W; ++i) {
        carry += std::uint64_t(a.words[i]) + b.words[i];
        r.words[i] = static_cast<std::uint32_t>(carry);
        carry >>= 32;
    }
    return r;
}

template <int W>
BigUInt<W> subtract(const BigUInt<W>& a, const BigUInt<W>& b)
{
    BigUInt<W> r;
    std::uint64_t borrow = 0;
    for (int i = 0; i < W; ++i) {
        const std::uint64_t d = std::uint64_t(a.words[i]) - b.words[i] - borrow;
        r.words[i] = static_cast<std::uint32_t>(d);
        borrow = (d >> 63) & 1;
    }
    return r;
}

template <int W>
BigUInt<W> decrement(const BigUInt<W>& a)
{
    return subtract(a, fromU32<W>(1));
}

template <int W>
BigUInt<W> shiftLeft1(const BigUInt<W>& a)
{
    BigUInt<W> r;
    for (int i = W - 1; i > 0; --i)
        r.words[i] = (a.words[i] << 1) | (a.words[i - 1] >> 31);
    r.words[0] = a.words[0] << 1;
    return r;
}

template <int W>
BigUInt<W> shiftRight1(const BigUInt<W>& a)
{
    BigUInt<W> r;
    for (int i = 0; i < W - 1; ++i)
        r.words[i] = (a.words[i] >> 1) | (a.words[i + 1] << 31);
    r.words[W - 1] = a.words[W - 1] >> 1;
    return r;
}

template <int W>
BigUInt<W> shiftLeft(const BigUInt<W>& a, int bits)
{
    BigUInt<W> r;
    if (bits < 0 || bits >= W * 32)
        return r;
    const int wordShift = bits / 32;
    const int bitShift = bits % 32;
    for (int i = W - 1; i >= wordShift; --i) {
        std::uint32_t v = a.words[i - wordShift] << bitShift;
        if (bitShift && i - wordShift - 1 >= 0)
            v |= a.words[i - wordShift - 1] >> (32 - bitShift);
        r.words[i] = v;
    }
    return r;
}

template <int W>
bool testBit(const BigUInt<W>& a, int bit)
{
    return (a.words[bit / 32] >> (bit % 32)) & 1;
}

// Number of significant bits (0 for zero).
template <int W>
int bitLength(const BigUInt<W>& a)
{
    for (int i = W - 1; i >= 0; --i)
        if (a.words[i]) {
            int n = 32;
            while (!((a.words[i] >> (n - 1)) & 1))
                --n;
            return i * 32 + n;
        }
    return 0;
}

template <int W>
BigUInt<2 * W> widen(const BigUInt<W>& a)
{
    BigUInt<2 * W> r;
    for (int i = 0; i < W; ++i)
        r.words[i] = a.words[i];
    return r;
}

// a * 2^(32 * W): a in the high half of the next width.
template <int W>
BigUInt<2 * W> placeHigh(const BigUInt<W>& a)
{
    BigUInt<2 * W> r;
    for (int i = 0; i < W; ++i)
        r.words[W + i] = a.words[i];
    return r;
}

// The low half of a wide value.
template <int W>
BigUInt<W / 2> narrow(const BigUInt<W>& a)
{
    BigUInt<W / 2> r;
    for (int i = 0; i < W / 2; ++i)
        r.words[i] = a.words[i];
    return r;
}

// Full product at twice the width.
template <int W>
BigUInt<2 * W> multiplyWide(const BigUInt<W>& a, const BigUInt<W>& b)
{
    BigUInt<2 * W> r;
    for (int i = 0; i < W; ++i) {
        std::uint64_t carry = 0;
        for (int j = 0; j < W; ++j) {
            carry += std::uint64_t(a.words[i]) * b.words[j] + r.words[i + j];
            r.words[i + j] = static_cast<std::uint32_t>(carry);
            carry >>= 32;
        }
        r.words[i + W] = static_cast<std::uint32_t>(carry);
    }
    return r;
}

// Product truncated to the width.
template <int W, int V>
BigUInt<W> multiply(const BigUInt<W>& a, const BigUInt<V>& b)
{
    static_assert(V <= W);
    BigUInt<W> r;
    for (int i = 0; i < W; ++i) {
        std::uint64_t carry = 0;
        for (int j = 0; j < V && i + j < W; ++j) {
            carry += std::uint64_t(a.words[i]) * b.words[j] + r.words[i + j];
            r.words[i + j] = static_cast<std::uint32_t>(carry);
            carry >>= 32;
        }
        if (i + V < W)
            r.words[i + V] = static_cast<std::uint32_t>(carry);
    }
    return r;
}

template <int W>
BigUInt<W> square(const BigUInt<W>& a)
{
    return multiply(a, a);
}

// Binary long division. A zero divisor yields quotient 0 and remainder a and returns false,
// so no caller can loop or trap on it.
template <int W>
bool divide(const BigUInt<W>& a, const BigUInt<W>& m, BigUInt<W>& quotient, BigUInt<W>& remainder)
{
    quotient = BigUInt<W>();
    remainder = a;
    if (isZero(m))
        return false;
    const int shift = bitLength(a) - bitLength(m);
    if (shift < 0)
        return true;
    BigUInt<W> divisor = shiftLeft(m, shift);
    for (int bit = shift; bit >= 0; --bit) {
        if (!greater(divisor, remainder)) {
            remainder = subtract(remainder, divisor);
            quotient.words[bit / 32] |= 1u << (bit % 32);
        }
        divisor = shiftRight1(divisor);
    }
    return true;
}

template <int W>
BigUInt<W> mod(const BigUInt<W>& a, const BigUInt<W>& m)
{
    BigUInt<W> q, r;
    divide(a, m, q, r);
    return r;
}

template <int W>
BigUInt<W> gcd(BigUInt<W> a, BigUInt<W> b)
{
    while (!isZero(b)) {
        BigUInt<W> r = mod(a, b);
        a = b;
        b = r;
    }
    return a;
}

// a^-1 mod m by the extended Euclidean algorithm. The coefficients alternate in sign and never
// exceed m in magnitude, so they are kept as magnitudes. Result 0 when a has no inverse.
template <int W>
BigUInt<W> modInverse(const BigUInt<W>& a, const BigUInt<W>& m)
{
    if (isZero(m))
        return BigUInt<W>();
    BigUInt<W> r0 = m, r1 = mod(a, m);
    BigUInt<W> t0, t1 = fromU32<W>(1);
    bool t0Negative = false, t1Negative = false;
    while (!isZero(r1)) {
        BigUInt<W> q, r;
        divide(r0, r1, q, r);
        BigUInt<W> t2 = add(multiply(q, t1), t0);
        r0 = r1;
        r1 = r;
        t0 = t1;
        t0Negative = t1Negative;
        t1 = t2;
        t1Negative = !t0Negative;
    }
    if (!(r0 == fromU32<W>(1)))
        return BigUInt<W>();
    t0 = mod(t0, m);
    return t0Negative && !isZero(t0) ? subtract(m, t0) : t0;
}

// (a * b) mod m with the product formed at twice the width.
template <int W>
BigUInt<W> mulMod(const BigUInt<W>& a, const BigUInt<W>& b, const BigUInt<W>& m)
{
    return narrow(mod(multiplyWide(a, b), widen(m)));
}

// base^exponent mod m, least significant exponent bit first. A zero modulus yields 0.
template <int W>
BigUInt<W> modPow(const BigUInt<W>& base, const BigUInt<W>& exponent, const BigUInt<W>& m)
{
    if (isZero(m))
        return BigUInt<W>();
    BigUInt<W> result = mod(fromU32<W>(1), m);
    BigUInt<W> b = mod(base, m);
    const int bits = bitLength(exponent);
    for (int i = 0; i < bits; ++i) {
        if (testBit(exponent, i))
            result = mulMod(result, b, m);
        if (i + 1 < bits)
            b = mulMod(b, b, m);
    }
    return result;
}

} // namespace BigNum
} // namespace Net
