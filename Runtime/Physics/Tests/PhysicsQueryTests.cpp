/*
 * Checks rays, capsule casts, body sweeps and overlap tests against small scenes of boxes and
 * spheres. Most tests use a world whose kit works out real hits, so expected distances follow from
 * the geometry; one uses the recording kit to see the exact arguments passed on. Much of the file
 * is about limits: input that has to be refused before the kit, infinite reach, and coordinates
 * near the largest float. The last test queries from inside a contact report, while an object is
 * waiting to be destroyed.
 */
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PhysicsQueries.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/Tests/PhysicsWorldFixture.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace
{
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr std::uint32_t kAllLayers = 0xFFFFFFFFu;

class QueryWorldTest : public PhysicsWorldTest
{
protected:
    // A static unit box (or sphere) named after its position, on a layer.
    Morvo::GameObject* Box(const char* name, const Vector3f& position, int layer = 0)
    {
        // The box reaches half a unit from its position, so one at x = 3 has its near face at 2.5.
        // The layer is set after the collider exists, and the layer masks below work only if the
        // collider follows that change.
        Morvo::GameObject* box = Make(name, position, {"BoxCollider"});
        box->SetLayer(layer);
        return box;
    }
    static std::int32_t ColliderID(Morvo::GameObject* gameObject)
    {
        // Hits and overlap lists name the collider's instance ID, not the one of its game object.
        return Get<Collider>(gameObject)->GetInstanceID();
    }
    static Ray AlongX() { return Ray(Vector3f(0, 0, 0), Vector3f(1, 0, 0)); }
};

TEST_F(QueryWorldTest, RaysFindTheClosestAnyAndEveryHitInTheKitsOrderAndHonourTheLayerMask)
{
    // Seen from the origin the faces lie at 2.5 and 5.5, on layers 0 and 4.
    Morvo::GameObject* near = Box("Near", Vector3f(3, 0, 0), 0);
    Morvo::GameObject* far = Box("Far", Vector3f(6, 0, 0), 4);
    ColliderRaycastHit hit;
    ASSERT_TRUE(PhysicsQueries::Raycast(AlongX(), 100.0f, hit, kAllLayers));
    EXPECT_EQ(hit.collider, ColliderID(near));
    EXPECT_NEAR(hit.distance, 2.5f, 1e-3f);
    EXPECT_NEAR(hit.point.x, 2.5f, 1e-3f);
    EXPECT_NEAR(hit.normal.x, -1.0f, 1e-3f);
    // The mask takes out the nearer box, so the ray must pass through it to the one on layer 4.
    ASSERT_TRUE(PhysicsQueries::Raycast(AlongX(), 100.0f, hit, 1u << 4));
    EXPECT_EQ(hit.collider, ColliderID(far));
    // A reach of 2 ends before the face at 2.5; the reach of 3 in the next line gets there.
    EXPECT_FALSE(PhysicsQueries::Raycast(AlongX(), 2.0f, hit, kAllLayers));
    EXPECT_TRUE(PhysicsQueries::RaycastTest(AlongX(), 3.0f, kAllLayers));
    EXPECT_FALSE(PhysicsQueries::RaycastTest(AlongX(), 100.0f, 1u << 7));
    // A direction of any length is the same ray.
    ASSERT_TRUE(PhysicsQueries::Raycast(Ray(Vector3f(0, 0, 0), Vector3f(40, 0, 0)), 100.0f, hit, kAllLayers));
    // The distance is in world units, not in multiples of the direction's length of 40.
    EXPECT_NEAR(hit.distance, 2.5f, 1e-3f);

    // Every hit, in the order the kit reports them.
    const std::vector<ColliderRaycastHit>& all = PhysicsQueries::RaycastAll(AlongX(), kInfinity, kAllLayers);
    // The same ray is put to the kit directly, in the form the query has to give it: unit
    // direction and the largest float for infinity. Comparing collider by collider shows that the
    // query neither sorts nor drops hits.
    std::vector<PhysicsRaycastHit> kitHits;
    PhysicsRay kitRay;
    kitRay.direction = Vector3f(1, 0, 0);
    PhysicsKitHost::GetKit()->RaycastAllShapes(PhysicsKitHost::GetMainScene(), kitRay, kPhysicsQueryAll, kAllLayers,
                                               FLT_MAX, kitHits);
    // Both sizes are settled before the loop, which indexes the two lists together.
    ASSERT_EQ(all.size(), 2u);
    ASSERT_EQ(kitHits.size(), 2u);
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].collider, PhysicsQueries::ColliderOfShape(*PhysicsKitHost::GetKit(), kitHits[i].shape)->GetInstanceID());
    // The next call of the same query overwrites the list the first one answered.
    const std::vector<ColliderRaycastHit>& again = PhysicsQueries::RaycastAll(AlongX(), 4.0f, kAllLayers);
    // The result is a reference to a list that the query reuses. With a reach of 4 the far box at
    // 5.5 drops out, and the older reference shows that too; a caller who needs the hits for
    // longer has to copy them.
    EXPECT_EQ(&again, &all);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].collider, ColliderID(near));
}

