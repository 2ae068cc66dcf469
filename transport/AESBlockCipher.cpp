// AES key expansion and the block cipher with its ECB, CBC and one-bit CFB modes.
#include "AESBlockCipher.h"

#include "Random.h"

#include <array>
#include <cstring>

namespace Net {

namespace {

// Multiplies by 2 in GF(2^8). When the top bit is shifted out, 0x1B folds it back into the byte:
// 0x57 gives 0xAE, while 0x80 gives 0x1B.
constexpr std::uint8_t xtime(std::uint8_t a)
{
    return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
}

// Shift-and-add multiplication, with XOR as the addition: a doubles on each turn and is added
// where b has a set bit. For 0x80 times 3, r becomes 0x80, then 0x80 ^ 0x1B = 0x9B.
constexpr std::uint8_t gfMultiply(std::uint8_t a, std::uint8_t b)
{
    std::uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

struct SBoxes {
    std::array<std::uint8_t, 256> forward{};
    std::array<std::uint8_t, 256> inverse{};
};

// The S-box is the multiplicative inverse in GF(2^8) followed by the affine map of the standard.
// Inverses come from powers of the generator 3, which keeps the compile-time work small.
constexpr SBoxes makeSBoxes()
{
    std::array<std::uint8_t, 256> power{}, logarithm{};
    std::uint8_t p = 1;
    for (int i = 0; i < 255; ++i) {
        power[i] = p;
        logarithm[p] = static_cast<std::uint8_t>(i);
        p = static_cast<std::uint8_t>(p ^ xtime(p)); // p * 3
    }
    SBoxes boxes;
    for (int x = 0; x < 256; ++x) {
        // The inverse of 3^n is 3^(255 - n). The modulo matters for x = 1, whose logarithm is 0:
        // index 255 was never filled and must wrap to 0. Zero has no inverse and is mapped to
        // itself.
        const std::uint8_t inv = x ? power[(255 - logarithm[x]) % 255] : 0;
        std::uint8_t s = inv;
        // XORs in the inverse rotated left by one to four bits. For x = 1 the inverse is 1, the
        // rotations add up to 0x1F, and the constant below turns that into 0x7C.
        for (int i = 1; i < 5; ++i)
            s ^= static_cast<std::uint8_t>((inv << i) | (inv >> (8 - i)));
        s ^= 0x63;
        boxes.forward[x] = s;
        boxes.inverse[s] = static_cast<std::uint8_t>(x);
    }
    return boxes;
}

constexpr SBoxes kBoxes = makeSBoxes();
// Checks the special case of zero and one ordinary entry at compile time, so a mistake in the
// table generation stops the build.
static_assert(kBoxes.forward[0x00] == 0x63 && kBoxes.forward[0x53] == 0xED);

void addRoundKey(std::uint8_t* s, const std::uint8_t* k)
{
    for (int i = 0; i < 16; ++i)
        s[i] ^= k[i];
}

void subBytes(std::uint8_t* s, const std::array<std::uint8_t, 256>& box)
{
    for (int i = 0; i < 16; ++i)
        s[i] = box[s[i]];
}

// Byte i of the block is row i % 4 of column i / 4.
void shiftRows(std::uint8_t* s, bool inverse)
{
    // A separate buffer is needed because the rows move between columns, and writing in place
    // would overwrite bytes still to be read.
    std::uint8_t t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            // Encryption takes row r from r columns further right, decryption from r columns
            // further left. Byte 1 thus comes from byte 5 or from byte 13. Adding 4 keeps the
            // remainder from going negative.
            const int from = inverse ? (c - r + 4) % 4 : (c + r) % 4;
            t[c * 4 + r] = s[from * 4 + r];
        }
    std::memcpy(s, t, 16);
}

void mixColumn(std::uint8_t* col, bool inverse)
{
    // All four results depend on all four old bytes, so these are copied before col is
    // overwritten.
    const std::uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    if (!inverse) {
        col[0] = gfMultiply(a0, 2) ^ gfMultiply(a1, 3) ^ a2 ^ a3;
        col[1] = a0 ^ gfMultiply(a1, 2) ^ gfMultiply(a2, 3) ^ a3;
        col[2] = a0 ^ a1 ^ gfMultiply(a2, 2) ^ gfMultiply(a3, 3);
        col[3] = gfMultiply(a0, 3) ^ a1 ^ a2 ^ gfMultiply(a3, 2);
    } else {
        // These factors undo the matrix above. In both matrices the factors of a row XOR to 1, so
        // a column of four equal bytes comes out unchanged, which is handy when checking an edit.
        col[0] = gfMultiply(a0, 14) ^ gfMultiply(a1, 11) ^ gfMultiply(a2, 13) ^ gfMultiply(a3, 9);
        col[1] = gfMultiply(a0, 9) ^ gfMultiply(a1, 14) ^ gfMultiply(a2, 11) ^ gfMultiply(a3, 13);
        col[2] = gfMultiply(a0, 13) ^ gfMultiply(a1, 9) ^ gfMultiply(a2, 14) ^ gfMultiply(a3, 11);
        col[3] = gfMultiply(a0, 11) ^ gfMultiply(a1, 13) ^ gfMultiply(a2, 9) ^ gfMultiply(a3, 14);
    }
}

void mixColumns(std::uint8_t* s, bool inverse)
{
    for (int c = 0; c < 4; ++c)
        mixColumn(s + c * 4, inverse);
}

// Fills rounds + 1 round keys from keyWords 32-bit words of key. Each new word is the word
// keyWords places back XORed with the previous word, which is first transformed at certain
// positions.
void expandKey(const std::uint8_t* key, int keyWords, int rounds, std::uint8_t (*roundKeys)[16])
{
    // Sized for the longest key: 14 rounds need 4 * 15 = 60 words, while a 16-byte key uses 44.
    std::uint8_t w[60][4];
    std::memcpy(w, key, static_cast<std::size_t>(keyWords) * 4);
    std::uint8_t rcon = 1;
    for (int i = keyWords; i < 4 * (rounds + 1); ++i) {
        std::uint8_t t[4] = {w[i - 1][0], w[i - 1][1], w[i - 1][2], w[i - 1][3]};
        // The first word of each key-sized group is rotated by one byte, substituted and mixed
        // with the round constant. Keys of eight words also substitute the middle word of a group,
        // for instance word 12, without rotation or constant.
        if (i % keyWords == 0) {
            // Saved because t[0] is overwritten before the rotation needs it for t[3].
            const std::uint8_t first = t[0];
            t[0] = kBoxes.forward[t[1]] ^ rcon;
            t[1] = kBoxes.forward[t[2]];
            t[2] = kBoxes.forward[t[3]];
            t[3] = kBoxes.forward[first];
            rcon = xtime(rcon);
        } else if (keyWords > 6 && i % keyWords == 4) {
            for (auto& b : t)
                b = kBoxes.forward[b];
        }
        for (int j = 0; j < 4; ++j)
            w[i][j] = w[i - keyWords][j] ^ t[j];
    }
    for (int r = 0; r <= rounds; ++r)
        std::memcpy(roundKeys[r], w[r * 4], 16);
}

// Works in place on 16 bytes and needs a key whose round keys were not converted for decryption.
void encryptBlock(const AESKey& key, std::uint8_t* s)
{
    addRoundKey(s, key.roundKeys[0]);
    for (int r = 1; r < key.rounds; ++r) {
        subBytes(s, kBoxes.forward);
        shiftRows(s, false);
        mixColumns(s, false);
        addRoundKey(s, key.roundKeys[r]);
    }
    // The last round leaves out mixColumns, so it stands outside the loop.
    subBytes(s, kBoxes.forward);
    shiftRows(s, false);
    addRoundKey(s, key.roundKeys[key.rounds]);
}

// The equivalent inverse cipher: same step order as encryption, round keys prepared in AESMakeKey.
void decryptBlock(const AESKey& key, std::uint8_t* s)
{
    addRoundKey(s, key.roundKeys[key.rounds]);
    for (int r = key.rounds - 1; r > 0; --r) {
        subBytes(s, kBoxes.inverse);
        shiftRows(s, true);
        mixColumns(s, true);
        addRoundKey(s, key.roundKeys[r]);
    }
    subBytes(s, kBoxes.inverse);
    shiftRows(s, true);
    addRoundKey(s, key.roundKeys[0]);
}

// One-bit CFB over whole blocks: each bit is XORed with the top bit of the enciphered shift register.
void cfb1(const AESKey& key, const std::uint8_t* iv, const std::uint8_t* input, int blocks, std::uint8_t* output,
          bool decrypting)
{
    // A local copy, so the caller's initial vector stays as it was.
    std::uint8_t shift[16];
    std::memcpy(shift, iv, 16);
    // Every single bit costs one full block encryption, 128 for each block.
    for (int i = 0; i < blocks * 128; ++i) {
        std::uint8_t enciphered[16];
        std::memcpy(enciphered, shift, 16);
        encryptBlock(key, enciphered);
        // Bits run from the top of each byte down: bit 10 is in byte 1, shifted right by 5, and
        // its mask below is 0x20.
        const int inBit = (input[i / 8] >> (7 - i % 8)) & 1;
        const int outBit = inBit ^ (enciphered[0] >> 7);
        // The register always takes in the ciphertext bit, which is the input when decrypting and
        // the output when encrypting. This keeps both sides in step.
        const int feedback = decrypting ? inBit : outBit;
        // Going upwards, each byte takes the top bit of its right neighbour before that neighbour
        // is shifted.
        for (int b = 0; b < 15; ++b)
            shift[b] = static_cast<std::uint8_t>((shift[b] << 1) | (shift[b + 1] >> 7));
        shift[15] = static_cast<std::uint8_t>((shift[15] << 1) | feedback);
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (i % 8));
        // Changes just this one bit. The input bit was read beforehand, so input and output may be
        // the same buffer.
        output[i / 8] = static_cast<std::uint8_t>(outBit ? (output[i / 8] | mask) : (output[i / 8] & ~mask));
    }
}

} // namespace

