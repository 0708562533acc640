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
    IDirect3DVertexDeclaration9* GetDeclaration() const { return m_Declaration; }

private:
    bool IsDynamicStream(int stream) const { return m_StreamMode[stream] == 2; }
    UInt32 StreamSize(int stream) const { return UInt32(m_Streams[stream].stride) * m_VertexCount; }
    void ReleaseVertexBuffer(int stream);
    void ReleaseIndexBuffer();

    IDirect3DVertexBuffer9* m_VertexBuffers[kMaxVertexStreams] = {};
    IDirect3DIndexBuffer9* m_IndexBuffer = nullptr;
    IDirect3DVertexDeclaration9* m_Declaration = nullptr;
    IDirect3DVertexDeclaration9* m_DeclarationWithColors = nullptr; // made on the first draw that needs it
    ChannelInfo m_Channels[kShaderChannelCount] = {};
    UInt32 m_IndexBufferSize = 0;
    StreamInfo m_Streams[kMaxVertexStreams] = {};
    UInt32 m_VertexCount = 0;
};
