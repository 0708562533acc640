/*
 * Tests how polygon outlines become solver shapes, from the bare decomposition up to the collider
 * component. Paths go in through the collider's setters or directly into DecomposeContours2D, and
 * come out as convex pieces with at most eight vertices. The main measure is area: Area computes
 * it for one outline and FixtureArea sums it over the shapes a collider made, supported by point
 * queries and the error state. Derived fixtures add a renderer or sprites for colliders that take
 * their first outline from the object they join. The last test stores a collider and reads it back
 * through four reader and byte order combinations.
 */
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Rendering/Tests/RendererTestSupport.h"
#include "Runtime/Physics2D/Colliders2D.h"
#include "Runtime/Physics2D/Fuzz/PolygonDecompositionFuzz.h"
#include "Runtime/Physics2D/PolygonDecomposition2D.h"
#include "Runtime/Physics2D/PolygonValidity2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Physics2D/Solver/Body/Fixture.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"
#include "Runtime/Physics2D/Tests/Physics2DWorldFixture.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Classes/TextureClasses.h"
#include "Runtime/Textures/Sprites/Sprite.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
using Path = std::vector<Vector2f>;

// Sums the signed triangles between the origin and each edge, with the modulo closing the outline.
// Counterclockwise outlines give a positive result and clockwise ones a negative: the unit square
// from (0, 0) adds 0, 0.5, 0.5 and 0. A count of zero returns 0.
float Area(const Vector2f* points, int count)
{
    float area = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        const Vector2f& a = points[i];
        const Vector2f& b = points[(i + 1) % count];
        area += 0.5f * (a.x * b.y - a.y * b.x);
    }
    return area;
}

// The sum equals the covered area as long as the pieces do not overlap. Areas are signed, so
// pieces of opposite winding would cancel. The collider has to be one whose shapes are polygons,
// because the cast is unchecked.
float FixtureArea(Collider2D* collider)
{
    float area = 0.0f;
    for (int i = 0; i < collider->GetShapeCount(); ++i)
    {
        const auto* shape = static_cast<const p2PolygonShape*>(collider->GetFixture(i)->GetShape());
        // Room for eight vertices, the most a piece may have; a larger limit in the solver would
        // need a larger buffer here.
        Vector2f points[8];
        for (int k = 0; k < shape->GetVertexCount(); ++k)
            points[k] = Vector2f(shape->GetVertex(k).x, shape->GetVertex(k).y);
        area += Area(points, shape->GetVertexCount());
    }
    return area;
}

// Counterclockwise from the lower left corner, so Area gives plus side squared.
Path Square(float x, float y, float side)
{
    return {Vector2f(x, y), Vector2f(x + side, y), Vector2f(x + side, y + side), Vector2f(x, y + side)};
}

class PolygonCollider2DTest : public Physics2DWorldTest
{
protected:
    // Registers the test renderer, which the context tests reach by adding a MeshRenderer.
    // Fixtures that override this again must call it to keep the renderer.
    void SupplyMoreClasses() override { SupplyTestRenderer(); }

    PolygonCollider2D* Polygon(const std::vector<Path>& paths)
    {
        Morvo::GameObject* object = Make("Polygon", Vector3f(0.0f, 0.0f, 0.0f), {"PolygonCollider2D"});
        auto* collider = Get<PolygonCollider2D>(object);
        // The count comes first, so that each index passed to SetPath exists; the paths then
        // replace the default pentagon. The object sits unscaled at the origin, so path
        // coordinates are also world coordinates for OverlapPoint.
        collider->SetPathCount(int(paths.size()));
        for (std::size_t i = 0; i < paths.size(); ++i)
            collider->SetPath(int(i), paths[i].data(), int(paths[i].size()));
        return collider;
    }
};

