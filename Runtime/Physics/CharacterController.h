#pragma once

#include "Runtime/Physics/Collider.h"

#include <cstdint>
#include <vector>

struct AnimatorMoveBuiltinData;

// One surface a controller touched during a move, as the controller's scripts hear it.
struct ControllerHitRecord
{
    std::int32_t controller = 0; // instance IDs
    std::int32_t collider = 0;
    Vector3f point{0.0f, 0.0f, 0.0f};
    Vector3f normal{0.0f, 0.0f, 0.0f};
    Vector3f moveDirection{0.0f, 0.0f, 0.0f};
    float moveLength = 0.0f;
};

// An upright capsule moved by explicit displacements (class 143). It wraps a kit controller whose
// actor carries the capsule; it is found like any collider, but it has no material or trigger and
// none of the collider fields are stored.
class CharacterController : public Collider
{
public:
    CharacterController(MemoryLabel label, ObjectCreationMode mode);
    ~CharacterController() override;

    void AwakeAfterLoad(int awakeMode) override;
    void Reset() override;
    void ResetFromContext() override;
    int GetClassIDVirtual() const override { return ClassID::CharacterController; }
    static constexpr int kClassID = ClassID::CharacterController;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // Its root-motion handler.
    static void InitializeClass();

    void SetIsTrigger(bool trigger) override;
    void GetBounds(Vector3f& center, Vector3f& extents) override;
    void Create(Rigidbody* ignore) override;
    void ScaleChanged() override;
    void Cleanup() override;
    void TransformChanged(int mask) override;

    // Moves by a world displacement and answers the collision flags (1 sides, 2 above, 4 below);
    // every touched surface is told to the game object's scripts first.
    int Move(const Vector3f& displacement);
    // Moves at a horizontal speed with gravity added over the frame; answers whether it is grounded.
    bool SimpleMove(const Vector3f& speed);
    void ApplyRootMotion(AnimatorMoveBuiltinData& record);

    bool IsGrounded() const { return (m_CollisionFlags & kPhysicsControllerDown) != 0; }
    int GetCollisionFlags() const { return m_CollisionFlags; }
    const Vector3f& GetVelocity() const { return m_Velocity; }
    float GetVerticalSpeed() const { return m_VerticalSpeed; }
    PhysicsController* GetKitController() const { return m_Controller; }

    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius);
    float GetHeight() const { return m_Height; }
    void SetHeight(float height);
    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);
    float GetSlopeLimit() const { return m_SlopeLimit; }
    void SetSlopeLimit(float degrees);
    float GetStepOffset() const { return m_StepOffset; }
    void SetStepOffset(float offset);
    bool GetDetectCollisions() const { return m_DetectCollisions; }
    void SetDetectCollisions(bool detect);
    // Taken at the next creation and the next move.
    float GetSkinWidth() const { return m_SkinWidth; }
    void SetSkinWidth(float width) { m_SkinWidth = width; }
    float GetMinMoveDistance() const { return m_MinMoveDistance; }
    void SetMinMoveDistance(float distance) { m_MinMoveDistance = distance; }

private:
    void ApplyKitSize();
    // Adds one frame of gravity to the vertical speed.
    void Fall(float dt);
    PhysicsExtendedVector CenterInWorld() const;

    float m_Height;
    float m_Radius;
    float m_SlopeLimit;
    float m_StepOffset;
    float m_SkinWidth;
    float m_MinMoveDistance;
    Vector3f m_Center;

    PhysicsController* m_Controller = nullptr;
    bool m_DetectCollisions = true;
    float m_VerticalSpeed = 0.0f;
    Vector3f m_Velocity{0.0f, 0.0f, 0.0f};
    Vector3f m_LastGroundedSpeed{0.0f, 0.0f, 0.0f};
    int m_CollisionFlags = 0;
};

// The process-wide holder of what every controller shares: the collector of the hits of a move.
// Made when the physics manager's class starts and released at its clean-up.
namespace CharacterControllerManager
{
void Initialize();
void Cleanup();
} // namespace CharacterControllerManager

Object* ProduceCharacterController(MemoryLabel label, ObjectCreationMode mode);
