/*
 * Times path and nearest-polygon queries, tile restoring, set loading, asset queries and off-mesh
 * links. The core benchmarks work on a bare mesh, while the asset and link ones first start the
 * object runtime and build nav mesh assets. The large grid exists once in each form and is shared
 * between benchmarks, so one that attaches anything to it has to take it off again. Where a ratio
 * counter is reported, both sides run in the same loop and only the measured side is passed on as
 * iteration time.
 */
#include "Runtime/Navigation/Classes/NavMeshAsset.h"
#include "Runtime/Navigation/Classes/NavMeshManager.h"
#include "Runtime/Navigation/Classes/NavMeshSettings.h"
#include "Runtime/Navigation/Classes/NavigationClasses.h"
#include "Runtime/Navigation/Classes/OffMeshLink.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestScenes.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace
{
// 64 tiles a side make 4,096 tiles, and at 4 units each the grid is 256 units wide.
constexpr int kGridTiles = 64;
constexpr float kGridSize = kGridTiles * 4.0f;

LoadedNavMesh& GridMesh()
{
    // Loaded on first use and kept for the life of the program, so no benchmark pays for it twice.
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

// The measured time covers the whole route from raw points: two nearest-polygon lookups and then
// the search between the polygons found.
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
        // If either point finds no polygon the search is skipped and the count stays 0, so the
        // iteration adds nothing to the found counter.
        if (ra != 0 && rb != 0)
            FindPathForTest(mesh.query, ra, rb, pa, pb, &filter, path, &count, 1024);
        found += count > 0;
        benchmark::DoNotOptimize(count);
    }
    state.counters["paths/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // A plain total over the iterations, not a rate; compare it with the iteration count.
    state.counters["found"] = found;
}
BENCHMARK(BM_FindPathRandomGrid);

void BM_FindNearestPolyTree(benchmark::State& state)
{
    LoadedNavMesh& mesh = GridMesh();
    nmLayerFilter filter;
    filter.Init();
    // The brute-force benchmark below uses the same seed and extents, so both answer the same
    // sequence of points and their rates can be compared directly.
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
        // Gives no tree search a part in the answer, so this rate is the yardstick for the
        // benchmark above.
        benchmark::DoNotOptimize(BruteForceNearestPoly(mesh.query, p, ext, &filter, nearest));
    }
    state.counters["queries/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FindNearestPolyBruteForce);

// Restoring every tile of the grid from its set, as carving does for an obstacle over all of
// them; argument 1 finds each record through the stored tile index, 0 walks the records before it.
void BM_RestoreEveryTile(benchmark::State& state)
{
    LoadedNavMesh& mesh = GridMesh();
    const unsigned char* set = mesh.setData.data();
    const int size = int(mesh.setData.size());
    nmStoredTileIndex index;
    // Built once outside the timed loop, so argument 1 shows the cost of lookups alone and not of
    // making the index.
    index.Build(*mesh.mesh, set, size);
    // A null index selects the walk. The last of 4,096 records then lies behind 4,095 others,
    // while the index is asked for it directly.
    const nmStoredTileIndex* used = state.range(0) != 0 ? &index : nullptr;
    for (auto _ : state)
    {
        // One iteration covers every slot, which is why the rate below multiplies the iterations
        // by the tile capacity.
        for (int slot = 0; slot < mesh.mesh->GetTileCapacity(); ++slot)
            benchmark::DoNotOptimize(RestoreTileFromSet(mesh.mesh, set, size, slot, used));
    }
    state.counters["tiles/s"] =
        benchmark::Counter(double(state.iterations()) * mesh.mesh->GetTileCapacity(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RestoreEveryTile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Loading a set whose first half of records is empty (cells without ground, as a large map with
// water or void has): the loader puts each tile into its own slot past the empty slots still free.
void BM_LoadSetWithEmptyRecordsFirst(benchmark::State& state)
{
    const int n = int(state.range(0));
    const TestScene scene = MakeGridScene(n);
    std::vector<std::vector<unsigned char>> tiles;
    for (const TestTileDesc& desc : scene.tiles)
        tiles.push_back(BuildTileData(desc));
    // Clearing a tile's bytes leaves its entry in the list, so the record count and the later
    // positions do not change. For n = 64 the first 2,048 of 4,096 records are empty; for n = 200
    // it is 20,000 of 40,000.
    for (std::size_t i = 0; i < tiles.size() / 2; ++i)
        tiles[i].clear();
    const std::vector<unsigned char> set = BuildNavMeshSet(scene.params, tiles);
    for (auto _ : state)
    {
        // Each iteration loads into a new mesh, so no slot is taken from the last round. Creating
        // and destroying the mesh is part of the time.
        nmTiledNavMesh* mesh = CreateTiledNavMesh();
        benchmark::DoNotOptimize(LoadNavMeshSet(mesh, set.data(), int(set.size())));
        DestroyTiledNavMesh(mesh);
    }
    state.counters["records/s"] =
        benchmark::Counter(double(state.iterations()) * double(n) * double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadSetWithEmptyRecordsFirst)->Arg(64)->Arg(200)->Unit(benchmark::kMillisecond);

// Loading a set whose tiles lie in cells a multiple of the lookup table's size apart (argument 1)
// or side by side (0): no choice of cells may make tiles share one bucket of the lookup.
void BM_LoadSetWithCellsATableApart(benchmark::State& state)
{
    constexpr int kTiles = 20000;
    TestScene scene = MakeSingleQuadScene();
    scene.params.maxTiles = kTiles;
    int lookupSize = 1;
    // Ends at the smallest power of two not below a quarter of the tile count: 20,000 / 4 is
    // 5,000, which gives 8,192.
    while (lookupSize < kTiles / 4)
        lookupSize <<= 1;
    std::vector<std::vector<unsigned char>> tiles;
    for (int i = 0; i < kTiles; ++i)
    {
        TestTileDesc desc = scene.tiles[0];
        // With argument 1 the cells are 0, 8192, 16384 and so on, equal in their low 13 bits; a
        // lookup that used only those bits would put every tile into one bucket. The largest,
        // 19,999 * 8,192 = 163,831,808, still fits an int.
        desc.x = state.range(0) != 0 ? i * lookupSize : i;
        tiles.push_back(BuildTileData(desc));
    }
    const std::vector<unsigned char> set = BuildNavMeshSet(scene.params, tiles);
    for (auto _ : state)
    {
        nmTiledNavMesh* mesh = CreateTiledNavMesh();
        benchmark::DoNotOptimize(LoadNavMeshSet(mesh, set.data(), int(set.size())));
        DestroyTiledNavMesh(mesh);
    }
}
BENCHMARK(BM_LoadSetWithCellsATableApart)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The object runtime, started once and up for the whole program.
void StartRuntimeOnce()
{
    // The initializer of a function-local static runs once, so every caller may ask for the
    // runtime without starting it again.
    static const bool started = [] {
        StartSceneRuntime(&NavigationClasses::SupplyClassImplementations);
        return true;
    }();
    (void)started;
}

// A nav mesh asset built from the scene.
NavMesh* MakeAsset(const TestScene& scene)
{
    // The runtime has to be up before an object can be produced. The set's bytes go in before
    // Create, which works from them. The caller keeps the asset and deletes it if it is not meant
    // to last.
    StartRuntimeOnce();
    NavMesh* created = static_cast<NavMesh*>(ProduceObject(ClassID::NavMesh, 0, kMemBaseObject, kCreateObjectDefault));
    const std::vector<unsigned char> set = BuildSceneSet(scene);
    created->EditMeshData().assign(set.begin(), set.end());
    created->Create();
    return created;
}

// The grid as a nav mesh asset.
NavMesh& GridAsset()
{
    static NavMesh* asset = MakeAsset(MakeGridScene(kGridTiles));
    return *asset;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An asset query at random points against the core's nearest-polygon query at the same points,
// timed in the same run.
template <typename Query>
void RunAgainstNearestPoly(benchmark::State& state, const char* ratioName, Query query)
{
    // Fetched before the loop, so building the asset on first use is not timed.
    NavMesh& asset = GridAsset();
    nmLayerFilter filter;
    filter.Init();
    std::mt19937 rng(13);
    double measured = 0.0, baseline = 0.0;
    for (auto _ : state)
    {
        float a[3], b[3];
        RandomPoint(rng, a);
        // Both points are drawn even for a query that uses only the first. Every query run through
        // here therefore meets the same sequence from the same seed.
        RandomPoint(rng, b);
        auto start = std::chrono::steady_clock::now();
        float nearest[3];
        nmNavPolyRef ref = 0;
        // The baseline searches with the asset's own query object and extents, so the ratio shows
        // what the asset call costs relative to one core lookup on the same mesh.
        asset.GetQuery()->FindNearestPoly(a, asset.GetQueryExtents().GetPtr(), &filter, &ref, nearest);
        benchmark::DoNotOptimize(ref);
        baseline += Seconds(start);
        start = std::chrono::steady_clock::now();
        NavMeshHitRecord hit;
        query(asset, hit, Vector3f(a[0], a[1], a[2]), Vector3f(b[0], b[1], b[2]), filter);
        benchmark::DoNotOptimize(hit);
        const double seconds = Seconds(start);
        measured += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters[ratioName] = baseline > 0.0 ? measured / baseline : 0.0;
    state.counters["queries_per_second"] = measured > 0.0 ? double(state.iterations()) / measured : 0.0;
}

void BM_AssetSamplePosition(benchmark::State& state)
{
    // The second point is ignored here.
    RunAgainstNearestPoly(state, "sample_position_over_nearest_poly",
                          [](NavMesh& asset, NavMeshHitRecord& hit, const Vector3f& a, const Vector3f&,
                             const nmLayerFilter& filter) { asset.SamplePosition(hit, a, filter, 2.0f); });
}
BENCHMARK(BM_AssetSamplePosition)->UseManualTime();

void BM_AssetRaycast(benchmark::State& state)
{
    RunAgainstNearestPoly(state, "raycast_over_nearest_poly",
                          [](NavMesh& asset, NavMeshHitRecord& hit, const Vector3f& a, const Vector3f& b,
                             const nmLayerFilter& filter) {
                              // Rays of at most 16 units toward the second point.
                              Vector3f d(b.x - a.x, 0.0f, b.z - a.z);
                              const float length = Vector3f::Magnitude(d);
                              // An offset of (30, 0, 40) has length 50, so it is scaled by 0.32 to
                              // (9.6, 0, 12.8), length 16. Shorter offsets stay as they are, and a
                              // zero length never reaches the division.
                              if (length > 16.0f)
                                  d *= 16.0f / length;
                              asset.Raycast(hit, a, Vector3f(a.x + d.x, a.y, a.z + d.z), filter);
                          });
}
BENCHMARK(BM_AssetRaycast)->UseManualTime();

// Two one-quad tiles, side by side or 2^30 cells apart on both axes.
LoadedNavMesh& TwoTiles(bool farApart)
{
    static LoadedNavMesh* meshes[2] = {};
    // A reference to the array slot, so the assignment below fills the static entry and the next
    // call finds the mesh there.
    LoadedNavMesh*& mesh = meshes[farApart ? 1 : 0];
    if (mesh == nullptr)
    {
        // 1,073,741,824. The far tiles sit at minus and plus this cell on both axes; each
        // coordinate fits an int, but the distance between them, 2^31, does not.
        const int far = 1 << 30;
        mesh = new LoadedNavMesh();
        LoadScene(farApart ? MakeTwoTileScene(-far, -far, far, far) : MakeTwoTileScene(0, 0, 1, 0), *mesh);
    }
    return *mesh;
}

// Only counts the polygons handed over, so the time measured is that of the query and not of
// handling its results.
class DiscardPolys : public nmNavPolyBatchCallback
{
public:
    void Process(const nmNavTile*, const nmNavPolyRef*, const nmNavPoly* const*, int count) override { total += count; }
    int total = 0;
};

// A box beyond every tile in x and spanning them all in z: far-apart tiles against adjacent ones.
void BM_QueryPolygonsBesideTiles(benchmark::State& state)
{
    LoadedNavMesh& far = TwoTiles(true);
    LoadedNavMesh& near = TwoTiles(false);
    // The z extent is close to the largest float, about 3.4e38, but below it, so the box is huge
    // yet finite.
    const float center[3] = {3e10f, 0, 0}, extents[3] = {1, 1, 3e38f};
    double measured = 0.0, baseline = 0.0;
    // Shared by both queries, so its total mixes their counts and serves only to keep the work
    // from being optimized away.
    DiscardPolys callback;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        near.mesh->QueryPolygons(center, extents, &callback);
        baseline += Seconds(start);
        start = std::chrono::steady_clock::now();
        far.mesh->QueryPolygons(center, extents, &callback);
        const double seconds = Seconds(start);
        measured += seconds;
        state.SetIterationTime(seconds);
    }
    benchmark::DoNotOptimize(callback.total);
    state.counters["far_apart_over_adjacent"] = baseline > 0.0 ? measured / baseline : 0.0;
}
BENCHMARK(BM_QueryPolygonsBesideTiles)->UseManualTime();

// The navigation step with 1,000 listed auto-updating links whose ends stay where they are,
// against the same step with the links taken off the list, in the same run.
void BM_NavigationStepWithStillLinks(benchmark::State& state)
{
    NavMesh& asset = GridAsset();
    NavMeshSettings* settings =
        static_cast<NavMeshSettings*>(ProduceObject(ClassID::NavMeshSettings, 0, kMemBaseObject, kCreateObjectDefault));
    // The settings receive their asset and take the manager slot before they are woken, so the
    // wake-up already finds both in place.
    settings->SetNavMeshAsset(&asset);
    SetManagerInContext(kNavMeshSettingsSlot, settings);
    settings->AwakeAfterLoad(kAwakeLoadedOnDemand);
    NavMeshManager& manager = *NavMeshManager::Get();

    std::mt19937 rng(29);
    std::vector<OffMeshLink*> links;
    // Each link gets two end objects of its own, so the scene grows by 3,000 game objects. The
    // ends are not moved after this setup.
    for (int i = 0; i < 1000; ++i)
    {
        float a[3], b[3];
        RandomPoint(rng, a);
        RandomPoint(rng, b);
        Transform* start = MakeGameObject("start", {ClassID::Transform})->QueryComponent<Transform>();
        Transform* end = MakeGameObject("end", {ClassID::Transform})->QueryComponent<Transform>();
        start->SetPosition(Vector3f(a[0], a[1], a[2]));
        end->SetPosition(Vector3f(b[0], b[1], b[2]));
        OffMeshLink* link =
            MakeGameObject("link", {ClassID::Transform, ClassID::OffMeshLink})->QueryComponent<OffMeshLink>();
        link->SetStart(start);
        link->SetEnd(end);
        link->SetAutoUpdatePositions(true);
        // Woken last, once its ends and the auto-update flag are set.
        link->AwakeAfterLoad(kAwakeLoadedOnDemand);
        links.push_back(link);
    }
    // An untimed step first, so work due only after the setup does not land in the first
    // measurement.
    manager.Step(0.02f);

    double measured = 0.0, baseline = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        manager.Step(0.02f);
        const double seconds = Seconds(start);
        measured += seconds;
        state.SetIterationTime(seconds);

        // Taking the links off and putting them back both happen with the clock stopped. Without
        // the second loop, later iterations would measure a step with an empty list.
        for (OffMeshLink* link : links)
            manager.UnregisterOffMeshLink(*link);
        start = std::chrono::steady_clock::now();
        manager.Step(0.02f);
        baseline += Seconds(start);
        for (OffMeshLink* link : links)
            manager.RegisterOffMeshLink(*link);
    }
    state.counters["over_no_links"] = baseline > 0.0 ? measured / baseline : 0.0;
    // Read while the links are still registered, to show that the measured steps really had them
    // on the list.
    state.counters["links_listed"] = double(manager.GetOffMeshLinks().size());

    // Leave the grid as it was for the other measurements.
    for (OffMeshLink* link : links)
        link->SetActivated(false);
    // The asset is not deleted with the settings, because it is the shared grid that other
    // benchmarks use.
    DeleteObject(settings);
}
BENCHMARK(BM_NavigationStepWithStillLinks)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A baked link in the last tile of the grid asking whether an agent crosses it, as a script may
// every frame: the stored reference resolves without walking the set's 4,096 tile records.
void BM_BakedLinkOccupiedOnALargeSet(benchmark::State& state)
{
    TestScene scene = MakeGridScene(kGridTiles);
    // 256 - 3 = 253, so the link runs from 253 to 255 on both axes and stays inside the last tile,
    // which covers 252 to 256.
    const float corner = kGridSize - 3.0f;
    TestOffMeshLink inside;
    inside.start = {corner, 0, corner};
    inside.end = {corner + 2.0f, 0, corner + 2.0f};
    inside.radius = 0.5f;
    scene.tiles.back().links.push_back(inside);
    // Built from its own scene with the link added, so the shared grid is left alone and this
    // asset can be deleted at the end.
    NavMesh* asset = MakeAsset(scene);
    NavMeshSettings* settings =
        static_cast<NavMeshSettings*>(ProduceObject(ClassID::NavMeshSettings, 0, kMemBaseObject, kCreateObjectDefault));
    settings->SetNavMeshAsset(asset);
    SetManagerInContext(kNavMeshSettingsSlot, settings);
    settings->AwakeAfterLoad(kAwakeLoadedOnDemand);

    const int lastTile = int(scene.tiles.size()) - 1;
    OffMeshLink* link = MakeGameObject("link", {ClassID::Transform, ClassID::OffMeshLink})->QueryComponent<OffMeshLink>();
    // Names the connection by tile and by its place within that tile: tile 4,095, connection 0.
    link->SetBakedConnection(asset->GetNavMesh()->EncodeOffMeshConnectionRef(lastTile, 0));
    link->AwakeAfterLoad(kAwakeLoadedOnDemand);
    // Without this check a reference that resolves to nothing could yield a fast but meaningless
    // figure. After the error the timed loop is not entered, yet the clean-up below still runs.
    if (asset->ResolveBakedConnection(link->GetBakedConnection()) == 0)
        state.SkipWithError("the link names no baked connection");
    for (auto _ : state)
        benchmark::DoNotOptimize(link->GetOccupied());
    state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // The settings go first, since they refer to the asset.
    DeleteObject(settings);
    DeleteObject(asset);
}
BENCHMARK(BM_BakedLinkOccupiedOnALargeSet);
}

BENCHMARK_MAIN();
