// The recording client's operations that write a command or answer from its mirrors.
#include <cstddef>
#include <cstring>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceClient.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDeviceWorker.h"
#include "Runtime/Shaders/ShaderStateValues.h"

// Writes the command while serializing, else makes the same call on the real device.
#define RECORD_OR_CALL(Command, commandArgs, deviceCall) \
    do                                                   \
    {                                                    \
        if (m_Serialize)                                 \
            Write<GfxCommand##Command> commandArgs;      \
        else                                             \
            m_RealDevice->deviceCall;                    \
    } while (0)

namespace
{
// Slot of m_BuiltinValues.vectors that SetAmbient fills with the four ambient floats.
constexpr int kBuiltinVectorAmbient = 32;

// Reads a whole matrix from values, so the pointer must be non-null and cover all of m_Data. The
// result is a separate object: a command built from it holds no pointer into the caller's array.
Matrix4x4f MatrixFrom(const float* values)
{
    Matrix4x4f m;
    std::memcpy(m.m_Data, values, sizeof(m.m_Data));
    return m;
}

// Same contract as MatrixFrom for a single vector: values must cover all of v.v, since the copy
// length comes from the destination and not from the caller.
GfxVector4 VectorFrom(const float* values)
{
    GfxVector4 v;
    std::memcpy(v.v, values, sizeof(v.v));
    return v;
}

// The client's state handles are its own records.
template <typename Record, typename Handle>
Record* RecordOf(const Handle* handle)
{
    // Undoes the cast made by the Create...State functions, which return their heap record under
    // the device's handle type. Nothing is checked, so the handle must be one this client created;
    // a state pointer taken directly from the real device would be misread as a record. The const
    // is removed because callers pass the record on as mutable.
    return reinterpret_cast<Record*>(const_cast<Handle*>(handle));
}

// The downcast is unchecked and is valid only for surfaces that really are ClientRenderSurface
// objects, such as those from NewSurfaceRecord. A null handle stays null, so callers that
// dereference the result must test it first.
ClientRenderSurface* SurfaceRecord(RenderSurfaceHandle handle)
{
    return static_cast<ClientRenderSurface*>(handle);
}
} // namespace

// Mirrored state ------------------------------------------------------------------------------

void GfxDeviceClient::InvalidateState()
{
    // Resets the matrix and fog mirrors along with the device's state. The viewport, scissor, sRGB
    // and wireframe mirrors are left as they are, so their getters keep answering with the last
    // values set.
    m_Matrices.world.SetIdentity();
    m_Matrices.worldView.SetIdentity();
    // World and worldView were both overwritten by hand, so everything derived is flagged for
    // recomputation and nothing calculated from the old matrices is used again.
    m_Matrices.dirty = MatrixState::kAllDirty;
    m_Projection.SetIdentity();
    for (int index : {int(kBuiltinMatrixView), int(kBuiltinMatrixProjection), int(kBuiltinMatrixViewProjection)})
        m_BuiltinValues.matrices[index].SetIdentity();
    // DisableFog stores mode 0, so -1 keeps an invalidated fog state distinct from fog that was
    // switched off. The colour and distances get -1 for the same reason.
    m_Fog.mode = -1;
    m_CurrentFogMode = -1;
    for (float& f : m_Fog.color)
        f = -1.0f;
    m_Fog.start = m_Fog.end = m_Fog.density = -1.0f;
    RECORD_OR_CALL(InvalidateState, (), InvalidateState());
}

void GfxDeviceClient::SetMaxBufferedFrames(int frames)
{
    m_MaxBufferedFrames = frames;
    RECORD_OR_CALL(SetMaxBufferedFrames, (frames), SetMaxBufferedFrames(frames));
}

void GfxDeviceClient::Clear(UInt32 clearFlags, const float* color, float depth, int stencil)
{
    // Bit 0 of clearFlags covers the colour surfaces, bits 1 and 2 the depth surface. With
    // clearFlags 5 (binary 101) both are marked cleared; with 2 only the depth surface is. The
    // states feed the frame statistics, so they are updated here only while those are being
    // collected.
    if (m_FrameStats.collecting)
        SetActiveContentsState(ClientRenderSurface::kContentsCleared, (clearFlags & 1) != 0, (clearFlags & 6) != 0);
    // The empty braces zero the block's colour, so a null color is written into the command as
    // four zeros. The direct call passes the null pointer on unchanged.
    GfxClearBlock block{clearFlags, {}, depth, stencil};
    if (color != nullptr)
        std::memcpy(block.color, color, sizeof(block.color));
    RECORD_OR_CALL(Clear, (block), Clear(clearFlags, color, depth, stencil));
}

// An unchanged value returns before any command is written. The flag also feeds
// SetProjectionMatrix, which uses m_InvertProjection to build the device's version of the matrix.
void GfxDeviceClient::SetInvertProjectionMatrix(bool invert)
{
    if (invert == m_InvertProjection)
        return;
    // The qualified name runs the base class's version, not this override, so the client's
    // inherited state is updated before the change is sent on.
    GfxDevice::SetInvertProjectionMatrix(invert);
    RECORD_OR_CALL(SetInvertProjectionMatrix, (invert), SetInvertProjectionMatrix(invert));
}

void GfxDeviceClient::SetSRGBWrite(bool enable)
{
    // Kept so that GetSRGBWrite can answer without waiting for the worker; SetWireframe does the
    // same for GetWireframe.
    m_SRGBWrite = enable;
    RECORD_OR_CALL(SetSRGBWrite, (enable), SetSRGBWrite(enable));
}

void GfxDeviceClient::SetReverseBackfacing(bool enable)
{
    RECORD_OR_CALL(SetReverseBackfacing, (enable), SetReverseBackfacing(enable));
}

void GfxDeviceClient::SetWireframe(bool enable)
{
    m_Wireframe = enable;
    RECORD_OR_CALL(SetWireframe, (enable), SetWireframe(enable));
}

void GfxDeviceClient::SetWorldMatrix(const float* matrix)
{
    // The command is built from the mirrored copy, while the direct call takes the caller's
    // pointer; both hold the same values at this point.
    m_Matrices.world = MatrixFrom(matrix);
    // worldView is not recalculated here. The flag leaves that to GetWorldViewMatrix, so several
    // world changes in a row cost one multiplication at most when somebody asks.
    m_Matrices.dirty |= MatrixState::kWorldDirty;
    RECORD_OR_CALL(SetWorldMatrix, (m_Matrices.world), SetWorldMatrix(matrix));
}

void GfxDeviceClient::SetViewMatrix(const float* matrix)
{
    // MatrixState stores the view in m_BuiltinValues, and the next line reads it back from there.
    // What is sent is therefore the matrix the mirror holds after the update, on both routes, and
    // GetViewMatrix returns that same matrix.
    m_Matrices.SetViewMatrix(MatrixFrom(matrix), m_BuiltinValues);
    const Matrix4x4f& view = m_BuiltinValues.matrices[kBuiltinMatrixView];
    RECORD_OR_CALL(SetViewMatrix, (view), SetViewMatrix(view.GetPtr()));
}

// Two versions are kept: m_Projection is the matrix as given and is returned by
// GetProjectionMatrix, while the built-in value is the converted one returned by
// GetDeviceProjectionMatrix. The command and the direct call both carry the unconverted matrix, so
// sending the converted one instead would change what the device receives.
void GfxDeviceClient::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    m_Matrices.dirty |= MatrixState::kProjectionDirty;
    m_Projection = matrix;
    Matrix4x4f& device = m_BuiltinValues.matrices[kBuiltinMatrixProjection];
    // The conversion below works in place, so the built-in slot must first hold the plain matrix.
    // Converting what was left there from the previous call would apply the adjustment twice.
    device = matrix;
    CalculateDeviceProjectionMatrix(device.GetPtr(), m_GLConventions, m_InvertProjection);
    RECORD_OR_CALL(SetProjectionMatrix, (matrix), SetProjectionMatrix(matrix));
}

