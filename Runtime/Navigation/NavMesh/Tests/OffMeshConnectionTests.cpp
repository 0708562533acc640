/*
 * Exercises connections that join polygons without a shared edge, both those baked into tiles and
 * those added at run time. Each test builds its own OffMeshFixture, which loads a scene with a
 * west and an east tile and looks up the references the test needs. The tests then change
 * connections through the mesh and observe the result in the polygons' link lists, in path
 * searches through the query and filter, and in the mesh's revision counter. References taken at
 * load time go stale once their tile is removed and added again.
 */
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestHelpers.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <limits>

namespace
{
// Owns a freshly loaded mesh, so what one test adds, removes or deactivates cannot reach another.
struct OffMeshFixture
{
    LoadedNavMesh loaded;
    // bakedBoth and bakedOneWay are connections 0 and 1 of tile 0, bakedInside is connection 0 of
    // tile 1. A lookup that finds nothing gives 0, which tests guard against with ASSERT_TRUE.
    nmNavPolyRef west, eastLow, eastHigh, bakedBoth, bakedOneWay, bakedInside;
    nmLayerFilter filter = DefaultFilter();

    OffMeshFixture()
    {
        // Loading comes first, since the lookups below need the tiles in place.
        LoadScene(MakeOffMeshScene(), loaded);
        west = PolyAt(loaded, 4, 0, 5);
        eastLow = PolyAt(loaded, 16, 0, 2);
        eastHigh = PolyAt(loaded, 16, 0, 8);
        bakedBoth = loaded.mesh->EncodeOffMeshConnectionRef(0, 0);
        bakedOneWay = loaded.mesh->EncodeOffMeshConnectionRef(0, 1);
        bakedInside = loaded.mesh->EncodeOffMeshConnectionRef(1, 0);
    }

    // Makes the filter refuse the baked connections, so a path that still crosses the gap must
    // have used the one a test added. Their links stay in the polygons' lists.
    void DeactivateBaked()
    {
        loaded.mesh->SetOffMeshConnectionActivated(bakedBoth, false);
        loaded.mesh->SetOffMeshConnectionActivated(bakedOneWay, false);
        loaded.mesh->SetOffMeshConnectionActivated(bakedInside, false);
    }

    // Searches with the fixture's own filter, so layer costs set on it count here, and returns at
    // most 64 polygons. The status is optional and tells a complete path from a partial one.
    std::vector<nmNavPolyRef> Path(nmNavPolyRef from, const float* fromPos, nmNavPolyRef to, const float* toPos,
                                   nmNavStatus* status = nullptr)
    {
        nmNavPolyRef path[64];
        int count = 0;
        const nmNavStatus s = FindPathForTest(loaded.query, from, to, fromPos, toPos, &filter, path, &count, 64);
        if (status != nullptr)
            *status = s;
        return std::vector<nmNavPolyRef>(path, path + count);
    }
};

// Points on west, eastHigh and eastLow, used both as connection ends and as path ends.
const float kWestPos[3] = {2, 0, 5};
const float kEastHighPos[3] = {18, 0, 8};
const float kEastLowPos[3] = {18, 0, 2};
}

