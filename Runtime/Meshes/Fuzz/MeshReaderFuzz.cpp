#include "Runtime/Meshes/Fuzz/MeshReaderFuzz.h"

#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshCombine.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

namespace
{
Mesh* NewMesh()
{
    return static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
}

const TypeTree& MeshTree()
{
    static const TypeTree tree = [] {
        TypeTree made;
        Mesh* mesh = NewMesh();
        GenerateTypeTree(*mesh, made, 0);
        DeleteObject(mesh);
        return made;
    }();
    return tree;
}

template <bool kSwapped>
void ReadStreamed(Mesh& mesh, const ByteArray& bytes)
{
    MemoryStreamReader reader(bytes);
    StreamedBinaryRead<kSwapped> transfer(kSwapped ? TransferOptions::ByteSwapped : TransferOptions::None);
    transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
    mesh.VirtualRedirectTransfer(transfer);
    transfer.GetCachedReader().End();
}

const char* CheckMesh(const Mesh& mesh)
{
    const dynamic_array<std::uint8_t>& indexBytes = mesh.GetIndexBuffer();
    if (indexBytes.size() % 2 != 0)
        return "odd index buffer";
    const std::uint16_t* indices = reinterpret_cast<const std::uint16_t*>(indexBytes.data());
    for (std::size_t i = 0; i < indexBytes.size() / 2; ++i)
        if (indices[i] >= mesh.GetVertexCount())
            return "an index names a missing vertex";
    for (std::uint32_t s = 0; s < mesh.GetSubMeshCount(); ++s)
    {
        const SubMesh& sub = mesh.GetSubMesh(s);
        if (std::uint64_t(sub.firstByte) + std::uint64_t(sub.indexCount) * 2 > indexBytes.size())
            return "a sub-mesh past the index buffer";
    }
    const dynamic_array<BoneInfluence>& skin = mesh.GetSkin();
    if (!skin.empty() && skin.size() != mesh.GetVertexCount())
        return "weights of another vertex count";
    for (const BoneInfluence& influence : skin)
        for (std::int32_t bone : influence.boneIndex)
            if (bone < 0 || std::size_t(bone) >= mesh.GetBindPoses().size())
                return "a bone index names a missing bind pose";
    const BlendShapeData& shapes = mesh.GetBlendShapes();
    for (const BlendShapeVertex& vertex : shapes.vertices)
        if (vertex.index >= mesh.GetVertexCount())
            return "a blend-shape vertex names a missing vertex";
    for (const MeshBlendShape& shape : shapes.shapes)
        if (std::uint64_t(shape.firstVertex) + shape.vertexCount > shapes.vertices.size())
            return "a blend-shape frame past its vertices";
    for (const MeshBlendShapeChannel& channel : shapes.channels)
        if (channel.frameIndex < 0 || channel.frameCount < 1 ||
            std::uint64_t(channel.frameIndex) + std::uint64_t(channel.frameCount) > shapes.shapes.size() ||
            shapes.fullWeights.size() != shapes.shapes.size())
            return "a blend-shape channel names missing frames";
    return nullptr;
}

// What scripts build from a loaded mesh is as consistent: the mesh combined twice into a new one
// (merged and one sub-mesh each), and a copy under a non-uniform scale.
const char* BuildFromAsAScript(Mesh& mesh)
{
    Mesh* made = NewMesh();
    const CombineRecord records[2] = {CombineRecord{&mesh}, CombineRecord{&mesh}};
    const char* fault = nullptr;
    for (bool merge : {true, false})
    {
        CombineMeshes(records, 2, *made, merge, true);
        if ((fault = CheckMesh(*made)) != nullptr)
            break;
    }
    if (fault == nullptr)
    {
        Matrix4x4f scale;
        scale.SetScale(Vector3f(1.0f, -2.0f, 0.5f));
        made->CopyTransformed(mesh, scale);
        fault = CheckMesh(*made);
    }
    DeleteObject(made);
    return fault;
}

// Edits a script makes to a readable mesh it loaded keep the mesh consistent: the first
// sub-mesh's indices set again, normals and bounds recalculated, one vertex more then the old
// positions again, what is built from it, then one sub-mesh fewer.
const char* EditAsAScript(Mesh& mesh)
{
    // A compressed index vector of zero-bit items lets a few bytes describe millions of indices
    // (the reader caps them); walking those again and again would spend the fuzzer's time limit
    // on one input, so only meshes of a size the seeds reach are edited.
    constexpr std::uint32_t kMaxEditedIndices = 1u << 16;
    if (!mesh.IsReadable() || mesh.GetSubMeshCount() == 0 || mesh.GetIndexCount() > kMaxEditedIndices)
        return nullptr;
    dynamic_array<std::uint32_t> indices(kMemTempAlloc);
    mesh.GetIndices(indices, 0);
    mesh.SetIndices(indices.data(), std::uint32_t(indices.size()), 0, mesh.GetSubMesh(0).topology, 0);
    if (const char* fault = CheckMesh(mesh))
        return fault;
    mesh.RecalculateNormals();
    mesh.RecalculateBounds();
    dynamic_array<Vector3f> positions(mesh.GetVertexCount() + 1, Vector3f(0, 0, 0), kMemTempAlloc);
    mesh.GetVertices(positions.data());
    mesh.SetVertices(positions.data(), std::uint32_t(positions.size()));
    mesh.SetVertices(positions.data(), std::uint32_t(positions.size() - 1));
    if (const char* fault = CheckMesh(mesh))
        return fault;
    if (const char* fault = BuildFromAsAScript(mesh))
        return fault;
    mesh.SetSubMeshCount(mesh.GetSubMeshCount() - 1);
    return CheckMesh(mesh);
}
} // namespace

std::string RunMeshReaderFuzzInput(const std::uint8_t* data, std::size_t size)
{
    ByteArray bytes;
    bytes.assign(data, data + size);
    for (int kind = 0; kind < 4; ++kind)
    {
        Mesh* mesh = NewMesh();
        if (kind == 0)
            ReadStreamed<false>(*mesh, bytes);
        else if (kind == 1)
            ReadStreamed<true>(*mesh, bytes);
        else
        {
            MemoryStreamReader reader(bytes);
            SafeBinaryRead transfer;
            transfer.SetupForReading(&reader, 0, bytes.size(), MeshTree(), kind == 3 ? TransferOptions::ByteSwapped : TransferOptions::None);
            mesh->VirtualRedirectTransfer(transfer);
            transfer.End();
        }
        if (const char* fault = CheckMesh(*mesh))
        {
            DeleteObject(mesh);
            return fault;
        }
        // Woken as a load wakes it: the upload copies every vertex and index it is given; the
        // caches walk the weights and the shapes.
        mesh->AwakeAfterLoad(1);
        mesh->GetBoneBounds();
        mesh->GetSkinWeights(2);
        mesh->GetMaxBoneIndex();
        const char* fault = EditAsAScript(*mesh);
        DeleteObject(mesh);
        if (fault != nullptr)
            return fault;
    }
    return std::string();
}

void StartMeshFuzzRuntime()
{
    static const bool started = [] {
        InitializeRuntime();
        RegisterDefaultTypeConversions();
        SceneObjects::SupplyClassImplementations();
        Meshes::SupplyClassImplementations();
        StartObjectRuntime();
        return true;
    }();
    (void)started;
}