TEST_F(QueryWorldTest, RaysAndVolumesThatCannotBeCastHitNothingAndReachNoKit)
{
    Box("Box", Vector3f(3, 0, 0));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        Ray ray;
        float distance;
    };
    // Each row spoils one input and leaves the others valid, so a failure points to the check that
    // let it through.
    const Case cases[] = {
        {"zero direction", Ray(Vector3f(0, 0, 0), Vector3f(0, 0, 0)), 100.0f},
        {"NaN direction", Ray(Vector3f(0, 0, 0), Vector3f(nan, 0, 0)), 100.0f},
        {"infinite direction", Ray(Vector3f(0, 0, 0), Vector3f(kInfinity, 0, 0)), 100.0f},
        {"NaN origin", Ray(Vector3f(nan, 0, 0), Vector3f(1, 0, 0)), 100.0f},
        {"infinite origin", Ray(Vector3f(-kInfinity, 0, 0), Vector3f(1, 0, 0)), 100.0f},
        {"NaN distance", AlongX(), nan},
        {"negative distance", AlongX(), -5.0f},
        {"zero distance", AlongX(), 0.0f},
        {"negative infinity", AlongX(), -kInfinity},
    };
    LogCapture log;
    for (const Case& c : cases)
    {
        ColliderRaycastHit hit;
        EXPECT_FALSE(PhysicsQueries::Raycast(c.ray, c.distance, hit, kAllLayers)) << c.name;
        EXPECT_FALSE(PhysicsQueries::RaycastTest(c.ray, c.distance, kAllLayers)) << c.name;
        EXPECT_TRUE(PhysicsQueries::RaycastAll(c.ray, c.distance, kAllLayers).empty()) << c.name;
        // The capsule has both ends at the ray's origin, which makes it a sphere of radius 0.1
        // taking the same route as the ray.
        EXPECT_FALSE(PhysicsQueries::CapsuleCast(c.ray.origin, c.ray.origin, 0.1f, c.ray.direction, c.distance, hit,
                                                 kAllLayers)) << c.name;
        EXPECT_TRUE(PhysicsQueries::CapsuleCastAll(c.ray.origin, c.ray.origin, 0.1f, c.ray.direction, c.distance,
                                                   kAllLayers).empty()) << c.name;
    }
    for (float radius : {nan, -1.0f, kInfinity})
    {
        EXPECT_FALSE(PhysicsQueries::CheckSphere(Vector3f(3, 0, 0), radius, kAllLayers)) << radius;
        EXPECT_FALSE(PhysicsQueries::CheckCapsule(Vector3f(3, 0, 0), Vector3f(3, 1, 0), radius, kAllLayers)) << radius;
        EXPECT_TRUE(PhysicsQueries::OverlapSphere(Vector3f(3, 0, 0), radius, kAllLayers).empty()) << radius;
    }
    // Here the radius is good and the center is not; both have to be checked.
    EXPECT_FALSE(PhysicsQueries::CheckSphere(Vector3f(nan, 0, 0), 1.0f, kAllLayers));
    // Refused before the kit: the kit reports nothing about invalid parameters.
    EXPECT_EQ(log.CountContaining("invalid parameter"), 0);

    // The largest finite reach still finds the box, and so does a ray from far away.
    ColliderRaycastHit hit;
    EXPECT_TRUE(PhysicsQueries::Raycast(AlongX(), FLT_MAX, hit, kAllLayers));
    ASSERT_TRUE(PhysicsQueries::Raycast(Ray(Vector3f(-1e5f, 0, 0), Vector3f(1, 0, 0)), kInfinity, hit, kAllLayers));
    // Around 1e5 neighboring floats are 1/128 apart, so the tolerance of 0.05 allows for a few
    // steps of rounding.
    EXPECT_NEAR(hit.distance, 1e5f + 2.5f, 0.05f);
    EXPECT_TRUE(PhysicsQueries::CapsuleCast(Vector3f(0, 0, 0), Vector3f(0, 0.2f, 0), 0.1f, Vector3f(1, 0, 0), FLT_MAX,
                                            hit, kAllLayers));
}

