#include "Runtime/GfxDevice/D3D9/D3D9VBO.h"

#include <cstring>

#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D9/D3D9Context.h"
#include "Runtime/GfxDevice/D3D9/D3D9GfxDevice.h"

namespace
{
constexpr std::uint32_t kStaticUsage = D3DUSAGE_WRITEONLY;
constexpr std::uint32_t kDynamicUsage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;

std::uint8_t DeclarationType(const ChannelInfo& channel)
{
    if (channel.format == 0 && channel.dimension >= 1 && channel.dimension <= 4)
        return std::uint8_t(D3DDECLTYPE_FLOAT1 + channel.dimension - 1);
    if (channel.format == 1 && channel.dimension == 2)
        return D3DDECLTYPE_FLOAT16_2;
    if (channel.format == 1 && channel.dimension == 4)
        return D3DDECLTYPE_FLOAT16_4;
    if (channel.format == 2)
        return D3DDECLTYPE_D3DCOLOR;
    return D3DDECLTYPE_UNUSED;
}

// Usage and usage index of each channel, in channel order.
constexpr std::uint8_t kChannelUsage[kShaderChannelCount][2] = {
    {D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_NORMAL, 0},   {D3DDECLUSAGE_COLOR, 0},
    {D3DDECLUSAGE_TEXCOORD, 0}, {D3DDECLUSAGE_TEXCOORD, 1}, {D3DDECLUSAGE_TANGENT, 0},
};
} // namespace

IDirect3DVertexDeclaration9* D3D9VertexDeclarations::Get(const ChannelInfo (&channels)[kShaderChannelCount])
{
    std::array<UInt8, 4 * kShaderChannelCount> key;
    std::memcpy(key.data(), channels, key.size());
    auto found = m_Cache.find(key);
    if (found != m_Cache.end())
        return found->second;
    D3DVERTEXELEMENT9 elements[kShaderChannelCount + 1];
    int count = 0;
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
        for (int channel = 0; channel < kShaderChannelCount; ++channel)
        {
            const ChannelInfo& info = channels[channel];
            if (info.stream != stream || info.dimension == 0)
                continue;
            elements[count++] = {std::uint16_t(stream), info.offset, DeclarationType(info), D3DDECLMETHOD_DEFAULT,
                                 kChannelUsage[channel][0], kChannelUsage[channel][1]};
        }
    elements[count] = kD3DDeclEnd;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    if (IDirect3DDevice9* device = GetD3DDevice())
        if (FAILED(device->CreateVertexDeclaration(elements, &declaration)))
            declaration = nullptr;
    m_Cache[key] = declaration;
    return declaration;
}

IDirect3DVertexDeclaration9* D3D9VertexDeclarations::GetForMask(UInt32 channelMask)
{
    ChannelInfo channels[kShaderChannelCount] = {};
    int offset = 0;
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
        if ((channelMask & (1u << channel)) != 0)
        {
            channels[channel] = {0, UInt8(offset), UInt8(GetDefaultChannelFormat(channel)),
                                 UInt8(GetDefaultChannelDimension(channel))};
            offset += GetDefaultChannelByteSize(channel);
        }
    return Get(channels);
}

void D3D9VertexDeclarations::Clear()
{
    for (auto& entry : m_Cache)
        if (entry.second != nullptr)
            entry.second->Release();
    m_Cache.clear();
}

D3D9VBO::~D3D9VBO()
{
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
        ReleaseVertexBuffer(stream);
    ReleaseIndexBuffer();
}

void D3D9VBO::ReleaseVertexBuffer(int stream)
{
    if (m_VertexBuffers[stream] == nullptr)
        return;
    UnregisterExternalAllocation(m_VertexBuffers[stream], __FILE__, __LINE__);
    m_VertexBuffers[stream]->Release();
    m_VertexBuffers[stream] = nullptr;
}

void D3D9VBO::ReleaseIndexBuffer()
{
    if (m_IndexBuffer == nullptr)
        return;
    UnregisterExternalAllocation(m_IndexBuffer, __FILE__, __LINE__);
    m_IndexBuffer->Release();
    m_IndexBuffer = nullptr;
}

