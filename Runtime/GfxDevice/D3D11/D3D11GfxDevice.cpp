/*
 * Drives Direct3D 11 for the renderer by recording the wanted state and sending it to the
 * immediate context as late as it can. Setters compare against cached bindings or just store a
 * value; PrepareForDraw then brings targets, state objects, programs and constant buffers up to
 * date before a draw. The back buffer is tracked through two placeholder surfaces, which
 * BindRenderTargets swaps for the real ones. Textures are taken out of the shader slots before
 * they are changed, destroyed or used as targets. CreateD3D11GfxDevice must initialise D3D11
 * before the constructor runs, and the destructor undoes both.
 */
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/D3D11/D3D11Caps.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11ShaderProgram.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/FastPropertyName.h"

// Set by the constructor and cleared by the destructor. The reference-returning accessors below
// dereference it without a test, so they may be called only while a device exists.
static D3D11GfxDevice* sRealDevice = nullptr;
static D3D11DeviceEventSink sEventSink = nullptr;

void SetD3D11DeviceEventSink(D3D11DeviceEventSink sink)
{
    sEventSink = sink;
}

// Event 0 goes out as the last step of construction and event 1 as the first step of destruction,
// so at both times the D3D11 device is still in place for the sink to use.
static void SendDeviceEvent(int eventType)
{
    if (sEventSink != nullptr)
        sEventSink(GetD3D11Device(), kGfxRendererD3D11, eventType);
}

D3D11GfxDevice* GetRealD3D11GfxDevice()
{
    return sRealDevice;
}

ConstantBuffersD3D11& GetD3D11ConstantBuffers()
{
    return sRealDevice->GetConstantBuffers();
}

InputLayoutCacheD3D11& GetD3D11InputLayouts()
{
    return sRealDevice->GetInputLayouts();
}

// Needs InitializeD3D11 to have succeeded already, because InvalidateState talks to the context
// when there is one.
D3D11GfxDevice::D3D11GfxDevice()
{
    sRealDevice = this;
    m_Renderer = kGfxRendererD3D11;
    m_GLConventions = false;
    m_InvertProjection = false;
    m_MaxBufferedFrames = 1;
    m_BackBufferDepthFormat = 2;
    // Reserved up front with 32 bytes, so this buffer is known before a shader asks for it.
    m_ConstantBuffers.Ensure(FastPropertyName("MorvoFogPatchCB").index, 32);
    // The placeholders carry the back buffer flag themselves, so SetRenderTargets treats them as
    // the back buffer when it counts target changes, even before a real surface is known.
    m_ColorPlaceholder.backBuffer = true;
    m_DepthPlaceholder.backBuffer = true;
    m_BackBufferColor = &m_ColorPlaceholder;
    m_BackBufferDepth = &m_DepthPlaceholder;
    InvalidateState();
    InstallD3D11ProgramFactory(true);
    // Sent last, so the sink meets a device whose caches and program factory are already set up.
    SendDeviceEvent(0);
}

// Takes things down in dependency order: the sink is told first, then the objects made from the
// device are released, then the device, and the libraries last, since releasing a COM object runs
// code inside them.
D3D11GfxDevice::~D3D11GfxDevice()
{
    SendDeviceEvent(1);
    InstallD3D11ProgramFactory(false);
    for (ID3D11Query* query : m_FrameQueries)
        if (query != nullptr)
            query->Release();
    m_FrameQueries.clear();
    // Takes the first entry again and again instead of iterating, because destroying a buffer
    // changes the map. The loop relies on DestroyComputeBuffer erasing the entry it is given.
    while (!m_ComputeBuffers.empty())
        DestroyComputeBuffer(m_ComputeBuffers.begin()->first);
    ReleaseComputeConstantBuffers();
    ReleaseSharedD3D11Buffers();
    if (m_ImmediateBuffer != nullptr)
        m_ImmediateBuffer->Release();
    m_ImmediateBuffer = nullptr;
    delete m_DynamicVBO;
    m_DynamicVBO = nullptr;
    DeleteFixedFunctionPairs();
    ReleaseStreamOutSkinShaders();
    ReleaseStateObjects();
    for (ResolveEntry& entry : m_ResolveCache)
    {
        if (entry.texture != nullptr)
            entry.texture->Release();
        if (entry.view != nullptr)
            entry.view->Release();
        entry = ResolveEntry();
    }
    m_InputLayouts.ReleaseAll();
    m_ConstantBuffers.Clear();
    m_Textures.ClearTextures();
    m_BackBufferColor = nullptr;
    m_BackBufferDepth = nullptr;
    CleanupD3D11();
    UnloadD3D11Libraries();
    // A newer device may have registered itself in the meantime; its pointer must survive the end
    // of this one.
    if (sRealDevice == this)
        sRealDevice = nullptr;
}

