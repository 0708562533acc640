#pragma once

#include "Runtime/GfxDevice/D3D9/D3D9Api.h"
#include "Runtime/GfxDevice/VBO.h"

// The device's buffer for transient geometry: chunks of interleaved vertices (and 16-bit indices)
// are appended to two default-pool buffers without overwriting what the GPU may still read; a
// buffer is discarded only when the next chunk does not fit, and grows to twice the largest
// request. Quads are drawn through a static index buffer of 16380 quads made on first need.
class D3D9DynamicVBO : public DynamicVBO
{
public:
    enum
    {
        kInitialVertexBytes = 1048576,
        kInitialIndexBytes = 65536,
        kQuadCapacity = 16380,
    };
    ~D3D9DynamicVBO() override;
    bool GetChunk(UInt32 channelMask, UInt32 maxVertices, UInt32 maxIndices, int kind, void** outVertices,
                  void** outIndices) override;
    void ReleaseChunk(UInt32 verticesWritten, UInt32 indicesWritten) override;
    void DrawChunk(const ChannelBinding& channels) override;

    UInt32 GetVertexCapacity() const { return m_VertexCapacity; }
    UInt32 GetIndexCapacity() const { return m_IndexCapacity; }
    UInt32 GetFirstVertex() const { return m_FirstVertex; }
    UInt32 GetFirstIndex() const { return m_FirstIndex; }

private:
    bool CloseChunk();
    IDirect3DIndexBuffer9* QuadsIndexBuffer();
    void DrawQuads(IDirect3DDevice9* device, UInt32 vertexCount);

    UInt32 m_VertexCapacity = kInitialVertexBytes;
    UInt32 m_VertexOffset = 0;
    UInt32 m_IndexCapacity = kInitialIndexBytes;
    UInt32 m_IndexOffset = 0;
    IDirect3DVertexBuffer9* m_VertexBuffer = nullptr;
    IDirect3DIndexBuffer9* m_IndexBuffer = nullptr;
    IDirect3DVertexDeclaration9* m_Declaration = nullptr;
    UInt32 m_DeclarationMask = 0;
    UInt32 m_FirstVertex = 0;
    UInt32 m_FirstIndex = 0;
    IDirect3DIndexBuffer9* m_QuadsIndexBuffer = nullptr;
    bool m_QuadsIndexBufferFailed = false;
    // What the open chunk lent, and whether its index buffer is locked.
    UInt32 m_ChunkVertices = 0;
    UInt32 m_ChunkIndices = 0;
    bool m_IndicesLocked = false;
};
