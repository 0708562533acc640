// A camera drawn outside the frame's pass: from scripts, as a stereo pair, and into the faces of a
// cube map. Each culls for itself, draws with Camera::Render and puts the camera and the device
// back. Scripts run inside (OnPreCull, OnPreRender, image filters) and may destroy the camera, its
// target or the cube map: everything is looked up again by instance ID after they ran.
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Cameras/CameraRendering.h"

#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/ScreenDrawing/DeviceView.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Textures/Classes/Cubemap.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"

#include <cmath>

namespace
{
// Looks only at the address, so it may be given a camera that no longer exists, as long as the ID
// was read beforehand.
bool IsAliveCamera(const Camera* camera, std::int32_t instanceID)
{
    return FindObjectByInstanceID(instanceID) == camera;
}

// Turns a remembered ID back into an object. ID 0 stands for none, and an object that is gone or
// of another type gives null as well.
template <typename T>
T* Resolve(std::int32_t instanceID)
{
    return instanceID != 0 ? dynamic_cast<T*>(FindObjectByInstanceID(instanceID)) : nullptr;
}

void FlushDirtyRenderers()
{
    if (CullingScene* scene = CullingScene::Get())
        scene->FlushDirtyBounds();
}

// A device that answers no matrix keeps identity.
void CopyMatrix(const float* source, Matrix4x4f& destination)
{
    destination = Matrix4x4f::identity;
    if (source != nullptr)
        for (int i = 0; i < 16; ++i)
            destination[i] = source[i];
}

// Opens a device frame when none is open; closes only the frame it opened.
struct FrameScope
{
    bool begun = false;
    // Turns false only if this scope opened a frame and the device then reported a bad state. With
    // no device, or inside a frame already open, it stays true and the caller carries on.
    bool valid = true;
    FrameScope()
    {
        if (!IsGfxDeviceCreated())
            return;
        GfxDevice& device = GetGfxDevice();
        if (!device.IsFrameOpen())
        {
            device.BeginFrame();
            begun = true;
            valid = device.IsValidState();
        }
    }
    void End()
    {
        if (begun && IsGfxDeviceCreated())
            GetGfxDevice().EndFrame();
        // Cleared so that the destructor does nothing after an explicit End.
        begun = false;
    }
    ~FrameScope() { End(); }
};

// Rows of the view rotation of each cube face (+X, -X, +Y, -Y, +Z, -Z).
constexpr float kCubeFaceBases[6][3][3] = {
    {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}}, {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
    {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},   {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}},  {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
};

// The rows are the camera's axes in world space, and the camera looks down its negative Z. For
// face 0, a point one unit along +X from the position comes out as (0, 0, -1), straight ahead.
Matrix4x4f CubeFaceView(int face, const Vector3f& position)
{
    Matrix4x4f view = Matrix4x4f::identity;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            view.Get(row, column) = kCubeFaceBases[face][row][column];
    view.Translate(-position);
    return view;
}
} // namespace

// Remembers the camera and the render target by ID, as scripts may destroy either before
// RestoreRenderState. Without a device only the camera is recorded.
void SaveRenderState(SavedRenderState& state)
{
    Camera* current = CameraRegistry::Get().GetCurrentCamera();
    state.currentCameraID = current != nullptr ? current->GetInstanceID() : 0;
    if (!IsGfxDeviceCreated())
        return;
    RenderTexture* active = RenderTexture::GetActive();
    state.activeRenderTextureID = active != nullptr ? active->GetInstanceID() : 0;
    GfxDevice& device = GetGfxDevice();
    device.GetViewport(state.viewport);
    CopyMatrix(device.GetViewMatrix(), state.view);
    CopyMatrix(device.GetWorldMatrix(), state.world);
    CopyMatrix(device.GetProjectionMatrix(), state.projection);
}

