#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Text/Fuzz/TextLayoutFuzz.h"
#include "Runtime/Text/TextLayout.h"
#include "Runtime/Text/Tests/FontTestSupport.h"

namespace
{
constexpr float kUnlimited = std::numeric_limits<float>::max();

// One prepared and generated layout and its outputs.
struct Laid
{
    dynamic_array<TextVertex> vertices{kMemTempAlloc};
    std::unique_ptr<TextLayoutGenerator> layout;
    bool prepared = false, fit = false;

    Laid(const std::u16string& text, const TextLayoutSettings& settings)
    {
        layout = std::make_unique<TextLayoutGenerator>(Text16(text), settings, vertices);
        prepared = layout->Prepare();
        fit = layout->Generate();
    }
    Vector2f Cursor(int i) const { return layout->GetCursorPositions()[std::size_t(i)]; }
    Vector3f Corner(int i, int v) const { return vertices[std::size_t(4 * i + v)].position; }
};

struct MonospaceLayout : ::testing::Test
{
    FontRuntime runtime;
    Font* font = MakeMonospaceFont();

    TextLayoutSettings Settings(float width = 0.0f, float height = kUnlimited) const
    {
        TextLayoutSettings settings;
        settings.font = font;
        settings.extents = Vector2f(width, height);
        settings.richText = true;
        return settings;
    }
};
} // namespace

