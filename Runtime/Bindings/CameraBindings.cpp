// MorvoEngine.Camera: the camera's projection and viewport settings, its matrices, conversions
// between world, screen and viewport space, its render targets, rendering from scripts (whole
// frames, replacement shaders, cube maps), the registry's camera lists and the main and current
// camera.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Textures/Classes/Cubemap.h"
#include "Runtime/Textures/Classes/RenderTexture.h"

#include <cstring>
#include <vector>

namespace
{
// The managed RenderBuffer has the layout of the camera's target buffer (instance ID, then a
// pointer-sized surface).
static_assert(sizeof(CameraTargetBuffer) == 16 && offsetof(CameraTargetBuffer, surface) == 8,
              "RenderBuffer crosses by pointer as the camera keeps it");

// The instance calls below reach their native camera through this helper, so a null camera is
// dealt with in one place. It returns a reference, which is why the callers use the result without
// a check. Where a call also checks an argument, the position of this call decides which problem
// is reported first.
Camera& CameraSelf(MonoObject* self)
{
    return ResolveSelf<Camera>(self);
}

// Lets a lookup that found nothing reach the script as a plain null, and keeps null away from
// WrapperForObject.
MonoObject* WrapperOrNull(Object* object)
{
    return object != nullptr ? WrapperForObject(object) : nullptr;
}

// --- Static calls ---

MonoObject* Camera_get_main()
{
    // Looked up at each call and not kept here, so the answer follows cameras as they come and go.
    return WrapperOrNull(Morvo::FindMainCamera());
}

MonoObject* Camera_get_current()
{
    // The registry's current camera, which Camera_SetupCurrent clears when it is given no camera.
    return WrapperOrNull(CameraRegistry::Get().GetCurrentCamera());
}

// The length a script needs for the array it passes to Camera_GetAllCameras.
int Camera_get_allCamerasCount()
{
    return CameraRegistry::Get().GetAllCamerasCount();
}

// Returns a new array at each call, exactly as long as the list. Camera_GetAllCameras does the
// same job with an array the script already owns, which avoids that allocation.
MonoArray* Camera_get_allCameras()
{
    // The array helper takes base-class pointers, and a vector of Camera* doesn't convert to a
    // vector of Object*, so the pointers are copied over one by one.
    std::vector<Object*> cameras;
    for (Camera* camera : CameraRegistry::Get().GetAllCameras())
        cameras.push_back(camera);
    // The element class is given explicitly, so that the script gets an array of Camera and not of
    // a base class, even when the list is empty.
    return CreateManagedArrayOfObjects(cameras, ManagedClassForClassID(ClassID::Camera));
}

// Fills the script's array from slot 0 and returns how many slots were written. With 3 cameras and
// an array of 5, slots 0 to 2 are set, slots 3 and 4 keep their old content and the result is 3.
// An array of 2 raises an argument exception before anything is written.
int Camera_GetAllCameras(MonoArray* cameras)
{
    RaiseIfNullArgument(cameras);
    // Only the count is fetched before the length check. The vector is made after it, so no local
    // with a destructor is alive when the exception is raised.
    const int count = CameraRegistry::Get().GetAllCamerasCount();
    if (ManagedArrayLength(cameras) < static_cast<std::uint32_t>(count))
        RaiseManagedArgumentException("Passed in array to fill with cameras is to small to hold the number of cameras. "
                                      "Use Camera.allCamerasCount to get the needed size.");
    // Held by value: the loop walks its own copy, so it doesn't depend on the registry's list
    // staying unchanged while wrappers are fetched.
    const std::vector<Camera*> all = CameraRegistry::Get().GetAllCameras();
    for (std::size_t i = 0; i < all.size(); ++i)
        ManagedArraySetReference(cameras, static_cast<std::uint32_t>(i), WrapperOrNull(all[i]));
    return count;
}

// The size of the screen, not of a camera, which Camera_get_pixelWidth and Camera_get_pixelHeight
// give. Without a screen manager the answer is 0, so a script that divides by it has to expect
// that.
float Camera_GetScreenWidth()
{
    ScreenManager* screen = ScreenManager::Get();
    return screen != nullptr ? static_cast<float>(screen->GetWidth()) : 0.0f;
}

float Camera_GetScreenHeight()
{
    ScreenManager* screen = ScreenManager::Get();
    return screen != nullptr ? static_cast<float>(screen->GetHeight()) : 0.0f;
}

// With a camera, makes that camera's state current outside a normal render. With none, it undoes
// such a setup in two steps: the registry forgets its current camera, then the active render
// texture is dropped.
void Camera_SetupCurrent(MonoObject* managed)
{
    if (Camera* camera = ResolveOptional<Camera>(managed))
    {
        camera->StandaloneSetup();
        return;
    }
    CameraRegistry::Get().SetCurrentCamera(nullptr);
    // The registry is cleared in either case, but the render target can only be changed once a
    // graphics device exists.
    if (IsGfxDeviceCreated())
        RenderTexture::SetActive(nullptr, 0, -1, 0);
}

// --- Properties ---

float Camera_get_fieldOfView(MonoObject* self) { return CameraSelf(self).GetFieldOfView(); }
// The setters in this group hand the script's value on as it is, with no clamping or range check.
// Limits that a value must keep belong in the Camera class, where native callers pass through them
// as well.
void Camera_set_fieldOfView(MonoObject* self, float value) { CameraSelf(self).SetFieldOfView(value); }
float Camera_get_nearClipPlane(MonoObject* self) { return CameraSelf(self).GetNear(); }
void Camera_set_nearClipPlane(MonoObject* self, float value) { CameraSelf(self).SetNear(value); }
float Camera_get_farClipPlane(MonoObject* self) { return CameraSelf(self).GetFar(); }
void Camera_set_farClipPlane(MonoObject* self, float value) { CameraSelf(self).SetFar(value); }
float Camera_get_orthographicSize(MonoObject* self) { return CameraSelf(self).GetOrthographicSize(); }
void Camera_set_orthographicSize(MonoObject* self, float value) { CameraSelf(self).SetOrthographicSize(value); }
ManagedBool Camera_get_orthographic(MonoObject* self) { return ToManagedBool(CameraSelf(self).GetOrthographic()); }
// Booleans cross as ManagedBool and are converted in both directions, so the native side works
// with a real bool.
void Camera_set_orthographic(MonoObject* self, ManagedBool value) { CameraSelf(self).SetOrthographic(FromManagedBool(value)); }
float Camera_get_aspect(MonoObject* self) { return CameraSelf(self).GetAspect(); }
void Camera_set_aspect(MonoObject* self, float value) { CameraSelf(self).SetAspect(value); }
float Camera_get_depth(MonoObject* self) { return CameraSelf(self).GetDepth(); }
void Camera_set_depth(MonoObject* self, float value) { CameraSelf(self).SetDepth(value); }
int Camera_get_renderingPath(MonoObject* self) { return CameraSelf(self).GetRenderingPath(); }
void Camera_set_renderingPath(MonoObject* self, int value) { CameraSelf(self).SetRenderingPath(value); }
// Worked out by the camera at the time of the call, whereas Camera_get_renderingPath returns the
// setting. The two can differ, and this one has no setter.
int Camera_get_actualRenderingPath(MonoObject* self) { return CameraSelf(self).CalculateRenderingPath(); }
// Reads the calculated result and not the stored flag, so a script that sets hdr to true may still
// read false.
ManagedBool Camera_get_hdr(MonoObject* self) { return ToManagedBool(CameraSelf(self).CalculateUsingHDR()); }
void Camera_set_hdr(MonoObject* self, ManagedBool value) { CameraSelf(self).SetHDR(FromManagedBool(value)); }
int Camera_get_transparencySortMode(MonoObject* self) { return CameraSelf(self).GetTransparencySortMode(); }
void Camera_set_transparencySortMode(MonoObject* self, int value) { CameraSelf(self).SetTransparencySortMode(value); }
// Masks are unsigned in the camera and signed in scripts. The casts keep the bits: a script's -1
// becomes 0xFFFFFFFF, all 32 bits set, and reads back as -1. The event mask below works the same
// way.
int Camera_get_cullingMask(MonoObject* self) { return static_cast<int>(CameraSelf(self).GetCullingMask()); }
void Camera_set_cullingMask(MonoObject* self, int value) { CameraSelf(self).SetCullingMask(static_cast<std::uint32_t>(value)); }
int Camera_get_eventMask(MonoObject* self) { return static_cast<int>(CameraSelf(self).GetEventMask()); }
void Camera_set_eventMask(MonoObject* self, int value) { CameraSelf(self).SetEventMask(static_cast<std::uint32_t>(value)); }
int Camera_get_clearFlags(MonoObject* self) { return CameraSelf(self).GetClearFlags(); }
void Camera_set_clearFlags(MonoObject* self, int value) { CameraSelf(self).SetClearFlags(value); }
// Structures such as colors, rectangles, vectors and matrices cross by pointer: a getter writes
// into storage the caller supplies, and a setter reads from it during the call.
void Camera_INTERNAL_get_backgroundColor(MonoObject* self, ColorRGBA* value) { *value = CameraSelf(self).GetBackgroundColor(); }
void Camera_INTERNAL_set_backgroundColor(MonoObject* self, const ColorRGBA* value) { CameraSelf(self).SetBackgroundColor(*value); }
// This pair works in normalized viewport units, while the pixelRect pair below describes the
// viewport in pixels.
void Camera_INTERNAL_get_rect(MonoObject* self, Rectf* value) { *value = CameraSelf(self).GetNormalizedViewportRect(); }
void Camera_INTERNAL_set_rect(MonoObject* self, const Rectf* value) { CameraSelf(self).SetNormalizedViewportRect(*value); }
void Camera_INTERNAL_get_pixelRect(MonoObject* self, Rectf* value) { *value = CameraSelf(self).GetPixelRect(true); }
void Camera_INTERNAL_set_pixelRect(MonoObject* self, const Rectf* value) { CameraSelf(self).SetScreenViewportRect(*value); }
// Width and height come from the same GetPixelRect(true) that Camera_INTERNAL_get_pixelRect
// returns, so the three agree. Change the argument in all of them together.
float Camera_get_pixelWidth(MonoObject* self) { return CameraSelf(self).GetPixelRect(true).width; }
float Camera_get_pixelHeight(MonoObject* self) { return CameraSelf(self).GetPixelRect(true).height; }

// Null when the camera has no target texture that can be resolved.
MonoObject* Camera_get_targetTexture(MonoObject* self)
{
    return WrapperOrNull(CameraSelf(self).ResolveTargetTexture());
}

void Camera_set_targetTexture(MonoObject* self, MonoObject* texture)
{
    Camera& camera = CameraSelf(self);
    // The texture is handed over as a PPtr built from its instance ID instead of as a raw pointer.
    // Passing null from the script takes the same path, so there is no separate call to remove the
    // target.
    camera.SetTargetTexture(PPtr<RenderTexture>(InstanceIDOf(ResolveOptional<RenderTexture>(texture))));
}

ManagedBool Camera_get_useOcclusionCulling(MonoObject* self) { return ToManagedBool(CameraSelf(self).GetUseOcclusionCulling()); }
void Camera_set_useOcclusionCulling(MonoObject* self, ManagedBool value) { CameraSelf(self).SetUseOcclusionCulling(FromManagedBool(value)); }
ManagedBool Camera_get_layerCullSpherical(MonoObject* self) { return ToManagedBool(CameraSelf(self).GetLayerCullSpherical()); }
void Camera_set_layerCullSpherical(MonoObject* self, ManagedBool value) { CameraSelf(self).SetLayerCullSpherical(FromManagedBool(value)); }
// The mode is a set of flags, unsigned in the camera; the casts keep its bits in both directions.
int Camera_get_depthTextureMode(MonoObject* self) { return static_cast<int>(CameraSelf(self).GetDepthTextureMode()); }
void Camera_set_depthTextureMode(MonoObject* self, int value) { CameraSelf(self).SetDepthTextureMode(static_cast<std::uint32_t>(value)); }
ManagedBool Camera_get_clearStencilAfterLightingPass(MonoObject* self)
{
    return ToManagedBool(CameraSelf(self).GetClearStencilAfterLightingPass());
}
void Camera_set_clearStencilAfterLightingPass(MonoObject* self, ManagedBool value)
{
    CameraSelf(self).SetClearStencilAfterLightingPass(FromManagedBool(value));
}
// Read only for scripts: the call list at the end holds no setter for it, and the same goes for
// velocity.
ManagedBool Camera_get_stereoEnabled(MonoObject* self) { return ToManagedBool(CameraSelf(self).GetStereoEnabled()); }
float Camera_get_stereoSeparation(MonoObject* self) { return CameraSelf(self).GetStereoSeparation(); }
void Camera_set_stereoSeparation(MonoObject* self, float value) { CameraSelf(self).SetStereoSeparation(value); }
float Camera_get_stereoConvergence(MonoObject* self) { return CameraSelf(self).GetStereoConvergence(); }
void Camera_set_stereoConvergence(MonoObject* self, float value) { CameraSelf(self).SetStereoConvergence(value); }
void Camera_INTERNAL_get_velocity(MonoObject* self, Vector3f* value) { *value = CameraSelf(self).GetVelocity(); }

// --- Layer cull distances ---

MonoArray* Camera_get_layerCullDistances(MonoObject* self)
{
    // Points at the camera's own 32 distances. They are copied into a new managed array of 32
    // floats (128 bytes), so changing an element of the result has no effect on the camera until
    // the script assigns the whole array back.
    const float* distances = CameraSelf(self).GetLayerCullDistances();
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_single_class)(), 32);
    if (array != nullptr)
        std::memcpy(ManagedArrayElementAddress(array, 0, sizeof(float)), distances, 32 * sizeof(float));
    return array;
}

