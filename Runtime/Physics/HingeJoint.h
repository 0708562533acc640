#pragma once

#include "Runtime/Physics/Joint.h"

// Angle limits in degrees; only min, max and their bounces are stored, the hardness values are
// for scripts.
struct JointLimits
{
    float min = 0.0f;
    float minBounce = 0.0f;
    float minHardness = 0.0f;
    float max = 0.0f;
    float maxBounce = 0.0f;
    float maxHardness = 0.0f;

    static const char* GetTypeString() { return "JointLimits"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// A spring towards a target angle (degrees).
struct JointSpring
{
    float spring = 0.0f;
    float damper = 0.0f;
    float targetPosition = 0.0f;

    static const char* GetTypeString() { return "JointSpring"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// A motor towards a target angular velocity (degrees per second) with a force limit; free spin
// lets the hinge turn faster than the target without braking.
struct JointMotor
{
    float targetVelocity = 0.0f;
    float force = 0.0f;
    int freeSpin = 0;

    static const char* GetTypeString() { return "JointMotor"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// A revolute joint (class 59): the bodies turn only about the axis through the anchor, with
// optional limits, motor and spring.
class HingeJoint : public Joint
{
public:
    HingeJoint(MemoryLabel label, ObjectCreationMode mode) : Joint(label, mode) {}

    int GetClassIDVirtual() const override { return ClassID::HingeJoint; }
    static constexpr int kClassID = ClassID::HingeJoint;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void CreateJoint() override;

    const JointMotor& GetMotor() const { return m_Motor; }
    void SetMotor(const JointMotor& motor);
    const JointSpring& GetSpring() const { return m_Spring; }
    void SetSpring(const JointSpring& spring);
    const JointLimits& GetLimits() const { return m_Limits; }
    void SetLimits(const JointLimits& limits);
    bool GetUseMotor() const { return m_UseMotor; }
    void SetUseMotor(bool use);
    bool GetUseLimits() const { return m_UseLimits; }
    void SetUseLimits(bool use);
    bool GetUseSpring() const { return m_UseSpring; }
    void SetUseSpring(bool use);
    // Degrees and degrees per second; 0 without a kit joint.
    float GetAngle() const;
    float GetVelocity() const;

    // The kit's limit pair: each end clamped to [-360, 360] degrees with an error, in radians,
    // the ends exchanged (with their bounce and hardness) when max is below min.
    static void ConvertLimits(const JointLimits& limits, PhysicsJointLimit& low, PhysicsJointLimit& high);

protected:
    PhysicsJointDesc DefaultDesc() const override;

private:
    void SetKitFlag(std::uint32_t flag, bool raised);
    PhysicsJointMotor KitMotor() const;

    JointLimits m_Limits;
    JointSpring m_Spring;
    JointMotor m_Motor;
    bool m_UseLimits = false;
    bool m_UseMotor = false;
    bool m_UseSpring = false;
};

Object* ProduceHingeJoint(MemoryLabel label, ObjectCreationMode mode);
