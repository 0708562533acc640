#pragma once

// The graphics facts that SystemInfo reads from parts of the renderer that are not in this player
// yet. Each cell answers false (or 0) while empty; the render-texture, shadow and image-effect
// work fills them.
struct SystemInfoGraphicsCells
{
    // Render textures are enabled and supported by the device.
    bool (*renderTexturesEnabled)() = nullptr;
    // The device's shadow-map test (shader level, depth format, cubemap rendering, image effects
    // and the shadow flag).
    bool (*supportsShadowMaps)() = nullptr;
    // The image-effect support value (0: none).
    int (*imageEffectSupport)() = nullptr;
};
void SetSystemInfoGraphicsCells(const SystemInfoGraphicsCells& cells);