TEST(OffMeshConnection, DynamicConnectionAcrossATileBorder)
{
    OffMeshFixture f;
    ASSERT_TRUE(f.west && f.eastHigh && f.bakedBoth);
    const std::uint32_t revision = f.loaded.mesh->GetRevision();
    // The arguments after the two ends are the user id 77, the bidirectional flag and layer 3.
    const nmNavPolyRef con = f.loaded.mesh->AddDynamicOffMeshConnection(kWestPos, kEastHighPos, 77, true, 3);
    ASSERT_NE(con, 0u);
    EXPECT_EQ(f.loaded.mesh->GetRevision(), revision + 1);
    EXPECT_TRUE(f.loaded.mesh->IsDynamicOffMeshConnection(con));
    // A dynamic connection is not a valid polygon reference in this sense, so code that holds one
    // has to ask IsDynamicOffMeshConnection instead.
    EXPECT_FALSE(f.loaded.mesh->IsValidPolyRef(con));
    const nmDynamicOffMeshCon* record = f.loaded.mesh->GetDynamicOffMeshConnection(con);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->side, 0);
    // The layer is kept as a bit: layer 3 gives 1 << 3 = 8.
    EXPECT_EQ(record->flags, 1u << 3);
    // A negative override means none, and the cost then comes from the layer.
    EXPECT_EQ(record->costOverride, -1.0f);
    EXPECT_EQ(f.loaded.mesh->DecodePolyIdPoly(con), 3u);   // after the west tile's three polygons

    const std::vector<nmNavLink> startLinks = ExtraLinksOf(f.loaded.mesh, f.west);
    ASSERT_EQ(startLinks.size(), 1u);
    EXPECT_EQ(startLinks[0].ref, con);
    // The end polygon gets a link of its own because the connection is bidirectional; a one-way
    // connection leaves none there.
    const std::vector<nmNavLink> endLinks = ExtraLinksOf(f.loaded.mesh, f.eastHigh);
    ASSERT_EQ(endLinks.size(), 1u);
    EXPECT_EQ(endLinks[0].edge, 1);
    EXPECT_EQ(endLinks[0].side, 4);

    // With the baked links off, the search crosses the gap through the new connection.
    f.DeactivateBaked();
    // Starts at x = 5, away from the connection's entry at x = 2, so that the start and the entry
    // are two separate corners.
    const float from[3] = {5, 0, 5};
    const std::vector<nmNavPolyRef> path = f.Path(f.west, from, f.eastHigh, kEastHighPos);
    ASSERT_EQ(path.size(), 3u);
    EXPECT_EQ(path[1], con);
    float corners[8 * 3];
    unsigned char flags[8];
    nmNavPolyRef refs[8];
    int cornerCount = 0;
    EXPECT_EQ(f.loaded.query->FindStraightPath(from, kEastHighPos, path.data(), 3, corners, flags, refs,
                                               &cornerCount, 8),
              kNavSuccess);
    // The corners are the start, the entry of the connection and the goal. The landing point
    // coincides with the goal at (18, 0, 8) and adds no fourth. With three floats per corner,
    // corners[3] is the x of the entry.
    ASSERT_EQ(cornerCount, 3);
    EXPECT_EQ(flags[0], kNavStraightPathStart);
    EXPECT_EQ(flags[1], kNavStraightPathOffMeshConnection);
    EXPECT_EQ(refs[1], con);
    EXPECT_FLOAT_EQ(corners[3], 2.0f);
    EXPECT_EQ(flags[2], kNavStraightPathEnd);
    float back[3];
    // The end points are ordered by the polygon one comes from: entered from eastHigh, the
    // connection begins at its far end, x = 18. The corners array merely serves as room for the
    // other point.
    EXPECT_EQ(f.loaded.mesh->GetOffMeshConnectionPolyEndPoints(f.eastHigh, con, back, corners), kNavSuccess);
    EXPECT_FLOAT_EQ(back[0], 18.0f);
    // And back again, since it is bidirectional.
    EXPECT_EQ(f.Path(f.eastHigh, kEastHighPos, f.west, kWestPos).size(), 3u);
}

TEST(OffMeshConnection, OneWayConnectionHasNoReturnLink)
{
    OffMeshFixture f;
    f.DeactivateBaked();
    const nmNavPolyRef con = f.loaded.mesh->AddDynamicOffMeshConnection(kWestPos, kEastLowPos, 5, false, 0);
    ASSERT_NE(con, 0u);
    EXPECT_TRUE(ExtraLinksOf(f.loaded.mesh, f.eastLow).empty());
    EXPECT_TRUE(f.loaded.mesh->HasExtraLinkTo(f.west, con));
    EXPECT_FALSE(f.loaded.mesh->HasExtraLinkTo(f.eastLow, con));
    // HasExtraLinkTo also reports the baked connection, even though it is deactivated and
    // ExtraLinksOf lists nothing for this polygon.
    EXPECT_TRUE(f.loaded.mesh->HasExtraLinkTo(f.eastLow, f.bakedBoth));
    EXPECT_EQ(f.Path(f.west, kWestPos, f.eastLow, kEastLowPos).size(), 3u);
    nmNavStatus status;
    const std::vector<nmNavPolyRef> back = f.Path(f.eastLow, kEastLowPos, f.west, kWestPos, &status);
    // Without a way back the search still succeeds, but flags a partial path that ends somewhere
    // other than west.
    EXPECT_EQ(status, kNavSuccess | kNavPartialResult);
    EXPECT_NE(back.back(), f.west);
}

