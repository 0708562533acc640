// A camera's draw: device set-up for the camera, its messages, the render loop of its path, the
// closing filters and GUI, clears and the depth textures it asked for.
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Cameras/CameraRendering.h"
#include "Runtime/Camera/Cameras/ImageFilters.h"
#include "Runtime/Camera/Cameras/GrabPass.h"

#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/ScreenDrawing/DeviceView.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Time/Timer.h"
#include "Runtime/GfxDevice/BuiltinVectors.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/RenderableBase.h"
#include "Runtime/Objects/Scene/ScriptBehaviourServices.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Passes/ShaderPassClear.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
CameraRenderLoopHooks gLoopHooks;
CameraRenderServices gServices;

// Render loops of cameras destroyed while a render was under way; freed when the outermost render
// returns.
int gRenderDepth = 0;
// The destroy function is kept with the loop it belongs to, so replacing the hooks before the
// flush does not hand the loop to another implementation.
struct OrphanLoop
{
    RenderLoop* loop;
    void (*destroy)(RenderLoop*);
};
std::vector<OrphanLoop> gOrphanLoops;
// The same for the image filters of such cameras: a filter's script may destroy the camera while
// its filters walk their chain.
std::vector<ImageFilters*> gOrphanFilters;

// Each list is swapped into a local before it is walked, so a destructor that queues further
// orphans or starts a render of its own does not change the vector under the loop.
void FlushOrphanLoops()
{
    std::vector<OrphanLoop> loops;
    loops.swap(gOrphanLoops);
    for (const OrphanLoop& orphan : loops)
        orphan.destroy(orphan.loop);
    std::vector<ImageFilters*> filters;
    filters.swap(gOrphanFilters);
    for (ImageFilters* orphan : filters)
        MORVO_DELETE(orphan, kMemRenderer);
}

// Counts nested renders and frees the orphans when the outermost one leaves, by whichever return.
// The destructor touches only globals, so it also works after the camera being rendered has been
// destroyed.
struct RenderDepthScope
{
    RenderDepthScope() { ++gRenderDepth; }
    ~RenderDepthScope()
    {
        if (--gRenderDepth == 0)
            FlushOrphanLoops();
    }
};

// Tells whether the camera survived a call that may run scripts. The pointer is compared and never
// followed, so it may dangle; the ID must have been read before the call. Going by ID also keeps
// out a new object placed at the same address under another ID.
bool CameraStillExists(const Camera* camera, std::int32_t instanceID)
{
    return FindObjectByInstanceID(instanceID) == camera;
}

RenderTexture* ResolveRenderTexture(std::int32_t instanceID)
{
    if (instanceID == 0)
        return nullptr;
    Object* object = FindObjectByInstanceID(instanceID);
    return dynamic_cast<RenderTexture*>(object);
}

RenderTexture* AsRenderTexture(Texture* texture)
{
    return dynamic_cast<RenderTexture*>(texture);
}

bool DeviceMultisamples(int qualityAntiAliasing)
{
    return gGraphicsCaps.hasMultiSample && qualityAntiAliasing >= 2;
}

int BuiltinVector(const char* name)
{
    return FastPropertyName(name).BuiltinIndex();
}
int BuiltinMatrix(const char* name)
{
    return FastPropertyName(name).BuiltinIndex();
}

// Keeps the result between 0.005 and 0.2, so the reciprocals that SetCameraShaderProps takes stay
// between 5 and 200: a delta of 0 becomes 0.005 and a stall of 1.5 becomes 0.2.
float ClampedDelta(float delta)
{
    // NaN falls to the lower end as well.
    return delta > 0.005f ? std::min(delta, 0.2f) : 0.005f;
}

// The clear of a clear-flags value: 1 and 2 everything, 3 depth and stencil, 4 nothing.
std::uint32_t ClearMaskOf(int clearFlags)
{
    // Bit 1 is colour, and 6 holds the bits for depth and stencil. Values other than the two
    // listed get all three.
    switch (clearFlags)
    {
    case kCameraClearDepthOnly:
        return 6;
    case kCameraClearNothing:
        return 0;
    default:
        return 7;
    }
}
} // namespace

// The table is copied, so the caller's struct need not outlive the call. Null installs a default
// table, and the camera code tests an entry before calling it.
void SetCameraRenderLoopHooks(const CameraRenderLoopHooks* hooks)
{
    gLoopHooks = hooks != nullptr ? *hooks : CameraRenderLoopHooks();
}

const CameraRenderLoopHooks& GetCameraRenderLoopHooks()
{
    return gLoopHooks;
}

void SetCameraRenderServices(const CameraRenderServices* services)
{
    gServices = services != nullptr ? *services : CameraRenderServices();
}

