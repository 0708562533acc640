/*
 * Exercises the off-mesh link component, from its stored fields to the connection that agents
 * cross. A baked link at fixed positions writes its state into the connection the asset already
 * holds, while other usable links are listed with the manager and own a dynamic connection. Most
 * tests load the asset, make a link, call Step on the manager and then read both the link and the
 * mesh; the mesh has to be loaded first, since the connections live in it. The later tests move
 * one link between the two modes and check that the connection of the mode it left is out of use.
 */
#include "Runtime/Navigation/Classes/Tests/Manager/NavigationManagerFixture.h"

#include <cmath>
#include <limits>

namespace
{
// Looks the link's current reference up in the scene's mesh on each call, so it follows a rebuild
// that gives the link another connection. The callers read through the result at once, so the link
// must hold a non-zero reference.
const nmDynamicOffMeshCon* Connection(const OffMeshLink* link)
{
    return GetSceneNavMesh()->GetDynamicOffMeshConnection(link->GetDynamicConnection());
}
} // namespace

TEST_F(NavigationManagerTest, LinksKeepTheirFieldsInEitherByteOrderAndRemapTheirEnds)
{
    struct Case
    {
        const char* file;
        bool bigEndian;
        // The cases cover both byte orders with type trees stored, and one file that has to be
        // read without them.
        bool withTypeTrees;
    } cases[] = {{"little", false, true}, {"big", true, true}, {"bare", false, false}};
    for (const Case& c : cases)
    {
        OffMeshLink* link = Make<OffMeshLink>();
        link->SetNavMeshLayerStored(5);
        // The bytes of 0x12345 differ from each other, so a swap that is left out shows: 00 01 23
        // 45 read in the wrong order gives 0x45230100.
        link->SetBakedConnection(0x12345u);
        link->SetCostOverride(2.5f);
        link->SetBiDirectional(false);
        link->SetActivated(false);
        link->SetAutoUpdatePositions(true);
        WriteFile(c.file, {link}, c.bigEndian, c.withTypeTrees);
        const OffMeshLink* loaded = Load<OffMeshLink>(c.file, 1);
        ASSERT_NE(loaded, nullptr) << c.file;
        EXPECT_EQ(loaded->GetNavMeshLayer(), 5u) << c.file;
        EXPECT_EQ(loaded->GetBakedConnection(), 0x12345u) << c.file;
        EXPECT_EQ(loaded->GetCostOverride(), 2.5f) << c.file;
        EXPECT_FALSE(loaded->GetBiDirectional()) << c.file;
        EXPECT_FALSE(loaded->GetActivated()) << c.file;
        EXPECT_TRUE(loaded->GetAutoUpdatePositions()) << c.file;
    }

    OffMeshLink* link = Make<OffMeshLink>();
    Transform* start = Point(0, 0, 0);
    Transform* end = Point(1, 0, 0);
    link->SetStart(start);
    link->SetEnd(end);
    // References are stored as instance IDs, so a file or scene copy can renumber them only if the
    // link reports both ends when visited. The checks look for membership, not position, and so
    // leave the visiting order and further references open.
    const std::vector<std::int32_t> seen = CollectVisitedReferences(*link);
    EXPECT_NE(std::find(seen.begin(), seen.end(), start->GetInstanceID()), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), end->GetInstanceID()), seen.end());
}

