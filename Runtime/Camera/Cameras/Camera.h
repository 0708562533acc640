#pragma once

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Camera/Cameras/CameraRendering.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Serialization/SerializeTraits.h"

#include <cstdint>

class Camera;
class Cubemap;
class ImageFilters;
class IntermediateRendererList;
class Material;
class RenderLoop;
class Shader;
class Texture;
class Transform;
struct CullingInput;
struct CullingOutput;
// The render texture class is not built yet: the camera keeps its target as a reference of that
// class's name and resolves it as a texture of class 84.
class RenderTexture;
template <>
inline const char* PPtrTypeString<RenderTexture>()
{
    return "PPtr<RenderTexture>";
}

enum CameraClearMode
{
    kCameraClearSkybox = 1,
    kCameraClearSolidColor = 2,
    kCameraClearDepthOnly = 3,
    kCameraClearNothing = 4,
};

enum RenderingPath
{
    kRenderPathUsePlayerSettings = -1,
    kRenderPathVertexLit = 0,
    kRenderPathForward = 1,
    kRenderPathDeferredLighting = 2,
};

// What the camera asks of the device, the player settings, the quality level and the screen when
// it decides its rendering path and HDR. The graphics start-up installs them; without them a
// camera sees a device of shader level 30 without deferred lighting, render textures or HDR, the
// forward path in the player settings, no anti-aliasing and no stereo output.
struct CameraEnvironment
{
    int (*playerRenderingPath)() = nullptr;
    bool (*supportsDeferredLighting)() = nullptr;
    int (*shaderLevel)() = nullptr;
    bool (*renderTexturesEnabled)() = nullptr;
    bool (*supportsHDRFormat)() = nullptr;
    int (*qualityAntiAliasing)() = nullptr;
    bool (*stereoOutput)() = nullptr;
    // A loaded shader of the instance ID, or null (the shader classes live above the cameras).
    Shader* (*resolveShader)(std::int32_t instanceID) = nullptr;
};
// Null restores the defaults. The table is copied.
void SetCameraEnvironment(const CameraEnvironment* environment);
// The quality level's anti-aliasing as the environment answers it (0 without one).
int CameraQualityAntiAliasing();

// A camera's request to cull.
enum CameraCullingFlags : std::uint32_t
{
    // Cull even when the camera is disabled or its game object inactive.
    kCullEvenWhenInactive = 1,
    kCullWithOcclusion = 2,
    // Cull lights, and with them shadow casters and per-object forward lights.
    kCullLights = 4,
};

struct CameraCullingParameters
{
    Camera* camera = nullptr;
    Shader* replacementShader = nullptr;
    // The replacement's instance ID, taken before any script runs (0: not known).
    std::int32_t replacementShaderID = 0;
    std::int32_t replacementTagId = 0;
    bool hasReplacementTag = false;
    std::uint32_t flags = 0;
    // Handed through to the occlusion query (debug sink, further flags); 0 for camera culls.
    void* passThrough0 = nullptr;
    std::uint32_t passThrough1 = 0;
};

// A component that makes its game object a viewpoint (class 20). It keeps the viewing parameters,
// derives its matrices lazily from them and its transform, and is listed in the camera registry
// while it is enabled on an active game object.
class Camera : public Behaviour
{
public:
    Camera(MemoryLabel label, ObjectCreationMode mode);
    ~Camera() override;

    int GetClassIDVirtual() const override { return ClassID::Camera; }
    void Reset() override;
    // Repairs what scripts and files can break: the rendering path into -1..2, a perspective near
    // plane of at least 0.01, a far plane at least 0.01 beyond the near one (NaN included).
    void CheckConsistency() override;
    void AwakeAfterLoad(int awakeMode) override;
    void EnterActiveState() override;
    void LeaveActiveState() override;

    // Registers the transform-changed handler and the former name of "orthographic".
    static void InitializeClass();

