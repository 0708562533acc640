#pragma once

#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/ParticleSystem.h"

#include <gtest/gtest.h>

// Particle systems on game objects in a started object runtime, with the frame inputs the test
// sets (delta time, fixed delta time, raycast budget, gravity) instead of the player's managers.
class ParticleSystemTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A stopped, empty system on a new active game object: seed 1, rate 10, lifetime 5, start
    // speed 0 (particles stay where they are born), duration 5, looping, no delay, no prewarm, no shape
    // (particles start at the emitter's origin).
    ParticleSystem* MakeSystem(const char* name = "system");
    static Transform* TransformOf(ParticleSystem* system);

    // Frames of the particle update: begin, end.
    static void RunFrames(int count);

    static ParticleFrameInputs& Inputs();
};

// A particle record of size 1 at the position with the velocity, at the start of its lifetime, for
// adding to a system by hand.
inline ParticleSystemParticle MovingParticle(const Vector3f& position, const Vector3f& velocity, float lifetime = 5.0f)
{
    ParticleSystemParticle record{};
    record.position = position;
    record.velocity = velocity;
    record.size = 1.0f;
    record.lifetime = lifetime;
    record.startLifetime = lifetime;
    return record;
}
