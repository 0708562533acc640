#pragma once

// A material whose textures are generated from a procedural package (class 185). It keeps the
// package reference, the textures it fills, its input values, the loading behaviour and the state
// that drives linking, generation and the cache; everything else is the plain material's.
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Procedural/ProceduralInput.h"
#include "Runtime/Procedural/ProceduralInterfaces.h"
#include "Runtime/Shaders/Materials/Material.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class Image;
class ProceduralArchive;
class ProceduralTexture;

// The 16 bytes naming the material's cache entry.
struct ProceduralHash128
{
    std::uint8_t bytes[16] = {};

    static const char* GetTypeString() { return "Hash128"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kNames[16] = {"bytes[0]",  "bytes[1]",  "bytes[2]",  "bytes[3]",  "bytes[4]",  "bytes[5]",
                                               "bytes[6]",  "bytes[7]",  "bytes[8]",  "bytes[9]",  "bytes[10]", "bytes[11]",
                                               "bytes[12]", "bytes[13]", "bytes[14]", "bytes[15]"};
        for (int index = 0; index < 16; ++index)
            transfer.Transfer(bytes[index], kNames[index]);
    }
};

// Linked data shared by the materials of one linking batch.
struct ProceduralLinkedData
{
    void* data = nullptr;
    ProcEngineHandle* handle = nullptr;
    std::uint32_t referenceCount = 0;
};

// What an image input hands the engine: the texture it reads (by instance ID; 0 for none), the
// 8-bit image made from it, the engine's last request with the image's record embedded, and the
// 16-bit samples when the engine asked for them. Guarded by the inputs lock.
struct ProceduralTextureInputEntry
{
    ProceduralTextureInputEntry();
    ProceduralTextureInputEntry(ProceduralTextureInputEntry&& other) noexcept;
    ProceduralTextureInputEntry& operator=(ProceduralTextureInputEntry&& other) noexcept;
    ~ProceduralTextureInputEntry();
    // Frees the image and the 16-bit samples; the texture stays.
    void FreeImages();

    std::int32_t textureID = 0;
    // Set and cleared on the main thread (cleared when the texture is destroyed), read by the
    // worker; the worker never looks objects up, as the main thread may wait on it holding the
    // object registry.
    Texture2D* texture = nullptr;
    std::unique_ptr<Image> image;
    ProcEngineTextureInput record{};
    std::uint16_t* samples16 = nullptr;
};

class ProceduralMaterial : public Material, public ProceduralSystemMaterial
{
public:
    ProceduralMaterial(MemoryLabel label, ObjectCreationMode mode);
    ~ProceduralMaterial() override;

