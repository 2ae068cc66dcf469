/*
 * Pins the bit layout that BitStream writes and checks that its readers undo it, refuse short
 * input and keep to the stream's size limit. Many tests write into a stream and read back from the
 * same one, since it keeps separate read and write positions over one buffer. Values carry no type
 * tags, so reads must follow the order of the writes. Other tests examine where the bytes live:
 * inside the object, on the heap, or in a buffer owned by the caller. Bits fill each byte from the
 * top, while multi-byte integers go low byte first.
 */
#include "transport/BitStream.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

using Net::BitStream;

namespace {

std::vector<unsigned char> bytesOf(const BitStream& s)
{
    return std::vector<unsigned char>(s.GetBuffer(), s.GetBuffer() + s.GetByteCount());
}

struct WireCase {
    const char* name;
    std::function<void(BitStream&)> write;
    std::vector<unsigned char> bytes;
    // Kept beside bytes because 11 and 16 bits both take two bytes, and only the count tells them
    // apart.
    int bits;
};

} // namespace

// Known wire images; every message of the protocol is built from these forms.
TEST(BitStream, WritesKnownWireImages)
{
    // Packed integers drop zero high bytes, writing a flag bit of 1 for each, and a flag of 0
    // means that all the bytes left follow. When only the low byte remains, one more flag tells
    // whether its high nibble is zero too. So 5 as 32 bits is 111, 1, 0101, or 0xF5, while 0x100
    // is 110 followed by the bytes 00 and 01, 19 bits in all.
    const std::vector<WireCase> cases = {
        {"u16 0x1234", [](BitStream& s) { s.Write(std::uint16_t{0x1234}); }, {0x34, 0x12}, 16},
        {"3 bits 101 then 0xFF",
         [](BitStream& s) {
             const unsigned char three = 0x05;
             // With true the value sits in the low bits of its byte, so 0x05 gives 101. The next
             // byte follows at once, making 10111111 and 111, or BF E0.
             s.AppendBits(&three, 3, true);
             s.Write(std::uint8_t{0xFF});
         },
         {0xBF, 0xE0},
         11},
        {"u32 low byte first", [](BitStream& s) { s.Write(std::uint32_t{0x11223344}); }, {0x44, 0x33, 0x22, 0x11}, 32},
        {"float 1.0", [](BitStream& s) { s.Write(1.0f); }, {0x00, 0x00, 0x80, 0x3F}, 32},
        {"bits 1,0,1", [](BitStream& s) { s.Write(true); s.Write(false); s.Write(true); }, {0xA0}, 3},
        {"packed u32 0", [](BitStream& s) { s.WritePacked(std::uint32_t{0}); }, {0xF0}, 8},
        {"packed u32 5", [](BitStream& s) { s.WritePacked(std::uint32_t{5}); }, {0xF5}, 8},
        {"packed u32 0x0F", [](BitStream& s) { s.WritePacked(std::uint32_t{0x0F}); }, {0xFF}, 8},
        {"packed u32 0x10", [](BitStream& s) { s.WritePacked(std::uint32_t{0x10}); }, {0xE1, 0x00}, 12},
        {"packed u32 0x100", [](BitStream& s) { s.WritePacked(std::uint32_t{0x100}); }, {0xC0, 0x00, 0x20}, 19},
        {"packed u32 0xFFFFFFFF", [](BitStream& s) { s.WritePacked(std::uint32_t{0xFFFFFFFF}); },
         {0x7F, 0xFF, 0xFF, 0xFF, 0x80}, 33},
        {"packed u8 7", [](BitStream& s) { s.WritePacked(std::uint8_t{7}); }, {0xB8}, 5},
        {"packed u8 200", [](BitStream& s) { s.WritePacked(std::uint8_t{200}); }, {0x64, 0x00}, 9},
        {"packed u16 2", [](BitStream& s) { s.WritePacked(std::uint16_t{2}); }, {0xC8}, 6},
        {"player id",
         [](BitStream& s) {
             PlayerID id{};
             // inet_addr already gives network order, so the four address bytes come out as they
             // lie in memory, while port 7777, 0x1E61, comes out low byte first.
             id.BinaryAddress = inet_addr("10.20.30.40");
             id.Port = 7777;
             s.Write(id);
         },
         {10, 20, 30, 40, 0x61, 0x1E},
         48},
        {"network id without player", [](BitStream& s) { s.Write(NetworkID{UNASSIGNED_PLAYER_ID, 0x0102}); },
         {0x02, 0x01}, 16},
        {"unaligned bytes",
         [](BitStream& s) {
             s.Write(true);
             // No padding is put in before these bytes: each one is split across two, so AB CD
             // after a 1 becomes D5 E6 80.
             s.Write("\xAB\xCD", 2);
         },
         {0xD5, 0xE6, 0x80},
         17},
        {"whole bytes align first",
         [](BitStream& s) {
             s.Write(true);
             // Seven zero bits fill up the first byte before AB is copied, hence 16 bits and not
             // 9.
             s.WriteWholeBytes("\xAB", 1);
         },
         {0x80, 0xAB},
         16},
    };
    for (const WireCase& c : cases) {
        BitStream s;
        c.write(s);
        EXPECT_EQ(s.GetUsedBitCount(), c.bits) << c.name;
        EXPECT_EQ(bytesOf(s), c.bytes) << c.name;
    }
}

