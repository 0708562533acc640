/*
 * Runs camera queries over small room scenes and checks which objects and rooms come back, what
 * the depth result says about boxes, and which code bad input gets. A scene becomes occlusion data
 * and a runtime, usually inside RuntimeFixture; QueryRecords then supplies the camera, the output
 * lists and the depth holder. The camera must be aimed before a query, since one without a matrix
 * is refused, and lists and holder are read only afterwards. Tests share just constants and
 * helpers, each building its own runtime. One test skips the query and drives the traversal's
 * eviction list by hand.
 */
#include "Runtime/Camera/Occlusion/OcclusionDebugDraw.h"
#include "Runtime/Camera/Occlusion/OcclusionTraversal.h"
#include "Runtime/Camera/Occlusion/Tests/OcclusionQueryFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <xmmintrin.h>

using namespace Occlusion;
using namespace OcclusionTest;

namespace
{
using Ints = std::vector<int32_t>;

// Two rooms side by side (x 0..10 and 10..20) joined by a door in x = 10
// (z 2.5..7.5, y 0..3); objects: 0 in room 0, 1 in room 1 in line with the
// door, 2 in room 1 behind the wall beside the door.
Scene TwoRooms(int gate = -1)
{
    // The grid brings one door and objects 0 and 1, so the object pushed next gets index 2. It
    // must stay hidden: a ray from kEyeRoom0 past the door's edge at z = 2.5 falls 2.5 in z over 8
    // units of x, reaching z = 1.875 at x = 12, while the object ends at z = 0.8.
    Scene scene = MakeRoomGrid(2, 1, 1);
    scene.objects.push_back({{11, 1, 0.2f}, {12, 2, 0.8f}, 1});
    if (gate >= 0)
    {
        // gateCount has to exceed the highest gate index used, so gate 0 needs a count of 1. With
        // the default of -1 the door is left as the grid made it.
        scene.doors[0].gate = gate;
        scene.gateCount = uint32_t(gate + 1);
    }
    return scene;
}

// Level with z = 5, the middle of the door, so the view through it is symmetric. Expected values
// in several tests depend on this position, so moving it means working them out again.
const float kEyeRoom0[3] = {2, 2, 5};
const float kLookPlusX[3] = {20, 2, 5};
} // namespace

// Object 2 lies inside the 90 degree view, so only the wall can keep it out of the list; object 1
// shows that the door itself lets the view pass.
TEST(OcclusionQuery, ObjectBehindTheWallIsHiddenThroughTheDoorVisible)
{
    // Mirroring flips the sign of the matrix determinant, and the two flag values start the query
    // from the eye or from the near rectangle. All four combinations must give the same lists.
    for (bool mirrored : {false, true})
        for (uint32_t flags : {0u, uint32_t(kQueryStartFromRectangle)})
        {
            SCOPED_TRACE(std::string(mirrored ? "mirrored" : "plain") + (flags ? " rectangle start" : " eye start"));
            RuntimeFixture f(TwoRooms());
            QueryRecords q;
            q.Look(kEyeRoom0, kLookPlusX, mirrored);
            ASSERT_EQ(q.Query(f.runtime, flags), kOcclusionOk);
            EXPECT_EQ(q.Objects(), (Ints{0, 1}));
            EXPECT_EQ(q.Cells(), (Ints{0, 1}));
        }
}

TEST(OcclusionQuery, ClosedWallHidesTheNextRoom)
{
    Scene scene = TwoRooms();
    // Without the door entry the builder has no opening to join the rooms, so room 1 must vanish
    // as a cell too, not only its object.
    scene.doors.clear();
    RuntimeFixture f(scene);
    QueryRecords q;
    q.Look(kEyeRoom0, kLookPlusX);
    ASSERT_EQ(q.Query(f.runtime), kOcclusionOk);
    EXPECT_EQ(q.Objects(), (Ints{0}));
    EXPECT_EQ(q.Cells(), (Ints{0}));
}

