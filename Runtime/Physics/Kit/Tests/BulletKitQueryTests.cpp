/*
 * Asks the kit what rays, swept capsules, overlap volumes and bounds meet in scenes that are never
 * stepped, so the shapes stay exactly where they were made. Most tests share a row of three static
 * boxes whose group equals their index, which lets a mask pick out boxes and the expected shape be
 * looked up by index. The others build meshes, compounds or tilted boxes of their own. Queries
 * return a count or a shape and fill a result that the caller passes in, and tests check the size
 * of a result before they index into it.
 */
#include "Runtime/Physics/Kit/Tests/BulletKitFixture.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
class BulletKitQueryTest : public BulletKitTest
{
protected:
    // Three unit boxes along +x at x = 2, 4 and 6 in groups 0, 1 and 2.
    void MakeRow()
    {
        // The near faces are at x = 1.5, 3.5 and 5.5, which the expected distances below rely on.
        // The boxes are made from near to far, so creation order and distance order agree.
        for (int i = 0; i < 3; ++i)
        {
            PhysicsShapeDesc shape = BoxShape(Vector3f(0.5f, 0.5f, 0.5f));
            shape.group = i;
            row[i] = Static(shape, Vector3f(2.0f + 2.0f * i, 0, 0));
            rowShapes[i] = kit->GetShape(row[i], 0);
        }
    }

    static PhysicsRay AlongX()
    {
        PhysicsRay ray;
        ray.origin = Vector3f(0, 0, 0);
        ray.direction = Vector3f(1, 0, 0);
        return ray;
    }

    // A mesh of four points and two triangles, cooked and made; null (and a failure) when either
    // step refuses it.
    PhysicsMesh* MakeQuadMesh(const float (&points)[12], const std::uint32_t (&triangles)[6])
    {
        PhysicsCookingMesh input;
        input.points = points;
        input.pointCount = 4;
        input.triangles = triangles;
        input.triangleCount = 2;
        std::vector<std::uint8_t> stream;
        EXPECT_TRUE(kit->CookTriangleMesh(input, stream));
        // The mesh is used after stream has gone out of scope. The caller owns it and must release
        // it once no actor uses it any longer. EXPECT does not stop on failure, so a null mesh can
        // be returned and callers assert on it themselves.
        PhysicsMesh* mesh = kit->CreateTriangleMesh(stream.data(), stream.size());
        EXPECT_NE(mesh, nullptr);
        return mesh;
    }

    // Both arrays stay null until MakeRow has run.
    PhysicsActor* row[3] = {};
    PhysicsShape* rowShapes[3] = {};
};

