#pragma once
// Distance between two convex shape children with their closest points:
// GJK over Minkowski-difference simplices, warm-started from a cache.

#include "Runtime/Physics2D/Solver/Core/SolverMath.h"

class p2Shape;

// A convex point set with a radius: a circle, polygon, edge or chain child.
struct p2DistanceProxy
{
    p2DistanceProxy() = default;
    // A copy of a proxy over its own buffer refers to the copy's buffer.
    p2DistanceProxy(const p2DistanceProxy& other) { *this = other; }
    p2DistanceProxy& operator=(const p2DistanceProxy& other)
    {
        m_buffer[0] = other.m_buffer[0];
        m_buffer[1] = other.m_buffer[1];
        m_vertices = other.m_vertices == other.m_buffer ? m_buffer : other.m_vertices;
        m_count = other.m_count;
        m_radius = other.m_radius;
        return *this;
    }

    // Points the proxy at a shape child: circles, polygons and edges are
    // referenced (the shape must outlive the proxy), a chain child's two
    // vertices are copied into m_buffer. Other types leave it unchanged.
    void Set(const p2Shape* shape, int32 index);
    // Index of the vertex furthest along d; the first one wins ties.
    int32 GetSupport(const p2Vec2& d) const;
    const p2Vec2& GetSupportVertex(const p2Vec2& d) const { return m_vertices[GetSupport(d)]; }
    int32 GetVertexCount() const { return m_count; }
    const p2Vec2& GetVertex(int32 index) const { return m_vertices[index]; }

    p2Vec2 m_buffer[2];
    const p2Vec2* m_vertices = nullptr;
    int32 m_count = 0;
    float m_radius = 0.0f;
};

// What the last query of a pair ended on. Zero it (count 0) before the first
// query of a pair and keep it between queries of the same pair.
struct p2SimplexCache
{
    float metric = 0.0f;
    uint16 count = 0;
    uint8 indexA[3] = {0, 0, 0};
    uint8 indexB[3] = {0, 0, 0};
};

struct p2DistanceInput
{
    p2DistanceProxy proxyA;
    p2DistanceProxy proxyB;
    p2Transform transformA;
    p2Transform transformB;
    bool useRadii = false;
};

struct p2DistanceOutput
{
    p2Vec2 pointA;
    p2Vec2 pointB;
    float distance = 0.0f;
    int32 iterations = 0;
};

void p2Distance(p2DistanceOutput* output, p2SimplexCache* cache, const p2DistanceInput* input);

// Query statistics; plain globals, reset by nobody.
extern int32 p2_gjkCalls;
extern int32 p2_gjkIters;
extern int32 p2_gjkMaxIters;
