/*
 * Projects outline points into the plane and splits outlines into convex pieces.
 * DecomposeContours2D hands the tessellator's triangles to ConvexMerger, which joins neighbours
 * across shared edges, then thins and validates each surviving loop before it becomes a piece.
 * Loops hold vertex indices instead of positions, so SharedVertices first gives equal positions
 * one index. The merger keeps a reference to the tessellator's vertices, so the tessellator must
 * outlive it.
 */
#include "Runtime/Physics2D/PolygonDecomposition2D.h"

#include "Runtime/Physics2D/PolygonValidity2D.h"
#include "Runtime/Textures/Sprites/Tessellator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace
{
// The square of 0.005, so distances can be compared without a square root.
constexpr float kDuplicateDistanceSquared = 2.5e-5f;
constexpr float kPointLimitSquared = 1e12f;

float DistanceSquared(const Vector2f& a, const Vector2f& b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// The tessellator gives a new index to every contour point, so outlines that share a corner
// (or a crossing it made) may name one position twice; pieces only merge across edges whose ends
// are the same index.
class SharedVertices
{
public:
    explicit SharedVertices(const std::vector<Vector2f>& vertices) : m_Canonical(vertices.size())
    {
        std::unordered_map<std::uint64_t, int> byPosition;
        byPosition.reserve(vertices.size());
        for (std::size_t i = 0; i < vertices.size(); ++i)
        {
            // +0.0f folds -0 into 0.
            const float x = vertices[i].x + 0.0f;
            const float y = vertices[i].y + 0.0f;
            std::uint32_t bx, by;
            std::memcpy(&bx, &x, sizeof bx);
            std::memcpy(&by, &y, sizeof by);
            // emplace keeps the first index stored for a position, so equal points at 2 and 7 both
            // map to 2. The key holds the exact bits, so points one rounding step apart stay
            // separate.
            const auto inserted = byPosition.emplace((std::uint64_t(bx) << 32) | by, int(i));
            m_Canonical[i] = inserted.first->second;
        }
    }
    int operator[](int index) const { return m_Canonical[std::size_t(index)]; }

private:
    std::vector<int> m_Canonical;
};

// Direction is part of the key: 1 to 2 and 2 to 1 differ, which lets a loop look up the neighbour
// on the other side of its edge. The 32-bit cast of the low half prevents sign extension into the
// high half.
std::uint64_t EdgeKey(int from, int to)
{
    return (std::uint64_t(std::uint32_t(from)) << 32) | std::uint32_t(to);
}

// Twice the signed area of the triangle o, a, b, positive when it runs counter-clockwise: (0,0),
// (1,0), (0,1) gives 1. Working in double keeps nearly straight corners from changing sign through
// float rounding.
double Cross(const Vector2f& o, const Vector2f& a, const Vector2f& b)
{
    return (double(a.x) - o.x) * (double(b.y) - o.y) - (double(a.y) - o.y) * (double(b.x) - o.x);
}

// A counter-clockwise loop of at most a piece's size of vertex indices.
struct Loop
{
    int index[ConvexPiece2D::kMaximumPoints];
    int count = 0;
    bool alive = true;

    // Wraps past the end, so loop[count] is the first vertex again. k must not be negative and
    // count must not be zero.
    int operator[](int k) const { return index[k % count]; }
};

// Counter-clockwise loops of vertex indices, merged greedily across shared edges while the result
// stays convex and within the piece size.
class ConvexMerger
{
public:
    ConvexMerger(const std::vector<Vector2f>& vertices, const std::vector<int>& triangles) : m_Vertices(vertices)
    {
        const SharedVertices shared(vertices);
        m_Loops.reserve(triangles.size() / 3);
        m_Edges.reserve(triangles.size());
        for (std::size_t t = 0; t + 2 < triangles.size(); t += 3)
        {
            Loop loop;
            loop.count = 3;
            for (int k = 0; k < 3; ++k)
                loop.index[k] = shared[triangles[t + std::size_t(k)]];
            // Join accepts left turns only, so a clockwise triangle is turned round here. One
            // without area stays as it is.
            if (Cross(Vertex(loop.index[0]), Vertex(loop.index[1]), Vertex(loop.index[2])) < 0.0)
                std::swap(loop.index[1], loop.index[2]);
            m_Loops.push_back(loop);
        }
        for (std::size_t i = 0; i < m_Loops.size(); ++i)
            RegisterEdges(int(i));
    }

    void Merge()
    {
        for (std::size_t i = 0; i < m_Loops.size(); ++i)
        {
            if (!m_Loops[i].alive)
                continue;
            // Each merge changes the loop's edges, so the search starts again from its first edge
            // until no neighbour fits.
            bool merged = true;
            while (merged)
                merged = MergeOnce(int(i));
        }
    }

    template <typename Visit>
    void ForEachPiece(Visit&& visit) const
    {
        for (const Loop& loop : m_Loops)
            if (loop.alive)
                visit(loop);
    }

    const Vector2f& Vertex(int index) const { return m_Vertices[std::size_t(index)]; }

private:
    void RegisterEdges(int loopIndex)
    {
        const Loop& loop = m_Loops[std::size_t(loopIndex)];
        // A later loop with the same directed edge replaces the earlier entry. After a merge this
        // also moves the edges of the absorbed loop over to the surviving one.
        for (int k = 0; k < loop.count; ++k)
            m_Edges[EdgeKey(loop[k], loop[k + 1])] = loopIndex;
    }

    bool MergeOnce(int i)
    {
        const Loop& loop = m_Loops[std::size_t(i)];
        for (int k = 0; k < loop.count; ++k)
        {
            const int a = loop[k];
            const int b = loop[k + 1];
            const auto twin = m_Edges.find(EdgeKey(b, a));
            // No twin means the edge lies on the border. A twin in the same loop or in an absorbed
            // one cannot be merged.
            if (twin == m_Edges.end() || twin->second == i || !m_Loops[std::size_t(twin->second)].alive)
                continue;
            const int j = twin->second;
            Loop joined;
            if (!Join(loop, k, m_Loops[std::size_t(j)], a, b, joined))
                continue;
            // The shared edge is now interior, so both directions leave the map before the outer
            // edges are registered again. j was copied out because erasing twin invalidates it.
            m_Edges.erase(EdgeKey(a, b));
            m_Edges.erase(twin);
            m_Loops[std::size_t(j)].alive = false;
            m_Loops[std::size_t(i)] = joined;
            RegisterEdges(i);
            return true;
        }
        return false;
    }

    // loop's edge k runs a -> b; other holds b -> a. The joined loop runs b .. a along loop, then
    // other's vertices from after a to before b.
    bool Join(const Loop& loop, int k, const Loop& other, int a, int b, Loop& joined) const
    {
        // The two shared vertices count once: 3 and 3 give 4, 6 and 4 give 8, while 6 and 5 give 9
        // and are refused.
        if (loop.count + other.count - 2 > ConvexPiece2D::kMaximumPoints)
            return false;
        int m = 0;
        while (m < other.count && !(other[m] == b && other[m + 1] == a))
            ++m;
        if (m == other.count)
            return false;
        joined.count = 0;
        // Loop 0, 1, 2 with k = 1 (edge 1 to 2) and other 2, 1, 3 first gives 2, 0, 1 and then
        // adds 3, so the result is 2, 0, 1, 3.
        for (int s = 1; s <= loop.count; ++s)
            joined.index[joined.count++] = loop[k + s];
        for (int s = 2; s < other.count; ++s)
            joined.index[joined.count++] = other[m + s];
        // A loop that meets itself at a vertex is not a simple polygon.
        for (int p = 0; p < joined.count; ++p)
            for (int q = p + 1; q < joined.count; ++q)
                if (joined.index[p] == joined.index[q])
                    return false;
        for (int p = 0; p < joined.count; ++p)
        {
            // Adding count - 1 instead of subtracting 1 keeps the index from going negative at p =
            // 0.
            const Vector2f& previous = Vertex(joined[p + joined.count - 1]);
            const Vector2f& current = Vertex(joined[p]);
            const Vector2f& next = Vertex(joined[p + 1]);
            const double turn = Cross(previous, current, next);
            // A straight run is fine, a fold back on itself is not.
            const double along = (double(current.x) - previous.x) * (double(next.x) - current.x) +
                                 (double(current.y) - previous.y) * (double(next.y) - current.y);
            if (turn < 0.0 || (turn == 0.0 && along < 0.0))
                return false;
        }
        return true;
    }

    const std::vector<Vector2f>& m_Vertices;
    std::vector<Loop> m_Loops;
    std::unordered_map<std::uint64_t, int> m_Edges;
};
} // namespace

int TransformPathPoints(const Vector2f* path, int count, const Matrix4x4f& m, Vector2f* out)
{
    int kept = 0;
    for (int i = 0; i < count; ++i)
    {
        const float x = path[i].x;
        const float y = path[i].y;
        // z is taken as 0, so the third column plays no part. tz is tested against the limit but
        // not kept.
        const float tx = m.Get(0, 0) * x + m.Get(0, 1) * y + m.Get(0, 3);
        const float ty = m.Get(1, 0) * x + m.Get(1, 1) * y + m.Get(1, 3);
        const float tz = m.Get(2, 0) * x + m.Get(2, 1) * y + m.Get(2, 3);
        if (!std::isfinite(tx) || !std::isfinite(ty) || !std::isfinite(tz))
            return 0;
        // Not finite once squared counts as too far as well.
        const float lengthSquared = tx * tx + ty * ty + tz * tz;
        if (!(lengthSquared <= kPointLimitSquared))
            return 0;
        const Vector2f point(tx, ty);
        // The comparison is with the last kept point, not the last input, so a run of tiny steps
        // still yields a point once it has moved far enough. The last and first points are not
        // compared with each other.
        if (kept == 0 || DistanceSquared(point, out[kept - 1]) > kDuplicateDistanceSquared)
            out[kept++] = point;
    }
    return kept;
}

bool DecomposeContours2D(const std::vector<std::vector<Vector2f>>& contours, PolygonDecomposition2D& out)
{
    // Cleared before anything can fail, so a false answer leaves no pieces from an earlier call.
    out.pieces.clear();
    out.droppedPieces = 0;
    Tessellator tessellator;
    for (const std::vector<Vector2f>& contour : contours)
        tessellator.AddContour(contour.data(), sizeof(Vector2f), int(contour.size()));
    if (!tessellator.Tessellate(kTessWindingOdd) || tessellator.GetElementCount() == 0)
        return false;

    ConvexMerger merger(tessellator.GetVertices(), tessellator.GetElements());
    merger.Merge();
    merger.ForEachPiece([&](const Loop& loop) {
        ConvexPiece2D piece;
        for (int k = 0; k < loop.count; ++k)
        {
            const Vector2f& point = merger.Vertex(loop.index[k]);
            // Shared indices join only exactly equal positions; neighbours that are merely close
            // are thinned here, which may leave fewer than three points.
            if (piece.count == 0 || DistanceSquared(point, piece.points[piece.count - 1]) > kDuplicateDistanceSquared)
                piece.points[piece.count++] = point;
        }
        if (piece.count >= 3 && IsValidPolygon2D(piece.points, piece.count))
            out.pieces.push_back(piece);
        else
            ++out.droppedPieces;
    });
    // True means there were triangles to work on; pieces may still be empty if each one was
    // dropped.
    return true;
}
