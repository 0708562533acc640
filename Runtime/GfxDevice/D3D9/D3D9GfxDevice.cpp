/*
 * Drives one Direct3D 9 device and records what was last sent, so that repeated settings are not
 * sent again. InvalidateState fills those records with values ordinary calls do not match, which
 * is needed whenever the device's own state may have changed, as after a reset. A frame runs
 * through BeginFrame, EndFrame and PresentFrame, and a present that finds the device lost sets
 * m_DeviceLost. HandleInvalidState is the way back: it releases resources, tries the reset and
 * invalidates the records. The free functions for loss, reset and constant caches reach the object
 * through sRealDevice.
 */
#include "Runtime/GfxDevice/D3D9/D3D9GfxDevice.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include <cstdio>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/GfxDevice/D3D9/D3D9Caps.h"
#include "Runtime/GfxDevice/D3D9/D3D9Context.h"
#include "Runtime/GfxDevice/D3D9/D3D9RenderSurfaces.h"
#include "Runtime/GfxDevice/D3D9/D3D9TextureCombiners.h"
#include "Runtime/GfxDevice/D3D9/D3D9VBO.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureIdMap.h"

// Set by the constructor; the destructor clears it only if it still names that object, so
// destroying an older device does not hide a newer one.
static D3D9GfxDevice* sRealDevice = nullptr;
// Has to be set before CreateD3D9GfxDevice runs, or the device is initialised with a null window
// and a size of zero.
static D3D9WindowQuery sWindowQuery = nullptr;

void SetD3D9WindowQuery(D3D9WindowQuery query)
{
    sWindowQuery = query;
}

D3D9GfxDevice* GetRealD3D9GfxDevice()
{
    return sRealDevice;
}

// CreateD3D9GfxDevice runs this before InitializeOrResetD3DDevice, so the Direct3D device may not
// exist yet; InvalidateState checks for that.
D3D9GfxDevice::D3D9GfxDevice()
{
    m_Renderer = kGfxRendererD3D9;
    m_GLConventions = false;
    m_UsesHalfTexelOffset = true;
    m_MaxBufferedFrames = 1;
    sRealDevice = this;
    InitializeTextureIdMap();
    for (SamplerBinding& sampler : m_Samplers)
        sampler = {TextureID(), 0.0f};
    for (GfxVertexLight& light : m_FFState.lights)
        light = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, 0.0f, 0.0f, 0.0f, 1};
    m_Projection.SetIdentity();
    m_BackBufferColor = ::GetBackBufferColorSurface();
    m_BackBufferDepth = ::GetBackBufferDepthSurface();
    InvalidateState();
    ResetFrameStats();
}

D3D9ConstantCache* GetD3D9VertexConstantCache()
{
    return sRealDevice != nullptr ? &sRealDevice->VertexConstants() : nullptr;
}

D3D9ConstantCache* GetD3D9PixelConstantCache()
{
    return sRealDevice != nullptr ? &sRealDevice->PixelConstants() : nullptr;
}

void D3D9GfxDevice::InvalidateState()
{
    ResetFixedFunctionVertexState();
    // -1 differs from 0 as well, so even DisableFog sends its state once after this.
    m_Fog.mode = -1;
    for (float& channel : m_Fog.color)
        channel = -1.0f;
    m_Fog.start = m_Fog.end = m_Fog.density = -1.0f;
    m_State.Invalidate();
    // The id -1 and the huge bias make SetTexture see a difference in both parts on its next call
    // for the unit.
    for (SamplerBinding& sampler : m_Samplers)
        sampler = {TextureID(-1), 1000000.0f};
    m_CurrentBlend = nullptr;
    m_CurrentDepth = nullptr;
    m_CurrentStencil = nullptr;
    m_CurrentRaster = nullptr;
    // The records are cleared in any case, but an absent or lost device gets none of these calls.
    if (IDirect3DDevice9* device = GetD3DDevice(); device != nullptr && !m_DeviceLost)
    {
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        UpdateCullTable();
        if (GetD3D9Context().mixedVertexProcessing)
            device->SetSoftwareVertexProcessing(0);
        // The view direction for highlights is taken per vertex, as the generated shader does with
        // its VIEW value.
        device->SetRenderState(D3DRS_LOCALVIEWER, 1);
    }
    m_ProgramParamIndices[kShaderVertex] = m_ProgramParamIndices[kShaderFragment] = &m_DefaultParamIndices;
    m_Immediate.Clear();
    m_VertexConstants.Invalidate();
    m_PixelConstants.Invalidate();
}