TEST(OffMeshConnection, RemovalTwiceAndPoolReuse)
{
    OffMeshFixture f;
    const nmNavPolyRef con = f.loaded.mesh->AddDynamicOffMeshConnection(kWestPos, kEastHighPos, 1, true, 0);
    ASSERT_NE(con, 0u);
    // Read after the addition, so the count below covers the changes from the first removal on.
    const std::uint32_t revision = f.loaded.mesh->GetRevision();
    EXPECT_TRUE(f.loaded.mesh->RemoveDynamicOffMeshConnection(con));
    EXPECT_TRUE(ExtraLinksOf(f.loaded.mesh, f.west).empty());
    EXPECT_TRUE(ExtraLinksOf(f.loaded.mesh, f.eastHigh).empty());
    // The filter must refuse a removed connection, since a caller may still hold the reference.
    EXPECT_FALSE(f.loaded.query->PassFilter(con, &f.filter));
    // The second removal finds nothing to undo but still counts as a change.
    EXPECT_TRUE(f.loaded.mesh->RemoveDynamicOffMeshConnection(con));
    EXPECT_EQ(f.loaded.mesh->GetRevision(), revision + 2);

    // The entry went back to the free list once: two new connections get two entries.
    const nmNavPolyRef a = f.loaded.mesh->AddDynamicOffMeshConnection(kWestPos, kEastHighPos, 2, true, 0);
    const nmNavPolyRef b = f.loaded.mesh->AddDynamicOffMeshConnection(kWestPos, kEastLowPos, 3, true, 0);
    EXPECT_EQ(a, con);   // a kept reference names the new connection
    EXPECT_NE(a, b);
    std::uint32_t user = 0;
    EXPECT_EQ(f.loaded.mesh->GetOffMeshConnectionUserId(a, &user), kNavSuccess);
    // The reused entry carries the new user id 2, not the 1 of the connection that had it before.
    EXPECT_EQ(user, 2u);
    EXPECT_EQ(f.loaded.mesh->GetOffMeshConnectionUserId(b, &user), kNavSuccess);
    EXPECT_EQ(user, 3u);
    // Pools grow past their first four entries, until the connection index no longer
    // fits the polygon field of the reference (8 polygons: the tile's 3 and 5 connections).
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(f.loaded.mesh->AddDynamicOffMeshConnection(kWestPos, kEastHighPos, 10 + i, true, 0), 0u) << i;
    // Connection indices 0 to 4 take polygon numbers 3 to 7; a sixth would need 8, which three
    // bits cannot hold, so 0 comes back.
    EXPECT_EQ(f.loaded.mesh->AddDynamicOffMeshConnection(kWestPos, kEastHighPos, 20, true, 0), 0u);
    EXPECT_EQ(ExtraLinksOf(f.loaded.mesh, f.west).size(), 5u);
    // Two removals, the additions of a and b and three more in the loop make 2 + 2 + 3 = 7. The
    // refused addition does not count.
    EXPECT_EQ(f.loaded.mesh->GetRevision(), revision + 7);
}

