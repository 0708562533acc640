#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"

#include <cstdint>
#include <vector>

// The geometry carving runs on: an editable copy of one tile's ground polygons, convex clipping by
// an obstacle's planes, triangulation of what remains around the cut, greedy merging back into
// convex polygons of at most six vertices, and adjacency. Coordinates are relative to the carved
// tile's centre; every vertex entering the mesh is snapped to a 0.01 grid so that equal points
// compare equal exactly. Orientation and area are measured in the x-z plane.

// A polygon given by its points.
typedef dynamic_array<Vector3f> CarveOutline;
// (n.x, n.y, n.z, d): a point p is on the inner side when n.p + d <= 0.
typedef Vector4f CarvePlane;

struct CarvePolygon
{
    static constexpr int kMaxVerts = 6;
    // Across edge e: 0 = none, else the neighbour's index + 1.
    std::uint16_t neis[kMaxVerts];
    std::uint16_t verts[kMaxVerts];
    std::int32_t vertCount;
    // 1 for a polygon carving produced, 0 for one taken over from the tile.
    std::int32_t isNew;
};
static_assert(sizeof(CarvePolygon) == 32);

// Twice the signed x-z area of (a, b, c); positive at every convex vertex of a nav mesh polygon.
float CarveArea2(const Vector3f& a, const Vector3f& b, const Vector3f& c);
Vector3f QuantizeCarvePoint(const Vector3f& point);
bool IsOutlineDegenerate(const Vector3f* points, int count);
inline bool IsOutlineDegenerate(const CarveOutline& outline)
{
    return IsOutlineDegenerate(outline.data(), int(outline.size()));
}
bool IsOutlineConvex(const CarveOutline& outline);
CarveOutline ClipOutlineToPlane(const CarveOutline& outline, const CarvePlane& plane);
// The part of a convex outline inside the convex volume the planes bound; empty when none.
CarveOutline ClipOutlineByPlanes(const CarveOutline& outline, const CarvePlane* planes, int planeCount);
// The outline point furthest on the positive side of the edge p0-p1; -1 when none is.
int FindFurthestOutlineVertex(const Vector3f& p0, const Vector3f& p1, const CarveOutline& outline);
// Triangles covering the outer outline minus the inner one (which lies inside it).
std::vector<CarveOutline> TriangulateRing(const CarveOutline& outer, const CarveOutline& inner);
// A and B joined across a shared edge when the result is convex and has at most six points.
bool MergeConvexOutlines(const CarveOutline& a, const CarveOutline& b, CarveOutline& merged);
void MergeOutlineList(std::vector<CarveOutline>& outlines);

// One tile's ground polygons while they are carved.
class NavCarveMesh
{
public:
    NavCarveMesh();

    int AppendVertex(const Vector3f& point);
    // Reuses a vertex equal to the snapped point.
    int AddVertex(const Vector3f& point);
    // False, nothing added, for a count outside 3..6 or an index no vertex has.
    bool AddPolygon(const int* indices, int count, int source);
    CarveOutline GetPolygonOutline(int polygon) const;
    bool IsPolygonDegenerate(const int* indices, int count) const;

    // Cuts each plane set (one obstacle's convex volume) out of the polygons; true when any
    // polygon was cut.
    bool Carve(const std::vector<std::vector<CarvePlane>>& planeSets);
    // Drops degenerate polygons, then links polygons that share an edge.
    void Finalize();

    const dynamic_array<Vector3f>& GetVertices() const { return m_Vertices; }
    const dynamic_array<CarvePolygon>& GetPolygons() const { return m_Polygons; }
    const dynamic_array<int>& GetSources() const { return m_Sources; }

private:
    void RemovePolygon(int polygon);
    bool CarvePolygonBy(int polygon, const std::vector<CarvePlane>& planes);

    dynamic_array<Vector3f> m_Vertices;
    dynamic_array<CarvePolygon> m_Polygons;
    dynamic_array<int> m_Sources;
};
