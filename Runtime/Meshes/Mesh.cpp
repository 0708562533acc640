/*
 * Keeps a mesh's vertices, 16-bit indices, sub-meshes and skin weights in memory, and the data
 * derived from them in step. A setter waits for the GPU fence, lays the vertex block out again if
 * needed, copies its elements in by stride and marks what changed. Marking raises the dirty flags,
 * messages the users and, where positions or indices changed, makes collision data stale and drops
 * the cached bone boxes. Box changes go to both the users and the listener list. Positions must be
 * set first, because the other channel setters demand arrays of the current vertex count.
 */
#include "Runtime/Meshes/Mesh.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"

namespace
{
// Colour bytes in the order the device wants them.
ColorRGBA8 ToDeviceOrder(ColorRGBA8 color, bool swapped)
{
    // Swapping red and blue undoes itself, so the same call serves writing and reading back: (1,
    // 2, 3, 4) becomes (3, 2, 1, 4) and then (1, 2, 3, 4) again.
    if (swapped)
        std::swap(color.r, color.b);
    return color;
}

// Clamps to 0..1 and rounds to the nearest byte by adding a half before truncating: 0.5 scales to
// 127.5 and gives 128, while 2.0 clamps to 1 and gives 255.
std::uint8_t ColorComponentToByte(float c)
{
    float clamped = c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c);
    float scaled = clamped * 255.0f;
    return std::uint8_t(scaled + 0.5f);
}

// A position that is not finite would replace the extent gathered so far (NaN compares false)
// or give bounds without a centre; such a vertex draws nothing, so it bounds nothing.
void EncapsulateFinite(MinMaxBounds& bounds, const Vector3f& position)
{
    if (IsFinite(position))
        bounds.Encapsulate(position);
}
} // namespace

void MeshListenerList::Notify(int event)
{
    // Other event codes end here, so the else branch below can only mean changed bounds.
    if (event != kMeshListenerDeleted && event != kMeshListenerBoundsChanged)
        return;
    IntrusiveListNode* node = First();
    while (node != nullptr)
    {
        // Taken first: a listener may unlink or delete itself while it is told.
        IntrusiveListNode* next = After(*node);
        MeshListener* listener = static_cast<MeshListenerNode*>(node)->GetOwner();
        if (event == kMeshListenerDeleted)
            listener->OnMeshDeleted();
        else
            listener->OnMeshBoundsChanged();
        node = next;
    }
}

Mesh::Mesh(MemoryLabel label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_IndexBuffer(kMemVertexData), m_SubMeshes(kMemGeometry)
{
    // A new mesh has one empty sub-mesh, the same state that Clear goes back to.
    m_SubMeshes.push_back(SubMesh());
}

Mesh::~Mesh()
{
    // Runs before the lists are emptied, because it walks them to tell users and listeners of the
    // deletion.
    ReleaseResources();
    m_Users.Clear();
    m_Listeners.Clear();
}

Object* ProduceMesh(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Mesh, label)(label, mode);
}

namespace Meshes
{
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::Mesh, {static_cast<int>(sizeof(Mesh)), &ProduceMesh, nullptr, nullptr, nullptr});
}
} // namespace Meshes

// Blocks until the device is done with work that may still read this mesh's memory. Code that
// rewrites or frees vertex data calls it first; with no fence pending it costs one test.
void Mesh::WaitForGpuFence()
{
    if (!m_FencePending)
        return;
    if (IsGfxDeviceCreated())
        GetGfxDevice().WaitOnCPUFence(m_Fence);
    // Cleared even when there is no device to wait on, so later calls return at once.
    m_FencePending = false;
}

void Mesh::ReleaseResources()
{
    WaitForGpuFence();
    // Users and listeners hear of the deletion while the collision data and the vertex buffer
    // still exist, so they can let go of the mesh before those are released.
    NotifyUsers(kOnDidModifyMeshDelete);
    m_Listeners.Notify(kMeshListenerDeleted);
    ReleaseCollisionData();
    if (m_VBO != nullptr)
    {
        // With the device already gone there is nothing to hand the buffer back to, and the
        // pointer is just dropped.
        if (IsGfxDeviceCreated())
            GetGfxDevice().DeleteVBO(m_VBO);
        m_VBO = nullptr;
    }
    ReleaseMeshID();
}