TEST(OffMeshConnection, AdditionsThatFail)
{
    OffMeshFixture f;
    // In each case the end that is not named lies on walkable ground, so the refusal comes from
    // the named one.
    struct Case
    {
        const char* name;
        float start[3];
        float end[3];
    } cases[] = {
        {"end outside every neighbouring tile", {2, 0, 5}, {2, 0, -5}},
        {"start outside every tile", {-5, 0, 5}, {2, 0, 5}},
        {"start too far from the mesh", {9, 0, 5}, {16, 0, 8}},
        {"start above the climb", {2, 0.8f, 5}, {16, 0, 8}},
        {"end in the gap", {2, 0, 5}, {11, 0, 5}},
    };
    const std::uint32_t revision = f.loaded.mesh->GetRevision();
    for (const Case& c : cases)
        EXPECT_EQ(f.loaded.mesh->AddDynamicOffMeshConnection(c.start, c.end, 0, true, 0), 0u) << c.name;
    // A refused addition must not look like a change to code that watches the revision.
    EXPECT_EQ(f.loaded.mesh->GetRevision(), revision);

    // A mesh that was never initialised has no tile to hold the start, and the call returns 0.
    nmTiledNavMesh empty;
    EXPECT_EQ(empty.AddDynamicOffMeshConnection(kWestPos, kEastHighPos, 0, true, 0), 0u);
}

TEST(OffMeshConnection, CostUserIdActivationAndLinkInfo)
{
    OffMeshFixture f;
    const nmNavPolyRef con = f.loaded.mesh->AddDynamicOffMeshConnection(kWestPos, kEastHighPos, 42, true, 4);
    // Two distinct layer costs make it visible which source a cost came from: layer 4 for the
    // dynamic connection, layer 2 for the baked one.
    f.filter.SetLayerCost(4, 2.5f);
    f.filter.SetLayerCost(2, 9.0f);
    EXPECT_FLOAT_EQ(f.loaded.query->GetPolyCost(con, &f.filter), 2.5f);
    EXPECT_EQ(f.loaded.mesh->SetOffMeshConnectionCostOverride(con, 7.0f), kNavSuccess);
    EXPECT_FLOAT_EQ(f.loaded.query->GetPolyCost(con, &f.filter), 7.0f);
    EXPECT_EQ(f.loaded.mesh->SetOffMeshConnectionCostOverride(con, -3.0f), kNavSuccess);
    EXPECT_FLOAT_EQ(f.loaded.query->GetPolyCost(con, &f.filter), 2.5f);
    // The baked connection inside the east tile carries a cost override of 5 over its layer 2.
    EXPECT_FLOAT_EQ(f.loaded.query->GetPolyCost(f.bakedInside, &f.filter), 5.0f);
    // Clearing the baked override of 5 uncovers the layer cost, 9.
    EXPECT_EQ(f.loaded.mesh->SetOffMeshConnectionCostOverride(f.bakedInside, -1.0f), kNavSuccess);
    EXPECT_FLOAT_EQ(f.loaded.query->GetPolyCost(f.bakedInside, &f.filter), 9.0f);
    EXPECT_EQ(f.loaded.mesh->SetOffMeshConnectionCostOverride(f.west, 1.0f), kNavFailure);
    // No polygon costs the largest float, so an invalid reference cannot look cheap.
    EXPECT_FLOAT_EQ(f.loaded.query->GetPolyCost(0, &f.filter), kNavFloatMax);

    std::uint32_t user = 0, kind = 0;
    bool activated = false;
    EXPECT_EQ(f.loaded.mesh->GetOffMeshConnectionUserId(f.bakedBoth, &user), kNavSuccess);
    EXPECT_EQ(user, 101u);
    EXPECT_EQ(f.loaded.mesh->SetOffMeshConnectionUserId(f.bakedBoth, 555), kNavSuccess);
    EXPECT_EQ(f.loaded.mesh->SetOffMeshConnectionUserId(f.west, 1), kNavFailure);
    EXPECT_EQ(f.loaded.mesh->GetOffMeshConnectionUserId(f.west, &user), kNavFailure);
    // Reads back the changed id. The kind is 2 for this baked connection and 0 for the dynamic one
    // below, while a ground polygon has no link info and gives false.
    ASSERT_TRUE(f.loaded.mesh->GetOffMeshLinkInfo(f.bakedBoth, &user, &kind, &activated));
    EXPECT_EQ(user, 555u);
    EXPECT_EQ(kind, 2u);
    EXPECT_TRUE(activated);
    ASSERT_TRUE(f.loaded.mesh->GetOffMeshLinkInfo(con, &user, &kind, &activated));
    EXPECT_EQ(user, 42u);
    EXPECT_EQ(kind, 0u);
    EXPECT_TRUE(activated);
    EXPECT_FALSE(f.loaded.mesh->GetOffMeshLinkInfo(f.west, &user, &kind, &activated));

    // Read anew here, so the cost and user id changes above do not enter the comparison.
    const std::uint32_t revision = f.loaded.mesh->GetRevision();
    EXPECT_EQ(f.loaded.mesh->SetOffMeshConnectionActivated(f.bakedInside, false), kNavSuccess);
    EXPECT_EQ(f.loaded.mesh->GetRevision(), revision + 1);
    EXPECT_FALSE(f.loaded.query->PassFilter(f.bakedInside, &f.filter));
    ASSERT_TRUE(f.loaded.mesh->GetOffMeshLinkInfo(f.bakedInside, &user, &kind, &activated));
    EXPECT_FALSE(activated);
    EXPECT_EQ(f.loaded.mesh->SetOffMeshConnectionActivated(f.bakedInside, true), kNavSuccess);
    // Activation brings back the flag of the connection's layer, 1 << 2 = 4, and with it the
    // filter can accept the connection again.
    EXPECT_EQ(f.loaded.query->GetPolyFlags(f.bakedInside), 1u << 2);
    // Activation applies to baked connections; a dynamic one has to be removed instead.
    EXPECT_EQ(f.loaded.mesh->SetOffMeshConnectionActivated(con, false), kNavFailure);
}

