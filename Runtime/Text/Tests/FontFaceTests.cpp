#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Text/FontEngine.h"
#include "Runtime/Text/SystemFonts.h"
#include "Runtime/Text/Tests/FontTestSupport.h"

namespace
{
// What FreeType itself answers for a glyph, through a library of the test's own.
struct FreeTypeDump
{
    int width = 0, rows = 0, left = 0, top = 0;
    long advance = 0;
    int pixelMode = 0;
    std::vector<unsigned char> pixels;
};

FreeTypeDump DumpWithFreeType(const std::string& path, unsigned c, int size, int flags)
{
    FreeTypeDump dump;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    EXPECT_EQ(FT_New_Face(library, path.c_str(), 0, &face), 0);
    FT_Set_Char_Size(face, 0, size * 64, 72, 72);
    EXPECT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, c), flags), 0);
    EXPECT_EQ(FT_Render_Glyph(face->glyph, FT_Render_Mode((flags >> 16) & 15)), 0);
    const FT_Bitmap& b = face->glyph->bitmap;
    dump.width = int(b.width);
    dump.rows = int(b.rows);
    dump.left = face->glyph->bitmap_left;
    dump.top = face->glyph->bitmap_top;
    dump.advance = face->glyph->advance.x;
    dump.pixelMode = b.pixel_mode;
    // One byte per pixel only in grey bitmaps (mono rows pack eight pixels a byte).
    for (unsigned row = 0; row < b.rows && b.pixel_mode == FT_PIXEL_MODE_GRAY; ++row)
        dump.pixels.insert(dump.pixels.end(), b.buffer + row * b.pitch, b.buffer + row * b.pitch + b.width);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return dump;
}

std::vector<unsigned char> TightPixels(const RasterizedGlyph& glyph)
{
    std::vector<unsigned char> pixels;
    for (int row = 0; row < glyph.rows && glyph.pixels != nullptr; ++row)
        pixels.insert(pixels.end(), glyph.pixels + row * glyph.pitch, glyph.pixels + row * glyph.pitch + glyph.width);
    return pixels;
}

// A system font folder without fonts, so that nothing outside the test's own faces answers.
struct NoSystemFonts
{
    NoSystemFonts() { SetSystemFontFolderForTests(TestFontFolder() + "/faces/none"); }
};
} // namespace

TEST(FontFaces, RasterizedMetricsEqualFreeTypesOwnAnswer)
{
    FontRuntime runtime;
    std::vector<char> data = ReadTestFile(DejaVuSansPath());
    ASSERT_FALSE(data.empty()) << "fonts-dejavu-core is installed by the dependency script";
    Font* font = runtime.MakeDynamicFont(data, 16);
    font->m_Ascent = 3.0f;
    const struct
    {
        int mode;
        int flags;
    } modes[] = {{0, FT_LOAD_NO_HINTING}, {1, FT_LOAD_DEFAULT}, {2, FT_LOAD_TARGET_MONO}};
    for (const auto& m : modes)
        for (unsigned c : {unsigned('A'), unsigned('g'), 0x416u /* Cyrillic Zhe */})
            for (int size : {16, 64})
            {
                font->m_FontRenderingMode = m.mode;
                RasterizedGlyph glyph;
                ASSERT_TRUE(font->RasterizeGlyph(c, size, 0, glyph)) << c;
                const FreeTypeDump dump = DumpWithFreeType(DejaVuSansPath(), c, size, m.flags);
                const std::string name = "mode " + std::to_string(m.mode) + " char " + std::to_string(c) +
                                         " size " + std::to_string(size);
                EXPECT_EQ(glyph.width, dump.width) << name;
                EXPECT_EQ(glyph.rows, dump.rows) << name;
                EXPECT_TRUE(glyph.vert == Rectf(float(dump.left), float(dump.top) - 3.0f, float(dump.width),
                                                -float(dump.rows)))
                    << name;
                EXPECT_EQ(glyph.advance, std::floor(float(dump.advance) / 64.0f + 0.5f)) << name;
                const std::vector<unsigned char> pixels = TightPixels(glyph);
                if (m.mode != 2)
                    EXPECT_EQ(pixels, dump.pixels) << name;
                else
                {
                    // One bit per pixel, spread to full coverage.
                    EXPECT_EQ(std::set<unsigned char>(pixels.begin(), pixels.end()),
                              (std::set<unsigned char>{0, 255}))
                        << name;
                }
            }
}

