/*
 * Turns raw bytes into layout settings and text, then checks that tag parsing, text layout and the
 * script generator keep their invariants. RunTextLayoutFuzzInput decodes the bytes, parses the
 * tags, makes a fresh font and lays the text out with it, then reads the same bytes again as
 * UTF-8. A broken rule is kept as a string, which ends or skips the later checks.
 * EncodeTextLayoutFuzzInput mirrors the decoding, so the two must change together.
 */
#include "Runtime/Text/Fuzz/TextLayoutFuzz.h"

#include <limits>

#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/RichText.h"
#include "Runtime/Text/TextGenerator.h"
#include "Runtime/Text/TextLayout.h"

Font* MakeMonospaceFont()
{
    Font* font = static_cast<Font*>(ProduceObject(ClassID::Font, 0, kMemBaseObject, kCreateObjectDefault));
    font->Reset();
    font->m_FontSize = 10;
    font->m_LineSpacing = 10.0f;
    font->m_Ascent = 8.0f;
    font->m_AsciiStartOffset = 0;
    for (unsigned c = 32; c <= 126; ++c)
    {
        CharacterInfo record;
        record.index = c;
        // The atlas is a grid of 16 columns and 8 rows: 'A' is 65, so it sits in column 1, row 4,
        // at uv (1/16, 4/8).
        record.uv = Rectf(float(c % 16) / 16.0f, float(c / 16) / 8.0f, 1.0f / 16.0f, 1.0f / 8.0f);
        const float width = c == 'W' ? 5.0f : 3.0f;
        record.vert = Rectf(0.0f, 0.0f, width, -10.0f);
        record.width = c == 'W' ? 5.0f : 4.0f;
        font->m_CharacterRects.push_back(record);
    }
    font->m_KerningValues[KerningPair{'A', 'V'}] = -1.0f;
    font->RebuildCharacterLookup();
    return font;
}

std::vector<std::uint8_t> EncodeTextLayoutFuzzInput(const std::u16string& text, std::uint8_t flags,
                                                    std::uint8_t width, std::uint8_t height)
{
    // The last three bytes are neutral settings: tab size 4, and 10 / 10 = 1.0 for both scale and
    // line spacing.
    std::vector<std::uint8_t> bytes = {flags, width, height, 4, 10, 10};
    for (char16_t unit : text)
    {
        // 0xFF is the escape mark, so the unit 0xFF must be escaped as well and becomes FF 00 FF.
        if (unit < 0xFF)
            bytes.push_back(std::uint8_t(unit));
        else
        {
            bytes.push_back(0xFF);
            bytes.push_back(std::uint8_t(unit >> 8));
            bytes.push_back(std::uint8_t(unit & 0xFF));
        }
    }
    return bytes;
}

namespace
{
std::string CheckTags(const std::vector<RichTextTag>& tags, int length)
{
    for (std::size_t t = 0; t < tags.size(); ++t)
    {
        const RichTextTag& tag = tags[t];
        // A tag must start inside the text, but its end may reach one past it: in a text of length
        // 5, start 4 with length 2 passes.
        if (tag.start < 0 || tag.start >= length || tag.length < 0 || tag.start + tag.length > length + 1)
            return "a tag outside the text";
        if (t > 0 && tag.start < tags[t - 1].start)
            return "tags out of text order";
        // The bounds test comes first, so a quad in last place is reported instead of reading past
        // the vector.
        if ((tag.flags & kRichTextQuad) && !tag.IsClosing() &&
            (t + 1 >= tags.size() || tags[t + 1].length != 0 || !tags[t + 1].IsClosing()))
            return "a quad without its closing record";
    }
    return "";
}
} // namespace

std::string RunTextLayoutFuzzInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return "";
    std::vector<UTF16Unit> units;
    for (std::size_t i = 6; i < size; ++i)
    {
        if (data[i] != 0xFF)
            units.push_back(data[i]);
        else if (i + 2 < size)
        {
            // The high byte comes first: FF 04 16 gives 0x0416. An escape cut off by the end of
            // the input adds no unit, and a byte left after it is read as an ordinary one.
            units.push_back(UTF16Unit((data[i + 1] << 8) | data[i + 2]));
            i += 2;
        }
    }
    UTF16String text;
    if (!units.empty())
        text.BorrowManaged(units.data(), int(units.size()));

    std::vector<RichTextTag> tags;
    ParseRichTextTags(text.Text(), text.Length(), tags, 1.5f);
    std::string fault = CheckTags(tags, text.Length());
    if (!fault.empty())
        return fault;

    // Made only after the tag check, so the early return above has no font to delete.
    Font* font = MakeMonospaceFont();
    TextLayoutSettings settings;
    settings.font = font;
    // The flag bits overlap in part. For example, 0x07 gives rich text, pixel correction,
    // alignment 1 and font style 0.
    settings.richText = (data[0] & 1) != 0;
    settings.pixelCorrect = (data[0] & 2) != 0;
    settings.alignment = (data[0] >> 2) % 3;
    settings.fontStyle = (data[0] >> 4) & 3;
    settings.extents.x = float(data[1]);
    // A height byte of 0 stands for no height limit.
    settings.extents.y = data[2] == 0 ? std::numeric_limits<float>::max() : float(data[2]);
    settings.tabSize = data[3] % 9;
    settings.scale = float(data[4]) / 10.0f;
    settings.lineSpacing = float(data[5]) / 10.0f;
    dynamic_array<TextVertex> vertices(kMemTempAlloc);
    TextLayoutGenerator layout(text, settings, vertices);
    layout.Prepare();
    layout.Generate();
    const int length = layout.GetLength();
    // Four vertices per character and four more: a length of 3 needs 16.
    const std::size_t slots = 4 * std::size_t(length) + 4;
    if (length > TextLayoutGenerator::kMaxCharacters || vertices.size() != slots)
        fault = "the outputs are not sized for the laid-out length";
    else if (layout.GetVertexCount() < 0 || std::size_t(layout.GetVertexCount()) > slots ||
             layout.GetVertexCount() % 4 != 0)
        fault = "a vertex count outside the vertex array";
    else if (layout.GetCursorPositions().size() != std::size_t(length) + 1 || layout.GetLineStarts().empty() ||
             layout.GetLineStarts().size() != layout.GetLineHeights().size())
        fault = "cursor or line records of the wrong size";
    // The loops run only while no fault is found, so the vertices are indexed only after the count
    // has been checked against the array.
    for (int v = 0; v < layout.GetVertexCount() && fault.empty(); ++v)
        if (!IsFinite(vertices[std::size_t(v)].position) || !IsFinite(vertices[std::size_t(v)].uv))
            fault = "a vertex that is no finite number";
    for (int m = 0; m < layout.GetMaterialCount() && fault.empty(); ++m)
        for (std::uint16_t index : layout.GetIndices(m))
            if (index >= slots)
                fault = "an index past the vertex array";
    for (int m = layout.GetMaterialCount(); m < TextLayoutGenerator::kMaxMaterials && fault.empty(); ++m)
        if (!layout.GetIndices(m).empty())
            fault = "indices in a material beyond the material count";

    // The script generator over the same bytes read as UTF-8 (malformed sequences included).
    TextGenerator generator;
    const std::string_view utf8(reinterpret_cast<const char*>(data) + 6, size - 6);
    // Unlike in the layout above, a height byte of 0 is passed on as 0 here.
    if (fault.empty() && generator.Populate(utf8, font, ColorRGBA8(255, 255, 255, 255), 0, settings.fontStyle,
                                            settings.richText, data[5] % 5, data[3] % 10,
                                            Vector2f(settings.extents.x, float(data[2])), Vector2f(0.5f, 0.5f), true))
    {
        if (std::size_t(generator.GetVertexCount()) > generator.GetVertices().size())
            fault = "the script generator counts more vertices than it holds";
        else if (generator.GetCharacterCount() > TextLayoutGenerator::kMaxCharacters + 1)
            fault = "the script generator reports characters past the layout limit";
    }
    DeleteObject(font);
    return fault;
}