// A dynamic connection lives with the tile that holds its start. Removing that tile must also
// clear the return link in the east tile, which stays loaded, or that link would name a connection
// that is gone.
TEST(OffMeshConnection, RemovingTheStartTileDropsItsConnections)
{
    OffMeshFixture f;
    const nmNavPolyRef con = f.loaded.mesh->AddDynamicOffMeshConnection(kWestPos, kEastHighPos, 1, true, 0);
    ASSERT_NE(con, 0u);
    const nmNavTile* westTile = f.loaded.mesh->GetTileAt(0, 0, 0);
    // The slot is noted while the tile still exists, because the restore further down needs it.
    const int slot = f.loaded.mesh->GetTileIndex(westTile);
    ASSERT_EQ(f.loaded.mesh->RemoveTile(f.loaded.mesh->GetTileRef(westTile), nullptr, nullptr), kNavSuccess);
    EXPECT_EQ(f.loaded.mesh->GetDynamicOffMeshConnection(con), nullptr);
    EXPECT_TRUE(ExtraLinksOf(f.loaded.mesh, f.eastHigh).empty());
    EXPECT_FALSE(f.loaded.query->PassFilter(con, &f.filter));
    // With the tile gone the removal fails, whereas a second removal while the tile is loaded
    // still returns true.
    EXPECT_FALSE(f.loaded.mesh->RemoveDynamicOffMeshConnection(con));
    ASSERT_EQ(RestoreTileFromSet(f.loaded.mesh, f.loaded.setData.data(), int(f.loaded.setData.size()), slot),
              kNavSuccess);
    // Looked up again, since the restored tile has a new salt and f.west no longer names its
    // polygon.
    const nmNavPolyRef west = PolyAt(f.loaded, 4, 0, 5);
    EXPECT_TRUE(ExtraLinksOf(f.loaded.mesh, west).empty());
    // A head of -1 is an empty list: the restored tile starts with no connection in use.
    EXPECT_EQ(f.loaded.mesh->GetRuntimeLinks(slot)->usedHead, -1);
}