TEST(FontFaces, SyntheticBoldAndItalic)
{
    FontRuntime runtime;
    NoSystemFonts none;
    Font* regular = runtime.MakeDynamicFont(TestFont("tiny-regular.ttf"), 200);
    Font* italicFace = runtime.MakeDynamicFont(TestFont("tiny-italic.ttf"), 200);
    ASSERT_EQ(regular->m_FontNames, (std::vector<std::string>{"Morvo Tiny", "Arial"})) << "the family goes first";
    auto widthOf = [](Font* font, int style) {
        RasterizedGlyph glyph;
        EXPECT_TRUE(font->RasterizeGlyph('I', 0, style, glyph));
        return glyph.width;
    };
    // 'I' is a bar 100 units wide and 700 high: 20 by 140 pixels at size 200.
    EXPECT_EQ(widthOf(regular, 0), 20);
    EXPECT_NEAR(widthOf(regular, kFontStyleBold), 25, 1) << "widened by 1.25";
    EXPECT_NEAR(widthOf(regular, kFontStyleItalic), 20 + 0.25 * 140, 1) << "sheared by a quarter of its height";
    // The italic file serves plain requests too, and is not sheared again.
    EXPECT_NEAR(widthOf(italicFace, kFontStyleItalic), 20, 1);
    EXPECT_EQ(italicFace->GetFaceCache().count({"Morvo Tiny", kFontStyleItalic}), 1u);
    EXPECT_EQ(italicFace->GetFaceCache().count({"Morvo Tiny", 0}), 1u);
}

TEST(FontFaces, SpacesMissingCharactersAndModes)
{
    FontRuntime runtime;
    NoSystemFonts none;
    Font* font = runtime.MakeDynamicFont(TestFont("tiny-regular.ttf"), 20);
    RasterizedGlyph space;
    ASSERT_TRUE(font->RasterizeGlyph(' ', 0, 0, space));
    EXPECT_EQ(space.pixels, nullptr);
    EXPECT_EQ(space.width * space.rows, 0);
    EXPECT_EQ(space.advance, 6.0f) << "300 units at 20 pixels";

    // A private-use character no face holds: nothing drawn, outputs untouched.
    RasterizedGlyph missing;
    missing.width = 77;
    missing.advance = 5.0f;
    EXPECT_FALSE(font->RasterizeGlyph(0xE000, 0, 0, missing));
    EXPECT_EQ(missing.width, 77);
    EXPECT_EQ(missing.advance, 5.0f);

    const struct
    {
        const char* name;
        int mode;
        const char* smoothing;
        bool binary;
        int errors;
    } modes[] = {
        {"unhinted", 0, "2", false, 0},
        {"one bit", 2, "2", true, 0},
        {"desktop smoothing on", 3, "2", false, 0},
        {"desktop smoothing off", 3, "0", true, 0},
        {"unknown mode", 7, "2", false, 1},
    };
    for (const auto& m : modes)
    {
        SetDesktopFontSmoothingForTests(m.smoothing);
        font->m_FontRenderingMode = m.mode;
        LogCapture log;
        RasterizedGlyph glyph;
        // Size 13 puts the box's edges inside pixels, so smooth rendering leaves partial coverage.
        ASSERT_TRUE(font->RasterizeGlyph('A', 13, 0, glyph)) << m.name;
        const std::vector<unsigned char> pixels = TightPixels(glyph);
        bool partial = false;
        for (unsigned char p : pixels)
            partial |= p != 0 && p != 255;
        EXPECT_EQ(partial, !m.binary) << m.name;
        EXPECT_EQ(log.CountContaining("Unknown font rendering mode."), m.errors) << m.name;
    }
    SetDesktopFontSmoothingForTests("");

    const int absurd[] = {-1, kMaxGlyphPixelSize + 1, 1 << 30};
    for (int size : absurd)
    {
        LogCapture log;
        RasterizedGlyph glyph;
        EXPECT_FALSE(font->RasterizeGlyph('A', size, 0, glyph)) << size;
        EXPECT_EQ(log.CountContaining("is outside 0 to"), 1) << size;
    }
}

