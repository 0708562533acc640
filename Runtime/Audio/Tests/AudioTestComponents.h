#pragma once

#include "Runtime/Audio/AudioBehaviours.h"
#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Objects/Scene/Component.h"

// A built-in filter of the kit's low-pass type, standing in as class 169 until the filter
// components exist.
class TestLowPassFilter final : public AudioFilter
{
public:
    TestLowPassFilter(MemoryLabel label, ObjectCreationMode mode) : AudioFilter(label, mode, kAudioDSPTypeLowPass) {}
    int GetClassIDVirtual() const override { return ClassID::AudioLowPassFilter; }
    static constexpr int kClassID = ClassID::AudioLowPassFilter;
    void UpdateParameters() override;
    float cutoff = 500.0f;
    // The cutoff over normalised distance that a source's 3D update applies.
    AnimationCurve cutoffCurve;
};

// A component of class 54 (the rigid body), for the velocity-mode rule.
class TestRigidbody final : public Component
{
public:
    TestRigidbody(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::Rigidbody; }
    static constexpr int kClassID = ClassID::Rigidbody;
};

// The stand-in takes class 169 unless a test clears this before its fixture supplies the classes
// (the real low-pass filter then keeps it).
extern bool g_SupplyTestLowPassFilter;
void SupplyAudioTestComponents();
