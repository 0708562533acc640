#include "Runtime/Navigation/Classes/Tests/Manager/NavigationManagerFixture.h"

#include <cmath>
#include <limits>

namespace
{
// The off-mesh scene with a second tile slot left empty: its only tiles sit in slots 1 and 2.
std::vector<unsigned char> SetWithoutSlotZero()
{
    TestScene scene = MakeSingleQuadScene();
    // The empty entry takes a place ahead of the real tile, so the set needs room for two.
    scene.params.maxTiles = 2;
    return BuildNavMeshSet(scene.params, {{}, BuildTileData(scene.tiles[0])});
}
} // namespace

TEST_F(NavigationManagerTest, ListsFillTheHoleWithTheLastElement)
{
    StandInAgent a, b, c;
    Manager().RegisterAgent(a);
    Manager().RegisterAgent(b);
    Manager().RegisterAgent(c);
    // Registering an agent twice must not list it twice: the size stays at 3.
    Manager().RegisterAgent(b);
    ASSERT_EQ(Manager().GetAgents().size(), 3u);
    // Removing index 0 from {a, b, c} moves the last element into the hole and gives {c, b}. The
    // moved agent's stored index has to change from 2 to 0 with it, or its own removal would later
    // hit the wrong entry.
    Manager().UnregisterAgent(a);
    EXPECT_EQ(a.managerIndex, -1);
    EXPECT_EQ(c.managerIndex, 0);
    EXPECT_EQ(b.managerIndex, 1);
    EXPECT_EQ(Manager().GetAgents()[0], &c);
    // Removing what is not listed changes nothing.
    Manager().UnregisterAgent(a);
    EXPECT_EQ(Manager().GetAgents().size(), 2u);
    // Here b is the last element, so nothing moves and c keeps index 0.
    Manager().UnregisterAgent(b);
    EXPECT_EQ(Manager().GetAgents().size(), 1u);
    EXPECT_EQ(c.managerIndex, 0);
}

TEST_F(NavigationManagerTest, CrowdOnlyForASetWithTilesAndAHeaderInSlotZero)
{
    StandInAgent agent;
    // Registered before there is a crowd, so the handle shows when Initialize attaches an agent
    // that was already waiting in the list.
    Manager().RegisterAgent(agent);
    Manager().Initialize(nullptr, nullptr);
    EXPECT_EQ(Manager().GetCrowd(), nullptr);
    EXPECT_NE(Manager().GetCarving(), nullptr) << "the carving manager comes with the first initialisation";

    NavMesh* empty = MakeNavMeshFromSet(BuildNavMeshSet(MakeSingleQuadScene().params, {}));
    NavMesh* later = MakeNavMeshFromSet(SetWithoutSlotZero());
    ASSERT_NE(later->GetNavMesh(), nullptr);
    // Two ways to be unusable: a set with no tiles at all, and one that has a tile but nothing in
    // its first slot. Both leave the agent detached.
    for (NavMesh* asset : {empty, later})
    {
        Manager().Initialize(asset->GetNavMesh(), nullptr);
        EXPECT_EQ(Manager().GetCrowd(), nullptr);
        EXPECT_EQ(agent.handle, -1);
    }

    // A usable set: capacity 4, 100 iterations, agent radius 10 x the walkable radius (0.5).
    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    Manager().Initialize(asset->GetNavMesh(), asset->GetHeightProvider());
    CrowdManager* crowd = Manager().GetCrowd();
    ASSERT_NE(crowd, nullptr);
    EXPECT_EQ(crowd->GetAgentCapacity(), 4);
    EXPECT_EQ(crowd->GetPathIterationsPerUpdate(), 100);
    // The agent radius is 10 x 0.5 = 5, so the query box reaches 10 to the sides and 7.5 up and
    // down.
    EXPECT_EQ(crowd->GetQueryExtents()[0], 2.0f * 5.0f);
    EXPECT_EQ(crowd->GetQueryExtents()[1], 1.5f * 5.0f);
    EXPECT_EQ(Manager().GetNavMesh(), asset->GetNavMesh());
    EXPECT_GE(agent.handle, 0);

    // Then a set without tiles again: detached, no crowd.
    Manager().Initialize(empty->GetNavMesh(), nullptr);
    EXPECT_EQ(Manager().GetCrowd(), nullptr);
    EXPECT_EQ(agent.handle, -1);
}

