// Immediate-mode GUI styles over the monospace test font (4 pixels a character, 10 a line) on a
// recording device: content placement, state selection, sizes, cursor positions and indices, and
// what a draw issues.
#include "Runtime/Text/Tests/GUITestSupport.h"

#include "Runtime/IMGUI/IMGUIManager.h"
#include "Runtime/Text/GUIStyle.h"
#include "Runtime/Serialization/ProxyTransfer.h"
#include "Runtime/Textures/Classes/BuiltinTextures.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Mirrors the byte layout of the recorded vertices: three floats, a four-byte colour and two
// floats, 24 bytes with no padding. LastVertices copies raw bytes into it, so reordering or adding
// a field garbles every position and colour read back.
struct GridVertex
{
    float x, y, z;
    ColorRGBA8 color;
    float u, v;
};

std::vector<GridVertex> LastVertices(RecordingGfxDevice& device)
{
    const std::vector<UInt8>& bytes = device.GetRecordingDynamicVBO().lastVertices;
    // The division drops an incomplete trailing vertex, so the copy below never reads past the
    // recorded bytes.
    std::vector<GridVertex> vertices(bytes.size() / sizeof(GridVertex));
    // An empty vector may hand out a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (!vertices.empty())
        std::memcpy(vertices.data(), bytes.data(), vertices.size() * sizeof(GridVertex));
    return vertices;
}

// The rect of the last one-quad texture draw (screen space, y down).
Rectf LastQuad(RecordingGfxDevice& device)
{
    const std::vector<GridVertex> v = LastVertices(device);
    // A last draw that isn't one quad, such as a text of several glyphs, yields this rect of
    // negative size. It equals none of the expected rects, so the caller's comparison fails
    // instead of reading missing vertices.
    if (v.size() != 4)
        return Rectf(-1.0f, -1.0f, -1.0f, -1.0f);
    // Vertex 0 is the bottom left corner, 1 the bottom right and 2 lies on the top edge. With y
    // running down, the top is v[2].y and the height is the bottom minus the top.
    return Rectf(v[0].x, v[2].y, v[1].x - v[0].x, v[0].y - v[2].y);
}

// Takes UTF-8 bytes, so escapes such as \xC3\xA9 make one character. Image and tooltip stay at
// their defaults until a test sets them.
GUIContent Text(const char* text)
{
    GUIContent content;
    content.text = UTF16String(text);
    return content;
}

// The floats of every SetViewMatrix call the device recorded.
std::vector<std::vector<float>> ViewMatrices(RecordingGfxDevice& device)
{
    std::vector<std::vector<float>> out;
    for (const RecordedGfxCall& call : device.Calls())
    {
        if (std::string(call.name) != "SetViewMatrix")
            continue;
        std::vector<float> values;
        const char* p = call.arguments.c_str();
        // Skips whatever is printed before the bracket. Without a bracket the scan ends at the
        // terminator and the call contributes an empty list.
        while (*p != '\0' && *p != '[')
            ++p;
        while (*p != '\0' && *p != ']')
        {
            char* end = nullptr;
            // p stands on the opening bracket or on the separator after the previous number, so
            // parsing starts one character later. For "[1, 2]" the first pass reads 1 and stops at
            // the comma, the second reads 2 and stops at the closing bracket.
            const float v = std::strtof(p + 1, &end);
            // No number was consumed, so p would not advance; leaving here prevents an endless
            // loop.
            if (end == p + 1)
                break;
            values.push_back(v);
            p = end;
        }
        // Pushed even when empty, so the list has one entry per SetViewMatrix call, in call order,
        // and front() and back() are the first and last calls.
        out.push_back(values);
    }
    return out;
}

// Holds the clip rects in the order they were set. It lives at namespace level because the hook
// below captures nothing, so it outlasts a test and must be cleared in SetUp.
std::vector<Rectf> g_ClipRects;
const GUIStyleClipHooks kRecordingClip = {[](const Rectf& r) { g_ClipRects.push_back(r); }, nullptr, nullptr};
} // namespace

// Google Test builds a new fixture object for each test, but the style resources, clip hooks and
// built-in textures are global. SetUp and TearDown therefore reset them so that one test's fonts,
// hooks or clip rects don't leak into the next.
class GUIStyleTest : public GUITest
{
protected:
    void SetUp() override
    {
        // The base fixture comes up first here and goes down last in TearDown, so the style
        // resources are reset while its environment still exists.
        GUITest::SetUp();
        ResetGUIStyleResources();
        g_ClipRects.clear();
        SetGUIStyleClipHooks(&kRecordingClip);
    }
    void TearDown() override
    {
        SetGUIStyleClipHooks(nullptr);
        ResetGUIStyleResources();
        // The tests' objects go with the fixture: the built-in textures' references must not outlive them.
        ResetBuiltinTextures();
        GUITest::TearDown();
    }

    // Makes a new texture on each call and stores its instance ID rather than a pointer. The text
    // colour keeps its default, so a state made here differs from a default one just by having a
    // background.
    GUIStyleState WithBackground(int w = 8, int h = 8) const
    {
        GUIStyleState s;
        s.background = PPtr<Texture2D>(MakeTexture(w, h)->GetInstanceID());
        return s;
    }

    IMGUIState state;
};

