#include "editor/platform/ByteReader.h"

#include <gtest/gtest.h>

TEST(ByteReader, ReadsLittleEndianAndRefusesPastTheEnd)
{
    const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    ByteReader r(bytes, sizeof bytes);
    std::uint32_t v = 0;
    ASSERT_TRUE(r.readU32(v));
    EXPECT_EQ(v, 0x04030201u);
    EXPECT_FALSE(r.readU32(v));
    EXPECT_EQ(r.pos(), 4u); // a failed read does not move
    EXPECT_TRUE(r.failed());
    std::uint8_t b = 0;
    EXPECT_TRUE(r.readU8(b));
    EXPECT_EQ(b, 5);
    EXPECT_TRUE(r.atEnd());
}

TEST(ByteReader, FixedStringsAndEmptyViews)
{
    const char bytes[] = {'a', 'b', '\0', 'x', 'c', 'd', 'e', 'f'};
    ByteReader r(bytes, sizeof bytes);
    std::string s;
    ASSERT_TRUE(r.readFixedString(s, 4));
    EXPECT_EQ(s, "ab"); // stops at the end byte but consumes the whole field
    ASSERT_TRUE(r.readFixedString(s, 4));
    EXPECT_EQ(s, "cdef"); // a full field has no end byte
    EXPECT_FALSE(r.readFixedString(s, 1));

    // An empty buffer (an empty vector's data() is null) reads nothing and fails cleanly.
    ByteReader empty(nullptr, 0);
    EXPECT_TRUE(empty.readFixedString(s, 0));
    EXPECT_EQ(s, "");
    ByteReader sub;
    EXPECT_TRUE(empty.subReader(0, sub));
    std::uint8_t b = 0;
    EXPECT_FALSE(empty.readU8(b));
    EXPECT_TRUE(empty.failed());
}
