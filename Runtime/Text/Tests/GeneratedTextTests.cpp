/*
 * Tests the cache that keeps laid-out texts with their meshes: which settings share an entry, when
 * an entry is dropped, what its mesh and cursor queries hold, and how it copes with damaged or
 * destroyed fonts. The TextCache fixture replaces the frame count by gFrame, which tests move by
 * hand, and its Get fills in the settings a test does not care about. Drawing stamps an entry with
 * the current frame, and ReleaseUnusedGeneratedTexts compares that stamp with the count. The cache
 * is global, so the fixture empties it at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Player/BuiltinResources.h"
#include "Runtime/Text/BuiltinFont.h"
#include "Runtime/Text/Fuzz/TextLayoutFuzz.h"
#include "Runtime/Text/GeneratedText.h"
#include "Runtime/Text/TextGenerator.h"
#include "Runtime/Text/TextLayout.h"
#include "Runtime/Text/Tests/FontTestSupport.h"

namespace
{
int gFrame = 0;
const ColorRGBA8 kOpaqueWhite(255, 255, 255, 255);

// The order of the members matters: the runtime is built before the font is made in it. The
// destructor's body runs before either member goes, so cached texts are released while their
// objects can still be found.
struct TextCache : ::testing::Test
{
    FontRuntime runtime;
    Font* font = MakeMonospaceFont();

    TextCache()
    {
        // The counter is a global that tests change, so each test starts it again from 0.
        gFrame = 0;
        SetTextFrameCountSourceForTests([] { return gFrame; });
    }
    ~TextCache() override
    {
        ReleaseAllGeneratedTexts();
        SetTextFrameCountSourceForTests(nullptr);
    }

    // A null font stands for the fixture's font here, so the built-in font cannot be asked for
    // through this helper; the default-font test calls GetGeneratedText itself.
    GeneratedText& Get(const char* text, ColorRGBA8 color = kOpaqueWhite, int anchor = 0, int alignment = 0,
                       float width = 0.0f, Font* which = nullptr, int fontSize = 0)
    {
        return GetGeneratedText(UTF16String(text), which != nullptr ? which : font, anchor, alignment, width, 4.0f,
                                1.0f, true, false, color, fontSize, 0);
    }
    void Draw(GeneratedText& entry) { entry.Render(ChannelBinding()); }
    // One frame of the player loop: the frame count moves, then unused texts are let go.
    void NextFrame()
    {
        ++gFrame;
        ReleaseUnusedGeneratedTexts();
    }
};
} // namespace

TEST_F(TextCache, SameSettingsShareAnEntryAndAnyKeyChangeMakesAnother)
{
    GeneratedText& first = Get("hello");
    EXPECT_EQ(&Get("hello"), &first);
    EXPECT_EQ(GetGeneratedTextCount(), 1);
    EXPECT_NE(&Get("hello", ColorRGBA8(255, 0, 0, 255)), &first);
    EXPECT_NE(&Get("hellO"), &first);
    EXPECT_NE(&Get("hello", kOpaqueWhite, 0, 0, 30.0f), &first);
    // The four are the plain text, the red one, the one with a capital O and the one with width
    // 30.
    EXPECT_EQ(GetGeneratedTextCount(), 4);

    // Alignment 3 takes the anchor's column; anchor 9 matches whatever anchor an entry has.
    GeneratedText& right = Get("x", kOpaqueWhite, 5, 3);
    // Anchors count row by row in threes, so anchor 5 is column 5 % 3 = 2, and that is the
    // alignment stored.
    EXPECT_EQ(right.alignment, 2);
    // The key holds the resolved alignment, so asking for 2 outright finds the entry made with 3.
    EXPECT_EQ(&Get("x", kOpaqueWhite, 5, 2), &right);
    // Anchor 2 has the same column but lies in another row, so the whole anchor is part of the
    // key.
    EXPECT_NE(&Get("x", kOpaqueWhite, 2, 2), &right);
    // Two entries for this text exist by now, both with alignment 2. The request says alignment 0
    // and still gets the older one, so anchor 9 sets the alignment aside too.
    EXPECT_EQ(&Get("x", kOpaqueWhite, 9, 0), &right);
    GeneratedText& stored = Get("only anchor nine", kOpaqueWhite, 9, 1);
    // With nothing to match, a new entry is made, and it stores anchor 0 in place of 9.
    EXPECT_EQ(stored.anchor, 0);
}

TEST_F(TextCache, SettingsThatAreNoNumberStillShareTheirEntry)
{
    // NaN is unequal to itself, so a key compared with plain == would never be found again: three
    // passes with two settings would leave six entries instead of two.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < 3; ++i)
    {
        GetGeneratedText(UTF16String("same"), font, 0, 0, nan, 4.0f, 1.0f, true, false, kOpaqueWhite, 0, 0);
        GetGeneratedText(UTF16String("same"), font, 0, 0, 0.0f, nan, nan, true, false, kOpaqueWhite, 0, 0);
    }
    EXPECT_EQ(GetGeneratedTextCount(), 2);
}

// Scripts can lay out thousands of distinct texts in one frame: a lookup compares the entries of its
// own key, not every entry of the cache.
TEST_F(TextCache, ALookupComparesOnlyTheEntriesOfItsOwnKey)
{
    // The addresses kept below are compared after thousands of insertions, so entries must not
    // move as the cache grows.
    constexpr int kTexts = 3000;
    std::vector<GeneratedText*> made;
    for (int i = 0; i < kTexts; ++i)
        made.push_back(&Get(std::to_string(i).c_str()));
    ASSERT_EQ(GetGeneratedTextCount(), kTexts);
    // Read after the filling loop, so that only the second round of lookups is counted.
    const std::uint64_t before = GetGeneratedTextKeyComparisonsForTests();
    for (int i = 0; i < kTexts; ++i)
        ASSERT_EQ(&Get(std::to_string(i).c_str()), made[std::size_t(i)]) << i;
    // Two comparisons per lookup leave room for some keys that share a hash. Scanning the cache
    // would take about 1500 per lookup, some 4.5 million in all against the 6000 allowed.
    EXPECT_LE(GetGeneratedTextKeyComparisonsForTests() - before, std::uint64_t(2 * kTexts));
    EXPECT_EQ(GetGeneratedTextCount(), kTexts);

    // Keys that compare equal as numbers share their entry: a width of -0 is the width 0.
    GeneratedText& unwrapped = Get("7", kOpaqueWhite, 0, 0, -0.0f);
    // 0 and -0 compare equal but differ in their bits, so a hash over the raw bits would miss the
    // entry made with width 0.
    EXPECT_EQ(&unwrapped, made[7]);
    // Entries released in between leave the others found.
    for (GeneratedText* entry : made)
        entry->lastUsedFrame = 0;
    // The stamps of 0 are now ten frames old. Only number 42 is drawn, which moves its stamp to 10
    // and saves it.
    gFrame = 10;
    Draw(*made[42]);
    ReleaseUnusedGeneratedTexts();
    ASSERT_EQ(GetGeneratedTextCount(), 1);
    EXPECT_EQ(&Get("42"), made[42]);
    EXPECT_EQ(GetGeneratedTextCount(), 1);
}

TEST_F(TextCache, EntriesLiveWhileDrawnAndGoSixFramesAfterTheirLastUse)
{
    // Both texts are drawn at frame 10. The loop ends at frame 15, where the text drawn once has
    // an age of 5 and stays; the next frame makes it 6 and drops it.
    gFrame = 10;
    GeneratedText& drawn = Get("every frame");
    GeneratedText& once = Get("once");
    Draw(drawn);
    Draw(once);
    for (int f = 0; f < 5; ++f)
    {
        NextFrame();
        Draw(Get("every frame"));
    }
    EXPECT_EQ(GetGeneratedTextCount(), 2) << "five frames after its draw the text is kept";
    NextFrame();
    Draw(Get("every frame"));
    EXPECT_EQ(GetGeneratedTextCount(), 1);
    // The address is the same as at the start, so the text was kept and not laid out anew.
    EXPECT_EQ(&Get("every frame"), &drawn);

    // A rectangle query only: last used at frame 0, gone once the frame count passes 5.
    ReleaseAllGeneratedTexts();
    gFrame = 0;
    GeneratedText& queried = Get("queried");
    queried.lastUsedFrame = 0;
    gFrame = 5;
    ReleaseUnusedGeneratedTexts();
    EXPECT_EQ(GetGeneratedTextCount(), 1);
    gFrame = 6;
    ReleaseUnusedGeneratedTexts();
    EXPECT_EQ(GetGeneratedTextCount(), 0);
}

TEST_F(TextCache, MeshHoldsTheLayoutAndDrawsOnTheDevice)
{
    GeneratedText& entry = Get("ab\n<material=1>c</material>", ColorRGBA8(10, 20, 30, 40));
    Mesh* mesh = entry.GetMesh();
    ASSERT_NE(mesh, nullptr);
    // The source has 3 characters up to the line break, 12 in the opening tag, the c, and 11 in
    // the closing tag.
    const int length = 27;
    // Vertices are reserved for each source character, tags and line break included, plus one more
    // quad: 4 * 27 + 4 = 112.
    EXPECT_EQ(mesh->GetVertexCount(), std::uint32_t(4 * length + 4));
    EXPECT_EQ(mesh->GetSubMeshCount(), 2u);
    // Only visible glyphs get indices, six each: a and b make 12 in the first submesh, and c makes
    // 6 in the submesh of material 1.
    EXPECT_EQ(mesh->GetSubMesh(0).indexCount, 12u);
    EXPECT_EQ(mesh->GetSubMesh(1).indexCount, 6u);
    EXPECT_EQ(mesh->GetHideFlags(), 13);
    EXPECT_EQ(entry.rect, Rectf(0.0f, 0.0f, 8.0f, 20.0f));
    // There is one cursor position in front of each character and one behind the last.
    EXPECT_EQ(entry.cursorPositions.size(), std::size_t(length + 1));
    EXPECT_EQ(mesh->GetBounds().GetMax(), Vector3f(8.0f, 20.0f, 0.0f));

    RecordingDynamicVBO& vbo = runtime.textures.device.GetRecordingDynamicVBO();
    gFrame = 3;
    Draw(entry);
    EXPECT_EQ(vbo.drawCount, 1);
    EXPECT_EQ(vbo.GetLastVertexCount(), std::uint32_t(4 * length + 4));
    EXPECT_EQ(vbo.GetLastIndexCount(), 18u);
    EXPECT_EQ(entry.lastUsedFrame, 3);
    // Stops the test before the copy below could read from a draw that recorded too little.
    ASSERT_GE(vbo.lastVertices.size(), 24u);
    TextVertex first;
    std::memcpy(&first, vbo.lastVertices.data(), sizeof first);
    EXPECT_EQ(first.color.GetUInt32(), ColorRGBA8(10, 20, 30, 40).GetUInt32());
    EXPECT_EQ(first.position, Vector3f(0.0f, 0.0f, 0.0f));
}

TEST_F(TextCache, AnchorsAndCursorQueries)
{
    GeneratedText& entry = Get("ab\ncd");
    const Rectf box(100.0f, 50.0f, 40.0f, 60.0f);
    const struct
    {
        // The text block is 8 by 20. Across, only the box counts: the middle column is 100 + 40 /
        // 2 = 120. Down, the height of the text is taken off first: the middle row is 50 + (60 -
        // 20) / 2 = 70 and the bottom row 50 + 40 = 90. A value outside the nine anchors gives no
        // offset.
        int anchor;
        Vector2f offset;
    } rows[] = {{0, {100.0f, 50.0f}},  {1, {120.0f, 50.0f}}, {2, {140.0f, 50.0f}},
                {4, {120.0f, 70.0f}},  {8, {140.0f, 90.0f}}, {12, {0.0f, 0.0f}}};
    for (const auto& row : rows)
    {
        entry.anchor = row.anchor;
        EXPECT_EQ(entry.GetAnchorOffset(box), row.offset) << row.anchor;
    }
    // The loop wrote to a field of the cache key, so the anchor is put back before the queries
    // that expect the top left corner.
    entry.anchor = 0;
    // Index 4 is the d, since the line break is index 2: one glyph in, x is 100 + 4, and one line
    // down, y is 50 + 10.
    EXPECT_EQ(entry.GetCursorPosition(box, 4), Vector2f(104.0f, 60.0f));
    EXPECT_EQ(entry.GetCursorPosition(box, 99), Vector2f(108.0f, 60.0f)) << "clamped to the text length";
    EXPECT_EQ(entry.GetCursorPosition(box, -3), Vector2f(100.0f, 50.0f));

    // Left of the second line's first character: that character; right of the end: the last index.
    EXPECT_EQ(entry.GetCursorIndexAtPosition(box, Vector2f(90.0f, 65.0f)), 3);
    EXPECT_EQ(entry.GetCursorIndexAtPosition(box, Vector2f(500.0f, 65.0f)), 5);
    // This point is 5 units into the first line, inside the b that spans 4 to 8.
    EXPECT_EQ(entry.GetCursorIndexAtPosition(box, Vector2f(105.0f, 55.0f)), 1);
    EXPECT_EQ(entry.GetCursorIndexAtPosition(box, Vector2f(-500.0f, -500.0f)), 0);
}

TEST_F(TextCache, StaticFontOverridesWarnOncePerNewEntry)
{
    LogCapture log;
    GeneratedText& entry = Get("sized", kOpaqueWhite, 0, 0, 0.0f, font, 20);
    EXPECT_EQ(log.CountContaining("Font size and style overrides are only supported for dynamic fonts."), 1);
    // The size of 20 is replaced by 0 in the entry, yet asking for 20 again below finds it without
    // a second warning.
    EXPECT_EQ(entry.fontSize, 0);
    EXPECT_EQ(entry.rect.height, 10.0f) << "laid out at the font's own size";
    EXPECT_EQ(&Get("sized", kOpaqueWhite, 0, 0, 0.0f, font, 20), &entry);
    EXPECT_EQ(log.CountContaining("Font size and style overrides"), 1);
    Get("other", kOpaqueWhite, 0, 0, 0.0f, font, 20);
    EXPECT_EQ(log.CountContaining("Font size and style overrides"), 2);
}

TEST_F(TextCache, ReleaseAllEmptiesAndLetsDestroyedMeshesAndFontsGo)
{
    GeneratedText& entry = Get("gone");
    // The ID is copied first, because the reference to the entry is dead after the release.
    const std::int32_t meshID = entry.meshInstanceID;
    ReleaseAllGeneratedTexts();
    EXPECT_EQ(GetGeneratedTextCount(), 0);
    EXPECT_EQ(FindObjectByInstanceID(meshID), nullptr);

    // An entry whose mesh and font were destroyed under it (engine shut-down order) frees cleanly.
    GeneratedText& orphan = Get("orphan");
    // Takes the mesh away behind the entry's back, so drawing and releasing below have to manage
    // without it.
    DeleteObject(orphan.GetMesh());
    EXPECT_EQ(orphan.GetFont(), font);
    DeleteObject(font);
    font = nullptr;
    LogCapture quiet;
    EXPECT_EQ(orphan.GetFont(), nullptr) << "no default font without the built-in resources";
    orphan.Render(ChannelBinding());
    ReleaseAllGeneratedTexts();
    EXPECT_EQ(GetGeneratedTextCount(), 0);
}

TEST_F(TextCache, DamagedFontValuesThatAreNoFiniteNumberGiveNoVertices)
{
    // The stored kerning of the pair (A, V) and the line spacing, as damaged data may hold them.
    struct Case
    {
        const char* name;
        void (*damage)(Font& font);
        const char* text;
    };
    // Each text is chosen so that its damaged value is used: AVA contains the kerned pair, and the
    // line spacing matters only with a second line.
    const Case cases[] = {
        {"kerning", [](Font& f) { f.m_KerningValues[KerningPair{'A', 'V'}] = std::nanf(""); }, "AVA"},
        {"line spacing", [](Font& f) { f.m_LineSpacing = std::numeric_limits<float>::infinity(); }, "A\nV"},
    };
    for (const Case& c : cases)
    {
        Font* damaged = MakeMonospaceFont();
        c.damage(*damaged);
        const GeneratedText& entry = Get(c.text, kOpaqueWhite, 0, 0, 0.0f, damaged);
        EXPECT_EQ(entry.GetMesh()->GetVertexCount(), 0u) << c.name;
        EXPECT_EQ(entry.GetMesh()->GetIndexCount(), 0u) << c.name;
        EXPECT_TRUE(entry.rect == Rectf()) << c.name;
        EXPECT_TRUE(IsFinite(entry.GetMesh()->GetBounds().m_Center)) << c.name;
        // Even the position behind the last character is missing, unlike in a valid layout, which
        // has one more than the text length.
        EXPECT_TRUE(entry.cursorPositions.empty()) << c.name;
        // The generator is a separate way into the layout and reports the same damage by returning
        // false.
        TextGenerator generator;
        EXPECT_FALSE(generator.Populate(c.text, damaged, kOpaqueWhite, 0, 0, false, kTextFitNone, 0,
                                        Vector2f(100.0f, 100.0f), Vector2f(0.0f, 1.0f), false))
            << c.name;
    }
}

TEST(TextCacheDefaultFont, NullFontUsesTheBuiltinFont)
{
    // Without the fixture, this test has to set up and take down the cache, the resources and the
    // runtime itself.
    FontRuntime runtime;
    CreateBuiltinResourceManager();
    RegisterBuiltinResources();
    GeneratedText& entry = GetGeneratedText(UTF16String("Default"), nullptr, 0, 0, 0.0f, 4.0f, 1.0f, false, false,
                                            kOpaqueWhite, 0, 0);
    Font* builtin = GetDefaultTextFont();
    ASSERT_NE(builtin, nullptr) << "fonts-liberation2 is installed by the dependency script";
    EXPECT_EQ(entry.GetFont(), builtin);
    // Metrics depend on the installed font, so only a width above zero is expected.
    EXPECT_GT(entry.rect.width, 0.0f);
    EXPECT_TRUE(builtin->IsCharacterCached('D', 0, 0));
    // Texts go before the resource manager, as the entry still refers to the built-in font.
    ReleaseAllGeneratedTexts();
    DestroyBuiltinResourceManager();
}

// A process that ends without the engine's shut-down (a tool, a test run) still has texts cached;
// its exit must not tear their meshes down after the object registry is gone.
TEST_F(TextCache, AProcessEndingWithTextsCachedExitsCleanly)
{
    // In this style the child process runs the test binary again from its start, instead of going
    // on from a fork of the running one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit runs the destructors of static objects but not those of locals or of the fixture,
    // so the text is still cached when the static objects go. A crash there would end the child
    // with something other than exit code 0.
    EXPECT_EXIT(
        {
            Get("bye");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
