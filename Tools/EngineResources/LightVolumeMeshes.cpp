/*
 * Builds closed triangle volumes as plain position and index lists, from constants and vector
 * arithmetic alone. The two round volumes start as an icosahedron with its vertices on the unit
 * sphere, are optionally subdivided, and are scaled up last until their flat faces clear that
 * sphere. The pyramid is written out directly. Faces are wound so that the cross product of their
 * edges points outward, and the scaling step depends on that.
 */
#include "Tools/EngineResources/LightVolumeMeshes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace
{
Vector3f Sub(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(a.x - b.x, a.y - b.y, a.z - b.z);
}
Vector3f Cross(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
float Dot(const Vector3f& a, const Vector3f& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// The vector must not be zero, since its length is the divisor.
Vector3f Unit(const Vector3f& v)
{
    const float length = std::sqrt(Dot(v, v));
    return Vector3f(v.x / length, v.y / length, v.z / length);
}

// Vertices on the unit sphere.
LightVolumeGeometry UnitIcosahedron()
{
    const float t = (1.0f + std::sqrt(5.0f)) * 0.5f;
    LightVolumeGeometry g;
    const float corners[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                  {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    for (const auto& c : corners)
        g.positions.push_back(Unit(Vector3f(c[0], c[1], c[2])));
    g.triangles = {0, 11, 5, 0, 5, 1,  0, 1, 7,   0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11, 4,  11, 10, 2,  10, 7, 6, 7, 1, 8,
                   3, 9,  4, 3, 4, 2,  3, 2, 6,   3, 6,  8,  3, 8,  9,  4, 9, 5, 2, 4,  11, 6,  2,  10, 8,  6, 7, 9, 8, 1};
    return g;
}

// Splits every face in four, the new vertices pushed out onto the unit sphere.
void Subdivide(LightVolumeGeometry& g)
{
    // Keyed by the edge's two indices, smaller first, so the two faces sharing an edge reuse one
    // vertex and the mesh stays closed: 12 vertices and 30 edges give 42, then 162.
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::uint16_t> middles;
    auto middle = [&](std::uint16_t a, std::uint16_t b) {
        const auto key = std::minmax(a, b);
        const auto found = middles.find(key);
        if (found != middles.end())
            return found->second;
        const Vector3f& p = g.positions[a];
        const Vector3f& q = g.positions[b];
        // The sum needs no halving because Unit fixes the length. It is computed before push_back
        // can reallocate and invalidate p and q.
        g.positions.push_back(Unit(Vector3f(p.x + q.x, p.y + q.y, p.z + q.z)));
        const auto index = static_cast<std::uint16_t>(g.positions.size() - 1);
        middles.emplace(key, index);
        return index;
    };
    std::vector<std::uint16_t> split;
    for (std::size_t i = 0; i + 2 < g.triangles.size(); i += 3)
    {
        const std::uint16_t a = g.triangles[i], b = g.triangles[i + 1], c = g.triangles[i + 2];
        const std::uint16_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
        // Three corner faces and the central one, each keeping the parent's winding.
        split.insert(split.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    g.triangles.swap(split);
}

// Scales the volume so that its nearest face plane lies at distance 1 from the centre (a small
// margin keeps rounding from letting the sphere poke through).
void CircumscribeUnitSphere(LightVolumeGeometry& g)
{
    float nearest = 1.0f;
    for (std::size_t i = 0; i + 2 < g.triangles.size(); i += 3)
    {
        const Vector3f& a = g.positions[g.triangles[i]];
        const Vector3f normal =
            Unit(Cross(Sub(g.positions[g.triangles[i + 1]], a), Sub(g.positions[g.triangles[i + 2]], a)));
        // The plane's distance from the origin, positive only with outward winding.
        nearest = std::min(nearest, Dot(normal, a));
    }
    // For the plain icosahedron nearest is about 0.795, so the vertices move out to about 1.259.
    const float scale = 1.0005f / nearest;
    for (Vector3f& p : g.positions)
        p = Vector3f(p.x * scale, p.y * scale, p.z * scale);
}
} // namespace

LightVolumeGeometry MakeLightIcosahedron()
{
    LightVolumeGeometry g = UnitIcosahedron();
    CircumscribeUnitSphere(g);
    return g;
}

LightVolumeGeometry MakeLightIcosphere()
{
    LightVolumeGeometry g = UnitIcosahedron();
    Subdivide(g);
    Subdivide(g);
    // Must come last: Subdivide puts new vertices at radius 1, which would not match corners
    // already scaled.
    CircumscribeUnitSphere(g);
    return g;
}

LightVolumeGeometry MakeLightPyramid()
{
    // Not passed to CircumscribeUnitSphere: the side planes run through the origin, so nearest
    // would be 0.
    LightVolumeGeometry g;
    g.positions = {Vector3f(0, 0, 0), Vector3f(-1, -1, 1), Vector3f(1, -1, 1), Vector3f(1, 1, 1), Vector3f(-1, 1, 1)};
    // Four sides from the apex, then the base (facing +z) as two triangles.
    g.triangles = {0, 2, 1, 0, 3, 2, 0, 4, 3, 0, 1, 4, 1, 2, 3, 1, 3, 4};
    return g;
}