TEST(GUIStyleLayout, ContentRectsPlaceShrinkAndAlign)
{
    struct Case
    {
        const char* what;
        Rectf cr;
        Vector2f image, text;
        // Alignment codes run row by row from 0, upper left, to 8, lower right: 2 is upper right
        // and 4 the centre.
        int position, alignment;
        Vector2f offset;
        Rectf imageRect, textRect;
    };
    // Worked values: with the image left, the text starts one pixel after it (10 + 16 + 1 = 27)
    // and the image is centred on the text line (20 + (10 - 8) / 2 = 21). A 40x20 image in a
    // height of 10 is halved to 20x10. Centred text gets x = (100 - 30) / 2 + 2 = 37 and y = (40 -
    // 10) / 2 + 3 = 18. With the image above there is no gap, and the narrower image is centred
    // over the text: (40 - 20) / 2 = 10.
    const Case cases[] = {
        {"image left, both fit, upper left", {10, 20, 100, 40}, {16, 8}, {30, 10}, kImageLeft, 0, {0, 0},
         {10, 21, 16, 8}, {27, 20, 30, 10}},
        {"image left shrinks uniformly to the height", {0, 0, 200, 10}, {40, 20}, {30, 10}, kImageLeft, 0, {0, 0},
         {0, 0, 20, 10}, {21, 0, 30, 10}},
        {"image left never grows", {0, 0, 200, 100}, {4, 4}, {0, 0}, kImageLeft, 0, {0, 0}, {0, 0, 4, 4}, {}},
        {"centred with an offset", {0, 0, 100, 40}, {0, 0}, {30, 10}, kTextOnly, 4, {2, 3}, {}, {37, 18, 30, 10}},
        {"lower right", {0, 0, 100, 40}, {0, 0}, {30, 10}, kTextOnly, 8, {0, 0}, {}, {70, 30, 30, 10}},
        {"image above, centred across", {0, 0, 100, 100}, {20, 20}, {40, 10}, kImageAbove, 0, {0, 0},
         {10, 0, 20, 20}, {0, 20, 40, 10}},
        {"image only shrinks to fit", {0, 0, 10, 100}, {20, 40}, {0, 0}, kImageOnly, 0, {0, 0}, {0, 0, 10, 20}, {}},
        {"image only never grows", {0, 0, 100, 100}, {20, 40}, {0, 0}, kImageOnly, 4, {0, 0}, {40, 30, 20, 40},
         {}},
        {"text only ignores an image", {0, 0, 100, 40}, {20, 20}, {30, 10}, kTextOnly, 0, {0, 0}, {}, {0, 0, 30, 10}},
    };
    for (const Case& c : cases)
    {
        const GUIContentRects r = CalcContentRects(c.cr, c.image, c.text, c.position, c.alignment, c.offset);
        EXPECT_EQ(r.image, c.imageRect) << c.what << ": image " << r.image.x << "," << r.image.y << " "
                                        << r.image.width << "x" << r.image.height;
        EXPECT_EQ(r.text, c.textRect) << c.what << ": text " << r.text.x << "," << r.text.y << " " << r.text.width
                                      << "x" << r.text.height;
    }
}

TEST(GUIStyleLayout, ZeroSizedImagesAndRectsGiveNoNaN)
{
    // Fitting a zero-sized image into a zero-sized rect invites 0 / 0. NaN compares unequal to
    // everything, so the two equality checks below would also catch one.
    const GUIContentRects r =
        CalcContentRects(Rectf(0, 0, 0, 0), Vector2f(0, 0), Vector2f(0, 0), kImageLeft, 4, Vector2f(0, 0));
    EXPECT_EQ(r.image, Rectf());
    EXPECT_EQ(r.text, Rectf());
    // Here the image has a size but the rect has none, so the scale is 0 / 16 and the image must
    // collapse to width 0 while its centred position stays a number.
    const GUIContentRects tiny =
        CalcContentRects(Rectf(0, 0, 0, 0), Vector2f(16, 16), Vector2f(0, 0), kImageOnly, 4, Vector2f(0, 0));
    EXPECT_EQ(tiny.image.width, 0.0f);
    EXPECT_FALSE(std::isnan(tiny.image.x));
}

TEST(GUIStyleLayout, OffsetSidesPastTheIntRangeSaturateInsteadOfWrapping)
{
    // Adding sides near these limits as plain ints would be signed overflow, which is undefined
    // behaviour, so the sums must be clamped to the nearest limit.
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    struct Case
    {
        const char* what;
        RectOffset offset;
        int horizontal, vertical;
    };
    // The sides are given as left, right, top, bottom. The small case adds up to 3 + 5 = 8 across
    // and -2 + 4 = 2 down.
    const Case cases[] = {
        {"small sides", {3, 5, -2, 4}, 8, 2},
        {"past the largest", {kMax, 1, kMax, kMax}, kMax, kMax},
        {"past the smallest", {kMin, -1, kMin, kMin}, kMin, kMin},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.offset.Horizontal(), c.horizontal) << c.what;
        EXPECT_EQ(c.offset.Vertical(), c.vertical) << c.what;
        // Each side becomes a float before the addition, so the expected value can't overflow. For
        // the small sides across is 8: Remove leaves a width of 2 and Add gives 18.
        const float across = float(c.offset.left) + float(c.offset.right);
        EXPECT_EQ(c.offset.Remove(Rectf(0, 0, 10, 10)).width, 10.0f - across) << c.what;
        EXPECT_EQ(c.offset.Add(Rectf(0, 0, 10, 10)).width, 10.0f + across) << c.what;
    }
}

