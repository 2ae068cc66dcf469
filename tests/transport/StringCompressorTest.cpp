/*
 * Encodes strings into a BitStream and decodes them again, through the compressor alone and
 * through the string table. Both are process-wide objects that live as long as someone holds a
 * reference, so the fixture takes one of each before a test and drops them afterwards. The table
 * writes a known string as a flag and an index, and any other as a zero bit followed by the
 * compressor's output. Much of the rest is about limits and about input that is cut short or out
 * of range.
 */
#include "transport/BitStream.h"
#include "transport/StringCompressor.h"
#include "transport/StringTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Net;

namespace {

// Holds the process-wide objects for one test, as a peer does.
class StringCodecs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The compressor is acquired first and released last, so it exists for as long as the
        // table that falls back on it.
        StringCompressor::AddReference();
        StringTable::AddReference();
    }
    void TearDown() override
    {
        StringTable::RemoveReference();
        StringCompressor::RemoveReference();
    }
    static StringCompressor& sc() { return *StringCompressor::Instance(); }

    static std::string roundTrip(const std::string& s, int maxEncode, int maxDecode, bool* ok = nullptr)
    {
        BitStream stream;
        sc().EncodeString(s.c_str(), maxEncode, &stream);
        // Filled with a nonzero byte, so a decoder that forgot its terminator would return a
        // string of the full maxDecode length.
        std::string out(static_cast<std::size_t>(maxDecode), '\x7F');
        const bool decoded = sc().DecodeString(out.data(), maxDecode, &stream);
        if (ok)
            *ok = decoded;
        // Even when the output is cut to fit, the decoder has to consume the whole encoded string,
        // or the next field in a stream would be read from the wrong bit.
        EXPECT_EQ(stream.GetBitsRemaining(), 0);
        return std::string(out.c_str());
    }
};

using StringCompressorTest = StringCodecs;
using StringTableTest = StringCodecs;

} // namespace

TEST_F(StringCompressorTest, ReferenceCountingCreatesAndDestroys)
{
    EXPECT_NE(StringCompressor::Instance(), nullptr);
    StringCompressor::AddReference();
    StringCompressor* same = StringCompressor::Instance();
    StringCompressor::RemoveReference();
    EXPECT_EQ(StringCompressor::Instance(), same);
}

TEST(StringCompressorDeathTest, RemovingTooManyReferencesAborts)
{
    // This is a plain TEST without the fixture, so no reference is held. EXPECT_DEATH runs the
    // call in a child process, and the abort does not end the test program.
    EXPECT_EQ(StringCompressor::Instance(), nullptr);
    EXPECT_DEATH(StringCompressor::RemoveReference(), "referenceCount > 0");
}

TEST_F(StringCompressorTest, EveryOneCharacterNameRoundTrips)
{
    // Starts at 1 because a zero byte would end the C string. Values from 128 up are negative
    // where char is signed and must survive too.
    for (int v = 1; v < 256; ++v) {
        const std::string name(1, static_cast<char>(v));
        bool ok = false;
        EXPECT_EQ(roundTrip(name, 256, 256, &ok), name) << v;
        EXPECT_TRUE(ok);
    }
    bool ok = false;
    EXPECT_EQ(roundTrip("", 256, 256, &ok), "");
    EXPECT_TRUE(ok);
}

TEST_F(StringCompressorTest, LengthLimits)
{
    std::string all;
    // The values stay within 1 to 255, so no zero byte ends the text before its 300 characters.
    for (int i = 0; i < 300; ++i)
        all += static_cast<char>(1 + (i * 37) % 255);
    // expected is the smallest of length, maxDecode - 1 and, unless maxEncode is 0, maxEncode - 1.
    struct Case {
        std::size_t length;
        int maxEncode, maxDecode;
        std::size_t expected;
    };
    const Case cases[] = {
        {300, 256, 512, 255}, // the encoder keeps maximum - 1 characters
        {300, 0, 512, 300},   // no maximum: the whole string
        {255, 256, 256, 255},
        {10, 256, 4, 3},      // the decoder stores 4 bytes, the last one the terminator
        {10, 256, 1, 0},
    };
    for (const Case& c : cases) {
        const std::string s = all.substr(0, c.length);
        EXPECT_EQ(roundTrip(s, c.maxEncode, c.maxDecode), s.substr(0, c.expected)) << c.length << "/" << c.maxDecode;
    }
}

TEST_F(StringCompressorTest, EmptyAndNullStrings)
{
    for (const char* s : {"", static_cast<const char*>(nullptr)}) {
        BitStream stream;
        sc().EncodeString(s, 256, &stream);
        ASSERT_EQ(stream.GetUsedBitCount(), 6); // packed count 0: 1 1 0000
        // The mask keeps the 6 bits that were written; the low two bits of the byte are not part
        // of the stream.
        EXPECT_EQ(stream.GetBuffer()[0] & 0xFC, 0xC0);
        char out[4] = "xy";
        EXPECT_TRUE(sc().DecodeString(out, 4, &stream));
        EXPECT_EQ(out[0], 0);
    }
}

TEST_F(StringCompressorTest, UnknownLanguage)
{
    BitStream stream;
    sc().EncodeString("abc", 256, &stream, 7);
    EXPECT_EQ(stream.GetUsedBitCount(), 0);
    sc().EncodeString("abc", 256, &stream, 0);
    char out[8];
    // A refusal must leave the read position alone, since the next call decodes the same string
    // from the same stream.
    EXPECT_FALSE(sc().DecodeString(out, 8, &stream, 7));
    EXPECT_TRUE(sc().DecodeString(out, 8, &stream, 0));
    EXPECT_STREQ(out, "abc");
}

