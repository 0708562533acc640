// Vertex buffers of meshes and the device's buffer for transient geometry. Attributes are fixed
// slots: 0 takes the channel wired to target 1, 1 target 2, 2 target 3, 3-10 targets 5-12. ES 2.0
// keeps its own GL buffers; ES 3.0 takes them from the data-buffer pool.
#include "Runtime/GfxDevice/OpenGLES/GLESVertexBuffers.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESDataBuffers.h"
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"
#include "Runtime/GfxDevice/OpenGLES/GLESGfxDevice.h"

#include <algorithm>
#include <cstring>

namespace
{
enum
{
    // Slots 0 to 10, so one UInt32 mask holds a bit for each. SetVertexAttributes leaves GL slots
    // above these alone, while ResetVertexAttributes also switches those off.
    kAttributeCount = 11,
    // In bytes. ES 2.0 compares it with a dynamic mesh's whole vertex or index data, and ES 3.0
    // with a transient chunk, to decide between client memory and a GL buffer.
    kClientMemoryLimit = 1024,
    // Four vertices per quad make 65520 vertices, so the highest index is 65519 and still fits a
    // UInt16.
    kDynamicQuadsES2 = 16380,
    kChunkGranularityES2 = 1024,
    kChunkGranularityES3 = 64,
    kInitialVertexScratchES2 = 8096,
    kInitialIndexScratchES2 = 4096,
};

// Integer division drops the remainder after multiple - 1 is added: RoundUp(1000, 64) is 1063 / 64
// = 16, times 64 = 1024. Exact multiples and 0 stay as they are. The multiple must not be 0.
std::size_t RoundUp(std::size_t value, std::size_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

// Attribute 2 gives target 3 and attribute 3 gives target 5, so targets 0 and 4 never reach a
// slot.
int TargetOfAttribute(int attribute)
{
    return attribute < 3 ? attribute + 1 : attribute + 2;
}

// Quads fall to the default on purpose: their indices have been turned into triangle lists by the
// time the GL mode is used.
GLenum PrimitiveOf(int topology)
{
    switch (topology)
    {
        case kPrimitiveTriangleStripDeprecated: return GL_TRIANGLE_STRIP;
        case kPrimitiveLines: return GL_LINES;
        case kPrimitiveLineStrip: return GL_LINE_STRIP;
        case kPrimitivePoints: return GL_POINTS;
        default: return GL_TRIANGLES;
    }
}

// Strips share vertices, so 5 strip indices make 3 triangles and 5 line-strip indices make 4
// lines. The clamp keeps strips that are too short from counting as negative. Quads must be passed
// as triangles, because count is the converted index count.
int PrimitiveCount(int topology, int count)
{
    switch (topology)
    {
        case kPrimitiveTriangleStripDeprecated: return std::max(count - 2, 0);
        case kPrimitiveLines: return count / 2;
        case kPrimitiveLineStrip: return std::max(count - 1, 0);
        case kPrimitivePoints: return count;
        default: return count / 3;
    }
}

typedef GLESAttributeSource AttributeSource;

void CountUpload(GLESGfxDevice& device, bool vertices, std::size_t bytes)
{
    GfxDeviceStats& stats = device.GetFrameStats();
    if (!stats.collecting)
        return;
    (vertices ? stats.vertexBufferUploads : stats.indexBufferUploads) += 1;
    (vertices ? stats.vertexBufferUploadBytes : stats.indexBufferUploadBytes) += int(bytes);
}

// Describes one channel as glVertexAttribPointer wants it. With a null streamBase the pointer is
// just the channel's offset, which GL reads as an offset into the bound buffer. An unused channel
// or an unknown format returns before present is set, and SetVertexAttributes then leaves its slot
// off.
AttributeSource SourceOf(const ChannelInfo& channel, const UInt8* streamBase, int stride, bool gles3)
{
    AttributeSource source;
    if (channel.dimension == 0)
        return source;
    switch (channel.format)
    {
        case 0: source.type = GL_FLOAT; break;
        // ES 2.0 has half floats only through an extension whose enum value differs from the ES
        // 3.0 one, so the value comes from the caps there.
        case 1: source.type = gles3 ? GL_HALF_FLOAT : gGraphicsCapsGLES.halfFloatType; break;
        case 2: source.type = GL_UNSIGNED_BYTE; break;
        case 3: source.type = GL_BYTE; break;
        default:
            ErrorString("Vertex channel has invalid type for GLES");
            return source;
    }
    // Format 2 is read as four unsigned bytes whatever the channel's dimension says; the other
    // formats use the dimension.
    source.components = channel.format == 2 ? 4 : channel.dimension;
    source.pointer = streamBase + channel.offset;
    source.stride = stride;
    source.present = true;
    return source;
}
} // namespace

// Attributes ---------------------------------------------------------------------------------------

void GLESGfxDevice::SetVertexAttributes(const ChannelBinding& binding, const AttributeSource* sources)
{
    // Works in two passes: the first picks a source for each slot, the second changes GL where the
    // result differs from the device's enabled mask. The caller binds the vertex buffer first,
    // unless the sources name buffers of their own.
    UInt32 wanted = 0;
    // An entry is set together with its bit in wanted, so the second pass may dereference it once
    // it has tested the bit.
    const AttributeSource* chosen[kAttributeCount] = {};
    for (int attribute = 0; attribute < kAttributeCount && attribute < gGraphicsCapsGLES.maxVertexAttribs; ++attribute)
    {
        const int target = TargetOfAttribute(attribute);
        // -1 stands for no source. targetToSource is read only for targets in the mask; entries
        // outside it are not relied on.
        int source = -1;
        if (binding.targetMask & (1u << target))
            source = binding.targetToSource[target];
        // Texture-coordinate generation reads the position or normal through the unit's slot.
        const int unit = attribute - 3;
        // Units 0 to 7 sit in attributes 3 to 10. The choice here replaces what the binding wired,
        // and it also fills a slot the binding left empty.
        if (unit >= 0 && unit < 8)
        {
            if (TexGenNeedsPositionOnUnit(unit))
                source = kShaderChannelVertex;
            else if (TexGenNeedsNormalOnUnit(unit))
                source = kShaderChannelNormal;
        }
        // A slot without usable data stays disabled, and the shader then reads GL's constant value
        // for that attribute instead of an array.
        if (source < 0 || source >= kShaderChannelCount || !sources[source].present)
            continue;
        chosen[attribute] = &sources[source];
        wanted |= 1u << attribute;
    }
    UInt32& enabled = m_State.enabledAttributes;
    // No buffer name equals -1, so the first stream buffer is bound whatever GL had before. After
    // that, neighbouring attributes from the same buffer share one bind.
    long long bound = -1;
    for (int attribute = 0; attribute < kAttributeCount; ++attribute)
    {
        const UInt32 bit = 1u << attribute;
        if (!(wanted & bit))
        {
            // Slots that are already off are skipped; the mask saves the GL call.
            if (enabled & bit)
                GLES_CALL(glDisableVertexAttribArray)(attribute);
            continue;
        }
        if (!(enabled & bit))
            GLES_CALL(glEnableVertexAttribArray)(attribute);
        const AttributeSource& source = *chosen[attribute];
        // Streams in buffers of their own: the pointer is an offset into the stream's buffer.
        if (source.buffer >= 0 && source.buffer != bound)
        {
            GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, GLuint(source.buffer));
            bound = source.buffer;
        }
        // Slot 0 is never normalized and slot 1 always is, so a byte of 255 in slot 1 reaches the
        // shader as 1.0. In the other slots ES 3.0 normalizes both byte types and ES 2.0 signed
        // bytes only. GL ignores the flag for float types.
        const bool normalized = attribute == 0 ? false
                                : attribute == 1 ? true
                                : m_GLES3 ? (source.type == GL_UNSIGNED_BYTE || source.type == GL_BYTE)
                                          : source.type == GL_BYTE;
        // GL records the buffer bound to GL_ARRAY_BUFFER at this call along with the pointer, so
        // the right buffer has to be bound before it, not merely before the draw.
        GLES_CALL(glVertexAttribPointer)(attribute, source.components, source.type, normalized, source.stride,
                                         source.pointer);
    }
    // Stored after the loop, which still needed the old mask to find the slots to switch.
    enabled = wanted;
}

