/*
 * Keeps a wheel's settings in the component and mirrors them into a physics-kit shape. Setters of
 * shape values first refuse what is not finite, then store the value, and reach the kit only while
 * a shape exists; Create builds the shape from the stored values, so settings made earlier are not
 * lost. The shape needs a rigid body, and without one the wheel stays without a shape. Motor
 * torque, brake torque and steer angle live in the kit's shape alone, so they read 0 without one
 * and are not serialized. A change to the shape's values also wakes the body.
 */
#include "Runtime/Physics/WheelCollider.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsStepping.h"
#include "Runtime/Physics/PrimitiveShapes.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <algorithm>
#include <cmath>

namespace
{
// The scene's material without friction: the tyre curves alone decide the grip.
constexpr PhysicsMaterialIndex kFrictionlessMaterial = 2;
// The floor for the kit's radius and travel and for the mass, which keeps the inverse mass finite.
constexpr float kMinimumSize = PrimitiveShapes::kMinimumSize;
constexpr float kTwoPi = 6.2831855f;

PhysicsTireFunction ToKit(const WheelFrictionCurve& curve)
{
    PhysicsTireFunction tire;
    tire.extremumSlip = curve.extremumSlip;
    tire.extremumValue = curve.extremumValue;
    tire.asymptoteSlip = curve.asymptoteSlip;
    tire.asymptoteValue = curve.asymptoteValue;
    tire.stiffnessFactor = curve.stiffness;
    return tire;
}

PhysicsWheelSuspension ToKit(const JointSpring& spring)
{
    return PhysicsWheelSuspension{spring.spring, spring.damper, spring.targetPosition};
}

bool IsFinite(const WheelFrictionCurve& curve)
{
    return std::isfinite(curve.extremumSlip) && std::isfinite(curve.extremumValue) &&
           std::isfinite(curve.asymptoteSlip) && std::isfinite(curve.asymptoteValue) && std::isfinite(curve.stiffness);
}

// The message's int is the mask of what changed. While collider messages are switched off it is
// dropped, not queued.
void WheelTransformChanged(Object* receiver, int, MessageData& data)
{
    if (!PhysicsStepping::ColliderTransformMessagesEnabled())
        return;
    static_cast<WheelCollider*>(receiver)->TransformChanged(data.GetInt());
}
} // namespace

bool WheelFrictionCurve::operator==(const WheelFrictionCurve& other) const
{
    return extremumSlip == other.extremumSlip && extremumValue == other.extremumValue &&
           asymptoteSlip == other.asymptoteSlip && asymptoteValue == other.asymptoteValue && stiffness == other.stiffness;
}

template <typename TransferFunction>
void WheelFrictionCurve::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(extremumSlip, "extremumSlip");
    transfer.Transfer(extremumValue, "extremumValue");
    transfer.Transfer(asymptoteSlip, "asymptoteSlip");
    transfer.Transfer(asymptoteValue, "asymptoteValue");
    transfer.Transfer(stiffness, "stiffness");
}

// The friction curves are missing from the list and so start with the defaults of their own type,
// which differ from the ones Reset assigns.
WheelCollider::WheelCollider(MemoryLabel label, ObjectCreationMode mode)
    : Collider(label, mode), m_Center(0.0f, 0.0f, 0.0f), m_Radius(1.0f), m_SuspensionDistance(0.1f),
      m_SuspensionSpring{1.0f, 0.0f, 0.0f}, m_Mass(1.0f)
{
}

void WheelCollider::InitializeClass()
{
    RegisterMessageCallback(ClassID::WheelCollider, kOnTransformChanged, &WheelTransformChanged, kMessageParameterInt);
}

// The wheel's fields are written directly, without the setters, so a live shape keeps its old
// values until Create or AwakeAfterLoad passes them on.
void WheelCollider::Reset()
{
    Collider::Reset();
    m_Center = Vector3f(0.0f, 0.0f, 0.0f);
    m_Radius = 1.0f;
    m_SuspensionDistance = 0.1f;
    m_SuspensionSpring = JointSpring{1.0f, 0.0f, 0.0f};
    m_Mass = 1.0f;
    m_ForwardFriction = WheelFrictionCurve::ResetDefault();
    m_SidewaysFriction = WheelFrictionCurve::ResetDefault();
}