// A ray from far out, or one as long as the largest float, meets the unit box at (3, 0, 0) at the
// box's own precision: the point and normal are exact, the distance as exact as a float holds it.
TEST_F(QueryWorldTest, RaysFromFarAwayMeetShapesAtTheShapesPrecision)
{
    Morvo::GameObject* box = Box("Box", Vector3f(3, 0, 0));
    const struct
    {
        const char* name;
        Ray ray;
        float distance;
        Vector3f point;
        Vector3f normal;
        // At 3e38 the 2.5 units to the face vanish in rounding, so the start's own distance from
        // zero is the expected value.
        double hitDistance;
    } cases[] = {
        {"from the far left, infinite", Ray(Vector3f(-3e38f, 0, 0), Vector3f(1, 0, 0)), kInfinity, Vector3f(2.5f, 0, 0),
         Vector3f(-1, 0, 0), 3e38},
        {"from the far left, largest float", Ray(Vector3f(-3e38f, 0, 0), Vector3f(1, 0, 0)), FLT_MAX,
         Vector3f(2.5f, 0, 0), Vector3f(-1, 0, 0), 3e38},
        {"from the far right, end overflows", Ray(Vector3f(3e38f, 0, 0), Vector3f(-1, 0, 0)), kInfinity,
         Vector3f(3.5f, 0, 0), Vector3f(1, 0, 0), 3e38},
        {"from 1e20 away", Ray(Vector3f(-1e20f, 0, 0), Vector3f(1, 0, 0)), kInfinity, Vector3f(2.5f, 0, 0),
         Vector3f(-1, 0, 0), 1e20},
        {"from 1e10 away over 2e10", Ray(Vector3f(-1e10f, 0, 0), Vector3f(1, 0, 0)), 2e10f, Vector3f(2.5f, 0, 0),
         Vector3f(-1, 0, 0), 1e10},
        {"along z from far behind", Ray(Vector3f(3.25f, 0.25f, -3e38f), Vector3f(0, 0, 1)), kInfinity,
         Vector3f(3.25f, 0.25f, -0.5f), Vector3f(0, 0, -1), 3e38},
    };
    for (const auto& c : cases)
    {
        // Names the row in the failures of the checks below.
        SCOPED_TRACE(c.name);
        ColliderRaycastHit hit;
        ASSERT_TRUE(PhysicsQueries::Raycast(c.ray, c.distance, hit, kAllLayers));
        EXPECT_EQ(hit.collider, ColliderID(box));
        // The point is held to 1e-4 while the distance may be off by a millionth of itself, which
        // is 10000 units for the ray from 1e10. Adding the distance to the origin could not give
        // such a point, since floats near 1e10 are 1024 apart; it has to be worked out close to
        // the shape.
        EXPECT_NEAR(hit.point.x, c.point.x, 1e-4f);
        EXPECT_NEAR(hit.point.y, c.point.y, 1e-4f);
        EXPECT_NEAR(hit.point.z, c.point.z, 1e-4f);
        EXPECT_NEAR(hit.normal.x, c.normal.x, 1e-4f);
        EXPECT_NEAR(hit.normal.z, c.normal.z, 1e-4f);
        EXPECT_NEAR(hit.distance, c.hitDistance, c.hitDistance * 1e-6);
        // The yes-or-no test and the list of hits must agree with the closest hit at these
        // distances too.
        EXPECT_TRUE(PhysicsQueries::RaycastTest(c.ray, c.distance, kAllLayers));
        EXPECT_EQ(PhysicsQueries::RaycastAll(c.ray, c.distance, kAllLayers).size(), 1u);
    }
    // Far out but beside the box, or ending before it: nothing.
    ColliderRaycastHit hit;
    // A height of 0.6 passes just above the box, whose top is at 0.5.
    EXPECT_FALSE(PhysicsQueries::Raycast(Ray(Vector3f(-3e38f, 0.6f, 0), Vector3f(1, 0, 0)), kInfinity, hit, kAllLayers));
    // This ray ends at about x = -1e8, well short of the face at 2.5.
    EXPECT_FALSE(PhysicsQueries::Raycast(Ray(Vector3f(-1e10f, 0, 0), Vector3f(1, 0, 0)), 9.9e9f, hit, kAllLayers));
}

