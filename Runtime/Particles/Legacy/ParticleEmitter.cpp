/*
 * Runs the legacy emitters each frame and owns what they share: four seeded generators, the delta
 * time source and the update list. UpdateAll walks the list; each active, enabled emitter
 * refreshes its info record, emits what is due, lets the animator step the particles, enlists the
 * renderer and finally runs the collider. TimedEmit works out a count, Emit makes room and derives
 * the common velocity, and the virtual SetupParticles fills the new entries, here for the
 * ellipsoid shape. Script calls read and change the same particle array.
 */
#include "Runtime/Particles/Legacy/ParticleEmitter.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Rand.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/Legacy/ParticleAnimator.h"
#include "Runtime/Particles/Legacy/ParticleRenderer.h"
#include "Runtime/Particles/Legacy/WorldParticleCollider.h"
#include "Runtime/Particles/ShapeSampling.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <vector>

namespace
{
constexpr float kTwoPi = 6.28318530718f;
constexpr float kMaxEnergy = 1e20f;
// Settings shown in the simple inspector.
constexpr std::uint32_t kSimpleField = 0x800;

// a at u = 0, b at u = 1.
inline float Lerp(float a, float b, float u)
{
    return a + (b - a) * u;
}

// NaN to 0, then into [low, high].
inline float ClampOrZero(float value, float low, float high)
{
    // NaN is the one value unequal to itself. It has to be caught first, because the comparisons
    // inside max and min are false for it and would let it through.
    if (!(value == value))
        return 0.0f;
    return std::min(std::max(value, low), high);
}

inline float FiniteOrZero(float value)
{
    return std::isfinite(value) ? value : 0.0f;
}

inline Vector3f FiniteOrZero(const Vector3f& v)
{
    return Vector3f(FiniteOrZero(v.x), FiniteOrZero(v.y), FiniteOrZero(v.z));
}

// The emitters in the frame update, in joining order. Leaving empties the slot; the frame pass closes
// the gaps, so an emitter may leave (or others join) while the pass runs.
std::vector<ParticleEmitter*>& UpdateList()
{
    // A function-local static exists from its first use on, so joining does not depend on the
    // order in which source files set up their globals.
    static std::vector<ParticleEmitter*> list;
    return list;
}
// Number of emptied slots still in the list; the live count is the list size minus this.
int g_UpdateListGaps = 0;

// When set, this replaces the time manager as the source of the frame time.
LegacyParticles::DeltaTimeSource g_DeltaTimeSource = nullptr;
} // namespace

namespace LegacyParticles
{
// Each purpose has a generator of its own, so extra draws for one kind of emitter do not shift the
// values another one gets.
Rand& EmissionRandom()
{
    static Rand rand(5);
    return rand;
}
Rand& EllipsoidRandom()
{
    static Rand rand(3);
    return rand;
}
Rand& MeshRandom()
{
    static Rand rand(4);
    return rand;
}
Rand& AnimatorRandom()
{
    static Rand rand(2);
    return rand;
}

// The seeds must match those in the accessors above, so that a freshly loaded level draws the same
// sequence as a freshly started process.
void ReseedRandoms()
{
    EmissionRandom().SetSeed(5);
    EllipsoidRandom().SetSeed(3);
    MeshRandom().SetSeed(4);
    AnimatorRandom().SetSeed(2);
}

void SetDeltaTimeSource(DeltaTimeSource source)
{
    g_DeltaTimeSource = source;
}

float GetDeltaTime()
{
    if (g_DeltaTimeSource != nullptr)
        return g_DeltaTimeSource();
    const TimeManager* time = TimeManager::Get();
    // Without a time manager the frame time is 0, which UpdateAll treats as nothing to do.
    return time != nullptr ? time->GetDeltaTime() : 0.0f;
}

void UpdateLegacyParticles()
{
    ParticleEmitter::UpdateAll(GetDeltaTime());
}
} // namespace LegacyParticles

ParticleEmitter::ParticleEmitter(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode), m_Particles(kMemDynamicArray)
{
    m_Info.bounds.SetEmptyFromInfinity();
}

