/*
 * Owns the vertex and index buffers of a mesh and issues its indexed draws, with a cache of vertex
 * declarations and two buffers shared between meshes. Updates copy mesh data into one vertex
 * buffer per stream and one 16-bit index buffer, then look up the declaration for the channel
 * layout. A draw cuts its ranges to what the buffers hold, binds streams and declaration, lets the
 * device object prepare its state, and then draws. Quads and caller-supplied indices pass through
 * the shared index buffer, where the order is Reserve, fill, Unlock, draw, Advance.
 */
#include "Runtime/GfxDevice/D3D9/D3D9VBO.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D9/D3D9Context.h"
#include "Runtime/GfxDevice/D3D9/D3D9GfxDevice.h"

namespace
{
constexpr std::uint32_t kStaticUsage = D3DUSAGE_WRITEONLY;
// Direct3D 9 accepts the discard and no-overwrite lock flags only on buffers created with the
// dynamic usage.
constexpr std::uint32_t kDynamicUsage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;

// Float types are consecutive in Direct3D, so format 0 with dimension 3 gives FLOAT1 + 2, which is
// FLOAT3. Format 2 is a packed four-byte color whatever its dimension says. Combinations without a
// match come back as UNUSED.
std::uint8_t DeclarationType(const ChannelInfo& channel)
{
    if (channel.format == 0 && channel.dimension >= 1 && channel.dimension <= 4)
        return std::uint8_t(D3DDECLTYPE_FLOAT1 + channel.dimension - 1);
    if (channel.format == 1 && channel.dimension == 2)
        return D3DDECLTYPE_FLOAT16_2;
    if (channel.format == 1 && channel.dimension == 4)
        return D3DDECLTYPE_FLOAT16_4;
    if (channel.format == 2)
        return D3DDECLTYPE_D3DCOLOR;
    return D3DDECLTYPE_UNUSED;
}

// Usage and usage index of each channel, in channel order.
constexpr std::uint8_t kChannelUsage[kShaderChannelCount][2] = {
    {D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_NORMAL, 0},   {D3DDECLUSAGE_COLOR, 0},
    {D3DDECLUSAGE_TEXCOORD, 0}, {D3DDECLUSAGE_TEXCOORD, 1}, {D3DDECLUSAGE_TANGENT, 0},
};
} // namespace

IDirect3DVertexDeclaration9* D3D9VertexDeclarations::Get(const ChannelInfo (&channels)[kShaderChannelCount])
{
    // The raw bytes of the channel array serve as the key, four per channel, so two layouts share
    // a declaration only if stream, offset, format and dimension agree for each channel.
    std::array<UInt8, 4 * kShaderChannelCount> key;
    std::memcpy(key.data(), channels, key.size());
    auto found = m_Cache.find(key);
    if (found != m_Cache.end())
        return found->second;
    D3DVERTEXELEMENT9 elements[kShaderChannelCount + 1];
    int count = 0;
    // Walking streams on the outside keeps the elements of one stream next to each other, even
    // when the channels of several streams are interleaved in channel order.
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
        for (int channel = 0; channel < kShaderChannelCount; ++channel)
        {
            const ChannelInfo& info = channels[channel];
            if (info.stream != stream || info.dimension == 0)
                continue;
            elements[count++] = {std::uint16_t(stream), info.offset, DeclarationType(info), D3DDECLMETHOD_DEFAULT,
                                 kChannelUsage[channel][0], kChannelUsage[channel][1]};
        }
    elements[count] = kD3DDeclEnd;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    if (IDirect3DDevice9* device = GetD3DDevice())
        if (FAILED(device->CreateVertexDeclaration(elements, &declaration)))
            declaration = nullptr;
    // A null result is stored as well, so a layout that failed is not tried again until Clear.
    m_Cache[key] = declaration;
    return declaration;
}