TEST_F(BulletKitQueryTest, RaycastsHonourTheGroupMaskTheDistanceAndTheRaycastFlag)
{
    MakeRow();
    struct Case
    {
        const char* name;
        // Bit n of the mask lets group n through, so 0x6 admits groups 1 and 2 and 0x4 admits only
        // group 2.
        std::uint32_t groups;
        float maxDistance;
        int expected; // index into the row, -1 for no hit
        float distance;
    };
    const Case cases[] = {
        {"all groups", 0xFFFFFFFFu, 100.0f, 0, 1.5f},
        {"groups 1 and 2", 0x6u, 100.0f, 1, 3.5f},
        {"group 2", 0x4u, 100.0f, 2, 5.5f},
        {"no group", 0x0u, 100.0f, -1, 0.0f},
        {"too short", 0xFFFFFFFFu, 1.0f, -1, 0.0f},
    };
    for (const Case& c : cases)
    {
        PhysicsRaycastHit hit;
        PhysicsShape* shape = kit->RaycastClosestShape(scene, AlongX(), kPhysicsQueryAll, hit, c.groups, c.maxDistance);
        // The any-hit query takes the same limits as the closest-hit one and has to agree with it
        // on whether something is there.
        EXPECT_EQ(kit->RaycastAnyShape(scene, AlongX(), kPhysicsQueryAll, c.groups, c.maxDistance), c.expected >= 0) << c.name;
        if (c.expected < 0)
        {
            EXPECT_EQ(shape, nullptr) << c.name;
            // On a miss nothing has filled hit, so the checks below would have no meaning.
            continue;
        }
        EXPECT_EQ(shape, rowShapes[c.expected]) << c.name;
        EXPECT_NEAR(hit.distance, c.distance, 1e-3f) << c.name;
        EXPECT_NEAR(hit.normal.x, -1.0f, 1e-3f) << c.name;
        // The ray starts at the origin and runs along +x with unit length, so the hit's x is the
        // distance itself.
        EXPECT_NEAR(hit.point.x, c.distance, 1e-3f) << c.name;
    }
    // Dynamic-only queries skip static shapes; a shape that refuses raycasts is passed through.
    PhysicsRaycastHit hit;
    EXPECT_EQ(kit->RaycastClosestShape(scene, AlongX(), kPhysicsQueryDynamic, hit, ~0u, 100.0f), nullptr);
    kit->SetShapeFlags(rowShapes[0], kPhysicsShapeDisableRaycasting);
    EXPECT_EQ(kit->RaycastClosestShape(scene, AlongX(), kPhysicsQueryAll, hit, ~0u, 100.0f), rowShapes[1]);

    std::vector<PhysicsRaycastHit> hits;
    // The first box still refuses raycasts from the lines above, so two hits are left of three,
    // nearest first.
    EXPECT_EQ(kit->RaycastAllShapes(scene, AlongX(), kPhysicsQueryAll, ~0u, 100.0f, hits), 2);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].shape, rowShapes[1]);
    EXPECT_EQ(hits[1].shape, rowShapes[2]);
    EXPECT_LT(hits[0].distance, hits[1].distance);
}

// A mesh whose triangles are too large for the contact tests (a ground with vertices at 1e10) lets
// bodies through: it is made, rays meet it, and the kit says why bodies will not.
TEST_F(BulletKitQueryTest, AMeshTooLargeForContactsIsMadeAndSaidSo)
{
    // The size that counts is the one after scaling. Sides of 1e9 pass without a message and sides
    // of 2e10 do not, whether the size comes from the points or from meshScale: a square with
    // sides of 2 scaled by 1e10 is reported too.
    struct Case
    {
        const char* name;
        float half;
        Vector3f scale;
        bool reported;
    };
    const Case cases[] = {
        {"a unit square", 1.0f, Vector3f(1, 1, 1), false},
        {"sides of 1e9", 5e8f, Vector3f(1, 1, 1), false},
        {"sides of 2e10", 1e10f, Vector3f(1, 1, 1), true},
        {"a unit square scaled by 1e10", 1.0f, Vector3f(1e10f, 1, 1e10f), true},
    };
    for (const Case& c : cases)
    {
        const float h = c.half;
        const float points[] = {-h, 0, -h, h, 0, -h, h, 0, h, -h, 0, h};
        // This order of the corners makes both triangles face up, towards the ray that comes down
        // on them.
        const std::uint32_t triangles[] = {0, 2, 1, 0, 3, 2};
        PhysicsMesh* mesh = MakeQuadMesh(points, triangles);
        ASSERT_NE(mesh, nullptr) << c.name;
        PhysicsShapeDesc shape;
        shape.kind = kPhysicsShapeTriangleMesh;
        shape.mesh = mesh;
        shape.meshScale = c.scale;
        // Clearing after the mesh is made means that only messages from making the actor are
        // searched.
        output.codes.clear();
        output.messages.clear();
        PhysicsActor* ground = Static(shape, Vector3f(0, 0, 0));
        ASSERT_NE(ground, nullptr) << c.name;
        const bool reported = std::find_if(output.messages.begin(), output.messages.end(), [](const std::string& m) {
                                  return m.find("too large for contacts") != std::string::npos;
                              }) != output.messages.end();
        EXPECT_EQ(reported, c.reported) << c.name;
        PhysicsRay ray;
        // The point x = z = 0.25 lies inside even the smallest square, and on the diagonal that
        // the two triangles share, so the ray must not slip through between them.
        ray.origin = Vector3f(0.25f, 5, 0.25f);
        ray.direction = Vector3f(0, -1, 0);
        PhysicsRaycastHit hit;
        EXPECT_EQ(kit->RaycastClosestShape(scene, ray, kPhysicsQueryAll, hit, ~0u, 10.0f), kit->GetShape(ground, 0))
            << c.name;
        // The actor's shape uses the mesh, so the actor goes first.
        kit->ReleaseActor(scene, ground);
        kit->ReleaseTriangleMesh(mesh);
    }
}

