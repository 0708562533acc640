/*
 * Tests how an enabled terrain and the terrain module work together: which terrain is active, how
 * settings react to odd values, and how per-camera records and renderers come and go. The fixture
 * installs a hand-driven clock, and its helpers build terrains and cameras. Most tests then run
 * PrepareCameraCulling, which makes each visible terrain's record for the current camera and fills
 * that camera's list of intermediate renderers. The current camera, clock and installed module are
 * shared state, so the order of making cameras matters and TearDown has to undo what SetUp did.
 */
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/Culling/IntermediateRenderer.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Terrain/TerrainInstance.h"
#include "Runtime/Terrain/TerrainModule.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"

#include <limits>
#include <memory>

namespace
{
// The frame number the test clock reports. Tests set it by hand to age camera records.
int g_Frame = 0;
// The frame callback reads g_Frame on each call, so assigning the variable is enough to move to
// another frame. Time itself stays at 0.
const GameTimeSource kTestClock = {[]() { return 0.0; }, []() { return g_Frame; }};

class TerrainInstanceTest : public TerrainTest
{
protected:
    void SetUp() override
    {
        TerrainTest::SetUp();
        g_Frame = 0;
        SetGameTimeSource(&kTestClock);
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 800.0f, 600.0f));
        // Looked up after the base SetUp. The assertion stops a test here if no module is
        // installed, before m_Module is dereferenced.
        m_Module = TerrainModule::GetInstalled();
        ASSERT_NE(m_Module, nullptr);
    }
    void TearDown() override
    {
        // Terrains go first, while the module and game objects of the base fixture still exist,
        // because destroying an enabled terrain takes it off the module's list.
        m_Terrains.clear();
        CameraRegistry::Get().SetCurrentCamera(nullptr);
        SetGameTimeSource(nullptr);
        TerrainTest::TearDown();
    }

    // The new camera becomes the current one, so with several cameras the last one made is
    // current. It belongs to its game object, and a test destroys it through that object.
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

    // An enabled terrain over a 65 x 65 asset with random heights, on its own game object.
    TerrainInstance& MakeTerrain(const Vector3f& position, int layer = 0)
    {
        TerrainData* data = MakeTerrainData();
        Heightmap& heightmap = data->GetHeightmap();
        heightmap.SetResolution(65);
        heightmap.SetSize(Vector3f(64.0f, 30.0f, 64.0f));
        std::vector<float> values(65 * 65);
        // The pattern is repeatable and stays in 0 to 100/101: sample 1 gives 7919 % 101 = 41, so
        // its height is 41/101.
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = float((i * 7919u) % 101u) / 101.0f;
        heightmap.SetHeights(0, 0, 65, 65, values.data(), false);
        GameObject* gameObject = MakeGameObject("Terrain", {ClassID::Transform});
        gameObject->SetLayer(layer);
        static_cast<Transform*>(gameObject->GetTransformComponent())->SetPosition(position);
        // Each instance lives on the heap, so a reference returned earlier stays valid when a
        // later call makes the vector grow.
        m_Terrains.push_back(std::make_unique<TerrainInstance>(gameObject));
        TerrainInstance& terrain = *m_Terrains.back();
        terrain.SetTerrainData(PPtr<TerrainData>(data));
        // The last position is made equal to the transform's before enabling, so the two agree
        // from the start.
        terrain.SetLastPosition(position);
        terrain.OnEnable();
        return terrain;
    }

    // Counts the drawn nodes whose near flag equals the argument, over the whole quadtree. Level 0
    // is the finest and the top level has one node: with GetLevels() at 2 the loops visit 16 + 4 +
    // 1 = 21 nodes.
    static int DrawnNear(const TerrainRenderer& renderer, bool near)
    {
        int count = 0;
        for (int level = 0; level <= renderer.GetLevels(); ++level)
            for (int py = 0; py < (1 << (renderer.GetLevels() - level)); ++py)
                for (int px = 0; px < (1 << (renderer.GetLevels() - level)); ++px)
                {
                    const QuadTreeNode* node = renderer.GetNode(px, py, level);
                    count += node->mode == QuadTreeNode::kDrawn && bool(node->flags & QuadTreeNode::kNear) == near;
                }
        return count;
    }

    TerrainModule* m_Module = nullptr;
    // Kept in the order of creation, so pop_back destroys the terrain made last.
    std::vector<std::unique_ptr<TerrainInstance>> m_Terrains;
};

