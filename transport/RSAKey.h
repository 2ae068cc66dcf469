// Raw RSA keys over a 256-bit modulus, for the secured connection handshake.
#pragma once
#include "BigUInt.h"

#include <cstdint>

namespace Net {

// Raw RSA over a 256-bit modulus made of two 128-bit primes (no padding scheme).
class RSAKey {
public:
    static constexpr int kModulusBytes = 32;
    static constexpr int kPrimeBytes = 16;
    static constexpr int kBlockBytes = 32;
    // The largest block a peer encrypts is 20 random bytes, so a genuine modulus exceeds 2^160.
    static constexpr int kMinModulusBits = 161;

    RSAKey();
    ~RSAKey();

    void Reset();

    // Refuses a key that cannot be genuine: modulus zero, even or not above 2^160, exponent below 3.
    // A refused key holds no public key, so Encrypt fails on it.
    bool SetPublicKey(std::uint32_t exponent, const std::uint8_t* modulusBytes);

    // Primes as 16 bytes little-endian. Refuses a prime below 3.
    bool SetPrivateKey(const std::uint8_t* primeA, const std::uint8_t* primeB);
    void GenerateKeys();

    void GetPublicKey(std::uint32_t& exponent, std::uint8_t* modulusBytes) const;

    // out = in^e mod n; false when the key holds no usable public key.
    bool Encrypt(const std::uint8_t* in, std::uint8_t* out) const;
    // out = in^d mod n; false (out untouched) without a private key.
    bool Decrypt(const std::uint8_t* in, std::uint8_t* out) const;

    bool HasPrivateKey() const { return hasPrivateKey; }
    bool HasUsablePublicKey() const;

    const BigUInt256& PublicExponent() const { return publicExponent; }
    const BigUInt256& Modulus() const { return modulus; }
    const BigUInt256& PrivateExponent() const { return privateExponent; }
    const BigUInt128& SmallPrime() const { return smallPrime; }
    const BigUInt128& LargePrime() const { return largePrime; }

private:
    BigUInt256 CrtPower(const BigUInt256& message, const BigUInt256& exponent) const;

    BigUInt256 publicExponent;
    BigUInt256 modulus;
    bool hasPrivateKey = false;
    BigUInt256 privateExponent;
    BigUInt256 phi;
    BigUInt128 smallPrime;
    BigUInt128 largePrime;
    BigUInt128 qInverse;
};

// A random 128-bit probable prime with bits 127 and 0 set.
void GeneratePrime(BigUInt128& out);
// Trial division by the first 256 odd primes, then Miller-Rabin with the given rounds.
bool IsProbablePrime(const BigUInt128& candidate, int rounds);

} // namespace Net
