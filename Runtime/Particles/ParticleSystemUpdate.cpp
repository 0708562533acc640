// The frame update of particle systems: the main-thread pre-update, one job per system for the
// fixed-step loop, the post-update, and the end-of-frame pass.
#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Foundation/Math/Rand.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/TimeManager.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <utility>

namespace
{
// Frames are cut into equal steps of at most this many seconds.
constexpr float kMaximumStep = 0.03f;
// Below this delta time a frame starts no particle work.
constexpr float kMinimumFrameDelta = 0.0001f;
// The seed offset of the start speed's per-particle random value.
constexpr std::int32_t kStartSpeedSeedOffset = -1767223837;

// State shared by the frame passes. BeginUpdateAll fills it, SyncJobs settles it and EndUpdateAll
// prunes the list.
struct UpdateGlobals
{
    // A listed system keeps its own position here in m_ActiveIndex. Removal moves the last entry
    // into the gap, so neither order nor indices are stable.
    dynamic_array<ParticleSystem*> active{kMemParticles};
    // True from BeginUpdateAll until SyncJobs starts the post-updates. It means post-updates are
    // owed, even when the jobs themselves have already finished.
    bool jobsRunning = false;
    // The group of jobs without a raycast budget, which may still run after BeginUpdateAll
    // returns; -1 when there is nothing to wait for.
    int otherGroup = -1;
    // Null selects the scheduler GetJobScheduler() returns.
    JobScheduler* chosenScheduler = nullptr;
    // The scheduler the running jobs were given to.
    JobScheduler* runningScheduler = nullptr;
    // Null selects ReadPlayerFrameInputs.
    ParticleFrameInputsSource inputsSource = nullptr;
};

// The instance is built on the first call, so it does not depend on the initialisation order of
// statics in different source files.
UpdateGlobals& Globals()
{
    static UpdateGlobals globals;
    return globals;
}

} // namespace

ParticleFrameInputs ParticleSystem::ReadPlayerFrameInputs()
{
    // Where a manager does not exist, the defaults of ParticleFrameInputs stay in place.
    ParticleFrameInputs inputs;
    if (const TimeManager* time = TimeManager::Get())
    {
        inputs.deltaTime = time->GetDeltaTime();
        inputs.fixedDeltaTime = time->GetFixedDeltaTime();
        inputs.currentTime = time->GetActiveTime().currentTime;
    }
    if (const QualitySettings* quality = QualitySettings::Get())
        inputs.raycastBudget = quality->GetCurrent().particleRaycastBudget;
    return inputs;
}

namespace
{
// Gives the largest equal step that divides the time and stays within kMaximumStep. For 0.1 s,
// ceil(0.1 / 0.03) is 4, so the step is 0.025 s; 0.02 s is taken whole. NaN fails the comparison
// and comes out as NaN, which Update refuses.
float StepLength(float scaled)
{
    return scaled <= kMaximumStep ? scaled : scaled / std::ceil(scaled / kMaximumStep);
}
} // namespace

// The parts of the frame update that reach into every system's private state.
struct ParticleSystemUpdater
{
    // What the scheduler calls for one system. The delta time and the raycast budget must be
    // stored in the system before the job is added, since the job reads them from there.
    static std::uint32_t UpdateJob(void* userData)
    {
        ParticleSystem& system = *static_cast<ParticleSystem*>(userData);
        system.Update(system.m_JobDeltaTime, false, false, system.m_RaycastBudget);
        return 0;
    }

    // Sets m_RaycastBudget of the listed systems for this frame and steps their countdowns. It
    // needs the particle counts left by PreUpdate and must run before the jobs are grouped,
    // because the budget decides the group.
    static void DistributeRaycastBudget(int totalBudget);
};

void ParticleSystem::SetJobScheduler(JobScheduler* scheduler)
{
    // Jobs already handed out are waited for before the scheduler changes.
    SyncJobs();
    Globals().chosenScheduler = scheduler;
}

void ParticleSystem::SetFrameInputsSource(ParticleFrameInputsSource source)
{
    Globals().inputsSource = source;
}

ParticleFrameInputs ParticleSystem::GetFrameInputs()
{
    const ParticleFrameInputsSource source = Globals().inputsSource;
    return source != nullptr ? source() : ReadPlayerFrameInputs();
}

int ParticleSystem::GetActiveCount()
{
    return static_cast<int>(Globals().active.size());
}

// The index is not checked: it must lie in [0, GetActiveCount()), and it is valid only until the
// list changes.
ParticleSystem* ParticleSystem::GetActive(int index)
{
    return Globals().active[static_cast<std::size_t>(index)];
}

// Calling it for a listed system does nothing. If the list cannot grow, m_ActiveIndex stays
// negative and the system still counts as unlisted.
void ParticleSystem::AddToActiveList()
{
    if (m_ActiveIndex >= 0)
        return;
    dynamic_array<ParticleSystem*>& active = Globals().active;
    if (!active.push_back(this))
        return;
    m_ActiveIndex = static_cast<int>(active.size()) - 1;
}

// Removes in constant time by moving the last system into the gap: of five systems, removing index
// 1 puts the one from index 4 there. A loop that removes while walking must therefore look at the
// same index again.
void ParticleSystem::RemoveFromActiveList()
{
    if (m_ActiveIndex < 0)
        return;
    dynamic_array<ParticleSystem*>& active = Globals().active;
    ParticleSystem* last = active[active.size() - 1];
    active[static_cast<std::size_t>(m_ActiveIndex)] = last;
    last->m_ActiveIndex = m_ActiveIndex;
    active.pop_back();
    // Set last: when this system is itself the last entry, the assignment to last->m_ActiveIndex
    // above writes the same field.
    m_ActiveIndex = -1;
}

// --- Main thread: before and after the jobs ---