// Forgets what the caches believe is bound, so the next setters cannot be skipped as redundant.
// Needed whenever the context's state may no longer match the members, and used by the constructor
// to give them their first values.
void D3D11GfxDevice::InvalidateState()
{
    m_CurrentBlend = nullptr;
    m_CurrentRaster = nullptr;
    m_CurrentDepth = nullptr;
    m_CurrentStencil = nullptr;
    m_RasterizerObject = nullptr;
    m_RasterizerValid = false;
    m_DepthStencilObject = nullptr;
    m_DepthStencilValid = false;
    m_AppliedDepthStencil = nullptr;
    // Stencil references run from 0 to 255, so -1 matches none of them and the next one is sent.
    m_AppliedStencilRef = -1;
    m_CurrentInputSignature = nullptr;
    m_FFState = FixedFunctionStateD3D11();
    m_FFState.noVertexColor = true;
    for (int type = 0; type < kShaderTypeCount; ++type)
    {
        m_StagePrograms[type] = nullptr;
        m_StageParams[type] = nullptr;
        m_StageValues[type] = nullptr;
        m_SetShaders[type] = nullptr;
    }
    m_Matrices = MatrixState();
    // The matrices are all marked dirty because the identities written below replace whatever was
    // derived from the old ones.
    m_Matrices.dirty = MatrixState::kAllDirty;
    m_BuiltinValues.matrices[kBuiltinMatrixView].SetIdentity();
    m_BuiltinValues.matrices[kBuiltinMatrixProjection].SetIdentity();
    m_BuiltinValues.matrices[kBuiltinMatrixViewProjection].SetIdentity();
    m_Projection.SetIdentity();
    m_DeviceProjection.SetIdentity();
    // Values no real call produces: the next fog call counts as a change.
    m_Fog.mode = -1;
    m_Fog.color[0] = m_Fog.color[1] = m_Fog.color[2] = m_Fog.color[3] = -1.0f;
    m_Fog.start = m_Fog.end = m_Fog.density = -1.0f;
    m_ImmediateVertices.clear();
    m_ImmediateCurrent = ImmediateVertex();
    ForgetD3D11InputAssemblerState();
    m_ConstantBuffers.InvalidateBindings();
    // Without this reset, SetTexture's early return could match a texture that the context no
    // longer has bound.
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
        for (int unit = 0; unit < 16; ++unit)
            m_BoundTextures[stage][unit] = m_BoundSamplerTextures[stage][unit] = kNoTexture;
    m_Textures.InvalidateBoundSamplers();
    // The cached programs were set to null above; unbinding the five graphics stages makes the
    // context agree with them.
    if (ID3D11DeviceContext* context = GetD3D11Context())
    {
        context->VSSetShader(nullptr, nullptr, 0);
        context->PSSetShader(nullptr, nullptr, 0);
        context->GSSetShader(nullptr, nullptr, 0);
        context->HSSetShader(nullptr, nullptr, 0);
        context->DSSetShader(nullptr, nullptr, 0);
    }
}

VBO* D3D11GfxDevice::CreateVBO()
{
    // Allocation failure gives null here, not an exception, so callers must test the result. The
    // memory label has to match the one DeleteVBO frees with.
    void* storage = AllocateWithLabel(sizeof(D3D11VBO), alignof(D3D11VBO), kMemGfxDevice,
                                      kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
    if (storage == nullptr)
        return nullptr;
    D3D11VBO* vbo = new (storage) D3D11VBO();
    RegisterVBO(vbo);
    return vbo;
}

void D3D11GfxDevice::DeleteVBO(VBO* vbo)
{
    if (vbo == nullptr)
        return;
    // Must come before the memory is freed, or the list that links the buffers would keep a
    // dangling pointer.
    vbo->Unlink();
    DeleteWithLabel(vbo, kMemGfxDevice);
}

DynamicVBO& D3D11GfxDevice::GetDynamicVBO()
{
    // Created on first use and then shared by later callers. The device owns it and deletes it in
    // the destructor, so callers must not keep the reference beyond that.
    if (m_DynamicVBO == nullptr)
        m_DynamicVBO = new D3D11DynamicVBO();
    return *m_DynamicVBO;
}

// Draws without vertex data: slot 0 is emptied and no input layout is set, so the vertex shader
// has to build its output from the vertex index or from resources it reads.
void D3D11GfxDevice::DrawNullGeometry(MeshTopology topology, int vertexCount, int instanceCount)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (context == nullptr || vertexCount <= 0)
        return;
    ID3D11Buffer* const none = nullptr;
    const std::uint32_t zero = 0;
    context->IASetVertexBuffers(0, 1, &none, &zero, &zero);
    PrepareForDraw();
    SetD3D11InputLayout(nullptr);
    if (!SetD3D11Topology(topology))
        return;
    // Instance counts of 1, 0 or below all give one plain draw; from 2 up the instanced call is
    // used.
    if (instanceCount < 2)
        context->Draw(std::uint32_t(vertexCount), 0);
    else
        context->DrawInstanced(std::uint32_t(vertexCount), std::uint32_t(instanceCount), 0, 0);
}

void D3D11GfxDevice::DrawNullGeometryIndirect(MeshTopology topology, ComputeBufferID bufferHandle, UInt32 bufferOffset)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    // Draw arguments read from a buffer need feature level 11.0.
    if (context == nullptr || GetD3D11FeatureLevel() < D3D_FEATURE_LEVEL_11_0)
        return;
    // The size test comes before the subtraction, so size - 16 cannot drop below zero. With a
    // 32-byte buffer, offsets 0, 4, 8, 12 and 16 pass, 20 would read past the end, and 6 fails
    // because the offset must be a multiple of 4.
    auto found = m_ComputeBuffers.find(bufferHandle);
    // The four argument words must lie inside the buffer.
    if (found == m_ComputeBuffers.end() || found->second.buffer == nullptr || found->second.size < 16 ||
        bufferOffset > found->second.size - 16 || (bufferOffset & 3) != 0)
        return;
    ID3D11Buffer* const none = nullptr;
    const std::uint32_t zero = 0;
    context->IASetVertexBuffers(0, 1, &none, &zero, &zero);
    PrepareForDraw();
    SetD3D11InputLayout(nullptr);
    if (!SetD3D11Topology(topology))
        return;
    context->DrawInstancedIndirect(found->second.buffer, bufferOffset);
}

// Called by each draw path here before the draw itself. Constant buffers are uploaded last, so
// values written while state and programs are applied still reach this draw.
void D3D11GfxDevice::PrepareForDraw()
{
    // SetSRGBWrite only stores its flag. The target views depend on it, so a change since the last
    // bind means binding the same targets again through other views.
    if (m_TargetsBound && m_BoundSRGBWrite != m_SRGBWrite)
        BindRenderTargets(true);
    ApplyStateObjects();
    ApplyPrograms();
    m_ConstantBuffers.UpdateAndBind();
}