void D3D9VBO::UpdateVertexData(const VertexBufferData& data)
{
    IDirect3DDevice9* device = GetD3DDevice();
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
    {
        const UInt32 oldSize = StreamSize(stream);
        m_Streams[stream] = data.streams[stream];
        const UInt32 size = UInt32(m_Streams[stream].stride) * data.vertexCount;
        if (size == 0)
        {
            ReleaseVertexBuffer(stream);
            continue;
        }
        const bool dynamic = IsDynamicStream(stream);
        if (m_VertexBuffers[stream] == nullptr || size != oldSize)
        {
            ReleaseVertexBuffer(stream);
            if (device == nullptr)
                continue;
            const HRESULT result = device->CreateVertexBuffer(size, dynamic ? kDynamicUsage : kStaticUsage, 0,
                                                              dynamic ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED,
                                                              &m_VertexBuffers[stream], nullptr);
            if (FAILED(result) || m_VertexBuffers[stream] == nullptr)
            {
                PrintConsole("d3d: failed to create vertex buffer of size %d [%s]\n", int(size),
                             D3D9ErrorString(result));
                m_VertexBuffers[stream] = nullptr;
                continue;
            }
            RegisterExternalAllocation(m_VertexBuffers[stream], size, this, __FILE__, __LINE__);
        }
        // The copy reads stride x vertex count bytes from the stream's offset: a block that is
        // shorter than that is not copied at all.
        if (data.buffer == nullptr || std::uint64_t(m_Streams[stream].offset) + size > data.bufferSize)
            continue;
        void* target = nullptr;
        const HRESULT result = m_VertexBuffers[stream]->Lock(0, 0, &target, dynamic ? D3DLOCK_DISCARD : 0);
        if (FAILED(result) || target == nullptr)
        {
            PrintConsole("d3d: failed to lock vertex buffer %p [%s]\n", static_cast<void*>(m_VertexBuffers[stream]),
                         D3D9ErrorString(result));
            continue;
        }
        CopyVertexStream(data, static_cast<UInt8*>(target), stream);
        m_VertexBuffers[stream]->Unlock();
    }
    std::memcpy(m_Channels, data.channels, sizeof(m_Channels));
    m_Declaration = m_DeclarationWithColors = nullptr;
    if (D3D9GfxDevice* owner = GetRealD3D9GfxDevice())
        m_Declaration = owner->VertexDeclarations().Get(m_Channels);
    m_VertexCount = data.vertexCount;
}

void D3D9VBO::UpdateIndexData(const IndexBufferData& data)
{
    IDirect3DDevice9* device = GetD3DDevice();
    if (device == nullptr)
        return;
    const UInt32 size = data.indices != nullptr ? 2 * data.count : 0;
    const std::uint32_t usage = (data.topologyMask & 4) != 0 ? 0 : D3DUSAGE_WRITEONLY;
    if (m_IndexBuffer == nullptr || size != m_IndexBufferSize)
    {
        IDirect3DIndexBuffer9* old = m_IndexBuffer;
        ReleaseIndexBuffer();
        m_IndexBufferSize = 0;
        if (size == 0)
            return;
        const HRESULT result =
            device->CreateIndexBuffer(size, usage, D3DFMT_INDEX16, D3DPOOL_MANAGED, &m_IndexBuffer, nullptr);
        if (FAILED(result) || m_IndexBuffer == nullptr)
        {
            if (old == nullptr)
                PrintConsole("d3d: failed to create index buffer of size %d [%s]\n", int(size),
                             D3D9ErrorString(result));
            else
                PrintConsole("d3d: failed to resize index buffer %p to size %d [%s]\n", static_cast<void*>(old),
                             int(size), D3D9ErrorString(result));
            m_IndexBuffer = nullptr;
            return;
        }
        RegisterExternalAllocation(m_IndexBuffer, size, this, __FILE__, __LINE__);
    }
    m_IndexBufferSize = size;
    void* target = nullptr;
    const HRESULT result = m_IndexBuffer->Lock(0, 0, &target, 0);
    if (FAILED(result) || target == nullptr)
    {
        PrintConsole("d3d: failed to lock index buffer %p [%s]\n", static_cast<void*>(m_IndexBuffer),
                     D3D9ErrorString(result));
        return;
    }
    std::memcpy(target, data.indices, size);
    m_IndexBuffer->Unlock();
}

bool D3D9VBO::MapVertexStream(VertexStreamData& out, int stream)
{
    IDirect3DVertexBuffer9* buffer = m_VertexBuffers[stream];
    if (buffer == nullptr)
    {
        PrintConsole("d3d: attempt to map null vertex buffer\n");
        return false;
    }
    void* data = nullptr;
    const HRESULT result = buffer->Lock(0, 0, &data, IsDynamicStream(stream) ? D3DLOCK_DISCARD : 0);
    if (FAILED(result) || data == nullptr)
    {
        PrintConsole("d3d: failed to map vertex buffer %p of size %i [%s]\n", static_cast<void*>(buffer),
                     int(StreamSize(stream)), D3D9ErrorString(result));
        return false;
    }
    m_StreamMapped[stream] = 1;
    out.buffer = static_cast<UInt8*>(data);
    out.channelMask = m_Streams[stream].channelMask;
    out.stride = m_Streams[stream].stride;
    out.vertexCount = m_VertexCount;
    return true;
}

void D3D9VBO::UnmapVertexStream(int stream)
{
    if (m_StreamMapped[stream] == 0)
        return;
    m_StreamMapped[stream] = 0;
    if (m_VertexBuffers[stream] != nullptr)
        m_VertexBuffers[stream]->Unlock();
}

bool D3D9VBO::IsVertexBufferLost() const
{
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
        if (m_Streams[stream].channelMask != 0 && m_VertexBuffers[stream] == nullptr)
            return true;
    return false;
}

void D3D9VBO::ResetDynamicVB()
{
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
        if (IsDynamicStream(stream))
        {
            if (m_StreamMapped[stream] != 0)
                UnmapVertexStream(stream);
            ReleaseVertexBuffer(stream);
        }
}
