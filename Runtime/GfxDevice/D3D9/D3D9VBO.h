#pragma once

#include <array>
#include <map>

#include "Runtime/GfxDevice/D3D9/D3D9Api.h"
#include "Runtime/GfxDevice/VBO.h"

// The device's vertex declarations, one per channel layout (the six channels' stream, offset,
// format and dimension, compared bytewise), made on first use and kept until the device goes. A
// layout whose creation failed stays without a declaration.
class D3D9VertexDeclarations
{
public:
    ~D3D9VertexDeclarations() { Clear(); }
    IDirect3DVertexDeclaration9* Get(const ChannelInfo (&channels)[kShaderChannelCount]);
    // The mask's channels interleaved in stream 0 with their default formats and sizes.
    IDirect3DVertexDeclaration9* GetForMask(UInt32 channelMask);
    void Clear();

private:
    std::map<std::array<UInt8, 4 * kShaderChannelCount>, IDirect3DVertexDeclaration9*> m_Cache;
};

// The back end's shared buffer of transient 16-bit indices (caller-supplied ones and quads turned
// into triangles): reservations are appended without overwriting what the GPU may still read, and
// the buffer is discarded only when full. It lives in the default pool, so it goes before a reset.
class D3D9CustomIndexBuffer
{
public:
    enum { kMaxIndices = 64000 };
    ~D3D9CustomIndexBuffer() { Release(); }
    // Locks room for min(count, 64000) indices; null when there is none. The locked room starts
    // at FirstIndex(); after the draw the caller unlocks and advances by `outBytes`.
    UInt16* Reserve(UInt32 count, UInt32& outBytes);
    void Unlock();
    void Advance(UInt32 bytes) { m_Offset += bytes; }
    UInt32 FirstIndex() const { return m_Offset / 2; }
    IDirect3DIndexBuffer9* Buffer() const { return m_Buffer; }
    void Release();

private:
    IDirect3DIndexBuffer9* m_Buffer = nullptr;
    UInt32 m_Capacity = 0;
    UInt32 m_Offset = 0;
};

// White, opaque vertex colours (stride 4) for meshes without colours drawn by shaders that read
// them; made on first need and kept until the device goes.
class D3D9DefaultVertexColors
{
public:
    enum { kBytes = 262144 };
    ~D3D9DefaultVertexColors() { Release(); }
    // Null when the buffer could not be made and filled.
    IDirect3DVertexBuffer9* Get();
    void Release();

private:
    IDirect3DVertexBuffer9* m_Buffer = nullptr;
};

// Direct3D's primitive type and primitive count for n indices of a mesh topology; false for an
// unknown topology or too few indices for one primitive.
bool D3D9PrimitiveForTopology(MeshTopology topology, UInt32 indexCount, D3DPRIMITIVETYPE& type, UInt32& primitives);
// Counts one draw in the device's statistics when it collects them.
void CountD3D9Draw(UInt32 primitives, UInt32 vertices);

// A mesh's geometry on the Direct3D 9 device: up to four vertex streams and one 16-bit index
// buffer. Streams of mode 2 are rewritten often and live in the default pool, so a device reset
// takes them (ResetDynamicVB) and the mesh uploads them again; everything else is managed.
class D3D9VBO : public VBO
{
public:
    ~D3D9VBO() override;

    void UpdateVertexData(const VertexBufferData& data) override;
    void UpdateIndexData(const IndexBufferData& data) override;
    bool MapVertexStream(VertexStreamData& out, int stream) override;
    void UnmapVertexStream(int stream) override;
    bool IsVertexBufferLost() const override;
    void DrawVBO(const ChannelBinding& channels, UInt32 firstIndexByte, UInt32 indexCount, MeshTopology topology,
                 UInt32 firstVertex, UInt32 vertexCount) override;
    void DrawCustomIndexed(const ChannelBinding& channels, const UInt16* indices, UInt32 indexCount,
                           MeshTopology topology, UInt32 vertexRangeBegin, UInt32 vertexRangeEnd,
                           UInt32 drawVertexCount) override;
    // Releases the default-pool streams before the device is reset.
    void ResetDynamicVB();

    IDirect3DVertexBuffer9* GetVertexBuffer(int stream) const { return m_VertexBuffers[stream]; }
    IDirect3DIndexBuffer9* GetIndexBuffer() const { return m_IndexBuffer; }
    UInt32 GetIndexBufferSize() const { return m_IndexBufferSize; }
    UInt32 GetVertexCount() const { return m_VertexCount; }
    IDirect3DVertexDeclaration9* GetDeclaration() const { return m_Declaration; }

private:
    bool IsDynamicStream(int stream) const { return m_StreamMode[stream] == 2; }
    UInt32 StreamSize(int stream) const { return UInt32(m_Streams[stream].stride) * m_VertexCount; }
    void ReleaseVertexBuffer(int stream);
    void ReleaseIndexBuffer();
    // Binds the streams and the declaration for the channels a draw reads.
    void BindStreams(const ChannelBinding& channels);
    // Draws from the shared buffer the quads of `quadIndices` turned into triangles.
    void DrawQuadsFromSharedBuffer(const UInt16* quadIndices, UInt32 quadCount, UInt32 firstVertex,
                                   UInt32 vertexCount);

    IDirect3DVertexBuffer9* m_VertexBuffers[kMaxVertexStreams] = {};
    IDirect3DIndexBuffer9* m_IndexBuffer = nullptr;
    IDirect3DVertexDeclaration9* m_Declaration = nullptr;
    IDirect3DVertexDeclaration9* m_DeclarationWithColors = nullptr; // made on the first draw that needs it
    ChannelInfo m_Channels[kShaderChannelCount] = {};
    UInt32 m_IndexBufferSize = 0;
    StreamInfo m_Streams[kMaxVertexStreams] = {};
    UInt32 m_VertexCount = 0;
};
