/*
 * Holds a camera's settings and derives from them its matrices, pixel rectangles, point
 * conversions, rays and rendering path. Setters store a value and mark the dependent matrices
 * dirty; the getters rebuild them on demand, while a matrix set explicitly stays in force until
 * its reset. An active camera is listed in CameraRegistry, so a change of depth or of target files
 * it there again. Facts about the player and the device come through the shared gEnvironment
 * table, with a default for each hook left unset. Reports can run script code, so a camera may be
 * gone after one.
 */
#include "Runtime/Camera/Cameras/Camera.h"

#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Cameras/CameraRendering.h"
#include "Runtime/Camera/Cameras/ImageFilters.h"
#include "Runtime/Camera/Cameras/GrabPass.h"
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/IntermediateRenderer.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/BitField.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Shared by every camera. Until SetCameraEnvironment fills it, the accessors below answer for a
// plain setup: forward rendering, shader level 30, no antialiasing, and no deferred lighting,
// render textures, HDR or stereo.
CameraEnvironment gEnvironment;

int PlayerRenderingPath()
{
    return gEnvironment.playerRenderingPath != nullptr ? gEnvironment.playerRenderingPath() : kRenderPathForward;
}
bool SupportsDeferredLighting()
{
    return gEnvironment.supportsDeferredLighting != nullptr && gEnvironment.supportsDeferredLighting();
}
int ShaderLevel() { return gEnvironment.shaderLevel != nullptr ? gEnvironment.shaderLevel() : 30; }
bool RenderTexturesEnabled()
{
    return gEnvironment.renderTexturesEnabled != nullptr && gEnvironment.renderTexturesEnabled();
}
bool SupportsHDRFormat() { return gEnvironment.supportsHDRFormat != nullptr && gEnvironment.supportsHDRFormat(); }
int QualityAntiAliasing() { return gEnvironment.qualityAntiAliasing != nullptr ? gEnvironment.qualityAntiAliasing() : 0; }
bool StereoOutput() { return gEnvironment.stereoOutput != nullptr && gEnvironment.stereoOutput(); }

Texture* ResolveTargetTextureOf(PPtr<RenderTexture> texture)
{
    if (texture.IsNull())
        return nullptr;
    Object* object = InstanceIDToObject(texture.GetInstanceID());
    return object != nullptr && object->IsDerivedFromClass(ClassID::RenderTexture) ? static_cast<Texture*>(object)
                                                                                     : nullptr;
}

// Registered for ClassID::Camera in InitializeClass, which is what makes the static cast valid.
// The message's details are ignored: any change makes the view stale.
void OnCameraTransformChanged(Object* receiver, int, MessageData&)
{
    static_cast<Camera*>(receiver)->TransformChanged();
}

// The culling mask's record. Masks stored before layers 16..31 existed kept those layers under
// bit 5, so such a mask opens every upper layer when it is read.
struct CameraCullingMask
{
    std::uint32_t m_Bits = 0;

    static const char* GetTypeString() { return "BitField"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(2);
        transfer.Transfer(m_Bits, "m_Bits", 0x400001);
        if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        {
            // A version 1 mask of 0x21 becomes 0xFFFF0021, while 0x01 has bit 5 clear and stays as
            // it is. The version test keeps newer masks, where bit 5 stands for itself alone, from
            // being widened.
            if (transfer.StoredVersionIs(1) && (m_Bits & (1u << 5)) != 0)
                m_Bits |= 0xFFFF0000u;
        }
    }
};

} // namespace

void SetCameraEnvironment(const CameraEnvironment* environment)
{
    // The table is copied, so the caller's struct need not outlive the call. Null restores the
    // defaults.
    gEnvironment = environment != nullptr ? *environment : CameraEnvironment();
}

int CameraQualityAntiAliasing()
{
    return QualityAntiAliasing();
}

Camera::Camera(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode)
{
    m_WorldToCameraMatrix.SetIdentity();
    m_ProjectionMatrix.SetIdentity();
    m_WorldToClipMatrix.SetIdentity();
    m_ExplicitFrustumProjection.SetIdentity();
    // This list and the image filters belong to the camera, and the destructor frees both; the
    // list must be deleted under the same memory label it is made with here.
    m_IntermediateRenderers = MORVO_NEW(IntermediateRendererList, kMemRenderer)();
    m_ImageFilters = MORVO_NEW(ImageFilters, kMemRenderer)();
}

Camera::~Camera()
{
    ReleaseTemporaryTextures();
    DestroyCameraRenderLoop(m_RenderLoop, m_DestroyRenderLoop);
    DestroyCameraImageFilters(m_ImageFilters);
    MORVO_DELETE(m_IntermediateRenderers, kMemRenderer);
}

Shader* ResolveCameraShader(std::int32_t instanceID)
{
    // Gives null for ID 0 and also while no resolver is installed, so callers must be ready for a
    // missing shader.
    return instanceID != 0 && gEnvironment.resolveShader != nullptr ? gEnvironment.resolveShader(instanceID) : nullptr;
}

void Camera::InitializeClass()
{
    RegisterMessageCallback(ClassID::Camera, kOnTransformChanged, &OnCameraTransformChanged, kMessageParameterInt);
    // Data saved under the older field name is read into the "orthographic" field that Transfer
    // declares.
    RegisterRenamedField("Camera", "is ortho graphic", "orthographic");
    SetCameraIntermediateListHook([](Camera& camera) { return &camera.GetIntermediateRenderers(); });
    InstallCameraImageFilterHooks();
    ResetGrabTextures();
    InstallGrabPassHooks();
}

