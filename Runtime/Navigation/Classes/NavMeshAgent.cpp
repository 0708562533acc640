/*
 * Couples a scene object to the crowd simulation: settings are brought into range and pushed to
 * the crowd, and the simulated position and heading are written back to the transform. Activation
 * registers the agent with the manager and then tries to join the crowd; crowdHandle is -1 while
 * it is out, and the crowd-facing methods check for that. Changes to the transform come back
 * through OnTransformChanged and warp the crowd agent, except during the agent's own write in
 * UpdateTransform, which g_WritingAgent marks. A yaw of kInfinity means the heading must be read
 * from the transform again.
 */
#include "Runtime/Navigation/Classes/NavMeshAgent.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Navigation/Classes/NavMeshLayers.h"
#include "Runtime/Navigation/NavMesh/PathQuery.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float kAgentMinSize = 1e-5f;
// The square of this limit, 1e30, still fits in a float.
constexpr float kAgentMaxSpeed = 1e15f;

// The agent writing its own transform: its handler must not warp the crowd agent back onto the
// point it was just given. Kept outside the agent so nothing of it is touched after the change
// message, which may destroy it.
const NavMeshAgent* g_WritingAgent = nullptr;

// The cast holds because InitializeClass registers this handler for the NavMeshAgent class. The
// message's integer is the mask of what changed.
void OnAgentTransformChanged(Object* receiver, int, MessageData& data)
{
    NavMeshAgent* agent = static_cast<NavMeshAgent*>(receiver);
    if (agent != g_WritingAgent)
        agent->OnTransformChanged(data.GetInt());
}

float RaisedToAgentMinSize(float value)
{
    // NaN compares false and so becomes the minimum too, where std::max(value, kAgentMinSize)
    // would hand the NaN back. Infinity passes through and is left to CheckConsistency.
    return value > kAgentMinSize ? value : kAgentMinSize;
}

float AgentYawOf(const Quaternionf& rotation)
{
    Vector3f euler;
    QuaternionToEulerRad(euler, rotation);
    return euler.y;
}
} // namespace

NavMeshAgent::NavMeshAgent(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), meshDestination(kInfinity, kInfinity, kInfinity),
      requestedDestination(kInfinity, kInfinity, kInfinity), yaw(kInfinity)
{
}

NavMeshAgent::~NavMeshAgent()
{
    // Virtual calls made in a destructor resolve to this class, so its own RemoveFromCrowd runs
    // and neither crowd nor manager keeps hold of a dead agent.
    RemoveFromManager();
}

void NavMeshAgent::InitializeClass()
{
    RegisterMessageCallback(ClassID::NavMeshAgent, kOnTransformChanged, &OnAgentTransformChanged, kMessageParameterInt);
}

CrowdManager* NavMeshAgent::Crowd()
{
    NavMeshManager* manager = NavMeshManager::Get();
    return manager != nullptr ? manager->GetCrowd() : nullptr;
}

void NavMeshAgent::AwakeAfterLoad(int awakeMode)
{
    // Stored values are brought into range before the agent may join the crowd with them.
    CheckConsistency();
    Behaviour::AwakeAfterLoad(awakeMode);
    // Matters when values are loaded into an agent that is already in the crowd; outside it this
    // does nothing.
    PushSettings();
}

// The setters that feed the crowd store their value, call this and only then call PushSettings, so
// limits belong here rather than in the single setters.
void NavMeshAgent::CheckConsistency()
{
    Behaviour::CheckConsistency();
    avoidancePriority = std::clamp(avoidancePriority, 0, 99);
    // Written so that a NaN read from a file ends as 0 too.
    if (!(m_Speed >= 0.0f))
        m_Speed = 0.0f;
    if (m_Speed > kAgentMaxSpeed)
        m_Speed = kAgentMaxSpeed;
    // The negated comparison sends NaN to 0 along with negative values.
    if (!(m_StoppingDistance > 0.0f))
        m_StoppingDistance = 0.0f;
    if (!(m_Acceleration > 0.0f))
        m_Acceleration = 0.0f;
    if (!(m_AngularSpeed > 0.0f))
        m_AngularSpeed = 0.0f;
    // NaN, zero and negative sizes end at the minimum here, so for these two the isfinite tests
    // below only catch infinity.
    m_Height = RaisedToAgentMinSize(m_Height);
    m_Radius = RaisedToAgentMinSize(m_Radius);
    // Infinite sizes and rates would reach the crowd's grid and velocity sampling.
    if (!std::isfinite(m_Height))
        m_Height = 2.0f;
    if (!std::isfinite(m_Radius))
        m_Radius = 0.5f;
    if (!std::isfinite(m_Acceleration))
        m_Acceleration = 8.0f;
    // Negative offsets are allowed; only NaN and infinities are replaced.
    if (!std::isfinite(m_BaseOffset))
        m_BaseOffset = 0.0f;
}

