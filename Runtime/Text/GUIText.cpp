/*
 * Draws one string as a screen element and reports the screen rect it covers. Both paths pick a
 * font and material with fallbacks, fetch a laid-out text entry for the current settings, then
 * place it from the transform, whose x and y are fractions of the view. Pixel-correct text is
 * placed in whole pixels, other text in a 0..1 space scaled by the transform and the font. Layout
 * can run scripts that destroy objects, so pointers held across it are looked up again by instance
 * ID. Drawing and measuring repeat the same placement arithmetic and must be changed together.
 */
#include "Runtime/Text/GUIText.h"

#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/ScreenDrawing/DeviceView.h"
#include "Runtime/Camera/ScreenDrawing/SavedDeviceMatrices.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/UTF16String.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/GeneratedText.h"

#include <cmath>

namespace
{
// The lookup asks for the Font class, which is what makes the static_cast valid. Callers must
// handle null.
Font* ResolveGUITextFont(PPtr<Font> font)
{
    return static_cast<Font*>(InstanceIDToObjectOfClass(font.GetInstanceID(), ClassID::Font));
}

Material* ResolveGUITextMaterial(std::int32_t instanceID)
{
    return static_cast<Material*>(InstanceIDToObjectOfClass(instanceID, ClassID::Material));
}

// Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2.
float SnapToPixel(float value)
{
    return std::floor(value + 0.5f);
}

Matrix4x4f GUITextTranslation(float x, float y)
{
    Matrix4x4f matrix;
    matrix.SetTranslate(Vector3f(x, y, 0.0f));
    return matrix;
}

// The defaults apply to an element without a Transform: position zero, unscaled.
struct GUITextPlacement
{
    Vector3f position = Vector3f::zero;
    Vector3f scale{1.0f, 1.0f, 1.0f};
};

GUITextPlacement GUITextPlacementOf(GUIText& text)
{
    GUITextPlacement placement;
    if (Transform* transform = text.QueryComponent<Transform>())
    {
        placement.position = transform->GetPosition();
        placement.scale = transform->GetLossyScale();
    }
    return placement;
}
} // namespace

GUIText::GUIText(MemoryLabel label, ObjectCreationMode mode) : GUIElement(label, mode)
{
}

// Sets layout fields only; the text, font, material, colour, font size and font style are not
// assigned here.
void GUIText::Reset()
{
    GUIElement::Reset();
    m_LineSpacing = 1.0f;
    m_TabSize = 4.0f;
    m_Anchor = 0;
    m_Alignment = 0;
    m_PixelCorrect = true;
    m_PixelOffset = Vector2f(0.0f, 0.0f);
}

// The order of the calls is the order of the stored fields, so moving one changes the layout of
// the data. Align follows the string and the closing bools, whose sizes need not end on an aligned
// offset.
template <typename TransferFunction>
void GUIText::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    transfer.DeclareVersion(3);
    transfer.Transfer(m_Text, "m_Text", 0x800);
    transfer.Align();
    transfer.Transfer(m_Anchor, "m_Anchor", 0x800);
    transfer.Transfer(m_Alignment, "m_Alignment", 0x800);
    transfer.Transfer(m_PixelOffset, "m_PixelOffset");
    transfer.Transfer(m_LineSpacing, "m_LineSpacing");
    transfer.Transfer(m_TabSize, "m_TabSize");
    transfer.Transfer(m_Font, "m_Font");
    transfer.Transfer(m_Material, "m_Material");
    transfer.Transfer(m_FontSize, "m_FontSize");
    transfer.Transfer(m_FontStyle, "m_FontStyle");
    transfer.Transfer(m_Color, "m_Color");
    transfer.Transfer(m_PixelCorrect, "m_PixelCorrect");
    transfer.Transfer(m_RichText, "m_RichText");
    transfer.Align();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(GUIText)

Font* GUIText::GetFont() const
{
    Font* font = ResolveGUITextFont(m_Font);
    return font != nullptr ? font : GetDefaultTextFont();
}

// The reference is kept as an instance ID and resolved at each use, so a font destroyed later is
// replaced by the default instead of leaving a dangling pointer. Null is stored as ID 0.
void GUIText::SetFont(Font* font)
{
    m_Font = PPtr<Font>(font != nullptr ? font->GetInstanceID() : 0);
}

