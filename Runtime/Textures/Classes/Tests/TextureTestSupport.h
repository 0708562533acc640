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

    ScopedGraphicsCaps caps;
    RecordingGfxDevice device;
};
