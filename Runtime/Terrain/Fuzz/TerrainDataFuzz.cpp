/*
 * Reads one input into a new TerrainData once for each of four reader kinds and exercises the
 * result. RunTerrainDataFuzzInput drives it: the stored height field is checked first, and only if
 * it holds is the terrain made consistent, woken and walked through its heights, details, trees
 * and alpha maps. Faults travel back as string literals, null meaning none. Each pass deletes its
 * terrain and the textures it caused before a fault is returned, so passes do not affect each
 * other. StartTerrainFuzzRuntime has to run before any of this, since terrain objects are made
 * through the class registry.
 */
#include "Runtime/Terrain/Fuzz/TerrainDataFuzz.h"

#include "Runtime/Camera/Cameras/Cameras.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshRendererClasses.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Terrain/TerrainClasses.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Classes/TextureClasses.h"

#include <algorithm>
#include <set>
#include <vector>

namespace
{
// The caller owns the object and ends it with DeleteObject. Reset gives it its default state
// before anything is read into it.
TerrainData* NewTerrainData()
{
    auto* data = static_cast<TerrainData*>(ProduceObject(ClassID::TerrainData, 0, kMemBaseObject, kCreateObjectDefault));
    data->Reset();
    return data;
}

const TypeTree& TerrainDataTree()
{
    // Made once, from a short-lived default terrain, and then shared by every run. The first call
    // creates an object, so the runtime must be up by then.
    static const TypeTree tree = [] {
        TypeTree made;
        TerrainData* data = NewTerrainData();
        GenerateTypeTree(*data, made, 0);
        DeleteObject(data);
        return made;
    }();
    return tree;
}

// Walks the heights as the renderer and the physics do.
void WalkHeightmap(const Heightmap& heightmap)
{
    // These queries run before the empty check, so a height field without samples has to answer
    // them too.
    for (float u : {0.0f, 0.25f, 0.5f, 1.0f})
        for (float v : {0.0f, 0.75f, 1.0f})
        {
            heightmap.GetInterpolatedHeight(u, v);
            heightmap.GetInterpolatedNormal(u, v);
            heightmap.GetSteepness(u, v);
        }
    if (heightmap.GetSamplesX() == 0)
        return;
    // Room for the 17 by 17 samples of one patch, used again for each.
    float block[17 * 17];
    for (int level = 0; level <= heightmap.GetLevels(); ++level)
    {
        // Patches per side halve with each level: with 3 levels, level 0 has 8 and level 3 has 1.
        const int side = 1 << (heightmap.GetLevels() - level);
        // Visits at most four patches per axis: a side of 8 steps by 2 and takes 0, 2, 4 and 6.
        // This bounds the work on large terrains while still touching every level.
        for (int py = 0; py < side; py += side > 4 ? side / 4 : 1)
            for (int px = 0; px < side; px += side > 4 ? side / 4 : 1)
            {
                heightmap.GetPatchError(px, py, level);
                heightmap.GetPatchBounds(px, py, level);
                heightmap.GetPatchHeights(px, py, level, block);
            }
    }
}

// Builds each patch's meshes and reads its layers back, as the detail renderer and scripts do.
void WalkDetails(DetailDatabase& details, const Vector3f& size)
{
    // Zero patches skip the mesh loop and also make the resolution below zero, which ends the
    // walk.
    const int patches = details.GetUsablePatchCount();
    for (int pz = 0; pz < patches; ++pz)
        for (int px = 0; px < patches; ++px)
            for (int mode = 0; mode < kDetailRenderModeCount; ++mode)
                if (Mesh* mesh = details.BuildPatchMesh(px, pz, size, mode, 1.0f))
                    DeleteObject(mesh);
    // The layers of the whole terrain, read back over a block that reaches past its far corner.
    const int resolution = patches * details.GetResolutionPerPatch();
    if (resolution <= 0)
        return;
    // The first call, without a buffer, gives the count that sizes the vector; the second fills
    // it.
    std::vector<int> layers(std::size_t(details.GetSupportedLayers(0, 0, resolution, resolution, nullptr)));
    details.GetSupportedLayers(0, 0, resolution, resolution, layers.data());
    // At most 24 cells a side, so the buffer stays small whatever resolution the input states.
    const int block = std::min(resolution, 24);
    std::vector<int> values(std::size_t(block) * std::size_t(block));
    for (int layer : layers)
    {
        details.GetLayer(0, 0, block, block, layer, values.data());
        // With a resolution of 64 the block starts at 52 and ends at 76, 12 cells past the edge on
        // both axes.
        details.GetLayer(resolution - block / 2, resolution - block / 2, block, block, layer, values.data());
    }
}

const char* WalkTrees(TreeDatabase& trees)
{
    trees.RecalculateTreePositions();
    const int prototypes = int(trees.GetTreePrototypes().size());
    // A valid index runs from 0 to the prototype count less one; with no prototypes, any tree at
    // all is a fault.
    for (const TreeInstance& tree : trees.GetInstances())
        if (tree.index < 0 || tree.index >= prototypes)
            return "a tree that names a missing prototype";
    // Removes around the middle of the terrain, and only once all the indices have passed.
    trees.RemoveTrees(Vector2f(0.5f, 0.5f), 0.1f, -1);
    return nullptr;
}
// Alpha and base maps up to the largest resolution are valid, and blending them (once per layer)
// is only slow under the sanitizers: such assets are woken without their painted layers, which
// smaller ones cover.
void Awake(TerrainData& terrain)
{
    const SplatDatabase& splats = terrain.GetSplatDatabase();
    if (splats.GetAlphamapResolution() <= 64 && splats.GetBaseMapResolution() <= 64)
    {
        terrain.AwakeAfterLoad(0);
        return;
    }
    // These calls stand in for AwakeAfterLoad on large maps. The prototypes are marked dirty
    // first, because the refresh after it acts only on a dirty set.
    terrain.GetDetailDatabase().SetDetailPrototypesDirty();
    terrain.GetDetailDatabase().RefreshPrototypesIfDirty();
    terrain.GetTreeDatabase().RefreshPrototypes();
    terrain.GetHeightmap().RefreshPhysics();
}
} // namespace

