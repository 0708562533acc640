#pragma once

#include "Runtime/Physics2D/Joint2D.h"

// A motor in degrees per second with its largest force or torque.
struct JointMotor2D
{
    float m_MotorSpeed = 0.0f;
    float m_MaximumMotorForce = 10000.0f;

    static const char* GetTypeString() { return "JointMotor2D"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
    // Speed to +-1,000,000, force to [0, 1,000,000]; not finite: the defaults.
    void Clamp();
};

// Hinge angle limits in degrees.
struct JointAngleLimit2D
{
    float m_LowerAngle = 0.0f;
    float m_UpperAngle = 359.0f;

    static const char* GetTypeString() { return "JointAngleLimit2D"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
    void Clamp();
};

// Slider translation limits; the upper never below the lower.
struct JointTranslationLimits2D
{
    float m_LowerTranslation = 0.0f;
    float m_UpperTranslation = 0.0f;

    static const char* GetTypeString() { return "JointTranslationLimits2D"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
    void Clamp();
};

// A rod between the anchors (class 232), or a rope when only the maximum distance holds.
class DistanceJoint2D : public AnchoredJoint2D
{
public:
    DistanceJoint2D(MemoryLabel label, ObjectCreationMode mode) : AnchoredJoint2D(label, mode) {}
    void CheckConsistency() override;
    void Reset() override;
    int GetClassIDVirtual() const override { return ClassID::DistanceJoint2D; }
    static constexpr int kClassID = ClassID::DistanceJoint2D;
    MORVO_DECLARE_OBJECT_SERIALIZE();
    void CreateJoint() override;

    float GetDistance() const { return m_Distance; }
    // Clamped to [0.005, 1,000,000] and written into the live joint (rope: its maximum length).
    void SetDistance(float distance);
    bool GetMaxDistanceOnly() const { return m_MaxDistanceOnly; }
    // A change re-creates a live joint as the other kind.
    void SetMaxDistanceOnly(bool maxOnly);

private:
    float m_Distance = 1.0f;
    bool m_MaxDistanceOnly = false;
};

// A soft distance joint (class 231): frequency 0 is a rigid rod.
class SpringJoint2D : public AnchoredJoint2D
{
public:
    SpringJoint2D(MemoryLabel label, ObjectCreationMode mode) : AnchoredJoint2D(label, mode) {}
    void CheckConsistency() override;
    void Reset() override;
    int GetClassIDVirtual() const override { return ClassID::SpringJoint2D; }
    static constexpr int kClassID = ClassID::SpringJoint2D;
    MORVO_DECLARE_OBJECT_SERIALIZE();
    void CreateJoint() override;

    // Each clamped and written into the live joint.
    float GetDistance() const { return m_Distance; }
    void SetDistance(float distance);
    float GetDampingRatio() const { return m_DampingRatio; }
    void SetDampingRatio(float ratio);
    float GetFrequency() const { return m_Frequency; }
    void SetFrequency(float frequency);

private:
    float m_Distance = 1.0f;
    float m_DampingRatio = 0.0f;
    float m_Frequency = 1.0f;
};

// The wheel's suspension: a spring along the axis at m_Angle degrees in the own body's frame.
struct JointSuspension2D
{
    float m_DampingRatio = 0.7f;
    float m_Frequency = 2.0f;
    float m_Angle = 90.0f;

    static const char* GetTypeString() { return "JointSuspension2D"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
    // Damping ratio to [0, 1], frequency to [0, 1,000,000], angle to +-1,000,000; not finite:
    // the defaults.
    void Clamp();
};

class p2RevoluteJoint;
class p2PrismaticJoint;
class p2WheelJoint;

// A joint with a motor on one kind of solver joint (degrees per second for the component, radians
// for the solver).
template <typename SolverJoint>
class MotorizedJoint2D : public AnchoredJoint2D
{
public:
    MotorizedJoint2D(MemoryLabel label, ObjectCreationMode mode) : AnchoredJoint2D(label, mode) {}
    void CheckConsistency() override;
    void Reset() override;

    bool GetUseMotor() const { return m_UseMotor; }
    void SetUseMotor(bool use);
    const JointMotor2D& GetMotor() const { return m_Motor; }
    // Turns the motor on.
    void SetMotor(const JointMotor2D& motor);
    // Degrees per second; zero without a joint.
    float GetJointSpeed() const;

protected:
    SolverJoint* Solver() const;
    // The motor's torque or force over a time step; zero without a joint or for a step below
    // 0.0001.
    float MotorOutput(float timeStep) const;
    template <typename TransferFunction>
    void TransferMotor(TransferFunction& transfer);