// Without this the list would keep a pointer to a destroyed emitter, and the next pass would call
// through it.
ParticleEmitter::~ParticleEmitter()
{
    LeaveUpdateList();
}

void ParticleEmitter::UpdateAll(float deltaTime)
{
    // Written as a negated comparison so that NaN is turned away too, along with paused and
    // near-zero frames.
    if (!(deltaTime >= 0.0001f))
        return;
    std::vector<ParticleEmitter*>& list = UpdateList();
    // Indices, not iterators: emitters joining during the pass grow the list.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (ParticleEmitter* emitter = list[i])
            emitter->UpdateEmitter(deltaTime);
    if (g_UpdateListGaps == 0)
        return;
    // Closes the gaps in place after the calls are done. Survivors keep their order, and each
    // stored index is rewritten, because LeaveUpdateList uses it to find the slot.
    std::size_t kept = 0;
    for (ParticleEmitter* emitter : list)
        if (emitter != nullptr)
        {
            emitter->m_UpdateListIndex = static_cast<int>(kept);
            list[kept++] = emitter;
        }
    list.resize(kept);
    g_UpdateListGaps = 0;
}

int ParticleEmitter::GetUpdateListCount()
{
    return static_cast<int>(UpdateList().size()) - g_UpdateListGaps;
}

void ParticleEmitter::JoinUpdateList()
{
    // An index of zero or more means the emitter is already listed, so joining twice adds no
    // second entry.
    if (m_UpdateListIndex >= 0)
        return;
    std::vector<ParticleEmitter*>& list = UpdateList();
    m_UpdateListIndex = static_cast<int>(list.size());
    list.push_back(this);
}

void ParticleEmitter::LeaveUpdateList()
{
    if (m_UpdateListIndex < 0)
        return;
    std::vector<ParticleEmitter*>& list = UpdateList();
    const std::size_t index = static_cast<std::size_t>(m_UpdateListIndex);
    m_UpdateListIndex = -1;
    // The last slot can be dropped at once, even during the pass, because the loop tests the size
    // again before each step. Any other slot is only emptied, so the indices of later emitters
    // stay right.
    if (index + 1 == list.size())
    {
        list.pop_back();
        return;
    }
    list[index] = nullptr;
    ++g_UpdateListGaps;
}

void ParticleEmitter::JoinUpdateListByActivity()
{
    if (IsGameObjectActive())
        JoinUpdateList();
    else
        LeaveUpdateList();
}

// Null when the component has no game object; callers then fall back to a zero position or an
// identity rotation.
Transform* ParticleEmitter::GetTransform() const
{
    Morvo::GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
}

bool ParticleEmitter::IsGameObjectActive() const
{
    Morvo::GameObject* gameObject = GetGameObject();
    return gameObject != nullptr && gameObject->IsActive();
}

// Setting both positions alike means no movement since the last frame, so the next particles get
// no inherited velocity and are not smeared along a jump. Local-space emitters use zero, since
// their particles are relative to the emitter.
void ParticleEmitter::RefreshPositions()
{
    Transform* transform = m_UseWorldSpace ? GetTransform() : nullptr;
    m_EmitterPos = transform != nullptr ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
    m_PrevEmitterPos = m_EmitterPos;
}

void ParticleEmitter::AwakeAfterLoad(int awakeMode)
{
    Component::AwakeAfterLoad(awakeMode);
    SanitizeStoredValues();
    if (!IsGameObjectActive())
        return;
    RefreshPositions();
    // A one-shot emitter fires only while it has no particles, so clearing them lets it fire again
    // after waking.
    if (m_OneShot)
        m_Particles.clear();
    JoinUpdateList();
}

void ParticleEmitter::Deactivate(int deactivateMode)
{
    Component::Deactivate(deactivateMode);
    // After reactivation the emitter has to emit again before having run and stopped counts
    // towards autodestruct. The particles themselves are kept.
    m_Info.hadEverEmitted = false;
    LeaveUpdateList();
}

void ParticleEmitter::CheckConsistency()
{
    Component::CheckConsistency();
    SanitizeStoredValues();
}

