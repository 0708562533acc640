/*
 * Thins a closed contour by taking out its cheapest vertex again and again, then clips some
 * contours to their bounds. SimplifyContour recomputes normals, kinds, costs and move distances
 * for the vertices in dirtyIndices; RemoveCheapestVertex uses those values, changes the points and
 * lists the neighbours to recompute. A negative removalCost marks a vertex that cannot be removed.
 * A vertex of kind 1 is simply dropped, while for kind -1 both neighbours are first moved along
 * their normals so that the new edge passes through the old vertex.
 */
#include "Runtime/Textures/Sprites/SpriteOutline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
struct Point
{
    float x, y;
};

Point At(const OutlinePoint& p) { return {p.x, p.y}; }
Point Moved(const OutlinePoint& p, float t) { return {p.x + t * p.normalX, p.y + t * p.normalY}; }
float Cross(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

// Twice the signed area of the triangle (a, b, q).
float DoubledArea(Point a, Point b, Point q) { return (q.y - a.y) * (b.x - a.x) - (a.y - b.y) * (a.x - q.x); }

// Brings an index into 0..count-1, negative ones too: Wrap(-1, 5) is 4. count must not be 0.
int Wrap(int index, int count) { return ((index % count) + count) % count; }

// Sets kind from the side of the line p to n on which c lies. With p = (0,0) and n = (2,0), c =
// (1,1) gives v = 2 and kind 1, and c = (1,-1) gives v = -2 and kind -1. For a point on the line
// the direction decides: -1 here, 1 with p and n swapped.
void ComputeKind(std::vector<OutlinePoint>& points, int i)
{
    const int count = int(points.size());
    if (count < 3)
        return;
    const OutlinePoint& p = points[Wrap(i - 1, count)];
    const OutlinePoint& n = points[Wrap(i + 1, count)];
    OutlinePoint& c = points[i];
    const float A = p.y - n.y, B = n.x - p.x, C = -p.x * A - B * p.y;
    const float v = A * c.x + B * c.y + C;
    const bool tie = A != 0.0f ? A < 0.0f : B < 0.0f;
    c.kind = (v < 0.0f || (v == 0.0f && !tie)) ? -1 : 1;
}

// The smallest useful t for which c lies on the line through p + t nP and n + t nN; -1 for none.
float ConvexMoveDistance(const OutlinePoint& p, const OutlinePoint& c, const OutlinePoint& n)
{
    const float dx = n.x - p.x, dy = n.y - p.y;
    const float ex = n.normalX - p.normalX, ey = n.normalY - p.normalY;
    const float fx = c.x - p.x, fy = c.y - p.y;
    // Coefficients of a*t*t + b*t + constant = 0, which puts the moved p, the moved n and c in
    // line. With p = (0,0), n = (2,0), c = (1,-1) and normals (-0.6,-0.8) and (0.6,-0.8) they are
    // 0.96, 0.4 and -2. The roots are 1.25 and about -1.67, and t = 1.25 brings both neighbours to
    // y = -1.
    const float a = -Cross(ex, ey, p.normalX, p.normalY);
    const float b = Cross(ex, ey, fx, fy) - Cross(dx, dy, p.normalX, p.normalY);
    const float constant = Cross(dx, dy, fx, fy);
    float first = -1.0f, second = -1.0f;
    if (std::fabs(a) < 1e-5f)
    {
        if (std::fabs(b) > 1e-5f)
            first = -constant / b;
    }
    else
    {
        const float discriminant = b * b - 4.0f * a * constant;
        if (discriminant >= 0.0f)
        {
            const float root = std::sqrt(discriminant);
            first = (-b + root) / (2.0f * a);
            second = (-b - root) / (2.0f * a);
        }
    }
    // Two positive roots give the shorter move; otherwise the larger value picks the positive root
    // if there is one.
    return (first > 0.0f && second > 0.0f) ? std::min(first, second) : std::max(first, second);
}

void ComputeRemovalCost(std::vector<OutlinePoint>& points, int i)
{
    const int count = int(points.size());
    OutlinePoint& c = points[i];
    const OutlinePoint& p = points[Wrap(i - 1, count)];
    const OutlinePoint& n = points[Wrap(i + 1, count)];
    c.moveDistance = 0.0f;
    if (c.kind > 0)
    {
        // Twice the area of triangle p, c, n, which is what the outline changes by when c is
        // dropped. A vertex exactly on the line costs 0.
        const float v = (c.y - p.y) * (n.x - p.x) - (p.y - n.y) * (p.x - c.x);
        c.removalCost = (v <= 0.0f && !FloatsUlpClose(v, 0.0f)) ? -1.0f : v;
        return;
    }
    c.removalCost = -1.0f;
    // The move involves two vertices on each side of c, and these are distinct only from five
    // points up.
    if (count < 5)
        return;
    // For unit normals d is the cosine between them: neighbours turned 90 degrees or more apart,
    // or facing the same way, are refused.
    const float d = p.normalX * n.normalX + p.normalY * n.normalY;
    if (d < 0.0f || FloatsUlpClose(d, 0.0f) || FloatsUlpClose(d, 1.0f))
        return;
    const float t = ConvexMoveDistance(p, c, n);
    if (t <= 0.0f && !FloatsUlpClose(t, 0.0f))
        return;
    const Point pp = At(points[Wrap(i - 2, count)]), nn = At(points[Wrap(i + 2, count)]);
    const Point movedP = Moved(p, t), movedN = Moved(n, t);
    // Adds the doubled areas of the four triangles between the old edges pp-p-c-n-nn and the new
    // edges pp-movedP-movedN-nn.
    c.removalCost = DoubledArea(pp, movedP, At(p)) + DoubledArea(movedP, At(c), At(p)) +
                    DoubledArea(At(c), movedN, At(n)) + DoubledArea(movedN, nn, At(n));
    c.moveDistance = t;
}

// Finds where the crossing lies along each segment, endpoints included: (0,0)-(2,2) and
// (0,2)-(2,0) give 0.5 and 0.5. Nearly parallel segments count as not crossing.
bool SegmentsIntersect(Point p1, Point p2, Point p3, Point p4)
{
    const float den = (p4.y - p3.y) * (p2.x - p1.x) - (p4.x - p3.x) * (p2.y - p1.y);
    if (std::fabs(den) < 1e-5f)
        return false;
    const float ua = ((p1.y - p3.y) * (p4.x - p3.x) - (p1.x - p3.x) * (p4.y - p3.y)) / den;
    const float ub = ((p1.y - p3.y) * (p2.x - p1.x) - (p1.x - p3.x) * (p2.y - p1.y)) / den;
    return ua >= 0.0f && ua <= 1.0f && ub >= 0.0f && ub <= 1.0f;
}

bool SamePoint(Point a, Point b) { return a.x == b.x && a.y == b.y; }

// Whether segment (a, b) crosses an edge of the contour that survives the step: edges touching the
// vertices in `replaced` are gone after it, and edges sharing an endpoint with the segment meet it
// there by construction.
bool CrossesContour(const std::vector<OutlinePoint>& points, Point a, Point b, int firstReplaced, int lastReplaced)
{
    const int count = int(points.size());
    auto replaced = [&](int k) {
        for (int r = firstReplaced; r <= lastReplaced; ++r)
            if (Wrap(r, count) == k)
                return true;
        return false;
    };
    for (int k = 0; k < count; ++k)
    {
        const int next = (k + 1) % count;
        if (replaced(k) || replaced(next))
            continue;
        const Point e0 = At(points[k]), e1 = At(points[next]);
        if (SamePoint(a, e0) || SamePoint(a, e1) || SamePoint(b, e0) || SamePoint(b, e1))
            continue;
        if (SegmentsIntersect(a, b, e0, e1))
            return true;
    }
    return false;
}

// Ranks by a vertex's own cost plus what it inherited from removed neighbours, so that repeated
// loss in one place grows dearer. Ties go to the lowest index; -1 means nothing can be removed.
int FindCheapestVertex(const std::vector<OutlinePoint>& points)
{
    int cheapest = -1;
    float best = 0.0f;
    for (int i = 0; i < int(points.size()); ++i)
    {
        const OutlinePoint& p = points[i];
        if (p.removalCost < 0.0f)
            continue;
        const float total = p.removalCost + p.accumulatedCost;
        if (cheapest < 0 || total < best)
        {
            cheapest = i;
            best = total;
        }
    }
    return cheapest;
}

// Cuts a closed polygon along one line: ends that are inside are kept, and a point is added where
// an edge crosses. A polygon wholly outside comes out empty.
template <typename Inside, typename Intersect>
void ClipAgainst(std::vector<OutlinePoint>& points, Inside inside, Intersect intersect)
{
    std::vector<OutlinePoint> out;
    const std::size_t count = points.size();
    for (std::size_t i = 0; i < count; ++i)
    {
        const OutlinePoint& start = points[i];
        const OutlinePoint& end = points[(i + 1) % count];
        if (inside(end))
        {
            if (!inside(start))
                out.push_back(intersect(start, end));
            out.push_back(end);
        }
        else if (inside(start))
            out.push_back(intersect(start, end));
    }
    points.swap(out);
}

OutlinePoint PointAt(float x, float y)
{
    OutlinePoint p;
    p.x = x;
    p.y = y;
    return p;
}

// Called only for edges with one end on each side of X, so b.x - a.x is not 0. From (0,0) to (4,2)
// at X = 1, m is 0.5 and the point is (1, 0.5).
OutlinePoint OnVertical(const OutlinePoint& a, const OutlinePoint& b, float X)
{
    const float m = (b.y - a.y) / (b.x - a.x), q = a.y - a.x * m;
    return PointAt(X, X * m + q);
}

OutlinePoint OnHorizontal(const OutlinePoint& a, const OutlinePoint& b, float Y)
{
    const float m = (b.y - a.y) / (b.x - a.x), q = a.y - a.x * m;
    // A vertical edge has an infinite slope, so x is taken from a directly: (3,0)-(3,4) at Y = 1
    // gives (3,1).
    return PointAt(std::isfinite(m) ? (Y - q) / m : a.x, Y);
}
} // namespace

