// The script-facing operations of the nav mesh agent: destinations, stopping, moving, warping.
#include "Runtime/Navigation/Classes/NavMeshAgent.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Navigation/Classes/NavMeshLayers.h"
#include "Runtime/Navigation/NavMesh/PathQuery.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <cmath>
#include <limits>
#include <string>

// Gate for the operations that need a live crowd agent. It returns true when the agent is in the
// crowd, which is what makes crowdHandle usable; otherwise it logs an error carrying the
// operation's name and this object's instance id, and the caller returns its own failure value.
bool NavMeshAgent::Guard(const char* name) const
{
    if (InCrowd())
        return true;
    const std::string message = std::string("\"") + name +
                                "\" can only be called on an active agent that has been placed on a NavMesh.";
    ErrorStringObject(message.c_str(), GetInstanceID());
    return false;
}

// Snaps the target to the nearest polygon the agent's filter accepts, then either shifts the
// current target or requests a new one. meshDestination changes only once the crowd has accepted
// the snapped point.
bool NavMeshAgent::SetDestination(const Vector3f& target)
{
    if (!Guard("SetDestination"))
        return false;
    // The raw request is recorded before the search, so it stays in place even when no polygon is
    // found.
    requestedDestination = target;
    flags |= kHasDestination;
    CrowdManager* crowd = Crowd();
    const float center[3] = {target.x, target.y, target.z};
    nmNavPolyRef polygon = 0;
    float snapped[3] = {};
    const nmNavStatus status = crowd->GetQuery()->FindNearestPoly(center, crowd->GetQueryExtents(),
                                                                  &crowd->GetAgentFilter(crowdHandle), &polygon, snapped);
    // The status alone is not enough: polygon stays 0 when the search ran but found nothing within
    // the extents.
    if (nmStatusFailed(status) || polygon == 0)
        return false;
    const PolygonCorridor& corridor = crowd->GetAgent(crowdHandle).corridor;
    // A target in the polygon already aimed at only needs its end point moved, which saves a new
    // path request. A stale corridor is excluded, so asking for the same polygon again still leads
    // to a fresh request.
    if (targetPolygon != kNoPolygon && polygon == targetPolygon && !corridor.IsStale())
    {
        if (!crowd->AdjustMoveTarget(crowdHandle, targetPolygon, snapped))
            return false;
        meshDestination = Vector3f(snapped[0], snapped[1], snapped[2]);
        if ((flags & kStopped) != 0)
        {
            flags &= std::uint8_t(~kStopped);
            SetUpdatePosition(true);
        }
        return true;
    }
    if (!crowd->RequestMoveTarget(crowdHandle, polygon, snapped))
        return false;
    meshDestination = Vector3f(snapped[0], snapped[1], snapped[2]);
    targetPolygon = polygon;
    // A new destination also ends an earlier Stop, in the same two steps as Resume.
    if ((flags & kStopped) != 0)
    {
        flags &= std::uint8_t(~kStopped);
        SetUpdatePosition(true);
    }
    return true;
}

// Clearing targetPolygon makes OnPath false, so GetDestination falls back to meshDestination,
// which is left as it was.
void NavMeshAgent::ResetPath()
{
    if (!Guard("ResetPath"))
        return;
    Crowd()->ResetMoveTarget(crowdHandle);
    // The complement is computed as an int; the cast narrows the mask back to eight bits.
    flags &= std::uint8_t(~(kArrived | kStopped | kHasDestination));
    targetPolygon = kNoPolygon;
}

// Works in two strengths. The soft stop only raises kStopped; the hard one also zeroes the
// velocity and ends position updates. Neither touches targetPolygon, so Resume can go on towards
// the same target.
void NavMeshAgent::Stop(bool stopUpdates)
{
    if (!Guard("Stop"))
        return;
    flags |= kStopped;
    if (!stopUpdates)
        return;
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    Crowd()->SetAgentVelocity(crowdHandle, zero);
    flags &= std::uint8_t(~kUpdatePosition);
    flags |= kStoppedHard;
}

void NavMeshAgent::Resume()
{
    if (!Guard("Resume"))
        return;
    flags &= std::uint8_t(~kStopped);
    SetUpdatePosition(true);
}