int AESMakeKey(AESKey* key, int direction, int keyLengthBytes, const std::uint8_t* keyBytes)
{
    if (!key)
        return AES_BAD_KEY_INSTANCE;
    if (direction != AES_DIR_ENCRYPT && direction != AES_DIR_DECRYPT)
        return AES_BAD_DIRECTION;
    if (!keyBytes || (keyLengthBytes != 16 && keyLengthBytes != 24 && keyLengthBytes != 32))
        return AES_BAD_KEY_MATERIAL;

    key->direction = direction;
    key->keyLengthBits = keyLengthBytes * 8;
    std::memset(key->keyMaterial, 0, sizeof(key->keyMaterial));
    for (int i = 0; i < keyLengthBytes && keyBytes[i] != 0; ++i)
        key->keyMaterial[i] = keyBytes[i];
    // Kept per key: a key set up later with another length must not change this one.
    key->rounds = keyLengthBytes / 4 + 6;
    expandKey(key->keyMaterial, keyLengthBytes / 4, key->rounds, key->roundKeys);
    // decryptBlock applies the inverse mixColumns before adding the round key, so the inner round
    // keys must pass through the same step. This works because the step is linear over XOR. The
    // first and last keys are added without it and stay unconverted.
    if (direction == AES_DIR_DECRYPT)
        for (int r = 1; r < key->rounds; ++r)
            mixColumns(key->roundKeys[r], true);
    return AES_OK;
}

