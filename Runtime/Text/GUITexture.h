#pragma once

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Shaders/Properties/MaterialPropertyBlock.h"
#include "Runtime/Text/GUIElement.h"

#include <cstdint>

class Material;
class Texture;

// A texture shown as a GUI element (class 131): the transform's position and scale give a
// rectangle in viewport units, the pixel inset moves its edges in pixels, and the borders keep the
// texture's edges unstretched.
class GUITexture : public GUIElement
{
public:
    GUITexture(MemoryLabel label, ObjectCreationMode mode);

    int GetClassIDVirtual() const override { return ClassID::GUITexture; }
    static constexpr int kClassID = ClassID::GUITexture;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // The behaviour's part, then the property block is rebuilt.
    void AwakeAfterLoad(int awakeMode) override;

    using GUIElement::GetScreenRect;
    void RenderGUIElement(const Rectf& cameraRect) override;
    Rectf GetScreenRect(const Rectf& cameraRect) override;

    // The texture when the reference resolves to one, else null.
    Texture* GetTexture() const;
    // Stores the reference and the texture's sizes, then rebuilds the property block.
    void SetTexture(Texture* texture);
    const ColorRGBA& GetColor() const { return m_Color; }
    void SetColor(const ColorRGBA& color);
    const Rectf& GetPixelInset() const { return m_PixelInset; }
    void SetPixelInset(const Rectf& inset) { m_PixelInset = inset; }
    void GetBorders(int& left, int& right, int& top, int& bottom) const;
    void SetBorders(int left, int right, int top, int bottom);
    const MaterialPropertyBlock& GetPropertyBlock() const { return m_PropertyBlock; }

    // Forgets the GUI texture material and its shader.
    static void CleanupClass();

private:
    void RebuildPropertyBlock();

    PPtr<Texture> m_Texture;
    ColorRGBA m_Color{0.5f, 0.5f, 0.5f, 0.5f};
    Rectf m_PixelInset{0.0f, 0.0f, 0.0f, 0.0f};
    std::int32_t m_LeftBorder = 0;
    std::int32_t m_RightBorder = 0;
    std::int32_t m_TopBorder = 0;
    std::int32_t m_BottomBorder = 0;

    MaterialPropertyBlock m_PropertyBlock;
    int m_SeenDataWidth = -1;
    int m_SeenDataHeight = -1;
    int m_SeenMasterTextureLimit = -1;
};

Object* ProduceGUITexture(MemoryLabel label, ObjectCreationMode mode);

// The material of the built-in "Internal-GUITexture.shader", made on first need (null without the
// shader).
Material* GetGUITextureMaterial();

// Vertex colour bytes of a colour: clamped, rounded, red and blue exchanged for devices that take
// B, G, R, A vertex colours.
ColorRGBA8 GUIColorToDeviceBytes(const ColorRGBA& color);

// Draws a texture in screen space (y down) into the rectangle, reading the source rectangle of the
// texture (0..1), with borders in pixels kept unstretched; the colour is given as device bytes.
// A null material means the GUI texture material.
void DrawGUITexture(const Rectf& screenRect, Texture* texture, const Rectf& sourceRect, int left, int right, int top,
                    int bottom, ColorRGBA8 color, Material* material);
void DrawGUITexture(const Rectf& screenRect, Texture* texture, int left, int right, int top, int bottom,
                    ColorRGBA8 color, Material* material = nullptr);
void DrawGUITexture(const Rectf& screenRect, Texture* texture, ColorRGBA8 color, Material* material = nullptr);