// The fixture starts with all gates open, so the first query sees through the door.
TEST(OcclusionQuery, GateOpensAndClosesTheDoor)
{
    RuntimeFixture f(TwoRooms(0));
    QueryRecords q;
    q.Look(kEyeRoom0, kLookPlusX);
    ASSERT_EQ(q.Query(f.runtime), kOcclusionOk);
    EXPECT_EQ(q.Objects(), (Ints{0, 1}));
    // This only changes the bits that the fixture handed to the runtime earlier; the next query
    // must notice without another SetPortalStates call. It also reuses the same records, so its
    // answer has to replace the old one, not add to it.
    f.SetGate(0, false);
    ASSERT_EQ(q.Query(f.runtime), kOcclusionOk);
    EXPECT_EQ(q.Objects(), (Ints{0}));
    EXPECT_EQ(q.Cells(), (Ints{0}));
}

TEST(OcclusionQuery, PortalsIntoOtherTilesAreFollowedFrontToBack)
{
    // Four rooms in a row, one tile each: the view along the row passes three
    // doors into three other tiles.
    Scene scene = MakeRoomGrid(4, 1, 1);
    RuntimeFixture f(scene);
    QueryRecords q;
    const float target[3] = {40, 2, 5};
    q.Look(kEyeRoom0, target);
    ASSERT_EQ(q.Query(f.runtime), kOcclusionOk);
    EXPECT_EQ(q.Objects(), (Ints{0, 1, 2, 3}));
    EXPECT_EQ(q.Cells(), (Ints{0, 1, 2, 3}));
    // Looking the other way only the own room is seen.
    const float back[3] = {-10, 2, 5};
    // Aiming again overwrites the camera's matrix, so the same records serve a second view.
    q.Look(kEyeRoom0, back);
    ASSERT_EQ(q.Query(f.runtime), kOcclusionOk);
    EXPECT_EQ(q.Cells(), (Ints{0}));
}

// The door at x = 20 is 18 units away and 2.5 wide to each side, so at x = 30 the view through it
// spans roughly z 11.1 to 18.9 and stays within the middle row (z 10 to 20).
TEST(OcclusionQuery, RoomsOffTheLineOfDoorsStayHidden)
{
    // 3 x 3 rooms; from the middle of the west column looking east, the
    // middle row is seen through its doors and the corner rooms are not.
    Scene scene = MakeRoomGrid(3, 3, 1);
    RuntimeFixture f(scene);
    QueryRecords q;
    const float eye[3] = {2, 2, 15}, target[3] = {30, 2, 15};
    q.Look(eye, target);
    ASSERT_EQ(q.Query(f.runtime), kOcclusionOk);
    const int middleRow[3] = {scene.RoomIndex(0, 1), scene.RoomIndex(1, 1), scene.RoomIndex(2, 1)};
    Ints cells = q.Cells();
    // Checked by membership instead of an exact list: nothing is asserted about the outer rooms of
    // the first two columns, and from this eye a side door may show some of them.
    for (int room : middleRow)
        EXPECT_TRUE(std::count(cells.begin(), cells.end(), room)) << room;
    EXPECT_FALSE(std::count(cells.begin(), cells.end(), scene.RoomIndex(2, 0)));
    EXPECT_FALSE(std::count(cells.begin(), cells.end(), scene.RoomIndex(2, 2)));
    Ints objects = q.Objects();
    // Room numbers serve as object numbers here, because the grid's objects are numbered like
    // their rooms.
    EXPECT_TRUE(std::count(objects.begin(), objects.end(), scene.RoomIndex(2, 1)));
    EXPECT_FALSE(std::count(objects.begin(), objects.end(), scene.RoomIndex(2, 0)));
}

