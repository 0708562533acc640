// Scripts that misbehave inside the physics messages: a handler that keeps the message, collects
// in the middle, tries to destroy the other side on the spot, destroys it later and throws. The
// step finishes, nothing is destroyed while messages are sent, the later destroys happen, and the
// kept message reads the gone side as null.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PrimitiveColliders.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace
{
Morvo::GameObject* Make(const char* name, const Vector3f& position, std::initializer_list<const char*> components)
{
    Morvo::GameObject* gameObject = Morvo::GameObject::CreateWithComponents(name, "Transform", nullptr);
    static_cast<Transform*>(gameObject->GetTransformComponent())->SetPosition(position);
    for (const char* component : components)
        Morvo::AddComponentByName(*gameObject, component, nullptr);
    return gameObject;
}
} // namespace

TEST(CallbackAttack, CollisionHandlersThatDestroyCollectAndThrowLeaveTheStepWhole)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    auto* manager = static_cast<PhysicsManager*>(ProduceObject(ClassID::PhysicsManager, 0, kMemBaseObject, kCreateObjectDefault));
    manager->Reset();
    SetManagerInContext(kPhysicsManagerSlot, manager);
    manager->AwakeAfterLoad(0);
    // A body resting into a floor and inside a trigger zone: both messages come in the first step.
    Morvo::GameObject* faller = Make("Faller", Vector3f(0, 0.8f, 0), {"BoxCollider", "Rigidbody"});
    Morvo::GameObject* floor = Make("Floor", Vector3f(0, 0, 0), {"BoxCollider"});
    Morvo::GameObject* zone = Make("Zone", Vector3f(0, 1.2f, 0), {"BoxCollider"});
    static_cast<Collider*>(zone->FindComponentDerivedFrom(ClassID::Collider))->SetIsTrigger(true);
    const std::int32_t ids[] = {faller->GetInstanceID(), floor->GetInstanceID(), zone->GetInstanceID()};
    void* arguments[] = {WrapperForObject(faller)};
    ASSERT_EQ(RunCheckWith("CallbackAttackChecks", "Arm", arguments, 1), "armed");

    LogEntryCapture log;
    StepFrames(1);
    // Nothing went on the spot; the later destroys ran at the frame's end.
    EXPECT_EQ(FindObjectByInstanceID(ids[0]), faller);
    EXPECT_EQ(FindObjectByInstanceID(ids[1]), nullptr);
    EXPECT_EQ(FindObjectByInstanceID(ids[2]), nullptr);
    EXPECT_EQ(log.Containing("Destroying GameObjects immediately is not permitted during physics trigger/contact").size(), 1u);
    EXPECT_EQ(log.Containing("Destroying components immediately is not permitted during physics trigger/contact").size(), 1u);
    EXPECT_EQ(RunCheckOf("CallbackAttackChecks", "Kept"), "trigger Zone;enter Floor True;kept True True;|True,True,True,True");
    StepFrames(1);
    for (std::int32_t id : ids)
        if (Object* object = FindObjectByInstanceID(id))
            DestroyObjectImmediate(object);
    SetManagerInContext(kPhysicsManagerSlot, nullptr);
    DestroyObjectImmediate(manager);
}
