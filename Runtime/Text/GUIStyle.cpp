/*
 * Draws and measures one styled GUI element made of a background, an image and a laid-out text.
 * Draw picks the look through SelectState, then calls DrawBackground and DrawContent, while
 * CalcContentRects does the geometry. Drawing, cursor and size methods all fetch their text
 * through GetGeneratedTextForWidth, so they agree only when they pass the same wrap width and font
 * values. Fonts and skins are held as instance IDs in file globals and resolved at each use.
 * Clipping and the GUI materials come from hooks that may be absent.
 */
#include "Runtime/Text/GUIStyle.h"

#include "Runtime/Camera/ScreenDrawing/SavedDeviceMatrices.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Text/BuiltinFont.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/GUITexture.h"
#include "Runtime/Text/GeneratedText.h"
#include "Runtime/Textures/Classes/BuiltinTextures.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
const GUIStyleClipHooks* g_ClipHooks = nullptr;
// IDs instead of pointers, because the objects may be unloaded between two uses. 0 stands for
// none.
std::int32_t g_DefaultFontID = 0;
std::int32_t g_BuiltinFontID = 0;
bool g_BuiltinFontMissing = false;
std::int32_t g_BuiltinSkinIDs[3] = {0, 0, 0};
bool g_BuiltinSkinMissing = false;

constexpr const char* kGameSkinName = "GameSkin/GameSkin.guiskin";
const Rectf kFullSource(0.0f, 0.0f, 1.0f, 1.0f);

// Alignment codes 0..8 as factors across and down the free space.
float AlignmentX(int alignment)
{
    // The codes run row by row from the upper left: 5 is column 2, row 1, which gives 1.0 across
    // and 0.5 down. A code out of range falls back to the left and upper edges.
    return alignment >= 0 && alignment <= 8 ? float(alignment % 3) * 0.5f : 0.0f;
}

float AlignmentY(int alignment)
{
    return alignment >= 0 && alignment <= 8 ? float(alignment / 3) * 0.5f : 0.0f;
}

// A state takes part in the selection only while its background resolves to a live texture; a text
// colour alone is not enough.
bool Counts(const GUIStyleState& s)
{
    return s.GetBackground() != nullptr;
}

// Does nothing without a hook. A caller that narrows the clip must set the visible rectangle again
// when it is done.
void SetClipTextureRect(const Rectf& rect)
{
    if (g_ClipHooks != nullptr && g_ClipHooks->setClipTextureRect != nullptr)
        g_ClipHooks->setClipTextureRect(rect);
}

Material* BlendMaterial()
{
    return g_ClipHooks != nullptr && g_ClipHooks->blendMaterial != nullptr ? g_ClipHooks->blendMaterial() : nullptr;
}

Material* TextMaterial()
{
    return g_ClipHooks != nullptr && g_ClipHooks->textMaterial != nullptr ? g_ClipHooks->textMaterial() : nullptr;
}

Texture* ContentImage(const GUIContent& content)
{
    // An image whose ID no longer resolves is treated as no image at all.
    return content.image != 0 ? static_cast<Texture*>(InstanceIDToObjectOfClass(content.image, ClassID::Texture))
                              : nullptr;
}

// The image's size, (0, 0) without an image or with an empty one: a zero side would make the fit
// scales divide by zero.
Vector2f ImageSize(const Texture* image)
{
    if (image == nullptr)
        return Vector2f(0.0f, 0.0f);
    const int w = image->GetDataWidth();
    const int h = image->GetDataHeight();
    if (w <= 0 || h <= 0)
        return Vector2f(0.0f, 0.0f);
    return Vector2f(float(w), float(h));
}

Rectf Intersect(const Rectf& a, const Rectf& b)
{
    const float x0 = std::max(a.x, b.x);
    const float y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.x + a.width, b.x + b.width);
    const float y1 = std::min(a.y + a.height, b.y + b.height);
    // Rectangles that do not meet give a zero size, not a negative one: 0..10 against 20..30 gives
    // x0 = 20, x1 = 10 and width 0.
    return Rectf(x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0));
}

Rectf ApplyFixedSize(const GUIStyle& style, Rectf r)
{
    // 0 means the side is not fixed. The position stays as it is; only the size changes.
    if (style.m_FixedWidth != 0.0f)
        r.width = style.m_FixedWidth;
    if (style.m_FixedHeight != 0.0f)
        r.height = style.m_FixedHeight;
    return r;
}

// Without a device (batch mode, tools) nothing is drawn: even finding the GUI material would parse
// shaders against a device that is not there.
void DrawTexture(const Rectf& r, Texture* texture, const RectOffset& border, const ColorRGBA& color)
{
    if (!IsGfxDeviceCreated())
        return;
    DrawGUITexture(r, texture, kFullSource, border.left, border.right, border.top, border.bottom,
                   GUIColorToDeviceBytes(color), BlendMaterial());
}

void DrawSolidRect(const Rectf& r, const ColorRGBA& color)
{
    if (Texture2D* black = GetBuiltinBlackTexture())
        DrawTexture(r, black, RectOffset(), color);
}

