/*
 * Computes the wind that zones exert on an axis-aligned box. Activating a zone links its embedded
 * node into a shared list, and deactivating or destroying it unlinks the node. The total walks
 * that list, asks each zone for its force and adds the results, with the wind vector in x, y, z
 * and the turbulence in w.
 */
#include "Runtime/Lighting/WindZone.h"

#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <cmath>

namespace
{
bool IsFinite(const Vector4f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}
} // namespace

WindZone::WindZone(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode)
{
    // The list walk in ComputeTotalWind gets from a node back to its zone through this pointer.
    m_ListNode.owner = this;
}

WindZone::~WindZone()
{
    // Runs even if the zone was never activated or has already left the list, so unlinking must
    // accept a node that is not linked.
    UnlinkWindZone(m_ListNode);
}

void WindZone::EnterActiveState()
{
    LinkWindZone(m_ListNode);
}

void WindZone::LeaveActiveState()
{
    UnlinkWindZone(m_ListNode);
}

Vector4f WindZone::ComputeWindForce(const AABB& bounds, float time) const
{
    // Setters and Transfer store any float, so the members are checked on each call. Huge finite
    // values can still overflow further down; ComputeTotalWind drops such results.
    const float members[] = {m_Radius, m_WindMain, m_WindTurbulence, m_WindPulseMagnitude, m_WindPulseFrequency};
    for (float member : members)
        if (!std::isfinite(member))
            return Vector4f();
    Transform* transform = QueryComponent<Transform>();
    if (transform == nullptr)
        return Vector4f();

    // A quarter of the box height above its centre.
    const Vector3f sample(bounds.m_Center.x, bounds.m_Center.y + 0.5f * bounds.m_Extent.y, bounds.m_Center.z);
    // With frequency 0.01, time 100 and a sample at x = z = 0 the phase is pi, the pulse about
    // 0.12, and magnitude 0.5 gives a strength of about 1.06.
    const float phase = m_WindPulseFrequency * time * kPI + 0.1f * sample.x + 0.1f * sample.z;
    const float pulse = (std::cos(phase) + std::cos(0.375f * phase) + std::cos(0.05f * phase)) * 0.333f;
    const float strength = 1.0f + pulse * m_WindPulseMagnitude;

    if (m_Mode == kDirectional)
    {
        const Vector3f forward = Vector3f::NormalizeOrZero(Quaternionf::RotateVector(transform->GetRotation(), Vector3f::zAxis));
        const Vector3f wind = forward * (strength * m_WindMain);
        return Vector4f(wind.x, wind.y, wind.z, strength * m_WindTurbulence);
    }

    // Squaring drops the sign, so a radius of -5 reaches as far as 5.
    const float sqrRadius = m_Radius * m_Radius;
    // A zone without reach blows nowhere (and the falloff would divide by zero).
    if (!(sqrRadius > 0.0f))
        return Vector4f();
    const Vector3f position = transform->GetPosition();
    // Falls with the squared distance: radius 20 and squared distance 100 give 1 - 100 / 400 =
    // 0.75.
    const float falloff = 1.0f - AABBSqrDistance(position, bounds) / sqrRadius;
    // Written as a negation so that NaN also ends here.
    if (!(falloff > 0.0f))
        return Vector4f();
    const float scaled = falloff * strength;
    // Sampled at the zone's own position there is no direction away from it: no push, turbulence only.
    const Vector3f away = Vector3f::NormalizeOrZero(sample - position);
    const Vector3f wind = away * (scaled * m_WindMain);
    return Vector4f(wind.x, wind.y, wind.z, scaled * m_WindTurbulence);
}

template <typename TransferFunction>
void WindZone::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    transfer.Transfer(m_Mode, "m_Mode");
    transfer.Transfer(m_Radius, "m_Radius");
    transfer.Transfer(m_WindMain, "m_WindMain");
    transfer.Transfer(m_WindTurbulence, "m_WindTurbulence");
    transfer.Transfer(m_WindPulseMagnitude, "m_WindPulseMagnitude");
    transfer.Transfer(m_WindPulseFrequency, "m_WindPulseFrequency");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(WindZone)

Object* ProduceWindZone(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(WindZone, label)(label, mode);
}

Vector4f ComputeTotalWind(const AABB& bounds, float time)
{
    Vector4f total;
    WindZoneListNode& head = GetWindZoneList();
    // Previous links from the head: the zone activated longest ago comes first.
    for (WindZoneListNode* node = head.previous; node != &head; node = node->previous)
    {
        // The cast holds because the constructor stores the zone itself as owner.
        const Vector4f force = static_cast<const WindZone*>(node->owner)->ComputeWindForce(bounds, time);
        const Vector4f sum = total + force;
        if (IsFinite(force) && IsFinite(sum))
            total = sum;
    }
    return total;
}

Vector4f ComputeTotalWind(const AABB& bounds)
{
    const TimeManager* time = TimeManager::Get();
    return ComputeTotalWind(bounds, time != nullptr ? time->GetTimeSinceLevelLoad() : 0.0f);
}
