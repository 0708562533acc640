/*
 * Feeds mesh buffers and transient geometry to desktop OpenGL and issues the draws. A mesh draw
 * points GL at offsets inside the object's own buffer, a chunk draw at addresses in client memory.
 * Both clear the set of bound targets, bind one array per used target, apply the enables, let the
 * device prepare its state and then draw, in that order. The file-level caches mirror the state of
 * one GL context, so a change of buffer binding, array enable or client texture unit made
 * elsewhere must be followed by a reset here.
 */
#include "Runtime/GfxDevice/OpenGL/GLVertexBuffers.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGL/GLDispatch.h"
#include "Runtime/GfxDevice/OpenGL/GLGfxDevice.h"
#include "Runtime/Meshes/VertexData.h"

#include <algorithm>
#include <cstring>

namespace
{
// A bind of the name already held here is skipped, so a stale value would leave later uploads and
// draws working on another buffer.
unsigned g_ArrayBuffer = 0;
unsigned g_ElementBuffer = 0;

// The 16 attributes start at target 13, so 13 + 16 = 29 ends the range, and each target fits as
// one bit of a UInt32 mask.
enum { kTargetCount = 29, kFirstTexCoordTarget = 5, kFirstAttributeTarget = 13, kAttributeCount = 16 };
// Compared directly with ChannelInfo::format. The first three map to a GL type in ChannelArrayFor;
// kFormatByte has to be converted to floats first.
enum { kFormatFloat = 0, kFormatHalf = 1, kFormatColor = 2, kFormatByte = 3 };

// Which arrays are enabled: client states (position, colour, normal), texture-coordinate units and
// generic attributes, as target bits; and the targets bound for the draw being set up.
UInt32 g_EnabledTargets = 0;
UInt32 g_BoundTargets = 0;
// -1 equals no unit, so after a reset the next selection is sent instead of being taken for a
// repeat.
int g_ClientActiveUnit = -1;

// The 0 returned for other targets is only a placeholder: SetTargetEnabled replaces it for texture
// coordinates and never asks for attributes.
GLenum ClientStateOf(int target)
{
    switch (target)
    {
        case 1: return GL_VERTEX_ARRAY;
        case 2: return GL_COLOR_ARRAY;
        case 3: return GL_NORMAL_ARRAY;
        default: return 0;
    }
}

// glTexCoordPointer and the GL_TEXTURE_COORD_ARRAY enable act on the active client unit, so this
// has to run before either. With a single unit there is nothing to select.
void SelectClientUnit(int unit)
{
    if (gGraphicsCaps.maxTexCoords > 1 && g_ClientActiveUnit != unit)
    {
        gl::glClientActiveTextureARB(GL_TEXTURE0 + unit);
        g_ClientActiveUnit = unit;
    }
}

// Changes GL and the mask bit together, because ApplyEnabledArrays works from the difference
// between masks. Target 4 has no array state; BindVertexTarget turns it away before its bit can
// reach this point.
void SetTargetEnabled(int target, bool enable)
{
    if (target >= kFirstAttributeTarget)
    {
        const GLuint index = static_cast<GLuint>(target - kFirstAttributeTarget);
        if (enable)
            gl::glEnableVertexAttribArrayARB(index);
        else
            gl::glDisableVertexAttribArrayARB(index);
    }
    else
    {
        GLenum state = ClientStateOf(target);
        if (target >= kFirstTexCoordTarget)
        {
            // The unit must be current before the enable below: target 7, for example, switches
            // the coordinate array of unit 2.
            SelectClientUnit(target - kFirstTexCoordTarget);
            state = GL_TEXTURE_COORD_ARRAY;
        }
        if (enable)
            gl::glEnableClientState(state);
        else
            gl::glDisableClientState(state);
    }
    if (enable)
        g_EnabledTargets |= 1u << target;
    else
        g_EnabledTargets &= ~(1u << target);
}

// Targets refused here are never marked as bound, so their arrays end up disabled rather than
// failing in GL.
bool TargetUsable(int target)
{
    // The driver's limit counts up to 16. With 8 attributes, targets 13-20 pass and 21-28 are
    // refused.
    if (target >= kFirstAttributeTarget)
        return target - kFirstAttributeTarget < std::min(gGraphicsCaps.gl.glMaxVertexAttribs, int(kAttributeCount));
    return target != 4;
}

// Adds one draw call per invocation, however many GL calls carried it, and nothing when there is
// no device or it isn't collecting.
void CountDraw(int primitives, int vertices)
{
    GLGfxDevice* device = GetRealGLGfxDevice();
    if (device == nullptr)
        return;
    GfxDeviceStats& stats = device->GetFrameStats();
    if (!stats.collecting)
        return;
    ++stats.drawCalls;
    stats.primitives += primitives;
    stats.vertices += vertices;
}

// Mapping a vertex stream counts as an upload too, with the mapped length as its bytes.
void CountUpload(bool vertices, int bytes)
{
    GLGfxDevice* device = GetRealGLGfxDevice();
    if (device == nullptr || !device->GetFrameStats().collecting)
        return;
    GfxDeviceStats& stats = device->GetFrameStats();
    if (vertices)
    {
        ++stats.vertexBufferUploads;
        stats.vertexBufferUploadBytes += bytes;
    }
    else
    {
        ++stats.indexBufferUploads;
        stats.indexBufferUploadBytes += bytes;
    }
}

// Comes after the arrays are set and right before the draw call in both draw paths. Without a
// device the draw uses GL's state as it stands.
void PrepareForDraw()
{
    if (GLGfxDevice* device = GetRealGLGfxDevice())
        device->PrepareForDraw(false);
}
} // namespace

