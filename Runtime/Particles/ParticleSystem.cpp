#include "Runtime/Particles/ParticleSystem.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/ParticleScriptAccess.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>

namespace
{
// The awake mode that loads without starting playOnAwake systems.
constexpr int kAwakeWithoutPlayOnAwake = 16;
constexpr float kMinimumDuration = 0.1f;
constexpr float kMaximumDuration = 100000.0f;

// At least 0; NaN to 0.
float AtLeastZero(float value)
{
    return value >= 0.0f ? value : 0.0f;
}

// The system still lives after a report (one without an instance ID is beyond any script's reach).
bool Lives(std::int32_t instanceID, const ParticleSystem& system)
{
    return instanceID == 0 || IsAlive(instanceID, &system);
}

// A warm-up too long for float steps reports, and the report runs the script's log handler, which
// may destroy the system: true while it lives.
bool SimulateAndLive(ParticleSystem& system, float t)
{
    const std::int32_t instanceID = system.GetInstanceID();
    system.Simulate(t, true);
    return Lives(instanceID, system);
}
} // namespace

void ParticleSystemReadOnlyState::CheckConsistency()
{
    lengthInSec = std::isnan(lengthInSec) ? kMinimumDuration : std::clamp(lengthInSec, kMinimumDuration, kMaximumDuration);
    startDelay = AtLeastZero(startDelay);
    speed = std::min(AtLeastZero(speed), kMaximumSpeed);
}

ParticleSystem::ParticleSystem(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode), m_ShapeModule(this)
{
}

void ParticleSystem::OnShapeMeshModified()
{
    SyncJobs();
    m_ShapeModule.BuildMeshCache();
}

void ParticleSystem::OnShapeMeshDeleted()
{
    SyncJobs();
    m_ShapeModule.OnMeshDeleted();
}

ParticleSystem::~ParticleSystem()
{
    // A system destroyed while its job may run waits for it; the list must not keep it.
    if (m_ActiveIndex >= 0)
    {
        SyncJobs();
        RemoveFromActiveList();
    }
}

Transform* ParticleSystem::GetTransform() const
{
    GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
}

bool ParticleSystem::IsGameObjectActive() const
{
    GameObject* gameObject = GetGameObject();
    return gameObject != nullptr && gameObject->IsActive();
}

void ParticleSystem::TakeTransform()
{
    Transform* transform = GetTransform();
    if (transform == nullptr)
        return;
    m_State.localToWorld = transform->GetLocalToWorldMatrixNoScale();
    m_State.worldToLocal = transform->GetWorldToLocalMatrixNoScale();
    m_State.emitterScale = transform->GetLossyScale();
}

void ParticleSystem::ClearStorages()
{
    m_Particles.ArrayResize(0);
    m_PendingParticles.ArrayResize(0);
    m_State.emissionReplays.clear();
}

void ParticleSystem::MergePendingParticles()
{
    if (m_PendingParticles.array_size() == 0)
        return;
    // A script reading or writing the particles switches optional arrays on in the main storage
    // only, while births may wait here: they take those arrays on with their defaults, so that
    // they are neither lost nor copied from arrays they lack.
    if (m_Particles.UsesRotationalSpeed())
        m_PendingParticles.SetUsesRotationalSpeed();
    if (m_Particles.UsesAxisOfRotation())
        m_PendingParticles.SetUsesAxisOfRotation();
    if (m_PendingParticles.GetNumEmitAccumulators() < m_Particles.GetNumEmitAccumulators())
        m_PendingParticles.SetNumEmitAccumulators(m_Particles.GetNumEmitAccumulators());
    const std::size_t at = m_Particles.array_size();
    // Sub-emitter births fill the pending storage up to the limit on their own: together with the
    // main storage they may not pass it.
    const std::size_t limit = m_InitialModule.GetParticleCapacity();
    if (at + m_PendingParticles.array_size() > limit)
    {
        if (at >= limit)
        {
            m_PendingParticles.ArrayResize(0);
            return;
        }
        m_PendingParticles.ArrayResize(limit - at);
    }
    const std::size_t added = m_PendingParticles.array_size();
    if (m_Particles.ArrayResize(at + added))
        m_Particles.AppendFrom(m_PendingParticles, at, m_Particles.UsesAxisOfRotation(),
                               m_Particles.GetNumEmitAccumulators() > 0);
    m_PendingParticles.ArrayResize(0);
}