    bool m_UseMotor = false;
    JointMotor2D m_Motor;
};

// A motorized joint with limits. It keeps the reference angle measured at its first creation
// across re-creations (a body moved, a setting changed); a plain destroy (disable, deactivation,
// reset) measures it anew next time.
template <typename SolverJoint, typename Limits>
class LimitedJoint2D : public MotorizedJoint2D<SolverJoint>
{
public:
    LimitedJoint2D(MemoryLabel label, ObjectCreationMode mode) : MotorizedJoint2D<SolverJoint>(label, mode) {}
    void CheckConsistency() override;
    void Reset() override;
    void DestroyJoint(bool keepReferenceAngle) override;

    bool GetUseLimits() const { return m_UseLimits; }
    void SetUseLimits(bool use);
    const Limits& GetLimits() const { return m_Limits; }
    // Turns the limits on; a live joint gets them in the given order (the next creation sorts).
    void SetLimits(const Limits& limits);

    // Degrees; zero without a joint.
    int GetLimitState() const;
    float GetReferenceAngle() const;

protected:
    // The kept reference angle, else the one the bodies have now.
    float ReferenceAngleForCreation();
    template <typename TransferFunction>
    void TransferMotorAndLimits(TransferFunction& transfer, const char* limitsName);

    bool m_UseLimits = false;
    Limits m_Limits;

private:
    float m_SavedReferenceAngle = 0.0f;
    bool m_ReferenceAngleSaved = false;
};

// A revolute joint (class 233) with angle limits in degrees.
class HingeJoint2D : public LimitedJoint2D<p2RevoluteJoint, JointAngleLimit2D>
{
public:
    HingeJoint2D(MemoryLabel label, ObjectCreationMode mode) : LimitedJoint2D(label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::HingeJoint2D; }
    static constexpr int kClassID = ClassID::HingeJoint2D;
    MORVO_DECLARE_OBJECT_SERIALIZE();
    void CreateJoint() override;

    float GetJointAngle() const;
    float GetMotorTorque(float timeStep) const;
};

// A prismatic joint (class 234): body A's anchor slides along the axis at m_Angle degrees in its
// own frame, with translation limits; keeps its reference angle as the hinge.
class SliderJoint2D : public LimitedJoint2D<p2PrismaticJoint, JointTranslationLimits2D>
{
public:
    SliderJoint2D(MemoryLabel label, ObjectCreationMode mode) : LimitedJoint2D(label, mode) {}
    void CheckConsistency() override;
    void Reset() override;
    int GetClassIDVirtual() const override { return ClassID::SliderJoint2D; }
    static constexpr int kClassID = ClassID::SliderJoint2D;
    MORVO_DECLARE_OBJECT_SERIALIZE();
    void CreateJoint() override;

    float GetAngle() const { return m_Angle; }
    // Re-creates a live joint.
    void SetAngle(float degrees);
    float GetJointTranslation() const;
    float GetMotorForce(float timeStep) const;

private:
    float m_Angle = 0.0f;
};

// A wheel on a suspension (class 235): the connected body's anchor rides a spring along the axis at
// the suspension angle in the own body's frame and turns freely, optionally driven by the motor.
// It never attaches to the ground body: without a connected body there is no joint.
class WheelJoint2D : public MotorizedJoint2D<p2WheelJoint>
{
public:
    WheelJoint2D(MemoryLabel label, ObjectCreationMode mode) : MotorizedJoint2D(label, mode) {}
    void CheckConsistency() override;
    void Reset() override;
    int GetClassIDVirtual() const override { return ClassID::WheelJoint2D; }
    static constexpr int kClassID = ClassID::WheelJoint2D;
    MORVO_DECLARE_OBJECT_SERIALIZE();
    void CreateJoint() override;

    const JointSuspension2D& GetSuspension() const { return m_Suspension; }
    // Clamped; re-creates a live joint.
    void SetSuspension(const JointSuspension2D& suspension);
    // Along the axis, unconverted; zero without a joint.
    float GetJointTranslation() const;
    float GetMotorTorque(float timeStep) const { return MotorOutput(timeStep); }

private:
    JointSuspension2D m_Suspension;
};

Object* ProduceWheelJoint2D(MemoryLabel label, ObjectCreationMode mode);
Object* ProduceSliderJoint2D(MemoryLabel label, ObjectCreationMode mode);
Object* ProduceDistanceJoint2D(MemoryLabel label, ObjectCreationMode mode);
Object* ProduceSpringJoint2D(MemoryLabel label, ObjectCreationMode mode);
Object* ProduceHingeJoint2D(MemoryLabel label, ObjectCreationMode mode);
