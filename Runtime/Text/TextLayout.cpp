// The text layout generator: glyph quads with tags, kerning, tabs, word wrap, line spacing,
// alignment and inline image quads.
#include "Runtime/Text/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Text/Font.h"

namespace
{
// A tag is reported under one kind only, the first that matches in this order, so one that sets
// both size and material is requested as a size. The value is filled in for sizes alone.
FontRequestTag ToRequestTag(const RichTextTag& tag)
{
    FontRequestTag request;
    request.start = tag.start;
    request.length = tag.length;
    if (tag.IsClosing())
        request.kind = FontRequestTag::kClose;
    else if (tag.flags & kRichTextBold)
        request.kind = FontRequestTag::kBold;
    else if (tag.flags & kRichTextItalic)
        request.kind = FontRequestTag::kItalic;
    else if (tag.flags & kRichTextSize)
    {
        request.kind = FontRequestTag::kSize;
        request.value = tag.size;
    }
    else if (tag.flags & kRichTextMaterial)
        request.kind = FontRequestTag::kMaterial;
    else
        request.kind = FontRequestTag::kColor;
    return request;
}
} // namespace

// Rounds the scaled size half up: 13 at scale 1.5 is 19.5 and becomes 20. The rounding also
// absorbs the float error of a scale computed as wanted size over base size. The format pushed
// here is the bottom of the tag stack and is never popped, so m_Formats.back() is valid
// throughout. The vertex buffer is held by reference and must outlive the generator.
TextLayoutGenerator::TextLayoutGenerator(const UTF16String& text, const TextLayoutSettings& settings,
                                         dynamic_array<TextVertex>& vertices)
    : m_Text(text), m_Settings(settings), m_Font(settings.font), m_Vertices(vertices)
{
    const int size = settings.fontSize != 0 ? settings.fontSize : m_Font->m_FontSize;
    m_PixelSize = int(std::floor(double(size) * double(settings.scale) + 0.5));
    TextFormat first;
    first.style = settings.fontStyle;
    first.color = settings.color;
    first.size = m_PixelSize;
    m_Formats.push_back(first);
}

// With pixelCorrect, halves round up on both sides of zero: 2.5 gives 3 and -2.5 gives -2.
float TextLayoutGenerator::Snap(float value) const
{
    return m_Settings.pixelCorrect ? std::floor(value + 0.5f) : value;
}

