/*
 * Checks the 2D physics queries against small scenes whose answers can be worked out by hand:
 * line, ray, circle, box, point and area searches, and 3D rays crossing the planes of colliders. A
 * test places colliders with the helpers, queries through the manager with a layer mask and
 * usually a depth range, then compares count, order and numbers with the layout. No test body
 * steps the simulation, so queries must see colliders as they were just placed. Several tests pass
 * one output array to successive calls and expect its contents to be those of the latest call. The
 * final test takes its expected values from casting against each fixture directly.
 */
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics2D/Colliders2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DQueries.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Physics2D/Solver/Body/Body.h"
#include "Runtime/Physics2D/Solver/Body/Fixture.h"
#include "Runtime/Physics2D/Tests/Physics2DWorldFixture.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

namespace
{
// All 32 layer bits set, so the mask excludes no layer; a test clears a single bit to hide one
// layer, as in ~(1u << 3).
constexpr std::uint32_t kAll = ~0u;
// Together with kFar this leaves the depth range open on both sides, so a collider's z cannot
// exclude it.
constexpr float kNear = -INFINITY;
constexpr float kFar = INFINITY;

// Scene helpers and short query wrappers shared by the tests. The collider pointers they return
// serve as identities: tests compare them with the pointers found in hits.
class Query2DTest : public Physics2DWorldTest
{
protected:
    // Dereferences the singleton without a check, so it may be called only while the manager
    // exists.
    static Physics2DManager& Manager() { return *Physics2DManager::Get(); }

    // The size is the full width and height: a size of 2 by 2 at the origin covers -1 to 1 on both
    // axes. The z of the position is the depth that queries filter and sort by.
    Collider2D* Box(const char* name, const Vector3f& position, const Vector2f& size)
    {
        Morvo::GameObject* object = Make(name, position, {"BoxCollider2D"});
        auto* box = Get<BoxCollider2D>(object);
        box->SetSize(size);
        return box;
    }
    // One collider of two unit squares centred at the given x positions (on y = 0).
    Collider2D* TwoSquares(const char* name, float xA, float xB)
    {
        // The object stays at the origin so that the path points below are world coordinates too.
        Morvo::GameObject* object = Make(name, Vector3f(0.0f, 0.0f, 0.0f), {"PolygonCollider2D"});
        auto* polygon = Get<PolygonCollider2D>(object);
        polygon->SetPathCount(2);
        for (int i = 0; i < 2; ++i)
        {
            const float x = i == 0 ? xA : xB;
            // Corners run counterclockwise, half a unit either side of x: x = 5 gives a square
            // from 4.5 to 5.5.
            const Vector2f square[4] = {Vector2f(x - 0.5f, -0.5f), Vector2f(x + 0.5f, -0.5f), Vector2f(x + 0.5f, 0.5f),
                                        Vector2f(x - 0.5f, 0.5f)};
            polygon->SetPath(i, square, 4);
        }
        return polygon;
    }
    // Casts against all layers and, unless a range is passed, all depths. An infinite distance is
    // accepted; fractions are then measured in units of distance.
    dynamic_array<RaycastHit2D> Ray(const Vector2f& origin, const Vector2f& direction, float distance,
                                    float minDepth = kNear, float maxDepth = kFar)
    {
        dynamic_array<RaycastHit2D> hits(kMemDynamicArray);
        Manager().RaycastAll(origin, direction, distance, kAll, minDepth, maxDepth, hits);
        return hits;
    }
    dynamic_array<Collider2D*> AtPoint(const Vector2f& point)
    {
        dynamic_array<Collider2D*> colliders(kMemDynamicArray);
        Manager().OverlapPointAll(point, kAll, kNear, kFar, colliders);
        return colliders;
    }
};

TEST_F(Query2DTest, ALineReportsTheCollidersItStartsInFirstThenByFraction)
{
    Collider2D* inside = Box("Inside", Vector3f(0.0f, 0.0f, 0.0f), Vector2f(2.0f, 2.0f));
    Collider2D* ahead = Box("Ahead", Vector3f(3.0f, 0.0f, 0.0f), Vector2f(1.0f, 1.0f));
    dynamic_array<RaycastHit2D> hits(kMemDynamicArray);
    ASSERT_EQ(Manager().LinecastAll(Vector2f(0.0f, 0.0f), Vector2f(5.0f, 0.0f), kAll, kNear, kFar, hits), 2);
    EXPECT_EQ(hits[0].collider, inside);
    EXPECT_EQ(hits[0].fraction, 0.0f);
    EXPECT_EQ(hits[0].distance, 0.0f);
    // A collider that contains the start has no entry face to take a normal from, so the normal is
    // the line's direction reversed: travelling along +x gives (-1, 0). The hit point is the start
    // itself.
    EXPECT_EQ(hits[0].normal, Vector2f(-1.0f, 0.0f));
    EXPECT_EQ(hits[0].point, Vector2f(0.0f, 0.0f));
    EXPECT_EQ(hits[1].collider, ahead);
    // The box centred at 3 has its left face at 2.5, and 2.5 of the 5 units is a fraction of 0.5.
    EXPECT_NEAR(hits[1].fraction, 0.5f, 1e-5f);
    EXPECT_NEAR(hits[1].distance, 2.5f, 1e-5f);
    EXPECT_NEAR(hits[1].normal.x, -1.0f, 1e-5f);

    // The limited form copies the first; limit 0 copies nothing.
    RaycastHit2D one[1];
    // Two colliders lie on this line but the buffer holds one, so this also shows that the limit
    // is applied after sorting: the collider at the start is the one kept.
    EXPECT_EQ(Manager().Linecast(Vector2f(0.0f, 0.0f), Vector2f(5.0f, 0.0f), kAll, kNear, kFar, one, 1), 1);
    EXPECT_EQ(one[0].collider, inside);
    EXPECT_EQ(Manager().Raycast(Vector2f(0.0f, 0.0f), Vector2f(1.0f, 0.0f), 5.0f, kAll, kNear, kFar, one, 0), 0);
    EXPECT_EQ(Manager().CircleCast(Vector2f(0.0f, 0.0f), 1.0f, Vector2f(1.0f, 0.0f), 5.0f, kAll, kNear, kFar, one, 0),
              0);

    // An infinite ray reports fractions equal to distances.
    dynamic_array<RaycastHit2D> far = Ray(Vector2f(-10.0f, 0.0f), Vector2f(3.0f, 0.0f), INFINITY);
    ASSERT_EQ(far.size(), 2u);
    // From x = -10 the first box's left face at -1 is 9 away, and the second's at 2.5 is 12.5
    // away. The direction has length 3, so values of 3 and 4.17 here would mean it had not been
    // normalised.
    EXPECT_NEAR(far[0].fraction, 9.0f, 1e-3f);
    EXPECT_NEAR(far[0].distance, 9.0f, 1e-3f);
    EXPECT_NEAR(far[1].fraction, 12.5f, 1e-3f);
}

TEST_F(Query2DTest, TwoFixturesOfOneColliderGiveOneHitAtTheNearerFraction)
{
    // The farther square is given first, so taking the first fixture found instead of the nearest
    // would show. The near face is at 1.5, which is 0.15 of the 10 units; the other square would
    // give 0.45.
    Collider2D* pair = TwoSquares("Pair", 5.0f, 2.0f);
    ASSERT_EQ(pair->GetShapeCount(), 2);
    dynamic_array<RaycastHit2D> hits = Ray(Vector2f(0.0f, 0.0f), Vector2f(1.0f, 0.0f), 10.0f);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].fraction, 0.15f, 1e-5f);
}

