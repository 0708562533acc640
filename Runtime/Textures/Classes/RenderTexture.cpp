/*
 * Builds, frees and activates the GPU surfaces of a render texture and keeps its settings from
 * changing while those surfaces exist. Loading and the setters only record what is wanted; Create
 * checks it against the device, decides which texture ID each surface gets, makes the surfaces,
 * registers the IDs and applies the sampler settings. Activation, the buffer getters and
 * GrabPixels create missing surfaces on demand, and releasing keeps the settings so that a texture
 * can be created again. Textures that have been through AwakeAfterLoad sit in a global linked
 * list, which ReleaseAll walks.
 */
#include "Runtime/Textures/Classes/RenderTexture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/Properties/TexEnv.h"
#include "Runtime/Textures/Classes/TextureIDs.h"

namespace
{
const char kReleasingActive[] = "Releasing render texture that is set to be RenderTexture.active!";

// Colour surface flags and depth surface flags the device understands.
enum : std::uint32_t
{
    kColorFlagMipMaps = 2,
    kColorFlagSRGB = 4,
    kColorFlagRandomWrite = 16,
    kColorFlagNoTexture = 64,
    kColorFlagGenerateMips = 128,
    kDepthFlagShadowMap = 8,
    kDepthFlagDepthTexture = 32,
};

// Only one of three conditions: IsEnabled also asks for the capability and a live device.
bool g_Enabled = true;
// Head of a doubly linked list threaded through the textures themselves. It owns nothing, so a
// texture has to unlink itself before its memory goes.
RenderTexture* g_FirstInList = nullptr;
RenderTextureCameraHooks g_CameraHooks;

GraphicsCaps& Caps()
{
    return gGraphicsCaps;
}

bool IsValidDepthFormat(int format)
{
    return format >= kDepthFormatNone && format <= kDepthFormat24;
}

// The range test has to come first, because the format is the index into the capability table.
bool SupportsColorFormat(int format)
{
    return RenderTexture::IsValidColorFormat(format) && Caps().supportsRenderTextureFormat[format];
}

// Rules every mip-mapped render texture follows, whatever it asks.
bool MipMapAllowed(int dimension)
{
    if (!Caps().hasAutoMipMapGeneration)
        return false;
    if (dimension == kTexDimCUBE && Caps().noCubeRenderTextureMipMaps)
        return false;
    if (dimension == kTexDim3D && Caps().noVolumeRenderTextureMipMaps)
        return false;
    // Size is not considered here; Create adds the power-of-two condition itself.
    return true;
}

// Lowers a requested sample count to one the device can do, never below 1. On D3D11, bit n of a
// mask stands for n samples, and a count must be in both masks. With both masks at 0x16 (bits 1, 2
// and 4), a request for 8 fails the test on bit 8, is halved to 4 and stays there.
int AdjustSamplesToDevice(int samples, bool srgb)
{
    samples = std::clamp(samples, 1, 8);
    if (GetGfxDevice().GetRenderer() == kGfxRendererD3D11)
    {
        const unsigned colorMask = srgb ? Caps().d3d11.msaaSampleCountsRGBA8SRGB : Caps().d3d11.msaaSampleCountsRGBA8;
        while (samples > 1 &&
               !((colorMask & (1u << samples)) != 0 && (Caps().d3d11.msaaSampleCountsR16 & (1u << samples)) != 0))
            samples /= 2;
        return std::max(samples, 1);
    }
    // Other renderers offer just a yes or no, so the clamped request passes whole or falls to 1.
    return Caps().hasMultiSample ? samples : 1;
}

// Reports run the script's log handler, which may destroy the texture that reported: whatever
// follows a report (a failed Create's among them) goes on only while the texture still lives (one
// without an instance ID is beyond any script's reach).
// Creates the texture unless it is created; false when a failed Create's report destroyed it.
bool CreateIfMissing(RenderTexture& texture)
{
    if (texture.IsCreated())
        return true;
    // Read before Create, as the object may no longer exist when its ID is needed.
    const std::int32_t instanceID = texture.GetInstanceID();
    // A failed Create on a texture that still lives also gives true: the result says the object
    // may be touched, not that it has surfaces. Callers still have to expect null surfaces.
    return texture.Create() || instanceID == 0 || IsAlive(instanceID, &texture);
}
} // namespace

void SetRenderTextureCameraHooks(const RenderTextureCameraHooks& hooks)
{
    // The struct is copied and replaces the previous set as a whole.
    g_CameraHooks = hooks;
}

const RenderTextureCameraHooks& GetRenderTextureCameraHooks()
{
    return g_CameraHooks;
}

// The secondary ID is reserved up front and held until ReleaseExternalResources, although it is
// put to use only when Create can make the depth buffer sampleable.
RenderTexture::RenderTexture(MemoryLabel label, ObjectCreationMode mode)
    : Texture(label, mode), m_SecondaryTexID(AcquireTextureID())
{
    m_TextureSettings.m_WrapMode = 1;
}