TEST_F(GUIStyleTest, StatesCountOnlyWithABackground)
{
    GUIStyle style;
    style.m_Normal.textColor = ColorRGBA(1, 0, 0, 1);
    // Backgrounds go to just three states. Every case below that asks for a state without one must
    // fall back to m_Normal, or to m_OnNormal when the control is on.
    style.m_Active = WithBackground();
    style.m_Focused = WithBackground();
    style.m_OnNormal = WithBackground();
    // m_Hover and m_OnHover have no background.
    struct Case
    {
        const char* what;
        bool hover, active, on, focus, enabled;
        const GUIStyleState* expected;
    };
    // The normal state needs no background because it is the last fallback. Disabling overrides
    // hover, active and focus but not "on", which still picks m_OnNormal.
    const Case cases[] = {
        {"hover without a hover background", true, false, false, false, true, &style.m_Normal},
        {"active needs hover", false, true, false, false, true, &style.m_Normal},
        {"active and hover", true, true, false, false, true, &style.m_Active},
        {"keyboard focus", false, false, false, true, true, &style.m_Focused},
        {"disabled is normal", true, true, false, true, false, &style.m_Normal},
        {"on falls to onNormal", true, false, true, false, true, &style.m_OnNormal},
        {"on and disabled", true, true, true, true, false, &style.m_OnNormal},
    };
    for (const Case& c : cases)
    {
        state.enabled = c.enabled ? 1 : 0;
        // SelectState returns a reference to a member of the style, so comparing addresses tells
        // which state was chosen even when two hold equal values.
        EXPECT_EQ(&style.SelectState(state, c.hover, c.active, c.on, c.focus), c.expected) << c.what;
    }
    // Without an onNormal background an "on" control draws the normal state.
    style.m_OnNormal = GUIStyleState();
    state.enabled = 1;
    EXPECT_EQ(&style.SelectState(state, false, false, true, false), &style.m_Normal);
}

TEST_F(GUIStyleTest, SizesOfTextImagesAndEmptyContent)
{
    GUIStyle style;
    style.m_Padding = RectOffset{3, 5, 2, 4};
    const GUIContent empty;
    // The padding adds 3 + 5 = 8 across and 2 + 4 = 6 down. Empty content has no width but still
    // takes the height of one line, so an empty field doesn't collapse.
    EXPECT_EQ(style.CalcSize(empty), Vector2f(8.0f, 10.0f + 6.0f)) << "padding and one line";

    const Vector2f hello = style.CalcSize(Text("Hello"));
    EXPECT_EQ(hello.y, 10.0f + 6.0f);
    // Five characters advance 20 pixels, 28 with the padding. The check is a looser lower bound
    // and doesn't pin the exact text width.
    EXPECT_GT(hello.x, 8.0f + 16.0f);

    GUIContent withImage = Text("Hello");
    withImage.image = MakeTexture(12, 30)->GetInstanceID();
    const Vector2f both = style.CalcSize(withImage);
    // Side by side the widths add and the taller part sets the height: max(30, 10) + 6 = 36. With
    // the image above, the heights add instead: 30 + 10 + 6 = 46.
    EXPECT_EQ(both.x, hello.x + 12.0f);
    EXPECT_EQ(both.y, 30.0f + 6.0f);
    style.m_ImagePosition = kImageAbove;
    EXPECT_EQ(style.CalcSize(withImage).y, 30.0f + 10.0f + 6.0f);
    style.m_ImagePosition = kImageOnly;
    // Image only leaves the text out of both dimensions. The 100 pixels passed to CalcHeight don't
    // enlarge the 12-pixel image, so the height stays 36.
    EXPECT_EQ(style.CalcSize(withImage), Vector2f(12.0f + 8.0f, 30.0f + 6.0f));
    EXPECT_EQ(style.CalcHeight(withImage, 100.0f), 30.0f + 6.0f);

    // A fixed size replaces the whole computed dimension, padding included, even where the content
    // needs more: 7 pixels here against 36.
    style.m_FixedWidth = 50.0f;
    EXPECT_EQ(style.CalcSize(withImage), Vector2f(50.0f, 36.0f));
    style.m_FixedHeight = 7.0f;
    EXPECT_EQ(style.CalcSize(withImage), Vector2f(50.0f, 7.0f));
    EXPECT_EQ(style.CalcHeight(withImage, 100.0f), 7.0f);
}

TEST_F(GUIStyleTest, WrappedTextGrowsDownAndItsMinimumWidthIsAtMost32)
{
    GUIStyle style;
    style.m_Padding = RectOffset{1, 1, 0, 0};
    const GUIContent words = Text("aaaa bbbb cccc dddd eeee ffff");
    float minW = 0, maxW = 0;
    style.CalcMinMaxWidth(words, &minW, &maxW);
    // Unwrapped text can't get narrower, so both widths are the full line: 29 characters, about
    // 116 pixels plus padding.
    EXPECT_EQ(minW, maxW);
    EXPECT_GT(maxW, 100.0f);

    style.m_WordWrap = true;
    style.CalcMinMaxWidth(words, &minW, &maxW);
    // With wrapping the minimum is capped at 32 pixels of content, plus 2 of padding. The maximum
    // stays the unwrapped width.
    EXPECT_EQ(minW, 32.0f + 2.0f);
    EXPECT_GT(maxW, 100.0f);
    EXPECT_EQ(style.CalcHeight(words, 1000.0f), 10.0f);
    // 42 minus 2 of padding leaves 40. "aaaa bbbb" takes 36 and fits, a third word would need 56,
    // so six words make three lines of 10.
    EXPECT_EQ(style.CalcHeight(words, 42.0f), 30.0f) << "two words a line over a 40-pixel content width";

    style.m_FixedWidth = 9.0f;
    style.CalcMinMaxWidth(words, &minW, &maxW);
    // The fixed width overrides both results as it stands; no padding is added to the 9.
    EXPECT_EQ(minW, 9.0f);
    EXPECT_EQ(maxW, 9.0f);
}

