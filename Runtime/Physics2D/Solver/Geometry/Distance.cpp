/*
 * Computes the distance and closest points of two convex shapes with the GJK algorithm. Shapes are
 * reduced to proxies, a vertex list plus a radius, and the search looks for the point nearest the
 * origin in the set of differences between B's and A's vertices. A simplex of one to three such
 * differences is seeded from the cache, then repeatedly reduced to the part nearest the origin and
 * extended by a new support point. The final simplex gives the closest points and refills the
 * cache for a later call; radii are applied last, to the output alone.
 */
#include "Runtime/Physics2D/Solver/Geometry/Distance.h"

#include "Runtime/Physics2D/Solver/Geometry/ChainShape.h"
#include "Runtime/Physics2D/Solver/Geometry/CircleShape.h"
#include "Runtime/Physics2D/Solver/Geometry/EdgeShape.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"

// Running totals over the calls of p2Distance, and the highest iteration count of a single call.
int32 p2_gjkCalls = 0;
int32 p2_gjkIters = 0;
int32 p2_gjkMaxIters = 0;

// For circles, polygons and edges the proxy only points at the shape's vertices, so the shape must
// outlive it and stay unchanged while it is used. The index matters for chains alone.
void p2DistanceProxy::Set(const p2Shape* shape, int32 index)
{
    switch (shape->GetType())
    {
    case p2Shape::e_circle:
    {
        const p2CircleShape* circle = static_cast<const p2CircleShape*>(shape);
        m_vertices = &circle->m_p;
        m_count = 1;
        m_radius = circle->m_radius;
        break;
    }
    case p2Shape::e_polygon:
    {
        const p2PolygonShape* polygon = static_cast<const p2PolygonShape*>(shape);
        m_vertices = polygon->m_vertices;
        m_count = polygon->m_count;
        m_radius = polygon->m_radius;
        break;
    }
    case p2Shape::e_chain:
    {
        const p2ChainShape* chain = static_cast<const p2ChainShape*>(shape);
        // The segment's ends are copied into the proxy, as the last and first vertices are not
        // neighbors in the chain's array. Since m_vertices then points into this object, a
        // memberwise copy would still refer to the original's buffer.
        m_buffer[0] = chain->m_vertices[index];
        // With four vertices, index 3 gives the closing segment from vertex 3 to vertex 0.
        m_buffer[1] = index + 1 < chain->m_count ? chain->m_vertices[index + 1] : chain->m_vertices[0];
        m_vertices = m_buffer;
        m_count = 2;
        m_radius = chain->m_radius;
        break;
    }
    case p2Shape::e_edge:
    {
        const p2EdgeShape* edge = static_cast<const p2EdgeShape*>(shape);
        // Two vertices are read from this address, so the second endpoint must directly follow
        // m_vertex1 in memory.
        m_vertices = &edge->m_vertex1;
        m_count = 2;
        m_radius = edge->m_radius;
        break;
    }
    default:
        break;
    }
}

// Finds the vertex farthest along d, which is in the shape's own frame and need not be unit
// length. At least one vertex is required. Ties go to the lowest index, so equal queries give
// equal indices, which the duplicate check in p2Distance compares.
int32 p2DistanceProxy::GetSupport(const p2Vec2& d) const
{
    int32 bestIndex = 0;
    float bestValue = p2Dot(m_vertices[0], d);
    for (int32 i = 1; i < m_count; ++i)
    {
        float value = p2Dot(m_vertices[i], d);
        if (value > bestValue)
        {
            bestIndex = i;
            bestValue = value;
        }
    }
    return bestIndex;
}

