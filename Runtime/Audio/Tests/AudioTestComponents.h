#pragma once

#include "Runtime/Objects/Scene/Component.h"

// A component of class 54 (the rigid body), for the velocity-mode rule.
class TestRigidbody final : public Component
{
public:
    TestRigidbody(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::Rigidbody; }
    static constexpr int kClassID = ClassID::Rigidbody;
};

void SupplyAudioTestComponents();
