/*
 * Feeds bad and borderline input to the physics kit and checks that each refusal leaves the world
 * as it was. Shape descriptions run through one shared table against the Bullet kit and the
 * recording kit, so both must draw the line in the same place. Body setters, null objects,
 * parameters, mass computation and mesh cooking follow. Refusals are mostly observed through the
 * fixture's output, whose list of error codes grows during a test, so checks compare its length
 * before and after a call. Mesh tests cook a stream first, then create a mesh from it, then a
 * shape that refers to the mesh, and release in the opposite order.
 */
#include "Runtime/Physics/Kit/PhysicsCookedMesh.h"
#include "Runtime/Physics/Kit/RecordingPhysicsKit.h"
#include "Runtime/Physics/Kit/Tests/BulletKitFixture.h"

#include <cmath>
#include <functional>
#include <limits>

namespace
{
// NaN compares false with every number, so a check such as "value < 0" lets it pass, while
// infinity passes a plain "value > 0". The tables use both because they get past different checks.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct ShapeCase
{
    const char* name;
    // Edits a fresh valid box, so cases don't add up. A sphere or capsule case sets only its kind
    // and the measurement under test; the accepted capsule height also needs the radius left by
    // BoxShape to be valid.
    std::function<void(PhysicsShapeDesc&)> change;
    bool accepted;
};

// Builds the table once and hands out a reference, so both loops of the test see identical cases.
// Several rows pin a limit from both sides: group 31 passes and 32 fails, skin width -1 passes as
// a special value while -0.5 fails. A box may have a zero dimension, but a sphere radius or
// capsule height must be above zero, even if only 0.00001.
const std::vector<ShapeCase>& ShapeCases()
{
    static const std::vector<ShapeCase> cases = {
        {"plain box", [](PhysicsShapeDesc&) {}, true},
        {"zero box dimension", [](PhysicsShapeDesc& d) { d.boxDimensions.y = 0.0f; }, true},
        {"skin width -1", [](PhysicsShapeDesc& d) { d.skinWidth = -1.0f; }, true},
        {"skin width 0", [](PhysicsShapeDesc& d) { d.skinWidth = 0.0f; }, true},
        {"group 31", [](PhysicsShapeDesc& d) { d.group = 31; }, true},
        {"infinite position", [](PhysicsShapeDesc& d) { d.localPose.position.x = kInfinity; }, false},
        {"NaN rotation", [](PhysicsShapeDesc& d) { d.localPose.rotation.y = kNaN; }, false},
        {"group 32", [](PhysicsShapeDesc& d) { d.group = 32; }, false},
        {"negative group", [](PhysicsShapeDesc& d) { d.group = -1; }, false},
        {"unknown kind", [](PhysicsShapeDesc& d) { d.kind = kPhysicsShapeKindCount; }, false},
        {"material 0xFFFF", [](PhysicsShapeDesc& d) { d.materialIndex = 0xFFFF; }, false},
        {"skin width -0.5", [](PhysicsShapeDesc& d) { d.skinWidth = -0.5f; }, false},
        {"skin width NaN", [](PhysicsShapeDesc& d) { d.skinWidth = kNaN; }, false},
        {"negative box dimension", [](PhysicsShapeDesc& d) { d.boxDimensions.z = -0.1f; }, false},
        {"infinite box dimension", [](PhysicsShapeDesc& d) { d.boxDimensions.x = kInfinity; }, false},
        {"NaN box dimension", [](PhysicsShapeDesc& d) { d.boxDimensions.x = kNaN; }, false},
        {"sphere radius 0", [](PhysicsShapeDesc& d) { d.kind = kPhysicsShapeSphere; d.radius = 0.0f; }, false},
        {"sphere radius infinite", [](PhysicsShapeDesc& d) { d.kind = kPhysicsShapeSphere; d.radius = kInfinity; }, false},
        {"sphere radius 0.00001", [](PhysicsShapeDesc& d) { d.kind = kPhysicsShapeSphere; d.radius = 0.00001f; }, true},
        {"capsule radius negative", [](PhysicsShapeDesc& d) { d.kind = kPhysicsShapeCapsule; d.radius = -1.0f; }, false},
        {"capsule height 0", [](PhysicsShapeDesc& d) { d.kind = kPhysicsShapeCapsule; d.height = 0.0f; }, false},
        {"capsule height NaN", [](PhysicsShapeDesc& d) { d.kind = kPhysicsShapeCapsule; d.height = kNaN; }, false},
        {"capsule height 0.00001", [](PhysicsShapeDesc& d) { d.kind = kPhysicsShapeCapsule; d.height = 0.00001f; }, true},
    };
    return cases;
}

// The same table on both kits: the recording kit refuses what the real one does.
TEST_F(BulletKitTest, ShapeDescriptionsAreCheckedAtTheBoundaryOfBothKits)
{
    // This actor starts with one box, which is the baseline of 1 for the shape count below.
    PhysicsActor* actor = Static(BoxShape(Vector3f(1, 1, 1)), Vector3f(0, 0, 0));
    RecordingPhysicsKit recording;
    PhysicsActor* recordedActor = recording.CreateActor(recording.CreateScene(PhysicsSceneDesc()), PhysicsActorDesc());
    for (const ShapeCase& c : ShapeCases())
    {
        PhysicsShapeDesc desc = BoxShape(Vector3f(1, 1, 1));
        c.change(desc);
        // The output keeps errors from earlier cases, so each case measures its own growth rather
        // than an absolute count.
        const std::size_t errorsBefore = output.codes.size();
        PhysicsShape* shape = kit->CreateShape(actor, desc);
        EXPECT_EQ(shape != nullptr, c.accepted) << c.name;
        EXPECT_EQ(recording.CreateShape(recordedActor, desc) != nullptr, c.accepted) << c.name;
        if (!c.accepted)
        {
            // An assertion that stops the test, because back() on an empty list would be undefined
            // behaviour in the next check.
            ASSERT_EQ(output.codes.size(), errorsBefore + 1) << c.name;
            EXPECT_EQ(output.codes.back(), kPhysicsErrorInvalidParameter) << c.name;
            // The count is still 1 only because accepted shapes are released at the end of each
            // pass.
            EXPECT_EQ(kit->GetShapeCount(actor), 1) << c.name << ": nothing reached the world";
        }
        if (shape != nullptr)
            kit->ReleaseShape(actor, shape);
    }
    // The same descriptions inside an actor description refuse the whole actor.
    for (const ShapeCase& c : ShapeCases())
    {
        PhysicsShapeDesc desc = BoxShape(Vector3f(1, 1, 1));
        c.change(desc);
        // Accepted actors stay in the scene, so the count is taken again for each case instead of
        // once before the loop.
        const int actorsBefore = kit->GetActorCount(scene);
        PhysicsActor* created = Static(desc, Vector3f(0, 5, 0));
        EXPECT_EQ(created != nullptr, c.accepted) << c.name;
        // A refused shape must not leave an actor without shapes behind: the count grows by one or
        // not at all.
        EXPECT_EQ(kit->GetActorCount(scene), actorsBefore + (c.accepted ? 1 : 0)) << c.name;
    }
}

TEST_F(BulletKitTest, NonFiniteBodyValuesAreRefusedAndLeaveTheBodyAsItWas)
{
    PhysicsActor* body = Dynamic(SphereShape(0.5f), Vector3f(0, 10, 0), 2.0f);
    // Read back rather than computed, so the comparison at the end can be exact.
    const Vector3f inertia = kit->GetMassSpaceInertiaTensor(body);
    struct Case
    {
        const char* name;
        std::function<void()> call;
    };
    // The bad component sits in x, y or z depending on the case, so a check of a single axis would
    // not pass them all. The last two cases are finite but still invalid: a force mode outside the
    // known ones and a mass below zero.
    const Case cases[] = {
        {"NaN mass", [&] { kit->SetMass(body, kNaN); }},
        {"infinite mass", [&] { kit->SetMass(body, kInfinity); }},
        {"NaN inertia", [&] { kit->SetMassSpaceInertiaTensor(body, Vector3f(1, kNaN, 1)); }},
        {"infinite velocity", [&] { kit->SetLinearVelocity(body, Vector3f(kInfinity, 0, 0)); }},
        {"NaN angular velocity", [&] { kit->SetAngularVelocity(body, Vector3f(0, 0, kNaN)); }},
        {"NaN force", [&] { kit->AddForce(body, Vector3f(kNaN, 0, 0), kPhysicsImpulse, true); }},
        {"infinite torque", [&] { kit->AddTorque(body, Vector3f(0, kInfinity, 0), kPhysicsImpulse, true); }},
        {"infinite force position", [&] { kit->AddForceAtPosition(body, Vector3f(1, 0, 0), Vector3f(kInfinity, 0, 0), kPhysicsForce, true); }},
        {"NaN pose", [&] { kit->SetGlobalPosition(body, Vector3f(kNaN, 0, 0)); }},
        {"unknown force mode", [&] { kit->AddForce(body, Vector3f(1, 0, 0), static_cast<PhysicsForceMode>(9), true); }},
        {"negative mass", [&] { kit->SetMass(body, -1.0f); }},
    };
    for (const Case& c : cases)
    {
        const std::size_t errorsBefore = output.codes.size();
        c.call();
        // Exactly one error per call: silence fails, and so does reporting the same mistake twice.
        EXPECT_EQ(output.codes.size(), errorsBefore + 1) << c.name;
    }
    // Exact comparisons, since a refused call must not write anything. The velocities are still
    // zero because no step has run yet, so gravity has had no effect.
    EXPECT_EQ(kit->GetMass(body), 2.0f);
    EXPECT_EQ(kit->GetMassSpaceInertiaTensor(body), inertia);
    EXPECT_EQ(kit->GetLinearVelocity(body), Vector3f(0, 0, 0));
    EXPECT_EQ(kit->GetAngularVelocity(body), Vector3f(0, 0, 0));
    EXPECT_EQ(kit->GetGlobalPosition(body), Vector3f(0, 10, 0));
    // A NaN kept somewhere the getters don't show would spread into the position during a step, so
    // the body is simulated once before the last check.
    Step(1);
    const Vector3f position = kit->GetGlobalPosition(body);
    EXPECT_TRUE(std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z));
}