// Has to run before Generate, which indexes the arrays sized here without growing them.
bool TextLayoutGenerator::Prepare()
{
    if (m_Settings.richText)
        ParseRichTextTags(m_Text.Text(), m_Text.Length(), m_Tags, m_Settings.scale);
    // The default line height comes from the smallest size in use. Text of 20 with a size tag of
    // 10 starts from the line height of 10, and lines holding larger characters grow by their
    // recorded character heights.
    int minSize = m_PixelSize;
    std::vector<FontRequestTag> requests;
    requests.reserve(m_Tags.size());
    for (RichTextTag& tag : m_Tags)
    {
        if (tag.flags & kRichTextSize)
            minSize = std::min(minSize, tag.size != 0 ? tag.size : m_PixelSize);
        if (tag.flags & (kRichTextMaterial | kRichTextQuad))
        {
            // The material indexes m_Indices, so a value out of range falls back to 0. The tag is
            // changed in place because ApplyTags reads it again later.
            if (tag.material < 0 || tag.material >= kMaxMaterials)
            {
                char message[96];
                std::snprintf(message, sizeof message, "Only %d materials are allowed per TextMesh.", kMaxMaterials);
                WarningString(message);
                tag.material = 0;
            }
            // The count is the highest material plus one: a lone tag with material 3 gives 4, with
            // the lists between left empty.
            m_MaterialCount = std::max(m_MaterialCount, tag.material + 1);
        }
        requests.push_back(ToRequestTag(tag));
    }
    // At the limit there are 16383 indices with the closing newline, thus 65532 vertices, the last
    // numbered 65531.
    m_Length = std::min(m_Text.Length(), kMaxCharacters);
    // Glyphs past the laid-out length are never drawn, so they are not requested.
    const std::int32_t fontID = m_Font->GetInstanceID();
    // The instance ID is taken before this call because m_Font may dangle after it; only the ID
    // can tell whether the font still exists.
    m_Font->RequestCharacters(m_Text.Text(), m_Length, m_PixelSize, m_Settings.fontStyle, requests);
    // A glyph texture rebuild tells scripts, which may destroy the font: nothing is laid out then.
    if (InstanceIDToObjectOfClass(fontID, ClassID::Font) == nullptr)
    {
        m_Font = nullptr;
        m_Length = 0;
    }
    if (m_Font != nullptr)
        m_DefaultLineHeight = Snap(m_Font->LineSpacingForSize(minSize) * m_Settings.lineSpacing);
    m_LineHeight = m_DefaultLineHeight;

    // One index more than there are characters, for the newline that Generate adds at the end:
    // "ab" gets 3 indices and 12 vertices.
    const std::size_t indices = std::size_t(m_Length) + 1;
    m_CursorPositions.assign(indices, Vector2f(0.0f, 0.0f));
    m_Advances.assign(indices, 0.0f);
    m_CharacterHeights.assign(indices, 0.0f);
    // The buffer belongs to the caller and may hold an earlier layout, so it is emptied first to
    // bring every vertex back to its default.
    m_Vertices.clear();
    m_Vertices.resize(indices * 4, TextVertex{});
    m_WritePosition = 0;
    return m_Font != nullptr && m_Settings.extents.y >= m_DefaultLineHeight;
}

ColorRGBA8 TextLayoutGenerator::VertexColor() const
{
    ColorRGBA8 color = m_Formats.back().color;
    if (m_Settings.convertColors && gGraphicsCaps.needsBGRAVertexColors)
        std::swap(color.r, color.b);
    return color;
}

// Gives a character that draws nothing a quad without area at the cursor. This keeps the quad of
// character i at vertex 4 * i, which Move and GlyphStep rely on. No triangles are added for it.
void TextLayoutGenerator::EmptyQuad()
{
    if (std::size_t(m_WritePosition) + 4 > m_Vertices.size())
        return;
    for (int v = 0; v < 4; ++v)
    {
        TextVertex& vertex = m_Vertices[std::size_t(m_WritePosition + v)];
        vertex = TextVertex{};
        vertex.position = m_Cursor;
    }
    m_WritePosition += 4;
}

void TextLayoutGenerator::SetCharacterHeight(int index, float height)
{
    if (index >= 0 && std::size_t(index) < m_CharacterHeights.size())
        m_CharacterHeights[std::size_t(index)] = height;
}

float TextLayoutGenerator::CharacterHeight(int index) const
{
    return index >= 0 && std::size_t(index) < m_CharacterHeights.size() ? m_CharacterHeights[std::size_t(index)]
                                                                        : 0.0f;
}

// Shifts the quads and cursor positions of first to last, both included. A positive dy leads
// towards later lines, as y grows downwards in the layout. m_Cursor is not touched, so callers
// that go on with the same line adjust it themselves.
void TextLayoutGenerator::Move(int first, int last, float dx, float dy)
{
    first = std::max(first, 0);
    last = std::min(last, m_Length);
    for (int i = first; i <= last; ++i)
    {
        for (int v = 0; v < 4; ++v)
        {
            Vector3f& position = m_Vertices[std::size_t(4 * i + v)].position;
            position.x += dx;
            position.y += dy;
        }
        m_CursorPositions[std::size_t(i)].x += dx;
        m_CursorPositions[std::size_t(i)].y += dy;
    }
}

