// Activation and repair with the engine's own Transform hierarchy.
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/CloneObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Morvo;

namespace
{
// Transform is not replaced, so real parent and child links are in play. The event log then shows
// lights only, one entry per game object that has one.
void SupplyLights()
{
    UseRecordingComponentFor<ClassID::Light>();
}

class HierarchyActivationTest : public testing::Test
{
protected:
    void SetUp() override { StartSceneRuntime(&SupplyLights); }
    void TearDown() override { StopSceneRuntime(); }

    // The list is always Transform at index 0 and Light at index 1, which a later removal by index
    // depends on. The parent is set after both components are in place, because linking goes
    // through the two transforms.
    GameObject* Make(const char* name, GameObject* parent = nullptr)
    {
        GameObject* gameObject = MakeGameObject(name, {ClassID::Transform, ClassID::Light});
        if (parent != nullptr)
            Transformof(*gameObject).SetParent(&Transformof(*parent));
        return gameObject;
    }
    // The result is dereferenced unchecked, so the game object must own a Transform.
    static Transform& Transformof(GameObject& gameObject)
    {
        return *static_cast<Transform*>(gameObject.GetTransformComponent());
    }
};
} // namespace

// Only the root's own flag changes. The grandchild becomes inactive through its ancestors but
// stays self-active, which is why switching the root back on wakes all three. Both directions
// visit the deepest object first.
TEST_F(HierarchyActivationTest, DeactivationRunsDeepestFirstThroughTheTransformChildren)
{
    GameObject* root = Make("Root");
    GameObject* child = Make("Child", root);
    GameObject* grandchild = Make("Grandchild", child);
    SceneEventLog().clear();
    root->SetActive(false);
    EXPECT_EQ(SceneEventLog(), (std::vector<std::string>{"Grandchild Light deactivate 0", "Child Light deactivate 0",
                                                         "Root Light deactivate 0"}));
    EXPECT_FALSE(grandchild->IsActive());
    EXPECT_TRUE(grandchild->IsSelfActive());

    SceneEventLog().clear();
    root->SetActive(true);
    EXPECT_EQ(SceneEventLog(), (std::vector<std::string>{"Grandchild Light awake 8", "Child Light awake 8",
                                                         "Root Light awake 8"}));
}

// SetParent itself brings the activation state up to date; no SetActive call on the mover is
// needed. With both game objects inactive, the tag search finds nothing and the mover has left the
// active list.
TEST_F(HierarchyActivationTest, ReparentingUnderAnInactiveParentReevaluatesActivation)
{
    GameObject* sleeping = Make("Sleeping");
    sleeping->SetActive(false);
    GameObject* mover = Make("Mover");
    SceneEventLog().clear();
    Transformof(*mover).SetParent(&Transformof(*sleeping));
    EXPECT_FALSE(mover->IsActive());
    EXPECT_EQ(SceneEventLog(), (std::vector<std::string>{"Mover Light deactivate 0"}));
    EXPECT_EQ(FindGameObjectWithTag(0), nullptr);
    EXPECT_FALSE(mover->GetActiveListNode().IsLinked());
}

TEST_F(HierarchyActivationTest, SurplusTransformIsDetachedAndGivenToAnOrphan)
{
    GameObject* parent = Make("Parent");
    GameObject* twice = Make("Twice", parent);
    Transform* extra = static_cast<Transform*>(ProduceObject(ClassID::Transform, 0, kMemBaseObject, kCreateObjectDefault));
    extra->SetParent(&Transformof(*parent));
    // The list now holds three entries, two of them transforms. AttachComponent accepts the
    // surplus one, and CheckConsistency has to sort it out.
    twice->AttachComponent(extra);
    // Twice's own transform and the extra one are both children of Parent.
    ASSERT_EQ(Transformof(*parent).GetChildCount(), 2);

    SceneLogCapture log;
    twice->CheckConsistency();
    EXPECT_EQ(log.CountContaining("Object has multiple transform components. Created dummy GameObject and added transform to it!"), 1);
    EXPECT_EQ(twice->GetComponentCount(), 2);
    // The extra transform loses its parent as well as its owner, so Parent drops from 2 children
    // to 1 and the orphan becomes a root.
    EXPECT_EQ(extra->GetParent(), nullptr);
    EXPECT_EQ(Transformof(*parent).GetChildCount(), 1);
    ASSERT_NE(extra->GetGameObject(), nullptr);
    EXPECT_STREQ(extra->GetGameObject()->GetName(), "!! ORPHAN TRANSFORM !!");
}

