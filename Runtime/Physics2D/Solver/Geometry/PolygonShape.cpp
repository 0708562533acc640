/*
 * Builds convex polygons from loose points and answers point, ray, bounds and mass queries on
 * them. Set welds near-duplicates, wraps the rest into a counter-clockwise hull, then derives
 * normals and centroid from the stored vertices, in that order; degenerate input ends in SetAsBox
 * instead. The queries rely on that winding and on normal i belonging to the edge that starts at
 * vertex i. Point and ray tests work in the body's frame and ignore the skin radius, which only
 * the bounding box adds.
 */
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"

#include "Runtime/Physics2D/Solver/Core/BlockAllocator.h"

#include <new>

namespace
{
// Squared weld distance: points closer than 0.05 merge.
constexpr float kPolygonWeldDistanceSquared = 0.5f * p2_linearSlop;

// Area-weighted centroid over the fan of triangles from the origin.
p2Vec2 ComputePolygonCentroid(const p2Vec2* vs, int32 count)
{
    p2Vec2 c(0.0f, 0.0f);
    float area = 0.0f;
    const float inv3 = 1.0f / 3.0f;
    for (int32 i = 0; i < count; ++i)
    {
        p2Vec2 p1 = vs[i];
        p2Vec2 p2 = i + 1 < count ? vs[i + 1] : vs[0];
        // The cross product is signed, so when the origin lies outside the polygon the triangles
        // beyond it count negative and cancel out. The total is positive for counter-clockwise
        // vertices.
        float triangleArea = 0.5f * p2Cross(p1, p2);
        area += triangleArea;
        c += triangleArea * inv3 * (p1 + p2);
    }
    c *= 1.0f / area;
    return c;
}

// Gift wrapping from the right-most (then lowest) point, counter-clockwise.
// Of collinear candidates the farther wins, so mid-edge points drop out.
// Returns the hull size, or 0 when the walk does not close within n steps
// (only possible with non-finite input).
int32 WrapPolygonHull(const p2Vec2* ps, int32 n, int32 hull[p2_maxPolygonVertices])
{
    int32 i0 = 0;
    float x0 = ps[0].x;
    for (int32 i = 1; i < n; ++i)
    {
        float x = ps[i].x;
        if (x > x0 || (x == x0 && ps[i].y < ps[i0].y))
        {
            i0 = i;
            x0 = x;
        }
    }

    int32 m = 0;
    int32 ih = i0;
    for (;;)
    {
        if (m == n)
            return 0;
        hull[m] = ih;

        int32 ie = 0;
        for (int32 j = 1; j < n; ++j)
        {
            // The candidate may not be the current corner itself, since r would be zero and the
            // cross product would say nothing.
            if (ie == ih)
            {
                ie = j;
                continue;
            }
            p2Vec2 r = ps[ie] - ps[hull[m]];
            p2Vec2 v = ps[j] - ps[hull[m]];
            // Negative means ps[j] lies clockwise of the current candidate, so the candidate
            // cannot be the next hull corner.
            float c = p2Cross(r, v);
            if (c < 0.0f)
                ie = j;
            if (c == 0.0f && v.LengthSquared() > r.LengthSquared())
                ie = j;
        }

        ++m;
        ih = ie;
        if (ie == i0)
            break;
    }
    return m;
}
}

// The polygon is empty until Set or SetAsBox runs. The queries need vertices: ComputeAABB starts
// from vertex 0 and ComputeMass divides by m_count.
p2PolygonShape::p2PolygonShape()
{
    m_type = e_polygon;
    m_radius = p2_polygonRadius;
    m_count = 0;
    m_centroid.SetZero();
}

