#pragma once

// How one kind of immediate-mode control looks: a background per interaction state, text colours,
// spacing, font and text settings and how an image and a text share the control; how a style is
// drawn for a rect and a content (background, image, text, cursor, selection) and how big a content
// is in it; the default font and the built-in game skin.
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Strings/UTF16String.h"
#include "Runtime/IMGUI/IMGUIState.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <cmath>
#include <cstdint>
#include <string>

class GeneratedText;
class Material;
class Object;
class Texture;

struct RectOffset
{
    std::int32_t left = 0;
    std::int32_t right = 0;
    std::int32_t top = 0;
    std::int32_t bottom = 0;

    // Scripts and stored skins may set any side: sums past the int range stay at its ends instead of
    // wrapping to the other sign.
    int Horizontal() const { return SaturatedSum(left, right); }
    int Vertical() const { return SaturatedSum(top, bottom); }
    // The rect grown outwards on every side.
    Rectf Add(const Rectf& r) const
    {
        return Rectf(r.x - float(left), r.y - float(top), r.width + (float(left) + float(right)),
                     r.height + (float(top) + float(bottom)));
    }
    // The rect shrunk inwards on every side.
    Rectf Remove(const Rectf& r) const
    {
        return Rectf(r.x + float(left), r.y + float(top), r.width - (float(left) + float(right)),
                     r.height - (float(top) + float(bottom)));
    }
    static int SaturatedSum(std::int32_t a, std::int32_t b)
    {
        const std::int64_t sum = std::int64_t(a) + b;
        return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : int(sum);
    }

    static const char* GetTypeString() { return "RectOffset"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(left, "m_Left");
        transfer.Transfer(right, "m_Right");
        transfer.Transfer(top, "m_Top");
        transfer.Transfer(bottom, "m_Bottom");
    }
};

struct GUIStyleState
{
    PPtr<Texture2D> background;
    ColorRGBA textColor{0.0f, 0.0f, 0.0f, 1.0f};

    // The background texture when it still exists.
    Texture2D* GetBackground() const;

    static const char* GetTypeString() { return "GUIStyleState"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(background, "m_Background");
        transfer.Transfer(textColor, "m_TextColor");
    }
};

// Where an image sits next to the text of a content.
enum ImagePosition
{
    kImageLeft = 0,
    kImageAbove = 1,
    kImageOnly = 2,
    kTextOnly = 3,
};

enum TextClipping
{
    kTextOverflow = 0,
    kTextClip = 1,
};

// The image and text rects of a content laid out in a content rect; a part that is not produced
// stays (0, 0, 0, 0).
struct GUIContentRects
{
    Rectf image;
    Rectf text;
    // The size of both together.
    Vector2f total{0.0f, 0.0f};
};

// Lays an image of (iw, ih) and a text of (tw, th) out in the content rect: the image shrinks (never
// grows) to fit, the pair is placed by the alignment (0..8) and moved by the offset.
GUIContentRects CalcContentRects(const Rectf& contentRect, Vector2f imageSize, Vector2f textSize, int imagePosition,
                                 int alignment, Vector2f contentOffset);

// floor(v + 0.5), the rounding of every style calculation.
inline float RoundGUI(float v)
{
    return std::floor(v + 0.5f);
}

class GUIStyle
{
public:
    GUIStyle() = default;

    // Which state draws: a state counts only when its background exists.
    const GUIStyleState& SelectState(const IMGUIState& state, bool hover, bool active, bool on,
                                     bool keyboardFocus) const;

    void Draw(IMGUIState& state, const Rectf& rect, const GUIContent& content, bool hover, bool active, bool on,
              bool keyboardFocus) const;
    void DrawForControl(IMGUIState& state, const Rectf& rect, const GUIContent& content, int controlID,
                        bool on) const;
    void DrawWithTextSelection(IMGUIState& state, const Rectf& rect, const GUIContent& content, bool hover,
                               bool active, bool on, bool keyboardFocus, bool drawAsComposition, int first,
                               int last, const ColorRGBA& cursorColor, const ColorRGBA& selectionColor) const;
    void DrawCursor(IMGUIState& state, const Rectf& rect, const GUIContent& content, int index,
                    const ColorRGBA& cursorColor) const;

    Vector2f GetCursorPixelPosition(const Rectf& rect, const GUIContent& content, int index) const;
    // 0 when no text is laid out.
    int GetCursorStringIndex(const Rectf& rect, const GUIContent& content, Vector2f point) const;

    Vector2f CalcSize(const GUIContent& content) const;
    float CalcHeight(const GUIContent& content, float width) const;
    void CalcMinMaxWidth(const GUIContent& content, float* minWidth, float* maxWidth) const;
    float GetLineHeight() const;
    // The index of the first character past the width less padding, the length when all fit, -1 when
    // a character before that has no advance.
    int GetNumCharactersThatFitWithinWidth(const UTF16String& text, float width) const;

    // The style's font, else the default font, else the built-in font (null when none exists).
    Font* GetCurrentFont() const;
    // The cached layout of a content's text in a content rect with the style's text settings; null
    // for a wrapped image-only style (it lays out no text).
    GeneratedText* GetContentText(const GUIContent& content, const Rectf& contentRect, const ColorRGBA& color) const;

