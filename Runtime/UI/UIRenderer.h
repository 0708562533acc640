#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/Scene/Component.h"
#include "Runtime/UI/CanvasRenderData.h"

class Canvas;
class Material;
class Transform;

// One UI mesh under a canvas (class 222): vertices, a colour, a material and a texture, supplied by
// engine code (nothing is serialized beyond the component). As a stencil mask it carries two
// materials made from its own: one that opens the mask and one that closes it. Main thread only.
class UIRenderer : public Morvo::Component
{
public:
    UIRenderer(MemoryLabel label, ObjectCreationMode mode);
    ~UIRenderer() override;

    int GetClassIDVirtual() const override { return ClassID::UIRenderer; }
    static constexpr int kClassID = ClassID::UIRenderer;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void AwakeAfterLoad(int awakeMode) override;
    void Deactivate(int) override {}
    void PrepareForDestruction() override;

    // Copies the vertices (a negative count is none) and refreshes the entries that show them.
    void SetVertices(const UIVertex* vertices, int count);
    void SetMaterial(Material* material, std::int32_t textureInstanceID);
    void SetColor(const ColorRGBA8& color);
    void Clear();
    void SetIsMask(bool isMask) { m_IsMask = isMask; }
    bool IsMask() const { return m_IsMask; }

    const ColorRGBA8& GetColor() const { return m_Color; }
    int GetVertexCount() const { return static_cast<int>(m_Vertices.size()); }
    std::int32_t GetMaterialInstanceID() const { return m_Material; }
    std::int32_t GetTextureInstanceID() const { return m_Texture; }
    std::int32_t GetMaskMaterial(int which) const { return which == 0 ? m_MaskMaterialA : m_MaskMaterialB; }
    const CanvasSlot& GetSlot(bool closing) const { return closing ? m_ClosingSlot : m_MainSlot; }

    // Appends this renderer's main or closing entry to the canvas when the canvas is the nearest
    // one above; answers the nearest canvas (null when none).
    Canvas* AttachToCanvas(Canvas& canvas, bool closing);
    // Lets go of both entries (they stay, showing nothing).
    void DetachSlots();
    // A slot's link was cleared by its render data.
    void OnTransformChanged(int mask);

    static void InitializeClass();

private:
    void FillEntry(CanvasEntry& entry, int kind);
    std::int32_t MaterialForKind(int kind) const;
    void RefreshEntries(bool geometry, bool material, bool matrix);
    void DestroyMaskMaterials();
    // Makes the opening and closing masks from the material; false when this renderer was destroyed
    // meanwhile (by a report's handler).
    bool MakeMaskMaterials(Material& material);

    dynamic_array<UIVertex> m_Vertices;
    ColorRGBA8 m_Color{255, 255, 255, 255};
    std::int32_t m_Material = 0;
    std::int32_t m_Texture = 0;
    std::int32_t m_MaskMaterialA = 0;
    std::int32_t m_MaskMaterialB = 0;
    bool m_IsMask = false;
    CanvasSlot m_MainSlot;
    CanvasSlot m_ClosingSlot;
};

// The nearest canvas in its active state at or above the transform, skipping `skip`; null when none.
Canvas* FindNearestCanvas(Transform* transform, const Canvas* skip = nullptr);
// The renderer's transform relative to a canvas whose local-to-world matrix is given.
Matrix4x4f RelativeToCanvas(Transform& transform, const Matrix4x4f& canvasMatrix);

Object* ProduceUIRenderer(MemoryLabel label, ObjectCreationMode mode);