// The last two arguments of QueryVisibility pick one part of the view, here parts 0 to 4 of 5.
// Equality at the end works both ways: the parts may neither lose an object nor report one that
// the whole view lacks.
TEST(OcclusionQuery, SubViewsTogetherSeeWhatTheWholeViewSees)
{
    RuntimeFixture f(TwoRooms());
    QueryRecords whole;
    whole.Look(kEyeRoom0, kLookPlusX);
    ASSERT_EQ(whole.Query(f.runtime), kOcclusionOk);
    Ints seen;
    for (int index = 0; index < 5; ++index)
    {
        QueryRecords part;
        part.Look(kEyeRoom0, kLookPlusX);
        ASSERT_EQ(QueryVisibility(f.runtime, kQueryStartFromRectangle, part.result, part.camera, 0.0f, -1.0f, nullptr,
                                  index, 5),
                  kOcclusionOk);
        // An object that straddles two parts is reported by both, so duplicates are dropped while
        // collecting.
        for (int32_t o : part.Objects())
            if (!std::count(seen.begin(), seen.end(), o))
                seen.push_back(o);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, whole.Objects());
}

TEST(OcclusionQuery, RefusesBadArgumentsAndMissingData)
{
    RuntimeFixture f(TwoRooms());
    QueryRecords q;
    q.Look(kEyeRoom0, kLookPlusX);
    struct Case
    {
        const char* name;
        int32_t index, count, expected;
    };
    // A count must lie in 1..64 and an index in 0..count - 1; part 63 of 64 is the last legal
    // pair.
    const Case cases[] = {{"count 0", 0, 0, kOcclusionBadArgument},
                          {"count 65", 0, 65, kOcclusionBadArgument},
                          {"index equal to count", 2, 2, kOcclusionBadArgument},
                          {"negative index", -1, 2, kOcclusionBadArgument},
                          {"count 64", 63, 64, kOcclusionOk}};
    for (const Case& c : cases)
        EXPECT_EQ(QueryVisibility(f.runtime, 0, q.result, q.camera, 0.0f, -1.0f, nullptr, c.index, c.count),
                  c.expected)
            << c.name;

    QueryRecords unset; // a camera whose matrix was never set
    EXPECT_EQ(unset.Query(f.runtime), kOcclusionBadArgument);
    EXPECT_EQ(QueryVisibility(nullptr, 0, q.result, q.camera, 0.0f, -1.0f, nullptr, 0, 1), kOcclusionBadArgument);

    // An unaccepted data version does not stop the fixture from being built; it shows as a return
    // code once a query runs.
    Scene old = TwoRooms();
    old.version = 17;
    RuntimeFixture stale(old);
    EXPECT_EQ(q.Query(stale.runtime), kOcclusionNoData);

    // The same holder given twice.
    SetResultSecondDepthHolder(q.result, q.holderBlock.data());
    // Has to stay last: q keeps its second holder, so later queries with these records would be
    // refused too.
    EXPECT_EQ(q.Query(f.runtime), kOcclusionBadArgument);
}

TEST(OcclusionQuery, EyeOutsideTheDataIsReported)
{
    RuntimeFixture f(TwoRooms());
    struct Case
    {
        const char* name;
        float eye[3];
        uint32_t flags;
        int32_t expected;
    };
    // The bounds include their faces, so x = 0 is still inside. In the last case the eye is inside
    // at y = 0.05, but with the near plane at 0.1 and a 90 degree view the near rectangle reaches
    // 0.1 further down, to y = -0.05, below the floor.
    const Case cases[] = {
        {"inside", {2, 2, 5}, 0, kOcclusionOk},
        {"on the bounds' face", {0, 2, 5}, 0, kOcclusionOk},
        {"just outside", {-0.01f, 2, 5}, 0, kOcclusionOutsideData},
        {"near rectangle pokes out", {2, 0.05f, 5}, kQueryStartFromRectangle, kOcclusionOutsideData},
    };
    for (const Case& c : cases)
    {
        // New records for each case, so the holder reflects this query alone.
        QueryRecords q;
        const float target[3] = {c.eye[0] + 10, c.eye[1], c.eye[2]};
        q.Look(c.eye, target);
        EXPECT_EQ(q.Query(f.runtime, c.flags), c.expected) << c.name;
        // After a failure the holder keeps no depth: boxes in view count as visible.
        const float min[3] = {14, 1, 4.5f}, max[3] = {15, 2, 5.5f};
        // Successful cases are skipped because their holder contains real depth, which may hide
        // boxes.
        if (c.expected != kOcclusionOk)
        {
            EXPECT_EQ(TestBoxVisibility(q.holderBlock.data(), min, max, 0), kBoxVisible) << c.name;
        }
    }
}

