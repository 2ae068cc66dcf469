// The computations of both sides of the secured connection handshake.
#pragma once
#include "PlayerID.h"
#include "RSAKey.h"

#include <cstdint>

namespace Net {

// The computations of both sides of the secured connection exchange; the messages and states
// around them belong to the peer.
struct SecuredHandshake {
    static constexpr int kCookieLength = 20;
    static constexpr int kRandomLength = 20;
    static constexpr int kSessionKeyLength = 16;

    // SHA-1 of the client's address (4 bytes as stored), its port (2 bytes, low first) and the secret.
    static void ComputeCookie(const PlayerID& client, const std::uint8_t secret[kCookieLength],
                              std::uint8_t cookie[kCookieLength]);

    // Client: encrypts 20 random bytes with the server's public key; the session key is the cookie
    // XOR those bytes. False when the public key cannot be genuine.
    static bool ClientAnswer(const std::uint8_t cookie[kCookieLength], std::uint32_t exponent,
                             const std::uint8_t modulus[RSAKey::kModulusBytes],
                             std::uint8_t encryptedBlock[RSAKey::kBlockBytes],
                             std::uint8_t sessionKey[kSessionKeyLength]);

    // Server: recovers the client's random bytes with the private key. False without one.
    static bool ServerSessionKey(const RSAKey& key, const std::uint8_t cookie[kCookieLength],
                                 const std::uint8_t encryptedBlock[RSAKey::kBlockBytes],
                                 std::uint8_t sessionKey[kSessionKeyLength]);
};

} // namespace Net
