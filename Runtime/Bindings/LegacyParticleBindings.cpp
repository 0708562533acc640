// MorvoEngine.ParticleEmitter and MorvoEngine.ParticleAnimator: the settings of the legacy particle
// components, the emitter's particles as scripts read and replace them, emission and stepping by
// hand, and the animator's five colour keys.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Particles/Legacy/ParticleAnimator.h"
#include "Runtime/Particles/Legacy/ParticleEmitter.h"

#include <algorithm>

namespace
{
// The argument of Emit3 as scripts lay it out (56 bytes): angles in degrees, colour as floats.
struct EmitParticleArguments
{
    // The members follow each other without gaps: position at byte 0, velocity at 12, size at 24,
    // energy at 28, colour at 32, rotation at 48 and angular velocity at 52.
    Vector3f position;
    Vector3f velocity;
    float size;
    float energy;
    ColorRGBA color;
    float rotation;
    float angularVelocity;
};
// Emit3 reads the script's memory directly through this struct, so a member added on one side
// alone would shift the values after it. The size check catches that, but not two members swapped.
static_assert(sizeof(EmitParticleArguments) == 56, "the managed emit arguments");

constexpr float kLegacyParticlePi = 3.14159274f;

// Turns are the middle step: 90 degrees is 0.25 of a turn, times 2 is 0.5, times pi is about
// 1.5708. The same factor serves for an angle and for an angular velocity.
float DegreesToRadians(float degrees)
{
    return degrees / 360.0f * 2.0f * kLegacyParticlePi;
}

// Maps 0 to 1 onto 0 to 255, rounding to nearest by adding a half before the cast cuts the
// fraction: 0.5 gives 127.5 + 0.5 = 128, and 1 gives 255.5, cut to 255.
std::uint8_t ChannelToByte(float channel)
{
    // Clamping comes first, since casting a float outside the byte's range is undefined. A NaN is
    // not greater than zero and so ends as 0 as well.
    const float clamped = channel > 0.0f ? std::min(channel, 1.0f) : 0.0f;
    return static_cast<std::uint8_t>(clamped * 255.0f + 0.5f);
}

// An object of these class IDs that is not the component itself (a stand-in) counts as missing.
template <typename T>
T& LegacySelf(MonoObject* self)
{
    // The class ID is checked in the lookup and the C++ type here. Casting the address instead of
    // the reference makes a mismatch come back as null, where a reference cast would throw
    // std::bad_cast.
    T* component = dynamic_cast<T*>(&ResolveSelfObject(self, T::kClassID));
    if (component == nullptr)
        RaiseManagedNullReference();
    return *component;
}

// The emitter bindings all fetch their component here, so past this call they work on a real
// emitter; a missing one has raised.
ParticleEmitter& EmitterSelf(MonoObject* self)
{
    return LegacySelf<ParticleEmitter>(self);
}

// The animator's counterpart of EmitterSelf, with the same guarantee.
ParticleAnimator& AnimatorSelf(MonoObject* self)
{
    return LegacySelf<ParticleAnimator>(self);
}

// Turns -0.5 into 0 and leaves 0 and above as they are; the script is not told of the correction.
float NotBelowZero(float value)
{
    return value < 0.0f ? 0.0f : value;
}

// The plain float settings: a getter and a setter per member, the setter optionally refusing
// negative values.
template <float ParticleEmitter::*Member>
float EmitterFloat(MonoObject* self)
{
    // The member is a template argument, so every setting gets a function of its own whose address
    // can stand in the binding list, without a lookup by name at run time.
    return EmitterSelf(self).*Member;
}
template <float ParticleEmitter::*Member>
void SetEmitterFloatNotNegative(MonoObject* self, float value)
{
    // Only the sign is corrected. The two ends of a pair such as minSize and maxSize are set by
    // separate calls and not compared here, so a script may pass through a moment when the minimum
    // lies above the maximum.
    EmitterSelf(self).*Member = NotBelowZero(value);
}
template <float ParticleEmitter::*Member>
void SetEmitterFloat(MonoObject* self, float value)
{
    // For settings where a negative number has a meaning: the list uses it for the emitter
    // velocity scale and the angular velocity, which may point or turn the other way.
    EmitterSelf(self).*Member = value;
}
template <Vector3f ParticleEmitter::*Member>
void EmitterVector(MonoObject* self, Vector3f* value)
{
    *value = EmitterSelf(self).*Member;
}
template <Vector3f ParticleEmitter::*Member>
void SetEmitterVector(MonoObject* self, const Vector3f* value)
{
    // The script's vector arrives by pointer and is copied into the component, so later changes to
    // the script's variable do not reach the emitter.
    EmitterSelf(self).*Member = *value;
}

ManagedBool ParticleEmitter_get_emit(MonoObject* self)
{
    return ToManagedBool(EmitterSelf(self).GetEmit());
}

void ParticleEmitter_set_emit(MonoObject* self, ManagedBool emit)
{
    EmitterSelf(self).SetEmit(FromManagedBool(emit));
}

ManagedBool ParticleEmitter_get_useWorldSpace(MonoObject* self)
{
    return ToManagedBool(EmitterSelf(self).GetUseWorldSpace());
}

void ParticleEmitter_set_useWorldSpace(MonoObject* self, ManagedBool world)
{
    EmitterSelf(self).SetUseWorldSpace(FromManagedBool(world));
}

// A plain member of the emitter, read directly, where emit and world space go through accessors.
ManagedBool ParticleEmitter_get_rndRotation(MonoObject* self)
{
    return ToManagedBool(EmitterSelf(self).rndRotation);
}

void ParticleEmitter_set_rndRotation(MonoObject* self, ManagedBool random)
{
    EmitterSelf(self).rndRotation = FromManagedBool(random);
}

// Scripts receive a copy. Changing the array leaves the emitter as it is until the script assigns
// the array back through the setter.
MonoArray* ParticleEmitter_get_particles(MonoObject* self)
{
    const ParticleEmitter& emitter = EmitterSelf(self);
    // Taken once and used for both the allocation and the copy, so the two agree.
    const int count = emitter.GetParticleCount();
    MonoClass* particleClass = EngineAssemblyClass("Particle");
    // When the managed class cannot be found there is no element type to allocate with, and the
    // script gets null instead of an array.
    if (particleClass == nullptr)
        return nullptr;
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), particleClass, static_cast<std::uintptr_t>(count));
    // An array of length 0 has no first element whose address could be taken. Otherwise the
    // particles are written straight into the array's memory in one run, so the native record must
    // have the layout of the script's struct.
    if (count > 0)
        emitter.CopyParticlesToScript(
            static_cast<LegacyScriptParticle*>(ManagedArrayElementAddress(array, 0, sizeof(LegacyScriptParticle))), 0,
            count);
    return array;
}

