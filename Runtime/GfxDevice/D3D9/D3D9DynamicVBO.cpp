/*
 * Lends space in two Direct3D 9 buffers for short-lived geometry and draws it. GetChunk locks room
 * for vertices and, for indexed kinds, indices; the caller fills the returned memory; ReleaseChunk
 * unlocks it and moves the append offsets past what was written; DrawChunk then draws that chunk,
 * and returns without drawing while a chunk is still open. The byte offsets persist between
 * chunks, so a new chunk lands behind the previous one until it no longer fits and the buffer is
 * locked with discard.
 */
#include "Runtime/GfxDevice/D3D9/D3D9DynamicVBO.h"

#include <algorithm>

#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D9/D3D9Context.h"
#include "Runtime/GfxDevice/D3D9/D3D9GfxDevice.h"
#include "Runtime/GfxDevice/D3D9/D3D9VBO.h"

namespace
{
// Discard and no-overwrite locks are valid only on buffers created as dynamic. Write-only means
// the memory handed out by GetChunk must not be read back.
constexpr std::uint32_t kDynamicUsage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
// Requests above this many bytes are refused rather than doubled past 32 bits.
constexpr std::uint64_t kLargestChunkBytes = 0x3FFFFFFFu;

// Takes the pointer by reference so the member itself becomes null, which is what makes GetChunk
// create a new buffer. Unregistering comes before Release because the address may be reused once
// the buffer is freed. Only registered buffers should arrive here; failed creations are nulled by
// hand instead.
template <class Buffer>
void ReleaseBuffer(Buffer*& buffer)
{
    if (buffer == nullptr)
        return;
    UnregisterExternalAllocation(buffer, __FILE__, __LINE__);
    buffer->Release();
    buffer = nullptr;
}
} // namespace

D3D9DynamicVBO::~D3D9DynamicVBO()
{
    // A chunk still open holds locks, so it is closed with nothing written before its buffers are
    // released.
    if (m_ChunkOpen)
        ReleaseChunk(0, 0);
    ReleaseBuffer(m_VertexBuffer);
    ReleaseBuffer(m_IndexBuffer);
    ReleaseBuffer(m_QuadsIndexBuffer);
}

// The failing exits of GetChunk return through here. ReleaseChunk does nothing once the chunk is
// marked closed, so any buffer already locked has to be unlocked before this call.
bool D3D9DynamicVBO::CloseChunk()
{
    m_ChunkOpen = false;
    return false;
}