void D3D11GfxDevice::EnsureConstantBuffer(const ConstantBufferName* name, int sizeInBytes)
{
    // The name is read as a FastPropertyName, so the pointer must refer to an object with that
    // layout. A null name is ignored.
    if (name != nullptr)
        m_ConstantBuffers.Ensure(reinterpret_cast<const FastPropertyName*>(name)->index, sizeInBytes);
}

// Textures ----------------------------------------------------------------------------------------

void D3D11GfxDevice::SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, TextureDimension dim,
                                float mipBias)
{
    // A negative sampler unit is allowed and means that the texture comes without a sampler; the
    // other arguments index the caches directly and must be in range.
    if (stage < kShaderVertex || stage >= kShaderTypeCount || unit < 0 || unit >= 16 || samplerUnit >= 16)
        return;
    // Skips the call only if both the texture slot and the sampler slot already hold this texture.
    // Without a sampler unit the call is always passed on.
    if (samplerUnit >= 0 && m_BoundTextures[stage][unit] == texture && m_BoundSamplerTextures[stage][samplerUnit] == texture)
        return;
    // The first colour target's texture is handed along, with the placeholder resolved to the real
    // back buffer. If the texture manager refuses the binding, the caches stay as they were and a
    // later call tries again.
    D3D11ColorSurface* target = m_BoundColor[0] == &m_ColorPlaceholder ? m_RealBackColor : m_BoundColor[0];
    if (!m_Textures.SetTexture(stage, unit, samplerUnit, texture, mipBias, target != nullptr ? target->texture : nullptr))
        return;
    m_BoundTextures[stage][unit] = texture;
    if (samplerUnit >= 0)
        m_BoundSamplerTextures[stage][samplerUnit] = texture;
    // Pixel units 0-7 are the fixed-function units: the key learns their kind.
    if (stage == kShaderFragment && unit < 8)
    {
        // For unit 2 the bit is 4 and the unit count rises to at least 3. A cube texture sets bit
        // 4 in the cube mask and clears it in the volume mask; a 2D texture clears it in both. The
        // count never shrinks here; InvalidateState starts it afresh.
        const std::uint32_t bit = 1u << unit;
        m_FFState.unitCount = std::max(m_FFState.unitCount, std::uint32_t(unit + 1));
        m_FFState.cubeMask = dim == kTexDimCUBE ? (m_FFState.cubeMask | bit) : (m_FFState.cubeMask & ~bit);
        m_FFState.volumeMask = dim == kTexDim3D ? (m_FFState.volumeMask | bit) : (m_FFState.volumeMask & ~bit);
    }
}

// Empties each shader slot that holds the texture and forgets it in the caches, so the next
// SetTexture with the same ID is sent again. Without a context only the caches are cleared.
void D3D11GfxDevice::UnbindTexture(TextureID texture)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    typedef void (ID3D11DeviceContext::*SetViews)(std::uint32_t, std::uint32_t, ID3D11ShaderResourceView* const*);
    // Indexed by ShaderType, so the order must follow that enum. Entry 0 has no stage function,
    // which is why the loop starts at kShaderVertex.
    static const SetViews kViews[kShaderTypeCount] = {
        nullptr, &ID3D11DeviceContext::VSSetShaderResources, &ID3D11DeviceContext::PSSetShaderResources,
        &ID3D11DeviceContext::GSSetShaderResources, &ID3D11DeviceContext::HSSetShaderResources,
        &ID3D11DeviceContext::DSSetShaderResources,
    };
    ID3D11ShaderResourceView* const none = nullptr;
    for (int stage = kShaderVertex; stage < kShaderTypeCount; ++stage)
        for (int unit = 0; unit < 16; ++unit)
        {
            if (m_BoundTextures[stage][unit] == texture)
            {
                if (context != nullptr)
                    (context->*kViews[stage])(std::uint32_t(unit), 1, &none);
                m_BoundTextures[stage][unit] = kNoTexture;
            }
            // Only the record is dropped; the sampler object stays bound. That is enough to stop
            // SetTexture from skipping its next call for this texture.
            if (m_BoundSamplerTextures[stage][unit] == texture)
                m_BoundSamplerTextures[stage][unit] = kNoTexture;
        }
}

void D3D11GfxDevice::SetTextureParams(TextureID texture, TextureDimension, int filter, int wrap, int anisoLevel,
                                      bool hasMipMap, int)
{
    // Dropping the texture from the caches makes the next SetTexture go through, so that the new
    // filter and wrap settings can take effect.
    UnbindTexture(texture);
    m_Textures.SetTextureParams(texture, filter, wrap, anisoLevel, hasMipMap);
}

void D3D11GfxDevice::UploadTexture2D(TextureID texture, TextureDimension dim, const UInt8* data, int dataSize,
                                     int width, int height, int format, int mipCount, UInt32 uploadFlags,
                                     int skipMipLevels, int usageMode, int colorSpace)
{
    // Done first, so that no shader slot keeps a view which the upload might replace.
    UnbindTexture(texture);
    m_Textures.UploadTexture2D(texture, dim, data, dataSize, width, height, format, mipCount, uploadFlags,
                               skipMipLevels, usageMode, colorSpace);
}

void D3D11GfxDevice::UploadTextureCube(TextureID texture, const UInt8* data, int dataSize, int faceDataSize, int size,
                                       int format, int mipCount, UInt32, int colorSpace)
{
    UnbindTexture(texture);
    m_Textures.UploadTextureCube(texture, data, dataSize, faceDataSize, size, format, mipCount, colorSpace);
}

void D3D11GfxDevice::DeleteTexture(TextureID texture)
{
    // Has to precede the deletion: the slots are found by ID, and a later texture given the same
    // ID must not match a stale cache entry.
    UnbindTexture(texture);
    m_Textures.DeleteTexture(texture);
}