void GfxDeviceClient::SetInverseScale(float invScale)
{
    // The inherited state is updated through the base version first; the unqualified name would
    // call this override again.
    GfxDevice::SetInverseScale(invScale);
    RECORD_OR_CALL(SetInverseScale, (invScale), SetInverseScale(invScale));
}

void GfxDeviceClient::SetNormalizationBackface(int mode, bool backface)
{
    // Flags travel as UInt8 in the command blocks, which gives the field the same one-byte size
    // for writer and reader.
    RECORD_OR_CALL(SetNormalizationBackface, (GfxNormalizationBlock{mode, UInt8(backface)}),
                   SetNormalizationBackface(mode, backface));
}

void GfxDeviceClient::SetFFLighting(bool on, bool separateSpecular, int colorMaterial)
{
    RECORD_OR_CALL(SetFFLighting, (GfxFFLightingBlock{UInt8(on), UInt8(separateSpecular), colorMaterial}),
                   SetFFLighting(on, separateSpecular, colorMaterial));
}

// The four pointers must each reference a full vector, because they are copied even when the call
// goes directly to the device. RecordSetMaterial depends on the block's layout: it finds ambient,
// diffuse, specular and emissive at byte offsets 0, 16, 32 and 48, so reordering or padding these
// fields would make its patches hit the wrong values.
void GfxDeviceClient::SetMaterial(const float* ambient, const float* diffuse, const float* specular,
                                  const float* emission, float shininess)
{
    GfxMaterialBlock block;
    std::memcpy(block.ambient, ambient, sizeof(block.ambient));
    std::memcpy(block.diffuse, diffuse, sizeof(block.diffuse));
    std::memcpy(block.specular, specular, sizeof(block.specular));
    std::memcpy(block.emissive, emission, sizeof(block.emissive));
    block.shininess = shininess;
    RECORD_OR_CALL(SetMaterial, (block), SetMaterial(ambient, diffuse, specular, emission, shininess));
}

void GfxDeviceClient::SetColor(const float* color)
{
    RECORD_OR_CALL(SetColor, (VectorFrom(color)), SetColor(color));
}

void GfxDeviceClient::SetViewport(int x, int y, int width, int height)
{
    const int rect[4] = {x, y, width, height};
    // GetViewport returns this copy, so it reports the last rectangle requested even if the worker
    // has not reached the command yet.
    std::memcpy(m_Viewport, rect, sizeof(rect));
    RECORD_OR_CALL(SetViewport, (GfxRectBlock{x, y, width, height}), SetViewport(x, y, width, height));
}

void GfxDeviceClient::SetScissorRect(int x, int y, int width, int height)
{
    const int rect[4] = {x, y, width, height};
    std::memcpy(m_ScissorRect, rect, sizeof(rect));
    // Setting a rectangle also turns the scissor test on as far as the mirror is concerned; there
    // is no separate enable call here. IsScissorEnabled is true only for this value.
    m_ScissorState = 1;
    RECORD_OR_CALL(SetScissorRect, (GfxRectBlock{x, y, width, height}), SetScissorRect(x, y, width, height));
}

void GfxDeviceClient::DisableScissor()
{
    // Only the state changes. m_ScissorRect keeps its last rectangle, which GetScissorRect goes on
    // returning.
    m_ScissorState = 0;
    RECORD_OR_CALL(DisableScissor, (), DisableScissor());
}

void GfxDeviceClient::SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, TextureDimension dim,
                                 float mipBias)
{
    RECORD_OR_CALL(SetTexture, (GfxSetTextureBlock{stage, unit, samplerUnit, texture, dim, mipBias}),
                   SetTexture(stage, unit, samplerUnit, texture, dim, mipBias));
}

void GfxDeviceClient::SetTextureParams(TextureID texture, TextureDimension dim, int filter, int wrap, int anisoLevel,
                                       bool hasMipMap, int colorSpace)
{
    RECORD_OR_CALL(SetTextureParams,
                   (GfxTextureParamsBlock{texture, dim, filter, wrap, anisoLevel, UInt8(hasMipMap), colorSpace}),
                   SetTextureParams(texture, dim, filter, wrap, anisoLevel, hasMipMap, colorSpace));
}

void GfxDeviceClient::NoteTexGen(int unit, int texGen)
{
    // The masks have 16 bits, one for each unit. A unit outside 0 to 15 is not tracked, though
    // SetTextureTransform still sends its command.
    if (unit < 0 || unit >= 16)
        return;
    // Object and eye linear generation need positions; sphere map and the cube modes normals.
    const UInt16 bit = UInt16(1u << unit);
    const bool position = texGen == 2 || texGen == 3;
    const bool normal = texGen == 1 || texGen == 4 || texGen == 5;
    // Both masks are rewritten on each call so that a mode change leaves no stale bit. For unit 3
    // the bit is 0x0008: texGen 2 sets it in the position mask and clears it in the normal mask,
    // texGen 4 does the opposite, and a mode in neither group, such as 0, clears it in both.
    m_TexGenPositionUnits = position ? (m_TexGenPositionUnits | bit) : (m_TexGenPositionUnits & ~bit);
    m_TexGenNormalUnits = normal ? (m_TexGenNormalUnits | bit) : (m_TexGenNormalUnits & ~bit);
}

void GfxDeviceClient::SetTextureTransform(int unit, TextureDimension dim, int texGen, bool identity,
                                          const float* matrix)
{
    // Updates the masks that the TexGenNeeds... queries read. When a command is written the matrix
    // is copied regardless of identity, so matrix must point to a full matrix even when identity
    // is true.
    NoteTexGen(unit, texGen);
    RECORD_OR_CALL(SetTextureTransform,
                   (GfxTextureTransformBlock{unit, dim, texGen, UInt8(identity), MatrixFrom(matrix)}),
                   SetTextureTransform(unit, dim, texGen, identity, matrix));
}

void GfxDeviceClient::SetObjectDebugName(void* object, const char* name)
{
    // The terminating zero is counted so that the reader gets a complete C string: "ab" is sent as
    // 3 bytes. A null name is sent with size 0, which differs from an empty name with size 1.
    const UInt32 size = name != nullptr ? static_cast<UInt32>(std::strlen(name) + 1) : 0;
    RECORD_OR_CALL(SetObjectDebugName, (object, GfxBytes{name, size}), SetObjectDebugName(object, name));
}

void GfxDeviceClient::SetMaterialPropertyBlock(const MaterialPropertyBlock* block)
{
    // The base version stores the block first, and the command is then built from what the device
    // keeps, not from the caller's object. Reading it before this call would send the previous
    // block.
    GfxDevice::SetMaterialPropertyBlock(block);
    const MaterialPropertyBlock& copy = GetMaterialPropertyBlock();
    RECORD_OR_CALL(SetMaterialPropertyBlock,
                   (GfxArray<PropertyBlockEntry>{copy.GetEntries().data(), UInt32(copy.GetEntries().size())},
                    GfxArray<UInt32>{copy.GetValues().data(), UInt32(copy.GetValues().size())}),
                   SetMaterialPropertyBlock(block));
}

void GfxDeviceClient::DestroySubProgram(ShaderSubProgram* subprogram)
{
    // While serializing, the destruction takes its place in the command order, so commands written
    // earlier that use the subprogram are handled before it.
    RECORD_OR_CALL(DestroySubProgram, (subprogram), DestroySubProgram(subprogram));
}

