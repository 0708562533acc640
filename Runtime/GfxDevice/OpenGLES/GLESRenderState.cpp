// Render state objects and the cache of what GL holds: every GL call is guarded by a comparison
// with the cache, so redundant settings cost nothing.
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"
#include "Runtime/GfxDevice/OpenGLES/GLESGfxDevice.h"
#include "Runtime/GfxDevice/OpenGLES/GLESPrograms.h"
#include "Runtime/GfxDevice/TextureIdMap.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
GLenum CompareToGL(int function, bool gles3)
{
    return function == kFuncDisabled ? (gles3 ? GL_NEVER : GL_ALWAYS) : CompareFunctionToGL(function);
}

// The entry point is held as an untyped pointer, so SetBlendState casts it to this signature to
// call it.
typedef void (*AlphaFuncQCOM)(GLenum function, GLclampf reference);
} // namespace

// Creation ----------------------------------------------------------------------------------------

const DeviceBlendState* GLESGfxDevice::CreateBlendState(const BlendStateDesc& desc)
{
    // The record holds just the description. Unlike the depth and stencil records, its modes are
    // translated to GL in SetBlendState, each time a changed state is set.
    const GLESBlendState* record =
        m_State.blendStates.FindOrInsert(desc, [](const BlendStateDesc& d) { return GLESBlendState{d}; });
    // DeviceBlendState is an opaque handle for callers. SetBlendState casts it back to
    // GLESBlendState, so it must be given pointers made here, or null.
    return reinterpret_cast<const DeviceBlendState*>(record);
}

const DeviceDepthState* GLESGfxDevice::CreateDepthState(const DepthStateDesc& desc)
{
    // The record keeps the engine's comparison beside the GL one: SetDepthState needs the first to
    // recognise kFuncDisabled and the second to send. The lambda captures this because the
    // translation depends on m_GLES3.
    const GLESDepthState* record = m_State.depthStates.FindOrInsert(desc, [this](const DepthStateDesc& d) {
        return GLESDepthState{d.depthWrite, d.depthFunc, CompareToGL(d.depthFunc, m_GLES3)};
    });
    return reinterpret_cast<const DeviceDepthState*>(record);
}

const DeviceStencilState* GLESGfxDevice::CreateStencilState(const StencilStateDesc& desc)
{
    // Comparisons and operations of both faces are translated once here, so SetStencilState passes
    // ready GL values. The initialisers are positional: after the description come function, fail,
    // depth fail and pass for the front, then the same four for the back.
    const GLESStencilState* record = m_State.stencilStates.FindOrInsert(desc, [this](const StencilStateDesc& d) {
        return GLESStencilState{d,
                                CompareToGL(d.stencilFuncFront, m_GLES3),
                                StencilOpToGL(d.stencilFailOpFront),
                                StencilOpToGL(d.stencilZFailOpFront),
                                StencilOpToGL(d.stencilPassOpFront),
                                CompareToGL(d.stencilFuncBack, m_GLES3),
                                StencilOpToGL(d.stencilFailOpBack),
                                StencilOpToGL(d.stencilZFailOpBack),
                                StencilOpToGL(d.stencilPassOpBack)};
    });
    return reinterpret_cast<const DeviceStencilState*>(record);
}

const DeviceRasterState* GLESGfxDevice::CreateRasterState(const RasterStateDesc& desc)
{
    const GLESRasterState* record =
        m_State.rasterStates.FindOrInsert(desc, [](const RasterStateDesc& d) { return GLESRasterState{d}; });
    return reinterpret_cast<const DeviceRasterState*>(record);
}

// Gives Clear and InvalidateState a record to put in cache.depth that describes what they send to
// GL directly. The next SetDepthState then compares its fields with a true previous state.
const GLESDepthState* GLESGfxDevice::DepthStateFor(bool write, int func)
{
    DepthStateDesc desc;
    desc.depthWrite = write;
    desc.depthFunc = static_cast<CompareFunction>(func);
    return reinterpret_cast<const GLESDepthState*>(CreateDepthState(desc));
}

// Setters -----------------------------------------------------------------------------------------