// Packs the channels of the mask one after the other into stream 0, using the default formats.
// With mask 5, channel 0 sits at offset 0 and channel 2 right behind it; channel 1 keeps dimension
// 0 from the zeroed array, which makes Get skip it.
IDirect3DVertexDeclaration9* D3D9VertexDeclarations::GetForMask(UInt32 channelMask)
{
    ChannelInfo channels[kShaderChannelCount] = {};
    int offset = 0;
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
        if ((channelMask & (1u << channel)) != 0)
        {
            channels[channel] = {0, UInt8(offset), UInt8(GetDefaultChannelFormat(channel)),
                                 UInt8(GetDefaultChannelDimension(channel))};
            offset += GetDefaultChannelByteSize(channel);
        }
    return Get(channels);
}

// Get hands out pointers without adding a reference, so a declaration obtained earlier must not be
// used after this call.
void D3D9VertexDeclarations::Clear()
{
    for (auto& entry : m_Cache)
        if (entry.second != nullptr)
            entry.second->Release();
    m_Cache.clear();
}

D3D9VBO::~D3D9VBO()
{
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
        ReleaseVertexBuffer(stream);
    ReleaseIndexBuffer();
}

// Setting the pointer to null makes a second call harmless and tells UpdateVertexData to create a
// new buffer.
void D3D9VBO::ReleaseVertexBuffer(int stream)
{
    if (m_VertexBuffers[stream] == nullptr)
        return;
    UnregisterExternalAllocation(m_VertexBuffers[stream], __FILE__, __LINE__);
    m_VertexBuffers[stream]->Release();
    m_VertexBuffers[stream] = nullptr;
}

void D3D9VBO::ReleaseIndexBuffer()
{
    if (m_IndexBuffer == nullptr)
        return;
    UnregisterExternalAllocation(m_IndexBuffer, __FILE__, __LINE__);
    m_IndexBuffer->Release();
    m_IndexBuffer = nullptr;
}

// Refills each stream, reusing its buffer while the byte size stays the same. A stride of 32 with
// 100 vertices needs 3200 bytes; going to 101 vertices makes it 3232, so the buffer is replaced. A
// failure in one stream skips only that stream.
void D3D9VBO::UpdateVertexData(const VertexBufferData& data)
{
    IDirect3DDevice9* device = GetD3DDevice();
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
    {
        // Read before the stream's new layout is stored, because the comparison below needs the
        // size the current buffer was made for.
        const UInt32 oldSize = StreamSize(stream);
        m_Streams[stream] = data.streams[stream];
        const UInt32 size = UInt32(m_Streams[stream].stride) * data.vertexCount;
        if (size == 0)
        {
            ReleaseVertexBuffer(stream);
            continue;
        }
        const bool dynamic = IsDynamicStream(stream);
        if (m_VertexBuffers[stream] == nullptr || size != oldSize)
        {
            ReleaseVertexBuffer(stream);
            if (device == nullptr)
                continue;
            // Dynamic buffers cannot live in the managed pool, so they go to the default pool and
            // must be released before a device reset, which ResetDynamicVB does. The runtime
            // restores managed ones itself.
            const HRESULT result = device->CreateVertexBuffer(size, dynamic ? kDynamicUsage : kStaticUsage, 0,
                                                              dynamic ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED,
                                                              &m_VertexBuffers[stream], nullptr);
            if (FAILED(result) || m_VertexBuffers[stream] == nullptr)
            {
                PrintConsole("d3d: failed to create vertex buffer of size %d [%s]\n", int(size),
                             D3D9ErrorString(result));
                m_VertexBuffers[stream] = nullptr;
                continue;
            }
            RegisterExternalAllocation(m_VertexBuffers[stream], size, this, __FILE__, __LINE__);
        }
        // The copy reads stride x vertex count bytes from the stream's offset: a block that is
        // shorter than that is not copied at all.
        if (data.buffer == nullptr || std::uint64_t(m_Streams[stream].offset) + size > data.bufferSize)
            continue;
        void* target = nullptr;
        // A zero size locks the whole buffer. Discard gives a dynamic stream fresh memory instead
        // of waiting for draws that still read the old contents.
        const HRESULT result = m_VertexBuffers[stream]->Lock(0, 0, &target, dynamic ? D3DLOCK_DISCARD : 0);
        if (FAILED(result) || target == nullptr)
        {
            PrintConsole("d3d: failed to lock vertex buffer %p [%s]\n", static_cast<void*>(m_VertexBuffers[stream]),
                         D3D9ErrorString(result));
            continue;
        }
        CopyVertexStream(data, static_cast<UInt8*>(target), stream);
        m_VertexBuffers[stream]->Unlock();
    }
    std::memcpy(m_Channels, data.channels, sizeof(m_Channels));
    // Both declarations derive from the channel layout just replaced. The one with colors is
    // rebuilt by BindStreams when a draw first needs it.
    m_Declaration = m_DeclarationWithColors = nullptr;
    if (D3D9GfxDevice* owner = GetRealD3D9GfxDevice())
        m_Declaration = owner->VertexDeclarations().Get(m_Channels);
    m_VertexCount = data.vertexCount;
}