void ParticleSystem::PreUpdate(float deltaTime, bool fixedSteps)
{
    ParticleSystemState& st = m_State;
    // Read before TakeTransform replaces the matrix; the difference between the two positions
    // gives the emitter's velocity.
    const Vector3f previousPosition = st.localToWorld.GetPosition();
    TakeTransform();
    TakeRendererSettings();
    // A move of 0.5 units in 0.02 s gives 25 units per second. Particles of a system that moves
    // with its transform are carried along anyway, so its velocity is zero. When not playing, or
    // for a tiny delta, the old value stays and no division takes place.
    if (st.playing && deltaTime > kMinimumFrameDelta)
        st.emitterVelocity = m_ReadOnly.moveWithTransform
                                 ? Vector3f(0.0f, 0.0f, 0.0f)
                                 : (st.localToWorld.GetPosition() - previousPosition) / deltaTime;
    MergePendingParticles();
    if (m_RotationModule.GetEnabled() || m_RotationBySpeedModule.GetEnabled())
    {
        // Both storages get the array, because pending particles are later merged into the main
        // one.
        m_Particles.SetUsesRotationalSpeed();
        m_PendingParticles.SetUsesRotationalSpeed();
    }
    const int slots = SetupSubEmitters();
    // Birth sub-emitters need one emission accumulator per slot in the particle storages. They are
    // set up here, before the job starts using them.
    const int births = static_cast<int>(st.subEmitters[SubModule::kBirth].size());
    if (births > 0)
    {
        m_Particles.SetNumEmitAccumulators(births);
        m_PendingParticles.SetNumEmitAccumulators(births);
    }
    if (st.collectSubEmitterEvents && slots > 0)
    {
        // Space for the events the job may queue is reserved up front: 40 expected particles and 3
        // slots give room for 120, limited by kMaximumSubEmitterEvents.
        const std::size_t estimate = EstimateEmissionCount(deltaTime, fixedSteps);
        st.subEmitterEventCapacity = std::min(estimate * static_cast<std::size_t>(slots), kMaximumSubEmitterEvents);
        st.subEmitterEvents.reserve(st.subEmitterEventCapacity);
    }
    // Stored for SkipSettledTime, which compares it with the waiting time before it does anything
    // costlier.
    st.aliveReach = GetAliveReach();
    const ParticleFrameInputs inputs = GetFrameInputs();
    // Worked out once per frame, so the steps of the job share one gravity. The physics value is
    // passed only if the inputs carry one.
    st.gravity = m_InitialModule.GetGravity(inputs.hasPhysicsGravity ? &inputs.physicsGravity : nullptr,
                                            m_ReadOnly.moveWithTransform, st.localToWorld);
    if (m_CollisionModule.GetEnabled())
    {
        m_CollisionModule.PreUpdate(m_ReadOnly, st);
        // Switched here, before the jobs: switching off frees the readable events too, which
        // scripts read while the jobs run.
        m_Particles.SetUsesCollisionEvents(m_CollisionModule.collisionMessages);
    }
    if (m_ExternalForcesModule.GetEnabled())
        m_ExternalForcesModule.PreUpdate(m_ReadOnly, st, inputs.currentTime);
}

void ParticleSystem::PostUpdate()
{
    // Events queued by the job are turned into emissions here on the main thread, before the
    // frame's buffers are released.
    if (!m_State.subEmitterEvents.empty())
        ProcessSubEmitterEvents();
    FreeFrameBuffers();
    CollisionModule::FreePlanes(m_State);
    ExternalForcesModule::FreeWindSnapshot(m_State);
    MergePendingParticles();
    if (ParticleSystemRenderer* renderer = GetRenderer())
    {
        // The tree box also takes in child systems, so their jobs must have ended too. SyncJobs
        // ensures this by waiting for the jobs before the first post-update. The AABB takes a
        // centre and half the size: from -1 to 3 becomes centre 1, extent 2.
        MinMaxBounds tree;
        ParticleSystemRenderer::CombineBoundsInTree(*this, *this, tree);
        renderer->SetLocalAABB(AABB(tree.GetCenter(), (tree.m_Max - tree.m_Min) * 0.5f));
    }
}

// --- The update job ---

void ParticleSystem::Update(float deltaTime, bool fixedSteps, bool fastForward, int raycastBudget)
{
    // Adds the scaled time to what earlier updates left over, takes off the start delay, skips
    // time that leaves no trace, and then steps through the rest. The frame jobs pass both flags
    // as false.
    ParticleSystemState& st = m_State;
    const ParticleSystemReadOnlyState& ro = m_ReadOnly;
    st.rayBudget = raycastBudget;
    // A system that does not collect sub-emitter events may raycast even without a budget.
    st.mayRaycast = raycastBudget > 0 || !st.collectSubEmitterEvents;
    // A speed above what a stored system may have (set by a script) would cost every frame up to
    // millions of steps: like time the step cannot count down, its time is dropped. NaN and
    // negative speeds count as 0.
    const float speed = ro.speed <= ParticleSystemReadOnlyState::kMaximumSpeed ? std::max(ro.speed, 0.0f) : 0.0f;
    const float scaled = speed * deltaTime;
    // The inputs are read here only for fixed steps. The frame jobs do not ask for these, so they
    // do not call the inputs source from a worker thread.
    const float step = fixedSteps ? GetFrameInputs().fixedDeltaTime : StepLength(scaled);
    // Also refuses NaN.
    if (!(step >= 0.00001f))
        return;
    if (st.playing)
    {
        // Whatever is shorter than a step stays in accumulatedDt for the next update.
        st.accumulatedDt += scaled;
        // Distance emission runs once per update over the whole scaled time, not once per step,
        // and StepLoop leaves it out.
        if (m_EmissionModule.GetType() == EmissionModule::kDistanceBased)
        {
            // accumulatedDt already contains this update's time, so t1 is where the cycle will
            // stand afterwards. With length 5, t 4.9 and 0.3 s waiting, a looping system gets 0.2
            // and any other gets 5.
            float t1 = st.accumulatedDt + st.t;
            t1 = ro.looping ? std::fmod(t1, ro.lengthInSec) : std::min(t1, ro.lengthInSec);
            // Distance emission runs while stopped too: it follows the emitter, not the cycle.
            if (m_EmissionModule.GetEnabled())
            {
                std::uint32_t total = 0;
                std::uint32_t fromRate = 0;
                m_EmissionModule.CalculateEmission(st.emissionState, total, fromRate, st.emitterVelocity, st.t, t1,
                                                   scaled, ro.lengthInSec);
                // No steps are left to account for, because the particles are spread over the
                // whole time at once.
                EmitParticles(t1, scaled, fromRate, total, 0);
            }
        }
        if (st.delayT > 0.0f)
        {
            // A delay of 0.1 with 0.25 s waiting goes to -0.15: 0.15 s remain to simulate and the
            // delay ends at 0. With a delay of 0.5 and 0.2 s waiting, 0.3 of delay remains and
            // nothing is simulated.
            st.delayT -= st.accumulatedDt;
            st.accumulatedDt = std::max(-st.delayT, 0.0f);
            st.delayT = std::max(st.delayT, 0.0f);
        }
        // Must come before the loop, whose cost grows with the waiting time.
        SkipSettledTime(step);
        StepLoop(step, fastForward);
        if (fastForward)
            BuildFastForwardParticles();
    }
    // Also reached while not playing, so the box follows particles that were added or removed
    // without a step.
    UpdateBounds();
}

