// Trees with materials: the prototype records' material copies, the tree renderer's cells and mesh
// renderers, its per-camera choice of meshes, cross-fades and billboards, and the terrain hooks
// that rebuild it and hand its renderers to the culling.
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/IntermediateRenderer.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshFilter.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Assets/Tests/ShaderAssetsTestSupport.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Terrain/TerrainInstance.h"
#include "Runtime/Terrain/TerrainModule.h"
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"
#include "Runtime/Terrain/TreeImposters.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Textures/Classes/RenderTexture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace
{
// The dependency line names the shader that draws this tree's imposter image. The three properties
// are the ones the tests set or expect to be read: colour, cutoff (0.5 unless a material changes
// it) and texture.
const char* const kTreeShader = R"(Shader "Nature/Tree" {
  Properties { _Color ("c", Color) = (1, 1, 1, 1) _Cutoff ("a", Float) = 0.5 _MainTex ("m", 2D) = "white" {} }
  SubShader { Pass { } }
  Dependency "BillboardShader" = "Hidden/TreeImage" })";
const char* const kImageShader = R"(Shader "Hidden/TreeImage" { Properties { _Color ("c", Color) = (1, 1, 1, 1) }
  SubShader { Pass { } } })";
// This shader has no dependency, no colour and no cutoff, so it shows which defaults a record
// falls back to.
const char* const kPlainShader = R"(Shader "Plain" { SubShader { Pass { } } })";
const char* const kBillboardShader = R"(Shader "Hidden/TerrainEngine/BillboardTree" {
  Properties { _MainTex ("m", 2D) = "white" {} } SubShader { Pass { } } })";

// The frame number is a global because the clock below is made of plain function pointers, which
// cannot carry state. Tests raise it by hand to begin a new frame; the time itself stands still at
// 0.
int g_Frame = 0;
const GameTimeSource kTestClock = {[]() { return 0.0; }, []() { return g_Frame; }};

// Fixture that runs the real shader system, script mapper and terrain module on the recording
// device. A typical test builds prefab, asset, terrain and camera in that order, runs
// CullAndDrawTerrains for the current camera and reads the result from the terrain's record of
// that camera. Terrains are owned by m_Terrains and must go before the systems they draw with.
class TreeRendererTest : public TerrainTest
{
protected:
    // The order matters: capabilities, program factory and hooks come before the shader system
    // starts, and the mapper must be in its slot before shaders are added, since AddShader
    // registers them there by name.
    void SetUp() override
    {
        TerrainTest::SetUp();
        // Billboards need render textures.
        m_Caps = std::make_unique<ScopedGraphicsCaps>();
        m_Caps->caps.hasRenderToTexture = true;
        // The device returns its own address as the combiners handle, simply because a pointer
        // that is not null is needed.
        m_Device.SetAnswer(kRecordingCreateTextureCombinersOrdinal, reinterpret_cast<TextureCombinersHandle>(&m_Device));
        ShaderAssetTesting::InstallTestProgramFactory();
        ShaderAssets::InstallHooks();
        StartShaderSystem();
        m_Mapper = static_cast<ScriptMapper*>(ProduceObject(ClassID::ScriptMapper, 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerInContext(kScriptMapperSlot, m_Mapper);
        g_Frame = 0;
        SetGameTimeSource(&kTestClock);
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 800.0f, 600.0f));
        m_TreeShader = AddShader(kTreeShader);
        AddShader(kImageShader);
        m_PlainShader = AddShader(kPlainShader);
        // No test holds a pointer to this shader or to the image shader; they can be reached
        // through the mapper by name.
        AddShader(kBillboardShader);
    }
    // This undoes SetUp roughly backwards. Terrains go first, while the shader system, the mapper
    // and the culling scene that their renderers may refer to still exist.
    void TearDown() override
    {
        m_Terrains.clear();
        // One test switches render textures off, and the switch is global, so it is set back here
        // even if that test stopped early.
        RenderTexture::SetEnabled(true);
        CameraRegistry::Get().SetCurrentCamera(nullptr);
        SetGameTimeSource(nullptr);
        // Few tests create a culling scene, so it may be missing. Its intermediate renderers are
        // cleared before the scene itself goes.
        if (CullingScene* scene = CullingScene::Get())
            scene->GetSceneIntermediates().Clear();
        CullingScene::Destroy();
        CleanupShaderSystem();
        SetManagerInContext(kScriptMapperSlot, nullptr);
        ShaderAssets::UninstallHooks();
        TerrainTest::TearDown();
        SetGpuProgramFactory(nullptr);
        m_Caps.reset();
    }