void GfxDeviceClient::EnsureConstantBuffer(const ConstantBufferName* name, int sizeInBytes)
{
    RECORD_OR_CALL(EnsureConstantBuffer, (name, sizeInBytes), EnsureConstantBuffer(name, sizeInBytes));
}

void GfxDeviceClient::DisableLights(int startLight)
{
    // Clears the mirrored colours of the lights from startLight up to 7. A value of 6 clears
    // lights 6 and 7, a negative one clears all eight, and 8 or more clears none. The clamp
    // protects only the array index; the command carries startLight as given.
    for (int light = startLight < 0 ? 0 : startLight; light < 8; ++light)
        std::memset(m_BuiltinValues.vectors[kBuiltinVectorLightColor0 + light], 0, sizeof(float) * 4);
    RECORD_OR_CALL(DisableLights, (startLight), DisableLights(startLight));
}

void GfxDeviceClient::SetLight(int light, const GfxVertexLight& data)
{
    // An index outside 0 to 7 is dropped completely: neither the built-in values nor the device
    // see it.
    if (light < 0 || light >= 8)
        return;
    // Updates the client's own light values before the light is sent, so the built-in values
    // DisableLights later clears are those of the lights set here.
    SetupVertexLight(light, data);
    RECORD_OR_CALL(SetLight, (light, data), SetLight(light, data));
}

void GfxDeviceClient::SetAmbient(const float* ambient)
{
    // Ambient lives among the built-in values as well as in the device; the pointer must reference
    // four floats.
    std::memcpy(m_BuiltinValues.vectors[kBuiltinVectorAmbient], ambient, sizeof(float) * 4);
    RECORD_OR_CALL(SetAmbient, (VectorFrom(ambient)), SetAmbient(ambient));
}

// Remembers the last fog command of the open recording; a later call overwrites the earlier note.
// Outside a recording there is nothing to note, since offsets into the ring would have no later
// use.
void GfxDeviceClient::NoteFogCommand(bool enable)
{
    if (m_RecordDepth == 0)
        return;
    // EnableFog's record follows its 4-byte id.
    CurrentContext().fogCommandOffset = enable ? static_cast<int>(CurrentContext().stream.UsedSize()) + 4 : -2;
}

void GfxDeviceClient::EnableFog(const GfxFogParams& fog)
{
    // The mirrors are set first, then the position is noted, then the command is written. Swapping
    // the last two would make the noted offset point past the fog record.
    m_Fog = fog;
    m_CurrentFogMode = fog.mode;
    NoteFogCommand(true);
    RECORD_OR_CALL(EnableFog, (fog), EnableFog(fog));
}

void GfxDeviceClient::DisableFog()
{
    // Only the mode is cleared; the colour, distances and density in m_Fog keep their previous
    // values.
    m_Fog.mode = 0;
    m_CurrentFogMode = 0;
    NoteFogCommand(false);
    RECORD_OR_CALL(DisableFog, (), DisableFog());
}

// While a display list is recorded the values read from properties are noted where they land
// in the recording, so that each call writes the values the properties hold then.
std::uint8_t* GfxDeviceClient::RecordedItem(std::uint32_t offset)
{
    // The address is good only until more is written, because the recording's stream can grow.
    // That is why the Record... functions remember an offset before writing and ask for the
    // pointer afterwards.
    return m_RecordDepth > 0 ? CurrentContext().stream.GetBuffer() + offset : nullptr;
}

// Must be called before the command is written. With 42 bytes used, the id is aligned to 44 and
// the first item starts at 48; with 40 used, the id stays at 40 and the item starts at 44. The 0
// returned without a recording is harmless to callers, because RecordedItem then gives null and no
// patch is made.
std::uint32_t GfxDeviceClient::NextCommandOffset() const
{
    // The command's id starts at the next multiple of 4; its first item follows it.
    return m_RecordDepth > 0 ? ((m_RecordingContexts[m_RecordDepth].stream.UsedSize() + 3) & ~3u) + 4 : 0;
}

// Writes the command with the value alphaRef has now, then notes where that value lies so that a
// replay can replace it. A null alphaRef is written as 0 and gets no patch.
void GfxDeviceClient::RecordSetBlendState(const DeviceBlendState* state, const ShaderFloatValue* alphaRef,
                                          const ShaderPropertySheet* props)
{
    // The command's first item is the state record pointer and the float comes after it, so the
    // pointer's size is skipped. With 40 bytes used and 8-byte pointers the float is at 44 + 8 =
    // 52.
    const std::uint32_t at = NextCommandOffset() + sizeof(void*);
    SetBlendState(state, alphaRef != nullptr ? alphaRef->Resolve(props) : 0.0f);
    if (std::uint8_t* item = RecordedItem(at); item != nullptr && alphaRef != nullptr)
        RecordFloatPatch(CurrentContext().patches, *alphaRef, item, RecordedItem(0), props);
}

// Resolves all five properties, sends them through SetMaterial and then registers one patch for
// each. Unlike alphaRef in RecordSetBlendState, none of the property pointers may be null.
void GfxDeviceClient::RecordSetMaterial(const ShaderVectorValue* ambient, const ShaderVectorValue* diffuse,
                                        const ShaderVectorValue* specular, const ShaderVectorValue* emission,
                                        const ShaderFloatValue* shininess, const ShaderPropertySheet* props)
{
    // Taken before SetMaterial writes anything; afterwards the used size would describe the end of
    // the command and the patches would land behind it.
    const std::uint32_t at = NextCommandOffset();
    const Vector4f a = ambient->Resolve(props), d = diffuse->Resolve(props), s = specular->Resolve(props),
                   e = emission->Resolve(props);
    // Passing the address of x relies on the four components of Vector4f lying next to each other,
    // since SetMaterial copies a whole vector from each pointer.
    SetMaterial(&a.x, &d.x, &s.x, &e.x, shininess->Resolve(props));
    if (std::uint8_t* item = RecordedItem(at))
    {
        GfxPatchInfo& patches = CurrentContext().patches;
        // The order here must match the field order of GfxMaterialBlock. Each vector takes 16
        // bytes, so i = 2 addresses the specular colour at offset 32.
        const ShaderVectorValue* vectors[4] = {ambient, diffuse, specular, emission};
        for (int i = 0; i < 4; ++i)
            RecordVectorPatch(patches, *vectors[i], item + i * 16, RecordedItem(0), props);
        RecordFloatPatch(patches, *shininess, item + offsetof(GfxMaterialBlock, shininess), RecordedItem(0), props);
    }
}

void GfxDeviceClient::RecordSetColor(const ShaderVectorValue* color, const ShaderPropertySheet* props)
{
    // The colour is the command's first item, so its patch goes exactly at this offset with
    // nothing to skip.
    const std::uint32_t at = NextCommandOffset();
    const Vector4f c = color->Resolve(props);
    SetColor(&c.x);
    if (std::uint8_t* item = RecordedItem(at))
        RecordVectorPatch(CurrentContext().patches, *color, item, RecordedItem(0), props);
}

