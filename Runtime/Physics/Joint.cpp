/*
 * Holds the settings shared by the joint types and manages the life of the one kit joint behind
 * each component. A derived CreateJoint can take a description from StartDesc, fill in its own
 * part and pass it to FinishCreate, which runs FinalizeDesc and then updates the live joint or
 * makes a new one. Anchors and axes are stored in the component's terms and converted to
 * body-local frames on creation or by ReapplyFrames. Deactivation and destruction release the kit
 * joint, and a registered callback lets the stepping code make a component drop its pointer.
 */
#include "Runtime/Physics/Joint.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsStepping.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <cmath>
#include <limits>
#include <string>

namespace
{
constexpr double kJointPi = 3.1415927;
constexpr float kLargestFloat = 3.4028235e38f;

// Positive infinity is how a component says unbreakable; it becomes the largest finite float, and
// other values pass unchanged.
float KitBreakLimit(float value)
{
    return value == std::numeric_limits<float>::infinity() ? kLargestFloat : value;
}

void ForgetKitJointOf(void* userData)
{
    // The cast must name Object, the exact type that FinalizeDesc stored in userData. Going
    // straight from void to Joint could give a wrong address.
    auto* object = static_cast<Object*>(userData);
    if (object != nullptr && object->IsDerivedFromClass(ClassID::Joint))
        static_cast<Joint*>(object)->ForgetKitJoint();
}
} // namespace

// The sum is done in double and narrowed once at the end: 90 degrees gives 0.25 of a turn, then
// about 1.5708.
float JointDegreesToRadians(float degrees)
{
    return static_cast<float>(double(degrees) / 360.0 * 2.0 * kJointPi);
}

// The reverse of JointDegreesToRadians with the same pi, so 1.5708 comes back as about 90.
float JointRadiansToDegrees(float radians)
{
    return static_cast<float>(double(radians) * 0.5 / kJointPi * 360.0);
}

template <typename TransferFunction>
void SoftJointLimit::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(limit, "limit", 0x800);
    transfer.Transfer(bounciness, "bounciness", 0x800);
    transfer.Transfer(spring, "spring", 0x800);
    transfer.Transfer(damper, "damper", 0x800);
}

template <typename TransferFunction>
void JointDrive::Transfer(TransferFunction& transfer)
{
    // The mode has to be read before the upgrade step below looks at it. That step is compiled
    // only for SafeBinaryRead, the reader asked here for the stored version.
    transfer.DeclareVersion(2);
    transfer.Transfer(mode, "mode", 0x800);
    transfer.Transfer(positionSpring, "positionSpring", 0x800);
    transfer.Transfer(positionDamper, "positionDamper", 0x800);
    transfer.Transfer(maximumForce, "maximumForce", 0x800);
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // Version 1 had no force limit for velocity drives.
        if (transfer.StoredVersionIsAtMost(1) && mode == 1)
            maximumForce = kLargestFloat;
    }
}

// The Transfer templates are defined in this source file, so other sources can link only to the
// versions instantiated here. A new transfer type needs a line in this list.
#define JOINT_INSTANTIATE_VALUE_TRANSFERS(Type)                                   \
    template void Type::Transfer(SafeBinaryRead&);                                \
    template void Type::Transfer(StreamedBinaryRead<true>&);                      \
    template void Type::Transfer(StreamedBinaryRead<false>&);                     \
    template void Type::Transfer(StreamedBinaryWrite<false>&);                    \
    template void Type::Transfer(ProxyTransfer&);                                 \
    template void Type::Transfer(RemapPPtrTransfer&);
JOINT_INSTANTIATE_VALUE_TRANSFERS(SoftJointLimit)
JOINT_INSTANTIATE_VALUE_TRANSFERS(JointDrive)

Vector3f InverseTransformPointUnscaled(Transform& transform, const Vector3f& point)
{
    Vector3f position;
    Quaternionf rotation;
    transform.GetPositionAndRotation(position, rotation);
    // For a unit quaternion the conjugate is the inverse rotation. Scale is left out on purpose:
    // for a transform at (1,0,0) with scale 2 and no rotation, the point (3,0,0) gives (2,0,0),
    // where a scaled inverse would give (1,0,0).
    const Quaternionf inverse(-rotation.x, -rotation.y, -rotation.z, rotation.w);
    return Quaternionf::RotateVector(inverse, point - position);
}

// Both limits start at infinity, so a new joint does not break until a limit is set.
Joint::Joint(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode), m_BreakForce(std::numeric_limits<float>::infinity()),
      m_BreakTorque(std::numeric_limits<float>::infinity())
{
}