void GLESGfxDevice::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    // Applies the colour mask, blending and alpha test in turn, each against its own cached
    // values, so a new state object that differs in one part sends just that part.
    GLESCachedState& cache = m_State.cache;
    const GLESBlendState* blend = reinterpret_cast<const GLESBlendState*>(state);
    m_State.blendStates.Touch(blend);
    // alphaRef is part of the comparison because it is not in the state object: the same state
    // with a reference of 0.3 and then 0.5 must go through again.
    if (blend == cache.blend && alphaRef == cache.alphaRef)
        return;
    // Stored before the null check, so a null state sends nothing but is remembered, and setting
    // the former state afterwards passes the comparison above again.
    cache.blend = blend;
    if (blend == nullptr)
        return;
    const BlendStateDesc& desc = blend->desc;
    // Kept as ints in the same layout as cache.blendFactors, so one memcmp compares all four and
    // the -1 written by InvalidateState matches no GL factor.
    const int factors[4] = {int(BlendModeToGL(desc.srcBlend)), int(BlendModeToGL(desc.dstBlend)),
                            int(BlendModeToGL(desc.srcBlendAlpha)), int(BlendModeToGL(desc.dstBlendAlpha))};
    const int ops[2] = {int(BlendOpToGL(desc.blendOp)), int(BlendOpToGL(desc.blendOpAlpha))};
    // Factors of one and zero for both colour and alpha count as blending off. The factors and
    // equation cached in that case are left alone, since they still describe what GL holds when
    // blending is enabled again.
    const bool off = factors[0] == GL_ONE && factors[1] == GL_ZERO && factors[2] == factors[0] && factors[3] == factors[1];

    // A target without colour forces the mask to 0, whatever the state asks for. The cache holds
    // this effective mask and not the one in the description.
    const int mask = ActiveTargetHasNoColor() ? 0 : int(desc.renderTargetWriteMask);
    if (mask != cache.colorMask)
    {
        GLES_CALL(glColorMask)((mask & kColorWriteR) != 0, (mask & kColorWriteG) != 0, (mask & kColorWriteB) != 0,
                               (mask & kColorWriteA) != 0);
        cache.colorMask = mask;
    }
    if (!off)
    {
        if (std::memcmp(factors, cache.blendFactors, sizeof(factors)) != 0)
        {
            GLES_CALL(glBlendFuncSeparate)(factors[0], factors[1], factors[2], factors[3]);
            std::memcpy(cache.blendFactors, factors, sizeof(factors));
        }
        if (ops[0] != cache.blendOps[0] || ops[1] != cache.blendOps[1])
        {
            const auto isMinMax = [](int op) { return op == GL_MIN || op == GL_MAX; };
            // ES 2.0 takes GL_MIN and GL_MAX only with the capability. Without it the call is
            // skipped and the cached operations stay as they were, so they keep matching the
            // equation GL still uses.
            if (m_GLES3 || gGraphicsCaps.hasBlendMinMax || (!isMinMax(ops[0]) && !isMinMax(ops[1])))
            {
                GLES_CALL(glBlendEquationSeparate)(ops[0], ops[1]);
                cache.blendOps[0] = ops[0];
                cache.blendOps[1] = ops[1];
            }
        }
        // Compared with 1 here and with 0 in the other branch, so the unknown value -1 left by
        // InvalidateState leads to a call either way.
        if (cache.blending != 1)
        {
            GLES_CALL(glEnable)(GL_BLEND);
            cache.blending = 1;
        }
    }
    else if (cache.blending != 0)
    {
        GLES_CALL(glDisable)(GL_BLEND);
        cache.blending = 0;
    }

    // A local copy, because the tweak below may change the comparison for this call while the
    // shared description must stay as created.
    int alphaFunc = desc.alphaTest;
    // With the tweak on ES 2.0, a greater test whose reference is at most 0.01 is dropped: 0.005
    // becomes kFuncDisabled, 0.5 keeps its test.
    if (!m_GLES3 && gGraphicsCapsGLES.alphaTestTweak && alphaFunc == kFuncGreater && alphaRef <= 0.01f)
        alphaFunc = kFuncDisabled;
    const void* qcom = gGLESExtensions != nullptr ? gGLESExtensions->alphaFuncQCOM : nullptr;
    // The extension's alpha test is used where the driver flag and the entry point are both
    // present. The comparison with the cache has to come before the two stores at the end of the
    // method.
    if (gGLESDriverFlags.hasAlphaTestQCOM && qcom != nullptr && (alphaFunc != cache.alphaFunc || alphaRef != cache.alphaRef))
    {
        if (alphaFunc != kFuncDisabled)
        {
            reinterpret_cast<AlphaFuncQCOM>(const_cast<void*>(qcom))(CompareFunctionToGL(alphaFunc), alphaRef);
            GLES_CALL(glEnable)(0x0BC0); // GL_ALPHA_TEST_QCOM
        }
        else
            GLES_CALL(glDisable)(0x0BC0);
    }
    // Generated and patched programs read the reference and comparison from here.
    cache.alphaFunc = alphaFunc;
    // Both values are stored even without the extension, and the comparison is the one left after
    // the tweak, so programs see the test that is really in effect.
    cache.alphaRef = alphaRef;
}

