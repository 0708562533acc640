/*
 * Pins how sprite outlines become triangle meshes and how those meshes are stored for a sprite.
 * Contours marked '+' are filled and those marked '-' are cut out; the mesh helper turns an index
 * list back into areas and centroids, so coverage can be compared without fixing one particular
 * triangulation. The early cases run outlines through TriangulateOutlines into float vertices and
 * 32-bit indices. The last two hand such lists to StoreSpriteMesh, which shifts and scales the
 * vertices, reverses the indices and refuses empty or oversized meshes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Textures/Sprites/SpriteMeshGeneration.h"
#include "Runtime/Textures/Sprites/Tessellator.h"
#include "Runtime/Textures/Sprites/Tests/SpriteTestShapes.h"

namespace
{
OutlineContour Contour(std::vector<OutlinePoint> points, char sign)
{
    OutlineContour contour;
    contour.sign = sign;
    contour.points = std::move(points);
    return contour;
}

// Triangle t occupies index entries 3t to 3t + 2. The accessors do no bounds check, so callers
// keep t below indices.size() / 3.
struct Mesh
{
    std::vector<Vector2f> vertices;
    std::vector<std::uint32_t> indices;

    // Half the cross product of two edges, made positive so that winding has no effect: (0,0),
    // (4,0), (4,4) gives 0.5 * 16 = 8 in either direction.
    float TriangleArea(std::size_t t) const
    {
        const Vector2f& a = vertices[indices[t * 3]];
        const Vector2f& b = vertices[indices[t * 3 + 1]];
        const Vector2f& c = vertices[indices[t * 3 + 2]];
        return 0.5f * std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
    }
    // Overlapping triangles count twice, so a total that matches the expected area speaks against
    // double coverage as well as gaps.
    float Area() const
    {
        float sum = 0.0f;
        for (std::size_t t = 0; t < indices.size() / 3; ++t)
            sum += TriangleArea(t);
        return sum;
    }
    Vector2f Centroid(std::size_t t) const
    {
        const Vector2f& a = vertices[indices[t * 3]];
        const Vector2f& b = vertices[indices[t * 3 + 1]];
        const Vector2f& c = vertices[indices[t * 3 + 2]];
        return Vector2f((a.x + b.x + c.x) / 3.0f, (a.y + b.y + c.y) / 3.0f);
    }
};

Mesh Triangulate(const OutlineSet& set)
{
    Mesh mesh;
    TriangulateOutlines(set, mesh.vertices, mesh.indices);
    return mesh;
}

// Outer area minus holes, and no triangle covering a hole.
void ExpectCoversOuterMinusHoles(const OutlineSet& set, const Mesh& mesh, const char* name)
{
    // The sum is right only if holes lie inside outer contours and outer contours do not overlap.
    // SignedArea's sign is dropped, leaving the contour's sign character to choose between adding
    // and subtracting.
    float expected = 0.0f;
    for (const OutlineContour& contour : set.contours)
        expected += (contour.sign == '+' ? 1.0f : -1.0f) * std::fabs(SignedArea(contour.points));
    EXPECT_NEAR(mesh.Area(), expected, 1e-3f * expected + 1e-3f) << name;
    for (std::size_t t = 0; t < mesh.indices.size() / 3; ++t)
    {
        const Vector2f centroid = mesh.Centroid(t);
        for (const OutlineContour& contour : set.contours)
            if (contour.sign == '-')
                EXPECT_FALSE(PolygonContains(contour.points, centroid.x, centroid.y)) << name << " triangle " << t;
    }
}
} // namespace

TEST(SpriteTriangulation, ASquareGivesTwoTrianglesOnFourVertices)
{
    OutlineSet set;
    // The mid-edge points lie on their neighbours' segment and never reach the tessellator.
    set.contours.push_back(Contour(PointsOf({{0, 0}, {2, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 2}}), '+'));
    const Mesh mesh = Triangulate(set);
    ASSERT_EQ(mesh.indices.size(), 6u);
    EXPECT_EQ(mesh.vertices.size(), 4u);
    EXPECT_FLOAT_EQ(mesh.Area(), 16.0f);
}

TEST(SpriteTriangulation, RingsAndBlobsCoverTheirOuterAreaMinusTheHoles)
{
    OutlineSet ring;
    ring.contours.push_back(Contour(PointsOf({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), '+'));
    ring.contours.push_back(Contour(PointsOf({{3, 3}, {3, 7}, {7, 7}, {7, 3}}), '-'));
    const Mesh ringMesh = Triangulate(ring);
    EXPECT_FLOAT_EQ(ringMesh.Area(), 84.0f);
    ExpectCoversOuterMinusHoles(ring, ringMesh, "square ring");

    for (unsigned seed : {1u, 2u, 3u})
    {
        const AlphaImage image = BlobImage(96, 96, seed);
        OutlineSet set;
        TraceOutlines(image.rgba.data(), image.width, image.height, 0.3f, 0, true, 1, 1.0f, set);
        const Mesh mesh = Triangulate(set);
        // An empty mesh would pass the centroid and welding loops without testing anything, so the
        // case stops here.
        ASSERT_FALSE(mesh.indices.empty());
        ExpectCoversOuterMinusHoles(set, mesh, "blobs");
        for (std::size_t i = 0; i < mesh.vertices.size(); ++i)
        {
            EXPECT_EQ(mesh.vertices[i].x, std::floor(mesh.vertices[i].x));
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_FALSE(std::fabs(mesh.vertices[i].x - mesh.vertices[j].x) <= 1e-5f &&
                             std::fabs(mesh.vertices[i].y - mesh.vertices[j].y) <= 1e-5f)
                    << "vertices " << i << " and " << j << " were not welded";
        }
    }
}

TEST(SpriteTriangulation, DegenerateContoursGiveNoTriangle)
{
    OutlineSet line;
    line.contours.push_back(Contour(PointsOf({{0, 0}, {1, 1}, {2, 2}, {5, 5}}), '+'));
    Mesh mesh;
    // Stale entries make the clearing visible: empty lists afterwards mean the call replaced them.
    mesh.vertices = {Vector2f(9, 9)};
    mesh.indices = {7};
    TriangulateOutlines(line, mesh.vertices, mesh.indices);
    EXPECT_TRUE(mesh.indices.empty());
    EXPECT_TRUE(mesh.vertices.empty());

    OutlineSet none;
    mesh.vertices = {Vector2f(9, 9)};
    mesh.indices = {7};
    TriangulateOutlines(none, mesh.vertices, mesh.indices);
    EXPECT_EQ(mesh.indices.size(), 1u) << "no contour leaves the lists as they were";
}

TEST(SpriteTriangulation, CornersCloserThanTheWeldDistanceBecomeOneVertex)
{
    // Two squares meeting at a corner that the second gives 5e-6 away from the first's.
    OutlineSet set;
    set.contours.push_back(Contour(PointsOf({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), '+'));
    // Floats just above 4 are about 4.8e-7 apart, so 4.000005f stays distinct from 4 and only
    // welding can merge the corners. Eight corners become seven vertices, while two triangles per
    // square still give 12 indices.
    set.contours.push_back(Contour(PointsOf({{4.000005f, 4.000005f}, {8, 4}, {8, 8}, {4, 8}}), '+'));
    const Mesh mesh = Triangulate(set);
    EXPECT_EQ(mesh.indices.size(), 12u);
    EXPECT_EQ(mesh.vertices.size(), 7u);
}

TEST(SpriteTriangulation, TheSpriteTakesTheIndicesReversedAndTheVerticesAroundThePivot)
{
    Tessellator tessellator;
    const std::vector<OutlinePoint> square = PointsOf({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
    tessellator.AddContour(&square.front().x, sizeof(OutlinePoint), 4);
    tessellator.Tessellate(kTessWindingNonZero);
    ASSERT_EQ(tessellator.GetElementCount(), 2);

    OutlineSet set;
    set.contours.push_back(Contour(square, '+'));
    Mesh mesh = Triangulate(set);
    dynamic_array<SpriteVertex> vertices;
    dynamic_array<std::uint16_t> indices;
    // With pivot (2, 1) and a divisor of 100, the corner (4, 4) is stored as (0.02, 0.03).
    ASSERT_TRUE(StoreSpriteMesh(mesh.vertices, mesh.indices, 2.0f, 1.0f, 100.0f, vertices, indices));
    ASSERT_EQ(indices.size(), 6u);
    // Reversing the whole list flips each triangle's winding and also swaps the triangles: a b c d
    // e f becomes f e d c b a.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(indices[i], mesh.indices[5 - i]);
    ASSERT_EQ(vertices.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(vertices[i].pos.x, (mesh.vertices[i].x - 2.0f) / 100.0f);
        EXPECT_FLOAT_EQ(vertices[i].pos.y, (mesh.vertices[i].y - 1.0f) / 100.0f);
        EXPECT_EQ(vertices[i].pos.z, 0.0f);
        EXPECT_TRUE(vertices[i].uv.x == 0.0f && vertices[i].uv.y == 0.0f);
    }
}

TEST(SpriteTriangulation, MeshesBeyondSixteenBitIndicesAndEmptyOnesLeaveTheSpriteAsItWas)
{
    dynamic_array<SpriteVertex> vertices(1);
    dynamic_array<std::uint16_t> indices(3, std::uint16_t(0));
    EXPECT_FALSE(StoreSpriteMesh({}, {}, 0.0f, 0.0f, 1.0f, vertices, indices));

    std::vector<Vector2f> many(kMaxSpriteMeshVertices + 1);
    std::vector<std::uint32_t> manyIndices = {0, 1, std::uint32_t(kMaxSpriteMeshVertices)};
    LogCapture log;
    EXPECT_FALSE(StoreSpriteMesh(many, manyIndices, 0.0f, 0.0f, 1.0f, vertices, indices));
    EXPECT_TRUE(log.Contains("more than a sprite mesh can index"));
    EXPECT_EQ(vertices.size(), 1u);
    EXPECT_EQ(indices.size(), 3u);

    many.pop_back();
    // One vertex fewer reaches the limit exactly. The reversal puts this last index first, so
    // finding 65535 in indices[0] also places the limit at 65536 vertices.
    manyIndices.back() = std::uint32_t(kMaxSpriteMeshVertices - 1);
    EXPECT_TRUE(StoreSpriteMesh(many, manyIndices, 0.0f, 0.0f, 1.0f, vertices, indices));
    EXPECT_EQ(indices[0], 65535) << "the last addressable vertex";
}