const CameraRenderServices& GetCameraRenderServices()
{
    return gServices;
}

// Records the IDs while the renderables are alive, since a destroyed one can no longer be asked.
// There is one ID per entry, 0 for a null or non-Object renderable, so index i here matches entry
// i of the output.
std::vector<std::int32_t> VisibleRendererIDs(const CullingOutput& output)
{
    std::vector<std::int32_t> ids;
    ids.reserve(output.visibleEntries.size());
    for (const VisibleEntry& entry : output.visibleEntries)
    {
        const Object* object = entry.renderable != nullptr ? dynamic_cast<const Object*>(entry.renderable) : nullptr;
        ids.push_back(object != nullptr ? object->GetInstanceID() : 0);
    }
    return ids;
}

// Clears the pointers to renderers destroyed since VisibleRendererIDs ran, so the loop does not
// follow them. With IDs 41, 0, 57 and object 57 gone, only entry 2 becomes null; an ID of 0 leaves
// its entry as it was. The entries must not be reordered between the two calls.
void ForgetDestroyedRenderers(CullingOutput& output, const std::vector<std::int32_t>& ids)
{
    const std::size_t count = std::min(ids.size(), output.visibleEntries.size());
    for (std::size_t i = 0; i < count; ++i)
        if (ids[i] != 0 && FindObjectByInstanceID(ids[i]) == nullptr)
            output.visibleEntries[i].renderable = nullptr;
}

void DestroyCameraRenderLoop(RenderLoop* loop, void (*destroy)(RenderLoop*))
{
    if (loop == nullptr || destroy == nullptr)
        return;
    // The depth counter is global, so a render of any camera defers the destruction, not only one
    // of the loop's own camera.
    if (gRenderDepth > 0)
        gOrphanLoops.push_back({loop, destroy});
    else
        destroy(loop);
}

void DestroyCameraImageFilters(ImageFilters* filters)
{
    if (filters == nullptr)
        return;
    if (gRenderDepth > 0)
        gOrphanFilters.push_back(filters);
    else
        MORVO_DELETE(filters, kMemRenderer);
}

// Creates the loop on first use and keeps it. Both hooks are required, so no loop is made that
// could not be destroyed, and the destroy function is stored beside the loop to stay paired with
// its creator if the hooks change later.
RenderLoop* Camera::EnsureRenderLoop()
{
    if (m_RenderLoop == nullptr && gLoopHooks.create != nullptr && gLoopHooks.destroy != nullptr)
    {
        m_RenderLoop = gLoopHooks.create(*this);
        m_DestroyRenderLoop = gLoopHooks.destroy;
    }
    return m_RenderLoop;
}

RenderTexture* Camera::GetDepthTexture() const
{
    return ResolveRenderTexture(m_DepthTextureID);
}

RenderTexture* Camera::GetDepthNormalsTexture() const
{
    return ResolveRenderTexture(m_DepthNormalsTextureID);
}

// m_IsRendering belongs to one camera, so a script may render another camera from inside this
// one's draw; only re-entry into the same camera is reported and refused.
bool Camera::RefuseRenderWhileRendering() const
{
    if (!m_IsRendering)
        return false;
    ReportLogEntry("Attempting to render from a camera that is currently rendering. Create a copy of the camera "
                   "(Camear.CopyFrom) if you wish to do this.",
                   0, __FILE__, __LINE__, kLogModeWarning, GetInstanceID());
    return true;
}

