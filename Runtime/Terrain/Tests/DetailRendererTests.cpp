/*
 * Exercises the detail renderer through its patch cache: which patches get a mesh, which are
 * drawn, and when they are dropped. The fixture builds a flat terrain asset and a camera; a test
 * calls Render, then compares the cache of each render mode with the renderers queued on the
 * camera. That queue grows with each render, so tests empty it before they count again. Most tests
 * call the renderer directly, while the last one goes through TerrainInstance and TerrainModule.
 * The clock, current camera and message hook are shared by the whole process and are put back in
 * TearDown.
 */
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/IntermediateRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Terrain/DetailRenderer.h"
#include "Runtime/Terrain/TerrainInstance.h"
#include "Runtime/Terrain/TerrainModule.h"
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"

#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace
{
// The clock's lambda captures nothing, so the frame number has to be a global. No test advances
// it: renders within a test share frame 0 and time 0.0.
int g_Frame = 0;
const GameTimeSource kTestClock = {[]() { return 0.0; }, []() { return g_Frame; }};

class DetailRendererTest : public TerrainTest
{
protected:
    void SetUp() override
    {
        TerrainTest::SetUp();
        g_Frame = 0;
        SetGameTimeSource(&kTestClock);
        // A fixed window keeps the camera's view, and with it the visible patches, independent of
        // the machine.
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 800.0f, 600.0f));
    }
    void TearDown() override
    {
        // The hook goes first: the tests' hooks reach the renderer or terrain through static
        // pointers, which dangle once the next lines release those objects.
        SetTerrainMessageHook(nullptr);
        m_Terrains.clear();
        m_Renderer.reset();
        // The camera is still null if a test stops before making one.
        if (m_Camera != nullptr)
            m_Camera->GetIntermediateRenderers().Clear();
        CameraRegistry::Get().SetCurrentCamera(nullptr);
        SetGameTimeSource(nullptr);
        TerrainTest::TearDown();
    }

    // A camera looking along +z from `position`.
    Camera* MakeCamera(const Vector3f& position)
    {
        GameObject* gameObject = MakeGameObject("Camera", {ClassID::Transform});
        auto* camera = static_cast<Camera*>(ProduceObject(ClassID::Camera, 0, kMemBaseObject, kCreateObjectDefault));
        camera->Reset();
        gameObject->AddComponentInternal(camera);
        static_cast<Transform*>(gameObject->GetTransformComponent())->SetPosition(position);
        // The camera pass takes no camera argument, and the terrain looks up its detail renderer
        // by the current camera, so this must be set before either is used.
        CameraRegistry::Get().SetCurrentCamera(camera);
        m_Camera = camera;
        return camera;
    }

    // Needs an earlier MakeCamera. Only the position changes, so the camera keeps looking along
    // +z.
    void MoveCamera(const Vector3f& position)
    {
        static_cast<Transform*>(m_Camera->GetGameObject()->GetTransformComponent())->SetPosition(position);
    }

    // A flat 64 x 64 asset with 4 x 4 detail patches of 8 x 8 cells; grass (waving, mode 2) in
    // every cell, and rocks (vertex-lit, mode 1) in patch (0, 0) only.
    TerrainData* MakeAsset(int patches = 4)
    {
        TerrainData* data = MakeTerrainData();
        Heightmap& heightmap = data->GetHeightmap();
        // The heights are never written, which leaves the ground flat. With the default 4 patches
        // a side, a patch covers 64 / 4 = 16 units and a cell 16 / 8 = 2 units.
        heightmap.SetResolution(33);
        heightmap.SetSize(Vector3f(64.0f, 30.0f, 64.0f));
        DetailDatabase& details = data->GetDetailDatabase();
        Texture2D* texture = MakeTexture(8, 8, kTexFormatARGB32, false, ColorRGBA8(0, 255, 0, 255));
        dynamic_array<DetailPrototype> prototypes;
        // The order fixes the layer numbers used below: grass becomes layer 0 and rocks layer 1.
        for (int mode : {kDetailGrass, kDetailVertexLit})
        {
            DetailPrototype prototype;
            prototype.prototypeTexture = PPtr<Texture2D>(texture);
            prototype.renderMode = mode;
            prototypes.push_back(prototype);
        }
        details.SetDetailPrototypes(prototypes);
        details.SetDetailResolution(patches * 8, 8);
        const int n = patches * 8;
        std::vector<int> ones(std::size_t(n) * std::size_t(n), 1);
        // With 0 patches there are no cells to paint, and the prototypes stay without any layer
        // data.
        if (n > 0)
        {
            details.SetLayer(0, 0, n, n, 0, ones.data());
            // Reads just the first 8 * 8 = 64 entries of the array, which holds 1024 for 4 patches
            // a side.
            details.SetLayer(0, 0, 8, 8, 1, ones.data());
        }
        return data;
    }

    // Patch key -> mesh instance ID of the cache of one mode.
    static std::map<int, std::int32_t> Meshes(const DetailRenderer& renderer, int mode)
    {
        // Instance IDs are kept rather than pointers, so a snapshot can still be compared and
        // looked up after its meshes are deleted. A patch without a mesh gives 0.
        std::map<int, std::int32_t> out;
        for (const auto& entry : renderer.GetPatchCache(mode))
            out[entry.first] = entry.second.mesh.GetInstanceID();
        return out;
    }

    // Counts the records whose visible flag was left set by the latest render.
    static int Visible(const DetailRenderer& renderer, int mode)
    {
        int count = 0;
        for (const auto& entry : renderer.GetPatchCache(mode))
            count += entry.second.visible ? 1 : 0;
        return count;
    }

    // Clearing along with counting makes the next count cover only the renders that follow.
    int DrawnAndCleared()
    {
        const int count = m_Camera->GetIntermediateRenderers().Count();
        m_Camera->GetIntermediateRenderers().Clear();
        return count;
    }

    Camera* m_Camera = nullptr;
    std::unique_ptr<DetailRenderer> m_Renderer;
    std::vector<std::unique_ptr<TerrainInstance>> m_Terrains;
};

