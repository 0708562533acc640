/*
 * Tests how game objects become active and inactive, and how that state affects awake order, tag
 * and camera lookups, component searches and player-wide messages. The fixture starts a scene
 * runtime whose components record their calls, and feeds it a parent and child hierarchy kept in
 * plain maps through hooks. Tests that check event order build their objects first, clear the log,
 * then make the one change under test. The message tests at the end skip the fixture, start and
 * stop the runtime themselves, and observe delivery through a global callback.
 */
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace Morvo;

namespace
{
// A hierarchy kept beside the test transforms.
std::map<Component*, Component*> g_Parent;
// The mirror of g_Parent, in creation order. Both maps have to change together, or walks up and
// down the hierarchy would disagree.
std::map<Component*, std::vector<Component*>> g_Children;
std::map<Component*, bool> g_Enabled;

Component* FakeParent(Component* transform)
{
    // Roots are never entered in the map, so a missing entry means "no parent".
    auto found = g_Parent.find(transform);
    return found != g_Parent.end() ? found->second : nullptr;
}
int FakeChildCount(Component* transform)
{
    // Indexing adds an empty list for a transform not seen before, which gives a count of 0.
    return static_cast<int>(g_Children[transform].size());
}
Component* FakeChild(Component* transform, int index)
{
    // The index is not checked; it has to be below FakeChildCount for the same transform.
    return g_Children[transform][static_cast<std::size_t>(index)];
}
void FakeDetach(Component* transform)
{
    // The parent's list is updated first, because finding the parent needs the entry erased below.
    if (Component* parent = FakeParent(transform))
        std::erase(g_Children[parent], transform);
    g_Parent.erase(transform);
}
bool FakeEnabled(Component* behaviour)
{
    // A behaviour that no test has entered reads as false, so components count as disabled until a
    // test says otherwise.
    return g_Enabled[behaviour];
}
const TransformHierarchyHooks kFakeHierarchy = {&FakeParent, &FakeChildCount, &FakeChild, &FakeDetach, &FakeEnabled};

// Recording components stand in for the classes the tests create, so that their awake and
// deactivate calls show up in SceneEventLog().
void SupplyComponents()
{
    UseRecordingComponentFor<ClassID::Transform>();
    UseRecordingComponentFor<ClassID::Camera>();
    UseRecordingComponentFor<ClassID::Light>();
    UseRecordingComponentFor<ClassID::Rigidbody>();
    UseRecordingComponentFor<ClassID::MonoBehaviour>();
}

class ActivationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The maps are global and keyed by address. Entries left from an earlier test could match
        // a new component that reuses the same address.
        g_Parent.clear();
        g_Children.clear();
        g_Enabled.clear();
        StartSceneRuntime(&SupplyComponents);
        SetTransformHierarchyHooks(&kFakeHierarchy);
    }
    void TearDown() override { StopSceneRuntime(); }

    // Builds a game object with a Transform first and then the listed classes in order; the
    // expected event lists below depend on that order. A parent must itself come from Make, since
    // its Transform is the key for the link.
    GameObject* Make(const char* name, std::initializer_list<int> classes, GameObject* parent = nullptr)
    {
        GameObject* gameObject = MakeGameObject(name, {});
        gameObject->AddComponentInternal(static_cast<Component*>(ProduceObject(ClassID::Transform, 0, kMemBaseObject, kCreateObjectDefault)));
        for (int classID : classes)
            gameObject->AddComponentInternal(static_cast<Component*>(ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault)));
        if (parent != nullptr)
        {
            Component* transform = gameObject->GetTransformComponent();
            g_Parent[transform] = parent->GetTransformComponent();
            g_Children[parent->GetTransformComponent()].push_back(transform);
            // The link above is only a pair of map writes that the game object is not told about,
            // so its state is recomputed here against the new parent.
            gameObject->ReevaluateActivation();
        }
        return gameObject;
    }
};
} // namespace

