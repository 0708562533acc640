/*
 * Copies particles and collision events between a system's arrays and plain records supplied by a
 * caller. GetParticles and SetParticles apply the same two settings to the particles before
 * copying, so even a read changes the system. SetParticles replaces the whole contents and removes
 * particles without a valid lifetime.
 */
#include "Runtime/Particles/ParticleScriptAccess.h"

#include <algorithm>

int GetParticles(ParticleSystemParticles& particles, ParticleSystemParticle* records, int capacity)
{
    if (records == nullptr || capacity <= 0)
        return 0;
    const std::size_t n = std::min(particles.array_size(), static_cast<std::size_t>(capacity));
    particles.SetUsesAxisOfRotation();
    particles.SetNumEmitAccumulators(ParticleSystemParticles::kMaxEmitAccumulators);
    particles.CopyToRecords(records, n);
    return static_cast<int>(n);
}

int SetParticles(ParticleSystemParticles& particles, ParticleSystemParticle* records, int arrayLength, int count,
                 float& maxSize)
{
    if (records == nullptr || arrayLength < 0)
        arrayLength = 0;
    // A negative or too large count means the whole array: with length 10, both -1 and 12 become
    // 10. Null records gave length 0, so they empty the system.
    if (count < 0 || count > arrayLength)
        count = arrayLength;
    for (int i = 0; i < count; ++i)
    {
        // Edits the caller's record in place, so the caller sees the shortened lifetime.
        ParticleSystemParticle& record = records[i];
        // Script input never raises a lifetime, it only cuts it to the start lifetime.
        if (record.startLifetime < record.lifetime)
            record.lifetime = record.startLifetime;
        // Only ever raises maxSize, and also counts records that are dropped further down.
        maxSize = std::max(maxSize, record.size);
    }
    particles.SetUsesAxisOfRotation();
    particles.SetNumEmitAccumulators(ParticleSystemParticles::kMaxEmitAccumulators);
    // On failure no record is copied and the current particle count is returned.
    if (!particles.ArrayResize(static_cast<std::size_t>(count)))
        return static_cast<int>(particles.array_size());
    particles.CopyFromRecords(records, static_cast<std::size_t>(count));

    std::size_t alive = particles.array_size();
    for (std::size_t i = 0; i < alive;)
    {
        // A NaN lifetime would never fall below 0: such a particle would live for ever.
        if (!(particles.lifetime[i] >= 0.0f))
        {
            // The last particle fills the gap and i stays put, because the moved one is still
            // unchecked. Lifetimes 5, -1, 3 become 5, 3; the order of particles is not kept.
            particles.CopyParticle(alive - 1, i);
            --alive;
        }
        else
            ++i;
    }
    particles.ArrayResize(alive);
    return static_cast<int>(alive);
}

int GetCollisionEvents(const ParticleSystemParticles& particles, int gameObjectInstanceID,
                       ScriptParticleCollisionEvent* records, int capacity, const ColliderGameObjectLookup& lookup)
{
    // ID 0 is refused because the lookup result 0 marks a collider that is gone.
    if (records == nullptr || capacity <= 0 || gameObjectInstanceID == 0)
        return 0;
    const dynamic_array<ParticleCollisionEvent>& events = particles.collisionEvents.Readable();
    int copied = 0;
    bool inRun = false;
    for (const ParticleCollisionEvent& event : events)
    {
        if (copied >= capacity)
            break;
        // The collider may have been destroyed since the event was recorded.
        const int gameObject = lookup(event.colliderInstanceID);
        if (gameObject == 0)
            continue;
        if (gameObject != gameObjectInstanceID)
        {
            // Only the first run of events for the object is copied. Events whose collider is gone
            // do not end a run: for objects 7, 0, 7, 9, 7 and ID 7, two records are written and
            // the loop stops at 9.
            if (inRun)
                break;
            continue;
        }
        inRun = true;
        ScriptParticleCollisionEvent& record = records[copied++];
        record.intersection = event.intersection;
        record.normal = event.normal;
        record.velocity = event.velocity;
        // This is a different ID from the colliderInstanceID used for the lookup.
        record.colliderID = event.scriptColliderID;
    }
    return copied;
}
