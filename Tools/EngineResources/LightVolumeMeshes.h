#pragma once

#include <cstdint>
#include <vector>

#include "Runtime/Foundation/Math/Vector3.h"

// The closed volumes the deferred lighting pass draws around a light, built by our own code.
// Point lights scale the spheres by their range and spot lights scale the pyramid by
// (range / cot(half angle), range / cot(half angle), range), so every face must lie outside the
// unit sphere (spheres) or outside the unit cone of half-angle 45 degrees up to z = 1 (pyramid).
struct LightVolumeGeometry
{
    std::vector<Vector3f> positions;
    // (b - a) x (c - a) points outward: clockwise seen from outside in the engine's left-handed
    // space, so the outside faces are the front faces.
    std::vector<std::uint16_t> triangles;
};

// The icosahedron whose faces touch the unit sphere (12 vertices, 20 faces).
LightVolumeGeometry MakeLightIcosahedron();
// The icosahedron subdivided twice, its faces outside the unit sphere (162 vertices, 320 faces).
LightVolumeGeometry MakeLightIcosphere();
// Apex at the origin, square base at z = 1 with corners (+-1, +-1, 1) (5 vertices, 6 faces).
LightVolumeGeometry MakeLightPyramid();