    int GetClassIDVirtual() const override { return ClassID::ProceduralMaterial; }
    static constexpr int kClassID = ClassID::ProceduralMaterial;
    static const char* GetPPtrTypeString() { return "PPtr<ProceduralMaterial>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void AwakeAfterLoad(int awakeMode) override;
    void ThreadAwake() override;

    // ProceduralSystemMaterial.
    std::uint32_t GetProceduralFlags() const override { return m_Flags.load(std::memory_order_acquire); }
    void AddProceduralFlags(std::uint32_t flags) override { m_Flags.fetch_or(flags, std::memory_order_acq_rel); }
    void RemoveProceduralFlags(std::uint32_t flags) override { m_Flags.fetch_and(~flags, std::memory_order_acq_rel); }
    int GetLoadingBehavior() const override { return m_LoadingBehavior; }
    std::uint32_t GetLoadNumber() const override { return m_LoadNumber; }
    ProcEngineHandle* GetEngineHandle() const override
    {
        const ProceduralLinkedData* record = m_LinkedData.load(std::memory_order_acquire);
        return record != nullptr ? record->handle : nullptr;
    }
    ProceduralArchive* GetProceduralArchive() const override { return m_Archive; }
    int GetRequestedCacheLevel() const override { return m_RequestedCacheLevel; }
    int GetWorkingCacheLevel() const override { return m_WorkingCacheLevel; }
    void SetWorkingCacheLevel(int level) override { m_WorkingCacheLevel = level; }
    std::int32_t GetMaterialInstanceID() const override { return m_WorkerInstanceID.load(std::memory_order_relaxed); }
    void RememberMaterialInstanceID() override { m_WorkerInstanceID.store(GetInstanceID(), std::memory_order_relaxed); }
    void SetInputValue(const EngineString& name, const ProceduralValueRecord& value) override;
    bool GenerateTextures(ProceduralOutputMap& outputs) override;
    void ApplyTextureInput(std::uint32_t inputIndex, ProcEngineTextureInput& record) override;
    void UpdateAnimation(float time) override;
    void FreeTextureInputImages() override;
    bool IsRelinkRequested() const override { return m_RelinkRequested.load(std::memory_order_acquire); }
    void RelinkAlone() override;

    void SetupTextures(bool threadSafe);
    void FixAlphaSourceUIDs();
    void RebuildTextures();
    bool RebuildTexturesImmediately();
    void ClearCache();
    void ReleaseLinkedData();
    // A material instance made from this one: same package, prototype, settings and inputs, with
    // the textures duplicated before its first generation (DuplicatePendingTextures).
    ProceduralMaterial* Clone();
    void DuplicatePendingTextures();
    // The linker attaches the batch's shared record (one reference more).
    void AttachLinkedData(ProceduralLinkedData* record);

    // Every procedural material after a change of the master texture limit or a reload of all
    // textures: baked-only materials re-upload, the others regenerate what was reset.
    static void RefreshAllProceduralTextures(bool unload, bool reload);

    // 0 -> 1, 1 -> 2, 2 and 3 -> 3, others -> 0 as the working level; the request is kept.
    void SetCacheSize(int level);
    int GetCacheSize() const { return m_WorkingCacheLevel; }

    // Inputs by name (main thread; each holds the inputs lock).
    bool HasProperty(const char* name) const;
    bool GetBoolean(const char* name) const;
    float GetFloat(const char* name) const;
    void GetVector(const char* name, float out[4]) const;
    void GetColor(const char* name, float out[4]) const { GetVector(name, out); }
    int GetEnum(const char* name) const;
    std::int32_t GetTextureID(const char* name) const;
    Texture2D* GetTexture(const char* name) const;
    bool IsCached(const char* name) const;
    void SetCached(const char* name, bool cached);
    void SetFloat(const char* name, float value);
    void SetBoolean(const char* name, bool value);
    void SetVector(const char* name, const float value[4]);
    void SetColor(const char* name, const float value[4]) { SetVector(name, value); }
    void SetEnum(const char* name, int index);
    void SetTexture(const char* name, Texture2D* texture);
    bool IsCachedDataAvailable() const;
    // A copy of the inputs as they are now (under the inputs lock).
    std::vector<ProceduralInput> GetInputsCopy() const;

    EngineString GetPreset() const;
    bool SetPreset(const EngineString& text);

    // A texture being destroyed leaves the material (after the material left the system).
    void ForgetTexture(ProceduralTexture* texture);
    const std::vector<ProceduralTexture*>& GetTexturePointers() const { return m_TexturePointers; }
    const EngineString& GetPrototypeName() const { return m_PrototypeName; }
    int GetWidthSetting() const { return m_Width; }
    int GetHeightSetting() const { return m_Height; }
    int GetAnimationUpdateRate() const { return m_AnimationUpdateRate; }
    const ProceduralHash128& GetHash() const { return m_Hash; }
    std::vector<ProceduralInput>& GetInputsForLinking() { return m_Inputs; }

    // Stored settings for tests and tools that build materials in code.
    void SetLoadingBehavior(int behavior) { m_LoadingBehavior = behavior; }
    void SetPackage(ProceduralArchive* archive);
    void SetTextures(const std::vector<ProceduralTexture*>& textures);
    void SetInputs(const std::vector<ProceduralInput>& inputs);
    void SetPrototypeName(const EngineString& name) { m_PrototypeName = name; }
    void SetHash(const ProceduralHash128& hash) { m_Hash = hash; }
    void SetAnimationUpdateRate(int milliseconds) { m_AnimationUpdateRate = milliseconds; }

private:
    ProceduralInput* FindInput(const char* name);
    const ProceduralInput* FindInput(const char* name) const;
    void SetDeferred(const char* name, const ProceduralValueRecord& value, bool image);
    void ApplyInputs(bool& changed, bool hint, std::set<std::uint32_t>& altered);
    void SelectOutputs(bool hint, bool& changed, std::set<std::uint32_t>& altered, const std::set<std::uint32_t>& loaded);
    bool LoadFromCache(std::set<std::uint32_t>& loaded);
    void SaveToCache(const ProceduralOutputMap& outputs, const std::set<std::uint32_t>& loaded);
    void SetupTextureInputs(bool threadSafe);
    // Main thread: the entries' textures resolved and watched for their destruction.
    void WatchInputTextures();
    void UnwatchInputTextures();
    static void OnInputTextureEvent(void* userData, Object* sender, int eventKind);
    // Main thread: the archive and the textures this material points at (an instance points at its
    // prototype's), watched so that whichever is destroyed first is let go of by every holder.
    void WatchHeldObjects();
    void UnwatchHeldObjects();
    static void OnHeldObjectEvent(void* userData, Object* sender, int eventKind);
    void ForgetArchive();
    void SetupHeldObjects(bool threadSafe);
    // Entry k of the texture-input array for the k-th image input, or null (inputs lock held).
    ProceduralTextureInputEntry* FindTextureInputEntry(const ProceduralInput& input);
    bool FillTextureInputImage(ProceduralTextureInputEntry& entry, const ProcEngineTextureInput& request);

    int m_Width = 9;
    int m_Height = 9;
    bool m_GenerateMipmaps = true;
    std::vector<PPtr<ProceduralTexture>> m_Textures;
    std::atomic<std::uint32_t> m_Flags{0};
    // Set by scripts while the worker reads it (linking, generation, the cache).
    std::atomic<int> m_LoadingBehavior{1};
    PPtr<ProceduralArchive> m_ProceduralPackage;
    std::vector<ProceduralInput> m_Inputs;
    EngineString m_PrototypeName;
    int m_AnimationUpdateRate = 42;
    ProceduralHash128 m_Hash;

    // Set by scripts while the worker budgets (and raises the working level).
    std::atomic<int> m_RequestedCacheLevel{4};
    std::atomic<int> m_WorkingCacheLevel{0};
    ProceduralArchive* m_Archive = nullptr;
    // Read by the main thread while the worker links (it compares handles of the current material).
    std::atomic<ProceduralLinkedData*> m_LinkedData{nullptr};
    std::atomic<bool> m_RelinkRequested{false};
    std::atomic<std::int32_t> m_WorkerInstanceID{0};
    std::vector<ProceduralTexture*> m_TexturePointers;
    std::vector<ProceduralTextureInputEntry> m_TextureInputs;
    std::vector<Texture2D*> m_WatchedTextures;
    std::vector<Object*> m_WatchedHeld;
    float m_LastAnimationTime = 0.0f;
    std::uint32_t m_LoadNumber = 0;
};

Object* ProduceProceduralMaterial(MemoryLabel label, ObjectCreationMode mode);
