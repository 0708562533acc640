#pragma once

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"

#include <cstdint>

struct ActiveLight;
class Light;

enum
{
    kMaxShadowCascades = 4,
};

// The device allows shadows: render textures with the depth format, shader level 2.0 or higher,
// cube-map render textures and unrestricted non-power-of-two render textures.
bool ShadowsSupported();

// SHADOWS_OFF on, the six other shadow keywords off.
void SetNoShadowKeywords();

// What the device says about its shadow maps, read from its capabilities.
struct ShadowDeviceFlags
{
    bool nativeShadowMaps = false;
    // Screen-space shadows do not use native maps, and native maps filter bilinearly also for hard
    // shadows.
    bool noNativeScreenSpaceBilinearHard = false;
    bool noNativeShadowMapsForSpotLights = false;
    bool noShadowMapFiltering = false;
};
ShadowDeviceFlags GetShadowDeviceFlags();

// The shadow keywords of a light drawn with shadows. `stableFit` is the quality level's projection
// choice (1: stable fit).
void SetShadowKeywords(int lightType, int shadowType, bool screenSpace, bool softAllowed, bool stableFit,
                       const ShadowDeviceFlags& device);

// Split distances and fractions for the cascades between near and far; five of each, entries
// after the count growing by 10% so that lookups past the last split never match.
void ComputeCascadeSplits(float nearDistance, float farDistance, int count, float distances[5], float fractions[5]);

// What the map's size depends on besides the light.
struct ShadowMapSizeInputs
{
    float viewportWidth = 0.0f;
    float viewportHeight = 0.0f;
    // 0 low .. 3 very high.
    int resolution = 0;
    float videoMemoryMB = 0.0f;
    int maxTextureSize = 4096;
    int maxCubeMapSize = 4096;
};
// Edge length in texels of the light's shadow map.
int ComputeShadowMapSize(const ActiveLight& light, const ShadowMapSizeInputs& inputs);

struct ShadowFade
{
    Vector4f lightShadowData;
    Vector4f fadeCenterAndType;
};
// The shadow-distance fade. With a fade sphere (stable fit) it fades around the sphere's center
// over its radius, else around the camera over min(far clip, shadow distance).
ShadowFade ComputeShadowFade(const Vector3f& cameraPosition, float farClip, float shadowDistance,
                             float shadowStrength, const Vector3f* fadeSphereCenter, float fadeSphereRadius);

// _World2Shadow1..3, the split distances and the split spheres (x, y, z, squared radius).
void SetCascadeShadowConstants(const Matrix4x4f matrices[kMaxShadowCascades], const float distances[5],
                               const Vector4f spheres[kMaxShadowCascades]);

// The view of cube face 0..5 of a point light at the position: the face looks along -z.
Matrix4x4f PointLightFaceView(int face, const Vector3f& lightPosition);

// Clip space to texture space: 0.5 scale and 0.5 offset on x, y and z.
Matrix4x4f ShadowBiasMatrix();

// A spot light's shadow view: looking down its cone from its position, perspective from the cone
// with near at 4% of the range and far at the range.
struct SpotShadowMatrices
{
    Matrix4x4f view;
    Matrix4x4f projection;
    // ShadowBiasMatrix x projection x view.
    Matrix4x4f worldToShadow;
    float nearDistance = 0.0f;
    float farDistance = 0.0f;
};
SpotShadowMatrices ComputeSpotShadowMatrices(const Light& light);

// Cascades are for directional lights seen in perspective: the quality level's count (1, 2 or 4;
// anything else counts as 1), except on OpenGL ES devices, which always draw one.
int ChooseShadowCascadeCount(int lightType, bool orthographicCamera, int renderer, int qualityCascades);

// A point light's cube-face projection planes: near = min(1% of the range, 0.01), far = 1.01 x
// the range (the faces' projection is a 90-degree perspective of aspect 1).
void PointShadowNearFar(float range, float& nearDistance, float& farDistance);

// Halves both edges of a shadow map while its estimated memory (bytes per texel, six faces for a
// cube, plus a 16-bit depth buffer) is not below 30% of the video memory that render textures
// leave free. False when an edge falls to 4 texels or less: the light then has no shadows.
bool FitShadowMapToMemory(int& width, int& height, int bytesPerTexel, bool cube, float videoMemoryMB,
                          std::uint64_t renderTextureBytesInUse);

// The order casters are drawn in within a cascade or face: the renderer's group value, then its
// transform type, then its depth (0..1, NaN as 0) in 14 bits.
std::uint32_t ShadowCasterSortWord(std::uint16_t rendererValue, int transformType, float depth);
// The caster's bounds center through the cascade's (or face's) projection x view: z / w in 0..1.
float ShadowCasterDepth(const Matrix4x4f& projectionView, const Vector3f& center);

enum ShadowProjection
{
    kShadowProjectionCloseFit = 0,
    kShadowProjectionStableFit = 1,
};

// What fitting one cascade of a directional light needs.
struct CascadeFitInputs
{
    // The camera frustum's corners (near face, then far face) and its clip distances.
    Vector3f cameraCorners[8];
    Vector3f cameraPosition;
    Vector3f viewDirection{0.0f, 0.0f, 1.0f};
    float cameraNear = 0.3f;
    float cameraFar = 1000.0f;
    float shadowDistance = 50.0f;
    // The shadow distance's factor: 1, or the stable fit's factor that keeps the last split
    // sphere inside the shadow distance.
    float distanceFactor = 1.0f;
    // The cascade's split fractions.
    float fraction0 = 0.0f;
    float fraction1 = 1.0f;
    Quaternionf lightRotation;
    int projection = kShadowProjectionStableFit;
    // Casters in view and receivers together: what the cascade's depth range must hold.
    MinMaxBounds depthBounds;
    // The receivers' bounds: what the close fit frames.
    MinMaxBounds receiverBounds;
    int mapWidth = 1024;
    int mapHeight = 1024;
};

struct CascadeFit
{
    bool empty = true;
    Matrix4x4f view;
    Matrix4x4f projection;
    Matrix4x4f worldToShadow;
    float splitNear = 0.0f;
    float splitFar = 0.0f;
    // The orthographic projection's depth range.
    float projectionNear = 0.1f;
    float projectionFar = 10.0f;
    // Stable fit only: the slice's bounding sphere.
    Vector3f sphereCenter;
    float sphereRadius = -1000000000.0f;
};

// Fits a light-space orthographic projection to the camera's depth slice. The stable fit uses the
// slice's bounding sphere and snaps to whole texels, so the map does not shimmer as the camera
// turns; the close fit frames only the receivers inside the slice (swept along the light), and is
// empty when none are; another projection value fits the slice's corners.
CascadeFit FitCascade(const CascadeFitInputs& inputs);

// The stable fit's fade factor of a camera's field of view: 0.4 x clamp(1 - fov / 180, 0, 1).
float ShadowFadeSphereFactor(float fieldOfView);
// The stable fit's factor on the shadow distance that keeps the last split sphere inside it, from
// the fade factor and the ratio of the distance to a far corner of the camera frustum to its far
// clip distance. 1 for a ratio that is not above 0 or not finite.
float StableFitDistanceFactor(float fadeFactor, float farCornerRatio);