// Goes through every slot the GPU has and does not consult the mask, so it also works when GL and
// the mask disagree. Afterwards both say that all slots are off.
void GLESGfxDevice::ResetVertexAttributes()
{
    for (int attribute = 0; attribute < gGraphicsCapsGLES.maxVertexAttribs; ++attribute)
        GLES_CALL(glDisableVertexAttribArray)(attribute);
    m_State.enabledAttributes = 0;
}

// The common end of mesh and transient draws. The caller has already set the attributes and bound
// the index buffer or 0. The value -1 in indices means a draw without indices; null cannot mean
// that, because it is the valid offset 0 into a bound index buffer.
void GLESGfxDevice::DrawPrepared(const ChannelBinding& binding, int topology, GLenum mode, int count,
                                 const void* indices, int vertexCount)
{
    m_State.fixedFunction.primitiveType = topology == kPrimitivePoints ? 5 : topology;
    m_State.fixedFunction.hasVertexColor = (binding.targetMask & (1u << 2)) != 0;
    PrepareForDraw(false);
    if (indices == reinterpret_cast<const void*>(-1))
        GLES_CALL(glDrawArrays)(mode, 0, count);
    else
        GLES_CALL(glDrawElements)(mode, count, GL_UNSIGNED_SHORT, indices);
    // The draw has been issued by now; only the counters are skipped.
    if (!m_FrameStats.collecting)
        return;
    ++m_FrameStats.drawCalls;
    m_FrameStats.vertices += vertexCount;
    // count is already in triangle indices for quads: two quads arrive as 12 indices and count as
    // 4 primitives.
    const int primitives = PrimitiveCount(topology == kPrimitiveQuads ? kPrimitiveTriangles : topology, count);
    m_FrameStats.primitives += primitives;
    m_FrameStats.primitivesSent += primitives;
}

// Mesh buffers -------------------------------------------------------------------------------------

GLESVBO::GLESVBO(GLESGfxDevice& device) : m_Device(device)
{
}

// Deletes GL names, so the context must be current here unless the buffers were given up earlier,
// which leaves the names at 0.
GLESVBO::~GLESVBO()
{
    ReleaseBuffers(true);
}

// Empties every slot of the stream rotation. Pass false when the context is lost: no buffer is
// unmapped or handed to the pool then, the objects are just destroyed.
void GLESVBO::ReleaseStreamBuffers(bool deleteNames)
{
    DataBufferPoolGLES30* pool = nullptr;
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
    {
        // Only the current slot of a stream can be mapped. It is unmapped before it goes back, so
        // the pool does not get a buffer that is still mapped.
        if (m_StreamMappedGL[stream] && deleteNames && m_StreamData[stream][m_StreamCurrent[stream]] != nullptr)
            m_StreamData[stream][m_StreamCurrent[stream]]->Unmap();
        m_StreamMappedGL[stream] = false;
        m_StreamCurrent[stream] = 0;
        // The loop variable is a reference to the pointer, so clearing it empties the slot itself.
        for (DataBufferGLES30*& buffer : m_StreamData[stream])
        {
            if (buffer == nullptr)
                continue;
            // Fetched when the first buffer turns up, so a mesh without pool buffers, as on ES
            // 2.0, never touches the pool.
            if (pool == nullptr)
                pool = &DataBufferPoolGLES30::Get();
            if (deleteNames)
                pool->Release(buffer);
            else
            {
                buffer->Forget();
                delete buffer;
            }
            buffer = nullptr;
        }
    }
}

// Gives up everything the mesh holds in GL but keeps the CPU copy and the index list, from which
// Recreate can fill new buffers. With deleteNames false the names are only set to 0, since the new
// context may have given the same numbers to other objects.
void GLESVBO::ReleaseBuffers(bool deleteNames)
{
    ClearVertexArrays(deleteNames);
    ReleaseStreamBuffers(deleteNames);
    if (m_IndexData != nullptr)
    {
        if (deleteNames)
            DataBufferPoolGLES30::Get().Release(m_IndexData);
        else
        {
            m_IndexData->Forget();
            delete m_IndexData;
        }
        m_IndexData = nullptr;
    }
    // The memory of lost buffers is gone with their context; their names may come back for others.
    for (unsigned name : m_VertexBuffers)
        if (name != 0)
            UnregisterExternalAllocation(GLBufferAllocationKey(name), __FILE__, __LINE__);
    for (unsigned* name : {&m_VertexBuffers[0], &m_VertexBuffers[1], &m_VertexBuffers[2], &m_IndexBuffer})
    {
        if (*name != 0 && deleteNames)
            GLES_CALL(glDeleteBuffers)(1, name);
        *name = 0;
    }
    m_CurrentVertexBuffer = 0;
    m_VertexBufferBytes = 0;
}

// One stream in mode 2 makes the whole mesh dynamic, because ES 2.0 has all streams in one buffer.
// ES 3.0 decides per stream through StreamKind.
bool GLESVBO::Dynamic() const
{
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
        if (m_StreamMode[stream] == 2)
            return true;
    return false;
}

// The cast comes before the multiplication, so the product is computed in size_t. A stream with
// stride 0 gives 0, which the ES 3.0 upload takes as unused.
std::size_t GLESVBO::StreamBytes(int stream) const
{
    return std::size_t(GetCopyStream(stream).stride) * GetCopyVertexCount();
}

int GLESVBO::StreamKind(int stream) const
{
    return m_StreamMode[stream] == 2 ? kDataBufferDynamicVertex : kDataBufferStaticVertex;
}

// Moves on at most one slot and leaves a buffer in the current one. If slot 0 was used recently,
// slot 1 becomes current, and an empty slot 1 is filled from the pool. Nothing is copied from the
// old buffer, so the caller must write the whole stream.
DataBufferGLES30* GLESVBO::NextStreamBuffer(int stream, std::size_t bytes, int kind)
{
    DataBufferPoolGLES30& pool = DataBufferPoolGLES30::Get();
    DataBufferGLES30* current = m_StreamData[stream][m_StreamCurrent[stream]];
    if (current != nullptr && current->IsUsedRecently())
    {
        m_StreamCurrent[stream] = (m_StreamCurrent[stream] + 1) % kStreamBufferCount;
        current = m_StreamData[stream][m_StreamCurrent[stream]];
    }
    // The buffer must hold the stream in the wanted kind; one the GPU may still read (a stream that
    // came round to it within two frames) is handed back and a fresh one taken.
    if (current != nullptr && (current->GetKind() != kind || current->GetSize() < bytes || current->IsUsedRecently()))
    {
        // Vertex arrays name the buffer; its name may come back for another buffer.
        ClearVertexArrays(true);
        pool.Release(current);
        current = nullptr;
    }
    if (current == nullptr)
        current = pool.Acquire(bytes, kind);
    m_StreamData[stream][m_StreamCurrent[stream]] = current;
    return current;
}

