/*
 * Reads and writes a mesh in its current and older stored forms, and prepares a loaded mesh for
 * drawing. The VirtualRedirectTransfer overloads choose between Transfer and the older
 * TransferVersion35 layout. A read fills the fields, fixes byte order or decompresses, and
 * validates the result before old strips are walked and converted; FinishRead then checks again
 * and marks everything for upload. AwakeAfterLoad comes later: it handles collision data, uploads
 * to the device and takes a mesh ID. The upload may release the CPU copies, so code that runs
 * after it cannot count on them.
 */
#include "Runtime/Meshes/MeshSerialization.h"

#include <cstdio>
#include <cstring>

#include "Runtime/Foundation/Geometry/TriangleStrip.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Pools/BlockPool.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Serialization/ObjectSerialize.h"

namespace
{
const std::uint32_t kFieldFlags = 1;

// Mesh IDs come from one list; it exists while any ID is handed out.
IndexFreeList* gMeshIDs = nullptr;
std::uint32_t gMeshIDsInUse = 0;

// An ID of 0 means none was handed out, so it is not counted as in use.
std::uint32_t AcquireMeshID()
{
    if (gMeshIDs == nullptr)
        gMeshIDs = MORVO_NEW(IndexFreeList, kMemGeometry)();
    const std::uint32_t id = gMeshIDs->Acquire();
    gMeshIDsInUse += id != 0 ? 1 : 0;
    return id;
}

// Zero is ignored, so a mesh that never got an ID can still be released. Each other ID must come
// back exactly once: a second release would bring the count to zero early and delete the list
// while other meshes hold IDs.
void ReleaseMeshID(std::uint32_t id)
{
    if (id == 0 || gMeshIDs == nullptr)
        return;
    gMeshIDs->Release(id);
    if (--gMeshIDsInUse == 0)
    {
        MORVO_DELETE(gMeshIDs, kMemGeometry);
        gMeshIDs = nullptr;
    }
}

// Swaps the two bytes of each index, so 01 02 becomes 02 01. An odd last byte stays put;
// ValidateLoadedData rejects a buffer of that size.
void SwapIndexBytes(dynamic_array<std::uint8_t>& indices)
{
    for (std::size_t i = 0; i + 1 < indices.size(); i += 2)
        std::swap(indices[i], indices[i + 1]);
}

// A long mesh name is cut to fit the buffer rather than overrunning it.
void ReportDamage(const Mesh& mesh, const char* what)
{
    char message[320];
    std::snprintf(message, sizeof(message), "Mesh '%s' has damaged data (%s); that data is dropped.", mesh.GetName(), what);
    ErrorString(message);
}
} // namespace

// The private parts the transfer templates reach.
struct MeshSerializationAccess
{
    // The vertex arrays of stored version 5 and older, copied into the mesh's channels.
    struct SeparateArrays
    {
        // An array that is still empty after the read means its channel is not created.
        dynamic_array<Vector3f> vertices{kMemTempAlloc};
        dynamic_array<Vector2f> uv{kMemTempAlloc};
        dynamic_array<Vector2f> uv1{kMemTempAlloc};
        dynamic_array<Vector4f> tangents{kMemTempAlloc};
        dynamic_array<Vector3f> normals{kMemTempAlloc};
        dynamic_array<ColorRGBA8> colors{kMemTempAlloc};
    };

    // Copies value by value because a channel's entries lie stride bytes apart. The shorter of the
    // two lengths limits the loop, and a null channel pointer copies nothing. Element must have
    // the size of the channel's format, which is why callers set the float layout first.
    template <typename Element>
    static void CopyIntoChannel(Mesh& mesh, int channel, const dynamic_array<Element>& values)
    {
        std::uint32_t stride = 0;
        std::uint8_t* p = mesh.m_VertexData.GetChannelPointer(channel, &stride);
        const std::uint32_t count = std::min<std::uint32_t>(mesh.GetVertexCount(), std::uint32_t(values.size()));
        for (std::uint32_t v = 0; p != nullptr && v < count; ++v)
            std::memcpy(p + std::size_t(stride) * v, &values[v], sizeof(Element));
    }

