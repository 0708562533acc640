// The script text generator: a text laid out with a font of glyph records and read back into
// longer, shorter and null arrays (one character record per character and one for the end); no
// font or a destroyed one lays nothing out; a disposed generator raises instead of reading freed
// memory, also when a script disposes it while its text is laid out.
#include "Runtime/Bindings/FontScriptCallbacks.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <gtest/gtest.h>

#include <vector>

TEST(TextGeneratorBindings, LayoutReadBackAndDisposal)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("TextGeneratorChecks", "Layout"),
              "True,True,3,1|True,42,255,255,1,0,3,0|False,0,0,0|False,0|"
              "System.NullReferenceException: GetRef|System.NullReferenceException: GetRef");
}

// A lone surrogate (text cut inside a pair) used to empty the whole text on its way to UTF-8: a UI
// text showed nothing. The characters around it stay, and it counts as one.
TEST(TextGeneratorBindings, TextCutInsideASurrogatePairKeepsItsCharacters)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("TextGeneratorChecks", "OddUnits"), "True,4|True,3|");
}

namespace
{
// Every glyph a 100 x 120 box: one fills a 128-texel block, so four fill a 256 x 256 texture.
bool BoxGlyphs(Font&, unsigned, int, int, RasterizedGlyph& out)
{
    static std::vector<std::uint8_t> pixels(100 * 120, 200);
    out.width = 100;
    out.rows = 120;
    out.pitch = 100;
    out.vert = Rectf(0, 120, 100, -120);
    out.advance = 100;
    out.pixels = pixels.data();
    return true;
}

void TellScripts(Font& font)
{
    InvokeFontTextureRebuildCallback(font);
}


// A dynamic font of box glyphs whose texture is full with four of them: laying out new characters
// rebuilds it.
struct BoxFont
{
    Font* font = nullptr;
    Texture2D* texture = nullptr;

    explicit BoxFont(const char* name)
    {
        font = static_cast<Font*>(ProduceObject(ClassID::Font, 0, kMemBaseObject, kCreateObjectDefault));
        font->Reset();
        font->SetName(name);
        font->m_ConvertCase = Font::kDynamicFont;
        font->m_FontSize = 16;
        font->m_FontNames = {name};
        texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
        font->m_Texture = texture;
        const std::uint16_t four[] = {'A', 'B', 'C', 'D'};
        EXPECT_TRUE(font->ResetGlyphTexture() && font->RequestCharacters(four, 4, 0, 0, {})) << name;
    }
    ~BoxFont()
    {
        DestroyObjectImmediate(font);
        DestroyObjectImmediate(texture);
    }
};
} // namespace

// A script told of the font texture rebuild that laying out causes disposes the generator being
// filled: in that font's callback (after filling it again), from a thread of its own, or in the
// callback of another font's rebuild that a second generator's Populate causes there (the record
// used to be freed at once while the first Populate was still filling it). The record outlives
// every Populate that fills it, the first Populate answers that nothing was laid out, and later
// calls raise.
TEST(TextGeneratorBindings, DisposedByAScriptWhileItsTextIsLaidOut)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    RecordingGfxDevice device;
    SetGfxDevice(&device);
    const int maxTextureSize = gGraphicsCaps.maxTextureSize;
    gGraphicsCaps.maxTextureSize = 4096;
    SetGlyphRasterizerForTests(&BoxGlyphs);
    GetFontRebuildHooks().invokeScriptRebuildCallback = &TellScripts;
    const struct
    {
        const char* how;
        const char* expected;
    } cases[] = {
        {"own", "1,False|System.NullReferenceException: GetRef"},
        {"thread", "1,False|System.NullReferenceException: GetRef"},
        {"outer", "2,False|System.NullReferenceException: GetRef"},
    };
    for (const auto& c : cases)
    {
        const BoxFont font("Boxes"), innerFont("Inner Boxes");
        MonoString* how = MONO(mono_string_new_wrapper)(c.how);
        void* arguments[] = {how, WrapperForObject(font.font), WrapperForObject(innerFont.font)};
        EXPECT_EQ(RunCheckWith("TextGeneratorDisposer", "DisposeDuringPopulate", arguments, 3), c.expected) << c.how;
    }

    GetFontRebuildHooks() = FontRebuildHooks();
    SetGlyphRasterizerForTests(nullptr);
    gGraphicsCaps.maxTextureSize = maxTextureSize;
    SetGfxDevice(nullptr);
}