Joint::~Joint()
{
    ReleaseKitJoint();
}

// The callback is a single static hook shared by the joint types, so CleanupClass clears it for
// all of them.
void Joint::InitializeClass()
{
    PhysicsStepping::SetForgetKitJoint(&ForgetKitJointOf);
}

void Joint::CleanupClass()
{
    PhysicsStepping::SetForgetKitJoint(nullptr);
}

// Runs after loading and on activation changes alike, so CreateJoint must cope with a kit joint
// that already exists.
void Joint::AwakeAfterLoad(int awakeMode)
{
    Component::AwakeAfterLoad(awakeMode);
    if (IsActiveInHierarchy())
        CreateJoint();
    else
        ReleaseKitJoint();
}

void Joint::Deactivate(int deactivateMode)
{
    // Released before the base class deactivates, while the component is still in its active
    // state.
    ReleaseKitJoint();
    Component::Deactivate(deactivateMode);
}

void Joint::CheckConsistency()
{
    Component::CheckConsistency();
    if (m_ConnectedBody.IsNull())
        return;
    // A joint cannot tie a body to itself, so such a link is cleared. An empty link means the
    // joint holds its body to the world.
    Rigidbody* own = OwnBody();
    if (own != nullptr && m_ConnectedBody.GetInstanceID() == own->GetInstanceID())
        m_ConnectedBody = PPtr<Rigidbody>();
}

void Joint::Reset()
{
    Component::Reset();
    m_Anchor = Vector3f(0.0f, 0.0f, 0.0f);
    Morvo::GameObject* gameObject = GetGameObject();
    AABB bounds;
    // Puts the anchor at the top centre of the object's local bounds: centre y 0.5 with extent 0.5
    // gives (0, 1, 0). Without bounds it stays at the origin.
    if (gameObject != nullptr && CalculateLocalAABB(*gameObject, bounds))
        m_Anchor = Vector3f(0.0f, bounds.m_Center.y + bounds.m_Extent.y, 0.0f);
    m_ConnectedAnchor = Vector3f(0.0f, 0.0f, 0.0f);
    m_AutoConfigureConnectedAnchor = true;
    m_Axis = Vector3f(1.0f, 0.0f, 0.0f);
}

bool Joint::IsActiveInHierarchy() const
{
    Morvo::GameObject* gameObject = GetGameObject();
    return gameObject != nullptr && gameObject->IsActive();
}

Rigidbody* Joint::OwnBody() const
{
    Morvo::GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? static_cast<Rigidbody*>(gameObject->FindComponentDerivedFrom(ClassID::Rigidbody))
                                 : nullptr;
}

Transform* Joint::OwnTransform() const
{
    Morvo::GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
}

// Null means that no body is connected, and the frame code then works in world space.
Transform* Joint::ConnectedTransform() const
{
    auto* body = static_cast<Rigidbody*>(InstanceIDToObjectOfClass(m_ConnectedBody.GetInstanceID(), ClassID::Rigidbody));
    return body != nullptr ? body->GetTransform() : nullptr;
}

// Returns true when the value was refused, so a setter leaves at once and its old value stays in
// place.
bool Joint::RefuseNonFinite(const Vector3f& value, const char* what) const
{
    if (IsFinite(value))
        return false;
    ErrorStringObject((std::string("Joint ") + what + " must be finite; the value is ignored.").c_str(), GetInstanceID());
    return true;
}

bool Joint::RefuseNonFinite(float value, const char* what) const
{
    if (std::isfinite(value))
        return false;
    ErrorStringObject((std::string("Joint ") + what + " must be finite; the value is ignored.").c_str(), GetInstanceID());
    return true;
}

// ---- setters ----

void Joint::SetConnectedBody(PPtr<Rigidbody> body)
{
    // A different body means a different actor, which cannot be patched in through the frames
    // alone. CreateJoint lets FinalizeDesc see the change and replace the kit joint.
    m_ConnectedBody = body;
    if (IsActiveInHierarchy())
        CreateJoint();
}

void Joint::SetAxis(const Vector3f& axis)
{
    if (RefuseNonFinite(axis, "axis"))
        return;
    m_Axis = axis;
    ReapplyFrames(kAxes);
}

void Joint::SetAnchor(const Vector3f& anchor)
{
    if (RefuseNonFinite(anchor, "anchor"))
        return;
    // With automatic configuration on, reapplying the anchors also works out the connected anchor
    // again from this one.
    m_Anchor = anchor;
    ReapplyFrames(kAnchors);
}

