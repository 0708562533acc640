/*
 * Drives obstacles through the navigation manager and reads the effects back from the obstacle,
 * its crowd record and the nav mesh tiles. The tests load settings with a nav mesh first, because
 * the crowd exists only while one is set, then make obstacles with MakeObstacle and change them
 * through setters or their Transform. Crowd records show such a change at once, while a hole in a
 * tile comes or goes with Manager().Step, so the carving tests run change, step and query in that
 * order. A step may replace a tile, which is why tiles and connection references are looked up
 * again afterwards.
 */
#include "Runtime/Navigation/Classes/NavMeshObstacle.h"
#include "Runtime/Navigation/Classes/Tests/Manager/NavigationManagerFixture.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

// The helpers keep no state: each call looks up the manager, the transform or the crowd record
// afresh, so the result is current even after the obstacle has changed sides between crowd and
// carving.
class NavMeshObstacleTest : public NavigationManagerTest
{
protected:
    // An active obstacle at the point, awake as after loading.
    static NavMeshObstacle* MakeObstacle(const Vector3f& at, float moveThreshold = 0.0f, bool carve = false)
    {
        // The transform gets its values before the obstacle is added, so the obstacle wakes at its
        // final place and hears of no move while it is being set up.
        GameObject* object = MakeGameObject("obstacle", {ClassID::Transform});
        object->QueryComponent<Transform>()->SetPosition(at);
        object->QueryComponent<Transform>()->SetLocalScale(Vector3f(1.0f, 1.0f, 1.0f));
        NavMeshObstacle* obstacle = Make<NavMeshObstacle>();
        // Threshold and carving are set before waking, so the obstacle goes straight to the side
        // it belongs to: the crowd without carving, the carving list with it.
        obstacle->SetMoveThreshold(moveThreshold);
        obstacle->SetCarving(carve);
        object->AddComponentInternal(obstacle);
        // Runs last because waking needs the settings, the object and the transform in place.
        // Callers read crowd handles and carving indices as soon as this returns.
        obstacle->AwakeAfterLoad(kAwakeLoadedOnDemand);
        return obstacle;
    }
    static Transform& TransformOf(NavMeshObstacle* obstacle)
    {
        return *obstacle->GetGameObject()->QueryComponent<Transform>();
    }
    static const CrowdObstacle& CrowdRecordOf(NavMeshObstacle* obstacle)
    {
        // Neither the crowd pointer nor the handle is checked here, so call this only while a nav
        // mesh is loaded and the obstacle is in the crowd.
        return Manager().GetCrowd()->GetObstacle(obstacle->GetCrowdHandle());
    }
};

