/*
 * Turns the scene's wind zones into velocity changes on particles, in two stages. PreUpdate walks
 * the shared zone list and copies each usable zone, its pulse already applied, into the system's
 * state. Update then works from that copy alone, so it touches no zone, game object or transform.
 * PreUpdate has to come first in a frame, since Update pushes nothing from an empty snapshot and
 * would reuse the winds of an older one.
 */
#include "Runtime/Particles/ExternalForcesModule.h"

#include "Runtime/Lighting/WindZone.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/ParticleSystem.h"

#include <cmath>

namespace
{
constexpr double kPiForPulse = 3.14159265358979323846;

bool IsFiniteValue(float value)
{
    return std::isfinite(value);
}

// Squared distance from a point to a box; 0 inside.
float SqrDistanceToBox(const Vector3f& point, const MinMaxBounds& box)
{
    // Adds the squared gap on each axis: for a box from 0 to 1 on all axes, the point (3, 0.5, -2)
    // gives 4 + 0 + 4 = 8.
    float sum = 0.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float v = point[axis];
        float d = 0.0f;
        if (v < box.m_Min[axis])
            d = box.m_Min[axis] - v;
        else if (v > box.m_Max[axis])
            d = v - box.m_Max[axis];
        sum += d * d;
    }
    return sum;
}
} // namespace

float ExternalForcesModule::PulsedForce(float windMain, float pulseMagnitude, float pulseFrequency, double time)
{
    // The product is formed in double and narrowed afterwards, which keeps precision when the game
    // time is large.
    const float w = static_cast<float>(time * kPiForPulse);
    const float x = pulseFrequency * w;
    // Three cosines of different rates keep the pulse within about ±1. At time 0 it is 0.999, so a
    // main wind of 2 with magnitude 0.5 gives 2 × 1.4995 = 2.999.
    const float pulse = (std::cos(x) + std::cos(0.375f * x) + std::cos(0.05f * x)) * 0.333f;
    return windMain * (pulse * pulseMagnitude + 1.0f);
}

void ExternalForcesModule::PreUpdate(const ParticleSystemReadOnlyState&, ParticleSystemState& st, double time) const
{
    st.windZones.clear();
    const WindZoneListNode& head = GetWindZoneList();
    std::size_t count = 0;
    // The list is a ring closed by its head, so reaching the head again ends the walk. Counting
    // first lets the snapshot reserve once; if that fails it stays empty and no wind blows.
    for (const WindZoneListNode* node = head.previous; node != &head && node != nullptr; node = node->previous)
        ++count;
    if (count == 0 || !st.windZones.reserve(count))
        return;
    for (const WindZoneListNode* node = head.previous; node != &head && node != nullptr; node = node->previous)
    {
        const auto* zone = static_cast<const WindZone*>(node->owner);
        // A zone without an owner, game object or transform is skipped, so the count above is only
        // an upper bound.
        GameObject* gameObject = zone != nullptr ? zone->GetGameObject() : nullptr;
        auto* transform = gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
        if (transform == nullptr)
            continue;
        WindZoneSnapshot snapshot;
        snapshot.position = transform->GetPosition();
        snapshot.direction = transform->GetLocalToWorldMatrix().GetAxisZ();
        snapshot.mode = zone->GetMode();
        snapshot.radius = zone->GetRadius();
        snapshot.force = PulsedForce(zone->GetWindMain(), zone->GetWindPulseMagnitude(), zone->GetWindPulseFrequency(), time);
        // A NaN or infinite value would reach every particle's velocity; a spherical zone without
        // a radius has no inside.
        if (!IsFinite(snapshot.position) || !IsFinite(snapshot.direction) || !IsFiniteValue(snapshot.force) ||
            !IsFiniteValue(snapshot.radius) || (snapshot.mode == WindZone::kSpherical && !(snapshot.radius > 0.0f)))
            continue;
        st.windZones.push_back(snapshot);
    }
}

void ExternalForcesModule::Update(const ParticleSystemReadOnlyState& ro, const ParticleSystemState& st,
                                  ParticleSystemParticles& p, std::size_t from, std::size_t to, float deltaTime) const
{
    if (st.windZones.empty() || from >= to)
        return;
    // Zones are stored in world space; for a system that moves with its transform they are brought
    // into its local space, where its particles are.
    const Matrix4x4f& m = ro.moveWithTransform ? st.worldToLocal : Matrix4x4f::identity;
    const MinMaxBounds& bounds = st.bounds;
    for (const WindZoneSnapshot& zone : st.windZones)
    {
        const Vector3f centre = m.TransformPoint(zone.position);
        const Vector3f direction = m.TransformDirection(zone.direction);
        const float force = zone.force * m_Multiplier;
        if (zone.mode == WindZone::kSpherical)
        {
            const float radius = zone.radius;
            // Skips the whole zone when its sphere does not reach the particles' bounds. The
            // negated test also skips it when the distance is NaN.
            if (!(SqrDistanceToBox(centre, bounds) < radius * radius))
                continue;
            for (std::size_t i = from; i < to; ++i)
            {
                const Vector3f v = centre - p.position[i];
                const float length = Vector3f::Magnitude(v);
                // A particle practically at the centre has no usable direction, so it gets no push
                // instead of a division by zero.
                const Vector3f n = length > 0.00001f ? v / length : Vector3f(0.0f, 0.0f, 0.0f);
                float k = length / radius;
                // The fade is 1 - k²: at 5 units from the centre of a zone of radius 10, k is 0.5
                // and 75% of the force remains; from 10 units on, nothing does.
                k = k < 0.0f ? 0.0f : (k > 1.0f ? 1.0f : k);
                p.velocity[i] += n * (force * (1.0f - k * k) * deltaTime);
            }
        }
        else if (zone.mode == WindZone::kDirectional)
        {
            // The push does not depend on the particle's position, so it is computed once for the
            // range.
            const Vector3f push = direction * (force * deltaTime);
            for (std::size_t i = from; i < to; ++i)
                p.velocity[i] += push;
        }
    }
}

void ExternalForcesModule::FreeWindSnapshot(ParticleSystemState& st)
{
    st.windZones.clear();
}
