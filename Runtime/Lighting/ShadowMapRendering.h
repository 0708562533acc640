#pragma once

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Lighting/ShadowSetup.h"

class Camera;
class RenderTexture;
class Shader;
struct AABB;
struct ActiveLight;
struct CullingOutput;
struct ShadowCullData;
struct Vector3f;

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

// The render loops' shadow entries in the shape of their hook table, for whoever installs it.
// RenderShadowMapForCull renders the map of the cull's active light (index into its table) over
// the receivers' box, from the cull's shadow record, and keeps what the map's receivers need
// until ReleaseShadowMap hands the map back to the temporary pool.
RenderTexture* RenderShadowMapForCull(Camera& camera, const CullingOutput& output, int activeLightIndex,
                                      const Vector3f& receiverMin, const Vector3f& receiverMax,
                                      bool excludeLightmapped, Matrix4x4f& worldToShadow);
void ReleaseShadowMap(RenderTexture* map);
// The receivers' values of one light's map: the map as _ShadowMapTexture, _World2Shadow, the
// cascade constants of a directional map, a point light's position and range, the distance fade
// (its last two terms 0 when zeroFadeZW) and the four half-texel sampling offsets. A map that
// this code did not render (a screen-space shadow texture) takes the light of the last map.
void SetupShadowConstants(Camera& camera, int activeLightIndex, RenderTexture* map, const Matrix4x4f& worldToShadow,
                          bool zeroFadeZW);
// The box lies where shadows reach in the cull's view: within the fade sphere with stable fit,
// else inside the view planes cut at the shadow distance. False without a record.
bool IsInShadowRegion(void* shadowCulling, const AABB& worldBounds);