// Reserves room for at most maxVertices and maxIndices and returns write pointers. On failure it
// returns false with the output pointers null, and the caller has nothing to release. Indices are
// 16-bit and count from the chunk's own first vertex, since DrawChunk passes that vertex as the
// base.
bool D3D9DynamicVBO::GetChunk(UInt32 channelMask, UInt32 maxVertices, UInt32 maxIndices, int kind, void** outVertices,
                              void** outIndices)
{
    *outVertices = nullptr;
    if (outIndices != nullptr)
        *outIndices = nullptr;
    IDirect3DDevice9* device = GetD3DDevice();
    D3D9GfxDevice* owner = GetRealD3D9GfxDevice();
    m_ChunkOpen = true;
    m_IndicesLocked = false;
    m_PrimitiveKind = kind;
    // A lock size of zero would mean the whole buffer to Direct3D, so an empty request still
    // reserves a few vertices.
    if (maxVertices == 0)
        maxVertices = 8;
    m_VertexStride = UInt32(GetDefaultVertexStride(channelMask));
    if (device == nullptr || owner == nullptr || m_VertexStride == 0)
        return CloseChunk();
    // The declaration is looked up again only when the channel mask changes or none is held yet.
    if (channelMask != m_DeclarationMask || m_Declaration == nullptr)
    {
        m_Declaration = owner->VertexDeclarations().GetForMask(channelMask);
        m_DeclarationMask = channelMask;
    }
    m_ChannelMask = channelMask;

    // The product is taken in 64 bits so that a huge request is seen as too large instead of
    // wrapping to a small size.
    const std::uint64_t wideBytes = std::uint64_t(maxVertices) * m_VertexStride;
    if (wideBytes > kLargestChunkBytes || std::uint64_t(maxIndices) * 2 > kLargestChunkBytes)
        return CloseChunk();
    const UInt32 vertexBytes = UInt32(wideBytes);
    // Growing drops the old buffer and leaves creation to the block below. With a capacity of
    // 1048576, a request for 1200000 bytes gives a new capacity of 2400000. The offset is kept,
    // and the fit test further down decides whether it is still usable.
    if (m_VertexCapacity < vertexBytes)
    {
        m_VertexCapacity = vertexBytes * 2;
        ReleaseBuffer(m_VertexBuffer);
    }
    if (m_VertexBuffer == nullptr)
    {
        const HRESULT result = device->CreateVertexBuffer(m_VertexCapacity, kDynamicUsage, 0, D3DPOOL_DEFAULT,
                                                          &m_VertexBuffer, nullptr);
        if (FAILED(result) || m_VertexBuffer == nullptr)
        {
            PrintConsole("d3d: failed to create dynamic vertex buffer of size %d [%s]\n", int(m_VertexCapacity),
                         D3D9ErrorString(result));
            m_VertexBuffer = nullptr;
            return CloseChunk();
        }
        RegisterExternalAllocation(m_VertexBuffer, m_VertexCapacity, this, __FILE__, __LINE__);
    }
    // Rounds the offset up to a whole vertex, because the previous chunk may have had another
    // stride. At offset 100 with stride 24 this gives 120, so the chunk starts at vertex 5.
    m_VertexOffset = (m_VertexOffset + m_VertexStride - 1) / m_VertexStride * m_VertexStride;
    void* vertices = nullptr;
    if (std::uint64_t(m_VertexOffset) + vertexBytes > m_VertexCapacity)
    {
        // Discard hands back fresh memory while the GPU keeps reading the old contents, so writing
        // can restart at offset zero without waiting.
        const HRESULT result = m_VertexBuffer->Lock(0, 0, &vertices, D3DLOCK_DISCARD);
        if (FAILED(result) || vertices == nullptr)
        {
            PrintConsole("d3d: failed to lock dynamic vertex buffer with discard [%s]\n", D3D9ErrorString(result));
            return CloseChunk();
        }
        m_VertexOffset = 0;
    }
    else
    {
        // No-overwrite promises that bytes given out earlier stay untouched. The promise holds
        // because the offset lies past everything ReleaseChunk has counted as written.
        const HRESULT result = m_VertexBuffer->Lock(m_VertexOffset, vertexBytes, &vertices, D3DLOCK_NOOVERWRITE);
        if (FAILED(result) || vertices == nullptr)
        {
            PrintConsole("d3d: failed to lock vertex index buffer, offset %i size %i [%s]\n", int(m_VertexOffset),
                         int(vertexBytes), D3D9ErrorString(result));
            return CloseChunk();
        }
    }
    m_FirstVertex = m_VertexOffset / m_VertexStride;
    m_ChunkVertices = maxVertices;
    // Stays zero for chunks without indices, so ReleaseChunk then clamps any index count to zero.
    m_ChunkIndices = 0;

    if (DynamicChunkKindUsesIndices(kind) && maxIndices > 0)
    {
        const UInt32 indexBytes = maxIndices * 2;
        if (m_IndexCapacity < indexBytes)
        {
            m_IndexCapacity = maxIndices * 4;
            ReleaseBuffer(m_IndexBuffer);
        }
        if (m_IndexBuffer == nullptr)
        {
            const HRESULT result = device->CreateIndexBuffer(m_IndexCapacity, kDynamicUsage, D3DFMT_INDEX16,
                                                             D3DPOOL_DEFAULT, &m_IndexBuffer, nullptr);
            if (FAILED(result) || m_IndexBuffer == nullptr)
            {
                PrintConsole("d3d: failed to create dynamic index buffer of size %d [%s]\n", int(m_IndexCapacity),
                             D3D9ErrorString(result));
                m_IndexBuffer = nullptr;
                // The vertex buffer is already locked at this point, and ReleaseChunk will not
                // unlock it once the chunk is closed.
                m_VertexBuffer->Unlock();
                return CloseChunk();
            }
            RegisterExternalAllocation(m_IndexBuffer, m_IndexCapacity, this, __FILE__, __LINE__);
        }
        void* indices = nullptr;
        if (std::uint64_t(m_IndexOffset) + indexBytes > m_IndexCapacity)
        {
            const HRESULT result = m_IndexBuffer->Lock(0, 0, &indices, D3DLOCK_DISCARD);
            if (FAILED(result) || indices == nullptr)
            {
                PrintConsole("d3d: failed to lock dynamic index buffer with discard [%s]\n", D3D9ErrorString(result));
                m_VertexBuffer->Unlock();
                return CloseChunk();
            }
            m_IndexOffset = 0;
        }
        else
        {
            const HRESULT result = m_IndexBuffer->Lock(m_IndexOffset, indexBytes, &indices, D3DLOCK_NOOVERWRITE);
            if (FAILED(result) || indices == nullptr)
            {
                PrintConsole("d3d: failed to lock dynamic index buffer, offset %i size %i [%s]\n", int(m_IndexOffset),
                             int(indexBytes), D3D9ErrorString(result));
                m_VertexBuffer->Unlock();
                return CloseChunk();
            }
        }
        m_FirstIndex = m_IndexOffset / 2;
        m_ChunkIndices = maxIndices;
        m_IndicesLocked = true;
        if (outIndices != nullptr)
            *outIndices = indices;
    }
    *outVertices = vertices;
    return true;
}

