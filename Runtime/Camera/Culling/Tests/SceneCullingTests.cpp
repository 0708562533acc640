#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/Culling/Tests/CullingTestSupport.h"
#include "Runtime/Camera/Occlusion/Tests/OcclusionQueryFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
std::vector<std::uint32_t> Visible(const CullingOutput& output, int category)
{
    const VisibleIndexList& list = output.visibleIndices[category];
    return std::vector<std::uint32_t>(list.indices, list.indices + list.size);
}

class SceneCullingTest : public CullingSceneTest
{
protected:
    // The dynamic nodes of the scene culled by the planes with everything else at its default.
    std::vector<std::uint32_t> CullDynamic(const std::vector<Plane>& planes, void (*adjust)(CullingInput&) = nullptr)
    {
        output = std::make_unique<CullingOutput>();
        PrepareSceneCulling(*scene, false, *output);
        CullingInput& input = output->input;
        input.planeCount = static_cast<int>(planes.size());
        for (std::size_t i = 0; i < planes.size(); ++i)
            input.planes[i] = planes[i];
        if (adjust != nullptr)
            adjust(input);
        CullScene(input, *output);
        return Visible(*output, kDynamicSceneNodes);
    }
    // Renderer with a box of the given half size around the position.
    TestRenderer* MakeBox(const char* name, const Vector3f& position, float halfSize)
    {
        TestRenderer* renderer = MakeRenderer(name, position);
        renderer->localBox = AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(halfSize, halfSize, halfSize));
        renderer->SetTransformAndBoundsDirty();
        scene->FlushDirtyBounds();
        return renderer;
    }

    // The two rooms of the occlusion fixture (the door is gate 0, open) with the data's three
    // static objects as boxes, and three dynamic boxes: in room 0, in line with the door, behind
    // the wall beside it.
    void BuildRooms()
    {
        OcclusionFixture& occlusion = MakeData(1);
        statics[0] = MakeBox("s0", Vector3f(5.0f, 1.5f, 5.0f), 0.5f);
        statics[1] = MakeBox("s1", Vector3f(15.0f, 1.5f, 5.0f), 0.5f);
        statics[2] = MakeBox("s2", Vector3f(11.5f, 1.5f, 0.5f), 0.3f);
        MakeBox("dyn room 0", Vector3f(6.0f, 1.5f, 5.0f), 0.3f);
        MakeBox("dyn through the door", Vector3f(15.0f, 1.5f, 5.0f), 0.3f);
        MakeBox("dyn behind the wall", Vector3f(12.0f, 1.5f, 0.5f), 0.3f);
        source.data = occlusion.Data();
        source.renderers = {statics[0], statics[1], statics[2]};
        source.portalCount = 1;
        source.portalsOpen = {true};
        scene->SetOcclusionSource(&source);
        scene->InvalidateOcclusion();
        scene->RebuildIfNeeded();
        ASSERT_EQ(scene->GetStaticCount(), 3);
        ASSERT_EQ(scene->GetDynamicCount(), 3);
    }
    // A new output culled with the scene's occlusion from the eye, looking along +x.
    void CullAlongX(const float eye[3], int planeCount)
    {
        output = std::make_unique<CullingOutput>();
        PrepareSceneCulling(*scene, true, *output);
        CullingInput& input = output->input;
        const float target[3] = {eye[0] + 18.0f, eye[1], eye[2]};
        float rows[16];
        OcclusionTest::LookAtMatrix(eye, target, 90.0f, 0.1f, 100.0f, true, rows);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                input.worldToClip.Get(r, c) = rows[r * 4 + c];
        input.eyePosition = Vector3f(eye[0], eye[1], eye[2]);
        input.planeCount = planeCount;
        CullScene(input, *output);
    }

    std::unique_ptr<CullingOutput> output;
    TestRenderer* statics[3] = {};
};
} // namespace

TEST_F(SceneCullingTest, BoxesAgainstPlanes)
{
    // A slab x in [-5, 5]; unit boxes (extent 1) at these centres.
    const std::vector<Plane> slab = {Plane(Vector3f(1.0f, 0.0f, 0.0f), 5.0f), Plane(Vector3f(-1.0f, 0.0f, 0.0f), 5.0f)};
    struct Case
    {
        const char* name;
        float x;
        bool visible;
    } cases[] = {{"inside", 0.0f, true},
                 {"straddling the upper plane", 5.5f, true},
                 {"touching the upper plane from outside", 6.0f, true},
                 {"just beyond the upper plane", 6.01f, false},
                 {"beyond the lower plane", -7.0f, false}};
    for (const Case& c : cases)
        MakeRenderer(c.name, Vector3f(c.x, 0.0f, 0.0f));
    const std::vector<std::uint32_t> visible = CullDynamic(slab);
    std::vector<std::uint32_t> expected;
    for (int h = 0; h < 5; ++h)
    {
        if (cases[h].visible)
            expected.push_back(static_cast<std::uint32_t>(h));
    }
    EXPECT_EQ(visible, expected);
    EXPECT_EQ(CullDynamic({}).size(), 5u) << "no planes reject nothing";
}

