// Screen GUI elements on a recording device: the GUI layer's draw order and hit testing, the
// GUITexture rectangle and nine-cell quads, screen texture drawing, GUIText placement and the
// stored forms of the new classes.
#include "Runtime/Text/Tests/GUITestSupport.h"

#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Serialization/TypeTree.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Mirrors the byte layout of a recorded GUI vertex: 12 bytes of position, 4 of colour, 8 of
// texture coordinates, 24 together. LastVertices copies raw bytes into it, so the order and size
// of the fields must stay in step with what the GUI code writes.
struct GridVertex
{
    float x, y, z;
    ColorRGBA8 color;
    float u, v;
};

std::vector<GridVertex> LastVertices(RecordingGfxDevice& device)
{
    const std::vector<UInt8>& bytes = device.GetRecordingDynamicVBO().lastVertices;
    // The division drops an incomplete vertex at the end, and a buffer in another layout would be
    // misread without an error. Tests therefore check the vertex count before they look at single
    // vertices.
    std::vector<GridVertex> vertices(bytes.size() / sizeof(GridVertex));
    if (!vertices.empty())
        std::memcpy(vertices.data(), bytes.data(), vertices.size() * sizeof(GridVertex));
    return vertices;
}

// The texture IDs of the property blocks the device was given, in order.
std::vector<std::string> BlockCalls(RecordingGfxDevice& device)
{
    std::vector<std::string> blocks;
    // Calls with the argument "null" are left out, so the size of the result counts the draws that
    // came with a real block, and its order is the draw order.
    for (const RecordedGfxCall& call : device.Calls())
        if (std::string(call.name) == "SetMaterialPropertyBlock" && call.arguments != "null")
            blocks.push_back(call.arguments);
    return blocks;
}
} // namespace

TEST_F(GUITest, HigherZDrawsLastAndWinsTheHitTest)
{
    Camera* camera = MakeGUICamera();
    Texture2D* lowTexture = MakeTexture(16, 16);
    Texture2D* highTexture = MakeTexture(8, 8);
    // The element with the higher z is made first, so creation order can't be what puts it last in
    // the draw.
    GUITexture* high = MakeGUITexture(Vector3f(0.5f, 0.5f, 1.0f), Vector3f(0.5f, 0.5f, 1.0f), highTexture);
    GUITexture* low = MakeGUITexture(Vector3f(0.5f, 0.5f, 0.0f), Vector3f(0.5f, 0.5f, 1.0f), lowTexture);

    device.ClearCalls();
    RenderCameraGUILayer(*camera);
    const std::vector<std::string> blocks = BlockCalls(device);
    ASSERT_EQ(blocks.size(), 2u) << "one pass each";
    EXPECT_NE(blocks[0].find(std::to_string(lowTexture->GetTextureID())), std::string::npos) << blocks[0];
    EXPECT_NE(blocks[1].find(std::to_string(highTexture->GetTextureID())), std::string::npos) << blocks[1];

    GUILayer* layer = camera->QueryComponent<GUILayer>();
    EXPECT_EQ(layer->HitTest(Vector2f(400.0f, 300.0f)), high);
    // The lower element contains the point as well. The layer's answer above is therefore a choice
    // between two hits and not the one element that happened to match.
    EXPECT_TRUE(low->HitTest(Vector2f(400.0f, 300.0f), camera));
    // Outside the camera the answer is null.
    EXPECT_EQ(layer->HitTest(Vector2f(-1.0f, 300.0f)), nullptr);
    // The viewport is 800 pixels wide, so x = 800 is the first position outside it: the right edge
    // doesn't belong to the camera.
    EXPECT_EQ(layer->HitTest(Vector2f(800.0f, 300.0f)), nullptr);
}

TEST_F(GUITest, TheRectangleHitsOnItsLeftAndBottomEdgesOnly)
{
    Camera* camera = MakeGUICamera();
    // 64 x 64 pixels around the centre: x 368..432, y 268..332.
    GUITexture* element = MakeGUITexture(Vector3f(0.5f, 0.5f, 0.0f), Vector3f(0.0f, 0.0f, 1.0f), MakeTexture(8, 8));
    // With a scale of 0 the size comes from the inset alone. The position adds 0.5 x 800 = 400 and
    // 0.5 x 600 = 300, so the corner is at 400 - 32 = 368 and 300 - 32 = 268.
    element->SetPixelInset(Rectf(-32.0f, -32.0f, 64.0f, 64.0f));
    const Rectf r = element->GetScreenRect(camera);
    EXPECT_FLOAT_EQ(r.x, 368.0f);
    EXPECT_FLOAT_EQ(r.y, 268.0f);
    EXPECT_FLOAT_EQ(r.width, 64.0f);
    EXPECT_FLOAT_EQ(r.height, 64.0f);
    struct Case
    {
        Vector2f point;
        bool hits;
    };
    // The ranges are half open: 368 and 268 hit, 432 and 332 miss, and 431.9 is still inside. Two
    // rectangles that share an edge thus never both claim a point on it.
    const Case cases[] = {{{368.0f, 300.0f}, true},  {{431.9f, 300.0f}, true}, {{432.0f, 300.0f}, false},
                          {{400.0f, 268.0f}, true},  {{400.0f, 332.0f}, false}, {{367.9f, 300.0f}, false}};
    GUILayer* layer = camera->QueryComponent<GUILayer>();
    RenderCameraGUILayer(*camera);
    for (const Case& c : cases)
    {
        EXPECT_EQ(element->HitTest(c.point, camera), c.hits) << c.point.x << ", " << c.point.y;
        // This is the one element in the scene, so a miss has to give something other than it, and
        // a hit can't be hidden by another element.
        EXPECT_EQ(layer->HitTest(c.point) == element, c.hits) << c.point.x << ", " << c.point.y;
    }
}

