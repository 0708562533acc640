#pragma once

#include <vector>

#include "Runtime/Audio/MoviePlayback.h"
#include "Runtime/Audio/MovieTexture.h"
#include "Runtime/Audio/Tests/AudioTestSupport.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Objects/ClassRegistry.h"

// A recording device that keeps the size of every full and partial 2D upload.
class VideoUploadDevice : public RecordingGfxDevice
{
public:
    struct Upload
    {
        int width, height, bytes;
    };
    void UploadTexture2D(TextureID texture, TextureDimension dim, const UInt8* data, int dataSize, int width, int height,
                         int format, int mipCount, UInt32 uploadFlags, int skipMipLevels, int usageMode,
                         int colorSpace) override
    {
        fullUploads.push_back({width, height, dataSize});
        RecordingGfxDevice::UploadTexture2D(texture, dim, data, dataSize, width, height, format, mipCount, uploadFlags,
                                            skipMipLevels, usageMode, colorSpace);
    }
    void UploadTextureSubData2D(TextureID texture, const UInt8* data, int dataSize, int mipLevel, int x, int y,
                                int width, int height, int format, int colorSpace) override
    {
        subUploads.push_back({width, height, dataSize});
        RecordingGfxDevice::UploadTextureSubData2D(texture, data, dataSize, mipLevel, x, y, width, height, format,
                                                   colorSpace);
    }
    std::vector<Upload> fullUploads;
    std::vector<Upload> subUploads;
};

// The audio classes with the texture classes and a recording device in place.
class VideoTextureTest : public AudioClassesTest
{
protected:
    void SetUp() override;
    void TearDown() override;
    template <typename T>
    T* Make()
    {
        return static_cast<T*>(ProduceObject(T::kClassID, 0, kMemBaseObject, kCreateObjectDefault));
    }

    ScopedGraphicsCaps caps;
    VideoUploadDevice device;
};

// Movies played on a clock the test moves (s_Now, from 0 at the start of every test) instead of the
// real time, over a device that takes textures of any size.
class MovieClockTest : public VideoTextureTest
{
protected:
    void SetUp() override
    {
        VideoTextureTest::SetUp();
        caps.caps.npot = 1;
        s_Now = 0.0;
        MoviePlayback::SetClockForTests(&Now);
    }
    void TearDown() override
    {
        VideoTextureTest::TearDown();
        MoviePlayback::SetClockForTests(nullptr);
    }
    static double Now() { return s_Now; }
    // Advances the clock in steps and counts the pictures that reached the texture.
    static int Run(MovieTexture* movie, int steps, double step = 0.1)
    {
        int shown = 0;
        for (int i = 0; i < steps; ++i)
        {
            s_Now += step;
            VideoTexture::UpdateAllVideoTextures();
            shown += movie->DidUpdateThisFrame() ? 1 : 0;
        }
        return shown;
    }

    static inline double s_Now = 0.0;
};
