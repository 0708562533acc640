/*
 * Finds the glyph records of a font by character, size and style, and loads and stores the font
 * itself. Loading runs through Transfer, which reads the fields, and then AwakeAfterLoad, which
 * finishes old grid fonts, rebuilds the lookup and, for dynamic fonts, opens the face and resets
 * the glyph texture. A lookup turns its request into a key with NormalizeKey and hands it to
 * FindGlyph, which tries a 256-entry table before an ordered map. Both hold positions in
 * m_CharacterRects, so code that replaces or reorders that vector has to call
 * RebuildCharacterLookup before the next lookup.
 */
#include "Runtime/Text/Font.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Text/BuiltinFont.h"
#include "Runtime/Text/GUIStyle.h"
#include "Runtime/Text/FontEngine.h"
#include "Runtime/Textures/Classes/Texture.h"

namespace
{
std::uint32_t gFontFrameCounter = 0;
FontRebuildHooks gFontRebuildHooks;

// Old grid fonts laid out X × Y cells; the row and column are 16-bit values, so no grid holds
// more cells than that.
constexpr std::int64_t kMaxGridCells = 65536;

// Stands in for a glyph that was not found, so that LookupGlyphRects still fills its outputs with
// default rectangles.
const CharacterInfo kNewRecord;

// Has to agree with the test at the top of FindGlyph: a record filed by one rule and sought by
// another would not be found.
bool BelongsToLowTable(const CharacterInfo& record)
{
    return record.index < 256 && record.size == 0 && record.style == 0;
}
} // namespace

std::uint32_t GetFontFrameCounter()
{
    return gFontFrameCounter;
}

void AdvanceFontFrameCounter()
{
    ++gFontFrameCounter;
}

void SetFontFrameCounterForTests(std::uint32_t frame)
{
    gFontFrameCounter = frame;
}

FontRebuildHooks& GetFontRebuildHooks()
{
    return gFontRebuildHooks;
}

Font::Font(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode)
{
    // Position 0 is a valid record, so empty entries need -1.
    std::fill(std::begin(m_LowGlyphs), std::end(m_LowGlyphs), -1);
    ResetPacker();
}

Font::~Font()
{
    // Runs before the members are destroyed, while m_FontData, which a memory face reads from,
    // still exists.
    CloseFaces();
}

Object* ProduceFont(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Font, label)(label, mode);
}

void Font::Reset()
{
    NamedObject::Reset();
    m_Kerning = 1.0f;
    m_LineSpacing = 0.1f;
    m_AsciiStartOffset = 0;
    m_ConvertCase = 0;
}

// Rewrites size and style for the caller as well as filling the key. The font's own size becomes
// 0, the form AddGlyphRecord stores, so on a 16-pixel font requests for size 16 and size 0 find
// the same record.
bool Font::NormalizeKey(unsigned c, int& size, int& style, GlyphKey& key) const
{
    if (size == m_FontSize)
        size = 0;
    if (!IsDynamic() && (size != 0 || style != 0))
    {
        ErrorString("Font size and style overrides are only supported for dynamic fonts.");
        size = 0;
        style = 0;
    }
    unsigned v = c;
    // Only ASCII letters are folded, 1 to upper case and 2 to lower case. The dynamic marker -2
    // matches neither, so dynamic fonts keep the case.
    if (m_ConvertCase == 1 && v >= 'a' && v <= 'z')
        v = v - 'a' + 'A';
    else if (m_ConvertCase == 2 && v >= 'A' && v <= 'Z')
        v = v - 'A' + 'a';
    // Unsigned on purpose of range: a character below the offset wraps to a large index that
    // misses the low table. With an offset of 32, character 10 gives 4294967274.
    key.index = std::uint32_t(v) - std::uint32_t(m_AsciiStartOffset);
    key.size = size;
    key.style = style;
    return true;
}