void ParticleEmitter::SanitizeStoredValues()
{
    // Only NaN and infinities are replaced here. Finite but unusable values, such as a negative
    // energy, stay in the fields and are clamped where they are used.
    for (float* value : {&minSize, &maxSize, &minEnergy, &maxEnergy, &minEmission, &maxEmission, &emitterVelocityScale,
                         &angularVelocity, &rndAngularVelocity})
        *value = FiniteOrZero(*value);
    worldVelocity = FiniteOrZero(worldVelocity);
    localVelocity = FiniteOrZero(localVelocity);
    rndVelocity = FiniteOrZero(rndVelocity);
    tangentVelocity = FiniteOrZero(tangentVelocity);
}

void ParticleEmitter::SetEmit(bool emit)
{
    if (emit == m_Emit)
        return;
    m_Emit = emit;
    // Membership follows the game object's activity and not the emit flag, because particles still
    // alive after switching off have to go on ageing.
    JoinUpdateListByActivity();
    // Taken afresh so that distance covered while emission was off does not count as movement.
    if (emit)
        RefreshPositions();
}

void ParticleEmitter::UpdateEmitter(float deltaTime)
{
    if (!m_Enabled || !IsGameObjectActive())
        return;
    // The record must be current before WillDestroyWhenEmpty and the animator read it. The
    // animator replaces maxParticleSize when it steps particles; otherwise the plain maximum set
    // here stands.
    m_Info.emitterMaxSize = maxSize;
    m_Info.maxParticleSize = maxSize;
    m_Info.maxEnergy = ClampOrZero(maxEnergy, 0.0f, kMaxEnergy);
    m_Info.useWorldSpace = m_UseWorldSpace;
    if (m_Emit)
        m_Info.hadEverEmitted = true;
    m_Info.isEmitting = m_Emit;
    ParticleAnimator* animator = QueryComponent<ParticleAnimator>();
    // A spent one-shot emitter whose game object is about to go emits no new shot first.
    const bool dying = animator != nullptr && m_OneShot && m_Particles.empty() && animator->WillDestroyWhenEmpty(m_Info);
    if (m_Emit && !dying)
        TimedEmit(deltaTime);
    // The animator may destroy the game object (delayed), never this emitter during the call.
    if (animator != nullptr)
        animator->Update(m_Particles, m_Info, deltaTime);
    // The renderer draws what this frame left: it joins the renderer update, which makes it
    // drawable while there are particles.
    if (ParticleRenderer* renderer = QueryComponent<ParticleRenderer>())
        renderer->SetInUpdateList(true);
    // Last: its collision messages may destroy this emitter.
    if (WorldParticleCollider* collider = QueryComponent<WorldParticleCollider>())
        collider->Update(m_Particles, m_Info, deltaTime);
}