// Copies the indices into a managed buffer of two bytes each, so 36 indices take 72 bytes. Null
// indices or a count of 0 release the buffer and leave the size at 0, which DrawVBO takes as
// nothing to draw.
void D3D9VBO::UpdateIndexData(const IndexBufferData& data)
{
    IDirect3DDevice9* device = GetD3DDevice();
    if (device == nullptr)
        return;
    const UInt32 size = data.indices != nullptr ? 2 * data.count : 0;
    // A write-only buffer may not be read back. Quad draws lock this buffer for reading to turn
    // quads into triangles, so mask bit 4 leaves the flag out.
    const std::uint32_t usage = (data.topologyMask & 4) != 0 ? 0 : D3DUSAGE_WRITEONLY;
    if (m_IndexBuffer == nullptr || size != m_IndexBufferSize)
    {
        // Kept only for the resize message; by then the buffer has been released, so the pointer
        // is printed and not followed.
        IDirect3DIndexBuffer9* old = m_IndexBuffer;
        ReleaseIndexBuffer();
        // Cleared before the new buffer is created, so that a failure does not leave the old size
        // behind.
        m_IndexBufferSize = 0;
        if (size == 0)
            return;
        const HRESULT result =
            device->CreateIndexBuffer(size, usage, D3DFMT_INDEX16, D3DPOOL_MANAGED, &m_IndexBuffer, nullptr);
        if (FAILED(result) || m_IndexBuffer == nullptr)
        {
            if (old == nullptr)
                PrintConsole("d3d: failed to create index buffer of size %d [%s]\n", int(size),
                             D3D9ErrorString(result));
            else
                PrintConsole("d3d: failed to resize index buffer %p to size %d [%s]\n", static_cast<void*>(old),
                             int(size), D3D9ErrorString(result));
            m_IndexBuffer = nullptr;
            return;
        }
        RegisterExternalAllocation(m_IndexBuffer, size, this, __FILE__, __LINE__);
    }
    m_IndexBufferSize = size;
    void* target = nullptr;
    const HRESULT result = m_IndexBuffer->Lock(0, 0, &target, 0);
    if (FAILED(result) || target == nullptr)
    {
        PrintConsole("d3d: failed to lock index buffer %p [%s]\n", static_cast<void*>(m_IndexBuffer),
                     D3D9ErrorString(result));
        return;
    }
    std::memcpy(target, data.indices, size);
    m_IndexBuffer->Unlock();
}

// Locks the whole stream and describes it in out, which is left untouched when the result is
// false. A dynamic stream is locked with discard, so its old contents are gone and the caller has
// to write all the vertices it needs. Each successful call needs an UnmapVertexStream before the
// buffer is drawn from.
bool D3D9VBO::MapVertexStream(VertexStreamData& out, int stream)
{
    IDirect3DVertexBuffer9* buffer = m_VertexBuffers[stream];
    if (buffer == nullptr)
    {
        PrintConsole("d3d: attempt to map null vertex buffer\n");
        return false;
    }
    void* data = nullptr;
    const HRESULT result = buffer->Lock(0, 0, &data, IsDynamicStream(stream) ? D3DLOCK_DISCARD : 0);
    if (FAILED(result) || data == nullptr)
    {
        PrintConsole("d3d: failed to map vertex buffer %p of size %i [%s]\n", static_cast<void*>(buffer),
                     int(StreamSize(stream)), D3D9ErrorString(result));
        return false;
    }
    m_StreamMapped[stream] = 1;
    out.buffer = static_cast<UInt8*>(data);
    out.channelMask = m_Streams[stream].channelMask;
    out.stride = m_Streams[stream].stride;
    out.vertexCount = m_VertexCount;
    if (D3D9GfxDevice* owner = GetRealD3D9GfxDevice())
        if (owner->GetFrameStats().collecting)
        {
            owner->GetFrameStats().vertexBufferUploads++;
            owner->GetFrameStats().vertexBufferUploadBytes += int(StreamSize(stream));
        }
    return true;
}

