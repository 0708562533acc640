#include "Runtime/Camera/RenderLoops/DeferredLoop.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRendering.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/RenderLoops/RenderLoopHelpers.h"
#include "Runtime/Camera/RenderLoops/RenderLoopShared.h"
#include "Runtime/Camera/ScreenDrawing/DeviceView.h"
#include "Runtime/Camera/ScreenDrawing/SavedDeviceMatrices.h"
#include "Runtime/GfxDevice/DeviceStates.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/ScreenSpaceShadows.h"
#include "Runtime/Lighting/ShadowSetup.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/BuiltinResources.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/Properties/TexEnv.h"
#include "Runtime/Shaders/ShaderDefinition.h"
#include "Runtime/Textures/Classes/BuiltinTextures.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/TextureFormat.h"

#include <algorithm>
#include <cmath>

namespace
{
// The vertex input a light volume's position-only binding feeds.
constexpr int kVertexTarget = 1;

void SetGlobalVector(const char* name, const Vector4f& value)
{
    if (ShaderPropertySheet* global = GetGlobalProperties())
        global->SetVector(FastPropertyName(name), value);
}

Material* SharedMaterial(std::int32_t& id, const char* shaderName)
{
    if (Material* material = dynamic_cast<Material*>(FindObjectByInstanceID(id)))
        return material;
    Shader* shader = FindDeferredInternalShader(shaderName);
    if (shader == nullptr)
        return nullptr;
    Material* material = Material::CreateMaterial(*shader, 13);
    id = material != nullptr ? material->GetInstanceID() : 0;
    return material;
}

std::int32_t g_LightingMaterialID = 0;
std::int32_t g_CollectorMaterialID = 0;

Mesh* BuiltinMesh(const char* name)
{
    BuiltinResourceManager* resources = GetBuiltinResourceManager();
    Object* object = resources != nullptr ? resources->FindResource(ClassID::Mesh, name) : nullptr;
    return dynamic_cast<Mesh*>(object);
}

void ReleaseDeferredTemporary(RenderTexture* texture)
{
    if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
        pool->ReleaseTemporary(texture);
}

struct LightingRun
{
    RenderLoop& loop;
    const PrePassLightingInputs& inputs;
    const ActiveLights* lights = nullptr;
    Material* material = nullptr;
    int qualityShadows = 0;
    bool dualLightmaps = false;
    const DeviceStencilState* disabledStencil = nullptr;
    RenderTexture* lightBuffer = nullptr;
    std::int32_t cameraID = 0;
    // The camera was destroyed by a script: nothing of it may be touched any more.
    bool stopped = false;
};

// Screen-space shadows belong to a directional light whose map was collected on screen: with the
// directional flag clear a light reads its own map (a spot light's depth map, a point light's cube).
void SetShadowKeywordsForType(int lightType, int shadowType, bool directionalFlag, bool screenSpace)
{
    screenSpace = screenSpace && directionalFlag;
    const QualitySettings* quality = QualitySettings::Get();
    const bool soft = quality != nullptr && quality->GetCurrent().shadows == 2;
    const bool stable = quality == nullptr || quality->GetCurrent().shadowProjection == 1;
    SetShadowKeywords(lightType, shadowType, screenSpace, soft, stable, GetShadowDeviceFlags());
}

// The camera-space point of the viewport point on the far plane.
Vector3f FarPlanePoint(Camera& camera, float x, float y, float distance)
{
    return camera.ViewportToCameraPoint(Vector3f(x, y, distance));
}

void DrawScreenQuad(Camera& camera, float x, float y, float w, float h)
{
    GfxDevice& device = GetGfxDevice();
    const float far = camera.GetFar() * 1.001f;
    const float corners[4][2] = {{x, y}, {x, y + h}, {x + w, y + h}, {x + w, y}};
    Vector3f normals[4];
    for (int i = 0; i < 4; ++i)
        normals[i] = FarPlanePoint(camera, corners[i][0], corners[i][1], far);
    SavedViewProjection saved(device);
    LoadOrtho(device, 0.0f, camera.GetFar(), true);
    device.ImmediateBegin(kImmediateQuads);
    for (int i = 0; i < 4; ++i)
    {
        device.ImmediateSetNormal(normals[i].x, normals[i].y, normals[i].z);
        device.ImmediateAddVertex(corners[i][0], corners[i][1], 0.0f);
    }
    device.ImmediateEnd();
}

void DrawVolume(Mesh& mesh, const Matrix4x4f& matrix)
{
    GfxDevice& device = GetGfxDevice();
    device.SetWorldMatrix(matrix.GetPtr());
    ChannelBinding positions;
    positions.Bind(kShaderChannelVertex, kVertexTarget);
    const int subMeshes = std::max(1, static_cast<int>(mesh.GetSubMeshCount()));
    for (int s = 0; s < subMeshes; ++s)
        DrawMeshRaw(positions, mesh, s);
}

void DrawLightShape(const ActiveLight& active, RenderLoop& loop, const Vector3f& position,
                    const Matrix4x4f& lightTransform)
{
    Camera& camera = loop.GetCamera();
    const float range = active.light->GetRange();
    const LightShapeKind kind = ChooseLightShape(active);
    Mesh* mesh = nullptr;
    if (kind == kLightShapeIcosphere)
        mesh = BuiltinMesh("icosphere.fbx");
    else if (kind == kLightShapeIcosahedron)
        mesh = BuiltinMesh("icosahedron.fbx");
    else if (kind == kLightShapePyramid)
        mesh = BuiltinMesh("pyramid.fbx");
    if (mesh != nullptr && (kind == kLightShapeIcosphere || kind == kLightShapeIcosahedron))
    {
        Matrix4x4f matrix;
        matrix.SetTranslate(position);
        matrix.Scale(Vector3f(range, range, range));
        DrawVolume(*mesh, matrix);
        return;
    }
    if (mesh != nullptr && kind == kLightShapePyramid)
    {
        const float cotangent = active.light->GetCotanHalfSpotAngle();
        const float side = cotangent != 0.0f ? range / cotangent : range;
        Matrix4x4f matrix = lightTransform;
        matrix.Scale(Vector3f(side, side, range));
        DrawVolume(*mesh, matrix);
        return;
    }
    // Directional and area lights, lights that reach both planes, and volumes whose mesh is
    // missing from the built-in resources: the light's screen rectangle.
    const Rectf& r = active.screenRect;
    DrawScreenQuad(camera, r.x, r.y, r.width, r.height);
}

Matrix4x4f ComputeDeferredLightMatrix(const Light& light)
{
    const Matrix4x4f& worldToLight = light.GetWorldToLocalMatrix();
    Matrix4x4f result;
    switch (light.GetType())
    {
    case kLightSpot:
    {
        Matrix4x4f offset;
        offset.SetTranslate(Vector3f(0.5f, 0.5f, 0.0f));
        Matrix4x4f projection;
        projection.SetPerspectiveCotangent(light.GetCotanHalfSpotAngle(), 0.0f, light.GetRange());
        Matrix4x4f flip;
        flip.SetScale(Vector3f(-0.5f, -0.5f, 1.0f));
        result = offset;
        result.Multiply(projection);
        result.Multiply(flip);
        result.Multiply(worldToLight);
        return result;
    }
    case kLightDirectional:
    {
        const float size = light.GetCookieSize();
        const float inverse = size != 0.0f ? 1.0f / size : 0.0f;
        Matrix4x4f scale;
        scale.SetScale(Vector3f(inverse, inverse, 0.0f));
        result.SetTranslate(Vector3f(0.5f, 0.5f, 0.0f));
        result.Multiply(scale);
        result.Multiply(worldToLight);
        return result;
    }
    case kLightPoint:
        return worldToLight;
    default:
        return GetGfxDevice().GetBuiltinValues().matrices[kDeferredMatrixLightMatrix];
    }
}

RenderTexture* PrePassCollectShadows(LightingRun& run, RenderTexture* shadowMap, float softness, float softnessFade,
                                     int shadowType)
{
    Material* collector = SharedMaterial(g_CollectorMaterialID, "Hidden/Internal-PrePassCollectShadows");
    const RenderLoopHooks& hooks = GetRenderLoopHooks();
    if (collector == nullptr)
    {
        if (hooks.releaseShadowMap != nullptr)
            hooks.releaseShadowMap(shadowMap);
        return nullptr;
    }
    SetShadowKeywordsForType(kLightDirectional, shadowType, false, false);
    RenderTexture* collected = TakeDeferredTemporary(run.inputs.width, run.inputs.height, kDepthFormatNone, kRTFormatARGB32, 0);
    if (collected == nullptr)
    {
        if (hooks.releaseShadowMap != nullptr)
            hooks.releaseShadowMap(shadowMap);
        return nullptr;
    }
    GfxDevice& device = GetGfxDevice();
    RenderTexture::SetActive(collected);
    const float magenta[4] = {1.0f, 0.0f, 1.0f, 0.0f};
    device.Clear(kGfxClearColor, magenta, 1.0f, 0);
    LoadOrtho(device, -1.0f, 100.0f, false);
    static const FastPropertyName kShadowMapTexture("_ShadowMapTexture");
    collector->SetTexture(kShadowMapTexture, shadowMap);
    collector->SetPassWithShader(0, collector->GetShader(), collector->GetShader()->GetActiveSubShaderIndex());

    Camera& camera = run.loop.GetCamera();
    Matrix4x4f worldToCameraNoScale;
    worldToCameraNoScale.SetIdentity();
    if (Transform* transform = camera.QueryComponent<Transform>())
        worldToCameraNoScale = transform->GetWorldToLocalMatrixNoScale();
    const Matrix4x4f cameraToWorld = camera.GetCameraToWorldMatrix();
    const float corners[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    device.ImmediateBegin(kImmediateQuads);
    for (const auto& corner : corners)
    {
        const Vector3f world = cameraToWorld.TransformPoint(FarPlanePoint(camera, corner[0], corner[1], camera.GetFar()));
        const Vector3f local = worldToCameraNoScale.TransformPoint(world);
        device.ImmediateSetTexCoordAll(corner[0], corner[1], 0.0f);
        device.ImmediateSetNormal(local.x, local.y, local.z);
        device.ImmediateAddVertex(corner[0], corner[1], 0.1f);
    }
    device.ImmediateEnd();

    if (hooks.releaseShadowMap != nullptr)
        hooks.releaseShadowMap(shadowMap);
    SetShadowKeywordsForType(kLightDirectional, shadowType, true, true);
    if (shadowType == 2 && hooks.screenSpaceShadows != nullptr && hooks.screenSpaceShadows())
        return BlurScreenShadows(collected, camera.GetFar(), softness, softnessFade);
    return collected;
}

RenderTexture* PrePassRenderLight(LightingRun& run, int activeIndex, bool isMain)
{
    const ActiveLight& active = run.lights->lights[static_cast<std::size_t>(activeIndex)];
    Light& light = *active.light;
    RenderLoop& loop = run.loop;
    const PrePassLightingInputs& inputs = run.inputs;
    GfxDevice& device = GetGfxDevice();
    const RenderLoopHooks& hooks = GetRenderLoopHooks();
    const int lightingMode = active.lightmappingMode;

    Matrix4x4f lightTransform;
    lightTransform.SetIdentity();
    if (Transform* transform = light.QueryComponent<Transform>())
        lightTransform = transform->GetLocalToWorldMatrixNoScale();
    const Vector3f position = lightTransform.GetPosition();
    const Vector3f direction = lightTransform.GetAxisZ();

    RenderSurfaceHandle targetDepth = inputs.target->GetDepthSurface();
    if (run.lightBuffer == nullptr)
    {
        const int format = inputs.hdr ? device.GetDefaultHDRRenderTextureFormat() : int(kRTFormatARGB32);
        run.lightBuffer = TakeDeferredTemporary(inputs.width, inputs.height, kDepthFormatNone, format, 0);
        if (run.lightBuffer == nullptr)
            return nullptr;
        SetActiveColorWithDepth(run.lightBuffer, targetDepth, 4);
        const float clear[4] = {inputs.hdr ? 0.0f : 1.0f, inputs.hdr ? 0.0f : 1.0f, inputs.hdr ? 0.0f : 1.0f,
                                inputs.hdr ? 0.0f : 1.0f};
        device.Clear(kGfxClearColor, clear, 1.0f, 0);
    }

    // Scripts run between the cull and the draw may have destroyed the cookie.
    light.RefreshLightTexture();
    light.SetLightKeyword();
    ColorRGBA color = light.GetColor();
    if (inputs.linear)
        color = GammaToLinearColor(color);
    const float intensity = light.GetIntensity();
    SetGlobalVector("_LightColor", Vector4f(color.r * intensity * 2.0f, color.g * intensity * 2.0f,
                                            color.b * intensity * 2.0f, color.a * intensity * 2.0f));
    device.GetBuiltinValues().matrices[kDeferredMatrixLightMatrix] = ComputeDeferredLightMatrix(light);

    static const FastPropertyName kLightTexture0("_LightTexture0");
    static const FastPropertyName kLightTextureB0("_LightTextureB0");
    static const FastPropertyName kShadowMapTexture("_ShadowMapTexture");
    if (Texture* cookie = light.GetFittingCookie())
        run.material->SetTexture(kLightTexture0, cookie);
    else if (light.GetType() == kLightSpot)
    {
        const RenderSettings* settings = GetRenderSettings();
        if (Texture2D* spotCookie = settings != nullptr ? settings->GetSpotCookie() : nullptr)
            run.material->SetTexture(kLightTexture0, spotCookie);
    }

    const bool asQuad = (active.intersectsNear && active.intersectsFar) || light.GetType() == kLightDirectional;
    if (ShaderPropertySheet* global = GetGlobalProperties())
        global->SetFloat(FastPropertyName("_LightAsQuad"), asQuad ? 1.0f : 0.0f);
    const float range = light.GetRange();
    SetGlobalVector("_LightPos", Vector4f(position.x, position.y, position.z, range != 0.0f ? 1.0f / (range * range) : 0.0f));
    SetGlobalVector("_LightDir", Vector4f(direction.x, direction.y, direction.z, 0.0f));
    run.material->SetTexture(kLightTextureB0, GetBuiltinAttenuationTexture());

    const float strength = light.GetDrawnShadowSettings().m_Strength;
    RenderTexture* shadowTexture = nullptr;
    bool shadowTextureIsMap = false;
    if (active.castsShadows && inputs.receiverBounds->IsValid() && run.qualityShadows != 0 &&
        hooks.renderShadowMap != nullptr && loop.GetCullingOutput() != nullptr)
    {
        const int shadowType = run.qualityShadows == 1 ? 1 : light.GetShadows();
        SetShadowKeywordsForType(active.lightType, shadowType, false, true);
        SavedViewProjection saved(device);
        device.SetViewMatrix(loop.GetWorldToCamera().GetPtr());
        device.SetStencilState(run.disabledStencil, 0);
        device.MarkActiveSurfacesRestoreExpected();
        Matrix4x4f worldToShadow;
        RenderTexture* map = hooks.renderShadowMap(loop.GetCamera(), *loop.GetCullingOutput(), activeIndex,
                                                   inputs.receiverBounds->m_Min, inputs.receiverBounds->m_Max, false,
                                                   worldToShadow);
        // Finding the casters tells scripts what became visible; one may have destroyed this
        // light or the camera.
        loop.RecheckLights();
        if (!loop.IsActiveLightAlive(activeIndex) || FindObjectByInstanceID(run.cameraID) == nullptr)
        {
            if (map != nullptr && hooks.releaseShadowMap != nullptr)
                hooks.releaseShadowMap(map);
            SetNoShadowKeywords();
            run.stopped = FindObjectByInstanceID(run.cameraID) == nullptr;
            return nullptr;
        }
        if (map != nullptr)
        {
            if (hooks.setupShadowConstants != nullptr)
                hooks.setupShadowConstants(loop.GetCamera(), activeIndex, map, worldToShadow, false);
            SetDeferredBuiltinVector(device, kDeferredVectorLightShadowData, Vector4f(1.0f - strength, 0.0f, 0.0f, 0.0f));
            if (light.GetType() == kLightDirectional)
            {
                const ShadowSettings settings = light.GetDrawnShadowSettings();
                shadowTexture = PrePassCollectShadows(run, map, settings.m_Softness, settings.m_SoftnessFade, shadowType);
            }
            else
            {
                shadowTexture = map;
                shadowTextureIsMap = true;
            }
            run.material->SetTexture(kShadowMapTexture, shadowTexture);
            SetActiveColorWithDepth(run.lightBuffer, targetDepth, 0);
        }
        else
            SetNoShadowKeywords();
        saved.Restore();
        RefreshDeviceFrustum(device);
        device.SetNormalizationBackface(0, false);
    }
    else
        SetNoShadowKeywords();

    int bases[2] = {0, 0};
    const int passCount = LightStencilPassBases(lightingMode, run.dualLightmaps, bases);
    const std::uint32_t layerBits = LightStencilMask(*inputs.layerMap, active.cullingMask);
    const bool spotOrPoint = light.GetType() == kLightSpot || light.GetType() == kLightPoint;
    const bool volumeStencil = spotOrPoint && !active.intersectsNear && !active.intersectsFar && lightingMode == 0;

    RasterStateDesc defaultRaster;
    if (volumeStencil)
    {
        // Mark bit 4 where the volume's back faces lie behind the scene: the light pass then
        // touches only pixels inside the volume.
        if (Material* plain = GetDefaultDiffuseMaterial())
            plain->SetPassWithShader(0, plain->GetShader(), plain->GetShader()->GetActiveSubShaderIndex());
        BlendStateDesc noColor;
        noColor.renderTargetWriteMask = 0;
        device.SetBlendState(device.CreateBlendState(noColor), 0.0f);
        device.SetRasterState(device.CreateRasterState(defaultRaster));
        DepthStateDesc depth;
        depth.depthWrite = false;
        depth.depthFunc = kFuncLEqual;
        device.SetDepthState(device.CreateDepthState(depth));
        StencilStateDesc mark;
        mark.stencilEnable = true;
        mark.readMask = 255;
        mark.writeMask = kPrePassStencilVolume;
        mark.stencilFuncFront = mark.stencilFuncBack = layerBits == 0 ? kFuncAlways : kFuncNotEqual;
        mark.stencilPassOpFront = mark.stencilPassOpBack = kStencilOpKeep;
        mark.stencilFailOpFront = mark.stencilFailOpBack = kStencilOpKeep;
        mark.stencilZFailOpFront = mark.stencilZFailOpBack = kStencilOpInvert;
        device.SetStencilState(device.CreateStencilState(mark), static_cast<int>(layerBits | 192u));
        DrawLightShape(active, loop, position, lightTransform);
        BlendStateDesc allColor;
        device.SetBlendState(device.CreateBlendState(allColor), 0.0f);
    }

    const Vector4f fade = inputs.fadeVector;
    Shader* lightingShader = run.material->GetShader();
    const int subShader = lightingShader->GetActiveSubShaderIndex();
    ShaderDefinition* form = lightingShader->GetShaderDefinition();
    const int materialPasses =
        form != nullptr && subShader >= 0 && subShader < form->GetSubShaderCount() ? form->GetSubShader(subShader).GetValidPassCount() : 0;
    const int lightingPass = materialPasses >= 2 && inputs.hdr ? 1 : 0;
    for (int i = 0; i < passCount; ++i)
    {
        const bool second = i > 0 && lightingMode != 0;
        if (second)
        {
            SetDeferredBuiltinVector(device, kDeferredVectorLightmapFade, fade);
            SetDeferredBuiltinVector(device, kDeferredVectorLightShadowData, Vector4f(1.0f - strength, fade.y, 0.0f, 0.0f));
        }
        else
        {
            SetDeferredBuiltinVector(device, kDeferredVectorLightmapFade, Vector4f(fade.x, fade.y, 0.0f, 0.0f));
            SetDeferredBuiltinVector(device, kDeferredVectorLightShadowData, Vector4f(1.0f - strength, fade.y, fade.z, fade.w));
        }
        // Cookies are sampled at their sharpest: light shapes cover large screen areas at a
        // steep angle, where the derivatives would pick blurry mips.
        if (ShaderPropertySheet* sheet = run.material->GetPropertySheet())
            if (TexEnv* cookie = sheet->FindTexEnv(kLightTexture0))
                cookie->SetMipBias(-8.0f);
        run.material->SetPassWithShader(lightingPass, lightingShader, subShader);

        StencilStateDesc test;
        test.stencilEnable = true;
        std::uint32_t readMask = kPrePassStencilDrawn | layerBits;
        if (lightingMode != 0)
            readMask |= kPrePassStencilNotBaked;
        if (second)
            readMask |= kPrePassStencilBeyondShadows;
        std::uint32_t reference = static_cast<std::uint32_t>(bases[i]) + kPrePassStencilDrawn;
        test.writeMask = 255;
        test.stencilFuncFront = test.stencilFuncBack = kFuncEqual;
        if (volumeStencil)
        {
            readMask |= kPrePassStencilVolume;
            reference |= kPrePassStencilVolume;
            test.writeMask = kPrePassStencilVolume;
            test.stencilPassOpFront = test.stencilPassOpBack = kStencilOpZero;
            test.stencilFailOpFront = test.stencilFailOpBack = kStencilOpZero;
            test.stencilZFailOpFront = test.stencilZFailOpBack = kStencilOpZero;
        }
        test.readMask = static_cast<std::uint8_t>(readMask);
        device.SetStencilState(device.CreateStencilState(test), static_cast<int>(reference));

        DepthStateDesc depth;
        depth.depthWrite = false;
        RasterStateDesc raster;
        if (!active.intersectsNear || active.intersectsFar || !spotOrPoint)
        {
            raster.cullMode = kCullBack;
            depth.depthFunc = kFuncLEqual;
        }
        else
        {
            // The camera is inside the volume: its far side is drawn where the scene lies in front.
            raster.cullMode = kCullFront;
            depth.depthFunc = kFuncGreater;
        }
        device.SetRasterState(device.CreateRasterState(raster));
        device.SetDepthState(device.CreateDepthState(depth));
        DrawLightShape(active, loop, position, lightTransform);
    }

    if (shadowTexture != nullptr && !isMain)
    {
        if (shadowTextureIsMap && hooks.releaseShadowMap != nullptr)
            hooks.releaseShadowMap(shadowTexture);
        else
            ReleaseDeferredTemporary(shadowTexture);
        return nullptr;
    }
    if (isMain && shadowTextureIsMap)
    {
        // A main light is directional: a raw map here would be a light-space one, not screen space.
        if (hooks.releaseShadowMap != nullptr)
            hooks.releaseShadowMap(shadowTexture);
        return nullptr;
    }
    return isMain ? shadowTexture : nullptr;
}
} // namespace

LightShapeKind ChooseLightShape(const ActiveLight& light)
{
    const bool asQuad = (light.intersectsNear && light.intersectsFar) || light.lightType == kLightDirectional;
    if (asQuad)
        return kLightShapeQuad;
    if (light.lightType == kLightPoint)
        return light.screenRect.height > 0.25f ? kLightShapeIcosphere : kLightShapeIcosahedron;
    if (light.lightType == kLightSpot)
        return kLightShapePyramid;
    return kLightShapeQuad;
}

int LightStencilPassBases(int lightingMode, bool dualLightmaps, int bases[2])
{
    if (lightingMode == 0)
    {
        bases[0] = 0;
        return 1;
    }
    if (lightingMode == 1 && !dualLightmaps)
    {
        bases[0] = 64;
        return 1;
    }
    bases[0] = 64;
    bases[1] = 0;
    return 2;
}

Material* GetPrePassLightingMaterial()
{
    return SharedMaterial(g_LightingMaterialID, "Hidden/Internal-PrePassLighting");
}

RenderTexture* PrePassRenderLighting(RenderLoop& loop, const ActiveLights* lights, const PrePassLightingInputs& inputs,
                                     RenderTexture*& lightBuffer)
{
    GfxDevice& device = GetGfxDevice();
    LightingRun run{loop, inputs};
    run.lights = lights;
    run.cameraID = loop.GetCamera().GetInstanceID();
    const QualitySettings* quality = QualitySettings::Get();
    run.qualityShadows = quality != nullptr ? quality->GetCurrent().shadows : 0;
    const CullingLightHooks& cullHooks = GetCullingLightHooks();
    run.dualLightmaps = cullHooks.lightmapsMode != nullptr && cullHooks.lightmapsMode() == 1;
    MinMaxBounds& receivers = *inputs.receiverBounds;
    if (receivers.IsValid())
    {
        const Vector3f grow(0.01f, 0.01f, 0.01f);
        receivers.m_Min = receivers.m_Min - grow;
        receivers.m_Max = receivers.m_Max + grow;
    }
    run.material = GetPrePassLightingMaterial();

    if (ShaderPropertySheet* global = GetGlobalProperties())
    {
        if (gGraphicsCaps.hasSampleableDepth && inputs.normals != nullptr)
        {
            const int w = inputs.normals->GetWidth();
            const int h = inputs.normals->GetHeight();
            global->SetTextureWithSize(FastPropertyName("_CameraDepthTexture"), inputs.depthTextureId, w, h,
                                       inputs.target->GetTexelSizeX(), inputs.target->GetTexelSizeY(), 1.0f, 1.0f);
        }
        global->SetTexture(FastPropertyName("_CameraNormalsTexture"), inputs.normals);
    }

    ScopedWireframe noWireframe(false);
    device.SetNormalizationBackface(0, false);
    StencilStateDesc disabled;
    disabled.readMask = 255;
    disabled.writeMask = 255;
    run.disabledStencil = device.CreateStencilState(disabled);

    RenderTexture* collected = nullptr;
    {
        SavedDeviceMatrices saved(device);
        Matrix4x4f identity;
        identity.SetIdentity();
        device.SetWorldMatrix(identity.GetPtr());

        if (lights != nullptr && run.material != nullptr && run.material->GetShader() != nullptr)
        {
            const bool hasMain = lights->hasMainLight && !lights->lights.empty();
            for (std::size_t i = hasMain ? 1 : 0; i < lights->lights.size() && !run.stopped; ++i)
            {
                const ActiveLight& active = lights->lights[i];
                if (!active.isVisible || active.light == nullptr || !loop.IsActiveLightAlive(static_cast<int>(i)))
                    continue;
                PrePassRenderLight(run, static_cast<int>(i), false);
            }
            if (!run.stopped && hasMain && lights->lights[0].light != nullptr && loop.IsActiveLightAlive(0))
            {
                collected = PrePassRenderLight(run, 0, true);
                if (collected != nullptr)
                    loop.KeepTempTexture(collected);
            }
        }

        SetNoShadowKeywords();
        const Vector4f& fade = inputs.fadeVector;
        SetDeferredBuiltinVector(device, kDeferredVectorLightmapFade,
                         Vector4f(fade.x, fade.y, run.dualLightmaps ? fade.z : 1.0f, run.dualLightmaps ? fade.w : 1.0f));
        device.SetStencilState(run.disabledStencil, 0);

        if (run.lightBuffer == nullptr)
        {
            // No light drew: the final pass reads a neutral buffer.
            run.lightBuffer = TakeDeferredTemporary(16, 16, kDepthFormatNone, kRTFormatARGB32, 0);
            if (run.lightBuffer != nullptr)
            {
                RenderTexture::SetActive(run.lightBuffer);
                const float value = inputs.hdr ? 0.0f : 1.0f;
                const float clear[4] = {value, value, value, value};
                device.Clear(kGfxClearColor, clear, 1.0f, 0);
                device.MarkSurfaceRestoreExpected(inputs.target->GetDepthSurface());
            }
        }
    }
    lightBuffer = run.lightBuffer;
    return collected;
}
