// The base map blend, the full patch-error recompute and the build of a full detail patch mesh,
// each against a memcpy of the bytes it produces, measured in the same run.
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Terrain/TerrainClasses.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Classes/TextureClasses.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// The caller owns the returned asset and must end with DeleteObject. It is produced through the
// class registry, so main has to supply the class implementations before a benchmark runs.
TerrainData* MakeAsset()
{
    auto* data = static_cast<TerrainData*>(ProduceObject(ClassID::TerrainData, 0, kMemBaseObject, kCreateObjectDefault));
    data->Reset();
    return data;
}

// Fills the top level with noise from a fixed seed, so runs see the same pixels while different
// seeds give different layers. The caller deletes the texture.
Texture2D* MakeLayerTexture(unsigned seed)
{
    auto* texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    texture->Reset();
    texture->AwakeAfterLoad(0);
    texture->InitTexture(512, 512, kTexFormatRGBA32, kTextureCreateMipMaps, 1, 0);
    ImageReference image;
    texture->GetImageReference(&image, 0, 0);
    std::mt19937 random(seed);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512 * 4; ++x)
            image.GetRowPtr(y)[x] = std::uint8_t(random());
    texture->Apply(true, false);
    return texture;
}

// Runs `operation` and a memcpy of `outputBytes` in every iteration; reports their time ratio.
template <typename Operation>
void MeasureAgainstMemcpy(benchmark::State& state, std::size_t outputBytes, Operation operation)
{
    // Both buffers are written here, before any timing, so the first touch of their memory isn't
    // charged to the copy.
    std::vector<std::uint8_t> source(outputBytes, 1), destination(outputBytes);
    double operationSeconds = 0.0, copySeconds = 0.0;
    for (auto _ : state)
    {
        // Three clock readings split each iteration into the operation and the copy, so both are
        // timed under the same conditions. The time the library itself reports covers the two
        // together.
        const Clock::time_point start = Clock::now();
        operation();
        const Clock::time_point middle = Clock::now();
        std::memcpy(destination.data(), source.data(), outputBytes);
        // Nothing reads the destination, so without these two barriers the compiler could drop the
        // copy.
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
        const Clock::time_point end = Clock::now();
        operationSeconds += std::chrono::duration<double>(middle - start).count();
        copySeconds += std::chrono::duration<double>(end - middle).count();
    }
    // For example, 0.8 s of operation against 0.2 s of copying reports 4. If no copy time was
    // measured the ratio is 0 rather than a division by zero.
    state.counters["ratio_to_memcpy"] = copySeconds > 0.0 ? operationSeconds / copySeconds : 0.0;
}