TEST_F(BulletKitTest, NullObjectsAreRefused)
{
    EXPECT_EQ(kit->CreateActor(nullptr, PhysicsActorDesc()), nullptr);
    EXPECT_EQ(kit->GetMass(nullptr), 0.0f);
    kit->SetShapeGroup(nullptr, 1);
    // One error for each of the three calls; the getter reports its null body as well as returning
    // zero.
    EXPECT_EQ(output.codes.size(), 3u);
}

TEST_F(BulletKitTest, ParametersReadBackUnchanged)
{
    const struct
    {
        PhysicsParameter parameter;
        float value;
    } cases[] = {{kPhysicsBounceThreshold, -2.5f},           {kPhysicsSleepLinearVelocitySquared, 0.0225f},
                 {kPhysicsSleepAngularVelocitySquared, 0.0196f}, {kPhysicsMaxAngularVelocity, 11.0f},
                 {kPhysicsSkinWidth, 0.01f},                 {kPhysicsContinuousCollision, 1.0f},
                 {kPhysicsContinuousCollisionEpsilon, 0.01f}, {kPhysicsImprovedSpringSolver, 0.0f}};
    for (const auto& c : cases)
    {
        EXPECT_TRUE(kit->SetParameter(c.parameter, c.value));
        EXPECT_EQ(kit->GetParameter(c.parameter), c.value);
    }
    // The count enumerator is not a parameter itself, so it serves as the first value out of
    // range.
    EXPECT_FALSE(kit->SetParameter(kPhysicsParameterCount, 1.0f));
    // Created after the loop, so the body picks up the sleep threshold set there: the parameter
    // holds a square, 0.0225, and the body answers its root, 0.15.
    PhysicsActor* body = Dynamic(SphereShape(0.5f), Vector3f(0, 10, 0), 1.0f);
    EXPECT_NEAR(kit->GetSleepLinearVelocity(body), 0.15f, 1e-6f) << "square root of the SDK value";
    kit->SetSleepLinearVelocity(body, 0.5f);
    kit->SetSleepAngularVelocity(body, 0.25f);
    kit->SetSolverIterationCount(body, 12);
    EXPECT_EQ(kit->GetSleepLinearVelocity(body), 0.5f);
    EXPECT_EQ(kit->GetSleepAngularVelocity(body), 0.25f);
    EXPECT_EQ(kit->GetSolverIterationCount(body), 12);
    // The saved description must carry the values set on the live body, not those it was created
    // with.
    const PhysicsBodyDesc saved = kit->SaveBodyToDesc(body);
    EXPECT_EQ(saved.sleepLinearVelocity, 0.5f);
    EXPECT_EQ(saved.solverIterationCount, 12);
    EXPECT_EQ(saved.mass, 1.0f);
}

