/*
 * Checks how DrawMeshRendererBatch chooses between static batches, dynamic batches and single
 * draws. The tests build real meshes and renderers on a recording device, hand over entries made
 * by the fixture, and compare the device calls that come out. Counts show which path was taken,
 * and the recorded arguments show that the right ranges, matrices and bindings were used. The
 * setting that permits dynamic batching is a global that the fixture resets for each test.
 */
#include <gtest/gtest.h>

#include "Runtime/Meshes/Renderers/MeshRendererBatching.h"
#include "Runtime/Meshes/Renderers/Tests/MeshRendererTestSupport.h"

namespace
{
// Lives outside the fixture because the query is installed as a plain function, which has no
// access to fixture members.
bool gDynamicBatching = true;
bool DynamicBatchingSetting()
{
    return gDynamicBatching;
}

class MeshRendererBatching : public testing::Test
{
protected:
    MeshRendererBatching()
    {
        // Reset for each test, since a test may leave the flag off and the global outlives the
        // fixture.
        gDynamicBatching = true;
        SetDynamicBatchingQuery(&DynamicBatchingSetting);
        channels.Bind(kShaderChannelVertex, kShaderChannelVertex);
    }
    // The query is removed in the destructor body, before the runtime member is torn down.
    ~MeshRendererBatching() override { SetDynamicBatchingQuery(nullptr); }

    DrawBatchEntry Entry(GameObject& gameObject, int subset, float x, std::uint32_t transformType = 0)
    {
        DrawBatchEntry entry;
        // The x translation marks the entry, so a test can recognise in the recorded matrices
        // whose transform was used.
        entry.worldMatrix.SetTranslate(Vector3f(x, 0.0f, 0.0f));
        entry.renderer = ComponentOf<MeshRenderer>(gameObject);
        entry.subsetIndex = subset;
        entry.transformType = transformType;
        return entry;
    }
    int Count(const char* name) const { return runtime.device.CountCalls(name); }