void Mesh::NotifyUsers(const MessageIdentifier& message)
{
    IntrusiveListNode* node = m_Users.First();
    while (node != nullptr)
    {
        // Taken first: a user may unlink itself while it is told.
        IntrusiveListNode* next = m_Users.After(*node);
        MessageData data = MessageData::FromPointer(this, ClassID::Mesh);
        SendMessageToObject(static_cast<MeshUserNode*>(node)->GetOwner(), message, data);
        node = next;
    }
}

// Marks existing collision data without rebuilding it; a mesh that has none needs no mark.
void Mesh::MarkCollisionStale()
{
    if (m_CollisionData.HasAny())
        m_CollisionData.stale = true;
}

void Mesh::BoundsChanged()
{
    NotifyUsers(kOnDidModifyMeshBounds);
    m_Listeners.Notify(kMeshListenerBoundsChanged);
}


// Records a change after the data is written. The flags are OR-ed in, so changes add up and a call
// never clears an earlier one. Collision data and bone boxes depend on positions and indices, so a
// change of colours or UVs alone leaves them valid. Users are told in either case.
void Mesh::SetChannelsDirty(std::uint32_t vertexChannels, bool indicesChanged)
{
    m_VerticesDirty |= vertexChannels != 0;
    m_IndicesDirty |= indicesChanged;
    if ((vertexChannels & kVertexBit) != 0 || indicesChanged)
    {
        MarkCollisionStale();
        m_BoneBoundsCache.clear();
    }
    NotifyUsers(kOnDidModifyMesh);
}

// The choice follows the mesh's present content: the first weights or blend-shape channel switches
// it, so the next resize finds the old layout unfit even with the same count and channels.
const VertexStreamLayout& Mesh::GetStreamLayout() const
{
    return !m_Skin.empty() || !m_Shapes.channels.empty() ? kSkinnedStreamLayout : kSingleStreamLayout;
}

const VertexChannelLayout& Mesh::GetChannelLayout() const
{
    // Half-float channels need device support; without it the mesh stays in floats whatever its
    // stream compression says.
    if (!gGraphicsCaps.hasHalfFloatVertex)
        return kFloatChannelLayout;
    if (m_StreamCompression == 1)
        return kHalfChannelLayout;
    if (m_StreamCompression == 2)
        return kCompactChannelLayout;
    return kFloatChannelLayout;
}

std::uint32_t Mesh::ResizeVertices(std::uint32_t vertexCount, std::uint32_t channelMask)
{
    return ResizeVertexStorage(vertexCount, channelMask, GetStreamLayout(), GetChannelLayout());
}

namespace
{
// A non-readable mesh's upload keeps the count and layout of the vertices it released.
bool VerticesLeftMemory(const Mesh& mesh)
{
    return mesh.GetVertexCount() != 0 && mesh.GetVertexData().GetDataPtr() == nullptr;
}
} // namespace

// Lays out the vertex block for the given count, channels and layouts, and returns the channels
// that were not there before. Going from positions and normals to positions, normals and colours
// returns the colour bit alone; 0 means that no channel was added, either because nothing needed
// doing or because channels were just kept or removed.
std::uint32_t Mesh::ResizeVertexStorage(std::uint32_t vertexCount, std::uint32_t channelMask,
                                        const VertexStreamLayout& streams, const VertexChannelLayout& channels)
{
    std::uint32_t oldMask = m_VertexData.GetChannelMask();
    // An equal count and mask are not enough to stop here, since skinning or stream compression
    // may have changed the wanted layout.
    if (vertexCount == m_VertexData.GetVertexCount() && channelMask == oldMask &&
        m_VertexData.ConformsToStreamLayout(streams) && m_VertexData.ConformsToChannelLayout(channels))
        return 0;
    // Vertices that went to the device alone are not laid out again: a new block would hold none
    // of them, only unset bytes that skinning and bounds would take for positions.
    if (vertexCount == m_VertexData.GetVertexCount() && VerticesLeftMemory(*this))
        return 0;
    // The block is about to be replaced, so the device must have finished with it.
    WaitForGpuFence();
    m_VertexData.Resize(vertexCount, channelMask, streams, channels);
    if (!m_Skin.empty())
    {
        // Weights are kept one per vertex: a smaller count drops the tail, and added vertices get
        // a default influence. An unskinned mesh stays unskinned.
        m_Skin.resize(vertexCount, BoneInfluence{});
        // The per-vertex caches are made from the weights and must have their count.
        FreeSkinCaches();
    }
    return m_VertexData.GetChannelMask() & ~oldMask;
}