// Takes the size from the base class by name: the override in this class reports GPU memory, which
// is 0 on ES 2.0 and would end every upload here. Without a CPU copy the function returns and
// leaves the buffers as they were.
void GLESVBO::UploadVertices()
{
    // The whole CPU copy: ES 2.0 keeps every stream in one buffer.
    const std::size_t bytes = std::size_t(CpuCopyVBO::GetBufferMemorySize());
    m_UsesClientVertices = false;
    if (bytes == 0 || GetCopy() == nullptr)
        return;
    if (m_Device.IsGLES3())
    {
        // Each stream in a pool buffer of its own, so one can be rewritten while the others keep theirs.
        ReleaseStreamBuffers(true);
        for (int stream = 0; stream < kMaxVertexStreams; ++stream)
        {
            const std::size_t streamBytes = StreamBytes(stream);
            if (streamBytes == 0)
                continue;
            DataBufferGLES30* buffer = DataBufferPoolGLES30::Get().Acquire(streamBytes, StreamKind(stream));
            buffer->Upload(streamBytes, GetCopy() + GetCopyStream(stream).offset);
            CountUpload(m_Device, true, streamBytes);
            // The release above set the current slot to 0, so slot 0 is the one that draws will
            // read. The other two are filled as the stream rotates.
            m_StreamData[stream][0] = buffer;
        }
        return;
    }
    // Small dynamic data on tiled GPUs stays in client memory, unless a render worker draws it later.
    if (Dynamic() && GetGfxThreadingMode() != 1 && gGraphicsCapsGLES.clientMemoryDynamicData && bytes <= kClientMemoryLimit)
    {
        // Bind now passes pointers into the CPU copy, so the copy has to stay in place as long as
        // this flag is set.
        m_UsesClientVertices = true;
        return;
    }
    // A dynamic mesh rotates through three buffers so a lock never writes one the GPU may still read.
    const int count = Dynamic() ? 3 : 1;
    // A mesh that is no longer dynamic keeps its first buffer and gives up the other two. For a
    // dynamic mesh the loop does not run.
    for (int i = count; i < 3; ++i)
    {
        if (m_VertexBuffers[i] != 0)
        {
            UnregisterExternalAllocation(GLBufferAllocationKey(m_VertexBuffers[i]), __FILE__, __LINE__);
            GLES_CALL(glDeleteBuffers)(1, &m_VertexBuffers[i]);
        }
        m_VertexBuffers[i] = 0;
    }
    // The current index may point at a buffer that was just deleted, for example 2 after the count
    // fell to 1.
    if (m_CurrentVertexBuffer >= count)
        m_CurrentVertexBuffer = 0;
    // Worked out once, before the loop, and m_VertexBufferBytes is updated only after it. All
    // buffers of a rotating mesh are therefore judged against the same old size and grow together.
    const bool grew = bytes > m_VertexBufferBytes;
    for (int i = 0; i < count; ++i)
    {
        const bool created = m_VertexBuffers[i] == 0;
        if (created)
            GLES_CALL(glGenBuffers)(1, &m_VertexBuffers[i]);
        GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, m_VertexBuffers[i]);
        if (created || grew)
        {
            const std::size_t size = std::max(bytes, m_VertexBufferBytes);
            GLES_CALL(glBufferData)(GL_ARRAY_BUFFER, GLsizeiptr(size), GetCopy(), Dynamic() ? GL_STREAM_DRAW : GL_STATIC_DRAW);
            // The buffer's memory counts among the outside allocations at its new size.
            void* key = GLBufferAllocationKey(m_VertexBuffers[i]);
            // Removes the entry for the old size first, so a buffer that grew is not listed twice
            // under its key.
            UnregisterExternalAllocation(key, __FILE__, __LINE__);
            RegisterExternalAllocation(key, size, this, __FILE__, __LINE__);
        }
        else
            GLES_CALL(glBufferSubData)(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), GetCopy());
        // Counted per buffer: a dynamic mesh writes the same data to three and shows up as three
        // uploads.
        CountUpload(m_Device, true, bytes);
    }
    m_VertexBufferBytes = std::max(bytes, m_VertexBufferBytes);
    GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, 0);
}
// Sends m_Indices to the GPU or marks them to be drawn from memory. With an empty list it returns
// and leaves an older buffer alone; DrawVBO stops at the empty list before it would use that
// buffer.
void GLESVBO::UploadIndices()
{
    const std::size_t bytes = m_Indices.size() * sizeof(UInt16);
    m_UsesClientIndices = false;
    if (bytes == 0)
        return;
    if (m_Device.IsGLES3())
    {
        // A buffer the GPU may still read is not overwritten.
        if (m_IndexData != nullptr && m_IndexData->IsUsedRecently())
        {
            DataBufferPoolGLES30::Get().Release(m_IndexData);
            m_IndexData = nullptr;
        }
        if (m_IndexData == nullptr)
            m_IndexData = DataBufferPoolGLES30::Get().Acquire(bytes, m_IndicesDynamic ? kDataBufferDynamicIndex : kDataBufferStaticIndex);
        m_IndexData->Upload(bytes, m_Indices.data());
        CountUpload(m_Device, false, bytes);
        return;
    }
    if (m_IndicesDynamic && GetGfxThreadingMode() != 1 && gGraphicsCapsGLES.clientMemoryDynamicData && bytes <= kClientMemoryLimit)
    {
        m_UsesClientIndices = true;
        // DrawVBO goes by m_UsesClientIndices, so the old buffer would only take up memory.
        if (m_IndexBuffer != 0)
            GLES_CALL(glDeleteBuffers)(1, &m_IndexBuffer);
        m_IndexBuffer = 0;
        return;
    }
    if (m_IndexBuffer == 0)
        GLES_CALL(glGenBuffers)(1, &m_IndexBuffer);
    GLES_CALL(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, m_IndexBuffer);
    // Respecifies the storage each time instead of writing into it, so draws already issued keep
    // the old contents and no rotation is needed here.
    GLES_CALL(glBufferData)(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(bytes), m_Indices.data(),
                            m_IndicesDynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    // While an index buffer stays bound, glDrawElements takes its pointer as an offset, which
    // would break the draws that pass indices from client memory.
    GLES_CALL(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, 0);
    CountUpload(m_Device, false, bytes);
}

// The CPU copy and the channel layout are replaced before the upload, which reads the streams'
// sizes and offsets from that copy.
void GLESVBO::UpdateVertexData(const VertexBufferData& data)
{
    UpdateSourceVertices(data, true);
    m_VertexCount = data.vertexCount;
    std::memcpy(m_Channels, data.channels, sizeof(m_Channels));
    m_Lost = false;
    // Cached vertex arrays are looked up by binding and buffer names, not by channel layout. A
    // buffer name that came back after a layout change would otherwise match an array with the old
    // offsets.
    ClearVertexArrays(true);
    UploadVertices();
}

void GLESVBO::UpdateIndexData(const IndexBufferData& data)
{
    // A null pointer gives an empty range whatever count says, so the list is cleared and nothing
    // is read.
    m_Indices.assign(data.indices, data.indices != nullptr ? data.indices + data.count : data.indices);
    UploadIndices();
}

// Runs once a new context exists. The old names are dropped without GL calls, then both uploads
// start again from the CPU copy and the index list.
void GLESVBO::Recreate()
{
    ReleaseBuffers(false);
    // A mesh whose copy went when it was mapped stays lost until its owner uploads it again.
    m_Lost = !m_Device.IsGLES3() && GetCopy() == nullptr && GetCopyVertexCount() != 0;
    UploadVertices();
    UploadIndices();
}

void GLESVBO::FlagAllBuffersLost()
{
    ReleaseBuffers(false);
    m_Lost = true;
}

// Lets the caller write straight into the current GL buffer when the driver can map, and falls
// back to the CPU copy otherwise. The caller sees no difference, but UnmapStreamES2 does:
// m_StreamMappedGL tells it which way was taken.
bool GLESVBO::MapStreamES2(VertexStreamData& out, int stream)
{
    if (stream < 0 || stream >= kMaxVertexStreams || m_StreamMode[stream] == 0 || GetCopyStream(stream).stride == 0)
        return false;
    if (Dynamic())
        m_CurrentVertexBuffer = (m_CurrentVertexBuffer + 1) % 3;
    const StreamInfo& info = GetCopyStream(stream);
    const std::size_t bytes = StreamBytes(stream);
    // True when this stream fills the buffer by itself. The stream is rounded to 16 bytes before
    // the comparison: 25 vertices of 12 bytes are 300 bytes and match a buffer of 304.
    const bool whole = info.offset == 0 && RoundUp(bytes, 16) == m_VertexBufferBytes;
    const GLESExtensionFunctions* ext = gGLESExtensions;
    const bool range = gGraphicsCapsGLES.hasMapBufferRange && ext != nullptr && ext->mapBufferRange != nullptr;
    // The OES mapping serves whole-buffer locks only.
    const bool oes = !range && whole && gGraphicsCapsGLES.hasMapBuffer && ext != nullptr && ext->mapBufferOES != nullptr;
    // ext may be read at the end of this test: range and oes are both false when it is null, and
    // the test has then already succeeded.
    if (m_UsesClientVertices || CurrentVertexBuffer() == 0 || (!range && !oes) || ext->unmapBuffer == nullptr)
        return CpuCopyVBO::MapVertexStream(out, stream);
    typedef void* (*MapRangeFunction)(GLenum, GLintptr, GLsizeiptr, GLbitfield);
    typedef void* (*MapFunction)(GLenum, GLenum);
    GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, CurrentVertexBuffer());
    UInt8* mapped = nullptr;
    // The mapping discards what was there, the whole buffer if the stream fills it and otherwise
    // only the stream's range, which spares the neighbouring streams. The caller must write every
    // vertex.
    if (range)
        mapped = static_cast<UInt8*>(reinterpret_cast<MapRangeFunction>(ext->mapBufferRange)(
            GL_ARRAY_BUFFER, GLintptr(info.offset), GLsizeiptr(bytes),
            GL_MAP_WRITE_BIT | (whole ? GL_MAP_INVALIDATE_BUFFER_BIT : GL_MAP_INVALIDATE_RANGE_BIT)));
    else if (UInt8* buffer = static_cast<UInt8*>(reinterpret_cast<MapFunction>(ext->mapBufferOES)(GL_ARRAY_BUFFER, GL_WRITE_ONLY_OES)))
        mapped = buffer + info.offset;
    GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, 0);
    if (mapped == nullptr)
        return CpuCopyVBO::MapVertexStream(out, stream);
    out.buffer = mapped;
    out.channelMask = info.channelMask;
    out.stride = info.stride;
    out.vertexCount = GetCopyVertexCount();
    // Set by hand because this path does not go through the base class's MapVertexStream.
    m_StreamMapped[stream] = 1;
    m_StreamMappedGL[stream] = true;
    // The buffers hold the data now; the copy is not needed to draw.
    UnloadSourceVertices();
    return true;
}

