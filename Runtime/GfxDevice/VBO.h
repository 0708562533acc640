#pragma once

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// Default layout of the six source channels of a mesh: position, normal, colour, UV 0, UV 1,
// tangent. Dynamic geometry is sized with it.
enum ShaderChannel : int
{
    kShaderChannelNone = -1,
    kShaderChannelVertex = 0,
    kShaderChannelNormal = 1,
    kShaderChannelColor = 2,
    kShaderChannelTexCoord0 = 3,
    kShaderChannelTexCoord1 = 4,
    kShaderChannelTangent = 5,
    kShaderChannelCount = 6,
};

// Each channel's bit in a channel mask.
constexpr UInt32 kVertexBit = 1u << kShaderChannelVertex;
constexpr UInt32 kNormalBit = 1u << kShaderChannelNormal;
constexpr UInt32 kColorBit = 1u << kShaderChannelColor;
constexpr UInt32 kUV0Bit = 1u << kShaderChannelTexCoord0;
constexpr UInt32 kUV1Bit = 1u << kShaderChannelTexCoord1;
constexpr UInt32 kTangentBit = 1u << kShaderChannelTangent;

int GetDefaultChannelByteSize(int channel);
int GetDefaultChannelFormat(int channel);
int GetDefaultChannelDimension(int channel);
// Sum of the default byte sizes of the channels 0 to 5 present in the mask.
int GetDefaultVertexStride(UInt32 channelMask);
// Upper-cases letters a-z of a copy and matches the channel names; -1 when none matches.
int ShaderChannelFromName(const char* name);

enum { kVertexProgramTargetCount = 29 };

struct ChannelBinding
{
    ChannelBinding();
    void Bind(int source, int target);
    void Unbind(int target);
    bool operator==(const ChannelBinding& other) const;

    UInt32 targetMask;
    UInt32 sourceMask;
    signed char targetToSource[kVertexProgramTargetCount];
    bool directWiring;
};

// What the player hands to PresentFrameFromTexture when frames are presented from a texture:
// the vertex wiring of the material that draws that texture onto the screen.
struct GfxPresentParams
{
    ChannelBinding screenBlit;
};

// Converts min(outBytes / 12, quadCount) quads (a, b, c, d) into (a, b, c, a, c, d); returns
// the end of the output.
UInt16* QuadsToTriangleIndices(UInt16* out, int outBytes, const UInt16* quads, int quadCount);

// Kinds of a dynamic chunk: 0 triangle list, 1 strip over the vertices, 2 quads without
// indices, 3 indexed strip, 4 lines, 5 points, 6 quads already turned into triangles.
enum DynamicChunkKind : int
{
    kDrawIndexedTriangles = 0,
    kDrawTriangleStrip = 1,
    kDrawQuads = 2,
    kDrawIndexedTriangleStrip = 3,
    kDrawIndexedLines = 4,
    kDrawIndexedPoints = 5,
    kDrawIndexedQuads = 6,
};
bool DynamicChunkKindUsesIndices(int kind);

enum { kMaxVertexStreams = 4 };

// A mapped vertex stream: where to write, which channels it holds, its stride and length.
struct VertexStreamData
{
    UInt8* buffer;
    UInt32 channelMask;
    UInt32 stride;
    UInt32 vertexCount;
};

// Source vertices of a batched mesh: per channel the address of vertex 0 and the stride (null
// for a channel the mesh lacks).
struct BatchVertexData
{
    const UInt8* channelData[kShaderChannelCount];
    UInt32 channelStride[kShaderChannelCount];
};

// Where one channel lives inside a vertex: stream, byte offset in that stream's vertex, format
// and component count (0 when the channel is absent).
struct ChannelInfo
{
    UInt8 stream;
    UInt8 offset;
    UInt8 format;
    UInt8 dimension;
};

// One vertex stream of a data block: its channels, its byte offset in the block and its stride.
struct StreamInfo
{
    UInt32 channelMask;
    UInt32 offset;
    UInt16 frequency;
    UInt8 stride;
    UInt8 dividerOp;
};

// The vertices a mesh hands to its buffer: up to four streams inside one block.
struct VertexBufferData
{
    ChannelInfo channels[kShaderChannelCount];
    StreamInfo streams[kMaxVertexStreams];
    const UInt8* buffer;
    UInt32 bufferSize;
    UInt32 vertexCount;
};

// The 16-bit indices a mesh hands to its buffer.
struct IndexBufferData
{
    const UInt16* indices;
    UInt32 count;
    UInt32 topologyMask;
};

// Copies stride x vertex count bytes of a stream when the data has storage; nothing otherwise.
void CopyVertexStream(const VertexBufferData& data, UInt8* destination, int stream);

// Base of every device's vertex and index buffer. Buffers sit in their device's buffer list.
class VBO
{
public:
    VBO();
    virtual ~VBO();

