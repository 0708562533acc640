/*
 * Draws the cloth component found on the same game object: its current vertices are packed into
 * one interleaved stream, uploaded and drawn as triangles, with the world bounds taken from the
 * same positions. A non-zero reported vertex count on the cloth marks new simulation data;
 * UpdateFromCloth consumes it by bringing the cloth's arrays up to date, zeroing the count and
 * recomputing the bounds, and must run before FillVertexBuffer packs those arrays. Render compares
 * the channels a pass reads with those last uploaded to decide whether to refill. Visibility
 * messages raise and lower the cloth's pause count.
 */
#include "Runtime/Physics/ClothRenderer.h"

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/InteractiveCloth.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cstring>

namespace
{
// Buffer channel bit i stands for shader channel i, in this order in the interleaved vertex.
constexpr int kClothChannels[] = {kShaderChannelVertex,    kShaderChannelNormal,    kShaderChannelColor,
                                  kShaderChannelTexCoord0, kShaderChannelTexCoord1, kShaderChannelTangent};
// Bytes per channel, in the order of kClothChannels; the three tables must change together.
// Position, normal and the first UV set take 12 + 12 + 8 = 32 bytes a vertex, all six channels 60.
constexpr std::uint8_t kClothChannelSizes[] = {12, 12, 4, 8, 8, 16};
// A colour has dimension 1 because its four bytes count as one packed element, while the others
// count floats.
constexpr std::uint8_t kClothChannelDimensions[] = {3, 3, 1, 2, 2, 4};
} // namespace

ClothRenderer::ClothRenderer(MemoryLabel label, ObjectCreationMode mode)
    : Renderer(kRendererType, label, mode), m_VertexBytes(label)
{
}

ClothRenderer::~ClothRenderer()
{
    // Without a device its buffers went with it.
    if (m_VBO != nullptr && IsGfxDeviceCreated())
        GetGfxDevice().DeleteVBO(m_VBO);
}

void ClothRenderer::Reset()
{
    Renderer::Reset();
    m_PauseWhenNotVisible = true;
}

void ClothRenderer::AwakeAfterLoad(int awakeMode)
{
    Renderer::AwakeAfterLoad(awakeMode);
    // Without a device (tools, tests) the renderer draws nothing.
    if (m_VBO == nullptr && IsGfxDeviceCreated())
    {
        // Made once and kept over later awakes. It may still be null, which FillVertexBuffer and
        // Render check for.
        m_VBO = GetGfxDevice().CreateVBO();
        if (m_VBO != nullptr)
        {
            m_VBO->SetVertexStreamMode(0, 2);
            m_VBO->SetIndicesDynamic(true);
        }
    }
    // With no channel recorded as uploaded, the next Render that asks for one refills the buffer.
    m_BufferChannels = 0;
    m_MissingChannels = 0;
}

// Searches anew on every call instead of keeping a pointer, so callers must expect null, also
// after a script has removed the cloth.
InteractiveCloth* ClothRenderer::GetCloth() const
{
    Morvo::GameObject* gameObject = GetGameObject();
    return gameObject != nullptr
               ? static_cast<InteractiveCloth*>(gameObject->FindComponentDerivedFrom(ClassID::InteractiveCloth))
               : nullptr;
}

void ClothRenderer::UpdateFromCloth()
{
    InteractiveCloth* cloth = GetCloth();
    if (cloth == nullptr)
        return;
    // The order matters: ComputeBounds reads the arrays that ProcessMeshData updates. Zeroing the
    // count stops a later Render from taking the same data as new.
    cloth->ProcessMeshData();
    cloth->SetReportedVertexCount(0);
    ComputeBounds();
}

void ClothRenderer::ComputeBounds()
{
    InteractiveCloth* cloth = GetCloth();
    // Without a cloth or vertices the bounds stay an empty box at the origin.
    m_BoundsMin = m_BoundsMax = Vector3f(0.0f, 0.0f, 0.0f);
    if (cloth != nullptr)
    {
        const dynamic_array<Vector3f>& positions = cloth->GetCurrentPositions();
        const std::size_t n = std::min<std::size_t>(cloth->GetSimulatedVertexCount(), positions.size());
        if (n > 0)
        {
            // Starting from the first vertex rather than zero keeps the origin out of the box.
            // Points (1,0,0) and (-2,3,0) give a minimum of (-2,0,0) and a maximum of (1,3,0).
            m_BoundsMin = m_BoundsMax = positions[0];
            for (std::size_t i = 1; i < n; ++i)
            {
                m_BoundsMin = Vector3f(std::min(m_BoundsMin.x, positions[i].x), std::min(m_BoundsMin.y, positions[i].y),
                                       std::min(m_BoundsMin.z, positions[i].z));
                m_BoundsMax = Vector3f(std::max(m_BoundsMax.x, positions[i].x), std::max(m_BoundsMax.y, positions[i].y),
                                       std::max(m_BoundsMax.z, positions[i].z));
            }
        }
    }
    SetBoundsDirty();
    // UpdateTransformInfo calls UpdateFromCloth while this flag is set; clearing it marks the box
    // just computed as current.
    m_BoundsDirtyFlag = false;
}

