/*
 * Checks a block compressor and a byte queue through their public calls. Compressor tests send
 * generated data through Compress and DecompressAndAllocate, first intact, then with the stream
 * shortened or altered, where the answer must be size 0 and a null buffer. Queue tests write
 * running byte values and compare what comes back, so a lost, repeated or misplaced byte shows up
 * as a wrong value.
 */
#include "transport/BitStream.h"
#include "transport/DS_ByteQueue.h"
#include "transport/DataCompressor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Net;

namespace {

// Returns an empty vector when decompression yields a null buffer, so a refusal shows up as a
// mismatch against any non-empty block.
std::vector<std::uint8_t> roundTrip(const std::vector<std::uint8_t>& block, int* compressedBits = nullptr)
{
    BitStream stream;
    DataCompressor::Compress(block.data(), static_cast<unsigned>(block.size()), &stream);
    if (compressedBits)
        *compressedBits = stream.GetUsedBitCount();
    std::uint8_t* out = nullptr;
    const unsigned size = DataCompressor::DecompressAndAllocate(&stream, &out);
    // The decompressor hands over an array the caller must release. Taking ownership before the
    // copy frees it even if building the vector throws.
    std::unique_ptr<std::uint8_t[]> owned(out);
    return out ? std::vector<std::uint8_t>(out, out + size) : std::vector<std::uint8_t>();
}

std::vector<std::uint8_t> sampleText(std::size_t n)
{
    const std::string words = "the block compressor counts every byte value and builds its own tree ";
    std::vector<std::uint8_t> v(n);
    // The step of 7 shares no factor with the 69 letters of the phrase, and i / 13 shifts the
    // phase, so the text isn't a plain repeat. For i = 13 the index is (91 + 1) % 69 = 23.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(words[(i * 7 + i / 13) % words.size()]);
    return v;
}

} // namespace

TEST(DataCompressorTest, RoundTrips)
{
    // The extreme case for a tree built from counts: a single value has all the weight.
    const std::vector<std::uint8_t> repeated(4096, 0x41);
    EXPECT_EQ(roundTrip(repeated), repeated);

    const auto text = sampleText(10000);
    int bits = 0;
    EXPECT_EQ(roundTrip(text, &bits), text);
    EXPECT_LT(bits, 10000 * 8);

    // 2817 bytes are 11 * 256 + 1. As 101 is odd, each run of 256 holds every value once, so the
    // counts are nearly flat: 12 for value 0 and 11 for the others.
    std::vector<std::uint8_t> everyValue(2049 + 256 * 3);
    for (std::size_t i = 0; i < everyValue.size(); ++i)
        everyValue[i] = static_cast<std::uint8_t>(i * 101);
    EXPECT_EQ(roundTrip(everyValue), everyValue);
}

