// Scripts that misbehave inside the physics messages, in 3D and 2D: a handler that keeps the
// message, collects in the middle, tries to destroy the other side on the spot, destroys it later
// and throws. The steps finish, nothing is destroyed while messages are sent, the later destroys
// happen, and the kept message reads the gone side as null. Handlers of the contact, trigger and
// joint-break messages and FixedUpdate that destroy, deactivate, disable, add colliders and bodies,
// resize, turn into triggers, teleport, change layers, ignore pairs, query, copy and destroy joints'
// bodies leave the steps whole: no message reaches a gone object, the game's exceptions are logged,
// and every pair of live objects that entered also exits.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/BehaviourUpdateList.h"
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

#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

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

// The texts of the exceptions logged while a listener is on.
std::vector<std::string> g_Exceptions;

bool CollectException(LogSeverity severity, const char* format, va_list args)
{
    if (severity == kLogSeverityException)
    {
        char text[512];
        std::vsnprintf(text, sizeof(text), format, args);
        g_Exceptions.push_back(text);
    }
    return true;
}

// One fixed step as the loop runs it: the scripts' FixedUpdate, then the world's step and its
// messages.
void FixedStep(bool twoD)
{
    RunCheckOf("PhysicsAttackChecks", "NextStep");
    GetFixedUpdateBehaviourList().UpdateAll();
    const PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    (twoD ? hooks.physics2DSimulate : hooks.physicsSimulate)();
}

std::string RunShift(bool away)
{
    void* arguments[] = {&away};
    return RunCheckWith("PhysicsAttackChecks", "Shift", arguments, 1);
}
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

// Every attack (PhysicsAttackChecks) from every place, by the body and by the trigger, in 3D and 2D.
TEST(CallbackAttack, PhysicsHandlersAndFixedUpdateMisbehavingLeaveMessagesAndPairsWhole)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    StepFrames(1);
    const char* const wheres[] = {"", "OnCollisionEnter", "OnCollisionStay", "OnCollisionExit", "OnTriggerEnter",
                                  "OnTriggerStay", "OnTriggerExit", "FixedUpdate", "OnJointBreak"};
    for (int run = 0; run < 4; ++run)
    {
        bool twoD = run % 2 == 1;
        bool zoneAttacks = run >= 2;
        // The static trigger hears no collision messages and holds no joint; 2D joints do not break.
        const int lastWhere = zoneAttacks || twoD ? 7 : 8;
        for (int where = zoneAttacks ? 4 : 1; where <= lastWhere; ++where)
        {
            for (int mode = 1; mode <= 24; ++mode)
            {
                SCOPED_TRACE(std::string(twoD ? "2D " : "3D ") + (zoneAttacks ? "Zone " : "Mover ") + std::to_string(mode) +
                             " from " + wheres[where]);
                PhysicsSceneFor scene(twoD);
                g_Exceptions.clear();
                AddLogListener(&CollectException);
                void* arguments[] = {&twoD, &where, &mode, &zoneAttacks};
                ASSERT_EQ(RunCheckWith("PhysicsAttackChecks", "Make", arguments, 4), "made");
                // Resting and inside, away (the exits), back (enters again), resting.
                for (int step = 1; step <= 10; ++step)
                {
                    FixedStep(twoD);
                    if (step == 4 || step == 6)
                    {
                        ASSERT_EQ(RunShift(step == 4), "shifted");
                    }
                    if (step % 2 == 0)
                        StepFrames(1);
                }
                // Everything apart, twice: bodies the exits made go apart as well.
                for (int round = 0; round < 2; ++round)
                {
                    ASSERT_EQ(RunCheckOf("PhysicsAttackChecks", "Part"), "parted");
                    FixedStep(twoD);
                    FixedStep(twoD);
                    StepFrames(1);
                }
                RemoveLogListener(&CollectException);
                EXPECT_EQ(RunCheckOf("PhysicsAttackChecks", "Take"), "whole");
                // The game's own exceptions are logged as such, once per attack (two, one joint break).
                const std::size_t thrown = mode != 18 ? 0u : where == 8 ? 1u : 2u;
                EXPECT_EQ(g_Exceptions.size(), thrown);
                for (const std::string& text : g_Exceptions)
                    EXPECT_EQ(text.rfind("InvalidOperationException: the physics attacker gave up", 0), 0u) << text;
                ASSERT_EQ(RunCheckOf("PhysicsAttackChecks", "Drop"), "dropped");
                StepFrames(1);
            }
        }
    }
}