TEST_F(GUITest, LayerTwoDrawsButNeverHits)
{
    Camera* camera = MakeGUICamera();
    GUITexture* element = MakeGUITexture(Vector3f(0.5f, 0.5f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f), MakeTexture(8, 8));
    element->GetGameObject()->SetLayer(2);
    device.ClearCalls();
    RenderCameraGUILayer(*camera);
    EXPECT_EQ(BlockCalls(device).size(), 1u);
    // The block counted above shows that the element is in the layer's set and visible to the
    // camera, so the null answer comes from its layer number.
    EXPECT_EQ(camera->QueryComponent<GUILayer>()->HitTest(Vector2f(400.0f, 300.0f)), nullptr);

    // A mask without the element's layer neither draws nor hits it.
    camera->SetCullingMask(~(1u << 2));
    device.ClearCalls();
    RenderCameraGUILayer(*camera);
    EXPECT_TRUE(BlockCalls(device).empty());
}

TEST_F(GUITest, ChangesWaitForTheNextDrawAndCancelOut)
{
    Camera* camera = MakeGUICamera();
    GUITexture* element = MakeGUITexture(Vector3f(0.5f, 0.5f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f), MakeTexture(8, 8));
    const int id = element->GetInstanceID();
    EXPECT_TRUE(GUILayer::GetElementIDsForTests().empty()) << "added at the next draw";
    RenderCameraGUILayer(*camera);
    EXPECT_EQ(GUILayer::GetElementIDsForTests(), std::vector<int>{id});

    element->SetEnabled(false);
    element->SetEnabled(true);
    element->SetEnabled(false);
    // Off, on and off again are three changes but one entry, and the final "off" is what it holds.
    // The set itself keeps the old state until a draw applies the entry.
    EXPECT_EQ(GUILayer::GetPendingChangeCountForTests(), 1) << "the last change of an element decides";
    EXPECT_EQ(GUILayer::GetElementIDsForTests(), std::vector<int>{id});
    RenderCameraGUILayer(*camera);
    EXPECT_TRUE(GUILayer::GetElementIDsForTests().empty());
    EXPECT_EQ(GUILayer::GetPendingChangeCountForTests(), 0);

    // A destroyed element is skipped until its removal runs; a disabled layer draws nothing.
    element->SetEnabled(true);
    RenderCameraGUILayer(*camera);
    DestroyObjectImmediate(element->GetGameObject());
    device.ClearCalls();
    RenderCameraGUILayer(*camera);
    EXPECT_TRUE(BlockCalls(device).empty());
    EXPECT_TRUE(GUILayer::GetElementIDsForTests().empty());

    MakeGUITexture(Vector3f(0.5f, 0.5f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f), MakeTexture(8, 8));
    camera->QueryComponent<GUILayer>()->SetEnabled(false);
    device.ClearCalls();
    RenderCameraGUILayer(*camera);
    EXPECT_TRUE(BlockCalls(device).empty());
    // A disabled layer leaves the queue alone too: the addition of the new texture is still
    // waiting after the draw call.
    EXPECT_EQ(GUILayer::GetPendingChangeCountForTests(), 1);
}

