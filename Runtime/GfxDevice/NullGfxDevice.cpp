/*
 * Implements a graphics device that draws nothing but still gives callers usable answers. Creation
 * writes the capability record first and then builds the device. State objects, render surfaces
 * and matrices are answered with static records shared by all requests, so they cost no allocation
 * and need no release. Vertex buffers and the dynamic buffer are real objects in the kMemGfxDevice
 * pool, because callers write into their memory. The dynamic buffer is made on first use, keeps
 * its scratch blocks between chunks and is deleted with the device.
 */
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"

#include <cstring>
#include <new>

#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

// Static, so the surface pointers handed out do not depend on a device's lifetime; each
// constructor run fills both records again.
static RenderSurfaceBase sNullColorBackBuffer;
static RenderSurfaceBase sNullDepthBackBuffer;

// Fixed records handed out for every request; callers only compare and pass them back.
static char sNullBlendState, sNullDepthState, sNullStencilState, sNullRasterState;
static const float sNullWorldMatrix[16] = {};
static const float sNullViewMatrix[16] = {};
static const float sNullProjectionMatrix[16] = {};

static ShaderSubProgramDeleter sSubProgramDeleter = nullptr;

void SetShaderSubProgramDeleter(ShaderSubProgramDeleter deleter)
{
    sSubProgramDeleter = deleter;
}

void FillNullGraphicsCaps()
{
    // Fields not assigned here keep what they held, so the start values must already be in place:
    // hasGrabPass, for instance, stays true from the reset.
    GraphicsCaps& caps = gGraphicsCaps;
    caps.rendererString = "Null Device";
    caps.vendorString = "Morvo Technologies";
    caps.driverVersionString = "1.0";
    caps.fixedVersionString = "NULL 1.0 [1.0]";
    caps.driverLibraryString = "(null)";
    caps.vendorID = 0;
    caps.rendererID = 0;
    caps.videoMemoryMB = 64.0f;
    caps.shaderLevel = 20;
    caps.maxLights = 8;
    caps.maxAnisoLevel = 0;
    caps.maxTexImageUnits = 2;
    caps.maxTexCoords = 2;
    caps.maxTexUnits = 2;
    caps.maxTextureSize = 1024;
    caps.maxCubeMapSize = 0;
    caps.maxRenderTextureSize = 0;
    caps.hasAnisoFilter = false;
    caps.hasMipLevelBias = false;
    caps.hasMultiSample = false;
    caps.hasBlendSquare = false;
    caps.hasSeparateAlphaBlend = false;
    caps.hasS3TCCompression = false;
    caps.hasAutoMipMapGeneration = false;
    // Also clears formats 7 and 9, which the start values switch on.
    for (bool& supported : caps.supportsRenderTextureFormat)
        supported = false;
    caps.has3DTexture = false;
    caps.npot = 0;
    caps.npotRenderTextures = 0;
    caps.hasRenderToTexture = false;
    caps.hasRenderToCubemap = false;
    caps.hasTwoSidedStencil = false;
    caps.usesRGBMLightmaps = false;
    caps.hasRenderTargetStencil = false;
    caps.hasSampleableDepth = false;
    caps.hasSampleableDepthStencil = false;
    caps.hasNativeShadowMaps = false;
    caps.needsBGRAVertexColors = false;

    PrintConsole("NullGfxDevice:\n");
    PrintConsole("    Version:  %s\n", caps.fixedVersionString.c_str());
    PrintConsole("    Renderer: %s\n", caps.rendererString.c_str());
    PrintConsole("    Vendor:   %s\n", caps.vendorString.c_str());
}