    // Parameters. Setters of the projection's inputs mark the projection dirty.
    float GetFieldOfView() const { return m_FieldOfView; }
    void SetFieldOfView(float degrees);
    float GetNear() const { return m_NearClip; }
    void SetNear(float distance);
    float GetFar() const { return m_FarClip; }
    void SetFar(float distance);
    float GetOrthographicSize() const { return m_OrthographicSize; }
    void SetOrthographicSize(float size);
    bool GetOrthographic() const { return m_Orthographic; }
    void SetOrthographic(bool orthographic);
    float GetAspect() const { return m_Aspect; }
    // A script's aspect: kept until ResetAspect.
    void SetAspect(float aspect);
    void ResetAspect();
    bool GetImplicitAspect() const { return m_ImplicitAspect; }
    float GetDepth() const { return m_Depth; }
    // Re-enters the active state so the registry re-sorts the camera.
    void SetDepth(float depth);
    int GetRenderingPath() const { return m_RenderingPath; }
    void SetRenderingPath(int path) { m_RenderingPath = path; }
    bool GetHDR() const { return m_HDR; }
    void SetHDR(bool hdr) { m_HDR = hdr; }
    std::uint32_t GetCullingMask() const { return m_CullingMask; }
    void SetCullingMask(std::uint32_t mask) { m_CullingMask = mask; }
    std::uint32_t GetEventMask() const { return m_EventMask; }
    void SetEventMask(std::uint32_t mask) { m_EventMask = mask; }
    int GetClearFlags() const { return m_ClearFlags; }
    void SetClearFlags(int flags) { m_ClearFlags = flags; }
    const ColorRGBA& GetBackgroundColor() const { return m_BackGroundColor; }
    void SetBackgroundColor(const ColorRGBA& color) { m_BackGroundColor = color; }
    const Rectf& GetNormalizedViewportRect() const { return m_NormalizedViewPortRect; }
    // Stores the rect and applies the aspect rule.
    void SetNormalizedViewportRect(const Rectf& rect);
    // A pixel rect relative to the target, stored as fractions of it.
    void SetScreenViewportRect(const Rectf& pixels);
    int GetTransparencySortMode() const { return m_TransparencySortMode; }
    void SetTransparencySortMode(int mode) { m_TransparencySortMode = mode; }
    std::uint32_t GetDepthTextureMode() const { return m_DepthTextureMode; }
    void SetDepthTextureMode(std::uint32_t mode) { m_DepthTextureMode = mode; }
    bool GetUseOcclusionCulling() const { return m_OcclusionCulling; }
    void SetUseOcclusionCulling(bool use) { m_OcclusionCulling = use; }
    bool GetLayerCullSpherical() const { return m_LayerCullSpherical; }
    void SetLayerCullSpherical(bool spherical) { m_LayerCullSpherical = spherical; }
    bool GetClearStencilAfterLightingPass() const { return m_ClearStencilAfterLightingPass; }
    void SetClearStencilAfterLightingPass(bool clear) { m_ClearStencilAfterLightingPass = clear; }
    float GetStereoSeparation() const { return m_StereoSeparation; }
    void SetStereoSeparation(float separation) { m_StereoSeparation = separation; }
    float GetStereoConvergence() const { return m_StereoConvergence; }
    void SetStereoConvergence(float convergence) { m_StereoConvergence = convergence; }
    std::uint32_t GetTargetDisplay() const { return m_TargetDisplay; }
    void SetTargetDisplay(std::uint32_t display) { m_TargetDisplay = display; }
    const float* GetLayerCullDistances() const { return m_LayerCullDistances; }
    // False (and nothing stored) unless exactly 32 values are given.
    bool SetLayerCullDistances(const float* distances, int count);
    PPtr<RenderTexture> GetTargetTexture() const { return m_TargetTexture; }
    // Draws into the texture (null: the screen's buffers); an active camera moves to the registry
    // list that fits it.
    void SetTargetTexture(PPtr<RenderTexture> texture);
    // Draws into one to four colour buffers and a depth buffer, all of the screen or all of render
    // textures, all of one size (errors otherwise, target unchanged); the camera then has no target
    // texture. False when refused.
    bool SetTargetBuffers(const CameraTargetBuffer* colors, int count, const CameraTargetBuffer& depth);
    int GetTargetColorBufferCount() const { return m_TargetColorBufferCount; }
    // The target texture when it resolves to a render texture, else null.
    Texture* ResolveTargetTexture() const;
    // The texture drawn into during a render (null: the screen); set by rendering. Kept by instance
    // ID: a script may destroy it while the camera draws.
    void SetCurrentTargetTexture(Texture* texture);
    Texture* GetCurrentTargetTexture() const;
    const Vector3f& GetVelocity() const { return m_Velocity; }
    // Measures the velocity from the transform's move since the last measurement, times the time
    // manager's inverse frame delta (which stays finite for tiny or zero frame times; 1 / dt would not).
    void UpdateVelocity(float inverseDeltaTime);
    PPtr<Shader> GetReplacementShader() const { return m_ReplacementShader; }
    const EngineString& GetReplacementTag() const { return m_ReplacementTag; }
    void SetReplacementShader(PPtr<Shader> shader, const char* tag);
    void ResetReplacementShader();

