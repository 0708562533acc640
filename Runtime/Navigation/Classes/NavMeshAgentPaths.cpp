// The nav mesh agent's paths, off-mesh links and surface queries, and the path state scripts read.
#include "Runtime/Navigation/Classes/NavMeshAgent.h"

#include "Runtime/Navigation/Classes/NavMeshSettings.h"
#include "Runtime/Navigation/Classes/OffMeshLink.h"
#include "Runtime/Navigation/NavMesh/PathQuery.h"
#include "Runtime/Navigation/NavMesh/TiledNavMesh.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
Vector3f ToVector(const float* p)
{
    return Vector3f(p[0], p[1], p[2]);
}

// Null when the scene has no settings object or the settings name no asset; callers have to test
// for it.
NavMesh* SceneNavMeshAsset()
{
    NavMeshSettings* settings = NavMeshSettings::Get();
    return settings != nullptr ? settings->GetNavMeshAsset() : nullptr;
}

float SegmentLength(const Vector3f& a, const Vector3f& b)
{
    return Vector3f::Magnitude(Vector3f(b.x - a.x, b.y - a.y, b.z - a.z));
}
} // namespace

// Checks the crowd and its query in turn, so callers need only one null test.
const nmTiledNavMesh* NavMeshAgent::CrowdNavMesh() const
{
    CrowdManager* crowd = Crowd();
    return crowd != nullptr && crowd->GetQuery() != nullptr ? crowd->GetQuery()->GetNavMesh() : nullptr;
}

// Replaces the agent's path with one computed earlier. The old target is dropped before the record
// is examined, so a refused record leaves the agent with no path rather than with the previous
// one.
bool NavMeshAgent::SetPath(const NavMeshPathRecord& path)
{
    if (!Guard("SetPath"))
        return false;
    CrowdManager* crowd = Crowd();
    crowd->ResetMoveTarget(crowdHandle);
    flags &= std::uint8_t(~(kArrived | kStopped | kHasDestination));
    targetPolygon = kNoPolygon;
    // The record is the script's: a count outside the array is as unusable as an invalid status.
    const int count = path.polygonCount;
    // Counts from 1 to 256 pass. This also keeps the read of path.polygons[count - 1] further down
    // inside the array.
    if (path.status == NavMeshPathRecord::kInvalid || count <= 0 || count > NavMeshPathRecord::kMaxPolygons)
        return false;
    if (!crowd->SetAgentPath(crowdHandle, path.sourcePosition.GetPtr(), path.targetPosition.GetPtr(), path.polygons,
                             count, path.status == NavMeshPathRecord::kPartial, path.revision))
        return false;
    const PolygonCorridor& corridor = crowd->GetAgent(crowdHandle).corridor;
    // The corridor has to end on the record's last polygon. If it does not, targetPolygon remains
    // kNoPolygon and HasPath keeps answering false.
    if (corridor.GetCount() == 0 || corridor.GetLastPolygon() != path.polygons[count - 1])
        return false;
    targetPolygon = corridor.GetLastPolygon();
    return true;
}

// Takes a snapshot of the live corridor in a record that SetPath can take back later. Outside the
// crowd the record is invalidated, so no earlier answer survives in it.
void NavMeshAgent::CopyPathTo(NavMeshPathRecord& path) const
{
    if (!InCrowd())
    {
        path.Invalidate();
        return;
    }
    const PolygonCorridor& corridor = Crowd()->GetAgent(crowdHandle).corridor;
    // The record's array is fixed while the corridor's length is not bounded here: a corridor of
    // 300 polygons would be copied as its first 256.
    const int count = std::clamp(corridor.GetCount(), 0, int(NavMeshPathRecord::kMaxPolygons));
    std::copy(corridor.GetPolygons(), corridor.GetPolygons() + count, path.polygons);
    path.polygonCount = count;
    path.sourcePosition = ToVector(corridor.GetPosition());
    path.targetPosition = ToVector(corridor.GetTarget());
    // Validity is tested first, so a corridor that is both invalid and partial counts as invalid.
    // GetPathStatus uses the same order.
    path.status = !corridor.IsValid()    ? NavMeshPathRecord::kInvalid
                  : corridor.IsPartial() ? NavMeshPathRecord::kPartial
                                         : NavMeshPathRecord::kComplete;
}

