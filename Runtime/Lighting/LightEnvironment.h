#pragma once

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector3.h"

#include <cstdint>

class Texture;

// What lights read of the scene's render settings and hand to the halo and flare managers. The
// render settings and those managers install it when they exist; without it lights see a black
// ambient, no spot cookie, halo and flare strengths of 1, a flare fade speed of 3, and make no
// halos or flares.
struct LightEnvironment
{
    ColorRGBA (*ambientLight)() = nullptr;
    // The scene's spot cookie, or null to fall back on the built-in soft spot texture. Without
    // `load` only a texture already loaded is answered: loading may report.
    Texture* (*spotCookie)(bool load) = nullptr;
    // The built-in "Soft.psd" texture; `load` as above.
    Texture* (*builtinSpotTexture)(bool load) = nullptr;
    float (*haloStrength)() = nullptr;
    float (*flareStrength)() = nullptr;
    float (*flareFadeSpeed)() = nullptr;

    // Halo manager: the instance ID of the manager that hands out the handles (handles of another
    // manager name nothing here), a new handle (never 0), its update and its deletion.
    std::int32_t (*haloManagerID)() = nullptr;
    int (*addHalo)() = nullptr;
    void (*updateHalo)(int handle, const Vector3f& position, const ColorRGBA& color, float size,
                       std::uint32_t layerMask) = nullptr;
    void (*deleteHalo)(int handle) = nullptr;

    // Flare manager: a new handle (never -1), its update and its removal. A directional light
    // passes its forward direction with `infinite` set.
    int (*addFlare)() = nullptr;
    void (*updateFlare)(int handle, std::int32_t flareInstanceID, const Vector3f& position, bool infinite,
                        float brightness, const ColorRGBA& color, float fadeSpeed, std::uint32_t layers,
                        std::uint32_t ignoredLayers) = nullptr;
    void (*removeFlare)(int handle) = nullptr;
};

// Null restores the defaults. The table is copied.
void SetLightEnvironment(const LightEnvironment* environment);
const LightEnvironment& GetLightEnvironment();

// The values with the defaults applied.
ColorRGBA GetLightAmbient();
float GetLightHaloStrength();
float GetLightFlareStrength();
float GetLightFlareFadeSpeed();