SparseTextureInfo D3D11GfxDevice::CreateSparseTexture(TextureID texture, int width, int height, int format,
                                                     int mipCount, int colorSpace)
{
    UnbindTexture(texture);
    return m_Textures.CreateSparseTexture(texture, width, height, format, mipCount, colorSpace);
}

void D3D11GfxDevice::UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mip, const UInt8* data,
                                             int dataSize, int rowPitch)
{
    // Unlike the full uploads, a tile upload leaves the bindings as they are.
    m_Textures.UploadSparseTextureTile(texture, tileX, tileY, mip, data, dataSize, rowPitch);
}

// Render targets ---------------------------------------------------------------------------------

static int ClampFace(int face)
{
    // Face -1 becomes 0 and 7 becomes 5. The view key in BindRenderTargets depends on this range,
    // since it adds 8 for another purpose.
    return face < 0 ? 0 : face > 5 ? 5 : face;
}

// Sends the recorded targets to the context. It reads the m_Bound members and does not choose
// targets itself, so SetRenderTargets must have filled them; until then it returns without doing
// anything.
void D3D11GfxDevice::BindRenderTargets(bool force)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (context == nullptr || !m_TargetsBound)
        return;
    (void)force;
    D3D11ColorSurface* colors[4] = {};
    // The placeholder is resolved here, at bind time, so the caches never have to name the real
    // back buffer. The result may be null, and the slot is then bound without a view.
    for (int i = 0; i < m_BoundColorCount; ++i)
        colors[i] = m_BoundColor[i] == &m_ColorPlaceholder ? m_RealBackColor : m_BoundColor[i];
    D3D11DepthSurface* depth = m_BoundDepth == &m_DepthPlaceholder ? m_RealBackDepth : m_BoundDepth;
    ID3D11RenderTargetView* views[4] = {};
    const int face = ClampFace(m_BoundFace);
    for (int i = 0; i < m_BoundColorCount; ++i)
    {
        if (colors[i] == nullptr)
            continue;
        const bool surfaceSRGB = (colors[i]->createFlags & kD3D11SurfaceSRGB) != 0;
        // Packs mip, face and colour space into one key. Mip 2, face 3 and an sRGB setting that
        // differs from the surface's own give 32 + 3 + 8 = 43. Faces end at 5, so the 8 cannot
        // collide with them, and the sum stays below the next mip's 16.
        views[i] = colors[i]->FindView(m_BoundMip * 16 + face + (m_SRGBWrite != surfaceSRGB ? 8 : 0));
    }
    ID3D11DepthStencilView* depthView = depth != nullptr ? depth->depthStencilView : nullptr;
    // No stage may read a texture while it is a target.
    for (int i = 0; i < m_BoundColorCount; ++i)
        if (colors[i] != nullptr && colors[i]->textureID != 0)
            UnbindTexture(colors[i]->textureID);
    if (depth != nullptr && depth->textureID != 0)
        UnbindTexture(depth->textureID);
    // Random-write views share slot numbers with the colour targets, so slots below the colour
    // count are left out. With one colour target and highest slot 2, slots 1 and 2 go into array
    // places 0 and 1, and the call gets start slot 1 and count 2.
    if (m_RandomWriteHighest >= m_BoundColorCount)
    {
        ID3D11UnorderedAccessView* randomWrite[kRandomWriteSlots] = {};
        // Zero resets the hidden counter of append and counter buffers at each bind; other views
        // ignore the value.
        const std::uint32_t initialCounts[kRandomWriteSlots] = {};
        for (int slot = m_BoundColorCount; slot <= m_RandomWriteHighest; ++slot)
        {
            if (const D3D11TextureRecord* record = m_Textures.FindTexture(m_RandomWriteTextures[slot]))
                randomWrite[slot - m_BoundColorCount] = record->randomWriteView;
            // A slot holds either a texture or a buffer, as each setter zeroes the other handle.
            // Were both found, the buffer would win.
            auto buffer = m_ComputeBuffers.find(m_RandomWriteBuffers[slot]);
            if (buffer != m_ComputeBuffers.end())
                randomWrite[slot - m_BoundColorCount] = buffer->second.randomWriteView;
        }
        context->OMSetRenderTargetsAndUnorderedAccessViews(
            std::uint32_t(m_BoundColorCount), views, depthView, std::uint32_t(m_BoundColorCount),
            std::uint32_t(m_RandomWriteHighest - m_BoundColorCount + 1), randomWrite, initialCounts);
    }
    else
        context->OMSetRenderTargets(std::uint32_t(m_BoundColorCount), views, depthView);
    // Kept for Clear, which works on these views and so reaches the first colour target only.
    m_CurrentColorView = views[0];
    m_CurrentDepthView = depthView;
    m_BoundSRGBWrite = m_SRGBWrite;
    // With no first colour surface, as in a depth-only pass, the size that was set before the bind
    // stays.
    if (colors[0] != nullptr)
    {
        m_CurrentTargetWidth = colors[0]->width;
        m_CurrentTargetHeight = colors[0]->height;
    }
}