void D3D9VBO::UnmapVertexStream(int stream)
{
    // The flag set by MapVertexStream keeps Unlock from being called on a buffer that is not
    // locked.
    if (m_StreamMapped[stream] == 0)
        return;
    m_StreamMapped[stream] = 0;
    if (m_VertexBuffers[stream] != nullptr)
        m_VertexBuffers[stream]->Unlock();
}

// A stream that has channels but no buffer counts as lost, as after ResetDynamicVB or a failed
// creation. The stream layout survives both, which is what makes the loss visible here.
bool D3D9VBO::IsVertexBufferLost() const
{
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
        if (m_Streams[stream].channelMask != 0 && m_VertexBuffers[stream] == nullptr)
            return true;
    return false;
}

// Direct3D 9 refuses to reset a device while default-pool resources exist, so the dynamic buffers
// go first, unlocked if still mapped. Managed streams stay, and UpdateVertexData creates the
// dropped ones again.
void D3D9VBO::ResetDynamicVB()
{
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
        if (IsDynamicStream(stream))
        {
            if (m_StreamMapped[stream] != 0)
                UnmapVertexStream(stream);
            ReleaseVertexBuffer(stream);
        }
}

// Shared buffers --------------------------------------------------------------------------------------

UInt16* D3D9CustomIndexBuffer::Reserve(UInt32 count, UInt32& outBytes)
{
    // Stays 0 when the call fails. On success it is the size of the locked range, which is smaller
    // than requested if the count was above kMaxIndices.
    outBytes = 0;
    IDirect3DDevice9* device = GetD3DDevice();
    if (device == nullptr)
        return nullptr;
    const UInt32 bytes = 2 * (count < UInt32(kMaxIndices) ? count : UInt32(kMaxIndices));
    // The buffer holds at least 32768 bytes, or 16384 indices, so small draws share it: 100
    // indices take 200 bytes of it.
    const UInt32 required = bytes > 32768u ? bytes : 32768u;
    if (m_Buffer == nullptr || m_Capacity < required)
    {
        Release();
        m_Capacity = required;
        m_Offset = 0;
        const HRESULT result = device->CreateIndexBuffer(m_Capacity, kDynamicUsage, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                                         &m_Buffer, nullptr);
        if (FAILED(result) || m_Buffer == nullptr)
        {
            PrintConsole("d3d: failed to create custom index buffer of size %d [%s]\n", int(m_Capacity),
                         D3D9ErrorString(result));
            m_Buffer = nullptr;
            m_Capacity = 0;
            return nullptr;
        }
        RegisterExternalAllocation(m_Buffer, m_Capacity, this, __FILE__, __LINE__);
    }
    void* locked = nullptr;
    // When the request does not fit behind the current offset, writing starts over at 0. With a
    // capacity of 32768 and an offset of 32700, 200 bytes would end at 32900, so the buffer is
    // discarded; draws already issued keep the old memory.
    if (std::uint64_t(m_Offset) + bytes > m_Capacity)
    {
        const HRESULT result = m_Buffer->Lock(0, bytes, &locked, D3DLOCK_DISCARD);
        if (FAILED(result) || locked == nullptr)
        {
            PrintConsole("d3d: failed to lock shared index buffer with discard [%s]\n", D3D9ErrorString(result));
            return nullptr;
        }
        m_Offset = 0;
    }
    else
    {
        // No-overwrite promises not to touch bytes that earlier draws may still read, so callers
        // must Advance past a range once they have drawn from it.
        const HRESULT result = m_Buffer->Lock(m_Offset, bytes, &locked, D3DLOCK_NOOVERWRITE);
        if (FAILED(result) || locked == nullptr)
        {
            PrintConsole("d3d: failed to lock shared index buffer, offset %i size %i [%s]\n", int(m_Offset), int(bytes),
                         D3D9ErrorString(result));
            return nullptr;
        }
    }
    outBytes = bytes;
    return static_cast<UInt16*>(locked);
}