namespace
{
// One point of the difference shape B - A, with the vertex pair it came from. The indices are what
// the cache stores and what identifies a repeated support pair.
struct p2SimplexVertex
{
    p2Vec2 wA;  // support point of A, world
    p2Vec2 wB;  // support point of B, world
    p2Vec2 w;   // wB - wA
    float a;    // barycentric weight
    int32 indexA;
    int32 indexB;
};

// Whether every cached index addresses a vertex of the proxies. A cache from
// another pair could hold indices past the end; such a cache is not read.
bool IsCacheUsable(const p2SimplexCache* cache, const p2DistanceProxy* proxyA, const p2DistanceProxy* proxyB)
{
    // m_v and the cached simplex have room for at most three vertices.
    if (cache->count > 3)
        return false;
    for (int32 i = 0; i < cache->count; ++i)
    {
        if (cache->indexA[i] >= proxyA->m_count || cache->indexB[i] >= proxyB->m_count)
            return false;
    }
    return true;
}

struct p2Simplex
{
    // The cache holds only indices, so positions are rebuilt with the current transforms. This
    // lets a search resume near its last answer when the shapes have moved a little.
    void ReadCache(const p2SimplexCache* cache, const p2DistanceProxy* proxyA, const p2Transform& xfA,
                   const p2DistanceProxy* proxyB, const p2Transform& xfB)
    {
        m_count = IsCacheUsable(cache, proxyA, proxyB) ? cache->count : 0;
        p2SimplexVertex* vertices = m_v;
        for (int32 i = 0; i < m_count; ++i)
        {
            p2SimplexVertex* v = vertices + i;
            v->indexA = cache->indexA[i];
            v->indexB = cache->indexB[i];
            v->wA = p2Mul(xfA, proxyA->GetVertex(v->indexA));
            v->wB = p2Mul(xfB, proxyB->GetVertex(v->indexB));
            v->w = v->wB - v->wA;
            // A placeholder: the solve step in p2Distance sets weights for two or three vertices,
            // and a single vertex is used whole.
            v->a = 0.0f;
        }

        // A simplex whose size changed a lot since it was cached no longer
        // describes the pair: start over.
        if (m_count > 1)
        {
            float metric1 = cache->metric;
            float metric2 = GetMetric();
            // A cached size of 4 is accepted while the new one lies between 2 and 8. Collapsed
            // simplexes and clockwise triangles, whose signed area is negative, start over as
            // well.
            if (metric2 < 0.5f * metric1 || 2.0f * metric1 < metric2 || metric2 < p2_epsilon)
                m_count = 0;
        }

        if (m_count == 0)
        {
            // Any vertex pair would do as a start; this also serves an empty or rejected cache.
            p2SimplexVertex* v = vertices + 0;
            v->indexA = 0;
            v->indexB = 0;
            v->wA = p2Mul(xfA, proxyA->GetVertex(0));
            v->wB = p2Mul(xfB, proxyB->GetVertex(0));
            v->w = v->wB - v->wA;
            v->a = 1.0f;
            m_count = 1;
        }
    }

    // Saves the final simplex with its size for the comparison in ReadCache. Vertex indices must
    // fit in eight bits.
    void WriteCache(p2SimplexCache* cache) const
    {
        cache->metric = GetMetric();
        cache->count = static_cast<uint16>(m_count);
        const p2SimplexVertex* vertices = m_v;
        for (int32 i = 0; i < m_count; ++i)
        {
            cache->indexA[i] = static_cast<uint8>(vertices[i].indexA);
            cache->indexB[i] = static_cast<uint8>(vertices[i].indexB);
        }
    }

    // Returns a direction toward the origin, not normalized. For a segment it is the edge's
    // perpendicular rather than the negated closest point, so it keeps a usable length even when
    // the origin lies on the segment.
    p2Vec2 GetSearchDirection() const
    {
        if (m_count == 1)
            return -m_v[0].w;
        p2Vec2 e12 = m_v[1].w - m_v[0].w;
        // For w from (1, -1) to (1, 1), e12 is (0, 2) and sgn is 2, so the left perpendicular (-2,
        // 0) is taken, which points at the origin.
        float sgn = p2Cross(e12, -m_v[0].w);
        // The origin lies left of e12 when sgn > 0.
        if (sgn > 0.0f)
            return p2Cross(1.0f, e12);
        return p2Cross(e12, 1.0f);
    }

    // Applies the weights found for the differences to the original vertices of A and B, which
    // yields the closest point on each.
    void GetWitnessPoints(p2Vec2* pA, p2Vec2* pB) const
    {
        switch (m_count)
        {
        case 1:
            *pA = m_v[0].wA;
            *pB = m_v[0].wB;
            break;
        case 2:
            *pA = m_v[0].a * m_v[0].wA + m_v[1].a * m_v[1].wA;
            *pB = m_v[0].a * m_v[0].wB + m_v[1].a * m_v[1].wB;
            break;
        // The triangle holds the origin, so both points coincide; copying one makes the distance
        // exactly zero despite rounding.
        case 3:
            *pA = m_v[0].a * m_v[0].wA + m_v[1].a * m_v[1].wA + m_v[2].a * m_v[2].wA;
            *pB = *pA;
            break;
        default:
            break;
        }
    }

    // Segment length, or twice the signed triangle area; a single vertex has no size.
    float GetMetric() const
    {
        switch (m_count)
        {
        case 2:
            return p2Distance(m_v[0].w, m_v[1].w);
        case 3:
            return p2Cross(m_v[1].w - m_v[0].w, m_v[2].w - m_v[0].w);
        default:
            return 0.0f;
        }
    }

