/*
 * Gives mesh records one Transfer template that serves reading and writing alike, depending on the
 * transfer object passed in. The order of the calls is the order of the stored fields and the
 * strings are their stored names, so both are part of the format. Compile-time checks on the
 * transfer type pick the branches that cope with older SubMesh records. The blend-shape records
 * refer to one another by index: a channel names a run of frames, a frame names a run of vertices,
 * and those indices pass through here unchecked.
 */
#pragma once

// The serialized forms of the mesh's records. Included by the mesh's transfer and by tests that
// build older stored forms around them; needs the serialization library.
#include <type_traits>

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshCompression.h"
#include "Runtime/Meshes/VertexDataTransfer.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"

// An exact type match, used with if constexpr so that StoredVersionIsAtMost is compiled only for
// the reader that takes that branch; a class derived from the reader would not match.
template <typename TransferFunction>
constexpr bool kIsSafeBinaryRead = std::is_same_v<TransferFunction, SafeBinaryRead>;
// Covers both instantiations of the streamed reader, which takes fields by position and so must
// consume old ones even when their values are dropped.
template <typename TransferFunction>
constexpr bool kIsStreamedRead = std::is_same_v<TransferFunction, StreamedBinaryRead<false>> ||
                                 std::is_same_v<TransferFunction, StreamedBinaryRead<true>>;

template <>
struct SerializeTraits<SubMesh> : CompositeSerializeTraits<SubMesh>
{
    static const char* GetTypeString() { return "SubMesh"; }
    template <typename TransferFunction>
    static void Transfer(SubMesh& data, TransferFunction& transfer)
    {
        // Stored version 1 holds isTriStrip where version 2 holds topology;
        // StoredVersionIsAtMost(1) below tells them apart.
        transfer.DeclareVersion(2);
        transfer.Transfer(data.firstByte, "firstByte");
        transfer.Transfer(data.indexCount, "indexCount");
        if constexpr (kIsStreamedRead<TransferFunction>)
        {
            // Here a file option, not the stored version, selects the old record.
            if (transfer.HasOption(TransferOptions::Version350File))
            {
                // The old record: a strip flag and a triangle count that is recomputed anyway.
                std::uint32_t isTriStrip = 0;
                std::uint32_t triangleCount = 0;
                transfer.Transfer(isTriStrip, "isTriStrip");
                // Without this read the stream would stand at triangleCount when firstVertex is
                // due, and the rest of the record would shift.
                transfer.Transfer(triangleCount, "triangleCount");
                data.topology = isTriStrip != 0 ? kPrimitiveTriangleStripDeprecated : kPrimitiveTriangles;
            }
            else
                transfer.Transfer(data.topology, "topology");
        }
        else if constexpr (kIsSafeBinaryRead<TransferFunction>)
        {
            // Fields are matched by name in this reader, so the old triangleCount can simply be
            // left out. A non-zero flag means a strip, 0 a triangle list.
            if (transfer.StoredVersionIsAtMost(1))
            {
                std::uint32_t isTriStrip = 0;
                transfer.Transfer(isTriStrip, "isTriStrip");
                data.topology = isTriStrip != 0 ? kPrimitiveTriangleStripDeprecated : kPrimitiveTriangles;
            }
            else
                transfer.Transfer(data.topology, "topology");
        }
        else
            transfer.Transfer(data.topology, "topology");
        transfer.Transfer(data.firstVertex, "firstVertex");
        transfer.Transfer(data.vertexCount, "vertexCount");
        transfer.Transfer(data.localAABB, "localAABB");
    }
};

template <>
struct SerializeTraits<BoneInfluence> : CompositeSerializeTraits<BoneInfluence>
{
    static const char* GetTypeString() { return "BoneInfluence"; }
    template <typename TransferFunction>
    static void Transfer(BoneInfluence& data, TransferFunction& transfer)
    {
        // Weight k belongs to boneIndex k. Mesh::GetSkinWeights builds its one- and two-bone forms
        // from slots 0 and 1, so the slot order carries meaning.
        transfer.Transfer(data.weight[0], "weight[0]");
        transfer.Transfer(data.weight[1], "weight[1]");
        transfer.Transfer(data.weight[2], "weight[2]");
        transfer.Transfer(data.weight[3], "weight[3]");
        transfer.Transfer(data.boneIndex[0], "boneIndex[0]");
        transfer.Transfer(data.boneIndex[1], "boneIndex[1]");
        transfer.Transfer(data.boneIndex[2], "boneIndex[2]");
        transfer.Transfer(data.boneIndex[3], "boneIndex[3]");
    }
};