// The coordinates weigh a triangle's second and third corners: point = p0 + u (p1 - p0) + v (p2 -
// p0). For (1.5, 0.5) on the corners (0, 0), (2, 0), (2, 2) this gives 2v = 0.5 and 2u + 2v = 1.5,
// so v = 0.25 and u = 0.5. The second case swaps the two values, so mixing up u and v would show.
TEST_F(BulletKitQueryTest, TriangleMeshRaycastGivesFaceIndexAndBarycentricCoordinates)
{
    // Two triangles forming the square [0, 2] x [0, 2] at z = 0.
    const float points[] = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0};
    const std::uint32_t triangles[] = {0, 1, 2, 0, 2, 3};
    PhysicsMesh* mesh = MakeQuadMesh(points, triangles);
    ASSERT_NE(mesh, nullptr);
    PhysicsShapeDesc shape;
    shape.kind = kPhysicsShapeTriangleMesh;
    shape.mesh = mesh;
    PhysicsActor* actor = Static(shape, Vector3f(0, 0, 0));
    ASSERT_NE(actor, nullptr);

    struct Case
    {
        const char* name;
        float x, y;
        std::uint32_t face;
        float u, v;
    };
    const Case cases[] = {{"first triangle", 1.5f, 0.5f, 0, 0.5f, 0.25f}, {"second triangle", 0.5f, 1.5f, 1, 0.25f, 0.5f}};
    for (const Case& c : cases)
    {
        PhysicsRay ray;
        ray.origin = Vector3f(c.x, c.y, 5);
        ray.direction = Vector3f(0, 0, -1);
        PhysicsRaycastHit hit;
        ASSERT_EQ(kit->RaycastClosestShape(scene, ray, kPhysicsQueryAll, hit, ~0u, 10.0f), kit->GetShape(actor, 0)) << c.name;
        EXPECT_EQ(hit.faceIndex, c.face) << c.name;
        EXPECT_NEAR(hit.u, c.u, 1e-3f) << c.name;
        EXPECT_NEAR(hit.v, c.v, 1e-3f) << c.name;
        EXPECT_NEAR(hit.distance, 5.0f, 1e-3f) << c.name;
        // Either sign passes, so the test does not depend on which side of the mesh the normal
        // points to.
        EXPECT_NEAR(std::fabs(hit.normal.z), 1.0f, 1e-3f) << c.name;
    }
    kit->ReleaseActor(scene, actor);
    kit->ReleaseTriangleMesh(mesh);
    EXPECT_TRUE(output.codes.empty());
}

// The sweep moves the capsule along a vector of length 10, and fraction is the part covered at the
// first touch: (1.5 - 0.25) / 10 = 0.125. With the closest flag one hit comes back, with no flags
// all of them in order.
TEST_F(BulletKitQueryTest, CapsuleSweepsFindTheClosestOrAllHitsInOrder)
{
    MakeRow();
    PhysicsCapsule capsule;
    capsule.point0 = Vector3f(0, -0.2f, 0);
    capsule.point1 = Vector3f(0, 0.2f, 0);
    capsule.radius = 0.25f;
    std::vector<PhysicsSweepHit> hits;
    EXPECT_EQ(kit->LinearCapsuleSweep(scene, capsule, Vector3f(10, 0, 0), kPhysicsSweepClosest, ~0u, hits), 1);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].shape, rowShapes[0]);
    EXPECT_NEAR(hits[0].fraction, (1.5f - 0.25f) / 10.0f, 0.01f);
    EXPECT_EQ(kit->LinearCapsuleSweep(scene, capsule, Vector3f(10, 0, 0), 0, ~0u, hits), 3);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[2].shape, rowShapes[2]);
    // The vector still holds three hits from the call before. Finding the second box at index 0
    // shows that a query replaces old results instead of adding to them.
    EXPECT_EQ(kit->LinearCapsuleSweep(scene, capsule, Vector3f(10, 0, 0), 0, 0x2u, hits), 1);
    EXPECT_EQ(hits[0].shape, rowShapes[1]);
}