TEST_F(ActivationTest, DeactivationReachesTheDeepestComponentsFirst)
{
    GameObject* root = Make("Root", {ClassID::Light});
    GameObject* child = Make("Child", {ClassID::Light}, root);
    Make("Grandchild", {ClassID::Light}, child);
    // Drops the entries made while building the hierarchy, so that only the deactivation is
    // compared.
    SceneEventLog().clear();
    root->SetActive(false);
    EXPECT_EQ(SceneEventLog(), (std::vector<std::string>{
                                   "Grandchild Transform deactivate 0", "Grandchild Light deactivate 0",
                                   "Child Transform deactivate 0", "Child Light deactivate 0",
                                   "Root Transform deactivate 0", "Root Light deactivate 0"}));
    EXPECT_FALSE(child->IsActive());
    // Only the effective state follows the root; the child's own flag stays set, which lets it
    // come back when the root does.
    EXPECT_TRUE(child->IsSelfActive());
}

// Root's components are added as script, light, rigid body, nearly the reverse of the expected
// awake order. The result therefore shows that buckets decide the order, not the order of adding.
TEST_F(ActivationTest, ActivationAwakesInBucketOrderWithDescendantsFirstWithinABucket)
{
    GameObject* root = Make("Root", {ClassID::MonoBehaviour, ClassID::Light, ClassID::Rigidbody});
    Make("Child", {ClassID::Light, ClassID::Rigidbody}, root);
    root->SetActive(false);
    SceneEventLog().clear();
    root->SetActive(true);
    // Rigid bodies first, then game-object components (descendants first), scripts last.
    EXPECT_EQ(SceneEventLog(), (std::vector<std::string>{
                                   "Child Rigidbody awake 8", "Root Rigidbody awake 8",
                                   "Child Transform awake 8", "Child Light awake 8",
                                   "Root Transform awake 8", "Root Light awake 8",
                                   "Root MonoBehaviour awake 8"}));
}

TEST_F(ActivationTest, ActivatingUnderAnInactiveParentOnlySetsTheOwnFlag)
{
    GameObject* root = Make("Root", {});
    GameObject* child = Make("Child", {ClassID::Light}, root);
    // The child is switched off by itself before the root, so its own flag is false when it is set
    // again under an inactive parent.
    child->SetActive(false);
    root->SetActive(false);
    SceneEventLog().clear();
    child->SetActive(true);
    EXPECT_TRUE(child->IsSelfActive());
    EXPECT_FALSE(child->IsActive());
    EXPECT_TRUE(SceneEventLog().empty());
    root->SetActive(true);
    EXPECT_TRUE(child->IsActive());
    EXPECT_EQ(SceneEventLog().size(), 3u); // both transforms and the light
}

TEST_F(ActivationTest, SetActiveRecursivelyStoresTheFlagOnTheWholeSubtree)
{
    GameObject* root = Make("Root", {});
    GameObject* child = Make("Child", {}, root);
    GameObject* grandchild = Make("Grandchild", {}, child);
    // Turned off on its own beforehand, so the last two checks prove that the recursive call
    // overwrites a descendant's flag instead of restoring its earlier state.
    grandchild->SetActive(false);
    root->SetActiveRecursively(false);
    EXPECT_FALSE(root->IsSelfActive());
    EXPECT_FALSE(child->IsSelfActive());
    EXPECT_FALSE(child->IsActive());
    root->SetActiveRecursively(true);
    EXPECT_TRUE(grandchild->IsSelfActive());
    EXPECT_TRUE(grandchild->IsActive());
}

TEST_F(ActivationTest, ReentrantActivationIsRefusedForThatGameObject)
{
    GameObject* root = Make("Root", {ClassID::Light});
    // A component that re-enters the pass while it runs.
    class Reentering : public RecordingComponent
    {
    public:
        using RecordingComponent::RecordingComponent;
        void Deactivate(int mode) override
        {
            RecordingComponent::Deactivate(mode);
            // Runs while the root is still inside its own pass, so this nested call is the one
            // that must be refused and logged.
            GetGameObject()->ReevaluateActivation();
        }
    };
    // Built directly because ProduceObject would return the recording component supplied for
    // Camera, not this subclass. That is also why the instance ID is registered by hand.
    Reentering* component = MORVO_NEW(Reentering, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault, ClassID::Camera);
    Object::AllocateAndRegisterInstanceID(component);
    root->AddComponentInternal(component);
    SceneLogCapture log;
    root->SetActive(false);
    EXPECT_EQ(log.CountContaining("GameObject is already being activated or deactivated."), 1);
    // The refused call must not disturb the outer pass: it still finishes and clears its
    // "activating" state.
    EXPECT_FALSE(root->IsActive());
    EXPECT_FALSE(root->IsActivating());
}

