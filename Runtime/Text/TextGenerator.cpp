// The script text generator: fits a text into a box by trying sizes, then places the layout by
// anchor and pivot in y-up coordinates.
#include "Runtime/Text/TextGenerator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "Runtime/Foundation/Strings/UTF16String.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/FontEngine.h"

namespace
{
// Line heights are handed to scripts as integers; values beyond the int range saturate.
std::int32_t TruncateHeight(float height)
{
    if (!(height > float(std::numeric_limits<std::int32_t>::min())))
        return height != height ? 0 : std::numeric_limits<std::int32_t>::min();
    if (height >= float(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return std::int32_t(height);
}

// The next size a shrinking fit tries, 0 when there is none. Above the glyph texture's size no
// glyph is drawn, so those sizes are skipped (a script's size near the int range would otherwise
// take billions of layouts).
int SmallerSize(int size)
{
    if (size <= 1)
        return 0;
    const std::int64_t largest = GlyphTextureLimit();
    return std::int64_t(size) > largest ? int(largest) : size - 1;
}
} // namespace

bool TextGenerator::Populate(std::string_view text, Font* font, ColorRGBA8 color, int fontSize, int fontStyle,
                             bool richText, int fitMode, int anchor, Vector2f extents, Vector2f pivot,
                             bool convertColors)
{
    m_Valid = false;
    m_VertexCount = 0;
    m_Characters.clear();
    m_Lines.clear();
    if (font == nullptr)
        return false;
    const bool overflow = fitMode == kTextFitOverflow;
    // A box or pivot that is no finite number would place every vertex at NaN (an overflowing text
    // sizes its box itself).
    if (!IsFinite(pivot) || (!overflow && !IsFinite(extents)))
        return false;
    int mode = fitMode;
    if (!font->IsDynamic() && mode >= kTextFitShrink && mode <= kTextFitBest)
        mode = kTextFitNone;
    const int column = anchor >= 0 && anchor <= 8 ? anchor % 3 : 0;
    const Vector2f box = overflow ? Vector2f(std::numeric_limits<float>::max(), std::numeric_limits<float>::max())
                                  : extents;
    const int baseSize = fontSize != 0 ? fontSize : font->m_FontSize;
    int size = baseSize;
    const UTF16String text16(text);
    // Sized for the UTF-8 length as scripts expect, but never beyond what a layout can fill.
    const std::size_t slots =
        4 * std::min(text.size(), std::size_t(TextLayoutGenerator::kMaxCharacters)) + 4;

    TextLayoutSettings settings;
    settings.font = font;
    settings.color = color;
    settings.fontSize = baseSize;
    settings.extents = box;
    settings.richText = richText;
    settings.fontStyle = fontStyle;
    settings.lineSpacing = 1.0f;
    settings.alignment = column;
    settings.tabSize = 4;
    settings.pixelCorrect = false;
    settings.convertColors = convertColors;

    std::unique_ptr<TextLayoutGenerator> layout;
    bool first = true, shrunk = false;
    for (;;)
    {
        if (!first && size <= 0)
            return false;
        settings.scale = (first && size == 0) || baseSize == 0 ? 1.0f : float(size) / float(baseSize);
        layout = std::make_unique<TextLayoutGenerator>(text16, settings, m_Vertices);
        const bool test = mode == kTextFitShrink || (mode == kTextFitGrow && first) || mode == kTextFitBest;
        const bool prepared = layout->Prepare();
        const bool ok = test && !prepared ? false : layout->Generate();
        // The font's script callback destroyed the font: there is nothing to try other sizes with.
        if (!layout->HasFont())
            return false;
        const bool wasFirst = first;
        first = false;
        // Growing stops at the glyph texture's size: no larger glyph fits it (an empty or short text
        // in a large box would otherwise grow without bound).
        const bool atLargest = std::int64_t(size) >= std::int64_t(GlyphTextureLimit());
        if (mode == kTextFitGrow)
        {
            if (shrunk || (ok && atLargest) || (!ok && wasFirst))
                break;
            if (ok)
                ++size;
            else
            {
                size = SmallerSize(size);
                shrunk = true;
            }
        }
        else if (mode == kTextFitShrink)
        {
            if (ok)
                break;
            size = SmallerSize(size);
        }
        else if (mode == kTextFitBest)
        {
            if (ok && atLargest)
                break;
            mode = ok ? kTextFitGrow : kTextFitShrink;
            size = ok ? size + 1 : SmallerSize(size);
        }
        else
            break;
    }

    // Font values that are no finite number (damaged glyph records, kerning or line spacing) give no
    // result rather than vertices at NaN.
    if (!layout->IsFinite())
        return false;
    int placed = anchor;
    // A box lower than one line places the text on its top row.
    if (box.y < layout->GetLineHeight() && placed >= 3 && placed <= 8)
        placed %= 3;
    m_Extents = extents;
    const Rectf r = layout->GetTextRect();
    if (overflow)
        m_Extents = Vector2f(std::floor(r.width + 0.5f), std::floor(r.height + 0.5f));
    const float slack = std::max(m_Extents.y - r.height, 0.0f);
    const int placedColumn = placed >= 0 && placed <= 8 ? placed % 3 : 0;
    const int placedRow = placed >= 0 && placed <= 8 ? placed / 3 : 0;
    const float ox = m_Extents.x * 0.5f * float(placedColumn) - m_Extents.x * pivot.x;
    const float oy = slack * 0.5f * float(placedRow) - (1.0f - pivot.y) * m_Extents.y;

    if (m_Vertices.size() < slots)
        m_Vertices.resize(slots, TextVertex{});
    for (TextVertex& vertex : m_Vertices)
        vertex.position = Vector3f(vertex.position.x + ox, -(vertex.position.y + oy), vertex.position.z);
    const std::vector<Vector2f>& cursors = layout->GetCursorPositions();
    const std::vector<float>& advances = layout->GetAdvances();
    for (std::size_t i = 0; i < cursors.size(); ++i)
    {
        UICharInfo info;
        info.cursorPos = Vector2f(cursors[i].x + ox, -(cursors[i].y + oy));
        info.charWidth = advances[i];
        m_Characters.push_back(info);
    }
    const std::vector<std::int32_t>& starts = layout->GetLineStarts();
    const std::vector<float>& heights = layout->GetLineHeights();
    for (std::size_t i = 0; i < starts.size(); ++i)
        m_Lines.push_back(UILineInfo{starts[i], TruncateHeight(heights[i])});
    m_VertexCount = layout->GetVertexCount();
    m_Valid = true;
    return true;
}
