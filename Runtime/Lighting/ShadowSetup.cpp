/*
 * Works out the numbers and shader state that shadow maps are drawn and sampled with: map sizes,
 * cascade splits, light view and projection matrices, fade terms and caster sort keys. Most
 * functions compute from their arguments alone; the keyword setters and SetCascadeShadowConstants
 * instead write global keywords and the device's builtin values, which stay set until written
 * again. Spot lights and cascades share one path for sampling, projection times view, then
 * ShadowBiasMatrix to reach texture coordinates. ComputeCascadeSplits fills all five distances
 * because SetCascadeShadowConstants reads all five whatever the cascade count. Degenerate input
 * mostly ends in a neutral result rather than NaN matrices.
 */
#include "Runtime/Lighting/ShadowSetup.h"

#include "Runtime/Foundation/Math/FrustumGeometry.h"
#include "Runtime/Foundation/Math/PolygonClipping.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Textures/TextureFormat.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Values handed to the keyword mask's Enable and Disable. SetNoShadowKeywords loops from Depth to
// Native, so these must stay consecutive, with Off outside that range.
enum ShadowKeyword
{
    kKeywordShadowsOff = 5,
    kKeywordShadowsDepth = 6,
    kKeywordShadowsScreen = 7,
    kKeywordShadowsCube = 8,
    kKeywordShadowsSoft = 9,
    kKeywordShadowsSplitSpheres = 10,
    kKeywordShadowsNative = 11,
};

constexpr int kVectorLightShadowData = 46;
constexpr int kVectorLightSplitsNear = 48;
constexpr int kVectorLightSplitsFar = 49;
// First of a run of slots, one per cascade. Four cascades take 50 to 53, directly before the
// squared radii at 54, so neither index can move alone.
constexpr int kVectorShadowSplitSpheres0 = 50;
constexpr int kVectorShadowSplitSqRadii = 54;
// Slot of cascade 1; cascades 2 and 3 follow at 7 and 8. Cascade 0 has no slot in this run.
constexpr int kMatrixWorldToShadow1 = 6;

// Values of 1 or less give 1, and an exact power stays as it is: 300 gives 512, 512 gives 512. The
// 2^30 bound stops the shift before it reaches the sign bit.
int NextPowerOfTwo(int value)
{
    int result = 1;
    while (result < value && result < (1 << 30))
        result <<= 1;
    return result;
}

void SetKeyword(ShaderKeywordMask& keywords, int keyword, bool on)
{
    if (on)
        keywords.Enable(keyword);
    else
        keywords.Disable(keyword);
}

void SetVector(int index, const Vector4f& value)
{
    float* v = GetGfxDevice().GetBuiltinValues().vectors[index];
    v[0] = value.x;
    v[1] = value.y;
    v[2] = value.z;
    v[3] = value.w;
}

// A size from pixels: truncated, rounded up to a power of two, divided by 2 to the shift.
int ShiftedPowerOfTwo(float pixels, int shift)
{
    // The cast to int below is undefined for NaN or values out of range, so non-finite sizes
    // become 0 and large ones stop at 2^30.
    const float limited = std::isfinite(pixels) ? std::clamp(pixels, 0.0f, 1073741824.0f) : 0.0f;
    // Rounding comes before the shift: 300 pixels with shift 1 give 512, then 256. Small sizes can
    // shift down to 0, which callers raise to their own minimum.
    return NextPowerOfTwo(static_cast<int>(limited)) >> shift;
}

// The box the points span across the light's right and up axes: its centre and size.
void ExtentAcross(const Vector3f* points, std::size_t count, const Vector3f& right, const Vector3f& up, float& centerX,
                  float& centerY, float& width, float& height)
{
    // With no points these infinities survive and the width comes out as minus infinity, so a
    // caller must have points or reject such a size.
    float minX = kInfinity, maxX = -kInfinity, minY = kInfinity, maxY = -kInfinity;
    for (std::size_t i = 0; i < count; ++i)
    {
        minX = std::min(minX, Vector3f::Dot(points[i], right));
        maxX = std::max(maxX, Vector3f::Dot(points[i], right));
        minY = std::min(minY, Vector3f::Dot(points[i], up));
        maxY = std::max(maxY, Vector3f::Dot(points[i], up));
    }
    centerX = (minX + maxX) * 0.5f;
    centerY = (minY + maxY) * 0.5f;
    width = maxX - minX;
    height = maxY - minY;
}
} // namespace