// Goes from general to specific: the earlier camera sets itself up first, then the target,
// viewport and matrices saved from the device are written over whatever that setup left. An object
// that is gone resolves to null.
void RestoreRenderState(const SavedRenderState& state)
{
    Camera* current = Resolve<Camera>(state.currentCameraID);
    CameraRegistry::Get().SetCurrentCamera(current);
    if (current != nullptr)
        current->SetupRender(0);
    if (!IsGfxDeviceCreated())
        return;
    RenderTexture::SetActive(Resolve<RenderTexture>(state.activeRenderTextureID));
    GfxDevice& device = GetGfxDevice();
    device.SetViewport(state.viewport[0], state.viewport[1], state.viewport[2], state.viewport[3]);
    device.SetViewMatrix(state.view.GetPtr());
    device.SetWorldMatrix(state.world.GetPtr());
    device.SetProjectionMatrix(state.projection);
    // Comes last, since the frustum has to match the matrices just put back.
    RefreshDeviceFrustum(device);
}

// Culls and draws this camera at once, whether or not it is enabled. With kCameraRenderDontRestore
// the camera stays current and the device is left as the render leaves it.
void Camera::RenderImmediate(std::uint32_t flags, Shader* replacementShader, std::int32_t replacementShaderID,
                             const char* replacementTag)
{
    // Its render would be refused: it is not culled either, so that its scripts and the renderers
    // it sees are not told of a draw that does not come.
    if (RefuseRenderWhileRendering())
        return;
    FlushDirtyRenderers();
    const bool restore = (flags & kCameraRenderDontRestore) == 0;
    SavedRenderState saved;
    if (restore)
        SaveRenderState(saved);
    const std::int32_t instanceID = GetInstanceID();
    CameraRegistry::Get().SetCurrentCamera(this);
    ApplyAspectRule();

    CullingOutput output;
    CullForImmediateRender(replacementShader, replacementShaderID, replacementTag, output);
    // OnPreCull may have destroyed the camera.
    const bool alive = IsAliveCamera(this, instanceID);

    // Opened after the cull, so OnPreCull runs before this scope begins a device frame. Being a
    // local, it closes its frame after RestoreRenderState has run.
    FrameScope frame;
    if (!frame.valid)
    {
        frame.End();
        // Nothing was drawn, so only the current camera needs putting back. It was changed before
        // the cull.
        if (restore)
            CameraRegistry::Get().SetCurrentCamera(Resolve<Camera>(saved.currentCameraID));
        return;
    }
    // A replacement shader also switches off the script callbacks of the render. A camera
    // destroyed during the cull skips the draw, but the state is still restored below.
    if (alive)
        Render(output, flags | (replacementShader != nullptr ? kCameraRenderStandalone | kCameraRenderNoScriptCallbacks
                                                             : kCameraRenderStandalone));
    if (restore)
        RestoreRenderState(saved);
}

