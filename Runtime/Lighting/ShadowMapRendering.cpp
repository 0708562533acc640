/*
 * Renders a light's shadow casters into a temporary depth map and later hands the receiving
 * shaders the values they need to sample it. A cull asks for a map by light index; the light's
 * casters are collected, a map is taken from the pool, and the casters are drawn per cascade, per
 * cube face or once for a spot light. A successful result is recorded in file-level state, which
 * the constant setup reads by map, so render, set up and release must come in that order. Drawing
 * can run script code that destroys objects, so raw pointers are paired with instance IDs and
 * checked again after each report.
 */
#include "Runtime/Lighting/ShadowMapRendering.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/ScreenDrawing/SavedDeviceMatrices.h"
#include "Runtime/Foundation/Math/FiniteValues.h"
#include "Runtime/Foundation/Math/FrustumGeometry.h"
#include "Runtime/Foundation/Math/FrustumPlanes.h"
#include "Runtime/Foundation/Math/Intersection.h"
#include "Runtime/GfxDevice/BuiltinVectors.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/ShadowCulling.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/CullingSceneInterface.h"
#include "Runtime/Objects/Scene/Rendering/RenderableBase.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderDefinition.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"
#include "Runtime/Textures/TextureFormat.h"

#include "Runtime/Camera/Culling/SceneCulling.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr int kVectorLightPositionRange = 39;
constexpr int kVectorLightmapFade = 41;
// The four sample offsets take this slot and the three after it, 42 to 45, so the next free slot
// is 46.
constexpr int kVectorShadowOffsets0 = 42;
constexpr int kVectorReceiverShadowData = 46;
constexpr int kVectorLightShadowBias = 47;
constexpr int kVectorShadowFadeCenterAndType = 55;
constexpr int kMatrixWorldToShadow = 5;

// Near goes into y and far into z, while x and w stay zero. Without a global property sheet
// nothing is set.
void SetShadowProjectionParams(float nearDistance, float farDistance)
{
    static const FastPropertyName kName("_ShadowProjectionParams");
    if (ShaderPropertySheet* global = GetGlobalProperties())
        global->SetVector(kName, Vector4f(0.0f, nearDistance, farDistance, 0.0f));
}

void SetViewAndProjection(GfxDevice& device, const Matrix4x4f& view, const Matrix4x4f& projection)
{
    device.SetViewMatrix(view.GetPtr());
    device.SetProjectionMatrix(projection);
}

// One draw candidate: a caster paired with one of its shadow passes. The entry and pass fields
// index the ShadowCasters arrays, so those arrays must not change while keys are in use.
struct CasterKey
{
    std::uint32_t shaderKey;
    std::uint32_t sortWord;
    int entry;
    int pass;
    // Taken before the first pass: what is drawn, looked up again once a report destroyed anything.
    RenderableBase* renderable;
    // The renderable seen as an Object, or null when it is not one. A null here makes the liveness
    // test answer true.
    const Object* rendererObject;
    std::int32_t rendererID;
    std::int32_t materialID;
    std::int32_t shaderID;
};

// One without an instance ID is beyond any script's reach.
bool StillAlive(std::int32_t instanceID, const Object* object)
{
    return object == nullptr || instanceID == 0 || IsAlive(instanceID, object);
}

// IDs are read while the object is known to live, because asking a destroyed object for its ID
// would read freed memory.
std::int32_t InstanceIDOrZero(const Object* object)
{
    return object != nullptr ? object->GetInstanceID() : 0;
}

// Each pass and draw of a caster may report, and the report runs the script's log handler, which
// may destroy casters, their materials, the light or the map drawn into. Once anything was destroyed
// the drawing looks again: destroyed casters and materials are left out, and the drawing ends when
// the light or the map is gone.
class CasterDrawWatch
{
public:
    // The destruction count is taken here, so only what is destroyed after construction is
    // noticed. Build the watch while both the light and the map are alive.
    CasterDrawWatch(const Light& light, const RenderTexture& map)
        : m_Light(&light), m_LightID(light.GetInstanceID()), m_Map(&map), m_MapID(map.GetInstanceID()),
          m_Seen(GetUnregisteredObjectCount())
    {
    }
    // True when anything was destroyed since the last look.
    bool Look()
    {
        // Comparing one global counter keeps the usual case cheap: the ID lookups run only when
        // the count has changed since the last look.
        const std::uint64_t now = GetUnregisteredObjectCount();
        if (now == m_Seen)
            return false;
        m_Seen = now;
        // Once set, the flag stays set, so a later look cannot revive a drawing whose light or map
        // is gone.
        m_Ended = m_Ended || !StillAlive(m_LightID, m_Light) || !StillAlive(m_MapID, m_Map);
        return true;
    }
    bool Ended() const { return m_Ended; }

private:
    const Light* m_Light;
    std::int32_t m_LightID;
    const RenderTexture* m_Map;
    std::int32_t m_MapID;
    std::uint64_t m_Seen;
    bool m_Ended = false;
};