void ParticleSystem::AwakeAfterLoad(int awakeMode)
{
    Component::AwakeAfterLoad(awakeMode);
    SyncJobs();
    m_InitialModule.ResetSeed(m_ReadOnly.randomSeed);
    m_ShapeModule.AwakeFromLoad(m_ReadOnly.randomSeed);
    if (awakeMode == 0 || !IsGameObjectActive())
        return;
    TakeTransform();
    m_State.maxSize = 0.0f;
    m_State.invalidateProcedural = false;
    if (IsWorldPlaying() && m_ReadOnly.playOnAwake && awakeMode != kAwakeWithoutPlayOnAwake)
        Play(true);
    if (m_Particles.array_size() > 0 || m_State.playing)
        AddToActiveList();
}

void ParticleSystem::Deactivate(int deactivateMode)
{
    (void)deactivateMode;
    SyncJobs();
    m_State.stopped = m_State.stopEmitting = true;
    ClearStorages();
    m_State.playing = false;
    RemoveFromActiveList();
}

float ParticleSystem::GetMaxLifetime() const
{
    // As particles start: a script's NaN or negative lifetime is 0.
    return PositiveOrZero(m_InitialModule.GetStartLifetime().GetRange().second);
}

float ParticleSystem::GetAliveReach() const
{
    const float maxLife = GetMaxLifetime();
    return std::max(maxLife, SubEmitterChainLifetime(maxLife));
}

float ParticleSystem::GetLongestRemainingLife(float step, bool& neverEnding) const
{
    float longest = 0.0f;
    neverEnding = false;
    for (const ParticleSystemParticles* storage : {&m_Particles, &m_PendingParticles})
        for (std::size_t i = 0; i < storage->array_size(); ++i)
        {
            const float life = storage->lifetime[i];
            if (life - step < life)
                longest = std::max(longest, life);
            else if (!(life <= 0.0f))
                neverEnding = true;
        }
    return longest;
}

double ParticleSystem::GetSettleReach(double delay) const
{
    bool neverEnding = false;
    return GetSettleReach(delay, GetAliveReach(), GetFrameInputs().fixedDeltaTime, neverEnding);
}

double ParticleSystem::GetSettleReach(double delay, float aliveReach, float step, bool& neverEnding) const
{
    return delay + GetLongestRemainingLife(step, neverEnding) + aliveReach + step;
}

double ParticleSystem::DropWholeCycles(double& t, double delay) const
{
    return DropCyclesBeyond(t, GetSettleReach(delay));
}

double ParticleSystem::DropCyclesBeyond(double& t, double reach) const
{
    // A looping system looks the same a whole cycle later once its start delay is over and
    // everything alive, or born before, has died: the cycles beyond that reach are dropped, so a
    // long time neither costs a step per fixed delta time nor loses the precision of float time.
    const double cycle = m_ReadOnly.lengthInSec;
    if (!m_ReadOnly.looping || !(t > reach + cycle) || !std::isfinite(t))
        return 0.0;
    const double kept = reach + std::fmod(t - reach, cycle);
    const double dropped = std::round((t - kept) / cycle);
    t = kept;
    return dropped;
}

bool ParticleSystem::CanUseProcedural() const
{
    // Stretched quads reach back along each particle's own velocity, which no closed form tracks.
    return !m_State.stretched && m_State.supportsProcedural && !m_State.invalidateProcedural;
}

ParticleSystemRenderer* ParticleSystem::GetRenderer() const
{
    Morvo::GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? gameObject->QueryComponent<ParticleSystemRenderer>() : nullptr;
}

void ParticleSystem::EnsureRenderer()
{
    Morvo::GameObject* gameObject = GetGameObject();
    if (gameObject == nullptr || GetRenderer() != nullptr)
        return;
    EngineString error;
    Component* added = Morvo::AddComponent(*gameObject, ClassID::ParticleSystemRenderer, nullptr, &error);
    if (added == nullptr)
    {
        LogString(error.CStr());
        return;
    }
    if (Renderer* renderer = AsRenderer(added); renderer != nullptr && renderer->GetMaterialCount() > 0)
        renderer->SetMaterial(PPtr<Material>(), 0);
}

