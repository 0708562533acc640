// Programs reaching the device, the one preparation step every draw goes through, and
// immediate-mode drawing.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESDataBuffers.h"
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"
#include "Runtime/GfxDevice/OpenGLES/GLESGfxDevice.h"
#include "Runtime/GfxDevice/OpenGLES/GLESPrograms.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Properties/TexEnv.h"

#include <algorithm>
#include <cstring>

namespace
{
// These limits depend on each other. ImmediateAddVertex flushes quads at 2044 vertices, which is
// 511 quads, so both the 512 quads indexed on ES 3.0 and the 1024 uploaded on ES 2.0 cover a full
// batch. Raising the flush limit means raising the quad counts with it. The texture coordinates
// start at byte 28, after position (12), normal (12) and colour (4).
enum
{
    kVertexStride = sizeof(GLESImmediateVertex),
    kFlushAfterVertices = 2043,
    kQuadsES2 = 2048,
    kQuadsUploadedES2 = 1024,
    kQuadsES3 = 512,
    kClientMemoryBytesES3 = 2048,
    kTexCoordOffset = 28,
};

// Callback that UploadProgramValues hands to ApplyUniformParamsGLES with the device as user. The
// bytes are copied into a local because texEnvData has no promised alignment. The low four bits of
// flags carry the texture dimension.
void BindProgramTexture(void* user, int unit, const std::uint8_t* texEnvData, float)
{
    TexEnvData data;
    std::memcpy(static_cast<void*>(&data), texEnvData, sizeof(data));
    static_cast<GLESGfxDevice*>(user)->SetTexture(kShaderFragment, unit, unit, data.texture,
                                                  TextureDimension(data.flags & 0xF), data.mipBias);
}

void BuildQuadIndices(std::vector<UInt16>& indices, int quads)
{
    indices.resize(std::size_t(quads) * 6);
    for (int q = 0; q < quads; ++q)
    {
        // Quad 1 has first = 4 and gives 5, 6, 4 and 6, 7, 4: two triangles of the same winding
        // that share the diagonal from corner 0 to corner 2.
        UInt16* at = &indices[std::size_t(q) * 6];
        const UInt16 first = UInt16(q * 4);
        at[0] = UInt16(first + 1), at[1] = UInt16(first + 2), at[2] = first;
        at[3] = UInt16(first + 2), at[4] = UInt16(first + 3), at[5] = first;
    }
}

// The space one parameter takes in the packed value block. UploadProgramValues steps its cursor by
// this, so it must agree with how the block was packed, or each later value is read from the wrong
// place.
int BytesOf(const GpuProgramParameters::ValueParameter& param)
{
    return param.rows > 1 || param.arraySize > 1 ? GpuProgramParameters::kMatrixBytes : GpuProgramParameters::kVectorBytes;
}

// The immediate-mode layout at base (a client pointer or an offset into the bound buffer).
void SetImmediateAttributes(const std::uint8_t* base, int texCoordUnits)
{
    // glVertexAttribPointer captures the GL_ARRAY_BUFFER binding of the moment, so the caller
    // binds its buffer, or 0 for client memory, before coming here.
    const auto attribute = [](GLuint index, GLint size, GLenum type, GLboolean normalized, const void* at) {
        GLES_CALL(glEnableVertexAttribArray)(index);
        GLES_CALL(glVertexAttribPointer)(index, size, type, normalized, kVertexStride, at);
    };
    attribute(0, 3, GL_FLOAT, GL_FALSE, base);
    attribute(2, 3, GL_FLOAT, GL_FALSE, base + 12);
    attribute(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, base + 24);
    // Texture coordinates follow the three fixed attributes, and units past the driver's limit are
    // left out: with 8 attributes, units 0 to 4 are set, at bytes 28, 40, 52, 64 and 76.
    for (int unit = 0; unit < texCoordUnits; ++unit)
        if (3 + unit < gGraphicsCapsGLES.maxVertexAttribs)
            attribute(GLuint(3 + unit), 3, GL_FLOAT, GL_FALSE, base + kTexCoordOffset + 12 * unit);
}
} // namespace

// Programs ----------------------------------------------------------------------------------------