    std::string m_Name;
    GUIStyleState m_Normal;
    GUIStyleState m_Hover;
    GUIStyleState m_Active;
    GUIStyleState m_Focused;
    GUIStyleState m_OnNormal;
    GUIStyleState m_OnHover;
    GUIStyleState m_OnActive;
    GUIStyleState m_OnFocused;
    RectOffset m_Border;
    RectOffset m_Margin;
    RectOffset m_Padding;
    RectOffset m_Overflow;
    PPtr<Font> m_Font;
    std::int32_t m_FontSize = 0;
    std::int32_t m_FontStyle = 0;
    std::int32_t m_Alignment = 0;
    bool m_WordWrap = false;
    bool m_RichText = true;
    std::int32_t m_TextClipping = kTextOverflow;
    std::int32_t m_ImagePosition = kImageLeft;
    Vector2f m_ContentOffset{0.0f, 0.0f};
    float m_FixedWidth = 0.0f;
    float m_FixedHeight = 0.0f;
    bool m_StretchWidth = true;
    bool m_StretchHeight = false;
    // Not stored: shifts the content of text fields while they scroll.
    Vector2f m_ClipOffset{0.0f, 0.0f};

    static const char* GetTypeString() { return "GUIStyle"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Normal, "m_Normal");
        transfer.Transfer(m_Hover, "m_Hover");
        transfer.Transfer(m_Active, "m_Active");
        transfer.Transfer(m_Focused, "m_Focused");
        transfer.Transfer(m_OnNormal, "m_OnNormal");
        transfer.Transfer(m_OnHover, "m_OnHover");
        transfer.Transfer(m_OnActive, "m_OnActive");
        transfer.Transfer(m_OnFocused, "m_OnFocused");
        transfer.Transfer(m_Border, "m_Border");
        transfer.Transfer(m_Margin, "m_Margin");
        transfer.Transfer(m_Padding, "m_Padding");
        transfer.Transfer(m_Overflow, "m_Overflow");
        transfer.Transfer(m_Font, "m_Font");
        transfer.Transfer(m_FontSize, "m_FontSize");
        transfer.Transfer(m_FontStyle, "m_FontStyle");
        transfer.Transfer(m_Alignment, "m_Alignment");
        transfer.Transfer(m_WordWrap, "m_WordWrap");
        transfer.Transfer(m_RichText, "m_RichText");
        transfer.Align();
        transfer.Transfer(m_TextClipping, "m_TextClipping");
        transfer.Transfer(m_ImagePosition, "m_ImagePosition");
        transfer.Transfer(m_ContentOffset, "m_ContentOffset");
        transfer.Transfer(m_FixedWidth, "m_FixedWidth");
        transfer.Transfer(m_FixedHeight, "m_FixedHeight");
        transfer.Transfer(m_StretchWidth, "m_StretchWidth");
        transfer.Transfer(m_StretchHeight, "m_StretchHeight");
        transfer.Align();
    }

private:
    GeneratedText& GetGeneratedTextForWidth(const UTF16String& text, float wrapWidth, const ColorRGBA& color,
                                            int fontSize, int fontStyle) const;
    void DrawBackground(IMGUIState& state, const Rectf& rect, const GUIStyleState& selected) const;
    void DrawContent(IMGUIState& state, const Rectf& rect, const GUIContent& content,
                     const GUIStyleState& selected) const;
    void DrawCursorOrSelection(IMGUIState& state, const Rectf& rect, const GUIContent& content, int first, int last,
                               const ColorRGBA& cursorColor, const ColorRGBA& selectionColor) const;
    void DrawCompositionUnderline(IMGUIState& state, const Rectf& rect, const GUIContent& content, int first,
                                  int last, const ColorRGBA& color) const;
};

// What the clip stack and the GUI materials give style drawing. Each cell is filled by the clip
// module; an empty cell leaves the clip texture alone, draws backgrounds and images with the GUI
// texture material and text with the font's material.
struct GUIStyleClipHooks
{
    // Points the clip texture's matrix at this rect (GUI coordinates of the top clip).
    void (*setClipTextureRect)(const Rectf& rect);
    Material* (*blendMaterial)();
    Material* (*textMaterial)();
};
void SetGUIStyleClipHooks(const GUIStyleClipHooks* hooks);

// The default font: the given one, or with null the built-in "Arial.ttf" (null when it is missing).
void SetDefaultFont(Font* font);
Font* GetDefaultFont();
// The built-in "Arial.ttf", kept once found; a missing font is reported once and stays missing
// until ResetGUIStyleResources.
Font* GetBuiltinFont();

// The built-in skins: index 0 is the game skin, loaded on first need; 1 and 2 stay empty. Null for
// other indices or when the resource is missing.
Object* GetBuiltinSkin(int index);
Object* GetDefaultSkin();
// Forgets the cached font and skin references (engine shut-down, tests).
void ResetGUIStyleResources();

// Fills the GUI state's style cell with the drawing above.
void InstallGUIStyleHooks();