// Works from the IDs stored in the key, so neither the renderer, the material nor the shader has
// to be alive when this is called.
bool CasterStillDrawn(const CasterKey& key, const ShadowCasterPassRecord& pass)
{
    return StillAlive(key.rendererID, key.rendererObject) && StillAlive(key.materialID, pass.material) &&
           StillAlive(key.shaderID, pass.shader);
}

int ActiveSubShader(Shader* shader)
{
    ShaderDefinition* definition = shader != nullptr ? shader->GetShaderDefinition() : nullptr;
    if (definition == nullptr || definition->GetSubShaderCount() == 0)
        return 0;
    // The clamp keeps the index usable: with three subshaders, -1 becomes 0 and 5 becomes 2. A
    // shader without a definition or without subshaders has already answered 0.
    return std::clamp(definition->GetActiveSubShaderIndex(), 0, definition->GetSubShaderCount() - 1);
}

// Draws the casters that pass the test (null: all), sorted by shader key and then by sort word so
// that equal materials run together and each runs front to back; a pass is set only when the
// material, its shader key or the sort word's group changes. Answers the number of draws.
int DrawCasters(const ShadowCasters& casters, const Matrix4x4f& projectionView, std::uint32_t cascadeBit,
                const Plane* planes, int planeCount, bool useReplacement, CasterDrawWatch& watch)
{
    dynamic_array<CasterKey> keys(kMemTempAlloc);
    for (int e = 0; e < static_cast<int>(casters.entries.size()); ++e)
    {
        const ShadowCasterEntry& entry = casters.entries[e];
        // A caller that passes ~0u accepts any entry with at least one bit set, which is how spot
        // and point lights ignore cascades. A caster whose mask is zero is left out in both cases.
        if ((entry.cascadeMask & cascadeBit) == 0)
            continue;
        if (planes != nullptr && !TestPlanesAABB(entry.worldBounds, planes, planeCount))
            continue;
        RenderableBase* renderable = entry.node != nullptr ? entry.node->renderable : nullptr;
        if (renderable == nullptr)
            continue;
        // Depth is measured at the centre of the bounds, so the front-to-back order is approximate
        // for large or overlapping casters. Depth testing keeps the result right; the order only
        // saves work.
        const float depth = ShadowCasterDepth(projectionView, entry.worldBounds.m_Center);
        const std::uint32_t word = ShadowCasterSortWord(0, renderable->GetTransformType(), depth);
        for (int p = entry.passBegin; p < entry.passEnd; ++p)
        {
            const ShadowCasterPassRecord& pass = casters.passes[p];
            const Object* rendererObject = dynamic_cast<const Object*>(renderable);
            // The material is dereferenced here, so each pass record must carry one. Shader and
            // renderer may be null and then get ID 0.
            keys.push_back(CasterKey{pass.material->GetShadowCasterKey(), word, e, p, renderable, rendererObject,
                                     InstanceIDOrZero(rendererObject), InstanceIDOrZero(pass.material),
                                     InstanceIDOrZero(pass.shader)});
        }
    }
    // The shader key dominates, so state changes are grouped first and depth orders only within a
    // group. Keys (7, 0x20005), (3, 0x20009) and (7, 0x20001) end up as 3, then 7 with 0x20001,
    // then 7 with 0x20005.
    std::sort(keys.begin(), keys.end(), [](const CasterKey& a, const CasterKey& b) {
        if (a.shaderKey != b.shaderKey)
            return a.shaderKey < b.shaderKey;
        if (a.sortWord != b.sortWord)
            return a.sortWord < b.sortWord;
        return a.entry < b.entry;
    });

    GfxDevice& device = GetGfxDevice();
    device.SetInverseScale(1.0f);
    const ChannelBinding* channels = nullptr;
    // Null means that no pass is set, which forces the first drawn key, and the first one after a
    // destruction, to set its own.
    const Material* lastMaterial = nullptr;
    std::uint32_t lastShaderKey = 0;
    std::uint32_t lastGroup = 0;
    int draws = 0;
    bool destroyedAny = false;
    // After a destruction the pass is set again: another material may sit where one was destroyed.
    const auto look = [&] {
        if (!watch.Look())
            return;
        // Stays true for the rest of the call, so from the first destruction on each remaining key
        // is checked before its pointers are used.
        destroyedAny = true;
        lastMaterial = nullptr;
    };
    for (std::size_t i = 0; i < keys.size() && !watch.Ended(); ++i)
    {
        const CasterKey& key = keys[i];
        const ShadowCasterPassRecord& pass = casters.passes[key.pass];
        if (destroyedAny && !CasterStillDrawn(key, pass))
            continue;
        // The upper half of the sort word is the group and the lower half may differ between draws
        // that share a pass: 0x20005 and 0x20009 both give group 2, so the second needs no new
        // pass.
        const std::uint32_t group = key.sortWord >> 16;
        if (lastMaterial == nullptr || pass.material != lastMaterial || key.shaderKey != lastShaderKey ||
            group != lastGroup)
        {
            // The subshader is looked up when the pass is set, not when keys are built, so it
            // reflects the shader's state at the time of the draw.
            const int subShader = ActiveSubShader(pass.shader);
            channels = useReplacement ? pass.material->SetShadowCasterPassWithShader(pass.shader, subShader)
                                      : pass.material->SetShadowCasterPass(subShader);
            lastMaterial = pass.material;
            lastShaderKey = key.shaderKey;
            lastGroup = group;
            // Setting the pass can itself report. The look must follow the three assignments
            // above, since it clears lastMaterial to force a new set-up; done earlier, that reset
            // would be overwritten.
            look();
            // If the watch has ended, the loop condition stops the drawing on the next turn;
            // otherwise only this key is dropped.
            if (watch.Ended() || (destroyedAny && !CasterStillDrawn(key, pass)))
                continue;
        }
        // No channels means the material has no pass to draw with. The last values are kept, so
        // later keys of the same run are skipped without another attempt.
        if (channels == nullptr)
            continue;
        // The scene may have moved its entries since the casters were found: the key keeps its own.
        RenderableBase& renderable = *key.renderable;
        // Casters the camera does not see were not refreshed by its cull: a moved one is brought
        // up to date before its matrix is used.
        renderable.GetWorldBounds();
        device.SetWorldMatrixAndType(renderable.GetWorldMatrix().GetPtr(),
                                     static_cast<TransformType>(renderable.GetTransformType()));
        renderable.Render(pass.subsetIndex, *channels);
        ++draws;
        // The draw is counted before looking, so a caster destroyed by its own report still counts
        // as drawn.
        look();
    }
    return draws;
}

