/*
 * Keeps one renderer's mesh, colour, material and texture in step with the entries a canvas holds
 * for it. AttachToCanvas appends an entry to the canvas's render data and ties it to one of two
 * slots; later changes reach the entries through RefreshEntries, which also asks the canvas to
 * rebuild. An entry points straight into the renderer's vertex array, so a vertex change must
 * refresh it and the renderer must detach before it goes. Materials are held by instance ID, and
 * the two mask materials are owned here.
 */
#include "Runtime/UI/UIRenderer.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/UI/Canvas.h"

namespace
{
// Objects the canvas UI makes for itself.
const int kOwnedObjectHideFlags = 13;

void UIRendererTransformChanged(Object* receiver, int, MessageData& data)
{
    static_cast<UIRenderer*>(receiver)->OnTransformChanged(data.GetInt());
}

// An ID that no longer resolves to a material is skipped, so the caller need not know whether its
// material still exists.
void DestroyMaterialByID(std::int32_t id)
{
    if (Object* material = InstanceIDToObjectOfClass(id, ClassID::Material))
        DestroyObjectImmediate(material);
}

// The copy may report what it cannot take over, and the script's log handler run by that report may
// destroy the source or the copy: no mask (null) unless both live.
Material* MakeMaskMaterial(Material& source, float stencilOp, bool closing)
{
    // Taken before the copy, because the source may no longer be readable afterwards.
    const std::int32_t sourceID = source.GetInstanceID();
    Material* material = Material::CreateMaterialCopy(source, kOwnedObjectHideFlags);
    if (material == nullptr)
        return nullptr;
    // The source is read again below for its stencil value. If it is gone, the fresh copy has no
    // owner yet and must be destroyed here.
    if (!IsAlive(sourceID, &source))
    {
        DestroyObjectImmediate(material);
        return nullptr;
    }
    material->SetFloat(FastPropertyName("_StencilOp"), stencilOp);
    // The closing material gets a _Stencil one above the source's, so 1 becomes 2. A source
    // without that property leaves the copy's untouched.
    if (closing)
    {
        material->SetFloat(FastPropertyName("_ColorMask"), 0.0f);
        const FastPropertyName stencil("_Stencil");
        if (source.HasProperty(stencil))
            material->SetFloat(stencil, source.GetFloat(stencil) + 1.0f);
    }
    return material;
}
} // namespace

// The walk starts at the transform itself. A canvas that is inactive or skipped does not end it,
// so a canvas further up can still be found.
Canvas* FindNearestCanvas(Transform* transform, const Canvas* skip)
{
    for (Transform* walk = transform; walk != nullptr; walk = walk->GetParent())
    {
        GameObject* gameObject = walk->GetGameObject();
        if (gameObject == nullptr)
            continue;
        auto* canvas = dynamic_cast<Canvas*>(gameObject->FindComponentByClassID(ClassID::Canvas));
        if (canvas != nullptr && canvas != skip && canvas->IsActiveCanvas())
            return canvas;
    }
    return nullptr;
}

// Multiplies the inverse canvas matrix by the transform's world matrix: with plain translations, a
// canvas at x = 100 and a transform at x = 130 give x = 30. A canvas matrix without an inverse,
// such as one scaled to zero, is replaced by identity, which leaves the world matrix as the
// result.
Matrix4x4f RelativeToCanvas(Transform& transform, const Matrix4x4f& canvasMatrix)
{
    Matrix4x4f worldToCanvas;
    if (!InvertMatrixGeneral(canvasMatrix, worldToCanvas))
        worldToCanvas.SetIdentity();
    Matrix4x4f relative;
    MatrixProduct4x4(worldToCanvas, transform.GetLocalToWorldMatrix(), relative);
    return relative;
}

UIRenderer::UIRenderer(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}

// Owned materials go in PrepareForDestruction: a destructor may run inside a sweep that deletes
// every object, the owned ones included.
UIRenderer::~UIRenderer()
{
    // After PrepareForDestruction the slots are already empty and this does nothing. Without that
    // call, it keeps the entries from pointing at freed vertices.
    DetachSlots();
}

void UIRenderer::PrepareForDestruction()
{
    // Detaching comes first, so the setters that Clear calls find no entries to refresh.
    DetachSlots();
    Clear();
}