// Runs in a fixed order: depth textures, target set-up, pre-render message, render loop,
// post-render message, flares and render-object scripts, image filters, GUI layer, release of
// temporaries. Many of these steps can run scripts that destroy the camera, so the ID is looked up
// again before a member is touched. A return at such a check leaves m_IsRendering alone because
// the object is gone. A new step that can reach scripts needs the same check.
void Camera::Render(CullingOutput& output, std::uint32_t flags)
{
    if (!IsValidToRender() || !HasFiniteProjection() || !output.isValid)
        return;
    if (RefuseRenderWhileRendering())
        return;
    const RenderDepthScope depthScope;
    const std::int32_t instanceID = GetInstanceID();
    m_IsRendering = true;

    const TimeManager* time = TimeManager::Get();
    UpdateVelocity(time != nullptr ? time->GetActiveTime().inverseDeltaTime : 0.0f);
    CameraRegistry::Get().SetCurrentCamera(this);

    // Its scripts and reports may destroy the camera.
    RenderDepthTextures(output);
    if (!CameraStillExists(this, instanceID))
        return;
    SetupRender(flags | kCameraRenderPrepareImageFilters);
    if (!CameraStillExists(this, instanceID))
        return;

    const bool scripts = (flags & kCameraRenderNoScriptCallbacks) == 0;
    if (IsValidToRender())
    {
        MessageData none;
        if (scripts)
        {
            GameObject* gameObject = GetGameObject();
            const bool receivers = gameObject != nullptr && gameObject->WillHandleMessage(kOnPreRender);
            // The IDs are gathered only when something will receive the message, which spares the
            // walk for other cameras. It has to happen before the message goes out, while the
            // renderers can still be read.
            const std::vector<std::int32_t> drawn = receivers ? VisibleRendererIDs(output) : std::vector<std::int32_t>();
            SendMessageToGameObject(kOnPreRender, none);
            // A script that destroyed the camera ends its render; its textures went with it.
            if (!CameraStillExists(this, instanceID))
                return;
            if (receivers)
                ForgetDestroyedRenderers(output, drawn);
        }
        if (RenderLoop* loop = EnsureRenderLoop(); loop != nullptr && gLoopHooks.render != nullptr)
        {
            // The path comes from the culling input and is not worked out again, so the loop draws
            // with the path recorded at the cull even if a script changed the camera in between.
            gLoopHooks.render(*loop, output.input.renderingPath, output);
            if (!CameraStillExists(this, instanceID))
                return;
        }
        if (scripts)
        {
            SendMessageToGameObject(kOnPostRender, none);
            if (!CameraStillExists(this, instanceID))
                return;
        }
        if (IsGfxDeviceCreated())
            GetGfxDevice().SetNormalizationBackface(0, false);
        if (gServices.releasePendingShaders != nullptr)
            gServices.releasePendingShaders();
    }

    // An enabled camera gets these closing steps, and so does a disabled one rendered with the
    // standalone flag. A replacement shader leaves out the flares and render-object scripts but
    // not the filters.
    const bool standalone = (flags & kCameraRenderStandalone) != 0 || GetEnabled();
    if (standalone)
    {
        if (output.replacementShader == nullptr)
        {
            if (gServices.renderFlares != nullptr)
                gServices.renderFlares(*this);
            CallRenderObjectBehaviours();
            if (!CameraStillExists(this, instanceID))
                return;
        }
        if (m_RenderLoop != nullptr && gLoopHooks.runImageFilters != nullptr)
        {
            // Looked up here, after the flares and OnRenderObject scripts that may have destroyed
            // it; the filters' scripts may destroy it too, so it is looked up again afterwards.
            RenderTexture* target = AsRenderTexture(ResolveTargetTexture());
            gLoopHooks.runImageFilters(*m_RenderLoop, target, false);
            if (!CameraStillExists(this, instanceID))
                return;
        }
    }

    // SetupRender may have pointed the camera at a filter intermediate, so its own target is made
    // current again before the GUI layer draws.
    SetCurrentTargetTexture(ResolveTargetTexture());
    // Cleared before the GUI layer, so a Render call for this camera from there is not refused as
    // re-entry.
    m_IsRendering = false;

    // The enabled state is read again, since scripts that ran after the earlier test may have
    // switched the camera.
    if (((flags & kCameraRenderStandalone) != 0 || GetEnabled()) && scripts && gServices.renderGUILayer != nullptr)
    {
        gServices.renderGUILayer(*this);
        if (!CameraStillExists(this, instanceID))
            return;
    }
    if ((flags & kCameraRenderKeepIntermediates) == 0)
        m_IntermediateRenderers->Clear(0);
    if (m_RenderLoop != nullptr && gLoopHooks.releaseTempTextures != nullptr)
        gLoopHooks.releaseTempTextures(*m_RenderLoop);
    // Comes last because the steps above, the GUI layer included, may still sample the depth
    // textures.
    ReleaseTemporaryTextures();
}

// Decides whether the camera has to draw into an intermediate texture. Deferred lighting is tested
// first and wins over multisampling; on other paths multisampling rules the intermediate out even
// when opaque filters exist.
bool Camera::ForceIntermediate()
{
    if (CalculateRenderingPath() == kRenderPathDeferredLighting)
        return true;
    if (DeviceMultisamples(CameraQualityAntiAliasing()))
        return false;
    return m_ImageFilters->HasOpaqueFilters();
}

