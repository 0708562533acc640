#pragma once
// Collision records shared by shapes, the narrow phase, the broad phase and
// the world: boxes, ray-cast records, contact features and manifolds.

#include "Runtime/Physics2D/Solver/Core/SolverMath.h"

class p2Shape;
class p2CircleShape;
class p2EdgeShape;
class p2PolygonShape;

// Segment p1 -> p2 in world space, clipped to maxFraction of its length.
struct p2RayCastInput
{
    p2Vec2 p1, p2;
    float maxFraction = 1.0f;
};

// Hit point = p1 + fraction (p2 - p1); normal faces the ray's start.
struct p2RayCastOutput
{
    p2Vec2 normal;
    float fraction = 0.0f;
};

struct p2AABB
{
    bool IsValid() const;
    p2Vec2 GetCenter() const { return 0.5f * (lowerBound + upperBound); }
    p2Vec2 GetExtents() const { return 0.5f * (upperBound - lowerBound); }
    // Perimeter: the tree's insertion cost measure.
    float GetPerimeter() const
    {
        float wx = upperBound.x - lowerBound.x;
        float wy = upperBound.y - lowerBound.y;
        return 2.0f * (wx + wy);
    }
    void Combine(const p2AABB& aabb)
    {
        lowerBound = p2Min(lowerBound, aabb.lowerBound);
        upperBound = p2Max(upperBound, aabb.upperBound);
    }
    void Combine(const p2AABB& aabb1, const p2AABB& aabb2)
    {
        lowerBound = p2Min(aabb1.lowerBound, aabb2.lowerBound);
        upperBound = p2Max(aabb1.upperBound, aabb2.upperBound);
    }
    // Inclusive on all four sides.
    bool Contains(const p2AABB& aabb) const
    {
        return lowerBound.x <= aabb.lowerBound.x && lowerBound.y <= aabb.lowerBound.y &&
               aabb.upperBound.x <= upperBound.x && aabb.upperBound.y <= upperBound.y;
    }
    // Slab test of a segment against the box.
    bool RayCast(p2RayCastOutput* output, const p2RayCastInput& input) const;

    p2Vec2 lowerBound;
    p2Vec2 upperBound;
};

// Touching boxes overlap.
inline bool p2TestOverlap(const p2AABB& a, const p2AABB& b)
{
    if (b.lowerBound.x - a.upperBound.x > 0.0f || b.lowerBound.y - a.upperBound.y > 0.0f)
        return false;
    if (a.lowerBound.x - b.upperBound.x > 0.0f || a.lowerBound.y - b.upperBound.y > 0.0f)
        return false;
    return true;
}

// Mass of a shape: center in the body frame, I about the shape (body) origin.
struct p2MassData
{
    float mass = 0.0f;
    p2Vec2 center;
    float I = 0.0f;
};

// The features that meet at a contact point; the four bytes also serve as one
// 32-bit key (p2ContactID) that carries impulses from step to step.
struct p2ContactFeature
{
    enum Type
    {
        e_vertex = 0,
        e_face = 1
    };

    uint8 indexA;
    uint8 indexB;
    uint8 typeA;
    uint8 typeB;
};

union p2ContactID
{
    p2ContactFeature cf;
    uint32 key;
};

struct p2ManifoldPoint
{
    p2Vec2 localPoint;
    float normalImpulse = 0.0f;
    float tangentImpulse = 0.0f;
    p2ContactID id{};
};

// Up to two contact points sharing one normal, kept in the shapes' local
// frames so the solver can re-evaluate them as the bodies move.
struct p2Manifold
{
    enum Type
    {
        e_circles = 0,
        e_faceA = 1,
        e_faceB = 2
    };

    p2ManifoldPoint points[p2_maxManifoldPoints];
    p2Vec2 localNormal;
    p2Vec2 localPoint;
    Type type = e_circles;
    int32 pointCount = 0;
};

// A manifold in world space: normal from A to B, negative separations overlap.
struct p2WorldManifold
{
    // Does nothing when the manifold has no points.
    void Initialize(const p2Manifold* manifold, const p2Transform& xfA, float radiusA,
                    const p2Transform& xfB, float radiusB);

    p2Vec2 normal;
    p2Vec2 points[p2_maxManifoldPoints];
    float separations[p2_maxManifoldPoints] = {0.0f, 0.0f};
};

struct p2ClipVertex
{
    p2Vec2 v;
    p2ContactID id{};
};

// The narrow phase. A is the polygon or edge in mixed pairs.
void p2CollideCircles(p2Manifold* manifold, const p2CircleShape* circleA, const p2Transform& xfA,
                      const p2CircleShape* circleB, const p2Transform& xfB);
void p2CollidePolygonAndCircle(p2Manifold* manifold, const p2PolygonShape* polygonA, const p2Transform& xfA,
                               const p2CircleShape* circleB, const p2Transform& xfB);
void p2CollidePolygons(p2Manifold* manifold, const p2PolygonShape* polygonA, const p2Transform& xfA,
                       const p2PolygonShape* polygonB, const p2Transform& xfB);
void p2CollideEdgeAndCircle(p2Manifold* manifold, const p2EdgeShape* edgeA, const p2Transform& xfA,
                            const p2CircleShape* circleB, const p2Transform& xfB);
void p2CollideEdgeAndPolygon(p2Manifold* manifold, const p2EdgeShape* edgeA, const p2Transform& xfA,
                             const p2PolygonShape* polygonB, const p2Transform& xfB);

// Clips a segment against the half plane dot(normal, v) <= offset; returns
// the number of points kept (0 to 2).
int32 p2ClipSegmentToLine(p2ClipVertex vOut[2], const p2ClipVertex vIn[2], const p2Vec2& normal, float offset,
                          int32 vertexIndexA);

// Exact overlap of two shape children, skin radii included.
bool p2TestOverlap(const p2Shape* shapeA, int32 indexA, const p2Shape* shapeB, int32 indexB,
                   const p2Transform& xfA, const p2Transform& xfB);
