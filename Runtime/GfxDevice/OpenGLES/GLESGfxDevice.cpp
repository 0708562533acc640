#include "Runtime/GfxDevice/OpenGLES/GLESGfxDevice.h"

#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESContext.h"
#include "Runtime/GfxDevice/OpenGLES/GLESDataBuffers.h"
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"
#include "Runtime/GfxDevice/OpenGLES/GLESPrograms.h"
#include "Runtime/GfxDevice/OpenGLES/GLESSkinning.h"
#include "Runtime/Textures/TextureFormat.h"

GLESDeviceState* gGLESDeviceState = nullptr;

template <>
DynamicVBO& GLESDefaultAnswer<DynamicVBO&>()
{
    static NullDynamicVBO drawsNothing;
    return drawsNothing;
}

void GLESDeviceState::Destroy()
{
    rasterStates.Clear();
    stencilStates.Clear();
    depthStates.Clear();
    blendStates.Clear();
    uniformBuffers.Clear();
}

GLESGfxDevice::GLESGfxDevice(bool gles3) : m_GLES3(gles3)
{
    gGLESDeviceState = &m_State;
    PrintConsole(gles3 ? "Creating OpenGL ES 3.0 graphics device\n" : "Creating OpenGLES2.0 graphics device\n");
    ResetFrameStats();
    for (GLESRenderSurface* record : {&m_BackBufferColorRecord, &m_BackBufferDepthRecord})
    {
        *record = GLESRenderSurface{};
        record->textureID = 0;
        record->width = record->height = 0;
        record->createFlags = 0;
        record->colorSurface = false;
        record->samples = 1;
        record->backBuffer = true;
        record->format = kRTFormatARGB32;
    }
    m_BackBufferColorRecord.colorSurface = true;
    GLESRenderSurface* backColor = &m_BackBufferColorRecord;
    m_DefaultSetup = SetupOf(1, &backColor, &m_BackBufferDepthRecord, 0, -1);
    m_AppliedSetup = m_DefaultSetup;
    SetActiveSetup(m_DefaultSetup);
    InitImmediateBuffer();
    InvalidateState();
    m_Renderer = gles3 ? kGfxRendererOpenGLES30 : kGfxRendererOpenGLES20;
    m_GLConventions = true;
    m_UsesHalfTexelOffset = false;
    m_IsThreadable = true;
    m_State.cache.blend = nullptr;
    m_State.cache.stencil = nullptr;
    m_State.cache.raster = nullptr;
    m_BackBufferColor = &m_BackBufferColorRecord;
    m_BackBufferDepth = &m_BackBufferDepthRecord;
    InstallGLESProgramFactory(true);
}

GLESGfxDevice::~GLESGfxDevice()
{
    // The generated programs belong to this context: a later device of the same version would
    // otherwise find names that mean nothing (or something else) in its own context.
    DeleteFixedFunctionPrograms(m_GLES3);
    if (m_GLES3)
        DeleteSkinningProgramsGLES30();
    delete m_DynamicVBO;
    GLESImmediateBuffer& immediate = m_State.immediate;
    DropImmediateBuffers(true);
    if (immediate.vertexBuffer != 0 && GLES_HAS(glDeleteBuffers))
        GLES_CALL(glDeleteBuffers)(1, &immediate.vertexBuffer);
    // The pool's buffers belong to this context.
    if (m_GLES3)
        DataBufferPoolGLES30::Get().DeleteAll();
    DropScratchFramebuffers(true);
    for (auto& entry : m_Framebuffers)
        if (entry.second != m_BackBufferFramebuffer && GLES_HAS(glDeleteFramebuffers))
            GLES_CALL(glDeleteFramebuffers)(1, &entry.second);
    InstallGLESProgramFactory(false);
    DestroyEGLContext(m_GLES3);
    m_State.Destroy();
    if (gGLESDeviceState == &m_State)
        gGLESDeviceState = nullptr;
}

