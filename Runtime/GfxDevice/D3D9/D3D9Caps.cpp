/*
 * Asks Direct3D 9 what the current adapter can do and records the answers in the GraphicsCaps
 * passed in and in the shared D3D9DeviceCaps. FillD3D9Caps drives the work: it reads the raw
 * device caps, identifies the adapter, probes texture and render target formats with
 * CheckDeviceFormat, then lets the vendor workarounds overrule some results. The workarounds read
 * the vendor, the video memory and the probe results, so they must run after those steps.
 * ChooseD3D9UploadFormat relies on the recorded flags and is meaningful only once the caps are
 * filled.
 */
#include "Runtime/GfxDevice/D3D9/D3D9Caps.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "Platform/Windows/SystemInfo.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/GfxDevice/D3D9/D3D9Context.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

namespace
{
// Positions in kFormats, not format numbers. Inserting or reordering rows there means updating
// these values too.
enum
{
    kRowARGB32 = 5,
    kRowA8L8 = 14,
    kRowETC = 15,
    kRowATC = 16,
    kRowATCAlpha = 17,
};

// Rows 0 to 13 sit at the index equal to their first number, which lets lookups index the table
// directly. Later rows break that pattern: row 14 repeats number 9 with a different D3D format,
// and rows 15 to 17 carry 34 to 36, so they are reached only through the kRow constants.
const D3D9FormatDesc kFormats[] = {
    {0, D3DFMT_UNKNOWN, 0},    {1, D3DFMT_A8, 1},         {2, D3DFMT_A4R4G4B4, 2},  {3, D3DFMT_X8R8G8B8, 4},
    {4, D3DFMT_A8R8G8B8, 4},   {5, D3DFMT_A8R8G8B8, 4},   {6, D3DFMT_UNKNOWN, 0},   {7, D3DFMT_R5G6B5, 2},
    {8, D3DFMT_X8R8G8B8, 4},   {9, D3DFMT_L16, 0},        {10, D3DFMT_DXT1, 0},     {11, D3DFMT_DXT3, 0},
    {12, D3DFMT_DXT5, 0},      {13, D3DFMT_A4R4G4B4, 2},  {9, D3DFMT_A8L8, 2},      {34, D3DFMT_X8R8G8B8, 4},
    {35, D3DFMT_X8R8G8B8, 4},  {36, D3DFMT_A8R8G8B8, 4},
};

struct Vendor
{
    int id;
    const char* name;
};
// ID 0 is what FillIdentity assigns to the reference device, so that device finds its name here
// like real hardware does.
const Vendor kVendors[] = {
    {0x0000, "REFERENCE"}, {0x3D3D, "3dLabs"}, {0x102B, "Matrox"},  {0x5333, "S3"},
    {0x1039, "SIS"},       {0x18CA, "XGI"},    {0x8086, "Intel"},   {0x1002, "ATI"},
    {0x10DE, "NVIDIA"},    {0x1023, "Trident"}, {0x104A, "Imagination Technologies"}, {0x1106, "VIA/S3"},
    {0x121A, "3dfx"},      {0x1AB8, "Parallels"}, {0x1414, "Microsoft"}, {0x15AD, "VMWare"},
};

bool Passes(std::uint32_t usage, D3DRESOURCETYPE type, D3DFORMAT format)
{
    // A missing D3D object or an unknown format counts as unsupported. The answer also depends on
    // the device type and the adapter format, so it holds for the current setup and not for the
    // format alone.
    const D3D9Context& context = GetD3D9Context();
    return context.d3d != nullptr && format != D3DFMT_UNKNOWN &&
           SUCCEEDED(context.d3d->CheckDeviceFormat(context.adapter, context.deviceType, GetD3DAdapterFormat(), usage,
                                                    type, format));
}

// The attribute lets the compiler check the arguments against the format string. Results longer
// than 1023 characters are cut off, since vsnprintf always terminates within the buffer.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}
} // namespace

