#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/IntermediateRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/RectTransform.h"
#include "Runtime/UI/UIRenderer.h"
#include "Runtime/UI/Tests/UITestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace
{
class CanvasTest : public testing::Test
{
protected:
    void SetUp() override { StartUITestRuntime(); }
    void TearDown() override { StopUITestRuntime(); }

    static Canvas* MakeCanvas(const char* name, Transform* parent)
    {
        return static_cast<Canvas*>(
            MakeUIObject(name, parent, {ClassID::RectTransform, ClassID::Canvas})->FindComponentByClassID(ClassID::Canvas));
    }

    // A renderer with one quad of the given corner and size (in its own space).
    static UIRenderer* MakeRenderer(const char* name, Transform* parent, float x = 0.0f, float y = 0.0f,
                                    float size = 10.0f, bool mask = false)
    {
        auto* renderer = static_cast<UIRenderer*>(
            MakeUIObject(name, parent, {ClassID::UIRenderer})->FindComponentByClassID(ClassID::UIRenderer));
        const ColorRGBA8 white(255, 255, 255, 255);
        const UIVertex quad[4] = {{Vector3f(x, y, 0.0f), white, Vector2f(0.0f, 0.0f)},
                                  {Vector3f(x, y + size, 0.0f), white, Vector2f(0.0f, 1.0f)},
                                  {Vector3f(x + size, y + size, 0.0f), white, Vector2f(1.0f, 1.0f)},
                                  {Vector3f(x + size, y, 0.0f), white, Vector2f(1.0f, 0.0f)}};
        renderer->SetVertices(quad, 4);
        renderer->SetIsMask(mask);
        return renderer;
    }

    static Transform* T(Component* component) { return TransformOf(*component->GetGameObject()); }};
} // namespace

// The canvas class fills the frame's three canvas steps for its lifetime.
TEST(CanvasModule, TheCanvasClassFillsTheFrameStepsForItsLifetime)
{
    StartUITestRuntime();
    EXPECT_EQ(GetPlayerLoopHooks().canvasUpdate, &UpdateCanvasRectTransforms);
    EXPECT_EQ(GetPlayerLoopHooks().canvasPreRender, &QueueCanvasesForCameras);
    EXPECT_EQ(GetPlayerLoopHooks().canvasRenderOverlay, &RenderOverlayCanvases);
    StopUITestRuntime();
    EXPECT_EQ(GetPlayerLoopHooks().canvasUpdate, nullptr);
    EXPECT_EQ(GetPlayerLoopHooks().canvasRenderOverlay, nullptr);
}

// Sibling masks: the first closes before the second opens. Nested masks still open after the last
// renderer close innermost first.
TEST_F(CanvasTest, MasksOpenAndCloseAroundWhatTheyContain)
{
    Canvas* canvas = MakeCanvas("canvas", nullptr);
    UIRenderer* first = MakeRenderer("first", T(canvas), 0, 0, 10, true);
    UIRenderer* inFirst = MakeRenderer("inFirst", T(first));
    UIRenderer* second = MakeRenderer("second", T(canvas), 0, 0, 10, true);
    UIRenderer* inner = MakeRenderer("inner", T(second), 0, 0, 10, true);
    UIRenderer* deepest = MakeRenderer("deepest", T(inner));
    canvas->SetNeedsSort();
    canvas->RebuildEntries();

    const CanvasRenderData& data = canvas->GetRenderData();
    std::vector<std::pair<const UIRenderer*, int>> expected = {
        {first, 1}, {inFirst, 0}, {first, 2}, {second, 1}, {inner, 1}, {deepest, 0}, {inner, 2}, {second, 2}};
    ASSERT_EQ(data.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(data.entries[i].slotKind, expected[i].second);
        const bool closing = expected[i].second == kCanvasSlotMaskClosing;
        EXPECT_EQ(data.holders[i], &expected[i].first->GetSlot(closing));
    }
}