    Shader* AddShader(const char* text)
    {
        Shader* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, 0, kMemBaseObject, kCreateObjectDefault));
        // Standard output is captured around the parse and thrown away, which keeps the parser's
        // messages out of the test log.
        testing::internal::CaptureStdout();
        shader->SetTextChecked(EngineString(text), false);
        testing::internal::GetCapturedStdout();
        m_Mapper->AddShader(PPtr<Shader>(shader), shader->GetParsedName());
        return shader;
    }
    Material* MakeMaterial(Shader* shader)
    {
        return Material::CreateMaterial(*shader, 0);
    }
    // A prefab whose mesh (min (-1, 0, -1), max (1, 4, 1)) has the sub-meshes, drawn with the materials.
    GameObject* MakePrefab(int subMeshes, const std::vector<Material*>& materials)
    {
        GameObject* prefab = MakeGameObject("Oak", {ClassID::Transform, ClassID::MeshFilter, ClassID::MeshRenderer});
        auto* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
        mesh->Reset();
        // Two opposite corners of the box and its centre are enough to span it. Every sub-mesh
        // uses the same triangle, since the tests look at the number of sub-meshes and not at
        // their shape.
        const Vector3f vertices[3] = {Vector3f(-1.0f, 0.0f, -1.0f), Vector3f(1.0f, 4.0f, 1.0f), Vector3f(0.0f, 2.0f, 0.0f)};
        mesh->SetVertices(vertices, 3);
        const std::uint16_t triangle[3] = {0, 1, 2};
        mesh->SetSubMeshCount(std::uint32_t(subMeshes));
        for (int i = 0; i < subMeshes; ++i)
            mesh->SetIndices(triangle, 3, std::uint32_t(i), kPrimitiveTriangles, kSetIndicesInput16Bit);
        mesh->SetBounds(AABB(Vector3f(0.0f, 2.0f, 0.0f), Vector3f(1.0f, 2.0f, 1.0f)));
        prefab->QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
        auto* renderer = prefab->QueryComponent<Renderer>();
        // The number of materials is independent of the number of sub-meshes, so a test can give a
        // prefab too many or too few.
        renderer->SetMaterialCount(int(materials.size()));
        for (std::size_t i = 0; i < materials.size(); ++i)
            renderer->SetMaterial(PPtr<Material>(materials[i]), int(i));
        return prefab;
    }
    // An asset 1000 x 100 x 1000 on flat ground with one prototype per prefab.
    TerrainData* MakeAsset(const std::vector<GameObject*>& prefabs)
    {
        TerrainData* data = MakeTerrainData();
        data->GetHeightmap().SetResolution(33);
        data->GetHeightmap().SetSize(Vector3f(1000.0f, 100.0f, 1000.0f));
        dynamic_array<TreePrototype> prototypes;
        for (GameObject* prefab : prefabs)
        {
            TreePrototype prototype;
            prototype.prefab = PPtr<GameObject>(prefab);
            prototypes.push_back(prototype);
        }
        // Going through SetTreePrototypes builds the render records, which a renderer needs. The
        // material copies are made here, so materials must be set up before this call.
        data->GetTreeDatabase().SetTreePrototypes(prototypes);
        return data;
    }
    // With the asset 1000 m wide, a step of 0.001 in x or z is one metre.
    static TreeInstance Tree(float x, float z, int index = 0)
    {
        TreeInstance tree;
        tree.position = Vector3f(x, 0.0f, z);
        tree.widthScale = 1.0f;
        tree.heightScale = 1.0f;
        tree.color = ColorRGBA8(255, 255, 255, 255);
        tree.lightmapColor = ColorRGBA8(255, 255, 255, 255);
        tree.index = index;
        return tree;
    }
    // The new camera becomes the current one, so the last camera made is the one that terrain
    // passes draw for. Without a rotation it looks along +z, and trees with a larger z are ahead
    // of it.
    Camera* MakeCamera(const Vector3f& position)
    {
        GameObject* gameObject = MakeGameObject("Camera", {ClassID::Transform});
        auto* camera = static_cast<Camera*>(ProduceObject(ClassID::Camera, 0, kMemBaseObject, kCreateObjectDefault));
        camera->Reset();
        gameObject->AddComponentInternal(camera);
        static_cast<Transform*>(gameObject->GetTransformComponent())->SetPosition(position);
        CameraRegistry::Get().SetCurrentCamera(camera);
        return camera;
    }
    TerrainInstance& MakeTerrain(TerrainData* data)
    {
        GameObject* gameObject = MakeGameObject("Terrain", {ClassID::Transform});
        // Each terrain has its own allocation, so the returned reference stays valid when the
        // vector grows. It dies when m_Terrains is cleared, and with it the renderers it owns.
        m_Terrains.push_back(std::make_unique<TerrainInstance>(gameObject));
        TerrainInstance& terrain = *m_Terrains.back();
        // The asset is assigned before OnEnable, so the terrain already has its data when it is
        // enabled.
        terrain.SetTerrainData(PPtr<TerrainData>(data));
        terrain.OnEnable();
        return terrain;
    }

    // Every leaf of the cell tree, in walk order.
    static std::vector<const TreeCell*> Leaves(const TreeCell* root)
    {
        std::vector<const TreeCell*> leaves;
        std::function<void(const TreeCell*)> walk = [&](const TreeCell* cell) {
            if (cell == nullptr)
                return;
            if (cell->IsLeaf())
                leaves.push_back(cell);
            walk(cell->left);
            walk(cell->right);
        };
        walk(root);
        return leaves;
    }
    // The result is null when the renderer carries no property block, so callers check it before
    // reading the value.
    static const float* FloatOf(const RenderableBase& renderer, const char* name)
    {
        const MaterialPropertyBlock* block = renderer.GetCustomProperties();
        return block != nullptr ? block->GetFloat(FastPropertyName(name)) : nullptr;
    }

    std::unique_ptr<ScopedGraphicsCaps> m_Caps;
    ScriptMapper* m_Mapper = nullptr;
    Shader* m_TreeShader = nullptr;
    Shader* m_PlainShader = nullptr;
    std::vector<std::unique_ptr<TerrainInstance>> m_Terrains;
};

// Checks that a record works on copies: the renderer can then change colours and cutoffs without
// touching the user's materials. Slots 0 and 2 share one source material and slot 1 uses the plain
// shader, so both kinds of fallback are seen in one prefab.
TEST_F(TreeRendererTest, PrototypeRecordsCopyEveryMaterialAndTheirBillboardShaders)
{
    Material* tree = MakeMaterial(m_TreeShader);
    tree->SetColor(FastPropertyName("_Color"), ColorRGBA(0.5f, 0.25f, 1.0f, 1.0f));
    tree->SetFloat(FastPropertyName("_Cutoff"), 0.25f);
    Material* plain = MakeMaterial(m_PlainShader);
    GameObject* prefab = MakePrefab(3, {tree, plain, tree});
    LogCapture log;
    TerrainData* data = MakeAsset({prefab});
    // The prefab has three materials, but the warning appears once.
    EXPECT_EQ(log.CountContaining("The tree Oak must use the Nature/Soft Occlusion shader. Otherwise billboarding/lighting "
                                  "will not work correctly."),
              1);
    const TreeDatabase::Prototype& record = data->GetTreeDatabase().GetRenderPrototypes()[0];
    ASSERT_EQ(record.GetMaterialCount(), 3);
    // The expected numbers match 0.5 divided by the material's cutoff: 0.5 / 0.25 = 2. The plain
    // material has no cutoff and gets the neutral 1.
    const float expectedCutoff[3] = {2.0f, 1.0f, 2.0f};
    for (std::size_t i = 0; i < 3; ++i)
    {
        Material* copy = record.materials[i];
        Material* image = record.imposterMaterials[i];
        ASSERT_NE(copy, nullptr) << i;
        ASSERT_NE(image, nullptr) << i;
        EXPECT_NE(copy, i == 1 ? plain : tree) << i;
        EXPECT_EQ(copy->GetHideFlags(), 13) << i;
        EXPECT_EQ(image->GetHideFlags(), 13) << i;
        EXPECT_EQ(record.inverseAlphaCutoff[i], expectedCutoff[i]) << i;
    }
    EXPECT_EQ(record.imposterMaterials[0]->GetShader()->GetParsedName(), EngineString("Hidden/TreeImage"));
    EXPECT_EQ(record.imposterMaterials[1]->GetShader(), m_PlainShader) << "keeps its own shader";
    EXPECT_EQ(record.originalColors[0], ColorRGBA(0.5f, 0.25f, 1.0f, 1.0f));
    // Without a _Color property the remembered colour is white, which leaves a tint unchanged when
    // multiplied.
    EXPECT_EQ(record.originalColors[1], ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f));

    // A refresh deletes the old copies; a copy destroyed from outside reads as null.
    const std::int32_t oldCopy = record.materials[0].GetInstanceID();
    // One copy is deleted behind the database's back before the refresh, which must cope with a
    // copy that is already gone.
    DeleteObject(static_cast<Material*>(data->GetTreeDatabase().GetRenderPrototypes()[0].imposterMaterials[2]));
    data->GetTreeDatabase().RefreshPrototypes();
    EXPECT_EQ(FindObjectByInstanceID(oldCopy), nullptr);
}