// Making the target or its buffers may report (a Create that fails), and the report runs the
// script's log handler, which may destroy the camera: the set-up ends there, and callers look the
// camera up again.
void Camera::SetupRender(std::uint32_t flags)
{
    const std::int32_t instanceID = GetInstanceID();
    const auto destroyed = [this, instanceID] { return instanceID != 0 && !CameraStillExists(this, instanceID); };
    m_UsingHDR = CalculateUsingHDR();
    const bool forceIntermediate = ForceIntermediate();
    RenderTexture* target = AsRenderTexture(ResolveTargetTexture());
    const std::int32_t targetID = target != nullptr ? target->GetInstanceID() : 0;
    int antiAliasing = 1;
    if (target != nullptr && gGraphicsCaps.hasMultiSample && CalculateRenderingPath() != kRenderPathDeferredLighting)
        antiAliasing = target->GetAntiAliasing();

    if ((flags & kCameraRenderPrepareImageFilters) != 0)
    {
        // Reports that filters cannot be used on this device.
        m_ImageFilters->Prepare(forceIntermediate, m_UsingHDR, antiAliasing);
        if (destroyed())
            return;
    }

    RenderTexture* current = nullptr;
    if (!RendersDirectlyToBackBuffer(forceIntermediate))
    {
        if ((flags & kCameraRenderTargetLastFilterOutput) != 0)
            current = m_ImageFilters->GetLastOutput();
        else
        {
            current = m_ImageFilters->GetFirstTarget();
            // Cameras that keep what is drawn already start their filters from the target's pixels.
            // Only the set-up that prepares the intermediate copies into it: later set-ups of the
            // same render (after shadow maps, or putting the camera back after a script rendered
            // another one) would wipe what the camera has drawn so far.
            if ((flags & kCameraRenderPrepareImageFilters) != 0 && current != nullptr && target != nullptr &&
                (m_ClearFlags == kCameraClearDepthOnly || m_ClearFlags == kCameraClearNothing) &&
                gLoopHooks.blit != nullptr)
            {
                // The blit makes its destination and may report.
                gLoopHooks.blit(target, current);
                if (destroyed())
                    return;
                // The log handler may have replaced the intermediate or destroyed the target, so
                // both are fetched again. A target that is gone becomes null, which keeps the
                // fallback below from picking a dead texture.
                current = m_ImageFilters->GetFirstTarget();
                target = target != nullptr && IsAlive(targetID, target) ? target : nullptr;
            }
        }
    }
    // Either no intermediate was wanted or none was available. The camera's own target is used
    // then, and null leaves SetActiveTarget to take the target buffers or the screen.
    if (current == nullptr)
        current = target;
    SetCurrentTargetTexture(current);

    CameraRegistry& registry = CameraRegistry::Get();
    registry.SetCurrentViewport(RectToIntRect(GetPixelRect(false)));
    if (!IsGfxDeviceCreated())
        return;
    GfxDevice& device = GetGfxDevice();
    if ((flags & kCameraRenderSetTarget) != 0)
    {
        RenderTexture* created = RenderTexture::EnsureCreated(AsRenderTexture(GetCurrentTargetTexture()));
        if (destroyed())
            return;
        SetCurrentTargetTexture(created);
        const RenderSurfaceHandle color = SetActiveTarget();
        if (destroyed())
            return;
        // On the screen the viewport is the pixel rectangle stored in the registry above; in a
        // texture it is the camera's render rectangle. A null colour surface counts as the screen.
        const bool backBuffer = color == nullptr || color == device.GetBackBufferColorSurface();
        const CameraIntRect viewport = backBuffer ? registry.GetCurrentViewport() : RectToIntRect(GetRenderRectangle());
        const CameraIntRect flipped = FlipRectForDevice(device, viewport);
        device.SetViewport(flipped.x, flipped.y, flipped.width, flipped.height);
    }
    device.SetProjectionMatrix(GetProjectionMatrix());
    device.SetViewMatrix(GetWorldToCameraMatrix().GetPtr());
    SetCameraShaderProps();
}

