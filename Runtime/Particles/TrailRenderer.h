#pragma once

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Particles/LineStripBuilder.h"

#include <cstdint>
#include <deque>

struct ChannelBinding;

// The five colours of a trail, from the object to the tail.
struct TrailColors
{
    ColorRGBA8 colors[5];

    static const char* GetTypeString() { return "Gradient"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// Leaves a ribbon behind its moving game object (class 96): each frame it records the object's
// world position when the object moved far enough from the newest point, forgets points older
// than its time, and draws the rest, newest first, as a ribbon from the start width and colour 0
// at the object to the end width and colour 4 at the tail. It can destroy its game object once
// the trail has run out. Main thread only.
class TrailRenderer : public Renderer
{
public:
    static constexpr std::uint8_t kRendererType = 6;

    TrailRenderer(MemoryLabel label, ObjectCreationMode mode);
    ~TrailRenderer() override;

    int GetClassIDVirtual() const override { return ClassID::TrailRenderer; }
    static constexpr int kClassID = ClassID::TrailRenderer;
    MORVO_DECLARE_OBJECT_SERIALIZE();
    void Reset() override;
    // Registers the transform-change handler of the class.
    static void InitializeClass();

    void Render(int materialIndex) override;
    void Render(int subsetIndex, const ChannelBinding& channels) override;
    // The renderer update's hook: see UpdateRenderer.
    void UpdateSceneMembership() override { UpdateRenderer(); }
    // Expires old points, records the object's position when it moved, grows the bounds, arms or
    // fires the self-destruction, and stays in the renderer update.
    void UpdateRenderer();
    // World matrix from the Transform (scale factor 1), world box from the trail's bounds, local
    // box from it by the inverse of the Transform's position and rotation.
    void UpdateTransformInfo() override;
    // The Transform moved: the transform and bounds are dirty and the next update records.
    void OnTransformChanged();

    // Script fields, read and written directly.
    float GetTime() const { return m_Time; }
    // NaN and infinite times read as 0, as stored ones do: a NaN time would never let a point go.
    void SetTime(float time);
    float GetStartWidth() const { return m_StartWidth; }
    void SetStartWidth(float width) { m_StartWidth = width; }
    float GetEndWidth() const { return m_EndWidth; }
    void SetEndWidth(float width) { m_EndWidth = width; }
    bool GetAutodestruct() const { return m_Autodestruct; }
    void SetAutodestruct(bool on) { m_Autodestruct = on; }
    float GetMinVertexDistance() const { return m_MinVertexDistance; }
    void SetMinVertexDistance(float distance) { m_MinVertexDistance = distance; }
    TrailColors& GetColors() { return m_Colors; }

    // Newest first.
    const std::deque<Vector3f>& GetPoints() const { return m_Points; }
    const std::deque<float>& GetPointTimes() const { return m_PointTimes; }
    const MinMaxBounds& GetTrailBounds() const { return m_Bounds; }
    bool IsArmed() const { return m_Armed; }

    // Where the trail reads the time; null (default) is the time manager's current time.
    typedef float (*TimeSource)();
    static void SetTimeSource(TimeSource source);

private:
    float m_Time = 5.0f;
    float m_StartWidth = 1.0f;
    float m_EndWidth = 1.0f;
    TrailColors m_Colors;
    float m_MinVertexDistance = 0.1f;
    bool m_Autodestruct = false;

    std::deque<Vector3f> m_Points;
    std::deque<float> m_PointTimes;
    MinMaxBounds m_Bounds{Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)};
    bool m_Moved = true;
    bool m_Armed = false;
    LineParameters m_Parameters;
};

Object* ProduceTrailRenderer(MemoryLabel label, ObjectCreationMode mode);