// Indexed by render texture format; -1 marks entries without a D3D9 format, which
// FillRenderTargets reports as unsupported unless it handles them separately. Entry 3 is a depth
// format, so it can't be probed as a colour target.
const int D3D9RenderTextureFormats[21] = {
    int(D3DFMT_A8R8G8B8),      int(D3DFMT_R32F),    int(D3DFMT_A16B16G16R16F), int(D3DFMT_D16),
    int(D3DFMT_R5G6B5),        int(D3DFMT_A4R4G4B4), int(D3DFMT_A1R5G5B5),     -1,
    int(D3DFMT_A2R10G10B10),   -1,                   int(D3DFMT_A16B16G16R16),  int(D3DFMT_A32B32G32R32F),
    int(D3DFMT_G32R32F),       int(D3DFMT_G16R16F),  int(D3DFMT_R32F),          int(D3DFMT_R16F),
    int(D3DFMT_L8),            -1,                   -1,                        -1,
    -1,
};

// Stops at 13 because the rows after that are not stored at their own format number. Anything
// outside the range, negatives included, gives D3DFMT_UNKNOWN.
D3DFORMAT GetD3D9TextureFormat(int textureFormat)
{
    return textureFormat >= 0 && textureFormat <= 13 ? kFormats[textureFormat].d3dFormat : D3DFMT_UNKNOWN;
}

// Returns a row of the static table, never null, so the caller must not free it. Formats the
// device can't take fall back to the ARGB32 row; for example, 7 without R5G6B5 support yields row
// 5.
const D3D9FormatDesc* ChooseD3D9UploadFormat(int format, bool forceARGB32)
{
    const D3D9DeviceCaps& d3d9 = GetD3D9DeviceCaps();
    if (forceARGB32)
        return &kFormats[kRowARGB32];
    // Tries A8 first, then A8L8, which still has an alpha channel at two bytes per pixel, and only
    // then the four-byte ARGB32.
    if (format == 1)
        return d3d9.hasA8Texture ? &kFormats[1] : d3d9.hasA8L8Texture ? &kFormats[kRowA8L8] : &kFormats[kRowARGB32];
    // hasS3TCCompression needs DXT1, DXT3 and DXT5 together, so a device lacking just one of them
    // sends all three formats to ARGB32.
    if (format >= 10 && format <= 12 && !gGraphicsCaps.hasS3TCCompression)
        return &kFormats[kRowARGB32];
    if (format == 34)
        return &kFormats[kRowETC];
    if (format == 35)
        return &kFormats[kRowATC];
    if (format == 36)
        return &kFormats[kRowATCAlpha];
    // Format 14 passes the range test but always ends at ARGB32, because row 14 belongs to the
    // A8L8 substitute and not to format 14.
    if (format >= 0 && format <= 14)
        return format <= 13 && d3d9.textureFormatSupport[format] ? &kFormats[format] : &kFormats[kRowARGB32];
    return &kFormats[kRowARGB32];
}

// Overrules probed values, so it must run after FillIdentity and FillRenderTargets and before the
// final flags are copied into caps. The reference device has vendor ID 0 and so skips the vendor
// branches.
void ApplyD3D9VendorWorkarounds(GraphicsCaps& caps, int vendorID, const std::uint32_t version[2])
{
    D3D9DeviceCaps& d3d9 = GetD3D9DeviceCaps();
    d3d9.slowINTZ = false;
    // The low 16 bits hold the shader version as major and minor bytes, so 2.0 is 0x200 and fails
    // the 0x300 test.
    if (vendorID == 0x10DE && (d3d9.d3dCaps.PixelShaderVersion & 0xFFFF) < 0x300)
    {
        PrintConsole("D3D: disabling render to cubemap on pre-GeForce6\n");
        d3d9.hasBuggyRenderToCubemap = true;
        PrintConsole("D3D: disabling shadows on pre-GeForce6\n");
        d3d9.hasNativeShadowMap = false;
        d3d9.hasNativeDepthTexture = false;
        caps.supportsRenderTextureFormat[1] = false;
        // Compares the packed driver version, high half first. 0x0006000E is 6.14 and 0x000A23BB
        // is 10.9147, so 6.14.10.9147 and older match, while 6.14.10.9148 doesn't.
        if (version[0] < 0x0006000Eu || (version[0] == 0x0006000Eu && version[1] <= 0x000A23BBu))
        {
            PrintConsole("D3D: disabling fullscreen AA (buggy pre-GeForce6 driver)\n");
            d3d9.hasBuggyFullscreenAA = true;
        }
    }
    // Depends on hasRESZ, which FillRenderTargets must already have probed.
    if (vendorID == 0x1002)
        d3d9.slowINTZ = d3d9.hasRESZ;
    if (caps.videoMemoryMB < 32.0f)
    {
        PrintConsole("D3D: VRAM amount suspiciously low (less than 32MB)\n");
        caps.videoMemoryMB = 32.0f;
    }
}