// A range so large that a local light's projection overflows leaves no view to draw casters in.
bool HasFiniteShadowProjection(const Light& light)
{
    // A spot light is tested on its complete world-to-shadow matrix, which covers view and
    // projection together. A point light's faces share one projection, so testing that once is
    // enough. Directional lights pass because their matrices are fitted later, per cascade.
    if (light.GetType() == kLightSpot)
        return AllFinite(ComputeSpotShadowMatrices(light).worldToShadow);
    if (light.GetType() == kLightPoint)
    {
        float nearDistance, farDistance;
        PointShadowNearFar(light.GetRange(), nearDistance, farDistance);
        Matrix4x4f projection;
        projection.SetPerspective(90.0f, 1.0f, nearDistance, farDistance);
        return AllFinite(projection);
    }
    return true;
}

// Depth 1 is the far end, so texels that no caster touches read as unshadowed. White does the same
// job for a format with a colour surface, such as the ARGB32 cube of a point light.
void ClearShadowTarget(GfxDevice& device)
{
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    device.Clear(kGfxClearColor | kGfxClearDepth, white, 1.0f, 0);
}

// The previous target, viewport and matrices come back however the rendering ends.
class SavedRenderTarget
{
public:
    explicit SavedRenderTarget(GfxDevice& device) : m_Device(device), m_Matrices(device)
    {
        m_Target = RenderTexture::GetActive();
        // The ID is taken now because by the time of the destructor the target may no longer exist
        // to be asked.
        m_TargetID = InstanceIDOrZero(m_Target);
        device.GetViewport(m_Viewport);
    }
    ~SavedRenderTarget()
    {
        // A draw's report may have destroyed it: then the back buffer.
        RenderTexture::SetActive(StillAlive(m_TargetID, m_Target) ? m_Target : nullptr);
        // The viewport is set after the target, so the saved rectangle holds even if switching
        // targets changes it.
        m_Device.SetViewport(m_Viewport[0], m_Viewport[1], m_Viewport[2], m_Viewport[3]);
        m_Matrices.Restore();
    }
    // A copy would restore the saved state a second time, at the end of its own life.
    SavedRenderTarget(const SavedRenderTarget&) = delete;
    SavedRenderTarget& operator=(const SavedRenderTarget&) = delete;

private:
    GfxDevice& m_Device;
    SavedDeviceMatrices m_Matrices;
    RenderTexture* m_Target = nullptr;
    std::int32_t m_TargetID = 0;
    int m_Viewport[4] = {};
};

// A light without a game object or transform counts as unrotated, so the callers need no null
// case.
Quaternionf LightRotation(const Light& light)
{
    GameObject* gameObject = light.GetGameObject();
    Transform* transform = gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
    return transform != nullptr ? transform->GetRotation() : Quaternionf::Identity();
}