// Unlinking comes after the release, and both steps tolerate having been done before: the
// secondary ID is zeroed once freed, and an unlinked texture is skipped.
RenderTexture::~RenderTexture()
{
    RenderTexture::ReleaseExternalResources();
    UnlinkFromList();
}

Object* ProduceRenderTexture(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(RenderTexture, label)(label, mode);
}

// Goes from the outside in: stop being the active target, free the surfaces, delete the device
// textures behind both IDs, then let the base class finish. The base call stays last because
// m_TexID is still needed above it.
bool RenderTexture::ReleaseExternalResources()
{
    ReportIfActiveAndClear();
    ReleaseSurfaces();
    // Sampler settings applied before any surface existed can leave a device texture behind.
    const bool device = IsGfxDeviceCreated();
    if (m_TexID != 0 && device)
        GetGfxDevice().DeleteTexture(m_TexID);
    if (m_SecondaryTexID != 0)
    {
        // The registry entry goes even when the device is already gone; otherwise the ID would
        // keep leading to a dead object.
        TextureRegistry::Remove(m_SecondaryTexID);
        if (device)
        {
            GetGfxDevice().DeleteTexture(m_SecondaryTexID);
            GetGfxDevice().FreeTextureID(m_SecondaryTexID);
        }
        // Makes a second call, such as the destructor's after an explicit release, skip this
        // block.
        m_SecondaryTexID = 0;
    }
    return Texture::ReleaseExternalResources();
}

void RenderTexture::CheckConsistency()
{
    Texture::CheckConsistency();
    // Stored formats index device tables: a damaged one is refused here, not there.
    if (!IsValidColorFormat(m_ColorFormat))
    {
        ErrorStringObject("RenderTexture has an invalid color format and uses ARGB32", GetInstanceID());
        m_ColorFormat = kRTFormatARGB32;
    }
    if (!IsValidDepthFormat(m_DepthFormat))
    {
        ErrorStringObject("RenderTexture has an invalid depth format and uses 24 bits with stencil",
                          GetInstanceID());
        m_DepthFormat = kDepthFormat24;
    }
}

void RenderTexture::AwakeAfterLoad(int awakeMode)
{
    Texture::AwakeAfterLoad(awakeMode);
    // Tests the formats once more, so an object that arrives here with a damaged one is repaired
    // before the format is used below.
    if (!IsValidColorFormat(m_ColorFormat) || !IsValidDepthFormat(m_DepthFormat))
        CheckConsistency();
    // Zero and negative sizes become 1, which also keeps the texel size computed at the end
    // finite.
    m_Width = std::max(m_Width, 1);
    m_Height = std::max(m_Height, 1);
    m_VolumeDepth = std::max(m_VolumeDepth, 1);
    m_AntiAliasing = std::clamp(m_AntiAliasing, 1, 8);
    const bool depthColor = IsDepthRenderTextureFormat(m_ColorFormat);
    if (depthColor)
        m_MipMap = false;
    // Cube faces are square and the width wins: 256x128 becomes 256x256. This precedes the
    // power-of-two test so that the test sees the final height.
    if (m_Dimension == kTexDimCUBE)
        m_Height = m_Width;
    // Wrap mode 0 is kept only when both sides are powers of two; a 300x256 texture is switched to
    // mode 1.
    if ((!IsPowerOfTwo(m_Width) || !IsPowerOfTwo(m_Height)) && m_TextureSettings.m_WrapMode == 0)
        m_TextureSettings.m_WrapMode = 1;
    if (depthColor)
        m_TextureSettings.m_WrapMode = 1;
    // Awake can run more than once on the same object. Linking a texture that is already in the
    // list would overwrite its neighbours' links, so it is taken out first.
    UnlinkFromList();
    LinkIntoList();
    SetSizeDerivedValues();
}

// Has to run after every change of width or height, including the shrinking that Create may do. A
// 256x128 texture gets a texel size of 1/256 by 1/128.
void RenderTexture::SetSizeDerivedValues()
{
    SetUVScale(1.0f, 1.0f);
    NotifyUVScaleChanged();
    // The setters store whatever they are given, so a zero side is possible here and must not be
    // divided by.
    if (m_Width != 0 && m_Height != 0)
        SetTexelSize(1.0f / float(m_Width), 1.0f / float(m_Height));
}

// Inserts at the front in constant time. The caller makes sure the texture is not linked yet.
void RenderTexture::LinkIntoList()
{
    m_PrevInList = nullptr;
    m_NextInList = g_FirstInList;
    if (g_FirstInList != nullptr)
        g_FirstInList->m_PrevInList = this;
    g_FirstInList = this;
    m_Linked = true;
}