void TextLayoutGenerator::Align(int first, int count, float width)
{
    if (count <= 0)
        return;
    if (m_Settings.alignment == 1)
    {
        float dx = -width * 0.5f;
        if (m_Settings.pixelCorrect)
            dx = std::floor(dx + 0.5f);
        Move(first, first + count - 1, dx, 0.0f);
    }
    else if (m_Settings.alignment == 2)
        Move(first, first + count - 1, -width, 0.0f);
}

// Two triangles share the diagonal from corner 0 to corner 2: a quad starting at vertex 4 adds 5,
// 6, 4 and 6, 7, 4.
void TextLayoutGenerator::AddQuadIndices(int material, int firstVertex)
{
    std::vector<std::uint16_t>& list = m_Indices[material];
    const std::uint16_t b = std::uint16_t(firstVertex);
    for (std::uint16_t offset : {1, 2, 0, 2, 3, 0})
        list.push_back(std::uint16_t(b + offset));
}

// Draws the image into the empty quad that ApplyTags has just written for the tag's last
// character, so an image needs no vertices beyond those of its tag.
void TextLayoutGenerator::PlaceImage(const RichTextTag& tag)
{
    if (m_WritePosition < 4)
        return;
    const TextFormat& top = m_Formats.back();
    const float fontSize = float(m_Font->m_FontSize);
    // A font without a size of its own draws images one ascent high (the size ratio has no base).
    float H = m_Font->m_Ascent;
    // The height follows the current size: with a font size of 16, an ascent of 12 and a tag size
    // of 32 the image is 24 high, and a rectangle twice as wide as high makes it 48 wide.
    if (fontSize != 0.0f)
        H = float(top.size != 0 ? top.size : m_Font->m_FontSize) / fontSize * m_Font->m_Ascent;
    const Rectf& r = tag.imageRect;
    // A rectangle without height has no aspect ratio, and one whose ratio leaves the float range
    // has no width to draw: its image gets no width.
    float W = r.height != 0.0f ? r.width / r.height * H : 0.0f;
    if (!std::isfinite(W))
        W = 0.0f;
    // This is the edge with the larger y, hence the lower one; the image reaches up from it by H.
    const float imageTop = m_Cursor.y + m_Font->m_Ascent;
    const int b = m_WritePosition - 4;
    const ColorRGBA8 color = VertexColor();
    const Vector3f corners[4] = {{m_Cursor.x, imageTop - H, m_Cursor.z},
                                 {m_Cursor.x + W, imageTop - H, m_Cursor.z},
                                 {m_Cursor.x + W, imageTop, m_Cursor.z},
                                 {m_Cursor.x, imageTop, m_Cursor.z}};
    const Vector2f uvs[4] = {
        {r.x, r.y + r.height}, {r.x + r.width, r.y + r.height}, {r.x + r.width, r.y}, {r.x, r.y}};
    for (int v = 0; v < 4; ++v)
        m_Vertices[std::size_t(b + v)] = TextVertex{corners[v], color, uvs[v]};
    m_Cursor.x += Snap(W);
    m_LineWidth = m_Cursor.x;
    m_LineHeight = std::max(m_LineHeight, H);
    AddQuadIndices(top.material, b);
}