void Camera_set_layerCullDistances(MonoObject* self, MonoArray* distances)
{
    // The array is checked before the camera: a null array is reported even for a null camera.
    RaiseIfNullArgument(distances);
    // The exact length is what makes the fixed-size copy below valid: with fewer than 32 elements,
    // it would read past the end of the managed array. An array of 31 and one of 33 are both
    // refused, and the camera keeps its distances.
    if (ManagedArrayLength(distances) != 32)
        RaiseManagedMorvoException(" Array needs to contain exactly 32 floats for layerCullDistances.");
    Camera& camera = CameraSelf(self);
    // A native copy, so the camera is handed a pointer to stack memory and not one into the
    // managed heap. It is valid only until this function returns. Floats hold no references, so a
    // plain memcpy needs no write barrier.
    float copy[32];
    std::memcpy(copy, ManagedArrayElementAddress(distances, 0, sizeof(float)), sizeof(copy));
    camera.SetLayerCullDistances(copy, 32);
}

// --- Matrices ---

void Camera_INTERNAL_get_cameraToWorldMatrix(MonoObject* self, Matrix4x4f* value)
{
    *value = CameraSelf(self).GetCameraToWorldMatrix();
}
void Camera_INTERNAL_get_worldToCameraMatrix(MonoObject* self, Matrix4x4f* value)
{
    *value = CameraSelf(self).GetWorldToCameraMatrix();
}
// The matrix is passed on unchecked. Camera_INTERNAL_CALL_ResetWorldToCameraMatrix is its
// counterpart, just as the projection matrix and the aspect have a setter and a reset.
void Camera_INTERNAL_set_worldToCameraMatrix(MonoObject* self, const Matrix4x4f* value)
{
    CameraSelf(self).SetWorldToCameraMatrix(*value);
}
void Camera_INTERNAL_CALL_ResetWorldToCameraMatrix(MonoObject* self) { CameraSelf(self).ResetWorldToCameraMatrix(); }
void Camera_INTERNAL_get_projectionMatrix(MonoObject* self, Matrix4x4f* value)
{
    *value = CameraSelf(self).GetProjectionMatrix();
}
void Camera_INTERNAL_set_projectionMatrix(MonoObject* self, const Matrix4x4f* value)
{
    CameraSelf(self).SetProjectionMatrix(*value);
}
void Camera_INTERNAL_CALL_ResetProjectionMatrix(MonoObject* self) { CameraSelf(self).ResetProjectionMatrix(); }
void Camera_INTERNAL_CALL_ResetAspect(MonoObject* self) { CameraSelf(self).ResetAspect(); }

