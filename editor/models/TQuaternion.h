#pragma once

// Angles in degrees at every interface. The conversion factor is 3.14159 / 180, not the
// full-precision value: rotations written by earlier versions round-trip to the same numbers.
inline constexpr double kDegreesToRadians = 0.017453277777777776;

// Bank about x, heading about y, attitude about z; degrees.
struct TEulerAngles {
    double bank = 0;
    double heading = 0;
    double attitude = 0;
};

// The rotation of a placement. Not kept at unit length: a stored value is whatever the
// placement file or the last conversion produced.
struct TQuaternion {
    double x = 0;
    double y = 0;
    double z = 0;
    double w = 1;

    TQuaternion() = default;
    TQuaternion(double qx, double qy, double qz, double qw) : x(qx), y(qy), z(qz), w(qw) {}

    // Scales to unit length in place; a zero quaternion stays zero.
    TQuaternion& normalise();

    // The rotation by `angle` degrees about the axis (ax, ay, az). A zero axis gives the identity.
    void fromAxisAngle(double ax, double ay, double az, double angle);

    // x, y, z: the unit axis; w: the angle in degrees, negated, ready for glRotatef(w, x, y, z).
    // A rotation without an axis gives (1, 0, 0, 0).
    TQuaternion toAxisAngle() const;

    // Normalises this quaternion in place first; call it on a copy to keep a stored value.
    TEulerAngles toEuler();

    // Heading about y, then attitude about z, then bank about x. An angle of exactly 360 counts as 0.
    void fromEuler(double bank, double heading, double attitude);
};
