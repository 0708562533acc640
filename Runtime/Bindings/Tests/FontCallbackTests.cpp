// A dynamic font's glyph texture rebuild reaches scripts through the live runtime once.
#include "Runtime/Bindings/FontScriptCallbacks.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Every glyph a 100 x 120 box: one fills a 128-texel block, so four fill a 256 x 256 texture.
bool BoxRasterizer(Font&, unsigned, int, int, RasterizedGlyph& out)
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

void InvokeRebuildCallback(Font& font)
{
    InvokeFontTextureRebuildCallback(font);
}
} // namespace

TEST(FontCallback, ARebuildInvokesTheScriptCallbackOnce)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    RecordingGfxDevice device;
    SetGfxDevice(&device);
    const int maxTextureSize = gGraphicsCaps.maxTextureSize;
    gGraphicsCaps.maxTextureSize = 4096;
    SetGlyphRasterizerForTests(&BoxRasterizer);
    GetFontRebuildHooks().invokeScriptRebuildCallback = &InvokeRebuildCallback;

    // The bindings' process may not supply the font class: make the font by hand.
    Font* font = MORVO_NEW(Font, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::AllocateAndRegisterInstanceID(font);
    font->Reset();
    font->SetName("Boxes");
    font->m_ConvertCase = Font::kDynamicFont;
    font->m_FontSize = 16;
    font->m_FontNames = {"Boxes"};
    auto* texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    font->m_Texture = texture;
    ASSERT_TRUE(font->ResetGlyphTexture());

    EXPECT_EQ(RunCheckOf("FontChecks", "Listen"), "listening");
    const std::uint16_t four[] = {'A', 'B', 'C', 'D'};
    ASSERT_TRUE(font->RequestCharacters(four, 4, 0, 0, {}));
    EXPECT_EQ(RunCheckOf("FontChecks", "Heard"), "0|") << "no rebuild yet";
    // Eight glyphs do not fit four blocks: the texture is cleared, grown once, and scripts hear it once.
    const std::uint16_t eight[] = {'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'};
    ASSERT_TRUE(font->RequestCharacters(eight, 8, 0, 0, {}));
    EXPECT_EQ(font->GetTextureHeight(), 512u);
    EXPECT_EQ(RunCheckOf("FontChecks", "Heard"), "1|Boxes");

    GetFontRebuildHooks() = FontRebuildHooks();
    SetGlyphRasterizerForTests(nullptr);
    DeleteObject(font);
    DeleteObject(texture);
    gGraphicsCaps.maxTextureSize = maxTextureSize;
    SetGfxDevice(nullptr);
}