Font* FontOfID(std::int32_t id)
{
    // The lookup is made for the Font class, which is what the cast relies on. Callers test the
    // result for null.
    return static_cast<Font*>(InstanceIDToObjectOfClass(id, ClassID::Font));
}

// Renders a laid-out text with its upper left at the text rect's anchor point.
void DrawGeneratedText(const GUIStyle& style, const Rectf& textRect, GeneratedText& text)
{
    if (!IsGfxDeviceCreated())
        return;
    Mesh* mesh = text.GetMesh();
    if (mesh == nullptr)
        return;
    Font* font = style.GetCurrentFont();
    if (font == nullptr)
        return;
    Material* material = TextMaterial();
    if (material != nullptr)
    {
        static const FastPropertyName kColor("_Color");
        static const FastPropertyName kMainTex("_MainTex");
        // The text's colour already went into its layout call, so the material is set to white in
        // order not to tint it a second time.
        material->SetColor(kColor, ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f));
        Texture* glyphs = static_cast<Texture*>(InstanceIDToObjectOfClass(font->m_Texture.GetInstanceID(), ClassID::Texture));
        // A font without a live texture of its own takes the main texture of its default material.
        if (glyphs == nullptr)
            if (Material* fontMaterial = static_cast<Material*>(
                    InstanceIDToObjectOfClass(font->m_DefaultMaterial.GetInstanceID(), ClassID::Material)))
                glyphs = fontMaterial->GetTexture(kMainTex);
        material->SetTexture(kMainTex, glyphs);
    }
    else
    {
        // Without the GUI text material the font's own material draws, as it is.
        material = static_cast<Material*>(
            InstanceIDToObjectOfClass(font->m_DefaultMaterial.GetInstanceID(), ClassID::Material));
        if (material == nullptr)
            return;
    }
    GfxDevice& device = GetGfxDevice();
    // The view matrix is replaced for each pass below; the saved matrices are restored when this
    // object goes out of scope.
    SavedDeviceMatrices saved(device);
    const Vector2f at = text.GetAnchorOffset(textRect);
    // The layout call is given no position, so one cached text can be drawn at many places by
    // moving the view instead of the vertices.
    Matrix4x4f view;
    view.SetTranslate(Vector3f(at.x, at.y, 0.0f));
    const std::int32_t materialID = material->GetInstanceID();
    const int passes = material->GetPassCount();
    for (int pass = 0; pass < passes; ++pass)
    {
        // Looked up again by ID for each pass, since the material may be destroyed while an
        // earlier pass is set up or drawn.
        Material* current = static_cast<Material*>(InstanceIDToObjectOfClass(materialID, ClassID::Material));
        if (current == nullptr)
            break;
        device.SetViewMatrix(view.GetPtr());
        if (const ChannelBinding* channels = current->SetPassWithShader(pass, current->GetShader(), 0))
            text.Render(*channels);
    }
}
} // namespace

Texture2D* GUIStyleState::GetBackground() const
{
    return static_cast<Texture2D*>(InstanceIDToObjectOfClass(background.GetInstanceID(), ClassID::Texture2D));
}

// Shrinks the image to the room it has, adds up the size of the whole block, aligns that block in
// cr and then places the parts inside it. The image scale never exceeds 1 and the text is never
// scaled. It reads no shared state, so equal arguments give equal rectangles.
GUIContentRects CalcContentRects(const Rectf& cr, Vector2f imageSize, Vector2f textSize, int p, int alignment,
                                 Vector2f offset)
{
    float iw = imageSize.x, ih = imageSize.y;
    const float tw = textSize.x, th = textSize.y;
    if (iw > 0.0f && ih > 0.0f)
    {
        float s = 1.0f;
        // The text takes its width first: in a 100 x 20 rect with text 60 wide, a 40 x 40 image
        // gets min(20/40, 40/40) = 0.5 and becomes 20 x 20. Text wider than the rect would give a
        // negative scale; the clamp makes it 0 and the image disappears.
        if (p == kImageLeft)
            s = std::clamp(std::min(cr.height / ih, (cr.width - tw) / iw), 0.0f, 1.0f);
        else if (p == kImageAbove)
            s = std::clamp(std::min(cr.width / iw, (cr.height - th) / ih), 0.0f, 1.0f);
        else if (p == kImageOnly)
            s = std::min(1.0f, std::min(cr.height / ih, cr.width / iw));
        iw = RoundGUI(iw * s);
        ih = RoundGUI(ih * s);
    }
    else
        iw = ih = 0.0f;

    Vector2f total;
    switch (p)
    {
    case kImageLeft: total = Vector2f(iw + tw, std::max(th, ih)); break;
    case kImageAbove: total = Vector2f(std::max(tw, iw), ih + th); break;
    case kImageOnly: total = Vector2f(iw, ih); break;
    default: total = Vector2f(tw, th); break;
    }
    // Adding 0.5 before the floor rounds to a whole pixel. The free space may be negative: a
    // centred block 120 wide in a rect 100 wide starts 10 to the left of it.
    const float x0 = std::floor((cr.width - total.x) * AlignmentX(alignment) + cr.x + offset.x + 0.5f);
    const float y0 = std::floor((cr.height - total.y) * AlignmentY(alignment) + cr.y + offset.y + 0.5f);

    GUIContentRects out;
    out.total = total;
    switch (p)
    {
    case kImageLeft:
        if (iw > 0.0f)
            out.image = Rectf(x0, y0 + (total.y - ih) * 0.5f, iw, ih);
        // One pixel separates the text from an image, and total.x leaves it out: beside an image
        // 16 wide the text starts at x0 + 17.
        if (tw > 0.0f)
            out.text = Rectf(x0 + (iw > 0.0f ? iw + 1.0f : 0.0f), y0 + (total.y - th) * 0.5f, tw, th);
        break;
    case kImageAbove:
        // The alignment moves the block as a whole; inside it each part is centred across. An
        // image 20 wide in a block 50 wide starts 15 from x0.
        out.image = Rectf(RoundGUI((total.x - iw) * 0.5f + x0), y0, iw, ih);
        out.text = Rectf(RoundGUI((total.x - tw) * 0.5f + x0), y0 + ih, tw, th);
        break;
    case kImageOnly:
        out.image = Rectf(RoundGUI((total.x - iw) * 0.5f + x0), y0, iw, ih);
        break;
    default:
        out.text = Rectf(x0, y0, tw, th);
        break;
    }
    return out;
}