void D3D9CustomIndexBuffer::Unlock()
{
    if (m_Buffer != nullptr)
        m_Buffer->Unlock();
}

// The buffer is in the default pool and has to be released before a device reset. With capacity
// and offset back at 0, the next Reserve creates a new one.
void D3D9CustomIndexBuffer::Release()
{
    if (m_Buffer != nullptr)
    {
        UnregisterExternalAllocation(m_Buffer, __FILE__, __LINE__);
        m_Buffer->Release();
    }
    m_Buffer = nullptr;
    m_Capacity = 0;
    m_Offset = 0;
}

// Creates the buffer on first use and returns the same one afterwards. Without a device the result
// is whatever exists already, possibly null.
IDirect3DVertexBuffer9* D3D9DefaultVertexColors::Get()
{
    IDirect3DDevice9* device = GetD3DDevice();
    if (m_Buffer != nullptr || device == nullptr)
        return m_Buffer;
    if (FAILED(device->CreateVertexBuffer(kBytes, kStaticUsage, 0, D3DPOOL_MANAGED, &m_Buffer, nullptr)) ||
        m_Buffer == nullptr)
    {
        m_Buffer = nullptr;
        return nullptr;
    }
    void* locked = nullptr;
    if (FAILED(m_Buffer->Lock(0, 0, &locked, 0)) || locked == nullptr)
    {
        // Releasing here keeps an unfilled buffer from being returned by the next call, which
        // tries again from the start.
        Release();
        return nullptr;
    }
    // All bytes at 255 give opaque white, whatever the order of the color components.
    std::memset(locked, 255, kBytes);
    m_Buffer->Unlock();
    return m_Buffer;
}

void D3D9DefaultVertexColors::Release()
{
    if (m_Buffer != nullptr)
        m_Buffer->Release();
    m_Buffer = nullptr;
}

// Returns false when there is nothing to draw: an unknown topology, too few indices for one
// primitive, or a count that does not fit a signed int.
bool D3D9PrimitiveForTopology(MeshTopology topology, UInt32 indexCount, D3DPRIMITIVETYPE& type, UInt32& primitives)
{
    // Indexed by the topology's value, so the order must match the MeshTopology enum.
    static const D3DPRIMITIVETYPE kTypes[6] = {D3DPT_TRIANGLELIST, D3DPT_TRIANGLESTRIP, D3DPT_TRIANGLELIST,
                                               D3DPT_LINELIST,     D3DPT_LINESTRIP,     D3DPT_POINTLIST};
    if (int(topology) < 0 || int(topology) >= 6 || indexCount > 0x7FFFFFFFu)
        return false;
    type = kTypes[topology];
    // Strips of fewer than three indices would ask for a negative count.
    const int count = PrimitiveCountForIndices(int(indexCount), topology);
    primitives = count > 0 ? UInt32(count) : 0;
    return primitives > 0;
}

void CountD3D9Draw(UInt32 primitives, UInt32 vertices)
{
    D3D9GfxDevice* device = GetRealD3D9GfxDevice();
    if (device == nullptr || !device->GetFrameStats().collecting)
        return;
    GfxDeviceStats& stats = device->GetFrameStats();
    ++stats.drawCalls;
    stats.primitives += int(primitives);
    stats.primitivesSent += int(primitives);
    stats.vertices += int(vertices);
}

// Mesh draws ------------------------------------------------------------------------------------------

