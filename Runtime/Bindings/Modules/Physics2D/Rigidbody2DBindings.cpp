// MorvoEngine.Rigidbody2D: stored values and the body's state through the component's operations
// (which clamp, refuse values that are not finite and do nothing without a body), forces, moves and
// the conversions between the body's frame and the world.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Physics2D/Physics2DBindingHelpers.h"
#include "Runtime/Bindings/Modules/Physics2D/Physics2DBindings.h"
#include "Runtime/Physics2D/Physics2DValues.h"
#include "Runtime/Physics2D/Rigidbody2D.h"

namespace
{
using namespace Bindings::Physics2D;

// The member function is a template argument, so each property gets its own plain function for the
// binding table. The getter must match this type exactly, including the const.
template <float (Rigidbody2D::*Get)() const>
float GetFloat(MonoObject* self)
{
    // Self raises a managed null reference when the object is missing or is not a Rigidbody2D, so
    // the member call is reached only with a real component.
    return (Self<Rigidbody2D>(self).*Get)();
}
// The value is not tested here; limits and the refusal of bad numbers are left to the component's
// setter, so a new setter bound this way has to bring its own.
template <void (Rigidbody2D::*Set)(float)>
void SetFloat(MonoObject* self, float value)
{
    (Self<Rigidbody2D>(self).*Set)(value);
}
// Serves properties and also plain methods that answer a bool: IsSleeping and IsAwake are bound
// through it in the table below.
template <bool (Rigidbody2D::*Get)() const>
ManagedBool GetBool(MonoObject* self)
{
    // The native bool is converted to the managed representation on the way out, as in the
    // Physics2D bindings.
    return ToManagedBool((Self<Rigidbody2D>(self).*Get)());
}
// The mirror of GetBool: the managed value is turned into a native bool before the component's
// setter is called.
template <void (Rigidbody2D::*Set)(bool)>
void SetBool(MonoObject* self, ManagedBool value)
{
    (Self<Rigidbody2D>(self).*Set)(FromManagedBool(value));
}
// Carries interpolation, sleepMode and collisionDetectionMode, which cross the boundary as plain
// integers.
template <int (Rigidbody2D::*Get)() const>
int GetInt(MonoObject* self)
{
    return (Self<Rigidbody2D>(self).*Get)();
}
// The integer is passed on without a check that it names a known mode.
template <void (Rigidbody2D::*Set)(int)>
void SetInt(MonoObject* self, int value)
{
    (Self<Rigidbody2D>(self).*Set)(value);
}
// The vector is returned through the out pointer. Unlike MapVector, which writes (0, 0) first,
// nothing is stored before self is resolved, so a missing self leaves *value as it was.
template <Vector2f (Rigidbody2D::*Get)() const>
void GetVector(MonoObject* self, Vector2f* value)
{
    *value = (Self<Rigidbody2D>(self).*Get)();
}
// The setter must take its vector by const reference to fit this template. It receives the
// script's own storage for the length of the call.
template <void (Rigidbody2D::*Set)(const Vector2f&)>
void SetVector(MonoObject* self, const Vector2f* value)
{
    (Self<Rigidbody2D>(self).*Set)(*value);
}
// A point or vector mapped between the body's frame and the world: (0, 0) without a body.
template <Vector2f (Rigidbody2D::*Map)(const Vector2f&) const>
void MapVector(MonoObject* self, const Vector2f* value, Vector2f* result)
{
    *result = Vector2f(0.0f, 0.0f);
    *result = (Self<Rigidbody2D>(self).*Map)(*value);
}
// For operations with neither arguments nor a result; Sleep and WakeUp use it.
template <void (Rigidbody2D::*Do)()>
void Call(MonoObject* self)
{
    (Self<Rigidbody2D>(self).*Do)();
}

// The body's centre of mass in its own frame, and in the world; (0, 0) without a body.
void Rigidbody2D_INTERNAL_get_centerOfMass(MonoObject* self, Vector2f* value)
{
    // Read straight from the solver's body instead of through a getter of the component, so the
    // null test has to be made here. FromSolver turns the solver's vector type into Vector2f. The
    // matching setter goes through Rigidbody2D::SetCenterOfMass.
    const p2Body* body = Self<Rigidbody2D>(self).GetBody();
    *value = body != nullptr ? FromSolver(body->GetLocalCenter()) : Vector2f(0.0f, 0.0f);
}
void Rigidbody2D_INTERNAL_get_worldCenterOfMass(MonoObject* self, Vector2f* value)
{
    // The same centre after the body's rotation and position are applied: an unrotated body at (3,
    // 1) with a local centre of (0.5, 0) gives (3.5, 1).
    const p2Body* body = Self<Rigidbody2D>(self).GetBody();
    *value = body != nullptr ? FromSolver(body->GetWorldCenter()) : Vector2f(0.0f, 0.0f);
}
ManagedBool Rigidbody2D_get_simulated(MonoObject* self)
{
    // Written out because the flag is read through IsSimulatedFlag, outside the Get and Set naming
    // of the other properties; the setter still uses the SetBool template.
    return ToManagedBool(Self<Rigidbody2D>(self).IsSimulatedFlag());
}
void Rigidbody2D_INTERNAL_CALL_MovePosition(MonoObject* self, const Vector2f* position)
{
    // The target is passed by address and handed on at once; how and when the body gets there is
    // up to the component.
    Self<Rigidbody2D>(self).MovePosition(*position);
}
void Rigidbody2D_INTERNAL_CALL_MoveRotation(MonoObject* self, float angle)
{
    // The angle is a single float, so it comes by value, unlike the position above.
    Self<Rigidbody2D>(self).MoveRotation(angle);
}
void Rigidbody2D_INTERNAL_CALL_AddForce(MonoObject* self, const Vector2f* force, int mode)
{
    // The mode is an integer from the script and is passed on unchanged.
    Self<Rigidbody2D>(self).AddForce(*force, mode);
}
void Rigidbody2D_INTERNAL_CALL_AddRelativeForce(MonoObject* self, const Vector2f* force, int mode)
{
    // This has the same parameters as AddForce, so the compiler would accept either function under
    // either name in the table; check the pair when editing it.
    Self<Rigidbody2D>(self).AddRelativeForce(*force, mode);
}
void Rigidbody2D_INTERNAL_CALL_AddForceAtPosition(MonoObject* self, const Vector2f* force, const Vector2f* position, int mode)
{
    // Force and position have the same type, so their order is kept by hand from the signature to
    // the call.
    Self<Rigidbody2D>(self).AddForceAtPosition(*force, *position, mode);
}
void Rigidbody2D_AddTorque(MonoObject* self, float torque, int mode)
{
    // The torque is a scalar, so the binding needs no address, and its script-side name has no
    // INTERNAL_CALL_ prefix.
    Self<Rigidbody2D>(self).AddTorque(torque, mode);
}
} // namespace

