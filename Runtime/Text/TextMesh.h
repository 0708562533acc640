#pragma once

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Component.h"

#include <cstdint>
#include <string>

class Font;
class Mesh;

// A text as geometry in the scene (class 102): a mesh of its own holds the laid-out text, scaled
// to world units and placed by the anchor, and the game object's mesh renderer draws it.
class TextMesh : public Component
{
public:
    TextMesh(MemoryLabel label, ObjectCreationMode mode);
    ~TextMesh() override;

    int GetClassIDVirtual() const override { return ClassID::TextMesh; }
    static constexpr int kClassID = ClassID::TextMesh;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void Reset() override;
    // The component's part, then (on an active game object) the renderer gets the mesh and the
    // mesh is rebuilt.
    void AwakeAfterLoad(int awakeMode) override;

    // The owned mesh, made on first need.
    Mesh* GetMesh();
    // The font when it resolves, else the built-in font (null when that is missing too).
    Font* GetFont() const;
    void RebuildMesh();
    void AttachMeshToRenderer();

    // Setters rebuild the mesh only when the value changes.
    const std::string& GetText() const { return m_Text; }
    void SetText(const std::string& text);
    void SetFont(Font* font);
    PPtr<Font> GetFontReference() const { return m_Font; }
    int GetFontSize() const { return m_FontSize; }
    void SetFontSize(int size);
    int GetFontStyle() const { return m_FontStyle; }
    void SetFontStyle(int style);
    int GetAlignment() const { return m_Alignment; }
    void SetAlignment(int alignment);
    float GetOffsetZ() const { return m_OffsetZ; }
    void SetOffsetZ(float offset);
    int GetAnchor() const { return m_Anchor; }
    void SetAnchor(int anchor);
    float GetCharacterSize() const { return m_CharacterSize; }
    void SetCharacterSize(float size);
    float GetLineSpacing() const { return m_LineSpacing; }
    void SetLineSpacing(float spacing);
    float GetTabSize() const { return m_TabSize; }
    void SetTabSize(float size);
    bool GetRichText() const { return m_RichText; }
    void SetRichText(bool richText);
    ColorRGBA8 GetColor() const { return m_Color; }
    void SetColor(ColorRGBA8 color);

    // Registers the handler that hands the mesh to a mesh renderer added later, and the fonts'
    // refresh of every text mesh.
    static void InitializeClass();
    static void CleanupClass();

private:
    std::string m_Text;
    PPtr<Font> m_Font;
    float m_OffsetZ = 0.0f;
    std::int16_t m_Alignment = 0;
    std::int16_t m_Anchor = 0;
    float m_CharacterSize = 1.0f;
    float m_LineSpacing = 1.0f;
    float m_TabSize = 4.0f;
    std::int32_t m_FontSize = 0;
    std::int32_t m_FontStyle = 0;
    ColorRGBA8 m_Color{255, 255, 255, 255};
    bool m_RichText = true;
    // Held by instance ID: the engine may destroy every object before this component.
    std::int32_t m_MeshID = 0;
};

Object* ProduceTextMesh(MemoryLabel label, ObjectCreationMode mode);

// Rebuilds the mesh of every text mesh (after a font loads or a glyph texture is rebuilt).
void RefreshAllTextMeshes();
