/*
 * Declares a solid disc as a single-child shape with its own centre.
 */
#pragma once

#include "Runtime/Physics2D/Solver/Geometry/Shape.h"

// The inherited m_radius is the disc's real size here, not a thin skin around an outline, and it
// stays 0 until the owner sets it.
class p2CircleShape : public p2Shape
{
public:
    p2CircleShape();

    p2Shape* Clone(p2BlockAllocator* allocator) const override;
    int32 GetChildCount() const override;
    bool TestPoint(const p2Transform& xf, const p2Vec2& p) const override;
    bool RayCast(p2RayCastOutput* output, const p2RayCastInput& input, const p2Transform& xf,
                 int32 childIndex) const override;
    void ComputeAABB(p2AABB* aabb, const p2Transform& xf, int32 childIndex) const override;
    void ComputeMass(p2MassData* massData, float density) const override;

    // Centre in the body frame.
    p2Vec2 m_p;
};
