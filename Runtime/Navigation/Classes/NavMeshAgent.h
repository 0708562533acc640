#pragma once

#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Navigation/Classes/NavMeshAsset.h"
#include "Runtime/Navigation/Classes/NavMeshManager.h"
#include "Runtime/Navigation/NavMesh/NavMeshTypes.h"
#include "Runtime/Objects/Scene/Behaviour.h"

#include <cstdint>

class Transform;

// What the off-mesh link queries answer (40 bytes; all zero when a query fails).
struct OffMeshLinkData
{
    std::int32_t valid;
    // The connection is usable.
    std::int32_t activated;
    // The instance ID of the link component that made the connection, else the baked user id.
    std::int32_t ownerInstanceID;
    std::int32_t linkType;
    // Seen from the agent's side.
    Vector3f startPos;
    Vector3f endPos;
};
static_assert(sizeof(OffMeshLinkData) == 40);

// Moves its game object over the scene's nav mesh (class 195). The crowd simulates the motion;
// the agent holds the serialized settings, joins the crowd while active and writes the crowd
// position (and a heading turned toward the velocity) back into its transform after every crowd
// update. The crowd works with the base point: the world image of the local point
// (0, -m_BaseOffset, 0).
class NavMeshAgent : public Behaviour, public NavMeshAgentClient
{
public:
    enum Flags : std::uint8_t
    {
        kUpdatePosition = 0x01,
        kUpdateRotation = 0x02,
        kArrived = 0x04,
        kStopped = 0x08,
        kStoppedHard = 0x10,
        kHasDestination = 0x20,
    };

    // targetPolygon while the agent has no destination.
    static constexpr nmNavPolyRef kNoPolygon = nmNavPolyRef(-1);

    NavMeshAgent(MemoryLabel label, ObjectCreationMode mode);
    // Leaves the crowd and the manager's list.
    ~NavMeshAgent() override;

    static void InitializeClass();

    void AwakeAfterLoad(int awakeMode) override;
    void CheckConsistency() override;
    void Reset() override;
    // Fits radius, height and base offset to the object's local bounds.
    void ResetFromContext() override { FitToObject(); }
    void FitToObject();
    int GetClassIDVirtual() const override { return ClassID::NavMeshAgent; }
    static constexpr int kClassID = ClassID::NavMeshAgent;
    MORVO_DECLARE_OBJECT_SERIALIZE();
    void EnterActiveState() override { AddToManager(); }
    void LeaveActiveState() override { RemoveFromManager(); }

    // The manager's side.
    void AddToCrowd() override;
    void RemoveFromCrowd() override;
    int GetCrowdHandle() const override { return crowdHandle; }
    void OnNavMeshChanged() override;
    void AfterCrowdUpdate() override;
    void UpdateTransform(float dt) override;

    void AddToManager();
    void RemoveFromManager();
    void OnTransformChanged(int mask);
    Vector3f GetBasePosition();
    void PlaceTransformAt(const Vector3f& basePoint);
    CrowdAgentSettings BuildCrowdSettings();
    void PushSettings();
    nmNavPolyRef GetCurrentLinkRef() const;
    void SetCurrentLinkRef(nmNavPolyRef ref);

    // Operations; the guarded ones log an error and answer their default while the agent is out
    // of the crowd.
    bool SetDestination(const Vector3f& target);
    void ResetPath();
    void Stop(bool stopUpdates);
    void Resume();
    // Moves the transform to the point and joins the crowd there; false when it could not join.
    bool Warp(const Vector3f& position);
    float GetRemainingDistance();
    // Adopts a path a script holds; false (the agent left without a destination) when the path is
    // invalid, empty, made on another nav mesh revision or not where the agent stands.
    bool SetPath(const NavMeshPathRecord& path);
    void CopyPathTo(NavMeshPathRecord& path) const;
    void Move(const Vector3f& offset);
    void CompleteOffMeshLink();
    void ActivateCurrentOffMeshLink(bool activated);
    bool GetCurrentOffMeshLinkData(OffMeshLinkData& data) const;
    bool GetNextOffMeshLinkData(OffMeshLinkData& data) const;
    void SetLayerCost(unsigned layer, float cost);
    float GetLayerCost(unsigned layer) const;
    int CalculatePolygonPath(const Vector3f& target, NavMeshPathRecord& path);
    bool DistanceToEdge(NavMeshHitRecord& hit);
    bool Raycast(const Vector3f& target, NavMeshHitRecord& hit);
    bool SamplePathPosition(int passableMask, float maxDistance, NavMeshHitRecord& hit);

