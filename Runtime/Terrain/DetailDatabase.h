#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rand.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/ObjectReferences.h"

#include <cstdint>
#include <vector>

class Mesh;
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

    // Run-time only: one detail object, filled when the prototypes are refreshed. Every array but
    // triangles holds one entry per vertex (normals may be empty); every triangle index names a
    // vertex. Initialised in place so that `DetailPrototype{}` (the readers' value-initialised
    // element) never copy-initialises the arrays' explicit constructor, which clang refuses.
    dynamic_array<Vector3f> vertices = dynamic_array<Vector3f>();
    dynamic_array<Vector3f> normals = dynamic_array<Vector3f>();
    dynamic_array<Vector2f> uvs = dynamic_array<Vector2f>();
    dynamic_array<ColorRGBA8> colors = dynamic_array<ColorRGBA8>();
    dynamic_array<std::uint16_t> triangles = dynamic_array<std::uint16_t>();

    static const char* GetTypeString() { return "DetailPrototype"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// How details are drawn: billboard grass quads, vertex-lit meshes, waving grass meshes.
enum DetailRenderMode : int
{
    kDetailBillboard = 0,
    kDetailVertexLit = 1,
    kDetailGrass = 2,
    kDetailRenderModeCount = 3,
};

// The grass and detail layers of a terrain asset: per patch of the terrain and per layer present
// in it, one object count per sample cell. Its stored record also carries the tree database's
// instances and prototypes. Main thread only, except CreateAtlasFromPreloadData.
class DetailDatabase
{
public:
    // Limits of the resolutions the setter accepts.
    static constexpr int kMaximumPatchCount = 10000;
    static constexpr int kMinimumPatchSamples = 8;
    static constexpr int kMaximumPatchSamples = 1000;
    // Every index of a patch mesh fits 16 bits.
    static constexpr std::uint32_t kMaximumPatchVertices = 50000;

    DetailDatabase(TerrainData& owner, TreeDatabase& trees);
    ~DetailDatabase();
    DetailDatabase(const DetailDatabase&) = delete;
    DetailDatabase& operator=(const DetailDatabase&) = delete;

    dynamic_array<DetailPatch>& GetPatches() { return m_Patches; }
    dynamic_array<DetailPrototype>& GetDetailPrototypes() { return m_DetailPrototypes; }
    const dynamic_array<DetailPrototype>& GetDetailPrototypes() const { return m_DetailPrototypes; }
    dynamic_array<Vector3f>& GetRandomRotations() { return m_RandomRotations; }
    dynamic_array<PPtr<Texture2D>>& GetPreloadTextureAtlasData() { return m_PreloadTextureAtlasData; }
    const dynamic_array<Rectf>& GetAtlasRectangles() const { return m_AtlasRectangles; }
    // P and s as stored; stored values may disagree with the patches (see GetUsablePatchCount).
    int GetPatchCount() const { return m_PatchCount; }
    int GetPatchSamples() const { return m_PatchSamples; }
    void SetPatchCountAndSamples(int patchCount, int patchSamples)
    {
        m_PatchCount = patchCount;
        m_PatchSamples = patchSamples;
    }
    // P when the stored counts describe the patches held (P x P patches, s within the setter's
    // limits); else 0, so that damaged data reads as a terrain without details.
    int GetUsablePatchCount() const;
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
    void SetWavingGrassTint(const ColorRGBA& tint) { m_WavingGrassTint = tint; }
    void SetWavingGrassStrength(float value) { m_WavingGrassStrength = value; }
    void SetWavingGrassAmount(float value) { m_WavingGrassAmount = value; }
    void SetWavingGrassSpeed(float value) { m_WavingGrassSpeed = value; }
    TerrainData& GetOwner() const { return m_Owner; }
    Rand& GetRandom() { return m_Random; }

    // Resolutions and counts. Detail coordinates run over the whole terrain, 0 .. P*s-1 per axis;
    // rectangles may reach outside it.
    void SetDetailResolution(int resolution, int resolutionPerPatch);
    int GetDetailResolution() const { return m_PatchCount * m_PatchSamples; }
    int GetResolutionPerPatch() const { return m_PatchSamples; }
    // The prototype indices present in the patches the rectangle touches, ascending, into `out`
    // when given; their number.
    int GetSupportedLayers(int x, int z, int width, int height, int* out) const;
    // `out` holds width x height ints, row by row; cells of patches without the layer are left.
    void GetLayer(int x, int z, int width, int height, int layer, int* out) const;
    void SetLayer(int x, int z, int width, int height, int layer, const int* values);
    void ResetDirtyDetails();
    bool IsPatchEmpty(int x, int z) const;
    bool IsPatchDirty(int x, int z) const;

    // Prototypes and their render data.
    void SetDetailPrototypes(const dynamic_array<DetailPrototype>& prototypes);
    void RemoveDetailPrototype(int index);
    void SetDetailPrototypesDirty() { m_PrototypesDirty = true; }
    bool ArePrototypesDirty() const { return m_PrototypesDirty; }
    void SetupPrototypes(dynamic_array<Texture2D*>& textures);
    static void ClearPrototypeRenderData(DetailPrototype& prototype);
    void RefreshPrototypes();
    void RefreshPrototypesIfDirty();
    // Loading thread: packs the preloaded textures into an atlas that is not registered yet.
    void CreateAtlasFromPreloadData();
    // The atlas, or null (a registered atlas deleted elsewhere is not returned).
    Texture2D* GetAtlas() const;

    // Patch meshes. Render mode and density decide which objects a patch gives.
    void ComputePatchMeshSize(const DetailPatch& patch, int renderMode, float density, std::uint32_t& vertexCount,
                              std::uint32_t& indexCount) const;
    // Null when the patch has nothing of the mode (or no such patch exists).
    Mesh* BuildPatchMesh(int patchX, int patchZ, const Vector3f& terrainSize, int renderMode, float density);
    void GeneratePatchMesh(Mesh& mesh, int patchX, int patchZ, const Vector3f& terrainSize, int renderMode,
                           float density, std::uint32_t vertexCount, std::uint32_t indexCount);

    static const char* GetTypeString() { return "DetailDatabase"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);

private:
    struct PatchRange;
    // The patch at (x, z), or null outside the usable patches.
    DetailPatch* FindPatch(int x, int z);
    const DetailPatch* FindPatch(int x, int z) const;
    // Packs the textures (nulls left out, repeats sharing a place) into the atlas: one rectangle
    // per texture, (0, 0, 0, 0) for a null one or when nothing fits.
    bool PackPrototypeTextures(const dynamic_array<Texture2D*>& textures, std::vector<Rectf>& rectangles, bool upload);
    void RemapUVs(const std::vector<Rectf>& rectangles);
    void DestroyAtlas();

    TerrainData& m_Owner;
    TreeDatabase& m_TreeDatabase;
    dynamic_array<DetailPatch> m_Patches;
    dynamic_array<DetailPrototype> m_DetailPrototypes;
    std::int32_t m_PatchCount = 0;
    std::int32_t m_PatchSamples = 8;
    dynamic_array<Vector3f> m_RandomRotations;
    // Owned. Registered by the main-thread refresh; once registered it is looked up by its ID.
    Texture2D* m_Atlas = nullptr;
    std::int32_t m_AtlasID = 0;
    ColorRGBA m_WavingGrassTint = ColorRGBA(0.7f, 0.6f, 0.5f, 0.0f);
    float m_WavingGrassStrength = 0.5f;
    float m_WavingGrassAmount = 0.5f;
    float m_WavingGrassSpeed = 0.5f;
    Rand m_Random;
    dynamic_array<PPtr<Texture2D>> m_PreloadTextureAtlasData;
    dynamic_array<Rectf> m_AtlasRectangles;
    bool m_PrototypesDirty = true;
};