// Goes through the setters, so a live shape follows at once. The radius is half the height of the
// object's local bounds: a half height of 0.5 gives radius 0.5 and suspension distance 0.05.
// Without bounds it falls back to the values Reset uses; spring and mass are left alone.
void WheelCollider::ResetFromContext()
{
    AABB bounds;
    GameObject* gameObject = GetGameObject();
    if (gameObject != nullptr && CalculateLocalAABB(*gameObject, bounds))
    {
        SetCenter(bounds.m_Center);
        SetRadius(bounds.m_Extent.y);
        SetSuspensionDistance(0.1f * bounds.m_Extent.y);
    }
    else
    {
        SetCenter(Vector3f(0.0f, 0.0f, 0.0f));
        SetRadius(1.0f);
        SetSuspensionDistance(0.1f);
    }
    SetForwardFriction(WheelFrictionCurve::ResetDefault());
    SetSidewaysFriction(WheelFrictionCurve::ResetDefault());
}

void WheelCollider::AwakeAfterLoad(int awakeMode)
{
    // Loading writes the fields without the setters, so each is now passed through its own setter
    // to reach the shape; this also raises a loaded mass that is below the floor. Without a shape
    // nothing is sent, and Create reads the fields later.
    if (m_Shape != nullptr)
    {
        SetCenter(m_Center);
        SetRadius(m_Radius);
        SetSuspensionDistance(m_SuspensionDistance);
        SetSuspensionSpring(m_SuspensionSpring);
        SetForwardFriction(m_ForwardFriction);
        SetSidewaysFriction(m_SidewaysFriction);
        SetMass(m_Mass);
    }
    Collider::AwakeAfterLoad(awakeMode);
}

// The absolute value lets a mirrored object work: radius 0.5 at Y scale -2 gives 1. The stored
// radius itself stays unscaled, so a later scale change starts from the right number.
float WheelCollider::KitRadius() const
{
    return std::max(std::fabs(m_Radius * GetLossyScale().y), kMinimumSize);
}

float WheelCollider::KitSuspensionTravel() const
{
    return std::max(std::fabs(m_SuspensionDistance * GetLossyScale().y), kMinimumSize);
}

void WheelCollider::Create(Rigidbody* ignore)
{
    // A rebuild drops the old shape first, and with it the drive values, which the description
    // below does not carry.
    if (m_Shape != nullptr)
        Cleanup();
    PhysicsShapeDesc desc;
    desc.kind = kPhysicsShapeWheel;
    desc.radius = KitRadius();
    desc.suspensionTravel = KitSuspensionTravel();
    desc.suspension = ToKit(m_SuspensionSpring);
    desc.longitudinalTire = ToKit(m_ForwardFriction);
    desc.lateralTire = ToKit(m_SidewaysFriction);
    // The mass can come here straight from loaded data without SetMass, so the floor is applied
    // again before dividing.
    desc.inverseWheelMass = 1.0f / std::max(m_Mass, kMinimumSize);
    desc.wheelFlags = kPhysicsWheelLateralSlipVelocity | kPhysicsWheelLongitudinalSlipVelocity;
    desc.materialIndex = kFrictionlessMaterial;
    Collider::SetIsTrigger(false);
    // Checked before FinalizeCreate, so that no shape is made for a wheel without a body.
    if (FindNewAttachedRigidbody(ignore) == nullptr)
    {
        ErrorStringObject("WheelCollider requires an attached Rigidbody to function.", GetInstanceID());
        return;
    }
    FinalizeCreate(desc, false, ignore);
}

// Called after the kit has the new value: a sleeping body is not simulated, so it would not react
// to the change. Actors that are not dynamic are left alone.
void WheelCollider::WakeBody()
{
    PhysicsKit* kit = Kit();
    if (kit == nullptr || m_Shape == nullptr)
        return;
    PhysicsActor* actor = kit->GetShapeActor(m_Shape);
    if (kit->IsDynamic(actor))
        kit->WakeUp(actor, kPhysicsDefaultWakeCounter);
}