bool FloatsUlpClose(float a, float b)
{
    std::int32_t ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    if ((ia < 0) != (ib < 0))
        return a == b;
    // Lays the sign-and-magnitude bits out on one number line, where neighbouring floats differ by
    // 1: 1.0f maps to 0x3F800000 and -1.0f to -0x3F800000.
    auto ordered = [](std::int32_t bits) {
        return bits < 0 ? std::int64_t(0x80000000LL) - std::int64_t(std::uint32_t(bits)) : std::int64_t(bits);
    };
    const std::int64_t difference = ordered(ia) - ordered(ib);
    return difference <= 10 && difference >= -10;
}

bool RemoveCheapestVertex(OutlineContour& contour)
{
    std::vector<OutlinePoint>& points = contour.points;
    const int count = int(points.size());
    if (count < 5)
        return false;
    // A rejected vertex gets cost -1 and drops out of the search, so after at most count
    // rejections none is left.
    for (int attempt = 0; attempt <= count; ++attempt)
    {
        const int i = FindCheapestVertex(points);
        if (i < 0)
            return false;
        OutlinePoint& c = points[i];
        OutlinePoint& p = points[Wrap(i - 1, count)];
        OutlinePoint& n = points[Wrap(i + 1, count)];
        if (c.kind < 0)
        {
            const Point movedP = Moved(p, c.moveDistance), movedN = Moved(n, c.moveDistance);
            const Point pp = At(points[Wrap(i - 2, count)]), nn = At(points[Wrap(i + 2, count)]);
            if (CrossesContour(points, movedP, movedN, i - 1, i + 1) ||
                CrossesContour(points, pp, movedP, i - 1, i + 1) || CrossesContour(points, movedN, nn, i - 1, i + 1))
            {
                c.removalCost = -1.0f;
                continue;
            }
            p.x = movedP.x;
            p.y = movedP.y;
            n.x = movedN.x;
            n.y = movedN.y;
        }
        else
        {
            if (CrossesContour(points, At(p), At(n), i, i))
            {
                c.removalCost = -1.0f;
                continue;
            }
        }
        // The neighbours' normals change with the step, and a vertex's cost and move distance read
        // the normals of its own neighbours: a cost left stale there would move points by a wrong
        // distance and cut into the outline.
        for (int d : {-3, -2, -1, 1, 2, 3})
            contour.dirtyIndices.push_back(Wrap(i + d, count));
        p.accumulatedCost += c.removalCost;
        n.accumulatedCost += c.removalCost;
        points.erase(points.begin() + i);
        // The indices were listed in the old numbering. With 8 points and i = 2 they are 7, 0, 1,
        // 3, 4, 5 and become 6, 0, 1, 2, 3, 4.
        for (int& index : contour.dirtyIndices)
            if (index > i)
                --index;
        return true;
    }
    return false;
}