void NavMeshAgent::Reset()
{
    Behaviour::Reset();
    m_Radius = 0.5f;
    m_Height = 2.0f;
    m_BaseOffset = 0.0f;
    m_Speed = 3.5f;
    m_AngularSpeed = 120.0f;
    m_Acceleration = 8.0f;
    m_StoppingDistance = 0.0f;
    m_ObstacleAvoidanceType = 4;
    m_WalkableMask = 0xFFFFFFFFu;
    avoidancePriority = 50;
    m_AutoTraverseOffMeshLink = true;
    m_AutoBraking = true;
    m_AutoRepath = true;
    // Only three bits are decided here; arrival, stop and destination bits keep their state. For
    // example 0x38 becomes 0x3B with the update bits set, then 0x2B without kStoppedHard.
    flags = std::uint8_t((flags | kUpdatePosition | kUpdateRotation) & ~kStoppedHard);
    deactivatedLinkOwner = 0;
}

void NavMeshAgent::FitToObject()
{
    AABB bounds;
    GameObject* gameObject = GetGameObject();
    if (gameObject != nullptr && CalculateLocalAABB(*gameObject, bounds))
    {
        // Sizes are measured from the local origin to the upper corner. A box centred on the
        // origin with half extents (0.5, 1, 0.5) gives radius 0.5, height 2 and offset 1, which
        // puts the base point at the box's bottom.
        const Vector3f top = bounds.m_Center + bounds.m_Extent;
        SetRadius(std::max(top.x, top.z));
        SetHeight(2.0f * top.y);
        // Comes last because it may move the transform, and the code that hears of the move may
        // destroy this agent.
        SetBaseOffset(top.y);
        return;
    }
    // Without bounds the agent gets the same sizes and offset as Reset.
    SetRadius(0.5f);
    SetHeight(2.0f);
    m_BaseOffset = 0.0f;
    if (!InCrowd() || !GetUpdatePosition())
        return;
    const float* p = Crowd()->GetAgent(crowdHandle).position;
    // The change message may destroy this agent: nothing of it is touched afterwards.
    PlaceTransformAt(Vector3f(p[0], p[1], p[2]));
}

Vector3f NavMeshAgent::BasePointOf(Transform& transform) const
{
    // The offset is in local space: with offset 1, no rotation and a scale of 2, the base point
    // lies 2 units below the position.
    const Vector3f base = transform.TransformPoint(Vector3f(0.0f, -m_BaseOffset, 0.0f));
    const Vector3f position = transform.GetPosition();
    // A scale of no number or an infinite one turns even a zero offset into no number: the origin
    // stands in, so that the position this agent writes back stays where the crowd put it.
    return IsFinite(base - position) ? base : position;
}

Vector3f NavMeshAgent::GetBasePosition()
{
    Transform* transform = GetGameObject() != nullptr ? GetGameObject()->QueryComponent<Transform>() : nullptr;
    return transform != nullptr ? BasePointOf(*transform) : Vector3f();
}

Vector3f NavMeshAgent::TransformPositionFor(Transform& transform, const Vector3f& basePoint)
{
    const Vector3f base = BasePointOf(transform);
    const Vector3f position = transform.GetPosition();
    // Adds the vector from base point to position onto the wanted base. With the position at
    // height 5 and its base at 4, a wanted base of 10 gives 10 + 5 - 4 = 11.
    return Vector3f(basePoint.x + position.x - base.x, basePoint.y + position.y - base.y,
                    basePoint.z + position.z - base.z);
}

void NavMeshAgent::PlaceTransformAt(const Vector3f& basePoint)
{
    Transform* transform = GetGameObject() != nullptr ? GetGameObject()->QueryComponent<Transform>() : nullptr;
    if (transform != nullptr)
        transform->SetPosition(TransformPositionFor(*transform, basePoint));
}

