// The camera query on scenes that stress it, held against the ray oracle:
// room grids, open fields past the cell-entry pool, parallel and expanded
// views, coarse tiles, and the corners of the start search.

#include "Runtime/Camera/Occlusion/OcclusionDebugDraw.h"
#include "Runtime/Camera/Occlusion/Tests/OcclusionOracle.h"
#include "Runtime/Camera/Occlusion/Tests/OcclusionQueryFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <xmmintrin.h>

using namespace Occlusion;
using namespace OcclusionTest;

namespace
{
using Ints = std::vector<int32_t>;

struct StatisticsSink : OcclusionDebugSink
{
    void DrawLine(const float*, const float*, const float*) override {}
    void DrawBox(const float*, const float*, const float*) override {}
    void DrawQuad(const float*, const float*, const float*, const float*, const float*) override {}
    void ReportStatistic(const char* name, int32_t value) override { statistics.push_back({name, value}); }
    int Statistic(const std::string& name) const
    {
        for (const auto& s : statistics)
            if (s.first == name)
                return s.second;
        return 0; // counters that stayed 0 are not reported
    }
    std::vector<std::pair<std::string, int32_t>> statistics;
};

bool Includes(const Ints& have, const Ints& wanted)
{
    return std::includes(have.begin(), have.end(), wanted.begin(), wanted.end());
}

std::string List(const Ints& items)
{
    std::string out;
    for (int32_t i : items)
        out += std::to_string(i) + " ";
    return out;
}

// A grid with doors and several objects of random size in every room.
Scene FurnishedGrid(int columns, int rows, int columnsPerTile, int perRoom)
{
    Scene scene = MakeRoomGrid(columns, rows, columnsPerTile);
    AddRoomObjects(scene, perRoom, uint32_t(columns * 100 + rows));
    return scene;
}

Scene OpenField(int columns, int rows, int columnsPerTile)
{
    Scene scene = FurnishedGrid(columns, rows, columnsPerTile, 1);
    scene.doorWidth = 1.0f;
    scene.doorHeight = 1.0f;
    return scene;
}

// Wide, low doors: long sight lines along the walls.
Scene WideDoors()
{
    Scene scene = MakeRoomGrid(10, 10, 10);
    scene.doorWidth = 0.7f;
    scene.doorHeight = 0.6f;
    AddRoomObjects(scene, 3, 5);
    return scene;
}

struct View
{
    const char* name;
    Scene scene;
    float eye[3], target[3];
    bool mirrored;
    float orthoHalfWidth; // > 0: a parallel projection
    float expansion;
    float farPlane;
};
} // namespace