TEST_F(DetailRendererTest, WithoutDetailResolutionNothingIsBuiltButFramesAdvance)
{
    // The capture has to exist before the renderer, whose constructor logs the shader error.
    LogCapture log;
    TerrainData* data = MakeAsset(0);
    MakeCamera(Vector3f(8.0f, 5.0f, 8.0f));
    m_Renderer = std::make_unique<DetailRenderer>(PPtr<TerrainData>(data), Vector3f(0, 0, 0), -1);
    // The test runtime has no detail shaders: one error for the three materials.
    EXPECT_EQ(log.CountContaining("Unable to find shaders used for the terrain engine."), 1);
    m_Renderer->Render(m_Camera, 80.0f, 0, 1.0f, true);
    m_Renderer->Render(m_Camera, 80.0f, 0, 1.0f, true);
    EXPECT_EQ(m_Renderer->GetFrameCounter(), 2);
    for (int mode = 0; mode < kDetailRenderModeCount; ++mode)
        EXPECT_TRUE(m_Renderer->GetPatchCache(mode).empty());
    EXPECT_EQ(DrawnAndCleared(), 0);

    // Nor with the asset gone.
    DeleteObject(data);
    // The renderer holds a reference that no longer resolves, yet the call still counts as a
    // frame.
    m_Renderer->Render(m_Camera, 80.0f, 0, 1.0f, true);
    EXPECT_EQ(m_Renderer->GetFrameCounter(), 3);
}

// Distances, densities and camera places from scripts may be anything; a flat terrain has no
// patch window.
TEST_F(DetailRendererTest, OddDistancesPlacesAndSizesStayInsideTheTerrain)
{
    TerrainData* data = MakeAsset();
    MakeCamera(Vector3f(32.0f, 5.0f, 32.0f));
    m_Renderer = std::make_unique<DetailRenderer>(PPtr<TerrainData>(data), Vector3f(0, 0, 0), -1);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Four distances times three densities give 12 renders. NaN matters most here, since
    // comparisons with it are false and a plain clamp may let it through.
    for (float distance : {nan, inf, -5.0f, 1e30f})
        for (float density : {nan, -1.0f, 7.0f})
        {
            m_Renderer->Render(m_Camera, distance, 0, density, true);
            m_Camera->GetIntermediateRenderers().Clear();
        }
    for (const Vector3f& place : {Vector3f(nan, 0, nan), Vector3f(-1e30f, 0, 1e30f), Vector3f(inf, 0, -inf)})
    {
        MoveCamera(place);
        // Passing false keeps patches outside the window, so anything built for these places is
        // still in the cache when the keys are checked.
        m_Renderer->Render(m_Camera, 50.0f, 0, 1.0f, false);
        m_Camera->GetIntermediateRenderers().Clear();
    }
    // A key is z * 4 + x, so the 4 x 4 patches use 0 to 15; patch (3, 3) gives 3 * 4 + 3 = 15.
    for (const auto& entry : m_Renderer->GetPatchCache(kDetailGrass))
        EXPECT_TRUE(entry.first >= 0 && entry.first < 16) << entry.first;

    // A width of 0 leaves the patch window without a finite size, as its radius divides by the
    // terrain's size.
    data->GetHeightmap().SetSize(Vector3f(0.0f, 30.0f, 64.0f));
    // Drops the patches cached so far, so that the emptiness check speaks for the next render
    // alone.
    m_Renderer->ResetCaches();
    m_Renderer->Render(m_Camera, 50.0f, 0, 1.0f, true);
    EXPECT_TRUE(m_Renderer->GetPatchCache(kDetailGrass).empty());
    EXPECT_EQ(DrawnAndCleared(), 0);
}

