/*
 * Works out closest points, heights, overlaps and clipping for points, segments, triangles and
 * polygon outlines given as plain float arrays. The functions share no state, so they can be
 * called in any order. Loops over an outline start j at the last vertex and let it trail i by one,
 * which covers the closing edge without a special case. nmOverlapPolyPoly2D rests on two local
 * helpers that project both outlines onto the edge normals.
 */
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"

#include <cfloat>

bool nmOverlapQuantBounds(const std::uint16_t* amin, const std::uint16_t* amax, const std::uint16_t* bmin,
                          const std::uint16_t* bmax)
{
    // Touching counts as overlap: a box ending at 5 meets one starting at 5.
    return !(amin[0] > bmax[0] || amax[0] < bmin[0] || amin[1] > bmax[1] || amax[1] < bmin[1] ||
             amin[2] > bmax[2] || amax[2] < bmin[2]);
}

bool nmOverlapBounds(const float* amin, const float* amax, const float* bmin, const float* bmax)
{
    return !(amin[0] > bmax[0] || amax[0] < bmin[0] || amin[1] > bmax[1] || amax[1] < bmin[1] ||
             amin[2] > bmax[2] || amax[2] < bmin[2]);
}

// Tests the corner and edge regions in turn and returns from the first that holds p; what is left
// projects inside the face. The order matters, since later tests reuse the dot products of earlier
// ones. For a (0,0,0), b (4,0,0), c (0,0,4) and p (1,5,1), va is 128 and vb and vc are 64, so v
// and w are 0.25 and the result is (1,0,1).
void nmClosestPtPointTriangle(float* closest, const float* p, const float* a, const float* b, const float* c)
{
    float ab[3], ac[3], ap[3];
    nmVsub(ab, b, a);
    nmVsub(ac, c, a);
    nmVsub(ap, p, a);
    const float d1 = nmVdot(ab, ap);
    const float d2 = nmVdot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f)
    {
        nmVcopy(closest, a);
        return;
    }
    float bp[3];
    nmVsub(bp, p, b);
    const float d3 = nmVdot(ab, bp);
    const float d4 = nmVdot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3)
    {
        nmVcopy(closest, b);
        return;
    }
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f)
    {
        // d1 is at least 0 and d3 at most 0 here, so v lies between 0 at a and 1 at b.
        const float v = d1 / (d1 - d3);
        nmVmad(closest, a, ab, v);
        return;
    }
    float cp[3];
    nmVsub(cp, p, c);
    const float d5 = nmVdot(ab, cp);
    const float d6 = nmVdot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6)
    {
        nmVcopy(closest, c);
        return;
    }
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f)
    {
        const float w = d2 / (d2 - d6);
        nmVmad(closest, a, ac, w);
        return;
    }
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f)
    {
        const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        float bc[3];
        nmVsub(bc, c, b);
        nmVmad(closest, b, bc, w);
        return;
    }
    const float denom = 1.0f / (va + vb + vc);
    const float v = vb * denom;
    const float w = vc * denom;
    closest[0] = a[0] + ab[0] * v + ac[0] * w;
    closest[1] = a[1] + ab[1] * v + ac[1] * w;
    closest[2] = a[2] + ab[2] * v + ac[2] * w;
}

bool nmClosestHeightPointTriangle(const float* p, const float* a, const float* b, const float* c, float& h)
{
    float v0[3], v1[3], v2[3];
    nmVsub(v0, c, a);
    nmVsub(v1, b, a);
    nmVsub(v2, p, a);
    const float dot00 = v0[0] * v0[0] + v0[2] * v0[2];
    const float dot01 = v0[0] * v1[0] + v0[2] * v1[2];
    const float dot02 = v0[0] * v2[0] + v0[2] * v2[2];
    const float dot11 = v1[0] * v1[0] + v1[2] * v1[2];
    const float dot12 = v1[0] * v2[0] + v1[2] * v2[2];
    const float denom = dot00 * dot11 - dot01 * dot01;
    // Zero when the triangle has no area seen from above, such as a vertical one, where no single
    // height exists. h is left untouched whenever false is returned.
    if (denom == 0.0f)
        return false;
    const float invDenom = 1.0f / denom;
    const float u = (dot11 * dot02 - dot01 * dot12) * invDenom;
    const float v = (dot00 * dot12 - dot01 * dot02) * invDenom;
    static const float kEps = 1e-4f;
    if (u >= -kEps && v >= -kEps && (u + v) <= 1.0f + kEps)
    {
        // u weighs the side towards c and v the side towards b, matching v0 and v1 above.
        h = a[1] + v0[1] * u + v1[1] * v;
        return true;
    }
    return false;
}

bool nmPointInPolygon(const float* p, const float* verts, int count)
{
    bool inside = false;
    for (int i = 0, j = count - 1; i < count; j = i++)
    {
        const float* vi = &verts[i * 3];
        const float* vj = &verts[j * 3];
        // An edge counts when its ends lie on different sides of p's z, so the division below it
        // cannot be by zero, and a vertex shared by two edges is not counted twice.
        if (((vi[2] > p[2]) != (vj[2] > p[2])) &&
            (p[0] < (vj[0] - vi[0]) * (p[2] - vi[2]) / (vj[2] - vi[2]) + vi[0]))
            inside = !inside;
    }
    return inside;
}