TEST_F(SceneCullingTest, LayerMaskAndDeadNodesNeverShow)
{
    MakeRenderer("default", Vector3f(0.0f, 0.0f, 0.0f), 0);
    MakeRenderer("layer 3", Vector3f(0.0f, 0.0f, 0.0f), 3);
    MakeRenderer("layer 31", Vector3f(0.0f, 0.0f, 0.0f), 31);
    MakeRenderer("going", Vector3f(0.0f, 0.0f, 0.0f), 0);
    EXPECT_EQ(CullDynamic({}, [](CullingInput& in) { in.cullingMask = ~(1u << 3); }),
              (std::vector<std::uint32_t>{0, 2, 3}));
    EXPECT_EQ(CullDynamic({}, [](CullingInput& in) { in.cullingMask = 1u << 31; }), (std::vector<std::uint32_t>{2}));
    EXPECT_TRUE(CullDynamic({}, [](CullingInput& in) { in.cullingMask = 0; }).empty());

    scene->SetLocked(true);
    scene->RemoveNode(3);
    EXPECT_EQ(CullDynamic({}), (std::vector<std::uint32_t>{0, 1, 2})) << "a node waiting for removal is skipped";
    scene->SetLocked(false);
}

TEST_F(SceneCullingTest, LayerDistancesSphericalAndPlanar)
{
    // Eye at the origin looking along +x; layer 4 has distance 10, layer 5 none.
    MakeRenderer("at 10", Vector3f(10.0f, 0.0f, 0.0f), 4);
    MakeRenderer("past 10", Vector3f(10.01f, 0.0f, 0.0f), 4);
    MakeRenderer("far, no distance", Vector3f(900.0f, 0.0f, 0.0f), 5);
    MakeRenderer("box reaching back over 10", Vector3f(10.9f, 0.0f, 0.0f), 4);
    auto spherical = [](CullingInput& in) {
        in.layerCullMode = kLayerCullSpherical;
        in.layerCullValues[4] = 10.0f;
    };
    EXPECT_EQ(CullDynamic({}, spherical), (std::vector<std::uint32_t>{0, 2}))
        << "the centre at the distance passes, a little farther is culled, 0 culls nothing";

    // Planar: the far plane's normal (-x) with each layer's distance term: x <= 10 passes.
    std::vector<Plane> frustum(6, Plane(Vector3f(0.0f, 0.0f, 0.0f), 1.0f));
    frustum[kPlaneFrustumFar] = Plane(Vector3f(-1.0f, 0.0f, 0.0f), 1000.0f);
    auto planar = [](CullingInput& in) {
        in.layerCullMode = kLayerCullPlanar;
        for (float& value : in.layerCullValues)
            value = 1000.0f;
        in.layerCullValues[4] = 10.0f;
    };
    EXPECT_EQ(CullDynamic(frustum, planar), (std::vector<std::uint32_t>{0, 1, 2, 3}))
        << "boxes that reach back over the distance stay";
    auto planarNear = [](CullingInput& in) {
        in.layerCullMode = kLayerCullPlanar;
        for (float& value : in.layerCullValues)
            value = 1000.0f;
        in.layerCullValues[4] = 9.5f;
    };
    EXPECT_EQ(CullDynamic(frustum, planarNear), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST_F(SceneCullingTest, LODLevelsTheViewDoesNotShowAreCulled)
{
    for (int i = 0; i < 4; ++i)
        MakeRenderer("R", Vector3f(0.0f, 0.0f, 0.0f));
    // Node 0: no group. Node 1: group 1, level 1. Node 2: group 1, levels 0 and 2. Node 3: a
    // group past the view's masks.
    scene->GetEntry(1).lodGroupIndex = 1;
    scene->GetEntry(1).lodMask = 1u << 1;
    scene->GetEntry(2).lodGroupIndex = 1;
    scene->GetEntry(2).lodMask = (1u << 0) | (1u << 2);
    scene->GetEntry(3).lodGroupIndex = 2;
    scene->GetEntry(3).lodMask = 1;
    static std::uint8_t masks[2];
    masks[1] = 1u << 1;
    auto withMasks = [](CullingInput& in) {
        in.lodMasks = masks;
        in.lodMaskCount = 2;
    };
    EXPECT_EQ(CullDynamic({}, withMasks), (std::vector<std::uint32_t>{0, 1}));
    masks[1] = 1u << 2;
    EXPECT_EQ(CullDynamic({}, withMasks), (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(CullDynamic({}), (std::vector<std::uint32_t>{0})) << "no masks: only renderers outside groups";
}

TEST_F(SceneCullingTest, StaticNodesThroughTheOcclusionQueryAndDynamicBoxesAgainstItsDepth)
{
    BuildRooms();
    TestRenderer* s1 = statics[1];
    auto cull = [&](const float eye[3], int planeCount) { CullAlongX(eye, planeCount); };
    const std::vector<std::uint32_t> dynamicSeen = {0, 1};
    const float inRoom0[3] = {2.0f, 2.0f, 5.0f};
    cull(inRoom0, 0);
    EXPECT_TRUE(output->input.useOcclusion);
    EXPECT_EQ(Visible(*output, kStaticSceneNodes), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(Visible(*output, kDynamicSceneNodes), dynamicSeen);

    // A closed door hides what is seen only through it; opening it shows it again.
    scene->SetPortalOpen(0, false);
    cull(inRoom0, 0);
    EXPECT_EQ(Visible(*output, kStaticSceneNodes), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(Visible(*output, kDynamicSceneNodes), (std::vector<std::uint32_t>{0}));
    scene->SetPortalOpen(0, true);
    cull(inRoom0, 0);
    EXPECT_EQ(Visible(*output, kStaticSceneNodes), (std::vector<std::uint32_t>{0, 1}));

    // The layer mask wins over what the data says.
    s1->GetGameObject()->SetLayer(6);
    output = std::make_unique<CullingOutput>();
    PrepareSceneCulling(*scene, true, *output);
    cull(inRoom0, 0);
    output->input.cullingMask = ~(1u << 6);
    CullScene(output->input, *output);
    EXPECT_EQ(Visible(*output, kStaticSceneNodes), (std::vector<std::uint32_t>{0}));
    s1->GetGameObject()->SetLayer(0);

    // Outside the baked volume the planes alone decide, static objects included.
    const float outside[3] = {-50.0f, 2.0f, 5.0f};
    cull(outside, 0);
    EXPECT_FALSE(output->input.useOcclusion);
    EXPECT_FALSE(output->input.occlusionForStatic);
    EXPECT_EQ(Visible(*output, kStaticSceneNodes), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(Visible(*output, kDynamicSceneNodes), (std::vector<std::uint32_t>{0, 1, 2}));

    // Lit from above, casters are what can shade what the camera sees: the objects seen, not
    // the ones behind the wall. Without the camera's occlusion result the light's planes decide.
    cull(inRoom0, 0);
    CullingOutput light;
    PrepareSceneCulling(*scene, false, light);
    CullingInput lightInput = output->input;
    lightInput.lightDirection = Vector3f(0.0f, 1.0f, 0.0f);
    CullShadowCastersWithOcclusion(lightInput, light.visibleIndices);
    EXPECT_EQ(Visible(light, kStaticSceneNodes), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(Visible(light, kDynamicSceneNodes), dynamicSeen);
    lightInput.output = nullptr;
    CullShadowCastersWithOcclusion(lightInput, light.visibleIndices);
    EXPECT_EQ(Visible(light, kStaticSceneNodes), (std::vector<std::uint32_t>{0, 1, 2}));

    // Without the request the data is not used at all.
    output = std::make_unique<CullingOutput>();
    PrepareSceneCulling(*scene, false, *output);
    EXPECT_FALSE(output->input.useOcclusion);
    EXPECT_EQ(output->occlusionVisibility, nullptr);
}

TEST_F(SceneCullingTest, ShadowCastersGoByThePlanesOnceTheSceneLetGoOfTheOcclusionTheCameraCulledWith)
{
    // Scripts between the camera's cull and its shadows may unload the level's occlusion data or
    // have it rebuilt; the runtime the camera culled with is freed either way. The shadow pass
    // takes the scene's node lists again, as the light's culling does.
    struct Row
    {
        const char* name;
        bool rebuild;
        std::vector<std::uint32_t> statics, dynamics;
    };
    const Row rows[] = {
        {"let go: every node is dynamic", false, {}, {0, 1, 2, 3, 4, 5}},
        {"let go and rebuilt", true, {0, 1, 2}, {0, 1, 2}},
    };
    BuildRooms();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const float inRoom0[3] = {2.0f, 2.0f, 5.0f};
        CullAlongX(inRoom0, 0);
        ASSERT_TRUE(output->input.useOcclusion);
        scene->InvalidateOcclusion();
        if (row.rebuild)
            scene->RebuildIfNeeded();
        CullingInput lightInput = output->input;
        lightInput.lightDirection = Vector3f(0.0f, 1.0f, 0.0f);
        TakeSceneNodeLists(scene, lightInput);
        CullingOutput light;
        PrepareSceneCulling(*scene, false, light);
        CullShadowCastersWithOcclusion(lightInput, light.visibleIndices);
        // What is behind the wall casts: the planes alone decide.
        EXPECT_EQ(Visible(light, kStaticSceneNodes), row.statics);
        EXPECT_EQ(Visible(light, kDynamicSceneNodes), row.dynamics);
        scene->RebuildIfNeeded();
    }
}