// Capsules given far out (their middle beyond half the largest float) are swept and tested as near
// ones; an infinite sweep still reaches only a million units.
TEST_F(QueryWorldTest, CapsulesFarOutAreSweptAndTestedAsNearOnes)
{
    Morvo::GameObject* box = Box("Box", Vector3f(3, 0, 0));
    const struct
    {
        const char* name;
        float x;
        float direction;
        float distance;
        float pointX;
    } casts[] = {
        {"from the far left", -3e38f, 1.0f, FLT_MAX, 2.5f},
        {"from the far right", 3e38f, -1.0f, FLT_MAX, 3.5f},
    };
    for (const auto& c : casts)
    {
        SCOPED_TRACE(c.name);
        // Both ends share the far x. Their sum is 6e38 in size, beyond the largest float of about
        // 3.4e38, so a middle taken as half the sum would be infinite.
        const Vector3f bottom(c.x, 0, 0), top(c.x, 0.2f, 0), direction(c.direction, 0, 0);
        ColliderRaycastHit hit;
        ASSERT_TRUE(PhysicsQueries::CapsuleCast(bottom, top, 0.1f, direction, c.distance, hit, kAllLayers));
        EXPECT_EQ(hit.collider, ColliderID(box));
        EXPECT_NEAR(hit.point.x, c.pointX, 1e-3f);
        EXPECT_NEAR(hit.distance, 3e38, 3e38 * 1e-6);
        EXPECT_EQ(PhysicsQueries::CapsuleCastAll(bottom, top, 0.1f, direction, c.distance, kAllLayers).size(), 1u);
        // Infinity is cut to a million units, while the largest float is taken as given. The
        // infinite sweep therefore reaches less than the finite one above.
        EXPECT_FALSE(PhysicsQueries::CapsuleCast(bottom, top, 0.1f, direction, kInfinity, hit, kAllLayers));
    }
    // A capsule of one point is the sphere there, far out or not.
    const struct
    {
        Vector3f center;
        // The radii lie on both sides of the center's distance of 3e38: 1e38 falls short of the
        // box, 3.1e38 and the largest float reach it. The square of such a distance overflows a
        // float, so a comparison of float squares could not tell these rows apart.
        float radius;
        bool overlaps;
    } volumes[] = {
        {Vector3f(0, 3e38f, 0), FLT_MAX, true},
        {Vector3f(3e38f, 0, 0), 1e38f, false},
        {Vector3f(-3e38f, 0, 0), 3.1e38f, true},
    };
    for (const auto& v : volumes)
    {
        EXPECT_EQ(PhysicsQueries::CheckSphere(v.center, v.radius, kAllLayers), v.overlaps) << v.center.x;
        EXPECT_EQ(PhysicsQueries::CheckCapsule(v.center, v.center, v.radius, kAllLayers), v.overlaps) << v.center.x;
    }
}