// Zero gives 0 and not 1, which matters to the oblique matrix below: a plane with no tilt in x or
// y then picks the middle of that axis and not a corner. NaN fails both comparisons and also gives
// 0.
float Sign(float value)
{
    return value > 0.0f ? 1.0f : (value < 0.0f ? -1.0f : 0.0f);
}

// The projection whose near plane is the camera-space clip plane; the camera keeps its own.
void Camera_INTERNAL_CALL_CalculateObliqueMatrix(MonoObject* self, const Vector4f* clipPlane, Matrix4x4f* result)
{
    // Only the third row of this projection is replaced. The other rows are kept, so a point still
    // lands on the same place on the screen with the same w, and only its depth changes.
    const Matrix4x4f projection = CameraSelf(self).GetProjectionMatrix();
    Matrix4x4f inverse;
    InvertMatrixGeneral(projection, inverse);
    // A point on the far side of clip space (z and w are 1), at the corner toward which the
    // plane's normal leans in x and y. A normal of (0.3, -2, ...) gives (1, -1, 1, 1).
    const Vector4f corner(Sign(clipPlane->x), Sign(clipPlane->y), 1.0f, 1.0f);
    // The same corner taken back to camera space, as the inverse projection times the column
    // vector. Projecting q again gives w = 1, and the scaling below relies on that.
    float q[4];
    for (int row = 0; row < 4; ++row)
        q[row] = inverse.Get(row, 0) * corner.x + inverse.Get(row, 1) * corner.y + inverse.Get(row, 2) * corner.z +
                 inverse.Get(row, 3) * corner.w;
    const float plane[4] = {clipPlane->x, clipPlane->y, clipPlane->z, clipPlane->w};
    const float dot = plane[0] * q[0] + plane[1] * q[1] + plane[2] * q[2] + plane[3] * q[3];
    // Scales the plane so that its product with q is 2, which puts q exactly on the new far plane:
    // depth 2 - 1 = 1, equal to w. The plane must not pass through q, since dot is then 0 and the
    // scale isn't finite.
    const float scale = 2.0f / dot;
    Matrix4x4f oblique = projection;
    // Row 2 becomes the scaled plane minus row 3, so depth + w is 0 on the plane, and that is the
    // near limit of a -1 to 1 depth range. With an identity projection and the plane (0, 0, 1, 0),
    // q is (0, 0, 1, 1), the scale is 2 and the row is (0, 0, 2, -1): z = 0 maps to -1 and z = 1
    // to 1.
    for (int column = 0; column < 4; ++column)
        oblique.Get(2, column) = plane[column] * scale - oblique.Get(3, column);
    *result = oblique;
}