// A null array is refused rather than taken as "no particles": a script that lost its array
// should not silently empty the emitter.
void ParticleEmitter_set_particles(MonoObject* self, MonoArray* particles)
{
    // The emitter is resolved ahead of the argument check, so a missing emitter is reported even
    // when the array is null too.
    ParticleEmitter& emitter = EmitterSelf(self);
    RaiseIfNullArgument(particles);
    const std::uint32_t length = ManagedArrayLength(particles);
    // An empty array passes a null pointer with a count of 0, for it has no element to point at.
    const auto* records =
        length > 0 ? static_cast<const LegacyScriptParticle*>(
                         ManagedArrayElementAddress(particles, 0, sizeof(LegacyScriptParticle)))
                   : nullptr;
    // The emitter reports and cuts counts above its limit; the clamp here only keeps a huge length
    // from wrapping to a negative count.
    emitter.SetParticlesFromScript(records, static_cast<int>(std::min<std::uint32_t>(length, kMaxLegacyParticles + 1)));
}

int ParticleEmitter_get_particleCount(MonoObject* self)
{
    return EmitterSelf(self).GetParticleCount();
}

void ParticleEmitter_INTERNAL_CALL_ClearParticles(MonoObject* self)
{
    EmitterSelf(self).ClearParticles();
}

// The script gives nothing but a number, so the properties of these particles have to come from
// the emitter; Emit3 is the call that takes them from the script.
void ParticleEmitter_Emit2(MonoObject* self, int count)
{
    EmitterSelf(self).EmitFromScript(count);
}

// Emits a single particle whose properties the script supplies. Colour and angles are converted to
// the native units on the way; position, velocity, size and energy pass unchanged.
void ParticleEmitter_Emit3(MonoObject* self, const EmitParticleArguments* arguments)
{
    ParticleEmitter& emitter = EmitterSelf(self);
    const ColorRGBA& c = arguments->color;
    // For example, a colour of (1, 0.5, 0, 1) becomes (255, 128, 0, 255).
    const ColorRGBA8 color(ChannelToByte(c.r), ChannelToByte(c.g), ChannelToByte(c.b), ChannelToByte(c.a));
    emitter.EmitOne(arguments->position, arguments->velocity, arguments->size, arguments->energy, color,
                    DegreesToRadians(arguments->rotation), DegreesToRadians(arguments->angularVelocity));
}

