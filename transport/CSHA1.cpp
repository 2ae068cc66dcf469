// The SHA-1 compression rounds, padding and digest output.
#include "CSHA1.h"

#include <cstdio>
#include <cstring>

namespace Net {

namespace {

// Computes SHA-1 over input delivered in pieces of any size. Update counts the bits and gathers
// bytes in blockBuffer, and each full 64-byte block goes through Transform, which folds it into
// the five state words. Final pads through Update itself, so the last block takes the same path,
// then writes the state out as the digest. Final also wipes the state, so hashing another message
// needs Reset first.
inline std::uint32_t rotl(std::uint32_t v, int n)
{
    // n must stay within 1 to 31, because a shift by 32 is undefined for a 32-bit value.
    return (v << n) | (v >> (32 - n));
}

} // namespace

CSHA1::CSHA1()
{
    Reset();
}

CSHA1::~CSHA1()
{
    // Overwrites what is left of the last message.
    Reset();
    std::memset(blockBuffer, 0, sizeof(blockBuffer));
    std::memset(workBlock, 0, sizeof(workBlock));
}

void CSHA1::Reset()
{
    state[0] = 0x67452301;
    state[1] = 0xEFCDAB89;
    state[2] = 0x98BADCFE;
    state[3] = 0x10325476;
    state[4] = 0xC3D2E1F0;
    bitCount[0] = 0;
    bitCount[1] = 0;
}

void CSHA1::Transform(const std::uint8_t* block)
{
    std::memcpy(workBlock, block, 64);
    std::uint32_t w[80];
    // Assembling words byte by byte, high byte first, gives the same result on any host byte order
    // and needs no alignment of the input.
    for (int i = 0; i < 16; ++i)
        w[i] = (std::uint32_t(workBlock[i * 4]) << 24) | (std::uint32_t(workBlock[i * 4 + 1]) << 16)
             | (std::uint32_t(workBlock[i * 4 + 2]) << 8) | std::uint32_t(workBlock[i * 4 + 3]);
    for (int i = 16; i < 80; ++i)
        w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void CSHA1::Update(const std::uint8_t* data, std::size_t length)
{
    if (length == 0)
        return;
    // Bytes already waiting in blockBuffer, taken before the count below moves on.
    std::size_t used = (bitCount[0] >> 3) & 63;
    const std::uint32_t lowBits = static_cast<std::uint32_t>(length << 3);
    bitCount[0] += lowBits;
    // A sum smaller than what was added means the low word wrapped, so carry into the high word.
    if (bitCount[0] < lowBits)
        ++bitCount[1];
    bitCount[1] += static_cast<std::uint32_t>(static_cast<std::uint64_t>(length) >> 29);

    std::size_t i = 0;
    // With used = 60 and length = 70, 4 bytes complete the buffered block, 64 are transformed
    // straight from data, and the last 2 start the buffer afresh.
    if (used + length >= 64) {
        i = 64 - used;
        std::memcpy(blockBuffer + used, data, i);
        Transform(blockBuffer);
        for (; i + 63 < length; i += 64)
            Transform(data + i);
        used = 0;
    }
    std::memcpy(blockBuffer + used, data + i, length - i);
}

void CSHA1::Final()
{
    std::uint8_t lengthBytes[8];
    // Saved before padding, since the padding passes through Update and advances bitCount.
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = static_cast<std::uint8_t>(bitCount[i < 4 ? 1 : 0] >> ((3 - (i & 3)) * 8));

    const std::uint8_t pad = 0x80;
    Update(&pad, 1);
    const std::uint8_t zero = 0;
    // Stops at 56 bytes into a block, leaving room for the 8 length bytes. A 3-byte message takes
    // 52 zeros; a 56-byte one takes 63 and spills into a second block.
    while ((bitCount[0] & 511) != 448)
        Update(&zero, 1);
    Update(lengthBytes, 8);

    for (int i = 0; i < kDigestLength; ++i)
        digest[i] = static_cast<std::uint8_t>(state[i >> 2] >> ((3 - (i & 3)) * 8));

    std::memset(blockBuffer, 0, sizeof(blockBuffer));
    std::memset(state, 0, sizeof(state));
    bitCount[0] = bitCount[1] = 0;
}

void CSHA1::GetDigest(std::uint8_t* out) const
{
    std::memcpy(out, digest, kDigestLength);
}

void CSHA1::ReportHash(std::string& text, int reportType) const
{
    char piece[8];
    if (reportType != REPORT_HEX && reportType != REPORT_DIGIT) {
        // Replaces the caller's text, whereas a valid type appends to it.
        text = "Error: Unknown report type!";
        return;
    }
    const char* first = reportType == REPORT_HEX ? "%02X" : "%u";
    const char* further = reportType == REPORT_HEX ? " %02X" : " %u";
    for (int i = 0; i < kDigestLength; ++i) {
        std::snprintf(piece, sizeof(piece), i == 0 ? first : further, static_cast<unsigned>(digest[i]));
        text += piece;
    }
}

bool CSHA1::HashFile(const char* path)
{
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    std::uint8_t buffer[8000];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
        Update(buffer, got);
    std::fclose(f);
    return true;
}

} // namespace Net
