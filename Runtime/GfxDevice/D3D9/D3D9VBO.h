#pragma once

#include "Runtime/GfxDevice/D3D9/D3D9Api.h"
#include "Runtime/GfxDevice/VBO.h"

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
    // Releases the default-pool streams before the device is reset.
    void ResetDynamicVB();

    IDirect3DVertexBuffer9* GetVertexBuffer(int stream) const { return m_VertexBuffers[stream]; }
    IDirect3DIndexBuffer9* GetIndexBuffer() const { return m_IndexBuffer; }
    UInt32 GetIndexBufferSize() const { return m_IndexBufferSize; }
    UInt32 GetVertexCount() const { return m_VertexCount; }

private:
    bool IsDynamicStream(int stream) const { return m_StreamMode[stream] == 2; }
    UInt32 StreamSize(int stream) const { return UInt32(m_Streams[stream].stride) * m_VertexCount; }
    void ReleaseVertexBuffer(int stream);
    void ReleaseIndexBuffer();

    IDirect3DVertexBuffer9* m_VertexBuffers[kMaxVertexStreams] = {};
    IDirect3DIndexBuffer9* m_IndexBuffer = nullptr;
    ChannelInfo m_Channels[kShaderChannelCount] = {};
    UInt32 m_IndexBufferSize = 0;
    StreamInfo m_Streams[kMaxVertexStreams] = {};
    UInt32 m_VertexCount = 0;
};
