/*
 * Feeds geometry to Direct3D 11 draws: meshes that keep their own buffers, and short-lived
 * geometry appended to growing dynamic buffers. Mesh data is uploaded through the update or map
 * calls, then a draw binds streams, input layout, index buffer and topology in turn before issuing
 * the call. The layout and topology last sent to the context are cached in file-level variables,
 * so code that changes them elsewhere must make this cache forget them. Index conversions and
 * caller-supplied indices share one dynamic buffer, whose map and finish calls must be paired
 * before the draw.
 */
#include "Runtime/GfxDevice/D3D11/D3D11VertexBuffers.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Geometry/TriangleStrip.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"

// Input-assembler state ------------------------------------------------------------------------------

static std::uint32_t sLastTopology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
// Compared by address alone and held without a reference. Null here is ambiguous, since it can be
// a layout that was really bound or the state after a reset; sInputLayoutKnown tells the two
// apart.
static ID3D11InputLayout* sLastInputLayout = nullptr;
static bool sInputLayoutKnown = false;

// Returns false when nothing can be drawn with this kind, and then leaves the context's topology
// as it was, so callers must skip their draw. The choice depends on the shaders active at the time
// of the call, so the same kind can give a triangle list in one draw and a patch list in the next.
bool SetD3D11Topology(int kind)
{
    static const std::uint32_t kTopologies[6] = {
        D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST,
        D3D11_PRIMITIVE_TOPOLOGY_LINELIST,     D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP,     D3D11_PRIMITIVE_TOPOLOGY_POINTLIST,
    };
    // With tessellation the kinds become patch lists; strips have none.
    static const std::uint32_t kPatches[6] = {
        D3D11_PRIMITIVE_TOPOLOGY_3_CONTROL_POINT_PATCHLIST, D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED,
        D3D11_PRIMITIVE_TOPOLOGY_4_CONTROL_POINT_PATCHLIST, D3D11_PRIMITIVE_TOPOLOGY_2_CONTROL_POINT_PATCHLIST,
        D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED,                 D3D11_PRIMITIVE_TOPOLOGY_1_CONTROL_POINT_PATCHLIST,
    };
    ID3D11DeviceContext* context = GetD3D11Context();
    // The range check comes before the table lookups, and DrawChunk relies on it: it passes -1 for
    // a primitive kind it does not know.
    if (kind < 0 || kind >= 6 || context == nullptr)
        return false;
    D3D11GfxDevice* device = GetRealD3D11GfxDevice();
    const bool tessellated =
        device != nullptr && (device->IsShaderActive(kShaderHull) || device->IsShaderActive(kShaderDomain));
    // Kind 2 shows the difference: a 4-point patch list with tessellation, a plain triangle list
    // without it, in which case the caller has to supply indices that split the quads.
    const std::uint32_t topology = tessellated ? kPatches[kind] : kTopologies[kind];
    if (topology == D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED)
        return false;
    // The cache works because UNDEFINED has already been turned away above: after a reset no valid
    // topology equals the cached value, so the next one is sent to the context.
    if (topology != sLastTopology)
    {
        sLastTopology = topology;
        context->IASetPrimitiveTopology(sLastTopology);
    }
    return true;
}

std::uint32_t GetD3D11Topology()
{
    return sLastTopology;
}

void SetD3D11InputLayout(ID3D11InputLayout* layout)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    // A null layout is a legal request. Without the known flag, asking for null right after a
    // reset would match the cleared pointer and leave the old layout bound.
    if (context == nullptr || (sInputLayoutKnown && layout == sLastInputLayout))
        return;
    sLastInputLayout = layout;
    sInputLayoutKnown = true;
    context->IASetInputLayout(layout);
}

// Call this whenever the context's topology or input layout may have changed behind the cache;
// otherwise the next matching request is skipped and the draw runs with stale state.
void ForgetD3D11InputAssemblerState()
{
    sLastTopology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    sLastInputLayout = nullptr;
    sInputLayoutKnown = false;
}

// The caller owns the returned reference. On failure it gets null and a result it can print, which
// is E_FAIL when there is no device to ask.
static ID3D11Buffer* CreateBuffer(UInt32 size, D3D11_USAGE usage, UInt32 bind, UInt32 cpu, const void* data, HRESULT& result)
{
    ID3D11Device* device = GetD3D11Device();
    ID3D11Buffer* buffer = nullptr;
    result = E_FAIL;
    if (device == nullptr)
        return nullptr;
    D3D11_BUFFER_DESC desc = {size, usage, bind, cpu, 0, 0};
    D3D11_SUBRESOURCE_DATA initial = {data, 0, 0};
    // Null data means a buffer with undefined contents, which suits the dynamic, default and
    // staging uses here. Immutable buffers must be given their data now, as they cannot be written
    // later.
    result = device->CreateBuffer(&desc, data != nullptr ? &initial : nullptr, &buffer);
    return SUCCEEDED(result) ? buffer : nullptr;
}

// Clearing the pointer makes a second release harmless and lets the null tests elsewhere read as
// "must be created again".
template <class T>
static void ReleaseAndClear(T*& object)
{
    if (object != nullptr)
        object->Release();
    object = nullptr;
}

// Shared index buffers --------------------------------------------------------------------------------

