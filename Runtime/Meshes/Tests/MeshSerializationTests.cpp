/*
 * Checks that a mesh survives being stored and read back, and that damaged data never leaves one
 * whose parts disagree. The usual path builds a source mesh, turns it into a StoredMesh record,
 * sometimes alters that record, reads it into a fresh mesh and compares the two or tests the
 * result for consistency. Many tests repeat this for each ReadKind, so the readers have to agree.
 * The last tests move on to AwakeAfterLoad, which converts channels, uploads buffers, drops memory
 * copies and hands out IDs. Two tests switch a flag in the global gGraphicsCaps and put the old
 * value back at their end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/Fuzz/MeshReaderFuzz.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"
#include "Runtime/Meshes/Tests/StoredMesh.h"

namespace
{
class MeshSerialization : public testing::Test
{
protected:
    // The skinned seed of the reader's fuzz target, named, with bone name hashes.
    Mesh* MakeRichMesh()
    {
        Mesh* mesh = MakeMeshReaderSeedMesh(true, 0);
        mesh->SetName("rich");
        mesh->GetBoneNameHashes().push_back(1234);
        mesh->GetBoneNameHashes().push_back(5678);
        mesh->SetRootBoneNameHash(99);
        mesh->SetMeshUsageFlags(kMeshPrecookConvex);
        mesh->RecalculateBounds();
        return mesh;
    }

    // Compares two meshes part by part, with kind naming the reader in each failure. Sizes are
    // asserted before the raw memory compares, so those never run past the shorter array. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    void ExpectSameMesh(const Mesh& a, const Mesh& b, const char* kind)
    {
        EXPECT_STREQ(a.GetName(), b.GetName()) << kind;
        EXPECT_EQ(MeshIndices(a), MeshIndices(b)) << kind;
        ASSERT_EQ(a.GetSubMeshCount(), b.GetSubMeshCount()) << kind;
        for (std::uint32_t i = 0; i < a.GetSubMeshCount(); ++i)
        {
            // A byte compare, so every field of the sub-mesh takes part and floats must match bit
            // for bit, not just closely.
            EXPECT_EQ(std::memcmp(&a.GetSubMesh(i), &b.GetSubMesh(i), sizeof(SubMesh)), 0) << kind;
        }
        EXPECT_EQ(a.GetAvailableChannels(), b.GetAvailableChannels()) << kind;
        EXPECT_EQ(MeshChannel(a, kShaderChannelVertex, 3), MeshChannel(b, kShaderChannelVertex, 3)) << kind;
        EXPECT_EQ(MeshChannel(a, kShaderChannelNormal, 3), MeshChannel(b, kShaderChannelNormal, 3)) << kind;
        std::vector<ColorRGBA8> ca(a.GetVertexCount()), cb(b.GetVertexCount());
        a.GetColors32(ca.data());
        b.GetColors32(cb.data());
        EXPECT_EQ(std::memcmp(ca.data(), cb.data(), ca.size() * 4), 0) << kind;
        ASSERT_EQ(a.GetSkin().size(), b.GetSkin().size()) << kind;
        EXPECT_EQ(std::memcmp(a.GetSkin().data(), b.GetSkin().data(), a.GetSkin().size() * sizeof(BoneInfluence)), 0)
            << kind;
        ASSERT_EQ(a.GetBindPoses().size(), b.GetBindPoses().size()) << kind;
        // A bind pose is 16 floats of 4 bytes, hence 64 bytes each.
        EXPECT_EQ(std::memcmp(a.GetBindPoses().data(), b.GetBindPoses().data(), a.GetBindPoses().size() * 64), 0)
            << kind;
        const BlendShapeData& sa = a.GetBlendShapes();
        const BlendShapeData& sb = b.GetBlendShapes();
        ASSERT_EQ(sa.vertices.size(), sb.vertices.size()) << kind;
        EXPECT_EQ(std::memcmp(sa.vertices.data(), sb.vertices.data(), sa.vertices.size() * sizeof(BlendShapeVertex)), 0)
            << kind;
        ASSERT_EQ(sa.shapes.size(), sb.shapes.size()) << kind;
        ASSERT_EQ(sa.channels.size(), sb.channels.size()) << kind;
        for (std::size_t i = 0; i < sa.channels.size(); ++i)
        {
            EXPECT_STREQ(sa.channels[i].name.GetText(), sb.channels[i].name.GetText()) << kind;
            EXPECT_EQ(sa.channels[i].nameHash, sb.channels[i].nameHash) << kind;
            EXPECT_EQ(sa.channels[i].frameIndex, sb.channels[i].frameIndex) << kind;
        }
        EXPECT_EQ(std::vector<float>(sa.fullWeights.begin(), sa.fullWeights.end()),
                  std::vector<float>(sb.fullWeights.begin(), sb.fullWeights.end()))
            << kind;
        EXPECT_EQ(a.GetBounds(), b.GetBounds()) << kind;
        EXPECT_EQ(a.GetRootBoneNameHash(), b.GetRootBoneNameHash()) << kind;
    }

    // googletest builds a new fixture for each test, so every test starts with its own runtime.
    ScopedMeshRuntime runtime;
};

// The record is stored afresh for each reader. With no compression set the packed record must stay
// empty, the read must log nothing, and the comparison is exact.
TEST_F(MeshSerialization, UncompressedMeshRoundTripsThroughEveryReader)
{
    Mesh* source = MakeRichMesh();
    for (ReadKind kind : kAllReadKinds)
    {
        StoredMesh stored;
        StoreMesh(*source, stored);
        EXPECT_EQ(stored.compressed.m_Vertices.m_NumItems, 0u);
        EXPECT_EQ(stored.compressed.m_Triangles.m_NumItems, 0u);
        EXPECT_TRUE(stored.compressed.m_Triangles.m_Data.empty());
        Mesh* read = runtime.MakeMesh();
        LogCapture log;
        EXPECT_FALSE(ReadStoredMesh(stored, *read, kind).failed) << ReadKindName(kind);
        EXPECT_EQ(log.Count(), 0u) << ReadKindName(kind) << ": " << (log.Count() ? log.Texts()[0] : "");
        ExpectSameMesh(*source, *read, ReadKindName(kind));
    }
}

// With compression on, the plain index, skin and vertex arrays are stored empty and the mesh has
// to be rebuilt from the packed record alone. Indices must come back exactly; positions only
// within one quantisation step.
TEST_F(MeshSerialization, CompressedMeshStoresOnlyTheRecordAndRebuildsWithinItsSteps)
{
    for (int level : {1, 2, 3})
    {
        Mesh* source = MakeRichMesh();
        source->SetMeshCompression(std::uint8_t(level));
        StoredMesh stored;
        StoreMesh(*source, stored);
        EXPECT_TRUE(stored.indexBuffer.empty());
        EXPECT_TRUE(stored.skin.empty());
        EXPECT_EQ(stored.vertexData.GetVertexCount(), 0u);
        // Three floats for each of the 4 vertices.
        EXPECT_EQ(stored.compressed.m_Vertices.m_NumItems, 12u);
        for (ReadKind kind : kAllReadKinds)
        {
            Mesh* read = runtime.MakeMesh();
            // Each reader gets its own freshly stored record, so its result can't depend on what
            // an earlier read did to a shared one.
            StoredMesh copy;
            StoreMesh(*source, copy);
            EXPECT_FALSE(ReadStoredMesh(copy, *read, kind).failed);
            EXPECT_EQ(MeshIndices(*source), MeshIndices(*read)) << level << ReadKindName(kind);
            const std::vector<float> a = MeshChannel(*source, kShaderChannelVertex, 3);
            const std::vector<float> b = MeshChannel(*read, kShaderChannelVertex, 3);
            ASSERT_EQ(a.size(), b.size());
            // The largest error allowed is a span of 2 divided by the number of steps the bit size
            // gives. At 10 bits, for example, that is 2 / 1023, about 0.002; more bits tighten the
            // check by themselves.
            const float step = 2.0f / float((1u << copy.compressed.m_Vertices.m_BitSize) - 1);
            for (std::size_t i = 0; i < a.size(); ++i)
                EXPECT_NEAR(a[i], b[i], step) << level << ReadKindName(kind);
            ASSERT_EQ(read->GetSkin().size(), 4u);
            // Packed weights come back as multiples of 1/31, so the test expects exactly 16/31,
            // about 0.516, rather than a value within a tolerance.
            EXPECT_EQ(read->GetSkin()[1].weight[1], 16.0f / 31.0f);
            EXPECT_EQ(read->GetBlendShapes().channels.size(), 2u);
        }
    }
}

// The InMemoryCopy option overrides the mesh's compression level: the plain arrays are filled and
// the packed record stays empty. That is why the copy can be compared exactly even at level 3.
TEST_F(MeshSerialization, InMemoryCopyKeepsTheExactDataOfACompressedMesh)
{
    Mesh* source = MakeRichMesh();
    source->SetMeshCompression(3);
    StoredMesh stored;
    StoreMesh(*source, stored, TransferOptions::InMemoryCopy);
    // Counted in bytes: six 16-bit indices.
    EXPECT_EQ(stored.indexBuffer.size(), 12u);
    EXPECT_EQ(stored.compressed.m_Vertices.m_NumItems, 0u);
    Mesh* copy = runtime.MakeMesh();
    CopySerializedObject(*source, *copy);
    // ExpectSameMesh compares names too, so the copy is given the source's name and the check
    // doesn't depend on the copy carrying it over.
    copy->SetName("rich");
    ExpectSameMesh(*source, *copy, "copy");
}

TEST_F(MeshSerialization, DeviceOrderColoursAreStoredRedFirstAndStaySwapped)
{
    const bool saved = gGraphicsCaps.needsBGRAVertexColors;
    // Has to be set before the mesh is built, since the test needs its colours already laid out in
    // device order.
    gGraphicsCaps.needsBGRAVertexColors = true;
    Mesh* mesh = MakeRichMesh();
    ASSERT_TRUE(mesh->AreColoursInDeviceOrder());
    std::uint32_t stride = 0;
    const std::uint8_t* colour = mesh->GetVertexData().GetChannelPointer(kShaderChannelColor, &stride);
    EXPECT_EQ(colour[0], 3); // blue first in memory
    StoredMesh stored;
    StoreMesh(*mesh, stored);
    const std::uint8_t* storedColour = stored.vertexData.GetChannelPointer(kShaderChannelColor, &stride);
    // The first vertex has red 1 and blue 3. In memory byte 0 is blue, 3; in the stored form byte
    // 0 is red, 1, and blue has moved to byte 2.
    EXPECT_EQ(storedColour[0], 1);
    EXPECT_EQ(storedColour[2], 3);
    // The pointer is fetched again after storing, to show that the mesh's own colours are still
    // blue first and that only the stored form was reordered.
    colour = mesh->GetVertexData().GetChannelPointer(kShaderChannelColor, &stride);
    EXPECT_EQ(colour[0], 3);
    EXPECT_TRUE(mesh->AreColoursInDeviceOrder());
    gGraphicsCaps.needsBGRAVertexColors = saved;
}
} // namespace

namespace
{
// Every index names a vertex, every sub-mesh lies in the buffer, skin and shapes fit.
void ExpectConsistent(const Mesh& mesh, const std::string& what)
{
    for (std::uint16_t index : MeshIndices(mesh))
        ASSERT_LT(index, mesh.GetVertexCount()) << what;
    for (std::uint32_t i = 0; i < mesh.GetSubMeshCount(); ++i)
        EXPECT_LE(mesh.GetSubMesh(i).firstByte + mesh.GetSubMesh(i).indexCount * 2, mesh.GetIndexBuffer().size())
            << what;
    EXPECT_TRUE(mesh.GetSkin().empty() || mesh.GetSkin().size() == mesh.GetVertexCount()) << what;
    for (const BlendShapeVertex& vertex : mesh.GetBlendShapes().vertices)
        EXPECT_LT(vertex.index, mesh.GetVertexCount()) << what;
}

TEST_F(MeshSerialization, DamagedDataIsRefusedWithAnErrorThroughEveryReader)
{
    // Names the part a reader must drop for a given damage. Lost geometry takes skin and shapes
    // with it; a bad skin or bad shapes cost only themselves.
    enum Keeps
    {
        kNoGeometry,
        kNoSkin,
        kNoShapes,
    };
    struct Case
    {
        const char* name;
        Keeps keeps;
        void (*damage)(StoredMesh&);
    };
    // Each entry breaks one rule of a sound 4-vertex mesh. Shape vertex index 4 is the first one
    // past the valid 0 to 3, and a popped weight leaves 3 for 4 vertices. The wrapping start
    // defeats a plain 32-bit sum: 0xFFFFFFFE plus one 2-byte index gives 0, which looks as if it
    // lies inside the buffer.
    const Case cases[] = {
        {"index names a missing vertex", kNoGeometry, [](StoredMesh& m) { m.indexBuffer[4] = 9; }},
        {"sub-mesh past the buffer", kNoGeometry, [](StoredMesh& m) { m.subMeshes[1].indexCount = 100; }},
        {"sub-mesh at an odd byte", kNoGeometry, [](StoredMesh& m) { m.subMeshes[1].firstByte = 5; }},
        {"sub-mesh range wraps", kNoGeometry, [](StoredMesh& m) { m.subMeshes[1].firstByte = 0xFFFFFFFEu; }},
        {"unknown topology", kNoGeometry, [](StoredMesh& m) { m.subMeshes[0].topology = 9; }},
        {"vertex range past the vertices", kNoGeometry, [](StoredMesh& m) { m.subMeshes[0].vertexCount = 50; }},
        {"odd index bytes", kNoGeometry, [](StoredMesh& m) { m.indexBuffer.push_back(0); }},
        {"bone past the bind poses", kNoSkin, [](StoredMesh& m) { m.skin[2].boneIndex[3] = 2; }},
        {"negative bone", kNoSkin, [](StoredMesh& m) { m.skin[0].boneIndex[1] = -1; }},
        {"weights of fewer vertices", kNoSkin, [](StoredMesh& m) { m.skin.pop_back(); }},
        {"shape vertex past the vertices", kNoShapes, [](StoredMesh& m) { m.shapes.vertices[1].index = 4; }},
        {"frame past the shape vertices", kNoShapes, [](StoredMesh& m) { m.shapes.shapes[1].vertexCount = 2; }},
        {"channel past the frames", kNoShapes, [](StoredMesh& m) { m.shapes.channels[1].frameCount = 2; }},
        {"channel before the frames", kNoShapes, [](StoredMesh& m) { m.shapes.channels[0].frameIndex = -1; }},
        {"channel without frames", kNoShapes, [](StoredMesh& m) { m.shapes.channels[0].frameCount = 0; }},
        {"frames without weights", kNoShapes, [](StoredMesh& m) { m.shapes.fullWeights.pop_back(); }},
    };
    Mesh* source = MakeRichMesh();
    for (const Case& c : cases)
        for (ReadKind kind : kAllReadKinds)
        {
            const std::string what = std::string(c.name) + ", " + ReadKindName(kind);
            StoredMesh stored;
            StoreMesh(*source, stored);
            c.damage(stored);
            Mesh* mesh = runtime.MakeMesh();
            LogCapture log;
            ReadStoredMesh(stored, *mesh, kind);
            // The message must carry the mesh's name, so a read that drops data silently fails
            // here even if the mesh it leaves is consistent.
            EXPECT_TRUE(log.Contains("Mesh 'rich' has damaged data")) << what;
            ExpectConsistent(*mesh, what);
            // For "negative bone", marked kNoSkin, this expects 4 vertices, no weights and 2 shape
            // channels. For a kNoShapes case it expects 4 vertices, 4 weights and no channels.
            EXPECT_EQ(mesh->GetVertexCount(), c.keeps == kNoGeometry ? 0u : 4u) << what;
            EXPECT_EQ(mesh->GetSkin().size(), c.keeps == kNoShapes ? 4u : 0u) << what;
            EXPECT_EQ(mesh->GetBlendShapes().channels.size(), c.keeps == kNoShapes ? 0u : (c.keeps == kNoSkin ? 2u : 0u))
                << what;
            DeleteObject(mesh);
        }
}

TEST_F(MeshSerialization, DamagedCompressedRecordLeavesNoGeometry)
{
    Mesh* source = MakeRichMesh();
    source->SetMeshCompression(2);
    for (ReadKind kind : kAllReadKinds)
    {
        StoredMesh stored;
        StoreMesh(*source, stored);
        // Raises the count of packed normals without adding data, so count and data disagree. One
        // bad stream must cost the whole geometry, indices included.
        stored.compressed.m_Normals.m_NumItems += 2;
        Mesh* mesh = runtime.MakeMesh();
        LogCapture log;
        ReadStoredMesh(stored, *mesh, kind);
        EXPECT_TRUE(log.Contains("Compressed mesh data of 'rich' is damaged")) << ReadKindName(kind);
        EXPECT_EQ(mesh->GetVertexCount(), 0u);
        EXPECT_EQ(mesh->GetIndexCount(), 0u);
    }
}

// Stored sub-meshes may share, reorder or space out their ranges; an edit of one keeps every
// other sub-mesh's indices and leaves each range inside the buffer.
TEST_F(MeshSerialization, EditsKeepTheIndicesOfStoredSubMeshesThatShareRanges)
{
    using Lists = std::vector<std::vector<std::uint32_t>>;
    struct Case
    {
        const char* name;
        void (*edit)(Mesh&);
        // The index list expected of each sub-mesh after the edit, in sub-mesh order.
        Lists expected;
    };
    // The first edit replaces bytes 6 to 11, which sub-mesh 1 also uses, so writing in place would
    // change its second triangle. Sub-mesh 1 must still read 0, 1, 2, 1, 2, 3.
    const Case cases[] = {
        {"replace the last range",
         [](Mesh& m) {
             const std::uint32_t t[3] = {3, 2, 1};
             m.SetIndices(t, 3, 0, kPrimitiveTriangles, 0);
         },
         {{3, 2, 1}, {0, 1, 2, 1, 2, 3}, {1, 2, 1}}},
        {"replace a range inside another",
         [](Mesh& m) {
             const std::uint32_t t[3] = {3, 3, 3};
             m.SetIndices(t, 3, 2, kPrimitiveTriangles, 0);
         },
         {{1, 2, 3}, {0, 1, 2, 1, 2, 3}, {3, 3, 3}}},
        {"two sub-meshes", [](Mesh& m) { m.SetSubMeshCount(2); }, {{1, 2, 3}, {0, 1, 2, 1, 2, 3}}},
        {"one sub-mesh", [](Mesh& m) { m.SetSubMeshCount(1); }, {{1, 2, 3}}},
    };
    Mesh* source = runtime.MakeMesh();
    SetTriangleFan(*source, 4);
    for (const Case& c : cases)
    {
        StoredMesh stored;
        StoreMesh(*source, stored);
        const std::uint16_t buffer[6] = {0, 1, 2, 1, 2, 3};
        stored.indexBuffer.assign(reinterpret_cast<const std::uint8_t*>(buffer),
                                  reinterpret_cast<const std::uint8_t*>(buffer) + sizeof(buffer));
        // Pairs of first byte and index count. Two bytes make an index, so {6, 3} reads 1, 2, 3
        // from the back half, {0, 6} reads the whole buffer and {2, 3} starts at the second index
        // and reads 1, 2, 1.
        const std::uint32_t ranges[3][2] = {{6, 3}, {0, 6}, {2, 3}};
        stored.subMeshes.assign(3, SubMesh());
        for (int i = 0; i < 3; ++i)
        {
            stored.subMeshes[i].firstByte = ranges[i][0];
            stored.subMeshes[i].indexCount = ranges[i][1];
            stored.subMeshes[i].vertexCount = 4;
        }
        Mesh* mesh = runtime.MakeMesh();
        LogCapture log;
        ReadStoredMesh(stored, *mesh, ReadKind::Native);
        // Overlapping and out-of-order ranges count as sound data, so reading them must log
        // nothing.
        ASSERT_EQ(log.Count(), 0u) << c.name;
        c.edit(*mesh);
        Lists lists;
        dynamic_array<std::uint32_t> indices;
        for (std::uint32_t i = 0; i < mesh->GetSubMeshCount(); ++i)
        {
            mesh->GetIndices(indices, i);
            lists.emplace_back(indices.begin(), indices.end());
        }
        EXPECT_EQ(lists, c.expected) << c.name;
        ExpectConsistent(*mesh, c.name);
    }
}

// Cut anywhere, or with a count made to lie, the data never gives a broken mesh.
TEST_F(MeshSerialization, TruncatedAndLyingDataNeverLeavesABrokenMesh)
{
    Mesh* source = MakeRichMesh();
    for (std::uint8_t compression : {0, 1})
    {
        source->SetMeshCompression(compression);
        ByteArray bytes;
        WriteObjectToMemory(bytes, *source, 0);
        // The tree describes the full layout and is never cut or altered, so SafeReadObject gets a
        // correct description of data that doesn't match it.
        TypeTree tree;
        GenerateTypeTree(*source, tree, 0);
        LogCapture log;
        // Starts with empty input. A step of 5 shifts the cut by one byte against the 4-byte words
        // each time, so cuts fall at word boundaries and inside words alike.
        for (std::size_t cut = 0; cut < bytes.size(); cut += 5)
        {
            ByteArray part;
            part.assign(bytes.begin(), bytes.begin() + cut);
            Mesh* native = runtime.MakeMesh();
            ReadObjectFromMemory(*native, part, 0);
            ExpectConsistent(*native, "native cut " + std::to_string(cut));
            Mesh* safe = runtime.MakeMesh();
            SafeReadObject(*safe, part, tree);
            ExpectConsistent(*safe, "safe cut " + std::to_string(cut));
            DeleteObject(native);
            DeleteObject(safe);
        }
        // Every 4-byte word in turn becomes a huge count.
        for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4)
        {
            // A fresh copy each time, so only one word is wrong at once.
            ByteArray lying = bytes;
            // Still positive when read as a signed 32-bit number, so a check for negative counts
            // alone would not stop it.
            const std::uint32_t huge = 0x7FFFFFF0u;
            std::memcpy(&lying[at], &huge, 4);
            Mesh* native = runtime.MakeMesh();
            ReadObjectFromMemory(*native, lying, 0);
            ExpectConsistent(*native, "native word " + std::to_string(at));
            Mesh* safe = runtime.MakeMesh();
            SafeReadObject(*safe, lying, tree);
            ExpectConsistent(*safe, "safe word " + std::to_string(at));
            DeleteObject(native);
            DeleteObject(safe);
        }
    }
}

// Level 1 packs the mesh, and the reader unpacks it to floats. Stream compression 2 asks for byte
// normals, so after loading they must be in that format and still close to the source.
TEST_F(MeshSerialization, CompactLayoutsTakeDecompressedFloatsConverted)
{
    const bool saved = gGraphicsCaps.hasHalfFloatVertex;
    gGraphicsCaps.hasHalfFloatVertex = true;
    Mesh* source = MakeRichMesh();
    source->SetMeshCompression(1);
    source->SetStreamCompression(2);
    StoredMesh stored;
    StoreMesh(*source, stored);
    Mesh* mesh = runtime.MakeMesh();
    ReadStoredMesh(stored, *mesh, ReadKind::Native);
    mesh->AwakeAfterLoad(0);
    EXPECT_EQ(mesh->GetVertexData().GetChannel(kShaderChannelNormal).format, kChannelFormatByte);
    const std::vector<float> normals = MeshChannel(*mesh, kShaderChannelNormal, 3);
    const std::vector<float> expected = MeshChannel(*source, kShaderChannelNormal, 3);
    ASSERT_EQ(normals.size(), expected.size());
    // Bytes spread over -1 to 1 have steps of about 0.008; 0.02 leaves room for that and for the
    // loss in the packed record.
    for (std::size_t i = 0; i < normals.size(); ++i)
        EXPECT_NEAR(normals[i], expected[i], 0.02f) << i;
    gGraphicsCaps.hasHalfFloatVertex = saved;
}

TEST_F(MeshSerialization, AwakeUploadsAndDropsTheCopiesOfNonReadableMeshes)
{
    struct Case
    {
        bool readable, keepVertices, keepIndices, skinned;
    };
    const Case cases[] = {
        {false, false, false, false},
        {false, false, true, false},
        {false, true, false, false},
        {true, false, false, false},
        {false, false, false, true},
    };
    for (const Case& c : cases)
    {
        Mesh* mesh = runtime.MakeMesh();
        SetTriangleFan(*mesh, 4);
        const Matrix4x4f pose;
        // Every case gets a bind pose, so the pose alone doesn't make a mesh skinned; the weights
        // do. The zeroed weights below all name bone 0, the one pose there is.
        mesh->SetBindPoses(&pose, 1);
        if (c.skinned)
        {
            const BoneInfluence weights[4] = {};
            mesh->SetBoneWeights(weights, 4);
        }
        mesh->SetIsReadable(c.readable);
        mesh->SetKeepVertices(c.keepVertices);
        mesh->SetKeepIndices(c.keepIndices);
        mesh->AwakeAfterLoad(0);
        // Memory copies may go only when the mesh is neither readable nor skinned; the keep flags
        // then save vertices or indices separately. A skinned mesh gets no vertex buffer here and
        // keeps its data.
        const bool released = !c.readable && !c.skinned;
        EXPECT_EQ(mesh->GetExistingVBO() != nullptr, !c.skinned);
        // The colour bit is expected exactly when the vertex copy is dropped, which is the first
        // two cases.
        EXPECT_EQ((mesh->GetUploadedChannels() & (1u << kShaderChannelColor)) != 0, released && !c.keepVertices);
        EXPECT_EQ(mesh->GetVertexData().GetDataPtr() != nullptr, !released || c.keepVertices);
        EXPECT_EQ(mesh->GetIndexCount() != 0, !released || c.keepIndices);
        // The vertex count must outlive the vertex data.
        EXPECT_EQ(mesh->GetVertexCount(), 4u);
    }
}

// A mesh has ID 0 until its first AwakeAfterLoad, and waking it again keeps the ID it got.
// Deleting a frees its ID while b still holds another, so the next mesh to wake takes a's.
TEST_F(MeshSerialization, MeshIDsAreUniqueAndReusedAfterRelease)
{
    Mesh* a = runtime.MakeMesh();
    Mesh* b = runtime.MakeMesh();
    EXPECT_EQ(a->GetMeshID(), 0u);
    a->AwakeAfterLoad(0);
    b->AwakeAfterLoad(0);
    const std::uint32_t idA = a->GetMeshID();
    EXPECT_NE(idA, 0u);
    EXPECT_NE(b->GetMeshID(), 0u);
    EXPECT_NE(b->GetMeshID(), idA);
    a->AwakeAfterLoad(0);
    EXPECT_EQ(a->GetMeshID(), idA);
    DeleteObject(a);
    Mesh* c = runtime.MakeMesh();
    c->AwakeAfterLoad(0);
    EXPECT_EQ(c->GetMeshID(), idA);
}
} // namespace
