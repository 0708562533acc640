/*
 * Fills a GraphicsCaps from the current Direct3D 11 device. FillD3D11Caps drives the work: it
 * reads the adapter description for names, IDs and memory, then reduces the device's feature level
 * to an index from 0 to 5. That index picks limits from tables and switches features on, while the
 * remaining answers come from probing the device through the static helpers. One result, the
 * Adreno flag, is also kept in a file-level static that other code reads through a getter, so it
 * holds its real value only after the fill has run.
 */
#include "Runtime/GfxDevice/D3D11/D3D11Caps.h"

#include <cstring>
#include <string>

#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

// Stays false until FillD3D11Caps gets past its device check, and is recomputed on each such call.
static bool sAdreno3xxLevel9 = false;

bool IsD3D11Adreno3xxLevel9()
{
    return sAdreno3xxLevel9;
}

// The result indexes the six-entry tables in FillD3D11Caps and is compared with the minimum levels
// there, so it must stay within 0 to 5 and rise with capability. Adding a level means extending
// those tables as well.
int D3D11FeatureLevelIndex(unsigned level)
{
    switch (level)
    {
    case D3D_FEATURE_LEVEL_9_2: return 1;
    case D3D_FEATURE_LEVEL_9_3: return 2;
    case D3D_FEATURE_LEVEL_10_0: return 3;
    case D3D_FEATURE_LEVEL_10_1: return 4;
    case D3D_FEATURE_LEVEL_11_0: return 5;
    default: return 0;
    }
}

// Linear search by ID; an ID not in the table is printed in hex, so 0x1234 gives "Unknown
// (ID=1234)".
EngineString D3D11VendorName(unsigned vendorID)
{
    static const struct
    {
        unsigned id;
        const char* name;
    } kVendors[] = {
        {0x0000, "REFERENCE"}, {0x3D3D, "3dLabs"}, {0x102B, "Matrox"}, {0x5333, "S3"}, {0x1039, "SIS"},
        {0x18CA, "XGI"}, {0x8086, "Intel"}, {0x1002, "ATI"}, {0x10DE, "NVIDIA"}, {0x1023, "Trident"},
        {0x104A, "Imagination Technologies"}, {0x1106, "VIA/S3"}, {0x121A, "3dfx"}, {0x1AB8, "Parallels"},
        {0x1414, "Microsoft"}, {0x15AD, "VMWare"}, {0x4D4F4351, "Qualcomm"}, {0x4144564E, "NVIDIA"},
    };
    for (const auto& vendor : kVendors)
        if (vendor.id == vendorID)
            return EngineString(vendor.name);
    return FormatString("Unknown (ID=%x)", vendorID);
}

// UTF-16 to UTF-8, cut to fit 1024 bytes.
static EngineString Utf8FromUtf16(const char16_t* text, std::size_t capacity)
{
    std::string out;
    // Stops at the terminator or at capacity, so a description that fills its whole array is still
    // read within bounds.
    for (std::size_t i = 0; i < capacity && text[i] != 0; ++i)
    {
        std::uint32_t c = text[i];
        // Joins a surrogate pair into one code point: D83D DE00 becomes 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. The ++i in the next line consumes the low half, and the i + 1 test
        // keeps the look-ahead inside the array.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < capacity && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (std::uint32_t(text[++i]) - 0xDC00);
        char bytes[4];
        int count;
        if (c < 0x80)
            bytes[0] = char(c), count = 1;
        else if (c < 0x800)
            bytes[0] = char(0xC0 | (c >> 6)), bytes[1] = char(0x80 | (c & 0x3F)), count = 2;
        else if (c < 0x10000)
            bytes[0] = char(0xE0 | (c >> 12)), bytes[1] = char(0x80 | ((c >> 6) & 0x3F)),
            bytes[2] = char(0x80 | (c & 0x3F)), count = 3;
        else
            bytes[0] = char(0xF0 | (c >> 18)), bytes[1] = char(0x80 | ((c >> 12) & 0x3F)),
            bytes[2] = char(0x80 | ((c >> 6) & 0x3F)), bytes[3] = char(0x80 | (c & 0x3F)), count = 4;
        // Checked before appending, so a character that doesn't fit is dropped whole and the text
        // never ends in a partial sequence. The limit of 1023 leaves one byte for the terminator.
        if (out.size() + std::size_t(count) > 1023)
            break;
        out.append(bytes, std::size_t(count));
    }
    return EngineString(out.c_str());
}