static ID3D11Buffer* sQuadsIndexBuffer = nullptr;
static ID3D11Buffer* sWhiteColorStream = nullptr;
// The capacity and offset that go with this buffer are both in bytes. Data before the offset may
// still be in use by earlier draws, so new indices are written from the offset onwards.
static ID3D11Buffer* sCustomIndexBuffer = nullptr;
static UInt32 sCustomCapacity = 0;
static UInt32 sCustomOffset = 0;
// 16380 quads use 65520 vertices, so the highest index is 65519 and still fits in 16 bits.
static const int kQuadCount = 16380;

// Built on first use and kept until the shared buffers are released. A failed creation leaves the
// pointer null, so the next call tries again.
ID3D11Buffer* GetD3D11QuadsIndexBuffer()
{
    if (sQuadsIndexBuffer != nullptr)
        return sQuadsIndexBuffer;
    dynamic_array<UInt16> indices(kQuadCount * 6, kMemTempAlloc);
    for (int q = 0; q < kQuadCount; ++q)
    {
        // Each quad becomes two triangles that share the diagonal from its first to its third
        // corner. Quad 1 has a = 4 and gives 5, 6, 4 and 6, 7, 4.
        const UInt16 a = UInt16(q * 4);
        const UInt16 quad[6] = {UInt16(a + 1), UInt16(a + 2), a, UInt16(a + 2), UInt16(a + 3), a};
        std::memcpy(&indices[std::size_t(q) * 6], quad, sizeof(quad));
    }
    HRESULT result;
    sQuadsIndexBuffer = CreateBuffer(UInt32(indices.size() * 2), D3D11_USAGE_IMMUTABLE, D3D11_BIND_INDEX_BUFFER, 0,
                                     indices.data(), result);
    if (sQuadsIndexBuffer == nullptr)
        PrintConsole("d3d11: failed to create quads index buffer [%x]\n", unsigned(result));
    SetD3D11DebugName(sQuadsIndexBuffer, EngineString("IndexBufferQuads"));
    return sQuadsIndexBuffer;
}

// Lends room for count 16-bit indices and reports where they start. On success the buffer stays
// mapped until FinishCustomIndices, which must be called with the same count before drawing; on
// failure nothing is mapped and buffer is null.
UInt16* MapCustomIndices(UInt32 count, ID3D11Buffer*& buffer, UInt32& firstIndex)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    buffer = nullptr;
    if (context == nullptr)
        return nullptr;
    // Requests are capped at 64000 indices, or 128000 bytes, so a caller with more must shorten
    // its own copy as well. The buffer is at least 32768 bytes, which holds 16384 indices, so
    // small draws can share it.
    const UInt32 size = (count < 64000 ? count : 64000) * 2;
    const UInt32 wanted = size > 32768 ? size : 32768;
    // The buffer only grows. With a capacity of 32768, a request for 20000 indices needs 40000
    // bytes and replaces it; later small requests keep the larger one.
    if (sCustomCapacity < wanted || sCustomIndexBuffer == nullptr)
    {
        ReleaseAndClear(sCustomIndexBuffer);
        sCustomCapacity = wanted;
        sCustomOffset = 0;
        HRESULT result;
        sCustomIndexBuffer = CreateBuffer(wanted, D3D11_USAGE_DYNAMIC, D3D11_BIND_INDEX_BUFFER, D3D11_CPU_ACCESS_WRITE,
                                          nullptr, result);
        if (sCustomIndexBuffer == nullptr)
        {
            PrintConsole("d3d11: failed to create custom index buffer of size %d [%x]\n", int(wanted), unsigned(result));
            // A zero capacity together with the null pointer makes the next call attempt the
            // creation again.
            sCustomCapacity = 0;
            return nullptr;
        }
        SetD3D11DebugName(sCustomIndexBuffer, FormatString("IndexBufferCustomDynamic-%d", int(wanted)));
    }
    D3D11_MAPPED_SUBRESOURCE mapped;
    // When the request does not fit behind the offset, the discard map hands out fresh memory and
    // writing restarts at 0. For example, offset 30000 plus 4000 bytes passes 32768, so it wraps,
    // while draws already queued keep the old contents.
    if (sCustomOffset + size > sCustomCapacity)
    {
        sCustomOffset = 0;
        const HRESULT result = context->Map(sCustomIndexBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped);
        if (FAILED(result))
        {
            PrintConsole("d3d11: failed to lock shared index buffer with discard [%x]\n", unsigned(result));
            return nullptr;
        }
    }
    else
    {
        // No-overwrite avoids waiting for the GPU, but promises that ranges used by earlier draws
        // stay untouched. That holds because the offset lies past everything handed out since the
        // last discard.
        const HRESULT result = context->Map(sCustomIndexBuffer, 0, D3D11_MAP_WRITE_NO_OVERWRITE, 0, &mapped);
        if (FAILED(result))
        {
            PrintConsole("d3d11: failed to lock shared index buffer, offset %i size %i [%x]\n", int(sCustomOffset),
                         int(size), unsigned(result));
            return nullptr;
        }
    }
    buffer = sCustomIndexBuffer;
    // The offset is in bytes and an index takes two, so offset 20000 gives first index 10000.
    firstIndex = sCustomOffset / 2;
    return reinterpret_cast<UInt16*>(static_cast<UInt8*>(mapped.pData) + sCustomOffset);
}

