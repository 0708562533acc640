#pragma once

#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Objects/Scene/NamedObject.h"

class TexEnv;
class ImageReference;

// The sampler settings every texture kind serializes as m_TextureSettings.
struct GLTextureSettings
{
    int m_FilterMode = 1; // 0 point, 1 bilinear, 2 trilinear
    int m_Aniso = 1;      // requested level; 0 none
    float m_MipBias = 0.0f;
    int m_WrapMode = 0; // 0 repeat, 1 clamp

    void Reset() { *this = GLTextureSettings(); }
    // Loaded values outside the known modes are clamped into them.
    void CheckConsistency();
    // The level the device gets: 1 without anisotropy or with point filtering, else the request
    // held inside the process-wide limits.
    int EffectiveAnisoLevel() const;
    void Apply(TextureID texture, int dimension, bool hasMipMap, int colorSpace) const;

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_FilterMode, "m_FilterMode");
        transfer.Transfer(m_Aniso, "m_Aniso");
        transfer.Transfer(m_MipBias, "m_MipBias");
        transfer.Transfer(m_WrapMode, "m_WrapMode");
    }
    static const char* GetTypeString() { return "GLTextureSettings"; }
};

// The base of every texture kind (class 27, abstract): sampler settings, the device texture ID,
// texel size and UV scale, and the texture environments that currently bind the texture.
class Texture : public NamedObject
{
public:
    Texture(MemoryLabel label, ObjectCreationMode mode);
    ~Texture() override;

    int GetClassIDVirtual() const override { return ClassID::Texture; }
    bool QueryClassTrait() const override { return true; }
    // Drops the texture ID (also run by the destructor); kinds free their device copies first.
    bool ReleaseExternalResources() override;
    void CheckConsistency() override { m_TextureSettings.CheckConsistency(); }
    void Reset() override;

    virtual int GetDimension() const = 0;
    // Copies image `imageIndex` into the caller's record, scaled to its size.
    virtual bool ExtractImage(ImageReference& destination, int imageIndex) const = 0;
    virtual TextureID GetUnscaledTextureID() const { return m_TexID; }
    virtual int GetDataWidth() const = 0;
    virtual int GetDataHeight() const = 0;
    virtual bool IsNPOTUsable() const { return false; }
    virtual int GetGLWidth() const { return GetDataWidth(); }
    virtual int GetGLHeight() const { return GetDataHeight(); }
    virtual bool HasMipMap() const = 0;
    virtual int CountMipmaps() const = 0;
    virtual void ApplySettings();
    virtual void UnloadFromGfxDevice(bool forceUnloadAll) = 0;
    virtual void UploadToGfxDevice() = 0;

    TextureID GetTextureID() const { return m_TexID; }
    void* GetNativeTexturePtr() const;
    std::intptr_t GetNativeTextureID() const;

    const GLTextureSettings& GetSettings() const { return m_TextureSettings; }
    GLTextureSettings& GetSettingsForWrite() { return m_TextureSettings; }
    int GetFilterMode() const { return m_TextureSettings.m_FilterMode; }
    int GetWrapMode() const { return m_TextureSettings.m_WrapMode; }
    int GetAnisoLevel() const { return m_TextureSettings.m_Aniso; }
    float GetMipMapBias() const { return m_TextureSettings.m_MipBias; }
    // Each setter applies only when the value changes.
    void SetFilterMode(int mode);
    void SetWrapMode(int mode);
    void SetAnisoLevel(int level);
    void SetMipMapBias(float bias);
    int GetLightmapFormat() const { return m_LightmapFormat; }
    void SetLightmapFormat(int format);
    int GetStoredColorSpace() const { return m_ColorSpace; }
    void SetColorSpace(int colorSpace);
    void SetStoredColorSpace(int colorSpace) { m_ColorSpace = colorSpace; }
    // m_ColorSpace while the project works in linear space, else 0.
    int GetActiveTextureColorSpace() const;

    float GetTexelSizeX() const { return m_TexelSizeX; }
    float GetTexelSizeY() const { return m_TexelSizeY; }
    void SetTexelSize(float x, float y)
    {
        m_TexelSizeX = x;
        m_TexelSizeY = y;
    }
    // Off GL conventions, gives the texel height the sign asked for (render textures sampled
    // upside down); a GL device samples them the right way up already.
    void SetTexelSizeYSign(bool positive);
    float GetUVScaleX() const { return m_UVScaleX; }
    float GetUVScaleY() const { return m_UVScaleY; }
    void SetUVScale(float x, float y)
    {
        m_UVScaleX = x;
        m_UVScaleY = y;
    }

    void AddTexEnv(TexEnv& env);
    void RemoveTexEnv(int index);
    int GetTexEnvCount() const { return int(m_TexEnvs.size()); }
    TexEnv* GetTexEnv(int index) const { return m_TexEnvs[index]; }
    void NotifyMipBiasChanged();
    void NotifyUVScaleChanged();

    // Process-wide settings.
    static int GetAnisotropicFilteringMode();
    static void SetAnisotropicFilteringMode(int mode, bool force = false);
    static void SetGlobalAnisotropicFilteringLimits(int forcedMin, int max);
    static int GetMasterTextureLimit();
    static void SetMasterTextureLimit(int limit, bool reload);
    static void ReloadAll(bool unload, bool upload, bool forceUnloadAll);
    // Back to the start values (mode 1, limits 9/16, effective 1/16, master limit 0); tests.
    static void ResetGlobalSettings();

    static constexpr int kClassID = ClassID::Texture;

protected:
    GLTextureSettings m_TextureSettings;
    TextureID m_TexID = 0;
    int m_LightmapFormat = 0;
    int m_ColorSpace = 0;
    float m_UVScaleX = 1.0f, m_UVScaleY = 1.0f;
    float m_TexelSizeX = 1.0f, m_TexelSizeY = 1.0f;
    dynamic_array<TexEnv*> m_TexEnvs;
};

// The effective anisotropy limits that GLTextureSettings::Apply holds requests inside.
void SetAnisoLimits(int minLevel, int maxLevel);
void GetAnisoLimits(int& minLevel, int& maxLevel);

// Device texture ID -> the texture that uploaded it. A second insert of an ID keeps the first.
namespace TextureRegistry
{
void Insert(TextureID id, Texture* texture);
void Remove(TextureID id);
Texture* Find(TextureID id);
int Count();
} // namespace TextureRegistry

// What the procedural-texture system does when every texture is reloaded; empty until it exists.
typedef void (*ProceduralTextureReloadHook)(bool unload, bool upload);
void SetProceduralTextureReloadHook(ProceduralTextureReloadHook hook);

// The stand-in texture of the screen blit: the device supplies what is behind its ID.
class ScreenBlitProxyTexture : public Texture
{
public:
    ScreenBlitProxyTexture(MemoryLabel label, ObjectCreationMode mode) : Texture(label, mode) {}
    int GetDimension() const override { return kTexDim2D; }
    bool ExtractImage(ImageReference&, int) const override { return false; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    bool HasMipMap() const override { return false; }
    int CountMipmaps() const override { return 1; }
    void ApplySettings() override {}
    void UnloadFromGfxDevice(bool) override {}
    void UploadToGfxDevice() override {}
    void SetSize(int width, int height)
    {
        m_Width = width;
        m_Height = height;
    }

private:
    int m_Width = 0;
    int m_Height = 0;
};

ScreenBlitProxyTexture* CreateProxyTexture(int awakeMode, MemoryLabel label);