// Builds the fog record from the properties' present values and lets EnableFog do the mirroring,
// the fog note and the write. The mode is a plain number and gets no patch, so a replay keeps the
// recorded mode while the colour, distances and density can follow the properties.
void GfxDeviceClient::RecordEnableFog(int fogMode, const ShaderFloatValue* start, const ShaderFloatValue* end,
                                      const ShaderFloatValue* density, const ShaderVectorValue* color,
                                      const ShaderPropertySheet* props)
{
    // EnableFog writes one command, whose first item is the whole GfxFogParams. The offsetof
    // values below are therefore added directly to this position.
    const std::uint32_t at = NextCommandOffset();
    GfxFogParams fog;
    fog.mode = fogMode;
    const Vector4f c = color->Resolve(props);
    std::memcpy(fog.color, &c.x, sizeof(fog.color));
    fog.start = start->Resolve(props);
    fog.end = end->Resolve(props);
    fog.density = density->Resolve(props);
    EnableFog(fog);
    if (std::uint8_t* item = RecordedItem(at))
    {
        GfxPatchInfo& patches = CurrentContext().patches;
        RecordVectorPatch(patches, *color, item + offsetof(GfxFogParams, color), RecordedItem(0), props);
        RecordFloatPatch(patches, *start, item + offsetof(GfxFogParams, start), RecordedItem(0), props);
        RecordFloatPatch(patches, *end, item + offsetof(GfxFogParams, end), RecordedItem(0), props);
        RecordFloatPatch(patches, *density, item + offsetof(GfxFogParams, density), RecordedItem(0), props);
    }
}

// State objects -------------------------------------------------------------------------------

#define GFX_CLIENT_STATE_OBJECT(Kind, Cache)                                                       \
    const Device##Kind##State* GfxDeviceClient::Create##Kind##State(const Kind##StateDesc& desc)   \
    {                                                                                              \
        GfxClient##Kind##State* record = *Cache.FindOrInsert(desc, [this](const Kind##StateDesc& d) { \
            GfxClient##Kind##State* made = new GfxClient##Kind##State{d, nullptr, 0, 0};              \
            if (m_Serialize)                                                                       \
                Write<GfxCommandCreate##Kind##State>(made);                                        \
            else                                                                                   \
                MakeDeviceState(*made, *m_RealDevice);                                             \
            return made;                                                                           \
        });                                                                                        \
        return reinterpret_cast<const Device##Kind##State*>(record);                              \
    }
// Equal descriptions share one record, so comparing the returned handles is enough to tell whether
// two states are the same. A new record starts with no device state: while serializing, a create
// command carrying its address is written for the worker, otherwise MakeDeviceState fills it at
// once. The record must keep its address as long as commands point to it, which is why it is a
// heap object and the cache stores only the pointer.
GFX_CLIENT_STATE_OBJECT(Blend, m_BlendStates)
GFX_CLIENT_STATE_OBJECT(Depth, m_DepthStates)
GFX_CLIENT_STATE_OBJECT(Stencil, m_StencilStates)
GFX_CLIENT_STATE_OBJECT(Raster, m_RasterStates)
#undef GFX_CLIENT_STATE_OBJECT

template <typename Record>
void GfxDeviceClient::RetireStateRecord(Record* record)
{
    // The retired list holds records of four different types as void pointers. This lambda
    // remembers the real type so that delete runs on the right one; it captures nothing, which
    // lets it convert to the plain function pointer in RetiredStateRecord.
    const auto destroy = [](void* retired) { delete static_cast<Record*>(retired); };
    // Fence 0 is only a placeholder. TrimStateRecords replaces it when threaded, and must do so
    // before anything is freed.
    m_RetiredStateRecords.push_back(RetiredStateRecord{record, destroy, 0});
}

void GfxDeviceClient::TrimStateRecords()
{
    // Records retired by the four caches below are appended to the list, so those from this index
    // onwards are the new ones that still need a fence.
    const std::size_t before = m_RetiredStateRecords.size();
    m_BlendStates.NextFrame(nullptr, [this](GfxClientBlendState* record) { RetireStateRecord(record); });
    m_DepthStates.NextFrame(nullptr, [this](GfxClientDepthState* record) { RetireStateRecord(record); });
    m_StencilStates.NextFrame(nullptr, [this](GfxClientStencilState* record) { RetireStateRecord(record); });
    m_RasterStates.NextFrame(nullptr, [this](GfxClientRasterState* record) { RetireStateRecord(record); });
    if (m_RetiredStateRecords.size() != before && m_Threaded)
    {
        // One fence serves the whole batch. It is inserted after the caches have given the records
        // up, so it stands behind the commands written so far that may point to them. No fence is
        // spent when nothing was dropped.
        const UInt32 fence = InsertCPUFence();
        for (std::size_t i = before; i < m_RetiredStateRecords.size(); ++i)
            m_RetiredStateRecords[i].fence = fence;
    }
    // Comes after the stamping. An entry still holding the placeholder 0 would usually look passed
    // already and be deleted while the worker could still read it.
    FreeRetiredStateRecords(false);
}

// Deletes the records that are done and closes the gaps in place, keeping the rest in order. With
// all set, fences are ignored, so the caller must know that no command pointing to a retired
// record will still run.
void GfxDeviceClient::FreeRetiredStateRecords(bool all)
{
    const UInt32 passed = m_Threaded && m_Worker != nullptr ? m_Worker->GetPassedCPUFence() : 0;
    // The signed difference keeps the comparison right when the 32-bit counter wraps. With passed
    // 5 and fence 7 the result is -2 and the record stays; with passed 2 and fence 0xFFFFFFFE it
    // is 4, so the record is freed although its fence is the larger number.
    auto done = [&](const RetiredStateRecord& retired) {
        return all || !m_Threaded || static_cast<std::int32_t>(passed - retired.fence) >= 0;
    };
    // The write position never overtakes the element being read, so moving entries forward inside
    // the loop overwrites only ones already handled.
    auto kept = m_RetiredStateRecords.begin();
    for (RetiredStateRecord& retired : m_RetiredStateRecords)
    {
        if (done(retired))
            retired.destroy(retired.record);
        else
            *kept++ = retired;
    }
    m_RetiredStateRecords.erase(kept, m_RetiredStateRecords.end());
}

void GfxDeviceClient::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    // Touch tells the cache that the record is in use, on both routes. The command carries the
    // client's record, because its device state may not exist yet when the command is written; the
    // direct call has to look up the real state through DeviceStateOf first.
    GfxClientBlendState* record = RecordOf<GfxClientBlendState>(state);
    m_BlendStates.Touch(record);
    RECORD_OR_CALL(SetBlendState, (record, alphaRef), SetBlendState(DeviceStateOf(record, *m_RealDevice), alphaRef));
}

void GfxDeviceClient::SetDepthState(const DeviceDepthState* state)
{
    GfxClientDepthState* record = RecordOf<GfxClientDepthState>(state);
    // The record is touched on each use and not just at creation, since a state made once may be
    // set for many frames and the cache retires what it considers unused.
    m_DepthStates.Touch(record);
    RECORD_OR_CALL(SetDepthState, (record), SetDepthState(DeviceStateOf(record, *m_RealDevice)));
}

void GfxDeviceClient::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    GfxClientStencilState* record = RecordOf<GfxClientStencilState>(state);
    m_StencilStates.Touch(record);
    RECORD_OR_CALL(SetStencilState, (record, stencilRef),
                   SetStencilState(DeviceStateOf(record, *m_RealDevice), stencilRef));
}

void GfxDeviceClient::SetRasterState(const DeviceRasterState* state)
{
    GfxClientRasterState* record = RecordOf<GfxClientRasterState>(state);
    m_RasterStates.Touch(record);
    RECORD_OR_CALL(SetRasterState, (record), SetRasterState(DeviceStateOf(record, *m_RealDevice)));
}

// Render surfaces -----------------------------------------------------------------------------