TEST(OcclusionOracle, TheQuerySeesAtLeastWhatRaysSee)
{
    const View views[] = {
        {"grid, diagonal", FurnishedGrid(6, 6, 2, 4), {3, 2, 3}, {60, 2, 60}, false, 0, 0, 200},
        {"grid, diagonal, mirrored", FurnishedGrid(6, 6, 2, 4), {3, 2, 3}, {60, 2, 60}, true, 0, 0, 200},
        {"grid, steep along a column", FurnishedGrid(6, 6, 1, 4), {25, 2, 2}, {31, 2, 60}, false, 0, 0, 200},
        {"grid, looking back and down", FurnishedGrid(5, 5, 2, 4), {47, 3, 45}, {0, 0.5f, 10}, false, 0, 0, 200},
        {"grid, eye near a wall", FurnishedGrid(4, 4, 2, 4), {9.7f, 2, 13}, {40, 2, 38}, false, 0, 0, 200},
        {"grid, eye near a door's edge", FurnishedGrid(4, 4, 2, 4), {9.8f, 1, 7.4f}, {40, 2, 2}, true, 0, 0, 200},
        {"grid, parallel along a row", FurnishedGrid(6, 3, 2, 4), {2, 2, 15}, {60, 2, 15}, false, 3, 0, 200},
        {"grid, parallel at a slant", FurnishedGrid(6, 6, 2, 4), {3, 2, 4}, {60, 2, 40}, true, 1.5f, 0, 200},
        {"grid, box expansion 0.5", FurnishedGrid(6, 6, 2, 4), {3, 2, 3}, {60, 2, 60}, false, 0, 0.5f, 200},
        {"grid, box expansion 2, parallel", FurnishedGrid(6, 3, 2, 4), {2, 2, 12}, {60, 2, 18}, false, 2, 2, 200},
        {"open field", OpenField(12, 12, 4), {3, 2, 3}, {120, 1, 80}, false, 0, 0, 400},
        {"open field, mirrored, parallel", OpenField(12, 12, 4), {5, 2, 5}, {120, 2, 100}, true, 1.8f, 0, 400},
        {"open field, expansion 1", OpenField(12, 12, 4), {61, 2, 62}, {0, 2, 100}, false, 0, 1, 400},
        // The eye on the corner of four rooms: the near rectangle reaches
        // into the rooms the eye's own cell sees only edge-on.
        {"open field, eye on a corner", OpenField(12, 12, 4), {60, 2, 60}, {0, 2, 100}, false, 0, 0, 400},
        // The door the eye stands beside has two corners behind the eye;
        // the cells seen through it lie towards the screen's edge.
        {"wide doors, door beside the eye", WideDoors(), {75.9469f, 1.14401f, 50.3638f}, {24.6086f, 2.47206f, 66.302f},
         false, 0, 0, 300},
        {"wide doors, door beside the eye, mirrored", WideDoors(), {84.9631f, 2.11154f, 79.6857f},
         {31.7202f, 2.91733f, 55.2548f}, true, 0, 0, 300},
        {"grid, eye 0.05 from a wall", FurnishedGrid(4, 4, 2, 4), {15, 2, 9.95f}, {40, 1, 0}, true, 0, 0, 200},
    };
    for (const View& v : views)
    {
        SCOPED_TRACE(v.name);
        RuntimeFixture f(v.scene);
        QueryRecords q(int(v.scene.objects.size()) + 1, v.scene.RoomCount() + 1);
        if (v.orthoHalfWidth > 0)
            q.LookOrtho(v.eye, v.target, v.orthoHalfWidth, 1.5f, v.mirrored, v.farPlane);
        else
            q.Look(v.eye, v.target, v.mirrored, v.farPlane);
        for (uint32_t flags : {uint32_t(kQueryStartFromRectangle), 0u})
        {
            // A start from the eye's cell cannot know what lies beyond a wall
            // between the eye and the near plane: its rays start at the eye.
            // Parallel views always start from the near rectangle.
            bool fromEye = flags == 0 && v.orthoHalfWidth <= 0;
            OracleSight sight = TraceScene(v.scene, q.camera->matrix, nullptr, fromEye ? v.eye : nullptr);
            ASSERT_GT(sight.objects.size(), 3u); // the view sees something worth checking
            ASSERT_EQ(q.Query(f.runtime, flags, v.expansion), kOcclusionOk) << flags;
            EXPECT_TRUE(Includes(q.Objects(), sight.objects))
                << "objects missed: " << List(Missing(sight.objects, q.Objects()));
            EXPECT_TRUE(Includes(q.Cells(), sight.cells)) << "cells missed: " << List(Missing(sight.cells, q.Cells()));
        }
    }
}

TEST(OcclusionOracle, ARowSeenAlongItsDoorsIsSeenExactly)
{
    // Objects in line with the doors and objects behind the walls beside
    // them, in every room of the row.
    Scene scene = MakeRoomGrid(5, 1, 2);
    for (int room = 0; room < 5; ++room)
    {
        float x = float(room) * 10.0f;
        scene.objects.push_back({{x + 1, 1, 0.2f}, {x + 2, 2, 0.8f}, room});
        scene.objects.push_back({{x + 1, 0.5f, 9.2f}, {x + 2, 1.5f, 9.8f}, room});
    }
    RuntimeFixture f(scene);
    for (bool mirrored : {false, true})
    {
        SCOPED_TRACE(mirrored ? "mirrored" : "plain");
        QueryRecords q(64, 64);
        const float eye[3] = {2, 2, 5}, target[3] = {50, 2, 5};
        q.Look(eye, target, mirrored, 200.0f);
        OracleSight sight = TraceScene(scene, q.camera->matrix);
        ASSERT_LT(sight.objects.size(), scene.objects.size()); // some are hidden
        ASSERT_EQ(q.Query(f.runtime), kOcclusionOk);
        EXPECT_EQ(q.Objects(), sight.objects);
        EXPECT_EQ(q.Cells(), sight.cells);
    }
}

