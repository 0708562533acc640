// Renderers made by script draw calls: where they are listed, what they draw, how their inputs are
// repaired and copied, and that their pooled memory comes back.
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/IntermediateRenderer.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// Every test runs against a fresh scene and must leave no live mesh renderer behind. The count is
// taken after the scene is destroyed, so renderers still in the scene-wide list may be left for
// Destroy to release.
class IntermediateRendererTest : public ::testing::Test
{
protected:
    void SetUp() override { CullingScene::Create(); }
    void TearDown() override
    {
        // The hook outlives a single test, so it is cleared here; otherwise a later test would be
        // handed this test's camera list.
        SetCameraIntermediateListHook(nullptr);
        CullingScene::Destroy();
        EXPECT_EQ(CountLiveMeshIntermediateRenderers(), 0);
    }

    // Sub-mesh 0 comes from the fan over four vertices and sub-mesh 1 is one triangle over the
    // first three. The count is raised to 2 before the indices are set, because sub-mesh 1 has to
    // exist by then.
    Mesh* TwoSubMeshes()
    {
        Mesh* mesh = runtime.MakeMesh();
        SetTriangleFan(*mesh, 4);
        mesh->SetSubMeshCount(2);
        const std::uint16_t triangle[] = {0, 1, 2};
        mesh->SetIndices(triangle, 3, 1, 0, kSetIndicesInput16Bit);
        return mesh;
    }
    // Counts recorded calls with "Draw" in their name, so state changes don't count. The total
    // covers everything since the last ClearCalls, which is why callers clear just before
    // rendering.
    int Draws()
    {
        int draws = 0;
        for (const RecordedGfxCall& call : runtime.device.Calls())
            if (std::strstr(call.name, "Draw") != nullptr)
                ++draws;
        return draws;
    }
    static Matrix4x4f At(const Vector3f& position)
    {
        Matrix4x4f matrix;
        matrix.SetTranslate(position);
        return matrix;
    }

    // As a member it is built before SetUp and destroyed after TearDown, so meshes and the
    // recording device outlast the scene that uses them.
    ScopedMeshRuntime runtime;
};
} // namespace

TEST_F(IntermediateRendererTest, ADrawWithoutACameraJoinsTheSceneWideListWithFixedBoundsUntilTheFrameEnds)
{
    CullingScene* scene = CullingScene::Get();
    Mesh* mesh = TwoSubMeshes();
    // An out-of-range layer or sub-mesh is replaced by 0 rather than refused. Layer 5 gives the
    // mask 1 << 5 = 32, while layer 40 becomes 0 and gives the mask 1.
    const struct
    {
        const char* name;
        int layer;
        int subMesh;
        int expectedLayer;
        int expectedSubMesh;
    } cases[] = {{"in range", 5, 1, 5, 1}, {"layer 40 is 0", 40, 1, 0, 1}, {"sub-mesh 7 of 2 is 0", 3, 7, 3, 0},
                 {"negative sub-mesh is 0", -1, -2, 0, 0}};
    for (const auto& c : cases)
    {
        MeshIntermediateRenderer* renderer = AddMeshIntermediateRenderer(
            At(Vector3f(10.0f, 0.0f, 0.0f)), mesh, PPtr<Material>(77), c.layer, false, true, c.subMesh, nullptr);
        ASSERT_NE(renderer, nullptr) << c.name;
        EXPECT_EQ(renderer->GetLayer(), c.expectedLayer) << c.name;
        EXPECT_EQ(renderer->GetLayerMask(), 1u << c.expectedLayer) << c.name;
        EXPECT_EQ(renderer->GetSubMeshIndex(), c.expectedSubMesh) << c.name;
    }
    IntermediateRendererList& list = scene->GetSceneIntermediates();
    // One entry per case, in the order added: entry 0 is the "in range" renderer and entry 1 the
    // one that asked for layer 40.
    ASSERT_EQ(list.Count(), 4);
    auto* first = static_cast<MeshIntermediateRenderer*>(list.GetEntries()[0].renderable);
    // The list entry holds the repaired layer too, not the 40 that was passed in.
    EXPECT_EQ(list.GetEntries()[1].layer, 0);
    EXPECT_EQ(list.GetEntries()[0].staticObjectIndex, -1);
    EXPECT_EQ(first->GetRendererType(), 9);
    EXPECT_EQ(first->GetMaterialCount(), 1);
    EXPECT_EQ(first->GetMaterial(3).GetInstanceID(), 77) << "one material for every index";
    EXPECT_FALSE(first->GetCastShadows());
    EXPECT_TRUE(first->IsVisibleInScene()) << "visible from the start";
    EXPECT_FALSE(first->IsTransformInfoDirty() || first->IsBoundsDirty());
    const AABB& bounds = list.GetBounds()[0];
    // The matrix only translates, so the centre moves by 10 along x while the extent stays that of
    // the mesh.
    EXPECT_EQ(bounds.m_Center, mesh->GetBounds().m_Center + Vector3f(10.0f, 0.0f, 0.0f));
    EXPECT_EQ(bounds.m_Extent, mesh->GetBounds().m_Extent);
    EXPECT_EQ(first->GetInverseUniformScale(), 1.0f);

    // Drawing ignores the subset asked for: the renderer draws its own sub-mesh.
    runtime.device.ClearCalls();
    // Subset 5 does not exist in a mesh of two sub-meshes, yet one draw is recorded, because this
    // renderer was made for sub-mesh 1.
    first->Render(5);
    EXPECT_EQ(Draws(), 1);

    // Clearing from an index keeps the head; the frame's end clears the rest.
    list.Clear(2);
    // Entries 0 and 1 stay, and the renderers of entries 2 and 3 are destroyed with their entries,
    // so the live count falls from 4 to 2.
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(CountLiveMeshIntermediateRenderers(), 2);
    scene->ClearSceneIntermediates();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(CountLiveMeshIntermediateRenderers(), 0);
}