TEST_F(DetailRendererTest, CollectedPatchesFollowTheCameraAndFreeTheRest)
{
    TerrainData* data = MakeAsset();
    MakeCamera(Vector3f(4.0f, 5.0f, -10.0f));
    m_Renderer = std::make_unique<DetailRenderer>(PPtr<TerrainData>(data), Vector3f(0, 0, 0), 3);
    m_Renderer->Render(m_Camera, 12.0f, 0, 1.0f, true);
    // Patch window: centre (0, -1) (rounded down), radius ceil(4 * 12 / 64) + 1 = 2: columns 0..2,
    // rows 0..1.
    const std::map<int, std::int32_t> near = Meshes(*m_Renderer, kDetailGrass);
    // Columns -2..2 and rows -3..1 are cut to the terrain, leaving 3 * 2 = 6 patches with keys 0,
    // 1, 2, 4, 5 and 6.
    EXPECT_EQ(near.size(), 6u);
    for (const auto& entry : near)
        EXPECT_TRUE(entry.first % 4 <= 2 && entry.first / 4 <= 1) << entry.first;
    // Rocks grow in patch (0, 0) only: the other patches are cached as empty.
    int rockMeshes = 0;
    // An ID of 0 marks a patch that was looked at and found to hold no rocks; the record stays, so
    // the patch counts as cached.
    for (const auto& entry : Meshes(*m_Renderer, kDetailVertexLit))
        rockMeshes += entry.second != 0 ? 1 : 0;
    EXPECT_EQ(Meshes(*m_Renderer, kDetailVertexLit).size(), 6u);
    EXPECT_EQ(rockMeshes, 1);
    // In reach: the patches whose boxes lie within 12 of the camera and in front of it.
    EXPECT_GT(Visible(*m_Renderer, kDetailGrass), 0);
    // Each visible record queues one renderer. Patch (0, 0) is in reach: its near edge is 10 ahead
    // and the ground 5 below, about 11.2 away. Patch (1, 0) starts another 12 to the side and is
    // too far.
    EXPECT_EQ(DrawnAndCleared(), Visible(*m_Renderer, kDetailGrass) + Visible(*m_Renderer, kDetailVertexLit));

    // Far away: the old patches and their meshes are gone after one render.
    MoveCamera(Vector3f(300.0f, 5.0f, 300.0f));
    // The centre moves to column and row 300 / 16 = 18 with a radius of 2, far past the last
    // column 3, so none of the six earlier patches stays in the window.
    m_Renderer->Render(m_Camera, 12.0f, 0, 1.0f, true);
    for (const auto& entry : near)
    {
        EXPECT_EQ(m_Renderer->GetPatchCache(kDetailGrass).count(entry.first) != 0, entry.first == 15);
        // Looking the old ID up shows that the mesh itself was destroyed, not merely dropped from
        // the cache.
        if (entry.first != 15)
            EXPECT_EQ(FindObjectByInstanceID(entry.second), nullptr);
    }
    EXPECT_EQ(Visible(*m_Renderer, kDetailGrass), 0);
    EXPECT_EQ(DrawnAndCleared(), 0);
}

