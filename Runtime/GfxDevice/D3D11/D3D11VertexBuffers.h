#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/D3D11/D3D11Api.h"
#include "Runtime/GfxDevice/VBO.h"

// A mesh's vertex streams and indices in platform buffers. Static streams are written through a
// staging buffer and copied, so the vertex buffers stay in GPU memory; dynamic streams are mapped
// with discard.
class D3D11VBO : public VBO
{
public:
    ~D3D11VBO() override;

    void UpdateVertexData(const VertexBufferData& data) override;
    void UpdateIndexData(const IndexBufferData& data) override;
    void DrawVBO(const ChannelBinding& channels, UInt32 firstIndexByte, UInt32 indexCount, MeshTopology topology,
                 UInt32 firstVertex, UInt32 vertexCount) override;
    void DrawCustomIndexed(const ChannelBinding& channels, const UInt16* indices, UInt32 indexCount,
                           MeshTopology topology, UInt32 lowestVertex, UInt32 highestVertex,
                           UInt32 vertexCount) override;
    bool MapVertexStream(VertexStreamData& out, int stream) override;
    void UnmapVertexStream(int stream) override;
    bool IsVertexBufferLost() const override;
    void SetIndicesDynamic(bool dynamic) override;
    int GetBufferMemorySize() const override;
    // Vertex buffers made after this are also stream-output targets (GPU skinning).
    void UseAsGPUSkinningTarget() override { m_StreamOutput = true; }

    ID3D11Buffer* GetVertexBuffer(int stream) const { return m_Streams[stream].buffer; }
    ID3D11Buffer* GetIndexBuffer() const { return m_IndexBuffer; }

private:
    struct Stream
    {
        ID3D11Buffer* buffer = nullptr;
        ID3D11Buffer* staging = nullptr;
        UInt32 size = 0;
        UInt32 stride = 0;
        bool dynamic = false;
        bool hasData = false;
    };
    void ReleaseStream(Stream& stream);
    void ReleaseIndexBuffers();
    void BindStreams(const ChannelBinding& channels);
    // Converts the mesh's strip or quads into the custom index buffer for a list draw; false when
    // the indices are not kept or the range lies outside them.
    bool ConvertIndices(MeshTopology topology, UInt32 firstIndex, UInt32 indexCount, ID3D11Buffer*& buffer,
                        UInt32& customFirst, UInt32& customCount);
    bool IsStreamDynamic(const VertexBufferData& data, int stream) const;

    Stream m_Streams[kMaxVertexStreams];
    ID3D11Buffer* m_IndexBuffer = nullptr;
    ID3D11Buffer* m_IndexStaging = nullptr;
    UInt32 m_IndexSize = 0;
    // The indices of a mesh with strips or quads, which some draws convert into lists.
    dynamic_array<UInt16> m_IndexCopy{kMemGfxDevice};
    ChannelInfo m_Channels[kShaderChannelCount] = {};
    UInt32 m_VertexCount = 0;
    bool m_StreamOutput = false;
};

// The device's buffer for transient geometry: chunks are appended without overwriting and the
// buffers wrap with discard only when full.
class D3D11DynamicVBO : public DynamicVBO
{
public:
    ~D3D11DynamicVBO() override;
    bool GetChunk(UInt32 channelMask, UInt32 maxVertices, UInt32 maxIndices, int kind, void** outVertices,
                  void** outIndices) override;
    void ReleaseChunk(UInt32 verticesWritten, UInt32 indicesWritten) override;
    void DrawChunk(const ChannelBinding& channels) override;

    UInt32 GetVertexCapacity() const { return m_VertexCapacity; }
    UInt32 GetVertexOffset() const { return m_VertexOffset; }
    UInt32 GetFirstVertex() const { return m_FirstVertex; }

private:
    ID3D11Buffer* m_VertexBuffer = nullptr;
    UInt32 m_VertexCapacity = 1048576;
    UInt32 m_VertexOffset = 0;
    ID3D11Buffer* m_IndexBuffer = nullptr;
    UInt32 m_IndexCapacity = 65536;
    UInt32 m_IndexOffset = 0;
    UInt32 m_FirstVertex = 0;
    UInt32 m_FirstIndex = 0;
    UInt32 m_ChunkVertexBytes = 0;
};

// Input-assembler state shared by every draw of the device: set only on a change.
bool SetD3D11Topology(int primitiveKind);
void SetD3D11InputLayout(ID3D11InputLayout* layout);
// The topology last set through SetD3D11Topology (undefined when unknown).
std::uint32_t GetD3D11Topology();
void ForgetD3D11InputAssemblerState();

// The shared index buffers: the quads buffer (made on first use) and room in the custom one.
ID3D11Buffer* GetD3D11QuadsIndexBuffer();
// A write pointer for n indices in the custom index buffer, or null; the buffer and the first
// index come back through the out values. Unmap with FinishCustomIndices.
UInt16* MapCustomIndices(UInt32 count, ID3D11Buffer*& buffer, UInt32& firstIndex);
void FinishCustomIndices(UInt32 count);
void ReleaseSharedD3D11Buffers();
// White vertex colours for meshes without a colour channel drawn by shaders that read one (one
// per 16-bit index, made on first use).
ID3D11Buffer* GetD3D11WhiteColorStream();
// One draw in the device's statistics (when they are on).
void CountD3D11Draw(int primitives, int vertices);
