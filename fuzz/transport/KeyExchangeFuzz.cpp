/*
 * Reads the input as a 4-byte exponent, lowest byte first, then a modulus and, if enough bytes
 * remain, an encrypted block. The client side always runs on the first two, and the server side
 * runs on the block with a key pair generated once per process. The seed uses the same layout.
 */
#include "fuzz/FuzzSeeds.h"
#include "transport/RSAKey.h"
#include "transport/SecuredHandshake.h"

#include <algorithm>
#include <cstdint>

// The secured handshake's key exchange with what a peer sends: the server's public key as the
// client receives it (exponent, modulus), and the client's encrypted block as the server reads it.

namespace {

const Net::RSAKey& serverKey()
{
    static const Net::RSAKey key = [] {
        Net::RSAKey k;
        k.GenerateKeys();
        return k;
    }();
    return key;
}

const std::uint8_t kCookie[Net::SecuredHandshake::kCookieLength] = {1, 2, 3};

FuzzSeeds makeSeeds()
{
    std::uint32_t e = 0;
    std::uint8_t n[Net::RSAKey::kModulusBytes];
    serverKey().GetPublicKey(e, n);
    std::vector<std::uint8_t> seed(4 + sizeof n);
    // Lowest byte first, matching how the target reads it: 65537 would be stored as 1, 0, 1, 0.
    for (int i = 0; i < 4; ++i)
        seed[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(e >> (8 * i));
    std::copy(n, n + sizeof n, seed.begin() + 4);
    std::uint8_t block[Net::RSAKey::kBlockBytes];
    std::uint8_t session[Net::SecuredHandshake::kSessionKeyLength];
    // If the client side fails, the seed ends after the modulus and still reaches the client half.
    if (Net::SecuredHandshake::ClientAnswer(kCookie, e, n, block, session))
        seed.insert(seed.end(), block, block + sizeof block);
    return {seed};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    writeSeedsToCorpus(argc, argv, makeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4 + Net::RSAKey::kModulusBytes)
        return 0;
    std::uint32_t e = 0;
    // The cast comes before the shift because a byte promotes to a signed int, and a large one
    // moved up by 24 would reach the sign bit.
    for (int i = 0; i < 4; ++i)
        e |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    const std::uint8_t* modulus = data + 4;
    std::uint8_t block[Net::RSAKey::kBlockBytes];
    std::uint8_t session[Net::SecuredHandshake::kSessionKeyLength];
    Net::SecuredHandshake::ClientAnswer(kCookie, e, modulus, block, session);
    if (size >= 4 + Net::RSAKey::kModulusBytes + Net::RSAKey::kBlockBytes)
        Net::SecuredHandshake::ServerSessionKey(serverKey(), kCookie, modulus + Net::RSAKey::kModulusBytes, session);
    return 0;
}
