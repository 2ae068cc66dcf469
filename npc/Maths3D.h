#pragma once

// Single-precision rotation helpers for the synchronisation records.
struct Vector3 {
    float x, y, z;
};

// w first, as in the records' rotation fields.
struct Quaternion {
    float w, x, y, z;
};

// Rows right (m[0..2]), up (m[4..6]), at (m[8..10]) and position (m[12..14]); m[3], m[7],
// m[11] and m[15] are carried along and never read here.
struct Matrix4x4 {
    float m[16];
};

Vector3 CrossProduct(const Vector3& a, const Vector3& b);
// Writes the nine rotation elements; the others keep their values.
void QuaternionToMatrix(const Quaternion& q, Matrix4x4& out);
Quaternion MatrixToQuaternion(const Matrix4x4& m);
Vector3 TransformPoint(const Matrix4x4& m, const Vector3& v);
// Three angles in radians.
Vector3 QuaternionToEuler(const Quaternion& q);
Quaternion EulerToQuaternion(float a0, float a1, float a2);
