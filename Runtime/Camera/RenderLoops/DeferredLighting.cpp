/*
 * Accumulates lights one after another into a screen-sized light buffer, from the depth and
 * normals already drawn, for a later pass to read. PrePassRenderLighting sets up a LightingRun,
 * draws the secondary lights, then the main one, and hands out the buffer and the main light's
 * screen-space shadows. For each light PrePassRenderLight sets the shader inputs, renders and
 * perhaps collects a shadow map, and draws the light's shape under a stencil test. Loads, passes
 * and draws can run handlers that destroy objects, so LookAgain follows such steps, and an early
 * exit must first give back the textures still held.
 */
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

// Keeps an instance ID between calls and not a pointer, so a material destroyed in the meantime is
// simply not found and a new one is made. If the shader is missing or creation fails the result is
// null, and the next call tries again. Creating may report, so callers look again afterwards.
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

// 0 means that no material has been made yet.
std::int32_t g_LightingMaterialID = 0;
std::int32_t g_CollectorMaterialID = 0;

// Null when the resource manager or the mesh is missing, or the resource is not a mesh;
// DrawLightShape then falls back to a screen rectangle.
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

// The state of one PrePassRenderLighting call. It holds references to the caller's objects, so it
// must not outlive that call. Raw pointers to the material, shader and light buffer are paired
// with their instance IDs, because a pointer alone cannot tell whether its object still exists.
struct LightingRun
{
    RenderLoop& loop;
    const PrePassLightingInputs& inputs;
    DrawWatch& watch;
    const ActiveLights* lights = nullptr;
    Material* material = nullptr;
    std::int32_t materialID = 0;
    Shader* shader = nullptr;
    std::int32_t shaderID = 0;
    // 0 draws no shadows, 1 forces shadow type 1 on each light that casts, and other values leave
    // the choice to the light.
    int qualityShadows = 0;
    bool dualLightmaps = false;
    const DeviceStencilState* disabledStencil = nullptr;
    // Made by the first light that gets as far as needing it; null means there is nothing to read
    // yet.
    RenderTexture* lightBuffer = nullptr;
    std::int32_t lightBufferID = 0;
    // The run ended (its camera or target is gone) or what every light is drawn with is gone: no
    // further light is drawn.
    bool stopped = false;
};

// After a step that may have reported (a load, a pass, a draw): whether objects were destroyed
// since the run's watch last looked. Then what the lights are drawn with is looked up again.
bool LookAgain(LightingRun& run)
{
    // Nothing was destroyed since the last look, so the pointers checked then still hold.
    if (!run.watch.Look())
        return false;
    if (run.lightBuffer != nullptr && !IsAlive(run.lightBufferID, run.lightBuffer))
    {
        // Forgetting the destroyed buffer lets the end of PrePassRenderLighting put a neutral one
        // in its place.
        run.lightBuffer = nullptr;
        run.stopped = true;
    }
    if (run.watch.Ended() || !IsAlive(run.materialID, run.material) || !IsAlive(run.shaderID, run.shader))
        run.stopped = true;
    // True even when the destroyed object has nothing to do with the run: callers then check the
    // light and textures they hold themselves.
    return true;
}

// The light may still be drawn: the run goes on and the light was not destroyed.
bool LightGoesOn(const LightingRun& run, int activeIndex)
{
    // Asks the loop by index and does not touch the light, whose pointer may be stale by now.
    return !run.stopped && run.loop.IsActiveLightAlive(activeIndex);
}

// Screen-space shadows belong to a directional light whose map was collected on screen: with the
// directional flag clear a light reads its own map (a spot light's depth map, a point light's cube).
void SetShadowKeywordsForType(int lightType, int shadowType, bool directionalFlag, bool screenSpace)
{
    screenSpace = screenSpace && directionalFlag;
    const QualitySettings* quality = QualitySettings::Get();
    // Without quality settings the filter counts as not soft and the projection as stable.
    const bool soft = quality != nullptr && quality->GetCurrent().shadows == 2;
    const bool stable = quality == nullptr || quality->GetCurrent().shadowProjection == 1;
    SetShadowKeywords(lightType, shadowType, screenSpace, soft, stable, GetShadowDeviceFlags());
}

