/*
 * Keeps the nav mesh in step with a link component. A baked link at fixed positions writes its id,
 * cost and activation into the baked connection; other links only flag themselves on load and join
 * the manager's list, and a later Update builds their dynamic connection. Rebuilding, activating
 * and deactivating all work through JoinList, EnsureConnection and RemoveDynamicConnection, with
 * m_DynamicConnection as the shared state: 0 means none exists. Settings, manager and nav mesh are
 * looked up on each use, because they can be absent while a link lives.
 */
#include "Runtime/Navigation/Classes/OffMeshLink.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Navigation/Classes/NavMeshManager.h"
#include "Runtime/Navigation/Classes/NavMeshSettings.h"
#include "Runtime/Navigation/NavMesh/TiledNavMesh.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <cmath>

namespace
{
// A cost that is not a number, or infinite, would reach every path cost through the connection.
float SanitizedCost(float cost)
{
    // Both infinities and NaN become -1, the value for no override. A finite negative cost such as
    // -3 passes unchanged.
    return std::isfinite(cost) ? cost : -1.0f;
}

// A reference read from a file may name an object of any class: only a transform counts.
Transform* ResolveTransform(const PPtr<Transform>& reference)
{
    return static_cast<Transform*>(InstanceIDToObjectOfClass(reference.GetInstanceID(), ClassID::Transform));
}
} // namespace

Transform* OffMeshLink::GetStart() const
{
    return ResolveTransform(m_Start);
}

Transform* OffMeshLink::GetEnd() const
{
    return ResolveTransform(m_End);
}

OffMeshLink::OffMeshLink(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}

OffMeshLink::~OffMeshLink()
{
    LeaveList();
    RemoveDynamicConnection();
}

void OffMeshLink::AwakeAfterLoad(int awakeMode)
{
    // Loading writes the field directly, past SetCostOverride, so the stored value is cleaned here
    // before it can reach a connection.
    m_CostOverride = SanitizedCost(m_CostOverride);
    Behaviour::AwakeAfterLoad(awakeMode);
    if (m_DtPolyRef == 0 || m_AutoUpdatePositions)
    {
        // Only flagged, not built: the nav mesh may not exist yet while a level is still waking
        // its objects. The next Update of the listed link does the work.
        m_NeedsRebuild = true;
        JoinList();
        return;
    }
    // Baked at fixed positions: the baked connection carries the link's state.
    LeaveList();
    // An earlier rebuild may have left a dynamic connection standing in; it has to go before the
    // baked one takes over.
    RemoveDynamicConnection();
    NavMeshSettings* settings = NavMeshSettings::Get();
    const nmNavPolyRef baked = LiveBakedConnection();
    // The user id goes first, and its result decides whether cost and activation follow.
    if (settings != nullptr && settings->SetOffMeshConnectionUserId(baked, std::uint32_t(GetInstanceID())))
    {
        settings->SetOffMeshConnectionCostOverride(baked, m_CostOverride);
        settings->SetOffMeshConnectionActivated(baked, m_Activated);
    }
}

void OffMeshLink::EnterActiveState()
{
    if (IsBakedAndFixed())
        PushActivatedToBaked();
    else
        Rebuild();
}

void OffMeshLink::LeaveActiveState()
{
    if (IsBakedAndFixed())
        PushActivatedToBaked();
    LeaveList();
    RemoveDynamicConnection();
}

nmNavPolyRef OffMeshLink::LiveBakedConnection() const
{
    const NavMeshSettings* settings = NavMeshSettings::Get();
    return settings != nullptr && m_DtPolyRef != 0 ? settings->ResolveBakedConnection(m_DtPolyRef) : 0;
}

nmNavPolyRef OffMeshLink::CurrentConnection() const
{
    return m_DynamicConnection != 0 ? m_DynamicConnection : LiveBakedConnection();
}

void OffMeshLink::PushActivatedToBaked()
{
    if (NavMeshSettings* settings = NavMeshSettings::Get())
        settings->SetOffMeshConnectionActivated(LiveBakedConnection(), m_Activated);
}

void OffMeshLink::Update()
{
    // The distance check is skipped when a rebuild is already pending.
    if (!m_NeedsRebuild && m_AutoUpdatePositions)
        m_NeedsRebuild = EndPointsMoved();
    if (m_NeedsRebuild)
        Rebuild();
}

