#pragma once

#include "Runtime/Physics/Joint.h"

// The six-motion kit joint almost field for field (class 153): per linear and angular motion
// locked, limited or free, soft limits, position and velocity drives with targets, twist and swing
// or slerp drives, projection, a frame given in world or local space and swapped bodies.
class ConfigurableJoint : public Joint
{
public:
    ConfigurableJoint(MemoryLabel label, ObjectCreationMode mode) : Joint(label, mode) {}

    void Reset() override;
    int GetClassIDVirtual() const override { return ClassID::ConfigurableJoint; }
    static constexpr int kClassID = ClassID::ConfigurableJoint;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void CalculateWorldFrame(Vector3f& anchor, Vector3f& axis, Vector3f& normal) override;
    void CreateJoint() override;

    const Vector3f& GetSecondaryAxis() const { return m_SecondaryAxis; }
    void SetSecondaryAxis(const Vector3f& axis);
    // Motions: 0 locked, 1 limited, 2 free; index as PhysicsD6Axis.
    int GetMotion(int axis) const { return m_Motions[axis]; }
    void SetMotion(int axis, int motion);
    const SoftJointLimit& GetLinearLimit() const { return m_LinearLimit; }
    void SetLinearLimit(const SoftJointLimit& limit);
    const SoftJointLimit& GetLowAngularXLimit() const { return m_LowAngularXLimit; }
    void SetLowAngularXLimit(const SoftJointLimit& limit);
    const SoftJointLimit& GetHighAngularXLimit() const { return m_HighAngularXLimit; }
    void SetHighAngularXLimit(const SoftJointLimit& limit);
    const SoftJointLimit& GetAngularYLimit() const { return m_AngularYLimit; }
    void SetAngularYLimit(const SoftJointLimit& limit);
    const SoftJointLimit& GetAngularZLimit() const { return m_AngularZLimit; }
    void SetAngularZLimit(const SoftJointLimit& limit);
    // Drives: 0..2 x, y, z; 3 angular x; 4 angular y-z; 5 slerp.
    const JointDrive& GetDrive(int which) const { return m_Drives[which]; }
    void SetDrive(int which, const JointDrive& drive);
    int GetRotationDriveMode() const { return m_RotationDriveMode; }
    void SetRotationDriveMode(int mode);
    int GetProjectionMode() const { return m_ProjectionMode; }
    void SetProjectionMode(int mode);
    float GetProjectionDistance() const { return m_ProjectionDistance; }
    void SetProjectionDistance(float distance);
    float GetProjectionAngle() const { return m_ProjectionAngle; }
    void SetProjectionAngle(float degrees);
    bool GetConfiguredInWorldSpace() const { return m_ConfiguredInWorldSpace; }
    void SetConfiguredInWorldSpace(bool value);
    bool GetSwapBodies() const { return m_SwapBodies; }
    void SetSwapBodies(bool value);
    const Vector3f& GetTargetPosition() const { return m_TargetPosition; }
    void SetTargetPosition(const Vector3f& position);
    const Vector3f& GetTargetVelocity() const { return m_TargetVelocity; }
    void SetTargetVelocity(const Vector3f& velocity);
    const Quaternionf& GetTargetRotation() const { return m_TargetRotation; }
    void SetTargetRotation(const Quaternionf& rotation);
    const Vector3f& GetTargetAngularVelocity() const { return m_TargetAngularVelocity; }
    void SetTargetAngularVelocity(const Vector3f& velocity);

    enum DriveIndex
    {
        kXDrive = 0,
        kYDrive,
        kZDrive,
        kAngularXDrive,
        kAngularYZDrive,
        kSlerpDrive,
        kDriveCount
    };

protected:
    PhysicsJointDesc DefaultDesc() const override;

private:
    // Writes every part of the descriptor the component controls.
    void FillDesc(PhysicsJointDesc& desc) const;
    // Refills a live joint that is simulating or unbound; a broken one is left alone.
    void Reload();
    void Recreate();
    template <typename Change>
    void UpdateTargets(Change change);

    int m_Motions[kPhysicsD6AxisCount] = {2, 2, 2, 2, 2, 2};
    SoftJointLimit m_LinearLimit;
    SoftJointLimit m_LowAngularXLimit;
    SoftJointLimit m_HighAngularXLimit;
    SoftJointLimit m_AngularYLimit;
    SoftJointLimit m_AngularZLimit;
    JointDrive m_Drives[kDriveCount];
    int m_ProjectionMode = 0;
    float m_ProjectionDistance = 0.1f;
    float m_ProjectionAngle = 5.0f;
    int m_RotationDriveMode = 0;
    bool m_ConfiguredInWorldSpace = false;
    bool m_SwapBodies = false;
    Vector3f m_TargetPosition{0.0f, 0.0f, 0.0f};
    Quaternionf m_TargetRotation = Quaternionf::Identity();
    Vector3f m_TargetVelocity{0.0f, 0.0f, 0.0f};
    Vector3f m_TargetAngularVelocity{0.0f, 0.0f, 0.0f};
    Vector3f m_SecondaryAxis{0.0f, 1.0f, 0.0f};
};

Object* ProduceConfigurableJoint(MemoryLabel label, ObjectCreationMode mode);
