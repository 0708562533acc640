/*
 * Checks a queue that hands out numeric handles for path searches and advances them by a limited
 * budget per update. A fixture builds a maze mesh and a queue on it, and each test then requests
 * paths between maze cells, calls Update and reads status or result by handle. The tests cover
 * slot and handle limits, how long results are kept, budget sharing between requests, and
 * failures, including a mesh tile removed in mid-search. Finished paths are compared with the same
 * search run directly on the fixture's own query.
 */
#include "Runtime/Navigation/Crowd/PathRequestQueue.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestHelpers.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct MazeQueue
{
    // Declared before the queue, so it is built first and destroyed last; the queue is given this
    // object's mesh.
    LoadedNavMesh loaded;
    PathRequestQueue queue;
    nmLayerFilter filter = DefaultFilter();

    MazeQueue()
    {
        LoadScene(MakeMazeScene(), loaded);
        // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and
        // can't be used in a constructor.
        EXPECT_TRUE(queue.Init(256, 4096, loaded.mesh));
    }

    std::uint32_t RequestCells(int sx, int sz, int ex, int ez)
    {
        float a[3], b[3];
        MazeCellCenter(sx, sz, a);
        MazeCellCenter(ex, ez, b);
        return queue.Request(PolyAt(loaded, a[0], a[1], a[2]), PolyAt(loaded, b[0], b[1], b[2]), a, b, filter);
    }

    // The same search straight through the sliced interface.
    std::vector<nmNavPolyRef> DirectPath(int sx, int sz, int ex, int ez)
    {
        float a[3], b[3];
        MazeCellCenter(sx, sz, a);
        MazeCellCenter(ex, ez, b);
        // Sized to the 256 limit passed below, then cut to the count the search reports.
        std::vector<nmNavPolyRef> path(256);
        int count = 0;
        FindPathForTest(loaded.query, PolyAt(loaded, a[0], a[1], a[2]), PolyAt(loaded, b[0], b[1], b[2]), a, b,
                        &filter, path.data(), &count, 256);
        path.resize(std::size_t(count));
        return path;
    }
};

// A queued request (status 0) and one in progress both count as unfinished, so loops on this keep
// updating through either state.
bool Finished(nmNavStatus status)
{
    return nmStatusSucceeded(status) || nmStatusFailed(status);
}
} // namespace

TEST(PathRequestQueue, EightSlotsAndHandlesThatNeverAreZero)
{
    MazeQueue f;
    std::vector<std::uint32_t> handles;
    for (int i = 0; i < 8; ++i)
        handles.push_back(f.RequestCells(0, 0, i, 1));
    EXPECT_EQ(handles.front(), 1u);
    EXPECT_EQ(handles.back(), 8u);
    // The eight requests above hold every slot, so the ninth gets 0, the value that means no
    // request.
    EXPECT_EQ(f.RequestCells(0, 0, 3, 3), 0u);
    EXPECT_EQ(f.queue.GetStatus(handles[3]), 0u) << "queued, not started";
    EXPECT_EQ(f.queue.GetStatus(0), kNavFailure);
    EXPECT_EQ(f.queue.GetStatus(999), kNavFailure);

    // Freeing a slot makes room; numbering wraps from the largest value to 1.
    nmNavPolyRef path[4];
    int count = -1;
    // Fetching a request that never ran still succeeds, with an empty path, and frees its slot.
    // Starting count at -1 proves that the 0 is written.
    EXPECT_EQ(f.queue.GetResult(handles[5], path, &count, nullptr, 4), kNavSuccess);
    EXPECT_EQ(count, 0);
    f.queue.SetNextHandle(0xFFFFFFFFu);
    EXPECT_EQ(f.RequestCells(0, 0, 2, 2), 0xFFFFFFFFu);
    // The request numbered 0xFFFFFFFF took the slot freed before, so another must be freed to see
    // the number after the wrap: 1, skipping 0.
    EXPECT_EQ(f.queue.GetResult(handles[6], path, &count, nullptr, 4), kNavSuccess);
    EXPECT_EQ(f.RequestCells(0, 0, 2, 2), 1u);
}

