#pragma once

#include "Runtime/Physics/Joint.h"

// The ragdoll joint (class 144): a ball and socket whose rotation is limited about the twist axis
// (m_Axis) by a low and a high limit and about two swing axes by symmetric limits; a six-motion
// kit joint with the linear motions locked and the angular ones limited. A rotation drive with a
// world-space target rotation and a target angular velocity is there for scripts.
class CharacterJoint : public Joint
{
public:
    CharacterJoint(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;
    int GetClassIDVirtual() const override { return ClassID::CharacterJoint; }
    static constexpr int kClassID = ClassID::CharacterJoint;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void CalculateWorldFrame(Vector3f& anchor, Vector3f& axis, Vector3f& normal) override;
    void CreateJoint() override;

    const Vector3f& GetSwingAxis() const { return m_SwingAxis; }
    void SetSwingAxis(const Vector3f& axis);
    const SoftJointLimit& GetLowTwistLimit() const { return m_LowTwistLimit; }
    void SetLowTwistLimit(const SoftJointLimit& limit);
    const SoftJointLimit& GetHighTwistLimit() const { return m_HighTwistLimit; }
    void SetHighTwistLimit(const SoftJointLimit& limit);
    const SoftJointLimit& GetSwing1Limit() const { return m_Swing1Limit; }
    void SetSwing1Limit(const SoftJointLimit& limit);
    const SoftJointLimit& GetSwing2Limit() const { return m_Swing2Limit; }
    void SetSwing2Limit(const SoftJointLimit& limit);
    const JointDrive& GetRotationDrive() const { return m_RotationDrive; }
    void SetRotationDrive(const JointDrive& drive);
    const Quaternionf& GetTargetRotation() const { return m_TargetRotation; }
    // Kept only while a kit joint exists; every creation resets it to the body's rotation.
    void SetTargetRotation(const Quaternionf& rotation);
    const Vector3f& GetTargetAngularVelocity() const { return m_TargetAngularVelocity; }
    void SetTargetAngularVelocity(const Vector3f& velocity);

protected:
    PhysicsJointDesc DefaultDesc() const override;
    void FixUpReadBackDesc(PhysicsJointDesc& desc) override;

private:
    void FillTwist(PhysicsJointDesc& desc) const;
    void FillDrives(PhysicsJointDesc& desc) const;
    void ApplyTargetRotation();
    template <typename Change>
    void UpdateLive(Change change);

    Quaternionf m_TargetRotation = Quaternionf::Identity();
    Vector3f m_TargetAngularVelocity{0.0f, 0.0f, 0.0f};
    Quaternionf m_JointSpaceRotation = Quaternionf::Identity();
    Vector3f m_SwingAxis{0.0f, 1.0f, 0.0f};
    JointDrive m_RotationDrive;
    SoftJointLimit m_LowTwistLimit;
    SoftJointLimit m_HighTwistLimit;
    SoftJointLimit m_Swing1Limit;
    SoftJointLimit m_Swing2Limit;
};

// A soft limit in degrees as the kit's limit in radians.
PhysicsJointSoftLimit KitAngularLimit(const SoftJointLimit& limit);
// A drive as the kit's drive (its mode as the drive type).
PhysicsJointDrive KitDrive(const JointDrive& drive);
// Both ends of a twist range; exchanged whole when high lies below low.
void KitTwistLimits(const SoftJointLimit& low, const SoftJointLimit& high, PhysicsJointDesc& desc);
bool IsFiniteLimit(const SoftJointLimit& limit);
bool IsFiniteDrive(const JointDrive& drive);

Object* ProduceCharacterJoint(MemoryLabel label, ObjectCreationMode mode);