TEST_F(GUITest, ChangesWhileNoLayerDrawsStayOnePerElement)
{
    // No layer draws (batch mode, or a game without one) while a script blinks one element and makes
    // and destroys others every frame.
    GUITexture* blinking = MakeGUITexture(Vector3f(0.5f, 0.5f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f), MakeTexture(8, 8));
    Texture2D* texture = MakeTexture(8, 8);
    // The last frame is 999, an odd number, so the blinking element ends enabled.
    for (int frame = 0; frame < 1000; ++frame)
    {
        blinking->SetEnabled(frame % 2 != 0);
        GUITexture* passing = MakeGUITexture(Vector3f(0.5f, 0.5f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f), texture);
        // Made and destroyed with no draw in between, so the addition has to leave the queue again
        // with its element. Merging by element alone would still keep 1000 entries, one for each
        // dead element.
        DestroyObjectImmediate(passing->GetGameObject());
    }
    EXPECT_LE(GUILayer::GetPendingChangeCountForTests(), 1);
    // The next draw still finds the set the changes leave: the blinking element, last enabled.
    Camera* camera = MakeGUICamera();
    RenderCameraGUILayer(*camera);
    // The exact list also shows that no ID of a destroyed element slipped into the set.
    EXPECT_EQ(GUILayer::GetElementIDsForTests(), std::vector<int>{blinking->GetInstanceID()});
}

TEST_F(GUITest, BordersKeepTheTexturesEdgesUnstretched)
{
    Camera* camera = MakeGUICamera();
    // 100 x 50 pixels from (10, 20) on the camera, a 32-pixel texture with borders of 8.
    GUITexture* element = MakeGUITexture(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 1.0f), MakeTexture(32, 32));
    element->SetPixelInset(Rectf(10.0f, 20.0f, 100.0f, 50.0f));
    element->SetBorders(8, 8, 8, 8);
    RenderCameraGUILayer(*camera);
    const std::vector<GridVertex> v = LastVertices(device);
    ASSERT_EQ(v.size(), 16u);
    // Borders are counted in pixels on the screen and in texels in the texture. Across, 10 + 8 =
    // 18 and 110 - 8 = 102; upward, 20 + 8 = 28 and 70 - 8 = 62; in the texture, 8 / 32 = 0.25 and
    // 1 - 0.25 = 0.75.
    const float xs[4] = {10.0f, 18.0f, 102.0f, 110.0f};
    const float ys[4] = {20.0f, 28.0f, 62.0f, 70.0f};
    const float uv[4] = {0.0f, 0.25f, 0.75f, 1.0f};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
        {
            // Vertices are stored in rows of four from the bottom up: vertex 6 is row 1, column 2,
            // at (102, 28) with texture coordinates (0.75, 0.25).
            const GridVertex& g = v[4 * row + column];
            EXPECT_FLOAT_EQ(g.x, xs[column]) << row << "," << column;
            EXPECT_FLOAT_EQ(g.y, ys[row]) << row << "," << column;
            EXPECT_FLOAT_EQ(g.u, uv[column]);
            EXPECT_FLOAT_EQ(g.v, uv[row]);
        }
    const std::vector<UInt16>& indices = device.GetRecordingDynamicVBO().lastIndices;
    // Nine cells of two triangles with three indices each make 54.
    ASSERT_EQ(indices.size(), 54u);
    // The first cell has the corners 0, 1, 4 and 5 and is split along the edge from 1 to 4. The
    // last one follows the same pattern from vertex 10, so 10 replaces 0 and 14 replaces 4.
    EXPECT_EQ(std::vector<UInt16>(indices.begin(), indices.begin() + 6), (std::vector<UInt16>{0, 4, 1, 1, 4, 5}));
    EXPECT_EQ(std::vector<UInt16>(indices.end() - 6, indices.end()), (std::vector<UInt16>{10, 14, 11, 11, 14, 15}));
    // The default colour (0.5 each) is 128 in every byte.
    EXPECT_EQ(v[0].color, ColorRGBA8(128, 128, 128, 128));

    // Without borders the element still draws nine cells, the inner ones empty.
    element->SetBorders(0, 0, 0, 0);
    element->SetColor(ColorRGBA(1.0f, 0.0f, 0.25f, 1.0f));
    caps.caps.needsBGRAVertexColors = true;
    RenderCameraGUILayer(*camera);
    EXPECT_EQ(device.GetRecordingDynamicVBO().lastIndices.size(), 54u);
    // Vertex 5 is row 1, column 1. With a left border of 0 it falls on the rectangle's left edge,
    // the same x as vertex 4, so the cells between them have no width.
    EXPECT_EQ(LastVertices(device)[5].x, 10.0f);
    // The colour converts to the bytes 255, 0, 64, 255, as 0.25 x 255 = 63.75 rounds to 64. The
    // device flag then swaps the first and third byte.
    EXPECT_EQ(LastVertices(device)[0].color, ColorRGBA8(64, 0, 255, 255)) << "red and blue exchanged";
}