// Shortens very long waiting times, as after a long stall or a large simulate call. Cycles whose
// particles would be gone by the end are dropped instead of stepped through.
void ParticleSystem::SkipSettledTime(float step)
{
    ParticleSystemState& st = m_State;
    const ParticleSystemReadOnlyState& ro = m_ReadOnly;
    // Neither a skip nor an end fits in less than a cycle beyond the reach of what is emitted:
    // ordinary frames leave here without a walk over the particles.
    if (st.delayT > 0.0f || !(st.accumulatedDt > ro.lengthInSec + st.aliveReach + step))
        return;
    bool neverEnding = false;
    // Refines the stored reach, in double because the times may be long. neverEnding reports
    // particles that outlast any reach.
    const double reach = GetSettleReach(0.0, st.aliveReach, step, neverEnding);
    if (ro.looping)
    {
        double left = st.accumulatedDt;
        // Takes whole cycles off left and returns how many, so the loop counter can still include
        // them.
        const double dropped = DropCyclesBeyond(left, reach);
        st.accumulatedDt = static_cast<float>(left);
        // Limited to the room left below INT_MAX, so the counter stops at the largest int instead
        // of overflowing.
        st.numLoops += static_cast<int>(std::min(dropped, static_cast<double>(INT_MAX - st.numLoops)));
        return;
    }
    // Only a time longer than a whole cycle beyond the reach ends a system at once: a frame's
    // deaths keep starting their sub-emitters.
    const double settled = ro.lengthInSec + reach;
    // With length 5 and reach 3 the settled time is 8. A system at t 2 with 20 s waiting passes
    // both tests; with 7 s waiting it passes the first but not the second and is stepped normally.
    if (!(static_cast<double>(st.t) + st.accumulatedDt > settled) || !(st.accumulatedDt > settled))
        return;
    if (neverEnding)
    {
        // Only they are left by then: what lies beyond passes them by.
        st.accumulatedDt = static_cast<float>(settled - st.t);
        return;
    }
    // As the steps would leave it, without taking them.
    ClearStorages();
    // Same end state as in StepLoop: the clock at the cycle's end, no time waiting and both stop
    // flags set.
    st.t = ro.lengthInSec;
    st.accumulatedDt = 0.0f;
    st.stopped = st.stopEmitting = true;
}

// Takes whole steps until less than one is left. In a step the clock moves first, then the living
// particles, and emission comes last: new particles are advanced by their own share in
// StartParticles and must not receive the full step as well.
void ParticleSystem::StepLoop(float step, bool fastForward)
{
    ParticleSystemState& st = m_State;
    const ParticleSystemReadOnlyState& ro = m_ReadOnly;
    // Time the step can no longer count down (a huge playback speed or Simulate time from a
    // script) or NaN would keep the loop below going for ever: it is dropped. Once one step
    // counts, every later one does, the remainder only shrinking.
    if (!(st.accumulatedDt - step < st.accumulatedDt))
        st.accumulatedDt = 0.0f;
    // The number of steps that follow the current one: three steps count 2, 1, 0. EmitParticles
    // uses it to place particles along the path the emitter took during the frame.
    int stepsLeft = static_cast<int>(st.accumulatedDt / step) - 1;
    while (st.accumulatedDt >= step)
    {
        // Kept for the emission window. On the step that wraps a looping cycle it is larger than
        // the new t.
        const float prevT = st.t;
        st.t += step;
        if (ro.looping && st.t > ro.lengthInSec)
        {
            // The excess carries over: with length 5, going from 4.99 by 0.03 leads to 0.02.
            st.t -= ro.lengthInSec;
            // Skipped cycles may have counted it up to the largest int already.
            if (st.numLoops < INT_MAX)
                ++st.numLoops;
        }
        else if (!ro.looping)
            st.t = std::min(st.t, ro.lengthInSec);
        // From here on the emission below is skipped, while particles already alive keep being
        // updated.
        if (!ro.looping && st.t >= ro.lengthInSec)
            st.stopped = st.stopEmitting = true;

        // Ages the events of earlier steps. Those queued further down in this step do not get this
        // step's time.
        for (SubEmitterEvent& event : st.subEmitterEvents)
            event.age += step;
        // Fast-forward moves no particles in the loop. It only records and ages emissions, and
        // BuildFastForwardParticles computes the survivors afterwards.
        if (!fastForward)
        {
            // The modules set the velocities that Integrate then applies. Integrate may remove
            // particles, which is why the size is read again for the sub-emitters. Collisions come
            // last, on the moved positions.
            UpdateModulesRange(m_Particles, 0, m_Particles.array_size(), step);
            Integrate(m_Particles, 0, step);
            if (m_SubModule.GetEnabled())
                m_SubModule.Update(*this, st, m_Particles, 0, m_Particles.array_size(), step);
            if (m_CollisionModule.GetEnabled())
                m_CollisionModule.Update(*this, ro, st, m_Particles, 0, step);
        }
        else
            for (EmissionReplayRecord& record : st.emissionReplays)
                record.age += step;

        if (m_EmissionModule.GetType() != EmissionModule::kDistanceBased && !st.stopEmitting &&
            m_EmissionModule.GetEnabled())
        {
            // total counts all particles to emit, while fromRate says how many of them are spread
            // over the step.
            std::uint32_t total = 0;
            std::uint32_t fromRate = 0;
            m_EmissionModule.CalculateEmission(st.emissionState, total, fromRate, st.emitterVelocity, prevT, st.t,
                                               step, ro.lengthInSec);
            if (fastForward)
                RecordEmissionReplay(st.t, step, fromRate, total);
            else
                EmitParticles(st.t, step, fromRate, total, stepsLeft);
        }
        st.accumulatedDt -= step;
        // Pending particles join before the next step, so they take part in it.
        MergePendingParticles();
        // The wind reads the bounds: they follow the particles between the steps of a frame.
        if (!fastForward && step <= st.accumulatedDt && m_ExternalForcesModule.GetEnabled())
            UpdateBounds();
        --stepsLeft;
    }
}

