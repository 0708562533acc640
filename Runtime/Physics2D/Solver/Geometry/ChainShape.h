#pragma once

#include "Runtime/Physics2D/Solver/Geometry/Shape.h"

class p2EdgeShape;

// An open polyline; each segment is a child. The vertex array is owned by the
// shape (p2Alloc) and released by its destructor.
class p2ChainShape : public p2Shape
{
public:
    p2ChainShape();
    ~p2ChainShape() override;
    // Copies share nothing: each owns its vertex array.
    p2ChainShape(const p2ChainShape& other);
    p2ChainShape& operator=(const p2ChainShape& other);

    // Copies count vertices; the ghost end vertices are cleared. A null array
    // or a count of 0 or less leaves an empty chain. Children: count - 1.
    void CreateChain(const p2Vec2* vertices, int32 count);
    // Ghost end vertices, set by the owner when the chain continues elsewhere.
    void SetPrevVertex(const p2Vec2& prevVertex);
    void SetNextVertex(const p2Vec2& nextVertex);
    // Child edge i with its ghost vertices.
    void GetChildEdge(p2EdgeShape* edge, int32 index) const;

    p2Shape* Clone(p2BlockAllocator* allocator) const override;
    int32 GetChildCount() const override;
    bool TestPoint(const p2Transform& xf, const p2Vec2& p) const override;
    bool RayCast(p2RayCastOutput* output, const p2RayCastInput& input, const p2Transform& xf,
                 int32 childIndex) const override;
    void ComputeAABB(p2AABB* aabb, const p2Transform& xf, int32 childIndex) const override;
    void ComputeMass(p2MassData* massData, float density) const override;

    p2Vec2* m_vertices = nullptr;
    int32 m_count = 0;
    p2Vec2 m_prevVertex, m_nextVertex;
    bool m_hasPrevVertex = false;
    bool m_hasNextVertex = false;

private:
    void ReleaseVertices();
    void CopyFrom(const p2ChainShape& other);
};