// Uploads the requested channels the cloth can supply and returns the bits it can't, or the whole
// request when there is no cloth or buffer.
std::uint32_t ClothRenderer::FillVertexBuffer(std::uint32_t requested)
{
    InteractiveCloth* cloth = GetCloth();
    if (cloth == nullptr || m_VBO == nullptr)
        return requested;
    const dynamic_array<Vector3f>& positions = cloth->GetCurrentPositions();
    const dynamic_array<Vector3f>& normals = cloth->GetCurrentNormals();
    // The position count is the yardstick: a UV or tangent array of another size is left out, so
    // one index is valid in every optional array that gets copied.
    const std::size_t V = positions.size();
    std::uint32_t available = kClothPosition | kClothNormal | kClothColor;
    if (cloth->GetUV0().size() == V)
        available |= kClothUV0;
    if (cloth->GetUV1().size() == V)
        available |= kClothUV1;
    if (cloth->GetTangents().size() == V)
        available |= kClothTangent;
    dynamic_array<ColorRGBA8>& colors = cloth->GetColors();
    if (colors.size() != V)
    {
        // The colours are resized in the cloth's own array. Existing entries keep their values and
        // only the added ones turn white.
        const std::size_t old = colors.size();
        colors.resize(V);
        ColorRGBA8 white;
        white.r = white.g = white.b = white.a = 255;
        for (std::size_t i = old; i < V; ++i)
            colors[i] = white;
    }
    const std::uint32_t missing = requested & ~available;
    const std::uint32_t mask = requested & available;

    // The interleaved layout of the masked channels in stream 0.
    VertexBufferData data{};
    std::uint32_t stride = 0;
    for (int bit = 0; bit < 6; ++bit)
    {
        if ((mask & (1u << bit)) == 0)
            continue;
        ChannelInfo& channel = data.channels[kClothChannels[bit]];
        channel.stream = 0;
        // The running stride is the channel's offset: with position, normal and the first UV set
        // the offsets are 0, 12 and 24, and the stride ends at 32.
        channel.offset = static_cast<UInt8>(stride);
        channel.format = static_cast<UInt8>(GetDefaultChannelFormat(kClothChannels[bit]));
        channel.dimension = kClothChannelDimensions[bit];
        stride += kClothChannelSizes[bit];
    }
    // Vertices past the arrays the cloth holds are not drawn (a count the kit overstated).
    const std::uint32_t vertexCount = std::min<std::uint32_t>(cloth->GetRenderVertexCount(), std::uint32_t(V));
    // The stream's mask counts in shader channel numbers, not in buffer bits, hence the
    // translation through kClothChannels.
    data.streams[0].channelMask = 0;
    for (int bit = 0; bit < 6; ++bit)
        if ((mask & (1u << bit)) != 0)
            data.streams[0].channelMask |= 1u << kClothChannels[bit];
    data.streams[0].stride = static_cast<UInt8>(stride);
    data.vertexCount = vertexCount;
    m_VertexBytes.resize(std::size_t(stride) * vertexCount);
    std::uint8_t* out = m_VertexBytes.data();
    for (std::uint32_t i = 0; i < vertexCount; ++i)
    {
        // Listed in buffer bit order. The null entries are never read, since the copy loop skips
        // bits outside the mask.
        const void* sources[] = {&positions[i], &normals[i < normals.size() ? i : 0], &colors[i],
                                 (mask & kClothUV0) ? static_cast<const void*>(&cloth->GetUV0()[i]) : nullptr,
                                 (mask & kClothUV1) ? static_cast<const void*>(&cloth->GetUV1()[i]) : nullptr,
                                 (mask & kClothTangent) ? static_cast<const void*>(&cloth->GetTangents()[i]) : nullptr};
        for (int bit = 0; bit < 6; ++bit)
        {
            if ((mask & (1u << bit)) == 0)
                continue;
            // Normals count as available even when the cloth has none; zeros fill their 12 bytes
            // so that the channels after them keep their offsets.
            if (bit == 1 && normals.empty())
                std::memset(out, 0, 12);
            else
                std::memcpy(out, sources[bit], kClothChannelSizes[bit]);
            out += kClothChannelSizes[bit];
        }
    }
    data.buffer = m_VertexBytes.data();
    data.bufferSize = std::uint32_t(m_VertexBytes.size());
    m_VBO->SetVertexStreamMode(0, 1);
    m_VBO->UpdateVertexData(data);
    m_BufferChannels = mask;

    const dynamic_array<std::uint16_t>& indices = cloth->GetCurrentIndices();
    IndexBufferData indexData{};
    indexData.indices = indices.data();
    indexData.count = std::min<std::uint32_t>(cloth->GetRenderIndexCount(), std::uint32_t(indices.size()));
    indexData.topologyMask = 1;
    m_VBO->UpdateIndexData(indexData);
    m_MissingChannels = missing;
    return missing;
}