// Restores the defaults of the plain settings and marks the matrices stale. The culling mask, the
// targets and the flags for explicit matrices are not touched here, so an explicit matrix remains
// in force.
void Camera::Reset()
{
    Behaviour::Reset();
    m_NormalizedViewPortRect = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
    m_BackGroundColor = ColorRGBA(49.0f / 255.0f, 77.0f / 255.0f, 121.0f / 255.0f, 5.0f / 255.0f);
    m_RenderingPath = kRenderPathUsePlayerSettings;
    m_Orthographic = false;
    m_Depth = 0.0f;
    m_HDR = false;
    m_TransparencySortMode = 0;
    m_NearClip = 0.3f;
    m_FarClip = 1000.0f;
    m_ClearFlags = kCameraClearSkybox;
    m_WorldToCameraDirty = true;
    m_ProjectionDirty = true;
    m_WorldToClipDirty = true;
    m_TargetDisplay = 0;
    m_Aspect = 1.0f;
    m_OrthographicSize = 5.0f;
    m_FieldOfView = 60.0f;
}

void Camera::CheckConsistency()
{
    Behaviour::CheckConsistency();
    // A stored value outside the range is pulled to its nearer end, so 7 becomes 2.
    m_RenderingPath = std::clamp(m_RenderingPath, -1, 2);
    // Written so that a NaN plane fails the test and is repaired too.
    if (!m_Orthographic && !(m_NearClip >= 0.01f))
        m_NearClip = 0.01f;
    // Reached with a NaN only by an orthographic camera, since the perspective test above has
    // already replaced it. An orthographic near plane may otherwise be zero or negative.
    if (std::isnan(m_NearClip))
        m_NearClip = 0.3f;
    // Must follow the near plane's repair, because it builds on that value. With near 0.3, a far
    // plane of 0.1 or NaN becomes 0.31.
    if (!(m_FarClip >= m_NearClip + 0.01f))
        m_FarClip = m_NearClip + 0.01f;
}

void Camera::AwakeAfterLoad(int awakeMode)
{
    Behaviour::AwakeAfterLoad(awakeMode);
    // Loading may have changed the depth or the target, which decide the camera's list and its
    // place there, so an active camera is taken out and added again.
    if ((awakeMode & 1) == 0 && IsInActiveState())
    {
        CameraRegistry::Get().RemoveCamera(*this);
        CameraRegistry::Get().AddCamera(*this);
    }
    m_WorldToCameraDirty = true;
    MarkProjectionDirty();
    // Follows the load so that an implicit aspect is computed from the viewport and target just
    // read.
    ApplyAspectRule();
    if (m_HDR)
    {
        // A warning runs the script's log handler, which may destroy this camera.
        const std::int32_t instanceID = GetInstanceID();
        if (QualityAntiAliasing() > 0 && CalculateRenderingPath() == kRenderPathForward)
        {
            ReportLogEntry("HDR and MultisampleAntiAliasing (in Forward Rendering Path) is not supported. This camera "
                           "will render without HDR buffers. Disable Antialiasing in the Quality settings if you want "
                           "to use HDR.",
                           0, __FILE__, __LINE__, kLogModeWarning, instanceID);
            if (!IsAlive(instanceID, this))
                return;
        }
        // Nothing of the camera is touched after this report, so it needs no check such as the one
        // after the first.
        if (!SupportsHDRFormat())
            ReportLogEntry("HDR RenderTexture format is not supported on this platform. This camera will render "
                           "without HDR buffers.",
                           0, __FILE__, __LINE__, kLogModeWarning, instanceID);
    }
}

Transform* Camera::GetTransform() const
{
    GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
}

// The last position starts at the current one, so the first UpdateVelocity after activation does
// not count a move made while the camera was inactive. A camera without a transform starts from
// the origin.
void Camera::EnterActiveState()
{
    CameraRegistry::Get().AddCamera(*this);
    ApplyAspectRule();
    Transform* transform = GetTransform();
    m_LastPosition = transform != nullptr ? transform->GetPosition() : Vector3f::zero;
    m_Velocity = Vector3f::zero;
}

void Camera::LeaveActiveState()
{
    CameraRegistry::Get().RemoveCamera(*this);
}

// The projection does not depend on the transform and stays valid; the clip matrix is a product
// with the view, so it goes stale too.
void Camera::TransformChanged()
{
    m_WorldToCameraDirty = true;
    m_WorldToClipDirty = true;
}

// Like the setters below, this stores the value as given, without a range check. IsValidToRender
// is where a clip range, size or angle that cannot be drawn is refused.
void Camera::SetFieldOfView(float degrees)
{
    m_FieldOfView = degrees;
    MarkProjectionDirty();
}
void Camera::SetNear(float distance)
{
    m_NearClip = distance;
    MarkProjectionDirty();
}
void Camera::SetFar(float distance)
{
    m_FarClip = distance;
    MarkProjectionDirty();
}
void Camera::SetOrthographicSize(float size)
{
    m_OrthographicSize = size;
    MarkProjectionDirty();
}
void Camera::SetOrthographic(bool orthographic)
{
    m_Orthographic = orthographic;
    MarkProjectionDirty();
}
void Camera::SetAspect(float aspect)
{
    m_Aspect = aspect;
    // Ends the automatic rule: later viewport changes no longer overwrite the aspect until
    // ResetAspect turns the rule on again.
    m_ImplicitAspect = false;
    MarkProjectionDirty();
}

void Camera::ResetAspect()
{
    // Uses the clipped pixel rectangle: the left half of a 1600 by 900 target gives 800 / 900,
    // about 0.89. A rectangle without height gives 1 rather than a division by zero.
    const Rectf r = GetPixelRect(true);
    m_Aspect = r.height != 0.0f ? r.width / r.height : 1.0f;
    m_ImplicitAspect = true;
    MarkProjectionDirty();
}

void Camera::ApplyAspectRule()
{
    if (m_ImplicitAspect)
        ResetAspect();
}

// The registry keeps its lists in depth order, so an active camera has to leave and enter again to
// reach its new place. Entering also zeroes the velocity and, while the aspect is implicit,
// recomputes it.
void Camera::SetDepth(float depth)
{
    m_Depth = depth;
    GameObject* gameObject = GetGameObject();
    if (gameObject != nullptr && gameObject->IsActive() && GetEnabled() && IsInActiveState())
    {
        LeaveActiveState();
        EnterActiveState();
    }
}

