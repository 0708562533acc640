#pragma once

// One output of a procedural material (class 186). It decodes nothing of its own: its pixels come
// from a generation (records the system's update hands over) or from baked data stored with it,
// and until either exists it shows a one-pixel placeholder.
#include "Runtime/Procedural/ProceduralInterfaces.h"
#include "Runtime/Serialization/SerializeTraits.h"
#include "Runtime/Textures/Classes/Texture.h"
#include "Runtime/Textures/TextureFormat.h"

#include <atomic>
#include <cstdint>

// The owning material as stored: a reference typed as the material class.
struct ProceduralMaterialReference
{
    std::int32_t instanceID = 0;
};

template <>
struct SerializeTraits<ProceduralMaterialReference>
{
    static const char* GetTypeString() { return "PPtr<ProceduralMaterial>"; }
    static constexpr bool kIsBasic = false;
    template <typename TransferFunction>
    static void Transfer(ProceduralMaterialReference& data, TransferFunction& transfer)
    {
        std::int32_t instanceID = data.instanceID;
        transfer.TransferPPtr(instanceID);
        if constexpr (TransferFunction::kIsReading)
            if (transfer.AssignsReadValues())
                data.instanceID = instanceID;
    }
};

// Shape of the baked pixels.
struct TextureParameters
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t mipLevels = 0;
    std::int32_t textureFormat = 60;

    static const char* GetTypeString() { return "TextureParameters"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(width, "width");
        transfer.Transfer(height, "height");
        transfer.Transfer(mipLevels, "mipLevels");
        transfer.Transfer(textureFormat, "textureFormat");
    }
};

enum ProceduralUploadState
{
    kProceduralUploadNone = 0,
    kProceduralUploadPlaceholder = 1,
    kProceduralUploadBaked = 3,
    kProceduralUploadGenerated = 4,
};

class Material;

class ProceduralTexture : public Texture, public ProceduralSystemTexture
{
public:
    ProceduralTexture(MemoryLabel label, ObjectCreationMode mode);
    ~ProceduralTexture() override;

