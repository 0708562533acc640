#pragma once

#include <cmath>
#include <cstdint>

// Small vector and polygon helpers shared by the nav mesh and its queries.
// Points are float[3] (x, y up, z); "2D" means the xz plane.

inline void nmVcopy(float* dest, const float* a)
{
    dest[0] = a[0];
    dest[1] = a[1];
    dest[2] = a[2];
}
inline void nmVset(float* dest, float x, float y, float z)
{
    dest[0] = x;
    dest[1] = y;
    dest[2] = z;
}
inline void nmVsub(float* dest, const float* a, const float* b)
{
    dest[0] = a[0] - b[0];
    dest[1] = a[1] - b[1];
    dest[2] = a[2] - b[2];
}
inline void nmVadd(float* dest, const float* a, const float* b)
{
    dest[0] = a[0] + b[0];
    dest[1] = a[1] + b[1];
    dest[2] = a[2] + b[2];
}
inline void nmVmad(float* dest, const float* a, const float* b, float s)
{
    dest[0] = a[0] + b[0] * s;
    dest[1] = a[1] + b[1] * s;
    dest[2] = a[2] + b[2] * s;
}
inline void nmVlerp(float* dest, const float* a, const float* b, float t)
{
    dest[0] = a[0] + (b[0] - a[0]) * t;
    dest[1] = a[1] + (b[1] - a[1]) * t;
    dest[2] = a[2] + (b[2] - a[2]) * t;
}
inline void nmVmin(float* mn, const float* v)
{
    mn[0] = v[0] < mn[0] ? v[0] : mn[0];
    mn[1] = v[1] < mn[1] ? v[1] : mn[1];
    mn[2] = v[2] < mn[2] ? v[2] : mn[2];
}
inline void nmVmax(float* mx, const float* v)
{
    mx[0] = v[0] > mx[0] ? v[0] : mx[0];
    mx[1] = v[1] > mx[1] ? v[1] : mx[1];
    mx[2] = v[2] > mx[2] ? v[2] : mx[2];
}
inline float nmVdot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float nmVdistSqr(const float* a, const float* b)
{
    const float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    return dx * dx + dy * dy + dz * dz;
}
inline float nmVdist(const float* a, const float* b) { return std::sqrt(nmVdistSqr(a, b)); }
inline float nmVdist2DSqr(const float* a, const float* b)
{
    const float dx = b[0] - a[0], dz = b[2] - a[2];
    return dx * dx + dz * dz;
}
inline float nmVlenSqr(const float* v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }
inline void nmVnormalize(float* v)
{
    const float lenSqr = nmVlenSqr(v);
    if (lenSqr > 0.0f)
    {
        const float inv = 1.0f / std::sqrt(lenSqr);
        v[0] *= inv;
        v[1] *= inv;
        v[2] *= inv;
    }
}
// Points closer than 1/16384 count as the same point.
inline bool nmVequal(const float* a, const float* b)
{
    static const float kThresholdSqr = (1.0f / 16384.0f) * (1.0f / 16384.0f);
    return nmVdistSqr(a, b) < kThresholdSqr;
}
// Signed doubled area of the xz triangle; positive for one winding.
inline float nmTriArea2D(const float* a, const float* b, const float* c)
{
    const float abx = b[0] - a[0], abz = b[2] - a[2];
    const float acx = c[0] - a[0], acz = c[2] - a[2];
    return acx * abz - abx * acz;
}
inline bool nmIsFinite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

inline std::uint32_t nmNextPow2(std::uint32_t v)
{
    v--;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    v++;
    return v;
}
inline std::uint32_t nmIlog2(std::uint32_t v)
{
    std::uint32_t r = 0;
    while (v > 1)
    {
        v >>= 1;
        ++r;
    }
    return r;
}

bool nmOverlapQuantBounds(const std::uint16_t* amin, const std::uint16_t* amax, const std::uint16_t* bmin,
                          const std::uint16_t* bmax);
bool nmOverlapBounds(const float* amin, const float* amax, const float* bmin, const float* bmax);

// Exact 3D closest point on a triangle.
void nmClosestPtPointTriangle(float* closest, const float* p, const float* a, const float* b, const float* c);
// Height of the triangle under p (xz barycentric with a 1e-4 tolerance).
bool nmClosestHeightPointTriangle(const float* p, const float* a, const float* b, const float* c, float& h);
// xz crossing test of p against the outline verts[0..count).
bool nmPointInPolygon(const float* p, const float* verts, int count);
// Squared xz distance from p to segment pq, with the clamped parameter along it.
float nmDistancePtSegSqr2D(const float* pt, const float* p, const float* q, float& t);
// Clips segment p0-p1 against a convex outline in xz.
bool nmIntersectSegmentPoly2D(const float* p0, const float* p1, const float* verts, int count, float& tmin,
                              float& tmax, int& segMin, int& segMax);
// True when two convex outlines overlap by more than 1e-4 along every separating axis.
bool nmOverlapPolyPoly2D(const float* polya, int counta, const float* polyb, int countb);
// Side 0-7 of the xz box that p lies beyond, or 0xFF inside.
unsigned char nmClassifyPointOutsideBounds(const float* pt, const float* bmin, const float* bmax);
// Float to an integer grid cell, saturating instead of overflowing (NaN gives 0).
int nmFloorToCell(float v);
