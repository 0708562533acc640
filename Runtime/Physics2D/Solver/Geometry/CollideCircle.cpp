/*
 * Builds the contact manifold of a circle against another circle or a convex polygon. Each test
 * clears the point count, returns early once the shapes prove too far apart, and otherwise writes
 * one point. The manifold is kept in local frames, with the circle's own centre as the point, so
 * no world position is stored in it.
 */
#include "Runtime/Physics2D/Solver/Geometry/CircleShape.h"
#include "Runtime/Physics2D/Solver/Geometry/Collision.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"

void p2CollideCircles(p2Manifold* manifold, const p2CircleShape* circleA, const p2Transform& xfA,
                      const p2CircleShape* circleB, const p2Transform& xfB)
{
    // Set first because the early return leaves the other fields as they were.
    manifold->pointCount = 0;

    p2Vec2 pA = p2Mul(xfA, circleA->m_p);
    p2Vec2 pB = p2Mul(xfB, circleB->m_p);

    p2Vec2 d = pB - pA;
    float distSqr = p2Dot(d, d);
    float radius = circleA->m_radius + circleB->m_radius;
    if (distSqr > radius * radius)
        return;

    manifold->type = p2Manifold::e_circles;
    manifold->localPoint = circleA->m_p;
    // Two round shapes have no face to give a fixed normal.
    manifold->localNormal.SetZero();
    manifold->pointCount = 1;
    manifold->points[0].localPoint = circleB->m_p;
    manifold->points[0].id.key = 0;
}

void p2CollidePolygonAndCircle(p2Manifold* manifold, const p2PolygonShape* polygonA, const p2Transform& xfA,
                               const p2CircleShape* circleB, const p2Transform& xfB)
{
    manifold->pointCount = 0;

    // The circle centre in the polygon's frame.
    p2Vec2 c = p2Mul(xfB, circleB->m_p);
    p2Vec2 cLocal = p2MulT(xfA, c);

    // The face of greatest separation; the first one wins ties.
    int32 normalIndex = 0;
    float separation = -p2_maxFloat;
    float radius = polygonA->m_radius + circleB->m_radius;
    int32 vertexCount = polygonA->m_count;
    const p2Vec2* vertices = polygonA->m_vertices;
    const p2Vec2* normals = polygonA->m_normals;

    for (int32 i = 0; i < vertexCount; ++i)
    {
        float s = p2Dot(normals[i], cLocal - vertices[i]);
        // One face farther away than both radii already separates the shapes.
        if (s > radius)
            return;
        if (s > separation)
        {
            separation = s;
            normalIndex = i;
        }
    }

    int32 vertIndex1 = normalIndex;
    int32 vertIndex2 = vertIndex1 + 1 < vertexCount ? vertIndex1 + 1 : 0;
    p2Vec2 v1 = vertices[vertIndex1];
    p2Vec2 v2 = vertices[vertIndex2];

    // Centre inside the polygon: contact on that face.
    if (separation < p2_epsilon)
    {
        // Handled before the corner cases, where a centre lying on a vertex would leave no
        // direction to normalise.
        manifold->pointCount = 1;
        manifold->type = p2Manifold::e_faceA;
        manifold->localNormal = normals[normalIndex];
        manifold->localPoint = 0.5f * (v1 + v2);
        manifold->points[0].localPoint = circleB->m_p;
        manifold->points[0].id.key = 0;
        return;
    }

    // Which Voronoi region of the face the centre is in.
    float u1 = p2Dot(cLocal - v1, v2 - v1);
    float u2 = p2Dot(cLocal - v2, v1 - v2);
    // For a bottom face from (0, 0) to (2, 0) and a centre at (-0.5, -0.5), u1 is -1, so the
    // corner v1 is nearest.
    if (u1 <= 0.0f)
    {
        // The face test is not enough near a corner: that centre is 0.5 from the face line but
        // about 0.707 from v1, so radius 0.6 gives no contact.
        if (p2DistanceSquared(cLocal, v1) > radius * radius)
            return;
        manifold->localNormal = cLocal - v1;
        manifold->localNormal.Normalize();
        manifold->localPoint = v1;
    }
    else if (u2 <= 0.0f)
    {
        if (p2DistanceSquared(cLocal, v2) > radius * radius)
            return;
        manifold->localNormal = cLocal - v2;
        manifold->localNormal.Normalize();
        manifold->localPoint = v2;
    }
    else
    {
        p2Vec2 faceCenter = 0.5f * (v1 + v2);
        float s = p2Dot(cLocal - faceCenter, normals[vertIndex1]);
        if (s > radius)
            return;
        manifold->localNormal = normals[vertIndex1];
        manifold->localPoint = faceCenter;
    }

    manifold->pointCount = 1;
    manifold->type = p2Manifold::e_faceA;
    manifold->points[0].localPoint = circleB->m_p;
    manifold->points[0].id.key = 0;
}