void RenderTexture::UnlinkFromList()
{
    // The flag is needed because the links alone cannot tell: the only texture in the list has two
    // null neighbours, just like one that is in no list.
    if (!m_Linked)
        return;
    // Without a predecessor this texture is the head, so the head moves on instead.
    if (m_PrevInList != nullptr)
        m_PrevInList->m_NextInList = m_NextInList;
    else
        g_FirstInList = m_NextInList;
    if (m_NextInList != nullptr)
        m_NextInList->m_PrevInList = m_PrevInList;
    m_PrevInList = m_NextInList = nullptr;
    m_Linked = false;
}

// Counts by walking the list, so textures that have not been through AwakeAfterLoad are left out,
// while those without surfaces are included.
int RenderTexture::CountAll()
{
    int count = 0;
    for (RenderTexture* texture = g_FirstInList; texture != nullptr; texture = texture->m_NextInList)
        ++count;
    return count;
}

// True when the depth surface itself is what gets sampled through m_TexID. If the device lacks the
// capability, the same formats take the ordinary colour path in Create.
bool RenderTexture::ColorIsDepthTexture() const
{
    return (m_ColorFormat == kRTFormatDepth && Caps().hasSampleableDepth) ||
           (m_ColorFormat == kRTFormatShadowmap && Caps().hasNativeShadowMaps);
}

// An estimate from the settings, which works without any surfaces. A 2D texture of 256x256 with 4
// bytes per texel, mips, one sample and no depth buffer gives 262144 + 87381 = 349525 bytes.
int RenderTexture::GetRuntimeMemorySize() const
{
    // In doubles: damaged sizes ask for more than 64 bits hold, and the figure saturates instead.
    const double texels = double(m_Width) * double(m_Height);
    // A colour format that lives in the depth surface is counted in the depth term only.
    double color = ColorIsDepthTexture() ? 0.0 : texels * GetRenderTextureFormatBytes(m_ColorFormat);
    if (m_Dimension == kTexDim3D)
        color *= m_VolumeDepth;
    else if (m_Dimension == kTexDimCUBE)
        color *= 6;
    // Each mip level has a quarter of the texels of the one above, so the whole chain adds about a
    // third.
    if (m_MipMap && Caps().hasAutoMipMapGeneration)
        color += std::floor(color / 3);
    const double depth = texels * GetDepthBufferFormatBytes(m_DepthFormat);
    const double total = (color + depth) * m_AntiAliasing;
    // Clamped while still a double, since converting a value that does not fit into an int is
    // undefined.
    return int(std::clamp(total, 0.0, double(std::numeric_limits<int>::max())));
}

// Settings ----------------------------------------------------------------------------------------

bool RenderTexture::RefuseWhileCreated(const char* message)
{
    // True tells the setter to stop. The surfaces were built from the current settings, and a
    // change underneath them would leave the two in disagreement.
    if (!IsCreated())
        return false;
    ErrorStringObject(message, GetInstanceID());
    return true;
}

void RenderTexture::SetWidth(int width)
{
    if (RefuseWhileCreated("Resizing of render texture that is loaded not supported!"))
        return;
    // No range check here: a width below 1 is stored and then refused by Create.
    m_Width = width;
    SetSizeDerivedValues();
}

void RenderTexture::SetHeight(int height)
{
    if (RefuseWhileCreated("Resizing of render texture that is loaded not supported!"))
        return;
    m_Height = height;
    SetSizeDerivedValues();
}

void RenderTexture::SetDepthFormat(int format)
{
    if (RefuseWhileCreated("Setting depth of render texture that is loaded not supported!"))
        return;
    if (!IsValidDepthFormat(format))
    {
        ErrorStringObject("Invalid depth buffer format for render texture", GetInstanceID());
        return;
    }
    m_DepthFormat = format;
}

void RenderTexture::SetColorFormat(int format)
{
    if (RefuseWhileCreated("Changing format of render texture that is loaded not supported!"))
        return;
    // The default is swapped for the device's concrete format before the check, so the stored
    // value is the one Create and the size estimate work with.
    if (format == kRTFormatDefault && IsGfxDeviceCreated())
        format = GetGfxDevice().GetDefaultRenderTextureFormat();
    if (!CheckColorFormat(format, GetInstanceID()))
        return;
    m_ColorFormat = format;
    if (IsDepthRenderTextureFormat(format))
        m_TextureSettings.m_Aniso = 0;
}

void RenderTexture::SetDimension(int dimension)
{
    // Comparing first lets a script assign the current value to a created texture without an
    // error. Width, height, both formats and sRGB have no such test and report even then.
    if (dimension == m_Dimension)
        return;
    if (RefuseWhileCreated("Setting dimension of already created render texture is not supported!"))
        return;
    m_Dimension = dimension;
}

void RenderTexture::SetVolumeDepth(int depth)
{
    if (depth == m_VolumeDepth)
        return;
    if (RefuseWhileCreated("Setting volume depth of already created render texture is not supported!"))
        return;
    m_VolumeDepth = depth;
}