// Pointer calls, uploads and mapping all act on whatever is bound to this target, so they come
// after this call. The cache is written only together with the GL call.
void BindArrayBuffer(unsigned buffer)
{
    if (g_ArrayBuffer == buffer)
        return;
    gl::glBindBufferARB(GL_ARRAY_BUFFER_ARB, buffer);
    g_ArrayBuffer = buffer;
}

void BindElementArrayBuffer(unsigned buffer)
{
    if (g_ElementBuffer == buffer)
        return;
    gl::glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, buffer);
    g_ElementBuffer = buffer;
}

// Sends both binds without consulting the cache, so the result holds even if the cache had lost
// track. With 0 bound, GL reads array and index pointers as client addresses.
void UnbindVertexBuffers()
{
    gl::glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    gl::glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    g_ArrayBuffer = 0;
    g_ElementBuffer = 0;
}

void ForgetDeletedBuffer(unsigned buffer)
{
    // GL unbinds a deleted buffer itself; the cache must not believe it is still bound (a new
    // buffer may get the same name).
    if (g_ArrayBuffer == buffer)
        g_ArrayBuffer = 0;
    // Checked separately from the array target, since one name may be bound to both.
    if (g_ElementBuffer == buffer)
        g_ElementBuffer = 0;
}

unsigned GetBoundArrayBuffer()
{
    return g_ArrayBuffer;
}

unsigned GetBoundElementArrayBuffer()
{
    return g_ElementBuffer;
}

// Only the records change; no GL call is made. That fits a fresh context, where arrays are off and
// buffer 0 is bound. In a context with arrays still enabled, they would stay on unnoticed.
void ResetEnabledArrays()
{
    g_EnabledTargets = 0;
    g_BoundTargets = 0;
    g_ClientActiveUnit = -1;
    g_ArrayBuffer = 0;
    g_ElementBuffer = 0;
}

// Points GL at the array and marks the target as bound, but enables nothing: that waits for
// ApplyEnabledArrays. For buffer data the array buffer must already be bound, because GL records
// the binding at the time of the pointer call.
void BindVertexTarget(int target, const GLChannelArray& array)
{
    if (target <= 0 || target >= kTargetCount)
        return;
    if (target == 4)
    {
        PrintConsole("Warning: unspecified texcoord bound\n");
        return;
    }
    if (!TargetUsable(target))
        return;
    switch (target)
    {
        case 1:
            gl::glVertexPointer(array.components, array.type, array.stride, array.pointer);
            break;
        case 2:
            gl::glColorPointer(array.components, array.type, array.stride, array.pointer);
            break;
        // Normals take no component count: GL fixes it at three, so array.components is not passed
        // on.
        case 3:
            gl::glNormalPointer(array.type, array.stride, array.pointer);
            break;
        default:
            if (target < kFirstAttributeTarget)
            {
                SelectClientUnit(target - kFirstTexCoordTarget);
                gl::glTexCoordPointer(array.components, array.type, array.stride, array.pointer);
            }
            else
            {
                // GL_TRUE normalises integer data, so colour bytes reach the shader as 0 to 1 (255
                // becomes 1.0). Floats are unaffected.
                gl::glVertexAttribPointerARB(static_cast<GLuint>(target - kFirstAttributeTarget), array.components,
                                             array.type, GL_TRUE, array.stride, array.pointer);
            }
            break;
    }
    g_BoundTargets |= 1u << target;
}