// The result points into m_CharacterRects and holds only until a record is added. With
// requireWidth, a low-table record of zero width counts as absent: the search goes on to the map,
// where InsertIntoLookup puts no such key, and ends in null.
CharacterInfo* Font::FindGlyph(const GlyphKey& key, bool requireWidth)
{
    if (key.index < 256 && key.size == 0 && key.style == 0)
    {
        const std::int32_t at = m_LowGlyphs[key.index];
        CharacterInfo* record = at >= 0 ? &m_CharacterRects[std::size_t(at)] : nullptr;
        if (!requireWidth)
            return record;
        if (record != nullptr && record->width != 0.0f)
            return record;
    }
    auto found = m_SortedGlyphs.find({key.index, key.size, key.style});
    return found != m_SortedGlyphs.end() ? &m_CharacterRects[std::size_t(found->second)] : nullptr;
}

bool Font::IsCharacterCached(unsigned c, int size, int style)
{
    GlyphKey key;
    NormalizeKey(c, size, style, key);
    CharacterInfo* record = FindGlyph(key, true);
    if (record == nullptr)
        return false;
    // Marks the glyph as used in this frame; LookupGlyphRects and GetAdvance leave the stamp
    // alone.
    record->lastUsedFrame = gFontFrameCounter;
    return true;
}

void Font::LookupGlyphRects(unsigned c, int size, int style, Rectf& vert, Rectf& uv, bool& flipped)
{
    GlyphKey key;
    NormalizeKey(c, size, style, key);
    const CharacterInfo* record = FindGlyph(key, false);
    if (record == nullptr)
        record = &kNewRecord;
    vert = record->vert;
    uv = record->uv;
    flipped = record->flipped;
}

float Font::GetAdvance(unsigned c, int size, int style)
{
    GlyphKey key;
    NormalizeKey(c, size, style, key);
    const CharacterInfo* record = FindGlyph(key, false);
    if (record == nullptr)
        return 0.0f;
    // m_Kerning is one factor for the whole font; the pair table m_KerningValues plays no part
    // here.
    const float advance = record->width * m_Kerning;
    return advance;
}

bool Font::HasCharacter(unsigned c, int size, int style)
{
    // Answered without asking a face, so true does not promise that the glyph can be drawn.
    if (IsDynamic())
        return c >= 32;
    return IsCharacterCached(c, size, style);
}

// Scales in proportion to the size: a spacing of 20 at font size 16 gives 40 at size 32. A zero on
// either side returns the stored spacing and avoids a division by zero.
float Font::LineSpacingForSize(int size) const
{
    if (size != 0 && m_FontSize != 0)
        return m_LineSpacing * float(size) / float(m_FontSize);
    return m_LineSpacing;
}

// The inverse of LineSpacingForSize: with spacing 20 at font size 16, a line height of 40 gives
// size 32.
float Font::SizeForLineSpacing(float lineHeight) const
{
    return float(m_FontSize) * lineHeight / m_LineSpacing;
}

void Font::InsertIntoLookup(std::int32_t at)
{
    const CharacterInfo& record = m_CharacterRects[std::size_t(at)];
    if (BelongsToLowTable(record))
    {
        // In this table the last record with an index wins, unlike in the map below.
        m_LowGlyphs[record.index] = at;
        return;
    }
    // Of records with equal keys the first stays.
    m_SortedGlyphs.emplace(std::make_tuple(record.index, record.size, record.style), at);
}

void Font::RebuildCharacterLookup()
{
    std::fill(std::begin(m_LowGlyphs), std::end(m_LowGlyphs), -1);
    m_SortedGlyphs.clear();
    for (std::size_t i = 0; i < m_CharacterRects.size(); ++i)
    {
        // A record without an index takes its position, so entry 33 of a font with start offset 32
        // becomes character 65, 'A'.
        if (m_CharacterRects[i].index == CharacterInfo::kNoIndex)
            m_CharacterRects[i].index = std::uint32_t(i);
        InsertIntoLookup(std::int32_t(i));
    }
}

void Font::AddGlyphRecord(const Rectf& uv, const Rectf& vert, float advance, unsigned c, bool flipped, int size,
                          int style)
{
    CharacterInfo record;
    record.index = std::uint32_t(c) - std::uint32_t(m_AsciiStartOffset);
    record.uv = uv;
    record.vert = vert;
    record.width = advance;
    record.size = size == m_FontSize ? 0 : size;
    record.style = style;
    record.lastUsedFrame = gFontFrameCounter;
    record.flipped = flipped;
    m_CharacterRects.push_back(record);
    InsertIntoLookup(std::int32_t(m_CharacterRects.size() - 1));
}

