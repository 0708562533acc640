/*
 * Tests how a dynamic font packs glyph bitmaps into its texture: where cells go, how wide glyphs
 * are turned, when a full texture is cleared or grown, and what happens when a rebuild callback
 * destroys fonts or asks for more text. A fake rasteriser draws the sizes listed in gFakeGlyphs,
 * and GlyphTextureFixture installs it with hooks that count rebuilds. Tests request text and then
 * read the font's records, cells and texels. The fixture clears the global glyph list, so sizes
 * are entered after it is made and before the request that needs them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Text/GUIStyle.h"
#include "Runtime/Text/GeneratedText.h"
#include "Runtime/Text/TextGenerator.h"
#include "Runtime/Text/Tests/FontTestSupport.h"
#include "Runtime/Textures/Classes/Texture2D.h"

namespace
{
// Glyph sizes the fake rasteriser draws, by character; every pixel's value is its position in
// the bitmap (mod 251), so turned and copied bitmaps can be checked byte by byte. Characters
// without an entry are drawn nowhere.
struct FakeGlyph
{
    // The two sizes are in pixels of the bitmap; the advance ends up as the width of the
    // character's record.
    int width, rows;
    float advance;
};
std::map<unsigned, FakeGlyph> gFakeGlyphs;
// Glyphs handed out point into this one buffer, so a bitmap is good only until the next glyph is
// rasterised.
std::vector<std::uint8_t> gFakePixels;
// Counts attempts, including those for characters without a glyph, which shows whether the font
// remembers a failure.
int gRasterized = 0;

// Size and style are ignored: a character has the same bitmap at each of them, so a request at
// another size adds new records with cells of the same size.
bool FakeRasterizer(Font&, unsigned c, int, int, RasterizedGlyph& out)
{
    ++gRasterized;
    auto found = gFakeGlyphs.find(c);
    if (found == gFakeGlyphs.end())
        return false;
    const FakeGlyph& g = found->second;
    // A pitch wider than the glyph, as FreeType's rows may be.
    const int pitch = g.width + 3;
    // Glyph pixels run from 1 to 251, and the three spare bytes of each row stay 0. Code that took
    // the width for the pitch would copy shifted rows and zeros.
    gFakePixels.assign(std::size_t(pitch) * g.rows, 0);
    for (int j = 0; j < g.rows; ++j)
        for (int i = 0; i < g.width; ++i)
            gFakePixels[std::size_t(j) * pitch + i] = std::uint8_t((j * g.width + i) % 251 + 1);
    out.width = g.width;
    out.rows = g.rows;
    out.pitch = pitch;
    // The quad starts at its top edge and has a negative height: a glyph of 6 by 8 gives (1, 8, 6,
    // -8), which ends at 0.
    out.vert = Rectf(1.0f, float(g.rows), float(g.width), -float(g.rows));
    out.advance = g.advance;
    // A glyph without area, such as the space, has no pixels but still counts as drawn, so its
    // advance is kept.
    out.pixels = g.width * g.rows != 0 ? gFakePixels.data() : nullptr;
    return true;
}

// The counters are static because the hooks that raise them are lambdas without captures.
struct RebuildCounts
{
    static inline int refreshed = 0, scripted = 0;
};

struct GlyphTextureFixture
{
    FontRuntime runtime;
    Font* font = nullptr;
    Texture2D* texture = nullptr;

    // The texture limit, the rasteriser and the hooks are in place before the font is made,
    // because making it already sets up its texture.
    explicit GlyphTextureFixture(int fontSize, int maxTextureSize = 4096)
    {
        gFakeGlyphs.clear();
        gRasterized = 0;
        RebuildCounts::refreshed = RebuildCounts::scripted = 0;
        runtime.textures.caps.caps.maxTextureSize = maxTextureSize;
        SetGlyphRasterizerForTests(&FakeRasterizer);
        FontRebuildHooks& hooks = GetFontRebuildHooks();
        hooks.refreshAllTextMeshes = [] { ++RebuildCounts::refreshed; };
        hooks.invokeScriptRebuildCallback = [](Font&) { ++RebuildCounts::scripted; };
        font = runtime.MakeDynamicFont({}, fontSize, {"Fake"});
        texture = static_cast<Texture2D*>(static_cast<Texture*>(font->m_Texture));
        // Drops whatever was counted while the font was being made, so tests see only refreshes
        // caused by their own requests.
        RebuildCounts::refreshed = 0;
    }
    ~GlyphTextureFixture() { SetGlyphRasterizerForTests(nullptr); }

    // A size of 0 means the font's own size. The answer is false when the text cannot be packed.
    bool Request(const std::u16string& text, int size = 0, int style = 0)
    {
        return font->RequestCharacters(reinterpret_cast<const std::uint16_t*>(text.data()), int(text.size()), size,
                                       style, {});
    }
    // Gives the first record of the character, whatever its size or style. The pointer leads into
    // the font's own records, so look it up again after a request that may change them.
    const CharacterInfo* Find(unsigned c)
    {
        for (const CharacterInfo& r : font->m_CharacterRects)
            if (r.index == c)
                return &r;
        return nullptr;
    }
    // The record's cell in texels: x, y of the lower-left corner.
    std::pair<int, int> CellOf(unsigned c)
    {
        const CharacterInfo* r = Find(c);
        // An ASSERT cannot be used in a function that returns a value, so a missing record is
        // reported here and answered with a corner no cell can have.
        EXPECT_NE(r, nullptr) << c;
        if (r == nullptr)
            return {-1, -1};
        const float h = float(font->GetTextureHeight());
        // The height in uv is negative and uv.y is the top edge, so their sum is the lower edge:
        // 120/256 - 120/256 = 0 for a glyph at the origin.
        return {int(r->uv.x * float(font->GetTextureWidth())), int((r->uv.y + r->uv.height) * h)};
    }
};
} // namespace

TEST(GlyphTexture, BlocksFillInOrderAndTheFirstGlyphSitsAtTheOrigin)
{
    // Blocks of 128 texels divide the 256-texel texture into two by two. A glyph 100 wide leaves
    // at most 28 texels beside it, too few for a second one.
    GlyphTextureFixture f(16);
    EXPECT_EQ(f.font->GetBlockSize(), 128u) << "8 x the font size";
    EXPECT_EQ(f.texture->GetDataWidth(), 256);
    EXPECT_EQ(f.texture->GetTextureFormat(), kTexFormatAlpha8);
    EXPECT_TRUE(f.texture->IsUnreloadable());
    // Each 120-texel glyph fills a block of its own.
    for (unsigned c : {'A', 'B', 'C', 'D'})
        gFakeGlyphs[c] = {100, 120, 9.0f};
    ASSERT_TRUE(f.Request(u"ABCD"));
    // The lower row fills from left to right before the upper row begins.
    EXPECT_EQ(f.CellOf('A'), std::make_pair(0, 0));
    EXPECT_EQ(f.CellOf('B'), std::make_pair(128, 0));
    EXPECT_EQ(f.CellOf('C'), std::make_pair(0, 128));
    EXPECT_EQ(f.CellOf('D'), std::make_pair(128, 128));
    const CharacterInfo* a = f.Find('A');
    // The record covers the 100 by 120 texels of the bitmap and not the whole block.
    EXPECT_TRUE(a->uv == Rectf(0.0f, 120.0f / 256, 100.0f / 256, -120.0f / 256));
    EXPECT_EQ(a->width, 9.0f);
    EXPECT_EQ(RebuildCounts::scripted, 0) << "no rebuild";
    EXPECT_TRUE(f.font->IsCharacterCached('D', 0, 0));
    EXPECT_TRUE(f.font->IsCharacterCached('D', 16, 0)) << "the font's size is the default size";
}

TEST(GlyphTexture, CellsLeaveSpacingAndBordersAndWideGlyphsAreTurned)
{
    GlyphTextureFixture f(16);
    f.font->m_CharacterSpacing = 1;
    gFakeGlyphs['a'] = {10, 12, 5.0f};
    gFakeGlyphs['b'] = {10, 12, 5.0f};
    gFakeGlyphs['w'] = {10, 4, 11.0f};
    gFakeGlyphs[' '] = {0, 0, 4.0f};
    ASSERT_TRUE(f.Request(u"ab"));
    EXPECT_EQ(f.CellOf('a'), std::make_pair(0, 0));
    EXPECT_EQ(f.CellOf('b'), std::make_pair(11, 0)) << "the next candidate is (w + 1, 0)";
    ASSERT_EQ(f.font->GetUsedCells().size(), 2u);

    ASSERT_TRUE(f.Request(u"w "));
    const CharacterInfo* w = f.Find('w');
    ASSERT_NE(w, nullptr);
    // The w is 10 wide and 4 high, so it is stored turned, as 4 by 10.
    EXPECT_TRUE(w->flipped);
    // The cells of a and b come first, so index 2 is the w. The reference is used only until the
    // texel loop ends, before any further request.
    const Font::Cell& cell = f.font->GetUsedCells()[2];
    EXPECT_EQ(cell.w, 4 + 1);
    EXPECT_EQ(cell.h, 10 + 1);
    // The texture rectangle leaves out the spacing that the cell includes.
    EXPECT_EQ(w->uv.width * 256, 4.0f);
    EXPECT_EQ(w->vert.width, 10.0f) << "the quad keeps the glyph's own shape";
    // The texel of source column i, row j lies at column h-1-j, row w-1-i of the turned bitmap.
    const std::uint8_t* texels = f.texture->GetImageData();
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 10; ++i)
        {
            // Source pixel (0, 0) goes to column 3, row 9 with value 1, and pixel (9, 3) goes to
            // column 0, row 0 with value 3 * 10 + 9 + 1 = 40.
            const int tx = cell.x + (4 - 1 - j), ty = cell.y + (10 - 1 - i);
            ASSERT_EQ(texels[ty * 256 + tx], std::uint8_t((j * 10 + i) % 251 + 1)) << i << "," << j;
        }
    // A space takes a cell of the spacing only, and keeps its advance.
    const CharacterInfo* space = f.Find(' ');
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->width, 4.0f);
    EXPECT_EQ(f.font->GetUsedCells().back().w, 1);
    // One upload per drawn glyph after the clearing upload of the reset.
    EXPECT_EQ(f.runtime.textures.device.CountCalls("UploadTextureSubData2D"), 1 + 3);
}

TEST(GlyphTexture, BordersMoveTheQuadAndTheBitmapInside)
{
    GlyphTextureFixture f(16);
    f.font->m_CharacterPadding = 2;
    f.font->m_CharacterSpacing = 3;
    // Starts with an emptied texture once the new border and spacing are set.
    f.font->ResetGlyphTexture();
    gFakeGlyphs['a'] = {6, 8, 5.0f};
    ASSERT_TRUE(f.Request(u"a"));
    const CharacterInfo* a = f.Find('a');
    // The border of 2 lies on each side: the quad (1, 8, 6, -8) moves out to (-1, 10, 10, -12).
    EXPECT_TRUE(a->vert == Rectf(1.0f - 2, 8.0f + 2, 6.0f + 4, -8.0f - 4));
    // The border belongs to the texture rectangle too, giving 10 by 12 texels; the spacing does
    // not.
    EXPECT_TRUE(a->uv == Rectf(0.0f, 12.0f / 256, 10.0f / 256, -12.0f / 256));
    // The cell adds the spacing once and the border twice: 6 + 3 + 2 * 2 = 13.
    EXPECT_EQ(f.font->GetUsedCells()[0].w, 6 + 3 + 4);
    EXPECT_EQ(f.texture->GetImageData()[2 * 256 + 2], 1) << "the bitmap starts inside the border";
    EXPECT_EQ(f.texture->GetImageData()[1 * 256 + 1], 0);
}

TEST(GlyphTexture, ControlCharactersAndMissingCharacters)
{
    GlyphTextureFixture f(16);
    gFakeGlyphs['A'] = {5, 5, 5.0f};
    // The literal is split before the A because a hexadecimal escape takes as many digits as
    // follow, and the A would become part of it.
    ASSERT_TRUE(f.Request(u"\x01\x1f" u"A\x1b"));
    ASSERT_EQ(f.font->m_CharacterRects.size(), 1u);
    // Control characters are passed over before rasterising, so only the A was tried.
    EXPECT_EQ(gRasterized, 1);

    // A character no face draws gets one empty record, then takes no new cell at later requests.
    ASSERT_TRUE(f.Request(u"\uE000"));
    ASSERT_EQ(f.font->m_CharacterRects.size(), 2u);
    const std::size_t cells = f.font->GetUsedCells().size();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(f.Request(u"\uE000"));
    EXPECT_EQ(f.font->m_CharacterRects.size(), 2u);
    EXPECT_EQ(f.font->GetUsedCells().size(), cells);
    // One attempt for the A and one for the missing character; the three repeats did not try
    // again.
    EXPECT_EQ(gRasterized, 2);

    // Scripts may ask for it in any number of styles: what is remembered stays bounded, and the
    // latest is still remembered once the texture's records are gone.
    const int styles = int(Font::kMissingGlyphLimit) * 3;
    // Each style is a separate key, so this loop offers three times as many missing glyphs as may
    // be remembered.
    for (int style = 1; style <= styles; ++style)
        ASSERT_TRUE(f.Request(u"\uE000", 0, style));
    EXPECT_LE(f.font->GetMissingGlyphCount(), Font::kMissingGlyphLimit);
    ASSERT_TRUE(f.font->ResetGlyphTexture());
    // The reset removed the records, so only the font's list of missing glyphs can keep the next
    // request from rasterising again.
    const int rasterized = gRasterized;
    ASSERT_TRUE(f.Request(u"\uE000", 0, styles));
    EXPECT_EQ(gRasterized, rasterized);
}

TEST(GlyphTexture, OverflowRebuildsOnceThenGrows)
{
    GlyphTextureFixture f(16);
    // Glyphs of this size take a block each, so the 256 by 256 texture holds four.
    for (unsigned c = 'A'; c <= 'Z'; ++c)
        gFakeGlyphs[c] = {100, 120, 9.0f};
    ASSERT_TRUE(f.Request(u"ABCD"));
    // Its only glyph is already packed, so this entry causes no rebuild; it is there to show that
    // the later one empties the cache.
    GetGeneratedText(UTF16String("A"), f.font, 0, 0, 0.0f, 4.0f, 1.0f, false, false, ColorRGBA8(255, 255, 255, 255),
                     0, 0);
    ASSERT_EQ(GetGeneratedTextCount(), 1);
    // A new frame: only E is in use, so a clear makes room and the texture keeps its size.
    AdvanceFontFrameCounter();
    ASSERT_TRUE(f.Request(u"E"));
    EXPECT_EQ(f.font->GetTextureWidth(), 256u);
    EXPECT_EQ(f.font->GetTextureHeight(), 256u);
    // A to D were last used in the frame before, so the clear drops them and only E is packed
    // again.
    EXPECT_EQ(f.font->m_CharacterRects.size(), 1u);
    EXPECT_EQ(GetGeneratedTextCount(), 0) << "a rebuild empties the generated-text cache";
    EXPECT_EQ(RebuildCounts::refreshed, 1);
    EXPECT_EQ(RebuildCounts::scripted, 1);

    // In one frame: E is kept, five more do not fit four blocks even after the clear.
    ASSERT_TRUE(f.Request(u"FGHIJ"));
    // Six glyphs are in use in this frame. Doubling the height gives eight blocks, and the width
    // stays.
    EXPECT_EQ(f.font->GetTextureWidth(), 256u);
    EXPECT_EQ(f.font->GetTextureHeight(), 512u);
    EXPECT_EQ(f.texture->GetDataHeight(), 512);
    EXPECT_EQ(RebuildCounts::scripted, 2) << "told once per request";
    for (unsigned c : {'E', 'F', 'G', 'H', 'I', 'J'})
        EXPECT_TRUE(f.font->IsCharacterCached(c, 0, 0)) << char(c);
    // Seven more make thirteen glyphs in the same frame, beyond eight blocks, so now the width
    // doubles and there are sixteen.
    ASSERT_TRUE(f.Request(u"KLMNOPQ"));
    EXPECT_EQ(f.font->GetTextureWidth(), 512u);
    EXPECT_EQ(f.font->GetTextureHeight(), 512u);
}

// The frame counter wraps around after 2^32 frames: on either side of a wrap, a clear keeps what
// the current frame uses and drops what the frame before used.
TEST(GlyphTexture, AClearKeepsTheCurrentFramesGlyphsAcrossTheCounterWrapping)
{
    // The first start steps over the sign bit, which would upset a signed comparison; the second
    // steps from the highest value to 0, which would upset a plain less-than.
    for (std::uint32_t start : {0x7FFFFFFFu, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(start);
        GlyphTextureFixture f(16);
        for (unsigned c = 'A'; c <= 'E'; ++c)
            gFakeGlyphs[c] = {100, 120, 9.0f};
        SetFontFrameCounterForTests(start);
        // These three belong to the frame before the step. D takes the last free block in the new
        // frame, and E then forces the clear.
        ASSERT_TRUE(f.Request(u"ABC"));
        AdvanceFontFrameCounter();
        EXPECT_EQ(GetFontFrameCounter(), std::uint32_t(start + 1u));
        ASSERT_TRUE(f.Request(u"D"));
        ASSERT_TRUE(f.Request(u"E")) << "the four blocks are full: a clear makes room";
        EXPECT_EQ(f.font->GetTextureHeight(), 256u);
        std::string kept;
        for (const CharacterInfo& record : f.font->m_CharacterRects)
            kept += char(record.index);
        // Sorted because the order of the records is not what is being tested.
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, "DE");
    }
    // The counter is global, so it is put back for the tests that follow.
    SetFontFrameCounterForTests(0);
}

TEST(GlyphTexture, BeyondTheLimitTheRequestFails)
{
    // With the limit at 256 the texture cannot grow past four blocks, and the five glyphs below
    // are all needed in one frame.
    GlyphTextureFixture f(16, 256);
    for (unsigned c = 'A'; c <= 'Z'; ++c)
        gFakeGlyphs[c] = {100, 120, 9.0f};
    LogCapture log;
    EXPECT_FALSE(f.Request(u"ABCDE"));
    EXPECT_EQ(log.CountContaining("Failed to generate dynamic font texture, because all the needed characters do not "
                                  "fit onto a single texture. Try using less text or a smaller font size."),
              1);
    EXPECT_EQ(f.font->GetTextureHeight(), 256u) << "set back to the limit";
    // A failed request leaves nothing behind, not even the glyphs that would have fitted.
    EXPECT_TRUE(f.font->m_CharacterRects.empty());
    EXPECT_EQ(RebuildCounts::scripted, 0);
}

TEST(GlyphTexture, CellsNeverOverlap)
{
    for (int padding : {0, 2})
    {
        GlyphTextureFixture f(24);
        f.font->m_CharacterPadding = padding;
        // The spacing grows with the border, so the two passes use 0 with 1 and 2 with 3.
        f.font->m_CharacterSpacing = 1 + padding;
        f.font->ResetGlyphTexture();
        // A fixed seed gives the same glyph sizes in each run, so a failure can be repeated.
        std::mt19937 random(7 + padding);
        std::u16string text;
        for (unsigned c = 0x100; c < 0x100 + 300; ++c)
        {
            // Sizes run from 0 to 29, so glyphs without width or height are mixed in.
            gFakeGlyphs[c] = {int(random() % 30), int(random() % 30), 1.0f};
            text.push_back(char16_t(c));
        }
        ASSERT_TRUE(f.Request(text));
        struct Box
        {
            float x0, y0, x1, y1;
        };
        std::vector<Box> boxes;
        const float w = float(f.font->GetTextureWidth()), h = float(f.font->GetTextureHeight());
        for (const CharacterInfo& r : f.font->m_CharacterRects)
        {
            if (!f.font->IsCharacterCached(r.index, 0, 0))
                continue;
            // The negative height makes the sum the lower edge, so y0 is below y1 as the overlap
            // test needs.
            const float y0 = (r.uv.y + r.uv.height) * h, y1 = r.uv.y * h;
            boxes.push_back({r.uv.x * w, y0, (r.uv.x + r.uv.width) * w, y1});
            ASSERT_LE(boxes.back().x1, w);
            ASSERT_LE(boxes.back().y1, h);
        }
        // Shows that no glyph was lost or skipped above, which would make the overlap check
        // weaker.
        EXPECT_EQ(boxes.size(), 300u);
        for (std::size_t i = 0; i < boxes.size(); ++i)
            for (std::size_t j = i + 1; j < boxes.size(); ++j)
            {
                const Box &a = boxes[i], &b = boxes[j];
                // The comparisons are strict, so boxes that share an edge do not overlap.
                const bool overlap = a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
                ASSERT_FALSE(overlap) << "padding " << padding << ": " << i << " and " << j;
            }
    }
}

TEST(GlyphTexture, NamesStaticFontsAndUnsizedFonts)
{
    GlyphTextureFixture f(16);
    gFakeGlyphs['A'] = {5, 5, 5.0f};
    ASSERT_TRUE(f.Request(u"A"));
    f.font->SetFontNames({"Fake"});
    EXPECT_EQ(f.font->m_CharacterRects.size(), 1u) << "the same names leave the texture alone";
    // Other names mean other faces, so the records made with the old ones are dropped.
    f.font->SetFontNames({"Other"});
    EXPECT_TRUE(f.font->m_CharacterRects.empty());

    Font* plain = f.runtime.MakeFont();
    LogCapture log;
    plain->SetFontNames({"X"});
    EXPECT_EQ(log.CountContaining("Font.names can only be set for dynamic fonts."), 1);
    // For a static font the call logs its message and changes nothing.
    EXPECT_TRUE(plain->m_FontNames.empty());
    // A static font accepts a request for no characters, even with a null text pointer.
    EXPECT_TRUE(plain->RequestCharacters(nullptr, 0, 0, 0, {}));
}

TEST(GlyphTexture, AFontWithoutASizeSizesItsBlocksFromTheFirstRequest)
{
    GlyphTextureFixture unsized(0);
    // A font size of 0 gives blocks of a single texel until a request brings a real size.
    EXPECT_EQ(unsized.font->GetBlockSize(), 1u);
    gFakeGlyphs['A'] = {5, 5, 5.0f};
    ASSERT_TRUE(unsized.Request(u"A", 20));
    // Eight times the requested size is 160, which is raised to the next power of two, 256.
    EXPECT_EQ(unsized.font->GetBlockSize(), 256u);
    // Changing the blocks for the first request does not count as a rebuild the script has to hear
    // of.
    EXPECT_EQ(RebuildCounts::scripted, 0);
    EXPECT_TRUE(unsized.font->IsCharacterCached('A', 20, 0));
}

TEST(GlyphTexture, TagsAndStylesKeyTheGlyphs)
{
    GlyphTextureFixture f(16);
    gFakeGlyphs['a'] = {5, 5, 5.0f};
    // "<b>a</b>a" as tag records: bold from position 0 (3 characters), closed at 4 (4 characters).
    const std::u16string text = u"<b>a</b>a";
    // The opening tag covers positions 0 to 2 and the closing tag 4 to 7, which leaves the a at 3
    // in bold and the a at 8 plain.
    std::vector<FontRequestTag> tags(2);
    tags[0].start = 0;
    tags[0].length = 3;
    tags[0].kind = FontRequestTag::kBold;
    tags[1].start = 4;
    tags[1].length = 4;
    tags[1].kind = FontRequestTag::kClose;
    ASSERT_TRUE(f.font->RequestCharacters(reinterpret_cast<const std::uint16_t*>(text.data()), int(text.size()), 0,
                                          0, tags));
    EXPECT_TRUE(f.font->IsCharacterCached('a', 0, kFontStyleBold));
    EXPECT_TRUE(f.font->IsCharacterCached('a', 0, 0));
    EXPECT_FALSE(f.font->IsCharacterCached('<', 0, 0)) << "tag text is not requested";
    // One character in two styles makes two records.
    EXPECT_EQ(f.font->m_CharacterRects.size(), 2u);
}

namespace
{
// An ID and not a pointer, so a callback that runs after the font is gone finds null instead of a
// dead object.
std::int32_t gFontToDestroy = 0;
void DestroyTheFontOnRebuild(Font&)
{
    ++RebuildCounts::scripted;
    if (Object* font = FindObjectByInstanceID(gFontToDestroy))
        DestroyObjectImmediate(font);
}
} // namespace

TEST(GlyphTexture, AFontItsRebuildCallbackDestroysLeavesItsTextUnlaidOut)
{
    // Eight 120-texel glyphs overflow a 16-point font's first texture: the rebuild tells the script,
    // which destroys the font while the text is being laid out with it.
    const std::u16string overflowing = u"ABCDEFGH";
    struct Case
    {
        const char* client;
        // Answers whether the client produced a layout.
        bool (*layOut)(Font& font, const std::u16string& text);
    };
    const Case cases[] = {
        {"generated text",
         [](Font& font, const std::u16string& text) {
             const GeneratedText& entry = GetGeneratedText(Text16(text), &font, 0, 0, 0.0f, 4.0f, 1.0f, false, false,
                                                           ColorRGBA8(255, 255, 255, 255), 0, 0);
             return entry.rect.width != 0.0f || entry.GetMesh()->GetIndexCount() != 0;
         }},
        {"script generator",
         [](Font& font, const std::u16string& text) {
             TextGenerator generator;
             // The temporary UTF-8 string lives until the end of this full expression, so its
             // characters stay valid throughout Populate.
             return generator.Populate(Text16(text).ToUTF8().c_str(), &font, ColorRGBA8(255, 255, 255, 255), 0, 0,
                                       false, kTextFitShrink, 0, Vector2f(5000.0f, 5000.0f), Vector2f(0.0f, 1.0f),
                                       false) ||
                    generator.IsValid();
         }},
        {"GUI style",
         [](Font& font, const std::u16string& text) {
             GUIStyle style;
             style.m_Font = PPtr<Font>(font.GetInstanceID());
             // An answer of -1 means no layout. The eight glyphs need only 8 * 9 = 72 units of the
             // 5000, so the width is not what stops them.
             return style.GetNumCharactersThatFitWithinWidth(Text16(text), 5000.0f) != -1;
         }},
    };
    for (const Case& c : cases)
    {
        // The font does not survive a case, so each client gets a fixture of its own.
        GlyphTextureFixture f(16);
        for (char16_t unit : overflowing)
            gFakeGlyphs[unit] = {100, 120, 9.0f};
        // Read before the layout, because f.font is a dangling pointer once the callback has run.
        gFontToDestroy = f.font->GetInstanceID();
        GetFontRebuildHooks().invokeScriptRebuildCallback = &DestroyTheFontOnRebuild;
        EXPECT_FALSE(c.layOut(*f.font, overflowing)) << c.client;
        EXPECT_EQ(RebuildCounts::scripted, 1) << c.client;
        EXPECT_EQ(FindObjectByInstanceID(gFontToDestroy), nullptr) << c.client;
        ReleaseAllGeneratedTexts();
    }
}

namespace
{
// A script that asks for its text at a new size in a new frame on every rebuild: each request
// overflows the texture again. The bound only keeps a failing run from overflowing the stack.
struct EverGrowingScript
{
    static inline int calls = 0, depth = 0, deepest = 0;
    static void OnRebuild(Font& font)
    {
        ++calls;
        if (depth == 16)
            return;
        ++depth;
        deepest = std::max(deepest, depth);
        // In a new frame the glyphs packed so far no longer count as in use.
        AdvanceFontFrameCounter();
        const std::u16string text = u"ABCDE";
        // The size follows the number of calls, so the first callback asks for 17 and its glyphs
        // are new to the texture.
        font.RequestCharacters(reinterpret_cast<const std::uint16_t*>(text.data()), int(text.size()), 16 + calls, 0,
                               {});
        --depth;
    }
};
} // namespace

TEST(GlyphTexture, ARebuildCallbackThatRebuildsAgainIsNotCalledAgain)
{
    GlyphTextureFixture f(16);
    for (char16_t unit : std::u16string(u"ABCDE"))
        gFakeGlyphs[unit] = {100, 120, 9.0f};
    // The counters are static and would otherwise carry over from an earlier run in the same
    // process.
    EverGrowingScript::calls = EverGrowingScript::depth = EverGrowingScript::deepest = 0;
    GetFontRebuildHooks().invokeScriptRebuildCallback = &EverGrowingScript::OnRebuild;
    LogCapture log;
    // Five glyphs overflow four blocks and call the script, whose request at size 17 overflows
    // again. That second rebuild is done and logged, but the script is not called from within its
    // own callback.
    ASSERT_TRUE(f.Request(u"ABCDE"));
    EXPECT_EQ(EverGrowingScript::calls, 1);
    EXPECT_EQ(EverGrowingScript::deepest, 1);
    EXPECT_EQ(log.CountContaining("rebuilt again by its rebuild callback"), 1);
    EXPECT_TRUE(f.font->IsCharacterCached('E', 17, 0)) << "the callback's own request is served";
    // The next rebuild outside the callback tells the script again.
    AdvanceFontFrameCounter();
    ASSERT_TRUE(f.Request(u"ABCDE", 30));
    EXPECT_EQ(EverGrowingScript::calls, 2);
}

namespace
{
// Two fonts' scripts: each rebuild callback asks for text that overflows the other font's texture.
struct CrossRequestingScripts
{
    // The IDs have to be set and the list emptied before a rebuild can run the callback.
    static inline std::int32_t first = 0, second = 0;
    static inline std::vector<std::int32_t> told;
    static void OnRebuild(Font& font)
    {
        const std::int32_t id = font.GetInstanceID();
        told.push_back(id);
        Font* other = static_cast<Font*>(FindObjectByInstanceID(id == first ? second : first));
        AdvanceFontFrameCounter();
        const std::u16string text = u"ABCDE";
        // The callback adds itself to the list first, so the first one asks for size 21 and the
        // second for 22.
        other->RequestCharacters(reinterpret_cast<const std::uint16_t*>(text.data()), int(text.size()),
                                 20 + int(told.size()), 0, {});
    }
};
} // namespace

TEST(GlyphTexture, ARebuildCallbackThatRebuildsAnotherFontsTextureTellsThatFontsScript)
{
    GlyphTextureFixture f(16);
    // It lives in the same runtime and shares the rasteriser and the hooks, but has a texture of
    // its own.
    Font* second = f.runtime.MakeDynamicFont({}, 16, {"Fake"});
    for (char16_t unit : std::u16string(u"ABCDE"))
        gFakeGlyphs[unit] = {100, 120, 9.0f};
    CrossRequestingScripts::first = f.font->GetInstanceID();
    CrossRequestingScripts::second = second->GetInstanceID();
    CrossRequestingScripts::told.clear();
    GetFontRebuildHooks().invokeScriptRebuildCallback = &CrossRequestingScripts::OnRebuild;
    LogCapture log;
    ASSERT_TRUE(f.Request(u"ABCDE"));
    // The first font's callback rebuilds the second's texture, whose callback rebuilds the first's
    // again while the first one's callback still runs.
    EXPECT_EQ(CrossRequestingScripts::told,
              (std::vector<std::int32_t>{CrossRequestingScripts::first, CrossRequestingScripts::second}));
    // The message concerns the first font, whose callback is still on the stack when its texture
    // is rebuilt at size 22.
    EXPECT_EQ(log.CountContaining("rebuilt again by its rebuild callback"), 1);
    EXPECT_TRUE(second->IsCharacterCached('E', 21, 0));
    EXPECT_TRUE(f.font->IsCharacterCached('E', 22, 0));
}

namespace
{
// A script whose rebuild callback copies the font and asks the copy for text that overflows its
// texture, whose callback does the same. The bound only keeps a failing run from overflowing the
// stack.
struct CopyingScript
{
    static inline FontRuntime* runtime = nullptr;
    static inline int depth = 0, deepest = 0;
    static void OnRebuild(Font&)
    {
        if (depth == 32)
            return;
        ++depth;
        deepest = std::max(deepest, depth);
        // Each level uses a font that has never been told of a rebuild, so a guard kept for each
        // font alone would not end this chain.
        Font* copy = runtime->MakeDynamicFont({}, 16, {"Fake"});
        const std::u16string text = u"ABCDE";
        copy->RequestCharacters(reinterpret_cast<const std::uint16_t*>(text.data()), int(text.size()), 0, 0, {});
        --depth;
    }
};
} // namespace

TEST(GlyphTexture, RebuildCallbacksOfFontsMadeInsideThemStopNesting)
{
    GlyphTextureFixture f(16);
    for (char16_t unit : std::u16string(u"ABCDE"))
        gFakeGlyphs[unit] = {100, 120, 9.0f};
    CopyingScript::runtime = &f.runtime;
    CopyingScript::depth = CopyingScript::deepest = 0;
    GetFontRebuildHooks().invokeScriptRebuildCallback = &CopyingScript::OnRebuild;
    LogCapture log;
    ASSERT_TRUE(f.Request(u"ABCDE"));
    // Eight callbacks may run inside one another. The copy made by the eighth overflows too, and
    // its callback is left out with the message counted below.
    EXPECT_EQ(CopyingScript::deepest, 8);
    EXPECT_EQ(log.CountContaining("rebuild other fonts too deeply"), 1);
}

namespace
{
// A script whose rebuild callback lays its text out again with the generator whose Populate caused
// the rebuild.
struct RepopulatingScript
{
    static inline TextGenerator* generator = nullptr;
    static void OnRebuild(Font& font)
    {
        // Runs while the outer Populate of the same generator is still on the stack, so both work
        // on the same generator's results.
        generator->Populate("AB", &font, ColorRGBA8(255, 255, 255, 255), 0, 0, false, kTextFitNone, 0,
                            Vector2f(5000.0f, 5000.0f), Vector2f(0.0f, 1.0f), false);
    }
};
} // namespace

TEST(GlyphTexture, AGeneratorPopulatedAgainByTheRebuildCallbackHoldsOnlyTheOuterLayout)
{
    GlyphTextureFixture f(16);
    // Eight glyphs do not fit the first four blocks, so the outer Populate causes the rebuild.
    const std::string text = "ABCDEFGH";
    for (char c : text)
        gFakeGlyphs[unsigned(c)] = {100, 120, 9.0f};
    TextGenerator generator;
    RepopulatingScript::generator = &generator;
    GetFontRebuildHooks().invokeScriptRebuildCallback = &RepopulatingScript::OnRebuild;
    ASSERT_TRUE(generator.Populate(text, f.font, ColorRGBA8(255, 255, 255, 255), 0, 0, false, kTextFitNone, 0,
                                   Vector2f(5000.0f, 5000.0f), Vector2f(0.0f, 1.0f), false));
    ASSERT_EQ(f.font->GetTextureHeight(), 512u) << "the text rebuilt the texture";
    // One more than the text, for the position behind the last character. Anything left of the
    // inner two-letter layout would change this count.
    EXPECT_EQ(generator.GetCharacterCount(), int(text.size()) + 1);
    EXPECT_EQ(generator.GetLineCount(), 1);
    ASSERT_EQ(generator.GetCharacters().size(), text.size() + 1);
    // The last position lies behind eight glyphs of advance 9, at 72.
    EXPECT_EQ(generator.GetCharacters()[text.size()].cursorPos.x, 9.0f * float(text.size()));
}

TEST(GlyphTexture, ATextureOfAnotherFormatIsMadeOverAsAlpha8)
{
    GlyphTextureFixture f(16);
    // A font loaded with a link to a texture of the same size that holds half a byte per texel.
    ASSERT_TRUE(f.texture->InitTexture(256, 256, kTexFormatDXT1, 0, 1, 0));
    // Uploading first makes the reset replace a texture the device already knows, not only its
    // pixel data.
    f.texture->UploadTexture(true);
    ASSERT_TRUE(f.texture->IsUploaded());
    ASSERT_TRUE(f.font->ResetGlyphTexture());
    EXPECT_EQ(f.texture->GetTextureFormat(), kTexFormatAlpha8);
    // Alpha8 takes a byte per texel, 65536 in all, where the format before held 32768. Glyphs
    // written at the old size would run past the end.
    EXPECT_EQ(f.texture->GetRawImageDataSize(), 256 * 256);
    gFakeGlyphs['A'] = {5, 5, 5.0f};
    ASSERT_TRUE(f.Request(u"A"));
    EXPECT_EQ(f.texture->GetImageData()[0], 1) << "the glyph's first texel";
}

TEST(GlyphTexture, PaddingOrSpacingBeyondAnyTexturePacksNothing)
{
    struct Case
    {
        std::int32_t padding, spacing;
    };
    // A border counts on both sides of a glyph, and twice this value is 2^31, one more than a
    // 32-bit signed integer holds.
    constexpr std::int32_t kHuge = 1 << 30;
    // Covers both signs for border and spacing, the largest possible spacing, and a pair where
    // both are negative.
    for (const Case& c : {Case{kHuge, 1}, Case{-kHuge, 1}, Case{0, std::numeric_limits<std::int32_t>::max()},
                          Case{0, -kHuge}, Case{-5, -kHuge}})
    {
        // The limit of 256 keeps the texture small while the request runs into its failure.
        GlyphTextureFixture f(16, 256);
        f.font->m_CharacterPadding = c.padding;
        f.font->m_CharacterSpacing = c.spacing;
        gFakeGlyphs['A'] = gFakeGlyphs['B'] = {5, 5, 5.0f};
        LogCapture log;
        EXPECT_FALSE(f.Request(u"AB")) << c.padding << ", " << c.spacing;
        EXPECT_TRUE(f.font->m_CharacterRects.empty());
        EXPECT_EQ(log.CountContaining("Failed to generate dynamic font texture"), 1);
    }
}

// A device may report no texture size (a failed query answers 0): the font makes no glyph texture
// then, and packs again once the device reports one.
TEST(GlyphTexture, ADeviceWithoutATextureSizeGetsNoGlyphTexture)
{
    for (int reported : {0, -1})
    {
        GlyphTextureFixture f(16, reported);
        gFakeGlyphs['A'] = {5, 5, 5.0f};
        // The space has no pixels, yet it does not get through either while there is no texture to
        // pack into.
        gFakeGlyphs[' '] = {0, 0, 4.0f};
        LogCapture log;
        EXPECT_FALSE(f.Request(u" A")) << reported;
        EXPECT_EQ(log.CountContaining("Failed to generate dynamic font texture"), 1) << reported;
        // Only the reported limit changes; the next request sets up the texture without a reset by
        // the caller.
        f.runtime.textures.caps.caps.maxTextureSize = 4096;
        EXPECT_TRUE(f.Request(u" A")) << reported;
        EXPECT_TRUE(f.font->IsCharacterCached('A', 0, 0)) << reported;
        EXPECT_EQ(f.texture->GetDataWidth(), 256) << reported;
    }
}