// Adds nothing to the recording fixture but a suite name of its own.
class RecordingQueryTest : public RecordingKitWorldTest
{
};

TEST_F(RecordingQueryTest, AnInfiniteRayIsCastAsTheLargestFloatAndAnInfiniteSweepOverAMillionUnits)
{
    ColliderRaycastHit hit;
    // Drops the lines of the world's setup, so that two calls are all that remain.
    m_Recording->ClearCalls();
    PhysicsQueries::Raycast(Ray(Vector3f(0, 0, 0), Vector3f(0, 0, 2)), kInfinity, hit, 0x5u);
    PhysicsQueries::CapsuleCast(Vector3f(0, 0, 0), Vector3f(0, 1, 0), 0.5f, Vector3f(0, 0, 3), kInfinity, hit, 0x5u);
    ASSERT_EQ(m_Recording->calls.size(), 2u);
    // The direction (0, 0, 2) arrives at unit length and the infinite reach as the largest float;
    // the mask 0x5 appears as 5.
    EXPECT_EQ(m_Recording->calls[0],
              "Scene#2.RaycastClosestShape(ray((0, 0, 0), (0, 0, 1)), 3, out, 5, 3.402823e+38)");
    // A sweep takes one motion vector in place of direction and reach: the unit direction times a
    // million.
    EXPECT_EQ(m_Recording->calls[1],
              "Scene#2.LinearCapsuleSweep(capsule((0, 0, 0), (0, 1, 0), 0.5), (0, 0, 1000000), 1, 5, out)");
}

