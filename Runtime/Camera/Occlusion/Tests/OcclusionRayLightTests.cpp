#include "Runtime/Camera/Occlusion/OcclusionDebugDraw.h"
#include "Runtime/Camera/Occlusion/OcclusionLights.h"
#include "Runtime/Camera/Occlusion/Tests/OcclusionQueryFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace Occlusion;
using namespace OcclusionTest;

namespace
{
using Ints = std::vector<int32_t>;

Scene TwoRoomsWithExit()
{
    Scene scene = MakeRoomGrid(2, 1, 1);
    scene.objects.push_back({{11, 1, 0.2f}, {12, 2, 0.8f}, 1}); // behind the wall beside the door
    scene.exits.push_back({1, 1});
    return scene;
}

const float kEye[3] = {2, 2, 5};
const float kLookPlusX[3] = {20, 2, 5};
} // namespace

TEST(OcclusionRayCast, RaysSeeThroughTheDoorAndOutOfTheExit)
{
    RuntimeFixture f(TwoRoomsWithExit());
    QueryRecords q;
    q.Look(kEye, kLookPlusX);
    ASSERT_EQ(q.Query(f.runtime, kQueryRayCast), kOcclusionOk);
    EXPECT_EQ(q.Objects(), (Ints{0, 1}));
    EXPECT_EQ(q.Cells(), (Ints{0, 1}));
    const float* depth = q.holder->depthBuffer;
    EXPECT_EQ(depth[DepthBufferIndex(64, 64)], 1.0f);
    float edge = depth[DepthBufferIndex(1, 64)];
    EXPECT_GT(edge, 0.0f);
    EXPECT_LT(edge, 1.0f);
}

TEST(OcclusionRayCast, FarPlanesAtOrNearInfinitySeeAsFarAsANearerOne)
{
    // A far plane so distant that the projection is an infinite one (its far depth unprojects to a
    // point at infinity, or just past it by rounding) must not turn the rays round or shorten them:
    // the rays see the rooms a far plane of 100 sees, and the depth is open through the door.
    RuntimeFixture f(TwoRoomsWithExit());
    for (float farPlane : {1e4f, 1e8f, 1e12f, 1e20f, 1e30f, 3e38f})
        for (bool mirrored : {false, true})
        {
            SCOPED_TRACE(std::to_string(farPlane) + (mirrored ? " mirrored" : ""));
            QueryRecords q;
            q.Look(kEye, kLookPlusX, mirrored, farPlane);
            ASSERT_EQ(q.Query(f.runtime, kQueryRayCast), kOcclusionOk);
            EXPECT_EQ(q.Objects(), (Ints{0, 1}));
            EXPECT_EQ(q.Cells(), (Ints{0, 1}));
            EXPECT_EQ(q.holder->depthBuffer[DepthBufferIndex(64, 64)], 1.0f);
        }
}

TEST(OcclusionRayCast, ClosedGateAndEyeOutside)
{
    Scene scene = TwoRoomsWithExit();
    scene.doors[0].gate = 0;
    scene.gateCount = 1;
    RuntimeFixture f(scene);
    f.SetGate(0, false);
    QueryRecords q;
    q.Look(kEye, kLookPlusX);
    ASSERT_EQ(q.Query(f.runtime, kQueryRayCast), kOcclusionOk);
    EXPECT_EQ(q.Objects(), (Ints{0}));
    // Every ray ends at room 0's walls.
    EXPECT_LT(q.holder->depthBuffer[DepthBufferIndex(64, 64)], 1.0f);

    QueryRecords outside;
    const float eye[3] = {-1, 2, 5};
    outside.Look(eye, kLookPlusX);
    EXPECT_EQ(outside.Query(f.runtime, kQueryRayCast), kOcclusionOutsideData);
}

namespace
{
// Three rooms in a row; the camera in room 0 looks away from the others, so
// only cell 0 is visible.
struct LightScene
{
    explicit LightScene(uint32_t tileFlags = 0, int gate = -1) : f(MakeScene(tileFlags, gate))
    {
        QueryRecords q;
        const float eye[3] = {8, 2, 5}, target[3] = {-10, 2, 5};
        q.Look(eye, target);
        EXPECT_EQ(q.Query(f.runtime), kOcclusionOk);
        visible = q.Cells();
        EXPECT_EQ(visible, (Ints{0}));
        cellList = InitIndexArray(cellBuffer, visible.data(), int32_t(visible.size()), int32_t(visible.size()));
    }
    static Scene MakeScene(uint32_t tileFlags, int gate)
    {
        Scene scene = MakeRoomGrid(3, 1, 1);
        scene.tileFlags = tileFlags;
        if (gate >= 0)
        {
            scene.doors[0].gate = gate;
            scene.gateCount = uint32_t(gate + 1);
        }
        return scene;
    }
    Ints Cull(const std::vector<std::array<float, 4>>& spheres, int32_t* code = nullptr,
              const OcclusionIndexArray* candidates = nullptr)
    {
        out.assign(spheres.size() + 1, -7);
        OcclusionIndexArray* list = InitIndexArray(outBuffer, out.data(), int32_t(out.size()), 0);
        int32_t answer = CullLightSpheres(f.runtime, list, 0, reinterpret_cast<const float(*)[4]>(spheres.data()),
                                          int32_t(spheres.size()), cellList, candidates);
        if (code)
            *code = answer;
        return QueryRecords::Sorted(list, out);
    }