    // Closest point of the segment w1 w2 to the origin, by barycentric
    // coordinates; a vertex region reduces the simplex to that vertex.
    void Solve2()
    {
        p2Vec2 w1 = m_v[0].w;
        p2Vec2 w2 = m_v[1].w;
        p2Vec2 e12 = w2 - w1;

        // Not positive when the origin projects at or before w1, which makes w1 the closest point.
        float d12_2 = -p2Dot(w1, e12);
        if (d12_2 <= 0.0f)
        {
            m_v[0].a = 1.0f;
            m_count = 1;
            return;
        }

        float d12_1 = p2Dot(w2, e12);
        if (d12_1 <= 0.0f)
        {
            m_v[1].a = 1.0f;
            m_count = 1;
            // Survivors must fill the slots from 0, since later steps read only the first m_count
            // entries.
            m_v[0] = m_v[1];
            return;
        }

        // The sum equals the squared edge length. For w1 = (-1, 1) and w2 = (3, 1), d12_1 is 12
        // and d12_2 is 4, so the weights are 0.75 and 0.25 and the closest point is (0, 1).
        float inv_d12 = 1.0f / (d12_1 + d12_2);
        m_v[0].a = d12_1 * inv_d12;
        m_v[1].a = d12_2 * inv_d12;
        m_count = 2;
    }

    // Closest feature of the triangle w1 w2 w3 to the origin, by Voronoi
    // regions: vertices, edges, then the interior.
    void Solve3()
    {
        p2Vec2 w1 = m_v[0].w;
        p2Vec2 w2 = m_v[1].w;
        p2Vec2 w3 = m_v[2].w;

        p2Vec2 e12 = w2 - w1;
        float d12_1 = p2Dot(w2, e12);
        float d12_2 = -p2Dot(w1, e12);

        p2Vec2 e13 = w3 - w1;
        float d13_1 = p2Dot(w3, e13);
        float d13_2 = -p2Dot(w1, e13);

        p2Vec2 e23 = w3 - w2;
        float d23_1 = p2Dot(w3, e23);
        float d23_2 = -p2Dot(w2, e23);

        // Twice the signed area. Multiplying the three partial areas by it cancels the winding, so
        // the sign tests below work for either vertex order.
        float n123 = p2Cross(e12, e13);
        float d123_1 = n123 * p2Cross(w2, w3);
        float d123_2 = n123 * p2Cross(w3, w1);
        float d123_3 = n123 * p2Cross(w1, w2);

        if (d12_2 <= 0.0f && d13_2 <= 0.0f)
        {
            m_v[0].a = 1.0f;
            m_count = 1;
            return;
        }

        // The origin projects inside edge 12 and lies on it or on the side away from w3, so w3 is
        // dropped.
        if (d12_1 > 0.0f && d12_2 > 0.0f && d123_3 <= 0.0f)
        {
            float inv_d12 = 1.0f / (d12_1 + d12_2);
            m_v[0].a = d12_1 * inv_d12;
            m_v[1].a = d12_2 * inv_d12;
            m_count = 2;
            return;
        }

        if (d13_1 > 0.0f && d13_2 > 0.0f && d123_2 <= 0.0f)
        {
            float inv_d13 = 1.0f / (d13_1 + d13_2);
            m_v[0].a = d13_1 * inv_d13;
            m_v[2].a = d13_2 * inv_d13;
            m_count = 2;
            // Closes the gap left by dropping w2.
            m_v[1] = m_v[2];
            return;
        }

        if (d12_1 <= 0.0f && d23_2 <= 0.0f)
        {
            m_v[1].a = 1.0f;
            m_count = 1;
            m_v[0] = m_v[1];
            return;
        }

        if (d13_1 <= 0.0f && d23_1 <= 0.0f)
        {
            m_v[2].a = 1.0f;
            m_count = 1;
            m_v[0] = m_v[2];
            return;
        }

        if (d23_1 > 0.0f && d23_2 > 0.0f && d123_1 <= 0.0f)
        {
            float inv_d23 = 1.0f / (d23_1 + d23_2);
            m_v[1].a = d23_1 * inv_d23;
            m_v[2].a = d23_2 * inv_d23;
            m_count = 2;
            // Order matters: slot 1 must be moved down before slot 2 overwrites it.
            m_v[0] = m_v[1];
            m_v[1] = m_v[2];
            return;
        }

        // Only the interior is left. The sum is n123 squared. For (-1, -1), (1, -1) and (0, 1) the
        // terms are 4, 4 and 8, giving weights 0.25, 0.25 and 0.5, which combine to the origin.
        float inv_d123 = 1.0f / (d123_1 + d123_2 + d123_3);
        m_v[0].a = d123_1 * inv_d123;
        m_v[1].a = d123_2 * inv_d123;
        m_v[2].a = d123_3 * inv_d123;
        m_count = 3;
    }

