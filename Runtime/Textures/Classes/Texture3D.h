#pragma once

#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Textures/Classes/Texture.h"
#include "Runtime/Textures/TextureFormat.h"

// A volume of uncompressed texels with an optional mip chain, uploaded in one call to devices
// with volume textures. Class 117.
class Texture3D : public Texture
{
public:
    static constexpr int kMaxSize = 1024;

    Texture3D(MemoryLabel label, ObjectCreationMode mode);
    ~Texture3D() override;

    int GetClassIDVirtual() const override { return ClassID::Texture3D; }
    static constexpr int kClassID = ClassID::Texture3D;
    MORVO_DECLARE_OBJECT_SERIALIZE();
    bool ReleaseExternalResources() override;
    void Reset() override;
    void AwakeAfterLoad(int awakeMode) override;
    int GetRuntimeMemorySize() const override { return int(m_DataSize); }

    // Texture.
    int GetDimension() const override { return kTexDim3D; }
    bool ExtractImage(ImageReference& destination, int imageIndex) const override;
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    bool HasMipMap() const override { return m_MipMap; }
    int CountMipmaps() const override;
    void UnloadFromGfxDevice(bool forceUnloadAll) override;
    void UploadToGfxDevice() override { UploadTexture(true); }

    bool InitTexture(int width, int height, int depth, TextureFormat format, bool mipMap);
    // A whole level, as one image of width x (height x depth) texels.
    void SetPixels(const ColorRGBA* colours, int count, int mip);
    bool GetPixels(ColorRGBA* out, int mip);
    void Apply(bool updateMipmaps);
    void UploadTexture(bool fresh);
    void RebuildMipMap();

    int GetDepth() const { return m_Depth; }
    TextureFormat GetFormat() const { return TextureFormat(m_Format); }
    std::uint32_t GetDataSize() const { return m_DataSize; }
    const std::uint8_t* GetData() const { return m_Data.empty() ? nullptr : m_Data.data(); }
    std::uint8_t* GetDataForWrite() { return m_Data.empty() ? nullptr : m_Data.data(); }
    bool IsUploaded() const { return m_Uploaded; }

    // Bytes of a whole chain (every level when mipMap) of the given volume.
    static std::int64_t ComputeDataSize(int width, int height, int depth, TextureFormat format, bool mipMap);

private:
    void DeleteGfxTexture();
    // Where level `mip` starts and its 2D shape (width x height*depth).
    std::int64_t LevelOffset(int mip) const;
    bool CheckLevelAccess(int mip);
    // After a read: a shape InitTexture would refuse, or data that is not exactly the chain,
    // refuses the texture.
    void AcceptReadData(std::uint32_t storedDataSize);

    int m_Width = 0;
    int m_Height = 0;
    int m_Depth = 0;
    std::uint32_t m_Format = kTexFormatARGB32;
    dynamic_array<std::uint8_t> m_Data;
    std::uint32_t m_DataSize = 0;
    bool m_MipMap = false;
    bool m_Uploaded = false;
};

Object* ProduceTexture3D(MemoryLabel label, ObjectCreationMode mode);
