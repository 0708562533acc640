// Random hierarchies under scripts that act from inside the engine's walks: thousands of steps of
// building, re-parenting, activating, deactivating and destroying, some of them from the awake,
// deactivation and destruction callbacks while a walk is under way. A fixed seed makes every run
// the same; after each step the hierarchy must be whole. Runs under the address sanitizer too.
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace Morvo;

namespace
{
void SupplyLights()
{
    UseRecordingComponentFor<ClassID::Light>();
}

// The state the callbacks share with the test body.
struct StressState
{
    std::mt19937 random;
    std::vector<std::int32_t> created; // instance IDs of every game object made, live or not
    int nameCounter = 0;
    int callbackDepth = 0;
    int callbackActions = 0;
};
StressState* g_State = nullptr;

// Nested actions from callbacks stop at this depth, so one step cannot grow without bound.
constexpr int kMaxCallbackDepth = 2;
// Callbacks act on one event in this many.
constexpr unsigned kCallbackActionOdds = 4;
// Live game objects aimed for: below it, steps build more.
constexpr std::size_t kTargetPopulation = 40;

unsigned Pick(unsigned count)
{
    return std::uniform_int_distribution<unsigned>(0, count - 1)(g_State->random);
}

Transform* TransformOf(GameObject* gameObject)
{
    return gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
}

GameObject* LiveGameObject(std::int32_t instanceID);

// A random game object that still exists (possibly one being destroyed), or null.
GameObject* PickGameObject()
{
    if (g_State->created.empty())
        return nullptr;
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const std::int32_t id = g_State->created[Pick(static_cast<unsigned>(g_State->created.size()))];
        if (GameObject* gameObject = LiveGameObject(id))
            return gameObject;
    }
    return nullptr;
}

std::size_t LiveGameObjectCount()
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID::GameObject, &objects, false);
    return objects.size();
}

GameObject* LiveGameObject(std::int32_t instanceID)
{
    Object* object = FindObjectByInstanceID(instanceID);
    return object != nullptr && object->GetClassID() == ClassID::GameObject ? static_cast<GameObject*>(object) : nullptr;
}

// Every call below may run callbacks that destroy anything, so the test itself keeps instance IDs,
// not pointers, across them, as the engine must.
void Build()
{
    const std::string name = "N" + std::to_string(g_State->nameCounter++);
    GameObject* parent = Pick(4) != 0 ? PickGameObject() : nullptr;
    const std::int32_t parentID = parent != nullptr ? parent->GetInstanceID() : 0;
    const std::int32_t madeID = MakeGameObject(name.c_str(), {ClassID::Transform, ClassID::Light})->GetInstanceID();
    g_State->created.push_back(madeID);
    GameObject* made = LiveGameObject(madeID);
    if (made != nullptr && Pick(5) == 0)
        made->SetActive(false);
    Transform* parentTransform = TransformOf(LiveGameObject(parentID));
    Transform* madeTransform = TransformOf(LiveGameObject(madeID));
    if (parentTransform != nullptr && madeTransform != nullptr)
        madeTransform->SetParent(parentTransform, Pick(2) == 0 ? Transform::kKeepWorldPose : 0);
}

void Reparent()
{
    Transform* moved = TransformOf(PickGameObject());
    if (moved == nullptr)
        return;
    // A new parent may be below the moved transform (refused), itself, or none (a root).
    Transform* parent = Pick(5) != 0 ? TransformOf(PickGameObject()) : nullptr;
    moved->SetParent(parent, Pick(2) == 0 ? Transform::kKeepWorldPose : 0);
}

void Toggle()
{
    if (GameObject* gameObject = PickGameObject())
        gameObject->SetActive(Pick(2) == 0);
}

void Destroy()
{
    if (GameObject* gameObject = PickGameObject())
        DestroyObjectImmediate(gameObject);
}

void RandomAction()
{
    const bool grow = LiveGameObjectCount() < kTargetPopulation;
    switch (Pick(grow ? 6 : 5))
    {
        case 0: Reparent(); break;
        case 1: Reparent(); break;
        case 2: Toggle(); break;
        case 3: Toggle(); break;
        case 4: Destroy(); break;
        default: Build(); break;
    }
}