TEST_F(Query2DTest, TriggersLayersAndDepthsFilterEveryQuery)
{
    // Two boxes differing in each thing under test: this one is a trigger at z = 0 on its original
    // layer, the other is solid at z = 5 on layer 3. Each filter can therefore drop one and keep
    // the other.
    Collider2D* trigger = Box("Trigger", Vector3f(0.0f, 0.0f, 0.0f), Vector2f(1.0f, 1.0f));
    trigger->SetTrigger(true);
    Collider2D* deep = Box("Deep", Vector3f(4.0f, 0.0f, 5.0f), Vector2f(1.0f, 1.0f));
    deep->GetGameObject()->SetLayer(3);

    // Runs four kinds of query, each placed to reach both boxes, and returns their counts in a
    // fixed order. An unfiltered call must give four twos, and a filter that removes one box must
    // give four ones.
    const auto counts = [&](float minDepth, float maxDepth, std::uint32_t mask = kAll) {
        dynamic_array<RaycastHit2D> hits(kMemDynamicArray);
        dynamic_array<Collider2D*> colliders(kMemDynamicArray);
        std::vector<int> found;
        found.push_back(Manager().LinecastAll(Vector2f(-2, 0), Vector2f(6, 0), mask, minDepth, maxDepth, hits));
        found.push_back(Manager().CircleCastAll(Vector2f(-2, 0), 0.2f, Vector2f(1, 0), 8.0f, mask, minDepth, maxDepth,
                                                hits));
        found.push_back(Manager().OverlapAreaAll(Vector2f(-1, -1), Vector2f(5, 1), mask, minDepth, maxDepth, colliders));
        // The circle is centred midway between the boxes. Their nearest faces, at x = 0.5 and x =
        // 3.5, are both 1.5 away, well within the radius of 2.2.
        found.push_back(Manager().OverlapCircleAll(Vector2f(2, 0), 2.2f, mask, minDepth, maxDepth, colliders));
        return found;
    };
    m_Settings->SetRaycastsHitTriggers(false);
    EXPECT_EQ(counts(kNear, kFar), std::vector<int>(4, 1)) << "the trigger is invisible";
    EXPECT_EQ(Manager().OverlapPoint(Vector2f(0, 0), kAll, kNear, kFar), nullptr);
    // Stays on for the rest of the test; the counts below rely on the trigger being visible.
    m_Settings->SetRaycastsHitTriggers(true);
    EXPECT_EQ(counts(kNear, kFar), std::vector<int>(4, 2));
    EXPECT_EQ(Manager().OverlapPoint(Vector2f(0, 0), kAll, kNear, kFar), trigger);
    EXPECT_EQ(counts(kNear, kFar, ~(1u << 3)), std::vector<int>(4, 1)) << "layer 3 masked out";
    // Depth: z = 5 is outside [-1, 1]; a reversed range is put in order.
    EXPECT_EQ(counts(-1.0f, 1.0f), std::vector<int>(4, 1));
    // Put in order, the range is [-10, 1], which holds z = 0 and leaves out z = 5. The next call
    // becomes [1, 10], which does the opposite.
    EXPECT_EQ(counts(1.0f, -10.0f), std::vector<int>(4, 1));
    EXPECT_EQ(counts(10.0f, 1.0f), std::vector<int>(4, 1)) << "only the deep box";
    EXPECT_EQ(Manager().OverlapPoint(Vector2f(4, 0), kAll, 10.0f, 1.0f), deep);
}