// Ends the chunk with the counts really used, which may be lower than those reserved. Does nothing
// when GetChunk failed or the chunk was already released.
void D3D9DynamicVBO::ReleaseChunk(UInt32 verticesWritten, UInt32 indicesWritten)
{
    if (!m_ChunkOpen)
        return;
    if (m_VertexBuffer != nullptr)
        m_VertexBuffer->Unlock();
    if (m_IndicesLocked && m_IndexBuffer != nullptr)
        m_IndexBuffer->Unlock();
    m_IndicesLocked = false;
    // Never more than the chunk lent: a larger count would draw what was never written.
    verticesWritten = std::min(verticesWritten, m_ChunkVertices);
    indicesWritten = std::min(indicesWritten, m_ChunkIndices);
    ReleaseChunkCounts(verticesWritten, indicesWritten);
    if (m_ChannelMask == 0)
        return;
    // Advances by what was written, not by what was reserved: 40 vertices of stride 24 from a
    // chunk of 100 move the offset by 960 bytes, and the next chunk reuses the rest.
    m_VertexOffset += verticesWritten * m_VertexStride;
    if (DynamicChunkKindUsesIndices(m_PrimitiveKind))
        m_IndexOffset += indicesWritten * 2;
}

// Creates the shared quad indices on first use and returns null if that fails. A failure is
// remembered, so later draws neither retry nor log again. The managed pool lets the contents
// survive a device reset, so they are written only once.
IDirect3DIndexBuffer9* D3D9DynamicVBO::QuadsIndexBuffer()
{
    IDirect3DDevice9* device = GetD3DDevice();
    if (m_QuadsIndexBuffer != nullptr || m_QuadsIndexBufferFailed || device == nullptr)
        return m_QuadsIndexBuffer;
    const UInt32 bytes = kQuadCapacity * 6 * 2;
    HRESULT result = device->CreateIndexBuffer(bytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                               &m_QuadsIndexBuffer, nullptr);
    if (FAILED(result) || m_QuadsIndexBuffer == nullptr)
    {
        PrintConsole("d3d: failed to create quads index buffer [%s]\n", D3D9ErrorString(result));
        m_QuadsIndexBuffer = nullptr;
        m_QuadsIndexBufferFailed = true;
        return nullptr;
    }
    RegisterExternalAllocation(m_QuadsIndexBuffer, bytes, this, __FILE__, __LINE__);
    void* locked = nullptr;
    result = m_QuadsIndexBuffer->Lock(0, 0, &locked, 0);
    if (FAILED(result) || locked == nullptr)
    {
        PrintConsole("d3d: failed to lock quads index buffer [%s]\n", D3D9ErrorString(result));
        ReleaseBuffer(m_QuadsIndexBuffer);
        m_QuadsIndexBufferFailed = true;
        return nullptr;
    }
    UInt16* out = static_cast<UInt16*>(locked);
    for (UInt32 q = 0; q < kQuadCapacity; ++q, out += 6)
    {
        // Each quad becomes two triangles with the same winding; quad 1 gives 5, 6, 4 and 6, 7, 4.
        // The last quad ends at vertex 16379 * 4 + 3 = 65519, which still fits 16 bits.
        const UInt16 v = UInt16(q * 4);
        out[0] = UInt16(v + 1), out[1] = UInt16(v + 2), out[2] = v;
        out[3] = UInt16(v + 2), out[4] = UInt16(v + 3), out[5] = v;
    }
    m_QuadsIndexBuffer->Unlock();
    return m_QuadsIndexBuffer;
}