// Takes one obstacle from avoided to carving, adds a second that carves from the start, then
// removes both, checking after each change that joining one side goes with leaving the other.
TEST_F(NavMeshObstacleTest, AnObstacleAvoidsOrCarvesNeverBoth)
{
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    NavMeshObstacle* first = MakeObstacle(Vector3f(3, 0, 3));
    // An assertion rather than an expectation, since the CrowdRecordOf calls below need a valid
    // crowd handle.
    ASSERT_TRUE(first->IsInCrowd());
    EXPECT_EQ(Manager().GetObstacles().size(), 1u);
    EXPECT_EQ(CrowdRecordOf(first).position[0], 3.0f);
    // The shape follows the scale: the larger of |x| and |z| for the radius.
    TransformOf(first).SetLocalScale(Vector3f(-3, 2, 1));
    // The scale is (-3, 2, 1): |x| = 3 beats |z| = 1, so the radius is 3 * 0.5 = 1.5, and the
    // height is 2 * 2 = 4. Without the absolute value the mirrored x would lose to z and give 0.5.
    EXPECT_FLOAT_EQ(CrowdRecordOf(first).radius, 1.5f);
    EXPECT_FLOAT_EQ(CrowdRecordOf(first).height, 4.0f);
    TransformOf(first).SetPosition(Vector3f(4, 0, 6));
    EXPECT_EQ(CrowdRecordOf(first).position[2], 6.0f);
    first->SetRadius(-2.0f);
    EXPECT_EQ(first->GetRadius(), NavMeshObstacle::kMinSize);

    NavMeshCarving& carving = *Manager().GetCarving();
    first->SetCarving(true);
    // No step is run between the switch and these checks: leaving the crowd and entering the
    // carving list happen inside SetCarving.
    EXPECT_FALSE(first->IsInCrowd());
    EXPECT_EQ(first->carvingIndex, 0);
    EXPECT_EQ(Manager().GetCrowd()->GetObstacleCount(), 0);
    NavMeshObstacle* second = MakeObstacle(Vector3f(7, 0, 7), 0.0f, true);
    EXPECT_FALSE(second->IsInCrowd());
    ASSERT_EQ(carving.GetObstacleCount(), 2);
    // Destroying the first moves the second into its record.
    DestroyObjectImmediate(first->GetGameObject());
    ASSERT_EQ(carving.GetObstacleCount(), 1);
    // The carving list stays dense, so the survivor goes from index 1 to 0 and must learn its new
    // index. With the old one, its own removal below would address a record that is no longer
    // there.
    EXPECT_EQ(second->carvingIndex, 0);
    EXPECT_EQ(carving.GetObstacle(0), static_cast<NavMeshObstacleClient*>(second));
    second->SetCarving(false);
    EXPECT_TRUE(second->IsInCrowd());
    EXPECT_EQ(carving.GetObstacleCount(), 0);
    // The flag stays set while the obstacle does not carve, so switching carving on again finds it
    // due for carving without a move.
    EXPECT_NE(second->GetCarveFlags() & NavMeshObstacle::kMustRecarve, 0u);
    // Disabling leaves the crowd and the list.
    second->SetEnabled(false);
    EXPECT_FALSE(second->IsInCrowd());
    EXPECT_TRUE(Manager().GetObstacles().empty());
}

// Each row makes a new carving obstacle, records its present state as the baseline, applies one
// change and asks NeedsRecarve. No step runs in between, so the answer comes only from comparing
// the baseline with the changed transform.
TEST_F(NavMeshObstacleTest, RecarvingFollowsTheThresholdForMovesTurnsAndScales)
{
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    struct Case
    {
        const char* name;
        float threshold;
        // Radius and height at their minimum give the carve shape next to no size.
        bool sizeless;
        void (*change)(Transform&);
        // The distance counts, not the single axes: the move (0.3, 0, 0.5) has length sqrt(0.09 +
        // 0.25) = 0.58, beyond 0.5 although neither axis is. The move of 0.4 stays within it.
        bool expected;
    } cases[] = {
        {"nothing reported", 0.5f, false, [](Transform&) {}, false},
        {"threshold 0, a tiny move", 0.0f, false, [](Transform& t) { t.SetPosition(t.GetPosition() + Vector3f(1e-4f, 0, 0)); }, true},
        {"move within the threshold", 0.5f, false, [](Transform& t) { t.SetPosition(t.GetPosition() + Vector3f(0.4f, 0, 0)); }, false},
        {"move beyond it", 0.5f, false, [](Transform& t) { t.SetPosition(t.GetPosition() + Vector3f(0.3f, 0, 0.5f)); }, true},
        // A quarter turn sweeps the box's 2.3 size by pi/2 times that.
        {"quarter turn", 0.5f, false, [](Transform& t) { t.SetRotation(Quaternionf(0, 0.70710678f, 0, 0.70710678f)); }, true},
        {"quarter turn, next to no size", 1e-3f, true, [](Transform& t) { t.SetRotation(Quaternionf(0, 0.70710678f, 0, 0.70710678f)); }, false},
        {"scaled by 1.1", 0.5f, false, [](Transform& t) { t.SetLocalScale(Vector3f(1.1f, 1.1f, 1.1f)); }, false},
        {"scaled by 2", 0.5f, false, [](Transform& t) { t.SetLocalScale(Vector3f(2, 2, 2)); }, true},
        // Thresholds a script sets that are not above 0 count as 0, as stored ones do.
        {"threshold not a number, a move", std::nanf(""), false, [](Transform& t) { t.SetPosition(t.GetPosition() + Vector3f(3, 0, 0)); }, true},
        {"threshold not a number, a quarter turn", std::nanf(""), false, [](Transform& t) { t.SetRotation(Quaternionf(0, 0.70710678f, 0, 0.70710678f)); }, true},
        {"threshold -1, a small move", -1.0f, false, [](Transform& t) { t.SetPosition(t.GetPosition() + Vector3f(0.5f, 0, 0)); }, true},
    };
    for (const Case& c : cases)
    {
        NavMeshObstacle* obstacle = MakeObstacle(Vector3f(5, 0, 5), 0.0f, true);
        // Set again on the awake obstacle, as a script would do it, so the rows with NaN and -1
        // test the setter on a live object.
        obstacle->SetMoveThreshold(c.threshold);
        if (c.sizeless)
        {
            // Must come before the baseline is recorded. Later, the new size would itself call for
            // a carve and hide what the turn alone does.
            obstacle->SetRadius(0.0f);
            obstacle->SetHeight(0.0f);
        }
        EXPECT_TRUE(obstacle->NeedsRecarve()) << c.name << ": new obstacles are carved";
        Matrix4x4f shape;
        Vector3f size;
        // Called directly in place of a step: it stores the baseline and clears the flags that
        // mark a new obstacle as due. The shape and size it hands out are not needed here.
        obstacle->RecordCarveState(shape, size);
        EXPECT_EQ(obstacle->GetCarveFlags(), 0u) << c.name;
        c.change(TransformOf(obstacle));
        EXPECT_EQ(obstacle->NeedsRecarve(), c.expected) << c.name;
        // Removed so that the next row starts with a single obstacle at this point.
        DestroyObjectImmediate(obstacle->GetGameObject());
    }
}