// One step of the emitter and the components that follow it; their messages may destroy the
// emitter, so nothing is read from it afterwards.
void ParticleEmitter_Simulate(MonoObject* self, float deltaTime)
{
    EmitterSelf(self).UpdateEmitter(deltaTime);
}

ManagedBool ParticleEmitter_get_enabled(MonoObject* self)
{
    return ToManagedBool(EmitterSelf(self).GetEnabled());
}

// SetEnabled runs only on a real change, so a script that assigns the same value every frame does
// not repeat whatever enabling or disabling sets off.
void ParticleEmitter_set_enabled(MonoObject* self, ManagedBool enabled)
{
    ParticleEmitter& emitter = EmitterSelf(self);
    if (emitter.GetEnabled() != FromManagedBool(enabled))
        emitter.SetEnabled(FromManagedBool(enabled));
}

// The animator's settings follow the emitter's pattern of one function per member, built on
// AnimatorSelf.
template <Vector3f ParticleAnimator::*Member>
void AnimatorVector(MonoObject* self, Vector3f* value)
{
    *value = AnimatorSelf(self).*Member;
}
template <Vector3f ParticleAnimator::*Member>
void SetAnimatorVector(MonoObject* self, const Vector3f* value)
{
    AnimatorSelf(self).*Member = *value;
}
template <float ParticleAnimator::*Member>
float AnimatorFloat(MonoObject* self)
{
    return AnimatorSelf(self).*Member;
}
// There is no variant that refuses negative values here: sizeGrow and damping are stored as the
// script gives them.
template <float ParticleAnimator::*Member>
void SetAnimatorFloat(MonoObject* self, float value)
{
    AnimatorSelf(self).*Member = value;
}

ManagedBool ParticleAnimator_get_doesAnimateColor(MonoObject* self)
{
    return ToManagedBool(AnimatorSelf(self).doesAnimateColor);
}

void ParticleAnimator_set_doesAnimateColor(MonoObject* self, ManagedBool animate)
{
    AnimatorSelf(self).doesAnimateColor = FromManagedBool(animate);
}

// Goes through the component's accessors, unlike doesAnimateColor, which is a plain member.
ManagedBool ParticleAnimator_get_autodestruct(MonoObject* self)
{
    return ToManagedBool(AnimatorSelf(self).GetAutodestruct());
}

void ParticleAnimator_set_autodestruct(MonoObject* self, ManagedBool on)
{
    AnimatorSelf(self).SetAutodestruct(FromManagedBool(on));
}

// Like the particles, the colours come back as a copy: writing to an element of the returned array
// changes nothing until the array is assigned.
MonoArray* ParticleAnimator_get_colorAnimation(MonoObject* self)
{
    // A fixed local array is enough, because the number of keys is a constant of the animator.
    ColorRGBA colors[ParticleAnimator::kColorKeyCount];
    AnimatorSelf(self).GetColorAnimation(colors);
    MonoClass* colorClass = EngineAssemblyClass("Color");
    // As with the particles, an unknown managed class gives null instead of an array.
    if (colorClass == nullptr)
        return nullptr;
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), colorClass, ParticleAnimator::kColorKeyCount);
    // Colours are structs that lie inside the array and hold no references, so they can be copied
    // as plain memory without telling the garbage collector.
    std::copy(colors, colors + ParticleAnimator::kColorKeyCount,
              static_cast<ColorRGBA*>(ManagedArrayElementAddress(array, 0, sizeof(ColorRGBA))));
    return array;
}

// The array is checked before the animator is looked at.
void ParticleAnimator_set_colorAnimation(MonoObject* self, MonoArray* colors)
{
    RaiseIfNullArgument(colors);
    // The length must match exactly: 4 colours raise, and so do 6. The message spells the number
    // out, so it has to be changed by hand along with kColorKeyCount.
    if (ManagedArrayLength(colors) != ParticleAnimator::kColorKeyCount)
        RaiseManagedMorvoException(" Array needs to contain exactly 5 Colors for colorAnimation.");
    // No count is passed along, since the length has just been shown to equal the number of keys
    // SetColorAnimation reads.
    AnimatorSelf(self).SetColorAnimation(
        static_cast<const ColorRGBA*>(ManagedArrayElementAddress(colors, 0, sizeof(ColorRGBA))));
}
} // namespace