// Later matches replace earlier ones, so the order of the tests is the priority: normal, hover,
// keyboard focus, active, and disabled above them all. The on flag first picks which family of
// four states is used. A state without a background is passed over, so a pressed button with no
// active background keeps its hover look.
const GUIStyleState& GUIStyle::SelectState(const IMGUIState& state, bool hover, bool active, bool on,
                                           bool keyboardFocus) const
{
    const GUIStyleState& normal = on ? m_OnNormal : m_Normal;
    const GUIStyleState& hoverState = on ? m_OnHover : m_Hover;
    const GUIStyleState& focusedState = on ? m_OnFocused : m_Focused;
    const GUIStyleState& activeState = on ? m_OnActive : m_Active;

    const GUIStyleState* candidate = &normal;
    if (hover && Counts(hoverState))
        candidate = &hoverState;
    // Without a focused background, keyboard focus borrows the hover look, even when the pointer
    // is elsewhere.
    if (keyboardFocus)
    {
        if (Counts(focusedState))
            candidate = &focusedState;
        else if (Counts(hoverState))
            candidate = &hoverState;
    }
    // A pressed control shows as active only while it is hovered too.
    if (active && hover && Counts(activeState))
        candidate = &activeState;
    if (state.enabled == 0)
        candidate = &normal;
    // Only a normal state can fail this test, as the others were checked when chosen. The last
    // resort is m_Normal even without a background, so there is always a state to refer to.
    if (Counts(*candidate))
        return *candidate;
    if (on && Counts(m_OnNormal))
        return m_OnNormal;
    return m_Normal;
}

// Tries the style's own font, then the default font, then the built-in one. The answer may still
// be null, so callers must test it before they lay out text.
Font* GUIStyle::GetCurrentFont() const
{
    if (Font* font = FontOfID(m_Font.GetInstanceID()))
        return font;
    if (Font* font = GetDefaultFont())
        return font;
    return GetBuiltinFont();
}

// The text comes from a shared cache, so callers use the reference without freeing it. A wrap
// width of 0 asks for a layout without wrapping.
GeneratedText& GUIStyle::GetGeneratedTextForWidth(const UTF16String& text, float wrapWidth, const ColorRGBA& color,
                                                  int fontSize, int fontStyle) const
{
    // A stored alignment outside 0..8 (damaged data) lays out as upper left: anchor 9 would take any
    // cached layout of the text.
    const int anchor = m_Alignment >= 0 && m_Alignment <= 8 ? m_Alignment : 0;
    return ::GetGeneratedText(text, GetCurrentFont(), anchor, 3, wrapWidth, 16.0f, 1.0f, m_RichText, true,
                              ColorRGBA8(color), fontSize, fontStyle);
}

GeneratedText* GUIStyle::GetContentText(const GUIContent& content, const Rectf& contentRect,
                                        const ColorRGBA& color) const
{
    // Without any font there is no text: the cache would look the missing font up again.
    if ((m_WordWrap && m_ImagePosition == kImageOnly) || GetCurrentFont() == nullptr)
        return nullptr;
    float wrapWidth = m_WordWrap ? contentRect.width : 0.0f;
    // The image is scaled here as if there were no text, because the text has no size until it is
    // wrapped. In a 100 x 20 rect a 40 x 40 image gets min(0.5, 2.5) = 0.5, which leaves 100 - 20
    // = 80 for the text.
    if (m_WordWrap && m_ImagePosition == kImageLeft)
    {
        const Vector2f image = ImageSize(ContentImage(content));
        // ImageSize answers either two positive sides or two zeros, so this test also guards the
        // division by the height.
        if (image.x > 0.0f)
        {
            const float s =
                std::clamp(std::min(contentRect.height / image.y, contentRect.width / image.x), 0.0f, 1.0f);
            wrapWidth = contentRect.width - RoundGUI(image.x * s);
        }
    }
    return &GetGeneratedTextForWidth(content.text, wrapWidth, color, m_FontSize, m_FontStyle);
}