void ActFromCallback(RecordingComponent&, const char*)
{
    if (g_State == nullptr || g_State->callbackDepth >= kMaxCallbackDepth || Pick(kCallbackActionOdds) != 0)
        return;
    ++g_State->callbackDepth;
    ++g_State->callbackActions;
    RandomAction();
    --g_State->callbackDepth;
}

const char* NameOf(Transform* transform)
{
    GameObject* gameObject = transform->GetGameObject();
    return gameObject != nullptr ? gameObject->GetName() : "(no game object)";
}

// The hierarchy is whole: links agree both ways, no transform is its own ancestor, every transform's
// game object lists it, and every game object's active state is its own flag and all its parents'.
void ExpectSoundHierarchy(int step)
{
    dynamic_array<Object*> transforms(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID::Transform, &transforms, false);
    const std::size_t transformCount = transforms.size();
    for (Object* object : transforms)
    {
        Transform* transform = static_cast<Transform*>(object);
        if (Transform* parent = transform->GetParent())
        {
            int listed = 0;
            for (int i = 0; i < parent->GetChildCount(); ++i)
                listed += parent->GetChild(i) == transform ? 1 : 0;
            ASSERT_EQ(listed, 1) << "step " << step << ": " << NameOf(transform) << " is listed once by its parent";
        }
        for (int i = 0; i < transform->GetChildCount(); ++i)
            ASSERT_EQ(transform->GetChild(i)->GetParent(), transform) << "step " << step;
        std::size_t steps = 0;
        for (Transform* up = transform->GetParent(); up != nullptr; up = up->GetParent())
            ASSERT_LE(++steps, transformCount) << "step " << step << ": a loop of parents";
        GameObject* gameObject = transform->GetGameObject();
        ASSERT_NE(gameObject, nullptr) << "step " << step;
        ASSERT_EQ(gameObject->GetTransformComponent(), transform) << "step " << step;
    }

    dynamic_array<Object*> gameObjects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID::GameObject, &gameObjects, false);
    for (Object* object : gameObjects)
    {
        GameObject* gameObject = static_cast<GameObject*>(object);
        ASSERT_FALSE(gameObject->IsDestroying()) << "step " << step << ": destruction finished";
        bool expected = gameObject->IsSelfActive();
        for (Transform* up = TransformOf(gameObject)->GetParent(); up != nullptr && expected; up = up->GetParent())
            expected = up->GetGameObject()->IsSelfActive();
        EXPECT_EQ(gameObject->IsActive(), expected) << "step " << step << ": " << gameObject->GetName();
        EXPECT_EQ(gameObject->GetActiveListNode().IsLinked(), expected)
            << "step " << step << ": " << gameObject->GetName() << " is in the active list exactly when active";
    }
}

class HierarchyStressTest : public testing::Test
{
protected:
    void SetUp() override { StartSceneRuntime(&SupplyLights); }
    void TearDown() override
    {
        g_State = nullptr;
        StopSceneRuntime();
    }
};
} // namespace

TEST_F(HierarchyStressTest, RandomEditsFromInsideTheEngineWalksLeaveTheHierarchyWhole)
{
    constexpr int kSteps = 4000;
    // MORVO_STRESS_SEED runs another sequence (to search wider by hand); the default is fixed.
    const char* seedText = std::getenv("MORVO_STRESS_SEED");
    const unsigned seed = seedText != nullptr ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 0x5EEDu;
    SCOPED_TRACE("seed " + std::to_string(seed));
    StressState state;
    state.random.seed(seed);
    g_State = &state;
    // Refusals (a parent below its child, destruction during activation) are logged; they are
    // part of what scripts may cause, not failures.
    SceneLogCapture log;
    SetSceneEventHook(&ActFromCallback);
    for (int step = 0; step < kSteps; ++step)
    {
        RandomAction();
        ASSERT_NO_FATAL_FAILURE(ExpectSoundHierarchy(step));
        if (HasFailure())
            break;
    }
    SetSceneEventHook(nullptr);
    // The run exercised what it is for: callbacks acted, and the population stayed in play.
    EXPECT_GT(state.callbackActions, kSteps / 20);
    EXPECT_GT(state.nameCounter, 200);
    EXPECT_GT(LiveGameObjectCount(), 0u);
}