    // The position array decides the vertex count. Other arrays that are longer are cut to it, and
    // shorter ones fill only the start of their channel.
    static void AdoptSeparateArrays(Mesh& mesh, const SeparateArrays& arrays)
    {
        std::uint32_t mask = 0;
        mask |= arrays.vertices.empty() ? 0 : 1u << kShaderChannelVertex;
        mask |= arrays.tangents.empty() ? 0 : 1u << kShaderChannelTangent;
        mask |= arrays.normals.empty() ? 0 : 1u << kShaderChannelNormal;
        mask |= arrays.uv.empty() ? 0 : 1u << kShaderChannelTexCoord0;
        mask |= arrays.uv1.empty() ? 0 : 1u << kShaderChannelTexCoord1;
        mask |= arrays.colors.empty() ? 0 : 1u << kShaderChannelColor;
        const std::uint32_t count = std::uint32_t(arrays.vertices.size());
        // Data this old has the float layout the arrays hold.
        mesh.ResizeVertexStorage(count, mask, mesh.GetStreamLayout(), kFloatChannelLayout);
        CopyIntoChannel(mesh, kShaderChannelVertex, arrays.vertices);
        CopyIntoChannel(mesh, kShaderChannelTexCoord0, arrays.uv);
        CopyIntoChannel(mesh, kShaderChannelTexCoord1, arrays.uv1);
        CopyIntoChannel(mesh, kShaderChannelTangent, arrays.tangents);
        CopyIntoChannel(mesh, kShaderChannelNormal, arrays.normals);
        CopyIntoChannel(mesh, kShaderChannelColor, arrays.colors);
    }