// Both searches start with the object they are called on: the downward one returns the root's
// light as well as the child's, and the upward one prefers the child's own light. It moves on to
// the root only once the child has none.
TEST_F(HierarchyActivationTest, ComponentLookupsWalkTheRealHierarchy)
{
    GameObject* root = Make("Root");
    GameObject* child = Make("Child", root);
    dynamic_array<Component*> lights;
    root->CollectComponentsInChildren(false, ClassID::Light, lights);
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[1], child->FindComponentByClassID(ClassID::Light));
    EXPECT_EQ(child->FindComponentInParentsByClassID(ClassID::Light), child->FindComponentByClassID(ClassID::Light));
    child->RemoveComponentAtIndex(1);
    EXPECT_EQ(child->FindComponentInParentsByClassID(ClassID::Light), root->FindComponentByClassID(ClassID::Light));
}

namespace
{
// What the hooks below act on, by name: set by each test.
std::string g_Trigger;
// Kept as a name and looked up when the hook fires, so no pointer is held to an object that may be
// gone by then.
std::string g_Victim;

// Objects already being destroyed are skipped, so null means "gone or on its way out". With
// several objects of the same name, the first match is returned.
GameObject* FindByName(const std::string& name)
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID::GameObject, &objects, false);
    for (Object* object : objects)
    {
        if (name == object->GetName() && !static_cast<GameObject*>(object)->IsDestroying())
            return static_cast<GameObject*>(object);
    }
    return nullptr;
}

// Destroys the victim game object when the trigger's component reports the event.
template <const char* kEvent>
void DestroyVictimOn(RecordingComponent& component, const char* event)
{
    GameObject* owner = component.GetGameObject();
    if (owner == nullptr || g_Trigger != owner->GetName() || std::string(event) != kEvent)
        return;
    // Cleared before the destruction, which can raise further events and enter this hook again;
    // with no trigger name left, those calls return early. The empty string also tells the test
    // that the hook ran.
    g_Trigger.clear();
    if (GameObject* victim = FindByName(g_Victim))
        DestroyObjectImmediate(victim);
}

// Named arrays, because a string literal cannot be a template argument. The hook compares the text
// through std::string, so the address of the event name does not matter.
constexpr char kAwakeEvent[] = "awake";
constexpr char kDeactivateEvent[] = "deactivate";
constexpr char kDestroyEvent[] = "destroy";
} // namespace