    ScopedMeshRendererRuntime runtime;
    ChannelBinding channels;
};

TEST_F(MeshRendererBatching, RenderersOfOneCombinedMeshDrawAsOneStaticBatch)
{
    Mesh* combined = runtime.MakeMesh("Combined");
    // One, two and one triangles give 3, 6 and 3 indices. At two bytes an index, sub-mesh 1 starts
    // at byte 6 and sub-mesh 2 at byte 6 + 12 = 18, the offsets expected below.
    FillQuadMesh(*combined, {1, 2, 1});
    std::vector<DrawBatchEntry> entries;
    for (int i = 0; i < 2; ++i)
    {
        GameObject* part = runtime.MakeMeshObject("Part", combined);
        MeshRenderer* renderer = ComponentOf<MeshRenderer>(*part);
        renderer->SetMaterialCount(1);
        // Material slot 0 of each part stands for sub-mesh 1 + i, the same number its entry
        // carries.
        renderer->SetSubsetIndex(0, 1 + i);
        entries.push_back(Entry(*part, 1 + i, 5.0f + float(i)));
    }
    // Drops calls recorded during set-up, so the counts below belong to the draw alone.
    runtime.device.ClearCalls();
    DrawMeshRendererBatch(entries.data(), int(entries.size()), channels);
    EXPECT_EQ(Count("BeginStaticBatching"), 1);
    // Sub-mesh 1 (6 indices from byte 6) and sub-mesh 2 (3 indices from byte 18).
    EXPECT_EQ(CallsContaining(runtime.device, "StaticBatchMesh"),
              (std::vector<std::string>{"StaticBatchMesh(0, 4, ptr, 6, 6)", "StaticBatchMesh(0, 3, ptr, 18, 3)"}));
    const std::vector<std::string> ends = CallsContaining(runtime.device, "EndStaticBatching");
    // Stops the test here if the call is missing, because the next check reads the first element.
    ASSERT_EQ(ends.size(), 1u);
    // The first entry's world matrix: translation 5.
    EXPECT_NE(ends[0].find("5 0 0 1]"), std::string::npos) << ends[0];
    EXPECT_EQ(Count("InsertCPUFence"), 1);
    EXPECT_EQ(Count("BeginDynamicBatching"), 0);

    // Another transform type ends the run: each is drawn alone.
    entries[1].transformType = 1;
    runtime.device.ClearCalls();
    DrawMeshRendererBatch(entries.data(), int(entries.size()), channels);
    EXPECT_EQ(Count("BeginStaticBatching"), 0);
    // Two runs of one entry each, hence two ordinary draws.
    EXPECT_EQ(CallsContaining(runtime.device, "VBO::DrawVBO").size(), 2u);
}

TEST_F(MeshRendererBatching, DynamicBatchLimitsPerMesh)
{
    // CanDynamicBatch takes the vertex count as an argument, so one four-vertex quad can stand in
    // for all the sizes.
    Mesh* mesh = runtime.MakeMesh();
    FillQuadMesh(*mesh);
    struct Case
    {
        const char* name;
        std::uint32_t vertices;
        std::uint32_t channelMask;
        bool batches;
    };
    // Two limits are told apart. 301 vertices fail with a single channel, so the vertex count has
    // its own limit of 300. At 300 vertices, three channels (900 values) pass and four (1200)
    // fail, so the product is limited too.
    const Case cases[] = {
        {"301 vertices", 301, kVertexBit, false},
        {"300 vertices x 3 channels", 300, kVertexBit | kNormalBit | kUV0Bit, true},
        {"300 vertices x 4 channels", 300, kVertexBit | kNormalBit | kUV0Bit | kColorBit, false},
        {"small", 4, kVertexBit, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanDynamicBatch(*mesh, c.channelMask, c.vertices), c.batches) << c.name;
    mesh->SetStreamCompression(1);
    EXPECT_FALSE(CanDynamicBatch(*mesh, kVertexBit, 4)) << "stream-compressed";
    // Compression is switched off again so that the missing indices are the sole reason for the
    // next refusal.
    mesh->SetStreamCompression(0);
    mesh->SetIndices(nullptr, 0, 0, kPrimitiveTriangles, 0);
    EXPECT_FALSE(CanDynamicBatch(*mesh, kVertexBit, 4)) << "no indices";
}

TEST_F(MeshRendererBatching, SmallMeshesBatchDynamicallyUnlessTheBuildForbidsIt)
{
    Mesh* mesh = runtime.MakeMesh();
    FillQuadMesh(*mesh);
    GameObject* a = runtime.MakeMeshObject("A", mesh);
    GameObject* b = runtime.MakeMeshObject("B", mesh);
    // Both entries share mesh, sub-mesh and transform type, so nothing but the setting decides
    // whether they batch.
    const DrawBatchEntry entries[2] = {Entry(*a, 0, 1.0f, kUniformScaleTransform),
                                       Entry(*b, 0, 2.0f, kUniformScaleTransform)};
    runtime.device.ClearCalls();
    DrawMeshRendererBatch(entries, 2, channels);
    EXPECT_EQ(CallsContaining(runtime.device, "BeginDynamicBatching").size(), 1u);
    const std::vector<std::string> begins = CallsContaining(runtime.device, "BeginDynamicBatching");
    // Eight vertices and twelve indices of triangles, position only.
    EXPECT_NE(begins[0].find(", 1, 8, 12, 0)"), std::string::npos) << begins[0];
    // One call for each renderer; the announced 8 vertices and 12 indices are twice the quad's 4
    // and 6.
    EXPECT_EQ(Count("DynamicBatchMesh"), 2);
    // The uniform scale is baked in: the batch draws as non-uniformly scaled.
    EXPECT_EQ(CallsContaining(runtime.device, "EndDynamicBatching"),
              (std::vector<std::string>{"EndDynamicBatching(2)"}));

    // The same entries are drawn again with the setting off, so any difference in the calls comes
    // from the setting.
    gDynamicBatching = false;
    runtime.device.ClearCalls();
    DrawMeshRendererBatch(entries, 2, channels);
    EXPECT_EQ(Count("BeginDynamicBatching"), 0);
    EXPECT_EQ(CallsContaining(runtime.device, "VBO::DrawVBO").size(), 2u);
    // Outside a batch, each renderer has to set its own world matrix before drawing.
    EXPECT_EQ(Count("SetWorldMatrixAndType"), 2);
}

// A draw the batcher sends alone reaches the renderer with the pass's channel binding.
TEST_F(MeshRendererBatching, ASingleDrawKeepsThePassBinding)
{
    Mesh* mesh = runtime.MakeMesh();
    FillQuadMesh(*mesh);
    GameObject* a = runtime.MakeMeshObject("A", mesh);
    ChannelBinding pass;
    pass.Bind(kShaderChannelVertex, kShaderChannelVertex);
    // Pairs two different channels on purpose: a draw that fell back to a position-only binding
    // would not match the expected text.
    pass.Bind(kShaderChannelColor, kShaderChannelTexCoord1);
    std::string expected;
    // The expected text is made by the recorder's own formatting, so the test does not depend on
    // how a binding is printed.
    GfxRecording::AppendArgument(expected, pass);
    runtime.device.ClearCalls();
    {
        DrawBatcher batcher;
        batcher.Add(*ComponentOf<MeshRenderer>(*a), 0, pass, Matrix4x4f::identity, 0);
        // A single queued entry has no partner to batch with, which takes it down the lone-draw
        // path.
        batcher.Flush();
    }
    const std::vector<std::string> draws = CallsContaining(runtime.device, "VBO::DrawVBO");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_NE(draws[0].find(expected), std::string::npos) << draws[0] << " / " << expected;
    // The colour the pass asks for was added to the mesh for the upload.
    EXPECT_TRUE(mesh->GetVertexData().HasChannel(kShaderChannelColor));
}

TEST_F(MeshRendererBatching, EntriesWithoutAMeshAreDropped)
{
    Mesh* mesh = runtime.MakeMesh();
    FillQuadMesh(*mesh);
    GameObject* a = runtime.MakeMeshObject("A", mesh);
    GameObject* none = runtime.MakeMeshObject("None", nullptr);
    // The empty entries stand on both sides of the drawable one, so dropping is tested at the
    // start and at the end of the list.
    const DrawBatchEntry entries[3] = {Entry(*none, 0, 0.0f), Entry(*a, 0, 1.0f), Entry(*none, 0, 2.0f)};
    runtime.device.ClearCalls();
    DrawMeshRendererBatch(entries, 3, channels);
    // A run of one cannot batch: the one mesh is drawn alone.
    EXPECT_EQ(Count("BeginDynamicBatching"), 0);
    EXPECT_EQ(Count("DynamicBatchMesh"), 0);
    EXPECT_EQ(CallsContaining(runtime.device, "VBO::DrawVBO").size(), 1u);
}
} // namespace