// Culls both eyes and then draws both, moving the camera's matrices for each and restoring them at
// the end. If the camera is destroyed on the way there is nothing to restore, and only the
// device's stereo target is reset.
void Camera::RenderStereo(std::uint32_t flags)
{
    const std::int32_t instanceID = GetInstanceID();
    const Matrix4x4f view = GetWorldToCameraMatrix();
    const Matrix4x4f projection = GetProjectionMatrix();
    // The setters used by setEye make the matrices explicit, so these flags are needed to let the
    // camera follow its transform and lens settings again.
    const bool implicitView = m_ImplicitWorldToCamera;
    const bool implicitProjection = m_ImplicitProjection;

    constexpr float kPi = 3.14159265358979f;
    const float d = m_StereoSeparation * 0.5f * m_NearClip / m_StereoConvergence;
    const float half = std::tan(m_FieldOfView * kPi / 360.0f) * m_NearClip * m_Aspect;
    const float shift = -d / half;
    auto setEye = [&](int eye) {
        const float sign = eye == 0 ? -1.0f : 1.0f;
        // Each eye starts from the saved matrices, so calling setEye four times does not add the
        // offsets up.
        Matrix4x4f eyeView = view;
        eyeView.Get(0, 3) += sign * m_StereoSeparation * 0.5f;
        Matrix4x4f eyeProjection = projection;
        eyeProjection.Get(0, 2) += sign * shift;
        SetWorldToCameraMatrix(eyeView);
        SetProjectionMatrix(eyeProjection);
    };
    // Writes the fields directly, because going through the setters would not bring the implicit
    // flags back. The combined matrix is marked dirty, as it was built for an eye.
    auto restoreMatrices = [&] {
        m_WorldToCameraMatrix = view;
        m_ProjectionMatrix = projection;
        m_ImplicitWorldToCamera = implicitView;
        m_ImplicitProjection = implicitProjection;
        m_WorldToClipDirty = true;
    };

    // Both eyes are culled before either draws: the scripts of the second eye's cull and of the
    // first eye's draw run between a cull and its draw, and may destroy renderers either saw.
    CullingOutput outputs[2];
    std::vector<std::int32_t> seen[2];
    for (int eye = 0; eye < 2; ++eye)
    {
        setEye(eye);
        CullForFrame(outputs[eye]);
        if (!IsAliveCamera(this, instanceID))
            return;
        // The IDs are noted while the renderers still exist; ForgetDestroyedRenderers needs them
        // later to compare with what is left.
        seen[eye] = VisibleRendererIDs(outputs[eye]);
    }
    // A camera disabled by its cull callbacks draws no eye; its matrices are put back all the same.
    if (GetEnabled())
    {
        for (int eye = 0; eye < 2; ++eye)
        {
            if (IsGfxDeviceCreated())
                GetGfxDevice().SetStereoTarget(eye);
            // The cull loop ended on the second eye's matrices, so each eye's are set again before
            // its draw.
            setEye(eye);
            // Has to come right before the draw, after the other eye's scripts have had their
            // chance to destroy something.
            ForgetDestroyedRenderers(outputs[eye], seen[eye]);
            // The first eye keeps the intermediate renderers because the second still has to draw
            // them. The second goes without the flag.
            Render(outputs[eye], eye == 0 ? flags | kCameraRenderKeepIntermediates : flags);
            if (!IsAliveCamera(this, instanceID))
            {
                if (IsGfxDeviceCreated())
                    GetGfxDevice().SetStereoTarget(0);
                return;
            }
        }
        if (IsGfxDeviceCreated())
            GetGfxDevice().SetStereoTarget(0);
    }
    restoreMatrices();
}

void RenderCameraStereo(Camera& camera, int flags)
{
    camera.RenderStereo(static_cast<std::uint32_t>(flags));
}

// Draws straight into the faces of a cube render texture. A wrong texture is reported as an error,
// while missing device support only gives false.
bool Camera::RenderToCubemap(RenderTexture* texture, int faceMask)
{
    if (texture == nullptr || texture->GetDimension() != kTexDimCUBE)
    {
        ErrorStringObject("Render texture must be a cubemap", texture != nullptr ? texture->GetInstanceID() : 0);
        return false;
    }
    if (!IsGfxDeviceCreated() || !RenderTexture::IsEnabled() || !gGraphicsCaps.hasRenderToTexture ||
        !gGraphicsCaps.hasRenderToCubemap || gGraphicsCaps.noCubemapCameraRendering)
        return false;
    return RenderCubeFaces(*texture, faceMask, nullptr);
}