void ParticleEmitter::TimedEmit(float deltaTime)
{
    // Damaged or script-set values (NaN, negative, huge) give no particles rather than a count
    // outside the array's limit.
    int capacity;
    if (!m_OneShot)
    {
        // Longest life times highest rate is the most that can be alive at once: 3 seconds at 50
        // per second need room for 150. Rounding up leaves room for one particle when the product
        // is a fraction.
        const float wanted = ClampOrZero(maxEnergy * maxEmission, 0.0f, static_cast<float>(kMaxLegacyParticles));
        capacity = static_cast<int>(std::ceil(wanted));
    }
    else
    {
        // For a one-shot emitter maxEmission is a number of particles and not a rate, so it is
        // rounded to the nearest whole number.
        capacity = static_cast<int>(ClampOrZero(maxEmission, 0.0f, static_cast<float>(kMaxLegacyParticles)) + 0.5f);
    }
    m_Particles.reserve(static_cast<std::size_t>(capacity));

    const float rate = ClampOrZero(Lerp(maxEmission, minEmission, LegacyParticles::EmissionRandom().GetFloat()), 0.0f,
                                   static_cast<float>(capacity));
    int count = 0;
    if (!m_OneShot)
    {
        // The fraction left over is carried into the next frame, so low rates still emit. At a
        // rate of 10 and frames of 0.25 seconds, the first gives 2.5, which emits 2 and keeps 0.5;
        // the next gives 3.0 and emits 3.
        float f = rate * deltaTime + m_EmissionFraction;
        if (!(f >= 0.0f))
            f = 0.0f;
        // Limits the value before the conversion, as turning a float beyond the range of int into
        // an int is undefined.
        f = std::min(f, static_cast<float>(kMaxLegacyParticles));
        count = static_cast<int>(f);
        m_EmissionFraction = f - static_cast<float>(count);
    }
    else if (m_Particles.empty())
    {
        // A new shot is due only once the last particle of the previous one is gone.
        count = static_cast<int>(rate + 0.5f);
    }
    // Particles refused for lack of room are dropped and not owed later, since only the fraction
    // was saved. The result can be negative when scripts have added more than the capacity; the
    // test before Emit covers that.
    count = std::min(count, capacity - GetParticleCount());

    // The positions move on even when nothing is emitted. Otherwise the next particle would be
    // spread over the distance of several frames and inherit too much speed.
    if (m_UseWorldSpace)
    {
        m_PrevEmitterPos = m_EmitterPos;
        Transform* transform = GetTransform();
        m_EmitterPos = transform != nullptr ? transform->GetPosition() : m_EmitterPos;
    }
    else
    {
        m_PrevEmitterPos = Vector3f(0.0f, 0.0f, 0.0f);
        m_EmitterPos = m_PrevEmitterPos;
    }
    if (count > 0)
        Emit(count, deltaTime > 1e-5f ? 1.0f / deltaTime : 1.0f);
}

void ParticleEmitter::Emit(int count, float invDeltaTime)
{
    if (count <= 0)
        return;
    // Before the first emission there is no meaningful previous position, so both are taken from
    // the Transform.
    if (m_FirstUpdate)
    {
        RefreshPositions();
        m_FirstUpdate = false;
    }
    const int first = GetParticleCount();
    // Counted from what is left: first + count would overflow for a script's int.MaxValue.
    const int end = first + std::min(count, kMaxLegacyParticles - first);
    if (end <= first)
        return;
    // When the array can't grow, the emission is given up before any entry is written.
    if (!m_Particles.resize(static_cast<std::size_t>(end)))
        return;
    // The settings may have changed since loading, so they are cleaned again before they enter the
    // velocity and the particles.
    SanitizeStoredValues();

    Matrix3x3f rotation;
    rotation.SetIdentity();
    Vector3f velocity;
    Transform* transform = GetTransform();
    Quaternionf worldRotation = transform != nullptr ? transform->GetRotation() : Quaternionf();
    if (m_UseWorldSpace)
    {
        QuaternionToRotationMatrix(worldRotation, rotation);
        // Displacement over frame time is the emitter's own speed, of which the scale passes on a
        // share. Moving 0.1 units in 0.02 seconds is 5 units per second, and a scale of 0.5 adds
        // 2.5.
        velocity = rotation.MultiplyPoint(localVelocity) + worldVelocity +
                   (m_EmitterPos - m_PrevEmitterPos) * (invDeltaTime * emitterVelocityScale);
    }
    else
    {
        Matrix3x3f world;
        QuaternionToRotationMatrix(worldRotation, world);
        // Local particles turn with the emitter, so the world velocity is rotated back into its
        // space. The rotation handed to SetupParticles stays the identity.
        velocity = localVelocity + world.MultiplyPointTranspose(worldVelocity);
    }
    // The override must fill each entry from first on, or cut the array back to first.
    SetupParticles(m_Particles, first, velocity, rotation);
}

void ParticleEmitter::SetupCommon(EmitterParticle& particle, Rand& rand, float deltaTime) const
{
    particle.startEnergy = ClampOrZero(Lerp(maxEnergy, minEnergy, rand.GetFloat()), 0.0f, kMaxEnergy);
    // The animator takes a whole frame time off in the same update that emits. The surplus makes
    // up for that, and the extra 0.001 lets even a particle with no lifetime survive its first
    // step.
    particle.energy = particle.startEnergy + deltaTime + 0.001f;
}

