#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/Scene/Component.h"
#include "Runtime/Particles/ClampVelocityModule.h"
#include "Runtime/Particles/CollisionModule.h"
#include "Runtime/Particles/ColorModules.h"
#include "Runtime/Particles/EmissionModule.h"
#include "Runtime/Particles/ExternalForcesModule.h"
#include "Runtime/Particles/InitialModule.h"
#include "Runtime/Particles/ParticleSystemParticles.h"
#include "Runtime/Particles/ShapeModule.h"
#include "Runtime/Particles/SizeRotationModules.h"
#include "Runtime/Particles/SubModule.h"
#include "Runtime/Particles/UVModule.h"
#include "Runtime/Particles/VelocityModules.h"

#include <cstdint>

class JobScheduler;
class ParticleSystemRenderer;
class Transform;

// The stored settings of a system.
struct ParticleSystemReadOnlyState
{
    float lengthInSec = 5.0f;
    float startDelay = 0.0f;
    float speed = 1.0f;
    std::uint32_t randomSeed = 0;
    bool looping = true;
    bool prewarm = false;
    bool playOnAwake = true;
    // Particles live in the emitter's space (true) or in the world (false).
    bool moveWithTransform = true;

    // A frame steps the system through speed x delta time in steps of at most 0.03 s: a speed far
    // above any effect's (a damaged file, a script) would make every frame take a hundred thousand
    // steps.
    static constexpr float kMaximumSpeed = 1000.0f;

    // Duration into [0.1, 100000] (NaN to 0.1), delay at least 0, speed into [0, kMaximumSpeed]
    // (NaN to 0).
    void CheckConsistency();

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(lengthInSec, "lengthInSec");
        transfer.Transfer(startDelay, "startDelay");
        transfer.Transfer(speed, "speed");
        transfer.Transfer(randomSeed, "randomSeed");
        // Four one-byte flags fill four bytes: no alignment follows.
        transfer.Transfer(looping, "looping");
        transfer.Transfer(prewarm, "prewarm");
        transfer.Transfer(playOnAwake, "playOnAwake");
        transfer.Transfer(moveWithTransform, "moveWithTransform");
    }
};

class ParticleSystem;

// A sub-emitter system as its parent's update sees it for one frame: what its emission would be,
// copied on the main thread so a job needs nothing of the other system.
struct SubEmitterData
{
    EmissionModule emission;
    float startLifetime = 0.0f;
    float startDelay = 0.0f;
    // Its duration, or the largest float when it loops.
    float cycleLength = 0.0f;
    ParticleSystem* system = nullptr;
};

// A sub-emitter birth that a job queued for the main thread.
struct SubEmitterEvent
{
    ParticleSystemEmissionState emissionState;
    Vector3f position;
    Vector3f velocity;
    int kind = 0;
    int slot = 0;
    int count = 0;
    int spread = 0;
    float deltaTime = 0.0f;
    // Within the sub-emitter's cycle.
    float time = 0.0f;
    // Since the trigger.
    float age = 0.0f;
};