void Joint::SetConnectedAnchor(const Vector3f& anchor)
{
    if (RefuseNonFinite(anchor, "connected anchor"))
        return;
    // While automatic configuration is on, the next frame update overwrites this value with one
    // derived from m_Anchor.
    m_ConnectedAnchor = anchor;
    ReapplyFrames(kAnchors);
}

void Joint::SetAutoConfigureConnectedAnchor(bool value)
{
    // Turning it on recomputes m_ConnectedAnchor for a live joint; turning it off keeps the last
    // computed value as the starting point.
    m_AutoConfigureConnectedAnchor = value;
    ReapplyFrames(kAxesAndAnchors);
}

void Joint::SetBreakForce(float force)
{
    // Only NaN is refused, not infinity, since infinity is the valid setting for an unbreakable
    // joint. That is why RefuseNonFinite is not used here.
    if (std::isnan(force))
    {
        ErrorStringObject("Joint break force must not be NaN; the value is ignored.", GetInstanceID());
        return;
    }
    m_BreakForce = force;
    if (PhysicsKit* kit = PhysicsKitHost::GetKit(); kit != nullptr && m_KitJoint != nullptr)
        kit->SetJointBreakable(m_KitJoint, PhysicsJointBreakLimits{KitBreakLimit(force), m_BreakTorque});
}

void Joint::SetBreakTorque(float torque)
{
    if (std::isnan(torque))
    {
        ErrorStringObject("Joint break torque must not be NaN; the value is ignored.", GetInstanceID());
        return;
    }
    m_BreakTorque = torque;
    if (PhysicsKit* kit = PhysicsKitHost::GetKit(); kit != nullptr && m_KitJoint != nullptr)
        kit->SetJointBreakable(m_KitJoint, PhysicsJointBreakLimits{m_BreakForce, KitBreakLimit(torque)});
}

void Joint::SetEnableCollision(bool enable)
{
    if (m_KitJoint != nullptr)
    {
        // The flag is changed in a description read back from the live joint, so its other
        // settings survive the reload.
        PhysicsJointDesc desc = SaveDesc();
        FixUpReadBackDesc(desc);
        desc.jointFlags = enable ? (desc.jointFlags | kPhysicsJointCollisionEnabled)
                                 : (desc.jointFlags & ~std::uint32_t(kPhysicsJointCollisionEnabled));
        LoadDesc(desc);
    }
    // Stored with or without a kit joint, because FinalizeDesc takes the flag from here at the
    // next creation.
    m_EnableCollision = enable;
}

// ---- frames ----

void Joint::CalculateWorldFrame(Vector3f& anchor, Vector3f& axis, Vector3f& normal)
{
    // Needs a game object with a transform: FinalizeDesc checks for one first, and ReapplyFrames
    // stops when the game object is missing or inactive.
    Transform& transform = *OwnTransform();
    // An axis shorter than about 0.003 has no usable direction and is replaced by x. m_Axis itself
    // keeps the stored value.
    axis = Vector3f::SqrMagnitude(m_Axis) < 0.00001f ? Vector3f(1.0f, 0.0f, 0.0f) : m_Axis;
    anchor = transform.TransformPoint(m_Anchor);
    // The cross product gives a direction at right angles to the axis. Anchor (0,1,0) with axis
    // (1,0,0) gives the normal (0,0,1).
    normal = Vector3f::Cross(-m_Anchor, axis);
    OrthoNormalize(axis, normal);
    axis = transform.TransformDirection(axis);
    normal = transform.TransformDirection(normal);
}

// Returns the world position of the connected anchor. In automatic mode it also rewrites
// m_ConnectedAnchor so that both anchors meet at the same world point.
Vector3f Joint::CalculateWorldConnectedAnchor(bool autoConfigure)
{
    Transform* connected = ConnectedTransform();
    if (autoConfigure)
    {
        const Vector3f world = OwnTransform()->TransformPoint(m_Anchor);
        m_ConnectedAnchor = connected != nullptr ? connected->InverseTransformPoint(world) : world;
    }
    // Without a connected body m_ConnectedAnchor is already a world position and is returned as it
    // stands.
    return connected != nullptr ? connected->TransformPoint(m_ConnectedAnchor) : m_ConnectedAnchor;
}