    // Culling. A cull of a camera that is culling (or running its own OnPreCull) is refused with
    // an error; the output then stays invalid, as it does for a camera that cannot render.
    void Cull(const CameraCullingParameters& parameters, CullingOutput& output);
    void CullForFrame(CullingOutput& output);
    // The replacement shader comes with its instance ID: OnPreCull may destroy it.
    void CullForImmediateRender(Shader* replacementShader, std::int32_t replacementShaderID, const char* replacementTag,
                                CullingOutput& output);
    // The six planes of the matrix, the near and far ones exact from the camera's own axis when
    // the view is implicit and ignoreExplicitView is false (or the view is implicit anyway).
    void CalculateFrustumPlanes(const Matrix4x4f& worldToClip, float farClip, Plane planes[6], bool ignoreExplicitView);
    // The camera's part of a culling input with the given planes.
    void FillCullingCameraData(CullingInput& input, const Plane* planes, int planeCount);
    bool IsCulling() const { return m_IsCulling; }
    // This camera's own intermediate renderers (script draws that named it).
    IntermediateRendererList& GetIntermediateRenderers() { return *m_IntermediateRenderers; }

    // Drawing (CameraRender.cpp). Render draws from a valid cull with the flags of
    // CameraRendering.h; a camera destroyed by its own callbacks stops drawing at once.
    void Render(CullingOutput& output, std::uint32_t flags);
    void SetupRender(std::uint32_t flags);
    void SetCameraShaderProps();
    // The render loops' clear (colour space converted) and the script's DoClear (sky included).
    void Clear(bool colorOnly = false);
    void DoClear();
    PPtr<Material> GetSkyboxMaterial();
    void RenderSkybox();
    void RenderDepthTextures(const CullingOutput& output);
    void ReleaseTemporaryTextures();
    // Makes the camera current and sets the device up for it with flags 3.
    void StandaloneSetup();
    // Binds the current target texture, or else the camera's target buffers; answers the first
    // colour surface.
    RenderSurfaceHandle SetActiveTarget();
    bool RendersDirectlyToBackBuffer(bool forceIntermediate);
    bool GetImageFilterDepthNeeded();
    bool IsRendering() const { return m_IsRendering; }
    // The camera's image filters (behaviours of its game object with OnRenderImage).
    ImageFilters& GetImageFilters() { return *m_ImageFilters; }
    // HDR as the last set-up decided it.
    bool GetUsingHDR() const { return m_UsingHDR; }
    // Null until the camera's first render with a render loop installed.
    RenderLoop* GetRenderLoop() const { return m_RenderLoop; }
    RenderTexture* GetDepthTexture() const;
    RenderTexture* GetDepthNormalsTexture() const;
    // Rendering outside the frame's pass (CameraImmediateRender.cpp). Each culls for itself, draws
    // and puts the camera and the device back as it found them; a camera destroyed by its own
    // scripts stops at once (the device state is put back all the same).
    // Script rendering: flags kCameraRenderSetTarget (Render), with a replacement shader and tag
    // (RenderWithShader), or kCameraRenderSetTarget | kCameraRenderDontRestore (RenderDontRestore).
    void RenderImmediate(std::uint32_t flags, Shader* replacementShader, std::int32_t replacementShaderID,
                         const char* replacementTag);
    // Both eyes of an on-screen camera when the screen shows stereo.
    void RenderStereo(std::uint32_t flags);
    // The faces whose bit is set in faceMask (bit i: face i of +X, -X, +Y, -Y, +Z, -Z) into a cube
    // render texture, or read back into a cube map of format ARGB32 or RGB24. False (with an error
    // where something was wrong with the arguments) and the camera unchanged when refused.
    bool RenderToCubemap(RenderTexture* texture, int faceMask);
    bool RenderToCubemap(Cubemap* cubemap, int faceMask);
    int GetCubemapFace() const { return m_CubemapFace; }
    void SetCubemapFace(int face) { m_CubemapFace = face; }