ID3D11Buffer* GetD3D11WhiteColorStream()
{
    if (sWhiteColorStream != nullptr)
        return sWhiteColorStream;
    // Indices are 16-bit and draws start at vertex 0: 65 536 colours cover every vertex a draw reads.
    const UInt32 bytes = 65536 * 4;
    dynamic_array<UInt8> white(bytes, kMemTempAlloc);
    std::memset(white.data(), 0xFF, bytes);
    HRESULT result;
    sWhiteColorStream = CreateBuffer(bytes, D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, white.data(), result);
    if (sWhiteColorStream == nullptr)
        PrintConsole("d3d11: failed to create white color stream [%x]\n", unsigned(result));
    SetD3D11DebugName(sWhiteColorStream, FormatString("VertexBufferWhite-%d", int(bytes)));
    return sWhiteColorStream;
}

// Ends a successful MapCustomIndices. The count is capped in the same way as there, so the offset
// moves by exactly the size that was checked against the capacity and the next request starts
// behind these indices.
void FinishCustomIndices(UInt32 count)
{
    if (ID3D11DeviceContext* context = GetD3D11Context())
        context->Unmap(sCustomIndexBuffer, 0);
    sCustomOffset += (count < 64000 ? count : 64000) * 2;
}

// The capacity must be cleared along with the buffer. The input-assembler cache goes too, so that
// the next draw sends its topology and layout afresh.
void ReleaseSharedD3D11Buffers()
{
    ReleaseAndClear(sQuadsIndexBuffer);
    ReleaseAndClear(sCustomIndexBuffer);
    ReleaseAndClear(sWhiteColorStream);
    sCustomCapacity = 0;
    sCustomOffset = 0;
    ForgetD3D11InputAssemblerState();
}

// Adds one draw to the frame statistics, and does nothing unless they are being collected. A
// negative primitive count is taken as zero, so it cannot lower the totals.
void CountD3D11Draw(int primitives, int vertices)
{
    D3D11GfxDevice* device = GetRealD3D11GfxDevice();
    if (device == nullptr || !device->GetFrameStats().collecting)
        return;
    GfxDeviceStats& stats = device->GetFrameStats();
    ++stats.drawCalls;
    primitives = std::max(primitives, 0);
    stats.primitives += primitives;
    stats.primitivesSent += primitives;
    stats.vertices += vertices;
}

static void CountPrimitives(MeshTopology topology, UInt32 indexCount, UInt32 vertexCount)
{
    CountD3D11Draw(PrimitiveCountForIndices(int(indexCount), topology), int(vertexCount));
}

// Mesh buffers ----------------------------------------------------------------------------------------

D3D11VBO::~D3D11VBO()
{
    for (Stream& stream : m_Streams)
        ReleaseStream(stream);
    ReleaseIndexBuffers();
}

// The staging copy is dropped with the main buffer, which keeps the two the same size as
// CopyResource needs. The main buffer alone was registered with the memory tracker, and it is
// unregistered while its pointer is still at hand. hasData is left alone for the caller to set.
void D3D11VBO::ReleaseStream(Stream& stream)
{
    if (stream.buffer != nullptr)
        UnregisterExternalAllocation(stream.buffer, __FILE__, __LINE__);
    ReleaseAndClear(stream.buffer);
    ReleaseAndClear(stream.staging);
    stream.size = 0;
}

void D3D11VBO::ReleaseIndexBuffers()
{
    if (m_IndexBuffer != nullptr)
        UnregisterExternalAllocation(m_IndexBuffer, __FILE__, __LINE__);
    ReleaseAndClear(m_IndexBuffer);
    ReleaseAndClear(m_IndexStaging);
    m_IndexSize = 0;
}

// Brings the streams in line with the new data, reusing a buffer when its size and dynamic mode
// still match. A stream that fails is skipped and the rest go on; the channel layout and vertex
// count are taken over in either case.
void D3D11VBO::UpdateVertexData(const VertexBufferData& data)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        Stream& stream = m_Streams[s];
        const UInt32 stride = data.streams[s].channelMask != 0 ? data.streams[s].stride : 0;
        // The product is formed in 64 bits because it can pass the 32-bit limit: 100 million
        // vertices of 48 bytes need 4.8 billion bytes. Such a stream gets size 0 and is handled
        // like an empty one.
        const std::uint64_t wide = std::uint64_t(data.vertexCount) * stride;
        const UInt32 size = wide <= 0xFFFFFFFFu ? UInt32(wide) : 0;
        const bool dynamic = m_StreamMode[s] != 0;
        stream.stride = stride;
        // Set before the creation is tried, so a stream whose buffer could not be made has data
        // but no buffer, which is what IsVertexBufferLost looks for.
        stream.hasData = size != 0;
        if (size == 0)
        {
            ReleaseStream(stream);
            continue;
        }
        if (stream.buffer == nullptr || stream.size != size || stream.dynamic != dynamic)
        {
            ReleaseStream(stream);
            HRESULT result;
            stream.buffer = CreateBuffer(size, dynamic ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_DEFAULT,
                                         D3D11_BIND_VERTEX_BUFFER | (m_StreamOutput ? D3D11_BIND_STREAM_OUTPUT : 0),
                                         dynamic ? D3D11_CPU_ACCESS_WRITE : 0, nullptr, result);
            if (stream.buffer == nullptr)
            {
                PrintConsole("d3d11: failed to create vertex buffer of size %d [0x%X]\n", int(size), unsigned(result));
                continue;
            }
            RegisterExternalAllocation(stream.buffer, size, this, __FILE__, __LINE__);
            SetD3D11DebugName(stream.buffer, FormatString("VertexBuffer-%d", int(size)));
            stream.size = size;
            stream.dynamic = dynamic;
        }
        // Default-usage buffers are not mapped here: the CPU writes into a staging buffer and the
        // GPU copies it across. The staging buffer is kept afterwards so that MapVertexStream can
        // use it for later edits.
        if (!dynamic && stream.staging == nullptr)
        {
            HRESULT result;
            stream.staging = CreateBuffer(size, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_WRITE, nullptr, result);
            SetD3D11DebugName(stream.staging, FormatString("StagingVertexBuffer-%d", int(size)));
        }
        ID3D11Buffer* target = dynamic ? stream.buffer : stream.staging;
        D3D11_MAPPED_SUBRESOURCE mapped;
        // With no source data the buffers still exist at the right size and can be filled later
        // through MapVertexStream.
        if (data.buffer == nullptr || target == nullptr || context == nullptr ||
            FAILED(context->Map(target, 0, dynamic ? D3D11_MAP_WRITE_DISCARD : D3D11_MAP_WRITE, 0, &mapped)))
            continue;
        CopyVertexStream(data, static_cast<UInt8*>(mapped.pData), s);
        context->Unmap(target, 0);
        if (!dynamic)
            context->CopyResource(stream.buffer, stream.staging);
    }
    std::memcpy(m_Channels, data.channels, sizeof(m_Channels));
    m_VertexCount = data.vertexCount;
}