// Switches the link the agent is standing on. Deactivating looks up the link's owner and remembers
// it in deactivatedLinkOwner; activating uses that remembered id instead of asking the mesh.
void NavMeshAgent::ActivateCurrentOffMeshLink(bool activated)
{
    if (!IsOnOffMeshLink())
        return;
    const nmNavPolyRef linkRef = Crowd()->GetLinkTraversal(crowdHandle).linkRef;
    std::int32_t owner = 0;
    if (activated)
    {
        // The remembered owner is used once: a second activation without a deactivation in between
        // starts from 0.
        owner = deactivatedLinkOwner;
        deactivatedLinkOwner = 0;
    }
    else
    {
        // Stays 0 when there is no mesh or the lookup writes nothing.
        std::uint32_t userId = 0;
        if (const nmTiledNavMesh* mesh = CrowdNavMesh())
            mesh->GetOffMeshConnectionUserId(linkRef, &userId);
        owner = std::int32_t(userId);
        deactivatedLinkOwner = owner;
    }
    // A link owned by an OffMeshLink component is switched through that component. A connection
    // without one is switched by its polygon reference in the scene settings.
    if (OffMeshLink* link = InstanceIDToOffMeshLink(owner))
        link->SetActivated(activated);
    else if (NavMeshSettings* settings = NavMeshSettings::Get())
        settings->SetOffMeshConnectionActivated(linkRef, activated);
}

// Describes the link being traversed, with the end points taken from the traversal record. Zeroing
// the data first means a false return leaves valid at 0.
bool NavMeshAgent::GetCurrentOffMeshLinkData(OffMeshLinkData& data) const
{
    std::memset(&data, 0, sizeof(data));
    const nmTiledNavMesh* mesh = CrowdNavMesh();
    if (!IsOnOffMeshLink() || mesh == nullptr)
        return false;
    const LinkTraversal& traversal = Crowd()->GetLinkTraversal(crowdHandle);
    std::uint32_t userId = 0, linkKind = 0;
    bool usable = false;
    if (!mesh->GetOffMeshLinkInfo(traversal.linkRef, &userId, &linkKind, &usable))
        return false;
    data.valid = 1;
    data.activated = usable ? 1 : 0;
    data.ownerInstanceID = std::int32_t(userId);
    data.linkType = std::int32_t(linkKind);
    data.startPos = ToVector(traversal.linkStart);
    data.endPos = ToVector(traversal.linkEnd);
    return true;
}

// Finds the first link ahead on the corridor. Unlike the current-link query, it takes the end
// points from the mesh, as no traversal has begun for that link.
bool NavMeshAgent::GetNextOffMeshLinkData(OffMeshLinkData& data) const
{
    std::memset(&data, 0, sizeof(data));
    const nmTiledNavMesh* mesh = CrowdNavMesh();
    if (!InCrowd() || mesh == nullptr)
        return false;
    const PolygonCorridor& corridor = Crowd()->GetAgent(crowdHandle).corridor;
    // With one polygon or none, nothing lies ahead.
    if (!corridor.IsValid() || corridor.GetCount() <= 1)
        return false;
    const nmNavPolyRef* polygons = corridor.GetPolygons();
    // Starts at 1 because the end point lookup needs the polygon before the link. In a corridor A,
    // B, L, C where L is the link, the match comes at i = 2 and B is passed along with L.
    for (int i = 1; i < corridor.GetCount(); ++i)
    {
        std::uint32_t userId = 0, linkKind = 0;
        bool usable = false;
        // A polygon without link information is ordinary ground, so the search moves on.
        if (!mesh->GetOffMeshLinkInfo(polygons[i], &userId, &linkKind, &usable))
            continue;
        data.valid = 1;
        data.activated = usable ? 1 : 0;
        data.ownerInstanceID = std::int32_t(userId);
        data.linkType = std::int32_t(linkKind);
        if (mesh->GetOffMeshConnectionPolyEndPoints(polygons[i - 1], polygons[i], data.startPos.GetPtr(),
                                                    data.endPos.GetPtr()) != kNavSuccess)
        {
            // Wipes the fields filled just above, so that a false return never comes with a
            // half-filled record.
            std::memset(&data, 0, sizeof(data));
            return false;
        }
        return true;
    }
    return false;
}