// Tries both ways a velocity gets in, the message and the setter, and compares what the obstacle
// keeps with what its crowd record holds.
TEST_F(NavMeshObstacleTest, VelocityReachesTheCrowdOnlyAsANumber)
{
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    NavMeshObstacle* obstacle = MakeObstacle(Vector3f(5, 0, 5));
    Vector3f velocity(1, 0, 2);
    // The message carries a pointer to the local variable, which therefore has to live until the
    // send returns. The handler has run by then, as the next checks read its result.
    MessageData data = MessageData::FromPointer(&velocity, kMessageParameterVelocity);
    obstacle->GetGameObject()->SendMessageToComponents(kOnDidVelocityChange, data);
    EXPECT_EQ(obstacle->GetVelocity().z, 2.0f);
    EXPECT_EQ(CrowdRecordOf(obstacle).velocity[2], 2.0f);
    obstacle->SetVelocity(Vector3f(std::nanf(""), 0, 0));
    // Only x is not a number, yet the record's z stays 2 instead of becoming 0: the crowd refuses
    // the vector as a whole, not axis by axis, and keeps the last good one.
    EXPECT_TRUE(std::isnan(obstacle->GetVelocity().x));
    EXPECT_EQ(CrowdRecordOf(obstacle).velocity[2], 2.0f);
}

