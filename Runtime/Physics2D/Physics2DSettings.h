#pragma once

#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Physics2D/PhysicsMaterial2D.h"

#include <cstdint>
#include <vector>

// The project's 2D physics settings (class 19, manager slot 16): gravity, the default material,
// iteration counts, the ten solver tunables (angles in degrees), the query and callback switches
// and the 32 x 32 layer collision matrix. The tunables are process-wide in the solver; gravity
// lives in the 2D world.
class Physics2DSettings : public GlobalGameManager
{
public:
    static constexpr int kLayerCount = 32;

    Physics2DSettings(MemoryLabel label, ObjectCreationMode mode);
    ~Physics2DSettings() override;

    // Gravity, then the tunables.
    void AwakeAfterLoad(int awakeMode) override;
    void CheckConsistency() override;
    void Reset() override;
    int GetClassIDVirtual() const override { return ClassID::Physics2DSettings; }

    static constexpr int kClassID = ClassID::Physics2DSettings;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    const Vector2f& GetGravity() const { return m_Gravity; }
    // A gravity that is not finite is refused with an error.
    void SetGravity(const Vector2f& gravity);
    int GetVelocityIterations() const { return m_VelocityIterations; }
    int GetPositionIterations() const { return m_PositionIterations; }
    // Below 2 stores 1.
    void SetVelocityIterations(int count);
    void SetPositionIterations(int count);

    // The ten tunables, in the order the solver takes them.
    enum Tunable
    {
        kVelocityThreshold,
        kMaxLinearCorrection,
        kMaxAngularCorrection,
        kMaxTranslationSpeed,
        kMaxRotationSpeed,
        kBaumgarteScale,
        kBaumgarteTimeOfImpactScale,
        kTimeToSleep,
        kLinearSleepTolerance,
        kAngularSleepTolerance,
        kTunableCount
    };
    float GetTunable(Tunable which) const { return m_Tunables[which]; }
    // Clamped to [0.0001, 1000000] and applied to the solver; not finite: refused with an error.
    void SetTunable(Tunable which, float value);

    bool GetRaycastsHitTriggers() const { return m_RaycastsHitTriggers; }
    void SetRaycastsHitTriggers(bool value) { m_RaycastsHitTriggers = value; }
    bool GetDeleteStopsCallbacks() const { return m_DeleteStopsCallbacks; }
    void SetDeleteStopsCallbacks(bool value) { m_DeleteStopsCallbacks = value; }

    PPtr<PhysicsMaterial2D> GetDefaultMaterialReference() const { return m_DefaultMaterial; }
    void SetDefaultMaterial(PPtr<PhysicsMaterial2D> material) { m_DefaultMaterial = material; }
    PhysicsMaterial2D* GetDefaultMaterial() const;

    // Layers outside 0..31 log and change nothing (the getter answers false).
    void IgnoreLayerCollision(int layerA, int layerB, bool ignore);
    bool GetIgnoreLayerCollision(int layerA, int layerB) const;
    // The filter's test: no logging, layers always in range.
    bool LayersCollide(unsigned layerA, unsigned layerB) const
    {
        return (m_LayerCollisionMatrix[layerA & 31u] >> (layerB & 31u) & 1u) != 0;
    }
    const std::vector<std::uint32_t>& GetLayerCollisionMatrix() const { return m_LayerCollisionMatrix; }

    void ApplySolverSettings();
    // Sets the world's gravity; a gravity other than (0, 0) wakes dynamic bodies gravity acts on.
    void ApplyGravity();

    // The settings in slot 16, or null.
    static Physics2DSettings* Get();

private:
    // Grows (all bits set in the added rows) or cuts the matrix to 32 rows.
    void NormalizeLayerMatrix();

    Vector2f m_Gravity;
    PPtr<PhysicsMaterial2D> m_DefaultMaterial;
    int m_VelocityIterations;
    int m_PositionIterations;
    float m_Tunables[kTunableCount];
    bool m_RaycastsHitTriggers;
    bool m_DeleteStopsCallbacks;
    std::vector<std::uint32_t> m_LayerCollisionMatrix;
};

Object* ProducePhysics2DSettings(MemoryLabel label, ObjectCreationMode mode);