TEST_F(ActivationTest, PersistentGameObjectsAreNeverActive)
{
    GameObject* prefab = Make("Prefab", {});
    prefab->SetActive(false);
    prefab->SetPersistent(true);
    // Sets the object's own flag, but a persistent object stays inactive as a whole and out of the
    // active lists.
    prefab->SetActive(true);
    EXPECT_TRUE(prefab->IsSelfActive());
    EXPECT_FALSE(prefab->IsActive());
    EXPECT_FALSE(prefab->GetActiveListNode().IsLinked());
    prefab->SetPersistent(false);
}

TEST_F(ActivationTest, TagsMoveToTheFrontOfTheTaggedListAndFindsWalkFromTheOldest)
{
    GameObject* first = Make("First", {});
    GameObject* second = Make("Second", {});
    first->SetTag(7);
    second->SetTag(7);
    // Each tagging links at the front, so the list is Second, First, and the search from the far
    // end meets First.
    EXPECT_EQ(FindGameObjectWithTag(7), first);
    // Re-tagging relinks at the front: now the newest link, found last.
    first->SetTag(7);
    // Re-tagging with the same number still relinks: the list is now First, Second, so Second is
    // found.
    EXPECT_EQ(FindGameObjectWithTag(7), second);
    dynamic_array<GameObject*> found;
    FindGameObjectsWithTag(7, found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], second);
    EXPECT_EQ(found[1], first);
    EXPECT_EQ(GetGameObjectManager()->taggedHead.next, &first->GetActiveListNode());

    // Inactive game objects are never found; untagging moves to the untagged list.
    second->SetActive(false);
    EXPECT_EQ(FindGameObjectWithTag(7), first);
    first->SetTag(0);
    EXPECT_EQ(FindGameObjectWithTag(7), nullptr);
    EXPECT_EQ(GetGameObjectManager()->untaggedHead.next, &first->GetActiveListNode());
}

TEST_F(ActivationTest, MainCameraIsTheFirstEnabledCameraTaggedMainCamera)
{
    // Three cameras, each lacking something different: the first has the tag but is never marked
    // enabled, the second has both, and the third is enabled without the tag. Once the second is
    // deactivated, no candidate is left.
    GameObject* disabled = Make("Disabled", {ClassID::Camera});
    GameObject* enabled = Make("Enabled", {ClassID::Camera});
    GameObject* untagged = Make("Untagged", {ClassID::Camera});
    disabled->SetTag(kMainCameraTag);
    enabled->SetTag(kMainCameraTag);
    g_Enabled[enabled->FindComponentByClassID(ClassID::Camera)] = true;
    g_Enabled[untagged->FindComponentByClassID(ClassID::Camera)] = true;
    EXPECT_EQ(FindMainCamera(), enabled->FindComponentByClassID(ClassID::Camera));
    enabled->SetActive(false);
    EXPECT_EQ(FindMainCamera(), nullptr);
}

