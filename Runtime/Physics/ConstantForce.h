#pragma once

#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/Scene/Behaviour.h"

// Pushes the Rigidbody of its game object in every fixed step while in its active state (class 75):
// a force and a torque in world space and a force and a torque in the body's own frame. The fixed
// behaviours run before the physics step, so the push acts in the step of the same fixed update.
class ConstantForce : public Behaviour
{
public:
    ConstantForce(MemoryLabel label, ObjectCreationMode mode);
    // Leaves the fixed-update list, also when destroyed without being deactivated first.
    ~ConstantForce() override;

    void Reset() override;
    int GetClassIDVirtual() const override { return ClassID::ConstantForce; }
    void EnterActiveState() override;
    void LeaveActiveState() override;
    // Force, relative force, torque, relative torque, in that order, as forces (mode 0); without a
    // Rigidbody on the game object an error names the component instead, in every step.
    void FixedUpdate() override;

    // The script members: plain stores.
    const Vector3f& GetForce() const { return m_Force; }
    void SetForce(const Vector3f& force) { m_Force = force; }
    const Vector3f& GetRelativeForce() const { return m_RelativeForce; }
    void SetRelativeForce(const Vector3f& force) { m_RelativeForce = force; }
    const Vector3f& GetTorque() const { return m_Torque; }
    void SetTorque(const Vector3f& torque) { m_Torque = torque; }
    const Vector3f& GetRelativeTorque() const { return m_RelativeTorque; }
    void SetRelativeTorque(const Vector3f& torque) { m_RelativeTorque = torque; }

    bool IsInFixedUpdateList() const { return m_FixedUpdateNode.IsInList(); }

    static constexpr int kClassID = ClassID::ConstantForce;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    Vector3f m_Force{0.0f, 0.0f, 0.0f};
    Vector3f m_RelativeForce{0.0f, 0.0f, 0.0f};
    Vector3f m_Torque{0.0f, 0.0f, 0.0f};
    Vector3f m_RelativeTorque{0.0f, 0.0f, 0.0f};
    BehaviourListNode m_FixedUpdateNode;
};

Object* ProduceConstantForce(MemoryLabel label, ObjectCreationMode mode);
