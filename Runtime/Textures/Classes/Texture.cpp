/*
 * Implements what all texture kinds share: the device texture ID, the sampler settings sent to the
 * device, and the links to the texture environments that bind a texture. A setter stores its value
 * and calls ApplySettings, which sends the sampler state to the device and the mip bias to the
 * bound environments. Anisotropy passes through process-wide limits on the way, so changing those
 * limits walks all loaded textures and applies their settings again. A separate registry maps
 * device IDs back to textures and is cleared of an ID before that ID is released.
 */
#include "Runtime/Textures/Classes/Texture.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Shaders/Properties/TexEnv.h"
#include "Runtime/Textures/Classes/TextureIDs.h"

namespace
{
constexpr int kInitialForcedMinAniso = 9;
constexpr int kInitialMaxAniso = 16;

struct GlobalTextureSettings
{
    int anisoMode = 1;
    int forcedMinAniso = kInitialForcedMinAniso;
    int maxAniso = kInitialMaxAniso;
    // The user limits are what requests are held to; they are derived from the mode and the two
    // values above, and these defaults match mode 1.
    int userMinAniso = 1;
    int userMaxAniso = kInitialMaxAniso;
    int masterTextureLimit = 0;
};
GlobalTextureSettings g_Settings;

std::map<TextureID, Texture*>& Registry()
{
    // A function-local static is built on first use, so callers do not depend on the order of
    // static initialisation.
    static std::map<TextureID, Texture*> registry;
    return registry;
}

ProceduralTextureReloadHook g_ProceduralReload = nullptr;

// Every loaded texture by instance ID: a kind's device work may delete other objects.
template <typename Visit>
void ForEachLoadedTexture(bool skipProcedural, Visit visit)
{
    dynamic_array<std::int32_t> ids(kMemTempAlloc);
    Object::FindAllDerivedObjects(ClassID::Texture, &ids, true);
    for (std::int32_t id : ids)
    {
        // Each ID is looked up again just before its visit, so a texture deleted by an earlier
        // visit comes back null and is skipped instead of leaving a dangling pointer.
        Texture* texture = static_cast<Texture*>(FindObjectByInstanceID(id));
        if (texture == nullptr || (skipProcedural && texture->GetClassID() == ClassID::ProceduralTexture))
            continue;
        visit(*texture);
    }
}
} // namespace

void GLTextureSettings::CheckConsistency()
{
    // A loaded filter mode of 7 becomes 2 and -1 becomes 0. Anisotropy is left as loaded, since
    // EffectiveAnisoLevel bounds it on use.
    m_FilterMode = std::clamp(m_FilterMode, 0, 2);
    m_WrapMode = std::clamp(m_WrapMode, 0, 1);
}

int GLTextureSettings::EffectiveAnisoLevel() const
{
    // With limits 9 and 16, a request of 4 gives 9 and 20 gives 16, but a request of 0 or point
    // filtering still gives 1: forcing does not override them.
    if (m_Aniso == 0 || m_FilterMode == 0)
        return 1;
    if (m_Aniso < g_Settings.userMinAniso)
        return g_Settings.userMinAniso;
    return std::min(m_Aniso, g_Settings.userMaxAniso);
}

void GLTextureSettings::Apply(TextureID texture, int dimension, bool hasMipMap, int colorSpace) const
{
    // Without a device the settings wait in the texture; the upload on the device's arrival applies them.
    if (!IsGfxDeviceCreated())
        return;
    // The mip bias is not among these parameters; it reaches the texture environments through
    // NotifyMipBiasChanged.
    GetGfxDevice().SetTextureParams(texture, static_cast<TextureDimension>(dimension), m_FilterMode, m_WrapMode,
                                    EffectiveAnisoLevel(), hasMipMap, colorSpace);
}

void SetAnisoLimits(int minLevel, int maxLevel)
{
    // Both limits are stored before the checks, so an error is only a report and the values given
    // stay in force.
    g_Settings.userMinAniso = minLevel;
    g_Settings.userMaxAniso = maxLevel;
    if (minLevel <= 0)
        ErrorString("gUserMinAniso < 1");
    if (maxLevel > 16)
        ErrorString("gUserMaxAniso > 16");
}

void GetAnisoLimits(int& minLevel, int& maxLevel)
{
    minLevel = g_Settings.userMinAniso;
    maxLevel = g_Settings.userMaxAniso;
}

TextureID AcquireTextureID()
{
    return IsGfxDeviceCreated() ? GetGfxDevice().CreateTextureID() : NextTextureID();
}

void ReleaseTextureID(TextureID texture)
{
    if (IsGfxDeviceCreated())
        GetGfxDevice().FreeTextureID(texture);
}