CrowdAgentSettings NavMeshAgent::BuildCrowdSettings()
{
    Vector3f scale(1.0f, 1.0f, 1.0f);
    if (Transform* transform = GetGameObject() != nullptr ? GetGameObject()->QueryComponent<Transform>() : nullptr)
        scale = transform->GetLossyScale();
    CrowdAgentSettings settings;
    // The crowd agent is round, so the wider horizontal scale counts, and fabs keeps mirrored
    // objects positive: radius 0.5 under scale (2, 1, -3) becomes 1.5. A zero scale ends at the
    // minimum size.
    settings.radius = RaisedToAgentMinSize(m_Radius * std::max(std::fabs(scale.x), std::fabs(scale.z)));
    settings.height = RaisedToAgentMinSize(m_Height * std::fabs(scale.y));
    settings.acceleration = m_Acceleration;
    settings.speed = m_Speed;
    // The crowd's scale runs the other way: 0 here becomes 99 there, and 50 becomes 49. The clamp
    // to 0..99 keeps the result in the same range.
    settings.priority = 99 - avoidancePriority;
    settings.updateFlags = std::uint8_t((m_ObstacleAvoidanceType != 0 ? kCrowdAvoidObstacles : 0) |
                                        (m_AutoTraverseOffMeshLink ? kCrowdAutoTraverseLinks : 0) |
                                        (m_AutoBraking ? kCrowdAutoBrake : 0));
    settings.avoidanceType = std::uint8_t(m_ObstacleAvoidanceType & 0xFF);
    settings.walkableMask = m_WalkableMask;
    return settings;
}

void NavMeshAgent::PushSettings()
{
    if (InCrowd())
        Crowd()->UpdateAgentSettings(crowdHandle, BuildCrowdSettings());
}

void NavMeshAgent::AddToCrowd()
{
    CrowdManager* crowd = Crowd();
    if (crowd == nullptr || crowd->GetQuery() == nullptr)
    {
        WarningString("Failed to create agent because there is no valid NavMesh");
        return;
    }
    // An agent that already has a handle must not join twice, as the first crowd agent would then
    // be lost track of.
    if (crowdHandle != -1)
        return;
    const Vector3f base = GetBasePosition();
    const float position[3] = {base.x, base.y, base.z};
    if (!crowd->AddAgent(position, BuildCrowdSettings(), crowdHandle))
    {
        // AddAgent receives the handle to fill in, so it is reset here to make sure InCrowd stays
        // false after a failure.
        crowdHandle = -1;
        ReportLogEntry("Failed to create agent because it is not close enough to the NavMesh", 0, __FILE__, __LINE__,
                       kLogModeWarning, GetInstanceID());
        return;
    }
    const CrowdAgentRecord& record = crowd->GetAgent(crowdHandle);
    targetPolygon = record.corridor.GetFirstPolygon();
    const float* placed = record.corridor.GetPosition();
    // Both destinations start where the corridor placed the agent, which can differ from the
    // transform's base point.
    meshDestination = requestedDestination = Vector3f(placed[0], placed[1], placed[2]);
    yaw = kInfinity;
    float costs[NavMeshLayers::kLayerCount];
    const NavMeshLayers* layers = NavMeshLayers::Get();
    // Costs are set per crowd agent, so each join has to hand them over again. Without the layers
    // object each layer costs 1.
    for (unsigned i = 0; i < NavMeshLayers::kLayerCount; ++i)
        costs[i] = layers != nullptr ? layers->GetLayerCost(i) : 1.0f;
    crowd->SetAgentLayerCosts(crowdHandle, costs, int(NavMeshLayers::kLayerCount));
}

void NavMeshAgent::RemoveFromCrowd()
{
    if (crowdHandle != -1)
        if (CrowdManager* crowd = Crowd())
            crowd->RemoveAgent(crowdHandle);
    // Cleared even when the crowd itself is gone, since the handle means nothing without it. The
    // flags and the requested destination stay.
    crowdHandle = -1;
    targetPolygon = kNoPolygon;
}

void NavMeshAgent::AddToManager()
{
    // Registration comes first and does not depend on the join: an agent that finds no mesh nearby
    // remains known to the manager.
    if (NavMeshManager* manager = NavMeshManager::Get())
        manager->RegisterAgent(*this);
    AddToCrowd();
}

