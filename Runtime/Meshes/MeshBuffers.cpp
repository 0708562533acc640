/*
 * Brings a mesh's device buffer up to date on demand. GetVBO checks whether a requested channel is
 * missing or something is dirty, and CreateOrUpdateVBO then describes the CPU data through
 * BuildVertexBufferData and GetIndexBufferData and hands it to the buffer. FillVBO sends the same
 * descriptions to a buffer of the caller's and leaves the mesh's dirty flags alone. The colour
 * functions keep the stored byte order in step with m_ColoursInDeviceOrder.
 */
#include <cstring>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/Mesh.h"

VBO* Mesh::GetVBO(std::uint32_t channels)
{
    if (channels == 0)
        channels = 1u << kShaderChannelVertex;
    // Such a mesh may have dropped its CPU copy after upload: it is never uploaded again.
    if (!m_IsReadable && !m_KeepVertices && m_VBO != nullptr)
        return m_VBO;
    // A lost buffer no longer holds its vertices, so they are marked dirty to force the upload
    // below.
    if (m_Dynamic && m_VBO != nullptr && m_VBO->IsVertexBufferLost())
        m_VerticesDirty = true;
    // With channels 0b0011 uploaded and 0b0101 asked for, 0b0100 is left over and triggers an
    // update.
    if ((channels & ~m_UploadedChannels) != 0 || m_VerticesDirty || m_IndicesDirty)
        CreateOrUpdateVBO(channels);
    return m_VBO;
}

void Mesh::CreateOrUpdateVBO(std::uint32_t channels)
{
    // Without indices there is nothing to draw. The early return leaves the dirty flags set, so a
    // later call uploads once indices exist.
    if (m_IndexBuffer.empty())
    {
        if (m_VBO != nullptr)
        {
            GetGfxDevice().DeleteVBO(m_VBO);
            m_VBO = nullptr;
        }
        return;
    }
    // A new buffer holds nothing, whatever an earlier one (deleted since) was given.
    const bool created = m_VBO == nullptr;
    if (created)
    {
        m_VBO = GetGfxDevice().CreateVBO();
        if (m_VBO == nullptr)
            return;
        m_VBO->SetCreationFlag(m_VBOCreationFlag);
    }
    // Channels only accumulate here: earlier users of the buffer keep theirs when a new one asks
    // for more.
    const std::uint32_t wanted = m_UploadedChannels | channels;
    if (created || m_VerticesDirty || wanted != m_UploadedChannels)
    {
        if (m_Dynamic)
            m_VBO->SetVertexStreamMode(0, 2);
        VertexBufferData data;
        BuildVertexBufferData(data, wanted);
        m_VBO->UpdateVertexData(data);
    }
    if (created || m_IndicesDirty)
    {
        if (m_Dynamic)
            m_VBO->SetIndicesDynamic(true);
        IndexBufferData data;
        GetIndexBufferData(data);
        m_VBO->UpdateIndexData(data);
    }
    m_UploadedChannels = wanted;
    m_VerticesDirty = false;
    m_IndicesDirty = false;
}

bool Mesh::FillVBO(std::uint32_t channels, VBO& vbo)
{
    if (m_IndexBuffer.empty())
        return false;
    VertexBufferData vertices;
    BuildVertexBufferData(vertices, channels);
    vbo.UpdateVertexData(vertices);
    IndexBufferData indices;
    GetIndexBufferData(indices);
    vbo.UpdateIndexData(indices);
    return true;
}

void Mesh::EnsureColorChannel(std::uint32_t channels)
{
    const std::uint32_t colorBit = 1u << kShaderChannelColor;
    if (m_VertexData.GetDataPtr() == nullptr || (channels & colorBit) == 0 ||
        m_VertexData.HasChannel(kShaderChannelColor))
        return;
    // The resize has to come first, since it makes the room that the defaults are then written
    // into.
    ResizeVertices(GetVertexCount(), GetAvailableChannels() | colorBit);
    InitChannelDefaults(0, GetVertexCount(), colorBit);
}

void Mesh::BuildVertexBufferData(VertexBufferData& out, std::uint32_t channels)
{
    EnsureColorChannel(channels);
    std::memcpy(out.channels, m_VertexData.GetChannels(), sizeof(out.channels));
    std::memcpy(out.streams, m_VertexData.GetStreams(), sizeof(out.streams));
    // The record points into the mesh's own storage, so it must be used before the vertex data is
    // resized. EnsureColorChannel therefore runs before it is filled.
    out.buffer = m_VertexData.GetDataPtr();
    out.bufferSize = m_VertexData.GetDataSize();
    out.vertexCount = m_VertexData.GetVertexCount();
    // A shader reading the second texture coordinate of a mesh without one reads the first; only
    // the record handed to the buffer changes.
    ChannelInfo& uv1 = out.channels[kShaderChannelTexCoord1];
    const ChannelInfo& uv0 = out.channels[kShaderChannelTexCoord0];
    if (uv1.dimension == 0 && uv0.dimension != 0)
    {
        uv1 = uv0;
        out.streams[uv0.stream].channelMask |= 1u << kShaderChannelTexCoord1;
    }
}

void Mesh::GetIndexBufferData(IndexBufferData& out) const
{
    out.indices = m_IndexBuffer.empty() ? nullptr : reinterpret_cast<const std::uint16_t*>(m_IndexBuffer.data());
    out.count = std::uint32_t(m_IndexBuffer.size() / 2);
    out.topologyMask = 0;
    // One bit per topology in use: sub-meshes with topologies 0 and 3 give 1 | 8 = 9. The range
    // test keeps the shift defined.
    for (const SubMesh& sub : m_SubMeshes)
        if (sub.topology >= 0 && sub.topology < 32)
            out.topologyMask |= 1u << sub.topology;
}

void Mesh::SwapColourBytes()
{
    std::uint32_t stride = 0;
    std::uint8_t* p = m_VertexData.GetChannelPointer(kShaderChannelColor, &stride);
    for (std::uint32_t v = 0; p != nullptr && v < GetVertexCount(); ++v)
        std::swap(p[std::size_t(stride) * v], p[std::size_t(stride) * v + 2]);
}

void Mesh::SetColoursToDeviceOrder()
{
    // Swapping twice would restore the old order, so the flag decides whether a swap is due and
    // flips with it.
    if (m_ColoursInDeviceOrder == gGraphicsCaps.needsBGRAVertexColors)
        return;
    SwapColourBytes();
    m_ColoursInDeviceOrder = !m_ColoursInDeviceOrder;
}

void Mesh::RefreshVertexLayout()
{
    ResizeVertices(GetVertexCount(), GetAvailableChannels());
    SetColoursToDeviceOrder();
}