TEST_F(GUIStyleTest, CharactersThatFitWithinAWidth)
{
    GUIStyle style;
    style.m_Padding = RectOffset{2, 2, 0, 0};
    const UTF16String text("abcde");
    struct Case
    {
        float width;
        int expected;
    };
    // The padding of 4 comes off first. 20 pixels hold exactly five characters, 19 hold four, and
    // a width of 0 leaves a negative content width that must count as none.
    for (const Case& c : {Case{4.0f + 20.0f, 5}, Case{4.0f + 19.0f, 4}, Case{4.0f + 8.0f, 2}, Case{0.0f, 0}})
        EXPECT_EQ(style.GetNumCharactersThatFitWithinWidth(text, c.width), c.expected) << c.width;
    EXPECT_EQ(style.GetNumCharactersThatFitWithinWidth(UTF16String(), 10.0f), 0);

    // U+00E9 is not in the font: no advance. Before the overflow it spoils the count, after it not.
    const UTF16String early("ab\xC3\xA9" "cd");
    // All characters would fit in the 96 pixels, so the scan reaches the missing glyph at index 2
    // and the result is -1 rather than a count.
    EXPECT_EQ(style.GetNumCharactersThatFitWithinWidth(early, 100.0f), -1);
    const UTF16String late("abcd\xC3\xA9");
    // 12 pixels hold three characters. The fourth overflows and ends the scan before the missing
    // glyph is reached, so the count stands.
    EXPECT_EQ(style.GetNumCharactersThatFitWithinWidth(late, 4.0f + 12.0f), 3);
}

TEST_F(GUIStyleTest, CursorPositionsAndIndicesRoundTrip)
{
    struct Case
    {
        const char* what;
        int alignment;
        bool wrap;
        Vector2f contentOffset, clipOffset;
    };
    const Case cases[] = {
        {"upper left", 0, false, {0, 0}, {0, 0}},
        {"centred, wrapped", 4, true, {0, 0}, {0, 0}},
        {"offsets", 2, true, {3, -2}, {-7, 0}},
    };
    const GUIContent content = Text("abc defg hij klmno");
    // The padding leaves 42 pixels, ten characters a line, so wrapping breaks the 18-character
    // text after "abc defg".
    const Rectf rect(10.0f, 20.0f, 50.0f, 60.0f);
    for (const Case& c : cases)
    {
        GUIStyle style;
        style.m_Padding = RectOffset{4, 4, 3, 3};
        style.m_Alignment = c.alignment;
        style.m_WordWrap = c.wrap;
        style.m_ContentOffset = c.contentOffset;
        style.m_ClipOffset = c.clipOffset;
        float lastY = -1.0e9f;
        // The loop includes Length() because a cursor can also stand after the last character.
        for (int i = 0; i <= content.text.Length(); ++i)
        {
            const Vector2f p = style.GetCursorPixelPosition(rect, content, i);
            // Later indices may stay on a line or move down, never up. lastY starts far below any
            // real position so the first comparison passes.
            EXPECT_GE(p.y, lastY) << c.what << " " << i;
            // One pixel right is less than half of a 4-pixel character, so the nearest boundary is
            // still this index, and 5 pixels down is the middle of a 10-pixel line. The offsets
            // have to be treated alike in both directions or the indices would shift.
            lastY = p.y;
            // A point just right of the cursor and inside its line finds it again.
            EXPECT_EQ(style.GetCursorStringIndex(rect, content, Vector2f(p.x + 1.0f, p.y + 5.0f)), i)
                << c.what << " index " << i;
        }
        if (c.wrap)
        {
            EXPECT_GT(lastY, style.GetCursorPixelPosition(rect, content, 0).y) << c.what << " wraps";
        }
    }

    GUIStyle style;
    style.m_Padding = RectOffset{4, 4, 3, 3};
    const GUIContent empty;
    EXPECT_EQ(style.GetCursorStringIndex(rect, empty, Vector2f(30.0f, 30.0f)), 0);
    EXPECT_EQ(style.GetCursorPixelPosition(rect, empty, 0), Vector2f(14.0f, 23.0f)) << "the content rect's corner";
    style.m_Alignment = 4;
    // Index 5 lies past the end of the empty text and must behave like the end. The content rect
    // starts at 14 and is 42 wide, so its middle is 14 + 21 = 35.
    const Vector2f centred = style.GetCursorPixelPosition(rect, empty, 5);
    EXPECT_EQ(centred.x, 35.0f);
}

TEST_F(GUIStyleTest, DrawingCullsOnlyVerticallyAndHalvesAlphaWhenDisabled)
{
    GUIStyle style;
    style.m_Normal = WithBackground();
    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();
    // The visible area spans 100 to 300 on both axes. The first draw below ends at y = 90 and the
    // second starts at y = 310.
    state.clip.visibleRect = Rectf(100.0f, 100.0f, 200.0f, 200.0f);

    int draws = vbo.drawCount;
    style.Draw(state, Rectf(150.0f, 40.0f, 50.0f, 50.0f), GUIContent(), false, false, false, false);
    EXPECT_EQ(vbo.drawCount, draws) << "wholly above";
    EXPECT_TRUE(g_ClipRects.empty()) << "nothing at all happens";
    style.Draw(state, Rectf(150.0f, 310.0f, 50.0f, 50.0f), GUIContent(), false, false, false, false);
    EXPECT_EQ(vbo.drawCount, draws) << "wholly below";

    style.Draw(state, Rectf(10.2f, 150.4f, 50.0f, 50.3f), GUIContent(), false, false, false, false);
    EXPECT_EQ(vbo.drawCount, draws + 1) << "only left of the visible area still draws";
    // The edges are rounded, not the size: top 150.4 becomes 150 and bottom 200.7 becomes 201,
    // giving a height of 51. Rounding the height of 50.3 alone would give 50 and could open gaps
    // between neighbours.
    EXPECT_EQ(LastQuad(device), Rectf(10.0f, 150.0f, 50.0f, 51.0f)) << "snapped to pixels";
    EXPECT_EQ(LastVertices(device)[0].color.a, 255);

    style.m_Overflow = RectOffset{1, 2, 3, 4};
    state.enabled = 0;
    style.Draw(state, Rectf(150.0f, 150.0f, 20.0f, 20.0f), GUIContent(), false, false, false, false);
    // Left and top move out by 1 and 3, and the size grows by both sides: 20 + 1 + 2 = 23 and 20 +
    // 3 + 4 = 27.
    EXPECT_EQ(LastQuad(device), Rectf(149.0f, 147.0f, 23.0f, 27.0f)) << "grown by the overflow";
    // Half of 255 is 127.5, which rounds up to 128.
    EXPECT_EQ(LastVertices(device)[0].color.a, 128);

    // The content's image is at half alpha too.
    GUIContent image;
    image.image = MakeTexture(4, 4)->GetInstanceID();
    style.Draw(state, Rectf(150.0f, 150.0f, 20.0f, 20.0f), image, false, false, false, false);
    // The image is drawn after the background, so it is the last quad. The overflow doesn't apply
    // to it: it keeps its 4x4 size at the corner of the rect.
    EXPECT_EQ(LastQuad(device), Rectf(150.0f, 150.0f, 4.0f, 4.0f));
    EXPECT_EQ(LastVertices(device)[0].color.a, 128);
    state.enabled = 1;

    // A style with no background anywhere draws nothing for an empty content.
    GUIStyle bare;
    draws = vbo.drawCount;
    // Hover, active and focus are all set, yet none of those states has a background, so the
    // fallback to normal also finds nothing to draw.
    bare.Draw(state, Rectf(150.0f, 150.0f, 20.0f, 20.0f), GUIContent(), true, true, false, true);
    EXPECT_EQ(vbo.drawCount, draws);
}

