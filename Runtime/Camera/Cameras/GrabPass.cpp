#include "Runtime/Camera/Cameras/GrabPass.h"

#include <cstdint>
#include <vector>

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/ScreenDrawing/DeviceView.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Passes/GrabPassHook.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/Properties/TexEnv.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"

namespace
{
// Depth 2 and the default (or default HDR) colour formats: what the following passes expect.
constexpr int kGrabDepthFormat = 2;
constexpr int kGrabColorFormat = 7;
constexpr int kGrabColorFormatHDR = 9;
constexpr int kTexGenEyeLinear = 3;

// Grab textures are held by instance ID: a script may destroy a texture it found through the
// global sheet while the camera still draws.
struct NamedGrab
{
    int name;
    std::int32_t texture;
};
std::int32_t gUnnamedGrab = 0;
std::vector<NamedGrab> gNamedGrabs;

RenderTexture* ResolveGrab(std::int32_t instanceID)
{
    if (instanceID == 0)
        return nullptr;
    return dynamic_cast<RenderTexture*>(FindObjectByInstanceID(instanceID));
}

RenderTexture* TakeGrabTexture(Camera& camera, TempRenderTexturePool& pool)
{
    int width, height;
    if (RenderTexture* active = RenderTexture::GetActive())
    {
        width = active->GetWidth();
        height = active->GetHeight();
    }
    else
    {
        const Rectf rect = camera.GetPixelRect();
        width = static_cast<int>(rect.width + 0.5f);
        height = static_cast<int>(rect.height + 0.5f);
    }
    // The pool takes sizes below 1 as fractions of the camera: a grab of an empty rectangle takes
    // nothing instead.
    if (width < 1 || height < 1)
        return nullptr;
    return pool.GetTemporary(width, height, kGrabDepthFormat, camera.GetHDR() ? kGrabColorFormatHDR : kGrabColorFormat,
                             0, TempRenderTexturePool::kReadWriteDefault, 1);
}

// The camera's screen rectangle: the whole target when the camera draws into a texture other than
// the active one, else its pixel rectangle.
Rectf ScreenViewportRect(const Camera& camera)
{
    Texture* target = camera.ResolveTargetTexture();
    if (target != nullptr && target != RenderTexture::GetActive())
        return Rectf(0.0f, 0.0f, static_cast<float>(target->GetDataWidth()), static_cast<float>(target->GetDataHeight()));
    return camera.GetPixelRect();
}

void CopyCurrentTarget(const Camera& camera, RenderTexture& texture)
{
    const CameraIntRect rect = RectToIntRect(ScreenViewportRect(camera));
    texture.GrabPixels(rect.x, rect.y, rect.width, rect.height);
    texture.SetTexelSizeYSign(false);
}

void BindGrabTexture(Camera& camera, RenderTexture& texture, int grabTextureName)
{
    texture.SetFilterMode(1);
    ShaderPropertySheet* global = GetGlobalProperties();
    if (global == nullptr)
        return;
    FastPropertyName name;
    if (grabTextureName == -1)
        name.Init("_GrabTexture");
    else
        name.index = grabTextureName;
    TexEnv* env = global->SetTexture(name, &texture);
    if (env == nullptr)
        return;
    // Eye-linear coordinates through the projection land in [0, 1] texture space; flipped in y
    // unless the device already flips its projection.
    const bool flipped = IsGfxDeviceCreated() && GetGfxDevice().GetInvertProjectionMatrix();
    Matrix4x4f matrix;
    matrix.SetIdentity();
    matrix.Get(0, 0) = 0.5f;
    matrix.Get(1, 1) = flipped ? 0.5f : -0.5f;
    matrix.Get(2, 2) = 0.5f;
    matrix.Get(0, 3) = 0.5f;
    matrix.Get(1, 3) = 0.5f;
    matrix.Get(2, 3) = 0.5f;
    matrix.Multiply(camera.GetProjectionMatrix());
    env->SetMatrix(matrix);
    env->SetTexGen(kTexGenEyeLinear);
}
} // namespace

void ApplyGrabPass(int grabTextureName)
{
    Camera* camera = CameraRegistry::Get().GetCurrentCamera();
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    if (camera == nullptr || pool == nullptr)
        return;

    RenderTexture* texture = nullptr;
    if (grabTextureName == -1)
    {
        if (RenderTexture* previous = ResolveGrab(gUnnamedGrab))
            pool->ReleaseTemporary(previous);
        gUnnamedGrab = 0;
        texture = TakeGrabTexture(*camera, *pool);
        if (texture == nullptr)
            return;
        gUnnamedGrab = texture->GetInstanceID();
        CopyCurrentTarget(*camera, *texture);
    }
    else
    {
        for (std::size_t i = 0; i < gNamedGrabs.size(); ++i)
        {
            if (gNamedGrabs[i].name == grabTextureName)
            {
                texture = ResolveGrab(gNamedGrabs[i].texture);
                // A texture destroyed since its grab is grabbed again.
                if (texture == nullptr)
                    gNamedGrabs.erase(gNamedGrabs.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        if (texture == nullptr)
        {
            texture = TakeGrabTexture(*camera, *pool);
            if (texture == nullptr)
                return;
            gNamedGrabs.push_back({grabTextureName, texture->GetInstanceID()});
            CopyCurrentTarget(*camera, *texture);
        }
    }
    BindGrabTexture(*camera, *texture, grabTextureName);
}

void ResetGrabTextures()
{
    gUnnamedGrab = 0;
    gNamedGrabs.clear();
}

void ReleaseGrabTextures()
{
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    if (pool != nullptr)
    {
        if (RenderTexture* texture = ResolveGrab(gUnnamedGrab))
            pool->ReleaseTemporary(texture);
        for (const NamedGrab& grab : gNamedGrabs)
            if (RenderTexture* texture = ResolveGrab(grab.texture))
                pool->ReleaseTemporary(texture);
    }
    ResetGrabTextures();
}

void InstallGrabPassHooks()
{
    GrabPassHooks hooks;
    hooks.apply = &ApplyGrabPass;
    hooks.renderTexturesEnabled = &RenderTexture::IsEnabled;
    SetGrabPassHooks(&hooks);
}