// --- Conversions ---

void Camera_INTERNAL_CALL_WorldToScreenPoint(MonoObject* self, const Vector3f* point, Vector3f* result)
{
    *result = CameraSelf(self).WorldToScreenPoint(*point);
}
// The point conversions pass all three components in and out. The camera does the work, so the
// meaning of z is settled there and not in these wrappers.
void Camera_INTERNAL_CALL_WorldToViewportPoint(MonoObject* self, const Vector3f* point, Vector3f* result)
{
    *result = CameraSelf(self).WorldToViewportPoint(*point);
}
void Camera_INTERNAL_CALL_ViewportToWorldPoint(MonoObject* self, const Vector3f* point, Vector3f* result)
{
    *result = CameraSelf(self).ViewportToWorldPoint(*point);
}
void Camera_INTERNAL_CALL_ScreenToWorldPoint(MonoObject* self, const Vector3f* point, Vector3f* result)
{
    *result = CameraSelf(self).ScreenToWorldPoint(*point);
}
void Camera_INTERNAL_CALL_ScreenToViewportPoint(MonoObject* self, const Vector3f* point, Vector3f* result)
{
    *result = CameraSelf(self).ScreenToViewportPoint(*point);
}
void Camera_INTERNAL_CALL_ViewportToScreenPoint(MonoObject* self, const Vector3f* point, Vector3f* result)
{
    *result = CameraSelf(self).ViewportToScreenPoint(*point);
}
// A ray needs only a position on the viewport, so z is dropped: (0.5, 0.5, 7) gives the same ray
// as (0.5, 0.5, 0). The screen version below does the same.
void Camera_INTERNAL_CALL_ViewportPointToRay(MonoObject* self, const Vector3f* point, Ray* result)
{
    *result = CameraSelf(self).ViewportPointToRay(Vector2f(point->x, point->y));
}
void Camera_INTERNAL_CALL_ScreenPointToRay(MonoObject* self, const Vector3f* point, Ray* result)
{
    *result = CameraSelf(self).ScreenPointToRay(Vector2f(point->x, point->y));
}

