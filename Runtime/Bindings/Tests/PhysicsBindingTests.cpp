// 3D physics through scripts: the scene-wide settings in their stored forms, ray, sphere and
// overlap queries against colliders with the hits' fields, rigid-body forces that act in the step,
// constant forces, body sweeps and destroyed bodies.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/BehaviourUpdateList.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/ConstantForce.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/KeyNames.h"
#include "Runtime/Player/PlayerLoop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace
{
// A physics manager in its slot for one test (the runtime has the kit but no scene settings), and
// the game objects the test makes, destroyed after it.
class PhysicsTestScene
{
public:
    PhysicsTestScene()
    {
        m_Manager = static_cast<PhysicsManager*>(ProduceObject(ClassID::PhysicsManager, 0, kMemBaseObject, kCreateObjectDefault));
        m_Manager->Reset();
        SetManagerInContext(kPhysicsManagerSlot, m_Manager);
        m_Manager->AwakeAfterLoad(0);
    }
    ~PhysicsTestScene()
    {
        for (Morvo::GameObject* gameObject : m_Made)
            DestroyObjectImmediate(gameObject);
        SetManagerInContext(kPhysicsManagerSlot, nullptr);
        DestroyObjectImmediate(m_Manager);
    }
    Morvo::GameObject* Make(const char* name, const Vector3f& position, std::initializer_list<const char*> components)
    {
        Morvo::GameObject* gameObject = Morvo::GameObject::CreateWithComponents(name, "Transform", nullptr);
        static_cast<Transform*>(gameObject->GetTransformComponent())->SetPosition(position);
        for (const char* component : components)
            Morvo::AddComponentByName(*gameObject, component, nullptr);
        m_Made.push_back(gameObject);
        return gameObject;
    }
    PhysicsManager& Manager() { return *m_Manager; }

private:
    PhysicsManager* m_Manager;
    std::vector<Morvo::GameObject*> m_Made;
};

template <typename T>
T* Find(Morvo::GameObject* gameObject)
{
    return dynamic_cast<T*>(gameObject->FindComponentDerivedFrom(T::kClassID));
}

const std::string kGone = "System.NullReferenceException: ";
} // namespace

TEST(PhysicsBindings, SettingsRoundTripThroughTheirStoredForms)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ASSERT_NE(PhysicsKitHost::GetKit(), nullptr);
    PhysicsTestScene scene;
    LogEntryCapture log;
    EXPECT_EQ(RunCheckOf("PhysicsChecks", "Settings"), "0 -4 1|2,0.15,0.5,9,0.02|1,100,7|0|True,False,False,False");
    EXPECT_EQ(log.Containing("layer numbers must be between 0 and 31").size(), 2u) << "the setter and the getter of layer 32";
    EXPECT_EQ(scene.Manager().GetSolverIterationCount(), 7);
}

TEST(PhysicsBindings, RaysAndCastsReportTheCollidersTheyHit)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    PhysicsTestScene scene;
    Morvo::GameObject* near = scene.Make("Near", Vector3f(0, 0, 5), {"BoxCollider"});
    Morvo::GameObject* far = scene.Make("Far", Vector3f(0, 0, 9), {"BoxCollider"});
    void* arguments[] = {WrapperForObject(Find<Collider>(near)), WrapperForObject(Find<Collider>(far))};
    // The long direction is normalized: distances are along the unit ray. A zero direction leaves
    // the hit's other fields as they were and clears its collider.
    EXPECT_EQ(RunCheckWith("PhysicsChecks", "Queries", arguments, 2),
              "True,4.5,0 0 4.5,0 0 -1,Near,Near,0|False,null,4.5|False,True,False|2,Near;Far;,0|True,4.25,Near,2|"
              "1,Near,True,False,True|" + kGone + "|" + kGone);
    EXPECT_EQ(RunCheckWith("PhysicsChecks", "UnderCollection", arguments, 1), "50");
}

TEST(PhysicsBindings, ForcesActInTheStepAndConstantForcesOnlyStoreTheirVectors)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    PhysicsTestScene scene;
    Morvo::GameObject* mover = scene.Make("Mover", Vector3f(0, 10, 0), {"Rigidbody", "ConstantForce"});
    auto* body = Find<Rigidbody>(mover);
    ASSERT_NE(body, nullptr);
    ASSERT_NE(body->GetActor(), nullptr);
    void* arguments[] = {WrapperForObject(body), WrapperForObject(Find<ConstantForce>(mover))};
    EXPECT_EQ(RunCheckWith("PhysicsChecks", "Push", arguments, 2),
              "0 0 0,1 2 3,0 0 0,0 0 4,126,True|112,2,0.5,False,0.3,9");
    EXPECT_EQ(body->GetConstraints(), 0);
    // One fixed step as the player runs it: fixed behaviours (the constant force), then the simulation.
    GetFixedUpdateBehaviourList().UpdateAll();
    GetPlayerLoopHooks().physicsSimulate();
    // The pushed force (50 up) and the constant force (2 up) over one 0.02 s step, mass 1.
    EXPECT_EQ(RunCheckWith("PhysicsChecks", "AfterStep", arguments, 1), "1.04,1.04");
}

