/*
 * Sets the global keywords and built-in shader values that make the next draw use one lightmap
 * set, or switches lightmapping off. Each keyword pair is changed together, so one of its two is
 * on afterwards.
 */
#include "Runtime/Camera/Cameras/LightmapBinding.h"

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Textures/Classes/LightmapSettings.h"

#include <string>

bool SetupLightmaps(const LightmapSettings* settings, int lightmapIndex, const Vector4f& tilingOffset, bool setMatrix)
{
    static const std::string kOn = "LIGHTMAP_ON", kOff = "LIGHTMAP_OFF";
    static const std::string kDirOn = "DIRLIGHTMAP_ON", kDirOff = "DIRLIGHTMAP_OFF";
    const TextureID* ids = settings != nullptr && lightmapIndex >= 0 && lightmapIndex < settings->GetCachedLightmapCount()
                               ? settings->GetCachedTextureIDs(lightmapIndex)
                               : nullptr;
    // A set without its first texture counts as no lightmap, even if the others exist. Past this
    // return, settings is known to be non-null, because ids came from it.
    if (ids == nullptr || ids[0] == 0 || !IsGfxDeviceCreated())
    {
        EnableGlobalShaderKeyword(kOff);
        DisableGlobalShaderKeyword(kOn);
        EnableGlobalShaderKeyword(kDirOff);
        DisableGlobalShaderKeyword(kDirOn);
        return false;
    }
    EnableGlobalShaderKeyword(kOn);
    DisableGlobalShaderKeyword(kOff);
    const bool directional = settings->GetLightmapsMode() == kDirectionalLightmaps;
    EnableGlobalShaderKeyword(directional ? kDirOn : kDirOff);
    DisableGlobalShaderKeyword(directional ? kDirOff : kDirOn);

    // Looked up once, on the first call that binds a lightmap, and reused for each later draw.
    static const int kTextures[3] = {FastPropertyName("morvo_Lightmap").BuiltinIndex(),
                                     FastPropertyName("morvo_LightmapInd").BuiltinIndex(),
                                     FastPropertyName("morvo_LightmapThird").BuiltinIndex()};
    static const int kST = FastPropertyName("morvo_LightmapST").BuiltinIndex();
    static const int kMatrix = FastPropertyName("morvo_LightmapMatrix").BuiltinIndex();
    BuiltinShaderValues& values = GetGfxDevice().GetBuiltinValues();
    for (int i = 0; i < 3; ++i)
    {
        // An empty slot gets the default texture, so that no map of an earlier draw stays bound.
        const TextureID id = ids[i] != 0 ? ids[i] : GetDefaultTextureIDFor(kTexDim2D);
        values.texEnvs[kTextures[i]].SetTexture(id, kTexDim2D, nullptr, nullptr);
    }
    float* st = values.vectors[kST];
    st[0] = tilingOffset.x;
    st[1] = tilingOffset.y;
    st[2] = tilingOffset.z;
    st[3] = tilingOffset.w;
    if (setMatrix)
    {
        // Scale goes on the diagonal and offset in the last column, so u becomes u * x + z. With
        // tilingOffset (0.5, 0.5, 0.25, 0), u = 1 maps to 0.75 and v = 1 to 0.5.
        Matrix4x4f matrix = Matrix4x4f::identity;
        matrix.Get(0, 0) = tilingOffset.x;
        matrix.Get(1, 1) = tilingOffset.y;
        matrix.Get(0, 3) = tilingOffset.z;
        matrix.Get(1, 3) = tilingOffset.w;
        values.matrices[kMatrix] = matrix;
    }
    return true;
}
