/*
 * Turns a string into scene geometry. The text settings go through GetGeneratedText, and the
 * laid-out mesh is copied, scaled and placed, into a mesh the component owns and hands to the game
 * object's MeshRenderer. Loading, the setters and the fonts' refresh hook all end in RebuildMesh,
 * which makes the owned mesh through GetMesh if it does not exist yet. Layout can run scripts that
 * destroy objects, so instance IDs rather than pointers carry objects across it. InitializeClass
 * has to run before a renderer added later can pick up the mesh by message.
 */
#include "Runtime/Text/TextMesh.h"

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/UTF16String.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshRenderer.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/GeneratedText.h"

#include <cstring>
#include <vector>

namespace
{
const int kOwnedTextMeshHideFlags = 13;

// The cast gives null when the lookup yields no MeshRenderer, so callers test the result before
// using it.
MeshRenderer* TextMeshRendererOf(Morvo::GameObject& gameObject)
{
    return dynamic_cast<MeshRenderer*>(gameObject.FindComponentByClassID(ClassID::MeshRenderer));
}

// The message data is ignored, so the handler does not care which component was added:
// AttachMeshToRenderer finds out itself whether there is a renderer to serve.
void TextMeshComponentAdded(Object* receiver, int, MessageData&)
{
    if (TextMesh* text = dynamic_cast<TextMesh*>(receiver))
        text->AttachMeshToRenderer();
}
} // namespace

TextMesh::TextMesh(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode)
{
}

TextMesh::~TextMesh()
{
    // If the mesh was destroyed first, its ID no longer resolves and the delete is skipped; a
    // stored pointer could not tell.
    if (Mesh* mesh = dynamic_cast<Mesh*>(FindObjectByInstanceID(m_MeshID)))
        DeleteObject(mesh);
}

void TextMesh::Reset()
{
    Component::Reset();
    // Text, font, font size, style, colour, the rich text flag and the mesh ID are left as they
    // are.
    m_OffsetZ = 0.0f;
    m_Alignment = 0;
    m_Anchor = 0;
    m_CharacterSize = 1.0f;
    m_LineSpacing = 1.0f;
    m_TabSize = 4.0f;
}

