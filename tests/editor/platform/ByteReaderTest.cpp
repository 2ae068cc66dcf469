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