TEST_F(Query2DTest, OverlapsComeSortedByDepthAndACircleOfRadiusZeroIsAPoint)
{
    // Created in the order 3, -1, 2 of depth, so results in creation order would fail the checks.
    // All three boxes cover the point (0.2, 0.2).
    Collider2D* back = Box("Back", Vector3f(0.0f, 0.0f, 3.0f), Vector2f(2.0f, 2.0f));
    Collider2D* front = Box("Front", Vector3f(0.5f, 0.0f, -1.0f), Vector2f(2.0f, 2.0f));
    Collider2D* middle = Box("Middle", Vector3f(0.0f, 0.5f, 2.0f), Vector2f(2.0f, 2.0f));
    const dynamic_array<Collider2D*> atPoint = AtPoint(Vector2f(0.2f, 0.2f));
    ASSERT_EQ(atPoint.size(), 3u);
    EXPECT_EQ(atPoint[0], front);
    EXPECT_EQ(atPoint[1], middle);
    EXPECT_EQ(atPoint[2], back);
    // The points cover the different outcomes: inside all three boxes, inside only the back one,
    // inside only the front one, and outside them all. Order is compared as well as membership.
    for (const Vector2f& p : {Vector2f(0.2f, 0.2f), Vector2f(-0.8f, -0.8f), Vector2f(1.4f, 0.0f), Vector2f(9, 9)})
    {
        dynamic_array<Collider2D*> circle(kMemDynamicArray);
        Manager().OverlapCircleAll(p, 0.0f, kAll, kNear, kFar, circle);
        const dynamic_array<Collider2D*> point = AtPoint(p);
        EXPECT_EQ(std::vector<Collider2D*>(circle.begin(), circle.end()),
                  std::vector<Collider2D*>(point.begin(), point.end()));
    }
    // A circle reaches what a point misses; a thin or tiny area still finds what it covers.
    EXPECT_EQ(Manager().OverlapCircle(Vector2f(-1.5f, 0.5f), 0.6f, kAll, kNear, kFar), middle);
    // The middle box's nearest corner, (-1, -0.5), is about 0.64 away and out of reach, while the
    // back box's side is 0.5 away. In the call before, both were within reach and the smaller
    // depth, 2 against 3, decided.
    EXPECT_EQ(Manager().OverlapCircle(Vector2f(-1.5f, -0.9f), 0.6f, kAll, kNear, kFar), back);
    dynamic_array<Collider2D*> area(kMemDynamicArray);
    // An area of zero height. At x from 1.2 to 1.3 only the front box, which extends to 1.5, is
    // covered.
    EXPECT_EQ(Manager().OverlapAreaAll(Vector2f(1.2f, 0.0f), Vector2f(1.3f, 0.0f), kAll, kNear, kFar, area), 1);
    EXPECT_EQ(area[0], front);
    // The corners are given right to left, so the query must order them itself; the strip at y =
    // 0.2 crosses all three boxes.
    EXPECT_EQ(Manager().OverlapAreaAll(Vector2f(5.0f, 0.2f), Vector2f(-5.0f, 0.2f), kAll, kNear, kFar, area), 3);
    EXPECT_EQ(Manager().OverlapAreaAll(Vector2f(3.0f, 3.0f), Vector2f(3.01f, 3.01f), kAll, kNear, kFar, area), 0);
}