TEST_F(GUIStyleTest, ContentDrawsTextAndImageAndClipsWhenTooBig)
{
    GUIStyle style;
    style.m_Padding = RectOffset{2, 2, 2, 2};
    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();
    state.clip.visibleRect = Rectf(0.0f, 0.0f, 400.0f, 400.0f);
    GUIContent content = Text("Hello");
    content.image = MakeTexture(8, 8)->GetInstanceID();

    int draws = vbo.drawCount;
    style.Draw(state, Rectf(10.0f, 10.0f, 100.0f, 20.0f), content, false, false, false, false);
    EXPECT_EQ(vbo.drawCount, draws + 2) << "text and image";
    // The padding puts the content at 12, 12. The 8-pixel image beside the 10-pixel line moves
    // down by (10 - 8) / 2 = 1, to 13. Reading it as the last quad relies on the image being drawn
    // after the text.
    EXPECT_EQ(LastQuad(device), Rectf(12.0f, 13.0f, 8.0f, 8.0f)) << "image left, centred down the text line";
    ASSERT_FALSE(g_ClipRects.empty());
    // The last clip set must be the visible rect again, otherwise the next control would be drawn
    // under this one's clip.
    EXPECT_EQ(g_ClipRects.back(), state.clip.visibleRect);

    // Clipped: a text wider than its content rect clips to it, moved by the offsets.
    style.m_TextClipping = kTextClip;
    style.m_ContentOffset = Vector2f(1.0f, 0.0f);
    style.m_ClipOffset = Vector2f(-3.0f, 0.0f);
    g_ClipRects.clear();
    style.Draw(state, Rectf(10.0f, 10.0f, 20.0f, 20.0f), content, false, false, false, false);
    ASSERT_EQ(g_ClipRects.size(), 3u);
    // The content rect is 12, 12, 16x16. Both offsets move it across by 1 - 3 = -2, so the clip
    // starts at 10 and keeps its size. The entry after it restores the visible rect.
    EXPECT_EQ(g_ClipRects[1], Rectf(10.0f, 12.0f, 16.0f, 16.0f));
    EXPECT_EQ(g_ClipRects[2], state.clip.visibleRect);

    // A clip that leaves nothing of the content draws no content.
    state.clip.visibleRect = Rectf(0.0f, 0.0f, 11.0f, 400.0f);
    g_ClipRects.clear();
    draws = vbo.drawCount;
    style.Draw(state, Rectf(20.0f, 10.0f, 20.0f, 20.0f), content, false, false, false, false);
    // The clip starts at 22 + 1 - 3 = 20, while the visible area ends at 11, so their intersection
    // is empty. The culling by height doesn't catch this, as the rect lies within the visible
    // rows.
    EXPECT_EQ(vbo.drawCount, draws);
}

TEST_F(GUIStyleTest, DrawForControlSetsHoverMouseUseAndTooltips)
{
    GUIStyle style;
    style.m_Normal = WithBackground();
    style.m_Hover = WithBackground();
    GUIContent content = Text("x");
    content.tooltip = UTF16String("tip");
    const Rectf rect(10.0f, 10.0f, 50.0f, 20.0f);

    state.CurrentEvent().type = Event::kRepaint;
    // Outside the rect, which ends at 60, 30. The draw must neither mark the mouse as used nor
    // leave a tooltip.
    state.CurrentEvent().mousePosition = Vector2f(200.0f, 200.0f);
    style.DrawForControl(state, rect, content, 7, false);
    EXPECT_EQ(state.mouseUsed, 0);
    EXPECT_EQ(state.GetMouseTooltip(), nullptr);

    state.CurrentEvent().mousePosition = Vector2f(20.0f, 20.0f);
    style.DrawForControl(state, rect, content, 7, false);
    EXPECT_EQ(state.mouseUsed, 1);
    ASSERT_NE(state.GetMouseTooltip(), nullptr);
    EXPECT_EQ(state.GetMouseTooltip()->ToUTF8(), EngineString("tip"));

    // Another control holds the mouse: no hover, no tooltip; keyboard focus still gives one.
    state.mouseTooltip.reset();
    // Control 3 holds the mouse while the pointer is still over control 7. The mouse tooltip from
    // the previous draw was reset just before, so a null result shows that this draw set none.
    state.permanent->hotControl = 3;
    state.keyboard.keyboardControl = 7;
    style.DrawForControl(state, rect, content, 7, false);
    EXPECT_EQ(state.GetMouseTooltip(), nullptr);
    ASSERT_NE(state.keyboardTooltip, nullptr);
    // Released again so that the held mouse doesn't affect the draws that follow.
    state.permanent->hotControl = 0;

    // Through the GUI state's cell, as the built-in controls draw; the cell draws with the running
    // GUI state and without one does nothing.
    InstallGUIStyleHooks();
    int draws = device.GetRecordingDynamicVBO().drawCount;
    DoLabel(state, rect, content, style);
    EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount, draws);
    CreateIMGUI();
    // The running state is a separate object from the fixture's, and it has to be fetched after
    // CreateIMGUI. The event set on the fixture's state doesn't carry over, so Repaint is set
    // again.
    IMGUIState& running = GetIMGUIState();
    running.CurrentEvent().type = Event::kRepaint;
    DoLabel(running, rect, content, style);
    EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount, draws + 2) << "background and text";
    DestroyIMGUI();
}

