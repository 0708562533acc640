/*
 * Checks the body helpers that are built on top of the physics kit: closest point, explosion force
 * and mass distribution. Most tests make real actors in a Bullet scene, call a helper and read the
 * result back through the kit. The kinematic test uses a recording kit instead, because it has to
 * see which calls were made.
 */
#include "Runtime/Physics/Kit/RecordingPhysicsKit.h"
#include "Runtime/Physics/RigidbodyKit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
class RigidbodyKitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kit = CreateBulletPhysicsKit(nullptr);
        scene = kit->CreateScene(PhysicsSceneDesc()); // no gravity
    }
    void TearDown() override { DestroyBulletPhysicsKit(kit); }

    // A unit cube of mass 1 at the position.
    PhysicsActor* Cube(const Vector3f& position, std::uint32_t shapeFlags = 0)
    {
        // The actor descriptor only points at this local, so the shape has to outlive the
        // CreateActor call below.
        PhysicsShapeDesc shape;
        // These are half extents: the cube's faces lie 0.5 from its centre.
        shape.boxDimensions = Vector3f(0.5f, 0.5f, 0.5f);
        shape.flags = shapeFlags;
        PhysicsActorDesc desc;
        desc.hasBody = true;
        desc.pose.position = position;
        desc.shapes = &shape;
        desc.shapeCount = 1;
        return kit->CreateActor(scene, desc);
    }

    // Made anew for each test in SetUp and destroyed in TearDown, so no actor carries over between
    // tests.
    PhysicsKit* kit = nullptr;
    PhysicsScene* scene = nullptr;
};

TEST_F(RigidbodyKitTest, ClosestPointOnBoundsOfShapesOrTheCentreOfMass)
{
    PhysicsActor* cube = Cube(Vector3f(0, 0, 0));
    Vector3f point;
    float d2 = 0.0f;
    // The x coordinate is held to the face at 0.5 while y = 0.25 is already within the cube, which
    // leaves a distance of 3 - 0.5 = 2.5. The result is the squared distance.
    RigidbodyKit::ClosestPointOnBounds(*kit, cube, Vector3f(3, 0.25f, 0), point, d2);
    EXPECT_EQ(point, Vector3f(0.5f, 0.25f, 0));
    EXPECT_FLOAT_EQ(d2, 2.5f * 2.5f);
    RigidbodyKit::ClosestPointOnBounds(*kit, cube, Vector3f(0.1f, 0.2f, 0.3f), point, d2);
    EXPECT_EQ(point, Vector3f(0.1f, 0.2f, 0.3f)) << "inside: its own closest point";
    EXPECT_EQ(d2, 0.0f);

    // A body without shapes has no bounds, so its centre of mass stands in for them: (3 - 1)
    // squared is 4.
    PhysicsActorDesc bare;
    bare.hasBody = true;
    bare.pose.position = Vector3f(1, 1, 1);
    PhysicsActor* empty = kit->CreateActor(scene, bare);
    RigidbodyKit::ClosestPointOnBounds(*kit, empty, Vector3f(1, 3, 1), point, d2);
    EXPECT_EQ(point, Vector3f(1, 1, 1));
    EXPECT_FLOAT_EQ(d2, 4.0f);
}