// Ends a lock in one of two ways: a real mapping is unmapped, while a lock on the CPU copy still
// has to be uploaded.
void GLESVBO::UnmapStreamES2(int stream, bool wasLocked)
{
    if (m_StreamMappedGL[stream])
    {
        typedef GLboolean (*UnmapFunction)(GLenum);
        GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, CurrentVertexBuffer());
        reinterpret_cast<UnmapFunction>(gGLESExtensions->unmapBuffer)(GL_ARRAY_BUFFER);
        GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, 0);
        m_StreamMappedGL[stream] = false;
        return;
    }
    // A client-memory mesh needs no upload, since its draws read the copy that was just written.
    if (!wasLocked || GetCopy() == nullptr || m_UsesClientVertices)
        return;
    // With no buffer to patch, the full upload creates one and takes the written stream along with
    // the rest.
    if (CurrentVertexBuffer() == 0)
    {
        UploadVertices();
        return;
    }
    // The written stream reaches the buffer the draws now read.
    const StreamInfo& info = GetCopyStream(stream);
    GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, CurrentVertexBuffer());
    GLES_CALL(glBufferSubData)(GL_ARRAY_BUFFER, GLintptr(info.offset), GLsizeiptr(StreamBytes(stream)),
                               GetCopy() + info.offset);
    GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, 0);
    CountUpload(m_Device, true, StreamBytes(stream));
}

// On ES 3.0 the base class takes the lock first and points out at the CPU copy. If the pool buffer
// can be mapped, only the pointer in out is exchanged, so stride, count and mask stay as the base
// class filled them.
bool GLESVBO::MapVertexStream(VertexStreamData& out, int stream)
{
    if (!m_Device.IsGLES3())
        return MapStreamES2(out, stream);
    if (!CpuCopyVBO::MapVertexStream(out, stream))
        return false;
    const std::size_t bytes = StreamBytes(stream);
    // Chosen even if it will not be mapped, because UnmapVertexStream uploads into whatever slot
    // is current.
    DataBufferGLES30* buffer = NextStreamBuffer(stream, bytes, StreamKind(stream));
    // Drivers that map slowly write the CPU copy, which the unlock uploads.
    if (!gGraphicsCapsGLES.mapDynamicBuffers)
        return true;
    void* mapped = buffer->Map(0, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    // No error for the caller: out still points at the CPU copy, and the unlock uploads it.
    if (mapped == nullptr)
        return true;
    out.buffer = static_cast<UInt8*>(mapped);
    m_StreamMappedGL[stream] = true;
    return true;
}

void GLESVBO::UnmapVertexStream(int stream)
{
    if (stream < 0 || stream >= kMaxVertexStreams)
        return;
    // Must be asked before the base class ends the lock; afterwards an unlock without a lock could
    // not be told from a real one.
    const bool wasLocked = IsVertexStreamMapped(stream);
    CpuCopyVBO::UnmapVertexStream(stream);
    if (!m_Device.IsGLES3())
    {
        UnmapStreamES2(stream, wasLocked);
        return;
    }
    DataBufferGLES30* buffer = m_StreamData[stream][m_StreamCurrent[stream]];
    if (!wasLocked || buffer == nullptr)
        return;
    if (m_StreamMappedGL[stream])
        buffer->Unmap();
    else if (GetCopy() != nullptr)
    {
        buffer->Upload(StreamBytes(stream), GetCopy() + GetCopyStream(stream).offset);
        CountUpload(m_Device, true, StreamBytes(stream));
    }
    m_StreamMappedGL[stream] = false;
    buffer->NoteWrite();
}

// Gives the skinning pass a buffer for stream 0, which later draws read as the mesh's vertices.
// The mesh still owns the buffer, so the caller must not release it. An ordinary vertex buffer in
// the slot is exchanged, because its kind differs.
DataBufferGLES30* GLESVBO::TakeSkinningOutput(std::size_t bytes)
{
    DataBufferGLES30* output = NextStreamBuffer(0, bytes, kDataBufferTransformFeedback);
    // Nothing is uploaded here, and transform feedback can only write into storage that already
    // exists.
    output->EnsureStorage(bytes);
    output->NoteUse();
    output->NoteWrite();
    m_UsesClientVertices = false;
    return output;
}

// A pool buffer wins; otherwise every stream gets the one shared ES 2.0 buffer. 0 means there is
// no buffer to draw from.
unsigned GLESVBO::GetVertexBufferName(int stream) const
{
    if (stream < 0 || stream >= kMaxVertexStreams)
        return 0;
    const DataBufferGLES30* buffer = m_StreamData[stream][m_StreamCurrent[stream]];
    return buffer != nullptr ? buffer->GetName() : CurrentVertexBuffer();
}

int GLESVBO::GetBufferMemorySize() const
{
    // ES 2.0 reports no GPU memory for its meshes.
    if (!m_Device.IsGLES3())
        return 0;
    // What the GPU holds: every pool buffer of the streams (all three of a rotating one) and the indices.
    std::size_t bytes = m_IndexData != nullptr ? m_IndexData->GetSize() : 0;
    for (const auto& buffers : m_StreamData)
        for (const DataBufferGLES30* buffer : buffers)
            if (buffer != nullptr)
                bytes += buffer->GetSize();
    return int(bytes);
}

// Needed whenever a buffer named in a cached array goes away or the channel layout changes. Pass
// false after a context loss: the entries are then cleared without deleting the names.
void GLESVBO::ClearVertexArrays(bool deleteNames)
{
    for (VertexArrayEntry& entry : m_VertexArrays)
    {
        if (entry.vertexArray != 0 && deleteNames)
            GLES_CALL(glDeleteVertexArrays)(1, &entry.vertexArray);
        entry = VertexArrayEntry();
    }
    m_NextVertexArray = 0;
}

// A mesh with a CPU copy can be drawn even before it has a buffer, because Bind falls back to
// client pointers. Without the copy, one live buffer is enough.
bool GLESVBO::HasVertices() const
{
    // A mesh that gave up its copy when mapped has nothing to draw from once its buffers are lost.
    if (GetCopy() != nullptr && !m_UsesClientVertices)
        return true;
    if (m_UsesClientVertices)
        return GetCopy() != nullptr;
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
        if (GetVertexBufferName(stream) != 0)
            return true;
    return false;
}

// Marks the current buffer of each stream after a draw. NextStreamBuffer relies on this to move on
// instead of overwriting data the GPU may still read. On ES 2.0 the slots are empty and nothing
// happens.
void GLESVBO::NoteStreamsUsed()
{
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
        if (DataBufferGLES30* buffer = m_StreamData[stream][m_StreamCurrent[stream]])
            buffer->NoteUse();
}

// Sets up the attributes for one draw, from client memory, from the shared ES 2.0 buffer or from
// one buffer per stream. When it leaves m_VertexArrayBound true, the caller must bind vertex array
// 0 after drawing.
void GLESVBO::Bind(const ChannelBinding& binding)
{
    const UInt8* base = nullptr;
    const bool gles3 = m_Device.IsGLES3();
    unsigned buffers[kMaxVertexStreams] = {};
    bool anyBuffer = CurrentVertexBuffer() != 0;
    for (int stream = 0; stream < kMaxVertexStreams && gles3; ++stream)
    {
        buffers[stream] = GetVertexBufferName(stream);
        anyBuffer = anyBuffer || buffers[stream] != 0;
    }
    // ES 3.0 lands here too if no stream has a buffer yet. Client pointers are then set in the
    // default vertex array, as ES 3.0 does not allow them in any other.
    const bool client = m_UsesClientVertices || !anyBuffer;
    if (client)
        base = GetCopy();
    // ES 3.0 keeps the attribute set-up of each binding and set of stream buffers in a vertex array
    // object, unless texture-coordinate generation re-wires attributes per draw.
    const bool texGen = m_Device.TexGenNeedsPosition() || m_Device.TexGenNeedsNormal();
    m_VertexArrayBound = false;
    if (gles3 && !client && !texGen)
    {
        // On a hit the array already holds pointers, buffers and enabled slots, so no attribute
        // call is needed. All streams' names are compared, because a rotated stream needs an array
        // of its own.
        for (const VertexArrayEntry& entry : m_VertexArrays)
        {
            if (entry.vertexArray != 0 && entry.binding == binding &&
                std::equal(std::begin(buffers), std::end(buffers), entry.buffers))
            {
                GLES_CALL(glBindVertexArray)(entry.vertexArray);
                m_VertexArrayBound = true;
                return;
            }
        }
        // The slots are reused in turn. The array that was in this one is deleted before its name
        // is overwritten.
        VertexArrayEntry& slot = m_VertexArrays[m_NextVertexArray];
        m_NextVertexArray = (m_NextVertexArray + 1) % kVertexArrayCacheSize;
        if (slot.vertexArray != 0)
            GLES_CALL(glDeleteVertexArrays)(1, &slot.vertexArray);
        slot.binding = binding;
        std::copy(std::begin(buffers), std::end(buffers), slot.buffers);
        GLES_CALL(glGenVertexArrays)(1, &slot.vertexArray);
        GLES_CALL(glBindVertexArray)(slot.vertexArray);
        m_VertexArrayBound = true;
    }
    // Client pointers need 0 bound here, or GL would take them as offsets. For ES 3.0 streams,
    // SetVertexAttributes binds each buffer itself.
    GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, client || gles3 ? 0 : CurrentVertexBuffer());
    AttributeSource sources[kShaderChannelCount];
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
    {
        const ChannelInfo& info = m_Channels[channel];
        // A stream number out of range is read as stream 0, which keeps both array lookups within
        // bounds.
        const int streamIndex = info.stream < kMaxVertexStreams ? info.stream : 0;
        const StreamInfo& stream = GetCopyStream(streamIndex);
        // ES 3.0 buffers hold one stream each: offsets start at the stream.
        const bool ownBuffer = gles3 && !client;
        // For a stream at offset 1200 and a channel at 12, the shared ES 2.0 buffer needs 1212,
        // while a stream's own buffer needs 12.
        sources[channel] = SourceOf(info, ownBuffer ? nullptr : base + stream.offset, stream.stride, gles3);
        if (ownBuffer)
            sources[channel].buffer = buffers[streamIndex];
    }
    if (m_VertexArrayBound)
    {
        // A fresh vertex array starts with every attribute off: the device's mask is not its state.
        const UInt32 saved = m_Device.GetState().enabledAttributes;
        m_Device.GetState().enabledAttributes = 0;
        m_Device.SetVertexAttributes(binding, sources);
        // The mask describes the default vertex array, which is current again once the draw has
        // unbound this one.
        m_Device.GetState().enabledAttributes = saved;
    }
    else
        m_Device.SetVertexAttributes(binding, sources);
}