TEST_F(DetailRendererTest, UncollectedPatchesAreAllKeptAndOnlyNearOnesDrawn)
{
    TerrainData* data = MakeAsset();
    MakeCamera(Vector3f(4.0f, 5.0f, -10.0f));
    m_Renderer = std::make_unique<DetailRenderer>(PPtr<TerrainData>(data), Vector3f(0, 0, 0), -1);
    // The false turns collection off: the 16 patches are built although the distance is only 12.
    m_Renderer->Render(m_Camera, 12.0f, 0, 1.0f, false);
    EXPECT_EQ(Meshes(*m_Renderer, kDetailGrass).size(), 16u);
    // Column 3 and row 3 begin at 48, at least 44 units from the camera, so those patches must be
    // cached but not drawn.
    for (const auto& entry : m_Renderer->GetPatchCache(kDetailGrass))
        if (entry.second.x > 2 || entry.second.z > 2)
            EXPECT_FALSE(entry.second.visible) << entry.first;
    m_Camera->GetIntermediateRenderers().Clear();
}

TEST_F(DetailRendererTest, ChangedLayersRebuildExactlyTheirPatchesAndDensityRebuildsNothing)
{
    TerrainData* data = MakeAsset();
    MakeCamera(Vector3f(32.0f, 5.0f, 32.0f));
    m_Renderer = std::make_unique<DetailRenderer>(PPtr<TerrainData>(data), Vector3f(0, 0, 0), -1);
    // The centre is patch (2, 2) and the radius ceil(4 * 100 / 64) + 1 = 8, so the window takes in
    // the whole terrain.
    m_Renderer->Render(m_Camera, 100.0f, 0, 1.0f, true);
    const std::map<int, std::int32_t> before = Meshes(*m_Renderer, kDetailGrass);
    ASSERT_EQ(before.size(), 16u);

    // The density of cached meshes is that of their first build.
    m_Renderer->Render(m_Camera, 100.0f, 0, 0.25f, true);
    // Equal IDs mean the same mesh objects, so the lower density caused no rebuild.
    EXPECT_EQ(Meshes(*m_Renderer, kDetailGrass), before);

    // The terrain's user hands the notice to the renderer, as the terrain object does.
    GameObject* user = MakeUser("terrain");
    data->AddUser(user);
    static DetailRenderer* renderer = nullptr;
    // Assigned apart from the declaration, because a static's initializer runs only once and would
    // keep an old renderer if the test were repeated in one process.
    renderer = m_Renderer.get();
    // The lambda captures nothing and reaches the renderer through the static. The dirty patch is
    // dropped during SetLayer, and the next render builds it anew.
    SetTerrainMessageHook([](Object&, int flags) {
        if (flags & kTerrainChangedRemoveDirtyDetailsImmediately)
            renderer->ReloadDirtyPatches();
    });
    std::vector<int> threes(4, 3);
    // Cells 17..18 by 9..10 all fall in one patch: 17 / 8 = 2 and 9 / 8 = 1, which is key 1 * 4 +
    // 2 = 6.
    data->GetDetailDatabase().SetLayer(17, 9, 2, 2, 0, threes.data()); // patch (2, 1)
    m_Renderer->Render(m_Camera, 100.0f, 0, 1.0f, true);
    const std::map<int, std::int32_t> after = Meshes(*m_Renderer, kDetailGrass);
    ASSERT_EQ(after.size(), 16u);
    for (const auto& entry : before)
    {
        if (entry.first == 1 * 4 + 2)
        {
            // A new ID shows the rebuild, and the failed lookup of the old one shows that the
            // replaced mesh was not leaked.
            EXPECT_NE(after.at(entry.first), entry.second);
            EXPECT_EQ(FindObjectByInstanceID(entry.second), nullptr);
        }
        else
            EXPECT_EQ(after.at(entry.first), entry.second) << entry.first;
    }
    m_Camera->GetIntermediateRenderers().Clear();
}