// Writes only the parts named by which, so an anchor change leaves the axes of the description
// alone. World values are computed first and then brought into each body's space.
void Joint::FillLocalFrames(PhysicsJointDesc& desc, int which)
{
    Vector3f anchor, axis, normal;
    CalculateWorldFrame(anchor, axis, normal);
    const Vector3f connectedAnchor = CalculateWorldConnectedAnchor(m_AutoConfigureConnectedAnchor);
    Transform& own = *OwnTransform();
    Transform* connected = ConnectedTransform();
    // The kit frame is relative to a pose of position and rotation, so the transform's scale must
    // not be divided out of the anchor.
    if ((which & kAnchors) != 0)
        desc.localAnchors[0] = InverseTransformPointUnscaled(own, anchor);
    if ((which & kAxes) != 0)
    {
        desc.localNormals[0] = own.InverseTransformDirection(normal);
        desc.localAxes[0] = own.InverseTransformDirection(axis);
    }
    // With no second body the other half of the joint is fixed in the world, and the world values
    // go in unconverted.
    if (connected == nullptr)
    {
        if ((which & kAnchors) != 0)
            desc.localAnchors[1] = connectedAnchor;
        if ((which & kAxes) != 0)
        {
            desc.localAxes[1] = axis;
            desc.localNormals[1] = normal;
        }
        return;
    }
    if ((which & kAnchors) != 0)
        desc.localAnchors[1] = InverseTransformPointUnscaled(*connected, connectedAnchor);
    if ((which & kAxes) != 0)
    {
        desc.localAxes[1] = connected->InverseTransformDirection(axis);
        desc.localNormals[1] = connected->InverseTransformDirection(normal);
    }
}

bool Joint::FinalizeDesc(PhysicsJointDesc& desc, bool swapBodies)
{
    m_FramesJustFilled = false;
    desc.maxForce = KitBreakLimit(m_BreakForce);
    desc.maxTorque = KitBreakLimit(m_BreakTorque);
    // Stored as an Object pointer because ForgetKitJointOf casts userData back to exactly that
    // type.
    desc.userData = static_cast<Object*>(this);
    desc.jointFlags = m_EnableCollision ? (desc.jointFlags | kPhysicsJointCollisionEnabled)
                                        : (desc.jointFlags & ~std::uint32_t(kPhysicsJointCollisionEnabled));
    Rigidbody* own = OwnBody();
    if (own == nullptr || OwnTransform() == nullptr)
    {
        // Only loaded data can lack the body a joint requires.
        Morvo::GameObject* gameObject = GetGameObject();
        ErrorStringObject((std::string("Joint on '") + (gameObject != nullptr ? gameObject->GetName() : "") +
                           "' has no Rigidbody; no physics joint is created.").c_str(),
                          GetInstanceID());
        return false;
    }
    // The body must exist and stand at its transform's pose before the actor is read and the
    // frames are filled, or the joint would be built against a stale pose.
    own->Create(true);
    own->SetPoseFromTransform();
    PhysicsActor* ownActor = own->GetActor();
    PhysicsActor* otherActor = nullptr;
    auto* connected = static_cast<Rigidbody*>(InstanceIDToObjectOfClass(m_ConnectedBody.GetInstanceID(), ClassID::Rigidbody));
    if (connected != nullptr && connected->GetGameObject() != nullptr && connected->GetGameObject()->IsActive())
    {
        connected->Create(true);
        connected->SetPoseFromTransform();
        otherActor = connected->GetActor();
    }
    // Some joint types want the bodies the other way round: normally the own actor takes slot 0,
    // with swapBodies it takes slot 1.
    const int ownSlot = swapBodies ? 1 : 0;
    bool changed = false;
    if (desc.actors[ownSlot] != ownActor)
    {
        desc.actors[ownSlot] = ownActor;
        changed = true;
    }
    if (desc.actors[1 - ownSlot] != otherActor)
    {
        desc.actors[1 - ownSlot] = otherActor;
        changed = true;
    }
    // A live joint keeps the actors it was made with, so a changed pair means a new joint.
    // Releasing it here also makes the test below fill the frames again.
    if (changed)
        ReleaseKitJoint();
    // Frames are filled for a first setup or a new kit joint only. A joint that is kept holds on
    // to the frames read back with its description, so creating it again does not shift its rest
    // pose.
    m_FramesJustFilled = !m_FramesSetUp || m_KitJoint == nullptr;
    if (m_FramesJustFilled)
    {
        FillLocalFrames(desc, kAxesAndAnchors);
        m_FramesSetUp = true;
    }
    return true;
}

// ---- kit joint ----

PhysicsJointDesc Joint::StartDesc()
{
    // A simulating joint is the source of its own current settings; in other states the derived
    // type's defaults are used.
    if (IsKitJointSimulating())
        return SaveDesc();
    return DefaultDesc();
}

void Joint::FinishCreate(PhysicsJointDesc& desc, bool swapBodies)
{
    if (!FinalizeDesc(desc, swapBodies))
        return;
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    if (kit == nullptr || scene == nullptr)
        return;
    // FinalizeDesc has released the joint if an actor changed, so one still present here can be
    // updated in place.
    if (m_KitJoint != nullptr)
        kit->LoadJointFromDesc(m_KitJoint, desc);
    else
        m_KitJoint = kit->CreateJoint(scene, desc);
}

