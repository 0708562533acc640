/*
 * Implements a line segment as a collision shape without area: rays can hit it and it has bounds,
 * but it contains no point and has no mass. Set stores the end points in the body's frame; RayCast
 * brings the ray into that frame, while ComputeAABB takes the end points out to the world. Clone
 * copies the whole segment, neighbours included, into allocator memory.
 */
#include "Runtime/Physics2D/Solver/Geometry/EdgeShape.h"

#include "Runtime/Physics2D/Solver/Core/BlockAllocator.h"

#include <new>

p2EdgeShape::p2EdgeShape()
{
    m_type = e_edge;
    m_radius = p2_polygonRadius;
    m_vertex0.SetZero();
    m_vertex3.SetZero();
    m_hasVertex0 = false;
    m_hasVertex3 = false;
}

// Also drops both neighbours, so a caller that wants ghost vertices has to assign them after this
// call.
void p2EdgeShape::Set(const p2Vec2& v1, const p2Vec2& v2)
{
    m_vertex1 = v1;
    m_vertex2 = v2;
    m_hasVertex0 = false;
    m_hasVertex3 = false;
}

p2Shape* p2EdgeShape::Clone(p2BlockAllocator* allocator) const
{
    void* memory = allocator->Allocate(sizeof(p2EdgeShape));
    return new (memory) p2EdgeShape(*this);
}

int32 p2EdgeShape::GetChildCount() const
{
    return 1;
}

bool p2EdgeShape::TestPoint(const p2Transform& xf, const p2Vec2& p) const
{
    return false;
}

bool p2EdgeShape::RayCast(p2RayCastOutput* output, const p2RayCastInput& input, const p2Transform& xf,
                          int32 childIndex) const
{
    // The ray in the edge's frame.
    p2Vec2 p1 = p2MulT(xf.q, input.p1 - xf.p);
    p2Vec2 p2 = p2MulT(xf.q, input.p2 - xf.p);
    p2Vec2 d = p2 - p1;

    p2Vec2 v1 = m_vertex1;
    p2Vec2 v2 = m_vertex2;
    p2Vec2 e = v2 - v1;
    p2Vec2 normal(e.y, -e.x);
    normal.Normalize();

    // p = p1 + t d lies on the edge's line: dot(normal, p - v1) = 0.
    float numerator = p2Dot(normal, v1 - p1);
    float denominator = p2Dot(normal, d);
    if (denominator == 0.0f)
        return false;

    // For the edge (0,0)-(2,0) the normal is (0,-1). A ray from (1,1) to (1,-1) gives numerator 1
    // and denominator 2, so t is 0.5 and the reported normal is flipped to (0,1).
    float t = numerator / denominator;
    if (t < 0.0f || input.maxFraction < t)
        return false;

    p2Vec2 q = p1 + t * d;
    float rr = p2Dot(e, e);
    if (rr == 0.0f)
        return false;
    // Position along the edge, 0 at v1 and 1 at v2; both end points count as hits.
    float s = p2Dot(q - v1, e) / rr;
    if (s < 0.0f || 1.0f < s)
        return false;

    output->fraction = t;
    // Both sides are solid: the normal faces the side the ray comes from.
    if (numerator > 0.0f)
        output->normal = -p2Mul(xf.q, normal);
    else
        output->normal = p2Mul(xf.q, normal);
    return true;
}

void p2EdgeShape::ComputeAABB(p2AABB* aabb, const p2Transform& xf, int32 childIndex) const
{
    p2Vec2 v1 = p2Mul(xf, m_vertex1);
    p2Vec2 v2 = p2Mul(xf, m_vertex2);
    p2Vec2 lower = p2Min(v1, v2);
    p2Vec2 upper = p2Max(v1, v2);
    // The skin widens the box on all sides, so even an axis-aligned edge gets a box with
    // thickness.
    p2Vec2 r(m_radius, m_radius);
    aabb->lowerBound = lower - r;
    aabb->upperBound = upper + r;
}

void p2EdgeShape::ComputeMass(p2MassData* massData, float density) const
{
    massData->mass = 0.0f;
    massData->center = 0.5f * (m_vertex1 + m_vertex2);
    massData->I = 0.0f;
}