// Turns the unit cells of ReadGridFont into pixels. m_PixelScale arrives as minus the column
// count, so s is one over the cell width in pixels: 16 columns on a 256-pixel texture give 1/16,
// quads of 16 by -16 and an advance of 16 for a stored 1.
void Font::ConvertGridFont()
{
    Texture* texture = static_cast<Texture*>(InstanceIDToObjectOfClass(m_Texture.GetInstanceID(), ClassID::Texture));
    if (texture == nullptr && gFontRebuildHooks.materialMainTexture != nullptr)
        texture = gFontRebuildHooks.materialMainTexture(m_DefaultMaterial);
    float s = 1.0f;
    if (texture != nullptr && texture->GetDataWidth() > 0)
        s = -m_PixelScale / float(texture->GetDataWidth());
    // No longer negative, so a later AwakeAfterLoad does not convert the records a second time.
    m_PixelScale = s;
    for (CharacterInfo& record : m_CharacterRects)
    {
        record.vert = Rectf(0.0f, 0.0f, 1.0f / s, -1.0f / s);
        record.width = record.width / s;
    }
    m_LineSpacing = m_LineSpacing / s;
}

void Font::AwakeAfterLoad(int awakeMode)
{
    NamedObject::AwakeAfterLoad(awakeMode);
    if (m_PixelScale < 0.0f)
        ConvertGridFont();
    RebuildCharacterLookup();
    // The names and fallbacks may have been written in place.
    NoteFontFacesChanged();
    if (IsDynamic())
    {
        // Checked before LoadFaceFromData, which puts the family name of the font data in front;
        // "Arial" then stays behind it as a further candidate.
        if (m_FontNames.empty())
        {
            ErrorString("Font does not contain font names!");
            m_FontNames.push_back("Arial");
        }
        LoadFaceFromData();
        ResetGlyphTexture();
    }
    if ((awakeMode & 1) == 0 && gFontRebuildHooks.refreshAllTextMeshes != nullptr)
        gFontRebuildHooks.refreshAllTextMeshes();
}

namespace
{
// The per-character kerning of old grid fonts.
using GridKerning = SerializePair<std::int32_t, float>;

// Needs m_AsciiStartOffset already read, and replaces the m_PixelScale read before it, so Transfer
// calls it last.
template <typename TransferFunction>
void ReadGridFont(TransferFunction& transfer, Font& font)
{
    bool gridFont = false;
    transfer.Transfer(gridFont, "m_GridFont");
    if (!gridFont)
        return;
    std::int32_t countX = 0, countY = 0;
    std::vector<GridKerning> kerning;
    transfer.Transfer(countX, "m_FontCountX");
    transfer.Transfer(countY, "m_FontCountY");
    transfer.Transfer(kerning, "m_PerCharacterKerning");
    // Multiplied in 64 bits: 65536 x 65536 would not fit in 32 bits and could slip under the
    // limit.
    if (countX <= 0 || countY <= 0 || std::int64_t(countX) * countY > kMaxGridCells)
    {
        char message[160];
        std::snprintf(message, sizeof message,
                      "Font '%s' stores a character grid of %d x %d cells; the grid is ignored.", font.GetName(),
                      int(countX), int(countY));
        ErrorString(message);
        return;
    }
    font.m_PixelScale = -float(countX);
    const float x = float(countX), y = float(countY);
    const int cells = countX * countY;
    // The last pair of a cell gives its width: one pass over the pairs, however many the data holds.
    std::vector<float> widths(std::size_t(cells), 1.0f);
    for (const GridKerning& pair : kerning)
    {
        // Pairs are keyed by character code: with an offset of 32, code 65 sets cell 33. Codes
        // outside the grid are ignored.
        const std::int64_t cell = std::int64_t(pair.first) - font.m_AsciiStartOffset;
        if (cell >= 0 && cell < cells)
            widths[std::size_t(cell)] = pair.second;
    }
    for (int i = 0; i < cells; ++i)
    {
        const float c = float(std::uint16_t(i % countX)), r = float(std::uint16_t(i / countX));
        CharacterInfo record;
        record.index = std::uint32_t(i);
        // V runs upwards, so row 0 is the top strip. On a 16 x 16 grid, cell 17 is column 1 of row
        // 1: left 0.0625, top 0.9375, bottom 0.875.
        const float left = c / x, right = (c + 1.0f) / x;
        const float top = 1.0f - r / y, bottom = top - 1.0f / y;
        record.uv = Rectf(left, bottom, right - left, top - bottom);
        record.vert = Rectf(0.0f, 0.0f, 1.0f, -1.0f);
        record.width = widths[std::size_t(i)];
        font.m_CharacterRects.push_back(record);
    }
}

// Sizes read from data that no glyph request could use are taken as unset.
std::int32_t StoredFontSize(float stored)
{
    // Written as a negation so that NaN, which fails the comparison, also gives 0 instead of
    // reaching the cast.
    if (!(stored >= 0.0f) || stored > 100000.0f)
        return 0;
    return std::int32_t(stored);
}
} // namespace