// Binds the current target texture if there is one, otherwise the camera's target buffers, with
// the screen as fallback, and returns the first colour surface. Null can mean that there is no
// device or that the camera was destroyed while binding, so callers check the camera before they
// use the result.
RenderSurfaceHandle Camera::SetActiveTarget()
{
    if (!IsGfxDeviceCreated())
        return nullptr;
    GfxDevice& device = GetGfxDevice();
    if (RenderTexture* texture = AsRenderTexture(GetCurrentTargetTexture()))
    {
        RenderSurfaceHandle color = texture->GetColorBuffer();
        const RenderSurfaceHandle depth = texture->GetDepthBuffer();
        const int face = texture->GetDimension() == kTexDimCUBE ? m_CubemapFace : -1;
        RenderTexture::SetActiveSurfaces(1, &color, depth, texture, 0, face, 1);
        return color;
    }
    // Surfaces of render textures are bound only while they are still their texture's: a texture
    // released or destroyed since gives its current surfaces, or the screen when it is gone.
    const int count = std::clamp(m_TargetColorBufferCount, 1, 4);
    RenderSurfaceHandle colors[4];
    RenderSurfaceHandle depth = nullptr;
    bool lost = false;
    // Texture ID 0 gives null, a slot that is later filled with the screen's surface. A texture
    // that no longer exists also gives null but sets lost, which sends the whole set to the
    // screen.
    auto bind = [&lost](const CameraTargetBuffer& buffer, bool color) -> RenderSurfaceHandle {
        if (buffer.textureID == 0)
            return nullptr;
        RenderTexture* texture = ResolveRenderTexture(buffer.textureID);
        if (texture == nullptr)
        {
            lost = true;
            return nullptr;
        }
        if (buffer.surface != nullptr &&
            (buffer.surface == texture->GetColorSurface() || buffer.surface == texture->GetResolveSurface() ||
             buffer.surface == texture->GetDepthSurface()))
            return buffer.surface;
        return color ? texture->GetColorBuffer() : texture->GetDepthBuffer();
    };
    // Making a buffer's texture again may report (a Create that fails), and the script's log
    // handler may destroy the camera then.
    const std::int32_t instanceID = GetInstanceID();
    const auto destroyed = [this, instanceID] { return instanceID != 0 && !CameraStillExists(this, instanceID); };
    for (int i = 0; i < count; ++i)
    {
        colors[i] = bind(m_TargetColorBuffers[i], true);
        if (destroyed())
            return nullptr;
    }
    depth = bind(m_TargetDepthBuffer, false);
    if (destroyed())
        return nullptr;
    RenderTexture* owner = m_TargetBuffersTexture.IsNull() ? nullptr
                                                           : ResolveRenderTexture(m_TargetBuffersTexture.GetInstanceID());
    // With three colour buffers whose second texture was destroyed, lost is true, bound becomes 1,
    // and the back buffer's colour and depth replace everything, the still valid first buffer
    // included. An owner texture that was set but is gone has the same effect.
    const bool screen = lost || (!m_TargetBuffersTexture.IsNull() && owner == nullptr);
    const int bound = screen ? 1 : count;
    for (int i = 0; i < bound; ++i)
        if (screen || colors[i] == nullptr)
            colors[i] = device.GetBackBufferColorSurface();
    if (screen || depth == nullptr)
        depth = device.GetBackBufferDepthSurface();
    if (screen)
        owner = nullptr;
    SetCurrentTargetTexture(owner);
    RenderTexture::SetActiveSurfaces(bound, colors, depth, owner, 0, -1, 1);
    return colors[0];
}

// True only without a forced intermediate, a target texture or a first colour buffer, and then
// only with multisampling or a clear mode other than skybox and solid colour. So a depth-only
// camera without multisampling draws straight over what is there, while a solid-colour one asks
// the filters for their first target.
bool Camera::RendersDirectlyToBackBuffer(bool forceIntermediate)
{
    if (forceIntermediate || ResolveTargetTexture() != nullptr)
        return false;
    if (m_TargetColorBuffers[0].textureID != 0)
        return false;
    return DeviceMultisamples(CameraQualityAntiAliasing()) ||
           (m_ClearFlags != kCameraClearSkybox && m_ClearFlags != kCameraClearSolidColor);
}

bool Camera::GetImageFilterDepthNeeded()
{
    return ForceIntermediate();
}