    // Decisions.
    bool IsValidToRender() const;
    // Whether the projection the camera would draw with is free of NaN and infinities (an aspect
    // of 0, an infinite field of view or orthographic size, a script's matrix); a camera without
    // one is neither culled nor drawn.
    bool HasFiniteProjection() const;
    int CalculateRenderingPath() const;
    bool CalculateUsingHDR() const;
    bool GetStereoEnabled() const;
    void CopyFrom(const Camera& other);

    // Matrices (lazy caches).
    const Matrix4x4f& GetWorldToCameraMatrix();
    Matrix4x4f GetCameraToWorldMatrix();
    const Matrix4x4f& GetProjectionMatrix();
    const Matrix4x4f& GetWorldToClipMatrix();
    void SetWorldToCameraMatrix(const Matrix4x4f& matrix);
    void ResetWorldToCameraMatrix();
    void SetProjectionMatrix(const Matrix4x4f& matrix);
    void ResetProjectionMatrix();
    Matrix4x4f GetProjectionMatrixWithNear(float nearClip);
    Matrix4x4f GetProjectionMatrixWithNearFar(float nearClip, float farClip);
    float GetProjectionNear();
    float GetProjectionFar();

    // Rectangles.
    Rectf GetTargetRect(bool zeroOrigin) const;
    Rectf GetPixelRect(bool zeroOrigin = false) const;
    Rectf GetRenderRectangle() const;

    // Point conversions; degenerate projections give (0, 0, 0) or the fallback ray.
    Vector3f WorldToScreenPoint(const Vector3f& point);
    Vector3f ScreenToWorldPoint(const Vector3f& point);
    Vector3f ScreenToViewportPoint(const Vector3f& point) const;
    Vector3f ViewportToScreenPoint(const Vector3f& point) const;
    Vector3f WorldToViewportPoint(const Vector3f& point);
    Vector3f ViewportToWorldPoint(const Vector3f& point);
    Ray ScreenPointToRay(const Vector2f& point);
    Ray ViewportPointToRay(const Vector2f& point);
    Vector3f ViewportToCameraPoint(const Vector3f& point);
    float GetFarPlaneWidth();
    // The world distance between the viewport's bottom corners at the far clip distance.
    float GetViewportWorldWidthAtFar() { return GetFarPlaneWidth(); }

    // The aspect rule: with an implicit aspect, width / height of the pixel rect (1 for height 0).
    void ApplyAspectRule();
    // Message handler: the view follows the transform at the next get.
    void TransformChanged();

    bool IsWorldToCameraDirty() const { return m_WorldToCameraDirty; }
    bool IsProjectionDirty() const { return m_ProjectionDirty; }
    bool IsWorldToClipDirty() const { return m_WorldToClipDirty; }
    bool GetImplicitFrustum() const { return m_ImplicitFrustum; }

    static constexpr int kClassID = ClassID::Camera;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    Transform* GetTransform() const;
    Matrix4x4f BuildProjection(float nearClip, float farClip) const;
    // The view direction and position that the exact near and far planes are built from.
    Vector3f CullingForward();
    Vector3f CullingPosition() const;
    void MarkProjectionDirty()
    {
        m_ProjectionDirty = true;
        m_WorldToClipDirty = true;
    }
    Vector3f CameraPosition();
    Vector3f CameraForward();

    // A camera that is drawing cannot draw again: the warning, and true.
    bool RefuseRenderWhileRendering() const;
    // The faces of the mask into target (the cube, or one face after another into a 2D texture
    // whose pixels go to readBack's faces).
    bool RenderCubeFaces(RenderTexture& target, int faceMask, Cubemap* readBack);
    void PrepareCullingParameters(const CameraCullingParameters& parameters, int renderingPath, CullingOutput& output);
    void CullScene(CullingOutput& output);
    void ComputeObjectLights(CullingOutput& output);
    RenderLoop* EnsureRenderLoop();
    bool IsOffscreen() const;
    // Lists an active camera again after its depth or target changed; a current camera that stays
    // off-screen stays current.
    void ListAgain(bool wasOffscreen);
    void SetTargetBuffersInternal(PPtr<RenderTexture> texture, int count, const CameraTargetBuffer* colors,
                                  const CameraTargetBuffer& depth, PPtr<RenderTexture> owner);
    bool ForceIntermediate();
    void RenderDepthTexture(const CullingOutput& output, std::int32_t& slot, int format, const char* shaderName,
                            const ColorRGBA& clearColor, const char* propertyName);