// Disabling the active terrain leaves no active one, even though the other terrain is still
// listed. It does not fall back to an earlier terrain.
TEST_F(TerrainInstanceTest, LastEnabledTerrainIsActiveUntilItIsDisabled)
{
    TerrainInstance& a = MakeTerrain(Vector3f(0.0f, 0.0f, 0.0f));
    TerrainInstance& b = MakeTerrain(Vector3f(64.0f, 0.0f, 0.0f));
    EXPECT_EQ(m_Module->GetActiveTerrain(), &b);
    ASSERT_EQ(m_Module->GetTerrains().size(), 2u);
    EXPECT_TRUE(a.GetTerrainData()->HasUser(a.GetGameObject()));

    b.OnDisable();
    EXPECT_EQ(m_Module->GetActiveTerrain(), nullptr);
    EXPECT_FALSE(b.GetTerrainData()->HasUser(b.GetGameObject()));
    // This terrain is already enabled. Enabling it again makes it active but must not list it
    // twice, hence the size of 1 below.
    a.OnEnable();
    EXPECT_EQ(m_Module->GetActiveTerrain(), &a);
    EXPECT_EQ(m_Module->GetTerrains().size(), 1u);

    // A terrain destroyed while enabled leaves the list and its neighbours.
    b.OnEnable();
    // The third argument is the right-hand neighbour, the side read back after b is destroyed.
    a.SetNeighbors(nullptr, nullptr, &b, nullptr);
    m_Terrains.pop_back();
    EXPECT_EQ(m_Module->GetTerrains().size(), 1u);
    EXPECT_EQ(m_Module->GetActiveTerrain(), nullptr);
    EXPECT_EQ(a.GetNeighbor(kTerrainSideRight), nullptr);
}

