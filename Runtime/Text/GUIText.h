#pragma once

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Text/GUIElement.h"

#include <cstdint>
#include <string>

class Font;
class GeneratedText;
class Material;

// A string shown on screen as a GUI element (class 132): x and y of the transform's position are
// viewport units. Pixel-correct text is drawn at the font's pixel size snapped to whole pixels;
// otherwise it scales with the font's pixel scale and the transform's scale in viewport units.
class GUIText : public GUIElement
{
public:
    GUIText(MemoryLabel label, ObjectCreationMode mode);

    int GetClassIDVirtual() const override { return ClassID::GUIText; }
    static constexpr int kClassID = ClassID::GUIText;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void Reset() override;

    using GUIElement::GetScreenRect;
    void RenderGUIElement(const Rectf& cameraRect) override;
    Rectf GetScreenRect(const Rectf& cameraRect) override;

    struct FontAndMaterial
    {
        Font* font = nullptr;
        Material* material = nullptr;
    };
    // Both found or both null: a missing font or material falls back to the built-in font's.
    FontAndMaterial GetFontAndMaterial();

    const std::string& GetText() const { return m_Text; }
    void SetText(const std::string& text) { m_Text = text; }
    // The font, or the built-in font when none is set (null when that is missing too).
    Font* GetFont() const;
    void SetFont(Font* font);
    void SetMaterial(Material* material);
    PPtr<Material> GetMaterialReference() const { return m_Material; }
    int GetAnchor() const { return m_Anchor; }
    void SetAnchor(int anchor) { m_Anchor = static_cast<std::int16_t>(anchor); }
    int GetAlignment() const { return m_Alignment; }
    void SetAlignment(int alignment) { m_Alignment = static_cast<std::int16_t>(alignment); }
    Vector2f GetPixelOffset() const { return m_PixelOffset; }
    void SetPixelOffset(const Vector2f& offset) { m_PixelOffset = offset; }
    float GetLineSpacing() const { return m_LineSpacing; }
    void SetLineSpacing(float spacing) { m_LineSpacing = spacing; }
    float GetTabSize() const { return m_TabSize; }
    void SetTabSize(float size) { m_TabSize = size; }
    int GetFontSize() const { return m_FontSize; }
    void SetFontSize(int size) { m_FontSize = size; }
    int GetFontStyle() const { return m_FontStyle; }
    void SetFontStyle(int style) { m_FontStyle = style; }
    ColorRGBA8 GetColor() const { return m_Color; }
    void SetColor(ColorRGBA8 color) { m_Color = color; }
    bool GetPixelCorrect() const { return m_PixelCorrect; }
    void SetPixelCorrect(bool pixelCorrect) { m_PixelCorrect = pixelCorrect; }
    bool GetRichText() const { return m_RichText; }
    void SetRichText(bool richText) { m_RichText = richText; }

private:
    // The cached layout; null when laying it out destroyed this element or the font.
    GeneratedText* GetEntry(Font& font);

    std::string m_Text;
    std::int16_t m_Anchor = 0;
    std::int16_t m_Alignment = 0;
    Vector2f m_PixelOffset{0.0f, 0.0f};
    float m_LineSpacing = 1.0f;
    float m_TabSize = 4.0f;
    PPtr<Font> m_Font;
    PPtr<Material> m_Material;
    std::int32_t m_FontSize = 0;
    std::int32_t m_FontStyle = 0;
    ColorRGBA8 m_Color{255, 255, 255, 255};
    bool m_PixelCorrect = true;
    bool m_RichText = true;
};

Object* ProduceGUIText(MemoryLabel label, ObjectCreationMode mode);
