/*
 * Holds the points, widths and colours of a line and redraws them as a ribbon on each Render call.
 * The setters only store values; those that can change the line's extent also dirty the bounds,
 * which UpdateTransformInfo later turns into a local and a world box. Render copies the points
 * into world space and passes them with m_Parameters to DrawLineStrip. m_Parameters therefore
 * mixes stored settings with pointers that are valid for a single draw. SetVisible and the base
 * scene update can run scripts that destroy the renderer, so members may be used after them only
 * once the instance ID has been looked up again.
 */
#include "Runtime/Particles/LineRenderer.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/LineStripDrawing.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <cmath>

namespace
{
constexpr std::uint32_t kLineSimpleField = 0x800;
} // namespace

// Only the widths and colours are stored; the output, bounds, gradient and matrix members belong
// to a single draw. The names are keys of the stored data and mix two styles, so making them
// uniform would break the match with saved scenes.
template <typename TransferFunction>
void LineParameters::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(startWidth, "startWidth", kLineSimpleField);
    transfer.Transfer(endWidth, "endWidth", kLineSimpleField);
    transfer.Transfer(startColor, "m_StartColor", kLineSimpleField);
    transfer.Transfer(endColor, "m_EndColor", kLineSimpleField);
}

// Both colours start fully transparent, and Reset or loaded data replaces them. The widths keep
// the 1.0 that LineParameters gives them.
LineRenderer::LineRenderer(MemoryLabel label, ObjectCreationMode mode)
    : Renderer(kRendererType, label, mode), m_Positions(label)
{
    m_Parameters.startColor = ColorRGBA8(0, 0, 0, 0);
    m_Parameters.endColor = ColorRGBA8(0, 0, 0, 0);
}

LineRenderer::~LineRenderer() = default;

void LineRenderer::InitializeClass()
{
    // The current name has to stay the same as the key used in Transfer.
    RegisterRenamedField("LineRenderer", "m_WorldSpace", "m_UseWorldSpace");
}

void LineRenderer::Reset()
{
    Renderer::Reset();
    // The widths keep what the renderer was made with.
    m_Positions.clear();
    // Two points are the fewest that Render draws, so a reset renderer shows a line one unit long
    // on the z axis.
    m_Positions.push_back(Vector3f(0.0f, 0.0f, 0.0f));
    m_Positions.push_back(Vector3f(0.0f, 0.0f, 1.0f));
    m_Parameters.startColor = ColorRGBA8(255, 255, 255, 255);
    m_Parameters.endColor = ColorRGBA8(255, 255, 255, 255);
    m_UseWorldSpace = true;
    // Matches the rule used after loading and resizing: visible with more than one point.
    SetVisible(true);
}

void LineRenderer::AwakeAfterLoad(int awakeMode)
{
    Renderer::AwakeAfterLoad(awakeMode);
    SetVisible(m_Positions.size() > 1);
    if ((awakeMode & 1) == 0)
        SetBoundsDirty();
}

void LineRenderer::UpdateRenderer()
{
    // Read the ID before the call, because this object may no longer exist afterwards. The check
    // below compares the pointer without dereferencing it.
    const std::int32_t selfID = GetInstanceID();
    Renderer::UpdateSceneMembership();
    // Leaving the scene may have told scripts that the renderer became invisible, and they may
    // have destroyed it.
    if (FindObjectByInstanceID(selfID) != this)
        return;
    if (IsBoundsDirty())
        SetBoundsDirty();
}

// When this returns false, bounds is still the inverted empty box and must not be used. With
// (0,0,0), (NaN,0,0) and (0,0,2) the middle point is skipped and the box runs from (0,0,0) to
// (0,0,2).
bool LineRenderer::ComputePointBounds(const Vector3f* points, std::size_t count, MinMaxBounds& bounds)
{
    bounds.SetEmptyFromInfinity();
    bool any = false;
    for (std::size_t i = 0; i < count; ++i)
        if (IsFiniteLinePoint(points[i]))
        {
            bounds.Encapsulate(points[i]);
            any = true;
        }
    return any;
}

void LineRenderer::UpdateTransformInfo()
{
    Transform* transform = GetRenderingTransform();
    if (transform == nullptr)
        return;
    if (m_TransformInfoDirty != 0)
        TakeFullWorldMatrix(*transform);
    // Clean bounds keep both boxes, so code that changes the points has to call SetBoundsDirty.
    if (m_BoundsDirty == 0)
        return;
    MinMaxBounds points;
    // Without a finite point the box is empty: a zero box at the origin of its space (an
    // infinite box has no centre the culling could use).
    const AABB box = ComputePointBounds(m_Positions.data(), m_Positions.size(), points)
                         ? AABB::FromMinMaxBounds(points)
                         : AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
    // The box of the points is exact in the space the points are given in; the other box is
    // derived from it through the matrix.
    if (m_UseWorldSpace)
    {
        m_WorldAABB = box;
        TransformAABBAffine(m_WorldAABB, transform->GetWorldToLocalMatrix(), m_LocalAABB);
    }
    else
    {
        m_LocalAABB = box;
        TransformAABBAffine(m_LocalAABB, transform->GetLocalToWorldMatrix(), m_WorldAABB);
    }
}

