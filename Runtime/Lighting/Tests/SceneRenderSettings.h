#pragma once

#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"

// New render settings with their defaults, made the scene's (a test that outlives them empties the
// slot first).
inline RenderSettings* MakeSceneRenderSettings()
{
    auto* settings =
        static_cast<RenderSettings*>(ProduceObject(ClassID::RenderSettings, 0, kMemBaseObject, kCreateObjectDefault));
    settings->Reset();
    SetManagerInContext(kRenderSettingsSlot, settings);
    return settings;
}