TEST_F(IntermediateRendererTest, ADeletedMeshLeavesTheRendererListedButDrawingNothing)
{
    Mesh* mesh = TwoSubMeshes();
    MeshIntermediateRenderer* renderer =
        AddMeshIntermediateRenderer(At(Vector3f(0.0f, 0.0f, 0.0f)), mesh, PPtr<Material>(), 0, true, true, 0, nullptr);
    // There is no sub-mesh count to check the index against, so 4 passes through unchanged, and
    // the bounds have no extent.
    MeshIntermediateRenderer* meshless = AddMeshIntermediateRenderer(At(Vector3f(0.0f, 0.0f, 0.0f)), nullptr,
                                                                     PPtr<Material>(), 0, true, true, 4, nullptr);
    EXPECT_EQ(meshless->GetSubMeshIndex(), 4) << "without a mesh the index is kept";
    EXPECT_EQ(meshless->GetWorldBounds().m_Extent, Vector3f(0.0f, 0.0f, 0.0f));
    DeleteObject(mesh);
    // The renderer must notice the deletion by itself and report null; a kept raw pointer would
    // dangle in the Render call below.
    EXPECT_EQ(renderer->GetMesh(), nullptr);
    runtime.device.ClearCalls();
    renderer->Render(0);
    meshless->Render(0);
    EXPECT_EQ(Draws(), 0);
    // Losing the mesh does not unlist a renderer. Both entries stay until the scene is destroyed
    // in TearDown.
    EXPECT_EQ(CullingScene::Get()->GetSceneIntermediates().Count(), 2);
}

TEST_F(IntermediateRendererTest, APropertyBlockIsCopiedAndHashedAndHandedToTheDevice)
{
    Mesh* mesh = TwoSubMeshes();
    MeshIntermediateRenderer* renderer =
        AddMeshIntermediateRenderer(At(Vector3f(0.0f, 0.0f, 0.0f)), mesh, PPtr<Material>(), 0, true, true, 0, nullptr);
    EXPECT_EQ(renderer->GetPropertiesHash(), 0u) << "no block hashes to 0";
    MaterialPropertyBlock block;
    block.AddFloat(FastPropertyName("_Glow"), 2.0f);
    renderer->SetPropertyBlock(block);
    const std::uint32_t hash = renderer->GetPropertiesHash();
    EXPECT_NE(hash, 0u);
    // The same block is emptied and refilled with 9 after the hand-over. The renderer must still
    // answer 2 with an unchanged hash, which holds only if it took its own copy.
    block.Clear();
    block.AddFloat(FastPropertyName("_Glow"), 9.0f);
    ASSERT_NE(renderer->GetCustomProperties(), nullptr);
    EXPECT_EQ(*renderer->GetCustomProperties()->GetFloat(FastPropertyName("_Glow")), 2.0f)
        << "the caller's later changes do not reach the renderer";
    EXPECT_EQ(renderer->GetPropertiesHash(), hash);

    runtime.device.ClearCalls();
    renderer->Render(0);
    // The block has to reach the device ahead of the draw that uses it, so it is expected as the
    // first recorded call.
    const std::vector<RecordedGfxCall> calls = runtime.device.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_STREQ(calls.front().name, "SetMaterialPropertyBlock");
    ASSERT_NE(runtime.device.GetMaterialPropertyBlock().GetFloat(FastPropertyName("_Glow")), nullptr);
    EXPECT_EQ(*runtime.device.GetMaterialPropertyBlock().GetFloat(FastPropertyName("_Glow")), 2.0f);
}