// Objects 0 and 1 are both visible but the list has room for one. The stored count must not exceed
// the capacity, because QueryRecords::Sorted copies that many items from the vector.
TEST(OcclusionQuery, ShortObjectListKeepsWhatFitsAndAnswers2)
{
    RuntimeFixture f(TwoRooms());
    QueryRecords q(1, 64);
    q.Look(kEyeRoom0, kLookPlusX);
    EXPECT_EQ(q.Query(f.runtime), kOcclusionOutOfMemory);
    EXPECT_EQ(HandleWord2(q.objectList), 2);
    EXPECT_EQ(GetStoredIndexCount(q.objectList), 1);
}

// Objects 0 and 1 are both visible from this eye, so the absence of 0 is due to the filter. Unlike
// the output lists, which start at a count of 0, the filter array is set up already holding its
// one index.
TEST(OcclusionQuery, ObjectFilterLimitsTheReportedObjects)
{
    RuntimeFixture f(TwoRooms());
    QueryRecords q;
    q.Look(kEyeRoom0, kLookPlusX);
    int32_t only[1] = {1};
    alignas(8) uint8_t filterBuffer[kIndexArrayBufferBytes];
    InitIndexArray(filterBuffer, only, 1, 1);
    SetResultObjectFilter(q.result, filterBuffer);
    ASSERT_EQ(q.Query(f.runtime), kOcclusionOk);
    EXPECT_EQ(q.Objects(), (Ints{1}));
}

TEST(OcclusionQuery, DepthBufferHoldsHowFarTheViewReaches)
{
    Scene scene = TwoRooms();
    scene.exits.push_back({1, 1}); // room 1's far face (x = 20) leads outside
    RuntimeFixture f(scene);
    QueryRecords q;
    q.Look(kEyeRoom0, kLookPlusX);
    ASSERT_EQ(q.Query(f.runtime), kOcclusionOk);
    const float* depth = q.holder->depthBuffer;
    // Asserted, not expected, because the reads below would go through a null pointer.
    ASSERT_NE(depth, nullptr);
    // The middle of the screen looks through the door and out of the exit.
    EXPECT_EQ(depth[DepthBufferIndex(64, 64)], 1.0f);
    // The screen's edge sees room 0's walls: nearer than room 1.
    float edge = depth[DepthBufferIndex(2, 64)];
    // Pixel 2 of 128 is at about -0.96 across the screen, so its ray drifts 0.96 in z per unit of
    // x and meets a side wall near x = 7.2, before the door wall at x = 10. Clip depth crowds
    // towards 1: with these planes a point 8 units ahead is already at about 0.988.
    EXPECT_GT(edge, 0.0f);
    EXPECT_LT(edge, 1.0f);

    // Boxes against the result: through the door, behind the wall, in room 0.
    const float doorMin[3] = {14, 1, 4.5f}, doorMax[3] = {15, 2, 5.5f};
    const float wallMin[3] = {11, 1, 0.2f}, wallMax[3] = {12, 2, 0.8f};
    const float nearMin[3] = {5, 1, 4}, nearMax[3] = {6, 2, 6};
    EXPECT_EQ(TestBoxVisibility(q.holderBlock.data(), doorMin, doorMax, 0), kBoxVisible);
    // This is object 2's box. It is within the view's edges, so the hidden answer comes from the
    // depth buffer.
    EXPECT_EQ(TestBoxVisibility(q.holderBlock.data(), wallMin, wallMax, 0), kBoxHidden);
    // A last argument of 1 asks whether a visible box is also wholly inside the view. At x = 5 the
    // view reaches 3 units to each side of its axis, so y 1 to 2 and z 4 to 6 fit.
    EXPECT_EQ(TestBoxVisibility(q.holderBlock.data(), nearMin, nearMax, 1), kBoxVisibleInside);
    // Partly outside the view: visible but not inside.
    const float wideMin[3] = {5, -50, 4}, wideMax[3] = {6, 50, 6};
    EXPECT_EQ(TestBoxVisibility(q.holderBlock.data(), wideMin, wideMax, 1), kBoxVisible);
    // Behind the camera.
    const float behindMin[3] = {-5, 1, 4}, behindMax[3] = {-4, 2, 6};
    EXPECT_EQ(TestBoxVisibility(q.holderBlock.data(), behindMin, behindMax, 0), kBoxHidden);
    // Crossing the eye's plane: visible whatever the buffer holds.
    const float aroundMin[3] = {1, 1.9f, 4.9f}, aroundMax[3] = {3, 2.1f, 5.1f};
    // The box surrounds the eye, so some corners have no usable projection and no depth comparison
    // can decide it.
    EXPECT_EQ(TestBoxVisibility(q.holderBlock.data(), aroundMin, aroundMax, 0), kBoxVisible);

    // A holder no query filled sees every box.
    std::vector<uint8_t> emptyBlock(kDepthHolderBlockBytes);
    InitDepthHolder(emptyBlock.data());
    EXPECT_EQ(TestBoxVisibility(emptyBlock.data(), wallMin, wallMax, 0), kBoxVisible);
}

