// A UI renderer's stencil mask materials, made from its material on the object runtime with a
// recording device.
#include "Runtime/Foundation/Log/ScopedReportAction.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshRendererClasses.h"
#include "Runtime/Meshes/Renderers/SpriteRenderer.h"
#include "Runtime/Textures/Classes/Cubemap.h"
#include "Runtime/Textures/Sprites/Sprite.h"
#include "Runtime/UI/RectTransform.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Shaders/Materials/Tests/MaterialTestSupport.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/UIClasses.h"
#include "Runtime/UI/UIRenderer.h"
#include "Runtime/UI/Tests/UITestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
const char kStencilShader[] = R"(Shader "T/UIStencil" {
    Properties {
        _MainTex ("Base", 2D) = "white" {}
        _Stencil ("Stencil", Float) = 2
        _StencilOp ("Stencil Op", Float) = 0
        _ColorMask ("Color Mask", Float) = 15
    }
    SubShader { Pass { } }
})";

class UIRendererMaterialTest : public MaterialTesting::MaterialTest
{
protected:
    void SetUp() override
    {
        UIClasses::SupplyClassImplementations();
        Meshes::SupplyClassImplementations();
        MeshRenderers::SupplyClassImplementations();
        Sprites::SupplyClassImplementations();
        MaterialTest::SetUp();
    }

    static Material* MaterialOf(std::int32_t id)
    {
        return static_cast<Material*>(InstanceIDToObjectOfClass(id, ClassID::Material));
    }

    // Render mode 0 draws over the screen after the cameras, 1 through the cameras.
    static Canvas* MakeCanvas(const char* name, int mode)
    {
        auto* canvas = static_cast<Canvas*>(
            MakeUIObject(name, nullptr, {ClassID::RectTransform, ClassID::Canvas})->FindComponentByClassID(ClassID::Canvas));
        canvas->SetRenderMode(mode);
        return canvas;
    }
    // A ten-unit square at x under the canvas.
    static UIRenderer* AddQuad(Canvas* canvas, Material* quadMaterial, float x)
    {
        auto* renderer = static_cast<UIRenderer*>(MakeUIObject("quad", TransformOf(*canvas->GetGameObject()),
                                                               {ClassID::UIRenderer})
                                                      ->FindComponentByClassID(ClassID::UIRenderer));
        const ColorRGBA8 white(255, 255, 255, 255);
        const UIVertex quad[4] = {{Vector3f(x, 0, 0), white, Vector2f(0, 0)},
                                  {Vector3f(x, 10, 0), white, Vector2f(0, 1)},
                                  {Vector3f(x + 10, 10, 0), white, Vector2f(1, 1)},
                                  {Vector3f(x + 10, 0, 0), white, Vector2f(1, 0)}};
        renderer->SetVertices(quad, 4);
        renderer->SetMaterial(quadMaterial, 0);
        return renderer;
    }
};
} // namespace

// Opening material: stencil op 3. Closing material: stencil op 4, no colour, the stencil value one
// higher. Both are the renderer's own (hide flags 13) and go when the material changes.
TEST_F(UIRendererMaterialTest, MaskMaterialsFollowTheMaterial)
{
    Material* material = NewMaterial(kStencilShader);
    auto* renderer = static_cast<UIRenderer*>(ProduceObject(ClassID::UIRenderer, 0, kMemBaseObject, kCreateObjectDefault));
    renderer->SetMaterial(material, 0);
    Material* opening = MaterialOf(renderer->GetMaskMaterial(0));
    Material* closing = MaterialOf(renderer->GetMaskMaterial(1));
    ASSERT_NE(opening, nullptr);
    ASSERT_NE(closing, nullptr);
    EXPECT_EQ(opening->GetFloat(FastPropertyName("_StencilOp")), 3.0f);
    EXPECT_EQ(closing->GetFloat(FastPropertyName("_StencilOp")), 4.0f);
    EXPECT_EQ(closing->GetFloat(FastPropertyName("_ColorMask")), 0.0f);
    EXPECT_EQ(closing->GetFloat(FastPropertyName("_Stencil")), 3.0f);
    EXPECT_EQ(opening->GetHideFlags(), 13);
    EXPECT_EQ(material->GetFloat(FastPropertyName("_StencilOp")), 0.0f);

    const std::int32_t openingID = opening->GetInstanceID();
    renderer->SetMaterial(material, 0);
    EXPECT_EQ(renderer->GetMaskMaterial(0), openingID);
    renderer->SetMaterial(nullptr, 0);
    EXPECT_EQ(MaterialOf(openingID), nullptr);
    EXPECT_EQ(renderer->GetMaskMaterial(0), 0);
    EXPECT_EQ(renderer->GetMaskMaterial(1), 0);
}

