#pragma once

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Lighting/ShadowSetup.h"

class Camera;
class RenderTexture;
class Shader;
struct ActiveLight;
struct ShadowCullData;

// What receivers need of a rendered shadow map: world-to-shadow matrices per cascade (zero beyond
// the count; identity for a cascade that drew nothing), split distances and split spheres (center,
// squared radius). The render loops bind the map, set _World2Shadow from cascade 0 and the rest
// through SetCascadeShadowConstants.
struct ShadowMapOutput
{
    int cascadeCount = 1;
    Matrix4x4f worldToShadow[kMaxShadowCascades];
    float splitDistances[5] = {};
    Vector4f splitSpheres[kMaxShadowCascades];
};

// How the render loop wants casters found: lightmapped renderers left out, and a replacement
// shader's caster pass used in place of each material's.
struct ShadowMapRequest
{
    bool skipLightmapped = false;
    Shader* replacementShader = nullptr;
};

// Renders the light's shadow map for the camera: a cube for a point light, one depth map for a
// spot light, one map of 1, 2 or 4 cascade tiles for a directional light. Answers a temporary
// render texture (the caller releases it to the temporary pool) or null when the light gets no
// shadows: no casters, no memory for a map of more than 4 texels, a point light without cube-map
// render targets, or a light that cannot cast. The device's render target, viewport and matrices
// are as before when it returns. Main thread.
RenderTexture* RenderLightShadowMap(const ActiveLight& light, Camera& camera, const ShadowCullData& cullData,
                                    const MinMaxBounds& receiverBounds, ShadowMapOutput& out,
                                    const ShadowMapRequest& request = ShadowMapRequest());