// --- Render targets ---

void Camera_SetTargetBuffersImpl(MonoObject* self, const CameraTargetBuffer* color, const CameraTargetBuffer* depth)
{
    // A single color buffer is passed as an array of one, so this and the call for several targets
    // end in the same camera method. The pointers can be used directly because the layouts match,
    // as asserted at the top.
    CameraSelf(self).SetTargetBuffers(color, 1, *depth);
}

void Camera_SetTargetBuffersMRTImpl(MonoObject* self, MonoArray* colors, const CameraTargetBuffer* depth)
{
    // A null array counts as empty, so it ends in the same logged error as a wrong length and
    // raises no exception.
    const std::uint32_t count = colors != nullptr ? ManagedArrayLength(colors) : 0;
    // The upper limit is also the size of the local buffer array, so the two must change together.
    // The check comes before the camera is resolved: a bad count is logged and nothing else
    // happens, even for a null camera.
    if (count < 1 || count > 4)
    {
        ErrorString("Invalid color buffer count for SetTargetBuffers");
        return;
    }
    Camera& camera = CameraSelf(self);
    CameraTargetBuffer buffers[4];
    // Copies the entries out of managed memory in one block, 16 bytes each: 3 buffers take 48
    // bytes. Only the first count entries are filled, which is why the count goes to the camera
    // with them.
    std::memcpy(buffers, ManagedArrayElementAddress(colors, 0, sizeof(CameraTargetBuffer)),
                count * sizeof(CameraTargetBuffer));
    camera.SetTargetBuffers(buffers, static_cast<int>(count), *depth);
}

// --- Rendering ---

void Camera_Render(MonoObject* self)
{
    // The null shader and ID 0 mean no replacement, the same values that Camera_RenderWithShader
    // passes when its shader is null.
    CameraSelf(self).RenderImmediate(kCameraRenderSetTarget, nullptr, 0, "");
}

// Uses the replacement for this one render, so the shader goes in as a plain pointer with its ID.
// A null shader isn't an error: the camera then renders with a null pointer and ID 0.
void Camera_RenderWithShader(MonoObject* self, MonoObject* shader, MonoString* replacementTag)
{
    Camera& camera = CameraSelf(self);
    Shader* replacement = ResolveOptional<Shader>(shader);
    // A named local, because the pointer from c_str() has to stay valid for the whole render.
    const EngineString tag = ManagedStringArgument{replacementTag}.ToEngineString();
    camera.RenderImmediate(kCameraRenderSetTarget, replacement, replacement != nullptr ? replacement->GetInstanceID() : 0,
                           tag.c_str());
}