TEST_F(GUIStyleTest, CursorAndSelectionDrawBlackTextureRects)
{
    // The cursor, selection and underline rects are drawn with the built-in black texture, so it
    // must exist before the first of them.
    InitializeBuiltinTextures();
    ASSERT_NE(GetBuiltinBlackTexture(), nullptr);
    GUIStyle style;
    style.m_Padding = RectOffset{2, 2, 2, 2};
    style.m_WordWrap = true;
    const GUIContent content = Text("abc def ghi");
    // 24 minus the padding leaves 20 pixels, five characters. Each word with its space takes four
    // and the next word doesn't fit, so the lines start at indices 0, 4 and 8.
    const Rectf rect(0.0f, 0.0f, 24.0f, 100.0f);
    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();

    style.DrawCursor(state, rect, content, 1, ColorRGBA(1, 1, 1, 1));
    const Vector2f p1 = style.GetCursorPixelPosition(rect, content, 1);
    EXPECT_EQ(LastQuad(device), Rectf(p1.x, p1.y, 1.0f, 10.0f));

    // Selection over three lines: first line to the right edge, the middle lines, the last line.
    int draws = vbo.drawCount;
    style.DrawWithTextSelection(state, rect, content, false, false, false, true, false, 1, 9,
                                ColorRGBA(1, 1, 1, 1), ColorRGBA(0, 0, 1, 1));
    const Vector2f p9 = style.GetCursorPixelPosition(rect, content, 9);
    ASSERT_GT(p9.y, p1.y + 10.0f) << "three lines";
    // A selected range draws no cursor, so the count is one rect for each of the three lines and
    // one draw for the text.
    EXPECT_EQ(vbo.drawCount, draws + 3 + 1) << "three selection rects and the text";

    // No keyboard focus: no cursor, only the text. Disabled: no cursor either.
    draws = vbo.drawCount;
    style.DrawWithTextSelection(state, rect, content, false, false, false, false, false, 1, 9,
                                ColorRGBA(1, 1, 1, 1), ColorRGBA(0, 0, 1, 1));
    EXPECT_EQ(vbo.drawCount, draws + 1);
    state.enabled = 0;
    draws = vbo.drawCount;
    style.DrawCursor(state, rect, content, 1, ColorRGBA(1, 1, 1, 1));
    EXPECT_EQ(vbo.drawCount, draws);
    state.enabled = 1;

    // Cursor at the end of a text that runs to the right edge steps one pixel inside.
    GUIStyle tight;
    const GUIContent full = Text("abcd");
    const Rectf exact(0.0f, 0.0f, 16.0f, 10.0f);
    const Vector2f end = tight.GetCursorPixelPosition(exact, full, 4);
    // Four characters fill the 16 pixels exactly, so the end position lies on or past the right
    // edge, where a one-pixel cursor would not be seen. It is drawn at end.x - 1 instead.
    ASSERT_GE(end.x, 16.0f);
    tight.DrawCursor(state, exact, full, 4, ColorRGBA(1, 1, 1, 1));
    EXPECT_EQ(LastQuad(device).x, end.x - 1.0f);

    // A clipping style clips the cursor to its content rect, moved by the offsets, and lets go after.
    style.m_TextClipping = kTextClip;
    style.m_ContentOffset = Vector2f(1.0f, 2.0f);
    g_ClipRects.clear();
    style.DrawCursor(state, rect, content, 0, ColorRGBA(1, 1, 1, 1));
    ASSERT_EQ(g_ClipRects.size(), 2u);
    // The content rect 2, 2, 20x96 moved by the content offset of 1, 2. The clip offset is left at
    // its default here.
    EXPECT_EQ(g_ClipRects[0], Rectf(3.0f, 4.0f, 20.0f, 96.0f));
    EXPECT_EQ(g_ClipRects[1], state.clip.visibleRect);
    EXPECT_EQ(LastQuad(device), Rectf(3.0f, 4.0f, 1.0f, 10.0f)) << "the cursor moves with the content offset";
    // Clipping and offset are put back before the composition draws that reuse this style.
    style.m_TextClipping = kTextOverflow;
    style.m_ContentOffset = Vector2f(0.0f, 0.0f);

    // A composition underline over one line, then the cursor at its end.
    draws = vbo.drawCount;
    style.DrawWithTextSelection(state, rect, content, false, false, false, true, true, 0, 2, ColorRGBA(1, 1, 1, 1),
                                ColorRGBA(0, 0, 1, 1));
    // Unlike a selection, a composition also draws the cursor when the range isn't empty. Indices
    // 0 to 2 stay on the first line, so one underline bar is enough.
    EXPECT_EQ(vbo.drawCount, draws + 1 + 1 + 1) << "underline, cursor, text";
    // Over two lines the underline draws one bar a line: the first to the right edge (plus one), the
    // last up to the end index, each a pixel thick at the foot of its line.
    draws = vbo.drawCount;
    style.DrawWithTextSelection(state, rect, content, false, false, false, true, true, 1, 5, ColorRGBA(1, 1, 1, 1),
                                ColorRGBA(0, 0, 1, 1));
    // Index 5 is on the second line, which starts at 4: two bars, then the cursor and the text.
    EXPECT_EQ(vbo.drawCount, draws + 2 + 1 + 1);
}