bool Camera::SetLayerCullDistances(const float* distances, int count)
{
    // The copy below takes the whole array whatever the count says, so any length but 32 is
    // refused before it could read past the caller's data.
    if (distances == nullptr || count != 32)
        return false;
    std::memcpy(m_LayerCullDistances, distances, sizeof(m_LayerCullDistances));
    return true;
}

void Camera::SetTargetTexture(PPtr<RenderTexture> texture)
{
    // These stay empty when the texture is null, cannot be found or has no surfaces; the camera
    // still stores the reference to the texture itself.
    CameraTargetBuffer color, depth;
    if (Texture* resolved = texture.IsNull() ? nullptr : ResolveTargetTextureOf(texture))
    {
        // A stand-in object under the render texture's class has no surfaces to give.
        if (RenderTexture* target = dynamic_cast<RenderTexture*>(resolved))
        {
            color = {target->GetInstanceID(), target->GetColorSurface()};
            depth = {target->GetInstanceID(), target->GetDepthSurface()};
        }
    }
    SetTargetBuffersInternal(texture, 1, &color, depth, PPtr<RenderTexture>());
}

void Camera::SetTargetBuffersInternal(PPtr<RenderTexture> texture, int count, const CameraTargetBuffer* colors,
                                      const CameraTargetBuffer& depth, PPtr<RenderTexture> owner)
{
    count = std::clamp(count, 1, 4);
    // The same texture again changes nothing. Two null references prove less, since both the
    // screen and a target given as buffers have no texture here, so the count and the surfaces
    // must be compared as well.
    if (texture == m_TargetTexture)
    {
        if (!texture.IsNull())
            return;
        bool same = count == m_TargetColorBufferCount && depth.surface == m_TargetDepthBuffer.surface;
        for (int i = 0; same && i < count; ++i)
            same = colors[i].surface == m_TargetColorBuffers[i].surface;
        if (same)
            return;
    }
    // Has to be read before the fields change, because ListAgain compares the old state with the
    // new one.
    const bool wasOffscreen = IsOffscreen();
    m_TargetTexture = texture;
    // Slots beyond count are emptied, so going from four buffers to one leaves no old surface
    // behind.
    for (int i = 0; i < 4; ++i)
        m_TargetColorBuffers[i] = i < count ? colors[i] : CameraTargetBuffer();
    m_TargetColorBufferCount = count;
    m_TargetDepthBuffer = depth;
    m_TargetBuffersTexture = owner;
    ListAgain(wasOffscreen);
}

bool Camera::IsOffscreen() const
{
    return !m_TargetTexture.IsNull() || !m_TargetBuffersTexture.IsNull();
}

void Camera::ListAgain(bool wasOffscreen)
{
    // The registry keeps cameras with a target apart from the screen's, each list in depth order.
    if (!IsInActiveState())
        return;
    CameraRegistry& registry = CameraRegistry::Get();
    // Asked before the camera is removed. It is made current again only if it was offscreen before
    // and still is; a move to or from the screen does not restore it.
    const bool wasCurrent = registry.GetCurrentCamera() == this;
    registry.RemoveCamera(*this);
    registry.AddCamera(*this);
    if (wasCurrent && wasOffscreen && IsOffscreen())
        registry.SetCurrentCamera(this);
}

// Checks every buffer before it stores any, so a refused call leaves the present target in place.
// The buffers must all be of the screen or all of textures, and share one size.
bool Camera::SetTargetBuffers(const CameraTargetBuffer* colors, int count, const CameraTargetBuffer& depth)
{
    if (colors == nullptr || count < 1 || count > 4)
        return false;
    // Each buffer's texture and size; a buffer must still be a surface of its live texture.
    struct Resolved
    {
        bool screen;
        int width;
        int height;
    };
    const Rectf window = CameraRegistry::Get().GetWindowRect();
    auto resolve = [&window](const CameraTargetBuffer& buffer, Resolved& out) {
        // Texture ID 0 marks a screen buffer, which takes the window's size. Its surface must be
        // null or one of the device's two back buffer surfaces.
        if (buffer.textureID == 0)
        {
            out = {true, static_cast<int>(window.width), static_cast<int>(window.height)};
            // Compared, never read: a script may hand in any value.
            return buffer.surface == nullptr ||
                   (IsGfxDeviceCreated() && (buffer.surface == GetGfxDevice().GetBackBufferColorSurface() ||
                                             buffer.surface == GetGfxDevice().GetBackBufferDepthSurface()));
        }
        Object* object = FindObjectByInstanceID(buffer.textureID);
        RenderTexture* texture = dynamic_cast<RenderTexture*>(object);
        if (texture == nullptr)
            return false;
        out = {false, texture->GetWidth(), texture->GetHeight()};
        return texture->HasSurface(buffer.surface);
    };
    // The first colour buffer is the reference the rest are measured against, so it is resolved
    // ahead of the loop.
    Resolved first{}, other{};
    if (!resolve(colors[0], first))
    {
        ErrorStringObject("Camera.SetTargetBuffers was given a RenderBuffer whose RenderTexture is gone or released.",
                          GetInstanceID());
        return false;
    }
    // Runs one step past the colours to take in the depth buffer: with a count of 2, steps 0 and 1
    // are colours and step 2 is depth.
    for (int i = 0; i <= count; ++i)
    {
        const bool isDepth = i == count;
        if (!resolve(isDepth ? depth : colors[i], other))
        {
            ErrorStringObject("Camera.SetTargetBuffers was given a RenderBuffer whose RenderTexture is gone or "
                              "released.",
                              GetInstanceID());
            return false;
        }
        if (other.screen != first.screen)
        {
            ErrorStringObject(isDepth ? "You're trying to mix color and depth buffers from RenderTexture and from screen."
                                      : "You're trying to mix color buffers from RenderTexture and from screen.",
                              GetInstanceID());
            return false;
        }
        if (other.width != first.width || other.height != first.height)
        {
            ErrorStringObject("Camera.SetTargetBuffers can only accept RenderBuffers with same size.", GetInstanceID());
            return false;
        }
    }
    // Screen buffers are kept as null: the back buffer is looked up when they are bound.
    CameraTargetBuffer stored[4];
    for (int i = 0; i < count; ++i)
        stored[i] = colors[i].textureID != 0 ? colors[i] : CameraTargetBuffer();
    const CameraTargetBuffer storedDepth = depth.textureID != 0 ? depth : CameraTargetBuffer();
    // The first colour's texture becomes the owner. For screen buffers its ID is 0, so the owner
    // is null and IsOffscreen answers false.
    SetTargetBuffersInternal(PPtr<RenderTexture>(), count, stored, storedDepth,
                             PPtr<RenderTexture>(colors[0].textureID));
    return true;
}

