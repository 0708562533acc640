/*
 * Records where a moving object has been and draws those positions as a ribbon behind it. A
 * transform-change message sets a moved flag; the frame update then drops expired points, records
 * the object's position if it lies far enough from the newest one, and grows the world bounds.
 * Rendering works on a copy of the points and replaces the grown bounds with exact ones. Points
 * and their times sit in two deques that must be pushed, popped and cleared together.
 */
#include "Runtime/Particles/TrailRenderer.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/LineStripDrawing.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr std::uint32_t kTrailSimpleField = 0x800;
TrailRenderer::TimeSource g_TimeSource = nullptr;

float TrailTime()
{
    if (g_TimeSource != nullptr)
        return g_TimeSource();
    const TimeManager* time = TimeManager::Get();
    return time != nullptr ? time->GetCurTime() : 0.0f;
}

// Stored values no trail can use (NaN, infinite) read as 0.
float FiniteTrailValue(float value)
{
    return std::isfinite(value) ? value : 0.0f;
}

void TrailTransformChanged(Object* receiver, int, MessageData&)
{
    static_cast<TrailRenderer*>(receiver)->OnTransformChanged();
}

Transform* TrailTransformOf(const TrailRenderer& trail)
{
    Morvo::GameObject* gameObject = trail.GetGameObject();
    return gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
}

void SetDefaultColors(TrailColors& colors)
{
    for (int i = 0; i < 4; ++i)
        colors.colors[i] = ColorRGBA8(255, 255, 255, 255);
    colors.colors[4] = ColorRGBA8(255, 255, 255, 0);
}
} // namespace

template <typename TransferFunction>
void TrailColors::Transfer(TransferFunction& transfer)
{
    // "m_Color[0]" .. "m_Color[4]".
    char name[] = "m_Color[ ]";
    for (int i = 0; i < 5; ++i)
    {
        // Index 8 is the blank between the brackets, so i = 3 gives m_Color[3]; a single character
        // fits indices up to 9.
        name[8] = static_cast<char>('0' + i);
        transfer.Transfer(colors[i], name);
    }
}

void TrailRenderer::SetTimeSource(TimeSource source)
{
    g_TimeSource = source;
}

void TrailRenderer::SetTime(float time)
{
    m_Time = FiniteTrailValue(time);
}

TrailRenderer::TrailRenderer(MemoryLabel label, ObjectCreationMode mode) : Renderer(kRendererType, label, mode)
{
    SetDefaultColors(m_Colors);
}

TrailRenderer::~TrailRenderer() = default;

void TrailRenderer::InitializeClass()
{
    if (HasMessageHandler())
        RegisterMessageCallback(ClassID::TrailRenderer, kOnTransformChanged, &TrailTransformChanged, kMessageParameterInt);
}

void TrailRenderer::Reset()
{
    Renderer::Reset();
    // The widths keep what the renderer was made with.
    m_Time = 5.0f;
    m_MinVertexDistance = 0.1f;
    SetDefaultColors(m_Colors);
    // Counts as a move, so the next update records a first point even if the object stays still.
    m_Moved = true;
    m_Points.clear();
    m_PointTimes.clear();
}

void TrailRenderer::OnTransformChanged()
{
    SetTransformAndBoundsDirty();
    // Just a flag: several moves between two updates give at most one new point, at the latest
    // position.
    m_Moved = true;
}

void TrailRenderer::UpdateRenderer()
{
    const std::int32_t selfID = GetInstanceID();
    // The base version is named explicitly: this class's own UpdateSceneMembership calls
    // UpdateRenderer, so a virtual call would recurse without end.
    Renderer::UpdateSceneMembership();
    // Leaving the scene may have told scripts that the renderer became invisible, and they may
    // have destroyed it.
    if (FindObjectByInstanceID(selfID) != this)
        return;
    const float now = TrailTime();
    // The oldest point sits at the back, so expiry stops at the first one still young enough. With
    // a time of 5, a point recorded at 2 goes once now passes 7.
    while (!m_PointTimes.empty() && m_PointTimes.back() + m_Time < now)
    {
        m_PointTimes.pop_back();
        m_Points.pop_back();
    }
    if (m_Moved)
    {
        if (Transform* transform = TrailTransformOf(*this))
        {
            const Vector3f p = transform->GetPosition();
            const float minDistance = m_MinVertexDistance;
            // Squared lengths spare a root: with a distance of 0.1, a move of 0.05 gives 0.0025,
            // below 0.01, and adds nothing. The empty test must come first, as front() needs an
            // element.
            if (m_Points.empty() || Vector3f::SqrMagnitude(p - m_Points.front()) > minDistance * minDistance)
            {
                m_Points.push_front(p);
                m_PointTimes.push_front(now);
            }
            const float r = 0.5f * std::max(m_StartWidth, m_EndWidth);
            const Vector3f& front = m_Points.front();
            // A point no box can hold (a damaged transform) leaves the bounds as they are.
            if (IsFiniteLinePoint(front) && std::isfinite(r))
            {
                const Vector3f half(r, r, r);
                m_Bounds.Encapsulate(front - half);
                m_Bounds.Encapsulate(front + half);
            }
            SetBoundsDirty();
        }
    }
    // Armed remembers that the trail once had two points, so an object that has not moved yet is
    // not destroyed; it fires when expiry leaves fewer than two.
    if (m_Points.size() >= 2)
        m_Armed = true;
    else if (m_Autodestruct && m_Armed && IsWorldPlaying())
        DestroyObjectDelayed(GetGameObject(), -100.0f);
    // Points age even while the object rests, so the trail asks for further updates whether or not
    // it moved.
    SetInUpdateList(true);
    m_Moved = false;
}

