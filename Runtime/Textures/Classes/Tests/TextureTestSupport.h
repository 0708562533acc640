#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogAssert.h"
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

// The bytes the memory system counts under the texture label now.
std::int64_t TextureLabelBytes();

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
        // What the memory system counted under the texture label while the upload ran.
        std::int64_t textureLabelBytes;
    };
    void UploadTexture2D(TextureID texture, TextureDimension dim, const UInt8* data, int dataSize, int width, int height,
                         int format, int mipCount, UInt32 uploadFlags, int skipMipLevels, int usageMode,
                         int colorSpace) override
    {
        uploads.push_back({texture, width, height, format, mipCount, skipMipLevels,
                           std::vector<UInt8>(data, data + (data != nullptr ? dataSize : 0)),
                           TextureLabelBytes()});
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
    // Render surfaces as records the device owns, the targets it was given and back-buffer records.
    UploadKeepingDevice()
    {
        for (RenderSurfaceBase* record : {&backBufferColor, &backBufferDepth})
        {
            *record = RenderSurfaceBase{};
            record->samples = 1;
            record->backBuffer = true;
        }
        backBufferColor.colorSurface = true;
        m_BackBufferColor = activeColor = &backBufferColor;
        m_BackBufferDepth = activeDepth = &backBufferDepth;
    }
    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                 TextureDimension dim, int format, UInt32 createFlags) override
    {
        RecordingGfxDevice::CreateRenderColorSurface(texture, width, height, samples, depth, dim, format, createFlags);
        return failSurfaces ? nullptr : MakeSurface(texture, width, height, samples, createFlags, true);
    }
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                 TextureDimension dim, int depthFormat, UInt32 createFlags) override
    {
        RecordingGfxDevice::CreateRenderDepthSurface(texture, width, height, samples, dim, depthFormat, createFlags);
        return failSurfaces ? nullptr : MakeSurface(texture, width, height, samples, createFlags, false);
    }
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override
    {
        RecordingGfxDevice::DestroyRenderSurface(surface);
        for (auto it = surfaces.begin(); it != surfaces.end(); ++it)
            if (it->get() == surface)
            {
                surfaces.erase(it);
                break;
            }
        const bool active = activeColor == surface || activeDepth == surface;
        if (activeColor == surface)
            activeColor = &backBufferColor;
        if (activeDepth == surface)
            activeDepth = &backBufferDepth;
        surface = nullptr;
        // As the OpenGL device does: once the surface is gone.
        if (active && warnOnActiveDestroy)
            ErrorString("RenderTexture warning: Destroying active render texture. Switching to main context.");
    }
    void SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                          int cubeFace) override
    {
        RecordingGfxDevice::SetRenderTargets(count, colors, depth, mipLevel, cubeFace);
        activeColor = count > 0 ? colors[0] : nullptr;
        activeDepth = depth;
    }
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) override
    {
        RecordingGfxDevice::GetActiveRenderColorSurface(index);
        return index == 0 ? activeColor : nullptr;
    }
    RenderSurfaceHandle GetActiveRenderDepthSurface() override
    {
        RecordingGfxDevice::GetActiveRenderDepthSurface();
        return activeDepth;
    }
    RenderSurfaceHandle MakeSurface(TextureID texture, int width, int height, int samples, UInt32 flags, bool color)
    {
        surfaces.push_back(std::make_unique<RenderSurfaceBase>(
            RenderSurfaceBase{texture, width, height, samples, flags, color, false}));
        return surfaces.back().get();
    }
    std::vector<std::unique_ptr<RenderSurfaceBase>> surfaces;
    RenderSurfaceBase backBufferColor, backBufferDepth;
    RenderSurfaceHandle activeColor, activeDepth;
    bool failSurfaces = false;
    bool warnOnActiveDestroy = false;

    std::vector<Upload> uploads;
    std::vector<TileUpload> tileUploads;
    std::vector<CubeUpload> cubeUploads;
    std::vector<VolumeUpload> volumeUploads;
};

// Stands for a script's log handler that destroys an object during the next report (every report
// runs the handler inside it), then does `then` (making another object, say); installed for the
// scope.
class ScopedDestroyingLogHandler
{
public:
    explicit ScopedDestroyingLogHandler(Object* victim, std::function<void()> then = {});
    ~ScopedDestroyingLogHandler();
    ScopedDestroyingLogHandler(const ScopedDestroyingLogHandler&) = delete;
    ScopedDestroyingLogHandler& operator=(const ScopedDestroyingLogHandler&) = delete;
    // The victim was destroyed.
    bool Ran() const;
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
