// MorvoEngine.CharacterController: moving by displacements (the hit messages may destroy the
// controller, so nothing of it is touched after a move), the last move's flags and velocity, and
// the capsule's stored settings.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Physics/PhysicsBindings.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Physics/CharacterController.h"

namespace
{
// An object of the class ID that is not the component itself (a stand-in) counts as missing.
CharacterController& Controller(MonoObject* self)
{
    auto* controller = dynamic_cast<CharacterController*>(&ResolveSelfObject(self, CharacterController::kClassID));
    // The raise must not come back, since the line after it dereferences the pointer.
    if (controller == nullptr)
        RaiseManagedNullReference();
    return *controller;
}

// Returns the flags of this very move as an int.
int CharacterController_INTERNAL_CALL_Move(MonoObject* self, const Vector3f* motion)
{
    // The flags come from Move's own return value. Reading them afterwards with GetCollisionFlags
    // would touch a controller that a hit message may have destroyed.
    return Controller(self).Move(*motion);
}
// As with Move, the answer is the call's return value and nothing is read from the controller
// after it.
ManagedBool CharacterController_INTERNAL_CALL_SimpleMove(MonoObject* self, const Vector3f* speed)
{
    return ToManagedBool(Controller(self).SimpleMove(*speed));
}
ManagedBool CharacterController_get_isGrounded(MonoObject* self)
{
    return ToManagedBool(Controller(self).IsGrounded());
}
void CharacterController_INTERNAL_get_velocity(MonoObject* self, Vector3f* value)
{
    *value = Controller(self).GetVelocity();
}
// For scripts that ask later: each call resolves self again, so a controller destroyed in the
// meantime is noticed here.
int CharacterController_get_collisionFlags(MonoObject* self)
{
    return Controller(self).GetCollisionFlags();
}

// The getter is a template argument, not a run-time one, so each instance is an ordinary function
// taking just the managed self, as a table entry needs. It accepts only const member functions
// that return float.
template <float (CharacterController::*Get)() const>
float GetFloat(MonoObject* self)
{
    return (Controller(self).*Get)();
}
// The setter counterpart: the member function is fixed at compile time, and the value is passed on
// unchanged.
template <void (CharacterController::*Set)(float)>
void SetFloat(MonoObject* self, float value)
{
    (Controller(self).*Set)(value);
}
// A vector does not fit GetFloat, so the centre has its own pair of functions that pass it through
// a pointer.
void CharacterController_INTERNAL_get_center(MonoObject* self, Vector3f* value)
{
    *value = Controller(self).GetCenter();
}
void CharacterController_INTERNAL_set_center(MonoObject* self, const Vector3f* value)
{
    Controller(self).SetCenter(*value);
}
ManagedBool CharacterController_get_detectCollisions(MonoObject* self)
{
    return ToManagedBool(Controller(self).GetDetectCollisions());
}
void CharacterController_set_detectCollisions(MonoObject* self, ManagedBool value)
{
    Controller(self).SetDetectCollisions(FromManagedBool(value));
}
} // namespace

// For functions named after the script method: get_isGrounded gives both the script string and
// CharacterController_get_isGrounded.
#define CONTROLLER_CALL(CALL, name) CALL("MorvoEngine.CharacterController::" #name, CharacterController_##name)
// Takes the name in two spellings because the preprocessor cannot change case: radius forms the
// script names get_radius and set_radius, and Radius forms GetRadius and SetRadius.
#define CONTROLLER_FLOAT(CALL, name, Name)                                                                           \
    CALL("MorvoEngine.CharacterController::get_" #name, GetFloat<&CharacterController::Get##Name>)                  \
    CALL("MorvoEngine.CharacterController::set_" #name, SetFloat<&CharacterController::Set##Name>)
// The float settings need only a line here, as their functions are made from the templates; the
// other entries each need a function written above.
#define CHARACTER_CONTROLLER_CALLS(CALL)                                                                             \
    CONTROLLER_CALL(CALL, INTERNAL_CALL_SimpleMove)                                                                  \
    CONTROLLER_CALL(CALL, INTERNAL_CALL_Move)                                                                        \
    CONTROLLER_CALL(CALL, get_isGrounded)                                                                            \
    CONTROLLER_CALL(CALL, INTERNAL_get_velocity)                                                                     \
    CONTROLLER_CALL(CALL, get_collisionFlags)                                                                        \
    CONTROLLER_FLOAT(CALL, radius, Radius)                                                                           \
    CONTROLLER_FLOAT(CALL, height, Height)                                                                           \
    CONTROLLER_CALL(CALL, INTERNAL_get_center)                                                                       \
    CONTROLLER_CALL(CALL, INTERNAL_set_center)                                                                       \
    CONTROLLER_FLOAT(CALL, slopeLimit, SlopeLimit)                                                                   \
    CONTROLLER_FLOAT(CALL, stepOffset, StepOffset)                                                                   \
    CONTROLLER_CALL(CALL, get_detectCollisions)                                                                      \
    CONTROLLER_CALL(CALL, set_detectCollisions)

namespace Bindings::Physics
{
// The functions above are local to this file, so other code reaches them through this table.
MORVO_DEFINE_BINDING_TABLE(g_CharacterControllerBindings, CHARACTER_CONTROLLER_CALLS)
} // namespace Bindings::Physics
