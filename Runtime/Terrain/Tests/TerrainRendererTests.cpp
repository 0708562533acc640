/*
 * Checks how TerrainRenderer picks patches from its quad tree, keeps neighbouring levels
 * compatible and draws the result. A frame runs in a fixed order: SelectLevels marks nodes as
 * drawn, split or hidden, EnforceNeighbourLevels splits further where levels differ too much, Draw
 * adds entries to the culling scene's intermediate list, and RenderAll renders them. The fixture
 * builds square height fields and reads the selection back from the nodes, while device calls are
 * counted on the test device. List entries can outlive their renderer, so several tests clear the
 * list explicitly.
 */
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/IntermediateRenderer.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"

#include <functional>
#include <memory>
#include <random>

namespace
{
class TerrainRendererTest : public TerrainTest
{
protected:
    void TearDown() override
    {
        // Only some tests create a scene. Its list is emptied before the scene is destroyed, and
        // both happen before the base class takes down what the entries may still use.
        if (CullingScene* scene = CullingScene::Get())
            scene->GetSceneIntermediates().Clear();
        CullingScene::Destroy();
        // The hooks are global, so default ones are put back to keep one test's materials out of
        // the next.
        SetTerrainSplatMaterialHooks(TerrainSplatMaterialHooks());
        TerrainTest::TearDown();
    }

    // A square field of the resolution and world size; height(x, y) gives each sample (0..1).
    TerrainData* MakeAsset(int resolution, float size, const std::function<float(int, int)>& height)
    {
        TerrainData* data = MakeTerrainData();
        Heightmap& heightmap = data->GetHeightmap();
        heightmap.SetResolution(resolution);
        heightmap.SetSize(Vector3f(size, 100.0f, size));
        const int n = heightmap.GetSamplesX();
        std::vector<float> values(std::size_t(n) * std::size_t(n));
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                values[std::size_t(y) * std::size_t(n) + std::size_t(x)] = height(x, y);
        heightmap.SetHeights(0, 0, n, n, values.data(), false);
        return data;
    }

    static std::function<float(int, int)> Random(unsigned seed)
    {
        // Shared ownership lets copies of the function advance one generator. The coordinates are
        // ignored; MakeAsset asks row by row, so the seed alone decides the field.
        auto random = std::make_shared<std::mt19937>(seed);
        return [random](int, int) { return std::uniform_real_distribution<float>(0.0f, 1.0f)(*random); };
    }
    static float Flat(int, int) { return 0.25f; }

    // Tangent of half the field of view is 1: the projection scale is pixelHeight / (2 pixelError).
    static TerrainCameraView View(const Vector3f& position)
    {
        TerrainCameraView view;
        view.position = position;
        view.fieldOfView = 90.0f;
        view.nearClip = 0.5f;
        view.pixelHeight = 1000.0f;
        return view;
    }

    // A level has 1 << (levels - level) patches a side: 4, 2 and 1 for two levels. The pointers
    // refer to the renderer's own nodes, so their modes change with the next selection.
    static std::vector<const QuadTreeNode*> Drawn(const TerrainRenderer& renderer)
    {
        std::vector<const QuadTreeNode*> out;
        for (int level = 0; level <= renderer.GetLevels(); ++level)
            for (int py = 0; py < (1 << (renderer.GetLevels() - level)); ++py)
                for (int px = 0; px < (1 << (renderer.GetLevels() - level)); ++px)
                    if (const QuadTreeNode* node = renderer.GetNode(px, py, level))
                        if (node->mode == QuadTreeNode::kDrawn)
                            out.push_back(node);
        return out;
    }

    // The level at which sample area (px, py) of level 0 is drawn, -1 when nothing covers it.
    static int DrawnLevelAt(const TerrainRenderer& renderer, int px, int py)
    {
        for (int level = 0; level <= renderer.GetLevels(); ++level)
        {
            // Shifting gives the patch that contains the area at each level: area (5, 2) lies in
            // patch (2, 1) at level 1 and in (1, 0) at level 2.
            const QuadTreeNode* node = renderer.GetNode(px >> level, py >> level, level);
            if (node != nullptr && node->mode == QuadTreeNode::kDrawn)
                return level;
        }
        return -1;
    }

