/*
 * Cuts convex volumes out of convex polygons and rebuilds what is left as convex polygons that
 * know their neighbours. For each plane set, a polygon that meets the volume is clipped to it, the
 * ring between the polygon and the clipped part is triangulated, and the triangles are merged and
 * stored under the old polygon's source. Points are matched by exact comparison and edges by
 * vertex numbers, so points are snapped before they are matched or stored. Finalize has to come
 * last, since its links are polygon numbers and carving changes those.
 */
#include "Runtime/Navigation/Carving/NavCarveMesh.h"

#include <cmath>

namespace
{
// Marks an edge entry without a second polygon, and also bounds the vertex numbers a polygon may
// hold.
constexpr std::uint16_t kUnset = 0xFFFF;

// Negative inside the volume, positive outside; a true distance when the plane's normal has unit
// length.
float Distance(const CarvePlane& plane, const Vector3f& p)
{
    return plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w;
}

Vector3f Mix(const Vector3f& a, const Vector3f& b, float s)
{
    // a x (1 - s) + b x s, in that order of terms.
    const float r = 1.0f - s;
    return Vector3f(a.x * r + b.x * s, a.y * r + b.y * s, a.z * r + b.z * s);
}

bool SamePoint(const Vector3f& a, const Vector3f& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

float QuantizeCoordinate(float c)
{
    // Rounds to the nearest hundredth. Truncation goes towards zero, so negative values are first
    // moved down by almost one: 0.126 gives 13.1 and then 0.13, while -0.126 gives -12.1, then
    // -13.1 and then -0.13.
    const float t = c * 100.0f + 0.5f;
    const float k = t >= 0.0f ? std::trunc(t) : std::trunc(t - 0.99999994f);
    return k * 0.01f;
}

// Wraps in both directions, so -1 is the last point. The outline must not be empty.
const Vector3f& At(const CarveOutline& outline, int i)
{
    const int n = int(outline.size());
    return outline[((i % n) + n) % n];
}

// A triangle of the ring with its inner points snapped, when it passes the degenerate test both
// as given and snapped.
bool AddRingTriangle(std::vector<CarveOutline>& triangles, const Vector3f& a, const Vector3f& b, const Vector3f& c,
                     bool aInner, bool bInner, bool cInner)
{
    const Vector3f raw[3] = {a, b, c};
    if (IsOutlineDegenerate(raw, 3))
        return false;
    // Outer points come from stored vertices and are on the grid already. Snapping can flatten a
    // thin triangle or turn it over, hence the second test.
    const Vector3f snapped[3] = {aInner ? QuantizeCarvePoint(a) : a, bInner ? QuantizeCarvePoint(b) : b,
                                 cInner ? QuantizeCarvePoint(c) : c};
    if (IsOutlineDegenerate(snapped, 3))
        return false;
    triangles.push_back(CarveOutline{snapped[0], snapped[1], snapped[2]});
    return true;
}
} // namespace

// The height y plays no part. For (x, z) points (0, 0), (0, 1), (1, 1) the result is 1; in reverse
// order it is -1.
float CarveArea2(const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    return (c.x - a.x) * (b.z - a.z) - (b.x - a.x) * (c.z - a.z);
}

Vector3f QuantizeCarvePoint(const Vector3f& point)
{
    return Vector3f(QuantizeCoordinate(point.x), QuantizeCoordinate(point.y), QuantizeCoordinate(point.z));
}

// Adds up a fan from point 0. An outline wound the wrong way has a negative sum and counts as
// degenerate too.
bool IsOutlineDegenerate(const Vector3f* points, int count)
{
    if (count < 3)
        return true;
    float sum = 0.0f;
    for (int k = 1; k + 1 < count; ++k)
        sum += CarveArea2(points[0], points[k], points[k + 1]);
    float maxSq = 0.0f;
    for (int k = 1; k < count; ++k)
        maxSq = std::max(maxSq, Vector3f::SqrMagnitude(points[k] - points[0]));
    // Not above zero, no number, or a sliver next to its size.
    if (!(sum > 0.0f))
        return true;
    // Area over longest reach is a width, so this drops slivers narrower than about 0.0001. With a
    // reach of 10, a sum of 0.0005 fails (1e-6 against 2.5e-7) and a sum of 0.01 passes.
    return 1e-8f * maxSq >= sum * sum;
}

// The comparison is strict, so three points in a line fail as well as a dent.
bool IsOutlineConvex(const CarveOutline& outline)
{
    const int n = int(outline.size());
    for (int i = 0; i < n; ++i)
        if (!(CarveArea2(At(outline, i - 1), outline[i], At(outline, i + 1)) > 0.0f))
            return false;
    return true;
}

// Walks the edges starting with the one from the last point to the first, adding a point where an
// edge crosses the plane and keeping the points on the inner side.
CarveOutline ClipOutlineToPlane(const CarveOutline& outline, const CarvePlane& plane)
{
    CarveOutline result;
    if (outline.empty())
        return result;
    Vector3f prev = outline.back();
    float prevDistance = Distance(plane, prev);
    for (const Vector3f& cur : outline)
    {
        const float distance = Distance(plane, cur);
        // Both branches mix from the inner end to the outer one, so two polygons that walk a
        // shared edge in opposite directions get exactly the same point. With distances -1 and 3
        // the point lies a quarter of the way out.
        if (distance < 0.0f && prevDistance > 0.0f)
            result.push_back(Mix(cur, prev, -distance / (prevDistance - distance)));
        else if (distance > 0.0f && prevDistance < 0.0f)
            result.push_back(Mix(prev, cur, -prevDistance / (distance - prevDistance)));
        // A point on the plane is kept, and the strict tests above add no crossing for it, so it
        // is not doubled. An outline that merely touches the volume can therefore leave one or two
        // points.
        if (distance <= 0.0f)
            result.push_back(cur);
        prev = cur;
        prevDistance = distance;
    }
    return result;
}

CarveOutline ClipOutlineByPlanes(const CarveOutline& outline, const CarvePlane* planes, int planeCount)
{
    CarveOutline result = outline;
    for (int i = 0; i < planeCount && !result.empty(); ++i)
        result = ClipOutlineToPlane(result, planes[i]);
    return result;
}

// The base is the same for all candidates, so the largest area is the greatest distance. The first
// of several equal points wins.
int FindFurthestOutlineVertex(const Vector3f& p0, const Vector3f& p1, const CarveOutline& outline)
{
    int best = -1;
    float bestArea = 0.0f;
    for (int i = 0; i < int(outline.size()); ++i)
    {
        const float area = CarveArea2(p0, p1, outline[i]);
        if (area > bestArea)
        {
            bestArea = area;
            best = i;
        }
    }
    return best;
}

// First joins every inner edge to the outer point furthest beyond it, then fills the gaps with
// triangles from inner points to outer edges. A square hole in the middle of a square gives four
// of each kind.
std::vector<CarveOutline> TriangulateRing(const CarveOutline& outer, const CarveOutline& inner)
{
    std::vector<CarveOutline> triangles;
    const int m = int(outer.size());
    const int k = int(inner.size());
    if (m == 0 || k == 0)
        return triangles;
    // The clipped part is one point when the polygon touches the volume at a corner; the whole
    // polygon then becomes a fan around it.
    if (k == 1)
    {
        for (int t = 0; t < m; ++t)
            AddRingTriangle(triangles, outer[t], At(outer, t + 1), inner[0], false, false, true);
        return triangles;
    }
    // first[j] is the outer point joined to the inner edge that ends at j, last[j] the one joined
    // to the edge that starts there. The outer edges between them belong to inner point j; used
    // keeps an outer edge from being covered twice.
    std::vector<int> first(k, -1), last(k, -1);
    std::vector<bool> used(m, false);
    for (int j = 0; j < k; ++j)
    {
        const int prev = (j + k - 1) % k;
        const int best = FindFurthestOutlineVertex(inner[j], inner[prev], outer);
        // The inner edge lies on the outer border, so there is no gap to fill beyond it.
        if (best == -1)
            continue;
        first[j] = best;
        last[prev] = best;
        AddRingTriangle(triangles, inner[j], inner[prev], outer[best], true, true, false);
    }
    for (int j = 0; j < k; ++j)
    {
        if (first[j] != -1)
        {
            int t = first[j];
            // When last[j] is -1 the walk has no goal; it ends at the first degenerate triangle,
            // where the outer edge runs in line with the inner point, or after m steps.
            for (int step = 0; step < m && t != last[j]; ++step, t = (t + 1) % m)
            {
                if (used[t])
                    continue;
                if (!AddRingTriangle(triangles, outer[t], At(outer, t + 1), inner[j], false, false, true))
                    break;
                used[t] = true;
            }
        }
        if (last[j] != -1 && last[j] != first[j])
        {
            // Covers the same stretch from its far end, picking up edges the forward walk did not
            // reach, and is the one walk for a point that has no first.
            int t = last[j];
            for (int step = 0; step < m && t != first[j]; ++step)
            {
                const int u = (t + m - 1) % m;
                if (!used[u])
                {
                    if (!AddRingTriangle(triangles, outer[u], outer[t], inner[j], false, false, true))
                        break;
                    used[u] = true;
                }
                t = u;
            }
        }
    }
    return triangles;
}

// Neighbours run along a shared edge in opposite directions, so a's edge i has to match b's edge j
// reversed. Joining drops two points: two triangles make a quad.
bool MergeConvexOutlines(const CarveOutline& a, const CarveOutline& b, CarveOutline& merged)
{
    const int na = int(a.size());
    const int nb = int(b.size());
    if (na < 3 || nb < 3 || na + nb - 2 > CarvePolygon::kMaxVerts)
        return false;
    for (int i = 0; i < na; ++i)
    {
        for (int j = 0; j < nb; ++j)
        {
            if (!SamePoint(a[i], At(b, j + 1)) || !SamePoint(At(a, i + 1), b[j]))
                continue;
            // The two corners where the outlines meet are the ones that change, so they are tested
            // before the result is built. A failure ends the search without trying another shared
            // edge.
            if (!(CarveArea2(At(a, i - 1), a[i], At(b, j + 2)) > 0.0f) ||
                !(CarveArea2(At(b, j - 1), At(a, i + 1), At(a, i + 2)) > 0.0f))
                return false;
            CarveOutline result;
            for (int s = 1; s < na; ++s)
                result.push_back(At(a, i + s));
            for (int s = 1; s < nb; ++s)
                result.push_back(At(b, j + s));
            if (!IsOutlineConvex(result))
                return false;
            merged = result;
            return true;
        }
    }
    return false;
}

void MergeOutlineList(std::vector<CarveOutline>& outlines)
{
    for (std::size_t i = 0; i < outlines.size(); ++i)
    {
        CarveOutline current = outlines[i];
        // Going from the back, an erase moves only entries already tried. A partner refused once
        // is not tried again for this i, even if the outline has grown since.
        for (std::size_t j = outlines.size() - 1; j > i; --j)
        {
            CarveOutline merged;
            if (!MergeConvexOutlines(current, outlines[j], merged))
                continue;
            current = merged;
            outlines.erase(outlines.begin() + std::ptrdiff_t(j));
        }
        outlines[i] = current;
    }
}

NavCarveMesh::NavCarveMesh() : m_Vertices(kMemDynamicArray), m_Polygons(kMemDynamicArray), m_Sources(kMemDynamicArray)
{
}

// Adds a vertex even when an equal one exists, so the caller's numbering is kept.
int NavCarveMesh::AppendVertex(const Vector3f& point)
{
    m_Vertices.push_back(QuantizeCarvePoint(point));
    return int(m_Vertices.size()) - 1;
}

// Pieces that touch must share vertex numbers, because Finalize finds common edges by number and
// not by position.
int NavCarveMesh::AddVertex(const Vector3f& point)
{
    const Vector3f q = QuantizeCarvePoint(point);
    for (std::size_t i = 0; i < m_Vertices.size(); ++i)
        if (SamePoint(m_Vertices[i], q))
            return int(i);
    m_Vertices.push_back(q);
    return int(m_Vertices.size()) - 1;
}

// Indices are stored in 16 bits: a vertex past that range cannot be named by a polygon.
bool NavCarveMesh::AddPolygon(const int* indices, int count, int source)
{
    if (count < 3 || count > CarvePolygon::kMaxVerts)
        return false;
    // Starts with no neighbours and as not new; CarvePolygonBy marks its own pieces afterwards.
    CarvePolygon polygon = {};
    for (int i = 0; i < count; ++i)
    {
        if (indices[i] < 0 || indices[i] >= int(m_Vertices.size()) || indices[i] >= kUnset)
            return false;
        polygon.verts[i] = std::uint16_t(indices[i]);
    }
    polygon.vertCount = count;
    m_Polygons.push_back(polygon);
    m_Sources.push_back(source);
    return true;
}

CarveOutline NavCarveMesh::GetPolygonOutline(int polygon) const
{
    CarveOutline outline;
    const CarvePolygon& p = m_Polygons[polygon];
    for (int i = 0; i < p.vertCount; ++i)
        outline.push_back(m_Vertices[p.verts[i]]);
    return outline;
}

bool NavCarveMesh::IsPolygonDegenerate(const int* indices, int count) const
{
    Vector3f points[CarvePolygon::kMaxVerts];
    if (count > CarvePolygon::kMaxVerts)
        return true;
    for (int i = 0; i < count; ++i)
        points[i] = m_Vertices[indices[i]];
    return IsOutlineDegenerate(points, count);
}

// Both arrays lose the same entry to stay in step. The order of the rest must survive, as Carve
// relies on the next polygon moving into the gap.
void NavCarveMesh::RemovePolygon(int polygon)
{
    m_Polygons.erase(m_Polygons.begin() + polygon);
    m_Sources.erase(m_Sources.begin() + polygon);
}

// False means the polygon does not meet the volume and is untouched. True means it is gone, even
// if nothing replaces it: one lying wholly inside the volume leaves no ring.
bool NavCarveMesh::CarvePolygonBy(int polygon, const std::vector<CarvePlane>& planes)
{
    const CarveOutline outline = GetPolygonOutline(polygon);
    const CarveOutline inside = ClipOutlineByPlanes(outline, planes.data(), int(planes.size()));
    if (inside.empty())
        return false;
    std::vector<CarveOutline> pieces = TriangulateRing(outline, inside);
    MergeOutlineList(pieces);
    // Read before the removal, which shifts another polygon's source into this place.
    const int source = m_Sources[polygon];
    RemovePolygon(polygon);
    for (const CarveOutline& piece : pieces)
    {
        if (IsOutlineDegenerate(piece) || piece.size() > std::size_t(CarvePolygon::kMaxVerts))
            continue;
        int indices[CarvePolygon::kMaxVerts];
        for (std::size_t i = 0; i < piece.size(); ++i)
            indices[i] = AddVertex(piece[i]);
        // Tested once more on the vertices as stored, since those are what the polygon will refer
        // to.
        if (IsPolygonDegenerate(indices, int(piece.size())) || !AddPolygon(indices, int(piece.size()), source))
            continue;
        m_Polygons.back().isNew = 1;
    }
    return true;
}

bool NavCarveMesh::Carve(const std::vector<std::vector<CarvePlane>>& planeSets)
{
    bool cut = false;
    for (const std::vector<CarvePlane>& planes : planeSets)
    {
        // Polygons appended during a set's pass sit after the ones it visits and are not visited.
        const int count = int(m_Polygons.size());
        // Stands still after a cut because the next polygon has moved down. With A, B, C and A cut
        // in two, the list becomes B, C, A1, A2; B and C follow, and the pieces wait for the next
        // set.
        int index = 0;
        for (int visited = 0; visited < count; ++visited)
        {
            if (CarvePolygonBy(index, planes))
                cut = true;
            else
                ++index;
        }
    }
    return cut;
}

void NavCarveMesh::Finalize()
{
    // Comes before the linking, because a later removal would shift the numbers the links hold.
    for (int p = 0; p < int(m_Polygons.size());)
    {
        int indices[CarvePolygon::kMaxVerts];
        const CarvePolygon& polygon = m_Polygons[p];
        for (int i = 0; i < polygon.vertCount; ++i)
            indices[i] = polygon.verts[i];
        if (IsPolygonDegenerate(indices, polygon.vertCount))
            RemovePolygon(p);
        else
            ++p;
    }
    struct EdgeEntry
    {
        // The edge's vertex pair, lower number first, then the two polygons and the edge's
        // position in each.
        std::uint16_t v0, v1, p0, p1, e0, e1;
    };
    dynamic_array<EdgeEntry> edges(kMemDynamicArray);
    // Polygon numbers are stored in 16 bits too: any past that range stay unlinked.
    for (int p = 0; p < int(m_Polygons.size()) && p < kUnset - 1; ++p)
    {
        CarvePolygon& polygon = m_Polygons[p];
        for (int e = 0; e < CarvePolygon::kMaxVerts; ++e)
            polygon.neis[e] = 0;
        for (int e = 0; e < polygon.vertCount; ++e)
        {
            const std::uint16_t a = polygon.verts[e];
            const std::uint16_t b = polygon.verts[(e + 1) % polygon.vertCount];
            // Sorting makes both directions one key: 7 to 3 and 3 to 7 are both (3, 7).
            const std::uint16_t lo = std::min(a, b), hi = std::max(a, b);
            EdgeEntry* found = nullptr;
            for (EdgeEntry& entry : edges)
                if (entry.v0 == lo && entry.v1 == hi)
                {
                    found = &entry;
                    break;
                }
            if (found == nullptr)
                edges.push_back({lo, hi, std::uint16_t(p), kUnset, std::uint16_t(e), kUnset});
            else if (found->p1 == kUnset)
            {
                // A third polygon on the same edge finds both places taken and stays unlinked
                // there.
                found->p1 = std::uint16_t(p);
                found->e1 = std::uint16_t(e);
            }
        }
    }
    for (const EdgeEntry& entry : edges)
    {
        if (entry.p1 == kUnset)
            continue;
        // Stored one higher because 0 means no neighbour: polygons 0 and 4 get 5 and 1.
        m_Polygons[entry.p0].neis[entry.e0] = std::uint16_t(entry.p1 + 1);
        m_Polygons[entry.p1].neis[entry.e1] = std::uint16_t(entry.p0 + 1);
    }
}