GfxDevice* CreateNullGfxDevice()
{
    FillNullGraphicsCaps();
    void* storage = AllocateWithLabel(sizeof(NullGfxDevice), alignof(NullGfxDevice), kMemGfxDevice,
                                      kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
    // The capability record has already been overwritten when this returns null.
    if (storage == nullptr)
        return nullptr;
    return new (storage) NullGfxDevice();
}

static void InitBackBufferRecord(RenderSurfaceBase& record, bool color)
{
    record.textureID = 0;
    record.width = 0;
    record.height = 0;
    record.samples = 1;
    record.createFlags = 0;
    record.colorSurface = color;
    record.backBuffer = true;
}

NullGfxDevice::NullGfxDevice()
{
    m_Renderer = kGfxRendererNull;
    m_GLConventions = false;
    m_UsesHalfTexelOffset = false;
    m_MaxBufferedFrames = -1;
    ResetFrameStats();
    // The records must be filled before anyone reads them through the two back buffer pointers set
    // below.
    InitBackBufferRecord(sNullColorBackBuffer, true);
    InitBackBufferRecord(sNullDepthBackBuffer, false);
    m_BackBufferColor = &sNullColorBackBuffer;
    m_BackBufferDepth = &sNullDepthBackBuffer;
}

NullGfxDevice::~NullGfxDevice()
{
    DeleteWithLabel(m_DynamicVBO, kMemGfxDevice);
}

void NullGfxDevice::SetInvertProjectionMatrix(bool) {}

const DeviceBlendState* NullGfxDevice::CreateBlendState(const BlendStateDesc&)
{
    // Only the address has meaning: it points to a single char, so it must not be read as a
    // DeviceBlendState. Different descriptions get the same pointer, and the depth, stencil and
    // raster versions work the same way with their own char.
    return reinterpret_cast<const DeviceBlendState*>(&sNullBlendState);
}

const DeviceDepthState* NullGfxDevice::CreateDepthState(const DepthStateDesc&)
{
    return reinterpret_cast<const DeviceDepthState*>(&sNullDepthState);
}

const DeviceStencilState* NullGfxDevice::CreateStencilState(const StencilStateDesc&)
{
    return reinterpret_cast<const DeviceStencilState*>(&sNullStencilState);
}

const DeviceRasterState* NullGfxDevice::CreateRasterState(const RasterStateDesc&)
{
    return reinterpret_cast<const DeviceRasterState*>(&sNullRasterState);
}

void NullGfxDevice::GetWorldViewMatrix(float* out)
{
    // The answer is all zeros, not identity, and out must have room for 16 floats.
    std::memset(out, 0, 16 * sizeof(float));
}

const float* NullGfxDevice::GetWorldMatrix()
{
    return sNullWorldMatrix;
}

const float* NullGfxDevice::GetViewMatrix()
{
    return sNullViewMatrix;
}

const float* NullGfxDevice::GetProjectionMatrix()
{
    return sNullProjectionMatrix;
}

const float* NullGfxDevice::GetDeviceProjectionMatrix()
{
    // The same array as GetProjectionMatrix, so the two pointers compare equal.
    return sNullProjectionMatrix;
}

static void WriteUnitRect(int* out)
{
    // Four ints are written, so the caller's array must hold at least four.
    out[0] = 0;
    out[1] = 0;
    out[2] = 1;
    out[3] = 1;
}

void NullGfxDevice::GetViewport(int* out)
{
    WriteUnitRect(out);
}

void NullGfxDevice::GetScissorRect(int* out)
{
    WriteUnitRect(out);
}

TextureCombinersHandle NullGfxDevice::CreateTextureCombiners(int, const ShaderLabTextureStages*,
                                                             const ShaderPropertySheet*, bool, bool)
{
    // The device's own address serves as a non-null handle. Nothing is allocated for it, so
    // DeleteTextureCombiners only has to clear the caller's handle.
    return reinterpret_cast<TextureCombinersHandle>(this);
}

void NullGfxDevice::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    combiners = nullptr;
}

void DeleteShaderSubProgram(ShaderSubProgram* subprogram)
{
    if (subprogram == nullptr)
        return;
    // Just one of the two paths runs: a registered deleter has to do the whole teardown, including
    // releasing the memory, since no delete follows it.
    if (sSubProgramDeleter != nullptr)
        sSubProgramDeleter(subprogram);
    else
        delete subprogram;
}

void NullGfxDevice::DestroySubProgram(ShaderSubProgram* subprogram)
{
    DeleteShaderSubProgram(subprogram);
}

VBO* NullGfxDevice::CreateVBO()
{
    // The label has to match the one DeleteVBO passes when it destroys the buffer.
    NullVBO* vbo = new (AllocateWithLabel(sizeof(NullVBO), alignof(NullVBO), kMemGfxDevice, 0, __FILE__, __LINE__))
        NullVBO();
    RegisterVBO(vbo);
    return vbo;
}

void NullGfxDevice::DeleteVBO(VBO* vbo)
{
    if (vbo == nullptr)
        return;
    // Unlink is a call on the buffer itself, so it has to come before the deletion. It is the
    // counterpart of RegisterVBO in CreateVBO.
    vbo->Unlink();
    DeleteWithLabel(vbo, kMemGfxDevice);
}