// Render and sampler states are 32-bit integers, and Direct3D 9 takes float settings as their raw
// bits: 1.0f is sent as 0x3F800000, not as 1.
static std::uint32_t FloatBits(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Input order is red, green, blue, alpha, and the packed order is alpha, red, green, blue: opaque
// red (1, 0, 0, 1) becomes 0xFFFF0000.
static D3DCOLOR ToD3DColor(const float* color)
{
    return (D3DCOLOR(NormalizedFloatToByte(color[3])) << 24) | (D3DCOLOR(NormalizedFloatToByte(color[0])) << 16) |
           (D3DCOLOR(NormalizedFloatToByte(color[1])) << 8) | D3DCOLOR(NormalizedFloatToByte(color[2]));
}

void D3D9GfxDevice::SetTexture(ShaderType stage, int unit, int, TextureID texture, TextureDimension, float mipBias)
{
    // The unit count in the key only grows here: binding unit 2 raises a count of 1 to 3, and
    // binding unit 0 afterwards leaves it at 3.
    if (unit >= 0 && unit < FFVertexState::kMaxUnits && D3D9FFKey::UnitCount(m_FFKey) < unit + 1)
        D3D9FFKey::SetUnitCount(m_FFKey, unit + 1);
    const int kind = int(stage);
    if ((kind != 1 && kind != 2) || unit < 0 || unit >= (kind == 1 ? kVertexSamplers : kPixelSamplers))
        return;
    // One array serves both stages, with the pixel units first and the vertex units behind them.
    SamplerBinding& cached = m_Samplers[kind == 1 ? kPixelSamplers + unit : unit];
    // The id is recorded only when the bind succeeded, so a failed one is tried again on the next
    // call.
    if (texture != cached.texture && m_Textures.BindTexture(kind, unit, texture))
        cached.texture = texture;
    // Infinity and NaN are no bias at all.
    std::uint32_t bits = FloatBits(mipBias);
    // An exponent field of all ones marks infinity and NaN. NaN never compares equal to the
    // record, so without this test it would be sent on each call.
    if ((bits & 0x7F800000u) == 0x7F800000u || mipBias == cached.mipBias)
        return;
    if (kind == 2 && gGraphicsCaps.hasMipLevelBias && GetD3DDevice() != nullptr)
    {
        GetD3DDevice()->SetSamplerState(std::uint32_t(unit), D3DSAMP_MIPMAPLODBIAS, bits);
        cached.mipBias = mipBias;
    }
}

// Clears the record but not the device's binding, so the next SetTexture with this id goes through
// BindTexture again.
void D3D9GfxDevice::ForgetSamplersOf(TextureID texture)
{
    for (SamplerBinding& sampler : m_Samplers)
        if (sampler.texture == texture)
            sampler = {TextureID(-1), 1000000.0f};
}

// Takes the texture off the device as well as out of the records. Direct3D numbers vertex samplers
// from D3DVERTEXTEXTURESAMPLER0, so array index kPixelSamplers maps to that one.
void D3D9GfxDevice::UnbindTextureEverywhere(TextureID texture)
{
    IDirect3DDevice9* device = GetD3DDevice();
    for (int i = 0; i < kPixelSamplers + kVertexSamplers; ++i)
    {
        if (m_Samplers[i].texture != texture)
            continue;
        m_Samplers[i] = {TextureID(-1), 1000000.0f};
        if (device != nullptr)
            device->SetTexture(i < kPixelSamplers ? std::uint32_t(i) : D3DVERTEXTEXTURESAMPLER0 + (i - kPixelSamplers),
                               nullptr);
    }
}

void D3D9GfxDevice::SetTextureParams(TextureID texture, TextureDimension dim, int filter, int wrap, int anisoLevel,
                                     bool hasMipMap, int colorSpace)
{
    m_Textures.SetTextureParams(texture, int(dim), filter, wrap, anisoLevel, hasMipMap, colorSpace);
    // Without this, SetTexture would take the texture for already bound and not call BindTexture
    // after the change.
    ForgetSamplersOf(texture);
}

void D3D9GfxDevice::DeleteTexture(TextureID texture)
{
    m_Textures.DeleteTexture(texture);
    // A stale record could otherwise match a later texture with the same id, whose bind would then
    // be skipped.
    ForgetSamplersOf(texture);
}

void D3D9GfxDevice::EnableFog(const GfxFogParams& fog)
{
    static const std::uint32_t kFogTable[4] = {D3DFOG_NONE, D3DFOG_LINEAR, D3DFOG_EXP, D3DFOG_EXP2};
    // FOGENABLE goes along with the mode because DisableFog switches it off and records mode 0.
    // The other fields survive that, so turning the same fog back on sends only the mode and the
    // enable.
    if (fog.mode != m_Fog.mode)
    {
        SendState(D3DRS_FOGTABLEMODE, fog.mode >= 0 && fog.mode < 4 ? kFogTable[fog.mode] : D3DFOG_NONE);
        SendState(D3DRS_FOGENABLE, 1);
        m_Fog.mode = fog.mode;
    }
    if (fog.start != m_Fog.start)
        SendState(D3DRS_FOGSTART, FloatBits(fog.start));
    if (fog.end != m_Fog.end)
        SendState(D3DRS_FOGEND, FloatBits(fog.end));
    if (fog.density != m_Fog.density)
        SendState(D3DRS_FOGDENSITY, FloatBits(fog.density));
    if (std::memcmp(fog.color, m_Fog.color, sizeof(fog.color)) != 0)
        SendState(D3DRS_FOGCOLOR, ToD3DColor(fog.color));
    m_Fog = fog;
    m_CurrentFogMode = fog.mode;
}

void D3D9GfxDevice::DisableFog()
{
    if (m_Fog.mode == 0)
        return;
    SendState(D3DRS_FOGENABLE, 0);
    m_Fog.mode = 0;
    m_CurrentFogMode = 0;
}

void D3D9GfxDevice::Clear(UInt32 clearFlags, const float* color, float depth, int stencil)
{
    IDirect3DDevice9* device = GetD3DDevice();
    if (device == nullptr)
        return;
    const D3D9Context& context = GetD3D9Context();
    // Bit 1 is colour, 2 depth and 4 stencil. Direct3D 9 fails the whole Clear when it names depth
    // or stencil without such a surface, so a request of 7 with no depth bound shrinks to 1 and
    // still clears colour. The stencil check below serves the same end for depth formats without
    // stencil bits.
    if (!context.depthBound)
        clearFlags &= 1u;
    if (!ActiveTargetWritesColor())
        clearFlags &= ~1u;
    std::uint32_t flags = 0;
    if ((clearFlags & 1u) != 0)
        flags |= D3DCLEAR_TARGET;
    if ((clearFlags & 2u) != 0)
        flags |= D3DCLEAR_ZBUFFER;
    if ((clearFlags & 4u) != 0 && GetD3D9StencilBits(context.boundDepthFormat) > 0)
        flags |= D3DCLEAR_STENCIL;
    const D3DCOLOR argb = color != nullptr ? ToD3DColor(color) : 0;
    device->Clear(0, nullptr, flags, argb, depth, std::uint32_t(stencil));
}

// Event 1 goes out while the device still exists. What was made on the device is released next,
// then the device itself, and CleanupD3D comes last.
D3D9GfxDevice::~D3D9GfxDevice()
{
    if (GetD3DDevice() != nullptr)
        SendD3D9DeviceEvent(1);
    ReleaseFrameQueries();
    m_CustomIndices.Release();
    DeleteDynamicVBO();
    m_DefaultColors.Release();
    m_Immediate.ReleaseDeclaration();
    m_VertexDeclarations.Clear();
    ForgetRenderTargetsD3D9();
    ReleaseCombinerPixelShaders();
    ClearFixedFunctionVertexShaderCache();
    CleanupD3DDevice();
    CleanupD3D();
    if (sRealDevice == this)
        sRealDevice = nullptr;
}

void D3D9GfxDevice::BeginFrame()
{
    m_BlendStates.NextFrame(m_CurrentBlend);
    m_DepthStates.NextFrame(m_CurrentDepth);
    m_StencilStates.NextFrame(m_CurrentStencil);
    m_RasterStates.NextFrame(m_CurrentRaster);
    if (!m_DeviceLost && GetD3DDevice() != nullptr)
        GetD3DDevice()->BeginScene();
    // Set even when the device is lost, so EndFrame makes its own check before it calls EndScene.
    m_FrameOpen = true;
}

void D3D9GfxDevice::EndFrame()
{
    if (!m_FrameOpen)
        return;
    if (!m_DeviceLost && GetD3DDevice() != nullptr)
        GetD3DDevice()->EndScene();
    m_FrameOpen = false;
}

void D3D9GfxDevice::PresentFrame()
{
    IDirect3DDevice9* device = GetD3DDevice();
    if (m_DeviceLost || device == nullptr)
        return;
    // Has to come before Present, since its result must be in the back buffer when that is shown.
    BlitOffscreenBackBuffer();
    const HRESULT result = device->Present(nullptr, nullptr, nullptr, nullptr);
    LimitFrameLatency();
    // The loss is only recorded here. IsValidState reports it, and recovery waits for
    // HandleInvalidState.
    if (result == D3DERR_DEVICELOST || result == D3DERR_DRIVERINTERNALERROR)
        m_DeviceLost = true;
}

// The CPU runs at most the allowed number of frames ahead: an event query per present, and a
// wait for the oldest while too many are pending.
void D3D9GfxDevice::LimitFrameLatency()
{
    IDirect3DDevice9* device = GetD3DDevice();
    // A negative limit turns the throttle off, while zero waits for the present just made.
    if (m_MaxBufferedFrames < 0 || device == nullptr)
        return;
    IDirect3DQuery9* query = nullptr;
    if (SUCCEEDED(device->CreateQuery(D3DQUERYTYPE_EVENT, &query)) && query != nullptr)
    {
        if (FAILED(query->Issue(D3DISSUE_END)))
            query->Release();
        else
            m_FrameQueries.push_back(query);
    }
    // With a limit of 1, the second present leaves two queries pending and waits for the first of
    // them.
    while (int(m_FrameQueries.size()) > m_MaxBufferedFrames)
    {
        IDirect3DQuery9* oldest = m_FrameQueries.front();
        // Any result other than S_FALSE ends the polling, errors included, and the poll limit ends
        // it even if the GPU never answers. The flush flag pushes queued commands out, without
        // which the query might not reach the GPU while the CPU sleeps.
        for (int poll = 0; poll < 1000 && oldest->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE; ++poll)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        oldest->Release();
        m_FrameQueries.erase(m_FrameQueries.begin());
    }
}

// Direct3D 9 needs queries gone before a Reset, so ResetDynamicResources calls this as well as the
// destructor. Dropping them only gives up a wait.
void D3D9GfxDevice::ReleaseFrameQueries()
{
    for (IDirect3DQuery9* query : m_FrameQueries)
        query->Release();
    m_FrameQueries.clear();
}

bool D3D9GfxDevice::IsValidState()
{
    return !m_DeviceLost;
}

// The release runs while holding the real device when the render worker has it.
static void ResetDynamicResourcesWithOwnership()
{
    GfxDeviceThreadOwnership ownership;
    if (D3D9GfxDevice* device = GetRealD3D9GfxDevice())
        device->ResetDynamicResources();
}

// The releases come first because Reset fails while default-pool objects are alive. On success
// HandleD3DDeviceLost clears m_DeviceLost, so the InvalidateState after it also sends its base
// states to the device. After a failure it clears only the records, and the call can be repeated
// later.
bool D3D9GfxDevice::HandleInvalidState()
{
    if (CurrentThreadIsMainThread())
        ReleaseGraphicsResources(1);
    ResetDynamicResourcesWithOwnership();
    const bool recovered = HandleD3DDeviceLost();
    InvalidateState();
    return recovered;
}

void D3D9GfxDevice::ResetDynamicResources()
{
    // The objects in the default pool go before a reset; they come back on next use: the meshes
    // see their dynamic streams lost and upload them again.
    ReleaseFrameQueries();
    // The cast relies on the list holding only buffers registered by CreateVBO, which are D3D9VBO
    // objects.
    for (VBO* vbo = GetFirstVBO(); vbo != nullptr; vbo = GetNextVBO(vbo))
        static_cast<D3D9VBO*>(vbo)->ResetDynamicVB();
    m_CustomIndices.Release();
    DeleteDynamicVBO();
    ++m_DynamicResourceResets;
}

void D3D9GfxDevice::UploadTexture2D(TextureID texture, TextureDimension dim, const UInt8* data, int dataSize,
                                    int width, int height, int format, int mipCount, UInt32, int skipMipLevels,
                                    int usageMode, int colorSpace)
{
    m_Textures.UploadTexture2D(texture, dim, data, dataSize, width, height, format, mipCount, skipMipLevels, usageMode,
                               colorSpace);
}

void D3D9GfxDevice::UploadTextureSubData2D(TextureID texture, const UInt8* data, int dataSize, int mipLevel, int x,
                                           int y, int width, int height, int format, int)
{
    m_Textures.UploadTextureSubData2D(texture, data, dataSize, mipLevel, x, y, width, height, format);
}

void D3D9GfxDevice::UploadTextureCube(TextureID texture, const UInt8* data, int dataSize, int faceDataSize, int size,
                                      int format, int mipCount, UInt32, int)
{
    m_Textures.UploadTextureCube(texture, data, dataSize, faceDataSize, size, format, mipCount);
}

void D3D9GfxDevice::UploadTexture3D(TextureID texture, const UInt8* data, int dataSize, int width, int height,
                                    int depth, int format, int mipCount, UInt32)
{
    m_Textures.UploadTexture3D(texture, data, dataSize, width, height, depth, format, mipCount);
}

// Registration puts the buffer on the list ResetDynamicResources walks. The storage comes from
// AllocateWithLabel, so it has to be freed through DeleteVBO and not with a plain delete.
VBO* D3D9GfxDevice::CreateVBO()
{
    D3D9VBO* vbo = new (AllocateWithLabel(sizeof(D3D9VBO), alignof(D3D9VBO), kMemGfxDevice, 0, __FILE__, __LINE__))
        D3D9VBO();
    RegisterVBO(vbo);
    return vbo;
}

// Made on first use, and again after ResetDynamicResources has deleted it, so the reference must
// not be kept across a reset.
DynamicVBO& D3D9GfxDevice::GetDynamicVBO()
{
    if (m_DynamicVBO == nullptr)
        m_DynamicVBO = new (AllocateWithLabel(sizeof(D3D9DynamicVBO), alignof(D3D9DynamicVBO), kMemGfxDevice, 0,
                                              __FILE__, __LINE__)) D3D9DynamicVBO();
    return *m_DynamicVBO;
}

void D3D9GfxDevice::DeleteDynamicVBO()
{
    if (m_DynamicVBO != nullptr)
        DeleteWithLabel(m_DynamicVBO, kMemGfxDevice);
    m_DynamicVBO = nullptr;
}


void D3D9GfxDevice::DeleteVBO(VBO* vbo)
{
    if (vbo == nullptr)
        return;
    // Taken off the list before it is freed, so a walk over the buffers cannot meet a dead one.
    vbo->Unlink();
    DeleteWithLabel(static_cast<D3D9VBO*>(vbo), kMemGfxDevice);
}

void D3D9GfxDevice::SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                                     int cubeFace)
{
    RenderSurfaceD3D9* records[4] = {};
    // Checked before anything changes, so a bad count or a missing array leaves target and size as
    // they were.
    if (count < 0 || count > 4 || (count > 0 && colors == nullptr))
        return;
    for (int i = 0; i < count; ++i)
        records[i] = static_cast<RenderSurfaceD3D9*>(colors[i]);
    // The old size is kept aside because the members themselves are passed for writing. They start
    // at the back-buffer size, which stands unless the call puts in another.
    const int oldWidth = m_CurrentTargetWidth, oldHeight = m_CurrentTargetHeight;
    m_CurrentTargetWidth = m_BackBufferWidth;
    m_CurrentTargetHeight = m_BackBufferHeight;
    bool isBackBuffer = false;
    if (SetRenderTargetsD3D9(count, records, static_cast<RenderSurfaceD3D9*>(depth), mipLevel, cubeFace,
                             &m_CurrentTargetWidth, &m_CurrentTargetHeight, &isBackBuffer))
    {
        // The next blend state sends the colour write mask for the new surface.
        m_CurrentBlend = nullptr;
        return;
    }
    // Nothing was bound: the target and its size stay as they were.
    m_CurrentTargetWidth = oldWidth;
    m_CurrentTargetHeight = oldHeight;
}

