/*
 * Keeps a private copy of a polyline and presents its segments as children, numbered by their
 * first vertex. Creating or copying a chain drops the old array, copies the points and then sets
 * the ghost ends. GetChildEdge fills in a child's neighbours, while rays and boxes use just the
 * two end points. The chain encloses no area, so it contains no point and has no mass.
 */
#include "Runtime/Physics2D/Solver/Geometry/ChainShape.h"

#include "Runtime/Physics2D/Solver/Core/BlockAllocator.h"
#include "Runtime/Physics2D/Solver/Geometry/EdgeShape.h"

#include <cstring>
#include <new>

p2ChainShape::p2ChainShape()
{
    m_type = e_chain;
    m_radius = p2_polygonRadius;
}

p2ChainShape::~p2ChainShape()
{
    ReleaseVertices();
}

p2ChainShape::p2ChainShape(const p2ChainShape& other) : p2Shape(other)
{
    CopyFrom(other);
}

p2ChainShape& p2ChainShape::operator=(const p2ChainShape& other)
{
    // Without this test, self-assignment would free the array it is about to copy.
    if (this != &other)
    {
        ReleaseVertices();
        p2Shape::operator=(other);
        CopyFrom(other);
    }
    return *this;
}

void p2ChainShape::ReleaseVertices()
{
    // Also reached with a null pointer on an empty chain, so an installed free function has to
    // accept null as free does.
    p2Free(m_vertices);
    m_vertices = nullptr;
    m_count = 0;
}

void p2ChainShape::CopyFrom(const p2ChainShape& other)
{
    // Both callers arrive owning no array, so clearing the pointer leaks nothing.
    m_vertices = nullptr;
    m_count = 0;
    CreateChain(other.m_vertices, other.m_count);
    // CreateChain clears the ghost ends, so they are copied after it.
    m_prevVertex = other.m_prevVertex;
    m_nextVertex = other.m_nextVertex;
    m_hasPrevVertex = other.m_hasPrevVertex;
    m_hasNextVertex = other.m_hasNextVertex;
}

void p2ChainShape::CreateChain(const p2Vec2* vertices, int32 count)
{
    // The old array goes before the input is read, so vertices must not point into it.
    ReleaseVertices();
    if (vertices != nullptr && count > 0)
    {
        m_count = count;
        m_vertices = static_cast<p2Vec2*>(p2Alloc(count * sizeof(p2Vec2)));
        std::memcpy(static_cast<void*>(m_vertices), vertices, count * sizeof(p2Vec2));
    }
    m_hasPrevVertex = false;
    m_hasNextVertex = false;
    m_prevVertex.SetZero();
    m_nextVertex.SetZero();
}

void p2ChainShape::SetPrevVertex(const p2Vec2& prevVertex)
{
    m_prevVertex = prevVertex;
    m_hasPrevVertex = true;
}

void p2ChainShape::SetNextVertex(const p2Vec2& nextVertex)
{
    m_nextVertex = nextVertex;
    m_hasNextVertex = true;
}

void p2ChainShape::GetChildEdge(p2EdgeShape* edge, int32 index) const
{
    edge->m_type = e_edge;
    edge->m_radius = m_radius;

    edge->m_vertex1 = m_vertices[index];
    edge->m_vertex2 = m_vertices[index + 1];

    if (index > 0)
    {
        edge->m_vertex0 = m_vertices[index - 1];
        edge->m_hasVertex0 = true;
    }
    else
    {
        edge->m_vertex0 = m_prevVertex;
        edge->m_hasVertex0 = m_hasPrevVertex;
    }

    // With 5 vertices, child 2 takes vertex 4 as its m_vertex3, while child 3, the last, takes the
    // next ghost.
    if (index < m_count - 2)
    {
        edge->m_vertex3 = m_vertices[index + 2];
        edge->m_hasVertex3 = true;
    }
    else
    {
        edge->m_vertex3 = m_nextVertex;
        edge->m_hasVertex3 = m_hasNextVertex;
    }
}

p2Shape* p2ChainShape::Clone(p2BlockAllocator* allocator) const
{
    void* memory = allocator->Allocate(sizeof(p2ChainShape));
    // The block holds just the object; the copy constructor gets the vertices from p2Alloc, so the
    // destructor must run before the block is given back.
    return new (memory) p2ChainShape(*this);
}

int32 p2ChainShape::GetChildCount() const
{
    return m_count > 1 ? m_count - 1 : 0;
}

bool p2ChainShape::TestPoint(const p2Transform& xf, const p2Vec2& p) const
{
    return false;
}

bool p2ChainShape::RayCast(p2RayCastOutput* output, const p2RayCastInput& input, const p2Transform& xf,
                           int32 childIndex) const
{
    p2EdgeShape edgeShape;
    int32 i1 = childIndex;
    int32 i2 = childIndex + 1;
    if (i2 == m_count)
        i2 = 0;
    edgeShape.m_vertex1 = m_vertices[i1];
    edgeShape.m_vertex2 = m_vertices[i2];
    return edgeShape.RayCast(output, input, xf, 0);
}

void p2ChainShape::ComputeAABB(p2AABB* aabb, const p2Transform& xf, int32 childIndex) const
{
    int32 i1 = childIndex;
    int32 i2 = childIndex + 1;
    if (i2 == m_count)
        i2 = 0;
    p2Vec2 v1 = p2Mul(xf, m_vertices[i1]);
    p2Vec2 v2 = p2Mul(xf, m_vertices[i2]);
    // Child boxes are not widened by the skin radius.
    aabb->lowerBound = p2Min(v1, v2);
    aabb->upperBound = p2Max(v1, v2);
}

void p2ChainShape::ComputeMass(p2MassData* massData, float density) const
{
    massData->mass = 0.0f;
    massData->center.SetZero();
    massData->I = 0.0f;
}