// Clears only the list for the coming draw. The enabled set stays, so that ApplyEnabledArrays can
// compare the two.
void BeginChannelBinding()
{
    g_BoundTargets = 0;
}

void ApplyEnabledArrays()
{
    // Walks only the set bits: an unchanged draw does no work here.
    for (UInt32 toDisable = g_EnabledTargets & ~g_BoundTargets; toDisable != 0; toDisable &= toDisable - 1)
        SetTargetEnabled(__builtin_ctz(toDisable), false);
    // With targets 1 and 3 enabled and 1 and 5 bound, the first loop disables 3 and this one
    // enables 5; target 1 costs no call. x & (x - 1) drops the lowest set bit after ctz has named
    // it.
    for (UInt32 toEnable = g_BoundTargets & ~g_EnabledTargets; toEnable != 0; toEnable &= toEnable - 1)
        SetTargetEnabled(__builtin_ctz(toEnable), true);
}

// Expects at least one index; with zero it would still issue one empty call. Indices are 16-bit,
// hence the step of two bytes each.
void DrawIndexedInPieces(unsigned primitive, const unsigned char* indices, unsigned indexCount, bool strip,
                         bool lineStrip)
{
    // A strip piece must repeat the last two indices so the triangle across the cut is drawn, a
    // line strip the last one. Lists need none: 63000 divides by 2, 3 and 4, so no line, triangle
    // or quad is split.
    const unsigned overlap = strip ? 2u : (lineStrip ? 1u : 0u);
    unsigned first = 0;
    for (;;)
    {
        const unsigned count = std::min<unsigned>(indexCount - first, kGLMaxIndicesPerDraw);
        gl::glDrawElements(primitive, static_cast<GLsizei>(count), GL_UNSIGNED_SHORT, indices + first * 2u);
        if (first + count >= indexCount)
            return;
        // For a strip of 100000 indices the second piece starts at 62998 and holds 37002. The step
        // is even, so triangles keep their winding. A further round only follows a full piece, so
        // the loop always advances.
        first += count - overlap;
    }
}

unsigned TopologyToGL(int topology)
{
    switch (topology)
    {
        case kPrimitiveTriangles: return GL_TRIANGLES;
        case kPrimitiveTriangleStripDeprecated: return GL_TRIANGLE_STRIP;
        case kPrimitiveQuads: return GL_QUADS;
        case kPrimitiveLines: return GL_LINES;
        case kPrimitiveLineStrip: return GL_LINE_STRIP;
        case kPrimitivePoints: return GL_POINTS;
        default: return GL_TRIANGLES;
    }
}

// The pointer passes through unchanged, whether it is a buffer offset or a client address. An
// unknown format is reported and gets type 0, and so does kFormatByte.
GLChannelArray ChannelArrayFor(const ChannelInfo& channel, const void* pointer, int stride)
{
    GLChannelArray array{pointer, channel.dimension, 0, stride};
    switch (channel.format)
    {
        case kFormatFloat: array.type = GL_FLOAT; break;
        case kFormatHalf: array.type = GL_HALF_FLOAT_ARB; break;
        case kFormatColor:
            array.type = GL_UNSIGNED_BYTE;
            // Colours are packed as four bytes, whatever dimension the channel states.
            array.components = 4;
            break;
        default:
            ErrorString("Unknown channel format!");
            array.type = 0;
            break;
    }
    return array;
}

// Buffer objects ----------------------------------------------------------------------------------