// Fits all cascades before drawing any, because assigning casters needs every cascade's bounds at
// once. The fractions must hold cascadeCount + 1 values, and the map must already be the active
// target.
void RenderDirectional(const Light& light, Camera& camera, const ShadowCullData& cullData,
                       const MinMaxBounds& receiverBounds, ShadowCasters& casters, int cascadeCount, bool stableFit,
                       const float fractions[5], int width, int height, bool useReplacement, ShadowMapOutput& out,
                       int& draws, CasterDrawWatch& watch)
{
    GfxDevice& device = GetGfxDevice();
    // One cascade fills the map, two lie side by side and four form a 2x2 grid. The map is half as
    // high for two cascades, so tiles stay square: 2048x1024 gives two tiles of 1024x1024, and
    // 2048x2048 gives four of that size.
    const int columns = cascadeCount == 1 ? 1 : 2;
    const int rows = cascadeCount == 4 ? 2 : 1;
    const int tileWidth = width / columns;
    const int tileHeight = height / rows;

    CascadeFitInputs inputs;
    GetFrustumCorners(cullData.cameraClipToWorld, inputs.cameraCorners);
    inputs.cameraPosition = cullData.eyePosition;
    inputs.viewDirection = cullData.viewDirection;
    inputs.cameraNear = cullData.projectionNear;
    inputs.cameraFar = cullData.projectionFar;
    inputs.shadowDistance = cullData.shadowDistance;
    if (stableFit && cullData.projectionFar > 0.0f)
    {
        // Relates the distance from the eye to this frustum corner to the far clip distance. The
        // test on projectionFar above guards the division.
        const float ratio = Vector3f::Magnitude(inputs.cameraCorners[4] - cullData.eyePosition) / cullData.projectionFar;
        inputs.distanceFactor = StableFitDistanceFactor(ShadowFadeSphereFactor(camera.GetFieldOfView()), ratio);
    }
    inputs.lightRotation = LightRotation(light);
    inputs.projection = stableFit ? kShadowProjectionStableFit : kShadowProjectionCloseFit;
    inputs.receiverBounds = receiverBounds;
    // The depth range has to span both the visible casters and the receivers, so it starts from
    // whichever is valid and grows by the receivers. With no visible casters the receivers stand
    // in, and encapsulating them again changes nothing.
    inputs.depthBounds = casters.visibleCasterBounds.IsValid() ? casters.visibleCasterBounds : receiverBounds;
    if (receiverBounds.IsValid())
    {
        inputs.depthBounds.Encapsulate(receiverBounds.m_Min);
        inputs.depthBounds.Encapsulate(receiverBounds.m_Max);
    }
    // Integer division can give a tile of zero for a tiny map, so at least one texel is passed on
    // to the fit.
    inputs.mapWidth = std::max(tileWidth, 1);
    inputs.mapHeight = std::max(tileHeight, 1);

    CascadeFit fits[kMaxShadowCascades];
    CascadeBounds bounds[kMaxShadowCascades];
    for (int i = 0; i < cascadeCount; ++i)
    {
        // Neighbouring cascades share a boundary: cascade 0 runs from fraction 0 to 1, cascade 1
        // from fraction 1 to 2, so no gap opens between them.
        inputs.fraction0 = fractions[i];
        inputs.fraction1 = fractions[i + 1];
        fits[i] = FitCascade(inputs);
        bounds[i].splitNear = fits[i].splitNear;
        bounds[i].splitFar = fits[i].splitFar;
        bounds[i].sphereCenter = fits[i].sphereCenter;
        bounds[i].sphereRadius = fits[i].sphereRadius;
        const float radius = fits[i].sphereRadius;
        // The squared radius is stored so that a squared distance can be compared with it without
        // a square root.
        out.splitSpheres[i] = Vector4f(fits[i].sphereCenter.x, fits[i].sphereCenter.y, fits[i].sphereCenter.z,
                                       radius * radius);
        // An empty cascade leaves the distances from ComputeCascadeSplits in place. Otherwise the
        // fitted far value of one cascade is overwritten by the near value of the next one that is
        // not empty.
        if (!fits[i].empty)
        {
            out.splitDistances[i] = fits[i].splitNear;
            out.splitDistances[i + 1] = fits[i].splitFar;
        }
    }
    const Quaternionf rotation = inputs.lightRotation;
    AssignCastersToCascades(casters, bounds, cascadeCount, Quaternionf::RotateVector(rotation, Vector3f::xAxis),
                            Quaternionf::RotateVector(rotation, Vector3f::yAxis),
                            Quaternionf::RotateVector(rotation, Vector3f::zAxis), stableFit, cullData);

    // One clear before the loop serves all tiles, so a cascade that is skipped below still reads
    // as unshadowed.
    ClearShadowTarget(device);
    const float bias = light.GetDrawnShadowSettings().m_Bias;
    for (int i = 0; i < cascadeCount && !watch.Ended(); ++i)
    {
        // Set before the skip test, so a cascade without casters answers identity. Cascades the
        // loop does not reach keep the zero matrix the caller filled in.
        out.worldToShadow[i].SetIdentity();
        const std::uint32_t bit = 1u << i;
        bool any = false;
        for (const ShadowCasterEntry& entry : casters.entries)
            any = any || (entry.cascadeMask & bit) != 0;
        if (fits[i].empty || !any)
            continue;
        // Tiles are filled row by row: with two columns, cascade 2 gets column 0, row 1 and
        // cascade 3 gets column 1, row 1.
        const int column = i % columns;
        const int row = i / columns;
        // A single cascade leaves a border of one texel undrawn: a 1024 map is drawn from (1, 1)
        // with 1022x1022 texels. The border keeps the cleared depth, so reads at the map's edge do
        // not smear casters outwards.
        if (cascadeCount == 1)
            device.SetViewport(1, 1, std::max(tileWidth - 2, 1), std::max(tileHeight - 2, 1));
        else
            device.SetViewport(column * tileWidth, row * tileHeight, tileWidth, tileHeight);
        SetViewAndProjection(device, fits[i].view, fits[i].projection);
        // Multiplying by the projection's depth scale turns a bias in world units into clip depth:
        // a scale of -0.02 and a bias of 0.05 give 0.001. It has to be redone per cascade since
        // each has its own depth range. The 1 in y sets directional lights apart from the 0 that
        // spot lights pass.
        SetBuiltinVector(device, kVectorLightShadowBias, Vector4f(-fits[i].projection.Get(2, 2) * bias, 1.0f, 0.0f, 0.0f));
        SetShadowProjectionParams(fits[i].projectionNear, fits[i].projectionFar);
        Matrix4x4f projectionView;
        MatrixProduct4x4(fits[i].projection, fits[i].view, projectionView);
        draws += DrawCasters(casters, projectionView, bit, nullptr, 0, useReplacement, watch);

        Matrix4x4f tile;
        // Shrinks and shifts a cascade's 0 to 1 coordinates into its own tile of the shared map.
        // For cascade 3 of 4 the scale is 0.5 and the offset 0.5 on both axes, so its centre (0.5,
        // 0.5) lands at (0.75, 0.75). With one cascade the matrix stays identity.
        tile.SetIdentity();
        tile.Get(0, 0) = 1.0f / static_cast<float>(columns);
        tile.Get(1, 1) = 1.0f / static_cast<float>(rows);
        tile.Get(0, 3) = static_cast<float>(column) / static_cast<float>(columns);
        tile.Get(1, 3) = static_cast<float>(row) / static_cast<float>(rows);
        MatrixProduct4x4(tile, fits[i].worldToShadow, out.worldToShadow[i]);
    }
}
} // namespace

