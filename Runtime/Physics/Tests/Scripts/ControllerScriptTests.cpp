// A character controller's hits reach C# handlers through the live managed runtime.

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Mono/Tests/Support/GameScriptRuntime.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/CharacterController.h"
#include "Runtime/Physics/PhysicsClasses.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Scripting/PhysicsScripting.h"
#include "Runtime/Player/TimeManager.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Starts the script runtime with the physics test scripts and makes sure that a time manager and a
// physics manager exist. Returns null when the runtime could not be started, so callers must check
// the result before they use any script class.
MonoManager* Runtime()
{
    GameScriptRuntimeSetup setup;
    setup.folderPrefix = "morvo-physics-scripts";
    setup.engineDll = MORVO_TEST_ENGINE_DLL;
    setup.scriptsDll = MORVO_TEST_PHYSICS_SCRIPTS_DLL;
    setup.nameSpace = "PhysicsTests";
    setup.supplyClasses = &Physics::SupplyClassImplementations;
    setup.afterLoad = &PhysicsScripting::Install;
    MonoManager* manager = StartGameScriptRuntime(setup);
    // The managers are made only when no physics manager is present yet, so a repeated call does
    // not replace those already in the context.
    if (manager != nullptr && PhysicsManager::Get() == nullptr)
    {
        auto* time = static_cast<TimeManager*>(ProduceObject(ClassID::TimeManager, 0, kMemBaseObject, kCreateObjectDefault));
        time->Reset();
        time->ResetTime();
        time->SetDynamicTime(0.1);
        SetManagerInContext(kTimeManagerSlot, time);
        auto* physics =
            static_cast<PhysicsManager*>(ProduceObject(ClassID::PhysicsManager, 0, kMemBaseObject, kCreateObjectDefault));
        // Both managers sit in their context slots before the physics manager wakes, so whatever
        // runs during its wake-up can find them there.
        physics->Reset();
        SetManagerInContext(kPhysicsManagerSlot, physics);
        physics->AwakeAfterLoad(0);
    }
    return manager;
}

// Reads a static field of a script class. Mono copies the field's raw value into the local, so T
// must have the same size and layout as the managed field: int for a C# int, float for a C# float.
template <typename T>
T ReadStatic(const char* className, const char* field)
{
    MonoClass* klass = GameScriptClass(className);
    T value{};
    MONO(mono_field_static_get_value)(MONO(mono_class_vtable)(MONO(mono_domain_get)(), klass),
                                      FindManagedField(klass, field), &value);
    return value;
}

// Makes a box collider without a Rigidbody. The size is the full extent, so half of it lies on
// each side of the center.
Morvo::GameObject* Block(const char* name, const Vector3f& center, const Vector3f& size)
{
    Morvo::GameObject* block = Morvo::GameObject::CreateWithComponents(name, "Transform", nullptr);
    static_cast<Transform*>(block->GetTransformComponent())->SetPosition(center);
    auto* box = static_cast<BoxCollider*>(Morvo::AddComponentByName(*block, "BoxCollider", nullptr));
    box->SetSize(size);
    return block;
}

// Makes a character controller with its default dimensions. The position is set before the
// component is added, so the controller starts out in the right place.
CharacterController* Character(const char* name, const Vector3f& position)
{
    Morvo::GameObject* hero = Morvo::GameObject::CreateWithComponents(name, "Transform", nullptr);
    static_cast<Transform*>(hero->GetTransformComponent())->SetPosition(position);
    return static_cast<CharacterController*>(Morvo::AddComponentByName(*hero, "CharacterController", nullptr));
}
} // namespace

// One hit per touched shape, in move order (the wall met first, then the floor landed on), with
// the controller, the collider, the point, the normal, the move and no push.
TEST(ControllerScriptTest, AHandlerGetsOneHitPerTouchedShapeInMoveOrder)
{
    ASSERT_NE(Runtime(), nullptr);
    // The floor's top is at -0.5 + 0.5 = 0 and the wall's near face at 2 - 0.5 = 1.5, which is
    // where the first hit's point is expected.
    Morvo::GameObject* floor = Block("Floor", Vector3f(0, -0.5f, 0), Vector3f(40, 1, 40));
    Morvo::GameObject* wall = Block("Wall", Vector3f(2, 2, 0), Vector3f(1, 4, 40));
    CharacterController* controller = Character("Hero", Vector3f(0, 1.1f, 0));
    ASSERT_NE(AddGameScript(*controller->GetGameObject(), "HitRecorder"), nullptr);
    // One move has to touch both shapes: the sideways part runs into the wall and the small
    // downward part reaches the floor.
    const Vector3f move(2, -0.1f, 0);
    controller->Move(move);
    // Stops here on a wrong count, because the First and Second fields mean nothing unless both
    // hits were recorded.
    ASSERT_EQ(ReadStatic<int>("HitRecorder", "Count"), 2);
    EXPECT_EQ(ReadStatic<int>("HitRecorder", "Controller"), controller->GetInstanceID());
    EXPECT_EQ(ReadStatic<int>("HitRecorder", "FirstCollider"), wall->FindComponentDerivedFrom(ClassID::Collider)->GetInstanceID());
    EXPECT_EQ(ReadStatic<int>("HitRecorder", "SecondCollider"), floor->FindComponentDerivedFrom(ClassID::Collider)->GetInstanceID());
    EXPECT_NEAR(ReadStatic<float>("HitRecorder", "FirstPointX"), 1.5f, 0.01f);
    EXPECT_NEAR(ReadStatic<float>("HitRecorder", "FirstNormalX"), -1.0f, 1e-3f);
    EXPECT_NEAR(ReadStatic<float>("HitRecorder", "SecondNormalY"), 1.0f, 1e-3f);
    // Direction and length describe the move as requested, not the part that was covered before
    // the wall: the length is sqrt(4 + 0.01), about 2.0025, and the direction's x is 2 / 2.0025,
    // about 0.9988.
    EXPECT_NEAR(ReadStatic<float>("HitRecorder", "FirstDirectionX"), 2.0f / Vector3f::Magnitude(move), 1e-4f);
    EXPECT_NEAR(ReadStatic<float>("HitRecorder", "FirstLength"), Vector3f::Magnitude(move), 1e-4f);
    EXPECT_EQ(ReadStatic<int>("HitRecorder", "Pushes"), 0);

    // A handler taking another type is refused by the bridge, with the names in the message.
    CharacterController* other = Character("Other", Vector3f(-5, 1.1f, 0));
    ASSERT_NE(AddGameScript(*other->GetGameObject(), "WrongParameter"), nullptr);
    // Capturing starts only after the script is attached, so the message found below comes from
    // the move.
    LogCapture log;
    other->Move(Vector3f(0, -0.1f, 0));
    EXPECT_EQ(ReadStatic<int>("WrongParameter", "Calls"), 0);
    // The second character's landing must not reach the first one's recorder, so its count stays
    // at 2.
    EXPECT_EQ(ReadStatic<int>("HitRecorder", "Count"), 2);
    EXPECT_TRUE(log.Contains("OnControllerColliderHit couldn't be called because the expected parameter Collision doesn't match ControllerColliderHit."));
    // The managers outlive this test, so the colliders are removed at once and cannot get in the
    // way of later moves.
    for (Morvo::GameObject* gameObject : {floor, wall, controller->GetGameObject(), other->GetGameObject()})
        DestroyObjectImmediate(gameObject);
}