TEST_F(StringCompressorTest, TruncatedInputIsRefused)
{
    BitStream full;
    sc().EncodeString("truncate me", 256, &full);
    const int bits = full.GetUsedBitCount();
    for (int keep = 0; keep < bits; ++keep) {
        // The buffer can only be sized in whole bytes: for keep = 9 it gets (9 + 7) / 8 = 2 bytes,
        // and SetWritePosition then trims the 16 bits to 9.
        BitStream cut(full.GetBuffer(), static_cast<unsigned>((keep + 7) / 8), true);
        cut.SetWritePosition(keep);
        char out[32] = "junk";
        EXPECT_FALSE(sc().DecodeString(out, 32, &cut)) << keep;
        // After a failure the caller still finds an empty, terminated string in place of the old
        // contents.
        EXPECT_EQ(out[0], 0) << keep;
    }
}

TEST_F(StringCompressorTest, OverlongStringsKeepAnHonestBitCount)
{
    // Rare characters take long codes; the 16-bit count caps what one string can carry.
    const std::string s(20000, '~');
    BitStream stream;
    sc().EncodeString(s.c_str(), 0, &stream);
    std::uint16_t bits = 0;
    ASSERT_TRUE(stream.ReadPacked(bits));
    EXPECT_EQ(stream.GetBitsRemaining(), bits);
    EXPECT_EQ(bits % 8, 0);
    // Reading the count moved past it, and DecodeString needs to read it again.
    stream.RewindRead();
    std::string out(20001, '\0');
    ASSERT_TRUE(sc().DecodeString(out.data(), 20001, &stream));
    const std::string got(out.c_str());
    EXPECT_GT(got.size(), 1000u);
    EXPECT_EQ(got, s.substr(0, got.size()));
}

TEST_F(StringCompressorTest, LanguagesFromText)
{
    const std::string text = "zzzzzzzzzzzzzzzzzzzzqqqq";
    sc().BuildLanguageFromText(reinterpret_cast<const std::uint8_t*>(text.data()),
                               static_cast<unsigned>(text.size()), 3);
    BitStream stream;
    sc().EncodeString("zzzz", 256, &stream, 3);
    char out[8];
    ASSERT_TRUE(sc().DecodeString(out, 8, &stream, 3));
    EXPECT_STREQ(out, "zzzz");
    sc().BuildLanguageFromText(nullptr, 0, 3);
    EXPECT_FALSE(sc().DecodeString(out, 8, &stream, 3));
}

TEST_F(StringTableTest, UnknownStringsTravelCompressed)
{
    BitStream viaTable, direct;
    StringTable::Instance()->EncodeString("abc", 256, &viaTable);
    direct.WriteZeroBit();
    sc().EncodeString("abc", 256, &direct);
    ASSERT_EQ(viaTable.GetUsedBitCount(), direct.GetUsedBitCount());
    EXPECT_EQ(0, std::memcmp(viaTable.GetBuffer(), direct.GetBuffer(), static_cast<std::size_t>(direct.GetByteCount())));
    char out[8];
    ASSERT_TRUE(StringTable::Instance()->DecodeString(out, 8, &viaTable));
    EXPECT_STREQ(out, "abc");
}

TEST_F(StringTableTest, KnownStringsTravelAsAnIndex)
{
    StringTable& table = *StringTable::Instance();
    table.AddString("zeta", true);
    // A literal outlives the table, so false is enough here; the buffer of copied changes below
    // and needs true.
    table.AddString("alpha", false);
    std::string copied = "mid";
    table.AddString(copied.c_str(), true);
    table.AddString(copied.c_str(), true); // already there: one entry
    copied = "xxx";                        // the table kept its own copy
    EXPECT_EQ(table.Size(), 3u);

    BitStream stream;
    table.EncodeString("mid", 256, &stream);
    // One flag bit and eight index bits. The index follows sorted order, alpha 0, mid 1, zeta 2,
    // not the order of the AddString calls.
    EXPECT_EQ(stream.GetUsedBitCount(), 9);
    EXPECT_EQ(stream.GetBuffer()[0], 0x80); // 1, then index 1 in sorted order: 0000000 1
    EXPECT_EQ(stream.GetBuffer()[1], 0x80);
    char out[3];
    ASSERT_TRUE(table.DecodeString(out, 3, &stream));
    EXPECT_STREQ(out, "mi");
}

TEST_F(StringTableTest, BadInputIsRefused)
{
    StringTable& table = *StringTable::Instance();
    table.AddString("one", true);
    char out[8];
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        int bits;
    };
    // With a single entry only index 0 is valid. After the flag bit, 0x80 0x80 reads as index 1
    // and 0xFF 0x80 as 255.
    const Case cases[] = {
        {"no bits", {}, 0},
        {"flag without index", {0x80}, 1},
        {"index equal to the count", {0x80, 0x80}, 9},
        {"index past the end", {0xFF, 0x80}, 9},
        {"compressed form cut short", {0x00}, 3},
    };
    for (const Case& c : cases) {
        BitStream s(c.bytes.data(), static_cast<unsigned>(c.bytes.size()), true);
        s.SetWritePosition(c.bits);
        EXPECT_FALSE(table.DecodeString(out, 8, &s)) << c.what;
    }
}
