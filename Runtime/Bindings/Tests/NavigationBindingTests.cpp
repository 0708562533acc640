// Navigation through scripts: paths, the scene's nav mesh queries, agents and off-mesh links.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Navigation/Classes/NavMeshAsset.h"
#include "Runtime/Navigation/Classes/NavMeshManager.h"
#include "Runtime/Navigation/Classes/NavMeshSettings.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestScenes.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

namespace
{
// The scene's settings in slot 21 naming a nav mesh of the single 10 x 10 quad, for one test.
class SceneNavMesh
{
public:
    SceneNavMesh()
    {
        const std::vector<unsigned char> set = BuildSceneSet(MakeSingleQuadScene());
        m_Asset = static_cast<NavMesh*>(ProduceObject(ClassID::NavMesh, 0, kMemBaseObject, kCreateObjectDefault));
        m_Asset->EditMeshData().assign(set.begin(), set.end());
        m_Asset->Create();
        m_Settings = static_cast<NavMeshSettings*>(
            ProduceObject(ClassID::NavMeshSettings, 0, kMemBaseObject, kCreateObjectDefault));
        m_Settings->SetNavMeshAsset(m_Asset);
        SetManagerInContext(kNavMeshSettingsSlot, m_Settings);
        m_Settings->AwakeAfterLoad(kAwakeLoadedOnDemand);
    }
    ~SceneNavMesh()
    {
        SetManagerInContext(kNavMeshSettingsSlot, nullptr);
        DestroyObjectImmediate(m_Settings);
        DestroyObjectImmediate(m_Asset);
    }

private:
    NavMesh* m_Asset;
    NavMeshSettings* m_Settings;
};
} // namespace

TEST(NavigationBindings, WithoutANavMeshPathsAreInvalidAndQueriesFailSoftly)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // A reset hit: infinite distance, no hit. Triangulate leaves both out arguments as they were.
    EXPECT_EQ(RunCheckOf("NavigationChecks", "WithoutNavMesh"),
              "PathInvalid,0|False,Infinity,False|False,Infinity|False|7,5|0,0,0");
}

TEST(NavigationBindings, PathsCornersAndAnAgentOnTheQuad)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    SceneNavMesh scene;
    ASSERT_NE(NavMeshManager::Get(), nullptr);
    ASSERT_NE(NavMeshManager::Get()->GetCrowd(), nullptr);
    LogEntryCapture log;
    const std::string nullPath = "System.NullReferenceException: (null)";
    // The quad's path is one polygon: two corners, none once cleared (the status stays). The quad
    // is two triangles. A new destination is pending until the crowd's next update; the agent's
    // destination is the snapped point meanwhile. Speed, priority and avoidance are clamped.
    EXPECT_EQ(RunCheckOf("NavigationChecks", "OnTheQuad"),
              "True,PathComplete,2,PathComplete,0|4,6,2|True,True,8|" + nullPath +
                  "|" + nullPath + "|True,True,PathComplete,2|0,99,GoodQualityObstacleAvoidance,False|"
                  "4,0|True,2,False|System.NullReferenceException: |System.NullReferenceException: ");
    EXPECT_EQ(log.Containing("Index out of bounds").size(), 1u);
    EXPECT_TRUE(NavMeshManager::Get()->GetAgents().empty());
}

TEST(NavigationBindings, APathKeptAcrossTheNavMeshGoingAwayIsInvalidAfterTheNextQuery)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    {
        SceneNavMesh scene;
        EXPECT_EQ(RunCheckOf("NavigationChecks", "KeepAPath"), "True,PathComplete");
    }
    EXPECT_EQ(RunCheckOf("NavigationChecks", "ReuseTheKeptPath"), "False,PathInvalid,0");
}

TEST(NavigationBindings, LinkEndsAndTheLinkLookup)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("NavigationChecks", "Links"), "True,True,True,True,-1|True,True,True");
}
