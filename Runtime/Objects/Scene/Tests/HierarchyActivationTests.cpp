// Activation and repair with the engine's own Transform hierarchy.
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <gtest/gtest.h>

using namespace Morvo;

namespace
{
void SupplyLights()
{
    UseRecordingComponentFor<ClassID::Light>();
}

class HierarchyActivationTest : public testing::Test
{
protected:
    void SetUp() override { StartSceneRuntime(&SupplyLights); }
    void TearDown() override { StopSceneRuntime(); }

    GameObject* Make(const char* name, GameObject* parent = nullptr)
    {
        GameObject* gameObject = MakeGameObject(name, {ClassID::Transform, ClassID::Light});
        if (parent != nullptr)
            Transformof(*gameObject).SetParent(&Transformof(*parent));
        return gameObject;
    }
    static Transform& Transformof(GameObject& gameObject)
    {
        return *static_cast<Transform*>(gameObject.GetTransformComponent());
    }
};
} // namespace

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
    twice->AttachComponent(extra);
    ASSERT_EQ(Transformof(*parent).GetChildCount(), 2);

    SceneLogCapture log;
    twice->CheckConsistency();
    EXPECT_EQ(log.CountContaining("Object has multiple transform components. Created dummy GameObject and added transform to it!"), 1);
    EXPECT_EQ(twice->GetComponentCount(), 2);
    EXPECT_EQ(extra->GetParent(), nullptr);
    EXPECT_EQ(Transformof(*parent).GetChildCount(), 1);
    ASSERT_NE(extra->GetGameObject(), nullptr);
    EXPECT_STREQ(extra->GetGameObject()->GetName(), "!! ORPHAN TRANSFORM !!");
}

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