void ParticleSystem::TakeRendererSettings()
{
    const ParticleSystemRenderer* renderer = GetRenderer();
    ParticleSystemState& st = m_State;
    st.stretched = renderer != nullptr && renderer->GetSettings().renderMode == ParticleSystemRenderer::kStretched;
    st.stretchLengthScale = st.stretched ? renderer->GetSettings().lengthScale : 0.0f;
    st.stretchVelocityScale = st.stretched ? renderer->GetSettings().velocityScale : 0.0f;
    // Mesh particles turn about an axis of their own, which the shape module sets at birth; the
    // child systems this renderer draws need theirs too.
    if (renderer != nullptr && renderer->GetSettings().renderMode == ParticleSystemRenderer::kMesh)
        ParticleSystemRenderer::EnableAxisOfRotationInTree(*this, true);
}

void ParticleSystem::EnsureAxisOfRotation()
{
    m_Particles.SetUsesAxisOfRotation();
    m_PendingParticles.SetUsesAxisOfRotation();
}

AABB ParticleSystem::GetBoundsInRendererSpace() const
{
    const MinMaxBounds& bounds = m_State.bounds;
    const AABB box(bounds.GetCenter(), (bounds.m_Max - bounds.m_Min) * 0.5f);
    // A world-space system's box is brought into the emitter's space; a local one is there already.
    if (m_ReadOnly.moveWithTransform)
        return box;
    AABB local;
    TransformAABBAffine(box, m_State.worldToLocal, local);
    return local;
}

void ParticleSystem::UpdateSupportsProcedural()
{
    const int lifetimeState = m_InitialModule.GetStartLifetime().GetState();
    m_State.supportsProcedural =
        m_ReadOnly.moveWithTransform && (lifetimeState == 0 || lifetimeState == 1) &&
        m_EmissionModule.GetType() != EmissionModule::kDistanceBased && !m_ExternalForcesModule.GetEnabled() &&
        !m_ClampVelocityModule.GetEnabled() && !m_RotationBySpeedModule.GetEnabled() &&
        !m_CollisionModule.GetEnabled() && !m_SubModule.GetEnabled() &&
        (!m_RotationModule.GetEnabled() || m_RotationModule.CurveFitsClosedForm()) &&
        (!m_VelocityModule.GetEnabled() || m_VelocityModule.CurvesFitClosedForm()) &&
        (!m_ForceModule.GetEnabled() || (m_ForceModule.CurvesFitClosedForm() && !m_ForceModule.GetRandomizePerFrame()));
}

// --- Play state ---

void ParticleSystem::Play(bool allowPrewarm)
{
    SyncJobs();
    TakeRendererSettings();
    if (!IsGameObjectActive())
        return;
    ParticleSystemState& st = m_State;
    if (st.isSubEmitter)
    {
        if (st.playing)
            return;
        st.playing = st.stopped = true;
        AddToActiveList();
        return;
    }
    st.stopEmitting = false;
    st.playing = true;
    if (st.stopped)
    {
        if (!m_ReadOnly.prewarm)
            st.delayT = m_ReadOnly.startDelay;
        else if (allowPrewarm && m_ReadOnly.looping && !SimulateAndLive(*this, 0.0f))
            return;
        st.playing = true;
        st.t = 0.0f;
        st.numLoops = 0;
        st.invalidateProcedural = false;
        st.accumulatedDt = 0.0f;
        st.emissionState.Clear();
    }
    // A culled system stays culled until its renderer is seen again.
    if (st.culled && CanUseProcedural())
    {
        Cull();
        return;
    }
    AddToActiveList();
}

void ParticleSystem::Cull()
{
    if (!IsWorldPlaying())
        return;
    ParticleSystemState& st = m_State;
    st.culled = true;
    ClearStorages();
    if (st.stopEmitting)
        st.playing = false;
    st.cullTime = GetFrameInputs().currentTime;
    RemoveFromActiveList();
}

void ParticleSystem::RendererBecameInvisible()
{
    SyncJobs();
    TakeRendererSettings();
    const ParticleSystemRenderer* renderer = GetRenderer();
    if (renderer == nullptr || !renderer->IsInScene() || m_State.culled || !CanUseProcedural())
        return;
    Cull();
}

