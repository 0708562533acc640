#pragma once

// What the 2D queries share: the hit record, the filter every fixture passes before a query looks
// at it, and the depth range rule.

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector2.h"

#include <cstdint>

class Collider2D;
class p2Fixture;
class p2World;

struct RaycastHit2D
{
    // Where the query shape was at the hit (for lines the hit point).
    Vector2f centroid{0.0f, 0.0f};
    Vector2f point{0.0f, 0.0f};
    Vector2f normal{0.0f, 0.0f};
    float distance = 0.0f;
    // 0 at the start of the query, 1 at its end (the distance when it searched without end).
    float fraction = 0.0f;
    Collider2D* collider = nullptr;
};

namespace Physics2DQueries
{
// Searches given an infinite distance go this far and report fractions scaled by it.
constexpr float kInfiniteDistance = 100000.0f;

struct Filter
{
    std::uint32_t layerMask = ~0u;
    float minDepth = -3.4028235e38f;
    float maxDepth = 3.4028235e38f;

    // Infinite ends become the largest floats; a reversed range is put in order.
    void NormalizeDepthRange();
    // Sensors only while raycasts hit triggers, the collider's layer in the mask, its transform z
    // within the range. Answers the collider (the fixture's user data) or null.
    Collider2D* Accept(const p2Fixture* fixture) const;
};

// The collider's transform z, by which overlaps and intersections are ordered.
float DepthOf(Collider2D* collider);
// The limited forms: the first min(limit, count) hits into the caller's array.
int CopyFirst(const dynamic_array<RaycastHit2D>& hits, RaycastHit2D* results, int limit);

// The stretch of a line within the bounds of every proxy, grown by about the world's size and by
// reach (so no shape's surface, nor a cast shape reaching that far, is taken for its start). A line
// from far out, or as long as the largest float, loses every digit near the shapes unless a cast
// runs over this stretch only: it starts on the face it enters through (that face's own
// coordinate) and reaches across the bounds or to the line's end. False when the line misses them.
struct LineStretch
{
    bool whole = true; // the stretch is the line itself
    Vector2f start, end;
};
bool StretchWithinWorld(const p2World& world, const Vector2f& start, const Vector2f& end, float reach,
                        LineStretch& stretch);
// In double: the difference of two far points may be finite while its square is not.
double DistanceBetween(const Vector2f& a, const Vector2f& b);
// The unit vector from one point towards another, (0, 0) when they are the same. A direction is
// its way, whatever its length: one whose square overflows or underflows a float (or a difference
// of two far points that does) is measured in double.
Vector2f UnitDirection(const Vector2f& from, const Vector2f& to);
} // namespace Physics2DQueries
