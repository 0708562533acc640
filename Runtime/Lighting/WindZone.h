#pragma once

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Objects/WindZoneList.h"

// A zone that blows on trees and other wind-driven objects (class 182): a uniform wind along its
// forward axis, or a spherical wind pushing away from its position that falls off towards its
// radius. Its strength pulses over time and space. A zone is in the process-wide wind-zone list
// exactly while it is in its active state.
class WindZone : public Behaviour
{
public:
    enum Mode : int
    {
        kDirectional = 0,
        // Any mode other than 0 is spherical.
        kSpherical = 1,
    };

    WindZone(MemoryLabel label, ObjectCreationMode mode);
    // Leaves the wind-zone list, also when destroyed without being deactivated first.
    ~WindZone() override;

    int GetClassIDVirtual() const override { return ClassID::WindZone; }
    void EnterActiveState() override;
    void LeaveActiveState() override;

    // The wind on an axis-aligned box at the time: x, y, z the wind vector, w the turbulence. Zero
    // for a zone with a non-finite member, a spherical zone of radius 0 and a box out of reach.
    Vector4f ComputeWindForce(const AABB& bounds, float time) const;

    // The script members: plain stores, no validation.
    int GetMode() const { return m_Mode; }
    void SetMode(int mode) { m_Mode = mode; }
    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius) { m_Radius = radius; }
    float GetWindMain() const { return m_WindMain; }
    void SetWindMain(float strength) { m_WindMain = strength; }
    float GetWindTurbulence() const { return m_WindTurbulence; }
    void SetWindTurbulence(float turbulence) { m_WindTurbulence = turbulence; }
    float GetWindPulseMagnitude() const { return m_WindPulseMagnitude; }
    void SetWindPulseMagnitude(float magnitude) { m_WindPulseMagnitude = magnitude; }
    float GetWindPulseFrequency() const { return m_WindPulseFrequency; }
    void SetWindPulseFrequency(float frequency) { m_WindPulseFrequency = frequency; }

    bool IsInWindZoneList() const { return m_ListNode.IsInList(); }

    static constexpr int kClassID = ClassID::WindZone;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    int m_Mode = kDirectional;
    float m_Radius = 20.0f;
    float m_WindMain = 1.0f;
    float m_WindTurbulence = 1.0f;
    float m_WindPulseMagnitude = 0.5f;
    float m_WindPulseFrequency = 0.01f;
    WindZoneListNode m_ListNode;
};

Object* ProduceWindZone(MemoryLabel label, ObjectCreationMode mode);

// The sum of every listed zone's force on the box at the time, the zone activated longest ago
// first; (0, 0, 0, 0) with no zones. A contribution that is not finite, or that would make the sum
// not finite, is left out, so the answer is always finite.
Vector4f ComputeTotalWind(const AABB& bounds, float time);
// The same at the time since the level was loaded (0 before the time manager exists).
Vector4f ComputeTotalWind(const AABB& bounds);