TEST_F(GUITest, ANonPowerOfTwoTextureIsScaledToItsDataOnDevicesThatPadIt)
{
    // Has to be set before the texture is made, because the padded size checked below is already
    // there when MakeTexture returns.
    caps.caps.npot = 0;
    Camera* camera = MakeGUICamera();
    Texture2D* texture = MakeTexture(48, 16);
    GUITexture* element = MakeGUITexture(Vector3f(0.5f, 0.5f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f), texture);
    ASSERT_EQ(texture->GetGLWidth(), 64);
    const Vector4f* st = element->GetPropertyBlock().GetVector(FastPropertyName("_MainTex_ST"));
    ASSERT_NE(st, nullptr);
    // 48 texels of data in a 64-texel width give 48 / 64 = 0.75, while the height of 16 is a power
    // of two and stays at 1. No draw has run yet, so the element stored this scale while it was
    // being set up.
    EXPECT_FLOAT_EQ(st->x, 0.75f);
    EXPECT_FLOAT_EQ(st->y, 1.0f);
    // A texture that changes size is noticed at the next draw.
    texture->InitTexture(32, 16, kTexFormatRGBA32, 0, 1, 0);
    RenderCameraGUILayer(*camera);
    st = element->GetPropertyBlock().GetVector(FastPropertyName("_MainTex_ST"));
    ASSERT_NE(st, nullptr);
    // The new width of 32 needs no padding, so the scale goes back to 32 / 32 = 1. A stale 0.75
    // would show just part of the texture.
    EXPECT_FLOAT_EQ(st->x, 1.0f);
}

TEST_F(GUITest, ScreenTextureDrawingUsesOneQuadOrNineCells)
{
    Texture2D* texture = MakeTexture(32, 32);
    const ColorRGBA8 white(255, 255, 255, 255);
    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();

    const int draws = vbo.drawCount;
    // Four zero borders select the single quad. The source covers the left half of the texture,
    // which is why u ends at 0.5 below.
    DrawGUITexture(Rectf(10.0f, 20.0f, 100.0f, 50.0f), texture, Rectf(0.0f, 0.0f, 0.5f, 1.0f), 0, 0, 0, 0, white,
                   nullptr);
    EXPECT_EQ(vbo.drawCount, draws + 1);
    std::vector<GridVertex> v = LastVertices(device);
    ASSERT_EQ(v.size(), 4u);
    // Screen space, y down: the first two vertices lie on the lower edge with the source's bottom.
    EXPECT_FLOAT_EQ(v[0].y, 70.0f);
    EXPECT_FLOAT_EQ(v[2].y, 20.0f);
    EXPECT_FLOAT_EQ(v[1].x, 110.0f);
    EXPECT_FLOAT_EQ(v[1].u, 0.5f);
    EXPECT_FLOAT_EQ(v[2].v, 1.0f);
    EXPECT_EQ(vbo.lastIndices, (std::vector<UInt16>{0, 2, 1, 1, 2, 3}));

    // One border other than zero is enough for the nine-cell path, and the three zero borders give
    // cells without area.
    DrawGUITexture(Rectf(10.0f, 20.0f, 100.0f, 50.0f), texture, 0, 0, 4, 0, white);
    v = LastVertices(device);
    ASSERT_EQ(v.size(), 16u);
    EXPECT_EQ(vbo.lastIndices.size(), 54u);
    // Rows still run from the lower edge to the upper one, but y shrinks on the way: 70, 70, 24,
    // 20. Vertex 8 starts row 2, at 20 + 4 = 24, and its v is 1 - 4 / 32 = 0.875.
    EXPECT_FLOAT_EQ(v[8].y, 24.0f) << "row 2 sits the top border below the upper edge";
    EXPECT_FLOAT_EQ(v[8].v, 1.0f - 4.0f / 32.0f);

    SceneLogCapture log;
    const int before = vbo.drawCount;
    DrawGUITexture(Rectf(0.0f, 0.0f, 10.0f, 10.0f), nullptr, white);
    EXPECT_EQ(log.CountContaining("DrawGUITexture: texture is null"), 1);
    EXPECT_EQ(vbo.drawCount, before);
}

TEST_F(GUITest, ScreenTextureDrawingWithoutADeviceDrawsNothingAndMakesNoMaterial)
{
    Texture2D* texture = MakeTexture(32, 32);
    SetGfxDevice(nullptr);
    DrawGUITexture(Rectf(10.0f, 20.0f, 100.0f, 50.0f), texture, ColorRGBA8(255, 255, 255, 255));
    // The device comes back before the checks, so that the recording can be read and the remaining
    // test code has a device again.
    SetGfxDevice(&device);
    dynamic_array<Object*> materials(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID::Material, &materials, false);
    // The material check matters beside the draw count: a material made before the device was
    // tested for null would stay behind without any draw to show it.
    EXPECT_TRUE(materials.empty());
    EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount, 0);
}