void WheelCollider::ScaleChanged()
{
    PhysicsKit* kit = Kit();
    if (kit == nullptr || m_Shape == nullptr)
        return;
    kit->SetWheelRadius(m_Shape, KitRadius());
    kit->SetWheelSuspensionTravel(m_Shape, KitSuspensionTravel());
    WakeBody();
}

void WheelCollider::TransformChanged(int mask)
{
    if (m_Shape == nullptr)
        return;
    FollowTransform(mask);
    WakeBody();
}

// The centre goes through the full transform, scale included, but the rotation is the transform's
// own: neither steer angle nor wheel spin is in it.
void WheelCollider::GetWorldPose(Vector3f& position, Quaternionf& rotation)
{
    Transform* transform = GetTransform();
    if (transform == nullptr)
    {
        position = m_Center;
        rotation = Quaternionf::Identity();
        return;
    }
    position = transform->TransformPoint(m_Center);
    rotation = transform->GetRotation();
}

void WheelCollider::SetCenter(const Vector3f& center)
{
    if (RefuseNonFinite(center, "center"))
        return;
    m_Center = center;
    // The transform itself did not move, so both bits are passed to have the shape placed anew
    // from the new centre.
    if (m_Shape != nullptr)
        TransformChanged(kPositionChanged | kRotationChanged);
}

void WheelCollider::SetRadius(float radius)
{
    if (RefuseNonFinite(radius, "radius"))
        return;
    m_Radius = radius;
    if (m_Shape == nullptr || Kit() == nullptr)
        return;
    Kit()->SetWheelRadius(m_Shape, KitRadius());
    WakeBody();
}

void WheelCollider::SetSuspensionDistance(float distance)
{
    if (RefuseNonFinite(distance, "suspension distance"))
        return;
    m_SuspensionDistance = distance;
    if (m_Shape == nullptr || Kit() == nullptr)
        return;
    Kit()->SetWheelSuspensionTravel(m_Shape, KitSuspensionTravel());
    WakeBody();
}

void WheelCollider::SetSuspensionSpring(const JointSpring& spring)
{
    // The three numbers travel in a vector just to share one finite check and one message.
    if (RefuseNonFinite(Vector3f(spring.spring, spring.damper, spring.targetPosition), "suspension spring"))
        return;
    m_SuspensionSpring = spring;
    if (m_Shape == nullptr || Kit() == nullptr)
        return;
    Kit()->SetWheelSuspension(m_Shape, ToKit(spring));
    WakeBody();
}

void WheelCollider::SetMass(float mass)
{
    if (RefuseNonFinite(mass, "mass"))
        return;
    // std::max would return a NaN given as its first argument, so the check above has to come
    // first.
    m_Mass = std::max(mass, kMinimumSize);
    if (m_Shape == nullptr || Kit() == nullptr)
        return;
    Kit()->SetWheelInverseMass(m_Shape, 1.0f / m_Mass);
    WakeBody();
}

void WheelCollider::SetForwardFriction(const WheelFrictionCurve& curve)
{
    if (!IsFinite(curve))
    {
        ReportNonFinite("forward friction");
        return;
    }
    // Only the assignment depends on the comparison. The kit call below runs for an equal curve as
    // well, and AwakeAfterLoad needs that, because it passes in the stored curve itself.
    if (curve != m_ForwardFriction)
        m_ForwardFriction = curve;
    if (m_Shape == nullptr || Kit() == nullptr)
        return;
    Kit()->SetWheelLongitudinalTire(m_Shape, ToKit(m_ForwardFriction));
    WakeBody();
}

void WheelCollider::SetSidewaysFriction(const WheelFrictionCurve& curve)
{
    if (!IsFinite(curve))
    {
        ReportNonFinite("sideways friction");
        return;
    }
    if (curve != m_SidewaysFriction)
        m_SidewaysFriction = curve;
    if (m_Shape == nullptr || Kit() == nullptr)
        return;
    Kit()->SetWheelLateralTire(m_Shape, ToKit(m_SidewaysFriction));
    WakeBody();
}