TEST(BitStream, TypedValuesRoundTripAtEveryBitOffset)
{
    for (int offset = 0; offset < 8; ++offset) {
        BitStream s;
        // Shifts what follows by 0 to 7 bits, so that the typed values are written and read across
        // each possible split.
        for (int i = 0; i < offset; ++i)
            s.Write(i % 2 == 0);
        PlayerID player{};
        player.BinaryAddress = 0xDEADBEEF;
        player.Port = 0xBEEF;
        s.Write(std::uint8_t{0xA5});
        s.Write(std::int16_t{-2});
        s.Write(std::int32_t{-123456789});
        s.Write(-3.25f);
        s.Write(player);
        s.Write("xyz", 3);
        s.SkipBits(offset);
        std::uint8_t u8;
        std::int16_t i16;
        std::int32_t i32;
        float f;
        PlayerID back{};
        char text[3];
        ASSERT_TRUE(s.Read(u8) && s.Read(i16) && s.Read(i32) && s.Read(f) && s.Read(back) && s.Read(text, 3));
        EXPECT_EQ(u8, 0xA5);
        EXPECT_EQ(i16, -2);
        EXPECT_EQ(i32, -123456789);
        EXPECT_EQ(f, -3.25f);
        EXPECT_EQ(back, player);
        EXPECT_EQ(std::string(text, 3), "xyz");
        EXPECT_EQ(s.GetBitsRemaining(), 0);
    }
}

TEST(BitStream, PackedIntegersRoundTripOverRandomValues)
{
    std::mt19937 rng(12345);
    BitStream s;
    std::vector<std::uint32_t> v32;
    std::vector<std::uint16_t> v16;
    std::vector<std::uint8_t> v8;
    for (int i = 0; i < 3000; ++i) {
        // Random widths, so every packed form (all bytes, fewer bytes, nibble) is hit.
        std::uint32_t r = rng() >> (rng() % 32);
        v32.push_back(r);
        v16.push_back(static_cast<std::uint16_t>(rng() >> (rng() % 32)));
        v8.push_back(static_cast<std::uint8_t>(rng() >> (rng() % 32)));
        // Mixing the three widths makes values start at varying bit offsets, and one misread
        // length would spoil all that follow.
        s.WritePacked(v32.back());
        s.WritePacked(v16.back());
        s.WritePacked(v8.back());
    }
    for (int i = 0; i < 3000; ++i) {
        std::uint32_t a;
        std::uint16_t b;
        std::uint8_t c;
        ASSERT_TRUE(s.ReadPacked(a) && s.ReadPacked(b) && s.ReadPacked(c));
        ASSERT_EQ(a, v32[i]);
        ASSERT_EQ(b, v16[i]);
        ASSERT_EQ(c, v8[i]);
    }
    EXPECT_EQ(s.GetBitsRemaining(), 0);
}

