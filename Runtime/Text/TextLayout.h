#pragma once

#include <cstdint>
#include <vector>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Strings/UTF16String.h"
#include "Runtime/Text/RichText.h"

class Font;

// One corner of a glyph quad: 24 bytes, the vertex layout of text meshes and of the script UI
// vertex.
struct TextVertex
{
    Vector3f position;
    ColorRGBA8 color;
    Vector2f uv;
};
static_assert(sizeof(TextVertex) == 24, "text vertices are 24 bytes");

struct TextLayoutSettings
{
    // Required: the generator lays the text out with this font.
    Font* font = nullptr;
    ColorRGBA8 color{255, 255, 255, 255};
    // 0: the font's own size.
    int fontSize = 0;
    // Maximum width (wrapping only when above 0) and maximum height.
    Vector2f extents{0.0f, 0.0f};
    bool richText = false;
    // 0 normal, 1 bold, 2 italic, 3 bold and italic.
    int fontStyle = 0;
    float lineSpacing = 1.0f;
    // 0 left, 1 centre, 2 right.
    int alignment = 0;
    int tabSize = 4;
    bool pixelCorrect = false;
    // Multiplies the font size and size tags.
    float scale = 1.0f;
    // Writes vertex colours in the byte order the graphics device wants.
    bool convertColors = false;
};

// One text format of the tag stack: style bits, colour, pixel size (0: the font's) and material.
struct TextFormat
{
    int style = 0;
    ColorRGBA8 color;
    int size = 0;
    int material = 0;
};

// Lays a UTF-16 text out with a font into glyph quads (four vertices per character index, the
// last index standing for a closing newline), triangle lists per material, cursor positions,
// advances and line records. Built, prepared, generated and read once.
class TextLayoutGenerator
{
public:
    // At most this many characters are laid out, so that the vertex indices fit 16 bits.
    static constexpr int kMaxCharacters = 16382;
    static constexpr int kMaxMaterials = 8;

    TextLayoutGenerator(const UTF16String& text, const TextLayoutSettings& settings,
                        dynamic_array<TextVertex>& vertices);

    // Parses tags, asks the font for the glyphs and sizes the outputs; true when one line fits the
    // maximum height. When the request's script callback destroys the font, the layout stays empty
    // and HasFont answers false.
    bool Prepare();
    bool HasFont() const { return m_Font != nullptr; }
    // True when the whole text fit; false when the layout stopped at the maximum height.
    bool Generate();
    Rectf GetTextRect() const;
    // False when a written vertex, a cursor position or the text's rectangle is no finite number
    // (settings or font values that are not numbers).
    bool IsFinite() const;

    int GetLength() const { return m_Length; }
    // Vertices written (a dropped word's vertices are taken back).
    int GetVertexCount() const { return m_WritePosition; }
    int GetMaterialCount() const { return m_MaterialCount; }
    const std::vector<std::uint16_t>& GetIndices(int material) const { return m_Indices[material]; }
    const std::vector<Vector2f>& GetCursorPositions() const { return m_CursorPositions; }
    const std::vector<float>& GetAdvances() const { return m_Advances; }
    const std::vector<std::int32_t>& GetLineStarts() const { return m_LineStarts; }
    const std::vector<float>& GetLineHeights() const { return m_LineHeights; }
    const std::vector<RichTextTag>& GetTags() const { return m_Tags; }
    int GetPixelSize() const { return m_PixelSize; }
    // The height of the line being laid out (the default line height once a line has ended).
    float GetLineHeight() const { return m_LineHeight; }

private:
    float Snap(float value) const;
    ColorRGBA8 VertexColor() const;
    void EmptyQuad();
    void SetCharacterHeight(int index, float height);
    float CharacterHeight(int index) const;
    void Move(int first, int last, float dx, float dy);
    void Align(int first, int count, float width);
    void AddQuadIndices(int material, int firstVertex);
    void ApplyTags();
    void PlaceImage(const RichTextTag& tag);
    bool GlyphStep(int i, UTF16Unit c);
    bool WrapWord(int i);
    void SpaceStep(int i);
    void TabStep(int i);
    bool NewlineStep(int i);
    bool FirstLineTakesOffset() const;
    float FirstLineOffsetFor(float height) const;

    UTF16String m_Text;
    TextLayoutSettings m_Settings;
    // Null once the font was destroyed while its characters were requested.
    Font* m_Font;
    dynamic_array<TextVertex>& m_Vertices;
    int m_PixelSize = 0;

    std::vector<RichTextTag> m_Tags;
    std::vector<TextFormat> m_Formats;
    std::vector<std::uint16_t> m_Indices[kMaxMaterials];
    std::vector<Vector2f> m_CursorPositions;
    std::vector<float> m_Advances;
    std::vector<std::int32_t> m_LineStarts;
    std::vector<float> m_LineHeights;
    std::vector<float> m_CharacterHeights;

    Vector3f m_Cursor{0.0f, 0.0f, 0.0f};
    int m_CharIndex = 0;
    int m_PreviousChar = -1;
    std::size_t m_NextTag = 0;
    int m_LineStart = 0, m_WordStart = 0, m_SpaceStart = 0;
    float m_LineWidth = 0.0f, m_WordWidth = 0.0f, m_SpaceStartX = 0.0f, m_WordStartX = 0.0f;
    float m_PendingSpace = 0.0f, m_MaxLineWidth = 0.0f, m_LineHeight = 0.0f, m_DefaultLineHeight = 0.0f;
    float m_FirstLineOffset = 0.0f;
    bool m_FirstLine = true;
    int m_MaterialCount = 1;
    int m_Length = 0;
    int m_WritePosition = 0;
};
