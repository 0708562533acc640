#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Objects/ObjectReferences.h"

#include <cstdint>

class TerrainData;
class Texture2D;

// Awake-mode bit: the loading thread has run the asset's ThreadAwake.
inline constexpr int kTerrainAwakeAfterThreadedLoad = 2;

// One painted layer: its colour texture, normal map and tiling in world units.
struct SplatPrototype
{
    PPtr<Texture2D> texture;
    PPtr<Texture2D> normalMap;
    Vector2f tileSize = Vector2f(15.0f, 15.0f);
    Vector2f tileOffset = Vector2f(0.0f, 0.0f);

    static const char* GetTypeString() { return "SplatPrototype"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// The painted layers of a terrain asset: the layers, the alphamap textures that weight them (four
// layers per texture, one per channel) and the base map, a software blend of every layer that the
// renderer draws at a distance.
class SplatDatabase
{
public:
    static constexpr int kMinimumResolution = 16;
    static constexpr int kMaximumResolution = 2048;
    // The layers the splat materials draw (four per material). A stored list longer than this is
    // damaged: every layer costs an alphamap channel and a full pass of the base map blend.
    static constexpr int kMaximumStoredLayers = 128;

    explicit SplatDatabase(TerrainData& owner);
    ~SplatDatabase();
    SplatDatabase(const SplatDatabase&) = delete;
    SplatDatabase& operator=(const SplatDatabase&) = delete;

    void AwakeFromLoad(int awakeMode);
    void SetSplatPrototypes(const dynamic_array<SplatPrototype>& prototypes);
    const dynamic_array<SplatPrototype>& GetSplatPrototypes() const { return m_Splats; }
    int GetDepth() const { return int(m_Splats.size()); }

    Texture2D* GetAlphaTexture(int index) const;
    int GetAlphaTextureCount() const { return int(m_AlphaTextures.size()); }
    const dynamic_array<PPtr<Texture2D>>& GetAlphaTextureReferences() const { return m_AlphaTextures; }

    int GetAlphamapResolution() const { return m_AlphamapResolution; }
    int GetBaseMapResolution() const { return m_BaseMapResolution; }
    void SetAlphamapResolution(int resolution);
    void SetBaseMapResolution(int resolution);

    // Weights of every layer in a rectangle, out[(row * width + column) * layers + layer]; false
    // (with an error) when the rectangle leaves the alphamaps.
    bool GetAlphamaps(int x, int y, int width, int height, float* out) const;
    bool SetAlphamaps(int x, int y, int width, int height, const float* values);

    void SetBasemapDirty(bool dirty) { m_BaseMapDirty = dirty; }
    bool IsBasemapDirty() const { return m_BaseMapDirty; }
    bool RecalculateBasemapIfDirty();
    // Blends the base map. Without finishOnMainThread it may run on the loading thread: the
    // texture stays unregistered until UploadBasemap.
    void RecalculateBasemap(bool finishOnMainThread);
    void UploadBasemap();
    // Null until first computed (or after something deleted it).
    Texture2D* GetBasemap() const;

    // Every weight as a byte, out[texel * layers + layer] with texels row by row.
    void ExtractAlphamapBytes(dynamic_array<std::uint8_t>& out);

    static const char* GetTypeString() { return "SplatDatabase"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);

private:
    Texture2D* CreateAlphaTexture(const ColorRGBA& fill);
    void FillAlphaTexture(Texture2D& texture, const ColorRGBA& fill) const;
    bool CheckRectangle(int x, int y, int width, int height) const;
    int GetOwnerInstanceID() const;
    // A log entry naming the layer or alphamap `index`, with the asset as its context.
    void ReportLayerProblem(const char* format, int index, LogEntryMode mode = kLogModeError) const;

    TerrainData& m_Owner;
    dynamic_array<SplatPrototype> m_Splats;
    dynamic_array<PPtr<Texture2D>> m_AlphaTextures;
    mutable Texture2D* m_BaseMap = nullptr;
    // 0 while the base map is unregistered (made on the loading thread, not yet uploaded).
    mutable std::int32_t m_BaseMapID = 0;
    std::int32_t m_AlphamapResolution = 512;
    std::int32_t m_BaseMapResolution = 512;
    bool m_BaseMapDirty = true;
};

// The number of alphamap textures n layers need.
inline int AlphamapTexturesForLayers(int layers)
{
    return layers / 4 + (layers % 4 != 0 ? 1 : 0);
}