TEST_F(NavigationManagerTest, BakedFixedLinksPushTheirStateAndOthersBuildConnections)
{
    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    LoadSettings(asset);
    nmTiledNavMesh* mesh = asset->GetNavMesh();
    const nmNavPolyRef bakedRef = mesh->EncodeOffMeshConnectionRef(0, 0);

    OffMeshLink* baked = Make<OffMeshLink>();
    baked->SetCostOverride(4.0f);
    baked->SetActivated(false);
    // The baked reference is passed without the auto-update argument, which makes this a link at
    // fixed positions. Cost and activation are then set through the ordinary setters.
    baked = MakeLink(Vector3f(6, 0, 8), Vector3f(14, 0, 8), bakedRef);
    baked->SetCostOverride(4.0f);
    baked->SetActivated(false);
    Manager().Step(0.0f);
    // Even after a step the link stays unlisted and owns nothing dynamic. Its ID, cost and
    // activation must show up in the baked connection instead, and a link that is switched off
    // leaves the polygon with flags 0.
    EXPECT_FALSE(Listed(baked));
    EXPECT_EQ(baked->GetDynamicConnection(), 0u);
    const nmNavOffMeshCon* con = nullptr;
    const nmNavPoly* poly = nullptr;
    ASSERT_TRUE(mesh->GetOffMeshConnectionByRef(bakedRef, &con, &poly));
    EXPECT_EQ(con->userId, std::uint32_t(baked->GetInstanceID()));
    EXPECT_EQ(con->costOverride, 4.0f);
    EXPECT_EQ(poly->flags, 0u);
    baked->SetActivated(true);
    // The poly pointer reads the mesh's own memory, so this sees the new flags without another
    // lookup. No step lies in between: activation reaches a baked connection at once.
    EXPECT_NE(poly->flags, 0u);

    // A dynamic link and a baked one following its transforms are listed and build their own.
    OffMeshLink* dynamic = MakeLink(Vector3f(2, 0, 5), Vector3f(16, 0, 8));
    const nmNavPolyRef oneWay = mesh->EncodeOffMeshConnectionRef(0, 1);
    OffMeshLink* following = MakeLink(Vector3f(6, 0, 2), Vector3f(14, 0, 2), oneWay, true);
    EXPECT_TRUE(Listed(dynamic));
    EXPECT_TRUE(Listed(following));
    // Both links are listed before this step, but their connections are only relied on after it.
    Manager().Step(0.0f);
    EXPECT_NE(dynamic->GetDynamicConnection(), 0u);
    EXPECT_NE(following->GetDynamicConnection(), 0u);
    // From here con and poly belong to the second baked connection, the one that the following
    // link replaces. Its flags must be 0, or agents could cross the same gap on two connections.
    ASSERT_TRUE(mesh->GetOffMeshConnectionByRef(oneWay, &con, &poly));
    EXPECT_EQ(poly->flags, 0u) << "the baked connection gives way to the dynamic one";
    EXPECT_EQ(Connection(dynamic)->userId, std::uint32_t(dynamic->GetInstanceID()));
}

TEST_F(NavigationManagerTest, LinksWithoutUsableLayerOrEndsMakeNoConnection)
{
    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    LoadSettings(asset);
    struct Case
    {
        unsigned layer;
        bool connected;
        int warnings;
    } cases[] = {{0, true, 0}, {3, true, 0}, {31, true, 0}, {1, false, 0}, {32, false, 1}, {257, false, 1}};
    for (const Case& c : cases)
    {
        // A fresh capture for each case keeps the warnings of earlier layers out of the count.
        SceneLogCapture log;
        OffMeshLink* link = MakeLink(Vector3f(2, 0, 5), Vector3f(16, 0, 8), 0, false, c.layer);
        Manager().Step(0.0f);
        EXPECT_EQ(link->GetDynamicConnection() != 0, c.connected) << c.layer;
        if (c.connected)
            EXPECT_EQ(Connection(link)->layer, c.layer);
        EXPECT_EQ(log.CountContaining("layer out of range"), c.warnings) << c.layer;
        // Also when set later: never cut down to a low layer.
        link->SetNavMeshLayer(c.layer + 256);
        EXPECT_EQ(link->GetDynamicConnection(), 0u) << c.layer;
    }

    OffMeshLink* missing = MakeLink(Vector3f(2, 0, 5), Vector3f(16, 0, 8));
    missing->SetEnd(nullptr);
    // Rebuilding directly needs no step, and with one end missing it must leave the link without a
    // connection.
    missing->Rebuild();
    EXPECT_EQ(missing->GetDynamicConnection(), 0u);
    // A stored end naming an object that is not a transform counts as missing.
    OffMeshLink* damaged = MakeLink(Vector3f(2, 0, 5), Vector3f(16, 0, 8));
    damaged->SetEnd(reinterpret_cast<Transform*>(asset));
    damaged->Rebuild();
    EXPECT_EQ(damaged->GetDynamicConnection(), 0u);
}

