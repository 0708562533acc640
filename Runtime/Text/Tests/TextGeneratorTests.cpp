/*
 * Checks TextGenerator::Populate: where it puts characters for a given box, pivot and anchor, and
 * which font size its fit modes choose. The tests share a fixture with two fonts, a static
 * monospace one whose positions can be worked out by hand and a dynamic one that can be laid out
 * at other sizes. The fit modes are also held against WalkedFitSize, which tries one size after
 * another through the layout class directly. Some tests replace the hook for the largest texture
 * size, which limits how far sizes go.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"

#include "Runtime/Text/Fuzz/TextLayoutFuzz.h"
#include "Runtime/Text/FontEngine.h"
#include "Runtime/Text/TextGenerator.h"
#include "Runtime/Text/TextLayout.h"
#include "Runtime/Text/Tests/FontTestSupport.h"

namespace
{
const ColorRGBA8 kTextWhite(255, 255, 255, 255);

struct ScriptGenerator : ::testing::Test
{
    FontRuntime runtime;
    Font* mono = MakeMonospaceFont();
    Font* dynamic = nullptr;

    ScriptGenerator()
    {
        const std::vector<char> data = ReadTestFile(DejaVuSansPath());
        dynamic = runtime.MakeDynamicFont(data, 16);
        // Fixing the line spacing at 19 and the ascent at 15 keeps the expected heights
        // independent of the metrics in the font file.
        dynamic->m_LineSpacing = 19.0f;
        dynamic->m_Ascent = 15.0f;
    }

    // Size 0 leaves the font's own size in force, 16 for the dynamic font, which is why the tests
    // look for glyphs of sizes 15 and 17 as signs of shrinking and growing. The default pivot puts
    // the origin at the box's top-left corner, so lines run towards negative y.
    static bool Populate(TextGenerator& generator, const char* text, Font* font, int mode, int anchor,
                         Vector2f extents, Vector2f pivot = Vector2f(0.0f, 1.0f))
    {
        return generator.Populate(text, font, kTextWhite, 0, 0, false, mode, anchor, extents, pivot, false);
    }
};

// Whether the text fits the box at one size, laid out as the script generator lays it out (anchor
// 0); each layout runs in a new font frame, so glyphs of sizes walked past may go when the texture
// fills.
bool FitsAtSize(Font* font, const std::string& text, int baseSize, int size, Vector2f box, bool gated)
{
    AdvanceFontFrameCounter();
    TextLayoutSettings settings;
    settings.font = font;
    settings.fontSize = baseSize;
    settings.extents = box;
    // The base size stays as asked and the scale carries the size on trial: 8 from a base of 16 is
    // 0.5. A base size of 0 would divide by zero; the cases start at 12.
    settings.scale = float(size) / float(baseSize);
    dynamic_array<TextVertex> vertices;
    TextLayoutGenerator layout(UTF16String(text), settings, vertices);
    // Prepare runs in both cases, since Generate follows on it; only its verdict is dropped when
    // the check is not gated.
    const bool prepared = layout.Prepare();
    return (!gated || prepared) && layout.Generate();
}

// The size a fit mode settles on when it tries one size at a time (0: none fits).
int WalkedFitSize(Font* font, const std::string& text, int mode, int size, Vector2f box)
{
    const int top = int(GlyphTextureLimit());
    const bool asked = FitsAtSize(font, text, size, size, box, true);
    if (mode == kTextFitShrink || (mode == kTextFitBest && !asked))
    {
        // When the asked size fits, the loop starts on it and returns at once without a second
        // layout. Otherwise it starts one below, or at the texture limit if that is lower, since
        // larger glyphs cannot be drawn.
        for (int smaller = asked ? size : std::min(size - 1, top); smaller >= 1; --smaller)
            if (smaller == size || FitsAtSize(font, text, size, smaller, box, true))
                return smaller;
        return 0;
    }
    // Growing from a size that does not fit leaves the size as it is; it does not turn to
    // shrinking as best fit does.
    if (!asked || size >= top)
        return size;
    // Growing past the first size lays out without asking whether one line fits.
    for (int larger = size + 1; larger <= top; ++larger)
        if (!FitsAtSize(font, text, size, larger, box, false))
            return larger - 1;
    return top;
}

std::vector<Vector2f> Cursors(const TextGenerator& generator)
{
    std::vector<Vector2f> cursors;
    for (const UICharInfo& info : generator.GetCharacters())
        cursors.push_back(info.cursorPos);
    return cursors;
}
} // namespace

TEST_F(ScriptGenerator, OverflowSizesTheBoxToTheText)
{
    TextGenerator generator;
    // The 3 by 3 box is ignored: two letters of width 4 make 8, and two lines of height 10 make
    // 20. The five characters are followed by one end entry, which gives 6 characters and 6 * 4 =
    // 24 vertices.
    ASSERT_TRUE(Populate(generator, "ab\ncd", mono, kTextFitOverflow, 0, Vector2f(3.0f, 3.0f)));
    EXPECT_EQ(generator.GetExtents(), Vector2f(8.0f, 20.0f));
    EXPECT_EQ(generator.GetRectExtents(), Rectf(0.0f, 0.0f, 8.0f, 20.0f));
    EXPECT_EQ(generator.GetLineCount(), 2);
    EXPECT_EQ(generator.GetCharacterCount(), 6);
    EXPECT_EQ(generator.GetVertexCount(), 24);
    // y up, pivot at the top-left: "c" starts one line below the top.
    EXPECT_EQ(generator.GetCharacters()[3].cursorPos, Vector2f(0.0f, -10.0f));
    EXPECT_EQ(generator.GetCharacters()[0].charWidth, 4.0f);
    EXPECT_EQ(generator.GetVertices().size(), 4u * 5u + 4u);
}

TEST_F(ScriptGenerator, PivotAndAnchorPlaceTheText)
{
    TextGenerator generator;
    ASSERT_TRUE(Populate(generator, "ab", mono, kTextFitNone, 0, Vector2f(100.0f, 50.0f), Vector2f(0.5f, 0.5f)));
    EXPECT_EQ(generator.GetCharacters()[0].cursorPos, Vector2f(-50.0f, 25.0f));

    // Anchor 4 in a box lower than one line is placed as anchor 1.
    TextGenerator middle, upper;
    // Half of the slack, 5 - 10, would lift the row 2.5 above the box, so a line that does not fit
    // is kept at the top.
    ASSERT_TRUE(Populate(middle, "ab", mono, kTextFitNone, 4, Vector2f(100.0f, 5.0f)));
    ASSERT_TRUE(Populate(upper, "ab", mono, kTextFitNone, 1, Vector2f(100.0f, 5.0f)));
    EXPECT_EQ(Cursors(middle), Cursors(upper));
    EXPECT_EQ(upper.GetCharacters()[0].cursorPos, Vector2f(50.0f - 4.0f, 0.0f)) << "centred on the top row";
    // In a taller box the middle row takes half the slack.
    ASSERT_TRUE(Populate(middle, "ab", mono, kTextFitNone, 4, Vector2f(100.0f, 30.0f)));
    EXPECT_EQ(middle.GetCharacters()[0].cursorPos, Vector2f(46.0f, -(30.0f - 10.0f) * 0.5f));
}

TEST_F(ScriptGenerator, ShrinkLowersTheSizeUntilTheTextFits)
{
    TextGenerator generator;
    ASSERT_TRUE(Populate(generator, "a\nb", dynamic, kTextFitShrink, 0, Vector2f(200.0f, 19.0f)));
    ASSERT_EQ(generator.GetLineCount(), 2);
    EXPECT_LT(generator.GetLines()[0].height + generator.GetLines()[1].height, 19 + 2)
        << "both lines share the one-line box";
    EXPECT_TRUE(dynamic->IsCharacterCached('a', 15, 0)) << "smaller sizes were tried";

    // Not even size 1 fits: no result, and the counts read 0.
    EXPECT_FALSE(Populate(generator, "a\nb", dynamic, kTextFitShrink, 0, Vector2f(200.0f, 0.5f)));
    // The generator still held the two-line layout, so the zeros show that a failed call does not
    // leave the earlier result readable.
    EXPECT_FALSE(generator.IsValid());
    EXPECT_EQ(generator.GetVertexCount(), 0);
    EXPECT_EQ(generator.GetCharacterCount(), 0);
    EXPECT_EQ(generator.GetLineCount(), 0);
}

TEST_F(ScriptGenerator, FitModesSettleOnTheSizeAWalkOfOneSizeAtATimeSettlesOn)
{
    GetFontRebuildHooks().maxTextureSize = [] { return 2048; };
    const std::string paragraph = "the quick brown fox jumps over the lazy dog";
    struct Case
    {
        const char* name;
        std::string text;
        int mode, size;
        Vector2f box;
    };
    const Case cases[] = {
        {"two lines into one line's height", "a\nb", kTextFitShrink, 16, Vector2f(200.0f, 19.0f)},
        {"a wrapped paragraph from far above", paragraph, kTextFitShrink, 90, Vector2f(150.0f, 60.0f)},
        {"a word broken at a narrow width", "abcdefgh", kTextFitShrink, 60, Vector2f(40.0f, 30.0f)},
        {"the asked size fits", "ab", kTextFitShrink, 16, Vector2f(300.0f, 80.0f)},
        {"nothing fits", "a\nb", kTextFitShrink, 16, Vector2f(200.0f, 0.5f)},
        {"best fit growing", "ab", kTextFitBest, 16, Vector2f(300.0f, 80.0f)},
        {"best fit shrinking", paragraph, kTextFitBest, 40, Vector2f(120.0f, 50.0f)},
        {"growing until the words wrap too far", "a a", kTextFitGrow, 16, Vector2f(60.0f, 60.0f)},
        {"growing one line to the box's width", "abc", kTextFitGrow, 12, Vector2f(400.0f, 30.0f)},
        {"growing from a size that does not fit", "a", kTextFitGrow, 16, Vector2f(200.0f, 5.0f)},
    };
    for (const Case& c : cases)
    {
        const int walked = WalkedFitSize(dynamic, c.text, c.mode, c.size, c.box);
        TextGenerator generator;
        EXPECT_EQ(generator.Populate(c.text, dynamic, kTextWhite, c.size, 0, false, c.mode, 0, c.box,
                                     Vector2f(0.0f, 1.0f), false),
                  walked != 0)
            << c.name;
        EXPECT_EQ(generator.GetFittedSize(), walked) << c.name;
        if (walked == 0 || walked == c.size)
            continue;
        // A second generator is asked for the settled size outright, with no fit mode. Equal
        // cursors mean that scaling down or up from the asked size leaves no trace in the
        // positions.
        TextGenerator atSize;
        ASSERT_TRUE(atSize.Populate(c.text, dynamic, kTextWhite, walked, 0, false, kTextFitNone, 0, c.box,
                                    Vector2f(0.0f, 1.0f), false));
        EXPECT_EQ(Cursors(generator), Cursors(atSize)) << c.name << ": the result is the layout at that size";
    }
}

TEST_F(ScriptGenerator, GrowTriesOnceWhenTheRequestedSizeDoesNotFit)
{
    TextGenerator generator;
    ASSERT_TRUE(Populate(generator, "a", dynamic, kTextFitGrow, 0, Vector2f(200.0f, 5.0f)));
    EXPECT_EQ(generator.GetVertexCount(), 0) << "not even one line fits: an empty result";
    EXPECT_EQ(generator.GetLineCount(), 0);
    // The fixture makes a new font for each test, so a glyph of size 17 could only come from the
    // call above.
    EXPECT_FALSE(dynamic->IsCharacterCached('a', 17, 0)) << "no larger size was tried";

    // Words wrap at the width, so growing ends when the wrapped lines pass the height.
    ASSERT_TRUE(Populate(generator, "a a", dynamic, kTextFitGrow, 0, Vector2f(60.0f, 60.0f)));
    EXPECT_TRUE(dynamic->IsCharacterCached('a', 17, 0));
    EXPECT_GE(generator.GetLineCount(), 1);
}

TEST_F(ScriptGenerator, GrowStopsAtTheGlyphTextureSize)
{
    // An empty text always fits; growing would never end without the limit.
    GetFontRebuildHooks().maxTextureSize = [] { return 64; };
    TextGenerator generator;
    ASSERT_TRUE(Populate(generator, "", dynamic, kTextFitBest, 0, Vector2f(1.0e6f, 1.0e6f)));
    // At size 64 the line spacing grows to 19 * 64 / 16 = 76, four times the base, and the height
    // adds the ascent's growth, (4 - 1) * 15 = 45, for 121 in all.
    const float line = 19.0f * 64.0f / 16.0f;
    EXPECT_EQ(generator.GetLines()[0].height, int(line + (line / 19.0f - 1.0f) * 15.0f));
}

TEST_F(ScriptGenerator, ShrinkingFromSizesAtTheEndsOfTheIntRangeEnds)
{
    GetFontRebuildHooks().maxTextureSize = [] { return 64; };
    // The smallest int has no number below it, so stepping down from it would overflow; the
    // largest would take some two billion single steps to come down to 64.
    constexpr int kLargest = std::numeric_limits<int>::max(), kSmallest = std::numeric_limits<int>::min();
    // A box no line fits, not even one of negative height.
    const Vector2f noRoom(200.0f, -std::numeric_limits<float>::max());
    struct Case
    {
        int fontSize;
        int mode;
        Vector2f box;
        bool populated;
    };
    const Case cases[] = {
        {kLargest, kTextFitShrink, Vector2f(200.0f, 40.0f), true},
        {kLargest, kTextFitBest, Vector2f(200.0f, 40.0f), true},
        {kSmallest, kTextFitShrink, noRoom, false},
        {kSmallest, kTextFitBest, noRoom, false},
    };
    LogCapture quiet;
    for (const Case& c : cases)
    {
        TextGenerator generator;
        EXPECT_EQ(generator.Populate("a", dynamic, kTextWhite, c.fontSize, 0, false, c.mode, 0, c.box,
                                     Vector2f(0.0f, 1.0f), false),
                  c.populated)
            << c.fontSize << " in mode " << c.mode;
        if (!c.populated)
            continue;
        // The shrinking went on from the glyph texture's size, the largest that draws.
        TextGenerator fromLargest;
        // Asking for 64, the limit set above, has to give the same layout as asking for the
        // largest int. Entry 1 in the cursor check is the end entry after the single letter, so it
        // compares the letter's width as well.
        ASSERT_TRUE(fromLargest.Populate("a", dynamic, kTextWhite, 64, 0, false, c.mode, 0, c.box,
                                         Vector2f(0.0f, 1.0f), false));
        EXPECT_EQ(generator.GetLines()[0].height, fromLargest.GetLines()[0].height);
        EXPECT_EQ(generator.GetCharacters()[1].cursorPos, fromLargest.GetCharacters()[1].cursorPos);
        EXPECT_FALSE(dynamic->IsCharacterCached('a', 65, 0));
    }
}

TEST_F(ScriptGenerator, ABoxOrPivotThatIsNoFiniteNumberPlacesNoText)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Vector2f box(100.0f, 100.0f), pivot(0.5f, 0.5f);
    struct Case
    {
        int mode;
        Vector2f extents, pivot;
        bool populated;
    };
    // Overflow mode takes the box from the text, so the last case gets by with a box of NaN and
    // infinity. The case before it shows that the pivot has to be finite even then.
    const Case cases[] = {
        {kTextFitNone, Vector2f(nan, 100.0f), pivot, false},   {kTextFitNone, Vector2f(100.0f, inf), pivot, false},
        {kTextFitShrink, Vector2f(-inf, nan), pivot, false},   {kTextFitNone, box, Vector2f(nan, 0.0f), false},
        {kTextFitOverflow, box, Vector2f(0.0f, inf), false},   {kTextFitOverflow, Vector2f(nan, inf), pivot, true},
    };
    for (const Case& c : cases)
    {
        TextGenerator generator;
        EXPECT_EQ(Populate(generator, "ab\ncd", mono, c.mode, 4, c.extents, c.pivot), c.populated) << c.mode;
        EXPECT_EQ(generator.IsValid(), c.populated);
        for (const TextVertex& vertex : generator.GetVertices())
            ASSERT_TRUE(IsFinite(vertex.position)) << c.mode;
        for (const UICharInfo& info : generator.GetCharacters())
            ASSERT_TRUE(IsFinite(info.cursorPos)) << c.mode;
    }
}

TEST_F(ScriptGenerator, FitModesOfStaticFontsActAsNone)
{
    // Two words need 5 * 4 = 20, more than the width of 14, so the text wraps and runs past the
    // height of 12. A fit mode that worked on this font would have something to change.
    for (int mode : {kTextFitShrink, kTextFitGrow, kTextFitBest})
    {
        TextGenerator fitted, plain;
        ASSERT_TRUE(Populate(fitted, "aa bb cc", mono, mode, 0, Vector2f(14.0f, 12.0f))) << mode;
        ASSERT_TRUE(Populate(plain, "aa bb cc", mono, kTextFitNone, 0, Vector2f(14.0f, 12.0f)));
        EXPECT_EQ(Cursors(fitted), Cursors(plain)) << mode;
        EXPECT_EQ(fitted.GetVertexCount(), plain.GetVertexCount()) << mode;
    }
    TextGenerator none;
    EXPECT_FALSE(Populate(none, "text", nullptr, kTextFitNone, 0, Vector2f(10.0f, 10.0f)));
    EXPECT_EQ(none.GetCharacterCount(), 0);

    // Malformed UTF-8 and long multi-byte texts stay inside their arrays.
    TextGenerator bytes;
    // 0xC3 lacks its second byte, 0xE2 0x82 lacks the third, and 0xFF is never valid in UTF-8. The
    // last four bytes are a valid character outside the 16-bit range, which takes two UTF-16
    // units.
    const std::string broken = "a\xC3\x28\xE2\x82\xFF<b>\xF0\x9F\x98\x80";
    ASSERT_TRUE(bytes.Populate(broken, mono, kTextWhite, 0, 0, true, kTextFitNone, 0, Vector2f(50.0f, 50.0f),
                               Vector2f(0.0f, 1.0f), false));
    EXPECT_LE(std::size_t(bytes.GetVertexCount()), bytes.GetVertices().size());
    std::string wide;
    for (int i = 0; i < 9000; ++i)
        wide += "\xD0\x96"; // Cyrillic Zhe, two bytes each
    ASSERT_TRUE(bytes.Populate(wide, mono, kTextWhite, 0, 0, false, kTextFitOverflow, 0, Vector2f(1.0f, 1.0f),
                               Vector2f(0.0f, 1.0f), false));
    // The text is 18000 bytes but 9000 characters, and the count follows the characters: 36004.
    // The array is longer, 65532 entries, yet shorter than the 72004 that four for each byte would
    // give.
    EXPECT_EQ(bytes.GetVertexCount(), 4 * 9000 + 4);
    EXPECT_EQ(bytes.GetVertices().size(), 4u * 16382u + 4u);
}