template <>
struct SerializeTraits<BlendShapeVertex> : CompositeSerializeTraits<BlendShapeVertex>
{
    static const char* GetTypeString() { return "BlendShapeVertex"; }
    template <typename TransferFunction>
    static void Transfer(BlendShapeVertex& data, TransferFunction& transfer)
    {
        // The three vectors are offsets that ApplyFrame scales and adds; index is the mesh vertex
        // they go to, so a shape can list just some of the vertices.
        transfer.Transfer(data.vertex, "vertex");
        transfer.Transfer(data.normal, "normal");
        transfer.Transfer(data.tangent, "tangent");
        transfer.Transfer(data.index, "index");
    }
};

template <>
struct SerializeTraits<MeshBlendShape> : CompositeSerializeTraits<MeshBlendShape>
{
    static const char* GetTypeString() { return "MeshBlendShape"; }
    template <typename TransferFunction>
    static void Transfer(MeshBlendShape& data, TransferFunction& transfer)
    {
        // A run in BlendShapeData::vertices, not in the mesh's vertex buffer: firstVertex 10 with
        // vertexCount 4 selects entries 10 to 13.
        transfer.Transfer(data.firstVertex, "firstVertex");
        transfer.Transfer(data.vertexCount, "vertexCount");
        transfer.Transfer(data.hasNormals, "hasNormals");
        transfer.Transfer(data.hasTangents, "hasTangents");
        // The two flags can end off an alignment boundary. The padding is part of the stored
        // record, so dropping this call would shift whatever follows.
        transfer.Align();
    }
};

template <>
struct SerializeTraits<MeshBlendShapeChannel> : CompositeSerializeTraits<MeshBlendShapeChannel>
{
    static const char* GetTypeString() { return "MeshBlendShapeChannel"; }
    template <typename TransferFunction>
    static void Transfer(MeshBlendShapeChannel& data, TransferFunction& transfer)
    {
        // The name travels through a temporary string, which holds the current text when writing.
        EngineString name(data.name.GetText());
        transfer.Transfer(name, "name");
        // Writers and remap passes leave the name as it is; other readers copy the stored text
        // into geometry memory.
        if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
            data.name.Assign(name.c_str(), kMemGeometry);
        // Stored as it stands, not derived from the name here.
        transfer.Transfer(data.nameHash, "nameHash");
        // The run covers shapes and fullWeights alike: frameIndex 3 with frameCount 2 means
        // entries 3 and 4 of both.
        transfer.Transfer(data.frameIndex, "frameIndex");
        transfer.Transfer(data.frameCount, "frameCount");
    }
};

template <>
struct SerializeTraits<BlendShapeData> : CompositeSerializeTraits<BlendShapeData>
{
    static const char* GetTypeString() { return "BlendShapeData"; }
    template <typename TransferFunction>
    static void Transfer(BlendShapeData& data, TransferFunction& transfer)
    {
        // shapes and fullWeights run in parallel, one entry per frame. ApplyBlendShapes and
        // ApplyFrame check the index ranges when the data is used.
        transfer.Transfer(data.vertices, "vertices");
        transfer.Transfer(data.shapes, "shapes");
        transfer.Transfer(data.channels, "channels");
        transfer.Transfer(data.fullWeights, "fullWeights");
    }
};

// Records of older stored forms, read only by the type-tree reader.
namespace MeshOldForms
{
// The old forms carry Transfer as a member instead of specializing SerializeTraits.
struct Face
{
    std::uint16_t v1 = 0, v2 = 0, v3 = 0;
    static const char* GetTypeString() { return "Face"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(v1, "v1");
        transfer.Transfer(v2, "v2");
        transfer.Transfer(v3, "v3");
    }
};

struct MeshData
{
    std::vector<Face> faces;
    std::vector<std::uint16_t> strips;
    std::int32_t triangleCount = 0;
    static const char* GetTypeString() { return "MeshData"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(faces, "faces");
        transfer.Transfer(strips, "strips");
        // An odd number of 16-bit values ends off a four-byte boundary: 3 strip entries take 6
        // bytes, and 2 bytes of padding precede triangleCount.
        transfer.Align();
        transfer.Transfer(triangleCount, "triangleCount");
    }
};

struct LOD
{
    std::vector<MeshData> meshData;
    static const char* GetTypeString() { return "LOD"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The stored name differs from the member's; the reader looks for the stored one.
        transfer.Transfer(meshData, "m_MeshData");
    }
};

// Keeps the normal, the tangent direction and the handedness of a vertex together in one record of
// seven floats.
struct Tangent
{
    Vector3f normal{0, 0, 0};
    Vector3f tangent{0, 0, 0};
    float handedness = 0.0f;
    static const char* GetTypeString() { return "Tangent"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(normal, "normal");
        transfer.Transfer(tangent, "tangent");
        transfer.Transfer(handedness, "handedness");
    }
};
} // namespace MeshOldForms