GLVBO::~GLVBO()
{
    // Name 0 means the buffer was never generated. The cache entry goes first, so a later buffer
    // that gets the same name is really bound.
    if (m_VertexBuffer != 0)
    {
        ForgetDeletedBuffer(m_VertexBuffer);
        gl::glDeleteBuffersARB(1, &m_VertexBuffer);
    }
    if (m_IndexBuffer != 0)
    {
        ForgetDeletedBuffer(m_IndexBuffer);
        gl::glDeleteBuffersARB(1, &m_IndexBuffer);
    }
}

void GLVBO::UpdateVertexData(const VertexBufferData& data)
{
    std::copy(std::begin(data.channels), std::end(data.channels), std::begin(m_Channels));
    std::copy(std::begin(data.streams), std::end(data.streams), std::begin(m_Streams));
    m_VertexCount = data.vertexCount;
    // Mode 2 on stream 0 is dynamic from the start. In mode 0 the first upload is static and later
    // ones dynamic, which is why this is read before the buffer name is generated below.
    const bool dynamic = m_StreamMode[0] == 2 || (m_StreamMode[0] == 0 && m_VertexBuffer != 0);
    const GLenum usage = dynamic ? GL_DYNAMIC_DRAW_ARB : GL_STATIC_DRAW_ARB;

    // Signed-byte channels become floats after the block: GL would read them as b/127, the engine
    // stores them as 2(b/255) - 1.
    UInt32 size = data.bufferSize;
    std::vector<unsigned char> staged;
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        // Cleared for each channel, so an offset from an earlier layout can't survive.
        m_ConvertedOffset[c] = 0;
        const ChannelInfo& channel = m_Channels[c];
        if (channel.dimension == 0 || channel.format != kFormatByte || channel.stream >= kMaxVertexStreams)
            continue;
        // The source block is copied once, at the first byte channel; later ones append to the
        // same staging block. Without byte channels nothing is staged and the caller's memory is
        // uploaded directly.
        if (staged.empty() && data.buffer != nullptr)
            staged.assign(data.buffer, data.buffer + data.bufferSize);
        const StreamInfo& stream = m_Streams[channel.stream];
        // One past the last byte the conversion reads, in 64 bits so that large values don't wrap.
        // With channel offset 12, stride 16, 10 vertices and dimension 4 it is 12 + 144 + 4 = 160.
        const std::uint64_t end = std::uint64_t(stream.offset) + channel.offset +
                                  std::uint64_t(stream.stride) * (data.vertexCount > 0 ? data.vertexCount - 1 : 0) +
                                  channel.dimension;
        // Rounded up to a multiple of 4 for the floats. A 250-byte block puts them at 252; 10
        // vertices of dimension 3 add 120 bytes, making the size 372.
        m_ConvertedOffset[c] = (size + 3u) & ~3u;
        const UInt32 floats = channel.dimension * 4u * data.vertexCount;
        staged.resize(m_ConvertedOffset[c] + floats, 0);
        // If the source range doesn't fit the block, the channel keeps the zeros from the resize.
        if (data.buffer != nullptr && data.vertexCount > 0 && end <= data.bufferSize)
            ConvertVertexChannel(data.vertexCount, data.buffer + stream.offset + channel.offset, stream.stride,
                                 kFormatByte, channel.dimension, staged.data() + m_ConvertedOffset[c],
                                 channel.dimension * 4u, kFormatFloat, channel.dimension);
        size = m_ConvertedOffset[c] + floats;
    }

    if (m_VertexBuffer == 0)
        gl::glGenBuffersARB(1, &m_VertexBuffer);
    BindArrayBuffer(m_VertexBuffer);
    // With neither staged data nor a source block, GL only allocates the storage and its contents
    // are undefined until a stream is mapped and written.
    gl::glBufferDataARB(GL_ARRAY_BUFFER_ARB, size, staged.empty() ? data.buffer : staged.data(), usage);
    CountUpload(true, static_cast<int>(size));
    m_VertexBytes = size;
}