TEST_F(PolygonCollider2DTest, TheDefaultPentagonIsCoveredByConvexPieces)
{
    Morvo::GameObject* object = Make("Pentagon", Vector3f(0.0f, 0.0f, 0.0f), {"PolygonCollider2D"});
    auto* collider = Get<PolygonCollider2D>(object);
    const Polygon2D::Path& path = collider->GetPolygon().GetPath(0);
    // The corners lie on a unit circle, starting at the top and running clockwise.
    const Vector2f expected[5] = {Vector2f(0.0f, 1.0f), Vector2f(0.951f, 0.309f), Vector2f(0.588f, -0.809f),
                                  Vector2f(-0.588f, -0.809f), Vector2f(-0.951f, 0.309f)};
    ASSERT_EQ(collider->GetPathCount(), 1);
    ASSERT_EQ(path.size(), 5u);
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_NEAR(path[std::size_t(k)].x, expected[k].x, 1e-3f);
        EXPECT_NEAR(path[std::size_t(k)].y, expected[k].y, 1e-3f);
    }
    EXPECT_GE(collider->GetShapeCount(), 1);
    EXPECT_EQ(collider->GetErrorState(), 0);
    // The clockwise path has a negative area while the fixtures sum to a positive one, so the
    // pieces must come out counterclockwise whatever the winding of the path.
    EXPECT_NEAR(FixtureArea(collider), -Area(path.data(), 5), 1e-4f) << "the path runs clockwise";

    // Reset brings the pentagon back after another shape.
    collider->CreatePrimitive(3, Vector2f(2.0f, 2.0f), Vector2f(0.0f, 0.0f));
    EXPECT_EQ(collider->GetTotalPointCount(), 3);
    collider->Reset();
    EXPECT_EQ(collider->GetTotalPointCount(), 5);
    EXPECT_NEAR(collider->GetPolygon().GetPath(0)[1].x, 0.951f, 1e-3f);
}

