/*
 * Turns a joint's stored limits, drive and targets into the settings of a six-motion kit joint,
 * and keeps a live kit joint in step when scripts change them. CreateJoint builds the whole
 * description once; after that a setter stores its value, reads the live description back, changes
 * its own part and loads it again. Without a kit joint most setters only store, and the next
 * creation picks the value up. The frame calculation leaves behind a rotation that the target
 * rotation later depends on.
 */
#include "Runtime/Physics/CharacterJoint.h"

#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>

namespace
{
// The conjugate is the inverse only for a unit quaternion, which is why target rotations are
// normalized before they are stored.
Quaternionf Conjugate(const Quaternionf& q)
{
    return Quaternionf(-q.x, -q.y, -q.z, q.w);
}

Quaternionf Multiply(const Quaternionf& a, const Quaternionf& b)
{
    Quaternionf out;
    QuaternionMultiply(out, a, b);
    return out;
}
} // namespace

// Only the angle changes unit; bounciness, spring and damper pass through as they are. A limit of
// 90 degrees becomes about 1.571.
PhysicsJointSoftLimit KitAngularLimit(const SoftJointLimit& limit)
{
    return PhysicsJointSoftLimit{JointDegreesToRadians(limit.limit), limit.bounciness, limit.spring, limit.damper};
}

PhysicsJointDrive KitDrive(const JointDrive& drive)
{
    return PhysicsJointDrive{drive.mode, drive.positionSpring, drive.positionDamper, drive.maximumForce};
}

void KitTwistLimits(const SoftJointLimit& low, const SoftJointLimit& high, PhysicsJointDesc& desc)
{
    desc.twistLow = KitAngularLimit(low);
    desc.twistHigh = KitAngularLimit(high);
    // The ends are compared after conversion and swapped with their springs and dampers. Low 30
    // and high -10 give a twist range from about -0.175 to 0.524 radians.
    if (desc.twistHigh.value < desc.twistLow.value)
        std::swap(desc.twistLow, desc.twistHigh);
}

bool IsFiniteLimit(const SoftJointLimit& limit)
{
    return std::isfinite(limit.limit) && std::isfinite(limit.bounciness) && std::isfinite(limit.spring) &&
           std::isfinite(limit.damper);
}

bool IsFiniteDrive(const JointDrive& drive)
{
    // The force limit may be the largest float; only NaN and infinities are refused.
    return std::isfinite(drive.positionSpring) && std::isfinite(drive.positionDamper) && std::isfinite(drive.maximumForce);
}

CharacterJoint::CharacterJoint(MemoryLabel label, ObjectCreationMode mode) : Joint(label, mode)
{
    // What Reset gives, so a component made without it is consistent too.
    m_RotationDrive.positionSpring = 50.0f;
    m_RotationDrive.positionDamper = 5.0f;
    m_RotationDrive.maximumForce = 20.0f;
    m_LowTwistLimit.limit = -20.0f;
    m_HighTwistLimit.limit = 70.0f;
    m_Swing1Limit.limit = 40.0f;
}

void CharacterJoint::Reset()
{
    Joint::Reset();
    m_RotationDrive.positionSpring = 50.0f;
    m_RotationDrive.positionDamper = 5.0f;
    m_RotationDrive.maximumForce = 20.0f;
    // Each limit is replaced whole before its angle is set, so bounciness, spring and damper from
    // earlier use do not survive a reset.
    m_LowTwistLimit = SoftJointLimit();
    m_HighTwistLimit = SoftJointLimit();
    m_Swing1Limit = SoftJointLimit();
    m_Swing2Limit = SoftJointLimit();
    m_LowTwistLimit.limit = -20.0f;
    m_HighTwistLimit.limit = 70.0f;
    m_Swing1Limit.limit = 40.0f;
    m_Swing2Limit.limit = 0.0f;
}

// Twist ends are signed angles and keep their sign, so -200 becomes -180. Swing limits are
// symmetric about zero, so a negative one becomes 0.
void CharacterJoint::CheckConsistency()
{
    Joint::CheckConsistency();
    m_LowTwistLimit.limit = std::clamp(m_LowTwistLimit.limit, -180.0f, 180.0f);
    m_HighTwistLimit.limit = std::clamp(m_HighTwistLimit.limit, -180.0f, 180.0f);
    m_Swing1Limit.limit = std::clamp(m_Swing1Limit.limit, 0.0f, 180.0f);
    m_Swing2Limit.limit = std::clamp(m_Swing2Limit.limit, 0.0f, 180.0f);
}