// Answers a pooled map that the caller must give back, or null when there is nothing to draw or
// the map cannot be made. The output is reset first, so after a null answer it may hold split
// distances but must not be taken as describing a map.
RenderTexture* RenderLightShadowMap(const ActiveLight& active, Camera& camera, const ShadowCullData& cullData,
                                    const MinMaxBounds& receiverBounds, ShadowMapOutput& out,
                                    const ShadowMapRequest& request)
{
    out = ShadowMapOutput();
    for (Matrix4x4f& matrix : out.worldToShadow)
        std::fill(matrix.GetPtr(), matrix.GetPtr() + 16, 0.0f);
    // A squared distance is never below minus infinity, so a containment test against an unused
    // cascade's sphere always fails.
    for (Vector4f& sphere : out.splitSpheres)
        sphere = Vector4f(0.0f, 0.0f, 0.0f, -kInfinity);
    const Light* light = active.light;
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    if (light == nullptr || pool == nullptr)
        return nullptr;
    const int type = light->GetType();
    if (type != kLightDirectional && type != kLightSpot && type != kLightPoint)
        return nullptr;

    const QualitySettings* quality = QualitySettings::Get();
    // Without quality settings the light gets a request for one cascade and the close fit.
    const int qualityCascades = quality != nullptr ? quality->GetCurrent().shadowCascades : 1;
    const bool stableFit = quality != nullptr && quality->GetCurrent().shadowProjection == kShadowProjectionStableFit;
    GfxDevice& device = GetGfxDevice();
    const GraphicsCaps& caps = gGraphicsCaps;
    const ShadowDeviceFlags flags = GetShadowDeviceFlags();

    // 1. Cascades and size.
    const int cascadeCount = ChooseShadowCascadeCount(type, camera.GetOrthographic(), device.GetRenderer(), qualityCascades);
    out.cascadeCount = cascadeCount;
    float fractions[5];
    // The fractions filled here drive the fit in RenderDirectional, which may then replace the
    // split distances with fitted ones.
    ComputeCascadeSplits(cullData.projectionNear, cullData.shadowDistance, cascadeCount, out.splitDistances, fractions);
    ShadowMapSizeInputs sizeInputs;
    sizeInputs.viewportWidth = cullData.viewWidth;
    sizeInputs.viewportHeight = cullData.viewHeight;
    sizeInputs.resolution = light->GetShadowResolution();
    sizeInputs.videoMemoryMB = caps.videoMemoryMB;
    sizeInputs.maxTextureSize = caps.maxTextureSize;
    sizeInputs.maxCubeMapSize = caps.maxCubeMapSize;
    const int size = ComputeShadowMapSize(active, sizeInputs);

    // 2. Format and shape.
    const bool cube = type == kLightPoint;
    // Checked before any memory is reserved or casters are culled, since neither would be of use
    // without a cube target or a finite view.
    if ((cube && !caps.hasRenderToCubemap) || !HasFiniteShadowProjection(*light))
        return nullptr;
    int format = kRTFormatARGB32;
    if (!cube)
    {
        // Spot lights can be turned back to plain depth even where native shadow maps exist, so
        // this override has to come after the general choice.
        format = flags.nativeShadowMaps ? kRTFormatShadowmap : kRTFormatDepth;
        if (type == kLightSpot && flags.noNativeShadowMapsForSpotLights)
            format = kRTFormatDepth;
    }
    int width = size;
    int height = cascadeCount == 2 ? size / 2 : size;

    // 3. Memory: depth and shadow-map formats live in the depth surface alone.
    const int bytesPerTexel = format == kRTFormatDepth || format == kRTFormatShadowmap ? 0 : 4;
    // A negative count is raised to zero first, because the cast to an unsigned type below would
    // turn it into a huge amount of used memory.
    const std::int64_t inUse = std::max<std::int64_t>(device.GetFrameStats().renderTextureBytes, 0);
    if (!FitShadowMapToMemory(width, height, bytesPerTexel, cube, caps.videoMemoryMB, static_cast<std::uint64_t>(inUse)))
        return nullptr;

    // 5. Casters first: with none there is nothing to draw and no map to take.
    ShadowCasters casters;
    CullShadowCasters(*light, cullData, request.skipLightmapped, casters, request.replacementShader);
    if (casters.entries.empty())
        return nullptr;

    // 4. The map.
    RenderTexture* map = pool->GetTemporary(width, height, kDepthFormat16, format,
                                            cube ? TempRenderTexturePool::kFlagCube : 0u,
                                            TempRenderTexturePool::kReadWriteDefault, 1);
    if (map == nullptr)
        return nullptr;
    const bool soft = light->GetShadows() == kShadowsSoft;
    // Only the native shadow-map format is filtered, and only for soft lights or when the device
    // flag asks for it with hard ones. The no-filtering flag overrules both, and the other formats
    // use point sampling.
    const bool bilinear = format == kRTFormatShadowmap && (soft || flags.noNativeScreenSpaceBilinearHard) &&
                          !flags.noShadowMapFiltering;
    // Kept from a moment when the map surely lives, for the liveness check at the end.
    const std::int32_t mapID = map->GetInstanceID();
    map->GetSettingsForWrite().m_FilterMode = bilinear ? 1 : 0;
    map->ApplySettings();

    const bool useReplacement = request.replacementShader != nullptr;
    int draws = 0;
    CasterDrawWatch watch(*light, *map);
    {
        // The inner scope puts the old target back before the final look below, while the watch,
        // declared outside, lives on to notice destructions during that restore.
        SavedRenderTarget saved(device);
        if (type == kLightPoint)
        {
            const Vector3f position = light->GetWorldPosition();
            float nearDistance, farDistance;
            PointShadowNearFar(light->GetRange(), nearDistance, farDistance);
            // Six square views of 90 degrees fill all directions around the light without overlap,
            // so one projection serves each face.
            Matrix4x4f projection;
            projection.SetPerspective(90.0f, 1.0f, nearDistance, farDistance);
            const float range = light->GetRange();
            // The reciprocal lets a shader scale a distance to the range by multiplying: range 10
            // gives 0.1. A zero range gives 0 instead of a division by zero.
            SetBuiltinVector(device, kVectorLightPositionRange,
                             Vector4f(position.x, position.y, position.z, range != 0.0f ? 1.0f / range : 0.0f));
            SetShadowProjectionParams(nearDistance, farDistance);
            for (int face = 0; face < 6 && !watch.Ended(); ++face)
            {
                // Each face is a target of its own, so unlike the cascade tiles each needs its own
                // clear, also when no caster falls into it.
                RenderTexture::SetActive(map, 0, face);
                ClearShadowTarget(device);
                const Matrix4x4f view = PointLightFaceView(face, position);
                SetViewAndProjection(device, view, projection);
                Matrix4x4f projectionView;
                MatrixProduct4x4(projection, view, projectionView);
                Plane planes[6];
                // The cascade mask says nothing about cube faces, so casters are tested against
                // the face's own planes; one that straddles an edge is drawn into both faces.
                ExtractPlanes(projectionView, planes);
                draws += DrawCasters(casters, projectionView, ~0u, planes, 6, useReplacement, watch);
            }
        }
        else
        {
            RenderTexture::SetActive(map);
            if (type == kLightDirectional)
            {
                RenderDirectional(*light, camera, cullData, receiverBounds, casters, cascadeCount, stableFit, fractions,
                                  width, height, useReplacement, out, draws, watch);
            }
            else
            {
                const SpotShadowMatrices spot = ComputeSpotShadowMatrices(*light);
                SetViewAndProjection(device, spot.view, spot.projection);
                // The bias is passed unscaled here, with 0 in y, unlike the directional case.
                SetBuiltinVector(device, kVectorLightShadowBias,
                                 Vector4f(light->GetDrawnShadowSettings().m_Bias, 0.0f, 0.0f, 0.0f));
                SetShadowProjectionParams(spot.nearDistance, spot.farDistance);
                out.worldToShadow[0] = spot.worldToShadow;
                ClearShadowTarget(device);
                Matrix4x4f projectionView;
                MatrixProduct4x4(spot.projection, spot.view, projectionView);
                draws += DrawCasters(casters, projectionView, ~0u, nullptr, 0, useReplacement, watch);
            }
        }
    }
    GfxDeviceStats& stats = device.GetFrameStats();
    if (stats.collecting)
        stats.shadowCasters += draws;
    // Restoring the target may have reported as well.
    watch.Look();
    if (watch.Ended())
    {
        // The light or the map is gone: no map is answered, and a live one goes back.
        if (IsAlive(mapID, map))
            pool->ReleaseTemporary(map);
        return nullptr;
    }
    return map;
}

