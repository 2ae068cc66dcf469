/*
 * Checks the quaternion, vector and byte-order helpers against worked values. Quaternion
 * conversions are driven by a table: each row of kCases names an operation, its input, the
 * expected output and a tolerance, and one parameterised test picks the call to make by the
 * operation. Angles are in degrees throughout. Separate tests cover the sign rule of axis and
 * angle, vectors of zero length, results written over an input, and byte reversal.
 */
#include "editor/models/ByteSwap.h"
#include "editor/models/TQuaternion.h"
#include "editor/models/TVector3f.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ostream>
#include <string>

namespace {

// Selects the branch of the Converts test. EulerRoundTrip starts from angles, goes to a quaternion
// and back, and compares with the angles in their wrapped form, so its expected values can differ
// from its input: -30 comes back as 330.
enum class Op { FromEuler, ToEuler, EulerRoundTrip, FromAxisAngle, ToAxisAngle, Normalise };

// in/want hold (x, y, z, w) for quaternions, (bank, heading, attitude) for Euler angles and
// (ax, ay, az, angle) for an axis and angle. tol 0 asks for the exact value.
struct QuatCase {
    const char* name;
    Op op;
    std::array<double, 4> in;
    std::array<double, 4> want;
    double tol;
};

// GoogleTest prints a parameter with this operator, so a failing row is shown by name and not as
// raw bytes.
std::ostream& operator<<(std::ostream& os, const QuatCase& c) { return os << c.name; }

const double kSin45 = std::sin(M_PI / 4);
// Unit quaternions with x*y + z*w = +-0.4995, just past the singular threshold, and 0.4985 just
// inside it: x = +-y = 0.3 fixes x*y, then z, w satisfy z*w = test - x*y and z^2 + w^2 = 0.82.
double wFor(double zw) { return (std::sqrt(0.82 + 2 * zw) + std::sqrt(0.82 - 2 * zw)) / 2; }
// From (w + z)^2 = 0.82 + 2zw and (w - z)^2 = 0.82 - 2zw. For zw = 0.4095 the roots are about
// 1.2802 and 0.0316, giving w = 0.6559 and z = 0.6243.
double zFor(double zw) { return (std::sqrt(0.82 + 2 * zw) - std::sqrt(0.82 - 2 * zw)) / 2; }
// x*y adds 0.3 * 0.3 = 0.09 in the rows that use these: 0.09 + 0.4095 = 0.4995 is past the
// threshold, and 0.09 + 0.4085 = 0.4985 is inside it. The latter gives the asin(0.997) expected
// below, as 2 * 0.4985 = 0.997.
const double kNearPoleW = wFor(0.4095);
const double kNearPoleZ = zFor(0.4095);
const double kInsideW = wFor(0.4085);
const double kInsideZ = zFor(0.4085);
// The conversion factor of the code under test, slightly off the true one. Rows built with it can
// ask for 1e-9, while rows that use kSin45, taken from M_PI, need 1e-5 or 1e-4.
const double K = kDegreesToRadians;

// Quaternions hold half angles: a heading of 90 gives y = sin 45 and w = cos 45. A bank of -360
// therefore gives w = cos(-180) = -1, the same rotation as the identity but a different value,
// whereas +360 must give the exact identity. Rows with three numbers leave the fourth at 0.
const QuatCase kCases[] = {
    {"identity_to_euler", Op::ToEuler, {0, 0, 0, 1}, {0, 0, 0}, 0},
    {"heading_90_from_euler", Op::FromEuler, {0, 90, 0}, {0, kSin45, 0, kSin45}, 1e-5},
    {"heading_90_to_euler", Op::ToEuler, {0, std::sin(45 * K), 0, std::cos(45 * K)}, {0, 90, 0}, 1e-9},
    {"full_turns_are_exact_identity", Op::FromEuler, {360, 360, 360}, {0, 0, 0, 1}, 0},
    {"zero_angles_are_identity", Op::FromEuler, {0, 0, 0}, {0, 0, 0, 1}, 0},
    {"minus_360_is_not_replaced", Op::FromEuler, {-360, 0, 0}, {0, 0, 0, -1}, 1e-5},
    {"attitude_about_z", Op::FromEuler, {0, 0, 90}, {0, 0, kSin45, kSin45}, 1e-5},
    {"bank_about_x", Op::FromEuler, {90, 0, 0}, {kSin45, 0, 0, kSin45}, 1e-5},
    // A full turn of the 3.14159 factor is 360.0003 degrees, so angles that wrap come back
    // within a thousandth of a degree.
    {"negative_bank_wraps", Op::EulerRoundTrip, {-30, 0, 0}, {330, 0, 0}, 1e-3},
    {"all_three_round_trip", Op::EulerRoundTrip, {10, 20, 30}, {10, 20, 30}, 1e-9},
    {"large_angles_round_trip", Op::EulerRoundTrip, {200, 135, 300}, {200, 135, 300}, 1e-3},
    {"mixed_signs_round_trip", Op::EulerRoundTrip, {-100, -45, 60}, {260, 315, 60}, 1e-3},
    {"near_pole_inside_keeps_regular_branch", Op::EulerRoundTrip, {15, 25, 85}, {15, 25, 85}, 1e-7},
    // Past the threshold: bank 0, attitude +-90 and the heading is left unwrapped (negative here).
    {"singular_positive", Op::ToEuler, {-0.3, -0.3, kNearPoleZ, kNearPoleW},
     {0, 2 * std::atan2(-0.3, kNearPoleW) / K, 90}, 1e-9},
    {"singular_negative", Op::ToEuler, {0.3, -0.3, -kNearPoleZ, kNearPoleW},
     {0, -2 * std::atan2(0.3, kNearPoleW) / K, -90}, 1e-9},
    {"just_inside_is_regular", Op::ToEuler, {-0.3, -0.3, kInsideZ, kInsideW},
     {std::atan2(2 * -0.3 * kInsideW + 2 * 0.3 * kInsideZ, 1 - 0.18 - 2 * kInsideZ * kInsideZ) / K + 360,
      std::atan2(2 * -0.3 * kInsideW + 2 * 0.3 * kInsideZ, 1 - 0.18 - 2 * kInsideZ * kInsideZ) / K + 360,
      std::asin(0.997) / K},
     1e-9},
    {"to_euler_normalises_first", Op::ToEuler, {0, 2 * std::sin(45 * K), 0, 2 * std::cos(45 * K)}, {0, 90, 0}, 1e-9},
    // The angle comes back negated, ready for glRotatef(angle, axis).
    {"axis_angle_of_identity", Op::ToAxisAngle, {0, 0, 0, 1}, {1, 0, 0, 0}, 0},
    {"axis_angle_of_minus_identity", Op::ToAxisAngle, {0, 0, 0, -1}, {1, 0, 0, 0}, 0},
    {"axis_angle_quarter_turn_about_z", Op::ToAxisAngle, {0, 0, kSin45, kSin45}, {0, 0, 1, -90}, 1e-4},
    {"axis_angle_negative_axis", Op::ToAxisAngle, {0, -0.5, 0, std::sqrt(0.75)}, {0, -1, 0, -60}, 1e-4},
    {"axis_angle_w_above_one_stays_finite", Op::ToAxisAngle, {0, 0, 0.5, 1.5}, {0, 0, 1, 0}, 0},
    {"axis_angle_w_below_minus_one_stays_finite", Op::ToAxisAngle, {0.5, 0, 0, -1.5}, {1, 0, 0, -360}, 1e-3},
    {"from_axis_angle_normalises_axis", Op::FromAxisAngle, {0, 0, 2, 90}, {0, 0, kSin45, kSin45}, 1e-5},
    {"from_axis_angle_negative_angle", Op::FromAxisAngle, {1, 0, 0, -90}, {-kSin45, 0, 0, kSin45}, 1e-5},
    {"from_axis_angle_zero_axis_is_identity", Op::FromAxisAngle, {0, 0, 0, 90}, {0, 0, 0, 1}, 0},
    {"normalise_zero_stays_zero", Op::Normalise, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
    {"normalise_scales", Op::Normalise, {0, 0, 0, 2}, {0, 0, 0, 1}, 0},
};

class QuaternionTable : public ::testing::TestWithParam<QuatCase> {};

// Compares the first n components. Euler angles use 3, as their fourth place is only filler. The
// finite check names a NaN or infinite component plainly, which is what the rows with w beyond 1
// or -1 are about.
void expectNear(const std::array<double, 4>& got, const QuatCase& c, int n)
{
    for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(std::isfinite(got[i])) << "component " << i;
        EXPECT_NEAR(got[i], c.want[i], c.tol) << "component " << i;
    }
}

std::array<double, 4> asArray(const TQuaternion& q) { return {q.x, q.y, q.z, q.w}; }
std::array<double, 4> asArray(const TEulerAngles& e) { return {e.bank, e.heading, e.attitude, 0}; }

TEST_P(QuaternionTable, Converts)
{
    const QuatCase& c = GetParam();
    const auto& in = c.in;
    // Holds the input as a quaternion for the operations that start from one; the fromEuler and
    // fromAxisAngle branches overwrite it.
    TQuaternion q(in[0], in[1], in[2], in[3]);
    switch (c.op) {
    case Op::FromEuler:
        q.fromEuler(in[0], in[1], in[2]);
        expectNear(asArray(q), c, 4);
        break;
    case Op::ToEuler:
        expectNear(asArray(q.toEuler()), c, 3);
        break;
    case Op::EulerRoundTrip: {
        q.fromEuler(in[0], in[1], in[2]);
        // toEuler normalises, and this copy shows that doing so does not move a quaternion that
        // already has length 1.
        const TQuaternion before = q;
        expectNear(asArray(q.toEuler()), c, 3);
        EXPECT_NEAR(std::hypot(std::hypot(q.x - before.x, q.y - before.y), std::hypot(q.z - before.z, q.w - before.w)),
                    0, 1e-12) << "a unit quaternion is left as it was";
        TQuaternion back;
        // Converts a copy, so that q stays the value the way back is compared with.
        const TEulerAngles e = TQuaternion(q).toEuler();
        back.fromEuler(e.bank, e.heading, e.attitude);
        // Wrapping an angle can flip all four signs. A bank of -30 gives w = cos(-15) = 0.966, but
        // returning as 330 it gives cos(165) = -0.966; the negative product then flips back before
        // comparing.
        const double sameSign = back.w * q.w >= 0 ? 1 : -1; // q and -q are one rotation
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(asArray(back)[i] * sameSign, asArray(q)[i], 1e-5) << "back to the quaternion " << i;
        break;
    }
    case Op::FromAxisAngle:
        q.fromAxisAngle(in[0], in[1], in[2], in[3]);
        expectNear(asArray(q), c, 4);
        break;
    case Op::ToAxisAngle: {
        const TQuaternion before = q;
        // The result reuses the quaternion type: x, y, z carry the axis and w the negated angle in
        // degrees.
        expectNear(asArray(q.toAxisAngle()), c, 4);
        EXPECT_EQ(asArray(q), asArray(before)) << "toAxisAngle leaves the quaternion alone";
        break;
    }
    case Op::Normalise:
        expectNear(asArray(q.normalise()), c, 4);
        break;
    }
}

std::string caseName(const ::testing::TestParamInfo<QuatCase>& row) { return row.param.name; }
// Row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Maths, QuaternionTable, ::testing::ValuesIn(kCases), caseName);

// The map view draws with glRotatef(-angle, axis): the axis-angle of fromAxisAngle(axis, a)
// is the same axis with -a, for either sign of the axis and of the angle.
TEST(Quaternion, AxisAngleRoundTripNegatesTheAngle)
{
    const double axes[][3] = {{1, 0, 0}, {0, -3, 0}, {1, 1, 1}, {0, 0.2, -0.1}};
    const double angles[] = {30, -75, 170};
    for (const auto& a : axes) {
        // The axes have different lengths on purpose. fromAxisAngle normalises, so the expected
        // axis is the input divided by its length: (0, -3, 0) returns as (0, -1, 0).
        const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        for (double angle : angles) {
            TQuaternion q;
            q.fromAxisAngle(a[0], a[1], a[2], angle);
            const TQuaternion r = q.toAxisAngle();
            // A negative angle comes back as the positive angle about the reversed axis.
            const double sign = angle < 0 ? -1 : 1;
            // For -75 about (1, 0, 0) the result is axis (-1, 0, 0) with w = -75: the axis has
            // turned round, and w is the negated positive angle.
            EXPECT_NEAR(r.w, -std::abs(angle), 1e-3) << angle;
            EXPECT_NEAR(r.x, sign * a[0] / n, 1e-6);
            EXPECT_NEAR(r.y, sign * a[1] / n, 1e-6);
            EXPECT_NEAR(r.z, sign * a[2] / n, 1e-6);
        }
    }
}

struct VectorCase {
    const char* name;
    TVector3f a, b;
    TVector3f cross;
    float dot;
    TVector3f direction; // unit vector from a to b
};

TEST(Vector, Table)
{
    // In the general row b - a is (-3, 6, 4) with length sqrt(61), about 7.81, so the direction
    // starts with -3 / 7.81 = -0.384. Equal points have no direction and must give zero, not NaN.
    const VectorCase cases[] = {
        {"unit_axes", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0, {-0.70710677f, 0.70710677f, 0}},
        {"reversed_axes", {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, 0, {0.70710677f, -0.70710677f, 0}},
        {"parallel", {1, 2, 3}, {2, 4, 6}, {0, 0, 0}, 28, {0.26726124f, 0.53452248f, 0.80178373f}},
        {"equal_points", {5, -1, 2}, {5, -1, 2}, {0, 0, 0}, 30, {0, 0, 0}},
        {"general", {3, -2, 1}, {0, 4, 5}, {-14, -15, 12}, -3, {-0.38411064f, 0.76822128f, 0.51214752f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TVector3f out;
        vectorCross(c.a, c.b, out);
        EXPECT_FLOAT_EQ(out.x, c.cross.x);
        EXPECT_FLOAT_EQ(out.y, c.cross.y);
        EXPECT_FLOAT_EQ(out.z, c.cross.z);
        EXPECT_FLOAT_EQ(vectorDot(c.a, c.b), c.dot);
        vectorDirection(c.a, c.b, out);
        EXPECT_NEAR(out.x, c.direction.x, 1e-6);
        EXPECT_NEAR(out.y, c.direction.y, 1e-6);
        EXPECT_NEAR(out.z, c.direction.z, 1e-6);
    }
}

TEST(Vector, LengthAndNormalise)
{
    TVector3f v{3, 4, 12};
    EXPECT_FLOAT_EQ(vectorLength(v), 13);
    vectorNormalise(v);
    EXPECT_FLOAT_EQ(v.x, 3.f / 13);
    EXPECT_FLOAT_EQ(vectorLength(v), 1);
    TVector3f zero;
    // A vector of length 0 cannot be scaled to 1; it has to stay zero, with no division by its
    // length.
    vectorNormalise(zero);
    EXPECT_EQ(zero.x, 0);
    EXPECT_EQ(zero.y, 0);
    EXPECT_EQ(zero.z, 0);
    // The cross product may write over one of its inputs.
    TVector3f a{1, 0, 0};
    // z needs the old a.x: 1 * 1 - 0 * 0 = 1. If the new x, 0, were stored before z was worked
    // out, z would come out as 0.
    vectorCross(a, TVector3f{0, 1, 0}, a);
    EXPECT_EQ(a.z, 1);
    EXPECT_EQ(a.x, 0);
}

TEST(ByteSwap, ReversesBytes)
{
    std::uint32_t u = 0x11223344u;
    byteSwap(u);
    EXPECT_EQ(u, 0x44332211u);
    // The top bit is set, so the value is negative; a right shift that carried the sign along
    // would fill the result with ones.
    std::int32_t s = static_cast<std::int32_t>(0x800000FFu);
    byteSwap(s);
    EXPECT_EQ(static_cast<std::uint32_t>(s), 0xFF000080u);
    std::uint16_t h = 0xABCD;
    byteSwap(h);
    EXPECT_EQ(h, 0xCDAB);
}

} // namespace