PhysicsJointDesc CharacterJoint::DefaultDesc() const
{
    PhysicsJointDesc desc;
    desc.kind = kPhysicsJointD6;
    return desc;
}

// Rotation must stay limited on its three axes or the twist and swing limits would have nothing to
// act on. Creation uses this too, so new and updated joints agree.
void CharacterJoint::FixUpReadBackDesc(PhysicsJointDesc& desc)
{
    desc.motions[kPhysicsD6Twist] = desc.motions[kPhysicsD6Swing1] = desc.motions[kPhysicsD6Swing2] =
        kPhysicsMotionLimited;
}

void CharacterJoint::CalculateWorldFrame(Vector3f& anchor, Vector3f& axis, Vector3f& normal)
{
    Transform& transform = *OwnTransform();
    // An axis shorter than about 0.003 has no usable direction and is replaced by x before the
    // orthonormalization.
    axis = Vector3f::SqrMagnitude(m_Axis) < 0.00001f ? Vector3f(1.0f, 0.0f, 0.0f) : m_Axis;
    Vector3f swing = m_SwingAxis;
    OrthoNormalize(axis, swing);
    anchor = transform.TransformPoint(m_Anchor);
    axis = transform.TransformDirection(axis);
    normal = transform.TransformDirection(swing);
    // The rotation taking the joint axes to x, y and z, relative to the body's rotation.
    Matrix3x3f rows;
    // The rows are the world-space joint axes, so multiplying by this matrix takes the twist axis
    // to x, the swing axis to y and their cross product to z.
    rows.SetRows(axis, normal, Vector3f::Cross(axis, normal));
    Quaternionf toJoint;
    MatrixToQuaternion(rows, toJoint);
    // ApplyTargetRotation reads this value, so it has to be recomputed whenever the axes change;
    // otherwise targets would be turned into a stale joint frame.
    m_JointSpaceRotation = Multiply(toJoint, Conjugate(transform.GetRotation()));
}

void CharacterJoint::FillTwist(PhysicsJointDesc& desc) const
{
    KitTwistLimits(m_LowTwistLimit, m_HighTwistLimit, desc);
}

void CharacterJoint::FillDrives(PhysicsJointDesc& desc) const
{
    // The drives stay off: the mode is kept for scripts only.
    PhysicsJointDrive drive = KitDrive(m_RotationDrive);
    drive.driveType = 0;
    desc.swingDrive = desc.twistDrive = desc.slerpDrive = drive;
}

// Locks the three linear motions, fills limits and drives from the stored fields, then lets the
// base class finish. The target rotation can only be applied afterwards, as it needs the kit
// joint.
void CharacterJoint::CreateJoint()
{
    PhysicsJointDesc desc = StartDesc();
    desc.motions[kPhysicsD6X] = desc.motions[kPhysicsD6Y] = desc.motions[kPhysicsD6Z] = kPhysicsMotionLocked;
    FillTwist(desc);
    FixUpReadBackDesc(desc);
    desc.flags = kPhysicsD6SlerpDrive;
    desc.swing1Limit = KitAngularLimit(m_Swing1Limit);
    desc.swing2Limit = KitAngularLimit(m_Swing2Limit);
    desc.driveAngularVelocity = m_TargetAngularVelocity;
    FillDrives(desc);
    FinishCreate(desc, false);
    if (m_KitJoint == nullptr)
        return;
    // The body's rotation at this moment becomes the target, so a target set on an earlier kit
    // joint is not carried over.
    QuaternionNormalizeSafe(m_TargetRotation, OwnTransform()->GetRotation());
    ApplyTargetRotation();
}

// Expresses the inverse of the world-space target in joint space by conjugating it with the
// joint-space rotation c: c * inverse(target) * inverse(c).
void CharacterJoint::ApplyTargetRotation()
{
    if (m_KitJoint == nullptr)
        return;
    PhysicsJointDesc desc = SaveDesc();
    const Quaternionf& c = m_JointSpaceRotation;
    desc.driveOrientation = Multiply(Multiply(c, Conjugate(m_TargetRotation)), Conjugate(c));
    LoadDesc(desc);
}