TEST(PhysicsBindings, BodySweepsAndDestroyedBodies)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    PhysicsTestScene scene;
    Morvo::GameObject* mover = scene.Make("Mover", Vector3f(0, 0, 0), {"BoxCollider", "Rigidbody"});
    Morvo::GameObject* wall = scene.Make("Wall", Vector3f(0, 0, 5), {"BoxCollider"});
    void* arguments[] = {WrapperForObject(Find<Rigidbody>(mover)), WrapperForObject(Find<Collider>(wall))};
    // A zero direction answers before the destroyed body is resolved; any other call raises. A ray
    // back into the body's own box reports the body and its transform.
    EXPECT_EQ(RunCheckWith("PhysicsChecks", "Sweep", arguments, 2),
              "True,4,Wall,True,True,Mover,True,Mover,1,0|0 0 0.5|False,0," + kGone + "|" + kGone + "|" + kGone);
}

TEST(PhysicsBindings, IgnoringAColliderPairNeedsBothShapes)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    PhysicsTestScene scene;
    Morvo::GameObject* first = scene.Make("First", Vector3f(0, 0, 0), {"BoxCollider"});
    Morvo::GameObject* second = scene.Make("Second", Vector3f(0, 0, 3), {"BoxCollider"});
    Morvo::GameObject* asleep = scene.Make("Asleep", Vector3f(0, 0, 6), {"BoxCollider"});
    asleep->SetActive(false);
    auto* firstCollider = Find<Collider>(first);
    auto* secondCollider = Find<Collider>(second);
    ASSERT_NE(firstCollider->GetShapeIfExists(), nullptr);
    ASSERT_EQ(Find<Collider>(asleep)->GetShapeIfExists(), nullptr);
    void* arguments[] = {WrapperForObject(firstCollider), WrapperForObject(secondCollider), WrapperForObject(Find<Collider>(asleep))};
    LogEntryCapture log;
    EXPECT_EQ(RunCheckWith("PhysicsChecks", "Ignore", arguments, 3), "ok|ok");
    EXPECT_EQ(log.Containing("Ignore collision failed. Both colliders need to be activated when calling this IgnoreCollision").size(), 1u);
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    EXPECT_EQ(kit->GetShapePairFlags(PhysicsKitHost::GetMainScene(), firstCollider->GetShapeIfExists(),
                                     secondCollider->GetShapeIfExists()),
              std::uint32_t(kPhysicsIgnorePair));
}

TEST(PhysicsBindings, MouseMessagesReachTheColliderUnderTheMouse)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    PhysicsTestScene scene;
    if (InputManager::Get() == nullptr)
        SetManagerInContext(kInputManagerSlot,
                            ProduceObject(ClassID::InputManager, 0, kMemBaseObject, kCreateObjectDefault));
    InputManager* input = InputManager::Get();
    ASSERT_NE(input, nullptr);
    const std::string centre = RunCheckOf("MouseRayChecks", "MakeCamera");
    float x = 0, y = 0;
    ASSERT_EQ(std::sscanf(centre.c_str(), "%f,%f", &x, &y), 2) << centre;
    Morvo::GameObject* target = scene.Make("RayTarget", Vector3f(0, 0, 5), {"BoxCollider"});
    void* receiver[] = {WrapperForObject(target)};
    ASSERT_EQ(RunCheckWith("MouseRayChecks", "Receive", receiver, 1), "receiving");
    int used = 0;
    void* arguments[] = {&used};
    auto send = [&](float atX, float atY, int button) {
        input->ResetFrameState();
        input->SetMousePosition(atX, atY);
        if (button >= 0)
            input->SetKeyState(kFirstMouseButtonKeyCode, button != 0);
        return RunCheckWith("GUIChecks", "SendMouse", arguments, 1);
    };
    EXPECT_EQ(send(x, y, -1), "Enter;Over;");
    EXPECT_EQ(send(x, y, 1), "Down;Over;");
    EXPECT_EQ(send(x, y, 0), "Up;UpAsButton;Over;");
    // Off the box (the corner of the view): the mouse left it.
    EXPECT_EQ(send(1, 1, -1), "Exit;");
    input->ResetFrameState();
    EXPECT_EQ(RunCheckOf("MouseRayChecks", "DropCamera"), "dropped");
}