Texture* Camera::ResolveTargetTexture() const
{
    return ResolveTargetTextureOf(m_TargetTexture);
}

void Camera::SetCurrentTargetTexture(Texture* texture)
{
    // Kept by ID rather than by pointer, so a texture destroyed in the meantime is looked up as
    // null instead of being reached through a stale address.
    m_CurrentTargetTextureID = texture != nullptr ? texture->GetInstanceID() : 0;
}

Texture* Camera::GetCurrentTargetTexture() const
{
    if (m_CurrentTargetTextureID == 0)
        return nullptr;
    Object* object = FindObjectByInstanceID(m_CurrentTargetTextureID);
    return object != nullptr && object->IsDerivedFromClass(ClassID::Texture) ? static_cast<Texture*>(object) : nullptr;
}

void Camera::UpdateVelocity(float inverseDeltaTime)
{
    Transform* transform = GetTransform();
    if (transform == nullptr)
        return;
    const Vector3f position = transform->GetPosition();
    // The argument is one over the time step: a move of 0.5 units in 0.02 seconds gives 0.5 x 50 =
    // 25 units per second. The position is stored afterwards, ready for the next call.
    m_Velocity = (position - m_LastPosition) * inverseDeltaTime;
    m_LastPosition = position;
}

void Camera::SetReplacementShader(PPtr<Shader> shader, const char* tag)
{
    m_ReplacementShader = shader;
    m_ReplacementTag = tag != nullptr ? tag : "";
}

void Camera::ResetReplacementShader()
{
    m_ReplacementShader = PPtr<Shader>();
    m_ReplacementTag = "";
}

bool Camera::IsValidToRender() const
{
    // Requires a viewport with some area that overlaps the unit square: x = -0.5 with width 0.4
    // ends at -0.1 and is refused. The test is a negated conjunction, so a NaN is refused as well.
    const Rectf& v = m_NormalizedViewPortRect;
    if (!(v.width > 1e-5f && v.height > 1e-5f && v.x < 1.0f && v.x + v.width > 0.0f && v.y < 1.0f &&
          v.y + v.height > 0.0f))
        return false;
    if (!(m_NearClip < m_FarClip))
        return false;
    // The sign of the size does not matter, only that it is not almost zero. A perspective camera
    // must also have its near plane in front of it.
    if (m_Orthographic)
        return std::fabs(m_OrthographicSize) >= 1e-6f;
    return m_NearClip > 0.0f && std::fabs(m_FieldOfView) >= 1e-6f;
}

// Falls back step by step. Deferred lighting needs device support, a perspective camera and render
// textures; failing that it is treated as forward, which in turn needs shader level 20 or else
// becomes vertex lit. An orthographic camera set to deferred at level 30 thus renders forward.
int Camera::CalculateRenderingPath() const
{
    int path = m_RenderingPath == kRenderPathUsePlayerSettings ? PlayerRenderingPath() : m_RenderingPath;
    if (path == kRenderPathDeferredLighting && SupportsDeferredLighting() && !m_Orthographic && RenderTexturesEnabled())
        return path;
    if (path == kRenderPathForward || path == kRenderPathDeferredLighting)
        return ShaderLevel() >= 20 ? kRenderPathForward : kRenderPathVertexLit;
    return path;
}

// With antialiasing on, HDR remains possible only on the deferred path. The path asked is the
// computed one, so a deferred camera that fell back to forward loses HDR too.
bool Camera::CalculateUsingHDR() const
{
    return m_HDR && SupportsHDRFormat() &&
           (QualityAntiAliasing() == 0 || CalculateRenderingPath() == kRenderPathDeferredLighting);
}

bool Camera::GetStereoEnabled() const
{
    return ResolveTargetTexture() == nullptr && StereoOutput();
}

