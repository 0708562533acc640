// MorvoEngine.ParticleSystem: playback, the settings scripts change most, immediate emission,
// simulation to a time, bulk access to the live particles and the recorded collision events.
// Every call but the collision-event reads waits for the frame's particle jobs first, so a script
// never sees a system half updated; the event reads take only the buffer no job writes.
// MorvoEngine.ParticleSystemRenderer: the renderer's draw settings and its first mesh. The jobs
// never read the renderer, so these calls do not wait for them.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/GraphicsLookups.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"

#include <algorithm>
#include <cstdint>

namespace
{
// Self resolved, the jobs finished, then self resolved again: finishing the jobs runs the frame's
// post-updates, after which the system may be gone.
ParticleSystem& SyncedParticleSystem(MonoObject* self)
{
    // The result is dropped on purpose. This first resolve makes a missing system raise before the
    // call spends time waiting for the jobs.
    ResolveSelf<ParticleSystem>(self);
    ParticleSystem::SyncJobs();
    // Resolved anew from the managed object: a reference kept from before SyncJobs could point to
    // a system that the post-updates destroyed. In that case this second resolve raises.
    return ResolveSelf<ParticleSystem>(self);
}

// Gives the settings struct for direct reads and writes, with the jobs already finished. Callers
// use the reference within a single statement; keeping it longer would risk touching it once jobs
// are running again.
ParticleSystemReadOnlyState& ParticleSystemSettings(MonoObject* self)
{
    return SyncedParticleSystem(self).GetReadOnlyState();
}

// The elements of a managed array of records; a null array raises before any element is touched.
template <typename Record>
Record* ManagedRecordsOf(MonoArray* array, int& length)
{
    RaiseIfNullArgument(array);
    // Managed lengths fit an int; anything larger would be no array this runtime makes.
    length = static_cast<int>(std::min<std::uint32_t>(ManagedArrayLength(array), 0x7fffffffu));
    // Points at the elements inside the managed array, so what is written through it shows up in
    // the script's own array. An empty array gives null with length 0, because there is no first
    // element to address.
    return length > 0 ? static_cast<Record*>(ManagedArrayElementAddress(array, 0, sizeof(Record))) : nullptr;
}

// Turns the collider ID stored in a collision event into an object for the script. It has no
// particle system to resolve and so does not wait for the jobs. ID 0 stands for no collider and
// gives null without a lookup.
MonoObject* ParticleSystem_InstanceIDToCollider(int instanceID)
{
    return instanceID != 0 ? WrapperForInstanceID(instanceID) : nullptr;
}

// A plain settings field: the setter stores the delay as given, with no range check at this level.
float ParticleSystem_get_startDelay(MonoObject* self) { return ParticleSystemSettings(self).startDelay; }
void ParticleSystem_set_startDelay(MonoObject* self, float delay) { ParticleSystemSettings(self).startDelay = delay; }
// The three play-state queries go through the full sync, since finishing the jobs runs
// post-updates and the answer should describe the system after them.
ManagedBool ParticleSystem_get_isPlaying(MonoObject* self)
{
    return ToManagedBool(SyncedParticleSystem(self).IsPlaying());
}
ManagedBool ParticleSystem_get_isStopped(MonoObject* self)
{
    return ToManagedBool(SyncedParticleSystem(self).IsStopped());
}
ManagedBool ParticleSystem_get_isPaused(MonoObject* self)
{
    return ToManagedBool(SyncedParticleSystem(self).IsPaused());
}
// Looping lives in the settings struct, so both directions touch the field directly and convert
// between the managed and the native boolean.
ManagedBool ParticleSystem_get_loop(MonoObject* self) { return ToManagedBool(ParticleSystemSettings(self).looping); }
void ParticleSystem_set_loop(MonoObject* self, ManagedBool loop)
{
    ParticleSystemSettings(self).looping = FromManagedBool(loop);
}
ManagedBool ParticleSystem_get_playOnAwake(MonoObject* self)
{
    return ToManagedBool(ParticleSystemSettings(self).playOnAwake);
}
// Changes the stored setting only; this call neither starts nor stops the system.
void ParticleSystem_set_playOnAwake(MonoObject* self, ManagedBool play)
{
    ParticleSystemSettings(self).playOnAwake = FromManagedBool(play);
}
// The playback position belongs to the running state and not to the settings. It is read as a
// field but written through SetTime, so the system itself carries out the jump.
float ParticleSystem_get_time(MonoObject* self) { return SyncedParticleSystem(self).GetState().t; }
void ParticleSystem_set_time(MonoObject* self, float t) { SyncedParticleSystem(self).SetTime(t); }
// The length has a getter but no setter in the table, so scripts can read it and not change it.
float ParticleSystem_get_duration(MonoObject* self) { return ParticleSystemSettings(self).lengthInSec; }
float ParticleSystem_get_playbackSpeed(MonoObject* self) { return ParticleSystemSettings(self).speed; }
// The factor is stored unchecked, so zero and negative values reach the settings as they are.
void ParticleSystem_set_playbackSpeed(MonoObject* self, float speed) { ParticleSystemSettings(self).speed = speed; }
// Needs the finished jobs, as a simulation step can add or remove particles while it runs.
int ParticleSystem_get_particleCount(MonoObject* self) { return SyncedParticleSystem(self).GetParticleCount(); }

// Lets a script size its array before it calls GetCollisionEvents. Like that call it resolves self
// without a sync, so the two can be used together without waiting on the frame's jobs.
int ParticleSystem_get_safeCollisionEventSize(MonoObject* self)
{
    return ResolveSelf<ParticleSystem>(self).GetSafeCollisionEventSize();
}

// The read goes to the emission module, but the write below goes through the system's own setter.
// This split repeats for the other module values: scripts read from the module and write through
// the ParticleSystem.
ManagedBool ParticleSystem_get_enableEmission(MonoObject* self)
{
    return ToManagedBool(SyncedParticleSystem(self).GetEmissionModule().GetEnabled());
}
void ParticleSystem_set_enableEmission(MonoObject* self, ManagedBool enabled)
{
    SyncedParticleSystem(self).SetEnableEmission(FromManagedBool(enabled));
}
// The rate is stored as a curve, and scripts see its scalar. The curve is not evaluated at the
// current playback time, so the number alone does not tell how a rate that varies over time
// behaves.
float ParticleSystem_get_emissionRate(MonoObject* self)
{
    return SyncedParticleSystem(self).GetEmissionModule().GetRate().GetScalar();
}
void ParticleSystem_set_emissionRate(MonoObject* self, float rate) { SyncedParticleSystem(self).SetEmissionRate(rate); }

// Generates the getter and setter of one start value by pasting names.
// INITIAL_CURVE_PROPERTY(startSize, StartSize) defines ParticleSystem_get_startSize, which reads
// GetInitialModule().GetStartSize().GetScalar(), and ParticleSystem_set_startSize, which calls
// SetStartSize on the system.
#define INITIAL_CURVE_PROPERTY(name, Curve)                                                               \
    float ParticleSystem_get_##name(MonoObject* self)                                                     \
    {                                                                                                     \
        return SyncedParticleSystem(self).GetInitialModule().Get##Curve().GetScalar();                              \
    }                                                                                                     \
    void ParticleSystem_set_##name(MonoObject* self, float value) { SyncedParticleSystem(self).Set##Curve(value); }
// The first argument must be spelled as in the binding table, which names the generated functions;
// the second must match both a Get on the initial module and a Set on the system. A text search
// for a full function name finds the table row but not a definition, because the names exist only
// after expansion.
INITIAL_CURVE_PROPERTY(startSpeed, StartSpeed)
INITIAL_CURVE_PROPERTY(startSize, StartSize)
INITIAL_CURVE_PROPERTY(startRotation, StartRotation)
INITIAL_CURVE_PROPERTY(startLifetime, StartLifetime)
#undef INITIAL_CURVE_PROPERTY

void ParticleSystem_INTERNAL_get_startColor(MonoObject* self, ColorRGBA* color)
{
    *color = SyncedParticleSystem(self).GetStartColor();
}
// The colour comes by pointer as a struct argument, and is read only after the sync has succeeded.
void ParticleSystem_INTERNAL_set_startColor(MonoObject* self, const ColorRGBA* color)
{
    SyncedParticleSystem(self).SetStartColor(*color);
}

// Read from the initial module, where the start values live too, but as a plain number without a
// GetScalar step.
float ParticleSystem_get_gravityModifier(MonoObject* self)
{
    return SyncedParticleSystem(self).GetInitialModule().GetGravityModifier();
}
void ParticleSystem_set_gravityModifier(MonoObject* self, float modifier)
{
    SyncedParticleSystem(self).SetGravityModifier(modifier);
}
// The limit on live particles, not their present number, which get_particleCount gives.
int ParticleSystem_get_maxParticles(MonoObject* self)
{
    return SyncedParticleSystem(self).GetInitialModule().GetMaxNumParticles();
}
// A negative count is stored as 0 (see SetMaxParticles).
void ParticleSystem_set_maxParticles(MonoObject* self, int count) { SyncedParticleSystem(self).SetMaxParticles(count); }
// The space crosses as a bare int in both directions; nothing here checks that the value is one
// the system knows.
int ParticleSystem_get_simulationSpace(MonoObject* self) { return SyncedParticleSystem(self).GetSimulationSpace(); }
void ParticleSystem_set_simulationSpace(MonoObject* self, int space)
{
    SyncedParticleSystem(self).SetSimulationSpace(space);
}
// Unsigned on both sides, so a seed above 0x7fffffff survives the round trip without turning
// negative.
std::uint32_t ParticleSystem_get_randomSeed(MonoObject* self) { return ParticleSystemSettings(self).randomSeed; }
void ParticleSystem_set_randomSeed(MonoObject* self, std::uint32_t seed)
{
    // Only the stored seed changes; this call does not restart the system or touch the particles
    // that are already alive.
    ParticleSystemSettings(self).randomSeed = seed;
}

// Replaces particles from a script's array. The array's length and the count the script asks for
// are separate arguments and both are passed on: with an array of 100 and a size of 30,
// SetParticles receives length 100 and size 30. It needs both to keep a too large size within the
// array.
void ParticleSystem_SetParticles(MonoObject* self, MonoArray* particles, int size)
{
    // The jobs are finished before the array is looked at, so a null array raises only after the
    // sync, and no job still works on the particles when the records are handed over.
    ParticleSystem& system = SyncedParticleSystem(self);
    int length = 0;
    ParticleSystemParticle* records = ManagedRecordsOf<ParticleSystemParticle>(particles, length);
    system.SetParticles(records, length, size);
}

// Fills an array the script provides instead of making a new one, so a script can reuse one buffer
// each frame. The return value is the system's count, and the script needs it because elements
// past that count are not part of the answer.
int ParticleSystem_GetParticles(MonoObject* self, MonoArray* particles)
{
    ParticleSystem& system = SyncedParticleSystem(self);
    int length = 0;
    // An empty array reaches the system as a null pointer with length 0.
    ParticleSystemParticle* records = ManagedRecordsOf<ParticleSystemParticle>(particles, length);
    return system.GetParticles(records, length);
}

// Copies the events recorded for one game object into the script's array and returns the system's
// count. It skips SyncedParticleSystem on purpose, as the buffer it reads is not written by the
// jobs; adding a sync would make each collision callback wait.
int ParticleSystem_GetCollisionEvents(MonoObject* self, MonoObject* go, MonoArray* collisionEvents)
{
    // Both objects are resolved before the array is checked, the game object first. That order
    // decides which error a script sees when several arguments are bad.
    const Morvo::GameObject& gameObject = ResolveSelf<Morvo::GameObject>(go);
    const ParticleSystem& system = ResolveSelf<ParticleSystem>(self);
    int length = 0;
    ScriptParticleCollisionEvent* records = ManagedRecordsOf<ScriptParticleCollisionEvent>(collisionEvents, length);
    // Events are selected by the game object's instance ID, so no pointer to the object has to be
    // stored with them.
    return system.GetCollisionEvents(gameObject.GetInstanceID(), records, length);
}

// Steps the system on the calling thread's request. The sync matters here in particular:
// simulating while the frame's jobs still update the same particles would have two writers.
void ParticleSystem_Internal_Simulate(MonoObject* self, float t, ManagedBool restart)
{
    SyncedParticleSystem(self).Simulate(t, FromManagedBool(restart));
}
// The playback controls take no options from the script; where the native call has a flag, as Play
// and Clear do, it is fixed to true here.
void ParticleSystem_Internal_Play(MonoObject* self) { SyncedParticleSystem(self).Play(true); }
void ParticleSystem_Internal_Stop(MonoObject* self) { SyncedParticleSystem(self).Stop(); }
void ParticleSystem_Internal_Pause(MonoObject* self) { SyncedParticleSystem(self).Pause(); }
void ParticleSystem_Internal_Clear(MonoObject* self) { SyncedParticleSystem(self).Clear(true); }
// A separate question from isPlaying: it is put to the system's IsAlive after the jobs have
// finished, so particles they removed no longer count.
ManagedBool ParticleSystem_Internal_IsAlive(MonoObject* self)
{
    return ToManagedBool(SyncedParticleSystem(self).IsAlive());
}
// Emits a number of particles with the system's own start values, while Internal_Emit below takes
// one fully described particle.
void ParticleSystem_INTERNAL_CALL_Emit(MonoObject* self, int count) { SyncedParticleSystem(self).Emit(count); }

// Emits one particle described by the script. The record is the caller's own, passed by reference,
// so the change to it is visible afterwards: a lifetime of 8 with a start lifetime of 5 comes back
// as 5, and a lifetime of 3 stays 3.
void ParticleSystem_Internal_Emit(MonoObject* self, ParticleSystemParticle* particle)
{
    // The sync comes before the record is changed, so a missing system raises and leaves the
    // caller's particle as it was.
    ParticleSystem& system = SyncedParticleSystem(self);
    // The caller's record comes back with its lifetime cut to the start lifetime, as SetParticles
    // leaves the records it was given.
    particle->lifetime = std::min(particle->lifetime, particle->startLifetime);
    system.EmitParticle(*particle);
}

// Gives the renderer's settings struct for direct access. It resolves self once and without a
// sync, in contrast to ParticleSystemSettings; a setting that the particle jobs start to read
// would have to move to the synced path.
ParticleRendererSettings& RendererSettings(MonoObject* self)
{
    return ResolveSelf<ParticleSystemRenderer>(self).GetSettings();
}

// The mode is handed over as a plain int, and the setter stores it without checking that it names
// a known mode.
int ParticleSystemRenderer_get_renderMode(MonoObject* self) { return RendererSettings(self).renderMode; }
void ParticleSystemRenderer_set_renderMode(MonoObject* self, int mode) { RendererSettings(self).renderMode = mode; }
// The stretching scales below are simple fields: the setters store the number as it comes and do
// not call Clamp, which the size limit does.
float ParticleSystemRenderer_get_lengthScale(MonoObject* self) { return RendererSettings(self).lengthScale; }
void ParticleSystemRenderer_set_lengthScale(MonoObject* self, float scale) { RendererSettings(self).lengthScale = scale; }
float ParticleSystemRenderer_get_velocityScale(MonoObject* self) { return RendererSettings(self).velocityScale; }
void ParticleSystemRenderer_set_velocityScale(MonoObject* self, float scale)
{
    RendererSettings(self).velocityScale = scale;
}
float ParticleSystemRenderer_get_cameraVelocityScale(MonoObject* self)
{
    return RendererSettings(self).cameraVelocityScale;
}
void ParticleSystemRenderer_set_cameraVelocityScale(MonoObject* self, float scale)
{
    RendererSettings(self).cameraVelocityScale = scale;
}
float ParticleSystemRenderer_get_maxParticleSize(MonoObject* self) { return RendererSettings(self).maxParticleSize; }
// The size goes through the clamp a loaded renderer gets (below 0 and NaN become 0), so the script
// reads back the size the draws use.
void ParticleSystemRenderer_set_maxParticleSize(MonoObject* self, float size)
{
    // One reference serves the store and the clamp, so both act on the same settings. The store
    // has to come first, because Clamp corrects what is already in the struct.
    ParticleRendererSettings& settings = RendererSettings(self);
    settings.maxParticleSize = size;
    settings.Clamp();
}

// Only a mesh is answered: a reference read from a file may name an object of any class.
MonoObject* ParticleSystemRenderer_get_mesh(MonoObject* self)
{
    // Slot 0 is the mesh scripts see; a renderer with more meshes keeps the others out of reach of
    // this property. The stored reference is turned into an ID and looked up as a mesh, and a
    // failed lookup gives the script null instead of a wrapper.
    Mesh* mesh = InstanceIDToMesh(ResolveSelf<ParticleSystemRenderer>(self).GetMesh(0).GetInstanceID());
    return mesh != nullptr ? WrapperForObject(mesh) : nullptr;
}
// The reference is stored by instance ID without loading the mesh; the mesh slots are rebuilt at
// once, so a mesh that is gone leaves the slots empty.
void ParticleSystemRenderer_set_mesh(MonoObject* self, MonoObject* mesh)
{
    // Writes slot 0, the same slot that the getter reads.
    ResolveSelf<ParticleSystemRenderer>(self).SetMesh(0, PPtr<Mesh>(ManagedObjectToInstanceID(mesh)));
}
} // namespace