// The space new particles start in: the system's own space when it moves with its transform,
// otherwise world space.
Matrix4x4f ParticleSystem::GetEmissionMatrix() const
{
    return m_ReadOnly.moveWithTransform ? Matrix4x4f::identity : m_State.localToWorld;
}

// Adds up to count particles within the capacity. With 990 alive, 30 asked for and a capacity of
// 1000, ten are started.
void ParticleSystem::EmitParticles(float t, float deltaTime, std::uint32_t spread, std::uint32_t count, int stepsLeft)
{
    if (count == 0)
        return;
    const std::size_t before = m_Particles.array_size();
    const std::size_t limit = m_InitialModule.GetParticleCapacity();
    // If the capacity was lowered below the living count, this is smaller than before: the resize
    // cuts the surplus, and the clamped start below leaves nothing to initialise.
    const std::size_t wanted = std::min(before + count, limit);
    if (!m_Particles.ArrayResize(wanted))
        return;
    StartParticles(m_Particles, m_State.emissionState, m_State.emitterVelocity, GetEmissionMatrix(),
                   std::min(before, wanted), deltaTime, t, spread, stepsLeft);
}

// Initialises the particles from start to the end of the storage, then advances each by the part
// of the step it has already lived. The first spread of them are distributed over the step; the
// others are born at its end.
void ParticleSystem::StartParticles(ParticleSystemParticles& p, const ParticleSystemEmissionState& es,
                                    const Vector3f& emitterVelocity, const Matrix4x4f& emissionMatrix,
                                    std::size_t start, float deltaTime, float t, std::uint32_t spread, int stepsLeft)
{
    const float normalisedTime = t / m_ReadOnly.lengthInSec;
    std::size_t count = p.array_size();
    if (start >= count)
        return;
    m_InitialModule.Start(p, emissionMatrix, start, normalisedTime);
    if (m_ShapeModule.GetEnabled())
        m_ShapeModule.Start(p, emissionMatrix, m_State.emitterScale, start);
    const MinMaxCurve& startSpeed = m_InitialModule.GetStartSpeed();
    // Added after the start speed is applied, so the speed curve does not scale it.
    const Vector3f inherited = emitterVelocity * m_InitialModule.GetInheritVelocity();
    for (std::size_t i = start; i < count; ++i)
    {
        // Derived from the particle's own seed, so BuildFastForwardParticles finds the same value
        // for the same seed.
        const float r = Rand::FirstFloat(p.randomSeed[i], kStartSpeedSeedOffset);
        p.velocity[i] = p.velocity[i] * startSpeed.Evaluate(normalisedTime, r) + inherited;
    }
    // Spread the new particles back over the step, each by its share of it.
    for (std::size_t i = start; i < count;)
    {
        const std::size_t k = i - start;
        // The share of the step already lived. With remainder 0.4 and stepFraction 0.25, four
        // spread particles get 0.1, 0.35, 0.6 and 0.85.
        float f = k < spread ? (es.remainder + static_cast<float>(k)) * es.stepFraction : 0.0f;
        f = std::clamp(f, 0.0f, 1.0f);
        UpdateModulesRange(p, i, i + 1, deltaTime * f);
        // The matrix holds the emitter's place at the end of the frame, so a particle born earlier
        // is moved back along its path. At speed 10, step 0.02, share 0.5 and two steps left, that
        // is 10 * 0.02 * 2.5 = 0.5 units.
        p.position[i] -= emitterVelocity * (deltaTime * (f + static_cast<float>(stepsLeft)));
        p.lifetime[i] -= deltaTime * f;
        if (p.lifetime[i] < 0.0f)
        {
            // The last particle takes this slot, so i stays and the newcomer is handled next, with
            // the share belonging to this slot.
            KillParticle(p, i, count);
            continue;
        }
        // Moves by the lived share only; full steps begin with the next one.
        p.position[i] += (p.velocity[i] + p.animatedVelocity[i]) * (f * deltaTime);
        if (p.UsesRotationalSpeed())
            p.rotation[i] += p.rotationalSpeed[i] * deltaTime * f;
        if (m_SubModule.GetEnabled())
            m_SubModule.Update(*this, m_State, p, i, i + 1, deltaTime * f);
        ++i;
    }
    // KillParticle lowers only the local count, so the storage is cut to it here.
    p.ArrayResize(count);
}

ParticleModuleFrame ParticleSystem::GetModuleFrame() const
{
    ParticleModuleFrame frame;
    frame.systemInWorld = !m_ReadOnly.moveWithTransform;
    frame.localToWorld = m_State.localToWorld;
    return frame;
}

// Updates velocities and rotation speeds of [from, to) without moving anything; the callers
// integrate. Order matters: the speed limit runs after the velocity, force and wind modules, and
// rotation by speed runs after the limit.
void ParticleSystem::UpdateModulesRange(ParticleSystemParticles& p, std::size_t from, std::size_t to, float deltaTime)
{
    m_InitialModule.Update(p, from, to, m_State.gravity, deltaTime);
    if (m_RotationModule.GetEnabled())
        m_RotationModule.Update(p, from, to);
    const bool moves = m_VelocityModule.GetEnabled() || m_ForceModule.GetEnabled() || m_ClampVelocityModule.GetEnabled();
    // Built only when a module that reads it is enabled, since StartParticles calls this method
    // for single particles.
    const ParticleModuleFrame frame = moves ? GetModuleFrame() : ParticleModuleFrame();
    if (m_VelocityModule.GetEnabled())
        m_VelocityModule.Update(p, frame, from, to);
    if (m_ForceModule.GetEnabled())
        m_ForceModule.Update(p, frame, from, to, deltaTime);
    if (m_ExternalForcesModule.GetEnabled())
        m_ExternalForcesModule.Update(m_ReadOnly, m_State, p, from, to, deltaTime);
    if (m_ClampVelocityModule.GetEnabled())
        m_ClampVelocityModule.Update(p, frame, from, to);
    if (m_RotationBySpeedModule.GetEnabled())
        m_RotationBySpeedModule.Update(p, from, to);
}