void GLESGfxDevice::SetShadersThreadable(GpuProgram* const* programs, const GpuProgramParameters* const* params,
                                         const UInt8* const* paramValues)
{
    // Only the vertex slot is consulted. A missing, unsupported or non-GLSL program, or a missing
    // layout, clears the user program, and PrepareForDraw then falls back to the fixed-function
    // one.
    GpuProgram* vertex = programs != nullptr ? programs[kShaderVertex] : nullptr;
    GlslGpuProgramGLES* glsl = dynamic_cast<GlslGpuProgramGLES*>(vertex);
    const GpuProgramParameters* layout = params != nullptr ? params[kShaderVertex] : nullptr;
    std::vector<UInt8>& values = m_State.paramValues;
    values.clear();
    if (glsl == nullptr || !glsl->IsSupported() || layout == nullptr)
    {
        m_UserProgram = nullptr;
        m_UserParams = nullptr;
        m_ProgramParamIndices[kShaderVertex] = &m_DefaultParamIndices;
        return;
    }
    m_UserProgram = glsl;
    // The layout is kept by pointer and must outlive its use here, which is why DestroySubProgram
    // resets it. The values are copied below, so the caller's block may go away before the draw.
    m_UserParams = layout;
    m_ProgramParamIndices[kShaderVertex] = &layout->builtinIndices;
    const UInt8* data = paramValues != nullptr ? paramValues[kShaderVertex] : nullptr;
    if (data != nullptr && layout->valuesSize > 0)
        values.assign(data, data + layout->valuesSize);
}

GpuProgramParameters* GLESGfxDevice::CreateShaderParameters(ShaderSubProgram* subprogram, int fogMode)
{
    if (subprogram == nullptr)
        return nullptr;
    const int fogIndex = fogMode < 0 ? 0 : fogMode;
    GpuProgramParameters& block = subprogram->GetParams(fogIndex);
    GlslGpuProgramGLES* glsl = dynamic_cast<GlslGpuProgramGLES*>(subprogram->program);
    // A fog block of its own starts empty: it gets the uniforms of the variant that serves the mode.
    if (glsl != nullptr && fogIndex > 0 && &block != &subprogram->GetParams(0) &&
        block.state == GpuProgramParameters::kStateEmpty)
        glsl->GetFogVariant(fogIndex, block);
    // Done for a block on each request, whether or not a fog variant has just filled it, so the
    // caller receives it ready for use.
    block.MakeReady();
    return &block;
}

void GLESGfxDevice::DestroySubProgram(ShaderSubProgram* subprogram)
{
    if (subprogram == nullptr)
        return;
    // Program and layout are tested separately, since either one alone would leave the device with
    // a pointer into what is about to be deleted. The reset has to come before the delete, because
    // the next PrepareForDraw reads both.
    const bool bound = subprogram->program != nullptr && subprogram->program == m_UserProgram;
    const bool layoutBound = std::find(std::begin(subprogram->params), std::end(subprogram->params), m_UserParams) !=
                             std::end(subprogram->params);
    if (bound || layoutBound)
    {
        m_UserProgram = nullptr;
        m_UserParams = nullptr;
        m_State.paramValues.clear();
        m_ProgramParamIndices[kShaderVertex] = &m_DefaultParamIndices;
        InvalidateCurrentProgramGLES();
    }
    delete subprogram;
}

void GLESGfxDevice::EnsureConstantBuffer(const ConstantBufferName* name, int sizeInBytes)
{
    // Does nothing on ES 2.0. The name's index is the same key that UploadProgramValues uses, so a
    // buffer made here is found again there if the size matches too.
    if (m_GLES3 && name != nullptr)
        m_State.uniformBuffers.Ensure(reinterpret_cast<const FastPropertyName*>(name)->index, sizeInBytes);
}

// Draw preparation --------------------------------------------------------------------------------