// Fills the vertices from firstVertex up to but not including firstVertex + count in the channels
// of the mask. Colours become 0xFF bytes, which is opaque white; the second UV set repeats the
// first if there is one; other channels become zero. Channels without storage are skipped.
void Mesh::InitChannelDefaults(std::uint32_t firstVertex, std::uint32_t count, std::uint32_t channelMask)
{
    const bool hasUV0 = m_VertexData.HasChannel(kShaderChannelTexCoord0);
    for (int c = 0; c < kVertexChannelCount; ++c)
    {
        if ((channelMask & (1u << c)) == 0)
            continue;
        std::uint32_t stride = 0;
        std::uint8_t* base = m_VertexData.GetChannelPointer(c, &stride);
        if (base == nullptr)
            continue;
        const ChannelInfo& info = m_VertexData.GetChannel(c);
        // The size of one element, without the gap to the next vertex: three floats take 3 * 4 =
        // 12 bytes, however large the stride is.
        std::size_t bytes = std::size_t(info.dimension) * std::size_t(GetChannelFormatSize(info.format));
        for (std::uint32_t v = firstVertex; v < firstVertex + count; ++v)
        {
            std::uint8_t* p = base + std::size_t(stride) * v;
            if (c == kShaderChannelColor)
                std::memset(p, 0xFF, bytes);
            else if (c == kShaderChannelTexCoord1 && hasUV0)
            {
                std::uint32_t uvStride = 0;
                const std::uint8_t* uv0 = m_VertexData.GetChannelPointer(kShaderChannelTexCoord0, &uvStride);
                const ChannelInfo& uvInfo = m_VertexData.GetChannel(kShaderChannelTexCoord0);
                std::size_t uvBytes = std::size_t(uvInfo.dimension) * std::size_t(GetChannelFormatSize(uvInfo.format));
                // The two UV channels may differ in size, so the smaller one limits the copy; it
                // neither reads past the source element nor writes past the target.
                std::memcpy(p, uv0 + std::size_t(uvStride) * v, uvBytes < bytes ? uvBytes : bytes);
            }
            else
                std::memset(p, 0, bytes);
        }
    }
}

// The caller's array must have room for GetVertexCount() entries. If there is no position pointer,
// it is left untouched.
void Mesh::GetVertices(Vector3f* out) const
{
    std::uint32_t stride = 0;
    const std::uint8_t* p = m_VertexData.GetChannelPointer(kShaderChannelVertex, &stride);
    for (std::uint32_t v = 0; p != nullptr && v < GetVertexCount(); ++v)
        std::memcpy(&out[v].x, p + std::size_t(stride) * v, sizeof(float) * 3);
}

void Mesh::GetColors32(ColorRGBA8* out) const
{
    std::uint32_t stride = 0;
    const std::uint8_t* p = m_VertexData.GetChannelPointer(kShaderChannelColor, &stride);
    for (std::uint32_t v = 0; p != nullptr && v < GetVertexCount(); ++v)
    {
        ColorRGBA8 color;
        std::memcpy(&color, p + std::size_t(stride) * v, 4);
        // The flag tells how the stored bytes are ordered, not what the current device prefers, so
        // reading stays right if the two differ.
        out[v] = ToDeviceOrder(color, m_ColoursInDeviceOrder);
    }
}

