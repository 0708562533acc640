#pragma once

#include <cstdint>

#include "Runtime/Textures/Image.h"

// No texture takes a width or height above this; the image loaders refuse a larger picture before
// they decode (or size any buffer for) it.
constexpr int kMaxTextureSize = 10000;

// What the image loaders need from the texture they fill: its size, format and mip flag,
// re-initialisation, the pixels of image 0 / level 0 and the final apply. Texture2D implements it;
// MemoryTextureSink is a plain in-memory one.
class TextureImageSink
{
public:
    virtual ~TextureImageSink() = default;
    virtual int GetDataWidth() const = 0;
    virtual int GetDataHeight() const = 0;
    virtual TextureFormat GetTextureFormat() const = 0;
    virtual bool HasMipMap() const = 0;
    // False when the storage cannot be made; the old pixels are then left alone.
    virtual bool InitTexture(int width, int height, TextureFormat format, bool mipMap, int imageCount) = 0;
    // Image 0, mip level 0 (uncompressed formats; a record without data otherwise).
    virtual ImageReference GetImageReference() = 0;
    // The whole stored chain of image 0 in the texture's own format.
    virtual std::uint8_t* GetRawImageData() = 0;
    virtual int GetRawImageDataSize() const = 0;
    // Whether the device samples DXT (hasS3TCCompression of the graphics capabilities).
    virtual bool SupportsDXTCompression() const = 0;
    // Clears the readable flag and sets the unreloadable flag.
    virtual void MakeNoLongerReadable() = 0;
    virtual void Apply(bool rebuildMipMaps) = 0;
};

class MemoryTextureSink : public TextureImageSink
{
public:
    MemoryTextureSink(int width, int height, TextureFormat format, bool mipMap, bool supportsDXT = true);
    ~MemoryTextureSink() override;
    MemoryTextureSink(const MemoryTextureSink&) = delete;
    MemoryTextureSink& operator=(const MemoryTextureSink&) = delete;

    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    TextureFormat GetTextureFormat() const override { return m_Format; }
    bool HasMipMap() const override { return m_MipMap; }
    bool InitTexture(int width, int height, TextureFormat format, bool mipMap, int imageCount) override;
    ImageReference GetImageReference() override;
    std::uint8_t* GetRawImageData() override { return m_Data; }
    int GetRawImageDataSize() const override { return m_DataSize; }
    bool SupportsDXTCompression() const override { return m_SupportsDXT; }
    void MakeNoLongerReadable() override { m_Readable = false; }
    void Apply(bool rebuildMipMaps) override;

    bool IsReadable() const { return m_Readable; }
    int GetApplyCount() const { return m_ApplyCount; }
    bool GetLastApplyRebuiltMipMaps() const { return m_LastApplyRebuilt; }
    // Tests set a byte limit above which InitTexture fails, to exercise failed re-initialisation.
    void SetAllocationLimit(std::int64_t bytes) { m_AllocationLimit = bytes; }

private:
    int m_Width = 0, m_Height = 0;
    TextureFormat m_Format = 0;
    bool m_MipMap = false;
    bool m_SupportsDXT = true;
    bool m_Readable = true;
    int m_ApplyCount = 0;
    bool m_LastApplyRebuilt = false;
    std::int64_t m_AllocationLimit = std::int64_t(1) << 31;
    std::uint8_t* m_Data = nullptr;
    int m_DataSize = 0;
};