TEST(BitStream, SignedPackedFormRoundTrips)
{
    // -16 is FFFFFFF0 and -17 is FFFFFFEF, so only the first of the two has 28 leading one bits;
    // 15 and 16 straddle the same edge for zeros.
    const std::int32_t values[] = {0, -1, -16, -17, 15, 16, -256, 0x7FFFFFFF, -0x7FFFFFFF - 1, 300};
    BitStream s;
    for (std::int32_t v : values) {
        unsigned char raw[4];
        std::memcpy(raw, &v, 4);
        s.WritePacked(raw, 32, false);
    }
    for (std::int32_t v : values) {
        unsigned char raw[4];
        ASSERT_TRUE(s.ReadPacked(raw, 32, false));
        std::int32_t back;
        std::memcpy(&back, raw, 4);
        EXPECT_EQ(back, v);
    }
}

// Every reader on every too-short stream must fail without moving the read position.
TEST(BitStream, ShortReadsFailWithoutMovingThePosition)
{
    using Reader = std::function<bool(BitStream&)>;
    const std::vector<std::pair<const char*, Reader>> readers = {
        {"bool", [](BitStream& s) { bool v; return s.Read(v); }},
        {"u8", [](BitStream& s) { std::uint8_t v; return s.Read(v); }},
        {"u16", [](BitStream& s) { std::uint16_t v; return s.Read(v); }},
        {"u32", [](BitStream& s) { std::uint32_t v; return s.Read(v); }},
        {"float", [](BitStream& s) { float v; return s.Read(v); }},
        {"player", [](BitStream& s) { PlayerID v; return s.Read(v); }},
        {"network", [](BitStream& s) { NetworkID v; return s.Read(v); }},
        {"bytes", [](BitStream& s) { char v[5]; return s.Read(v, 5); }},
        {"extract 13", [](BitStream& s) { unsigned char v[2]; return s.ExtractBits(v, 13, true); }},
        {"packed u8", [](BitStream& s) { std::uint8_t v; return s.ReadPacked(v); }},
        {"packed u16", [](BitStream& s) { std::uint16_t v; return s.ReadPacked(v); }},
        {"packed u32", [](BitStream& s) { std::uint32_t v; return s.ReadPacked(v); }},
        {"packed float", [](BitStream& s) { float v; return s.ReadPacked(v); }},
        {"packed vector", [](BitStream& s) { float x, y, z; return s.ReadPackedVector(x, y, z); }},
        {"packed quat", [](BitStream& s) { float w, x, y, z; return s.ReadPackedQuat(w, x, y, z); }},
    };
    // All ones: every packed flag says "more follows", the hostile case for packed readers;
    // all zeros: every packed flag asks for the full width.
    for (unsigned char fill : {0xFF, 0x00, 0x5A}) {
        for (int length = 0; length <= 80; ++length) {
            for (int start = 0; start <= std::min(length, 3); ++start) {
                for (const auto& [name, read] : readers) {
                    // Gives 88 bits of backing to streams of up to 80, so the declared length and
                    // not the buffer is what must stop a reader.
                    std::vector<unsigned char> bytes(11, fill);
                    BitStream s(bytes.data(), static_cast<unsigned>(bytes.size()), false);
                    s.SetWritePosition(length);
                    s.SkipBits(start);
                    // Packed readers may succeed early: with all ones a 32-bit value needs only 3
                    // byte flags, 1 nibble flag and 4 bits, so from bit 0 it fails at length 7 and
                    // succeeds at 8. With all zeros it needs 33.
                    if (!read(s))
                        EXPECT_EQ(s.GetReadPosition(), start) << name << " length " << length << " start " << start;
                    else
                        EXPECT_LE(s.GetReadPosition(), length) << name;
                }
            }
        }
    }
}

TEST(BitStream, ShortPackedReadLeavesTheDestinationAlone)
{
    BitStream s;
    s.Write(true);
    s.Write(true); // two high bytes "zero", then nothing
    // A reader that stored each high byte as soon as its flag arrived would leave 0x0000CCDD here.
    std::uint32_t value = 0xAABBCCDD;
    EXPECT_FALSE(s.ReadPacked(value));
    EXPECT_EQ(value, 0xAABBCCDDu);
    EXPECT_EQ(s.GetReadPosition(), 0);
}