TEST_F(GUIStyleTest, MissingBuiltinFontLogsAndTextHasNoFont)
{
    RemoveBuiltinFont();
    // The log capture has to exist before the first font lookup, because that lookup is the one
    // that reports the failure.
    LogEntries log;
    GUIStyle style;
    style.m_Padding = RectOffset{1, 1, 1, 1};
    EXPECT_EQ(style.GetCurrentFont(), nullptr);
    EXPECT_EQ(log.Count("Couldn't load default font or font material!"), 1);
    // Without a font there isn't even a line height, so the padding of 1 + 1 is all that remains
    // in each direction.
    EXPECT_EQ(style.CalcSize(Text("Hello")), Vector2f(2.0f, 2.0f));
    // No character has an advance without a font, so the result is the same -1 as for a missing
    // glyph.
    EXPECT_EQ(style.GetNumCharactersThatFitWithinWidth(UTF16String("ab"), 100.0f), -1);
    style.Draw(state, Rectf(0, 0, 50, 20), Text("Hello"), false, false, false, false);
    EXPECT_EQ(style.GetCursorStringIndex(Rectf(0, 0, 50, 20), Text("Hello"), Vector2f(5, 5)), 0);
    // Starting at -1 shows that the call writes its result even without a font.
    float minW = -1, maxW = -1;
    style.CalcMinMaxWidth(Text("Hello"), &minW, &maxW);
    EXPECT_EQ(maxW, 2.0f);
    EXPECT_EQ(log.Count("Couldn't load default font or font material!"), 1) << "reported once, not per call";
    EXPECT_EQ(log.Count("could not be loaded"), 1);

    // Once the resources hold a font again (a restart of the object runtime), it is found.
    ResetGUIStyleResources();
    SetBuiltinResourceSupplier(ClassID::Font, kBuiltinFontName, &GUITesting::SupplyBuiltinFont);
    // The failed lookup is remembered until the resources are reset, so the reset has to come
    // before this call for the newly registered font to be found.
    EXPECT_NE(style.GetCurrentFont(), nullptr);
}

TEST_F(GUIStyleTest, DefaultFontAndSkins)
{
    GUIStyle style;
    Font* builtin = BuiltinFont();
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(style.GetCurrentFont(), builtin);
    Font* other = MakeMonospaceFont();
    // The order of precedence is the style's own font, then the default that was set, then the
    // built-in one. Each step below adds a stronger source and checks that it wins.
    SetDefaultFont(other);
    EXPECT_EQ(style.GetCurrentFont(), other);
    Font* own = MakeMonospaceFont();
    style.m_Font = PPtr<Font>(own->GetInstanceID());
    EXPECT_EQ(style.GetCurrentFont(), own);
    // Null clears the override, and the default goes back to the built-in font.
    SetDefaultFont(nullptr);
    EXPECT_EQ(GetDefaultFont(), builtin);

    // No skin among these built-in resources: every index is empty.
    EXPECT_EQ(GetDefaultSkin(), nullptr);
    EXPECT_EQ(GetBuiltinSkin(1), nullptr);
    EXPECT_EQ(GetBuiltinSkin(-1), nullptr);
    EXPECT_EQ(GetBuiltinSkin(3), nullptr);
}

TEST_F(GUIStyleTest, WithoutADeviceNothingDrawsAndNothingCrashes)
{
    GUIStyle style;
    style.m_Normal = WithBackground();
    GUIContent content = Text("Hello");
    content.image = MakeTexture(4, 4)->GetInstanceID();
    // The test's stand-in font makes its shader on the device: found before the device goes.
    ASSERT_NE(style.GetCurrentFont(), nullptr);
    // The assertion above returns early when it fails, so it stands before the device is removed.
    // The check further down is non-fatal, so the line that restores the device is still reached.
    SetGfxDevice(nullptr);
    style.Draw(state, Rectf(0, 0, 50, 20), content, true, true, false, true);
    style.DrawWithTextSelection(state, Rectf(0, 0, 50, 20), content, false, false, false, true, true, 0, 3,
                                ColorRGBA(1, 1, 1, 1), ColorRGBA(1, 1, 1, 1));
    // Measuring needs no device. The image is 4 pixels wide, so anything beyond that shows that
    // the text was measured too.
    EXPECT_GT(style.CalcSize(content).x, 4.0f);
    SetGfxDevice(&device);
}