void GUIText::SetMaterial(Material* material)
{
    m_Material = PPtr<Material>(material != nullptr ? material->GetInstanceID() : 0);
}

// Returns both pointers set or both null. The element's own material wins, then its font's default
// material, then the built-in one.
GUIText::FontAndMaterial GUIText::GetFontAndMaterial()
{
    FontAndMaterial result;
    Font* font = ResolveGUITextFont(m_Font);
    Material* material = ResolveGUITextMaterial(m_Material.GetInstanceID());
    if (material == nullptr && font != nullptr)
        material = ResolveGUITextMaterial(font->m_DefaultMaterial.GetInstanceID());
    // Only the missing half is replaced: a font without a usable material keeps its glyphs and
    // borrows the built-in material. The built-in pair must be complete even when just one half is
    // needed.
    if (font == nullptr || material == nullptr)
    {
        Font* builtin = GetDefaultTextFont();
        if (builtin == nullptr)
        {
            LogString("Couldn't load default font!");
            return result;
        }
        Material* builtinMaterial = ResolveGUITextMaterial(builtin->m_DefaultMaterial.GetInstanceID());
        if (builtinMaterial == nullptr)
        {
            LogString("Couldn't load default font material!");
            return result;
        }
        if (font == nullptr)
            font = builtin;
        if (material == nullptr)
            material = builtinMaterial;
    }
    result.font = font;
    result.material = material;
    return result;
}

GeneratedText* GUIText::GetEntry(Font& font)
{
    // The IDs are taken before the layout call because neither object may be touched after it
    // until the lookups succeed.
    const std::int32_t selfID = GetInstanceID();
    const std::int32_t fontID = font.GetInstanceID();
    GeneratedText& entry = GetGeneratedText(UTF16String(m_Text), &font, m_Anchor, m_Alignment, 0.0f, m_TabSize,
                                            m_LineSpacing, m_RichText, m_PixelCorrect, m_Color, m_FontSize,
                                            m_FontStyle);
    // Laying the text out can rebuild the font's glyph texture, and the scripts told of that may
    // have destroyed this element or the font.
    if (FindObjectByInstanceID(selfID) != this || ResolveGUITextFont(PPtr<Font>(fontID)) == nullptr)
        return nullptr;
    return &entry;
}