namespace
{
// Makes two separate allocations. The surface is what the engine holds as its handle and belongs
// to the client; the inner record is shared with the commands and starts with no device surface.
// They have different lifetimes and memory labels, so each must be freed with its own label, as
// DestroyRenderSurface does.
ClientRenderSurface* NewSurfaceRecord(int width, int height, UInt32 createFlags, bool color)
{
    ClientRenderSurface* surface = MORVO_NEW(ClientRenderSurface, kMemGfxDevice)();
    surface->textureID = 0;
    surface->width = width;
    surface->height = height;
    surface->samples = 1;
    surface->createFlags = createFlags;
    surface->colorSurface = color;
    surface->backBuffer = false;
    surface->record = MORVO_NEW(GfxClientSurface, kMemGfxThread)(GfxClientSurface{nullptr});
    return surface;
}

// Gives what commands carry in place of a handle. A null handle becomes a null cell, which lets
// callers pass optional surfaces without a test.
GfxClientSurface* CellOf(RenderSurfaceHandle handle)
{
    return handle != nullptr ? SurfaceRecord(handle)->record : nullptr;
}
} // namespace

// The handle is returned at once. While serializing, its deviceSurface is still null until the
// create command has run, so client code must not rely on it; later commands refer to the shared
// record and are handled after the creation in stream order.
RenderSurfaceHandle GfxDeviceClient::CreateRenderColorSurface(TextureID texture, int width, int height, int samples,
                                                              int depth, TextureDimension dim, int format,
                                                              UInt32 createFlags)
{
    ClientRenderSurface* surface = NewSurfaceRecord(width, height, createFlags, true);
    if (m_Serialize)
        Write<GfxCommandCreateRenderColorSurface>(
            surface->record, GfxColorSurfaceBlock{texture, width, height, samples, depth, dim, format, createFlags});
    else
        surface->record->deviceSurface =
            m_RealDevice->CreateRenderColorSurface(texture, width, height, samples, depth, dim, format, createFlags);
    return surface;
}

RenderSurfaceHandle GfxDeviceClient::CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                              TextureDimension dim, int depthFormat, UInt32 createFlags)
{
    ClientRenderSurface* surface = NewSurfaceRecord(width, height, createFlags, false);
    // Kept on the client's surface, because the device's own depth surface may not have been
    // created yet.
    surface->depthFormat = depthFormat;
    if (m_Serialize)
        Write<GfxCommandCreateRenderDepthSurface>(
            surface->record, GfxDepthSurfaceBlock{texture, width, height, samples, dim, depthFormat, createFlags});
    else
        surface->record->deviceSurface =
            m_RealDevice->CreateRenderDepthSurface(texture, width, height, samples, dim, depthFormat, createFlags);
    return surface;
}

// Takes the handle by reference and nulls it in each case, including for the back buffer, whose
// surface is otherwise left alone.
void GfxDeviceClient::DestroyRenderSurface(RenderSurfaceHandle& handle)
{
    ClientRenderSurface* surface = SurfaceRecord(handle);
    handle = nullptr;
    if (surface == nullptr || surface->backBuffer)
        return;
    // The active slots hold bare pointers. Without clearing them, the next change of contents
    // state or of targets would write into the freed surface.
    for (RenderSurfaceHandle& active : m_ActiveColors)
        if (active == surface)
            active = nullptr;
    if (m_ActiveDepth == surface)
        m_ActiveDepth = nullptr;
    // Earlier commands may still point to the record, so while serializing it is left to the
    // destroy command, as is the device surface in it. Freeing it here as well would be a double
    // free.
    if (m_Serialize)
        Write<GfxCommandDestroyRenderSurface>(surface->record);
    else
    {
        m_RealDevice->DestroyRenderSurface(surface->record->deviceSurface);
        MORVO_DELETE(surface->record, kMemGfxThread);
    }
    // The client's own object can go immediately on both routes, because commands carry the inner
    // record and not this surface.
    MORVO_DELETE(surface, kMemGfxDevice);
}

void GfxDeviceClient::DiscardContents(RenderSurfaceHandle& handle)
{
    // Marks the surface so that SetActiveSurfaces does not count it as kept when it is switched
    // away from. This happens whether or not statistics are being collected.
    if (handle != nullptr)
        SurfaceRecord(handle)->contentsState = ClientRenderSurface::kContentsNotNeeded;
    GfxClientSurface* cell = CellOf(handle);
    // With no cell the handle itself is null, so the direct call receives a null handle in that
    // case.
    RECORD_OR_CALL(DiscardContents, (cell), DiscardContents(cell != nullptr ? cell->deviceSurface : handle));
}

// Translates a client handle for a direct call. Null stands for the back buffer, and color then
// chooses between its colour and depth surface; for other handles color has no effect. The callers
// here use it when nothing is serialized, where the create call has filled deviceSurface before
// returning.
RenderSurfaceHandle GfxDeviceClient::RealSurface(RenderSurfaceHandle handle, bool color) const
{
    if (handle == nullptr)
        return color ? m_BackBufferColorCell.deviceSurface : m_BackBufferDepthCell.deviceSurface;
    return SurfaceRecord(handle)->record->deviceSurface;
}

// Null slots are skipped, so the function can be called with no surfaces bound, as when drawing to
// a back buffer given as null.
void GfxDeviceClient::SetActiveContentsState(int state, bool colors, bool depth)
{
    if (colors)
        for (RenderSurfaceHandle active : m_ActiveColors)
            if (active != nullptr)
                SurfaceRecord(active)->contentsState = state;
    if (depth && m_ActiveDepth != nullptr)
        SurfaceRecord(m_ActiveDepth)->contentsState = state;
}

// Updates the client's view of the bound targets and of the target size. It works only on client
// handles, so both target functions call it before choosing a route. A count outside 0 to 4 is
// clamped.
void GfxDeviceClient::SetActiveSurfaces(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth)
{
    if (count < 0)
        count = 0;
    if (count > 4)
        count = 4;
    if (m_FrameStats.collecting)
    {
        // Surfaces switched away from keep their contents unless nobody needs them.
        for (int i = 0; i < 4; ++i)
        {
            // The comparison goes slot by slot, and slots from count upwards are compared with
            // null. Going from two colours to one with the same first surface leaves slot 0
            // untouched and marks the surface of slot 1 as kept.
            RenderSurfaceHandle next = i < count ? colors[i] : nullptr;
            if (m_ActiveColors[i] != nullptr && m_ActiveColors[i] != next &&
                SurfaceRecord(m_ActiveColors[i])->contentsState != ClientRenderSurface::kContentsNotNeeded)
                SurfaceRecord(m_ActiveColors[i])->contentsState = ClientRenderSurface::kContentsKept;
        }
        if (m_ActiveDepth != nullptr && m_ActiveDepth != depth &&
            SurfaceRecord(m_ActiveDepth)->contentsState != ClientRenderSurface::kContentsNotNeeded)
            SurfaceRecord(m_ActiveDepth)->contentsState = ClientRenderSurface::kContentsKept;
    }
    // The old entries are needed by the statistics above, so they are replaced only now. Unused
    // slots become null so that no surface from the previous set stays active.
    for (int i = 0; i < 4; ++i)
        m_ActiveColors[i] = i < count ? colors[i] : nullptr;
    m_ActiveDepth = depth;
    RenderSurfaceHandle first = count > 0 ? colors[0] : nullptr;
    // The first colour surface decides the target size. If it is missing or is the back buffer,
    // the back buffer's size is used, even if a depth surface of another size is bound.
    if (first != nullptr && !first->backBuffer)
    {
        // A mismatch is only reported; the colour surface's size is still taken and the targets
        // are still set.
        if (depth != nullptr && (depth->width != first->width || depth->height != first->height))
            ErrorString("Dimensions of color surface does not match dimensions of depth surface");
        m_CurrentTargetSize[0] = first->width;
        m_CurrentTargetSize[1] = first->height;
    }
    else
    {
        m_CurrentTargetSize[0] = m_BackBufferSize[0];
        m_CurrentTargetSize[1] = m_BackBufferSize[1];
    }
}

