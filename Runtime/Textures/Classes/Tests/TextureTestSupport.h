#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Textures/Classes/Texture.h"

// A texture kind with the base's settings behaviour and nothing stored: records its unloads and
// uploads.
class TestTexture : public Texture
{
public:
    TestTexture(MemoryLabel label, ObjectCreationMode mode) : Texture(label, mode) {}
    int GetDimension() const override { return kTexDim2D; }
    bool ExtractImage(ImageReference&, int) const override { return false; }
    int GetDataWidth() const override { return 4; }
    int GetDataHeight() const override { return 4; }
    bool HasMipMap() const override { return false; }
    int CountMipmaps() const override { return 1; }
    void UnloadFromGfxDevice(bool force) override { events.push_back(force ? "unload(force)" : "unload"); }
    void UploadToGfxDevice() override { events.push_back("upload"); }
    std::vector<std::string> events;
};

class Texture2D;

// Appends a little-endian 32-bit value: stored objects hand-written field by field, with the
// lies a damaged file could hold.
template <typename Bytes>
void AppendInt32(Bytes& bytes, std::int32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(std::uint8_t(value >> (8 * i)));
}

// A recording device that also keeps a copy of every 2D upload's bytes.
class UploadKeepingDevice : public RecordingGfxDevice
{
public:
    struct Upload
    {
        TextureID texture;
        int width, height, format, mipCount, skipped;
        std::vector<UInt8> bytes;
    };
    void UploadTexture2D(TextureID texture, TextureDimension dim, const UInt8* data, int dataSize, int width, int height,
                         int format, int mipCount, UInt32 uploadFlags, int skipMipLevels, int usageMode,
                         int colorSpace) override
    {
        uploads.push_back({texture, width, height, format, mipCount, skipMipLevels,
                           std::vector<UInt8>(data, data + (data != nullptr ? dataSize : 0))});
        RecordingGfxDevice::UploadTexture2D(texture, dim, data, dataSize, width, height, format, mipCount, uploadFlags,
                                            skipMipLevels, usageMode, colorSpace);
    }
    void UploadTextureCube(TextureID texture, const UInt8* data, int dataSize, int faceDataSize, int size, int format,
                           int mipCount, UInt32 uploadFlags, int colorSpace) override
    {
        cubeUploads.push_back({texture, size, faceDataSize, format, mipCount, uploadFlags,
                               std::vector<UInt8>(data, data + (data != nullptr ? dataSize : 0))});
        RecordingGfxDevice::UploadTextureCube(texture, data, dataSize, faceDataSize, size, format, mipCount,
                                              uploadFlags, colorSpace);
    }
    void UploadTexture3D(TextureID texture, const UInt8* data, int dataSize, int width, int height, int depth,
                         int format, int mipCount, UInt32 uploadFlags) override
    {
        volumeUploads.push_back({texture, width, height, depth, format, mipCount, uploadFlags,
                                 std::vector<UInt8>(data, data + (data != nullptr ? dataSize : 0))});
        RecordingGfxDevice::UploadTexture3D(texture, data, dataSize, width, height, depth, format, mipCount,
                                            uploadFlags);
    }
    struct CubeUpload
    {
        TextureID texture;
        int size, faceBytes, format, mipCount;
        UInt32 flags;
        std::vector<UInt8> bytes;
    };
    struct VolumeUpload
    {
        TextureID texture;
        int width, height, depth, format, mipCount;
        UInt32 flags;
        std::vector<UInt8> bytes;
    };
    void UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mip, const UInt8* data, int dataSize,
                                 int rowPitch) override
    {
        tileUploads.push_back({tileX, tileY, mip, data != nullptr, rowPitch,
                               std::vector<UInt8>(data, data + (data != nullptr ? dataSize : 0))});
        RecordingGfxDevice::UploadSparseTextureTile(texture, tileX, tileY, mip, data, dataSize, rowPitch);
    }
    struct TileUpload
    {
        int x, y, mip;
        bool hasData;
        int rowPitch;
        std::vector<UInt8> bytes;
    };
    std::vector<Upload> uploads;
    std::vector<TileUpload> tileUploads;
    std::vector<CubeUpload> cubeUploads;
    std::vector<VolumeUpload> volumeUploads;
};

// The object runtime with the texture classes and hooks, a recording device as the current
// device and fresh capabilities and process-wide texture settings; all undone on destruction.
class ScopedTextureRuntime
{
public:
    ScopedTextureRuntime();
    ~ScopedTextureRuntime();

    TestTexture* MakeTestTexture();
    // The SetTextureParams calls recorded since the last take, as argument texts.
    std::vector<std::string> TakeParams();

    Texture2D* MakeTexture2D();
    template <typename T>
    T* Make()
    {
        return static_cast<T*>(ProduceObject(T::kClassID, 0, kMemBaseObject, kCreateObjectDefault));
    }

    ScopedGraphicsCaps caps;
    UploadKeepingDevice device;
};