void RenderTexture::SetAntiAliasing(int samples)
{
    if (samples == m_AntiAliasing)
        return;
    // Checked before the created state, so a bad count is reported as such. The stored value is
    // the request; Create may use fewer samples without changing it.
    if (samples != 1 && samples != 2 && samples != 4 && samples != 8)
    {
        ErrorStringObject("Invalid antiAliasing value (must be 1, 2, 4 or 8)", GetInstanceID());
        return;
    }
    if (RefuseWhileCreated("Setting anti-aliasing of already created render texture is not supported!"))
        return;
    m_AntiAliasing = samples;
}

void RenderTexture::SetMipMap(bool mipMap)
{
    // A request the device cannot meet becomes false before the comparison, so it causes no error
    // if mips are already off. The answer depends on the dimension at this moment, which is why
    // Create asks again.
    if (!MipMapAllowed(m_Dimension))
        mipMap = false;
    if (mipMap == m_MipMap)
        return;
    if (RefuseWhileCreated("Setting mipmap mode of render texture that is loaded not supported!"))
        return;
    m_MipMap = mipMap;
}

void RenderTexture::SetGenerateMips(bool generate)
{
    if (generate == m_GenerateMips)
        return;
    if (RefuseWhileCreated("Can't change mipmap generation of already created RenderTexture"))
        return;
    // Only switching to manual generation can be refused here, and only for a texture that has
    // both mips and a depth buffer. The old setting stays.
    if (!generate && m_MipMap && m_DepthFormat != kDepthFormatNone)
    {
        ReportLogEntry("Mipmapped RenderTextures with manual mip generation can't have depth buffer", 0, __FILE__,
                       __LINE__, kLogModeWarning, GetInstanceID());
        return;
    }
    m_GenerateMips = generate;
}

void RenderTexture::SetSRGB(bool srgb)
{
    if (RefuseWhileCreated("Changing srgb mode of render texture that is loaded not supported!"))
        return;
    // The flag sticks only in linear colour space, with a device, and for a format other than the
    // default HDR one. All three are read at the time of the call, so the colour format should be
    // set first.
    m_SRGB = srgb && IsActiveColorSpaceLinear() && IsGfxDeviceCreated() &&
             m_ColorFormat != GetGfxDevice().GetDefaultHDRRenderTextureFormat();
}

void RenderTexture::SetEnableRandomWrite(bool enable)
{
    if (enable == m_EnableRandomWrite)
        return;
    if (RefuseWhileCreated("Can't change random write mode of already created render texture!"))
        return;
    m_EnableRandomWrite = enable;
}

// Reads m_SampleableDepth and m_ColorSpace, so Create settles both before calling it.
void RenderTexture::ApplySettings()
{
    if (IsDepthRenderTextureFormat(m_ColorFormat) || m_SampleableDepth)
        m_TextureSettings.m_Aniso = 0;
    const int colorSpace = IsActiveColorSpaceLinear() ? m_ColorSpace : 0;
    m_TextureSettings.Apply(m_TexID, m_Dimension, m_MipMap, colorSpace);
    // The depth texture is sampled through its own ID and needs the same sampler state applied
    // separately.
    if (m_SampleableDepth)
        m_TextureSettings.Apply(m_SecondaryTexID, m_Dimension, m_MipMap, colorSpace);
    NotifyMipBiasChanged();
}

bool RenderTexture::IsValidColorFormat(int format)
{
    return format >= 0 && format < kRTFormatCount;
}

bool RenderTexture::CheckColorFormat(int format, int instanceID)
{
    // Only the range is checked; whether the device can render to the format is decided in Create.
    if (IsValidColorFormat(format))
        return true;
    ErrorStringObject("Invalid color format for render texture", instanceID);
    return false;
}

// Surfaces ----------------------------------------------------------------------------------------

bool RenderTexture::IsEnabled()
{
    return Caps().hasRenderToTexture && g_Enabled && IsGfxDeviceCreated();
}

void RenderTexture::SetEnabled(bool enabled)
{
    // Turning render textures off frees all surfaces in the list. Turning them on again recreates
    // nothing; each texture gets its surfaces back when it is next used.
    if (!enabled)
        ReleaseAll();
    g_Enabled = enabled;
}

// Halves both sides in place until the device accepts them; returns null on success, else the
// error message. On a device that stops at 2048, 4096x1024 becomes 2048x512. A side of 4 or less
// is left alone, so very narrow shapes lose their ratio.
const char* RenderTexture::FitSizeToDevice(int& width, int& height, int colorFormat, int depthFormat)
{
    GfxDevice& device = GetGfxDevice();
    while (!device.IsRenderSizeSupported(width, height, colorFormat, depthFormat))
    {
        // Other sizes are refused rather than shrunk, as halving is applied to powers of two only.
        if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height))
            return "RenderTexture.Create failed: requested size is too large.";
        if (Caps().maxRenderTextureSize < 4)
            return "RenderTexture.Create failed: maxRenderTextureSize is too small";
        // Halving stops at 4 texels; a device refusing even that ends the loop instead of spinning.
        const int halfWidth = width > 4 ? std::max(width / 2, 4) : width;
        const int halfHeight = height > 4 ? std::max(height / 2, 4) : height;
        if (halfWidth == width && halfHeight == height)
            return "RenderTexture.Create failed: requested size is too large.";
        width = halfWidth;
        height = halfHeight;
    }
    return nullptr;
}

