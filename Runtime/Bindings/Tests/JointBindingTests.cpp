// Joints through scripts: the shared frame and break settings with a connected body that is
// destroyed, the hinge's motor, limits (clamped only on their way to the kit) and spring, the
// spring, character and configurable joints' values, and destroyed joints.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics/CharacterJoint.h"
#include "Runtime/Physics/ConfigurableJoint.h"
#include "Runtime/Physics/HingeJoint.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SimpleJoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
// Hands native joints to script-side checks and compares the single string each check answers
// with, then reads the native joint again to see what was really stored. A test starts the
// runtime, builds objects from component class names, finds the joints with the lookup below and
// passes their script wrappers on. In the answers commas part values and bars part groups of them.
// Since the tests keep raw pointers, anything needed after a destroy (an ID, a wrapper) has to be
// taken before it.
template <typename T>
T* Find(Morvo::GameObject* gameObject)
{
    // The lookup answers with a general component pointer; the dynamic cast turns a missing
    // component or one of another type into null, which the tests can assert on.
    return dynamic_cast<T*>(gameObject->FindComponentDerivedFrom(T::kClassID));
}
} // namespace

TEST(JointBindings, FramesBreakSettingsAndADestroyedConnectedBody)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "Rigidbody", "HingeJoint", nullptr);
    Morvo::GameObject* b = Morvo::GameObject::CreateWithComponents("B", "Transform", "Rigidbody", nullptr);
    auto* hinge = Find<HingeJoint>(a);
    auto* other = Find<Rigidbody>(b);
    ASSERT_NE(hinge, nullptr);
    ASSERT_NE(other, nullptr);
    // References go into the array as they are, in the order of the check's parameters; the count
    // given to the call must match the array.
    void* arguments[] = {WrapperForObject(hinge), WrapperForObject(other)};
    EXPECT_EQ(RunCheckWith("JointChecks", "Common", arguments, 2),
              "0 0 1,0 1 0,2 0 0,False,True,Infinity,500,True|True,True,True");
    // The Infinity in the answer is thus the native value too, not just the way the script side
    // prints it.
    EXPECT_TRUE(std::isinf(hinge->GetBreakForce()));
    // ID 0 means no body. From the check on only b is used and no longer the pointer to its body,
    // which may be gone by then.
    EXPECT_EQ(hinge->GetConnectedBody().GetInstanceID(), 0);
    DestroyObjectImmediate(a);
    DestroyObjectImmediate(b);
}

// A joint refers to its body by instance ID, so connecting a body that is already destroyed stores
// that ID instead of failing or storing nothing.
TEST(JointBindings, ADestroyedBodyIsPassedByItsInstanceID)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "Rigidbody", "HingeJoint", nullptr);
    Morvo::GameObject* b = Morvo::GameObject::CreateWithComponents("B", "Transform", "Rigidbody", nullptr);
    auto* hinge = Find<HingeJoint>(a);
    Rigidbody* other = Find<Rigidbody>(b);
    // The ID has to be read now: after the destroy below the pointer dangles.
    const std::int32_t otherID = other->GetInstanceID();
    // Made while the body lives; after the destroy this wrapper is all a script has left to pass.
    MonoObject* wrapper = WrapperForObject(other);
    DestroyObjectImmediate(b);
    void* arguments[] = {WrapperForObject(hinge), wrapper};
    EXPECT_EQ(RunCheckWith("JointChecks", "ConnectDestroyed", arguments, 2), "True");
    // The dead body's own ID, not 0, shows that the setter did not look the object up and drop it.
    EXPECT_EQ(hinge->GetConnectedBody().GetInstanceID(), otherID);
    DestroyObjectImmediate(a);
}

