/*
 * Keeps a mesh's 16-bit index buffer and the sub-mesh ranges that divide it, and reads triangles
 * back out. The sub-meshes share one byte buffer, and each names its part by a first byte and an
 * index count. SetIndices checks its input and passes it to SetSubMeshIndexRange, which lays the
 * ranges end to end and then rebuilds the buffer with one range resized. SetSubMeshCount needs the
 * same layout step before it cuts or adds ranges. Readers fetch a range through
 * GetSubMeshIndices16 and widen the values to 32 bits.
 */
#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/MessageIdentifier.h"

namespace
{
// Empty buffers have no storage; copies of nothing skip the call.
void CopyBytes(std::uint8_t* destination, const std::uint8_t* source, std::size_t count)
{
    if (count != 0)
        std::memcpy(destination, source, count);
}

// Indices that do not complete a primitive are ignored: 7 triangle-list indices give 2. Quads
// count as two triangles each, so 8 indices give 4. The strip cases test n first because it is
// unsigned and n - 2 would wrap for n = 1.
std::uint32_t PrimitivesOf(int topology, std::uint32_t n)
{
    switch (topology)
    {
    case kPrimitiveTriangles:
        return n / 3;
    case kPrimitiveTriangleStripDeprecated:
        return n >= 3 ? n - 2 : 0;
    case kPrimitiveQuads:
        return (n / 4) * 2;
    case kPrimitiveLines:
        return n / 2;
    case kPrimitiveLineStrip:
        return n >= 2 ? n - 1 : 0;
    case kPrimitivePoints:
        return n;
    default:
        return 0;
    }
}
} // namespace

// Null is not an error by itself: an empty last sub-mesh starts at the buffer's end and gets null
// too. Only the start of the range is checked, so a caller that walks indexCount entries relies on
// the range ending inside the buffer.
const std::uint16_t* Mesh::GetSubMeshIndices16(std::uint32_t subMesh) const
{
    if (subMesh >= GetSubMeshCount() || m_IndexBuffer.empty() || m_SubMeshes[subMesh].firstByte >= m_IndexBuffer.size())
        return nullptr;
    return reinterpret_cast<const std::uint16_t*>(m_IndexBuffer.data() + m_SubMeshes[subMesh].firstByte);
}

// Works from counts and topology alone, so the answer holds after the index bytes have been
// released.
std::uint32_t Mesh::GetPrimitiveCount() const
{
    std::uint32_t total = 0;
    for (const SubMesh& sub : m_SubMeshes)
        total += PrimitivesOf(sub.topology, sub.indexCount);
    return total;
}

// All checks run before the first write, so a false return leaves ranges and indices as they were.
// The count is in indices, not triangles; null with a count of 0 is accepted and empties the
// sub-mesh.
bool Mesh::SetIndices(const void* indices, std::uint32_t count, std::uint32_t subMesh, int topology, int flags)
{
    WaitForGpuFence();
    const bool resizeOnly = (flags & kSetIndicesResizeOnly) != 0;
    if (indices == nullptr && count != 0 && !resizeOnly)
    {
        ErrorString("failed setting triangles. triangles is NULL");
        return false;
    }
    if (subMesh >= GetSubMeshCount())
    {
        ErrorString("Failed setting triangles. Submesh index is out of bounds.");
        return false;
    }
    if (topology == kPrimitiveTriangles && count % 3 != 0)
    {
        ErrorString("Failed setting triangles. The number of supplied triangle indices must be a multiple of 3.");
        return false;
    }
    if (!resizeOnly)
    {
        const bool input16 = (flags & kSetIndicesInput16Bit) != 0;
        // Values are compared at their input width, before they are narrowed to 16 bits;
        // afterwards 65537 would have become 1 and looked valid.
        for (std::uint32_t i = 0; i < count; ++i)
        {
            std::uint32_t index = input16 ? static_cast<const std::uint16_t*>(indices)[i]
                                          : static_cast<const std::uint32_t*>(indices)[i];
            if (index >= GetVertexCount())
            {
                ErrorString("Failed setting triangles. Some indices are referencing out of bounds vertices.");
                return false;
            }
        }
    }
    SetSubMeshIndexRange(subMesh, count, indices, topology, flags);
    // With this flag nothing is recomputed: the box is copied from m_LocalAABB, which must already
    // be right.
    if ((flags & kSetIndicesWholeMeshBounds) != 0)
    {
        SubMesh& first = m_SubMeshes[0];
        first.firstVertex = 0;
        first.vertexCount = GetVertexCount();
        first.localAABB = m_LocalAABB;
    }
    else
    {
        RecalculateSubMeshVertexRange(subMesh);
        RecalculateSubMeshBounds(subMesh);
        BoundsChanged();
    }
    // Collision data goes stale whether or not the caller asked for it.
    MarkCollisionStale();
    m_IndicesDirty = true;
    m_BoneBoundsCache.clear();
    NotifyUsers(kOnDidModifyMesh);
    return true;
}