// Runs before each character and consumes all tags that start at the current index, so adjacent
// tags are handled in one call. It moves m_CharIndex past them, which is why Generate reads the
// index only afterwards.
void TextLayoutGenerator::ApplyTags()
{
    while (m_NextTag < m_Tags.size() && m_Tags[m_NextTag].start <= m_CharIndex)
    {
        const RichTextTag& tag = m_Tags[m_NextTag];
        const int first = m_CharIndex;
        m_CharIndex += tag.length;
        if (m_CharIndex > m_Length)
        {
            // A tag cut by the text end or the character limit: the layout goes on at the end.
            m_CharIndex = m_Length;
            SetCharacterHeight(m_CharIndex, m_LineHeight);
            return;
        }
        // Tag characters keep their place in the index: in "<b>x" the tag takes three empty quads
        // and x has vertices 12 to 15. They are given the current line height so that the tag
        // itself makes no line taller.
        for (int j = 0; j < tag.length; ++j)
        {
            EmptyQuad();
            SetCharacterHeight(first + j, m_LineHeight);
        }
        if (tag.IsClosing())
        {
            // A closing tag without an opening one must not remove the base format.
            if (m_Formats.size() > 1)
                m_Formats.pop_back();
        }
        else
        {
            // Starting from a copy of the current format lets nested tags add up: bold inside
            // italic gives style 3.
            TextFormat format = m_Formats.back();
            if (tag.flags & kRichTextBold)
                format.style |= 1;
            if (tag.flags & kRichTextItalic)
                format.style |= 2;
            if (tag.flags & kRichTextColor)
                format.color = tag.color;
            if (tag.flags & kRichTextSize)
                format.size = tag.size;
            if (tag.flags & kRichTextMaterial)
                format.material = tag.material;
            m_Formats.push_back(format);
            // The format is pushed first because PlaceImage takes its size and material from the
            // top of the stack.
            if (tag.flags & kRichTextQuad)
                PlaceImage(tag);
        }
        ++m_NextTag;
    }
    // Records the height of the character about to be laid out, in the format the tags have left;
    // GlyphStep, WrapWord and NewlineStep read it back.
    SetCharacterHeight(m_CharIndex, Snap(m_Font->LineSpacingForSize(m_Formats.back().size) * m_Settings.lineSpacing));
}

bool TextLayoutGenerator::FirstLineTakesOffset() const
{
    return m_FirstLine && m_Font->IsDynamic();
}

// Moves the first line by the growth of its ascent: a height of 30 with a line spacing of 20 and
// an ascent of 16 gives (1.5 - 1) * 16 = 8 down. A height below the font's spacing gives a
// negative offset.
float TextLayoutGenerator::FirstLineOffsetFor(float height) const
{
    // A font without line spacing gives no ratio; its first line stays where it is.
    if (m_Font->m_LineSpacing == 0.0f)
        return 0.0f;
    return Snap((height / m_Font->m_LineSpacing - 1.0f) * m_Font->m_Ascent);
}