TEST_F(NavigationManagerTest, AvoidanceLevelsOverLevelZero)
{
    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    Manager().Initialize(asset->GetNavMesh(), nullptr);
    ASSERT_NE(Manager().GetCrowd(), nullptr);
    const VelocitySamplingParams base = Manager().GetCrowd()->GetAvoidanceSettings(0);
    // Rows are levels 1 to 4, and columns are divisions, rings and refinement depth. Level 0 has
    // no row, as it serves as the base whose remaining values the other levels must share.
    const int expected[4][3] = {{5, 2, 1}, {5, 2, 2}, {7, 2, 3}, {7, 3, 3}};
    for (int level = 1; level <= 4; ++level)
    {
        const VelocitySamplingParams params = Manager().GetCrowd()->GetAvoidanceSettings(level);
        EXPECT_EQ(params.patternDivisions, expected[level - 1][0]) << level;
        EXPECT_EQ(params.patternRings, expected[level - 1][1]) << level;
        EXPECT_EQ(params.refinementDepth, expected[level - 1][2]) << level;
        EXPECT_EQ(params.velocityBias, base.velocityBias);
        EXPECT_EQ(params.horizonTime, base.horizonTime);
    }
}

TEST_F(NavigationManagerTest, ReattachingAfterANewCrowdAndDestroyedNavMeshes)
{
    NavMesh* first = MakeNavMesh(MakeOffMeshScene());
    NavMesh* second = MakeNavMesh(MakeOffMeshScene());
    LoadSettings(first);
    StandInAgent agent;
    StandInObstacle obstacle;
    Manager().RegisterAgent(agent);
    Manager().RegisterObstacle(obstacle);
    OffMeshLink* link = MakeLink(Vector3f(2, 0, 5), Vector3f(16, 0, 8));
    // A step of zero is enough to connect the link, and the test needs that connection to see it
    // dropped below.
    Manager().Step(0.0f);
    ASSERT_NE(link->GetDynamicConnection(), 0u);

    Manager().Initialize(second->GetNavMesh(), nullptr);
    EXPECT_GE(agent.handle, 0);
    EXPECT_GE(obstacle.handle, 0);
    EXPECT_EQ(obstacle.carvingRequests, 1);
    // The old reference belonged to the first mesh and means nothing in the second. The link
    // forgets it and asks for a rebuild, which a later step would carry out.
    EXPECT_EQ(link->GetDynamicConnection(), 0u);
    EXPECT_TRUE(link->NeedsRebuild());
    // An obstacle already in the crowd is not added again.
    Manager().Initialize(second->GetNavMesh(), nullptr);
    EXPECT_EQ(obstacle.carvingRequests, 1);
    // Registering does not add to the crowd by itself, so the two additions come from the two
    // Initialize calls. Agents are added afresh each time, unlike the obstacle, whose count stays
    // at 1.
    EXPECT_EQ(agent.adds, 2);

    // Another nav mesh going away changes nothing; the crowd's own detaches everything.
    first->Cleanup();
    EXPECT_NE(Manager().GetCrowd(), nullptr);
    EXPECT_GE(agent.handle, 0);
    // The mesh under the live crowd goes away, so the crowd must go too, and both handles return
    // to -1 so that nobody uses them against a crowd that is gone.
    second->Cleanup();
    EXPECT_EQ(Manager().GetCrowd(), nullptr);
    EXPECT_EQ(agent.handle, -1);
    EXPECT_EQ(obstacle.handle, -1);
}

TEST_F(NavigationManagerTest, LayerCostsReachEveryCrowdAgent)
{
    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    LoadSettings(asset);
    NavMeshLayers* layers = Make<NavMeshLayers>();
    StandInAgent a, b;
    Manager().RegisterAgent(a);
    Manager().RegisterAgent(b);
    // The agents are put into the crowd by hand, because the crowd already existed when they were
    // registered.
    a.AddToCrowd();
    b.AddToCrowd();
    // No step follows: the new cost has to reach the filters of agents already in the crowd within
    // this call.
    layers->SetLayerCost(3, 7.5f);
    EXPECT_EQ(Manager().GetCrowd()->GetAgentFilter(a.handle).GetLayerCost(3), 7.5f);
    EXPECT_EQ(Manager().GetCrowd()->GetAgentFilter(b.handle).GetLayerCost(3), 7.5f);
}

