/*
 * Pins down the results of the box, plane, ray, frustum and rectangle routines with hand-worked
 * inputs, and compares routines that do the same job by different routes. Edge contact is tested
 * on purpose, because some routines count touching as a hit and others do not. Most expected
 * values are small numbers that floats hold exactly, so they are compared with EXPECT_EQ, and a
 * tolerance appears where rotation, inversion or square roots bring rounding. Many routines return
 * results through reference arguments, and several tests reuse those variables from call to call,
 * so the order of statements within a test matters.
 */
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/FrustumGeometry.h"
#include "Runtime/Foundation/Math/Intersection.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Tests/MathTestPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// The second argument is a half-size, so this box runs from -1 to 1 on each axis and is 2 wide.
// The expected numbers in the tests that use it depend on that.
const AABB kUnitBox(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f));

// Compares each component on its own with an absolute tolerance, so callers must scale the
// tolerance to the size of their values.
void ExpectVectorNear(const Vector3f& a, const Vector3f& b, float tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(Boxes, ContainsDistanceAndOverlapEdges)
{
    // The point lies on an edge of the box, so Contains has to include the faces; the next check
    // steps just past one.
    EXPECT_TRUE(kUnitBox.Contains(Vector3f(1.0f, 0.0f, -1.0f)));
    EXPECT_FALSE(kUnitBox.Contains(Vector3f(1.0001f, 0.0f, 0.0f)));

    EXPECT_EQ(AABBSqrDistance(Vector3f(0.5f, 0.5f, 0.5f), kUnitBox), 0.0f);
    // The result is squared: x = 4 is 3 past the face, giving 9. The next point is 2 outside on
    // both x and y, giving 4 + 4 = 8.
    EXPECT_EQ(AABBSqrDistance(Vector3f(4.0f, 0.0f, 0.0f), kUnitBox), 9.0f);
    EXPECT_EQ(AABBSqrDistance(Vector3f(-3.0f, 3.0f, 0.0f), kUnitBox), 8.0f);

    Vector3f closest;
    // Starts at a value no squared distance can have, so the 0 expected for the inside point
    // proves that the call wrote it.
    float sqrDistance = -1.0f;
    ClosestPointOnAABB(Vector3f(0.25f, -0.5f, 0.0f), kUnitBox, closest, sqrDistance);
    EXPECT_EQ(closest, Vector3f(0.25f, -0.5f, 0.0f));
    EXPECT_EQ(sqrDistance, 0.0f);
    // Each component is clamped to -1..1 separately: 3 becomes 1, 0.5 stays, -2 becomes -1. The
    // squared distance is 2*2 + 1*1 = 5.
    ClosestPointOnAABB(Vector3f(3.0f, 0.5f, -2.0f), kUnitBox, closest, sqrDistance);
    EXPECT_EQ(closest, Vector3f(1.0f, 0.5f, -1.0f));
    EXPECT_EQ(sqrDistance, 5.0f);

    // Spans 1 to 3 on x and so shares only the plane x = 1 with the unit box. This contact is what
    // separates the strict overlap test from the inclusive one.
    const AABB touching(Vector3f(2.0f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f));
    EXPECT_FALSE(AABBsOverlap(kUnitBox, touching));
    EXPECT_TRUE(AABBsOverlapInclusive(kUnitBox, touching));
    EXPECT_TRUE(AABBsOverlap(kUnitBox, AABB(Vector3f(1.5f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f))));

    // The sphere centre is 2 away from the face at x = 1. A radius of exactly 2 only touches and
    // must not count, unlike in the inclusive box test above.
    EXPECT_TRUE(AABBTouchesSphere(kUnitBox, Vector3f(3.0f, 0.0f, 0.0f), 2.01f));
    EXPECT_FALSE(AABBTouchesSphere(kUnitBox, Vector3f(3.0f, 0.0f, 0.0f), 2.0f));
}

TEST(Boxes, MinMaxBoundsEmptyUnionAndConversions)
{
    // Default-constructed bounds hold nothing and are invalid. A union must keep that state when
    // both sides are empty, and must return the other side unchanged when one is.
    const MinMaxBounds empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_FALSE(MinMaxBoundsUnion(empty, empty).IsValid());

    MinMaxBounds a;
    // A single point gives bounds of zero size, which still have to count as valid.
    a.Encapsulate(Vector3f(1.0f, 2.0f, 3.0f));
    EXPECT_TRUE(a.IsValid());
    const MinMaxBounds b(Vector3f(-1.0f, 0.0f, 0.0f), Vector3f(0.0f, 5.0f, 1.0f));
    const MinMaxBounds u = MinMaxBoundsUnion(a, b);
    EXPECT_EQ(u.m_Min, Vector3f(-1.0f, 0.0f, 0.0f));
    EXPECT_EQ(u.m_Max, Vector3f(1.0f, 5.0f, 3.0f));
    EXPECT_EQ(MinMaxBoundsUnion(empty, b).m_Min, b.m_Min);

    // The centre is the midpoint and the extent half the size: on y, 0 to 5 gives 2.5 and 2.5.
    // Converting back must restore the same maximum.
    const AABB box = AABB::FromMinMaxBounds(u);
    EXPECT_EQ(box.m_Center, Vector3f(0.0f, 2.5f, 1.5f));
    EXPECT_EQ(box.m_Extent, Vector3f(1.0f, 2.5f, 1.5f));
    EXPECT_EQ(MinMaxBounds::FromAABB(box).m_Max, u.m_Max);

    AABB grown = kUnitBox;
    // Growing keeps the far side in place: x ran from -1 to 1 and now runs to 3, so the centre
    // moves to 1 and the half-size becomes 2.
    grown.GrowToInclude(Vector3f(3.0f, 0.0f, 0.0f));
    EXPECT_EQ(grown.m_Center, Vector3f(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(grown.m_Extent, Vector3f(2.0f, 1.0f, 1.0f));
}

// Comparisons with NaN are false, so a plain min/max may keep or drop a NaN depending on which
// operand it is and when it arrives. Each bad point is therefore inserted at each position in the
// sequence, and the result must equal the bounds of the three finite points.
TEST(Boxes, EncapsulateLeavesOutPointsWithANaNWhereverTheyFall)
{
    const float nan = std::nanf("");
    const std::vector<Vector3f> points = {Vector3f(1.0f, 2.0f, 3.0f), Vector3f(-4.0f, 0.5f, 6.0f), Vector3f(2.0f, -1.0f, 0.0f)};
    const Vector3f bad[] = {Vector3f(nan, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, nan), Vector3f(nan, nan, nan)};
    for (const Vector3f& nanPoint : bad)
    {
        for (size_t at = 0; at <= points.size(); ++at)
        {
            MinMaxBounds bounds;
            // Runs one step past the last point so that the NaN point can also be added at the
            // end; the size check below keeps that extra step from reading beyond the vector.
            for (size_t i = 0; i <= points.size(); ++i)
            {
                if (i == at)
                    bounds.Encapsulate(nanPoint);
                if (i < points.size())
                    bounds.Encapsulate(points[i]);
            }
            EXPECT_EQ(bounds.m_Min, Vector3f(-4.0f, -1.0f, 0.0f)) << "NaN point at " << at;
            EXPECT_EQ(bounds.m_Max, Vector3f(2.0f, 2.0f, 6.0f)) << "NaN point at " << at;
        }
    }

    MinMaxBounds onlyNaN;
    // A NaN centre makes both the minimum and the maximum x of this box NaN, so nothing is added
    // and the bounds stay empty.
    onlyNaN.Encapsulate(AABB(Vector3f(nan, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f)));
    EXPECT_FALSE(onlyNaN.IsValid());

    MinMaxBounds grown;
    grown.Encapsulate(Vector3f(0.0f, 0.0f, 0.0f));
    // Infinity is ordered like any other number and must be kept, so the NaN filter cannot simply
    // reject all non-finite values.
    grown.Encapsulate(Vector3f(kInfinity, 0.0f, 0.0f));
    EXPECT_EQ(grown.m_Max.x, kInfinity);
}

// The two box types number their corners differently, so code that indexes corners cannot swap one
// for the other.
TEST(Boxes, VertexOrders)
{
    Vector3f corners[8];
    AABB(Vector3f(10.0f, 20.0f, 30.0f), Vector3f(1.0f, 2.0f, 3.0f)).GetVertices(corners);
    // In the corners checked here, bit 0 of the index picks the larger x and bit 1 the larger y,
    // with index 7 the maximum on all axes.
    EXPECT_EQ(corners[0], Vector3f(9.0f, 18.0f, 27.0f));
    EXPECT_EQ(corners[1], Vector3f(11.0f, 18.0f, 27.0f));
    EXPECT_EQ(corners[2], Vector3f(9.0f, 22.0f, 27.0f));
    EXPECT_EQ(corners[7], Vector3f(11.0f, 22.0f, 33.0f));

    // Here the corners go round each z face instead, so index 2 is (1, 1, 0) and index 3 is (0, 1,
    // 0), the reverse of the pattern above.
    MinMaxBounds(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f)).GetVertices(corners);
    EXPECT_EQ(corners[2], Vector3f(1.0f, 1.0f, 0.0f));
    EXPECT_EQ(corners[3], Vector3f(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(corners[7], Vector3f(0.0f, 1.0f, 1.0f));
}

TEST(Boxes, TransformsAgreeForAffineMatrices)
{
    const AABB box(Vector3f(1.0f, 2.0f, 3.0f), Vector3f(0.5f, 1.0f, 2.0f));
    const Vector3f position(4.0f, -1.0f, 2.0f);
    // The raw components have a squared length of 0.04 + 0.16 + 0.01 + 0.81 = 1.02, so they must
    // be normalised before they describe a pure rotation.
    const Quaternionf rotation = Quaternionf::Normalize(Quaternionf(0.2f, 0.4f, -0.1f, 0.9f));
    Matrix4x4f m;
    m.SetTR(position, rotation);

    // Three routes to the same enclosing box; rounding differs between them, hence the tolerance.
    AABB affine, general, byTR;
    TransformAABBAffine(box, m, affine);
    TransformAABBGeneral(box, m, general);
    TransformAABBByTR(box, position, rotation, byTR);
    ExpectVectorNear(affine.m_Center, general.m_Center, 1e-5f);
    ExpectVectorNear(affine.m_Extent, general.m_Extent, 1e-5f);
    ExpectVectorNear(byTR.m_Center, affine.m_Center, 1e-5f);
    ExpectVectorNear(byTR.m_Extent, affine.m_Extent, 1e-5f);

    AABB back;
    // Only the centre is compared. Enclosing a rotated box in an axis-aligned one enlarges it, and
    // going back encloses it again, so the original extent does not return.
    InverseTransformAABBByTR(byTR, position, rotation, back);
    ExpectVectorNear(back.m_Center, box.m_Center, 1e-5f);

    AABB inPlace = box;
    // Source and destination are the same object, so the routine must finish reading the box
    // before it overwrites it.
    TransformAABBAffine(inPlace, m, inPlace);
    EXPECT_EQ(inPlace, affine);
}

// Builds a plane through the point; the side the normal points towards is the one the box tests
// treat as inside.
Plane PlaneFacing(const Vector3f& normal, const Vector3f& point)
{
    Plane p;
    p.SetNormalAndPosition(normal, point);
    return p;
}

TEST(PlaneTests, PlanesAgainstBoxes)
{
    // The planes bound a cube from -5 to 5 with normals facing inwards. Order matters: index 5 is
    // the z = 5 plane, which the count and mask checks below leave out or single out.
    const Plane planes[6] = {
        PlaneFacing(Vector3f(1.0f, 0.0f, 0.0f), Vector3f(-5.0f, 0.0f, 0.0f)),
        PlaneFacing(Vector3f(-1.0f, 0.0f, 0.0f), Vector3f(5.0f, 0.0f, 0.0f)),
        PlaneFacing(Vector3f(0.0f, 1.0f, 0.0f), Vector3f(0.0f, -5.0f, 0.0f)),
        PlaneFacing(Vector3f(0.0f, -1.0f, 0.0f), Vector3f(0.0f, 5.0f, 0.0f)),
        PlaneFacing(Vector3f(0.0f, 0.0f, 1.0f), Vector3f(0.0f, 0.0f, -5.0f)),
        PlaneFacing(Vector3f(0.0f, 0.0f, -1.0f), Vector3f(0.0f, 0.0f, 5.0f)),
    };
    struct Case
    {
        const char* name;
        Vector3f center;
        bool inside;
    };
    // Each box has half-size 1. Centre x = -6 puts its right face exactly on the plane at -5,
    // which still counts as inside, while -6.5 ends at -5.5 and is out. Centre z = 6.25 starts at
    // 5.25, so only plane 5 can reject it, and a routine that skipped the planes after the first
    // group of four would fail here.
    const Case cases[] = {
        {"inside", Vector3f(0.0f, 0.0f, 0.0f), true},
        {"straddlingLeft", Vector3f(-5.5f, 0.0f, 0.0f), true},
        {"touchingLeftFace", Vector3f(-6.0f, 0.0f, 0.0f), true},
        {"beyondLeft", Vector3f(-6.5f, 0.0f, 0.0f), false},
        {"beyondFar", Vector3f(0.0f, 0.0f, 7.0f), false},
        {"onlyLastPlaneSeparates", Vector3f(0.0f, 0.0f, 6.25f), false},
    };
    for (const Case& c : cases)
    {
        const AABB box(c.center, Vector3f(1.0f, 1.0f, 1.0f));
        EXPECT_EQ(TestPlanesAABB(box, planes, 6), c.inside) << c.name;
        EXPECT_EQ(TestPlanesAABBScalar(box, planes, 6), c.inside) << c.name;
        EXPECT_EQ(TestFrustumAABB(box, planes), c.inside) << c.name;
        EXPECT_EQ(TestPlanesAABBCount(planes, 6, box), c.inside) << c.name;
    }
    const AABB far(Vector3f(0.0f, 0.0f, 7.0f), Vector3f(1.0f, 1.0f, 1.0f));
    // With no planes there is nothing to reject the box, so the answer is true even for one that
    // the full set rejects.
    EXPECT_TRUE(TestPlanesAABB(far, planes, 0));
    EXPECT_TRUE(TestPlanesAABBCount(planes, 0, far));
    EXPECT_TRUE(TestPlanesAABBCount(planes, 5, far));  // the far plane is not tested
    // Bit i of the mask enables plane i: 0x1F leaves out plane 5, and 0x20 tests that plane alone.
    EXPECT_TRUE(TestPlanesAABBMasked(far, planes, 0x1F));
    EXPECT_FALSE(TestPlanesAABBMasked(far, planes, 0x20));
}

TEST(PlaneTests, SimdMatchesScalarOnRandomBoxes)
{
    // The fixed seed lets a failure be repeated with the same build.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> coordinate(-20.0f, 20.0f);
    std::uniform_real_distribution<float> size(0.0f, 4.0f);
    Matrix4x4f projection;
    projection.SetPerspective(60.0f, 1.3f, 0.5f, 50.0f);
    // Planes of the projection matrix: row3 +/- row k, normalised.
    Plane planes[6];
    // A point is in the clip volume when -w <= x <= w, and likewise for y and z, so row3 + row k
    // and row3 - row k are both non-negative inside. The resulting normals therefore face inwards,
    // as the box tests need.
    for (int k = 0; k < 3; ++k)
    {
        const Vector4f r3 = projection.GetRow(3);
        const Vector4f rk = projection.GetRow(k);
        const Vector4f sums[2] = {r3 + rk, r3 - rk};
        for (int s = 0; s < 2; ++s)
        {
            planes[k * 2 + s] = Plane(Vector3f(sums[s].x, sums[s].y, sums[s].z), sums[s].w);
            planes[k * 2 + s].Normalize();
        }
    }
    // Twelve planes: the frustum twice over, so counts up to 12 cover full
    // groups of four and every padded remainder.
    Plane repeated[12];
    // Steps of 5 modulo 6 visit the planes as 0, 5, 4, 3, 2, 1 and then repeat, so the groups of
    // four hold different mixes of planes.
    for (int i = 0; i < 12; ++i)
        repeated[i] = planes[(i * 5) % 6];
    int disagreements = 0;
    int visible = 0;
    for (int i = 0; i < 20000; ++i)
    {
        const AABB box(Vector3f(coordinate(rng), coordinate(rng), coordinate(rng)), Vector3f(size(rng), size(rng), size(rng)));
        const bool simd = TestPlanesAABB(box, planes, 6);
        disagreements += simd != TestPlanesAABBScalar(box, planes, 6);
        visible += simd;
        // Cycles the plane count through 0 to 12, so an empty set is compared as well.
        const int count = i % 13;
        disagreements += TestPlanesAABB(box, repeated, count) != TestPlanesAABBScalar(box, repeated, count);
    }
    EXPECT_EQ(disagreements, 0);
    // Agreement would prove little if nearly all boxes gave the same answer, so both visible and
    // rejected boxes must turn up in number.
    EXPECT_GT(visible, 100);
    EXPECT_LT(visible, 19900);
}

// The result is 0 in front of all planes; otherwise it is the smallest distance among the planes
// the point is behind. For (-3, -1) the distances are 3 and 1, giving 1. For (-3, 2) only the x
// plane is violated, giving 3.
TEST(PlaneTests, ViolationDistanceUsesThePlaneLeastFarBehind)
{
    const Plane planes[2] = {Plane(Vector3f(1.0f, 0.0f, 0.0f), 0.0f), Plane(Vector3f(0.0f, 1.0f, 0.0f), 0.0f)};
    EXPECT_EQ(PlanesViolationDistance(Vector3f(1.0f, 1.0f, 0.0f), planes, 2), 0.0f);
    EXPECT_EQ(PlanesViolationDistance(Vector3f(-3.0f, -1.0f, 0.0f), planes, 2), 1.0f);
    EXPECT_EQ(PlanesViolationDistance(Vector3f(-3.0f, 2.0f, 0.0f), planes, 2), 3.0f);
}

TEST(Rays, RayAndSegmentAgainstPlanes)
{
    const Plane ground(Vector3f(0.0f, 1.0f, 0.0f), 0.0f);
    // A marker value that shows whether a call wrote t. A parallel ray leaves it alone, but a ray
    // whose plane lies behind it returns false and still stores -1, so t has meaning only after a
    // true result.
    float t = 42.0f;
    EXPECT_FALSE(IntersectRayPlane(Ray(Vector3f(0.0f, 1.0f, 0.0f), Vector3f(1.0f, 0.0f, 0.0f)), ground, t));
    EXPECT_EQ(t, 42.0f);
    EXPECT_FALSE(IntersectRayPlane(Ray(Vector3f(0.0f, 1.0f, 0.0f), Vector3f(0.0f, 1.0f, 0.0f)), ground, t));
    EXPECT_EQ(t, -1.0f);
    // t counts multiples of the direction vector, not units of length: a drop of 4 at 2 per step
    // gives 2.
    EXPECT_TRUE(IntersectRayPlane(Ray(Vector3f(0.0f, 4.0f, 0.0f), Vector3f(0.0f, -2.0f, 0.0f)), ground, t));
    EXPECT_EQ(t, 2.0f);

    Vector3f point;
    EXPECT_FALSE(IntersectSegmentPlane(Vector3f(0.0f, 1.0f, 0.0f), Vector3f(5.0f, 2.0f, 0.0f), ground, point));
    // The height goes from 1 to -1, so the crossing lies halfway along the segment.
    EXPECT_TRUE(IntersectSegmentPlane(Vector3f(0.0f, 1.0f, 0.0f), Vector3f(2.0f, -1.0f, 0.0f), ground, point));
    EXPECT_EQ(point, Vector3f(1.0f, 0.0f, 0.0f));
}

TEST(Rays, SlabTestAgainstBoxes)
{
    struct Case
    {
        const char* name;
        Ray ray;
        bool hit;
        float tmin;
        float tmax;
    };
    // The ray hits where its entry and exit intervals on the three axes overlap. From x = -5 with
    // direction 2 it enters at 4 / 2 = 2 and leaves at 6 / 2 = 3. In diagonalMiss, x is inside for
    // t from 4 to 6 but y only from -1 to 1, so they never meet. From inside the box, tmin is
    // negative.
    const Case cases[] = {
        {"fromInside", Ray(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(1.0f, 0.0f, 0.0f)), true, -1.0f, 1.0f},
        {"fromOutside", Ray(Vector3f(-5.0f, 0.5f, 0.0f), Vector3f(2.0f, 0.0f, 0.0f)), true, 2.0f, 3.0f},
        {"pointingAway", Ray(Vector3f(5.0f, 0.0f, 0.0f), Vector3f(1.0f, 0.0f, 0.0f)), false, 0.0f, 0.0f},
        {"parallelOutsideSlab", Ray(Vector3f(-5.0f, 2.0f, 0.0f), Vector3f(1.0f, 0.0f, 0.0f)), false, 0.0f, 0.0f},
        {"diagonalMiss", Ray(Vector3f(-5.0f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 0.0f)), false, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        float tmin = 0.0f, tmax = 0.0f;
        EXPECT_EQ(IntersectRayAABB(c.ray, kUnitBox, tmin, tmax), c.hit) << c.name;
        // The zeros in the rows for misses are fillers; the distances are compared only after a
        // hit.
        if (c.hit)
        {
            EXPECT_EQ(tmin, c.tmin) << c.name;
            EXPECT_EQ(tmax, c.tmax) << c.name;
            float t = 0.0f;
            // Returns the entry distance, so a ray starting inside the box gives -1 rather than 0.
            EXPECT_TRUE(IntersectRayAABBDistance(c.ray, kUnitBox, t));
            EXPECT_EQ(t, c.tmin);
        }
    }
}

TEST(Rays, ExitPointOfBoxAndClipParameter)
{
    const MinMaxBounds box(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(10.0f, 10.0f, 10.0f));
    Vector3f exit;
    // The direction comes first and the origin second. ASSERT stops the test, since the exit point
    // means nothing if the call fails.
    ASSERT_TRUE(RayExitPointOfBox(Vector3f(1.0f, 0.0f, 0.0f), Vector3f(2.0f, 3.0f, 4.0f), exit, box));
    EXPECT_EQ(exit, Vector3f(10.0f, 3.0f, 4.0f));
    ASSERT_TRUE(RayExitPointOfBox(Vector3f(0.0f, -2.0f, 0.0f), Vector3f(2.0f, 3.0f, 4.0f), exit, box));
    EXPECT_EQ(exit, Vector3f(2.0f, 0.0f, 4.0f));
    // The origin is at y = 30 and the ray runs along x, so it never meets the box.
    EXPECT_FALSE(RayExitPointOfBox(Vector3f(1.0f, 0.0f, 0.0f), Vector3f(2.0f, 30.0f, 4.0f), exit, box));

    // Each call narrows the range tNear..tFar to the t for which third * t <= fourth, and later
    // calls build on earlier ones. 2t <= 8 lowers tFar to 4, -t <= -1 raises tNear to 1, and -t <=
    // -5 would need t >= 5, which leaves nothing. With a zero factor only the sign of the fourth
    // argument decides.
    float tFar = 10.0f, tNear = 0.0f;
    EXPECT_TRUE(ClipLineParameter(tFar, tNear, 0.0f, 1.0f));
    EXPECT_FALSE(ClipLineParameter(tFar, tNear, 0.0f, -1.0f));
    EXPECT_TRUE(ClipLineParameter(tFar, tNear, 2.0f, 8.0f));
    EXPECT_EQ(tFar, 4.0f);
    EXPECT_TRUE(ClipLineParameter(tFar, tNear, -1.0f, -1.0f));
    EXPECT_EQ(tNear, 1.0f);
    EXPECT_FALSE(ClipLineParameter(tFar, tNear, -1.0f, -5.0f));
}

TEST(Frustum, CornersSlicesAndSpheres)
{
    Matrix4x4f projection;
    // With a 90 degree field of view and aspect 1, half the width equals the depth, so the near
    // corners lie at 1 and the far ones at 10, with the view along -z.
    projection.SetPerspective(90.0f, 1.0f, 1.0f, 10.0f);
    Matrix4x4f clipToView;
    ASSERT_TRUE(InvertMatrixGeneral(projection, clipToView));
    Vector3f corners[8];
    GetFrustumCorners(clipToView, corners);
    ExpectVectorNear(corners[0], Vector3f(-1.0f, -1.0f, -1.0f), 1e-4f);
    ExpectVectorNear(corners[2], Vector3f(1.0f, 1.0f, -1.0f), 1e-4f);
    ExpectVectorNear(corners[6], Vector3f(10.0f, 10.0f, -10.0f), 1e-3f);

    Vector3f slice[8];
    // The fractions 0 and 1 select the whole frustum, so the slice must give back its input
    // corners.
    GetFrustumSlice(corners, 0.0f, 1.0f, slice);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(slice[i], corners[i]) << i;

    Vector3f center;
    float radius = 0.0f;
    BoundingSphereOfFrustumCorners(corners, center, radius);
    // Checks only that the sphere holds the corners, with a small relative margin for rounding;
    // the exact spheres are tested separately below.
    for (const Vector3f& c : corners)
        EXPECT_LE(Vector3f::Magnitude(c - center), radius * 1.0001f);

    // Four points at distance 2 from (1, 2, 3). The offset centre catches a solver that works
    // relative to one point and fails to shift the result back.
    CircumSphere(Vector3f(1.0f, 2.0f, 3.0f) + Vector3f(2.0f, 0.0f, 0.0f), Vector3f(1.0f, 2.0f, 3.0f) + Vector3f(0.0f, 2.0f, 0.0f),
                 Vector3f(1.0f, 2.0f, 3.0f) + Vector3f(0.0f, 0.0f, 2.0f), Vector3f(1.0f, 2.0f, 3.0f) + Vector3f(-2.0f, 0.0f, 0.0f),
                 center, radius);
    ExpectVectorNear(center, Vector3f(1.0f, 2.0f, 3.0f), 1e-5f);
    EXPECT_NEAR(radius, 2.0f, 1e-5f);

    EXPECT_EQ(TriangleArea(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(2.0f, 0.0f, 0.0f), Vector3f(0.0f, 3.0f, 0.0f)), 3.0f);

    Vector3f pyramid[5];
    Matrix4x4f translate;
    translate.SetTranslate(Vector3f(1.0f, 1.0f, 1.0f));
    // The apex sits at the translated origin. With inputs 4 and 2 the base lies 4 along +z and
    // reaches 2 to each side, so (-2, -2, 4) moves to (-1, -1, 5).
    BuildPyramidCorners(4.0f, 2.0f, translate, pyramid);
    EXPECT_EQ(pyramid[0], Vector3f(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(pyramid[1], Vector3f(-1.0f, -1.0f, 5.0f));
    EXPECT_EQ(pyramid[3], Vector3f(3.0f, 3.0f, 5.0f));
}

TEST(RectTests, ClipToKeepsTheOverlap)
{
    // The arguments are x, y, width and height. This one covers x -10 to 20 and y 5 to 15; clipped
    // to 0..15 and 0..12, it leaves a height of 12 - 5 = 7.
    Rectf r(-10.0f, 5.0f, 30.0f, 10.0f);
    r.ClipTo(Rectf(0.0f, 0.0f, 15.0f, 12.0f));
    EXPECT_EQ(r, Rectf(0.0f, 5.0f, 15.0f, 7.0f));
    Rectf outside(20.0f, 20.0f, 5.0f, 5.0f);
    // With no overlap the right edge would fall left of the left edge, 10 against 20, so the size
    // must stop at zero rather than go negative.
    outside.ClipTo(Rectf(0.0f, 0.0f, 10.0f, 10.0f));
    EXPECT_EQ(outside.width, 0.0f);
    EXPECT_EQ(outside.height, 0.0f);
}
} // namespace

namespace
{
TEST(Frustum, BoundingSphereTakesEachBranch)
{
    // Far plane much wider than near: the sphere around the far diagonal holds the near corners.
    Vector3f wide[8] = {Vector3f(-1, -1, 0), Vector3f(1, -1, 0), Vector3f(1, 1, 0), Vector3f(-1, 1, 0),
                        Vector3f(-10, -10, 1), Vector3f(10, -10, 1), Vector3f(10, 10, 1), Vector3f(-10, 10, 1)};
    Vector3f center;
    float radius = 0.0f;
    // The far diagonal runs from (-10, -10) to (10, 10) at z = 1, so its midpoint is (0, 0, 1) and
    // its half-length sqrt(200), about 14.1. The near corners are only sqrt(3) from that midpoint.
    BoundingSphereOfFrustumCorners(wide, center, radius);
    EXPECT_EQ(center, Vector3f(0.0f, 0.0f, 1.0f));
    EXPECT_FLOAT_EQ(radius, std::sqrt(200.0f));

    // The far corners 5 and 7 lie within the sphere on the near edge from corner 0 to corner 3.
    Vector3f nearEdge[8] = {Vector3f(-10, -10, 0), Vector3f(10, -10, 0), Vector3f(10, 10, 0), Vector3f(-10, 10, 0),
                            Vector3f(-5, -5, 5), Vector3f(-9, -1, 1), Vector3f(5, 5, 5), Vector3f(-11, 1, 1)};
    // These corners are bent out of a true frustum to reach this case, so only centre and radius
    // are checked. Corners 5 and 7 are each sqrt(3) from the edge midpoint, well within 10.
    BoundingSphereOfFrustumCorners(nearEdge, center, radius);
    EXPECT_EQ(center, Vector3f(-10.0f, 0.0f, 0.0f));
    EXPECT_EQ(radius, 10.0f);

    // A long thin slice: neither diagonal sphere holds the other end, so the circumsphere.
    Vector3f deep[8] = {Vector3f(-1, -1, 0), Vector3f(1, -1, 0), Vector3f(1, 1, 0), Vector3f(-1, 1, 0),
                        Vector3f(-1, -1, 10), Vector3f(1, -1, 10), Vector3f(1, 1, 10), Vector3f(-1, 1, 10)};
    BoundingSphereOfFrustumCorners(deep, center, radius);
    // These four corners do not share a plane, so exactly one sphere passes through them. It is
    // centred at (0, 0, 5) with radius sqrt(27), about 5.2, just over half the length of the
    // slice.
    for (int i : {0, 3, 5, 7})
        EXPECT_NEAR(Vector3f::Magnitude(deep[i] - center), radius, 1e-4f) << i;
    EXPECT_GT(radius, 5.0f);
}
} // namespace
