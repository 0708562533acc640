#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Serialization/SerializeTraits.h"
#include "Runtime/Textures/Classes/Texture2D.h"

class LightProbes;

// The light probes class lives above this library; its references are stored under its own name.
// (LightProbes.h includes this header, so every user sees the same name.)
template <>
inline const char* PPtrTypeString<LightProbes>()
{
    return "PPtr<LightProbes>";
}

// One lightmap set. The third lightmap is never stored: loading and the script setter leave it null.
struct LightmapData
{
    PPtr<Texture2D> m_Lightmap;
    PPtr<Texture2D> m_IndirectLightmap;
    PPtr<Texture2D> m_ThirdLightmap;

    static const char* GetTypeString() { return "LightmapData"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

enum LightmapsMode : int
{
    kSingleLightmaps = 0,
    kDualLightmaps = 1,
    kDirectionalLightmaps = 2,
    kRNM = 3,
};
// "Single Lightmaps", "Dual Lightmaps", "Directional Lightmaps", "RNM"; "" for other values.
const char* LightmapsModeDisplayName(int mode);

// The scene's baked lightmaps, the lightmap mode, the colour space they were baked in and the
// scene's baked light probes (class 157, manager slot 20). Renderers name a lightmap by its index
// in the list; the render loops read the device texture IDs of each lightmap from a cache that is
// rebuilt after loading and after every change of the list. A cached texture that is destroyed
// leaves ID 0 behind, as an unresolved one does. Main thread only.
class LightmapSettings : public LevelGameManager
{
public:
    // Renderer lightmap indices 0-253 are usable; 254 and 255 mean none.
    static constexpr int kMaxLightmaps = 254;

    LightmapSettings(MemoryLabel label, ObjectCreationMode mode);
    ~LightmapSettings() override;

    int GetClassIDVirtual() const override { return ClassID::LightmapSettings; }
    static constexpr int kClassID = ClassID::LightmapSettings;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void AwakeAfterLoad(int awakeMode) override;

    const dynamic_array<LightmapData>& GetLightmaps() const { return m_Lightmaps; }
    void SetLightmaps(const dynamic_array<LightmapData>& lightmaps);
    // Appends as many as fit under the limit (the error names how many were taken). Merging an
    // additively loaded level's lightmaps uses it.
    void AppendLightmaps(const dynamic_array<LightmapData>& lightmaps);

    int GetLightmapsMode() const { return m_LightmapsMode; }
    void SetLightmapsMode(int mode) { m_LightmapsMode = mode; }
    int GetBakedColorSpace() const { return m_BakedColorSpace; }
    bool GetUseDualLightmapsInForward() const;
    void SetUseDualLightmapsInForwardFlag(bool use) { m_UseDualLightmapsInForward = use; }

    // The light probes when the reference resolves to them, else null (LightProbes.h casts it:
    // GetSceneLightProbes).
    Object* GetLightProbes() const;
    PPtr<LightProbes> GetLightProbesReference() const { return m_LightProbes; }
    void SetLightProbes(PPtr<LightProbes> probes) { m_LightProbes = probes; }

    // The cache: its lightmap count and the three device texture IDs of a lightmap (0 where a
    // reference is null or does not resolve). Null for an index outside the cache.
    int GetCachedLightmapCount() const { return m_CachedCount; }
    const TextureID* GetCachedTextureIDs(int lightmapIndex) const;

private:
    void RebuildCache();
    void StopWatchingTextures();
    static void OnTextureEvent(void* userData, Object* sender, int eventKind);

    PPtr<LightProbes> m_LightProbes;
    dynamic_array<LightmapData> m_Lightmaps;
    int m_LightmapsMode = kDualLightmaps;
    int m_BakedColorSpace = 0;
    bool m_UseDualLightmapsInForward = false;
    dynamic_array<TextureID> m_CachedIDs;
    int m_CachedCount = 0;
    // Instance IDs of the cached textures, each listened to once for its destruction.
    dynamic_array<std::int32_t> m_WatchedTextures;
};

Object* ProduceLightmapSettings(MemoryLabel label, ObjectCreationMode mode);
// The manager in slot 20, or null.
LightmapSettings* GetLightmapSettings();

class AwakeQueue;
// After an additive level load: the lightmaps of each loaded LightmapSettings are appended to the
// current settings (a warning names both modes when they differ; the current mode stays), the
// loaded renderers' lightmap indices move past the current lightmaps, and the loaded settings are
// destroyed. The player's level loading calls it through its level-load hooks.
void MergeLoadedLightmapSettings(AwakeQueue& awakeQueue);
// Adds offset to the lightmap index of every queued renderer that has a lightmap (not 254 or 255).
void ShiftLoadedLightmapIndices(AwakeQueue& awakeQueue, int offset);

// Where light probes were placed in the scene (class 220): the player keeps no data of its own.
class LightProbeGroup : public Behaviour
{
public:
    LightProbeGroup(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}

    int GetClassIDVirtual() const override { return ClassID::LightProbeGroup; }
    static constexpr int kClassID = ClassID::LightProbeGroup;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void EnterActiveState() override {}
    void LeaveActiveState() override {}
};

Object* ProduceLightProbeGroup(MemoryLabel label, ObjectCreationMode mode);