// A renderer below a child canvas belongs to that canvas; its parent gets one entry for the child.
// A destroyed renderer's entry no longer points at its vertices.
TEST_F(CanvasTest, ChildCanvasesAreOneEntryOfTheirParent)
{
    Canvas* root = MakeCanvas("root", nullptr);
    MakeRenderer("before", T(root));
    Canvas* child = MakeCanvas("child", T(root));
    UIRenderer* inChild = MakeRenderer("inChild", T(child));
    MakeRenderer("after", T(root));
    EXPECT_EQ(child->GetParentCanvas(), root);
    root->RebuildEntries();
    child->RebuildEntries();

    const CanvasRenderData& data = root->GetRenderData();
    ASSERT_EQ(data.entries.size(), 3u);
    EXPECT_FALSE(data.entries[0].isCanvas);
    EXPECT_TRUE(data.entries[1].isCanvas);
    EXPECT_EQ(data.entries[1].canvas, child->GetInstanceID());
    EXPECT_EQ(child->GetSortValue(), 0.0f);
    ASSERT_EQ(child->GetRenderData().entries.size(), 1u);

    DestroyObjectImmediate(inChild->GetGameObject());
    EXPECT_EQ(child->GetRenderData().entries[0].vertices, nullptr);
    EXPECT_EQ(child->GetRenderData().entries[0].vertexCount, 0);
}

// A parent canvas that leaves its active state hands its child canvases on to the canvas above it.
TEST_F(CanvasTest, ChildCanvasesOfALeavingCanvasFindTheirNewParent)
{
    Canvas* top = MakeCanvas("top", nullptr);
    Canvas* middle = MakeCanvas("middle", T(top));
    Canvas* bottom = MakeCanvas("bottom", T(middle));
    EXPECT_EQ(bottom->GetParentCanvas(), middle);
    middle->SetEnabled(false);
    EXPECT_EQ(bottom->GetParentCanvas(), top);
    DestroyObjectImmediate(middle);
    EXPECT_EQ(bottom->GetParentCanvas(), top);
    DestroyObjectImmediate(top->GetGameObject());
}

// Alpha multiplies down the canvas chain; a canvas at alpha 0 draws nothing.
TEST_F(CanvasTest, AlphaMultipliesThroughParentCanvases)
{
    Canvas* root = MakeCanvas("root", nullptr);
    Canvas* child = MakeCanvas("child", T(root));
    MakeRenderer("quad", T(child));
    root->SetAlpha(0.5f);
    child->SetAlpha(0.5f);
    ASSERT_TRUE(child->PrepareBatches());
    EXPECT_FLOAT_EQ(child->GetBatches().alpha, 0.25f);
    root->SetAlpha(0.0f);
    EXPECT_FALSE(child->PrepareBatches());
}

// A root canvas keeps its sort value through moves along z of 0.0001 or less.
TEST_F(CanvasTest, SmallMovesAlongZKeepTheSortValue)
{
    Canvas* canvas = MakeCanvas("canvas", nullptr);
    T(canvas)->SetLocalPosition(Vector3f(0.0f, 0.0f, 5.0f));
    canvas->UpdateParentCanvas();
    EXPECT_FLOAT_EQ(canvas->GetSortValue(), 5.0f);
    T(canvas)->SetLocalPosition(Vector3f(0.0f, 0.0f, 5.00005f));
    canvas->UpdateParentCanvas();
    EXPECT_FLOAT_EQ(canvas->GetSortValue(), 5.0f);
    T(canvas)->SetLocalPosition(Vector3f(0.0f, 0.0f, 5.5f));
    canvas->UpdateParentCanvas();
    EXPECT_FLOAT_EQ(canvas->GetSortValue(), 5.5f);
}