void TrailRenderer::UpdateTransformInfo()
{
    Transform* transform = TrailTransformOf(*this);
    if (transform == nullptr)
        return;
    TakeFullWorldMatrix(*transform);
    // Points are kept in world space, so the world box comes first and the local one is derived
    // from it.
    m_WorldAABB = AABB::FromMinMaxBounds(m_Bounds);
    InverseTransformAABBByTR(m_WorldAABB, transform->GetPosition(), transform->GetRotation(), m_LocalAABB);
}

void TrailRenderer::Render(int materialIndex)
{
    Render(materialIndex, ChannelsForMask(kLineStripChannelMask));
}

void TrailRenderer::Render(int, const ChannelBinding& channels)
{
    const std::size_t count = m_Points.size();
    Camera* camera = GetLineDrawingCamera();
    Transform* transform = TrailTransformOf(*this);
    if (count < 2 || camera == nullptr || transform == nullptr)
        return;
    LinePointScratch scratch;
    Vector3f* points = scratch.Acquire(count);
    if (points == nullptr)
        return;
    // A copy is needed because the next step overwrites the first point, while the recorded one
    // must stay for the distance test.
    std::copy(m_Points.begin(), m_Points.end(), points);
    // The ribbon always starts at the object, wherever it went since the last recorded point.
    points[0] = transform->GetPosition();

    MinMaxBounds drawn;
    // Points at a local, so it has to be cleared right after the call, before either return, or
    // the member would keep a dangling pointer.
    m_Parameters.bounds = &drawn;
    m_Parameters.gradient = m_Colors.colors;
    m_Parameters.startWidth = m_StartWidth;
    m_Parameters.endWidth = m_EndWidth;
    const bool built = DrawLineStrip(*this, *camera, m_Parameters, points, count, channels);
    m_Parameters.bounds = nullptr;
    m_Parameters.gradient = nullptr;
    if (!built)
        return;

    // Each draw makes the bounds exact again; the frame update only ever grows them.
    const float r = 0.5f * std::max(m_StartWidth, m_EndWidth);
    const Vector3f half(r, r, r);
    drawn.m_Min -= half;
    drawn.m_Max += half;
    if (!IsFiniteLinePoint(drawn.m_Min) || !IsFiniteLinePoint(drawn.m_Max))
        return;
    if (drawn.m_Min != m_Bounds.m_Min || drawn.m_Max != m_Bounds.m_Max)
    {
        m_Bounds = drawn;
        SetBoundsDirty();
    }
}

template <typename TransferFunction>
void TrailRenderer::Transfer(TransferFunction& transfer)
{
    Renderer::Transfer(transfer);
    transfer.Transfer(m_Time, "m_Time", kTrailSimpleField);
    transfer.Transfer(m_StartWidth, "m_StartWidth", kTrailSimpleField);
    transfer.Transfer(m_EndWidth, "m_EndWidth", kTrailSimpleField);
    transfer.Transfer(m_Colors, "m_Colors", kTrailSimpleField);
    transfer.Transfer(m_MinVertexDistance, "m_MinVertexDistance");
    transfer.Transfer(m_Autodestruct, "m_Autodestruct");
    transfer.Align();
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
    {
        // A trail stored without self-destruction must reach two points again after it is switched
        // on before it can fire.
        if (!m_Autodestruct)
            m_Armed = false;
        // The transfer writes the fields directly and bypasses SetTime, so the values are checked
        // here.
        m_Time = FiniteTrailValue(m_Time);
        m_StartWidth = FiniteTrailValue(m_StartWidth);
        m_EndWidth = FiniteTrailValue(m_EndWidth);
        m_MinVertexDistance = FiniteTrailValue(m_MinVertexDistance);
    }
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(TrailRenderer)

Object* ProduceTrailRenderer(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(TrailRenderer, label)(label, mode);
}