void Camera::SetCameraShaderProps()
{
    if (!IsGfxDeviceCreated())
        return;
    GfxDevice& device = GetGfxDevice();
    // These are function statics, so each name is looked up once, on the first call that has a
    // device.
    static const int kCameraPos = BuiltinVector("_WorldSpaceCameraPos");
    static const int kProjectionParams = BuiltinVector("_ProjectionParams");
    static const int kScreenParams = BuiltinVector("_ScreenParams");
    static const int kZBufferParams = BuiltinVector("_ZBufferParams");
    static const int kTime = BuiltinVector("_Time");
    static const int kSinTime = BuiltinVector("_SinTime");
    static const int kCosTime = BuiltinVector("_CosTime");
    static const int kPiTime = BuiltinVector("_PiTime");
    static const int kDeltaTime = BuiltinVector("morvo_DeltaTime");
    static const int kColorSpaceGrey = BuiltinVector("morvo_ColorSpaceGrey");
    static const int kWorldToCamera = BuiltinMatrix("_WorldToCamera");
    static const int kCameraToWorld = BuiltinMatrix("_CameraToWorld");

    Transform* transform = GetTransform();
    Matrix4x4f worldToCamera = Matrix4x4f::identity;
    Matrix4x4f cameraToWorld = Matrix4x4f::identity;
    Vector3f position = Vector3f::zero;
    if (transform != nullptr)
    {
        // Both matrices leave out the transform's scale. A camera without a transform keeps
        // identity and the origin.
        worldToCamera = transform->GetWorldToLocalMatrixNoScale();
        cameraToWorld = transform->GetLocalToWorldMatrixNoScale();
        position = transform->GetPosition();
    }
    BuiltinShaderValues& values = device.GetBuiltinValues();
    SetBuiltinVector(device, kCameraPos, position.x, position.y, position.z, 0.0f);
    values.matrices[kWorldToCamera] = worldToCamera;
    values.matrices[kCameraToWorld] = cameraToWorld;
    if (ShaderPropertySheet* globals = GetGlobalProperties())
    {
        Matrix4x4f flipY;
        flipY.SetScale(Vector3f(1.0f, -1.0f, 1.0f));
        Matrix4x4f reflection;
        MatrixProduct4x4(cameraToWorld, flipY, reflection);
        globals->SetArray(FastPropertyName("_Reflection"), 16, reflection.GetPtr());
    }

    const TimeManager* time = TimeManager::Get();
    const float t = time != nullptr ? time->GetCurTime() : 0.0f;
    const float dt = ClampedDelta(time != nullptr ? time->GetDeltaTime() : 0.0f);
    const float sdt = ClampedDelta(time != nullptr ? time->GetSmoothDeltaTime() : 0.0f);
    constexpr float kPi = 3.14159265358979f;
    SetBuiltinVector(device, kTime, t / 20.0f, t, 2.0f * t, 3.0f * t);
    SetBuiltinVector(device, kSinTime, std::sin(t / 8.0f), std::sin(t / 4.0f), std::sin(t / 2.0f), std::sin(t));
    SetBuiltinVector(device, kCosTime, std::cos(t / 8.0f), std::cos(t / 4.0f), std::cos(t / 2.0f), std::cos(t));
    // The remainder keeps these values below pi however long the time runs: t = 4 gives about
    // 0.858 in the first.
    SetBuiltinVector(device, kPiTime, std::fmod(t, kPi), std::fmod(2.0f * t, kPi), std::fmod(3.0f * t, kPi),
              std::fmod(4.0f * t, kPi));
    // Without a time manager both deltas are clamped up from 0, giving 0.005, 200, 0.005, 200; the
    // clamp is what rules out a division by zero.
    SetBuiltinVector(device, kDeltaTime, dt, 1.0f / dt, sdt, 1.0f / sdt);

    const float nearClip = GetProjectionNear();
    const float farClip = GetProjectionFar();
    SetBuiltinVector(device, kProjectionParams, device.GetInvertProjectionMatrix() ? -1.0f : 1.0f, nearClip, farClip,
              1.0f / farClip);
    const Rectf pixels = GetPixelRect(true);
    // A zero-size window gives no pixel size to invert.
    const float w = pixels.width, h = pixels.height;
    // A rectangle of 800 by 600 gives 800, 600, 1.00125 and about 1.00167; an empty one gives 0,
    // 0, 1, 1.
    SetBuiltinVector(device, kScreenParams, w, h, 1.0f + (w > 0.0f ? 1.0f / w : 0.0f),
                     1.0f + (h > 0.0f ? 1.0f / h : 0.0f));
    const float ratio = farClip / nearClip;
    // An infinite far plane leaves the terms that linear eye depth uses at their limits.
    const bool infiniteFar = std::isinf(farClip) && std::isfinite(nearClip) && nearClip != 0.0f;
    // Near 1 and far 100 give -99, 100, -0.99, 1, so 1 / (z * depth + w) is 1 at depth 0 and 100
    // at depth 1. With an infinite far plane the last two would be infinity over infinity, a NaN,
    // so their limits -1 / near and 1 / near are used.
    SetBuiltinVector(device, kZBufferParams, 1.0f - ratio, ratio,
                     infiniteFar ? -1.0f / nearClip : (1.0f - ratio) / farClip,
                     infiniteFar ? 1.0f / nearClip : ratio / farClip);
    const float grey = IsActiveColorSpaceLinear() ? GammaToLinearSpace(0.5f) : 0.5f;
    SetBuiltinVector(device, kColorSpaceGrey, grey, grey, grey, 0.5f);

    RefreshDeviceFrustum(device);
}

// Leaves out the prepare flag, so the filters are not prepared again and the target's pixels are
// not copied over what has been drawn. The set-up can destroy the camera, so no member is touched
// after it.
void Camera::StandaloneSetup()
{
    CameraRegistry::Get().SetCurrentCamera(this);
    SetupRender(kCameraRenderStandalone | kCameraRenderSetTarget);
}

// --- Clearing ---