// Replaces the indices, keeping the GPU buffer if the byte size is unchanged. Null indices count
// as an empty set, which frees the buffers and makes DrawVBO return without drawing.
void D3D11VBO::UpdateIndexData(const IndexBufferData& data)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    const UInt32 size = data.indices != nullptr ? data.count * 2 : 0;
    if (size != m_IndexSize)
        ReleaseIndexBuffers();
    // Strips (for tessellation) and quads are drawn from converted copies of these indices.
    const UInt32 kConvertedTopologies = (1u << kPrimitiveTriangleStripDeprecated) | (1u << kPrimitiveQuads);
    // The mask has one bit per topology. The CPU copy is needed because the index buffers are
    // created without CPU read access; when no topology needs converting it is emptied to save
    // memory.
    if (size != 0 && (data.topologyMask & kConvertedTopologies) != 0)
        m_IndexCopy.assign(data.indices, data.indices + data.count);
    else
        m_IndexCopy.clear();
    if (size == 0 || context == nullptr)
        return;
    if (m_IndexBuffer == nullptr)
    {
        HRESULT result;
        m_IndexBuffer = CreateBuffer(size, m_IndicesDynamic ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_DEFAULT,
                                     D3D11_BIND_INDEX_BUFFER, m_IndicesDynamic ? D3D11_CPU_ACCESS_WRITE : 0, nullptr,
                                     result);
        if (m_IndexBuffer == nullptr)
        {
            PrintConsole("d3d11: failed to create index buffer of size %d [0x%X]\n", int(size), unsigned(result));
            return;
        }
        RegisterExternalAllocation(m_IndexBuffer, size, this, __FILE__, __LINE__);
        SetD3D11DebugName(m_IndexBuffer, FormatString("IndexBuffer-%d", int(size)));
        // Recorded only once the buffer exists, so after a failed creation the size stays 0 and
        // the next update tries again.
        m_IndexSize = size;
    }
    ID3D11Buffer* target = m_IndexBuffer;
    if (!m_IndicesDynamic)
    {
        if (m_IndexStaging == nullptr)
        {
            HRESULT result;
            m_IndexStaging = CreateBuffer(size, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_WRITE, nullptr, result);
        }
        target = m_IndexStaging;
    }
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (target == nullptr ||
        FAILED(context->Map(target, 0, m_IndicesDynamic ? D3D11_MAP_WRITE_DISCARD : D3D11_MAP_WRITE, 0, &mapped)))
        return;
    std::memcpy(mapped.pData, data.indices, size);
    context->Unmap(target, 0);
    if (!m_IndicesDynamic)
        context->CopyResource(m_IndexBuffer, m_IndexStaging);
}

// Usage is fixed when a buffer is created, so a change of mode throws the buffers away. The mesh
// then draws nothing until UpdateIndexData supplies its indices again.
void D3D11VBO::SetIndicesDynamic(bool dynamic)
{
    if (dynamic != m_IndicesDynamic)
        ReleaseIndexBuffers();
    m_IndicesDynamic = dynamic;
}