// A cell holding more than 500 trees is split when that separates them. 1200 trees in a row become
// two cells of 600 and then four of 300. 600 trees on one spot are also too many, but no plane
// parts them, so splitting must stop at one oversized leaf instead of going on forever.
TEST_F(TreeRendererTest, CellsSplitLongRowsButNotOneSpot)
{
    struct Case
    {
        const char* name;
        int count;
        bool line;
        int leaves;
    };
    const Case cases[] = {{"1200 trees along z", 1200, true, 4}, {"600 trees on one spot", 600, false, 1}};
    for (const Case& c : cases)
    {
        TerrainData* data = MakeAsset({MakePrefab(1, {MakeMaterial(m_TreeShader)})});
        for (int i = 0; i < c.count; ++i)
            data->GetTreeDatabase().GetInstances().push_back(Tree(0.5f, c.line ? float(i) / float(c.count) : 0.25f));
        TreeRenderer renderer(data->GetTreeDatabase(), Vector3f(10.0f, 0.0f, 0.0f), -1);
        ASSERT_NE(renderer.GetRootCell(), nullptr) << c.name;
        // The row runs along z, so the split has to cut across that axis; cutting across x would
        // leave all trees on one side.
        if (c.line)
            EXPECT_EQ(renderer.GetRootCell()->splitNormal, Vector3f(0.0f, 0.0f, 1.0f)) << c.name;
        const std::vector<const TreeCell*> leaves = Leaves(renderer.GetRootCell());
        EXPECT_EQ(int(leaves.size()), c.leaves) << c.name;
        std::set<int> seen;
        for (const TreeCell* leaf : leaves)
        {
            if (c.line)
                EXPECT_LE(leaf->instances.size(), 500u) << c.name;
            // The leaf lists each prototype once, however many of its trees it holds.
            EXPECT_EQ(leaf->prototypes, std::vector<std::int32_t>({0})) << c.name;
            seen.insert(leaf->instances.begin(), leaf->instances.end());
        }
        // Instance indices gathered from all leaves must cover the whole list, so no tree was lost
        // in splitting.
        EXPECT_EQ(int(seen.size()), c.count) << c.name;
        // The root's box holds every tree's box (x at 10 + 500, trees 2 wide, 4 high).
        const AABB& bounds = renderer.GetRootCell()->bounds;
        // The tree stands at 10 + 0.5 * 1000 = 510 and reaches 1 m to each side, hence 509. The
        // offset comes from the terrain position given to the renderer.
        EXPECT_FLOAT_EQ(bounds.GetMin().x, 509.0f) << c.name;
        EXPECT_FLOAT_EQ(bounds.GetMax().y, 4.0f) << c.name;
    }
}

// 1001 trees are over the limit of 500, so the first build separates the 1000 on one spot from the
// lone tree. Adding to the small leaf makes it 2; adding to the crowded leaf leads to a rebuild,
// after which the sizes are 2 and 1001.
TEST_F(TreeRendererTest, InsertionIntoAFullLeafRebuildsTheCells)
{
    TerrainData* data = MakeAsset({MakePrefab(1, {MakeMaterial(m_TreeShader)})});
    TreeDatabase& trees = data->GetTreeDatabase();
    for (int i = 0; i < 1000; ++i)
        trees.GetInstances().push_back(Tree(0.25f, 0.25f));
    trees.GetInstances().push_back(Tree(0.75f, 0.25f));
    TerrainInstance& terrain = MakeTerrain(data);
    MakeCamera(Vector3f(0.0f, 10.0f, 0.0f));
    // Asking for the record creates it together with its tree renderer, without drawing. The
    // insertions below need an existing renderer to join.
    TerrainInstance::CameraRecord* record = terrain.GetRecordForCurrentCamera();
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->trees, nullptr);

    // Into the lone tree's leaf: appended.
    terrain.AddTreeInstance(Tree(0.75f, 0.3f));
    // Into the leaf of 1000 on one spot: it cannot take another, so the cells are built again.
    terrain.AddTreeInstance(Tree(0.25f, 0.25f));
    // The renderer is read from the record after both insertions, not kept from before, as a
    // rebuild may have put another one in its place.
    const TreeRenderer& renderer = *terrain.GetRecord(0).trees;
    std::vector<std::size_t> sizes;
    std::set<int> seen;
    for (const TreeCell* leaf : Leaves(renderer.GetRootCell()))
    {
        sizes.push_back(leaf->instances.size());
        seen.insert(leaf->instances.begin(), leaf->instances.end());
    }
    // Sorting makes the comparison independent of which side of the split each leaf is on.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, std::vector<std::size_t>({2, 1001}));
    EXPECT_EQ(seen.size(), 1003u);
    EXPECT_EQ(renderer.GetSceneEntryCount(), 1003);
    // Each tree has one material and so one mesh renderer, which makes the renderer's index equal
    // to the tree's. 1002 is the last tree added.
    EXPECT_EQ(renderer.GetInstanceRenderers(1002).first, 1002);
    // An unknown prototype is refused and changes nothing.
    LogCapture log;
    terrain.AddTreeInstance(Tree(0.5f, 0.5f, 3));
    EXPECT_EQ(log.CountContaining("Cannot add tree instance: invalid prototype index 3"), 1);
    EXPECT_EQ(terrain.GetRecord(0).trees->GetSceneEntryCount(), 1003);
}