void GUIText::RenderGUIElement(const Rectf& cameraRect)
{
    if (m_Text.empty() || !IsGfxDeviceCreated())
        return;
    const FontAndMaterial found = GetFontAndMaterial();
    if (found.font == nullptr || found.material == nullptr)
        return;
    const std::int32_t materialID = found.material->GetInstanceID();
    GeneratedText* laidOut = GetEntry(*found.font);
    // The material gets the same check as the font, since scripts run during layout may have
    // destroyed it too.
    if (laidOut == nullptr || ResolveGUITextMaterial(materialID) == nullptr)
        return;
    GeneratedText& entry = *laidOut;
    Mesh* mesh = entry.GetMesh();
    if (mesh == nullptr || mesh->GetIndexCount() == 0)
        return;

    const float w = entry.rect.width;
    const float h = entry.rect.height;
    // GetScreenRect passes the same negative width and doubled height, so the two offsets agree.
    Vector2f offset = entry.GetAnchorOffset(Rectf(0.0f, 0.0f, -w, 2.0f * h));
    // Centred text moves by half its width and right-aligned text by all of it. A width of 101
    // gives 50.5, snapped to 51 when pixel-correct so that glyphs stay on whole pixels.
    if (m_Alignment == 1)
        offset.x += m_PixelCorrect ? SnapToPixel(w * 0.5f) : w * 0.5f;
    else if (m_Alignment == 2)
        offset.x += w;

    GfxDevice& device = GetGfxDevice();
    SavedDeviceMatrices saved(device);
    const GUITextPlacement placement = GUITextPlacementOf(*this);
    const Vector3f& p = placement.position;
    Matrix4x4f view;
    if (m_PixelCorrect)
    {
        LoadPixelMatrixForRect(device, Rectf(0.0f, 0.0f, cameraRect.width, cameraRect.height), true, false);
        // The origin is rounded after the pixel offset is added: a width of 801 with p.x 0.5 and
        // no offset gives 400.5, placed at 401.
        view = GUITextTranslation(std::floor(cameraRect.width * p.x + m_PixelOffset.x + 0.5f),
                           std::floor(cameraRect.height * p.y + m_PixelOffset.y + 0.5f));
        // The mirror turns the layout's y round, and the next line negates offset.y so that it
        // still adds to the origin's y.
        view.Scale(Vector3f(1.0f, -1.0f, 1.0f));
        view.Translate(Vector3f(offset.x, -offset.y, 0.0f));
    }
    else
    {
        Matrix4x4f projection;
        projection.SetOrtho(0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 100.0f);
        device.SetProjectionMatrix(projection);
        // Converts layout units to fractions of the view: a pixel scale of 0.1 and a transform
        // scale of 1 give 0.005, so 100 units span half the width. ky is negative, which mirrors y
        // as in the other branch.
        const float kx = found.font->m_PixelScale * 0.05f * placement.scale.x;
        const float ky = found.font->m_PixelScale * -0.05f * placement.scale.y;
        view = GUITextTranslation(p.x + kx * offset.x, p.y - offset.y * ky);
        view.Scale(Vector3f(kx, ky, 1.0f));
    }
    // Whatever the camera drew last left its world matrix behind: the text is placed by the view.
    Matrix4x4f identity;
    identity.SetIdentity();
    device.SetWorldMatrix(identity.GetPtr());
    device.SetViewMatrix(view.GetPtr());

    // A pass's state changes run no scripts: the material is looked up again only as a guard.
    const int passes = found.material->GetPassCount();
    for (int pass = 0; pass < passes; ++pass)
    {
        Material* material = ResolveGUITextMaterial(materialID);
        if (material == nullptr)
            break;
        // A pass that yields no channel binding is skipped and the remaining passes still draw.
        if (const ChannelBinding* channels = material->SetPassWithShader(pass, material->GetShader(), 0))
            entry.Render(*channels);
    }
}

// Measures against the registry's window rect, whatever camera rect is passed. Empty text, a
// missing font or a failed layout gives a zero rect.
Rectf GUIText::GetScreenRect(const Rectf& cameraRect)
{
    (void)cameraRect;
    if (m_Text.empty())
        return Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    const FontAndMaterial found = GetFontAndMaterial();
    if (found.font == nullptr)
        return Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    const GeneratedText* entry = GetEntry(*found.font);
    if (entry == nullptr)
        return Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    const float w = entry->rect.width;
    const float h = entry->rect.height;
    const Vector2f offset = entry->GetAnchorOffset(Rectf(0.0f, 0.0f, -w, 2.0f * h));
    const Rectf& window = CameraRegistry::Get().GetWindowRect();
    const GUITextPlacement placement = GUITextPlacementOf(*this);
    const Vector3f& p = placement.position;

    Rectf result;
    if (m_PixelCorrect)
    {
        const float px = std::floor(window.width * p.x + m_PixelOffset.x + 0.5f);
        const float py = std::floor(window.height * p.y + m_PixelOffset.y + 0.5f);
        // The height is negative because the text extends towards lower y from its origin; the end
        // of the function normalises it.
        result = Rectf(offset.x + px, py + offset.y, w, -h);
    }
    else
    {
        const float kx = found.font->m_PixelScale * 0.05f * placement.scale.x;
        const float ky = found.font->m_PixelScale * -0.05f * placement.scale.y;
        result = Rectf(offset.x * kx + p.x, -offset.y * ky + p.y, kx * w, ky * h);
        // Fractions of the view become window pixels here, so both branches return the same unit.
        result.x *= window.width;
        result.width *= window.width;
        result.y *= window.height;
        result.height *= window.height;
    }
    // Keeps the same area with a positive height: y 100 and height -20 become y 80 and height 20.
    // The height must be negated first, as the y step subtracts the positive value.
    if (result.height < 0.0f)
    {
        result.height = -result.height;
        result.y -= result.height;
    }
    return result;
}

Object* ProduceGUIText(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(GUIText, label)(label, mode);
}