// Outlines and what the decomposition keeps of them: the area covered, the error state, and
// points that must or must not be inside.
TEST_F(PolygonCollider2DTest, DecompositionFollowsTheOddRuleAndDropsBadPaths)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A 2 x 1 bar with a unit square on top, area 3. Its notch at (1.5, 1.5) has to stay outside,
    // which a convex hull would get wrong.
    const Path l = {Vector2f(0, 0), Vector2f(2, 0), Vector2f(2, 1), Vector2f(1, 1), Vector2f(1, 2), Vector2f(0, 2)};
    // The area is 0.03 * 0.03 / 2 = 0.00045, above the 1e-4 tolerance used below, so a sliver that
    // was kept would be noticed.
    const Path sliver = {Vector2f(5.0f, 0.0f), Vector2f(5.03f, 0.0f), Vector2f(5.0f, 0.03f)};
    // The edges cross at (1, 1) and form two triangles of area 1 each. Their windings are
    // opposite, so Area of the raw path would be 0, while the odd rule covers 2.
    const Path bowtie = {Vector2f(0, 0), Vector2f(2, 2), Vector2f(2, 0), Vector2f(0, 2)};
    struct Case
    {
        const char* name;
        std::vector<Path> paths;
        float area;
        // In these cases 0 also stands for paths that were left out without complaint, 1 for
        // outlines that leave no shape, and 2 for a piece that was dropped while others remain. A
        // first path of two points leaves nothing and still reports 0.
        int errorState;
        std::vector<Vector2f> inside, outside;
    };
    // A point is inside when an odd number of outlines surround it. Two 2 x 2 squares sharing a
    // unit square cover 4 + 4 - 2 * 1 = 6, and the 4 x 4 square with a 2 x 2 one inside covers 16
    // - 4 = 12, although both wind the same way. The far point at 2e6 lies beyond the 1e6 limit
    // and costs its own path, not the neighbour's.
    const Case cases[] = {
        {"L shape", {l}, 3.0f, 0, {Vector2f(0.5f, 1.5f), Vector2f(1.5f, 0.5f)}, {Vector2f(1.5f, 1.5f)}},
        {"overlapping squares leave a hole", {Square(0, 0, 2), Square(1, 1, 2)}, 6.0f, 0,
         {Vector2f(0.5f, 0.5f), Vector2f(2.5f, 2.5f)}, {Vector2f(1.5f, 1.5f)}},
        {"square with a hole", {Square(0, 0, 4), Square(1, 1, 2)}, 12.0f, 0, {Vector2f(0.5f, 2.0f)}, {Vector2f(2, 2)}},
        {"second path of two points", {Square(0, 0, 1), {Vector2f(3, 3), Vector2f(4, 4)}}, 1.0f, 0, {}, {}},
        {"first path of two points", {{Vector2f(3, 3), Vector2f(4, 4)}, Square(0, 0, 1)}, 0.0f, 0, {},
         {Vector2f(0.5f, 0.5f)}},
        {"sliver dropped", {Square(0, 0, 1), sliver}, 1.0f, 2, {Vector2f(0.5f, 0.5f)}, {}},
        {"far point drops its path", {Square(0, 0, 1), {Vector2f(3, 0), Vector2f(2e6f, 0), Vector2f(3, 1)}}, 1.0f, 0,
         {}, {Vector2f(3.2f, 0.3f)}},
        {"non-finite point drops its path", {Square(0, 0, 1), {Vector2f(3, 0), Vector2f(nan, 0), Vector2f(3, 1)}}, 1.0f,
         0, {}, {}},
        {"nothing left", {{Vector2f(2e6f, 0), Vector2f(3, 0), Vector2f(3, 1)}}, 0.0f, 1, {}, {}},
        {"collinear", {{Vector2f(0, 0), Vector2f(1, 0), Vector2f(2, 0)}}, 0.0f, 1, {}, {}},
        {"self-intersecting", {bowtie}, 2.0f, 0, {Vector2f(0.2f, 1.0f), Vector2f(1.8f, 1.0f)},
         {Vector2f(1.0f, 0.5f), Vector2f(1.0f, 1.5f)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PolygonCollider2D* collider = Polygon(c.paths);
        // The absolute value makes this a check of size alone; the winding of the pieces is tested
        // with the default pentagon.
        EXPECT_NEAR(std::fabs(FixtureArea(collider)), c.area, 1e-4f);
        EXPECT_EQ(collider->GetErrorState(), c.errorState);
        for (int i = 0; i < collider->GetShapeCount(); ++i)
        {
            const auto* shape = static_cast<const p2PolygonShape*>(collider->GetFixture(i)->GetShape());
            EXPECT_LE(shape->GetVertexCount(), 8);
        }
        for (const Vector2f& p : c.inside)
            EXPECT_TRUE(collider->OverlapPoint(p)) << p.x << "," << p.y;
        for (const Vector2f& p : c.outside)
            EXPECT_FALSE(collider->OverlapPoint(p)) << p.x << "," << p.y;
        // Removes the object at once, so that colliders of earlier cases do not pile up in the
        // world.
        DestroyObjectImmediate(collider->GetGameObject());
    }
}

TEST(PolygonDecomposition2D, PiecesAreValidConvexAndAtMostEight)
{
    // A 40-point star: concave everywhere, so the merge has plenty to join and to refuse.
    std::vector<Vector2f> star;
    for (int k = 0; k < 40; ++k)
    {
        const float angle = float(k) * 6.2831855f / 40.0f;
        // Alternating radii of 3 and 1.5 turn each inner point into a reflex corner, so there are
        // 20 places where no convex piece may reach across.
        const float radius = (k % 2) == 0 ? 3.0f : 1.5f;
        star.push_back(Vector2f(std::cos(angle) * radius, std::sin(angle) * radius));
    }
    PolygonDecomposition2D out;
    ASSERT_TRUE(DecomposeContours2D({star}, out));
    float area = 0.0f;
    for (const ConvexPiece2D& piece : out.pieces)
    {
        // An assert, not an expect: a piece with a wrong count must not be read by the two calls
        // below.
        ASSERT_LE(piece.count, 8);
        EXPECT_TRUE(IsValidPolygon2D(piece.points, piece.count));
        area += Area(piece.points, piece.count);
    }
    // The star runs counterclockwise, so its signed area is positive and can be compared directly.
    // Overlapping pieces or gaps between them would show as a difference.
    EXPECT_NEAR(area, Area(star.data(), int(star.size())), 1e-3f);
    EXPECT_EQ(out.droppedPieces, 0);
    // A simple outline of 40 points splits into 40 - 2 = 38 triangles, so any smaller number of
    // pieces means that some were joined.
    EXPECT_LT(out.pieces.size(), 38u) << "triangles were merged";
}

// Random outlines, crossing themselves and each other, with repeated, collinear and tiny-spaced
// points: the tessellator never fails hard and every piece stays buildable.
TEST(PolygonDecomposition2D, HostileOutlinesGiveOnlyBuildablePieces)
{
    // The fixed seed repeats the same rounds, so a reported round number can be run again. The
    // standard fixes the engine's output but not that of the distributions, so another standard
    // library may produce other outlines.
    std::mt19937 random(93);
    std::uniform_real_distribution<float> coordinate(-4.0f, 4.0f);
    // Between 1 and 3 paths with 0 to 14 points each, so empty paths and paths too short to
    // enclose anything occur as well.
    std::uniform_int_distribution<int> pathCount(1, 3), pointCount(0, 14), grid(0, 3);
    for (int round = 0; round < 300; ++round)
    {
        std::vector<std::vector<Vector2f>> paths(std::size_t(pathCount(random)));
        for (std::vector<Vector2f>& path : paths)
        {
            const int count = pointCount(random);
            for (int i = 0; i < count; ++i)
            {
                // A quarter of the rounds snap to a coarse grid, so points repeat and line up.
                const bool snapped = round % 4 == 0;
                // Snapped rounds pick from 16 grid positions, so points easily repeat. Of the
                // other rounds, those divisible by 7 squeeze y to within 0.0004 of zero, which
                // gives nearly flat outlines: round 7 is squeezed, while round 28 is snapped
                // because that choice comes first.
                path.push_back(snapped ? Vector2f(float(grid(random)), float(grid(random)))
                                       : Vector2f(coordinate(random), coordinate(random) * (round % 7 == 0 ? 1e-4f : 1.0f)));
            }
        }
        // The outlines take the route of the fuzz input, encoded to bytes and decoded again, so
        // this loop and the fuzzing share one set of checks.
        const std::vector<std::uint8_t> bytes = EncodeFuzzPaths(paths);
        EXPECT_EQ(DecomposeFuzzInput(bytes.data(), bytes.size()), "") << "round " << round;
    }
}

// Bars as closed thin rectangles: each horizontal bar's two long edges cross each vertical bar's
// two long edges, four crossings a pair, and no short edge meets anything.
std::vector<Path> CrossedBars(int horizontal, int vertical)
{
    // Bar i spans 3i + 1 to 3i + 2 across its width and 0 to 100 along its length. The last of 33
    // bars ends at 98 and still lies within the length of the crossing bars; a 34th would begin at
    // 100 and spoil the count of four crossings a pair.
    std::vector<Path> bars;
    for (int i = 0; i < horizontal; ++i)
        bars.push_back({Vector2f(0, 3.0f * i + 1), Vector2f(100, 3.0f * i + 1), Vector2f(100, 3.0f * i + 2),
                        Vector2f(0, 3.0f * i + 2)});
    for (int j = 0; j < vertical; ++j)
        bars.push_back({Vector2f(3.0f * j + 1, 0), Vector2f(3.0f * j + 2, 0), Vector2f(3.0f * j + 2, 100),
                        Vector2f(3.0f * j + 1, 100)});
    return bars;
}

Path Circle(int count, float radius)
{
    Path circle;
    for (int k = 0; k < count; ++k)
    {
        // Computed in double and narrowed at the end. With 16,384 points at radius 1000 the
        // neighbours are about 0.38 apart, far enough to stay distinct as floats.
        const double angle = 6.283185307179586 * k / count;
        circle.push_back(Vector2f(float(radius * std::cos(angle)), float(radius * std::sin(angle))));
    }
    return circle;
}

Path RandomPoints(int count)
{
    // Seeded on each call, so two calls with the same count return the same points within one
    // build.
    std::mt19937 random(3000);
    std::uniform_real_distribution<float> place(-100.0f, 100.0f);
    Path points(std::size_t(count), Vector2f(0, 0));
    for (Vector2f& point : points)
        point = Vector2f(place(random), place(random));
    return points;
}

// The tessellator's time grows with the square of the points and with crossings times points
// (3,000 random points take minutes): outlines beyond 16,384 points or 4,096 crossings are not
// tessellated, and answer at once.
TEST(PolygonDecomposition2D, OutlinesBeyondThePointAndCrossingBoundsGiveNothing)
{
    struct Case
    {
        const char* name;
        std::vector<Path> paths;
        bool decomposed;
    };
    const Path triangle = {Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1)};
    // Cases sit on both sides of each bound. 16,000 and 385 points are refused together, so the
    // point bound applies to the sum over the paths. The bars give 32 * 32 * 4 = 4,096 crossings,
    // which is still allowed, and 32 * 33 * 4 = 4,224. The triangle copies give 3,825 and 4,134,
    // so sides lying on top of each other count as crossings too.
    const Case cases[] = {
        {"16,384 points", {Circle(16384, 1000.0f)}, true},
        {"16,385 points", {Circle(16385, 1000.0f)}, false},
        {"16,385 points over two paths", {Circle(16000, 1000.0f), Circle(385, 10.0f)}, false},
        {"4,096 crossings", CrossedBars(32, 32), true},
        {"4,224 crossings", CrossedBars(32, 33), false},
        {"3,000 random points crossing a million times", {RandomPoints(3000)}, false},
        // Each side of a copy runs over that side of every other copy: 3 x 1,275 and 3 x 1,378.
        {"51 copies of one triangle", std::vector<Path>(51, triangle), true},
        {"53 copies of one triangle", std::vector<Path>(53, triangle), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PolygonDecomposition2D out;
        EXPECT_EQ(DecomposeContours2D(c.paths, out), c.decomposed);
        // A refusal must also leave the output without pieces, so a caller that looks at the
        // pieces alone makes no shapes from it.
        EXPECT_EQ(out.pieces.empty(), !c.decomposed);
    }
}

TEST_F(PolygonCollider2DTest, AScriptsTangledPathMakesNoShapesWithErrorStateOne)
{
    // Starts from a valid square, so the zero shape count below also shows that the square's old
    // shape was removed when the new path was refused.
    PolygonCollider2D* collider = Polygon({Square(0, 0, 1)});
    const Path tangle = RandomPoints(3000);
    // 3,000 points are well under the point bound; it is the number of crossings that stops the
    // tessellation.
    collider->SetPoints(tangle.data(), int(tangle.size()));
    EXPECT_EQ(collider->GetShapeCount(), 0);
    EXPECT_EQ(collider->GetErrorState(), 1);
    EXPECT_EQ(collider->GetTotalPointCount(), 3000) << "the path itself is kept";
}

TEST_F(PolygonCollider2DTest, SettersRebuildAndAHugeScaleOnABodyDropsThePath)
{
    PolygonCollider2D* collider = Polygon({Square(0, 0, 1)});
    // Each setter has to rebuild the fixtures by itself, which the running area shows: 1, then 4
    // for the larger square, 5 with the second path, 4 again without it, and 2 for the primitive.
    EXPECT_NEAR(FixtureArea(collider), 1.0f, 1e-5f);
    const Path big = Square(0, 0, 2);
    collider->SetPoints(big.data(), int(big.size()));
    EXPECT_NEAR(FixtureArea(collider), 4.0f, 1e-5f);
    // The second path exists but has no outline until SetPath fills it; the count must be raised
    // before index 1 can be used.
    collider->SetPathCount(2);
    const Path far = Square(5, 5, 1);
    collider->SetPath(1, far.data(), int(far.size()));
    EXPECT_NEAR(FixtureArea(collider), 5.0f, 1e-5f);
    collider->SetPathCount(1);
    EXPECT_NEAR(FixtureArea(collider), 4.0f, 1e-5f);
    // Four sides with radius 1 make a square standing on its corner, with diagonals of 2 and an
    // area of 2 * 2 / 2 = 2.
    collider->CreatePrimitive(4, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f));
    EXPECT_NEAR(std::fabs(FixtureArea(collider)), 2.0f, 1e-5f);

    // On a rigid body the shape lives in the body's frame; a scale that carries a point beyond 1e6
    // of the body origin drops that path.
    Morvo::GameObject* object = Make("Scaled", Vector3f(0.0f, 0.0f, 0.0f), {"Rigidbody2D", "PolygonCollider2D"});
    auto* scaled = Get<PolygonCollider2D>(object);
    scaled->SetPathCount(2);
    const Path near = Square(0, 0, 1);
    const Path distant = Square(2, 0, 1);
    scaled->SetPath(0, near.data(), 4);
    scaled->SetPath(1, distant.data(), 4);
    // The paths are set at scale 1, where both are fine, so it is the scale change that has to
    // trigger the new check. The near square then reaches 400,000 and stays; the distant one spans
    // 800,000 to 1,200,000, passes 1e6 and is dropped.
    TransformOf(object)->SetLocalScale(Vector3f(400000.0f, 400000.0f, 1.0f));
    EXPECT_EQ(scaled->GetShapeCount(), 1);
    // The expected area is 1.6e11, where neighbouring floats are 16,384 apart, so the tolerance
    // has to be this wide.
    EXPECT_NEAR(FixtureArea(scaled), 400000.0f * 400000.0f, 1e6f);
}