int AESCipherInit(AESCipherState* cipher, int mode, const std::uint8_t* initialVector)
{
    // The mode is checked before the pointer, so a bad mode with a null cipher reports the mode.
    if (mode != AES_MODE_ECB && mode != AES_MODE_CBC && mode != AES_MODE_CFB1)
        return AES_BAD_CIPHER_MODE;
    if (!cipher)
        return AES_BAD_CIPHER_STATE;
    cipher->mode = mode;
    for (int i = 0; i < 16; ++i)
        cipher->initialVector[i] =
            initialVector ? initialVector[i] : static_cast<std::uint8_t>(NextRandom());
    return AES_OK;
}

// Processes whole blocks and returns the number of bits written: 40 bytes give 256, and the last 8
// bytes are left alone. A length of zero or less returns 0. The cipher state is not advanced, so
// each call starts again from the initial vector, and a message split over two calls is not
// chained across them.
int AESBlockEncrypt(const AESCipherState* cipher, const AESKey* key, const std::uint8_t* input, int lengthBytes,
                    std::uint8_t* output)
{
    if (!cipher || !key || key->direction != AES_DIR_ENCRYPT)
        return AES_BAD_CIPHER_STATE;
    const int blocks = lengthBytes > 0 ? lengthBytes / 16 : 0;
    switch (cipher->mode) {
    case AES_MODE_ECB:
        for (int b = 0; b < blocks; ++b) {
            // memmove allows output to be the input buffer, and the block is then enciphered where
            // it lies.
            std::memmove(output + b * 16, input + b * 16, 16);
            encryptBlock(*key, output + b * 16);
        }
        break;
    case AES_MODE_CBC: {
        std::uint8_t chain[16];
        std::memcpy(chain, cipher->initialVector, 16);
        // chain holds the previous ciphertext block, or the initial vector at first. It is XORed
        // with the plaintext and enciphered, which makes it the chain value for the next block.
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < 16; ++i)
                chain[i] ^= input[b * 16 + i];
            encryptBlock(*key, chain);
            std::memcpy(output + b * 16, chain, 16);
        }
        break;
    }
    case AES_MODE_CFB1:
        cfb1(*key, cipher->initialVector, input, blocks, output, false);
        break;
    default:
        return AES_BAD_CIPHER_MODE;
    }
    return blocks * 128;
}

