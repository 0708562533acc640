/*
 * Finds where particles touch planes or scene colliders during a step and makes them bounce, lose
 * lifetime, fire sub-emitters or die. In plane mode PreUpdate has to fill st.planes before Update
 * runs, because detection reads the planes from there. Update sets up one Result per particle from
 * `from` on, DetectPlanes or DetectWorld marks the hits, and ApplyCollisions turns them into
 * motion, events and kills. Above quality 0, the ray cursor in the state and the voxel cache in
 * the module carry over from one world-mode call to the next.
 */
#include "Runtime/Particles/CollisionModule.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/ParticleCollisionVoxelCache.h"
#include "Runtime/Particles/ParticleSystem.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
// Lifts the contact point of a world hit off the surface, so the next step's ray starts outside.
constexpr float kSurfaceLift = 0.00001f;

// Into [low, high]; NaN to low.
float ClampOrLow(float value, float low, float high)
{
    return value >= low ? (value <= high ? value : high) : low;
}

// Mirrors x at the plane through the origin with normal n, which has to be of unit length: x = (1,
// -2, 0) and n = (0, 1, 0) give a dot product of -2 and the result (1, 2, 0).
Vector3f Reflect(const Vector3f& x, const Vector3f& n)
{
    return x - n * (2.0f * Vector3f::Dot(x, n));
}
} // namespace

// What detection found for one particle, stored at index i - from. normal and distance describe
// the surface as n · x + distance = 0 in simulation space.
struct CollisionModule::Result
{
    Vector3f normal{0.0f, 0.0f, 0.0f};
    float distance = 0.0f;
    bool found = false;
    // The ray of this step met the surface: the contact stands without the crossing test.
    bool exact = false;
    // Stays 0 for plane hits, and ApplyCollisions records no event for a result with 0 here.
    std::int32_t colliderA = 0;
    std::int32_t colliderB = 0;
};

CollisionModule::CollisionModule() : ParticleSystemModule(false)
{
}

CollisionModule::~CollisionModule() = default;

// Deleting needs the complete cache type, which the header only declares. The memory label matches
// the MORVO_NEW in DetectWorld.
void CollisionModule::VoxelCacheDeleter::operator()(ParticleCollisionVoxelCache* cache) const
{
    MORVO_DELETE(cache, kMemParticles);
}

// voxelSize is not corrected here; GetEffectiveQuality deals with an unusable one at each call.
void CollisionModule::CheckConsistency()
{
    dampen = ClampOrLow(dampen, 0.0f, 1.0f);
    energyLossOnCollision = ClampOrLow(energyLossOnCollision, 0.0f, 1.0f);
    bounce = ClampOrLow(bounce, 0.0f, 2.0f);
    particleRadius = particleRadius >= 0.01f ? particleRadius : 0.01f;
}

int CollisionModule::GetEffectiveQuality() const
{
    const bool cacheUsable = voxelSize > 0.0f && std::isfinite(voxelSize);
    return quality > 0 && cacheUsable ? quality : 0;
}

void CollisionModule::PreUpdate(const ParticleSystemReadOnlyState& ro, ParticleSystemState& st) const
{
    // Cleared before the type test, so a module switched to world collision leaves no planes of an
    // earlier frame behind.
    st.planes.clear();
    if (type != kPlaneCollision)
        return;
    // Transforms give world positions, while particles that move with the system are stored in its
    // local space.
    const Matrix4x4f& m = ro.moveWithTransform ? st.worldToLocal : Matrix4x4f::identity;
    for (const PPtr<Transform>& slot : planes)
    {
        auto* transform = slot.IsNull() ? nullptr
                                        : static_cast<Transform*>(InstanceIDToObjectOfClass(slot.GetInstanceID(), ClassID::Transform));
        if (transform == nullptr)
            continue;
        const Vector3f point = m.TransformPoint(transform->GetPosition());
        const Vector3f up = m.TransformDirection(Quaternionf::RotateVector(transform->GetRotation(), Vector3f(0.0f, 1.0f, 0.0f)));
        const float length = Vector3f::Magnitude(up);
        // A degenerate or non-finite transform gives no plane: its NaNs would reach every particle.
        if (!(length > 0.0f) || !std::isfinite(length))
            continue;
        ParticleCollisionPlane plane;
        plane.normal = up / length;
        // Solves n · point + distance = 0: a normal of (0, 1, 0) through the point (0, 3, 0) gives
        // -3, so a particle at height 5 lies 2 above the plane.
        plane.distance = -Vector3f::Dot(plane.normal, point);
        // The length test covers only the direction; a position that is not finite shows up here.
        if (!IsFinite(plane.normal) || !std::isfinite(plane.distance))
            continue;
        st.planes.push_back(plane);
    }
}