// Draws with indices that are not in the mesh's own index buffer: those of a caller, converted
// quads, or small dynamic ones. They come from a ring buffer, a temporary pool buffer or client
// memory, in that order of choice.
void GLESVBO::DrawIndices(const ChannelBinding& binding, const UInt16* indices, UInt32 count, MeshTopology topology,
                          UInt32 vertexCount, bool throughRing)
{
    if (indices == nullptr || count == 0 || !HasVertices())
        return;
    // Declared outside the branch because an ES 2.0 draw may read the converted indices directly
    // from this vector.
    std::vector<UInt16> triangles;
    if (topology == kPrimitiveQuads)
    {
        // Six indices for four: 8 quad indices become 12. Left-over indices that do not make a
        // full quad are dropped, so 10 also gives 12.
        triangles.resize(std::size_t(count / 4) * 6);
        QuadsToTriangleIndices(triangles.data(), int(triangles.size() * sizeof(UInt16)), indices, int(count / 4));
        indices = triangles.data();
        count = UInt32(triangles.size());
    }
    // ES 2.0 copies the indices into the next buffer of the transient index rings, so the draw
    // reads a GL buffer the GPU is not still reading.
    unsigned ringBuffer = 0;
    // Returns 0 while a transient chunk is open, and the draw then uses client memory instead.
    if (!m_Device.IsGLES3() && throughRing)
        ringBuffer = static_cast<GLESDynamicVBO&>(m_Device.GetDynamicVBO()).SubmitIndices(indices, count);
    Bind(binding);
    DataBufferGLES30* temporary = nullptr;
    const void* at = indices;
    if (ringBuffer != 0)
    {
        GLES_CALL(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, ringBuffer);
        at = nullptr;
    }
    else if (m_Device.IsGLES3())
    {
        temporary = DataBufferPoolGLES30::Get().Acquire(count * sizeof(UInt16), kDataBufferDynamicIndex);
        temporary->Upload(count * sizeof(UInt16), indices);
        GLES_CALL(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, temporary->GetName());
        at = nullptr;
    }
    else
        GLES_CALL(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, 0);
    m_Device.DrawPrepared(binding, topology, PrimitiveOf(topology), int(count), at, int(vertexCount));
    // The index buffer binding belongs to the bound vertex array, so the array is unbound first
    // and the next call clears the binding of the default one.
    if (m_VertexArrayBound)
        GLES_CALL(glBindVertexArray)(0);
    GLES_CALL(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, 0);
    if (temporary != nullptr)
    {
        // Noted before it is released, so the pool gets the buffer back with its use on record.
        temporary->NoteUse();
        DataBufferPoolGLES30::Get().Release(temporary);
    }
    NoteStreamsUsed();
}

void GLESVBO::DrawVBO(const ChannelBinding& binding, UInt32 firstIndexByte, UInt32 indexCount, MeshTopology topology,
                      UInt32, UInt32 vertexCount)
{
    // The offset arrives in bytes: 600 is index 300. The draw below turns it back into bytes.
    const std::size_t first = firstIndexByte / sizeof(UInt16);
    // Indices past what the mesh gave are never read.
    if (first >= m_Indices.size() || indexCount == 0 || !HasVertices())
        return;
    // With 1000 indices, a start of 900 and a count of 300, 100 are drawn.
    indexCount = UInt32(std::min<std::size_t>(indexCount, m_Indices.size() - first));
    // Quads never use the mesh's index buffer, which holds them as four indices each, a form ES
    // cannot draw.
    const bool fromBuffer = topology != kPrimitiveQuads && !m_UsesClientIndices && (m_IndexBuffer != 0 || m_IndexData != nullptr);
    if (!fromBuffer)
    {
        // Quads are converted on the CPU; tiled GPUs draw them from client memory.
        const bool ring = topology == kPrimitiveQuads && !gGraphicsCapsGLES.clientMemoryDynamicData;
        DrawIndices(binding, m_Indices.data() + first, indexCount, topology, vertexCount, ring);
        return;
    }
    Bind(binding);
    GLES_CALL(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, m_IndexData != nullptr ? m_IndexData->GetName() : m_IndexBuffer);
    m_Device.DrawPrepared(binding, topology, PrimitiveOf(topology), int(indexCount),
                          reinterpret_cast<const void*>(first * sizeof(UInt16)), int(vertexCount));
    if (m_VertexArrayBound)
        GLES_CALL(glBindVertexArray)(0);
    GLES_CALL(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, 0);
    if (m_IndexData != nullptr)
        m_IndexData->NoteUse();
    NoteStreamsUsed();
}

