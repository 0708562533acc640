/*
 * Declares the Direct3D 9 constants, structures and abstract interfaces that a back end and an
 * implementation of the runtime share. Control starts at the creation function, which yields an
 * IDirect3D9; that object answers capability questions and creates the device, and the device
 * creates resources, takes state and draws. The objects derive from ID3DUnknown, so their lifetime
 * is a matter of references. The set and order of virtual methods are this header's own, so
 * callers and implementations must both be built against these declarations. Apart from two small
 * constexpr helpers there is no executable code.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "Runtime/GfxDevice/D3DPlatformBasics.h"

// The Direct3D 9 runtime as interfaces of our own, shaped by what the back end calls. The runtime
// is loaded by name ("d3d9.dll", D3DLibraryLoader.h); on this system none is installed unless a
// test installs the recording one, so the back end's creator fails cleanly.

typedef std::uint32_t D3DFORMAT;
constexpr std::uint32_t MakeD3DFourCC(char a, char b, char c, char d)
{
    // The first character lands in the lowest byte: 'D', 'X', 'T', '1' gives 0x31545844. Going
    // through uint8_t stops a negative char from sign-extending over the other bytes, and widening
    // before the shift keeps the top byte out of signed overflow.
    return std::uint32_t(std::uint8_t(a)) | (std::uint32_t(std::uint8_t(b)) << 8) |
           (std::uint32_t(std::uint8_t(c)) << 16) | (std::uint32_t(std::uint8_t(d)) << 24);
}
// The enumeration has a fixed 32-bit base, so four-character codes fit beside the small numbers
// and convert to D3DFORMAT without a cast. Channel names run from the most significant bits down:
// A8R8G8B8 is stored as B, G, R, A in little-endian memory.
enum : D3DFORMAT
{
    D3DFMT_UNKNOWN = 0,
    D3DFMT_R8G8B8 = 20,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_R5G6B5 = 23,
    D3DFMT_X1R5G5B5 = 24,
    D3DFMT_A1R5G5B5 = 25,
    D3DFMT_A4R4G4B4 = 26,
    D3DFMT_A8 = 28,
    D3DFMT_A8R3G3B2 = 29,
    D3DFMT_X4R4G4B4 = 30,
    D3DFMT_A2B10G10R10 = 31,
    D3DFMT_A8B8G8R8 = 32,
    D3DFMT_A2R10G10B10 = 35,
    D3DFMT_A16B16G16R16 = 36,
    D3DFMT_L8 = 50,
    D3DFMT_A8L8 = 51,
    D3DFMT_D16_LOCKABLE = 70,
    D3DFMT_D32 = 71,
    D3DFMT_D15S1 = 73,
    D3DFMT_D24S8 = 75,
    D3DFMT_D24X8 = 77,
    D3DFMT_D24X4S4 = 79,
    D3DFMT_D16 = 80,
    D3DFMT_L16 = 81,
    // An index buffer format rather than a pixel format; it is what CreateIndexBuffer and
    // DrawIndexedPrimitiveUP take. Sixteen bits reach vertex 65535 before any base vertex is
    // added.
    D3DFMT_INDEX16 = 101,
    D3DFMT_R16F = 111,
    D3DFMT_G16R16F = 112,
    D3DFMT_A16B16G16R16F = 113,
    D3DFMT_R32F = 114,
    D3DFMT_G32R32F = 115,
    D3DFMT_A32B32G32R32F = 116,
    D3DFMT_DXT1 = MakeD3DFourCC('D', 'X', 'T', '1'),
    D3DFMT_DXT3 = MakeD3DFourCC('D', 'X', 'T', '3'),
    D3DFMT_DXT5 = MakeD3DFourCC('D', 'X', 'T', '5'),
    // These codes are driver extensions rather than standard formats, so a device has to be asked
    // about them with CheckDeviceFormat before use.
    kD3D9FormatINTZ = MakeD3DFourCC('I', 'N', 'T', 'Z'),
    kD3D9FormatRAWZ = MakeD3DFourCC('R', 'A', 'W', 'Z'),
    kD3D9FormatDF16 = MakeD3DFourCC('D', 'F', '1', '6'),
    kD3D9FormatNULL = MakeD3DFourCC('N', 'U', 'L', 'L'),
    kD3D9FormatRESZ = MakeD3DFourCC('R', 'E', 'S', 'Z'),
};

typedef std::uint32_t D3DDEVTYPE;
constexpr D3DDEVTYPE D3DDEVTYPE_HAL = 1;
constexpr D3DDEVTYPE D3DDEVTYPE_REF = 2;

typedef std::uint32_t D3DMULTISAMPLE_TYPE;
constexpr D3DMULTISAMPLE_TYPE D3DMULTISAMPLE_NONE = 0;
// With this type the sample arrangement is picked by a quality level, which must be below the
// count returned by CheckDeviceMultiSampleType. Values from 2 up are plain sample counts, which is
// why the type is an integer.
constexpr D3DMULTISAMPLE_TYPE D3DMULTISAMPLE_NONMASKABLE = 1;

typedef std::uint32_t D3DRESOURCETYPE;
constexpr D3DRESOURCETYPE D3DRTYPE_SURFACE = 1;
constexpr D3DRESOURCETYPE D3DRTYPE_TEXTURE = 3;

typedef std::uint32_t D3DTEXTUREFILTERTYPE;
// As a mip filter, NONE turns mipmapping off and the sampler reads the top level.
constexpr D3DTEXTUREFILTERTYPE D3DTEXF_NONE = 0;
constexpr D3DTEXTUREFILTERTYPE D3DTEXF_POINT = 1;
constexpr D3DTEXTUREFILTERTYPE D3DTEXF_LINEAR = 2;

typedef std::uint32_t D3DQUERYTYPE;
// The result size depends on the kind: an event yields a 32-bit boolean, a timestamp and its
// frequency 64-bit integers. Ticks divided by the frequency give seconds.
constexpr D3DQUERYTYPE D3DQUERYTYPE_EVENT = 8;
constexpr D3DQUERYTYPE D3DQUERYTYPE_TIMESTAMP = 10;
constexpr D3DQUERYTYPE D3DQUERYTYPE_TIMESTAMPFREQ = 12;

typedef std::uint32_t D3DRENDERSTATETYPE;
// Each value travels as a 32-bit integer, but fog start, end and density, point size and both
// depth biases are floats whose bits must be copied, not converted: 1.0f is passed as 0x3F800000.
// The list is not in numeric order, so look for an existing number before adding one.
enum : D3DRENDERSTATETYPE
{
    D3DRS_ZENABLE = 7,
    D3DRS_FILLMODE = 8,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_FOGENABLE = 28,
    D3DRS_FOGCOLOR = 34,
    D3DRS_FOGTABLEMODE = 35,
    D3DRS_FOGSTART = 36,
    D3DRS_FOGEND = 37,
    D3DRS_FOGDENSITY = 38,
    D3DRS_SPECULARENABLE = 29,
    D3DRS_TEXTUREFACTOR = 60,
    D3DRS_LIGHTING = 137,
    D3DRS_AMBIENT = 139,
    D3DRS_COLORVERTEX = 141,
    D3DRS_LOCALVIEWER = 142,
    D3DRS_POINTSIZE = 154,
    D3DRS_NORMALIZENORMALS = 143,
    D3DRS_DIFFUSEMATERIALSOURCE = 145,
    D3DRS_SPECULARMATERIALSOURCE = 146,
    D3DRS_AMBIENTMATERIALSOURCE = 147,
    D3DRS_EMISSIVEMATERIALSOURCE = 148,
    D3DRS_STENCILENABLE = 52,
    D3DRS_STENCILFAIL = 53,
    D3DRS_STENCILZFAIL = 54,
    D3DRS_STENCILPASS = 55,
    D3DRS_STENCILFUNC = 56,
    D3DRS_STENCILREF = 57,
    D3DRS_STENCILMASK = 58,
    D3DRS_STENCILWRITEMASK = 59,
    // A mask with red 1, green 2, blue 4 and alpha 8, so 15 writes the full colour and 0 writes
    // none.
    D3DRS_COLORWRITEENABLE = 168,
    D3DRS_BLENDOP = 171,
    D3DRS_SCISSORTESTENABLE = 174,
    D3DRS_SLOPESCALEDEPTHBIAS = 175,
    // While this is off, the ordinary stencil states serve both windings and the CCW states below
    // have no effect. Reference and masks have no CCW twin, so both faces share them.
    D3DRS_TWOSIDEDSTENCILMODE = 185,
    D3DRS_CCW_STENCILFAIL = 186,
    D3DRS_CCW_STENCILZFAIL = 187,
    D3DRS_CCW_STENCILPASS = 188,
    D3DRS_CCW_STENCILFUNC = 189,
    D3DRS_SRGBWRITEENABLE = 194,
    D3DRS_DEPTHBIAS = 195,
    // While this is off, alpha is blended with the colour factors and operation, and the three
    // alpha states below are ignored.
    D3DRS_SEPARATEALPHABLENDENABLE = 206,
    D3DRS_SRCBLENDALPHA = 207,
    D3DRS_DESTBLENDALPHA = 208,
    D3DRS_BLENDOPALPHA = 209,
};
constexpr std::uint32_t D3DZB_TRUE = 1;
constexpr std::uint32_t D3DFOG_NONE = 0;
constexpr std::uint32_t D3DFOG_EXP = 1;
constexpr std::uint32_t D3DFOG_EXP2 = 2;
constexpr std::uint32_t D3DFOG_LINEAR = 3;
// Factors start at 1, so a zeroed value is not a valid factor. The matching capability bit is 1 <<
// (factor - 1): SRCCOLOR is 3 and its bit is 0x4, DESTCOLOR is 9 and its bit is 0x100.
enum : std::uint32_t
{
    D3DBLEND_ZERO = 1,
    D3DBLEND_ONE = 2,
    D3DBLEND_SRCCOLOR = 3,
    D3DBLEND_INVSRCCOLOR = 4,
    D3DBLEND_SRCALPHA = 5,
    D3DBLEND_INVSRCALPHA = 6,
    D3DBLEND_DESTALPHA = 7,
    D3DBLEND_INVDESTALPHA = 8,
    D3DBLEND_DESTCOLOR = 9,
    D3DBLEND_INVDESTCOLOR = 10,
    D3DBLEND_SRCALPHASAT = 11,
};
enum : std::uint32_t
{
    D3DBLENDOP_ADD = 1,
    D3DBLENDOP_SUBTRACT = 2,
    D3DBLENDOP_REVSUBTRACT = 3,
    D3DBLENDOP_MIN = 4,
    D3DBLENDOP_MAX = 5,
};
// Subtracting one leaves three flags: less is 1, equal is 2, greater is 4. LESSEQUAL is 4, and 4 -
// 1 = 3 = less | equal. ALWAYS is 8, which gives 7.
enum : std::uint32_t
{
    D3DCMP_NEVER = 1,
    D3DCMP_LESS = 2,
    D3DCMP_EQUAL = 3,
    D3DCMP_LESSEQUAL = 4,
    D3DCMP_GREATER = 5,
    D3DCMP_NOTEQUAL = 6,
    D3DCMP_GREATEREQUAL = 7,
    D3DCMP_ALWAYS = 8,
};
// The SAT forms clamp while INCR and DECR wrap: with eight stencil bits, 255 stays 255 under
// INCRSAT but becomes 0 under INCR.
enum : std::uint32_t
{
    D3DSTENCILOP_KEEP = 1,
    D3DSTENCILOP_ZERO = 2,
    D3DSTENCILOP_REPLACE = 3,
    D3DSTENCILOP_INCRSAT = 4,
    D3DSTENCILOP_DECRSAT = 5,
    D3DSTENCILOP_INVERT = 6,
    D3DSTENCILOP_INCR = 7,
    D3DSTENCILOP_DECR = 8,
};
// The name says which winding is thrown away, not which is front. Two-sided stencil needs NONE, or
// one of the faces never reaches the stencil test.
constexpr std::uint32_t D3DCULL_NONE = 1;
constexpr std::uint32_t D3DCULL_CW = 2;
constexpr std::uint32_t D3DCULL_CCW = 3;
constexpr std::uint32_t D3DFILL_WIREFRAME = 2;
constexpr std::uint32_t D3DFILL_SOLID = 3;
constexpr std::uint32_t D3DPRASTERCAPS_SCISSORTEST = 0x1000000;
constexpr std::uint32_t D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS = 0x2000000;
constexpr std::uint32_t D3DPRASTERCAPS_DEPTHBIAS = 0x4000000;

// The rectangle is in pixels of the render target and must lie inside it; the depth range lies
// within 0 to 1.
struct D3DVIEWPORT9
{
    std::uint32_t X, Y, Width, Height;
    float MinZ, MaxZ;
};

// Handed to the creation function, which returns null when the runtime does not accept the
// version.
constexpr std::uint32_t D3D_SDK_VERSION = 32;
constexpr std::uint32_t D3DUSAGE_RENDERTARGET = 0x1;
constexpr std::uint32_t D3DUSAGE_DEPTHSTENCIL = 0x2;
constexpr std::uint32_t D3DUSAGE_AUTOGENMIPMAP = 0x400;
// Back buffer contents are undefined after Present with this effect, so each frame must redraw
// what it shows. Multisampled back buffers require it.
constexpr std::uint32_t D3DSWAPEFFECT_DISCARD = 1;
constexpr std::uint32_t D3DPRESENT_INTERVAL_DEFAULT = 0;
constexpr std::uint32_t D3DPRESENT_INTERVAL_ONE = 0x1;
constexpr std::uint32_t D3DPRESENT_INTERVAL_TWO = 0x2;
constexpr std::uint32_t D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;
// Without this flag the runtime may switch the calling thread's x87 unit to single precision,
// which changes the results of double arithmetic elsewhere on that thread.
constexpr std::uint32_t D3DCREATE_FPU_PRESERVE = 0x2;
constexpr std::uint32_t D3DCREATE_MULTITHREADED = 0x4;
// Exactly one of the software, hardware and mixed flags must be given at device creation. Hardware
// processing needs D3DDEVCAPS_HWTRANSFORMANDLIGHT in DevCaps.
constexpr std::uint32_t D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr std::uint32_t D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
constexpr std::uint32_t D3DCREATE_MIXED_VERTEXPROCESSING = 0x80;
constexpr std::uint32_t D3DDEVCAPS_HWTRANSFORMANDLIGHT = 0x10000;

constexpr HRESULT D3D_OK = S_OK;
// A success code, since bit 31 is clear, yet different from D3D_OK. A comparison with D3D_OK
// treats it as a failure, while a severity test lets it through; it means the texture works but
// its mipmaps will not be generated.
constexpr HRESULT D3DOK_NOAUTOGEN = HRESULT(0x0876086Fu);
constexpr HRESULT D3DERR_WRONGTEXTUREFORMAT = HRESULT(0x88760818u);
constexpr HRESULT D3DERR_UNSUPPORTEDCOLOROPERATION = HRESULT(0x88760819u);
constexpr HRESULT D3DERR_UNSUPPORTEDCOLORARG = HRESULT(0x8876081Au);
constexpr HRESULT D3DERR_UNSUPPORTEDALPHAOPERATION = HRESULT(0x8876081Bu);
constexpr HRESULT D3DERR_UNSUPPORTEDALPHAARG = HRESULT(0x8876081Cu);
constexpr HRESULT D3DERR_TOOMANYOPERATIONS = HRESULT(0x8876081Du);
constexpr HRESULT D3DERR_CONFLICTINGTEXTUREFILTER = HRESULT(0x8876081Eu);
constexpr HRESULT D3DERR_UNSUPPORTEDFACTORVALUE = HRESULT(0x8876081Fu);
constexpr HRESULT D3DERR_CONFLICTINGRENDERSTATE = HRESULT(0x88760821u);
constexpr HRESULT D3DERR_UNSUPPORTEDTEXTUREFILTER = HRESULT(0x88760822u);
constexpr HRESULT D3DERR_CONFLICTINGTEXTUREPALETTE = HRESULT(0x88760826u);
constexpr HRESULT D3DERR_DRIVERINTERNALERROR = HRESULT(0x88760827u);
constexpr HRESULT D3DERR_NOTFOUND = HRESULT(0x88760866u);
constexpr HRESULT D3DERR_MOREDATA = HRESULT(0x88760867u);
// A lost device cannot be restored yet, so the caller waits and asks TestCooperativeLevel again.
// The next code, DEVICENOTRESET, means Reset may now be tried.
constexpr HRESULT D3DERR_DEVICELOST = HRESULT(0x88760868u);
constexpr HRESULT D3DERR_DEVICENOTRESET = HRESULT(0x88760869u);
constexpr HRESULT D3DERR_NOTAVAILABLE = HRESULT(0x8876086Au);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = HRESULT(0x8876017Cu);
constexpr HRESULT D3DERR_INVALIDDEVICE = HRESULT(0x8876086Bu);
constexpr HRESULT D3DERR_INVALIDCALL = HRESULT(0x8876086Cu);
constexpr HRESULT D3DERR_DRIVERINVALIDCALL = HRESULT(0x8876086Du);
constexpr HRESULT D3DERR_WASSTILLDRAWING = HRESULT(0x8876021Cu);

struct D3DDISPLAYMODE
{
    std::uint32_t Width;
    std::uint32_t Height;
    std::uint32_t RefreshRate;
    D3DFORMAT Format;
};

// CreateDevice and Reset take this by non-const pointer and may fill fields in, for example a zero
// width or height from the window's client area in windowed mode. The boolean fields are four
// bytes wide, not C++ bool. The full-screen refresh rate must be 0 when windowed.
struct D3DPRESENT_PARAMETERS
{
    std::uint32_t BackBufferWidth;
    std::uint32_t BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    std::uint32_t BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    std::uint32_t MultiSampleQuality;
    std::uint32_t SwapEffect;
    void* hDeviceWindow;
    std::int32_t Windowed;
    std::int32_t EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    std::uint32_t Flags;
    std::uint32_t FullScreen_RefreshRateInHz;
    std::uint32_t PresentationInterval;
};

struct D3DADAPTER_IDENTIFIER9
{
    char Driver[512];
    char Description[512];
    char DeviceName[32];
    // Four 16-bit parts, the most significant first: version 6.14.10.1000 is 0x0006000E000A03E8.
    std::uint64_t DriverVersion;
    std::uint32_t VendorId;
    std::uint32_t DeviceId;
};

// The capability fields the back end reads.
struct D3DCAPS9
{
    D3DDEVTYPE DeviceType;
    std::uint32_t AdapterOrdinal;
    std::uint32_t Caps2;
    std::uint32_t PresentationIntervals;
    std::uint32_t DevCaps;
    std::uint32_t PrimitiveMiscCaps;
    std::uint32_t RasterCaps;
    std::uint32_t SrcBlendCaps;
    std::uint32_t DestBlendCaps;
    std::uint32_t TextureCaps;
    std::uint32_t TextureFilterCaps;
    std::uint32_t MaxTextureWidth;
    std::uint32_t MaxTextureHeight;
    std::uint32_t MaxAnisotropy;
    std::uint32_t StencilCaps;
    std::uint32_t TextureOpCaps;
    std::uint32_t MaxTextureBlendStages;
    std::uint32_t MaxSimultaneousTextures;
    std::uint32_t VertexProcessingCaps;
    std::uint32_t MaxActiveLights;
    std::uint32_t MaxStreams;
    // Versions hold the major number in bits 8 to 15 and the minor in bits 0 to 7, under a prefix
    // that differs by stage: 3.0 is 0xFFFE0300 for vertex shaders and 0xFFFF0300 for pixel
    // shaders. Compare values with the same prefix, or mask it off first.
    std::uint32_t VertexShaderVersion;
    std::uint32_t PixelShaderVersion;
    std::uint32_t NumSimultaneousRTs;
    std::uint32_t DeclTypes;
};
// A capability bit has meaning just for its own field: 0x100 appears below for declaration types,
// vertex processing, texture, blend and stencil capabilities. Testing it against the wrong field
// compiles and gives a wrong answer.
constexpr std::uint32_t D3DDTCAPS_FLOAT16_2 = 0x100;
constexpr std::uint32_t D3DVTXPCAPS_TEXGEN_SPHEREMAP = 0x100;
constexpr std::uint32_t D3DDTCAPS_FLOAT16_4 = 0x200;
// Read together with the conditional bit below. POW2 clear means sizes are unrestricted; both set
// means other sizes work under limits such as clamped addressing and no mipmaps; POW2 alone means
// powers of two are required.
constexpr std::uint32_t D3DPTEXTURECAPS_POW2 = 0x2;
constexpr std::uint32_t D3DPTEXTURECAPS_NONPOW2CONDITIONAL = 0x100;
constexpr std::uint32_t D3DPTEXTURECAPS_VOLUMEMAP = 0x2000;
constexpr std::uint32_t D3DPTEXTURECAPS_MIPMAP = 0x4000;
constexpr std::uint32_t D3DPTEXTURECAPS_MIPVOLUMEMAP = 0x8000;
constexpr std::uint32_t D3DPTEXTURECAPS_MIPCUBEMAP = 0x10000;
constexpr std::uint32_t D3DPRASTERCAPS_MIPMAPLODBIAS = 0x2000;
constexpr std::uint32_t D3DPRASTERCAPS_ANISOTROPY = 0x20000;
constexpr std::uint32_t D3DPBLENDCAPS_SRCCOLOR = 0x4;
constexpr std::uint32_t D3DPBLENDCAPS_DESTCOLOR = 0x100;
constexpr std::uint32_t D3DPMISCCAPS_BLENDOP = 0x800;
constexpr std::uint32_t D3DPMISCCAPS_SEPARATEALPHABLEND = 0x20000;
constexpr std::uint32_t D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING = 0x80000;
constexpr std::uint32_t D3DSTENCILCAPS_TWOSIDED = 0x100;
constexpr std::uint32_t D3DCAPS2_CANAUTOGENMIPMAP = 0x40000000;
// The QUERY bits go into the usage argument of CheckDeviceFormat to ask a question; they are not
// usages for creating a texture.
constexpr std::uint32_t D3DUSAGE_QUERY_SRGBREAD = 0x10000;
constexpr std::uint32_t D3DUSAGE_QUERY_SRGBWRITE = 0x40000;
constexpr std::uint32_t D3DUSAGE_QUERY_VERTEXTEXTURE = 0x100000;

struct D3DSURFACE_DESC
{
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    std::uint32_t Usage;
    std::uint32_t Pool;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    std::uint32_t MultiSampleQuality;
    std::uint32_t Width;
    std::uint32_t Height;
};

// The right and bottom edges are exclusive, so the width is right - left: 0 to 64 covers 64
// pixels.
struct D3DRECT9
{
    std::int32_t left, top, right, bottom;
};

// Texture stages of the fixed-function pixel pipeline.
typedef std::uint32_t D3DTEXTURESTAGESTATETYPE;
// The ARG0 states supply the third operand, which is read by three-operand operations such as
// MULTIPLYADD and LERP. A stage whose COLOROP is DISABLE also ends the chain, so later stages have
// no effect.
enum : D3DTEXTURESTAGESTATETYPE
{
    D3DTSS_COLOROP = 1,
    D3DTSS_COLORARG1 = 2,
    D3DTSS_COLORARG2 = 3,
    D3DTSS_ALPHAOP = 4,
    D3DTSS_ALPHAARG1 = 5,
    D3DTSS_ALPHAARG2 = 6,
    D3DTSS_TEXCOORDINDEX = 11,
    D3DTSS_TEXTURETRANSFORMFLAGS = 24,
    D3DTSS_COLORARG0 = 26,
    D3DTSS_ALPHAARG0 = 27,
};
// MULTIPLYADD computes Arg0 + Arg1 * Arg2 and LERP computes Arg0 * Arg1 + (1 - Arg0) * Arg2, so
// Arg0 is the weight of Arg1. ADDSIGNED subtracts 0.5 from the sum, and the 2X and 4X forms scale
// the result.
enum : std::uint32_t
{
    D3DTOP_DISABLE = 1,
    D3DTOP_SELECTARG1 = 2,
    D3DTOP_MODULATE = 4,
    D3DTOP_MODULATE2X = 5,
    D3DTOP_MODULATE4X = 6,
    D3DTOP_ADD = 7,
    D3DTOP_ADDSIGNED = 8,
    D3DTOP_ADDSIGNED2X = 9,
    D3DTOP_SUBTRACT = 10,
    D3DTOP_DOTPRODUCT3 = 24,
    D3DTOP_MULTIPLYADD = 25,
    D3DTOP_LERP = 26,
};
// The TextureOpCaps bit of a texture operation.
constexpr std::uint32_t D3DTexOpCap(std::uint32_t op)
{
    // Operations are numbered from 1, so MODULATE (4) maps to 0x8 and LERP (26) to 0x2000000.
    // Passing 0 would wrap the subtraction and make the shift undefined; op must be 1 to 32.
    return 1u << (op - 1);
}
// The low values choose the source and the last two are modifiers to OR in: TEXTURE | COMPLEMENT
// is 0x12 and reads one minus the texture. In stage 0, CURRENT means the diffuse colour because no
// earlier stage exists.
enum : std::uint32_t
{
    D3DTA_DIFFUSE = 0,
    D3DTA_CURRENT = 1,
    D3DTA_TEXTURE = 2,
    D3DTA_TFACTOR = 3,
    D3DTA_COMPLEMENT = 0x10,
    D3DTA_ALPHAREPLICATE = 0x20,
};
// The generation mode sits in the upper half and the coordinate set index in the lower, so both
// share one value: camera-space position with index 1 is 0x20001.
enum : std::uint32_t
{
    D3DTSS_TCI_PASSTHRU = 0,
    D3DTSS_TCI_CAMERASPACENORMAL = 0x10000,
    D3DTSS_TCI_CAMERASPACEPOSITION = 0x20000,
    D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR = 0x30000,
    D3DTSS_TCI_SPHEREMAP = 0x40000,
};
// PROJECTED is combined with a count and divides by the last counted component: 0x103 transforms
// to three components and divides the first two by the third.
enum : std::uint32_t
{
    D3DTTFF_DISABLE = 0,
    D3DTTFF_COUNT2 = 2,
    D3DTTFF_COUNT3 = 3,
    D3DTTFF_COUNT4 = 4,
    D3DTTFF_PROJECTED = 0x100,
};

// Transforms, lights and material of the fixed-function vertex pipeline.
typedef std::uint32_t D3DTRANSFORMSTATETYPE;
enum : D3DTRANSFORMSTATETYPE
{
    D3DTS_VIEW = 2,
    D3DTS_PROJECTION = 3,
    // Later stages follow by addition, so stage 3 uses 16 + 3 = 19.
    D3DTS_TEXTURE0 = 16,
    D3DTS_WORLD = 256,
};
// The fixed-function pipeline multiplies row vectors from the left, so translation sits in the
// fourth row, m[3][0] to m[3][2].
struct D3DMATRIX
{
    float m[4][4];
};
struct D3DCOLORVALUE
{
    float r, g, b, a;
};
struct D3DVECTOR
{
    float x, y, z;
};
// Ambient comes before Specular here but after it in D3DLIGHT9, which matters when either
// structure is filled by position.
struct D3DMATERIAL9
{
    D3DCOLORVALUE Diffuse, Ambient, Specular, Emissive;
    float Power;
};
enum : std::uint32_t
{
    D3DLIGHT_POINT = 1,
    D3DLIGHT_SPOT = 2,
    D3DLIGHT_DIRECTIONAL = 3,
};
struct D3DLIGHT9
{
    std::uint32_t Type;
    D3DCOLORVALUE Diffuse, Specular, Ambient;
    D3DVECTOR Position, Direction;
    // Attenuation is 1 / (A0 + A1 * d + A2 * d * d): with 1, 0 and 0.25 at distance 2 it is 1 / (1
    // + 1) = 0.5. Beyond Range the light has no effect. Theta and Phi are the full inner and outer
    // cone angles of a spot light, in radians.
    float Range, Falloff, Attenuation0, Attenuation1, Attenuation2, Theta, Phi;
};
enum : std::uint32_t
{
    D3DMCS_MATERIAL = 0,
    D3DMCS_COLOR1 = 1,
};

class IDirect3DSurface9;
class IDirect3DResource9 : public ID3DUnknown
{
};
// The common base lets SetTexture accept 2D, cube and volume textures through one parameter.
class IDirect3DBaseTexture9 : public IDirect3DResource9
{
};
struct D3DLOCKED_RECT
{
    // The distance in bytes between rows, which may exceed the packed width, so rows must be
    // stepped by it. For block-compressed formats a row is a row of blocks: 64 pixels of DXT1 are
    // 16 blocks of 8 bytes, at least 128.
    std::int32_t Pitch;
    void* pBits;
};
class IDirect3DTexture9 : public IDirect3DBaseTexture9
{
public:
    // A null rectangle locks the whole level.
    virtual HRESULT LockRect(std::uint32_t level, D3DLOCKED_RECT* locked, const D3DRECT9* rect,
                             std::uint32_t flags) = 0;
    virtual HRESULT UnlockRect(std::uint32_t level) = 0;
    // The level's surface, with a reference the caller releases.
    virtual HRESULT GetSurfaceLevel(std::uint32_t level, IDirect3DSurface9** surface) = 0;
};
typedef std::uint32_t D3DCUBEMAP_FACES;
// Faces run +X, -X, +Y, -Y, +Z, -Z, so a loop from this value to NEGATIVE_Z visits the six of
// them.
constexpr D3DCUBEMAP_FACES D3DCUBEMAP_FACE_POSITIVE_X = 0;
constexpr D3DCUBEMAP_FACES D3DCUBEMAP_FACE_NEGATIVE_Z = 5;
class IDirect3DCubeTexture9 : public IDirect3DBaseTexture9
{
public:
    virtual HRESULT LockRect(D3DCUBEMAP_FACES face, std::uint32_t level, D3DLOCKED_RECT* locked, const D3DRECT9* rect,
                             std::uint32_t flags) = 0;
    virtual HRESULT UnlockRect(D3DCUBEMAP_FACES face, std::uint32_t level) = 0;
    virtual HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, std::uint32_t level, IDirect3DSurface9** surface) = 0;
};
struct D3DLOCKED_BOX
{
    std::int32_t RowPitch;
    // The distance in bytes between depth slices. The row y of slice z starts at pBits + z *
    // SlicePitch + y * RowPitch.
    std::int32_t SlicePitch;
    void* pBits;
};
class IDirect3DVolumeTexture9 : public IDirect3DBaseTexture9
{
public:
    // Only whole levels are locked (a null box).
    virtual HRESULT LockBox(std::uint32_t level, D3DLOCKED_BOX* locked, const void* box, std::uint32_t flags) = 0;
    virtual HRESULT UnlockBox(std::uint32_t level) = 0;
};
// DEFAULT resources must be released before Reset can succeed, while MANAGED ones are restored by
// the runtime. SYSTEMMEM resources survive too but cannot be drawn with; they serve for uploads
// and for reading back.
constexpr std::uint32_t D3DPOOL_DEFAULT = 0;
constexpr std::uint32_t D3DPOOL_MANAGED = 1;
constexpr std::uint32_t D3DPOOL_SYSTEMMEM = 2;
typedef std::uint32_t D3DSAMPLERSTATETYPE;
enum : D3DSAMPLERSTATETYPE
{
    D3DSAMP_ADDRESSU = 1,
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_ADDRESSW = 3,
    D3DSAMP_MAGFILTER = 5,
    D3DSAMP_MINFILTER = 6,
    D3DSAMP_MIPFILTER = 7,
    // Another float passed as raw bits in an integer, like the depth bias render states.
    D3DSAMP_MIPMAPLODBIAS = 8,
    D3DSAMP_MAXANISOTROPY = 10,
    D3DSAMP_SRGBTEXTURE = 11,
};
constexpr std::uint32_t D3DTADDRESS_WRAP = 1;
constexpr std::uint32_t D3DTADDRESS_CLAMP = 3;
constexpr std::uint32_t D3DTEXF_ANISOTROPIC = 3;
constexpr std::uint32_t D3DPTFILTERCAPS_MAGFANISOTROPIC = 0x4000000;
// Vertex texture samplers follow from this index in SetTexture and SetSamplerState, apart from the
// pixel samplers that start at 0.
constexpr std::uint32_t D3DVERTEXTEXTURESAMPLER0 = 257;

class IDirect3DSurface9 : public IDirect3DResource9
{
public:
    virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
    // A null rectangle locks the whole surface.
    virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const D3DRECT9* rect, std::uint32_t flags) = 0;
    virtual HRESULT UnlockRect() = 0;
};
constexpr std::uint32_t D3DISSUE_END = 1;
// Asks for queued commands to be submitted. A loop that polls without it can wait on a query that
// is still sitting in the command buffer.
constexpr std::uint32_t D3DGETDATA_FLUSH = 1;
class IDirect3DQuery9 : public ID3DUnknown
{
public:
    virtual HRESULT Issue(std::uint32_t flags) = 0;
    // S_FALSE while the GPU has not reached the query.
    virtual HRESULT GetData(void* data, std::uint32_t size, std::uint32_t flags) = 0;
};

constexpr std::uint32_t D3DCLEAR_TARGET = 0x1;
constexpr std::uint32_t D3DCLEAR_ZBUFFER = 0x2;
constexpr std::uint32_t D3DCLEAR_STENCIL = 0x4;
// Packed as alpha, red, green, blue from the top byte down: opaque red is 0xFFFF0000.
typedef std::uint32_t D3DCOLOR;

class IDirect3DVertexShader9 : public ID3DUnknown
{
};
class IDirect3DPixelShader9 : public ID3DUnknown
{
};

// The shader assembler's result and error texts.
class ID3DXBuffer : public ID3DUnknown
{
public:
    // The memory belongs to the buffer object, so the tokens or error text must be used or copied
    // before the last reference is released.
    virtual void* GetBufferPointer() = 0;
    virtual std::uint32_t GetBufferSize() = 0;
};
constexpr std::uint32_t D3DXSHADER_SKIPVALIDATION = 0x2;
// The assembler of the platform's shader kit, loaded by name from "d3dx9_43.dll".
typedef HRESULT (*D3DXAssembleShaderFunction)(const char* text, std::uint32_t length, const void* defines,
                                              void* include, std::uint32_t flags, ID3DXBuffer** shader,
                                              ID3DXBuffer** errors);

typedef std::uint32_t D3DPRIMITIVETYPE;
// Draw calls take primitive counts, not vertex counts: 12 vertices make 4 triangles as a list but
// 12 - 2 = 10 as a strip.
enum : D3DPRIMITIVETYPE
{
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
};

constexpr std::uint32_t D3DUSAGE_WRITEONLY = 0x8;
constexpr std::uint32_t D3DUSAGE_DYNAMIC = 0x200;
constexpr std::uint32_t D3DLOCK_READONLY = 0x10;
// NOOVERWRITE promises not to touch data the GPU may still read, and DISCARD gives up the old
// contents for fresh memory. Both are meant for DYNAMIC buffers: append with the first, then use
// the second when the buffer is full, and the CPU need not wait.
constexpr std::uint32_t D3DLOCK_NOOVERWRITE = 0x1000;
constexpr std::uint32_t D3DLOCK_DISCARD = 0x2000;
// Offset and size 0 lock the whole buffer.
class IDirect3DVertexBuffer9 : public IDirect3DResource9
{
public:
    virtual HRESULT Lock(std::uint32_t offset, std::uint32_t size, void** data, std::uint32_t flags) = 0;
    virtual HRESULT Unlock() = 0;
};
class IDirect3DIndexBuffer9 : public IDirect3DResource9
{
public:
    virtual HRESULT Lock(std::uint32_t offset, std::uint32_t size, void** data, std::uint32_t flags) = 0;
    virtual HRESULT Unlock() = 0;
};

// Offset is in bytes within one vertex of the stream. Usage and UsageIndex together are what a
// vertex shader input is matched on, so one pair must not occur twice in a declaration.
struct D3DVERTEXELEMENT9
{
    std::uint16_t Stream;
    std::uint16_t Offset;
    std::uint8_t Type;
    std::uint8_t Method;
    std::uint8_t Usage;
    std::uint8_t UsageIndex;
};
enum : std::uint8_t
{
    D3DDECLTYPE_FLOAT1 = 0,
    D3DDECLTYPE_FLOAT2 = 1,
    D3DDECLTYPE_FLOAT3 = 2,
    D3DDECLTYPE_FLOAT4 = 3,
    // Four bytes in D3DCOLOR order, which the shader receives as red, green, blue and alpha scaled
    // to 0 to 1. The FLOAT16 types below depend on bits in DeclTypes.
    D3DDECLTYPE_D3DCOLOR = 4,
    D3DDECLTYPE_FLOAT16_2 = 15,
    D3DDECLTYPE_FLOAT16_4 = 16,
    D3DDECLTYPE_UNUSED = 17,
};
constexpr std::uint8_t D3DDECLMETHOD_DEFAULT = 0;
enum : std::uint8_t
{
    D3DDECLUSAGE_POSITION = 0,
    D3DDECLUSAGE_NORMAL = 3,
    D3DDECLUSAGE_TEXCOORD = 5,
    D3DDECLUSAGE_TANGENT = 6,
    D3DDECLUSAGE_COLOR = 10,
};
// The element that ends a declaration.
constexpr D3DVERTEXELEMENT9 kD3DDeclEnd = {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0};
class IDirect3DVertexDeclaration9 : public ID3DUnknown
{
};

class IDirect3DDevice9 : public ID3DUnknown
{
public:
    // No element count is passed, so the array has to finish with kD3DDeclEnd; without it the
    // runtime would read past the end.
    virtual HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                            IDirect3DVertexDeclaration9** declaration) = 0;
    virtual HRESULT CreateVertexBuffer(std::uint32_t length, std::uint32_t usage, std::uint32_t fvf, std::uint32_t pool,
                                       IDirect3DVertexBuffer9** buffer, void* sharedHandle) = 0;
    virtual HRESULT CreateIndexBuffer(std::uint32_t length, std::uint32_t usage, D3DFORMAT format, std::uint32_t pool,
                                      IDirect3DIndexBuffer9** buffer, void* sharedHandle) = 0;
    // Zero levels asks for the full chain down to one pixel: a 256 by 256 texture gets 9 levels.
    virtual HRESULT CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t usage,
                                  D3DFORMAT format, std::uint32_t pool, IDirect3DTexture9** texture,
                                  void* sharedHandle) = 0;
    virtual HRESULT CreateCubeTexture(std::uint32_t edge, std::uint32_t levels, std::uint32_t usage, D3DFORMAT format,
                                      std::uint32_t pool, IDirect3DCubeTexture9** texture, void* sharedHandle) = 0;
    virtual HRESULT CreateVolumeTexture(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                                        std::uint32_t levels, std::uint32_t usage, D3DFORMAT format, std::uint32_t pool,
                                        IDirect3DVolumeTexture9** texture, void* sharedHandle) = 0;
    virtual HRESULT SetTexture(std::uint32_t sampler, IDirect3DBaseTexture9* texture) = 0;
    virtual HRESULT SetSamplerState(std::uint32_t sampler, D3DSAMPLERSTATETYPE type, std::uint32_t value) = 0;
    // The token stream carries its own end marker, so no length is passed and a truncated stream
    // would be read past its end.
    virtual HRESULT CreateVertexShader(const std::uint32_t* tokens, IDirect3DVertexShader9** shader) = 0;
    virtual HRESULT CreatePixelShader(const std::uint32_t* tokens, IDirect3DPixelShader9** shader) = 0;
    virtual HRESULT TestCooperativeLevel() = 0;
    // Lost and default-pool resources are the caller's concern: release those resources first, and
    // set device state again afterwards, because a successful reset returns it to the defaults.
    virtual HRESULT Reset(D3DPRESENT_PARAMETERS* params) = 0;
    virtual HRESULT Present(const D3DRECT9* source, const D3DRECT9* dest, void* window, const void* dirty) = 0;
    // Adds a reference to the returned surface. One that is not released keeps the back buffer
    // alive and makes a later Reset fail.
    virtual HRESULT GetRenderTarget(std::uint32_t index, IDirect3DSurface9** surface) = 0;
    // Setting target 0 also resets the viewport to the full new surface, so a custom viewport must
    // be set after this call. Target 0 cannot be null, while higher indices accept null to unbind.
    virtual HRESULT SetRenderTarget(std::uint32_t index, IDirect3DSurface9* surface) = 0;
    virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) = 0;
    virtual HRESULT CreateRenderTarget(std::uint32_t width, std::uint32_t height, D3DFORMAT format,
                                       D3DMULTISAMPLE_TYPE samples, std::uint32_t quality, std::int32_t lockable,
                                       IDirect3DSurface9** surface, void* sharedHandle) = 0;
    virtual HRESULT CreateDepthStencilSurface(std::uint32_t width, std::uint32_t height, D3DFORMAT format,
                                              D3DMULTISAMPLE_TYPE samples, std::uint32_t quality,
                                              std::int32_t discard, IDirect3DSurface9** surface,
                                              void* sharedHandle) = 0;
    virtual HRESULT StretchRect(IDirect3DSurface9* source, const D3DRECT9* sourceRect, IDirect3DSurface9* dest,
                                const D3DRECT9* destRect, D3DTEXTUREFILTERTYPE filter) = 0;
    // Draw calls belong between this and EndScene, and the two must be paired, without nesting.
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, std::uint32_t value) = 0;
    virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, std::uint32_t* value) = 0;
    virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
    // The rectangle takes effect while D3DRS_SCISSORTESTENABLE is on; setting it does not turn the
    // test on.
    virtual HRESULT SetScissorRect(const D3DRECT9* rect) = 0;
    // With no rectangles the whole viewport is cleared, not the whole surface, so the viewport
    // must be set beforehand. Depth or stencil flags need a bound surface that has those parts.
    virtual HRESULT Clear(std::uint32_t rectCount, const D3DRECT9* rects, std::uint32_t flags, D3DCOLOR color,
                          float depth, std::uint32_t stencil) = 0;
    // Both first and count are in registers of four floats: a 4 by 4 matrix is count 4 and reads
    // 16 floats.
    virtual HRESULT SetVertexShaderConstantF(std::uint32_t first, const float* values, std::uint32_t count) = 0;
    virtual HRESULT SetPixelShaderConstantF(std::uint32_t first, const float* values, std::uint32_t count) = 0;
    // With a null query only says whether the kind exists.
    virtual HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) = 0;
    virtual HRESULT SetTextureStageState(std::uint32_t stage, D3DTEXTURESTAGESTATETYPE type, std::uint32_t value) = 0;
    // A null shader returns this stage to the fixed-function pipeline, where transforms, lights
    // and material apply.
    virtual HRESULT SetVertexShader(IDirect3DVertexShader9* shader) = 0;
    virtual HRESULT SetPixelShader(IDirect3DPixelShader9* shader) = 0;
    virtual HRESULT SetVertexShaderConstantI(std::uint32_t first, const int* values, std::uint32_t count) = 0;
    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) = 0;
    virtual HRESULT SetMaterial(const D3DMATERIAL9* material) = 0;
    virtual HRESULT SetLight(std::uint32_t index, const D3DLIGHT9* light) = 0;
    virtual HRESULT LightEnable(std::uint32_t index, std::int32_t enable) = 0;
    // Surfaces for reading rendered pixels back.
    virtual HRESULT CreateOffscreenPlainSurface(std::uint32_t width, std::uint32_t height, D3DFORMAT format,
                                                std::uint32_t pool, IDirect3DSurface9** surface,
                                                void* sharedHandle) = 0;
    // The destination must be a SYSTEMMEM surface of the same size and format, and the source must
    // not be multisampled. Reading the result makes the CPU wait until the GPU has finished with
    // it.
    virtual HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) = 0;
    // Geometry and draws.
    virtual HRESULT SetStreamSource(std::uint32_t stream, IDirect3DVertexBuffer9* buffer, std::uint32_t offset,
                                    std::uint32_t stride) = 0;
    virtual HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) = 0;
    virtual HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) = 0;
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, std::uint32_t startVertex, std::uint32_t primitiveCount) = 0;
    // The base vertex is added to each index, so index 5 with base 100 fetches vertex 105. The
    // minimum vertex and count describe the range of indices used, before that addition.
    virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, std::int32_t baseVertex, std::uint32_t minVertex,
                                         std::uint32_t vertexCount, std::uint32_t startIndex,
                                         std::uint32_t primitiveCount) = 0;
    // Vertices come straight from the caller's memory. Stream 0 is unbound afterwards, so a later
    // buffered draw must set its stream source again; the indexed form also clears the index
    // buffer.
    virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, std::uint32_t primitiveCount, const void* vertices,
                                    std::uint32_t stride) = 0;
    virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, std::uint32_t minVertex, std::uint32_t vertexCount,
                                           std::uint32_t primitiveCount, const void* indices, D3DFORMAT indexFormat,
                                           const void* vertices, std::uint32_t stride) = 0;
    // Switching is possible on a device created with mixed vertex processing.
    virtual HRESULT SetSoftwareVertexProcessing(std::int32_t software) = 0;
};

class IDirect3D9 : public ID3DUnknown
{
public:
    virtual std::uint32_t GetAdapterCount() = 0;
    virtual HRESULT GetAdapterIdentifier(std::uint32_t adapter, std::uint32_t flags, D3DADAPTER_IDENTIFIER9* id) = 0;
    virtual std::uint32_t GetAdapterModeCount(std::uint32_t adapter, D3DFORMAT format) = 0;
    // The index must be below GetAdapterModeCount for the same adapter and format, as modes are
    // numbered separately for each format.
    virtual HRESULT EnumAdapterModes(std::uint32_t adapter, D3DFORMAT format, std::uint32_t index,
                                     D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT GetAdapterDisplayMode(std::uint32_t adapter, D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT CheckDeviceType(std::uint32_t adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                    D3DFORMAT backBufferFormat, std::int32_t windowed) = 0;
    // The adapter format is that of the display mode, and the last argument is the format being
    // asked about. A query for generated mipmaps can return D3DOK_NOAUTOGEN, which also counts as
    // success.
    virtual HRESULT CheckDeviceFormat(std::uint32_t adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                      std::uint32_t usage, D3DRESOURCETYPE resourceType, D3DFORMAT format) = 0;
    virtual HRESULT CheckDeviceMultiSampleType(std::uint32_t adapter, D3DDEVTYPE type, D3DFORMAT format,
                                               std::int32_t windowed, D3DMULTISAMPLE_TYPE samples,
                                               std::uint32_t* qualityLevels) = 0;
    // Being supported singly is not enough: a colour and a depth format can each pass
    // CheckDeviceFormat and still not work as a pair.
    virtual HRESULT CheckDepthStencilMatch(std::uint32_t adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                           D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) = 0;
    virtual HRESULT GetDeviceCaps(std::uint32_t adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
    virtual HRESULT CreateDevice(std::uint32_t adapter, D3DDEVTYPE type, void* window, std::uint32_t flags,
                                 D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) = 0;
};

// Takes D3D_SDK_VERSION and returns null on failure rather than an HRESULT. The caller owns the
// returned reference.
typedef IDirect3D9* (*Direct3DCreate9Function)(std::uint32_t sdkVersion);