// The number of mesh renderers per tree is the smaller of its sub-meshes and materials: two
// sub-meshes with three materials give 2, three sub-meshes with one material give 1. They lie one
// after another in instance order, so the second tree begins at index 2.
TEST_F(TreeRendererTest, EachTreeGetsOneRendererPerMaterialThatHasASubMesh)
{
    Material* material = MakeMaterial(m_TreeShader);
    TerrainData* data = MakeAsset({MakePrefab(2, {material, material, material}), MakePrefab(3, {material})});
    TreeDatabase& trees = data->GetTreeDatabase();
    trees.GetInstances().push_back(Tree(0.5f, 0.5f, 0));
    trees.GetInstances().push_back(Tree(0.25f, 0.5f, 1));
    trees.GetInstances().back().widthScale = 2.0f;
    trees.GetInstances().back().heightScale = 3.0f;
    TreeRenderer renderer(trees, Vector3f(0.0f, 5.0f, 0.0f), -1);
    EXPECT_EQ(renderer.GetInstanceRenderers(0).first, 0);
    EXPECT_EQ(renderer.GetInstanceRenderers(0).count, 2);
    EXPECT_EQ(renderer.GetInstanceRenderers(1).first, 2);
    EXPECT_EQ(renderer.GetInstanceRenderers(1).count, 1);
    ASSERT_EQ(renderer.GetSceneEntryCount(), 3);
    const auto& second = *static_cast<const TreeMeshRenderer*>(renderer.GetSceneEntry(1).renderable);
    EXPECT_EQ(second.GetSubMeshIndex(), 1);
    // All three source materials are the same object, but each slot has its own copy, so the
    // pointer tells which slot the renderer uses.
    EXPECT_EQ(second.GetMaterial(0), trees.GetRenderPrototypes()[0].materials[1]);
    // Shadows are off after building; a camera pass turns them on for the trees it draws as full
    // meshes.
    EXPECT_FALSE(second.GetCastShadows());
    // The scaled tree's box keeps its bottom at the pivot and grows upwards: 12 high, 4 wide.
    const AABB world = renderer.GetSceneEntry(2).renderable->GetWorldBounds();
    // The terrain stands at y = 5 and the 4 m tree is scaled by 3, so the box runs from 5 to 5 +
    // 12 = 17. Sideways it is 2 * 2 = 4 m wide around x = 250.
    EXPECT_FLOAT_EQ(world.GetMin().y, 5.0f);
    EXPECT_FLOAT_EQ(world.GetMax().y, 17.0f);
    EXPECT_FLOAT_EQ(world.GetMin().x, 248.0f);
    EXPECT_FLOAT_EQ(world.GetMax().x, 252.0f);
    // A prototype whose mesh went draws its trees without mesh renderers.
    DeleteObject(static_cast<Mesh*>(trees.GetRenderPrototypes()[1].mesh));
    // After the rebuild the second tree has no renderers and its first index is -1, so code that
    // uses the index must check for that. The first tree keeps both of its renderers.
    renderer.Rebuild();
    EXPECT_EQ(renderer.GetSceneEntryCount(), 2);
    EXPECT_EQ(renderer.GetInstanceRenderers(1).first, -1);
}

// The tree stands at right angles to the view and is still picked, so the choice depends on
// distance and leaves the view to the later cull. The camera's height of 2 m is also the middle of
// the 4 m tree, which makes the distance exactly treeAt.
TEST_F(TreeRendererTest, DistancesChooseMeshesCrossFadesAndNothing)
{
    struct Case
    {
        const char* name;
        bool renderTextures;
        float billboard, crossFade, treeDistance, treeAt;
        bool mesh;
        float squash; // < 0: not a mesh tree
        bool shadows;
    };
    // In the second row the fade of 20 m would run from 50 to 70, but trees end at 60, so it is
    // cut to 10 m. At 55 the tree is halfway through: it is squashed to 0.52 and loses its
    // shadows. In the third row the tree distance of 80 comes before the billboard distance of
    // 100, so a tree at 70 is a plain mesh.
    const Case cases[] = {
        {"inside the billboard distance", true, 50.0f, 20.0f, 60.0f, 30.0f, true, 1.0f, true},
        {"in the shortened cross-fade band", true, 50.0f, 20.0f, 60.0f, 55.0f, true, 0.52f, false},
        {"billboard beyond the tree distance", true, 100.0f, 5.0f, 80.0f, 70.0f, true, 1.0f, true},
        {"nothing beyond the tree distance", true, 100.0f, 5.0f, 80.0f, 90.0f, false, -1.0f, false},
        {"no render textures: no billboards", false, 50.0f, 20.0f, 500.0f, 60.0f, false, -1.0f, false},
        {"no render textures: meshes up to the billboard distance", false, 50.0f, 20.0f, 500.0f, 45.0f, true, 1.0f,
         true},
    };
    for (const Case& c : cases)
    {
        RenderTexture::SetEnabled(c.renderTextures);
        TerrainData* data = MakeAsset({MakePrefab(1, {MakeMaterial(m_TreeShader)})});
        data->GetTreeDatabase().GetInstances().push_back(Tree(0.5f, 0.5f));
        TerrainInstance& terrain = MakeTerrain(data);
        terrain.SetTreeBillboardDistance(c.billboard);
        terrain.SetTreeCrossFadeLength(c.crossFade);
        terrain.SetTreeDistance(c.treeDistance);
        Camera* camera = MakeCamera(Vector3f(500.0f - c.treeAt, 2.0f, 500.0f));
        // The pass chooses the meshes for the current camera, and the collection after it reads
        // that choice. In the other order the lists would not hold this pass's trees.
        TerrainModule::GetInstalled()->CullAndDrawTerrains(~0u);
        dynamic_array<SceneEntry> entries;
        dynamic_array<AABB> bounds;
        TerrainModule::GetInstalled()->CollectTreeCullingData(entries, bounds);
        ASSERT_EQ(terrain.GetRecordCount(), 1) << c.name;
        const TreeRenderer& renderer = *terrain.GetRecord(0).trees;
        EXPECT_EQ(renderer.GetMeshTrees().size(), c.mesh ? 1u : 0u) << c.name;
        ASSERT_EQ(entries.size(), c.mesh ? 1u : 0u) << c.name;
        // Entries and bounds are parallel lists, and entry i belongs to box i.
        EXPECT_EQ(bounds.size(), entries.size()) << c.name;
        EXPECT_EQ(renderer.GetVisibleCells().size(), 0u) << c.name << ": one leaf reaching into the mesh distance";
        if (c.mesh)
        {
            const RenderableBase& tree = *entries[0].renderable;
            ASSERT_NE(FloatOf(tree, "_SquashAmount"), nullptr) << c.name;
            EXPECT_NEAR(*FloatOf(tree, "_SquashAmount"), c.squash, 1e-5f) << c.name;
            EXPECT_NEAR(*FloatOf(tree, "_Cutoff"), 0.5f, 1e-6f) << c.name;
            EXPECT_EQ(tree.GetCastShadows(), c.shadows) << c.name;
            EXPECT_EQ(tree.GetReceiveShadows(), c.shadows) << c.name;
        }
        // The terrain and camera are removed after each case, so the next pass and its collected
        // lists see one terrain and one camera.
        m_Terrains.clear();
        DestroyObjectImmediate(camera->GetGameObject());
    }
}