// Runs one change on the description of the live joint. The angular motions are restored before
// the change, and nothing happens without a kit joint, so callers must store their field first.
template <typename Change>
void CharacterJoint::UpdateLive(Change change)
{
    if (m_KitJoint == nullptr)
        return;
    PhysicsJointDesc desc = SaveDesc();
    FixUpReadBackDesc(desc);
    change(desc);
    LoadDesc(desc);
}

void CharacterJoint::SetSwingAxis(const Vector3f& axis)
{
    if (RefuseNonFinite(axis, "swing axis"))
        return;
    m_SwingAxis = axis;
    ReapplyFrames(kAxes);
}

void CharacterJoint::SetLowTwistLimit(const SoftJointLimit& limit)
{
    // The four numbers are tested together; passing NAN then sends the shared refusal down its
    // reporting path under this setting's name.
    if (!IsFiniteLimit(limit) && RefuseNonFinite(NAN, "twist limit"))
        return;
    m_LowTwistLimit = limit;
    // Both ends are refilled although one changed, since the new value may reverse which of them
    // is the lower.
    UpdateLive([this](PhysicsJointDesc& desc) { FillTwist(desc); });
}

void CharacterJoint::SetHighTwistLimit(const SoftJointLimit& limit)
{
    if (!IsFiniteLimit(limit) && RefuseNonFinite(NAN, "twist limit"))
        return;
    m_HighTwistLimit = limit;
    UpdateLive([this](PhysicsJointDesc& desc) { FillTwist(desc); });
}

void CharacterJoint::SetSwing1Limit(const SoftJointLimit& limit)
{
    if (!IsFiniteLimit(limit) && RefuseNonFinite(NAN, "swing limit"))
        return;
    m_Swing1Limit = limit;
    UpdateLive([this](PhysicsJointDesc& desc) { desc.swing1Limit = KitAngularLimit(m_Swing1Limit); });
}

void CharacterJoint::SetSwing2Limit(const SoftJointLimit& limit)
{
    if (!IsFiniteLimit(limit) && RefuseNonFinite(NAN, "swing limit"))
        return;
    m_Swing2Limit = limit;
    UpdateLive([this](PhysicsJointDesc& desc) { desc.swing2Limit = KitAngularLimit(m_Swing2Limit); });
}

void CharacterJoint::SetRotationDrive(const JointDrive& drive)
{
    if (!IsFiniteDrive(drive) && RefuseNonFinite(NAN, "rotation drive"))
        return;
    m_RotationDrive = drive;
    UpdateLive([this](PhysicsJointDesc& desc) { FillDrives(desc); });
}

void CharacterJoint::SetTargetRotation(const Quaternionf& rotation)
{
    // Unlike the limits, a target given before creation is dropped, because creation would
    // overwrite it anyway.
    if (m_KitJoint == nullptr)
        return;
    if (!(std::isfinite(rotation.x) && std::isfinite(rotation.y) && std::isfinite(rotation.z) &&
          std::isfinite(rotation.w)) &&
        RefuseNonFinite(NAN, "target rotation"))
        return;
    QuaternionNormalizeSafe(m_TargetRotation, rotation);
    ApplyTargetRotation();
}

void CharacterJoint::SetTargetAngularVelocity(const Vector3f& velocity)
{
    if (RefuseNonFinite(velocity, "target angular velocity"))
        return;
    // Stored even without a kit joint, since CreateJoint hands it to the next one.
    m_TargetAngularVelocity = velocity;
    if (m_KitJoint == nullptr)
        return;
    PhysicsJointDesc desc = SaveDesc();
    desc.driveAngularVelocity = velocity;
    LoadDesc(desc);
}

// The drive, target rotation and target angular velocity are not transferred here: they are
// run-time state for scripts. The order of the calls is the stored order of the fields.
template <typename TransferFunction>
void CharacterJoint::Transfer(TransferFunction& transfer)
{
    if (TransferRemap(transfer))
        return;
    TransferHead(transfer, true);
    transfer.Transfer(m_SwingAxis, "m_SwingAxis");
    transfer.Transfer(m_LowTwistLimit, "m_LowTwistLimit");
    transfer.Transfer(m_HighTwistLimit, "m_HighTwistLimit");
    transfer.Transfer(m_Swing1Limit, "m_Swing1Limit");
    transfer.Transfer(m_Swing2Limit, "m_Swing2Limit");
    TransferTail(transfer);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(CharacterJoint)

Object* ProduceCharacterJoint(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(CharacterJoint, label)(label, mode);
}
