#pragma once
#include <type_traits>

// A point or direction. Same layout as a vertex or normal in model and collision files, so
// arrays of them are read straight from file bytes.
struct TVector3f {
    float x = 0;
    float y = 0;
    float z = 0;
};
static_assert(sizeof(TVector3f) == 12 && std::is_trivially_copyable_v<TVector3f>
              && std::is_standard_layout_v<TVector3f>);

float vectorLength(const TVector3f& v);
// A zero vector stays as it is.
void vectorNormalise(TVector3f& v);
// The unit vector from `from` towards `to`; zero when the points are equal.
void vectorDirection(const TVector3f& from, const TVector3f& to, TVector3f& out);
float vectorDot(const TVector3f& a, const TVector3f& b);
void vectorCross(const TVector3f& a, const TVector3f& b, TVector3f& out);
