/*
 * Checks that meshes stored in older forms load as present-day ones. Most tests take a StoredMesh,
 * stamp an old version on it, fill in the old fields by hand and read it into a new mesh, so the
 * version number decides which conversion runs. The last two tests use structures of their own
 * that write the byte layout of one engine version, first as a single object and then inside a
 * whole file. Expected indices, ranges and channel masks are written out by hand, or compared with
 * the source mesh where the data went through compression.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"
#include "Runtime/Meshes/Tests/StoredMesh.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

namespace
{
using namespace MeshOldForms;

// Stores each index as two bytes, as an index buffer holds them. The copy is skipped for an empty
// list, whose data pointers may be null.
dynamic_array<std::uint8_t> IndexBytes(const std::vector<std::uint16_t>& indices)
{
    dynamic_array<std::uint8_t> bytes(indices.size() * 2);
    if (!indices.empty())
        std::memcpy(bytes.data(), indices.data(), bytes.size());
    return bytes;
}

// Takes the start as a count of indices and stores it in bytes: a range from index 6 begins at
// byte 12.
SubMesh Range(std::uint32_t firstIndex, std::uint32_t count, int topology, std::uint32_t firstVertex,
              std::uint32_t vertexCount)
{
    SubMesh sub;
    sub.firstByte = firstIndex * 2;
    sub.indexCount = count;
    sub.topology = topology;
    sub.firstVertex = firstVertex;
    sub.vertexCount = vertexCount;
    return sub;
}

class MeshOldForms : public testing::Test
{
protected:
    // The stored form of a mesh of `count` vertices on a line, under the given version.
    void StoreLine(StoredMesh& stored, std::uint32_t count, int version)
    {
        // A real mesh is built and stored first, so the fields a test does not touch hold valid
        // values. The version is overwritten afterwards, and ranges and indices are emptied for
        // the test to fill. Vertex v lies at (v, v * v, 0), so no two vertices share a height.
        Mesh* source = runtime.MakeMesh();
        std::vector<Vector3f> positions;
        for (std::uint32_t v = 0; v < count; ++v)
            positions.push_back(Vector3f(float(v), float(v * v), 0.0f));
        source->SetVertices(positions.data(), count);
        StoreMesh(*source, stored);
        stored.version = version;
        stored.subMeshes.clear();
        stored.indexBuffer.clear();
    }
    // Separate vertex arrays (versions 5 and older).
    static void UseSeparateArrays(StoredMesh& stored, std::uint32_t count)
    {
        // The flag makes the positions travel in their own array. They follow the same curve as in
        // StoreLine, so expectations are the same for both forms.
        stored.separateArrays = true;
        for (std::uint32_t v = 0; v < count; ++v)
            stored.vertices.push_back(Vector3f(float(v), float(v * v), 0.0f));
    }

    // Reads into a new mesh each time. The check is an EXPECT because the function returns a
    // value, which rules out the fatal form.
    Mesh* Read(StoredMesh& stored, ReadKind kind = ReadKind::Safe)
    {
        Mesh* mesh = runtime.MakeMesh();
        EXPECT_FALSE(ReadStoredMesh(stored, *mesh, kind).failed);
        return mesh;
    }

    ScopedMeshRuntime runtime;
};

TEST_F(MeshOldForms, Version7StripsBecomeTrianglesWithAlternatingWinding)
{
    // The swapped kind reads the same data in the other byte order, and the result must not
    // differ.
    for (ReadKind kind : {ReadKind::Safe, ReadKind::SafeSwapped})
    {
        StoredMesh stored;
        StoreLine(stored, 5, 7);
        // A strip with one repeated index (two degenerate triangles), then a triangle list.
        stored.indexBuffer = IndexBytes({0, 1, 2, 2, 3, 4, 0, 2, 4});
        // The first range covers the six strip indices and the second the three after them, which
        // form a plain triangle list.
        stored.subMeshes = {Range(0, 6, kPrimitiveTriangleStripDeprecated, 0, 5), Range(6, 3, 0, 0, 5)};
        Mesh* mesh = Read(stored, kind);
        // Strip 0 1 2 2 3 4 gives 0 1 2, then two triangles that repeat corner 2 and are dropped,
        // then 2 3 4. That last one has an odd position, so its first two corners are swapped to 3
        // 2 4 to keep the facing.
        EXPECT_EQ(MeshIndices(*mesh), (std::vector<std::uint16_t>{0, 1, 2, 3, 2, 4, 0, 2, 4})) << ReadKindName(kind);
        ASSERT_EQ(mesh->GetSubMeshCount(), 2u);
        EXPECT_EQ(mesh->GetSubMesh(0).topology, kPrimitiveTriangles);
        EXPECT_EQ(mesh->GetSubMesh(0).indexCount, 6u);
        // The strip became two triangles, six indices, so the second range starts at 6 * 2 = 12
        // bytes.
        EXPECT_EQ(mesh->GetSubMesh(1).firstByte, 12u);
        EXPECT_EQ(mesh->GetSubMesh(1).topology, kPrimitiveTriangles);
    }
}

TEST_F(MeshOldForms, Version1LODDataBecomesTriangleSubMeshes)
{
    StoredMesh stored;
    StoreLine(stored, 4, 1);
    UseSeparateArrays(stored, 4);
    LOD lod;
    MeshData faces, strips;
    faces.faces.push_back({0, 1, 2});
    // Triangle 0 2 3 comes first, then 2 3 1, which is odd and becomes 3 2 1.
    strips.strips = {0, 2, 3, 1};
    lod.meshData = {faces, strips};
    // The same level is given twice, yet two sub-meshes are expected and not four: one level is
    // used, with one sub-mesh for each of its two parts.
    stored.lodData = {lod, lod};
    Mesh* mesh = Read(stored);
    ASSERT_EQ(mesh->GetSubMeshCount(), 2u);
    EXPECT_EQ(MeshIndices(*mesh), (std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3, 3, 2, 1}));
    EXPECT_EQ(mesh->GetSubMesh(1).topology, kPrimitiveTriangles);
    EXPECT_EQ(mesh->GetSubMesh(1).firstVertex, 0u);
    EXPECT_EQ(mesh->GetSubMesh(1).vertexCount, 4u);

    // With no level data at all the vertices must still load, and the mesh ends up without
    // sub-meshes.
    StoredMesh empty;
    StoreLine(empty, 4, 1);
    UseSeparateArrays(empty, 4);
    mesh = Read(empty);
    EXPECT_EQ(mesh->GetSubMeshCount(), 0u);
    EXPECT_EQ(mesh->GetIndexCount(), 0u);
    EXPECT_EQ(mesh->GetVertexCount(), 4u);
}

TEST_F(MeshOldForms, Version5SeparateArraysFillTheirChannels)
{
    for (ReadKind kind : {ReadKind::Safe, ReadKind::SafeSwapped})
    {
        StoredMesh stored;
        // A count of 0 leaves the stored vertex data empty, so the four vertices can come only
        // from the separate arrays.
        StoreLine(stored, 0, 5);
        UseSeparateArrays(stored, 4);
        // Six UVs for four vertices: the two surplus ones are ignored and do not cause a refusal.
        for (int i = 0; i < 6; ++i)
            stored.uv.push_back(Vector2f(float(i), 0.5f));
        Mesh* mesh = Read(stored, kind);
        EXPECT_EQ(mesh->GetVertexCount(), 4u) << ReadKindName(kind);
        // Bits 0 and 3 of the mask: positions and the first UV set.
        EXPECT_EQ(mesh->GetAvailableChannels(), 0x9u);
        EXPECT_EQ(MeshChannel(*mesh, kShaderChannelTexCoord0, 2),
                  (std::vector<float>{0, 0.5f, 1, 0.5f, 2, 0.5f, 3, 0.5f}));
        // Element 10 is the y of vertex 3, as 3 * 3 + 1 = 10, and its value is 3 * 3 = 9.
        EXPECT_EQ(MeshChannel(*mesh, kShaderChannelVertex, 3)[10], 9.0f);
    }
}

TEST_F(MeshOldForms, Version4SubMeshRangesAndBoundsAreRecomputed)
{
    StoredMesh stored;
    StoreLine(stored, 0, 4);
    UseSeparateArrays(stored, 10);
    stored.indexBuffer = IndexBytes({7, 9, 8});
    // Stored ranges of this age are not trusted: they are recomputed from the indices.
    stored.subMeshes = {Range(0, 3, 0, 1000, 1000)};
    Mesh* mesh = Read(stored);
    ASSERT_EQ(mesh->GetSubMeshCount(), 1u);
    // Indices 7, 9 and 8 give a first vertex of 7 and 9 - 7 + 1 = 3 vertices. The box then runs
    // from (7, 49) to (9, 81), since y is the square of x.
    EXPECT_EQ(mesh->GetSubMesh(0).firstVertex, 7u);
    EXPECT_EQ(mesh->GetSubMesh(0).vertexCount, 3u);
    const AABB& bounds = mesh->GetSubMesh(0).localAABB;
    EXPECT_EQ(bounds.GetMin(), Vector3f(7, 49, 0));
    EXPECT_EQ(bounds.GetMax(), Vector3f(9, 81, 0));
}

TEST_F(MeshOldForms, Version2TangentSpaceFillsNormalsAndTangents)
{
    StoredMesh stored;
    StoreLine(stored, 0, 2);
    UseSeparateArrays(stored, 2);
    // Each record holds a normal, a tangent and a sign. The sign ends up as the fourth component
    // of the tangent, so the first tangent reads 1 0 0 -1.
    stored.tangentSpace = {{Vector3f(0, 0, 1), Vector3f(1, 0, 0), -1.0f}, {Vector3f(0, 1, 0), Vector3f(0, 0, 1), 1.0f}};
    Mesh* mesh = Read(stored);
    // 0x23 is bits 0, 1 and 5: positions, normals and tangents.
    EXPECT_EQ(mesh->GetAvailableChannels(), 0x23u);
    EXPECT_EQ(MeshChannel(*mesh, kShaderChannelNormal, 3), (std::vector<float>{0, 0, 1, 0, 1, 0}));
    EXPECT_EQ(MeshChannel(*mesh, kShaderChannelTangent, 4), (std::vector<float>{1, 0, 0, -1, 0, 0, 1, 1}));

    // An array of another length than the vertices belongs to no vertex: it is left unused.
    StoredMesh wrong;
    StoreLine(wrong, 0, 2);
    // Three vertices against two tangent records. The mesh still loads with its positions, gets
    // neither normals nor tangents, and the log says why.
    UseSeparateArrays(wrong, 3);
    wrong.tangentSpace = stored.tangentSpace;
    LogCapture log;
    mesh = Read(wrong);
    EXPECT_EQ(mesh->GetAvailableChannels(), 0x1u);
    EXPECT_EQ(mesh->GetVertexCount(), 3u);
    EXPECT_TRUE(log.Contains("tangent space"));
}

TEST_F(MeshOldForms, SubMeshStripFlagSetsTheStripTopology)
{
    StoredMesh stored;
    StoreLine(stored, 4, 8);
    stored.indexBuffer = IndexBytes({0, 1, 2, 3});
    StoredSubMeshV1 strip;
    strip.indexCount = 4;
    // The flag is 7 and not 1, so the reader has to treat it as set or not set instead of
    // comparing it with 1.
    strip.isTriStrip = 7;
    strip.vertexCount = 4;
    StoredSubMeshV1 list;
    list.indexCount = 3;
    stored.subMeshesV1 = {strip};
    Mesh* mesh = Read(stored);
    ASSERT_EQ(mesh->GetSubMeshCount(), 1u);
    // Version 8 keeps the strip as a strip, while version 7 above turns it into triangles.
    EXPECT_EQ(mesh->GetSubMesh(0).topology, kPrimitiveTriangleStripDeprecated);
    stored.subMeshesV1 = {list};
    mesh = Read(stored);
    EXPECT_EQ(mesh->GetSubMesh(0).topology, kPrimitiveTriangles);
}

// The sub-mesh record of those files: a strip flag and a triangle count before the vertex range.
struct SubMesh35
{
    // The triangle count of 99 fits none of the ranges used below, so the expected results cannot
    // have come from it.
    std::uint32_t firstByte = 0, indexCount = 0, isTriStrip = 0, triangleCount = 99, firstVertex = 0, vertexCount = 0;
    AABB localAABB;
    static const char* GetTypeString() { return "SubMesh"; }
    // The order of these calls is the order of the fields in the bytes. Moving one would shift
    // everything the reader finds after it.
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(firstByte, "firstByte");
        transfer.Transfer(indexCount, "indexCount");
        transfer.Transfer(isTriStrip, "isTriStrip");
        transfer.Transfer(triangleCount, "triangleCount");
        transfer.Transfer(firstVertex, "firstVertex");
        transfer.Transfer(vertexCount, "vertexCount");
        transfer.Transfer(localAABB, "localAABB");
    }
};

// The layout of files of engine version "3.5.0f5": old sub-mesh records, a compression byte, the
// raw arrays (or dropped ones when compressed), the vertex data in its old form.
struct Mesh35
{
    EngineString name{"old"};
    std::vector<SubMesh35> subMeshes;
    std::uint8_t compression = 0;
    dynamic_array<std::uint8_t> indexBuffer;
    dynamic_array<BoneInfluence> skin;
    dynamic_array<Matrix4x4f> bindPose;
    // Channel mask 1 means positions alone, which is why each vertex takes 12 bytes in the stream
    // record below.
    std::uint32_t channels = 1, vertexCount = 0;
    dynamic_array<Vector3f> positions;
    CompressedMesh compressed;
    AABB bounds;
    std::int32_t usage = 0;

    static const char* GetTypeString() { return "Mesh"; }
    // Serves for writing only: the vertex bytes and stream records are built in local variables,
    // so reading through it would not fill positions. The order and the alignment steps are the
    // layout itself.
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(subMeshes, "m_SubMeshes");
        transfer.Transfer(compression, "m_MeshCompression");
        // The compression value is a single byte, so padding follows before the next field.
        transfer.Align();
        // A compressed mesh still writes all the raw arrays, but empty, to keep the layout. The
        // locals are named after the size of their elements in bytes. The bind poses are the
        // exception and carry real data.
        if (compression != 0)
        {
            dynamic_array<std::uint8_t> bytes;
            dynamic_array<Vector3f> twelve;
            dynamic_array<BoneInfluence> thirtyTwo;
            dynamic_array<Vector2f> eight;
            dynamic_array<Vector4f> sixteen;
            dynamic_array<std::uint32_t> four;
            transfer.Transfer(bytes, "m_IndexBuffer");
            transfer.Transfer(twelve, "m_Vertices");
            transfer.Transfer(thirtyTwo, "m_Skin");
            transfer.Transfer(bindPose, "m_BindPose");
            transfer.Transfer(eight, "m_UV");
            transfer.Transfer(eight, "m_UV1");
            transfer.Transfer(sixteen, "m_Tangents");
            transfer.Transfer(twelve, "m_Normals");
            transfer.Transfer(four, "m_Colors");
        }
        else
        {
            transfer.Transfer(indexBuffer, "m_IndexBuffer");
            transfer.Transfer(skin, "m_Skin");
            transfer.Transfer(bindPose, "m_BindPose");
            // Vertex data: channels, count, four (mask, offset, stride, align) streams, the bytes.
            transfer.Transfer(channels, "m_CurrentChannels");
            transfer.Transfer(vertexCount, "m_VertexCount");
            for (std::uint32_t s = 0; s < 4; ++s)
            {
                // The first stream holds the channels with a stride of 12, three floats for each
                // position. The other three records are all zero.
                std::uint32_t record[4] = {s == 0 ? channels : 0, 0, s == 0 ? 12u : 0, 0};
                for (std::uint32_t& word : record)
                    transfer.Transfer(word, "word");
            }
            dynamic_array<std::uint8_t> bytes(positions.size() * 12);
            if (!positions.empty())
                std::memcpy(bytes.data(), positions.data(), bytes.size());
            transfer.Transfer(bytes, "m_DataSize");
        }
        transfer.Align();
        transfer.Transfer(compressed, "m_CompressedMesh");
        transfer.Transfer(bounds, "m_LocalAABB");
        transfer.Transfer(usage, "m_MeshUsageFlags");
    }
};

TEST_F(MeshOldForms, Version350FilesReadTheirOwnLayoutAndSayCompressedOnce)
{
    Mesh35 plain;
    plain.positions = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 0)};
    plain.vertexCount = 4;
    // As a strip, 0 1 2 3 gives 0 1 2 and then 1 2 3, which is odd and becomes 2 1 3.
    plain.indexBuffer = IndexBytes({0, 1, 2, 3});
    SubMesh35 strip;
    strip.indexCount = 4;
    strip.isTriStrip = 1;
    strip.vertexCount = 4;
    plain.subMeshes = {strip};

    Mesh* source = runtime.MakeMesh();
    SetTriangleFan(*source, 5);
    Mesh35 compressed;
    compressed.compression = 2;
    // The level passed here is the one written in the compression byte. A fan of five vertices has
    // three triangles, hence the nine indices below.
    CompressMesh(compressed.compressed, *source, 2);
    SubMesh35 list;
    list.indexCount = 9;
    list.vertexCount = 5;
    compressed.subMeshes = {list};
    Matrix4x4f pose;
    // A translation that is easy to recognise shows that the bind poses are read from their own
    // array even when the mesh is compressed.
    pose.SetTranslate(Vector3f(1, 2, 3));
    compressed.bindPose.push_back(pose);

    for (Mesh35* stored : {&plain, &compressed})
    {
        const ByteArray bytes = WriteValue(*stored);
        Mesh* mesh = runtime.MakeMesh();
        // The capture is open just around the read, so the comparison can demand exactly one line
        // and nothing else.
        testing::internal::CaptureStdout();
        ReadObjectFromMemory(*mesh, bytes, TransferOptions::Version350File);
        const std::string printed = testing::internal::GetCapturedStdout();
        // The line is expected for the uncompressed mesh too: it comes with the old layout, not
        // with compressed data.
        EXPECT_EQ(printed, "Reading compressed mesh...\n");
        if (stored == &plain)
        {
            EXPECT_EQ(MeshIndices(*mesh), (std::vector<std::uint16_t>{0, 1, 2, 2, 1, 3}));
            EXPECT_EQ(mesh->GetSubMesh(0).topology, kPrimitiveTriangles);
            EXPECT_EQ(mesh->GetVertexCount(), 4u);
        }
        else
        {
            EXPECT_EQ(MeshIndices(*mesh), MeshIndices(*source));
            EXPECT_EQ(mesh->GetVertexCount(), 5u);
            ASSERT_EQ(mesh->GetBindPoses().size(), 1u);
            EXPECT_EQ(mesh->GetBindPoses()[0].GetPosition(), Vector3f(1, 2, 3));
        }
    }
}
// A whole file written by engine version "3.5.0f5": the file's version alone switches every mesh it
// holds to the old layout; each says it reads a compressed mesh, and strips load as triangle lists.
TEST_F(MeshOldForms, AFileOfVersion350ReadsEveryMeshInTheOldLayout)
{
    Mesh35 strip;
    strip.positions = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 0), Vector3f(2, 1, 0)};
    strip.vertexCount = 5;
    strip.indexBuffer = IndexBytes({0, 1, 2, 3, 4});
    SubMesh35 stripRange;
    stripRange.indexCount = 5;
    stripRange.isTriStrip = 1;
    stripRange.vertexCount = 5;
    strip.subMeshes = {stripRange};

    Mesh* source = runtime.MakeMesh();
    SetTriangleFan(*source, 6);
    Mesh35 compressed;
    compressed.compression = 1;
    CompressMesh(compressed.compressed, *source, 1);
    SubMesh35 list;
    list.indexCount = 12;
    list.vertexCount = 6;
    compressed.subMeshes = {list};

    // Left at its defaults, with no vertices, ranges or indices, to show that an empty mesh also
    // loads and still prints the line.
    Mesh35 empty;
    TestSerializedFile description;
    // A file without type trees opens only when its version string ends in a line feed and "1"
    // (or names this very build); the old-layout switch looks only at how the string begins.
    description.writerVersion = "3.5.0f5\n1";
    // Gives the objects the ids 1, 2 and 3, and afterwards serves as the upper bound of the
    // reading loop.
    std::int32_t localID = 0;
    for (Mesh35* stored : {&strip, &compressed, &empty})
    {
        TestFileObject entry;
        entry.localID = ++localID;
        entry.classID = ClassID::Mesh;
        entry.typeID = ClassID::Mesh;
        entry.data = WriteValue(*stored);
        description.objects.push_back(std::move(entry));
    }
    MemorySerializedFile opened = OpenSerializedFileInMemory(WriteSerializedFile(description));
    ASSERT_TRUE(opened.opened);

    std::vector<Mesh*> meshes;
    testing::internal::CaptureStdout();
    // Each object is read under its own instance id (5002, 5004 and 5006), and the cast yields
    // null if the object is missing or is not a mesh.
    for (std::int32_t id = 1; id <= localID; ++id)
    {
        Object* object = nullptr;
        opened.file->ReadObjectData(id, 5000 + 2 * id, kCreateObjectDefault, true, object);
        meshes.push_back(dynamic_cast<Mesh*>(object));
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Reading compressed mesh...\nReading compressed mesh...\nReading compressed mesh...\n");
    // Count and pointers are checked with fatal assertions, since the lines below index the list
    // and use each mesh.
    ASSERT_EQ(meshes.size(), 3u);
    for (Mesh* mesh : meshes)
        ASSERT_NE(mesh, nullptr);
    // Strip 0 1 2 3 4 has three triangles: 0 1 2, then the odd 1 2 3 turned into 2 1 3, then 2 3 4
    // as it is.
    EXPECT_EQ(MeshIndices(*meshes[0]), (std::vector<std::uint16_t>{0, 1, 2, 2, 1, 3, 2, 3, 4}));
    EXPECT_EQ(meshes[0]->GetSubMesh(0).topology, kPrimitiveTriangles);
    EXPECT_EQ(MeshIndices(*meshes[1]), MeshIndices(*source));
    EXPECT_EQ(meshes[1]->GetVertexCount(), 6u);
    EXPECT_EQ(meshes[2]->GetVertexCount(), 0u);
    EXPECT_EQ(meshes[2]->GetSubMeshCount(), 0u);
}
} // namespace
