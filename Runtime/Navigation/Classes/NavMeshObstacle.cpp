/*
 * Keeps a game object's avoidance cylinder or carved shape in step with its transform, sizes and
 * velocity. Becoming active registers the obstacle, tries to join the crowd and then lets
 * UpdateCarving pick the final role; leaving undoes this. Transform messages set bits in
 * carveFlags and, while crowdHandle is valid, push position and shape to the crowd. NeedsRecarve
 * weighs those bits against the pose saved by RecordCarveState, which also clears them. A handle
 * or index of -1 means "not joined" throughout, and the managers are fetched anew at each use
 * because they may be null.
 */
#include "Runtime/Navigation/Classes/NavMeshObstacle.h"

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>

namespace
{
void OnObstacleTransformChanged(Object* receiver, int, MessageData& data)
{
    static_cast<NavMeshObstacle*>(receiver)->OnTransformChanged(data.GetInt());
}

void OnObstacleVelocityChanged(Object* receiver, int, MessageData& data)
{
    // A message without a velocity pointer is dropped, so the last known velocity stays in force.
    if (const auto* velocity = static_cast<const Vector3f*>(data.GetPointer()))
        static_cast<NavMeshObstacle*>(receiver)->OnVelocityChanged(*velocity);
}

// Thresholds not above 0, and any that is not a number, become 0.
float MoveThresholdOrZero(float threshold)
{
    return threshold > 0.0f ? threshold : 0.0f;
}

// Sizes at or below the minimum, and any that is not a number, become the minimum. An infinite
// size would reach every agent's avoidance: it counts as damaged and becomes the default.
float SafeSize(float value, float fallback)
{
    if (std::isinf(value))
        return fallback;
    return value > NavMeshObstacle::kMinSize ? value : NavMeshObstacle::kMinSize;
}

CrowdManager* Crowd()
{
    NavMeshManager* manager = NavMeshManager::Get();
    return manager != nullptr ? manager->GetCrowd() : nullptr;
}

NavMeshCarving* Carving()
{
    NavMeshManager* manager = NavMeshManager::Get();
    return manager != nullptr ? manager->GetCarving() : nullptr;
}
} // namespace

NavMeshObstacle::NavMeshObstacle(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}

NavMeshObstacle::~NavMeshObstacle()
{
    // The obstacle may have left already through LeaveActiveState. Its crowd handle and carving
    // index are -1 by then, so those two removals are skipped here.
    RemoveFromManager();
}

void NavMeshObstacle::InitializeClass()
{
    RegisterMessageCallback(ClassID::NavMeshObstacle, kOnTransformChanged, &OnObstacleTransformChanged,
                            kMessageParameterInt);
    RegisterMessageCallback(ClassID::NavMeshObstacle, kOnDidVelocityChange, &OnObstacleVelocityChanged,
                            kMessageParameterVelocity);
}

Transform* NavMeshObstacle::GetTransform() const
{
    GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
}

void NavMeshObstacle::AwakeAfterLoad(int awakeMode)
{
    // Stored sizes are brought into range before the obstacle may join the crowd with them.
    CheckConsistency();
    Behaviour::AwakeAfterLoad(awakeMode);
    // An obstacle already in the manager's list may have been loaded with another m_Carve, so its
    // role is settled again here.
    if (managerIndex != -1)
        UpdateCarving();
    if (IsInCrowd())
    {
        // Loading writes the size fields directly, without SetSize, so an obstacle in the crowd
        // has to send its values once more.
        PushCrowdPosition();
        PushCrowdShape();
    }
}

void NavMeshObstacle::CheckConsistency()
{
    Behaviour::CheckConsistency();
    m_Radius = SafeSize(m_Radius, kDefaultRadius);
    m_Height = SafeSize(m_Height, kDefaultHeight);
    m_MoveThreshold = MoveThresholdOrZero(m_MoveThreshold);
}

void NavMeshObstacle::Reset()
{
    Behaviour::Reset();
    m_Radius = kDefaultRadius;
    m_Height = kDefaultHeight;
    m_MoveThreshold = 0.0f;
    m_Carve = false;
}

void NavMeshObstacle::ResetFromContext()
{
    AABB bounds;
    GameObject* gameObject = GetGameObject();
    if (gameObject != nullptr && CalculateLocalAABB(*gameObject, bounds))
    {
        // Both sizes are measured from the object's origin to the upper corner of its local box,
        // not from the box's centre. Centre (0, 0, 0) with extent (0.5, 1, 0.3) gives radius 0.5
        // and height 2; raising the centre to y = 1 gives height 4.
        const Vector3f top = bounds.m_Center + bounds.m_Extent;
        SetRadius(std::max(top.x, top.z));
        SetHeight(2.0f * top.y);
        return;
    }
    SetRadius(kDefaultRadius);
    SetHeight(kDefaultHeight);
}

std::uint32_t NavMeshObstacle::ReportMessageInterest()
{
    // The physics step tells the object's velocity only where an obstacle listens.
    return Morvo::kInterestNavMeshObstacle;
}