    // Path and motion state as scripts read it; the values out of the crowd are given per query.
    Vector3f GetDestination() const;
    Vector3f GetVelocity() const;
    void SetVelocity(const Vector3f& velocity);
    Vector3f GetDesiredVelocity() const;
    Vector3f GetNextPosition();
    void SetNextPosition(const Vector3f& position);
    Vector3f GetSteeringTarget();
    bool IsOnOffMeshLink() const;
    bool HasPath() const;
    bool IsPathPending() const;
    bool IsPathStale() const;
    int GetPathStatus() const;
    Vector3f GetPathEndPosition() const;

    // Properties.
    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius);
    float GetHeight() const { return m_Height; }
    void SetHeight(float height);
    float GetSpeed() const { return m_Speed; }
    void SetSpeed(float speed);
    float GetAcceleration() const { return m_Acceleration; }
    void SetAcceleration(float acceleration);
    float GetAngularSpeed() const { return m_AngularSpeed; }
    void SetAngularSpeed(float angularSpeed);
    int GetAvoidancePriority() const { return avoidancePriority; }
    void SetAvoidancePriority(int priority);
    int GetObstacleAvoidanceType() const { return m_ObstacleAvoidanceType; }
    void SetObstacleAvoidanceType(int type);
    std::uint32_t GetWalkableMask() const { return m_WalkableMask; }
    void SetWalkableMask(std::uint32_t mask);
    float GetStoppingDistance() const { return m_StoppingDistance; }
    void SetStoppingDistance(float distance) { m_StoppingDistance = distance; }
    bool GetAutoRepath() const { return m_AutoRepath; }
    void SetAutoRepath(bool autoRepath) { m_AutoRepath = autoRepath; }
    float GetBaseOffset() const { return m_BaseOffset; }
    void SetBaseOffset(float offset);
    bool GetUpdatePosition() const { return (flags & kUpdatePosition) != 0; }
    void SetUpdatePosition(bool update);
    bool GetUpdateRotation() const { return (flags & kUpdateRotation) != 0; }
    void SetUpdateRotation(bool update);
    std::uint8_t GetFlags() const { return flags; }
    bool GetAutoTraverseOffMeshLink() const { return m_AutoTraverseOffMeshLink; }
    void SetAutoTraverseOffMeshLink(bool autoTraverse);
    bool GetAutoBraking() const { return m_AutoBraking; }
    void SetAutoBraking(bool autoBraking);
    Vector3f GetMeshDestination() const { return meshDestination; }
    Vector3f GetRequestedDestination() const { return requestedDestination; }
    nmNavPolyRef GetTargetPolygon() const { return targetPolygon; }
    float GetYaw() const { return yaw; }

    // Heading change toward the velocity (vx, vz) over dt; answers the new yaw (radians).
    static float TurnedYaw(float yaw, float vx, float vz, float angularSpeed, float dt);

private:
    static CrowdManager* Crowd();
    bool InCrowd() const { return crowdHandle != -1 && Crowd() != nullptr; }
    // Logs the error of an operation called out of the crowd; false then.
    bool Guard(const char* name) const;
    // The world image of the local point (0, -m_BaseOffset, 0); the transform's position when that
    // is not finite.
    Vector3f BasePointOf(Transform& transform) const;
    // The position the transform takes so that its base point lands on `basePoint`.
    Vector3f TransformPositionFor(Transform& transform, const Vector3f& basePoint);
    void TurnTowardsVelocity(float dt);
    // The agent walks a path: a target, and corners ahead or a link under way.
    bool OnPath() const;
    // The flags of the link the agent crosses, else of the corridor's first polygon.
    std::uint32_t CurrentPolygonFlags() const;
    const nmTiledNavMesh* CrowdNavMesh() const;

    Vector3f meshDestination;
    Vector3f requestedDestination;
    float m_Radius = 0.5f;
    float m_Height = 2.0f;
    float m_BaseOffset = 0.0f;
    float m_Speed = 3.5f;
    float m_AngularSpeed = 120.0f;
    float yaw;
    float m_Acceleration = 8.0f;
    float m_StoppingDistance = 0.0f;
    int crowdHandle = -1;
    int deactivatedLinkOwner = 0;
    nmNavPolyRef targetPolygon = kNoPolygon;
    int m_ObstacleAvoidanceType = 4;
    std::uint32_t m_WalkableMask = 0xFFFFFFFFu;
    int avoidancePriority = 50;
    bool m_AutoTraverseOffMeshLink = true;
    bool m_AutoBraking = true;
    bool m_AutoRepath = true;
    std::uint8_t flags = kUpdatePosition | kUpdateRotation;
};

Object* ProduceNavMeshAgent(MemoryLabel label, ObjectCreationMode mode);