TEST_F(ActivationTest, HierarchyLookups)
{
    GameObject* root = Make("Root", {ClassID::Light});
    GameObject* child = Make("Child", {ClassID::Camera}, root);
    GameObject* grandchild = Make("Grandchild", {ClassID::Light}, child);
    // The search starts at the object itself and accepts derived classes, so its own Light answers
    // for Behaviour. The ByClassID form compares the exact class, which is why Behaviour finds
    // nothing two lines down.
    EXPECT_EQ(grandchild->FindComponentInParents(ClassID::Behaviour), grandchild->FindComponentByClassID(ClassID::Light));
    EXPECT_EQ(grandchild->FindComponentInParentsByClassID(ClassID::Camera), child->FindComponentByClassID(ClassID::Camera));
    EXPECT_EQ(grandchild->FindComponentInParentsByClassID(ClassID::Behaviour), nullptr);
    EXPECT_EQ(grandchild->FindComponentInParents(ClassID::Rigidbody), nullptr);

    // An inactive parent with an active-flagged child: the child is inactive too and contributes
    // nothing unless inactive ones are included.
    child->SetActive(false);
    dynamic_array<Component*> lights;
    root->CollectComponentsInChildren(false, ClassID::Light, lights);
    EXPECT_EQ(lights.size(), 1u);
    lights.clear();
    root->CollectAllComponentsInChildren(ClassID::Behaviour, lights);
    // Root's Light, the child's Camera and the grandchild's Light, since inactive objects and
    // derived classes both count here. Parents come before their children, which puts the Camera
    // at index 1.
    ASSERT_EQ(lights.size(), 3u);
    EXPECT_EQ(lights[1], child->FindComponentByClassID(ClassID::Camera));
}

namespace
{
// Global because the message callback is a plain function without a context argument. Each test
// resets the values it goes on to check.
int g_Pauses = 0;
std::vector<std::string> g_PauseOrder;
GameObject* g_DeactivatedByFirstReceiver = nullptr;
void CountPause(Object* receiver, int, MessageData&)
{
    ++g_Pauses;
    g_PauseOrder.push_back(static_cast<Component*>(receiver)->GetName());
    // Cleared after its first use, so only the first receiver switches the object off.
    if (g_DeactivatedByFirstReceiver != nullptr)
    {
        g_DeactivatedByFirstReceiver->SetActive(false);
        g_DeactivatedByFirstReceiver = nullptr;
    }
}
void RegisterPause()
{
    // Registered for Light alone, which is why the objects in the message tests carry one.
    RegisterMessageCallback(ClassID::Light, kOnApplicationPause, &CountPause, kMessageParameterBool);
}
} // namespace

TEST(ActivationMessages, PlayerWideMessagesReachOnlyActiveGameObjects)
{
    StartSceneRuntime(&SupplyComponents, &RegisterPause);
    g_Pauses = 0;
    GameObject* awake = MakeGameObject("Awake", {ClassID::Light});
    GameObject* asleep = MakeGameObject("Asleep", {ClassID::Light});
    asleep->SetActive(false);
    MessageData data = MessageData::FromBool(true);
    SendMessageToAllActiveGameObjects(kOnApplicationPause, data);
    // Both objects have a Light with the callback, so a count of 1 means that the inactive one was
    // left out.
    EXPECT_EQ(g_Pauses, 1);
    EXPECT_TRUE(awake->WillHandleMessage(kOnApplicationPause));
    StopSceneRuntime();
}

TEST(ActivationMessages, PlayerWideMessagesGoInInstanceIDOrderAndSkipGameObjectsDeactivatedOnTheWay)
{
    StartSceneRuntime(&SupplyComponents, &RegisterPause);
    g_Pauses = 0;
    g_PauseOrder.clear();
    GameObject* older = MakeGameObject("Older", {ClassID::Light});
    GameObject* newer = MakeGameObject("Newer", {ClassID::Light});
    GameObject* newest = MakeGameObject("Newest", {ClassID::Light});
    // Run-time IDs count down: the newest game object has the lowest ID and receives first.
    ASSERT_LT(newest->GetInstanceID(), newer->GetInstanceID());
    // Newer is second in delivery order. Newest receives first and switches it off before its
    // turn, so the expected order goes from Newest straight to Older.
    g_DeactivatedByFirstReceiver = newer;
    MessageData data = MessageData::FromBool(false);
    SendMessageToAllActiveGameObjects(kOnApplicationPause, data);
    EXPECT_EQ(g_PauseOrder, (std::vector<std::string>{"Newest", "Older"}));
    EXPECT_TRUE(older->IsActive());
    StopSceneRuntime();
}