void NavMeshObstacle::AddToManager()
{
    // Registration comes first because UpdateCarving only sets its flag while managerIndex is -1.
    // A carving obstacle joins the crowd for a moment and UpdateCarving takes it out again;
    // without a carving manager it stays in the crowd.
    if (NavMeshManager* manager = NavMeshManager::Get())
        manager->RegisterObstacle(*this);
    AddToCrowd();
    UpdateCarving();
}

void NavMeshObstacle::RemoveFromManager()
{
    RemoveFromCrowd();
    if (NavMeshManager* manager = NavMeshManager::Get())
        manager->UnregisterObstacle(*this);
    if (carvingIndex != -1)
    {
        if (NavMeshCarving* carving = Carving())
            carving->RemoveObstacle(carvingIndex);
        // Cleared even when the carving manager is gone, so that an old index is not used after
        // the obstacle becomes active again.
        carvingIndex = -1;
    }
}

void NavMeshObstacle::AddToCrowd()
{
    CrowdManager* crowd = Crowd();
    // Joining needs a playing world and a crowd that has a query. The handle test makes repeated
    // calls harmless: a second one would otherwise add the obstacle twice and lose the first
    // handle.
    if (!IsWorldPlaying() || crowd == nullptr || crowd->GetQuery() == nullptr || crowdHandle != -1)
        return;
    if (!crowd->AddObstacle(crowdHandle))
    {
        // The failed call was handed crowdHandle to write to; IsInCrowd relies on -1 to mean that
        // the obstacle is outside.
        crowdHandle = -1;
        return;
    }
    PushCrowdPosition();
    PushCrowdShape();
    // SetVelocity may have stored a value while the obstacle was outside the crowd, so it is
    // passed on now.
    if (IsFinite(velocity))
        crowd->SetObstacleVelocity(crowdHandle, velocity.GetPtr());
}

void NavMeshObstacle::AddToCrowdAndFlagCarving()
{
    // A carved obstacle stays out of avoidance, but it is still flagged, so it is cut again
    // whatever its move threshold says.
    if (carvingIndex == -1)
        AddToCrowd();
    carveFlags |= kMustRecarve;
}

void NavMeshObstacle::RemoveFromCrowd()
{
    if (crowdHandle != -1)
        if (CrowdManager* crowd = Crowd())
            crowd->RemoveObstacle(crowdHandle);
    // Dropped even without a crowd, since a handle from an old crowd would mean nothing in a new
    // one.
    crowdHandle = -1;
}

void NavMeshObstacle::UpdateCarving()
{
    NavMeshCarving* carving = Carving();
    // An obstacle out of the manager's list (inactive) joins carving when it becomes active.
    if (carving == nullptr || managerIndex == -1)
    {
        // The flag waits here until the obstacle can be carved.
        carveFlags |= kMustRecarve;
        return;
    }
    if (m_Carve && carvingIndex == -1)
    {
        carving->AddObstacle(*this);
        // A carved obstacle takes no part in avoidance.
        RemoveFromCrowd();
    }
    else if (!m_Carve && carvingIndex != -1)
    {
        carving->RemoveObstacle(carvingIndex);
        AddToCrowd();
    }
    carveFlags |= kMustRecarve;
}

void NavMeshObstacle::PushCrowdPosition()
{
    Transform* transform = GetTransform();
    CrowdManager* crowd = Crowd();
    if (transform == nullptr || crowd == nullptr || crowdHandle == -1)
        return;
    const Vector3f position = transform->GetPosition();
    if (IsFinite(position))
        crowd->SetObstaclePosition(crowdHandle, position.GetPtr());
}

void NavMeshObstacle::PushCrowdShape()
{
    CrowdManager* crowd = Crowd();
    if (crowd == nullptr || crowdHandle == -1)
        return;
    const Vector3f shape = GetAvoidanceShape();
    crowd->SetObstacleShape(crowdHandle, shape.x, shape.y);
}

void NavMeshObstacle::OnTransformChanged(int mask)
{
    // The bits gather whether or not the obstacle is in the crowd, and stay until RecordCarveState
    // clears them.
    if ((mask & kPositionChanged) != 0)
        carveFlags |= kMoved;
    if ((mask & kRotationChanged) != 0)
        carveFlags |= kRotated;
    if ((mask & kScaleChanged) != 0)
        carveFlags |= kScaled;
    if (!IsInCrowd())
        return;
    // Rotation is not sent, because the avoidance shape is an upright cylinder built from position
    // and scale alone.
    if ((mask & kPositionChanged) != 0)
        PushCrowdPosition();
    if ((mask & kScaleChanged) != 0)
        PushCrowdShape();
}

void NavMeshObstacle::SetRadius(float radius)
{
    SetSize(m_Radius, SafeSize(radius, kDefaultRadius));
}

void NavMeshObstacle::SetHeight(float height)
{
    SetSize(m_Height, SafeSize(height, kDefaultHeight));
}

// The carved box takes these sizes when the object has no bounds of its own: a new size is
// carved again, as a move beyond the threshold is.
void NavMeshObstacle::SetSize(float& size, float value)
{
    if (value != size)
        carveFlags |= kMustRecarve;
    // The field must be set before the push, as GetAvoidanceShape reads it back from the member
    // that size refers to.
    size = value;
    PushCrowdShape();
}