// All conditions must hold together: a device without cube-map render targets answers false even
// if only spot or directional maps would be drawn.
bool ShadowsSupported()
{
    const GraphicsCaps& caps = gGraphicsCaps;
    return caps.hasRenderToTexture && caps.SupportsRenderTextureFormat(kRTFormatDepth) && caps.shaderLevel >= 20 &&
           caps.hasRenderToCubemap && caps.npotRenderTextures == 2;
}

void SetNoShadowKeywords()
{
    ShaderKeywordMask& keywords = GetGlobalShaderKeywords();
    keywords.Enable(kKeywordShadowsOff);
    for (int keyword = kKeywordShadowsDepth; keyword <= kKeywordShadowsNative; ++keyword)
        keywords.Disable(keyword);
}

ShadowDeviceFlags GetShadowDeviceFlags()
{
    ShadowDeviceFlags flags;
    flags.nativeShadowMaps = gGraphicsCaps.hasNativeShadowMaps;
    flags.noNativeShadowMapsForSpotLights = gGraphicsCaps.noNativeShadowMapsForSpotLights;
    flags.noShadowMapFiltering = gGraphicsCaps.noShadowMapFiltering;
    // The capability record keeps no field for the screen-space/bilinear flag yet: no back end
    // here sets it.
    flags.noNativeScreenSpaceBilinearHard = false;
    return flags;
}

// Picks exactly one of the screen, cube and depth keywords. The mask is global and keeps the
// previous light's choice, so every branch also switches off the two it does not use.
void SetShadowKeywords(int lightType, int shadowType, bool screenSpace, bool softAllowed, bool stableFit,
                       const ShadowDeviceFlags& device)
{
    ShaderKeywordMask& keywords = GetGlobalShaderKeywords();
    keywords.Disable(kKeywordShadowsOff);
    // Cleared up front because the point light branch never touches it; without this a cube map
    // could inherit the native keyword from an earlier light.
    keywords.Disable(kKeywordShadowsNative);
    SetKeyword(keywords, kKeywordShadowsSoft, shadowType == kShadowsSoft && softAllowed);
    SetKeyword(keywords, kKeywordShadowsSplitSpheres,
               lightType == kLightDirectional && shadowType != kShadowsNone && stableFit);
    if (screenSpace)
    {
        keywords.Enable(kKeywordShadowsScreen);
        keywords.Disable(kKeywordShadowsCube);
        keywords.Disable(kKeywordShadowsDepth);
        SetKeyword(keywords, kKeywordShadowsNative, device.nativeShadowMaps && !device.noNativeScreenSpaceBilinearHard);
    }
    else if (lightType == kLightPoint)
    {
        keywords.Enable(kKeywordShadowsCube);
        keywords.Disable(kKeywordShadowsDepth);
        keywords.Disable(kKeywordShadowsScreen);
    }
    else
    {
        keywords.Enable(kKeywordShadowsDepth);
        keywords.Disable(kKeywordShadowsCube);
        keywords.Disable(kKeywordShadowsScreen);
        const bool spotWithoutNative = lightType == kLightSpot && device.noNativeShadowMapsForSpotLights;
        SetKeyword(keywords, kKeywordShadowsNative, device.nativeShadowMaps && !spotWithoutNative);
    }
}

void ComputeCascadeSplits(float nearDistance, float farDistance, int count, float distances[5], float fractions[5])
{
    // Any count other than 2 or 4 is treated as 1, which also keeps the index into fractions
    // within its five entries.
    count = count == 2 || count == 4 ? count : 1;
    fractions[0] = 0.0f;
    fractions[count] = 1.0f;
    if (count == 2)
        fractions[1] = 1.0f / 3.0f;
    else if (count == 4)
    {
        // Each cascade is twice as deep as the one before, in the ratio 1:2:4:8. From 0 to 150 the
        // borders lie at 0, 10, 30, 70 and 150.
        fractions[1] = 1.0f / 15.0f;
        fractions[2] = 3.0f / 15.0f;
        fractions[3] = 7.0f / 15.0f;
    }
    for (int i = 0; i <= count; ++i)
        distances[i] = nearDistance + (farDistance - nearDistance) * fractions[i];
    // Near plus the difference can round to slightly off the far distance, so the last border is
    // set exactly.
    distances[count] = farDistance;
    // Entries past the last cascade still reach the shaders, so they get growing values beyond the
    // far distance: one cascade ending at 100 is followed by 110, 121 and 133.1.
    for (int i = count + 1; i < 5; ++i)
    {
        distances[i] = distances[i - 1] * 1.1f;
        fractions[i] = fractions[i - 1] * 1.1f;
    }
}