TEST_F(NavigationManagerTest, AutoUpdatingLinksRebuildOnlyBeyondTheConnectionRadius)
{
    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    LoadSettings(asset);
    OffMeshLink* link = MakeLink(Vector3f(2, 0, 5), Vector3f(16, 0, 8), 0, true);
    Manager().Step(0.0f);
    ASSERT_NE(link->GetDynamicConnection(), 0u);
    const float radius = Connection(link)->radius;
    // The moves below are multiples of the radius, so a wrong radius ends the test here instead of
    // making the later checks misleading.
    ASSERT_EQ(radius, 0.5f);

    // With a radius of 0.5 the end moves by 0.4, to 16.4, which is within the radius.
    link->GetEnd()->SetPosition(Vector3f(16.0f + 0.8f * radius, 0, 8));
    Manager().Step(0.0f);
    EXPECT_EQ(Connection(link)->end[0], 16.0f) << "a move within the radius keeps the connection";

    // The end is now at 16.75. That is 0.35 from the last position but 0.75 from the connection's
    // end at 16.0, so the rebuild comes only if distance is measured from the connection and not
    // from the previous step. Otherwise small moves could add up unnoticed.
    link->GetEnd()->SetPosition(Vector3f(16.0f + 1.5f * radius, 0, 8));
    // Moving the transform changes nothing by itself; the step is what compares positions.
    EXPECT_EQ(Connection(link)->end[0], 16.0f);
    Manager().Step(0.0f);
    EXPECT_EQ(Connection(link)->end[0], 16.0f + 1.5f * radius);
}

TEST_F(NavigationManagerTest, ActivationDirectionLayerAndCostOfDynamicLinks)
{
    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    LoadSettings(asset);
    OffMeshLink* link = MakeLink(Vector3f(2, 0, 5), Vector3f(16, 0, 8));
    Manager().Step(0.0f);
    // Kept because the link's own reference turns to 0 when it is switched off, and the polygon
    // under the start must then be searched for this old value.
    const nmNavPolyRef first = link->GetDynamicConnection();
    ASSERT_NE(first, 0u);

    link->SetActivated(false);
    EXPECT_EQ(link->GetDynamicConnection(), 0u);
    EXPECT_FALSE(Listed(link));
    EXPECT_FALSE(GetSceneNavMesh()->HasExtraLinkTo(PolyOf(asset, 2, 5, nullptr), first));
    link->SetActivated(true);
    // Switching on builds the connection and lists the link again without a step.
    EXPECT_NE(link->GetDynamicConnection(), 0u);
    EXPECT_TRUE(Listed(link));

    // The setters differ in when they take effect: direction waits for a rebuild, while layer and
    // cost are in the connection as soon as the setter returns.
    link->SetBiDirectional(false);
    EXPECT_EQ(Connection(link)->bidirectional, 1u) << "waits for a rebuild";
    link->Rebuild();
    EXPECT_EQ(Connection(link)->bidirectional, 0u);
    link->SetNavMeshLayer(4);
    EXPECT_EQ(Connection(link)->layer, 4u);

    link->SetCostOverride(2.0f);
    EXPECT_EQ(Connection(link)->costOverride, 2.0f);
    // A cost of no number would reach every path cost: it counts as none.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        link->SetCostOverride(bad);
        // The value -1 stands for no override, so both the link and its connection must fall back
        // to it.
        EXPECT_EQ(link->GetCostOverride(), -1.0f);
        EXPECT_EQ(Connection(link)->costOverride, -1.0f);
        // A real cost is put back so that the next bad value has something to replace. Without
        // this the -1 left by the first round would also pass if infinity were simply ignored.
        link->SetCostOverride(2.0f);
    }
}

// A script's UpdatePositions makes a baked link stand in with a dynamic connection: switching it
// off must take that one away too, or agents would go on crossing a link that is off.
TEST_F(NavigationManagerTest, ABakedLinkSwitchedOffAfterUpdatingItsPositionsLeavesNoConnection)
{
    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    LoadSettings(asset);
    nmTiledNavMesh* mesh = asset->GetNavMesh();
    const nmNavPolyRef bakedRef = mesh->EncodeOffMeshConnectionRef(0, 0);
    OffMeshLink* link = MakeLink(Vector3f(6, 0, 8), Vector3f(14, 0, 8), bakedRef);
    // An explicit rebuild gives even a fixed baked link a dynamic connection, which is the state
    // this test starts from.
    link->Rebuild();
    const nmNavPolyRef standIn = link->GetDynamicConnection();
    ASSERT_NE(standIn, 0u);
    const nmNavOffMeshCon* con = nullptr;
    const nmNavPoly* poly = nullptr;
    ASSERT_TRUE(mesh->GetOffMeshConnectionByRef(bakedRef, &con, &poly));
    link->SetActivated(false);
    EXPECT_EQ(link->GetDynamicConnection(), 0u);
    // The old reference can still be looked up after the link has let go of it. A firstLink of -1
    // means that no polygon link hangs on the connection, so a path cannot run through it.
    EXPECT_EQ(GetSceneNavMesh()->GetDynamicOffMeshConnection(standIn)->firstLink, -1);
    EXPECT_EQ(poly->flags, 0u);
    EXPECT_FALSE(Listed(link));
    // Switched on again, it is a baked link at fixed positions once more.
    link->SetActivated(true);
    EXPECT_NE(poly->flags, 0u);
    EXPECT_EQ(link->GetDynamicConnection(), 0u);
}

