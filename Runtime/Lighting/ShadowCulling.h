#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Math/Vector3.h"

#include <cstdint>

class Camera;
class Light;
class Material;
class Shader;
struct CullingOutput;
struct SceneEntry;

// What one camera's view says about shadows for a frame: how far they reach, where casters may be,
// and the camera's layer culling. Built during the camera's cull and read by shadow rendering.
struct ShadowCullData
{
    Camera* camera = nullptr;
    // The inverse of the culling matrix, the culling matrix and the camera's own world-to-clip.
    Matrix4x4f cameraClipToWorld;
    Matrix4x4f cameraWorldToClip;
    Matrix4x4f actualWorldToClip;
    float layerCullDistances[32] = {};
    Vector3f eyePosition;
    // Where the camera looks, unit length.
    Vector3f viewDirection{0.0f, 0.0f, 1.0f};
    float viewWidth = 0.0f;
    float viewHeight = 0.0f;
    // Added to a view distance, the distance term of a far-type plane at that distance.
    float shadowCullPlaneOffset = 0.0f;
    // Far plane at the camera's far clip (what is in view); far plane at the shadow distance.
    Plane cameraCullPlanes[6];
    Plane shadowCullPlanes[6];
    Vector3f shadowFadeCenter;
    float shadowFadeRadius = 1e15f;
    float shadowFadeRadiusSquared = 1e30f;
    bool useShadowFadeSphere = false;
    float shadowDistance = 0.0f;
    float projectionNear = 0.3f;
    float projectionFar = 1000.0f;
    float farPlaneScale = 1.0f;
    bool layerCullSpherical = false;
    // The camera's cull this record belongs to (node lists, occlusion result); may be null.
    const CullingOutput* cullingOutput = nullptr;
};

// The camera's view of shadows: what its quality level and camera give, the culling matrix
// rebuilt from the camera's own projection when a script's matrix is not a plain frustum.
// stableFit and qualityShadowDistance are the current quality level's.
void BuildShadowCullData(Camera& camera, const Vector3f& cameraPosition, const CullingOutput* output, bool stableFit,
                         float qualityShadowDistance, ShadowCullData& out);
// The same with the current quality level.
void BuildShadowCullData(Camera& camera, const Vector3f& cameraPosition, const CullingOutput* output,
                         ShadowCullData& out);

// The stable fit's fade sphere: in front of the camera by a share of the shadow distance that
// grows as the field of view narrows. False (nothing written) without stable fit.
bool ComputeShadowFadeSphere(bool stableFit, const Vector3f& cameraPosition, const Vector3f& viewDirection,
                             float fieldOfView, float farClip, float qualityShadowDistance, Vector3f& center,
                             float& distance);
bool ComputeShadowFadeSphere(Camera& camera, Vector3f& center, float& distance);

// Which renderers may cast: the layers (camera's and light's masks), lightmapped ones skipped on
// request, and the camera's per-layer cull distances.
struct ShadowCasterFilter
{
    const ShadowCullData* cullData = nullptr;
    std::uint32_t layerMask = 0xFFFFFFFFu;
    bool skipLightmapped = false;
};
bool IsShadowCasterCandidate(const ShadowCasterFilter& filter, const SceneEntry& node, const AABB& bounds);

enum
{
    kMaxCasterVolumePlanes = 10,
};

// The planes of the region where a caster may throw a shadow into the frustum: the frustum planes
// the light lies inside of, and planes through the silhouette edges and the light. excluded[i]
// leaves plane i out (null: none). Answers the count (at most 10).
int BuildCasterVolume(const Plane frustum[6], const Vector3f& cameraPosition, const Vector3f& lightPositionOrDirection,
                      bool directional, const bool* excluded, Plane out[kMaxCasterVolumePlanes]);

// One shadow-casting material of a caster.
struct ShadowCasterPassRecord
{
    int subsetIndex = 0;
    int passIndex = 0;
    Shader* shader = nullptr;
    Material* material = nullptr;
};

struct ShadowCasterEntry
{
    const SceneEntry* node = nullptr;
    AABB worldBounds;
    int passBegin = 0;
    int passEnd = 0;
    // Bit i: the caster touches cascade i.
    std::uint32_t cascadeMask = 1;
};

struct ShadowCasters
{
    dynamic_array<ShadowCasterEntry> entries;
    dynamic_array<ShadowCasterPassRecord> passes;
    // Directional lights: the bounds of the casters the camera sees.
    MinMaxBounds visibleCasterBounds;
};

// The renderers of the camera's cull that can cast into the light's map, with their shadow-caster
// passes (a replacement shader, when given, in place of each material's). With a pass key and a
// replacement shader, materials whose replacement lacks the keyed pass are skipped.
void CullShadowCasters(const Light& light, const ShadowCullData& cullData, bool skipLightmapped, ShadowCasters& out,
                       Shader* replacementShader = nullptr);

// What cascade assignment knows of one cascade.
struct CascadeBounds
{
    float splitNear = 0.0f;
    float splitFar = 0.0f;
    Vector3f sphereCenter;
    float sphereRadius = -1.0f;
};
// Which cascades each caster touches (directional lights): by the split spheres with stable fit,
// by each cascade's caster volume when there is more than one. Nothing for one close-fit cascade.
void AssignCastersToCascades(ShadowCasters& casters, const CascadeBounds* cascades, int cascadeCount,
                             const Vector3f& lightRight, const Vector3f& lightUp, const Vector3f& lightForward,
                             bool stableFit, const ShadowCullData& cullData);