TEST_F(GUITest, GUITextSitsByItsAnchorAndFallsBackToTheBuiltinFont)
{
    Camera* camera = MakeGUICamera();
    GUIText* text = MakeGUIText(Vector3f(0.5f, 0.5f, 0.0f), "Hello");
    const GUIText::FontAndMaterial found = text->GetFontAndMaterial();
    EXPECT_EQ(found.font, BuiltinFont());
    ASSERT_NE(found.material, nullptr);
    EXPECT_EQ(found.material->GetInstanceID(), BuiltinFont()->m_DefaultMaterial.GetInstanceID());

    // Anchor 0: the upper left corner at the position (400, 300); y grows upward.
    Rectf r = text->GetScreenRect(camera);
    // The expected size comes from generating the same layout again, not from fixed numbers, so it
    // holds whatever the glyph sizes of the font are. The arguments must match those the element
    // uses, or another layout would be measured.
    const GeneratedText& entry = GetGeneratedText(UTF16String("Hello"), BuiltinFont(), 0, 0, 0.0f, 4.0f, 1.0f, true,
                                                  true, ColorRGBA8(255, 255, 255, 255), 0, 0);
    const float w = entry.rect.width, h = entry.rect.height;
    ASSERT_GT(w, 0.0f);
    EXPECT_FLOAT_EQ(r.x, 400.0f);
    // r.y is the bottom of the rectangle, so its top is r.y + r.height. Text anchored at its upper
    // left corner hangs below the position.
    EXPECT_FLOAT_EQ(r.y + r.height, 300.0f);
    EXPECT_FLOAT_EQ(r.width, w);
    EXPECT_FLOAT_EQ(r.height, h);

    // Anchor 4: centred on the position (snapped to whole pixels).
    text->SetAnchor(4);
    r = text->GetScreenRect(camera);
    // Moving the corner to a whole pixel can shift the centre by up to half a pixel, hence the
    // tolerance.
    EXPECT_NEAR(r.x + r.width * 0.5f, 400.0f, 0.5f);
    EXPECT_NEAR(r.y + r.height * 0.5f, 300.0f, 0.5f);

    // Scaled text: font units x pixel scale 0.1 x 0.05 of the viewport, hanging down from the position.
    text->SetPixelCorrect(false);
    r = text->GetScreenRect(camera);
    // The anchor is now 4, and the last flag is false because the text is no longer pixel correct;
    // both take part in the layout asked for.
    const GeneratedText& scaled = GetGeneratedText(UTF16String("Hello"), BuiltinFont(), 4, 0, 0.0f, 4.0f, 1.0f, true,
                                                   false, ColorRGBA8(255, 255, 255, 255), 0, 0);
    EXPECT_NEAR(r.width, scaled.rect.width * 0.005f * 800.0f, 1e-3f);
    EXPECT_NEAR(r.height, scaled.rect.height * 0.005f * 600.0f, 1e-3f);
    EXPECT_NEAR(r.x + r.width * 0.5f, 400.0f, 1e-3f);
    EXPECT_NEAR(r.y + r.height * 0.5f, 300.0f, 1e-3f);
    text->SetPixelCorrect(true);

    // Two lines, lower left: the bottom line ends at the position.
    text->SetAnchor(6);
    text->SetText("Hello\nWorld");
    r = text->GetScreenRect(camera);
    EXPECT_FLOAT_EQ(r.x, 400.0f);
    EXPECT_FLOAT_EQ(r.y, 300.0f);

    // Empty text: no rectangle and no draw.
    text->SetText("");
    EXPECT_EQ(text->GetScreenRect(camera).width, 0.0f);
    const int draws = device.GetRecordingDynamicVBO().drawCount;
    text->RenderGUIElement(camera->GetPixelRect());
    EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount, draws);
}

namespace
{
// Glyphs of 100 x 120 texels: eight of them overflow a 16-point font's first glyph texture.
std::vector<std::uint8_t> gBigGlyphPixels(100 * 120, 1);
bool BigGlyphs(Font&, unsigned, int, int, RasterizedGlyph& out)
{
    out.width = out.pitch = 100;
    out.rows = 120;
    // The rectangle starts at the glyph's top, 120, and has a negative height that leads down to
    // the baseline at 0.
    out.vert = Rectf(0.0f, 120.0f, 100.0f, -120.0f);
    out.advance = 100.0f;
    // The glyph points at these pixels and doesn't own them, so they live in a global that
    // outlasts the call.
    out.pixels = gBigGlyphPixels.data();
    return true;
}
// Holds an ID and not a pointer: once the object is gone the lookup gives null, so a second
// rebuild in the same layout does nothing.
std::int32_t gDestroyedOnRebuild = 0;
void DestroyOnRebuild(Font&)
{
    if (Object* object = FindObjectByInstanceID(gDestroyedOnRebuild))
        DestroyObjectImmediate(object);
}
} // namespace