void CollisionModule::FreePlanes(ParticleSystemState& st)
{
    st.planes.clear();
}

// The first plane in slot order within particleRadius wins, even if a later one is penetrated
// deeper. A particle any distance behind a plane counts as touching it, since the signed distance
// has no lower bound.
void CollisionModule::DetectPlanes(const ParticleSystemState& st, const ParticleSystemParticles& p, std::size_t from,
                                   Result* results) const
{
    const std::size_t count = p.array_size();
    for (std::size_t i = from; i < count; ++i)
        for (const ParticleCollisionPlane& plane : st.planes)
            if (Vector3f::Dot(plane.normal, p.position[i]) + plane.distance <= particleRadius)
            {
                Result& r = results[i - from];
                r.normal = plane.normal;
                r.distance = plane.distance;
                r.found = true;
                break;
            }
}

// At quality 0 the window covers all particles and ignores the budget. Above that, only a window
// of particles gets rays and the others ask the cache. Relies on from < count, which Update has
// checked.
void CollisionModule::DetectWorld(const ParticleSystemReadOnlyState& ro, ParticleSystemState& st,
                                  const ParticleSystemParticles& p, std::size_t from, float deltaTime, Result* results)
{
    RaycastInterface* service = RaycastInterface::Get();
    if (service == nullptr)
        return;
    const int q = GetEffectiveQuality();
    const std::size_t count = p.array_size();
    const bool local = ro.moveWithTransform;
    const Matrix4x4f& toWorld = st.localToWorld;
    const Matrix4x4f& toLocal = st.worldToLocal;

    // The raycast window [start, end).
    const std::size_t budget = static_cast<std::size_t>(std::max(st.rayBudget, 0));
    std::size_t start = from;
    std::size_t end = count;
    if (q > 0)
    {
        // Continues where the last call stopped. With 100 particles, from 0, a budget of 30 and
        // the cursor at 90, the window is [90, 100), the cursor becomes 120, and the next call
        // starts over at from.
        start = st.rayCursor >= 0 ? static_cast<std::size_t>(st.rayCursor) : from;
        if (start >= count)
            start = from;
        start = std::max(start, from);
        end = std::min(start + budget, count);
        st.rayCursor = static_cast<int>(std::min<std::size_t>(start + budget, INT_MAX));
    }
    // Rays only where the frame allows them (see ParticleSystemState::mayRaycast).
    if (!st.mayRaycast)
        end = start;
    const std::size_t cast = end - start;
    // Quality 0 can cast more rays than the budget holds; the test keeps the unsigned difference
    // from wrapping.
    st.rayBudget = static_cast<int>(budget > cast ? budget - cast : 0);

    if (cast > 0)
    {
        const float rayLength = std::max(4.0f * voxelSize, voxelSize);
        dynamic_array<RaySegment> rays(kMemTempAlloc);
        dynamic_array<RaycastHitRecord> hits(kMemTempAlloc);
        // If either array cannot be sized, no ray is cast and the particles of the window get no
        // result in this step.
        if (rays.resize(cast) && hits.resize(cast))
        {
            for (std::size_t i = start; i < end; ++i)
            {
                const Vector3f v = p.velocity[i] + p.animatedVelocity[i];
                RaySegment& ray = rays[i - start];
                ray.userWord = static_cast<std::uint32_t>(i);
                // The position already includes this step's motion, so the ray starts one step
                // back, where the particle came from.
                ray.start = p.position[i] - v * deltaTime;
                // At quality 0 the ray covers just this step's motion. Otherwise it reaches
                // rayLength ahead, four voxels, so a hit may lie beyond this step and is worth
                // caching for later ones.
                ray.end = q == 0 ? p.position[i] : ray.start + Vector3f::NormalizeOrZero(v) * rayLength;
                if (local)
                {
                    ray.start = toWorld.TransformPoint(ray.start);
                    ray.end = toWorld.TransformPoint(ray.end);
                }
            }
            const int written = service->BatchRaycast(rays.data(), static_cast<int>(cast), hits.data(), collidesWith.m_Bits,
                                                      q > 0 ? kRaycastStaticOnly : 0);
            // There can be fewer hits than rays, so rayIndex, not the position in hits, tells
            // which particle a hit belongs to.
            for (int h = 0; h < written && h < static_cast<int>(cast); ++h)
            {
                const RaycastHitRecord& hit = hits[static_cast<std::size_t>(h)];
                if (hit.rayIndex < 0 || static_cast<std::size_t>(hit.rayIndex) >= cast)
                    continue;
                Vector3f point = hit.point;
                Vector3f normal = hit.normal;
                if (local)
                {
                    point = toLocal.TransformPoint(point);
                    normal = toLocal.TransformDirection(normal);
                }
                Result& r = results[start + static_cast<std::size_t>(hit.rayIndex) - from];
                r.normal = normal;
                r.distance = -Vector3f::Dot(normal, point);
                r.found = true;
                // Only a quality 0 ray ends at the particle, so only its hit proves that the
                // surface was reached in this step.
                r.exact = q == 0;
                r.colliderA = hit.collider;
                r.colliderB = hit.rigidbody;
                if (q > 0)
                {
                    // Created on the first hit above quality 0; until then the pointer is null and
                    // the lookups below are skipped.
                    if (m_VoxelCache == nullptr)
                        m_VoxelCache.reset(MORVO_NEW(ParticleCollisionVoxelCache, kMemParticles)());
                    const RaySegment& ray = rays[static_cast<std::size_t>(hit.rayIndex)];
                    VoxelCacheEntry entry;
                    entry.normal = r.normal;
                    entry.distance = r.distance;
                    entry.colliderA = r.colliderA;
                    entry.colliderB = r.colliderB;
                    m_VoxelCache->Insert(ray.start, ray.end - ray.start, entry, voxelSize);
                }
            }
        }
    }

    if (q == 0 || m_VoxelCache == nullptr)
        return;
    // The particles outside the window ask the cache, by where they were and where they go.
    for (std::size_t i = from; i < count; ++i)
    {
        // Jumps over the window, whose particles had their own rays: for [10, 20), i becomes 19
        // and the loop's increment makes it 20.
        if (i == start && end > start)
        {
            i = end - 1;
            continue;
        }
        const Vector3f v = p.velocity[i] + p.animatedVelocity[i];
        Vector3f previous = p.position[i] - v * deltaTime;
        Vector3f direction = p.position[i] - previous;
        // The cache is asked with world space rays, as Insert above was given them.
        if (local)
        {
            previous = toWorld.TransformPoint(previous);
            direction = toWorld.TransformDirection(direction);
        }
        VoxelCacheEntry entry;
        if (!m_VoxelCache->Lookup(previous, direction, voxelSize, entry))
            continue;
        Result& r = results[i - from];
        // exact stays false, so ApplyCollisions still checks that the particle crosses the cached
        // plane in this step.
        r.normal = entry.normal;
        r.distance = entry.distance;
        r.found = true;
        r.colliderA = entry.colliderA;
        r.colliderB = entry.colliderB;
    }
}

