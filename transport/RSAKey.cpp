// RSAKey: key generation from random primes, key checks and raw RSA encryption and decryption.
#include "RSAKey.h"

#include "Random.h"

#include <array>

namespace Net {

using namespace BigNum;

namespace {

// The first 256 odd primes, 3 … 1621.
constexpr std::array<std::uint16_t, 256> makeSmallPrimes()
{
    std::array<std::uint16_t, 256> primes{};
    int count = 0;
    for (std::uint16_t n = 3; count < 256; n += 2) {
        bool prime = true;
        // Divisors up to the square root are enough, and the primes found so far already include
        // all of them.
        for (int i = 0; i < count && primes[i] * primes[i] <= n; ++i)
            if (n % primes[i] == 0) {
                prime = false;
                break;
            }
        if (prime)
            primes[count++] = n;
    }
    return primes;
}

constexpr auto kSmallPrimes = makeSmallPrimes();
static_assert(kSmallPrimes[255] == 1621);

// Long division by 32-bit words, the highest first. The remainder stays below the divisor, so
// shifting it up by 32 bits and adding the next word fits in 64 bits.
std::uint32_t remainderSmall(const BigUInt128& n, std::uint32_t divisor)
{
    std::uint64_t r = 0;
    for (int i = 3; i >= 0; --i)
        r = ((r << 32) | n.words[i]) % divisor;
    return static_cast<std::uint32_t>(r);
}

BigUInt128 randomBig128()
{
    BigUInt128 r;
    for (auto& w : r.words)
        w = NextSecretRandom();
    return r;
}

} // namespace

RSAKey::RSAKey()
{
    Reset();
}

RSAKey::~RSAKey()
{
    Reset();
}

// Drops the private half only. The public exponent and modulus stay, so after a Reset Encrypt
// takes the public path instead of CrtPower.
void RSAKey::Reset()
{
    privateExponent = BigUInt256();
    phi = BigUInt256();
    smallPrime = BigUInt128();
    largePrime = BigUInt128();
    qInverse = BigUInt128();
    hasPrivateKey = false;
}

bool RSAKey::HasUsablePublicKey() const
{
    // A product of two odd primes is odd, so an even modulus cannot be a real one.
    return !isZero(modulus) && (modulus.words[0] & 1) && !less(publicExponent, fromU32<8>(3));
}

bool RSAKey::SetPublicKey(std::uint32_t exponent, const std::uint8_t* modulusBytes)
{
    // The private half has to go first: with hasPrivateKey still set, Encrypt would go on using
    // the old primes and ignore the new modulus.
    Reset();
    publicExponent = fromU32<8>(exponent);
    modulus = fromBytes<8>(modulusBytes);
    if (!HasUsablePublicKey() || bitLength(modulus) < kMinModulusBits) {
        publicExponent = BigUInt256();
        modulus = BigUInt256();
        return false;
    }
    return true;
}

// A refused pair returns before any field changes, so an earlier key stays in force. Example with
// primes 5 and 11: phi is 4 * 10 = 40, the exponent becomes 7, the private exponent 23 (7 * 23 =
// 161 = 4 * 40 + 1), qInverse 9 (5 * 9 = 45 = 4 * 11 + 1) and the modulus 55.
bool RSAKey::SetPrivateKey(const std::uint8_t* primeA, const std::uint8_t* primeB)
{
    const BigUInt128 a = fromBytes<4>(primeA);
    const BigUInt128 b = fromBytes<4>(primeB);
    const BigUInt128 three = fromU32<4>(3);
    // A prime of 1 makes phi zero and the exponent search endless.
    if (less(a, three) || less(b, three))
        return false;

    hasPrivateKey = true;
    if (greater(a, b)) {
        largePrime = a;
        smallPrime = b;
    } else {
        largePrime = b;
        smallPrime = a;
    }
    phi = multiplyWide(decrement(smallPrime), decrement(largePrime));

    // The loop adds 2 before its first test, so the first candidate is 65537, or 5 when phi is
    // below 65535. The exponent needs an inverse modulo phi, hence the gcd of 1. For phi 40, 5
    // shares a factor and 7 is taken.
    BigUInt256 e = fromU32<8>(65535);
    if (greater(e, phi))
        e = fromU32<8>(3);
    const BigUInt256 one = fromU32<8>(1);
    const BigUInt256 two = fromU32<8>(2);
    do
        e = add(e, two);
    while (!(gcd(phi, e) == one));
    publicExponent = e;

    privateExponent = modInverse(e, phi);
    qInverse = modInverse(smallPrime, largePrime);
    modulus = multiplyWide(smallPrime, largePrime);
    return true;
}

void RSAKey::GenerateKeys()
{
    BigUInt128 a, b;
    // Both primes have bit 127 set, so SetPrivateKey cannot refuse them and the modulus is at
    // least 2^254, well above kMinModulusBits.
    GeneratePrime(a);
    GeneratePrime(b);
    std::uint8_t aBytes[kPrimeBytes], bBytes[kPrimeBytes];
    toBytes(a, aBytes);
    toBytes(b, bBytes);
    SetPrivateKey(aBytes, bBytes);
}

void RSAKey::GetPublicKey(std::uint32_t& exponent, std::uint8_t* modulusBytes) const
{
    exponent = publicExponent.words[0];
    toBytes(modulus, modulusBytes);
}

// Raises the message modulo each prime, with the exponent reduced modulo that prime minus 1, and
// joins the two results, which works on half-size numbers. Example with Q = 5, P = 11, message 2
// and exponent 7: mQ = 2^3 mod 5 = 3, mP = 2^7 mod 11 = 7, h = (7 - 3) * 9 mod 11 = 3, and the
// result is 3 + 3 * 5 = 18, which equals 2^7 mod 55.
BigUInt256 RSAKey::CrtPower(const BigUInt256& message, const BigUInt256& exponent) const
{
    const BigUInt128& q = smallPrime;
    const BigUInt128& p = largePrime;
    const BigUInt128 kQ = narrow(mod(exponent, widen(decrement(q))));
    const BigUInt128 kP = narrow(mod(exponent, widen(decrement(p))));
    const BigUInt128 mQ = modPow(narrow(mod(message, widen(q))), kQ, q);
    const BigUInt128 mP = modPow(narrow(mod(message, widen(p))), kP, p);

    // (mP - mQ) mod P taken as a non-negative residue; mQ < Q <= P.
    BigUInt128 difference;
    if (less(mP, mQ))
        difference = mod(subtract(p, subtract(mQ, mP)), p);
    else
        difference = subtract(mP, mQ);
    const BigUInt128 h = mulMod(difference, qInverse, p);
    // At most (Q - 1) + (P - 1) * Q = P * Q - 1, so the sum needs no further reduction.
    return add(widen(mQ), multiplyWide(h, q));
}

// The result is taken modulo the modulus, so only a block below the modulus comes back unchanged
// from Decrypt. On failure out is not written.
bool RSAKey::Encrypt(const std::uint8_t* in, std::uint8_t* out) const
{
    const BigUInt256 m = fromBytes<8>(in);
    BigUInt256 c;
    if (hasPrivateKey)
        c = CrtPower(m, publicExponent);
    else if (HasUsablePublicKey())
        c = modPow(m, publicExponent, modulus);
    else
        return false;
    toBytes(c, out);
    return true;
}

bool RSAKey::Decrypt(const std::uint8_t* in, std::uint8_t* out) const
{
    if (!hasPrivateKey)
        return false;
    toBytes(CrtPower(fromBytes<8>(in), privateExponent), out);
    return true;
}

void GeneratePrime(BigUInt128& out)
{
    do {
        out = randomBig128();
        // The top bit fixes the length at 128 bits, and the low bit skips even numbers, which the
        // odd-prime table would not catch.
        out.words[3] |= 0x80000000u;
        out.words[0] |= 1u;
    } while (!IsProbablePrime(out, 5));
}

bool IsProbablePrime(const BigUInt128& n, int rounds)
{
    const BigUInt128 one = fromU32<4>(1);
    // Below 2 there is no n - 1 to split, and 2 itself is never a candidate.
    if (!greater(n, one))
        return false;
    // A cheap filter that spares most composites the costly modPow rounds.
    for (std::uint16_t prime : kSmallPrimes)
        if (remainderSmall(n, prime) == 0)
            return false;

    const BigUInt128 nMinusOne = decrement(n);
    BigUInt128 d = nMinusOne;
    int s = 0;
    // Splits n - 1 into d * 2^s with d odd; 12, for example, gives d = 3 and s = 2.
    while (!(d.words[0] & 1)) {
        d = shiftRight1(d);
        ++s;
    }
    for (int round = 0; round < rounds; ++round) {
        const BigUInt128 a = mod(randomBig128(), nMinusOne);
        // A base of 0 would reject a true prime; like 1 it proves nothing either way.
        if (!greater(a, one))
            continue;
        BigUInt128 x = modPow(a, d, n);
        if (x == one || x == nMinusOne)
            continue;
        bool passed = false;
        for (int i = 0; i < s - 1; ++i) {
            x = mulMod(x, x, n);
            // Reaching 1 without passing n - 1 first means 1 has another square root modulo n,
            // which a prime does not allow.
            if (x == one)
                return false;
            if (x == nMinusOne) {
                passed = true;
                break;
            }
        }
        if (!passed)
            return false;
    }
    return true;
}

} // namespace Net