// Bits 0x1F80 of MXCSR are the six SSE exception masks. Leaving only 0x1000, the inexact mask, set
// means an invalid operation or a division by zero would trap unless masked during the call. The
// box answer is ignored; only the masks matter.
TEST(OcclusionQuery, BoxTestRestoresTheCallersExceptionMasks)
{
    RuntimeFixture f(TwoRooms());
    QueryRecords q;
    q.Look(kEyeRoom0, kLookPlusX);
    ASSERT_EQ(q.Query(f.runtime), kOcclusionOk);
    unsigned int saved = _mm_getcsr();
    _mm_setcsr((saved & ~0x1F80u) | 0x1000u);
    const float min[3] = {14, 1, 4.5f}, max[3] = {15, 2, 5.5f};
    TestBoxVisibility(q.holderBlock.data(), min, max, 1);
    // Trimmed to the mask bits, since the status flags in the same register may change during
    // arithmetic.
    unsigned int after = _mm_getcsr() & 0x1F80u;
    // The old state returns before the EXPECT, so the test framework does not run with exceptions
    // unmasked.
    _mm_setcsr(saved);
    EXPECT_EQ(after, 0x1000u);
}

namespace
{
// Counts draw calls without looking at their geometry and keeps statistics in the order reported.
// The counters add up over queries until a test clears them.
struct RecordingSink : OcclusionDebugSink
{
    void DrawLine(const float*, const float*, const float*) override { ++lines; }
    void DrawBox(const float*, const float*, const float*) override { ++boxes; }
    void DrawQuad(const float*, const float*, const float*, const float*, const float*) override { ++quads; }
    void ReportStatistic(const char* name, int32_t value) override { statistics.push_back({name, value}); }
    // Answers -1 for a name that was never reported, which keeps "not reported" apart from a
    // reported count of 0.
    int Statistic(const std::string& name) const
    {
        for (const auto& s : statistics)
            if (s.first == name)
                return s.second;
        return -1;
    }
    int lines = 0, boxes = 0, quads = 0;
    std::vector<std::pair<std::string, int32_t>> statistics;
};
} // namespace