// Once enabled, it starts by freeing the old surfaces, so a failure in any later check leaves the
// texture without surfaces rather than with its previous ones.
bool RenderTexture::Create()
{
    if (!IsEnabled())
        return false;
    // Freeing the old surfaces may report (see ReleaseSurfaces).
    const std::int32_t instanceID = GetInstanceID();
    // Liveness is also sampled beforehand: an object that was not known as alive to begin with
    // would otherwise look destroyed after the release.
    const bool reachable = instanceID != 0 && IsAlive(instanceID, this);
    ReleaseSurfaces();
    if (reachable && !IsAlive(instanceID, this))
        return false;
    if (m_Width < 1 || m_Height < 1)
    {
        ErrorStringObject("RenderTexture.Create failed: width & height must be larger than 0", GetInstanceID());
        return false;
    }
    if (m_Dimension == kTexDim3D && m_VolumeDepth < 1)
    {
        ErrorStringObject("RenderTexture.Create failed: volume depth must be larger than 0", GetInstanceID());
        return false;
    }
    const bool cube = m_Dimension == kTexDimCUBE;
    if (cube && (!IsPowerOfTwo(m_Width) || m_Width != m_Height))
    {
        ErrorStringObject("RenderTexture.Create failed: cube maps must be power of two and width must match height",
                          GetInstanceID());
        return false;
    }
    GfxDevice& device = GetGfxDevice();
    // Writes the reduced size into the texture's own fields, so later readers see what was really
    // allocated. Halving keeps a cube map square and a power of two, so the check above still
    // holds.
    if (const char* failure = FitSizeToDevice(m_Width, m_Height, m_ColorFormat, m_DepthFormat))
    {
        ErrorStringObject(failure, GetInstanceID());
        return false;
    }
    if (!SupportsColorFormat(m_ColorFormat))
    {
        ErrorStringObject("RenderTexture.Create failed: format unsupported.", GetInstanceID());
        return false;
    }
    const bool powerOfTwo = IsPowerOfTwo(m_Width) && IsPowerOfTwo(m_Height);
    if (!powerOfTwo && Caps().npotRenderTextures == 0)
    {
        ErrorStringObject("RenderTexture.Create failed: non-power-of-two sizes not supported.", GetInstanceID());
        return false;
    }
    const bool depthColor = IsDepthRenderTextureFormat(m_ColorFormat);
    if (cube && (!Caps().hasRenderToCubemap || depthColor))
    {
        ErrorStringObject("RenderTexture.Create failed: cubemap not supported.", GetInstanceID());
        return false;
    }
    if (m_Dimension == kTexDim3D && (!Caps().has3DTexture || !Caps().hasRenderTo3D))
    {
        ErrorStringObject("RenderTexture.Create failed: volume texture not supported.", GetInstanceID());
        return false;
    }

    // A local decision: m_MipMap keeps the request even when this texture gets no mips.
    bool mipMaps = m_MipMap && MipMapAllowed(m_Dimension) && powerOfTwo;
    // Multisampling is for 2D only and excludes mips. A 2D texture asking for 4 samples and mips
    // gets the samples but no mips; a cube map asking for the same gets one sample and may keep
    // its mips.
    int samples = AdjustSamplesToDevice(m_AntiAliasing, m_SRGB);
    if (m_Dimension != kTexDim2D)
        samples = 1;
    if (samples > 1)
        mipMaps = false;

    // Decides which surface carries which ID, 0 meaning none. m_TexID goes to whatever shaders are
    // to sample: the depth surface, the colour surface, or the resolve surface.
    TextureID colorTexture = 0, resolveTexture = 0, depthTexture = 0;
    bool needsResolve = false;
    m_SampleableDepth = false;
    if (ColorIsDepthTexture())
    {
        depthTexture = m_TexID;
    }
    else
    {
        colorTexture = m_TexID;
        // The multisampled surface cannot be sampled on such a device, so it stays without an ID
        // and a single-sample copy takes m_TexID. SetActiveSurfaces fills that copy when rendering
        // moves on.
        if (samples > 1 && !Caps().hasMultiSampleTextures)
        {
            colorTexture = 0;
            resolveTexture = m_TexID;
            needsResolve = true;
        }
        // A colour texture can expose its depth buffer as well, under the secondary ID, if it is
        // 2D, single-sampled and the device allows it.
        if (m_Dimension == kTexDim2D && m_DepthFormat != kDepthFormatNone && samples == 1 &&
            Caps().hasSampleableDepthStencil && !Caps().noSampleableRenderTextureDepth)
        {
            depthTexture = m_SecondaryTexID;
            m_SampleableDepth = true;
        }
    }

    std::uint32_t colorFlags = 0;
    if (mipMaps)
        colorFlags |= kColorFlagMipMaps;
    if (m_GenerateMips)
        colorFlags |= kColorFlagGenerateMips;
    if (m_SRGB)
        colorFlags |= kColorFlagSRGB;
    if (m_EnableRandomWrite)
        colorFlags |= kColorFlagRandomWrite;
    // Meant for the case where the depth surface took m_TexID. The sample test leaves out a
    // multisampled colour surface, which has no ID either but is resolved into a texture.
    if (colorTexture == 0 && samples == 1)
        colorFlags |= kColorFlagNoTexture;

    const TextureDimension dimension = static_cast<TextureDimension>(m_Dimension);
    m_ColorSurface = device.CreateRenderColorSurface(colorTexture, m_Width, m_Height, samples, m_VolumeDepth, dimension,
                                                     m_ColorFormat, colorFlags);
    if (needsResolve)
        m_ResolveSurface = device.CreateRenderColorSurface(resolveTexture, m_Width, m_Height, 1, m_VolumeDepth,
                                                           dimension, m_ColorFormat, colorFlags);
    std::uint32_t depthFlags = 0;
    if (m_ColorFormat == kRTFormatShadowmap)
        depthFlags |= kDepthFlagShadowMap;
    if (m_DepthTextureSurface)
        depthFlags |= kDepthFlagDepthTexture;
    m_DepthSurface =
        device.CreateRenderDepthSurface(depthTexture, m_Width, m_Height, samples, dimension, m_DepthFormat, depthFlags);
    // One surface of the two is enough to go on. With neither, the resolve surface is freed before
    // the report, so a log handler finds the texture without leftovers.
    if (m_ColorSurface == nullptr && m_DepthSurface == nullptr)
    {
        if (m_ResolveSurface != nullptr)
            device.DestroyRenderSurface(m_ResolveSurface);
        m_ResolveSurface = nullptr;
        m_SampleableDepth = false;
        ErrorStringObject("RenderTexture.Create failed", GetInstanceID());
        return false;
    }

    // The figure is remembered so that ReleaseSurfaces subtracts exactly what was added here, even
    // if the settings that produced it have changed by then.
    m_AccountedBytes = GetRuntimeMemorySize();
    device.GetFrameStats().renderTextureBytes += m_AccountedBytes;
    if (m_DiscardOnReuse)
    {
        // As an unsigned value this is 0xFFFFFFFC: every bit set but the lowest two.
        const std::uint32_t keepAllButLowBits = std::uint32_t(-4);
        if (m_ColorSurface != nullptr)
            device.SetSurfaceFlags(m_ColorSurface, 2, keepAllButLowBits);
        if (m_DepthSurface != nullptr)
            device.SetSurfaceFlags(m_DepthSurface, 2, keepAllButLowBits);
    }
    // Both IDs lead back to this object, so a lookup by the depth texture's ID finds it too.
    TextureRegistry::Insert(m_TexID, this);
    if (m_SampleableDepth)
        TextureRegistry::Insert(m_SecondaryTexID, this);
    // Comes before ApplySettings, which passes the colour space on to the sampler setup.
    m_ColorSpace = m_SRGB ? 1 : 0;
    ApplySettings();
    // Needed again because FitSizeToDevice may have made the texture smaller.
    SetSizeDerivedValues();
    return true;
}