void GUIStyle::Draw(IMGUIState& state, const Rectf& rect, const GUIContent& content, bool hover, bool active,
                    bool on, bool keyboardFocus) const
{
    const Rectf fixed = ApplyFixedSize(*this, rect);
    Rectf r;
    r.x = RoundGUI(fixed.x);
    r.y = RoundGUI(fixed.y);
    // The edges are rounded, not the size, so neighbours that share an edge stay joined. With x =
    // 0.4 and width 10.2 the edges 0.4 and 10.6 become 0 and 11, a width of 11; rounding the size
    // alone would give 10 and a gap.
    r.width = RoundGUI(fixed.x + fixed.width) - r.x;
    r.height = RoundGUI(fixed.y + fixed.height) - r.y;
    const Rectf& visible = state.clip.visibleRect;
    // Only vertical culling: rows of a scroll view skip their whole drawing; the shader clips the rest.
    if (r.y + r.height < visible.y || visible.y + visible.height < r.y)
        return;
    // SelectState also asks for hover before it takes the active state, so turning hover off holds
    // that look back as well.
    hover = hover && state.permanent->hoverEnabled;
    const GUIStyleState& selected = SelectState(state, hover, active, on, keyboardFocus);
    DrawBackground(state, r, selected);
    DrawContent(state, r, content, selected);
}

void GUIStyle::DrawBackground(IMGUIState& state, const Rectf& r, const GUIStyleState& selected) const
{
    // Set before the background test, so the clip is in place even when the state has nothing to
    // draw.
    SetClipTextureRect(state.clip.visibleRect);
    Texture2D* background = selected.GetBackground();
    if (background == nullptr)
        return;
    ColorRGBA color = state.color * state.backgroundColor;
    // A disabled control is drawn at half its opacity.
    if (state.enabled == 0)
        color.a *= 0.5f;
    // The overflow enlarges only the drawn background; r, which also places the content, stays as
    // it was.
    DrawTexture(m_Overflow.Add(r), background, m_Border, color);
}

void GUIStyle::DrawContent(IMGUIState& state, const Rectf& r, const GUIContent& content,
                           const GUIStyleState& selected) const
{
    ColorRGBA c = state.color * state.contentColor;
    ColorRGBA t = selected.textColor * c;
    // Must come before the text is requested, since t is part of the layout call; c is used for
    // the image.
    if (state.enabled == 0)
    {
        t.a *= 0.5f;
        c.a *= 0.5f;
    }
    const Rectf cr = m_Padding.Remove(r);
    GeneratedText* text = nullptr;
    Vector2f textSize(0.0f, 0.0f);
    if (m_ImagePosition != kImageOnly && content.text.Length() > 0)
    {
        text = GetContentText(content, cr, t);
        if (text != nullptr)
            textSize = Vector2f(text->rect.width, text->rect.height);
    }
    Texture* image = m_ImagePosition != kTextOnly ? ContentImage(content) : nullptr;
    const GUIContentRects rects =
        CalcContentRects(cr, ImageSize(image), textSize, m_ImagePosition, m_Alignment, m_ContentOffset);

    const Rectf& visible = state.clip.visibleRect;
    // The narrower clip is needed only when the content is larger than its rect, such as text 120
    // wide in a rect 100 wide. Content that fits is drawn under the visible rectangle alone.
    if (m_TextClipping == kTextClip && (rects.total.x > cr.width || rects.total.y > cr.height))
    {
        const Rectf clip = Intersect(Rectf(cr.x + m_ContentOffset.x + m_ClipOffset.x,
                                           cr.y + m_ContentOffset.y + m_ClipOffset.y, cr.width, cr.height),
                                     visible);
        // This call has not touched the clip yet, so there is nothing to put back.
        if (clip.width <= 0.0f || clip.height <= 0.0f)
            return;
        SetClipTextureRect(clip);
    }
    else
        SetClipTextureRect(visible);

    if (rects.text.width > 0.0f && text != nullptr)
        DrawGeneratedText(*this, rects.text, *text);
    if (rects.image.width > 0.0f && image != nullptr)
        DrawTexture(rects.image, image, RectOffset(), c);
    // Puts the visible rectangle back, so that the narrower clip does not carry over to what is
    // drawn next.
    SetClipTextureRect(visible);
}