// Records a new target set and binds it, unless it equals the current one. Up to four colours are
// accepted, and a count of 0 gives a depth-only pass. Null entries are allowed.
void D3D11GfxDevice::SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                                      int cubeFace)
{
    if (count < 0 || count > 4 || (count > 0 && colors == nullptr))
        return;
    // Brings the old binding in line with the sRGB setting first, so that a pending change of that
    // flag alone does not make the comparison below fail.
    if (m_TargetsBound && m_BoundSRGBWrite != m_SRGBWrite)
        BindRenderTargets(true);
    // The back buffer size is the starting value; an offscreen surface replaces it further down,
    // on the early return as well as in BindRenderTargets.
    m_CurrentTargetWidth = m_BackBufferWidth;
    m_CurrentTargetHeight = m_BackBufferHeight;

    D3D11ColorSurface* newColors[4] = {};
    for (int i = 0; i < count; ++i)
        newColors[i] = static_cast<D3D11ColorSurface*>(colors[i]);
    D3D11DepthSurface* newDepth = static_cast<D3D11DepthSurface*>(depth);
    // A real back buffer is cached as its placeholder, so that binding either matches; another
    // real back buffer behind the placeholder (the window's instead of the render surface) is a change.
    bool sameBackBuffer = true;
    if (count > 0 && newColors[0] != nullptr && newColors[0]->backBuffer && newColors[0] != &m_ColorPlaceholder)
    {
        // Compared before the two pointers are overwritten, because they are updated even if
        // nothing else changes. Afterwards it would always be true.
        sameBackBuffer = m_RealBackColor == newColors[0] && m_RealBackDepth == newDepth;
        m_RealBackColor = newColors[0];
        m_RealBackDepth = newDepth;
        newColors[0] = &m_ColorPlaceholder;
        newDepth = &m_DepthPlaceholder;
    }
    bool same = m_TargetsBound && sameBackBuffer && count == m_BoundColorCount && newDepth == m_BoundDepth &&
                mipLevel == m_BoundMip && cubeFace == m_BoundFace && m_BoundSRGBWrite == m_SRGBWrite;
    for (int i = 0; same && i < count; ++i)
        same = newColors[i] == m_BoundColor[i];
    if (same)
    {
        // The size was reset to the back buffer's above, so an offscreen target that stays bound
        // needs its own size put back before returning.
        if (count > 0 && newColors[0] != &m_ColorPlaceholder && newColors[0] != nullptr)
        {
            m_CurrentTargetWidth = newColors[0]->width;
            m_CurrentTargetHeight = newColors[0]->height;
        }
        return;
    }
    // Counts switches to anything but the back buffer, including passes without a first colour
    // target.
    if (m_FrameStats.collecting && !(newColors[0] != nullptr && newColors[0]->backBuffer))
        ++m_FrameStats.renderTargetChanges;
    // Leaving a target that builds its mips itself: make them now.
    D3D11ColorSurface* previous = m_BoundColor[0];
    // Both flags are required, hence the comparison with the whole mask; a plain non-zero test
    // would accept a surface that has mips but does not build them itself.
    if (previous != nullptr && previous != newColors[0] && previous != &m_ColorPlaceholder &&
        (previous->createFlags & (kD3D11SurfaceMipMapped | kD3D11SurfaceAutoMips)) ==
            (kD3D11SurfaceMipMapped | kD3D11SurfaceAutoMips) &&
        previous->mipGenerationView != nullptr && GetD3D11Context() != nullptr)
        GetD3D11Context()->GenerateMips(previous->mipGenerationView);
    // Places past the count are nulled, so that the texture code and the next call do not see a
    // surface from an earlier, larger set.
    for (int i = 0; i < 4; ++i)
        m_BoundColor[i] = i < count ? newColors[i] : nullptr;
    m_BoundColorCount = count;
    m_BoundDepth = newDepth;
    m_BoundMip = mipLevel;
    m_BoundFace = cubeFace;
    m_TargetsBound = true;
    BindRenderTargets(true);
    // After a target change the next SetBlendState is sent whatever the cache holds.
    m_CurrentBlend = nullptr;
}

// Only records the texture; the context gets it with the next BindRenderTargets. The highest index
// grows until ClearRandomWriteTargets resets it, so a slot set back to 0 is still counted and
// bound as null.
void D3D11GfxDevice::SetRandomWriteTargetTexture(int index, TextureID texture)
{
    if (index < 0 || index >= kRandomWriteSlots)
        return;
    m_RandomWriteTextures[index] = texture;
    m_RandomWriteBuffers[index] = 0;
    m_RandomWriteHighest = std::max(m_RandomWriteHighest, index);
}

void D3D11GfxDevice::SetRandomWriteTargetBuffer(int index, ComputeBufferID id)
{
    if (index < 0 || index >= kRandomWriteSlots)
        return;
    m_RandomWriteBuffers[index] = id;
    m_RandomWriteTextures[index] = 0;
    m_RandomWriteHighest = std::max(m_RandomWriteHighest, index);
}

void D3D11GfxDevice::ClearRandomWriteTargets()
{
    // A highest slot of -1 means that none is in use, so there is nothing to rebind.
    if (m_RandomWriteHighest < 0)
        return;
    m_RandomWriteHighest = -1;
    for (int slot = 0; slot < kRandomWriteSlots; ++slot)
        m_RandomWriteTextures[slot] = m_RandomWriteBuffers[slot] = 0;
    // With -1 the test in BindRenderTargets fails for any colour count, 0 included, and the
    // targets are bound without random-write views.
    BindRenderTargets(true);
}

RenderSurfaceHandle D3D11GfxDevice::GetActiveRenderColorSurface(int index)
{
    // May return the placeholder instead of the real back buffer. Passing it back to
    // SetRenderTargets, with the matching depth surface, restores the back buffer.
    return index >= 0 && index < 4 ? m_BoundColor[index] : nullptr;
}