// What a system knows at run time and never stores.
struct ParticleSystemState
{
    // Scaled time not yet taken by whole steps.
    float accumulatedDt = 0.0f;
    // Start delay still to wait.
    float delayT = 0.0f;
    // GetAliveReach, taken at each pre-update on the main thread: the update job may not look at
    // the sub-emitters.
    float aliveReach = 0.0f;
    bool playing = false;
    // The next Play starts a fresh cycle.
    bool stopped = true;
    // Time-mode emission is off; a playing system with it set leaves the active list once empty.
    bool stopEmitting = false;
    // Collision raycasts left for this frame, and the first particle the next window raycasts.
    int rayBudget = 0;
    int rayCursor = 0;
    // The update may raycast: it runs on the main thread, or in the frame's collision job group,
    // which the main thread waits for before the frame goes on (the physics scene may change
    // afterwards). A system given no raycast share runs in the other group and casts nothing.
    bool mayRaycast = false;
    bool isSubEmitter = false;
    // The update runs on a worker: sub-emitter births are queued instead of performed.
    bool collectSubEmitterEvents = false;
    // The settings allow closed-form fast-forward and analytic bounds.
    bool supportsProcedural = true;
    // A script changed particles or settings since the last fresh start.
    bool invalidateProcedural = false;
    bool culled = false;
    double cullTime = 0.0;
    int numLoops = 0;
    // The emitter's transform without scale, and its inverse, taken at each pre-update.
    Matrix4x4f localToWorld = Matrix4x4f::identity;
    Matrix4x4f worldToLocal = Matrix4x4f::identity;
    // World velocity of the emitter over the last frame; zero for a local-space system.
    Vector3f emitterVelocity{0.0f, 0.0f, 0.0f};
    Vector3f emitterScale{1.0f, 1.0f, 1.0f};
    // Gravity in simulation space for this frame's steps (taken on the main thread).
    Vector3f gravity{0.0f, 0.0f, 0.0f};
    MinMaxBounds bounds{Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)};
    // The renderer's stretch as the job sees it, taken on the main thread (each pre-update, play and
    // simulate): stretched quads rule out the closed forms and grow the bounds over their tails.
    bool stretched = false;
    float stretchLengthScale = 0.0f;
    float stretchVelocityScale = 0.0f;
    // Largest size of particles scripts emitted or assigned.
    float maxSize = 0.0f;
    // Time within the current cycle.
    float t = 0.0f;
    dynamic_array<EmissionReplayRecord> emissionReplays;
    ParticleSystemEmissionState emissionState;
    // Per frame, from the pre-update to the post-update. On the heap, not the frame allocator: a
    // frame too short for the post-update keeps them until the next.
    dynamic_array<SubEmitterData> subEmitters[3];
    dynamic_array<SubEmitterEvent> subEmitterEvents;
    // The events the queue takes this frame (at most kMaximumSubEmitterEvents); the rest are dropped.
    std::size_t subEmitterEventCapacity = 0;
    // Per frame, from the pre-update to the post-update, for the same reason: the wind zones and
    // the collision planes as the job sees them.
    dynamic_array<WindZoneSnapshot> windZones = dynamic_array<WindZoneSnapshot>(kMemParticles);
    dynamic_array<ParticleCollisionPlane> planes = dynamic_array<ParticleCollisionPlane>(kMemParticles);
};

// What the frame update takes from the rest of the player each time it runs.
struct ParticleFrameInputs
{
    float deltaTime = 0.0f;
    float fixedDeltaTime = 0.02f;
    double currentTime = 0.0;
    // Collision raycasts the current quality level allows all systems together in one frame.
    int raycastBudget = 0;
    // The physics gravity; null without 3D physics.
    bool hasPhysicsGravity = false;
    Vector3f physicsGravity{0.0f, 0.0f, 0.0f};
};
typedef ParticleFrameInputs (*ParticleFrameInputsSource)();

namespace Morvo
{
class GameObject;
}

// What the renderer draws of a range of particles: the tinted colours, the scaled sizes and, once
// the texture sheet module has run, the sheet positions. Indexed like the particles.
struct ParticleDrawData
{
    // Parentheses, not braces: braces would take the label as a one-element list of floats.
    dynamic_array<ColorRGBA8> colors = dynamic_array<ColorRGBA8>(kMemParticles);
    dynamic_array<float> sizes = dynamic_array<float>(kMemParticles);
    // Empty until the texture sheet module first runs.
    dynamic_array<float> sheetFrames = dynamic_array<float>(kMemParticles);
};

// One modular particle system (class 198): the stored settings, sixteen modules, the particles,
// and the play state. Every playing system sits in one process-wide active list that the frame
// update walks, one job per system. Main thread only, except the system's own update job.
class ParticleSystem : public Component
{
public:
    ParticleSystem(MemoryLabel label, ObjectCreationMode mode);
    ~ParticleSystem() override;

    void AwakeAfterLoad(int awakeMode) override;
    // A system added to a game object brings its renderer (EnsureRenderer).
    void ResetFromContext() override { EnsureRenderer(); }
    // Adds a particle renderer when the game object has none, its first material cleared; a refused
    // addition is logged with the addition's own message.
    void EnsureRenderer();
    void Deactivate(int deactivateMode) override;
    int GetClassIDVirtual() const override { return ClassID::ParticleSystem; }

