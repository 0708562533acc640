/*
 * Builds small quad meshes through the ordinary setters, writes them with the object writer and
 * collects the bytes as starting inputs. Each mesh gives its native form and, where the swap
 * succeeds, a byte-swapped one. The meshes vary in skinning, mesh compression and stream
 * compression, and an empty input closes the list. A mesh handed to the append helper is deleted
 * there, so it must not be used afterwards.
 */
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Meshes/Fuzz/MeshReaderFuzz.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

Mesh* MakeMeshReaderSeedMesh(bool skinned, int compression)
{
    Mesh* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    mesh->SetName("Seed");
    const Vector3f positions[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 2}};
    const Vector3f normals[4] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}};
    const ColorRGBA8 colours[4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
    // Positions come first because they set the vertex count, which the normal and colour arrays
    // must match.
    mesh->SetVertices(positions, 4);
    mesh->SetNormals(normals, 4);
    mesh->SetColors32(colours, 4);
    mesh->SetSubMeshCount(2);
    const std::uint16_t first[3] = {0, 1, 2};
    const std::uint16_t second[3] = {0, 2, 3};
    mesh->SetIndices(first, 3, 0, kPrimitiveTriangles, kSetIndicesInput16Bit);
    mesh->SetIndices(second, 3, 1, kPrimitiveTriangles, kSetIndicesInput16Bit);
    if (skinned)
    {
        Matrix4x4f poses[2];
        poses[1].SetTranslate(Vector3f(0, 0, 5));
        mesh->SetBindPoses(poses, 2);
        // Weights stand first, bone indices second: vertex 1 is split evenly between bones 0 and
        // 1, and vertex 2 names bones 1, 0, 1, 0 with a quarter each.
        const BoneInfluence weights[4] = {{{1, 0, 0, 0}, {0, 0, 0, 0}},
                                          {{0.5f, 0.5f, 0, 0}, {0, 1, 0, 0}},
                                          {{0.25f, 0.25f, 0.25f, 0.25f}, {1, 0, 1, 0}},
                                          {{1, 0, 0, 0}, {1, 0, 0, 0}}};
        mesh->SetBoneWeights(weights, 4);
        BlendShapeData& shapes = mesh->GetBlendShapes();
        // The last field is the vertex the delta belongs to, here vertex 3 and then vertex 1.
        shapes.vertices.push_back({Vector3f(0, 0, 1), Vector3f(0, 0, 0), Vector3f(0, 0, 0), 3});
        shapes.vertices.push_back({Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 0), 1});
        shapes.shapes.push_back({0, 1, false, false});
        shapes.shapes.push_back({1, 1, true, false});
        shapes.fullWeights.push_back(100.0f);
        shapes.fullWeights.push_back(100.0f);
        const char* names[2] = {"smile", "blink"};
        for (int i = 0; i < 2; ++i)
        {
            MeshBlendShapeChannel channel;
            channel.name.Assign(names[i], kMemGeometry);
            channel.nameHash = std::uint32_t(11 * (i + 1));
            channel.frameIndex = i;
            channel.frameCount = 1;
            shapes.channels.push_back(channel);
        }
    }
    mesh->SetMeshCompression(std::uint8_t(compression));
    return mesh;
}

namespace
{
// The mesh as written, then swapped by its type tree only: index and vertex bytes stay as
// written, which the reader must survive as well.
void AppendWrittenForms(Mesh* mesh, FuzzSeedList& seeds)
{
    ByteArray bytes;
    WriteObjectToMemory(bytes, *mesh, 0);
    seeds.emplace_back(bytes.begin(), bytes.end());
    TypeTree tree;
    GenerateTypeTree(*mesh, tree, 0);
    // If the swap fails, the native form appended above is the sole seed from this mesh.
    if (SwapByteOrderByTypeTree(bytes, tree))
        seeds.emplace_back(bytes.begin(), bytes.end());
    DeleteObject(mesh);
}
} // namespace

FuzzSeedList MeshReaderFuzzerSeeds()
{
    // The seed writer runs alone; the tests call this inside their own mesh runtime.
    if (!IsClassRegistered(ClassID::Mesh))
    {
        StartMeshFuzzRuntime();
        SetGfxDevice(new RecordingGfxDevice());
    }
    FuzzSeedList seeds;
    for (int compression : {0, 1, 3})
        for (bool skinned : {false, true})
            AppendWrittenForms(MakeMeshReaderSeedMesh(skinned, compression), seeds);
    // Stream compression 1 and 2 store half and byte channels: the upload lays the vertices out
    // so on a device that reads them.
    const bool halfVertices = gGraphicsCaps.hasHalfFloatVertex;
    // Without this capability GetChannelLayout falls back to floats whatever the stream
    // compression, so it is forced on for these meshes and put back after the loop.
    gGraphicsCaps.hasHalfFloatVertex = true;
    for (int streams : {1, 2})
        for (bool skinned : {false, true})
        {
            Mesh* mesh = MakeMeshReaderSeedMesh(skinned, 0);
            // Set once the mesh is filled, since the vertex and channel setters return at once
            // when stream compression is not zero.
            mesh->SetStreamCompression(std::uint8_t(streams));
            mesh->UploadMeshData(false);
            AppendWrittenForms(mesh, seeds);
        }
    gGraphicsCaps.hasHalfFloatVertex = halfVertices;
    seeds.push_back({});
    return seeds;
}