PhysicsJointDesc Joint::SaveDesc() const
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    // Callers get a usable description even without a kit or joint, namely the derived type's
    // defaults.
    if (kit == nullptr || m_KitJoint == nullptr)
        return DefaultDesc();
    PhysicsJointDesc desc = kit->SaveJointToDesc(m_KitJoint);
    // The live joint keeps its kind; a kit that answers nothing useful gives the defaults.
    if (desc.kind != DefaultDesc().kind)
        return DefaultDesc();
    return desc;
}

void Joint::LoadDesc(const PhysicsJointDesc& desc)
{
    if (PhysicsKit* kit = PhysicsKitHost::GetKit(); kit != nullptr && m_KitJoint != nullptr)
        kit->LoadJointFromDesc(m_KitJoint, desc);
}

bool Joint::IsKitJointSimulating() const
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    return kit != nullptr && m_KitJoint != nullptr && kit->GetJointState(m_KitJoint) == kPhysicsJointSimulating;
}

void Joint::ReleaseKitJoint()
{
    if (m_KitJoint == nullptr)
        return;
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    if (kit != nullptr && scene != nullptr)
        kit->ReleaseJoint(scene, m_KitJoint);
    // Cleared even when the kit or scene is gone, so a second call does nothing and no stale
    // pointer stays behind.
    m_KitJoint = nullptr;
}

void Joint::ReapplyFrames(int which)
{
    // Without a live joint there is nothing to update; the stored members are used when one is
    // created.
    if (!IsActiveInHierarchy() || m_KitJoint == nullptr)
        return;
    PhysicsJointDesc desc = SaveDesc();
    FixUpReadBackDesc(desc);
    FillLocalFrames(desc, which);
    LoadDesc(desc);
}

// ---- stored data ----

template <typename TransferFunction>
bool Joint::TransferRemap(TransferFunction& transfer)
{
    // Remapping concerns object references only, so the connected body is the one field visited
    // here. True tells the caller that this pass is done; other transfer types get false and go on
    // with their fields.
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
    {
        Component::Transfer(transfer);
        transfer.Transfer(m_ConnectedBody, "m_ConnectedBody", 0x800);
        return true;
    }
    return false;
}

template <typename TransferFunction>
void Joint::TransferHead(TransferFunction& transfer, bool withAxis)
{
    Component::Transfer(transfer);
    transfer.Transfer(m_ConnectedBody, "m_ConnectedBody", 0x800);
    transfer.Transfer(m_Anchor, "m_Anchor", 0x800);
    // Joint types without an axis of their own pass false, which also keeps the field out of their
    // stored layout.
    if (withAxis)
        transfer.Transfer(m_Axis, "m_Axis", 0x800);
    transfer.Transfer(m_AutoConfigureConnectedAnchor, "m_AutoConfigureConnectedAnchor", 0x800);
    // The single bool before this leaves the stream at an odd offset, so padding is needed before
    // the next vector.
    transfer.Align();
    transfer.Transfer(m_ConnectedAnchor, "m_ConnectedAnchor", 0x800);
}

// Kept apart from TransferHead so that a derived type can place its own fields between the two
// halves. The order of the calls is part of the stored format.
template <typename TransferFunction>
void Joint::TransferTail(TransferFunction& transfer)
{
    transfer.Transfer(m_BreakForce, "m_BreakForce");
    transfer.Transfer(m_BreakTorque, "m_BreakTorque");
    transfer.Transfer(m_EnableCollision, "m_EnableCollision");
}

// These member templates are also used from other source files, so each transfer type must be
// instantiated here to link.
#define JOINT_INSTANTIATE_TRANSFERS(Transfer)                                     \
    template bool Joint::TransferRemap(Transfer&);                                \
    template void Joint::TransferHead(Transfer&, bool);                           \
    template void Joint::TransferTail(Transfer&);
JOINT_INSTANTIATE_TRANSFERS(SafeBinaryRead)
JOINT_INSTANTIATE_TRANSFERS(StreamedBinaryRead<true>)
JOINT_INSTANTIATE_TRANSFERS(StreamedBinaryRead<false>)
JOINT_INSTANTIATE_TRANSFERS(StreamedBinaryWrite<false>)
JOINT_INSTANTIATE_TRANSFERS(ProxyTransfer)
JOINT_INSTANTIATE_TRANSFERS(RemapPPtrTransfer)