TEST_F(NavigationManagerTest, StepWithoutCrowdOrTimeMovesNothing)
{
    StandInAgent agent;
    Manager().RegisterAgent(agent);
    OffMeshLink* link = MakeLink(Vector3f(2, 0, 5), Vector3f(16, 0, 8));
    ASSERT_TRUE(link->NeedsRebuild());
    // Time alone is not enough. Without a crowd the step ends before the links are looked at, so
    // the link still waits for its rebuild.
    Manager().Step(0.1f);
    EXPECT_TRUE(link->NeedsRebuild()) << "no crowd, no step";
    EXPECT_EQ(agent.afterUpdates, 0);

    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    LoadSettings(asset);
    // Loading the settings has made the crowd and attached the agent that was already registered.
    ASSERT_GE(agent.handle, 0);
    float target[3];
    const nmNavPolyRef targetRef = PolyOf(asset, 6.0f, 5.0f, target);
    // The agent gets somewhere to go. Otherwise standing still during the paused step would prove
    // nothing.
    ASSERT_TRUE(Manager().GetCrowd()->RequestMoveTarget(agent.handle, targetRef, target));
    // A copy is needed, because the crowd's record is compared with it after the step.
    const std::vector<float> before(Manager().GetCrowd()->GetAgent(agent.handle).position,
                                    Manager().GetCrowd()->GetAgent(agent.handle).position + 3);
    // Paused: carving and links still update, the crowd and the agents stand still.
    Manager().GetCarving()->ReportTilesChanged();
    Manager().Step(0.0f);
    EXPECT_FALSE(link->NeedsRebuild());
    EXPECT_NE(link->GetDynamicConnection(), 0u);
    // The reported tile change reaches the agent even in a paused step, while the two update
    // counters stay at 0.
    EXPECT_EQ(agent.meshChanges, 1);
    EXPECT_EQ(agent.afterUpdates, 0);
    EXPECT_EQ(agent.transformUpdates, 0);
    EXPECT_EQ(std::vector<float>(Manager().GetCrowd()->GetAgent(agent.handle).position,
                                 Manager().GetCrowd()->GetAgent(agent.handle).position + 3),
              before);
    // The same agent with time passing: each of the two update calls comes once per step.
    Manager().Step(0.1f);
    EXPECT_EQ(agent.afterUpdates, 1);
    EXPECT_EQ(agent.transformUpdates, 1);
}

TEST_F(NavigationManagerTest, ChangedTilesDropEveryRuntimeConnectionAndRebuildLinksAtOnce)
{
    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    LoadSettings(asset);
    nmTiledNavMesh* mesh = asset->GetNavMesh();
    OffMeshLink* link = MakeLink(Vector3f(2, 0, 5), Vector3f(16, 0, 8));
    Manager().Step(0.0f);
    const nmNavPolyRef before = link->GetDynamicConnection();
    ASSERT_NE(before, 0u);
    const float a[3] = {3, 0, 3}, b[3] = {17, 0, 3};
    // Put straight into the mesh with user id 0, so no link component owns this connection and
    // nothing will build it again.
    const nmNavPolyRef stray = mesh->AddDynamicOffMeshConnection(a, b, 0, true, 0);
    ASSERT_NE(stray, 0u);
    float snapped[3];
    const nmNavPolyRef west = PolyOf(asset, 3.0f, 3.0f, snapped);
    // Makes sure that the ground polygon really links to the stray connection, so that the link's
    // absence after the step means something.
    ASSERT_TRUE(mesh->HasExtraLinkTo(west, stray));

    Manager().GetCarving()->ReportTilesChanged();
    // One step has to do both halves: drop the runtime connections and build the link's own again.
    // Were they split over two steps, agents would find the link missing in between.
    Manager().Step(0.0f);
    EXPECT_NE(link->GetDynamicConnection(), 0u);
    EXPECT_NE(link->GetDynamicConnection(), stray);
    EXPECT_FALSE(mesh->HasExtraLinkTo(west, stray));
    EXPECT_FALSE(link->NeedsRebuild());
    const nmDynamicOffMeshCon* rebuilt = mesh->GetDynamicOffMeshConnection(link->GetDynamicConnection());
    ASSERT_NE(rebuilt, nullptr);
    // The user id carries the link's instance ID, which is the way back from a connection in the
    // mesh to the component that owns it.
    EXPECT_EQ(rebuilt->userId, std::uint32_t(link->GetInstanceID()));
}

