#pragma once

// The deferred lighting loop: a base pass writes normals, depth and stencil marks, every light is
// drawn into a light buffer, and a final pass draws the objects again reading it. Objects without
// a deferred sub-shader come back as leftovers for the forward loop. Main thread only.

#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Vector4.h"

#include <cstdint>

class DrawWatch;
class Light;
struct ActiveLight;
struct MinMaxBounds;

// Layers some enabled light leaves out, and the stencil bit each of the first four of them gets
// (3, 2, 1, 0 in layer order; -1 none). Objects on a layer with a bit are skipped by the lights
// that exclude that layer.
struct LightLayerStencilMap
{
    std::uint32_t excludedLayers = 0;
    int stencilBits[32];
    // Excluded layers, also those past the fourth that got no bit.
    int count = 0;

    LightLayerStencilMap();
};
// From the culling masks of the enabled lights (a mask of 0 is ignored).
LightLayerStencilMap BuildLightLayerStencilMap(const std::uint32_t* cullingMasks, int count);
// The stencil bits of the layers the light's culling mask leaves out.
std::uint32_t LightStencilMask(const LightLayerStencilMap& map, std::uint32_t cullingMask);

enum PrePassStencilBits : std::uint32_t
{
    kPrePassStencilDrawn = 128,
    kPrePassStencilNotBaked = 64,
    kPrePassStencilBeyondShadows = 32,
    // Left to the lighting pass (light volumes mark it).
    kPrePassStencilVolume = 16,
    kPrePassStencilBaseWriteMask = 239,
};
// The base pass's stencil value of one object.
std::uint32_t PrePassStencilValue(bool lightmappedOrProbeLit, bool beyondShadowDistance, int layerStencilBit);

// The base and final passes' order: sorting layer, sorting order, queue, lightmap, static batch
// (descending), material, nearest first.
bool ComparePrePassEntries(const RenderQueueEntry& a, const RenderQueueEntry& b);

// The deferred part of a camera's opaque queue, in the shape of the loops' hook: sorts the queue,
// draws what has deferred passes, appends the rest to leftovers and leaves the depth textures on
// the loop (RenderLoop::GetDeferredDepth). A camera without a render-texture target, or one for
// which no temporary texture can be had, draws nothing here: every entry becomes a leftover.
void RenderPrePass(RenderLoop& loop, RenderQueue& queue, RenderQueue& leftovers, RenderTexture*& collectedShadows);

// The lighting pass: every light that takes part into the light buffer (made by the first light,
// or a 16 x 16 neutral one when none drew). Answers the main light's screen-space shadows or null.
struct PrePassLightingInputs
{
    RenderTexture* target = nullptr;
    std::uint32_t depthTextureId = 0;
    RenderTexture* normals = nullptr;
    Vector4f fadeVector;
    const LightLayerStencilMap* layerMap = nullptr;
    MinMaxBounds* receiverBounds = nullptr;
    int width = 0;
    int height = 0;
    bool hdr = false;
    bool linear = false;
};
// The run's watch sees what reports destroyed: the lighting ends when the watch ends (or its
// material, shader or light buffer is gone), and a light destroyed meanwhile is left out. The
// light buffer comes back only while it exists.
RenderTexture* PrePassRenderLighting(RenderLoop& loop, const ActiveLights* lights, const PrePassLightingInputs& inputs,
                                     DrawWatch& watch, RenderTexture*& lightBuffer);

// How a light is drawn into the light buffer: whether as a screen quad, and the mesh otherwise.
enum LightShapeKind
{
    kLightShapeQuad = 0,
    kLightShapeIcosahedron = 1,
    kLightShapeIcosphere = 2,
    kLightShapePyramid = 3,
};
LightShapeKind ChooseLightShape(const ActiveLight& light);
// The stencil bases of the lighting passes of a light of the lighting mode (0, 1 or 2).
int LightStencilPassBases(int lightingMode, bool dualLightmaps, int bases[2]);

// What the deferred loop's files share.
enum DeferredBuiltinSlots
{
    kDeferredVectorLightmapFade = 41,
    kDeferredVectorLightShadowData = 46,
    kDeferredVectorShadowFadeCenterAndType = 55,
    kDeferredMatrixLightMatrix = 14,
};
class GfxDevice;
struct RenderSurfaceBase;
void SetDeferredBuiltinVector(GfxDevice& device, int index, const Vector4f& value);
// An internal shader the device supports, by name (through the camera render services); null
// when missing.
Shader* FindDeferredInternalShader(const char* name);
// A point-filtered, created temporary texture; null when none can be had.
RenderTexture* TakeDeferredTemporary(int width, int height, int depthFormat, int colorFormat, std::uint32_t flags);
// Makes the texture's colour surface current with another texture's depth surface.
void SetActiveColorWithDepth(RenderTexture* colorTexture, RenderSurfaceBase* depth, std::uint32_t flags);

// Creates the shared materials of the deferred path on first use; they live for the process.
// Exposed so tests can count draws with them.
Material* GetPrePassLightingMaterial();
