#pragma once

#include <cstdint>

#include "Runtime/Textures/Classes/Texture.h"
#include "Runtime/Textures/TextureFormat.h"

// A texture the device draws into (class 84). It describes the surfaces it wants; the device's
// colour, resolve and depth surfaces are made on first activation (or Create) and released on
// Release, device resets and when render textures are switched off. While they exist its shape
// is frozen: every setter of the shape refuses with an error.
class RenderTexture : public Texture
{
public:
    RenderTexture(MemoryLabel label, ObjectCreationMode mode);
    ~RenderTexture() override;

    int GetClassIDVirtual() const override { return ClassID::RenderTexture; }
    static constexpr int kClassID = ClassID::RenderTexture;
    MORVO_DECLARE_OBJECT_SERIALIZE();
    void AwakeAfterLoad(int awakeMode) override;
    void CheckConsistency() override;
    int GetRuntimeMemorySize() const override;
    bool ReleaseExternalResources() override;

    // Texture.
    int GetDimension() const override { return m_Dimension; }
    bool ExtractImage(ImageReference&, int) const override { return false; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    bool IsNPOTUsable() const override { return false; }
    bool HasMipMap() const override { return m_MipMap; }
    int CountMipmaps() const override { return 1; }
    void ApplySettings() override;
    void UnloadFromGfxDevice(bool) override {}
    void UploadToGfxDevice() override {}

    // Shape and settings. Each refusal is an error report that leaves the value as it was.
    void SetWidth(int width);
    void SetHeight(int height);
    void SetDepthFormat(int format);
    void SetColorFormat(int format);
    void SetDimension(int dimension);
    void SetVolumeDepth(int depth);
    void SetAntiAliasing(int samples);
    void SetMipMap(bool mipMap);
    void SetGenerateMips(bool generate);
    void SetSRGB(bool srgb);
    void SetEnableRandomWrite(bool enable);
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetDepthFormat() const { return m_DepthFormat; }
    int GetColorFormat() const { return m_ColorFormat; }
    int GetVolumeDepth() const { return m_VolumeDepth; }
    int GetAntiAliasing() const { return m_AntiAliasing; }
    bool GetMipMap() const { return m_MipMap; }
    bool GetGenerateMips() const { return m_GenerateMips; }
    bool GetSRGB() const { return m_SRGB; }
    bool GetEnableRandomWrite() const { return m_EnableRandomWrite; }
    bool GetDiscardOnReuse() const { return m_DiscardOnReuse; }
    void SetDiscardOnReuse(bool discard) { m_DiscardOnReuse = discard; }
    bool GetDepthTextureSurface() const { return m_DepthTextureSurface; }
    void SetDepthTextureSurface(bool on) { m_DepthTextureSurface = on; }
    bool GetFlipProjection() const { return m_FlipProjection; }
    void SetFlipProjection(bool flip) { m_FlipProjection = flip; }
    TextureID GetSecondaryTextureID() const { return m_SecondaryTexID; }
    bool HasSampleableDepth() const { return m_SampleableDepth; }

    // Makes the device surfaces; false (with the reason reported) leaves none.
    bool Create();
    bool IsCreated() const { return m_ColorSurface != nullptr || m_DepthSurface != nullptr; }
    // Releases the surfaces; the active texture is reported and the back buffer becomes active.
    void Release();
    void DiscardContents(bool color, bool depth);
    void MarkRestoreExpected();
    // The grab pass: copies a rectangle of the back buffer into the colour (or resolve) surface.
    void GrabPixels(int x, int y, int width, int height);
    // Sets this texture on the global property sheet under the name, with an identity matrix.
    void SetGlobalShaderProperty(const char* name);

    RenderSurfaceHandle GetColorSurface() const { return m_ColorSurface; }
    RenderSurfaceHandle GetResolveSurface() const { return m_ResolveSurface; }
    RenderSurfaceHandle GetDepthSurface() const { return m_DepthSurface; }
    // The surface is one of this texture's live ones (a handle kept across Release is not).
    bool HasSurface(RenderSurfaceHandle surface) const
    {
        return surface != nullptr &&
               (surface == m_ColorSurface || surface == m_ResolveSurface || surface == m_DepthSurface);
    }
    // Made when missing (null when that fails).
    RenderSurfaceHandle GetColorBuffer();
    RenderSurfaceHandle GetDepthBuffer();
    std::int64_t GetAccountedBytes() const { return m_AccountedBytes; }

    // A colour format the device tables hold (the defaults resolved already).
    static bool IsValidColorFormat(int format);
    // The same check, reporting "Invalid color format for render texture" against the instance ID
    // (0 for none) when it fails.
    static bool CheckColorFormat(int format, int instanceID);
    // Render textures exist on this device and are switched on.
    static bool IsEnabled();
    // Switching off releases every render texture first.
    static void SetEnabled(bool enabled);
    // Null when render textures are unavailable or creation failed.
    static RenderTexture* EnsureCreated(RenderTexture* texture);
    // The size Create makes of a request the device refuses: a power-of-two size is halved (not
    // below 4 texels) until the device takes it. Null when it cannot be made to fit, else the size
    // is updated; the text is the reason Create reports.
    static const char* FitSizeToDevice(int& width, int& height, int colorFormat, int depthFormat);
    // Flags: bit 0 keeps the viewport, bit 1 resolves and tells the device, bits 2-3 go to the device.
    static bool SetActive(RenderTexture* texture, int mipLevel = 0, int face = -1, std::uint32_t flags = 0);
    // False when the requested surfaces were active already.
    static bool SetActiveSurfaces(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth,
                                  RenderTexture* owner, int mipLevel, int face, std::uint32_t flags);
    static RenderTexture* GetActive();
    static void UpdateSRGBWrite(RenderTexture* texture);
    static bool SupportsStencil(RenderTexture* texture);
    // Back buffer active, then every render texture's surfaces released (device resets).
    static void ReleaseAll();
    // Number of render textures in the process-wide list.
    static int CountAll();

private:
    void ReleaseSurfaces();
    void ReportIfActiveAndClear();
    bool RefuseWhileCreated(const char* message);
    void SetSizeDerivedValues();
    bool ColorIsDepthTexture() const;
    void LinkIntoList();
    void UnlinkFromList();

    int m_Width = 256;
    int m_Height = 256;
    int m_AntiAliasing = 1;
    int m_VolumeDepth = 1;
    int m_ColorFormat = kRTFormatARGB32;
    int m_DepthFormat = kDepthFormat24;
    int m_Dimension = kTexDim2D;
    bool m_MipMap = false;
    bool m_GenerateMips = true;
    bool m_SRGB = false;
    bool m_EnableRandomWrite = false;
    bool m_DiscardOnReuse = false;
    bool m_DepthTextureSurface = false;
    bool m_FlipProjection = true;
    bool m_SampleableDepth = false;
    TextureID m_SecondaryTexID = 0;
    RenderSurfaceHandle m_ColorSurface = nullptr;
    RenderSurfaceHandle m_ResolveSurface = nullptr;
    RenderSurfaceHandle m_DepthSurface = nullptr;
    std::int64_t m_AccountedBytes = 0;
    RenderTexture* m_PrevInList = nullptr;
    RenderTexture* m_NextInList = nullptr;
    bool m_Linked = false;
};

Object* ProduceRenderTexture(MemoryLabel label, ObjectCreationMode mode);

// What the render textures read of the camera system, which sits above them; empty cells answer
// "no camera" and leave the back buffer's viewport alone.
struct RenderTextureCameraHooks
{
    // The current camera's pixel rectangle size; false without a current camera.
    bool (*currentCameraPixelSize)(float& width, float& height) = nullptr;
    // Sets the device viewport to the camera system's window rectangle (back buffer activation).
    void (*setBackBufferViewport)() = nullptr;
};
void SetRenderTextureCameraHooks(const RenderTextureCameraHooks& hooks);
const RenderTextureCameraHooks& GetRenderTextureCameraHooks();
