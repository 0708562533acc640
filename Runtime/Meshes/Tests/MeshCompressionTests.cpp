/*
 * Checks that a mesh survives being compressed into packed integer lists and rebuilt, and that
 * damaged lists are refused. Some tests look at the packed items themselves, others compare the
 * rebuilt vertices with the source, allowing one quantisation step for positions and texture
 * coordinates and a fixed margin for directions. The last test compresses a good mesh once, spoils
 * a copy in a different way for each case, and expects an error and a mesh without geometry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Meshes/MeshCompression.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"

namespace
{
// Unpacks a list to plain integers so a test can compare it with expected values. The buffer is
// sized from the item count first, because unpacking writes straight into it.
std::vector<std::uint32_t> Items(const PackedIntVector& vector)
{
    std::vector<std::uint32_t> items(vector.m_NumItems);
    vector.UnpackInts(items.data());
    return items;
}

class MeshCompression : public testing::Test
{
protected:
    // count vertices on a line with normals, tangents, both UV sets, colours and bone weights.
    Mesh* MakeFullMesh(std::uint32_t count)
    {
        Mesh* mesh = runtime.MakeMesh();
        std::vector<Vector3f> positions, normals;
        std::vector<Vector4f> tangents;
        std::vector<Vector2f> uv0, uv1;
        std::vector<ColorRGBA8> colours;
        for (std::uint32_t v = 0; v < count; ++v)
        {
            // Runs from 0 to just below 1. With 40 vertices it ends at 0.975, so x spans 3.9, a
            // little less than the 4 used for the tolerance.
            const float t = float(v) / float(count);
            positions.push_back(Vector3f(t * 4.0f - 2.0f, std::sin(t * 6.0f), 0.5f));
            normals.push_back(Vector3f::Normalize(Vector3f(t - 0.5f, 0.3f, v % 2 ? 1.0f : -1.0f)));
            // The x and z parts, 0.6 and 0.8, already give unit length. The signs of z and w
            // change at different rates, every third and every second vertex, so a mix-up of the
            // two would show.
            tangents.push_back(Vector4f(0.6f, 0.0f, v % 3 ? 0.8f : -0.8f, v % 2 ? 1.0f : -1.0f));
            uv0.push_back(Vector2f(t, 1.0f - t));
            uv1.push_back(Vector2f(t * 0.5f, 0.25f));
            colours.push_back(ColorRGBA8(std::uint8_t(v), 20, 30, 255));
        }
        mesh->SetVertices(positions.data(), count);
        mesh->SetNormals(normals.data(), count);
        mesh->SetTangents(tangents.data(), count);
        mesh->SetUV(0, uv0.data(), count);
        mesh->SetUV(1, uv1.data(), count);
        mesh->SetColors32(colours.data(), count);
        std::vector<std::uint16_t> triangles;
        // Adding 2 to the index, and not subtracting it from the count, keeps the unsigned
        // comparison right for counts below 2. Six vertices give four overlapping triangles, 12
        // indices.
        for (std::uint32_t v = 0; v + 2 < count; ++v)
            for (std::uint32_t k = 0; k < 3; ++k)
                triangles.push_back(std::uint16_t(v + k));
        mesh->SetIndices(triangles.data(), std::uint32_t(triangles.size()), 0, kPrimitiveTriangles,
                         kSetIndicesInput16Bit);
        return mesh;
    }

    ScopedMeshRuntime runtime;
};

TEST_F(MeshCompression, BoneWeightsAreStoredIn31sts)
{
    Mesh* mesh = runtime.MakeMesh();
    SetTriangleFan(*mesh, 3);
    const BoneInfluence weights[3] = {
        {{0.5f, 0.5f, 0.0f, 0.0f}, {1, 2, 0, 0}},
        {{0.25f, 0.25f, 0.25f, 0.25f}, {3, 4, 5, 6}},
        {{0.0f, 0.0f, 0.0f, 0.0f}, {7, 8, 9, 10}},
    };
    // Eleven poses cover bone indices 0 to 10, the highest one used in the weights above.
    const Matrix4x4f poses[11];
    mesh->SetBindPoses(poses, 11);
    ASSERT_TRUE(mesh->SetBoneWeights(weights, 3));
    CompressedMesh compressed;
    CompressMesh(compressed, *mesh, 1);
    // Half of 31 is 15.5, stored as 15, and the second weight takes 16 to reach 31, which ends the
    // vertex. A quarter is 7.75, stored as 7 three times. The fourth weight is not stored, being
    // the rest: 31 - 21 = 10. A vertex without any weight is stored as a full 31.
    EXPECT_EQ(Items(compressed.m_Weights), std::vector<std::uint32_t>({15, 16, 7, 7, 7, 31}));
    // The implied fourth weight still stores its bone, 6. For the vertex without weights only the
    // first bone, 7, is kept, so it comes back fully bound to that bone.
    EXPECT_EQ(Items(compressed.m_BoneIndices), std::vector<std::uint32_t>({1, 2, 3, 4, 5, 6, 7}));

    Mesh* back = runtime.MakeMesh();
    ASSERT_TRUE(DecompressMesh(compressed, *back));
    const dynamic_array<BoneInfluence>& skin = back->GetSkin();
    ASSERT_EQ(skin.size(), 3u);
    EXPECT_EQ(skin[0].weight[0], 15.0f / 31.0f);
    EXPECT_EQ(skin[0].weight[1], 16.0f / 31.0f);
    EXPECT_EQ(skin[0].weight[2], 0.0f);
    EXPECT_EQ(skin[1].weight[2], 7.0f / 31.0f);
    EXPECT_EQ(skin[1].weight[3], 10.0f / 31.0f);
    EXPECT_EQ(skin[1].boneIndex[3], 6);
    EXPECT_EQ(skin[2].weight[0], 1.0f);
    EXPECT_EQ(skin[2].boneIndex[0], 7);
    EXPECT_EQ(skin[2].boneIndex[1], 0);
}

TEST_F(MeshCompression, EveryLevelRebuildsTheMeshWithinItsQuantisation)
{
    // Position bits by level over a range of 4 (x), texture bits over a range of 1.
    const int positionBits[3] = {20, 16, 10};
    // Level 9 lies above the highest level and must behave like 3, which the clamped lookup below
    // expects.
    for (int level : {1, 2, 3, 9})
    {
        Mesh* mesh = MakeFullMesh(40);
        CompressedMesh compressed;
        CompressMesh(compressed, *mesh, level);
        EXPECT_EQ(compressed.m_Vertices.m_BitSize, positionBits[std::min(level, 3) - 1]) << level;
        // Two UV sets of two components each for 40 vertices, all in one list.
        EXPECT_EQ(compressed.m_UV.m_NumItems, 4u * 40);
        Mesh* back = runtime.MakeMesh();
        ASSERT_TRUE(DecompressMesh(compressed, *back));
        ASSERT_EQ(back->GetVertexCount(), 40u);
        EXPECT_EQ(back->GetAvailableChannels(), mesh->GetAvailableChannels());
        EXPECT_EQ(back->GetIndexBuffer().size(), mesh->GetIndexBuffer().size());
        // The bits span the whole range in 2^bits - 1 steps. At 10 bits that is 4 / 1023, about
        // 0.004, the largest error accepted.
        const float positionStep = 4.0f / float((1u << compressed.m_Vertices.m_BitSize) - 1);
        const float uvStep = 1.0f / float((1u << compressed.m_UV.m_BitSize) - 1);
        for (std::uint32_t v = 0; v < 40; ++v)
        {
            float a[4], b[4];
            ReadVertexChannelFloats(mesh->GetVertexData(), kShaderChannelVertex, v, a, 3);
            ReadVertexChannelFloats(back->GetVertexData(), kShaderChannelVertex, v, b, 3);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(a[i], b[i], positionStep) << level;
            for (int channel : {int(kShaderChannelTexCoord0), int(kShaderChannelTexCoord1)})
            {
                ReadVertexChannelFloats(mesh->GetVertexData(), channel, v, a, 2);
                ReadVertexChannelFloats(back->GetVertexData(), channel, v, b, 2);
                EXPECT_NEAR(a[0], b[0], uvStep);
                EXPECT_NEAR(a[1], b[1], uvStep);
            }
            for (int channel : {int(kShaderChannelNormal), int(kShaderChannelTangent)})
            {
                ReadVertexChannelFloats(mesh->GetVertexData(), channel, v, a, 4);
                ReadVertexChannelFloats(back->GetVertexData(), channel, v, b, 4);
                // z comes back from x and y, so its error grows as x and y are coarser.
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(a[i], b[i], 0.08f) << level << " channel " << channel;
                if (channel == kShaderChannelTangent)
                {
                    // The w part is only 1 or -1, so it must come back exactly and gets no
                    // tolerance.
                    EXPECT_EQ(a[3], b[3]);
                }
            }
        }
        ColorRGBA8 before[40], after[40];
        mesh->GetColors32(before);
        back->GetColors32(after);
        // Colours are compared byte for byte, as they must come back unchanged at every level.
        EXPECT_EQ(std::memcmp(before, after, sizeof(before)), 0);
    }
}

TEST_F(MeshCompression, NormalStraightDownRoundTrips)
{
    Mesh* mesh = runtime.MakeMesh();
    const Vector3f position(1, 2, 3), normal(0, 0, -1);
    mesh->SetVertices(&position, 1);
    mesh->SetNormals(&normal, 1);
    CompressedMesh compressed;
    CompressMesh(compressed, *mesh, 2);
    // With one normal whose x and y are both 0, the range of the packed values is zero. Unpacking
    // has to cope with that and return 0 for both.
    EXPECT_EQ(compressed.m_Normals.m_Range, 0.0f);
    // A sign of 0 stands for a negative z. With x and y at 0, z is rebuilt as exactly -1.
    EXPECT_EQ(Items(compressed.m_NormalSigns), std::vector<std::uint32_t>({0}));
    Mesh* back = runtime.MakeMesh();
    ASSERT_TRUE(DecompressMesh(compressed, *back));
    float n[3];
    ReadVertexChannelFloats(back->GetVertexData(), kShaderChannelNormal, 0, n, 3);
    EXPECT_EQ(n[0], 0.0f);
    EXPECT_EQ(n[1], 0.0f);
    EXPECT_EQ(n[2], -1.0f);
}

TEST_F(MeshCompression, SecondUVSetAloneIsDroppedWithTheError)
{
    Mesh* mesh = runtime.MakeMesh();
    SetTriangleFan(*mesh, 3);
    const Vector2f uvs[3] = {{0, 0}, {1, 0}, {0, 1}};
    mesh->SetUV(1, uvs, 3);
    LogCapture log;
    CompressedMesh compressed;
    CompressMesh(compressed, *mesh, 1);
    EXPECT_TRUE(log.Contains("Mesh compression doesn't work on Meshes wich only have a UV1 channel but no UV0 channel. "
                             "UVs will be dropped."));
    EXPECT_TRUE(compressed.m_UV.IsEmpty());
}

TEST_F(MeshCompression, DamagedRecordsAreRefusedAndLeaveNoGeometry)
{
    Mesh* source = MakeFullMesh(6);
    // The first five vertices need one weight item each and the last needs two, 15 and 16. That
    // makes seven weight items and seven bone indices, which the damage cases below rely on.
    const BoneInfluence weights[6] = {{{1, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 0, 0, 0}, {0, 0, 0, 0}},
                                      {{1, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 0, 0, 0}, {0, 0, 0, 0}},
                                      {{1, 0, 0, 0}, {0, 0, 0, 0}}, {{0.5f, 0.5f, 0, 0}, {0, 1, 0, 0}}};
    ASSERT_TRUE(source->SetBoneWeights(weights, 6));
    CompressedMesh good;
    CompressMesh(good, *source, 1);
    struct Case
    {
        const char* name;
        void (*damage)(CompressedMesh&);
    };
    const Case cases[] = {
        {"bit size above 32", [](CompressedMesh& c) { c.m_Vertices.m_BitSize = 33; }},
        {"items beyond the data", [](CompressedMesh& c) { c.m_Triangles.m_NumItems += 8; }},
        {"vertex count not whole", [](CompressedMesh& c) { c.m_Vertices.m_NumItems -= 1; }},
        {"normals of fewer vertices", [](CompressedMesh& c) { c.m_Normals.m_NumItems -= 2; }},
        {"normal signs missing", [](CompressedMesh& c) { c.m_NormalSigns.m_NumItems = 0; }},
        {"tangent signs short", [](CompressedMesh& c) { c.m_TangentSigns.m_NumItems -= 1; }},
        {"texture coordinates short", [](CompressedMesh& c) { c.m_UV.m_NumItems = 3; }},
        {"colours of fewer vertices", [](CompressedMesh& c) { c.m_Colors.m_NumItems = 2; }},
        {"bind poses not whole", [](CompressedMesh& c) {
             // Five values cannot form a 4x4 matrix. At bit size 0 the items take up no data, so
             // the record is not refused for being too short instead.
             c.m_BindPoses.m_NumItems = 5;
             c.m_BindPoses.m_BitSize = 0;
         }},
        {"weights walk past the last vertex", [](CompressedMesh& c) {
             // Each 31 completes a vertex, so seven of them describe a seventh vertex where the
             // mesh has six.
             const std::uint32_t items[7] = {31, 31, 31, 31, 31, 31, 31};
             const std::uint32_t bones[7] = {};
             c.m_Weights.PackInts(items, 7);
             c.m_BoneIndices.PackInts(bones, 7);
         }},
        {"weights short of the vertices", [](CompressedMesh& c) {
             // Two full weights finish only two of the six vertices.
             const std::uint32_t items[2] = {31, 31};
             c.m_Weights.PackInts(items, 2);
             c.m_BoneIndices.PackInts(items, 2);
         }},
        {"bone indices run out", [](CompressedMesh& c) { c.m_BoneIndices.m_NumItems -= 1; }},
        {"weight item above 31", [](CompressedMesh& c) {
             const std::uint32_t items[6] = {40, 31, 31, 31, 31, 31};
             c.m_Weights.PackInts(items, 6);
         }},
    };
    for (const Case& c : cases)
    {
        CompressedMesh damaged = good;
        c.damage(damaged);
        // The mesh starts with geometry of its own, so the zero counts below show that a refusal
        // clears it and does not simply leave it alone.
        Mesh* mesh = MakeFullMesh(6);
        LogCapture log;
        EXPECT_FALSE(DecompressMesh(damaged, *mesh)) << c.name;
        EXPECT_TRUE(log.Contains("Compressed mesh data of")) << c.name;
        EXPECT_EQ(mesh->GetVertexCount(), 0u) << c.name;
        EXPECT_EQ(mesh->GetIndexCount(), 0u) << c.name;
        EXPECT_TRUE(mesh->GetSkin().empty()) << c.name;
    }
    Mesh* mesh = runtime.MakeMesh();
    // The undamaged record still unpacks, so the refusals above came from the damage and not from
    // the source.
    EXPECT_TRUE(DecompressMesh(good, *mesh));
    EXPECT_EQ(mesh->GetSkin().size(), 6u);
}
} // namespace
