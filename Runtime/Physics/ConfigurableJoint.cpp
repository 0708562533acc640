/*
 * Keeps a component's stored settings and its six-axis kit joint in step. CreateJoint starts a
 * descriptor, fills it from the members, finalizes it and hands it to the kit. Setters store the
 * value first and then push it by the route that fits: Reload refills the whole descriptor for
 * motions, limits, drives and projection, UpdateTargets edits one target field, and Recreate
 * rebuilds the joint when the frame space or the body order changes. Without a kit joint, Reload
 * and UpdateTargets do nothing, and the stored members reach the kit when CreateJoint next runs.
 */
#include "Runtime/Physics/ConfigurableJoint.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/CharacterJoint.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>

// Repeats the defaults given by the member initializers in the class, so a default changed in one
// place has to be changed in the other too.
void ConfigurableJoint::Reset()
{
    Joint::Reset();
    std::fill(std::begin(m_Motions), std::end(m_Motions), int(kPhysicsMotionFree));
    m_LinearLimit = m_LowAngularXLimit = m_HighAngularXLimit = m_AngularYLimit = m_AngularZLimit = SoftJointLimit();
    for (JointDrive& drive : m_Drives)
        drive = JointDrive();
    m_ProjectionMode = 0;
    m_ProjectionDistance = 0.1f;
    m_ProjectionAngle = 5.0f;
    m_RotationDriveMode = 0;
    m_ConfiguredInWorldSpace = false;
    m_SwapBodies = false;
    m_TargetPosition = m_TargetVelocity = m_TargetAngularVelocity = Vector3f(0.0f, 0.0f, 0.0f);
    m_TargetRotation = Quaternionf::Identity();
    m_SecondaryAxis = Vector3f(0.0f, 1.0f, 0.0f);
}

PhysicsJointDesc ConfigurableJoint::DefaultDesc() const
{
    PhysicsJointDesc desc;
    desc.kind = kPhysicsJointD6;
    return desc;
}

// Shared by CreateJoint and Reload. The anchors, axes and normals are not assigned here; they come
// from the descriptor that the caller passes in.
void ConfigurableJoint::FillDesc(PhysicsJointDesc& desc) const
{
    std::copy(std::begin(m_Motions), std::end(m_Motions), desc.motions);
    desc.linearLimit = PhysicsJointSoftLimit{m_LinearLimit.limit, m_LinearLimit.bounciness, m_LinearLimit.spring,
                                             m_LinearLimit.damper};
    // The component's angular axes map onto the kit's twist and swing: y is swing 1, z is swing 2,
    // and x is the twist with its own low and high limit.
    desc.swing1Limit = KitAngularLimit(m_AngularYLimit);
    desc.swing2Limit = KitAngularLimit(m_AngularZLimit);
    KitTwistLimits(m_LowAngularXLimit, m_HighAngularXLimit, desc);
    desc.xDrive = KitDrive(m_Drives[kXDrive]);
    desc.yDrive = KitDrive(m_Drives[kYDrive]);
    desc.zDrive = KitDrive(m_Drives[kZDrive]);
    // The two swing axes share one drive, while the twist has its own. The slerp drive is sent as
    // well, whichever mode is in use.
    desc.swingDrive = KitDrive(m_Drives[kAngularYZDrive]);
    desc.twistDrive = KitDrive(m_Drives[kAngularXDrive]);
    desc.slerpDrive = KitDrive(m_Drives[kSlerpDrive]);
    desc.projectionMode = m_ProjectionMode;
    desc.projectionDistance = m_ProjectionDistance;
    // Angles are stored in degrees and sent in radians: the default of 5 becomes about 0.087.
    desc.projectionAngle = JointDegreesToRadians(m_ProjectionAngle);
    // The flags are assigned, not merged, so a flag found in a saved descriptor does not survive a
    // Reload. Any mode other than 0 selects the slerp drive.
    desc.flags = m_RotationDriveMode != 0 ? kPhysicsD6SlerpDrive : 0u;
    desc.driveAngularVelocity = m_TargetAngularVelocity;
    desc.driveOrientation = m_TargetRotation;
    desc.driveLinearVelocity = m_TargetVelocity;
    desc.drivePosition = m_TargetPosition;
}

