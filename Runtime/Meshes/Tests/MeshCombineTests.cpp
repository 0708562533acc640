/*
 * Checks how several meshes are joined into one, both by the general combine call and by the two
 * static batching calls, the first of which builds the vertices and the second the triangles. The
 * fixture builds small quads and long rows whose results can be worked out by hand, wraps them in
 * records, and reads vertices, indices and skin back from the result. Much of the code probes
 * limits: 16-bit indices, the largest bone index and the size of one mesh. There the tests compare
 * the logged error and check that a refused combine leaves its target unchanged or empty.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Meshes/MeshCombine.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"

namespace
{
// GoogleTest builds a new fixture for each test, so every test gets its own runtime and no mesh
// carries over from one to the next.
class MeshCombine : public testing::Test
{
protected:
    // A quad of four vertices with `triangles` triangles over it (cycling over its two).
    Mesh* Quad(const char* name, int triangles = 2, bool normals = false, bool uv0 = false)
    {
        Mesh* mesh = runtime.MakeMesh();
        mesh->SetName(name);
        const Vector3f positions[4] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, 0), Vector3f(0, 1, 0)};
        mesh->SetVertices(positions, 4);
        if (normals)
        {
            const Vector3f n[4] = {Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1)};
            mesh->SetNormals(n, 4);
        }
        if (uv0)
        {
            const Vector2f uv[4] = {Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1), Vector2f(0, 1)};
            mesh->SetUV(0, uv, 4);
        }
        const std::uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
        std::vector<std::uint32_t> indices;
        // Even rounds add 0, 1, 2 and odd rounds add 0, 2, 3. Twelve triangles thus give 36
        // indices over the same four vertices.
        for (int t = 0; t < triangles; ++t)
            indices.insert(indices.end(), quad + 3 * (t % 2), quad + 3 * (t % 2) + 3);
        mesh->SetIndices(indices.data(), std::uint32_t(indices.size()), 0, kPrimitiveTriangles, 0);
        return mesh;
    }
    // A row of `count` vertices with one triangle over its last three.
    Mesh* Row(const char* name, std::uint32_t count)
    {
        Mesh* mesh = runtime.MakeMesh();
        mesh->SetName(name);
        std::vector<Vector3f> positions(count);
        // The height alternates between 0 and 1, so the last three vertices do not lie on one line
        // and form a real triangle.
        for (std::uint32_t i = 0; i < count; ++i)
            positions[i] = Vector3f(float(i), float(i % 2), 0);
        mesh->SetVertices(positions.data(), count);
        // The count must be at least 3, since the subtraction is unsigned and would wrap below
        // that. For 32768 vertices the indices are 32765, 32766 and 32767.
        const std::uint32_t last[3] = {count - 3, count - 2, count - 1};
        mesh->SetIndices(last, 3, 0, kPrimitiveTriangles, 0);
        return mesh;
    }
    // Sets the mesh and transform and leaves the other fields at the record's own defaults. Tests
    // that need a submesh, a vertex offset or lightmap tiling change the returned record.
    CombineRecord Record(Mesh* mesh, const Matrix4x4f& transform = Matrix4x4f::identity)
    {
        CombineRecord record;
        record.mesh = mesh;
        record.transform = transform;
        return record;
    }
    static Vector3f ReadVector(const Mesh& mesh, int channel, std::uint32_t vertex)
    {
        float v[4] = {};
        ReadVertexChannelFloats(mesh.GetVertexData(), channel, vertex, v, 3);
        return Vector3f(v[0], v[1], v[2]);
    }

    ScopedMeshRuntime runtime;
};

TEST_F(MeshCombine, ChannelsMissingInOneSourceGetTheirDefaults)
{
    Matrix4x4f moved;
    moved.SetTranslate(Vector3f(10, 0, 0));
    const CombineRecord records[2] = {Record(Quad("Lit", 2, true)), Record(Quad("Plain"), moved)};
    Mesh* target = runtime.MakeMesh();
    CombineMeshes(records, 2, *target, true, true);
    ASSERT_EQ(target->GetVertexCount(), 8u);
    EXPECT_EQ(ReadVector(*target, kShaderChannelNormal, 0), Vector3f(0, 0, 1));
    // Vertex 5 is vertex 1 of the second quad, which has no normals. The first quad does, so the
    // result has the channel and this vertex is filled with the default, straight up.
    EXPECT_EQ(ReadVector(*target, kShaderChannelNormal, 5), Vector3f(0, 1, 0));
    // Vertex 6 is the second quad's vertex 2, at (1, 1, 0), moved by 10 along x.
    EXPECT_EQ(ReadVector(*target, kShaderChannelVertex, 6), Vector3f(11, 1, 0));
    EXPECT_EQ(target->GetSubMeshCount(), 1u);
    EXPECT_EQ(target->GetIndexCount(), 12u);
    EXPECT_EQ(target->GetBounds().GetMax(), Vector3f(11, 1, 0));
}

TEST_F(MeshCombine, MirroredRecordsReverseTheirTriangles)
{
    Matrix4x4f mirror;
    // A negative scale on one axis turns the triangle's winding round. Reversing the index order
    // from 0, 1, 2 to 2, 1, 0 turns it back, so the same side stays in front.
    mirror.SetScale(Vector3f(-1, 1, 1));
    const CombineRecord records[1] = {Record(Quad("Quad", 1), mirror)};
    Mesh* target = runtime.MakeMesh();
    CombineMeshes(records, 1, *target, true, true);
    dynamic_array<std::uint32_t> triangles(kMemTempAlloc);
    target->GetTriangles(triangles);
    EXPECT_EQ(std::vector<std::uint32_t>(triangles.begin(), triangles.end()), (std::vector<std::uint32_t>{2, 1, 0}));
}

TEST_F(MeshCombine, LightmapTilingMovesTheSecondUV)
{
    // The quad has only its first UV set, so the second set read below must have been derived from
    // the first.
    CombineRecord record = Record(Quad("Quad", 2, false, true));
    record.lightmapTilingOffset = Vector4f(0.5f, 0.5f, 0.25f, 0.0f);
    Mesh* target = InternalCombineVertices(&record, 1, "Batch");
    ASSERT_NE(target, nullptr);
    EXPECT_STREQ(target->GetName(), "Batch");
    float uv[2] = {};
    ReadVertexChannelFloats(target->GetVertexData(), kShaderChannelTexCoord1, 2, uv, 2);
    // Vertex 2 has the UV (1, 1). Scaling by 0.5 and adding the offsets 0.25 and 0 gives 0.75 and
    // 0.5.
    EXPECT_EQ(uv[0], 0.75f);
    EXPECT_EQ(uv[1], 0.5f);
}

TEST_F(MeshCombine, MergedOrOneSubMeshPerRecord)
{
    const CombineRecord records[2] = {Record(Quad("Box", 12)), Record(Quad("Quad", 2))};
    Mesh* merged = runtime.MakeMesh();
    CombineMeshes(records, 2, *merged, true, false);
    ASSERT_EQ(merged->GetSubMeshCount(), 1u);
    // Twelve triangles and two triangles give 36 + 6 = 42 indices in the single submesh.
    EXPECT_EQ(merged->GetSubMesh(0).indexCount, 42u);
    Mesh* separate = runtime.MakeMesh();
    CombineMeshes(records, 2, *separate, false, false);
    ASSERT_EQ(separate->GetSubMeshCount(), 2u);
    EXPECT_EQ(separate->GetSubMesh(0).indexCount, 36u);
    EXPECT_EQ(separate->GetSubMesh(1).indexCount, 6u);
    // The second record's triangles point past the first's four vertices.
    EXPECT_EQ(separate->GetSubMeshIndices16(1)[0], 4u);

    // Static batching: offsets come from the records and the result keeps only its indices.
    CombineRecord offset = Record(records[1].mesh);
    offset.vertexOffset = 4;
    // The vertices come first, because the index call below writes triangles into the mesh that
    // this call returns.
    Mesh* batch = InternalCombineVertices(records, 2, "Batch");
    InternalCombineIndices(&offset, 1, *batch);
    ASSERT_EQ(batch->GetSubMeshCount(), 1u);
    EXPECT_EQ(batch->GetSubMeshIndices16(0)[0], 4u);
    EXPECT_FALSE(batch->IsReadable());
    EXPECT_TRUE(batch->GetKeepIndices());
}

TEST_F(MeshCombine, BoneIndicesFollowTheBindPosesBefore)
{
    Mesh* a = Quad("A");
    Mesh* b = Quad("B");
    std::vector<Matrix4x4f> poses(3, Matrix4x4f::identity);
    a->SetBindPoses(poses.data(), 3);
    b->SetBindPoses(poses.data(), 2);
    BoneInfluence influence = {{1, 0, 0, 0}, {1, 0, 0, 0}};
    std::vector<BoneInfluence> weights(4, influence);
    a->SetBoneWeights(weights.data(), 4);
    b->SetBoneWeights(weights.data(), 4);
    const CombineRecord records[2] = {Record(a), Record(b)};
    Mesh* target = runtime.MakeMesh();
    CombineMeshes(records, 2, *target, true, true);
    // The lists of bind poses are joined end to end, 3 + 2 = 5, although all the matrices are
    // equal. Nothing is merged, so a shift by the count before is enough to keep each bone index
    // on its own pose.
    EXPECT_EQ(target->GetBindPoses().size(), 5u);
    ASSERT_EQ(target->GetSkin().size(), 8u);
    EXPECT_EQ(target->GetSkin()[0].boneIndex[0], 1);
    // Vertex 4 is the second mesh's first vertex. Its bone 1 moves past the three poses of the
    // first mesh and becomes 4.
    EXPECT_EQ(target->GetSkin()[4].boneIndex[0], 4);
}

TEST_F(MeshCombine, BoneIndicesShiftedPastTheLargestIntAreRefusedWhole)
{
    // A has 3 bind poses, B 2; one of B's vertices names the bone given, shifted by A's 3.
    const struct
    {
        const char* name;
        std::int32_t bone;
        bool bFirst;
        bool combines;
    } cases[] = {
        {"shifted to the largest int", INT32_MAX - 3, false, true},
        {"shifted one past the largest int", INT32_MAX - 2, false, false},
        {"the largest int itself", INT32_MAX, false, false},
        {"the largest int with nothing before it", INT32_MAX, true, true},
    };
    const std::vector<Matrix4x4f> poses(3, Matrix4x4f::identity);
    for (const bool staticBatch : {false, true})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (staticBatch ? ", static batch" : ", combine"));
            Mesh* a = Quad("A");
            Mesh* b = Quad("B");
            a->SetBindPoses(poses.data(), 3);
            b->SetBindPoses(poses.data(), 2);
            std::vector<BoneInfluence> weights(4, BoneInfluence{{1, 0, 0, 0}, {0, 0, 0, 0}});
            a->SetBoneWeights(weights.data(), 4);
            // This slot has weight 0 in every vertex, yet its index must still pass the range
            // check and be shifted.
            weights[2].boneIndex[1] = c.bone;
            b->SetBoneWeights(weights.data(), 4);
            const CombineRecord records[2] = {Record(c.bFirst ? b : a), Record(c.bFirst ? a : b)};
            LogCapture log;
            // The static batch call makes its own target, while the other call is given a quad
            // that already has four vertices. This is why the vertex counts expected after a
            // refusal differ below.
            Mesh* target = staticBatch ? InternalCombineVertices(records, 2, "Target") : Quad("Target");
            if (!staticBatch)
                CombineMeshes(records, 2, *target, true, true);
            if (c.combines)
            {
                EXPECT_EQ(log.Count(), 0u);
                ASSERT_EQ(target->GetSkin().size(), 8u);
                // B's vertex 2 is vertex 2 of the result when B comes first, and vertex 4 + 2 = 6
                // when it comes second.
                EXPECT_EQ(target->GetSkin()[c.bFirst ? 2 : 6].boneIndex[1], INT32_MAX);
                continue;
            }
            char expected[256];
            std::snprintf(expected, sizeof(expected),
                          "Cannot combine meshes into Target: bone index %d of B, after the 3 bind poses before it, "
                          "would be past the largest bone index 2147483647.",
                          c.bone);
            EXPECT_TRUE(log.Contains(expected)) << (log.Count() ? log.Texts()[0] : "");
            EXPECT_EQ(target->GetVertexCount(), staticBatch ? 0u : 4u) << "the target is left as it was";
            EXPECT_TRUE(target->GetSkin().empty());
        }
}

TEST_F(MeshCombine, ResultsBeyondWhatSixteenBitIndicesAddressAreRefusedWhole)
{
    const struct
    {
        const char* name;
        std::uint32_t second; // vertices of the second row; the first has 32768
        bool combines;
    } cases[] = {
        {"65536 vertices: the last index is 65535", 32768, true},
        {"65537 vertices: the last index would wrap to 0", 32769, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The target starts as a quad, so a refusal can be told apart from a combine that emptied
        // or partly filled it.
        Mesh* target = Quad("Target");
        const CombineRecord records[2] = {Record(Row("First", 32768)), Record(Row("Second", c.second))};
        LogCapture log;
        CombineMeshes(records, 2, *target, true, false);
        dynamic_array<std::uint32_t> triangles(kMemTempAlloc);
        target->GetTriangles(triangles);
        if (c.combines)
        {
            EXPECT_EQ(log.Count(), 0u);
            ASSERT_EQ(target->GetVertexCount(), 32768u + c.second);
            // The second row's last three vertices are 32765 to 32767 within their own mesh.
            // Shifted by 32768 they become 65533 to 65535, the highest values 16 bits hold.
            EXPECT_EQ(std::vector<std::uint32_t>(triangles.end() - 3, triangles.end()),
                      (std::vector<std::uint32_t>{65533, 65534, 65535}));
            continue;
        }
        EXPECT_TRUE(log.Contains("Cannot combine meshes into Target: the result would have 65537 vertices, more than "
                                 "the 65536 that 16-bit indices can address."));
        EXPECT_EQ(target->GetVertexCount(), 4u);
        EXPECT_EQ(std::vector<std::uint32_t>(triangles.begin(), triangles.end()),
                  (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    }
}

TEST_F(MeshCombine, StaticBatchRecordsWhoseIndicesLeaveSixteenBitsGetNoTriangles)
{
    // A batch of 80,000 vertices: its last ones lie past what 16-bit indices reach.
    const CombineRecord halves[2] = {Record(Row("First", 40000)), Record(Row("Second", 40000))};
    // Building the vertices alone may go past 65536. The limit applies to each record's triangles
    // when the indices are combined, not to the whole batch.
    Mesh* batch = InternalCombineVertices(halves, 2, "Batch");
    ASSERT_EQ(batch->GetVertexCount(), 80000u);
    const struct
    {
        const char* name;
        std::int32_t vertexOffset; // of a mesh with one triangle over its three vertices
        bool kept;
    } cases[] = {
        {"the last index is 65535", 65533, true},
        {"the last index would wrap to 0", 65534, false},
        {"an offset far past the range", 70000, false},
        {"a negative offset would wrap to 65535", -1, false},
    };
    // Its indices are 0, 1 and 2, so the highest vertex reached is the offset plus 2: 65533 gives
    // 65535, which fits, and 65534 gives 65536, which does not.
    Mesh* triangle = Row("Triangle", 3);
    std::vector<CombineRecord> records;
    for (const auto& c : cases)
    {
        records.push_back(Record(triangle));
        records.back().vertexOffset = c.vertexOffset;
    }
    LogCapture log;
    InternalCombineIndices(records.data(), records.size(), *batch);
    // A refused record still gets a submesh, only an empty one, so submesh numbers keep matching
    // record numbers.
    ASSERT_EQ(batch->GetSubMeshCount(), records.size());
    for (std::uint32_t i = 0; i < records.size(); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        if (!cases[i].kept)
        {
            EXPECT_EQ(batch->GetSubMesh(i).indexCount, 0u);
            continue;
        }
        ASSERT_EQ(batch->GetSubMesh(i).indexCount, 3u);
        const std::uint16_t* indices = batch->GetSubMeshIndices16(i);
        EXPECT_EQ(std::vector<std::uint32_t>(indices, indices + 3), (std::vector<std::uint32_t>{65533, 65534, 65535}));
    }
    EXPECT_TRUE(log.Contains("Cannot combine the triangles of Triangle at vertex offset 65534: they would reach vertex "
                             "65536, outside the 65536 that 16-bit indices can address."));
    // One message for each of the three refused records. The kept one adds none.
    EXPECT_EQ(log.CountContaining("Cannot combine the triangles of Triangle"), 3);
}

TEST_F(MeshCombine, StaticBatchVerticesThatDoNotFitOneMeshAreRefused)
{
    // One mesh of 65,535 positions (12 bytes each) placed many times.
    Mesh* big = Row("Big", 65535);
    const struct
    {
        const char* name;
        std::size_t records;
        const char* error;
    } cases[] = {
        {"more than 4 GiB of positions", 5462,
         "Cannot combine 357952170 vertices into Batch: they do not fit in one mesh."},
        {"a vertex count past 32 bits", 65538,
         "Cannot combine 4295032830 vertices into Batch: they do not fit in one mesh."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<CombineRecord> records(c.records, Record(big));
        LogCapture log;
        Mesh* batch = InternalCombineVertices(records.data(), records.size(), "Batch");
        ASSERT_NE(batch, nullptr);
        EXPECT_TRUE(log.Contains(c.error)) << (log.Count() ? log.Texts()[0] : "");
        // The returned mesh exists but is empty, with no vertex buffer behind it, so callers
        // cannot detect the refusal by testing for null.
        EXPECT_EQ(batch->GetVertexCount(), 0u);
        EXPECT_EQ(batch->GetVertexData().GetDataPtr(), nullptr);
    }
}

TEST_F(MeshCombine, RefusedInputsAreReported)
{
    // The blocks below share this target and run in order: the vertex count one block leaves is
    // what a later refusal must preserve.
    Mesh* quad = Quad("Quad");
    Mesh* target = runtime.MakeMesh();
    target->SetName("Target");
    {
        LogCapture log;
        const CombineRecord records[3] = {Record(quad), Record(nullptr), Record(quad)};
        CombineMeshes(records, 3, *target, true, false);
        EXPECT_TRUE(log.Contains("Combine mesh instance 1 is null.")) << (log.Count() ? log.Texts()[0] : "");
        // Only the null record is skipped. The two quads around it are still combined, 4 + 4
        // vertices.
        EXPECT_EQ(target->GetVertexCount(), 8u);
    }
    {
        LogCapture log;
        CombineRecord bad = Record(quad);
        bad.subMeshIndex = 3;
        const CombineRecord records[2] = {bad, Record(quad)};
        CombineMeshes(records, 2, *target, true, false);
        EXPECT_TRUE(log.Contains("Submesh index 3 is invalid for mesh Quad."));
        // The record with the bad submesh is dropped and the other quad replaces the eight
        // vertices left by the block above.
        EXPECT_EQ(target->GetVertexCount(), 4u);
    }
    {
        LogCapture log;
        const CombineRecord records[2] = {Record(quad), Record(target)};
        CombineMeshes(records, 2, *target, true, false);
        EXPECT_TRUE(log.Contains("Cannot combine into a mesh that is also in the CombineInstances input: Target"));
        EXPECT_EQ(target->GetVertexCount(), 4u);
    }
    {
        LogCapture log;
        // This stays in the last block, since the target refuses to be combined into from here on.
        target->SetIsReadable(false);
        const CombineRecord record = Record(quad);
        CombineMeshes(&record, 1, *target, true, false);
        EXPECT_TRUE(log.Contains("Cannot combine into mesh that does not allow access: Target"));
        EXPECT_EQ(target->GetVertexCount(), 4u);
    }
}
} // namespace
