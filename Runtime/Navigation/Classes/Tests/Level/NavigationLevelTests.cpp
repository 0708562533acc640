/*
 * Tests navigation through real level loads. The fixture builds scene objects in memory, writes
 * them as a level file and deletes them, so what a test later finds by name comes from loading.
 * The tests then switch between a level with a nav mesh and one without, and check what happens to
 * the crowd, to the links and to an agent that outlives the change. Level files must be written
 * before LoadAndWait names their level.
 */
#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Navigation/Classes/NavMeshAgent.h"
#include "Runtime/Navigation/Classes/NavMeshManager.h"
#include "Runtime/Navigation/Classes/NavMeshSettings.h"
#include "Runtime/Navigation/Classes/NavigationClasses.h"
#include "Runtime/Navigation/Classes/OffMeshLink.h"
#include "Runtime/Navigation/NavMesh/NavMeshSet.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestScenes.h"
#include "Runtime/Navigation/NavMesh/TiledNavMesh.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Player/LevelIntegration.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/Tests/LevelLoadingTestSupport.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include <cmath>
#include <fstream>

using namespace Morvo;

namespace
{
class NavigationLevel : public LevelLoadingTest
{
protected:
    void SetUp() override
    {
        // Supplied before the base set-up, so the navigation classes have their implementations by
        // the time anything is produced or loaded.
        NavigationClasses::SupplyClassImplementations();
        LevelLoadingTest::SetUp();
        CreateJobScheduler();
    }
    void TearDown() override
    {
        LevelLoadingTest::TearDown();
        // Destroyed after the base tear-down, so the scheduler still exists while the scene is
        // taken down.
        DestroyJobScheduler();
    }

    static Transform* TransformOf(GameObject* gameObject)
    {
        return static_cast<Transform*>(gameObject->GetTransformComponent());
    }

    // A game object holding a link between two new end objects.
    static OffMeshLink* AddLink(std::vector<Object*>& sources, const char* name, const Vector3f& a, const Vector3f& b,
                                nmNavPolyRef baked)
    {
        GameObject* start = CreateGameObject("start");
        GameObject* end = CreateGameObject("end");
        TransformOf(start)->SetPosition(a);
        TransformOf(end)->SetPosition(b);
        GameObject* holder = CreateGameObject(name);
        OffMeshLink* link = static_cast<OffMeshLink*>(ProduceObject(ClassID::OffMeshLink, 0, kMemBaseObject, kCreateObjectDefault));
        holder->AddComponentInternal(link);
        link->SetStart(TransformOf(start));
        link->SetEnd(TransformOf(end));
        // A reference of 0 leaves the link without a baked connection, which makes it a dynamic
        // one after loading.
        link->SetBakedConnection(baked);
        // Components are separate objects in the file, so each is listed next to its game object.
        // The link's two ends are such components: left out, its references would have nothing to
        // name.
        for (GameObject* gameObject : {start, end, holder})
        {
            sources.push_back(gameObject);
            for (int i = 0; i < gameObject->GetComponentCount(); ++i)
                sources.push_back(gameObject->GetComponentAtIndex(i));
        }
        return link;
    }