// The boxes stand at x = 1 to 70.5, so a sweep of 100 crosses all 140, more than the limit. The
// hits that are kept must still be sorted, and equal fractions are allowed.
TEST_F(BulletKitQueryTest, CapsuleSweepKeepsAtMost128Hits)
{
    for (int i = 0; i < 140; ++i)
        Static(BoxShape(Vector3f(0.1f, 0.5f, 0.5f)), Vector3f(1.0f + 0.5f * i, 0, 0));
    PhysicsCapsule capsule;
    capsule.radius = 0.1f;
    std::vector<PhysicsSweepHit> hits;
    EXPECT_EQ(kit->LinearCapsuleSweep(scene, capsule, Vector3f(100, 0, 0), 0, ~0u, hits), kPhysicsMaxSweepHits);
    for (std::size_t i = 1; i < hits.size(); ++i)
        EXPECT_LE(hits[i - 1].fraction, hits[i].fraction);
}

// The sphere's centre is 0.5 from the faces of both neighbours, so a radius of 0.6 reaches two
// boxes and 0.4 reaches none. The mask 0x5 leaves out the middle box of the three that the capsule
// runs through.
TEST_F(BulletKitQueryTest, OverlapsOfSphereCapsuleAndBoxHonourTheGroupMask)
{
    MakeRow();
    std::vector<PhysicsShape*> found;
    EXPECT_EQ(kit->OverlapSphereShapes(scene, Vector3f(3, 0, 0), 0.6f, kPhysicsQueryAll, ~0u, found), 2);
    EXPECT_EQ(kit->OverlapSphereShapes(scene, Vector3f(3, 0, 0), 0.6f, kPhysicsQueryAll, 0x2u, found), 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], rowShapes[1]);
    EXPECT_EQ(kit->OverlapSphereShapes(scene, Vector3f(3, 0, 0), 0.4f, kPhysicsQueryAll, ~0u, found), 0);

    PhysicsCapsule capsule;
    capsule.point0 = Vector3f(2, 0, 0);
    capsule.point1 = Vector3f(6, 0, 0);
    capsule.radius = 0.1f;
    EXPECT_EQ(kit->OverlapCapsuleShapes(scene, capsule, kPhysicsQueryAll, ~0u, found), 3);
    EXPECT_EQ(kit->OverlapCapsuleShapes(scene, capsule, kPhysicsQueryAll, 0x5u, found), 2);

    // The box spans x = 3.8 to 6.2 and so cuts into the faces at 4.5 and 5.5. After the quarter
    // turn its long side lies along z and it spans only 4.9 to 5.1.
    EXPECT_EQ(kit->OverlapBoxShapes(scene, Vector3f(5, 0, 0), Vector3f(1.2f, 0.1f, 0.1f), Quaternionf::Identity(),
                                    kPhysicsQueryAll, ~0u, found), 2);
    // Turned a quarter about y the same box no longer reaches either neighbour.
    const float s = std::sqrt(0.5f);
    EXPECT_EQ(kit->OverlapBoxShapes(scene, Vector3f(5, 0, 0), Vector3f(1.2f, 0.1f, 0.1f), Quaternionf(0, s, 0, s),
                                    kPhysicsQueryAll, ~0u, found), 0);
    // The flag that refuses raycasts hides a shape from overlap queries as well, so the capsule
    // now finds two boxes where it found three.
    kit->SetShapeFlags(rowShapes[0], kPhysicsShapeDisableRaycasting);
    EXPECT_EQ(kit->OverlapCapsuleShapes(scene, capsule, kPhysicsQueryAll, ~0u, found), 2);
}