    // Only the first level of detail is used, and each of its entries becomes one sub-mesh. With
    // no levels the mesh ends up without sub-meshes.
    static void ConvertLODData(Mesh& mesh, const std::vector<MeshOldForms::LOD>& lods)
    {
        mesh.m_IndexBuffer.clear();
        mesh.m_SubMeshes.clear();
        if (lods.empty())
            return;
        const std::vector<MeshOldForms::MeshData>& entries = lods[0].meshData;
        // The sub-meshes must exist before the loop, as SetIndices refuses a sub-mesh number past
        // the count.
        mesh.SetSubMeshCount(std::uint32_t(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i)
        {
            dynamic_array<std::uint16_t> triangles(kMemTempAlloc);
            // Faces win when an entry has both forms; strips are read only when there are no
            // faces.
            if (!entries[i].faces.empty())
                for (const MeshOldForms::Face& face : entries[i].faces)
                {
                    triangles.push_back(face.v1);
                    triangles.push_back(face.v2);
                    triangles.push_back(face.v3);
                }
            else if (!entries[i].strips.empty())
                AppendStripAsTriangles(entries[i].strips.data(), int(entries[i].strips.size()), triangles);
            // These indices arrive after the first validation, but SetIndices compares them with
            // the vertex count itself. A refused entry leaves its sub-mesh empty.
            mesh.SetIndices(triangles.data(), std::uint32_t(triangles.size()), std::uint32_t(i), kPrimitiveTriangles,
                            kSetIndicesInput16Bit);
        }
    }

    // Existing channels stay, and normal and tangent are added. The caller has already matched the
    // array's length to the vertex count, so the resize changes channels and formats but not the
    // number of vertices.
    static void AdoptTangentSpace(Mesh& mesh, const std::vector<MeshOldForms::Tangent>& tangents)
    {
        const std::uint32_t mask =
            mesh.GetAvailableChannels() | 1u << kShaderChannelNormal | 1u << kShaderChannelTangent;
        mesh.ResizeVertexStorage(std::uint32_t(tangents.size()), mask, mesh.GetStreamLayout(), kFloatChannelLayout);
        // The channel pointers are fetched after the resize, since the resize may move the
        // storage.
        std::uint32_t normalStride = 0, tangentStride = 0;
        std::uint8_t* normals = mesh.m_VertexData.GetChannelPointer(kShaderChannelNormal, &normalStride);
        std::uint8_t* out = mesh.m_VertexData.GetChannelPointer(kShaderChannelTangent, &tangentStride);
        for (std::size_t v = 0; normals != nullptr && out != nullptr && v < tangents.size(); ++v)
        {
            // The handedness is stored as the fourth tangent component.
            const Vector4f tangent(tangents[v].tangent.x, tangents[v].tangent.y, tangents[v].tangent.z,
                                   tangents[v].handedness);
            std::memcpy(normals + normalStride * v, &tangents[v].normal.x, sizeof(float) * 3);
            std::memcpy(out + tangentStride * v, &tangent.x, sizeof(float) * 4);
        }
    }

    // The fields of the current form between the name and the geometry.
    template <typename TransferFunction>
    static void TransferHeader(Mesh& mesh, TransferFunction& transfer)
    {
        // The order of these calls is the order of the fields in streamed data, so moving or
        // inserting one changes the stored form. The compression setting must be known before the
        // geometry, because Transfer picks the geometry's form from it.
        transfer.Transfer(mesh.m_SubMeshes, "m_SubMeshes", kFieldFlags);
        transfer.Transfer(mesh.m_Shapes, "m_Shapes", kFieldFlags);
        transfer.Transfer(mesh.m_BindPose, "m_BindPose", kFieldFlags);
        transfer.Transfer(mesh.m_BoneNameHashes, "m_BoneNameHashes", kFieldFlags);
        transfer.Transfer(mesh.m_RootBoneNameHash, "m_RootBoneNameHash", kFieldFlags);
        transfer.Transfer(mesh.m_MeshCompression, "m_MeshCompression", kFieldFlags);
        transfer.Transfer(mesh.m_StreamCompression, "m_StreamCompression", kFieldFlags);
        transfer.Transfer(mesh.m_IsReadable, "m_IsReadable", kFieldFlags);
        transfer.Transfer(mesh.m_KeepVertices, "m_KeepVertices", kFieldFlags);
        transfer.Transfer(mesh.m_KeepIndices, "m_KeepIndices", kFieldFlags);
        transfer.Align();
    }

    // Byte-swapped reads: 16-bit indices, and vertex data read as one block, came in as bytes.
    template <typename TransferFunction>
    static void SwapReadGeometry(Mesh& mesh, TransferFunction& transfer, bool vertexBlockRead)
    {
        if (!transfer.ConvertsEndianness())
            return;
        // Indices are swapped before anything compares them with the vertex count. Vertex arrays
        // that were read as typed elements are not a raw block and must not be swapped again.
        SwapIndexBytes(mesh.m_IndexBuffer);
        if (vertexBlockRead)
            mesh.m_VertexData.SwapEndianness();
    }

    // What every read ends with: checks, no stale caches, everything to upload again.
    static void FinishRead(Mesh& mesh)
    {
        // Vertex ranges are checked for every form here, because the oldest forms have had theirs
        // recomputed by now.
        mesh.ValidateLoadedData(true);
        mesh.FreeSkinCaches();
        mesh.m_VerticesDirty = true;
        mesh.m_IndicesDirty = true;
    }
};

// Leaves one default sub-mesh and no vertices, the state a mesh falls back to when its geometry is
// damaged. Bind poses and bone name hashes are kept.
void Mesh::DropGeometry()
{
    WaitForGpuFence();
    m_IndexBuffer.clear();
    m_SubMeshes.clear();
    m_SubMeshes.push_back(SubMesh());
    // The swap moves the old vertex storage into the local, which gives it up on return.
    VertexData empty;
    m_VertexData.Swap(empty);
    m_Skin.clear();
    m_Shapes.Clear();
    FreeSkinCaches();
    m_LocalAABB = AABB();
}

// True tells the caller that the bytes were swapped and that it may have to swap them back. The
// same SwapColourBytes call serves both directions, so it has to be its own inverse.
bool Mesh::TakeColoursOutOfDeviceOrder()
{
    if (!m_ColoursInDeviceOrder)
        return false;
    WaitForGpuFence();
    SwapColourBytes();
    m_ColoursInDeviceOrder = false;
    return true;
}

// Damage is handled in three steps. A geometry fault drops all geometry along with skin and
// shapes, a skin fault drops only the skin, and a shape fault only the blend shapes. The first
// fault found in a step is the one reported. Pass false while the stored vertex ranges are still
// to be recomputed.
void Mesh::ValidateLoadedData(bool withVertexRanges)
{
    const std::size_t indexBytes = m_IndexBuffer.size();
    const std::uint32_t vertexCount = GetVertexCount();
    const char* fault = nullptr;
    if (indexBytes % 2 != 0)
        fault = "odd index buffer size";
    for (const SubMesh& sub : m_SubMeshes)
    {
        if (fault != nullptr)
            break;
        // The sum is made in 64 bits: a count of 0x80000000 times 2 would be 0 in 32 bits and
        // pass. An odd first byte is refused because the range is read as 16-bit values.
        if (sub.firstByte % 2 != 0 || std::uint64_t(sub.firstByte) + std::uint64_t(sub.indexCount) * 2 > indexBytes)
            fault = "a sub-mesh reaches past the index buffer";
        else if (sub.topology < kPrimitiveTriangles || sub.topology > kPrimitivePoints)
            fault = "unknown sub-mesh topology";
        else if (withVertexRanges && sub.indexCount != 0 &&
                 std::uint64_t(sub.firstVertex) + sub.vertexCount > vertexCount)
            fault = "a sub-mesh vertex range reaches past the vertices";
    }
    // Every index in the buffer is checked, including any that lie outside all sub-mesh ranges.
    const std::uint16_t* indices = reinterpret_cast<const std::uint16_t*>(m_IndexBuffer.data());
    for (std::size_t i = 0; fault == nullptr && i < indexBytes / 2; ++i)
        if (indices[i] >= vertexCount)
            fault = "an index names a missing vertex";
    if (fault != nullptr)
    {
        ReportDamage(*this, fault);
        DropGeometry();
        return;
    }
    if (!m_Skin.empty())
    {
        // A skin needs one influence per vertex, and each bone index must have a bind pose,
        // whatever its weight.
        const char* skinFault = m_Skin.size() != vertexCount ? "bone weights do not match the vertices" : nullptr;
        for (const BoneInfluence& influence : m_Skin)
            for (std::int32_t bone : influence.boneIndex)
                if (skinFault == nullptr && (bone < 0 || std::size_t(bone) >= m_BindPose.size()))
                    skinFault = "a bone index names a missing bind pose";
        if (skinFault != nullptr)
        {
            ReportDamage(*this, skinFault);
            m_Skin.clear();
        }
    }
    // The data is a chain: channels name frames, and frames name runs of blend-shape vertices,
    // which name mesh vertices. Each link is checked against the array it points into, since one
    // broken link makes the whole set unusable.
    const char* shapeFault = nullptr;
    for (const BlendShapeVertex& vertex : m_Shapes.vertices)
        if (shapeFault == nullptr && vertex.index >= vertexCount)
            shapeFault = "a blend-shape vertex names a missing vertex";
    for (const MeshBlendShape& shape : m_Shapes.shapes)
        if (shapeFault == nullptr &&
            std::uint64_t(shape.firstVertex) + shape.vertexCount > m_Shapes.vertices.size())
            shapeFault = "a blend-shape frame reaches past its vertices";
    if (shapeFault == nullptr && m_Shapes.fullWeights.size() != m_Shapes.shapes.size())
        shapeFault = "blend-shape frames and weights differ in number";
    // The sign tests matter: a frame index of -1 becomes the largest 64-bit value, and adding a
    // count of 1 would wrap to 0 and pass. An index of 2 with a count of 2 needs at least 4
    // frames.
    for (const MeshBlendShapeChannel& channel : m_Shapes.channels)
        if (shapeFault == nullptr && (channel.frameIndex < 0 || channel.frameCount < 1 ||
                                      std::uint64_t(channel.frameIndex) + std::uint64_t(channel.frameCount) >
                                          m_Shapes.shapes.size()))
            shapeFault = "a blend-shape channel names missing frames";
    if (shapeFault != nullptr)
    {
        ReportDamage(*this, shapeFault);
        m_Shapes.Clear();
    }
}

// Works in two passes. SetSubMeshIndexRange replaces the buffer and moves later ranges, so all
// lists are copied out before the first one is written back. Vertex ranges stay valid because the
// triangles use no vertices beyond those of the strips. Ranges must have been validated first, as
// the strips are read by their stored counts.
void Mesh::ConvertStripsToTriangles()
{
    if (m_IndexBuffer.empty() || m_SubMeshes.empty())
        return;
    std::vector<dynamic_array<std::uint16_t>> lists(m_SubMeshes.size(), dynamic_array<std::uint16_t>(kMemTempAlloc));
    for (std::size_t i = 0; i < m_SubMeshes.size(); ++i)
    {
        const SubMesh& sub = m_SubMeshes[i];
        const std::uint16_t* indices = GetSubMeshIndices16(std::uint32_t(i));
        // Ranges were checked when read; an empty range has no indices to collect.
        if (indices == nullptr || sub.indexCount == 0)
            continue;
        if (sub.topology == kPrimitiveTriangleStripDeprecated)
            AppendStripAsTriangles(indices, int(sub.indexCount), lists[i]);
        else
            lists[i].assign(indices, indices + sub.indexCount);
    }
    for (std::size_t i = 0; i < m_SubMeshes.size(); ++i)
        SetSubMeshIndexRange(std::uint32_t(i), std::uint32_t(lists[i].size()), lists[i].data(), kPrimitiveTriangles,
                             kSetIndicesInput16Bit | kSetIndicesCollisionStale);
}

// One template serves reading, writing, type description and reference remapping, and the
// constants below switch off the steps that do not apply. The order matters: header, geometry,
// compressed record, bounds, and then, on reads only, conversion and checks.
template <typename TransferFunction>
void Mesh::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    using Access = MeshSerializationAccess;
    // Remapping is excluded even where it counts as reading, since it loads no geometry to convert
    // or check.
    constexpr bool kReads = TransferFunction::kIsReading && !TransferFunction::kIsRemap;
    constexpr bool kTouchesData = !TransferFunction::kIsRemap && !std::is_same_v<TransferFunction, ProxyTransfer>;
    // Stored colours are always red, green, blue, alpha.
    const bool swapColours = kTouchesData && TakeColoursOutOfDeviceOrder();
    transfer.DeclareVersion(8);
    Access::TransferHeader(*this, transfer);

