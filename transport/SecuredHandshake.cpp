// The cookie, client answer and session key computations of the secured handshake.
#include "SecuredHandshake.h"

#include "CSHA1.h"
#include "Random.h"

#include <cstring>

namespace Net {

// Derives a shared 16-byte session key from a cookie and a random block sent under RSA.
// ComputeCookie hashes only its arguments, so the same client and secret give the same cookie
// again. ClientAnswer draws the block, encrypts it and mixes it with the cookie; ServerSessionKey
// decrypts it and repeats the mix. The keys match only if both sides pass the same cookie.
void SecuredHandshake::ComputeCookie(const PlayerID& client, const std::uint8_t secret[kCookieLength],
                                     std::uint8_t cookie[kCookieLength])
{
    std::uint8_t address[4];
    std::memcpy(address, &client.BinaryAddress, 4);
    // Shifts fix the byte order on any host: port 0x1234 is hashed as 0x34, 0x12.
    const std::uint8_t port[2] = {static_cast<std::uint8_t>(client.Port), static_cast<std::uint8_t>(client.Port >> 8)};
    CSHA1 sha;
    sha.Update(address, 4);
    sha.Update(port, 2);
    sha.Update(secret, kCookieLength);
    sha.Final();
    sha.GetDigest(cookie);
}

bool SecuredHandshake::ClientAnswer(const std::uint8_t cookie[kCookieLength], std::uint32_t exponent,
                                    const std::uint8_t modulus[RSAKey::kModulusBytes],
                                    std::uint8_t encryptedBlock[RSAKey::kBlockBytes],
                                    std::uint8_t sessionKey[kSessionKeyLength])
{
    RSAKey serverKey;
    if (!serverKey.SetPublicKey(exponent, modulus))
        return false;
    // Below 2^160, so always below the modulus.
    std::uint8_t block[RSAKey::kBlockBytes] = {};
    // Five draws of four bytes fill block[0] to block[19]; the rest stay zero.
    for (int i = 0; i < kRandomLength / 4; ++i) {
        const std::uint32_t r = NextSecretRandom();
        for (int b = 0; b < 4; ++b)
            block[i * 4 + b] = static_cast<std::uint8_t>(r >> (b * 8));
    }
    if (!serverKey.Encrypt(block, encryptedBlock))
        return false;
    // Uses the first 16 of the 20 cookie and random bytes; ServerSessionKey must mix identically.
    for (int i = 0; i < kSessionKeyLength; ++i)
        sessionKey[i] = cookie[i] ^ block[i];
    std::memset(block, 0, sizeof(block));
    return true;
}

bool SecuredHandshake::ServerSessionKey(const RSAKey& key, const std::uint8_t cookie[kCookieLength],
                                        const std::uint8_t encryptedBlock[RSAKey::kBlockBytes],
                                        std::uint8_t sessionKey[kSessionKeyLength])
{
    std::uint8_t block[RSAKey::kBlockBytes];
    // On failure sessionKey is left unwritten, so callers must check the result.
    if (!key.Decrypt(encryptedBlock, block))
        return false;
    for (int i = 0; i < kSessionKeyLength; ++i)
        sessionKey[i] = cookie[i] ^ block[i];
    std::memset(block, 0, sizeof(block));
    return true;
}

} // namespace Net