void ClearWithViewport(std::uint32_t mask, const Rectf& rect, const ColorRGBA& color)
{
    if (!IsGfxDeviceCreated())
        return;
    GfxDevice& device = GetGfxDevice();
    const TimerTicks start = GetHighResolutionTicks();
    // The rectangle becomes the scissor so that the clear stays inside it, flipped the way
    // SetupRender flips its viewport. Scissoring is switched off afterwards to leave later draws
    // uncut.
    const CameraIntRect scissor = FlipRectForDevice(device, RectToIntRect(rect));
    device.SetScissorRect(scissor.x, scissor.y, scissor.width, scissor.height);
    const float rgba[4] = {color.r, color.g, color.b, color.a};
    ClearRenderTarget(mask, rgba, 1.0f, 0);
    device.DisableScissor();
    GfxDeviceStats& stats = device.GetFrameStats();
    if (stats.collecting)
        stats.clearTicks += static_cast<std::int64_t>(GetHighResolutionTicks() - start);
}

// With colorOnly just bit 1 is kept: a depth-only camera has 6, which leaves 0 and so no clear at
// all, while a solid-colour one goes from 7 to 1.
void Camera::Clear(bool colorOnly)
{
    std::uint32_t mask = ClearMaskOf(m_ClearFlags);
    if (colorOnly)
        mask &= 1u;
    if (mask != 0)
        ClearWithViewport(mask, GetRenderRectangle(), ColorToActiveSpace(m_BackGroundColor));
}

void Camera::DoClear()
{
    if (m_ClearFlags == kCameraClearNothing)
        return;
    const PPtr<Material> sky = GetSkyboxMaterial();
    // With a sky material the mask drops from 7 to 6, since the sky is meant to cover the colour.
    // A skybox camera without a material keeps 7 and is cleared to the background colour.
    std::uint32_t mask = ClearMaskOf(m_ClearFlags);
    if (m_ClearFlags == kCameraClearSkybox && !sky.IsNull())
        mask = 6;
    ClearWithViewport(mask, GetRenderRectangle(), m_BackGroundColor);
    if (m_ClearFlags == kCameraClearSkybox && !sky.IsNull() && gServices.drawSkybox != nullptr)
        gServices.drawSkybox(sky, *this);
}

PPtr<Material> Camera::GetSkyboxMaterial()
{
    return gServices.skyboxMaterial != nullptr ? gServices.skyboxMaterial(*this) : PPtr<Material>();
}

void Camera::RenderSkybox()
{
    if (m_ClearFlags != kCameraClearSkybox)
        return;
    const PPtr<Material> sky = GetSkyboxMaterial();
    if (!sky.IsNull() && gServices.drawSkybox != nullptr)
        gServices.drawSkybox(sky, *this);
}

// Draws a camera's sky outside its own set-up, so it loads the projection and view matrices itself
// and refreshes the frustum; it does not put the earlier matrices back. A camera without a sky
// material gets no depth clear either, because that test comes first.
void ClearWithSkybox(bool clearDepth, Camera* camera)
{
    if (camera == nullptr)
        return;
    const PPtr<Material> sky = camera->GetSkyboxMaterial();
    if (sky.IsNull() || !IsGfxDeviceCreated())
        return;
    GfxDevice& device = GetGfxDevice();
    device.SetProjectionMatrix(camera->GetProjectionMatrixWithNear(camera->GetNear()));
    device.SetViewMatrix(camera->GetWorldToCameraMatrix().GetPtr());
    RefreshDeviceFrustum(device);
    if (clearDepth)
    {
        const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        ClearRenderTarget(6, black, 1.0f, 0);
    }
    if (gServices.drawSkybox != nullptr)
        gServices.drawSkybox(sky, *camera);
}

// --- Depth textures ---

void Camera::RenderDepthTextures(const CullingOutput& output)
{
    static const std::string kSoftParticles = "SOFTPARTICLES_ON";
    // The keyword is global and may still be on from an earlier camera, so it is turned off first
    // and on again only where a depth texture is expected.
    DisableGlobalShaderKeyword(kSoftParticles);
    const bool softParticles = gServices.softParticles != nullptr && gServices.softParticles();
    const bool deferred = CalculateRenderingPath() == kRenderPathDeferredLighting;
    if (softParticles && deferred)
        EnableGlobalShaderKeyword(kSoftParticles);

    // Bit 1 asks for depth, bit 2 for depth with normals. On the deferred path a mode of 3 becomes
    // 0 where depth can be sampled and 1 where it cannot, so only the second kind of device
    // renders a texture here.
    std::uint32_t modes = m_DepthTextureMode;
    if (deferred)
    {
        // The deferred loop makes "_CameraDepthTexture" itself where depth can be read, and always
        // its own depth-normals texture.
        if (gGraphicsCaps.hasSampleableDepth)
            modes &= ~1u;
        else
            modes |= 1u;
        modes &= ~2u;
    }
    if (modes == 0 || !RenderTexture::IsEnabled() || gGraphicsCaps.shaderLevel < 20 ||
        !gGraphicsCaps.supportsRenderTextureFormat[kRTFormatDepth])
        return;
    // On other paths the keyword waits for the checks above and for the depth bit, since without
    // them no depth texture is rendered.
    if (softParticles && (modes & 1u) != 0)
        EnableGlobalShaderKeyword(kSoftParticles);
    if (!IsValidToRender())
        return;

    const std::int32_t instanceID = GetInstanceID();
    if ((modes & 1u) != 0)
    {
        RenderDepthTexture(output, m_DepthTextureID, kRTFormatDepth, "Hidden/Camera-DepthTexture",
                           ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f), "_CameraDepthTexture");
        if (!CameraStillExists(this, instanceID))
            return;
    }
    if ((modes & 2u) != 0)
    {
        RenderDepthTexture(output, m_DepthNormalsTextureID, kRTFormatARGB32, "Hidden/Camera-DepthNormalTexture",
                           ColorRGBA(0.5f, 0.5f, 1.0f, 1.0f), "_CameraDepthNormalsTexture");
        if (!CameraStillExists(this, instanceID))
            return;
    }
    if (IsGfxDeviceCreated())
    {
        const GfxDeviceRenderer renderer = GetGfxDevice().GetRenderer();
        if (renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES20Desktop ||
            renderer == kGfxRendererOpenGLES30)
            RenderTexture::SetActive(AsRenderTexture(GetCurrentTargetTexture()));
    }
}

