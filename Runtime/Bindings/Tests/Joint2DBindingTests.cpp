// 2D joints through scripts: the clamps of their settings, motors and limits that switch themselves
// on, connected bodies stored by reference, reactions for time steps that are too small or not
// numbers, and destroyed joints.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics2D/Joints2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"

#include <gtest/gtest.h>

namespace
{
MonoObject* WrapperOf(Morvo::GameObject* gameObject, int classID)
{
    return WrapperForObject(gameObject->FindComponentDerivedFrom(classID));
}
} // namespace

TEST(Joint2DBindings, SettingsClampAndMotorsAndLimitsSwitchOn)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "Rigidbody2D", "HingeJoint2D",
                                                                   "SpringJoint2D", "SliderJoint2D", "WheelJoint2D",
                                                                   "DistanceJoint2D", nullptr);
    Morvo::GameObject* b = Morvo::GameObject::CreateWithComponents("B", "Transform", "Rigidbody2D", nullptr);
    void* arguments[] = {WrapperOf(a, ClassID::HingeJoint2D),   WrapperOf(a, ClassID::SpringJoint2D),
                         WrapperOf(a, ClassID::SliderJoint2D),  WrapperOf(a, ClassID::WheelJoint2D),
                         WrapperOf(a, ClassID::DistanceJoint2D), WrapperOf(b, ClassID::Rigidbody2D)};
    EXPECT_EQ(RunCheckWith("Joint2DChecks", "Settings", arguments, 6),
              // The wheel's suspension and motor keep the component's own clamps (a ratio in [0, 1], no
              // negative frequency or torque).
              "0.005,1,0|90 0,True,-30 1000000,True,0,0,0 0|1 2,3 4,True,True,True|-1000000,-1 2,True,True,0|"
              "1 0 45,0,True|1000000,True");
    auto* hinge = dynamic_cast<HingeJoint2D*>(a->FindComponentDerivedFrom(ClassID::HingeJoint2D));
    ASSERT_NE(hinge, nullptr);
    EXPECT_EQ(hinge->GetConnectedBody().GetInstanceID(), 0);
    DestroyObjectImmediate(a);
    DestroyObjectImmediate(b);
}

TEST(Joint2DBindings, DestroyedJointsRaise)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "Rigidbody2D", "HingeJoint2D", nullptr);
    void* arguments[] = {WrapperOf(a, ClassID::HingeJoint2D)};
    EXPECT_EQ(RunCheckWith("Joint2DChecks", "Destroyed", arguments, 1), "raised,raised");
    DestroyObjectImmediate(a);
}
