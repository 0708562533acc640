// Sub-emitters: systems that a parent system's particles start when they are born, collide or
// die. A job only queues the births (the other system is not its to touch); the main thread
// performs them after the jobs.
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Particles/ParticleSystem.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <unordered_set>

namespace
{
// Direct (unqueued) births may kill at birth and fire the next sub-emitter at once; two systems
// naming each other would recurse without end, so the chain stops at this depth.
constexpr int kMaximumDirectSubEmitterDepth = 8;
int g_DirectSubEmitterDepth = 0;
// Covers 200 s of a birth's catch-up at the usual 20 ms fixed step.
constexpr int kMaximumCatchUpSteps = 10000;
// Far more chains than systems that name each other in any effect: the walk of each stays short.
constexpr int kMaximumSubEmitterChainSteps = 1024;

// Turns +z toward the velocity, its up blended from z to y as the direction leaves z; the
// identity rotation when none can be formed. Translated to the position.
Matrix4x4f SubEmitterFrame(const Vector3f& position, const Vector3f& velocity)
{
    Matrix4x4f frame = Matrix4x4f::identity;
    const Vector3f forward = Vector3f::NormalizeOrZero(velocity);
    if (Vector3f::SqrMagnitude(forward) > 0.0f)
    {
        const float c = std::fabs(forward.z);
        const Vector3f up = Vector3f(0.0f, 0.0f, 1.0f) * (1.0f - c) + Vector3f(0.0f, 1.0f, 0.0f) * c;
        const Vector3f side = Vector3f::Cross(up, forward);
        const float length = Vector3f::Magnitude(side);
        if (length > 1e-6f)
        {
            const Vector3f right = side / length;
            frame.SetPositionAndAxes(position, right, Vector3f::Cross(forward, right), forward);
            return frame;
        }
    }
    frame.SetPosition(position);
    return frame;
}
} // namespace

void ParticleSystem::FreeFrameBuffers()
{
    for (dynamic_array<SubEmitterData>& data : m_State.subEmitters)
        data.clear();
    m_State.subEmitterEvents.clear();
    m_State.subEmitterEventCapacity = 0;
}

int ParticleSystem::SetupSubEmitters()
{
    FreeFrameBuffers();
    if (!m_SubModule.GetEnabled())
        return 0;
    int total = 0;
    for (int kind = 0; kind < SubModule::kKindCount; ++kind)
    {
        ParticleSystem* systems[SubModule::kSlotsPerKind];
        const int count = m_SubModule.GetEmitters(kind, systems);
        for (int i = 0; i < count; ++i)
        {
            ParticleSystem& sub = *systems[i];
            SubEmitterData data;
            data.emission = sub.m_EmissionModule;
            data.startLifetime = sub.m_InitialModule.GetStartLifetime().GetScalar();
            data.startDelay = sub.m_ReadOnly.startDelay;
            data.cycleLength = sub.m_ReadOnly.looping ? FLT_MAX : sub.m_ReadOnly.lengthInSec;
            data.system = &sub;
            m_State.subEmitters[kind].push_back(data);
            sub.m_State.stopEmitting = sub.m_State.invalidateProcedural = sub.m_State.isSubEmitter = true;
        }
        total += count;
    }
    return total;
}

std::size_t ParticleSystem::EstimateEmissionCount(float deltaTime, bool fixedSteps)
{
    const ParticleSystemReadOnlyState& ro = m_ReadOnly;
    const ParticleSystemEmissionState saved = m_State.emissionState;
    const float step = fixedSteps ? GetFrameInputs().fixedDeltaTime
                                  : (deltaTime <= 0.03f ? deltaTime : deltaTime / std::ceil(deltaTime / 0.03f));
    std::size_t alive = m_Particles.array_size();
    std::size_t sum = 0;
    // Time a step can no longer count down is dropped by the step loop, which then takes no step:
    // walking it here would never end.
    if (step > 0.0f && deltaTime - step < deltaTime)
    {
        float left = deltaTime;
        float walked = 0.0f;
        float previousEnd = m_State.t;
        // Bounded like the step loop itself: at most ceil(dt / 0.03) steps, or dt / fixedDt.
        while (step <= left)
        {
            left -= step;
            walked += step;
            float end = m_State.t + walked;
            end = ro.looping ? std::fmod(end, ro.lengthInSec) : std::min(end, ro.lengthInSec);
            const float length = ro.looping ? step : end - previousEnd;
            if (m_EmissionModule.GetEnabled())
            {
                std::uint32_t total = 0;
                std::uint32_t fromRate = 0;
                m_EmissionModule.CalculateEmission(m_State.emissionState, total, fromRate, m_State.emitterVelocity,
                                                   previousEnd, end, length, ro.lengthInSec);
                alive += total;
            }
            previousEnd = end;
            sum += alive;
            // Far past the queue's cap: the rest of the walk cannot change the answer.
            if (sum > kMaximumSubEmitterEvents)
                break;
        }
    }
    m_State.emissionState = saved;
    return sum + alive + 5;
}