float nmDistancePtSegSqr2D(const float* pt, const float* p, const float* q, float& t)
{
    const float pqx = q[0] - p[0];
    const float pqz = q[2] - p[2];
    float dx = pt[0] - p[0];
    float dz = pt[2] - p[2];
    const float d = pqx * pqx + pqz * pqz;
    // For p (0,0), q (10,0) and pt (13,4) in xz, t is 130 / 100 = 1.3, clamped to 1, and the
    // result is 3 * 3 + 4 * 4 = 25. A segment of no length keeps t at 0 and measures to p.
    t = pqx * dx + pqz * dz;
    if (d > 0.0f)
        t /= d;
    else
        t = 0.0f;
    if (t < 0.0f)
        t = 0.0f;
    else if (t > 1.0f)
        t = 1.0f;
    dx = p[0] + t * pqx - pt[0];
    dz = p[2] + t * pqz - pt[2];
    return dx * dx + dz * dz;
}

// Narrows the range tmin to tmax edge by edge. The outline must be wound so that n is positive
// inside. With the square (0,0), (0,10), (10,10), (10,0) in xz and a segment from (-5,5) to
// (15,5), edge 0 gives t = -50 / -200 = 0.25 and edge 2 gives 150 / 200 = 0.75. An index left at
// -1 means that end of the segment was not clipped.
bool nmIntersectSegmentPoly2D(const float* p0, const float* p1, const float* verts, int count, float& tmin,
                              float& tmax, int& segMin, int& segMax)
{
    static const float kEps = 1e-8f;
    tmin = 0.0f;
    tmax = 1.0f;
    segMin = -1;
    segMax = -1;
    float dir[3];
    nmVsub(dir, p1, p0);
    for (int i = 0, j = count - 1; i < count; j = i++)
    {
        float edge[3], diff[3];
        nmVsub(edge, &verts[i * 3], &verts[j * 3]);
        nmVsub(diff, p0, &verts[j * 3]);
        const float n = edge[2] * diff[0] - edge[0] * diff[2];
        const float d = dir[2] * edge[0] - dir[0] * edge[2];
        if (std::fabs(d) < kEps)
        {
            // Parallel to this edge: outside it means no hit at all.
            if (n < 0.0f)
                return false;
            continue;
        }
        const float t = n / d;
        // A negative d means the segment crosses this edge inwards, so it can raise tmin; a
        // positive one crosses outwards and can lower tmax.
        if (d < 0.0f)
        {
            if (t > tmin)
            {
                tmin = t;
                segMin = j;
                if (tmin > tmax)
                    return false;
            }
        }
        else
        {
            if (t < tmax)
            {
                tmax = t;
                segMax = j;
                if (tmax < tmin)
                    return false;
            }
        }
    }
    return true;
}

namespace
{
void ProjectPoly2D(const float* axis, const float* poly, int count, float& rmin, float& rmax)
{
    rmin = rmax = axis[0] * poly[0] + axis[2] * poly[2];
    for (int i = 1; i < count; ++i)
    {
        const float d = axis[0] * poly[i * 3] + axis[2] * poly[i * 3 + 2];
        rmin = d < rmin ? d : rmin;
        rmax = d > rmax ? d : rmax;
    }
}

bool SeparatedOnEdgesOf(const float* poly, int count, const float* polya, int counta, const float* polyb,
                        int countb)
{
    static const float kEps = 1e-4f;
    for (int i = 0, j = count - 1; i < count; j = i++)
    {
        const float* va = &poly[j * 3];
        const float* vb = &poly[i * 3];
        // Perpendicular to the edge in xz. It keeps the edge's length, so the projections come out
        // multiplied by it.
        const float axis[3] = {vb[2] - va[2], 0.0f, -(vb[0] - va[0])};
        float amin, amax, bmin, bmax;
        ProjectPoly2D(axis, polya, counta, amin, amax);
        ProjectPoly2D(axis, polyb, countb, bmin, bmax);
        // Projections must overlap by more than the tolerance; touching is not overlapping.
        if (!((amin + kEps) < bmax && (bmin + kEps) < amax))
            return true;
    }
    return false;
}
}

bool nmOverlapPolyPoly2D(const float* polya, int counta, const float* polyb, int countb)
{
    // For convex outlines it is enough to try the edge normals of both; one axis with a gap proves
    // them apart.
    if (SeparatedOnEdgesOf(polya, counta, polya, counta, polyb, countb))
        return false;
    if (SeparatedOnEdgesOf(polyb, countb, polya, counta, polyb, countb))
        return false;
    return true;
}

unsigned char nmClassifyPointOutsideBounds(const float* pt, const float* bmin, const float* bmax)
{
    const unsigned char xp = pt[0] >= bmax[0] ? 1 : 0;
    const unsigned char xm = pt[0] < bmin[0] ? 1 : 0;
    const unsigned char zp = pt[2] >= bmax[2] ? 1 : 0;
    const unsigned char zm = pt[2] < bmin[2] ? 1 : 0;
    // One bit a side: in a box of 0 to 10, x = 12 and z = -1 give 1 | 8 = 9, which is side 7. A
    // point on a maximum edge counts as outside, one on a minimum edge as inside.
    const unsigned char outcode = xp | (zp << 1) | (xm << 2) | (zm << 3);
    switch (outcode)
    {
    case 1: return 0;       // +x
    case 1 | 2: return 1;   // +x +z
    case 2: return 2;       // +z
    case 4 | 2: return 3;   // -x +z
    case 4: return 4;       // -x
    case 4 | 8: return 5;   // -x -z
    case 8: return 6;       // -z
    case 1 | 8: return 7;   // +x -z
    default: return 0xFF;
    }
}

int nmFloorToCell(float v)
{
    // Only NaN differs from itself.
    if (!(v == v))
        return 0;
    const float f = std::floor(v);
    if (f <= -2147483648.0f)
        return INT32_MIN;
    // INT32_MAX has no exact float, so the test uses 2147483648. Checking first matters because
    // converting an out-of-range float to int is undefined. Floor, unlike a plain cast, takes -0.5
    // to -1.
    if (f >= 2147483648.0f)
        return INT32_MAX;
    return int(f);
}
