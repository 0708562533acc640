#include "Runtime/Lighting/ScreenSpaceShadows.h"

#include "Platform/Windows/SystemInfo.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/ScreenDrawing/DeviceView.h"
#include "Runtime/Camera/ScreenDrawing/SavedDeviceMatrices.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"
#include "Runtime/Textures/TextureFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
// The blur's sample pattern: eight points spread over the unit disc.
constexpr float kBlurOffsets[8][2] = {
    {-0.957152f, -0.387798f}, {-0.799006f, 0.953368f}, {0.940856f, 0.726248f},  {0.599230f, -0.881100f},
    {-0.288248f, -0.855525f}, {0.038728f, 0.890072f},  {0.954100f, -0.130284f}, {-0.455428f, 0.317178f},
};
constexpr int kBlurMaterialHideFlags = 13;

// The blur materials live for the rest of the run; they are kept by instance ID so that one
// destroyed behind this code's back is made again rather than used.
std::int32_t g_PlainBlurID = 0;
std::int32_t g_RotatedBlurID = 0;

Material* BlurMaterial(std::int32_t& id, const char* shaderName)
{
    if (Material* material = dynamic_cast<Material*>(FindObjectByInstanceID(id)))
        return material;
    id = 0;
    ScriptMapper* mapper = ScriptMapper::Get();
    Shader* shader = mapper != nullptr ? mapper->FindShader(shaderName) : nullptr;
    if (shader == nullptr)
        return nullptr;
    Material* material = Material::CreateMaterial(*shader, kBlurMaterialHideFlags);
    if (material != nullptr)
        id = material->GetInstanceID();
    return material;
}

void ReleaseToPool(RenderTexture* texture)
{
    if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
        pool->ReleaseTemporary(texture);
}
} // namespace

bool ScreenSpaceShadowsEnabled()
{
    // The capability record has no flag that rules screen-space shadows out: every device here can
    // sample them.
    const QualitySettings* quality = QualitySettings::Get();
    return quality != nullptr && quality->GetCurrent().shadows > 1 && quality->GetCurrentShadowDistance() > 0.0f;
}

float ScreenShadowBlurScale(float windowWidth, float windowHeight)
{
    const float k = (windowWidth / 640.0f) * (windowHeight / 480.0f);
    return std::isnan(k) ? 1.0f : std::clamp(k, 1.0f, 2.0f);
}

Vector4f ScreenShadowBlurParams(float farClip, float softnessFade)
{
    if (!(farClip > 0.0f) || !std::isfinite(farClip))
        return Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    return Vector4f(0.2f / farClip, 4.0f / farClip * softnessFade, 0.0f, 0.0f);
}

RenderTexture* BlurScreenShadows(RenderTexture* screenShadows, float farClip, float softness, float softnessFade)
{
    if (screenShadows == nullptr)
        return nullptr;
    static const FastPropertyName kBlurParams("morvo_ShadowBlurParams");
    if (ShaderPropertySheet* global = GetGlobalProperties())
        global->SetVector(kBlurParams, ScreenShadowBlurParams(farClip, softnessFade));

    Material* rotated = BlurMaterial(g_RotatedBlurID, "Hidden/Shadow-ScreenBlurRotated");
    Material* plain = BlurMaterial(g_PlainBlurID, "Hidden/Shadow-ScreenBlur");
    const int fillrate = LookupPixelFillrate(static_cast<std::uint32_t>(gGraphicsCaps.vendorID),
                                             static_cast<std::uint32_t>(gGraphicsCaps.rendererID));
    Material* material = plain;
    if (rotated != nullptr && rotated->GetShader() != nullptr && rotated->GetShader()->IsSupported() &&
        (fillrate < 0 || fillrate >= 4000))
    {
        material = rotated;
        softness *= 0.8f;
    }
    if (material == nullptr)
        return screenShadows;

    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    RenderTexture* blurred = pool != nullptr
                                 ? pool->GetTemporary(-1, -1, kDepthFormatNone, kRTFormatARGB32, 0,
                                                      TempRenderTexturePool::kReadWriteLinear, 1)
                                 : nullptr;
    if (blurred == nullptr)
        return screenShadows;

    GfxDevice& device = GetGfxDevice();
    RenderTexture::SetActive(blurred);
    const bool wireframe = device.GetWireframe();
    device.SetWireframe(false);

    const Rectf window = CameraRegistry::Get().GetWindowRect();
    const float scale = ScreenShadowBlurScale(window.width, window.height) * softness;
    const float texelX = screenShadows->GetWidth() > 0 ? 1.0f / static_cast<float>(screenShadows->GetWidth()) : 0.0f;
    const float texelY = screenShadows->GetHeight() > 0 ? 1.0f / static_cast<float>(screenShadows->GetHeight()) : 0.0f;
    const float stepX = scale * texelX;
    const float stepY = scale * texelY;
    for (int i = 0; i < 8; ++i)
    {
        char name[16] = "_BlurOffsets0";
        name[12] = static_cast<char>('0' + i);
        material->SetColor(FastPropertyName(name),
                           ColorRGBA(kBlurOffsets[i][0] * stepX, kBlurOffsets[i][1] * stepY, 0.0f, 0.0f));
    }
    static const FastPropertyName kMainTex("_MainTex");
    material->SetTexture(kMainTex, screenShadows);

    {
        SavedDeviceMatrices matrices(device);
        const float clearColor[4] = {1.0f, 0.0f, 1.0f, 0.0f};
        device.Clear(kGfxClearColor, clearColor, 1.0f, 0);
        LoadOrtho(device, -1.0f, 100.0f, false);
        Shader* shader = material->GetShader();
        const int subShader = shader != nullptr ? shader->GetActiveSubShaderIndex() : 0;
        if (material->SetPass(0, subShader, true) != nullptr)
        {
            device.ImmediateBegin(kImmediateQuads);
            const float corners[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
            for (const auto& corner : corners)
            {
                device.ImmediateSetTexCoordAll(corner[0], corner[1], 0.0f);
                device.ImmediateAddVertex(corner[0], corner[1], 0.0f);
            }
            device.ImmediateEnd();
        }
    }
    ReleaseToPool(screenShadows);
    device.SetWireframe(wireframe);
    return blurred;
}