// The ten trees stand 400 m ahead, far past the billboard distance of 50, so their whole cell
// becomes one batch of 10 * 4 = 40 vertices. The test follows the batch through its life: kept
// while visible, remade after being destroyed, dropped when out of view and made again on return.
TEST_F(TreeRendererTest, FarCellsDrawAsOneBatchKeptWhileVisible)
{
    TerrainData* data = MakeAsset({MakePrefab(1, {MakeMaterial(m_TreeShader)})});
    for (int i = 0; i < 10; ++i)
        data->GetTreeDatabase().GetInstances().push_back(Tree(0.5f + 0.001f * float(i), 0.9f));
    TerrainInstance& terrain = MakeTerrain(data);
    terrain.SetTreeBillboardDistance(50.0f);
    terrain.SetTreeCrossFadeLength(0.0f);
    Camera* camera = MakeCamera(Vector3f(500.0f, 2.0f, 500.0f));
    TerrainModule::GetInstalled()->CullAndDrawTerrains(~0u);
    const TreeRenderer& renderer = *terrain.GetRecord(0).trees;
    ASSERT_EQ(renderer.GetVisibleCells().size(), 1u);
    const TreeCell& cell = *renderer.GetVisibleCells()[0];
    ASSERT_NE(cell.GetBatchMesh(), nullptr);
    EXPECT_EQ(cell.GetBatchMesh()->GetVertexCount(), 40u);
    EXPECT_EQ(cell.batchState, 1);
    EXPECT_EQ(cell.viewKey, 7) << "camera below the cell in z, inside it in x";
    EXPECT_EQ(cell.sortedKey, 7);
    EXPECT_TRUE(renderer.GetMeshTrees().empty());
    // The pointer is kept to be compared after a new frame. The same address shows that the batch
    // was not rebuilt although nothing but the frame number changed.
    const Mesh* batch = cell.GetBatchMesh();
    ++g_Frame;
    TerrainModule::GetInstalled()->CullAndDrawTerrains(~0u);
    EXPECT_EQ(renderer.GetVisibleCells()[0]->GetBatchMesh(), batch) << "kept while visible";
    // Destroyed from outside: made again at the next draw.
    DeleteObject(const_cast<Mesh*>(batch));
    TerrainModule::GetInstalled()->CullAndDrawTerrains(~0u);
    ASSERT_NE(renderer.GetVisibleCells()[0]->GetBatchMesh(), nullptr);
    EXPECT_EQ(renderer.GetVisibleCells()[0]->GetBatchMesh()->GetVertexCount(), 40u);

    // Turned away: the batch goes; back again: a new one, sorted for the view.
    Transform* transform = static_cast<Transform*>(camera->GetGameObject()->GetTransformComponent());
    Quaternionf away;
    // Half a turn about y makes the camera look along -z, away from the trees. Cells out of view
    // give up their batch and go back to state 0, so mesh memory is held for visible cells alone.
    QuaternionFromEulerRad(away, Vector3f(0.0f, 3.14159265f, 0.0f));
    transform->SetRotation(away);
    TerrainModule::GetInstalled()->CullAndDrawTerrains(~0u);
    EXPECT_TRUE(renderer.GetVisibleCells().empty());
    EXPECT_EQ(renderer.GetRootCell()->GetBatchMesh(), nullptr);
    EXPECT_EQ(renderer.GetRootCell()->batchState, 0);
    transform->SetRotation(Quaternionf::Identity());
    TerrainModule::GetInstalled()->CullAndDrawTerrains(~0u);
    ASSERT_EQ(renderer.GetVisibleCells().size(), 1u);
    EXPECT_NE(renderer.GetRootCell()->GetBatchMesh(), nullptr);
    EXPECT_EQ(renderer.GetRootCell()->sortedKey, 7);
}

// Covers the ways a renderer learns of changes: insertion and removal through the terrain act at
// once, an edit of the raw list waits for a change flag and the next pass, and a destroyed asset
// cuts the link to the database.
TEST_F(TreeRendererTest, TreeChangesRebuildTheRenderersBeforeTheNextDraw)
{
    TerrainData* data = MakeAsset({MakePrefab(1, {MakeMaterial(m_TreeShader)})});
    TerrainInstance& terrain = MakeTerrain(data);
    MakeCamera(Vector3f(500.0f, 2.0f, 400.0f));
    TerrainModule::GetInstalled()->CullAndDrawTerrains(~0u);
    ASSERT_EQ(terrain.GetRecordCount(), 1);
    // With no trees there is a renderer but no cell tree, so readers of the root must expect null.
    EXPECT_EQ(terrain.GetRecord(0).trees->GetRootCell(), nullptr);

    // The first tree makes the renderer anew; the next ones join it.
    terrain.AddTreeInstance(Tree(0.5f, 0.45f));
    terrain.AddTreeInstance(Tree(0.5f, 0.46f));
    EXPECT_EQ(terrain.GetRecord(0).trees->GetSceneEntryCount(), 2);
    // Instances replaced behind the renderer's back: the change flag rebuilds it at the next draw.
    data->GetTreeDatabase().GetInstances().resize(1);
    terrain.OnTerrainChanged(kTerrainChangedTreeInstances);
    TerrainModule::GetInstalled()->CullAndDrawTerrains(~0u);
    EXPECT_EQ(terrain.GetRecord(0).trees->GetSceneEntryCount(), 1);

    // The radius of 0.01 is 10 m and takes the one remaining tree. The results are read without
    // another pass, so the removal has already rebuilt the renderer.
    terrain.RemoveTrees(Vector2f(0.5f, 0.45f), 0.01f, -1);
    EXPECT_EQ(terrain.GetRecord(0).trees->GetSceneEntryCount(), 0);
    EXPECT_EQ(terrain.GetRecord(0).trees->GetRootCell(), nullptr);

    // The asset gone: the renderer reads nothing of it any more.
    terrain.AddTreeInstance(Tree(0.5f, 0.45f));
    // The raw pointer is kept to call the renderer after its asset is gone. It must not be used
    // past the collection below, which drops the record.
    TreeRenderer* renderer = terrain.GetRecord(0).trees;
    DestroyObjectImmediate(data);
    EXPECT_EQ(renderer->GetDatabase(), nullptr);
    renderer->Rebuild();
    renderer->InsertInstance();
    dynamic_array<SceneEntry> entries;
    dynamic_array<AABB> bounds;
    TerrainModule::GetInstalled()->CollectTreeCullingData(entries, bounds);
    EXPECT_EQ(terrain.GetRecordCount(), 0) << "the pass drops records of a gone asset";
}
// A rebuild after a height field change takes the terrain's size as it now is: a terrain made larger
// draws (and culls) its trees where its colliders and its ground put them.
TEST_F(TreeRendererTest, ATerrainResizedUnderItsTreesDrawsThemAtTheirNewPlaces)
{
    TerrainData* data = MakeAsset({MakePrefab(1, {MakeMaterial(m_TreeShader)})});
    TerrainInstance& terrain = MakeTerrain(data);
    terrain.AddTreeInstance(Tree(0.5f, 0.25f));
    MakeCamera(Vector3f(500.0f, 2.0f, 100.0f));
    TerrainModule::GetInstalled()->CullAndDrawTerrains(~0u);
    ASSERT_EQ(terrain.GetRecordCount(), 1);
    AABB box;
    ASSERT_TRUE(terrain.GetRecord(0).trees->GetTreeWorldBox(0, box));
    EXPECT_NEAR(box.m_Center.x, 500.0f, 1.0f);
    EXPECT_NEAR(box.m_Center.z, 250.0f, 1.0f);

    // The stored position is a fraction and does not change, so doubling the side moves the tree
    // from 500 to 1000 in x and from 250 to 500 in z.
    data->GetHeightmap().SetSize(Vector3f(2000.0f, 100.0f, 2000.0f));
    terrain.OnTerrainChanged(kTerrainChangedHeightmap);
    TerrainModule::GetInstalled()->CullAndDrawTerrains(~0u);
    ASSERT_EQ(terrain.GetRecordCount(), 1);
    // The renderer is fetched from the record again after the pass, as the one read before may
    // have been replaced.
    const TreeRenderer& trees = *terrain.GetRecord(0).trees;
    ASSERT_TRUE(trees.GetTreeWorldBox(0, box));
    EXPECT_NEAR(box.m_Center.x, 1000.0f, 1.0f);
    EXPECT_NEAR(box.m_Center.z, 500.0f, 1.0f);
    // The cells must move along with the trees; boxes left at the old size would cull the tree by
    // its former place.
    ASSERT_NE(trees.GetRootCell(), nullptr);
    EXPECT_NEAR(trees.GetRootCell()->bounds.m_Center.x, 1000.0f, 1.0f);
    EXPECT_NEAR(trees.GetRootCell()->bounds.m_Center.z, 500.0f, 1.0f);
}