// The quad is written at the cursor before the width is checked, because WrapWord moves the whole
// word, this character included. Answers false when the wrapped line no longer fits the height.
bool TextLayoutGenerator::GlyphStep(int i, UTF16Unit c)
{
    const TextFormat& format = m_Formats.back();
    Rectf vert, uv;
    bool flipped = false;
    m_Font->LookupGlyphRects(c, format.size, format.style, vert, uv, flipped);
    const float adv = Snap(m_Font->GetAdvance(c, format.size, format.style));
    m_Advances[std::size_t(i)] = adv;
    const float vx = Snap(vert.x), vy = Snap(vert.y), vw = Snap(vert.width), vh = Snap(vert.height);

    if (!m_Font->m_KerningValues.empty() && m_PreviousChar != -1)
    {
        auto found = m_Font->m_KerningValues.find(KerningPair{std::uint16_t(m_PreviousChar), std::uint16_t(c)});
        if (found != m_Font->m_KerningValues.end())
        {
            float k = found->second;
            // Kerning values are in units of the font's own size: -2 in a font of size 20 becomes
            // -4 at a pixel size of 40.
            if (m_PixelSize != 0 && m_Font->m_FontSize != 0)
                k = Snap(float(m_PixelSize) * k / float(m_Font->m_FontSize));
            m_Cursor.x += k;
        }
    }

    if (std::size_t(m_WritePosition) + 4 <= m_Vertices.size())
    {
        const float x = m_Cursor.x, y = m_Cursor.y, z = m_Cursor.z;
        const ColorRGBA8 color = VertexColor();
        TextVertex* quad = &m_Vertices[std::size_t(m_WritePosition)];
        // A flipped glyph lies in the texture with its axes exchanged: corners 0 and 2 swap their
        // coordinates while 1 and 3 keep theirs.
        quad[0] = TextVertex{{x + vx, y - vy, z}, color, flipped ? Vector2f(uv.x + uv.width, uv.y)
                                                                 : Vector2f(uv.x, uv.y + uv.height)};
        quad[1] = TextVertex{{x + vx + vw, y - vy, z}, color, Vector2f(uv.x + uv.width, uv.y + uv.height)};
        quad[2] = TextVertex{{x + vx + vw, y - (vy + vh), z}, color,
                             flipped ? Vector2f(uv.x, uv.y + uv.height) : Vector2f(uv.x + uv.width, uv.y)};
        quad[3] = TextVertex{{x + vx, y - (vy + vh), z}, color, Vector2f(uv.x, uv.y)};
        m_WritePosition += 4;
    }
    AddQuadIndices(format.material, 4 * i);
    m_LineHeight = std::max(m_LineHeight, CharacterHeight(i));

    // A character ending exactly at the maximum width still fits. After a successful wrap the
    // cursor is already on the new line, so the steps below apply to either line.
    if (m_Settings.extents.x > 0.0f && m_Cursor.x + adv > m_Settings.extents.x && !WrapWord(i))
        return false;
    m_PreviousChar = c;
    m_WordWidth += adv;
    m_Cursor.x += adv;
    // Spaces count towards the line width only once a glyph follows them. With advances of 10, a
    // space of 5 and another 10 the width is 25, but it stays 10 if the line ends at the space.
    m_LineWidth += m_PendingSpace + adv;
    m_PendingSpace = 0.0f;
    return true;
}

// Ends the line before the current word and carries the word, up to character i, to the start of
// the next one. The finished line is offset, recorded and aligned first, while m_LineStart and
// m_SpaceStartX still describe it.
bool TextLayoutGenerator::WrapWord(int i)
{
    if (m_WordStart == m_LineStart)
    {
        // The word began the line and cannot move as a whole: it breaks here.
        m_WordWidth = 0.0f;
        m_WordStart = i;
        m_SpaceStart = m_LineStart;
        m_WordStartX = m_SpaceStartX = m_Cursor.x;
    }
    float h = CharacterHeight(m_LineStart);
    for (int j = m_LineStart; j < m_WordStart; ++j)
        h = std::max(h, CharacterHeight(j));
    if (FirstLineTakesOffset())
    {
        m_FirstLineOffset = FirstLineOffsetFor(h);
        // The range includes the word that is about to wrap, so the cursor has to take the same
        // offset to stay level with it.
        Move(m_LineStart, i, 0.0f, m_FirstLineOffset);
        m_FirstLine = false;
        m_Cursor.y += m_FirstLineOffset;
    }
    else if (h > m_DefaultLineHeight)
    {
        // A line taller than the default moves down by the excess, 10 for a height of 30 over a
        // default of 20, to keep its tall characters out of the line above.
        Move(m_LineStart, i, 0.0f, h - m_DefaultLineHeight);
        m_Cursor.y += h - m_DefaultLineHeight;
    }
    // The step down is set by the tallest character of the carried word, so a larger word gets the
    // room it needs.
    m_LineHeight = CharacterHeight(m_WordStart);
    for (int j = m_WordStart; j <= i; ++j)
        m_LineHeight = std::max(m_LineHeight, CharacterHeight(j));
    m_LineStarts.push_back(m_LineStart);
    m_LineHeights.push_back(m_LineHeight);
    // Alignment uses the width up to the spaces before the word, so these spaces do not push a
    // centred or right-aligned line off its place.
    Align(m_LineStart, m_WordStart - m_LineStart, m_SpaceStartX);
    m_MaxLineWidth = std::max(m_MaxLineWidth, m_WordStartX);
    m_Cursor.y += m_LineHeight;
    // With lines of 20 and a maximum height of 50, the first wrap reaches 40 and passes, the
    // second would reach 60 and stops the layout. The first line's offset is not charged against
    // the height.
    if (m_Cursor.y + m_LineHeight - m_FirstLineOffset > m_Settings.extents.y)
    {
        // The word that would move down is dropped, this character included.
        m_WritePosition = std::max(0, m_WritePosition - 4 * (i - m_WordStart + 1));
        return false;
    }
    // Subtracting the word's start brings it to x = 0, and the cursor follows by the same amount.
    Move(m_WordStart, i, -m_WordStartX, m_LineHeight);
    m_Cursor.x -= m_WordStartX;
    m_LineStart = m_SpaceStart = m_WordStart;
    m_LineWidth = m_WordWidth;
    m_WordStartX = 0.0f;
    m_PendingSpace = 0.0f;
    return true;
}

