// MorvoEngine.Joint and its kinds (hinge, spring, character, configurable): stored values read
// back, setters through the joints' operations, and the joints' value types copied whole (the
// motor's free-spin word taken from its low 16 bits, sign-extended, both ways).
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/ComponentAccessors.h"
#include "Runtime/Bindings/Modules/Physics/PhysicsBindings.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Physics/CharacterJoint.h"
#include "Runtime/Physics/ConfigurableJoint.h"
#include "Runtime/Physics/HingeJoint.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SimpleJoints.h"

#include <cstdint>

namespace
{
// These structs are copied whole between script and joint, so a size that differs from the managed
// one would read or write past the script's value. The checks catch added or widened fields, not
// reordered ones.
static_assert(sizeof(JointMotor) == 12 && sizeof(JointSpring) == 12 && sizeof(JointLimits) == 24, "managed layouts");
// Soft limits and drives are copied the same way, by the character and configurable joint calls
// below; both must stay at 16 bytes.
static_assert(sizeof(SoftJointLimit) == 16 && sizeof(JointDrive) == 16, "managed layouts");

using namespace ComponentAccessors;

// ----- Joint -----

MonoObject* Joint_get_connectedBody(MonoObject* self)
{
    // The joint keeps its connected body as an ID, which is resolved on each read. Once a stored
    // body has been destroyed its ID names nothing, even though the setter below may have kept it.
    const std::int32_t id = Self<Joint>(self).GetConnectedBody().GetInstanceID();
    return WrapperForObject(InstanceIDToObjectOfClass(id, ClassID::Rigidbody));
}
// The body's instance ID as the wrapper holds it, a destroyed body's included (it names nothing
// then); a live object of another class is never stored.
void Joint_set_connectedBody(MonoObject* self, MonoObject* body)
{
    Joint& joint = Self<Joint>(self);
    // Read from the wrapper itself, without looking for a live object, because that lookup would
    // lose the ID of a destroyed body.
    std::int32_t id = ManagedObjectToInstanceID(body);
    // The two lookups separate three cases. A live Rigidbody is found by both and keeps its ID. A
    // live object of another class, a Collider for example, is found as an Object but not as a
    // Rigidbody, and its ID becomes 0. A destroyed body is found by neither, so the first test
    // fails and its ID is kept. An ID of 0 skips the lookups.
    if (id != 0 && ManagedToObjectOfClass(body, ClassID::Object) != nullptr &&
        ManagedToObjectOfClass(body, ClassID::Rigidbody) == nullptr)
        id = 0;
    // An ID of 0, from a null argument or a rejected object, is passed on like any other and
    // stores an empty reference; the setter is still called, so the old connection is replaced.
    joint.SetConnectedBody(PPtr<Rigidbody>(id));
}

// ----- HingeJoint -----

std::int32_t LowHalfSignExtended(std::int32_t word)
{
    // Keeps bits 0 to 15 and lets bit 15 decide the sign: 0x00010001 becomes 1, 0x0000FFFF becomes
    // -1, 0x00018000 becomes -32768, and 0x00010000 becomes 0. The result lies between -32768 and
    // 32767, and applying the function again changes nothing. The masking is done unsigned so that
    // a negative word is cut bit by bit.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(word) & 0xFFFFu));
}
void HingeJoint_INTERNAL_get_motor(MonoObject* self, JointMotor* value)
{
    // Works on a local copy, so that trimming the free-spin word for script does not alter the
    // motor the joint holds.
    JointMotor motor = Self<HingeJoint>(self).GetMotor();
    // The trimming is repeated on reading because the stored word need not have come through the
    // setter below; script then sees the same form either way.
    motor.freeSpin = LowHalfSignExtended(motor.freeSpin);
    *value = motor;
}
void HingeJoint_INTERNAL_set_motor(MonoObject* self, const JointMotor* value)
{
    HingeJoint& hinge = Self<HingeJoint>(self);
    // The script's struct is const and must not change, so the word is corrected in a copy.
    JointMotor motor = *value;
    // Done before the motor reaches the joint, so the upper 16 bits of the script's word never get
    // there. A word of 0x00020001 arrives as 1.
    motor.freeSpin = LowHalfSignExtended(motor.freeSpin);
    // The whole motor is set at once. To change one number, script reads the struct, edits it and
    // writes it back.
    hinge.SetMotor(motor);
}

// ----- ConfigurableJoint -----

template <int Axis>
int GetMotion(MonoObject* self)
{
    // The axis is a template argument, not a parameter, because the managed getter passes only
    // self. Each of the six motion properties thus gets a function of its own with the right
    // signature.
    return Self<ConfigurableJoint>(self).GetMotion(Axis);
}
// Counterpart of GetMotion. The motion mode is passed to the joint as the int script gave, with no
// check in this layer.
template <int Axis>
void SetMotion(MonoObject* self, int motion)
{
    Self<ConfigurableJoint>(self).SetMotion(Axis, motion);
}
// One function per drive, chosen by Which at compile time. The complete 16-byte JointDrive is
// written through the script's pointer.
template <int Which>
void GetDrive(MonoObject* self, JointDrive* value)
{
    *value = Self<ConfigurableJoint>(self).GetDrive(Which);
}
// Uses the same constants as GetDrive, so a property reads and writes the same drive only if both
// are instantiated with the same one; CONFIGURABLE_DRIVE sees to that.
template <int Which>
void SetDrive(MonoObject* self, const JointDrive* value)
{
    Self<ConfigurableJoint>(self).SetDrive(Which, *value);
}
} // namespace

