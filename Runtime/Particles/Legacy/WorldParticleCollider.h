#pragma once

#include "Runtime/Particles/Legacy/ParticleEmitter.h"
#include "Runtime/Serialization/BitField.h"

#include <cstdint>

// Lets the emitter's particles on its game object bounce off the colliders of the 3D physics scene
// (class 76). Called by the emitter once per frame after the animator: each particle casts one ray
// along this frame's travel; a hit reflects and damps it, puts it back on the surface, costs it
// energy, can kill it and can tell both game objects. Main thread only.
class WorldParticleCollider : public Morvo::Component
{
public:
    WorldParticleCollider(MemoryLabel label, ObjectCreationMode mode);

    int GetClassIDVirtual() const override { return ClassID::WorldParticleCollider; }
    void Reset() override;

    // The collision pass. The collision messages go out after the pass, each receiver looked up
    // again by instance ID, so handlers may destroy either game object or change the particles:
    // the caller must not touch the emitter or this component after the call.
    void Update(dynamic_array<EmitterParticle>& particles, EmitterParticleInfo& info, float deltaTime);

    float bounceFactor = 0.5f;
    // Seconds of life a hit takes.
    float collisionEnergyLoss = 0.0f;
    BitField collidesWith{0xFFFFFFFFu};
    bool sendCollisionMessage = false;
    float minKillVelocity = 0.0f;

    static constexpr int kClassID = ClassID::WorldParticleCollider;
    MORVO_DECLARE_OBJECT_SERIALIZE();
};

Object* ProduceWorldParticleCollider(MemoryLabel label, ObjectCreationMode mode);
