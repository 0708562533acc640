#pragma once
// Base of the four collision shape kinds. A shape lives in its body's local
// frame; fixtures own a clone of it in the world's block allocator.

#include "Runtime/Physics2D/Solver/Geometry/Collision.h"

class p2BlockAllocator;

class p2Shape
{
public:
    enum Type
    {
        e_circle = 0,
        e_edge = 1,
        e_polygon = 2,
        e_chain = 3,
        e_typeCount = 4
    };

    virtual ~p2Shape() = default;

    // A copy placed in a block of this shape kind's size.
    virtual p2Shape* Clone(p2BlockAllocator* allocator) const = 0;
    // Number of children: 1, or the edge count of a chain.
    virtual int32 GetChildCount() const = 0;
    // Whether a world point lies inside; edges and chains have no inside.
    virtual bool TestPoint(const p2Transform& xf, const p2Vec2& p) const = 0;
    // Writes output only on a hit.
    virtual bool RayCast(p2RayCastOutput* output, const p2RayCastInput& input, const p2Transform& xf,
                         int32 childIndex) const = 0;
    virtual void ComputeAABB(p2AABB* aabb, const p2Transform& xf, int32 childIndex) const = 0;
    virtual void ComputeMass(p2MassData* massData, float density) const = 0;

    Type GetType() const { return m_type; }

    Type m_type = e_circle;
    // Circles: the radius. Edges, polygons and chains: the skin radius.
    float m_radius = 0.0f;
};