TEST_F(RigidbodyKitTest, ExplosionForcesFollowDistanceAndDirection)
{
    // Distance is measured to the cube's near face at x = -0.5, not to its centre. From -2.5 it is
    // 2, so a radius of 4 leaves 1 - 2 / 4 = half the force; from -10.5 it is 10, beyond the
    // radius. Inside the bounds the distance is 0 and gives no direction, so the full force goes
    // up.
    const struct
    {
        const char* name;
        Vector3f explosion;
        float radius;
        float upwards;
        Vector3f velocity; // after an impulse of 10 on mass 1
    } cases[] = {
        {"radius 0: full force", Vector3f(-5.5f, 0, 0), 0.0f, 0.0f, Vector3f(10, 0, 0)},
        {"half the radius away: half", Vector3f(-2.5f, 0, 0), 4.0f, 0.0f, Vector3f(5, 0, 0)},
        {"out of reach: nothing", Vector3f(-10.5f, 0, 0), 4.0f, 0.0f, Vector3f(0, 0, 0)},
        {"inside the bounds: upwards", Vector3f(0, 0, 0), 4.0f, 0.0f, Vector3f(0, 10, 0)},
    };
    for (const auto& c : cases)
    {
        // Each case needs a body at rest, since impulses on a shared cube would add up.
        PhysicsActor* cube = Cube(Vector3f(0, 0, 0));
        RigidbodyKit::AddExplosionForce(*kit, cube, 10.0f, c.explosion, c.radius, c.upwards, kPhysicsImpulse);
        const Vector3f v = kit->GetLinearVelocity(cube);
        EXPECT_NEAR(v.x, c.velocity.x, 1e-4f) << c.name;
        EXPECT_NEAR(v.y, c.velocity.y, 1e-4f) << c.name;
        EXPECT_NEAR(v.z, c.velocity.z, 1e-4f) << c.name;
        kit->ReleaseActor(scene, cube);
    }
    // The upwards modifier lowers the explosion, so the push gains an upward part.
    PhysicsActor* cube = Cube(Vector3f(0, 0, 0));
    RigidbodyKit::AddExplosionForce(*kit, cube, 10.0f, Vector3f(-3, 0, 0), 0.0f, 3.0f, kPhysicsImpulse);
    EXPECT_GT(kit->GetLinearVelocity(cube).y, 1.0f);
    EXPECT_GT(kit->GetLinearVelocity(cube).x, 1.0f);
}

TEST_F(RigidbodyKitTest, KinematicBodiesIgnoreExplosions)
{
    RecordingPhysicsKit recording;
    PhysicsActor* actor = recording.CreateActor(recording.CreateScene(PhysicsSceneDesc()), PhysicsActorDesc());
    // The canned answer is what makes this actor kinematic; its descriptor asks for nothing
    // special.
    recording.SetAnswer("Actor.GetBodyFlags", static_cast<std::uint32_t>(kPhysicsBodyKinematic));
    recording.ClearCalls();
    RigidbodyKit::AddExplosionForce(recording, actor, 10.0f, Vector3f(0, 0, 0), 1.0f, 0.0f, kPhysicsForce);
    // Reading the flags is the only call allowed: the helper must return before it asks for bounds
    // or adds a force.
    EXPECT_EQ(recording.calls, std::vector<std::string>{"Actor#1.GetBodyFlags()"});
}

TEST_F(RigidbodyKitTest, MassIgnoresTriggers)
{
    PhysicsActor* trigger = Cube(Vector3f(0, 0, 0), kPhysicsTriggerEnable);
    // With only a trigger there is no volume to derive mass from, so the mass is set directly,
    // with a unit inertia tensor and the centre of mass at the body's origin.
    RigidbodyKit::UpdateMassDistribution(*kit, trigger, 3.0f);
    EXPECT_EQ(kit->GetMass(trigger), 3.0f);
    EXPECT_EQ(kit->GetMassSpaceInertiaTensor(trigger), Vector3f(1, 1, 1));
    EXPECT_EQ(kit->GetCenterOfMassLocalPose(trigger).position, Vector3f(0, 0, 0));

    PhysicsActor* solid = Cube(Vector3f(5, 0, 0));
    RigidbodyKit::UpdateMassDistribution(*kit, solid, 3.0f);
    EXPECT_NEAR(kit->GetMass(solid), 3.0f, 1e-5f);
    // A solid cube of side s has inertia m * s * s / 6, here 3 * 1 / 6 = 0.5.
    EXPECT_NEAR(kit->GetMassSpaceInertiaTensor(solid).x, 3.0f / 6.0f, 1e-4f) << "a cube's inertia";
}
} // namespace