// A space never wraps by itself; it only marks where the next glyph may break. In "foo bar" it
// sets m_SpaceStart to 3 and m_WordStart to 4.
void TextLayoutGenerator::SpaceStep(int i)
{
    EmptyQuad();
    const TextFormat& format = m_Formats.back();
    const float adv = m_Font->GetAdvance(' ', format.size, format.style);
    m_Advances[std::size_t(i)] = adv;
    // No pending width means that this is the first space of a run, where the visible part of the
    // line ends.
    if (m_PendingSpace == 0.0f)
    {
        m_SpaceStartX = m_Cursor.x;
        m_SpaceStart = i;
    }
    m_WordStart = i + 1;
    m_PendingSpace += adv;
    m_WordWidth = 0.0f;
    m_Cursor.x += adv;
    m_WordStartX = m_Cursor.x;
}

// The tab size is a distance in layout units, not a number of characters. With 4, a cursor at 10
// goes to 12 and one at 12 goes on to 16.
void TextLayoutGenerator::TabStep(int i)
{
    if (m_PendingSpace == 0.0f)
    {
        m_SpaceStartX = m_Cursor.x;
        m_SpaceStart = i;
    }
    m_PendingSpace = 0.0f;
    const float tab = float(m_Settings.tabSize);
    // Without a tab stop distance the tab leaves the cursor where it is.
    const float nextStop = tab > 0.0f ? tab * (std::floor(m_Cursor.x / tab) + 1.0f) : m_Cursor.x;
    // A stop beyond the maximum width ends the line at the tab, and the next line starts one tab
    // distance in instead of at 0.
    if (tab > 0.0f && m_Settings.extents.x > 0.0f && nextStop > m_Settings.extents.x)
    {
        EmptyQuad();
        m_Advances[std::size_t(i)] = 0.0f;
        Align(m_LineStart, i - m_LineStart, m_LineWidth);
        m_LineStarts.push_back(m_LineStart);
        m_LineHeights.push_back(m_LineHeight);
        m_LineHeight = m_DefaultLineHeight;
        m_LineStart = m_WordStart = m_SpaceStart = i + 1;
        m_Cursor.y += m_DefaultLineHeight;
        m_Cursor.x = m_LineWidth = tab;
        m_MaxLineWidth = std::max(m_MaxLineWidth, m_LineWidth);
        return;
    }
    // The line width is set to the stop itself, which already covers any spaces before the tab;
    // their pending width was therefore cleared above.
    m_Cursor.x = m_LineWidth = nextStop;
    EmptyQuad();
    m_WordWidth = 0.0f;
    m_WordStartX = m_Cursor.x;
    m_WordStart = i + 1;
}