    virtual void UpdateVertexData(const VertexBufferData& /*data*/) {}
    virtual void UpdateIndexData(const IndexBufferData& /*data*/) {}
    virtual void DrawVBO(const ChannelBinding& /*channels*/, UInt32 /*firstIndexByte*/, UInt32 /*indexCount*/,
                         MeshTopology /*topology*/, UInt32 /*firstVertex*/, UInt32 /*vertexCount*/)
    {
    }
    virtual void DrawCustomIndexed(const ChannelBinding&, const UInt16* /*indices*/, UInt32 /*indexCount*/,
                                   MeshTopology, UInt32 /*lowestVertex*/, UInt32 /*highestVertex*/,
                                   UInt32 /*vertexCount*/)
    {
    }
    virtual void Recreate() {}
    // Maps a stream for writing; false when it cannot be written (static or without data).
    virtual bool MapVertexStream(VertexStreamData& /*out*/, int /*stream*/) { return false; }
    virtual void UnmapVertexStream(int stream) { m_StreamMapped[stream] = 0; }
    virtual bool IsVertexStreamMapped(int stream) const { return m_StreamMapped[stream] != 0; }
    virtual bool IsVertexBufferLost() const { return false; }
    virtual bool IsIndexBufferLost() const { return false; }
    virtual void UnloadSourceVertices() {}
    // Buffers that rebuild themselves from the mesh's CPU copies keep those copies alive.
    virtual bool RequiresSourceVertices() const { return false; }
    virtual bool RequiresSourceIndices() const { return false; }
    virtual void SetUnloadSourceVertices(bool /*unload*/) {}
    virtual void SetVertexStreamMode(int stream, int mode) { m_StreamMode[stream] = static_cast<UInt8>(mode); }
    virtual void SetIndicesDynamic(bool dynamic) { m_IndicesDynamic = dynamic; }
    virtual int GetBufferMemorySize() const { return 0; }
    virtual void FlagDynamicBuffersLost() {}
    virtual void FlagAllBuffersLost() {}
    virtual void UseAsGPUSkinningTarget() {}

    // The intrusive list of a device: a buffer is in at most one list.
    void LinkAfter(VBO* node);
    void Unlink();
    bool IsLinked() const { return m_Next != this; }
    VBO* GetNext() const { return m_Next; }
    VBO* GetPrev() const { return m_Prev; }
    int GetVertexStreamMode(int stream) const { return m_StreamMode[stream]; }
    // Set by the owner when the buffer is created (internal mesh builders); what it means is the
    // device's business.
    void SetCreationFlag(bool flag) { m_CreationFlag = flag; }
    bool GetCreationFlag() const { return m_CreationFlag; }

protected:
    UInt8 m_StreamMode[kMaxVertexStreams] = {};
    UInt8 m_StreamMapped[kMaxVertexStreams] = {};
    bool m_IndicesDynamic = false;
    bool m_CreationFlag = false;

private:
    VBO* m_Prev;
    VBO* m_Next;
};

// A buffer that keeps a CPU copy of the vertex streams it was given, so that streams the mesh
// rewrites can be mapped and written without an API buffer.
class CpuCopyVBO : public VBO
{
public:
    ~CpuCopyVBO() override;
    bool MapVertexStream(VertexStreamData& out, int stream) override;
    void UnloadSourceVertices() override;
    int GetBufferMemorySize() const override { return static_cast<int>(m_CopySize); }

    // Copies the streams whose mode is selected: all modes (0 to 2) or the non-static ones (1, 2).
    void UpdateSourceVertices(const VertexBufferData& data, bool allStreams);

    const UInt8* GetCopy() const { return m_Copy; }
    UInt32 GetCopyVertexCount() const { return m_CopyVertexCount; }
    const StreamInfo& GetCopyStream(int stream) const { return m_CopyStreams[stream]; }

private:
    ChannelInfo m_CopyChannels[kShaderChannelCount] = {};
    StreamInfo m_CopyStreams[kMaxVertexStreams] = {};
    UInt8* m_Copy = nullptr;
    UInt32 m_CopySize = 0;
    UInt32 m_CopyVertexCount = 0;
    UInt32 m_CopyCapacity = 0;
};

// Base of every device's buffer for transient geometry.
class DynamicVBO
{
public:
    virtual ~DynamicVBO() = default;
    virtual bool GetChunk(UInt32 channelMask, UInt32 maxVertices, UInt32 maxIndices, int kind, void** outVertices,
                          void** outIndices) = 0;
    virtual void ReleaseChunk(UInt32 verticesWritten, UInt32 indicesWritten) = 0;
    virtual void DrawChunk(const ChannelBinding& channels) = 0;
    virtual void Recreate() {}

    UInt32 GetChannelMask() const { return m_ChannelMask; }
    UInt32 GetVertexStride() const { return m_VertexStride; }
    UInt32 GetLastVertexCount() const { return m_LastVertexCount; }
    UInt32 GetLastIndexCount() const { return m_LastIndexCount; }
    bool IsChunkOpen() const { return m_ChunkOpen; }

protected:
    // Shared release: stores the counts and empties a chunk that wrote nothing drawable.
    void ReleaseChunkCounts(UInt32 verticesWritten, UInt32 indicesWritten);

    UInt32 m_ChannelMask = 0;
    UInt32 m_VertexStride = 0;
    UInt32 m_LastVertexCount = 0;
    UInt32 m_LastIndexCount = 0;
    int m_PrimitiveKind = 0;
    bool m_ChunkOpen = false;
};