TEST(PathRequestQueue, UnfetchedResultsAreDroppedInTheThirdUpdateAfter)
{
    MazeQueue f;
    const std::uint32_t handle = f.RequestCells(0, 0, 1, 0);
    // The budget is large enough to finish in this update. The next two keep the result and the
    // one after drops it.
    f.queue.Update(1000);
    ASSERT_TRUE(nmStatusSucceeded(f.queue.GetStatus(handle)));
    f.queue.Update(1000);
    f.queue.Update(1000);
    EXPECT_TRUE(nmStatusSucceeded(f.queue.GetStatus(handle))) << "kept for two updates";
    f.queue.Update(1000);
    EXPECT_EQ(f.queue.GetStatus(handle), kNavFailure) << "gone in the third";
}

TEST(PathRequestQueue, TheHeadSearchTakesTheBudgetAndResultsMatchADirectSearch)
{
    MazeQueue f;
    const std::uint32_t first = f.RequestCells(0, 0, 14, 15);
    const std::uint32_t second = f.RequestCells(0, 15, 15, 0);
    f.queue.Update(100);
    EXPECT_TRUE(nmStatusInProgress(f.queue.GetStatus(first)));
    EXPECT_EQ(f.queue.GetStatus(second), 0u) << "waits while the head search uses the budget";
    f.queue.InvalidateResult(first);
    // Counts the update already made. The cap of 100 makes a search that never ends fail the
    // assertion below instead of hanging the test.
    int updates = 1;
    while (!Finished(f.queue.GetStatus(first)) && updates < 100)
    {
        f.queue.Update(100);
        ++updates;
    }
    ASSERT_TRUE(nmStatusSucceeded(f.queue.GetStatus(first)));
    EXPECT_GT(updates, 1);

    const std::vector<nmNavPolyRef> direct = f.DirectPath(0, 0, 14, 15);
    // Guarantees that the fetch with room for 4 really cuts the path short.
    ASSERT_GT(direct.size(), 4u);
    nmNavPolyRef path[256];
    int count = 0;
    // Starts at a value other than 0, so the check below shows that GetResult wrote it.
    std::uint32_t revision = 99;
    ASSERT_EQ(f.queue.GetResult(first, path, &count, &revision, 4), kNavSuccess);
    EXPECT_EQ(revision, 0u) << "invalidated while running";
    ASSERT_EQ(count, 4);
    EXPECT_EQ(std::vector<nmNavPolyRef>(path, path + 4), std::vector<nmNavPolyRef>(direct.begin(), direct.begin() + 4));
    EXPECT_EQ(f.queue.GetStatus(first), kNavFailure) << "fetching frees the slot";

    while (!Finished(f.queue.GetStatus(second)))
        f.queue.Update(100);
    ASSERT_EQ(f.queue.GetResult(second, path, &count, &revision, 256), kNavSuccess);
    EXPECT_EQ(revision, f.loaded.mesh->GetRevision());
    EXPECT_EQ(std::vector<nmNavPolyRef>(path, path + count), f.DirectPath(0, 15, 15, 0));
}

TEST(PathRequestQueue, FailedSearchesReportTheFailure)
{
    MazeQueue f;
    float a[3], b[3];
    MazeCellCenter(0, 0, a);
    MazeCellCenter(3, 3, b);
    // Polygon reference 0 as the start makes the search fail, and the failure shows up as the
    // request's status.
    const std::uint32_t bad = f.queue.Request(0, PolyAt(f.loaded, b[0], b[1], b[2]), a, b, f.filter);
    f.queue.Update(100);
    EXPECT_TRUE(nmStatusFailed(f.queue.GetStatus(bad)));

    // The end's tile goes away while the search runs: it fails instead of reading the tile.
    const std::uint32_t running = f.RequestCells(0, 0, 14, 15);
    // A budget of 10 starts the search but leaves it unfinished, so the tile is removed in
    // mid-search.
    f.queue.Update(10);
    ASSERT_TRUE(nmStatusInProgress(f.queue.GetStatus(running)));
    float end[3];
    MazeCellCenter(14, 15, end);
    // Looked up before the removal, while the end polygon's reference still resolves to its tile.
    const nmNavTile* tile = f.loaded.mesh->GetTileByRef(PolyAt(f.loaded, end[0], end[1], end[2]));
    ASSERT_NE(tile, nullptr);
    unsigned char* data = nullptr;
    int size = 0;
    ASSERT_EQ(f.loaded.mesh->RemoveTile(f.loaded.mesh->GetTileRef(tile), &data, &size), kNavSuccess);
    f.queue.Update(1000);
    EXPECT_TRUE(nmStatusFailed(f.queue.GetStatus(running)));
}