// First a plain round trip through a file, then the same fields with their stored bytes
// overwritten, to see what loading makes of values that no setter let in.
TEST_F(NavMeshObstacleTest, SettingsRoundTripAndDamagedStoredValuesAreMadeSafe)
{
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    NavMeshObstacle* obstacle = Make<NavMeshObstacle>();
    // The values differ from the defaults (radius 0.5, height 2), so an obstacle that loaded
    // nothing could not pass the comparisons below.
    obstacle->SetRadius(0.75f);
    obstacle->SetHeight(3.0f);
    obstacle->SetMoveThreshold(0.25f);
    obstacle->SetCarving(true);
    WriteFile("obstacle", {obstacle}, true, true);
    // Objects are numbered from 1 in the order in which they were handed to WriteFile.
    NavMeshObstacle* loaded = Load<NavMeshObstacle>("obstacle", 1);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetRadius(), 0.75f);
    EXPECT_EQ(loaded->GetHeight(), 3.0f);
    EXPECT_EQ(loaded->GetMoveThreshold(), 0.25f);
    EXPECT_TRUE(loaded->GetCarving());

    NavMeshObstacle* damaged = Make<NavMeshObstacle>();
    // These three numbers are the search keys for the patching below. They differ from each other
    // and are exact in binary, so each can be found by its four bytes.
    damaged->SetRadius(0.75f);
    damaged->SetHeight(3.0f);
    damaged->SetMoveThreshold(0.25f);
    TestSerializedFile description = DescribeObjectsAsFile({damaged});
    DeleteObject(damaged);
    // Overwrites the first four bytes that equal the old value, trying each offset so that the
    // field layout need not be known. It returns false if the value is not found, which stops the
    // test before undamaged data is loaded as if it were damaged.
    auto patch = [&](float from, float to) {
        ByteArray& bytes = description.objects[0].data;
        // Written as i + 4 <= size because size - 4 would wrap around to a huge number for fewer
        // than four bytes.
        for (std::size_t i = 0; i + 4 <= bytes.size(); ++i)
            if (std::memcmp(&bytes[i], &from, 4) == 0)
            {
                std::memcpy(&bytes[i], &to, 4);
                return true;
            }
        return false;
    };
    ASSERT_TRUE(patch(0.75f, std::numeric_limits<float>::quiet_NaN()));
    ASSERT_TRUE(patch(3.0f, INFINITY));
    ASSERT_TRUE(patch(0.25f, -1.0f));
    // Bytes and blocks go into members of the fixture, so they outlive this test body while the
    // object manager reads from them.
    m_Bytes.push_back(WriteSerializedFile(description));
    m_Blocks.push_back(SplitIntoBlocks(m_Bytes.back(), kSerializedMemoryBlockSize));
    ASSERT_TRUE(GetPersistentObjectManager().LoadStreamFromMemory("damaged", m_Blocks.back().blocks, 0,
                                                                 m_Bytes.back().size()));
    loaded = Load<NavMeshObstacle>("damaged", 1);
    ASSERT_NE(loaded, nullptr);
    // Each kind of damage has its own outcome: a radius that is not a number becomes the minimum,
    // an infinite height the default of 2, a negative threshold 0.
    EXPECT_EQ(loaded->GetRadius(), NavMeshObstacle::kMinSize);
    EXPECT_EQ(loaded->GetHeight(), 2.0f);
    EXPECT_EQ(loaded->GetMoveThreshold(), 0.0f);
}

TEST_F(NavMeshObstacleTest, ScriptSizesFollowTheRuleOfStoredOnes)
{
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    NavMeshObstacle* obstacle = MakeObstacle(Vector3f(5, 0, 5));
    const float min = NavMeshObstacle::kMinSize;
    const struct Case
    {
        const char* name;
        float value;
        // Radius and height differ only in the infinite rows, where each falls back to its own
        // default; the other rows give the same result for both.
        float radius, height;
    } cases[] = {
        {"a size", 1.5f, 1.5f, 1.5f},
        {"negative", -2.0f, min, min},
        {"not a number", std::nanf(""), min, min},
        {"+infinity", INFINITY, NavMeshObstacle::kDefaultRadius, NavMeshObstacle::kDefaultHeight},
        {"-infinity", -INFINITY, NavMeshObstacle::kDefaultRadius, NavMeshObstacle::kDefaultHeight},
    };
    // One obstacle serves all rows, and the order matters: the NaN row leaves the minimum behind,
    // so the +infinity row passes only if the setter really stores the default instead of keeping
    // the old size.
    for (const Case& c : cases)
    {
        obstacle->SetRadius(c.value);
        obstacle->SetHeight(c.value);
        EXPECT_EQ(obstacle->GetRadius(), c.radius) << c.name;
        EXPECT_EQ(obstacle->GetHeight(), c.height) << c.name;
        // The crowd's avoidance gets the same sizes.
        EXPECT_EQ(CrowdRecordOf(obstacle).radius, c.radius) << c.name;
        // The exact comparison works because MakeObstacle leaves the scale at 1, so the crowd's
        // sizes equal the obstacle's own.
        EXPECT_EQ(CrowdRecordOf(obstacle).height, c.height) << c.name;
    }
}

