/*
 * Checks the rotation maths and the small text, path and file helpers against fixed expected
 * values. The maths tests use a flat array of 16 floats with four elements per row, the rotation
 * in the first three of rows 0 to 2 and the translation in elements 12 to 14. The path helpers
 * return allocated C strings, which take turns into std::string and frees, while most of the text
 * helpers edit or fill a buffer owned by the test. The tests share no state and can run in any
 * order.
 */
#include "npc/Maths3D.h"
#include "npc/Utilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

void expectQuat(const Quaternion& q, float w, float x, float y, float z)
{
    EXPECT_NEAR(q.w, w, 1e-6f);
    EXPECT_NEAR(q.x, x, 1e-6f);
    EXPECT_NEAR(q.y, y, 1e-6f);
    EXPECT_NEAR(q.z, z, 1e-6f);
}

TEST(Maths3D, IdentityQuaternionGivesIdentityRotationAndLeavesTheRestAlone)
{
    Matrix4x4 m;
    // The filler 7 shows which elements the conversion leaves alone: 3, 7, 11 and 12 to 15 must
    // still hold it afterwards.
    for (float& e : m.m)
        e = 7.0f;
    QuaternionToMatrix({1, 0, 0, 0}, m);
    const float expected[16] = {1, 0, 0, 7, 0, 1, 0, 7, 0, 0, 1, 7, 7, 7, 7, 7};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m.m[i], expected[i]) << "element " << i;
}