// The culling camera's near trees join its cull, whichever camera was current before.
TEST_F(TreeRendererTest, ACameraCullTakesTheNearTreesOfItsOwnRecord)
{
    CullingScene::Create();
    TerrainData* data = MakeAsset({MakePrefab(1, {MakeMaterial(m_TreeShader)})});
    data->GetTreeDatabase().GetInstances().push_back(Tree(0.5f, 0.5f));
    TerrainInstance& terrain = MakeTerrain(data);
    // Drawing just the trees keeps the ground out of the results, so each terrain node in the
    // output is a tree.
    terrain.SetRenderFlags(kTerrainDrawTrees);
    Camera* culling = MakeCamera(Vector3f(500.0f, 2.0f, 480.0f));
    // The second camera is made last and is therefore current, and it stands far away from the
    // tree. A cull that used the current camera would find no tree; this one must use the camera
    // it was given and then make the second one current again.
    Camera* other = MakeCamera(Vector3f(5000.0f, 2.0f, 5000.0f));
    void* culled = CullCameraForFrame(*culling);
    EXPECT_EQ(CameraRegistry::Get().GetCurrentCamera(), other);
    ASSERT_EQ(terrain.GetRecordCount(), 1);
    EXPECT_EQ(terrain.GetRecord(0).camera, culling->GetInstanceID());
    const CullingOutput* output = GetFrameCullOutput(culled);
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(output->terrainNodes.size(), 1u);
    EXPECT_EQ(output->terrainNodes[0].renderable, terrain.GetRecord(0).trees->GetSceneEntry(0).renderable);
    EXPECT_EQ(output->terrainBounds.size(), 1u);
    // The cull results point at renderers, so they are released first, then the camera's
    // intermediate renderers, and the scene last.
    ReleaseCameraFrameCull(culled);
    culling->GetIntermediateRenderers().Clear();
    CullingScene::Destroy();
}
// Scripts run between a camera's cull and its draw (OnWillRenderObject, OnPreRender): trees they
// change or a terrain they flush must leave the mesh renderers the camera culled drawable, as
// culled, until a later frame.
TEST_F(TreeRendererTest, MeshRenderersACameraCulledOutliveTreeChangesUntilALaterFrame)
{
    struct Row
    {
        const char* name;
        void (*change)(TerrainInstance&);
    };
    // The two ways differ in scope: the first removes one of two trees, as a radius of 0.001 is 1
    // m and the other tree is 20 m off, while the second drops what the terrain has built.
    const Row rows[] = {
        {"the first tree removed", [](TerrainInstance& t) { t.RemoveTrees(Vector2f(0.5f, 0.5f), 0.001f, -1); }},
        {"the terrain flushed", [](TerrainInstance& t) { t.Flush(); }},
    };
    CullingScene::Create();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TerrainData* data = MakeAsset({MakePrefab(1, {MakeMaterial(m_TreeShader)})});
        data->GetTreeDatabase().GetInstances().push_back(Tree(0.5f, 0.5f));
        data->GetTreeDatabase().GetInstances().push_back(Tree(0.52f, 0.5f));
        TerrainInstance& terrain = MakeTerrain(data);
        terrain.SetRenderFlags(kTerrainDrawTrees);
        Camera* camera = MakeCamera(Vector3f(500.0f, 2.0f, 480.0f));
        void* culled = CullCameraForFrame(*camera);
        const CullingOutput* output = GetFrameCullOutput(culled);
        ASSERT_NE(output, nullptr);
        ASSERT_EQ(output->terrainNodes.size(), 2u);
        // The centres are copied before the change and compared afterwards through the pointers in
        // the cull output. This shows that the objects are alive and still describe the same
        // trees. If the renderers were reused in place, node 0 would show the second tree, 20 m
        // further along x.
        std::vector<Vector3f> centres;
        for (const SceneEntry& entry : output->terrainNodes)
            centres.push_back(entry.renderable->GetWorldBounds().m_Center);
        row.change(terrain);
        for (std::size_t i = 0; i < centres.size(); ++i)
            EXPECT_EQ(output->terrainNodes[i].renderable->GetWorldBounds().m_Center, centres[i]) << i;
        ReleaseCameraFrameCull(culled);
        camera->GetIntermediateRenderers().Clear();
        // Releasing the cull does not free the retired renderers; they wait for the frame number
        // to move on. This is why the counter is raised before the next pass, which then brings
        // the count to 0.
        EXPECT_GT(TreeRenderer::CountRetiredRenderers(), 0);
        // The next frame's terrain pass lets them go.
        ++g_Frame;
        TerrainModule::GetInstalled()->CullAndDrawTerrains(~0u);
        EXPECT_EQ(TreeRenderer::CountRetiredRenderers(), 0);
        m_Terrains.clear();
        DestroyObjectImmediate(camera->GetGameObject());
    }
}