void Camera::CopyFrom(const Camera& other)
{
    // Taken before anything is copied, to tell at the end whether the camera must be listed again.
    const bool wasOffscreen = IsOffscreen();
    const float oldDepth = m_Depth;
    Transform* transform = GetTransform();
    Transform* otherTransform = other.GetTransform();
    if (transform != nullptr && otherTransform != nullptr)
    {
        // The scale is copied in local space but position and rotation in world space, so cameras
        // under different parents end up in the same place facing the same way.
        transform->SetLocalScale(otherTransform->GetLocalScale());
        transform->SetPosition(otherTransform->GetPosition());
        transform->SetRotation(Quaternionf::Normalize(otherTransform->GetRotation()));
    }
    if (GameObject* gameObject = GetGameObject(); gameObject != nullptr && other.GetGameObject() != nullptr)
        gameObject->SetLayer(other.GetGameObject()->GetLayer());
    m_ClearFlags = other.m_ClearFlags;
    m_BackGroundColor = other.m_BackGroundColor;
    m_NormalizedViewPortRect = other.m_NormalizedViewPortRect;
    m_CullingMask = other.m_CullingMask;
    m_EventMask = other.m_EventMask;
    m_Depth = other.m_Depth;
    // Survives the relisting below because that goes through ListAgain; EnterActiveState would set
    // it to zero.
    m_Velocity = other.m_Velocity;
    m_LastPosition = other.m_LastPosition;
    m_OrthographicSize = other.m_OrthographicSize;
    m_FieldOfView = other.m_FieldOfView;
    m_NearClip = other.m_NearClip;
    m_FarClip = other.m_FarClip;
    m_Aspect = other.m_Aspect;
    m_WorldToCameraMatrix = other.m_WorldToCameraMatrix;
    m_ProjectionMatrix = other.m_ProjectionMatrix;
    m_WorldToClipMatrix = other.m_WorldToClipMatrix;
    // The dirty flags travel with the cached matrices above, so each flag describes the matrix it
    // came with. They are copied after the transform was set, which may have marked this camera's
    // own flags.
    m_WorldToCameraDirty = other.m_WorldToCameraDirty;
    m_ProjectionDirty = other.m_ProjectionDirty;
    m_WorldToClipDirty = other.m_WorldToClipDirty;
    m_ImplicitWorldToCamera = other.m_ImplicitWorldToCamera;
    m_ImplicitAspect = other.m_ImplicitAspect;
    m_ImplicitProjection = other.m_ImplicitProjection;
    m_Orthographic = other.m_Orthographic;
    m_TargetTexture = other.m_TargetTexture;
    m_CurrentTargetTextureID = other.m_CurrentTargetTextureID;
    std::copy(std::begin(other.m_TargetColorBuffers), std::end(other.m_TargetColorBuffers), m_TargetColorBuffers);
    m_TargetColorBufferCount = other.m_TargetColorBufferCount;
    m_TargetDepthBuffer = other.m_TargetDepthBuffer;
    m_TargetBuffersTexture = other.m_TargetBuffersTexture;
    m_ReplacementShader = other.m_ReplacementShader;
    m_ReplacementTag = other.m_ReplacementTag;
    m_DepthTextureMode = other.m_DepthTextureMode;
    m_ClearStencilAfterLightingPass = other.m_ClearStencilAfterLightingPass;
    m_StereoSeparation = other.m_StereoSeparation;
    m_StereoConvergence = other.m_StereoConvergence;
    m_TargetDisplay = other.m_TargetDisplay;
    m_RenderingPath = other.m_RenderingPath;
    std::memcpy(m_LayerCullDistances, other.m_LayerCullDistances, sizeof(m_LayerCullDistances));
    m_TransparencySortMode = other.m_TransparencySortMode;
    m_LayerCullSpherical = other.m_LayerCullSpherical;
    m_OcclusionCulling = other.m_OcclusionCulling;
    // A copied depth or target puts the camera where its setters would have.
    if (m_Depth != oldDepth || wasOffscreen != IsOffscreen())
        ListAgain(wasOffscreen);
}

// --- Matrices ---

const Matrix4x4f& Camera::GetWorldToCameraMatrix()
{
    // An explicit matrix is returned as it was set, whatever the dirty flag says.
    if (m_WorldToCameraDirty && m_ImplicitWorldToCamera)
    {
        Matrix4x4f worldToLocal;
        worldToLocal.SetIdentity();
        if (Transform* transform = GetTransform())
            worldToLocal = transform->GetWorldToLocalMatrixNoScale();
        // Camera space looks down negative z, so z is negated after the move into local space: a
        // point 5 units ahead has local z 5 and view z -5. Without a transform the identity stands
        // in and the flip is the whole view.
        Matrix4x4f flip;
        flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
        MatrixProduct4x4(flip, worldToLocal, m_WorldToCameraMatrix);
        m_WorldToCameraDirty = false;
    }
    return m_WorldToCameraMatrix;
}

// Inverted anew on each call and not cached, so callers that need several parts of it keep a copy.
Matrix4x4f Camera::GetCameraToWorldMatrix()
{
    Matrix4x4f inverse;
    InvertMatrixGeneral(GetWorldToCameraMatrix(), inverse);
    return inverse;
}

namespace
{
// A far plane at infinity makes the depth terms infinity over infinity: they take their limit
// instead, so the projection stays finite and depth keeps working out to the horizon.
void TakeInfiniteFarLimit(Matrix4x4f& m, float nearClip, float farClip, bool orthographic)
{
    // Only a positive infinity takes the limits; finite planes keep the terms already built.
    if (!(std::isinf(farClip) && farClip > 0.0f))
        return;
    if (orthographic)
    {
        m.Get(2, 2) = 0.0f;
        m.Get(2, 3) = -1.0f;
        return;
    }
    // With near 0.3 the second term is -0.6. A point at view z = -0.3 gets (0.3 - 0.6) / 0.3 = -1,
    // the near end, and distant points approach 1.
    m.Get(2, 2) = -1.0f;
    m.Get(2, 3) = -2.0f * nearClip;
}
} // namespace

// The orthographic size is half the height: size 5 with aspect 2 spans -10 to 10 across and -5 to
// 5 up. The planes are parameters so that callers can ask for a different depth range without
// changing the camera.
Matrix4x4f Camera::BuildProjection(float nearClip, float farClip) const
{
    Matrix4x4f m;
    if (m_Orthographic)
        m.SetOrtho(-m_OrthographicSize * m_Aspect, m_OrthographicSize * m_Aspect, -m_OrthographicSize,
                   m_OrthographicSize, nearClip, farClip);
    else
        m.SetPerspective(m_FieldOfView, m_Aspect, nearClip, farClip);
    TakeInfiniteFarLimit(m, nearClip, farClip, m_Orthographic);
    return m;
}

// Builds an implicit projection afresh instead of calling the getter, so it stays const and leaves
// the cache and its flag alone. An explicit matrix is tested as it was set.
bool Camera::HasFiniteProjection() const
{
    const Matrix4x4f m = m_ImplicitProjection ? BuildProjection(m_NearClip, m_FarClip) : m_ProjectionMatrix;
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m.GetPtr()[i]))
            return false;
    return true;
}

const Matrix4x4f& Camera::GetProjectionMatrix()
{
    if (m_ProjectionDirty && m_ImplicitProjection)
    {
        m_ProjectionMatrix = BuildProjection(m_NearClip, m_FarClip);
        m_ProjectionDirty = false;
    }
    return m_ProjectionMatrix;
}

