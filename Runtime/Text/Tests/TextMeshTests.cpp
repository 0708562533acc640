// Text meshes: the laid-out text scaled and placed by the anchor, rebuilt only on change, handed to
// the game object's mesh renderer.
#include "Runtime/Text/Tests/GUITestSupport.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
std::vector<Vector3f> Positions(Mesh& mesh)
{
    std::vector<Vector3f> out;
    std::uint32_t stride = 0;
    const std::uint8_t* data = mesh.GetVertexData().GetChannelPointer(kShaderChannelVertex, &stride);
    for (std::uint32_t v = 0; data != nullptr && v < mesh.GetVertexCount(); ++v)
    {
        Vector3f p;
        std::memcpy(&p.x, data + std::size_t(stride) * v, sizeof(p));
        out.push_back(p);
    }
    return out;
}

struct Extent
{
    float minX, maxX, minY, maxY;
};

Extent ExtentOf(const std::vector<Vector3f>& positions)
{
    Extent e{1e9f, -1e9f, 1e9f, -1e9f};
    for (const Vector3f& p : positions)
    {
        e.minX = std::min(e.minX, p.x);
        e.maxX = std::max(e.maxX, p.x);
        e.minY = std::min(e.minY, p.y);
        e.maxY = std::max(e.maxY, p.y);
    }
    return e;
}
} // namespace

class TextMeshTest : public GUITest
{
protected:
    TextMesh* MakeTextMesh(const char* text, bool withRenderer = true)
    {
        Morvo::GameObject* gameObject =
            withRenderer ? MakeObject("Text", {ClassID::Transform, ClassID::MeshRenderer, ClassID::TextMesh})
                         : MakeObject("Text", {ClassID::Transform, ClassID::TextMesh});
        gameObject->Activate();
        TextMesh* mesh = static_cast<TextMesh*>(gameObject->FindComponentByClassID(ClassID::TextMesh));
        mesh->SetText(text);
        return mesh;
    }
    GeneratedText& EntryOf(TextMesh& mesh)
    {
        return GetGeneratedText(UTF16String(mesh.GetText()), mesh.GetFont(), mesh.GetAnchor(), mesh.GetAlignment(),
                                0.0f, mesh.GetTabSize(), mesh.GetLineSpacing(), mesh.GetRichText(), false,
                                mesh.GetColor(), mesh.GetFontSize(), mesh.GetFontStyle());
    }
};

TEST_F(TextMeshTest, TheMeshIsTheLayoutScaledToWorldUnitsWithItsUpperLeftAtTheOrigin)
{
    TextMesh* text = MakeTextMesh("Hello\nWW");
    ASSERT_EQ(text->GetFont(), BuiltinFont()) << "no font set: the built-in one";
    ASSERT_FLOAT_EQ(text->GetFont()->m_PixelScale, 0.1f);
    text->SetOffsetZ(2.0f);
    GeneratedText& entry = EntryOf(*text);
    const std::vector<Vector3f> source = Positions(*entry.GetMesh());
    const std::vector<Vector3f> placed = Positions(*text->GetMesh());
    ASSERT_EQ(placed.size(), source.size());
    ASSERT_FALSE(placed.empty());
    // Anchor upper left, alignment left: x scaled, y flipped upward, z moved by the offset.
    for (std::size_t i = 0; i < placed.size(); ++i)
    {
        EXPECT_FLOAT_EQ(placed[i].x, 0.1f * source[i].x) << i;
        EXPECT_FLOAT_EQ(placed[i].y, -0.1f * source[i].y) << i;
        EXPECT_FLOAT_EQ(placed[i].z, 0.1f * source[i].z + 2.0f) << i;
    }
    const Extent e = ExtentOf(placed);
    EXPECT_GE(e.minX, 0.0f);
    EXPECT_LE(e.maxY, 0.0f);
    // The text's width of w font units becomes 0.1 w world units; character size multiplies it.
    const float width = e.maxX - e.minX;
    text->SetCharacterSize(3.0f);
    const Extent larger = ExtentOf(Positions(*text->GetMesh()));
    EXPECT_NEAR(larger.maxX - larger.minX, 3.0f * width, 1e-4f);
    const AABB& bounds = text->GetMesh()->GetBounds();
    EXPECT_NEAR(bounds.m_Extent.x * 2.0f, 3.0f * width, 1e-4f);

    // The renderer draws the text's mesh.
    MeshRenderer* renderer = text->QueryComponent<MeshRenderer>();
    EXPECT_EQ(renderer->GetSharedMesh().GetInstanceID(), text->GetMesh()->GetInstanceID());
}