void OffMeshLink::Rebuild()
{
    const GameObject* gameObject = GetGameObject();
    // Returning before the flag is cleared keeps the request: a link on an inactive object
    // rebuilds on an Update after it becomes active.
    if (gameObject == nullptr || !gameObject->IsActive())
        return;
    // A baked link that follows its transforms stands in for its baked connection.
    if (m_DtPolyRef != 0)
        if (NavMeshSettings* settings = NavMeshSettings::Get())
            settings->SetOffMeshConnectionActivated(LiveBakedConnection(), false);
    // The old connection must go first, since EnsureConnection returns at once while
    // m_DynamicConnection is set.
    RemoveDynamicConnection();
    EnsureConnection();
    // Cleared even if no connection came about. An auto-updating link tries again through
    // EndPointsMoved; another one waits until something flags or rebuilds it.
    m_NeedsRebuild = false;
}

void OffMeshLink::EnsureConnection()
{
    // Joining comes before the checks, so a link that cannot connect yet is still listed and
    // updated. Rebuild also gets here for links already listed, so registering must tolerate a
    // repeat.
    JoinList();
    if (m_DynamicConnection != 0 || !m_Activated)
        return;
    Transform* start = ResolveTransform(m_Start);
    Transform* end = ResolveTransform(m_End);
    nmTiledNavMesh* navMesh = GetSceneNavMesh();
    if (start == nullptr || end == nullptr || m_NavMeshLayer == kNotWalkableLayer || navMesh == nullptr)
        return;
    // Layers are bits of a 32-bit mask: a larger number would alias a low layer if cut down.
    if (m_NavMeshLayer >= kLayerCount)
    {
        // Cut down to five bits, layer 35 would read as layer 3.
        WarningString("OffMeshLink: nav mesh layer out of range (0 to 31); the link makes no connection");
        return;
    }
    const Vector3f a = start->GetPosition();
    const Vector3f b = end->GetPosition();
    const float from[3] = {a.x, a.y, a.z};
    const float to[3] = {b.x, b.y, b.z};
    // The cast keeps the bits of a negative instance id, so casting the user id back to a signed
    // integer gives the same id.
    m_DynamicConnection = navMesh->AddDynamicOffMeshConnection(from, to, std::uint32_t(GetInstanceID()),
                                                               m_BiDirectional, m_NavMeshLayer);
    // The cost is no argument of the creating call, so every newly made connection needs it set
    // again.
    if (m_DynamicConnection != 0)
        navMesh->SetOffMeshConnectionCostOverride(m_DynamicConnection, m_CostOverride);
}

void OffMeshLink::RemoveDynamicConnection()
{
    if (m_DynamicConnection == 0)
        return;
    if (nmTiledNavMesh* navMesh = GetSceneNavMesh())
        navMesh->RemoveDynamicOffMeshConnection(m_DynamicConnection);
    // Cleared even without a nav mesh, because the reference means nothing once its mesh is gone.
    m_DynamicConnection = 0;
}

bool OffMeshLink::EndPointsMoved() const
{
    Transform* start = ResolveTransform(m_Start);
    Transform* end = ResolveTransform(m_End);
    // With an end missing, an existing connection stays where it is.
    if (start == nullptr || end == nullptr)
        return false;
    // No connection although both ends resolve counts as moved, so an auto-updating link keeps
    // trying until one can be made.
    if (m_DynamicConnection == 0)
        return true;
    const nmTiledNavMesh* navMesh = GetSceneNavMesh();
    if (navMesh == nullptr)
        return false;
    const nmDynamicOffMeshCon* connection = navMesh->GetDynamicOffMeshConnection(m_DynamicConnection);
    if (connection == nullptr)
        return true;
    // Compared squared to avoid a root. With a radius of 0.5 the limit is 0.25: an end moved by
    // 0.3 (0.09) keeps the connection, one moved by exactly 0.5 does not, as the comparison is
    // strict.
    const float radiusSqr = connection->radius * connection->radius;
    auto near = [radiusSqr](const float* stored, const Vector3f& now) {
        const float dx = stored[0] - now.x, dy = stored[1] - now.y, dz = stored[2] - now.z;
        return dx * dx + dy * dy + dz * dz < radiusSqr;
    };
    return !(near(connection->start, start->GetPosition()) && near(connection->end, end->GetPosition()));
}