const Matrix4x4f& Camera::GetWorldToClipMatrix()
{
    if (m_WorldToClipDirty)
    {
        // Both getters run before the product, so stale parts are rebuilt first. The projection
        // stands on the left because the view applies to a point first.
        const Matrix4x4f projection = GetProjectionMatrix();
        const Matrix4x4f view = GetWorldToCameraMatrix();
        MatrixProduct4x4(projection, view, m_WorldToClipMatrix);
        m_WorldToClipDirty = false;
    }
    return m_WorldToClipMatrix;
}

void Camera::SetWorldToCameraMatrix(const Matrix4x4f& matrix)
{
    m_WorldToCameraMatrix = matrix;
    m_ImplicitWorldToCamera = false;
    // The clip matrix still holds the product with the former view, so it must be rebuilt although
    // the view itself is now fixed.
    m_WorldToClipDirty = true;
}

void Camera::ResetWorldToCameraMatrix()
{
    m_ImplicitWorldToCamera = true;
    m_WorldToCameraDirty = true;
    m_WorldToClipDirty = true;
}

void Camera::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    m_ProjectionMatrix = matrix;
    m_ImplicitProjection = false;
    m_WorldToClipDirty = true;
    // A matrix with x or y terms in its depth row has a tilted near plane, from which
    // GetProjectionMatrixWithNear could not recover a plain frustum. Such a matrix is used for
    // projection, but the last plain one, or the camera's settings, remains the source for other
    // near planes.
    if (matrix.Get(2, 0) == 0.0f && matrix.Get(2, 1) == 0.0f)
    {
        m_ImplicitFrustum = false;
        m_ExplicitFrustumProjection = matrix;
    }
}

void Camera::ResetProjectionMatrix()
{
    m_ImplicitProjection = true;
    m_ImplicitFrustum = true;
    MarkProjectionDirty();
}

Matrix4x4f Camera::GetProjectionMatrixWithNear(float nearClip)
{
    if (m_ImplicitFrustum)
        return BuildProjection(nearClip, m_FarClip);
    // Recovers the frustum's edges from the matrix and scales them to the new plane, which keeps
    // the angles. With n = 0.3, a first term of 1 and no offset, the width is 0.6 and the edges
    // are -0.3 and 0.3; a near plane of 0.6 doubles them. n cancels out of the result, so it need
    // not match the matrix, but it must not be zero.
    const Matrix4x4f& p = m_ExplicitFrustumProjection;
    const float n = m_NearClip;
    const float width = 2.0f * n / p.Get(0, 0);
    const float height = 2.0f * n / p.Get(1, 1);
    float right = width * (p.Get(0, 2) + 1.0f) * 0.5f;
    float left = right - width;
    float top = height * (p.Get(1, 2) + 1.0f) * 0.5f;
    float bottom = top - height;
    const float scale = nearClip / n;
    Matrix4x4f m;
    m.SetFrustum(left * scale, right * scale, top * scale, bottom * scale, nearClip, m_FarClip);
    TakeInfiniteFarLimit(m, nearClip, m_FarClip, false);
    return m;
}

// Uses the camera's settings even while an explicit projection is in force, unlike
// GetProjectionMatrixWithNear.
Matrix4x4f Camera::GetProjectionMatrixWithNearFar(float nearClip, float farClip)
{
    return BuildProjection(nearClip, farClip);
}

float Camera::GetProjectionNear()
{
    if (m_ImplicitProjection)
        return m_NearClip;
    const Matrix4x4f& m = m_ProjectionMatrix;
    // Terms off the diagonal mean a shifted, sheared or tilted projection; the camera's own
    // setting is returned for those instead of a value read from the matrix.
    if (m.Get(0, 1) != 0.0f || m.Get(0, 2) != 0.0f || m.Get(1, 0) != 0.0f || m.Get(1, 2) != 0.0f ||
        m.Get(2, 0) != 0.0f || m.Get(2, 1) != 0.0f)
        return m_NearClip;
    // The near plane is the last row plus the depth row. For near 1 and far 3 the depth row ends
    // in -2, -3 and the last row in -1, 0: the sum has z = -3, and 3 / 3 gives 1.
    const Vector3f plane(m.Get(3, 0) + m.Get(2, 0), m.Get(3, 1) + m.Get(2, 1), m.Get(3, 2) + m.Get(2, 2));
    return -(m.Get(3, 3) + m.Get(2, 3)) / Vector3f::Magnitude(plane);
}

float Camera::GetProjectionFar()
{
    if (m_ImplicitProjection)
        return m_FarClip;
    const Matrix4x4f& m = m_ProjectionMatrix;
    if (m.Get(0, 1) != 0.0f || m.Get(0, 2) != 0.0f || m.Get(1, 0) != 0.0f || m.Get(1, 2) != 0.0f ||
        m.Get(2, 0) != 0.0f || m.Get(2, 1) != 0.0f)
        return m_FarClip;
    // The far plane is the last row minus the depth row. With the same near 1 and far 3 this
    // leaves z = -1 + 2 = 1, and (0 + 3) / 1 gives 3.
    const Vector3f plane(m.Get(3, 0) - m.Get(2, 0), m.Get(3, 1) - m.Get(2, 1), m.Get(3, 2) - m.Get(2, 2));
    return (m.Get(3, 3) - m.Get(2, 3)) / Vector3f::Magnitude(plane);
}

// --- Rectangles ---

Rectf Camera::GetTargetRect(bool zeroOrigin) const
{
    // A texture target starts at the origin in either case; zeroOrigin matters only for a window
    // that has an offset of its own.
    if (Texture* texture = ResolveTargetTexture())
        return Rectf(0.0f, 0.0f, static_cast<float>(texture->GetDataWidth()),
                     static_cast<float>(texture->GetDataHeight()));
    Rectf window = CameraRegistry::Get().GetWindowRect();
    if (zeroOrigin)
    {
        window.x = 0.0f;
        window.y = 0.0f;
    }
    return window;
}