// The rows for the four start values name functions made by INITIAL_CURVE_PROPERTY, so they must
// follow its naming pattern. The colour uses the INTERNAL_ form because it travels by pointer. No
// row is marked AnyThread.
#define PARTICLE_SYSTEM_CALLS(CALL)                                                                          \
    CALL("MorvoEngine.ParticleSystem::InstanceIDToCollider", ParticleSystem_InstanceIDToCollider)           \
    CALL("MorvoEngine.ParticleSystem::get_startDelay", ParticleSystem_get_startDelay)                       \
    CALL("MorvoEngine.ParticleSystem::set_startDelay", ParticleSystem_set_startDelay)                       \
    CALL("MorvoEngine.ParticleSystem::get_isPlaying", ParticleSystem_get_isPlaying)                         \
    CALL("MorvoEngine.ParticleSystem::get_isStopped", ParticleSystem_get_isStopped)                         \
    CALL("MorvoEngine.ParticleSystem::get_isPaused", ParticleSystem_get_isPaused)                           \
    CALL("MorvoEngine.ParticleSystem::get_loop", ParticleSystem_get_loop)                                   \
    CALL("MorvoEngine.ParticleSystem::set_loop", ParticleSystem_set_loop)                                   \
    CALL("MorvoEngine.ParticleSystem::get_playOnAwake", ParticleSystem_get_playOnAwake)                     \
    CALL("MorvoEngine.ParticleSystem::set_playOnAwake", ParticleSystem_set_playOnAwake)                     \
    CALL("MorvoEngine.ParticleSystem::get_time", ParticleSystem_get_time)                                   \
    CALL("MorvoEngine.ParticleSystem::set_time", ParticleSystem_set_time)                                   \
    CALL("MorvoEngine.ParticleSystem::get_duration", ParticleSystem_get_duration)                           \
    CALL("MorvoEngine.ParticleSystem::get_playbackSpeed", ParticleSystem_get_playbackSpeed)                 \
    CALL("MorvoEngine.ParticleSystem::set_playbackSpeed", ParticleSystem_set_playbackSpeed)                 \
    CALL("MorvoEngine.ParticleSystem::get_particleCount", ParticleSystem_get_particleCount)                 \
    CALL("MorvoEngine.ParticleSystem::get_safeCollisionEventSize", ParticleSystem_get_safeCollisionEventSize) \
    CALL("MorvoEngine.ParticleSystem::get_enableEmission", ParticleSystem_get_enableEmission)               \
    CALL("MorvoEngine.ParticleSystem::set_enableEmission", ParticleSystem_set_enableEmission)               \
    CALL("MorvoEngine.ParticleSystem::get_emissionRate", ParticleSystem_get_emissionRate)                   \
    CALL("MorvoEngine.ParticleSystem::set_emissionRate", ParticleSystem_set_emissionRate)                   \
    CALL("MorvoEngine.ParticleSystem::get_startSpeed", ParticleSystem_get_startSpeed)                       \
    CALL("MorvoEngine.ParticleSystem::set_startSpeed", ParticleSystem_set_startSpeed)                       \
    CALL("MorvoEngine.ParticleSystem::get_startSize", ParticleSystem_get_startSize)                         \
    CALL("MorvoEngine.ParticleSystem::set_startSize", ParticleSystem_set_startSize)                         \
    CALL("MorvoEngine.ParticleSystem::INTERNAL_get_startColor", ParticleSystem_INTERNAL_get_startColor)     \
    CALL("MorvoEngine.ParticleSystem::INTERNAL_set_startColor", ParticleSystem_INTERNAL_set_startColor)     \
    CALL("MorvoEngine.ParticleSystem::get_startRotation", ParticleSystem_get_startRotation)                 \
    CALL("MorvoEngine.ParticleSystem::set_startRotation", ParticleSystem_set_startRotation)                 \
    CALL("MorvoEngine.ParticleSystem::get_startLifetime", ParticleSystem_get_startLifetime)                 \
    CALL("MorvoEngine.ParticleSystem::set_startLifetime", ParticleSystem_set_startLifetime)                 \
    CALL("MorvoEngine.ParticleSystem::get_gravityModifier", ParticleSystem_get_gravityModifier)             \
    CALL("MorvoEngine.ParticleSystem::set_gravityModifier", ParticleSystem_set_gravityModifier)             \
    CALL("MorvoEngine.ParticleSystem::get_maxParticles", ParticleSystem_get_maxParticles)                   \
    CALL("MorvoEngine.ParticleSystem::set_maxParticles", ParticleSystem_set_maxParticles)                   \
    CALL("MorvoEngine.ParticleSystem::get_simulationSpace", ParticleSystem_get_simulationSpace)             \
    CALL("MorvoEngine.ParticleSystem::set_simulationSpace", ParticleSystem_set_simulationSpace)             \
    CALL("MorvoEngine.ParticleSystem::get_randomSeed", ParticleSystem_get_randomSeed)                       \
    CALL("MorvoEngine.ParticleSystem::set_randomSeed", ParticleSystem_set_randomSeed)                       \
    CALL("MorvoEngine.ParticleSystem::SetParticles", ParticleSystem_SetParticles)                           \
    CALL("MorvoEngine.ParticleSystem::GetParticles", ParticleSystem_GetParticles)                           \
    CALL("MorvoEngine.ParticleSystem::GetCollisionEvents", ParticleSystem_GetCollisionEvents)               \
    CALL("MorvoEngine.ParticleSystem::Internal_Simulate", ParticleSystem_Internal_Simulate)                 \
    CALL("MorvoEngine.ParticleSystem::Internal_Play", ParticleSystem_Internal_Play)                         \
    CALL("MorvoEngine.ParticleSystem::Internal_Stop", ParticleSystem_Internal_Stop)                         \
    CALL("MorvoEngine.ParticleSystem::Internal_Pause", ParticleSystem_Internal_Pause)                       \
    CALL("MorvoEngine.ParticleSystem::Internal_Clear", ParticleSystem_Internal_Clear)                       \
    CALL("MorvoEngine.ParticleSystem::Internal_IsAlive", ParticleSystem_Internal_IsAlive)                   \
    CALL("MorvoEngine.ParticleSystem::INTERNAL_CALL_Emit", ParticleSystem_INTERNAL_CALL_Emit)               \
    CALL("MorvoEngine.ParticleSystem::Internal_Emit", ParticleSystem_Internal_Emit)