void GLESGfxDevice::RecreateAfterContextLoss()
{
    // Every GL name the buffers hold is stale: they are recreated on their next use.
    if (m_GLES3)
        DataBufferPoolGLES30::Get().ForgetAll();
    FlagAllVBOsLost();
    if (m_DynamicVBO != nullptr)
        m_DynamicVBO->Recreate();
    m_State.immediate.vertexBuffer = 0;
    DropImmediateBuffers(false);
    ReleaseGraphicsResources(kReleaseRenderTextures | kReleaseShaderPrograms | kReleaseTextures);
    DeleteFixedFunctionPrograms(m_GLES3);
    m_FixedFunctionProgram = nullptr;
    // The framebuffer names are stale: forgotten, not deleted.
    m_Framebuffers.clear();
    DropScratchFramebuffers(false);
    m_BackBufferKnown = false;
    InvalidateCurrentProgramGLES();
    InvalidateState();
}

GLES20GfxDevice::GLES20GfxDevice() : GLESGfxDevice(false)
{
}

GLES20GfxDevice::~GLES20GfxDevice() = default;

GLES30GfxDevice::GLES30GfxDevice() : GLESGfxDevice(true)
{
}

GLES30GfxDevice::~GLES30GfxDevice() = default;

void GLES30GfxDevice::AcquireThreadOwnership()
{
    MakeEGLContextCurrent();
}

void GLES30GfxDevice::ReleaseThreadOwnership()
{
    ReleaseEGLContext();
}

namespace
{
template <typename Device>
GfxDevice* AllocateDevice()
{
    void* storage = AllocateWithLabel(sizeof(Device), alignof(Device), kMemGfxDevice,
                                      kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
    return storage != nullptr ? new (storage) Device() : nullptr;
}

GfxDevice* CreateGLES20ForChoice(bool)
{
    return CreateGLES20Device();
}

GfxDevice* CreateGLES30ForChoice(bool)
{
    return CreateGLES30Device();
}

// Without the loaded libraries every GL call would go through an empty cell: no device then, and
// device choice goes on to the next kind.
bool LibrariesLoaded()
{
    if (GLES_HAS(eglGetDisplay) && GLES_HAS(glGetString) && GLES_HAS(glGetIntegerv))
        return true;
    PrintConsole("OpenGL ES libraries are not loaded\n");
    return false;
}

// A device over a window whose EGL set-up failed would draw nothing, and the failed set-up stops the
// player loop for good: the game would sit in a blank window. No device then either, and device
// choice goes on to the next kind.
bool WindowContextUsable(bool gles3)
{
    if (!GLESWindowContextFailed(gles3))
        return true;
    AbandonFailedGLESWindowContext(gles3);
    PrintConsole(gles3 ? "OpenGL ES 3.0 could not be set up on the window\n"
                       : "OpenGL ES 2.0 could not be set up on the window\n");
    return false;
}
} // namespace

GfxDevice* CreateGLES20Device()
{
    if (!LibrariesLoaded())
        return nullptr;
    InitGLESWindowContext(false);
    if (!WindowContextUsable(false))
        return nullptr;
    FillGLES20Caps(gGraphicsCaps);
    return AllocateDevice<GLES20GfxDevice>();
}

GfxDevice* CreateGLES30Device()
{
    if (!LibrariesLoaded())
        return nullptr;
    InitGLESWindowContext(true);
    if (!WindowContextUsable(true))
        return nullptr;
    FillGLES30Caps(gGraphicsCaps);
    return AllocateDevice<GLES30GfxDevice>();
}

void InstallGLESGfxDevices()
{
    SetGfxDeviceCreator(kGfxRendererOpenGLES20, &CreateGLES20ForChoice);
    SetGfxDeviceCreator(kGfxRendererOpenGLES30, &CreateGLES30ForChoice);
}

void LoadGLESLibrariesForForcedRenderer(int kind)
{
    if (kind == kGfxRendererOpenGLES20)
        LoadGLES20();
    else if (kind == kGfxRendererOpenGLES30)
        LoadGLES30();
}