TEST_F(MonospaceLayout, NewlineGivesTwoLinesAndQuadsForGlyphsOnly)
{
    const Laid laid(u"a\nb", Settings());
    EXPECT_TRUE(laid.prepared);
    EXPECT_TRUE(laid.fit);
    EXPECT_EQ(laid.layout->GetVertexCount(), 16);
    EXPECT_EQ(laid.layout->GetLineStarts(), (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(laid.layout->GetLineHeights(), (std::vector<float>{10.0f, 10.0f}));
    EXPECT_EQ(laid.layout->GetIndices(0), (std::vector<std::uint16_t>{1, 2, 0, 2, 3, 0, 9, 10, 8, 10, 11, 8}));
    EXPECT_EQ(laid.Cursor(2), Vector2f(0.0f, 10.0f));
    EXPECT_EQ(laid.Cursor(3), Vector2f(4.0f, 10.0f));
    // The glyph quad of b: 3 wide, 10 high below the cursor, uv of its cell (not turned).
    EXPECT_EQ(laid.Corner(2, 0), Vector3f(0.0f, 10.0f, 0.0f));
    EXPECT_EQ(laid.Corner(2, 2), Vector3f(3.0f, 20.0f, 0.0f));
    EXPECT_EQ(laid.vertices[8].uv, Vector2f(2.0f / 16.0f, 6.0f / 8.0f + 1.0f / 8.0f));
    EXPECT_EQ(laid.layout->GetTextRect(), Rectf(0.0f, 0.0f, 4.0f, 20.0f));
}

TEST_F(MonospaceLayout, EmptyTextIsOneEmptyLine)
{
    const Laid laid(u"", Settings());
    EXPECT_EQ(laid.layout->GetVertexCount(), 4);
    EXPECT_EQ(laid.layout->GetLineStarts(), (std::vector<std::int32_t>{0}));
    EXPECT_EQ(laid.layout->GetTextRect(), Rectf(0.0f, 0.0f, 0.0f, 10.0f));
    for (int m = 0; m < TextLayoutGenerator::kMaxMaterials; ++m)
        EXPECT_TRUE(laid.layout->GetIndices(m).empty());
}

TEST_F(MonospaceLayout, WrappingPlacesWordsAndBreaksWhatCannotMove)
{
    // Narrower than any glyph: an empty first line, then one character per line.
    const Laid narrow(u"abc", Settings(2.0f));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(narrow.Cursor(i), Vector2f(0.0f, 10.0f * float(i + 1))) << i;

    // Words move as a whole: "bb" starts the second line; the wrapped line counts as wide as the
    // place where the moved word began.
    const Laid words(u"aa bb", Settings(14.0f));
    EXPECT_EQ(words.Cursor(3), Vector2f(0.0f, 10.0f));
    EXPECT_EQ(words.Cursor(4), Vector2f(4.0f, 10.0f));
    EXPECT_EQ(words.layout->GetLineStarts(), (std::vector<std::int32_t>{0, 3}));
    EXPECT_EQ(words.layout->GetTextRect().width, 12.0f);

    // Kerning pulls V towards A.
    const Laid kerned(u"AVA", Settings());
    EXPECT_EQ(kerned.Cursor(1).x, 4.0f);
    EXPECT_EQ(kerned.Corner(1, 0).x, 3.0f);
    EXPECT_EQ(kerned.Cursor(2).x, 7.0f);
}

TEST_F(MonospaceLayout, HeightLimitStopsAndDropsTheWordThatWouldMove)
{
    const Laid laid(u"aa bb", Settings(14.0f, 15.0f));
    EXPECT_TRUE(laid.prepared);
    EXPECT_FALSE(laid.fit);
    // a, a, space and the first b were written; the b that wraps and its word are taken back.
    EXPECT_EQ(laid.layout->GetVertexCount(), 12);

    const Laid none(u"a", Settings(0.0f, 9.0f));
    EXPECT_FALSE(none.prepared) << "not even one line fits";
    const Laid newline(u"a\nb\nc", Settings(0.0f, 25.0f));
    EXPECT_FALSE(newline.fit);
    EXPECT_EQ(newline.layout->GetLineStarts().size(), 2u);
}

TEST_F(MonospaceLayout, TabsGoToTheNextStop)
{
    const struct
    {
        const char16_t* text;
        int tabSize;
        float width;
        int probe;
        Vector2f cursor;
    } rows[] = {
        {u"\tx", 4, 0.0f, 1, {4.0f, 0.0f}},
        {u"a\tx", 4, 0.0f, 2, {8.0f, 0.0f}},
        {u"aa\tx", 3, 0.0f, 3, {9.0f, 0.0f}},
        // Without a stop distance the tab leaves the cursor where it is.
        {u"a\tx", 0, 0.0f, 2, {4.0f, 0.0f}},
        {u"a\tx", -4, 0.0f, 2, {4.0f, 0.0f}},
        // A stop beyond the width ends the line; the next starts one stop in.
        {u"aa\tx", 8, 12.0f, 3, {8.0f, 10.0f}},
    };
    for (const auto& row : rows)
    {
        TextLayoutSettings settings = Settings(row.width);
        settings.tabSize = row.tabSize;
        const Laid laid(row.text, settings);
        EXPECT_EQ(laid.Cursor(row.probe), row.cursor) << row.tabSize << " " << row.probe;
    }
}

TEST_F(MonospaceLayout, AlignmentMovesLinesByTheirWidth)
{
    TextLayoutSettings settings = Settings();
    settings.alignment = 1;
    settings.pixelCorrect = true;
    const Laid centred(u"W", settings);
    EXPECT_EQ(centred.Corner(0, 0).x, -2.0f) << "floor(-2.5 + 0.5)";
    EXPECT_EQ(centred.layout->GetTextRect().x, -3.0f) << "the rectangle snaps half the width: -floor(3)";

    settings.alignment = 2;
    const Laid right(u"ab\nW", settings);
    EXPECT_EQ(right.Cursor(0).x, -8.0f);
    EXPECT_EQ(right.Cursor(3).x, -5.0f);
    EXPECT_EQ(right.layout->GetTextRect(), Rectf(-8.0f, 0.0f, 8.0f, 20.0f));
}

TEST_F(MonospaceLayout, OnlyTheFirst16382CharactersAreLaidOut)
{
    const std::u16string text(20000, u'a');
    const Laid laid(text, Settings());
    EXPECT_EQ(laid.layout->GetLength(), 16382);
    EXPECT_EQ(laid.layout->GetVertexCount(), 4 * 16382 + 4);
    EXPECT_EQ(laid.layout->GetIndices(0).size(), 6u * 16382u);
    EXPECT_EQ(laid.layout->GetIndices(0).back(), 4 * 16381);

    // A tag cut by the limit ends the layout at the limit.
    std::u16string cut(16380, u'a');
    cut += u"<color=red>bb</color>";
    const Laid limited(cut, Settings());
    EXPECT_EQ(limited.layout->GetTags().size(), 2u);
    EXPECT_EQ(limited.layout->GetLength(), 16382);
    EXPECT_EQ(limited.layout->GetLineStarts().size(), 1u);
}

TEST_F(MonospaceLayout, MaterialsAndImageQuads)
{
    {
        LogCapture log;
        const Laid laid(u"<material=8>a</material>b", Settings());
        EXPECT_TRUE(log.Contains("Only 8 materials are allowed per TextMesh."));
        EXPECT_EQ(laid.layout->GetMaterialCount(), 1);
        EXPECT_EQ(laid.layout->GetIndices(0).size(), 12u);
    }
    const Laid two(u"a<material=2>b</material>", Settings());
    EXPECT_EQ(two.layout->GetMaterialCount(), 3);
    EXPECT_EQ(two.layout->GetIndices(2), (std::vector<std::uint16_t>{53, 54, 52, 54, 55, 52}));

    // An image twice as wide as high at size 32: 32 / 10 of the ascent 8 high.
    const Laid image(u"a<quad material=1 size=32 width=1 height=0.5>b", Settings());
    const float H = 32.0f / 10.0f * 8.0f;
    const int tagEnd = 1 + 44;
    ASSERT_EQ(image.layout->GetTags().size(), 2u);
    ASSERT_EQ(image.layout->GetTags()[0].length, 44);
    // The image replaces the empty quad of the tag's last character.
    const int b = 4 * (tagEnd - 1);
    // Its top at the ascent above the baseline; the line, as high as the image, moves down by the
    // image's height beyond the default line.
    const float down = H - 10.0f;
    EXPECT_EQ(image.vertices[std::size_t(b)].position, Vector3f(4.0f, 8.0f - H + down, 0.0f));
    EXPECT_EQ(image.vertices[std::size_t(b + 2)].position, Vector3f(4.0f + 2.0f * H, 8.0f + down, 0.0f));
    EXPECT_EQ(image.layout->GetLineHeights(), (std::vector<float>{H}));
    EXPECT_EQ(image.vertices[std::size_t(b)].uv, Vector2f(0.0f, 0.5f));
    EXPECT_EQ(image.layout->GetIndices(1),
              (std::vector<std::uint16_t>{std::uint16_t(b + 1), std::uint16_t(b + 2), std::uint16_t(b),
                                          std::uint16_t(b + 2), std::uint16_t(b + 3), std::uint16_t(b)}));
    EXPECT_EQ(image.layout->GetMaterialCount(), 2);
    EXPECT_EQ(image.Cursor(tagEnd).x, 4.0f + 2.0f * H) << "the character after the image follows it";

    // A rectangle without height and a quad cut by the text end draw nothing odd and never crash.
    const Laid flat(u"<quad width=1 height=0>a", Settings());
    EXPECT_EQ(flat.Cursor(int(flat.layout->GetTags()[0].length)).x, 0.0f);
    const Laid cut(u"a<quad size=20", Settings());
    EXPECT_EQ(cut.layout->GetLineStarts().size(), 1u);
}

TEST_F(MonospaceLayout, MalformedTagsShowAsTextAndOutputsStayInside)
{
    // Unbalanced tags are laid out as characters: every unit has a glyph quad.
    const Laid shown(u"<b>x", Settings());
    EXPECT_TRUE(shown.layout->GetTags().empty());
    EXPECT_EQ(shown.layout->GetIndices(0).size(), 6u * 4u);

    // Colours, sizes and image rectangles from data, however absurd, give finite vertices and no fault.
    for (const char16_t* text : {u"<size=2147483647>A</size>", u"<size=-40>A</size>", u"<size=0>A</size>",
                                 u"<color=#12>A</color>", u"\xD800\xDFFF\x0001\r\xFFFF",
                                 u"<quad x=nan y=-inf width=INF height=NaN>A", u"<quad width=3e38 height=1e-38>A"})
    {
        const std::u16string t = text;
        const std::vector<std::uint8_t> input = EncodeTextLayoutFuzzInput(t, 0x01, 0, 0);
        EXPECT_EQ(RunTextLayoutFuzzInput(input.data(), input.size()), "");
        const std::vector<std::uint8_t> wrapped = EncodeTextLayoutFuzzInput(t, 0x07, 3, 30);
        EXPECT_EQ(RunTextLayoutFuzzInput(wrapped.data(), wrapped.size()), "");
    }
}

TEST(DynamicLayout, LargerFirstLinePushesTheTextDown)
{
    FontRuntime runtime;
    std::vector<char> data = ReadTestFile(DejaVuSansPath());
    ASSERT_FALSE(data.empty());
    Font* font = runtime.MakeDynamicFont(data, 16);
    font->m_LineSpacing = 19.0f;
    font->m_Ascent = 15.0f;
    TextLayoutSettings settings;
    settings.font = font;
    settings.extents = Vector2f(0.0f, kUnlimited);
    settings.richText = true;
    settings.pixelCorrect = true;

    const Laid plain(u"AB", settings);
    const Laid sized(u"<size=40>A</size>B", settings);
    // The first line is 40/16 of the spacing high: pushed down by 1.5 ascents.
    const float firstLineHeight = std::floor(19.0f * 40.0f / 16.0f + 0.5f);
    const float offset = std::floor((firstLineHeight / 19.0f - 1.0f) * 15.0f + 0.5f);
    ASSERT_GT(offset, 0.0f);
    const int bIndex = 17;
    EXPECT_EQ(plain.Cursor(1).y, 0.0f);
    EXPECT_EQ(sized.Cursor(bIndex).y, offset);
    EXPECT_EQ(sized.layout->GetLineHeights(), (std::vector<float>{19.0f + offset}));
    EXPECT_EQ(sized.layout->GetTextRect().height, 19.0f);
    EXPECT_TRUE(font->IsCharacterCached('A', 40, 0)) << "the sizes of tags are requested";
    EXPECT_GT(sized.Corner(9, 2).y - sized.Corner(9, 0).y, plain.Corner(0, 2).y - plain.Corner(0, 0).y);
}
