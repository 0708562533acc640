/*
 * Pins down how the recording kit writes down calls and answers them. Each test starts with a kit
 * of its own and creates a scene first, since actors and materials are created in one, then
 * compares the recorded text or the answers. The expected strings are matched exactly, so a change
 * to the wording, the number format or a descriptor's default values breaks them.
 */
#include "Runtime/Physics/Kit/RecordingPhysicsKit.h"

#include <gtest/gtest.h>

namespace
{
PhysicsShapeDesc Box(const Vector3f& halfExtents)
{
    PhysicsShapeDesc desc;
    desc.kind = kPhysicsShapeBox;
    desc.boxDimensions = halfExtents;
    return desc;
}

TEST(RecordingPhysicsKit, RecordsCallsWithObjectsNamedPerKindInCreationOrder)
{
    RecordingPhysicsKit kit;
    PhysicsScene* scene = kit.CreateScene(PhysicsSceneDesc());
    PhysicsActorDesc actorDesc;
    actorDesc.pose.position = Vector3f(1, 2, 3);
    PhysicsActor* first = kit.CreateActor(scene, actorDesc);
    // The descriptor is reused, so the second actor keeps the pose at (1, 2, 3) and differs only
    // by its body.
    actorDesc.hasBody = true;
    actorDesc.body.mass = 2;
    PhysicsActor* second = kit.CreateActor(scene, actorDesc);
    PhysicsShape* shape = kit.CreateShape(second, Box(Vector3f(0.5f, 1, 0)));
    kit.AddForce(second, Vector3f(0, 10, 0), kPhysicsImpulse, true);
    kit.SetShapeGroup(shape, 3);
    kit.ReleaseActor(scene, first);

    ASSERT_NE(first, second);
    EXPECT_EQ(kit.NameOf(first), "Actor#1");
    EXPECT_EQ(kit.NameOf(second), "Actor#2");
    EXPECT_TRUE(kit.IsReleased(first));
    EXPECT_FALSE(kit.IsReleased(second));
    // An entry reads receiver, method, arguments. A creation is recorded under the object that
    // creates, and enum values appear as numbers: kPhysicsImpulse shows as 1.
    const std::vector<std::string> expected = {
        "Kit.CreateScene(scene(gravity=(0, 0, 0)))",
        "Scene#1.CreateActor(actor(pose((1, 2, 3), (0, 0, 0, 1)), static, group=0, flags=0, shapes=0))",
        "Scene#1.CreateActor(actor(pose((1, 2, 3), (0, 0, 0, 1)), body(mass=2, inertia=(1, 1, 1), damping=0/0.05, "
        "iterations=4, flags=0), group=0, flags=0, shapes=0))",
        "Actor#2.CreateShape(box((0.5, 1, 0), pose=pose((0, 0, 0), (0, 0, 0, 1)), flags=0, group=0, material=0))",
        "Actor#2.AddForce((0, 10, 0), 1, true)",
        "Shape#1.SetShapeGroup(3)",
        "Scene#1.ReleaseActor(Actor#1)",
    };
    EXPECT_EQ(kit.calls, expected);
    // Only calls made on Actor#2 count, here CreateShape and AddForce; its own creation was
    // recorded under Scene#1.
    EXPECT_EQ(kit.CallsOf("Actor#2").size(), 2u);
    EXPECT_TRUE(kit.HasCall("Shape#1.SetShapeGroup(3)"));
}

TEST(RecordingPhysicsKit, GettersAnswerWhatSettersStoredPerObjectAndArguments)
{
    RecordingPhysicsKit kit;
    PhysicsScene* scene = kit.CreateScene(PhysicsSceneDesc());
    PhysicsActorDesc desc;
    desc.hasBody = true;
    PhysicsActor* a = kit.CreateActor(scene, desc);
    PhysicsActor* b = kit.CreateActor(scene, desc);
    kit.SetMass(a, 3.5f);
    kit.SetLinearVelocity(b, Vector3f(1, 2, 3));
    kit.SetGroupCollisionFlag(scene, 2, 5, false);
    kit.SetParameter(kPhysicsBounceThreshold, -2.0f);
    PhysicsMaterialDesc material;
    material.restitution = 0.25f;
    const PhysicsMaterialIndex index = kit.CreateMaterial(scene, material);
    kit.SetMaterial(scene, index, material);

    EXPECT_EQ(kit.GetMass(a), 3.5f);
    // SetMass went to the other actor, so this one answers zero, as does the parameter below that
    // was not set.
    EXPECT_EQ(kit.GetMass(b), 0.0f);
    EXPECT_EQ(kit.GetLinearVelocity(b), Vector3f(1, 2, 3));
    EXPECT_FALSE(kit.GetGroupCollisionFlag(scene, 2, 5));
    EXPECT_EQ(kit.GetParameter(kPhysicsBounceThreshold), -2.0f);
    EXPECT_EQ(kit.GetParameter(kPhysicsSkinWidth), 0.0f);
    // Created materials are numbered from 1, which leaves 0 to the scene's default material; the
    // next creation gives 2.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(kit.CreateMaterial(scene, material), 2);
    EXPECT_EQ(kit.GetMaterial(scene, index).restitution, 0.25f);
}

TEST(RecordingPhysicsKit, AnswersSetPerObjectWinOverAnswersPerKind)
{
    RecordingPhysicsKit kit;
    PhysicsScene* scene = kit.CreateScene(PhysicsSceneDesc());
    PhysicsActor* a = kit.CreateActor(scene, PhysicsActorDesc());
    PhysicsActor* b = kit.CreateActor(scene, PhysicsActorDesc());
    // The first answer covers the whole kind and the second only Actor#2, so the first actor falls
    // back to true while the second gets its own false.
    kit.SetAnswer("Actor.IsSleeping", true);
    kit.SetAnswer("Actor#2.IsSleeping", false);
    kit.SetAnswer("Scene.RaycastAnyShape", true);

    EXPECT_TRUE(kit.IsSleeping(a));
    EXPECT_FALSE(kit.IsSleeping(b));
    EXPECT_TRUE(kit.RaycastAnyShape(scene, PhysicsRay(), kPhysicsQueryAll, ~0u, 10.0f));
}

TEST(RecordingPhysicsKit, FailedAndRefusedCreationsAnswerNullAndAreRecorded)
{
    RecordingPhysicsKit kit;
    PhysicsScene* scene = kit.CreateScene(PhysicsSceneDesc());
    // A failure requested by the test gives null but is no refusal, so the refused list stays
    // empty.
    kit.Fail("Scene.CreateActor");
    EXPECT_EQ(kit.CreateActor(scene, PhysicsActorDesc()), nullptr);
    EXPECT_TRUE(kit.refused.empty());

    PhysicsActorDesc desc;
    PhysicsShapeDesc shape = Box(Vector3f(1, 1, 1));
    // Group 32 on the shape gets the whole actor refused. The actor descriptor only points at the
    // shape, which therefore has to outlive the CreateActor call.
    shape.group = 32;
    desc.shapes = &shape;
    desc.shapeCount = 1;
    RecordingPhysicsKit other;
    PhysicsScene* otherScene = other.CreateScene(PhysicsSceneDesc());
    EXPECT_EQ(other.CreateActor(otherScene, desc), nullptr);
    ASSERT_EQ(other.refused.size(), 1u);
    // A refused call is written to both lists with the same text.
    EXPECT_EQ(other.refused[0], other.calls.back());

    PhysicsMaterialDesc badMaterial;
    badMaterial.frictionCombine = 4;
    EXPECT_EQ(other.CreateMaterial(otherScene, badMaterial), kPhysicsInvalidMaterial);
    // For a null object the getter answers zero, and the call is recorded with null as its
    // receiver.
    EXPECT_EQ(other.GetMass(nullptr), 0.0f);
    EXPECT_EQ(other.calls.back(), "null.GetMass()");
}
} // namespace
