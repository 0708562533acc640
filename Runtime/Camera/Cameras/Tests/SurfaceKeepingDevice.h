#pragma once

#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Textures/TextureFormat.h"

#include <memory>
#include <vector>

// A recording device whose render textures get surface records it owns, so that cameras and
// grabs can make them current and copy from them.
class SurfaceKeepingDevice : public RecordingGfxDevice
{
public:
    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int, int, TextureDimension,
                                                 int, UInt32) override
    {
        return failSurfaces ? nullptr : Make(texture, width, height);
    }
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int, TextureDimension, int,
                                                 UInt32) override
    {
        return failSurfaces ? nullptr : Make(texture, width, height);
    }
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override
    {
        for (auto it = surfaces.begin(); it != surfaces.end(); ++it)
        {
            if (it->get() == surface)
            {
                surfaces.erase(it);
                break;
            }
        }
        surface = nullptr;
    }
    int GetDefaultRenderTextureFormat() override { return kRTFormatARGB32; }
    int GetDefaultHDRRenderTextureFormat() override { return kRTFormatARGBHalf; }
    RenderSurfaceHandle Make(TextureID texture, int width, int height)
    {
        surfaces.push_back(std::make_unique<RenderSurfaceBase>(RenderSurfaceBase{texture, width, height, 1, 0, true, false}));
        return surfaces.back().get();
    }
    std::vector<std::unique_ptr<RenderSurfaceBase>> surfaces;
    // Render textures cannot be made (Create reports and fails).
    bool failSurfaces = false;
};
