// Cost of the queries on a grid of rooms with doors: the camera query in
// portal and ray-cast mode, a box test against its result and light culling.

#include "Runtime/Camera/Occlusion/Tests/OcclusionQueryFixture.h"

#include <benchmark/benchmark.h>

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
} // namespace

BENCHMARK_MAIN();