// Walks particles and results together and shrinks both when a particle dies, so results[i - from]
// has to stay the result of particle i throughout.
void CollisionModule::ApplyCollisions(ParticleSystem& system, const ParticleSystemReadOnlyState& ro,
                                      const ParticleSystemState& st, ParticleSystemParticles& p, std::size_t from,
                                      float deltaTime, Result* results) const
{
    const float oneMinusBounce = 1.0f - bounce;
    const float oneMinusDampen = 1.0f - dampen;
    const float minKillSpeedSquared = minKillSpeed * minKillSpeed;
    const bool events = p.UsesCollisionEvents();
    const bool local = ro.moveWithTransform;
    const dynamic_array<SubEmitterData>& collisionEmitters = st.subEmitters[SubModule::kCollision];
    std::size_t count = p.array_size();
    for (std::size_t i = from; i < count;)
    {
        const Result& r = results[i - from];
        if (!r.found)
        {
            ++i;
            continue;
        }
        const Vector3f& n = r.normal;
        const Vector3f position = p.position[i];
        const Vector3f v = p.velocity[i] + p.animatedVelocity[i];
        Vector3f h;
        bool contact = false;
        if (type == kPlaneCollision)
        {
            const float s = Vector3f::Dot(n, position) + r.distance;
            const float nv = Vector3f::Dot(n, v);
            if (s <= particleRadius && nv != 0.0f)
            {
                // Moves along the velocity line to where the signed distance equals the radius.
                // With radius 0.5, s = 0.2 and nv = -3 the factor is 0.1, which lifts a height of
                // 0.2 to 0.5. The test for nv = 0 above avoids a division by zero.
                h = position - v * ((s - particleRadius) / nv);
                contact = true;
            }
        }
        else
        {
            const Vector3f step = v * deltaTime;
            const float w = Vector3f::Dot(n, step);
            const Vector3f previous = position - step;
            // Motion along the surface (w = 0) never reaches it, exact hit or not.
            if (w != 0.0f)
            {
                // The fraction of the step at which the plane is met, 0 at the previous position
                // and 1 at the current one. From height 1 with a step of -2 onto a plane at 0, t
                // is 0.5. A result that is not exact counts only when met from the front within
                // the step.
                const float t = -(Vector3f::Dot(n, previous) + r.distance) / w;
                if (r.exact || (w < 0.0f && t >= 0.0f && t <= 1.0f))
                {
                    h = previous + step * t + n * kSurfaceLift;
                    contact = true;
                }
            }
        }
        // A contact point that is not finite (NaN input) would only spread NaN.
        if (!contact || !IsFinite(h))
        {
            ++i;
            continue;
        }

        // The motion left after the contact is mirrored and dampened, then its normal part is
        // scaled by bounce. The velocity below goes the same way: (3, -4, 0) on a floor with
        // dampen 0.5 and bounce 0.5 becomes (1.5, 2, 0), then (1.5, 1, 0).
        const Vector3f d = Reflect(position - h, n) * oneMinusDampen;
        p.position[i] = h + d - n * (oneMinusBounce * Vector3f::Dot(d, n));
        Vector3f u = Reflect(v, n) * oneMinusDampen;
        u = u - n * (oneMinusBounce * Vector3f::Dot(u, n));
        // u is the wanted total velocity; the animated part is taken off because it is added again
        // wherever the total is formed.
        p.velocity[i] = u - p.animatedVelocity[i];

        // Fired before the lifetime loss and the kill test, while index i still holds the particle
        // that collided.
        for (std::size_t slot = 0; slot < collisionEmitters.size(); ++slot)
        {
            ParticleSystemEmissionState es;
            // A collision fires the sub-emitter's bursts at time 0 of a cycle, as a death does.
            system.TriggerSubEmitter(es, collisionEmitters[slot], p, i, SubModule::kCollision, static_cast<int>(slot),
                                     0.0f, 0.0001f, 1.0f);
        }
        // A share of the start lifetime, not of what is left: with a start lifetime of 4 and a
        // loss of 0.25, each hit costs 1.
        p.lifetime[i] -= p.startLifetime[i] * energyLossOnCollision;
        if (events && r.colliderA != 0)
        {
            ParticleCollisionEvent event;
            // Events are in world space, and v is the velocity from before the bounce.
            event.intersection = local ? st.localToWorld.TransformPoint(h) : h;
            event.normal = local ? st.localToWorld.TransformDirection(n) : n;
            event.velocity = local ? st.localToWorld.TransformDirection(v) : v;
            event.scriptColliderID = r.colliderA;
            event.colliderInstanceID = r.colliderB;
            p.collisionEvents.AddEvent(event);
        }
        // Tests the speed after the bounce. With minKillSpeed at 0 no particle is too slow, as a
        // square is never below 0.
        if (p.lifetime[i] < 0.0f ||
            Vector3f::SqrMagnitude(p.velocity[i] + p.animatedVelocity[i]) < minKillSpeedSquared)
        {
            system.KillParticle(p, i, count);
            // The last particle takes over slot i, so its result has to follow. i is not advanced,
            // and the moved particle is handled next.
            if (i != count)
                results[i - from] = results[count - from];
            continue;
        }
        ++i;
    }
    p.ArrayResize(count);
}

void CollisionModule::Update(ParticleSystem& system, const ParticleSystemReadOnlyState& ro, ParticleSystemState& st,
                             ParticleSystemParticles& p, std::size_t from, float deltaTime)
{
    const std::size_t count = p.array_size();
    if (from >= count)
        return;
    p.SetUsesCollisionEvents(collisionMessages);
    dynamic_array<Result> results(kMemTempAlloc);
    // The detectors write only the entries that hit, so all others have to hold the defaults of
    // Result, with found false.
    if (!results.resize(count - from))
        return;
    if (type == kPlaneCollision)
        DetectPlanes(st, p, from, results.data());
    else
        DetectWorld(ro, st, p, from, deltaTime, results.data());
    bool any = false;
    for (const Result& r : results)
        any = any || r.found;
    if (!any)
        return;
    ApplyCollisions(system, ro, st, p, from, deltaTime, results.data());
    if (p.UsesCollisionEvents())
        p.collisionEvents.SortEvents();
}