void D3D9DynamicVBO::DrawChunk(const ChannelBinding& channels)
{
    IDirect3DDevice9* device = GetD3DDevice();
    D3D9GfxDevice* owner = GetRealD3D9GfxDevice();
    if (m_ChannelMask == 0 || m_ChunkOpen || m_VertexBuffer == nullptr || device == nullptr || owner == nullptr)
        return;
    const UInt32 vertices = m_LastVertexCount, indices = m_LastIndexCount;
    // The stream is bound at offset zero, so the draw calls below have to supply the chunk's
    // position through m_FirstVertex.
    device->SetStreamSource(0, m_VertexBuffer, 0, m_VertexStride);
    device->SetVertexDeclaration(m_Declaration);
    owner->SetFixedFunctionInputs(channels);
    owner->PrepareForDraw(false);
    switch (m_PrimitiveKind)
    {
    case kDrawTriangleStrip:
        // A strip of n vertices has n - 2 triangles, so 6 vertices give 4. With fewer than 3, the
        // unsigned subtraction would yield zero or wrap around.
        if (vertices >= 3)
        {
            device->DrawPrimitive(D3DPT_TRIANGLESTRIP, m_FirstVertex, vertices - 2);
            CountD3D9Draw(vertices - 2, vertices);
        }
        return;
    case kDrawQuads:
        DrawQuads(device, vertices);
        return;
    default:
        break;
    }
    // The indexed kinds, quads already given as triangles among them.
    static const MeshTopology kTopologies[7] = {kPrimitiveTriangles, kPrimitiveTriangleStripDeprecated,
                                                kPrimitiveQuads,     kPrimitiveTriangleStripDeprecated,
                                                kPrimitiveLines,     kPrimitivePoints,
                                                kPrimitiveTriangles};
    D3DPRIMITIVETYPE type;
    UInt32 primitives;
    // The range test comes first so that the table is not read out of bounds. The type and
    // primitive count are used only when the conversion succeeds.
    if (m_PrimitiveKind < 0 || m_PrimitiveKind >= 7 || m_IndexBuffer == nullptr ||
        !D3D9PrimitiveForTopology(kTopologies[m_PrimitiveKind], indices, type, primitives))
        return;
    device->SetIndices(m_IndexBuffer);
    device->DrawIndexedPrimitive(type, std::int32_t(m_FirstVertex), 0, vertices, m_FirstIndex, primitives);
    CountD3D9Draw(primitives, vertices);
}

void D3D9DynamicVBO::DrawQuads(IDirect3DDevice9* device, UInt32 vertexCount)
{
    IDirect3DIndexBuffer9* quads = QuadsIndexBuffer();
    // Whole quads only, no more than the quad indices hold.
    vertexCount = std::min<UInt32>(vertexCount / 4 * 4, kQuadCapacity * 4);
    if (quads == nullptr || vertexCount == 0)
        return;
    device->SetIndices(quads);
    // Every 4 vertices make 2 triangles, hence half the vertex count: 10 vertices are cut to 8 and
    // drawn as 4 triangles. The base vertex shifts the shared indices, which start at zero, onto
    // this chunk.
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, std::int32_t(m_FirstVertex), 0, vertexCount, 0, vertexCount / 2);
    CountD3D9Draw(vertexCount / 2, vertexCount);
}