// Ages and removes first, then moves the survivors. A death event thus carries the position from
// before this step's move.
void ParticleSystem::Integrate(ParticleSystemParticles& p, std::size_t from, float deltaTime)
{
    std::size_t count = p.array_size();
    for (std::size_t i = from; i < count;)
    {
        p.lifetime[i] -= deltaTime;
        // A lifetime of exactly 0 still lives through this step. After a removal i stays, because
        // another particle now sits there.
        if (p.lifetime[i] < 0.0f)
            KillParticle(p, i, count);
        else
            ++i;
    }
    p.ArrayResize(count);
    for (std::size_t i = from; i < count; ++i)
        p.position[i] += (p.velocity[i] + p.animatedVelocity[i]) * deltaTime;
    if (p.UsesRotationalSpeed())
        for (std::size_t i = from; i < count; ++i)
            p.rotation[i] += p.rotationalSpeed[i] * deltaTime;
}

// Fires the death sub-emitters and fills slot i with the last particle. The caller must look at i
// again and finally resize the storage to count.
void ParticleSystem::KillParticle(ParticleSystemParticles& p, std::size_t i, std::size_t& count)
{
    const dynamic_array<SubEmitterData>& deaths = m_State.subEmitters[SubModule::kDeath];
    for (std::size_t slot = 0; slot < deaths.size(); ++slot)
    {
        const SubEmitterData& data = deaths[slot];
        // A death fires the sub-emitter's bursts at time 0 of a cycle, from a fresh state.
        SubEmitterEvent event;
        std::uint32_t total = 0;
        std::uint32_t fromRate = 0;
        data.emission.CalculateEmission(event.emissionState, total, fromRate, Vector3f(0.0f, 0.0f, 0.0f), 0.0f,
                                        0.0001f, 0.0001f, 1.0f);
        if (total == 0)
            continue;
        event.position = p.position[i];
        event.velocity = p.velocity[i] + p.animatedVelocity[i];
        // Events carry world-space values, so those of a system simulated in its own space are
        // converted.
        if (m_ReadOnly.moveWithTransform)
        {
            event.position = m_State.localToWorld.TransformPoint(event.position);
            event.velocity = m_State.localToWorld.TransformDirection(event.velocity);
        }
        event.kind = SubModule::kDeath;
        event.slot = static_cast<int>(slot);
        // The counts are unsigned and the event stores int, so they are limited before the cast.
        event.count = static_cast<int>(std::min<std::uint32_t>(total, INT32_MAX));
        event.spread = static_cast<int>(std::min<std::uint32_t>(fromRate, INT32_MAX));
        event.deltaTime = 0.0001f;
        QueueOrEmit(data, event);
    }
    // With 10 particles and i 3, particle 9 is copied to slot 3 and count becomes 9. If i was the
    // last one, nothing is copied. The order of particles is not kept.
    --count;
    if (i != count)
        p.CopyParticle(count, i);
}

// --- Fast-forward ---

void ParticleSystem::RecordEmissionReplay(float t, float deltaTime, std::uint32_t spread, std::uint32_t count)
{
    // Sums the particles of the earlier records, so that together they respect the capacity. With
    // 950 recorded, 100 wanted and a capacity of 1000, this record gets 50. The 64-bit sums cannot
    // overflow here.
    std::int64_t recorded = 0;
    for (const EmissionReplayRecord& record : m_State.emissionReplays)
        recorded += record.particleCount;
    const std::int64_t limit = static_cast<std::int64_t>(m_InitialModule.GetParticleCapacity());
    const std::int64_t allowed = std::min(recorded + static_cast<std::int64_t>(count), limit) - recorded;
    if (allowed <= 0)
        return;
    EmissionReplayRecord record;
    record.time = t;
    record.age = 0.0f;
    record.offset = m_State.emissionState.remainder;
    // The time between two spread particles in seconds: the per-particle share of the step times
    // its length.
    record.step = m_State.emissionState.stepFraction * deltaTime;
    record.particleCount = static_cast<int>(allowed);
    record.spreadCount = static_cast<int>(std::min<std::uint32_t>(spread, static_cast<std::uint32_t>(allowed)));
    m_State.emissionReplays.push_back(record);
}

// Replaces the particles with those of the recorded emissions that are still alive, each placed by
// a closed formula instead of steps. The records stay in the state, so a later fast-forward can
// rebuild from them.
void ParticleSystem::BuildFastForwardParticles()
{
    ParticleSystemParticles& p = m_Particles;
    ParticleSystemState& st = m_State;
    p.ArrayResize(0);
    const Matrix4x4f emissionMatrix = GetEmissionMatrix();
    const Vector3f g = st.gravity;
    const MinMaxCurve& startSpeed = m_InitialModule.GetStartSpeed();
    dynamic_array<EmissionReplayRecord>& records = st.emissionReplays;
    for (std::size_t r = 0; r < records.size();)
    {
        const EmissionReplayRecord record = records[r];
        const std::size_t start = p.array_size();
        m_InitialModule.StartDelayed(p, emissionMatrix, m_ReadOnly.lengthInSec, record);
        if (m_ShapeModule.GetEnabled())
            m_ShapeModule.Start(p, emissionMatrix, st.emitterScale, start);
        const float normalisedTime = record.time / m_ReadOnly.lengthInSec;
        for (std::size_t i = start; i < p.array_size(); ++i)
        {
            const float speed = startSpeed.Evaluate(normalisedTime, Rand::FirstFloat(p.randomSeed[i], kStartSpeedSeedOffset));
            // The particle's age is the part of its life already spent: its batch's age and its
            // place in the spread (dead ones were skipped, so the index no longer tells it).
            const float age = p.startLifetime[i] - p.lifetime[i];
            p.velocity[i] *= speed;
            // Start velocity times age plus half of gravity times age squared. Upward speed 4, age
            // 0.5 and gravity -9.81 give 2 - 1.226 = 0.774. This needs the start velocity, so
            // gravity is added to it only afterwards.
            p.position[i] += p.velocity[i] * age + g * (0.5f * age * age);
            p.velocity[i] += g * age;
        }
        // Nothing of this emission is alive any more. Its record is replaced by the last one, and
        // r stays so that one is handled next.
        if (p.array_size() == start)
        {
            records[r] = records[records.size() - 1];
            records.pop_back();
        }
        else
            ++r;
    }
    // These modules also have closed forms and are applied once over the finished set.
    if (m_RotationModule.GetEnabled() && p.array_size() > 0)
        m_RotationModule.UpdateProcedural(p);
    const ParticleModuleFrame frame = GetModuleFrame();
    if (m_VelocityModule.GetEnabled())
        m_VelocityModule.UpdateProcedural(p, frame);
    if (m_ForceModule.GetEnabled())
        m_ForceModule.UpdateProcedural(p, frame);
}

