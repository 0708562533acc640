#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Particles/LineStripBuilder.h"

#include <cstdint>

struct ChannelBinding;

// Draws a polyline given by scripts or scene data as a camera-facing ribbon whose width and colour
// run from the start values at the first point to the end values at the last (class 120). The
// points are world positions, or positions in the Transform's space. Main thread only.
class LineRenderer : public Renderer
{
public:
    // The renderer type byte culling and the render loops see.
    static constexpr std::uint8_t kRendererType = 7;

    LineRenderer(MemoryLabel label, ObjectCreationMode mode);
    ~LineRenderer() override;

    int GetClassIDVirtual() const override { return ClassID::LineRenderer; }
    static constexpr int kClassID = ClassID::LineRenderer;
    MORVO_DECLARE_OBJECT_SERIALIZE();
    void Reset() override;
    // The Renderer's, then drawable exactly with two points or more; bounds recomputed unless
    // the object was read from a file as it was stored.
    void AwakeAfterLoad(int awakeMode) override;
    // Records the former name of the world-space switch.
    static void InitializeClass();

    void Render(int materialIndex) override;
    void Render(int subsetIndex, const ChannelBinding& channels) override;
    // The renderer update's hook: see UpdateRenderer.
    void UpdateSceneMembership() override { UpdateRenderer(); }
    // The scene entry follows the renderer; bounds still dirty are queued again for the scene.
    void UpdateRenderer();
    // World matrix from the Transform (scale factor 1); the bounds of the points, in world space
    // (local box through the world-to-local matrix) or in local space (world box through the
    // local-to-world matrix).
    void UpdateTransformInfo() override;

    // Script calls. A negative count is reported and taken as 0; new points are at the origin.
    void SetVertexCount(int count);
    // An index outside the points is reported and changes nothing; the bounds are dirtied anyway.
    void SetPosition(int index, const Vector3f& position);
    void SetWidth(float start, float end);
    // Channels clamped to [0, 1] and rounded to bytes.
    void SetColors(const ColorRGBA& start, const ColorRGBA& end);
    bool GetUseWorldSpace() const { return m_UseWorldSpace; }
    void SetUseWorldSpace(bool world);

    const dynamic_array<Vector3f>& GetPositions() const { return m_Positions; }
    const LineParameters& GetParameters() const { return m_Parameters; }

    // The box of the finite points (NaN and infinite ones from damaged data are left out); false
    // when there is none.
    static bool ComputePointBounds(const Vector3f* points, std::size_t count, MinMaxBounds& bounds);

private:
    dynamic_array<Vector3f> m_Positions;
    LineParameters m_Parameters;
    bool m_UseWorldSpace = true;
};

Object* ProduceLineRenderer(MemoryLabel label, ObjectCreationMode mode);