void D3D11GfxDevice::ResolveColorSurface(RenderSurfaceHandle sourceHandle, RenderSurfaceHandle destinationHandle)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (context == nullptr || sourceHandle == nullptr || destinationHandle == nullptr)
        return;
    if (!sourceHandle->colorSurface || !destinationHandle->colorSurface)
    {
        ReportLogEntry("RenderTexture: Resolving non-color surfaces.", 0, __FILE__, __LINE__, kLogModeScriptWarning);
        return;
    }
    D3D11ColorSurface* source = static_cast<D3D11ColorSurface*>(sourceHandle);
    D3D11ColorSurface* destination = static_cast<D3D11ColorSurface*>(destinationHandle);
    // Reports the first mismatch only, in the order type, format, size. The GPU copy below needs
    // all three to agree.
    const char* problem = source->dimension != destination->dimension ? "RenderTexture: Resolving surfaces of different types."
                          : source->format != destination->format     ? "RenderTexture: Resolving surfaces of different formats."
                          : source->width != destination->width || source->height != destination->height
                              ? "RenderTexture: Resolving surfaces of different sizes."
                              : nullptr;
    if (problem != nullptr)
    {
        ReportLogEntry(problem, 0, __FILE__, __LINE__, kLogModeScriptWarning);
        return;
    }
    if (source->texture == nullptr || destination->texture == nullptr)
        return;
    // A plain copy serves when neither side is multisampled. Otherwise the samples are merged, for
    // subresource 0 only, and that call needs a typed format, so the linear one is passed.
    if (source->samples <= 1 && destination->samples <= 1)
        context->CopyResource(destination->texture, source->texture);
    else
        context->ResolveSubresource(destination->texture, 0, source->texture, 0,
                                    GetD3D11RenderTextureFormats(destination->format).linear);
    // The copy brought new contents, so the smaller mips would be out of date without this.
    if ((destination->createFlags & kD3D11SurfaceAutoMips) != 0 && destination->mipGenerationView != nullptr)
        context->GenerateMips(destination->mipGenerationView);
}

// Copies the depth surface that is bound now into the texture registered under the first handle's
// ID; the second handle plays no part. CopyResource needs both to have the same dimensions and
// compatible formats.
void D3D11GfxDevice::ResolveDepthIntoTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (context == nullptr || colorHandle == nullptr)
        return;
    D3D11TextureRecord* record = m_Textures.FindTexture(colorHandle->textureID);
    D3D11DepthSurface* depth = m_BoundDepth == &m_DepthPlaceholder ? m_RealBackDepth : m_BoundDepth;
    if (record != nullptr && record->resource != nullptr && depth != nullptr && depth->texture != nullptr)
        context->CopyResource(record->resource, depth->texture);
}

// Returns a cached texture and view for this size, format and colour space, making them on a miss.
// No reference is added for the caller: the cache owns both, and a later call may release them to
// make room.
ID3D11ShaderResourceView* D3D11GfxDevice::GetResolveTexture(int width, int height, int format, bool srgb,
                                                            ID3D11Texture2D** textureOut)
{
    ID3D11Device* device = GetD3D11Device();
    ++m_ResolveUses;
    ResolveEntry* entry = nullptr;
    // Width 0 marks an unused entry, so such an entry must never count as a hit.
    for (ResolveEntry& candidate : m_ResolveCache)
        if (candidate.width == width && candidate.height == height && candidate.format == format &&
            candidate.srgb == srgb && candidate.width != 0)
            entry = &candidate;
    if (entry == nullptr)
    {
        for (ResolveEntry& candidate : m_ResolveCache)
            if (entry == nullptr && candidate.width == 0)
                entry = &candidate;
        if (entry == nullptr)
        {
            entry = &m_ResolveCache[0];
            // Evicts the entry unused for longest. At use 10, stamps 4 and 7 give ages 6 and 3, so
            // the entry stamped 4 goes. It is emptied before the new texture is made, so if
            // creation fails, the entry is simply free.
            for (ResolveEntry& candidate : m_ResolveCache)
                if (m_ResolveUses - candidate.stamp > m_ResolveUses - entry->stamp)
                    entry = &candidate;
            if (entry->texture != nullptr)
                entry->texture->Release();
            if (entry->view != nullptr)
                entry->view->Release();
            *entry = ResolveEntry();
        }
        const D3D11RenderTextureFormats formats = GetD3D11RenderTextureFormats(format);
        const bool level10 = GetD3D11FeatureLevel() >= D3D_FEATURE_LEVEL_10_0;
        if (device == nullptr || formats.linear == DXGI_FORMAT_UNKNOWN)
            return nullptr;
        // From feature level 10.0 the texture takes the general resource format, and the view
        // picks linear or sRGB. Below that, texture and view both use the linear format, and the
        // texture is also bindable as a render target.
        D3D11_TEXTURE2D_DESC desc = {std::uint32_t(width), std::uint32_t(height), 1, 1,
                                     level10 ? formats.resource : formats.linear, {1, 0}, D3D11_USAGE_DEFAULT,
                                     D3D11_BIND_SHADER_RESOURCE | (level10 ? 0u : D3D11_BIND_RENDER_TARGET), 0, 0};
        ID3D11Texture2D* texture = nullptr;
        if (FAILED(device->CreateTexture2D(&desc, nullptr, &texture)) || texture == nullptr)
            return nullptr;
        SetD3D11DebugName(texture, FormatString("ResolveTexture2D-%dx%d", width, height));
        D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
        viewDesc.Format = srgb && level10 ? formats.srgb : formats.linear;
        viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        viewDesc.MipLevels = 1;
        ID3D11ShaderResourceView* view = nullptr;
        if (FAILED(device->CreateShaderResourceView(texture, &viewDesc, &view)) || view == nullptr)
        {
            // The cache entry is filled only once both objects exist, so here the texture has no
            // other owner and must be released.
            texture->Release();
            return nullptr;
        }
        SetD3D11DebugName(view, FormatString("ResolveTexture2D-SRV-%dx%d", width, height));
        *entry = ResolveEntry{width, height, format, srgb, texture, view, 0};
    }
    // Stamped on hits as well as on new entries; otherwise an entry in steady use would look old
    // and be evicted.
    entry->stamp = m_ResolveUses;
    if (textureOut != nullptr)
        *textureOut = entry->texture;
    return entry->view;
}