// Adds nothing to its base; it gives the test below a suite name of its own with the same setup.
class PolygonContext2DTest : public PolygonCollider2DTest
{
};

TEST_F(PolygonContext2DTest, AddedToADrawnObjectItCirclesTheBounds)
{
    Morvo::GameObject* drawn = Make("Drawn", Vector3f(0.0f, 0.0f, 0.0f), {"MeshRenderer"});
    // The box is set before the collider is added, because the collider shapes itself at that
    // moment. Its centre is (0.5, 0.25) and its extents 1.5, 0.75 and 2; the radius is the larger
    // of the x and y extents, 1.5, and z plays no part. The first corner is therefore at y = 0.25
    // + 1.5.
    static_cast<TestRenderer*>(drawn->FindComponentDerivedFrom(ClassID::Renderer))->localBox =
        AABB(Vector3f(0.5f, 0.25f, 0.0f), Vector3f(1.5f, 0.75f, 2.0f));
    // A hook that finds no sprite leaves the bounds rule.
    PolygonCollider2D::SpriteHook() = [](Morvo::GameObject&) -> const Sprite* { return nullptr; };
    Morvo::AddComponentByName(*drawn, "PolygonCollider2D", nullptr);
    // The hook is shared by all polygon colliders, so it is removed as soon as this one is made.
    // The flat object below is then shaped with no hook at all.
    PolygonCollider2D::SpriteHook() = nullptr;
    const Polygon2D::Path& path = Get<PolygonCollider2D>(drawn)->GetPolygon().GetPath(0);
    ASSERT_EQ(path.size(), 5u);
    EXPECT_FLOAT_EQ(path[0].x, 0.5f);
    EXPECT_FLOAT_EQ(path[0].y, 0.25f + 1.5f);

    // With no extent in x or y there is no radius to take, so it falls back to 1, while the centre
    // at x = 2 is still used.
    Morvo::GameObject* flat = Make("Flat", Vector3f(0.0f, 0.0f, 0.0f), {"MeshRenderer"});
    static_cast<TestRenderer*>(flat->FindComponentDerivedFrom(ClassID::Renderer))->localBox =
        AABB(Vector3f(2.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 1.0f));
    Morvo::AddComponentByName(*flat, "PolygonCollider2D", nullptr);
    EXPECT_FLOAT_EQ(Get<PolygonCollider2D>(flat)->GetPolygon().GetPath(0)[0].y, 1.0f) << "radius 1";
    EXPECT_FLOAT_EQ(Get<PolygonCollider2D>(flat)->GetPolygon().GetPath(0)[0].x, 2.0f);
}