void OffMeshLink::SetActivated(bool activated)
{
    if (activated == m_Activated)
        return;
    // Stored before the branches, because PushActivatedToBaked and EnsureConnection both read the
    // member.
    m_Activated = activated;
    // A baked link that a rebuild (a script's UpdatePositions) left standing in with a dynamic
    // connection switches that one: the baked connection is off already.
    if (IsBakedAndFixed() && m_DynamicConnection == 0)
        PushActivatedToBaked();
    else if (activated)
        EnsureConnection();
    else
    {
        RemoveDynamicConnection();
        // Off the list the link gets no more updates; EnsureConnection lists it again on
        // activation.
        LeaveList();
    }
}

void OffMeshLink::SetAutoUpdatePositions(bool autoUpdate)
{
    if (autoUpdate == m_AutoUpdatePositions)
        return;
    m_AutoUpdatePositions = autoUpdate;
    // A link without a baked connection is dynamic either way; out of the active state the next
    // awake or activation sorts it.
    if (m_DtPolyRef == 0 || !IsInActiveState())
        return;
    if (autoUpdate)
    {
        Rebuild();
        return;
    }
    LeaveList();
    RemoveDynamicConnection();
    m_NeedsRebuild = false;
    // Cost changes went to the stand-in while it existed.
    if (NavMeshSettings* settings = NavMeshSettings::Get())
        settings->SetOffMeshConnectionCostOverride(LiveBakedConnection(), m_CostOverride);
    // Rebuild had switched the baked connection off; this gives it back the link's own activation.
    PushActivatedToBaked();
}

void OffMeshLink::SetCostOverride(float cost)
{
    // Cleaning before comparing matters: a NaN differs from everything, itself included, and would
    // never count as unchanged.
    cost = SanitizedCost(cost);
    if (cost == m_CostOverride)
        return;
    NavMeshSettings* settings = NavMeshSettings::Get();
    const nmNavPolyRef ref = CurrentConnection();
    if (settings != nullptr && ref != 0)
        settings->SetOffMeshConnectionCostOverride(ref, cost);
    // Without a connection the cost is only stored, and the next EnsureConnection or awake applies
    // it.
    m_CostOverride = cost;
}

void OffMeshLink::SetNavMeshLayer(unsigned layer)
{
    if (layer == m_NavMeshLayer)
        return;
    m_NavMeshLayer = layer;
    // The layer is fixed when a connection is made, so a change needs a new one. This holds for a
    // fixed baked link too: a dynamic connection then stands in for its baked one.
    Rebuild();
}

bool OffMeshLink::GetOccupied() const
{
    const NavMeshManager* manager = NavMeshManager::Get();
    const CrowdManager* crowd = manager != nullptr ? manager->GetCrowd() : nullptr;
    if (crowd == nullptr)
        return false;
    const nmNavPolyRef ref = CurrentConnection();
    return ref != 0 && crowd->IsLinkOccupied(ref);
}

void OffMeshLink::JoinList()
{
    if (NavMeshManager* manager = NavMeshManager::Get())
        manager->RegisterOffMeshLink(*this);
}

void OffMeshLink::LeaveList()
{
    if (NavMeshManager* manager = NavMeshManager::Get())
        manager->UnregisterOffMeshLink(*this);
}

template <typename TransferFunction>
void OffMeshLink::Transfer(TransferFunction& transfer)
{
    // The order of these calls is the layout of the stored data. m_NeedsRebuild and
    // m_DynamicConnection are left out because they describe only the running nav mesh.
    Behaviour::Transfer(transfer);
    transfer.DeclareVersion(2);
    transfer.Transfer(m_NavMeshLayer, "m_NavMeshLayer");
    transfer.Transfer(m_Start, "m_Start");
    transfer.Transfer(m_End, "m_End");
    transfer.Transfer(m_DtPolyRef, "m_DtPolyRef", 1);
    transfer.Transfer(m_CostOverride, "m_CostOverride");
    transfer.Align();
    transfer.Transfer(m_BiDirectional, "m_BiDirectional");
    transfer.Transfer(m_Activated, "m_Activated");
    transfer.Transfer(m_AutoUpdatePositions, "m_AutoUpdatePositions");
    transfer.Align();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(OffMeshLink)

OffMeshLink* InstanceIDToOffMeshLink(std::int32_t instanceID)
{
    // The class check has to precede the cast, as a user id may name an object of another class or
    // none at all.
    Object* object = instanceID != 0 ? FindObjectByInstanceID(instanceID) : nullptr;
    return object != nullptr && object->IsDerivedFromClass(ClassID::OffMeshLink) ? static_cast<OffMeshLink*>(object)
                                                                                 : nullptr;
}

Object* ProduceOffMeshLink(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(OffMeshLink, label)(label, mode);
}