// Positive extents keep the vertices counter-clockwise and the fixed normals pointing outward.
// m_radius is left as it was.
void p2PolygonShape::SetAsBox(float hx, float hy)
{
    m_count = 4;
    m_vertices[0].Set(-hx, -hy);
    m_vertices[1].Set(hx, -hy);
    m_vertices[2].Set(hx, hy);
    m_vertices[3].Set(-hx, hy);
    m_normals[0].Set(0.0f, -1.0f);
    m_normals[1].Set(1.0f, 0.0f);
    m_normals[2].Set(0.0f, 1.0f);
    m_normals[3].Set(-1.0f, 0.0f);
    m_centroid.SetZero();
}

void p2PolygonShape::Set(const p2Vec2* vertices, int32 count)
{
    if (count < 3)
    {
        SetAsBox(1.0f, 1.0f);
        return;
    }

    int32 n = p2Min(count, p2_maxPolygonVertices);

    p2Vec2 ps[p2_maxPolygonVertices];
    int32 tempCount = 0;
    for (int32 i = 0; i < n; ++i)
    {
        p2Vec2 v = vertices[i];
        bool unique = true;
        for (int32 j = 0; j < tempCount; ++j)
        {
            // Points are compared with the kept ones only, so welding does not chain: of x = 0,
            // 0.04 and 0.08 on one line, the second merges into the first and the third stays.
            if (p2DistanceSquared(v, ps[j]) < kPolygonWeldDistanceSquared)
            {
                unique = false;
                break;
            }
        }
        if (unique)
            ps[tempCount++] = v;
    }

    n = tempCount;
    if (n < 3)
    {
        SetAsBox(1.0f, 1.0f);
        return;
    }

    int32 hull[p2_maxPolygonVertices];
    int32 m = WrapPolygonHull(ps, n, hull);
    // Collinear input wraps to a 2-point "hull" with no area (its centroid
    // would divide by zero); treat it like the other degenerate inputs.
    if (m < 3)
    {
        SetAsBox(1.0f, 1.0f);
        return;
    }

    // Members are written only from here on; the degenerate exits above leave everything to
    // SetAsBox.
    m_count = m;
    for (int32 i = 0; i < m; ++i)
        m_vertices[i] = ps[hull[i]];

    for (int32 i = 0; i < m; ++i)
    {
        int32 i2 = i + 1 < m ? i + 1 : 0;
        p2Vec2 edge = m_vertices[i2] - m_vertices[i];
        // Turns the edge a quarter clockwise, which is outward for this winding: the bottom edge
        // (2, 0) of a box becomes (0, -2) and normalizes to (0, -1).
        m_normals[i] = p2Cross(edge, 1.0f);
        m_normals[i].Normalize();
    }

    m_centroid = ComputePolygonCentroid(m_vertices, m);
}

p2Shape* p2PolygonShape::Clone(p2BlockAllocator* allocator) const
{
    void* memory = allocator->Allocate(sizeof(p2PolygonShape));
    return new (memory) p2PolygonShape(*this);
}

int32 p2PolygonShape::GetChildCount() const
{
    return 1;
}

// The point is inside when it is in front of no face; a point exactly on the boundary counts as
// inside.
bool p2PolygonShape::TestPoint(const p2Transform& xf, const p2Vec2& p) const
{
    p2Vec2 pLocal = p2MulT(xf.q, p - xf.p);
    for (int32 i = 0; i < m_count; ++i)
    {
        if (p2Dot(m_normals[i], pLocal - m_vertices[i]) > 0.0f)
            return false;
    }
    return true;
}