void ParticleSystem::RendererBecameVisible()
{
    SyncJobs();
    ParticleSystemState& st = m_State;
    if (!st.culled)
        return;
    st.culled = false;
    TakeRendererSettings();
    if (st.stopEmitting || !st.playing || !IsWorldPlaying() || !CanUseProcedural())
        return;
    // The time away, counted from the start of the cycle the cull interrupted; hours out of sight
    // cost no more than a cycle's worth of steps.
    const double away = GetFrameInputs().currentTime - st.cullTime;
    double t = away + static_cast<double>(st.numLoops) * m_ReadOnly.lengthInSec + st.t;
    // A script's NaN start delay waits for nothing (as Play and the steps take it): taken as NaN
    // here, it would keep every cycle and fail the warm-up on its float precision.
    DropWholeCycles(t, std::max(AtLeastZero(m_ReadOnly.startDelay), AtLeastZero(st.delayT)));
    if (!SimulateAndLive(*this, static_cast<float>(t)))
        return;
    // A one-shot system whose cycle and particles ran out while it was out of sight has ended:
    // playing it would start its cycle again.
    if (st.stopped && !m_ReadOnly.looping)
        return;
    Play(true);
}

void ParticleSystem::Stop()
{
    SyncJobs();
    m_State.stopped = m_State.stopEmitting = true;
}

void ParticleSystem::Pause()
{
    SyncJobs();
    m_State.playing = m_State.stopped = false;
    RemoveFromActiveList();
}

void ParticleSystem::Clear(bool updateBounds)
{
    SyncJobs();
    ClearStorages();
    if (m_State.stopEmitting)
    {
        m_State.playing = false;
        RemoveFromActiveList();
    }
    if (updateBounds)
    {
        UpdateBounds();
        PostUpdate();
    }
}

bool ParticleSystem::IsAlive()
{
    SyncJobs();
    return m_State.playing || !m_State.stopped || m_Particles.array_size() > 0;
}

void ParticleSystem::UpdateSync(float deltaTime, bool fixedSteps, bool fastForward)
{
    m_State.collectSubEmitterEvents = false;
    PreUpdate(deltaTime, fixedSteps);
    Update(deltaTime, fixedSteps, fastForward, 0);
    PostUpdate();
}

void ParticleSystem::Simulate(float t, bool restart)
{
    SyncJobs();
    // Time never runs backwards: a negative time would be owed by the next frames (the system
    // standing still that long once it plays again) and would lengthen the start delay.
    if (!(t >= 0.0f))
        t = 0.0f;
    TakeRendererSettings();
    ParticleSystemState& st = m_State;
    if (!restart)
    {
        st.playing = true;
        UpdateSync(t, true, false);
        st.playing = st.stopped = false;
        RemoveFromActiveList();
        return;
    }
    m_InitialModule.ResetSeed(m_ReadOnly.randomSeed);
    m_ShapeModule.ResetSeed(m_ReadOnly.randomSeed);
    st.stopped = st.stopEmitting = true;
    ClearStorages();
    st.playing = false;
    RemoveFromActiveList();
    UpdateBounds();
    PostUpdate();
    Play(false);
    if (st.delayT > 0.0f)
    {
        st.delayT -= t;
        t = std::max(-st.delayT, 0.0f);
        st.delayT = std::max(st.delayT, 0.0f);
    }
    // The warm-up walks its whole window in fixed steps: a long time costs no more than a cycle.
    double left = t;
    DropWholeCycles(left, 0.0);
    t = static_cast<float>(left);
    float duration = 0.0f;
    const std::int32_t instanceID = GetInstanceID();
    if (ComputePrewarmWindow(t, duration))
    {
        UpdateSync(duration, true, CanUseProcedural());
        st.playing = st.stopped = false;
        RemoveFromActiveList();
    }
    else if (Lives(instanceID, *this))
    {
        st.stopped = st.stopEmitting = true;
        Clear(true);
    }
}