DynamicVBO& NullGfxDevice::GetDynamicVBO()
{
    // Built on the first request and reused afterwards, so the returned reference stays good until
    // the device is destroyed.
    if (m_DynamicVBO == nullptr)
        m_DynamicVBO = new (AllocateWithLabel(sizeof(NullDynamicVBO), alignof(NullDynamicVBO), kMemGfxDevice, 0,
                                              __FILE__, __LINE__)) NullDynamicVBO();
    return *m_DynamicVBO;
}

RenderSurfaceHandle NullGfxDevice::CreateRenderColorSurface(TextureID, int, int, int, int, TextureDimension, int,
                                                            UInt32)
{
    // Whatever size or format is asked for, the result is the colour back buffer's record, so a
    // created surface compares equal to the back buffer. Depth surfaces are answered likewise with
    // the depth record.
    return &sNullColorBackBuffer;
}

RenderSurfaceHandle NullGfxDevice::CreateRenderDepthSurface(TextureID, int, int, int, TextureDimension, int, UInt32)
{
    return &sNullDepthBackBuffer;
}

void NullGfxDevice::BeginFrame()
{
    m_FrameOpen = true;
}

void NullGfxDevice::EndFrame()
{
    m_FrameOpen = false;
}

bool NullGfxDevice::IsValidState()
{
    return true;
}

bool NullGfxDevice::HandleInvalidState()
{
    return true;
}

bool NullGfxDevice::CaptureScreenshot(int, int, int, int, UInt8*)
{
    // Reports success without touching the caller's pixels, so true does not mean the buffer was
    // filled. ReadPixelsIntoImage answers the same way.
    return true;
}

bool NullGfxDevice::ReadPixelsIntoImage(ImageReference&, int, int, int, int, int, int)
{
    return true;
}

// Dynamic buffer ----------------------------------------------------------------------------------

NullDynamicVBO::~NullDynamicVBO()
{
    FreeWithLabel(m_Vertices, kMemGfxDevice);
    FreeWithLabel(m_Indices, kMemGfxDevice);
}

static void* GrowScratch(void* scratch, std::size_t& capacity, std::size_t bytes)
{
    if (capacity >= bytes)
        return scratch;
    // The old contents are dropped, not copied, so pointers from an earlier chunk are dead once a
    // larger one is requested. Freeing first also avoids holding both blocks at once.
    FreeWithLabel(scratch, kMemGfxDevice);
    capacity = bytes;
    return AllocateWithLabel(bytes, 16, kMemGfxDevice, 0, __FILE__, __LINE__);
}

bool NullDynamicVBO::GetChunk(UInt32 channelMask, UInt32 maxVertices, UInt32 maxIndices, int kind,
                              void** outVertices, void** outIndices)
{
    m_ChunkOpen = true;
    m_ChannelMask = channelMask;
    m_PrimitiveKind = kind;
    m_VertexStride = static_cast<UInt32>(GetDefaultVertexStride(channelMask));
    // A request for 0 vertices still reserves room for 8. With a stride of 12, 100 vertices need
    // 1200 bytes; a following request for 50 needs 600 and reuses the same block.
    std::size_t vertexBytes = static_cast<std::size_t>(m_VertexStride) * (maxVertices != 0 ? maxVertices : 8);
    m_Vertices = GrowScratch(m_Vertices, m_VertexCapacity, vertexBytes);
    if (outVertices != nullptr)
        *outVertices = m_Vertices;
    // A kind that uses no indices gets a null index pointer even when maxIndices is not 0, and the
    // index scratch from earlier chunks is kept for later.
    if (maxIndices != 0 && DynamicChunkKindUsesIndices(kind))
    {
        // Indices take two bytes each, so 300 of them need 600 bytes.
        m_Indices = GrowScratch(m_Indices, m_IndexCapacity, static_cast<std::size_t>(maxIndices) * 2);
        if (outIndices != nullptr)
            *outIndices = m_Indices;
    }
    else if (outIndices != nullptr)
        *outIndices = nullptr;
    return true;
}

void NullDynamicVBO::ReleaseChunk(UInt32 verticesWritten, UInt32 indicesWritten)
{
    ReleaseChunkCounts(verticesWritten, indicesWritten);
}