// A velocity that is not a number is kept but never reaches the crowd, where it would spread
// through every neighbour's avoidance.
void NavMeshObstacle::SetVelocity(const Vector3f& newVelocity)
{
    velocity = newVelocity;
    CrowdManager* crowd = Crowd();
    if (crowd != nullptr && crowdHandle != -1 && IsFinite(newVelocity))
        crowd->SetObstacleVelocity(crowdHandle, newVelocity.GetPtr());
}

void NavMeshObstacle::SetMoveThreshold(float threshold)
{
    m_MoveThreshold = MoveThresholdOrZero(threshold);
}

void NavMeshObstacle::SetCarving(bool carve)
{
    if (carve == m_Carve)
        return;
    // UpdateCarving compares m_Carve with carvingIndex, so the new value has to be in place before
    // the call.
    m_Carve = carve;
    UpdateCarving();
}

Vector3f NavMeshObstacle::GetAvoidanceShape()
{
    Vector3f scale(1.0f, 1.0f, 1.0f);
    if (Transform* transform = GetTransform())
        scale = transform->GetLossyScale();
    // The larger horizontal scale keeps the circle wide enough, and the absolute values allow
    // mirrored objects. Radius 0.5 and height 2 under scale (2, 3, -4) give radius 0.5 * 4 = 2 and
    // height 2 * 3 = 6.
    const float radius = m_Radius * std::max(std::fabs(scale.x), std::fabs(scale.z));
    return Vector3f(radius, m_Height * std::fabs(scale.y), radius);
}

void NavMeshObstacle::GetCarveShape(Matrix4x4f& shape, Vector3f& size)
{
    Transform* transform = GetTransform();
    shape = transform != nullptr ? transform->GetLocalToWorldMatrix() : Matrix4x4f::identity;
    AABB bounds;
    GameObject* gameObject = GetGameObject();
    // The object's own bounds take precedence over the radius and height fields. Neither size is
    // scaled here, as the matrix already carries the scale.
    if (gameObject != nullptr && CalculateLocalAABB(*gameObject, bounds))
        size = bounds.m_Extent;
    else
        size = Vector3f(m_Radius, m_Height, m_Radius);
}

bool NavMeshObstacle::NeedsRecarve()
{
    if (carveFlags == 0)
        return false;
    if ((carveFlags & kMustRecarve) != 0)
        return true;
    Transform* transform = GetTransform();
    if (transform == nullptr)
        return false;
    // Lengths are compared squared, which spares the square roots; this relies on the threshold
    // not being negative.
    const float thresholdSqr = m_MoveThreshold * m_MoveThreshold;
    if ((carveFlags & kMoved) != 0 &&
        Vector3f::SqrMagnitude(transform->GetPosition() - carvedPosition) > thresholdSqr)
        return true;
    if ((carveFlags & kRotated) != 0)
    {
        // A quaternion and its negative are the same rotation, hence the absolute value. Rounding
        // can lift the dot product just above 1, where acos would give NaN, hence the cap.
        const float dot = std::min(std::fabs(Quaternionf::Dot(carvedRotation, transform->GetRotation())), 1.0f);
        const float angle = 2.0f * std::acos(dot);
        // The turn is weighed as a rough distance: angle times size times scale. With scale (1, 1,
        // 1), size (0.5, 1, 0.5) and 0.1 radians, the right side is 3 * 1.5 * 0.01 = 0.045. A
        // threshold of 0.2 (0.04 squared) asks for a new carving, one of 0.3 (0.09) does not.
        if (thresholdSqr < Vector3f::SqrMagnitude(carvedScale) * carvedSizeSqr * angle * angle)
            return true;
    }
    if ((carveFlags & kScaled) != 0 &&
        thresholdSqr < Vector3f::SqrMagnitude(transform->GetLossyScale() - carvedScale) * carvedSizeSqr)
        return true;
    // The flags are left set. Differences are taken from the last carved pose, not from the last
    // check, so many small moves add up until they pass the threshold.
    return false;
}

void NavMeshObstacle::RecordCarveState(Matrix4x4f& shape, Vector3f& size)
{
    // Without a transform the previously recorded pose is kept.
    if (Transform* transform = GetTransform())
    {
        carvedPosition = transform->GetPosition();
        carvedRotation = transform->GetRotation();
        carvedScale = transform->GetLossyScale();
    }
    GetCarveShape(shape, size);
    carvedSizeSqr = Vector3f::SqrMagnitude(size);
    // Cleared last, once pose and size are stored; from here on only new changes count.
    carveFlags = 0;
}

template <typename TransferFunction>
void NavMeshObstacle::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    transfer.Transfer(m_Radius, "m_Radius");
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_MoveThreshold, "m_MoveThreshold");
    transfer.Transfer(m_Carve, "m_Carve");
    transfer.Align();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(NavMeshObstacle)

Object* ProduceNavMeshObstacle(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(NavMeshObstacle, label)(label, mode);
}