// --- Bounds ---

MinMaxBounds ParticleSystem::ComputeParticleBounds() const
{
    const ParticleSystemState& st = m_State;
    const ParticleSystemParticles& p = m_Particles;
    const std::size_t count = p.array_size();
    // NaN or infinite particles (script records, script settings) have no place a box could hold:
    // they are left out, so they cannot turn the box, the renderer's bounds and culling into NaN.
    MinMaxBounds bounds;
    // If no position is finite, the box stays invalid, which UpdateBounds checks for.
    for (std::size_t i = 0; i < count; ++i)
        if (IsFinite(p.position[i]))
            bounds.Encapsulate(p.position[i]);
    // Stretched quads also reach back over each particle's tail.
    if (st.stretched)
        for (std::size_t i = 0; i < count; ++i)
        {
            const Vector3f u = p.velocity[i] + p.animatedVelocity[i];
            const float speedSquared = Vector3f::SqrMagnitude(u);
            // The length is a divisor below, so particles that barely move get no tail.
            if (!(speedSquared > 0.00001f) || !std::isfinite(speedSquared))
                continue;
            // A time to go back along u. With speed 4, size 0.5, length scale 2 and velocity scale
            // 0.1 it is 0.25 + 0.1 = 0.35, so the tail is 1.4 long: 1 from the size and 0.4 from
            // the speed.
            const float back = st.stretchLengthScale * p.size[i] / std::sqrt(speedSquared) + st.stretchVelocityScale;
            const Vector3f tail = p.position[i] - u * back;
            if (IsFinite(tail))
                bounds.Encapsulate(tail);
        }
    return bounds;
}

// Bounds from the settings alone, without reading the particles: the largest reach of start speed,
// gravity and the velocity and force modules over the longest lifetime.
MinMaxBounds ParticleSystem::ComputeProceduralBounds() const
{
    const ParticleSystemState& st = m_State;
    MinMaxBounds bounds;
    const float maxLife = GetMaxLifetime();
    const std::pair<float, float> speeds = m_InitialModule.GetStartSpeed().GetRange();
    // With a lifetime of 5 and speeds from -1 to 3, the distances are -5 and 15.
    const float nearDistance = maxLife * speeds.first;
    const float farDistance = maxLife * speeds.second;
    if (m_ShapeModule.GetEnabled())
        m_ShapeModule.CalculateProceduralBounds(bounds, st.emitterScale, nearDistance, farDistance);
    else
    {
        // Without a shape, particles travel along the z axis. The origin is added because both
        // distances may lie on the same side of it.
        bounds.Encapsulate(Vector3f(0.0f, 0.0f, 0.0f));
        bounds.Encapsulate(Vector3f(0.0f, 0.0f, nearDistance));
        bounds.Encapsulate(Vector3f(0.0f, 0.0f, farDistance));
    }
    // The displacement by gravity over a whole life. For 2 s at -9.81 it is -19.62, which lowers
    // only the minimum: the box must hold both the start and the end of the fall.
    const Vector3f d = st.gravity * (maxLife * maxLife * 0.5f);
    bounds.m_Max += Vector3f::Max(d, Vector3f(0.0f, 0.0f, 0.0f));
    bounds.m_Min += Vector3f::Min(d, Vector3f(0.0f, 0.0f, 0.0f));
    const VelocityForceModuleBase* movers[2] = {&m_VelocityModule, &m_ForceModule};
    // Order 1 is the velocity module and order 2 the force module, whose displacements grow with
    // time and with time squared. The boxes are added, since both displacements can happen
    // together.
    for (int order = 1; order <= 2; ++order)
        if (movers[order - 1]->GetEnabled())
        {
            MinMaxBounds displacement;
            movers[order - 1]->CalculateProceduralBounds(displacement, st.localToWorld, maxLife, order);
            bounds.m_Min += displacement.m_Min;
            bounds.m_Max += displacement.m_Max;
        }
    return bounds;
}