    // Can be decided only now, as the header has just transferred m_MeshCompression. A copy within
    // memory takes the raw arrays even when the mesh is set to be compressed.
    const bool uncompressed = m_MeshCompression == 0 || transfer.IsInMemoryCopy();
    bool vertexBlockRead = true;
    if (uncompressed)
    {
        transfer.Transfer(m_IndexBuffer, "m_IndexBuffer", kFieldFlags);
        transfer.Transfer(m_Skin, "m_Skin", kFieldFlags);
        if constexpr (kIsSafeBinaryRead<TransferFunction>)
        {
            if (transfer.StoredVersionIsAtMost(5))
            {
                // The separate arrays are typed elements, not a block of bytes, so vertexBlockRead
                // is cleared to keep SwapReadGeometry away from them.
                Access::SeparateArrays arrays;
                transfer.Transfer(arrays.vertices, "m_Vertices", kFieldFlags);
                transfer.Transfer(arrays.uv, "m_UV", kFieldFlags);
                transfer.Transfer(arrays.uv1, "m_UV1", kFieldFlags);
                transfer.Transfer(arrays.tangents, "m_Tangents", kFieldFlags);
                transfer.Transfer(arrays.normals, "m_Normals", kFieldFlags);
                transfer.Transfer(arrays.colors, "m_Colors", kFieldFlags);
                Access::AdoptSeparateArrays(*this, arrays);
                vertexBlockRead = false;
            }
            else
                transfer.Transfer(m_VertexData, "m_VertexData", kFieldFlags);
        }
        else
            transfer.Transfer(m_VertexData, "m_VertexData", kFieldFlags);
    }
    else
    {
        // The same fields are transferred through empty locals, so the layout does not change. A
        // write stores no raw geometry beside the compressed record, and a read drops whatever
        // these fields hold.
        dynamic_array<std::uint8_t> indices(kMemTempAlloc);
        dynamic_array<BoneInfluence> skin(kMemTempAlloc);
        VertexData vertices;
        transfer.Transfer(indices, "m_IndexBuffer", kFieldFlags);
        transfer.Transfer(skin, "m_Skin", kFieldFlags);
        transfer.Transfer(vertices, "m_VertexData", kFieldFlags);
    }
    transfer.Align();
    // The record is part of the layout either way; for an uncompressed mesh it is transferred
    // without being filled.
    CompressedMesh compressed;
    if constexpr (!TransferFunction::kIsReading)
        if (!uncompressed)
            CompressMesh(compressed, *this, m_MeshCompression);
    transfer.Transfer(compressed, "m_CompressedMesh", kFieldFlags);
    // Asked right after the record, because a further transfer would make another field the last
    // one. Without a stored record the decompression is skipped, so an empty one does not replace
    // the mesh.
    const bool compressedStored = transfer.DidReadLastField();
    transfer.Transfer(m_LocalAABB, "m_LocalAABB", kFieldFlags);
    transfer.Transfer(m_MeshUsageFlags, "m_MeshUsageFlags", kFieldFlags);

