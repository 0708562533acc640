/*
 * Decides whether a few points span a usable convex polygon. IsValidPolygon2D welds close points,
 * wraps a hull around the rest and then checks the edges and area of that hull, so the points need
 * not arrive in outline order and interior ones do not count against them.
 */
#include "Runtime/Physics2D/PolygonValidity2D.h"

#include <cmath>

namespace
{
constexpr int kMaximumVertices = 8;
constexpr float kWeldDistanceSquared = 0.0025f;
constexpr float kEdgeLengthSquared = 1.4210855e-14f;
constexpr float kMinimumArea = 1.1920929e-07f;

float Cross(const Vector2f& a, const Vector2f& b)
{
    return a.x * b.y - a.y * b.x;
}

float LengthSquared(const Vector2f& v)
{
    return v.x * v.x + v.y * v.y;
}

Vector2f Minus(const Vector2f& a, const Vector2f& b)
{
    return Vector2f(a.x - b.x, a.y - b.y);
}
} // namespace

bool IsValidPolygon2D(const Vector2f* points, int count)
{
    if (points == nullptr || count < 3 || count > kMaximumVertices)
        return false;
    Vector2f welded[kMaximumVertices];
    int n = 0;
    for (int i = 0; i < count; ++i)
    {
        bool unique = true;
        // Compares with each kept point, not only the previous one, since the points may come in
        // any order.
        for (int j = 0; j < n; ++j)
        {
            if (LengthSquared(Minus(points[i], welded[j])) < kWeldDistanceSquared)
            {
                unique = false;
                break;
            }
        }
        if (unique)
            welded[n++] = points[i];
    }
    if (n < 3)
        return false;

    // The rightmost point, the lowest on a tie, is certainly a hull corner, which the walk below
    // needs as its start.
    int start = 0;
    for (int i = 1; i < n; ++i)
    {
        if (welded[i].x > welded[start].x || (welded[i].x == welded[start].x && welded[i].y < welded[start].y))
            start = i;
    }
    int hull[kMaximumVertices];
    int m = 0;
    int current = start;
    for (;;)
    {
        // Rounding could keep the walk from returning to its start; this stops it before hull
        // overflows.
        if (m == kMaximumVertices)
            return false;
        hull[m++] = current;
        int next = current == 0 ? 1 : 0;
        for (int j = 0; j < n; ++j)
        {
            if (j == next)
                continue;
            const Vector2f r = Minus(welded[next], welded[current]);
            const Vector2f v = Minus(welded[j], welded[current]);
            const float c = Cross(r, v);
            // A point to the right of the line current to next takes over as next. On the same
            // line the farther one wins, so middle points drop out.
            if (c < 0.0f || (c == 0.0f && LengthSquared(v) > LengthSquared(r)))
                next = j;
        }
        current = next;
        if (current == start)
            break;
    }
    if (m < 3)
        return false;
    float area = 0.0f;
    for (int i = 0; i < m; ++i)
    {
        const Vector2f& a = welded[hull[i]];
        const Vector2f& b = welded[hull[(i + 1) % m]];
        if (LengthSquared(Minus(b, a)) <= kEdgeLengthSquared)
            return false;
        // Shoelace sum: a counter-clockwise unit square adds up to 1.
        area += 0.5f * Cross(a, b);
    }
    return std::isfinite(area) && area > kMinimumArea;
}