namespace
{
// Replaces the handles by their shared records, which the worker can resolve when it gets to the
// command. Unused colour entries stay null, and the loop stops at the block's four entries
// whatever count says.
GfxRenderTargetsBlock TargetsBlock(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                                   int face)
{
    GfxRenderTargetsBlock block{{nullptr, nullptr, nullptr, nullptr}, CellOf(depth), count, mipLevel, face};
    for (int i = 0; i < count && i < 4; ++i)
        block.colors[i] = CellOf(colors[i]);
    return block;
}
} // namespace

void GfxDeviceClient::SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                                       int cubeFace)
{
    // Has to come first: the mirrors must change on both routes, and the serializing one returns
    // early below.
    SetActiveSurfaces(count, colors, depth);
    if (m_Serialize)
    {
        Write<GfxCommandSetRenderTargets>(TargetsBlock(count, colors, depth, mipLevel, cubeFace));
        return;
    }
    // The device must not see client handles, so they are translated into a local array. Entries
    // from count upwards remain null, while a null handle below count is translated to the back
    // buffer's colour surface.
    RenderSurfaceHandle real[4] = {};
    for (int i = 0; i < count && i < 4; ++i)
        real[i] = RealSurface(colors[i], true);
    m_RealDevice->SetRenderTargets(count, real, RealSurface(depth, false), mipLevel, cubeFace);
}

void GfxDeviceClient::SetRenderTarget(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                                      int cubeFace, UInt32 flags)
{
    // Same path as SetRenderTargets, with flags added as a second item behind the block or as the
    // last argument of the direct call.
    SetActiveSurfaces(count, colors, depth);
    if (m_Serialize)
    {
        Write<GfxCommandSetRenderTarget>(TargetsBlock(count, colors, depth, mipLevel, cubeFace), flags);
        return;
    }
    RenderSurfaceHandle real[4] = {};
    for (int i = 0; i < count && i < 4; ++i)
        real[i] = RealSurface(colors[i], true);
    m_RealDevice->SetRenderTarget(count, real, RealSurface(depth, false), mipLevel, cubeFace, flags);
}

void GfxDeviceClient::ResolveColorSurface(RenderSurfaceHandle src, RenderSurfaceHandle dst)
{
    // A null surface reaches the worker as a null cell, whereas the direct call gets the back
    // buffer's colour surface in its place.
    RECORD_OR_CALL(ResolveColorSurface, (CellOf(src), CellOf(dst)),
                   ResolveColorSurface(RealSurface(src, true), RealSurface(dst, true)));
}

void GfxDeviceClient::ResolveDepthIntoTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth)
{
    RECORD_OR_CALL(ResolveDepthIntoTexture, (CellOf(color), CellOf(depth)),
                   ResolveDepthIntoTexture(RealSurface(color, true), RealSurface(depth, false)));
}

void GfxDeviceClient::SetSurfaceFlags(RenderSurfaceHandle surface, UInt32 flags, UInt32 keepFlags)
{
    // The surface is looked up as a colour surface. That choice matters only for a null handle,
    // since RealSurface ignores it otherwise.
    RECORD_OR_CALL(SetSurfaceFlags, (CellOf(surface), flags, keepFlags),
                   SetSurfaceFlags(RealSurface(surface, true), flags, keepFlags));
}

void GfxDeviceClient::CopyBackBufferIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth, int x,
                                                      int y, int width, int height)
{
    RECORD_OR_CALL(CopyBackBufferIntoRenderTexture,
                   (GfxCopyBackBufferBlock{CellOf(color), CellOf(depth), x, y, width, height}),
                   CopyBackBufferIntoRenderTexture(RealSurface(color, true), RealSurface(depth, false), x, y, width,
                                                   height));
}

RenderSurfaceHandle GfxDeviceClient::GetActiveRenderColorSurface(int index)
{
    // Answered from the client's slots, so the result is a client handle and never the device's
    // own surface. An index outside 0 to 3 gives null, the same as an empty slot.
    return index >= 0 && index < 4 ? m_ActiveColors[index] : nullptr;
}

RenderSurfaceHandle GfxDeviceClient::GetActiveRenderDepthSurface()
{
    return m_ActiveDepth;
}

void GfxDeviceClient::MarkActiveSurfacesRestoreExpected()
{
    // After this, switching to other targets leaves these surfaces at not needed, because
    // SetActiveSurfaces promotes only the other states to kept. A clear or draw seen by the
    // statistics sets them back to a used state.
    SetActiveContentsState(ClientRenderSurface::kContentsNotNeeded, true, true);
}

void GfxDeviceClient::MarkSurfaceRestoreExpected(RenderSurfaceHandle surface)
{
    if (surface != nullptr)
        SurfaceRecord(surface)->contentsState = ClientRenderSurface::kContentsNotNeeded;
}

void GfxDeviceClient::PrepareForDraw(bool)
{
    // Draws call this before writing their command, so the surfaces marked are those bound at the
    // moment of the draw. The parameter is not used.
    if (m_FrameStats.collecting)
        SetActiveContentsState(ClientRenderSurface::kContentsRendered, true, true);
}

// Textures ------------------------------------------------------------------------------------

namespace
{
// Turns a null pointer or a size of zero or less into a length of 0. Without the test, a negative
// size would become a huge unsigned length.
GfxBytes BytesOf(const void* data, int size)
{
    return GfxBytes{data, data != nullptr && size > 0 ? static_cast<UInt32>(size) : 0u};
}
} // namespace

void GfxDeviceClient::UploadTexture2D(TextureID texture, TextureDimension dim, const UInt8* data, int dataSize,
                                      int width, int height, int format, int mipCount, UInt32 uploadFlags,
                                      int skipMipLevels, int usageMode, int colorSpace)
{
    // An upload happens once: a list replaying it later would upload again.
    MarkRecordingNotCacheable();
    // The pixel data is a separate item behind the fixed block, because its length differs from
    // call to call and can be 0.
    RECORD_OR_CALL(UploadTexture2D,
                   (GfxUpload2DBlock{texture, dim, width, height, format, mipCount, uploadFlags, skipMipLevels, usageMode,
                                     colorSpace},
                    BytesOf(data, dataSize)),
                   UploadTexture2D(texture, dim, data, dataSize, width, height, format, mipCount, uploadFlags,
                                   skipMipLevels, usageMode, colorSpace));
}

void GfxDeviceClient::UploadTextureSubData2D(TextureID texture, const UInt8* data, int dataSize, int mipLevel, int x,
                                             int y, int width, int height, int format, int colorSpace)
{
    MarkRecordingNotCacheable();
    RECORD_OR_CALL(UploadTextureSubData2D,
                   (GfxUploadSubData2DBlock{texture, mipLevel, x, y, width, height, format, colorSpace},
                    BytesOf(data, dataSize)),
                   UploadTextureSubData2D(texture, data, dataSize, mipLevel, x, y, width, height, format, colorSpace));
}

void GfxDeviceClient::UploadTextureCube(TextureID texture, const UInt8* data, int dataSize, int faceDataSize, int size,
                                        int format, int mipCount, UInt32 uploadFlags, int colorSpace)
{
    MarkRecordingNotCacheable();
    RECORD_OR_CALL(UploadTextureCube,
                   (GfxUploadCubeBlock{texture, faceDataSize, size, format, mipCount, uploadFlags, colorSpace},
                    BytesOf(data, dataSize)),
                   UploadTextureCube(texture, data, dataSize, faceDataSize, size, format, mipCount, uploadFlags,
                                     colorSpace));
}