// A face may hold glyphs far beyond any glyph texture (a few bytes of data can claim a bitmap of
// gigabytes): they are not rendered, and a request for one fails as for any glyph that does not fit.
TEST(FontFaces, GlyphsLargerThanAnyGlyphTextureAreNotRendered)
{
    FontRuntime runtime;
    NoSystemFonts none;
    Font* font = runtime.MakeDynamicFont(TestFont("outsized.ttf"), 16, {"Morvo Outsized"});
    const struct
    {
        unsigned c;
        int size, style, mode;
        bool drawn;
    } cases[] = {
        {'W', 16, 0, 0, true},               // exactly as wide as the largest texture
        {'W', 17, 0, 0, false},              // 4352 pixels wide
        {'W', 17, 0, 2, false},              // one bit per pixel alike
        {'W', 16, kFontStyleBold, 0, false}, // synthetic bold widens it by a quarter
        {'I', 16, 0, 0, true},
        {'I', 17, 0, 0, false},
        {'I', 16, kFontStyleItalic, 0, true}, // the slant widens it only to 1032
        {'W', 8, 0, 0, true},
    };
    for (const auto& t : cases)
    {
        SCOPED_TRACE(testing::Message() << char(t.c) << " size " << t.size << " style " << t.style);
        font->m_FontRenderingMode = t.mode;
        RasterizedGlyph glyph;
        EXPECT_EQ(font->RasterizeGlyph(t.c, t.size, t.style, glyph), t.drawn);
        EXPECT_EQ(glyph.outsized, !t.drawn);
        if (t.drawn)
            EXPECT_LE(std::max(glyph.width, glyph.rows), 4096);
        else
            EXPECT_EQ(glyph.pixels, nullptr);
    }
    font->m_FontRenderingMode = 0;
    runtime.textures.caps.caps.maxTextureSize = 1024;
    LogCapture log;
    const std::u16string text = u"IW";
    EXPECT_FALSE(font->RequestCharacters(reinterpret_cast<const std::uint16_t*>(text.data()), 2, 17, 0, {}));
    EXPECT_EQ(log.CountContaining("Failed to generate dynamic font texture"), 1);
    EXPECT_EQ(font->GetTextureWidth(), 1024u);
}

TEST(FontFaces, UnreadableDataAndNamelessFaces)
{
    FontRuntime runtime;
    SetSystemFontFolderForTests(TestFontFolder() + "/system");
    const std::string garbage = "this is not a font";
    for (std::size_t length : {garbage.size(), std::size_t(1)})
    {
        LogCapture log;
        Font* font = runtime.MakeDynamicFont(std::vector<char>(garbage.begin(), garbage.begin() + length), 16,
                                             {"Morvo Trio"});
        EXPECT_EQ(log.CountContaining("Failed to load font from memory"), 1);
        EXPECT_TRUE(font->GetFaceCache().empty());
        // The lookup goes on to the system fonts.
        RasterizedGlyph glyph;
        EXPECT_TRUE(font->RasterizeGlyph('A', 0, 0, glyph));
        EXPECT_EQ(font->GetFaceCache().count({"Morvo Trio", 0}), 1u);
    }
    // Every truncation of a real font is refused or read, never a crash.
    const std::vector<char> tiny = TestFont("tiny-regular.ttf");
    for (std::size_t length = 0; length < tiny.size(); length += 37)
    {
        LogCapture log;
        Font* font = runtime.MakeDynamicFont(std::vector<char>(tiny.begin(), tiny.begin() + length), 16, {"X"});
        RasterizedGlyph glyph;
        font->RasterizeGlyph('A', 0, 0, glyph);
        DeleteObject(font);
    }

    LogCapture log;
    Font* nameless = runtime.MakeDynamicFont(TestFont("nameless.ttf"), 16);
    EXPECT_EQ(log.CountContaining("Font does not contain font names!"), 1);
    EXPECT_EQ(nameless->m_FontNames, (std::vector<std::string>{"Unreadeable font name.", "Arial"}));
}