// Sends the difference between the new record and the previous one. From disabled to less it
// enables the test and sends the function, from less to another comparison it sends just the
// function, and to disabled it just turns the test off.
void GLESGfxDevice::SetDepthState(const DeviceDepthState* state)
{
    GLESCachedState& cache = m_State.cache;
    const GLESDepthState* depth = reinterpret_cast<const GLESDepthState*>(state);
    m_State.depthStates.Touch(depth);
    // Unlike the blend, stencil and raster setters, null leaves the cached record in place, so
    // cache.depth goes on describing GL.
    if (depth == cache.depth || depth == nullptr)
        return;
    const GLESDepthState* previous = cache.depth;
    if (previous == nullptr || depth->depthFunc != previous->depthFunc)
    {
        if (depth->depthFunc != kFuncDisabled)
        {
            // The test needs enabling only when it was off or unknown; between two real
            // comparisons it is already on.
            if (previous == nullptr || previous->depthFunc == kFuncDisabled)
                GLES_CALL(glEnable)(GL_DEPTH_TEST);
            GLES_CALL(glDepthFunc)(depth->glFunc);
        }
        else
            GLES_CALL(glDisable)(GL_DEPTH_TEST);
    }
    if (previous == nullptr || depth->depthWrite != previous->depthWrite)
        GLES_CALL(glDepthMask)(depth->depthWrite ? GL_TRUE : GL_FALSE);
    // Stored last, since the comparisons above need the previous record.
    cache.depth = depth;
}

void GLESGfxDevice::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    GLESCachedState& cache = m_State.cache;
    const GLESStencilState* stencil = reinterpret_cast<const GLESStencilState*>(state);
    m_State.stencilStates.Touch(stencil);
    // The reference is passed to GL together with the function and read mask, so a change of
    // reference alone resends the whole state.
    if (stencil == cache.stencil && stencilRef == cache.stencilRef)
        return;
    cache.stencil = stencil;
    if (stencil == nullptr)
        return;
    const StencilStateDesc& desc = stencil->desc;
    if (desc.stencilEnable)
        GLES_CALL(glEnable)(GL_STENCIL_TEST);
    else
        GLES_CALL(glDisable)(GL_STENCIL_TEST);
    // With two-sided support each face gets its own function and operations, while the reference,
    // read mask and write mask are shared. Otherwise the front values serve both faces and the
    // back ones are unused.
    if (gGraphicsCaps.hasTwoSidedStencil)
    {
        GLES_CALL(glStencilFuncSeparate)(GL_FRONT, stencil->funcFront, stencilRef, desc.readMask);
        GLES_CALL(glStencilOpSeparate)(GL_FRONT, stencil->failFront, stencil->depthFailFront, stencil->passFront);
        GLES_CALL(glStencilFuncSeparate)(GL_BACK, stencil->funcBack, stencilRef, desc.readMask);
        GLES_CALL(glStencilOpSeparate)(GL_BACK, stencil->failBack, stencil->depthFailBack, stencil->passBack);
    }
    else
    {
        GLES_CALL(glStencilFunc)(stencil->funcFront, stencilRef, desc.readMask);
        GLES_CALL(glStencilOp)(stencil->failFront, stencil->depthFailFront, stencil->passFront);
    }
    GLES_CALL(glStencilMask)(desc.writeMask);
    cache.stencilRef = stencilRef;
}