void GLESVBO::DrawCustomIndexed(const ChannelBinding& binding, const UInt16* indices, UInt32 indexCount,
                                MeshTopology topology, UInt32, UInt32, UInt32 vertexCount)
{
    DrawIndices(binding, indices, indexCount, topology, vertexCount, !gGraphicsCapsGLES.clientMemoryDynamicIndices);
}

// Buffer rings ------------------------------------------------------------------------------------

StreamBufferRingGLES20::StreamBufferRingGLES20(unsigned target, int count, std::size_t initialSize)
    : m_Target(target), m_Names(std::size_t(count)), m_Sizes(std::size_t(count), RoundUp(initialSize, 8)),
      m_Shadow(RoundUp(initialSize, 8))
{
    // Each buffer gets its full storage now. Size and shadow start equal, rounded up to 8 bytes.
    GLES_CALL(glGenBuffers)(GLsizei(count), m_Names.data());
    for (std::size_t i = 0; i < m_Names.size(); ++i)
        Fill(i, m_Sizes[i]);
}

StreamBufferRingGLES20::~StreamBufferRingGLES20()
{
    GLES_CALL(glDeleteBuffers)(GLsizei(m_Names.size()), m_Names.data());
}

// Allocates first and then copies at most what the shadow holds. The two sizes can differ, since
// the shadow grows at once and each buffer only when its turn comes.
void StreamBufferRingGLES20::Fill(std::size_t index, std::size_t size)
{
    GLES_CALL(glBindBuffer)(m_Target, m_Names[index]);
    GLES_CALL(glBufferData)(m_Target, GLsizeiptr(size), nullptr, GL_STREAM_DRAW);
    GLES_CALL(glBufferSubData)(m_Target, 0, GLsizeiptr(std::min(size, m_Shadow.size())), m_Shadow.data());
    GLES_CALL(glBindBuffer)(m_Target, 0);
}

// Hands out the CPU shadow; nothing reaches GL before Submit. The pointer stays good until a later
// Reserve has to grow the shadow, and old contents are not kept.
UInt8* StreamBufferRingGLES20::Reserve(std::size_t bytes)
{
    bytes = RoundUp(bytes, 8);
    if (m_Shadow.size() < bytes)
    {
        // Clearing first spares resize from copying the old contents into the new memory.
        m_Shadow.clear();
        m_Shadow.resize(bytes);
    }
    return m_Shadow.data();
}

// Copies the shadow into the next buffer and returns its name. With 32 buffers, one is written
// again only after 31 other submits, which gives the GPU time to finish with it.
unsigned StreamBufferRingGLES20::Submit(std::size_t bytes)
{
    bytes = std::min(bytes, m_Shadow.size());
    m_Submitted = m_Current;
    m_Current = (m_Current + 1) % int(m_Names.size());
    const std::size_t index = std::size_t(m_Submitted);
    GLES_CALL(glBindBuffer)(m_Target, m_Names[index]);
    // Only this buffer grows. The others keep their size until a large submit reaches them.
    if (m_Sizes[index] < bytes)
    {
        GLES_CALL(glBufferData)(m_Target, GLsizeiptr(bytes), m_Shadow.data(), GL_STREAM_DRAW);
        m_Sizes[index] = bytes;
    }
    else
        GLES_CALL(glBufferSubData)(m_Target, 0, GLsizeiptr(bytes), m_Shadow.data());
    GLES_CALL(glBindBuffer)(m_Target, 0);
    return m_Names[index];
}

// For a new context: fresh names overwrite the old ones without a delete, and each buffer gets the
// size it had before.
void StreamBufferRingGLES20::Recreate()
{
    GLES_CALL(glGenBuffers)(GLsizei(m_Names.size()), m_Names.data());
    for (std::size_t i = 0; i < m_Names.size(); ++i)
        Fill(i, m_Sizes[i]);
}

// Transient geometry -------------------------------------------------------------------------------

GLESDynamicVBO::GLESDynamicVBO(GLESGfxDevice& device) : m_Device(device)
{
    // On ES 3.0 the scratch starts empty and grows in GetChunk; buffers come from the pool.
    if (device.IsGLES3())
        return;
    // Tiled GPUs draw transient data from CPU scratch; the rings serve the other GPUs' chunks and
    // every GPU's mesh index draws but Mali's, which read client memory too.
    if (gGraphicsCapsGLES.clientMemoryDynamicData)
    {
        m_Vertices.resize(kInitialVertexScratchES2);
        m_Indices.resize(kInitialIndexScratchES2 / sizeof(UInt16));
    }
    if (!gGraphicsCapsGLES.clientMemoryDynamicIndices)
        MakeRings();
}

// Buffers of a chunk that was never drawn are unmapped and handed back first.
GLESDynamicVBO::~GLESDynamicVBO()
{
    ReleaseChunkBuffers();
    if (m_QuadIndexBuffer != 0)
        GLES_CALL(glDeleteBuffers)(1, &m_QuadIndexBuffer);
    if (m_QuadIndexData != nullptr)
        DataBufferPoolGLES30::Get().Release(m_QuadIndexData);
}

// Hands the chunk's pool buffers back, undrawn or after their draw. The mapped flags are cleared
// along with the pointers, so calling it again does nothing.
void GLESDynamicVBO::ReleaseChunkBuffers()
{
    if (m_VertexMapped && m_VertexData != nullptr)
        m_VertexData->Unmap();
    if (m_IndexMapped && m_IndexData != nullptr)
        m_IndexData->Unmap();
    m_VertexMapped = m_IndexMapped = false;
    for (DataBufferGLES30** buffer : {&m_VertexData, &m_IndexData})
    {
        if (*buffer == nullptr)
            continue;
        (*buffer)->NoteUse();
        DataBufferPoolGLES30::Get().Release(*buffer);
        *buffer = nullptr;
    }
}

bool GLESDynamicVBO::UsesRings() const
{
    return !m_Device.IsGLES3() && !gGraphicsCapsGLES.clientMemoryDynamicData;
}

// With 8096-byte small and 32768-byte large vertex buffers, a request over 16192 bytes takes the
// large ring. Once the small ones reach 8192, twice that is half the large size and smaller
// requests move over too.
StreamBufferRingGLES20* GLESDynamicVBO::ChooseRing(int small, std::size_t bytes) const
{
    const StreamBufferRingGLES20* smallRing = m_Rings[small].get();
    // Counts on the index rings lying as far apart in m_Rings as the vertex rings do.
    const StreamBufferRingGLES20* largeRing = m_Rings[small + (kLargeVertexRing - kSmallVertexRing)].get();
    // The large ring once the request, or what the small buffers have grown to, is large.
    const std::size_t twiceSmall = 2 * smallRing->GetCurrentSize();
    if (largeRing != nullptr && (twiceSmall < bytes || twiceSmall >= largeRing->GetCurrentSize() / 2))
        return m_Rings[small + (kLargeVertexRing - kSmallVertexRing)].get();
    return m_Rings[small].get();
}

void GLESDynamicVBO::MakeRings()
{
    // All four rings are made together, so testing one is enough.
    if (m_Rings[kSmallVertexRing] != nullptr)
        return;
    m_Rings[kSmallVertexRing].reset(new StreamBufferRingGLES20(GL_ARRAY_BUFFER, 32, 8096));
    m_Rings[kSmallIndexRing].reset(new StreamBufferRingGLES20(GL_ELEMENT_ARRAY_BUFFER, 16, 4096));
    m_Rings[kLargeVertexRing].reset(new StreamBufferRingGLES20(GL_ARRAY_BUFFER, 32, 32768));
    m_Rings[kLargeIndexRing].reset(new StreamBufferRingGLES20(GL_ELEMENT_ARRAY_BUFFER, 32, 16384));
}