TEST_F(BulletKitTest, MassCentreAndInertiaFollowTheShapesWhileTheActorFrameStays)
{
    // Two unit cubes side by side along x at density 2: mass 4, centre between them.
    PhysicsShapeDesc shapes[2] = {BoxShape(Vector3f(0.5f, 0.5f, 0.5f)), BoxShape(Vector3f(0.5f, 0.5f, 0.5f))};
    shapes[0].localPose.position = Vector3f(1, 0, 0);
    shapes[1].localPose.position = Vector3f(2, 0, 0);
    PhysicsActorDesc desc;
    desc.hasBody = true;
    desc.density = 2.0f;
    desc.pose.position = Vector3f(0, 10, 0);
    desc.shapes = shapes;
    desc.shapeCount = 2;
    PhysicsActor* body = kit->CreateActor(scene, desc);
    ASSERT_NE(body, nullptr);
    EXPECT_NEAR(kit->GetMass(body), 4.0f, 1e-4f);
    // Both cubes have mass 2, so the centre is (2 x 1 + 2 x 2) / 4 = 1.5 along x. The actor's own
    // position must not move there with it.
    EXPECT_NEAR(kit->GetCenterOfMassLocalPose(body).position.x, 1.5f, 1e-4f);
    EXPECT_NEAR(kit->GetCenterOfMassGlobalPosition(body).x, 1.5f, 1e-4f);
    EXPECT_EQ(kit->GetGlobalPosition(body), Vector3f(0, 10, 0));
    // About x: 2 x (2/3 x 0.5) = 2/3; about y and z add the offsets: 2/3 + 4 x 0.25 = 5/3.
    const Vector3f inertia = kit->GetMassSpaceInertiaTensor(body);
    float values[3] = {inertia.x, inertia.y, inertia.z};
    // Sorted because the order of the principal axes is left open; the smallest value is then the
    // one about x.
    std::sort(values, values + 3);
    EXPECT_NEAR(values[0], 2.0f / 3.0f, 1e-3f);
    EXPECT_NEAR(values[1], 5.0f / 3.0f, 1e-3f);
    EXPECT_NEAR(values[2], 5.0f / 3.0f, 1e-3f);
    // A total mass spreads over the same shapes; a trigger adds nothing.
    PhysicsShapeDesc trigger = SphereShape(3.0f);
    // Were it counted, the trigger's volume of about 113 against the cubes' 2 would pull the
    // centre from 1.5 to about 0.03.
    trigger.flags = kPhysicsTriggerEnable;
    kit->CreateShape(body, trigger);
    // With density 0 the last argument is the total mass, so 10 replaces the 4 that came from the
    // density.
    EXPECT_TRUE(kit->UpdateMassFromShapes(body, 0.0f, 10.0f));
    EXPECT_NEAR(kit->GetMass(body), 10.0f, 1e-4f);
    EXPECT_NEAR(kit->GetCenterOfMassLocalPose(body).position.x, 1.5f, 1e-4f);
    // A body falls about its centre of mass: the actor frame keeps its offset from it.
    Step(10);
    const Vector3f frame = kit->GetGlobalPosition(body);
    const Vector3f centre = kit->GetCenterOfMassGlobalPosition(body);
    // Gravity puts no turning force on a free body, so the offset stays along x and can be
    // compared on that axis alone.
    EXPECT_NEAR(centre.x - frame.x, 1.5f, 1e-3f);
    EXPECT_LT(frame.y, 10.0f);
}