void NavMeshAgent::RemoveFromManager()
{
    RemoveFromCrowd();
    if (NavMeshManager* manager = NavMeshManager::Get())
        manager->UnregisterAgent(*this);
}

void NavMeshAgent::OnTransformChanged(int mask)
{
    if (!InCrowd())
        return;
    if ((mask & kPositionChanged) != 0)
    {
        const Vector3f base = GetBasePosition();
        const float position[3] = {base.x, base.y, base.z};
        // A move from outside wins over the simulation: the crowd agent is taken to the new base
        // point.
        Crowd()->WarpAgent(crowdHandle, position);
    }
    if ((mask & kRotationChanged) != 0)
        yaw = kInfinity;
    if ((mask & kScaleChanged) != 0)
    {
        // Scale is part of the radius and height given to the crowd, so the settings are rebuilt
        // although no field changed.
        CheckConsistency();
        PushSettings();
    }
}

void NavMeshAgent::OnNavMeshChanged()
{
    // Polygon references belong to the mesh they were taken from, so the old target is dropped
    // before anything else.
    targetPolygon = kNoPolygon;
    CrowdManager* crowd = Crowd();
    if (crowd == nullptr || crowdHandle == -1)
        return;
    if (!crowd->ReplaceAgentOnNavMesh(crowdHandle))
    {
        RemoveFromCrowd();
        return;
    }
    if (m_AutoRepath && (flags & kHasDestination) != 0)
    {
        // The stop bit and the position switch are saved around SetDestination, so that asking for
        // the path again on a new mesh does not set a stopped agent walking.
        const std::uint8_t stopped = flags & kStopped;
        const bool updatePosition = GetUpdatePosition();
        SetDestination(requestedDestination);
        flags = std::uint8_t((flags & ~kStopped) | stopped);
        // Returns at once if the switch is unchanged. Going from off to on would also warp the
        // crowd agent to the transform.
        SetUpdatePosition(updatePosition);
    }
}

void NavMeshAgent::AfterCrowdUpdate()
{
    if (!InCrowd())
        return;
    CrowdManager* crowd = Crowd();
    const float remaining = crowd->GetRemainingDistance(crowdHandle);
    const CrowdAgentRecord& record = crowd->GetAgent(crowdHandle);
    const bool onPath = (record.state == AgentState::Walking && record.cornerCount > 0) ||
                        record.state == AgentState::OnLink || record.state == AgentState::WaitingAtLink;
    // The comparison is strict: with a stopping distance of 2 the agent arrives at 1.5 left, while
    // a stopping distance of 0 never triggers arrival, even with 0 left.
    const bool arrived = m_StoppingDistance > remaining && targetPolygon != kNoPolygon && onPath;
    flags = std::uint8_t(arrived ? (flags | kArrived) : (flags & ~kArrived));
    // kStoppedHard has meaning only together with kStopped and is dropped once that bit is gone.
    if ((flags & kStopped) == 0)
        flags = std::uint8_t(flags & ~kStoppedHard);
    // Sent on each call, so an agent held only by kArrived is released when that bit clears.
    crowd->SetAgentStopped(crowdHandle, (flags & (kArrived | kStopped)) != 0);
    if (!m_AutoRepath || (flags & kHasDestination) == 0)
        return;
    const PolygonCorridor& corridor = record.corridor;
    // An invalid corridor is replaced at once. A partial and stale one is still followed until its
    // end is within the agent's radius: with radius 0.5, 3 units left keep it and 0.4 do not. An
    // agent on a link is exempt from this second test.
    const bool unusable = !corridor.IsValid() ||
                          (record.state != AgentState::OnLink && corridor.IsPartial() && corridor.IsStale() &&
                           record.settings.radius >= remaining);
    if (unusable)
    {
        targetPolygon = kNoPolygon;
        SetDestination(requestedDestination);
    }
}