// Differs from Camera_Render only in the extra flag, which asks the camera not to restore the
// previous state afterwards. A script that uses it has to expect the changed state in what it
// draws next.
void Camera_RenderDontRestore(MonoObject* self)
{
    CameraSelf(self).RenderImmediate(kCameraRenderSetTarget | kCameraRenderDontRestore, nullptr, 0, "");
}

// Performs the camera's clear alone, without rendering anything.
void Camera_DoClear(MonoObject* self)
{
    CameraSelf(self).Clear();
}

void Camera_SetReplacementShader(MonoObject* self, MonoObject* shader, MonoString* replacementTag)
{
    Camera& camera = CameraSelf(self);
    Shader* replacement = ResolveOptional<Shader>(shader);
    const EngineString tag = ManagedStringArgument{replacementTag}.ToEngineString();
    // Here the shader goes in as a PPtr built from its instance ID, unlike the plain pointer of
    // Camera_RenderWithShader, because the setting is meant to outlast this call.
    // Camera_INTERNAL_CALL_ResetReplacementShader takes it back. The tag's characters are valid
    // only until this function returns.
    camera.SetReplacementShader(PPtr<Shader>(InstanceIDOf(replacement)), tag.c_str());
}

void Camera_INTERNAL_CALL_ResetReplacementShader(MonoObject* self)
{
    CameraSelf(self).ResetReplacementShader();
}

// Render textures and Cubemap assets have separate entry points, since each resolves its argument
// to a different native type, and that type selects the RenderToCubemap overload. The face mask is
// passed on unchecked.
ManagedBool Camera_Internal_RenderToCubemapRT(MonoObject* self, MonoObject* cubemap, int faceMask)
{
    RenderTexture* texture = ResolveOptional<RenderTexture>(cubemap);
    // Checked before the camera is resolved, so a missing target is logged and answered with
    // false, without an exception. Past this point the result is the camera's own.
    if (texture == nullptr)
    {
        ErrorString("Cubemap must not be null");
        return ToManagedBool(false);
    }
    return ToManagedBool(CameraSelf(self).RenderToCubemap(texture, faceMask));
}

ManagedBool Camera_Internal_RenderToCubemapTexture(MonoObject* self, MonoObject* cubemap, int faceMask)
{
    Cubemap* cube = ResolveOptional<Cubemap>(cubemap);
    if (cube == nullptr)
    {
        ErrorString("Cubemap must not be null");
        return ToManagedBool(false);
    }
    return ToManagedBool(CameraSelf(self).RenderToCubemap(cube, faceMask));
}

// The source is checked first: without one, an error is logged and this camera keeps all its
// settings. The camera that receives the settings is resolved only after that.
void Camera_CopyFrom(MonoObject* self, MonoObject* other)
{
    Camera* source = ResolveOptional<Camera>(other);
    if (source == nullptr)
    {
        ErrorString("Camera to copy from must not be null");
        return;
    }
    CameraSelf(self).CopyFrom(*source);
}
} // namespace