void GLESGfxDevice::SetRasterState(const DeviceRasterState* state)
{
    GLESCachedState& cache = m_State.cache;
    const GLESRasterState* raster = reinterpret_cast<const GLESRasterState*>(state);
    m_State.rasterStates.Touch(raster);
    // There is no early return for an unchanged record here. Redundant calls are avoided field by
    // field, through cullMode and the two offset values.
    cache.raster = raster;
    if (raster == nullptr)
        return;
    const RasterStateDesc& desc = raster->desc;
    if (desc.cullMode != cache.cullMode)
    {
        if (desc.cullMode == kCullOff)
            GLES_CALL(glDisable)(GL_CULL_FACE);
        else
        {
            GLES_CALL(glCullFace)(desc.cullMode == kCullFront ? GL_FRONT : GL_BACK);
            GLES_CALL(glEnable)(GL_CULL_FACE);
        }
        cache.cullMode = desc.cullMode;
    }
    const float factor = desc.slopeScaledDepthBias;
    const float units = static_cast<float>(desc.depthBias);
    // InvalidateState sets both cached values to -1000, so after it a state with zero bias still
    // sends (0, 0) and disables the offset. A bias of 0 and slope of -1 enables it, as one
    // non-zero value is enough.
    if (factor != cache.offsetFactor || units != cache.offsetUnits)
    {
        GLES_CALL(glPolygonOffset)(factor, units);
        if (factor != 0.0f || units != 0.0f)
            GLES_CALL(glEnable)(GL_POLYGON_OFFSET_FILL);
        else
            GLES_CALL(glDisable)(GL_POLYGON_OFFSET_FILL);
        cache.offsetFactor = factor;
        cache.offsetUnits = units;
    }
}

void GLESGfxDevice::UpdateFrontFace()
{
    const GLESCachedState& cache = m_State.cache;
    // Two flips cancel out: with both flags false or both true the front is clockwise, with
    // exactly one true it is counter-clockwise. InvalidateState clears both flags and sends GL_CW
    // to agree with this.
    GLES_CALL(glFrontFace)(cache.reverseBackfacing == cache.backface ? GL_CW : GL_CCW);
}

void GLESGfxDevice::SetReverseBackfacing(bool enable)
{
    if (enable == m_State.cache.reverseBackfacing)
        return;
    m_State.cache.reverseBackfacing = enable;
    UpdateFrontFace();
}

void GLESGfxDevice::SetNormalizationBackface(int mode, bool backface)
{
    // Stored before the early return, so a new mode is kept even when the winding does not change.
    // The mode itself leads to no GL call here.
    m_State.cache.normalization = mode;
    if (backface == m_State.cache.backface)
        return;
    m_State.cache.backface = backface;
    UpdateFrontFace();
}

// Viewport and scissor ----------------------------------------------------------------------------

void GLESGfxDevice::SetViewport(int x, int y, int width, int height)
{
    // The cache is written whether or not GL is told, so GetViewport answers the requested
    // rectangle even while sending it is put off.
    int* viewport = m_State.cache.viewport;
    viewport[0] = x, viewport[1] = y, viewport[2] = width, viewport[3] = height;
    // ES 2.0 sends it when a render target is applied, and again whenever one is.
    if (m_GLES3 || m_TargetApplied)
        GLES_CALL(glViewport)(x, y, width, height);
}

void GLESGfxDevice::GetViewport(int* out)
{
    // Copies the whole cached array without asking GL, so out needs room for four ints: x, y,
    // width and height.
    std::memcpy(out, m_State.cache.viewport, sizeof(m_State.cache.viewport));
}

void GLESGfxDevice::SetScissorRect(int x, int y, int width, int height)
{
    GLESCachedState& cache = m_State.cache;
    // The enable is sent at once, unlike the rectangle, which on ES 2.0 waits until a target is
    // applied. Both 0 and the unknown -1 lead to the call.
    if (cache.scissor != 1)
    {
        GLES_CALL(glEnable)(GL_SCISSOR_TEST);
        cache.scissor = 1;
    }
    int* rect = cache.scissorRect;
    rect[0] = x, rect[1] = y, rect[2] = width, rect[3] = height;
    if (m_GLES3 || m_TargetApplied)
        GLES_CALL(glScissor)(x, y, width, height);
}