// Yields the joint frame from the members: the anchor in world space, and a main axis with a
// normal made perpendicular to it.
void ConfigurableJoint::CalculateWorldFrame(Vector3f& anchor, Vector3f& axis, Vector3f& normal)
{
    Transform& transform = *OwnTransform();
    // An axis too short to give a direction falls back to x. The test is on the squared length:
    // (0.003, 0, 0) gives 0.000009 and is replaced, (0.004, 0, 0) gives 0.000016 and is kept.
    axis = Vector3f::SqrMagnitude(m_Axis) < 0.00001f ? Vector3f(1.0f, 0.0f, 0.0f) : m_Axis;
    normal = m_SecondaryAxis;
    OrthoNormalize(axis, normal);
    // The world-space setting concerns the axes alone; the anchor is taken through the transform
    // in both modes.
    anchor = transform.TransformPoint(m_Anchor);
    if (m_ConfiguredInWorldSpace)
        return;
    axis = transform.TransformDirection(axis);
    normal = transform.TransformDirection(normal);
}

// Serves both the first creation and the refresh of a joint that already exists.
void ConfigurableJoint::CreateJoint()
{
    PhysicsJointDesc desc = StartDesc();
    FillDesc(desc);
    // A descriptor that cannot be finalized ends the call before the kit is touched, so an
    // existing kit joint stays as it was.
    if (!FinalizeDesc(desc, m_SwapBodies))
        return;
    // The own frame sits with the own actor at index 1; frames read back from a live joint are
    // already in that order and are not exchanged again.
    if (m_SwapBodies && m_FramesJustFilled)
    {
        std::swap(desc.localNormals[0], desc.localNormals[1]);
        std::swap(desc.localAxes[0], desc.localAxes[1]);
        std::swap(desc.localAnchors[0], desc.localAnchors[1]);
    }
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    if (kit == nullptr || scene == nullptr)
        return;
    if (m_KitJoint != nullptr)
    {
        // An existing joint is refilled in place. Its state is read after the load, and only one
        // that is still broken is released and replaced by a new one.
        kit->LoadJointFromDesc(m_KitJoint, desc);
        if (kit->GetJointState(m_KitJoint) != kPhysicsJointBroken)
            return;
        ReleaseKitJoint();
    }
    m_KitJoint = kit->CreateJoint(scene, desc);
}

void ConfigurableJoint::Reload()
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    if (kit == nullptr || m_KitJoint == nullptr)
        return;
    const int state = kit->GetJointState(m_KitJoint);
    if (state != kPhysicsJointSimulating && state != kPhysicsJointUnbound)
        return;
    // FillDesc leaves the frames alone, so they have to come from the live joint; starting from a
    // default descriptor would lose them.
    PhysicsJointDesc desc = SaveDesc();
    FillDesc(desc);
    LoadDesc(desc);
}

void ConfigurableJoint::Recreate()
{
    // The release comes first so that CreateJoint builds a new joint instead of refilling the old
    // one. For an inactive object the changed setting waits in its member until the joint is next
    // created.
    ReleaseKitJoint();
    // Only an active object has a kit joint.
    if (IsActiveInHierarchy())
        CreateJoint();
}

// Runs the given edit on the live joint's saved descriptor and loads it back, so the other
// settings stay as the kit holds them. Without a kit joint the edit is not run at all.
template <typename Change>
void ConfigurableJoint::UpdateTargets(Change change)
{
    if (m_KitJoint == nullptr)
        return;
    PhysicsJointDesc desc = SaveDesc();
    change(desc);
    LoadDesc(desc);
}

