/*
 * Conversions between quaternions, matrices and Euler angles, with no state between calls. The two
 * matrix conversions share one layout, with the rotation in elements 0 to 2, 4 to 6 and 8 to 10,
 * while TransformPoint also reads an offset from 12 to 14. Angles are in radians, and results are
 * computed in double where squares and roots would lose precision.
 */
#include "npc/Maths3D.h"

#include <algorithm>
#include <cmath>

Vector3 CrossProduct(const Vector3& a, const Vector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Sets only the nine rotation elements; the caller must fill the others. The quaternion is not
// normalized, so one of length 2 gives a matrix scaled by 4.
void QuaternionToMatrix(const Quaternion& q, Matrix4x4& out)
{
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    float* m = out.m;
    m[0] = static_cast<float>(x * x - y * y - z * z + w * w);
    m[1] = static_cast<float>(2 * (x * y - w * z));
    m[2] = static_cast<float>(2 * (x * z + w * y));
    m[4] = static_cast<float>(2 * (x * y + w * z));
    m[5] = static_cast<float>(w * w + y * y - x * x - z * z);
    m[6] = static_cast<float>(2 * (y * z - w * x));
    m[8] = static_cast<float>(2 * (x * z - w * y));
    m[9] = static_cast<float>(2 * (y * z + w * x));
    m[10] = static_cast<float>(w * w + z * z - x * x - y * y);
}

namespace {
// Rounding can push a sum that should be 0 slightly below it, and the root would then be NaN.
float halfRoot(double v) { return static_cast<float>(std::sqrt(std::max(0.0, v)) / 2); }
// By the sign bit, so that a difference of -0 negates too.
float signedBy(float value, float difference) { return std::signbit(difference) ? -value : value; }
} // namespace

Quaternion MatrixToQuaternion(const Matrix4x4& matrix)
{
    const float* m = matrix.m;
    Quaternion q;
    q.w = halfRoot(1.0 + m[0] + m[5] + m[10]);
    // The root loses the sign. In a matrix from QuaternionToMatrix, m[9] - m[6] is 4 * w * x, so
    // with w taken as non-negative its sign is that of x. A quaternion and its negation therefore
    // give the same result.
    q.x = signedBy(halfRoot(1.0 + m[0] - m[5] - m[10]), m[9] - m[6]);
    q.y = signedBy(halfRoot(1.0 - m[0] + m[5] - m[10]), m[2] - m[8]);
    q.z = signedBy(halfRoot(1.0 - m[0] - m[5] + m[10]), m[4] - m[1]);
    return q;
}

Vector3 TransformPoint(const Matrix4x4& matrix, const Vector3& v)
{
    const float* m = matrix.m;
    return {m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12], m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13],
            m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14]};
}

Vector3 QuaternionToEuler(const Quaternion& q)
{
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    // Rounding may carry the value just past 1, where asin returns NaN.
    const double s = std::clamp(-2 * (x * z - y * w), -1.0, 1.0);
    return {static_cast<float>(std::atan2(2 * (x * y + z * w), x * x - y * y - z * z + w * w)),
            static_cast<float>(std::asin(s)),
            static_cast<float>(std::atan2(2 * (y * z + x * w), w * w + z * z - x * x - y * y))};
}

Quaternion EulerToQuaternion(float a0, float a1, float a2)
{
    // Quaternions use half angles; three zero angles give 1, 0, 0, 0.
    const double c0 = std::cos(a0 / 2.0), s0 = std::sin(a0 / 2.0);
    const double c1 = std::cos(a1 / 2.0), s1 = std::sin(a1 / 2.0);
    const double c2 = std::cos(a2 / 2.0), s2 = std::sin(a2 / 2.0);
    return {static_cast<float>(c2 * c1 * c0 + s2 * s1 * s0), static_cast<float>(c2 * c1 * s0 - c0 * s2 * s1),
            static_cast<float>(c0 * c2 * s1 + s0 * c1 * s2), static_cast<float>(c0 * c1 * s2 - s0 * c2 * s1)};
}