float NavMeshAgent::TurnedYaw(float yaw, float vx, float vz, float angularSpeed, float dt)
{
    const float lengthSqr = vx * vx + vz * vz;
    // Below a speed of about 0.03 the direction is mostly noise, so the heading holds. The negated
    // test also returns here for NaN.
    if (!(lengthSqr > 0.001f))
        return yaw;
    const float kPi = 3.14159274f;
    const float kTwoPi = 2.0f * kPi;
    // Yaw is measured from +z towards +x, hence the swapped arguments: velocity (0, 1) gives 0 and
    // (1, 0) gives pi / 2.
    const float target = std::atan2(vx, vz);
    float diff = target - yaw;
    // Wraps the difference so the turn takes the short way round. From yaw 3.0 to target -3.0 it
    // is -6.0, which becomes 0.283 instead of nearly a full circle back.
    diff = diff - std::floor(diff / kTwoPi) * kTwoPi;
    if (diff > kPi)
        diff -= kTwoPi;
    // Degrees per second to radians per second: 120 gives about 2.09.
    const float maxRate = angularSpeed / 360.0f * 2.0f * kPi;
    // The turn eases out as the heading closes in: at speed 3 with 0.1 radians left the rate is
    // 0.4. The step below is capped at the remaining angle, so a long frame cannot overshoot.
    const float rate = std::min(maxRate, (std::sqrt(lengthSqr) + 1.0f) * std::fabs(diff));
    const float step = std::min(rate * dt, std::fabs(diff));
    // The result is not wrapped and may pass pi; the sine and cosine taken from it do not mind.
    return diff >= 0.0f ? yaw + step : yaw - step;
}

// Needs an agent in the crowd and an object with a transform; UpdateTransform has checked both.
void NavMeshAgent::TurnTowardsVelocity(float dt)
{
    Transform* transform = GetGameObject()->QueryComponent<Transform>();
    if (yaw == kInfinity)
        yaw = AgentYawOf(transform->GetRotation());
    const float* v = Crowd()->GetAgent(crowdHandle).velocity;
    yaw = TurnedYaw(yaw, v[0], v[2], m_AngularSpeed, dt);
}

void NavMeshAgent::UpdateTransform(float dt)
{
    if (!InCrowd() || GetGameObject() == nullptr)
        return;
    Transform* transform = GetGameObject()->QueryComponent<Transform>();
    if (transform == nullptr)
        return;
    int changed = 0;
    if (GetUpdatePosition())
    {
        const float* p = Crowd()->GetAgent(crowdHandle).position;
        // Written silently, so that position and rotation go out in one message with a combined
        // mask.
        transform->SetPositionSilently(TransformPositionFor(*transform, Vector3f(p[0], p[1], p[2])));
        changed = kPositionChanged;
    }
    // A hard stop freezes the heading only; the position above is still written.
    if (GetUpdateRotation() && (flags & kStoppedHard) == 0)
    {
        TurnTowardsVelocity(dt);
        // A rotation about y alone, so any pitch or roll is replaced. A yaw of pi / 2 gives about
        // (0, 0.707, 0, 0.707).
        transform->SetRotationSilently(Quaternionf(0.0f, std::sin(yaw * 0.5f), 0.0f, std::cos(yaw * 0.5f)));
        changed |= kRotationChanged;
    }
    if (changed == 0)
        return;
    // Renderers, colliders and children hear of the move; this agent does not. The message may
    // run code that destroys the agent: nothing of it is touched afterwards.
    const NavMeshAgent* previous = g_WritingAgent;
    // The previous value is restored afterwards because the message may lead to another agent's
    // UpdateTransform, nested in this one.
    g_WritingAgent = this;
    transform->SendTransformChanged(changed);
    g_WritingAgent = previous;
}

nmNavPolyRef NavMeshAgent::GetCurrentLinkRef() const
{
    return InCrowd() ? Crowd()->GetLinkTraversal(crowdHandle).linkRef : 0;
}

void NavMeshAgent::SetCurrentLinkRef(nmNavPolyRef ref)
{
    if (InCrowd())
        Crowd()->SetLinkTraversalRef(crowdHandle, ref);
}

void NavMeshAgent::SetRadius(float radius)
{
    m_Radius = RaisedToAgentMinSize(radius);
    CheckConsistency();
    PushSettings();
}

void NavMeshAgent::SetHeight(float height)
{
    m_Height = RaisedToAgentMinSize(height);
    CheckConsistency();
    PushSettings();
}

void NavMeshAgent::SetSpeed(float speed)
{
    // std::clamp lets NaN through, and CheckConsistency then turns it into 0.
    m_Speed = std::clamp(speed, 0.0f, kAgentMaxSpeed);
    CheckConsistency();
    PushSettings();
}