TEST_F(TextMeshTest, AMiddleCentreAnchorCentresTheBoxWhateverTheAlignment)
{
    TextMesh* text = MakeTextMesh("WWWW\nab");
    text->SetAnchor(4);
    for (int alignment : {0, 1, 2})
    {
        text->SetAlignment(alignment);
        GeneratedText& entry = EntryOf(*text);
        const float s = 0.1f;
        const Vector2f offset = entry.GetAnchorOffset(Rectf(0.0f, 0.0f, -entry.rect.width, 2.0f * entry.rect.height));
        const float shift = alignment == 1 ? entry.rect.width * 0.5f : alignment == 2 ? entry.rect.width : 0.0f;
        // The box of the text rectangle after placement.
        const float left = s * (entry.rect.x + offset.x + shift);
        const float right = left + s * entry.rect.width;
        EXPECT_NEAR((left + right) * 0.5f, 0.0f, 1e-4f) << alignment;
        const float top = -s * entry.rect.y + s * offset.y;
        EXPECT_NEAR(top - s * entry.rect.height * 0.5f, 0.0f, 1e-4f) << alignment;
        // The widest line's glyphs lie inside that box.
        const Extent e = ExtentOf(Positions(*text->GetMesh()));
        EXPECT_GE(e.minX, left - 1e-4f) << alignment;
        EXPECT_LE(e.maxX, right + 1e-4f) << alignment;
    }
}

TEST_F(TextMeshTest, OnlyChangedValuesRebuildTheMesh)
{
    TextMesh* text = MakeTextMesh("same");
    Mesh* mesh = text->GetMesh();
    ASSERT_GT(mesh->GetVertexCount(), 0u);
    // The mesh is emptied behind the component's back: a rebuild would fill it again.
    mesh->Clear(false);
    text->SetText("same");
    text->SetCharacterSize(1.0f);
    text->SetColor(ColorRGBA8(255, 255, 255, 255));
    text->SetAnchor(0);
    text->SetFont(nullptr);
    EXPECT_EQ(mesh->GetVertexCount(), 0u);
    text->SetColor(ColorRGBA8(255, 255, 254, 255));
    EXPECT_GT(mesh->GetVertexCount(), 0u);
    EXPECT_EQ(text->GetMesh(), mesh) << "one mesh for the component's life";

    // A font's load rebuilds every text mesh.
    mesh->Clear(false);
    text->GetFont()->AwakeAfterLoad(0);
    EXPECT_GT(mesh->GetVertexCount(), 0u);
    mesh->Clear(false);
    RefreshAllTextMeshes();
    EXPECT_GT(mesh->GetVertexCount(), 0u);

    // The mesh goes with the component.
    const std::int32_t meshID = mesh->GetInstanceID();
    DestroyObjectImmediate(text->GetGameObject());
    EXPECT_EQ(FindObjectByInstanceID(meshID), nullptr);
}

TEST_F(TextMeshTest, ValuesThatAreNoFiniteNumberLeaveTheMeshEmptyAndItsBoundsFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        void (TextMesh::*set)(float);
        float value;
    };
    const Case cases[] = {
        {"character size NaN", &TextMesh::SetCharacterSize, nan}, {"character size inf", &TextMesh::SetCharacterSize, inf},
        {"offset NaN", &TextMesh::SetOffsetZ, nan},               {"line spacing NaN", &TextMesh::SetLineSpacing, nan},
        {"line spacing -inf", &TextMesh::SetLineSpacing, -inf},   {"tab size NaN", &TextMesh::SetTabSize, nan},
    };
    for (const Case& c : cases)
    {
        TextMesh* text = MakeTextMesh("two\nlines\tand a tab");
        (text->*c.set)(c.value);
        Mesh* mesh = text->GetMesh();
        for (const Vector3f& p : Positions(*mesh))
            ASSERT_TRUE(IsFinite(p)) << c.name;
        EXPECT_TRUE(IsFinite(mesh->GetBounds().m_Center) && IsFinite(mesh->GetBounds().m_Extent)) << c.name;
        DestroyObjectImmediate(text->GetGameObject());
    }
}

TEST_F(TextMeshTest, ARendererAddedLaterReceivesTheMesh)
{
    TextMesh* text = MakeTextMesh("later", false);
    Morvo::GameObject* gameObject = text->GetGameObject();
    Component* renderer = static_cast<Component*>(ProduceObject(ClassID::MeshRenderer, 0, kMemBaseObject,
                                                                kCreateObjectDefault));
    renderer->Reset();
    gameObject->AddComponentInternal(renderer);
    EXPECT_EQ(static_cast<MeshRenderer*>(renderer)->GetSharedMesh().GetInstanceID(), text->GetMesh()->GetInstanceID());
}

TEST_F(TextMeshTest, WithoutAnyFontNothingIsBuilt)
{
    RemoveBuiltinFont();
    TextMesh* text = MakeTextMesh("nothing");
    EXPECT_EQ(text->GetFont(), nullptr);
    EXPECT_EQ(text->GetMesh()->GetVertexCount(), 0u);
}

