#pragma once

#include "Runtime/Particles/ParticleSystemParticles.h"

#include <functional>

// What scripts do with a system's particles, on the storage's side. Counts and capacities come
// from managed arrays: none of them, however wrong, makes these read or write outside the
// storage or the records.

// Copies min(particle count, capacity) particles into records (switching on the axis array and
// two accumulators first, so every field has a value) and answers that count. The records past
// it are left untouched, and so is rotationalSpeed while the system does not use it. A negative
// capacity or no records copies nothing.
int GetParticles(ParticleSystemParticles& particles, ParticleSystemParticle* records, int capacity);

// Replaces the particles by count records of an array of arrayLength (count below 0 or above
// arrayLength means the whole array). Every record's lifetime is cut to its start lifetime, in
// the caller's records too; maxSize grows to the largest size. Records whose lifetime is below 0
// or NaN are removed (the last particle moves into the hole). Answers the particles kept.
int SetParticles(ParticleSystemParticles& particles, ParticleSystemParticle* records, int arrayLength, int count,
                 float& maxSize);

// The game object instance ID of a collider's instance ID, or 0 when the collider no longer
// exists.
using ColliderGameObjectLookup = std::function<int(int colliderInstanceID)>;

// Copies the readable events of the requested game object's colliders into records: from the
// first event of that game object, the run of its events that follows, up to capacity; the run
// ends at the first event of another game object. Events whose collider is gone are skipped.
// Answers the number copied.
int GetCollisionEvents(const ParticleSystemParticles& particles, int gameObjectInstanceID,
                       ScriptParticleCollisionEvent* records, int capacity, const ColliderGameObjectLookup& lookup);