    static constexpr int kClassID = ClassID::ParticleSystem;
    static constexpr std::size_t kMaximumSubEmitterEvents = 1024;
    static const char* GetPPtrTypeString() { return "PPtr<ParticleSystem>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // Play state. Each waits for the frame's particle jobs first, as every script access does.
    void Play(bool allowPrewarm = true);
    // Emission stops; the system keeps updating until its particles are gone.
    void Stop();
    void Pause();
    void Clear(bool updateBounds = true);
    // Advances by t at once (fixed steps); with restart from a fresh cycle, fast-forwarded when
    // the settings allow. The system is paused afterwards. A negative or NaN t counts as 0.
    void Simulate(float t, bool restart);
    bool IsAlive();
    bool IsPlaying() const { return m_State.playing; }
    bool IsStopped() const { return !m_State.playing && m_State.stopped; }
    bool IsPaused() const { return !m_State.playing && !m_State.stopped; }
    // count particles now, at the current time and not advanced; own time-mode emission stays off
    // until a fresh Play.
    void Emit(int count);
    // One particle from a script record; a lifetime at or below 0 adds nothing.
    void EmitParticle(const ParticleSystemParticle& record);
    // Script access to the particles (see ParticleScriptAccess.h).
    int GetParticles(ParticleSystemParticle* records, int capacity);
    int SetParticles(ParticleSystemParticle* records, int arrayLength, int count);

    // Script properties that do more than store a field.
    int GetParticleCount();
    void SetMaxParticles(int count);
    void SetEmissionRate(float rate);
    void SetEnableEmission(bool enabled);
    void SetStartSpeed(float speed);
    void SetStartLifetime(float lifetime);
    void SetStartSize(float size);
    void SetStartRotation(float rotation);
    void SetGravityModifier(float modifier);
    // Into [0, duration]; NaN to 0.
    void SetTime(float t);
    // The start colour's upper colour, as scripts see it (bytes / 255) and set it (clamped).
    ColorRGBA GetStartColor();
    void SetStartColor(const ColorRGBA& color);
    // 0 local, 1 world: the negation of moveWithTransform.
    int GetSimulationSpace();
    void SetSimulationSpace(int space);
    // Read the completed half of the collision events without waiting for the jobs: the running
    // update writes only the other half.
    int GetSafeCollisionEventSize() const;
    int GetCollisionEvents(std::int32_t gameObjectInstanceID, ScriptParticleCollisionEvent* records, int capacity) const;

    ParticleSystemReadOnlyState& GetReadOnlyState() { return m_ReadOnly; }
    ParticleSystemState& GetState() { return m_State; }
    const ParticleSystemState& GetState() const { return m_State; }
    ParticleSystemParticles& GetParticleStorage() { return m_Particles; }
    ParticleSystemParticles& GetPendingParticles() { return m_PendingParticles; }
    // Switches the axis-of-rotation arrays on in both storages (axes start as (0, 1, 0)).
    void EnsureAxisOfRotation();
    InitialModule& GetInitialModule() { return m_InitialModule; }
    EmissionModule& GetEmissionModule() { return m_EmissionModule; }
    ShapeModule& GetShapeModule() { return m_ShapeModule; }
    SizeModule& GetSizeModule() { return m_SizeModule; }
    RotationModule& GetRotationModule() { return m_RotationModule; }
    ColorModule& GetColorModule() { return m_ColorModule; }
    UVModule& GetUVModule() { return m_UVModule; }
    VelocityModule& GetVelocityModule() { return m_VelocityModule; }
    ForceModule& GetForceModule() { return m_ForceModule; }
    ClampVelocityModule& GetClampVelocityModule() { return m_ClampVelocityModule; }
    SizeBySpeedModule& GetSizeBySpeedModule() { return m_SizeBySpeedModule; }
    RotationBySpeedModule& GetRotationBySpeedModule() { return m_RotationBySpeedModule; }
    ColorBySpeedModule& GetColorBySpeedModule() { return m_ColorBySpeedModule; }
    ExternalForcesModule& GetExternalForcesModule() { return m_ExternalForcesModule; }
    CollisionModule& GetCollisionModule() { return m_CollisionModule; }
    SubModule& GetSubModule() { return m_SubModule; }
    int GetRaycastBudget() const { return m_RaycastBudget; }
    bool IsInActiveList() const { return m_ActiveIndex >= 0; }
    // Closed-form fast-forward and analytic bounds are allowed now.
    bool CanUseProcedural() const;
    // Recomputes supportsProcedural from the settings and modules.
    void UpdateSupportsProcedural();

    // The frame update (ParticleSystemUpdate.cpp). Begin: pre-updates, then one job per active
    // system; the collision group is finished before it returns. End: the jobs finished, the
    // post-updates, collision messages, and finished systems leave the list.
    static void BeginUpdateAll();
    static void EndUpdateAll();
    // Waits for the frame's jobs and runs the post-updates; a no-op when none run.
    static void SyncJobs();
    // The scheduler the jobs go to; null (default) takes the process-wide one, and without that
    // the jobs run on the calling thread.
    static void SetJobScheduler(JobScheduler* scheduler);
    // Where the update takes delta time, fixed delta time, clock, raycast budget and gravity;
    // null (default) reads the time manager, the quality settings and no gravity.
    static void SetFrameInputsSource(ParticleFrameInputsSource source);
    static ParticleFrameInputs GetFrameInputs();
    // The default source: the time manager's times and the current quality level's budget.
    static ParticleFrameInputs ReadPlayerFrameInputs();
    // The systems the frame update walks.
    static int GetActiveCount();
    static ParticleSystem* GetActive(int index);

    // The steps of the frame update, public for the synchronous paths and for tests.
    void PreUpdate(float deltaTime, bool fixedSteps);
    void Update(float deltaTime, bool fixedSteps, bool fastForward, int raycastBudget);
    void PostUpdate();
    void UpdateBounds();

    // Culling, told by the renderer. Invisible: a system whose renderer is in the render scene and
    // whose settings allow the closed forms stops updating and drops its particles. Visible again:
    // it is fast-forwarded over the time it was away and plays on.
    void RendererBecameInvisible();
    void RendererBecameVisible();
    bool IsCulled() const { return m_State.culled; }
    // The state's bounds as the renderer keeps them: in the game object's space without scale.
    AABB GetBoundsInRendererSpace() const;

    // Fills the draw data of particles [start, end) (the arrays grown to the storage's size): the
    // stored colours and sizes, changed by the colour, size and texture sheet modules.
    void PrepareRenderData(ParticleDrawData& data, std::size_t start, std::size_t end);
    // The texture sheet's tiles while its module is enabled, else 1 × 1.
    void GetUVModuleTiles(int& x, int& y) const;

    // The shape's mesh changed or is going away: the cache is rebuilt or dropped once the frame's
    // jobs, which read it, are finished.
    void OnShapeMeshModified();
    void OnShapeMeshDeleted();
    // Registers the mesh messages.
    static void InitializeClass();

private:
    friend struct ParticleSystemUpdater;
    friend class CollisionModule;
    friend class SubModule;

    Transform* GetTransform() const;
    // The renderer on the game object, or null.
    ParticleSystemRenderer* GetRenderer() const;
    // Copies the renderer's stretch into the state (main thread).
    void TakeRendererSettings();
    void Cull();
    // The box over the particles' finite positions (and their stretched tails), and the closed
    // form's box; UpdateBounds picks one and adds the size margin.
    MinMaxBounds ComputeParticleBounds() const;
    MinMaxBounds ComputeProceduralBounds() const;

    bool IsGameObjectActive() const;
    // Takes the transform (without scale) and the lossy scale into the state.
    void TakeTransform();
    void AddToActiveList();
    void RemoveFromActiveList();
    void ClearStorages();
    void MergePendingParticles();
    // The simulated duration that warms the system up to time t; false when nothing can be
    // alive or the numbers lose precision (reported).
    bool ComputePrewarmWindow(float t, float& duration);
    float GetMaxLifetime() const;
    // How long a particle of this system and of the sub-emitters it starts can be alive: what a
    // warm-up has to simulate.
    float GetAliveReach() const;
    void UpdateSync(float deltaTime, bool fixedSteps, bool fastForward);
    // The longest life left to a particle held now (both storages) that steps of this length
    // count down; a life they never count down (infinite, NaN, or so long that a step rounds
    // away) sets neverEnding instead: no amount of stepping outlives it.
    float GetLongestRemainingLife(float step, bool& neverEnding) const;
    // The time after which nothing alive now, born from now on, or started by either through
    // sub-emitters is alive any more, but for never-ending particles: delay (start delay still to
    // wait) + the longest life left + the alive reach + a step.
    double GetSettleReach(double delay) const;
    double GetSettleReach(double delay, float aliveReach, float step, bool& neverEnding) const;
    // Takes from t the whole cycles a looping system may skip beyond GetSettleReach(delay) + a
    // cycle, and answers how many; t stays as it is otherwise (not looping, short, not finite).
    double DropWholeCycles(double& t, double delay) const;
    double DropCyclesBeyond(double& t, double reach) const;
    // An update's long time after the start delay, stepped in steps of this length: a looping
    // system skips whole cycles, a one-shot system whose cycle and particles run out within it is
    // ended at once. Never-ending particles do not hold either back: the time skipped passes them
    // by (a one-shot system holding them steps until all else has settled and keeps them).
    void SkipSettledTime(float step);

    // The fixed-step loop and what it calls.
    void StepLoop(float step, bool fastForward);
    void EmitParticles(float t, float deltaTime, std::uint32_t spread, std::uint32_t count, int stepsLeft);
    void StartParticles(ParticleSystemParticles& p, const ParticleSystemEmissionState& emissionState,
                        const Vector3f& emitterVelocity, const Matrix4x4f& emissionMatrix, std::size_t start,
                        float deltaTime, float t, std::uint32_t spread, int stepsLeft);
    void UpdateModulesRange(ParticleSystemParticles& p, std::size_t from, std::size_t to, float deltaTime);
    void Integrate(ParticleSystemParticles& p, std::size_t from, float deltaTime);
    // Fires the death sub-emitters, then moves the last of count particles over i; the caller
    // resizes once.
    void KillParticle(ParticleSystemParticles& p, std::size_t i, std::size_t& count);

    // Sub-emitters.
    // The birth or collision trigger of particle i: the sub-emitter's emission for the interval
    // from t to min(t + dt, cycleLength), continuing es, queued or emitted as a death is.
    void TriggerSubEmitter(ParticleSystemEmissionState& es, const SubEmitterData& data, const ParticleSystemParticles& p,
                           std::size_t i, int kind, int slot, float t, float deltaTime, float cycleLength);
    // Fills this frame's sub-emitter data and flags the sub-emitters; answers the slots in use.
    int SetupSubEmitters();
    void FreeFrameBuffers();
    // An upper bound of the particle-steps of a frame, for sizing the event queue.
    std::size_t EstimateEmissionCount(float deltaTime, bool fixedSteps);
    void QueueOrEmit(const SubEmitterData& data, SubEmitterEvent& event);
    // Births of one event in the sub-emitter system, into its pending or its main storage.
    static void SubEmitterEmit(ParticleSystem& system, const SubEmitterEvent& event, bool toPending);
    void ProcessSubEmitterEvents();
    void ActivateAsSubEmitter();
    // The longest life the sub-emitters reachable from this system add after x seconds; a system
    // already on the path is not walked again.
    float SubEmitterChainLifetime(float x) const;
    // x plus the longest lives of every system reachable through sub-emitters, each once: no chain
    // reaches further.
    float SubEmitterReachBound(float x) const;
    void RecordEmissionReplay(float t, float deltaTime, std::uint32_t spread, std::uint32_t count);
    void BuildFastForwardParticles();
    Matrix4x4f GetEmissionMatrix() const;
    ParticleModuleFrame GetModuleFrame() const;
    void SendCollisionMessages();

    ParticleSystemParticles m_Particles;
    ParticleSystemParticles m_PendingParticles;
    ParticleSystemReadOnlyState m_ReadOnly;
    ParticleSystemState m_State;
    InitialModule m_InitialModule;
    ShapeModule m_ShapeModule;
    EmissionModule m_EmissionModule;
    SizeModule m_SizeModule;
    RotationModule m_RotationModule;
    ColorModule m_ColorModule;
    UVModule m_UVModule;
    VelocityModule m_VelocityModule;
    ForceModule m_ForceModule;
    ExternalForcesModule m_ExternalForcesModule;
    ClampVelocityModule m_ClampVelocityModule;
    SizeBySpeedModule m_SizeBySpeedModule;
    RotationBySpeedModule m_RotationBySpeedModule;
    ColorBySpeedModule m_ColorBySpeedModule;
    CollisionModule m_CollisionModule;
    SubModule m_SubModule;

    // Delta time handed to this system's update job.
    float m_JobDeltaTime = 1.0f;
    // The raycast share: the collision quality last seen, frames between shares, frames left
    // until the next, and this frame's budget.
    int m_CollisionQualitySeen = 0;
    int m_RaycastInterval = 0;
    int m_RaycastCountdown = 0;
    int m_RaycastBudget = 0;
    int m_ActiveIndex = -1;
};

Object* ProduceParticleSystem(MemoryLabel label, ObjectCreationMode mode);

namespace Particles
{
// The implementation of class 198.
void SupplyClassImplementations();
// The player's frame cells: the update after the scripts' Update, the sync after LateUpdate, both
// in a row after a level load (chained before the hook that was there).
void InstallPlayerLoop();
} // namespace Particles
