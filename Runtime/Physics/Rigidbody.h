#pragma once

#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/MessageParameters.h"
#include "Runtime/Objects/Scene/Component.h"
#include "Runtime/Physics/Kit/PhysicsKit.h"

#include <cstdint>

class Transform;

// A dynamic body (class 54): one kit actor with a body, in the main scene while the game object is
// active, parked in the inactive scene (shapes dropped, body state kept) while it is not. The
// colliders of its game object and of children without a body of their own put their shapes on it.
class Rigidbody : public Component
{
public:
    enum Interpolation : std::uint8_t
    {
        kNoInterpolation = 0,
        kInterpolate = 1,
        kExtrapolate = 2,
    };

    Rigidbody(MemoryLabel label, ObjectCreationMode mode);
    ~Rigidbody() override;

    void AwakeAfterLoad(int awakeMode) override;
    void CheckConsistency() override;
    void Reset() override;
    int GetClassIDVirtual() const override { return ClassID::Rigidbody; }
    void ReceiveMessageInterest(std::uint32_t mask) override;
    void Deactivate(int deactivateMode) override;

    static constexpr int kClassID = ClassID::Rigidbody;
    static const char* GetPPtrTypeString() { return "PPtr<Rigidbody>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // Class start-up: the message handlers of class 54.
    static void InitializeClass();

    // Creates the actor in the main or the inactive scene (keeping the body state of an existing
    // one, whose colliders then re-create their shapes elsewhere).
    void Create(bool inMainScene);
    // Releases the actor and the shapes on it; with recreateColliders the colliders make new
    // shapes ignoring this body.
    void ReleaseActor(bool recreateColliders);
    void SetPoseFromTransform();
    void UpdateMassDistribution();

    PhysicsActor* GetActor() const { return m_Actor; }
    bool IsInMainScene() const { return m_Actor != nullptr && m_InMainScene; }
    Transform* GetTransform() const;

    float GetMass() const { return m_Mass; }
    void SetMass(float mass);
    float GetDrag() const { return m_Drag; }
    void SetDrag(float drag);
    float GetAngularDrag() const { return m_AngularDrag; }
    void SetAngularDrag(float drag);
    bool GetUseGravity() const { return m_UseGravity; }
    void SetUseGravity(bool useGravity);
    bool GetIsKinematic() const { return m_IsKinematic; }
    void SetIsKinematic(bool kinematic);
    int GetInterpolation() const { return m_Interpolate; }
    void SetInterpolation(int mode);
    int GetConstraints() const { return m_Constraints; }
    void SetConstraints(int bits);
    void SetFreezeRotation(bool freeze);
    int GetCollisionDetectionMode() const { return m_CollisionDetection; }
    void SetCollisionDetectionMode(int mode);
    void SetInertiaTensor(const Vector3f& tensor);
    void SetCenterOfMass(const Vector3f& center);
    // The rotation of the inertia tensor; like the centre, it stops the shapes deciding the mass
    // distribution.
    void SetInertiaTensorRotation(const Quaternionf& rotation);
    // The mass recomputed from the shapes with this density (nothing without an actor).
    void SetDensity(float density);

    Vector3f GetVelocity() const;
    void SetVelocity(const Vector3f& velocity);
    Vector3f GetAngularVelocity() const;
    void SetAngularVelocity(const Vector3f& velocity);
    Vector3f GetPosition() const;
    Quaternionf GetRotation() const;
    void SetPosition(const Vector3f& position);
    void SetRotation(const Quaternionf& rotation);
    void MovePosition(const Vector3f& position);
    void MoveRotation(const Quaternionf& rotation);

    void AddForce(const Vector3f& force, PhysicsForceMode mode);
    void AddTorque(const Vector3f& torque, PhysicsForceMode mode);
    // In the body's own frame.
    void AddRelativeForce(const Vector3f& force, PhysicsForceMode mode);
    void AddRelativeTorque(const Vector3f& torque, PhysicsForceMode mode);
    void AddForceAtPosition(const Vector3f& force, const Vector3f& position, PhysicsForceMode mode);
    void AddExplosionForce(float force, const Vector3f& position, float radius, float upwardsModifier,
                           PhysicsForceMode mode);
    bool IsSleeping() const;
    void Sleep();
    void WakeUp();

    // Kinematic bodies moved from their Transform are skipped by the write-back.
    bool IsTransformDriven() const { return m_TransformDriven; }
    // Set when a script placed the actor, so the interpolation of this frame keeps that pose.
    bool GetInterpolationSkip() const { return m_InterpolationSkip; }
    void SetInterpolationSkip(bool skip) { m_InterpolationSkip = skip; }

    // The pose before the last fixed step, for interpolation.
    PhysicsPose& GetPreviousPose() { return m_PreviousPose; }

    // The message handlers (OnTransformChanged with its change mask, OnAnimatorMoveBuiltin with a
    // AnimatorMoveBuiltinData).
    void TransformChanged(int mask);
    void ApplyRootMotion(AnimatorMoveBuiltinData& record);

private:
    void ApplyFieldsToActor();
    void SetBodyFlag(std::uint32_t flag, bool raised);
    // Freeze bits 0x7E to the actor; wakes it when a bit is released.
    void ApplyConstraints(int bits);
    void RegisterWithManager();
    void UnregisterFromManager();

    float m_Mass;
    float m_Drag;
    float m_AngularDrag;
    bool m_UseGravity;
    bool m_IsKinematic;
    std::uint8_t m_Interpolate;
    int m_Constraints;
    int m_CollisionDetection;

    PhysicsActor* m_Actor = nullptr;
    bool m_InMainScene = false;
    bool m_MassFromShapes = true;
    bool m_TransformDriven = false;
    bool m_InterpolationSkip = false;
    bool m_Registered = false;
    int m_AppliedCollisionDetection = 0;
    PhysicsPose m_PreviousPose;
};

Object* ProduceRigidbody(MemoryLabel label, ObjectCreationMode mode);