void GfxDeviceClient::UploadTexture3D(TextureID texture, const UInt8* data, int dataSize, int width, int height,
                                      int depth, int format, int mipCount, UInt32 uploadFlags)
{
    MarkRecordingNotCacheable();
    RECORD_OR_CALL(UploadTexture3D,
                   (GfxUpload3DBlock{texture, width, height, depth, format, mipCount, uploadFlags}, BytesOf(data, dataSize)),
                   UploadTexture3D(texture, data, dataSize, width, height, depth, format, mipCount, uploadFlags));
}

void GfxDeviceClient::DeleteTexture(TextureID texture)
{
    // Written in order with the other commands, so while serializing, earlier ones that use the
    // texture are handled before it is deleted.
    RECORD_OR_CALL(DeleteTexture, (texture), DeleteTexture(texture));
}

// Needs an answer from the device, so it has three outcomes: a direct call, a refusal with an
// empty result while a list is recorded, or a command followed by a wait.
SparseTextureInfo GfxDeviceClient::CreateSparseTexture(TextureID texture, int width, int height, int format,
                                                       int mipCount, int colorSpace)
{
    if (!m_Serialize)
        return m_RealDevice->CreateSparseTexture(texture, width, height, format, mipCount, colorSpace);
    if (RefuseWhileRecording("CreateSparseTexture"))
        return SparseTextureInfo{0, 0};
    SparseTextureInfo info{0, 0};
    // The command carries the address of a local variable. This works only because Write waits for
    // the reply of commands flagged kGfxCmdW; returning earlier would leave the worker writing
    // into a dead stack frame.
    Write<GfxCommandCreateSparseTexture>(GfxSparseTextureBlock{texture, width, height, format, mipCount, colorSpace, &info});
    return info;
}

void GfxDeviceClient::UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mip, const UInt8* data,
                                              int dataSize, int rowPitch)
{
    MarkRecordingNotCacheable();
    // BytesOf reduces both null data and empty data to length 0, so the block carries a flag of
    // its own that tells the two apart for the reader.
    RECORD_OR_CALL(UploadSparseTextureTile,
                   (GfxSparseTileBlock{texture, tileX, tileY, mip, rowPitch, UInt8(data == nullptr)}, BytesOf(data, dataSize)),
                   UploadSparseTextureTile(texture, tileX, tileY, mip, data, dataSize, rowPitch));
}

// Frames, immediate mode, read-back -------------------------------------------------------------

void GfxDeviceClient::FinishRendering()
{
    // m_Serialize is tested first so that a direct device is never asked about recording. In a
    // recording the call is dropped, because waiting there would be for a reply that comes only at
    // a replay.
    if (m_Serialize && RefuseWhileRecording("FinishRendering"))
        return;
    RECORD_OR_CALL(FinishRendering, (), FinishRendering());
}

void GfxDeviceClient::ImmediateAddVertex(float x, float y, float z)
{
    // Each immediate-mode call becomes its own small command, so the order of Begin, attributes,
    // vertices and End in the stream is exactly the order of the calls.
    RECORD_OR_CALL(ImmediateAddVertex, (GfxFloat3Block{x, y, z}), ImmediateAddVertex(x, y, z));
}

void GfxDeviceClient::ImmediateSetNormal(float x, float y, float z)
{
    RECORD_OR_CALL(ImmediateSetNormal, (GfxFloat3Block{x, y, z}), ImmediateSetNormal(x, y, z));
}

void GfxDeviceClient::ImmediateSetColor(float r, float g, float b, float a)
{
    // The outer braces build the GfxVector4, the inner ones its array member.
    RECORD_OR_CALL(ImmediateSetColor, (GfxVector4{{r, g, b, a}}), ImmediateSetColor(r, g, b, a));
}

void GfxDeviceClient::ImmediateSetTexCoordAll(float x, float y, float z)
{
    RECORD_OR_CALL(ImmediateSetTexCoordAll, (GfxFloat3Block{x, y, z}), ImmediateSetTexCoordAll(x, y, z));
}

void GfxDeviceClient::ImmediateSetTexCoord(int unit, float x, float y, float z)
{
    RECORD_OR_CALL(ImmediateSetTexCoord, (GfxImmediateTexCoordBlock{unit, x, y, z}), ImmediateSetTexCoord(unit, x, y, z));
}

void GfxDeviceClient::ImmediateBegin(GfxPrimitiveType type)
{
    RECORD_OR_CALL(ImmediateBegin, (int(type)), ImmediateBegin(type));
}

void GfxDeviceClient::ImmediateEnd()
{
    RECORD_OR_CALL(ImmediateEnd, (), ImmediateEnd());
}

// On the threaded route both the pixels and the success flag are written through pointers in the
// command, so rgba must stay valid until the call returns.
bool GfxDeviceClient::CaptureScreenshot(int left, int bottom, int width, int height, UInt8* rgba)
{
    if (!m_Serialize)
        return m_RealDevice->CaptureScreenshot(left, bottom, width, height, rgba);
    if (RefuseWhileRecording("CaptureScreenshot"))
        return false;
    // Starts as false, so the caller sees a failure unless the command reports success.
    bool result = false;
    Write<GfxCommandCaptureScreenshot>(GfxScreenshotBlock{left, bottom, width, height, rgba, &result});
    return result;
}

void GfxDeviceClient::SetActiveContext(void* context)
{
    // Refused in a recording for the same reason as FinishRendering: the switch has to happen now,
    // not each time a list is replayed.
    if (m_Serialize && RefuseWhileRecording("SetActiveContext"))
        return;
    RECORD_OR_CALL(SetActiveContext, (context), SetActiveContext(context));
}

void GfxDeviceClient::IssuePluginEvent(int eventId)
{
    RECORD_OR_CALL(IssuePluginEvent, (eventId), IssuePluginEvent(eventId));
}

void GfxDeviceClient::AddBatchingStats(int primitives, int vertices, int objects)
{
    // Sent as a command so that the counts reach the device in order with the draws around them,
    // not ahead of them.
    if (m_Serialize)
        Write<GfxCommandAddBatchingStats>(GfxInt3Block{primitives, vertices, objects});
    else
        m_RealDevice->AddBatchingStats(primitives, vertices, objects);
}

// Compute buffers and geometry without vertices -------------------------------------------------

void GfxDeviceClient::SetComputeBufferData(ComputeBufferID id, const void* data, int size)
{
    // The data describes the buffer at this moment. Replaying it would put old contents back, so
    // the open list is not kept.
    MarkRecordingNotCacheable();
    RECORD_OR_CALL(SetComputeBufferData, (id, BytesOf(data, size)), SetComputeBufferData(id, data, size));
}

void GfxDeviceClient::GetComputeBufferData(ComputeBufferID id, void* dest, int size)
{
    if (!m_Serialize)
        return m_RealDevice->GetComputeBufferData(id, dest, size);
    if (RefuseWhileRecording("GetComputeBufferData"))
        return;
    // Passes the caller's dest to be filled on the other side. The contents can be relied on only
    // after the wait that Write makes for commands flagged kGfxCmdW. A refused call leaves dest
    // untouched.
    Write<GfxCommandGetComputeBufferData>(GfxComputeReadBlock{id, size, dest});
}

void GfxDeviceClient::CopyComputeBufferCount(ComputeBufferID src, ComputeBufferID dst, UInt32 dstOffset)
{
    // The ids and the offset are carried as ints to fit the shared three-integer block, so the
    // reader has to convert them back to their own types.
    RECORD_OR_CALL(CopyComputeBufferCount, (GfxInt3Block{int(src), int(dst), int(dstOffset)}),
                   CopyComputeBufferCount(src, dst, dstOffset));
}