TEST(OcclusionQuery, ReportsStatisticsAndDrawsThroughTheSink)
{
    RuntimeFixture f(MakeRoomGrid(4, 1, 1));
    RecordingSink sink;
    SetDebugSink(*f.runtime, &sink);
    QueryRecords q;
    const float target[3] = {40, 2, 5};
    q.Look(kEyeRoom0, target);
    // Passing flags replaces the default argument, so the rectangle start has to be named again.
    ASSERT_EQ(q.Query(f.runtime, kQueryStartFromRectangle | kQueryReportStatistics | kQueryDebugPortals |
                                     kQueryDebugVisibleBoxes | kQueryDebugStartCells | kQueryDebugViewOutline),
              kOcclusionOk);
    EXPECT_EQ(sink.Statistic("TILES_VISITED"), 4);
    EXPECT_EQ(sink.Statistic("CELLS_PROCESSED"), 4);
    EXPECT_GE(sink.Statistic("PORTALS_PROCESSED"), 3);
    // Each room is its own tile, so every door leads into another tile and the two portal counts
    // agree.
    EXPECT_EQ(sink.Statistic("EXT_PORTALS_PROCESSED"), sink.Statistic("PORTALS_PROCESSED"));
    EXPECT_EQ(sink.Statistic("CELL_REVISITS"), -1); // not counted, not reported
    EXPECT_GE(sink.quads, 3);
    EXPECT_GE(sink.boxes, 4 + 1); // visible objects and the start tile
    EXPECT_EQ(sink.lines, 12);    // near and far rectangles and their joins

    // Without 0x400 nothing is reported.
    sink.statistics.clear();
    // The sink is still attached to the runtime; leaving out the flag alone must silence it.
    ASSERT_EQ(q.Query(f.runtime), kOcclusionOk);
    EXPECT_TRUE(sink.statistics.empty());
}

TEST(OcclusionQuery, SecondDepthHolderKeepsTheNearerDepth)
{
    RuntimeFixture f(TwoRooms());
    QueryRecords first;
    first.Look(kEyeRoom0, kLookPlusX);
    ASSERT_EQ(first.Query(f.runtime), kOcclusionOk);
    // A second query from further back, combined with the first's buffer.
    QueryRecords second;
    const float eye[3] = {1, 2, 5};
    second.Look(eye, kLookPlusX);
    // The first query must already have run, as its holder supplies the depths to combine with.
    SetResultSecondDepthHolder(second.result, first.holderBlock.data());
    ASSERT_EQ(second.Query(f.runtime), kOcclusionOk);
    // Taking the nearer depth means no value may exceed the first buffer's. The step of 97 shares
    // no factor with 128, so the 169 samples spread over the columns instead of repeating a few.
    for (int p = 0; p < 128 * 128; p += 97)
        EXPECT_LE(second.holder->buffer[p], first.holder->buffer[p]);
}

TEST(OcclusionQuery, ObjectsOutsideTheirDistanceRangeAreRejected)
{
    Scene scene = TwoRooms();
    scene.withDistanceRecords = true;
    // Built by hand because RuntimeFixture creates its runtime in the constructor, leaving no
    // chance to patch the bytes first.
    BuiltData built = BuildOcclusionData(scene);
    // Object 1 may be seen only within 3 units (squared: 9).
    uint32_t records = GetU32(built.bytes, kHeaderObjectDistances);
    float limit = 9.0f;
    // The header holds the byte offset of the distance records. Record 1 belongs to object 1, and
    // the float at byte 28 is its squared upper limit. The patch must precede the blob, which is
    // made from these bytes.
    std::memcpy(&built.bytes[records + 1 * kObjectDistanceBytes + 28], &limit, 4);
    AlignedBlob blob(built.bytes);
    std::vector<uint8_t> block(kOcclusionRuntimeBlockBytes);
    OcclusionRuntime* runtime = CreateOcclusionRuntime(block.data(), reinterpret_cast<OcclusionData*>(blob.data()));
    RecordingSink sink;
    SetDebugSink(*runtime, &sink);
    QueryRecords q;
    q.Look(kEyeRoom0, kLookPlusX);
    ASSERT_EQ(q.Query(runtime), kOcclusionOk);
    // The eye is at least 8 units from room 1, a squared distance of 64 or more against the limit
    // of 9.
    EXPECT_EQ(q.Objects(), (Ints{0}));
    // From next to it, it is in range again.
    const float eye[3] = {13, 2, 5};
    q.Look(eye, kLookPlusX);
    ASSERT_EQ(q.Query(runtime), kOcclusionOk);
    // Object 0 is missing now for another reason: it is behind the camera.
    EXPECT_EQ(q.Objects(), (Ints{1}));
}