// Lays out eight oversized glyphs so that the rebuild hook runs in the middle of measuring or
// drawing, and there destroys either the text or its font. The four combinations must end without
// a draw and without touching the destroyed object.
TEST_F(GUITest, GUITextWhoseLayoutRebuildDestroysItOrItsFontDrawsNothing)
{
    Camera* camera = MakeGUICamera();
    SetGlyphRasterizerForTests(&BigGlyphs);
    GetFontRebuildHooks().invokeScriptRebuildCallback = &DestroyOnRebuild;
    for (bool destroyFont : {false, true})
        for (bool draw : {false, true})
        {
            // A new font for each combination, because the last one may be destroyed and its glyph
            // texture has already grown. The glyphs must be missing again for the rebuild to
            // happen.
            Font* font = MakeLooseObject<Font>();
            font->m_ConvertCase = Font::kDynamicFont;
            font->m_FontSize = 16;
            font->m_FontNames = {"Big"};
            font->m_Texture = MakeTexture(4, 4);
            font->m_DefaultMaterial = BuiltinFont()->m_DefaultMaterial;
            font->AwakeAfterLoad(0);
            GUIText* text = MakeGUIText(Vector3f(0.5f, 0.5f, 0.0f), "ABCDEFGH");
            text->SetFont(font);
            gDestroyedOnRebuild = destroyFont ? font->GetInstanceID() : text->GetGameObject()->GetInstanceID();
            const int draws = device.GetRecordingDynamicVBO().drawCount;
            // In the drawing combinations r is just a default rectangle, so the check on it
            // further down speaks for the measuring ones.
            const Rectf r = draw ? Rectf() : text->GetScreenRect(camera);
            if (draw)
                text->RenderGUIElement(camera->GetPixelRect());
            // Shows that the hook really ran. Without a rebuild nothing would be destroyed, and
            // the other checks would not be testing this case.
            EXPECT_EQ(FindObjectByInstanceID(gDestroyedOnRebuild), nullptr);
            EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount, draws);
            EXPECT_TRUE(r == Rectf(0.0f, 0.0f, 0.0f, 0.0f)) << destroyFont;
            ReleaseAllGeneratedTexts();
        }
    SetGlyphRasterizerForTests(nullptr);
}

namespace
{
// A script told of the glyph texture rebuild destroys an element and hit-tests the layer again.
GUILayer* gLayerHitTestedOnRebuild = nullptr;
// Ten pixels to the right of and below (400, 300), where the text hangs from its upper left
// corner; the texture around the centre contains it too.
const Vector2f kRebuildHitPoint(410.0f, 290.0f);
// Runs inside a hit test of the same layer that hasn't finished. The nested test sees the set just
// after an element was destroyed, so the outer one can't rely on pointers or positions it took
// before the layout.
void DestroyAndHitTestOnRebuild(Font& font)
{
    DestroyOnRebuild(font);
    gLayerHitTestedOnRebuild->HitTest(kRebuildHitPoint);
}
} // namespace

TEST_F(GUITest, AHitTestWhoseTextLayoutRebuildDestroysElementsAnswersALiveElement)
{
    Camera* camera = MakeGUICamera();
    gLayerHitTestedOnRebuild = camera->QueryComponent<GUILayer>();
    SetGlyphRasterizerForTests(&BigGlyphs);
    GetFontRebuildHooks().invokeScriptRebuildCallback = &DestroyAndHitTestOnRebuild;
    for (bool destroyText : {false, true})
    {
        Font* font = MakeLooseObject<Font>();
        font->m_ConvertCase = Font::kDynamicFont;
        font->m_FontSize = 16;
        font->m_LineSpacing = 20.0f;
        font->m_FontNames = {"Big"};
        font->m_Texture = MakeTexture(4, 4);
        font->AwakeAfterLoad(0);
        // The text lies under the texture, which is made later and so is hit-tested first.
        GUIText* text = MakeGUIText(Vector3f(0.5f, 0.5f, 0.0f), "ABCDEFGH");
        text->SetFont(font);
        GUITexture* texture =
            MakeGUITexture(Vector3f(0.5f, 0.5f, 1.0f), Vector3f(0.5f, 0.5f, 1.0f), MakeTexture(8, 8));
        // When the texture is destroyed, it has already been found as the hit while the text is
        // being measured, so the answer must change to the text. When the text is destroyed, the
        // texture found earlier must stand.
        GUIElement* survivor = destroyText ? static_cast<GUIElement*>(texture) : text;
        gDestroyedOnRebuild = (destroyText ? text->GetGameObject() : texture->GetGameObject())->GetInstanceID();
        // No draw has run since the elements were made, so this answer relies on the hit test
        // taking in the waiting additions itself.
        EXPECT_EQ(gLayerHitTestedOnRebuild->HitTest(kRebuildHitPoint), survivor) << destroyText;
        EXPECT_EQ(FindObjectByInstanceID(gDestroyedOnRebuild), nullptr);
        // The survivor has to go, or it would lie under the same point in the next round and could
        // be the answer there.
        DestroyObjectImmediate(survivor->GetGameObject());
        ReleaseAllGeneratedTexts();
    }
    SetGlyphRasterizerForTests(nullptr);
}