static bool AdapterDescription(ID3D11Device* device, DXGI_ADAPTER_DESC& desc)
{
    // Cleared first so that when the adapter can't be reached the caller still reads an empty
    // name, zero IDs and zero memory.
    std::memset(&desc, 0, sizeof(desc));
    void* dxgiDevice = nullptr;
    if (FAILED(device->QueryInterface(kIID_IDXGIDevice, &dxgiDevice)) || dxgiDevice == nullptr)
        return false;
    void* adapter = nullptr;
    bool found = false;
    // QueryInterface and GetParent each hand back a reference, so both objects are released here
    // once the description has been copied out.
    if (SUCCEEDED(static_cast<IDXGIDevice*>(dxgiDevice)->GetParent(kIID_IDXGIAdapter, &adapter)) && adapter != nullptr)
    {
        found = SUCCEEDED(static_cast<IDXGIAdapter*>(adapter)->GetDesc(&desc));
        static_cast<IDXGIAdapter*>(adapter)->Release();
    }
    static_cast<IDXGIDevice*>(dxgiDevice)->Release();
    return found;
}

// Tests support by creating a real query and releasing it at once.
static bool CanCreateQuery(ID3D11Device* device, D3D11_QUERY kind)
{
    D3D11_QUERY_DESC desc = {kind, 0};
    ID3D11Query* query = nullptr;
    if (FAILED(device->CreateQuery(&desc, &query)) || query == nullptr)
        return false;
    query->Release();
    return true;
}

// Bit n of the result stands for n samples, so support for 2 and 4 samples gives 0x14. Single
// sampling is not recorded, and a failed check counts as unsupported.
static unsigned SampleMask(ID3D11Device* device, DXGI_FORMAT format)
{
    unsigned mask = 0;
    for (unsigned samples = 2; samples <= 8; samples *= 2)
    {
        std::uint32_t levels = 0;
        if (SUCCEEDED(device->CheckMultisampleQualityLevels(format, samples, &levels)) && levels > 0)
            mask |= 1u << samples;
    }
    return mask;
}

// The lowest feature-level index each render-texture format needs (-1: never; 7 and 9 are left
// as they are).
static const int kRenderTextureMinimumLevel[kRenderTextureFormatCount] = {
    0, 3, 2, 3, -1, -1, -1, -2, 3, -2, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0,
};