TEST(FontFaces, FallbackFontsLendTheirFacesWithoutOpeningNewOnes)
{
    FontRuntime runtime;
    NoSystemFonts none;
    Font* lender = runtime.MakeDynamicFont(TestFont("tiny-regular.ttf"), 16);
    LogCapture log;
    Font* borrower = runtime.MakeDynamicFont({'x'}, 16, {"Morvo Tiny"});
    borrower->m_FallbackFonts = {PPtr<Font>(lender)};
    RasterizedGlyph glyph;
    EXPECT_TRUE(borrower->RasterizeGlyph('A', 0, 0, glyph));
    EXPECT_TRUE(borrower->GetFaceCache().empty());
    // A bold request finds no bold face anywhere and takes the plain one.
    EXPECT_TRUE(borrower->RasterizeGlyph('A', 0, kFontStyleBold, glyph));
}

// The faces a font found for one request are reused by later requests until its names change or a
// font that lent it a face goes away: a destroyed lender's faces are closed, never drawn from.
TEST(FontFaces, ResolvedFacesFollowNamesAndDestroyedFallbacks)
{
    const struct
    {
        const char* name;
        std::vector<std::string> names;
        bool before;
        void (*change)(Font& borrower, Font& lender);
        bool after;
    } cases[] = {
        {"names changed to the lender's family", {"Nothing"}, false,
         [](Font& borrower, Font&) { borrower.SetFontNames({"Morvo Tiny"}); }, true},
        {"names changed away from it", {"Morvo Tiny"}, true,
         [](Font& borrower, Font&) { borrower.SetFontNames({"Nothing"}); }, false},
        {"lender destroyed", {"Morvo Tiny"}, true, [](Font&, Font& lender) { DeleteObject(&lender); }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FontRuntime runtime;
        NoSystemFonts none;
        Font* lender = runtime.MakeDynamicFont(TestFont("tiny-regular.ttf"), 16);
        LogCapture log;
        Font* borrower = runtime.MakeDynamicFont({'x'}, 16, c.names);
        borrower->m_FallbackFonts = {PPtr<Font>(lender)};
        for (int style : {0, int(kFontStyleBold)})
        {
            RasterizedGlyph glyph;
            EXPECT_EQ(borrower->RasterizeGlyph('A', 0, style, glyph), c.before) << style;
        }
        c.change(*borrower, *lender);
        for (int style : {0, int(kFontStyleBold)})
        {
            RasterizedGlyph glyph;
            EXPECT_EQ(borrower->RasterizeGlyph('A', 0, style, glyph), c.after) << style;
            EXPECT_EQ(glyph.width != 0, c.after) << style;
        }
    }
}

// Whatever first asks fontconfig for something starts it, and the font engine's shut-down releases
// it, also when only the desktop's smoothing setting was read.
TEST(FontFaces, FontconfigStartedByAnyReaderIsReleasedAtShutdown)
{
    const struct
    {
        const char* name;
        void (*read)();
    } readers[] = {
        {"desktop smoothing",
         [] {
             SetDesktopFontSmoothingForTests("");
             GetDesktopFontSmoothing();
         }},
        {"system font files",
         [] {
             std::vector<std::string> paths;
             ListSystemFontFiles(paths);
         }},
    };
    for (const auto& reader : readers)
    {
        {
            FontRuntime runtime;
            reader.read();
            EXPECT_TRUE(IsFontconfigStarted()) << reader.name;
        }
        EXPECT_FALSE(IsFontconfigStarted()) << reader.name;
    }
    SetDesktopFontSmoothingForTests("");
}