// Builds the list of processed cells by hand, so the eviction order can be checked without a scene
// that fills the table. The second argument of EvictCellEntry names an entry to spare, and 0
// stands for no entry, both there and as the end of the list.
TEST(OcclusionTraversal, EvictionFinalisesTheLeastRecentlyProcessedEntry)
{
    RuntimeFixture f(TwoRooms());
    OcclusionQueryContext context;
    OpenQueryContext(context, *f.runtime, 0);
    auto* t = static_cast<PortalTraversal*>(AllocateScratch(context, sizeof(PortalTraversal)));
    ASSERT_NE(t, nullptr);
    OcclusionView view;
    InitDepthView(view);
    InitPortalTraversal(*t, context, view, -1.0f, nullptr);
    // Processed list 3 -> 2 -> 1: entry 1 was processed first.
    for (uint16_t e = 1; e <= 3; ++e)
    {
        // Cells 11 to 13 use entries 1 to 3. A cell's state word combines the processed bit with
        // its entry number, so both sides of the link must agree.
        t->entries[e].cell = uint16_t(10 + e);
        t->entries[e].next = uint16_t(e - 1);
        t->cellState[10 + e] = uint16_t(kCellStateProcessed | e);
    }
    t->processedHead = 3;
    // With nothing to spare, the tail goes first, leaving 3 -> 2.
    EXPECT_EQ(EvictCellEntry(*t, 0), 1);
    EXPECT_EQ(t->cellState[11], 1); // state bits cleared, entry kept
    // Keeping the tail evicts the one before it; the kept entry moves to the head.
    EXPECT_EQ(EvictCellEntry(*t, 2), 3);
    EXPECT_EQ(t->processedHead, 2);
    EXPECT_EQ(t->entries[2].next, 0);
    // Entry 2 is the only one left and is spared, so the answer is 0 and the list stays as it was.
    EXPECT_EQ(EvictCellEntry(*t, 2), 0); // nothing else to evict
    EXPECT_EQ(t->processedHead, 2);
    // Released before the context closes, because the traversal lives in the context's scratch
    // memory.
    ReleasePortalTraversal(*t);
    CloseQueryContext(context);
}

// Covers doors crossed along x and z in both directions, where a mistake in sign or axis would
// show on one side only. The eye sits 2 units inside the first room, in line with the doors, so
// all four objects must appear.
TEST(OcclusionQuery, DoorsPassCoverageOnEveryAxisAndSide)
{
    struct Case
    {
        const char* name;
        int columns, rows;
        float eye[3], target[3];
    };
    const Case cases[] = {
        {"along +x", 4, 1, {2, 2, 5}, {40, 2, 5}},
        {"along -x", 4, 1, {38, 2, 5}, {0, 2, 5}},
        {"along +z", 1, 4, {5, 2, 2}, {5, 2, 40}},
        {"along -z", 1, 4, {5, 2, 38}, {5, 2, 0}},
    };
    for (const Case& c : cases)
        for (bool mirrored : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (mirrored ? " mirrored" : ""));
            RuntimeFixture f(MakeRoomGrid(c.columns, c.rows, 2));
            QueryRecords q;
            q.Look(c.eye, c.target, mirrored);
            ASSERT_EQ(q.Query(f.runtime), kOcclusionOk);
            EXPECT_EQ(q.Objects(), (Ints{0, 1, 2, 3}));
            // The ray-cast mode has to find the same objects as the portal traversal, and its
            // answer replaces the previous one in the same records.
            ASSERT_EQ(q.Query(f.runtime, kQueryRayCast), kOcclusionOk);
            EXPECT_EQ(q.Objects(), (Ints{0, 1, 2, 3}));
        }
}

