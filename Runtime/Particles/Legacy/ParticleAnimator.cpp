/*
 * Advances an emitter's particles by one frame and decides when an exhausted game object is
 * destroyed. The emitter calls Update with its own particle array and info record; Update handles
 * the empty case and the autodestruct state, then StepParticles ages, colours and moves the
 * particles and rebuilds the bounds in that record. Public fields may hold unchecked values, so
 * the step cleans its own copies, while reading a stored record cleans the fields themselves.
 */
#include "Runtime/Particles/Legacy/ParticleAnimator.h"

#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Rand.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/ShapeSampling.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr std::uint32_t kAnimatorSimpleField = 0x800;

Vector3f FiniteOrZeroVector(const Vector3f& v)
{
    return Vector3f(std::isfinite(v.x) ? v.x : 0.0f, std::isfinite(v.y) ? v.y : 0.0f, std::isfinite(v.z) ? v.z : 0.0f);
}

// Scripts set the fields unchecked: the step reads a NaN or infinite value as reading a stored
// record leaves it (damping 1, or 0 below all numbers; growth 0), so no particle turns NaN.
float StepDamping(float damping)
{
    return std::isfinite(damping) ? damping : damping < 0.0f ? 0.0f : 1.0f;
}

float StepSizeGrow(float sizeGrow)
{
    return std::isfinite(sizeGrow) ? sizeGrow : 0.0f;
}
} // namespace

std::uint32_t BlendPackedColor(std::uint32_t a, std::uint32_t b, std::uint32_t f)
{
    const std::uint32_t lowA = a & 0x00FF00FFu;
    const std::uint32_t lowB = b & 0x00FF00FFu;
    const std::uint32_t highA = (a & 0xFF00FF00u) >> 8;
    const std::uint32_t highB = (b & 0xFF00FF00u) >> 8;
    // Each masked word holds two channels with eight spare bits above each. A falling channel
    // makes the difference wrap, and the mask drops the excess: from 255 to 180 with f = 128, the
    // shifted product is -38 modulo 2^24, and 255 - 38 leaves 217.
    const std::uint32_t low = (lowA + (((lowB - lowA) * f) >> 8)) & 0x00FF00FFu;
    const std::uint32_t high = ((highA + (((highB - highA) * f) >> 8)) << 8) & 0xFF00FF00u;
    return low | high;
}

ParticleAnimator::ParticleAnimator(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode)
{
    SetDefaultColors();
}

void ParticleAnimator::SetDefaultColors()
{
    const std::uint8_t alphas[kColorKeyCount] = {10, 180, 255, 180, 10};
    for (int i = 0; i < kColorKeyCount; ++i)
        colorAnimation[i] = ColorRGBA8(255, 255, 255, alphas[i]);
}