template <typename TransferFunction>
void TextMesh::Transfer(TransferFunction& transfer)
{
    Component::Transfer(transfer);
    transfer.DeclareVersion(3);
    // A remap pass deals only with references to other objects, and m_Font is the only one among
    // these fields. m_MeshID is not transferred in either branch, because the mesh is built again
    // from the settings.
    if constexpr (TransferFunction::kIsRemap)
    {
        transfer.Transfer(m_Font, "m_Font");
        return;
    }
    else
    {
        transfer.Transfer(m_Text, "m_Text");
        // The string has a varying length and m_RichText further down is a single byte, so an
        // Align after each puts the next field back on an aligned position.
        transfer.Align();
        transfer.Transfer(m_OffsetZ, "m_OffsetZ");
        transfer.Transfer(m_CharacterSize, "m_CharacterSize");
        transfer.Transfer(m_LineSpacing, "m_LineSpacing");
        transfer.Transfer(m_Anchor, "m_Anchor");
        transfer.Transfer(m_Alignment, "m_Alignment");
        transfer.Transfer(m_TabSize, "m_TabSize");
        transfer.Transfer(m_FontSize, "m_FontSize");
        transfer.Transfer(m_FontStyle, "m_FontStyle");
        transfer.Transfer(m_RichText, "m_RichText");
        transfer.Align();
        transfer.Transfer(m_Font, "m_Font");
        transfer.Transfer(m_Color, "m_Color");
    }
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(TextMesh)

void TextMesh::AwakeAfterLoad(int awakeMode)
{
    Component::AwakeAfterLoad(awakeMode);
    if (IsActive())
    {
        // Attaching first gives the renderer this text's mesh even when RebuildMesh returns early,
        // for instance because no font is found.
        AttachMeshToRenderer();
        RebuildMesh();
    }
}

Mesh* TextMesh::GetMesh()
{
    // A mesh that was destroyed elsewhere fails this lookup, so a fresh one is made and its ID
    // replaces the old one.
    if (Mesh* mesh = dynamic_cast<Mesh*>(FindObjectByInstanceID(m_MeshID)))
        return mesh;
    Mesh* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    if (mesh == nullptr)
        return nullptr;
    m_MeshID = mesh->GetInstanceID();
    mesh->Reset();
    mesh->AwakeAfterLoad(4);
    mesh->SetHideFlags(kOwnedTextMeshHideFlags);
    return mesh;
}

Font* TextMesh::GetFont() const
{
    if (Font* font = static_cast<Font*>(InstanceIDToObjectOfClass(m_Font.GetInstanceID(), ClassID::Font)))
        return font;
    return GetDefaultTextFont();
}

void TextMesh::RebuildMesh()
{
    // The owned mesh is refilled in place, so its ID and the renderer's reference to it stay valid
    // from one rebuild to the next.
    Mesh* mesh = GetMesh();
    Font* font = GetFont();
    if (mesh == nullptr || font == nullptr)
        return;
    // Copied to locals because after the layout call this object may be gone, and then m_MeshID
    // could no longer be read.
    const std::int32_t selfID = GetInstanceID();
    const std::int32_t meshID = m_MeshID;
    const std::int32_t fontID = font->GetInstanceID();
    GeneratedText& entry = GetGeneratedText(UTF16String(m_Text), font, m_Anchor, m_Alignment, 0.0f, m_TabSize,
                                            m_LineSpacing, m_RichText, false, m_Color, m_FontSize, m_FontStyle);
    // Laying the text out can rebuild the font's glyph texture, and the scripts told of that may
    // have destroyed this text mesh, its mesh or the font: look all three up again.
    if (FindObjectByInstanceID(selfID) != this)
        return;
    // The font is looked up by the ID used for the layout, not through GetFont, so the scale below
    // belongs to the font that produced the glyphs.
    mesh = dynamic_cast<Mesh*>(FindObjectByInstanceID(meshID));
    font = dynamic_cast<Font*>(FindObjectByInstanceID(fontID));
    if (mesh == nullptr || font == nullptr)
        return;
    const float w = entry.rect.width;
    const float h = entry.rect.height;
    Vector2f offset = entry.GetAnchorOffset(Rectf(0.0f, 0.0f, -w, 2.0f * h));
    // With a width of 80, alignment 1 moves the text by 40 and alignment 2 by 80; other values
    // leave the anchor offset alone.
    if (m_Alignment == 1)
        offset.x += w * 0.5f;
    else if (m_Alignment == 2)
        offset.x += w;

    // Text space grows downwards; the object's y grows upwards.
    const float s = m_CharacterSize * font->m_PixelScale;
    // The offset is in text units and is multiplied by s here, while m_OffsetZ goes in unscaled.
    // With a character size of 2 and a pixel scale of 0.1, s is 0.2 and an offset of (40, 10)
    // becomes a translation of (8, 2).
    Matrix4x4f placement;
    placement.SetTranslate(Vector3f(s * offset.x, s * offset.y, m_OffsetZ));
    placement.Scale(Vector3f(s, -s, s));

    Mesh* source = entry.GetMesh();
    // Without a source mesh the bounds are not computed; the test below checks source first and so
    // does not look at them.
    AABB bounds;
    if (source != nullptr)
        TransformAABBAffine(source->GetBounds(), placement, bounds);
    // A character size or offset that is no finite number (from a script or damaged data) would
    // put every vertex at NaN: the mesh stays empty.
    if (source == nullptr || !IsFinite(bounds.m_Center) || !IsFinite(bounds.m_Extent))
        mesh->Clear(false);
    else
    {
        mesh->CopyTransformed(*source, placement);
        mesh->SetBounds(bounds);
    }
    // Assigned on each rebuild, since GetMesh may have made a new mesh that the renderer does not
    // know yet.
    if (Morvo::GameObject* gameObject = GetGameObject())
        if (MeshRenderer* renderer = TextMeshRendererOf(*gameObject))
            renderer->SetSharedMesh(PPtr<Mesh>(mesh->GetInstanceID()));
}

void TextMesh::AttachMeshToRenderer()
{
    // The checks come before GetMesh so that no mesh is created for an inactive object or one
    // without a renderer.
    Morvo::GameObject* gameObject = GetGameObject();
    if (gameObject == nullptr || !gameObject->IsActive())
        return;
    MeshRenderer* renderer = TextMeshRendererOf(*gameObject);
    if (renderer == nullptr)
        return;
    if (Mesh* mesh = GetMesh())
        renderer->SetSharedMesh(PPtr<Mesh>(mesh->GetInstanceID()));
}

void TextMesh::SetText(const std::string& text)
{
    if (text == m_Text)
        return;
    m_Text = text;
    RebuildMesh();
}

void TextMesh::SetFont(Font* font)
{
    // Null is stored as ID 0. Comparing IDs needs no resolved font, so a reference whose font is
    // gone can still be compared.
    const std::int32_t id = font != nullptr ? font->GetInstanceID() : 0;
    if (id == m_Font.GetInstanceID())
        return;
    m_Font = PPtr<Font>(id);
    RebuildMesh();
}

// The value is cast before the comparison, so both sides have the field's type and the test
// matches what would be stored. A NaN is unequal to itself, so setting it again rebuilds again.
#define MORVO_TEXT_MESH_SETTER(Name, Field, Type, Stored)        \
    void TextMesh::Set##Name(Type value)                         \
    {                                                            \
        if (static_cast<Stored>(value) == Field)                 \
            return;                                              \
        Field = static_cast<Stored>(value);                      \
        RebuildMesh();                                           \
    }
MORVO_TEXT_MESH_SETTER(FontSize, m_FontSize, int, std::int32_t)
MORVO_TEXT_MESH_SETTER(FontStyle, m_FontStyle, int, std::int32_t)
MORVO_TEXT_MESH_SETTER(Alignment, m_Alignment, int, std::int16_t)
MORVO_TEXT_MESH_SETTER(OffsetZ, m_OffsetZ, float, float)
MORVO_TEXT_MESH_SETTER(Anchor, m_Anchor, int, std::int16_t)
MORVO_TEXT_MESH_SETTER(CharacterSize, m_CharacterSize, float, float)
MORVO_TEXT_MESH_SETTER(LineSpacing, m_LineSpacing, float, float)
MORVO_TEXT_MESH_SETTER(TabSize, m_TabSize, float, float)
MORVO_TEXT_MESH_SETTER(RichText, m_RichText, bool, bool)
MORVO_TEXT_MESH_SETTER(Color, m_Color, ColorRGBA8, ColorRGBA8)
#undef MORVO_TEXT_MESH_SETTER

void TextMesh::InitializeClass()
{
    if (HasMessageHandler())
        RegisterMessageCallback(ClassID::TextMesh, kOnDidAddComponent, &TextMeshComponentAdded, ClassID::Component);
    GetFontRebuildHooks().refreshAllTextMeshes = &RefreshAllTextMeshes;
}

void TextMesh::CleanupClass()
{
    // Cleared only while it still points here, so a hook installed by someone else survives.
    if (GetFontRebuildHooks().refreshAllTextMeshes == &RefreshAllTextMeshes)
        GetFontRebuildHooks().refreshAllTextMeshes = nullptr;
}

Object* ProduceTextMesh(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(TextMesh, label)(label, mode);
}

void RefreshAllTextMeshes()
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID::TextMesh, &objects, false);
    // A rebuild can run scripts (the font's rebuild callback) that destroy other text meshes: walk
    // the list by instance ID.
    std::vector<std::int32_t> ids;
    ids.reserve(objects.size());
    for (Object* object : objects)
        ids.push_back(object->GetInstanceID());
    // A text mesh destroyed during an earlier rebuild no longer resolves and is skipped; one
    // created meanwhile is not in the list.
    for (std::int32_t id : ids)
        if (TextMesh* text = dynamic_cast<TextMesh*>(FindObjectByInstanceID(id)))
            text->RebuildMesh();
}