// Rewrites the buffer so the ranges follow each other in sub-mesh order without gaps or overlaps.
// For example, 3 indices at byte 12 followed by 6 indices at byte 0 become ranges at bytes 0 and
// 6. Ranges that shared bytes each get their own copy.
void Mesh::LayOutSubMeshesInOrder()
{
    std::size_t end = 0;
    bool inOrder = true;
    for (const SubMesh& sub : m_SubMeshes)
    {
        inOrder = inOrder && sub.firstByte == end;
        end += std::size_t(sub.indexCount) * 2;
    }
    // Ranges move only when the device buffer is rebuilt from this copy before the next draw.
    const bool reuploaded = m_IsReadable || m_KeepVertices || m_VBO == nullptr;
    // The size test catches unused bytes after the last range, which the order test alone would
    // miss.
    if ((inOrder && end == m_IndexBuffer.size()) || m_IndexBuffer.empty() || !reuploaded)
        return;
    const std::size_t total = m_IndexBuffer.size();
    dynamic_array<std::uint8_t> rebuilt(kMemVertexData);
    for (SubMesh& sub : m_SubMeshes)
    {
        // Clamping the start first keeps total - start from wrapping. A range of 4 indices at byte
        // 6 of a 10-byte buffer is cut to 4 bytes, and its count becomes 2.
        const std::size_t start = std::min<std::size_t>(sub.firstByte, total);
        const std::size_t bytes = std::min(std::size_t(sub.indexCount) * 2, total - start);
        sub.firstByte = std::uint32_t(rebuilt.size());
        sub.indexCount = std::uint32_t(bytes / 2);
        rebuilt.resize(rebuilt.size() + bytes);
        CopyBytes(rebuilt.data() + sub.firstByte, m_IndexBuffer.data() + start, bytes);
    }
    m_IndexBuffer = std::move(rebuilt);
    m_IndicesDirty = true;
}

// Index values are not checked here, and vertex ranges and bounds are left to the caller.
void Mesh::SetSubMeshIndexRange(std::uint32_t subMesh, std::uint32_t count, const void* indices, int topology,
                                int flags)
{
    if (subMesh >= GetSubMeshCount())
        return;
    // Later ranges move by the change in size, which keeps them only when they lie end to end.
    LayOutSubMeshesInOrder();
    SubMesh& sub = m_SubMeshes[subMesh];
    const std::size_t total = m_IndexBuffer.size();
    // A range that reaches past the buffer (a mesh whose indices live only on the device) is cut
    // at its end.
    const std::size_t rangeStart = sub.firstByte < total ? sub.firstByte : total;
    const std::size_t oldBytes = std::min(std::size_t(sub.indexCount) * 2, total - rangeStart);
    const std::size_t newBytes = std::size_t(count) * 2;
    dynamic_array<std::uint8_t> rebuilt(kMemVertexData);
    rebuilt.resize(total - oldBytes + newBytes);
    // Bytes before the range, the range at its new size (zero-filled), bytes after it.
    std::uint8_t* out = rebuilt.data();
    const std::uint8_t* in = m_IndexBuffer.data();
    CopyBytes(out, in, rangeStart);
    if (newBytes != 0)
        std::memset(out + rangeStart, 0, newBytes);
    // A growing range keeps its old indices at the front with zeros after them. A shrinking one
    // keeps the end of the old range: going from 12 bytes to 6 copies from 6 bytes in.
    if (newBytes > oldBytes)
        CopyBytes(out + rangeStart, in + rangeStart, oldBytes);
    else
        CopyBytes(out + rangeStart, in + rangeStart + (oldBytes - newBytes), newBytes);
    CopyBytes(out + rangeStart + newBytes, in + rangeStart + oldBytes, total - rangeStart - oldBytes);
    m_IndexBuffer = std::move(rebuilt);

    sub.indexCount = count;
    sub.topology = topology;
    // Each start builds on the one before, so this runs upwards and after the new count is stored.
    for (std::uint32_t i = subMesh + 1; i < GetSubMeshCount(); ++i)
        m_SubMeshes[i].firstByte = m_SubMeshes[i - 1].firstByte + 2 * m_SubMeshes[i - 1].indexCount;
    if ((flags & kSetIndicesResizeOnly) != 0 || indices == nullptr || count == 0)
        return;
    std::uint16_t* range = reinterpret_cast<std::uint16_t*>(m_IndexBuffer.data() + rangeStart);
    if ((flags & kSetIndicesInput16Bit) != 0)
        std::memcpy(range, indices, newBytes);
    else
        for (std::uint32_t i = 0; i < count; ++i)
            range[i] = std::uint16_t(static_cast<const std::uint32_t*>(indices)[i]);
}