// slot refers to a member of the camera, so it must not be read or written once the camera is
// gone. That is why its ID is copied into textureID before the draw, and why the lookup after the
// draw uses the copy.
void Camera::RenderDepthTexture(const CullingOutput& output, std::int32_t& slot, int format, const char* shaderName,
                                const ColorRGBA& clearColor, const char* propertyName)
{
    Shader* shader = gServices.findSupportedShader != nullptr ? gServices.findSupportedShader(shaderName) : nullptr;
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    if (shader == nullptr || pool == nullptr || !IsGfxDeviceCreated())
        return;
    if (RenderTexture* previous = ResolveRenderTexture(slot))
        pool->ReleaseTemporary(previous);
    // Zeroed before the request, so a failed GetTemporary does not leave the ID of a texture
    // already given back.
    slot = 0;
    RenderTexture* texture = pool->GetTemporary(-1, -1, 1, format, 0, TempRenderTexturePool::kReadWriteLinear, 1);
    if (texture == nullptr)
        return;
    slot = texture->GetInstanceID();
    texture->SetFilterMode(0);
    const std::int32_t instanceID = GetInstanceID();
    // The activation makes the texture and may report; the script's log handler may destroy the
    // camera then (the texture goes back to the pool with it).
    RenderTexture::SetActive(texture);
    if (!CameraStillExists(this, instanceID))
        return;
    const std::int32_t textureID = slot;
    const float rgba[4] = {clearColor.r, clearColor.g, clearColor.b, clearColor.a};
    ClearRenderTarget(7, rgba, 1.0f, 0);
    // Flags 0 keep the texture activated above bound on the device, while the view, projection and
    // shader values are set for this camera.
    SetupRender(0);
    if (gServices.renderWithReplacement != nullptr)
        gServices.renderWithReplacement(output, *shader, "RenderType");
    // The draw's scripts may have destroyed the camera (whose destruction returned the texture)
    // or the texture.
    if (!CameraStillExists(this, instanceID))
        return;
    if (IsGfxDeviceCreated())
        GetGfxDevice().SetNormalizationBackface(0, false);
    // Published to shaders only after the draw, and looked up by ID once more so that a texture
    // destroyed meanwhile is not handed out.
    if (RenderTexture* drawn = ResolveRenderTexture(textureID))
        drawn->SetGlobalShaderProperty(propertyName);
}

void Camera::ReleaseTemporaryTextures()
{
    ReleaseGrabTextures();
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    // The slots are zeroed even without a pool or when the texture is gone, so a second call finds
    // nothing to give back twice.
    for (std::int32_t* slot : {&m_DepthTextureID, &m_DepthNormalsTextureID})
    {
        if (pool != nullptr)
            if (RenderTexture* texture = ResolveRenderTexture(*slot))
                pool->ReleaseTemporary(texture);
        *slot = 0;
    }
}

// --- The frame's pass ---

void RenderCameraForFrame(Camera& camera, void* culled, int flags)
{
    // The token owns its output; the render loop sorts and marks it as it draws.
    CullingOutput* output = const_cast<CullingOutput*>(GetFrameCullOutput(culled));
    if (output == nullptr)
        return;
    // The output is only borrowed here. When the registry drives this through its render hook,
    // RenderOne passes 2 as the flags and releases the token afterwards, even if Render returned
    // without drawing.
    camera.Render(*output, static_cast<std::uint32_t>(flags));
}