void NavMeshAgent::SetAcceleration(float acceleration)
{
    m_Acceleration = acceleration;
    CheckConsistency();
    PushSettings();
}

void NavMeshAgent::SetAngularSpeed(float angularSpeed)
{
    m_AngularSpeed = angularSpeed;
    CheckConsistency();
    PushSettings();
}

void NavMeshAgent::SetAvoidancePriority(int priority)
{
    avoidancePriority = priority;
    CheckConsistency();
    PushSettings();
}

void NavMeshAgent::SetObstacleAvoidanceType(int type)
{
    // Not range checked. A value of 0 switches obstacle avoidance off in BuildCrowdSettings.
    m_ObstacleAvoidanceType = type;
    CheckConsistency();
    PushSettings();
}

void NavMeshAgent::SetWalkableMask(std::uint32_t mask)
{
    if (mask == m_WalkableMask)
        return;
    m_WalkableMask = mask;
    CheckConsistency();
    PushSettings();
}

void NavMeshAgent::SetBaseOffset(float offset)
{
    // The offset places the transform relative to the crowd agent every frame.
    if (!std::isfinite(offset))
    {
        // The old offset stays in force when the new one is refused.
        ErrorStringObject("\"baseOffset\" needs a finite value.", GetInstanceID());
        return;
    }
    m_BaseOffset = offset;
    if (InCrowd() && GetUpdatePosition())
    {
        const float* p = Crowd()->GetAgent(crowdHandle).position;
        // The crowd agent stays put and the transform moves: going from offset 0 to 1 without
        // rotation or scale lifts the object by 1.
        PlaceTransformAt(Vector3f(p[0], p[1], p[2]));
    }
}

void NavMeshAgent::SetUpdatePosition(bool update)
{
    if (update == GetUpdatePosition())
        return;
    flags = std::uint8_t(update ? (flags | kUpdatePosition) : (flags & ~kUpdatePosition));
    // While the switch was off, transform and crowd agent may have drifted apart. Turning it on
    // brings the crowd agent to the transform, so the object does not jump.
    if (update && InCrowd())
    {
        const Vector3f base = GetBasePosition();
        const float position[3] = {base.x, base.y, base.z};
        Crowd()->WarpAgent(crowdHandle, position);
    }
}

void NavMeshAgent::SetUpdateRotation(bool update)
{
    flags = std::uint8_t(update ? (flags | kUpdateRotation) : (flags & ~kUpdateRotation));
    // Turning starts from the way the object faces now, not from the yaw held before. Unlike
    // SetUpdatePosition there is no early return, so a repeated call with true reads it again.
    if (update && GetGameObject() != nullptr)
        if (Transform* transform = GetGameObject()->QueryComponent<Transform>())
            yaw = AgentYawOf(transform->GetRotation());
}

// Names and order here make up the stored layout, so changing them affects existing data. Flags,
// destinations, yaw and the crowd handle are runtime state and are not stored. Ranges are not
// checked here but in AwakeAfterLoad.
template <typename TransferFunction>
void NavMeshAgent::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    transfer.Transfer(m_Radius, "m_Radius");
    transfer.Transfer(m_Speed, "m_Speed");
    transfer.Transfer(m_Acceleration, "m_Acceleration");
    transfer.Transfer(avoidancePriority, "avoidancePriority");
    transfer.Transfer(m_AngularSpeed, "m_AngularSpeed");
    transfer.Transfer(m_StoppingDistance, "m_StoppingDistance");
    transfer.Transfer(m_AutoTraverseOffMeshLink, "m_AutoTraverseOffMeshLink");
    transfer.Transfer(m_AutoBraking, "m_AutoBraking");
    transfer.Transfer(m_AutoRepath, "m_AutoRepath");
    // Three bools precede this, so the stream is aligned again before the next float.
    transfer.Align();
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_BaseOffset, "m_BaseOffset");
    transfer.Transfer(m_WalkableMask, "m_WalkableMask");
    transfer.Transfer(m_ObstacleAvoidanceType, "m_ObstacleAvoidanceType");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(NavMeshAgent)

Object* ProduceNavMeshAgent(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(NavMeshAgent, label)(label, mode);
}
