#pragma once

#include <cstdint>
#include <string_view>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Text/TextLayout.h"

class Font;

// One character of a script layout: where the cursor stands before it (y up) and its advance.
struct UICharInfo
{
    Vector2f cursorPos;
    float charWidth = 0.0f;
};
static_assert(sizeof(UICharInfo) == 12, "UICharInfo is 12 bytes");

struct UILineInfo
{
    std::int32_t startCharIdx = 0;
    std::int32_t height = 0;
};
static_assert(sizeof(UILineInfo) == 8, "UILineInfo is 8 bytes");

// How Populate fits a text into its box.
enum TextFitMode
{
    kTextFitNone = 0,     // once, wrapped at the box's width and cut at its height
    kTextFitOverflow = 1, // once without limits; the box becomes the text's rounded size
    kTextFitShrink = 2,   // smaller sizes until the text fits (dynamic fonts)
    kTextFitGrow = 3,     // larger sizes while the text fits (dynamic fonts)
    kTextFitBest = 4,     // grow when the requested size fits, else shrink (dynamic fonts)
};

// The native side of the script TextGenerator: the result of the last Populate, placed in its
// box by anchor and pivot, y up.
class TextGenerator
{
public:
    // Lays the UTF-8 text out; answers whether there is a result.
    bool Populate(std::string_view text, Font* font, ColorRGBA8 color, int fontSize, int fontStyle, bool richText,
                  int fitMode, int anchor, Vector2f extents, Vector2f pivot, bool convertColors);

    bool IsValid() const { return m_Valid; }
    // The counts read 0 while there is no result.
    int GetVertexCount() const { return m_Valid ? m_VertexCount : 0; }
    int GetCharacterCount() const { return m_Valid ? int(m_Characters.size()) : 0; }
    int GetLineCount() const { return m_Valid ? int(m_Lines.size()) : 0; }
    Rectf GetRectExtents() const { return Rectf(0.0f, 0.0f, m_Extents.x, m_Extents.y); }
    Vector2f GetExtents() const { return m_Extents; }
    // The size the text was laid out at (the fit modes may have chosen another than asked).
    int GetFittedSize() const { return m_Valid ? m_FittedSize : 0; }
    const dynamic_array<TextVertex>& GetVertices() const { return m_Vertices; }
    const dynamic_array<UICharInfo>& GetCharacters() const { return m_Characters; }
    const dynamic_array<UILineInfo>& GetLines() const { return m_Lines; }

private:
    void ClearResult();

    dynamic_array<TextVertex> m_Vertices;
    dynamic_array<UICharInfo> m_Characters;
    dynamic_array<UILineInfo> m_Lines;
    Vector2f m_Extents{0.0f, 0.0f};
    int m_VertexCount = 0;
    int m_FittedSize = 0;
    bool m_Valid = false;
};