// Builds both names and both functions from one row. JOINT_VALUE(CALL, Joint, axis, Axis,
// Vector3f) gives "MorvoEngine.Joint::INTERNAL_get_axis" with &Joint::GetAxis, and the set_ pair
// likewise. The class name is turned into text and joined to the string literals beside it.
#define JOINT_VALUE(CALL, Class, name, Name, Type)                                                                   \
    CALL("MorvoEngine." #Class "::INTERNAL_get_" #name, (GetValue<Class, Type, &Class::Get##Name>))                 \
    CALL("MorvoEngine." #Class "::INTERNAL_set_" #name, (SetValue<Class, Type, &Class::Set##Name>))
// For numbers returned and passed by value, hence the names without INTERNAL_. A property that
// cannot be set must not use this macro, as it always emits a setter.
#define JOINT_FLOAT(CALL, Class, name, Name)                                                                         \
    CALL("MorvoEngine." #Class "::get_" #name, (GetFloat<Class, &Class::Get##Name>))                                \
    CALL("MorvoEngine." #Class "::set_" #name, (SetFloat<Class, &Class::Set##Name>))
// Goes through GetBool and SetBool, kept apart from the int form below because managed and native
// flags need not have the same representation.
#define JOINT_BOOL(CALL, Class, name, Name)                                                                          \
    CALL("MorvoEngine." #Class "::get_" #name, (GetBool<Class, &Class::Get##Name>))                                 \
    CALL("MorvoEngine." #Class "::set_" #name, (SetBool<Class, &Class::Set##Name>))
// For properties that script declares as enums or ints and the joint stores as int; the value
// crosses unchanged.
#define JOINT_INT(CALL, Class, name, Name)                                                                           \
    CALL("MorvoEngine." #Class "::get_" #name, (GetInt<Class, &Class::Get##Name>))                                  \
    CALL("MorvoEngine." #Class "::set_" #name, (SetInt<Class, &Class::Set##Name>))

// Holds what all joints share, registered once under the base class, so the lists below name only
// what each kind adds. Only the connected body has functions of its own, since a reference needs
// the ID handling above.
#define JOINT_CALLS(CALL)                                                                                            \
    CALL("MorvoEngine.Joint::get_connectedBody", Joint_get_connectedBody)                                           \
    CALL("MorvoEngine.Joint::set_connectedBody", Joint_set_connectedBody)                                           \
    JOINT_VALUE(CALL, Joint, axis, Axis, Vector3f)                                                                   \
    JOINT_VALUE(CALL, Joint, anchor, Anchor, Vector3f)                                                               \
    JOINT_VALUE(CALL, Joint, connectedAnchor, ConnectedAnchor, Vector3f)                                             \
    JOINT_BOOL(CALL, Joint, autoConfigureConnectedAnchor, AutoConfigureConnectedAnchor)                              \
    JOINT_FLOAT(CALL, Joint, breakForce, BreakForce)                                                                 \
    JOINT_FLOAT(CALL, Joint, breakTorque, BreakTorque)                                                               \
    JOINT_BOOL(CALL, Joint, enableCollision, EnableCollision)

// The motor is bound by hand because of its free-spin word; limits and spring are copied as they
// are. Velocity and angle are measured by the joint, so they have getters only and are spelled out
// without JOINT_FLOAT.
#define HINGE_JOINT_CALLS(CALL)                                                                                      \
    CALL("MorvoEngine.HingeJoint::INTERNAL_get_motor", HingeJoint_INTERNAL_get_motor)                               \
    CALL("MorvoEngine.HingeJoint::INTERNAL_set_motor", HingeJoint_INTERNAL_set_motor)                               \
    JOINT_VALUE(CALL, HingeJoint, limits, Limits, JointLimits)                                                       \
    JOINT_VALUE(CALL, HingeJoint, spring, Spring, JointSpring)                                                       \
    JOINT_BOOL(CALL, HingeJoint, useMotor, UseMotor)                                                                 \
    JOINT_BOOL(CALL, HingeJoint, useLimits, UseLimits)                                                               \
    JOINT_BOOL(CALL, HingeJoint, useSpring, UseSpring)                                                               \
    CALL("MorvoEngine.HingeJoint::get_velocity", (GetFloat<HingeJoint, &HingeJoint::GetVelocity>))                  \
    CALL("MorvoEngine.HingeJoint::get_angle", (GetFloat<HingeJoint, &HingeJoint::GetAngle>))

// Here spring is a single float, whereas the hinge's property of the same name is a JointSpring
// struct; the two rows therefore need different macros.
#define SPRING_JOINT_CALLS(CALL)                                                                                     \
    JOINT_FLOAT(CALL, SpringJoint, spring, Spring)                                                                   \
    JOINT_FLOAT(CALL, SpringJoint, damper, Damper)                                                                   \
    JOINT_FLOAT(CALL, SpringJoint, minDistance, MinDistance)                                                         \
    JOINT_FLOAT(CALL, SpringJoint, maxDistance, MaxDistance)

// Every row copies a whole struct, vector or quaternion by pointer, so changing one number of a
// limit means writing the entire SoftJointLimit back.
#define CHARACTER_JOINT_CALLS(CALL)                                                                                  \
    JOINT_VALUE(CALL, CharacterJoint, swingAxis, SwingAxis, Vector3f)                                                \
    JOINT_VALUE(CALL, CharacterJoint, lowTwistLimit, LowTwistLimit, SoftJointLimit)                                  \
    JOINT_VALUE(CALL, CharacterJoint, highTwistLimit, HighTwistLimit, SoftJointLimit)                                \
    JOINT_VALUE(CALL, CharacterJoint, swing1Limit, Swing1Limit, SoftJointLimit)                                      \
    JOINT_VALUE(CALL, CharacterJoint, swing2Limit, Swing2Limit, SoftJointLimit)                                      \
    JOINT_VALUE(CALL, CharacterJoint, targetRotation, TargetRotation, Quaternionf)                                   \
    JOINT_VALUE(CALL, CharacterJoint, targetAngularVelocity, TargetAngularVelocity, Vector3f)                        \
    JOINT_VALUE(CALL, CharacterJoint, rotationDrive, RotationDrive, JointDrive)

// Gives the getter and setter of a motion the same axis constant. No parentheses are needed, as a
// single template argument contains no comma.
#define CONFIGURABLE_MOTION(CALL, name, axis)                                                                        \
    CALL("MorvoEngine.ConfigurableJoint::get_" #name, GetMotion<axis>)                                              \
    CALL("MorvoEngine.ConfigurableJoint::set_" #name, SetMotion<axis>)
// The constant is written without its class in the rows; the macro adds ConfigurableJoint:: in
// front, so kXDrive becomes ConfigurableJoint::kXDrive.
#define CONFIGURABLE_DRIVE(CALL, name, which)                                                                        \
    CALL("MorvoEngine.ConfigurableJoint::INTERNAL_get_" #name, GetDrive<ConfigurableJoint::which>)                  \
    CALL("MorvoEngine.ConfigurableJoint::INTERNAL_set_" #name, SetDrive<ConfigurableJoint::which>)
// Script's angular X, Y and Z map to twist, swing 1 and swing 2. The axis and drive constants all
// end up as int template arguments, so a mixed-up row would still compile and quietly steer the
// wrong axis; check the pairs by eye when editing. Y and Z have separate angular limits and
// motions but share one angular drive.
#define CONFIGURABLE_JOINT_CALLS(CALL)                                                                               \
    JOINT_VALUE(CALL, ConfigurableJoint, secondaryAxis, SecondaryAxis, Vector3f)                                     \
    CONFIGURABLE_MOTION(CALL, xMotion, kPhysicsD6X)                                                                  \
    CONFIGURABLE_MOTION(CALL, yMotion, kPhysicsD6Y)                                                                  \
    CONFIGURABLE_MOTION(CALL, zMotion, kPhysicsD6Z)                                                                  \
    CONFIGURABLE_MOTION(CALL, angularXMotion, kPhysicsD6Twist)                                                       \
    CONFIGURABLE_MOTION(CALL, angularYMotion, kPhysicsD6Swing1)                                                      \
    CONFIGURABLE_MOTION(CALL, angularZMotion, kPhysicsD6Swing2)                                                      \
    JOINT_VALUE(CALL, ConfigurableJoint, linearLimit, LinearLimit, SoftJointLimit)                                   \
    JOINT_VALUE(CALL, ConfigurableJoint, lowAngularXLimit, LowAngularXLimit, SoftJointLimit)                         \
    JOINT_VALUE(CALL, ConfigurableJoint, highAngularXLimit, HighAngularXLimit, SoftJointLimit)                       \
    JOINT_VALUE(CALL, ConfigurableJoint, angularYLimit, AngularYLimit, SoftJointLimit)                               \
    JOINT_VALUE(CALL, ConfigurableJoint, angularZLimit, AngularZLimit, SoftJointLimit)                               \
    JOINT_VALUE(CALL, ConfigurableJoint, targetPosition, TargetPosition, Vector3f)                                   \
    JOINT_VALUE(CALL, ConfigurableJoint, targetVelocity, TargetVelocity, Vector3f)                                   \
    CONFIGURABLE_DRIVE(CALL, xDrive, kXDrive)                                                                        \
    CONFIGURABLE_DRIVE(CALL, yDrive, kYDrive)                                                                        \
    CONFIGURABLE_DRIVE(CALL, zDrive, kZDrive)                                                                        \
    JOINT_VALUE(CALL, ConfigurableJoint, targetRotation, TargetRotation, Quaternionf)                                \
    JOINT_VALUE(CALL, ConfigurableJoint, targetAngularVelocity, TargetAngularVelocity, Vector3f)                     \
    JOINT_INT(CALL, ConfigurableJoint, rotationDriveMode, RotationDriveMode)                                         \
    CONFIGURABLE_DRIVE(CALL, angularXDrive, kAngularXDrive)                                                          \
    CONFIGURABLE_DRIVE(CALL, angularYZDrive, kAngularYZDrive)                                                        \
    CONFIGURABLE_DRIVE(CALL, slerpDrive, kSlerpDrive)                                                                \
    JOINT_INT(CALL, ConfigurableJoint, projectionMode, ProjectionMode)                                               \
    JOINT_FLOAT(CALL, ConfigurableJoint, projectionDistance, ProjectionDistance)                                     \
    JOINT_FLOAT(CALL, ConfigurableJoint, projectionAngle, ProjectionAngle)                                           \
    JOINT_BOOL(CALL, ConfigurableJoint, configuredInWorldSpace, ConfiguredInWorldSpace)                              \
    JOINT_BOOL(CALL, ConfigurableJoint, swapBodies, SwapBodies)

namespace Bindings::Physics
{
// One table per joint kind, each expanding its own list. They stand outside the unnamed namespace
// so that code in other files can refer to them, while the functions they point to stay private
// here.
MORVO_DEFINE_BINDING_TABLE(g_JointBindings, JOINT_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_HingeJointBindings, HINGE_JOINT_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_SpringJointBindings, SPRING_JOINT_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_CharacterJointBindings, CHARACTER_JOINT_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_ConfigurableJointBindings, CONFIGURABLE_JOINT_CALLS)
} // namespace Bindings::Physics