static void FillIdentity(GraphicsCaps& caps, D3DADAPTER_IDENTIFIER9& id)
{
    const D3D9Context& context = GetD3D9Context();
    const bool reference = context.deviceType == D3DDEVTYPE_REF;
    // Terminates the fixed-size buffers before they are used as C strings.
    id.Driver[sizeof(id.Driver) - 1] = '\0';
    id.Description[sizeof(id.Description) - 1] = '\0';
    id.DeviceName[sizeof(id.DeviceName) - 1] = '\0';
    caps.rendererString = EngineString(reference ? "REF on " : "") + id.Description;
    caps.vendorID = reference ? 0 : int(id.VendorId);
    caps.rendererID = int(id.DeviceId);
    // Provisional text showing the ID in hex; it stays only if the loop below finds no matching
    // vendor.
    caps.vendorString = Format("Unknown (ID=%x)", unsigned(caps.vendorID)).c_str();
    for (const Vendor& vendor : kVendors)
        if (vendor.id == caps.vendorID)
        {
            caps.vendorString = vendor.name;
            break;
        }
    // The 64-bit version packs four 16-bit parts, highest first. A high half of 0x0006000E and a
    // low half of 0x000A23BB print as 6.14.10.9147.
    const std::uint32_t high = std::uint32_t(id.DriverVersion >> 32), low = std::uint32_t(id.DriverVersion);
    const std::string driver =
        Format("%s %i.%i.%i.%i", id.Driver, int(high >> 16), int(high & 0xFFFF), int(low >> 16), int(low & 0xFFFF));
    caps.driverLibraryString = driver.c_str();
    caps.driverVersionString = driver.c_str();
    caps.fixedVersionString = ("Direct3D 9.0c [" + driver + "]").c_str();

    EngineString method;
    caps.videoMemoryMB = reference ? 128.0f : float(GetVideoMemoryMB(int(context.adapter), method));
    PrintConsole("Direct3D:\n");
    PrintConsole("    Version:  %s\n", caps.fixedVersionString.c_str());
    PrintConsole("    Renderer: %s\n", caps.rendererString.c_str());
    PrintConsole("    Vendor:   %s\n", caps.vendorString.c_str());
    PrintConsole("    VRAM:     %i MB (via %s)\n", int(caps.videoMemoryMB), method.c_str());
}