TEST(BitStream, ReadingOneBitMoreThanWrittenFails)
{
    BitStream s;
    s.Write(std::uint8_t{0x42});
    unsigned char out[2] = {0x11, 0x22};
    EXPECT_FALSE(s.ExtractBits(out, 9, true));
    EXPECT_EQ(out[0], 0x11); // destination untouched
    EXPECT_EQ(s.GetReadPosition(), 0);
    std::uint8_t v;
    ASSERT_TRUE(s.Read(v));
    bool bit;
    EXPECT_FALSE(s.Read(bit));
    EXPECT_FALSE(s.ReadOneBit());
    EXPECT_EQ(s.GetReadPosition(), 8);
}

TEST(BitStream, ReadWholeBytesAlignsEvenWhenItFails)
{
    BitStream s;
    s.Write(true);
    s.Write(std::uint8_t{7});
    char out[2];
    s.SkipBits(1);
    EXPECT_FALSE(s.ReadWholeBytes(out, 1)); // 9 bits used, aligned to 8: only 1 left
    EXPECT_EQ(s.GetReadPosition(), 8);
    EXPECT_FALSE(s.ReadWholeBytes(out, 0));
}

TEST(BitStream, PackedFloatsVectorsAndQuaternions)
{
    struct Case {
        std::uint16_t raw;
        float expected;
    };
    // The 16 bits map onto -1 to 1 as raw / 32767.5 - 1. No raw value gives exactly zero: 32767
    // gives -0.5 / 32767.5, about -0.0000152590.
    for (const Case& c : {Case{0, -1.0f}, Case{65535, 1.0f}, Case{32767, -0.0000152590f}}) {
        BitStream s;
        s.Write(c.raw);
        float v;
        ASSERT_TRUE(s.ReadPacked(v));
        EXPECT_NEAR(v, c.expected, 1e-7);
    }

    BitStream tiny;
    // A magnitude this close to zero has no components after it, so the reader must stop after the
    // float's 32 bits and store zeros over the 9s.
    tiny.Write(0.000005f);
    tiny.Write(std::uint16_t{1}); // must stay unread
    float x = 9, y = 9, z = 9;
    ASSERT_TRUE(tiny.ReadPackedVector(x, y, z));
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 0.0f);
    EXPECT_EQ(tiny.GetReadPosition(), 32);

    BitStream vec;
    // The leading float scales the three packed components that follow: 1, -1 and 1 times 2.
    vec.Write(2.0f);
    vec.Write(std::uint16_t{65535});
    vec.Write(std::uint16_t{0});
    vec.Write(std::uint16_t{65535});
    ASSERT_TRUE(vec.ReadPackedVector(x, y, z));
    EXPECT_FLOAT_EQ(x, 2.0f);
    EXPECT_FLOAT_EQ(y, -2.0f);
    EXPECT_FLOAT_EQ(z, 2.0f);

    BitStream quat;
    const unsigned char signs = 0x04; // 0100: x negative
    // The sign bits, w first and x second, come before the magnitudes of x, y and z, where 65535
    // stands for 1. w itself is not in the stream; it follows from the unit length, here sqrt(1 -
    // 1) = 0.
    quat.AppendBits(&signs, 4, true);
    quat.Write(std::uint16_t{65535});
    quat.Write(std::uint16_t{0});
    quat.Write(std::uint16_t{0});
    float w;
    ASSERT_TRUE(quat.ReadPackedQuat(w, x, y, z));
    EXPECT_EQ(w, 0.0f);
    EXPECT_EQ(x, -1.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 0.0f);
}