TEST(OcclusionOracle, OpenFieldPastTheEntryPoolSeesEverythingInView)
{
    // 40 x 40 rooms without walls in one tile: far more reachable cells than
    // there are cell entries, so processed cells are evicted (finalised with
    // the coverage they had) and some regain coverage afterwards.
    Scene scene = OpenField(40, 40, 40);
    scene.height = 40.0f; // rays near the horizon cross the whole field
    RuntimeFixture f(scene);
    StatisticsSink sink;
    SetDebugSink(*f.runtime, &sink);
    QueryRecords q(int(scene.objects.size()) + 1, scene.RoomCount() + 1);
    const float eye[3] = {3, 20, 3}, target[3] = {400, 20, 250};
    q.Look(eye, target, false, 1000.0f);
    OracleSight sight = TraceScene(scene, q.camera->matrix);
    ASSERT_GT(sight.cells.size(), 1023u);
    ASSERT_EQ(q.Query(f.runtime, kQueryStartFromRectangle | kQueryReportStatistics), kOcclusionOk);
    EXPECT_TRUE(Includes(q.Objects(), sight.objects)) << "objects missed: " << List(Missing(sight.objects, q.Objects()));
    EXPECT_TRUE(Includes(q.Cells(), sight.cells)) << "cells missed: " << List(Missing(sight.cells, q.Cells()));
    // More cells were processed than there are entries: finalised on
    // eviction, with their objects found all the same.
    EXPECT_GT(sink.Statistic("CELLS_PROCESSED"), kCellEntryCount);
    SetDebugSink(*f.runtime, nullptr);
}

TEST(OcclusionTraversal, CellsAreProcessedAgainOnlyWhenCounted)
{
    // Without eviction every reached cell is processed once afresh and once
    // more per counted revisit, and is listed once.
    Scene scene = FurnishedGrid(8, 8, 8, 2);
    RuntimeFixture f(scene);
    StatisticsSink sink;
    SetDebugSink(*f.runtime, &sink);
    QueryRecords q(int(scene.objects.size()) + 1, scene.RoomCount() + 1);
    const float views[][6] = {{5, 2, 45, 80, 2, 20}, {3, 2, 3, 80, 2, 80}, {75, 1, 75, 0, 3, 40}};
    for (const auto& v : views)
    {
        sink.statistics.clear();
        q.Look(v, v + 3, false, 300.0f);
        ASSERT_EQ(q.Query(f.runtime, kQueryStartFromRectangle | kQueryReportStatistics), kOcclusionOk);
        EXPECT_EQ(sink.Statistic("CELLS_PROCESSED"), int(q.Cells().size()) + sink.Statistic("CELL_REVISITS"));
    }

    // A row seen along its doors reaches every cell once: nothing to revisit.
    RuntimeFixture row(MakeRoomGrid(6, 1, 6));
    SetDebugSink(*row.runtime, &sink);
    sink.statistics.clear();
    const float rowEye[3] = {2, 2, 5}, rowTarget[3] = {60, 2, 5};
    q.Look(rowEye, rowTarget, false, 300.0f);
    ASSERT_EQ(q.Query(row.runtime, kQueryStartFromRectangle | kQueryReportStatistics), kOcclusionOk);
    EXPECT_EQ(sink.Statistic("CELL_REVISITS"), 0);
    EXPECT_EQ(sink.Statistic("CELLS_PROCESSED"), 6);
    SetDebugSink(*f.runtime, nullptr);
    SetDebugSink(*row.runtime, nullptr);
}