// Frees the surfaces but keeps both IDs and all settings, so Create can build them anew. Does
// nothing for a texture that is not created.
void RenderTexture::ReleaseSurfaces()
{
    if (!IsCreated())
        return;
    GfxDevice& device = GetGfxDevice();
    device.GetFrameStats().renderTextureBytes -= m_AccountedBytes;
    m_AccountedBytes = 0;
    // The texture lets go of its surfaces before the device frees them: a device reports a bound
    // one, and a handler that destroys the texture then finds none left to free.
    RenderSurfaceHandle surfaces[] = {m_ColorSurface, m_ResolveSurface, m_DepthSurface};
    m_ColorSurface = m_ResolveSurface = m_DepthSurface = nullptr;
    for (RenderSurfaceHandle& surface : surfaces)
        if (surface != nullptr)
            device.DestroyRenderSurface(surface);
}

// The device's pointer is cleared before the report, so a log handler no longer finds this texture
// active. The report comes last because the texture may not survive it, and callers that go on
// using the object must check that.
void RenderTexture::ReportIfActiveAndClear()
{
    if (!IsGfxDeviceCreated())
        return;
    GfxDevice& device = GetGfxDevice();
    if (device.GetActiveRenderTexture() != this)
        return;
    device.SetActiveRenderTexture(nullptr);
    ErrorStringObject(kReleasingActive, GetInstanceID());
}

void RenderTexture::Release()
{
    const std::int32_t instanceID = GetInstanceID();
    ReportIfActiveAndClear();
    // If the report's handler destroyed the texture, its destructor has already freed the surfaces
    // and nothing here may be touched.
    if (instanceID == 0 || IsAlive(instanceID, this))
        ReleaseSurfaces();
}