// Each copy reports a texture of the wrong dimension, and the script's log handler run by the first
// report frees the renderer's material or the renderer and makes another of its class in its memory:
// the stranger gets no mask and no mask copy is left without an owner.
TEST_F(UIRendererMaterialTest, AHandlerThatDestroysTheMaterialOrRendererWhileAMaskIsCopiedMakesNoMask)
{
    for (const bool destroyRenderer : {false, true})
    {
        SCOPED_TRACE(destroyRenderer ? "the renderer" : "its material");
        Material* material = NewMaterial(kStencilShader);
        Cubemap* cube = static_cast<Cubemap*>(ProduceObject(ClassID::Cubemap, 0, kMemBaseObject, kCreateObjectDefault));
        ASSERT_TRUE(cube->InitTexture(16, 16, kTexFormatRGBA32, 0, 6, 0));
        material->SetTexture(FastPropertyName("_MainTex"), cube);
        auto* renderer = static_cast<UIRenderer*>(ProduceObject(ClassID::UIRenderer, 0, kMemBaseObject, kCreateObjectDefault));
        Material* otherMaterial = nullptr;
        UIRenderer* otherRenderer = nullptr;
        {
            ScopedReportAction handler([&] {
                if (destroyRenderer)
                {
                    DestroyObjectImmediate(renderer);
                    otherRenderer = static_cast<UIRenderer*>(
                        ProduceObject(ClassID::UIRenderer, 0, kMemBaseObject, kCreateObjectDefault));
                }
                else
                {
                    DestroyObjectImmediate(material);
                    otherMaterial = NewMaterial(kStencilShader);
                }
            });
            renderer->SetMaterial(material, 0);
            ASSERT_TRUE(handler.Ran());
        }
        if (destroyRenderer)
        {
            ASSERT_NE(otherRenderer, nullptr);
            EXPECT_EQ(otherRenderer->GetMaskMaterial(0), 0);
            EXPECT_EQ(otherRenderer->GetMaskMaterial(1), 0);
        }
        else
        {
            ASSERT_NE(otherMaterial, nullptr);
            EXPECT_EQ(renderer->GetMaskMaterial(0), 0);
            EXPECT_EQ(renderer->GetMaskMaterial(1), 0);
        }
        dynamic_array<Object*> materials(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::Material, &materials, true);
        for (Object* object : materials)
            EXPECT_NE(object->GetHideFlags(), 13) << "a mask copy without a renderer";
        DestroyObjectImmediate(destroyRenderer ? static_cast<Object*>(otherRenderer) : renderer);
    }
}

// After the cameras, overlay canvases draw each mesh batch once per pass that always runs, with the
// overlay projection; a canvas drawn through the cameras is not drawn there, nor is one whose
// material has no such pass.
TEST_F(UIRendererMaterialTest, OverlayCanvasesDrawTheirBatchesAfterTheCameras)
{
    const char kVertexLitShader[] = R"(Shader "T/UIVertexLit" {
        SubShader { Pass { Tags { "LightMode" = "Vertex" } } }
    })";
    Material* material = NewMaterial(kStencilShader);
    Material* vertexLit = NewMaterial(kVertexLitShader);
    Canvas* overlay = MakeCanvas("overlay", 0);
    AddQuad(overlay, material, 0);
    AddQuad(overlay, vertexLit, 20);
    Canvas* throughCameras = MakeCanvas("cameras", 1);
    AddQuad(throughCameras, material, 0);

    device.ClearCalls();
    GetPlayerLoopHooks().canvasRenderOverlay();
    // Two mesh batches set the matrices; only the one with an always-pass sets up a pass.
    EXPECT_EQ(device.CountCalls("SetProjectionMatrix"), 2);
    EXPECT_EQ(device.CountCalls("VBO::DrawVBO"), 1);
    ASSERT_EQ(overlay->GetBatches().batches.size(), 2u);
    EXPECT_EQ(throughCameras->GetBatches().batches.size(), 0u);
}