TEST(OcclusionTraversal, ACellSeenAgainThroughANewOpeningIsProcessedAgain)
{
    // Two columns of four rooms, the left one three times as wide; the eye
    // stands in the right column's first room (E), looking along it. Room
    // P, two rows up the left column, is reached through the wide rooms
    // (E -> 0 -> 1 -> P) and, later, through the door from its right
    // neighbour L (E -> 5 -> L -> P). The queue takes cells by their corner
    // nearest the view's back corner, so P (near the left wall) comes before
    // room 5 and is processed before L is even reached; nor can the
    // neighbour rule take L first, as L is not queued yet. L's door then
    // adds what the eye sees of P through it: P is processed again, and so
    // is the room Q behind P, which it had already passed on.
    // The left column's rooms: 0..3 (Q = 3), the right one's: 4 (E) .. 7.
    struct Case
    {
        const char* name;
        float doorIntoL; // width of the door 5 -> L, as a fraction of the wall
        int revisits;
        int portals; // portals drawn, L's door into P among them
    };
    const Case cases[] = {
        {"L's door into P adds coverage", 0.0f, 2, 8},
        // Through a narrow door on L's far side the eye sees none of L's
        // door into P: the portal is drawn but adds no coverage.
        {"L's door into P adds none", 0.1f, 0, 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scene scene = MakeRoomGrid(2, 4, 2);
        scene.columnWidths = {30.0f, 10.0f};
        scene.doorWidth = 1.0f;
        scene.doors = {{4, 0}, {0, 1}, {1, 2}, {2, 3}, {4, 5}, {5, 6, -1, c.doorIntoL}, {6, 2}};
        // Seen only along E -> 5 -> L -> P -> Q: the rays to it cross into
        // the left column at L's door.
        const int onlyThroughL = int(scene.objects.size());
        scene.objects.push_back({{29.0f, 1.0f, 36.0f}, {29.6f, 2.0f, 39.0f}, 3});
        RuntimeFixture f(scene);
        StatisticsSink sink;
        SetDebugSink(*f.runtime, &sink);
        QueryRecords q(int(scene.objects.size()) + 1, scene.RoomCount() + 1);
        const float eye[3] = {31, 2, 2}, target[3] = {32, 2, 40};
        q.Look(eye, target, false, 200.0f);
        OracleSight sight = TraceScene(scene, q.camera->matrix);
        bool throughL = std::binary_search(sight.objects.begin(), sight.objects.end(), onlyThroughL);
        EXPECT_EQ(throughL, c.revisits > 0);
        ASSERT_EQ(q.Query(f.runtime, kQueryStartFromRectangle | kQueryReportStatistics), kOcclusionOk);
        EXPECT_EQ(sink.Statistic("CELL_REVISITS"), c.revisits);
        EXPECT_EQ(sink.Statistic("CELLS_PROCESSED"), int(q.Cells().size()) + c.revisits);
        EXPECT_EQ(sink.Statistic("PORTALS_PROCESSED"), c.portals);
        EXPECT_TRUE(Includes(q.Objects(), sight.objects)) << "objects missed: " << List(Missing(sight.objects, q.Objects()));
        EXPECT_TRUE(Includes(q.Cells(), sight.cells)) << "cells missed: " << List(Missing(sight.cells, q.Cells()));
        SetDebugSink(*f.runtime, nullptr);
    }
}

TEST(OcclusionTraversal, AnEvictedCellReachedAgainIsProcessedAndFinalisedAgain)
{
    // The same order as above, with room for the entry pool to run dry in
    // between. One tile: column 0 (90 wide) holds P in row 38, column 1
    // (the eye's, 1 wide) holds L beside it, and 44 narrow columns east of
    // it make a field of ~1,700 cells. Walls part columns 0 and 1 except in
    // row 0 and at P. P is reached early along column 0 and processed; the
    // field's cells come before L (their corners lie nearer the view's back
    // corner), more than the pool holds, so P is finalised early and its
    // entry reused. L's door into P then reaches P afresh: it is processed
    // and finalised again with that coverage.
    const int columns = 46, rows = 40, pRow = 38;
    Scene scene = MakeRoomGrid(columns, rows, columns);
    scene.columnWidths.assign(size_t(columns), 9.0f / 44.0f);
    scene.columnWidths[0] = 90.0f;
    scene.columnWidths[1] = 1.0f;
    scene.rowDepths.assign(size_t(rows), 1.0f);
    scene.rowDepths[0] = 3.0f;
    scene.doorWidth = 1.0f;
    scene.doorHeight = 1.0f;
    std::vector<SceneDoor> doors;
    for (const SceneDoor& door : scene.doors)
    {
        bool acrossColumns01 = door.roomA / rows == 0 && door.roomB / rows == 1;
        int row = door.roomA % rows;
        if (!acrossColumns01 || row == 0 || row == pRow)
            doors.push_back(door);
    }
    scene.doors = doors;
    AddRoomObjects(scene, 1, 7);
    // Against P's wall beside L's door: seen only through that door, as a
    // sliver (the eye is 0.3 from the wall and 39 away) narrower than a
    // pixel, which the oracle's rays at pixel centres miss; coverage is
    // conservative over whole pixels, so the query must list it.
    const int32_t besideL = int32_t(scene.objects.size());
    const float pz = RowEdge(scene, pRow);
    scene.objects.push_back({{89.9f, 1.0f, pz + 0.2f}, {90.0f, 2.5f, pz + 0.8f}, scene.RoomIndex(0, pRow)});
    RuntimeFixture f(scene);
    StatisticsSink sink;
    SetDebugSink(*f.runtime, &sink);
    QueryRecords q(int(scene.objects.size()) + 1, scene.RoomCount() + 1);
    const float eye[3] = {90.3f, 2, 1.5f}, target[3] = {90.5f, 2, 40};
    q.Look(eye, target, false, 200.0f);
    ASSERT_EQ(q.Query(f.runtime, kQueryStartFromRectangle | kQueryReportStatistics), kOcclusionOk);
    const Ints objects = q.Objects();
    // No cell was revisited while processed; the cells processed beyond
    // those listed were reached afresh after their entries were reused.
    EXPECT_EQ(sink.Statistic("CELL_REVISITS"), 0);
    EXPECT_GT(sink.Statistic("CELLS_PROCESSED"), int(q.Cells().size()));
    EXPECT_GT(int(q.Cells().size()), kCellEntryCount);
    EXPECT_TRUE(std::binary_search(objects.begin(), objects.end(), besideL));
    OracleSight sight = TraceScene(scene, q.camera->matrix);
    EXPECT_TRUE(Includes(objects, sight.objects)) << "objects missed: " << List(Missing(sight.objects, objects));
    EXPECT_TRUE(Includes(q.Cells(), sight.cells)) << "cells missed: " << List(Missing(sight.cells, q.Cells()));
    SetDebugSink(*f.runtime, nullptr);
}

TEST(OcclusionPruning, FarNodesAreSeenThroughTheirCoarseTiles)
{
    // Eight rooms in a row, a tile each; inner nodes carry coarse tiles.
    // Looking along the row from room 0, nodes farther than the coarse
    // distance stand in for their rooms and the fine tiles below are skipped.
    struct Case
    {
        const char* name;
        float coarseDistance;
        int tilesVisited;
    };
    const Case cases[] = {
        {"every node near", 1000.0f, 8},
        // Nodes {2,3} (18 away) and {4..7} (38 away) are too far; the node
        // {0..3} holds the eye and is descended.
        {"far nodes coarse", 15.0f, 4},
        // Every node is beyond its distance; the start tile's ancestors came
        // from the start search and are still descended.
        {"even the start tile's node is too far", -1.0f, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scene scene = MakeRoomGrid(8, 1, 1);
        scene.coarseTiles = true;
        scene.coarseDistance = c.coarseDistance;
        RuntimeFixture f(scene);
        StatisticsSink sink;
        SetDebugSink(*f.runtime, &sink);
        QueryRecords q;
        const float eye[3] = {2, 2, 5}, target[3] = {80, 2, 5};
        q.Look(eye, target, false, 200.0f);
        ASSERT_EQ(q.Query(f.runtime, kQueryStartFromRectangle | kQueryReportStatistics), kOcclusionOk);
        EXPECT_EQ(sink.Statistic("TILES_VISITED"), c.tilesVisited);
        EXPECT_EQ(q.Objects(), (Ints{0, 1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(q.Cells(), (Ints{0, 1, 2, 3, 4, 5, 6, 7}));
        SetDebugSink(*f.runtime, nullptr);
    }
}

TEST(OcclusionPruning, DoorsIntoPrunedTilesAreIgnored)
{
    // Six rooms in a row, a tile each, coarse tiles on the inner nodes
    // ({0,1,2} {1,2} {3,4,5} {4,5} and the root). The eye stands in room 2
    // looking down the row: rooms 0 and 1 lie behind it, so their tiles are
    // pruned as outside the view, and the door from room 2 into room 1 (one
    // the eye can look through from its side) leads nowhere. Ahead, node
    // {4,5} lies 18 from the eye: with a coarse distance of 10 its coarse
    // tile stands in, and the door from room 3 leads into that coarse cell
    // only, with the coverage the door lets through.
    struct Case
    {
        const char* name;
        float coarseDistance;
        int tilesVisited;
        int doorsIntoOtherTiles; // drawn
    };
    const Case cases[] = {
        {"every node near", 1000.0f, 4, 3}, // tiles 2, 3, 4, 5; doors 2-3, 3-4, 4-5
        // Tiles 2, 3 and the coarse {4,5}; of the door 3-4 only its way
        // into the coarse cell.
        {"node {4,5} far", 10.0f, 3, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scene scene = MakeRoomGrid(6, 1, 1);
        scene.coarseTiles = true;
        scene.coarseDistance = c.coarseDistance;
        // Object 6, in room 4's corner beside the door from room 3: behind
        // that door's wall seen from the eye.
        scene.objects.push_back({{41.0f, 1.0f, 0.2f}, {42.0f, 2.0f, 0.8f}, 4});
        RuntimeFixture f(scene);
        StatisticsSink sink;
        SetDebugSink(*f.runtime, &sink);
        QueryRecords q(16, 16);
        const float eye[3] = {22, 2, 5}, target[3] = {60, 2, 5};
        q.Look(eye, target, false, 200.0f);
        OracleSight sight = TraceScene(scene, q.camera->matrix);
        ASSERT_EQ(sight.cells, (Ints{2, 3, 4, 5}));
        ASSERT_EQ(q.Query(f.runtime, kQueryStartFromRectangle | kQueryReportStatistics), kOcclusionOk);
        EXPECT_EQ(sink.Statistic("TILES_VISITED"), c.tilesVisited);
        EXPECT_EQ(sink.Statistic("EXT_PORTALS_PROCESSED"), c.doorsIntoOtherTiles);
        EXPECT_EQ(q.Cells(), (Ints{2, 3, 4, 5}));
        // The rooms' own objects in line with the doors; not the one behind
        // the wall, whichever tile holds room 4.
        EXPECT_EQ(q.Objects(), (Ints{2, 3, 4, 5}));
        EXPECT_EQ(sight.objects, (Ints{2, 3, 4, 5}));
        SetDebugSink(*f.runtime, nullptr);
    }
}

TEST(OcclusionPruning, StartCornersInOneCellQueueItOnce)
{
    struct Case
    {
        const char* name;
        float eye[3];
        int cells;
    };
    // The near rectangle (0.1 across) inside one room, or astride the door
    // between rooms 0 and 1.
    const Case cases[] = {{"one room", {5, 2, 5}, 1}, {"astride the door", {10.0f, 2, 5}, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RuntimeFixture f(MakeRoomGrid(2, 1, 2));
        StatisticsSink sink;
        SetDebugSink(*f.runtime, &sink);
        QueryRecords q;
        const float target[3] = {c.eye[0], 2, 10};
        q.Look(c.eye, target);
        ASSERT_EQ(q.Query(f.runtime, kQueryStartFromRectangle | kQueryReportStatistics), kOcclusionOk);
        EXPECT_EQ(sink.Statistic("CELLS_PROCESSED"), c.cells);
        SetDebugSink(*f.runtime, nullptr);
    }
}

TEST(OcclusionPruning, MoreTileNodesInViewThanRecordsAnswers2)
{
    // 1,100 rooms in a row, one tile each: 2,199 tile-tree nodes, all in view.
    RuntimeFixture f(MakeRoomGrid(1100, 1, 1));
    QueryRecords q(2048, 2048);
    const float eye[3] = {2, 2, 5}, target[3] = {11000, 2, 5};
    q.Look(eye, target, false, 20000.0f);
    EXPECT_EQ(q.Query(f.runtime), kOcclusionOutOfMemory);
    // A short far plane keeps the tree small.
    q.Look(eye, target, false, 100.0f);
    EXPECT_EQ(q.Query(f.runtime), kOcclusionOk);
}

TEST(OcclusionQuery, ParallelViewsStartFromTheNearRectangle)
{
    RuntimeFixture f(FurnishedGrid(4, 2, 2, 2));
    QueryRecords q(64, 64);
    const float eye[3] = {2, 2, 5}, target[3] = {40, 2, 5};
    // A tall parallel view: its near rectangle leaves the data through the
    // floor and ceiling even though the eye is inside, asked with or without
    // the rectangle start.
    q.LookOrtho(eye, target, 1.0f, 3.0f);
    EXPECT_EQ(q.Query(f.runtime, 0), kOcclusionOutsideData);
    EXPECT_EQ(q.Query(f.runtime, kQueryStartFromRectangle), kOcclusionOutsideData);
    // The same height in perspective starts from the eye.
    q.Look(eye, target);
    EXPECT_EQ(q.Query(f.runtime, 0), kOcclusionOk);
    // A parallel view that fits gives the same answer either way.
    q.LookOrtho(eye, target, 1.0f, 1.5f);
    ASSERT_EQ(q.Query(f.runtime, 0), kOcclusionOk);
    Ints eyeStart = q.Objects();
    ASSERT_EQ(q.Query(f.runtime, kQueryStartFromRectangle), kOcclusionOk);
    EXPECT_EQ(q.Objects(), eyeStart);
}

TEST(OcclusionQuery, BoxExpansionOnlyAddsToWhatIsSeen)
{
    Scene scene = FurnishedGrid(6, 6, 2, 4);
    RuntimeFixture f(scene);
    QueryRecords q(int(scene.objects.size()) + 1, 64);
    const float eye[3] = {3, 2, 3}, target[3] = {60, 2, 40};
    q.Look(eye, target, false, 200.0f);
    ASSERT_EQ(q.Query(f.runtime, kQueryStartFromRectangle, 0.0f), kOcclusionOk);
    Ints exact = q.Objects();
    Ints previous = exact;
    for (float expansion : {0.25f, 1.0f, 3.0f})
    {
        ASSERT_EQ(q.Query(f.runtime, kQueryStartFromRectangle, expansion), kOcclusionOk);
        EXPECT_TRUE(Includes(q.Objects(), previous)) << expansion;
        previous = q.Objects();
    }
}

TEST(OcclusionQuery, BoxExpansionMergesPortalsByTheirScreenBoxes)
{
    // Two rooms, room 1's far face open to the outside: pixels that look
    // through the door and out of the exit keep depth 1. Seen at a slant,
    // the door's outline is no rectangle on screen; with box expansion the
    // coverage passes through the door's whole screen box.
    Scene scene = MakeRoomGrid(2, 1, 2);
    scene.exits.push_back({1, 1});
    RuntimeFixture f(scene);
    QueryRecords q;
    const float eye[3] = {3, 0.5f, 8}, target[3] = {20, 3, 2};
    q.Look(eye, target, false, 200.0f);
    auto farPixels = [&](float expansion) {
        EXPECT_EQ(q.Query(f.runtime, kQueryStartFromRectangle, expansion), kOcclusionOk);
        std::vector<bool> out(128 * 128);
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
                out[size_t(y * 128 + x)] = q.holder->depthBuffer[DepthBufferIndex(x, y)] == 1.0f;
        return out;
    };
    std::vector<bool> exact = farPixels(0.0f), boxed = farPixels(0.01f);
    int exactCount = 0, boxedCount = 0;
    for (size_t k = 0; k < exact.size(); ++k)
    {
        exactCount += exact[k];
        boxedCount += boxed[k];
        EXPECT_TRUE(!exact[k] || boxed[k]) << k;
    }
    EXPECT_GT(exactCount, 50);
    EXPECT_GT(boxedCount, exactCount + 20);
}

TEST(OcclusionQuery, ObjectAcrossTheNearPlanePassesTheSecondHolder)
{
    Scene scene = MakeRoomGrid(2, 1, 2);
    scene.objects.push_back({{1.5f, 1.5f, 4.5f}, {2.5f, 2.5f, 5.5f}, 0}); // around the eye
    RuntimeFixture f(scene);
    // A second holder whose buffer says the view ends right behind the near
    // plane everywhere.
    QueryRecords first;
    const float eye[3] = {2, 2, 5}, target[3] = {20, 2, 5};
    first.Look(eye, target);
    ASSERT_EQ(first.Query(f.runtime), kOcclusionOk);
    for (int p = 0; p < 128 * 128; ++p)
        first.holder->depthBuffer[p] = 1e-6f;
    QueryRecords second;
    second.Look(eye, target);
    SetResultSecondDepthHolder(second.result, first.holderBlock.data());
    ASSERT_EQ(second.Query(f.runtime), kOcclusionOk);
    // The box around the eye has near depth 0 and passes; the objects in the
    // rooms lie behind the combined depth.
    EXPECT_EQ(second.Objects(), (Ints{2}));
}

TEST(OcclusionQuery, SubViewsHideBoxesOutsideTheirRectangle)
{
    Scene scene = FurnishedGrid(4, 4, 2, 6);
    RuntimeFixture f(scene);
    QueryRecords whole(int(scene.objects.size()) + 1, 64);
    const float eye[3] = {3, 2, 3}, target[3] = {40, 2, 40};
    whole.Look(eye, target, false, 200.0f);
    ASSERT_EQ(whole.Query(f.runtime), kOcclusionOk);
    Ints all = whole.Objects();
    const float* m = whole.camera->matrix;
    int hiddenByRectangle = 0;
    for (int index = 0; index < 4; ++index)
    {
        SCOPED_TRACE(index);
        QueryRecords part(int(scene.objects.size()) + 1, 64);
        part.Look(eye, target, false, 200.0f);
        ASSERT_EQ(QueryVisibility(f.runtime, kQueryStartFromRectangle, part.result, part.camera, 0.0f, -1.0f, nullptr,
                                  index, 4),
                  kOcclusionOk);
        Ints seen = part.Objects();
        EXPECT_TRUE(Includes(all, seen));
        int rect[4];
        SubViewRectangle(index, 4, rect);
        OracleSight sight = TraceScene(scene, m, rect);
        EXPECT_TRUE(Includes(seen, sight.objects)) << "objects missed: " << List(Missing(sight.objects, seen));
        // Objects of the whole view whose screen box lies two pixels or more
        // outside this sub-view's rectangle are not reported.
        for (int32_t o : all)
        {
            const SceneObject& object = scene.objects[size_t(o)];
            float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
            bool behind = false;
            for (int k = 0; k < 8; ++k)
            {
                const float c[3] = {(k & 1) ? object.max[0] : object.min[0], (k & 2) ? object.max[1] : object.min[1],
                                    (k & 4) ? object.max[2] : object.min[2]};
                float v[4];
                for (int r = 0; r < 4; ++r)
                    v[r] = m[4 * r] * c[0] + m[4 * r + 1] * c[1] + m[4 * r + 2] * c[2] + m[4 * r + 3];
                behind |= v[3] <= 0.0f;
                for (int a = 0; a < 2; ++a)
                {
                    float pixel = v[a] / v[3] * 64.0f + 64.0f;
                    lo[a] = std::min(lo[a], pixel);
                    hi[a] = std::max(hi[a], pixel);
                }
            }
            bool outside = !behind && (hi[0] < rect[0] - 2 || lo[0] > rect[2] + 2 || hi[1] < rect[1] - 2 ||
                                       lo[1] > rect[3] + 2);
            if (!outside)
                continue;
            ++hiddenByRectangle;
            EXPECT_FALSE(std::count(seen.begin(), seen.end(), o)) << o;
        }
    }
    EXPECT_GT(hiddenByRectangle, 0);
}

TEST(OcclusionQuery, FailedQueriesRestoreTheCallersExceptionMasks)
{
    RuntimeFixture f(MakeRoomGrid(2, 1, 2));
    Scene old = MakeRoomGrid(2, 1, 2);
    old.version = 17;
    RuntimeFixture stale(old);
    struct Case
    {
        const char* name;
        int32_t expected;
    };
    const Case cases[] = {{"bad sub-view", kOcclusionBadArgument},
                          {"eye outside", kOcclusionOutsideData},
                          {"no data", kOcclusionNoData}};
    unsigned int saved = _mm_getcsr();
    for (const Case& c : cases)
        for (unsigned int masks : {0x1000u, 0x1F80u})
        {
            SCOPED_TRACE(std::string(c.name) + " masks " + std::to_string(masks));
            QueryRecords q;
            bool outside = c.expected == kOcclusionOutsideData;
            const float eye[3] = {outside ? -5.0f : 2.0f, 2, 5}, target[3] = {20, 2, 5};
            q.Look(eye, target);
            _mm_setcsr((saved & ~0x1F80u) | masks);
            int32_t code = c.expected == kOcclusionNoData
                               ? q.Query(stale.runtime)
                               : QueryVisibility(f.runtime, 0, q.result, q.camera, 0.0f, -1.0f, nullptr,
                                                 c.expected == kOcclusionBadArgument ? 3 : 0, 2);
            unsigned int after = _mm_getcsr() & 0x1F80u;
            _mm_setcsr(saved);
            EXPECT_EQ(code, c.expected);
            EXPECT_EQ(after, masks);
        }
}