void ConfigurableJoint::SetSecondaryAxis(const Vector3f& axis)
{
    if (RefuseNonFinite(axis, "secondary axis"))
        return;
    m_SecondaryAxis = axis;
    // The secondary axis is part of the frame, which FillDesc does not write, so a Reload would
    // not carry it to the kit.
    ReapplyFrames(kAxes);
}

void ConfigurableJoint::SetMotion(int axis, int motion)
{
    // An index outside the six axes is ignored silently. The order is that of the names in
    // Transfer: 0 to 2 are linear x, y, z and 3 to 5 angular x, y, z.
    if (axis < 0 || axis >= kPhysicsD6AxisCount)
        return;
    m_Motions[axis] = motion;
    Reload();
}

// RefuseNonFinite takes single values, not a whole limit, so the finite check comes first and NAN
// is passed to make the refusal happen. A refused limit leaves the old one in place.
#define CONFIGURABLE_LIMIT_SETTER(Name, member)                              \
    void ConfigurableJoint::Set##Name(const SoftJointLimit& limit)           \
    {                                                                        \
        if (!IsFiniteLimit(limit) && RefuseNonFinite(NAN, "limit"))          \
            return;                                                          \
        member = limit;                                                      \
        Reload();                                                            \
    }
CONFIGURABLE_LIMIT_SETTER(LinearLimit, m_LinearLimit)
CONFIGURABLE_LIMIT_SETTER(LowAngularXLimit, m_LowAngularXLimit)
CONFIGURABLE_LIMIT_SETTER(HighAngularXLimit, m_HighAngularXLimit)
CONFIGURABLE_LIMIT_SETTER(AngularYLimit, m_AngularYLimit)
CONFIGURABLE_LIMIT_SETTER(AngularZLimit, m_AngularZLimit)
#undef CONFIGURABLE_LIMIT_SETTER

void ConfigurableJoint::SetDrive(int which, const JointDrive& drive)
{
    if (which < 0 || which >= kDriveCount)
        return;
    // One non-finite value refuses the whole drive, by the same use of NAN as in the limit
    // setters.
    if (!IsFiniteDrive(drive) && RefuseNonFinite(NAN, "drive"))
        return;
    m_Drives[which] = drive;
    Reload();
}

void ConfigurableJoint::SetRotationDriveMode(int mode)
{
    m_RotationDriveMode = mode;
    Reload();
}

void ConfigurableJoint::SetProjectionMode(int mode)
{
    m_ProjectionMode = mode;
    Reload();
}

void ConfigurableJoint::SetProjectionDistance(float distance)
{
    if (RefuseNonFinite(distance, "projection distance"))
        return;
    m_ProjectionDistance = distance;
    Reload();
}

void ConfigurableJoint::SetProjectionAngle(float degrees)
{
    if (RefuseNonFinite(degrees, "projection angle"))
        return;
    m_ProjectionAngle = degrees;
    Reload();
}

void ConfigurableJoint::SetConfiguredInWorldSpace(bool value)
{
    // This setting decides how CalculateWorldFrame treats the axes, and Reload does not compute
    // frames again, so the joint is rebuilt.
    m_ConfiguredInWorldSpace = value;
    Recreate();
}

void ConfigurableJoint::SetSwapBodies(bool value)
{
    // The order of the bodies is settled in FinalizeDesc and in CreateJoint's exchange of the
    // frames, neither of which Reload runs.
    m_SwapBodies = value;
    Recreate();
}

void ConfigurableJoint::SetTargetPosition(const Vector3f& position)
{
    if (RefuseNonFinite(position, "target position"))
        return;
    // The member has to be stored as well as sent: the next Reload writes every target from the
    // members and would otherwise bring the old one back.
    m_TargetPosition = position;
    UpdateTargets([&](PhysicsJointDesc& desc) { desc.drivePosition = position; });
}

void ConfigurableJoint::SetTargetVelocity(const Vector3f& velocity)
{
    if (RefuseNonFinite(velocity, "target velocity"))
        return;
    m_TargetVelocity = velocity;
    UpdateTargets([&](PhysicsJointDesc& desc) { desc.driveLinearVelocity = velocity; });
}