void GfxDeviceClient::SetRandomWriteTargetTexture(int index, TextureID texture)
{
    RECORD_OR_CALL(SetRandomWriteTargetTexture, (index, texture), SetRandomWriteTargetTexture(index, texture));
}

void GfxDeviceClient::SetRandomWriteTargetBuffer(int index, ComputeBufferID id)
{
    RECORD_OR_CALL(SetRandomWriteTargetBuffer, (index, id), SetRandomWriteTargetBuffer(index, id));
}

void GfxDeviceClient::ClearRandomWriteTargets()
{
    RECORD_OR_CALL(ClearRandomWriteTargets, (), ClearRandomWriteTargets());
}

void GfxDeviceClient::CreateComputeBuffer(ComputeBufferID id, int count, int stride, UInt32 flags)
{
    // Uses the general four-integer block; id and flags are cast to fit, and the order of the
    // fields is the order of the parameters.
    RECORD_OR_CALL(CreateComputeBuffer, (GfxInt4Block{int(id), count, stride, int(flags)}),
                   CreateComputeBuffer(id, count, stride, flags));
}

void GfxDeviceClient::DestroyComputeBuffer(ComputeBufferID id)
{
    RECORD_OR_CALL(DestroyComputeBuffer, (id), DestroyComputeBuffer(id));
}

void GfxDeviceClient::DrawNullGeometry(MeshTopology topology, int vertexCount, int instanceCount)
{
    // Marks the bound surfaces as rendered before the draw is sent. A new draw operation needs
    // this call too, or the frame statistics would miss what it did to the targets.
    PrepareForDraw(false);
    RECORD_OR_CALL(DrawNullGeometry, (GfxInt3Block{int(topology), vertexCount, instanceCount}),
                   DrawNullGeometry(topology, vertexCount, instanceCount));
}

void GfxDeviceClient::DrawNullGeometryIndirect(MeshTopology topology, ComputeBufferID bufferHandle, UInt32 bufferOffset)
{
    // The vertex count is not known here, as it comes from the buffer, but the surfaces are marked
    // as rendered all the same.
    PrepareForDraw(false);
    RECORD_OR_CALL(DrawNullGeometryIndirect, (GfxInt3Block{int(topology), int(bufferHandle), int(bufferOffset)}),
                   DrawNullGeometryIndirect(topology, bufferHandle, bufferOffset));
}

void GfxDeviceClient::SetStereoTarget(int target)
{
    RECORD_OR_CALL(SetStereoTarget, (target), SetStereoTarget(target));
}

// Answered from the mirrors -------------------------------------------------------------------

bool GfxDeviceClient::GetSRGBWrite()
{
    // Gives the last value requested, which the device may not have applied yet. The other getters
    // in this group behave alike, and none of them waits for the worker.
    return m_SRGBWrite;
}

bool GfxDeviceClient::GetWireframe()
{
    return m_Wireframe;
}

const float* GfxDeviceClient::GetWorldMatrix()
{
    // The pointer refers to the mirror itself, so its contents change with the next SetWorldMatrix
    // or InvalidateState. Callers that need the old value must copy it.
    return m_Matrices.world.GetPtr();
}

const float* GfxDeviceClient::GetViewMatrix()
{
    return m_BuiltinValues.matrices[kBuiltinMatrixView].GetPtr();
}

const float* GfxDeviceClient::GetProjectionMatrix()
{
    // The matrix as the caller gave it, before the adjustment for the device's conventions.
    return m_Projection.GetPtr();
}

const float* GfxDeviceClient::GetDeviceProjectionMatrix()
{
    // The adjusted matrix, as calculated by SetProjectionMatrix.
    return m_BuiltinValues.matrices[kBuiltinMatrixProjection].GetPtr();
}

void GfxDeviceClient::GetWorldViewMatrix(float* out)
{
    // Brings worldView up to date from the world matrix and the mirrored view before it is copied.
    // Reading m_Matrices.worldView without this step could return a product from before the last
    // change. The caller's array must hold 16 floats.
    m_Matrices.UpdateWorldView(m_BuiltinValues);
    std::memcpy(out, m_Matrices.worldView.GetPtr(), sizeof(float) * 16);
}

void GfxDeviceClient::GetViewport(int* out)
{
    // The length is that of the mirror, so out must have room for four ints: x, y, width and
    // height.
    std::memcpy(out, m_Viewport, sizeof(m_Viewport));
}

bool GfxDeviceClient::IsScissorEnabled()
{
    // The unknown state -1 is reported as not enabled, the same as 0.
    return m_ScissorState == 1;
}

void GfxDeviceClient::GetScissorRect(int* out)
{
    std::memcpy(out, m_ScissorRect, sizeof(m_ScissorRect));
}

bool GfxDeviceClient::IsShaderActive(ShaderType type)
{
    // Each context has its own flags, so during a recording the answer describes the shaders set
    // in that list and not those active in the ring. The range test comes first because type is
    // used as an array index.
    return type >= 0 && type < kShaderTypeCount && CurrentContext().shaderActive[type];
}

bool GfxDeviceClient::TexGenNeedsPosition()
{
    // While a shader of type 1 is active, this and the three queries after it answer false
    // whatever the masks hold. The masks themselves are kept, so the answers return once that
    // shader is no longer active.
    return !IsShaderActive(ShaderType(1)) && m_TexGenPositionUnits != 0;
}

bool GfxDeviceClient::TexGenNeedsPositionOnUnit(int unit)
{
    // The unit is checked before the shift, which would be undefined for a negative or too large
    // count. Units outside 0 to 15 are never tracked, so false is the right answer for them.
    return !IsShaderActive(ShaderType(1)) && unit >= 0 && unit < 16 && (m_TexGenPositionUnits & (1u << unit)) != 0;
}

bool GfxDeviceClient::TexGenNeedsNormal()
{
    // Tests the normal mask as a whole: one unit with a normal-based mode is enough.
    return !IsShaderActive(ShaderType(1)) && m_TexGenNormalUnits != 0;
}

bool GfxDeviceClient::TexGenNeedsNormalOnUnit(int unit)
{
    return !IsShaderActive(ShaderType(1)) && unit >= 0 && unit < 16 && (m_TexGenNormalUnits & (1u << unit)) != 0;
}

int GfxDeviceClient::GetCurrentTargetWidth()
{
    return m_CurrentTargetSize[0];
}

int GfxDeviceClient::GetCurrentTargetHeight()
{
    return m_CurrentTargetSize[1];
}

void GfxDeviceClient::SetCurrentTargetSize(int width, int height)
{
    // Overrides the size only until targets are next set, when SetActiveSurfaces works it out
    // again. The back buffer's size is not affected.
    m_CurrentTargetSize[0] = width;
    m_CurrentTargetSize[1] = height;
}

void GfxDeviceClient::SetBackBufferSize(int width, int height)
{
    // Updates the current target size as well, whichever surface is bound. The stored back buffer
    // size is what SetActiveSurfaces falls back to later.
    m_BackBufferSize[0] = m_CurrentTargetSize[0] = width;
    m_BackBufferSize[1] = m_CurrentTargetSize[1] = height;
}

bool GfxDeviceClient::IsThreaded()
{
    // The real device is asked only when the client itself has no worker thread, so m_RealDevice
    // must be set in that case.
    return m_Threaded || m_RealDevice->IsThreaded();
}

// Each plugin callback is surrounded by the real device's own pair.
void GfxDeviceClient::BeforePluginEvent() {}
void GfxDeviceClient::AfterPluginEvent() {}