void D3D9VBO::BindStreams(const ChannelBinding& channels)
{
    IDirect3DDevice9* device = GetD3DDevice();
    D3D9GfxDevice* owner = GetRealD3D9GfxDevice();
    if (device == nullptr || owner == nullptr)
        return;
    // Ends as the highest stream without a vertex buffer, or -1 when all are taken.
    int freeStream = -1;
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
    {
        if (m_VertexBuffers[stream] != nullptr)
            device->SetStreamSource(std::uint32_t(stream), m_VertexBuffers[stream], 0, m_Streams[stream].stride);
        else
            freeStream = stream;
    }
    IDirect3DVertexDeclaration9* declaration = m_Declaration;
    const bool readsColor = (channels.sourceMask & kColorBit) != 0;
    // The draw reads a color the mesh does not have, so the shared white buffer is attached to the
    // free stream. If that fails at some step, the mesh's own declaration is used.
    if (readsColor && m_Channels[kShaderChannelColor].dimension == 0)
    {
        if (freeStream < 0)
            ErrorString("Need a free stream to add default vertex colors!");
        else if (IDirect3DVertexBuffer9* white = owner->DefaultVertexColors().Get())
        {
            if (m_DeclarationWithColors == nullptr)
            {
                ChannelInfo withColors[kShaderChannelCount];
                std::memcpy(withColors, m_Channels, sizeof(withColors));
                // Offset 0, format 2 and dimension 1, which DeclarationType turns into a packed
                // color of four bytes, matching the stride of 4 given to SetStreamSource. The
                // change is made on a copy, so m_Channels still says the mesh has no color.
                withColors[kShaderChannelColor] = {UInt8(freeStream), 0, 2, 1};
                m_DeclarationWithColors = owner->VertexDeclarations().Get(withColors);
            }
            if (m_DeclarationWithColors != nullptr)
            {
                device->SetStreamSource(std::uint32_t(freeStream), white, 0, 4);
                declaration = m_DeclarationWithColors;
            }
        }
    }
    device->SetVertexDeclaration(declaration);
    owner->SetFixedFunctionInputs(channels);
}

void D3D9VBO::DrawVBO(const ChannelBinding& channels, UInt32 firstIndexByte, UInt32 indexCount, MeshTopology topology,
                      UInt32 firstVertex, UInt32 vertexCount)
{
    IDirect3DDevice9* device = GetD3DDevice();
    D3D9GfxDevice* owner = GetRealD3D9GfxDevice();
    if (m_IndexBufferSize == 0 || device == nullptr || owner == nullptr)
        return;
    if (m_VertexBuffers[0] == nullptr || m_IndexBuffer == nullptr)
    {
        PrintConsole("d3d: VB or IB is null\n");
        return;
    }
    // Only indices and vertices the buffers hold: a start or count past their end is cut.
    if (firstIndexByte >= m_IndexBufferSize || firstVertex >= m_VertexCount)
        return;
    // The start is in bytes and the count in indices: a 72-byte buffer read from byte 60 has (72 -
    // 60) / 2 = 6 indices left, so a request for 12 becomes 6.
    indexCount = std::min(indexCount, (m_IndexBufferSize - firstIndexByte) / 2);
    vertexCount = std::min(vertexCount, m_VertexCount - firstVertex);
    D3DPRIMITIVETYPE type;
    UInt32 primitives;
    if (!D3D9PrimitiveForTopology(topology, indexCount, type, primitives))
        return;
    BindStreams(channels);
    owner->PrepareForDraw(false);
    if (topology == kPrimitiveQuads)
    {
        // Four indices become six, and an incomplete quad at the end is dropped: 10 indices give 2
        // quads, so 12 indices are reserved. The limit keeps the result within kMaxIndices.
        const UInt32 quads = std::min<UInt32>(indexCount / 4, D3D9CustomIndexBuffer::kMaxIndices / 6);
        void* source = nullptr;
        UInt32 bytes = 0;
        UInt16* target = owner->CustomIndexBuffer().Reserve(quads * 6, bytes);
        if (target == nullptr)
            return;
        // Each quad reads four 16-bit indices, hence eight bytes.
        if (FAILED(m_IndexBuffer->Lock(firstIndexByte, quads * 8, &source, D3DLOCK_READONLY)) || source == nullptr)
        {
            // Nothing was drawn from the range, so it is unlocked without Advance and the next
            // Reserve can hand it out again.
            owner->CustomIndexBuffer().Unlock();
            return;
        }
        QuadsToTriangleIndices(target, int(bytes), static_cast<const UInt16*>(source), int(quads));
        m_IndexBuffer->Unlock();
        owner->CustomIndexBuffer().Unlock();
        device->SetIndices(owner->CustomIndexBuffer().Buffer());
        // The converted indices begin at the reserved range, so FirstIndex replaces the mesh's own
        // start. It must be read before Advance moves on.
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, firstVertex, vertexCount,
                                     owner->CustomIndexBuffer().FirstIndex(), quads * 2);
        owner->CustomIndexBuffer().Advance(bytes);
        CountD3D9Draw(quads * 2, vertexCount);
        return;
    }
    device->SetIndices(m_IndexBuffer);
    device->DrawIndexedPrimitive(type, 0, firstVertex, vertexCount, firstIndexByte / 2, primitives);
    CountD3D9Draw(primitives, vertexCount);
}