TEST(Maths3D, QuarterTurnMatrixGivesTheKnownQuaternion)
{
    Matrix4x4 m{};
    // Nine values spread over rows of four, so rows[3] goes to m[4]. The diagonal sums to 1,
    // giving w = sqrt(1 + 1) / 2 = 0.7071068; z has the same size, and its minus sign follows m[4]
    // - m[1] = -2.
    const float rows[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[r * 4 + c] = rows[r * 3 + c];
    expectQuat(MatrixToQuaternion(m), 0.7071068f, 0, 0, -0.7071068f);
}

TEST(Maths3D, NegativeZeroDifferenceNegates)
{
    Matrix4x4 m{};
    m.m[0] = 1; m.m[5] = -1; m.m[10] = -1; // half turn about x: x = 1
    // -0 minus +0 is -0, whereas 0 - 0 would be +0. The sign of x must follow the sign bit; a test
    // for "less than zero" would give +1 here.
    m.m[9] = -0.0f;
    m.m[6] = 0.0f; // m9 - m6 = -0
    EXPECT_EQ(MatrixToQuaternion(m).x, -1.0f);
}

TEST(Maths3D, QuaternionRoundTripsThroughTheMatrixWhenWIsPositive)
{
    // A quaternion and its negative describe the same rotation, so the matrix cannot tell them
    // apart. The comparison works because w is positive in each case.
    const Quaternion cases[] = {{1, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0.5f}, {0.9f, -0.1f, 0.3f, -0.2f},
                                {0.2f, 0.7f, -0.5f, 0.1f}};
    for (Quaternion q : cases) {
        // Some cases are not of unit length (the third has a squared length of 0.95), and only a
        // unit quaternion gives a pure rotation matrix.
        const float n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
        q = {q.w / n, q.x / n, q.y / n, q.z / n};
        Matrix4x4 m{};
        QuaternionToMatrix(q, m);
        const Quaternion back = MatrixToQuaternion(m);
        EXPECT_NEAR(back.w, q.w, 1e-5f);
        EXPECT_NEAR(back.x, q.x, 1e-5f);
        EXPECT_NEAR(back.y, q.y, 1e-5f);
        EXPECT_NEAR(back.z, q.z, 1e-5f);
    }
}

TEST(Maths3D, CrossProductTransformAndEulerPair)
{
    const Vector3 c = CrossProduct({1, 0, 0}, {0, 1, 0});
    EXPECT_EQ(c.x, 0);
    EXPECT_EQ(c.y, 0);
    EXPECT_EQ(c.z, 1);

    Matrix4x4 m{};
    QuaternionToMatrix({1, 0, 0, 0}, m);
    // With an identity rotation the point is just shifted: (1, 1, 1) + (1, 2, 3) = (2, 3, 4).
    m.m[12] = 1; m.m[13] = 2; m.m[14] = 3;
    const Vector3 p = TransformPoint(m, {1, 1, 1});
    EXPECT_EQ(p.x, 2);
    EXPECT_EQ(p.y, 3);
    EXPECT_EQ(p.z, 4);

    const Quaternion q = EulerToQuaternion(0.3f, -0.2f, 1.1f);
    const Vector3 e = QuaternionToEuler(q);
    // The two functions list the angles in opposite orders.
    EXPECT_NEAR(e.x, 1.1f, 1e-5f);
    EXPECT_NEAR(e.y, -0.2f, 1e-5f);
    EXPECT_NEAR(e.z, 0.3f, 1e-5f);
}

// Uses free because the strings under test come from the C allocator; delete would not match.
struct Freed {
    void operator()(char* p) const { std::free(p); }
};
// Takes ownership of p. The returned string is built before owned releases the memory, and null
// becomes "<null>" so that it differs from an empty result.
std::string take(char* p)
{
    std::unique_ptr<char, Freed> owned(p);
    return p ? std::string(p) : std::string("<null>");
}

TEST(Utilities, PathFunctions)
{
    EXPECT_EQ(take(br_extract_dir("file")), ".");
    EXPECT_EQ(take(br_extract_dir("dir/file")), "dir");
    EXPECT_EQ(take(br_extract_dir("/file")), "/");
    EXPECT_EQ(take(br_extract_dir("a//b")), "a");
    EXPECT_EQ(take(br_extract_dir(nullptr)), "<null>");
    // Drops the last two path parts, the file and its directory. Text without a slash comes back
    // unchanged, and empty text becomes "/".
    EXPECT_EQ(take(br_extract_prefix("/usr/bin/prog")), "/usr");
    EXPECT_EQ(take(br_extract_prefix("")), "/");
    EXPECT_EQ(take(br_extract_prefix("prog")), "prog");
    EXPECT_EQ(take(br_extract_prefix("/bin/prog")), "/");
    EXPECT_EQ(take(br_extract_prefix(nullptr)), "<null>");
    EXPECT_EQ(take(br_strndup("abcdef", 3)), "abc");
    EXPECT_EQ(take(br_strndup("ab", 10)), "ab");
    EXPECT_EQ(take(br_strndup("", 10)), "");
    EXPECT_EQ(take(br_strndup(nullptr, 1)), "<null>");
    EXPECT_EQ(take(br_strcat("ab", nullptr)), "ab");
    EXPECT_EQ(take(br_strcat(nullptr, "cd")), "cd");
    EXPECT_EQ(take(br_strcat("ab", "cd")), "abcd");
    // With null data the second argument comes back as the result.
    EXPECT_EQ(br_set_fallback(nullptr, 5), 5);
}

TEST(Utilities, StringFunctions)
{
    using namespace npcutil;
    // "%41" decodes to 'A' and '+' to a blank. "%4x" lacks a second hex digit and the last '%' has
    // none, so both stay as they are.
    char url[] = "a%41b+c%4x%";
    UrlDecode(url);
    EXPECT_STREQ(url, "aAb c%4x%");
    char text[] = "MiXed 1!";
    ToUpper(text);
    EXPECT_STREQ(text, "MIXED 1!");
    ToLower(text);
    EXPECT_STREQ(text, "mixed 1!");
    EXPECT_EQ(FindNoCase("Hello World", "WORLD"), 6);
    EXPECT_EQ(FindNoCase("Hello", "xyz"), -1);
    // An empty search text counts as not found, unlike strstr, which would match at the start.
    EXPECT_EQ(FindNoCase("Hello", ""), -1);
    EXPECT_EQ(CompareNoCase("abcX", "ABCY", 3), 0);
    EXPECT_LT(CompareNoCase("abcX", "ABCY", 4), 0);
    // A limit beyond both texts stops at their terminators.
    EXPECT_EQ(CompareNoCase("ab", "AB", 10), 0);
    EXPECT_TRUE(WildcardMatch("*.rec", "walk.rec"));
    EXPECT_TRUE(WildcardMatch("w?lk*", "walk.rec"));
    EXPECT_FALSE(WildcardMatch("*.REC", "walk.rec"));
    EXPECT_FALSE(WildcardMatch("walk", "walk.rec"));
    // A pattern with many stars against a long run of 'a' takes very long in a matcher that
    // retries each star in every position.
    EXPECT_TRUE(WildcardMatch("*a*a*a*a*a*a*b", std::string(60, 'a').append("b").c_str()));
    EXPECT_EQ(IntegerToText(-255, 16), "-FF");
    // Base 1 has no usable digits and gives empty text, while base 0 below gives the same text as
    // decimal. In base 35 the highest digit is 34, written 'Y' because 'A' stands for 10.
    EXPECT_EQ(IntegerToText(255, 1), "");
    EXPECT_EQ(IntegerToText(0, 2), "0");
    EXPECT_EQ(IntegerToText(35, 0), "35");
    EXPECT_EQ(IntegerToText(34, 35), "Y");
    char b64[16];
    Base64Encode("Man", b64, sizeof b64);
    EXPECT_STREQ(b64, "TWFu");
    Base64Encode("Ma", b64, sizeof b64);
    EXPECT_STREQ(b64, "TWE=");
    Base64Encode("M", b64, sizeof b64);
    EXPECT_STREQ(b64, "TQ==");
    // Room for three characters and the terminator, so the four-character result is cut and still
    // ends properly.
    char small[4];
    Base64Encode("Man", small, sizeof small);
    EXPECT_STREQ(small, "TWF");
    EXPECT_FALSE(HasInvalidNameCharacter("[Bot]_$=(1).x@y"));
    EXPECT_TRUE(HasInvalidNameCharacter("bad name"));
    // Each percent sign becomes one blank, so "%%" gives two and the length does not change.
    char percent[] = "50%%";
    ReplacePercentWithBlank(percent);
    EXPECT_STREQ(percent, "50  ");
    char rev[] = "abcde";
    Reverse(rev);
    EXPECT_STREQ(rev, "edcba");
}

TEST(Utilities, FileExists)
{
    const auto path = std::filesystem::temp_directory_path() / "npc_file_exists_probe";
    // A file left by an earlier run would make the first check fail.
    std::filesystem::remove(path);
    EXPECT_FALSE(npcutil::FileExists(path.c_str()));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fclose(f);
    EXPECT_TRUE(npcutil::FileExists(path.c_str()));
    std::filesystem::remove(path);
}

} // namespace
