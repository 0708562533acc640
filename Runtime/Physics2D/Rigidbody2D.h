#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/MessageParameters.h"
#include "Runtime/Objects/Scene/Component.h"
#include "Runtime/Physics2D/Solver/Body/Body.h"

#include <cstdint>

class Rigidbody2D;
class Transform;

// A link of one of the manager's intrusive lists; owner names the rigid body.
struct Rigidbody2DListNode
{
    Rigidbody2DListNode* prev = nullptr;
    Rigidbody2DListNode* next = nullptr;
    Rigidbody2D* owner = nullptr;
    bool IsLinked() const { return prev != nullptr; }
};

// What the manager keeps per rigid body for the write-back and interpolation.
struct Rigidbody2DMotionState
{
    Rigidbody2DListNode interpolationNode;
    Vector3f previousPosition{0.0f, 0.0f, 0.0f};
    Quaternionf previousRotation = Quaternionf::Identity();
    Vector3f writtenPosition{0.0f, 0.0f, 0.0f};
    Vector2f deferredVelocity{0.0f, 0.0f};
    float deferredAngularVelocity = 0.0f;
    bool writingTransform = false;
    bool hasPreviousPose = false;
    bool positionDriveActive = false;
    bool rotationDriveActive = false;
};

// A 2D rigid body (class 50): one dynamic or kinematic solver body while the component is awake on
// an active game object. Its mass and overrides reach the body through the mass source; the
// colliders of its game object and of descendants without a nearer rigid body carry fixtures on it.
class Rigidbody2D : public Component, public p2BodyMassSource
{
public:
    enum Interpolation : std::uint8_t
    {
        kNone = 0,
        kInterpolate = 1,
        kExtrapolate = 2,
    };
    enum SleepingMode : std::uint8_t
    {
        kNeverSleep = 0,
        kStartAwake = 1,
        kStartAsleep = 2,
    };

    Rigidbody2D(MemoryLabel label, ObjectCreationMode mode);
    ~Rigidbody2D() override;

    void AwakeAfterLoad(int awakeMode) override;
    void CheckConsistency() override;
    void Reset() override;
    void Deactivate(int deactivateMode) override;
    int GetClassIDVirtual() const override { return ClassID::Rigidbody2D; }