namespace
{
// What the receivers of one rendered map need, kept from its rendering to its release. The light
// goes by instance ID: a script may destroy it between the two.
struct RenderedShadowMap
{
    RenderTexture* map = nullptr;
    std::int32_t lightID = 0;
    ShadowMapOutput output;
};
// Oldest first, at most 64 records. It holds plain pointers to pooled maps and does not own them.
std::vector<RenderedShadowMap> g_RenderedMaps;
// A copy of the newest record, used when a map is not found in the list.
RenderedShadowMap g_LastRendered;

// The pointer points into the vector and is valid only until a record is added or removed. Null
// finds nothing, as only real maps are recorded.
const RenderedShadowMap* FindRendered(const RenderTexture* map)
{
    for (const RenderedShadowMap& record : g_RenderedMaps)
        if (record.map == map)
            return &record;
    return nullptr;
}
} // namespace

// On failure the answer is null and worldToShadow is identity. On success the map stays recorded
// until ReleaseShadowMap is called with it.
RenderTexture* RenderShadowMapForCull(Camera& camera, const CullingOutput& output, int activeLightIndex,
                                      const Vector3f& receiverMin, const Vector3f& receiverMax,
                                      bool excludeLightmapped, Matrix4x4f& worldToShadow)
{
    worldToShadow.SetIdentity();
    const ShadowCullData* cullData = static_cast<const ShadowCullData*>(output.shadowCulling);
    if (cullData == nullptr || output.lights == nullptr || activeLightIndex < 0 ||
        activeLightIndex >= static_cast<int>(output.lights->lights.size()))
        return nullptr;
    const ActiveLight& active = output.lights->lights[static_cast<std::size_t>(activeLightIndex)];
    ShadowMapRequest request;
    request.skipLightmapped = excludeLightmapped;
    // A replacement shader destroyed since the cull is dropped, and the casters then use their
    // materials' own shaders.
    request.replacementShader = output.ReplacementShaderDestroyed() ? nullptr : output.replacementShader;
    RenderedShadowMap record;
    MinMaxBounds receivers(receiverMin, receiverMax);
    record.map = RenderLightShadowMap(active, camera, *cullData, receivers, record.output, request);
    if (record.map == nullptr)
        return nullptr;
    // A map is answered only while the light lives.
    record.lightID = active.light->GetInstanceID();
    // The caller gets only the first matrix; the other cascades stay in the record for
    // SetupShadowConstants. A point light writes none, so its matrix is all zeros.
    worldToShadow = record.output.worldToShadow[0];
    // A loop that never hands its maps back must not grow the list without end.
    if (g_RenderedMaps.size() >= 64)
        g_RenderedMaps.erase(g_RenderedMaps.begin());
    g_RenderedMaps.push_back(record);
    g_LastRendered = record;
    return record.map;
}

