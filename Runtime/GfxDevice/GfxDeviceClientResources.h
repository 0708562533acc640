#pragma once

#include <vector>

#include "Runtime/GfxDevice/GPUSkinningInfo.h"
#include "Runtime/GfxDevice/GfxCommands.h"
#include "Runtime/GfxDevice/VBO.h"

class GfxDeviceClient;

// The client's vertex buffer: it exists at once and reaches the back end's buffer through a cell
// the worker fills in. It keeps a copy of the non-static streams, so that mapping needs no round
// trip to the render thread; the copy goes to the worker at unmap.
class ThreadedVBO : public CpuCopyVBO
{
public:
    explicit ThreadedVBO(GfxDeviceClient& client);
    ~ThreadedVBO() override;

    void UpdateVertexData(const VertexBufferData& data) override;
    void UpdateIndexData(const IndexBufferData& data) override;
    void DrawVBO(const ChannelBinding& channels, UInt32 firstIndexByte, UInt32 indexCount, MeshTopology topology,
                 UInt32 firstVertex, UInt32 vertexCount) override;
    void DrawCustomIndexed(const ChannelBinding& channels, const UInt16* indices, UInt32 indexCount,
                           MeshTopology topology, UInt32 lowestVertex, UInt32 highestVertex,
                           UInt32 vertexCount) override;
    void Recreate() override;
    bool MapVertexStream(VertexStreamData& out, int stream) override;
    void UnmapVertexStream(int stream) override;
    bool IsVertexBufferLost() const override;
    bool IsIndexBufferLost() const override;
    void SetUnloadSourceVertices(bool unload) override { m_UnloadSourceVertices = unload; }
    void SetVertexStreamMode(int stream, int mode) override;
    void SetIndicesDynamic(bool dynamic) override;
    int GetBufferMemorySize() const override;
    void FlagDynamicBuffersLost() override;
    void FlagAllBuffersLost() override;
    void UseAsGPUSkinningTarget() override;

    GfxClientVBOCell* GetCell() const { return m_Cell; }
    // The back end's buffer; only for the thread that holds the real device.
    VBO* GetRealVBO() const { return m_Cell->vbo; }

private:
    GfxDeviceClient& m_Client;
    GfxClientVBOCell* m_Cell;
    UInt32 m_VertexBytes = 0;
    UInt32 m_IndexBytes = 0;
    bool m_UnloadSourceVertices = false;
    bool m_VertexBufferLost = false;
    bool m_IndexBufferLost = false;
};

// The client's buffer for transient geometry: chunks are written into its scratch memory and only
// the used part is shipped at release. A chunk always succeeds here; the back end may still
// refuse it on the worker, which then drops those vertices.
class ThreadedDynamicVBO : public DynamicVBO
{
public:
    explicit ThreadedDynamicVBO(GfxDeviceClient& client) : m_Client(client) {}
    bool GetChunk(UInt32 channelMask, UInt32 maxVertices, UInt32 maxIndices, int kind, void** outVertices,
                  void** outIndices) override;
    void ReleaseChunk(UInt32 verticesWritten, UInt32 indicesWritten) override;
    void DrawChunk(const ChannelBinding& channels) override;

private:
    GfxDeviceClient& m_Client;
    std::vector<UInt8> m_Vertices;
    std::vector<UInt16> m_Indices;
    UInt32 m_MaxVertices = 0;
    UInt32 m_MaxIndices = 0;
    bool m_ChunkValid = false;
};

// The client's skinning record. The back end's record belongs to the thread that runs the device:
// settings are kept here and sent (as one command, when changed) ahead of the next operation
// that uses them. The destination buffer is the client's own buffer and reaches the worker as
// its cell.
struct ClientGPUSkinningInfo : GPUSkinningInfo
{
    explicit ClientGPUSkinningInfo(GPUSkinningInfo* real) : realInfo(real) {}

    void SetVertexCount(int count) override { Change(m_VertexCount, count); }
    void SetChannelMask(UInt32 mask) override { Change(m_ChannelMask, mask); }
    void SetStride(int stride) override { Change(m_Stride, stride); }
    void SetBonesPerVertex(int bones) override { Change(m_BonesPerVertex, bones); }
    // Set by the back end's source-data upload, which the client waits for.
    bool HasSourceData() const override { return realInfo->HasSourceData(); }

    GPUSkinningSettings Settings() const { return {m_VertexCount, m_ChannelMask, m_Stride, m_BonesPerVertex}; }

    GPUSkinningInfo* realInfo;
    bool settingsChanged = false;

private:
    template <typename T>
    void Change(T& field, T value)
    {
        field = value;
        settingsChanged = true;
    }
};
