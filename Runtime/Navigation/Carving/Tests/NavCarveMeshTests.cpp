/*
 * Exercises the carving code from the bottom up: point snapping, the outline predicates, clipping
 * and merging, then a whole mesh carve. Helpers build clockwise outlines and box-shaped plane
 * sets, and OutlineArea serves as the measure that clipping, merging and carving neither lose nor
 * double surface. The mesh tests add vertices first, then a polygon that names them by index, then
 * carve, and finalize a changed mesh before reading its polygons, sources and links.
 */
#include "Runtime/Navigation/Carving/NavCarveMesh.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
CarveOutline Square(float x0, float z0, float x1, float z1)
{
    // Clockwise with x to the right and z up, as the nav mesh's polygons.
    return CarveOutline{Vector3f(x0, 0, z0), Vector3f(x0, 0, z1), Vector3f(x1, 0, z1), Vector3f(x1, 0, z0)};
}

// Sums a triangle fan around the first vertex. The sign follows the winding, so the clockwise
// outlines used here give positive areas, and fewer than three points give 0.
float OutlineArea(const CarveOutline& outline)
{
    float sum = 0.0f;
    for (std::size_t k = 1; k + 1 < outline.size(); ++k)
        sum += CarveArea2(outline[0], outline[k], outline[k + 1]);
    return 0.5f * sum;
}

// The box x0..x1 by z0..z1 (and any height) as an obstacle's planes.
std::vector<CarvePlane> BoxPlanes(float x0, float z0, float x1, float z1)
{
    // A point is inside where ax + by + cz + d <= 0 for each plane. With x0 = 4 and x1 = 6, x = 5
    // gives 5 - 6 = -1 and -5 + 4 = -1. The last two planes hold y within -5..5, around the flat
    // meshes at y = 0.
    return {CarvePlane(1, 0, 0, -x1), CarvePlane(-1, 0, 0, x0), CarvePlane(0, 0, 1, -z1), CarvePlane(0, 0, -1, z0),
            CarvePlane(0, 1, 0, -5), CarvePlane(0, -1, 0, -5)};
}

NavCarveMesh SquareMesh(float size)
{
    NavCarveMesh mesh;
    const CarveOutline square = Square(0, 0, size, size);
    int indices[4];
    for (int i = 0; i < 4; ++i)
        indices[i] = mesh.AddVertex(square[i]);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns a mesh. The 7 is the source value the carved pieces must
    // still carry.
    EXPECT_TRUE(mesh.AddPolygon(indices, 4, 7));
    return mesh;
}
} // namespace

TEST(CarveGeometry, PointsSnapToTheGrid)
{
    struct Case
    {
        float in, out;
    } cases[] = {{1.234f, 1.23f}, {1.235f, 1.24f}, {-1.234f, -1.23f}, {-0.005f, 0.0f}, {3.0f, 3.0f}};
    // The comparison is exact, so the snapped value must be the very float the literal stands for,
    // not just one close to it.
    for (const Case& c : cases)
        EXPECT_EQ(QuantizeCarvePoint(Vector3f(c.in, c.in, c.in)).x, c.out * 1.0f) << c.in;
    // Negative zero compares equal to 0.0f and would pass the table above, so the sign bit is
    // checked on its own.
    EXPECT_FALSE(std::signbit(QuantizeCarvePoint(Vector3f(-0.005f, 0, 0)).x));
}