// Bad input of every kind gives nothing and never reaches the solver.
TEST_F(Query2DTest, BadInputGivesEmptyResults)
{
    // The box covers the origin, where many of the queries start, so a bad value that was ignored
    // or replaced would tend to produce a hit instead of a zero.
    Box("Box", Vector3f(0.0f, 0.0f, 0.0f), Vector2f(2.0f, 2.0f));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vector2f o(0.0f, 0.0f), x(1.0f, 0.0f), bad(nan, 0.0f), huge(INFINITY, 0.0f);
    dynamic_array<RaycastHit2D> hits(kMemDynamicArray);
    dynamic_array<Collider2D*> colliders(kMemDynamicArray);
    Physics2DManager& m = Manager();
    // A braced list is evaluated left to right, so the index printed on failure is the position of
    // the call in this list. Besides NaN and infinities it holds finite sizes too small to cast: a
    // radius of 0.0001 and a box side of 0.00005. A distance of -INFINITY is rejected although
    // +INFINITY is a valid length.
    const int counts[] = {
        m.LinecastAll(bad, x, kAll, kNear, kFar, hits),
        m.LinecastAll(o, huge, kAll, kNear, kFar, hits),
        m.RaycastAll(o, bad, 5.0f, kAll, kNear, kFar, hits),
        m.RaycastAll(o, x, nan, kAll, kNear, kFar, hits),
        m.RaycastAll(o, x, -INFINITY, kAll, kNear, kFar, hits),
        m.OverlapPointAll(bad, kAll, kNear, kFar, colliders),
        m.OverlapCircleAll(o, nan, kAll, kNear, kFar, colliders),
        m.OverlapCircleAll(bad, 1.0f, kAll, kNear, kFar, colliders),
        m.OverlapAreaAll(o, bad, kAll, kNear, kFar, colliders),
        m.OverlapAreaAll(huge, o, kAll, kNear, kFar, colliders),
        m.CircleCastAll(o, nan, x, 5.0f, kAll, kNear, kFar, hits),
        m.CircleCastAll(o, 0.0001f, x, 5.0f, kAll, kNear, kFar, hits),
        m.CircleCastAll(bad, 1.0f, x, 5.0f, kAll, kNear, kFar, hits),
        m.CircleCastAll(o, 1.0f, x, nan, kAll, kNear, kFar, hits),
        m.BoxCastAll(o, Vector2f(1.0f, nan), 0.0f, x, 5.0f, kAll, kNear, kFar, hits),
        m.BoxCastAll(o, Vector2f(1.0f, 0.00005f), 0.0f, x, 5.0f, kAll, kNear, kFar, hits),
        m.BoxCastAll(o, Vector2f(1.0f, 1.0f), nan, x, 5.0f, kAll, kNear, kFar, hits),
        m.BoxCastAll(o, Vector2f(1.0f, 1.0f), 0.0f, huge, 5.0f, kAll, kNear, kFar, hits),
        m.GetRayIntersectionAll(Vector3f(0, 0, nan), Vector3f(0, 0, 1), 10.0f, kAll, hits),
        m.GetRayIntersectionAll(Vector3f(0, 0, -5), Vector3f(0, 0, 1), nan, kAll, hits),
        // Parallel to the plane: nothing, even through a collider.
        m.GetRayIntersectionAll(Vector3f(-5, 0, 0), Vector3f(1, 0, 0), INFINITY, kAll, hits),
    };
    for (std::size_t i = 0; i < std::size(counts); ++i)
        EXPECT_EQ(counts[i], 0) << "case " << i;
    // The counts alone would not show a hit written to an array but not counted, so the shared
    // arrays are checked as well.
    EXPECT_TRUE(hits.empty());
    EXPECT_TRUE(colliders.empty());
}

// A line from far out, or one as long as the largest float, meets the unit box at (3, 0) at the
// box's own precision: the point and normal exact, distance and fraction as exact as floats hold
// them, the distance never infinite.
TEST_F(Query2DTest, RaysFromFarAwayMeetCollidersAtTheirPrecision)
{
    Box("Box", Vector3f(3.0f, 0.0f, 0.0f), Vector2f(1.0f, 1.0f));
    // Each case names the face it should meet: 2.5 when travelling right, 3.5 when travelling
    // left. hitDistance is a double so that the tolerances and the expected fraction are computed
    // without further float rounding.
    const struct
    {
        const char* name;
        Vector2f origin;
        float direction;
        float distance;
        float pointX;
        double hitDistance;
    } cases[] = {
        {"from the origin, largest float", Vector2f(0.0f, 0.25f), 1.0f, FLT_MAX, 2.5f, 2.5},
        {"from 1e10 away", Vector2f(-1e10f, 0.25f), 1.0f, 2e10f, 2.5f, 1e10},
        {"from the far left", Vector2f(-3e38f, 0.25f), 1.0f, 3.1e38f, 2.5f, 3e38},
        {"from the far right", Vector2f(3e38f, 0.25f), -1.0f, FLT_MAX, 3.5f, 3e38},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const dynamic_array<RaycastHit2D> hits = Ray(c.origin, Vector2f(c.direction, 0.0f), c.distance);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_NEAR(hits[0].point.x, c.pointX, 1e-4f);
        EXPECT_NEAR(hits[0].point.y, 0.25f, 1e-4f);
        // Compared exactly, because the ray meets an upright face: travelling along +x gives a
        // normal x of exactly -1.
        EXPECT_EQ(hits[0].normal.x, -c.direction);
        // The tolerance is relative, since neighbouring floats are far apart at this scale: at
        // 1e10 it allows 1e4, while at 2.5 it allows only 2.5e-6. The offset of the box from the
        // origin disappears in the large distances.
        EXPECT_NEAR(hits[0].distance, c.hitDistance, c.hitDistance * 1e-6);
        EXPECT_NEAR(hits[0].fraction, c.hitDistance / c.distance, 1e-6);
    }
    // Far out but beside the box: nothing.
    EXPECT_TRUE(Ray(Vector2f(-3e38f, 0.75f), Vector2f(1.0f, 0.0f), 3.1e38f).empty());

    // A circle cast from far out stops touching the box, its centre a radius before the face.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        dynamic_array<RaycastHit2D> hits(kMemDynamicArray);
        Manager().CircleCastAll(c.origin, 0.25f, Vector2f(c.direction, 0.0f), c.distance, kAll, kNear, kFar, hits);
        ASSERT_EQ(hits.size(), 1u);
        // The centre stops one radius short of the face on the side it came from: 2.25 when
        // travelling right, 3.75 when travelling left.
        EXPECT_NEAR(hits[0].centroid.x, c.pointX - 0.25f * c.direction, 0.01f);
        EXPECT_NEAR(hits[0].point.x, c.pointX, 0.01f);
        // The cast stops a hair before touching.
        EXPECT_NEAR(hits[0].distance, c.hitDistance, std::max(c.hitDistance * 1e-6, 0.01));
    }
}

