#pragma once

#include "Runtime/GfxDevice/VBO.h"

#include <vector>

// Geometry on the desktop OpenGL device: buffer objects for meshes, a client-memory buffer for
// transient geometry, and the binding of vertex channels to GL's arrays for a draw. Binds and
// enables go through process-wide caches so that a draw issues only the changes.

enum { kGLMaxIndicesPerDraw = 63000 };

// The buffer bindings as last sent (0 when none or unknown after UnbindVertexBuffers).
void BindArrayBuffer(unsigned buffer);
void BindElementArrayBuffer(unsigned buffer);
// Binds 0 to both targets and forgets both.
void UnbindVertexBuffers();
// A buffer about to be deleted leaves the cache.
void ForgetDeletedBuffer(unsigned buffer);
unsigned GetBoundArrayBuffer();
unsigned GetBoundElementArrayBuffer();
// Forgets which arrays are enabled (a new context knows none).
void ResetEnabledArrays();

// One channel's array for a draw: where it is, its components and its GL type.
struct GLChannelArray
{
    const void* pointer;
    int components;
    unsigned type;
    int stride;
};
// Binds target (1 position, 2 colour, 3 normal, 4 unspecified texture coordinate, 5-12 texture
// units 0-7, 13-28 generic attributes 0-15) to an array.
void BindVertexTarget(int target, const GLChannelArray& array);
// Enables what the targets bound since the last BeginChannelBinding need and disables the rest.
void BeginChannelBinding();
void ApplyEnabledArrays();
// Draws indexed geometry in pieces of at most 63,000 indices (strips overlap by 2, line strips by 1).
// indices is an offset into the bound element buffer or a client pointer.
void DrawIndexedInPieces(unsigned primitive, const unsigned char* indices, unsigned indexCount, bool strip,
                         bool lineStrip);
unsigned TopologyToGL(int topology);
// What a channel in a stored format binds as: colour bytes always 4 components; signed bytes were
// converted to floats before (the caller passes the converted array).
GLChannelArray ChannelArrayFor(const ChannelInfo& channel, const void* pointer, int stride);

class GLVBO : public VBO
{
public:
    ~GLVBO() override;
    void UpdateVertexData(const VertexBufferData& data) override;
    void UpdateIndexData(const IndexBufferData& data) override;
    void DrawVBO(const ChannelBinding& channels, UInt32 firstIndexByte, UInt32 indexCount, MeshTopology topology,
                 UInt32 firstVertex, UInt32 vertexCount) override;
    void DrawCustomIndexed(const ChannelBinding& channels, const UInt16* indices, UInt32 indexCount,
                           MeshTopology topology, UInt32 lowestVertex, UInt32 highestVertex,
                           UInt32 vertexCount) override;
    bool MapVertexStream(VertexStreamData& out, int stream) override;
    void UnmapVertexStream(int stream) override;
    int GetBufferMemorySize() const override { return static_cast<int>(m_VertexBytes + m_IndexBytes); }

    unsigned GetVertexBufferName() const { return m_VertexBuffer; }
    unsigned GetIndexBufferName() const { return m_IndexBuffer; }

private:
    void BindChannels(const ChannelBinding& channels);
    void Draw(const ChannelBinding& channels, const unsigned char* indices, UInt32 indexCount,
              MeshTopology topology, UInt32 vertexCount);

    ChannelInfo m_Channels[kShaderChannelCount] = {};
    StreamInfo m_Streams[kMaxVertexStreams] = {};
    // Signed-byte channels are bound from float copies placed after the streams in the buffer.
    UInt32 m_ConvertedOffset[kShaderChannelCount] = {};
    UInt32 m_VertexCount = 0;
    unsigned m_VertexBuffer = 0;
    unsigned m_IndexBuffer = 0;
    UInt32 m_VertexBytes = 0;
    UInt32 m_IndexBytes = 0;
};

class GLDynamicVBO : public DynamicVBO
{
public:
    bool GetChunk(UInt32 channelMask, UInt32 maxVertices, UInt32 maxIndices, int kind, void** outVertices,
                  void** outIndices) override;
    void ReleaseChunk(UInt32 verticesWritten, UInt32 indicesWritten) override;
    void DrawChunk(const ChannelBinding& channels) override;

private:
    std::vector<unsigned char> m_Vertices;
    std::vector<UInt16> m_Indices;
    const unsigned char* m_ChannelAddress[kShaderChannelCount] = {};
};