bool ParticleSystem::ComputePrewarmWindow(float t, float& duration)
{
    const ParticleSystemReadOnlyState& ro = m_ReadOnly;
    const float fixedDt = GetFrameInputs().fixedDeltaTime;
    const float maxLife = GetMaxLifetime();
    if (!ro.looping && t > ro.lengthInSec + maxLife)
        return false;
    const float alive = GetAliveReach();
    const float rem = std::fmod(t, fixedDt);
    float startT = t - alive - rem;
    duration = alive + rem;
    if (!ro.prewarm)
    {
        startT = std::max(startT, 0.0f);
        duration = std::min(duration, t);
    }
    const float sign = startT < 0.0f ? -1.0f : 1.0f;
    float advanced = startT;
    if (advanced < 0.0f)
        advanced += ro.lengthInSec * std::ceil(-advanced / ro.lengthInSec);
    // The window's end counts the warm-up twice for a positive start: scripts rely on it.
    const float endT = std::fabs(startT) + advanced;
    startT = advanced;
    // An infinite warm-up (a script's infinite lifetime) gives no place in the cycle: the failure
    // below leaves the system at its start, not at a NaN time no step gets rid of.
    const float cycleT = std::fmod(startT, ro.lengthInSec);
    m_State.t = cycleT >= 0.0f ? cycleT : 0.0f;
    if (!(startT + fixedDt > startT) || !(endT + fixedDt > endT))
    {
        ErrorStringObject("Precision issue while prewarming particle system - 'Duration' or 'Start Lifetime' is likely a "
                          "too large value.",
                          GetInstanceID());
        return false;
    }
    // Warm the emission accumulator without emitting.
    ParticleSystemEmissionState warm;
    const Vector3f still(0.0f, 0.0f, 0.0f);
    for (; startT + 0.0001f < endT; startT += fixedDt)
        if (m_EmissionModule.GetEnabled())
        {
            std::uint32_t total = 0;
            std::uint32_t fromRate = 0;
            m_EmissionModule.CalculateEmission(warm, total, fromRate, still, std::fmod(startT, ro.lengthInSec),
                                               std::fmod(startT + fixedDt, ro.lengthInSec), fixedDt, ro.lengthInSec);
        }
    m_State.emissionState.remainder = (sign > 0.0f ? warm.remainder : 1.0f - warm.remainder) + 0.0001f;
    return true;
}

void ParticleSystem::Emit(int count)
{
    SyncJobs();
    if (count <= 0)
        return;
    // A budget beyond what the storage holds does not cut the batch as maxParticles would: the
    // script asked for more particles than any system keeps, so nothing is emitted.
    if (m_Particles.array_size() + static_cast<std::size_t>(count) > ParticleSystemParticles::kMaxParticleCount &&
        m_InitialModule.GetParticleCapacity() == ParticleSystemParticles::kMaxParticleCount)
    {
        ErrorString("ParticleSystem.Emit: a particle system holds at most 16777216 particles");
        return;
    }
    if (IsGameObjectActive())
    {
        m_State.playing = m_State.stopEmitting = true;
        AddToActiveList();
    }
    const Matrix4x4f savedLocalToWorld = m_State.localToWorld;
    const Matrix4x4f savedWorldToLocal = m_State.worldToLocal;
    const Vector3f savedScale = m_State.emitterScale;
    TakeTransform();
    EmitParticles(m_State.t, 0.0f, 0, static_cast<std::uint32_t>(count), 0);
    m_State.localToWorld = savedLocalToWorld;
    m_State.worldToLocal = savedWorldToLocal;
    m_State.emitterScale = savedScale;
}

void ParticleSystem::EmitParticle(const ParticleSystemParticle& record)
{
    SyncJobs();
    m_State.invalidateProcedural = true;
    ParticleSystemParticle particle = record;
    particle.lifetime = std::min(particle.lifetime, particle.startLifetime);
    m_State.maxSize = std::max(m_State.maxSize, particle.size);
    // NaN lifetimes are refused with the non-positive ones.
    if (!(particle.lifetime > 0.0f))
        return;
    if (IsGameObjectActive())
    {
        m_State.playing = m_State.stopEmitting = true;
        AddToActiveList();
    }
    m_Particles.AddParticle(particle);
    if (!m_State.playing)
        UpdateBounds();
}

int ParticleSystem::GetParticles(ParticleSystemParticle* records, int capacity)
{
    SyncJobs();
    return ::GetParticles(m_Particles, records, capacity);
}

int ParticleSystem::SetParticles(ParticleSystemParticle* records, int arrayLength, int count)
{
    SyncJobs();
    m_State.invalidateProcedural = true;
    const int kept = ::SetParticles(m_Particles, records, arrayLength, count, m_State.maxSize);
    if (!m_State.playing)
        UpdateBounds();
    return kept;
}

// --- Script properties ---

int ParticleSystem::GetParticleCount()
{
    SyncJobs();
    return static_cast<int>(m_Particles.array_size());
}

void ParticleSystem::SetMaxParticles(int count)
{
    SyncJobs();
    // A negative count from a script would otherwise reach a resize as a huge size.
    m_InitialModule.SetMaxNumParticles(std::max(count, 0));
}

void ParticleSystem::SetEmissionRate(float rate)
{
    SyncJobs();
    m_EmissionModule.GetRate().SetScalar(rate);
    m_State.invalidateProcedural = true;
}

