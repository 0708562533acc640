#pragma once

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Navigation/Classes/NavMeshManager.h"
#include "Runtime/Objects/Scene/Behaviour.h"

#include <cstdint>

class Transform;

// Makes its game object an obstacle for agents (class 208): a moving cylinder that the crowd's
// avoidance steers around, or, with carving on, a shape the carving manager cuts out of the nav
// mesh. It is in at most one of the two roles at a time.
class NavMeshObstacle : public Behaviour, public NavMeshObstacleClient
{
public:
    enum CarveFlags : std::uint32_t
    {
        kMoved = 1,
        kRotated = 2,
        kScaled = 4,
        kMustRecarve = 8,
    };
    static constexpr float kMinSize = 1e-5f;
    static constexpr float kDefaultRadius = 0.5f;
    static constexpr float kDefaultHeight = 2.0f;

    NavMeshObstacle(MemoryLabel label, ObjectCreationMode mode);
    // Leaves the crowd, the manager's list and the carving manager.
    ~NavMeshObstacle() override;

    static void InitializeClass();

    void AwakeAfterLoad(int awakeMode) override;
    void CheckConsistency() override;
    void Reset() override;
    void ResetFromContext() override;
    int GetClassIDVirtual() const override { return ClassID::NavMeshObstacle; }
    static constexpr int kClassID = ClassID::NavMeshObstacle;
    MORVO_DECLARE_OBJECT_SERIALIZE();
    void EnterActiveState() override { AddToManager(); }
    void LeaveActiveState() override { RemoveFromManager(); }
    std::uint32_t ReportMessageInterest() override;

    // The manager's side.
    bool IsInCrowd() const override { return crowdHandle != -1; }
    void AddToCrowdAndFlagCarving() override;
    void RemoveFromCrowd() override;

    void OnTransformChanged(int mask);
    void OnVelocityChanged(const Vector3f& velocity) { SetVelocity(velocity); }

    float GetRadius() const { return m_Radius; }
    // Sizes at or below the minimum (or not a number) become the minimum; an infinite one becomes
    // the default, as a stored one does.
    void SetRadius(float radius);
    float GetHeight() const { return m_Height; }
    void SetHeight(float height);
    const Vector3f& GetVelocity() const { return velocity; }
    void SetVelocity(const Vector3f& velocity);
    bool GetCarving() const { return m_Carve; }
    void SetCarving(bool carve);
    float GetMoveThreshold() const { return m_MoveThreshold; }
    // A threshold not above 0 (or not a number) is 0, as a stored one is: a NaN one would never let
    // the hole follow the obstacle, and a negative one would act as its magnitude.
    void SetMoveThreshold(float threshold);
    std::uint32_t GetCarveFlags() const { return carveFlags; }
    int GetCrowdHandle() const { return crowdHandle; }

    // (radius, height, radius) scaled by the transform's lossy scale.
    Vector3f GetAvoidanceShape();
    // The local-to-world matrix and the size of the carved box.
    void GetCarveShape(Matrix4x4f& shape, Vector3f& size);
    // Whether the object moved, turned or scaled beyond the threshold since its last carving.
    bool NeedsRecarve() override;
    // After a carving: remembers where the obstacle was carved and answers its shape.
    void RecordCarveState(Matrix4x4f& shape, Vector3f& size) override;

private:
    void AddToManager();
    void RemoveFromManager();
    void AddToCrowd();
    void UpdateCarving();
    void PushCrowdPosition();
    void PushCrowdShape();
    void SetSize(float& size, float value);
    Transform* GetTransform() const;

    float m_Radius = kDefaultRadius;
    float m_Height = kDefaultHeight;
    float m_MoveThreshold = 0.0f;
    bool m_Carve = false;

    int crowdHandle = -1;
    Vector3f velocity;
    Vector3f carvedPosition;
    Quaternionf carvedRotation;
    Vector3f carvedScale;
    float carvedSizeSqr = 0.0f;
    std::uint32_t carveFlags = kMustRecarve;
};

Object* ProduceNavMeshObstacle(MemoryLabel label, ObjectCreationMode mode);