// Follows a single-polygon tile through its whole cycle: baked, carved, left alone, carved
// elsewhere, restored. Polygon count, nearest points and path corners serve as three separate
// witnesses.
TEST_F(NavMeshObstacleTest, ACarvingObstacleCutsItsTileAndLeavingRestoresIt)
{
    NavMesh* asset = MakeNavMesh(MakeSingleQuadScene());
    LoadSettings(asset);
    // Looks the tile up on each call, since carving replaces it. The result -1 stands for no tile,
    // so a vanished tile cannot be confused with a polygon count.
    const auto tilePolygons = [&] {
        const nmNavTile* tile = asset->GetNavMesh()->GetTile(0);
        return tile != nullptr && tile->header != nullptr ? tile->header->polyCount : -1;
    };
    // The line from x = 1 to x = 9 at z = 5 runs through the obstacle's centre, so it is straight
    // only while there is no hole.
    const auto pathAcross = [&](NavMeshPathRecord& path, Vector3f* corners) {
        asset->CalculatePolygonPath(path, Vector3f(1, 0, 5), Vector3f(9, 0, 5), DefaultFilter());
        return asset->CalculatePathCorners(corners, NavMeshPathRecord::kMaxPolygons, path);
    };
    ASSERT_EQ(tilePolygons(), 1);
    NavMeshObstacle* obstacle = MakeObstacle(Vector3f(5, 0, 5), 0.0f, true);
    obstacle->SetRadius(1.0f);
    Manager().Step(0.1f);
    // The hole is the obstacle grown by the agent radius: 3.5 to 6.5 on both axes.
    EXPECT_GT(tilePolygons(), 1);
    NavMeshHitRecord hit;
    // From the centre the nearest walkable point is 1.5 away, so a search distance of 1 finds
    // nothing and 2 does.
    EXPECT_FALSE(asset->SamplePosition(hit, Vector3f(5, 0, 5), DefaultFilter(), 1.0f));
    EXPECT_TRUE(asset->SamplePosition(hit, Vector3f(5, 0, 5), DefaultFilter(), 2.0f));
    // The larger of the two axis offsets is the same along the whole edge of a square hole, so the
    // check holds whichever side the nearest point is on.
    EXPECT_NEAR(std::max(std::fabs(hit.position.x - 5.0f), std::fabs(hit.position.z - 5.0f)), 1.5f, 0.02f);
    NavMeshPathRecord path;
    Vector3f corners[NavMeshPathRecord::kMaxPolygons];
    const int cornerCount = pathAcross(path, corners);
    EXPECT_EQ(path.status, NavMeshPathRecord::kComplete);
    // A straight path has two corners, start and end; a third shows that the path goes around.
    ASSERT_GT(cornerCount, 2);
    // A corner is inside the hole only if both offsets are below its half size. Using 1.49 rather
    // than 1.5 lets corners lie on the edge itself.
    for (int i = 0; i < cornerCount; ++i)
        EXPECT_FALSE(std::fabs(corners[i].x - 5.0f) < 1.49f && std::fabs(corners[i].z - 5.0f) < 1.49f) << i;

    // Nothing moved: no rebuild. Moving within the tile carves the hole anew elsewhere.
    Manager().Step(0.1f);
    EXPECT_GT(tilePolygons(), 1);
    TransformOf(obstacle).SetPosition(Vector3f(3, 0, 5));
    Manager().Step(0.1f);
    // The hole now spans 1.5 to 4.5 in x, so x = 6, which lay in the old hole of 3.5 to 6.5, has
    // to be walkable again.
    EXPECT_TRUE(asset->SamplePosition(hit, Vector3f(6, 0, 5), DefaultFilter(), 0.1f));
    EXPECT_FALSE(asset->SamplePosition(hit, Vector3f(3, 0, 5), DefaultFilter(), 1.0f));

    // Switching carving off gives the area back: the baked tile returns.
    obstacle->SetCarving(false);
    Manager().Step(0.1f);
    EXPECT_EQ(tilePolygons(), 1);
    EXPECT_EQ(pathAcross(path, corners), 2);
}