// A new detail resolution numbers the patches anew: a patch painted afterwards is drawn with its own
// mesh, not with the cached mesh of the patch that had its number before.
TEST_F(DetailRendererTest, ANewDetailResolutionDrawsEachPatchWithItsOwnMesh)
{
    TerrainData* data = MakeAsset(4);
    MakeCamera(Vector3f(32.0f, 5.0f, 32.0f));
    m_Renderer = std::make_unique<DetailRenderer>(PPtr<TerrainData>(data), Vector3f(0, 0, 0), -1);
    m_Renderer->Render(m_Camera, 100.0f, 0, 1.0f, true);
    m_Camera->GetIntermediateRenderers().Clear();
    ASSERT_EQ(Meshes(*m_Renderer, kDetailGrass).size(), 16u);

    GameObject* user = MakeUser("terrain");
    data->AddUser(user);
    static DetailRenderer* renderer = nullptr;
    renderer = m_Renderer.get();
    SetTerrainMessageHook([](Object&, int flags) {
        if (flags & kTerrainChangedRemoveDirtyDetailsImmediately)
            renderer->ReloadDirtyPatches();
    });
    DetailDatabase& details = data->GetDetailDatabase();
    // The key is now z * 2 + x, so the keys of the old 4 x 4 grid would point at other places.
    details.SetDetailResolution(16, 8); // 2 x 2 patches of 32 x 32 units, all empty
    std::vector<int> ones(64, 1);
    // Patch (0, 1) gets key 1 * 2 + 0 = 2, the key that stood for 0 * 4 + 2 before. A cache entry
    // surviving the change would be taken for it.
    details.SetLayer(0, 8, 8, 8, 0, ones.data()); // patch (0, 1), number 2 as patch (2, 0) was
    m_Renderer->Render(m_Camera, 100.0f, 0, 1.0f, true);
    m_Camera->GetIntermediateRenderers().Clear();

    const DetailRenderer::PatchCache& cache = m_Renderer->GetPatchCache(kDetailGrass);
    // Only the painted patch has a record. The three patches with nothing in any layer get none,
    // unlike a patch that merely lacks one mode's details.
    ASSERT_EQ(cache.size(), 1u);
    const DetailPatchRenderData& record = cache.begin()->second;
    EXPECT_EQ(cache.begin()->first, 2);
    EXPECT_EQ(record.x, 0);
    EXPECT_EQ(record.z, 1);
    EXPECT_TRUE(record.visible);
    const Mesh* mesh = static_cast<Mesh*>(FindObjectByInstanceID(record.mesh.GetInstanceID()));
    ASSERT_NE(mesh, nullptr);
    // The new patch covers x 0..32 and z 32..64, while the old one covered x 32..48 and z 0..16,
    // so its mesh would fail both checks.
    EXPECT_LT(mesh->GetBounds().m_Center.x, 32.0f);
    EXPECT_GT(mesh->GetBounds().m_Center.z, 32.0f);
}

// Meshes deleted behind the renderer's back (a script destroying every mesh) are never touched.
TEST_F(DetailRendererTest, MeshesDeletedElsewhereAreSkippedAndCleanupIsSafe)
{
    TerrainData* data = MakeAsset();
    MakeCamera(Vector3f(32.0f, 5.0f, 32.0f));
    m_Renderer = std::make_unique<DetailRenderer>(PPtr<TerrainData>(data), Vector3f(0, 0, 0), -1);
    m_Renderer->Render(m_Camera, 100.0f, 0, 1.0f, true);
    m_Camera->GetIntermediateRenderers().Clear();
    // Meshes returns a copy, so deleting does not disturb the loop, and the lookup skips IDs that
    // no longer resolve.
    for (const auto& entry : Meshes(*m_Renderer, kDetailGrass))
        if (Object* mesh = FindObjectByInstanceID(entry.second))
            DeleteObject(mesh);
    m_Renderer->Render(m_Camera, 100.0f, 0, 1.0f, true);
    // The dead grass meshes are neither drawn nor rebuilt, which leaves the rocks as the only
    // renderers queued.
    EXPECT_EQ(DrawnAndCleared(), Visible(*m_Renderer, kDetailVertexLit));
    // Both calls now walk records whose meshes are already gone and must not delete them a second
    // time.
    m_Renderer->Cleanup();
    m_Renderer->ResetCaches();
    EXPECT_TRUE(m_Renderer->GetPatchCache(kDetailGrass).empty());
}