TEST_F(BulletKitQueryTest, BoundsOverlapFindsShapesByTheirOwnBoundsInCreationOrderUpToTheLimit)
{
    MakeRow();
    // One actor with two boxes far apart: the actor's bounds meet the query, only one shape's do.
    PhysicsShapeDesc shapes[2] = {BoxShape(Vector3f(0.5f, 0.5f, 0.5f)), BoxShape(Vector3f(0.5f, 0.5f, 0.5f))};
    shapes[0].localPose.position = Vector3f(0, 10, 0);
    shapes[1].localPose.position = Vector3f(0, -10, 0);
    PhysicsActorDesc pair;
    pair.shapes = shapes;
    pair.shapeCount = 2;
    PhysicsActor* compound = kit->CreateActor(scene, pair);
    ASSERT_NE(compound, nullptr);
    std::vector<PhysicsShape*> found;
    const PhysicsBounds lower{Vector3f(-1, -11, -1), Vector3f(1, -9, 1)};
    ASSERT_EQ(kit->OverlapBoundsShapes(scene, lower, kPhysicsQueryAll, ~0u, 256, found), 1);
    EXPECT_EQ(found[0], kit->GetShape(compound, 1));

    // The bounds of the two-box actor as a whole cross this query too, between x = 0 and 0.5, but
    // its boxes sit at y = 10 and -10. Testing actors instead of shapes would find more than
    // three.
    const PhysicsBounds alongRow{Vector3f(0, -0.1f, -0.1f), Vector3f(7, 0.1f, 0.1f)};
    ASSERT_EQ(kit->OverlapBoundsShapes(scene, alongRow, kPhysicsQueryAll, ~0u, 256, found), 3);
    EXPECT_EQ(found, (std::vector<PhysicsShape*>{rowShapes[0], rowShapes[1], rowShapes[2]}));
    // With a limit of 2 the first two boxes made are kept. A limit of 0, further down, is legal
    // and finds nothing.
    ASSERT_EQ(kit->OverlapBoundsShapes(scene, alongRow, kPhysicsQueryAll, ~0u, 2, found), 2);
    EXPECT_EQ(found, (std::vector<PhysicsShape*>{rowShapes[0], rowShapes[1]}));
    EXPECT_EQ(kit->OverlapBoundsShapes(scene, alongRow, kPhysicsQueryAll, 0x6u, 256, found), 2);
    EXPECT_EQ(kit->OverlapBoundsShapes(scene, alongRow, kPhysicsQueryDynamic, ~0u, 256, found), 0);
    EXPECT_EQ(kit->OverlapBoundsShapes(scene, alongRow, kPhysicsQueryAll, ~0u, 0, found), 0);
    // An inverted box holds nothing; a non-finite one is refused at the boundary.
    EXPECT_EQ(kit->OverlapBoundsShapes(scene, PhysicsBounds{alongRow.max, alongRow.min}, kPhysicsQueryAll, ~0u, 256, found), 0);
    const float nan = std::nanf("");
    EXPECT_EQ(kit->OverlapBoundsShapes(scene, PhysicsBounds{Vector3f(nan, 0, 0), alongRow.max}, kPhysicsQueryAll, ~0u, 256, found), 0);
    EXPECT_TRUE(found.empty());
}

// The shape's offset of 1 adds to the actor's position of 10, so the box is centred at x = 11 and
// spans 10 to 12, with its top at y = 2. The distances, the sphere tests and the bounds all follow
// from these numbers.
TEST_F(BulletKitQueryTest, AShapesOwnRaycastSphereTestAndWorldBounds)
{
    PhysicsShapeDesc shape = BoxShape(Vector3f(1, 2, 3));
    shape.localPose.position = Vector3f(1, 0, 0);
    PhysicsActor* actor = Static(shape, Vector3f(10, 0, 0));
    Static(BoxShape(Vector3f(1, 1, 1)), Vector3f(5, 0, 0)); // in front, ignored by the shape's own test
    PhysicsShape* own = kit->GetShape(actor, 0);
    PhysicsRaycastHit hit;
    PhysicsRay ray;
    ray.direction = Vector3f(1, 0, 0);
    ASSERT_TRUE(kit->RaycastShape(own, ray, 3.4028235e38f, hit));
    EXPECT_EQ(hit.shape, own);
    EXPECT_NEAR(hit.distance, 10.0f, 1e-3f);
    // A limit of 9 ends before the face at 10. The box in between spans 4 to 6 and must not be
    // taken for a hit either.
    EXPECT_FALSE(kit->RaycastShape(own, ray, 9.0f, hit));
    // The sphere's centre is 0.4 above the top here and 0.6 above it in the next line, on either
    // side of its radius of 0.5.
    EXPECT_TRUE(kit->ShapeOverlapsSphere(own, Vector3f(11, 2.4f, 0), 0.5f));
    EXPECT_FALSE(kit->ShapeOverlapsSphere(own, Vector3f(11, 2.6f, 0), 0.5f));
    const PhysicsBounds bounds = kit->GetShapeWorldBounds(own);
    EXPECT_NEAR(bounds.min.x, 10.0f, 1e-4f);
    EXPECT_NEAR(bounds.max.x, 12.0f, 1e-4f);
    EXPECT_NEAR(bounds.min.y, -2.0f, 1e-4f);
    EXPECT_NEAR(bounds.max.z, 3.0f, 1e-4f);
}
} // namespace