// The camera-space point of the viewport point on the far plane.
Vector3f FarPlanePoint(Camera& camera, float x, float y, float distance)
{
    return camera.ViewportToCameraPoint(Vector3f(x, y, distance));
}

// Draws a rectangle given in viewport units. Each corner's normal carries the camera-space point
// on the far plane behind it, so interpolation hands the shader a view ray for each pixel.
void DrawScreenQuad(Camera& camera, float x, float y, float w, float h)
{
    GfxDevice& device = GetGfxDevice();
    const float far = camera.GetFar() * 1.001f;
    // A rectangle at (0.25, 0.5) of size 0.5 by 0.25 gives (0.25, 0.5), (0.25, 0.75), (0.75,
    // 0.75), (0.75, 0.5). The order fixes the winding: directional lights are drawn with back
    // faces culled, so reversing it would hide the quad.
    const float corners[4][2] = {{x, y}, {x, y + h}, {x + w, y + h}, {x + w, y}};
    Vector3f normals[4];
    for (int i = 0; i < 4; ++i)
        normals[i] = FarPlanePoint(camera, corners[i][0], corners[i][1], far);
    // The orthographic projection is meant for this quad alone; light volumes are drawn with the
    // camera's matrices.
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

// Feeds positions only. The world matrix stays set afterwards; PrePassRenderLighting saves the
// device matrices around the whole run of lights.
void DrawVolume(Mesh& mesh, const Matrix4x4f& matrix)
{
    GfxDevice& device = GetGfxDevice();
    device.SetWorldMatrix(matrix.GetPtr());
    ChannelBinding positions;
    positions.Bind(kShaderChannelVertex, kVertexTarget);
    // A mesh that reports no submeshes still gets one draw, of submesh 0.
    const int subMeshes = std::max(1, static_cast<int>(mesh.GetSubMeshCount()));
    for (int s = 0; s < subMeshes; ++s)
        DrawMeshRaw(positions, mesh, s);
}

// The stencil marking and the lighting passes both draw through here with the same arguments, so
// they cover the same volume. A null mesh falls through to the screen rectangle.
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
        // No rotation is needed, as a point light reaches equally far in every direction.
        Matrix4x4f matrix;
        matrix.SetTranslate(position);
        matrix.Scale(Vector3f(range, range, range));
        DrawVolume(*mesh, matrix);
        return;
    }
    if (mesh != nullptr && kind == kLightShapePyramid)
    {
        const float cotangent = active.light->GetCotanHalfSpotAngle();
        // Range over cotangent is the cone's half width at its far end: range 10 and cotangent 2
        // give 5. A cotangent of 0 would divide by zero, so the range itself is used.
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

// Gives the matrix that takes a world position to the light's texture space. The factors are
// multiplied on from the left-hand end, so the last one, worldToLight, is applied to a position
// first.
Matrix4x4f ComputeDeferredLightMatrix(const Light& light)
{
    const Matrix4x4f& worldToLight = light.GetWorldToLocalMatrix();
    Matrix4x4f result;
    switch (light.GetType())
    {
    case kLightSpot:
    {
        // Halving x and y before the projection and adding 0.5 after it moves the cone's -1 to 1
        // into 0 to 1 once divided by w.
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
        // With cookie size 10, a point 5 units to the side lands at 0.5 + 5 / 10 = 1, the cookie's
        // edge. Size 0 gives a scale of 0, so each point falls on the cookie's centre. The zero z
        // scale drops the distance along the light.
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
        // The caller stores the result in this same slot, so other light types leave the matrix as
        // it was.
        return GetGfxDevice().GetBuiltinValues().matrices[kDeferredMatrixLightMatrix];
    }
}

// A texture held across reports goes back where it came from unless a handler destroyed it.
struct HeldTexture
{
    RenderTexture* texture = nullptr;
    std::int32_t instanceID = 0;

    // The ID is read at once, while the pointer is still known to be good; later checks depend on
    // it.
    explicit HeldTexture(RenderTexture* held) : texture(held), instanceID(held != nullptr ? held->GetInstanceID() : 0) {}
    bool Alive() const { return texture != nullptr && IsAlive(instanceID, texture); }
    // Does not clear the pointer, so each way out of a function must release a texture once at
    // most. A null texture is not alive and is skipped.
    void Release(void (*release)(RenderTexture*)) const
    {
        if (release != nullptr && Alive())
            release(texture);
    }
};

void ReleaseShadowMapHeld(const HeldTexture& map)
{
    map.Release(GetRenderLoopHooks().releaseShadowMap);
}

// Turns a directional light's map into a screen-space shadow texture by drawing one full-screen
// quad. It takes over shadowMap and gives it back on every path. The result, which may be null, is
// the caller's to release.
RenderTexture* PrePassCollectShadows(LightingRun& run, int activeIndex, RenderTexture* shadowMap, float softness,
                                     float softnessFade, int shadowType)
{
    const HeldTexture map(shadowMap);
    Material* collector = SharedMaterial(g_CollectorMaterialID, "Hidden/Internal-PrePassCollectShadows");
    const RenderLoopHooks& hooks = GetRenderLoopHooks();
    // Any destruction ends the collection here, without asking what was destroyed.
    if (collector == nullptr || LookAgain(run))
    {
        // Making the material may report as well.
        ReleaseShadowMapHeld(map);
        return nullptr;
    }
    // While collecting, the shader reads the light's own map, so the directional flag is clear;
    // the keywords change to screen space once the result exists.
    SetShadowKeywordsForType(kLightDirectional, shadowType, false, false);
    const HeldTexture collected(
        TakeDeferredTemporary(run.inputs.width, run.inputs.height, kDepthFormatNone, kRTFormatARGB32, 0));
    // Each step below may report; the handler may destroy the light, the textures, the collector
    // or the camera.
    const auto gone = [&] {
        // LookAgain sees only what happened since the previous look, so this has to be asked after
        // each step and its answer acted on at once: a later call would not see the same
        // destruction again.
        return LookAgain(run) && (!LightGoesOn(run, activeIndex) || !map.Alive() || !collected.Alive() ||
                                  !IsAlive(g_CollectorMaterialID, collector));
    };
    if (collected.texture == nullptr || gone())
    {
        collected.Release(&ReleaseDeferredTemporary);
        ReleaseShadowMapHeld(map);
        return nullptr;
    }
    GfxDevice& device = GetGfxDevice();
    RenderTexture::SetActive(collected.texture);
    const float magenta[4] = {1.0f, 0.0f, 1.0f, 0.0f};
    device.Clear(kGfxClearColor, magenta, 1.0f, 0);
    LoadOrtho(device, -1.0f, 100.0f, false);
    static const FastPropertyName kShadowMapTexture("_ShadowMapTexture");
    collector->SetTexture(kShadowMapTexture, shadowMap);
    collector->SetPassWithShader(0, collector->GetShader(), collector->GetShader()->GetActiveSubShaderIndex());
    if (gone())
    {
        collected.Release(&ReleaseDeferredTemporary);
        ReleaseShadowMapHeld(map);
        return nullptr;
    }

    Camera& camera = run.loop.GetCamera();
    Matrix4x4f worldToCameraNoScale;
    // Without a transform the identity leaves the corner rays in world space.
    worldToCameraNoScale.SetIdentity();
    if (Transform* transform = camera.QueryComponent<Transform>())
        worldToCameraNoScale = transform->GetWorldToLocalMatrixNoScale();
    const Matrix4x4f cameraToWorld = camera.GetCameraToWorldMatrix();
    const float corners[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    device.ImmediateBegin(kImmediateQuads);
    for (const auto& corner : corners)
    {
        // The far corner goes to world space and back through the transform's matrix without
        // scale, so a scaled camera object does not stretch the rays passed in the normals.
        const Vector3f world = cameraToWorld.TransformPoint(FarPlanePoint(camera, corner[0], corner[1], camera.GetFar()));
        const Vector3f local = worldToCameraNoScale.TransformPoint(world);
        device.ImmediateSetTexCoordAll(corner[0], corner[1], 0.0f);
        device.ImmediateSetNormal(local.x, local.y, local.z);
        device.ImmediateAddVertex(corner[0], corner[1], 0.1f);
    }
    device.ImmediateEnd();

    // The quad has read the map, so it can go back before the blur, and no later exit has to
    // release it.
    ReleaseShadowMapHeld(map);
    if (gone())
    {
        collected.Release(&ReleaseDeferredTemporary);
        return nullptr;
    }
    // The lighting pass samples the collected texture by screen position from here on.
    SetShadowKeywordsForType(kLightDirectional, shadowType, true, true);
    if (shadowType == 2 && hooks.screenSpaceShadows != nullptr && hooks.screenSpaceShadows())
    {
        const float farClip = camera.GetFar();
        // From here only the blurred texture is released or returned, not the collected one.
        const HeldTexture blurred(BlurScreenShadows(collected.texture, farClip, softness, softnessFade));
        if (gone())
        {
            blurred.Release(&ReleaseDeferredTemporary);
            return nullptr;
        }
        return blurred.texture;
    }
    return collected.texture;
}

// Draws one light into the run's buffer. Only the main light returns a texture, its screen-space
// shadows, which the caller then owns. Null is also the normal result for other lights, so failure
// shows in run.stopped and not here.
RenderTexture* PrePassRenderLight(LightingRun& run, int activeIndex, bool isMain)
{
    const ActiveLight& active = run.lights->lights[static_cast<std::size_t>(activeIndex)];
    Light& light = *active.light;
    RenderLoop& loop = run.loop;
    const PrePassLightingInputs& inputs = run.inputs;
    GfxDevice& device = GetGfxDevice();
    const RenderLoopHooks& hooks = GetRenderLoopHooks();
    const int lightingMode = active.lightmappingMode;

    // The transform is taken without scale, so the direction keeps unit length and the size of the
    // shape comes from range and angle alone. A light without a transform sits at the origin.
    Matrix4x4f lightTransform;
    lightTransform.SetIdentity();
    if (Transform* transform = light.QueryComponent<Transform>())
        lightTransform = transform->GetLocalToWorldMatrixNoScale();
    const Vector3f position = lightTransform.GetPosition();
    const Vector3f direction = lightTransform.GetAxisZ();

    if (run.lightBuffer == nullptr)
    {
        const int format = inputs.hdr ? device.GetDefaultHDRRenderTextureFormat() : int(kRTFormatARGB32);
        run.lightBuffer = TakeDeferredTemporary(inputs.width, inputs.height, kDepthFormatNone, format, 0);
        // The run is not stopped, so the next light tries to get a buffer again.
        if (run.lightBuffer == nullptr)
            return nullptr;
        // Set before LookAgain, which checks the buffer against this ID.
        run.lightBufferID = run.lightBuffer->GetInstanceID();
        LookAgain(run);
        if (run.stopped)
            return nullptr;
        // The scene's own depth surface is bound with the buffer, as the shapes are tested against
        // its depth and stencil.
        SetActiveColorWithDepth(run.lightBuffer, inputs.target->GetDepthSurface(), 4);
        // The value that stands for no light is 0 with HDR and 1 without. The neutral buffer in
        // PrePassRenderLighting has to use the same values.
        const float clear[4] = {inputs.hdr ? 0.0f : 1.0f, inputs.hdr ? 0.0f : 1.0f, inputs.hdr ? 0.0f : 1.0f,
                                inputs.hdr ? 0.0f : 1.0f};
        device.Clear(kGfxClearColor, clear, 1.0f, 0);
    }

    if (!LightGoesOn(run, activeIndex))
        return nullptr;
    // Scripts run between the cull and the draw may have unloaded or destroyed the light's
    // textures. Loading one here may report, and the report's handler may destroy the light while
    // this still uses it: the draw takes loaded textures only (the next cull loads them again).
    light.RefreshLightTextureFromLoaded();
    light.SetLightKeyword();
    ColorRGBA color = light.GetColor();
    if (inputs.linear)
        color = GammaToLinearColor(color);
    const float intensity = light.GetIntensity();
    // Colour 0.5 at intensity 1.5 gives 0.5 * 1.5 * 2 = 1.5. Only the colour is converted to
    // linear, before the intensity is applied.
    SetGlobalVector("_LightColor", Vector4f(color.r * intensity * 2.0f, color.g * intensity * 2.0f,
                                            color.b * intensity * 2.0f, color.a * intensity * 2.0f));
    device.GetBuiltinValues().matrices[kDeferredMatrixLightMatrix] = ComputeDeferredLightMatrix(light);

    static const FastPropertyName kLightTexture0("_LightTexture0");
    static const FastPropertyName kLightTextureB0("_LightTextureB0");
    static const FastPropertyName kShadowMapTexture("_ShadowMapTexture");
    // All lights share the material, so a spot light without a fitting cookie is given the default
    // one; otherwise it would keep what an earlier light set.
    Texture* cookie = light.FindFittingCookie();
    if (cookie != nullptr)
        run.material->SetTexture(kLightTexture0, cookie);
    else if (light.GetType() == kLightSpot)
    {
        const RenderSettings* settings = GetRenderSettings();
        if (Texture2D* spotCookie = settings != nullptr ? settings->FindSpotCookie() : nullptr)
            run.material->SetTexture(kLightTexture0, spotCookie);
    }

    // The same condition as asQuad in ChooseLightShape; keep the two in step.
    const bool asQuad = (active.intersectsNear && active.intersectsFar) || light.GetType() == kLightDirectional;
    if (ShaderPropertySheet* global = GetGlobalProperties())
        global->SetFloat(FastPropertyName("_LightAsQuad"), asQuad ? 1.0f : 0.0f);
    const float range = light.GetRange();
    // w is one over the squared range, 0.01 for range 10, so squared distance times w reaches 1 at
    // the edge of the range. Range 0 gives 0 instead of a division by zero.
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
        // The clear directional flag cancels the screen-space request inside the call, so this
        // selects the light's own map.
        SetShadowKeywordsForType(active.lightType, shadowType, false, true);
        SavedViewProjection saved(device);
        device.SetViewMatrix(loop.GetWorldToCamera().GetPtr());
        // The previous light's stencil test may still be set and must not affect the casters.
        device.SetStencilState(run.disabledStencil, 0);
        // The light buffer already holds earlier lights and is bound again after the shadow map,
        // so its contents must survive the change of target.
        device.MarkActiveSurfacesRestoreExpected();
        Matrix4x4f worldToShadow;
        RenderTexture* map = hooks.renderShadowMap(loop.GetCamera(), *loop.GetCullingOutput(), activeIndex,
                                                   inputs.receiverBounds->m_Min, inputs.receiverBounds->m_Max, false,
                                                   worldToShadow);
        // Finding the casters tells scripts what became visible; one may have destroyed this
        // light, the map or the camera.
        const HeldTexture heldMap(map);
        // The light and the map are checked before either is used again. The keywords are reset on
        // the way out so the next light does not start with this one's.
        if (LookAgain(run) && (!LightGoesOn(run, activeIndex) || (map != nullptr && !heldMap.Alive())))
        {
            ReleaseShadowMapHeld(heldMap);
            SetNoShadowKeywords();
            return nullptr;
        }
        if (map != nullptr)
        {
            if (hooks.setupShadowConstants != nullptr)
                hooks.setupShadowConstants(loop.GetCamera(), activeIndex, map, worldToShadow, false);
            // x is the light left in full shadow: strength 0.8 gives 0.2.
            SetDeferredBuiltinVector(device, kDeferredVectorLightShadowData, Vector4f(1.0f - strength, 0.0f, 0.0f, 0.0f));
            // A directional map is given up in exchange for a screen-space texture, while other
            // lights sample their map directly. shadowTextureIsMap records which it is, since the
            // two go back through different release functions.
            if (light.GetType() == kLightDirectional)
            {
                const ShadowSettings settings = light.GetDrawnShadowSettings();
                shadowTexture =
                    PrePassCollectShadows(run, activeIndex, map, settings.m_Softness, settings.m_SoftnessFade, shadowType);
                if (!LightGoesOn(run, activeIndex))
                {
                    HeldTexture(shadowTexture).Release(&ReleaseDeferredTemporary);
                    SetNoShadowKeywords();
                    return nullptr;
                }
            }
            else
            {
                shadowTexture = map;
                shadowTextureIsMap = true;
            }
            run.material->SetTexture(kShadowMapTexture, shadowTexture);
            // Taken now: a script run while the casters were found may have released the target,
            // and the surfaces it had then are gone.
            SetActiveColorWithDepth(run.lightBuffer, inputs.target->GetDepthSurface(), 0);
        }
        else
            SetNoShadowKeywords();
        // Restored by hand at this point so that the frustum refresh after it sees the camera's
        // matrices and not those of the shadow pass.
        saved.Restore();
        RefreshDeviceFrustum(device);
        device.SetNormalizationBackface(0, false);
    }
    else
        SetNoShadowKeywords();

    // From here each pass and draw may report: a light, texture or camera destroyed meanwhile
    // ends this light's drawing, and the shadow texture goes back unless it was destroyed too.
    const HeldTexture heldShadow(shadowTexture);
    // Each early return from here on has to call this first.
    const auto releaseShadow = [&] {
        if (shadowTextureIsMap)
            ReleaseShadowMapHeld(heldShadow);
        else
            heldShadow.Release(&ReleaseDeferredTemporary);
    };
    const auto lightGone = [&] { return LookAgain(run) && !LightGoesOn(run, activeIndex); };

    int bases[2] = {0, 0};
    const int passCount = LightStencilPassBases(lightingMode, run.dualLightmaps, bases);
    const std::uint32_t layerBits = LightStencilMask(*inputs.layerMap, active.cullingMask);
    const bool spotOrPoint = light.GetType() == kLightSpot || light.GetType() == kLightPoint;
    // Marking needs a closed volume, so neither clip plane may cut it. It is also limited to mode
    // 0, which has a single pass: that pass erases the mark as it draws, and a second one would
    // find nothing.
    const bool volumeStencil = spotOrPoint && !active.intersectsNear && !active.intersectsFar && lightingMode == 0;

    RasterStateDesc defaultRaster;
    if (volumeStencil)
    {
        // Mark bit 4 where the volume's back faces lie behind the scene: the light pass then
        // touches only pixels inside the volume.
        if (Material* plain = GetDefaultDiffuseMaterial())
            plain->SetPassWithShader(0, plain->GetShader(), plain->GetShader()->GetActiveSubShaderIndex());
        if (lightGone())
        {
            releaseShadow();
            return nullptr;
        }
        // The marking draw needs some shader bound, but its colour is masked off. These states are
        // set after the pass so that they are the ones in force for the draw.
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
        // Without layer bits each pixel may be marked. Otherwise a pixel whose stencil equals
        // layerBits | 192 is passed over, 197 for layerBits 5; it carries the layer bits that the
        // lighting test below requires to be clear.
        mark.stencilFuncFront = mark.stencilFuncBack = layerBits == 0 ? kFuncAlways : kFuncNotEqual;
        mark.stencilPassOpFront = mark.stencilPassOpBack = kStencilOpKeep;
        mark.stencilFailOpFront = mark.stencilFailOpBack = kStencilOpKeep;
        // Each face that fails the depth test flips the bit, so two failing faces at a pixel
        // cancel out and a single one leaves it marked.
        mark.stencilZFailOpFront = mark.stencilZFailOpBack = kStencilOpInvert;
        device.SetStencilState(device.CreateStencilState(mark), static_cast<int>(layerBits | 192u));
        DrawLightShape(active, loop, position, lightTransform);
        // Colour writes come back before asking whether the light is gone, so an early return does
        // not leave them off for the next light.
        BlendStateDesc allColor;
        device.SetBlendState(device.CreateBlendState(allColor), 0.0f);
        if (lightGone())
        {
            releaseShadow();
            return nullptr;
        }
    }

    const Vector4f fade = inputs.fadeVector;
    Shader* lightingShader = run.material->GetShader();
    const int subShader = lightingShader->GetActiveSubShaderIndex();
    ShaderDefinition* form = lightingShader->GetShaderDefinition();
    const int materialPasses =
        form != nullptr && subShader >= 0 && subShader < form->GetSubShaderCount() ? form->GetSubShader(subShader).GetValidPassCount() : 0;
    // Pass 1 serves HDR, but only if the active subshader has at least two valid passes. A missing
    // definition or an index out of range counts as no passes and gives pass 0.
    const int lightingPass = materialPasses >= 2 && inputs.hdr ? 1 : 0;
    for (int i = 0; i < passCount; ++i)
    {
        // Two passes split the light by stencil value. The fade's z and w go to the shadow vector
        // in the first pass and to the lightmap vector in the second, with zeros in the other one.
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
        if (lightGone())
        {
            releaseShadow();
            return nullptr;
        }

        StencilStateDesc test;
        test.stencilEnable = true;
        // The layer bits are in the read mask but not in the reference, so a pixel carrying one of
        // them is not lit. In the same way, the second pass leaves out pixels with
        // kPrePassStencilBeyondShadows set.
        std::uint32_t readMask = kPrePassStencilDrawn | layerBits;
        if (lightingMode != 0)
            readMask |= kPrePassStencilNotBaked;
        if (second)
            readMask |= kPrePassStencilBeyondShadows;
        // For mode 0 this is the drawn bit alone; for a base of 64 it is 64 plus that bit. Pixels
        // the scene never drew fail in either case.
        std::uint32_t reference = static_cast<std::uint32_t>(bases[i]) + kPrePassStencilDrawn;
        test.writeMask = 255;
        test.stencilFuncFront = test.stencilFuncBack = kFuncEqual;
        if (volumeStencil)
        {
            readMask |= kPrePassStencilVolume;
            reference |= kPrePassStencilVolume;
            // The mark is erased whatever the test's outcome, so the next light finds the bit
            // clear. The narrow write mask keeps the zeroing away from the other stencil bits.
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
        // Front faces are drawn where they lie in front of the scene. This also serves volumes cut
        // by the far plane, whose far side may be missing, and shapes drawn as screen rectangles.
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
        if (lightGone())
        {
            releaseShadow();
            return nullptr;
        }
    }

    // The texture was destroyed during the draws, so there is nothing left to release or return.
    if (shadowTexture != nullptr && !heldShadow.Alive())
        return nullptr;
    if (shadowTexture != nullptr && !isMain)
    {
        releaseShadow();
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

// Picks the cheapest shape that covers the light. A volume that reaches both clip planes has no
// complete side left to draw, so it becomes a screen rectangle, as does a directional light or any
// type not named here.
LightShapeKind ChooseLightShape(const ActiveLight& light)
{
    const bool asQuad = (light.intersectsNear && light.intersectsFar) || light.lightType == kLightDirectional;
    if (asQuad)
        return kLightShapeQuad;
    // Only the height on screen counts: above a quarter of the screen the finer sphere is used,
    // and at exactly 0.25 still the coarse one.
    if (light.lightType == kLightPoint)
        return light.screenRect.height > 0.25f ? kLightShapeIcosphere : kLightShapeIcosahedron;
    if (light.lightType == kLightSpot)
        return kLightShapePyramid;
    return kLightShapeQuad;
}

// Returns the number of passes and writes that many stencil bases. Mode 0 gives {0}, mode 1
// without dual lightmaps {64}, and the remaining cases {64, 0}. With one pass bases[1] is not
// written, so callers must not read it.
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

// lightBuffer receives the buffer, which may be null if the run ended early or no texture could be
// had. The returned shadow texture has already been handed to the loop to keep. The caller's
// receiver bounds are changed in place.
RenderTexture* PrePassRenderLighting(RenderLoop& loop, const ActiveLights* lights, const PrePassLightingInputs& inputs,
                                     DrawWatch& watch, RenderTexture*& lightBuffer)
{
    GfxDevice& device = GetGfxDevice();
    LightingRun run{loop, inputs, watch};
    run.lights = lights;
    const QualitySettings* quality = QualitySettings::Get();
    run.qualityShadows = quality != nullptr ? quality->GetCurrent().shadows : 0;
    const CullingLightHooks& cullHooks = GetCullingLightHooks();
    run.dualLightmaps = cullHooks.lightmapsMode != nullptr && cullHooks.lightmapsMode() == 1;
    MinMaxBounds& receivers = *inputs.receiverBounds;
    if (receivers.IsValid())
    {
        // Growing each side by 0.01 gives flat receivers some depth: a floor with equal minimum
        // and maximum height becomes 0.02 thick. Invalid bounds stay as they are, and shadows are
        // then skipped.
        const Vector3f grow(0.01f, 0.01f, 0.01f);
        receivers.m_Min = receivers.m_Min - grow;
        receivers.m_Max = receivers.m_Max + grow;
    }
    // Making the material may report.
    run.material = GetPrePassLightingMaterial();
    run.materialID = run.material != nullptr ? run.material->GetInstanceID() : 0;
    run.shader = run.material != nullptr ? run.material->GetShader() : nullptr;
    run.shaderID = run.shader != nullptr ? run.shader->GetInstanceID() : 0;
    // Comes after the IDs are stored, because LookAgain compares against them.
    LookAgain(run);
    if (watch.Ended())
    {
        lightBuffer = nullptr;
        return nullptr;
    }

    if (ShaderPropertySheet* global = GetGlobalProperties())
    {
        // The size is taken from the normals texture and the texel size from the target. Where
        // depth cannot be sampled, only the normals are bound.
        if (gGraphicsCaps.hasSampleableDepth && inputs.normals != nullptr)
        {
            const int w = inputs.normals->GetWidth();
            const int h = inputs.normals->GetHeight();
            global->SetTextureWithSize(FastPropertyName("_CameraDepthTexture"), inputs.depthTextureId, w, h,
                                       inputs.target->GetTexelSizeX(), inputs.target->GetTexelSizeY(), 1.0f, 1.0f);
        }
        global->SetTexture(FastPropertyName("_CameraNormalsTexture"), inputs.normals);
    }

    // The shapes stand for the pixels they cover; drawn as wireframe they would light only their
    // edges.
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

        if (lights != nullptr && run.shader != nullptr && !run.stopped)
        {
            const bool hasMain = lights->hasMainLight && !lights->lights.empty();
            // Entry 0 is left for last when it is the main light. The stop flag is tested on each
            // turn, as any light's draw may end the run.
            for (std::size_t i = hasMain ? 1 : 0; i < lights->lights.size() && !run.stopped; ++i)
            {
                const ActiveLight& active = lights->lights[i];
                // Checked for each light just before its turn, since drawing an earlier one may
                // have destroyed it.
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

        // The last light's shadow keywords and stencil test would otherwise carry over into
        // whatever is drawn next.
        SetNoShadowKeywords();
        const Vector4f& fade = inputs.fadeVector;
        // Without dual lightmaps z and w are fixed at 1.
        SetDeferredBuiltinVector(device, kDeferredVectorLightmapFade,
                         Vector4f(fade.x, fade.y, run.dualLightmaps ? fade.z : 1.0f, run.dualLightmaps ? fade.w : 1.0f));
        device.SetStencilState(run.disabledStencil, 0);

        // Also reached when the buffer was destroyed during the run. Every pixel holds the same
        // value, so 16 by 16 is enough.
        if (run.lightBuffer == nullptr)
        {
            // No light drew: the final pass reads a neutral buffer.
            run.lightBuffer = TakeDeferredTemporary(16, 16, kDepthFormatNone, kRTFormatARGB32, 0);
            run.lightBufferID = run.lightBuffer != nullptr ? run.lightBuffer->GetInstanceID() : 0;
            LookAgain(run);
            // Once the watch has ended the camera or target may be gone, so the buffer is handed
            // back without being cleared.
            if (run.lightBuffer != nullptr && !watch.Ended())
            {
                RenderTexture::SetActive(run.lightBuffer);
                const float value = inputs.hdr ? 0.0f : 1.0f;
                const float clear[4] = {value, value, value, value};
                device.Clear(kGfxClearColor, clear, 1.0f, 0);
                // The target's depth is used again after this change of render target, so its
                // contents must be kept.
                device.MarkSurfaceRestoreExpected(inputs.target->GetDepthSurface());
            }
        }
    }
    lightBuffer = run.lightBuffer;
    return collected;
}
