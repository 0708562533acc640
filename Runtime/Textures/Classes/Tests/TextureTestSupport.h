#pragma once

#include <string>
#include <vector>

#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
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
    std::vector<Upload> uploads;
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

    ScopedGraphicsCaps caps;
    UploadKeepingDevice device;
};