RenderSurfaceHandle D3D11GfxDevice::GetActiveRenderDepthSurface()
{
    return m_BoundDepth;
}

RenderSurfaceHandle D3D11GfxDevice::CreateRenderColorSurface(TextureID texture, int width, int height, int samples,
                                                             int depth, TextureDimension dim, int format,
                                                             UInt32 createFlags)
{
    // The range test must come first, as the format indexes the capability table.
    if (!gGraphicsCaps.hasRenderToTexture || format < 0 || format >= kRenderTextureFormatCount ||
        !gGraphicsCaps.supportsRenderTextureFormat[format])
        return nullptr;
    D3D11ColorSurface* surface = new (std::nothrow) D3D11ColorSurface();
    if (surface == nullptr)
        return nullptr;
    surface->textureID = texture;
    surface->width = width;
    surface->height = height;
    // Counts below 1 are stored as 1, so ResolveColorSurface can treat 1 as not multisampled.
    surface->samples = samples < 1 ? 1 : samples;
    surface->depth = depth;
    surface->dimension = dim;
    surface->format = format;
    surface->createFlags = createFlags;
    if (!CreateColorSurfaceResources(*surface))
    {
        delete surface;
        return nullptr;
    }
    return surface;
}

RenderSurfaceHandle D3D11GfxDevice::CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                             TextureDimension dim, int depthFormat, UInt32 createFlags)
{
    if (!gGraphicsCaps.hasRenderToTexture)
        return nullptr;
    D3D11DepthSurface* surface = new (std::nothrow) D3D11DepthSurface();
    if (surface == nullptr)
        return nullptr;
    surface->textureID = texture;
    surface->width = width;
    surface->height = height;
    surface->samples = samples < 1 ? 1 : samples;
    surface->dimension = dim;
    surface->depthFormat = depthFormat;
    surface->createFlags = createFlags;
    CreateDepthSurfaceResources(*surface);
    return surface;
}

// Destroys a surface and nulls the caller's handle. The order matters: first it leaves the
// targets, then the shader slots and the texture table, and only then are its objects released.
void D3D11GfxDevice::DestroyRenderSurface(RenderSurfaceHandle& handle)
{
    // The placeholders are members of the device and must not be deleted.
    if (handle == nullptr || handle == &m_ColorPlaceholder || handle == &m_DepthPlaceholder)
        return;
    // The two real surfaces are recorded as a pair, so losing either drops both. Until another
    // back buffer is set, the placeholders then resolve to null.
    if (handle == m_RealBackColor || handle == m_RealBackDepth)
    {
        m_RealBackColor = nullptr;
        m_RealBackDepth = nullptr;
    }
    bool bound = handle == m_BoundDepth;
    for (int i = 0; i < m_BoundColorCount; ++i)
        bound = bound || handle == m_BoundColor[i];
    if (bound)
    {
        ErrorString("RenderTexture warning: Destroying active render texture. Switching to main context.");
        RenderSurfaceHandle color = &m_ColorPlaceholder;
        // Clearing the flag keeps SetRenderTargets from returning early. The surface must still be
        // intact during this call, because leaving it may generate its mips.
        m_TargetsBound = false;
        SetRenderTargets(1, &color, &m_DepthPlaceholder, 0, 0);
    }
    if (handle->textureID != 0)
    {
        UnbindTexture(handle->textureID);
        m_Textures.RemoveTexture(handle->textureID);
    }
    // The flag selects the concrete type, so that the matching ReleaseObjects and destructor run.
    if (handle->colorSurface)
    {
        D3D11ColorSurface* color = static_cast<D3D11ColorSurface*>(handle);
        color->ReleaseObjects();
        delete color;
    }
    else
    {
        D3D11DepthSurface* depth = static_cast<D3D11DepthSurface*>(handle);
        depth->ReleaseObjects();
        delete depth;
    }
    handle = nullptr;
}

void D3D11GfxDevice::SetStereoTarget(int target)
{
    SetBackBufferAsRenderTarget(*this, target);
}

// Clear, viewport and scissor -------------------------------------------------------------------

void D3D11GfxDevice::SetSRGBWrite(bool enable)
{
    // Takes effect later: PrepareForDraw, Clear and SetRenderTargets compare it with the setting
    // of the last bind and rebind if they differ.
    m_SRGBWrite = enable;
}

void D3D11GfxDevice::Clear(UInt32 clearFlags, const float* color, float depth, int stencil)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (context == nullptr)
        return;
    // The clear must go through the view that fits the current sRGB setting, so a pending change
    // is applied first.
    if (m_TargetsBound && m_BoundSRGBWrite != m_SRGBWrite)
        BindRenderTargets(true);
    if ((clearFlags & 1) != 0 && m_CurrentColorView != nullptr && color != nullptr)
        context->ClearRenderTargetView(m_CurrentColorView, color);
    // Bit 1 clears colour, 2 depth and 4 stencil, so 6 asks for either of the last two. Flags of 5
    // clear colour and stencil and leave depth alone.
    if ((clearFlags & 6) != 0 && m_CurrentDepthView != nullptr)
    {
        std::uint32_t flags = ((clearFlags & 2) != 0 ? D3D11_CLEAR_DEPTH : 0) | ((clearFlags & 4) != 0 ? D3D11_CLEAR_STENCIL : 0);
        context->ClearDepthStencilView(m_CurrentDepthView, flags, depth, std::uint8_t(stencil));
    }
}

void D3D11GfxDevice::SetViewport(int x, int y, int width, int height)
{
    m_Viewport[0] = x;
    m_Viewport[1] = y;
    m_Viewport[2] = width;
    m_Viewport[3] = height;
    // The values are stored even without a context, so GetViewport still returns the last request.
    // The depth range is fixed at 0 to 1.
    if (ID3D11DeviceContext* context = GetD3D11Context())
    {
        D3D11_VIEWPORT viewport = {float(x), float(y), float(width), float(height), 0.0f, 1.0f};
        context->RSSetViewports(1, &viewport);
    }
}