// Copies the indices through the ring's shadow and returns the buffer to bind. 0 tells the caller
// to find another way, here by drawing from its own memory.
unsigned GLESDynamicVBO::SubmitIndices(const UInt16* indices, std::size_t count)
{
    // Never into the shadow of a chunk still being written.
    if (m_Device.IsGLES3() || m_ChunkOpen || indices == nullptr || count == 0)
        return 0;
    MakeRings();
    const std::size_t bytes = count * sizeof(UInt16);
    StreamBufferRingGLES20* ring = ChooseRing(kSmallIndexRing, RoundUp(bytes, kChunkGranularityES2));
    // Reserves in steps of 1024 bytes but submits only what is used: 300 indices reserve 1024
    // bytes and upload 600.
    std::memcpy(ring->Reserve(RoundUp(bytes, kChunkGranularityES2)), indices, bytes);
    return ring->Submit(bytes);
}

// First of three steps: GetChunk hands out memory, ReleaseChunk takes the counts written, and
// DrawChunk draws. The memory is a ring's shadow, the scratch vectors or a mapped pool buffer, and
// m_VertexRing, m_VertexMapped and m_IndexMapped record which for the later steps.
bool GLESDynamicVBO::GetChunk(UInt32 channelMask, UInt32 maxVertices, UInt32 maxIndices, int kind, void** outVertices,
                              void** outIndices)
{
    m_ChunkOpen = true;
    m_ChannelMask = channelMask;
    m_PrimitiveKind = kind;
    m_VertexStride = UInt32(GetDefaultVertexStride(channelMask));
    const bool indexed = DynamicChunkKindUsesIndices(kind) && maxIndices != 0;
    const bool gles3 = m_Device.IsGLES3();
    const std::size_t granularity = gles3 ? kChunkGranularityES3 : kChunkGranularityES2;
    // With a stride of 24, 100 vertices need 2400 bytes. ES 2.0 rounds that to 3072, room for 128
    // vertices, and ES 3.0 to 2432, room for 101. A request for 0 vertices gets room for 8.
    const std::size_t vertexBytes = RoundUp(std::size_t(m_VertexStride) * (maxVertices != 0 ? maxVertices : 8), granularity);
    const std::size_t indexBytes = indexed ? RoundUp(std::size_t(maxIndices) * sizeof(UInt16), granularity) : 0;
    m_VertexCapacity = m_VertexStride != 0 ? vertexBytes / m_VertexStride : 0;
    m_IndexCapacity = indexed ? maxIndices : 0;
    m_VertexRing = m_IndexRing = nullptr;
    if (UsesRings())
    {
        MakeRings();
        m_VertexRing = ChooseRing(kSmallVertexRing, vertexBytes);
        m_ChunkVertices = m_VertexRing->Reserve(vertexBytes);
        m_ChunkIndices = nullptr;
        if (indexed)
        {
            m_IndexRing = ChooseRing(kSmallIndexRing, indexBytes);
            m_ChunkIndices = reinterpret_cast<UInt16*>(m_IndexRing->Reserve(indexBytes));
        }
    }
    else
    {
        // ES 3.0 prepares the scratch as well, so a chunk that is small or cannot be mapped has
        // memory to go to.
        if (m_Vertices.size() < vertexBytes)
        {
            m_Vertices.clear();
            m_Vertices.resize(vertexBytes);
        }
        if (m_Indices.size() < indexBytes / sizeof(UInt16))
        {
            m_Indices.clear();
            m_Indices.resize(indexBytes / sizeof(UInt16));
        }
        m_ChunkVertices = m_Vertices.data();
        m_ChunkIndices = indexed ? m_Indices.data() : nullptr;
    }
    if (gles3)
    {
        // Buffers of a chunk that was never drawn go back first.
        ReleaseChunkBuffers();
        // Large chunks are written straight into a mapped pool buffer where mapping is fast.
        if (gGraphicsCapsGLES.mapDynamicBuffers)
        {
            // With explicit flushing GL only takes over the ranges that are flushed, so
            // ReleaseChunk must flush what was written before it unmaps.
            const GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT | GL_MAP_FLUSH_EXPLICIT_BIT;
            if (vertexBytes >= kClientMemoryLimit)
            {
                m_VertexData = DataBufferPoolGLES30::Get().Acquire(vertexBytes, kDataBufferDynamicVertex);
                if (void* mapped = m_VertexData->Map(0, vertexBytes, access))
                {
                    m_ChunkVertices = static_cast<UInt8*>(mapped);
                    m_VertexMapped = true;
                }
                else
                {
                    // The scratch takes the chunk; the release copies it into a buffer.
                    DataBufferPoolGLES30::Get().Release(m_VertexData);
                    m_VertexData = nullptr;
                }
            }
            // indexBytes is 0 for a chunk without indices, so no index buffer is taken for it.
            if (indexBytes >= kClientMemoryLimit)
            {
                m_IndexData = DataBufferPoolGLES30::Get().Acquire(indexBytes, kDataBufferDynamicIndex);
                if (void* mapped = m_IndexData->Map(0, indexBytes, access))
                {
                    m_ChunkIndices = static_cast<UInt16*>(mapped);
                    m_IndexMapped = true;
                }
                else
                {
                    DataBufferPoolGLES30::Get().Release(m_IndexData);
                    m_IndexData = nullptr;
                }
            }
        }
    }
    if (outVertices != nullptr)
        *outVertices = m_ChunkVertices;
    if (outIndices != nullptr)
        *outIndices = m_ChunkIndices;
    return true;
}

// Closes the chunk and brings its data to where DrawChunk looks: pool buffer, ring buffer or, with
// neither, the memory it was written to.
void GLESDynamicVBO::ReleaseChunk(UInt32 verticesWritten, UInt32 indicesWritten)
{
    m_ChunkOpen = false;
    // The counts come from the caller. Limiting them to the capacities from GetChunk keeps the
    // uploads within the memory handed out.
    verticesWritten = UInt32(std::min<std::size_t>(verticesWritten, m_VertexCapacity));
    indicesWritten = UInt32(std::min<std::size_t>(indicesWritten, m_IndexCapacity));
    ReleaseChunkCounts(verticesWritten, indicesWritten);
    const std::size_t vertexBytes = std::size_t(m_LastVertexCount) * m_VertexStride;
    const std::size_t indexBytes = std::size_t(m_LastIndexCount) * sizeof(UInt16);
    m_SubmittedVertexBuffer = m_SubmittedIndexBuffer = 0;
    if (m_Device.IsGLES3())
    {
        const struct
        {
            DataBufferGLES30* buffer;
            // A reference, so clearing it in the loop below resets the member itself.
            bool& mapped;
            std::size_t bytes;
        } mappings[] = {{m_VertexData, m_VertexMapped, vertexBytes}, {m_IndexData, m_IndexMapped, indexBytes}};
        for (const auto& m : mappings)
        {
            if (!m.mapped || m.buffer == nullptr)
                continue;
            // Only the written part is flushed: 1500 bytes round up to 1536, and never past the
            // end of the buffer.
            if (m.bytes != 0)
                m.buffer->FlushMapped(0, std::min(RoundUp(m.bytes, kChunkGranularityES3), m.buffer->GetSize()));
            // GL refuses to draw from a buffer that is still mapped.
            m.buffer->Unmap();
            m.mapped = false;
        }
        // A buffer whose chunk wrote nothing is not drawn from.
        if (vertexBytes == 0)
        {
            ReleaseChunkBuffers();
            return;
        }
        if (indexBytes == 0 && m_IndexData != nullptr)
        {
            DataBufferPoolGLES30::Get().Release(m_IndexData);
            m_IndexData = nullptr;
        }
        // Small chunks are drawn from client memory; unmapped large ones are copied into a pool buffer.
        if (m_VertexData == nullptr && vertexBytes >= kClientMemoryLimit)
        {
            m_VertexData = DataBufferPoolGLES30::Get().Acquire(vertexBytes, kDataBufferDynamicVertex);
            m_VertexData->Upload(vertexBytes, m_ChunkVertices);
        }
        if (m_IndexData == nullptr && indexBytes >= kClientMemoryLimit)
        {
            m_IndexData = DataBufferPoolGLES30::Get().Acquire(indexBytes, kDataBufferDynamicIndex);
            m_IndexData->Upload(indexBytes, m_ChunkIndices);
        }
        return;
    }
    // Without a ring both submitted names stay 0, and DrawChunk reads the scratch vectors.
    if (m_VertexRing == nullptr)
        return;
    m_SubmittedVertexBuffer = m_VertexRing->Submit(vertexBytes);
    if (m_IndexRing != nullptr && indexBytes != 0)
        m_SubmittedIndexBuffer = m_IndexRing->Submit(indexBytes);
}