std::string RunTerrainDataFuzzInput(const std::uint8_t* data, std::size_t size)
{
    ByteArray bytes;
    bytes.assign(data, data + size);
    // Every kind gets the same bytes and a new terrain, so nothing read in one pass carries over
    // to the next.
    for (int kind = 0; kind < 4; ++kind)
    {
        // Taken before the terrain exists, so textures made while creating or resetting it count
        // as new as well.
        const std::set<std::int32_t> texturesBefore = LiveTextureIDs();
        TerrainData* terrain = NewTerrainData();
        ReadWithReaderKind(kind, bytes, TerrainDataTree(), [&](auto& transfer) { terrain->VirtualRedirectTransfer(transfer); });
        const char* fault = CheckStoredHeightmap(terrain->GetHeightmap());
        // The walks below depend on full sample and patch tables, so a broken height field is
        // reported without being woken or walked.
        if (fault == nullptr)
        {
            terrain->CheckConsistency();
            Awake(*terrain);
            WalkHeightmap(terrain->GetHeightmap());
            WalkDetails(terrain->GetDetailDatabase(), terrain->GetHeightmap().GetSize());
            fault = WalkTrees(terrain->GetTreeDatabase());
            SplatDatabase& splats = terrain->GetSplatDatabase();
            // Whole alpha maps only when small, corner blocks always.
            const int resolution = splats.GetAlphamapResolution();
            dynamic_array<std::uint8_t> alphamaps;
            if (resolution <= 128)
                splats.ExtractAlphamapBytes(alphamaps);
            // At most 16 cells a side. The buffer holds one weight per cell and layer: 16 by 16
            // cells with 4 layers need 1024 floats.
            const int block = std::min(resolution, 16);
            std::vector<float> weights(std::size_t(block) * std::size_t(block) * std::size_t(splats.GetDepth()));
            splats.GetAlphamaps(0, 0, block, block, weights.data());
            // The far block ends exactly at the edge: a resolution of 64 starts it at 48.
            splats.GetAlphamaps(resolution - block, resolution - block, block, block, weights.data());
        }
        // Runs with or without a fault. Returning the fault afterwards is fine, as it points to a
        // literal and not into the terrain.
        DeleteObject(terrain);
        DeleteTexturesMadeSince(texturesBefore);
        if (fault != nullptr)
            return fault;
    }
    return std::string();
}

std::set<std::int32_t> LiveTextureIDs()
{
    // Keeps IDs and not pointers, so the set can be compared later even if some of the textures
    // are gone.
    dynamic_array<std::int32_t> ids(kMemTempAlloc);
    Object::FindAllDerivedObjects(ClassID::Texture2D, &ids, false);
    return std::set<std::int32_t>(ids.begin(), ids.end());
}

void DeleteTexturesMadeSince(const std::set<std::int32_t>& before)
{
    for (std::int32_t id : LiveTextureIDs())
        if (before.count(id) == 0)
            if (Object* texture = FindObjectByInstanceID(id))
                DeleteObject(texture);
}

const char* CheckStoredHeightmap(const Heightmap& heightmap)
{
    const int width = heightmap.GetSamplesX();
    // Comes before the zero test on purpose: a width of 0 expects no samples, so leftover ones are
    // a fault too.
    if (heightmap.GetRawHeights().size() != std::size_t(width) * std::size_t(heightmap.GetSamplesY()))
        return "height samples that do not fill the resolution";
    if (width == 0)
        return nullptr;
    const std::size_t patches = std::size_t(heightmap.GetTotalPatchCount());
    // The min-max table holds two values per patch, so 21 patches need at least 42 entries. Longer
    // tables are accepted.
    if (heightmap.GetPrecomputedErrors().size() < patches || heightmap.GetMinMaxPatchHeights().size() < patches * 2)
        return "patch tables shorter than the levels need";
    return nullptr;
}

void StartTerrainFuzzRuntime()
{
    // The static's initializer runs once, so later calls do nothing. Class implementations are
    // supplied before InitializeObjectRuntime, and the texture hooks go in after it.
    static const bool started = [] {
        InitializeRuntime();
        RegisterDefaultTypeConversions();
        SceneObjects::SupplyClassImplementations();
        TextureClasses::SupplyClassImplementations();
        TerrainClasses::SupplyClassImplementations();
        Cameras::SupplyClassImplementations();
        ShaderAssets::SupplyClassImplementations();
        Materials::SupplyClassImplementations();
        Meshes::SupplyClassImplementations();
        MeshRenderers::SupplyClassImplementations();
        InitializeObjectRuntime();
        TextureClasses::InstallHooks();
        return true;
    }();
    (void)started;
}