// Draws each face into a temporary flat texture and reads it back into the cube map. That is why
// it asks for render-to-texture support but not for render-to-cube support.
bool Camera::RenderToCubemap(Cubemap* cubemap, int faceMask)
{
    if (cubemap == nullptr)
    {
        ErrorStringObject("Cubemap is null", GetInstanceID());
        return false;
    }
    if (cubemap->GetTextureFormat() != kTexFormatARGB32 && cubemap->GetTextureFormat() != kTexFormatRGB24)
    {
        ErrorStringObject("Unsupported cubemap format - needs to be ARGB32 or RGB24", cubemap->GetInstanceID());
        return false;
    }
    if (!IsGfxDeviceCreated() || !RenderTexture::IsEnabled() || !gGraphicsCaps.hasRenderToTexture)
        return false;
    FlushDirtyRenderers();
    const int size = cubemap->GetDataWidth();
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    // A missing pool and a size of 0 are both folded into a null texture, so they share the one
    // error below.
    RenderTexture* texture = pool != nullptr && size > 0
                                 ? pool->GetTemporary(size, size, 1, 0, 0, TempRenderTexturePool::kReadWriteDefault, 1)
                                 : nullptr;
    if (texture == nullptr)
    {
        ErrorStringObject("Error while rendering to cubemap - failed to get temporary render texture",
                          cubemap->GetInstanceID());
        return false;
    }
    // Both IDs are taken before the faces are drawn, as scripts may destroy either object while
    // they run.
    const std::int32_t textureID = texture->GetInstanceID();
    const std::int32_t cubemapID = cubemap->GetInstanceID();
    const bool rendered = RenderCubeFaces(*texture, faceMask, cubemap);
    // Released whether or not the faces succeeded. Both the texture and the pool are looked up
    // again first.
    if (RenderTexture* still = Resolve<RenderTexture>(textureID))
        if (TempRenderTexturePool* livePool = GetTempRenderTexturePool())
            livePool->ReleaseTemporary(still);
    // The faces' scripts may have destroyed the cube map.
    Cubemap* cube = Resolve<Cubemap>(cubemapID);
    // An incomplete set of faces is not applied, even if some were already read back.
    if (!rendered || cube == nullptr)
        return false;
    cube->SetColorSpace(1);
    cube->Apply(true);
    return true;
}