void ParticleSystem::UpdateBounds()
{
    ParticleSystemState& st = m_State;
    const MinMaxBounds empty(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
    // Without particles the box is a point at the origin.
    if (m_Particles.array_size() == 0)
    {
        st.bounds = empty;
        return;
    }
    MinMaxBounds bounds;
    if (CanUseProcedural())
        bounds = ComputeProceduralBounds();
    // Settings no closed form can follow (NaN or infinite speeds, lifetimes, gravity) leave the
    // particles' own box.
    if (!CanUseProcedural() || !IsFinite(bounds.m_Min) || !IsFinite(bounds.m_Max))
        bounds = ComputeParticleBounds();
    // Reached when no particle has a finite position.
    if (!bounds.IsValid())
    {
        st.bounds = empty;
        return;
    }
    // Particles have an extent around their position, so the box grows by the largest size. Start
    // size 2 with a size curve reaching 1.5 gives 2 * 0.71 * 1.5 = 2.13.
    float margin = m_InitialModule.GetStartSize().GetRange().second * 0.71f;
    if (m_SizeModule.GetEnabled())
        margin *= m_SizeModule.GetCurve().GetRange().second;
    if (m_SizeBySpeedModule.GetEnabled())
        margin *= m_SizeBySpeedModule.GetCurve().GetRange().second;
    // Sizes that are no finite number give no margin a box could hold.
    margin = std::max(std::isfinite(margin) ? margin : 0.0f, std::isfinite(st.maxSize) ? st.maxSize : 0.0f);
    const Vector3f m(margin, margin, margin);
    const MinMaxBounds grown(bounds.m_Min - m, bounds.m_Max + m);
    // Very large finite sizes can push the corners to infinity; then the box without margin is
    // kept.
    st.bounds = IsFinite(grown.m_Min) && IsFinite(grown.m_Max) ? grown : bounds;
}

// --- Drawing ---

void ParticleSystem::PrepareRenderData(ParticleDrawData& data, std::size_t start, std::size_t end)
{
    // The arrays are sized for the whole storage but filled only in [start, end), so separate
    // calls can prepare separate ranges.
    const ParticleSystemParticles& p = m_Particles;
    const std::size_t count = p.array_size();
    end = std::min(end, count);
    if (start >= end)
        return;
    if (data.colors.size() < count)
        data.colors.resize(count);
    if (data.sizes.size() < count)
        data.sizes.resize(count);
    // The modules below change these copies, so drawing leaves the stored colours and sizes
    // untouched.
    for (std::size_t i = start; i < end; ++i)
    {
        data.colors[i] = p.color[i];
        data.sizes[i] = p.size[i];
    }
    if (m_ColorModule.GetEnabled())
        m_ColorModule.Update(p, data.colors.data(), start, end);
    if (m_ColorBySpeedModule.GetEnabled())
        m_ColorBySpeedModule.Update(p, data.colors.data(), start, end);
    if (m_SizeModule.GetEnabled())
        m_SizeModule.Update(p, data.sizes.data(), start, end);
    if (m_SizeBySpeedModule.GetEnabled())
        m_SizeBySpeedModule.Update(p, data.sizes.data(), start, end);
    // Devices that read vertex colours as BGRA get them in that order.
    if (gGraphicsCaps.needsBGRAVertexColors)
        for (std::size_t i = start; i < end; ++i)
            std::swap(data.colors[i].r, data.colors[i].b);
    if (m_UVModule.GetEnabled())
    {
        // New entries start at frame 0. The array stays empty until a system with the sheet module
        // needs it.
        if (data.sheetFrames.size() < count)
            data.sheetFrames.resize(count, 0.0f);
        m_UVModule.Update(p, data.sheetFrames.data(), start, end);
    }
    else if (!data.sheetFrames.empty())
        for (std::size_t i = start; i < end && i < data.sheetFrames.size(); ++i)
            data.sheetFrames[i] = 0.0f;
}

void ParticleSystem::GetUVModuleTiles(int& x, int& y) const
{
    // One tile each way means the whole texture when the module is off.
    x = y = 1;
    if (m_UVModule.GetEnabled())
        m_UVModule.GetTiles(x, y);
}

// --- The frame ---

void ParticleSystemUpdater::DistributeRaycastBudget(int totalBudget)
{
    dynamic_array<ParticleSystem*>& active = Globals().active;
    // Marks by list position which systems share the budget, so the list must not change within
    // this method.
    dynamic_array<std::uint8_t> counted(kMemTempAlloc);
    counted.resize(active.size(), 0);
    int k = 0;
    for (std::size_t i = 0; i < active.size(); ++i)
    {
        ParticleSystem& system = *active[i];
        const CollisionModule& collision = system.m_CollisionModule;
        // A module that cannot use its cache raycasts as quality 0 does.
        const int quality = collision.GetEffectiveQuality();
        // A changed quality restarts the countdown. At quality 2 it runs 4, 3, 2, 1, 0, and a
        // share is given at 0, so on one frame in five. Otherwise it stays at 0 and the system
        // takes part each frame.
        if (quality != system.m_CollisionQualitySeen)
        {
            system.m_RaycastInterval = quality == 2 ? 4 : 0;
            system.m_RaycastCountdown = system.m_RaycastInterval;
            system.m_CollisionQualitySeen = quality;
        }
        system.m_RaycastBudget = 0;
        if (!system.IsGameObjectActive() || !collision.GetEnabled() ||
            collision.type != CollisionModule::kWorldCollision || system.m_RaycastCountdown != 0)
            continue;
        const int particles = static_cast<int>(std::min<std::size_t>(system.m_Particles.array_size(), INT32_MAX));
        // Quality 0 gets one ray per particle, outside the shared budget.
        if (quality < 1)
            system.m_RaycastBudget = particles;
        else
        {
            counted[i] = 1;
            ++k;
        }
    }
    // With nobody to share among, the countdowns still step: otherwise a lone quality-2 system,
    // waiting for its countdown, would never get a share again.
    int total = totalBudget;
    // An equal share first, then the rest in list order. With 100 rays and systems of 30 and 200
    // particles, the share is 50: the first takes 30, the second 50, and the 20 left go to the
    // second.
    const int share = k > 0 ? std::max(total / k, 0) : 0;
    for (std::size_t i = 0; i < active.size(); ++i)
        if (counted[i])
        {
            ParticleSystem& system = *active[i];
            system.m_RaycastBudget = std::min(share, static_cast<int>(system.m_Particles.array_size()));
            total = std::max(total - system.m_RaycastBudget, 0);
        }
    for (std::size_t i = 0; i < active.size(); ++i)
    {
        ParticleSystem& system = *active[i];
        if (counted[i])
        {
            // Never negative: the first budget was capped by the particle count, and total is kept
            // at 0 or above.
            const int extra = std::min(static_cast<int>(system.m_Particles.array_size()) - system.m_RaycastBudget, total);
            system.m_RaycastBudget += extra;
            total -= extra;
        }
        if (system.m_RaycastCountdown != 0)
            --system.m_RaycastCountdown;
        else
            system.m_RaycastCountdown = system.m_RaycastInterval;
    }
}

void ParticleSystem::BeginUpdateAll()
{
    UpdateGlobals& g = Globals();
    const ParticleFrameInputs inputs = GetFrameInputs();
    const float dt = inputs.deltaTime;
    // Written this way so that NaN also returns.
    if (!(dt >= kMinimumFrameDelta))
        return;
    // A frame whose end was skipped still has its jobs: finish them before starting new ones.
    SyncJobs();
    // Still set if SyncJobs read a delta too short for the post-updates; then no new work starts
    // on top of them.
    if (g.jobsRunning)
        return;
    dynamic_array<ParticleSystem*>& active = g.active;
    for (std::size_t i = 0; i < active.size();)
    {
        ParticleSystem& system = *active[i];
        if (!system.IsGameObjectActive())
        {
            // Another system moves into this index, so i is not advanced.
            system.RemoveFromActiveList();
            continue;
        }
        // Events are queued during the job and handled in PostUpdate, because a job must not reach
        // into other systems.
        system.m_State.collectSubEmitterEvents = true;
        system.PreUpdate(dt, false);
        ++i;
    }
    g.jobsRunning = true;
    // Runs after the last PreUpdate, since merging pending particles changes the counts the budget
    // depends on.
    ParticleSystemUpdater::DistributeRaycastBudget(inputs.raycastBudget);

    JobScheduler* scheduler = g.chosenScheduler != nullptr ? g.chosenScheduler : GetJobScheduler();
    int collisionJobs = 0;
    for (ParticleSystem* system : active)
    {
        // Job inputs are complete for the whole list before the first job is added.
        system->m_JobDeltaTime = dt;
        collisionJobs += system->m_RaycastBudget > 0 ? 1 : 0;
    }
    const int otherJobs = static_cast<int>(active.size()) - collisionJobs;
    // SyncJobs waits on this scheduler, the one that owns the open group.
    g.runningScheduler = scheduler;
    // Groups are opened with the exact number of jobs they will receive, and empty ones are not
    // opened.
    const int collisionGroup = scheduler != nullptr && collisionJobs > 0 ? scheduler->OpenGroup(collisionJobs) : -1;
    g.otherGroup = scheduler != nullptr && otherJobs > 0 ? scheduler->OpenGroup(otherJobs) : -1;
    for (ParticleSystem* system : active)
    {
        const int group = system->m_RaycastBudget > 0 ? collisionGroup : g.otherGroup;
        // Without a scheduler or a group, the job runs here.
        if (group < 0 || !scheduler->AddJob(group, &ParticleSystemUpdater::UpdateJob, system))
            ParticleSystemUpdater::UpdateJob(system);
    }
    // Raycasts happen only in the collision group: none may run after this returns.
    if (collisionGroup >= 0)
        scheduler->WaitGroup(collisionGroup);
}

// Waits for outstanding jobs and runs the owed post-updates. Cheap to call when nothing is
// running.
void ParticleSystem::SyncJobs()
{
    UpdateGlobals& g = Globals();
    if (!g.jobsRunning)
        return;
    if (g.otherGroup >= 0)
    {
        const int group = g.otherGroup;
        // Cleared first, so a later call that still finds jobsRunning set does not wait on the
        // same group again.
        g.otherGroup = -1;
        g.runningScheduler->WaitGroup(group);
    }
    // A frame too short for particle work keeps its post-updates for the next sync.
    if (!(GetFrameInputs().deltaTime >= kMinimumFrameDelta))
        return;
    // Cleared before the post-updates, so a nested call returns at once instead of running them
    // twice.
    g.jobsRunning = false;
    for (std::size_t i = 0; i < g.active.size(); ++i)
        g.active[i]->PostUpdate();
}

namespace
{
// One collision run's message pair; everything is looked up again by instance ID because any
// receiver may destroy the system, the collider or either game object.
void SendCollisionMessagePair(std::int32_t systemGameObjectID, std::int32_t colliderID)
{
    Object* collider = FindObjectByInstanceID(colliderID);
    // The ID may by now belong to no object; the class check makes the cast to Component below
    // valid.
    if (collider == nullptr || !collider->IsDerivedFromClass(ClassID::Component))
        return;
    GameObject* other = static_cast<Component*>(collider)->GetGameObject();
    auto* self = static_cast<GameObject*>(InstanceIDToObjectOfClass(systemGameObjectID, ClassID::GameObject));
    if (other == nullptr || self == nullptr)
        return;
    // Noted before sending, because the pointer may be dead once the receivers return.
    const std::int32_t otherID = other->GetInstanceID();
    MessageData toSelf = MessageData::FromPointer(other, ClassID::GameObject);
    self->SendMessageToComponents(kOnParticleCollision, toSelf);
    // Both are looked up again: the first message may have destroyed either one, and then the
    // second is not sent.
    other = static_cast<GameObject*>(InstanceIDToObjectOfClass(otherID, ClassID::GameObject));
    self = static_cast<GameObject*>(InstanceIDToObjectOfClass(systemGameObjectID, ClassID::GameObject));
    if (other == nullptr || self == nullptr)
        return;
    MessageData toOther = MessageData::FromPointer(self, ClassID::GameObject);
    other->SendMessageToComponents(kOnParticleCollision, toOther);
}
} // namespace

void ParticleSystem::SendCollisionMessages()
{
    // Copied first: a receiver may destroy this system and its events with it.
    const dynamic_array<ParticleCollisionEvent>& readable = m_Particles.collisionEvents.Readable();
    dynamic_array<std::int32_t> colliders(kMemTempAlloc);
    // One entry per run of equal neighbours: colliders 7, 7, 9, 7 give messages for 7, 9 and 7.
    for (std::size_t i = 0; i < readable.size(); ++i)
        if (i == 0 || readable[i].colliderInstanceID != readable[i - 1].colliderInstanceID)
            colliders.push_back(readable[i].colliderInstanceID);
    // Read before the first message. The loop below uses only local values and would survive the
    // destruction of this system.
    const std::int32_t gameObjectID = GetGameObjectInstanceID();
    for (std::int32_t collider : colliders)
        SendCollisionMessagePair(gameObjectID, collider);
}

// Finishes the jobs, sends the collision messages and then retires systems that have run out.
// Retiring comes last, so it sees what the receivers changed.
void ParticleSystem::EndUpdateAll()
{
    SyncJobs();
    UpdateGlobals& g = Globals();
    // Messages may destroy systems: walk instance IDs, not the list.
    dynamic_array<std::int32_t> messaging(kMemTempAlloc);
    for (ParticleSystem* system : g.active)
        if (system->m_CollisionModule.collisionMessages && system->IsGameObjectActive())
            messaging.push_back(system->GetInstanceID());
    for (std::int32_t id : messaging)
    {
        Object* object = FindObjectByInstanceID(id);
        // The system was destroyed by an earlier receiver.
        if (object == nullptr || object->GetClassID() != ClassID::ParticleSystem)
            continue;
        auto* system = static_cast<ParticleSystem*>(object);
        // Must come before sending, which reads the readable side of the events.
        system->m_Particles.collisionEvents.Flip();
        system->SendCollisionMessages();
    }
    for (std::size_t i = 0; i < g.active.size();)
    {
        ParticleSystem& system = *g.active[i];
        // An empty system that may still emit stays listed. Only one that has stopped emitting and
        // lost its last particle ends here.
        if (system.m_Particles.array_size() == 0 && system.m_State.playing && system.m_State.stopEmitting)
        {
            system.m_State.playing = false;
            system.RemoveFromActiveList();
        }
        else
            ++i;
    }
}