TEST(CarveGeometry, DegenerateAndConvexOutlines)
{
    // The sliver has base 10 and height 2e-7, so area 1e-6, and must fail despite its long sides.
    // Comparisons with NaN are false, so a simple "area too small" test would let the last case
    // through.
    struct Case
    {
        const char* name;
        CarveOutline outline;
        bool degenerate;
    } cases[] = {
        {"two points", {Vector3f(0, 0, 0), Vector3f(1, 0, 0)}, true},
        {"collinear", {Vector3f(0, 0, 0), Vector3f(1, 0, 1), Vector3f(2, 0, 2)}, true},
        {"sliver of area 1e-6 with 10-unit sides", {Vector3f(0, 0, 0), Vector3f(5, 0, 2e-7f), Vector3f(10, 0, 0)}, true},
        {"turned the wrong way", {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1)}, true},
        {"unit triangle", {Vector3f(0, 0, 0), Vector3f(0, 0, 1), Vector3f(1, 0, 0)}, false},
        {"not a number", {Vector3f(0, 0, 0), Vector3f(0, 0, std::nanf("")), Vector3f(1, 0, 0)}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsOutlineDegenerate(c.outline), c.degenerate) << c.name;

    // An empty outline has no corner that could fail the test, so it counts as convex.
    EXPECT_TRUE(IsOutlineConvex(CarveOutline()));
    EXPECT_TRUE(IsOutlineConvex(Square(0, 0, 1, 1)));
    // A collinear vertex (area2 exactly 0) is not convex.
    EXPECT_FALSE(IsOutlineConvex(
        CarveOutline{Vector3f(0, 0, 0), Vector3f(0, 0, 1), Vector3f(1, 0, 1), Vector3f(1, 0, 0.5f), Vector3f(1, 0, 0)}));
}

TEST(CarveGeometry, ClippingKeepsTheInnerSide)
{
    const CarveOutline half = ClipOutlineToPlane(Square(0, 0, 1, 1), CarvePlane(1, 0, 0, -0.5f));
    // Two corners at x = 0 survive and the cut adds two at x = 0.5.
    ASSERT_EQ(half.size(), 4u);
    for (const Vector3f& p : half)
        EXPECT_LE(p.x, 0.5f);
    EXPECT_FLOAT_EQ(OutlineArea(half), 0.5f);
    // Wholly outside one plane: empty, and the rest are not asked.
    const std::vector<CarvePlane> planes = BoxPlanes(3, 3, 4, 4);
    // Each corner has x of at most 1, so the plane 3 - x <= 0 rejects them all.
    EXPECT_TRUE(ClipOutlineByPlanes(Square(0, 0, 1, 1), planes.data(), int(planes.size())).empty());
    // The whole square lies at negative x, on the side of the edge that does not count, so the
    // answer is -1 instead of an index.
    EXPECT_EQ(FindFurthestOutlineVertex(Vector3f(0, 0, 0), Vector3f(0, 0, 1), Square(-3, 0, -1, 1)), -1);
}

TEST(CarveGeometry, TrianglesMergeOnlyIntoConvexOutlines)
{
    const CarveOutline a{Vector3f(0, 0, 0), Vector3f(0, 0, 1), Vector3f(1, 0, 1)};
    const CarveOutline b{Vector3f(0, 0, 0), Vector3f(1, 0, 1), Vector3f(1, 0, 0)};
    CarveOutline merged;
    ASSERT_TRUE(MergeConvexOutlines(a, b, merged));
    // The triangles share the diagonal, whose two ends are counted once: 3 + 3 - 2 = 4.
    EXPECT_EQ(merged.size(), 4u);
    EXPECT_FLOAT_EQ(OutlineArea(merged), 1.0f);
    // A dart: the union has a reflex vertex.
    const CarveOutline dart{Vector3f(0, 0, 0), Vector3f(1, 0, 1), Vector3f(0.2f, 0, 0.2f)};
    const CarveOutline other{Vector3f(0, 0, 0), Vector3f(0.2f, 0, 0.2f), Vector3f(1, 0, 0)};
    EXPECT_FALSE(MergeConvexOutlines(dart, other, merged));
    // Six points at most.
    const CarveOutline hexagon{Vector3f(0, 0, 0), Vector3f(0, 0, 1), Vector3f(1, 0, 2),
                               Vector3f(2, 0, 1), Vector3f(2, 0, 0), Vector3f(1, 0, -1)};
    const CarveOutline below{Vector3f(0, 0, 0), Vector3f(1, 0, -1), Vector3f(0.5f, 0, -2)};
    // Joined across their shared edge these would have 6 + 3 - 2 = 7 points.
    EXPECT_FALSE(MergeConvexOutlines(hexagon, below, merged));
}