// The choice of setter template decides how a value is treated: sizes, energies, emission and the
// random angular velocity are held at zero or above, while the velocity scale and the angular
// velocity keep their sign. A new setting needs that choice made here.
#define PARTICLE_EMITTER_CALLS(CALL)                                                                                   \
    CALL("MorvoEngine.ParticleEmitter::get_emit", ParticleEmitter_get_emit)                                           \
    CALL("MorvoEngine.ParticleEmitter::set_emit", ParticleEmitter_set_emit)                                           \
    CALL("MorvoEngine.ParticleEmitter::get_minSize", EmitterFloat<&ParticleEmitter::minSize>)                         \
    CALL("MorvoEngine.ParticleEmitter::set_minSize", SetEmitterFloatNotNegative<&ParticleEmitter::minSize>)           \
    CALL("MorvoEngine.ParticleEmitter::get_maxSize", EmitterFloat<&ParticleEmitter::maxSize>)                         \
    CALL("MorvoEngine.ParticleEmitter::set_maxSize", SetEmitterFloatNotNegative<&ParticleEmitter::maxSize>)           \
    CALL("MorvoEngine.ParticleEmitter::get_minEnergy", EmitterFloat<&ParticleEmitter::minEnergy>)                     \
    CALL("MorvoEngine.ParticleEmitter::set_minEnergy", SetEmitterFloatNotNegative<&ParticleEmitter::minEnergy>)       \
    CALL("MorvoEngine.ParticleEmitter::get_maxEnergy", EmitterFloat<&ParticleEmitter::maxEnergy>)                     \
    CALL("MorvoEngine.ParticleEmitter::set_maxEnergy", SetEmitterFloatNotNegative<&ParticleEmitter::maxEnergy>)       \
    CALL("MorvoEngine.ParticleEmitter::get_minEmission", EmitterFloat<&ParticleEmitter::minEmission>)                 \
    CALL("MorvoEngine.ParticleEmitter::set_minEmission", SetEmitterFloatNotNegative<&ParticleEmitter::minEmission>)   \
    CALL("MorvoEngine.ParticleEmitter::get_maxEmission", EmitterFloat<&ParticleEmitter::maxEmission>)                 \
    CALL("MorvoEngine.ParticleEmitter::set_maxEmission", SetEmitterFloatNotNegative<&ParticleEmitter::maxEmission>)   \
    CALL("MorvoEngine.ParticleEmitter::get_emitterVelocityScale", EmitterFloat<&ParticleEmitter::emitterVelocityScale>) \
    CALL("MorvoEngine.ParticleEmitter::set_emitterVelocityScale",                                                     \
         SetEmitterFloat<&ParticleEmitter::emitterVelocityScale>)                                                     \
    CALL("MorvoEngine.ParticleEmitter::INTERNAL_get_worldVelocity", EmitterVector<&ParticleEmitter::worldVelocity>)   \
    CALL("MorvoEngine.ParticleEmitter::INTERNAL_set_worldVelocity", SetEmitterVector<&ParticleEmitter::worldVelocity>) \
    CALL("MorvoEngine.ParticleEmitter::INTERNAL_get_localVelocity", EmitterVector<&ParticleEmitter::localVelocity>)   \
    CALL("MorvoEngine.ParticleEmitter::INTERNAL_set_localVelocity", SetEmitterVector<&ParticleEmitter::localVelocity>) \
    CALL("MorvoEngine.ParticleEmitter::INTERNAL_get_rndVelocity", EmitterVector<&ParticleEmitter::rndVelocity>)       \
    CALL("MorvoEngine.ParticleEmitter::INTERNAL_set_rndVelocity", SetEmitterVector<&ParticleEmitter::rndVelocity>)    \
    CALL("MorvoEngine.ParticleEmitter::get_useWorldSpace", ParticleEmitter_get_useWorldSpace)                         \
    CALL("MorvoEngine.ParticleEmitter::set_useWorldSpace", ParticleEmitter_set_useWorldSpace)                         \
    CALL("MorvoEngine.ParticleEmitter::get_rndRotation", ParticleEmitter_get_rndRotation)                             \
    CALL("MorvoEngine.ParticleEmitter::set_rndRotation", ParticleEmitter_set_rndRotation)                             \
    CALL("MorvoEngine.ParticleEmitter::get_angularVelocity", EmitterFloat<&ParticleEmitter::angularVelocity>)         \
    CALL("MorvoEngine.ParticleEmitter::set_angularVelocity", SetEmitterFloat<&ParticleEmitter::angularVelocity>)      \
    CALL("MorvoEngine.ParticleEmitter::get_rndAngularVelocity", EmitterFloat<&ParticleEmitter::rndAngularVelocity>)   \
    CALL("MorvoEngine.ParticleEmitter::set_rndAngularVelocity",                                                       \
         SetEmitterFloatNotNegative<&ParticleEmitter::rndAngularVelocity>)                                            \
    CALL("MorvoEngine.ParticleEmitter::get_particles", ParticleEmitter_get_particles)                                 \
    CALL("MorvoEngine.ParticleEmitter::set_particles", ParticleEmitter_set_particles)                                 \
    CALL("MorvoEngine.ParticleEmitter::get_particleCount", ParticleEmitter_get_particleCount)                         \
    CALL("MorvoEngine.ParticleEmitter::INTERNAL_CALL_ClearParticles", ParticleEmitter_INTERNAL_CALL_ClearParticles)   \
    CALL("MorvoEngine.ParticleEmitter::Emit2", ParticleEmitter_Emit2)                                                 \
    CALL("MorvoEngine.ParticleEmitter::Emit3", ParticleEmitter_Emit3)                                                 \
    CALL("MorvoEngine.ParticleEmitter::Simulate", ParticleEmitter_Simulate)                                           \
    CALL("MorvoEngine.ParticleEmitter::get_enabled", ParticleEmitter_get_enabled)                                     \
    CALL("MorvoEngine.ParticleEmitter::set_enabled", ParticleEmitter_set_enabled)

