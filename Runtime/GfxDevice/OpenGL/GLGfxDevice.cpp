/*
 * Turns the engine's device calls into OpenGL calls, sending state only where it differs from what
 * GL is believed to hold. That belief is m_State, which the setters compare with and update, so GL
 * state changed behind it must be followed by InvalidateState. Blend, depth, stencil and raster
 * descriptors become records with GL constants worked out beforehand; callers hold them as opaque
 * handles and pass them back to the Set methods. Matrices are kept here as well as in GL, and the
 * modelview matrix mode is left selected between calls. A context must be current and the
 * entry-point table loaded before the device is constructed, since the constructor already issues
 * GL calls.
 */
#include "Runtime/GfxDevice/OpenGL/GLGfxDevice.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/GfxDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GfxDevice/OpenGL/GLContexts.h"
#include "Runtime/GfxDevice/OpenGL/GLDispatch.h"
#include "Runtime/GfxDevice/OpenGL/GLPrograms.h"
#include "Runtime/GfxDevice/OpenGL/GLVertexBuffers.h"
#include "Runtime/Textures/TextureFormat.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
// Set by the constructor and cleared by the destructor, so it is null while no device exists.
GLGfxDevice* g_Device = nullptr;
// May be null, in which case the constructor and destructor skip the notification.
GLDeviceEventSink g_EventSink = nullptr;

enum { kPluginDeviceInitialize = 0, kPluginDeviceShutdown = 1 };
// Marks a stage without a program. DisableTextureUnit and IsShaderActive test the shaderKind cache
// against it.
enum { kShaderKindNone = -1 };

// Compares bits, not numbers: 0.0 and -0.0 count as different, which costs at most one redundant
// GL call, and a NaN matches the same NaN instead of being sent again each time.
bool SameColor(const float* a, const float* b)
{
    return std::memcmp(a, b, 4 * sizeof(float)) == 0;
}

// Fills the four components with -1, which an ordinary colour does not hold, so the next SameColor
// test fails and the colour is sent.
void SetUnknownColor(float* color)
{
    std::fill(color, color + 4, -1.0f);
}

void Enable(GLenum capability, bool on)
{
    if (on)
        gl::glEnable(capability);
    else
        gl::glDisable(capability);
}

// Undoes the cast made by the Create methods. Record must be the type that the handle was created
// from, as nothing checks it; a null handle gives a null record.
template <typename Record, typename Handle>
const Record* RecordOf(const Handle* handle)
{
    return reinterpret_cast<const Record*>(handle);
}

bool IsDepthFormat(int format)
{
    return format == kRTFormatDepth || format == kRTFormatShadowmap;
}
} // namespace

// Gives the cached values settings that real ones do not normally take, so that the next setter
// finds a difference and sends its value. It makes no GL call itself. Several setters also read
// "zero or less" as "not known to be enabled", so -1 makes them issue the glEnable too.
void DeviceStateGL::Invalidate()
{
    depthFunc = depthWrite = -1;
    blending = srcBlend = dstBlend = srcBlendAlpha = dstBlendAlpha = blendOp = blendOpAlpha = -1;
    alphaFunc = -1;
    alphaValue = -1.0f;
    colorWriteMask = -1;
    culling = -1;
    offsetFactor = offsetUnits = -1000.0f;
    wireframe = scissor = -1;
    std::fill(std::begin(scissorRect), std::end(scissorRect), -1);
    std::fill(std::begin(viewport), std::end(viewport), -1);
    lighting = separateSpecular = colorMaterial = normalization = -1;
    invertProjection = reverseBackfacing = -1;
    SetUnknownColor(matAmbient);
    SetUnknownColor(matDiffuse);
    SetUnknownColor(matSpecular);
    SetUnknownColor(matEmission);
    matShininess = -1.0f;
    SetUnknownColor(ambient);
    for (Light& light : lights)
        light = Light{-1, -1.0f, -1.0f};
    for (TextureUnit& unit : units)
        unit = TextureUnit{0, -1, -1, -1, kGLUnknownTextureBias};
    shaderKind[0] = shaderKind[1] = kShaderKindNone;
    program[0] = program[1] = 0;
    fogMode = -1;
    fogStart = fogEnd = fogDensity = -1.0f;
    SetUnknownColor(fogColor);
    blendState = nullptr;
    depthState = nullptr;
    stencilState = nullptr;
    rasterState = nullptr;
    stencilRef = -1;
    for (CombinerUnit& unit : combiners)
    {
        // All bits set stands for a combiner word that is not known.
        unit.colorWord = unit.alphaWord = ~0u;
        SetUnknownColor(unit.constantColor);
    }
}

// Null before a device is constructed and after it is destroyed.
GLGfxDevice* GetRealGLGfxDevice()
{
    return g_Device;
}

// The sink has to be set before the device is constructed to receive the initialize event, because
// the constructor sends it once and nothing is replayed here.
void SetGLDeviceEventSink(GLDeviceEventSink sink)
{
    g_EventSink = sink;
}

// Runs on the thread that will own the device, whose ID is stored, and with a context current. The
// event sink is called last, when the device is ready for use.
GLGfxDevice::GLGfxDevice()
{
    g_Device = this;
    m_OwnerThread.store(CurrentThreadId(), std::memory_order_relaxed);
    m_Renderer = kGfxRendererOpenGL;
    m_GLConventions = true;
    m_UsesHalfTexelOffset = false;
    m_MaxBufferedFrames = -1;
    ResetFrameStats();
    m_World.SetIdentity();
    m_View.SetIdentity();
    m_Projection.SetIdentity();
    m_InverseView.SetIdentity();
    m_DeviceProjection.SetIdentity();
    // Must come before InvalidateState, which reads m_State.rasterState and applies it when it is
    // not null; zeroing makes that first read a null pointer.
    std::memset(static_cast<void*>(&m_State), 0, sizeof(m_State));
    ResetEnabledArrays();
    InvalidateState();
    // The back buffer is described by two records inside the device itself, so the surface
    // pointers set below stay valid as long as the device does.
    for (GLRenderSurface* record : {&m_BackBufferColorRecord, &m_BackBufferDepthRecord})
    {
        *record = GLRenderSurface{};
        record->samples = 1;
        record->backBuffer = true;
        record->format = kRTFormatARGB32;
    }
    m_BackBufferColorRecord.colorSurface = true;
    m_BackBufferColor = &m_BackBufferColorRecord;
    m_BackBufferDepth = &m_BackBufferDepthRecord;
    m_ActiveColor = m_BackBufferColor;
    m_ActiveDepth = m_BackBufferDepth;
    InstallGLProgramFactory(true);
    if (g_EventSink != nullptr)
        g_EventSink(nullptr, kGfxRendererOpenGL, kPluginDeviceInitialize);
}

