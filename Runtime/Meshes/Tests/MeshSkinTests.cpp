/*
 * Exercises the bone weights of a mesh and what is derived from them: the split of channels over
 * vertex streams, the one- and two-bone forms, the highest bone index and the box each bone moves.
 * Every test makes a fresh mesh through the fixture's runtime and sets vertices before weights,
 * because SetBoneWeights compares its count with the vertex count. Several tests read a derived
 * value, change an input such as the vertex count or the bind poses, and read again, so a result
 * kept from the old input would fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"

namespace
{
class MeshSkin : public testing::Test
{
protected:
    // Built anew for every test and torn down after it; its destructor deletes the meshes, so the
    // tests never delete them.
    ScopedMeshRuntime runtime;
};

TEST_F(MeshSkin, WeightsOfAnotherCountAreRefused)
{
    Mesh* mesh = runtime.MakeMesh();
    SetTriangleFan(*mesh, 4);
    // Three records against four vertices: the call must fail, log the message and leave the skin
    // as empty as before.
    const BoneInfluence weights[3] = {};
    LogCapture log;
    EXPECT_FALSE(mesh->SetBoneWeights(weights, 3));
    EXPECT_TRUE(log.Contains("Mesh.boneWeights is out of bounds. The supplied array needs to be the same size as the "
                             "Mesh.vertices array."));
    EXPECT_TRUE(mesh->GetSkin().empty());
}

TEST_F(MeshSkin, WeightsMoveColoursAndUVsIntoTheSecondStreamAndBack)
{
    Mesh* mesh = runtime.MakeMesh();
    SetTriangleFan(*mesh, 3);
    const Vector3f normals[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    const Vector2f uvs[3] = {{0, 0}, {1, 0}, {0, 1}};
    const ColorRGBA8 colours[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    mesh->SetNormals(normals, 3);
    mesh->SetUV(0, uvs, 3);
    mesh->SetColors32(colours, 3);
    // Looks the channel up again on each call, since setting or removing weights rearranges the
    // streams.
    auto streamOf = [&](int channel) { return int(mesh->GetVertexData().GetChannel(channel).stream); };
    EXPECT_EQ(streamOf(kShaderChannelColor), 0);
    const BoneInfluence weights[3] = {{{1, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 0, 0, 0}, {0, 0, 0, 0}},
                                      {{1, 0, 0, 0}, {0, 0, 0, 0}}};
    ASSERT_TRUE(mesh->SetBoneWeights(weights, 3));
    EXPECT_EQ(streamOf(kShaderChannelVertex), 0);
    EXPECT_EQ(streamOf(kShaderChannelNormal), 0);
    EXPECT_EQ(streamOf(kShaderChannelColor), 1);
    EXPECT_EQ(streamOf(kShaderChannelTexCoord0), 1);
    // The move between streams must carry the values along: the third colour still has 11 in b.
    ColorRGBA8 back[3];
    mesh->GetColors32(back);
    EXPECT_EQ(back[2].b, 11);
    // Null with a count of 0 is accepted although the mesh has three vertices. It removes the
    // skin, the colours and UVs return to stream 0, and stream 1 ends with stride 0.
    ASSERT_TRUE(mesh->SetBoneWeights(nullptr, 0));
    EXPECT_TRUE(mesh->GetSkin().empty());
    EXPECT_EQ(streamOf(kShaderChannelColor), 0);
    EXPECT_EQ(streamOf(kShaderChannelTexCoord0), 0);
    EXPECT_EQ(mesh->GetVertexData().GetStream(1).stride, 0u);
}

TEST_F(MeshSkin, ReducedWeightFormsAndTheHighestBone)
{
    Mesh* mesh = runtime.MakeMesh();
    SetTriangleFan(*mesh, 3);
    // Without a skin there is no reduced form to hand out, and the highest bone reads 0.
    EXPECT_EQ(mesh->GetSkinWeights(1), nullptr);
    EXPECT_EQ(mesh->GetMaxBoneIndex(), 0);
    // Vertex 0 has bone 7 in a slot of weight 0, and vertex 1 has its weight in the last two slots
    // only; both cases are checked below.
    const BoneInfluence weights[3] = {{{0.5f, 0.25f, 0.25f, 0}, {3, 1, 2, 7}},
                                      {{0, 0, 0.5f, 0.5f}, {4, 5, 0, 0}},
                                      {{1, 0, 0, 0}, {2, 0, 0, 0}}};
    ASSERT_TRUE(mesh->SetBoneWeights(weights, 3));
    // Only one, two and four bones have a form. Three gives null, and four gives the skin's own
    // array, not a copy.
    EXPECT_EQ(mesh->GetSkinWeights(3), nullptr);
    EXPECT_EQ(mesh->GetSkinWeights(4), mesh->GetSkin().data());
    const std::int32_t* one = static_cast<const std::int32_t*>(mesh->GetSkinWeights(1));
    EXPECT_EQ(one[0], 3);
    EXPECT_EQ(one[2], 2);
    const TwoBoneInfluence* two = static_cast<const TwoBoneInfluence*>(mesh->GetSkinWeights(2));
    // The two kept weights are rescaled to add up to 1: 0.5 / (0.5 + 0.25) = 2/3 and 0.25 / 0.75 =
    // 1/3.
    EXPECT_FLOAT_EQ(two[0].weight0, 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(two[0].weight1, 1.0f / 3.0f);
    EXPECT_EQ(two[0].boneIndex1, 1);
    // Both strongest weights 0 would divide by zero: the first bone takes the vertex.
    EXPECT_EQ(two[1].weight0, 1.0f);
    EXPECT_EQ(two[1].weight1, 0.0f);
    // A slot counts whatever its weight.
    EXPECT_EQ(mesh->GetMaxBoneIndex(), 7);
    // A negative index matches no bone count: the skinning refuses the skin instead of reading
    // before the bone matrices.
    const BoneInfluence negative[3] = {{{1, 0, 0, 0}, {0, 0, 0, 0}}, {{0, 0, 0, 0}, {0, 0, -1, 0}}, {{1, 0, 0, 0}, {2, 0, 0, 0}}};
    ASSERT_TRUE(mesh->SetBoneWeights(negative, 3));
    EXPECT_EQ(mesh->GetMaxBoneIndex(), std::numeric_limits<std::int32_t>::max());
}

// New vertices get empty weights; the reduced forms and the highest bone follow the new count
// instead of keeping the old vertices' records.
TEST_F(MeshSkin, ReducedWeightFormsFollowAChangeOfVertexCount)
{
    Mesh* mesh = runtime.MakeMesh();
    SetTriangleFan(*mesh, 3);
    const BoneInfluence three[3] = {{{1, 0, 0, 0}, {1, 0, 0, 0}}, {{1, 0, 0, 0}, {2, 0, 0, 0}},
                                    {{1, 0, 0, 0}, {3, 0, 0, 0}}};
    ASSERT_TRUE(mesh->SetBoneWeights(three, 3));
    // Asking for both forms now makes them exist for three vertices, so stale records would be
    // noticed after the count changes.
    ASSERT_NE(mesh->GetSkinWeights(1), nullptr);
    ASSERT_NE(mesh->GetSkinWeights(2), nullptr);
    const Vector3f five[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
    mesh->SetVertices(five, 5);
    ASSERT_EQ(mesh->GetSkin().size(), 5u);
    const std::int32_t* one = static_cast<const std::int32_t*>(mesh->GetSkinWeights(1));
    EXPECT_EQ(one[2], 3);
    // Vertices 3 and 4 are new. Their empty weights give bone 0, and in the two-bone form the
    // first bone takes the full weight of 1.
    EXPECT_EQ(one[4], 0);
    const TwoBoneInfluence* two = static_cast<const TwoBoneInfluence*>(mesh->GetSkinWeights(2));
    EXPECT_EQ(two[2].boneIndex0, 3);
    EXPECT_EQ(two[4].boneIndex0, 0);
    EXPECT_EQ(two[4].weight0, 1.0f);

    BoneInfluence weights[5] = {};
    // Only the last vertex names bone 9, so cutting the mesh to three vertices must bring the
    // highest bone from 9 back to 0.
    weights[4].boneIndex[0] = 9;
    ASSERT_TRUE(mesh->SetBoneWeights(weights, 5));
    EXPECT_EQ(mesh->GetMaxBoneIndex(), 9);
    mesh->SetVertices(five, 3);
    EXPECT_EQ(mesh->GetMaxBoneIndex(), 0);
}

TEST_F(MeshSkin, BoneBoundsCoverWhatEachBoneMoves)
{
    Mesh* mesh = runtime.MakeMesh();
    const Vector3f positions[3] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
    mesh->SetVertices(positions, 3);
    Matrix4x4f poses[3];
    poses[0].SetIdentity();
    poses[1].SetTranslate(Vector3f(10, 0, 0));
    poses[2].SetIdentity();
    mesh->SetBindPoses(poses, 3);
    // Bone 0 moves vertices 0 and 1, bone 1 moves vertices 1 and 2. Under its pose bone 1 sees
    // (10, 2, 0) and (10, 0, 3), hence the box from (10, 0, 0) to (10, 2, 3). A weight of 0.5
    // counts a vertex in full; it does not pull the point inwards.
    const BoneInfluence weights[3] = {{{1, 0, 0, 0}, {0, 2, 0, 0}},
                                      {{0.5f, 0.5f, 0, 0}, {0, 1, 0, 0}},
                                      {{1, 0, 0, 0}, {1, 0, 0, 0}}};
    ASSERT_TRUE(mesh->SetBoneWeights(weights, 3));
    const dynamic_array<MinMaxBounds>& bounds = mesh->GetBoneBounds();
    ASSERT_EQ(bounds.size(), 3u);
    EXPECT_EQ(bounds[0].GetMin(), Vector3f(0, 0, 0));
    EXPECT_EQ(bounds[0].GetMax(), Vector3f(1, 2, 0));
    EXPECT_EQ(bounds[1].GetMin(), Vector3f(10, 0, 0));
    EXPECT_EQ(bounds[1].GetMax(), Vector3f(10, 2, 3));
    // Bone 2 only has a zero weight: its box stays empty.
    EXPECT_FALSE(bounds[2].IsValid());

}

// Bone boxes are cached by bind-pose count; new poses of the same count must still move them.
TEST_F(MeshSkin, BoneBoundsFollowNewBindPosesOfTheSameCount)
{
    Mesh* mesh = runtime.MakeMesh();
    const Vector3f positions[1] = {{1, 0, 0}};
    mesh->SetVertices(positions, 1);
    Matrix4x4f pose;
    pose.SetIdentity();
    mesh->SetBindPoses(&pose, 1);
    const BoneInfluence weights[1] = {{{1, 0, 0, 0}, {0, 0, 0, 0}}};
    ASSERT_TRUE(mesh->SetBoneWeights(weights, 1));
    // This first read fills the cache under the identity pose; without it the second read would
    // prove nothing.
    ASSERT_EQ(mesh->GetBoneBounds()[0].GetMin(), Vector3f(1, 0, 0));
    pose.SetTranslate(Vector3f(0, 5, 0));
    mesh->SetBindPoses(&pose, 1);
    EXPECT_EQ(mesh->GetBoneBounds()[0].GetMin(), Vector3f(1, 5, 0));
}

// A blend shape moves the vertex inside a box; under a bind pose turned 45 degrees around z the
// box's two extreme corners land on x = 0 while the other two reach x = -0.71 and 0.71.
TEST_F(MeshSkin, BoneBoundsWithBlendShapesHoldEveryCornerOfTheVertexBox)
{
    Mesh* mesh = runtime.MakeMesh();
    const Vector3f origin(0, 0, 0);
    mesh->SetVertices(&origin, 1);
    Matrix4x4f turn;
    turn.SetIdentity();
    // Sine and cosine of 45 degrees, about 0.707.
    const float c = std::sqrt(0.5f);
    turn.Get(0, 0) = c;
    turn.Get(0, 1) = -c;
    turn.Get(1, 0) = c;
    turn.Get(1, 1) = c;
    mesh->SetBindPoses(&turn, 1);
    const BoneInfluence weight = {{1, 0, 0, 0}, {0, 0, 0, 0}};
    ASSERT_TRUE(mesh->SetBoneWeights(&weight, 1));
    // The delta goes straight into the vertex list, before the boxes are first asked for. The
    // vertex can now be anywhere between (0, 0, 0) and (1, 1, 0).
    mesh->GetBlendShapes().vertices.push_back({Vector3f(1, 1, 0), Vector3f(0, 0, 0), Vector3f(0, 0, 0), 0});
    const dynamic_array<MinMaxBounds>& bounds = mesh->GetBoneBounds();
    ASSERT_EQ(bounds.size(), 1u);
    // Corner (0, 1, 0) lands on (-c, c, 0) and (1, 0, 0) on (c, c, 0), while (1, 1, 0) lands on
    // (0, 2c, 0). Turning only the minimum and maximum corners would give a box of no width in x.
    EXPECT_NEAR(bounds[0].GetMin().x, -c, 1e-6f);
    EXPECT_NEAR(bounds[0].GetMax().x, c, 1e-6f);
    EXPECT_NEAR(bounds[0].GetMin().y, 0.0f, 1e-6f);
    EXPECT_NEAR(bounds[0].GetMax().y, 2 * c, 1e-6f);
}
} // namespace
