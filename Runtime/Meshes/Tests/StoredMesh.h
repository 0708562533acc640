#pragma once

// Meshes as stored, for the reader tests: every field of the current form and of the older
// ones, written with the engine's own writer and read back as a Mesh through each reader.
#include <vector>

#include "Runtime/Meshes/MeshSerialization.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

// The sub-mesh record of stored version 1: a strip flag in place of the topology.
struct StoredSubMeshV1
{
    std::uint32_t firstByte = 0, indexCount = 0, isTriStrip = 0, firstVertex = 0, vertexCount = 0;
    AABB localAABB;
    static const char* GetTypeString() { return "SubMesh"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(1);
        transfer.Transfer(firstByte, "firstByte");
        transfer.Transfer(indexCount, "indexCount");
        transfer.Transfer(isTriStrip, "isTriStrip");
        transfer.Transfer(firstVertex, "firstVertex");
        transfer.Transfer(vertexCount, "vertexCount");
        transfer.Transfer(localAABB, "localAABB");
    }
};

// A mesh as stored, field by field: the current form (version 8) read from a mesh's own bytes
// and changed by the tests, or an older form with the fields of its version.
struct StoredMesh
{
    int version = 8;
    EngineString name{"stored"};
    std::vector<SubMesh> subMeshes;
    std::vector<StoredSubMeshV1> subMeshesV1;
    BlendShapeData shapes;
    dynamic_array<Matrix4x4f> bindPose;
    dynamic_array<std::uint32_t> boneNameHashes;
    std::uint32_t rootBoneNameHash = 0;
    std::uint8_t meshCompression = 0, streamCompression = 0;
    bool readable = true, keepVertices = false, keepIndices = false;
    dynamic_array<std::uint8_t> indexBuffer;
    dynamic_array<BoneInfluence> skin;
    VertexData vertexData;
    CompressedMesh compressed;
    AABB localAABB;
    std::int32_t usageFlags = 0;
    // Older forms.
    bool separateArrays = false;
    dynamic_array<Vector3f> vertices, normals;
    dynamic_array<Vector2f> uv, uv1;
    dynamic_array<Vector4f> tangents;
    dynamic_array<ColorRGBA8> colors;
    std::vector<MeshOldForms::LOD> lodData;
    std::vector<MeshOldForms::Tangent> tangentSpace;

    static const char* GetTypeString() { return "Mesh"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "m_Name");
        transfer.DeclareVersion(version);
        if (version <= 1)
            transfer.Transfer(lodData, "m_LODData", 1);
        if (!subMeshesV1.empty())
            transfer.Transfer(subMeshesV1, "m_SubMeshes", 1);
        else
            transfer.Transfer(subMeshes, "m_SubMeshes", 1);
        if (version >= 8)
        {
            transfer.Transfer(shapes, "m_Shapes", 1);
            transfer.Transfer(bindPose, "m_BindPose", 1);
            transfer.Transfer(boneNameHashes, "m_BoneNameHashes", 1);
            transfer.Transfer(rootBoneNameHash, "m_RootBoneNameHash", 1);
            transfer.Transfer(meshCompression, "m_MeshCompression", 1);
            transfer.Transfer(streamCompression, "m_StreamCompression", 1);
            transfer.Transfer(readable, "m_IsReadable", 1);
            transfer.Transfer(keepVertices, "m_KeepVertices", 1);
            transfer.Transfer(keepIndices, "m_KeepIndices", 1);
            transfer.Align();
        }
        transfer.Transfer(indexBuffer, "m_IndexBuffer", 1);
        if (version >= 8)
            transfer.Transfer(skin, "m_Skin", 1);
        if (separateArrays)
        {
            transfer.Transfer(vertices, "m_Vertices", 1);
            transfer.Transfer(uv, "m_UV", 1);
            transfer.Transfer(uv1, "m_UV1", 1);
            transfer.Transfer(tangents, "m_Tangents", 1);
            transfer.Transfer(normals, "m_Normals", 1);
            transfer.Transfer(colors, "m_Colors", 1);
        }
        else
            transfer.Transfer(vertexData, "m_VertexData", 1);
        if (version <= 2)
            transfer.Transfer(tangentSpace, "m_TangentSpace", 1);
        transfer.Align();
        if (version >= 8)
            transfer.Transfer(compressed, "m_CompressedMesh", 1);
        transfer.Transfer(localAABB, "m_LocalAABB", 1);
        transfer.Transfer(usageFlags, "m_MeshUsageFlags", 1);
    }
};

enum class ReadKind
{
    Native,
    Swapped,
    Safe,
    SafeSwapped,
};
inline constexpr ReadKind kAllReadKinds[] = {ReadKind::Native, ReadKind::Swapped, ReadKind::Safe,
                                             ReadKind::SafeSwapped};
const char* ReadKindName(ReadKind kind);

// Reads the stored mesh into the mesh through the kind; the swapped kinds get the stored mesh in
// the other byte order, as a writer of that order would have made it.
ReadResult ReadStoredMesh(StoredMesh& stored, Mesh& mesh, ReadKind kind);
// The stored form of a live mesh.
void StoreMesh(Mesh& mesh, StoredMesh& stored, std::uint32_t options = 0);
// The mesh's 16-bit indices and one channel's floats, for comparisons.
std::vector<std::uint16_t> MeshIndices(const Mesh& mesh);
std::vector<float> MeshChannel(const Mesh& mesh, int channel, int dimension);
