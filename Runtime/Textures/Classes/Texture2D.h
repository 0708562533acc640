#pragma once

#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Textures/Classes/Texture.h"
#include "Runtime/Textures/ImageSink.h"

// Creation flags of InitTexture.
enum TextureCreationFlags : int
{
    kTextureCreateMipMaps = 1,
    // The previous data and device copies stay: the caller manages them.
    kTextureCreateKeepPrevious = 4,
    // Every upload carries device upload flag 2.
    kTextureCreateUploadFlag2 = 8,
};

// One or more 2D images of one format in one block of system memory, each optionally followed by
// its mip chain, uploaded to the device (scaled, with a padded copy, where the device cannot take
// the stored size). Class 28.
class Texture2D : public Texture, public TextureImageSink
{
public:
    Texture2D(MemoryLabel label, ObjectCreationMode mode);
    ~Texture2D() override;

    int GetClassIDVirtual() const override { return ClassID::Texture2D; }
    bool ReleaseExternalResources() override;
    void Reset() override;
    void AwakeAfterLoad(int awakeMode) override;
    static constexpr int kClassID = ClassID::Texture2D;
    static const char* GetPPtrTypeString() { return "PPtr<Texture2D>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // Texture.
    int GetDimension() const override { return m_TextureDimension; }
    bool ExtractImage(ImageReference& destination, int imageIndex) const override;
    TextureID GetUnscaledTextureID() const override { return m_UnscaledUploaded ? m_UnscaledTexID : m_TexID; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    bool IsNPOTUsable() const override;
    int GetGLWidth() const override { return m_GLWidth; }
    int GetGLHeight() const override { return m_GLHeight; }
    bool HasMipMap() const override { return m_MipMap; }
    int CountMipmaps() const override;
    void ApplySettings() override;
    void UnloadFromGfxDevice(bool forceUnloadAll) override;
    void UploadToGfxDevice() override;

    // Own virtual operations.
    virtual void UploadTexture(bool fresh);
    virtual bool InitTexture(int width, int height, TextureFormat format, int flags, int imageCount,
                             std::intptr_t nativeTexture);
    virtual void ApplyAndRebuildMips();
    virtual void ApplyKeepMip();
    virtual void RebuildMipMap();

    // TextureImageSink (what the image loaders fill).
    TextureFormat GetTextureFormat() const override { return m_TextureFormat; }
    bool InitTexture(int width, int height, TextureFormat format, bool mipMap, int imageCount) override
    {
        return InitTexture(width, height, format, mipMap ? kTextureCreateMipMaps : 0, imageCount, 0);
    }
    ImageReference GetImageReference() override;
    std::uint8_t* GetRawImageData() override { return m_ImageData.empty() ? nullptr : m_ImageData.data(); }
    int GetRawImageDataSize() const override;
    bool SupportsDXTCompression() const override;
    void MakeNoLongerReadable() override;
    void Apply(bool rebuildMipMaps) override { Apply(rebuildMipMaps, false); }

    bool ResizeChecked(int width, int height, TextureFormat format, bool hasMipMap);
    void Apply(bool updateMipmaps, bool makeNoLongerReadable);
    int CountDataMipmaps() const;
    // Level `mip` of image `imageIndex`; false without data or for block formats. Index and level
    // are the caller's to check.
    bool GetImageReference(ImageReference* out, int imageIndex, int mip);

    bool HasImageData() const { return !m_ImageData.empty(); }
    const std::uint8_t* GetImageData() const { return GetRawImageDataConst(); }
    std::int64_t GetImageDataSize() const { return std::int64_t(m_ImageData.size()); }
    std::int64_t GetCompleteImageSize() const { return m_CompleteImageSize; }
    int GetImageCount() const { return m_ImageCount; }
    bool IsReadable() const { return m_IsReadable; }
    void SetIsReadable(bool readable) { m_IsReadable = readable; }
    bool IsUnreloadable() const { return m_Unreloadable; }
    // A texture whose contents arrive by sub-rectangle uploads cannot be rebuilt from its pixels.
    void SetUnreloadable(bool unreloadable) { m_Unreloadable = unreloadable; }
    bool IsUploaded() const { return m_Uploaded; }
    bool IsUnscaledUploaded() const { return m_UnscaledUploaded; }
    int GetCreationFlags() const { return m_CreationFlags; }

    // Pixel access for scripts; image is the image index (a cubemap's face).
    ColorRGBA GetPixel(int image, int x, int y);
    ColorRGBA GetPixelBilinear(int image, float u, float v);
    void SetPixel(int image, int x, int y, const ColorRGBA& colour);
    bool GetPixels(int x, int y, int blockWidth, int blockHeight, ColorRGBA* out, int outCount, int mip, int image);
    void SetPixels(int x, int y, int blockWidth, int blockHeight, const ColorRGBA* colours, int colourCount, int mip,
                   int image);
    // False when the texture has nothing to read or `outCount` is less than the level's pixels.
    bool GetPixels32(int mip, ColorRGBA8* out, int outCount);
    void SetPixels32(int mip, const ColorRGBA8* colours, int count);
    void ReadPixels(int image, int x, int y, int width, int height, int destX, int destY, bool flip,
                    bool recalculateMipMaps);
    bool EncodeToPNG(dynamic_array<std::uint8_t>& out);
    bool EncodeToJPG(dynamic_array<std::uint8_t>& out, int quality);
    void Compress(bool highQuality);
    // Loads PNG or JPEG bytes (anything else gives the placeholder); a texture in a DXT format
    // compresses what it loads (with the dither request).
    bool LoadImage(const void* data, std::size_t size);
    // Points the texture at a native texture made outside the engine. Its own device textures and
    // pixels are released first; the native one stays its maker's and is never deleted here.
    void UpdateExternalTexture(std::intptr_t nativeTexture);

private:
    const std::uint8_t* GetRawImageDataConst() const { return m_ImageData.empty() ? nullptr : m_ImageData.data(); }
    int CountDataMipLevels() const;
    // Unscaled, the level goes into the destination's corner (halved `contentHalvings` times) with its
    // edges repeated beyond.
    bool ExtractLevel(const ImageReference& destination, int imageIndex, bool scale, int contentHalvings = 0) const;
    void UploadScaledAndPadded(bool fresh, int mipCount, int skipped, int colorSpace);
    bool CopyCompressedLevelIntoPadded(int imageIndex, std::uint8_t* destination, int destinationWidth,
                                       int destinationHeight) const;
    void DeleteGfxTextures();
    void UploadImage(TextureID id, const std::uint8_t* data, std::int64_t size, int width, int height,
                     TextureFormat format, int mipCount, bool fresh, int skipped, int colorSpace);
    bool CheckPixelAccess();
    bool CheckImageIndex(int image, const char* operation);
    void ComputeGLSizeAndTexelSize();
    void ForceClampOnRestrictedNPOT();
    // After a read: the stored shape and byte count agree, else the texture is refused.
    bool AcceptReadData(std::int64_t storedByteCount);
    void SwapPixelBytes();
    bool Encode(dynamic_array<std::uint8_t>& out, bool png, int quality);

protected:
    // Cubemaps reuse the storage and upload it their own way.
    dynamic_array<std::uint8_t> m_ImageData;
    int m_Width = 0;
    int m_Height = 0;
    TextureFormat m_TextureFormat = kTexFormatARGB32;
    std::int64_t m_CompleteImageSize = 0;
    TextureID m_UnscaledTexID = 0;
    int m_ImageCount = 0;
    int m_TextureDimension = 0;
    int m_GLWidth = 0;
    int m_GLHeight = 0;
    int m_CreationFlags = 0;
    bool m_MipMap = false;
    bool m_PowerOfTwo = true;
    bool m_Uploaded = false;
    bool m_UnscaledUploaded = false;
    bool m_IsReadable = true;
    bool m_ReadAllowed = true;
    bool m_Unreloadable = false;
};

Object* ProduceTexture2D(MemoryLabel label, ObjectCreationMode mode);

// Size helpers shared with the other kinds.
bool IsNPOTTextureAllowed(bool hasMipMap);
int GetNextAllowedTextureSize(TextureFormat format, int size, bool hasMipMap);

// The origin of the window viewport that frame-buffer reads are offset by (the camera system's
// window rectangle); (0, 0) until something fills the cell.
typedef void (*WindowViewportOriginQuery)(float* x, float* y);
void SetWindowViewportOriginQuery(WindowViewportOriginQuery query);