void ParticleSystem::SetEnableEmission(bool enabled)
{
    SyncJobs();
    m_EmissionModule.SetEnabled(enabled);
    m_State.invalidateProcedural = true;
}

void ParticleSystem::SetStartSpeed(float speed)
{
    SyncJobs();
    m_InitialModule.GetStartSpeed().SetScalar(speed);
    m_State.invalidateProcedural = true;
}

void ParticleSystem::SetStartLifetime(float lifetime)
{
    SyncJobs();
    m_InitialModule.GetStartLifetime().SetScalar(lifetime);
    m_State.invalidateProcedural = true;
}

void ParticleSystem::SetStartSize(float size)
{
    SyncJobs();
    m_InitialModule.GetStartSize().SetScalar(size);
}

void ParticleSystem::SetStartRotation(float rotation)
{
    SyncJobs();
    m_InitialModule.GetStartRotation().SetScalar(rotation);
}

void ParticleSystem::SetGravityModifier(float modifier)
{
    SyncJobs();
    m_InitialModule.SetGravityModifier(modifier);
    m_State.invalidateProcedural = true;
}

void ParticleSystem::SetTime(float t)
{
    SyncJobs();
    // The time stays within the cycle: a NaN time, or one so far outside it that a step no longer
    // moves it, would end the system's emission for good.
    m_State.t = t > 0.0f ? std::min(t, m_ReadOnly.lengthInSec) : 0.0f;
}

ColorRGBA ParticleSystem::GetStartColor()
{
    SyncJobs();
    const ColorRGBA8 c = m_InitialModule.GetStartColor().GetMaxColor();
    return ColorRGBA(ByteToNormalizedFloat(c.r), ByteToNormalizedFloat(c.g), ByteToNormalizedFloat(c.b),
                     ByteToNormalizedFloat(c.a));
}

void ParticleSystem::SetStartColor(const ColorRGBA& color)
{
    SyncJobs();
    m_InitialModule.GetStartColor().GetMaxColor() = ColorRGBA8(color);
}

int ParticleSystem::GetSimulationSpace()
{
    SyncJobs();
    return m_ReadOnly.moveWithTransform ? 0 : 1;
}

void ParticleSystem::SetSimulationSpace(int space)
{
    SyncJobs();
    m_ReadOnly.moveWithTransform = space == 0;
}

int ParticleSystem::GetSafeCollisionEventSize() const
{
    return static_cast<int>(m_Particles.collisionEvents.ReadableCount());
}

int ParticleSystem::GetCollisionEvents(std::int32_t gameObjectInstanceID, ScriptParticleCollisionEvent* records,
                                       int capacity) const
{
    return ::GetCollisionEvents(m_Particles, gameObjectInstanceID, records, capacity, [](int colliderInstanceID) {
        Object* collider = FindObjectByInstanceID(colliderInstanceID);
        if (collider == nullptr || !collider->IsDerivedFromClass(ClassID::Component))
            return 0;
        return static_cast<int>(static_cast<Component*>(collider)->GetGameObjectInstanceID());
    });
}

// --- Stored form ---

template <typename TransferFunction>
void ParticleSystem::Transfer(TransferFunction& transfer)
{
    Component::Transfer(transfer);
    m_ReadOnly.Transfer(transfer);
    constexpr bool kReading = TransferFunction::kIsReading && !TransferFunction::kIsRemap;
    if constexpr (kReading)
        m_ReadOnly.CheckConsistency();
    // Each module's clamps run as soon as it is read.
    auto module = [&transfer](auto& value) {
        transfer.Transfer(value, value.GetTypeString());
        if constexpr (kReading)
            value.CheckConsistency();
    };
    module(m_InitialModule);
    module(m_ShapeModule);
    module(m_EmissionModule);
    module(m_SizeModule);
    module(m_RotationModule);
    module(m_ColorModule);
    module(m_UVModule);
    module(m_VelocityModule);
    module(m_ForceModule);
    module(m_ExternalForcesModule);
    module(m_ClampVelocityModule);
    module(m_SizeBySpeedModule);
    module(m_RotationBySpeedModule);
    module(m_ColorBySpeedModule);
    module(m_CollisionModule);
    module(m_SubModule);
    if constexpr (kReading)
    {
        UpdateSupportsProcedural();
        m_State.invalidateProcedural = true;
    }
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(ParticleSystem)

Object* ProduceParticleSystem(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(ParticleSystem, label)(label, mode);
}