void ConfigurableJoint::SetTargetRotation(const Quaternionf& rotation)
{
    if (!(std::isfinite(rotation.x) && std::isfinite(rotation.y) && std::isfinite(rotation.z) &&
          std::isfinite(rotation.w)) &&
        RefuseNonFinite(NAN, "target rotation"))
        return;
    m_TargetRotation = rotation;
    UpdateTargets([&](PhysicsJointDesc& desc) { desc.driveOrientation = rotation; });
}

void ConfigurableJoint::SetTargetAngularVelocity(const Vector3f& velocity)
{
    if (RefuseNonFinite(velocity, "target angular velocity"))
        return;
    m_TargetAngularVelocity = velocity;
    UpdateTargets([&](PhysicsJointDesc& desc) { desc.driveAngularVelocity = velocity; });
}

template <typename TransferFunction>
void ConfigurableJoint::Transfer(TransferFunction& transfer)
{
    // The remap pass is dealt with entirely by the helper and ends here; the fields below are for
    // the other transfers.
    if (TransferRemap(transfer))
        return;
    TransferHead(transfer, true);
    transfer.Transfer(m_SecondaryAxis, "m_SecondaryAxis");
    static const char* const motionNames[kPhysicsD6AxisCount] = {"m_XMotion", "m_YMotion", "m_ZMotion",
                                                                 "m_AngularXMotion", "m_AngularYMotion",
                                                                 "m_AngularZMotion"};
    // The names above must stay in the order of the axis index, or a motion is saved under another
    // axis's name.
    for (int i = 0; i < kPhysicsD6AxisCount; ++i)
        transfer.Transfer(m_Motions[i], motionNames[i]);
    transfer.Transfer(m_LinearLimit, "m_LinearLimit");
    transfer.Transfer(m_LowAngularXLimit, "m_LowAngularXLimit");
    transfer.Transfer(m_HighAngularXLimit, "m_HighAngularXLimit");
    transfer.Transfer(m_AngularYLimit, "m_AngularYLimit");
    transfer.Transfer(m_AngularZLimit, "m_AngularZLimit");
    transfer.Transfer(m_TargetPosition, "m_TargetPosition");
    transfer.Transfer(m_TargetVelocity, "m_TargetVelocity");
    // The drives are not written in index order: the linear ones come here and the angular ones
    // after the rotation drive mode. Streamed data is read back in this same sequence, so the
    // lines must not be reordered.
    transfer.Transfer(m_Drives[kXDrive], "m_XDrive");
    transfer.Transfer(m_Drives[kYDrive], "m_YDrive");
    transfer.Transfer(m_Drives[kZDrive], "m_ZDrive");
    transfer.Transfer(m_TargetRotation, "m_TargetRotation");
    transfer.Transfer(m_TargetAngularVelocity, "m_TargetAngularVelocity");
    transfer.Transfer(m_RotationDriveMode, "m_RotationDriveMode");
    transfer.Transfer(m_Drives[kAngularXDrive], "m_AngularXDrive");
    transfer.Transfer(m_Drives[kAngularYZDrive], "m_AngularYZDrive");
    transfer.Transfer(m_Drives[kSlerpDrive], "m_SlerpDrive");
    transfer.Transfer(m_ProjectionMode, "m_ProjectionMode");
    transfer.Transfer(m_ProjectionDistance, "m_ProjectionDistance");
    transfer.Transfer(m_ProjectionAngle, "m_ProjectionAngle");
    transfer.Transfer(m_ConfiguredInWorldSpace, "m_ConfiguredInWorldSpace");
    transfer.Transfer(m_SwapBodies, "m_SwapBodies");
    // Pads after the two bools before the tail's fields follow.
    transfer.Align();
    TransferTail(transfer);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(ConfigurableJoint)

Object* ProduceConfigurableJoint(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(ConfigurableJoint, label)(label, mode);
}