void GLVBO::UpdateIndexData(const IndexBufferData& data)
{
    const UInt32 bytes = data.indices != nullptr ? data.count * 2u : 0u;
    // An empty update keeps the GL buffer, but DrawVBO draws nothing while the byte count is 0.
    if (bytes == 0)
    {
        m_IndexBytes = 0;
        return;
    }
    GLenum usage = GL_STATIC_DRAW_ARB;
    if (m_IndexBuffer != 0)
        usage = GL_DYNAMIC_DRAW_ARB;
    else
        gl::glGenBuffersARB(1, &m_IndexBuffer);
    BindElementArrayBuffer(m_IndexBuffer);
    // Passing null gives the buffer new storage, so the write below need not wait for draws still
    // using the old one.
    gl::glBufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, bytes, nullptr, usage);
    CountUpload(false, static_cast<int>(bytes));
    if (void* mapped = gl::glMapBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, GL_WRITE_ONLY_ARB))
    {
        std::memcpy(mapped, data.indices, bytes);
        gl::glUnmapBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB);
    }
    m_IndexBytes = bytes;
}

// Needs a prior UpdateVertexData, which fills the layout and the converted offsets. A target
// skipped in the loop is not marked as bound, so ApplyEnabledArrays turns its array off.
void GLVBO::BindChannels(const ChannelBinding& channels)
{
    BindArrayBuffer(m_VertexBuffer);
    BeginChannelBinding();
    // (1 << 29) - 2 keeps bits 1 to 28, dropping target 0 and everything beyond the range.
    for (UInt32 targets = channels.targetMask & ((1u << kTargetCount) - 2u); targets != 0; targets &= targets - 1)
    {
        const int target = __builtin_ctz(targets);
        const int source = channels.targetToSource[target];
        if (source < 0 || source >= kShaderChannelCount)
            continue;
        const ChannelInfo& channel = m_Channels[source];
        if (channel.dimension == 0 || channel.stream >= kMaxVertexStreams)
            continue;
        if (channel.format == kFormatByte)
        {
            // Stride 0 tells GL the converted floats are tightly packed. The pointer is a byte
            // offset into the bound buffer.
            const GLChannelArray floats{reinterpret_cast<const void*>(std::uintptr_t(m_ConvertedOffset[source])),
                                        channel.dimension, GL_FLOAT, 0};
            BindVertexTarget(target, floats);
            continue;
        }
        const StreamInfo& stream = m_Streams[channel.stream];
        const std::uintptr_t offset = std::uintptr_t(stream.offset) + channel.offset;
        BindVertexTarget(target, ChannelArrayFor(channel, reinterpret_cast<const void*>(offset), stream.stride));
    }
    ApplyEnabledArrays();
}

// The caller has already bound the element buffer, or 0, to match what indices means. vertexCount
// serves only the statistics.
void GLVBO::Draw(const ChannelBinding& channels, const unsigned char* indices, UInt32 indexCount,
                 MeshTopology topology, UInt32 vertexCount)
{
    BindChannels(channels);
    PrepareForDraw();
    DrawIndexedInPieces(TopologyToGL(topology), indices, indexCount, topology == kPrimitiveTriangleStripDeprecated,
                        topology == kPrimitiveLineStrip);
    CountDraw(PrimitiveCountForIndices(static_cast<int>(indexCount), topology), static_cast<int>(vertexCount));
}

void GLVBO::DrawVBO(const ChannelBinding& channels, UInt32 firstIndexByte, UInt32 indexCount, MeshTopology topology,
                    UInt32, UInt32 vertexCount)
{
    if (m_IndexBytes == 0 || indexCount == 0)
        return;
    // Only indices inside the buffer: a count or start past its end would read beyond it.
    if (firstIndexByte >= m_IndexBytes)
        return;
    // The start is below the end here, so the subtraction can't wrap. With 600 bytes and a start
    // at byte 100, at most 250 indices are drawn.
    indexCount = std::min<UInt32>(indexCount, (m_IndexBytes - firstIndexByte) / 2u);
    BindElementArrayBuffer(m_IndexBuffer);
    Draw(channels, reinterpret_cast<const unsigned char*>(std::uintptr_t(firstIndexByte)), indexCount, topology,
         vertexCount);
}

void GLVBO::DrawCustomIndexed(const ChannelBinding& channels, const UInt16* indices, UInt32 indexCount,
                              MeshTopology topology, UInt32, UInt32, UInt32 vertexCount)
{
    if (indices == nullptr || indexCount == 0)
        return;
    // With no element buffer bound, GL takes indices as a client address; the vertices still come
    // from this object's buffer.
    BindElementArrayBuffer(0);
    Draw(channels, reinterpret_cast<const unsigned char*>(indices), indexCount, topology, vertexCount);
}