void GUIStyle::DrawForControl(IMGUIState& state, const Rectf& rect, const GUIContent& content, int id,
                              bool on) const
{
    const Event& event = state.CurrentEvent();
    const int hot = state.permanent->hotControl;
    // Uses the rect as given, before Draw applies a fixed size or rounding.
    const bool inside = rect.Contains(event.mousePosition.x, event.mousePosition.y);
    const bool overControl = inside && state.clip.mouseInsideClip;
    // While another control is hot this one does not react, so dragging from one control across
    // others does not light them up.
    const bool hover = overControl && (hot == id || hot == 0);
    if (overControl)
        state.mouseUsed = 1;
    // A hot control stops being drawn as active while the pointer is off it, but it stays hot.
    const bool active = hot == id && state.enabled != 0 && inside;
    const bool keyboardFocus = state.keyboard.keyboardControl == id && state.enabled != 0 && state.focusFlag;
    Draw(state, rect, content, hover, active, on, keyboardFocus);
    if (content.tooltip.Length() > 0)
    {
        // The hot control keeps its tooltip even when the pointer has left it.
        if (hover || active || hot == id)
            state.mouseTooltip.reset(new UTF16String(content.tooltip));
        if (keyboardFocus)
            state.keyboardTooltip.reset(new UTF16String(content.tooltip));
    }
}

void GUIStyle::DrawWithTextSelection(IMGUIState& state, const Rectf& rect, const GUIContent& content, bool hover,
                                     bool active, bool on, bool keyboardFocus, bool drawAsComposition, int first,
                                     int last, const ColorRGBA& cursorColor, const ColorRGBA& selectionColor) const
{
    Rectf r = ApplyFixedSize(*this, rect);
    // Position and size are rounded separately here, unlike in Draw: x = 0.4 with width 10.2 gives
    // a width of 10.
    r = Rectf(RoundGUI(r.x), RoundGUI(r.y), RoundGUI(r.width), RoundGUI(r.height));
    const GUIStyleState& selected = SelectState(state, hover, active, on, keyboardFocus);
    DrawBackground(state, r, selected);
    // Drawn between the background and the content, so that the glyphs lie on top of the
    // selection.
    if (keyboardFocus)
    {
        if (drawAsComposition)
        {
            DrawCompositionUnderline(state, r, content, first, last,
                                     selected.textColor * state.color * state.contentColor);
            // Equal indices make the call below draw a cursor at the end of the composition
            // instead of a selection.
            first = last;
        }
        DrawCursorOrSelection(state, r, content, first, last, cursorColor, selectionColor);
    }
    DrawContent(state, r, content, selected);
}

void GUIStyle::DrawCursor(IMGUIState& state, const Rectf& rect, const GUIContent& content, int index,
                          const ColorRGBA& cursorColor) const
{
    // Two equal indices select the cursor branch, so the selection colour is not used.
    DrawCursorOrSelection(state, rect, content, index, index, cursorColor, cursorColor);
}

Vector2f GUIStyle::GetCursorPixelPosition(const Rectf& rect, const GUIContent& content, int index) const
{
    const Rectf cr = m_Padding.Remove(rect);
    Vector2f p(cr.x, cr.y);
    // Without a text the position stays at the upper left of the content rect. The colour has no
    // bearing on positions, so plain white will do.
    if (GeneratedText* text = GetContentText(content, cr, ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f)))
        p = text->GetCursorPosition(cr, index);
    // The result includes the clip offset. The drawing helpers take it off again, and
    // GetCursorStringIndex subtracts both offsets to undo this line; a change here has to be made
    // there too.
    return Vector2f(p.x + m_ContentOffset.x + m_ClipOffset.x, p.y + m_ContentOffset.y + m_ClipOffset.y);
}

int GUIStyle::GetCursorStringIndex(const Rectf& rect, const GUIContent& content, Vector2f point) const
{
    // An empty text has only one place for the cursor.
    if (content.text.Length() == 0)
        return 0;
    const Rectf cr = m_Padding.Remove(rect);
    GeneratedText* text = GetContentText(content, cr, ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f));
    if (text == nullptr)
        return 0;
    const Vector2f shifted(point.x - (m_ContentOffset.x + m_ClipOffset.x),
                           point.y - (m_ContentOffset.y + m_ClipOffset.y));
    return text->GetCursorIndexAtPosition(cr, shifted);
}