// A canvas drawn through the cameras that moves along z takes its new place in the root list at
// once: an overlay canvas enabled again afterwards is inserted by its sort value, and in a list left
// out of order it landed before the camera canvas and so before a farther overlay canvas.
TEST_F(CanvasTest, ARootListKeptInOrderPlacesAnOverlayCanvasEnabledAgain)
{
    Canvas* cameras = MakeCanvas("cameras", nullptr);
    Canvas* far = MakeCanvas("far", nullptr);
    Canvas* near = MakeCanvas("near", nullptr);
    far->SetRenderMode(0);
    near->SetRenderMode(0);
    for (const auto& [canvas, z] : {std::pair{cameras, 5.0f}, std::pair{far, 3.0f}, std::pair{near, 2.0f}})
    {
        T(canvas)->SetLocalPosition(Vector3f(0.0f, 0.0f, z));
        canvas->UpdateParentCanvas();
    }
    const auto roots = [] {
        const dynamic_array<Canvas*>& list = Canvas::GetRootCanvases();
        return std::vector<Canvas*>(list.begin(), list.end());
    };
    ASSERT_EQ(roots(), (std::vector<Canvas*>{cameras, far, near}));
    near->SetEnabled(false);
    T(cameras)->SetLocalPosition(Vector3f(0.0f, 0.0f, 1.0f));
    cameras->UpdateParentCanvas();
    EXPECT_EQ(roots(), (std::vector<Canvas*>{far, cameras}));
    near->SetEnabled(true);
    EXPECT_EQ(roots(), (std::vector<Canvas*>{far, near, cameras})) << "the farther overlay is drawn first";
}

// Queueing walks a canvas's batches in order and enters a child canvas where its batch stands.
TEST_F(CanvasTest, QueueingCountsTheChildCanvasBatchesWhereTheyStand)
{
    Canvas* root = MakeCanvas("root", nullptr);
    MakeRenderer("first", T(root));
    Canvas* child = MakeCanvas("child", T(root));
    MakeRenderer("inChild", T(child));
    MakeRenderer("last", T(root));
    ASSERT_EQ(root->GetRenderMode(), 1);
    CullingScene::Create();
    EXPECT_EQ(root->QueueForCameras(), 3);
    // Each queued batch sorts by its running number; the child-canvas batch takes a number too.
    IntermediateRendererList& queued = CullingScene::Get()->GetSceneIntermediates();
    std::vector<std::uint32_t> orders;
    for (int i = 0; i < queued.Count(); ++i)
        orders.push_back(queued.GetEntries()[i].renderable->GetSortingKey() >> 16);
    EXPECT_EQ(orders, (std::vector<std::uint32_t>{0, 2, 3}));
    queued.Clear();
    CullingScene::Destroy();
    ASSERT_EQ(root->GetBatches().batches.size(), 3u);
    EXPECT_TRUE(root->GetBatches().batches[1].isChildCanvas);
    // Without the child canvas its renderer joins the root, and one material makes one batch.
    child->SetEnabled(false);
    EXPECT_EQ(root->QueueForCameras(), 1);
    EXPECT_EQ(root->GetBatches().batches[0].entryCount, 3);
}

namespace
{
class FixedScreen : public ScreenManager
{
public:
    FixedScreen()
    {
        m_Width = 800;
        m_Height = 600;
    }
};
} // namespace

// Before input each frame a root overlay canvas covers the screen at its scale factor; a canvas
// drawn through the cameras keeps its rect transform.
TEST_F(CanvasTest, RootOverlayCanvasesCoverTheScreen)
{
    SetScreenManagerFactory([]() -> ScreenManager* { return new FixedScreen(); });
    CreateScreenManager();
    Canvas* overlay = MakeCanvas("overlay", nullptr);
    overlay->SetRenderMode(0);
    overlay->SetScaleFactor(2.0f);
    Canvas* cameras = MakeCanvas("cameras", nullptr);
    RectTransform* camerasRect = RectTransformOfObject(*cameras->GetGameObject());
    const Vector2f camerasSize = camerasRect->GetSizeDelta();

    GetPlayerLoopHooks().canvasUpdate();
    RectTransform* rect = RectTransformOfObject(*overlay->GetGameObject());
    EXPECT_EQ(rect->GetSizeDelta(), Vector2f(400.0f, 300.0f));
    EXPECT_EQ(rect->GetAnchoredPosition(), Vector2f(400.0f, 300.0f));
    EXPECT_EQ(rect->GetAnchorMin(), Vector2f(0.0f, 0.0f));
    EXPECT_EQ(T(overlay)->GetLocalScale(), Vector3f(2.0f, 2.0f, 2.0f));
    EXPECT_EQ(camerasRect->GetSizeDelta(), camerasSize);
    ReleaseScreenManager();
    SetScreenManagerFactory(nullptr);
}

