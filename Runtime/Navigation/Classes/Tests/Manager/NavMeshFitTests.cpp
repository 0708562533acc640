// Agents and obstacles fitted to their object's bounds (a renderer's local box) or to the defaults.
#include "Runtime/Navigation/Classes/NavMeshAgent.h"
#include "Runtime/Navigation/Classes/NavMeshObstacle.h"
#include "Runtime/Navigation/Classes/Tests/Manager/NavigationManagerFixture.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Rendering/Tests/RendererTestSupport.h"

namespace
{
void SupplyNavigationAndRenderer()
{
    NavigationClasses::SupplyClassImplementations();
    SupplyTestRenderer();
}
} // namespace

class NavMeshFitTest : public NavigationManagerTest
{
protected:
    void SetUp() override
    {
        // Both sets of class implementations have to be supplied here, since the test puts a
        // renderer and navigation components on one object.
        StartSceneRuntime(&SupplyNavigationAndRenderer);
        CreatePersistentObjectManager();
        CreateJobScheduler();
    }

    // Attaches first and wakes second, because the component needs its object, with the transform
    // and renderer on it, by the time it awakes.
    template <typename T>
    static T* AddTo(GameObject* object)
    {
        T* component = Make<T>();
        object->AddComponentInternal(component);
        component->AwakeAfterLoad(kAwakeLoadedOnDemand);
        return component;
    }
};

TEST_F(NavMeshFitTest, TheRenderersBoxSizesAgentsAndObstacles)
{
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    GameObject* object = MakeGameObject("fitted", {ClassID::Transform, ClassID::MeshRenderer});
    object->QueryComponent<Transform>()->SetPosition(Vector3f(5, 0, 5));
    object->QueryComponent<Transform>()->SetLocalScale(Vector3f(1, 1, 1));
    // The cast relies on SupplyTestRenderer having put the test class behind MeshRenderer. It
    // gives access to the box that the test sets by hand.
    auto* renderer = static_cast<TestRenderer*>(object->QueryComponent<Renderer>());
    ASSERT_NE(renderer, nullptr);
    // Centre (0.5, 1, 0) and extents (1, 1.5, 2): the top corner is (1.5, 2.5, 2).
    renderer->localBox = AABB(Vector3f(0.5f, 1.0f, 0.0f), Vector3f(1.0f, 1.5f, 2.0f));
    NavMeshAgent* agent = AddTo<NavMeshAgent>(object);
    agent->ResetFromContext();
    // The numbers follow from the top corner (1.5, 2.5, 2): the radius is the larger of x and z,
    // 2, the height is twice y, 5, and the base offset is y, 2.5.
    EXPECT_FLOAT_EQ(agent->GetRadius(), 2.0f);
    EXPECT_FLOAT_EQ(agent->GetHeight(), 5.0f);
    EXPECT_FLOAT_EQ(agent->GetBaseOffset(), 2.5f);
    NavMeshObstacle* obstacle = AddTo<NavMeshObstacle>(object);
    obstacle->ResetFromContext();
    EXPECT_FLOAT_EQ(obstacle->GetRadius(), 2.0f);
    EXPECT_FLOAT_EQ(obstacle->GetHeight(), 5.0f);

    // Without a renderer: the defaults, and the agent's object back on the crowd's point.
    DestroyObjectImmediate(renderer);
    agent->ResetFromContext();
    EXPECT_EQ(agent->GetRadius(), 0.5f);
    EXPECT_EQ(agent->GetHeight(), 2.0f);
    EXPECT_EQ(agent->GetBaseOffset(), 0.0f);
    ASSERT_GE(agent->GetCrowdHandle(), 0);
    const float* p = Manager().GetCrowd()->GetAgent(agent->GetCrowdHandle()).position;
    // With the base offset back at 0, the transform and the crowd's point must share the same
    // height.
    EXPECT_NEAR(object->QueryComponent<Transform>()->GetPosition().y, p[1], 1e-5f);
    obstacle->ResetFromContext();
    EXPECT_EQ(obstacle->GetRadius(), 0.5f);
    EXPECT_EQ(obstacle->GetHeight(), 2.0f);
}