// Sprites need the texture classes and a device to make their textures on.
class PolygonSprite2DTest : public PolygonCollider2DTest
{
protected:
    void SupplyMoreClasses() override
    {
        // The base call keeps the test renderer registered next to the texture and sprite classes.
        PolygonCollider2DTest::SupplyMoreClasses();
        TextureClasses::SupplyClassImplementations();
        Sprites::SupplyClassImplementations();
    }
    void SetUp() override
    {
        // The device is set before the base starts the runtime, so it is there for any texture
        // made later. The texture hooks follow once the classes are registered and the runtime is
        // up.
        SetGfxDevice(&m_Device);
        PolygonCollider2DTest::SetUp();
        TextureClasses::InstallHooks();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: objects are destroyed while the texture hooks and the device
        // still exist, so textures can let go of their device resources. The device pointer is
        // cleared last, because m_Device goes away with the fixture.
        PolygonCollider2DTest::TearDown();
        TextureClasses::UninstallHooks();
        PolygonCollider2D::SpriteHook() = nullptr;
        SetGfxDevice(nullptr);
    }
    // A 16-pixel texture, opaque in an 8 x 6 block, shown at 4 pixels per unit.
    Sprite* BlockSprite()
    {
        auto* texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
        // An expect, because Google Test's fatal asserts need a function returning void and this
        // one returns the sprite.
        EXPECT_TRUE(texture->InitTexture(16, 16, kTexFormatRGBA32, 0, 1, 0));
        std::vector<ColorRGBA8> pixels(16 * 16, ColorRGBA8(0, 0, 0, 0));
        // Pixels are stored row by row, 16 to a row. Columns 2 to 9 and rows 4 to 9 become opaque,
        // and the rest keeps an alpha of 0.
        for (int y = 4; y < 10; ++y)
            for (int x = 2; x < 10; ++x)
                pixels[std::size_t(y * 16 + x)] = ColorRGBA8(255, 255, 255, 255);
        texture->SetPixels32(0, pixels.data(), int(pixels.size()));
        auto* sprite = static_cast<Sprite*>(ProduceObject(ClassID::Sprite, 0, kMemBaseObject, kCreateObjectDefault));
        // Four pixels per unit around the centre pixel (8, 8) put the block's x edges at (2 - 8) /
        // 4 = -1.5 and (10 - 8) / 4 = 0.5. The whole sprite spans 16 / 4 = 4 units, from -2 to 2
        // on both axes.
        sprite->Initialize(texture, Rectf(0, 0, 16, 16), Vector2f(0.5f, 0.5f), 4.0f, 0, 0, Vector4f(0, 0, 0, 0));
        return sprite;
    }
    RecordingGfxDevice m_Device;
};