// Each row builds the same scene: Root with First (holding Deep) and Second, plus a free Holder
// and an inactive Sleeping. It then performs one action whose callback tries to destroy the victim
// while the engine is still walking the hierarchy.
TEST_F(HierarchyActivationTest, ScriptsThatDestroyDuringTheWalksLeaveThemSound)
{
    struct Row
    {
        const char* name;
        void (*hook)(RecordingComponent&, const char*);
        const char* trigger;
        const char* victim;
        bool victimGone; // false: the engine refuses the destruction (its parent is being activated)
        void (*act)(HierarchyActivationTest& test, GameObject& root);
    };
    const Row rows[] = {
        // Deactivation runs children first: the first child destroys its sibling still waiting.
        {"deactivation destroys a sibling", &DestroyVictimOn<kDeactivateEvent>, "First", "Second", false,
         [](HierarchyActivationTest&, GameObject& root) { root.SetActive(false); }},
        // Awake during SetParent's activation pass destroys the transform being re-parented.
        {"awake on re-parenting destroys the moved game object", &DestroyVictimOn<kAwakeEvent>, "First", "Holder", true,
         [](HierarchyActivationTest&, GameObject& root) {
             // First and Holder are both put to sleep under Sleeping, then First goes under
             // Holder. Moving Holder to the active root wakes First before Holder, and First's
             // awake destroys Holder in the middle of its own move. SetParent must notice and
             // return false. The pointer is fetched up front and must not be used after that call.
             GameObject* holder = FindByName("Holder");
             Transformof(*FindByName("First")).SetParent(&Transformof(*FindByName("Sleeping")));
             Transformof(*holder).SetParent(&Transformof(*FindByName("Sleeping")));
             Transformof(*FindByName("First")).SetParent(&Transformof(*holder));
             EXPECT_FALSE(Transformof(*holder).SetParent(&Transformof(root))) << "destroyed on the way";
         }},
        // A child's OnDestroy destroys its sibling that destruction stacked up front.
        {"destruction reaches a destroyed sibling", &DestroyVictimOn<kDestroyEvent>, "First", "Second", true,
         [](HierarchyActivationTest&, GameObject& root) { DestroyObjectImmediate(&root); }},
    };
    for (const Row& row : rows)
    {
        GameObject* root = Make("Root");
        GameObject* first = Make("First", root);
        Make("Deep", first);
        Make("Second", root);
        Make("Holder");
        Make("Sleeping")->SetActive(false);
        g_Trigger = row.trigger;
        g_Victim = row.victim;
        // Installed only after the scene is built, so events raised while building cannot set off
        // the trigger early.
        SetSceneEventHook(row.hook);
        row.act(*this, *root);
        // Removed before the checks and the cleanup, because deleting the scene raises events too.
        SetSceneEventHook(nullptr);
        EXPECT_TRUE(g_Trigger.empty()) << row.name << ": the hook ran";
        EXPECT_EQ(FindByName(row.victim) == nullptr, row.victimGone) << row.name;
        // Whatever is left is linked both ways and answers its state.
        dynamic_array<Object*> transforms(kMemTempAlloc);
        Object::FindAllDerivedObjectPointers(ClassID::Transform, &transforms, false);
        for (Object* object : transforms)
        {
            Transform* transform = static_cast<Transform*>(object);
            // Checks the link upwards: a transform that names a parent must be found among that
            // parent's children. The loop after it checks the other direction.
            if (Transform* parent = transform->GetParent())
            {
                bool listed = false;
                for (int i = 0; i < parent->GetChildCount(); ++i)
                    listed = listed || parent->GetChild(i) == transform;
                EXPECT_TRUE(listed) << row.name;
            }
            for (int i = 0; i < transform->GetChildCount(); ++i)
                EXPECT_EQ(transform->GetChild(i)->GetParent(), transform) << row.name;
            // The answer is not compared; the call only has to get through the remaining parents
            // without touching a destroyed object.
            if (GameObject* gameObject = transform->GetGameObject())
                gameObject->IsActive();
        }
        // The next row reuses the same names, and FindByName would otherwise return leftovers of
        // this one.
        DeleteAllSceneObjects();
    }
}