RenderSurfaceHandle D3D9GfxDevice::CreateRenderColorSurface(TextureID texture, int width, int height, int samples,
                                                            int, TextureDimension dim, int format, UInt32 createFlags)
{
    return CreateRenderColorSurfaceD3D9(texture, width, height, samples, int(dim), format, createFlags);
}

RenderSurfaceHandle D3D9GfxDevice::CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                            TextureDimension, int depthFormat, UInt32 createFlags)
{
    return CreateRenderDepthSurfaceD3D9(texture, width, height, samples, depthFormat, createFlags);
}

void D3D9GfxDevice::DestroyRenderSurface(RenderSurfaceHandle& surface)
{
    RenderSurfaceD3D9* record = static_cast<RenderSurfaceD3D9*>(surface);
    DestroyRenderSurfaceD3D9(record);
    // Clears the caller's handle through the reference; other copies of it still hold the old
    // pointer.
    surface = nullptr;
}

RenderSurfaceHandle D3D9GfxDevice::GetActiveRenderColorSurface(int index)
{
    // The leading :: selects the free function. Without it the member would call itself.
    return ::GetActiveRenderColorSurface(index);
}

RenderSurfaceHandle D3D9GfxDevice::GetActiveRenderDepthSurface()
{
    return ::GetActiveRenderDepthSurface();
}