// Computes a path from the agent's corridor position with its own filter and writes it only to the
// record; the agent's current path and target are not changed.
int NavMeshAgent::CalculatePolygonPath(const Vector3f& target, NavMeshPathRecord& path)
{
    const NavMesh* asset = SceneNavMeshAsset();
    // Guard comes first in the condition, so its error is logged even when the scene also has no
    // asset.
    if (!Guard("CalculatePolygonPath") || asset == nullptr)
    {
        path.Invalidate();
        return 0;
    }
    const PolygonCorridor& corridor = Crowd()->GetAgent(crowdHandle).corridor;
    return asset->CalculatePolygonPath(path, ToVector(corridor.GetPosition()), target,
                                       Crowd()->GetAgentFilter(crowdHandle));
}

// A failed Guard leaves hit as the caller passed it, while a missing asset resets it. Raycast
// behaves the same way.
bool NavMeshAgent::DistanceToEdge(NavMeshHitRecord& hit)
{
    if (!Guard("DistanceToEdge"))
        return false;
    const NavMesh* asset = SceneNavMeshAsset();
    if (asset == nullptr)
    {
        hit.SetReset();
        return false;
    }
    const PolygonCorridor& corridor = Crowd()->GetAgent(crowdHandle).corridor;
    return asset->FindClosestEdge(hit, ToVector(corridor.GetPosition()), Crowd()->GetAgentFilter(crowdHandle));
}

bool NavMeshAgent::Raycast(const Vector3f& target, NavMeshHitRecord& hit)
{
    if (!Guard("Raycast"))
        return false;
    const NavMesh* asset = SceneNavMeshAsset();
    if (asset == nullptr)
    {
        hit.SetReset();
        return false;
    }
    const PolygonCorridor& corridor = Crowd()->GetAgent(crowdHandle).corridor;
    return asset->Raycast(hit, ToVector(corridor.GetPosition()), target, Crowd()->GetAgentFilter(crowdHandle));
}

// On a link, the link's own polygon is used instead of the first one in the corridor. The agent
// must be in the crowd, which callers check beforehand.
std::uint32_t NavMeshAgent::CurrentPolygonFlags() const
{
    const CrowdAgentRecord& agent = Crowd()->GetAgent(crowdHandle);
    const nmNavPolyRef ref = agent.state == AgentState::OnLink ? Crowd()->GetLinkTraversal(crowdHandle).linkRef
                                                               : agent.corridor.GetFirstPolygon();
    return ref != 0 ? Crowd()->GetQuery()->GetPolyFlags(ref) : 0;
}

// Walks the agent's upcoming corners for up to maxDistance and reports the first place the
// narrowed filter cannot pass. True means something blocks the way; the hit distance is measured
// along the path from the start.
bool NavMeshAgent::SamplePathPosition(int passableMask, float maxDistance, NavMeshHitRecord& hit)
{
    if (!Guard("SamplePathPosition"))
        return false;
    CrowdManager* crowd = Crowd();
    const CrowdAgentRecord& agent = crowd->GetAgent(crowdHandle);
    const Vector3f start = ToVector(agent.corridor.GetPosition());
    nmLayerFilter filter = crowd->GetAgentFilter(crowdHandle);
    // The filter is a copy, so the agent keeps its own mask. The AND can only take permissions
    // away: an agent mask of 0111 with a passable mask of 0101 gives 0101, and -1 changes nothing.
    filter.m_WalkableMask &= std::uint32_t(passableMask);
    // NaN counts as no distance at all.
    if (agent.cornerCount == 0 || !(maxDistance > 0.0f))
    {
        hit = {ToVector(agent.position), Vector3f(), 0.0f, std::int32_t(CurrentPolygonFlags()), 0};
        return false;
    }
    // When the starting polygon itself is refused there is no need for a ray: the hit lies at the
    // start, at distance 0.
    if (!crowd->GetQuery()->PassFilter(agent.corridor.GetFirstPolygon(), &filter))
    {
        hit = {start, Vector3f(), 0.0f, std::int32_t(CurrentPolygonFlags()), 1};
        return true;
    }
    const NavMesh* asset = SceneNavMeshAsset();
    if (asset == nullptr)
    {
        hit.SetReset();
        return false;
    }
    // Holds the total length of the segments already passed without a hit.
    float accumulated = 0.0f;
    Vector3f previous = start;
    for (int i = 0; i < agent.cornerCount; ++i)
    {
        Vector3f corner = ToVector(&agent.cornerPoints[i * 3]);
        const float length = SegmentLength(previous, corner);
        const float remaining = maxDistance - accumulated;
        // Marks the segment in which the distance runs out. With segments of 3 and 4 and a
        // maxDistance of 5, the first leaves 5 > 3 and is passed whole; the second has 2 <= 4 left
        // and is cut at t = 2 / 4 = 0.5.
        const bool last = remaining <= length;
        if (last)
        {
            // The test on length avoids dividing by zero when two corners coincide.
            const float t = length > 0.0f ? remaining / length : 0.0f;
            corner = Vector3f(previous.x + (corner.x - previous.x) * t, previous.y + (corner.y - previous.y) * t,
                              previous.z + (corner.z - previous.z) * t);
        }
        // The ray of the last segment is cut at the distance asked for, so whatever stops it lies
        // within that distance and counts.
        const bool blocked = asset->Raycast(hit, previous, corner, filter);
        if (blocked && remaining >= hit.distance)
        {
            // The ray measures from the start of its own segment, so the earlier segments are
            // added: a hit 1 into the second segment of the example is reported at 3 + 1 = 4.
            hit.distance += accumulated;
            return true;
        }
        if (last)
        {
            // The whole distance was walked without a hit, so the distance covered is exactly the
            // one asked for.
            hit.distance = maxDistance;
            return false;
        }
        accumulated += length;
        previous = corner;
    }
    return false;
}