// The carved box takes the obstacle's size when its object has no bounds of its own: a new size
// is carved at the next step, as a move is.
TEST_F(NavMeshObstacleTest, ANewSizeIsCarvedAtTheNextStep)
{
    NavMesh* asset = MakeNavMesh(MakeSingleQuadScene());
    LoadSettings(asset);
    NavMeshObstacle* obstacle = MakeObstacle(Vector3f(5, 0, 5), 0.0f, true);
    // Measures the hole's half size from its centre. If the search finds nothing it returns -1,
    // which matches none of the expected edges.
    const auto holeEdge = [&] {
        NavMeshHitRecord hit;
        return asset->SamplePosition(hit, Vector3f(5, 0, 5), DefaultFilter(), 5.0f)
                   ? std::max(std::fabs(hit.position.x - 5.0f), std::fabs(hit.position.z - 5.0f))
                   : -1.0f;
    };
    // The rows grow the hole and then shrink it, so the last one also shows that ground is given
    // back. The edges are radius plus 0.5: 1.5, 2.5 and 1.0.
    const struct
    {
        const char* name;
        void (*change)(NavMeshObstacle&);
        float edge;
    } cases[] = {
        // The hole is the obstacle grown by the agent radius.
        {"radius 1", [](NavMeshObstacle& o) { o.SetRadius(1.0f); }, 1.5f},
        {"radius 2", [](NavMeshObstacle& o) { o.SetRadius(2.0f); }, 2.5f},
        {"radius 0.5", [](NavMeshObstacle& o) { o.SetRadius(0.5f); }, 1.0f},
    };
    for (const auto& c : cases)
    {
        c.change(*obstacle);
        Manager().Step(0.1f);
        EXPECT_NEAR(holeEdge(), c.edge, 0.02f) << c.name;
    }
    // The size it has already asks for nothing; a new height does.
    obstacle->SetRadius(0.5f);
    // The last row left the radius at 0.5 and a step has carved it, so only a setter that compares
    // with the present size stays quiet here.
    EXPECT_FALSE(obstacle->NeedsRecarve());
    obstacle->SetHeight(3.0f);
    EXPECT_TRUE(obstacle->NeedsRecarve());
}

// Carving re-adds the tile under a new salt: a path found before then names polygons that are gone,
// however few it has.
TEST_F(NavMeshObstacleTest, PathsFoundBeforeCarvingGiveNoCornersThroughTheNewHole)
{
    NavMesh* asset = MakeNavMesh(MakeSingleQuadScene());
    LoadSettings(asset);
    NavMeshPathRecord path;
    // One polygon is the shortest path there is, and start and goal both lie in it. Even then the
    // reference has to be checked before corners are given.
    ASSERT_EQ(asset->CalculatePolygonPath(path, Vector3f(1, 0, 5), Vector3f(9, 0, 5), DefaultFilter()), 1);
    Vector3f corners[NavMeshPathRecord::kMaxPolygons];
    ASSERT_EQ(asset->CalculatePathCorners(corners, NavMeshPathRecord::kMaxPolygons, path), 2);
    NavMeshObstacle* obstacle = MakeObstacle(Vector3f(5, 0, 5), 0.0f, true);
    obstacle->SetRadius(1.0f);
    Manager().Step(0.1f);
    // Makes sure the tile was carved; otherwise the missing corners below would say nothing about
    // stale references.
    ASSERT_GT(asset->GetNavMesh()->GetTile(0)->header->polyCount, 1);
    EXPECT_EQ(asset->CalculatePathCorners(corners, NavMeshPathRecord::kMaxPolygons, path), 0);
}

// Carves one tile of a scene with off-mesh connections, once with detail data and once without,
// since rebuilding the tile has to cope with both and carry the connections over.
TEST_F(NavMeshObstacleTest, CarvedTilesKeepTheirOffMeshConnectionsWithOrWithoutDetail)
{
    for (const bool detail : {true, false})
    {
        TestScene scene = MakeOffMeshScene();
        for (TestTileDesc& tile : scene.tiles)
            tile.detail = detail;
        NavMesh* asset = MakeNavMesh(scene);
        LoadSettings(asset);
        const nmNavTile* west = asset->GetNavMesh()->GetTileAt(0, 0, 0);
        ASSERT_NE(west, nullptr);
        // The count is copied now because the step below may replace the tile, after which the old
        // pointer must not be used.
        const int bakedPolygons = west->header->polyCount;
        NavMeshObstacle* obstacle = MakeObstacle(Vector3f(3, 0, 5), 0.0f, true);
        obstacle->SetRadius(1.0f);
        Manager().Step(0.1f);
        west = asset->GetNavMesh()->GetTileAt(0, 0, 0);
        ASSERT_NE(west, nullptr) << detail;
        EXPECT_GT(west->header->polyCount, bakedPolygons) << detail;
        EXPECT_EQ(west->header->offMeshConCount, 2) << detail;
        NavMeshHitRecord hit;
        EXPECT_FALSE(asset->SamplePosition(hit, Vector3f(3, 0, 5), DefaultFilter(), 1.0f)) << detail;
        // Across the gap the baked link still carries the path.
        NavMeshPathRecord path;
        // At z = 8 the route passes beside the hole, which spans 3.5 to 6.5 in z, so only a lost
        // connection could break it.
        ASSERT_GT(asset->CalculatePolygonPath(path, Vector3f(1, 0, 8), Vector3f(18, 0, 8), DefaultFilter()), 0);
        EXPECT_EQ(path.status, NavMeshPathRecord::kComplete) << detail;
        Vector3f corners[NavMeshPathRecord::kMaxPolygons];
        // Start and goal alone would be two corners; crossing the link adds at least one more.
        EXPECT_GE(asset->CalculatePathCorners(corners, NavMeshPathRecord::kMaxPolygons, path), 3) << detail;
        // Removing the obstacle takes effect in the tile only with the next step, which puts the
        // baked one back.
        DestroyObjectImmediate(obstacle->GetGameObject());
        Manager().Step(0.1f);
        west = asset->GetNavMesh()->GetTileAt(0, 0, 0);
        ASSERT_NE(west, nullptr);
        EXPECT_EQ(west->header->polyCount, bakedPolygons) << detail;
    }
}

