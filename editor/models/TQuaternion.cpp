/*
 * Converts a rotation between quaternion, axis-angle and Euler form. Both "from" methods overwrite
 * the whole quaternion; toEuler rescales it, while toAxisAngle leaves it alone.
 */
#include "TQuaternion.h"

#include <algorithm>
#include <cmath>

namespace {
// toAxisAngle has always used this slightly different factor; the map view's angles depend on it.
constexpr double kAxisAngleFactor = 0.017453293;
} // namespace

TQuaternion& TQuaternion::normalise()
{
    const double length = std::sqrt(x * x + y * y + z * z + w * w);
    if (length != 0) {
        x /= length;
        y /= length;
        z /= length;
        w /= length;
    }
    return *this;
}

void TQuaternion::fromAxisAngle(double ax, double ay, double az, double angle)
{
    const double axisLength = std::sqrt(ax * ax + ay * ay + az * az);
    if (axisLength == 0) {
        // No axis, no rotation: dividing by the zero length would put NaN into a placement.
        *this = TQuaternion();
        return;
    }
    // A quaternion holds the half angle: 90 degrees about (0, 0, 2) gives z and w of about 0.707,
    // whatever the axis length.
    const double half = angle * kDegreesToRadians / 2;
    const double s = std::sin(half);
    x = ax / axisLength * s;
    y = ay / axisLength * s;
    z = az / axisLength * s;
    w = std::cos(half);
}

TQuaternion TQuaternion::toAxisAngle() const
{
    // This is the length of the vector part only; dividing by it recovers the unit axis.
    const float length = static_cast<float>(std::sqrt(x * x + y * y + z * z));
    if (length == 0)
        return TQuaternion(1, 0, 0, 0);
    // Stored quaternions need not be unit length; keep acos in its domain so the angle stays finite.
    const double cosHalf = std::clamp(w, -1.0, 1.0);
    const float angle = static_cast<float>(2 * std::acos(cosHalf) / kAxisAngleFactor);
    return TQuaternion(x / length, y / length, z / length, -angle);
}

TEulerAngles TQuaternion::toEuler()
{
    normalise();
    const double K = kDegreesToRadians;
    // This is half the sine of the attitude, so 0.499 is reached at about 86.4 degrees. Near that
    // pole heading and bank turn about the same axis, so the branches below give the whole turn to
    // heading and leave bank at 0.
    const double test = x * y + z * w;
    TEulerAngles e;
    if (test > 0.499) {
        e.heading = 2 * std::atan2(x, w) / K;
        e.attitude = 90;
        return e;
    }
    if (test < -0.499) {
        e.heading = -2 * std::atan2(x, w) / K;
        e.attitude = -90;
        return e;
    }
    e.bank = std::atan2(2 * x * w - 2 * y * z, 1 - 2 * x * x - 2 * z * z) / K;
    e.heading = std::atan2(2 * y * w - 2 * x * z, 1 - 2 * y * y - 2 * z * z) / K;
    e.attitude = std::asin(2 * test) / K;
    // Brings negative results into the positive range, so -90 becomes 270. The pole branches have
    // returned by now, and their angles keep their sign.
    for (double* angle : {&e.bank, &e.heading, &e.attitude}) {
        if (*angle < 0)
            *angle += 360;
    }
    return e;
}

void TQuaternion::fromEuler(double bank, double heading, double attitude)
{
    // A full turn has a half angle of 180 degrees, which would flip the sign of all four
    // components.
    for (double* angle : {&bank, &heading, &attitude}) {
        if (*angle == 360)
            *angle = 0;
    }
    const double K = kDegreesToRadians;
    const double c1 = std::cos(heading * K / 2), s1 = std::sin(heading * K / 2);
    const double c2 = std::cos(attitude * K / 2), s2 = std::sin(attitude * K / 2);
    const double c3 = std::cos(bank * K / 2), s3 = std::sin(bank * K / 2);
    w = c1 * c2 * c3 - s1 * s2 * s3;
    x = s1 * s2 * c3 + c1 * c2 * s3;
    y = s1 * c2 * c3 + c1 * s2 * s3;
    z = c1 * s2 * c3 - s1 * c2 * s3;
}
