// Character controllers through scripts: the stored capsule settings, moves onto a floor with
// their collision flags, a hit handler that switches the controller's object off in the middle of
// a move, and destroyed controllers.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/CharacterController.h"
#include "Runtime/Physics/PrimitiveColliders.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Runs script checks against a native character controller and compares the one string that comes
// back, then in four of the tests also looks at native state or the log. The runtime has to be
// started first, then a Scene is built, and the controller found here is wrapped and passed to the
// check. Scene owns both game objects and destroys them when the test body ends, which includes an
// early return from a failed ASSERT. The result here can be null, because a failed dynamic_cast
// yields null.
CharacterController* ControllerOf(Morvo::GameObject* gameObject)
{
    return dynamic_cast<CharacterController*>(gameObject->FindComponentDerivedFrom(ClassID::CharacterController));
}

// A wide floor whose top is at y = 0 and a controller standing a little above it.
struct Scene
{
    Morvo::GameObject* floor = nullptr;
    Morvo::GameObject* character = nullptr;
    Scene()
    {
        floor = Morvo::GameObject::CreateWithComponents("Floor", "Transform", "BoxCollider", nullptr);
        auto* box = dynamic_cast<BoxCollider*>(floor->FindComponentDerivedFrom(ClassID::BoxCollider));
        // A height of 1 around a centre of -0.5 spans y from -1 to 0, so changing the size alone
        // would move the top surface.
        box->SetSize(Vector3f(20, 1, 20));
        box->SetCenter(Vector3f(0, -0.5f, 0));
        character = Morvo::GameObject::CreateWithComponents("Character", "Transform", "CharacterController", nullptr);
        // The start height of 2 leaves a gap to fall through, so contact with the floor has to
        // come from a move.
        static_cast<Transform*>(character->GetTransformComponent())->SetPosition(Vector3f(0, 2, 0));
    }
    ~Scene()
    {
        // The character goes first, while the floor still exists. Its pointer is not cleared in
        // these tests, so a check must leave the game object itself alive.
        if (character != nullptr)
            DestroyObjectImmediate(character);
        DestroyObjectImmediate(floor);
    }
};
} // namespace

TEST(CharacterControllerBindings, SettingsReadBackWhatWasSet)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Scene scene;
    CharacterController* controller = ControllerOf(scene.character);
    ASSERT_NE(controller, nullptr);
    void* arguments[] = {WrapperForObject(controller)};
    EXPECT_EQ(RunCheckWith("CharacterControllerChecks", "Settings", arguments, 1), "0.25,1.5,0 0.5 0,30,0.2,False");
    // Reading the native field shows that the script's 0.2 reached the component. The exact float
    // comparison holds only while the value is stored without arithmetic.
    EXPECT_EQ(controller->GetStepOffset(), 0.2f);
    EXPECT_TRUE(controller->GetDetectCollisions());
}

TEST(CharacterControllerBindings, MovesOntoAFloorReportBelowAndGrounded)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Scene scene;
    CharacterController* controller = ControllerOf(scene.character);
    ASSERT_NE(controller, nullptr);
    // Without a kit controller the moves would answer 0, and the comparison below would fail for a
    // reason unrelated to the floor.
    ASSERT_NE(controller->GetKitController(), nullptr);
    void* arguments[] = {WrapperForObject(controller)};
    EXPECT_EQ(RunCheckWith("CharacterControllerChecks", "Moves", arguments, 1), "Below,True,4,None,False,False,0,False");
}

TEST(CharacterControllerBindings, AHandlerSwitchingTheObjectOffEndsTheMove)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Scene scene;
    CharacterController* controller = ControllerOf(scene.character);
    ASSERT_NE(controller, nullptr);
    void* arguments[] = {WrapperForObject(controller)};
    // The move's flags still come back; later moves find no kit controller and answer 0.
    EXPECT_EQ(RunCheckWith("CharacterControllerChecks", "SwitchedOffDuringTheMove", arguments, 1), "1,False,Below,None,False");
    // Only the kit controller is gone. The component is still valid, which is why it can be asked
    // here.
    EXPECT_EQ(controller->GetKitController(), nullptr);
}

TEST(CharacterControllerBindings, AHandlerDestroyingTheObjectDuringTheMoveIsRefusedSafely)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Scene scene;
    CharacterController* controller = ControllerOf(scene.character);
    ASSERT_NE(controller, nullptr);
    void* arguments[] = {WrapperForObject(controller)};
    // Created before the check runs so that the refusal logged during the move is captured.
    LogEntryCapture log;
    EXPECT_EQ(RunCheckWith("CharacterControllerChecks", "DestroyedDuringTheMove", arguments, 1), "1,Below,False");
    EXPECT_EQ(log.Containing("Destroying GameObjects immediately is not permitted").size(), 1u);
    // Finding the same pointer shows that the refused destroy left the component attached and did
    // not replace it.
    EXPECT_EQ(ControllerOf(scene.character), controller);
}

TEST(CharacterControllerBindings, DestroyedControllersRaise)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Scene scene;
    void* arguments[] = {WrapperForObject(ControllerOf(scene.character))};
    const std::string gone = "System.NullReferenceException: ";
    // Four entries joined by bars, one for each call that raises. The comparison is exact, so
    // adding a call to the check means adding an entry here.
    EXPECT_EQ(RunCheckWith("CharacterControllerChecks", "Destroyed", arguments, 1), gone + "|" + gone + "|" + gone + "|" + gone);
}