TEST_F(NavMeshObstacleTest, CarvingKeepsWhatLinksAndScriptsSetOnTheTilesBakedConnections)
{
    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    NavMeshSettings* settings = LoadSettings(asset);
    // The mesh pointer stays valid throughout, as carving swaps tiles inside the mesh; tiles and
    // connection references do not.
    nmTiledNavMesh* mesh = asset->GetNavMesh();
    // Connection 0 is owned by a link component, switched off and given a cost; connection 1 is
    // switched off directly.
    OffMeshLink* link = MakeLink(Vector3f(6, 0, 8), Vector3f(14, 0, 8), mesh->EncodeOffMeshConnectionRef(0, 0));
    link->SetActivated(false);
    link->SetCostOverride(3.0f);
    settings->SetOffMeshConnectionActivated(mesh->EncodeOffMeshConnectionRef(0, 1), false);
    // The assertions in this lambda leave only the lambda when they fail; the test itself goes on.
    const auto expectKept = [&](const char* when) {
        for (int i = 0; i < 2; ++i)
        {
            const nmNavOffMeshCon* con = nullptr;
            const nmNavPoly* poly = nullptr;
            // The reference is encoded anew on each call, because a rebuilt tile no longer answers
            // to the old one.
            ASSERT_TRUE(mesh->GetOffMeshConnectionByRef(mesh->EncodeOffMeshConnectionRef(0, i), &con, &poly)) << when;
            EXPECT_EQ(poly->flags, 0u) << when << " connection " << i;
            // Connection 0 carries the instance ID of its link component. Connection 1 has no such
            // owner and has to keep the id 102 and the cost override -1 that it has without one.
            EXPECT_EQ(con->userId, i == 0 ? std::uint32_t(link->GetInstanceID()) : 102u) << when;
            EXPECT_EQ(con->costOverride, i == 0 ? 3.0f : -1.0f) << when;
        }
    };
    expectKept("before carving");
    const int polygons = mesh->GetTile(0)->header->polyCount;
    // The hole spans 1 to 3 on both axes (radius 0.5 plus 0.5), well away from link 0, whose ends
    // lie at z = 8.
    NavMeshObstacle* obstacle = MakeObstacle(Vector3f(2, 0, 2), 0.0f, true);
    Manager().Step(0.1f);
    // Without this guard a step that carved nothing would pass the "carved" check trivially.
    ASSERT_GT(mesh->GetTile(0)->header->polyCount, polygons);
    expectKept("carved");
    obstacle->SetCarving(false);
    Manager().Step(0.1f);
    ASSERT_EQ(mesh->GetTile(0)->header->polyCount, polygons);
    expectKept("restored");
}

