// AES keys, cipher states and block operations, for the message block encryptor.
#pragma once
#include <cstdint>

namespace Net {

// AES (128-bit blocks; 128-, 192- or 256-bit keys) as a key, a cipher state and block operations
// with integer result codes.
enum AESResult {
    AES_OK = 1,
    AES_BAD_DIRECTION = -1,
    AES_BAD_KEY_MATERIAL = -2,
    AES_BAD_KEY_INSTANCE = -3,
    AES_BAD_CIPHER_MODE = -4,
    AES_BAD_CIPHER_STATE = -5,
};

enum AESDirection { AES_DIR_ENCRYPT = 0, AES_DIR_DECRYPT = 1 };
enum AESMode { AES_MODE_ECB = 1, AES_MODE_CBC = 2, AES_MODE_CFB1 = 3 };

struct AESKey {
    int direction = AES_DIR_ENCRYPT;
    int keyLengthBits = 0;
    std::uint8_t keyMaterial[32] = {};
    int rounds = 0;
    // Round keys; for a decryption key already in the form of the equivalent inverse cipher.
    std::uint8_t roundKeys[15][16] = {};
};

struct AESCipherState {
    int mode = AES_MODE_ECB;
    std::uint8_t initialVector[16] = {};
};

// Key bytes count up to the first zero byte; that byte and all after it are taken as zero.
int AESMakeKey(AESKey* key, int direction, int keyLengthBytes, const std::uint8_t* keyBytes);
// Without a vector, 16 random bytes are taken.
int AESCipherInit(AESCipherState* cipher, int mode, const std::uint8_t* initialVector);
// Process lengthBytes * 8 / 128 whole blocks; return the bits processed or an error code.
int AESBlockEncrypt(const AESCipherState* cipher, const AESKey* key, const std::uint8_t* input, int lengthBytes,
                    std::uint8_t* output);
int AESBlockDecrypt(const AESCipherState* cipher, const AESKey* key, const std::uint8_t* input, int lengthBytes,
                    std::uint8_t* output);

} // namespace Net