// Times the base map blend for the layer count given by Arg. The assets are set up before the
// timed loop and deleted after it.
void BM_BaseMap2048(benchmark::State& state)
{
    const int layers = int(state.range(0));
    TerrainData* data = MakeAsset();
    data->GetHeightmap().SetResolution(33);
    data->GetHeightmap().SetSize(Vector3f(1000.0f, 100.0f, 1000.0f));
    SplatDatabase& splats = data->GetSplatDatabase();
    splats.SetAlphamapResolution(512);
    splats.SetBaseMapResolution(2048);
    dynamic_array<SplatPrototype> prototypes;
    prototypes.resize(std::size_t(layers));
    std::vector<Texture2D*> textures;
    for (int i = 0; i < layers; ++i)
    {
        // Seeds start at 1 and differ per layer, and the tile widths below run 15, 16, 17 and so
        // on, so no two layers share pixels or tiling.
        textures.push_back(MakeLayerTexture(unsigned(i) + 1));
        prototypes[std::size_t(i)].texture = textures.back();
        prototypes[std::size_t(i)].tileSize = Vector2f(15.0f + float(i), 15.0f);
    }
    splats.SetSplatPrototypes(prototypes);
    // The byte count is the 2048 x 2048 base map at 4 bytes a pixel, 16,777,216 in all; it must
    // change along with SetBaseMapResolution.
    MeasureAgainstMemcpy(state, std::size_t(2048) * 2048 * 4, [&] { splats.RecalculateBasemap(false); });
    // The asset goes first because its prototypes refer to the textures.
    DeleteObject(data);
    for (Texture2D* texture : textures)
        DeleteObject(texture);
}
BENCHMARK(BM_BaseMap2048)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_PatchErrors4097(benchmark::State& state)
{
    TerrainData* data = MakeAsset();
    Heightmap& heightmap = data->GetHeightmap();
    heightmap.SetResolution(4097);
    heightmap.SetSize(Vector3f(4096.0f, 600.0f, 4096.0f));
    // A fixed seed gives the same 16,785,409 heights in each run, so results can be compared.
    std::mt19937 random(92);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> values(std::size_t(4097) * 4097);
    for (float& value : values)
        value = unit(random);
    heightmap.SetHeights(0, 0, 4097, 4097, values.data(), true);
    // The sizes are read only after the resolution and heights are set, since they depend on the
    // grid. Both arrays count as output of the recompute.
    const std::size_t outputBytes = heightmap.GetPrecomputedErrors().size() * sizeof(float) +
                                    heightmap.GetMinMaxPatchHeights().size() * sizeof(float);
    MeasureAgainstMemcpy(state, outputBytes, [&] { heightmap.UpdatePatchErrors(0, 0, 4097, 4097, false); });
    DeleteObject(data);
}
// A fixed count replaces the library's own search for one, which bounds the passes over this large
// grid.
BENCHMARK(BM_PatchErrors4097)->Unit(benchmark::kMillisecond)->Iterations(2);
// One patch of 16 x 16 cells with 255 grass quads in each: the mesh stops at the 50000-vertex
// budget, so this is the largest patch mesh a terrain can ask for.
void BM_DetailPatchMeshFull(benchmark::State& state)
{
    TerrainData* data = MakeAsset();
    data->GetHeightmap().SetResolution(129);
    data->GetHeightmap().SetSize(Vector3f(256.0f, 50.0f, 256.0f));
    DetailDatabase& details = data->GetDetailDatabase();
    DetailPrototype grass;
    grass.renderMode = kDetailBillboard;
    const Vector3f corners[4] = {Vector3f(-0.5f, 0, 0), Vector3f(-0.5f, 1, 0), Vector3f(0.5f, 1, 0), Vector3f(0.5f, 0, 0)};
    for (int i = 0; i < 4; ++i)
    {
        grass.vertices.push_back(corners[i]);
        // Shifting x by 0.5 maps the corners to the unit square: (-0.5, 1) gets the coordinates
        // (0, 1).
        grass.uvs.push_back(Vector2f(corners[i].x + 0.5f, corners[i].y));
        grass.colors.push_back(ColorRGBA8(255, 255, 255, 255));
    }
    for (std::uint16_t index : {0, 1, 2, 2, 3, 0})
        grass.triangles.push_back(index);
    // The prototype must be in the list before SetLayer, which rejects a layer index at or past
    // the list's size.
    details.GetDetailPrototypes().push_back(grass);
    // 16 / 16 gives a single patch. This call discards existing patches, so it has to come before
    // SetLayer.
    details.SetDetailResolution(16, 16);
    // 255 is the most a stored byte can hold. The patch asks for 16 x 16 x 255 = 65,280 quads, or
    // 261,120 vertices, far beyond the budget.
    std::vector<int> counts(16 * 16, 255);
    details.SetLayer(0, 0, 16, 16, 0, counts.data());
    // Position, normal, colour, two coordinates and the corner offset of each vertex.
    const std::size_t outputBytes = std::size_t(DetailDatabase::kMaximumPatchVertices) * (12 + 12 + 4 + 8 + 8 + 16);
    // At 60 bytes a vertex, the 50000-vertex budget makes the compared copy 3,000,000 bytes.
    MeasureAgainstMemcpy(state, outputBytes, [&] {
        Mesh* mesh = details.BuildPatchMesh(0, 0, data->GetHeightmap().GetSize(), kDetailBillboard, 1.0f);
        benchmark::DoNotOptimize(mesh);
        // Each iteration builds a new mesh, so it is deleted here to keep meshes from piling up;
        // the deletion is part of the measured time.
        DeleteObject(mesh);
    });
    DeleteObject(data);
}
BENCHMARK(BM_DetailPatchMeshFull)->Unit(benchmark::kMillisecond);
} // namespace

// Brings up the runtime, device, classes and hooks before the benchmarks, which create objects
// through them, and then takes hooks, object runtime and device down in reverse.
int main(int argc, char** argv)
{
    InitializeRuntime();
    RecordingGfxDevice device;
    SetGfxDevice(&device);
    SceneObjects::SupplyClassImplementations();
    TextureClasses::SupplyClassImplementations();
    TerrainClasses::SupplyClassImplementations();
    Meshes::SupplyClassImplementations();
    StartObjectRuntime();
    TextureClasses::InstallHooks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TextureClasses::UninstallHooks();
    StopObjectRuntime();
    // The device is a local of main, so the global pointer is cleared before it goes out of scope.
    SetGfxDevice(nullptr);
    return 0;
}