// System and renderer get a table each, since they are separate managed classes; the system's
// calls wait for jobs, apart from the collision and collider lookups, and the renderer's do not.
MORVO_DEFINE_BINDING_TABLE(g_ParticleSystemBindings, PARTICLE_SYSTEM_CALLS)

#define PARTICLE_SYSTEM_RENDERER_CALLS(CALL)                                                                       \
    CALL("MorvoEngine.ParticleSystemRenderer::get_renderMode", ParticleSystemRenderer_get_renderMode)             \
    CALL("MorvoEngine.ParticleSystemRenderer::set_renderMode", ParticleSystemRenderer_set_renderMode)             \
    CALL("MorvoEngine.ParticleSystemRenderer::get_lengthScale", ParticleSystemRenderer_get_lengthScale)           \
    CALL("MorvoEngine.ParticleSystemRenderer::set_lengthScale", ParticleSystemRenderer_set_lengthScale)           \
    CALL("MorvoEngine.ParticleSystemRenderer::get_velocityScale", ParticleSystemRenderer_get_velocityScale)       \
    CALL("MorvoEngine.ParticleSystemRenderer::set_velocityScale", ParticleSystemRenderer_set_velocityScale)       \
    CALL("MorvoEngine.ParticleSystemRenderer::get_cameraVelocityScale",                                          \
         ParticleSystemRenderer_get_cameraVelocityScale)                                                          \
    CALL("MorvoEngine.ParticleSystemRenderer::set_cameraVelocityScale",                                          \
         ParticleSystemRenderer_set_cameraVelocityScale)                                                          \
    CALL("MorvoEngine.ParticleSystemRenderer::get_maxParticleSize", ParticleSystemRenderer_get_maxParticleSize)   \
    CALL("MorvoEngine.ParticleSystemRenderer::set_maxParticleSize", ParticleSystemRenderer_set_maxParticleSize)   \
    CALL("MorvoEngine.ParticleSystemRenderer::get_mesh", ParticleSystemRenderer_get_mesh)                         \
    CALL("MorvoEngine.ParticleSystemRenderer::set_mesh", ParticleSystemRenderer_set_mesh)

MORVO_DEFINE_BINDING_TABLE(g_ParticleSystemRendererBindings, PARTICLE_SYSTEM_RENDERER_CALLS)