bool p2PolygonShape::RayCast(p2RayCastOutput* output, const p2RayCastInput& input, const p2Transform& xf,
                             int32 childIndex) const
{
    p2Vec2 p1 = p2MulT(xf.q, input.p1 - xf.p);
    p2Vec2 p2 = p2MulT(xf.q, input.p2 - xf.p);
    p2Vec2 d = p2 - p1;

    // The ray is clipped to [lower, upper] by one face after another. For the 2 x 2 box and a ray
    // from (-3,0) to (3,0) with maxFraction 1, the right face lowers upper to 4/6 and the left
    // face raises lower to 2/6, so the hit is at 1/3 with normal (-1,0).
    float lower = 0.0f;
    float upper = input.maxFraction;
    int32 index = -1;

    for (int32 i = 0; i < m_count; ++i)
    {
        // p = p1 + t d; dot(normal, p - v) = 0 at the face's line.
        float numerator = p2Dot(m_normals[i], m_vertices[i] - p1);
        float denominator = p2Dot(m_normals[i], d);

        if (denominator == 0.0f)
        {
            // Parallel to the face: outside it means a miss.
            if (numerator < 0.0f)
                return false;
        }
        else
        {
            // Entering through a face narrows the lower bound, leaving
            // through one the upper bound.
            if (denominator < 0.0f && numerator < lower * denominator)
            {
                lower = numerator / denominator;
                index = i;
            }
            else if (denominator > 0.0f && numerator < upper * denominator)
            {
                upper = numerator / denominator;
            }
        }

        if (upper < lower)
            return false;
    }

    // No entering face was recorded when the ray starts inside the polygon, so that case is a
    // miss.
    if (index >= 0)
    {
        output->fraction = lower;
        output->normal = p2Mul(xf.q, m_normals[index]);
        return true;
    }
    return false;
}

void p2PolygonShape::ComputeAABB(p2AABB* aabb, const p2Transform& xf, int32 childIndex) const
{
    p2Vec2 lower = p2Mul(xf, m_vertices[0]);
    p2Vec2 upper = lower;
    for (int32 i = 1; i < m_count; ++i)
    {
        p2Vec2 v = p2Mul(xf, m_vertices[i]);
        lower = p2Min(lower, v);
        upper = p2Max(upper, v);
    }
    p2Vec2 r(m_radius, m_radius);
    aabb->lowerBound = lower - r;
    aabb->upperBound = upper + r;
}

void p2PolygonShape::ComputeMass(p2MassData* massData, float density) const
{
    // Triangles fanned from the vertex average s keep round-off small; the
    // inertia is then moved from s to the body origin.
    p2Vec2 center(0.0f, 0.0f);
    float area = 0.0f;
    float I = 0.0f;

    // s is only a reference point near the shape, not the centroid; center below is measured
    // relative to it.
    p2Vec2 s(0.0f, 0.0f);
    for (int32 i = 0; i < m_count; ++i)
        s += m_vertices[i];
    s *= 1.0f / m_count;

    const float inv3 = 1.0f / 3.0f;
    for (int32 i = 0; i < m_count; ++i)
    {
        p2Vec2 e1 = m_vertices[i] - s;
        p2Vec2 e2 = i + 1 < m_count ? m_vertices[i + 1] - s : m_vertices[0] - s;

        float D = p2Cross(e1, e2);
        float triangleArea = 0.5f * D;
        area += triangleArea;
        center += triangleArea * inv3 * (e1 + e2);

        float ex1 = e1.x, ey1 = e1.y;
        float ex2 = e2.x, ey2 = e2.y;
        float intx2 = ex1 * ex1 + ex2 * ex1 + ex2 * ex2;
        float inty2 = ey1 * ey1 + ey2 * ey1 + ey2 * ey2;
        // Second moment of one triangle about s. In the 2 x 2 box the bottom triangle has D = 2,
        // intx2 = 1 and inty2 = 3, giving 2/3, and the four triangles sum to 8/3.
        I += (0.25f * inv3 * D) * (intx2 + inty2);
    }

    massData->mass = density * area;
    center *= 1.0f / area;
    massData->center = center + s;
    massData->I = density * I;
    // Parallel axis theorem in one step: subtracting the squared offset from s moves the inertia
    // to the centroid, adding the squared centroid moves it on to the body origin.
    massData->I += massData->mass * (p2Dot(massData->center, massData->center) - p2Dot(center, center));
}