TEST_F(QueryWorldTest, CapsuleCastsAndSweepsReportTheirFractionAsADistance)
{
    Morvo::GameObject* wall = Box("Wall", Vector3f(5, 0, 0));
    Box("Behind", Vector3f(8, 0, 0));
    ColliderRaycastHit hit;
    ASSERT_TRUE(PhysicsQueries::CapsuleCast(Vector3f(0, -0.2f, 0), Vector3f(0, 0.2f, 0), 0.5f, Vector3f(1, 0, 0), 20.0f,
                                            hit, kAllLayers));
    EXPECT_EQ(hit.collider, ColliderID(wall));
    // The wall's face is at 4.5 and the capsule's front at 0.5, which leaves 4 units to travel.
    EXPECT_NEAR(hit.distance, 4.0f, 0.05f);
    // A sweep has no texture coordinate to offer, so the field must be zero and not a leftover.
    EXPECT_EQ(hit.textureCoordinate, Vector2f(0, 0));
    const std::vector<ColliderRaycastHit>& all =
        PhysicsQueries::CapsuleCastAll(Vector3f(0, -0.2f, 0), Vector3f(0, 0.2f, 0), 0.5f, Vector3f(1, 0, 0), kInfinity, kAllLayers);
    ASSERT_EQ(all.size(), 2u);
    // The box behind has its face at 7.5, so its hit comes after 7 units. The kit's fraction is of
    // a million units here and must be scaled by that length.
    EXPECT_NEAR(all[1].distance, 7.0f, 0.05f);

    // A body sweeps its own shapes, never hitting itself.
    Morvo::GameObject* mover = Make("Mover", Vector3f(0, 0, 0), {"Rigidbody", "BoxCollider"});
    // The mover is added only after the capsule casts, because it stands where they start and
    // would be in their way. Its front face is at 0.5, so the wall is again 4 units off.
    Rigidbody* body = Get<Rigidbody>(mover);
    ASSERT_TRUE(PhysicsQueries::SweepTest(*body, Vector3f(1, 0, 0), 10.0f, hit));
    EXPECT_EQ(hit.collider, ColliderID(wall));
    EXPECT_NEAR(hit.distance, 4.0f, 0.05f);
    // Two hits are the wall and the box behind it; a third would be the body's own collider.
    EXPECT_EQ(PhysicsQueries::SweepTestAll(*body, Vector3f(1, 0, 0), kInfinity).size(), 2u);
    EXPECT_FALSE(PhysicsQueries::SweepTest(*body, Vector3f(-1, 0, 0), 10.0f, hit));
    EXPECT_FALSE(PhysicsQueries::SweepTest(*body, Vector3f(0, 0, 0), 10.0f, hit));

    // A body without an actor sweeps nothing.
    auto* loose = static_cast<Rigidbody*>(ProduceObject(ClassID::Rigidbody, 0, kMemBaseObject, kCreateObjectDefault));
    // The body was produced but not put into the world; this makes sure that the case really has
    // no actor before it is tried.
    ASSERT_EQ(loose->GetActor(), nullptr);
    EXPECT_FALSE(PhysicsQueries::SweepTest(*loose, Vector3f(1, 0, 0), 10.0f, hit));
    EXPECT_TRUE(PhysicsQueries::SweepTestAll(*loose, Vector3f(1, 0, 0), 10.0f).empty());
}

TEST_F(QueryWorldTest, OverlapChecksTestEachShapeExactly)
{
    Morvo::GameObject* box = Box("Box", Vector3f(0, 0, 0));
    Morvo::GameObject* ball = Make("Ball", Vector3f(3, 0, 0), {"SphereCollider"});
    struct Case
    {
        Vector3f center;
        // At (1.5, 0, 0) the box's face and the ball's surface are both 1.0 away, so 1.1 reaches
        // both. At (0.9, 0.9, 0) the corner (0.5, 0.5) is about 0.57 away, more than the radius of
        // 0.5, although the sphere's bounds begin at 0.4.
        float radius;
        std::vector<std::int32_t> overlapping;
    };
    // (0.9, 0.9, 0) lies beside the box's corner: its bounds meet a sphere of 0.5 there, the box does not.
    const Case cases[] = {
        {Vector3f(0, 0, 0), 0.1f, {ColliderID(box)}},
        {Vector3f(1.5f, 0, 0), 1.1f, {ColliderID(box), ColliderID(ball)}},
        {Vector3f(0.9f, 0.9f, 0.0f), 0.5f, {}},
        {Vector3f(10, 0, 0), 1.0f, {}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::int32_t> found = PhysicsQueries::OverlapSphere(c.center, c.radius, kAllLayers);
        // Both lists are sorted because the order of overlaps is not part of what is tested.
        std::sort(found.begin(), found.end());
        std::vector<std::int32_t> expected = c.overlapping;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected) << c.center.x << " " << c.radius;
        // The yes-or-no check must say the same as whether the list has entries.
        EXPECT_EQ(PhysicsQueries::CheckSphere(c.center, c.radius, kAllLayers), !expected.empty());
    }
    // The capsule stands upright between the two shapes, 1.0 from either: a radius of 1.1 touches
    // them and 0.4 fits through.
    EXPECT_TRUE(PhysicsQueries::CheckCapsule(Vector3f(1.5f, 2, 0), Vector3f(1.5f, -2, 0), 1.1f, kAllLayers));
    EXPECT_FALSE(PhysicsQueries::CheckCapsule(Vector3f(1.5f, 2, 0), Vector3f(1.5f, -2, 0), 0.4f, kAllLayers));
    // The sphere lies inside the box, but the mask asks for layer 3 and the box is on layer 0.
    EXPECT_FALSE(PhysicsQueries::CheckSphere(Vector3f(0, 0, 0), 0.1f, 1u << 3));
}