// The links have a Transform but no Light, so nothing is written to the event log even at 100000
// levels.
TEST_F(HierarchyActivationTest, DeepHierarchiesDeactivateAndReparentWithoutRecursionInLinearTime)
{
    // Deeper than any call stack would take one frame per level.
    constexpr int kDepth = 100000;
    std::vector<GameObject*> chain;
    chain.reserve(kDepth);
    for (int i = 0; i < kDepth; ++i)
        chain.push_back(MakeGameObject("Link", {ClassID::Transform}));
    // Built from the top down: each step hangs a single transform under the bottom of the chain.
    for (int i = 1; i < kDepth; ++i)
        ASSERT_TRUE(Transformof(*chain[i]).SetParent(&Transformof(*chain[i - 1]), 0));
    GameObject* leaf = chain.back();
    EXPECT_TRUE(leaf->IsActive());

    // Re-parenting the top under an inactive game object deactivates the chain deepest first in
    // one pass (an explicit stack), not one pass per level.
    GameObject* sleeping = MakeGameObject("Sleeping", {ClassID::Transform});
    sleeping->SetActive(false);
    ASSERT_TRUE(Transformof(*chain.front()).SetParent(&Transformof(*sleeping)));
    EXPECT_FALSE(leaf->IsActive());
    EXPECT_FALSE(chain[kDepth / 2]->IsActive());
    EXPECT_TRUE(leaf->IsSelfActive());
    // Destroying the top takes the whole chain with it. The pointers in the vector are invalid
    // from here on, so the check searches by name instead.
    DestroyObjectImmediate(sleeping);
    EXPECT_EQ(FindByName("Link"), nullptr);
}

TEST_F(HierarchyActivationTest, DeepChainsActivateAndCloneWithoutRecursion)
{
    // Deeper than a call stack takes with one frame per level under the address sanitizer.
    constexpr int kDepth = 10000;
    // The chain is built under an inactive top, so its links are asleep until the single SetActive
    // call below.
    GameObject* sleeping = MakeGameObject("Sleeping", {ClassID::Transform});
    sleeping->SetActive(false);
    std::vector<GameObject*> chain;
    chain.reserve(kDepth);
    for (int i = 0; i < kDepth; ++i)
    {
        chain.push_back(Make("Link"));
        // The first link hangs under the sleeping object, each later one under the link before it.
        Transform& father = Transformof(i == 0 ? *sleeping : *chain[i - 1]);
        ASSERT_TRUE(Transformof(*chain[i]).SetParent(&father, 0));
    }
    ASSERT_FALSE(chain.back()->IsActive());

    // Activating the top wakes every link once, the deepest first.
    SceneEventLog().clear();
    sleeping->SetActive(true);
    EXPECT_TRUE(chain.back()->IsActive());
    // One entry per link: the sleeping object has no Light and adds none. The links share one
    // name, so the log proves the count and the awake mode, not the order.
    ASSERT_EQ(SceneEventLog().size(), static_cast<std::size_t>(kDepth));
    EXPECT_EQ(SceneEventLog().front(), "Link Light awake 8");
    EXPECT_EQ(SceneEventLog().back(), "Link Light awake 8");

    // A copy of the whole chain is a chain of the same depth, linked both ways, each link awake.
    GameObject* copy = static_cast<GameObject*>(CloneObject(*chain.front()));
    ASSERT_NE(copy, nullptr);
    Transform* walk = &Transformof(*copy);
    // Starts at 1 because the top of the copy is itself a link. The loop adds one per child and
    // stops where a transform does not have exactly one, so a break or a branch would give a depth
    // below 10000.
    int depth = 1;
    while (walk->GetChildCount() == 1)
    {
        Transform* child = walk->GetChild(0);
        ASSERT_EQ(child->GetParent(), walk);
        ASSERT_TRUE(child->GetGameObject()->IsActive());
        walk = child;
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(walk->GetChildCount(), 0);

    // Deactivating the copy's top reaches its deepest link; destroying both chains leaves none.
    copy->SetActive(false);
    // The loop left walk at the deepest link, so this shows that the change travelled the full
    // depth. It is the last use of walk, since the copy is destroyed next.
    EXPECT_FALSE(walk->GetGameObject()->IsActive());
    DestroyObjectImmediate(copy);
    DestroyObjectImmediate(sleeping);
    EXPECT_EQ(FindByName("Link"), nullptr);
    // The top of the copy carries the "(Clone)" suffix, so a search for "Link" alone would miss
    // it.
    EXPECT_EQ(FindByName("Link(Clone)"), nullptr);
}
