/*
 * Recomputes 128-bit arithmetic with the compiler's own integers, so that results of
 * Net::BigUInt128 can be checked against it. Values cross over through toWide and fromWide; the
 * modular functions build on each other, from addition to multiplication to powers to the prime
 * test.
 */
#pragma once
#include "transport/BigUInt.h"

#include <cstdint>
#include <random>

// An independent 128-bit reference built on the compiler's wide integers.
__extension__ typedef unsigned __int128 u128;

// Word 0 is the least significant, so the loop starts at word 3 and shifts each earlier word up by
// 32 bits.
inline u128 toWide(const Net::BigUInt128& a)
{
    u128 r = 0;
    for (int i = 3; i >= 0; --i)
        r = (r << 32) | a.words[i];
    return r;
}

inline Net::BigUInt128 fromWide(u128 v)
{
    Net::BigUInt128 r;
    for (int i = 0; i < 4; ++i)
        r.words[i] = static_cast<std::uint32_t>(v >> (32 * i));
    return r;
}

// a + b mod m without overflow, for a, b < m.
inline u128 refAddMod(u128 a, u128 b, u128 m)
{
    return a >= m - b ? a - (m - b) : a + b;
}

// Doubles and adds, since a direct product could need 256 bits. Reducing a first keeps both
// operands of refAddMod below m.
inline u128 refMulMod(u128 a, u128 b, u128 m)
{
    u128 r = 0;
    a %= m;
    for (; b; b >>= 1) {
        if (b & 1)
            r = refAddMod(r, a, m);
        a = refAddMod(a, a, m);
    }
    return r;
}

inline u128 refPowMod(u128 b, u128 e, u128 m)
{
    // The remainder makes the result 0 when m is 1.
    u128 r = 1 % m;
    for (b %= m; e; e >>= 1) {
        if (e & 1)
            r = refMulMod(r, b, m);
        b = refMulMod(b, b, m);
    }
    return r;
}

// Miller-Rabin with 32 fixed bases, written apart from the code under test.
inline bool refIsPrime(u128 n)
{
    if (n < 2)
        return false;
    static const unsigned small[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53,
                                     59, 61, 67, 71, 73, 79, 83, 89, 97, 101, 103, 107, 109, 113, 127, 131};
    for (unsigned p : small)
        if (n % p == 0)
            return n == p;
    // Here n is odd and above 131, so n - 1 is even and s ends up at least 1.
    u128 d = n - 1;
    int s = 0;
    while (!(d & 1)) {
        d >>= 1;
        ++s;
    }
    for (unsigned a : small) {
        u128 x = refPowMod(a, d, n);
        if (x == 1 || x == n - 1)
            continue;
        bool witness = true;
        for (int i = 1; i < s && witness; ++i) {
            x = refMulMod(x, x, n);
            if (x == n - 1)
                witness = false;
        }
        if (witness)
            return false;
    }
    return true;
}

inline u128 randomWide(std::mt19937_64& rng)
{
    return (u128(rng()) << 64) | rng();
}