TEST_F(QueryWorldTest, TriggersAppearInQueriesOnlyWhenRaycastsHitTriggers)
{
    for (bool hitTriggers : {false, true})
    {
        m_Manager->SetRaycastsHitTriggers(hitTriggers);
        Morvo::GameObject* trigger = Box("Trigger", Vector3f(3, 0, 0));
        // The collider becomes a trigger after it was made as a solid one, so the queries have to
        // notice the change.
        Get<Collider>(trigger)->SetIsTrigger(true);
        ColliderRaycastHit hit;
        EXPECT_EQ(PhysicsQueries::Raycast(AlongX(), 10.0f, hit, kAllLayers), hitTriggers);
        EXPECT_EQ(PhysicsQueries::OverlapSphere(Vector3f(3, 0, 0), 0.2f, kAllLayers).size(), hitTriggers ? 1u : 0u);
        // Removed before the next pass; a second box at the same place would spoil the count of
        // one.
        DestroyObjectImmediate(trigger);
    }
}

TEST_F(QueryWorldTest, QueriesFromReportsThatDestroyCollidersSeeTheSceneAsItIs)
{
    Morvo::GameObject* floor = Make("Floor", Vector3f(0, 0, 0), {"BoxCollider"});
    // The floor now reaches x = 5 with its top at 0.5. The ray at x = 3 therefore meets the floor
    // and misses the box, which is half a unit wide to each side.
    Get<BoxCollider>(floor)->SetSize(Vector3f(10, 1, 10));
    Morvo::GameObject* box = Make("Box", Vector3f(0, 1.2f, 0), {"Rigidbody", "BoxCollider"});
    // Without this the box's contacts would not reach the handler below.
    Listen(box);
    const Ray down(Vector3f(3, 5, 0), Vector3f(0, -1, 0));
    int queried = 0;
    OnHeardContact() = [&](Morvo::GameObject& receiver, Morvo::GameObject* other) {
        // Reports without another object, or received by something other than the box, are passed
        // over, so that the floor is the one destroyed.
        if (other == nullptr || std::string(receiver.GetName()) != "Box")
            return;
        // Deferred: the floor still answers inside the dispatch.
        DestroyObjectFromScript(other, 0.0f);
        ColliderRaycastHit hit;
        EXPECT_TRUE(PhysicsQueries::Raycast(down, 10.0f, hit, kAllLayers));
        EXPECT_FALSE(PhysicsQueries::OverlapSphere(Vector3f(0, 0, 0), 0.2f, kAllLayers).empty());
        ++queried;
    };
    // The box has to fall 0.2 units, from a bottom at 0.7 to the floor's top at 0.5, and the steps
    // leave time for that contact.
    Step(40);
    // The handler refers to locals of this test, so it must be taken off before they go away.
    OnHeardContact() = nullptr;
    // Also proves that the handler ran at all; otherwise its checks would have passed unseen.
    ASSERT_EQ(queried, 1);
    // Destroyed at once outside the dispatch: gone from every query.
    Morvo::GameObject* wall = Box("Wall", Vector3f(3, 0, 0));
    DestroyObjectImmediate(wall);
    ColliderRaycastHit hit;
    EXPECT_FALSE(PhysicsQueries::Raycast(AlongX(), 10.0f, hit, kAllLayers));
    EXPECT_TRUE(PhysicsQueries::RaycastAll(AlongX(), 10.0f, kAllLayers).empty());
}
} // namespace