void ReleaseShadowMap(RenderTexture* map)
{
    if (map == nullptr)
        return;
    // Records go before the pool gets the texture back. The pool can hand the same texture out
    // again, and a stale record would be found ahead of the new one.
    g_RenderedMaps.erase(std::remove_if(g_RenderedMaps.begin(), g_RenderedMaps.end(),
                                        [map](const RenderedShadowMap& record) { return record.map == map; }),
                         g_RenderedMaps.end());
    // Clearing only the map stops the cascade and position constants from being set again, while
    // the light ID remains for reading the strength.
    if (g_LastRendered.map == map)
        g_LastRendered.map = nullptr;
    if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
        pool->ReleaseTemporary(map);
}

// Sets the global values for drawing receivers of one map. It works with a null map too, and then
// uses the last record's light if that still lives.
void SetupShadowConstants(Camera& camera, int activeLightIndex, RenderTexture* map, const Matrix4x4f& worldToShadow,
                          bool zeroFadeZW)
{
    (void)activeLightIndex;
    GfxDevice& device = GetGfxDevice();
    static const FastPropertyName kShadowMapTexture("_ShadowMapTexture");
    if (ShaderPropertySheet* global = GetGlobalProperties())
        global->SetTexture(kShadowMapTexture, map);
    device.GetBuiltinValues().matrices[kMatrixWorldToShadow] = worldToShadow;

    const RenderedShadowMap* record = FindRendered(map);
    if (record == nullptr)
        record = &g_LastRendered;
    // The lookup goes by ID, so a light destroyed since the rendering gives null; its constants
    // are then skipped and the strength falls back to 1.
    const Light* light = dynamic_cast<const Light*>(FindObjectByInstanceID(record->lightID));
    if (light != nullptr && record->map != nullptr)
    {
        if (light->GetType() == kLightDirectional)
            SetCascadeShadowConstants(record->output.worldToShadow, record->output.splitDistances,
                                      record->output.splitSpheres);
        if (light->GetType() == kLightPoint)
        {
            const Vector3f position = light->GetWorldPosition();
            const float range = light->GetRange();
            // Set again although the map's rendering did so, because another point light's map may
            // have been rendered in between and changed the slot.
            SetBuiltinVector(device, kVectorLightPositionRange,
                             Vector4f(position.x, position.y, position.z, range != 0.0f ? 1.0f / range : 0.0f));
        }
    }

    const QualitySettings* quality = QualitySettings::Get();
    const float shadowDistance = quality != nullptr ? quality->GetCurrentShadowDistance() : 0.0f;
    Vector3f fadeCenter;
    float fadeRadius = 0.0f;
    const bool sphere = ComputeShadowFadeSphere(camera, fadeCenter, fadeRadius);
    const Vector3f cameraPosition = camera.GetCameraToWorldMatrix().GetPosition();
    const float strength = light != nullptr ? light->GetDrawnShadowSettings().m_Strength : 1.0f;
    // Without a fade sphere a null centre is passed, so the unwritten fadeCenter is not read.
    const ShadowFade fade = ComputeShadowFade(cameraPosition, camera.GetFar(), shadowDistance, strength,
                                              sphere ? &fadeCenter : nullptr, fadeRadius);
    SetBuiltinVector(device, kVectorLightmapFade, fade.lightShadowData);
    Vector4f data = fade.lightShadowData;
    // Clears the two components in the receivers' copy only; the lightmap fade slot set above
    // keeps them.
    if (zeroFadeZW)
        data.z = data.w = 0.0f;
    SetBuiltinVector(device, kVectorReceiverShadowData, data);
    SetBuiltinVector(device, kVectorShadowFadeCenterAndType, fade.fadeCenterAndType);

    const float width = map != nullptr && map->GetWidth() > 0 ? static_cast<float>(map->GetWidth()) : 1.0f;
    const float height = map != nullptr && map->GetHeight() > 0 ? static_cast<float>(map->GetHeight()) : 1.0f;
    // Half a texel in map coordinates, so the four offsets point to the corners of a texel-sized
    // square around the sample: a 1024 map gives 0.5 / 1024, about 0.00049. With no map the size
    // counts as 1 and the offset is 0.5.
    const float x = 0.5f / width;
    const float y = 0.5f / height;
    SetBuiltinVector(device, kVectorShadowOffsets0 + 0, Vector4f(-x, -y, 0.0f, 0.0f));
    SetBuiltinVector(device, kVectorShadowOffsets0 + 1, Vector4f(x, -y, 0.0f, 0.0f));
    SetBuiltinVector(device, kVectorShadowOffsets0 + 2, Vector4f(-x, y, 0.0f, 0.0f));
    SetBuiltinVector(device, kVectorShadowOffsets0 + 3, Vector4f(x, y, 0.0f, 0.0f));
}