    if constexpr (kReads)
    {
        if (uncompressed)
            Access::SwapReadGeometry(*this, transfer, vertexBlockRead);
        else if (compressedStored)
            DecompressMesh(compressed, *this);
        if constexpr (kIsSafeBinaryRead<TransferFunction>)
        {
            std::vector<MeshOldForms::LOD> lods;
            std::vector<MeshOldForms::Tangent> tangentSpace;
            // The tests nest: data of version 1 passes all four, so it gets the level-of-detail
            // conversion, recomputed ranges, stored tangent space and the strip conversion, in
            // that order.
            const bool version1 = transfer.StoredVersionIsAtMost(1);
            const bool version2 = transfer.StoredVersionIsAtMost(2);
            const bool version4 = transfer.StoredVersionIsAtMost(4);
            const bool version7 = transfer.StoredVersionIsAtMost(7);
            if (version1)
                transfer.Transfer(lods, "m_LODData", kFieldFlags);
            if (version2)
                transfer.Transfer(tangentSpace, "m_TangentSpace", kFieldFlags);
            // Old conversions read the stored index ranges: they are checked first; vertex ranges
            // of the oldest forms are recomputed below.
            ValidateLoadedData(!version4);
            // Runs after the check because it replaces the index buffer and sub-meshes altogether.
            if (version1)
                Access::ConvertLODData(*this, lods);
            // Follows the level-of-detail conversion so that the ranges and bounds describe the
            // final sub-meshes.
            if (version4)
                for (std::uint32_t i = 0; i < GetSubMeshCount(); ++i)
                {
                    RecalculateSubMeshVertexRange(i);
                    RecalculateSubMeshBounds(i);
                }
            if (version2 && !tangentSpace.empty())
            {
                // A tangent array of another length than the vertices is not this mesh's.
                if (tangentSpace.size() == GetVertexCount())
                    Access::AdoptTangentSpace(*this, tangentSpace);
                else
                    ReportDamage(*this, "the stored tangent space does not match the vertices");
            }
            if (version7)
                ConvertStripsToTriangles();
        }
        Access::FinishRead(*this);
    }
    if (swapColours)
    {
        // Undoes the swap made at the start. After a write the colours are back as they were, and
        // after a read the newly loaded ones are brought into device order, so the flag matches
        // the bytes in both cases.
        SwapColourBytes();
        m_ColoursInDeviceOrder = true;
    }
}