void ParticleEmitter::EmitFromScript(int count)
{
    // Both positions become the current one, and the zero passed to Emit adds no emitter speed, so
    // particles emitted by a script start with the configured velocities alone.
    RefreshPositions();
    m_FirstUpdate = false;
    Emit(count, 0.0f);
}

void ParticleEmitter::EmitOne(const Vector3f& position, const Vector3f& velocity, float size, float energy,
                              const ColorRGBA8& color, float rotationRadians, float angularVelocityRadians)
{
    if (GetParticleCount() >= kMaxLegacyParticles)
        return;
    EmitterParticle particle;
    particle.position = position;
    particle.velocity = velocity;
    particle.size = size;
    particle.rotation = rotationRadians;
    particle.angularVelocity = angularVelocityRadians;
    particle.energy = energy;
    // Birth and remaining energy are equal, so the colour cycle begins at its first key.
    particle.startEnergy = energy;
    particle.color = color;
    m_Particles.push_back(particle);
    m_Info.bounds.Encapsulate(position);
    JoinUpdateListByActivity();
}

void ParticleEmitter::ClearParticles()
{
    m_Particles.clear();
    JoinUpdateListByActivity();
}

bool ParticleEmitter::CopyParticlesToScript(LegacyScriptParticle* out, int start, int count) const
{
    const int size = GetParticleCount();
    // Comparing count with size - start avoids a sum that could overflow. With 10 particles, start
    // 4 and count 7 fail because 7 > 6, while start 10 with count 0 is accepted.
    if (start < 0 || count < 0 || start > size || count > size - start || (count > 0 && out == nullptr))
    {
        ErrorString("Reading out of bounds particles");
        return false;
    }
    for (int i = 0; i < count; ++i)
    {
        const EmitterParticle& p = m_Particles[static_cast<std::size_t>(start + i)];
        LegacyScriptParticle& r = out[i];
        r.position = p.position;
        r.velocity = p.velocity;
        r.size = p.size;
        // Scripts see degrees: a stored value of pi comes out as 180.
        r.rotation = p.rotation * 0.5f / 3.14159265f * 360.0f;
        r.angularVelocity = p.angularVelocity * 0.5f / 3.14159265f * 360.0f;
        r.energy = p.energy;
        r.startEnergy = p.startEnergy;
        r.color = ColorRGBA{p.color.r / 255.0f, p.color.g / 255.0f, p.color.b / 255.0f, p.color.a / 255.0f};
    }
    return true;
}

namespace
{
std::uint8_t ScriptChannelToByte(float channel)
{
    // NaN to 0 as well.
    const float clamped = channel > 0.0f ? std::min(channel, 1.0f) : 0.0f;
    return static_cast<std::uint8_t>(clamped * 255.0f + 0.5f);
}
} // namespace

void ParticleEmitter::SetParticlesFromScript(const LegacyScriptParticle* records, int count)
{
    if (count > kMaxLegacyParticles)
    {
        char message[96];
        std::snprintf(message, sizeof(message), "You are assigning more than %d particles", kMaxLegacyParticles);
        ErrorString(message);
        count = kMaxLegacyParticles;
    }
    // A negative count or a null array ends up removing the present particles.
    if (count < 0 || records == nullptr)
        count = 0;
    m_Info.bounds.SetEmptyFromInfinity();
    if (!m_Particles.resize(static_cast<std::size_t>(count)))
        return;
    // Records without positive energy, NaN included, are skipped and the rest close up in order:
    // energies 2, 0, 1 leave two particles. kept never passes i, so writes stay within the resized
    // array.
    std::size_t kept = 0;
    for (int i = 0; i < count; ++i)
    {
        const LegacyScriptParticle& r = records[i];
        if (!(r.energy > 0.0f))
            continue;
        EmitterParticle& p = m_Particles[kept++];
        p.position = r.position;
        p.velocity = r.velocity;
        p.size = r.size;
        p.rotation = r.rotation / 360.0f * 2.0f * 3.14159265f;
        p.angularVelocity = r.angularVelocity / 360.0f * 2.0f * 3.14159265f;
        p.energy = r.energy;
        // Keeps the remaining energy from exceeding the starting energy, so the share of life left
        // that drives the colour is at most 1.
        p.startEnergy = std::max(r.startEnergy, r.energy);
        p.color = ColorRGBA8(ScriptChannelToByte(r.color.r), ScriptChannelToByte(r.color.g), ScriptChannelToByte(r.color.b),
                             ScriptChannelToByte(r.color.a));
        m_Info.bounds.Encapsulate(p.position);
    }
    m_Particles.resize(kept);
}