int ComputeShadowMapSize(const ActiveLight& light, const ShadowMapSizeInputs& inputs)
{
    // Resolution 3 keeps the full size and each step down halves it, to an eighth at 0. Values
    // outside 0 to 3 are clamped.
    const int shift = 3 - std::clamp(inputs.resolution, 0, 3);
    const bool plentyOfMemory = inputs.videoMemoryMB >= 480.0f;
    switch (light.lightType)
    {
    case kLightDirectional:
    {
        const float largest = std::trunc(std::max(inputs.viewportWidth, inputs.viewportHeight));
        const int size = ShiftedPowerOfTwo(std::trunc(largest * 3.8f), shift);
        // The inner max keeps the upper limit from falling below 32 when the device's texture
        // limit is tiny, since std::clamp needs ordered bounds. A 1920 pixel viewport gives 7296,
        // rounded to 8192; at resolution 3 that is cut to 4096, or to 2048 below 480 MB.
        return std::clamp(size, 32, std::max(32, std::min(plentyOfMemory ? 4096 : 2048, inputs.maxTextureSize)));
    }
    case kLightSpot:
    {
        // The light's screen rectangle is scaled by the viewport and its longer side in pixels
        // decides the size. A side of 300 pixels doubles to 600 and rounds to 1024; resolution 2
        // then halves it to 512.
        const float covered = std::max(light.screenRect.width * inputs.viewportWidth,
                                       light.screenRect.height * inputs.viewportHeight);
        const int size = ShiftedPowerOfTwo(std::trunc(2.0f * covered), shift);
        return std::clamp(size, 16, std::max(16, std::min(plentyOfMemory ? 2048 : 1024, inputs.maxTextureSize)));
    }
    case kLightPoint:
    {
        const float covered = std::max(light.screenRect.width * inputs.viewportWidth,
                                       light.screenRect.height * inputs.viewportHeight);
        const int size = ShiftedPowerOfTwo(covered, shift);
        return std::clamp(size, 16, std::max(16, std::min(plentyOfMemory ? 1024 : 512, inputs.maxCubeMapSize)));
    }
    default:
        return 128;
    }
}

ShadowFade ComputeShadowFade(const Vector3f& cameraPosition, float farClip, float shadowDistance,
                             float shadowStrength, const Vector3f* fadeSphereCenter, float fadeSphereRadius)
{
    ShadowFade fade;
    float radius = std::min(farClip, shadowDistance);
    Vector3f center = cameraPosition;
    float type = 0.0f;
    if (fadeSphereCenter != nullptr)
    {
        center = *fadeSphereCenter;
        radius = fadeSphereRadius;
        type = 1.0f;
    }
    fade.fadeCenterAndType = Vector4f(center.x, center.y, center.z, type);
    // The fade covers the last fifth of the shadow distance. With z and w of lightShadowData, d *
    // z + w rises from 0 to 1 there: for a distance of 100 and a farther far plane, z is 0.05 and
    // w is -4, giving 0 at 80 and 1 at 100. With a fade sphere the ramp ends at its radius
    // instead.
    const float fadeLength = 0.2f * shadowDistance;
    // No fade without a distance to fade over (a shadow distance of 0 included).
    if (!(radius > 0.0f) || !(fadeLength > 0.0f))
        fade.lightShadowData = Vector4f(1.0f - shadowStrength, std::numeric_limits<float>::infinity(), 0.0f, 1.0f);
    else if (std::isinf(fadeLength))
        // An endless distance: the limits of the finite values, where the terms below give inf / inf.
        fade.lightShadowData = Vector4f(1.0f - shadowStrength, 0.0f, 0.0f, 1.0f);
    else
        fade.lightShadowData = Vector4f(1.0f - shadowStrength, farClip / shadowDistance, 1.0f / fadeLength,
                                        -(radius - fadeLength) / fadeLength);
    return fade;
}