TEST_F(NavigationManagerTest, SwitchingABakedLinksAutoUpdateChangesItsKindAtOnce)
{
    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    LoadSettings(asset);
    nmTiledNavMesh* mesh = asset->GetNavMesh();
    const nmNavPolyRef bakedRef = mesh->EncodeOffMeshConnectionRef(0, 0);
    OffMeshLink* link = MakeLink(Vector3f(6, 0, 8), Vector3f(14, 0, 8), bakedRef, true);
    Manager().Step(0.0f);
    // Set while the dynamic connection stands in, this cost has to be remembered by the link and
    // reach the baked connection later.
    link->SetCostOverride(3.0f);
    const nmNavOffMeshCon* con = nullptr;
    const nmNavPoly* poly = nullptr;
    ASSERT_TRUE(mesh->GetOffMeshConnectionByRef(bakedRef, &con, &poly));
    const nmNavPolyRef standIn = link->GetDynamicConnection();
    ASSERT_NE(standIn, 0u);
    ASSERT_EQ(poly->flags, 0u);

    // Fixed again: the baked connection carries the link, with the cost set meanwhile.
    link->SetAutoUpdatePositions(false);
    EXPECT_FALSE(Listed(link));
    EXPECT_EQ(link->GetDynamicConnection(), 0u);
    EXPECT_EQ(mesh->GetDynamicOffMeshConnection(standIn)->firstLink, -1);
    EXPECT_NE(poly->flags, 0u);
    EXPECT_EQ(con->costOverride, 3.0f);

    // Following again: a dynamic connection stands in for the baked one.
    link->SetAutoUpdatePositions(true);
    EXPECT_TRUE(Listed(link));
    EXPECT_NE(link->GetDynamicConnection(), 0u);
    EXPECT_EQ(poly->flags, 0u);
}

TEST_F(NavigationManagerTest, OccupiedFollowsTheCrowd)
{
    // This link is made and asked before the test loads a nav mesh, and it must answer that it is
    // free.
    OffMeshLink* early = MakeLink(Vector3f(2, 0, 5), Vector3f(16, 0, 8));
    EXPECT_FALSE(early->GetOccupied());
    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    LoadSettings(asset);
    const nmNavPolyRef bakedRef = asset->GetNavMesh()->EncodeOffMeshConnectionRef(0, 0);
    OffMeshLink* baked = MakeLink(Vector3f(6, 0, 8), Vector3f(14, 0, 8), bakedRef);
    OffMeshLink* dynamic = MakeLink(Vector3f(2, 0, 5), Vector3f(16, 0, 8));
    // A baked link following its transforms crosses on a dynamic connection of its own.
    const nmNavPolyRef oneWay = asset->GetNavMesh()->EncodeOffMeshConnectionRef(0, 1);
    OffMeshLink* following = MakeLink(Vector3f(6, 0, 2), Vector3f(14, 0, 2), oneWay, true);
    Manager().Step(0.0f);
    ASSERT_NE(following->GetDynamicConnection(), 0u);
    StandInAgent agent;
    // Registering comes before joining the crowd, and the handle used below belongs to the agent
    // once it has joined.
    Manager().RegisterAgent(agent);
    agent.AddToCrowd();
    CrowdManager& crowd = *Manager().GetCrowd();
    EXPECT_FALSE(baked->GetOccupied());
    EXPECT_FALSE(dynamic->GetOccupied());
    // The occupied list is made from the agents on links at each update.
    crowd.SetLinkTraversalRef(agent.handle, dynamic->GetDynamicConnection());
    crowd.Update(0.01f);
    EXPECT_TRUE(dynamic->GetOccupied());
    EXPECT_FALSE(baked->GetOccupied());
    // A fixed baked link is recognised by its baked reference. Moving the agent there must also
    // free the dynamic link, which shows that the list is made anew and not added to.
    crowd.SetLinkTraversalRef(agent.handle, bakedRef);
    crowd.Update(0.01f);
    EXPECT_TRUE(baked->GetOccupied());
    EXPECT_FALSE(dynamic->GetOccupied());
    EXPECT_FALSE(following->GetOccupied());
    crowd.SetLinkTraversalRef(agent.handle, following->GetDynamicConnection());
    crowd.Update(0.01f);
    EXPECT_TRUE(following->GetOccupied());
    EXPECT_FALSE(baked->GetOccupied());
}