void ParticleEmitter::RemoveParticle(int index)
{
    const int last = GetParticleCount() - 1;
    if (index < 0 || index > last)
        return;
    // The last particle fills the hole, so the order changes and index then names a different
    // particle. A caller looping forwards has to look at the same index again.
    m_Particles[static_cast<std::size_t>(index)] = m_Particles[static_cast<std::size_t>(last)];
    m_Particles.pop_back();
}

template <typename TransferFunction>
void ParticleEmitter::TransferEmitter(TransferFunction& transfer)
{
    Component::Transfer(transfer);
    transfer.Transfer(m_Enabled, "m_Enabled");
    transfer.Transfer(m_Emit, "m_Emit", kSimpleField);
    // Two one-byte flags come before this, and the floats that follow start aligned.
    transfer.Align();
    transfer.Transfer(minSize, "minSize", kSimpleField);
    transfer.Transfer(maxSize, "maxSize", kSimpleField);
    transfer.Transfer(minEnergy, "minEnergy", kSimpleField);
    transfer.Transfer(maxEnergy, "maxEnergy", kSimpleField);
    transfer.Transfer(minEmission, "minEmission", kSimpleField);
    transfer.Transfer(maxEmission, "maxEmission", kSimpleField);
    transfer.Transfer(worldVelocity, "worldVelocity", kSimpleField);
    transfer.Transfer(localVelocity, "localVelocity", kSimpleField);
    transfer.Transfer(rndVelocity, "rndVelocity", kSimpleField);
    transfer.Transfer(emitterVelocityScale, "emitterVelocityScale");
    transfer.Transfer(tangentVelocity, "tangentVelocity");
    transfer.Transfer(angularVelocity, "angularVelocity", kSimpleField);
    transfer.Transfer(rndAngularVelocity, "rndAngularVelocity", kSimpleField);
    transfer.Transfer(rndRotation, "rndRotation", kSimpleField);
    transfer.Transfer(m_UseWorldSpace, "Simulate in Worldspace?");
    transfer.Transfer(m_OneShot, "m_OneShot");
    // This calls the derived class's override before its own fields have been read, which is why
    // the derived Transfer functions clean once more at their end.
    if constexpr (TransferFunction::kIsReading)
        SanitizeStoredValues();
}

// Both emitter kinds transfer the shared fields through these.
template void ParticleEmitter::TransferEmitter(SafeBinaryRead&);
// The template's body is visible only in this source file, so a transfer type that the mesh
// emitter uses without a line here fails to link.
template void ParticleEmitter::TransferEmitter(StreamedBinaryRead<true>&);
template void ParticleEmitter::TransferEmitter(ProxyTransfer&);
template void ParticleEmitter::TransferEmitter(RemapPPtrTransfer&);
template void ParticleEmitter::TransferEmitter(StreamedBinaryRead<false>&);
template void ParticleEmitter::TransferEmitter(StreamedBinaryWrite<false>&);

EllipsoidParticleEmitter::EllipsoidParticleEmitter(MemoryLabel label, ObjectCreationMode mode)
    : ParticleEmitter(label, mode)
{
}

void EllipsoidParticleEmitter::Reset()
{
    ParticleEmitter::Reset();
    ellipsoid = Vector3f(1.0f, 1.0f, 1.0f);
    minEmitterRange = 0.0f;
}

template <typename TransferFunction>
void EllipsoidParticleEmitter::Transfer(TransferFunction& transfer)
{
    TransferEmitter(transfer);
    transfer.Transfer(ellipsoid, "m_Ellipsoid", kSimpleField);
    transfer.Transfer(minEmitterRange, "m_MinEmitterRange");
    if constexpr (TransferFunction::kIsReading)
        SanitizeStoredValues();
}

