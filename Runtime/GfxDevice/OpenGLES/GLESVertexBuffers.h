#pragma once

// Mesh vertex buffers and the transient-geometry buffer of the OpenGL ES devices.

#include "Runtime/GfxDevice/VBO.h"

#include <memory>
#include <vector>

class GLESGfxDevice;
class DataBufferGLES30;

// Where one channel's first vertex is, its stride and its GL description.
struct GLESAttributeSource
{
    const UInt8* pointer = nullptr;
    int stride = 0;
    int components = 0;
    unsigned type = 0;
    bool present = false;
    // The GL buffer the pointer is an offset into; -1 keeps the buffer already bound.
    long long buffer = -1;
};

// A mesh's buffer: a CPU copy of its streams, uploaded whole into one GL buffer (ES 2.0, or
// client memory for small dynamic data on tiled GPUs) or one pool buffer per stream (ES 3.0, each
// stream rotating through three so a lock never writes one the GPU may still read), and its indices.
class GLESVBO : public CpuCopyVBO
{
public:
    explicit GLESVBO(GLESGfxDevice& device);
    ~GLESVBO() override;

    void UpdateVertexData(const VertexBufferData& data) override;
    void UpdateIndexData(const IndexBufferData& data) override;
    void DrawVBO(const ChannelBinding& channels, UInt32 firstIndexByte, UInt32 indexCount, MeshTopology topology,
                 UInt32 firstVertex, UInt32 vertexCount) override;
    void DrawCustomIndexed(const ChannelBinding& channels, const UInt16* indices, UInt32 indexCount,
                           MeshTopology topology, UInt32 lowestVertex, UInt32 highestVertex, UInt32 vertexCount) override;
    void Recreate() override;
    bool MapVertexStream(VertexStreamData& out, int stream) override;
    void UnmapVertexStream(int stream) override;
    bool IsVertexBufferLost() const override { return m_Lost; }
    bool IsIndexBufferLost() const override { return m_Lost; }
    bool RequiresSourceVertices() const override { return true; }
    int GetBufferMemorySize() const override;
    void FlagAllBuffersLost() override;
    void FlagDynamicBuffersLost() override { FlagAllBuffersLost(); }

    bool DrawsFromClientMemory() const { return m_UsesClientVertices; }
    // ES 3.0 skinning writes the vertices into a transform-feedback buffer of at least bytes, which
    // the first stream then draws from; one the GPU may still read makes the stream move on.
    DataBufferGLES30* TakeSkinningOutput(std::size_t bytes);
    // The GL buffer a stream draws from now.
    unsigned GetVertexBufferName(int stream = 0) const;

private:
    bool Dynamic() const;
    void UploadVertices();
    unsigned CurrentVertexBuffer() const { return m_VertexBuffers[m_CurrentVertexBuffer]; }
    bool MapStreamES2(VertexStreamData& out, int stream);
    void UnmapStreamES2(int stream, bool wasLocked);
    void UploadIndices();
    void ReleaseBuffers(bool deleteNames);
    void ReleaseStreamBuffers(bool deleteNames);
    std::size_t StreamBytes(int stream) const;
    int StreamKind(int stream) const;
    // ES 3.0: the stream moves to its next buffer when the current one may still be read.
    DataBufferGLES30* NextStreamBuffer(int stream, std::size_t bytes, int kind);
    void Bind(const ChannelBinding& binding);
    void NoteStreamsUsed();
    bool HasVertices() const;
    void DrawIndices(const ChannelBinding& binding, const UInt16* indices, UInt32 count, MeshTopology topology,
                     UInt32 vertexCount, bool throughRing);

    // ES 3.0 vertex array objects by channel binding, replaced round-robin.
    struct VertexArrayEntry
    {
        ChannelBinding binding;
        unsigned buffers[kMaxVertexStreams] = {};
        unsigned vertexArray = 0;
    };
    enum
    {
        kVertexArrayCacheSize = 8,
    };
    void ClearVertexArrays(bool deleteNames);