// The getter and setter names are given in full. For drag this registers get_drag with
// GetFloat<&Rigidbody2D::GetDrag> and set_drag with SetFloat<&Rigidbody2D::SetDrag>.
#define RIGIDBODY2D_FLOAT(CALL, name, Get, Set)                                                         \
    CALL("MorvoEngine.Rigidbody2D::get_" #name, GetFloat<&Rigidbody2D::Get>)                           \
    CALL("MorvoEngine.Rigidbody2D::set_" #name, SetFloat<&Rigidbody2D::Set>)
// Here one Name makes both members: SleepMode gives GetSleepMode and SetSleepMode. It works only
// for properties whose C++ names follow that pattern.
#define RIGIDBODY2D_INT(CALL, name, Name)                                                               \
    CALL("MorvoEngine.Rigidbody2D::get_" #name, GetInt<&Rigidbody2D::Get##Name>)                       \
    CALL("MorvoEngine.Rigidbody2D::set_" #name, SetInt<&Rigidbody2D::Set##Name>)
// The Name is qualified with Rigidbody2D::, so the GetVector entry means the component's member
// and not the GetVector template in this file.
#define RIGIDBODY2D_MAP(CALL, Name)                                                                     \
    CALL("MorvoEngine.Rigidbody2D::INTERNAL_CALL_Rigidbody2D_CUSTOM_INTERNAL_" #Name, MapVector<&Rigidbody2D::Name>)

// Each entry pairs a script-side name with a function, and the name is only a string to the
// compiler, so a misspelling is not caught here. Vectors use INTERNAL_ names with pointer
// parameters. The centre of mass mixes a handwritten getter with the template setter, and
// worldCenterOfMass has no setter.
#define RIGIDBODY2D_CALLS(CALL)                                                                         \
    CALL("MorvoEngine.Rigidbody2D::INTERNAL_get_position", GetVector<&Rigidbody2D::GetPosition>)       \
    CALL("MorvoEngine.Rigidbody2D::INTERNAL_set_position", SetVector<&Rigidbody2D::SetPosition>)       \
    RIGIDBODY2D_FLOAT(CALL, rotation, GetRotation, SetRotation)                                         \
    CALL("MorvoEngine.Rigidbody2D::INTERNAL_get_velocity", GetVector<&Rigidbody2D::GetVelocity>)       \
    CALL("MorvoEngine.Rigidbody2D::INTERNAL_set_velocity", SetVector<&Rigidbody2D::SetVelocity>)       \
    RIGIDBODY2D_FLOAT(CALL, angularVelocity, GetAngularVelocity, SetAngularVelocity)                    \
    RIGIDBODY2D_FLOAT(CALL, mass, GetMass, SetMass)                                                     \
    CALL("MorvoEngine.Rigidbody2D::INTERNAL_get_centerOfMass", Rigidbody2D_INTERNAL_get_centerOfMass)  \
    CALL("MorvoEngine.Rigidbody2D::INTERNAL_set_centerOfMass", SetVector<&Rigidbody2D::SetCenterOfMass>) \
    CALL("MorvoEngine.Rigidbody2D::INTERNAL_get_worldCenterOfMass", Rigidbody2D_INTERNAL_get_worldCenterOfMass) \
    RIGIDBODY2D_FLOAT(CALL, inertia, GetInertia, SetInertia)                                            \
    RIGIDBODY2D_FLOAT(CALL, drag, GetDrag, SetDrag)                                                     \
    RIGIDBODY2D_FLOAT(CALL, angularDrag, GetAngularDrag, SetAngularDrag)                                \
    RIGIDBODY2D_FLOAT(CALL, gravityScale, GetGravityScale, SetGravityScale)                             \
    CALL("MorvoEngine.Rigidbody2D::get_isKinematic", GetBool<&Rigidbody2D::GetIsKinematic>)            \
    CALL("MorvoEngine.Rigidbody2D::set_isKinematic", SetBool<&Rigidbody2D::SetIsKinematic>)            \
    CALL("MorvoEngine.Rigidbody2D::get_fixedAngle", GetBool<&Rigidbody2D::GetFixedAngle>)              \
    CALL("MorvoEngine.Rigidbody2D::set_fixedAngle", SetBool<&Rigidbody2D::SetFixedAngle>)              \
    CALL("MorvoEngine.Rigidbody2D::get_simulated", Rigidbody2D_get_simulated)                          \
    CALL("MorvoEngine.Rigidbody2D::set_simulated", SetBool<&Rigidbody2D::SetSimulated>)                \
    RIGIDBODY2D_INT(CALL, interpolation, Interpolation)                                                 \
    RIGIDBODY2D_INT(CALL, sleepMode, SleepMode)                                                         \
    RIGIDBODY2D_INT(CALL, collisionDetectionMode, CollisionDetectionMode)                               \
    CALL("MorvoEngine.Rigidbody2D::IsSleeping", GetBool<&Rigidbody2D::IsSleeping>)                     \
    CALL("MorvoEngine.Rigidbody2D::IsAwake", GetBool<&Rigidbody2D::IsAwake>)                           \
    CALL("MorvoEngine.Rigidbody2D::Sleep", Call<&Rigidbody2D::Sleep>)                                  \
    CALL("MorvoEngine.Rigidbody2D::WakeUp", Call<&Rigidbody2D::WakeUp>)                                \
    CALL("MorvoEngine.Rigidbody2D::INTERNAL_CALL_MovePosition", Rigidbody2D_INTERNAL_CALL_MovePosition) \
    CALL("MorvoEngine.Rigidbody2D::INTERNAL_CALL_MoveRotation", Rigidbody2D_INTERNAL_CALL_MoveRotation) \
    CALL("MorvoEngine.Rigidbody2D::INTERNAL_CALL_AddForce", Rigidbody2D_INTERNAL_CALL_AddForce)        \
    CALL("MorvoEngine.Rigidbody2D::INTERNAL_CALL_AddRelativeForce", Rigidbody2D_INTERNAL_CALL_AddRelativeForce) \
    CALL("MorvoEngine.Rigidbody2D::INTERNAL_CALL_AddForceAtPosition", Rigidbody2D_INTERNAL_CALL_AddForceAtPosition) \
    CALL("MorvoEngine.Rigidbody2D::AddTorque", Rigidbody2D_AddTorque)                                  \
    RIGIDBODY2D_MAP(CALL, GetPoint)                                                                     \
    RIGIDBODY2D_MAP(CALL, GetRelativePoint)                                                             \
    RIGIDBODY2D_MAP(CALL, GetVector)                                                                    \
    RIGIDBODY2D_MAP(CALL, GetRelativeVector)                                                            \
    RIGIDBODY2D_MAP(CALL, GetPointVelocity)                                                             \
    RIGIDBODY2D_MAP(CALL, GetRelativePointVelocity)

namespace Bindings::Physics2D
{
// Defined in the named namespace so that the module's class list in another source can take its
// address; the functions above stay private to this source and are reached through the table.
MORVO_DEFINE_BINDING_TABLE(g_Rigidbody2DBindings, RIGIDBODY2D_CALLS)
} // namespace Bindings::Physics2D