TEST_F(BulletKitTest, MassFromShapesFailsWithoutVolume)
{
    PhysicsActorDesc desc;
    desc.hasBody = true;
    PhysicsActor* body = kit->CreateActor(scene, desc);
    // No shapes means no volume to spread the mass over. The call must fail and leave the old
    // mass, not store the 3 it was given.
    EXPECT_FALSE(kit->UpdateMassFromShapes(body, 0.0f, 3.0f));
    EXPECT_EQ(kit->GetMass(body), 1.0f);
}

// Cooks a cube of side 2 centred on the origin, as a hull or as a triangle mesh. A cooking failure
// is recorded but does not stop the caller, which then gets whatever the stream holds.
std::vector<std::uint8_t> CookedCube(PhysicsKit& kit, bool convex)
{
    const float points[] = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1};
    // Two triangles a face, wound counter-clockwise seen from outside, so the normals point
    // outwards.
    const std::uint16_t triangles[] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                       2, 3, 7, 2, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3};
    PhysicsCookingMesh input;
    input.points = points;
    input.pointCount = 8;
    input.triangles = triangles;
    input.triangleCount = 12;
    // Three indices of two bytes each; this has to agree with the 16-bit flag below.
    input.triangleStride = 6;
    input.indices16 = true;
    std::vector<std::uint8_t> stream;
    EXPECT_TRUE(convex ? kit.CookConvexMesh(input, stream) : kit.CookTriangleMesh(input, stream));
    return stream;
}

