#pragma once

#include <vector>

#include "Runtime/GfxDevice/D3D9/D3D9Api.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDevice;
struct D3DLibrary;

// The Direct3D 9 back end's platform objects, one set per process: the loaded library, the
// Direct3D object, the device, its presentation parameters and the four surfaces that stand for
// the back buffer. Everything here runs on the thread that holds the real device; no locks.

// A usable combination of display format, back-buffer format and windowing.
struct D3D9DeviceCombo
{
    D3DFORMAT adapterFormat = D3DFMT_UNKNOWN;
    D3DFORMAT backBufferFormat = D3DFMT_UNKNOWN;
    std::uint32_t windowed = 0;
    std::uint32_t presentationIntervals = 0;
    std::vector<D3DFORMAT> depthStencilFormats; // in preference order
    std::vector<int> sampleCounts;              // ascending, 0 first
};

// The back end's render surface record. `format` is a render-texture format for colour surfaces
// and the depth kind (0 none, 1 16-bit, 2 24-bit) for depth surfaces.
struct RenderSurfaceD3D9 : RenderSurfaceBase
{
    IDirect3DBaseTexture9* m_Texture = nullptr;
    IDirect3DSurface9* m_Surface = nullptr;
    int format = 0;
    int dim = 2;

    RenderSurfaceD3D9()
    {
        textureID = TextureID();
        width = height = samples = 0;
        createFlags = 0;
        colorSurface = false;
        backBuffer = false;
    }
};

struct D3D9Context
{
    D3DLibrary* library = nullptr;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    void* deviceWindow = nullptr;
    std::uint32_t adapter = 0;
    D3DDEVTYPE deviceType = D3DDEVTYPE_HAL;
    D3DDISPLAYMODE desktopMode = {};
    D3DPRESENT_PARAMETERS presentParams = {};
    std::vector<D3D9DeviceCombo> combos;
    D3DFORMAT firstAdapterFormat = D3DFMT_X8R8G8B8;
    bool renderOffscreen = false;
    bool mixedVertexProcessing = false;
    bool wasWindowed = true;
    RenderSurfaceD3D9 realBackBuffer;
    RenderSurfaceD3D9 backBufferColor;
    RenderSurfaceD3D9 resolveColor;
    RenderSurfaceD3D9 backBufferDepth;
    // Render-target binding state.
    bool depthBound = true;
    D3DFORMAT boundDepthFormat = D3DFMT_D16;
};
D3D9Context& GetD3D9Context();

// The Direct3D 9 section of the capabilities (filled by FillD3D9Caps with the shared record).
struct D3D9DeviceCaps
{
    D3DCAPS9 d3dCaps = {};
    bool hasHardwareTL = true;
    std::uint32_t vertexShaderVersion = 0x300;
    std::uint32_t rasterCaps = 0;
    bool textureFormatSupport[15] = {};
    bool hasA8Texture = false, hasL8Texture = false, hasA8L8Texture = false, hasL16Texture = false;
    bool hasDF16 = false, hasINTZ = false, hasRAWZ = false, hasNULL = false, hasRESZ = false;
    bool slowINTZ = false;
    bool hasNativeDepthTexture = false;
    bool hasStencilInDepthTexture = false;
    bool hasNativeShadowMap = false;
    bool hasBuggyRenderToCubemap = false;
    bool hasBuggyFullscreenAA = false;
};
D3D9DeviceCaps& GetD3D9DeviceCaps();

IDirect3DDevice9* GetD3DDevice();
IDirect3D9* GetD3DObject();
D3DFORMAT GetD3DAdapterFormat();

// Loads the library, makes the Direct3D object and enumerates the usable combinations.
bool InitializeD3D(D3DDEVTYPE deviceType);
void CleanupD3D();

// Makes the device, or resets it for a new mode. The out values (bytes per pixel of the back
// buffer, the desktop and the depth format, and the chosen samples) start as 4, 4, 4 and 0.
bool InitializeOrResetD3DDevice(GfxDevice* device, void* window, int backBufferWidth, int backBufferHeight,
                                int renderWidth, int renderHeight, int refreshRate, bool fullscreen, int vSyncCount,
                                int antiAliasing, int* outColorBytes, int* outDesktopBytes, int* outDepthBytes,
                                int* outSamples);
void CleanupD3DDevice();
void CreateBackBufferSurfaces(GfxDevice* device);
// Releases the native objects of the four back-buffer surfaces (before a reset).
void ReleaseD3D9BackBufferSurfaces();
void BlitOffscreenBackBuffer();

// The presentation parameters chosen from the combinations for a request (no device needed).
struct D3D9PresentChoice
{
    D3DFORMAT backBufferFormat = D3DFMT_UNKNOWN;
    D3DFORMAT depthFormat = D3DFMT_D16;
    std::uint32_t presentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    int sampleCount = 0;
};
D3D9PresentChoice ChooseD3D9PresentParameters(const std::vector<D3D9DeviceCombo>& combos, D3DFORMAT desktopFormat,
                                              bool windowed, int vSyncCount, int antiAliasing, int renderWidth,
                                              int renderHeight);

// Format helpers.
const char* D3D9ErrorString(HRESULT result);
int GetD3D9FormatBitsPerPixel(D3DFORMAT format);
int GetD3D9StencilBits(D3DFORMAT format);
D3DMULTISAMPLE_TYPE SampleCountToMultisampleType(int samples);
struct D3D9TextureAndSurface
{
    IDirect3DBaseTexture9* texture = nullptr;
    IDirect3DSurface9* surface = nullptr;
};
D3D9TextureAndSurface CreateD3D9DepthStencilSurface(IDirect3DDevice9* device, int width, int height, D3DFORMAT format,
                                                    D3DMULTISAMPLE_TYPE multisampleType, std::uint32_t quality,
                                                    bool discard);
// The native objects of a colour record (a render target, or a texture entered into the texture
// table under the record's ID); false, with the failure logged, when they could not be made.
bool CreateNativeColorSurface(RenderSurfaceD3D9& surface);
// Releases the surface's native texture and surface, taking them out of the allocation records;
// a surface still bound gives way to the back buffer first.
void ReleaseNativeSurface(RenderSurfaceD3D9& surface);

// Where the device tells native plugins about its start (0), shut-down (1), and the two sides of
// a reset (2 before, 3 after). Renderer kind 1 is Direct3D 9.
typedef void (*D3D9DeviceEventSink)(void* nativeDevice, int rendererKind, int eventType);
void SetD3D9DeviceEventSink(D3D9DeviceEventSink sink);
void SendD3D9DeviceEvent(int eventType);
