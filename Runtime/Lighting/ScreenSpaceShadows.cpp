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

Material* LiveMaterial(std::int32_t id)
{
    return dynamic_cast<Material*>(FindObjectByInstanceID(id));
}

// The rotated pattern where its shader runs and the adapter is fast enough (or of unknown speed),
// else the plain one; null without either. Finding or making one may load and report, and the
// report's handler may destroy what was found before: both are looked up again, among loaded
// objects only.
Material* ChooseBlurMaterial(float& softness)
{
    BlurMaterial(g_RotatedBlurID, "Hidden/Shadow-ScreenBlurRotated");
    BlurMaterial(g_PlainBlurID, "Hidden/Shadow-ScreenBlur");
    Material* rotated = LiveMaterial(g_RotatedBlurID);
    const Shader* rotatedShader =
        rotated != nullptr ? dynamic_cast<Shader*>(FindObjectByInstanceID(rotated->GetShaderPPtr().GetInstanceID()))
                           : nullptr;
    const int fillrate = LookupPixelFillrate(static_cast<std::uint32_t>(gGraphicsCaps.vendorID),
                                             static_cast<std::uint32_t>(gGraphicsCaps.rendererID));
    if (rotatedShader != nullptr && rotatedShader->IsSupported() && (fillrate < 0 || fillrate >= 4000))
    {
        softness *= 0.8f;
        return rotated;
    }
    return LiveMaterial(g_PlainBlurID);
}

// A texture held across steps that may report.
struct HeldScreenTexture
{
    RenderTexture* texture = nullptr;
    std::int32_t instanceID = 0;

    explicit HeldScreenTexture(RenderTexture* held) : texture(held), instanceID(held != nullptr ? held->GetInstanceID() : 0) {}
    bool Alive() const { return texture != nullptr && IsAlive(instanceID, texture); }
};

// The blur cannot go on: the blurred texture goes back, the input comes back while it lives.
RenderTexture* GiveUpBlur(const HeldScreenTexture& input, const HeldScreenTexture& blurred)
{
    if (blurred.Alive())
        ReleaseToPool(blurred.texture);
    return input.Alive() ? input.texture : nullptr;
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
    // The steps below may report (finding or making a blur material, making the blurred texture,
    // the pass), and each report runs the script's log handler, which may destroy the texture being
    // blurred, the blurred one or the material. The input comes back unblurred while it lives and
    // the blur cannot go on; null once it is gone.
    const HeldScreenTexture input(screenShadows);
    static const FastPropertyName kBlurParams("morvo_ShadowBlurParams");
    if (ShaderPropertySheet* global = GetGlobalProperties())
        global->SetVector(kBlurParams, ScreenShadowBlurParams(farClip, softnessFade));

    Material* material = ChooseBlurMaterial(softness);
    if (!input.Alive())
        return nullptr;
    if (material == nullptr)
        return screenShadows;
    const std::int32_t materialID = material->GetInstanceID();

    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    const HeldScreenTexture blurred(pool != nullptr ? pool->GetTemporary(-1, -1, kDepthFormatNone, kRTFormatARGB32, 0,
                                                                         TempRenderTexturePool::kReadWriteLinear, 1)
                                                    : nullptr);
    if (blurred.texture == nullptr)
        return screenShadows;

    GfxDevice& device = GetGfxDevice();
    RenderTexture::SetActive(blurred.texture);
    // Making its surfaces may have failed (and reported).
    if (!input.Alive() || !blurred.Alive() || !blurred.texture->IsCreated() || !IsAlive(materialID, material))
        return GiveUpBlur(input, blurred);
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
        // Among loaded shaders: a load may report.
        Shader* shader = dynamic_cast<Shader*>(FindObjectByInstanceID(material->GetShaderPPtr().GetInstanceID()));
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
    device.SetWireframe(wireframe);
    if (!input.Alive() || !blurred.Alive())
        return GiveUpBlur(input, blurred);
    ReleaseToPool(screenShadows);
    return blurred.texture;
}