TEST_F(BulletKitTest, CookingRefusesIndicesOutsideTheVertices)
{
    const float points[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Three vertices allow indices 0 to 2, so 3 is the first one outside.
    const std::uint32_t triangles[] = {0, 1, 3};
    PhysicsCookingMesh input;
    input.points = points;
    input.pointCount = 3;
    input.triangles = triangles;
    input.triangleCount = 1;
    std::vector<std::uint8_t> stream;
    EXPECT_FALSE(kit->CookTriangleMesh(input, stream));
    EXPECT_FALSE(kit->CookClothMesh(input, stream));
    // The array still holds one triangle, so the refusal must come before the cooker reads past
    // it.
    input.triangleCount = 0x7FFFFFFF; // lying count
    EXPECT_FALSE(kit->CookTriangleMesh(input, stream));
    // Flat points have no hull.
    const float flat[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    const std::uint32_t quad[] = {0, 1, 2, 1, 3, 2};
    // These indices are all in range and the points differ, so flatness is what is left to refuse:
    // every z is 0.
    input.points = flat;
    input.pointCount = 4;
    input.triangles = quad;
    input.triangleCount = 2;
    EXPECT_FALSE(kit->CookConvexMesh(input, stream));
}

TEST_F(BulletKitTest, CookedConvexMeshMakesABodyOfTheHullsVolume)
{
    const std::vector<std::uint8_t> stream = CookedCube(*kit, true);
    PhysicsMesh* mesh = kit->CreateConvexMesh(stream.data(), stream.size());
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(kit->CreateTriangleMesh(stream.data(), stream.size()), nullptr) << "a convex stream is no triangle mesh";
    PhysicsShapeDesc shape;
    shape.kind = kPhysicsShapeConvexMesh;
    shape.mesh = mesh;
    // Halves the cube of side 2 to side 1. The volume is then 1, so density 3 gives mass 3, and at
    // rest the centre lies 0.5 above the floor.
    shape.meshScale = Vector3f(0.5f, 0.5f, 0.5f);
    PhysicsActorDesc desc;
    desc.hasBody = true;
    desc.density = 3.0f;
    desc.pose.position = Vector3f(0, 3, 0);
    desc.shapes = &shape;
    desc.shapeCount = 1;
    Floor();
    PhysicsActor* body = kit->CreateActor(scene, desc);
    ASSERT_NE(body, nullptr);
    EXPECT_NEAR(kit->GetMass(body), 3.0f, 1e-3f);
    Step(150);
    EXPECT_NEAR(kit->GetGlobalPosition(body).y, 0.5f, 0.03f);
    // The body's shape still refers to the mesh, so this release is refused and the mesh stays
    // valid. It succeeds once the actor is gone.
    kit->ReleaseConvexMesh(mesh);
    EXPECT_EQ(output.codes.back(), kPhysicsErrorInvalidOperation) << "still in use";
    kit->ReleaseActor(scene, body);
    kit->ReleaseConvexMesh(mesh);
}

// Every truncation and every flipped byte of a cooked stream is refused without a crash (the
// sanitizer build runs this too).
TEST_F(BulletKitTest, DamagedCookedStreamsGiveNull)
{
    for (const bool convex : {false, true})
    {
        const std::vector<std::uint8_t> stream = CookedCube(*kit, convex);
        PhysicsCookedMesh cooked;
        const std::uint16_t kind = convex ? kPhysicsCookedConvexMesh : kPhysicsCookedTriangleMesh;
        // The undamaged stream must read correctly first, or the refusals below would prove
        // nothing.
        ASSERT_TRUE(ReadPhysicsCookedMesh(stream.data(), stream.size(), kind, cooked));
        for (std::size_t length = 0; length < stream.size(); ++length)
        {
            // A copy of the exact length, so that a read past the end leaves the allocation, where
            // a sanitizer can see it.
            std::vector<std::uint8_t> truncated(stream.begin(), stream.begin() + length);
            EXPECT_FALSE(ReadPhysicsCookedMesh(truncated.data(), truncated.size(), kind, cooked)) << length;
        }
        for (std::size_t i = 0; i < stream.size(); ++i)
        {
            // The lowest bit, the highest bit and all bits. XOR with a value other than zero
            // always changes the byte, so no pass tests an intact stream by accident.
            for (const std::uint8_t flip : {0x01, 0x80, 0xFF})
            {
                std::vector<std::uint8_t> damaged = stream;
                damaged[i] ^= flip;
                PhysicsMesh* mesh = convex ? kit->CreateConvexMesh(damaged.data(), damaged.size())
                                           : kit->CreateTriangleMesh(damaged.data(), damaged.size());
                EXPECT_EQ(mesh, nullptr) << "byte " << i;
            }
        }
    }
    EXPECT_EQ(kit->CreateTriangleMesh(nullptr, 0), nullptr);
}
} // namespace