TEST_F(NavigationManagerTest, AgentsOnLinksKeepTheirConnectionThroughRebuilds)
{
    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    LoadSettings(asset);
    nmTiledNavMesh* mesh = asset->GetNavMesh();
    OffMeshLink* link = MakeLink(Vector3f(2, 0, 5), Vector3f(16, 0, 8));
    Manager().Step(0.0f);
    // One rider for each kind of connection: owned by a link, baked into a tile, with an id that
    // finds nothing, and with an id that finds an object of another class.
    StandInAgent dynamicRider, bakedRider, strayRider, gone;
    for (StandInAgent* agent : {&dynamicRider, &bakedRider, &strayRider, &gone})
    {
        Manager().RegisterAgent(*agent);
        agent->AddToCrowd();
        ASSERT_GE(agent->handle, 0);
    }
    CrowdManager& crowd = *Manager().GetCrowd();
    const nmNavPolyRef baked = mesh->EncodeOffMeshConnectionRef(0, 0);
    const float a[3] = {3, 0, 3}, b[3] = {17, 0, 3};
    // A connection whose user id names no link, and one naming an object that is not a link.
    const nmNavPolyRef stray = mesh->AddDynamicOffMeshConnection(a, b, 0x7FFFFFF0u, true, 0);
    const nmNavPolyRef notALink = mesh->AddDynamicOffMeshConnection(
        a, b, std::uint32_t(link->GetGameObject()->GetInstanceID()), true, 0);
    // The riders are placed on their connections by writing the reference directly, which saves
    // walking them there.
    crowd.SetLinkTraversalRef(dynamicRider.handle, link->GetDynamicConnection());
    crowd.SetLinkTraversalRef(bakedRider.handle, baked);
    crowd.SetLinkTraversalRef(strayRider.handle, stray);
    crowd.SetLinkTraversalRef(gone.handle, notALink);

    Manager().GetCarving()->ReportTilesChanged();
    Manager().Step(0.0f);
    // The rebuild gives the link a connection again, and its rider must hold whatever reference
    // the link has now. Comparing with the link and not with a saved value allows for either a new
    // or an equal reference.
    EXPECT_EQ(crowd.GetLinkTraversal(dynamicRider.handle).linkRef, link->GetDynamicConnection());
    EXPECT_NE(link->GetDynamicConnection(), 0u);
    // Slot 0 keeps its tile here, so the baked reference stays valid and must not be touched.
    EXPECT_EQ(crowd.GetLinkTraversal(bakedRider.handle).linkRef, baked);
    EXPECT_EQ(crowd.GetLinkTraversal(strayRider.handle).linkRef, stray) << "left as it was";
    EXPECT_EQ(crowd.GetLinkTraversal(gone.handle).linkRef, notALink) << "left as it was";
}

namespace
{
// Carving that takes tile slot 1 away, and puts its data back in as a new tile when asked to.
class TileSwapCarving : public NavMeshCarving
{
public:
    TileSwapCarving(nmTiledNavMesh* mesh, bool putBack) : m_Mesh(mesh), m_PutBack(putBack) {}
    // Returning true tells the manager that tiles have changed, which sets off the repair of the
    // riders' references.
    bool Update() override
    {
        nmNavTile* tile = m_Mesh->GetTile(1);
        // With the flags cleared, the mesh no longer claims the tile's memory, so RemoveTile hands
        // the block over through data and does not free it.
        tile->flags = 0;
        EXPECT_EQ(m_Mesh->RemoveTile(m_Mesh->GetTileRef(tile), &data, &size), kNavSuccess);
        if (m_PutBack)
            PutBack();
        return true;
    }
    void PutBack()
    {
        nmNavPolyRef ref = 0;
        // The flag passes the memory back to the mesh, which frees it with the tile. The pointer
        // is cleared afterwards so that this class keeps no second claim to it.
        EXPECT_EQ(m_Mesh->AddTile(data, size, kNavTileFreeData, 0, &ref), kNavSuccess);
        data = nullptr;
    }