// Growing adds empty sub-meshes, shrinking drops the last ones with their indices, and 0 clears
// everything.
void Mesh::SetSubMeshCount(std::uint32_t count)
{
    WaitForGpuFence();
    const std::uint32_t current = GetSubMeshCount();
    if (count == current)
        return;
    if (count == 0)
    {
        m_IndexBuffer.clear();
        m_SubMeshes.clear();
        return;
    }
    LayOutSubMeshesInOrder();
    if (count < current)
    {
        m_SubMeshes.resize(count);
        // Cut after the last kept range; ranges that could not be laid out keep their indices.
        std::size_t keptEnd = 0;
        for (const SubMesh& sub : m_SubMeshes)
            keptEnd = std::max(keptEnd, std::size_t(sub.firstByte) + std::size_t(sub.indexCount) * 2);
        // The kept ranges can reach past the buffer when the index bytes are gone; the minimum
        // makes sure this only cuts.
        m_IndexBuffer.resize(std::min(m_IndexBuffer.size(), keptEnd));
        return;
    }
    for (std::uint32_t i = current; i < count; ++i)
    {
        SubMesh added;
        // Starting at the buffer's end keeps the new empty range in line with the end-to-end
        // layout.
        added.firstByte = std::uint32_t(m_IndexBuffer.size());
        m_SubMeshes.push_back(added);
    }
    ComputeBounds();
    BoundsChanged();
}

// Appends without clearing, so GetTriangles can gather all sub-meshes in one array. A sub-mesh
// without index bytes adds nothing.
void Mesh::AppendSubMeshTriangles(dynamic_array<std::uint32_t>& out, std::uint32_t subMesh) const
{
    if (subMesh >= GetSubMeshCount())
    {
        ErrorString("Failed getting triangles. Submesh index is out of bounds.");
        return;
    }
    const SubMesh& sub = m_SubMeshes[subMesh];
    const std::uint16_t* s = GetSubMeshIndices16(subMesh);
    const std::uint32_t n = s != nullptr ? sub.indexCount : 0;
    switch (sub.topology)
    {
    case kPrimitiveTriangles:
        for (std::uint32_t i = 0; i < n; ++i)
            out.push_back(s[i]);
        break;
    case kPrimitiveTriangleStripDeprecated:
        // Every window of three indices is a triangle, and odd ones swap two corners to keep the
        // winding: 0 1 2 3 gives 0 1 2 and 2 1 3. Windows with a repeated index are skipped but
        // still count for the parity.
        for (std::uint32_t i = 0; i + 2 < n; ++i)
        {
            std::uint32_t a = s[i], b = s[i + 1], c = s[i + 2];
            if (a == b || b == c || a == c)
                continue;
            if (i % 2 == 1)
                std::swap(a, b);
            out.push_back(a);
            out.push_back(b);
            out.push_back(c);
        }
        break;
    case kPrimitiveQuads:
        // A quad 0 1 2 3 splits along its 0-2 diagonal into 0 1 2 and 0 2 3.
        for (std::uint32_t i = 0; i + 3 < n; i += 4)
        {
            const std::uint32_t quad[6] = {s[i], s[i + 1], s[i + 2], s[i], s[i + 2], s[i + 3]};
            for (std::uint32_t index : quad)
                out.push_back(index);
        }
        break;
    default:
        ErrorString("Failed getting triangles. Submesh topology is lines or points.");
        break;
    }
}

void Mesh::GetTriangles(dynamic_array<std::uint32_t>& out) const
{
    out.clear();
    for (std::uint32_t i = 0; i < GetSubMeshCount(); ++i)
        AppendSubMeshTriangles(out, i);
}

void Mesh::GetSubMeshTriangles(dynamic_array<std::uint32_t>& out, std::uint32_t subMesh) const
{
    out.clear();
    AppendSubMeshTriangles(out, subMesh);
}

// Returns the indices as stored, whatever the topology; strips and quads are not split.
void Mesh::GetIndices(dynamic_array<std::uint32_t>& out, std::uint32_t subMesh) const
{
    out.clear();
    if (subMesh >= GetSubMeshCount())
    {
        ErrorString("Failed getting indices. Submesh index is out of bounds.");
        return;
    }
    const std::uint16_t* s = GetSubMeshIndices16(subMesh);
    for (std::uint32_t i = 0; s != nullptr && i < m_SubMeshes[subMesh].indexCount; ++i)
        out.push_back(s[i]);
}

// The number counts through all sub-meshes in order, after strips and quads are split. The whole
// list is built on each call, so looping over triangles with this is costly. On false, out is
// untouched.
bool Mesh::GetTriangle(std::uint32_t triangle, std::uint32_t out[3]) const
{
    dynamic_array<std::uint32_t> triangles(kMemTempAlloc);
    GetTriangles(triangles);
    if (triangles.size() < 3 * (std::size_t(triangle) + 1))
        return false;
    for (int i = 0; i < 3; ++i)
        out[i] = triangles[3 * std::size_t(triangle) + std::size_t(i)];
    return true;
}