    RuntimeFixture f;
    Ints visible;
    alignas(8) uint8_t cellBuffer[kIndexArrayBufferBytes];
    OcclusionIndexArray* cellList;
    alignas(8) uint8_t outBuffer[kIndexArrayBufferBytes];
    std::vector<int32_t> out;
};

const std::vector<std::array<float, 4>> kLights = {
    {5, 2, 5, 1},  // 0: in the visible room
    {12, 2, 5, 3}, // 1: in room 1, reaches the door into room 0
    {18, 2, 5, 3}, // 2: in room 1, reaches only the door into room 2
    {25, 2, 5, 1}, // 3: in room 2, touches no door
};
} // namespace

TEST(OcclusionLights, LightsAreKeptWhenTheirFloodReachesAVisibleCell)
{
    LightScene s;
    int32_t code;
    EXPECT_EQ(s.Cull(kLights, &code), (Ints{0, 1}));
    EXPECT_EQ(code, kOcclusionOk);
    EXPECT_EQ(CellOfPoint(*s.f.runtime, kLights[2].data()), 1);
    SphereFlood flood;
    OcclusionQueryContext context;
    OpenQueryContext(context, *s.f.runtime, 0);
    uint32_t visibleBits[1] = {1};
    InitSphereFlood(flood, context, visibleBits);
    ASSERT_TRUE(AllocateFloodSets(flood));
    EXPECT_EQ(FloodSphere(flood, kLights[0].data(), 1.0f), kOcclusionOk);
    EXPECT_EQ(FloodSphere(flood, kLights[1].data(), 3.0f), kOcclusionOk);
    EXPECT_EQ(FloodSphere(flood, kLights[2].data(), 3.0f), kFloodNoVisibleCell);
    const float outside[3] = {-5, 2, 5};
    EXPECT_EQ(FloodSphere(flood, outside, 1.0f), kOcclusionOutsideData);
    ReleaseSphereFlood(flood);
    CloseQueryContext(context);
}

TEST(OcclusionLights, ClosedGateStopsTheFlood)
{
    LightScene s(0, 0);
    s.f.SetGate(0, false);
    EXPECT_EQ(s.Cull(kLights), (Ints{0}));
}

TEST(OcclusionLights, LightOutsideTheDataIsKeptAndReported)
{
    LightScene s;
    std::vector<std::array<float, 4>> lights = {{-5, 2, 5, 1}, {25, 2, 5, 1}};
    int32_t code;
    EXPECT_EQ(s.Cull(lights, &code), (Ints{0}));
    EXPECT_EQ(code, kOcclusionOutsideData);
}

TEST(OcclusionLights, EmptyListAndCandidates)
{
    LightScene s;
    std::vector<int32_t> items = {9, 9};
    alignas(8) uint8_t buffer[kIndexArrayBufferBytes];
    OcclusionIndexArray* list = InitIndexArray(buffer, items.data(), 2, 2);
    EXPECT_EQ(CullLightSpheres(s.f.runtime, list, 0, nullptr, 0, s.cellList, nullptr), kOcclusionOk);
    EXPECT_EQ(HandleWord2(list), 2); // untouched
    // Candidates 3 and 1, culled in place in the candidate list itself.
    std::vector<int32_t> candidates = {3, 1};
    OcclusionIndexArray* in = InitIndexArray(buffer, candidates.data(), 2, 2);
    EXPECT_EQ(CullLightSpheres(s.f.runtime, in, 0, reinterpret_cast<const float(*)[4]>(kLights.data()), 4,
                               s.cellList, in),
              kOcclusionOk);
    ASSERT_EQ(HandleWord2(in), 1);
    EXPECT_EQ(candidates[0], 1);
    // A candidate naming no sphere is refused, the others still culled.
    std::vector<int32_t> bad = {0, 40};
    OcclusionIndexArray* badList = InitIndexArray(buffer, bad.data(), 2, 2);
    int32_t code;
    EXPECT_EQ(s.Cull(kLights, &code, badList), (Ints{0}));
    EXPECT_EQ(code, kOcclusionBadArgument);
}

TEST(OcclusionLights, GroupedBatchesAgreeWithSingleFloods)
{
    // 40 lights take the grouped path; their answers match culling them in
    // small groups, with and without the tiles' grouping flag.
    std::vector<std::array<float, 4>> many;
    for (int i = 0; i < 40; ++i)
        many.push_back(kLights[size_t(i % 4)]);
    Ints expected;
    for (int i = 0; i < 40; ++i)
        if (i % 4 < 2)
            expected.push_back(i);
    for (uint32_t flags : {0u, 1u})
    {
        SCOPED_TRACE(flags);
        LightScene s(flags);
        int32_t code;
        EXPECT_EQ(s.Cull(many, &code), expected);
        EXPECT_EQ(code, kOcclusionOk);
    }
}

TEST(OcclusionLights, NoDataCopiesTheCandidatesThrough)
{
    Scene old = MakeRoomGrid(2, 1, 1);
    old.version = 17;
    RuntimeFixture f(old);
    std::vector<int32_t> out(8, -1);
    alignas(8) uint8_t buffer[kIndexArrayBufferBytes];
    OcclusionIndexArray* list = InitIndexArray(buffer, out.data(), 8, 0);
    EXPECT_EQ(CullLightSpheres(f.runtime, list, 0, reinterpret_cast<const float(*)[4]>(kLights.data()), 4, nullptr,
                               nullptr),
              kOcclusionNoData);
    EXPECT_EQ(QueryRecords::Sorted(list, out), (Ints{0, 1, 2, 3}));
}