void D3D11GfxDevice::GetViewport(int* out)
{
    for (int i = 0; i < 4; ++i)
        out[i] = m_Viewport[i];
}

void D3D11GfxDevice::SetScissorRect(int x, int y, int width, int height)
{
    // In D3D11 the scissor switch is part of the rasterizer state, while the rectangle is not.
    // Only turning it on therefore outdates the state object; moving the rectangle does not.
    if (!m_ScissorEnabled)
        m_RasterizerValid = false;
    m_ScissorEnabled = true;
    m_Scissor[0] = x;
    m_Scissor[1] = y;
    m_Scissor[2] = width;
    m_Scissor[3] = height;
    if (ID3D11DeviceContext* context = GetD3D11Context())
    {
        // D3D11 wants edges, not a size: x 10 and width 100 give left 10 and right 110.
        D3D11_RECT rect = {x, y, x + width, y + height};
        context->RSSetScissorRects(1, &rect);
    }
}

void D3D11GfxDevice::DisableScissor()
{
    if (m_ScissorEnabled)
        m_RasterizerValid = false;
    // The rectangle is kept, so GetScissorRect still returns the last one set.
    m_ScissorEnabled = false;
}

void D3D11GfxDevice::GetScissorRect(int* out)
{
    for (int i = 0; i < 4; ++i)
        out[i] = m_Scissor[i];
}

// Frame ------------------------------------------------------------------------------------------

void D3D11GfxDevice::BeginFrame()
{
    m_FrameOpen = true;
    TrimStateObjects();
}

void D3D11GfxDevice::EndFrame()
{
    m_FrameOpen = false;
}

void D3D11GfxDevice::SetMaxBufferedFrames(int frames)
{
    // A negative value turns waiting off. 0 makes each present wait for its own frame, and 1, the
    // constructor's value, lets one frame stay pending.
    m_MaxBufferedFrames = frames;
}

void D3D11GfxDevice::SetCurrentTargetSize(int width, int height)
{
    m_CurrentTargetWidth = width;
    m_CurrentTargetHeight = height;
}

void D3D11GfxDevice::SetBackBufferSize(int width, int height)
{
    m_BackBufferWidth = width;
    m_BackBufferHeight = height;
    // Also resets the current target size, so a caller with an offscreen target bound has to set
    // that size again.
    SetCurrentTargetSize(width, height);
}

void* D3D11GfxDevice::GetNativeGfxDevice()
{
    return GetD3D11Device();
}

void* D3D11GfxDevice::GetNativeTexturePointer(TextureID texture)
{
    const D3D11TextureRecord* record = m_Textures.FindTexture(texture);
    // The pointer is borrowed: no reference is added, and it is null for an unknown ID.
    return record != nullptr ? record->resource : nullptr;
}

void D3D11GfxDevice::PresentFrame()
{
    if (IDXGISwapChain* swapChain = GetSwapChain())
        swapChain->Present(std::uint32_t(GetSyncInterval()), 0);
    // Comes after the present, so the query issued there also covers this frame's commands.
    WaitForFrameLatency();
}

// The CPU runs at most the allowed number of frames ahead: an event query per present, and a
// wait for the oldest while too many are pending.
void D3D11GfxDevice::WaitForFrameLatency()
{
    ID3D11Device* device = GetD3D11Device();
    ID3D11DeviceContext* context = GetD3D11Context();
    if (m_MaxBufferedFrames < 0 || device == nullptr || context == nullptr)
        return;
    D3D11_QUERY_DESC desc = {D3D11_QUERY_EVENT, 0};
    ID3D11Query* query = nullptr;
    if (SUCCEEDED(device->CreateQuery(&desc, &query)) && query != nullptr)
    {
        // An event query needs no Begin. It is signalled once the GPU has finished the commands
        // issued before this End.
        context->End(query);
        m_FrameQueries.push_back(query);
    }
    // With a limit of 1, the first present leaves one query and does not wait; the second makes
    // two, so the first one is waited for and removed.
    while (int(m_FrameQueries.size()) > m_MaxBufferedFrames)
    {
        ID3D11Query* oldest = m_FrameQueries[0];
        // Gives up after 1000 polls with a sleep of at least 1 ms each, so a stuck GPU cannot hang
        // the CPU for good. Any result other than S_FALSE, an error included, ends the wait.
        // Passing 0 as the flags lets GetData flush the commands, without which the query might
        // never complete.
        for (int poll = 0; poll < 1000 && context->GetData(oldest, nullptr, 0, 0) == S_FALSE; ++poll)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        oldest->Release();
        m_FrameQueries.erase(m_FrameQueries.begin());
    }
}

// Creation ----------------------------------------------------------------------------------------

GfxDevice* CreateD3D11GfxDevice(bool)
{
    if (!InitializeD3D11())
        return nullptr;
    // Filled before the device is constructed, so that the capabilities are known by the time
    // surfaces are created from it.
    FillD3D11Caps(gGraphicsCaps);
    void* storage = AllocateWithLabel(sizeof(D3D11GfxDevice), alignof(D3D11GfxDevice), kMemGfxDevice,
                                      kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
    if (storage == nullptr)
    {
        // No device object exists yet whose destructor would do this, so the initialisation is
        // undone here. After the construction below, the destructor is responsible for it.
        CleanupD3D11();
        UnloadD3D11Libraries();
        return nullptr;
    }
    return new (storage) D3D11GfxDevice();
}

void InstallD3D11GfxDevice()
{
    // Registers only the function; D3D11 is not touched until the creator is called.
    SetGfxDeviceCreator(kGfxRendererD3D11, &CreateD3D11GfxDevice);
}