TEST_F(IntermediateRendererTest, APoolReleasedWhileCameraListsHoldRenderersWaitsForTheLastOne)
{
    // The hook's lambda captures nothing, so the list it returns must have static storage. The
    // list therefore outlives the test and has to be emptied before the end.
    static IntermediateRendererList cameraList;
    SetCameraIntermediateListHook([](Camera&) { return &cameraList; });
    // The hook ignores its argument. Passing a non-null camera is what sends the renderer to the
    // hook's list instead of the scene-wide one.
    Camera* someCamera = reinterpret_cast<Camera*>(&cameraList);
    AddMeshIntermediateRenderer(At(Vector3f(0.0f, 0.0f, 0.0f)), nullptr, PPtr<Material>(), 0, true, true, 0, someCamera);
    EXPECT_EQ(cameraList.Count(), 1);
    EXPECT_EQ(CullingScene::Get()->GetSceneIntermediates().Count(), 0);
    // The scene goes first (class clean-up); the camera's renderer still returns to a live pool.
    CullingScene::Destroy();
    // Destroying the scene leaves the camera's renderer alive, so its pool must stay until that
    // renderer is returned by the Clear below.
    EXPECT_EQ(CountLiveMeshIntermediateRenderers(), 1);
    EXPECT_EQ(AddMeshIntermediateRenderer(At(Vector3f()), nullptr, PPtr<Material>(), 0, true, true, 0, nullptr),
              nullptr)
        << "no scene, no scene-wide list";
    cameraList.Clear();
    EXPECT_EQ(CountLiveMeshIntermediateRenderers(), 0);
    // TearDown destroys the scene again, so one is put back for it.
    CullingScene::Create();
}

namespace
{
// The material side of the overrides, as calls.
class RecordingTarget : public CustomPropertyTarget
{
public:
    void SetFloat(FastPropertyName name, float value) override
    {
        // std::to_string prints a float with six decimals, which is why the expected strings read
        // "2.000000".
        calls.push_back("float " + std::to_string(name.index) + " " + std::to_string(value));
    }
    void SetColor(FastPropertyName name, const ColorRGBA& value) override
    {
        // Alpha alone is recorded; it is enough to tell that the right colour arrived.
        calls.push_back("color " + std::to_string(name.index) + " " + std::to_string(value.a));
    }
    void SetMatrix(FastPropertyName name, const Matrix4x4f& value) override
    {
        // Element 12 holds the x translation, so a matrix translated by 7 along x is recorded as
        // 7.
        calls.push_back("matrix " + std::to_string(name.index) + " " + std::to_string(value[12]));
    }
    std::vector<std::string> calls;
};
} // namespace

TEST_F(IntermediateRendererTest, OverridesReachTheMaterialOnlyForNamesTheSubshaderUsesAndKnownShapes)
{
    MeshIntermediateRenderer* renderer =
        AddMeshIntermediateRenderer(At(Vector3f()), nullptr, PPtr<Material>(), 0, true, true, 0, nullptr);
    RecordingTarget target;
    renderer->ApplyCustomProperties(target, {1, 2, 3, 4});
    EXPECT_TRUE(target.calls.empty()) << "no block";

    const FastPropertyName glow("_Glow"), tint("_Tint"), warp("_Warp"), column("_Column"), unused("_Unused");
    MaterialPropertyBlock block;
    block.AddFloat(glow, 2.0f);
    block.AddColor(tint, ColorRGBA(0.1f, 0.2f, 0.3f, 0.5f));
    Matrix4x4f matrix;
    matrix.SetTranslate(Vector3f(7.0f, 0.0f, 0.0f));
    block.AddMatrix(warp, matrix);
    // Four words shaped 4 x 1 match none of the target's setters for float, colour and matrix, so
    // this entry is expected to be dropped even though its name is in the used list.
    const std::uint32_t words[4] = {0, 0, 0, 0};
    block.AddProperty(column, words, 4, 1, 1);
    block.AddFloat(unused, 1.0f);
    renderer->SetPropertyBlock(block);

    renderer->ApplyCustomProperties(target, {});
    EXPECT_TRUE(target.calls.empty()) << "a subshader that uses no properties";
    // The used names are passed in a different order from the block's on purpose: the calls must
    // come out as glow, tint, warp, the order in which they were added.
    renderer->ApplyCustomProperties(target, {warp.index, column.index, tint.index, glow.index});
    EXPECT_EQ(target.calls, (std::vector<std::string>{"float " + std::to_string(glow.index) + " 2.000000",
                                                      "color " + std::to_string(tint.index) + " 0.500000",
                                                      "matrix " + std::to_string(warp.index) + " 7.000000"}))
        << "block order; the 4 x 1 entry and the unused name are skipped";
}