// A cell that reaches into the mesh distance cannot be drawn as one batch, so its trees are sorted
// one by one. With the limit at 50 m, the tree at 20 m is a mesh, while those at 70 m and 90 m
// share the renderer's own billboard mesh with 2 * 4 = 8 vertices.
TEST_F(TreeRendererTest, TreesPastTheMeshDistanceInANearCellAreBillboardsOfTheirOwn)
{
    TerrainData* data = MakeAsset({MakePrefab(1, {MakeMaterial(m_TreeShader)})});
    // One leaf: a tree 20 m ahead of the camera and two 70 m and 90 m ahead.
    data->GetTreeDatabase().GetInstances().push_back(Tree(0.5f, 0.52f));
    data->GetTreeDatabase().GetInstances().push_back(Tree(0.5f, 0.59f));
    data->GetTreeDatabase().GetInstances().push_back(Tree(0.5f, 0.57f));
    TerrainInstance& terrain = MakeTerrain(data);
    terrain.SetTreeBillboardDistance(50.0f);
    terrain.SetTreeCrossFadeLength(0.0f);
    MakeCamera(Vector3f(500.0f, 2.0f, 500.0f));
    TerrainModule::GetInstalled()->CullAndDrawTerrains(~0u);
    const TreeRenderer& renderer = *terrain.GetRecord(0).trees;
    EXPECT_EQ(renderer.GetMeshTrees().size(), 1u);
    EXPECT_TRUE(renderer.GetVisibleCells().empty());
    Mesh* singles = renderer.GetSingleBillboardMesh();
    ASSERT_NE(singles, nullptr);
    ASSERT_EQ(singles->GetVertexCount(), 8u);
    // Far to near: the tree 90 m away is the first quad.
    std::vector<Vector3f> vertices(8);
    // Each quad takes four vertices, so entries 0 and 4 begin the two quads and carry the z of
    // their trees.
    singles->GetVertices(vertices.data());
    EXPECT_FLOAT_EQ(vertices[0].z, 590.0f);
    EXPECT_FLOAT_EQ(vertices[4].z, 570.0f);
}

// Without surfaces of its own the recording device leaves the imposter texture uncreated: the
// images are drawn again for every view, turned or not.
TEST_F(TreeRendererTest, ImpostersFollowTheViewWhileTheirTextureHoldsNoImages)
{
    TerrainData* data = MakeAsset({MakePrefab(1, {MakeMaterial(m_TreeShader)})});
    data->GetTreeDatabase().GetInstances().push_back(Tree(0.5f, 0.9f));
    TerrainInstance& terrain = MakeTerrain(data);
    Camera* camera = MakeCamera(Vector3f(500.0f, 2.0f, 500.0f));
    Transform* transform = static_cast<Transform*>(camera->GetGameObject()->GetTransformComponent());
    // Turns the camera, runs a pass and returns the yaw the imposter images were last made for. If
    // the images were not redrawn, the old angle would come back.
    auto turnTo = [&](float degrees) {
        Quaternionf rotation;
        QuaternionFromEulerRad(rotation, Vector3f(0.0f, degrees * 3.14159265f / 180.0f, 0.0f));
        transform->SetRotation(rotation);
        TerrainModule::GetInstalled()->CullAndDrawTerrains(~0u);
        return terrain.GetRecord(0).trees->GetImposter()->GetYaw();
    };
    EXPECT_NEAR(turnTo(0.5f), 0.5f * 3.14159265f / 180.0f, 1e-5f);
    const RenderTexture* texture = terrain.GetRecord(0).trees->GetImposter()->GetTexture();
    ASSERT_NE(texture, nullptr);
    // The strip needs 121.6 + 1 = 122.6 texels, and 128 is the nearest power of two. The ratio
    // 0.475 is 0.95 times the tree's width of 2 over its height of 4.
    EXPECT_EQ(texture->GetWidth(), 128) << "one strip of 256 x 0.475 + 1 texels";
    EXPECT_EQ(texture->GetHeight(), 256);

    // Inside a frame the images are drawn: the one prototype's one imposter material draws its
    // sub-mesh once, and again for a turn too small to count, as the texture holds nothing.
    m_Device.SetFrameOpenForTests(true);
    m_Device.ClearCalls();
    EXPECT_NEAR(turnTo(1.0f), 1.0f * 3.14159265f / 180.0f, 1e-5f);
    EXPECT_EQ(m_Device.CountCalls("VBO::DrawVBO"), 1);
    EXPECT_NEAR(turnTo(1.05f), 1.05f * 3.14159265f / 180.0f, 1e-5f);
    EXPECT_EQ(m_Device.CountCalls("VBO::DrawVBO"), 2);
    m_Device.SetFrameOpenForTests(false);
}