// A wide floor answers rays as exactly as a small box: suspension rays read the distance's noise as
// spring speed, so millimetres off on a floor hundreds of metres wide make a car on it rock. The
// tilted box checks that the exact answer follows the box's rotation.
TEST_F(BulletKitQueryTest, RaysMeetWideAndTiltedBoxesExactly)
{
    // The half height of 0.5 and the centre at -0.5 put the floor's top at y = 0, so a ray's
    // distance must equal the height it starts from.
    PhysicsActor* floor = Static(BoxShape(Vector3f(500, 0.5f, 500)), Vector3f(0, -0.5f, 0));
    const struct
    {
        float x, z, height;
    } rays[] = {{0.0f, 0.0f, 0.5f}, {-1.3f, 1.5f, 0.6999f}, {0.9f, -1.5f, 0.61234f}, {123.4f, -321.7f, 0.45f}};
    for (const auto& r : rays)
    {
        PhysicsRay ray;
        ray.origin = Vector3f(r.x, r.height, r.z);
        ray.direction = Vector3f(0, -1, 0);
        PhysicsRaycastHit hit;
        ASSERT_EQ(kit->RaycastClosestShape(scene, ray, kPhysicsQueryAll, hit, ~0u, 1.0f), kit->GetShape(floor, 0));
        EXPECT_NEAR(hit.distance, r.height, 2e-6f) << r.x;
        EXPECT_NEAR(hit.point.y, 0.0f, 2e-6f) << r.x;
        EXPECT_NEAR(hit.normal.y, 1.0f, 1e-6f) << r.x;
    }

    const float turn = 30.0f * 3.14159265f / 180.0f;
    PhysicsActorDesc tilted;
    const PhysicsShapeDesc box = BoxShape(Vector3f(1, 1, 1));
    tilted.pose.position = Vector3f(0, 10, 0);
    // A quaternion takes half the angle, so this is a turn of 30 degrees about z.
    tilted.pose.rotation = Quaternionf(0, 0, std::sin(0.5f * turn), std::cos(0.5f * turn));
    tilted.shapes = &box;
    tilted.shapeCount = 1;
    PhysicsActor* block = kit->CreateActor(scene, tilted);
    PhysicsRay ray;
    ray.origin = Vector3f(0, 13, 0);
    ray.direction = Vector3f(0, -1, 0);
    PhysicsRaycastHit hit;
    ASSERT_EQ(kit->RaycastClosestShape(scene, ray, kPhysicsQueryAll, hit, ~0u, 10.0f), kit->GetShape(block, 0));
    // The tilted top face is 1 from the centre along its normal, which is 1 / cos 30 = 1.1547
    // straight up. The ray starts 3 above the centre and so travels about 1.845. The normal leans
    // to (-0.5, 0.866).
    EXPECT_NEAR(hit.distance, 3.0f - 1.0f / std::cos(turn), 1e-5f);
    EXPECT_NEAR(hit.normal.x, -std::sin(turn), 1e-5f);
    EXPECT_NEAR(hit.normal.y, std::cos(turn), 1e-5f);
}