TEST(DataCompressorTest, DamagedStreamsAreRefused)
{
    const auto text = sampleText(3000);
    BitStream good;
    DataCompressor::Compress(text.data(), static_cast<unsigned>(text.size()), &good);
    const std::vector<std::uint8_t> bytes(good.GetBuffer(), good.GetBuffer() + good.GetByteCount());

    struct Case {
        const char* what;
        std::size_t keepBytes;
        std::size_t flipByte; // 0: none
    };
    const Case cases[] = {
        {"empty", 0, 0},
        {"size only", 3, 0},
        {"counts cut short", 100, 0},
        {"code cut short", bytes.size() - 5, 0},
        {"size field damaged", bytes.size(), 1},
        {"a count damaged", bytes.size(), 40},
    };
    for (const Case& c : cases) {
        // Each case cuts its own copy, so damage doesn't carry over to the next one.
        std::vector<std::uint8_t> damaged(bytes.begin(), bytes.begin() + static_cast<long>(c.keepBytes));
        if (c.flipByte)
            damaged[c.flipByte] ^= 0x10;
        BitStream s(damaged.data(), static_cast<unsigned>(damaged.size()), false);
        std::uint8_t* out = reinterpret_cast<std::uint8_t*>(&s); // must be reset to null
        EXPECT_EQ(DataCompressor::DecompressAndAllocate(&s, &out), 0u) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
}

TEST(DataCompressorTest, CodeLengthThatDoesNotAddUpIsRefused)
{
    // Counts that promise more bytes than the code holds: the code length field is rewritten smaller.
    const auto text = sampleText(3000);
    BitStream s;
    DataCompressor::Compress(text.data(), static_cast<unsigned>(text.size()), &s);
    // Locate the code length field: after the packed header, at the first byte boundary.
    BitStream header;
    // Repeats the layout Compress writes: packed size, 256 packed counts, then alignment. If that
    // layout changes, this must change with it, or the overwrite lands elsewhere.
    header.WritePacked(std::uint32_t(3000));
    std::uint32_t counts[256] = {};
    for (auto b : text)
        ++counts[b];
    for (auto c : counts)
        header.WritePacked(c);
    header.AlignWriteOffset();
    const int at = header.GetWritePosition();
    const int end = s.GetWritePosition();
    s.SetWritePosition(at);
    // With several distinct values in the text each code takes at least one bit, so 3000 bytes
    // can't fit in 2999 bits.
    s.Write(std::uint32_t(2999)); // fewer bits than bytes
    // Back to the old end, so that the code bytes still count as part of the stream and only the
    // length field is wrong.
    s.SetWritePosition(end);
    std::uint8_t* out = nullptr;
    EXPECT_EQ(DataCompressor::DecompressAndAllocate(&s, &out), 0u);
    EXPECT_EQ(out, nullptr);
}

TEST(ByteQueueTest, WrapsAndGrowsInOrder)
{
    DataStructures::ByteQueue q;
    // Both counters wrap from 255 to 0 in step, so the comparison holds past 256 bytes.
    std::uint8_t next = 0, expect = 0;
    std::vector<std::uint8_t> chunk(100);
    // Write and read unevenly so the offsets wrap the storage end many times, then grow.
    for (int round = 0; round < 40; ++round) {
        const unsigned n = 60 + round * 3;
        chunk.resize(n);
        for (auto& b : chunk)
            b = next++;
        q.WriteBytes(chunk.data(), n);
        // Leaving 20 bytes behind each round makes the backlog grow to 800 over 40 rounds.
        std::vector<std::uint8_t> got(n - 20);
        ASSERT_TRUE(q.ReadBytes(got.data(), n - 20, false));
        for (auto b : got)
            ASSERT_EQ(b, expect++);
    }
    const unsigned held = q.GetBytesWritten();
    EXPECT_EQ(held, 40u * 20);
    std::vector<std::uint8_t> rest(held);
    ASSERT_TRUE(q.ReadBytes(rest.data(), held, true));
    EXPECT_EQ(q.GetBytesWritten(), held); // peek keeps them
    EXPECT_FALSE(q.ReadBytes(rest.data(), held + 1, false));
    q.IncrementReadOffset(10);
    std::uint8_t b = 0;
    ASSERT_TRUE(q.ReadBytes(&b, 1, false));
    // 4740 bytes were written and 3940 read in the loop, so expect is 3940 % 256 = 100 and this
    // byte is 110. It also proves that the peek and the refused read consumed nothing.
    EXPECT_EQ(b, static_cast<std::uint8_t>(expect + 10));
    q.IncrementReadOffset(100000); // more than held: empties the queue
    EXPECT_EQ(q.GetBytesWritten(), 0u);
    q.Clear();
    EXPECT_EQ(q.GetBytesWritten(), 0u);
    EXPECT_FALSE(q.ReadBytes(&b, 1, false));
}

TEST(ByteQueueTest, FullStorageAfterWrapCountsEveryByte)
{
    DataStructures::ByteQueue q;
    std::vector<std::uint8_t> data(255);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);
    q.WriteBytes(data.data(), 200); // storage of 400 bytes
    std::vector<std::uint8_t> sink(200);
    ASSERT_TRUE(q.ReadBytes(sink.data(), 150, false));
    // Writing starts at offset 200: 200 bytes reach the storage end and 55 go to the front, below
    // the read offset of 150.
    q.WriteBytes(data.data(), 255); // wraps: 50 + 255 held
    EXPECT_EQ(q.GetBytesWritten(), 305u);
    std::vector<std::uint8_t> all(305);
    ASSERT_TRUE(q.ReadBytes(all.data(), 305, false));
    // The 50 bytes left from the first write (150 to 199) come first, then the second write from 0
    // to 254.
    EXPECT_EQ(all[49], 199);
    EXPECT_EQ(all[50], 0);
    EXPECT_EQ(all[304], 254);
}
