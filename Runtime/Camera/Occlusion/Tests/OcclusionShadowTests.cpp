#include "Runtime/Camera/Occlusion/OcclusionShadows.h"
#include "Runtime/Camera/Occlusion/Tests/OcclusionQueryFixture.h"

#include <gtest/gtest.h>

using namespace Occlusion;
using namespace OcclusionTest;

namespace
{
using Ints = std::vector<int32_t>;

// Three rooms in a row with a door only between rooms 0 and 1; the camera in
// room 0 sees objects 0 and 1, object 2 in room 2 is hidden.
struct ShadowScene
{
    ShadowScene() : f(MakeScene()), grid(kReceiverGridBlockBytes)
    {
        const float eye[3] = {2, 2, 5}, target[3] = {30, 2, 5};
        q.Look(eye, target);
        EXPECT_EQ(q.Query(f.runtime), kOcclusionOk);
        EXPECT_EQ(q.Objects(), (Ints{0, 1}));
    }
    static Scene MakeScene()
    {
        Scene scene = MakeRoomGrid(3, 1, 1);
        scene.doors.pop_back();
        return scene;
    }
    void Prepare(const float* maxDistance = nullptr)
    {
        const float up[3] = {0, 1, 0};
        PrepareShadowCasterCulling(grid.data(), f.data, q.result, up, nullptr, 0, nullptr, maxDistance);
    }
    Ints Static(int job = 0, int jobs = 1, int32_t* code = nullptr)
    {
        std::vector<int32_t> items(8, -1);
        alignas(8) uint8_t buffer[kIndexArrayBufferBytes];
        OcclusionIndexArray* list = InitIndexArray(buffer, items.data(), 8, 0);
        int32_t answer = TestStaticCasters(f.runtime, grid.data(), list, job, jobs);
        if (code)
            *code = answer;
        return QueryRecords::Sorted(list, items);
    }

    RuntimeFixture f;
    QueryRecords q;
    std::vector<uint8_t> grid;
};
} // namespace

TEST(OcclusionShadows, CastersMatterOnlyOverVisibleReceivers)
{
    ShadowScene s;
    s.Prepare();
    // The visible objects are casters; the one in the hidden room is not.
    EXPECT_EQ(s.Static(), (Ints{0, 1}));
    const ReceiverDepthGrid& grid = *AlignRecord<ReceiverDepthGrid>(s.grid.data(), 16);
    EXPECT_GT(grid.sweepCount, 0);
    ASSERT_NE(grid.staticFlags, nullptr);
    EXPECT_EQ(grid.staticFlags[0], 0x3u); // exactly the camera's visible objects

    const float boxes[3][6] = {{4, 3, 4, 6, 3.5f, 6},    // above the visible object in room 0
                               {24, 3, 4, 26, 3.5f, 6},  // above the hidden room
                               {-40, 1, 4, -38, 2, 6}};  // far outside the light's view
    std::vector<int32_t> items(3, -1);
    alignas(8) uint8_t buffer[kIndexArrayBufferBytes];
    OcclusionIndexArray* list = InitIndexArray(buffer, items.data(), 3, 0);
    ASSERT_EQ(TestCasterBoxes(s.f.runtime, s.grid.data(), list, boxes, 3), kOcclusionOk);
    EXPECT_EQ(QueryRecords::Sorted(list, items), (Ints{0}));
    // An output shorter than the box list is refused.
    OcclusionIndexArray* shortList = InitIndexArray(buffer, items.data(), 2, 0);
    EXPECT_EQ(TestCasterBoxes(s.f.runtime, s.grid.data(), shortList, boxes, 3), kOcclusionBadArgument);
    EXPECT_EQ(TestCasterBoxes(s.f.runtime, s.grid.data(), shortList, boxes, 0), kOcclusionOk);
}

TEST(OcclusionShadows, MaximumShadowDistanceMovesTheFrontPlane)
{
    ShadowScene s;
    const float distance = 8.0f; // object 1 (x 14..16) lies beyond it
    s.Prepare(&distance);
    EXPECT_EQ(s.Static(), (Ints{0}));
}

TEST(OcclusionShadows, JobsShareTheObjectsInMultiplesOfFour)
{
    ShadowScene s;
    s.Prepare();
    Ints all = s.Static(0, 1);
    Ints joined;
    for (int job = 0; job < 3; ++job)
        for (int32_t o : s.Static(job, 3))
            joined.push_back(o);
    EXPECT_EQ(joined, all);
    int32_t code;
    s.Static(3, 3, &code);
    EXPECT_EQ(code, kOcclusionBadArgument);
    s.Static(-1, 3, &code);
    EXPECT_EQ(code, kOcclusionBadArgument);

    Scene old = MakeRoomGrid(2, 1, 1);
    old.version = 17;
    RuntimeFixture stale(old);
    std::vector<int32_t> items(4);
    alignas(8) uint8_t buffer[kIndexArrayBufferBytes];
    OcclusionIndexArray* list = InitIndexArray(buffer, items.data(), 4, 0);
    EXPECT_EQ(TestStaticCasters(stale.runtime, s.grid.data(), list, 0, 1), kOcclusionNoData);
}

TEST(OcclusionShadows, GridRectanglesAndEmptyReceivers)
{
    int rect[4], zmin, zmax;
    const float edgeMin[3] = {0.5f, 0.5f, 0.25f}, edgeMax[3] = {1.0f, 1.0f, 0.5f};
    ASSERT_TRUE(GridRectFromNdc(edgeMin, edgeMax, rect, &zmin, &zmax));
    EXPECT_EQ(rect[0], 96);
    EXPECT_EQ(rect[2], 128); // reaches column 127
    EXPECT_EQ(rect[3], 128);
    EXPECT_EQ(zmin, 16384);
    EXPECT_EQ(zmax, 32768);
    const float leftMin[3] = {-3, -1, 0}, leftMax[3] = {-1.5f, 1, 0};
    EXPECT_FALSE(GridRectFromNdc(leftMin, leftMax, rect, &zmin, &zmax));

    // Without a camera result nothing is set up: no receivers, no planes.
    std::vector<uint8_t> block(kReceiverGridBlockBytes);
    const float up[3] = {0, 1, 0};
    ShadowScene s;
    PrepareShadowCasterCulling(block.data(), s.f.data, nullptr, up, nullptr, 0, nullptr, nullptr);
    ReceiverDepthGrid& grid = *AlignRecord<ReceiverDepthGrid>(block.data(), 16);
    EXPECT_EQ(grid.sweepCount, 0);
    EXPECT_EQ(grid.staticFlags, nullptr);
    // With the light space the world's, a caster whose zmin is 0 passes over
    // an empty grid; a deeper one does not.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k)
            grid.lightRows[r][k] = r == k ? 1.0f : 0.0f;
    const float nearBox[2][6] = {{-1, -1, -1, 1, 1, 1}, {0, 0, 0.5f, 1, 1, 1}};
    std::vector<int32_t> items(2, -1);
    alignas(8) uint8_t buffer[kIndexArrayBufferBytes];
    OcclusionIndexArray* list = InitIndexArray(buffer, items.data(), 2, 0);
    ASSERT_EQ(TestCasterBoxes(s.f.runtime, block.data(), list, nearBox, 2), kOcclusionOk);
    EXPECT_EQ(QueryRecords::Sorted(list, items), (Ints{0}));
}