// Tools and tests make text without any graphics device: the real built-in font (a dynamic font
// with a glyph texture) is made, laid out and drawn into its texture's pixels, which go to the
// device when one arrives.
TEST_F(TextMeshTest, WithoutAnyDeviceTheBuiltinFontLaysOutAndUploadsWhenADeviceArrives)
{
    InstallBuiltinFontSupplier();
    SetBuiltinFontFileForTests("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf");
    SetGfxDevice(nullptr);
    TextMesh* text = MakeTextMesh("Ag");
    GUIText* label = MakeGUIText(Vector3f(0.5f, 0.5f, 0.0f), "Label");
    Font* font = text->GetFont();
    ASSERT_NE(font, nullptr);
    EXPECT_TRUE(font->IsDynamic());
    EXPECT_EQ(label->GetFont(), font);
    EXPECT_NE(text->GetMesh()->GetVertexCount(), 0u) << "the text is laid out";
    label->RenderGUIElement(Rectf(0.0f, 0.0f, 800.0f, 600.0f));

    auto* texture = dynamic_cast<Texture2D*>(FindObjectByInstanceID(font->m_Texture.GetInstanceID()));
    ASSERT_NE(texture, nullptr);
    EXPECT_NE(texture->GetTextureID(), 0);
    EXPECT_FALSE(texture->IsUploaded());
    const std::uint8_t* pixels = texture->GetImageData();
    ASSERT_NE(pixels, nullptr) << "the glyphs wait in the texture's own memory";
    bool inked = false;
    for (int i = 0; i < texture->GetRawImageDataSize() && !inked; ++i)
        inked = pixels[i] != 0;
    EXPECT_TRUE(inked);

    SetGfxDevice(&device);
    texture->UploadTexture(true);
    EXPECT_TRUE(texture->IsUploaded());
    EXPECT_NE(texture->GetImageData(), nullptr) << "a glyph texture stays readable for later glyphs";
    SetBuiltinFontFileForTests("");
    // Destroyed with a device again; made without one, destroyed without one too.
    DestroyObjectImmediate(text->GetGameObject());
    SetGfxDevice(nullptr);
    DestroyObjectImmediate(label->GetGameObject());
    SetGfxDevice(&device);
}

namespace
{
// Large glyphs are 100 x 120 texels: five of them overflow a 16-point font's first glyph texture.
bool gLargeGlyphs = true;
std::vector<std::uint8_t> gGlyphPixels(100 * 120, 1);
bool LargeOrTinyGlyphs(Font&, unsigned, int, int, RasterizedGlyph& out)
{
    const int width = gLargeGlyphs ? 100 : 2, rows = gLargeGlyphs ? 120 : 2;
    out.width = width;
    out.rows = rows;
    out.pitch = width;
    out.vert = Rectf(0.0f, float(rows), float(width), -float(rows));
    out.advance = float(width);
    out.pixels = gGlyphPixels.data();
    return true;
}
std::vector<std::int32_t> gDestroyedByTheCallback;
int gRebuildCallbacks = 0;
void DestroyOnRebuild(Font&)
{
    ++gRebuildCallbacks;
    for (std::int32_t id : gDestroyedByTheCallback)
        if (Object* object = FindObjectByInstanceID(id))
            DestroyObjectImmediate(static_cast<Morvo::GameObject*>(object));
    gDestroyedByTheCallback.clear();
}
} // namespace

TEST_F(TextMeshTest, AScriptDestroyingTextMeshesWhenTheirGlyphTextureIsRebuiltEndsTheirRebuilds)
{
    gLargeGlyphs = true;
    SetGlyphRasterizerForTests(&LargeOrTinyGlyphs);
    Font* font = MakeLooseObject<Font>();
    font->m_ConvertCase = Font::kDynamicFont;
    font->m_FontSize = 16;
    font->m_FontNames = {"Large"};
    font->m_Texture = MakeTexture(4, 4);
    font->AwakeAfterLoad(0);
    gRebuildCallbacks = 0;
    GetFontRebuildHooks().invokeScriptRebuildCallback = &DestroyOnRebuild;

    // The layout overflows the texture: every text mesh is rebuilt, then the script is told and
    // destroys the text mesh whose change started it.
    TextMesh* first = MakeTextMesh("");
    first->SetFont(font);
    gDestroyedByTheCallback = {first->GetGameObject()->GetInstanceID()};
    first->SetText("ABCDE");
    EXPECT_EQ(gRebuildCallbacks, 1);
    EXPECT_TRUE(gDestroyedByTheCallback.empty());

    // Text laid out in tiny glyphs; the font reloads with large ones: the walk over every text mesh
    // overflows the texture, and the script destroys every text mesh, also those the walk has not
    // reached yet.
    gLargeGlyphs = false;
    std::vector<std::int32_t> all;
    for (const char* text : {"FGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstu", "0123456789"})
    {
        TextMesh* mesh = MakeTextMesh("");
        mesh->SetFont(font);
        mesh->SetText(text);
        EXPECT_NE(mesh->GetMesh()->GetVertexCount(), 0u) << text;
        all.push_back(mesh->GetGameObject()->GetInstanceID());
    }
    const int before = gRebuildCallbacks;
    gDestroyedByTheCallback = all;
    gLargeGlyphs = true;
    ReleaseAllGeneratedTexts();
    font->AwakeAfterLoad(0);
    EXPECT_EQ(gRebuildCallbacks, before + 1);
    for (std::int32_t id : all)
        EXPECT_EQ(FindObjectByInstanceID(id), nullptr);
    SetGlyphRasterizerForTests(nullptr);
}