    IntermediateRendererList* m_IntermediateRenderers = nullptr;
    ImageFilters* m_ImageFilters = nullptr;
    RenderLoop* m_RenderLoop = nullptr;
    void (*m_DestroyRenderLoop)(RenderLoop*) = nullptr;
    // Temporary textures of one render, by instance ID (0: none).
    std::int32_t m_DepthTextureID = 0;
    std::int32_t m_DepthNormalsTextureID = 0;
    // The camera's target buffers when it has no target texture (null handles: the back buffer).
    // Each keeps its texture's instance ID: the surfaces are checked against the live texture
    // before they are bound, since the texture may have released them.
    CameraTargetBuffer m_TargetColorBuffers[4];
    CameraTargetBuffer m_TargetDepthBuffer;
    int m_TargetColorBufferCount = 1;
    PPtr<RenderTexture> m_TargetBuffersTexture;
    bool m_InPreCull = false;
    Matrix4x4f m_WorldToCameraMatrix;
    Matrix4x4f m_ProjectionMatrix;
    Matrix4x4f m_WorldToClipMatrix;
    Matrix4x4f m_ExplicitFrustumProjection;
    PPtr<RenderTexture> m_TargetTexture;
    std::int32_t m_CurrentTargetTextureID = 0;
    std::uint32_t m_TargetDisplay = 0;
    PPtr<Shader> m_ReplacementShader;
    EngineString m_ReplacementTag;
    std::int32_t m_ClearFlags = 0;
    ColorRGBA m_BackGroundColor;
    Rectf m_NormalizedViewPortRect;
    std::uint32_t m_CullingMask = 0xFFFFFFFFu;
    std::uint32_t m_EventMask = 0xFFFFFFFFu;
    float m_Depth = 0.0f;
    Vector3f m_Velocity{0.0f, 0.0f, 0.0f};
    Vector3f m_LastPosition{0.0f, 0.0f, 0.0f};
    float m_OrthographicSize = 0.0f;
    float m_FieldOfView = 0.0f;
    float m_NearClip = 0.0f;
    float m_FarClip = 0.0f;
    std::int32_t m_RenderingPath = 0;
    float m_LayerCullDistances[32] = {};
    float m_Aspect = 0.0f;
    std::int32_t m_TransparencySortMode = 0;
    std::int32_t m_CubemapFace = -1;
    std::uint32_t m_DepthTextureMode = 0;
    bool m_WorldToCameraDirty = true;
    bool m_ProjectionDirty = true;
    bool m_WorldToClipDirty = true;
    bool m_ImplicitWorldToCamera = true;
    bool m_ImplicitProjection = true;
    bool m_ImplicitFrustum = true;
    bool m_ImplicitAspect = true;
    bool m_Orthographic = false;
    bool m_OcclusionCulling = true;
    bool m_LayerCullSpherical = false;
    bool m_HDR = false;
    bool m_UsingHDR = false;
    bool m_IsRendering = false;
    bool m_IsCulling = false;
    bool m_ClearStencilAfterLightingPass = false;
    float m_StereoSeparation = 0.022f;
    float m_StereoConvergence = 10.0f;
};

Object* ProduceCamera(MemoryLabel label, ObjectCreationMode mode);
// The camera registry's per-camera steps of a frame: the cull (a token holding its output, see
// GetFrameCullOutput) and its release after the camera's turn.
void* CullCameraForFrame(Camera& camera);
const CullingOutput* GetFrameCullOutput(const void* culled);
// The release also empties the camera's intermediate renderers when its render did not (a camera
// that could not draw would otherwise gather its scripts' draws frame after frame).
void ReleaseCameraFrameCull(void* culled);

// The shader through the environment's resolver, or null.
Shader* ResolveCameraShader(std::int32_t instanceID);

// What draws that size things by the camera (particles) read of the current camera.
struct CameraViewSummary
{
    bool orthographic = false;
    float farClip = 0.0f;
    float viewportWidthAtFar = 0.0f;
    Vector3f velocity{0.0f, 0.0f, 0.0f};
};
// The registry's current camera; false (summary untouched) when there is none.
bool GetCurrentCameraSummary(CameraViewSummary& summary);

// The pixel rect (zero origin) of the camera, or for null the registry's window rect at 0, 0.
Rectf GetCameraScreenRect(Camera* camera);