TEST_F(PolygonSprite2DTest, AddedToAnObjectShowingASpriteItTakesTheSpritesPhysicsOutline)
{
    // Static so that the hook's lambda can read it without a capture. It is assigned in a separate
    // statement because a static initializer runs once per process, while a repeated test needs
    // its newly made sprite.
    static Sprite* shown = nullptr;
    shown = BlockSprite();
    // Has to be in place before Make, since the collider asks for a sprite when it is added.
    PolygonCollider2D::SpriteHook() = [](Morvo::GameObject&) -> const Sprite* { return shown; };
    Morvo::GameObject* object = Make("Shown", Vector3f(0.0f, 0.0f, 0.0f), {"PolygonCollider2D"});
    const Polygon2D& polygon = Get<PolygonCollider2D>(object)->GetPolygon();

    Polygon2D expected;
    // Traced with the arguments the collider is expected to use. The same calculation on the same
    // sprite gives the same floats, so the points are compared exactly and not within a tolerance.
    expected.GenerateFromSprite(*shown, Vector2f(0.0f, 0.0f), 0.25f, 200, true);
    // Without this, two polygons with no paths would count as equal. The size asserts below
    // likewise protect the indexing that follows them.
    ASSERT_GE(expected.GetPathCount(), 1);
    ASSERT_EQ(polygon.GetPathCount(), expected.GetPathCount());
    for (int i = 0; i < polygon.GetPathCount(); ++i)
    {
        ASSERT_EQ(polygon.GetPath(i).size(), expected.GetPath(i).size());
        for (std::size_t k = 0; k < polygon.GetPath(i).size(); ++k)
            EXPECT_EQ(polygon.GetPath(i)[k], expected.GetPath(i)[k]);
    }
    // The outline (padded by the tracer) lies within the sprite's rectangle, covers the opaque
    // block (x [-1.5, 0.5], y [-1, 0.5] around the centre pivot) and leaves the far corner out.
    auto* collider = Get<PolygonCollider2D>(object);
    for (const Vector2f& point : polygon.GetPath(0))
    {
        EXPECT_LE(std::fabs(point.x), 2.0f);
        EXPECT_LE(std::fabs(point.y), 2.0f);
    }
    // The first two points lie 0.1 inside opposite corners of the block, and the third is at its
    // centre.
    for (const Vector2f& inside : {Vector2f(-1.4f, -0.9f), Vector2f(0.4f, 0.4f), Vector2f(-0.5f, -0.25f)})
        EXPECT_TRUE(collider->OverlapPoint(inside)) << inside.x << "," << inside.y;
    EXPECT_FALSE(collider->OverlapPoint(Vector2f(1.9f, -1.9f)));
    EXPECT_EQ(collider->GetErrorState(), 0);
}