void GLESGfxDevice::UploadProgramValues(const GpuProgramParameters& params, const UInt8* values,
                                        UniformCacheGLES& cache, const Matrix4x4f* perDraw)
{
    // Plain uniforms go first, straight to GL through the cache. Values in uniform blocks only
    // reach the store's CPU copies here; PrepareForDraw commits them afterwards.
    ApplyUniformParamsGLES(params, values, cache, perDraw, &BindProgramTexture, this);
    const BuiltinShaderParamIndices::Entry& scale = params.builtinIndices.entries[BuiltinShaderParamIndices::kScaleEntry];
    if (scale.index >= 0 && scale.constantBuffer < 0)
    {
        const Vector4f inverseScale(m_InverseScale[0], m_InverseScale[1], m_InverseScale[2], m_InverseScale[3]);
        SetUniformVectorGLES(cache, false, scale.index, inverseScale, std::clamp(int(scale.columns), 1, 4));
    }
    if (!m_GLES3)
        return;
    // Built-ins and values that live in uniform blocks go through the device's buffer store.
    UniformBufferStoreGLES& store = m_State.uniformBuffers;
    // Ensure comes first so that Find has something to find, and Find records the bind point
    // again, which is needed after ResetBindings. If Ensure refuses the size and Find gives -1,
    // SetData ignores the writes.
    const auto bufferOf = [&](int index) {
        const GpuProgramParameters::ConstantBuffer& buffer = params.constantBuffers[std::size_t(index)];
        store.Ensure(buffer.name.index, buffer.size);
        return store.Find(buffer.name.index, buffer.bindPoint, buffer.size);
    };
    for (int i = 0; i < BuiltinShaderParamIndices::kMatrixCount; ++i)
    {
        const BuiltinShaderParamIndices::Entry& entry = params.builtinIndices.entries[i];
        if (entry.index < 0 || entry.constantBuffer < 0 || entry.constantBuffer >= int(params.constantBuffers.size()))
            continue;
        const int buffer = bufferOf(entry.constantBuffer);
        // Here entry.index is a byte offset into the block. For a three-row matrix, column 1 is
        // read from floats 4 to 6 and written at index + 16; 12 bytes per column leave the padding
        // alone.
        if (entry.rows == 3)
            for (int column = 0; column < 3; ++column) // std140: each column takes a vec4 slot
                store.SetData(buffer, entry.index + 16 * column, perDraw[i].GetPtr() + 4 * column, 12);
        else
            store.SetData(buffer, entry.index, perDraw[i].GetPtr(), 64);
    }
    if (values == nullptr)
        return;
    // The packed block holds the plain parameters first and then those of each constant buffer in
    // order. The plain ones were handled above, so the cursor steps over them: two vectors and a
    // matrix move it by 2 * kVectorBytes + kMatrixBytes.
    const UInt8* cursor = values;
    for (const GpuProgramParameters::ValueParameter& param : params.valueParams)
        cursor += BytesOf(param);
    for (std::size_t index = 0; index < params.constantBuffers.size(); ++index)
    {
        const int buffer = bufferOf(int(index));
        for (const GpuProgramParameters::ValueParameter& param : params.constantBuffers[index].values)
        {
            // A vector copies just its own columns, so a three-column one writes 12 bytes and
            // spares whatever shares its slot. A matrix entry starts with a 32-bit integer that is
            // not part of the data, so the copy begins after it.
            if (BytesOf(param) == GpuProgramParameters::kVectorBytes)
                store.SetData(buffer, param.index, cursor, 4 * std::clamp(int(param.columns), 1, 4));
            else
                store.SetData(buffer, param.index, cursor + sizeof(std::int32_t), 64);
            cursor += BytesOf(param);
        }
    }
}