TEST(BitStream, GrowsFromTheInlineStoreKeepingItsBytes)
{
    BitStream s;
    unsigned char* inlineStore = s.GetBuffer();
    for (int i = 0; i < 256; ++i)
        s.Write(static_cast<std::uint8_t>(i));
    EXPECT_EQ(s.GetBuffer(), inlineStore);
    // Byte 257 is the first that does not fit inside the object.
    s.Write(std::uint8_t{0xEE});
    EXPECT_NE(s.GetBuffer(), inlineStore);
    EXPECT_GE(malloc_usable_size(s.GetBuffer()), 514u);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(s.GetBuffer()[i], i);
    EXPECT_EQ(s.GetBuffer()[256], 0xEE);
    // Keeps growing on the heap.
    for (int i = 0; i < 5000; ++i)
        s.Write(static_cast<std::uint16_t>(i));
    s.SkipBits(257 * 8);
    for (int i = 0; i < 5000; ++i) {
        std::uint16_t v;
        ASSERT_TRUE(s.Read(v));
        ASSERT_EQ(v, i);
    }
}

// The largest stream: a bit count of 32 bits, signed, in whole bytes. Room far past what is written
// is never touched, so these tests hold little memory.
TEST(BitStream, GrowsPastHalfTheLargestStreamUpToIt)
{
    // This is 2,147,483,640, the highest multiple of 8 that an int can hold.
    constexpr int kMaxBits = static_cast<int>(BitStream::kMaxBytes) * 8;
    EXPECT_EQ(BitStream::kMaxBytes, 268'435'455u);
    // A write position past 128 MiB: doubling what it needs would pass the largest stream.
    for (const int at : {(129 << 20) * 8, kMaxBits - 8}) {
        BitStream s;
        // Doubling 129 MiB would ask for 258 MiB, above the limit of just under 256 MiB, so growth
        // has to settle for the limit itself.
        s.SetWritePosition(at);
        s.Write(std::uint8_t{0xA5});
        EXPECT_FALSE(s.HasOverflowed()) << at;
        ASSERT_EQ(s.GetUsedBitCount(), at + 8) << at;
        s.SkipBits(at);
        std::uint8_t v = 0;
        ASSERT_TRUE(s.Read(v)) << at;
        EXPECT_EQ(v, 0xA5) << at;
    }
    BitStream asked(0x7FFFFFFF); // more than the largest stream: it gets the largest
    asked.SetWritePosition(kMaxBits - 8);
    asked.Write(std::uint8_t{1});
    EXPECT_FALSE(asked.HasOverflowed());
}

TEST(BitStream, AWritePastTheLargestStreamIsRefusedWhole)
{
    constexpr int kMaxBits = static_cast<int>(BitStream::kMaxBytes) * 8;
    struct Case {
        const char* name;
        int at;
        std::function<void(BitStream&)> write;
    };
    const std::vector<unsigned char> bytes(16, 0x5A);
    BitStream other;
    other.Write(std::uint32_t{7});
    // Each position leaves less room than its write needs: 24 bits for a 32-bit value, 4 for a
    // packed value of 33, 8 for 32 copied bits. A length of 0xFFFFFFFF bytes has a bit count that
    // does not fit in 32 bits, and it must be refused before the 16 source bytes are read past
    // their end.
    const std::vector<Case> cases = {
        {"one bit", kMaxBits, [](BitStream& s) { s.WriteOneBit(); }},
        {"zero bit", kMaxBits, [](BitStream& s) { s.WriteZeroBit(); }},
        {"aligned bytes", kMaxBits - 8, [&](BitStream& s) { s.Write(bytes.data(), 2); }},
        {"unaligned bytes", kMaxBits - 12, [&](BitStream& s) { s.Write(bytes.data(), 2); }},
        {"more bytes than any stream holds", 0, [&](BitStream& s) { s.Write(bytes.data(), 0xFFFFFFFFu); }},
        {"32-bit value", kMaxBits - 24, [](BitStream& s) { s.Write(std::uint32_t{1}); }},
        {"packed value", kMaxBits - 4, [](BitStream& s) { s.WritePacked(std::uint32_t{0x12345678}); }},
        {"another stream", kMaxBits - 8, [&](BitStream& s) { s.Write(&other, 32); }},
    };
    for (const Case& c : cases) {
        BitStream s;
        s.SetWritePosition(c.at);
        c.write(s);
        EXPECT_TRUE(s.HasOverflowed()) << c.name;
        // Nothing partial stays: a packed value may have put its flag bits in before it ran out.
        if (std::string(c.name) != "packed value")
            EXPECT_EQ(s.GetUsedBitCount(), c.at) << c.name;
        // Every later write is refused too, however short, so no message goes with a hole in it.
        s.SetWritePosition(8);
        // Eight bits would easily fit at this position, so only the remembered overflow can refuse
        // them; SetWritePosition does not clear it.
        s.Write(std::uint8_t{1});
        EXPECT_EQ(s.GetUsedBitCount(), 8) << c.name;
        // Starting again clears it.
        s.Reset();
        EXPECT_FALSE(s.HasOverflowed()) << c.name;
        s.Write(std::uint8_t{3});
        EXPECT_EQ(bytesOf(s), std::vector<unsigned char>{3}) << c.name;
    }
    EXPECT_EQ(other.GetReadPosition(), 0); // a refused copy takes nothing from its source
}

