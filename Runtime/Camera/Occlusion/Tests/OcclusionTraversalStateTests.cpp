/*
 * Checks how a portal traversal is set up in a query's scratch memory, what happens when that
 * memory runs short, and in what order cells are then taken from it. The caller opens a context,
 * allocates the traversal itself from the scratch and then initialises it, which takes further
 * blocks behind it. Release gives those blocks back, and the context is closed last. Setup
 * failures are read from the context's error field.
 */
#include "Runtime/Camera/Occlusion/OcclusionTraversalState.h"
#include "Runtime/Camera/Occlusion/Tests/OcclusionDataBuilder.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Occlusion;
using namespace OcclusionTest;

namespace
{
struct QueryFixture
{
    // Only the bytes of the built data are kept, so these tests have no record of offsets. The
    // runtime refers to blob and block, which have to live as long as it does.
    explicit QueryFixture(const Scene& scene) : blob(BuildOcclusionData(scene).bytes), block(kOcclusionRuntimeBlockBytes)
    {
        runtime = CreateOcclusionRuntime(block.data(), reinterpret_cast<const OcclusionData*>(blob.data()));
        OcclusionCamera camera;
        InitDepthView(camera);
        // This is the box of two 10 x 4 x 10 rooms side by side. The view is the same for other
        // scenes, even if their data covers a different box.
        const float min[3] = {0, 0, 0}, max[3] = {20, 4, 10};
        OrthoMatrix(camera.matrix, min, max);
        camera.eye[0] = 5, camera.eye[1] = 2, camera.eye[2] = 1;
        SetupOcclusionView(view, camera, 0.0f, 3, 4);
    }
    AlignedBlob blob;
    std::vector<uint8_t> block;
    OcclusionRuntime* runtime;
    OcclusionView view;
};
} // namespace

TEST(OcclusionTraversalState, BuildsInTheScratchAndLeavesRoomForTheMaskPool)
{
    QueryFixture f(MakeRoomGrid(2, 1, 1));
    ASSERT_NE(f.runtime->data, nullptr);
    OcclusionQueryContext context;
    OpenQueryContext(context, *f.runtime, 0);
    uint8_t* before = context.current;
    // The scratch hands out raw memory and no constructor runs, so the traversal must not be read
    // before InitPortalTraversal has filled it.
    auto* traversal = static_cast<PortalTraversal*>(AllocateScratch(context, sizeof(PortalTraversal)));
    ASSERT_NE(traversal, nullptr);
    InitPortalTraversal(*traversal, context, f.view, -1.0f, nullptr);
    EXPECT_EQ(context.error, 0);
    // The mask pool (1024 units of 32 bytes and its bookkeeping) still fits.
    EXPECT_GE(size_t(context.end - context.current), 32960u);
    ASSERT_NE(traversal->fullScreenMask, nullptr);
    EXPECT_EQ(traversal->fullScreenMask[kFullScreenMaskBytes / 4 - 1], 0xFFFFFFFFu);
    EXPECT_EQ(traversal->tilesInView[0], 0u);
    // The x bounds are counted in units of 8 pixels and the y bounds in units of 4: 64 / 8 = 8 and
    // 128 / 8 = 16, then 64 / 4 = 16 and 128 / 4 = 32.
    EXPECT_EQ(traversal->subViewUnits[0], 8);  // sub-view 3 of 4: (64, 64, 128, 128)
    EXPECT_EQ(traversal->subViewUnits[1], 16);
    EXPECT_EQ(traversal->subViewUnits[2], 16);
    EXPECT_EQ(traversal->subViewUnits[3], 32);
    EXPECT_TRUE(traversal->directionFlags[2]); // the near plane faces +z
    // The free list starts at the highest record, so this value means that none has been taken
    // yet.
    EXPECT_EQ(traversal->records.freeHead, kTileNodeRecords - 1);
    EXPECT_EQ(traversal->tileWalker.tree.nodeCount, 3u);
    EXPECT_EQ(traversal->dataMax[0], 20.0f);
    EXPECT_EQ(traversal->eye[3], 1.0f);
    EXPECT_EQ(traversal->recordIndices[1], -1);
    ReleasePortalTraversal(*traversal);
    // Release returns only what the setup took. The traversal's own block, rounded up to 16 bytes,
    // was allocated by the caller and stays in use.
    EXPECT_EQ(context.current, before + ((sizeof(PortalTraversal) + 15) & ~size_t(15)));
    CloseQueryContext(context);
}