void ParticleSystem::QueueOrEmit(const SubEmitterData& data, SubEmitterEvent& event)
{
    if (m_State.collectSubEmitterEvents)
    {
        // A full queue drops the event: the frame's births are bounded.
        if (m_State.subEmitterEvents.size() < m_State.subEmitterEventCapacity)
            m_State.subEmitterEvents.push_back(event);
        return;
    }
    if (g_DirectSubEmitterDepth >= kMaximumDirectSubEmitterDepth)
        return;
    ++g_DirectSubEmitterDepth;
    SubEmitterEmit(*data.system, event, true);
    --g_DirectSubEmitterDepth;
}

void ParticleSystem::SubEmitterEmit(ParticleSystem& system, const SubEmitterEvent& event, bool toPending)
{
    if (event.count <= 0)
        return;
    ParticleSystemState& st = system.m_State;
    const ParticleSystemReadOnlyState& ro = system.m_ReadOnly;
    Matrix4x4f emissionMatrix = SubEmitterFrame(event.position, event.velocity);
    Vector3f velocity = event.velocity;
    if (ro.moveWithTransform)
    {
        Matrix4x4f local = st.worldToLocal;
        emissionMatrix = local.Multiply(emissionMatrix);
        velocity = st.worldToLocal.TransformDirection(velocity);
    }
    const float time = ro.looping ? std::fmod(event.time, ro.lengthInSec) : event.time;
    ParticleSystemParticles& target = toPending ? system.m_PendingParticles : system.m_Particles;
    const std::size_t before = target.array_size();
    const std::size_t limit = system.m_InitialModule.GetParticleCapacity();
    const std::size_t wanted = std::min(before + static_cast<std::size_t>(event.count), limit);
    // The pending storage keeps the main storage's optional arrays, so the two can merge.
    if (toPending && target.array_size() == 0)
    {
        if (system.m_Particles.UsesRotationalSpeed())
            target.SetUsesRotationalSpeed();
        if (system.m_Particles.UsesAxisOfRotation())
            target.SetUsesAxisOfRotation();
        target.SetNumEmitAccumulators(system.m_Particles.GetNumEmitAccumulators());
    }
    if (wanted <= before || !target.ArrayResize(wanted))
        return;
    system.StartParticles(target, event.emissionState, velocity, emissionMatrix, before, event.deltaTime, time,
                          static_cast<std::uint32_t>(event.spread), 0);
    if (before == 0)
        system.ActivateAsSubEmitter();
    // Catch up on the time since the trigger in whole fixed steps, counted as a number: an age
    // counted down by a step below half its precision would never get smaller. A frame far longer
    // than the fixed step (a huge delta time or playback speed) takes longer steps instead of more
    // than kMaximumCatchUpSteps, each birth's.
    const float fixedDt = GetFrameInputs().fixedDeltaTime;
    if (!(fixedDt > 0.0001f))
        return;
    const double whole = std::floor(event.age / fixedDt);
    if (!(whole >= 1.0))
        return;
    const int steps = static_cast<int>(std::min(whole, static_cast<double>(kMaximumCatchUpSteps)));
    const float step = static_cast<float>(whole * fixedDt / steps);
    // On the main thread, with no job running: raycasts are safe here whatever the frame's share.
    const bool mayRaycast = st.mayRaycast;
    st.mayRaycast = true;
    for (int i = 0; i < steps && before < target.array_size(); ++i)
    {
        system.UpdateModulesRange(target, before, target.array_size(), step);
        system.Integrate(target, before, step);
        if (system.m_SubModule.GetEnabled())
            system.m_SubModule.Update(system, st, target, before, target.array_size(), step);
        if (system.m_CollisionModule.GetEnabled())
            system.m_CollisionModule.Update(system, ro, st, target, before, step);
    }
    st.mayRaycast = mayRaycast;
}

