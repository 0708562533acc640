#pragma once

#include <cstdint>

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Meshes/MeshUsers.h"
#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Textures/Sprites/SpriteMeshGeneration.h"
#include "Runtime/Textures/Sprites/SpriteRenderData.h"

// A rectangle of a 2D texture drawn as a flat mesh: a quad over the rectangle or a tight mesh
// traced from the texture's alpha. Class 213.
class Sprite : public NamedObject
{
public:
    Sprite(MemoryLabel label, ObjectCreationMode mode);
    ~Sprite() override;

    int GetClassIDVirtual() const override { return ClassID::Sprite; }
    void AwakeAfterLoad(int awakeMode) override;
    static constexpr int kClassID = ClassID::Sprite;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // pivot is normalised across the rectangle; meshType 0 the quad, 1 a tight mesh.
    void Initialize(Texture2D* texture, const Rectf& rect, const Vector2f& pivot, float pixelsToUnits,
                    std::uint32_t extrude, int meshType, const Vector4f& border);

    // The render data's UVs brought up to date. They are rewritten in place, so a device that may
    // still read the vertices of an earlier batch is waited for first.
    void UpdateUVs();

    AABB GetBounds() const;
    SpriteRenderData& GetRenderData() { return m_RD; }
    const SpriteRenderData& GetRenderData() const { return m_RD; }
    // The transparent margins trimmed away: left, bottom, right, top.
    Vector4f GetPadding() const;
    // The mesh's rectangle over the texture's size on the device / its data size (border inset).
    Vector4f GetOuterUV() const;
    Vector4f GetInnerUV() const;
    Vector2f GetMinSize() const;
    // The sprite's outline as paths in sprite units (no extrude).
    void GenerateOutline(float detail, int alphaTolerance, bool holeDetection, SpriteOutlinePaths& paths) const;

    const Rectf& GetRect() const { return m_Rect; }
    const Vector2f& GetOffset() const { return m_Offset; }
    const Vector4f& GetBorder() const { return m_Border; }
    float GetPixelsToUnits() const { return m_PixelsToUnits; }
    std::uint32_t GetExtrude() const { return m_Extrude; }

    // After submitting the geometry by pointer, the renderer records the device fence that the
    // sprite waits on before freeing it.
    void SetRenderFence(std::uint32_t fence)
    {
        m_RenderFence = fence;
        m_FencePending = true;
    }
    MeshListenerList& GetUsers() { return m_Users; }

private:
    // Waits for the device to pass the fence of the last batch that read the geometry.
    void WaitForRender();
    void BuildQuad(const Rectf& rect);
    // Sprite indices from a file must stay inside the vertex list, whole triangles only.
    void DropMeshWithBadIndices();

    Rectf m_Rect;
    Vector2f m_Offset;
    Vector4f m_Border;
    SpriteRenderData m_RD;
    float m_PixelsToUnits = 100.0f;
    std::uint32_t m_Extrude = 0;
    std::uint32_t m_RenderFence = 0;
    bool m_FencePending = false;
    MeshListenerList m_Users;
};

Object* ProduceSprite(MemoryLabel label, ObjectCreationMode mode);

// The vertex channels the sprite renderer asks for: position, colour and first UV always; the
// normal and the tangent when the shader needs them.
std::uint32_t GetSpriteChannelMask(std::uint32_t requiredChannels);

namespace Sprites
{
// Supplies size and factory of Sprite. Call before RegisterAllClasses.
void SupplyClassImplementations();
} // namespace Sprites