TEST(OcclusionTraversalState, DistanceCutFromSettings)
{
    struct Case
    {
        const char* name;
        bool distanceRecords;
        bool withSettings;
        OcclusionDistanceSettings settings;
        float parameter;
        float cut;
        float scaleSq;
    };
    // A parameter of -1 leaves the cut to the settings, as 1 / scale: a scale of 0.5 gives 1 / 0.5
    // = 2, and a squared scale of 0.25. A scale of 2 is out of range and counts as 1, while the
    // parameter 5 is taken as the cut. A reference point away from the eye at (5, 2, 1) turns the
    // cut to -1, but only if the data has distance records.
    const Case cases[] = {
        {"no settings", false, false, {}, -1.0f, 1.0f, 1.0f},
        {"half scale", false, true, {0.5f, 0, {}}, -1.0f, 2.0f, 0.25f},
        {"scale out of range", false, true, {2.0f, 0, {}}, 5.0f, 5.0f, 1.0f},
        {"other reference with distance records", true, true, {1.0f, 1, {9, 9, 9}}, -1.0f, -1.0f, 1.0f},
        {"reference at the eye", true, true, {1.0f, 1, {5, 2, 1}}, -1.0f, 1.0f, 1.0f},
        {"other reference without distance records", false, true, {1.0f, 1, {9, 9, 9}}, -1.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        Scene scene = MakeRoomGrid(2, 1, 1);
        scene.withDistanceRecords = c.distanceRecords;
        QueryFixture f(scene);
        OcclusionQueryContext context;
        OpenQueryContext(context, *f.runtime, 0);
        auto* traversal = static_cast<PortalTraversal*>(AllocateScratch(context, sizeof(PortalTraversal)));
        InitPortalTraversal(*traversal, context, f.view, c.parameter, c.withSettings ? &c.settings : nullptr);
        EXPECT_EQ(traversal->distanceCut, c.cut) << c.name;
        EXPECT_EQ(traversal->distanceScaleSq[3], c.scaleSq) << c.name;
        EXPECT_EQ(traversal->distanceRecords != nullptr, c.distanceRecords) << c.name;
        ReleasePortalTraversal(*traversal);
        CloseQueryContext(context);
    }
}

TEST(OcclusionTraversalState, ShortScratchIsAnError)
{
    QueryFixture f(MakeRoomGrid(2, 1, 1));
    OcclusionQueryContext context;
    OpenQueryContext(context, *f.runtime, 0);
    auto* traversal = static_cast<PortalTraversal*>(AllocateScratch(context, sizeof(PortalTraversal)));
    // The traversal is allocated before the scratch is cut short, so it is the blocks taken during
    // setup that run out: the bitset still fits, the full-screen mask does not.
    context.current = context.end - 32; // room for the tile bitset (header and one word) only
    InitPortalTraversal(*traversal, context, f.view, -1.0f, nullptr);
    EXPECT_NE(traversal->tilesInView, nullptr);
    EXPECT_EQ(traversal->fullScreenMask, nullptr);
    EXPECT_EQ(context.error, kOcclusionOutOfMemory);
    CloseQueryContext(context);
}

TEST(OcclusionTraversalState, NextCellComesFromThePendingListFirst)
{
    QueryFixture f(MakeRoomGrid(1, 4, 1)); // one tile of four cells
    OcclusionQueryContext context;
    OpenQueryContext(context, *f.runtime, 0);
    auto* t = static_cast<PortalTraversal*>(AllocateScratch(context, sizeof(PortalTraversal)));
    InitPortalTraversal(*t, context, f.view, -1.0f, nullptr);
    // PopNextCell looks up cell records in the current tile, so the tile has to be set before the
    // first call.
    t->tile = LoadTile(*f.runtime, 0).tile;
    // Cells 0 and 2 queued (keys 9 and 4) with entries 5 and 6; cell 3 pending with entry 7.
    t->entries[5].cell = 0;
    t->entries[6].cell = 2;
    t->entries[7] = {0, 3, {}};
    // The state of a queued cell is the top bit plus the number of its entry, which is how a
    // popped cell leads back to entry 5 or 6.
    t->cellState[0] = 0x8000 | 5;
    t->cellState[2] = 0x8000 | 6;
    PushQueuedCell(t->queue, 9, 0);
    PushQueuedCell(t->queue, 4, 2);
    uint16_t pending = 7;
    std::vector<uint16_t> order;
    // Entry 0 means that nothing is left, so real entries start at 1.
    for (uint16_t entry; (entry = PopNextCell(*t, pending)) != 0;)
    {
        order.push_back(entry);
        EXPECT_EQ(LoadU32(t->currentCell + kCellNumberOrList), t->currentCellNumber); // cell numbers are the rooms
    }
    // The pending entry 7 comes first, although it has no key. The queue then gives the smaller
    // key first: 4 (cell 2, entry 6) before 9 (cell 0, entry 5).
    EXPECT_EQ(order, (std::vector<uint16_t>{7, 6, 5}));
    EXPECT_EQ(pending, 0);
    ReleasePortalTraversal(*t);
    CloseQueryContext(context);
}