void ClipContourToBounds(OutlineContour& contour)
{
    const float minX = contour.minX, maxX = contour.maxX, minY = contour.minY, maxY = contour.maxY;
    std::vector<OutlinePoint>& points = contour.points;
    ClipAgainst(points, [&](const OutlinePoint& p) { return p.x >= minX; },
                [&](const OutlinePoint& a, const OutlinePoint& b) { return OnVertical(a, b, minX); });
    ClipAgainst(points, [&](const OutlinePoint& p) { return p.x <= maxX; },
                [&](const OutlinePoint& a, const OutlinePoint& b) { return OnVertical(a, b, maxX); });
    ClipAgainst(points, [&](const OutlinePoint& p) { return p.y >= minY; },
                [&](const OutlinePoint& a, const OutlinePoint& b) { return OnHorizontal(a, b, minY); });
    ClipAgainst(points, [&](const OutlinePoint& p) { return p.y <= maxY; },
                [&](const OutlinePoint& a, const OutlinePoint& b) { return OnHorizontal(a, b, maxY); });
}

void SimplifyContour(OutlineContour& contour, float tolerance)
{
    std::vector<OutlinePoint>& points = contour.points;
    // Starts again from the straightened points, so a second call with another tolerance does not
    // build on the first.
    points = contour.straightenedPoints;
    const int n = int(points.size());
    const float t = std::clamp(tolerance, 0.0f, 1.0f);
    // 40 points at tolerance 0.75 give a target of 10.
    int target = int((1.0f - t) * float(n));
    if (n >= 5)
    {
        target = std::max(target, 5);
        contour.dirtyIndices.clear();
        for (int i = 0; i < n; ++i)
            contour.dirtyIndices.push_back(i);
        for (;;)
        {
            const int count = int(points.size());
            for (int i : contour.dirtyIndices)
            {
                const int k = Wrap(i, count);
                ComputeOutlineNormal(points[Wrap(k - 1, count)], points[k], points[Wrap(k + 1, count)]);
                ComputeKind(points, k);
            }
            // A separate loop, because a cost reads the normals of both neighbours and those must
            // be up to date first.
            for (int i : contour.dirtyIndices)
                ComputeRemovalCost(points, Wrap(i, count));
            contour.dirtyIndices.clear();
            if (!RemoveCheapestVertex(contour) || count <= target)
                break;
        }
    }
    // Moving neighbours along their normals can push points beyond the bounds.
    if (contour.sign == '+')
        ClipContourToBounds(contour);
}