Rectf Camera::GetPixelRect(bool zeroOrigin) const
{
    const Rectf t = GetTargetRect(zeroOrigin);
    const Rectf& v = m_NormalizedViewPortRect;
    // A viewport of x 0.5 and width 0.75 on an 800 pixel wide target starts at 400 and is 600
    // wide, which the clipping cuts to 400 so that it ends at the target's edge.
    Rectf r(v.x * t.width + t.x, v.y * t.height + t.y, v.width * t.width, v.height * t.height);
    r.ClipTo(t);
    return r;
}

Rectf Camera::GetRenderRectangle() const
{
    // While a texture other than the camera's own target is current, the whole of it is rendered
    // to and the viewport does not apply.
    Texture* current = GetCurrentTargetTexture();
    if (current != nullptr && current != ResolveTargetTexture())
        return Rectf(0.0f, 0.0f, static_cast<float>(current->GetDataWidth()),
                     static_cast<float>(current->GetDataHeight()));
    return GetPixelRect(false);
}

void Camera::SetNormalizedViewportRect(const Rectf& rect)
{
    m_NormalizedViewPortRect = rect;
    ApplyAspectRule();
}

// The reverse of GetPixelRect(true): 400 pixels on an 800 pixel wide target become 0.5. A target
// without area offers nothing to divide by, so a default rectangle is passed on.
void Camera::SetScreenViewportRect(const Rectf& pixels)
{
    const Rectf t = GetTargetRect(true);
    Rectf normalized;
    if (t.width > 0.0f && t.height > 0.0f)
        normalized = Rectf((pixels.x - t.x) / t.width, (pixels.y - t.y) / t.height, pixels.width / t.width,
                           pixels.height / t.height);
    SetNormalizedViewportRect(normalized);
}

// --- Point conversions ---

Vector3f Camera::CameraPosition()
{
    return GetCameraToWorldMatrix().GetPosition();
}

Vector3f Camera::CameraForward()
{
    // The view matrix negates z, so the z axis of its inverse points backwards, and forward is its
    // negative.
    return -GetCameraToWorldMatrix().GetAxisZ();
}

namespace
{
// Gives both world and screen conversions below the same whole-pixel viewport, so that one undoes
// the other.
Rectf RoundedRect(const Rectf& r)
{
    const CameraIntRect i = RectToIntRect(r);
    return Rectf(static_cast<float>(i.x), static_cast<float>(i.y), static_cast<float>(i.width),
                 static_cast<float>(i.height));
}
} // namespace

Vector3f Camera::WorldToScreenPoint(const Vector3f& point)
{
    const Rectf v = RoundedRect(GetPixelRect(true));
    Vector3f ndc;
    // A projection made of NaN or infinities projects nowhere, as one that puts the point on the
    // camera plane.
    if (!GetWorldToClipMatrix().ProjectPoint(point, ndc) || !IsFinite(ndc))
        return Vector3f::zero;
    const Matrix4x4f cameraToWorld = GetCameraToWorldMatrix();
    const Vector3f position = cameraToWorld.GetPosition();
    const Vector3f forward = -cameraToWorld.GetAxisZ();
    // Clip coordinates from -1 to 1 are spread over the viewport, so 0 lands at 400 in one 800
    // pixels wide. The returned z is the distance along the view direction in world units,
    // negative behind the camera, and is what ScreenToWorldPoint expects back.
    return Vector3f((ndc.x + 1.0f) * v.width * 0.5f + v.x, (ndc.y + 1.0f) * v.height * 0.5f + v.y,
                    Vector3f::Dot(forward, point - position));
}

Vector3f Camera::ScreenToWorldPoint(const Vector3f& point)
{
    const Rectf v = RoundedRect(GetPixelRect(true));
    Matrix4x4f clipToWorld;
    InvertMatrixGeneral(GetWorldToClipMatrix(), clipToWorld);
    // The depth given here merely picks some point on the pixel's line of sight. How far that
    // point really lies is measured as t below, and the result is then moved to the distance asked
    // for.
    const Vector3f ndc(2.0f * (point.x - v.x) / v.width - 1.0f, 2.0f * (point.y - v.y) / v.height - 1.0f, 0.95f);
    Vector3f q;
    if (!clipToWorld.ProjectPoint(ndc, q))
        return Vector3f::zero;
    const Matrix4x4f cameraToWorld = GetCameraToWorldMatrix();
    const Vector3f position = cameraToWorld.GetPosition();
    const Vector3f forward = -cameraToWorld.GetAxisZ();
    const Vector3f d = q - position;
    const float t = Vector3f::Dot(forward, d);
    // NaN (a zero-size viewport) fails this test as well.
    if (!(std::fabs(t) >= 1.0e-6f))
        return Vector3f::zero;
    // The inverse of an orthographic view and projection keeps the last row 0, 0, 0, 1; anything
    // else means that lines of sight meet at the camera.
    const bool perspective = clipToWorld.Get(3, 0) != 0.0f || clipToWorld.Get(3, 1) != 0.0f ||
                             clipToWorld.Get(3, 2) != 0.0f || clipToWorld.Get(3, 3) != 1.0f;
    // In perspective the point slides along the line from the camera: with t = 6 and a wanted
    // depth of 3, d is halved. In an orthographic view it moves parallel to forward: with t = 40
    // and a depth of 10 it goes back by 30.
    if (perspective)
        return position + d * (point.z / t);
    return q - forward * (t - point.z);
}

Vector3f Camera::ScreenToViewportPoint(const Vector3f& point) const
{
    const Rectf f = GetPixelRect(true);
    // z is a distance in world units, not a share of the screen, so it passes through unchanged
    // here and in the reverse conversion.
    return Vector3f((point.x - f.x) / f.width, (point.y - f.y) / f.height, point.z);
}

Vector3f Camera::ViewportToScreenPoint(const Vector3f& point) const
{
    const Rectf f = GetPixelRect(true);
    return Vector3f(point.x * f.width + f.x, point.y * f.height + f.y, point.z);
}

Vector3f Camera::WorldToViewportPoint(const Vector3f& point)
{
    return ScreenToViewportPoint(WorldToScreenPoint(point));
}

