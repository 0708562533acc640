#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"

#include <cstdint>

class InteractiveCloth;
class VBO;

// Draws the InteractiveCloth of its game object (class 161). The cloth is simulated in world
// space, so it is drawn with an identity world matrix from a dynamic vertex buffer refilled
// whenever the kit produced new vertices; it can pause the cloth while no camera sees it.
class ClothRenderer : public Renderer
{
public:
    static constexpr std::uint8_t kRendererType = 5;

    // Vertex channels of the buffer, interleaved in this order.
    enum ChannelBits : std::uint32_t
    {
        kClothPosition = 0x1,
        kClothNormal = 0x2,
        kClothColor = 0x4,
        kClothUV0 = 0x8,
        kClothUV1 = 0x10,
        kClothTangent = 0x20,
    };

    ClothRenderer(MemoryLabel label, ObjectCreationMode mode);
    // Deletes the vertex buffer through the device.
    ~ClothRenderer() override;

    void Reset() override;
    void AwakeAfterLoad(int awakeMode) override;
    int GetClassIDVirtual() const override { return ClassID::ClothRenderer; }

    void Render(int subsetIndex) override;
    void Render(int subsetIndex, const ChannelBinding& channels) override;
    void UpdateTransformInfo() override;
    void OnBecameVisible() override;
    void OnBecameInvisible() override;

    bool GetPauseWhenNotVisible() const { return m_PauseWhenNotVisible; }
    void SetPauseWhenNotVisible(bool pause) { m_PauseWhenNotVisible = pause; }

    // Reads the cloth's new vertices (the kit's data counts as consumed) and recomputes the bounds.
    void UpdateFromCloth();
    void ComputeBounds();
    // Fills the buffer with the requested channels the cloth has; answers the ones it lacks.
    std::uint32_t FillVertexBuffer(std::uint32_t requested);

    VBO* GetVBO() const { return m_VBO; }
    std::uint32_t GetBufferChannels() const { return m_BufferChannels; }
    bool IsPausedByInvisibility() const { return m_PausedByInvisibility; }
    const Vector3f& GetBoundsMin() const { return m_BoundsMin; }
    const Vector3f& GetBoundsMax() const { return m_BoundsMax; }

    static constexpr int kClassID = ClassID::ClothRenderer;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    InteractiveCloth* GetCloth() const;

    bool m_PauseWhenNotVisible = true;
    VBO* m_VBO = nullptr;
    std::uint32_t m_BufferChannels = 0;
    std::uint32_t m_MissingChannels = 0;
    bool m_PausedByInvisibility = false;
    bool m_BoundsDirtyFlag = true;
    Vector3f m_BoundsMin{0.0f, 0.0f, 0.0f};
    Vector3f m_BoundsMax{0.0f, 0.0f, 0.0f};
    dynamic_array<std::uint8_t> m_VertexBytes;
};

Object* ProduceClothRenderer(MemoryLabel label, ObjectCreationMode mode);