    GLESGfxDevice& m_Device;
    VertexArrayEntry m_VertexArrays[kVertexArrayCacheSize];
    int m_NextVertexArray = 0;
    bool m_VertexArrayBound = false;
    ChannelInfo m_Channels[kShaderChannelCount] = {};
    UInt32 m_VertexCount = 0;
    std::vector<UInt16> m_Indices;
    // ES 2.0: three GL buffers while a stream is dynamic (a lock moves to the next), else one.
    unsigned m_VertexBuffers[3] = {};
    int m_CurrentVertexBuffer = 0;
    std::size_t m_VertexBufferBytes = 0;
    unsigned m_IndexBuffer = 0;
    enum
    {
        kStreamBufferCount = 3,
    };
    DataBufferGLES30* m_StreamData[kMaxVertexStreams][kStreamBufferCount] = {};
    int m_StreamCurrent[kMaxVertexStreams] = {};
    bool m_StreamMappedGL[kMaxVertexStreams] = {};
    DataBufferGLES30* m_IndexData = nullptr;
    bool m_UsesClientVertices = false, m_UsesClientIndices = false;
    bool m_Lost = false;
};

// Transient data of ES 2.0: written into a CPU shadow, then uploaded into the next of a ring of GL
// buffers, so the GPU never waits for a buffer it may still be reading.
class StreamBufferRingGLES20
{
public:
    StreamBufferRingGLES20(unsigned target, int count, std::size_t initialSize);
    ~StreamBufferRingGLES20();
    StreamBufferRingGLES20(const StreamBufferRingGLES20&) = delete;
    StreamBufferRingGLES20& operator=(const StreamBufferRingGLES20&) = delete;

    // The shadow, grown to hold at least bytes (its old contents are not kept).
    UInt8* Reserve(std::size_t bytes);
    // Uploads the first bytes of the shadow into the next buffer, which becomes the submitted one.
    unsigned Submit(std::size_t bytes);
    // Context loss: the names are gone; new buffers are made and filled from the shadow.
    void Recreate();
    std::size_t GetCurrentSize() const { return m_Sizes[std::size_t(m_Current)]; }
    unsigned GetSubmitted() const { return m_Submitted < 0 ? 0 : m_Names[std::size_t(m_Submitted)]; }

private:
    void Fill(std::size_t index, std::size_t size);

    unsigned m_Target;
    std::vector<unsigned> m_Names;
    std::vector<std::size_t> m_Sizes;
    std::vector<UInt8> m_Shadow;
    int m_Current = 0;
    int m_Submitted = -1;
};

// Transient geometry: chunks written on the CPU, submitted to rings of GL buffers (ES 2.0), pool
// buffers for 1024 bytes and more (ES 3.0) or client memory.
class GLESDynamicVBO : public DynamicVBO
{
public:
    explicit GLESDynamicVBO(GLESGfxDevice& device);
    ~GLESDynamicVBO() override;
    bool GetChunk(UInt32 channelMask, UInt32 maxVertices, UInt32 maxIndices, int kind, void** outVertices,
                  void** outIndices) override;
    void ReleaseChunk(UInt32 verticesWritten, UInt32 indicesWritten) override;
    void DrawChunk(const ChannelBinding& channels) override;
    void Recreate() override;
    // ES 2.0 mesh draws: the indices go into the next buffer of the index rings (made on first use);
    // its name, or 0 while a chunk is open.
    unsigned SubmitIndices(const UInt16* indices, std::size_t count);

private:
    void MakeRings();
    void BindQuadIndices(int quads);
    void ReleaseChunkBuffers();
    bool UsesRings() const;

    enum
    {
        kSmallVertexRing,
        kSmallIndexRing,
        kLargeVertexRing,
        kLargeIndexRing,
        kRingCount,
    };
    StreamBufferRingGLES20* ChooseRing(int small, std::size_t bytes) const;

    GLESGfxDevice& m_Device;
    std::vector<UInt8> m_Vertices;
    std::vector<UInt16> m_Indices;
    // Where the open (or last) chunk is written: the scratch vectors or the chosen rings' shadows.
    UInt8* m_ChunkVertices = nullptr;
    UInt16* m_ChunkIndices = nullptr;
    std::size_t m_VertexCapacity = 0, m_IndexCapacity = 0;
    std::unique_ptr<StreamBufferRingGLES20> m_Rings[kRingCount];
    StreamBufferRingGLES20* m_VertexRing = nullptr;
    StreamBufferRingGLES20* m_IndexRing = nullptr;
    unsigned m_SubmittedVertexBuffer = 0, m_SubmittedIndexBuffer = 0;
    unsigned m_QuadIndexBuffer = 0;
    DataBufferGLES30* m_QuadIndexData = nullptr;
    int m_QuadCount = 0;
    DataBufferGLES30* m_VertexData = nullptr;
    DataBufferGLES30* m_IndexData = nullptr;
    bool m_VertexMapped = false, m_IndexMapped = false;
};