void GLESGfxDevice::DisableScissor()
{
    if (m_State.cache.scissor == 1)
    {
        GLES_CALL(glDisable)(GL_SCISSOR_TEST);
        m_State.cache.scissor = 0;
    }
}

bool GLESGfxDevice::IsScissorEnabled()
{
    // The unknown value -1 after InvalidateState answers false as well.
    return m_State.cache.scissor == 1;
}

void GLESGfxDevice::GetScissorRect(int* out)
{
    std::memcpy(out, m_State.cache.scissorRect, sizeof(m_State.cache.scissorRect));
}

// Textures ----------------------------------------------------------------------------------------

void GLESGfxDevice::SetTexture(ShaderType, int unit, int, TextureID texture, TextureDimension dim, float mipBias)
{
    // unit indexes cache.units below, so units outside the array are ignored.
    if (unit < 0 || unit >= kGLESMaxTextureUnits)
        return;
    GLESCachedState& cache = m_State.cache;
    const GLuint name = static_cast<GLuint>(TextureIdMapGet(texture));
    GLenum target = 0;
    if (m_GLES3)
    {
        // On ES 3 the dimension picks the bind target, and other dimensions leave the unit
        // untouched, as does a name of 0. ES 2.0 has no such check for 0, so there a 2D or cube
        // binding of 0 unbinds the unit.
        switch (dim)
        {
            case 2: target = GL_TEXTURE_2D; break;
            case 3: target = GL_TEXTURE_3D; break;
            case 4: target = GL_TEXTURE_CUBE_MAP; break;
            default: return;
        }
        if (name == 0)
            return;
    }
    TextureUnitRecordGLES& record = cache.units[unit];
    // ES 3 returns before switching units when the texture is already there. ES 2.0 makes the same
    // test after glActiveTexture, so there the requested unit becomes active even if nothing is
    // bound.
    if (m_GLES3 && unit < cache.unitsInUse && record.handles[0] == std::int32_t(name))
        return;
    // glBindTexture acts on the active unit, so the switch has to come first.
    if (unit != cache.activeUnit)
    {
        GLES_CALL(glActiveTexture)(GL_TEXTURE0 + unit);
        cache.activeUnit = unit;
    }
    if (unit < cache.unitsInUse && record.handles[0] == std::int32_t(name))
        return;
    if (m_GLES3)
        GLES_CALL(glBindTexture)(target, name);
    else if (dim == 2)
        GLES_CALL(glBindTexture)(GL_TEXTURE_2D, name);
    else if (dim == 4)
        GLES_CALL(glBindTexture)(GL_TEXTURE_CUBE_MAP, name);
    // A high-water mark: records at or above it are not used to skip a bind. Binding unit 5 raises
    // 2 to 6, and binding unit 1 later leaves 6.
    if (cache.unitsInUse < unit + 1)
        cache.unitsInUse = unit + 1;
    record.handles[0] = std::int32_t(name);
    record.extra = dim;
    // A mode of -1, meaning none set yet, becomes 0; another mode is passed again now that the
    // record holds a new texture and dimension.
    SetTexGenModeGLES(record, record.texGenMode == -1 ? 0 : record.texGenMode);
    // Infinity means no bias was given and keeps the recorded one.
    if (m_GLES3 && mipBias != std::numeric_limits<float>::infinity())
        record.bias = mipBias;
}

void* GLESGfxDevice::GetNativeTexturePointer(TextureID texture)
{
    // The pointer's value is the GL texture name itself, not an address, so it must not be
    // dereferenced. GetNativeTextureID answers the same number as an integer.
    return reinterpret_cast<void*>(TextureIdMapGet(texture));
}

std::intptr_t GLESGfxDevice::GetNativeTextureID(TextureID texture)
{
    return TextureIdMapGet(texture);
}

// Clear and reset ---------------------------------------------------------------------------------