// On success out describes writable memory, and UnmapVertexStream must follow before the mesh is
// drawn. For a dynamic stream the old contents are discarded, so the caller has to write
// everything it needs; a staging buffer keeps what was last written to it.
bool D3D11VBO::MapVertexStream(VertexStreamData& out, int s)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    Stream& stream = m_Streams[s];
    if (stream.buffer == nullptr || context == nullptr)
    {
        PrintConsole("d3d11: attempt to map null vertex buffer\n");
        return false;
    }
    ID3D11Buffer* target = stream.dynamic ? stream.buffer : stream.staging;
    D3D11_MAPPED_SUBRESOURCE mapped;
    const HRESULT result = target != nullptr ? context->Map(target, 0, stream.dynamic ? D3D11_MAP_WRITE_DISCARD : D3D11_MAP_WRITE, 0, &mapped)
                                             : E_FAIL;
    if (FAILED(result))
    {
        PrintConsole("d3d11: failed to map vertex buffer %p of size %i [%x]\n", static_cast<void*>(target),
                     int(stream.size), unsigned(result));
        return false;
    }
    m_StreamMapped[s] = 1;
    out.buffer = static_cast<UInt8*>(mapped.pData);
    out.stride = stream.stride;
    out.vertexCount = m_VertexCount;
    out.channelMask = 0;
    // Rebuilds the mask from the channels that live in this stream: if channels 0 and 2 do, the
    // result is binary 101, or 5.
    for (int c = 0; c < kShaderChannelCount; ++c)
        if (m_Channels[c].dimension != 0 && m_Channels[c].stream == s)
            out.channelMask |= 1u << c;
    D3D11GfxDevice* device = GetRealD3D11GfxDevice();
    if (device != nullptr && device->GetFrameStats().collecting)
    {
        device->GetFrameStats().vertexBufferUploads++;
        // The whole stream is counted as uploaded, however little of it the caller goes on to
        // write.
        device->GetFrameStats().vertexBufferUploadBytes += int(stream.size);
    }
    return true;
}

void D3D11VBO::UnmapVertexStream(int s)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    Stream& stream = m_Streams[s];
    m_StreamMapped[s] = 0;
    if (context == nullptr || stream.buffer == nullptr)
        return;
    // Picks the target by the same rule as MapVertexStream. For a non-dynamic stream the edits
    // reach the buffer used in draws only through the copy that follows.
    context->Unmap(stream.dynamic ? stream.buffer : stream.staging, 0);
    if (!stream.dynamic)
        context->CopyResource(stream.buffer, stream.staging);
}

bool D3D11VBO::IsVertexBufferLost() const
{
    for (const Stream& stream : m_Streams)
        if (stream.hasData && stream.buffer == nullptr)
            return true;
    return false;
}

// Counts the buffers used for drawing; the staging copies and the CPU index copy are not included.
int D3D11VBO::GetBufferMemorySize() const
{
    int size = int(m_IndexSize);
    for (const Stream& stream : m_Streams)
        size += int(stream.size);
    return size;
}

// Binds the vertex side of a draw. The device is told about the mesh's inputs before
// PrepareForDraw, and the layout is looked up last because it needs both the current shader's
// input signature and the final channel table.
void D3D11VBO::BindStreams(const ChannelBinding& channels)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    D3D11GfxDevice* device = GetRealD3D11GfxDevice();
    if (context == nullptr || device == nullptr)
        return;
    int freeStream = -1;
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        if (m_Streams[s].buffer == nullptr)
        {
            // Remembers the last slot without a buffer, which can later carry the white colour
            // stream without displacing mesh data.
            freeStream = s;
            continue;
        }
        const std::uint32_t stride = m_Streams[s].stride, offset = 0;
        context->IASetVertexBuffers(std::uint32_t(s), 1, &m_Streams[s].buffer, &stride, &offset);
    }
    const bool hasColors = m_Channels[kShaderChannelColor].dimension != 0;
    device->SetFixedFunctionVertexInputs(hasColors, false, &channels);
    device->PrepareForDraw();
    // A vertex program that reads colour from a mesh without one reads white from a stream of its
    // own (fixed-function shaders read their constant colour instead).
    const ChannelInfo* layout = m_Channels;
    ChannelInfo withWhite[kShaderChannelCount];
    if ((channels.sourceMask & kColorBit) != 0 && !hasColors && device->IsShaderActive(kShaderVertex))
    {
        ID3D11Buffer* white = freeStream >= 0 ? GetD3D11WhiteColorStream() : nullptr;
        if (freeStream < 0)
            ErrorString("Need a free stream to add default vertex colors!");
        else if (white != nullptr)
        {
            const std::uint32_t stride = 4, offset = 0;
            context->IASetVertexBuffers(std::uint32_t(freeStream), 1, &white, &stride, &offset);
            // Works on a copy because m_Channels describes the mesh itself; adding the colour
            // there would make later draws believe that the mesh has one.
            std::memcpy(withWhite, m_Channels, sizeof(withWhite));
            withWhite[kShaderChannelColor] = ChannelInfo{UInt8(freeStream), 0, 2, 1};
            layout = withWhite;
        }
    }
    SetD3D11InputLayout(GetD3D11InputLayouts().GetInputLayout(layout, device->GetCurrentInputSignature(), false, 4));
}

