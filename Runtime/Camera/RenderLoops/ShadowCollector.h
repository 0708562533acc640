#pragma once

#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"

#include <cstdint>

class DrawBatcher;
class DrawWatch;
class RenderTexture;
struct ActiveLight;

// A queue entry inside the shadow region, with the sub-shader the loop draws it with.
struct ShadowReceiver
{
    std::uint32_t entryIndex = 0;
    int subShaderIndex = 0;
};

// What the collector needs of the forward loop's run.
struct ShadowCollectorInput
{
    RenderLoop* loop = nullptr;
    const RenderQueue* queue = nullptr;
    const dynamic_array<ShadowReceiver>* receivers = nullptr;
    DrawBatcher* batcher = nullptr;
    // The loop's watch over destruction by reports: what it learns during the gathering (a light
    // that died, say) holds for the rest of the run.
    DrawWatch* watch = nullptr;
    // Index of the light in the cull's active-light table (for the shadow constants).
    int activeLightIndex = -1;
    // Blur soft shadows (the quality level uses screen-space shadows).
    bool screenSpaceShadows = false;
    // The camera's target is cleared after the shadow maps: its depth may be cleared here too.
    bool clearCamera = false;
};

// Gathers a directional light's shadow map at the receivers into a screen-space texture of the
// camera's size (white where lit): each receiver's shadow-collector pass reads the light-space map
// and writes its shadow term. The map goes back through the loop's release hook; soft shadows are
// blurred when the quality level uses screen-space shadows. Null (and the map released) when no
// texture could be taken, or when the camera or the light was destroyed while it gathered. Main
// thread.
RenderTexture* CollectShadowsForward(const ShadowCollectorInput& input, RenderTexture* shadowMap, const ActiveLight& light,
                                     const Matrix4x4f& worldToShadow);