// Chooses the user program when both it and its layout are set, otherwise the fixed-function
// program if there is one, and uploads that program's values. On ES 2.0 a pending render target is
// applied before anything else.
void GLESGfxDevice::PrepareForDraw(bool)
{
    if (!m_GLES3)
        ApplyPendingRenderTarget();
    PrepareFixedFunction();
    Matrix4x4f perDraw[kShaderPerDrawMatCount];
    ComputePerDrawMatrices(perDraw);
    if (m_UserProgram != nullptr && m_UserParams != nullptr)
    {
        FogStateGLES fog;
        fog.mode = std::max(m_Fog.mode, 0);
        fog.color = Vector4f(m_Fog.color[0], m_Fog.color[1], m_Fog.color[2], m_Fog.color[3]);
        fog.density = m_Fog.density, fog.start = m_Fog.start, fog.end = m_Fog.end;
        // A fog variant built now reflects its uniforms into the layout that serves its mode.
        GpuProgramParameters& layout = const_cast<GpuProgramParameters&>(*m_UserParams);
        // The returned variant selects the uniform cache below. Uniform values belong to one
        // linked program, so a cache of another variant would describe the wrong state.
        const int variant = m_UserProgram->ApplyFogParams(fog, layout);
        const std::vector<UInt8>& values = m_State.paramValues;
        UploadProgramValues(layout, values.empty() ? nullptr : values.data(), m_UserProgram->GetUniformCache(variant), perDraw);
        // The values are used once. A further draw with the same shaders passes null, which
        // refreshes the built-ins and leaves the other uniforms as the program holds them.
        m_State.paramValues.clear();
    }
    else if (m_FixedFunctionProgram != nullptr)
    {
        FixedFunctionProgramGLES& program = *m_FixedFunctionProgram;
        // Unlike a user program's, these values are prepared afresh for each draw. An empty block
        // is passed on as null.
        std::vector<UInt8> values(std::size_t(std::max(program.params.valuesSize, 0)));
        if (!values.empty())
            program.params.PrepareValues(nullptr, values.data());
        UploadProgramValues(program.params, values.empty() ? nullptr : values.data(), program.cache, perDraw);
    }
    // Comes last, when the CPU copies are complete; a value written to the store after this would
    // miss the draw.
    if (m_GLES3)
        m_State.uniformBuffers.Commit();
}

// Immediate mode ----------------------------------------------------------------------------------

void GLESGfxDevice::ImmediateBegin(GfxPrimitiveType type)
{
    // The current normal, colour and texture coordinates are not reset, so they carry over from
    // one batch to the next.
    m_State.immediate.kind = type;
    m_State.immediate.vertices.clear();
}

void GLESGfxDevice::ImmediateAddVertex(float x, float y, float z)
{
    GLESImmediateBuffer& immediate = m_State.immediate;
    const std::size_t queued = immediate.vertices.size();
    // The test runs before the new vertex is added. Quads flush at 2044 queued vertices (511
    // quads) and triangles at 2046 (682 triangles), since 2043 itself is not above the limit.
    const std::size_t boundary = immediate.kind == kImmediateTriangles ? 3 : 4;
    // Flushing at a primitive boundary keeps a batch within the prepared quad indices.
    if (queued > kFlushAfterVertices && queued % boundary == 0)
    {
        const int kind = immediate.kind;
        ImmediateEnd();
        ImmediateBegin(GfxPrimitiveType(kind));
    }
    // The vertex takes whatever normal, colour and coordinates were set last, so those have to be
    // set before the position is given.
    GLESImmediateVertex vertex = immediate.current;
    vertex.position[0] = x, vertex.position[1] = y, vertex.position[2] = z;
    immediate.vertices.push_back(vertex);
}

void GLESGfxDevice::ImmediateSetNormal(float x, float y, float z)
{
    float* normal = m_State.immediate.current.normal;
    normal[0] = x, normal[1] = y, normal[2] = z;
}

void GLESGfxDevice::ImmediateSetColor(float r, float g, float b, float a)
{
    // Clamps and then truncates, so 0.5 becomes 127. Red lands in the lowest byte, which on a
    // little-endian CPU is the R, G, B, A order attribute 1 reads: (1, 0.5, 0, 1) packs to
    // 0xFF007FFF.
    const auto byte = [](float value) { return UInt32(std::clamp(value, 0.0f, 1.0f) * 255.0f); };
    m_State.immediate.current.color = byte(r) | byte(g) << 8 | byte(b) << 16 | byte(a) << 24;
}

void GLESGfxDevice::ImmediateSetTexCoordAll(float x, float y, float z)
{
    const int units = std::clamp(gGraphicsCaps.maxTexImageUnits, 0, 16);
    for (int unit = 0; unit < units; ++unit)
    {
        float* coords = m_State.immediate.current.texCoords[unit];
        coords[0] = x, coords[1] = y, coords[2] = z;
    }
}

void GLESGfxDevice::ImmediateSetTexCoord(int unit, float x, float y, float z)
{
    // Units 0 to 7 are accepted; for others the error is logged and the current coordinates stay
    // unchanged.
    if (unit < 0 || unit > 7)
    {
        ErrorString("Invalid unit for texcoord");
        return;
    }
    float* coords = m_State.immediate.current.texCoords[unit];
    coords[0] = x, coords[1] = y, coords[2] = z;
}

