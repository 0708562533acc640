#pragma once

#include <cstdint>
#include <vector>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Strings/UTF16String.h"

class Font;
class Mesh;
struct ChannelBinding;

// One laid-out text of the generated-text cache: the key of its layout, its mesh, bounds and
// cursor positions. Made on a cache miss, never changed after, freed by the releases below.
class GeneratedText
{
public:
    ~GeneratedText();

    // Places the text's rectangle inside r as the anchor asks (0..8, upper left to lower right).
    Vector2f GetAnchorOffset(const Rectf& r) const;
    Vector2f GetCursorPosition(const Rectf& r, int index) const;
    int GetCursorIndexAtPosition(const Rectf& r, Vector2f point) const;
    // Draws the mesh through the device's dynamic buffer with the bound pass's channels.
    void Render(const ChannelBinding& channels);
    // The entry's font, or the default font when it no longer exists.
    Font* GetFont() const;
    void Generate();

    // Key.
    float width = 0.0f;
    std::int32_t anchor = 0;
    std::int32_t alignment = 0;
    float lineSpacing = 1.0f;
    float tabSize = 4.0f;
    bool richText = false;
    std::int32_t fontInstanceID = 0;
    std::int32_t fontSize = 0;
    std::int32_t fontStyle = 0;
    ColorRGBA8 color{255, 255, 255, 255};
    bool pixelCorrect = false;
    UTF16String text;

    // The mesh, held by instance ID: the engine may destroy every object before the cache is freed.
    Mesh* GetMesh() const;

    Rectf rect;
    std::int32_t meshInstanceID = 0;
    std::vector<Vector2f> cursorPositions;
    std::int32_t lastUsedFrame = 0;
    // The cache's hash of the key (anchor and alignment left out).
    std::uint64_t keyHash = 0;
};

// The cached layout of a text (never null). A null font means the default font; alignment 3 takes
// the anchor's column; anchor 9 matches an entry of any anchor and alignment.
GeneratedText& GetGeneratedText(const UTF16String& text, Font* font, int anchor, int alignment, float width,
                                float tabSize, float lineSpacing, bool richText, bool pixelCorrect,
                                ColorRGBA8 color, int fontSize, int fontStyle);
// Frees the entries not used for more than 5 frames (the player loop, once per frame).
void ReleaseUnusedGeneratedTexts();
// Frees every entry: a font texture rebuild, a level load, the engine's shut-down.
void ReleaseAllGeneratedTexts();
int GetGeneratedTextCount();
// Tests: how many cache entries lookups have compared with their key so far.
std::uint64_t GetGeneratedTextKeyComparisonsForTests();
// The built-in "Arial.ttf" font, looked up on first need and kept while it exists.
Font* GetDefaultTextFont();

// The frame count of the cache: the time manager's, or the test's source when one is set.
using TextFrameCountSource = int (*)();
void SetTextFrameCountSourceForTests(TextFrameCountSource source);