    // Every level-0 area is covered by exactly one drawn patch.
    static void ExpectExactCover(const TerrainRenderer& renderer)
    {
        // Needs a renderer with a complete tree, because the nodes are read without a null check.
        // A failed ASSERT leaves only this helper, and the calling test goes on.
        const int n = 1 << renderer.GetLevels();
        for (int py = 0; py < n; ++py)
            for (int px = 0; px < n; ++px)
            {
                // 0 would be a hole in the terrain; 2 or more means that a patch and one of its
                // ancestors are both drawn.
                int covering = 0;
                for (int level = 0; level <= renderer.GetLevels(); ++level)
                {
                    const QuadTreeNode* node = renderer.GetNode(px >> level, py >> level, level);
                    covering += node->mode == QuadTreeNode::kDrawn;
                }
                ASSERT_EQ(covering, 1) << px << "," << py;
            }
    }

    // Draw only fills the list; the entries are rendered here, each with material index 0.
    static void RenderAll(IntermediateRendererList& list)
    {
        ChannelBinding channels;
        for (int i = 0; i < list.Count(); ++i)
            list.GetEntries()[i].renderable->Render(0, channels);
    }
};

TEST_F(TerrainRendererTest, QuadTreeHoldsEveryPatchWithWorldBounds)
{
    TerrainData* data = MakeAsset(65, 64.0f, Random(3));
    const Vector3f position(100.0f, -5.0f, 20.0f);
    TerrainRenderer renderer(PPtr<TerrainData>(data), position, 2);
    const Heightmap& heightmap = data->GetHeightmap();
    // 65 samples make 64 cells, which is 4 patches of 16 cells a side at level 0, then 2, then 1
    // at level 2.
    ASSERT_EQ(renderer.GetLevels(), 2);
    EXPECT_EQ(renderer.GetNodeCount(), 16 + 4 + 1);
    // Level 0 is stored first and the root last: 16 + 4 nodes come before it.
    EXPECT_EQ(renderer.GetNodeIndex(0, 0, 2), 20);
    for (int level = 0; level <= 2; ++level)
        for (int py = 0; py < (4 >> level); ++py)
            for (int px = 0; px < (4 >> level); ++px)
            {
                const QuadTreeNode* node = renderer.GetNode(px, py, level);
                ASSERT_NE(node, nullptr);
                EXPECT_EQ(node->px, px);
                EXPECT_EQ(node->level, level);
                EXPECT_EQ(node->error, heightmap.GetPatchError(px, py, level));
                // The heightmap's bounds are relative to the terrain, so the expected box is moved
                // by the terrain's position.
                AABB expected = heightmap.GetPatchBounds(px, py, level);
                expected.m_Center += position;
                EXPECT_EQ(node->worldBounds, expected);
                EXPECT_EQ(node->mode, QuadTreeNode::kHidden);
                // Real masks run from 0 to 15, so -1 differs from each of them and marks a node
                // without a computed mask.
                EXPECT_EQ(node->edgeMask, -1);
            }
    // Patches 0..3 exist at level 0 and the root is level 2, so both requests are one past the end
    // and give null.
    EXPECT_EQ(renderer.GetNode(4, 0, 0), nullptr);
    EXPECT_EQ(renderer.GetNode(0, 0, 3), nullptr);
}

TEST_F(TerrainRendererTest, LevelSelectionFollowsProjectedErrorDistanceAndLimits)
{
    TerrainData* data = MakeAsset(65, 64.0f, Random(5));
    TerrainRenderer renderer(PPtr<TerrainData>(data), Vector3f(0.0f, 0.0f, 0.0f), -1);
    // A reference to the live node: its mode is read again after each selection below.
    const QuadTreeNode& root = *renderer.GetNode(0, 0, 2);
    // With an error of 0 the threshold would be 0 too, and the two camera positions below would
    // coincide.
    ASSERT_GT(root.error, 0.0f);
    // The camera goes straight out from the face at maximum x, level with the box's centre in y
    // and z, so its distance to the box is exactly its offset in x.
    const float maxX = root.worldBounds.GetMax().x;
    const float y = root.worldBounds.m_Center.y;

    // Scale 1000 / (2 * 5) = 100: the root is drawn once its nearest point is 100 errors away.
    const float threshold = 100.0f * root.error;
    // One percent beyond the threshold the root is good enough; one percent inside it, further
    // down, it has to split.
    renderer.SelectLevels(View(Vector3f(maxX + threshold * 1.01f, y, 32.0f)), 0, 5.0f, 1000.0f);
    EXPECT_FLOAT_EQ(renderer.GetLevelOfDetailScale(), 100.0f);
    EXPECT_EQ(root.mode, QuadTreeNode::kDrawn);
    EXPECT_EQ(Drawn(renderer).size(), 1u);
    renderer.SelectLevels(View(Vector3f(maxX + threshold * 0.99f, y, 32.0f)), 0, 5.0f, 1000.0f);
    EXPECT_EQ(root.mode, QuadTreeNode::kSplit);
    ExpectExactCover(renderer);

    struct Case
    {
        const char* name;
        Vector3f camera;
        int maximumLevel;
        float pixelError;
        int expectedDrawn;
    };
    // The expected counts follow from the tree: 16 patches at level 0, 4 at level 1 and 1 at level
    // 2. Maximum levels are clamped to 0..2, so 9 acts as 2 and -3 as 0.
    const Case cases[] = {
        // Inside the bounds (distance 0) everything splits down to the maximum level.
        {"inside, level 0", Vector3f(32.0f, y, 32.0f), 0, 5.0f, 16},
        {"inside, level 1", Vector3f(32.0f, y, 32.0f), 1, 5.0f, 4},
        {"maximum level is the root", Vector3f(32.0f, y, 32.0f), 2, 5.0f, 1},
        {"maximum level clamps", Vector3f(32.0f, y, 32.0f), 9, 5.0f, 1},
        {"negative maximum level clamps", Vector3f(32.0f, y, 32.0f), -3, 5.0f, 16},
        // A pixel error of 0 makes the scale infinite: every patch splits, however far.
        {"pixel error 0", Vector3f(1e6f, y, 1e6f), 0, 0.0f, 16},
        {"far away", Vector3f(1e6f, y, 1e6f), 0, 5.0f, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases reuse one renderer, so marks left over from the selection before would show up
        // as areas covered twice.
        renderer.SelectLevels(View(c.camera), c.maximumLevel, c.pixelError, 1000.0f);
        EXPECT_EQ(int(Drawn(renderer).size()), c.expectedDrawn);
        ExpectExactCover(renderer);
    }

    // Patches nearer than the base-map distance use the splat materials.
    renderer.SelectLevels(View(Vector3f(-10.0f, y, 8.0f)), 0, 0.0f, 30.0f);
    // Patch (0, 0) begins 10 units from the camera in x, within the distance of 30. Patch (3, 3)
    // begins 58 away in x and 40 in z, about 70 in all.
    EXPECT_TRUE(renderer.GetNode(0, 0, 0)->flags & QuadTreeNode::kNear);
    EXPECT_FALSE(renderer.GetNode(3, 3, 0)->flags & QuadTreeNode::kNear);
}

TEST_F(TerrainRendererTest, FlatTerrainDrawsItsRootAndAnEmptyOrMissingAssetNothing)
{
    // The field lies at a height of 25 and the camera at 80, so the camera is outside the bounds.
    // An error of 0 then needs no distance at all.
    TerrainData* flat = MakeAsset(129, 128.0f, Flat);
    TerrainRenderer renderer(PPtr<TerrainData>(flat), Vector3f(0.0f, 0.0f, 0.0f), -1);
    // Error 0 everywhere: drawn at the root unless the camera is inside a patch's bounds.
    renderer.SelectLevels(View(Vector3f(64.0f, 80.0f, 64.0f)), 0, 5.0f, 1000.0f);
    EXPECT_EQ(Drawn(renderer).size(), 1u);

    // The scene exists so that Draw has a list to add to; the count of 0 at the end would prove
    // nothing without it.
    CullingScene::Create();
    IntermediateRendererList& list = CullingScene::Get()->GetSceneIntermediates();
    TerrainData* empty = MakeTerrainData();
    TerrainRenderer emptyRenderer(PPtr<TerrainData>(empty), Vector3f(0.0f, 0.0f, 0.0f), -1);
    TerrainRenderer missing(PPtr<TerrainData>(), Vector3f(0.0f, 0.0f, 0.0f), -1);
    // Each call has to cope with a tree without nodes, also when a neighbour with a full tree is
    // set.
    for (TerrainRenderer* r : {&emptyRenderer, &missing})
    {
        EXPECT_EQ(r->GetNodeCount(), 0);
        r->SelectLevels(View(Vector3f(0.0f, 0.0f, 0.0f)), 0, 5.0f, 1000.0f);
        r->SetNeighbours(&renderer, nullptr, nullptr, nullptr);
        r->EnforceNeighbourLevels();
        r->Draw(nullptr, 0, true, PPtr<Material>());
        r->ReloadErrors();
        r->ReloadBounds();
        r->ResetRenderer();
        r->ReleaseAllBuffers();
    }
    EXPECT_EQ(list.Count(), 0);
}

// Heights vary only in the quarter x, y < half: near the camera there, the rest is flat and coarse.
float RoughCorner(int x, int y)
{
    if (x >= 64 || y >= 64)
        return 0.5f;
    // The remainder runs from 0 to 96, which gives heights from 0.3 to just under 0.7. Sample (1,
    // 0) has remainder 62 and height 0.3 + 0.4 * 62 / 97, about 0.556.
    return 0.5f + 0.4f * float(((x * 7919 + y * 104729) % 97)) / 97.0f - 0.2f;
}

TEST_F(TerrainRendererTest, NeighbourLevelsDifferByAtMostOneWithinAndAcrossTerrains)
{
    // 257 samples make 16 patches a side at level 0, with the root at level 4.
    TerrainData* rough = MakeAsset(257, 256.0f, RoughCorner);
    TerrainData* flat = MakeAsset(257, 256.0f, Flat);
    TerrainRenderer a(PPtr<TerrainData>(rough), Vector3f(0.0f, 0.0f, 0.0f), -1);
    TerrainRenderer b(PPtr<TerrainData>(flat), Vector3f(256.0f, 0.0f, 0.0f), -1);
    // The camera sits at the shared border, in the rough corner of a, low over the ground.
    const TerrainCameraView view = View(Vector3f(255.0f, 40.0f, 1.0f));
    auto select = [&]() {
        a.SelectLevels(view, 0, 1.0f, 1000.0f);
        b.SelectLevels(view, 0, 1.0f, 1000.0f);
    };

    // The largest level difference between two areas that share an edge. The second comparison
    // swaps the roles of px and py, so the same loop also covers the pairs that lie one above the
    // other.
    auto worstStep = [](const TerrainRenderer& r) {
        int worst = 0;
        const int n = 1 << r.GetLevels();
        for (int py = 0; py < n; ++py)
            for (int px = 0; px + 1 < n; ++px)
            {
                worst = std::max(worst, std::abs(DrawnLevelAt(r, px, py) - DrawnLevelAt(r, px + 1, py)));
                worst = std::max(worst, std::abs(DrawnLevelAt(r, py, px) - DrawnLevelAt(r, py, px + 1)));
            }
        return worst;
    };
    auto worstAcross = [&]() {
        int worst = 0;
        // Compares the last column of a with the first of b; 16 is the number of level-0 patches
        // along the border of these fields.
        for (int py = 0; py < 16; ++py)
            worst = std::max(worst, std::abs(DrawnLevelAt(a, 15, py) - DrawnLevelAt(b, 0, py)));
        return worst;
    };

    select();
    // If the selection already kept to one level of difference, the checks after the enforcement
    // would pass without it doing anything.
    ASSERT_GT(worstStep(a), 1) << "the fixture must need refining";

    // Without neighbours each terrain is refined alone and its border edges stay at full resolution.
    a.EnforceNeighbourLevels();
    b.EnforceNeighbourLevels();
    EXPECT_LE(worstStep(a), 1);
    // Neither terrain knows the other yet, so the step across the border must still be there. It
    // shows that the later check depends on the neighbour links.
    EXPECT_GT(worstAcross(), 1);
    for (const QuadTreeNode* node : Drawn(b))
        if (node->px == 0)
            EXPECT_TRUE(b.ComputeEdgeMask(*node) & (1 << kTerrainSideLeft));
    for (const QuadTreeNode* node : Drawn(a))
        if (node->px == (1 << (a.GetLevels() - node->level)) - 1)
            EXPECT_TRUE(a.ComputeEdgeMask(*node) & (1 << kTerrainSideRight));

    // Enforcing changed the node modes, so both terrains start again from a plain selection.
    select();
    // The second argument is the right neighbour and the fourth the left one. Both directions are
    // set, so that each terrain can look across the border.
    a.SetNeighbours(nullptr, &b, nullptr, nullptr);
    b.SetNeighbours(nullptr, nullptr, nullptr, &a);
    a.EnforceNeighbourLevels();
    b.EnforceNeighbourLevels();
    // Both terrains are measured after both passes, so a split that the second pass causes in the
    // first terrain is covered as well.
    EXPECT_LE(worstStep(a), 1);
    EXPECT_LE(worstStep(b), 1);
    EXPECT_LE(worstAcross(), 1);
    ExpectExactCover(a);
    ExpectExactCover(b);

    // Edge masks: a clear bit exactly where the same-level neighbour is covered one level coarser.
    for (TerrainRenderer* r : {&a, &b})
        for (const QuadTreeNode* node : Drawn(*r))
        {
            const int mask = r->ComputeEdgeMask(*node);
            // In the order of the mask bits: left, right, top, bottom.
            const int offsets[4][2] = {{-1, 0}, {1, 0}, {0, 1}, {0, -1}};
            for (int side = 0; side < 4; ++side)
            {
                const int n = 1 << (r->GetLevels() - node->level);
                int nx = node->px + offsets[side][0], ny = node->py + offsets[side][1];
                const TerrainRenderer* owner = r;
                // Leaving a on the right enters b at column 0, and leaving b on the left enters a
                // at its last column. This works because both trees have the same number of
                // levels. ny is not wrapped, as nothing is linked above or below, and such
                // requests are expected to give null.
                if (nx == n)
                {
                    owner = r == &a ? &b : nullptr;
                    nx = 0;
                }
                else if (nx < 0)
                {
                    owner = r == &b ? &a : nullptr;
                    nx = n - 1;
                }
                const QuadTreeNode* other = owner != nullptr ? owner->GetNode(nx, ny, node->level) : nullptr;
                // A hidden node lies beneath a drawn ancestor, so its area is drawn coarser. A
                // split node is covered by finer patches, and there the finer side does the
                // stitching.
                const bool coarser = other != nullptr && other->mode == QuadTreeNode::kHidden;
                EXPECT_EQ((mask & (1 << side)) == 0, coarser) << side;
                // The shifts turn the patch into its first level-0 area: patch (3, 2) at level 1
                // begins at area (6, 4).
                if (coarser)
                    EXPECT_EQ(DrawnLevelAt(*owner, nx << node->level, ny << node->level), node->level + 1);
            }
        }

    // A neighbour that goes away is forgotten by the renderers that named it.
    {
        // The inner scope destroys c while a still names it. The left link of a must then be
        // cleared, or it would dangle, and the right link must stay.
        TerrainRenderer c(PPtr<TerrainData>(flat), Vector3f(-256.0f, 0.0f, 0.0f), -1);
        a.SetNeighbours(nullptr, &b, nullptr, &c);
    }
    EXPECT_EQ(a.GetSourceNeighbour(kTerrainSideLeft), nullptr);
    EXPECT_EQ(a.GetSourceNeighbour(kTerrainSideRight), &b);
}

// Neighbours a scene may set wrongly: another size, itself, every side the same terrain.
TEST_F(TerrainRendererTest, MismatchedOrSelfNeighboursStayCoveredAndTerminate)
{
    CullingScene::Create();
    IntermediateRendererList& list = CullingScene::Get()->GetSceneIntermediates();
    // The trees differ in depth: 8 patches a side and 3 levels against 2 patches a side and 1
    // level.
    TerrainData* big = MakeAsset(129, 128.0f, Random(12));
    TerrainData* small = MakeAsset(33, 32.0f, Random(13));
    TerrainRenderer a(PPtr<TerrainData>(big), Vector3f(0.0f, 0.0f, 0.0f), -1);
    TerrainRenderer b(PPtr<TerrainData>(small), Vector3f(128.0f, 0.0f, 0.0f), -1);
    // Each row is given to both terrains, so every row makes at least one of them its own
    // neighbour. The last row stays in force for the height read at the end: sample 129 of a
    // becomes 129 - 128 = 1 of b, and 40 is clamped to 32.
    TerrainRenderer* links[][4] = {{&b, &b, &b, &b}, {&a, &a, &a, &a}, {nullptr, &b, nullptr, &a}};
    for (auto& link : links)
    {
        // Selected anew for each row, so splits made under the previous links do not carry over.
        for (TerrainRenderer* r : {&a, &b})
            r->SelectLevels(View(Vector3f(127.0f, 30.0f, 1.0f)), 0, 1.0f, 1000.0f);
        a.SetNeighbours(link[0], link[1], link[2], link[3]);
        b.SetNeighbours(link[0], link[1], link[2], link[3]);
        a.EnforceNeighbourLevels();
        b.EnforceNeighbourLevels();
        ExpectExactCover(a);
        ExpectExactCover(b);
        a.Draw(nullptr, 0, true, PPtr<Material>());
        b.Draw(nullptr, 0, true, PPtr<Material>());
        RenderAll(list);
        list.Clear();
    }
    // Border heights read across a neighbour of another size stay inside its field.
    EXPECT_EQ(GetHeightAcrossBorders(129, 40, a), small->GetHeightmap().GetHeight(1, 32));
}

TEST_F(TerrainRendererTest, DrawnPatchesReuseTheirBuffersAndUploadOnlyWhatChanged)
{
    CullingScene::Create();
    IntermediateRendererList& list = CullingScene::Get()->GetSceneIntermediates();
    TerrainData* data = MakeAsset(65, 64.0f, Random(9));
    TerrainRenderer renderer(PPtr<TerrainData>(data), Vector3f(10.0f, 0.0f, 0.0f), 3);

    auto frame = [&](const Vector3f& camera, int maximumLevel) {
        // Entries and recorded calls are cleared first, so the counts after a frame belong to that
        // frame alone.
        list.Clear();
        m_Device.ClearCalls();
        renderer.SelectLevels(View(camera), maximumLevel, 5.0f, 1000.0f);
        renderer.EnforceNeighbourLevels();
        renderer.Draw(nullptr, 4, false, PPtr<Material>());
        RenderAll(list);
    };
    // The terrain begins at x = 10, so x = 42 is its middle. The camera is inside the bounds, and
    // maximum level 0 splits the tree into all 16 patches.
    frame(Vector3f(42.0f, 50.0f, 32.0f), 0);
    ASSERT_EQ(list.Count(), 16);
    EXPECT_EQ(m_Device.CountCalls("CreateVBO"), 16);
    EXPECT_EQ(m_Device.CountCalls("VBO::UpdateVertexData"), 16);
    EXPECT_EQ(m_Device.CountCalls("VBO::UpdateIndexData"), 16);
    EXPECT_EQ(m_Device.CountCalls("VBO::DrawVBO"), 16);
    EXPECT_EQ(list.GetEntries()[0].layer, 4);
    EXPECT_EQ(list.GetEntries()[0].renderable->GetLightmapIndexInt(), 3);
    // One live node renderer for each list entry.
    EXPECT_EQ(CountLiveQuadTreeNodeRenderers(), 16);

    // The same selection again: nothing is uploaded, everything drawn.
    frame(Vector3f(42.0f, 50.0f, 32.0f), 0);
    EXPECT_EQ(m_Device.CountCalls("VBO::UpdateVertexData"), 0);
    EXPECT_EQ(m_Device.CountCalls("VBO::UpdateIndexData"), 0);
    EXPECT_EQ(m_Device.CountCalls("VBO::DrawVBO"), 16);

    // Coarser: the root takes a recycled buffer instead of a new one.
    frame(Vector3f(42.0f, 50.0f, 32.0f), 2);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(m_Device.CountCalls("CreateVBO"), 0);
    // The recycled buffer still holds another patch's vertices, so it has to be filled again.
    EXPECT_EQ(m_Device.CountCalls("VBO::UpdateVertexData"), 1);
    // The 16 patches gave up their buffers and the root took one of them back.
    EXPECT_EQ(renderer.GetFreeBufferCount(), 15);

    // A delayed height change (error +infinity) rebuilds the vertices of a drawn patch every frame.
    data->GetHeightmap().UpdatePatchErrors(0, 0, 10, 10, true);
    // The nodes keep their own copy of the errors, so the renderer has to reload them before it
    // can see the change.
    renderer.ReloadErrors();
    frame(Vector3f(42.0f, 50.0f, 32.0f), 2);
    EXPECT_EQ(m_Device.CountCalls("VBO::UpdateVertexData"), 1);
    // New heights leave the edge mask as it was, so the indices need no upload.
    EXPECT_EQ(m_Device.CountCalls("VBO::UpdateIndexData"), 0);

    m_Device.ClearCalls();
    renderer.ReleaseAllBuffers();
    // Both kinds go: the 15 free buffers and the one the root is using.
    EXPECT_EQ(m_Device.CountCalls("DeleteVBO"), 16);
    EXPECT_EQ(renderer.GetFreeBufferCount(), 0);

    // Node renderers still listed after a reset draw nothing.
    renderer.ResetRenderer();
    m_Device.ClearCalls();
    RenderAll(list);
    EXPECT_EQ(m_Device.CountCalls("VBO::DrawVBO"), 0);
    list.Clear();
    // Clearing the list let go of the last node renderers; the reset alone leaves the listed ones
    // in place.
    EXPECT_EQ(CountLiveQuadTreeNodeRenderers(), 0);
}

// Only the instance IDs matter: the test compares them and makes no material objects.
const PPtr<Material> kSplatA(1001), kSplatB(1002), kBase(1003);

TEST_F(TerrainRendererTest, NearPatchesDrawEverySplatPassAndFarOnesTheBaseMap)
{
    TerrainSplatMaterialHooks hooks;
    // Two materials mean two passes, so a near patch is listed twice.
    hooks.getSplatPassMaterials = [](void*&, TerrainData&, PPtr<Material>, dynamic_array<PPtr<Material>>& out) {
        out.push_back(kSplatA);
        out.push_back(kSplatB);
    };
    hooks.getBaseMapMaterial = [](void*&, TerrainData&, PPtr<Material>) { return kBase; };
    SetTerrainSplatMaterialHooks(hooks);

    CullingScene::Create();
    IntermediateRendererList& list = CullingScene::Get()->GetSceneIntermediates();
    TerrainData* data = MakeAsset(65, 64.0f, Random(4));
    TerrainRenderer renderer(PPtr<TerrainData>(data), Vector3f(0.0f, 0.0f, 0.0f), -1);
    // A pixel error of 0 splits everything to level 0, and the base-map distance of 20 from a
    // camera just outside the left edge leaves patches on both sides of the limit.
    renderer.SelectLevels(View(Vector3f(-1.0f, 50.0f, 8.0f)), 0, 0.0f, 20.0f);
    renderer.EnforceNeighbourLevels();
    renderer.Draw(nullptr, 0, true, PPtr<Material>());
    int near = 0, far = 0;
    for (const QuadTreeNode* node : Drawn(renderer))
        (node->flags & QuadTreeNode::kNear ? near : far)++;
    // With no near or no far patch, one half of the counts below would hold trivially.
    ASSERT_GT(near, 0);
    ASSERT_GT(far, 0);
    // 4 near and 12 far patches, for example, would give 2 * 4 + 12 = 20 entries.
    ASSERT_EQ(list.Count(), 2 * near + far);
    int splat = 0, base = 0;
    for (int i = 0; i < list.Count(); ++i)
    {
        const PPtr<Material> material = list.GetEntries()[i].renderable->GetMaterial(0);
        splat += material == kSplatA || material == kSplatB;
        base += material == kBase;
    }
    EXPECT_EQ(splat, 2 * near);
    EXPECT_EQ(base, far);
}

TEST_F(TerrainRendererTest, WithoutADeviceNothingIsBuiltOrDrawn)
{
    CullingScene::Create();
    IntermediateRendererList& list = CullingScene::Get()->GetSceneIntermediates();
    TerrainData* data = MakeAsset(33, 32.0f, Random(2));
    // The device is removed only after the asset is made, so the renderer is built, used and
    // destroyed without one.
    SetGfxDevice(nullptr);
    {
        TerrainRenderer renderer(PPtr<TerrainData>(data), Vector3f(0.0f, 0.0f, 0.0f), -1);
        renderer.SelectLevels(View(Vector3f(16.0f, 50.0f, 16.0f)), 0, 5.0f, 1000.0f);
        renderer.EnforceNeighbourLevels();
        renderer.Draw(nullptr, 0, true, PPtr<Material>());
        // Selection and listing do not depend on a device: 33 samples make 2 x 2 patches at level
        // 0.
        EXPECT_EQ(list.Count(), 4);
        RenderAll(list);
        renderer.ReleaseAllBuffers();
    }
    // The renderer went before its node renderers: they draw nothing.
    RenderAll(list);
    list.Clear();
    // The fixture's device is put back before the test ends, so that the teardown finds it in
    // place.
    SetGfxDevice(&m_Device);
    EXPECT_EQ(m_Device.CountCalls("CreateVBO"), 0);
    EXPECT_EQ(m_Device.CountCalls("VBO::DrawVBO"), 0);
}
} // namespace