void GUIStyle::DrawCursorOrSelection(IMGUIState& state, const Rectf& rect, const GUIContent& content, int first,
                                     int last, const ColorRGBA& cursorColor, const ColorRGBA& selectionColor) const
{
    // A disabled control shows neither a cursor nor a selection.
    if (state.enabled == 0)
        return;
    const float h = GetLineHeight();
    const Rectf cr = m_Padding.Remove(rect);
    const Rectf& visible = state.clip.visibleRect;
    const bool clipping = m_TextClipping == kTextClip;
    if (clipping)
    {
        Rectf clip = Intersect(cr, visible);
        clip.x += m_ContentOffset.x + m_ClipOffset.x;
        clip.y += m_ContentOffset.y + m_ClipOffset.y;
        SetClipTextureRect(clip);
    }
    // Drawing positions leave the clip offset out again: the content itself is drawn without it.
    auto at = [&](int index) {
        const Vector2f p = GetCursorPixelPosition(rect, content, index);
        return Vector2f(p.x - m_ClipOffset.x, p.y - m_ClipOffset.y);
    };
    if (first == last)
    {
        Vector2f p = at(first);
        // At the end of the text a cursor on the right edge would fall outside: in a rect that
        // ends at 100, x = 100 moves to 99.
        if (first == content.text.Length() && p.x >= rect.x + rect.width)
            p.x -= 1.0f;
        DrawSolidRect(Rectf(p.x, p.y, 1.0f, h), state.color * cursorColor);
    }
    else
    {
        // The selection may have been made backwards, so the indices are put in text order first.
        const Vector2f p1 = at(std::min(first, last));
        const Vector2f p2 = at(std::max(first, last));
        const ColorRGBA color = state.color * selectionColor;
        // Both ends on one line need a single bar; the extra pixel also covers the column of the
        // end position.
        if (p1.y == p2.y)
            DrawSolidRect(Rectf(p1.x, p1.y, p2.x - p1.x + 1.0f, h), color);
        else
        {
            // Over several lines the selection is up to three pieces: the rest of the first line,
            // a block of whole lines, and the start of the last line.
            DrawSolidRect(Rectf(p1.x, p1.y, cr.x + cr.width - p1.x, h), color);
            // With h = 15 and ends at y = 0 and y = 45, the block starts at 15 and is 30 high,
            // which is two lines. For ends on adjacent lines its height is 0.
            DrawSolidRect(Rectf(cr.x, p1.y + h, cr.width, p2.y - p1.y - h), color);
            // An end at the left edge selects nothing on the last line; the extra pixel would
            // otherwise leave a thin bar there.
            if (p2.x != cr.x)
                DrawSolidRect(Rectf(cr.x, p2.y, p2.x - cr.x + 1.0f, h), color);
        }
    }
    if (clipping)
        SetClipTextureRect(visible);
}

void GUIStyle::DrawCompositionUnderline(IMGUIState& state, const Rectf& rect, const GUIContent& content, int first,
                                        int last, const ColorRGBA& color) const
{
    (void)state;
    const float h = GetLineHeight();
    // Three hundredths of the line height, but at least one pixel: 50 gives 1.5, while 20 would
    // give 0.6 and is raised to 1.
    const float thickness = h * 0.03f > 1.0f ? h * 0.03f : 1.0f;
    const Rectf cr = m_Padding.Remove(rect);
    auto at = [&](int index) {
        const Vector2f p = GetCursorPixelPosition(rect, content, index);
        return Vector2f(p.x - m_ClipOffset.x, p.y - m_ClipOffset.y);
    };
    const Vector2f p1 = at(std::min(first, last));
    const Vector2f p2 = at(std::max(first, last));
    int lines = 1;
    // The line height is 0 without a font, so it is tested before the division. With h = 20 and
    // ends 40 apart, the count is 40 / 20 + 1 = 3 lines.
    if (h > 0.0f && p2.y > p1.y)
    {
        // Never more lines than the text has characters: a tiny line height must not run away.
        const float count = RoundGUI((p2.y - p1.y) / h) + 1.0f;
        lines = int(std::min(count, float(content.text.Length() + 1)));
    }
    for (int line = 0; line < lines; ++line)
    {
        const float y = RoundGUI(p1.y + float(line) * h);
        const float start = line == 0 ? p1.x : cr.x;
        // Each line but the last runs to the right edge of the content; the last one stops at the
        // end position.
        const float width = line + 1 < lines ? cr.x + cr.width - start + 1.0f : p2.x - start + 1.0f;
        // The underline's lower edge lies at 95% of the line height: with h = 20 and thickness 1
        // it starts 18 below the top of the line.
        DrawSolidRect(Rectf(start, y + h * 0.95f - thickness, width, thickness), color);
    }
}

Vector2f GUIStyle::CalcSize(const GUIContent& content) const
{
    // With both sides fixed the content cannot change the answer, so no text is laid out.
    if (m_FixedWidth != 0.0f && m_FixedHeight != 0.0f)
        return Vector2f(m_FixedWidth, m_FixedHeight);
    Vector2f textSize(0.0f, 0.0f);
    bool hasText = false;
    if (content.text.Length() > 0 && m_ImagePosition != kImageOnly)
        if (GeneratedText* text = GetContentText(content, m_Padding.Remove(Rectf()), ColorRGBA(1, 1, 1, 1)))
        {
            textSize = Vector2f(text->rect.width, text->rect.height);
            hasText = true;
        }
    // The image counts at its full size; it is scaled down only when drawn into a rect.
    const Vector2f image = m_ImagePosition != kTextOnly ? ImageSize(ContentImage(content)) : Vector2f(0.0f, 0.0f);
    Vector2f size;
    switch (m_ImagePosition)
    {
    case kImageLeft: size = Vector2f(textSize.x + image.x, std::max(image.y, textSize.y)); break;
    case kImageAbove: size = Vector2f(std::max(image.x, textSize.x), textSize.y + image.y); break;
    case kImageOnly: size = image; break;
    default: size = textSize; break;
    }
    // Empty content still takes up one line, so a field does not collapse when its text is
    // deleted. With a line height of 15 and vertical padding of 6 it is 21 high.
    if (!hasText && image.x <= 0.0f && m_ImagePosition != kImageOnly)
        size.y = GetLineHeight();
    size.x += float(m_Padding.Horizontal());
    size.y += float(m_Padding.Vertical());
    // Applied last, so a fixed side replaces the measured one together with its padding.
    if (m_FixedWidth != 0.0f)
        size.x = m_FixedWidth;
    if (m_FixedHeight != 0.0f)
        size.y = m_FixedHeight;
    return size;
}