// This layout differs from the current one: there is no version declaration, the header is
// shorter, and the bind pose follows the skin. The steps after the read are the same as for newer
// data: swap or decompress, validate, convert strips, finish.
template <typename TransferFunction>
void Mesh::TransferVersion35(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    // The old path leaves the colours as stored, with the flag clear.
    TakeColoursOutOfDeviceOrder();
    transfer.Transfer(m_SubMeshes, "m_SubMeshes", kFieldFlags);
    transfer.Transfer(m_MeshCompression, "m_MeshCompression", kFieldFlags);
    transfer.Align();
    if (m_MeshCompression != 0)
    {
        // Geometry of this form is in the compressed record; these arrays are read and dropped.
        dynamic_array<std::uint8_t> bytes(kMemTempAlloc);
        // These locals serve only to step over the stored arrays and reach the next field, so what
        // counts is the size of their elements. Fields with equal element sizes share a local.
        dynamic_array<Vector3f> twelve(kMemTempAlloc);
        dynamic_array<BoneInfluence> thirtyTwo(kMemTempAlloc);
        dynamic_array<Vector2f> eight(kMemTempAlloc);
        dynamic_array<Vector4f> sixteen(kMemTempAlloc);
        dynamic_array<std::uint32_t> four(kMemTempAlloc);
        transfer.Transfer(bytes, "m_IndexBuffer", kFieldFlags);
        transfer.Align();
        transfer.Transfer(twelve, "m_Vertices", kFieldFlags);
        transfer.Transfer(thirtyTwo, "m_Skin", kFieldFlags);
        // Unlike its neighbours this goes into the mesh, since the skin check compares bone
        // indices with the number of bind poses.
        transfer.Transfer(m_BindPose, "m_BindPose", kFieldFlags);
        transfer.Transfer(eight, "m_UV", kFieldFlags);
        transfer.Transfer(eight, "m_UV1", kFieldFlags);
        transfer.Transfer(sixteen, "m_Tangents", kFieldFlags);
        transfer.Transfer(twelve, "m_Normals", kFieldFlags);
        transfer.Transfer(four, "m_Colors", kFieldFlags);
    }
    else
    {
        transfer.Transfer(m_IndexBuffer, "m_IndexBuffer", kFieldFlags);
        transfer.Align();
        transfer.Transfer(m_Skin, "m_Skin", kFieldFlags);
        transfer.Transfer(m_BindPose, "m_BindPose", kFieldFlags);
        transfer.Transfer(m_VertexData, "m_VertexData", kFieldFlags);
    }
    transfer.Align();
    PrintConsole("Reading compressed mesh...\n");
    CompressedMesh compressed;
    transfer.Transfer(compressed, "m_CompressedMesh", kFieldFlags);
    transfer.Transfer(m_LocalAABB, "m_LocalAABB", kFieldFlags);
    transfer.Transfer(m_MeshUsageFlags, "m_MeshUsageFlags", kFieldFlags);
    // Decompression fills the mesh from the record, so the byte swap is needed only for the raw
    // arrays.
    if (m_MeshCompression == 0)
        MeshSerializationAccess::SwapReadGeometry(*this, transfer, true);
    else
        DecompressMesh(compressed, *this);
    // Strip ranges are checked before they are read.
    ValidateLoadedData(true);
    ConvertStripsToTriangles();
    MeshSerializationAccess::FinishRead(*this);
}

