#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector3.h"

#include <cstddef>
#include <cstdint>

// The record scripts read and write particles as (little-endian, no gaps); its layout is seen by
// managed code and must not change.
struct ParticleSystemParticle
{
    Vector3f position;
    Vector3f velocity;
    Vector3f animatedVelocity;
    Vector3f axisOfRotation;
    float rotation;
    float rotationalSpeed;
    float size;
    ColorRGBA8 color;
    std::uint32_t randomSeed;
    float lifetime;
    float startLifetime;
    float emitAccumulator[2];
};

static_assert(sizeof(ParticleSystemParticle) == 84, "script particle record");
static_assert(offsetof(ParticleSystemParticle, axisOfRotation) == 36);
static_assert(offsetof(ParticleSystemParticle, rotation) == 48);
static_assert(offsetof(ParticleSystemParticle, color) == 60);
static_assert(offsetof(ParticleSystemParticle, randomSeed) == 64);
static_assert(offsetof(ParticleSystemParticle, emitAccumulator) == 76);

// One collision of a particle, as the collision module records it.
struct ParticleCollisionEvent
{
    Vector3f intersection;
    Vector3f normal;
    Vector3f velocity;
    // The collider as scripts identify it.
    int scriptColliderID = 0;
    // The collider's instance ID: events are sorted, matched and messaged by it.
    int colliderInstanceID = 0;
};

// The script's view of a collision event: the first four fields of ParticleCollisionEvent.
struct ScriptParticleCollisionEvent
{
    Vector3f intersection;
    Vector3f normal;
    Vector3f velocity;
    int colliderID;
};

static_assert(sizeof(ScriptParticleCollisionEvent) == 40, "script collision record");
static_assert(offsetof(ScriptParticleCollisionEvent, colliderID) == 36);

// Two event arrays: the update writes this frame's events into one while scripts and messages
// read last frame's from the other.
class ParticleCollisionEventBuffers
{
public:
    ParticleCollisionEventBuffers();

    // Appends to the write array (its capacity doubles).
    void AddEvent(const ParticleCollisionEvent& event);
    // Orders the write array by colliderInstanceID, so that one collider's events are consecutive.
    void SortEvents();
    // End of frame: the write array becomes the readable one and the other is emptied for writing.
    void Flip();
    // Frees both arrays.
    void Clear();

    std::size_t ReadableCount() const { return Readable().size(); }
    const dynamic_array<ParticleCollisionEvent>& Readable() const { return m_Events[1 - m_WriteIndex]; }
    const dynamic_array<ParticleCollisionEvent>& Writable() const { return m_Events[m_WriteIndex]; }
    int GetWriteIndex() const { return m_WriteIndex; }

private:
    dynamic_array<ParticleCollisionEvent> m_Events[2];
    int m_WriteIndex = 0;
};

// A particle system's particles as a structure of arrays, one array per attribute, every present
// array as long as position. Optional arrays (axisOfRotation, rotationalSpeed, the emit
// accumulators) have length 0 until switched on. Removal moves the last particle into the hole,
// so order carries no meaning.
class ParticleSystemParticles
{
public:
    static constexpr int kMaxEmitAccumulators = 2;
    // One system's particles at most: with every optional array on, a particle takes 84 bytes, so
    // the storage stays under 1.5 GB however large a budget a script or file names.
    static constexpr std::size_t kMaxParticleCount = std::size_t(1) << 24;

    ParticleSystemParticles();

    // The number of particles (the length of position).
    std::size_t array_size() const { return position.size(); }

    // Sets every present array to n particles; growth is exact and copies storage the arrays do not
    // own into owned storage. New elements are zero. False, every array back at the old length,
    // when memory runs out or n passes kMaxParticleCount.
    bool ArrayResize(std::size_t n);
    void CopyParticle(std::size_t from, std::size_t to);
    void SwapParticles(std::size_t a, std::size_t b);
    // Copies all of other's particles to at .. at + other.array_size() - 1 (this storage already that
    // long, with the same optional arrays).
    void AppendFrom(const ParticleSystemParticles& other, std::size_t at, bool withAxis, bool withAccumulators);
    // Removes particle i: the last one moves into its place.
    void KillParticle(std::size_t i);

    // Switched on for good: sized to the particle count, filled with (0, 1, 0); a no-op when on.
    void SetUsesAxisOfRotation();
    // Switched on for good: sized to the particle count, zero-filled; a no-op when on.
    void SetUsesRotationalSpeed();
    // Newly counted accumulators are sized and zero-filled; a lower count only ignores the rest.
    // Clamped to 0..2.
    void SetNumEmitAccumulators(int count);
    // Switching off frees both event arrays.
    void SetUsesCollisionEvents(bool uses);

    bool UsesAxisOfRotation() const { return m_UsesAxisOfRotation; }
    bool UsesRotationalSpeed() const { return m_UsesRotationalSpeed; }
    bool UsesCollisionEvents() const { return m_UsesCollisionEvents; }
    int GetNumEmitAccumulators() const { return m_NumEmitAccumulators; }

    // Script emission: one particle more from the record; animatedVelocity and the accumulators 0.
    bool AddParticle(const ParticleSystemParticle& record);
    // Particles 0..n-1 to and from consecutive records (n at most array_size()). rotationalSpeed moves
    // only while it is used; axisOfRotation and the accumulators only while present (records keep
    // their fields otherwise).
    void CopyToRecords(ParticleSystemParticle* records, std::size_t n) const;
    void CopyFromRecords(const ParticleSystemParticle* records, std::size_t n);

    // Bytes a buffer for UseExternalMemory needs to hold n particles of this storage's arrays.
    std::size_t GetExternalMemorySize(std::size_t n) const;
    // Points every present array at the caller's buffer (4-byte aligned, GetExternalMemorySize(n)
    // bytes), which the arrays do not own: position, velocity, animatedVelocity, rotation,
    // rotationalSpeed (when used), size, color, randomSeed, lifetime, startLifetime, then
    // axisOfRotation (when used), then the accumulators.
    void UseExternalMemory(void* buffer, std::size_t n);

    dynamic_array<Vector3f> position;
    dynamic_array<Vector3f> velocity;
    dynamic_array<Vector3f> animatedVelocity;
    dynamic_array<Vector3f> axisOfRotation;
    dynamic_array<float> rotation;
    dynamic_array<float> rotationalSpeed;
    dynamic_array<float> size;
    dynamic_array<ColorRGBA8> color;
    dynamic_array<std::uint32_t> randomSeed;
    dynamic_array<float> lifetime;
    dynamic_array<float> startLifetime;
    dynamic_array<float> emitAccumulator[kMaxEmitAccumulators];

    ParticleCollisionEventBuffers collisionEvents;

private:
    bool m_UsesAxisOfRotation = false;
    bool m_UsesRotationalSpeed = false;
    bool m_UsesCollisionEvents = false;
    int m_NumEmitAccumulators = 0;
};
