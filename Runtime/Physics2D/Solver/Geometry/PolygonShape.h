#pragma once

#include "Runtime/Physics2D/Solver/Geometry/Shape.h"

// A convex polygon of up to 8 vertices in counter-clockwise order.
class p2PolygonShape : public p2Shape
{
public:
    p2PolygonShape();

    // Builds the convex hull of the first 8 points. Points closer than 0.05 to
    // an earlier point are welded, collinear points dropped; a result with
    // fewer than 3 corners becomes the 2 x 2 box around the origin.
    void Set(const p2Vec2* vertices, int32 count);
    // An axis-aligned box of half extents hx, hy centred on the origin.
    void SetAsBox(float hx, float hy);

    p2Shape* Clone(p2BlockAllocator* allocator) const override;
    int32 GetChildCount() const override;
    bool TestPoint(const p2Transform& xf, const p2Vec2& p) const override;
    bool RayCast(p2RayCastOutput* output, const p2RayCastInput& input, const p2Transform& xf,
                 int32 childIndex) const override;
    void ComputeAABB(p2AABB* aabb, const p2Transform& xf, int32 childIndex) const override;
    void ComputeMass(p2MassData* massData, float density) const override;

    int32 GetVertexCount() const { return m_count; }
    const p2Vec2& GetVertex(int32 index) const { return m_vertices[index]; }

    p2Vec2 m_centroid;
    p2Vec2 m_vertices[p2_maxPolygonVertices];
    // Outward unit normal of the edge from vertex i to vertex i + 1.
    p2Vec2 m_normals[p2_maxPolygonVertices];
    int32 m_count = 0;
};