TEST_F(GUITest, PixelCorrectTextIsPlacedOnWholePixelsAndDrawnPerPass)
{
    // The odd width puts the centre at 50.5, between two pixels, while the height of 60 gives a
    // whole 30. Rounding is therefore visible in x alone.
    CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 101.0f, 60.0f));
    Camera* camera = MakeGUICamera();
    GUIText* text = MakeGUIText(Vector3f(0.5f, 0.5f, 0.0f), "Hi");
    EXPECT_FLOAT_EQ(text->GetScreenRect(camera).x, 51.0f) << "floor(50.5 + 0.5)";

    device.ClearCalls();
    const int draws = device.GetRecordingDynamicVBO().drawCount;
    RenderCameraGUILayer(*camera);
    Material* material = text->GetFontAndMaterial().material;
    EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount - draws, material->GetPassCount());
    // The view places the text at (51, 30) and flips y; the matrices are restored afterwards.
    bool placed = false;
    // The translation comes at the end of the printed matrix, so searching for its last four
    // numbers finds the placement without fixing the scale and flip before them.
    for (const RecordedGfxCall& call : device.Calls())
        if (std::string(call.name) == "SetViewMatrix" && call.arguments.find("51 30 0 1]") != std::string::npos)
            placed = true;
    EXPECT_TRUE(placed);
    EXPECT_EQ(device.Calls().back().name, std::string("SetProjectionMatrix"));
}

TEST_F(GUITest, WithoutTheBuiltinFontTheTextLogsAndDrawsNothing)
{
    RemoveBuiltinFont();
    Camera* camera = MakeGUICamera();
    GUIText* text = MakeGUIText(Vector3f(0.5f, 0.5f, 0.0f), "Hello");
    SceneLogCapture log;
    LogEntries entries;
    const int draws = device.GetRecordingDynamicVBO().drawCount;
    RenderCameraGUILayer(*camera);
    EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount, draws);
    EXPECT_EQ(text->GetScreenRect(camera).width, 0.0f);
    // Drawing and measuring both ask for the font, so the message may come more than once.
    EXPECT_GE(entries.Count("Couldn't load default font!"), 1);
}

// The player's built-in font with the resource file's text material (standing in here at the
// table's ID for it): a text without font takes both, and the material draws the font's texture.
TEST_F(GUITest, TheBuiltinFontIsSuppliedWithTheResourceFilesTextMaterial)
{
    InstallBuiltinFontSupplier();
    SetBuiltinFontFileForTests("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf");
    std::int32_t materialID = 0;
    // Class and name must both match: the material is listed under the font's own name, so a name
    // alone doesn't say which kind of entry it is.
    for (const BuiltinResourceEntry& entry : GetBuiltinResourceManager()->GetEntries())
        if (entry.classID == ClassID::Material && std::string(entry.name) == kBuiltinFontName)
            materialID = entry.instanceID;
    ASSERT_NE(materialID, 0);
    // Made at the table's ID before the text first asks for its font, so that the lookup of that
    // ID finds this material.
    auto* fileMaterial = static_cast<Material*>(ProduceObject(ClassID::Material, materialID, kMemBaseObject, kCreateObjectDefault));
    fileMaterial->SetShader(GUITesting::ProduceShader(0, GUITesting::kFontShader));

    Camera* camera = MakeGUICamera();
    GUIText* text = MakeGUIText(Vector3f(0.5f, 0.5f, 0.0f), "Hello");
    LogEntries entries;
    const GUIText::FontAndMaterial chosen = text->GetFontAndMaterial();
    ASSERT_NE(chosen.font, nullptr);
    EXPECT_EQ(chosen.font, BuiltinFont());
    EXPECT_EQ(chosen.material, fileMaterial);
    ASSERT_NE(fileMaterial->GetTexture(FastPropertyName("_MainTex")), nullptr);
    // The supplier has to put the font's glyph texture into the material; without it the text
    // would be drawn with no glyphs to sample.
    EXPECT_EQ(fileMaterial->GetTexture(FastPropertyName("_MainTex"))->GetInstanceID(), chosen.font->m_Texture.GetInstanceID());
    const int draws = device.GetRecordingDynamicVBO().drawCount;
    RenderCameraGUILayer(*camera);
    EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount - draws, fileMaterial->GetPassCount());
    EXPECT_EQ(entries.Count("Couldn't load default font"), 0);
    EXPECT_EQ(entries.Count("Dimensions must match"), 0);
    // The path is global and would otherwise reach the tests that run after this one.
    SetBuiltinFontFileForTests("");
}