static void FillFormats(GraphicsCaps& caps, D3D9DeviceCaps& d3d9)
{
    // Format 14 has no entry in GetD3D9TextureFormat, so it comes out unsupported without a device
    // query.
    for (int format = 0; format < 15; ++format)
    {
        const D3DFORMAT d3dFormat = GetD3D9TextureFormat(format);
        d3d9.textureFormatSupport[format] = d3dFormat != D3DFMT_UNKNOWN && Passes(0, D3DRTYPE_TEXTURE, d3dFormat);
        caps.supportsTextureFormat[format] = d3d9.textureFormatSupport[format];
    }
    caps.hasS3TCCompression = Passes(0, D3DRTYPE_TEXTURE, D3DFMT_DXT1) && Passes(0, D3DRTYPE_TEXTURE, D3DFMT_DXT3) &&
                              Passes(0, D3DRTYPE_TEXTURE, D3DFMT_DXT5);
    d3d9.hasA8Texture = Passes(0, D3DRTYPE_TEXTURE, D3DFMT_A8);
    d3d9.hasL8Texture = Passes(0, D3DRTYPE_TEXTURE, D3DFMT_L8);
    d3d9.hasA8L8Texture = Passes(0, D3DRTYPE_TEXTURE, D3DFMT_A8L8);
    d3d9.hasL16Texture = Passes(0, D3DRTYPE_TEXTURE, D3DFMT_L16);

    const std::uint32_t textureCaps = d3d9.d3dCaps.TextureCaps;
    // 2 means no power-of-two restriction, 1 means other sizes work under D3D9's conditional
    // rules, and 0 means power-of-two sizes only. The conditional bit matters only when POW2 is
    // set.
    caps.npot = (textureCaps & D3DPTEXTURECAPS_POW2) == 0                 ? 2
                : (textureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0 ? 1
                                                                          : 0;
    caps.npotRenderTextures = caps.npot;

    // One flag covers all listed formats, so a single failure clears it and skips the remaining
    // queries. A device without DXT5 sRGB reads, for instance, reports no sRGB support at all.
    bool srgb = true;
    for (int format : {3, 4, 5, 8, 10, 11, 12})
        if (srgb)
            srgb = Passes(D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_TEXTURE, GetD3D9TextureFormat(format));
    caps.hasSRGBReadWrite = srgb && Passes(D3DUSAGE_QUERY_SRGBWRITE, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8);
}

static void FillRenderTargets(GraphicsCaps& caps, D3D9DeviceCaps& d3d9)
{
    for (int format = 0; format < 21; ++format)
    {
        // 3 and 7 are filled in further down from other results. 9 is never written here and keeps
        // the value caps came in with.
        if (format == 3 || format == 7 || format == 9)
            continue;
        const int d3dFormat = D3D9RenderTextureFormats[format];
        caps.supportsRenderTextureFormat[format] =
            d3dFormat > 0 && Passes(D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFORMAT(d3dFormat));
    }
    caps.hasRenderToTexture = caps.supportsRenderTextureFormat[0];
    caps.hasRenderToCubemap = caps.supportsRenderTextureFormat[0];
    // Format 7 has no D3D format of its own in the table and follows format 0.
    caps.supportsRenderTextureFormat[7] = caps.supportsRenderTextureFormat[0];
    caps.hasStencil = true;
    caps.hasRenderTargetStencil = true;
    caps.hasTwoSidedStencil = (d3d9.d3dCaps.StencilCaps & D3DSTENCILCAPS_TWOSIDED) != 0;
    caps.maxMRTs = std::clamp(int(d3d9.d3dCaps.NumSimultaneousRTs), 1, 4);
    // Without blending after the pixel shader on multiple targets, the device is treated as having
    // one target, whatever count it reports.
    if ((d3d9.d3dCaps.PrimitiveMiscCaps & D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING) == 0)
        caps.maxMRTs = 1;

    d3d9.hasDF16 = Passes(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, kD3D9FormatDF16);
    d3d9.hasINTZ = Passes(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, kD3D9FormatINTZ);
    d3d9.hasRAWZ = Passes(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, kD3D9FormatRAWZ);
    d3d9.hasNULL = Passes(D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, kD3D9FormatNULL);
    d3d9.hasRESZ = Passes(D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, kD3D9FormatRESZ);
    // A depth format that can be sampled as a texture makes format 1 available even when the R32F
    // probe failed. RAWZ is recorded but doesn't count towards this.
    if (d3d9.hasDF16 || d3d9.hasINTZ)
        caps.supportsRenderTextureFormat[1] = true;
    d3d9.hasNativeDepthTexture = d3d9.hasDF16 || d3d9.hasINTZ;
    d3d9.hasStencilInDepthTexture = d3d9.hasINTZ;
    d3d9.hasNativeShadowMap = Passes(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D16);
    // Needs both colour render textures and D16 depth textures, so hasRenderToTexture has to be
    // set before this line.
    caps.supportsRenderTextureFormat[3] = caps.hasRenderToTexture && d3d9.hasNativeShadowMap;
    caps.hasMultiSample = true;
}

void FillD3D9Caps(GraphicsCaps& caps)
{
    const D3D9Context& context = GetD3D9Context();
    D3D9DeviceCaps& d3d9 = GetD3D9DeviceCaps();
    // Clears results from an earlier call. Without a D3D object the function then returns with
    // default device caps and leaves the caller's caps untouched.
    d3d9 = D3D9DeviceCaps();
    if (context.d3d == nullptr)
        return;
    context.d3d->GetDeviceCaps(context.adapter, context.deviceType, &d3d9.d3dCaps);
    // Refers to the stored caps and isn't a copy, so d3d9 must not be reset again while d is in
    // use.
    const D3DCAPS9& d = d3d9.d3dCaps;
    d3d9.hasHardwareTL = (d.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0;
    d3d9.vertexShaderVersion = d.VertexShaderVersion & 0xFFFF;
    d3d9.rasterCaps = d.RasterCaps;
    D3DADAPTER_IDENTIFIER9 id = {};
    context.d3d->GetAdapterIdentifier(context.adapter, 0, &id);
    FillIdentity(caps, id);

    // Highest supported interval: 0 if ONE is missing, 1 if only ONE is offered, 2 if both are.
    // TWO without ONE still gives 0.
    caps.maxVSyncCount = (d.PresentationIntervals & D3DPRESENT_INTERVAL_ONE) == 0   ? 0
                         : (d.PresentationIntervals & D3DPRESENT_INTERVAL_TWO) == 0 ? 1
                                                                                    : 2;
    // Both the two- and four-component half float types must be present; either one alone isn't
    // enough.
    caps.hasHalfFloatVertex = (d.DeclTypes & (D3DDTCAPS_FLOAT16_2 | D3DDTCAPS_FLOAT16_4)) ==
                              (D3DDTCAPS_FLOAT16_2 | D3DDTCAPS_FLOAT16_4);
    caps.needsBGRAVertexColors = true;
    // Without hardware transform and lighting the reported limit is ignored and 8 is used; with
    // it, 8 is the ceiling.
    caps.maxLights = d3d9.hasHardwareTL ? std::min(int(d.MaxActiveLights), 8) : 8;
    caps.maxTextureSize = int(std::min(d.MaxTextureWidth, d.MaxTextureHeight));
    caps.maxRenderTextureSize = caps.maxTextureSize;
    caps.maxCubeMapSize = caps.maxTextureSize;
    caps.has3DTexture = (d.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP) != 0;
    caps.maxTexUnits = int(d.MaxSimultaneousTextures);
    caps.maxTexImageUnits = 16;
    caps.maxTexCoords = std::min(int(d.MaxSimultaneousTextures), 8);
    caps.hasVertexTextures = d3d9.vertexShaderVersion >= 0x300 &&
                             Passes(D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, D3DFMT_R16F);
    caps.hasAnisoFilter = (d.RasterCaps & D3DPRASTERCAPS_ANISOTROPY) != 0;
    caps.maxAnisoLevel = caps.hasAnisoFilter ? int(d.MaxAnisotropy) : 1;
    caps.hasMipLevelBias = (d.RasterCaps & D3DPRASTERCAPS_MIPMAPLODBIAS) != 0;
    FillFormats(caps, d3d9);
    caps.hasInstancing = false;
    caps.hasBlendSquare =
        (d.SrcBlendCaps & D3DPBLENDCAPS_SRCCOLOR) != 0 && (d.DestBlendCaps & D3DPBLENDCAPS_DESTCOLOR) != 0;
    caps.hasSeparateAlphaBlend = (d.PrimitiveMiscCaps & D3DPMISCCAPS_SEPARATEALPHABLEND) != 0;
    caps.hasBlendSub = (d.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) != 0;
    caps.hasBlendMinMax = caps.hasBlendSub;
    caps.hasAutoMipMapGeneration = (d.Caps2 & D3DCAPS2_CANAUTOGENMIPMAP) != 0;
    FillRenderTargets(caps, d3d9);

    const std::uint32_t version[2] = {std::uint32_t(id.DriverVersion >> 32), std::uint32_t(id.DriverVersion)};
    ApplyD3D9VendorWorkarounds(caps, caps.vendorID, version);
    caps.shaderLevel = (d.PixelShaderVersion & 0xFFFF) < 0x300 ? 20 : 30;
    // Copied only now so that these flags carry the workarounds' changes and not the raw probe
    // results.
    caps.hasSampleableDepth = d3d9.hasNativeDepthTexture;
    caps.hasSampleableDepthStencil = d3d9.hasStencilInDepthTexture;
    caps.hasNativeShadowMaps = d3d9.hasNativeShadowMap;
    PrintConsole("    Caps:     Shader=%i DepthRT=%i NativeDepth=%i NativeShadow=%i DF16=%i INTZ=%i RAWZ=%i NULL=%i "
                 "RESZ=%i SlowINTZ=%i\n",
                 caps.shaderLevel, int(caps.supportsRenderTextureFormat[1]), int(d3d9.hasNativeDepthTexture),
                 int(d3d9.hasNativeShadowMap), int(d3d9.hasDF16), int(d3d9.hasINTZ), int(d3d9.hasRAWZ),
                 int(d3d9.hasNULL), int(d3d9.hasRESZ), int(d3d9.slowINTZ));
}