void D3D9GfxDevice::SetCurrentTargetSize(int width, int height)
{
    m_CurrentTargetWidth = width;
    m_CurrentTargetHeight = height;
}

// Sets the current target size along with the back buffer's, unlike SetCurrentTargetSize, which
// leaves the back-buffer size alone.
void D3D9GfxDevice::SetBackBufferSize(int width, int height)
{
    m_CurrentTargetWidth = m_BackBufferWidth = width;
    m_CurrentTargetHeight = m_BackBufferHeight = height;
}

void* D3D9GfxDevice::GetNativeGfxDevice()
{
    return GetD3DDevice();
}

// Loss and reset ----------------------------------------------------------------------------------

void SetDeviceLost(bool lost)
{
    if (D3D9GfxDevice* device = GetRealD3D9GfxDevice())
        device->SetDeviceLost(lost);
}

// Expects the default-pool resources to be released already, as FullResetD3DDevice does. The
// back-buffer surfaces go here because Reset fails while references to them remain, and they are
// made again only on success. Event 2 precedes the Reset, and event 3 follows only one that
// worked.
bool ResetD3DDevice()
{
    PrintConsole("ResetD3DDevice\n");
    D3D9Context& context = GetD3D9Context();
    if (context.device == nullptr)
        return false;
    ReleaseD3D9BackBufferSurfaces();
    PrintConsole("dev->Reset\n");
    // The call may change its copy; the stored record stays as chosen.
    D3DPRESENT_PARAMETERS copy = context.presentParams;
    SendD3D9DeviceEvent(2);
    const HRESULT result = context.device->Reset(&copy);
    if (result == D3DERR_DEVICELOST)
    {
        PrintConsole("set device to lost\n");
        SetDeviceLost(true);
        context.wasWindowed = copy.Windowed != 0;
        return false;
    }
    if (FAILED(result))
    {
        char message[128];
        std::snprintf(message, sizeof(message), "D3D device reset failed [%s]", D3D9ErrorString(result));
        ErrorString(message);
        return false;
    }
    SendD3D9DeviceEvent(3);
    if (D3D9GfxDevice* device = GetRealD3D9GfxDevice())
        CreateBackBufferSurfaces(device);
    context.wasWindowed = copy.Windowed != 0;
    return true;
}