TEST(OcclusionQuery, DegenerateCamerasAnswerWithoutFault)
{
    RuntimeFixture f(TwoRooms());
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float fill;
        int row; // the row that gets the fill, -1 for all
    };
    const Case cases[] = {{"not a number", nan, -1}, {"infinite", inf, -1},     {"huge", 1e30f, -1},
                          {"flat w row", 0.0f, 3},   {"nan depth row", nan, 2}, {"zero x row", 0.0f, 0}};
    // Six matrices times three start modes. No particular code is demanded, only one of the listed
    // answers.
    for (const Case& c : cases)
        for (uint32_t flags : {0u, uint32_t(kQueryStartFromRectangle), uint32_t(kQueryRayCast)})
        {
            SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(flags));
            QueryRecords q;
            q.Look(kEyeRoom0, kLookPlusX);
            float m[16];
            // Starts from the valid matrix that Look stored, so rows outside the chosen one keep
            // sensible values.
            std::memcpy(m, q.camera->matrix, sizeof(m));
            for (int k = 0; k < 16; ++k)
                if (c.row < 0 || k / 4 == c.row)
                    m[k] = c.fill;
            // In the zero x row case this leaves 0, 0.5, 0, 0, so that row is not entirely zero.
            // For the huge fill it changes nothing, as 1e30 + 0.5 rounds back to 1e30 in a float.
            m[1] += 0.5f; // keep it from reading as a never-set camera
            SetCameraMatrix(q.camera, m, kEyeRoom0, 0, 1);
            int32_t code = q.Query(f.runtime, flags);
            EXPECT_TRUE(code == kOcclusionOk || code == kOcclusionOutsideData || code == kOcclusionBadArgument) << code;
            // The scene has three objects, so a larger count would mean duplicates or stray
            // indices.
            EXPECT_LE(GetStoredIndexCount(q.objectList), 3);
            const float min[3] = {14, 1, 4}, max[3] = {15, 2, 5};
            int32_t box = TestBoxVisibility(q.holderBlock.data(), min, max, 1);
            EXPECT_TRUE(box == kBoxHidden || box == kBoxVisible || box == kBoxVisibleInside);
        }
}

TEST(OcclusionQuery, ExtraCullingPlanesRejectObjects)
{
    RuntimeFixture f(TwoRooms());
    QueryRecords q;
    q.Look(kEyeRoom0, kLookPlusX);
    // A point is kept while -x + 12 >= 0, that is up to x = 12. Object 0 in room 0 (x below 10)
    // passes.
    const float keepBelowX12[4] = {-1, 0, 0, 12};
    SetExtraPlanes(q.camera, keepBelowX12, 1);
    ASSERT_EQ(q.Query(f.runtime), kOcclusionOk);
    EXPECT_EQ(q.Objects(), (Ints{0}));
    EXPECT_EQ(q.Cells(), (Ints{0, 1})); // the room is still seen, its object is not
}

// The same debug flag draws quads after a normal query and lines after a ray-cast one.
TEST(OcclusionQuery, DepthResultAndRaysAreDrawnOnRequest)
{
    RuntimeFixture f(TwoRooms());
    RecordingSink sink;
    SetDebugSink(*f.runtime, &sink);
    QueryRecords q;
    q.Look(kEyeRoom0, kLookPlusX);
    ASSERT_EQ(q.Query(f.runtime, kQueryDebugDepthBuffer), kOcclusionOk);
    EXPECT_GT(sink.quads, 0);
    EXPECT_EQ(sink.lines, 0);
    ASSERT_EQ(q.Query(f.runtime, kQueryRayCast | kQueryDebugDepthBuffer), kOcclusionOk);
    // The counter is not reset between the queries; the total of 81920 is exact only because the
    // first query drew no lines.
    EXPECT_EQ(sink.lines, 128 * 128 * 5); // each ray and the cross at its end
    // The sink is declared after the fixture and so is destroyed before it; detaching keeps the
    // runtime from holding a pointer to a dead object.
    SetDebugSink(*f.runtime, nullptr);
}