void GLESGfxDevice::CountImmediateDraw(int kind, int count)
{
    if (!m_FrameStats.collecting)
        return;
    // Integer division drops incomplete primitives: 10 quad vertices count as 2 quads, so 4
    // triangles, while the vertex total still grows by 10. A strip of 5 vertices counts 3
    // triangles.
    int primitives = 0;
    switch (kind)
    {
        case kImmediateTriangles: primitives = count / 3; break;
        case kImmediateTriangleStrip: primitives = std::max(count - 2, 0); break;
        case kImmediateQuads: primitives = count / 4 * 2; break;
        default: primitives = count / 2; break;
    }
    m_FrameStats.drawCalls += 1;
    m_FrameStats.primitives += primitives;
    m_FrameStats.primitivesSent += primitives;
    m_FrameStats.vertices += count;
}

void GLESGfxDevice::DrawImmediateES2(int count)
{
    GLESImmediateBuffer& immediate = m_State.immediate;
    ResetVertexAttributes();
    const std::uint8_t* base = reinterpret_cast<const std::uint8_t*>(immediate.vertices.data());
    // With buffer 0 bound the attribute pointers are client addresses. Otherwise the batch is
    // uploaded and base becomes null, which turns the same arithmetic into offsets within the
    // buffer.
    if (gGraphicsCapsGLES.clientMemoryDynamicData)
        GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, 0);
    else
    {
        if (immediate.vertexBuffer == 0)
            GLES_CALL(glGenBuffers)(1, &immediate.vertexBuffer);
        GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, immediate.vertexBuffer);
        GLES_CALL(glBufferData)(GL_ARRAY_BUFFER, GLsizeiptr(count) * kVertexStride, base, GL_STREAM_DRAW);
        base = nullptr;
    }
    if (immediate.kind == kImmediateQuads)
    {
        // Created on the first quad batch and then kept. It is filled from quadIndices, which
        // InitImmediateBuffer must have built before.
        if (immediate.quadIndexBuffer == 0)
        {
            GLES_CALL(glGenBuffers)(1, &immediate.quadIndexBuffer);
            GLES_CALL(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, immediate.quadIndexBuffer);
            GLES_CALL(glBufferData)(GL_ELEMENT_ARRAY_BUFFER, kQuadsUploadedES2 * 6 * sizeof(UInt16),
                                    immediate.quadIndices.data(), GL_STATIC_DRAW);
        }
        else
            GLES_CALL(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, immediate.quadIndexBuffer);
    }
    else
        GLES_CALL(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, 0);
    SetImmediateAttributes(base, std::clamp(gGraphicsCaps.maxTexCoords, 0, 16));
    PrepareForDraw(true);
    switch (immediate.kind)
    {
        case kImmediateTriangles: GLES_CALL(glDrawArrays)(GL_TRIANGLES, 0, count); break;
        case kImmediateTriangleStrip: GLES_CALL(glDrawArrays)(GL_TRIANGLE_STRIP, 0, count); break;
        // Whole quads only: the indices of a trailing partial quad name vertices that were never given.
        case kImmediateQuads: GLES_CALL(glDrawElements)(GL_TRIANGLES, 6 * (count / 4), GL_UNSIGNED_SHORT, nullptr); break;
        default: GLES_CALL(glDrawArrays)(GL_LINES, 0, count); break;
    }
    CountImmediateDraw(immediate.kind, count);
    // Both targets go back to 0, as client pointers passed later would otherwise be taken as
    // offsets into these buffers.
    GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, 0);
    GLES_CALL(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, 0);
    ResetVertexAttributes();
}

