#include "Runtime/IMGUI/Materials/GUIMaterials.h"

#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Text/GUIStyle.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <cstdint>

namespace
{
// Not saved, not shown, not unloaded with the scene.
constexpr int kGUIResourceHideFlags = 13;
constexpr int kClipTextureSize = 16;

// Instance IDs rather than pointers: a scene clean-up or a test may destroy the objects.
std::int32_t g_ClipTextureID = 0;
std::int32_t g_BlitMaterialID = 0;
std::int32_t g_BlendMaterialID = 0;
std::int32_t g_TextMaterialID = 0;

// Looked up each time: a restarted shader system numbers its names anew.
FastPropertyName ClipTextureName()
{
    return FastPropertyName("_GUIClipTexture");
}

FastPropertyName ClipTextureMatrixName()
{
    return FastPropertyName("_GUIClipTextureMatrix");
}

// The texture and its matrix property on a sheet's "_GUIClipTexture".
void BindClipTexture(ShaderPropertySheet& sheet, Texture2D& texture)
{
    sheet.SetTexture(ClipTextureName(), &texture);
    if (TexEnv* env = sheet.FindTexEnv(ClipTextureName()))
        env->SetMatrixName(ClipTextureMatrixName());
}

Material* GUIMaterial(std::int32_t& cachedID, const char* shaderName)
{
    if (Object* cached = InstanceIDToObjectOfClass(cachedID, ClassID::Material))
        return static_cast<Material*>(cached);
    Shader* shader = static_cast<Shader*>(ResourceManager::FindBuiltinResource(ClassID::Shader, shaderName));
    if (shader == nullptr)
        return nullptr;
    Material* material = Material::CreateMaterial(*shader, kGUIResourceHideFlags);
    if (material == nullptr)
        return nullptr;
    cachedID = material->GetInstanceID();
    InitializeGUIClipTexture();
    // The GUI shaders declare the clip texture as a property (white by default), which a material
    // answers before the global texture: the material gets the clip texture itself.
    ShaderPropertySheet* sheet = material->GetPropertySheet();
    Texture2D* clipTexture = GetGUIClipTexture();
    if (sheet != nullptr && clipTexture != nullptr && sheet->HasTexEnv(ClipTextureName()))
        BindClipTexture(*sheet, *clipTexture);
    return material;
}

bool ActiveRenderTextureSize(void* renderTexture, int& width, int& height)
{
    // The render textures give the device themselves as the active render texture.
    const RenderTexture* texture = static_cast<const RenderTexture*>(renderTexture);
    width = texture->GetGLWidth();
    height = texture->GetGLHeight();
    return true;
}

const GUIStyleClipHooks kStyleClipHooks = {&SetGUIClipTextureRect, &GetGUIBlendMaterial, &GetGUITextMaterial};
} // namespace

Texture2D* GetGUIClipTexture()
{
    return static_cast<Texture2D*>(InstanceIDToObjectOfClass(g_ClipTextureID, ClassID::Texture2D));
}

void InitializeGUIClipTexture()
{
    if (GetGUIClipTexture() != nullptr)
        return;
    Texture2D* texture =
        static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    if (texture == nullptr)
        return;
    texture->Reset();
    texture->AwakeAfterLoad(4);
    texture->SetHideFlags(kGUIResourceHideFlags);
    texture->InitTexture(kClipTextureSize, kClipTextureSize, kTexFormatAlpha8, 0, 1, 0);
    std::uint8_t* pixels = texture->GetRawImageData();
    for (int y = 0; y < kClipTextureSize; ++y)
    {
        for (int x = 0; x < kClipTextureSize; ++x)
        {
            const bool border = x == 0 || y == 0 || x == kClipTextureSize - 1 || y == kClipTextureSize - 1;
            pixels[y * kClipTextureSize + x] = border ? 0 : 255;
        }
    }
    texture->GetSettingsForWrite().m_FilterMode = 0;
    texture->GetSettingsForWrite().m_WrapMode = 1;
    texture->Apply(false, false);
    texture->ApplySettings();
    g_ClipTextureID = texture->GetInstanceID();

    if (ShaderPropertySheet* global = GetGlobalProperties())
        BindClipTexture(*global, *texture);
}

Material* GetGUIBlitMaterial()
{
    return GUIMaterial(g_BlitMaterialID, "Internal-GUITextureBlit.shader");
}

Material* GetGUIBlendMaterial()
{
    return GUIMaterial(g_BlendMaterialID, "Internal-GUITextureClip.shader");
}

Material* GetGUITextMaterial()
{
    return GUIMaterial(g_TextMaterialID, "Internal-GUITextureClipText.shader");
}

void ResetGUIMaterials()
{
    g_ClipTextureID = g_BlitMaterialID = g_BlendMaterialID = g_TextMaterialID = 0;
}

void InstallGUIMaterials()
{
    SetGUIStyleClipHooks(&kStyleClipHooks);
    SetGUIRenderTextureSizeQuery(&ActiveRenderTextureSize);
}
