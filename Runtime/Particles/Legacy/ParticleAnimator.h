#pragma once

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Particles/Legacy/ParticleEmitter.h"

#include <cstdint>

// Moves and ages the particles of the emitter on its game object (class 12): takes energy away,
// kills spent particles, applies damping, forces and a rotation of the velocity, grows sizes,
// cycles colours through five keys, and can destroy the game object once the emitter has run dry.
// It has no update of its own: the emitter calls it once per frame. Main thread only.
class ParticleAnimator : public Morvo::Component
{
public:
    enum AutodestructState : std::uint8_t
    {
        kAutodestructOff = 0,
        kAutodestructArmed = 1,
        kAutodestructTriggered = 2,
    };
    static constexpr int kColorKeyCount = 5;

    ParticleAnimator(MemoryLabel label, ObjectCreationMode mode);

    int GetClassIDVirtual() const override { return ClassID::ParticleAnimator; }
    void Reset() override;

    // One frame for the emitter's particles.
    void Update(dynamic_array<EmitterParticle>& particles, EmitterParticleInfo& info, float deltaTime);
    // True when an empty emitter's next update destroys the game object.
    bool WillDestroyWhenEmpty(const EmitterParticleInfo& info) const;

    bool GetAutodestruct() const { return m_Autodestruct != kAutodestructOff; }
    void SetAutodestruct(bool on) { m_Autodestruct = on ? kAutodestructArmed : kAutodestructOff; }
    int GetAutodestructState() const { return m_Autodestruct; }

    // The five keys as scripts see them (channels in [0, 1]); written channels are clamped, NaN to 0.
    void GetColorAnimation(ColorRGBA out[kColorKeyCount]) const;
    void SetColorAnimation(const ColorRGBA colors[kColorKeyCount]);

    // Keys from birth to death.
    ColorRGBA8 colorAnimation[kColorKeyCount];
    bool doesAnimateColor = true;
    // Radians per second about a world axis and about an axis in the Transform's space.
    Vector3f worldRotationAxis{0.0f, 0.0f, 0.0f};
    Vector3f localRotationAxis{0.0f, 0.0f, 0.0f};
    // Relative size growth per second.
    float sizeGrow = 0.0f;
    Vector3f rndForce{0.0f, 0.0f, 0.0f};
    Vector3f force{0.0f, 0.0f, 0.0f};
    // Velocity factor per second; stored values are kept in [0, 1], scripts may set any.
    float damping = 1.0f;
    bool stopSimulation = false;

    static constexpr int kClassID = ClassID::ParticleAnimator;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    void StepParticles(dynamic_array<EmitterParticle>& particles, EmitterParticleInfo& info, float deltaTime);
    void SetDefaultColors();

    std::uint8_t m_Autodestruct = kAutodestructOff;
};

// The colour key blend of the packed colours: f / 256 of the way from a to b, two channels at a
// time.
std::uint32_t BlendPackedColor(std::uint32_t a, std::uint32_t b, std::uint32_t f);

Object* ProduceParticleAnimator(MemoryLabel label, ObjectCreationMode mode);