RenderSurfaceHandle RenderTexture::GetColorBuffer()
{
    // The member is read only after the check that the object still exists. Null also comes back
    // when creation failed.
    return CreateIfMissing(*this) ? m_ColorSurface : nullptr;
}

RenderSurfaceHandle RenderTexture::GetDepthBuffer()
{
    return CreateIfMissing(*this) ? m_DepthSurface : nullptr;
}

void RenderTexture::DiscardContents(bool color, bool depth)
{
    // Never creates anything: without surfaces there is nothing to discard. The resolve surface
    // goes with the colour, being a copy of it.
    if (!IsCreated())
        return;
    GfxDevice& device = GetGfxDevice();
    if (color)
    {
        if (m_ColorSurface != nullptr)
            device.DiscardContents(m_ColorSurface);
        if (m_ResolveSurface != nullptr)
            device.DiscardContents(m_ResolveSurface);
    }
    if (depth && m_DepthSurface != nullptr)
        device.DiscardContents(m_DepthSurface);
}

void RenderTexture::MarkRestoreExpected()
{
    if (!IsCreated())
        return;
    GfxDevice& device = GetGfxDevice();
    for (RenderSurfaceHandle surface : {m_ColorSurface, m_DepthSurface, m_ResolveSurface})
        if (surface != nullptr)
            device.MarkSurfaceRestoreExpected(surface);
}

void RenderTexture::GrabPixels(int x, int y, int width, int height)
{
    if (!CreateIfMissing(*this))
        return;
    // With a resolve surface, that one is the target, because it holds the ID shaders sample from.
    RenderSurfaceHandle target = m_AntiAliasing > 1 && m_ResolveSurface != nullptr ? m_ResolveSurface : m_ColorSurface;
    if (target == nullptr)
        return;
    // A negative origin is cut off and the size reduced by the same amount: x = -10 with width 100
    // becomes x = 0 with width 90.
    if (x < 0)
    {
        width += x;
        x = 0;
    }
    if (y < 0)
    {
        height += y;
        y = 0;
    }
    GetGfxDevice().CopyBackBufferIntoRenderTexture(target, m_DepthSurface, x, y, std::min(m_Width, width),
                                                   std::min(m_Height, height));
}

void RenderTexture::SetGlobalShaderProperty(const char* name)
{
    ShaderPropertySheet* sheet = GetGlobalProperties();
    // A null name or a missing property sheet makes the call a silent no-op.
    if (sheet == nullptr || name == nullptr)
        return;
    TexEnv* env = sheet->SetTexture(FastPropertyName(name), this);
    if (env != nullptr)
        env->ResetMatrix();
}

// Activation --------------------------------------------------------------------------------------

RenderTexture* RenderTexture::EnsureCreated(RenderTexture* texture)
{
    if (!IsEnabled() || texture == nullptr)
        return nullptr;
    // A shortcut for the common case. A created texture with only a depth surface fails this test
    // and is recognised by CreateIfMissing instead.
    if (texture->m_ColorSurface != nullptr)
        return texture;
    if (!CreateIfMissing(*texture))
        return nullptr;
    // Asked again because CreateIfMissing also succeeds for a living texture whose creation
    // failed.
    return texture->IsCreated() ? texture : nullptr;
}

// A null texture, or one that could not be created, selects the back buffer. The mip level counts
// only for textures with mips.
bool RenderTexture::SetActive(RenderTexture* texture, int mipLevel, int face, std::uint32_t flags)
{
    RenderTexture* result = EnsureCreated(texture);
    GfxDevice& device = GetGfxDevice();
    RenderSurfaceHandle color = result != nullptr ? result->m_ColorSurface : device.GetBackBufferColorSurface();
    RenderSurfaceHandle depth = result != nullptr ? result->m_DepthSurface : device.GetBackBufferDepthSurface();
    const int mip = result != nullptr && result->m_MipMap ? mipLevel : 0;
    return SetActiveSurfaces(1, &color, depth, result, mip, face, flags);
}

