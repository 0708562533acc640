#pragma once

#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/HingeJoint.h"

#include <cstdint>

// A tyre curve as stored and handed to the kit unchanged (five floats in this order).
struct WheelFrictionCurve
{
    float extremumSlip = 1.0f;
    float extremumValue = 0.02f;
    float asymptoteSlip = 2.0f;
    float asymptoteValue = 0.01f;
    float stiffness = 1000000.0f;

    // The curve a new wheel gets from Reset (the members' defaults are the kit's own).
    static WheelFrictionCurve ResetDefault() { return {1.0f, 20000.0f, 2.0f, 10000.0f, 1.0f}; }
    bool operator==(const WheelFrictionCurve& other) const;
    bool operator!=(const WheelFrictionCurve& other) const { return !(*this == other); }
    static const char* GetTypeString() { return "WheelFrictionCurve"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// What GetGroundHit fills, in this order.
struct WheelHit
{
    Vector3f point{0.0f, 0.0f, 0.0f};
    Vector3f normal{0.0f, 0.0f, 0.0f};
    Vector3f forwardDir{0.0f, 0.0f, 0.0f};
    Vector3f sidewaysDir{0.0f, 0.0f, 0.0f};
    float force = 0.0f;
    float forwardSlip = 0.0f;
    float sidewaysSlip = 0.0f;
    std::int32_t collider = 0; // instance ID
};

// One vehicle wheel (class 146): the kit's wheel shape on the nearest Rigidbody, with suspension,
// wheel mass and two tyre curves. Motor torque, brake torque and steer angle live in the kit shape
// only; without a shape they read 0 and setting them does nothing.
class WheelCollider : public Collider
{
public:
    WheelCollider(MemoryLabel label, ObjectCreationMode mode);

    void AwakeAfterLoad(int awakeMode) override;
    void Reset() override;
    void ResetFromContext() override;
    int GetClassIDVirtual() const override { return ClassID::WheelCollider; }
    static constexpr int kClassID = ClassID::WheelCollider;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // Its own OnTransformChanged handler.
    static void InitializeClass();

    bool SupportsMaterial() const override { return false; }
    void Create(Rigidbody* ignore) override;
    void ScaleChanged() override;
    void TransformChanged(int mask) override;
    void GetWorldPose(Vector3f& position, Quaternionf& rotation) override;

    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);
    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius);
    float GetSuspensionDistance() const { return m_SuspensionDistance; }
    void SetSuspensionDistance(float distance);
    const JointSpring& GetSuspensionSpring() const { return m_SuspensionSpring; }
    void SetSuspensionSpring(const JointSpring& spring);
    float GetMass() const { return m_Mass; }
    void SetMass(float mass);
    const WheelFrictionCurve& GetForwardFriction() const { return m_ForwardFriction; }
    void SetForwardFriction(const WheelFrictionCurve& curve);
    const WheelFrictionCurve& GetSidewaysFriction() const { return m_SidewaysFriction; }
    void SetSidewaysFriction(const WheelFrictionCurve& curve);

    float GetMotorTorque() const;
    void SetMotorTorque(float torque);
    float GetBrakeTorque() const;
    void SetBrakeTorque(float torque);
    // Degrees.
    float GetSteerAngle() const;
    void SetSteerAngle(float degrees);
    bool IsGrounded() const;
    // False (the record untouched) while the wheel touches nothing.
    bool GetGroundHit(WheelHit& hit) const;
    float GetRpm() const;

private:
    void WakeBody();
    float KitRadius() const;
    float KitSuspensionTravel() const;

    Vector3f m_Center;
    float m_Radius;
    float m_SuspensionDistance;
    JointSpring m_SuspensionSpring;
    float m_Mass;
    WheelFrictionCurve m_ForwardFriction;
    WheelFrictionCurve m_SidewaysFriction;
};

Object* ProduceWheelCollider(MemoryLabel label, ObjectCreationMode mode);