// Borrows the camera for up to six square views, then gives it its settings back. Returns true
// only if no requested face was cut short; a mask without any face bits draws nothing and returns
// true.
bool Camera::RenderCubeFaces(RenderTexture& target, int faceMask, Cubemap* readBack)
{
    // Every face's render would be refused: nothing is drawn, so nothing may be read back or
    // reported as rendered.
    if (RefuseRenderWhileRendering())
        return false;
    const std::int32_t instanceID = GetInstanceID();
    const std::int32_t targetID = target.GetInstanceID();
    const std::int32_t readBackID = readBack != nullptr ? readBack->GetInstanceID() : 0;
    // A flat target takes one face after another into the same surface, so each must be read back
    // before the next is drawn.
    const bool cubeTarget = target.GetDimension() == kTexDimCUBE;

    SavedRenderState saved;
    SaveRenderState(saved);
    CameraRegistry::Get().SetCurrentCamera(this);

    FrameScope frame;
    if (!frame.valid)
    {
        frame.End();
        CameraRegistry::Get().SetCurrentCamera(Resolve<Camera>(saved.currentCameraID));
        return false;
    }

    // The camera's own settings for the call; a view a script made explicit is kept as well.
    const PPtr<RenderTexture> targetTexture = m_TargetTexture;
    const float fieldOfView = m_FieldOfView;
    const float aspect = m_Aspect;
    const bool implicitAspect = m_ImplicitAspect;
    const int renderingPath = m_RenderingPath;
    const int cubemapFace = m_CubemapFace;
    const bool implicitView = m_ImplicitWorldToCamera;
    const Matrix4x4f view = m_WorldToCameraMatrix;

    m_TargetTexture = PPtr<RenderTexture>(targetID);
    // Six views of 90 degrees with an aspect of 1 meet at their edges and cover every direction
    // once.
    m_FieldOfView = 90.0f;
    m_Aspect = 1.0f;
    m_ImplicitAspect = false;
    MarkProjectionDirty();
    // Deferred lighting is replaced with forward for the faces, and the camera's own path is put
    // back at the end.
    if (CalculateRenderingPath() == kRenderPathDeferredLighting)
        m_RenderingPath = kRenderPathForward;

    Transform* transform = GetTransform();
    // Read once for all faces, so a script that moves the camera between two of them does not
    // shift the cube's centre.
    const Vector3f position = transform != nullptr ? transform->GetPosition() : Vector3f::zero;
    const std::uint32_t cullFlags = kCullEvenWhenInactive | kCullLights | (m_OcclusionCulling ? kCullWithOcclusion : 0u);
    bool complete = true;
    for (int face = 0; face < Cubemap::kFaceCount; ++face)
    {
        // One bit per face in the order of kCubeFaceBases: a mask of 5 has bits 0 and 2 set and
        // draws +X and +Y.
        if ((faceMask & (1 << face)) == 0)
            continue;
        // Looked up for each face, since the scripts of the previous one may have destroyed the
        // target. The break still reaches the restoring code below.
        RenderTexture* drawn = Resolve<RenderTexture>(targetID);
        if (drawn == nullptr)
        {
            complete = false;
            break;
        }
        m_CubemapFace = face;
        RenderTexture::SetActive(drawn, 0, cubeTarget ? face : -1);
        if (IsGfxDeviceCreated())
            GetGfxDevice().SetReverseBackfacing(true);
        m_WorldToCameraMatrix = CubeFaceView(face, position);
        // Marks the view as explicit, so that the cull takes its near and far planes from this
        // matrix and not from the transform.
        m_ImplicitWorldToCamera = false;
        m_WorldToClipDirty = true;
        {
            CameraCullingParameters parameters;
            parameters.camera = this;
            parameters.flags = cullFlags;
            // Lives for one face only, so no cull result is carried over to the next view.
            CullingOutput output;
            Cull(parameters, output);
            if (IsAliveCamera(this, instanceID))
                Render(output, kCameraRenderStandalone);
        }
        // Must be tested before any member is used again, as OnPreCull or the render's scripts may
        // have destroyed the camera.
        if (!IsAliveCamera(this, instanceID))
        {
            // The camera is gone with its settings; only the device is put back.
            RestoreRenderState(saved);
            if (IsGfxDeviceCreated())
                GetGfxDevice().SetReverseBackfacing(false);
            return false;
        }
        if (readBackID != 0)
        {
            Cubemap* cube = Resolve<Cubemap>(readBackID);
            RenderTexture* source = Resolve<RenderTexture>(targetID);
            if (cube == nullptr || source == nullptr)
            {
                complete = false;
                break;
            }
            // The filters may have left another target active.
            RenderTexture::SetActive(source);
            const int size = cube->GetDataWidth();
            const bool flip = IsGfxDeviceCreated() && GetGfxDevice().GetInvertProjectionMatrix();
            cube->ReadPixels(face, 0, 0, size, size, 0, 0, flip, false);
        }
    }

    m_FieldOfView = fieldOfView;
    m_RenderingPath = renderingPath;
    m_Aspect = aspect;
    m_ImplicitAspect = implicitAspect;
    m_CubemapFace = cubemapFace;
    // Everything derived from the borrowed settings is marked dirty, so an implicit view and the
    // projection are worked out afresh from the restored values.
    m_WorldToCameraDirty = true;
    m_ProjectionDirty = true;
    m_WorldToClipDirty = true;
    m_ImplicitWorldToCamera = implicitView;
    // An explicit view cannot be worked out again from the transform, so the saved matrix is
    // copied back.
    if (!implicitView)
        m_WorldToCameraMatrix = view;
    m_TargetTexture = targetTexture;
    // The camera gets its own settings back first, because RestoreRenderState may call SetupRender
    // on this very camera.
    RestoreRenderState(saved);
    if (IsGfxDeviceCreated())
        GetGfxDevice().SetReverseBackfacing(false);
    return complete;
}