// Ends the line at a newline and answers false when another line of default height would not fit
// below it.
bool TextLayoutGenerator::NewlineStep(int i)
{
    EmptyQuad();
    m_Advances[std::size_t(i)] = 0.0f;
    Align(m_LineStart, i - m_LineStart + 1, m_LineWidth);
    float recorded = 0.0f;
    if (FirstLineTakesOffset())
    {
        // The line moves by the offset and the recorded height includes it: an offset of 8 with a
        // default height of 20 records 28.
        m_FirstLineOffset = FirstLineOffsetFor(m_LineHeight);
        Move(m_LineStart, i, 0.0f, m_FirstLineOffset);
        m_FirstLine = false;
        m_Cursor.y += m_FirstLineOffset + m_DefaultLineHeight;
        recorded = m_DefaultLineHeight + m_FirstLineOffset;
    }
    else
    {
        if (m_LineHeight > m_DefaultLineHeight)
            Move(m_LineStart, i, 0.0f, m_LineHeight - m_DefaultLineHeight);
        // An empty line takes the height of the format at its newline.
        if (!m_FirstLine && m_LineHeight == m_DefaultLineHeight)
            m_LineHeight = CharacterHeight(i);
        m_Cursor.y += m_LineHeight;
        recorded = m_LineHeight;
    }
    m_LineStarts.push_back(m_LineStart);
    m_LineHeights.push_back(recorded);
    m_LineHeight = m_DefaultLineHeight;
    m_MaxLineWidth = std::max(m_MaxLineWidth, m_LineWidth);
    if (m_DefaultLineHeight + m_Cursor.y - m_FirstLineOffset > m_Settings.extents.y)
        return false;
    m_Cursor.x = m_LineWidth = m_PendingSpace = 0.0f;
    m_LineStart = m_WordStart = m_SpaceStart = i + 1;
    return true;
}

// Walks the characters up to and including index m_Length, where a newline is supplied to align
// and record the last line. Even an empty text therefore yields one line.
bool TextLayoutGenerator::Generate()
{
    if (m_Font == nullptr)
        return false;
    for (m_CharIndex = 0; m_CharIndex <= m_Length; ++m_CharIndex)
    {
        ApplyTags();
        const int i = m_CharIndex;
        const UTF16Unit c = i == m_Length ? UTF16Unit('\n') : m_Text.Text()[i];
        // Stored before the step runs, so that a wrap or alignment in that step moves this
        // position together with its quad.
        m_CursorPositions[std::size_t(i)] = Vector2f(m_Cursor.x, m_Cursor.y);
        switch (c)
        {
        case '\t':
            TabStep(i);
            break;
        case '\n':
            // The closing newline needs no line below it, so the text still counts as fitting. A
            // newline within the text does need one, even as its last character.
            if (!NewlineStep(i))
                return i == m_Length;
            break;
        case ' ':
            SpaceStep(i);
            break;
        default:
            if (!GlyphStep(i, c))
                return false;
            break;
        }
    }
    return true;
}

// Only meaningful after Generate. The left edge matches what Align did: a widest line of 80 gives
// x = -40 when centred and -80 when right aligned.
Rectf TextLayoutGenerator::GetTextRect() const
{
    const float width = Snap(m_MaxLineWidth);
    float x = 0.0f;
    if (m_Settings.alignment == 1)
        x = -Snap(m_MaxLineWidth * 0.5f);
    else if (m_Settings.alignment == 2)
        x = -width;
    return Rectf(x, 0.0f, width, m_Cursor.y - m_FirstLineOffset);
}

// Comparisons with NaN are false, so such values pass the width and height checks of the layout
// and have to be looked for afterwards. The leading :: reaches the free functions, which this
// member's name hides.
bool TextLayoutGenerator::IsFinite() const
{
    const Rectf r = GetTextRect();
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height))
        return false;
    for (int v = 0; v < m_WritePosition; ++v)
        if (!::IsFinite(m_Vertices[std::size_t(v)].position) || !::IsFinite(m_Vertices[std::size_t(v)].uv))
            return false;
    for (const Vector2f& cursor : m_CursorPositions)
        if (!::IsFinite(cursor))
            return false;
    return true;
}