// Reads the agent record without checking, so callers must test InCrowd first, as HasPath and
// GetDestination do. A walking agent needs corners to count as on a path; one on a link or waiting
// at it does not.
bool NavMeshAgent::OnPath() const
{
    const CrowdAgentRecord& agent = Crowd()->GetAgent(crowdHandle);
    return targetPolygon != kNoPolygon &&
           ((agent.state == AgentState::Walking && agent.cornerCount > 0) || agent.state == AgentState::OnLink ||
            agent.state == AgentState::WaitingAtLink);
}

Vector3f NavMeshAgent::GetDestination() const
{
    if (!InCrowd())
        return meshDestination;
    const CrowdAgentRecord& agent = Crowd()->GetAgent(crowdHandle);
    // While a request is pending the corridor may still lead to the previous target, so the
    // agent's own snapped destination is returned instead.
    return OnPath() && agent.requestPending == 0 ? ToVector(agent.corridor.GetTarget()) : meshDestination;
}

Vector3f NavMeshAgent::GetVelocity() const
{
    return InCrowd() ? ToVector(Crowd()->GetAgent(crowdHandle).frameVelocity) : Vector3f();
}

Vector3f NavMeshAgent::GetDesiredVelocity() const
{
    return InCrowd() ? ToVector(Crowd()->GetAgent(crowdHandle).newVelocity) : Vector3f();
}

// Outside the crowd the transform's position is the answer, so a caller steering towards it stays
// where it is.
Vector3f NavMeshAgent::GetSteeringTarget()
{
    if (InCrowd())
        return ToVector(Crowd()->GetSteeringTarget(crowdHandle));
    GameObject* gameObject = GetGameObject();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
    return transform != nullptr ? transform->GetPosition() : Vector3f();
}

// Also the precondition for reading the traversal record in the link functions above. An agent in
// the WaitingAtLink state does not count yet.
bool NavMeshAgent::IsOnOffMeshLink() const
{
    return InCrowd() && Crowd()->GetAgent(crowdHandle).state == AgentState::OnLink;
}

bool NavMeshAgent::HasPath() const
{
    return InCrowd() && OnPath();
}

bool NavMeshAgent::IsPathPending() const
{
    return InCrowd() && Crowd()->GetAgent(crowdHandle).requestPending != 0;
}

bool NavMeshAgent::IsPathStale() const
{
    return InCrowd() && Crowd()->IsPathStale(crowdHandle);
}

int NavMeshAgent::GetPathStatus() const
{
    if (!InCrowd())
        return NavMeshPathRecord::kInvalid;
    const PolygonCorridor& corridor = Crowd()->GetAgent(crowdHandle).corridor;
    return !corridor.IsValid()    ? NavMeshPathRecord::kInvalid
           : corridor.IsPartial() ? NavMeshPathRecord::kPartial
                                  : NavMeshPathRecord::kComplete;
}

// Out of the crowd there is no corridor: the agent's own snapped destination stands in.
Vector3f NavMeshAgent::GetPathEndPosition() const
{
    return InCrowd() ? ToVector(Crowd()->GetAgent(crowdHandle).corridor.GetTarget()) : meshDestination;
}
