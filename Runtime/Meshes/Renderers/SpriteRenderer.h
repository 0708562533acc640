#pragma once

#include <cstdint>

#include "Runtime/Camera/RenderLoops/DrawBatcher.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Textures/Sprites/Sprite.h"

class Texture2D;

// Draws one sprite (class 212, renderer kind 4) as a small tinted triangle mesh written into the
// device's dynamic buffer at draw time; the sprite's texture reaches the shader through the
// renderer's property block. Main thread only.
class SpriteRenderer : public Renderer
{
public:
    static constexpr std::uint8_t kRendererType = 4;

    SpriteRenderer(MemoryLabel label, ObjectCreationMode mode);
    ~SpriteRenderer() override = default;

    int GetClassIDVirtual() const override { return ClassID::SpriteRenderer; }
    void AwakeAfterLoad(int awakeMode) override;
    void ResetFromContext() override;
    void UpdateLocalAABB() override;
    void UpdateTransformInfo() override;

    // Draws the sprite with the channels of the applied pass.
    void Render(int subsetIndex, const ChannelBinding& channels) override;
    // Without a pass binding: position, colour and first UV.
    void Render(int subsetIndex) override;

    // Nothing for the sprite already held; else stores it and refreshes bounds and properties.
    void SetSprite(PPtr<Sprite> sprite);
    PPtr<Sprite> GetSprite() const { return m_Sprite; }
    // The sprite when the link names one (a stored link may name any object), else null.
    Sprite* GetSpritePointer() const;
    const ColorRGBA& GetColor() const { return m_Color; }
    void SetColor(const ColorRGBA& color) { m_Color = color; }
    // The sprite's texture into the property block; nothing without a sprite.
    void UpdateSpriteProperties();

    // The batched draw of kind 4, the sprite animation binding and the default material's loading
    // after graphics start-up; the clean-up undoes them.
    static void InitializeClass();
    static void CleanupClass();
    // Fetches the built-in default material (the graphics start-up callback).
    static void LoadDefaultMaterial();
    static PPtr<Material> GetDefaultMaterial();

    static constexpr int kClassID = ClassID::SpriteRenderer;
    static const char* GetPPtrTypeString() { return "PPtr<SpriteRenderer>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    PPtr<Sprite> m_Sprite;
    ColorRGBA m_Color{1.0f, 1.0f, 1.0f, 1.0f};
};

Object* ProduceSpriteRenderer(MemoryLabel label, ObjectCreationMode mode);

// The local bounds of a sprite renderer's sprite at offset (0, 0), for the rendering services'
// bounds questions; false (and a zero box) when the component is no sprite renderer or has no
// sprite.
bool GetSpriteRendererLocalBounds(Component& spriteRenderer, AABB& bounds);

// The tint in the active colour space as bytes, in the device's colour order.
ColorRGBA8 SpriteColorToDevice(const ColorRGBA& color);
// "_MainTex" and "_MainTex_TexelSize" of the texture (zeros without one).
void SetSpriteTexture(MaterialPropertyBlock& block, Texture2D* texture);

// At most this many indices go into one sprite batch.
constexpr std::uint32_t kSpriteBatchMaxIndices = 2048;
// At most this many vertices go into one sprite batch: the batch's 16-bit indices, rebased onto the
// sprites before them, address no more.
constexpr std::uint32_t kSpriteBatchMaxVertices = std::uint32_t(kMaxSpriteMeshVertices);
// The draw batcher's flush of two or more sprite renderers: runs of at most 2048 indices and 65536
// vertices each go out as one dynamic batch; a sprite over either limit on its own goes out alone,
// where its indices need no rebasing.
void DrawSpriteRendererBatch(const DrawBatchEntry* entries, int count, const ChannelBinding& channels);
void DrawSpriteBatch(const DrawBatchEntry* entries, int count, std::uint32_t indexCount, std::uint32_t vertexCount,
                     const ChannelBinding& channels);