    // The slot just past m_count is where p2Distance builds the next support point before
    // accepting it.
    p2SimplexVertex m_v[3];
    int32 m_count;
};
}

void p2Distance(p2DistanceOutput* output, p2SimplexCache* cache, const p2DistanceInput* input)
{
    ++p2_gjkCalls;

    const p2DistanceProxy* proxyA = &input->proxyA;
    const p2DistanceProxy* proxyB = &input->proxyB;
    p2Transform transformA = input->transformA;
    p2Transform transformB = input->transformB;

    p2Simplex simplex;
    simplex.ReadCache(cache, proxyA, transformA, proxyB, transformB);

    p2SimplexVertex* vertices = simplex.m_v;
    // Bounds the search if rounding keeps it from settling.
    const int32 kMaxIterations = 20;

    // The last simplex's vertex pairs: a support pair already seen means no
    // further progress is possible.
    int32 saveA[3], saveB[3];
    int32 iter = 0;
    while (iter < kMaxIterations)
    {
        // Taken before solving, which may drop or move vertices; a dropped pair that comes back
        // must still be recognized.
        int32 saveCount = simplex.m_count;
        for (int32 i = 0; i < saveCount; ++i)
        {
            saveA[i] = vertices[i].indexA;
            saveB[i] = vertices[i].indexB;
        }

        switch (simplex.m_count)
        {
        case 1:
            break;
        case 2:
            simplex.Solve2();
            break;
        case 3:
            simplex.Solve3();
            break;
        default:
            break;
        }

        // The origin is inside the triangle: overlap.
        if (simplex.m_count == 3)
            break;

        p2Vec2 d = simplex.GetSearchDirection();
        // A direction of practically no length means the origin is on the single vertex or the
        // segment has collapsed, so no support query would be meaningful.
        if (d.LengthSquared() < p2_epsilon * p2_epsilon)
            break;

        p2SimplexVertex* vertex = vertices + simplex.m_count;
        // The point of B - A farthest along d comes from B's farthest vertex along d and A's
        // farthest along -d. The inverse rotations bring d into the frames of the proxies.
        vertex->indexA = proxyA->GetSupport(p2MulT(transformA.q, -d));
        vertex->wA = p2Mul(transformA, proxyA->GetVertex(vertex->indexA));
        vertex->indexB = proxyB->GetSupport(p2MulT(transformB.q, d));
        vertex->wB = p2Mul(transformB, proxyB->GetVertex(vertex->indexB));
        vertex->w = vertex->wB - vertex->wA;

        // Counted before the duplicate check, so the query that finds no progress is included in
        // the count.
        ++iter;
        ++p2_gjkIters;

        bool duplicate = false;
        for (int32 i = 0; i < saveCount; ++i)
        {
            if (vertex->indexA == saveA[i] && vertex->indexB == saveB[i])
            {
                duplicate = true;
                break;
            }
        }
        if (duplicate)
            break;

        // Accepts the vertex. The solved simplex had at most two, so three slots suffice.
        ++simplex.m_count;
    }

    p2_gjkMaxIters = p2Max(p2_gjkMaxIters, iter);

    simplex.GetWitnessPoints(&output->pointA, &output->pointB);
    output->distance = p2Distance(output->pointA, output->pointB);
    output->iterations = iter;

    // The cache describes the shapes without their radii, so useRadii has no influence on it.
    simplex.WriteCache(cache);

    if (input->useRadii)
    {
        float rA = proxyA->m_radius;
        float rB = proxyB->m_radius;
        // At distance 5 with radii 1 and 2, the result is 2: A's point moves 1 toward B and B's
        // moves 2 toward A. The second condition keeps the normalization below from meeting a
        // near-zero vector when both radii are zero.
        if (output->distance > rA + rB && output->distance > p2_epsilon)
        {
            // The shapes are apart: move the witness points onto the surfaces.
            output->distance -= rA + rB;
            // Taken before either point moves, so that both shifts use the same direction.
            p2Vec2 normal = output->pointB - output->pointA;
            normal.Normalize();
            output->pointA += rA * normal;
            output->pointB -= rB * normal;
        }
        else
        {
            // The skins overlap: both points meet halfway.
            p2Vec2 p = 0.5f * (output->pointA + output->pointB);
            output->pointA = p;
            output->pointB = p;
            output->distance = 0.0f;
        }
    }
}