// Writes a triangle-list version of the range into the shared index buffer and returns where it
// starts and how long it is. False means nothing was prepared and the draw must be dropped, as
// happens for a range beyond the CPU copy.
bool D3D11VBO::ConvertIndices(MeshTopology topology, UInt32 firstIndex, UInt32 indexCount, ID3D11Buffer*& buffer,
                              UInt32& customFirst, UInt32& customCount)
{
    // Summed in 64 bits so that a large start plus a count cannot wrap round to a small number and
    // pass the test.
    if (std::uint64_t(firstIndex) + indexCount > m_IndexCopy.size())
        return false;
    const UInt16* source = m_IndexCopy.data() + firstIndex;
    // One draw takes at most 64 000 indices: longer conversions draw their first whole primitives.
    constexpr UInt32 kMaxIndices = 64000;
    if (topology == kPrimitiveQuads)
    {
        // Incomplete quads are dropped: 10 indices give 2 quads and 12 output indices. The cap is
        // 64000 / 6 = 10666 quads, or 63996 indices, so a quad is not cut in half.
        const UInt32 quads = std::min(indexCount / 4, kMaxIndices / 6);
        customCount = quads * 6;
        UInt16* out = MapCustomIndices(customCount, buffer, customFirst);
        if (out == nullptr)
            return false;
        QuadsToTriangleIndices(out, int(customCount * 2), source, int(quads));
        FinishCustomIndices(customCount);
        return true;
    }
    const UInt32 triangles = UInt32(CountTrianglesInStrip(source, int(indexCount)));
    // Rounding the cap down to a multiple of 3 gives 63999 indices, which is 21333 whole
    // triangles.
    customCount = std::min(triangles * 3, kMaxIndices / 3 * 3);
    UInt16* out = MapCustomIndices(customCount, buffer, customFirst);
    if (out == nullptr)
        return false;
    if (customCount == triangles * 3)
        ConvertStripToTriangles(source, int(indexCount), out);
    else
    {
        // The converter is given no output limit and writes all the triangles, which would run
        // past the mapped range when the count was capped. It therefore fills a temporary array,
        // and the part that fits is copied.
        dynamic_array<UInt16> all(std::size_t(triangles) * 3, kMemTempAlloc);
        ConvertStripToTriangles(source, int(indexCount), all.data());
        std::memcpy(out, all.data(), std::size_t(customCount) * 2);
    }
    FinishCustomIndices(customCount);
    return true;
}

// Draws a range of the mesh's own indices, given as a byte offset and an index count. Statistics
// are counted with the topology and count the caller asked for, not with those of the converted
// list.
void D3D11VBO::DrawVBO(const ChannelBinding& channels, UInt32 firstIndexByte, UInt32 indexCount, MeshTopology topology,
                       UInt32, UInt32 vertexCount)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    D3D11GfxDevice* device = GetRealD3D11GfxDevice();
    if (m_IndexSize == 0 || context == nullptr || device == nullptr)
        return;
    if (m_Streams[0].buffer == nullptr || m_IndexBuffer == nullptr)
    {
        PrintConsole("d3d: VB or IB is null\n");
        return;
    }
    BindStreams(channels);
    const bool tessellated = device->IsShaderActive(kShaderHull) || device->IsShaderActive(kShaderDomain);
    ID3D11Buffer* indexBuffer = m_IndexBuffer;
    UInt32 firstIndex = firstIndexByte / 2;
    UInt32 drawCount = indexCount;
    MeshTopology drawTopology = topology;
    // Patches cannot be strips, and the hardware draws no quads: both become triangle lists.
    if ((tessellated && topology == kPrimitiveTriangleStripDeprecated) || (!tessellated && topology == kPrimitiveQuads))
    {
        // firstIndex is both input and output here. This works because ConvertIndices takes the
        // input by value, so storing the new start does not disturb the source position.
        if (!ConvertIndices(topology, firstIndex, indexCount, indexBuffer, firstIndex, drawCount))
            return;
        drawTopology = kPrimitiveTriangles;
    }
    context->IASetIndexBuffer(indexBuffer, DXGI_FORMAT_R16_UINT, 0);
    if (!SetD3D11Topology(drawTopology))
        return;
    context->DrawIndexed(drawCount, firstIndex, 0);
    CountPrimitives(topology, indexCount, vertexCount);
}

// Draws the mesh's vertices with indices from the caller, which are copied into the shared buffer
// during the call and need not outlive it.
void D3D11VBO::DrawCustomIndexed(const ChannelBinding& channels, const UInt16* indices, UInt32 indexCount,
                                 MeshTopology topology, UInt32, UInt32, UInt32 vertexCount)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (context == nullptr || indices == nullptr)
        return;
    if (m_Streams[0].buffer == nullptr)
    {
        PrintConsole("d3d11: VB is null\n");
        return;
    }
    // One draw takes at most 64 000 indices.
    if (indexCount > 64000)
        indexCount = 64000;
    ID3D11Buffer* buffer = nullptr;
    UInt32 firstIndex = 0;
    UInt16* target = MapCustomIndices(indexCount, buffer, firstIndex);
    if (target == nullptr)
        return;
    std::memcpy(target, indices, std::size_t(indexCount) * 2);
    FinishCustomIndices(indexCount);
    BindStreams(channels);
    context->IASetIndexBuffer(buffer, DXGI_FORMAT_R16_UINT, 0);
    if (SetD3D11Topology(topology))
    {
        context->DrawIndexed(indexCount, firstIndex, 0);
        CountPrimitives(topology, indexCount, vertexCount);
    }
}

// Transient geometry -------------------------------------------------------------------------------

D3D11DynamicVBO::~D3D11DynamicVBO()
{
    ReleaseAndClear(m_VertexBuffer);
    ReleaseAndClear(m_IndexBuffer);
}