    // The scene's settings, naming a builder-made nav mesh with a baked link and holding two
    // links (one on the baked connection, one dynamic), or settings without nav mesh.
    void WriteNavigationLevel(const std::string& fileName, bool withNavMesh)
    {
        std::vector<Object*> sources;
        NavMeshSettings* settings =
            static_cast<NavMeshSettings*>(ProduceObject(ClassID::NavMeshSettings, 0, kMemBaseObject, kCreateObjectDefault));
        // The settings go in first, ahead of the asset they refer to, to give the wake order the
        // first test is about.
        sources.push_back(settings);
        if (withNavMesh)
        {
            NavMesh* asset = static_cast<NavMesh*>(ProduceObject(ClassID::NavMesh, 0, kMemBaseObject, kCreateObjectDefault));
            const std::vector<unsigned char> set = BuildSceneSet(MakeOffMeshScene());
            asset->EditMeshData().assign(set.begin(), set.end());
            // The nav mesh has to exist before the link below can ask it for the reference of
            // connection 0 in tile 0.
            asset->Create();
            settings->SetNavMeshAsset(asset);
            sources.push_back(asset);
            AddLink(sources, "Baked", Vector3f(6, 0, 8), Vector3f(14, 0, 8),
                    asset->GetNavMesh()->EncodeOffMeshConnectionRef(0, 0));
            // These ends match no baked connection passed to the link, so it must build its own
            // between them.
            AddLink(sources, "Dynamic", Vector3f(2, 0, 5), Vector3f(16, 0, 8), 0);
        }
        // Described while the objects are alive, then the originals are deleted so that LinkOf
        // cannot find them in place of the loaded ones.
        const TestSerializedFile description = DescribeObjectsAsFile(sources);
        for (Object* source : sources)
            DeleteObject(source);
        const ByteArray bytes = WriteSerializedFile(description);
        // Binary mode keeps line-end translation from changing bytes of the file on platforms that
        // do it.
        std::ofstream out(m_DataFolder / fileName, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    void LoadAndWait(const char* name)
    {
        PreloadOperation* operation = LoadLevel(name, kLoadLevelReplacingScene);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_NE(nullptr, operation);
        // Waiting here makes the load synchronous for the test; the operation is released only
        // after its state was read.
        PreloadScheduler::Get().WaitForAll();
        EXPECT_TRUE(operation->IsDone());
        operation->Release();
    }

    static OffMeshLink* LinkOf(const char* name)
    {
        GameObject* gameObject = FindGameObject(name);
        return gameObject != nullptr ? gameObject->QueryComponent<OffMeshLink>() : nullptr;
    }
};
} // namespace

TEST_F(NavigationLevel, ALoadedLevelBuildsItsCrowdAndLinksAndALevelWithoutNavMeshDropsThem)
{
    // The files of the build's levels "Menu" and "Arena".
    WriteNavigationLevel("level0", true);
    WriteNavigationLevel("level1", false);
    ASSERT_NE(GetPlayerLoopHooks().navigationUpdate, nullptr);

    // The settings wake before the asset in the same file; the asset's rebuilt nav mesh still
    // gets its crowd.
    LoadAndWait("Menu");
    NavMeshManager* manager = NavMeshManager::Get();
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(manager->GetCrowd(), nullptr);
    nmTiledNavMesh* mesh = GetSceneNavMesh();
    ASSERT_EQ(manager->GetNavMesh(), mesh);
    OffMeshLink* baked = LinkOf("Baked");
    OffMeshLink* dynamic = LinkOf("Dynamic");
    ASSERT_NE(baked, nullptr);
    ASSERT_NE(dynamic, nullptr);
    // A fixed baked link needs no updates and stays unlisted, at -1. The dynamic one joined the
    // list in its awake, before any connection existed.
    EXPECT_EQ(baked->managerIndex, -1);
    EXPECT_GE(dynamic->managerIndex, 0);
    const nmNavOffMeshCon* con = nullptr;
    const nmNavPoly* poly = nullptr;
    ASSERT_TRUE(mesh->GetOffMeshConnectionByRef(baked->GetBakedConnection(), &con, &poly));
    // The link's awake replaced the user id baked into the set with its own instance id.
    EXPECT_EQ(con->userId, std::uint32_t(baked->GetInstanceID()));

    // The frame's navigation cell builds the dynamic link's connection.
    GetPlayerLoopHooks().navigationUpdate();
    ASSERT_NE(dynamic->GetDynamicConnection(), 0u);
    const nmDynamicOffMeshCon* connection = mesh->GetDynamicOffMeshConnection(dynamic->GetDynamicConnection());
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->userId, std::uint32_t(dynamic->GetInstanceID()));