// Frame after frame an overlay canvas whose screen and scale stay the same keeps its batches: before,
// setting its scale again every frame told every renderer below that it moved, and the canvas
// rebuilt its batched mesh each frame.
TEST_F(CanvasTest, AnUnchangedOverlayCanvasKeepsItsBatchesFromFrameToFrame)
{
    SetScreenManagerFactory([]() -> ScreenManager* { return new FixedScreen(); });
    CreateScreenManager();
    Canvas* overlay = MakeCanvas("overlay", nullptr);
    overlay->SetRenderMode(0);
    overlay->SetScaleFactor(2.0f);
    MakeRenderer("quad", T(overlay));
    GetPlayerLoopHooks().canvasUpdate();
    ASSERT_TRUE(overlay->PrepareBatches());
    const std::int32_t mesh = overlay->GetBatches().mesh;
    for (int frame = 0; frame < 3; ++frame)
    {
        GetPlayerLoopHooks().canvasUpdate();
        ASSERT_TRUE(overlay->PrepareBatches());
        EXPECT_EQ(overlay->GetBatches().mesh, mesh) << "frame " << frame;
    }
    ReleaseScreenManager();
    SetScreenManagerFactory(nullptr);
}

// A scale factor below 0.001, or NaN, is 0.001.
TEST_F(CanvasTest, ScaleFactorsBelowTheLeastOrNaNTakeTheLeast)
{
    Canvas* canvas = MakeCanvas("canvas", nullptr);
    const struct
    {
        float given;
        float expected;
    } cases[] = {{0.0f, 0.001f}, {-3.0f, 0.001f}, {std::nanf(""), 0.001f}, {0.5f, 0.5f}, {1e30f, 1e30f}};
    for (const auto& c : cases)
    {
        canvas->SetScaleFactor(c.given);
        EXPECT_EQ(canvas->GetScaleFactor(), c.expected) << c.given;
    }
}

// A script told that the rect changed while an overlay canvas becomes active may destroy the canvas:
// its activation stops there instead of going on in freed memory.
TEST_F(CanvasTest, AnOverlayCanvasDestroyedWhileItBecomesActiveIsLeftAlone)
{
    SetScreenManagerFactory([]() -> ScreenManager* { return new FixedScreen(); });
    CreateScreenManager();
    Canvas* root = MakeCanvas("root", nullptr);
    Canvas* overlay = MakeCanvas("overlay", nullptr);
    overlay->SetEnabled(false);
    overlay->SetRenderMode(0);
    GameObject* victim = overlay->GetGameObject();
    SetUIMessageHook([&](const std::string& name, const std::string& message) {
        if (name == "overlay" && message == "dims" && victim != nullptr)
            DestroyObjectImmediate(std::exchange(victim, nullptr));
    });
    overlay->SetEnabled(true);
    EXPECT_EQ(victim, nullptr);
    const dynamic_array<Canvas*>& roots = Canvas::GetRootCanvases();
    EXPECT_EQ(std::vector<Canvas*>(roots.begin(), roots.end()), std::vector<Canvas*>{root});
    SetUIMessageHook(nullptr);
    ReleaseScreenManager();
    SetScreenManagerFactory(nullptr);
}