// The trees are stored as z = 0.90, 0.95, 0.92, so their quads begin at vertices 0, 4 and 8.
// Transparent billboards have to be drawn from far to near, and just the index order changes with
// the camera's side; the vertices stay where they are.
TEST_F(TreeRendererTest, BatchQuadsAreSortedFarToNearForTheCameraSide)
{
    TerrainData* data = MakeAsset({MakePrefab(1, {MakeMaterial(m_TreeShader)})});
    for (const float z : {0.90f, 0.95f, 0.92f})
        data->GetTreeDatabase().GetInstances().push_back(Tree(0.5f, z));
    TerrainInstance& terrain = MakeTerrain(data);
    terrain.SetTreeCrossFadeLength(0.0f);
    Camera* camera = MakeCamera(Vector3f(500.0f, 2.0f, 500.0f));
    auto firstVertexOfEachQuad = [&]() {
        TerrainModule::GetInstalled()->CullAndDrawTerrains(~0u);
        std::vector<std::uint32_t> firsts;
        const TreeRenderer& renderer = *terrain.GetRecord(0).trees;
        // Without exactly one visible cell the result is empty, and the comparison fails instead
        // of reading a cell that is not there.
        if (renderer.GetVisibleCells().size() != 1)
            return firsts;
        dynamic_array<std::uint32_t> indices;
        renderer.GetVisibleCells()[0]->GetBatchMesh()->GetIndices(indices, 0);
        // A quad is two triangles of six indices, so every sixth index names the quad's first
        // vertex. The i + 5 check keeps an incomplete group at the end from being read.
        for (std::size_t i = 0; i + 5 < indices.size(); i += 6)
            firsts.push_back(indices[i]);
        return firsts;
    };
    // From below in z the farthest (largest z) comes first.
    EXPECT_EQ(firstVertexOfEachQuad(), std::vector<std::uint32_t>({4, 8, 0}));
    EXPECT_EQ(terrain.GetRecord(0).trees->GetVisibleCells()[0]->sortedKey, 7);
    // From beyond the cell, looking back: the smallest z first.
    Transform* transform = static_cast<Transform*>(camera->GetGameObject()->GetTransformComponent());
    transform->SetPosition(Vector3f(500.0f, 2.0f, 1400.0f));
    Quaternionf back;
    QuaternionFromEulerRad(back, Vector3f(0.0f, 3.14159265f, 0.0f));
    transform->SetRotation(back);
    // From z = 1400 the order turns around: 900 is now the farthest, then 920, then 950. The other
    // sort key shows that the batch noticed the change of side.
    EXPECT_EQ(firstVertexOfEachQuad(), std::vector<std::uint32_t>({0, 8, 4}));
    EXPECT_EQ(terrain.GetRecord(0).trees->GetVisibleCells()[0]->sortedKey, 1);
}
// Trees on one spot cannot be split, so a leaf can outgrow what 16-bit indices address: its batch
// keeps the trees they can reach.
TEST_F(TreeRendererTest, ABatchStopsAtWhatSixteenBitIndicesReach)
{
    TerrainData* data = MakeAsset({MakePrefab(1, {MakeMaterial(m_TreeShader)})});
    data->GetTreeDatabase().GetInstances().resize(16400, Tree(0.5f, 0.9f));
    TerrainInstance& terrain = MakeTerrain(data);
    MakeCamera(Vector3f(500.0f, 2.0f, 500.0f));
    TerrainModule::GetInstalled()->CullAndDrawTerrains(~0u);
    const TreeRenderer& renderer = *terrain.GetRecord(0).trees;
    ASSERT_EQ(renderer.GetVisibleCells().size(), 1u);
    Mesh* batch = renderer.GetVisibleCells()[0]->GetBatchMesh();
    ASSERT_NE(batch, nullptr);
    // 65535 / 4, rounded down, gives 16383 trees or 65532 vertices. The last 17 of the 16400 trees
    // are left out; one more quad would need an index beyond this limit, and larger ones would
    // wrap around to the wrong vertices.
    EXPECT_EQ(batch->GetVertexCount(), 16383u * 4u);
    dynamic_array<std::uint32_t> indices;
    batch->GetIndices(indices, 0);
    ASSERT_EQ(indices.size(), 16383u * 6u);
    EXPECT_EQ(*std::max_element(indices.begin(), indices.end()), 16383u * 4u - 1u);
}
// Each light gets its own x direction and red value, so a value in the wrong slot is noticed. The
// globals stay in place between the two calls, which is what the second half relies on.
TEST_F(TreeRendererTest, TheFirstFourLightsLightTheTrees)
{
    ShaderPropertySheet* globals = GetGlobalProperties();
    ASSERT_NE(globals, nullptr);
    std::vector<TreeRenderer::TreeLight> seven(7);
    for (std::size_t i = 0; i < seven.size(); ++i)
    {
        seven[i].direction = Vector3f(float(i), 0.0f, 1.0f);
        seven[i].color = ColorRGBA(0.1f * float(i + 1), 0.0f, 0.0f, 1.0f);
        seven[i].intensity = 2.0f;
    }
    // Seven lights are given and four slots are read. The directions are stored negated, pointing
    // towards the light, and the false keeps the colours in gamma space: light j has red 0.1 * (j
    // + 1) * 2 and alpha 1 * 2 = 2.
    TreeRenderer::SetTreeLights(seven, false);
    for (int j = 0; j < 4; ++j)
    {
        const std::string index = std::to_string(j);
        EXPECT_EQ(globals->GetVector(FastPropertyName(("_TerrainTreeLightDirections" + index).c_str())),
                  Vector4f(-float(j), 0.0f, -1.0f, 0.0f));
        const Vector4f color = globals->GetVector(FastPropertyName(("_TerrainTreeLightColors" + index).c_str()));
        EXPECT_NEAR(color.x, 0.2f * float(j + 1), 1e-6f);
        EXPECT_EQ(color.w, 2.0f);
    }
    // One light: colour slots 1 to 3 go dark, their directions stay.
    TreeRenderer::SetTreeLights({seven[6]}, false);
    EXPECT_EQ(globals->GetVector(FastPropertyName("_TerrainTreeLightDirections0")), Vector4f(-6.0f, 0.0f, -1.0f, 0.0f));
    for (const char* name : {"_TerrainTreeLightColors1", "_TerrainTreeLightColors2", "_TerrainTreeLightColors3"})
        EXPECT_EQ(globals->GetVector(FastPropertyName(name)), Vector4f(0.0f, 0.0f, 0.0f, 0.0f)) << name;
    EXPECT_EQ(globals->GetVector(FastPropertyName("_TerrainTreeLightDirections3")), Vector4f(-3.0f, 0.0f, -1.0f, 0.0f));
}
} // namespace

// A script's tree whose scale carries it past the float range cannot be drawn: it is left out, and
// the trees that share its cell or its batch are drawn as before.
TEST_F(TreeRendererTest, ATreeScaledPastTheFloatRangeIsLeftOutNotItsNeighbours)
{
    struct Case
    {
        const char* name;
        float cameraX; // the trees stand at x = 500 .. 510, z = 900
        bool batched;
    };
    const Case cases[] = {{"far: one billboard batch", 500.0f, true}, {"near: meshes", 505.0f, false}};
    for (const Case& c : cases)
    {
        TerrainData* data = MakeAsset({MakePrefab(1, {MakeMaterial(m_TreeShader)})});
        for (int i = 0; i < 10; ++i)
            data->GetTreeDatabase().GetInstances().push_back(Tree(0.5f + 0.001f * float(i), 0.9f));
        TreeInstance huge = Tree(0.505f, 0.9f);
        // 1e38 is itself a finite float, so a check of the scale alone lets it pass. The overflow
        // comes with the size: 4 m times 1e38 is 4e38, past the largest float of about 3.4e38.
        huge.widthScale = huge.heightScale = 1e38f;
        data->GetTreeDatabase().GetInstances().push_back(huge);
        TerrainInstance& terrain = MakeTerrain(data);
        terrain.SetTreeBillboardDistance(50.0f);
        terrain.SetTreeCrossFadeLength(0.0f);
        // The far camera is 400 m from the trees, so their cell is one batch; the near one is 10 m
        // away, so each tree is a mesh. The huge tree must be left out on both paths.
        Camera* camera = MakeCamera(Vector3f(c.cameraX, 2.0f, c.batched ? 500.0f : 890.0f));
        TerrainModule::GetInstalled()->CullAndDrawTerrains(~0u);
        const TreeRenderer& renderer = *terrain.GetRecord(0).trees;
        // A parent box is built from the boxes inside it, so one infinite box would spread to the
        // root, and neither culling nor splitting would work for the neighbours.
        EXPECT_TRUE(IsFinite(renderer.GetRootCell()->bounds.m_Center)) << c.name;
        EXPECT_TRUE(IsFinite(renderer.GetRootCell()->bounds.m_Extent)) << c.name;
        AABB box;
        // The huge tree was pushed last and has index 10. It keeps its place in the list, so the
        // other indices stay valid, but it has no box and no mesh renderers.
        EXPECT_FALSE(renderer.GetTreeWorldBox(10, box)) << c.name;
        EXPECT_EQ(renderer.GetInstanceRenderers(10).count, 0) << c.name;
        if (c.batched)
        {
            ASSERT_EQ(renderer.GetVisibleCells().size(), 1u) << c.name;
            const Mesh* batch = renderer.GetVisibleCells()[0]->GetBatchMesh();
            ASSERT_NE(batch, nullptr) << c.name;
            EXPECT_TRUE(IsFinite(batch->GetBounds().m_Extent)) << c.name;
        }
        else
            EXPECT_EQ(renderer.GetMeshTrees().size(), 10u) << c.name;
        m_Terrains.clear();
        DestroyObjectImmediate(camera->GetGameObject());
    }
}