int AESBlockDecrypt(const AESCipherState* cipher, const AESKey* key, const std::uint8_t* input, int lengthBytes,
                    std::uint8_t* output)
{
    if (!cipher || !key)
        return AES_BAD_CIPHER_STATE;
    // One-bit CFB runs the forward cipher in both directions.
    const int needed = cipher->mode == AES_MODE_CFB1 ? AES_DIR_ENCRYPT : AES_DIR_DECRYPT;
    // The key direction must suit the mode: a key made for decryption is refused for one-bit CFB,
    // and one made for encryption is refused for ECB and CBC.
    if (key->direction != needed)
        return AES_BAD_CIPHER_STATE;
    const int blocks = lengthBytes > 0 ? lengthBytes / 16 : 0;
    switch (cipher->mode) {
    case AES_MODE_ECB:
        for (int b = 0; b < blocks; ++b) {
            std::memmove(output + b * 16, input + b * 16, 16);
            decryptBlock(*key, output + b * 16);
        }
        break;
    case AES_MODE_CBC: {
        std::uint8_t chain[16], next[16];
        std::memcpy(chain, cipher->initialVector, 16);
        for (int b = 0; b < blocks; ++b) {
            // Keeps the ciphertext, since writing the output destroys it when both buffers are the
            // same and the next block still needs it as its chain value.
            std::memcpy(next, input + b * 16, 16);
            std::uint8_t block[16];
            std::memcpy(block, next, 16);
            decryptBlock(*key, block);
            for (int i = 0; i < 16; ++i)
                output[b * 16 + i] = block[i] ^ chain[i];
            std::memcpy(chain, next, 16);
        }
        break;
    }
    case AES_MODE_CFB1:
        cfb1(*key, cipher->initialVector, input, blocks, output, true);
        break;
    default:
        return AES_BAD_CIPHER_MODE;
    }
    return blocks * 128;
}

} // namespace Net