// Lends write-only room for vertices and, for indexed kinds, indices. After success, fill the
// memory, call ReleaseChunk with the amounts written, then DrawChunk before asking for another
// chunk, because the draw uses the start positions stored here. On failure the output pointers are
// null and nothing stays mapped.
bool D3D11DynamicVBO::GetChunk(UInt32 channelMask, UInt32 maxVertices, UInt32 maxIndices, int kind, void** outVertices,
                               void** outIndices)
{
    *outVertices = nullptr;
    if (outIndices != nullptr)
        *outIndices = nullptr;
    ID3D11DeviceContext* context = GetD3D11Context();
    m_ChunkOpen = true;
    m_ChannelMask = channelMask;
    m_PrimitiveKind = kind;
    if (maxVertices == 0)
        maxVertices = 8;
    m_VertexStride = UInt32(GetDefaultVertexStride(channelMask));
    auto fail = [this] {
        m_ChunkOpen = false;
        return false;
    };
    if (context == nullptr || m_VertexStride == 0)
        return fail();
    const std::uint64_t wideBytes = std::uint64_t(maxVertices) * m_VertexStride;
    // The limit keeps the doubling below within 32 bits: at most 0x3FFFFFFF bytes becomes
    // 0x7FFFFFFE.
    if (wideBytes > 0x3FFFFFFFu)
        return fail();
    const UInt32 vertexBytes = UInt32(wideBytes);
    if (m_VertexCapacity < vertexBytes)
    {
        // The write offset carries over to the new buffer.
        m_VertexCapacity = vertexBytes * 2;
        ReleaseAndClear(m_VertexBuffer);
    }
    if (m_VertexBuffer == nullptr)
    {
        HRESULT result;
        m_VertexBuffer = CreateBuffer(m_VertexCapacity, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER,
                                      D3D11_CPU_ACCESS_WRITE, nullptr, result);
        if (m_VertexBuffer == nullptr)
        {
            PrintConsole("d3d11: failed to create dynamic vertex buffer of size %d [%x]\n", int(m_VertexCapacity),
                         unsigned(result));
            return fail();
        }
        SetD3D11DebugName(m_VertexBuffer, FormatString("VertexBufferDynamic-%d", int(m_VertexCapacity)));
    }
    // Rounds up to a multiple of the stride, as the start is passed to the draw as a whole vertex
    // number. The previous chunk may have used another stride: offset 100 with stride 24 moves to
    // 120, which is vertex 5.
    m_VertexOffset = (m_VertexOffset + m_VertexStride - 1) / m_VertexStride * m_VertexStride;
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (std::uint64_t(m_VertexOffset) + vertexBytes > m_VertexCapacity)
    {
        m_VertexOffset = 0;
        const HRESULT result = context->Map(m_VertexBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped);
        if (FAILED(result))
        {
            PrintConsole("d3d11: failed to lock dynamic vertex buffer with discard [%x]\n", unsigned(result));
            return fail();
        }
    }
    else
    {
        const HRESULT result = context->Map(m_VertexBuffer, 0, D3D11_MAP_WRITE_NO_OVERWRITE, 0, &mapped);
        if (FAILED(result))
        {
            PrintConsole("d3d11: failed to lock vertex index buffer, offset %i size %i [%x]\n", int(m_VertexOffset),
                         int(vertexBytes), unsigned(result));
            return fail();
        }
    }
    m_FirstVertex = m_VertexOffset / m_VertexStride;
    *outVertices = static_cast<UInt8*>(mapped.pData) + m_VertexOffset;
    m_ChunkVertexBytes = vertexBytes;

    // Strips are drawn without indices and quads use the shared quads buffer, so neither borrows
    // index memory.
    if (kind != kDrawTriangleStrip && kind != kDrawQuads && maxIndices > 0)
    {
        const UInt32 indexBytes = maxIndices * 2;
        if (m_IndexCapacity < indexBytes)
        {
            // In bytes, this is twice what the request needs: 100 indices take 200 bytes and the
            // buffer gets 400.
            m_IndexCapacity = maxIndices * 4;
            ReleaseAndClear(m_IndexBuffer);
        }
        if (m_IndexBuffer == nullptr)
        {
            HRESULT result;
            m_IndexBuffer = CreateBuffer(m_IndexCapacity, D3D11_USAGE_DYNAMIC, D3D11_BIND_INDEX_BUFFER,
                                         D3D11_CPU_ACCESS_WRITE, nullptr, result);
            if (m_IndexBuffer == nullptr)
            {
                PrintConsole("d3d11: failed to create dynamic index buffer of size %d [%x]\n", int(m_IndexCapacity),
                             unsigned(result));
                // The vertex buffer is already mapped at this point. It has to be unmapped here
                // because fail() closes the chunk, and ReleaseChunk does nothing for a closed one.
                context->Unmap(m_VertexBuffer, 0);
                *outVertices = nullptr;
                return fail();
            }
            SetD3D11DebugName(m_IndexBuffer, FormatString("IndexBufferDynamic-%d", int(m_IndexCapacity)));
        }
        D3D11_MAPPED_SUBRESOURCE indexMapped;
        HRESULT result;
        if (std::uint64_t(m_IndexOffset) + indexBytes > m_IndexCapacity)
        {
            m_IndexOffset = 0;
            result = context->Map(m_IndexBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &indexMapped);
            if (FAILED(result))
                PrintConsole("d3d11: failed to lock dynamic index buffer with discard [%x]\n", unsigned(result));
        }
        else
        {
            result = context->Map(m_IndexBuffer, 0, D3D11_MAP_WRITE_NO_OVERWRITE, 0, &indexMapped);
            if (FAILED(result))
                PrintConsole("d3d11: failed to lock dynamic index buffer, offset %i size %i [%x]\n", int(m_IndexOffset),
                             int(indexBytes), unsigned(result));
        }
        if (FAILED(result))
        {
            context->Unmap(m_VertexBuffer, 0);
            *outVertices = nullptr;
            return fail();
        }
        m_FirstIndex = m_IndexOffset / 2;
        if (outIndices != nullptr)
            *outIndices = static_cast<UInt8*>(indexMapped.pData) + m_IndexOffset;
    }
    return true;
}

