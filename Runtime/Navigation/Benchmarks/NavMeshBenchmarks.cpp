#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestScenes.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
constexpr int kGridTiles = 64;
constexpr float kGridSize = kGridTiles * 4.0f;

LoadedNavMesh& GridMesh()
{
    static LoadedNavMesh* mesh = [] {
        LoadedNavMesh* loaded = new LoadedNavMesh();
        LoadScene(MakeGridScene(kGridTiles), *loaded, 4096);
        return loaded;
    }();
    return *mesh;
}

void RandomPoint(std::mt19937& rng, float* p)
{
    std::uniform_real_distribution<float> coord(0.0f, kGridSize);
    p[0] = coord(rng);
    p[1] = 0.0f;
    p[2] = coord(rng);
}

void BM_FindPathRandomGrid(benchmark::State& state)
{
    LoadedNavMesh& mesh = GridMesh();
    nmLayerFilter filter;
    filter.Init();
    std::mt19937 rng(7);
    const float ext[3] = {2.0f, 2.0f, 2.0f};
    nmNavPolyRef path[1024];
    int found = 0;
    for (auto _ : state)
    {
        float a[3], b[3], pa[3], pb[3];
        nmNavPolyRef ra = 0, rb = 0;
        RandomPoint(rng, a);
        RandomPoint(rng, b);
        mesh.query->FindNearestPoly(a, ext, &filter, &ra, pa);
        mesh.query->FindNearestPoly(b, ext, &filter, &rb, pb);
        int count = 0;
        if (ra != 0 && rb != 0)
            FindPathForTest(mesh.query, ra, rb, pa, pb, &filter, path, &count, 1024);
        found += count > 0;
        benchmark::DoNotOptimize(count);
    }
    state.counters["paths/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["found"] = found;
}
BENCHMARK(BM_FindPathRandomGrid);

void BM_FindNearestPolyTree(benchmark::State& state)
{
    LoadedNavMesh& mesh = GridMesh();
    nmLayerFilter filter;
    filter.Init();
    std::mt19937 rng(11);
    const float ext[3] = {2.0f, 2.0f, 2.0f};
    for (auto _ : state)
    {
        float p[3], nearest[3];
        nmNavPolyRef ref = 0;
        RandomPoint(rng, p);
        mesh.query->FindNearestPoly(p, ext, &filter, &ref, nearest);
        benchmark::DoNotOptimize(ref);
    }
    state.counters["queries/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FindNearestPolyTree);

void BM_FindNearestPolyBruteForce(benchmark::State& state)
{
    LoadedNavMesh& mesh = GridMesh();
    nmLayerFilter filter;
    filter.Init();
    std::mt19937 rng(11);
    const float ext[3] = {2.0f, 2.0f, 2.0f};
    for (auto _ : state)
    {
        float p[3], nearest[3];
        RandomPoint(rng, p);
        benchmark::DoNotOptimize(BruteForceNearestPoly(mesh.query, p, ext, &filter, nearest));
    }
    state.counters["queries/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FindNearestPolyBruteForce);
}

BENCHMARK_MAIN();