float GUIStyle::CalcHeight(const GUIContent& content, float width) const
{
    if (m_FixedHeight != 0.0f)
        return m_FixedHeight;
    float th = 0.0f;
    // The text is wrapped at the width less the padding, as when it is drawn. The height of 1000
    // matters only for scaling an image on the left, which narrows the room for wrapped text.
    if (content.text.Length() > 0 && m_ImagePosition != kImageOnly)
        if (GeneratedText* text = GetContentText(content, m_Padding.Remove(Rectf(0.0f, 0.0f, width, 1000.0f)),
                                                 ColorRGBA(1, 1, 1, 1)))
            th = text->rect.height;
    const Vector2f image = m_ImagePosition != kTextOnly ? ImageSize(ContentImage(content)) : Vector2f(0.0f, 0.0f);
    float height;
    switch (m_ImagePosition)
    {
    case kImageLeft: height = std::max(image.y, th); break;
    case kImageAbove: height = image.y + th; break;
    case kImageOnly: height = image.y; break;
    default: height = th; break;
    }
    // Without text or image this is the padding alone; CalcSize adds a line height in that case.
    return height + float(m_Padding.Vertical());
}

void GUIStyle::CalcMinMaxWidth(const GUIContent& content, float* minWidth, float* maxWidth) const
{
    float minW, maxW;
    // A fixed width is the answer for both, and no padding is added to it.
    if (m_FixedWidth != 0.0f)
        minW = maxW = m_FixedWidth;
    else
    {
        maxW = 0.0f;
        if (content.text.Length() > 0 && GetCurrentFont() != nullptr)
        {
            // Without a font of its own the style measures at the default font's own size.
            const bool ownFont = FontOfID(m_Font.GetInstanceID()) != nullptr;
            // A wrap width of 0 gives the text's full width on unwrapped lines, which is the most
            // it can use.
            maxW = GetGeneratedTextForWidth(content.text, 0.0f, ColorRGBA(1, 1, 1, 1), ownFont ? m_FontSize : 0,
                                            ownFont ? m_FontStyle : 0)
                       .rect.width;
        }
        // Wrapping text may be squeezed down to 32, but no further than it needs: a full width of
        // 200 gives 32, a full width of 20 stays 20.
        minW = m_WordWrap ? std::min(maxW, 32.0f) : maxW;
        const Vector2f image = ImageSize(ContentImage(content));
        if (image.x > 0.0f)
        {
            // Beside the text the image adds its width; above it only the wider of the two counts.
            // Text 50 wide with an image 30 wide needs 80 in the first case and 50 in the second.
            if (m_ImagePosition == kImageLeft)
            {
                minW += image.x;
                maxW += image.x;
            }
            else if (m_ImagePosition == kImageAbove)
            {
                minW = std::max(minW, image.x);
                maxW = std::max(maxW, image.x);
            }
            else if (m_ImagePosition == kImageOnly)
                minW = maxW = image.x;
        }
        minW += float(m_Padding.Horizontal());
        maxW += float(m_Padding.Horizontal());
    }
    // Either pointer may be null when the caller wants only one of the values.
    if (minWidth != nullptr)
        *minWidth = minW;
    if (maxWidth != nullptr)
        *maxWidth = maxW;
}

// Answers 0 without a font, so a caller that divides by it must test it first.
float GUIStyle::GetLineHeight() const
{
    const Font* font = GetCurrentFont();
    return font != nullptr ? font->LineSpacingForSize(m_FontSize) : 0.0f;
}

// Adds up the advances from the first character until they exceed the width less the padding. With
// a limit of 10 and advances of 4, the third character brings the sum to 12, so the answer is 2.
// -1 means the text could not be measured, for want of a font or because a character has no
// advance.
int GUIStyle::GetNumCharactersThatFitWithinWidth(const UTF16String& text, float width) const
{
    const int length = text.Length();
    if (length == 0)
        return 0;
    Font* font = GetCurrentFont();
    if (font == nullptr)
        return -1;
    // Taken before the request, because the pointer may no longer be valid after it.
    const std::int32_t fontID = font->GetInstanceID();
    font->RequestCharacters(text.Text(), length, m_FontSize, m_FontStyle, std::vector<FontRequestTag>());
    // The request's script callback may have destroyed the font.
    font = FontOfID(fontID);
    if (font == nullptr)
        return -1;
    const float limit = width - float(m_Padding.Horizontal());
    float sum = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        const float advance = font->GetAdvance(text.Text()[i], m_FontSize, m_FontStyle);
        if (advance == 0.0f)
            return -1;
        sum += advance;
        // A text that fills the limit exactly still fits.
        if (sum > limit)
            return i;
    }
    return length;
}

