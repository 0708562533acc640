#pragma once

#include "Runtime/Physics/Joint.h"

// Glues its body to the connected body or the world in the relative pose of the moment the
// frames were first filled (class 138): a six-motion kit joint with every motion locked.
class FixedJoint : public Joint
{
public:
    FixedJoint(MemoryLabel label, ObjectCreationMode mode) : Joint(label, mode) {}

    int GetClassIDVirtual() const override { return ClassID::FixedJoint; }
    static constexpr int kClassID = ClassID::FixedJoint;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void CreateJoint() override;

protected:
    PhysicsJointDesc DefaultDesc() const override;
};

// Keeps the distance between the two anchors between a minimum and a maximum, pulling back with a
// spring outside them (class 145): a distance kit joint.
class SpringJoint : public Joint
{
public:
    SpringJoint(MemoryLabel label, ObjectCreationMode mode) : Joint(label, mode) {}

    void Reset() override;
    int GetClassIDVirtual() const override { return ClassID::SpringJoint; }
    static constexpr int kClassID = ClassID::SpringJoint;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void CreateJoint() override;

    float GetSpring() const { return m_Spring; }
    void SetSpring(float spring);
    float GetDamper() const { return m_Damper; }
    void SetDamper(float damper);
    float GetMinDistance() const { return m_MinDistance; }
    void SetMinDistance(float distance);
    float GetMaxDistance() const { return m_MaxDistance; }
    void SetMaxDistance(float distance);

protected:
    PhysicsJointDesc DefaultDesc() const override;

private:
    // The smaller of the two distances is the kit's minimum, the larger its maximum.
    void OrderDistances(PhysicsJointDesc& desc) const;
    template <typename Change>
    void UpdateLive(Change change);

    float m_MinDistance = 0.0f;
    float m_MaxDistance = 0.5f;
    float m_Spring = 2.0f;
    float m_Damper = 0.2f;
};

Object* ProduceFixedJoint(MemoryLabel label, ObjectCreationMode mode);
Object* ProduceSpringJoint(MemoryLabel label, ObjectCreationMode mode);