    static constexpr int kClassID = ClassID::Rigidbody2D;
    static const char* GetPPtrTypeString() { return "PPtr<Rigidbody2D>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    static void InitializeClass();

    p2MassOverride GetMassOverride() const override;

    p2Body* GetBody() const { return m_Body; }
    void CreateBody();
    void DestroyBody();
    // The enabled colliders below this game object (active objects) rebuild onto this body.
    void RecreateChildColliders();
    void TransformChanged(int mask);
    // False when the transform sits where the manager's own interpolated write put it.
    bool IsUserMove(Transform& transform) const;
    void CapturePreviousPose();
    // Simulated: the body exists and is active.
    bool IsSimulated() const { return m_Body != nullptr && m_Body->IsActive(); }
    // The depth the manager files this rigid body under (its transform's ancestor count).
    int GetHierarchyDepth() const;
    Transform* GetTransform() const;

    // Motion (Rigidbody2DMotion.cpp). World units and degrees; without a body every member does
    // nothing and getters answer zero (the position and rotation getters then read the transform). A value that
    // is not finite is refused with an error and changes nothing.
    enum ForceMode
    {
        kForce = 0,   // accumulated until the step
        kImpulse = 1, // changes the velocity at once
    };
    void AddForce(const Vector2f& force, int mode = kForce);
    void AddRelativeForce(const Vector2f& force, int mode = kForce);
    void AddForceAtPosition(const Vector2f& force, const Vector2f& position, int mode = kForce);
    void AddTorque(float torque, int mode = kForce);
    // While a drive is active the velocity getters and setters work on the value the drive restores.
    Vector2f GetVelocity() const;
    void SetVelocity(const Vector2f& velocity);
    float GetAngularVelocity() const;
    void SetAngularVelocity(float degreesPerSecond);
    // Teleports: clamped to +-1,000,000, end the drive, forget the previous pose.
    Vector2f GetPosition() const;
    void SetPosition(const Vector2f& position);
    float GetRotation() const;
    void SetRotation(float degrees);
    // One-step drives: the body moves there by velocity within the next fixed step, then resumes
    // the velocity (and gravity scale and drags) it had.
    void MovePosition(const Vector2f& target);
    void MoveRotation(float degrees);
    Vector2f GetPoint(const Vector2f& worldPoint) const;
    Vector2f GetRelativePoint(const Vector2f& localPoint) const;
    Vector2f GetVector(const Vector2f& worldVector) const;
    Vector2f GetRelativeVector(const Vector2f& localVector) const;
    Vector2f GetPointVelocity(const Vector2f& worldPoint) const;
    Vector2f GetRelativePointVelocity(const Vector2f& localPoint) const;
    // The manager's calls after each step.
    void EndMovePosition();
    void EndMoveRotation();
    // A body that left the finite numbers: back at the origin, at rest, its joints re-created.
    void ResetMotion();
    // Every joint component on the body rebuilds its joint (anchors follow scale, reference
    // angles the poses) or drops it without keeping its reference angle.
    void RecreateJoints();
    void DestroyJoints();
    // The animator's root motion (OnAnimatorMoveBuiltin).
    void ApplyRootMotion(AnimatorMoveBuiltinData& record);

    // Setters clamp; a value that is not finite is refused with an error and changes nothing.
    float GetMass() const { return m_Mass; }
    void SetMass(float mass);
    float GetDrag() const { return m_LinearDrag; }
    void SetDrag(float drag);
    float GetAngularDrag() const { return m_AngularDrag; }
    void SetAngularDrag(float drag);
    float GetGravityScale() const { return m_GravityScale; }
    void SetGravityScale(float scale);
    bool GetFixedAngle() const { return m_FixedAngle; }
    void SetFixedAngle(bool fixed);
    bool GetIsKinematic() const { return m_IsKinematic; }
    void SetIsKinematic(bool kinematic);
    int GetInterpolation() const { return m_Interpolate; }
    void SetInterpolation(int mode);
    int GetSleepMode() const { return m_SleepingMode; }
    void SetSleepMode(int mode);
    int GetCollisionDetectionMode() const { return m_CollisionDetection; }
    void SetCollisionDetectionMode(int mode);
    void SetCenterOfMass(const Vector2f& center);
    void SetInertia(float inertia);
    float GetInertia() const;
    bool IsSleeping() const { return m_Body != nullptr && !m_Body->IsAwake(); }
    bool IsAwake() const { return !IsSleeping(); }
    void Sleep();
    void WakeUp();
    bool IsSimulatedFlag() const { return m_Body != nullptr && m_Body->IsActive(); }
    void SetSimulated(bool simulated);

    Rigidbody2DMotionState& GetMotionState() { return m_Motion; }
    Rigidbody2DListNode& GetDepthNode() { return m_DepthNode; }

private:
    void ApplyPropertiesToBody();
    void ApplyKinematic();
    // Step 1 of the rotation drive towards an angle in radians.
    void DriveRotationTo(float radians);
    void CollectJoints(dynamic_array<std::int32_t>& joints) const;

    float m_Mass;
    float m_LinearDrag;
    float m_AngularDrag;
    float m_GravityScale;
    bool m_FixedAngle;
    bool m_IsKinematic;
    std::uint8_t m_Interpolate;
    std::uint8_t m_SleepingMode;
    std::uint8_t m_CollisionDetection;

    p2Body* m_Body = nullptr;
    Vector2f m_CenterOfMassOverride{0.0f, 0.0f};
    bool m_CenterOfMassSet = false;
    float m_InertiaOverride = 1.0f;
    bool m_InertiaSet = false;
    Rigidbody2DMotionState m_Motion;
    Rigidbody2DListNode m_DepthNode;
};

// The Rigidbody2D of the game object itself (unless ignore), else of its nearest ancestor, on an
// active game object; null when none. A body is not required.
Rigidbody2D* FindAttachedRigidbody2D(Morvo::GameObject* gameObject, Rigidbody2D* ignore);

// The angle about z (radians) of a rotation's Euler angles.
float ZEulerAngle(const Quaternionf& rotation);

Object* ProduceRigidbody2D(MemoryLabel label, ObjectCreationMode mode);