// Draws the mesh's vertices with indices supplied by the caller, copied into the shared buffer.
// The vertex range excludes its end and is cut to the vertex count; an empty range draws nothing.
void D3D9VBO::DrawCustomIndexed(const ChannelBinding& channels, const UInt16* indices, UInt32 indexCount,
                                MeshTopology topology, UInt32 vertexRangeBegin, UInt32 vertexRangeEnd,
                                UInt32 drawVertexCount)
{
    IDirect3DDevice9* device = GetD3DDevice();
    D3D9GfxDevice* owner = GetRealD3D9GfxDevice();
    if (device == nullptr || owner == nullptr || indices == nullptr)
        return;
    if (m_VertexBuffers[0] == nullptr)
    {
        PrintConsole("d3d: VB is null\n");
        return;
    }
    if (vertexRangeEnd <= vertexRangeBegin || vertexRangeBegin >= m_VertexCount)
        return;
    vertexRangeEnd = std::min(vertexRangeEnd, m_VertexCount);
    // Quads go to the shared buffer as triangles, six indices for every four given.
    indexCount = std::min<UInt32>(indexCount, D3D9CustomIndexBuffer::kMaxIndices);
    const bool quads = topology == kPrimitiveQuads;
    const UInt32 reserved = quads ? std::min<UInt32>(indexCount / 4, D3D9CustomIndexBuffer::kMaxIndices / 6) * 6
                                  : indexCount;
    D3DPRIMITIVETYPE type;
    UInt32 primitives;
    // For quads the reserved count is already that of the triangles: 10 indices give 12, which are
    // counted as a triangle list of 4.
    if (!D3D9PrimitiveForTopology(quads ? kPrimitiveTriangles : topology, reserved, type, primitives))
        return;
    UInt32 bytes = 0;
    UInt16* target = owner->CustomIndexBuffer().Reserve(reserved, bytes);
    if (target == nullptr)
        return;
    if (quads)
        QuadsToTriangleIndices(target, int(bytes), indices, int(reserved / 6));
    else
        std::memcpy(target, indices, bytes);
    // Unlocked before the draw, since Direct3D cannot draw from a locked buffer.
    owner->CustomIndexBuffer().Unlock();
    BindStreams(channels);
    owner->PrepareForDraw(false);
    device->SetIndices(owner->CustomIndexBuffer().Buffer());
    // Indices count from the start of the vertex buffer, as the base vertex is 0; the range only
    // tells which vertices they may reach. A range of 20 to 50 is passed as first vertex 20 and 30
    // vertices.
    device->DrawIndexedPrimitive(type, 0, vertexRangeBegin, vertexRangeEnd - vertexRangeBegin,
                                 owner->CustomIndexBuffer().FirstIndex(), primitives);
    owner->CustomIndexBuffer().Advance(bytes);
    // The statistics take the caller's vertex count, not the size of the range.
    CountD3D9Draw(primitives, drawVertexCount);
}