// Both streamed readers take the old layout for files of version "3.5.0f5": its records read the
// same in either byte order.
void Mesh::VirtualRedirectTransfer(StreamedBinaryRead<false>& transfer)
{
    if (transfer.HasOption(TransferOptions::Version350File))
        TransferVersion35(transfer);
    else
        Transfer(transfer);
}

void Mesh::VirtualRedirectTransfer(StreamedBinaryRead<true>& transfer)
{
    if (transfer.HasOption(TransferOptions::Version350File))
        TransferVersion35(transfer);
    else
        Transfer(transfer);
}

void Mesh::VirtualRedirectTransfer(SafeBinaryRead& transfer)
{
    SafeBinaryReadObjectRoot(*this, transfer);
}

void Mesh::VirtualRedirectTransfer(ProxyTransfer& transfer)
{
    ProxyTransferObjectRoot(*this, transfer);
}

// Goes through the same field list, with the colour swap, conversions and checks compiled out, so
// the geometry is left alone.
void Mesh::VirtualRedirectTransfer(RemapPPtrTransfer& transfer)
{
    Transfer(transfer);
}

void Mesh::VirtualRedirectTransfer(StreamedBinaryWrite<false>& transfer)
{
    Transfer(transfer);
}

// Without bit 1 in awakeMode, physics meshes that already exist are marked stale. With bit 2,
// cooked buffers are turned into physics meshes. The stale test comes first, so meshes created
// further down are not marked by the same call.
void MeshCollisionData::AfterLoad(int awakeMode)
{
    if ((convexMesh != nullptr || triangleMesh != nullptr) && (awakeMode & 1) == 0)
        stale = true;
    if ((awakeMode & 2) == 0)
        return;
    // With no physics module the cooked buffers are kept, and a later call can still use them.
    PhysicsModuleInterface* physics = PhysicsModuleInterface::Get();
    if (physics == nullptr)
        return;
    // The module's cooked buffers are its cooked-data records.
    if (cookedTriangle != nullptr)
    {
        triangleMesh = physics->CreatePhysicsMesh(false, *reinterpret_cast<const CookedMeshData*>(cookedTriangle));
        // The buffer is given back once the physics mesh exists, and the pointer is cleared so
        // that a repeated call does not use it again.
        physics->DeleteCreatedObject(cookedTriangle);
        cookedTriangle = nullptr;
    }
    if (cookedConvex != nullptr)
    {
        convexMesh = physics->CreatePhysicsMesh(true, *reinterpret_cast<const CookedMeshData*>(cookedConvex));
        physics->DeleteCreatedObject(cookedConvex);
        cookedConvex = nullptr;
    }
}

