#pragma once
#include <array>
#include <cstdint>

// Primitives and material colours shared by the collision drawing and the previews. All drawing
// needs the caller's current GL context.

using SurfaceRGB = std::array<std::uint8_t, 3>;

// Colours of the version-1 material ids (0-34); any other id is grey 100.
SurfaceRGB surfaceColour(int material);
// Colours of the version-3 material ids (0-178); any other id is grey 100.
SurfaceRGB surfaceColour3(int material);

// Six quads of an axis-aligned box; the normals point outward when the first corner is the
// maximum one.
void drawCollisionBox(float x1, float y1, float z1, float x0, float y0, float z0);
// A solid sphere at the origin.
void drawCollisionSphere(double radius, int slices, int stacks);