TEST(CarveGeometry, AHoleInASquareLeavesConvexPiecesOfTheRightArea)
{
    NavCarveMesh mesh = SquareMesh(10.0f);
    ASSERT_TRUE(mesh.Carve({BoxPlanes(4, 4, 6, 6)}));
    mesh.Finalize();
    float area = 0.0f;
    // One convex outline cannot surround a hole, so there must be at least two pieces. The assert
    // also keeps the loop below from passing on an empty mesh.
    ASSERT_GT(mesh.GetPolygons().size(), 1u);
    for (int p = 0; p < int(mesh.GetPolygons().size()); ++p)
    {
        const CarvePolygon& polygon = mesh.GetPolygons()[p];
        EXPECT_LE(polygon.vertCount, 6);
        EXPECT_EQ(polygon.isNew, 1);
        // Sources run parallel to the polygons, and each piece inherits the value of the polygon
        // it was cut from.
        EXPECT_EQ(mesh.GetSources()[p], 7);
        const CarveOutline outline = mesh.GetPolygonOutline(p);
        EXPECT_TRUE(IsOutlineConvex(outline)) << p;
        area += OutlineArea(outline);
        // No piece reaches into the hole: its centre lies outside it.
        Vector3f centre;
        for (const Vector3f& v : outline)
            centre += v;
        centre *= 1.0f / float(outline.size());
        // The average of a convex outline's corners lies within that outline, so a centre inside
        // 4..6 on both axes would mean a piece covers part of the hole.
        EXPECT_FALSE(centre.x > 4.0f && centre.x < 6.0f && centre.z > 4.0f && centre.z < 6.0f) << p;
        // Pieces are joined to one another across their shared edges.
        bool linked = false;
        for (int e = 0; e < polygon.vertCount; ++e)
            linked = linked || polygon.neis[e] != 0;
        EXPECT_TRUE(linked) << p;
    }
    // A lost piece would lower the sum and overlapping pieces would raise it; the tolerance
    // absorbs float rounding.
    EXPECT_NEAR(area, 100.0f - 4.0f, 1e-3f);

    // A polygon wholly inside the obstacle disappears; one the obstacle misses stays as it was.
    NavCarveMesh covered = SquareMesh(1.0f);
    EXPECT_TRUE(covered.Carve({BoxPlanes(-1, -1, 2, 2)}));
    covered.Finalize();
    EXPECT_TRUE(covered.GetPolygons().empty());
    NavCarveMesh missed = SquareMesh(1.0f);
    // False reports that nothing was cut, and the polygon keeps isNew at 0.
    EXPECT_FALSE(missed.Carve({BoxPlanes(3, 3, 4, 4)}));
    EXPECT_EQ(missed.GetPolygons().size(), 1u);
    EXPECT_EQ(missed.GetPolygons()[0].isNew, 0);
}

TEST(CarveGeometry, PolygonsRefuseBadIndicesAndSharedVerticesAreReused)
{
    NavCarveMesh mesh;
    EXPECT_EQ(mesh.AddVertex(Vector3f(1.001f, 0, 0)), 0);
    // 1.001 and 1.004 both snap to 1.00, so the existing index comes back. AppendVertex below adds
    // a new vertex even for a point already present.
    EXPECT_EQ(mesh.AddVertex(Vector3f(1.004f, 0, 0)), 0);
    EXPECT_EQ(mesh.AppendVertex(Vector3f(1.004f, 0, 0)), 1);
    mesh.AddVertex(Vector3f(0, 0, 1));
    // The mesh holds vertices 0 to 2, so index 9 is out of range.
    const int bad[3] = {0, 1, 9};
    EXPECT_FALSE(mesh.AddPolygon(bad, 3, 0));
    const int good[3] = {0, 1, 2};
    EXPECT_FALSE(mesh.AddPolygon(good, 2, 0));
    EXPECT_TRUE(mesh.AddPolygon(good, 3, 0));
    // The two refused calls must leave no entry behind.
    EXPECT_EQ(mesh.GetSources().size(), 1u);
}