void FillD3D11Caps(GraphicsCaps& caps)
{
    ID3D11Device* device = GetD3D11Device();
    // Without a device, caps and the Adreno flag keep their previous contents.
    if (device == nullptr)
        return;
    DXGI_ADAPTER_DESC desc;
    AdapterDescription(device, desc);
    caps.rendererString = Utf8FromUtf16(desc.Description, sizeof(desc.Description) / sizeof(desc.Description[0]));
    caps.vendorString = D3D11VendorName(desc.VendorId);
    caps.vendorID = int(desc.VendorId);
    caps.rendererID = int(desc.DeviceId);
    caps.driverVersionString = EngineString();
    caps.driverLibraryString = EngineString();

    const D3D_FEATURE_LEVEL level = device->GetFeatureLevel();
    const int index = D3D11FeatureLevelIndex(level);
    caps.d3d11.d3d11FeatureLevel = index;
    // The feature level holds its major and minor numbers in adjacent hex digits: 0x9300 gives 9.3
    // and 0xB000 gives 11.0.
    caps.fixedVersionString = FormatString("Direct3D 11.0 [level %i.%i]", int((level >> 12) & 0xF), int((level >> 8) & 0xF));
    caps.videoMemoryMB = float(desc.DedicatedVideoMemory >> 20);

    PrintConsole("Direct3D:\n");
    PrintConsole("    Version:  %s\n", caps.fixedVersionString.c_str());
    PrintConsole("    Renderer: %s (ID=0x%x)\n", caps.rendererString.c_str(), unsigned(caps.rendererID));
    PrintConsole("    Vendor:   %s\n", caps.vendorString.c_str());
    PrintConsole("    VRAM:     %i MB\n", int(caps.videoMemoryMB));

    caps.maxVSyncCount = 4;
    caps.maxLights = 8;
    caps.maxTexUnits = 16;
    caps.maxTexImageUnits = 16;
    caps.maxTexCoords = 8;
    caps.has3DTexture = caps.hasAnisoFilter = caps.hasMipLevelBias = caps.hasMultiSample = true;
    caps.hasAutoMipMapGeneration = caps.hasBlendSquare = caps.hasBlendSub = caps.hasBlendMinMax = true;
    caps.hasS3TCCompression = caps.hasSRGBReadWrite = caps.hasRenderToTexture = caps.hasStencil = true;
    caps.hasRenderTargetStencil = caps.hasTwoSidedStencil = true;
    // In terms of feature levels, index 1 is 9_2, 2 is 9_3, 3 is 10_0 and 5 is 11_0.
    caps.hasSeparateAlphaBlend = index > 0;
    caps.hasInstancing = index >= 2;
    caps.hasComputeShaders = index >= 5;
    caps.hasRenderToCubemap = index >= 3;
    caps.npot = index >= 3 ? 2 : 1;
    caps.npotRenderTextures = caps.npot;
    caps.needsBGRAVertexColors = false;

    // Each table has one entry per feature-level index. Level 9_3, index 2, gives 4096 textures, 4
    // render targets and shader level 20.
    static const int kTextureSize[6] = {2048, 2048, 4096, 8192, 8192, 16384};
    static const int kCubeSize[6] = {512, 512, 4096, 8192, 8192, 16384};
    static const int kAniso[6] = {2, 16, 16, 16, 16, 16};
    static const int kMRTs[6] = {1, 1, 4, 4, 4, 4};
    static const int kShaderLevel[6] = {20, 20, 20, 40, 41, 50};
    caps.maxTextureSize = caps.maxRenderTextureSize = kTextureSize[index];
    caps.maxCubeMapSize = kCubeSize[index];
    caps.maxAnisoLevel = kAniso[index];

    caps.hasBlendLogicOps = false;
    // The options are queried only when the revision-1 device exists; otherwise logic ops stay
    // off.
    if (GetD3D11Device1() != nullptr)
    {
        D3D11_FEATURE_DATA_D3D11_OPTIONS options = {};
        caps.hasBlendLogicOps = SUCCEEDED(device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS, &options, sizeof(options))) &&
                                options.OutputMergerLogicOp != 0;
    }
    // Formats 6 and 7 need index 2 or higher. Format 0 and those above 15 are not written here.
    for (int format = 1; format <= 15 && format < kTextureFormatCount; ++format)
        caps.supportsTextureFormat[format] = !(index < 2 && (format == 6 || format == 7));
    for (int format = 0; format < kRenderTextureFormatCount; ++format)
        if (kRenderTextureMinimumLevel[format] != -2)
            caps.supportsRenderTextureFormat[format] = kRenderTextureMinimumLevel[format] >= 0 &&
                                                       index >= kRenderTextureMinimumLevel[format];
    // These three read the table filled by the loop above, so they must come after it.
    caps.hasSampleableDepth = caps.supportsRenderTextureFormat[1];
    caps.hasSampleableDepthStencil = caps.supportsRenderTextureFormat[1];
    caps.hasNativeShadowMaps = caps.supportsRenderTextureFormat[3];
    caps.d3d11.msaaSampleCountsRGBA8 = SampleMask(device, DXGI_FORMAT_R8G8B8A8_UNORM);
    caps.d3d11.msaaSampleCountsRGBA8SRGB = SampleMask(device, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    caps.d3d11.msaaSampleCountsR16 = SampleMask(device, DXGI_FORMAT_R16_TYPELESS);
    // Both kinds are needed: the disjoint query supplies the clock frequency and tells whether the
    // timestamps can be compared.
    caps.hasTimerQuery = CanCreateQuery(device, D3D11_QUERY_TIMESTAMP) && CanCreateQuery(device, D3D11_QUERY_TIMESTAMP_DISJOINT);
    caps.maxMRTs = kMRTs[index] < 4 ? kMRTs[index] : 4;
    caps.shaderLevel = kShaderLevel[index];
    caps.noCubeRenderTextureMipMaps = index < 3;
    caps.noVolumeRenderTextureMipMaps = index < 3;
    // Matches on the adapter name, so rendererString must be set by now. The same GPU at index 3
    // or above leaves the flag false.
    sAdreno3xxLevel9 = index < 3 && std::strstr(caps.rendererString.c_str(), "Adreno 3") != nullptr;
    IDXGIFactory2* factory2 = GetDXGIFactory2();
    caps.hasStereo = factory2 != nullptr && factory2->IsWindowedStereoEnabled() != 0;
    D3D11_FEATURE_DATA_D3D11_OPTIONS1 options1 = {};
    if (FAILED(device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS1, &options1, sizeof(options1))))
        options1.TiledResourcesTier = 0;
    // Tiled textures are made and filled through the revision-2 device and context only.
    if (GetD3D11Device2() == nullptr || GetD3D11Context2() == nullptr)
        options1.TiledResourcesTier = 0;
    // Tiers above 2 are reported as 2.
    caps.sparseTextureTier = options1.TiledResourcesTier == 0 ? 0 : options1.TiledResourcesTier == 1 ? 1 : 2;
}
