#pragma once

#include "Runtime/Lighting/LightManager.h"

struct CullingInput;

// Camera culls reach the lights through the culling library's hook table; the lighting classes
// install it when they start up and remove it when they shut down, so the culling library never
// depends on the lights.
void InstallCullingLightHooks();
void RemoveCullingLightHooks();

// What light culling takes from a view's culling input: its planes, eye, forward direction (the
// near plane's normal), near and far distances (the eye's distances to those planes), culling mask
// and world-to-clip matrix, with the current quality level's shadow distance.
LightCullingParameters LightCullingParametersFromInput(const CullingInput& input);