// Maps one stream for writing and describes its layout in out. Each success needs an
// UnmapVertexStream before the buffer is drawn.
bool GLVBO::MapVertexStream(VertexStreamData& out, int stream)
{
    if (stream < 0 || stream >= kMaxVertexStreams || m_VertexBuffer == 0)
        return false;
    const StreamInfo& info = m_Streams[stream];
    m_StreamMapped[stream] = 1;
    BindArrayBuffer(m_VertexBuffer);
    // The streams share one buffer, so its contents may be discarded as a whole only if no other
    // stream has channels in it.
    bool othersHoldData = false;
    for (int s = 0; s < kMaxVertexStreams; ++s)
        if (s != stream && m_Streams[s].channelMask != 0)
            othersHoldData = true;
    const bool dynamic = m_StreamMode[stream] == 2;
    const UInt32 length = info.stride * m_VertexCount;
    void* mapped = nullptr;
    if (gGraphicsCaps.gl.hasMapBufferRange)
    {
        GLbitfield access = GL_MAP_WRITE_BIT;
        // A mode 2 stream keeps its old contents, so a partial rewrite is possible. Otherwise the
        // old vertices are given up, and the caller has to write all it wants drawn.
        if (!dynamic)
            access |= othersHoldData ? GL_MAP_INVALIDATE_RANGE_BIT : GL_MAP_INVALIDATE_BUFFER_BIT;
        mapped = gl::glMapBufferRange(GL_ARRAY_BUFFER_ARB, info.offset, length, access);
    }
    else
    {
        if (!dynamic && !othersHoldData)
            gl::glBufferDataARB(GL_ARRAY_BUFFER_ARB, m_VertexBytes, nullptr, GL_DYNAMIC_DRAW_ARB);
        mapped = gl::glMapBufferARB(GL_ARRAY_BUFFER_ARB, GL_WRITE_ONLY_ARB);
        // This call maps the whole buffer, so the stream's offset is added by hand; the range
        // variant already returns the stream's start.
        if (mapped != nullptr)
            mapped = static_cast<unsigned char*>(mapped) + info.offset;
    }
    if (mapped == nullptr)
    {
        m_StreamMapped[stream] = 0;
        return false;
    }
    out.buffer = static_cast<UInt8*>(mapped);
    out.channelMask = info.channelMask;
    out.stride = info.stride;
    out.vertexCount = m_VertexCount;
    CountUpload(true, static_cast<int>(length));
    return true;
}

void GLVBO::UnmapVertexStream(int stream)
{
    if (stream < 0 || stream >= kMaxVertexStreams)
        return;
    m_StreamMapped[stream] = 0;
    // Another buffer may have been bound since the mapping, and unmapping acts on the bound one.
    BindArrayBuffer(m_VertexBuffer);
    gl::glUnmapBufferARB(GL_ARRAY_BUFFER_ARB);
}

// Dynamic buffer ----------------------------------------------------------------------------------

bool GLDynamicVBO::GetChunk(UInt32 channelMask, UInt32 maxVertices, UInt32 maxIndices, int kind,
                            void** outVertices, void** outIndices)
{
    m_ChunkOpen = true;
    m_ChannelMask = channelMask;
    m_PrimitiveKind = kind;
    m_VertexStride = static_cast<UInt32>(GetDefaultVertexStride(channelMask));
    // A request for 0 vertices still gets room for 8. The block only grows, and growing may move
    // it, so pointers from an earlier chunk must not be kept.
    const std::size_t vertexBytes = std::size_t(m_VertexStride) * (maxVertices != 0 ? maxVertices : 8);
    if (m_Vertices.size() < vertexBytes)
        m_Vertices.resize(vertexBytes);
    if (outVertices != nullptr)
        *outVertices = m_Vertices.data();
    if (maxIndices != 0 && DynamicChunkKindUsesIndices(kind))
    {
        if (m_Indices.size() < maxIndices)
            m_Indices.resize(maxIndices);
        if (outIndices != nullptr)
            *outIndices = m_Indices.data();
    }
    else if (outIndices != nullptr)
    {
        *outIndices = nullptr;
    }
    return true;
}

