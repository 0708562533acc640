#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Strings/UTF16String.h"

// Kind bits of rich-text tags; a closing tag carries kRichTextClosing as well.
enum RichTextFlags : std::uint32_t
{
    kRichTextBold = 1,
    kRichTextItalic = 2,
    kRichTextColor = 4,
    kRichTextSize = 8,
    kRichTextMaterial = 16,
    kRichTextQuad = 32,
    kRichTextClosing = 0x8000,
};

// One recognised tag of a text: the units it covers and the change it makes to the text format.
struct RichTextTag
{
    // Index of the tag's '<'.
    std::int32_t start = 0;
    // Units from '<' through '>' (0 for the record that closes a quad).
    std::int32_t length = 0;
    ColorRGBA8 color{255, 255, 255, 255};
    std::int32_t size = 0;
    std::int32_t material = 0;
    Rectf imageRect{0.0f, 0.0f, 1.0f, 1.0f};
    std::uint32_t flags = 0;

    bool IsClosing() const { return (flags & kRichTextClosing) != 0; }
};

// Scans the text once for tags, in text order (a quad's closing record right after it). The
// values of size tags are multiplied by sizeScale. When the tags do not nest properly the result
// is empty, so the text shows its tags literally.
void ParseRichTextTags(const UTF16Unit* text, int length, std::vector<RichTextTag>& tags, float sizeScale);
// A colour value: "#rgb", "#rgba", "#rrggbb", "#rrggbbaa" or a colour name; anything else is white.
ColorRGBA8 ParseRichTextColor(std::string_view value);