template <typename TransferFunction>
void Font::Transfer(TransferFunction& transfer)
{
    constexpr bool kReads = TransferFunction::kIsReading && !TransferFunction::kIsRemap;
    NamedObject::Transfer(transfer);
    transfer.DeclareVersion(4);
    transfer.Transfer(m_AsciiStartOffset, "m_AsciiStartOffset");
    transfer.Transfer(m_Kerning, "m_Kerning");
    transfer.Transfer(m_LineSpacing, "m_LineSpacing");
    transfer.Transfer(m_CharacterSpacing, "m_CharacterSpacing");
    transfer.Transfer(m_CharacterPadding, "m_CharacterPadding");
    transfer.Transfer(m_ConvertCase, "m_ConvertCase");
    transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial");
    if constexpr (kReads)
    {
        // Faces read the font data in place: close them before it is replaced.
        CloseFaces();
        // Read into a local so that data lacking the field leaves the present records alone.
        // IsDynamic depends on m_ConvertCase, which therefore has to be transferred earlier.
        std::vector<CharacterInfo> rects;
        transfer.Transfer(rects, "m_CharacterRects");
        if (IsDynamic())
            m_CharacterRects.clear();
        else if (transfer.DidReadLastField())
            m_CharacterRects = std::move(rects);
    }
    else if constexpr (!TransferFunction::kIsReading)
    {
        // Glyphs of a dynamic font are made again on request, so an empty list is written in their
        // place.
        std::vector<CharacterInfo> none;
        transfer.Transfer(IsDynamic() ? none : m_CharacterRects, "m_CharacterRects");
    }
    else
        transfer.Transfer(m_CharacterRects, "m_CharacterRects");
    transfer.Transfer(m_Texture, "m_Texture", 1);
    transfer.Transfer(m_KerningValues, "m_KerningValues", 1);
    // Added before AwakeAfterLoad scales the spacing: a stored 0.1 becomes 1.1, and 17.6 for a
    // grid of 16-pixel cells.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        if (transfer.StoredVersionIs(1))
            m_LineSpacing += 1.0f;
    transfer.Transfer(m_PixelScale, "m_PixelScale", 1);
    transfer.Align();
    transfer.Transfer(m_FontData, "m_FontData", 1);
    transfer.Align();
    // The size is stored as a float but held as an integer, so it passes through a local in both
    // directions.
    float fontSize = float(m_FontSize);
    transfer.Transfer(fontSize, "m_FontSize", 1);
    if constexpr (kReads)
        m_FontSize = StoredFontSize(fontSize);
    transfer.Transfer(m_Ascent, "m_Ascent", 1);
    transfer.Transfer(m_DefaultStyle, "m_DefaultStyle", 1);
    transfer.Transfer(m_FontNames, "m_FontNames", 1);
    transfer.Transfer(m_FallbackFonts, "m_FallbackFonts", 1);
    transfer.Align();
    transfer.Transfer(m_FontRenderingMode, "m_FontRenderingMode");
    // Grid fonts of version 3 and older become glyph records; the scale turns negative until
    // AwakeAfterLoad knows the texture.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        if (transfer.StoredVersionIsAtMost(3))
            ReadGridFont(transfer, *this);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Font)

namespace TextClasses
{
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::Font, {static_cast<int>(sizeof(Font)), &ProduceFont, &InitializeFontEngine,
                                           nullptr, &ShutdownFontEngine});
    InstallBuiltinFontSupplier();
    InstallGUIStyleHooks();
}
} // namespace TextClasses
