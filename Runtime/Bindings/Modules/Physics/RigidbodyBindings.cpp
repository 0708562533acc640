// MorvoEngine.Rigidbody and ConstantForce: the body's settings and kit state, forces, moves, sleep
// and sweeps, and the constant force's four vectors. Values that live only in the kit body read as
// zero (and are not written) while the body has no actor.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Physics/PhysicsBindings.h"
#include "Runtime/Bindings/Modules/Physics/PhysicsQueryBindings.h"
#include "Runtime/Physics/ConstantForce.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsQueries.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/RigidbodyKit.h"

namespace
{
using Bindings::Physics::ClearRaycastHitCollider;
using Bindings::Physics::CreateRaycastHitArray;
using Bindings::Physics::ManagedRaycastHit;
using Bindings::Physics::NormalizeQueryDirection;
using Bindings::Physics::StoreRaycastHit;

// The bits of all three rotation axes together, against which freezeRotation compares the body's
// constraints.
constexpr int kRotationFreezeBits = kPhysicsBodyFrozenRotationX | kPhysicsBodyFrozenRotationY | kPhysicsBodyFrozenRotationZ;

// Finds the native body behind a script object. It raises for a destroyed body, so the functions
// below use the reference without a check of their own, and whatever they do before calling it
// happens even for a destroyed body.
Rigidbody& Body(MonoObject* self)
{
    return ResolveSelf<Rigidbody>(self);
}

// The kit and the body's actor, or false while either is missing.
bool KitBody(Rigidbody& body, PhysicsKit*& kit, PhysicsActor*& actor)
{
    kit = PhysicsKitHost::GetKit();
    actor = body.GetActor();
    return kit != nullptr && actor != nullptr;
}

// Says true when the flag is not raised, and also while the kit or the actor is missing. That
// differs from the other kit values, which read as zero without an actor.
bool ActorFlagClear(MonoObject* self, std::uint32_t flag)
{
    PhysicsKit* kit;
    PhysicsActor* actor;
    // Body(self) is evaluated before KitBody runs, so a destroyed body still raises here; only a
    // missing kit or actor takes the early return.
    if (!KitBody(Body(self), kit, actor))
        return true;
    return (kit->GetActorFlags(actor) & flag) == 0;
}
// True clears the flag, false raises it.
void ClearActorFlag(MonoObject* self, std::uint32_t flag, bool clear)
{
    PhysicsKit* kit;
    PhysicsActor* actor;
    if (!KitBody(Body(self), kit, actor))
        return;
    // The current flags are read first because SetActorFlags takes the whole set; writing the one
    // flag alone would lose the others.
    const std::uint32_t flags = kit->GetActorFlags(actor);
    // With flags 0101 and flag 0100 in binary, clearing gives 0001 and raising leaves 0101.
    kit->SetActorFlags(actor, clear ? flags & ~flag : flags | flag);
}

// For settings reached through the Rigidbody object, with no look at the kit or actor here.
// BODY_FLOAT_PROPERTY(drag, GetDrag, SetDrag) defines Rigidbody_get_drag and Rigidbody_set_drag.
#define BODY_FLOAT_PROPERTY(name, getter, setter)                                            \
    float Rigidbody_get_##name(MonoObject* self) { return Body(self).getter(); }             \
    void Rigidbody_set_##name(MonoObject* self, float value) { Body(self).setter(value); }
// The float form with a conversion each way, so the Rigidbody sees a native bool and the script a
// managed one.
#define BODY_BOOL_PROPERTY(name, getter, setter)                                                          \
    ManagedBool Rigidbody_get_##name(MonoObject* self) { return ToManagedBool(Body(self).getter()); }     \
    void Rigidbody_set_##name(MonoObject* self, ManagedBool value) { Body(self).setter(FromManagedBool(value)); }
// Used for settings such as constraints and interpolation, which cross as plain integers; no range
// is checked here.
#define BODY_INT_PROPERTY(name, getter, setter)                                         \
    int Rigidbody_get_##name(MonoObject* self) { return Body(self).getter(); }          \
    void Rigidbody_set_##name(MonoObject* self, int value) { Body(self).setter(value); }
// Vectors and quaternions cross by pointer. These accessors carry INTERNAL_ in their names, so
// they are registered with BODY_VALUE and not with BODY_PROPERTY.
#define BODY_VALUE_PROPERTY(name, Type, getter, setter)                                                     \
    void Rigidbody_INTERNAL_get_##name(MonoObject* self, Type* value) { *value = Body(self).getter(); }     \
    void Rigidbody_INTERNAL_set_##name(MonoObject* self, const Type* value) { Body(self).setter(*value); }
// A setting that lives in the kit body alone.
#define BODY_KIT_PROPERTY(name, Type, getter, setter)                     \
    Type Rigidbody_get_##name(MonoObject* self)                           \
    {                                                                     \
        PhysicsKit* kit;                                                  \
        PhysicsActor* actor;                                              \
        return KitBody(Body(self), kit, actor) ? kit->getter(actor) : Type(); \
    }                                                                     \
    void Rigidbody_set_##name(MonoObject* self, Type value)               \
    {                                                                     \
        PhysicsKit* kit;                                                  \
        PhysicsActor* actor;                                              \
        if (KitBody(Body(self), kit, actor))                              \
            kit->setter(actor, value);                                    \
    }

// These lines only define the functions; a property must also stand in RIGIDBODY_CALLS for scripts
// to reach it. The last four go straight to the kit: without an actor they read 0, and a value
// written then is lost, not applied once an actor exists.
BODY_VALUE_PROPERTY(velocity, Vector3f, GetVelocity, SetVelocity)
BODY_VALUE_PROPERTY(angularVelocity, Vector3f, GetAngularVelocity, SetAngularVelocity)
BODY_FLOAT_PROPERTY(drag, GetDrag, SetDrag)
BODY_FLOAT_PROPERTY(angularDrag, GetAngularDrag, SetAngularDrag)
BODY_FLOAT_PROPERTY(mass, GetMass, SetMass)
BODY_BOOL_PROPERTY(useGravity, GetUseGravity, SetUseGravity)
BODY_BOOL_PROPERTY(isKinematic, GetIsKinematic, SetIsKinematic)
BODY_INT_PROPERTY(constraints, GetConstraints, SetConstraints)
BODY_INT_PROPERTY(collisionDetectionMode, GetCollisionDetectionMode, SetCollisionDetectionMode)
BODY_INT_PROPERTY(interpolation, GetInterpolation, SetInterpolation)
BODY_VALUE_PROPERTY(position, Vector3f, GetPosition, SetPosition)
BODY_VALUE_PROPERTY(rotation, Quaternionf, GetRotation, SetRotation)
BODY_KIT_PROPERTY(solverIterationCount, int, GetSolverIterationCount, SetSolverIterationCount)
BODY_KIT_PROPERTY(sleepVelocity, float, GetSleepLinearVelocity, SetSleepLinearVelocity)
BODY_KIT_PROPERTY(sleepAngularVelocity, float, GetSleepAngularVelocity, SetSleepAngularVelocity)
BODY_KIT_PROPERTY(maxAngularVelocity, float, GetMaxAngularVelocity, SetMaxAngularVelocity)

void Rigidbody_INTERNAL_CALL_SetDensity(MonoObject* self, float density)
{
    // Density can only be set: RIGIDBODY_CALLS has no getter for it.
    Body(self).SetDensity(density);
}
ManagedBool Rigidbody_get_freezeRotation(MonoObject* self)
{
    // The comparison is with the whole mask and not with zero, so a body frozen around X and Y
    // alone reads as false.
    return ToManagedBool((Body(self).GetConstraints() & kRotationFreezeBits) == kRotationFreezeBits);
}
void Rigidbody_set_freezeRotation(MonoObject* self, ManagedBool freeze)
{
    // The body itself works out its new constraints; the mask above serves the getter only.
    Body(self).SetFreezeRotation(FromManagedBool(freeze));
}
ManagedBool Rigidbody_get_detectCollisions(MonoObject* self)
{
    // The flag disables collisions, so a clear flag means they are detected. A body without an
    // actor also reads true.
    return ToManagedBool(ActorFlagClear(self, kPhysicsActorDisableCollision));
}
void Rigidbody_set_detectCollisions(MonoObject* self, ManagedBool detect)
{
    // Detecting clears the disabling flag, and not detecting raises it. Without an actor the
    // request is dropped, so the getter goes on reading true even after false was set.
    ClearActorFlag(self, kPhysicsActorDisableCollision, FromManagedBool(detect));
}
ManagedBool Rigidbody_get_useConeFriction(MonoObject* self)
{
    return ToManagedBool(ActorFlagClear(self, kPhysicsActorForceConeFriction));
}
void Rigidbody_set_useConeFriction(MonoObject* self, ManagedBool use)
{
    ClearActorFlag(self, kPhysicsActorForceConeFriction, FromManagedBool(use));
}

// The kit keeps the center of mass as a local pose. This getter takes its position, and the one
// for inertiaTensorRotation takes the rotation of the same pose.
void Rigidbody_INTERNAL_get_centerOfMass(MonoObject* self, Vector3f* value)
{
    PhysicsKit* kit;
    PhysicsActor* actor;
    *value = KitBody(Body(self), kit, actor) ? kit->GetCenterOfMassLocalPose(actor).position : Vector3f(0.0f, 0.0f, 0.0f);
}
void Rigidbody_INTERNAL_set_centerOfMass(MonoObject* self, const Vector3f* value)
{
    // The setters of the mass properties go through the Rigidbody, while their getters read the
    // actor. A missing actor is therefore left to the body to handle here.
    Body(self).SetCenterOfMass(*value);
}
// Scripts can only read this value, so it is registered alone with BODY_CALL and not as a
// BODY_VALUE pair.
void Rigidbody_INTERNAL_get_worldCenterOfMass(MonoObject* self, Vector3f* value)
{
    PhysicsKit* kit;
    PhysicsActor* actor;
    *value = KitBody(Body(self), kit, actor) ? kit->GetCenterOfMassGlobalPosition(actor) : Vector3f(0.0f, 0.0f, 0.0f);
}
// Without an actor all four components are 0, which is not the identity rotation.
void Rigidbody_INTERNAL_get_inertiaTensorRotation(MonoObject* self, Quaternionf* value)
{
    PhysicsKit* kit;
    PhysicsActor* actor;
    *value = KitBody(Body(self), kit, actor) ? kit->GetCenterOfMassLocalPose(actor).rotation : Quaternionf(0.0f, 0.0f, 0.0f, 0.0f);
}
void Rigidbody_INTERNAL_set_inertiaTensorRotation(MonoObject* self, const Quaternionf* value)
{
    Body(self).SetInertiaTensorRotation(*value);
}
// The three values are in mass space, whose axes are turned against the body by
// inertiaTensorRotation; the two are read together to get the full tensor.
void Rigidbody_INTERNAL_get_inertiaTensor(MonoObject* self, Vector3f* value)
{
    PhysicsKit* kit;
    PhysicsActor* actor;
    *value = KitBody(Body(self), kit, actor) ? kit->GetMassSpaceInertiaTensor(actor) : Vector3f(0.0f, 0.0f, 0.0f);
}
void Rigidbody_INTERNAL_set_inertiaTensor(MonoObject* self, const Vector3f* value)
{
    Body(self).SetInertiaTensor(*value);
}

// A plain cast with no check: the script's numbers have to agree with the values of
// PhysicsForceMode, and an unknown number is passed on as it is.
PhysicsForceMode ForceMode(int mode)
{
    return static_cast<PhysicsForceMode>(mode);
}
// The force and torque functions share one pattern: resolve the body, cast the mode and leave the
// rest to the Rigidbody. None of them looks at the kit or the actor here.
void Rigidbody_INTERNAL_CALL_AddForce(MonoObject* self, const Vector3f* force, int mode)
{
    Body(self).AddForce(*force, ForceMode(mode));
}
// The vector is handed over as the script gave it. Nothing is rotated here; the separate
// AddRelativeForce call is what tells the body that it is relative.
void Rigidbody_INTERNAL_CALL_AddRelativeForce(MonoObject* self, const Vector3f* force, int mode)
{
    Body(self).AddRelativeForce(*force, ForceMode(mode));
}
void Rigidbody_INTERNAL_CALL_AddTorque(MonoObject* self, const Vector3f* torque, int mode)
{
    Body(self).AddTorque(*torque, ForceMode(mode));
}
void Rigidbody_INTERNAL_CALL_AddRelativeTorque(MonoObject* self, const Vector3f* torque, int mode)
{
    Body(self).AddRelativeTorque(*torque, ForceMode(mode));
}
// The force comes first and the position second, both as Vector3f, so swapping them would still
// compile.
void Rigidbody_INTERNAL_CALL_AddForceAtPosition(MonoObject* self, const Vector3f* force, const Vector3f* position, int mode)
{
    Body(self).AddForceAtPosition(*force, *position, ForceMode(mode));
}
void Rigidbody_INTERNAL_CALL_AddExplosionForce(MonoObject* self, float explosionForce, const Vector3f* explosionPosition,
                                               float explosionRadius, float upwardsModifier, int mode)
{
    // The radius and the upwards modifier are passed on unchecked, so any limits on them are up to
    // the body.
    Body(self).AddExplosionForce(explosionForce, *explosionPosition, explosionRadius, upwardsModifier, ForceMode(mode));
}

// The result is cleared before self is resolved, so a script sees (0, 0, 0) after the exception.
void Rigidbody_INTERNAL_CALL_ClosestPointOnBounds(MonoObject* self, const Vector3f* position, Vector3f* value)
{
    *value = Vector3f(0.0f, 0.0f, 0.0f);
    // Past this point the result changes only when both the kit and the actor exist; otherwise the
    // script keeps the (0, 0, 0) written above.
    Rigidbody& body = Body(self);
    PhysicsKit* kit;
    PhysicsActor* actor;
    if (KitBody(body, kit, actor))
    {
        // The helper also needs somewhere to put the squared distance; scripts do not receive it.
        float distanceSquared = 0.0f;
        RigidbodyKit::ClosestPointOnBounds(*kit, actor, *position, *value, distanceSquared);
    }
}
// Takes a point in world space, while GetRelativePointVelocity takes one local to the body. Each
// has its own kit call, so no point is converted here.
void Rigidbody_INTERNAL_CALL_GetPointVelocity(MonoObject* self, const Vector3f* worldPoint, Vector3f* value)
{
    PhysicsKit* kit;
    PhysicsActor* actor;
    *value = KitBody(Body(self), kit, actor) ? kit->GetPointVelocity(actor, *worldPoint) : Vector3f(0.0f, 0.0f, 0.0f);
}
void Rigidbody_INTERNAL_CALL_GetRelativePointVelocity(MonoObject* self, const Vector3f* relativePoint, Vector3f* value)
{
    PhysicsKit* kit;
    PhysicsActor* actor;
    *value = KitBody(Body(self), kit, actor) ? kit->GetLocalPointVelocity(actor, *relativePoint) : Vector3f(0.0f, 0.0f, 0.0f);
}

// Separate from writing the position property: this calls the body's MovePosition, the property
// its SetPosition. MoveRotation and the rotation property are split in the same way.
void Rigidbody_INTERNAL_CALL_MovePosition(MonoObject* self, const Vector3f* position)
{
    Body(self).MovePosition(*position);
}
void Rigidbody_INTERNAL_CALL_MoveRotation(MonoObject* self, const Quaternionf* rotation)
{
    Body(self).MoveRotation(*rotation);
}
// Sleep, IsSleeping and WakeUp all go through the Rigidbody, with no actor check here. The sleep
// thresholds, by contrast, are kit properties and need an actor.
void Rigidbody_INTERNAL_CALL_Sleep(MonoObject* self)
{
    Body(self).Sleep();
}
ManagedBool Rigidbody_INTERNAL_CALL_IsSleeping(MonoObject* self)
{
    return ToManagedBool(Body(self).IsSleeping());
}
void Rigidbody_INTERNAL_CALL_WakeUp(MonoObject* self)
{
    Body(self).WakeUp();
}

// A degenerate direction answers before self is resolved: no exception even for a destroyed body.
ManagedBool Rigidbody_INTERNAL_CALL_SweepTest(MonoObject* self, const Vector3f* direction, ManagedRaycastHit* hit, float distance)
{
    // The collider is cleared before anything can return or raise, so after a miss, a rejected
    // direction or an exception the script's struct holds no collider from an earlier sweep.
    ClearRaycastHitCollider(hit);
    Vector3f unit;
    if (!NormalizeQueryDirection(*direction, unit))
        return ToManagedBool(false);
    // The body is resolved only once the direction is known to be usable; from here on a destroyed
    // body raises.
    Rigidbody& body = Body(self);
    ColliderRaycastHit found;
    // The result goes into a local, so a miss leaves the other fields of the script's struct
    // alone. Unlike the casts of Physics, a sweep takes no layer mask.
    if (!PhysicsQueries::SweepTest(body, unit, distance, found))
        return ToManagedBool(false);
    StoreRaycastHit(hit, found);
    return ToManagedBool(true);
}
// Keeps the order of SweepTest: the direction is checked before self, so a zero direction gives an
// empty result even for a destroyed body.
MonoArray* Rigidbody_INTERNAL_CALL_SweepTestAll(MonoObject* self, const Vector3f* direction, float distance)
{
    Vector3f unit;
    if (!NormalizeQueryDirection(*direction, unit))
        return CreateRaycastHitArray({});
    Rigidbody& body = Body(self);
    return CreateRaycastHitArray(PhysicsQueries::SweepTestAll(body, unit, distance));
}

// Does for ConstantForce what Body does for Rigidbody, with the same ResolveSelf check.
ConstantForce& Force(MonoObject* self)
{
    return ResolveSelf<ConstantForce>(self);
}
// Reads and writes the component itself, with neither kit nor actor involved, so these vectors can
// be set whether or not a body has an actor.
#define CONSTANT_FORCE_VECTOR(name, getter, setter)                                                              \
    void ConstantForce_INTERNAL_get_##name(MonoObject* self, Vector3f* value) { *value = Force(self).getter(); } \
    void ConstantForce_INTERNAL_set_##name(MonoObject* self, const Vector3f* value) { Force(self).setter(*value); }
CONSTANT_FORCE_VECTOR(force, GetForce, SetForce)
CONSTANT_FORCE_VECTOR(relativeForce, GetRelativeForce, SetRelativeForce)
CONSTANT_FORCE_VECTOR(torque, GetTorque, SetTorque)
CONSTANT_FORCE_VECTOR(relativeTorque, GetRelativeTorque, SetRelativeTorque)
} // namespace