// The pointer must come from a ShadowCullData, as the cast cannot check it. Null answers false, so
// nothing is in the region without shadow data.
bool IsInShadowRegion(void* shadowCulling, const AABB& worldBounds)
{
    const ShadowCullData* data = static_cast<const ShadowCullData*>(shadowCulling);
    if (data == nullptr)
        return false;
    if (data->useShadowFadeSphere)
    {
        const Vector3f lo = worldBounds.GetMin();
        const Vector3f hi = worldBounds.GetMax();
        const Vector3f& c = data->shadowFadeCenter;
        // Clamping the centre to the box gives the box's nearest point. For a box from 2 to 4 in x
        // that spans the centre 0 in y and z, that point is at x = 2 with squared distance 4:
        // radius 2 just touches, radius 1.5 (2.25) misses. A centre inside the box gives distance
        // 0.
        const Vector3f nearest(std::max(lo.x, std::min(c.x, hi.x)), std::max(lo.y, std::min(c.y, hi.y)),
                               std::max(lo.z, std::min(c.z, hi.z)));
        return Vector3f::SqrMagnitude(nearest - c) <= data->shadowFadeRadiusSquared;
    }
    // Without the sphere the region is the camera frustum with its far plane at the shadow
    // distance.
    return TestPlanesAABB(worldBounds, data->shadowCullPlanes, 6);
}