static bool FullResetD3DDevice()
{
    PrintConsole("FullResetD3DDevice\n");
    // The reset would fail with these objects alive. After HandleInvalidState this is a second
    // pass, which finds the queries and the dynamic buffer already gone.
    ResetDynamicResourcesWithOwnership();
    return ResetD3DDevice();
}

bool HandleD3DDeviceLost()
{
    PrintConsole("HandleD3DDeviceLost\n");
    IDirect3DDevice9* device = GetD3DDevice();
    if (device == nullptr)
        return false;
    // Three answers matter: still lost, when a Reset cannot work yet; ready for a reset; and
    // usable. Other results return false without a reset and leave m_DeviceLost as it was.
    const HRESULT level = device->TestCooperativeLevel();
    if (level == D3DERR_DEVICELOST)
    {
        PrintConsole("  HandleD3DDeviceLost: still lost\n");
        return false;
    }
    if (level == D3DERR_DEVICENOTRESET)
    {
        PrintConsole("  HandleD3DDeviceLost: needs reset, doing it\n");
        if (!FullResetD3DDevice())
            return false;
        SetDeviceLost(false);
    }
    else if (level != D3D_OK)
        return false;
    PrintConsole("D3Dwindow device not lost anymore\n");
    SetDeviceLost(false);
    return true;
}

