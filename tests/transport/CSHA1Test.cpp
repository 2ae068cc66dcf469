/*
 * Checks the SHA-1 class against known digests, and then checks that the way the input arrives
 * does not change the result. A hash takes any number of Update or HashFile calls, then Final, and
 * only then GetDigest or ReportHash; Reset is needed before the same object hashes something new.
 * digestOf wraps that sequence and serves as the reference for the piecewise and file tests.
 */
#include "transport/CSHA1.h"

#include "TestHex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

using Net::CSHA1;

namespace {

std::string digestOf(const std::string& message)
{
    CSHA1 sha;
    sha.Update(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    sha.Final();
    return toHex(sha.GetDigest(), CSHA1::kDigestLength);
}

} // namespace

TEST(CSHA1Test, StandardVectors)
{
    struct Case {
        std::string message;
        const char* digest;
    };
    // The lengths exercise the padding, which needs 9 bytes after the message in 64-byte blocks. A
    // million bytes are exactly 15625 blocks, so the padding gets a block of its own.
    const Case cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        // 56 bytes: the length no longer fits the first padded block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(digestOf(c.message), c.digest) << "message length " << c.message.size();
}

TEST(CSHA1Test, PiecesOfAnySizeGiveTheSameDigest)
{
    std::string message;
    // Byte 219 is zero (219 * 7 + 3 = 1536 = 6 * 256), so the length has to come from size() and
    // not from a terminator.
    for (int i = 0; i < 300; ++i)
        message += static_cast<char>(i * 7 + 3);
    const std::string whole = digestOf(message);
    // Sizes on both sides of the 64-byte block edge. The last piece is cut to what remains: 128
    // gives 128, 128 and 44.
    for (std::size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 128u, 299u}) {
        CSHA1 sha;
        for (std::size_t at = 0; at < message.size(); at += piece)
            sha.Update(reinterpret_cast<const std::uint8_t*>(message.data()) + at,
                       std::min(piece, message.size() - at));
        sha.Final();
        EXPECT_EQ(toHex(sha.GetDigest(), 20), whole) << "piece " << piece;
    }
}

TEST(CSHA1Test, ResetAfterFinalHashesAgain)
{
    CSHA1 sha;
    const std::uint8_t junk[3] = {1, 2, 3};
    sha.Update(junk, 3);
    sha.Final();
    // Without Reset the three junk bytes would still count towards the digest.
    sha.Reset();
    sha.Update(reinterpret_cast<const std::uint8_t*>("abc"), 3);
    sha.Final();
    std::uint8_t copy[20];
    sha.GetDigest(copy);
    EXPECT_EQ(toHex(copy, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(CSHA1Test, ReportHash)
{
    CSHA1 sha;
    sha.Update(reinterpret_cast<const std::uint8_t*>("abc"), 3);
    sha.Final();
    std::string hex;
    sha.ReportHash(hex, CSHA1::REPORT_HEX);
    // 20 bytes of two digits with 19 spaces between them: 40 + 19 = 59.
    EXPECT_EQ(hex.size(), 59u);
    EXPECT_EQ(hex, "A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D");
    // The leading x must survive, which shows that a report is appended to the string. An unknown
    // type below replaces the text instead.
    std::string digits = "x";
    sha.ReportHash(digits, CSHA1::REPORT_DIGIT);
    EXPECT_EQ(digits.substr(0, 12), "x169 153 62 ");
    std::string bad = "something";
    sha.ReportHash(bad, 7);
    EXPECT_EQ(bad, "Error: Unknown report type!");
}

TEST(CSHA1Test, HashFile)
{
    // One name per process: other runs of the suite may be hashing at the same time.
    const auto path =
        std::filesystem::temp_directory_path() / ("csha1_test_file." + std::to_string(getpid()) + ".bin");
    std::string content(20000, 'q');
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        // Closing flushes the buffered bytes; HashFile could otherwise read a short file.
        std::fclose(f);
    }
    CSHA1 sha;
    ASSERT_TRUE(sha.HashFile(path.c_str()));
    // HashFile only feeds the data in, and finishing the digest is left to the caller.
    sha.Final();
    EXPECT_EQ(toHex(sha.GetDigest(), 20), digestOf(content));
    std::filesystem::remove(path);
    EXPECT_FALSE(sha.HashFile(path.c_str()));
}