    // Holds the removed tile's bytes between removal and PutBack. There is no destructor to free
    // them, so a test that removes without putting back must call PutBack itself.
    unsigned char* data = nullptr;
    int size = 0;

private:
    nmTiledNavMesh* m_Mesh;
    bool m_PutBack;
};
} // namespace

TEST_F(NavigationManagerTest, AgentsOnBakedConnectionsFollowTheirTileThroughCarving)
{
    for (const bool putBack : {true, false})
    {
        NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
        LoadSettings(asset);
        nmTiledNavMesh* mesh = asset->GetNavMesh();
        auto* carving = MORVO_NEW(TileSwapCarving, kMemNavigation)(mesh, putBack);
        Manager().SetCarving(carving);
        StandInAgent rider;
        Manager().RegisterAgent(rider);
        rider.AddToCrowd();
        // Connection 0 of the tile in slot 1, the slot that the carving is about to empty.
        const nmNavPolyRef before = mesh->EncodeOffMeshConnectionRef(1, 0);
        ASSERT_NE(before, 0u);
        Manager().GetCrowd()->SetLinkTraversalRef(rider.handle, before);

        Manager().Step(0.0f);
        const nmNavPolyRef after = Manager().GetCrowd()->GetLinkTraversal(rider.handle).linkRef;
        if (putBack)
        {
            // The same connection of the same slot, under the slot's new salt.
            EXPECT_EQ(after, mesh->EncodeOffMeshConnectionRef(1, 0));
            EXPECT_NE(after, before);
            EXPECT_NE(mesh->DecodePolyIdSalt(after), mesh->DecodePolyIdSalt(before));
        }
        else
        {
            // An empty slot encodes to 0. Writing that into the rider's record would lose the
            // connection it is on, so the old reference stays.
            EXPECT_EQ(mesh->EncodeOffMeshConnectionRef(1, 0), 0u);
            EXPECT_EQ(after, before) << "a slot without the connection leaves the record alone";
            // Returns the bytes held by the carving to the mesh, which then frees them as usual.
            carving->PutBack();
        }
        // Drops the crowd before the next round loads another mesh and installs another carving.
        Manager().Initialize(nullptr, nullptr);
    }
}

TEST_F(NavigationManagerTest, AFailedCrowdSetUpCleansUp)
{
    NavMesh* good = MakeNavMesh(MakeOffMeshScene());
    StandInAgent agent;
    Manager().RegisterAgent(agent);
    Manager().Initialize(good->GetNavMesh(), nullptr);
    ASSERT_GE(agent.handle, 0);
    // Tiles refuse a walkable radius of no number, but ten times a huge one overflows: the crowd
    // refuses the infinite agent radius (every query box would be infinite).
    for (const float radius : {1e38f, 3.4e38f})
    {
        TestScene scene = MakeOffMeshScene();
        scene.tiles[0].walkableRadius = radius;
        NavMesh* damaged = MakeNavMesh(scene);
        // The mesh itself loads, so the failure checked below comes from setting up the crowd and
        // not from a rejected tile.
        ASSERT_NE(damaged->GetNavMesh(), nullptr);
        // Goes back to the good mesh first, so that in both rounds there is a live crowd for the
        // failed set-up to take down.
        Manager().Initialize(good->GetNavMesh(), nullptr);
        ASSERT_NE(Manager().GetCrowd(), nullptr);
        Manager().Initialize(damaged->GetNavMesh(), nullptr);
        EXPECT_EQ(Manager().GetCrowd(), nullptr) << radius;
        // The agent was attached to the crowd before, and a failure halfway must not leave it with
        // the old handle.
        EXPECT_EQ(agent.handle, -1) << radius;
    }
}