// Pairs each managed method name with its function, so renaming either side means changing its
// line here. IsFiltered has no function above: it is bound to a shared no-op. Names with INTERNAL_
// belong to the calls that pass structures by pointer, or to resets.
#define CAMERA_CALLS(CALL)                                                                                         \
    CALL("MorvoEngine.Camera::get_fieldOfView", Camera_get_fieldOfView)                                           \
    CALL("MorvoEngine.Camera::set_fieldOfView", Camera_set_fieldOfView)                                           \
    CALL("MorvoEngine.Camera::get_nearClipPlane", Camera_get_nearClipPlane)                                       \
    CALL("MorvoEngine.Camera::set_nearClipPlane", Camera_set_nearClipPlane)                                       \
    CALL("MorvoEngine.Camera::get_farClipPlane", Camera_get_farClipPlane)                                         \
    CALL("MorvoEngine.Camera::set_farClipPlane", Camera_set_farClipPlane)                                         \
    CALL("MorvoEngine.Camera::get_renderingPath", Camera_get_renderingPath)                                       \
    CALL("MorvoEngine.Camera::set_renderingPath", Camera_set_renderingPath)                                       \
    CALL("MorvoEngine.Camera::get_actualRenderingPath", Camera_get_actualRenderingPath)                           \
    CALL("MorvoEngine.Camera::get_hdr", Camera_get_hdr)                                                           \
    CALL("MorvoEngine.Camera::set_hdr", Camera_set_hdr)                                                           \
    CALL("MorvoEngine.Camera::get_orthographicSize", Camera_get_orthographicSize)                                 \
    CALL("MorvoEngine.Camera::set_orthographicSize", Camera_set_orthographicSize)                                 \
    CALL("MorvoEngine.Camera::get_orthographic", Camera_get_orthographic)                                         \
    CALL("MorvoEngine.Camera::set_orthographic", Camera_set_orthographic)                                         \
    CALL("MorvoEngine.Camera::get_transparencySortMode", Camera_get_transparencySortMode)                         \
    CALL("MorvoEngine.Camera::set_transparencySortMode", Camera_set_transparencySortMode)                         \
    CALL("MorvoEngine.Camera::get_depth", Camera_get_depth)                                                       \
    CALL("MorvoEngine.Camera::set_depth", Camera_set_depth)                                                       \
    CALL("MorvoEngine.Camera::get_aspect", Camera_get_aspect)                                                     \
    CALL("MorvoEngine.Camera::set_aspect", Camera_set_aspect)                                                     \
    CALL("MorvoEngine.Camera::get_cullingMask", Camera_get_cullingMask)                                           \
    CALL("MorvoEngine.Camera::set_cullingMask", Camera_set_cullingMask)                                           \
    CALL("MorvoEngine.Camera::get_eventMask", Camera_get_eventMask)                                               \
    CALL("MorvoEngine.Camera::set_eventMask", Camera_set_eventMask)                                               \
    CALL("MorvoEngine.Camera::get_clearFlags", Camera_get_clearFlags)                                             \
    CALL("MorvoEngine.Camera::set_clearFlags", Camera_set_clearFlags)                                             \
    CALL("MorvoEngine.Camera::INTERNAL_get_backgroundColor", Camera_INTERNAL_get_backgroundColor)                 \
    CALL("MorvoEngine.Camera::INTERNAL_set_backgroundColor", Camera_INTERNAL_set_backgroundColor)                 \
    CALL("MorvoEngine.Camera::INTERNAL_get_rect", Camera_INTERNAL_get_rect)                                       \
    CALL("MorvoEngine.Camera::INTERNAL_set_rect", Camera_INTERNAL_set_rect)                                       \
    CALL("MorvoEngine.Camera::INTERNAL_get_pixelRect", Camera_INTERNAL_get_pixelRect)                             \
    CALL("MorvoEngine.Camera::INTERNAL_set_pixelRect", Camera_INTERNAL_set_pixelRect)                             \
    CALL("MorvoEngine.Camera::get_targetTexture", Camera_get_targetTexture)                                       \
    CALL("MorvoEngine.Camera::set_targetTexture", Camera_set_targetTexture)                                       \
    CALL("MorvoEngine.Camera::SetTargetBuffersImpl", Camera_SetTargetBuffersImpl)                                 \
    CALL("MorvoEngine.Camera::SetTargetBuffersMRTImpl", Camera_SetTargetBuffersMRTImpl)                           \
    CALL("MorvoEngine.Camera::get_pixelWidth", Camera_get_pixelWidth)                                             \
    CALL("MorvoEngine.Camera::get_pixelHeight", Camera_get_pixelHeight)                                           \
    CALL("MorvoEngine.Camera::INTERNAL_get_cameraToWorldMatrix", Camera_INTERNAL_get_cameraToWorldMatrix)         \
    CALL("MorvoEngine.Camera::INTERNAL_get_worldToCameraMatrix", Camera_INTERNAL_get_worldToCameraMatrix)         \
    CALL("MorvoEngine.Camera::INTERNAL_set_worldToCameraMatrix", Camera_INTERNAL_set_worldToCameraMatrix)         \
    CALL("MorvoEngine.Camera::INTERNAL_CALL_ResetWorldToCameraMatrix", Camera_INTERNAL_CALL_ResetWorldToCameraMatrix) \
    CALL("MorvoEngine.Camera::INTERNAL_get_projectionMatrix", Camera_INTERNAL_get_projectionMatrix)               \
    CALL("MorvoEngine.Camera::INTERNAL_set_projectionMatrix", Camera_INTERNAL_set_projectionMatrix)               \
    CALL("MorvoEngine.Camera::INTERNAL_CALL_ResetProjectionMatrix", Camera_INTERNAL_CALL_ResetProjectionMatrix)   \
    CALL("MorvoEngine.Camera::INTERNAL_CALL_ResetAspect", Camera_INTERNAL_CALL_ResetAspect)                       \
    CALL("MorvoEngine.Camera::INTERNAL_get_velocity", Camera_INTERNAL_get_velocity)                               \
    CALL("MorvoEngine.Camera::INTERNAL_CALL_WorldToScreenPoint", Camera_INTERNAL_CALL_WorldToScreenPoint)         \
    CALL("MorvoEngine.Camera::INTERNAL_CALL_WorldToViewportPoint", Camera_INTERNAL_CALL_WorldToViewportPoint)     \
    CALL("MorvoEngine.Camera::INTERNAL_CALL_ViewportToWorldPoint", Camera_INTERNAL_CALL_ViewportToWorldPoint)     \
    CALL("MorvoEngine.Camera::INTERNAL_CALL_ScreenToWorldPoint", Camera_INTERNAL_CALL_ScreenToWorldPoint)         \
    CALL("MorvoEngine.Camera::INTERNAL_CALL_ScreenToViewportPoint", Camera_INTERNAL_CALL_ScreenToViewportPoint)   \
    CALL("MorvoEngine.Camera::INTERNAL_CALL_ViewportToScreenPoint", Camera_INTERNAL_CALL_ViewportToScreenPoint)   \
    CALL("MorvoEngine.Camera::INTERNAL_CALL_ViewportPointToRay", Camera_INTERNAL_CALL_ViewportPointToRay)         \
    CALL("MorvoEngine.Camera::INTERNAL_CALL_ScreenPointToRay", Camera_INTERNAL_CALL_ScreenPointToRay)             \
    CALL("MorvoEngine.Camera::get_main", Camera_get_main)                                                         \
    CALL("MorvoEngine.Camera::get_current", Camera_get_current)                                                   \
    CALL("MorvoEngine.Camera::get_allCameras", Camera_get_allCameras)                                             \
    CALL("MorvoEngine.Camera::get_allCamerasCount", Camera_get_allCamerasCount)                                   \
    CALL("MorvoEngine.Camera::GetAllCameras", Camera_GetAllCameras)                                               \
    CALL("MorvoEngine.Camera::Render", Camera_Render)                                                             \
    CALL("MorvoEngine.Camera::RenderWithShader", Camera_RenderWithShader)                                         \
    CALL("MorvoEngine.Camera::SetReplacementShader", Camera_SetReplacementShader)                                 \
    CALL("MorvoEngine.Camera::INTERNAL_CALL_ResetReplacementShader", Camera_INTERNAL_CALL_ResetReplacementShader) \
    CALL("MorvoEngine.Camera::get_useOcclusionCulling", Camera_get_useOcclusionCulling)                           \
    CALL("MorvoEngine.Camera::set_useOcclusionCulling", Camera_set_useOcclusionCulling)                           \
    CALL("MorvoEngine.Camera::get_layerCullDistances", Camera_get_layerCullDistances)                             \
    CALL("MorvoEngine.Camera::set_layerCullDistances", Camera_set_layerCullDistances)                             \
    CALL("MorvoEngine.Camera::get_layerCullSpherical", Camera_get_layerCullSpherical)                             \
    CALL("MorvoEngine.Camera::set_layerCullSpherical", Camera_set_layerCullSpherical)                             \
    CALL("MorvoEngine.Camera::get_depthTextureMode", Camera_get_depthTextureMode)                                 \
    CALL("MorvoEngine.Camera::set_depthTextureMode", Camera_set_depthTextureMode)                                 \
    CALL("MorvoEngine.Camera::get_clearStencilAfterLightingPass", Camera_get_clearStencilAfterLightingPass)       \
    CALL("MorvoEngine.Camera::set_clearStencilAfterLightingPass", Camera_set_clearStencilAfterLightingPass)       \
    CALL("MorvoEngine.Camera::RenderDontRestore", Camera_RenderDontRestore)                                       \
    CALL("MorvoEngine.Camera::SetupCurrent", Camera_SetupCurrent)                                                 \
    CALL("MorvoEngine.Camera::Internal_RenderToCubemapRT", Camera_Internal_RenderToCubemapRT)                     \
    CALL("MorvoEngine.Camera::Internal_RenderToCubemapTexture", Camera_Internal_RenderToCubemapTexture)           \
    CALL("MorvoEngine.Camera::get_stereoEnabled", Camera_get_stereoEnabled)                                       \
    CALL("MorvoEngine.Camera::get_stereoSeparation", Camera_get_stereoSeparation)                                 \
    CALL("MorvoEngine.Camera::set_stereoSeparation", Camera_set_stereoSeparation)                                 \
    CALL("MorvoEngine.Camera::get_stereoConvergence", Camera_get_stereoConvergence)                               \
    CALL("MorvoEngine.Camera::set_stereoConvergence", Camera_set_stereoConvergence)                               \
    CALL("MorvoEngine.Camera::IsFiltered", NoOpBindings::ReturnsTrue)                                             \
    CALL("MorvoEngine.Camera::GetScreenWidth", Camera_GetScreenWidth)                                             \
    CALL("MorvoEngine.Camera::GetScreenHeight", Camera_GetScreenHeight)                                           \
    CALL("MorvoEngine.Camera::DoClear", Camera_DoClear)                                                           \
    CALL("MorvoEngine.Camera::INTERNAL_CALL_CalculateObliqueMatrix", Camera_INTERNAL_CALL_CalculateObliqueMatrix) \
    CALL("MorvoEngine.Camera::CopyFrom", Camera_CopyFrom)

// Builds the table from the list above. The name follows the g_<Class>Bindings form under which
// BindingTables.h declares the class tables, so it can't be changed here alone.
MORVO_DEFINE_BINDING_TABLE(g_CameraBindings, CAMERA_CALLS)
