/*
 * Keeps one global table of render-settings, halo and flare callbacks, and answers the value
 * getters through it, or with fixed defaults.
 */
#include "Runtime/Lighting/LightEnvironment.h"

namespace
{
LightEnvironment gEnvironment;
}

void SetLightEnvironment(const LightEnvironment* environment)
{
    gEnvironment = environment != nullptr ? *environment : LightEnvironment();
}

const LightEnvironment& GetLightEnvironment()
{
    return gEnvironment;
}

ColorRGBA GetLightAmbient()
{
    // Each callback is tested on its own, so a partly filled table works and only its null entries
    // give defaults.
    return gEnvironment.ambientLight != nullptr ? gEnvironment.ambientLight() : ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
}

float GetLightHaloStrength()
{
    return gEnvironment.haloStrength != nullptr ? gEnvironment.haloStrength() : 1.0f;
}

float GetLightFlareStrength()
{
    return gEnvironment.flareStrength != nullptr ? gEnvironment.flareStrength() : 1.0f;
}

float GetLightFlareFadeSpeed()
{
    return gEnvironment.flareFadeSpeed != nullptr ? gEnvironment.flareFadeSpeed() : 3.0f;
}
