// Cost of the queries on grids of rooms with doors: the camera query in
// portal and ray-cast mode, a box test against its result and light culling;
// the camera query on large scenes against plain frustum culling of the same
// objects; the portal rasteriser's paths against the per-block one.

#include "Runtime/Camera/Occlusion/OcclusionCoverage.h"
#include "Runtime/Camera/Occlusion/Tests/OcclusionQueryFixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace Occlusion;
using namespace OcclusionTest;

namespace
{
// 8 x 8 rooms of 10 units, two columns to a tile; the camera stands in a
// corner room and looks along the diagonal.
struct Grid
{
    Grid() : f(MakeRoomGrid(8, 8, 2))
    {
        const float eye[3] = {3, 2, 3}, target[3] = {80, 2, 80};
        q.Look(eye, target, false, 200.0f);
    }
    RuntimeFixture f;
    QueryRecords q;
};

void BM_QueryVisibilityPortals(benchmark::State& state)
{
    Grid g;
    for (auto _ : state)
        benchmark::DoNotOptimize(g.q.Query(g.f.runtime));
    state.counters["visible"] = double(GetStoredIndexCount(g.q.objectList));
}
BENCHMARK(BM_QueryVisibilityPortals);

void BM_QueryVisibilityRays(benchmark::State& state)
{
    Grid g;
    for (auto _ : state)
        benchmark::DoNotOptimize(g.q.Query(g.f.runtime, kQueryRayCast));
}
BENCHMARK(BM_QueryVisibilityRays)->Unit(benchmark::kMillisecond);

void BM_TestBoxVisibility(benchmark::State& state)
{
    Grid g;
    g.q.Query(g.f.runtime);
    const float min[3] = {34, 1, 34}, max[3] = {36, 2, 36};
    for (auto _ : state)
        benchmark::DoNotOptimize(TestBoxVisibility(g.q.holderBlock.data(), min, max, 1));
}
BENCHMARK(BM_TestBoxVisibility);

void BM_CullLightSpheres(benchmark::State& state)
{
    Grid g;
    g.q.Query(g.f.runtime);
    std::vector<float> spheres;
    for (int i = 0; i < int(state.range(0)); ++i)
        spheres.insert(spheres.end(), {5.0f + float(i % 8) * 10.0f, 2.0f, 5.0f + float(i / 8 % 8) * 10.0f, 6.0f});
    std::vector<int32_t> out(size_t(state.range(0)));
    alignas(8) uint8_t buffer[kIndexArrayBufferBytes];
    for (auto _ : state)
    {
        OcclusionIndexArray* list = InitIndexArray(buffer, out.data(), int32_t(out.size()), 0);
        benchmark::DoNotOptimize(CullLightSpheres(g.f.runtime, list, 0,
                                                  reinterpret_cast<const float(*)[4]>(spheres.data()),
                                                  int32_t(state.range(0)), g.q.cellList, nullptr));
    }
}
BENCHMARK(BM_CullLightSpheres)->Arg(8)->Arg(64);

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// A large baked scene: side x side rooms with 50,000 objects, the camera in
// a corner room looking across the grid. Each iteration runs the camera
// query and, for the baseline, frustum culling of the same 50,000 boxes.
void LargeSceneQuery(benchmark::State& state, int side, int columnsPerTile, int perRoom)
{
    Scene scene = MakeRoomGrid(side, side, columnsPerTile);
    scene.objects.clear();
    AddRoomObjects(scene, perRoom, 41);
    RuntimeFixture f(scene);
    const int objectCount = int(scene.objects.size());
    QueryRecords q(objectCount + 1, scene.RoomCount() + 1);
    const float eye[3] = {3, 2, 4}, target[3] = {side * 10.0f, 1.5f, side * 6.0f};
    q.Look(eye, target, false, side * 15.0f);
    std::unique_ptr<OcclusionView> view(new OcclusionView);
    SetupOcclusionView(*view, *q.camera, 0.0f, 0, 1);
    double queryTime = 0, frustumTime = 0;
    int inFrustum = 0;
    for (auto _ : state)
    {
        Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(q.Query(f.runtime));
        Clock::time_point middle = Clock::now();
        inFrustum = 0;
        for (const SceneObject& object : scene.objects)
            inFrustum += BoxInView(*view, object.min, object.max) ? 1 : 0;
        benchmark::DoNotOptimize(inFrustum);
        Clock::time_point end = Clock::now();
        queryTime += Seconds(middle - start);
        frustumTime += Seconds(end - middle);
        state.SetIterationTime(Seconds(middle - start));
    }
    state.counters["cells"] = double(scene.RoomCount());
    state.counters["objects"] = double(objectCount);
    state.counters["visible"] = double(GetStoredIndexCount(q.objectList));
    state.counters["in_frustum"] = double(inFrustum);
    state.counters["ratio_to_frustum_culling"] = frustumTime > 0 ? queryTime / frustumTime : 0.0;
}

void BM_QueryLargeScene1000Cells(benchmark::State& state)
{
    LargeSceneQuery(state, 32, 4, 49); // 1,024 cells, 50,176 objects
}
BENCHMARK(BM_QueryLargeScene1000Cells)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_QueryLargeScene10000Cells(benchmark::State& state)
{
    LargeSceneQuery(state, 100, 10, 5); // 10,000 cells, 50,000 objects
}
BENCHMARK(BM_QueryLargeScene10000Cells)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The rasteriser's chosen path for a portal against the per-block path on
// the same portal, alternating in every iteration.
void RasterizeAgainstPerBlock(benchmark::State& state, const float x[4], const float y[4], const int rect[4])
{
    std::unique_ptr<MaskPool> pool(new MaskPool);
    std::vector<uint32_t> fullScreen(kFullScreenMaskBytes / 4, 0xFFFFFFFFu);
    InitMaskPool(*pool, fullScreen.data());
    CoverageMask source = {{0, 0, 16, 32}, fullScreen.data()};
    CoverageMask target = {};
    GrowCoverageMask(*pool, target, rect);
    const size_t words = size_t(target.rect[2] - target.rect[0]) * (target.rect[3] - target.rect[1]);
    const float w[4] = {1, 1, 1, 1};
    double chosenTime = 0, blockTime = 0;
    for (auto _ : state)
    {
        std::fill(target.mask, target.mask + words, 0u);
        Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(RasterizePortalQuad(target, rect, x, y, w, -1.0f, source, QuadRasterPath::kChosen));
        Clock::time_point middle = Clock::now();
        std::fill(target.mask, target.mask + words, 0u);
        Clock::time_point again = Clock::now();
        benchmark::DoNotOptimize(RasterizePortalQuad(target, rect, x, y, w, -1.0f, source, QuadRasterPath::kBlocks));
        Clock::time_point end = Clock::now();
        chosenTime += Seconds(middle - start);
        blockTime += Seconds(end - again);
        state.SetIterationTime(Seconds(middle - start));
    }
    state.counters["ratio_to_per_block"] = blockTime > 0 ? chosenTime / blockTime : 0.0;
    ReleaseCoverageMask(*pool, target);
}

void BM_RasterizeFullScreenPortal(benchmark::State& state)
{
    // A door filling the screen and more, slightly turned.
    const float x[4] = {-1.3f, 1.2f, 1.4f, -1.2f}, y[4] = {-1.2f, -1.3f, 1.2f, 1.4f};
    const int rect[4] = {0, 0, 128, 128};
    RasterizeAgainstPerBlock(state, x, y, rect);
}
BENCHMARK(BM_RasterizeFullScreenPortal)->UseManualTime();

void BM_RasterizeSmallPortal(benchmark::State& state)
{
    // A far door of about 10 x 6 pixels.
    const float x[4] = {0.10f, 0.25f, 0.25f, 0.10f}, y[4] = {0.30f, 0.30f, 0.40f, 0.40f};
    const int rect[4] = {69, 82, 81, 90};
    RasterizeAgainstPerBlock(state, x, y, rect);
}
BENCHMARK(BM_RasterizeSmallPortal)->UseManualTime();

// The depth write of a cell seen over the whole screen, shortcuts against
// plain word-by-word writes.
void BM_WriteCoverageDepthFullScreen(benchmark::State& state)
{
    std::vector<uint32_t> fullScreen(kFullScreenMaskBytes / 4, 0xFFFFFFFFu);
    CoverageMask mask = {{0, 0, 16, 32}, fullScreen.data()};
    std::vector<float> depth(kDepthBufferPixels, 0.0f);
    double fastTime = 0, plainTime = 0;
    float d = 0.0f;
    for (auto _ : state)
    {
        d += 1e-6f; // rising: the direct write applies
        float fastMax = d - 1e-6f, plainMax = fastMax;
        Clock::time_point start = Clock::now();
        WriteCoverageDepth(mask, depth.data(), &fastMax, d, true);
        Clock::time_point middle = Clock::now();
        WriteCoverageDepth(mask, depth.data(), &plainMax, d, false);
        Clock::time_point end = Clock::now();
        benchmark::DoNotOptimize(depth.data());
        fastTime += Seconds(middle - start);
        plainTime += Seconds(end - middle);
        state.SetIterationTime(Seconds(middle - start));
    }
    state.counters["ratio_to_plain_writes"] = plainTime > 0 ? fastTime / plainTime : 0.0;
}
BENCHMARK(BM_WriteCoverageDepthFullScreen)->UseManualTime();
} // namespace

BENCHMARK_MAIN();