template <typename TransferFunction>
void UIRenderer::Transfer(TransferFunction& transfer)
{
    Component::Transfer(transfer);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(UIRenderer)

void UIRenderer::AwakeAfterLoad(int awakeMode)
{
    Component::AwakeAfterLoad(awakeMode);
    GameObject* gameObject = GetGameObject();
    if (gameObject == nullptr || !gameObject->IsActive() || (awakeMode & 1) != 0)
        return;
    // Waking does not attach the renderer. It only asks the nearest canvas to sort again.
    auto* transform = static_cast<Transform*>(gameObject->GetTransformComponent());
    if (Canvas* canvas = FindNearestCanvas(transform))
        canvas->SetNeedsSort();
}

void UIRenderer::DetachSlots()
{
    for (CanvasSlot* slot : {&m_MainSlot, &m_ClosingSlot})
    {
        if (CanvasRenderData* data = slot->renderData)
        {
            const int index = slot->entryIndex;
            // A slot's index counts only while the holder at that index still points back to this
            // slot; otherwise the entry belongs to someone else and is left alone.
            if (index >= 0 && index < static_cast<int>(data->holders.size()) && data->holders[index] == slot)
            {
                // The entry stays until the canvas rebuilds; it must not keep our vertices.
                data->holders[index] = nullptr;
                data->entries[index].vertices = nullptr;
                data->entries[index].vertexCount = 0;
                UpdateCanvasEntryBounds(data->entries[index]);
                UpdateCanvasEntryRect(data->entries[index]);
                data->dirty = true;
                if (data->owner != nullptr)
                {
                    data->owner->SetNeedsSort();
                    data->owner->SetNeedsRebuild();
                }
            }
        }
        *slot = CanvasSlot();
    }
}

// Any kind other than the two mask kinds gets the renderer's own material. A mask ID is 0 while no
// such material has been made.
std::int32_t UIRenderer::MaterialForKind(int kind) const
{
    if (kind == kCanvasSlotMaskOpening)
        return m_MaskMaterialA;
    if (kind == kCanvasSlotMaskClosing)
        return m_MaskMaterialB;
    return m_Material;
}

// Each flag picks the part of the state to copy into the attached entries. A slot without render
// data, or with an index outside the entries, is passed over.
void UIRenderer::RefreshEntries(bool geometry, bool material, bool matrix)
{
    for (CanvasSlot* slot : {&m_MainSlot, &m_ClosingSlot})
    {
        CanvasRenderData* data = slot->renderData;
        if (data == nullptr || slot->entryIndex < 0 || slot->entryIndex >= static_cast<int>(data->entries.size()))
            continue;
        CanvasEntry& entry = data->entries[slot->entryIndex];
        if (geometry)
        {
            // Assigning vertices may move the array, so the pointer is taken anew together with
            // the count.
            entry.vertices = m_Vertices.data();
            entry.vertexCount = static_cast<int>(m_Vertices.size());
            entry.color = m_Color;
            UpdateCanvasEntryBounds(entry);
        }
        if (material)
        {
            // The kind stored in the entry decides, not the current mask flag, so SetIsMask has no
            // effect on an entry that is already attached.
            entry.material = MaterialForKind(entry.slotKind);
            entry.texture = m_Texture;
        }
        if (matrix)
            if (Transform* transform = static_cast<Transform*>(GetGameObject() != nullptr
                                                                   ? GetGameObject()->GetTransformComponent()
                                                                   : nullptr))
                entry.matrix = RelativeToCanvas(*transform, data->canvasMatrix);
        // Updated after the bounds and the matrix, in the same order as AttachToCanvas.
        UpdateCanvasEntryRect(entry);
        data->dirty = true;
        if (data->owner != nullptr)
            data->owner->SetNeedsRebuild();
    }
}

void UIRenderer::SetVertices(const UIVertex* vertices, int count)
{
    // With a null pointer the count becomes 0, so the range below is empty and the vertices are
    // cleared.
    if (vertices == nullptr || count < 0)
        count = 0;
    m_Vertices.assign(vertices, vertices + count);
    RefreshEntries(true, false, false);
}

void UIRenderer::SetColor(const ColorRGBA8& color)
{
    m_Color = color;
    // The colour is copied along with the geometry, hence the geometry flag.
    RefreshEntries(true, false, false);
}

void UIRenderer::DestroyMaskMaterials()
{
    for (std::int32_t* id : {&m_MaskMaterialA, &m_MaskMaterialB})
    {
        DestroyMaterialByID(*id);
        *id = 0;
    }
}

bool UIRenderer::MakeMaskMaterials(Material& material)
{
    // A copy's report may run a handler that destroys this renderer or its material. A mask made
    // for a renderer that is gone is destroyed, as the renderer would have done.
    const std::int32_t selfID = GetInstanceID();
    const std::int32_t materialID = material.GetInstanceID();
    const struct
    {
        std::int32_t UIRenderer::*slot;
        float stencilOp;
        bool closing;
    } masks[] = {{&UIRenderer::m_MaskMaterialA, 3.0f, false}, {&UIRenderer::m_MaskMaterialB, 4.0f, true}};
    for (const auto& mask : masks)
    {
        // If the material dies during the first copy, that mask is stored as 0 and the loop ends
        // before the reference is used again. The result is still true, because it tells only
        // whether the renderer lives.
        if (!IsAlive(materialID, &material))
            break;
        Material* made = MakeMaskMaterial(material, mask.stencilOp, mask.closing);
        const std::int32_t madeID = made != nullptr ? made->GetInstanceID() : 0;
        if (!IsAlive(selfID, this))
        {
            DestroyMaterialByID(madeID);
            return false;
        }
        this->*mask.slot = madeID;
    }
    return true;
}

// The masks are rebuilt only when the material's ID changes; setting the same material with
// another texture keeps them. The old masks are destroyed before the new ones overwrite their IDs.
void UIRenderer::SetMaterial(Material* material, std::int32_t textureInstanceID)
{
    const std::int32_t materialID = material != nullptr ? material->GetInstanceID() : 0;
    const bool materialChanged = materialID != m_Material;
    if (materialChanged)
    {
        DestroyMaskMaterials();
        m_Material = materialID;
        // False means this renderer has been destroyed, so no member may be touched after it.
        if (material != nullptr && !MakeMaskMaterials(*material))
            return;
    }
    const bool textureChanged = textureInstanceID != m_Texture;
    m_Texture = textureInstanceID;
    if (materialChanged || textureChanged)
        RefreshEntries(false, true, false);
}

// A null material also destroys the masks made from the previous one. The mask flag keeps its
// value.
void UIRenderer::Clear()
{
    SetVertices(nullptr, 0);
    m_Color = ColorRGBA8(255, 255, 255, 255);
    SetMaterial(nullptr, 0);
}

// The matrix and the rect are left to the caller, which sets them once the canvas matrix is at
// hand.
void UIRenderer::FillEntry(CanvasEntry& entry, int kind)
{
    entry.slotKind = kind;
    entry.material = MaterialForKind(kind);
    entry.texture = m_Texture;
    entry.color = m_Color;
    entry.vertices = m_Vertices.data();
    entry.vertexCount = static_cast<int>(m_Vertices.size());
    entry.isCanvas = false;
    UpdateCanvasEntryBounds(entry);
}

// When another canvas is nearer, nothing is appended and that canvas is returned, so the caller
// can tell where the renderer belongs. A closing entry uses its own slot and kind whatever the
// mask flag says.
Canvas* UIRenderer::AttachToCanvas(Canvas& canvas, bool closing)
{
    GameObject* gameObject = GetGameObject();
    Transform* transform =
        gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
    Canvas* nearest = FindNearestCanvas(transform);
    if (nearest != &canvas || transform == nullptr)
        return nearest;
    CanvasRenderData& data = canvas.GetRenderData();
    CanvasSlot& slot = closing ? m_ClosingSlot : m_MainSlot;
    CanvasEntry& entry = data.Append(&slot);
    FillEntry(entry, closing ? kCanvasSlotMaskClosing : (m_IsMask ? kCanvasSlotMaskOpening : kCanvasSlotNormal));
    entry.matrix = RelativeToCanvas(*transform, data.canvasMatrix);
    UpdateCanvasEntryRect(entry);
    return &canvas;
}

void UIRenderer::OnTransformChanged(int mask)
{
    GameObject* gameObject = GetGameObject();
    Transform* transform =
        gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
    Canvas* nearest = FindNearestCanvas(transform);
    if ((mask & kParentChanged) != 0)
    {
        if (nearest != nullptr)
            nearest->SetNeedsSort();
        // The canvas that held this renderer lets it go at its next rebuild.
        for (CanvasSlot* slot : {&m_MainSlot, &m_ClosingSlot})
            if (slot->renderData != nullptr && slot->renderData->owner != nearest && slot->renderData->owner != nullptr)
                slot->renderData->owner->SetNeedsSort();
    }
    // Entries still attached after a parent change get a matrix relative to the canvas that holds
    // them, not to the new nearest one.
    RefreshEntries(false, false, true);
}

void UIRenderer::InitializeClass()
{
    RegisterMessageCallback(ClassID::UIRenderer, kOnTransformChanged, &UIRendererTransformChanged,
                            kMessageParameterInt);
}

Object* ProduceUIRenderer(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(UIRenderer, label)(label, mode);
}
