// The script-facing operations of the nav mesh agent: destinations, stopping, warping.
#include "Runtime/Navigation/Classes/NavMeshAgent.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Navigation/NavMesh/PathQuery.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <cmath>
#include <limits>
#include <string>

bool NavMeshAgent::Guard(const char* name) const
{
    if (InCrowd())
        return true;
    const std::string message = std::string("\"") + name +
                                "\" can only be called on an active agent that has been placed on a NavMesh.";
    ErrorStringObject(message.c_str(), GetInstanceID());
    return false;
}

bool NavMeshAgent::SetDestination(const Vector3f& target)
{
    if (!Guard("SetDestination"))
        return false;
    requestedDestination = target;
    flags |= kHasDestination;
    CrowdManager* crowd = Crowd();
    const float center[3] = {target.x, target.y, target.z};
    nmNavPolyRef polygon = 0;
    float snapped[3] = {};
    const nmNavStatus status = crowd->GetQuery()->FindNearestPoly(center, crowd->GetQueryExtents(),
                                                                  &crowd->GetAgentFilter(crowdHandle), &polygon, snapped);
    if (nmStatusFailed(status) || polygon == 0)
        return false;
    const PolygonCorridor& corridor = crowd->GetAgent(crowdHandle).corridor;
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
    if ((flags & kStopped) != 0)
    {
        flags &= std::uint8_t(~kStopped);
        SetUpdatePosition(true);
    }
    return true;
}

void NavMeshAgent::ResetPath()
{
    if (!Guard("ResetPath"))
        return;
    Crowd()->ResetMoveTarget(crowdHandle);
    flags &= std::uint8_t(~(kArrived | kStopped | kHasDestination));
    targetPolygon = kNoPolygon;
}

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

bool NavMeshAgent::Warp(const Vector3f& position)
{
    RemoveFromCrowd();
    GameObject* gameObject = GetGameObject();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
    if (transform == nullptr)
        return false;
    const int id = GetInstanceID();
    transform->SetPosition(position);
    // The change message reaches every component of the object and may have destroyed this one.
    if (InstanceIDToObject(id) != this)
        return false;
    AddToCrowd();
    return InCrowd();
}

float NavMeshAgent::GetRemainingDistance()
{
    if (!Guard("GetRemainingDistance"))
        return std::numeric_limits<float>::infinity();
    return Crowd()->GetRemainingDistance(crowdHandle);
}

Vector3f NavMeshAgent::GetVelocity() const
{
    if (!InCrowd())
        return Vector3f();
    const float* v = Crowd()->GetAgent(crowdHandle).velocity;
    return Vector3f(v[0], v[1], v[2]);
}