float WheelCollider::GetMotorTorque() const
{
    return m_Shape != nullptr && Kit() != nullptr ? Kit()->GetWheelMotorTorque(m_Shape) : 0.0f;
}

void WheelCollider::SetMotorTorque(float torque)
{
    // The finite check stands first, so a bad value is reported even when there is no shape to
    // receive it.
    if (RefuseNonFinite(torque, "motor torque") || m_Shape == nullptr || Kit() == nullptr)
        return;
    Kit()->SetWheelMotorTorque(m_Shape, torque);
}

float WheelCollider::GetBrakeTorque() const
{
    return m_Shape != nullptr && Kit() != nullptr ? Kit()->GetWheelBrakeTorque(m_Shape) : 0.0f;
}

void WheelCollider::SetBrakeTorque(float torque)
{
    if (RefuseNonFinite(torque, "brake torque") || m_Shape == nullptr || Kit() == nullptr)
        return;
    Kit()->SetWheelBrakeTorque(m_Shape, torque);
}

float WheelCollider::GetSteerAngle() const
{
    // Radians to degrees: 0.349066 * 0.5 / 3.14159265 * 360 is about 20.
    return m_Shape != nullptr && Kit() != nullptr ? Kit()->GetWheelSteerAngle(m_Shape) * 0.5f / 3.14159265f * 360.0f : 0.0f;
}

void WheelCollider::SetSteerAngle(float degrees)
{
    if (RefuseNonFinite(degrees, "steer angle") || m_Shape == nullptr || Kit() == nullptr)
        return;
    Kit()->SetWheelSteerAngle(m_Shape, degrees * kTwoPi / 360.0f);
}

bool WheelCollider::IsGrounded() const
{
    PhysicsWheelContact contact;
    return m_Shape != nullptr && Kit() != nullptr && Kit()->GetWheelContact(m_Shape, contact);
}

// Returns false and leaves hit untouched when there is no shape, no kit or no contact, so the
// caller must check the result before reading it.
bool WheelCollider::GetGroundHit(WheelHit& hit) const
{
    PhysicsWheelContact contact;
    if (m_Shape == nullptr || Kit() == nullptr || !Kit()->GetWheelContact(m_Shape, contact))
        return false;
    hit.point = contact.point;
    hit.normal = contact.normal;
    hit.forwardDir = contact.longitudinalDirection;
    hit.sidewaysDir = contact.lateralDirection;
    hit.force = contact.force;
    hit.forwardSlip = contact.longitudinalSlip;
    hit.sidewaysSlip = contact.lateralSlip;
    // The kit holds the collider as an untyped pointer on its shape. A contact may name no shape,
    // and then, as with missing user data, the collider is 0.
    auto* touched = static_cast<Object*>(contact.shape != nullptr ? Kit()->GetShapeUserData(contact.shape) : nullptr);
    hit.collider = touched != nullptr ? touched->GetInstanceID() : 0;
    return true;
}

float WheelCollider::GetRpm() const
{
    // Radians per second to turns per minute: 12.566371 / 6.2831855 * 60 = 120.
    return m_Shape != nullptr && Kit() != nullptr ? Kit()->GetWheelAxleSpeed(m_Shape) / kTwoPi * 60.0f : 0.0f;
}

template <typename TransferFunction>
void WheelCollider::Transfer(TransferFunction& transfer)
{
    // The collider's material and trigger flag are not stored; its enabled flag comes last.
    Component::Transfer(transfer);
    transfer.Transfer(m_Center, "m_Center");
    transfer.Transfer(m_Radius, "m_Radius");
    transfer.Transfer(m_SuspensionDistance, "m_SuspensionDistance");
    transfer.Transfer(m_SuspensionSpring, "m_SuspensionSpring");
    transfer.Transfer(m_Mass, "m_Mass");
    transfer.Transfer(m_ForwardFriction, "m_ForwardFriction");
    transfer.Transfer(m_SidewaysFriction, "m_SidewaysFriction");
    transfer.Transfer(EnabledField(), "m_Enabled");
    // Pads after the enabled flag so that whatever is written next starts aligned.
    transfer.Align();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(WheelCollider)

Object* ProduceWheelCollider(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(WheelCollider, label)(label, mode);
}