void GLDynamicVBO::ReleaseChunk(UInt32 verticesWritten, UInt32 indicesWritten)
{
    // Never more than the chunk holds: a draw would read past the blocks.
    if (m_VertexStride != 0)
        verticesWritten = std::min<UInt32>(verticesWritten, static_cast<UInt32>(m_Vertices.size() / m_VertexStride));
    indicesWritten = std::min<UInt32>(indicesWritten, static_cast<UInt32>(m_Indices.size()));
    ReleaseChunkCounts(verticesWritten, indicesWritten);
    if (m_ChannelMask == 0)
        return;
    // Vertices are interleaved with their channels in ascending order, so each present channel
    // starts where the previous one ends. If the first takes 12 bytes, the next begins at byte 12
    // of the vertex. Channels not in the mask get null.
    const unsigned char* cursor = m_Vertices.data();
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        m_ChannelAddress[c] = nullptr;
        if (m_ChannelMask & (1u << c))
        {
            m_ChannelAddress[c] = cursor;
            cursor += GetDefaultChannelByteSize(c);
        }
    }
}

// Needs ReleaseChunk first, which sets the channel addresses read here. The chunk goes out in a
// single GL call, without splitting.
void GLDynamicVBO::DrawChunk(const ChannelBinding& channels)
{
    const UInt32 vertices = m_LastVertexCount;
    const UInt32 indices = m_LastIndexCount;
    if (m_ChannelMask == 0 || vertices == 0)
        return;
    // The addresses below point into client memory; with a buffer bound GL would take them as
    // offsets.
    UnbindVertexBuffers();
    BeginChannelBinding();
    for (int target = 1; target < kTargetCount; ++target)
    {
        if ((channels.targetMask & (1u << target)) == 0)
            continue;
        const int source = channels.targetToSource[target];
        if (source < 0 || source >= kShaderChannelCount || (m_ChannelMask & (1u << source)) == 0)
            continue;
        // ChannelArrayFor reads only format and dimension; the position is already part of the
        // channel address.
        ChannelInfo channel{0, 0, static_cast<UInt8>(GetDefaultChannelFormat(source)),
                            static_cast<UInt8>(GetDefaultChannelDimension(source))};
        BindVertexTarget(target, ChannelArrayFor(channel, m_ChannelAddress[source], static_cast<int>(m_VertexStride)));
    }
    ApplyEnabledArrays();
    PrepareForDraw();
    const GLsizei count = static_cast<GLsizei>(indices);
    switch (m_PrimitiveKind)
    {
        case kDrawIndexedTriangles:
        // Indexed quads arrive as triangle indices, six for each quad, so they share the triangle
        // path and count as two primitives.
        case kDrawIndexedQuads:
            gl::glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, m_Indices.data());
            CountDraw(int(indices / 3), int(vertices));
            break;
        case kDrawTriangleStrip:
            gl::glDrawArrays(GL_TRIANGLE_STRIP, 0, static_cast<GLsizei>(vertices));
            // The guard keeps the unsigned subtraction from wrapping when there are fewer than two
            // vertices.
            CountDraw(vertices >= 2 ? int(vertices - 2) : 0, int(vertices));
            break;
        case kDrawQuads:
            gl::glDrawArrays(GL_QUADS, 0, static_cast<GLsizei>(vertices));
            // Quads are counted as triangles: 8 vertices are 2 quads, or 4 triangles.
            CountDraw(int(vertices / 2), int(vertices));
            break;
        case kDrawIndexedTriangleStrip:
            gl::glDrawElements(GL_TRIANGLE_STRIP, count, GL_UNSIGNED_SHORT, m_Indices.data());
            CountDraw(indices >= 2 ? int(indices - 2) : 0, int(vertices));
            break;
        case kDrawIndexedLines:
            gl::glDrawElements(GL_LINES, count, GL_UNSIGNED_SHORT, m_Indices.data());
            CountDraw(int(indices / 2), int(vertices));
            break;
        case kDrawIndexedPoints:
            gl::glDrawElements(GL_POINTS, count, GL_UNSIGNED_SHORT, m_Indices.data());
            CountDraw(int(indices), int(vertices));
            break;
        default:
            break;
    }
}