// Every rebuild re-adds the tile under a new salt, and carving moves its connections behind a
// different number of ground polygons: the link keeps only the reference stored with the set.
TEST_F(NavMeshObstacleTest, ABakedLinkStillReachesItsConnectionAfterCarvingComesAndGoes)
{
    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    LoadSettings(asset);
    nmTiledNavMesh* mesh = asset->GetNavMesh();
    // This is the only time the link is given a reference; all later rebuilds happen behind its
    // back.
    OffMeshLink* link = MakeLink(Vector3f(6, 0, 8), Vector3f(14, 0, 8), mesh->EncodeOffMeshConnectionRef(0, 0));
    StandInAgent crosser;
    Manager().RegisterAgent(crosser);
    crosser.AddToCrowd();
    ASSERT_GE(crosser.handle, 0);
    NavMeshObstacle* obstacle = MakeObstacle(Vector3f(2, 0, 2), 0.0f, true);
    float cost = 2.0f;
    // Three rounds of carving and restoring make six rebuilds, so finding the connection cannot
    // depend on being just one rebuild behind.
    for (int round = 0; round < 3; ++round)
    {
        for (const bool carving : {true, false})
        {
            const std::string when = std::string(carving ? "carved" : "restored") + " in round " + std::to_string(round);
            obstacle->SetCarving(carving);
            // A step of no length still carves, so the tile changes without any simulated time
            // going by.
            Manager().Step(0.0f);
            const nmNavPolyRef live = mesh->EncodeOffMeshConnectionRef(0, 0);
            const nmNavOffMeshCon* con = nullptr;
            const nmNavPoly* poly = nullptr;
            // Record and polygon are fetched again in each pass, since the rebuilt tile holds new
            // ones.
            ASSERT_TRUE(mesh->GetOffMeshConnectionByRef(live, &con, &poly)) << when;
            // Confirms that the link's stored reference is out of date, so the calls below work
            // only if the link finds the live connection itself.
            ASSERT_NE(live, link->GetBakedConnection()) << when;
            link->SetActivated(false);
            EXPECT_EQ(poly->flags, 0u) << when;
            link->SetActivated(true);
            EXPECT_NE(poly->flags, 0u) << when;
            // The cost is different in each pass, 3 up to 8, so a value carried over from the pass
            // before cannot satisfy the check.
            cost += 1.0f;
            link->SetCostOverride(cost);
            EXPECT_EQ(con->costOverride, cost) << when;
            // The occupied list is made from the agents on links at each crowd update.
            Manager().GetCrowd()->SetLinkTraversalRef(crosser.handle, live);
            Manager().GetCrowd()->Update(0.01f);
            EXPECT_TRUE(link->GetOccupied()) << when;
            // Reference 0 means the agent is on no link. The update after it is needed, as the
            // occupied state changes only there.
            Manager().GetCrowd()->SetLinkTraversalRef(crosser.handle, 0);
            Manager().GetCrowd()->Update(0.01f);
            EXPECT_FALSE(link->GetOccupied()) << when;
        }
    }
}

// A set whose references hold only two polygons per tile cannot take a carved tile with a hole:
// the tile stays as baked instead of vanishing, and stays after the obstacle leaves.
TEST_F(NavMeshObstacleTest, ACarvedTileTheNavMeshCannotTakeLeavesTheBakedTileInPlace)
{
    TestScene scene = MakeSingleQuadScene();
    // Has to be set before the mesh is made. One polygon fits the limit, while a square hole in
    // the middle needs more than two around it.
    scene.params.maxPolys = 2;
    NavMesh* asset = MakeNavMesh(scene);
    LoadSettings(asset);
    NavMeshObstacle* obstacle = MakeObstacle(Vector3f(5, 0, 5), 0.0f, true);
    obstacle->SetRadius(1.0f);
    // Carving is already on when the first pass starts, so that pass tests the refused tile and
    // the second one the way back from it.
    for (const bool carving : {true, false})
    {
        obstacle->SetCarving(carving);
        Manager().Step(0.1f);
        const nmNavTile* tile = asset->GetNavMesh()->GetTile(0);
        ASSERT_NE(tile->header, nullptr) << carving;
        EXPECT_EQ(tile->header->polyCount, 1) << carving;
        NavMeshPathRecord path;
        // One polygon on the path means it runs straight over the obstacle, as on the mesh as
        // baked.
        EXPECT_EQ(asset->CalculatePolygonPath(path, Vector3f(1, 0, 5), Vector3f(9, 0, 5), DefaultFilter()), 1)
            << carving;
    }
}
