#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/ObjectReferences.h"

#include <cstdint>

class TerrainData;
class Texture2D;
class TreeDatabase;
namespace Morvo
{
class GameObject;
}

struct DetailPatch
{
    // Not an aggregate: the readers value-initialise records, and the byte arrays have no
    // implicit constructor from an empty braced list.
    DetailPatch() = default;

    AABB bounds;
    // The detail prototype index of each layer present in the patch.
    dynamic_array<std::uint8_t> layerIndices;
    // Per layer, the object counts of the patch's detail samples.
    dynamic_array<std::uint8_t> numberOfObjects;
    // Run-time only: the patch mesh must be rebuilt.
    bool dirty = false;

    static const char* GetTypeString() { return "DetailPatch"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

struct DetailPrototype
{
    PPtr<Morvo::GameObject> prototype;
    PPtr<Texture2D> prototypeTexture;
    float minWidth = 1.0f;
    float maxWidth = 2.0f;
    float minHeight = 1.0f;
    float maxHeight = 2.0f;
    float noiseSpread = 10.0f;
    float bendFactor = 1.0f;
    ColorRGBA healthyColor = ColorRGBA(67.0f / 255.0f, 249.0f / 255.0f, 42.0f / 255.0f, 1.0f);
    ColorRGBA dryColor = ColorRGBA(205.0f / 255.0f, 188.0f / 255.0f, 26.0f / 255.0f, 1.0f);
    float lightmapFactor = 1.0f;
    std::int32_t renderMode = 2;
    std::int32_t usePrototypeMesh = 0;

    static const char* GetTypeString() { return "DetailPrototype"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// The grass and detail layers of a terrain asset. Its stored record also carries the tree
// database's instances and prototypes. The run-time steps (prototype refresh, the atlas from the
// preload data) come with the detail renderer.
class DetailDatabase
{
public:
    DetailDatabase(TerrainData& owner, TreeDatabase& trees) : m_Owner(owner), m_TreeDatabase(trees) {}

    dynamic_array<DetailPatch>& GetPatches() { return m_Patches; }
    dynamic_array<DetailPrototype>& GetDetailPrototypes() { return m_DetailPrototypes; }
    dynamic_array<Vector3f>& GetRandomRotations() { return m_RandomRotations; }
    dynamic_array<PPtr<Texture2D>>& GetPreloadTextureAtlasData() { return m_PreloadTextureAtlasData; }
    int GetPatchCount() const { return m_PatchCount; }
    int GetPatchSamples() const { return m_PatchSamples; }
    void SetPatchCountAndSamples(int patchCount, int patchSamples)
    {
        m_PatchCount = patchCount;
        m_PatchSamples = patchSamples;
    }
    const ColorRGBA& GetWavingGrassTint() const { return m_WavingGrassTint; }
    float GetWavingGrassStrength() const { return m_WavingGrassStrength; }
    float GetWavingGrassAmount() const { return m_WavingGrassAmount; }
    float GetWavingGrassSpeed() const { return m_WavingGrassSpeed; }
    void SetWavingGrass(const ColorRGBA& tint, float strength, float amount, float speed)
    {
        m_WavingGrassTint = tint;
        m_WavingGrassStrength = strength;
        m_WavingGrassAmount = amount;
        m_WavingGrassSpeed = speed;
    }
    TerrainData& GetOwner() const { return m_Owner; }

    // Cells the detail renderer fills.
    void SetDetailPrototypesDirty() { m_PrototypesDirty = true; }
    void RefreshPrototypesIfDirty() {}
    void CreateAtlasFromPreloadData() {}
    bool ArePrototypesDirty() const { return m_PrototypesDirty; }

    static const char* GetTypeString() { return "DetailDatabase"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);

private:
    TerrainData& m_Owner;
    TreeDatabase& m_TreeDatabase;
    dynamic_array<DetailPatch> m_Patches;
    dynamic_array<DetailPrototype> m_DetailPrototypes;
    std::int32_t m_PatchCount = 0;
    std::int32_t m_PatchSamples = 8;
    dynamic_array<Vector3f> m_RandomRotations;
    ColorRGBA m_WavingGrassTint = ColorRGBA(0.7f, 0.6f, 0.5f, 0.0f);
    float m_WavingGrassStrength = 0.5f;
    float m_WavingGrassAmount = 0.5f;
    float m_WavingGrassSpeed = 0.5f;
    dynamic_array<PPtr<Texture2D>> m_PreloadTextureAtlasData;
    bool m_PrototypesDirty = true;
};
