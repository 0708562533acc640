/*
 * Answers point, ray, box and mass queries for a solid disc, moving the centre into world space
 * first where a transform is given.
 */
#include "Runtime/Physics2D/Solver/Geometry/CircleShape.h"

#include "Runtime/Physics2D/Solver/Core/BlockAllocator.h"

#include <new>

p2CircleShape::p2CircleShape()
{
    m_type = e_circle;
    m_radius = 0.0f;
    m_p.SetZero();
}

p2Shape* p2CircleShape::Clone(p2BlockAllocator* allocator) const
{
    void* memory = allocator->Allocate(sizeof(p2CircleShape));
    return new (memory) p2CircleShape(*this);
}

int32 p2CircleShape::GetChildCount() const
{
    return 1;
}

bool p2CircleShape::TestPoint(const p2Transform& xf, const p2Vec2& p) const
{
    p2Vec2 center = p2Mul(xf, m_p);
    p2Vec2 d = p - center;
    // Squared lengths avoid a square root; a point exactly on the rim counts as inside.
    return p2Dot(d, d) <= m_radius * m_radius;
}

bool p2CircleShape::RayCast(p2RayCastOutput* output, const p2RayCastInput& input, const p2Transform& xf,
                            int32 childIndex) const
{
    p2Vec2 position = p2Mul(xf, m_p);
    p2Vec2 s = input.p1 - position;
    // For a unit circle at the origin and a ray from (-3, 0) to (1, 0), b is 8, c is -12, rr is 16
    // and sigma is 16, so a is 8, the fraction 0.5 and the hit (-1, 0).
    float b = p2Dot(s, s) - m_radius * m_radius;

    p2Vec2 d = input.p2 - input.p1;
    float c = p2Dot(s, d);
    float rr = p2Dot(d, d);
    float sigma = c * c - rr * b;
    if (sigma < 0.0f || rr < p2_epsilon)
        return false;

    // The smaller root; a start inside the circle gives a negative root.
    float a = -(c + std::sqrt(sigma));
    // Compared before dividing by rr, so a is still the fraction times rr.
    if (0.0f <= a && a <= input.maxFraction * rr)
    {
        a /= rr;
        output->fraction = a;
        output->normal = s + a * d;
        output->normal.Normalize();
        return true;
    }
    return false;
}

void p2CircleShape::ComputeAABB(p2AABB* aabb, const p2Transform& xf, int32 childIndex) const
{
    p2Vec2 p = p2Mul(xf, m_p);
    aabb->lowerBound.Set(p.x - m_radius, p.y - m_radius);
    aabb->upperBound.Set(p.x + m_radius, p.y + m_radius);
}

void p2CircleShape::ComputeMass(p2MassData* massData, float density) const
{
    massData->mass = density * p2_pi * m_radius * m_radius;
    massData->center = m_p;
    // Inertia about the body origin, not the centre: the dot product adds the offset's share.
    massData->I = massData->mass * (0.5f * m_radius * m_radius + p2Dot(m_p, m_p));
}