// Ends the loan: unmaps the buffers so that the GPU may read them, and moves the write offsets
// past what was used. Without an open chunk it returns at once.
void D3D11DynamicVBO::ReleaseChunk(UInt32 verticesWritten, UInt32 indicesWritten)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (!m_ChunkOpen)
        return;
    const bool indexed = m_PrimitiveKind != kDrawTriangleStrip && m_PrimitiveKind != kDrawQuads;
    if (context != nullptr)
    {
        context->Unmap(m_VertexBuffer, 0);
        if (indexed && m_IndexBuffer != nullptr)
            context->Unmap(m_IndexBuffer, 0);
    }
    // Never past what the chunk lent.
    if (std::uint64_t(verticesWritten) * m_VertexStride > m_ChunkVertexBytes)
        verticesWritten = m_ChunkVertexBytes / m_VertexStride;
    ReleaseChunkCounts(verticesWritten, indicesWritten);
    if (m_ChannelMask == 0)
        return;
    // Advances by what was written, not by what was lent, so a caller that borrows room for 100
    // vertices and fills 10 leaves the other 90 for the next chunk.
    m_VertexOffset += verticesWritten * m_VertexStride;
    if (indexed)
        m_IndexOffset += indicesWritten * 2;
}

// Draws the chunk that was last released, using the start positions from GetChunk and the counts
// kept at its release. The vertex buffer is bound at offset 0, and the chunk's position is passed
// to the draw call instead.
void D3D11DynamicVBO::DrawChunk(const ChannelBinding& binding)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    D3D11GfxDevice* device = GetRealD3D11GfxDevice();
    if (m_ChannelMask == 0 || context == nullptr || device == nullptr)
        return;
    const std::uint32_t stride = m_VertexStride, offset = 0;
    context->IASetVertexBuffers(0, 1, &m_VertexBuffer, &stride, &offset);
    device->SetFixedFunctionVertexInputs((m_ChannelMask & kColorBit) != 0, false, &binding);
    device->PrepareForDraw();
    ChannelInfo channels[kShaderChannelCount] = {};
    int running = 0;
    // Channels are packed in ascending order without gaps, which must agree with how the caller
    // wrote its vertices. If the first two channels present take 12 and 4 bytes, the third starts
    // at byte 16.
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        if ((m_ChannelMask & (1u << c)) == 0)
            continue;
        channels[c] = ChannelInfo{0, UInt8(running), UInt8(GetDefaultChannelFormat(c)), UInt8(GetDefaultChannelDimension(c))};
        running += GetDefaultChannelByteSize(c);
    }
    SetD3D11InputLayout(GetD3D11InputLayouts().GetInputLayout(channels, device->GetCurrentInputSignature(), false, 4));
    const UInt32 vertices = m_LastVertexCount, indices = m_LastIndexCount;
    const bool indexed = m_PrimitiveKind != kDrawTriangleStrip && m_PrimitiveKind != kDrawQuads;
    if (indexed)
        context->IASetIndexBuffer(m_IndexBuffer, DXGI_FORMAT_R16_UINT, 0);
    switch (m_PrimitiveKind)
    {
    case kDrawTriangleStrip:
        if (SetD3D11Topology(kPrimitiveTriangleStripDeprecated))
        {
            context->Draw(vertices, m_FirstVertex);
            CountPrimitives(kPrimitiveTriangleStripDeprecated, vertices, vertices);
        }
        break;
    case kDrawQuads:
        if (SetD3D11Topology(kPrimitiveQuads) && GetD3D11QuadsIndexBuffer() != nullptr)
        {
            context->IASetIndexBuffer(GetD3D11QuadsIndexBuffer(), DXGI_FORMAT_R16_UINT, 0);
            // The shared indices count from 0, so the chunk's first vertex is added as the base:
            // with base 100, the first quad reads vertices 101, 102, 100 and 102, 103, 100.
            // Leftover vertices are ignored, so 10 vertices draw 2 quads from 12 indices.
            context->DrawIndexed(vertices / 4 * 6, 0, std::int32_t(m_FirstVertex));
            CountPrimitives(kPrimitiveQuads, vertices, vertices);
        }
        break;
    default:
    {
        static const int kTopologyOfKind[7] = {kPrimitiveTriangles, kPrimitiveTriangleStripDeprecated, kPrimitiveQuads,
                                               kPrimitiveTriangleStripDeprecated, kPrimitiveLines, kPrimitivePoints,
                                               kPrimitiveTriangles};
        // A kind outside the table becomes -1, which SetD3D11Topology rejects, so nothing is drawn
        // or counted. The table is indexed by kind, so its order must follow the kDraw values.
        const int topology = m_PrimitiveKind >= 0 && m_PrimitiveKind < 7 ? kTopologyOfKind[m_PrimitiveKind] : -1;
        if (SetD3D11Topology(topology))
        {
            context->DrawIndexed(indices, m_FirstIndex, std::int32_t(m_FirstVertex));
            CountPrimitives(MeshTopology(topology), indices, vertices);
        }
        break;
    }
    }
}