TEST_F(PolygonCollider2DTest, PathsRoundTripThroughEveryReaderInBothByteOrders)
{
    // The two-point path makes no shape, yet it has to survive storage, because the paths are what
    // is stored and shapes are built from them. The coordinates are exact in binary, so the copies
    // can be compared for equality.
    PolygonCollider2D* collider = Polygon({Square(0, 0, 1), {Vector2f(3, 3), Vector2f(4, 4.5f)}});
    // Covers a stored field that lies outside the polygon data.
    collider->SetTrigger(true);
    ByteArray native;
    WriteObjectToMemory(native, *collider, 0);
    TypeTree tree;
    // Runs the object's own transfer function to describe its layout. The tree serves twice: it
    // guides the byte swap and it tells the type-tree reader what was stored.
    ProxyTransfer proxy(tree, 0, collider, 0);
    collider->VirtualRedirectTransfer(proxy);
    // Swapping needs the tree because the width of each value decides which bytes trade places.
    // The native bytes are kept, as both orders are read below.
    ByteArray swapped = native;
    ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree));
    for (const bool swap : {false, true})
    {
        // Each combination reads into a new object, so nothing left over from an earlier reader
        // can hide a field that was not read.
        for (const bool safe : {false, true})
        {
            SCOPED_TRACE(testing::Message() << (swap ? "swapped" : "native") << (safe ? " type tree" : " streamed"));
            Morvo::GameObject* object = Make("Copy", Vector3f(0.0f, 0.0f, 0.0f), {"PolygonCollider2D"});
            auto* copy = Get<PolygonCollider2D>(object);
            const ByteArray& bytes = swap ? swapped : native;
            ReadResult result{};
            if (safe)
                result = SafeReadObject(*copy, bytes, tree, swap ? std::uint32_t(TransferOptions::ByteSwapped) : 0u);
            else if (swap)
                result = ReadObjectByteSwapped(*copy, bytes);
            else
            {
                // The native streamed case puts its reader together by hand, and End reports how
                // far it got, which fills the same result as the other two routes.
                MemoryStreamReader reader(bytes);
                StreamedBinaryRead<false> transfer(0);
                transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
                copy->VirtualRedirectTransfer(transfer);
                result = {transfer.GetCachedReader().End(), transfer.GetCachedReader().HasFailed()};
            }
            // The reader must finish exactly at the end of the data. A field read with the wrong
            // size or skipped would usually end elsewhere, even if no failure was flagged.
            EXPECT_EQ(result.position, bytes.size());
            ASSERT_FALSE(result.failed);
            ASSERT_EQ(copy->GetPathCount(), 2);
            EXPECT_EQ(copy->GetPolygon().GetPath(1)[1], Vector2f(4.0f, 4.5f));
            EXPECT_EQ(copy->GetPolygon().GetPath(0)[2], Vector2f(1.0f, 1.0f));
            EXPECT_TRUE(copy->GetIsTrigger());
            DestroyObjectImmediate(object);
        }
    }
}
} // namespace
