#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Physics/PhysicMaterial.h"

#include <cstdint>
#include <vector>

class Collider;

// The project's 3D physics settings (class 55, manager slot 9): gravity, the default material, the
// settings the kit holds, the solver iteration count of new bodies, whether raycasts hit triggers
// and the layer collision matrix. The kit objects themselves are process-wide (PhysicsKitHost);
// the manager talks to the kit only while it exists.
class PhysicsManager : public GlobalGameManager
{
public:
    PhysicsManager(MemoryLabel label, ObjectCreationMode mode);
    ~PhysicsManager() override;

    // Gravity, layer matrix and default material to the kit (nothing without a kit).
    void AwakeAfterLoad(int awakeMode) override;
    // A stored gravity that is not finite becomes the default one.
    void CheckConsistency() override;
    void Reset() override;
    int GetClassIDVirtual() const override { return ClassID::PhysicsManager; }

    static constexpr int kClassID = ClassID::PhysicsManager;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // The manager in slot 9, or null.
    static PhysicsManager* Get();

    const Vector3f& GetGravity() const { return m_Gravity; }
    // A different value is stored, given to the main scene and wakes every dynamic body.
    void SetGravity(const Vector3f& gravity);
    int GetSolverIterationCount() const { return m_SolverIterationCount; }
    // Stored clamped to [1, 100]; ignored without a kit.
    void SetSolverIterationCount(int count);
    bool GetRaycastsHitTriggers() const { return m_RaycastsHitTriggers; }
    void SetRaycastsHitTriggers(bool value) { m_RaycastsHitTriggers = value; }

    const std::vector<std::uint32_t>& GetLayerCollisionMatrix() const { return m_LayerCollisionMatrix; }
    void ApplyLayerCollisionMatrix();
    void IgnoreLayerCollision(int layer1, int layer2, bool ignore);
    bool GetIgnoreLayerCollision(int layer1, int layer2);
    // Whether the two colliders' shapes skip each other. Both need a shape (an active collider);
    // otherwise an error is logged and nothing changes.
    void IgnoreCollision(Collider& collider1, Collider& collider2, bool ignore);

    PPtr<PhysicMaterial> GetDefaultMaterialReference() const { return m_DefaultMaterial; }
    void SetDefaultMaterial(PPtr<PhysicMaterial> material);
    // The material the reference names, or null.
    PhysicMaterial* GetDefaultMaterial() const;
    // Material 0 of the kit: the default material's description, else the built-in one.
    void UpdateDefaultMaterial();

private:
    Vector3f m_Gravity;
    PPtr<PhysicMaterial> m_DefaultMaterial;
    // The kit-held settings as last read, kept for writing while no kit exists.
    float m_BounceThreshold;
    float m_SleepVelocity;
    float m_SleepAngularVelocity;
    float m_MaxAngularVelocity;
    float m_MinPenetrationForPenalty;
    int m_SolverIterationCount;
    bool m_RaycastsHitTriggers;
    std::vector<std::uint32_t> m_LayerCollisionMatrix;
};

Object* ProducePhysicsManager(MemoryLabel label, ObjectCreationMode mode);
