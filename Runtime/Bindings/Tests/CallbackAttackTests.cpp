// Scripts that misbehave inside the physics messages, in 3D and 2D: a handler that keeps the
// message, collects in the middle, tries to destroy the other side on the spot, destroys it later
// and throws. The steps finish, nothing is destroyed while messages are sent, the later destroys
// happen, and the kept message reads the gone side as null.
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
#include "Runtime/Physics2D/Colliders2D.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Player/PlayerLoop.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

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

struct AttackCase
{
    const char* name;
    bool twoD;
    const char* body;
    const char* box;
};

// The scene manager of each kind in its slot for one test.
class PhysicsSceneFor
{
public:
    explicit PhysicsSceneFor(bool twoD)
        : m_Slot(twoD ? kPhysics2DSettingsSlot : kPhysicsManagerSlot),
          m_Manager(static_cast<GameManager*>(ProduceObject(twoD ? ClassID::Physics2DSettings : ClassID::PhysicsManager, 0,
                                                            kMemBaseObject, kCreateObjectDefault)))
    {
        m_Manager->Reset();
        SetManagerInContext(m_Slot, m_Manager);
        m_Manager->AwakeAfterLoad(0);
    }
    ~PhysicsSceneFor()
    {
        SetManagerInContext(m_Slot, nullptr);
        DestroyObjectImmediate(m_Manager);
    }

private:
    int m_Slot;
    GameManager* m_Manager;
};
} // namespace

class CallbackAttack : public ::testing::TestWithParam<AttackCase>
{
};

TEST_P(CallbackAttack, CollisionHandlersThatDestroyCollectAndThrowLeaveTheStepWhole)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    StepFrames(1); // the loop's delayed-call manager, which later destroys go to
    const AttackCase& c = GetParam();
    PhysicsSceneFor scene(c.twoD);
    // A body resting into a floor and inside a trigger zone: both messages come in the first steps.
    Morvo::GameObject* faller = Make("Faller", Vector3f(0, 0.8f, 0), {c.body, c.box});
    Morvo::GameObject* floor = Make("Floor", Vector3f(0, 0, 0), {c.box});
    Morvo::GameObject* zone = Make("Zone", Vector3f(0, 1.2f, 0), {c.box});
    if (c.twoD)
        static_cast<Collider2D*>(zone->FindComponentDerivedFrom(ClassID::Collider2D))->SetTrigger(true);
    else
        static_cast<Collider*>(zone->FindComponentDerivedFrom(ClassID::Collider))->SetIsTrigger(true);
    const std::int32_t ids[] = {faller->GetInstanceID(), floor->GetInstanceID(), zone->GetInstanceID()};
    bool twoD = c.twoD;
    void* arguments[] = {WrapperForObject(faller), &twoD};
    ASSERT_EQ(RunCheckWith("CallbackAttackChecks", "Arm", arguments, 2), "armed");

    LogEntryCapture log;
    // Fixed steps as the loop runs them (the test clock gives few of its own), then the frames
    // that run the later destroys.
    const PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    for (int step = 0; step < 3; ++step)
        (c.twoD ? hooks.physics2DSimulate : hooks.physicsSimulate)();
    EXPECT_EQ(FindObjectByInstanceID(ids[1]), floor) << "the other side is still there while messages are sent";
    StepFrames(2);
    // Nothing went on the spot; the later destroys ran.
    EXPECT_EQ(FindObjectByInstanceID(ids[0]), faller);
    EXPECT_EQ(FindObjectByInstanceID(ids[1]), nullptr);
    EXPECT_EQ(FindObjectByInstanceID(ids[2]), nullptr);
    EXPECT_EQ(log.Containing("Destroying GameObjects immediately is not permitted during physics trigger/contact").size(), 1u);
    EXPECT_EQ(log.Containing("Destroying components immediately is not permitted during physics trigger/contact").size(), 1u);
    EXPECT_EQ(RunCheckOf("CallbackAttackChecks", "Kept"), "enter Floor True;kept True True;trigger Zone|True,True,True,True");
    StepFrames(1);
    for (std::int32_t id : ids)
        if (Object* object = FindObjectByInstanceID(id))
            DestroyObjectImmediate(object);
}

INSTANTIATE_TEST_SUITE_P(Physics, CallbackAttack,
                         ::testing::Values(AttackCase{"ThreeD", false, "Rigidbody", "BoxCollider"},
                                           AttackCase{"TwoD", true, "Rigidbody2D", "BoxCollider2D"}),
                         [](const ::testing::TestParamInfo<AttackCase>& info) { return std::string(info.param.name); });
