#pragma once

#include "Runtime/Objects/Scene/NamedObject.h"

// The friction and bounciness of 2D colliders (class 62). Fixtures copy the values when they are
// made; changing a material reaches a collider at its next re-creation.
class PhysicsMaterial2D : public NamedObject
{
public:
    PhysicsMaterial2D(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;
    int GetClassIDVirtual() const override { return ClassID::PhysicsMaterial2D; }

    static constexpr int kClassID = ClassID::PhysicsMaterial2D;
    static const char* GetPPtrTypeString() { return "PPtr<PhysicsMaterial2D>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    float GetFriction() const { return m_Friction; }
    float GetBounciness() const { return m_Bounciness; }
    // Clamped to [0, 100000] and [0, 1]; a value that is not finite is refused with an error.
    void SetFriction(float value);
    void SetBounciness(float value);

private:
    float m_Friction = 0.4f;
    float m_Bounciness = 0.0f;
};

Object* ProducePhysicsMaterial2D(MemoryLabel label, ObjectCreationMode mode);