TEST(OffMeshConnection, ResetAllRuntimeLinksDropsEveryConnection)
{
    OffMeshFixture f;
    const nmNavPolyRef con = f.loaded.mesh->AddDynamicOffMeshConnection(kWestPos, kEastHighPos, 1, true, 0);
    ASSERT_NE(con, 0u);
    // Clears both ends at once, although they lie in different tiles.
    f.loaded.mesh->ResetAllRuntimeLinks();
    EXPECT_TRUE(ExtraLinksOf(f.loaded.mesh, f.west).empty());
    EXPECT_TRUE(ExtraLinksOf(f.loaded.mesh, f.eastHigh).empty());
    EXPECT_FALSE(f.loaded.query->PassFilter(con, &f.filter));
    // The pools start over: the next connection takes the first entry again.
    EXPECT_EQ(f.loaded.mesh->AddDynamicOffMeshConnection(kWestPos, kEastHighPos, 2, true, 0), con);
    EXPECT_EQ(ExtraLinksOf(f.loaded.mesh, f.west).size(), 1u);
    // Baked links are untouched.
    EXPECT_TRUE(HasLinkTo(f.loaded.mesh, f.west, f.bakedBoth));
}

// A reference kept from the set names its baked connection whatever salt the tile has now, through
// an index read from the set before the tile was re-added; a reference the set does not hold as a
// connection, or a damaged set, names none.
TEST(OffMeshConnection, StoredConnectionReferencesResolveAfterTheirTileIsReAdded)
{
    OffMeshFixture f;
    const std::vector<unsigned char> set = f.loaded.setData;
    nmStoredTileIndex index;
    index.Build(*f.loaded.mesh, set.data(), int(set.size()));
    const nmNavPolyRef stored = f.bakedOneWay;
    EXPECT_EQ(index.Resolve(*f.loaded.mesh, stored), stored);
    ASSERT_EQ(RestoreTileFromSet(f.loaded.mesh, set.data(), int(set.size()), 0), kNavSuccess);
    const nmNavPolyRef live = f.loaded.mesh->EncodeOffMeshConnectionRef(0, 1);
    // The salt must really have changed, or the next check would pass without any translation.
    ASSERT_NE(live, stored);
    EXPECT_EQ(index.Resolve(*f.loaded.mesh, stored), live);
    // Builds a new index from the given bytes against the mesh as it is after the restore. The
    // expected salt therefore has to come from the set, not from the live tile.
    const auto resolve = [&](nmNavPolyRef ref, const std::vector<unsigned char>& data) {
        nmStoredTileIndex built;
        built.Build(*f.loaded.mesh, data.data(), int(data.size()));
        return built.Resolve(*f.loaded.mesh, ref);
    };

    // 40 bytes of set header, 8 of record header and 4 of the tile: the record is announced but
    // its tile is cut off.
    std::vector<unsigned char> truncated(set.begin(), set.begin() + std::ptrdiff_t(sizeof(nmNavMeshSetHeader) + 12));
    // A count past what the block holds: the records there are still read, and only those.
    std::vector<unsigned char> lyingCount = set;
    const std::int32_t manyTiles = std::numeric_limits<std::int32_t>::max();
    std::memcpy(lyingCount.data() + offsetof(nmNavMeshSetHeader, tileCount), &manyTiles, sizeof(manyTiles));
    EXPECT_EQ(resolve(stored, lyingCount), live);

    std::vector<unsigned char> lyingBase = set;
    // With the smallest 32-bit value as base, subtracting it from a polygon index leaves the range
    // of an int: 4 + 2147483648 is 2147483652. The reference must resolve to none instead of to a
    // wrapped index.
    const std::int32_t lie = std::numeric_limits<std::int32_t>::min();
    std::memcpy(lyingBase.data() + sizeof(nmNavMeshSetHeader) + sizeof(nmNavMeshTileRecordHeader) +
                    offsetof(nmNavTileHeader, offMeshBase),
                &lie, sizeof(lie));
    // The data member is a reference, so the cases share the vectors above without copying them.
    const struct
    {
        const char* name;
        nmNavPolyRef ref;
        const std::vector<unsigned char>& data;
    } cases[] = {
        {"ground polygon", PolyAt(f.loaded, 4, 0, 5), set},
        {"reference with the new salt", live, set},
        {"none", 0, set},
        {"truncated set", stored, truncated},
        {"first connection polygon that lies", stored, lyingBase},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve(c.ref, c.data), 0u) << c.name;
}