// Creation ----------------------------------------------------------------------------------------

GfxDevice* CreateD3D9GfxDevice(bool useReference)
{
    if (!InitializeD3D(useReference ? D3DDEVTYPE_REF : D3DDEVTYPE_HAL))
    {
        CleanupD3D();
        return nullptr;
    }
    FillD3D9Caps(gGraphicsCaps);
    void* storage = AllocateWithLabel(sizeof(D3D9GfxDevice), alignof(D3D9GfxDevice), kMemGfxDevice,
                                      kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
    // The object does not exist yet, so its destructor cannot undo InitializeD3D and CleanupD3D is
    // called directly.
    if (storage == nullptr)
    {
        CleanupD3D();
        return nullptr;
    }
    D3D9GfxDevice* device = new (storage) D3D9GfxDevice();
    void* window = nullptr;
    int width = 0, height = 0;
    if (sWindowQuery != nullptr)
        sWindowQuery(&window, &width, &height);
    int colorBytes, desktopBytes, depthBytes, samples;
    if (!InitializeOrResetD3DDevice(device, window, width, height, width, height,
                                    0, false, 0, 0, &colorBytes, &desktopBytes, &depthBytes, &samples))
    {
        // Here the destructor does the cleanup, including CleanupD3D, so this path needs no such
        // call of its own.
        DeleteWithLabel(device, kMemGfxDevice);
        device = nullptr;
    }
    SendD3D9DeviceEvent(0);
    return device;
}

void InstallD3D9GfxDevice()
{
    // Only registers the creator; the device is made when that function is called.
    SetGfxDeviceCreator(kGfxRendererD3D9, &CreateD3D9GfxDevice);
}