void ParticleSystem::TriggerSubEmitter(ParticleSystemEmissionState& es, const SubEmitterData& data,
                                       const ParticleSystemParticles& p, std::size_t i, int kind, int slot, float t,
                                       float deltaTime, float cycleLength)
{
    std::uint32_t total = 0;
    std::uint32_t fromRate = 0;
    data.emission.CalculateEmission(es, total, fromRate, Vector3f(0.0f, 0.0f, 0.0f), t, std::min(t + deltaTime, cycleLength),
                                    deltaTime, cycleLength);
    if (total == 0)
        return;
    SubEmitterEvent event;
    event.emissionState = es;
    event.position = p.position[i];
    event.velocity = p.velocity[i] + p.animatedVelocity[i];
    if (m_ReadOnly.moveWithTransform)
    {
        event.position = m_State.localToWorld.TransformPoint(event.position);
        event.velocity = m_State.localToWorld.TransformDirection(event.velocity);
    }
    event.kind = kind;
    event.slot = slot;
    event.count = static_cast<int>(std::min<std::uint32_t>(total, INT32_MAX));
    event.spread = static_cast<int>(std::min<std::uint32_t>(fromRate, INT32_MAX));
    event.deltaTime = deltaTime;
    event.time = t;
    event.age = 0.0f;
    QueueOrEmit(data, event);
}

void ParticleSystem::ActivateAsSubEmitter()
{
    if (!IsGameObjectActive())
        return;
    m_State.playing = m_State.stopEmitting = true;
    AddToActiveList();
}

void ParticleSystem::ProcessSubEmitterEvents()
{
    // The systems are looked up again: one named when the events were queued may be gone.
    ParticleSystem* systems[SubModule::kKindCount][SubModule::kSlotsPerKind];
    int counts[SubModule::kKindCount];
    for (int kind = 0; kind < SubModule::kKindCount; ++kind)
        counts[kind] = m_SubModule.GetEmitters(kind, systems[kind]);
    // Copied: emitting may reach this system again (it can be its own sub-emitter).
    dynamic_array<SubEmitterEvent> events;
    events.swap(m_State.subEmitterEvents);
    for (const SubEmitterEvent& event : events)
        if (event.kind >= 0 && event.kind < SubModule::kKindCount && event.slot >= 0 && event.slot < counts[event.kind])
            SubEmitterEmit(*systems[event.kind][event.slot], event, false);
}

float ParticleSystem::SubEmitterChainLifetime(float x) const
{
    if (!m_SubModule.GetEnabled())
        return 0.0f;
    // Every chain of sub-emitters from this system, depth first with an explicit stack (the
    // chains are as long as the data makes them): a chain's reach is x plus the longest lives of
    // its systems in order.
    struct Step
    {
        const ParticleSystem* system;
        float reach;
        int next;
        int count;
        ParticleSystem* subs[SubModule::kKindCount * SubModule::kSlotsPerKind];
    };
    dynamic_array<Step> path(kMemTempAlloc);
    const auto enter = [&path](const ParticleSystem& system, float reach) {
        Step step{&system, reach, 0, 0, {}};
        if (system.m_SubModule.GetEnabled())
            step.count = system.m_SubModule.GetAllEmitters(step.subs);
        path.push_back(step);
    };
    enter(*this, x);
    float longest = 0.0f;
    int walked = 0;
    while (!path.empty())
    {
        Step& step = path.back();
        if (step.next >= step.count)
        {
            path.pop_back();
            continue;
        }
        const ParticleSystem* sub = step.subs[step.next++];
        if (std::any_of(path.begin(), path.end(), [sub](const Step& on) { return on.system == sub; }))
            continue;
        // Systems that name several others make exponentially many chains: past this many the
        // walk gives way to a bound that no chain passes.
        if (++walked > kMaximumSubEmitterChainSteps)
            return SubEmitterReachBound(x);
        const float reach = step.reach + sub->GetMaxLifetime();
        longest = std::max(longest, reach);
        enter(*sub, reach);
    }
    return longest;
}

float ParticleSystem::SubEmitterReachBound(float x) const
{
    std::unordered_set<const ParticleSystem*> seen{this};
    dynamic_array<const ParticleSystem*> pending(kMemTempAlloc);
    pending.push_back(this);
    double total = 0.0;
    while (!pending.empty())
    {
        const ParticleSystem* system = pending.back();
        pending.pop_back();
        if (!system->m_SubModule.GetEnabled())
            continue;
        ParticleSystem* subs[SubModule::kKindCount * SubModule::kSlotsPerKind];
        const int count = system->m_SubModule.GetAllEmitters(subs);
        for (int i = 0; i < count; ++i)
            if (seen.insert(subs[i]).second)
            {
                total += subs[i]->GetMaxLifetime();
                pending.push_back(subs[i]);
            }
    }
    return static_cast<float>(double(x) + total);
}