// Leaves an index buffer bound that splits each quad into two triangles. The first quad gives 1,
// 2, 0 and 2, 3, 0, and each further one adds 4 to these.
void GLESDynamicVBO::BindQuadIndices(int quads)
{
    if (!m_Device.IsGLES3())
    {
        // Built once for the largest number of quads and then kept, so the quads argument plays no
        // part on ES 2.0.
        if (m_QuadIndexBuffer == 0)
        {
            std::vector<UInt16> indices(std::size_t(kDynamicQuadsES2) * 6);
            for (int q = 0; q < kDynamicQuadsES2; ++q)
            {
                const UInt16 first = UInt16(q * 4);
                UInt16* at = &indices[std::size_t(q) * 6];
                at[0] = UInt16(first + 1), at[1] = UInt16(first + 2), at[2] = first;
                at[3] = UInt16(first + 2), at[4] = UInt16(first + 3), at[5] = first;
            }
            GLES_CALL(glGenBuffers)(1, &m_QuadIndexBuffer);
            GLES_CALL(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, m_QuadIndexBuffer);
            GLES_CALL(glBufferData)(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(UInt16)), indices.data(),
                                    GL_STATIC_DRAW);
        }
        GLES_CALL(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, m_QuadIndexBuffer);
        return;
    }
    if (m_QuadIndexData == nullptr || m_QuadCount < quads || m_QuadIndexData->IsUsedRecently())
    {
        if (m_QuadIndexData != nullptr)
            DataBufferPoolGLES30::Get().Release(m_QuadIndexData);
        // The count never shrinks here: after a request for 200 quads, one for 50 still builds
        // 200.
        m_QuadCount = std::max(quads, m_QuadCount);
        std::vector<UInt16> indices(std::size_t(m_QuadCount) * 6);
        for (int q = 0; q < m_QuadCount; ++q)
        {
            const UInt16 first = UInt16(q * 4);
            UInt16* at = &indices[std::size_t(q) * 6];
            at[0] = UInt16(first + 1), at[1] = UInt16(first + 2), at[2] = first;
            at[3] = UInt16(first + 2), at[4] = UInt16(first + 3), at[5] = first;
        }
        m_QuadIndexData = DataBufferPoolGLES30::Get().Acquire(indices.size() * sizeof(UInt16), kDataBufferStaticVertex);
        m_QuadIndexData->Upload(indices.size() * sizeof(UInt16), indices.data());
    }
    GLES_CALL(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, m_QuadIndexData->GetName());
    m_QuadIndexData->NoteUse();
}

// Draws the chunk last closed by ReleaseChunk. Vertices and indices are placed separately, so a
// large vertex part may sit in a buffer while a few indices come from client memory.
void GLESDynamicVBO::DrawChunk(const ChannelBinding& binding)
{
    const int vertices = int(m_LastVertexCount);
    if (vertices == 0)
        return;
    const UInt8* base = m_ChunkVertices;
    // At most one of the two is set: pool buffers belong to ES 3.0, ring names to ES 2.0. 0 means
    // client memory, and base then stays a real pointer.
    const unsigned vertexBuffer = m_VertexData != nullptr ? m_VertexData->GetName() : m_SubmittedVertexBuffer;
    GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, vertexBuffer);
    if (vertexBuffer != 0)
        base = nullptr;
    // The chunk's channels one after another in channel order, in their default formats.
    AttributeSource sources[kShaderChannelCount];
    // Channels missing from the mask take no room: if the first one present takes 12 bytes, the
    // next present one starts at 12.
    int offset = 0;
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
    {
        if (!(m_ChannelMask & (1u << channel)))
            continue;
        ChannelInfo info{0, UInt8(offset), UInt8(GetDefaultChannelFormat(channel)), UInt8(GetDefaultChannelDimension(channel))};
        sources[channel] = SourceOf(info, base, int(m_VertexStride), m_Device.IsGLES3());
        offset += GetDefaultChannelByteSize(channel);
    }
    m_Device.SetVertexAttributes(binding, sources);
    const unsigned indexBuffer = m_IndexData != nullptr ? m_IndexData->GetName() : m_SubmittedIndexBuffer;
    // Null is the offset 0 into the bound index buffer; otherwise GL gets the address of the
    // indices.
    const UInt8* indices = indexBuffer != 0 ? nullptr : reinterpret_cast<const UInt8*>(m_ChunkIndices);
    GLES_CALL(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    switch (m_PrimitiveKind)
    {
        case kDrawTriangleStrip:
            m_Device.DrawPrepared(binding, kPrimitiveTriangleStripDeprecated, GL_TRIANGLE_STRIP, vertices,
                                  reinterpret_cast<const void*>(-1), vertices);
            break;
        case kDrawQuads:
            // Replaces the index buffer bound above, as this kind has no indices of its own.
            BindQuadIndices(vertices / 4);
            // 8 vertices are 2 quads and 12 indices. The formula counts on whole quads, four
            // vertices each.
            m_Device.DrawPrepared(binding, kPrimitiveQuads, GL_TRIANGLES, vertices / 2 * 3, nullptr, vertices);
            break;
        default:
        {
            static const int kTopologies[] = {kPrimitiveTriangles, kPrimitiveTriangleStripDeprecated, kPrimitiveQuads,
                                              kPrimitiveTriangleStripDeprecated, kPrimitiveLines, kPrimitivePoints,
                                              kPrimitiveTriangles};
            // Clamped so that a kind outside 0 to 6 cannot read past the table.
            const int topology = kTopologies[std::clamp(m_PrimitiveKind, 0, 6)];
            // These kinds need indices, so a chunk that wrote none draws nothing.
            if (m_LastIndexCount > 0)
                m_Device.DrawPrepared(binding, topology, PrimitiveOf(topology), int(m_LastIndexCount), indices, vertices);
            break;
        }
    }
    // Unbound because later draws may pass client pointers, which GL would take as offsets into
    // these buffers.
    GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, 0);
    GLES_CALL(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, 0);
    if (m_Device.IsGLES3())
        ReleaseChunkBuffers();
}

// Runs after a context loss, so nothing is unmapped, deleted in GL or handed to the pool. The
// rings are refilled at once, while the quad indices are built again at the next quad draw.
void GLESDynamicVBO::Recreate()
{
    for (std::unique_ptr<StreamBufferRingGLES20>& ring : m_Rings)
        if (ring != nullptr)
            ring->Recreate();
    m_QuadIndexBuffer = 0;
    if (m_QuadIndexData != nullptr)
    {
        m_QuadIndexData->Forget();
        delete m_QuadIndexData;
        m_QuadIndexData = nullptr;
        m_QuadCount = 0;
    }
    m_VertexMapped = m_IndexMapped = false;
    for (DataBufferGLES30** buffer : {&m_VertexData, &m_IndexData})
    {
        if (*buffer != nullptr)
        {
            (*buffer)->Forget();
            delete *buffer;
            *buffer = nullptr;
        }
    }
    // The rings have new names now, so the ones noted for the last chunk must not be bound any
    // more.
    m_SubmittedVertexBuffer = m_SubmittedIndexBuffer = 0;
}

// Device slots -------------------------------------------------------------------------------------

VBO* GLESGfxDevice::CreateVBO()
{
    // Built in memory taken under kMemGfxDevice, so it must be freed through DeleteVBO, which uses
    // the same label, and not with a plain delete.
    void* storage = AllocateWithLabel(sizeof(GLESVBO), alignof(GLESVBO), kMemGfxDevice, 0, __FILE__, __LINE__);
    GLESVBO* vbo = new (storage) GLESVBO(*this);
    RegisterVBO(vbo);
    return vbo;
}

void GLESGfxDevice::DeleteVBO(VBO* vbo)
{
    if (vbo == nullptr)
        return;
    // Taken out of its list while the object still exists.
    vbo->Unlink();
    DeleteWithLabel(vbo, kMemGfxDevice);
}

// Made on first use and then kept. DrawIndices casts the result to GLESDynamicVBO, so what is
// created here has to be of that type.
DynamicVBO& GLESGfxDevice::GetDynamicVBO()
{
    if (m_DynamicVBO == nullptr)
        m_DynamicVBO = new GLESDynamicVBO(*this);
    return *m_DynamicVBO;
}