// A pass of an overlay batch may report (a program variant that does not compile), and the script's
// log handler run by the report may destroy the batch's material (each row makes another object of
// its class at once), the canvas's mesh or the canvas: the batch's draw went on with them, and the
// walk with the canvas. What is gone is not drawn, and a destroyed canvas ends the walk.
TEST_F(UIRendererMaterialTest, AHandlerThatDestroysWhatAnOverlayBatchDrawsWithLeavesItUndrawn)
{
    static constexpr char kTwoPasses[] = R"(Shader "T/UITwoPasses" { SubShader { Pass { } Pass { } } })";
    const struct
    {
        const char* name;
        // Destroys what the canvas's first batch draws with.
        std::function<void(Canvas&, Material&)> destroy;
        int draws;
    } kRows[] = {
        {"the batch's material",
         [this](Canvas&, Material& first) {
             DestroyObjectImmediate(&first);
             NewMaterial(kTwoPasses);
         },
         2},
        {"the canvas's mesh",
         [](Canvas& canvas, Material&) { DestroyObjectImmediate(FindObjectByInstanceID(canvas.GetBatches().mesh)); },
         0},
        {"the canvas",
         [](Canvas& canvas, Material&) {
             DestroyObjectImmediate(canvas.GetGameObject());
             MakeCanvas("stranger", 1);
         },
         0},
    };
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        Canvas* overlay = MakeCanvas("overlay", 0);
        AddQuad(overlay, NewMaterial(kTwoPasses), 0);
        AddQuad(overlay, NewMaterial(kTwoPasses), 20);
        ASSERT_TRUE(overlay->PrepareBatches());
        ASSERT_EQ(overlay->GetBatches().batches.size(), 2u);
        // The first batch drawn is the one of the material that comes first.
        Material* drawnFirst = MaterialOf(overlay->GetBatches().batches[0].material);
        ASSERT_NE(drawnFirst, nullptr);
        device.ClearCalls();
        device.reportBinding = true;
        {
            ScopedReportAction handler([&] { row.destroy(*overlay, *drawnFirst); });
            GetPlayerLoopHooks().canvasRenderOverlay();
            ASSERT_TRUE(handler.Ran());
        }
        device.reportBinding = false;
        EXPECT_EQ(device.CountCalls("VBO::DrawVBO"), row.draws);
        for (Canvas* canvas : std::vector<Canvas*>(Canvas::GetRootCanvases().begin(), Canvas::GetRootCanvases().end()))
            DestroyObjectImmediate(canvas->GetGameObject());
    }
}

// A rect transform reset beside a sprite renderer takes the sprite's size in units and puts its
// pivot where the sprite's is; without a sprite it is one unit square.
TEST_F(UIRendererMaterialTest, ResetBesideASpriteTakesTheSpritesSizeAndPivot)
{
    GameObject* gameObject = MakeUIObject("sprite", nullptr, {ClassID::SpriteRenderer, ClassID::RectTransform});
    RectTransform* rect = RectTransformOfObject(*gameObject);
    ASSERT_NE(rect, nullptr);
    rect->ResetFromContext();
    EXPECT_EQ(rect->GetSizeDelta(), Vector2f(1.0f, 1.0f));

    auto* sprite = static_cast<Sprite*>(ProduceObject(ClassID::Sprite, 0, kMemBaseObject, kCreateObjectDefault));
    sprite->Initialize(nullptr, Rectf(4, 4, 40, 30), Vector2f(0.25f, 0.5f), 100.0f, 0, 0, Vector4f(0, 0, 0, 0));
    auto* renderer = static_cast<SpriteRenderer*>(gameObject->FindComponentByClassID(ClassID::SpriteRenderer));
    renderer->SetSprite(PPtr<Sprite>(sprite));
    rect->ResetFromContext();
    EXPECT_FLOAT_EQ(rect->GetSizeDelta().x, 0.4f);
    EXPECT_FLOAT_EQ(rect->GetSizeDelta().y, 0.3f);
    EXPECT_FLOAT_EQ(rect->GetPivot().x, 0.25f);
    EXPECT_FLOAT_EQ(rect->GetPivot().y, 0.5f);
}