void Mesh::GetColors(ColorRGBA* out) const
{
    std::uint32_t stride = 0;
    const std::uint8_t* p = m_VertexData.GetChannelPointer(kShaderChannelColor, &stride);
    for (std::uint32_t v = 0; p != nullptr && v < GetVertexCount(); ++v)
    {
        ColorRGBA8 color;
        std::memcpy(&color, p + std::size_t(stride) * v, 4);
        // Swapped storage is put back into red, green, blue, alpha before converting.
        color = ToDeviceOrder(color, m_ColoursInDeviceOrder);
        out[v] = ColorRGBA(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
    }
}

// Replaces the positions and, with them, the vertex count. A refused array leaves the mesh as it
// was, because the checks come before the first write.
void Mesh::SetVertices(const Vector3f* positions, std::uint32_t count)
{
    if (m_StreamCompression != 0)
        return;
    // Indices are stored in 16 bits; the largest count that passes is 65535.
    if (count >= 65536)
    {
        ErrorString("Mesh.vertices is too large. A mesh may not have more than 65000 vertices.");
        return;
    }
    const std::uint32_t oldCount = GetVertexCount();
    // Shrinking must not leave an index without its vertex. With the indices 0, 1, 2, 0, 2, 3 a
    // new count of 3 is refused, since index 3 would point past the end.
    if (count < oldCount)
    {
        const std::uint16_t* indices = reinterpret_cast<const std::uint16_t*>(m_IndexBuffer.data());
        for (std::uint32_t i = 0; i < GetIndexCount(); ++i)
            if (indices[i] >= count)
            {
                ErrorString("Mesh.vertices is too small. The supplied vertex array has less vertices than are "
                            "referenced by the triangles array.");
                return;
            }
    }
    WaitForGpuFence();
    const std::uint32_t oldMask = GetAvailableChannels();
    if (count != oldCount)
    {
        ResizeVertices(count, oldMask | kVertexBit);
        // Just the added vertices need defaults: growing from 4 to 6 fills vertices 4 and 5 in the
        // other channels. Positions are left out because the loop below writes them all.
        if (oldCount != 0 && count > oldCount && (oldMask & ~kVertexBit) != 0)
            InitChannelDefaults(oldCount, count - oldCount, oldMask & ~kVertexBit);
    }
    std::uint32_t stride = 0;
    std::uint8_t* p = m_VertexData.GetChannelPointer(kShaderChannelVertex, &stride);
    for (std::uint32_t v = 0; p != nullptr && v < count; ++v)
        std::memcpy(p + std::size_t(stride) * v, &positions[v].x, sizeof(float) * 3);
    SetChannelsDirty(kVertexBit, false);
    // Moving vertices without changing their number keeps the old box, so a caller that needs a
    // fitting one must ask for RecalculateBounds.
    if (count != oldCount)
    {
        ComputeBounds();
        BoundsChanged();
    }
}

// Shared front half of the channel setters: returns where to write and sets the stride, or returns
// null when the caller has nothing to copy. Null covers both a removed channel and a refused
// array, so callers simply return.
std::uint8_t* Mesh::PrepareChannelWrite(int channel, const void* data, std::uint32_t count, const char* name,
                                        std::uint32_t* stride)
{
    WaitForGpuFence();
    const std::uint32_t bit = 1u << channel;
    // No data means that the channel is to go. The caller stops on null and never reaches
    // SetChannelsDirty, so the dirty flag and the message to the users are handled here.
    if (data == nullptr || count == 0)
    {
        ResizeVertices(GetVertexCount(), GetAvailableChannels() & ~bit);
        m_VerticesDirty = true;
        NotifyUsers(kOnDidModifyMesh);
        return nullptr;
    }
    // A wrong count is reported and the channel keeps its old content.
    if (count != GetVertexCount())
    {
        char message[256];
        std::snprintf(message, sizeof(message),
                      "Mesh.%s is out of bounds. The supplied array needs to be the same size as the Mesh.vertices "
                      "array.",
                      name);
        ErrorString(message);
        return nullptr;
    }
    // The new channel gets no defaults here, because the caller writes an element for each vertex
    // straight after.
    if (!m_VertexData.HasChannel(channel))
        ResizeVertices(GetVertexCount(), GetAvailableChannels() | bit);
    return m_VertexData.GetChannelPointer(channel, stride);
}

void Mesh::SetFloatChannel(int channel, const void* data, std::uint32_t count, const char* name, std::size_t bytes)
{
    // Compressed streams may hold half or byte elements, and raw floats copied into those would
    // overrun them.
    if (m_StreamCompression != 0)
        return;
    std::uint32_t stride = 0;
    std::uint8_t* p = PrepareChannelWrite(channel, data, count, name, &stride);
    if (p == nullptr)
        return;
    const std::uint8_t* from = static_cast<const std::uint8_t*>(data);
    // The source is tightly packed while the target is spaced by the stride: normal 2 is read from
    // byte 24 and written at twice the stride.
    for (std::uint32_t v = 0; v < count; ++v)
        std::memcpy(p + std::size_t(stride) * v, from + bytes * v, bytes);
    SetChannelsDirty(1u << channel, false);
}

void Mesh::SetNormals(const Vector3f* normals, std::uint32_t count)
{
    SetFloatChannel(kShaderChannelNormal, normals, count, "normals", sizeof(float) * 3);
}

void Mesh::SetTangents(const Vector4f* tangents, std::uint32_t count)
{
    SetFloatChannel(kShaderChannelTangent, tangents, count, "tangents", sizeof(float) * 4);
}

void Mesh::SetUV(int uvIndex, const Vector2f* uvs, std::uint32_t count)
{
    if (uvIndex != 0 && uvIndex != 1)
        return;
    SetFloatChannel(uvIndex == 0 ? kShaderChannelTexCoord0 : kShaderChannelTexCoord1, uvs, count,
                    uvIndex == 0 ? "uv" : "uv2", sizeof(float) * 2);
}

namespace
{
// This overload and the next one let SetColourChannel take either colour type with the same loop.
ColorRGBA8 ToColorBytes(const ColorRGBA8& color)
{
    return color;
}

ColorRGBA8 ToColorBytes(const ColorRGBA& color)
{
    ColorRGBA8 bytes;
    bytes.r = ColorComponentToByte(color.r);
    bytes.g = ColorComponentToByte(color.g);
    bytes.b = ColorComponentToByte(color.b);
    bytes.a = ColorComponentToByte(color.a);
    return bytes;
}
} // namespace

template <typename Colour>
void Mesh::SetColourChannel(const Colour* colors, std::uint32_t count)
{
    if (m_StreamCompression != 0)
        return;
    std::uint32_t stride = 0;
    std::uint8_t* p = PrepareChannelWrite(kShaderChannelColor, colors, count, "colors", &stride);
    if (p == nullptr)
        return;
    // Set after the write is known to go ahead. The flag describes the whole channel, so on an
    // early return it must keep describing the old bytes; from here on the loop rewrites every
    // vertex.
    m_ColoursInDeviceOrder = gGraphicsCaps.needsBGRAVertexColors;
    for (std::uint32_t v = 0; v < count; ++v)
    {
        const ColorRGBA8 color = ToDeviceOrder(ToColorBytes(colors[v]), m_ColoursInDeviceOrder);
        std::memcpy(p + std::size_t(stride) * v, &color, 4);
    }
    SetChannelsDirty(1u << kShaderChannelColor, false);
}

void Mesh::SetColors32(const ColorRGBA8* colors, std::uint32_t count)
{
    SetColourChannel(colors, count);
}

void Mesh::SetColors(const ColorRGBA* colors, std::uint32_t count)
{
    SetColourChannel(colors, count);
}

void Mesh::SetBindPoses(const Matrix4x4f* poses, std::uint32_t count)
{
    m_BindPose.assign(poses, poses + count);
    // The bone boxes are kept while the pose count stays; new poses of the same count move them too.
    m_BoneBoundsCache.clear();
}

// Measures the positions, then each blend-shape delta added to its own vertex: a vertex at (0, 1,
// 2) with a delta of (0, 0, 1) stretches the box to z = 3. A delta whose index lies past the
// vertices is skipped. The sub-mesh boxes are measured anew from their own indices and do not
// include the deltas.
void Mesh::ComputeBounds()
{
    // Positions that went to the device alone cannot be measured again: the box they were
    // measured with stays, and so do the sub-meshes' boxes.
    if (VerticesLeftMemory(*this))
        return;
    MinMaxBounds bounds;
    const std::uint32_t count = GetVertexCount();
    std::uint32_t stride = 0;
    const std::uint8_t* p = m_VertexData.GetChannelPointer(kShaderChannelVertex, &stride);
    auto position = [&](std::uint32_t v) {
        Vector3f result;
        std::memcpy(&result.x, p + std::size_t(stride) * v, sizeof(float) * 3);
        return result;
    };
    for (std::uint32_t v = 0; p != nullptr && v < count; ++v)
        EncapsulateFinite(bounds, position(v));
    // Every blend-shape target lies inside the bounds too.
    for (const BlendShapeVertex& shape : m_Shapes.vertices)
        if (p != nullptr && shape.index < count)
            EncapsulateFinite(bounds, position(shape.index) + shape.vertex);
    // With no finite position the gathered extent is invalid, and the mesh gets a default box
    // instead.
    m_LocalAABB = bounds.IsValid() ? AABB::FromMinMaxBounds(bounds) : AABB();
    for (std::uint32_t i = 0; i < GetSubMeshCount(); ++i)
        RecalculateSubMeshBounds(i);
}

void Mesh::RecalculateSubMeshBounds(std::uint32_t subMesh)
{
    if (subMesh >= GetSubMeshCount())
        return;
    SubMesh& sub = m_SubMeshes[subMesh];
    const std::uint16_t* indices = GetSubMeshIndices16(subMesh);
    std::uint32_t stride = 0;
    const std::uint8_t* p = m_VertexData.GetChannelPointer(kShaderChannelVertex, &stride);
    // Must come before the next test, which would reset the box of a sub-mesh whose vertices are
    // merely no longer in memory.
    if (sub.indexCount != 0 && VerticesLeftMemory(*this))
    {
        // The mesh's box holds every vertex these indices can name.
        sub.localAABB = m_LocalAABB;
        return;
    }
    if (sub.indexCount == 0 || indices == nullptr || p == nullptr)
    {
        sub.localAABB = AABB();
        return;
    }
    MinMaxBounds bounds;
    for (std::uint32_t i = 0; i < sub.indexCount; ++i)
    {
        // Indices of loaded data are not trusted to lie inside the vertices.
        if (indices[i] >= GetVertexCount())
            continue;
        Vector3f position;
        std::memcpy(&position.x, p + std::size_t(stride) * indices[i], sizeof(float) * 3);
        EncapsulateFinite(bounds, position);
    }
    sub.localAABB = bounds.IsValid() ? AABB::FromMinMaxBounds(bounds) : AABB();
}

void Mesh::RecalculateSubMeshVertexRange(std::uint32_t subMesh)
{
    if (subMesh >= GetSubMeshCount())
        return;
    SubMesh& sub = m_SubMeshes[subMesh];
    const std::uint16_t* indices = GetSubMeshIndices16(subMesh);
    if (sub.indexCount == 0 || indices == nullptr)
    {
        sub.firstVertex = 0;
        sub.vertexCount = 0;
        return;
    }
    // The start values lie at the opposite ends of the 16-bit range, so the first index replaces
    // them. Indices 0, 2, 3 give firstVertex 0 and vertexCount 3 - 0 + 1 = 4; the unused vertex 1
    // counts too, as the range has no gaps.
    std::uint32_t lowest = 0xFFFF, highest = 0;
    for (std::uint32_t i = 0; i < sub.indexCount; ++i)
    {
        lowest = indices[i] < lowest ? indices[i] : lowest;
        highest = indices[i] > highest ? indices[i] : highest;
    }
    sub.firstVertex = lowest;
    sub.vertexCount = highest - lowest + 1;
}

void Mesh::RecalculateBounds()
{
    ComputeBounds();
    BoundsChanged();
}

// Takes the box as given, without measuring; the sub-mesh boxes keep their values.
void Mesh::SetBounds(const AABB& bounds)
{
    m_LocalAABB = bounds;
    BoundsChanged();
}

// Adds each triangle's normal to its three corners, then scales the sums to unit length. Smoothing
// goes by index, so two vertices at the same place but with different indices keep separate
// normals.
void Mesh::RecalculateNormals()
{
    if (m_StreamCompression != 0)
        return;
    WaitForGpuFence();
    const std::uint32_t count = GetVertexCount();
    if (count != 0)
    {
        if (!m_VertexData.HasChannel(kShaderChannelNormal))
            ResizeVertices(count, GetAvailableChannels() | (1u << kShaderChannelNormal));
        dynamic_array<std::uint32_t> triangles(kMemTempAlloc);
        GetTriangles(triangles);
        dynamic_array<Vector3f> positions(count, kMemTempAlloc);
        // In double: the products of float coordinates and their squares neither overflow nor
        // vanish there, so faces of any finite size keep their direction.
        dynamic_array<double> normals(std::size_t(count) * 3, 0.0, kMemTempAlloc);
        GetVertices(positions.data());
        // Stops before an incomplete last triple; fewer than three leftover indices form no face.
        for (std::size_t t = 0; t + 2 < triangles.size(); t += 3)
        {
            const std::uint32_t corners[3] = {triangles[t], triangles[t + 1], triangles[t + 2]};
            // Both work arrays have count entries, so a triangle that names a later vertex is
            // passed over.
            if (corners[0] >= count || corners[1] >= count || corners[2] >= count)
                continue;
            // A face with a corner that is not finite has no normal: it would turn the normals of
            // its finite corners into NaN.
            const Vector3f& p0 = positions[corners[0]];
            const Vector3f& p1 = positions[corners[1]];
            const Vector3f& p2 = positions[corners[2]];
            if (!IsFinite(p0) || !IsFinite(p1) || !IsFinite(p2))
                continue;
            // The edges start at the first corner, and their cross product follows the corner
            // order: (0, 0, 0), (1, 0, 0), (1, 1, 0) give the edges (1, 0, 0) and (1, 1, 0) and
            // the normal (0, 0, 1). The reverse order would give (0, 0, -1).
            const double e1[3] = {double(p1.x) - p0.x, double(p1.y) - p0.y, double(p1.z) - p0.z};
            const double e2[3] = {double(p2.x) - p0.x, double(p2.y) - p0.y, double(p2.z) - p0.z};
            // Not normalized, so larger faces weigh more.
            const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                 e1[0] * e2[1] - e1[1] * e2[0]};
            for (std::uint32_t corner : corners)
                for (int k = 0; k < 3; ++k)
                    normals[std::size_t(corner) * 3 + k] += n[k];
        }
        std::uint32_t stride = 0;
        std::uint8_t* p = m_VertexData.GetChannelPointer(kShaderChannelNormal, &stride);
        // Three raw floats are written per vertex, so a channel in another format is left alone.
        if (p != nullptr && m_VertexData.GetChannel(kShaderChannelNormal).format == kChannelFormatFloat)
            for (std::uint32_t v = 0; v < count; ++v)
            {
                const double* n = &normals[std::size_t(v) * 3];
                // A normal of squared length 0 stays (0, 0, 0).
                const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                const float unit[3] = {length > 0.0 ? float(n[0] / length) : 0.0f,
                                       length > 0.0 ? float(n[1] / length) : 0.0f,
                                       length > 0.0 ? float(n[2] / length) : 0.0f};
                std::memcpy(p + std::size_t(stride) * v, unit, sizeof(unit));
            }
    }
    // Normals do not affect collision data or bone boxes, so neither is invalidated here.
    m_VerticesDirty = true;
    NotifyUsers(kOnDidModifyMesh);
}