// Starts at cascade 1; matrices[0] is not written here and has to be set separately. All five
// distances and every sphere must hold defined values even when fewer cascades are in use.
void SetCascadeShadowConstants(const Matrix4x4f matrices[kMaxShadowCascades], const float distances[5],
                               const Vector4f spheres[kMaxShadowCascades])
{
    BuiltinShaderValues& values = GetGfxDevice().GetBuiltinValues();
    for (int i = 1; i < kMaxShadowCascades; ++i)
        values.matrices[kMatrixWorldToShadow1 + i - 1] = matrices[i];
    SetVector(kVectorLightSplitsNear, Vector4f(distances[0], distances[1], distances[2], distances[3]));
    // The same distances moved on by one entry, so component i of the near and far vectors
    // together bound cascade i.
    SetVector(kVectorLightSplitsFar, Vector4f(distances[1], distances[2], distances[3], distances[4]));
    for (int i = 0; i < kMaxShadowCascades; ++i)
        SetVector(kVectorShadowSplitSpheres0 + i, spheres[i]);
    SetVector(kVectorShadowSplitSqRadii, Vector4f(spheres[0].w, spheres[1].w, spheres[2].w, spheres[3].w));
}

// Faces run +x, -x, +y, -y, +z, -z. The third row of each is the negated face direction because
// the view looks down its negative z axis: face 0 has (-1, 0, 0) and so looks along +x. The
// translation brings the light to the origin.
Matrix4x4f PointLightFaceView(int face, const Vector3f& lightPosition)
{
    static const Vector3f kRows[6][3] = {
        {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}}, {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
        {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},   {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
        {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}},  {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
    };
    const Vector3f* rows = kRows[std::clamp(face, 0, 5)];
    Matrix4x4f view;
    view.SetRows(rows[0], rows[1], rows[2]);
    view.SetPosition(Vector3f(-Vector3f::Dot(rows[0], lightPosition), -Vector3f::Dot(rows[1], lightPosition),
                              -Vector3f::Dot(rows[2], lightPosition)));
    return view;
}

// Maps -1..1 to 0..1 on x, y and z. The offset sits in the fourth column, so it is scaled by w and
// still comes out as 0.5 after a perspective divide.
Matrix4x4f ShadowBiasMatrix()
{
    Matrix4x4f bias;
    bias.SetIdentity();
    for (int i = 0; i < 3; ++i)
    {
        bias.Get(i, i) = 0.5f;
        bias.Get(i, 3) = 0.5f;
    }
    return bias;
}

SpotShadowMatrices ComputeSpotShadowMatrices(const Light& light)
{
    SpotShadowMatrices out;
    Matrix4x4f flip;
    // The light shines along its local +z while the projection expects a view looking down -z, so
    // z is negated after the world-to-local transform.
    flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    MatrixProduct4x4(flip, light.GetWorldToLocalMatrix(), out.view);
    // The near plane is a fixed share of the range, so the ratio of far to near is 25 for every
    // spot light: a range of 10 gives 0.4 to 10.
    out.nearDistance = 0.04f * light.GetRange();
    out.farDistance = light.GetRange();
    out.projection.SetPerspectiveCotangent(light.GetCotanHalfSpotAngle(), out.nearDistance, out.farDistance);
    Matrix4x4f projectionView;
    MatrixProduct4x4(out.projection, out.view, projectionView);
    MatrixProduct4x4(ShadowBiasMatrix(), projectionView, out.worldToShadow);
    return out;
}

int ChooseShadowCascadeCount(int lightType, bool orthographicCamera, int renderer, int qualityCascades)
{
    if (lightType != kLightDirectional || orthographicCamera)
        return 1;
    if (renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES30)
        return 1;
    return qualityCascades == 2 || qualityCascades == 4 ? qualityCascades : 1;
}

// Ranges above 1 share a near distance of 0.01; shorter ones scale down, so 0.5 gives 0.005. The
// far distance lies 1% past the range.
void PointShadowNearFar(float range, float& nearDistance, float& farDistance)
{
    nearDistance = std::min(0.01f * range, 0.01f);
    farDistance = 1.01f * range;
}

// Halves both sides until the map fits in 30% of the video memory not yet in use. The sides are
// changed in place even when the answer is false, which means one of them reached 4 or less. With
// 256 MB, 56 MB in use and 4 bytes per texel, the budget is 61440 KB: 4096 square needs 98304 KB,
// 2048 square needs 24576 KB and is kept.
bool FitShadowMapToMemory(int& width, int& height, int bytesPerTexel, bool cube, float videoMemoryMB,
                          std::uint64_t renderTextureBytesInUse)
{
    const double budgetKB =
        (static_cast<double>(videoMemoryMB) * 1024.0 - static_cast<double>(renderTextureBytesInUse / 1024)) * 0.3;
    while (width > 4 && height > 4)
    {
        const double texels = static_cast<double>(width) * height;
        // Two extra bytes per texel are counted once, not per cube face.
        const double bytes = texels * bytesPerTexel * (cube ? 6.0 : 1.0) + texels * 2.0;
        if (bytes / 1024.0 < budgetKB)
            break;
        width /= 2;
        height /= 2;
    }
    return width > 4 && height > 4;
}

// Packs a key that compares as one integer: renderer value in the top 16 bits, transform type in
// the next 2, depth in the low 14. Value 2, type 1 and depth 0.5 give 0x25FFF. Depth therefore
// only orders casters that agree in the other two.
std::uint32_t ShadowCasterSortWord(std::uint16_t rendererValue, int transformType, float depth)
{
    const float clamped = std::isnan(depth) ? 0.0f : std::clamp(depth, 0.0f, 1.0f);
    const std::uint32_t depthBits = static_cast<std::uint32_t>(clamped * 16383.0f) & 0x3fffu;
    return (static_cast<std::uint32_t>(rendererValue) << 16) | ((static_cast<std::uint32_t>(transformType) & 3u) << 14) |
           depthBits;
}

// A centre that projects to NaN counts as depth 0, so the result stays within the 0 to 1 that
// ShadowCasterSortWord packs.
float ShadowCasterDepth(const Matrix4x4f& projectionView, const Vector3f& center)
{
    Vector3f projected;
    projectionView.ProjectPoint(center, projected);
    return std::isnan(projected.z) ? 0.0f : std::clamp(projected.z, 0.0f, 1.0f);
}

// Fits one light-space box around a slice of the camera frustum: size across the light from the
// slice, depth along it from depthBounds. The fit starts with harmless matrices, and only the end
// clears the empty flag, so each early return leaves a usable placeholder.
CascadeFit FitCascade(const CascadeFitInputs& inputs)
{
    CascadeFit fit;
    fit.view.SetIdentity();
    fit.projection.SetOrtho(-1.0f, 1.0f, -1.0f, 1.0f, 0.1f, 10.0f);
    fit.worldToShadow.SetIdentity();
    const float depthRange = inputs.cameraFar - inputs.cameraNear;
    // Share of the camera's depth range that shadows reach. With near 1, far 101, shadow distance
    // 51 and factor 1 it is 0.5, and a cascade ending at fraction 1 then has its splitFar at 51.
    const float usable = (inputs.distanceFactor * inputs.shadowDistance - inputs.cameraNear) / depthRange;
    // Written as a negated comparison so that NaN, as from an empty depth range, is turned away
    // too.
    if (!(usable > 0.00001f) || !std::isfinite(usable) || !inputs.depthBounds.IsValid())
        return fit;

    Vector3f slice[8];
    GetFrustumSlice(inputs.cameraCorners, inputs.fraction0 * usable, inputs.fraction1 * usable, slice);
    fit.splitNear = inputs.cameraNear + inputs.fraction0 * usable * depthRange;
    fit.splitFar = inputs.cameraNear + inputs.fraction1 * usable * depthRange;

    const Vector3f right = Quaternionf::RotateVector(inputs.lightRotation, Vector3f::xAxis);
    const Vector3f up = Quaternionf::RotateVector(inputs.lightRotation, Vector3f::yAxis);
    const Vector3f forward = Quaternionf::RotateVector(inputs.lightRotation, Vector3f::zAxis);

    float centerX, centerY, width, height;
    if (inputs.projection == kShadowProjectionStableFit)
    {
        // The sphere around the slice keeps its radius when the camera turns or moves, so the
        // map's texel size stays constant and snapping to whole texels can hold the edges still.
        Vector3f center;
        float radius;
        BoundingSphereOfFrustumCorners(slice, center, radius);
        const float centerDepth = Vector3f::Dot(center - inputs.cameraPosition, inputs.viewDirection);
        // The sphere reaches past the slice, so the split end becomes its farthest depth along the
        // view, capped at the shadow distance: centre depth 12 and radius 15 give 27.
        fit.splitFar = std::min(std::fabs(centerDepth) + radius, inputs.shadowDistance);
        fit.sphereCenter = center;
        fit.sphereRadius = radius;
        centerX = Vector3f::Dot(center, right);
        centerY = Vector3f::Dot(center, up);
        width = height = 2.0f * radius;
    }
    else if (inputs.projection == kShadowProjectionCloseFit)
    {
        std::vector<Vector3f> points;
        ClipBoxToVolume(slice, forward, inputs.receiverBounds, points);
        // No part of the receivers' box is left for this cascade, so there is nothing to fit. The
        // split distances set above remain valid.
        if (points.empty())
            return fit;
        ExtentAcross(points.data(), points.size(), right, up, centerX, centerY, width, height);
    }
    else
    {
        ExtentAcross(slice, 8, right, up, centerX, centerY, width, height);
    }
    // Turns away NaN, zero and endless sizes before they become texel sizes and projection bounds.
    if (!(width > 0.0f) || !(height > 0.0f) || !std::isfinite(width) || !std::isfinite(height))
        return fit;

    // Depth: half the extent along the light of everything that casts or receives.
    Vector3f boxCorners[8];
    inputs.depthBounds.GetVertices(boxCorners);
    float minZ = kInfinity, maxZ = -kInfinity;
    for (const Vector3f& corner : boxCorners)
    {
        minZ = std::min(minZ, Vector3f::Dot(corner, forward));
        maxZ = std::max(maxZ, Vector3f::Dot(corner, forward));
    }
    // The floor keeps the near and far planes apart when the box is flat along the light.
    const float halfDepth = std::max((maxZ - minZ) * 0.5f, 0.0001f);
    Vector3f center = right * centerX + up * centerY + forward * ((minZ + maxZ) * 0.5f);
    // Whole texels only, so that a moving camera does not make the edges crawl.
    center = center - right * std::fmod(Vector3f::Dot(center, right), width / static_cast<float>(inputs.mapWidth));
    // The remainder to a whole texel is removed. A height of 20 over 1000 texels makes texels of
    // 0.02, so a centre at 3.537 moves to 3.52.
    center = center - up * std::fmod(Vector3f::Dot(center, up), height / static_cast<float>(inputs.mapHeight));
    // Placing the eye 1.1 half depths behind the centre puts the box between 0.1 and 2.1 of them,
    // inside the planes at 0.1 and 2.2. For a half depth of 50 the box spans 5 to 105 and the
    // planes lie at 5 and 110.
    const Vector3f eye = center - forward * (1.1f * halfDepth);

    fit.projectionNear = 0.1f * halfDepth;
    fit.projectionFar = 2.2f * halfDepth;
    fit.projection.SetOrtho(-width * 0.5f, width * 0.5f, -height * 0.5f, height * 0.5f, fit.projectionNear,
                            fit.projectionFar);
    const Vector3f back = -forward;
    fit.view.SetRows(right, up, back);
    fit.view.SetPosition(
        Vector3f(-Vector3f::Dot(right, eye), -Vector3f::Dot(up, eye), -Vector3f::Dot(back, eye)));
    Matrix4x4f projectionView;
    MatrixProduct4x4(fit.projection, fit.view, projectionView);
    // Covers 0 to 1 over this cascade's own box; no tile offset within a shared map is included.
    MatrixProduct4x4(ShadowBiasMatrix(), projectionView, fit.worldToShadow);
    fit.empty = false;
    return fit;
}

// A wider view gives a smaller factor: 60 degrees give about 0.267, 180 or more give 0. NaN counts
// as 0.
float ShadowFadeSphereFactor(float fieldOfView)
{
    const float share = 1.0f - fieldOfView / 180.0f;
    return 0.4f * (std::isnan(share) ? 0.0f : std::clamp(share, 0.0f, 1.0f));
}

// Finds the depth x at which a frustum corner, g * x from the eye, touches a sphere of radius 1 -
// v centred v ahead of it. That is the larger root of g²x² - 2vx + v² = (1 - v)². With v = 0 and g
// = 1.25 it is 0.8; with g = 1 it is 1 for v up to 1.
float StableFitDistanceFactor(float fadeFactor, float farCornerRatio)
{
    const float v = fadeFactor;
    const float g = farCornerRatio;
    if (!(g > 0.0f) || !std::isfinite(g) || !std::isfinite(v))
        return 1.0f;
    const float g2 = g * g;
    const float root = (1.0f - v) * (1.0f - v) * g2 - v * v * g2 + v * v;
    // No real solution, or NaN, falls back to the unshortened distance.
    if (!(root >= 0.0f))
        return 1.0f;
    return (std::sqrt(root) + v) / g2;
}