// Only a direction's way counts, not its length: one whose square overflows or underflows a float
// (yet is finite and not zero) searches like the unit direction, and a line too long to square
// still points the normal of the collider it starts in back along itself.
TEST_F(Query2DTest, DirectionsOfAnyFiniteLengthSearchAlongTheirWay)
{
    // Lies behind the origin used by the casts below, covering x from -4 to -2, so a direction
    // that lost its sign would hit it. The long lines at the end start at its centre.
    Collider2D* start = Box("Start", Vector3f(-3.0f, 0.0f, 0.0f), Vector2f(2.0f, 2.0f));
    Collider2D* ahead = Box("Ahead", Vector3f(3.0f, 0.0f, 0.0f), Vector2f(1.0f, 1.0f));
    const Vector2f origin(0.0f, 0.25f);
    // Squaring 1e20 gives 1e40, above the largest float of about 3.4e38, and squaring 1e-25 gives
    // 1e-50, below the smallest subnormal. A length taken from float squares would thus be
    // infinite or zero.
    const struct
    {
        const char* name;
        Vector2f direction;
    } cases[] = {
        {"unit", Vector2f(1.0f, 0.0f)},   {"1e20", Vector2f(1e20f, 0.0f)},
        {"largest float", Vector2f(FLT_MAX, 0.0f)}, {"1e-25", Vector2f(1e-25f, 0.0f)},
        {"smallest subnormal", Vector2f(1e-45f, 0.0f)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const dynamic_array<RaycastHit2D> rays = Ray(origin, c.direction, 5.0f);
        // EXPECT with a guard, unlike ASSERT, lets the remaining casts and directions run after a
        // failure, and the guard keeps an empty array from being indexed.
        EXPECT_EQ(rays.size(), 1u);
        if (rays.size() == 1)
        {
            EXPECT_EQ(rays[0].collider, ahead);
            EXPECT_NEAR(rays[0].point.x, 2.5f, 1e-5f);
            EXPECT_NEAR(rays[0].fraction, 0.5f, 1e-5f);
        }
        // The shape casts stop their centre a quarter before the face.
        dynamic_array<RaycastHit2D> circles(kMemDynamicArray), boxes(kMemDynamicArray);
        // The circle's radius and half the box's side are both 0.25, so with the face at 2.5 both
        // centres should stop near 2.25. The tolerance of 0.01 leaves room for the small contact
        // offsets.
        Manager().CircleCastAll(origin, 0.25f, c.direction, 5.0f, kAll, kNear, kFar, circles);
        Manager().BoxCastAll(origin, Vector2f(0.5f, 0.5f), 0.0f, c.direction, 5.0f, kAll, kNear, kFar, boxes);
        for (const dynamic_array<RaycastHit2D>* casts : {&circles, &boxes})
        {
            EXPECT_EQ(casts->size(), 1u);
            if (casts->size() == 1)
            {
                EXPECT_NEAR((*casts)[0].centroid.x, 2.25f, 0.01f);
            }
        }
        // Straight down the z axis onto the box's plane, 10 of 20 units away.
        dynamic_array<RaycastHit2D> planes(kMemDynamicArray);
        Manager().GetRayIntersectionAll(Vector3f(3.0f, 0.25f, -10.0f), Vector3f(0.0f, 0.0f, c.direction.x), 20.0f,
                                        kAll, planes);
        EXPECT_EQ(planes.size(), 1u);
        if (planes.size() == 1)
        {
            EXPECT_NEAR(planes[0].distance, 0.5f, 1e-5f);
        }
    }
    // The square of 2e19 is 4e38, just past the float range; the second value is the extreme.
    // Normalising through a float square would lose the direction and with it the normal expected
    // below.
    for (const float far : {2e19f, FLT_MAX})
    {
        SCOPED_TRACE(far);
        dynamic_array<RaycastHit2D> hits(kMemDynamicArray);
        ASSERT_EQ(Manager().LinecastAll(Vector2f(-3.0f, 0.0f), Vector2f(far, 0.0f), kAll, kNear, kFar, hits), 2);
        EXPECT_EQ(hits[0].collider, start);
        EXPECT_EQ(hits[0].normal, Vector2f(-1.0f, 0.0f));
        EXPECT_EQ(hits[1].collider, ahead);
    }
}

// However far an area reaches, it holds what lies within it and nothing beyond its sides: the
// colliders are the unit box at (3, 0) and an edge from (-1, 5) to (1, 5).
TEST_F(Query2DTest, AnAreaOfAnySizeFindsWhatLiesWithinIt)
{
    Box("Box", Vector3f(3.0f, 0.0f, 0.0f), Vector2f(1.0f, 1.0f));
    // An edge has no interior, so the area must find the segment itself. Its points are local; the
    // object's y of 5 lifts them to (-1, 5) and (1, 5).
    Morvo::GameObject* edge = Make("Edge", Vector3f(0.0f, 5.0f, 0.0f), {"EdgeCollider2D"});
    const Vector2f points[2] = {Vector2f(-1.0f, 0.0f), Vector2f(1.0f, 0.0f)};
    ASSERT_TRUE(Get<EdgeCollider2D>(edge)->SetPoints(points, 2));
    // The box covers x from 2.5 to 3.5 and y from -0.5 to 0.5. Limits such as 2.4, 3.6, 0.6 and
    // 5.1 pass a collider by only 0.1 while the opposite corner is huge, so precision lost to the
    // large coordinate would change the count.
    const struct
    {
        const char* name;
        Vector2f low, high;
        int count;
    } cases[] = {
        {"around both", Vector2f(-2.0f, -1.0f), Vector2f(4.0f, 6.0f), 2},
        {"beside the box", Vector2f(3.6f, -1.0f), Vector2f(5.0f, 1.0f), 0},
        {"1e8 each way", Vector2f(-1e8f, -1e8f), Vector2f(1e8f, 1e8f), 2},
        {"1e12 each way", Vector2f(-1e12f, -1e12f), Vector2f(1e12f, 1e12f), 2},
        {"1e30 each way", Vector2f(-1e30f, -1e30f), Vector2f(1e30f, 1e30f), 2},
        {"the largest floats", Vector2f(-FLT_MAX, -FLT_MAX), Vector2f(FLT_MAX, FLT_MAX), 2},
        {"from far into the box", Vector2f(-1e9f, -1e9f), Vector2f(3.0f, 1e9f), 2},
        {"from far short of the box", Vector2f(-1e9f, -1e9f), Vector2f(2.4f, 1e9f), 1},
        {"far beside the box", Vector2f(3.6f, -1e30f), Vector2f(1e30f, 1e30f), 0},
        {"far above the box", Vector2f(-1e30f, 0.6f), Vector2f(1e30f, 1e30f), 1},
        {"far above both", Vector2f(-1e20f, 5.1f), Vector2f(1e20f, 1e20f), 0},
    };
    dynamic_array<Collider2D*> colliders(kMemDynamicArray);
    for (const auto& c : cases)
    {
        EXPECT_EQ(Manager().OverlapAreaAll(c.low, c.high, kAll, kNear, kFar, colliders), c.count) << c.name;
    }
}

// A 3D ray meets the colliders' planes in the order of its own z direction.
TEST_F(Query2DTest, RayIntersectionsFollowTheRaysDirectionThroughThePlanes)
{
    // The boxes lie at depths 0, 5 and 2, and the one at depth 2 is off to the side, so the rays
    // running straight along z at x = 0 must miss it.
    Collider2D* near = Box("Near", Vector3f(0.0f, 0.0f, 0.0f), Vector2f(2.0f, 2.0f));
    Collider2D* far = Box("Far", Vector3f(0.0f, 0.0f, 5.0f), Vector2f(2.0f, 2.0f));
    Collider2D* aside = Box("Aside", Vector3f(5.0f, 0.0f, 2.0f), Vector2f(1.0f, 1.0f));
    dynamic_array<RaycastHit2D> hits(kMemDynamicArray);
    ASSERT_EQ(Manager().GetRayIntersectionAll(Vector3f(0, 0, -10), Vector3f(0, 0, 3), INFINITY, kAll, hits), 2);
    EXPECT_EQ(hits[0].collider, near);
    // From z = -10 the planes are 10 and 15 units away. The direction's length of 3 does not scale
    // these values, and with an infinite ray the fraction is the distance.
    EXPECT_NEAR(hits[0].fraction, 10.0f, 1e-4f);
    EXPECT_EQ(hits[1].collider, far);
    EXPECT_NEAR(hits[1].distance, 15.0f, 1e-4f);
    // Starting at z = 5 towards -z: the plane at 5 first. Starting there towards +z reaches
    // nothing behind.
    ASSERT_EQ(Manager().GetRayIntersectionAll(Vector3f(0, 0, 5), Vector3f(0, 0, -1), 20.0f, kAll, hits), 2);
    EXPECT_EQ(hits[0].collider, far);
    EXPECT_EQ(hits[0].fraction, 0.0f);
    // The plane at z = 0 is 5 of the 20 units away, hence 0.25. The plane the ray starts on counts
    // as met at fraction 0, and in the call below it is the only hit.
    EXPECT_NEAR(hits[1].fraction, 0.25f, 1e-5f);
    EXPECT_EQ(Manager().GetRayIntersectionAll(Vector3f(0, 0, 5), Vector3f(0, 0, 1), 20.0f, kAll, hits), 1);
    // A slanted ray crosses z = 2 at x = 5, inside the box aside, and z = 0 at x = 3, outside the
    // near box.
    RaycastHit2D one[1];
    // The far box's plane is within reach too, but the ray crosses z = 5 at x = 8, outside that
    // box, so a single hit remains.
    ASSERT_EQ(Manager().GetRayIntersection(Vector3f(3, 0, 0), Vector3f(1, 0, 1), 10.0f, kAll, one, 1), 1);
    EXPECT_EQ(one[0].collider, aside);
    EXPECT_NEAR(one[0].point.x, 5.0f, 1e-4f);
}

TEST_F(Query2DTest, ShapeCastsReportTheNearestImpactOfEachCollider)
{
    Collider2D* wall = Box("Wall", Vector3f(0.0f, 0.0f, 0.0f), Vector2f(2.0f, 2.0f));
    // The farther square comes first again, so the cast must choose the nearest fixture by itself.
    // That square's face is at 3.5, which puts the centre of a circle of radius 0.5 at 3.
    Collider2D* pair = TwoSquares("Pair", 6.0f, 4.0f);
    dynamic_array<RaycastHit2D> hits(kMemDynamicArray);
    ASSERT_EQ(Manager().CircleCastAll(Vector2f(-5.0f, 0.0f), 0.5f, Vector2f(1, 0), 20.0f, kAll, kNear, kFar, hits), 2);
    EXPECT_EQ(hits[0].collider, wall);
    // The search stops where the circle reaches into the wall's skin (0.01) by the solver's
    // contact margin (0.015).
    EXPECT_NEAR(hits[0].centroid.x, -1.495f, 0.001f);
    EXPECT_NEAR(hits[0].point.x, -1.0f, 0.02f);
    EXPECT_NEAR(hits[0].normal.x, -1.0f, 1e-4f) << "from the target towards the cast shape";
    // The centre travels from -5 to -1.495. That stop is the wall's face at -1, less the skin of
    // 0.01 and the radius of 0.5, plus the margin of 0.015. Multiplying the fraction by the cast
    // length of 20 gives the 3.505 units back.
    EXPECT_NEAR(hits[0].fraction * 20.0f, 3.505f, 0.001f);
    EXPECT_EQ(hits[1].collider, pair);
    EXPECT_NEAR(hits[1].centroid.x, 3.0f, 0.02f) << "the nearer square of the two";

    // Infinite: fractions are distances travelled.
    ASSERT_EQ(Manager().CircleCastAll(Vector2f(-5.0f, 0.0f), 0.5f, Vector2f(1, 0), INFINITY, kAll, kNear, kFar, hits),
              2);
    EXPECT_NEAR(hits[0].fraction, 3.505f, 0.001f);

    // A box turned a quarter sweeps as the transposed box.
    dynamic_array<RaycastHit2D> turned(kMemDynamicArray);
    // With a length of 5 the box's centre can get no farther than x = 0, so the pair is out of
    // reach and one hit is expected. The height of 0.3 makes the sweep asymmetric about the wall.
    Manager().BoxCastAll(Vector2f(-5.0f, 0.3f), Vector2f(2.0f, 1.0f), 90.0f, Vector2f(1, 0), 5.0f, kAll, kNear, kFar,
                         turned);
    Manager().BoxCastAll(Vector2f(-5.0f, 0.3f), Vector2f(1.0f, 2.0f), 0.0f, Vector2f(1, 0), 5.0f, kAll, kNear, kFar,
                         hits);
    ASSERT_EQ(turned.size(), 1u);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(turned[0].fraction, hits[0].fraction, 1e-5f);
    EXPECT_NEAR(turned[0].point.y, hits[0].point.y, 1e-4f);
    // A box brings a skin of its own: -1 - 0.5 - 0.01 - 0.01 + 0.015 = -1.505, against -1.495 for
    // the circle.
    EXPECT_NEAR(hits[0].centroid.x, -1.505f, 0.001f) << "both skins";
}

TEST_F(Query2DTest, CastsSkipOverlapsAndMissesAndWakeNothing)
{
    Collider2D* wall = Box("Wall", Vector3f(0.0f, 0.0f, 0.0f), Vector2f(2.0f, 2.0f));
    dynamic_array<RaycastHit2D> hits(kMemDynamicArray);
    // Touching at the start: fraction 0; overlapping (the circle's centre inside the wall): not
    // reported.
    ASSERT_EQ(Manager().CircleCastAll(Vector2f(-1.495f, 0.0f), 0.5f, Vector2f(-1, 0), 5.0f, kAll, kNear, kFar, hits),
              1);
    // The cast moves away from the wall, yet the contact is still reported, because the start is
    // already at the stopping position for this radius.
    EXPECT_EQ(hits[0].fraction, 0.0f);
    EXPECT_EQ(hits[0].distance, 0.0f);
    // The centre at -0.8 is past the wall's face at -1, so the wall is left out. In the next call
    // the centre at -1.2 is outside while the circle reaches 0.3 into the wall, and that is still
    // a hit at fraction 0.
    EXPECT_EQ(Manager().CircleCastAll(Vector2f(-0.8f, 0.0f), 0.5f, Vector2f(1, 0), 5.0f, kAll, kNear, kFar, hits), 0);
    ASSERT_EQ(Manager().CircleCastAll(Vector2f(-1.2f, 0.0f), 0.5f, Vector2f(1, 0), 5.0f, kAll, kNear, kFar, hits), 1);
    EXPECT_EQ(hits[0].fraction, 0.0f);

    // A box inside the diagonal sweep's bounds but far from the circle's path.
    Box("Aside", Vector3f(8.0f, 2.0f, 0.0f), Vector2f(1.0f, 1.0f));
    // The sweep ends near (10.5, 10.5), so its bounds contain the box around (8, 2), but that
    // box's nearest corner, (7.5, 2.5), is about 3.5 from the path. The wall's corner at (1, 1) is
    // 1.4 behind the start. Bounds alone must therefore not produce a hit.
    Manager().CircleCastAll(Vector2f(2.0f, 2.0f), 0.5f, Vector2f(1, 1), 12.0f, kAll, kNear, kFar, hits);
    EXPECT_TRUE(hits.empty());

    // A sleeping body hit by a cast sleeps on.
    Morvo::GameObject* sleeper = Make("Sleeper", Vector3f(0.0f, 5.0f, 0.0f), {"Rigidbody2D", "BoxCollider2D"});
    p2Body* body = Get<Rigidbody2D>(sleeper)->GetBody();
    ASSERT_NE(body, nullptr);
    // Put to sleep by hand so that the check after the cast can tell whether the query woke it.
    // The cast must also hit the body, or the check would prove nothing.
    body->SetAwake(false);
    ASSERT_EQ(Manager().BoxCastAll(Vector2f(-5.0f, 5.0f), Vector2f(1.0f, 1.0f), 0.0f, Vector2f(1, 0), 10.0f, kAll,
                                   kNear, kFar, hits),
              1);
    EXPECT_FALSE(body->IsAwake());
    (void)wall;
}

// Random rays through random convex colliders: the query equals a brute-force cast of every
// fixture (hits at the start at fraction 0, else the nearest fixture hit).
TEST_F(Query2DTest, RaycastAllMatchesABruteForceCastOfEveryFixture)
{
    // The fixed seed makes a failing round repeatable with the same build. The distributions'
    // results may differ between standard libraries, so the scenes are not the same everywhere.
    std::mt19937 random(2026);
    std::uniform_real_distribution<float> place(-10.0f, 10.0f), extent(0.2f, 2.0f), turn(0.0f, 360.0f);
    std::vector<Collider2D*> colliders;
    for (int i = 0; i < 40; ++i)
    {
        const Vector3f position(place(random), place(random), 0.0f);
        Morvo::GameObject* object = nullptr;
        switch (i % 3)
        {
        case 0:
            object = Make("Box", position, {"BoxCollider2D"});
            Get<BoxCollider2D>(object)->SetSize(Vector2f(extent(random), extent(random)));
            break;
        case 1:
            object = Make("Circle", position, {"CircleCollider2D"});
            // Halved because the other shapes use the extent as a full width; diameters thus run
            // from 0.2 to 2 as well.
            Get<CircleCollider2D>(object)->SetRadius(extent(random) * 0.5f);
            break;
        default:
            object = Make("Polygon", position, {"PolygonCollider2D"});
            // This branch gets i with remainder 2 modulo 3, so i % 6 is 2 or 5 and the polygons
            // have 5 or 8 sides.
            Get<PolygonCollider2D>(object)->CreatePrimitive(3 + i % 6, Vector2f(extent(random), extent(random)),
                                                            Vector2f(0.0f, 0.0f));
            break;
        }
        const float angle = turn(random) * 0.0174532925f;
        // A rotation about z stores the sine and cosine of half the angle: 90 degrees gives about
        // 0.707 for both.
        TransformOf(object)->SetRotation(Quaternionf(0.0f, 0.0f, std::sin(angle * 0.5f), std::cos(angle * 0.5f)));
        colliders.push_back(Get<Collider2D>(object));
    }
    for (int round = 0; round < 200; ++round)
    {
        const Vector2f start(place(random), place(random));
        const Vector2f end(place(random), place(random));
        dynamic_array<RaycastHit2D> hits(kMemDynamicArray);
        Manager().LinecastAll(start, end, kAll, kNear, kFar, hits);
        std::map<Collider2D*, float> expected;
        for (Collider2D* collider : colliders)
        {
            // Any value above 1 means not hit, since fractions along the line run from 0 to 1;
            // colliders still at 2 stay out of the expected map.
            float best = 2.0f;
            for (int f = 0; f < collider->GetShapeCount(); ++f)
            {
                const p2Fixture* fixture = collider->GetFixture(f);
                // The start is tested separately so that a collider containing it counts at
                // fraction 0 whatever the shape's own ray cast reports. The minimum taken below
                // cannot raise it again.
                if (fixture->TestPoint(p2Vec2(start.x, start.y)))
                    best = 0.0f;
                p2RayCastInput input;
                input.p1 = p2Vec2(start.x, start.y);
                input.p2 = p2Vec2(end.x, end.y);
                p2RayCastOutput output;
                for (int child = 0; child < fixture->GetShape()->GetChildCount(); ++child)
                    if (fixture->GetShape()->RayCast(&output, input, fixture->GetBody()->GetTransform(), child))
                        best = std::min(best, output.fraction);
            }
            if (best <= 1.0f)
                expected[collider] = best;
        }
        // Equal counts together with the membership check below mean the same set of colliders,
        // provided each one is reported once.
        ASSERT_EQ(hits.size(), expected.size()) << "round " << round;
        for (std::size_t i = 0; i < hits.size(); ++i)
        {
            // Must precede the lookup by index, because operator[] on a map inserts a missing key
            // with the value 0, which could pass for a hit at the start.
            ASSERT_TRUE(expected.count(hits[i].collider)) << "round " << round;
            EXPECT_NEAR(hits[i].fraction, expected[hits[i].collider], 1e-5f) << "round " << round;
            if (i > 0)
            {
                // Ties are allowed, as several colliders may contain the start and all have
                // fraction 0.
                EXPECT_LE(hits[i - 1].fraction, hits[i].fraction);
            }
        }
    }
}
} // namespace