    LoadAndWait("Arena");
    // The manager pointer is still used after the change: the manager outlives the level, its
    // crowd does not.
    EXPECT_EQ(manager->GetCrowd(), nullptr);
    EXPECT_EQ(LinkOf("Dynamic"), nullptr);
    EXPECT_TRUE(manager->GetOffMeshLinks().empty());
    // The hook must also run with neither nav mesh nor links.
    GetPlayerLoopHooks().navigationUpdate();
}

// An agent kept across level changes walks when a level change takes its nav mesh away mid-path,
// stands where it was while the next level has none, and joins the nav mesh of the level after.
TEST_F(NavigationLevel, AnAgentKeptAcrossLevelsStopsWithItsNavMeshAndJoinsTheNextLevelsOne)
{
    WriteNavigationLevel("level0", true);
    WriteNavigationLevel("level1", false);
    LoadAndWait("Menu");
    NavMeshManager* manager = NavMeshManager::Get();
    ASSERT_NE(manager->GetCrowd(), nullptr);
    GameObject* walker = CreateGameObject("Walker");
    TransformOf(walker)->SetPosition(Vector3f(2, 0, 2));
    NavMeshAgent* agent = static_cast<NavMeshAgent*>(
        ProduceObject(ClassID::NavMeshAgent, 0, kMemBaseObject, kCreateObjectDefault));
    walker->AddComponentInternal(agent);
    // The agent was not loaded from a file, so its awake is called by hand; this is what puts it
    // into the crowd.
    agent->AwakeAfterLoad(kAwakeLoadedOnDemand);
    AddDontDestroyOnLoad(*walker);
    ASSERT_TRUE(agent->SetDestination(Vector3f(2, 0, 9)));
    NavMeshPathRecord path;
    // Shows that this path can be found now, so the 0 expected below can only come from the
    // missing nav mesh.
    ASSERT_GT(agent->CalculatePolygonPath(Vector3f(2, 0, 9), path), 0);
    for (int i = 0; i < 5; ++i)
        manager->Step(0.1f);

    // Menu is loaded already, so the list covers all four changes: with to without, without to
    // without, without to with, and with to with.
    struct Level
    {
        const char* name;
        bool navMesh;
    } const levels[] = {{"Arena", false}, {"Arena", false}, {"Menu", true}, {"Menu", true}};
    for (const Level& level : levels)
    {
        // Taken before the load, so a jump during the level change would show as well as one
        // during the steps.
        const Vector3f before = TransformOf(walker)->GetPosition();
        LoadAndWait(level.name);
        ASSERT_EQ(agent, walker->QueryComponent<NavMeshAgent>()) << level.name;
        // A handle of 0 or more means the agent is in a crowd.
        EXPECT_EQ(agent->GetCrowdHandle() >= 0, level.navMesh) << level.name;
        if (!level.navMesh)
        {
            EXPECT_EQ(agent->CalculatePolygonPath(Vector3f(2, 0, 9), path), 0) << level.name;
            EXPECT_EQ(path.polygonCount, 0) << level.name;
            EXPECT_FALSE(agent->SetDestination(Vector3f(2, 0, 9))) << level.name;
        }
        else
            EXPECT_TRUE(agent->SetDestination(Vector3f(2, 0, 9))) << level.name;
        for (int i = 0; i < 5; ++i)
            manager->Step(0.1f);
        const Vector3f after = TransformOf(walker)->GetPosition();
        EXPECT_TRUE(std::isfinite(after.x) && std::isfinite(after.y) && std::isfinite(after.z)) << level.name;
        // The walk runs along z, from 2 towards 9. Equality is exact on purpose: without a nav
        // mesh the agent may not drift at all, and with one it must have moved.
        EXPECT_EQ(after.z == before.z, !level.navMesh) << level.name;
    }
}