TEST_F(TerrainInstanceTest, SettingsStartAtTheirDefaultsAndDensityClamps)
{
    TerrainInstance& terrain = MakeTerrain(Vector3f(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(terrain.GetHeightmapPixelError(), 5.0f);
    EXPECT_EQ(terrain.GetBasemapDistance(), 1000.0f);
    EXPECT_EQ(terrain.GetLightmapIndex(), -1);
    EXPECT_EQ(terrain.GetTreeDistance(), 5000.0f);
    EXPECT_EQ(terrain.GetDetailObjectDistance(), 80.0f);
    EXPECT_EQ(terrain.GetRenderFlags(), 7);
    // Density is held to 0 to 1: 1.5 reads back as 1, -2 as 0, and NaN must not get through
    // either.
    terrain.SetDetailObjectDensity(1.5f);
    EXPECT_EQ(terrain.GetDetailObjectDensity(), 1.0f);
    terrain.SetDetailObjectDensity(-2.0f);
    EXPECT_EQ(terrain.GetDetailObjectDensity(), 0.0f);
    terrain.SetDetailObjectDensity(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(terrain.GetDetailObjectDensity(), 0.0f);
    // The size read back is not the one passed in: after 7 the getter still answers 1024.
    terrain.SetLightmapSize(7);
    EXPECT_EQ(terrain.GetLightmapSize(), 1024);
}

TEST_F(TerrainInstanceTest, DistanceAndPixelErrorSettingsRefuseValuesThatAreNotFinite)
{
    // The name serves twice, as the trace label and as part of the expected log message, so it has
    // to match the setter's wording exactly.
    struct Row
    {
        const char* name;
        void (TerrainInstance::*set)(float);
        float (TerrainInstance::*get)() const;
    };
    const Row rows[] = {
        {"heightmap pixel error", &TerrainInstance::SetHeightmapPixelError, &TerrainInstance::GetHeightmapPixelError},
        {"basemap distance", &TerrainInstance::SetBasemapDistance, &TerrainInstance::GetBasemapDistance},
        {"tree distance", &TerrainInstance::SetTreeDistance, &TerrainInstance::GetTreeDistance},
        {"tree billboard distance", &TerrainInstance::SetTreeBillboardDistance,
         &TerrainInstance::GetTreeBillboardDistance},
        {"tree cross-fade length", &TerrainInstance::SetTreeCrossFadeLength, &TerrainInstance::GetTreeCrossFadeLength},
        {"detail object distance", &TerrainInstance::SetDetailObjectDistance,
         &TerrainInstance::GetDetailObjectDistance},
    };
    const float inf = std::numeric_limits<float>::infinity();
    TerrainInstance& terrain = MakeTerrain(Vector3f(0.0f, 0.0f, 0.0f));
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        (terrain.*row.set)(7.5f);
        // Capture starts after the accepted 7.5, so the count of 3 covers just the NaN and the two
        // infinities. Each refused value logs once and leaves 7.5 in place.
        LogCapture log;
        for (float value : {std::numeric_limits<float>::quiet_NaN(), inf, -inf})
            (terrain.*row.set)(value);
        EXPECT_EQ(log.CountContaining(std::string("Terrain ") + row.name + " must be finite"), 3);
        EXPECT_EQ((terrain.*row.get)(), 7.5f);
        // Finite values, even extreme ones, are stored as given.
        (terrain.*row.set)(-std::numeric_limits<float>::max());
        EXPECT_EQ((terrain.*row.get)(), -std::numeric_limits<float>::max());
    }
}

TEST_F(TerrainInstanceTest, RecordsFollowTheirCameraLayerAndLastUse)
{
    TerrainInstance& terrain = MakeTerrain(Vector3f(0.0f, 0.0f, 0.0f), 3);
    Camera* camera = MakeCamera(Vector3f(32.0f, 40.0f, 32.0f));
    // The terrain is on layer 3, and this mask has every bit but that one. Neither asking for a
    // record nor a whole culling pass may create one.
    camera->SetCullingMask(~(1u << 3));
    EXPECT_EQ(terrain.GetRecordForCurrentCamera(), nullptr);
    m_Module->PrepareCameraCulling(camera->GetCullingMask());
    EXPECT_EQ(terrain.GetRecordCount(), 0);
    EXPECT_EQ(camera->GetIntermediateRenderers().Count(), 0);

    camera->SetCullingMask(~0u);
    // With the layer visible, asking for the record creates it. The calls that follow find the
    // same one, so the count stays at 1.
    ASSERT_NE(terrain.GetRecordForCurrentCamera(), nullptr);
    TerrainRenderer* renderer = terrain.GetRendererForCurrentCamera();
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(terrain.GetRecordForCurrentCamera()->terrain, renderer);
    EXPECT_EQ(terrain.GetRecordCount(), 1);

    // The record was last used in frame 0. An age of 100 frames is still kept, and at 101 it is
    // dropped.
    g_Frame = 100;
    terrain.CollectStaleRecords();
    EXPECT_EQ(terrain.GetRecordCount(), 1);
    g_Frame = 101;
    terrain.CollectStaleRecords();
    EXPECT_EQ(terrain.GetRecordCount(), 0);

    // A record whose camera is gone goes at the next collection.
    ASSERT_NE(terrain.GetRecordForCurrentCamera(), nullptr);
    // The new record was made in frame 101, which is still the current frame, so age cannot be why
    // it goes. The current camera is cleared first so that the registry doesn't point at a
    // destroyed camera.
    CameraRegistry::Get().SetCurrentCamera(nullptr);
    DestroyObjectImmediate(camera->GetGameObject());
    terrain.CollectStaleRecords();
    EXPECT_EQ(terrain.GetRecordCount(), 0);
}

TEST_F(TerrainInstanceTest, ChangeNoticesFlushAtOnceOrResetBeforeTheNextDraw)
{
    TerrainInstance& terrain = MakeTerrain(Vector3f(0.0f, 0.0f, 0.0f));
    Camera* camera = MakeCamera(Vector3f(200.0f, 40.0f, 32.0f));
    m_Module->PrepareCameraCulling(~0u);
    TerrainRenderer* renderer = terrain.GetRendererForCurrentCamera();
    ASSERT_NE(renderer, nullptr);
    ASSERT_GT(camera->GetIntermediateRenderers().Count(), 0);
    // The top level holds a single node, so (0, 0) there is the root. A pass that drew the terrain
    // leaves it in some mode other than hidden.
    const QuadTreeNode* root = renderer->GetNode(0, 0, renderer->GetLevels());
    ASSERT_NE(root->mode, QuadTreeNode::kHidden);

    // An ordinary change is just noted: the record and its renderer stay, and applying the pending
    // flags resets the tree to hidden nodes.
    terrain.OnTerrainChanged(kTerrainChangedHeightmap);
    EXPECT_EQ(terrain.GetRecordCount(), 1);
    EXPECT_EQ(terrain.GetPendingChangeFlags(), kTerrainChangedHeightmap);
    terrain.ApplyPendingChanges();
    EXPECT_EQ(terrain.GetPendingChangeFlags(), 0);
    EXPECT_EQ(renderer->GetNode(0, 0, renderer->GetLevels())->mode, QuadTreeNode::kHidden);

    // The immediate flush drops the record at once, so the renderer and root pointers taken above
    // are not used after this.
    terrain.OnTerrainChanged(kTerrainChangedFlushEverythingImmediately);
    EXPECT_EQ(terrain.GetRecordCount(), 0);
    // The camera's node renderers of the flushed terrain draw nothing now.
    ChannelBinding channels;
    IntermediateRendererList& list = camera->GetIntermediateRenderers();
    // Forget earlier device calls, so that the count below covers just the entries rendered in
    // this loop.
    m_Device.ClearCalls();
    for (int i = 0; i < list.Count(); ++i)
        list.GetEntries()[i].renderable->Render(0, channels);
    EXPECT_EQ(m_Device.CountCalls("VBO::DrawVBO"), 0);
    list.Clear();
}

TEST_F(TerrainInstanceTest, CameraPassMeetsNeighboursMovesAndDrawsNearPatchesWithSplatsOnly)
{
    TerrainInstance& a = MakeTerrain(Vector3f(0.0f, 0.0f, 0.0f));
    TerrainInstance& b = MakeTerrain(Vector3f(64.0f, 0.0f, 0.0f));
    // The link is set from both sides, because each renderer is checked for its own neighbour: b
    // to the right of a, and a to the left of b.
    a.SetNeighbors(nullptr, nullptr, &b, nullptr);
    b.SetNeighbors(&a, nullptr, nullptr, nullptr);
    a.SetBasemapDistance(10.0f);
    b.SetBasemapDistance(10.0f);
    b.SetRenderFlags(kTerrainDrawHeightmap);
    // The camera stands one unit from the shared border at x = 64, close to both terrains, while
    // much of a lies beyond the base map distance of 10.
    Camera* camera = MakeCamera(Vector3f(63.0f, 20.0f, 2.0f));
    m_Module->PrepareCameraCulling(~0u);
    TerrainRenderer* ra = a.GetRendererForCurrentCamera();
    TerrainRenderer* rb = b.GetRendererForCurrentCamera();
    ASSERT_NE(ra, nullptr);
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(ra->GetSourceNeighbour(kTerrainSideRight), rb);
    EXPECT_EQ(rb->GetSourceNeighbour(kTerrainSideLeft), ra);
    EXPECT_GT(DrawnNear(*ra, false), 0) << "far patches of a draw the base map";
    EXPECT_EQ(DrawnNear(*rb, false), 0) << "heightmap-only terrains use the splats everywhere";
    EXPECT_EQ(ra->GetPosition(), Vector3f(0.0f, 0.0f, 0.0f));
    EXPECT_GT(camera->GetIntermediateRenderers().Count(), 0);
    // The list is emptied between passes, so entries made for the earlier renderers are not left
    // beside the new ones.
    camera->GetIntermediateRenderers().Clear();

    // Moving a terrain rebuilds its renderers at the new place before the next draw.
    static_cast<Transform*>(a.GetGameObject()->GetTransformComponent())->SetPosition(Vector3f(0.0f, 5.0f, 0.0f));
    // Nobody reports the move, so the pass has to notice it by itself. The renderer is fetched
    // again afterwards, since ra may refer to one that was replaced.
    m_Module->PrepareCameraCulling(~0u);
    ASSERT_NE(a.GetRendererForCurrentCamera(), nullptr);
    EXPECT_EQ(a.GetRendererForCurrentCamera()->GetPosition(), Vector3f(0.0f, 5.0f, 0.0f));
    camera->GetIntermediateRenderers().Clear();

    // Heights edited with a delayed update: applying it reloads the renderers' errors.
    TerrainData* data = a.GetTerrainData();
    // A 2 x 2 block at the corner of the field, inside patch (0, 0) of level 0, whose error is
    // checked below.
    std::vector<float> bump(4, 1.0f);
    data->GetHeightmap().SetHeights(0, 0, 2, 2, bump.data(), true);
    // The terrain's script hands the asset's notice on.
    a.OnTerrainChanged(kTerrainChangedDelayedHeightmapUpdate);
    m_Module->PrepareCameraCulling(~0u);
    EXPECT_EQ(a.GetRendererForCurrentCamera()->GetNode(0, 0, 0)->error, std::numeric_limits<float>::infinity());
    // Until the delayed edit is applied, the touched patch has an infinite error. Applying it
    // brings the renderer back to the error the asset holds.
    a.ApplyDelayedHeightmapModification();
    EXPECT_EQ(a.GetRendererForCurrentCamera()->GetNode(0, 0, 0)->error, data->GetHeightmap().GetPatchError(0, 0, 0));
    camera->GetIntermediateRenderers().Clear();
}

// The camera that culls is the one terrains draw for, whichever camera was current before.
TEST_F(TerrainInstanceTest, ACameraCullDrawsTerrainsIntoItsOwnList)
{
    CullingScene::Create();
    TerrainInstance& terrain = MakeTerrain(Vector3f(0.0f, 0.0f, 0.0f));
    Camera* culling = MakeCamera(Vector3f(32.0f, 40.0f, -50.0f));
    // Made last, so this camera is the current one when the other camera culls.
    Camera* other = MakeCamera(Vector3f(500.0f, 40.0f, 500.0f));
    ASSERT_EQ(CameraRegistry::Get().GetCurrentCamera(), other);
    // The cull makes its own camera current for its duration and then puts the previous one back.
    void* culled = CullCameraForFrame(*culling);
    EXPECT_EQ(CameraRegistry::Get().GetCurrentCamera(), other);
    EXPECT_EQ(other->GetIntermediateRenderers().Count(), 0);
    ASSERT_EQ(terrain.GetRecordCount(), 1);
    EXPECT_EQ(terrain.GetRecord(0).camera, culling->GetInstanceID());
    ASSERT_NE(GetFrameCullOutput(culled), nullptr);
    EXPECT_TRUE(GetFrameCullOutput(culled)->isValid);
    EXPECT_GT(culling->GetIntermediateRenderers().Count(), 0);
    // The cull output is released before the culling scene is destroyed.
    ReleaseCameraFrameCull(culled);
    culling->GetIntermediateRenderers().Clear();
    CullingScene::Destroy();
}

TEST_F(TerrainInstanceTest, SampleHeightReadsTheGroundUnderAWorldPosition)
{
    TerrainInstance& terrain = MakeTerrain(Vector3f(100.0f, 7.0f, 50.0f));
    const Heightmap& heightmap = terrain.GetTerrainData()->GetHeightmap();
    // The terrain is 64 units wide, so offsets of 16 and 32 from its corner are 0.25 and 0.5 of
    // its size. The result is the height above the terrain's base: its y of 7 is not added.
    EXPECT_FLOAT_EQ(terrain.SampleHeight(Vector3f(100.0f + 16.0f, 0.0f, 50.0f + 32.0f)),
                    heightmap.GetInterpolatedHeight(0.25f, 0.5f));
    // Outside the terrain the border answers.
    EXPECT_FLOAT_EQ(terrain.SampleHeight(Vector3f(-1000.0f, 0.0f, 50.0f)), heightmap.GetInterpolatedHeight(0.0f, 0.0f));
    // The same spot as in the first check, (116, 82), but without an asset the answer is 0.
    terrain.SetTerrainData(PPtr<TerrainData>());
    EXPECT_EQ(terrain.SampleHeight(Vector3f(116.0f, 0.0f, 82.0f)), 0.0f);
}
} // namespace