void GLESGfxDevice::DrawImmediateES3(int count)
{
    GLESImmediateBuffer& immediate = m_State.immediate;
    const std::uint8_t* base = reinterpret_cast<const std::uint8_t*>(immediate.vertices.data());
    const std::size_t bytes = std::size_t(count) * kVertexStride;
    DataBufferPoolGLES30& pool = DataBufferPoolGLES30::Get();
    DataBufferGLES30* buffer = nullptr;
    // Batches below 2048 bytes are drawn straight from client memory; larger ones borrow a pool
    // buffer for this one draw.
    if (bytes >= kClientMemoryBytesES3)
    {
        buffer = pool.Acquire(bytes, kDataBufferDynamicVertex);
        buffer->Upload(bytes, base);
        GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, buffer->GetName());
        base = nullptr;
    }
    else
        GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, 0);
    if (immediate.kind == kImmediateQuads && immediate.quadIndexPoolBuffer == nullptr)
    {
        BuildQuadIndices(immediate.quadIndices, kQuadsES3);
        immediate.quadIndexPoolBuffer = pool.Acquire(kQuadsES3 * 6 * sizeof(UInt16), kDataBufferStaticIndex);
        immediate.quadIndexPoolBuffer->Upload(kQuadsES3 * 6 * sizeof(UInt16), immediate.quadIndices.data());
        // A copy of the name for binding; the pool buffer remains the owner, so
        // DropImmediateBuffers gives back the object and does not delete this name itself.
        immediate.quadIndexBuffer = immediate.quadIndexPoolBuffer->GetName();
    }
    PrepareForDraw(true);
    ResetVertexAttributes();
    SetImmediateAttributes(base, 8);
    switch (immediate.kind)
    {
        case kImmediateTriangles: GLES_CALL(glDrawArrays)(GL_TRIANGLES, 0, count); break;
        case kImmediateTriangleStrip: GLES_CALL(glDrawArrays)(GL_TRIANGLE_STRIP, 0, count); break;
        case kImmediateQuads:
            GLES_CALL(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, immediate.quadIndexBuffer);
            GLES_CALL(glDrawElements)(GL_TRIANGLES, 6 * (count / 4), GL_UNSIGNED_SHORT, nullptr);
            GLES_CALL(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, 0);
            break;
        default: GLES_CALL(glDrawArrays)(GL_LINES, 0, count); break;
    }
    CountImmediateDraw(immediate.kind, count);
    GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, 0);
    // The pointers may point into memory the next batch replaces.
    ResetVertexAttributes();
    if (buffer != nullptr)
    {
        // The use is stamped before the release because the pool counts its waiting time from the
        // last use; the GPU may still be reading the vertices.
        buffer->NoteUse();
        pool.Release(buffer);
    }
    // The index buffer is kept, not released, but its last use must be current for the day it does
    // return to the pool.
    if (immediate.kind == kImmediateQuads)
        immediate.quadIndexPoolBuffer->NoteUse();
}

void GLESGfxDevice::ImmediateEnd()
{
    GLESImmediateBuffer& immediate = m_State.immediate;
    const int count = int(immediate.vertices.size());
    // An empty batch costs no state changes or draw call.
    if (count == 0)
        return;
    if (m_GLES3)
        DrawImmediateES3(count);
    else
        DrawImmediateES2(count);
    immediate.vertices.clear();
}

// Pass true while the context is current and false once it is lost. Names are zeroed either way,
// so the next quad batch creates its index buffer anew.
void GLESGfxDevice::DropImmediateBuffers(bool deleteNames)
{
    GLESImmediateBuffer& immediate = m_State.immediate;
    immediate.vertices.clear();
    if (immediate.quadIndexPoolBuffer != nullptr)
    {
        // A stale name never goes back to the pool.
        if (deleteNames)
            DataBufferPoolGLES30::Get().Release(immediate.quadIndexPoolBuffer);
        else
        {
            // Clears the name first, so that the delete has no name from the lost context to act
            // on.
            immediate.quadIndexPoolBuffer->Forget();
            delete immediate.quadIndexPoolBuffer;
        }
        immediate.quadIndexPoolBuffer = nullptr;
    }
    else if (deleteNames && immediate.quadIndexBuffer != 0)
        GLES_CALL(glDeleteBuffers)(1, &immediate.quadIndexBuffer);
    immediate.quadIndexBuffer = 0;
}

void GLESGfxDevice::InitImmediateBuffer()
{
    // DrawImmediateES2 uploads this table without building it, so it has to exist before the first
    // quad batch. On ES 3.0 DrawImmediateES3 builds its own smaller one when needed. The highest
    // index here is 8191, well within 16 bits.
    if (!m_GLES3)
        BuildQuadIndices(m_State.immediate.quadIndices, kQuadsES2);
}
