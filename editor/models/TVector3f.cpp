/*
 * Basic vector arithmetic on float triples; vectorDirection builds on vectorNormalise, which
 * builds on vectorLength.
 */
#include "TVector3f.h"

#include <cmath>

float vectorLength(const TVector3f& v)
{
    // Squaring in double keeps large float components from overflowing.
    const double x = v.x, y = v.y, z = v.z;
    return static_cast<float>(std::sqrt(x * x + y * y + z * z));
}

void vectorNormalise(TVector3f& v)
{
    float length = vectorLength(v);
    // Dividing by 1 instead of 0 avoids NaN.
    if (length == 0)
        length = 1;
    v.x /= length;
    v.y /= length;
    v.z /= length;
}

void vectorDirection(const TVector3f& from, const TVector3f& to, TVector3f& out)
{
    // The difference is complete before it is assigned, so `out` may be `from` or `to`.
    out = TVector3f{to.x - from.x, to.y - from.y, to.z - from.z};
    vectorNormalise(out);
}

float vectorDot(const TVector3f& a, const TVector3f& b)
{
    return a.y * b.y + a.x * b.x + a.z * b.z;
}

void vectorCross(const TVector3f& a, const TVector3f& b, TVector3f& out)
{
    // Computed into locals first, so `out` may be `a` or `b`.
    const float cx = a.y * b.z - a.z * b.y;
    const float cy = a.z * b.x - a.x * b.z;
    const float cz = a.x * b.y - a.y * b.x;
    out = TVector3f{cx, cy, cz};
}