// Keeps the pointer, not a copy, so the table must stay alive until another one or null is set.
void SetGUIStyleClipHooks(const GUIStyleClipHooks* hooks)
{
    g_ClipHooks = hooks;
}

// Null selects the built-in font. If that cannot be found either, the ID becomes 0 and
// GetCurrentFont goes on to GetBuiltinFont.
void SetDefaultFont(Font* font)
{
    if (font == nullptr)
        font = static_cast<Font*>(ResourceManager::FindBuiltinResource(ClassID::Font, kBuiltinFontName));
    g_DefaultFontID = font != nullptr ? font->GetInstanceID() : 0;
}

Font* GetDefaultFont()
{
    return FontOfID(g_DefaultFontID);
}

Font* GetBuiltinFont()
{
    if (Font* font = FontOfID(g_BuiltinFontID))
        return font;
    // A missing font is looked up (and reported) once, not on every measurement of every frame; a
    // found font that was unloaded since is looked up again.
    if (g_BuiltinFontMissing)
        return nullptr;
    Font* font = static_cast<Font*>(ResourceManager::FindBuiltinResource(ClassID::Font, kBuiltinFontName));
    if (font == nullptr)
    {
        g_BuiltinFontID = 0;
        g_BuiltinFontMissing = true;
        ErrorString("Couldn't load default font or font material!");
        return nullptr;
    }
    g_BuiltinFontID = font->GetInstanceID();
    return font;
}

Object* GetBuiltinSkin(int index)
{
    if (index < 0 || index > 2)
        return nullptr;
    // As with the font: a skin the resource file cannot give is looked up (and reported) once, not by
    // every control of every pass; a found skin that was unloaded since is looked up again.
    if (!g_BuiltinSkinMissing && InstanceIDToObjectOfClass(g_BuiltinSkinIDs[0], ClassID::MonoBehaviour) == nullptr)
    {
        Object* skin = ResourceManager::FindBuiltinResource(ClassID::MonoBehaviour, kGameSkinName);
        g_BuiltinSkinIDs[0] = skin != nullptr ? skin->GetInstanceID() : 0;
        g_BuiltinSkinMissing = skin == nullptr;
    }
    return InstanceIDToObjectOfClass(g_BuiltinSkinIDs[index], ClassID::MonoBehaviour);
}

Object* GetDefaultSkin()
{
    return GetBuiltinSkin(0);
}

// Forgets the IDs and the marks for missing resources, so the next use looks everything up afresh.
// It does not destroy the objects. The hook table below also hands it to the IMGUI side.
void ResetGUIStyleResources()
{
    g_DefaultFontID = 0;
    g_BuiltinFontID = 0;
    g_BuiltinFontMissing = false;
    g_BuiltinSkinMissing = false;
    for (std::int32_t& id : g_BuiltinSkinIDs)
        id = 0;
}

namespace
{
// The hook signatures carry no state, so each wrapper fetches the current one; when there is none,
// the call draws nothing.
void HookDraw(const GUIStyle& style, const Rectf& rect, const GUIContent& content, bool hover, bool active, bool on,
              bool keyboardFocus)
{
    if (IMGUIState* state = TryGetIMGUIState())
        style.Draw(*state, rect, content, hover, active, on, keyboardFocus);
}

void HookDrawForControl(const GUIStyle& style, const Rectf& rect, const GUIContent& content, int controlID, bool on)
{
    if (IMGUIState* state = TryGetIMGUIState())
        style.DrawForControl(*state, rect, content, controlID, on);
}

void HookDrawWithTextSelection(const GUIStyle& style, const Rectf& rect, const GUIContent& content, bool hover,
                               bool active, bool on, bool keyboardFocus, bool drawAsComposition, int first, int last,
                               const ColorRGBA& cursorColor, const ColorRGBA& selectionColor)
{
    if (IMGUIState* state = TryGetIMGUIState())
        style.DrawWithTextSelection(*state, rect, content, hover, active, on, keyboardFocus, drawAsComposition, first,
                                    last, cursorColor, selectionColor);
}

// Has static storage, so the pointer handed over in InstallGUIStyleHooks stays valid. The entries
// are positional and must follow the order of the struct's fields.
const IMGUIStyleHooks kStyleHooks = {&HookDraw, &HookDrawForControl, &ResetGUIStyleResources,
                                     &HookDrawWithTextSelection};
} // namespace

void InstallGUIStyleHooks()
{
    SetIMGUIStyleHooks(&kStyleHooks);
}