void LineRenderer::Render(int materialIndex)
{
    Render(materialIndex, ChannelsForMask(kLineStripChannelMask));
}

void LineRenderer::Render(int, const ChannelBinding& channels)
{
    const std::size_t count = m_Positions.size();
    Camera* camera = GetLineDrawingCamera();
    // One point has no direction, and without a current camera there is nothing for the ribbon to
    // face.
    if (count < 2 || camera == nullptr)
        return;
    LinePointScratch scratch;
    Vector3f* points = scratch.Acquire(count);
    if (points == nullptr)
        return;
    // A null transform means the points are copied unchanged: either they are world positions
    // already or there is no game object to place them.
    Transform* transform = m_UseWorldSpace ? nullptr : GetGameObject() != nullptr ? GetGameObject()->QueryComponent<Transform>() : nullptr;
    for (std::size_t i = 0; i < count; ++i)
        points[i] = transform != nullptr ? transform->TransformPoint(m_Positions[i]) : m_Positions[i];
    // This box only receives the points' extent during the build and is then dropped; culling uses
    // the boxes from UpdateTransformInfo.
    MinMaxBounds unused(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
    m_Parameters.bounds = &unused;
    // Without a gradient BuildLineStrip blends startColor to endColor.
    m_Parameters.gradient = nullptr;
    DrawLineStrip(*this, *camera, m_Parameters, points, count, channels);
    // The box lives on this stack frame, so the pointer must not outlast the call.
    m_Parameters.bounds = nullptr;
}

void LineRenderer::SetVertexCount(int count)
{
    // A negative count carries on as 0, so it empties the line and hides it.
    if (count < 0)
    {
        ErrorString("LineRenderer.SetVertexCount: Vertex count can't be set to negative value!");
        count = 0;
    }
    // Points beyond what one strip can draw would only reserve memory (int.MaxValue asks for
    // 25 GB): such a count is refused and the points stay as they were.
    if (static_cast<std::size_t>(count) > kMaxLineStripPoints)
    {
        ErrorString("LineRenderer.SetVertexCount: Vertex count is larger than a line can draw!");
        return;
    }
    SetInUpdateList(true);
    // A count the memory cannot hold leaves the points as they were.
    m_Positions.resize(static_cast<std::size_t>(count), Vector3f(0.0f, 0.0f, 0.0f));
    const std::int32_t selfID = GetInstanceID();
    // Tests the real size rather than count, since a failed resize keeps the old points.
    SetVisible(m_Positions.size() > 1);
    // Leaving the scene tells scripts the renderer became invisible; they may destroy it.
    if (FindObjectByInstanceID(selfID) != this)
        return;
    SetBoundsDirty();
}

void LineRenderer::SetPosition(int index, const Vector3f& position)
{
    SetInUpdateList(true);
    // The sign is tested before the cast, which would turn -1 into a huge index. With three
    // points, 0 to 2 are valid.
    if (index < 0 || static_cast<std::size_t>(index) >= m_Positions.size())
        ErrorString("LineRenderer.SetPosition index out of bounds!");
    else
        m_Positions[static_cast<std::size_t>(index)] = position;
    SetBoundsDirty();
}

void LineRenderer::SetWidth(float start, float end)
{
    m_Parameters.startWidth = start;
    m_Parameters.endWidth = end;
    SetBoundsDirty();
}

// Colours do not affect the extent, so the bounds stay as they are.
void LineRenderer::SetColors(const ColorRGBA& start, const ColorRGBA& end)
{
    m_Parameters.startColor = ColorRGBA8(start);
    m_Parameters.endColor = ColorRGBA8(end);
}

// The stored points are reinterpreted, not converted. With an unrotated, unscaled Transform at
// (5,0,0), the point (0,0,1) is drawn at (5,0,1) once world space is switched off.
void LineRenderer::SetUseWorldSpace(bool world)
{
    m_UseWorldSpace = world;
    SetInUpdateList(true);
    SetBoundsDirty();
}

template <typename TransferFunction>
void LineRenderer::Transfer(TransferFunction& transfer)
{
    Renderer::Transfer(transfer);
    transfer.Transfer(m_Positions, "m_Positions", kLineSimpleField);
    transfer.Transfer(m_Parameters, "m_Parameters", kLineSimpleField);
    transfer.Transfer(m_UseWorldSpace, "m_UseWorldSpace");
    // Pads the stream after the single bool so that whatever follows starts aligned.
    transfer.Align();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(LineRenderer)

Object* ProduceLineRenderer(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(LineRenderer, label)(label, mode);
}