// BODY_PROPERTY(CALL, mass) binds "MorvoEngine.Rigidbody::get_mass" to Rigidbody_get_mass and the
// set_ form likewise. Both functions must exist, or the table does not compile.
#define BODY_PROPERTY(CALL, name)                                  \
    CALL("MorvoEngine.Rigidbody::get_" #name, Rigidbody_get_##name) \
    CALL("MorvoEngine.Rigidbody::set_" #name, Rigidbody_set_##name)
// For the accessors that pass their value by pointer. It fits the pairs made by
// BODY_VALUE_PROPERTY and also the ones written by hand, such as centerOfMass.
#define BODY_VALUE(CALL, name)                                                       \
    CALL("MorvoEngine.Rigidbody::INTERNAL_get_" #name, Rigidbody_INTERNAL_get_##name) \
    CALL("MorvoEngine.Rigidbody::INTERNAL_set_" #name, Rigidbody_INTERNAL_set_##name)
// Binds one function under its whole name, for methods and for a getter that has no setter.
#define BODY_CALL(CALL, name) CALL("MorvoEngine.Rigidbody::" #name, Rigidbody_##name)

// This list decides what scripts can call on a Rigidbody; a function defined above but left out
// here stays unbound. Each line but the last needs its trailing backslash, or the list ends early.
#define RIGIDBODY_CALLS(CALL)                              \
    BODY_VALUE(CALL, velocity)                             \
    BODY_VALUE(CALL, angularVelocity)                      \
    BODY_PROPERTY(CALL, drag)                              \
    BODY_PROPERTY(CALL, angularDrag)                       \
    BODY_PROPERTY(CALL, mass)                              \
    BODY_CALL(CALL, INTERNAL_CALL_SetDensity)              \
    BODY_PROPERTY(CALL, useGravity)                        \
    BODY_PROPERTY(CALL, isKinematic)                       \
    BODY_PROPERTY(CALL, freezeRotation)                    \
    BODY_PROPERTY(CALL, constraints)                       \
    BODY_PROPERTY(CALL, collisionDetectionMode)            \
    BODY_VALUE(CALL, centerOfMass)                         \
    BODY_CALL(CALL, INTERNAL_get_worldCenterOfMass)        \
    BODY_VALUE(CALL, inertiaTensorRotation)                \
    BODY_VALUE(CALL, inertiaTensor)                        \
    BODY_PROPERTY(CALL, detectCollisions)                  \
    BODY_PROPERTY(CALL, useConeFriction)                   \
    BODY_VALUE(CALL, position)                             \
    BODY_VALUE(CALL, rotation)                             \
    BODY_PROPERTY(CALL, interpolation)                     \
    BODY_PROPERTY(CALL, solverIterationCount)              \
    BODY_PROPERTY(CALL, sleepVelocity)                     \
    BODY_PROPERTY(CALL, sleepAngularVelocity)              \
    BODY_PROPERTY(CALL, maxAngularVelocity)                \
    BODY_CALL(CALL, INTERNAL_CALL_AddForce)                \
    BODY_CALL(CALL, INTERNAL_CALL_AddRelativeForce)        \
    BODY_CALL(CALL, INTERNAL_CALL_AddTorque)               \
    BODY_CALL(CALL, INTERNAL_CALL_AddRelativeTorque)       \
    BODY_CALL(CALL, INTERNAL_CALL_AddForceAtPosition)      \
    BODY_CALL(CALL, INTERNAL_CALL_AddExplosionForce)       \
    BODY_CALL(CALL, INTERNAL_CALL_ClosestPointOnBounds)    \
    BODY_CALL(CALL, INTERNAL_CALL_GetPointVelocity)        \
    BODY_CALL(CALL, INTERNAL_CALL_GetRelativePointVelocity) \
    BODY_CALL(CALL, INTERNAL_CALL_MovePosition)            \
    BODY_CALL(CALL, INTERNAL_CALL_MoveRotation)            \
    BODY_CALL(CALL, INTERNAL_CALL_Sleep)                   \
    BODY_CALL(CALL, INTERNAL_CALL_IsSleeping)              \
    BODY_CALL(CALL, INTERNAL_CALL_WakeUp)                  \
    BODY_CALL(CALL, INTERNAL_CALL_SweepTest)               \
    BODY_CALL(CALL, INTERNAL_CALL_SweepTestAll)

// The ConstantForce form of BODY_VALUE; the pairs it names are those that CONSTANT_FORCE_VECTOR
// defines.
#define CONSTANT_FORCE_VALUE(CALL, name)                                                     \
    CALL("MorvoEngine.ConstantForce::INTERNAL_get_" #name, ConstantForce_INTERNAL_get_##name) \
    CALL("MorvoEngine.ConstantForce::INTERNAL_set_" #name, ConstantForce_INTERNAL_set_##name)
// The names here must be the first arguments given to CONSTANT_FORCE_VECTOR above, since both
// macros paste them into the same function names.
#define CONSTANT_FORCE_CALLS(CALL)         \
    CONSTANT_FORCE_VALUE(CALL, force)         \
    CONSTANT_FORCE_VALUE(CALL, relativeForce) \
    CONSTANT_FORCE_VALUE(CALL, torque)        \
    CONSTANT_FORCE_VALUE(CALL, relativeTorque)

namespace Bindings::Physics
{
// The tables stand outside the unnamed namespace, under the g_<class>Bindings names that the
// module's class list refers to. The functions they bind can stay local to this source.
MORVO_DEFINE_BINDING_TABLE(g_RigidbodyBindings, RIGIDBODY_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_ConstantForceBindings, CONSTANT_FORCE_CALLS)
} // namespace Bindings::Physics