TEST(JointBindings, HingeRecordsReadBackAndLimitsAreClampedOnlyForTheKit)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "Rigidbody", "HingeJoint", nullptr);
    auto* hinge = Find<HingeJoint>(a);
    ASSERT_NE(hinge, nullptr);
    void* arguments[] = {WrapperForObject(hinge)};
    // The capture has to stand before the check, or messages logged while the limits are set would
    // be missed.
    LogEntryCapture log;
    // The limits come back as -400 and 400, although both lie 40 degrees outside the range the kit
    // accepts.
    EXPECT_EQ(RunCheckWith("JointChecks", "Hinge", arguments, 1), "90 10 True,-400 400 0.25 0.5,3 4 45,True,True,False,0,0");
    // Compared with exactly 1, since a flag with garbage beside its lowest byte would still read
    // as True in the script.
    EXPECT_EQ(hinge->GetMotor().freeSpin, 1) << "no stray upper bits";
    EXPECT_EQ(hinge->GetLimits().min, -400.0f);
    // Without a kit joint the limits would never have been handed over, and the count of messages
    // below would prove nothing about the clamp.
    ASSERT_NE(hinge->GetKitJoint(), nullptr);
    EXPECT_EQ(log.Containing("Joint limits for hinge joint out of bounds. Limits need to be between -360 and 360 degrees.").size(), 2u);
    DestroyObjectImmediate(a);
}

TEST(JointBindings, SpringCharacterAndConfigurableValuesReadBack)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "Rigidbody", "SpringJoint", nullptr);
    Morvo::GameObject* b = Morvo::GameObject::CreateWithComponents("B", "Transform", "Rigidbody", "CharacterJoint", nullptr);
    Morvo::GameObject* c = Morvo::GameObject::CreateWithComponents("C", "Transform", "Rigidbody", "ConfigurableJoint", nullptr);
    // Only this joint is kept in a variable, as its native values are read again after the check.
    auto* configurable = Find<ConfigurableJoint>(c);
    ASSERT_NE(configurable, nullptr);
    void* spring[] = {WrapperForObject(Find<SpringJoint>(a))};
    EXPECT_EQ(RunCheckWith("JointChecks", "Spring", spring, 1), "10,0.5,0.25,2");
    void* character[] = {WrapperForObject(Find<CharacterJoint>(b))};
    EXPECT_EQ(RunCheckWith("JointChecks", "Character", character, 1),
              "1 0 0,-30 0.5 2 3,60 0.5 2 3,40 0.5 2 3,20 0.5 2 3,1,1 2 3,Position 7 1 50");
    void* configurableArguments[] = {WrapperForObject(configurable)};
    // The answer holds enum values by name and records as numbers in a row, so a field that lands
    // in the wrong place of its record changes the text.
    EXPECT_EQ(RunCheckWith("JointChecks", "Configurable", configurableArguments, 1),
              "0 0 1,Locked Limited Free Limited Locked Limited,1 0.5 2 3,-20 20 30 40,1 1 1,0 2 0,1 2 3 4 5 Position 6 1 50,1,"
              "0 0 3,Slerp,PositionOnly 0.5 10,True,True");
    // Limited in the answer is 1 in the native joint.
    EXPECT_EQ(configurable->GetMotion(kPhysicsD6Swing2), 1);
    // The 6 occurs once among the drives in the answer, so a slerp drive stored in the slot of
    // another drive would be noticed here.
    EXPECT_EQ(configurable->GetDrive(ConfigurableJoint::kSlerpDrive).positionSpring, 6.0f);
    for (Morvo::GameObject* gameObject : {a, b, c})
        DestroyObjectImmediate(gameObject);
}

TEST(JointBindings, DestroyedJointsRaise)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* a = Morvo::GameObject::CreateWithComponents("A", "Transform", "Rigidbody", "HingeJoint", nullptr);
    Morvo::GameObject* c = Morvo::GameObject::CreateWithComponents("C", "Transform", "Rigidbody", "ConfigurableJoint", nullptr);
    // The wrappers are made while both joints live; the check itself destroys the joints and then
    // uses them.
    void* arguments[] = {WrapperForObject(Find<HingeJoint>(a)), WrapperForObject(Find<ConfigurableJoint>(c))};
    const std::string gone = "System.NullReferenceException: ";
    // Six uses of destroyed joints, each raising the same exception with an empty message, hence
    // nothing after the colon.
    EXPECT_EQ(RunCheckWith("JointChecks", "Destroyed", arguments, 2),
              gone + "|" + gone + "|" + gone + "|" + gone + "|" + gone + "|" + gone);
    // The check must leave the game objects themselves alive, as they are destroyed here through
    // raw pointers.
    DestroyObjectImmediate(a);
    DestroyObjectImmediate(c);
}