TEST_F(GUIStyleTest, StoredLayoutOfStylesStatesAndOffsets)
{
    GUIStyle style;
    TypeTree tree;
    {
        // The proxy writes the description of the fields into the tree instead of storing values.
        // The block ends its life before the tree is read.
        ProxyTransfer proxy(tree, 0, &style, sizeof(style));
        proxy.BeginField("Base", "GUIStyle", &style, 0);
        style.Transfer(proxy);
        proxy.EndField();
    }
    std::vector<std::string> names;
    for (const TypeTree& child : tree.m_Children)
        names.push_back(child.m_Name.c_str());
    // The comparison covers both order and completeness, so moving, adding or renaming a
    // transferred field fails here. m_ClipOffset is absent because it isn't part of the stored
    // layout.
    const std::vector<std::string> expected = {
        "m_Name", "m_Normal", "m_Hover", "m_Active", "m_Focused", "m_OnNormal", "m_OnHover", "m_OnActive",
        "m_OnFocused", "m_Border", "m_Margin", "m_Padding", "m_Overflow", "m_Font", "m_FontSize", "m_FontStyle",
        "m_Alignment", "m_WordWrap", "m_RichText", "m_TextClipping", "m_ImagePosition", "m_ContentOffset",
        "m_FixedWidth", "m_FixedHeight", "m_StretchWidth", "m_StretchHeight"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(FindTypeTreeChildByPath(tree, "m_Hover")->m_Type, "GUIStyleState");
    // The dotted path goes down into the nested type. The stored names differ from the C++
    // members: background is stored as m_Background.
    EXPECT_EQ(FindTypeTreeChildByPath(tree, "m_Hover.m_Background")->m_Type, "PPtr<Texture2D>");
    EXPECT_EQ(FindTypeTreeChildByPath(tree, "m_Hover.m_TextColor")->m_Type, "ColorRGBA");
    EXPECT_EQ(FindTypeTreeChildByPath(tree, "m_Padding")->m_Type, "RectOffset");
    EXPECT_NE(FindTypeTreeChildByPath(tree, "m_Padding.m_Bottom"), nullptr);
    EXPECT_EQ(FindTypeTreeChildByPath(tree, "m_Font")->m_Type, "PPtr<Font>");
    EXPECT_EQ(FindTypeTreeChildByPath(tree, "m_ContentOffset")->m_Type, "Vector2f");

    // Defaults of a new style.
    EXPECT_TRUE(style.m_RichText);
    EXPECT_TRUE(style.m_StretchWidth);
    EXPECT_FALSE(style.m_StretchHeight);
    EXPECT_EQ(style.m_OnFocused.textColor, ColorRGBA(0, 0, 0, 1));
}

// Values read from damaged data: codes out of range, huge or negative offsets and sizes, states
// naming objects that are not textures.
TEST_F(GUIStyleTest, DamagedValuesDrawAndMeasureWithoutFaults)
{
    InitializeBuiltinTextures();
    Font* font = MakeMonospaceFont();
    GUIContent content = Text("Hello world");
    // This ID names a live object of the wrong type, a font where a texture is expected, which
    // differs from an ID that names nothing.
    content.image = font->GetInstanceID();
    // -1 and 9 lie just outside the alignment codes 0 to 8. -2147483647 is one above the smallest
    // int, so arithmetic on it easily overflows.
    for (int code : {-1, 9, 1000, -2147483647})
    {
        GUIStyle style;
        style.m_Alignment = code;
        style.m_ImagePosition = code;
        style.m_TextClipping = code;
        style.m_FontSize = code;
        style.m_Border = RectOffset{code, code, code, code};
        // Leaves a content width of 50 - 2000000, far below zero, so placement and wrapping have
        // to cope with negative space.
        style.m_Padding = RectOffset{1000000, 1000000, -5, 3};
        style.m_Overflow = RectOffset{-100, 7, 0, code};
        style.m_Normal.background = PPtr<Texture2D>(font->GetInstanceID());
        style.m_Hover = WithBackground(4, 4);
        // The remainder of a negative odd number is -1 in C++, so the test is against 0, not for
        // 1. The odd codes wrap and 1000 doesn't.
        style.m_WordWrap = code % 2 != 0;
        style.Draw(state, Rectf(0, 0, 50, 20), content, true, false, false, false);
        // The selection from -5 to 500 reaches past both ends of the 11-character text.
        style.DrawWithTextSelection(state, Rectf(0, 0, 50, 20), content, true, true, false, true, true, -5, 500,
                                    ColorRGBA(1, 1, 1, 1), ColorRGBA(1, 1, 1, 1));
        float minW = 0, maxW = 0;
        // The two widths aren't checked; the call just has to return.
        style.CalcMinMaxWidth(content, &minW, &maxW);
        EXPECT_FALSE(std::isnan(style.CalcSize(content).x)) << code;
        EXPECT_FALSE(std::isnan(style.CalcHeight(content, -5.0f))) << code;
        // Index 100000 is far past the end. The position it gives goes straight into the reverse
        // lookup, which must still answer with an index from 0 to 11.
        const Vector2f p = style.GetCursorPixelPosition(Rectf(0, 0, 50, 20), content, 100000);
        const int index = style.GetCursorStringIndex(Rectf(0, 0, 50, 20), content, p);
        EXPECT_GE(index, 0);
        EXPECT_LE(index, content.text.Length());
    }
}

TEST_F(GUIStyleTest, TextDrawsAtItsRectThroughTheViewMatrixAndPutsTheViewBack)
{
    GUIStyle style;
    // The left and top padding differ, so a mix-up of the axes would show: the text rect starts at
    // 20 + 3 = 23 and 30 + 5 = 35.
    style.m_Padding = RectOffset{3, 0, 5, 0};
    // What the device reports as its view now (the recording device may report none: identity).
    Matrix4x4f before;
    // Stays the identity when the device returns a null view, so the comparison at the end works
    // either way.
    before.SetIdentity();
    if (const float* view = device.GetViewMatrix())
        for (int i = 0; i < 16; ++i)
            before[i] = view[i];
    // Drops the calls recorded so far, so the first and last view matrices found below both belong
    // to this draw.
    device.ClearCalls();
    style.Draw(state, Rectf(20.0f, 30.0f, 100.0f, 20.0f), Text("Hi"), false, false, false, false);
    const std::vector<std::vector<float>> views = ViewMatrices(device);
    // At least one call places the text and one restores the view. The assertion also keeps
    // front() and back() from being used on an empty list.
    ASSERT_GE(views.size(), 2u);
    ASSERT_EQ(views.front().size(), 16u);
    // Elements 12 and 13 are the x and y translation of the 16 floats. The style has no
    // background, so the first matrix set is the one for the text.
    EXPECT_EQ(views.front()[12], 23.0f) << "the text rect's left edge";
    EXPECT_EQ(views.front()[13], 35.0f) << "the text rect's top edge";
    ASSERT_EQ(views.back().size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(views.back()[std::size_t(i)], before[i]) << "the previous view again, element " << i;
}
