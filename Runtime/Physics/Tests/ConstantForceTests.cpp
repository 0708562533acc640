/*
 * Runs a ConstantForce against a physics step and checks the motion it leaves on its body. The
 * fixture builds a drag-free body of 1 kg, and its update helper runs the fixed behaviours before
 * stepping, so that expected velocities can be worked out by hand. Tests change the component or
 * the body between updates and compare world-space results. The last one does no stepping and
 * sends the stored fields through a stream copy instead.
 */
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/BehaviourUpdateList.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics/ConstantForce.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/Tests/PhysicsWorldFixture.h"

#include <cmath>

namespace
{
class ConstantForceTest : public PhysicsWorldTest
{
protected:
    // A body of mass 1 without gravity, pushed by a ConstantForce.
    Morvo::GameObject* Pushed(const Quaternionf& rotation = Quaternionf::Identity())
    {
        Morvo::GameObject* gameObject = Make("Pushed", Vector3f(0, 0, 0), {"Rigidbody", "BoxCollider", "ConstantForce"});
        TransformOf(gameObject)->SetRotation(rotation);
        Rigidbody* body = Get<Rigidbody>(gameObject);
        // Gravity and both drags are off, so one step changes velocity by exactly force × step
        // time / mass.
        body->SetUseGravity(false);
        body->SetMass(1.0f);
        body->SetDrag(0.0f);
        body->SetAngularDrag(0.0f);
        return gameObject;
    }
    // One fixed update as the player loop runs it: the fixed behaviours, then the physics step.
    void FixedUpdate(int count = 1)
    {
        for (int i = 0; i < count; ++i)
        {
            // The behaviours must run first: they hand their force to the body and the step turns
            // it into velocity. The other way round, the first check would read 0 instead of 0.2.
            GetFixedUpdateBehaviourList().UpdateAll();
            Step(1);
        }
    }
};

void ExpectNear(const Vector3f& actual, const Vector3f& expected, float tolerance, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

TEST_F(ConstantForceTest, ForcesActInTheStepOfTheSameFixedUpdate)
{
    Morvo::GameObject* pushed = Pushed();
    Get<ConstantForce>(pushed)->SetForce(Vector3f(0, 10, 0));
    FixedUpdate();
    // 10 N on 1 kg over one step of 0.02 s.
    ExpectNear(Get<Rigidbody>(pushed)->GetVelocity(), Vector3f(0, 0.2f, 0), 1e-3f, "after one step");
    // The force is applied anew in each update, so the second one adds another 0.2 m/s.
    FixedUpdate();
    ExpectNear(Get<Rigidbody>(pushed)->GetVelocity(), Vector3f(0, 0.4f, 0), 1e-3f, "after two steps");
}

TEST_F(ConstantForceTest, RelativeForceAndTorqueFollowTheBodysRotation)
{
    // A quarter turn about y: the body's x points along world -z, its z along world x.
    const float s = std::sqrt(0.5f);
    // Half of 90 degrees goes into the quaternion: sin 45° = cos 45° = s, in x, y, z, w order.
    Morvo::GameObject* pushed = Pushed(Quaternionf(0, s, 0, s));
    ConstantForce* push = Get<ConstantForce>(pushed);
    push->SetRelativeForce(Vector3f(10, 0, 0));
    push->SetRelativeTorque(Vector3f(0, 0, 1));
    FixedUpdate();
    Rigidbody* body = Get<Rigidbody>(pushed);
    // The local push (10, 0, 0) becomes (0, 0, -10) in the world, and 10 × 0.02 s gives 0.2 m/s
    // along -z.
    ExpectNear(body->GetVelocity(), Vector3f(0, 0, -0.2f), 1e-3f, "relative force");
    const Vector3f spin = body->GetAngularVelocity();
    // The local z torque acts about world x. Only its sign is checked, because the size depends on
    // the box's inertia.
    EXPECT_GT(spin.x, 1e-3f);
    EXPECT_NEAR(spin.y, 0.0f, 1e-4f);
    EXPECT_NEAR(spin.z, 0.0f, 1e-4f);

    // World force and torque do not turn with the body.
    push->SetRelativeForce(Vector3f(0, 0, 0));
    push->SetRelativeTorque(Vector3f(0, 0, 0));
    // The velocities of the first half must go too, or the old -0.2 on z would show up in the
    // world-force result.
    body->SetVelocity(Vector3f(0, 0, 0));
    body->SetAngularVelocity(Vector3f(0, 0, 0));
    push->SetForce(Vector3f(10, 0, 0));
    push->SetTorque(Vector3f(0, 0, 1));
    FixedUpdate();
    ExpectNear(body->GetVelocity(), Vector3f(0.2f, 0, 0), 1e-3f, "world force");
    EXPECT_GT(body->GetAngularVelocity().z, 1e-3f);
}

TEST_F(ConstantForceTest, AKinematicBodyIsNotMovedAndADisabledPushDoesNothing)
{
    Morvo::GameObject* pushed = Pushed();
    ConstantForce* push = Get<ConstantForce>(pushed);
    push->SetForce(Vector3f(0, 100, 0));
    push->SetRelativeTorque(Vector3f(0, 100, 0));
    Get<Rigidbody>(pushed)->SetIsKinematic(true);
    // If the body did react, 100 N on 1 kg would add 2 m/s per step and move it by roughly half a
    // metre in five steps.
    FixedUpdate(5);
    ExpectNear(TransformOf(pushed)->GetPosition(), Vector3f(0, 0, 0), 1e-6f, "kinematic");

    // The body is made dynamic again so that only the disabled component can explain the zero
    // velocity.
    Get<Rigidbody>(pushed)->SetIsKinematic(false);
    push->SetEnabled(false);
    EXPECT_FALSE(push->IsInFixedUpdateList());
    FixedUpdate(5);
    ExpectNear(Get<Rigidbody>(pushed)->GetVelocity(), Vector3f(0, 0, 0), 1e-6f, "disabled");
    push->SetEnabled(true);
    EXPECT_TRUE(push->IsInFixedUpdateList());
    // The component itself stays enabled here; an inactive game object is enough to take it off
    // the list.
    pushed->Deactivate(0);
    EXPECT_FALSE(push->IsInFixedUpdateList());
}

TEST_F(ConstantForceTest, WithoutARigidbodyEveryFixedStepReportsIt)
{
    Morvo::GameObject* pushed = Pushed();
    Get<ConstantForce>(pushed)->SetForce(Vector3f(0, 10, 0));
    DestroyObjectImmediate(Get<Rigidbody>(pushed), true);
    ASSERT_EQ(Get<Rigidbody>(pushed), nullptr);
    LogCapture log;
    FixedUpdate(3);
    // The message comes once per update, so three updates give three entries; the text is matched
    // exactly as it is logged.
    EXPECT_EQ(log.CountContaining("ConstantForce requires a Rigidbody component, but non is present."), 3);
}

TEST_F(ConstantForceTest, StoredFieldsRoundTripAndResetClearsThem)
{
    Morvo::GameObject* pushed = Pushed();
    ConstantForce* push = Get<ConstantForce>(pushed);
    // Twelve different numbers, so that two swapped fields or components would show in the copy.
    push->SetForce(Vector3f(1, 2, 3));
    push->SetRelativeForce(Vector3f(4, 5, 6));
    push->SetTorque(Vector3f(7, 8, 9));
    push->SetRelativeTorque(Vector3f(10, 11, 12));
    auto* copy = static_cast<ConstantForce*>(ProduceObject(ClassID::ConstantForce, 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_TRUE(CopyByStream(*push, *copy));
    EXPECT_EQ(copy->GetForce(), Vector3f(1, 2, 3));
    EXPECT_EQ(copy->GetRelativeForce(), Vector3f(4, 5, 6));
    EXPECT_EQ(copy->GetTorque(), Vector3f(7, 8, 9));
    EXPECT_EQ(copy->GetRelativeTorque(), Vector3f(10, 11, 12));
    copy->Reset();
    for (const Vector3f& field : {copy->GetForce(), copy->GetRelativeForce(), copy->GetTorque(), copy->GetRelativeTorque()})
        EXPECT_EQ(field, Vector3f(0, 0, 0));
    EXPECT_TRUE(copy->GetEnabled());
}
} // namespace