Vector3f Camera::ViewportToWorldPoint(const Vector3f& point)
{
    return ScreenToWorldPoint(ViewportToScreenPoint(point));
}

Ray Camera::ScreenPointToRay(const Vector2f& point)
{
    // Two points on the same pixel, one unit apart in depth, give the direction for perspective,
    // orthographic and explicit matrices alike. The ray starts on the near plane, not at the
    // camera's position.
    const Vector3f a = ScreenToWorldPoint(Vector3f(point.x, point.y, m_NearClip));
    const Vector3f b = ScreenToWorldPoint(Vector3f(point.x, point.y, m_NearClip + 1.0f));
    const Vector3f direction = b - a;
    const float length = Vector3f::Magnitude(direction);
    // A failed conversion gives the zero point; a ray through it would start at the world origin.
    const bool failed = (a == Vector3f::zero && b == Vector3f::zero) || !(length > 1.0e-6f);
    if (failed)
    {
        // The fallback ray starts at the camera and points along the world's z axis, whatever way
        // the camera faces.
        Transform* transform = GetTransform();
        return Ray(transform != nullptr ? transform->GetPosition() : Vector3f::zero, Vector3f::zAxis);
    }
    return Ray(a, direction * (1.0f / length));
}

Ray Camera::ViewportPointToRay(const Vector2f& point)
{
    // The z of 0 is a filler, since the ray needs just the pixel.
    const Vector3f screen = ViewportToScreenPoint(Vector3f(point.x, point.y, 0.0f));
    return ScreenPointToRay(Vector2f(screen.x, screen.y));
}

Vector3f Camera::ViewportToCameraPoint(const Vector3f& point)
{
    Matrix4x4f inverse;
    InvertMatrixGeneral(GetProjectionMatrix(), inverse);
    const float c = (point.z - m_NearClip) / m_FarClip;
    Vector3f result;
    if (!inverse.ProjectPoint(Vector3f(2.0f * point.x - 1.0f, 2.0f * point.y - 1.0f, 2.0f * c - 1.0f), result))
        return Vector3f::zero;
    // x and y come from the inverse projection, while z is handed back as it came in, positive in
    // front of the camera.
    result.z = point.z;
    return result;
}

float Camera::GetFarPlaneWidth()
{
    // Measures between the two lower corners of the viewport at the far distance. Because it is a
    // length between world points, the camera's rotation does not affect it.
    const Rectf f = GetPixelRect(true);
    const Vector3f a = ScreenToWorldPoint(Vector3f(f.x, f.y, m_FarClip));
    const Vector3f b = ScreenToWorldPoint(Vector3f(f.x + f.width, f.y, m_FarClip));
    return Vector3f::Magnitude(b - a);
}

bool GetCurrentCameraSummary(CameraViewSummary& summary)
{
    // Without a current camera the summary is left untouched, so callers must look at the result
    // before reading it.
    Camera* camera = CameraRegistry::Get().GetCurrentCamera();
    if (camera == nullptr)
        return false;
    summary.orthographic = camera->GetOrthographic();
    summary.farClip = camera->GetFar();
    summary.viewportWidthAtFar = camera->GetViewportWorldWidthAtFar();
    summary.velocity = camera->GetVelocity();
    return true;
}

// A null camera stands for the whole window, moved to the origin as GetPixelRect(true) does for a
// camera that draws to the screen.
Rectf GetCameraScreenRect(Camera* camera)
{
    if (camera != nullptr)
        return camera->GetPixelRect(true);
    Rectf window = CameraRegistry::Get().GetWindowRect();
    window.x = 0.0f;
    window.y = 0.0f;
    return window;
}

// --- Serialization ---

template <typename TransferFunction>
void Camera::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    transfer.DeclareVersion(2);
    // A remap pass deals with object references, and the target texture is the one reference among
    // the fields below, so the plain values are skipped.
    if constexpr (TransferFunction::kIsRemap)
    {
        transfer.Transfer(m_TargetTexture, "m_TargetTexture");
        return;
    }
    else
    {
        // The field is signed but transferred as unsigned, so it passes through a local. Writing
        // it back serves reading and changes nothing when the transfer is a write.
        std::uint32_t clearFlags = static_cast<std::uint32_t>(m_ClearFlags);
        transfer.Transfer(clearFlags, "m_ClearFlags", 0x800);
        m_ClearFlags = static_cast<std::int32_t>(clearFlags);
        transfer.Transfer(m_BackGroundColor, "m_BackGroundColor", 0x800);
        transfer.Transfer(m_NormalizedViewPortRect, "m_NormalizedViewPortRect");
        transfer.Transfer(m_NearClip, "near clip plane");
        transfer.Transfer(m_FarClip, "far clip plane");
        transfer.Transfer(m_FieldOfView, "field of view", 0x800);
        transfer.Transfer(m_Orthographic, "orthographic");
        // Pads after the single bool so that the float that follows starts on an aligned position;
        // the two bools further down are followed by the same step.
        transfer.Align();
        transfer.Transfer(m_OrthographicSize, "orthographic size");
        transfer.Transfer(m_Depth, "m_Depth");
        // The mask goes through its own record because that carries a version of its own, which is
        // what lets old masks be widened on reading.
        CameraCullingMask mask;
        mask.m_Bits = m_CullingMask;
        transfer.Transfer(mask, "m_CullingMask");
        m_CullingMask = mask.m_Bits;
        transfer.Transfer(m_RenderingPath, "m_RenderingPath");
        transfer.Transfer(m_TargetTexture, "m_TargetTexture");
        transfer.Transfer(m_TargetDisplay, "m_TargetDisplay");
        transfer.Transfer(m_HDR, "m_HDR");
        transfer.Transfer(m_OcclusionCulling, "m_OcclusionCulling");
        transfer.Align();
        transfer.Transfer(m_StereoConvergence, "m_StereoConvergence");
        transfer.Transfer(m_StereoSeparation, "m_StereoSeparation");
    }
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Camera)

Object* ProduceCamera(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Camera, label)(label, mode);
}