TEST(BitStream, MoreBytesThanTheLargestStreamGiveAStreamWithNothingToRead)
{
    constexpr std::uint32_t kMax = BitStream::kMaxBytes;
    // Never written past the first bytes, so never held.
    const std::unique_ptr<unsigned char[]> big(new unsigned char[std::size_t{300} << 20]);
    big[0] = 47;
    BitStream largest(big.get(), kMax, false);
    EXPECT_FALSE(largest.HasOverflowed());
    EXPECT_EQ(largest.GetUsedBitCount(), static_cast<int>(kMax * 8));
    std::uint8_t id = 0;
    EXPECT_TRUE(largest.Read(id));
    EXPECT_EQ(id, 47);
    for (const bool copy : {false, true}) {
        // kMax + 1 bytes are 2^31 bits, one more than an int can hold. The last length is greater
        // than big itself, so the copying form must refuse before it touches the source.
        for (const std::uint32_t length : {kMax + 1, std::uint32_t{300} << 20, 0xFFFFFFFFu}) {
            BitStream s(big.get(), length, copy);
            EXPECT_TRUE(s.HasOverflowed()) << length;
            EXPECT_EQ(s.GetUsedBitCount(), 0) << length;
            EXPECT_FALSE(s.Read(id)) << length;
            char byte;
            EXPECT_FALSE(s.Read(&byte, 1)) << length;
            EXPECT_FALSE(s.ReadOneBit()) << length;
        }
    }
}

TEST(BitStream, CopyingConstructorPicksInlineOrHeap)
{
    std::vector<unsigned char> bytes(300);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    struct Case {
        unsigned length;
        bool inlineStore;
    };
    // A copy moves to the heap at 256 bytes, although byte-by-byte writing fills all 256 in place;
    // the lengths 255 and 256 pin that edge.
    for (const Case& c : {Case{1, true}, Case{255, true}, Case{256, false}, Case{300, false}}) {
        BitStream s(bytes.data(), c.length, true);
        const auto* object = reinterpret_cast<const unsigned char*>(&s);
        const bool inside = s.GetBuffer() >= object && s.GetBuffer() < object + sizeof s;
        EXPECT_EQ(inside, c.inlineStore) << c.length;
        EXPECT_EQ(s.GetUsedBitCount(), static_cast<int>(c.length * 8));
        EXPECT_EQ(0, std::memcmp(s.GetBuffer(), bytes.data(), c.length));
        // A copy can be appended to.
        s.Write(std::uint8_t{1});
        EXPECT_EQ(s.GetBuffer()[c.length], 1);
    }
    BitStream empty(bytes.data(), 0, true);
    empty.Write(std::uint32_t{0x01020304});
    EXPECT_EQ(bytesOf(empty), (std::vector<unsigned char>{4, 3, 2, 1}));
}

TEST(BitStream, WrappedBytesAreSharedUntilCopied)
{
    unsigned char bytes[4] = {1, 2, 3, 4};
    BitStream s(bytes, 4, false);
    EXPECT_EQ(s.GetBuffer(), bytes);
    // After this the stream no longer sees changes to the caller's array, so the 9 stored below
    // must not reach the reader.
    s.EnsureOwnCopy();
    EXPECT_NE(s.GetBuffer(), bytes);
    bytes[0] = 9;
    std::uint8_t v;
    ASSERT_TRUE(s.Read(v));
    EXPECT_EQ(v, 1);
}