// Takes the agent out of the crowd, moves the transform and adds the agent again, so that it is
// placed anew from the new position. There is no Guard, because an agent that is not on a nav mesh
// may be warped onto one.
bool NavMeshAgent::Warp(const Vector3f& position)
{
    // Refused before the agent leaves the crowd: the transform would take the value as it is.
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z))
    {
        ErrorStringObject("\"Warp\" needs a finite position.", GetInstanceID());
        return false;
    }
    RemoveFromCrowd();
    GameObject* gameObject = GetGameObject();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
    if (transform == nullptr)
        return false;
    // Copied to a local because reading members after SetPosition could touch a destroyed object.
    // The check below uses only this id and compares the pointer.
    const int id = GetInstanceID();
    transform->SetPosition(position);
    // The change message reaches every component of the object and may have destroyed this one.
    if (InstanceIDToObject(id) != this)
        return false;
    AddToCrowd();
    return InCrowd();
}

// Infinity for an agent outside the crowd keeps a test such as "remaining < 0.5" from reporting an
// arrival.
float NavMeshAgent::GetRemainingDistance()
{
    if (!Guard("GetRemainingDistance"))
        return std::numeric_limits<float>::infinity();
    return Crowd()->GetRemainingDistance(crowdHandle);
}

// The offset is applied to the simulated position, not to the transform, which may differ when
// position updates are off.
void NavMeshAgent::Move(const Vector3f& offset)
{
    if (!Guard("Move"))
        return;
    CrowdManager* crowd = Crowd();
    const float* current = crowd->GetAgent(crowdHandle).position;
    const float moved[3] = {current[0] + offset.x, current[1] + offset.y, current[2] + offset.z};
    crowd->MoveAgent(crowdHandle, moved);
    if (!GetUpdatePosition())
        return;
    // Read back from the crowd, since MoveAgent decides where the agent ends up and that need not
    // be the point asked for.
    const float* p = crowd->GetAgent(crowdHandle).position;
    // The change message may destroy this agent: nothing of it is touched afterwards.
    PlaceTransformAt(Vector3f(p[0], p[1], p[2]));
}

void NavMeshAgent::CompleteOffMeshLink()
{
    if (!Guard("CompleteOffMeshLink"))
        return;
    Crowd()->CompleteOffMeshLink(crowdHandle);
}

void NavMeshAgent::SetLayerCost(unsigned layer, float cost)
{
    if (!Guard("SetLayerCost"))
        return;
    // Valid layers run from 0 to kLayerCount - 1. A negative number converted to unsigned becomes
    // very large and is refused here too.
    if (layer >= NavMeshLayers::kLayerCount)
    {
        ErrorString("Index out of bounds");
        return;
    }
    Crowd()->SetAgentLayerCost(crowdHandle, layer, cost);
}

float NavMeshAgent::GetLayerCost(unsigned layer) const
{
    if (!Guard("GetLayerCost"))
        return 0.0f;
    if (layer >= NavMeshLayers::kLayerCount)
    {
        ErrorString("Index out of bounds");
        return 0.0f;
    }
    return Crowd()->GetAgentFilter(crowdHandle).GetLayerCost(layer);
}

void NavMeshAgent::SetAutoTraverseOffMeshLink(bool autoTraverse)
{
    m_AutoTraverseOffMeshLink = autoTraverse;
    PushSettings();
}

void NavMeshAgent::SetAutoBraking(bool autoBraking)
{
    m_AutoBraking = autoBraking;
    PushSettings();
}

// Unlike the guarded operations, this ignores an agent outside the crowd without logging.
void NavMeshAgent::SetVelocity(const Vector3f& velocity)
{
    if (!InCrowd())
        return;
    const float v[3] = {velocity.x, velocity.y, velocity.z};
    Crowd()->SetAgentVelocity(crowdHandle, v);
}

// Answers in transform space: the simulated position is converted through TransformPositionFor,
// and outside the crowd the transform's own position stands in.
Vector3f NavMeshAgent::GetNextPosition()
{
    GameObject* gameObject = GetGameObject();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
    if (transform == nullptr)
        return Vector3f();
    if (!InCrowd())
        return transform->GetPosition();
    const float* p = Crowd()->GetAgent(crowdHandle).position;
    return TransformPositionFor(*transform, Vector3f(p[0], p[1], p[2]));
}

void NavMeshAgent::SetNextPosition(const Vector3f& position)
{
    GameObject* gameObject = GetGameObject();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
    if (transform == nullptr || !InCrowd())
        return;
    const Vector3f base = BasePointOf(*transform);
    const Vector3f current = transform->GetPosition();
    // The caller gives a transform position while the crowd tracks the base point, so the gap
    // between the two is carried over. With the transform at y = 1 and its base at y = 0, asking
    // for y = 5 moves the agent to 5 + 0 - 1 = 4.
    const float p[3] = {position.x + base.x - current.x, position.y + base.y - current.y,
                        position.z + base.z - current.z};
    Crowd()->MoveAgent(crowdHandle, p);
}
