// MorvoEngine.Joint2D and its kinds (anchored, spring, distance, hinge, slider, wheel): stored
// settings read back, setters through the joints' operations (which clamp and pass the values on to
// the solver joint when there is one), and the solver joint's state and reactions.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Physics2D/Physics2DBindingHelpers.h"
#include "Runtime/Bindings/Modules/Physics2D/Physics2DBindings.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Physics2D/Joint2D.h"
#include "Runtime/Physics2D/Joints2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"

namespace
{
using namespace Bindings::Physics2D;

// These structs cross the boundary by pointer and are copied whole, so their native layout has to
// match the script's. A field added on this side alone stops the build here, where it would
// otherwise shift or overrun the script's memory. Two 4-byte floats make 8 bytes; the check covers
// the size but not the order of the fields.
static_assert(sizeof(JointMotor2D) == 8, "two floats");
static_assert(sizeof(JointAngleLimit2D) == 8, "two floats");
static_assert(sizeof(JointTranslationLimits2D) == 8, "two floats");
// Three 4-byte floats make 12 bytes, the one struct of the four with an extra field.
static_assert(sizeof(JointSuspension2D) == 12, "three floats");

// ----- Joint2D, AnchoredJoint2D -----

MonoObject* Joint2D_get_connectedBody(MonoObject* self)
{
    // The joint holds a reference and not a body, so the ID is looked up on each read, with
    // Rigidbody2D named as the class expected under it.
    const std::int32_t id = Self<Joint2D>(self).GetConnectedBody().GetInstanceID();
    return WrapperForObject(InstanceIDToObjectOfClass(id, ClassID::Rigidbody2D));
}
// Only referenced: the instance ID is stored without resolving the body (null gives 0).
void Joint2D_set_connectedBody(MonoObject* self, MonoObject* body)
{
    Joint2D& joint = Self<Joint2D>(self);
    // Wrapping the ID in a PPtr keeps the assignment from needing the body itself; the getter does
    // the lookup when a script asks.
    joint.SetConnectedBody(PPtr<Rigidbody2D>(ManagedObjectToInstanceID(body)));
}
// Registered on Joint2D and resolved as that base class, so the kinds need no version of their
// own.
ManagedBool Joint2D_get_collideConnected(MonoObject* self)
{
    return ToManagedBool(Self<Joint2D>(self).GetCollideConnected());
}
void Joint2D_set_collideConnected(MonoObject* self, ManagedBool value)
{
    Self<Joint2D>(self).SetCollideConnected(FromManagedBool(value));
}
void AnchoredJoint2D_INTERNAL_get_anchor(MonoObject* self, Vector2f* value)
{
    *value = Self<AnchoredJoint2D>(self).GetAnchor();
}
void AnchoredJoint2D_INTERNAL_set_anchor(MonoObject* self, const Vector2f* value)
{
    // Both anchors are passed by pointer and dereferenced at once, so no pointer into the script's
    // memory goes on to the joint.
    Self<AnchoredJoint2D>(self).SetAnchor(*value);
}
void AnchoredJoint2D_INTERNAL_get_connectedAnchor(MonoObject* self, Vector2f* value)
{
    *value = Self<AnchoredJoint2D>(self).GetConnectedAnchor();
}
void AnchoredJoint2D_INTERNAL_set_connectedAnchor(MonoObject* self, const Vector2f* value)
{
    Self<AnchoredJoint2D>(self).SetConnectedAnchor(*value);
}

// ----- shared by the kinds -----

template <typename T>
void GetReactionForce(MonoObject* self, float timeStep, Vector2f* value)
{
    *value = Self<T>(self).GetReactionForce(timeStep);
}
// The time step is passed on as given, with no test for zero here. Force and torque are separate
// calls, so a script that wants both should pass the same step to each.
template <typename T>
float GetReactionTorque(MonoObject* self, float timeStep)
{
    return Self<T>(self).GetReactionTorque(timeStep);
}
// Used by the spring and distance kinds. These templates resolve self as the concrete kind T, so
// the accessors need not exist on a common base; a kind only has to offer a method of the same
// name.
template <typename T>
float GetDistance(MonoObject* self)
{
    return Self<T>(self).GetDistance();
}
template <typename T>
void SetDistance(MonoObject* self, float value)
{
    Self<T>(self).SetDistance(value);
}
// Used by the hinge, slider and wheel kinds. The switch and the motor's settings are separate
// calls, so a script can write one without sending the other.
template <typename T>
ManagedBool GetUseMotor(MonoObject* self)
{
    return ToManagedBool(Self<T>(self).GetUseMotor());
}
template <typename T>
void SetUseMotor(MonoObject* self, ManagedBool value)
{
    Self<T>(self).SetUseMotor(FromManagedBool(value));
}
template <typename T>
void GetMotor(MonoObject* self, JointMotor2D* value)
{
    *value = Self<T>(self).GetMotor();
}
template <typename T>
void SetMotor(MonoObject* self, const JointMotor2D* value)
{
    // The struct is written as a whole. To change one of its two floats, a script has to read the
    // motor, alter the field and write it all back, or the other float is replaced too.
    Self<T>(self).SetMotor(*value);
}
template <typename T>
ManagedBool GetUseLimits(MonoObject* self)
{
    return ToManagedBool(Self<T>(self).GetUseLimits());
}
template <typename T>
void SetUseLimits(MonoObject* self, ManagedBool value)
{
    Self<T>(self).SetUseLimits(FromManagedBool(value));
}
// Limits is a second parameter because the hinge uses JointAngleLimit2D and the slider
// JointTranslationLimits2D, while the code is the same. Both are 8 bytes, so the size checks at
// the top cannot tell them apart; the pairing is made in the lists below.
template <typename T, typename Limits>
void GetLimits(MonoObject* self, Limits* value)
{
    *value = Self<T>(self).GetLimits();
}
template <typename T, typename Limits>
void SetLimits(MonoObject* self, const Limits* value)
{
    Self<T>(self).SetLimits(*value);
}
// The state crosses as a plain int, so the script's numbering has to agree with the joint's. There
// is no setter, as with the reference angle, speed and translation that follow.
template <typename T>
int GetLimitState(MonoObject* self)
{
    return Self<T>(self).GetLimitState();
}
template <typename T>
float GetReferenceAngle(MonoObject* self)
{
    return Self<T>(self).GetReferenceAngle();
}
template <typename T>
float GetJointSpeed(MonoObject* self)
{
    return Self<T>(self).GetJointSpeed();
}
// Used by the slider and wheel kinds, which both have movement along an axis to report; the hinge
// reports an angle through its own function instead.
template <typename T>
float GetJointTranslation(MonoObject* self)
{
    return Self<T>(self).GetJointTranslation();
}
// Used by the hinge and wheel kinds. The slider's motor pushes along a line, so it has
// GetMotorForce in place of this.
template <typename T>
float GetMotorTorque(MonoObject* self, float timeStep)
{
    return Self<T>(self).GetMotorTorque(timeStep);
}

// ----- the kinds' own -----

float SpringJoint2D_get_dampingRatio(MonoObject* self)
{
    return Self<SpringJoint2D>(self).GetDampingRatio();
}
void SpringJoint2D_set_dampingRatio(MonoObject* self, float value)
{
    // Damping ratio and frequency are set by separate calls, so when a script changes both, the
    // joint passes through a state with one new and one old value.
    Self<SpringJoint2D>(self).SetDampingRatio(value);
}
float SpringJoint2D_get_frequency(MonoObject* self)
{
    return Self<SpringJoint2D>(self).GetFrequency();
}
void SpringJoint2D_set_frequency(MonoObject* self, float value)
{
    Self<SpringJoint2D>(self).SetFrequency(value);
}
ManagedBool DistanceJoint2D_get_maxDistanceOnly(MonoObject* self)
{
    return ToManagedBool(Self<DistanceJoint2D>(self).GetMaxDistanceOnly());
}
void DistanceJoint2D_set_maxDistanceOnly(MonoObject* self, ManagedBool value)
{
    // The flag goes to the joint by its own call, apart from the distance, so writing one does not
    // resend the other.
    Self<DistanceJoint2D>(self).SetMaxDistanceOnly(FromManagedBool(value));
}
// This is a reading and has no setter, unlike the slider's angle below, which is a setting that
// scripts can write.
float HingeJoint2D_get_jointAngle(MonoObject* self)
{
    return Self<HingeJoint2D>(self).GetJointAngle();
}
float SliderJoint2D_get_angle(MonoObject* self)
{
    return Self<SliderJoint2D>(self).GetAngle();
}
void SliderJoint2D_set_angle(MonoObject* self, float value)
{
    Self<SliderJoint2D>(self).SetAngle(value);
}
float SliderJoint2D_INTERNAL_CALL_GetMotorForce(MonoObject* self, float timeStep)
{
    // The time step is handed on unchanged, as in the reaction calls.
    return Self<SliderJoint2D>(self).GetMotorForce(timeStep);
}
void WheelJoint2D_INTERNAL_get_suspension(MonoObject* self, JointSuspension2D* value)
{
    *value = Self<WheelJoint2D>(self).GetSuspension();
}
void WheelJoint2D_INTERNAL_set_suspension(MonoObject* self, const JointSuspension2D* value)
{
    // All three floats are replaced together, so a script that changes one must first read the
    // present suspension and write the full struct back.
    Self<WheelJoint2D>(self).SetSuspension(*value);
}
} // namespace