// Empties the geometry back to one empty sub-mesh. Bind poses and the mesh's box are not touched.
void Mesh::Clear(bool keepVertexLayout)
{
    WaitForGpuFence();
    m_SubMeshes.clear();
    m_SubMeshes.push_back(SubMesh());
    m_Shapes.Clear();
    m_IndexBuffer.clear();
    // Read before the vertices go, since the dirty test further down needs to know whether there
    // were channels at all.
    const std::uint32_t oldMask = GetAvailableChannels();
    if (GetVertexCount() != 0)
    {
        // Keeping the layout leaves the channel mask in place with zero vertices; otherwise the
        // data is swapped into a local that frees it at the end of the block.
        if (keepVertexLayout)
            ResizeVertices(0, oldMask);
        else
        {
            VertexData empty;
            m_VertexData.Swap(empty);
        }
    }
    m_Skin.clear();
    m_ColoursInDeviceOrder = false;
    FreeSkinCaches();
    m_VerticesDirty |= oldMask != 0;
    m_IndicesDirty = true;
    MarkCollisionStale();
    m_BoneBoundsCache.clear();
    NotifyUsers(kOnDidModifyMesh);
}

// Fills this mesh from the source with positions and directions transformed, and takes colours,
// UVs, indices, sub-meshes and weights as they are.
void Mesh::CopyTransformed(const Mesh& source, const Matrix4x4f& matrix)
{
    const std::uint32_t count = source.GetVertexCount();
    const std::uint32_t mask = source.GetAvailableChannels();
    ResizeVertices(count, mask);
    std::uint32_t stride = 0;
    std::uint8_t* positions = m_VertexData.GetChannelPointer(kShaderChannelVertex, &stride);
    for (std::uint32_t v = 0; positions != nullptr && v < count; ++v)
    {
        float p[3];
        ReadVertexChannelFloats(source.m_VertexData, kShaderChannelVertex, v, p, 3);
        Vector3f transformed = matrix.TransformPoint(Vector3f(p[0], p[1], p[2]));
        std::memcpy(positions + std::size_t(stride) * v, &transformed.x, sizeof(float) * 3);
    }
    // Directions go through the inverse transpose, which keeps normals at right angles to their
    // surface under uneven scale. Scaling x by 2 turns the in-plane direction (1, -1, 0) into (2,
    // -1, 0) and the normal (1, 1, 0) into (0.5, 1, 0) before scaling to unit length; their dot
    // product is still 0.
    Matrix3x3f normalMatrix;
    normalMatrix.FromMatrix4x4(matrix);
    normalMatrix.InvertTranspose();
    auto transformDirection = [&](const float* d) {
        Vector3f n = normalMatrix.MultiplyPoint(Vector3f(d[0], d[1], d[2]));
        float length = Vector3f::Magnitude(n);
        // A direction squashed to almost nothing becomes zero rather than being divided by a tiny
        // length.
        return length > 1e-5f ? n / length : Vector3f(0, 0, 0);
    };
    for (int channel : {int(kShaderChannelNormal), int(kShaderChannelTangent)})
    {
        std::uint8_t* out = m_VertexData.GetChannelPointer(channel, &stride);
        if (out == nullptr || m_VertexData.GetChannel(channel).format != kChannelFormatFloat)
            continue;
        const int dimension = m_VertexData.GetChannel(channel).dimension;
        for (std::uint32_t v = 0; v < count; ++v)
        {
            float d[4];
            ReadVertexChannelFloats(source.m_VertexData, channel, v, d, 4);
            Vector3f n = transformDirection(d);
            std::uint8_t* p = out + std::size_t(stride) * v;
            std::memcpy(p, &n.x, sizeof(float) * 3);
            // The fourth component, a tangent's w, is a sign and not part of the direction, so it
            // is carried over unchanged at byte 12.
            if (dimension > 3)
                std::memcpy(p + 12, &d[3], sizeof(float));
        }
    }
    const std::uint32_t copied =
        mask & ((1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0) | (1u << kShaderChannelTexCoord1));
    VertexData::CopyChannelsFrom(count, copied, source.m_VertexData, m_VertexData);
    m_IndexBuffer = source.m_IndexBuffer;
    m_SubMeshes = source.m_SubMeshes;
    m_Skin = source.m_Skin;
    // Travels with the copied colour bytes; a mismatch would make the getters exchange red and
    // blue.
    m_ColoursInDeviceOrder = source.m_ColoursInDeviceOrder;
    m_LocalAABB = source.m_LocalAABB;
    m_VerticesDirty |= mask != 0;
    m_IndicesDirty = true;
    MarkCollisionStale();
    m_BoneBoundsCache.clear();
    NotifyUsers(kOnDidModifyMesh);
    // These caches are built from the weights, which have just been replaced.
    FreeSkinCaches();
}