Texture::Texture(MemoryLabel label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_TexID(AcquireTextureID()), m_TexEnvs(kMemDynamicArray)
{
}

Texture::~Texture()
{
    // The derived part is already gone here, so a kind's own override cannot run; kinds must free
    // their device copies in their own destructors.
    Texture::ReleaseExternalResources();
}

bool Texture::ReleaseExternalResources()
{
    // Zero marks an ID already released, which lets the destructor repeat an earlier explicit call
    // without freeing the ID twice.
    if (m_TexID != 0)
    {
        // The registry entry goes first, so an ID the device may hand out again never resolves to
        // this texture.
        TextureRegistry::Remove(m_TexID);
        ReleaseTextureID(m_TexID);
        m_TexID = 0;
    }
    // Environments point back at the texture, so each is unregistered before the list is emptied.
    for (TexEnv* env : m_TexEnvs)
        env->SetRegistration(nullptr, -1);
    m_TexEnvs.clear();
    return true;
}

void Texture::Reset()
{
    NamedObject::Reset();
    m_LightmapFormat = 0;
    m_ColorSpace = 0;
}

void* Texture::GetNativeTexturePtr() const
{
    return IsGfxDeviceCreated() ? GetGfxDevice().GetNativeTexturePointer(m_TexID) : nullptr;
}

std::intptr_t Texture::GetNativeTextureID() const
{
    return IsGfxDeviceCreated() ? GetGfxDevice().GetNativeTextureID(m_TexID) : 0;
}

int Texture::GetActiveTextureColorSpace() const
{
    // A stored value of 1 reaches the device as 1 in a linear project and as 0 otherwise, while
    // the stored value itself stays unchanged.
    return IsActiveColorSpaceLinear() ? m_ColorSpace : 0;
}

void Texture::ApplySettings()
{
    m_TextureSettings.Apply(m_TexID, GetDimension(), HasMipMap(), GetActiveTextureColorSpace());
    NotifyMipBiasChanged();
}

void Texture::SetFilterMode(int mode)
{
    if (m_TextureSettings.m_FilterMode == mode)
        return;
    m_TextureSettings.m_FilterMode = mode;
    ApplySettings();
}

void Texture::SetWrapMode(int mode)
{
    if (m_TextureSettings.m_WrapMode == mode)
        return;
    m_TextureSettings.m_WrapMode = mode;
    ApplySettings();
}

void Texture::SetAnisoLevel(int level)
{
    if (m_TextureSettings.m_Aniso == level)
        return;
    m_TextureSettings.m_Aniso = level;
    ApplySettings();
}

void Texture::SetMipMapBias(float bias)
{
    if (m_TextureSettings.m_MipBias == bias)
        return;
    m_TextureSettings.m_MipBias = bias;
    ApplySettings();
}

void Texture::SetLightmapFormat(int format)
{
    if (m_LightmapFormat == format)
        return;
    m_LightmapFormat = format;
    ApplySettings();
}

void Texture::SetColorSpace(int colorSpace)
{
    if (m_ColorSpace == colorSpace)
        return;
    m_ColorSpace = colorSpace;
    ApplySettings();
}

void Texture::SetTexelSizeYSign(bool positive)
{
    if (GetGfxDevice().UsesOpenGLConventions())
        return;
    // Taking the magnitude first makes repeated calls harmless: -0.25 asked to be negative stays
    // -0.25 instead of flipping.
    const float magnitude = std::fabs(m_TexelSizeY);
    m_TexelSizeY = positive ? magnitude : -magnitude;
}

void Texture::AddTexEnv(TexEnv& env)
{
    // The current size is the slot the push below will fill; the environment keeps it as the index
    // for RemoveTexEnv.
    env.SetRegistration(this, int(m_TexEnvs.size()));
    // Capacity grows 1, 2, 4, 8, so repeated adds do not reallocate each time.
    if (m_TexEnvs.size() == m_TexEnvs.capacity())
        m_TexEnvs.reserve(m_TexEnvs.empty() ? 1 : m_TexEnvs.capacity() * 2);
    m_TexEnvs.push_back(&env);
}

void Texture::RemoveTexEnv(int index)
{
    if (index < 0 || index >= int(m_TexEnvs.size()))
        return;
    TexEnv* removed = m_TexEnvs[index];
    TexEnv* last = m_TexEnvs.back();
    // Removal moves the last entry into the gap, so order is not kept. Removing index 0 from A, B,
    // C leaves C, B, and C must be told its new index 0; when the removed entry is itself the
    // last, nothing moves.
    m_TexEnvs[index] = last;
    m_TexEnvs.pop_back();
    if (last != removed)
        last->SetRegistration(this, index);
    removed->SetRegistration(nullptr, -1);
}

void Texture::NotifyMipBiasChanged()
{
    for (TexEnv* env : m_TexEnvs)
        env->SetMipBias(m_TextureSettings.m_MipBias);
}

void Texture::NotifyUVScaleChanged()
{
    for (TexEnv* env : m_TexEnvs)
        env->SetUVScale(m_UVScaleX, m_UVScaleY);
}

int Texture::GetAnisotropicFilteringMode()
{
    return g_Settings.anisoMode;
}

void Texture::SetAnisotropicFilteringMode(int mode, bool force)
{
    if (mode == g_Settings.anisoMode && !force)
        return;
    g_Settings.anisoMode = mode;
    // Mode 0 pins both limits to 1, mode 1 lets requests range from 1 to the maximum, and any
    // other mode raises low requests to the forced minimum.
    if (mode == 0)
        SetAnisoLimits(1, 1);
    else if (mode == 1)
        SetAnisoLimits(1, g_Settings.maxAniso);
    else
        SetAnisoLimits(g_Settings.forcedMinAniso, g_Settings.maxAniso);
    // Procedural textures are included, as only settings are applied and no pixels are reloaded.
    ForEachLoadedTexture(false, [](Texture& texture) { texture.ApplySettings(); });
}

void Texture::SetGlobalAnisotropicFilteringLimits(int forcedMin, int max)
{
    // -1 selects the start value, so (4, -1) becomes 4 and 16.
    if (forcedMin == -1)
        forcedMin = kInitialForcedMinAniso;
    if (max == -1)
        max = kInitialMaxAniso;
    if (forcedMin == g_Settings.forcedMinAniso && max == g_Settings.maxAniso)
        return;
    g_Settings.forcedMinAniso = forcedMin;
    g_Settings.maxAniso = max;
    // The mode itself has not changed, so without force the call would return early and the new
    // limits would never take effect.
    SetAnisotropicFilteringMode(g_Settings.anisoMode, true);
}

int Texture::GetMasterTextureLimit()
{
    return g_Settings.masterTextureLimit;
}

void Texture::SetMasterTextureLimit(int limit, bool reload)
{
    if (limit == g_Settings.masterTextureLimit)
        return;
    // Stored before the reload, so uploads that read the limit already see the new one.
    g_Settings.masterTextureLimit = limit;
    if (!reload)
        return;
    ForEachLoadedTexture(true, [](Texture& texture) {
        texture.UnloadFromGfxDevice(false);
        texture.UploadToGfxDevice();
    });
    // Procedural textures were skipped above and are left to the hook, when one is installed.
    if (g_ProceduralReload != nullptr)
        g_ProceduralReload(true, true);
}

void Texture::ReloadAll(bool unload, bool upload, bool forceUnloadAll)
{
    ForEachLoadedTexture(true, [&](Texture& texture) {
        // Unloading comes before uploading for each texture in turn, not in two passes over all of
        // them.
        if (unload)
            texture.UnloadFromGfxDevice(forceUnloadAll);
        if (upload)
            texture.UploadToGfxDevice();
    });
    if (g_ProceduralReload != nullptr)
        g_ProceduralReload(unload, upload);
}

void Texture::ResetGlobalSettings()
{
    // Loaded textures are not applied again, and the procedural reload hook stays installed.
    g_Settings = GlobalTextureSettings();
}

void SetProceduralTextureReloadHook(ProceduralTextureReloadHook hook)
{
    g_ProceduralReload = hook;
}

namespace TextureRegistry
{
void Insert(TextureID id, Texture* texture)
{
    // To give an ID to another texture, remove the old entry first.
    Registry().emplace(id, texture);
}

void Remove(TextureID id)
{
    // Erasing an absent ID does nothing, so textures that were never inserted can be released the
    // same way.
    Registry().erase(id);
}

Texture* Find(TextureID id)
{
    auto it = Registry().find(id);
    return it == Registry().end() ? nullptr : it->second;
}

int Count()
{
    return int(Registry().size());
}
} // namespace TextureRegistry

ScreenBlitProxyTexture* CreateProxyTexture(int awakeMode, MemoryLabel label)
{
    ScreenBlitProxyTexture* texture = MORVO_NEW(ScreenBlitProxyTexture, label)(label, kCreateObjectDefault);
    // The instance ID is registered before Reset and AwakeAfterLoad, so both run on an object that
    // can be found by its ID.
    Object::AllocateAndRegisterInstanceID(texture);
    texture->Reset();
    texture->AwakeAfterLoad(awakeMode);
    return texture;
}
