#pragma once

#include "Runtime/Physics2D/Solver/Geometry/Shape.h"

// A line segment. The ghost vertices are the neighbours in a chain; they only
// suppress collisions at interior joints.
class p2EdgeShape : public p2Shape
{
public:
    p2EdgeShape();

    void Set(const p2Vec2& v1, const p2Vec2& v2);

    p2Shape* Clone(p2BlockAllocator* allocator) const override;
    int32 GetChildCount() const override;
    bool TestPoint(const p2Transform& xf, const p2Vec2& p) const override;
    bool RayCast(p2RayCastOutput* output, const p2RayCastInput& input, const p2Transform& xf,
                 int32 childIndex) const override;
    void ComputeAABB(p2AABB* aabb, const p2Transform& xf, int32 childIndex) const override;
    void ComputeMass(p2MassData* massData, float density) const override;

    p2Vec2 m_vertex1, m_vertex2;
    p2Vec2 m_vertex0, m_vertex3;
    bool m_hasVertex0 = false;
    bool m_hasVertex3 = false;
};