// Expands the list above into the emitter's table; the animator's table is made the same way from
// its own list.
MORVO_DEFINE_BINDING_TABLE(g_ParticleEmitterBindings, PARTICLE_EMITTER_CALLS)

#define PARTICLE_ANIMATOR_CALLS(CALL)                                                                                  \
    CALL("MorvoEngine.ParticleAnimator::get_doesAnimateColor", ParticleAnimator_get_doesAnimateColor)                 \
    CALL("MorvoEngine.ParticleAnimator::set_doesAnimateColor", ParticleAnimator_set_doesAnimateColor)                 \
    CALL("MorvoEngine.ParticleAnimator::INTERNAL_get_worldRotationAxis",                                              \
         AnimatorVector<&ParticleAnimator::worldRotationAxis>)                                                        \
    CALL("MorvoEngine.ParticleAnimator::INTERNAL_set_worldRotationAxis",                                              \
         SetAnimatorVector<&ParticleAnimator::worldRotationAxis>)                                                     \
    CALL("MorvoEngine.ParticleAnimator::INTERNAL_get_localRotationAxis",                                              \
         AnimatorVector<&ParticleAnimator::localRotationAxis>)                                                        \
    CALL("MorvoEngine.ParticleAnimator::INTERNAL_set_localRotationAxis",                                              \
         SetAnimatorVector<&ParticleAnimator::localRotationAxis>)                                                     \
    CALL("MorvoEngine.ParticleAnimator::get_sizeGrow", AnimatorFloat<&ParticleAnimator::sizeGrow>)                    \
    CALL("MorvoEngine.ParticleAnimator::set_sizeGrow", SetAnimatorFloat<&ParticleAnimator::sizeGrow>)                 \
    CALL("MorvoEngine.ParticleAnimator::INTERNAL_get_rndForce", AnimatorVector<&ParticleAnimator::rndForce>)          \
    CALL("MorvoEngine.ParticleAnimator::INTERNAL_set_rndForce", SetAnimatorVector<&ParticleAnimator::rndForce>)       \
    CALL("MorvoEngine.ParticleAnimator::INTERNAL_get_force", AnimatorVector<&ParticleAnimator::force>)                \
    CALL("MorvoEngine.ParticleAnimator::INTERNAL_set_force", SetAnimatorVector<&ParticleAnimator::force>)             \
    CALL("MorvoEngine.ParticleAnimator::get_damping", AnimatorFloat<&ParticleAnimator::damping>)                      \
    CALL("MorvoEngine.ParticleAnimator::set_damping", SetAnimatorFloat<&ParticleAnimator::damping>)                   \
    CALL("MorvoEngine.ParticleAnimator::get_autodestruct", ParticleAnimator_get_autodestruct)                         \
    CALL("MorvoEngine.ParticleAnimator::set_autodestruct", ParticleAnimator_set_autodestruct)                         \
    CALL("MorvoEngine.ParticleAnimator::get_colorAnimation", ParticleAnimator_get_colorAnimation)                     \
    CALL("MorvoEngine.ParticleAnimator::set_colorAnimation", ParticleAnimator_set_colorAnimation)

MORVO_DEFINE_BINDING_TABLE(g_ParticleAnimatorBindings, PARTICLE_ANIMATOR_CALLS)