// Order matters: the sink hears of the shutdown while the device still works, then the GL objects
// are deleted while their context exists, and the master context goes last.
GLGfxDevice::~GLGfxDevice()
{
    if (g_EventSink != nullptr)
        g_EventSink(nullptr, kGfxRendererOpenGL, kPluginDeviceShutdown);
    for (unsigned& framebuffer : m_Framebuffers)
        if (framebuffer != 0)
            gl::glDeleteFramebuffersEXT(1, &framebuffer);
    DeleteWithLabel(m_DynamicVBO, kMemGfxDevice);
    m_DynamicVBO = nullptr;
    InstallGLProgramFactory(false);
    g_Device = nullptr;
    DestroyMasterGraphicsContext();
}

// State -------------------------------------------------------------------------------------------

void GLGfxDevice::InvalidateState()
{
    // The raster state is sent again below: keep which one it is.
    const GLRasterStateRecord* raster = m_State.rasterState;
    // Invalidate clears the record pointer along with the cached values. The pointer is put back,
    // while culling and the offsets stay unknown, so ApplyRasterState further down sends them in
    // full.
    m_State.Invalidate();
    m_State.rasterState = raster;
    // Another context may hold another framebuffer binding: the next targets bind afresh.
    m_Bound.count = -1;
    // Fog is switched off directly here, so the cache is set to "off" instead of "unknown"; a
    // DisableFog right after this sends nothing.
    m_State.fogDensity = 0.0f;
    m_State.fogMode = 0;
    gl::glDisable(GL_FOG);
    // The table cell is tested as well as the capability, because calling through an empty cell
    // would jump to a null address.
    if (gGraphicsCaps.gl.hasGLSL && gGLEntryPointTable[kGL_glUseProgramObjectARB] != nullptr)
        gl::glUseProgramObjectARB(0);
    gl::glDisable(GL_VERTEX_PROGRAM_ARB);
    gl::glDisable(GL_FRAGMENT_PROGRAM_ARB);
    gl::glHint(GL_FOG_HINT, GL_NICEST);
    gl::glLightModelf(GL_LIGHT_MODEL_LOCAL_VIEWER, 1.0f);
    // Works on the modelview matrix, relying on SetProjectionMatrix having left that mode
    // selected. It must precede the glTexGenfv calls below: GL transforms an eye plane by the
    // inverse of the current modelview matrix, and only identity leaves it as given.
    gl::glLoadIdentity();
    m_World.SetIdentity();
    m_View.SetIdentity();
    m_Projection.SetIdentity();
    m_InverseView.SetIdentity();
    const GLfloat eyePlaneR[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    // At least one unit is handled even when the capability reads 0, and no more than the cache
    // has room for.
    const int units = std::clamp(gGraphicsCaps.maxTexUnits, 1, int(kGLMaxTextureUnits));
    for (int unit = 0; unit < units; ++unit)
    {
        // With a single unit there is nothing to select, so the multitexture entry point is not
        // needed.
        if (units > 1)
            gl::glActiveTextureARB(GL_TEXTURE0 + unit);
        gl::glTexGenfv(GL_R, GL_EYE_PLANE, eyePlaneR);
    }
    if (units > 1)
        gl::glActiveTextureARB(GL_TEXTURE0);
    // Invalidate left reverseBackfacing at -1; this call settles it to 0 and sends the winding
    // that follows from the projection flag.
    ApplyFrontFace();
    if (m_State.rasterState != nullptr)
        ApplyRasterState(*m_State.rasterState);
    // Invalidate has set the fragment stage to "none", so DisableTextureUnit does not take its
    // branch for active fragment programs, which would only mark the unit.
    for (int unit = 0; unit < units; ++unit)
        DisableTextureUnit(unit);
    m_ImmediateCommands.clear();
}

// True when the active colour target is an offscreen surface of a depth or shadow-map format,
// which has no colour to write. The back buffer is exempt whatever its format, and a null target
// gives false.
bool GLGfxDevice::ColorWritesOff() const
{
    const GLRenderSurface* color = static_cast<const GLRenderSurface*>(m_ActiveColor);
    return color != nullptr && !color->backBuffer && IsDepthFormat(color->format);
}

// Clears the requested buffers with one glClear. GL applies the colour and depth write masks to
// clears too, so those masks are opened first; with no buffer left to clear, glClear is not
// called.
void GLGfxDevice::Clear(UInt32 clearFlags, const float* color, float depth, int stencil)
{
    GLbitfield mask = 0;
    if ((clearFlags & kGfxClearColor) && !ColorWritesOff())
    {
        if (m_State.colorWriteMask != kColorWriteAll)
        {
            gl::glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            m_State.colorWriteMask = kColorWriteAll;
        }
        // The write mask may no longer match the bound blend state. Forgetting the record keeps
        // SetBlendState from returning early, so setting the same handle again restores its mask.
        m_State.blendState = nullptr;
        static const float kBlack[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        // A null colour clears to black with alpha 0.
        const float* c = color != nullptr ? color : kBlack;
        gl::glClearColor(c[0], c[1], c[2], c[3]);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (clearFlags & kGfxClearDepth)
    {
        if (m_State.depthWrite != 1)
        {
            gl::glDepthMask(GL_TRUE);
            m_State.depthWrite = 1;
        }
        // As with the blend state above: the next SetDepthState with the same handle must run
        // again to bring back its own depth write setting.
        m_State.depthState = nullptr;
        gl::glClearDepth(depth);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (clearFlags & kGfxClearStencil)
    {
        gl::glClearStencil(stencil);
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (mask != 0)
        gl::glClear(mask);
}

const DeviceBlendState* GLGfxDevice::CreateBlendState(const BlendStateDesc& desc)
{
    const GLBlendStateRecord* record = m_BlendStates.FindOrInsert(desc, [](const BlendStateDesc& d) {
        // An alphaFunc of 0 means the alpha test is off; SetBlendState checks for that 0 instead
        // of looking at the descriptor again.
        return GLBlendStateRecord{d, d.alphaTest == kFuncDisabled ? 0u : CompareFunctionToGL(d.alphaTest)};
    });
    return reinterpret_cast<const DeviceBlendState*>(record);
}

const DeviceDepthState* GLGfxDevice::CreateDepthState(const DepthStateDesc& desc)
{
    const GLDepthStateRecord* record = m_DepthStates.FindOrInsert(desc, [](const DepthStateDesc& d) {
        // Here too 0 stands for "off": SetDepthState then disables the depth test instead of
        // passing a function.
        return GLDepthStateRecord{d, d.depthFunc == kFuncDisabled ? 0u : CompareFunctionToGL(d.depthFunc)};
    });
    return reinterpret_cast<const DeviceDepthState*>(record);
}

const DeviceStencilState* GLGfxDevice::CreateStencilState(const StencilStateDesc& desc)
{
    // Front and back faces are both translated at creation, so SetStencilState can pass the stored
    // constants straight to GL.
    const GLStencilStateRecord* record = m_StencilStates.FindOrInsert(desc, [](const StencilStateDesc& d) {
        return GLStencilStateRecord{d,
                                    CompareFunctionToGL(d.stencilFuncFront),
                                    StencilOpToGL(d.stencilFailOpFront),
                                    StencilOpToGL(d.stencilZFailOpFront),
                                    StencilOpToGL(d.stencilPassOpFront),
                                    CompareFunctionToGL(d.stencilFuncBack),
                                    StencilOpToGL(d.stencilFailOpBack),
                                    StencilOpToGL(d.stencilZFailOpBack),
                                    StencilOpToGL(d.stencilPassOpBack)};
    });
    return reinterpret_cast<const DeviceStencilState*>(record);
}

const DeviceRasterState* GLGfxDevice::CreateRasterState(const RasterStateDesc& desc)
{
    const GLRasterStateRecord* record =
        m_RasterStates.FindOrInsert(desc, [](const RasterStateDesc& d) { return GLRasterStateRecord{d}; });
    return reinterpret_cast<const DeviceRasterState*>(record);
}

// Returns early only if both the record and the alpha reference are unchanged, since the reference
// is not part of the record. A null handle clears the cached record but leaves GL as it is, so the
// next real handle is compared field by field.
void GLGfxDevice::SetBlendState(const DeviceBlendState* handle, float alphaRef)
{
    const GLBlendStateRecord* state = RecordOf<GLBlendStateRecord>(handle);
    m_BlendStates.Touch(state);
    if (state == m_State.blendState && alphaRef == m_State.alphaValue)
        return;
    m_State.blendState = state;
    if (state == nullptr)
        return;
    const BlendStateDesc& desc = state->desc;
    // A depth-only target forces the mask to 0, whatever the descriptor asks for.
    const int mask = ColorWritesOff() ? 0 : static_cast<int>(desc.renderTargetWriteMask & kColorWriteAll);
    if (mask != m_State.colorWriteMask)
    {
        gl::glColorMask((mask & kColorWriteR) != 0, (mask & kColorWriteG) != 0, (mask & kColorWriteB) != 0,
                        (mask & kColorWriteA) != 0);
        m_State.colorWriteMask = mask;
    }
    // Source times one plus destination times zero is the source itself, so blending can be
    // switched off. The cached factors and operations stay as they were, matching what GL still
    // holds.
    const bool blendOff = desc.srcBlend == kBlendOne && desc.srcBlendAlpha == kBlendOne &&
                          desc.dstBlend == kBlendZero && desc.dstBlendAlpha == kBlendZero;
    if (blendOff)
    {
        if (m_State.blending != 0)
        {
            gl::glDisable(GL_BLEND);
            m_State.blending = 0;
        }
    }
    else
    {
        const bool separate = gGraphicsCaps.hasSeparateAlphaBlend;
        // Alpha factors count only where they can be set separately; otherwise a difference in
        // them alone would cause a pointless glBlendFunc.
        if (desc.srcBlend != m_State.srcBlend || desc.dstBlend != m_State.dstBlend ||
            (separate && (desc.srcBlendAlpha != m_State.srcBlendAlpha || desc.dstBlendAlpha != m_State.dstBlendAlpha)))
        {
            if (separate)
                gl::glBlendFuncSeparateEXT(BlendModeToGL(desc.srcBlend), BlendModeToGL(desc.dstBlend),
                                           BlendModeToGL(desc.srcBlendAlpha), BlendModeToGL(desc.dstBlendAlpha));
            else
                gl::glBlendFunc(BlendModeToGL(desc.srcBlend), BlendModeToGL(desc.dstBlend));
            m_State.srcBlend = desc.srcBlend;
            m_State.dstBlend = desc.dstBlend;
            m_State.srcBlendAlpha = desc.srcBlendAlpha;
            m_State.dstBlendAlpha = desc.dstBlendAlpha;
        }
        auto supported = [](int op) {
            if (op == kBlendOpSub || op == kBlendOpRevSub)
                return gGraphicsCaps.hasBlendSub;
            if (op == kBlendOpMin || op == kBlendOpMax)
                return gGraphicsCaps.hasBlendMinMax;
            return true;
        };
        // An operation the driver lacks falls back to the one last sent. For example, Min without
        // hasBlendMinMax keeps a cached Add; straight after Invalidate the fallback is -1, and the
        // colorOp >= 0 test below then sends nothing.
        const int colorOp = supported(desc.blendOp) ? int(desc.blendOp) : m_State.blendOp;
        const int alphaOp = supported(desc.blendOpAlpha) ? int(desc.blendOpAlpha) : m_State.blendOpAlpha;
        if ((colorOp != m_State.blendOp || alphaOp != m_State.blendOpAlpha) && colorOp >= 0)
        {
            if (separate && alphaOp >= 0)
                gl::glBlendEquationSeparateEXT(BlendOpToGL(colorOp), BlendOpToGL(alphaOp));
            else
                gl::glBlendEquation(BlendOpToGL(colorOp));
            m_State.blendOp = colorOp;
            // glBlendEquation sets colour and alpha alike, so without separate blending the cache
            // records the colour operation for both.
            m_State.blendOpAlpha = separate ? alphaOp : colorOp;
        }
        if (m_State.blending != 1)
        {
            gl::glEnable(GL_BLEND);
            m_State.blending = 1;
        }
    }
    const int alphaFunc = static_cast<int>(state->alphaFunc);
    if (alphaFunc == 0)
    {
        if (m_State.alphaFunc != 0)
        {
            gl::glDisable(GL_ALPHA_TEST);
            m_State.alphaFunc = 0;
        }
    }
    else
    {
        // Both 0 (off) and -1 (unknown) count as not on, so the test is enabled in either case.
        const bool wasOn = m_State.alphaFunc > 0;
        if (alphaFunc != m_State.alphaFunc || alphaRef != m_State.alphaValue)
            gl::glAlphaFunc(static_cast<GLenum>(alphaFunc), alphaRef);
        if (!wasOn)
            gl::glEnable(GL_ALPHA_TEST);
        m_State.alphaFunc = alphaFunc;
    }
    // Stored even with the alpha test off, because the early return compares it. GL may then hold
    // an older reference, but turning the test on finds alphaFunc changed from 0 and sends
    // function and reference together.
    m_State.alphaValue = alphaRef;
}

// Sends only the fields that differ from the cache. Setting m_State.culling to -1 beforehand
// therefore forces the cull face out again, as SetReverseBackfacing does.
void GLGfxDevice::ApplyRasterState(const GLRasterStateRecord& state)
{
    const RasterStateDesc& desc = state.desc;
    if (desc.cullMode != m_State.culling)
    {
        if (desc.cullMode == kCullOff)
        {
            gl::glDisable(GL_CULL_FACE);
        }
        else
        {
            gl::glCullFace(desc.cullMode == kCullFront ? GL_FRONT : GL_BACK);
            // Changing between front and back culling leaves the enable alone; only a cached value
            // of zero or less needs glEnable.
            if (m_State.culling <= 0)
                gl::glEnable(GL_CULL_FACE);
        }
        m_State.culling = desc.cullMode;
    }
    const float units = static_cast<float>(desc.depthBias);
    if (desc.slopeScaledDepthBias != m_State.offsetFactor || units != m_State.offsetUnits)
    {
        gl::glPolygonOffset(desc.slopeScaledDepthBias, units);
        // The offset is enabled if either part is non-zero: slope 0 with bias 1 turns it on, while
        // 0 and 0 turn it off.
        Enable(GL_POLYGON_OFFSET_FILL, desc.slopeScaledDepthBias != 0.0f || units != 0.0f);
        m_State.offsetFactor = desc.slopeScaledDepthBias;
        m_State.offsetUnits = units;
    }
}

// There is no early return for an unchanged record, as ApplyRasterState compares each field
// anyway. The record is remembered so that InvalidateState and SetReverseBackfacing can apply it
// again; after a null handle they have nothing to apply.
void GLGfxDevice::SetRasterState(const DeviceRasterState* handle)
{
    const GLRasterStateRecord* state = RecordOf<GLRasterStateRecord>(handle);
    m_RasterStates.Touch(state);
    m_State.rasterState = state;
    if (state != nullptr)
        ApplyRasterState(*state);
}

void GLGfxDevice::SetDepthState(const DeviceDepthState* handle)
{
    const GLDepthStateRecord* state = RecordOf<GLDepthStateRecord>(handle);
    m_DepthStates.Touch(state);
    // A null handle changes nothing here, not even the cached record, unlike in SetBlendState and
    // SetRasterState.
    if (state == nullptr || state == m_State.depthState)
        return;
    m_State.depthState = state;
    const int function = static_cast<int>(state->depthFunc);
    if (function != m_State.depthFunc)
    {
        if (function == 0)
        {
            // With the depth test disabled GL writes no depth either, whatever glDepthMask says.
            gl::glDisable(GL_DEPTH_TEST);
        }
        else
        {
            gl::glDepthFunc(static_cast<GLenum>(function));
            if (m_State.depthFunc <= 0)
                gl::glEnable(GL_DEPTH_TEST);
        }
        m_State.depthFunc = function;
    }
    const int write = state->desc.depthWrite ? 1 : 0;
    if (write != m_State.depthWrite)
    {
        gl::glDepthMask(write ? GL_TRUE : GL_FALSE);
        m_State.depthWrite = write;
    }
}

void GLGfxDevice::SetStencilState(const DeviceStencilState* handle, int stencilRef)
{
    const GLStencilStateRecord* state = RecordOf<GLStencilStateRecord>(handle);
    m_StencilStates.Touch(state);
    // The reference value is passed with the call and not stored in the record, so the same record
    // with a new reference must still be sent.
    if (state == nullptr || (state == m_State.stencilState && stencilRef == m_State.stencilRef))
        return;
    m_State.stencilState = state;
    m_State.stencilRef = stencilRef;
    const StencilStateDesc& desc = state->desc;
    Enable(GL_STENCIL_TEST, desc.stencilEnable);
    if (gGraphicsCaps.hasTwoSidedStencil)
    {
        gl::glStencilFuncSeparate(GL_FRONT, state->functionFront, stencilRef, desc.readMask);
        gl::glStencilOpSeparate(GL_FRONT, state->stencilFailFront, state->depthFailFront, state->passFront);
        gl::glStencilFuncSeparate(GL_BACK, state->functionBack, stencilRef, desc.readMask);
        gl::glStencilOpSeparate(GL_BACK, state->stencilFailBack, state->depthFailBack, state->passBack);
    }
    else
    {
        // Without two-sided support the front settings serve both faces and the back ones are
        // ignored.
        gl::glStencilFunc(state->functionFront, stencilRef, desc.readMask);
        gl::glStencilOp(state->stencilFailFront, state->depthFailFront, state->passFront);
    }
    gl::glStencilMask(desc.writeMask);
}

void GLGfxDevice::SetSRGBWrite(bool enable)
{
    // Without the capability m_SRGBWrite is left alone as well, so GetSRGBWrite goes on returning
    // false.
    if (!gGraphicsCaps.hasSRGBReadWrite)
        return;
    Enable(GL_FRAMEBUFFER_SRGB_EXT, enable);
    m_SRGBWrite = enable;
}

bool GLGfxDevice::GetSRGBWrite()
{
    return gGraphicsCaps.hasSRGBReadWrite && m_SRGBWrite;
}

// Chooses the front winding from two flags that cancel out: neither or both set gives GL_CW,
// exactly one gives GL_CCW. A flipped projection mirrors triangles on screen and so reverses their
// winding.
void GLGfxDevice::ApplyFrontFace()
{
    const int invert = m_InvertProjection ? 1 : 0;
    m_State.invertProjection = invert;
    // An unknown value would match neither 0 nor 1 in the comparison below, so it is taken as "not
    // reversed".
    if (m_State.reverseBackfacing < 0)
        m_State.reverseBackfacing = 0;
    gl::glFrontFace(invert == m_State.reverseBackfacing ? GL_CW : GL_CCW);
}

void GLGfxDevice::SetReverseBackfacing(bool enable)
{
    m_State.reverseBackfacing = enable ? 1 : 0;
    ApplyFrontFace();
    if (m_State.culling > 0 && m_State.rasterState != nullptr)
    {
        // Marks culling as unknown so that ApplyRasterState sends both the cull face and the
        // enable again after the winding change.
        m_State.culling = -1;
        ApplyRasterState(*m_State.rasterState);
    }
}

void GLGfxDevice::SetInvertProjectionMatrix(bool invert)
{
    // The base class call comes first because ApplyFrontFace reads m_InvertProjection. This method
    // sends only the winding; the device projection takes up the flag when SetProjectionMatrix
    // computes it.
    GfxDevice::SetInvertProjectionMatrix(invert);
    ApplyFrontFace();
}

// Mode 0 leaves normals alone, 1 rescales them and other values normalize them fully. The setting
// not wanted is disabled in each case, so the change also works from the unknown state.
void GLGfxDevice::SetNormalizationBackface(int mode, bool backface)
{
    if (mode != m_State.normalization)
    {
        if (mode == 0)
        {
            gl::glDisable(GL_RESCALE_NORMAL);
            gl::glDisable(GL_NORMALIZE);
        }
        else
        {
            gl::glDisable(mode == 1 ? GL_NORMALIZE : GL_RESCALE_NORMAL);
            gl::glEnable(mode == 1 ? GL_RESCALE_NORMAL : GL_NORMALIZE);
        }
        m_State.normalization = mode;
    }
    if ((backface ? 1 : 0) != m_State.reverseBackfacing)
        SetReverseBackfacing(backface);
}

void GLGfxDevice::SetWireframe(bool enable)
{
    // GL enables polygon offset separately for filled and line polygons, so the fill switch set by
    // ApplyRasterState has no effect on wireframe. Lines use the same factor and units.
    Enable(GL_POLYGON_OFFSET_LINE, enable);
    gl::glPolygonMode(GL_FRONT_AND_BACK, enable ? GL_LINE : GL_FILL);
    m_Wireframe = enable;
    m_State.wireframe = enable ? 1 : 0;
}

bool GLGfxDevice::GetWireframe()
{
    return m_Wireframe;
}

// Matrices ----------------------------------------------------------------------------------------

void GLGfxDevice::ApplyWorldViewMatrix()
{
    // Loads the view and multiplies by the world on its right, so a vertex goes through the world
    // matrix first. The modelview mode must be selected.
    gl::glLoadMatrixf(m_View.GetPtr());
    gl::glMultMatrixf(m_World.GetPtr());
}

void GLGfxDevice::SetWorldMatrix(const float* matrix)
{
    std::memcpy(m_World.GetPtr(), matrix, 16 * sizeof(float));
    ApplyWorldViewMatrix();
}

// Also resets the world matrix to identity, so the view has to be set before the world matrix of
// an object; the other way round the world matrix is lost.
void GLGfxDevice::SetViewMatrix(const float* matrix)
{
    std::memcpy(m_View.GetPtr(), matrix, 16 * sizeof(float));
    // A view matrix that cannot be inverted leaves identity as its inverse.
    if (!InvertMatrixGeneral(m_View, m_InverseView))
        m_InverseView.SetIdentity();
    m_World.SetIdentity();
    gl::glLoadMatrixf(m_View.GetPtr());
}

// Keeps two versions: the matrix as given, returned by GetProjectionMatrix, and the one adapted
// for the device and the projection flip, which is what GL receives.
void GLGfxDevice::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    m_Projection = matrix;
    m_DeviceProjection = matrix;
    CalculateDeviceProjectionMatrix(m_DeviceProjection.GetPtr(), true, m_InvertProjection);
    gl::glMatrixMode(GL_PROJECTION);
    gl::glLoadMatrixf(m_DeviceProjection.GetPtr());
    // The world and view setters load without choosing a mode, so modelview must be selected again
    // here.
    gl::glMatrixMode(GL_MODELVIEW);
}

void GLGfxDevice::GetWorldViewMatrix(float* out)
{
    // Reads the product back from GL instead of multiplying the kept matrices; out needs room for
    // 16 floats.
    gl::glGetFloatv(GL_MODELVIEW_MATRIX, out);
}

const float* GLGfxDevice::GetWorldMatrix()
{
    return m_World.GetPtr();
}

const float* GLGfxDevice::GetViewMatrix()
{
    return m_View.GetPtr();
}

const float* GLGfxDevice::GetProjectionMatrix()
{
    return m_Projection.GetPtr();
}

const float* GLGfxDevice::GetDeviceProjectionMatrix()
{
    return m_DeviceProjection.GetPtr();
}

// Fixed-function lighting -------------------------------------------------------------------------

void GLGfxDevice::SetFFLighting(bool on, bool separateSpecular, int colorMaterial)
{
    if ((on ? 1 : 0) != m_State.lighting)
    {
        Enable(GL_LIGHTING, on);
        m_State.lighting = on ? 1 : 0;
    }
    if ((separateSpecular ? 1 : 0) != m_State.separateSpecular)
    {
        gl::glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, separateSpecular ? GL_SEPARATE_SPECULAR_COLOR : GL_SINGLE_COLOR);
        Enable(GL_COLOR_SUM, separateSpecular);
        m_State.separateSpecular = separateSpecular ? 1 : 0;
    }
    if (colorMaterial != m_State.colorMaterial)
    {
        if (colorMaterial == 0)
        {
            gl::glDisable(GL_COLOR_MATERIAL);
        }
        else
        {
            // The tracked parameter is chosen before the enable, because enabling first would let
            // the current colour overwrite whichever parameter was tracked before.
            gl::glColorMaterial(GL_FRONT_AND_BACK, colorMaterial == 1 ? GL_EMISSION : GL_AMBIENT_AND_DIFFUSE);
            gl::glEnable(GL_COLOR_MATERIAL);
        }
        m_State.colorMaterial = colorMaterial;
    }
}

void GLGfxDevice::SetMaterial(const float* ambient, const float* diffuse, const float* specular,
                              const float* emission, float shininess)
{
    const struct
    {
        const float* value;
        float* cached;
        GLenum name;
    } colors[] = {{ambient, m_State.matAmbient, GL_AMBIENT},
                  {diffuse, m_State.matDiffuse, GL_DIFFUSE},
                  {specular, m_State.matSpecular, GL_SPECULAR},
                  {emission, m_State.matEmission, GL_EMISSION}};
    for (const auto& color : colors)
    {
        // A null colour means "leave this one as it is".
        if (color.value == nullptr || SameColor(color.value, color.cached))
            continue;
        gl::glMaterialfv(GL_FRONT, color.name, color.value);
        std::memcpy(color.cached, color.value, 4 * sizeof(float));
    }
    // Maps 0..1 to GL's exponent range of 0..128, which GL does not accept values beyond: 0.5
    // becomes 64, and 2 is first clamped to 1 and becomes 128.
    const float clamped = std::clamp(shininess, 0.0f, 1.0f) * 128.0f;
    if (clamped != m_State.matShininess)
    {
        gl::glMaterialf(GL_FRONT, GL_SHININESS, clamped);
        m_State.matShininess = clamped;
    }
    // Under colour material GL changes these per vertex: what is cached is no longer what GL has.
    if (m_State.colorMaterial == 1)
        SetUnknownColor(m_State.matEmission);
    else if (m_State.colorMaterial == 2)
    {
        SetUnknownColor(m_State.matAmbient);
        SetUnknownColor(m_State.matDiffuse);
    }
}

void GLGfxDevice::SetColor(const float* color)
{
    if (color != nullptr)
        gl::glColor4fv(color);
}

// Switches off the lights from startLight up to the supported count; a negative start counts as 0,
// and a start past the end does nothing.
void GLGfxDevice::DisableLights(int startLight)
{
    const int count = std::clamp(gGraphicsCaps.maxLights, 0, int(kGLMaxLights));
    static const GLfloat kBlack[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = std::max(startLight, 0); i < count; ++i)
    {
        if (m_State.lights[i].enabled != 0)
        {
            // Disabling a light does not change its colour in GL, so the diffuse colour is blacked
            // out as well for a program that reads it from GL's light state.
            gl::glLightfv(GL_LIGHT0 + i, GL_DIFFUSE, kBlack);
            gl::glDisable(GL_LIGHT0 + i);
        }
        m_State.lights[i] = DeviceStateGL::Light{0, 0.0f, 0.0f};
    }
}

// An index outside the supported range is ignored entirely, so the built-in vectors are not
// updated either.
void GLGfxDevice::SetLight(int index, const GfxVertexLight& light)
{
    if (index < 0 || index >= std::min(gGraphicsCaps.maxLights, int(kGLMaxLights)))
        return;
    DeviceStateGL::Light& cached = m_State.lights[index];
    const GLenum name = GL_LIGHT0 + index;
    if (cached.enabled != 1)
    {
        gl::glEnable(name);
        cached.enabled = 1;
    }
    GLfloat position[4];
    // A w of 0 marks a directional light. GL expects the direction towards the light, so the
    // vector is negated: light travelling along (0, -1, 0) is sent as (0, 1, 0, 0).
    if (light.position[3] == 0.0f)
    {
        position[0] = -light.position[0];
        position[1] = -light.position[1];
        position[2] = -light.position[2];
        position[3] = 0.0f;
    }
    else
    {
        std::memcpy(position, light.position, sizeof(position));
    }
    // GL transforms the position and the spot direction by the modelview matrix current at this
    // moment, so they are sent on each call, uncached, and the matrix must be set beforehand.
    gl::glLightfv(name, GL_POSITION, position);
    if (light.spotAngle != -1.0f)
        gl::glLightfv(name, GL_SPOT_DIRECTION, light.spotDirection);
    static const GLfloat kBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    gl::glLightfv(name, GL_DIFFUSE, light.color);
    gl::glLightfv(name, GL_SPECULAR, light.color);
    // Lights add no ambient of their own; the scene's ambient comes from SetAmbient.
    gl::glLightfv(name, GL_AMBIENT, kBlack);
    if (light.quadAtten != cached.attenQuad)
    {
        // With GL's linear term at its default of 0 the light falls off as 1 / (1 + q * d * d):
        // for q = 1 and a distance of 3 that is 1/10.
        gl::glLightf(name, GL_CONSTANT_ATTENUATION, 1.0f);
        gl::glLightf(name, GL_QUADRATIC_ATTENUATION, light.quadAtten);
        cached.attenQuad = light.quadAtten;
    }
    if (light.spotAngle != cached.spotAngle)
    {
        if (light.spotAngle != -1.0f)
        {
            // spotAngle is the full cone while GL wants the half angle. An angle of 60 gives a
            // cutoff of 30 and an exponent of 18 - 6 = 12; 180 gives 90 and 0, the last values GL
            // accepts.
            gl::glLightf(name, GL_SPOT_CUTOFF, light.spotAngle * 0.5f);
            gl::glLightf(name, GL_SPOT_EXPONENT, 18.0f - light.spotAngle * 0.1f);
        }
        else
        {
            // A cutoff of 180 is GL's setting for a light without a cone, and the spot exponent
            // then has no effect, so it is not reset.
            gl::glLightf(name, GL_SPOT_CUTOFF, 180.0f);
        }
        cached.spotAngle = light.spotAngle;
    }
    // Programs read the same light from the built-in vectors.
    SetupVertexLight(index, light);
}

void GLGfxDevice::SetAmbient(const float* ambient)
{
    if (ambient == nullptr || SameColor(ambient, m_State.ambient))
        return;
    gl::glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    std::memcpy(m_State.ambient, ambient, 4 * sizeof(float));
}

void GLGfxDevice::EnableFog(const GfxFogParams& fog)
{
    m_CurrentFogMode = fog.mode;
    if (fog.mode != m_State.fogMode)
    {
        // Indexed by fog.mode, where 1 is linear, 2 exponential and 3 exponential squared; the
        // range check below guards the lookup.
        static const GLint kModes[4] = {0, GL_LINEAR, GL_EXP, GL_EXP2};
        if (fog.mode >= 1 && fog.mode <= 3)
        {
            gl::glFogi(GL_FOG_MODE, kModes[fog.mode]);
            gl::glEnable(GL_FOG);
        }
        m_State.fogMode = fog.mode;
    }
    if (fog.start != m_State.fogStart)
    {
        gl::glFogf(GL_FOG_START, fog.start);
        m_State.fogStart = fog.start;
    }
    if (fog.end != m_State.fogEnd)
    {
        gl::glFogf(GL_FOG_END, fog.end);
        m_State.fogEnd = fog.end;
    }
    if (fog.density != m_State.fogDensity)
    {
        gl::glFogf(GL_FOG_DENSITY, fog.density);
        m_State.fogDensity = fog.density;
    }
    if (!SameColor(fog.color, m_State.fogColor))
    {
        gl::glFogfv(GL_FOG_COLOR, fog.color);
        std::memcpy(m_State.fogColor, fog.color, 4 * sizeof(float));
    }
}

void GLGfxDevice::DisableFog()
{
    m_CurrentFogMode = 0;
    // A density of 0 makes exponential fog vanish, so a program that computes its fog from GL's
    // density sees none even though GL_FOG does not govern it.
    if (m_State.fogDensity != 0.0f)
    {
        gl::glFogf(GL_FOG_DENSITY, 0.0f);
        m_State.fogDensity = 0.0f;
    }
    if (m_State.fogMode != 0)
        gl::glDisable(GL_FOG);
    m_State.fogMode = 0;
}

// Viewport and scissor ----------------------------------------------------------------------------

void GLGfxDevice::SetViewport(int x, int y, int width, int height)
{
    const int rect[4] = {x, y, width, height};
    if (std::equal(rect, rect + 4, m_State.viewport))
        return;
    // GL rejects negative sizes, so they are sent as 0. The cache keeps the rectangle as given: a
    // width of -5 reaches GL as 0, but GetViewport returns -5.
    gl::glViewport(x, y, std::max(width, 0), std::max(height, 0));
    std::copy(rect, rect + 4, m_State.viewport);
}

void GLGfxDevice::GetViewport(int* out)
{
    // Answers from the cache, so after InvalidateState it gives -1 in each field until a viewport
    // is set.
    std::copy(m_State.viewport, m_State.viewport + 4, out);
}

void GLGfxDevice::SetScissorRect(int x, int y, int width, int height)
{
    // The enable and the rectangle are cached apart. DisableScissor keeps the rectangle, as GL
    // does, so enabling again with the same one costs a single glEnable.
    if (m_State.scissor != 1)
    {
        gl::glEnable(GL_SCISSOR_TEST);
        m_State.scissor = 1;
    }
    const int rect[4] = {x, y, width, height};
    if (std::equal(rect, rect + 4, m_State.scissorRect))
        return;
    gl::glScissor(x, y, std::max(width, 0), std::max(height, 0));
    std::copy(rect, rect + 4, m_State.scissorRect);
}

void GLGfxDevice::DisableScissor()
{
    if (m_State.scissor != 0)
    {
        gl::glDisable(GL_SCISSOR_TEST);
        m_State.scissor = 0;
    }
}

bool GLGfxDevice::IsScissorEnabled()
{
    // An unknown state (-1) counts as not enabled.
    return m_State.scissor == 1;
}

void GLGfxDevice::GetScissorRect(int* out)
{
    std::copy(m_State.scissorRect, m_State.scissorRect + 4, out);
}

// Texture units, programs, combiners --------------------------------------------------------------

void GLGfxDevice::DisableTextureUnit(int unit)
{
    // The unit indexes the cache unchecked, so callers must stay below kGLMaxTextureUnits. A
    // cached target of 0 means the unit is already off.
    DeviceStateGL::TextureUnit& cached = m_State.units[unit];
    if (cached.target == 0)
        return;
    if (m_State.shaderKind[1] != kShaderKindNone)
    {
        // Fragment programs ignore the fixed-function texture enables, so the disable is put off.
        // The -1 records that GL's enables are unknown, and a later call without a fragment
        // program disables the targets for real.
        cached.target = -1;
        return;
    }
    if (gGraphicsCaps.maxTexImageUnits > 1)
        gl::glActiveTextureARB(GL_TEXTURE0 + unit);
    if (cached.target > 0)
    {
        gl::glDisable(static_cast<GLenum>(cached.target));
    }
    else
    {
        // The enabled target is not known, so each one is disabled; 3D is touched only where
        // supported, as GL would raise an error otherwise.
        gl::glDisable(GL_TEXTURE_2D);
        gl::glDisable(GL_TEXTURE_1D);
        gl::glDisable(GL_TEXTURE_CUBE_MAP_ARB);
        if (gGraphicsCaps.has3DTexture)
            gl::glDisable(GL_TEXTURE_3D);
    }
    cached.target = 0;
}

// Releases texture units, programs and vertex buffers only; blend, depth, stencil and raster state
// are left as they are.
void GLGfxDevice::ResetContextState()
{
    const int units = std::clamp(gGraphicsCaps.maxTexUnits, 1, int(kGLMaxTextureUnits));
    for (int unit = 0; unit < units; ++unit)
        DisableTextureUnit(unit);
    // Null entries for each stage ask SetShadersThreadable to leave no program bound.
    GpuProgram* const noPrograms[kShaderTypeCount] = {};
    const GpuProgramParameters* const noParams[kShaderTypeCount] = {};
    const UInt8* const noValues[kShaderTypeCount] = {};
    SetShadersThreadable(noPrograms, noParams, noValues);
    UnbindVertexBuffers();
}

// Answers from the cached shader kinds without asking GL; types other than vertex and fragment
// give false.
bool GLGfxDevice::IsShaderActive(ShaderType type)
{
    if (type == kShaderVertex)
        return m_State.shaderKind[0] != kShaderKindNone;
    // A linked GLSL program on the vertex stage holds the fragment shader too.
    if (type == kShaderFragment)
        return m_State.shaderKind[1] != kShaderKindNone || m_State.shaderKind[0] == GpuProgram::kStageLinkedGLSL;
    return false;
}

// Buffers -----------------------------------------------------------------------------------------

VBO* GLGfxDevice::CreateVBO()
{
    // Allocated under kMemGfxDevice, the label DeleteVBO passes when freeing; the two must stay
    // the same.
    void* storage = AllocateWithLabel(sizeof(GLVBO), alignof(GLVBO), kMemGfxDevice, 0, __FILE__, __LINE__);
    GLVBO* vbo = new (storage) GLVBO();
    RegisterVBO(vbo);
    return vbo;
}

void GLGfxDevice::DeleteVBO(VBO* vbo)
{
    if (vbo == nullptr)
        return;
    // Unlinking needs a live object, so it comes before the deletion. A null pointer has already
    // been turned away.
    vbo->Unlink();
    DeleteWithLabel(vbo, kMemGfxDevice);
}

DynamicVBO& GLGfxDevice::GetDynamicVBO()
{
    // Created on first use and kept until the destructor deletes it, so the returned reference is
    // good for the life of the device.
    if (m_DynamicVBO == nullptr)
        m_DynamicVBO = new (AllocateWithLabel(sizeof(GLDynamicVBO), alignof(GLDynamicVBO), kMemGfxDevice, 0, __FILE__,
                                              __LINE__)) GLDynamicVBO();
    return *m_DynamicVBO;
}

// Frame -------------------------------------------------------------------------------------------

void GLGfxDevice::BeginFrame()
{
    m_FrameOpen = true;
    // Each state cache is given the record that m_State still points to, because that pointer
    // stays in use across the frame boundary.
    m_BlendStates.NextFrame(m_State.blendState);
    m_DepthStates.NextFrame(m_State.depthState);
    m_StencilStates.NextFrame(m_State.stencilState);
    m_RasterStates.NextFrame(m_State.rasterState);
}

void GLGfxDevice::EndFrame()
{
    m_FrameOpen = false;
}

void GLGfxDevice::PresentFrame()
{
    // Presents the context the engine last activated, as recorded by the context layer.
    PresentContext(GetCurrentGraphicsContext());
}

void GLGfxDevice::FinishRendering()
{
    // Blocks until GL has completed the commands issued so far.
    gl::glFinish();
}

void GLGfxDevice::SetActiveContext(void* context)
{
    // The pointer must refer to a GLContext. With both flags set neither reset runs, so m_State
    // goes through the switch unchanged.
    if (context != nullptr)
        ActivateGraphicsContext(*static_cast<const GLContext*>(context),
                                kGLActivateKeepDeviceState | kGLActivateNoContextStateReset);
}

void GLGfxDevice::ActivateMainContext(bool)
{
    // Activates the engine's current context again; flags of 0 ask for the resets that
    // SetActiveContext suppresses. The bool argument is ignored.
    SetActiveGraphicsContext(GetCurrentGraphicsContext(), true, 0);
}