void ParticleAnimator::GetColorAnimation(ColorRGBA out[kColorKeyCount]) const
{
    for (int i = 0; i < kColorKeyCount; ++i)
    {
        const ColorRGBA8& c = colorAnimation[i];
        out[i] = ColorRGBA{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
    }
}

void ParticleAnimator::SetColorAnimation(const ColorRGBA colors[kColorKeyCount])
{
    auto toByte = [](float channel) {
        const float clamped = channel > 0.0f ? std::min(channel, 1.0f) : 0.0f;
        // Adding 0.5 rounds to the nearest byte: 0.5 becomes 128, which GetColorAnimation returns
        // as about 0.502.
        return static_cast<std::uint8_t>(clamped * 255.0f + 0.5f);
    };
    for (int i = 0; i < kColorKeyCount; ++i)
        colorAnimation[i] = ColorRGBA8(toByte(colors[i].r), toByte(colors[i].g), toByte(colors[i].b), toByte(colors[i].a));
}

void ParticleAnimator::Reset()
{
    Component::Reset();
    SetDefaultColors();
    doesAnimateColor = true;
    worldRotationAxis = localRotationAxis = rndForce = force = Vector3f(0.0f, 0.0f, 0.0f);
    sizeGrow = 0.0f;
    damping = 1.0f;
    stopSimulation = false;
    m_Autodestruct = kAutodestructOff;
}

template <typename TransferFunction>
void ParticleAnimator::Transfer(TransferFunction& transfer)
{
    Component::Transfer(transfer);
    transfer.Transfer(doesAnimateColor, "Does Animate Color?");
    transfer.Align();
    static const char* const kKeyNames[kColorKeyCount] = {"colorAnimation[0]", "colorAnimation[1]", "colorAnimation[2]",
                                                           "colorAnimation[3]", "colorAnimation[4]"};
    for (int i = 0; i < kColorKeyCount; ++i)
        transfer.Transfer(colorAnimation[i], kKeyNames[i], kAnimatorSimpleField);
    transfer.Transfer(worldRotationAxis, "worldRotationAxis");
    transfer.Transfer(localRotationAxis, "localRotationAxis");
    transfer.Transfer(sizeGrow, "sizeGrow", kAnimatorSimpleField);
    transfer.Transfer(rndForce, "rndForce", kAnimatorSimpleField);
    transfer.Transfer(force, "force", kAnimatorSimpleField);
    transfer.Transfer(damping, "damping", kAnimatorSimpleField);
    transfer.Transfer(stopSimulation, "stopSimulation", 1);
    // The record knows only on and off. A triggered state is written as on and comes back as
    // armed, so it has to be triggered anew after loading.
    bool autodestruct = m_Autodestruct != kAutodestructOff;
    transfer.Transfer(autodestruct, "autodestruct");
    if constexpr (TransferFunction::kIsReading)
    {
        m_Autodestruct = autodestruct ? kAutodestructArmed : kAutodestructOff;
        // A damaged record gives no NaN or endless motion: non-finite values become 0 (damping 1).
        damping = std::isnan(damping) ? 1.0f : std::min(std::max(damping, 0.0f), 1.0f);
        sizeGrow = std::isfinite(sizeGrow) ? sizeGrow : 0.0f;
        worldRotationAxis = FiniteOrZeroVector(worldRotationAxis);
        localRotationAxis = FiniteOrZeroVector(localRotationAxis);
        rndForce = FiniteOrZeroVector(rndForce);
        force = FiniteOrZeroVector(force);
    }
    else
    {
        damping = std::isnan(damping) ? 1.0f : std::min(std::max(damping, 0.0f), 1.0f);
    }
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(ParticleAnimator)

bool ParticleAnimator::WillDestroyWhenEmpty(const EmitterParticleInfo& info) const
{
    if (m_Autodestruct == kAutodestructOff || !IsWorldPlaying())
        return false;
    // Triggered means that Update has seen particles since arming. The second condition covers an
    // emitter that was switched on for a while without yielding a particle and has since been
    // switched off.
    return m_Autodestruct == kAutodestructTriggered || (info.hadEverEmitted && !info.isEmitting);
}

void ParticleAnimator::Update(dynamic_array<EmitterParticle>& particles, EmitterParticleInfo& info, float deltaTime)
{
    if (particles.empty())
    {
        if (WillDestroyWhenEmpty(info))
            DestroyObjectDelayed(GetGameObject(), -100.0f);
        return;
    }
    // This comes before the stopSimulation exit, so a halted animator still records that there
    // were particles.
    if (m_Autodestruct == kAutodestructArmed)
        m_Autodestruct = kAutodestructTriggered;
    if (stopSimulation)
        return;
    // The bounds are rebuilt from the particles that survive the step, so they must be emptied
    // first. When the simulation is stopped, the old bounds stay in place.
    info.bounds.SetEmptyFromInfinity();
    StepParticles(particles, info, deltaTime);
    const float growth = StepSizeGrow(sizeGrow);
    // The largest size a particle can reach over its life: with growth 0.5, a longest life of 2
    // seconds and a start size of 1, that is 1.5 squared, or 2.25. Shrinking particles are largest
    // at birth, so the start size serves.
    if (growth < 0.0f)
        info.maxParticleSize = info.emitterMaxSize;
    else
        info.maxParticleSize = std::pow(1.0f + growth, info.maxEnergy) * info.emitterMaxSize;
}

void ParticleAnimator::StepParticles(dynamic_array<EmitterParticle>& particles, EmitterParticleInfo& info,
                                     float deltaTime)
{
    const Vector3f forceStep = FiniteOrZeroVector(force) * deltaTime;
    Morvo::GameObject* gameObject = GetGameObject();
    Transform* transform = gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
    Matrix3x3f rotation;
    rotation.SetIdentity();
    if (transform != nullptr)
        QuaternionToRotationMatrix(transform->GetRotation(), rotation);
    const Vector3f worldAxis = FiniteOrZeroVector(worldRotationAxis);
    const Vector3f localAxis = FiniteOrZeroVector(localRotationAxis);
    // The axes have to be in the space the particles live in. World-space particles need the local
    // axis rotated outwards; local ones need the world axis rotated back, for which the transpose
    // of a rotation matrix is its inverse.
    const Vector3f spin = info.useWorldSpace ? (worldAxis + rotation.MultiplyPoint(localAxis)) * deltaTime
                                             : (rotation.MultiplyPointTranspose(worldAxis) + localAxis) * deltaTime;
    // Script-set damping below 0 or growth below -1 would make these NaN; they stop instead.
    const float damp = std::pow(std::max(StepDamping(damping), 0.0f), deltaTime);
    // Raising the per-second factor to the frame time makes the result independent of the frame
    // rate: growth 0.5 over two frames of half a second multiplies by the root of 1.5 twice, which
    // is 1.5 after one second.
    const float grow = std::pow(std::max(1.0f + StepSizeGrow(sizeGrow), 0.0f), deltaTime);
    const Vector3f randomStep = FiniteOrZeroVector(rndForce) * deltaTime;
    const bool spinning = spin != Vector3f(0.0f, 0.0f, 0.0f);

    std::uint32_t table[kColorKeyCount];
    // The keys are reversed because the lookup below runs on remaining energy: entry 0 is the
    // colour at death and entry 4 the colour at birth.
    for (int i = 0; i < kColorKeyCount; ++i)
        table[i] = colorAnimation[kColorKeyCount - 1 - i].GetUInt32();

    Rand& rand = LegacyParticles::AnimatorRandom();
    std::size_t i = 0;
    while (i < particles.size())
    {
        EmitterParticle& p = particles[i];
        p.energy -= deltaTime;
        // NaN energies (damaged or script-set particles) end as spent ones do.
        if (!(p.energy > 0.0f))
        {
            // The last particle takes the freed slot and i stays put, so that particle gets its
            // own step in this pass. Removal is cheap this way but does not keep the order.
            p = particles.back();
            particles.pop_back();
            continue;
        }
        if (doesAnimateColor)
        {
            // Energy 1.5 of 2 gives c = 3, so table[3], the second key, is used unblended. New
            // particles carry slightly more energy than startEnergy; the cap just below 4 keeps
            // table[k + 1] inside the five entries.
            float c = std::min(p.energy * 4.0f / p.startEnergy, 3.99999f);
            if (!(c >= 0.0f))
                c = 0.0f;
            const int k = static_cast<int>(c);
            const std::uint32_t f = static_cast<std::uint32_t>((c - static_cast<float>(k)) * 255.0f + 0.5f);
            const std::uint32_t word = BlendPackedColor(table[k], table[k + 1], f);
            p.color = ColorRGBA8(static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                 static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24));
        }
        p.velocity = p.velocity * damp + forceStep + ShapeSampling::RandomInsideBox(rand, randomStep);
        // Adding the cross product is a first-order turn of the velocity by this frame's angle,
        // which suits small angles. It uses the velocity after damping and forces, and the
        // position below uses the result.
        if (spinning)
            p.velocity += Vector3f::Cross(spin, p.velocity);
        p.position += p.velocity * deltaTime;
        p.size *= grow;
        info.bounds.Encapsulate(p.position);
        p.rotation += p.angularVelocity * deltaTime;
        ++i;
    }
}

Object* ProduceParticleAnimator(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(ParticleAnimator, label)(label, mode);
}