TEST(BitStream, AttachingABufferFreesTheOwnedHeapBlock)
{
    unsigned char external[8] = {};
    // uordblks is the heap space in use, so a block lost in any round would keep the final figure
    // above this one.
    const std::size_t before = mallinfo2().uordblks;
    for (int round = 0; round < 20; ++round) {
        BitStream s(4000);
        s.Write("abcdefgh", 8);
        // Releases the block the stream owned and leaves it on caller memory, which its destructor
        // must not free, since the array is on the stack.
        s.AttachBuffer(external);
    }
    EXPECT_EQ(mallinfo2().uordblks, before);
}

TEST(BitStream, CopiesBitsFromAnotherStream)
{
    BitStream source;
    source.Write(std::uint16_t{0xBEEF});
    source.Write(true);
    source.SkipBits(3);
    BitStream target;
    target.Write(false);
    // Copying starts at the source's read position and moves it from 3 to 8, so the next call
    // carries on from there.
    target.Write(&source, 5);
    EXPECT_EQ(source.GetReadPosition(), 8);
    target.Write(&source); // the rest: 9 bits
    EXPECT_EQ(source.GetBitsRemaining(), 0);
    EXPECT_EQ(target.GetUsedBitCount(), 1 + 14);
    // 0 + 0xBEEF's bits from 3 on (EF BE: 11101111 10111110 -> skip 3 -> 0 1111 101111101) + 1
    BitStream expected;
    expected.Write(false);
    unsigned char fromBit3[2] = {0x7D, 0xF6}; // 01111101 111101 .. (14 bits, left-aligned)
    // With false the bits are taken from the top of the last byte too: 13 here, the 16 less the 3
    // skipped. The source's 17th bit is added after them.
    expected.AppendBits(fromBit3, 13, false);
    expected.Write(true);
    EXPECT_EQ(bytesOf(target), bytesOf(expected));
}

TEST(BitStream, PositionsAlignmentAndDuplicates)
{
    BitStream s;
    s.AlignWriteOffset();
    EXPECT_EQ(s.GetWritePosition(), 0);
    s.SetWritePosition(9);
    s.AlignWriteOffset();
    EXPECT_EQ(s.GetWritePosition(), 16);
    s.Reset();
    s.Write(std::uint16_t{0x0102});
    s.Write(true);
    unsigned char* copy = nullptr;
    // Returns the bit count, 17, while the block holds 3 bytes; the block belongs to the caller,
    // who must release it with delete[].
    EXPECT_EQ(s.DuplicateBytes(&copy), 17);
    EXPECT_EQ(copy[0], 0x02);
    EXPECT_EQ(copy[1], 0x01);
    EXPECT_EQ(copy[2], 0x80);
    delete[] copy;
    unsigned char reversed[3];
    const unsigned char forward[3] = {1, 2, 3};
    BitStream::ReverseCopy(forward, reversed, 3);
    EXPECT_EQ(reversed[0], 3);
    EXPECT_EQ(reversed[2], 1);
}

TEST(BitStream, DumpsItsBits)
{
    BitStream s;
    testing::internal::CaptureStdout();
    s.DumpBits();
    s.Write(std::uint8_t{0xA5});
    s.Write(true);
    s.Write(false);
    s.DumpBits();
    // Bits come in groups of eight, top bit first, each group followed by a space, also a short
    // last one.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No bits\n10100101 10 \n");
}

TEST(BitStreamDeathTest, UnreadDataFailsTheEmptinessAssertion)
{
    BitStream s;
    s.Write(true);
    // EXPECT_DEATH runs the call in a child process, since it ends the program. The pattern is the
    // text of the failed condition, so renaming either operand breaks this test.
    EXPECT_DEATH(s.AssertStreamEmpty(), "readOffset == numberOfBitsUsed");
}