// A mesh that is not readable is uploaded as such, which lets UploadMeshData release its CPU
// copies. An ID already held is kept, so waking a mesh twice does not take a second one.
void Mesh::AwakeAfterLoad(int awakeMode)
{
    NamedObject::AwakeAfterLoad(awakeMode);
    m_CollisionData.AfterLoad(awakeMode);
    UploadMeshData(!m_IsReadable);
    if (m_MeshID == 0)
        m_MeshID = AcquireMeshID();
}

// The member hides the function of the same name, hence the leading :: in the call. Clearing the
// ID makes a second call harmless.
void Mesh::ReleaseMeshID()
{
    ::ReleaseMeshID(m_MeshID);
    m_MeshID = 0;
}

// Readability can only be taken away here: passing false leaves m_IsReadable as it is. Colours are
// put into device order before the buffer is built from them.
void Mesh::UploadMeshData(bool noLongerReadable)
{
    if (noLongerReadable)
        m_IsReadable = false;
    FreeSkinCaches();
    ResizeVertices(GetVertexCount(), GetAvailableChannels());
    SetColoursToDeviceOrder();
    // Skinned meshes keep their CPU data; no device buffer is made for them in this method.
    const bool mayRelease = !m_IsReadable && m_Skin.empty();
    std::uint32_t channels = GetAvailableChannels();
    // The colour channel is asked for now because, once the vertices are released, the buffer
    // cannot be built again from them with another channel.
    if (mayRelease && !m_KeepVertices)
        channels |= 1u << kShaderChannelColor;
    // Without a device (tools, tests, a player still starting) the buffer is made on first draw.
    if (m_Skin.empty() && IsGfxDeviceCreated())
        CreateOrUpdateVBO(channels);
    // Without a device buffer the CPU copy is the only one, so it must stay.
    if (!mayRelease || m_VBO == nullptr)
        return;
    // A device buffer may still depend on the source arrays; they are then kept even though the
    // mesh is not readable. Vertices and indices are decided separately.
    if (!m_KeepVertices && !m_VBO->RequiresSourceVertices())
    {
        // The layout stays: counts and channels still describe the uploaded buffer.
        m_VertexData.Deallocate();
        m_VBO->UnloadSourceVertices();
    }
    if (!m_KeepIndices && !m_VBO->RequiresSourceIndices())
    {
        // Swapping with an empty array hands the storage to the local, which frees it; clearing
        // might keep the capacity. The sub-meshes keep their counts, while GetSubMeshIndices16
        // returns null from here on.
        dynamic_array<std::uint8_t> empty(kMemVertexData);
        m_IndexBuffer.swap(empty);
    }
}
