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

// Between a size that fits (fitting) and a larger one that does not (failing), the largest size
// that fits, by halving the interval.
template <typename Fits>
std::int64_t LargestFittingBetween(std::int64_t fitting, std::int64_t failing, Fits& fits)
{
    while (failing - fitting > 1)
    {
        const std::int64_t middle = fitting + (failing - fitting) / 2;
        (fits(middle) ? fitting : failing) = middle;
    }
    return fitting;
}

// A text at a larger size needs at least as much room (advances, line heights and the first line's
// offset grow with the size), so whether it fits changes once along the sizes. Searching for that
// change therefore stops where a walk of one size at a time stops, with O(log n) layouts (each
// rasterising its glyphs) instead of one per size.

// The size a shrinking fit settles on below the size that did not fit, 0 when none fits. The next
// smaller size is tried first (a text often just misses), then half sizes, which keeps the glyphs
// rasterised on the way small, then the interval is halved.
template <typename Fits>
int ShrinkToFit(int size, Fits& fits)
{
    // Sizes above the glyph texture draw no glyph: the walk goes on from the texture's size.
    const std::int64_t top = std::min<std::int64_t>(std::int64_t(size) - 1, GlyphTextureLimit());
    std::int64_t failing = top + 1;
    for (std::int64_t candidate = top; candidate >= 1; candidate /= 2)
    {
        if (fits(candidate))
            return int(LargestFittingBetween(candidate, failing, fits));
        failing = candidate;
    }
    return 0;
}

// The size a growing fit settles on above the size that fit (which is below the glyph texture's
// size), 0 when the next size is none.
template <typename Fits>
int GrowToFit(int size, Fits& fits)
{
    const std::int64_t top = GlyphTextureLimit();
    std::int64_t fitting = size, step = 1;
    if (fitting + 1 <= 0)
        return 0;
    for (;;)
    {
        const std::int64_t candidate = std::min(fitting + step, top);
        if (!fits(candidate))
            return int(std::max<std::int64_t>(LargestFittingBetween(fitting, candidate, fits), 0));
        fitting = candidate;
        if (fitting == top)
            return int(top);
        step *= 2;
    }
}
} // namespace

void TextGenerator::ClearResult()
{
    m_Valid = false;
    m_VertexCount = 0;
    m_FittedSize = 0;
    m_Characters.clear();
    m_Lines.clear();
}

bool TextGenerator::Populate(std::string_view text, Font* font, ColorRGBA8 color, int fontSize, int fontStyle,
                             bool richText, int fitMode, int anchor, Vector2f extents, Vector2f pivot,
                             bool convertColors)
{
    ClearResult();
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

    // One layout at a size. A gated layout stops before generating when not even one line fits;
    // growing past the first size generates regardless. Once the font's script callback destroyed
    // the font there is nothing to lay out with.
    std::unique_ptr<TextLayoutGenerator> layout;
    std::int64_t laidOutSize = 0;
    bool lostFont = false;
    auto layOut = [&](std::int64_t size, bool gated) {
        if (lostFont)
            return false;
        settings.scale = baseSize == 0 ? 1.0f : float(size) / float(baseSize);
        layout = std::make_unique<TextLayoutGenerator>(text16, settings, m_Vertices);
        laidOutSize = size;
        const bool prepared = layout->Prepare();
        const bool ok = gated && !prepared ? false : layout->Generate();
        lostFont = !layout->HasFont();
        return ok && !lostFont;
    };
    auto fitsGated = [&](std::int64_t size) { return layOut(size, true); };
    auto fitsGrowing = [&](std::int64_t size) { return layOut(size, false); };

    const bool gated = mode >= kTextFitShrink && mode <= kTextFitBest;
    const bool fitsAsked = layOut(baseSize, gated);
    const bool shrinking = !fitsAsked && (mode == kTextFitShrink || mode == kTextFitBest);
    // Growing stops at the glyph texture's size: no larger glyph fits it (an empty or short text in
    // a large box would otherwise grow without bound).
    const bool growing = fitsAsked && (mode == kTextFitGrow || mode == kTextFitBest) &&
                         std::int64_t(baseSize) < std::int64_t(GlyphTextureLimit());
    int size = baseSize;
    if (shrinking)
        size = ShrinkToFit(baseSize, fitsGated);
    else if (growing)
        size = GrowToFit(baseSize, fitsGrowing);
    const bool settled = !lostFont && !((shrinking || growing) && size <= 0);
    // The result is the last layout, so that its glyph positions are those of the texture as it
    // now stands.
    if (settled && laidOutSize != size)
        layOut(size, !growing);
    // The font's rebuild callback may have populated this generator again from inside a layout:
    // only this call's own layout is its result.
    ClearResult();
    // Font values that are no finite number (damaged glyph records, kerning or line spacing) give no
    // result rather than vertices at NaN.
    if (!settled || lostFont || !layout->IsFinite())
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
    m_FittedSize = size;
    m_Valid = true;
    return true;
}