    int GetClassIDVirtual() const override { return ClassID::ProceduralTexture; }
    static constexpr int kClassID = ClassID::ProceduralTexture;
    static const char* GetPPtrTypeString() { return "PPtr<ProceduralTexture>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void ThreadAwake() override;
    void AwakeAfterLoad(int awakeMode) override;

    int GetDimension() const override { return kTexDim2D; }
    bool ExtractImage(ImageReference&, int) const override { return false; }
    int GetDataWidth() const override { return m_Uploaded.width; }
    int GetDataHeight() const override { return m_Uploaded.height; }
    bool IsNPOTUsable() const override { return false; }
    bool HasMipMap() const override { return m_Uploaded.mipLevels != 1; }
    int CountMipmaps() const override { return m_Uploaded.mipLevels; }
    void ApplySettings() override;
    void UnloadFromGfxDevice(bool forceUnloadAll) override;
    void UploadToGfxDevice() override;

    // ProceduralSystemTexture.
    std::uint32_t GetLinkedUID() const override;
    void UploadGenerated(ProcEngineTexture& record) override;

    void UploadPlaceholder();
    void UploadBaked();
    // The material's Readable copy as RGBA32 (baked width x height pixels, 4 bytes each).
    bool GetPixels32(dynamic_array<std::uint8_t>& out) const;
    // A copy for a material instance: same output and settings, bound to the material's texture
    // properties at its first generated upload.
    ProceduralTexture* CopyForMaterial(ProceduralSystemMaterial& material, std::int32_t materialInstanceID) const;

    // The material that fills this texture (set by the material when it sets up its textures).
    void SetProceduralMaterial(ProceduralSystemMaterial* material, std::int32_t instanceID);
    std::int32_t GetProceduralMaterialID() const { return m_ProceduralMaterial.instanceID; }

    std::uint32_t GetPackageUID() const { return std::uint32_t(m_ProceduralTextureUID >> 32); }
    void SetLinkedUID(std::uint32_t uid);
    std::uint32_t GetAlphaLinkedUID() const { return m_AlphaLinkedUID; }
    void SetAlphaLinkedUID(std::uint32_t uid) { m_AlphaLinkedUID = uid; }
    std::uint32_t GetPreShuffleUID() const { return m_PreShuffleUID; }
    void SetPreShuffleUID(std::uint32_t uid) { m_PreShuffleUID = uid; }
    std::uint64_t GetProceduralTextureUID() const { return m_ProceduralTextureUID; }
    void SetProceduralTextureUID(std::uint64_t uid) { m_ProceduralTextureUID = uid; }
    int GetUsageType() const { return m_Type; }
    int GetAlphaSource() const { return m_AlphaSource; }
    std::uint64_t GetAlphaSourceUID() const { return m_AlphaSourceUID; }
    void SetAlphaSourceUID(std::uint64_t uid) { m_AlphaSourceUID = uid; }
    bool IsAlphaSourceGrayscale() const { return m_AlphaSourceIsGrayscale; }
    int GetMipmapSetting() const { return m_Mipmaps; }
    int GetOutputFormat() const { return m_Format; }
    TextureFormat GetFormatInUse() const { return m_FormatInUse; }
    // Read by the worker (cache files, choosing outputs) while the frame uploads.
    int GetUploadState() const { return m_UploadState.load(std::memory_order_acquire); }
    int GetUploadedWidth() const { return m_UploadedWidth.load(std::memory_order_acquire); }
    bool IsUploaded() const { return (m_UploadFlags & kUploadedFlag) != 0; }
    bool MustStillBeBound() const { return (m_UploadFlags & kMustBindFlag) != 0; }
    std::int32_t GetCopiedFromID() const { return m_CopiedFrom; }
    const dynamic_array<std::uint8_t>& GetBakedData() const { return m_BakedData; }
    const TextureParameters& GetBakedParameters() const { return m_BakedParameters; }
    const TextureParameters& GetUploadedDescription() const { return m_Uploaded; }
    // The description of an upload goes: a texture reset by a change of the master texture limit.
    void ForgetUploadedDescription() { SetUploadedDescription(TextureParameters()); }

    // Stored settings (tests and the importer's stand-ins).
    void SetOutputSettings(int type, int alphaSource, bool alphaIsGrayscale, int mipmaps, int format);
    void SetBakedData(const std::uint8_t* data, std::size_t size, const TextureParameters& parameters);

    static TextureFormat FormatInUse(int format, int lightmapFormat);
    // The engine pixel format an output is linked in for a format in use; generated and cached
    // pixels in any other hold another chain than the one uploaded.
    static std::uint32_t EnginePixelFormat(TextureFormat format);

private:
    enum : std::uint32_t
    {
        kUploadedFlag = 2,
        kMustBindFlag = 4,
    };
    // Every upload goes through here: with fresh the device texture is replaced.
    void UploadPixels(const std::uint8_t* data, std::int64_t size, int width, int height, TextureFormat format,
                      int mipCount, bool fresh, int skippedLevels);
    void DeleteDeviceTexture();
    bool BakedDataMatchesParameters() const;
    ProceduralSystemMaterial* FindLiveMaterial() const;
    void BindInPlaceOfSource(Material* material);
    void SetUploadedDescription(const TextureParameters& description);

    ProceduralMaterialReference m_ProceduralMaterial;
    std::uint64_t m_ProceduralTextureUID = 0;
    std::int32_t m_Type = 0;
    std::int32_t m_AlphaSource = 0;
    std::uint64_t m_AlphaSourceUID = 0;
    bool m_AlphaSourceIsGrayscale = true;
    std::int32_t m_Mipmaps = 0;
    std::int32_t m_Format = 0;
    dynamic_array<std::uint8_t> m_BakedData;
    TextureParameters m_BakedParameters;

    // Runtime. The linked UID changes on the worker while linking.
    std::atomic<std::uint32_t> m_LinkedUID{0};
    std::uint32_t m_PreShuffleUID = 0;
    std::uint32_t m_AlphaLinkedUID = 0;
    TextureFormat m_FormatInUse = kTexFormatDXT5;
    TextureParameters m_Uploaded;
    // The worker's view of the upload: the frame changes it while the worker generates again.
    std::atomic<int> m_UploadedWidth{0};
    std::atomic<int> m_UploadState{kProceduralUploadNone};
    std::uint32_t m_UploadFlags = 0;
    std::int32_t m_CopiedFrom = 0;
};

Object* ProduceProceduralTexture(MemoryLabel label, ObjectCreationMode mode);
