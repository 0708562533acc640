#include "Runtime/Physics2D/PolygonDecomposition2D.h"

#include "Runtime/Physics2D/PolygonValidity2D.h"
#include "Runtime/Textures/Sprites/Tessellator.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace
{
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
            const auto inserted = byPosition.emplace((std::uint64_t(bx) << 32) | by, int(i));
            m_Canonical[i] = inserted.first->second;
        }
    }
    int operator[](int index) const { return m_Canonical[std::size_t(index)]; }

private:
    std::vector<int> m_Canonical;
};

std::uint64_t EdgeKey(int from, int to)
{
    return (std::uint64_t(std::uint32_t(from)) << 32) | std::uint32_t(to);
}

double Cross(const Vector2f& o, const Vector2f& a, const Vector2f& b)
{
    return (double(a.x) - o.x) * (double(b.y) - o.y) - (double(a.y) - o.y) * (double(b.x) - o.x);
}

// Counter-clockwise loops of vertex indices, merged greedily across shared edges while the result
// stays convex and within the piece size.
class ConvexMerger
{
public:
    ConvexMerger(const std::vector<Vector2f>& vertices, const std::vector<int>& triangles) : m_Vertices(vertices)
    {
        const SharedVertices shared(vertices);
        for (std::size_t t = 0; t + 2 < triangles.size(); t += 3)
        {
            std::vector<int> loop = {shared[triangles[t]], shared[triangles[t + 1]], shared[triangles[t + 2]]};
            if (Cross(Vertex(loop[0]), Vertex(loop[1]), Vertex(loop[2])) < 0.0)
                std::swap(loop[1], loop[2]);
            m_Loops.push_back(std::move(loop));
        }
        m_Alive.assign(m_Loops.size(), true);
        for (std::size_t i = 0; i < m_Loops.size(); ++i)
            RegisterEdges(int(i));
    }

    void Merge()
    {
        for (std::size_t i = 0; i < m_Loops.size(); ++i)
        {
            if (!m_Alive[i])
                continue;
            bool merged = true;
            while (merged)
                merged = MergeOnce(int(i));
        }
    }

    template <typename Visit>
    void ForEachPiece(Visit&& visit) const
    {
        for (std::size_t i = 0; i < m_Loops.size(); ++i)
            if (m_Alive[i])
                visit(m_Loops[i]);
    }

    const Vector2f& Vertex(int index) const { return m_Vertices[std::size_t(index)]; }

private:
    void RegisterEdges(int loopIndex)
    {
        const std::vector<int>& loop = m_Loops[std::size_t(loopIndex)];
        for (std::size_t k = 0; k < loop.size(); ++k)
            m_Edges[EdgeKey(loop[k], loop[(k + 1) % loop.size()])] = loopIndex;
    }

    bool MergeOnce(int i)
    {
        const std::vector<int>& loop = m_Loops[std::size_t(i)];
        const std::size_t n = loop.size();
        for (std::size_t k = 0; k < n; ++k)
        {
            const int a = loop[k];
            const int b = loop[(k + 1) % n];
            const auto twin = m_Edges.find(EdgeKey(b, a));
            if (twin == m_Edges.end() || twin->second == i || !m_Alive[std::size_t(twin->second)])
                continue;
            const int j = twin->second;
            std::vector<int> joined;
            if (!Join(loop, k, m_Loops[std::size_t(j)], a, b, joined))
                continue;
            m_Edges.erase(EdgeKey(a, b));
            m_Edges.erase(twin);
            m_Alive[std::size_t(j)] = false;
            m_Loops[std::size_t(j)].clear();
            m_Loops[std::size_t(i)] = std::move(joined);
            RegisterEdges(i);
            return true;
        }
        return false;
    }

    // loop's edge k runs a -> b; other holds b -> a. The joined loop runs b .. a along loop, then
    // other's vertices from after a to before b.
    bool Join(const std::vector<int>& loop, std::size_t k, const std::vector<int>& other, int a, int b,
              std::vector<int>& joined) const
    {
        if (loop.size() + other.size() - 2 > std::size_t(ConvexPiece2D::kMaximumPoints))
            return false;
        std::size_t m = 0;
        while (m < other.size() && !(other[m] == b && other[(m + 1) % other.size()] == a))
            ++m;
        if (m == other.size())
            return false;
        for (std::size_t s = 1; s <= loop.size(); ++s)
            joined.push_back(loop[(k + s) % loop.size()]);
        for (std::size_t s = 2; s < other.size(); ++s)
            joined.push_back(other[(m + s) % other.size()]);
        // A loop that meets itself at a vertex is not a simple polygon.
        for (std::size_t p = 0; p < joined.size(); ++p)
            for (std::size_t q = p + 1; q < joined.size(); ++q)
                if (joined[p] == joined[q])
                    return false;
        for (std::size_t p = 0; p < joined.size(); ++p)
        {
            const Vector2f& previous = Vertex(joined[(p + joined.size() - 1) % joined.size()]);
            const Vector2f& current = Vertex(joined[p]);
            const Vector2f& next = Vertex(joined[(p + 1) % joined.size()]);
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
    std::vector<std::vector<int>> m_Loops;
    std::vector<bool> m_Alive;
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
        if (kept == 0 || DistanceSquared(point, out[kept - 1]) > kDuplicateDistanceSquared)
            out[kept++] = point;
    }
    return kept;
}

bool DecomposeContours2D(const std::vector<std::vector<Vector2f>>& contours, PolygonDecomposition2D& out)
{
    out.pieces.clear();
    out.droppedPieces = 0;
    Tessellator tessellator;
    for (const std::vector<Vector2f>& contour : contours)
        tessellator.AddContour(contour.data(), sizeof(Vector2f), int(contour.size()));
    tessellator.Tessellate(kTessWindingOdd);
    if (tessellator.GetElementCount() == 0)
        return false;

    ConvexMerger merger(tessellator.GetVertices(), tessellator.GetElements());
    merger.Merge();
    merger.ForEachPiece([&](const std::vector<int>& loop) {
        ConvexPiece2D piece;
        for (int index : loop)
        {
            const Vector2f& point = merger.Vertex(index);
            if (piece.count == 0 || DistanceSquared(point, piece.points[piece.count - 1]) > kDuplicateDistanceSquared)
                piece.points[piece.count++] = point;
        }
        if (piece.count >= 3 && IsValidPolygon2D(piece.points, piece.count))
            out.pieces.push_back(piece);
        else
            ++out.droppedPieces;
    });
    return true;
}