void GLESGfxDevice::Clear(UInt32 clearFlags, const float* color, float depth, int stencil)
{
    // On ES 2.0 target changes are deferred, so a pending one has to be applied first or the clear
    // would hit the previous target.
    if (!m_GLES3)
        ApplyPendingRenderTarget();
    if (ActiveTargetHasNoColor())
        clearFlags &= ~UInt32(kGfxClearColor);
    GLESCachedState& cache = m_State.cache;
    GLbitfield bits = 0;
    if (clearFlags & kGfxClearColor)
    {
        // glClear obeys the colour mask, so all channels are opened first. Forgetting cache.blend
        // makes the next SetBlendState run in full and restore its mask, even for the same state
        // and reference.
        if (cache.colorMask != kColorWriteAll)
        {
            GLES_CALL(glColorMask)(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            cache.colorMask = kColorWriteAll;
            cache.blend = nullptr;
        }
        GLES_CALL(glClearColor)(color[0], color[1], color[2], color[3]);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if (clearFlags & kGfxClearDepth)
    {
        // glClear obeys the depth mask but not the depth test, so writes must be on while the test
        // may be off. The cached record says the same as the calls below, which lets the next
        // SetDepthState send what differs.
        cache.depth = DepthStateFor(true, kFuncDisabled);
        GLES_CALL(glDepthFunc)(GL_NEVER);
        GLES_CALL(glDisable)(GL_DEPTH_TEST);
        GLES_CALL(glDepthMask)(GL_TRUE);
        GLES_CALL(glClearDepthf)(depth);
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (clearFlags & kGfxClearStencil)
    {
        GLES_CALL(glClearStencil)(stencil);
        bits |= GL_STENCIL_BUFFER_BIT;
    }
    GLES_CALL(glClear)(bits);
}

// Brings cache and GL back into agreement when GL's state is no longer known. Most cached values
// are set to something no real state equals, so the next setter sends them; winding, vertex
// attributes and depth are instead sent here at once.
void GLESGfxDevice::InvalidateState()
{
    GLESCachedState& cache = m_State.cache;
    cache.blend = nullptr;
    cache.stencil = nullptr;
    cache.raster = nullptr;
    cache.alphaRef = -1.0f;
    // Together with the reference of -1 this makes the next SetBlendState see a changed alpha
    // test.
    cache.alphaFunc = 255;
    cache.stencilRef = -1;
    for (int& factor : cache.blendFactors)
        factor = -1;
    cache.blendOps[0] = cache.blendOps[1] = -1;
    cache.blending = -1;
    cache.colorMask = -1;
    cache.cullMode = -1;
    cache.offsetFactor = cache.offsetUnits = -1000.0f;
    cache.reverseBackfacing = cache.backface = false;
    cache.normalization = -1;
    cache.scissor = -1;
    std::memset(cache.viewport, 0, sizeof(cache.viewport));
    std::memset(cache.scissorRect, 0, sizeof(cache.scissorRect));
    cache.activeUnit = -1;
    // With no units in use, SetTexture cannot skip a bind on the strength of an old record.
    cache.unitsInUse = 0;
    for (TextureUnitRecordGLES& record : cache.units)
        InitTextureUnitRecordGLES(record);
    InvalidateCurrentProgramGLES();
    ResetFixedFunctionValues();
    DropImmediateBuffers(true);
    GLES_CALL(glFrontFace)(GL_CW);
    // Every attribute array up to the device's limit is turned off, which makes the zero stored in
    // enabledAttributes below true.
    for (int attribute = 0; attribute < gGraphicsCapsGLES.maxVertexAttribs; ++attribute)
        GLES_CALL(glDisableVertexAttribArray)(attribute);
    m_State.enabledAttributes = 0;
    if (!m_GLES3 && m_TargetApplied)
    {
        // An ES 2.0 target that was already applied is marked pending again and applied right
        // away, without waiting for the next clear.
        m_TargetPending = true;
        ApplyPendingRenderTarget();
    }
    // Depth gets a real record instead of null, and the calls below put GL in that state: test
    // off, writes off. GL_NEVER has no effect while the test is off, and a later state with a
    // comparison sends its own function.
    cache.depth = DepthStateFor(false, kFuncDisabled);
    GLES_CALL(glDepthFunc)(GL_NEVER);
    GLES_CALL(glDisable)(GL_DEPTH_TEST);
    GLES_CALL(glDepthMask)(GL_FALSE);
}
