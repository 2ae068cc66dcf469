// Float natives through assembled programs.

#include "NativeTestSupport.h"
#include "server/amx/amxfloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Calls the float natives by name through a small machine and compares their results with known
// values. Floats travel inside cells, so arguments are packed with F and results unpacked with
// cellFloat, while floatround and floatcmp return plain integers. The edge cases separate natives
// that answer with a special value, such as infinity or INT32_MIN, from floatlog, which stops the
// script with an error.
const std::vector<std::string> kFloat = {"float", "floatstr", "floatmul", "floatdiv", "floatadd", "floatsub",
                                         "floatfract", "floatround", "floatcmp", "floatsqroot", "floatpower",
                                         "floatlog", "floatsin", "floatcos", "floattan", "floatabs"};

struct FloatNatives : ::testing::Test {
    NativeMachine m{kFloat};
    void SetUp() override
    {
        ASSERT_EQ(m.initError(), 0);
        ASSERT_EQ(amx_FloatModuleInit(m.amx()), 0);
    }
};

cell F(float f) { return floatCell(f); }

TEST_F(FloatNatives, Arithmetic)
{
    // floatfract subtracts the floor, so -2.25 gives -2.25 + 3 = 0.75. The second argument of the
    // trigonometric natives picks the unit: 0 radians, 1 degrees, 2 grades, where 200 grades is
    // half a turn. floatlog takes the value first and then the base.
    struct Case {
        const char* native;
        std::vector<cell> args;
        float expected;
    } cases[] = {
        {"float", {-7}, -7.0f},
        {"floatmul", {F(1.5f), F(-4.0f)}, -6.0f},
        {"floatdiv", {F(1.0f), F(4.0f)}, 0.25f},
        {"floatadd", {F(0.1f), F(0.2f)}, 0.3f},
        {"floatsub", {F(1.0f), F(2.5f)}, -1.5f},
        {"floatfract", {F(2.75f)}, 0.75f},
        {"floatfract", {F(-2.25f)}, 0.75f},
        {"floatsqroot", {F(9.0f)}, 3.0f},
        {"floatpower", {F(2.0f), F(10.0f)}, 1024.0f},
        {"floatlog", {F(100.0f), F(10.0f)}, 2.0f},
        {"floatlog", {F(8.0f), F(2.0f)}, 3.0f},
        {"floatsin", {F(90.0f), 1}, 1.0f},
        {"floatcos", {F(200.0f), 2}, -1.0f},
        {"floattan", {F(0.0f), 0}, 0.0f},
        {"floatsin", {F(static_cast<float>(M_PI / 2)), 0}, 1.0f},
        {"floatabs", {F(-3.5f)}, 3.5f},
        {"floatabs", {F(3.5f)}, 3.5f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(cellFloat(m.value(c.native, c.args)), c.expected, 1e-6) << c.native;
    // Infinity and NaN are tested apart from the table because a tolerance comparison cannot match
    // them.
    EXPECT_TRUE(std::isinf(cellFloat(m.value("floatdiv", {F(1.0f), F(0.0f)}))));
    EXPECT_TRUE(std::isnan(cellFloat(m.value("floatsqroot", {F(-1.0f)}))));
}

TEST_F(FloatNatives, RoundingMethods)
{
    // Method 0 adds a half and takes the floor, so -2.5 goes to -2; 1 rounds down, 2 up and 3
    // toward zero. A result that does not fit in 32 bits becomes INT32_MIN whatever its sign.
    struct Case {
        float value;
        cell method;
        cell expected;
    } cases[] = {
        {2.5f, 0, 3},   {2.5f, 1, 2},   {2.5f, 2, 3},   {2.5f, 3, 2},   {-2.5f, 0, -2},
        {-2.5f, 1, -3}, {-2.5f, 2, -2}, {-2.5f, 3, -2}, {1.4f, 9, 1},   {3e9f, 0, INT32_MIN},
        {-3e9f, 1, INT32_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m.value("floatround", {F(c.value), c.method}), c.expected) << c.value << " " << c.method;
    EXPECT_EQ(m.value("floatround", {F(std::numeric_limits<float>::quiet_NaN()), 0}), INT32_MIN);
}

TEST_F(FloatNatives, Compare)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(m.value("floatcmp", {F(1.0f), F(1.0f)}), 0);
    EXPECT_EQ(m.value("floatcmp", {F(2.0f), F(1.0f)}), 1);
    EXPECT_EQ(m.value("floatcmp", {F(1.0f), F(2.0f)}), -1);
    // NaN on either side gives -1, so -1 alone does not prove that the first value is smaller.
    EXPECT_EQ(m.value("floatcmp", {F(nan), F(1.0f)}), -1);
    EXPECT_EQ(m.value("floatcmp", {F(1.0f), F(nan)}), -1);
}

TEST_F(FloatNatives, LogOutsideItsDomainRaises)
{
    // The value must be above zero, and a negative base is refused too. Here call returns the
    // machine's error code instead of the native's result.
    EXPECT_EQ(m.call("floatlog", {F(0.0f), F(10.0f)}), AMX_ERROR_DOMAIN);
    EXPECT_EQ(m.call("floatlog", {F(10.0f), F(-2.0f)}), AMX_ERROR_DOMAIN);
}

TEST_F(FloatNatives, FloatstrReadsOneToFiftyNineCharacters)
{
    // The limit counts the whole text, padding included: "1" with 58 spaces is 59 characters and
    // is read, while "1" with 59 zeros is 60 and yields 0.
    struct Case {
        std::string text;
        bool packed;
        float expected;
    } cases[] = {
        {"3.5", false, 3.5f},
        {"-0.25", true, -0.25f},
        {"", false, 0.0f},
        {"1" + std::string(58, ' '), false, 1.0f},
        {"1" + std::string(59, '0'), false, 0.0f},
    };
    for (const Case& c : cases) {
        m.put(0, c.text, c.packed);
        EXPECT_FLOAT_EQ(cellFloat(m.value("floatstr", {0})), c.expected) << c.text;
    }
    m.put(0, "3.5");
    // An extra argument makes even valid text yield 0.
    EXPECT_EQ(m.value("floatstr", {0, 1}), F(0.0f)); // one argument only
}

} // namespace
