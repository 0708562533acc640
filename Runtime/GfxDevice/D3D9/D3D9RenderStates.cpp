/*
 * Turns engine render-state descriptors into Direct3D 9 values and sends them to the device,
 * leaving out many calls that would change nothing. The Create methods translate a descriptor
 * through the tables below into a cached record, and the record's address serves as the handle.
 * The Set methods cast the handle back, compare it with m_State, the mirror of what the device
 * holds, and pass differences to SendState. The mirror must therefore be updated along with what
 * is sent, or later changes are wrongly skipped. Culling and stencil faces also depend on the
 * projection flip and backface flags, so the methods that change those send the affected states
 * again.
 */
#include "Runtime/GfxDevice/D3D9/D3D9RenderStates.h"

#include <cstring>

#include "Runtime/GfxDevice/D3D9/D3D9Context.h"
#include "Runtime/GfxDevice/D3D9/D3D9GfxDevice.h"
#include "Runtime/GfxDevice/D3D9/D3D9RenderSurfaces.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

namespace
{
// Indexed by the engine's blend mode, so the order of the entries must follow that enumeration.
// The same holds for the three tables after it.
const std::uint32_t kBlendFactor[kBlendModeCount] = {
    D3DBLEND_ZERO,      D3DBLEND_ONE,          D3DBLEND_DESTCOLOR,   D3DBLEND_SRCCOLOR,
    D3DBLEND_INVDESTCOLOR, D3DBLEND_SRCALPHA,  D3DBLEND_INVSRCCOLOR, D3DBLEND_DESTALPHA,
    D3DBLEND_INVDESTALPHA, D3DBLEND_SRCALPHASAT, D3DBLEND_INVSRCALPHA,
};
const std::uint32_t kBlendOperation[kBlendOpCount] = {
    D3DBLENDOP_ADD, D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT, D3DBLENDOP_MIN, D3DBLENDOP_MAX,
};
// The first and the last entry both give D3DCMP_ALWAYS.
const std::uint32_t kCompare[kFuncCount] = {
    D3DCMP_ALWAYS,  D3DCMP_NEVER,    D3DCMP_LESS,         D3DCMP_EQUAL, D3DCMP_LESSEQUAL,
    D3DCMP_GREATER, D3DCMP_NOTEQUAL, D3DCMP_GREATEREQUAL, D3DCMP_ALWAYS,
};
const std::uint32_t kStencilOperation[kStencilOpCount] = {
    D3DSTENCILOP_KEEP,    D3DSTENCILOP_ZERO,   D3DSTENCILOP_REPLACE, D3DSTENCILOP_INCRSAT,
    D3DSTENCILOP_DECRSAT, D3DSTENCILOP_INVERT, D3DSTENCILOP_INCR,    D3DSTENCILOP_DECR,
};

// The Direct3D enumerations used in these tables start at 1, so a result of 0 cannot be confused
// with a translated value.
std::uint32_t Map(const std::uint32_t* table, int count, int value)
{
    return value >= 0 && value < count ? table[value] : 0;
}

std::uint32_t FloatBits(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// The process-wide cull table, indexed by the engine cull mode.
std::uint32_t sCullTable[kCullModeCount] = {D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW};

bool HasRasterCap(std::uint32_t cap)
{
    return (GetD3D9DeviceCaps().rasterCaps & cap) != 0;
}

// Blend operations the hardware may lack.
bool BlendOperationSupported(int op)
{
    if (op == kBlendOpSub || op == kBlendOpRevSub)
        return gGraphicsCaps.hasBlendSub;
    if (op == kBlendOpMin || op == kBlendOpMax)
        return gGraphicsCaps.hasBlendMinMax;
    return true;
}
} // namespace

std::uint32_t D3D9BlendFactor(int mode)
{
    return Map(kBlendFactor, kBlendModeCount, mode);
}
std::uint32_t D3D9BlendOperation(int op)
{
    return Map(kBlendOperation, kBlendOpCount, op);
}
std::uint32_t D3D9CompareFunction(int function)
{
    return Map(kCompare, kFuncCount, function);
}
std::uint32_t D3D9StencilOperation(int op)
{
    return Map(kStencilOperation, kStencilOpCount, op);
}

// Starts from a default object, whose unknown values match no real setting, and carries over the
// fields that must survive. The device's pointers to its current state records are not part of
// this struct and stay as they are.
void DeviceStateD3D9::Invalidate()
{
    DeviceStateD3D9 fresh;
    std::memcpy(fresh.viewport, viewport, sizeof(viewport));
    std::memcpy(fresh.scissorRect, scissorRect, sizeof(scissorRect));
    // SetInvertProjectionMatrix sends these values again without going through SetStencilState, so
    // they must not be lost here.
    std::memcpy(fresh.stencil, stencil, sizeof(stencil));
    // UpdateCullTable works out the cull table from this flag and the next one. The table itself
    // is not reset here, so clearing the flags would put them out of step with it.
    fresh.normalizationBackface = normalizationBackface;
    fresh.reverseBackfacing = reverseBackfacing;
    fresh.wireframe = wireframe;
    *this = fresh;
}

std::uint32_t D3D9CullValue(int cullMode)
{
    // A mode outside the table draws both faces instead of reading past its end.
    return cullMode >= 0 && cullMode < kCullModeCount ? sCullTable[cullMode] : D3DCULL_NONE;
}

// State objects ----------------------------------------------------------------------------------

const DeviceBlendState* D3D9GfxDevice::CreateBlendState(const BlendStateDesc& desc)
{
    // The lambda translates the descriptor for a new record, so the table lookups are not repeated
    // when the state is set.
    const BlendStateD3D9* record = m_BlendStates.FindOrInsert(desc, [](const BlendStateDesc& d) {
        BlendStateD3D9 entry;
        entry.desc = d;
        const std::uint32_t mask = d.renderTargetWriteMask;
        // Reverses the four bits, because the engine keeps red in bit 3 and alpha in bit 0 while
        // Direct3D has red in bit 0 and alpha in bit 3. A mask of 8 (red) becomes 1, 12 (red and
        // green) becomes 3, and 15 stays 15.
        entry.colorWriteMask = ((mask & 8) >> 3) | ((mask & 4) >> 1) | ((mask & 2) << 1) | ((mask & 1) << 3);
        entry.alphaFunc = D3D9CompareFunction(d.alphaTest);
        return entry;
    });
    // The handle is the record's own address, which SetBlendState casts back, so the record must
    // not move while a handle to it is in use.
    return reinterpret_cast<const DeviceBlendState*>(record);
}

const DeviceDepthState* D3D9GfxDevice::CreateDepthState(const DepthStateDesc& desc)
{
    const DepthStateD3D9* record = m_DepthStates.FindOrInsert(
        desc, [](const DepthStateDesc& d) { return DepthStateD3D9{d, D3D9CompareFunction(d.depthFunc)}; });
    return reinterpret_cast<const DeviceDepthState*>(record);
}

const DeviceStencilState* D3D9GfxDevice::CreateStencilState(const StencilStateDesc& desc)
{
    const StencilStateD3D9* record = m_StencilStates.FindOrInsert(desc, [](const StencilStateDesc& d) {
        StencilStateD3D9 entry;
        entry.desc = d;
        // Function, fail, depth-fail, pass: the same order as the state lists in
        // SetD3D9StencilFaces, which pairs them by index.
        entry.front[0] = D3D9CompareFunction(d.stencilFuncFront);
        entry.front[1] = D3D9StencilOperation(d.stencilFailOpFront);
        entry.front[2] = D3D9StencilOperation(d.stencilZFailOpFront);
        entry.front[3] = D3D9StencilOperation(d.stencilPassOpFront);
        entry.back[0] = D3D9CompareFunction(d.stencilFuncBack);
        entry.back[1] = D3D9StencilOperation(d.stencilFailOpBack);
        entry.back[2] = D3D9StencilOperation(d.stencilZFailOpBack);
        entry.back[3] = D3D9StencilOperation(d.stencilPassOpBack);
        return entry;
    });
    return reinterpret_cast<const DeviceStencilState*>(record);
}

const DeviceRasterState* D3D9GfxDevice::CreateRasterState(const RasterStateDesc& desc)
{
    const RasterStateD3D9* record =
        m_RasterStates.FindOrInsert(desc, [](const RasterStateDesc& d) { return RasterStateD3D9{d}; });
    return reinterpret_cast<const DeviceRasterState*>(record);
}

// Setting states ---------------------------------------------------------------------------------

void D3D9GfxDevice::SendState(std::uint32_t state, std::uint32_t value)
{
    // Without a device the value is dropped silently, and callers are not told.
    if (IDirect3DDevice9* device = GetD3DDevice())
        device->SetRenderState(state, value);
}

void D3D9GfxDevice::SetBlendState(const DeviceBlendState* handle, float alphaRef)
{
    const BlendStateD3D9* state = reinterpret_cast<const BlendStateD3D9*>(handle);
    m_BlendStates.Touch(state);
    // The alpha reference is not part of the descriptor, so the same record with another reference
    // still has to go on.
    if (state == m_CurrentBlend && alphaRef == m_State.alphaValue)
        return;
    m_CurrentBlend = state;
    // A null handle sends nothing. It only forgets the current record, so the next real one is
    // compared field by field again.
    if (state == nullptr)
        return;
    const BlendStateDesc& desc = state->desc;

    // With a target that takes no colour, writing is masked off whatever the descriptor asks for.
    const int mask = ActiveTargetWritesColor() ? int(state->colorWriteMask) : 0;
    if (mask != m_State.colorWriteMask)
    {
        SendState(D3DRS_COLORWRITEENABLE, std::uint32_t(mask));
        m_State.colorWriteMask = mask;
    }

    // These are Direct3D values, and the blend fields of m_State hold the same kind. The alphaFunc
    // and depthFunc fields hold engine values instead, so the two must not be mixed in
    // comparisons.
    const int src = int(D3D9BlendFactor(desc.srcBlend)), dst = int(D3D9BlendFactor(desc.dstBlend));
    const int srcAlpha = int(D3D9BlendFactor(desc.srcBlendAlpha)), dstAlpha = int(D3D9BlendFactor(desc.dstBlendAlpha));
    const int op = int(D3D9BlendOperation(desc.blendOp)), opAlpha = int(D3D9BlendOperation(desc.blendOpAlpha));
    // One times the source plus zero times the destination simply replaces the pixel, so blending
    // can be switched off.
    const bool off = src == int(D3DBLEND_ONE) && dst == int(D3DBLEND_ZERO) && srcAlpha == int(D3DBLEND_ONE) &&
                     dstAlpha == int(D3DBLEND_ZERO);
    if (off)
    {
        // The factors are not sent on this path and m_State keeps the ones last sent, so they
        // still compare correctly when blending comes back.
        if (m_State.blending != 0)
        {
            SendState(D3DRS_ALPHABLENDENABLE, 0);
            m_State.blending = 0;
        }
    }
    else
    {
        if (src != m_State.srcBlend || dst != m_State.dstBlend)
        {
            SendState(D3DRS_SRCBLEND, std::uint32_t(src));
            SendState(D3DRS_DESTBLEND, std::uint32_t(dst));
            m_State.srcBlend = src;
            m_State.dstBlend = dst;
        }
        // An operation the hardware lacks is neither sent nor recorded, so m_State goes on naming
        // the one the device really has.
        if (op != m_State.blendOp && BlendOperationSupported(desc.blendOp))
        {
            SendState(D3DRS_BLENDOP, std::uint32_t(op));
            m_State.blendOp = op;
        }
        if (gGraphicsCaps.hasSeparateAlphaBlend &&
            (srcAlpha != m_State.srcBlendAlpha || dstAlpha != m_State.dstBlendAlpha || opAlpha != m_State.blendOpAlpha))
        {
            const bool separate = srcAlpha != src || dstAlpha != dst || opAlpha != op;
            SendState(D3DRS_SEPARATEALPHABLENDENABLE, separate ? 1 : 0);
            SendState(D3DRS_SRCBLENDALPHA, std::uint32_t(srcAlpha));
            SendState(D3DRS_DESTBLENDALPHA, std::uint32_t(dstAlpha));
            m_State.srcBlendAlpha = srcAlpha;
            m_State.dstBlendAlpha = dstAlpha;
            if (BlendOperationSupported(desc.blendOpAlpha))
            {
                SendState(D3DRS_BLENDOPALPHA, std::uint32_t(opAlpha));
                m_State.blendOpAlpha = opAlpha;
            }
        }
        if (m_State.blending != 1)
        {
            SendState(D3DRS_ALPHABLENDENABLE, 1);
            m_State.blending = 1;
        }
    }

    if (desc.alphaTest == m_State.alphaFunc && alphaRef == m_State.alphaValue)
        return;
    if (desc.alphaTest != kFuncDisabled)
    {
        SendState(D3DRS_ALPHATESTENABLE, 1);
        SendState(D3DRS_ALPHAFUNC, state->alphaFunc);
        // Direct3D expects the reference as an integer from 0 to 255. The cast cuts off the
        // fraction: 0.5 gives 127.5 and is sent as 127.
        SendState(D3DRS_ALPHAREF, std::uint32_t(int(alphaRef * 255.0f)));
    }
    else
        SendState(D3DRS_ALPHATESTENABLE, 0);
    m_State.alphaFunc = desc.alphaTest;
    m_State.alphaValue = alphaRef;
}

void D3D9GfxDevice::SetDepthState(const DeviceDepthState* handle)
{
    const DepthStateD3D9* state = reinterpret_cast<const DepthStateD3D9*>(handle);
    m_DepthStates.Touch(state);
    if (state == m_CurrentDepth)
        return;
    m_CurrentDepth = state;
    if (state == nullptr)
        return;
    // Compares engine values on both sides; only the value that is sent is the translated one.
    if (state->desc.depthFunc != m_State.depthFunc)
    {
        SendState(D3DRS_ZFUNC, state->depthFunc);
        m_State.depthFunc = state->desc.depthFunc;
    }
    const int write = state->desc.depthWrite ? 1 : 0;
    if (write != m_State.depthWrite)
    {
        SendState(D3DRS_ZWRITEENABLE, std::uint32_t(write));
        m_State.depthWrite = write;
    }
}

void D3D9GfxDevice::SetStencilState(const DeviceStencilState* handle, int stencilRef)
{
    const StencilStateD3D9* state = reinterpret_cast<const StencilStateD3D9*>(handle);
    m_StencilStates.Touch(state);
    if (state == m_CurrentStencil && stencilRef == m_State.stencilRef)
        return;
    m_CurrentStencil = state;
    if (state == nullptr)
        return;
    // From here on everything is sent without comparing, because a changed record or reference has
    // already been established.
    SendState(D3DRS_STENCILENABLE, state->desc.stencilEnable ? 1 : 0);
    // Stays on for all stencil states, so the counter-clockwise group set by SetD3D9StencilFaces
    // takes effect for faces of that winding.
    SendState(D3DRS_TWOSIDEDSTENCILMODE, 1);
    SendState(D3DRS_STENCILMASK, state->desc.readMask);
    SendState(D3DRS_STENCILWRITEMASK, state->desc.writeMask);
    SendState(D3DRS_STENCILREF, std::uint32_t(stencilRef));
    for (int i = 0; i < 4; ++i)
    {
        // Front and back values alternate: the fail operations, i = 1, land in entries 2 and 3.
        // SetD3D9StencilFaces reads this layout, so the loop has to finish before it is called.
        m_State.stencil[2 * i] = state->front[i];
        m_State.stencil[2 * i + 1] = state->back[i];
    }
    SetD3D9StencilFaces(m_InvertProjection);
    m_State.stencilRef = stencilRef;
}

// Sends the eight values stored in m_State.stencil, giving the front set to one winding and the
// back set to the other. It needs no state record, which lets a projection flip reapply the
// current stencil state.
void D3D9GfxDevice::SetD3D9StencilFaces(bool invertProjection)
{
    static const std::uint32_t kClockwise[4] = {D3DRS_STENCILFUNC, D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL,
                                                D3DRS_STENCILPASS};
    static const std::uint32_t kCounterClockwise[4] = {D3DRS_CCW_STENCILFUNC, D3DRS_CCW_STENCILFAIL,
                                                       D3DRS_CCW_STENCILZFAIL, D3DRS_CCW_STENCILPASS};
    // A flipped projection turns the faces' winding around.
    const int clockwiseFace = invertProjection ? 1 : 0;
    // For the fail operation, i = 1, the clockwise state gets entry 2 (front) normally and entry 3
    // (back) when inverted; the loop below sends the other one of the pair.
    for (int i = 0; i < 4; ++i)
        SendState(kClockwise[i], m_State.stencil[2 * i + clockwiseFace]);
    for (int i = 0; i < 4; ++i)
        SendState(kCounterClockwise[i], m_State.stencil[2 * i + 1 - clockwiseFace]);
}

void D3D9GfxDevice::SetRasterState(const DeviceRasterState* handle)
{
    const RasterStateD3D9* state = reinterpret_cast<const RasterStateD3D9*>(handle);
    m_RasterStates.Touch(state);
    // There is no early return for an unchanged record; the comparisons with m_State below decide
    // what is sent.
    m_CurrentRaster = state;
    if (state == nullptr)
        return;
    // Goes through the current cull table, so the same record can give the opposite winding after
    // a projection flip.
    const std::uint32_t cull = D3D9CullValue(state->desc.cullMode);
    if (cull != m_State.d3dCulling)
    {
        SendState(D3DRS_CULLMODE, cull);
        m_State.culling = state->desc.cullMode;
        m_State.d3dCulling = cull;
    }
    const float bias = float(state->desc.depthBias);
    const float slope = state->desc.slopeScaledDepthBias;
    if (bias == m_State.depthBias && slope == m_State.slopeScaledDepthBias)
        return;
    // Recorded even if the hardware lacks the capability, which keeps the same pair from being
    // looked at again on the next call.
    m_State.depthBias = bias;
    m_State.slopeScaledDepthBias = slope;
    if (HasRasterCap(D3DPRASTERCAPS_DEPTHBIAS))
        SendState(D3DRS_DEPTHBIAS, FloatBits(bias * 1.44e-6f));
    if (HasRasterCap(D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS))
        SendState(D3DRS_SLOPESCALEDEPTHBIAS, FloatBits(slope));
}

// Culling ----------------------------------------------------------------------------------------

void D3D9GfxDevice::UpdateCullTable()
{
    // The winding depends on how many of the three flags are set. With none or two, front culling
    // is clockwise; with one or three it is counter-clockwise. For example, an inverted projection
    // alone gives equal values in the test below and takes its first branch, and adding
    // reverseBackfacing undoes that.
    const bool sameFacing = m_State.normalizationBackface == m_State.reverseBackfacing;
    if (m_InvertProjection == sameFacing)
    {
        sCullTable[kCullFront] = D3DCULL_CCW;
        sCullTable[kCullBack] = D3DCULL_CW;
    }
    else
    {
        sCullTable[kCullFront] = D3DCULL_CW;
        sCullTable[kCullBack] = D3DCULL_CCW;
    }
    // While the cull mode is still unknown (-1) only the table changes, and the next
    // SetRasterState picks the value up from it. Otherwise the mode in force is translated again
    // and sent if its winding turned.
    if (m_State.culling >= 0 && D3D9CullValue(m_State.culling) != m_State.d3dCulling)
    {
        m_State.d3dCulling = D3D9CullValue(m_State.culling);
        SendState(D3DRS_CULLMODE, m_State.d3dCulling);
    }
}

void D3D9GfxDevice::SetReverseBackfacing(bool enable)
{
    if (enable == m_State.reverseBackfacing)
        return;
    // UpdateCullTable reads the flag from m_State, so it has to be stored first.
    m_State.reverseBackfacing = enable;
    UpdateCullTable();
}

void D3D9GfxDevice::SetNormalizationBackface(int mode, bool backface)
{
    // The mode is stored before the early return because it can change while the backface flag
    // stays the same.
    m_NormalizationMode = mode;
    m_FFState.normalizationMode = mode;
    D3D9FFKey::SetFlag(m_FFKey, D3D9FFKey::kNormalize, mode == 2);
    if (backface == m_State.normalizationBackface)
        return;
    m_State.normalizationBackface = backface;
    UpdateCullTable();
}

void D3D9GfxDevice::SetInvertProjectionMatrix(bool invert)
{
    if (invert == m_InvertProjection)
        return;
    // Comes before UpdateCullTable, which reads m_InvertProjection. The flip reverses the winding
    // on screen, so culling, stencil faces and projection matrix all have to follow it together.
    GfxDevice::SetInvertProjectionMatrix(invert);
    UpdateCullTable();
    SetD3D9StencilFaces(invert);
    m_Matrices.dirty |= MatrixState::kProjectionDirty;
    SendProjectionTransform();
}

// Fill, sRGB, viewport and scissor ---------------------------------------------------------------

void D3D9GfxDevice::SetWireframe(bool enable)
{
    SendState(D3DRS_FILLMODE, enable ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
    m_State.wireframe = enable;
}

void D3D9GfxDevice::SetSRGBWrite(bool enable)
{
    // Not mirrored in m_State, which is why GetSRGBWrite has to ask the device.
    SendState(D3DRS_SRGBWRITEENABLE, enable ? 1 : 0);
}

bool D3D9GfxDevice::GetSRGBWrite()
{
    std::uint32_t value = 0;
    IDirect3DDevice9* device = GetD3DDevice();
    // A missing device or a failed query reads as off.
    return device != nullptr && SUCCEEDED(device->GetRenderState(D3DRS_SRGBWRITEENABLE, &value)) && value == 1;
}

void D3D9GfxDevice::SetViewport(int x, int y, int width, int height)
{
    // Stored even when there is no device, so GetViewport returns the last rectangle asked for.
    m_State.viewport[0] = x;
    m_State.viewport[1] = y;
    m_State.viewport[2] = width;
    m_State.viewport[3] = height;
    if (IDirect3DDevice9* device = GetD3DDevice())
    {
        const D3DVIEWPORT9 viewport = {std::uint32_t(x), std::uint32_t(y), std::uint32_t(width), std::uint32_t(height),
                                       0.0f, 1.0f};
        device->SetViewport(&viewport);
    }
}

void D3D9GfxDevice::GetViewport(int* out)
{
    // The caller must provide room for four ints: x, y, width and height.
    std::memcpy(out, m_State.viewport, sizeof(m_State.viewport));
}

void D3D9GfxDevice::SetScissorRect(int x, int y, int width, int height)
{
    if (m_State.scissor != 1)
    {
        if (HasRasterCap(D3DPRASTERCAPS_SCISSORTEST))
            SendState(D3DRS_SCISSORTESTENABLE, 1);
        // Set even where the hardware has no scissor test, so IsScissorEnabled reports what was
        // asked for.
        m_State.scissor = 1;
    }
    m_State.scissorRect[0] = x;
    m_State.scissorRect[1] = y;
    m_State.scissorRect[2] = width;
    m_State.scissorRect[3] = height;
    if (IDirect3DDevice9* device = GetD3DDevice())
    {
        // Direct3D takes edges, not sizes: x = 10 and width = 100 give a right edge of 110.
        const D3DRECT9 rect = {x, y, x + width, y + height};
        device->SetScissorRect(&rect);
    }
}

void D3D9GfxDevice::DisableScissor()
{
    // The unknown value -1 does not count as off, so the first call after Invalidate still sends
    // the state.
    if (m_State.scissor == 0)
        return;
    if (HasRasterCap(D3DPRASTERCAPS_SCISSORTEST))
        SendState(D3DRS_SCISSORTESTENABLE, 0);
    m_State.scissor = 0;
}

bool D3D9GfxDevice::IsScissorEnabled()
{
    // Unknown counts as not enabled.
    return m_State.scissor == 1;
}

void D3D9GfxDevice::GetScissorRect(int* out)
{
    // Gives the last rectangle set, even after DisableScissor, which leaves it alone. The caller
    // must provide room for four ints.
    std::memcpy(out, m_State.scissorRect, sizeof(m_State.scissorRect));
}