TEST_F(GUITest, StoredFormsSurviveCutAndFlippedBytes)
{
    GUIText* text = MakeLooseObject<GUIText>();
    text->SetText("stored text");
    text->SetAnchor(4);
    text->SetPixelOffset(Vector2f(3.0f, -2.0f));
    GUITexture* texture = MakeLooseObject<GUITexture>();
    texture->SetPixelInset(Rectf(1.0f, 2.0f, 3.0f, 4.0f));
    // Four different values, so that a border read back in another's place shows up in the
    // comparison below.
    texture->SetBorders(5, 6, 7, 8);
    TextMesh* mesh = MakeLooseObject<TextMesh>();
    mesh->SetText("mesh text");

    TypeTree textTree;
    GenerateTypeTree(*text, textTree, 0);
    EXPECT_EQ(textTree.m_Version, 3);
    EXPECT_EQ(FindTypeTreeChildByPath(textTree, "m_Color.rgba")->m_Type, "unsigned int");
    EXPECT_EQ(FindTypeTreeChildByPath(textTree, "m_Anchor")->m_MetaFlag & 0x800u, 0x800u);
    TypeTree textureTree;
    GenerateTypeTree(*texture, textureTree, 0);
    EXPECT_EQ(FindTypeTreeChildByPath(textureTree, "m_PixelInset")->m_Type, "Rectf");
    EXPECT_EQ(FindTypeTreeChildByPath(textureTree, "m_Color")->m_Type, "ColorRGBA");
    TypeTree meshTree;
    GenerateTypeTree(*mesh, meshTree, 0);
    EXPECT_EQ(meshTree.m_Version, 3);

    // The target's own type is kept through auto*, so the read is made for the concrete class and
    // not for Object.
    auto roundTrip = [](Object& source, auto* target) {
        ByteArray bytes;
        WriteObjectToMemory(bytes, source, 0);
        ReadObjectFromMemory(*target, bytes, 0);
    };
    GUIText* textCopy = MakeLooseObject<GUIText>();
    roundTrip(*text, textCopy);
    EXPECT_EQ(textCopy->GetText(), "stored text");
    EXPECT_EQ(textCopy->GetAnchor(), 4);
    EXPECT_EQ(textCopy->GetPixelOffset().y, -2.0f);
    GUITexture* textureCopy = MakeLooseObject<GUITexture>();
    roundTrip(*texture, textureCopy);
    int left, right, top, bottom;
    textureCopy->GetBorders(left, right, top, bottom);
    EXPECT_EQ(std::vector<int>({left, right, top, bottom}), std::vector<int>({5, 6, 7, 8}));
    EXPECT_EQ(textureCopy->GetPixelInset().height, 4.0f);

    Camera* camera = MakeGUICamera();
    Object* sources[] = {text, texture, mesh};
    for (Object* source : sources)
    {
        ByteArray bytes;
        WriteObjectToMemory(bytes, *source, 0);
        TypeTree tree;
        GenerateTypeTree(*source, tree, 0);
        // Cuts at nothing, in the first fields, in the middle and four bytes before the end. In
        // all of them the reader must report failure and still leave an object that can be
        // deleted.
        for (std::size_t length : {std::size_t(0), std::size_t(5), bytes.size() / 2, bytes.size() - 4})
        {
            ByteArray cut = bytes;
            cut.resize(length);
            Object* target = ProduceObject(source->GetClassID(), 0, kMemBaseObject, kCreateObjectDefault);
            EXPECT_TRUE(SafeReadObject(*target, cut, tree).failed) << length;
            DeleteObject(target);
        }
        // (The last bytes of a text element are padding.) Flipped bytes read as other values; the element still measures and draws, the text mesh
        // still builds.
        for (std::size_t i = 0; i < bytes.size(); ++i)
        {
            ByteArray flipped = bytes;
            // Inverts one byte of a fresh copy, so the damage doesn't add up. A stored 4 becomes
            // 251 in its low byte, which puts values such as the anchor far outside their range.
            flipped[i] ^= 0xFF;
            Object* target = ProduceObject(source->GetClassID(), 0, kMemBaseObject, kCreateObjectDefault);
            // The result isn't checked, since many flipped bytes still read as valid values. What
            // counts is that the object can be used afterwards, whatever it now holds.
            SafeReadObject(*target, flipped, tree);
            if (GUIElement* element = dynamic_cast<GUIElement*>(target))
            {
                element->GetScreenRect(camera);
                element->RenderGUIElement(camera->GetPixelRect());
            }
            else if (TextMesh* flippedMesh = dynamic_cast<TextMesh*>(target))
                flippedMesh->RebuildMesh();
            DeleteObject(target);
            // Each damaged text may leave a layout of its own, so they are dropped on every pass
            // and don't pile up over the whole length of the data.
            ReleaseAllGeneratedTexts();
        }
    }
}