void EllipsoidParticleEmitter::SanitizeStoredValues()
{
    ParticleEmitter::SanitizeStoredValues();
    ellipsoid = FiniteOrZero(ellipsoid);
    minEmitterRange = FiniteOrZero(minEmitterRange);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(EllipsoidParticleEmitter)

void EllipsoidParticleEmitter::SetupParticles(dynamic_array<EmitterParticle>& particles, int first,
                                              const Vector3f& velocity, const Matrix3x3f& rotation)
{
    // The fixed seed makes the order of the draws below part of the result, as moving one changes
    // the particles that follow.
    Rand& rand = LegacyParticles::EllipsoidRandom();
    const float deltaTime = LegacyParticles::GetDeltaTime();
    // The shell's inner radius as a share of the volume; out-of-range stored values would make the
    // cube root of a negative number.
    const float minRange = ClampOrZero(minEmitterRange, 0.0f, 1.0f);
    for (std::size_t i = static_cast<std::size_t>(first); i < particles.size(); ++i)
    {
        EmitterParticle& p = particles[i];
        SetupCommon(p, rand, deltaTime);

        p.position = m_PrevEmitterPos + velocity * ((1.0f - rand.GetFloat()) * deltaTime);
        p.position += (m_EmitterPos - m_PrevEmitterPos) * rand.GetFloat();

        const Vector3f onSphere = Vector3f::Scale(ShapeSampling::RandomOnUnitSphere(rand), ellipsoid);
        // The cube root makes the points evenly dense by volume, where a plain factor would crowd
        // them at the centre. With a minimum range of 0.125 the factor runs from 1 down to the
        // cube root of 0.125, which is 0.5, so the inner half of the radius stays empty.
        const Vector3f offset = onSphere * std::cbrt(Lerp(1.0f, minRange, rand.GetFloat()));
        p.position += rotation.MultiplyPoint(offset);

        p.velocity = velocity +
                     rotation.MultiplyPoint(Vector3f::Scale(ShapeSampling::RandomInsideUnitSphere(rand), rndVelocity));
        p.rotation = rndRotation ? (1.0f - rand.GetFloat()) * kTwoPi : 0.0f;
        // The random part lies between plus and minus rndAngularVelocity around the fixed rate,
        // and the sum is turned from degrees into radians.
        p.angularVelocity =
            (Lerp(rndAngularVelocity, -rndAngularVelocity, rand.GetFloat()) + angularVelocity) / 360.0f * kTwoPi;

        auto tangent = [](const Vector3f& t) {
            const float length = Vector3f::Magnitude(t);
            // A vector too short to have a direction gives zero instead of a division by almost
            // nothing. An offset straight up the y axis does this for the first direction.
            return length < 1e-5f ? Vector3f(0.0f, 0.0f, 0.0f) : t * (1.0f / length);
        };
        // Horizontal and at right angles to the offset, so it drives particles around the y axis:
        // an offset of (1,0,0) gives (0,0,-1).
        const Vector3f t1 = tangent(Vector3f(offset.z, 0.0f, -offset.x));
        const Vector3f t2 = tangent(Vector3f(offset.x, 0.0f, -offset.y));
        // This one is simply the normalized offset, so tangentVelocity.z pushes particles straight
        // away from the centre.
        const Vector3f t3 = tangent(offset);
        p.velocity += rotation.MultiplyPoint(t1 * tangentVelocity.x);
        p.velocity += rotation.MultiplyPoint(t2 * tangentVelocity.y);
        p.velocity += rotation.MultiplyPoint(t3 * tangentVelocity.z);

        p.color = ColorRGBA8(255, 255, 255, 255);
        p.size = Lerp(maxSize, minSize, rand.GetFloat());
        // Covers the new particles at once. When an animator steps them later in the frame, it
        // rebuilds the bounds from the moved positions.
        GetInfo().bounds.Encapsulate(p.position);
    }
}

Object* ProduceEllipsoidParticleEmitter(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(EllipsoidParticleEmitter, label)(label, mode);
}