// The terrain object keeps a detail renderer per camera and drives it from the camera pass.
TEST_F(DetailRendererTest, TheCameraPassDrawsDetailsAndTerrainChangesResetThem)
{
    TerrainData* data = MakeAsset();
    GameObject* gameObject = MakeGameObject("Terrain", {ClassID::Transform});
    m_Terrains.push_back(std::make_unique<TerrainInstance>(gameObject));
    TerrainInstance& terrain = *m_Terrains.back();
    terrain.SetTerrainData(PPtr<TerrainData>(data));
    terrain.OnEnable();
    // With details as the only flag, the renderers counted below cannot come from trees or the
    // heightmap.
    terrain.SetRenderFlags(kTerrainDrawDetails);
    Camera* camera = MakeCamera(Vector3f(32.0f, 5.0f, 32.0f));
    TerrainModule* module = TerrainModule::GetInstalled();
    ASSERT_NE(module, nullptr);
    module->PrepareCameraCulling(~0u);
    // The pointer is used to the end of the test, so the terrain has to empty this renderer's
    // caches and not replace the renderer.
    DetailRenderer* details = terrain.GetDetailRendererForCurrentCamera();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->GetFrameCounter(), 1);
    EXPECT_GT(camera->GetIntermediateRenderers().Count(), 0);
    camera->GetIntermediateRenderers().Clear();

    // Density changes and height changes drop the cached patches; the same density does not.
    module->PrepareCameraCulling(~0u);
    camera->GetIntermediateRenderers().Clear();
    ASSERT_FALSE(details->GetPatchCache(kDetailGrass).empty());
    // 1.0 is the density already in force, so the setter has nothing to reset; 0.5 below is a real
    // change and acts at once.
    terrain.SetDetailObjectDensity(1.0f);
    EXPECT_FALSE(details->GetPatchCache(kDetailGrass).empty());
    terrain.SetDetailObjectDensity(0.5f);
    EXPECT_TRUE(details->GetPatchCache(kDetailGrass).empty());
    module->PrepareCameraCulling(~0u);
    camera->GetIntermediateRenderers().Clear();
    // A height change is only noted here, unlike the density, and takes effect in
    // ApplyPendingChanges.
    terrain.OnTerrainChanged(kTerrainChangedHeightmap);
    EXPECT_FALSE(details->GetPatchCache(kDetailGrass).empty()) << "waits for the next draw";
    terrain.ApplyPendingChanges();
    EXPECT_TRUE(details->GetPatchCache(kDetailGrass).empty());

    // Changed layers reach the renderer through the terrain's notice (its script hands it on):
    // only the changed patch is dropped.
    module->PrepareCameraCulling(~0u);
    camera->GetIntermediateRenderers().Clear();
    const std::size_t cached = details->GetPatchCache(kDetailGrass).size();
    ASSERT_EQ(cached, 16u);
    data->AddUser(MakeUser("terrain script"));
    static TerrainInstance* notified = nullptr;
    // The hook reaches the terrain through this static, which must be set before the SetLayer call
    // that fires the hook.
    notified = &terrain;
    SetTerrainMessageHook([](Object&, int flags) { notified->OnTerrainChanged(flags); });
    std::vector<int> twos(4, 2);
    data->GetDetailDatabase().SetLayer(0, 0, 2, 2, 0, twos.data());
    // Patch (0, 0) goes during SetLayer itself, with no render or ApplyPendingChanges in between:
    // 16 records become 15.
    EXPECT_EQ(details->GetPatchCache(kDetailGrass).size(), cached - 1);
    EXPECT_EQ(details->GetPatchCache(kDetailGrass).count(0), 0u);
    // With the hook gone, the height edit below cannot reach the terrain as a notice, so the drop
    // must come from ApplyDelayedHeightmapModification.
    SetTerrainMessageHook(nullptr);

    // Delayed height edits, once applied, drop the patches too (they sit on the old heights).
    std::vector<float> bump(4, 0.5f);
    // The true delays the edit, which leaves the dependent updates to the call that follows.
    data->GetHeightmap().SetHeights(0, 0, 2, 2, bump.data(), true);
    terrain.ApplyDelayedHeightmapModification();
    EXPECT_TRUE(details->GetPatchCache(kDetailGrass).empty());

    // Without the details flag, or with no distance, nothing is drawn.
    const int frames = details->GetFrameCounter();
    terrain.SetRenderFlags(kTerrainDrawHeightmap | kTerrainDrawTrees);
    module->PrepareCameraCulling(~0u);
    // Render counts a frame even when it draws nothing, so an unchanged counter proves that it was
    // not called at all.
    EXPECT_EQ(details->GetFrameCounter(), frames);
    camera->GetIntermediateRenderers().Clear();
    terrain.SetRenderFlags(kTerrainDrawAll);
    // The details flag is back on, so the zero distance alone has to stop the drawing.
    terrain.SetDetailObjectDistance(0.0f);
    module->PrepareCameraCulling(~0u);
    EXPECT_EQ(details->GetFrameCounter(), frames);
    camera->GetIntermediateRenderers().Clear();
    // The terrain was enabled by hand, so it is disabled by hand before TearDown destroys it.
    terrain.OnDisable();
}
} // namespace