// Returns true when the target was switched, and false for bad arguments or when the same texture
// surfaces were already bound. Of the flags, bit 0 leaves the viewport alone, bit 1 forces a
// resolve even without a change of target, and bits 2 and 3 go to the device.
bool RenderTexture::SetActiveSurfaces(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth,
                                      RenderTexture* owner, int mipLevel, int face, std::uint32_t flags)
{
    if (count < 1 || colors == nullptr)
        return false;
    GfxDevice& device = GetGfxDevice();
    if (!IsEnabled())
    {
        // Overwrites the caller's array, so it must be writable for all count entries.
        std::fill(colors, colors + count, nullptr);
        colors[0] = device.GetBackBufferColorSurface();
        depth = device.GetBackBufferDepthSurface();
        owner = nullptr;
    }
    const RenderSurfaceHandle first = colors[0];
    const bool intoTexture = first != nullptr && !first->backBuffer;
    const int targetWidth = intoTexture ? first->width : 1;
    const int targetHeight = intoTexture ? first->height : 1;
    // Keeps the level within the chain: if the target has 9 levels, a request for 12 becomes 8,
    // and a negative one becomes 0.
    const int mip = mipLevel < 0 ? 0 : std::min(mipLevel, CalculateMipCount(targetWidth, targetHeight, 1) - 1);

    const RenderSurfaceHandle activeColor = device.GetActiveRenderColorSurface(0);
    const RenderSurfaceHandle activeDepth = device.GetActiveRenderDepthSurface();
    // The outgoing multisampled texture is resolved now, while the device still names it as
    // active; after the switch below its samples would never reach the texture shaders read.
    if (first != activeColor || (flags & 2u) != 0)
    {
        RenderTexture* current = static_cast<RenderTexture*>(device.GetActiveRenderTexture());
        if (current != nullptr && current->m_AntiAliasing > 1 && current->m_ResolveSurface != nullptr)
            device.ResolveColorSurface(current->m_ColorSurface, current->m_ResolveSurface);
    }
    // Bit 1 moves to the device's bit 3, and bits 2 and 3 move down to bits 0 and 1: flags of 6
    // give 8 | 1 = 9.
    const std::uint32_t deviceFlags = ((flags & 2u) != 0 ? 8u : 0u) | ((flags >> 2) & 3u);
    device.SetRenderTarget(count, colors, depth, mip, face, deviceFlags);
    // The target was still set above, so a new mip level or face has reached the device; viewport,
    // active texture and projection stay as they are. The back buffer never leaves here.
    if (first == activeColor && depth == activeDepth && intoTexture)
        return false;
    // Surfaces into a texture always come with their owner; without one the back buffer's rules hold.
    device.SetActiveRenderTexture(intoTexture ? owner : nullptr);
    // The viewport covers the chosen mip level: a 256x128 target at level 2 gets 64x32. For the
    // back buffer, the camera hook decides if one is set.
    if ((flags & 1u) == 0)
    {
        if (intoTexture)
            device.SetViewport(0, 0, first->width >> mip, first->height >> mip);
        else if (g_CameraHooks.setBackBufferViewport != nullptr)
            g_CameraHooks.setBackBufferViewport();
    }
    // Computed on each switch, so going back to the back buffer also clears an inversion left by a
    // texture.
    const bool invert = intoTexture && owner != nullptr && owner->m_FlipProjection && !device.UsesOpenGLConventions();
    device.SetInvertProjectionMatrix(invert);
    return true;
}

RenderTexture* RenderTexture::GetActive()
{
    return static_cast<RenderTexture*>(GetGfxDevice().GetActiveRenderTexture());
}

void RenderTexture::UpdateSRGBWrite(RenderTexture* texture)
{
    if (!IsGfxDeviceCreated())
        return;
    // Null stands for the back buffer, which gets sRGB writes whenever the colour space is linear.
    GetGfxDevice().SetSRGBWrite(IsActiveColorSpaceLinear() && (texture == nullptr || texture->m_SRGB));
}

bool RenderTexture::SupportsStencil(RenderTexture* texture)
{
    if (!Caps().hasStencil)
        return false;
    // Null asks about the back buffer's depth format instead of a texture's.
    const int depthFormat = texture != nullptr ? texture->m_DepthFormat : GetGfxDevice().GetBackBufferDepthFormat();
    return depthFormat > 1;
}

void RenderTexture::ReleaseAll()
{
    // Without a device no render texture has surfaces.
    if (!IsGfxDeviceCreated())
        return;
    // The back buffer is bound first, so that no surface is freed while it is still the render
    // target. The textures themselves stay in the list and can be created again.
    SetActive(nullptr, 0, -1, 0);
    for (RenderTexture* texture = g_FirstInList; texture != nullptr; texture = texture->m_NextInList)
    {
        texture->ReportIfActiveAndClear();
        texture->ReleaseSurfaces();
    }
}

// Serialization -----------------------------------------------------------------------------------

template <typename TransferFunction>
void RenderTexture::Transfer(TransferFunction& transfer)
{
    // The order of these calls is the stored layout and has to stay the same for reading and
    // writing. Dimension, volume depth and random write are not part of it.
    NamedObject::Transfer(transfer);
    transfer.Transfer(m_Width, "m_Width");
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_AntiAliasing, "m_AntiAliasing");
    transfer.Transfer(m_DepthFormat, "m_DepthFormat");
    transfer.Transfer(m_ColorFormat, "m_ColorFormat");
    transfer.Transfer(m_MipMap, "m_MipMap");
    transfer.Transfer(m_GenerateMips, "m_GenerateMips");
    transfer.Transfer(m_SRGB, "m_SRGB");
    // Pads after the flags so that the texture settings start on an aligned position.
    transfer.Align();
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(RenderTexture)
