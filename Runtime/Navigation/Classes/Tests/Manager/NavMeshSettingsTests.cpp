/*
 * Checks how the settings object connects a scene to its nav mesh: which asset it accepts, when
 * waking or destroying it builds or drops the manager's crowd, and how it edits baked off-mesh
 * connections. Agents stay registered with the manager throughout, so they leave and rejoin the
 * crowd as settings change.
 */
#include "Runtime/Navigation/Classes/Tests/Manager/NavigationManagerFixture.h"

namespace
{
// The baked connection's flags and record.
std::uint32_t BakedFlags(const nmTiledNavMesh* mesh, nmNavPolyRef ref, const nmNavOffMeshCon** record = nullptr)
{
    // The lookup uses an expectation because an assertion cannot be used in a function that
    // returns a value. After a failure the result is all ones, so it cannot pass for flags of 0,
    // which mean switched off.
    const nmNavOffMeshCon* con = nullptr;
    const nmNavPoly* poly = nullptr;
    EXPECT_TRUE(mesh->GetOffMeshConnectionByRef(ref, &con, &poly));
    if (record != nullptr)
        *record = con;
    return poly != nullptr ? poly->flags : 0xFFFFFFFFu;
}
} // namespace

TEST_F(NavigationManagerTest, SettingsKeepTheirNavMeshThroughAFileAndRefuseOtherObjects)
{
    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    NavMeshSettings* settings = Make<NavMeshSettings>();
    settings->SetNavMeshAsset(asset);
    WriteFile("settings", {asset, settings}, false, true);
    NavMeshSettings* loaded = Load<NavMeshSettings>("settings", 2);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetNavMeshAsset(), Load<NavMesh>("settings", 1));
    SetManagerInContext(kNavMeshSettingsSlot, loaded);
    EXPECT_EQ(GetSceneNavMesh(), Load<NavMesh>("settings", 1)->GetNavMesh());

    // A stored reference naming an object of another class counts as no nav mesh at all.
    NavMeshSettings* damaged = Make<NavMeshSettings>();
    damaged->SetNavMeshAsset(reinterpret_cast<NavMesh*>(Make<NavMeshLayers>()));
    EXPECT_EQ(damaged->GetNavMeshAsset(), nullptr);
    EXPECT_EQ(damaged->GetNavMesh(), nullptr);
    // A working crowd is built first, so its absence afterwards shows that waking the damaged
    // settings dropped it rather than that it was never there.
    LoadSettings(MakeNavMesh(MakeOffMeshScene()));
    ASSERT_NE(Manager().GetCrowd(), nullptr);
    SetManagerInContext(kNavMeshSettingsSlot, damaged);
    damaged->AwakeAfterLoad(kAwakeLoadedOnDemand);
    EXPECT_EQ(Manager().GetCrowd(), nullptr);
}

TEST_F(NavigationManagerTest, WakingSettingsBuildTheCrowdAndTheNextSceneOrDestructionDropsIt)
{
    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    NavMeshSettings* settings = LoadSettings(asset);
    ASSERT_NE(Manager().GetCrowd(), nullptr);
    EXPECT_EQ(Manager().GetNavMesh(), asset->GetNavMesh());
    EXPECT_EQ(Manager().GetCrowd()->GetQuery()->GetHeightProvider(), asset->GetHeightProvider());

    StandInAgent agent;
    Manager().RegisterAgent(agent);
    agent.AddToCrowd();
    DeleteObject(settings);
    EXPECT_EQ(Manager().GetCrowd(), nullptr);
    EXPECT_EQ(agent.handle, -1);

    LoadSettings(asset);
    // The agent was not registered again: loading settings puts the agents the manager still knows
    // into the new crowd.
    EXPECT_GE(agent.handle, 0);
    LoadSettings(nullptr);
    EXPECT_EQ(Manager().GetCrowd(), nullptr);
    EXPECT_EQ(agent.handle, -1);
}

TEST_F(NavigationManagerTest, SettingsChangeBakedConnections)
{
    // Settings without a nav mesh have to answer each call with failure, whatever reference they
    // are given.
    NavMeshSettings* none = LoadSettings(nullptr);
    EXPECT_FALSE(none->SetOffMeshConnectionUserId(1, 5));
    EXPECT_EQ(none->SetOffMeshConnectionCostOverride(1, 2.0f), 0u);
    EXPECT_EQ(none->SetOffMeshConnectionActivated(1, false), 0u);

    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    NavMeshSettings* settings = LoadSettings(asset);
    nmTiledNavMesh* mesh = asset->GetNavMesh();
    const nmNavPolyRef baked = mesh->EncodeOffMeshConnectionRef(0, 0);
    ASSERT_NE(BakedFlags(mesh, baked), 0u);
    // The second pass switches off a connection that is off already, and the revision still goes
    // up by one: each call counts, not each difference.
    for (int time = 0; time < 2; ++time)
    {
        const std::uint32_t revision = mesh->GetRevision();
        settings->SetOffMeshConnectionActivated(baked, false);
        EXPECT_EQ(BakedFlags(mesh, baked), 0u);
        EXPECT_EQ(mesh->GetRevision(), revision + 1);
    }
    EXPECT_TRUE(settings->SetOffMeshConnectionUserId(baked, 4321));
    EXPECT_TRUE(nmStatusSucceeded(settings->SetOffMeshConnectionCostOverride(baked, 3.5f)));
    const nmNavOffMeshCon* record = nullptr;
    BakedFlags(mesh, baked, &record);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->userId, 4321u);
    EXPECT_EQ(record->costOverride, 3.5f);
}