void ClothRenderer::Render(int subsetIndex)
{
    ChannelBinding channels;
    for (int channel = kShaderChannelVertex; channel < kShaderChannelCount; ++channel)
        channels.Bind(channel, channel);
    Render(subsetIndex, channels);
}

// The subset index is ignored: the cloth is drawn whole.
void ClothRenderer::Render(int, const ChannelBinding& channels)
{
    InteractiveCloth* cloth = GetCloth();
    if (cloth == nullptr || m_VBO == nullptr ||
        (cloth->GetSimulatedVertexCount() == 0 && cloth->GetReportedVertexCount() == 0))
        return;
    // The shader channels the pass reads, as buffer channel bits.
    std::uint32_t requested = 0;
    for (int bit = 0; bit < 6; ++bit)
        if ((channels.sourceMask >> kClothChannels[bit]) & 1u)
            requested |= 1u << bit;
    // Read before UpdateFromCloth, which sets the count to zero.
    const bool newData = cloth->GetReportedVertexCount() > 0;
    // A buffer with more channels than requested will do: bits 0, 1 and 3 (11) cover a request for
    // 0 and 3 (9), as 11 & 9 is 9. Then only new data or a lost buffer causes a refill.
    if ((m_BufferChannels & requested) == requested)
    {
        if (newData)
        {
            UpdateFromCloth();
            FillVertexBuffer(requested);
        }
        else if (m_VBO->IsVertexBufferLost())
            FillVertexBuffer(requested);
    }
    else
    {
        if (newData)
            UpdateFromCloth();
        FillVertexBuffer(requested);
    }
    // Filling may have let the cloth go (it reads its own state only): checked again.
    cloth = GetCloth();
    if (cloth == nullptr)
        return;
    if (m_CustomProperties != nullptr)
        GetGfxDevice().SetMaterialPropertyBlock(m_CustomProperties);
    m_VBO->DrawVBO(channels, 0, cloth->GetProcessedIndexCount(), kPrimitiveTriangles, 0, cloth->GetRenderVertexCount());
}

void ClothRenderer::UpdateTransformInfo()
{
    // The cloth's positions are taken as world space, so the matrix is identity and their box
    // serves directly as the world box.
    m_WorldMatrix = Matrix4x4f::identity;
    m_TransformType = 0;
    m_InvScale = 1.0f;
    if (m_BoundsDirtyFlag)
        UpdateFromCloth();
    // Centre and half size: from (-2,0,0) to (1,3,0) gives centre (-0.5,1.5,0) and half size
    // (1.5,1.5,0).
    const AABB world((m_BoundsMin + m_BoundsMax) * 0.5f, (m_BoundsMax - m_BoundsMin) * 0.5f);
    m_WorldAABB = world;
    Morvo::GameObject* gameObject = GetGameObject();
    Transform* transform = gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
    if (transform != nullptr)
        TransformAABBAffine(world, transform->GetWorldToLocalMatrixNoScale(), m_LocalAABB);
    else
        m_LocalAABB = world;
}

void ClothRenderer::OnBecameInvisible()
{
    // Copied to a local because no member may be touched after the base call until the lookup
    // proves this object still exists.
    const std::int32_t instanceID = GetInstanceID();
    Renderer::OnBecameInvisible();
    // A script may have destroyed this renderer on the message.
    if (FindObjectByInstanceID(instanceID) != this)
        return;
    InteractiveCloth* cloth = GetCloth();
    // The flag limits this renderer to one raise of the pause count until it is visible again, so
    // its raises and drops balance.
    if (m_PauseWhenNotVisible && cloth != nullptr && !m_PausedByInvisibility)
    {
        m_PausedByInvisibility = true;
        cloth->AdjustPauseCount(true);
    }
}

void ClothRenderer::OnBecameVisible()
{
    const std::int32_t instanceID = GetInstanceID();
    Renderer::OnBecameVisible();
    if (FindObjectByInstanceID(instanceID) != this || !m_PausedByInvisibility)
        return;
    // m_PauseWhenNotVisible isn't tested here, so a pause taken earlier is released even if the
    // setting was turned off meanwhile.
    m_PausedByInvisibility = false;
    if (InteractiveCloth* cloth = GetCloth())
        cloth->AdjustPauseCount(false);
}

template <typename TransferFunction>
void ClothRenderer::Transfer(TransferFunction& transfer)
{
    Renderer::Transfer(transfer);
    // Only the setting is transferred here; buffer state and the invisibility flag are not.
    transfer.Transfer(m_PauseWhenNotVisible, "m_PauseWhenNotVisible");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(ClothRenderer)

Object* ProduceClothRenderer(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(ClothRenderer, label)(label, mode);
}