#define JOINT2D_CALLS(CALL)                                                                             \
    CALL("MorvoEngine.Joint2D::get_connectedBody", Joint2D_get_connectedBody)                          \
    CALL("MorvoEngine.Joint2D::set_connectedBody", Joint2D_set_connectedBody)                          \
    CALL("MorvoEngine.Joint2D::get_collideConnected", Joint2D_get_collideConnected)                    \
    CALL("MorvoEngine.Joint2D::set_collideConnected", Joint2D_set_collideConnected)

#define ANCHORED_JOINT2D_CALLS(CALL)                                                                    \
    CALL("MorvoEngine.AnchoredJoint2D::INTERNAL_get_anchor", AnchoredJoint2D_INTERNAL_get_anchor)      \
    CALL("MorvoEngine.AnchoredJoint2D::INTERNAL_set_anchor", AnchoredJoint2D_INTERNAL_set_anchor)      \
    CALL("MorvoEngine.AnchoredJoint2D::INTERNAL_get_connectedAnchor", AnchoredJoint2D_INTERNAL_get_connectedAnchor) \
    CALL("MorvoEngine.AnchoredJoint2D::INTERNAL_set_connectedAnchor", AnchoredJoint2D_INTERNAL_set_connectedAnchor)

// #Kind turns the argument into text and the neighbouring literals join up, so SpringJoint2D gives
// "MorvoEngine.SpringJoint2D::SpringJoint2D_CUSTOM_INTERNAL_GetReactionForce". The same word is
// also the template argument, so the C++ class and the script class must share one name. The
// groups take CALL as a parameter so that the lists below can pass theirs through.
#define JOINT2D_REACTIONS(CALL, Kind)                                                                   \
    CALL("MorvoEngine." #Kind "::" #Kind "_CUSTOM_INTERNAL_GetReactionForce", GetReactionForce<Kind>)  \
    CALL("MorvoEngine." #Kind "::INTERNAL_CALL_GetReactionTorque", GetReactionTorque<Kind>)
#define JOINT2D_MOTOR(CALL, Kind)                                                                       \
    CALL("MorvoEngine." #Kind "::get_useMotor", GetUseMotor<Kind>)                                     \
    CALL("MorvoEngine." #Kind "::set_useMotor", SetUseMotor<Kind>)                                     \
    CALL("MorvoEngine." #Kind "::INTERNAL_get_motor", GetMotor<Kind>)                                  \
    CALL("MorvoEngine." #Kind "::INTERNAL_set_motor", SetMotor<Kind>)
// The extra parentheses around GetLimits<Kind, Limits> are needed: the preprocessor does not treat
// angle brackets as grouping, so the bare comma would give CALL three arguments. The group also
// brings in the limit state and the reference angle, so a kind that uses it must offer those too.
#define JOINT2D_LIMITS(CALL, Kind, Limits)                                                              \
    CALL("MorvoEngine." #Kind "::get_useLimits", GetUseLimits<Kind>)                                   \
    CALL("MorvoEngine." #Kind "::set_useLimits", SetUseLimits<Kind>)                                   \
    CALL("MorvoEngine." #Kind "::INTERNAL_get_limits", (GetLimits<Kind, Limits>))                      \
    CALL("MorvoEngine." #Kind "::INTERNAL_set_limits", (SetLimits<Kind, Limits>))                      \
    CALL("MorvoEngine." #Kind "::get_limitState", GetLimitState<Kind>)                                 \
    CALL("MorvoEngine." #Kind "::get_referenceAngle", GetReferenceAngle<Kind>)

// The reactions group adds two rows to the six written out, which makes eight. A group can stand
// anywhere in a list, since rows follow one another without separators.
#define SPRING_JOINT2D_CALLS(CALL)                                                                      \
    CALL("MorvoEngine.SpringJoint2D::get_distance", GetDistance<SpringJoint2D>)                        \
    CALL("MorvoEngine.SpringJoint2D::set_distance", SetDistance<SpringJoint2D>)                        \
    CALL("MorvoEngine.SpringJoint2D::get_dampingRatio", SpringJoint2D_get_dampingRatio)                \
    CALL("MorvoEngine.SpringJoint2D::set_dampingRatio", SpringJoint2D_set_dampingRatio)                \
    CALL("MorvoEngine.SpringJoint2D::get_frequency", SpringJoint2D_get_frequency)                      \
    CALL("MorvoEngine.SpringJoint2D::set_frequency", SpringJoint2D_set_frequency)                      \
    JOINT2D_REACTIONS(CALL, SpringJoint2D)

#define DISTANCE_JOINT2D_CALLS(CALL)                                                                    \
    CALL("MorvoEngine.DistanceJoint2D::get_distance", GetDistance<DistanceJoint2D>)                    \
    CALL("MorvoEngine.DistanceJoint2D::set_distance", SetDistance<DistanceJoint2D>)                    \
    CALL("MorvoEngine.DistanceJoint2D::get_maxDistanceOnly", DistanceJoint2D_get_maxDistanceOnly)      \
    CALL("MorvoEngine.DistanceJoint2D::set_maxDistanceOnly", DistanceJoint2D_set_maxDistanceOnly)      \
    JOINT2D_REACTIONS(CALL, DistanceJoint2D)

// Four motor rows, six limit rows, two readings, two reactions and the motor torque make 15. The
// limits are angles here, hence JointAngleLimit2D.
#define HINGE_JOINT2D_CALLS(CALL)                                                                       \
    JOINT2D_MOTOR(CALL, HingeJoint2D)                                                                   \
    JOINT2D_LIMITS(CALL, HingeJoint2D, JointAngleLimit2D)                                               \
    CALL("MorvoEngine.HingeJoint2D::get_jointAngle", HingeJoint2D_get_jointAngle)                      \
    CALL("MorvoEngine.HingeJoint2D::get_jointSpeed", GetJointSpeed<HingeJoint2D>)                      \
    JOINT2D_REACTIONS(CALL, HingeJoint2D)                                                               \
    CALL("MorvoEngine.HingeJoint2D::INTERNAL_CALL_GetMotorTorque", GetMotorTorque<HingeJoint2D>)

// The limits are distances along the axis here, hence JointTranslationLimits2D. The reactions
// group is not part of this list, so scripts reach the slider's motor force but not its reaction
// force or torque.
#define SLIDER_JOINT2D_CALLS(CALL)                                                                      \
    CALL("MorvoEngine.SliderJoint2D::get_angle", SliderJoint2D_get_angle)                              \
    CALL("MorvoEngine.SliderJoint2D::set_angle", SliderJoint2D_set_angle)                              \
    JOINT2D_MOTOR(CALL, SliderJoint2D)                                                                  \
    JOINT2D_LIMITS(CALL, SliderJoint2D, JointTranslationLimits2D)                                       \
    CALL("MorvoEngine.SliderJoint2D::get_jointTranslation", GetJointTranslation<SliderJoint2D>)        \
    CALL("MorvoEngine.SliderJoint2D::get_jointSpeed", GetJointSpeed<SliderJoint2D>)                    \
    CALL("MorvoEngine.SliderJoint2D::INTERNAL_CALL_GetMotorForce", SliderJoint2D_INTERNAL_CALL_GetMotorForce)

// The wheel takes the motor group only: it has a suspension where the hinge and slider have
// limits, so GetLimits and its relatives are not instantiated for it.
#define WHEEL_JOINT2D_CALLS(CALL)                                                                       \
    CALL("MorvoEngine.WheelJoint2D::INTERNAL_get_suspension", WheelJoint2D_INTERNAL_get_suspension)    \
    CALL("MorvoEngine.WheelJoint2D::INTERNAL_set_suspension", WheelJoint2D_INTERNAL_set_suspension)    \
    JOINT2D_MOTOR(CALL, WheelJoint2D)                                                                   \
    CALL("MorvoEngine.WheelJoint2D::get_jointTranslation", GetJointTranslation<WheelJoint2D>)          \
    CALL("MorvoEngine.WheelJoint2D::get_jointSpeed", GetJointSpeed<WheelJoint2D>)                      \
    CALL("MorvoEngine.WheelJoint2D::INTERNAL_CALL_GetMotorTorque", GetMotorTorque<WheelJoint2D>)

namespace Bindings::Physics2D
{
// One table per script class, base classes included: what the kinds have in common is registered
// once, under Joint2D or AnchoredJoint2D, and is not repeated in their own lists.
MORVO_DEFINE_BINDING_TABLE(g_Joint2DBindings, JOINT2D_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_AnchoredJoint2DBindings, ANCHORED_JOINT2D_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_SpringJoint2DBindings, SPRING_JOINT2D_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_DistanceJoint2DBindings, DISTANCE_JOINT2D_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_HingeJoint2DBindings, HINGE_JOINT2D_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_SliderJoint2DBindings, SLIDER_JOINT2D_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_WheelJoint2DBindings, WHEEL_JOINT2D_CALLS)
} // namespace Bindings::Physics2D
