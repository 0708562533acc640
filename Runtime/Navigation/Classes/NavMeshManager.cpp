/*
 * Runs navigation for the whole process through one manager that other modules reach by function
 * hooks. Agents, obstacles and links register in lists that outlast any single crowd; Initialize
 * builds the crowd over a nav mesh and attaches everything listed, and Cleanup reverses that while
 * the registrations stay. Each frame Step carves changed tiles, updates links, and then moves the
 * crowd and its agents. Because carving and link updates can replace connection references, Step
 * records which link each agent is on beforehand and resolves it again afterwards.
 */
#include "Runtime/Navigation/Classes/NavMeshManager.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Navigation/Classes/NavMeshManagerHooks.h"
#include "Runtime/Navigation/Classes/NavMeshSettings.h"
#include "Runtime/Navigation/Classes/OffMeshLink.h"
#include "Runtime/Navigation/NavMesh/TiledNavMesh.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/TimeManager.h"

namespace
{
// Set only between CreateManager and DestroyManager; the hooks below test it, so a call outside
// that span does nothing.
NavMeshManager* g_Manager = nullptr;

constexpr int kCrowdCapacity = 4;
constexpr int kCrowdPathIterations = 100;
constexpr float kCrowdRadiusFactor = 10.0f;

void NavigationUpdateHook()
{
    if (g_Manager != nullptr)
        g_Manager->Update();
}

void SetLayerCostHook(unsigned layer, float cost)
{
    if (g_Manager != nullptr)
        g_Manager->SetLayerCost(layer, cost);
}

void NavMeshDestroyedHook(const nmTiledNavMesh* navMesh)
{
    if (g_Manager != nullptr)
        g_Manager->NotifyNavMeshDestroyed(navMesh);
}

// Settings wake before assets: a scene's asset waking later has dropped the crowd by rebuilding its
// nav mesh, so the crowd is built again over the new one.
void NavMeshAwokenHook(NavMesh& asset)
{
    const NavMeshSettings* settings = NavMeshSettings::Get();
    if (g_Manager != nullptr && settings != nullptr && settings->GetNavMeshAsset() == &asset)
        g_Manager->Initialize(asset.GetNavMesh(), asset.GetHeightProvider());
}

// Adding appends and stores the position in the element; removing moves the last element into
// the hole (telling it its new position) and leaves the removed one at -1.
template <typename T>
void AddToList(dynamic_array<T*>& list, T& item)
{
    // An index of 0 or more means the item is already listed, so registering twice leaves one
    // entry.
    if (item.managerIndex >= 0)
        return;
    item.managerIndex = int(list.size());
    list.push_back(&item);
}

template <typename T>
void RemoveFromList(dynamic_array<T*>& list, T& item)
{
    const int index = item.managerIndex;
    // Checking that the slot really holds this item makes a second removal, or one with a stale
    // index, do nothing.
    if (index < 0 || index >= int(list.size()) || list[std::size_t(index)] != &item)
        return;
    T* last = list.back();
    list[std::size_t(index)] = last;
    last->managerIndex = index;
    list.pop_back();
    // Has to follow the update of the moved element: when the item is itself the last one, that
    // update has just written its old index back.
    item.managerIndex = -1;
}

// A header in tile slot 0: its walkable radius sizes the crowd.
const nmNavTileHeader* FirstTileHeader(const nmTiledNavMesh* navMesh)
{
    if (navMesh == nullptr || navMesh->GetTileCount() < 1)
        return nullptr;
    const nmNavTile* tile = navMesh->GetTile(0);
    return tile != nullptr ? tile->header : nullptr;
}
} // namespace

void NavMeshManager::CreateManager()
{
    if (g_Manager != nullptr)
        return;
    g_Manager = MORVO_NEW(NavMeshManager, kMemNavigation)();
    GetPlayerLoopHooks().navigationUpdate = &NavigationUpdateHook;
    NavMeshManagerHooks hooks;
    hooks.setLayerCost = &SetLayerCostHook;
    hooks.navMeshDestroyed = &NavMeshDestroyedHook;
    hooks.navMeshAwoken = &NavMeshAwokenHook;
    SetNavMeshManagerHooks(hooks);
}

void NavMeshManager::DestroyManager()
{
    if (g_Manager == nullptr)
        return;
    // The cell is emptied only if it still holds this manager's hook, so a function installed by
    // someone else stays.
    if (GetPlayerLoopHooks().navigationUpdate == &NavigationUpdateHook)
        GetPlayerLoopHooks().navigationUpdate = nullptr;
    SetNavMeshManagerHooks({});
    NavMeshManager* manager = g_Manager;
    // Cleared before the delete, so Get and the hooks already see no manager while the destructor
    // runs.
    g_Manager = nullptr;
    MORVO_DELETE(manager, kMemNavigation);
}

NavMeshManager* NavMeshManager::Get()
{
    return g_Manager;
}

NavMeshManager::NavMeshManager()
    : m_Agents(kMemDynamicArray), m_Obstacles(kMemDynamicArray), m_Links(kMemDynamicArray),
      m_AgentLinks(kMemDynamicArray)
{
}

NavMeshManager::~NavMeshManager()
{
    DestroyCrowd();
    // Deleted while the obstacles can still be reached, because the carving manager's destructor
    // writes -1 into the carvingIndex of each obstacle it has a record for.
    MORVO_DELETE(m_Carving, kMemNavigation);
    // Whatever is still listed outlives the manager: it must not point into freed lists.
    for (NavMeshAgentClient* agent : m_Agents)
        agent->managerIndex = -1;
    for (NavMeshObstacleClient* obstacle : m_Obstacles)
        obstacle->managerIndex = -1;
    for (OffMeshLink* link : m_Links)
        link->managerIndex = -1;
}

void NavMeshManager::Initialize(nmTiledNavMesh* navMesh, nmHeightProvider* heightProvider)
{
    // The carving manager is made even when the mesh turns out to have no tiles, and Cleanup
    // doesn't remove it, so obstacle records outlive a change of nav mesh.
    if (m_Carving == nullptr)
        m_Carving = MORVO_NEW(NavMeshCarving, kMemNavigation)();
    if (FirstTileHeader(navMesh) != nullptr)
    {
        if (!InitializeCrowd(navMesh, heightProvider))
        {
            Cleanup();
            return;
        }
        // Quality levels are set before the agents join in ReattachAll.
        SetAvoidanceQualityLevels(*m_Crowd);
        ReattachAll();
        return;
    }
    Cleanup();
}

// The caller must have checked that slot 0 has a header, as its radius is read here without a
// test. A false return can leave a crowd without a usable mesh, which Initialize then clears away
// through Cleanup.
bool NavMeshManager::InitializeCrowd(nmTiledNavMesh* navMesh, nmHeightProvider* heightProvider)
{
    if (m_Crowd == nullptr)
    {
        m_Crowd = MORVO_NEW(CrowdManager, kMemNavigation)();
        if (!m_Crowd->Init(kCrowdCapacity, kCrowdPathIterations))
            return false;
    }
    // A walkable radius of 0.5 passes 5.0 to the crowd. An existing crowd is reused and only given
    // the new mesh.
    if (!m_Crowd->SetNavMesh(navMesh, kCrowdRadiusFactor * FirstTileHeader(navMesh)->walkableRadius))
        return false;
    // Stored only after the crowd has accepted the mesh, so NotifyNavMeshDestroyed compares
    // against the mesh really in use.
    m_NavMesh = navMesh;
    m_Crowd->SetHeightProvider(heightProvider);
    return true;
}

void NavMeshManager::DestroyCrowd()
{
    MORVO_DELETE(m_Crowd, kMemNavigation);
    m_Crowd = nullptr;
    m_NavMesh = nullptr;
}

void NavMeshManager::Cleanup()
{
    // Clients leave first, while the crowd they have to be removed from still exists.
    DetachAll();
    DestroyCrowd();
}

void NavMeshManager::NotifyNavMeshDestroyed(const nmTiledNavMesh* navMesh)
{
    // The destruction of any other nav mesh leaves the crowd alone.
    if (m_Crowd != nullptr && navMesh != nullptr && m_NavMesh == navMesh)
        Cleanup();
}

void NavMeshManager::SetCarving(NavMeshCarving* carving)
{
    // Passing the current object again must not delete it. For a different one, the old records
    // are not carried over: its destructor resets the obstacles' carvingIndex to -1.
    if (carving == m_Carving)
        return;
    MORVO_DELETE(m_Carving, kMemNavigation);
    m_Carving = carving;
}

void NavMeshManager::SetAvoidanceQualityLevels(CrowdManager& crowd)
{
    static const unsigned char kLevels[4][3] = {{5, 2, 1}, {5, 2, 2}, {7, 2, 3}, {7, 3, 3}};
    // Only the three listed values differ between levels; everything else is copied from level 0.
    // Level 3, for example, reads row 2 and gets 7 divisions, 2 rings and depth 3.
    const VelocitySamplingParams base = crowd.GetAvoidanceSettings(0);
    for (int level = 1; level <= 4; ++level)
    {
        VelocitySamplingParams params = base;
        params.patternDivisions = kLevels[level - 1][0];
        params.patternRings = kLevels[level - 1][1];
        params.refinementDepth = kLevels[level - 1][2];
        crowd.SetAvoidanceSettings(level, params);
    }
}

void NavMeshManager::SetLayerCost(unsigned layer, float cost)
{
    if (m_Crowd != nullptr)
        m_Crowd->SetLayerCostForAllAgents(layer, cost);
}

void NavMeshManager::RegisterAgent(NavMeshAgentClient& agent)
{
    AddToList(m_Agents, agent);
}

void NavMeshManager::UnregisterAgent(NavMeshAgentClient& agent)
{
    RemoveFromList(m_Agents, agent);
}

void NavMeshManager::RegisterObstacle(NavMeshObstacleClient& obstacle)
{
    AddToList(m_Obstacles, obstacle);
}

void NavMeshManager::UnregisterObstacle(NavMeshObstacleClient& obstacle)
{
    RemoveFromList(m_Obstacles, obstacle);
}

void NavMeshManager::RegisterOffMeshLink(OffMeshLink& link)
{
    AddToList(m_Links, link);
}

void NavMeshManager::UnregisterOffMeshLink(OffMeshLink& link)
{
    RemoveFromList(m_Links, link);
}

// Nothing is unregistered here: the lists stay intact so that ReattachAll can bring the same
// clients into the next crowd.
void NavMeshManager::DetachAll()
{
    for (NavMeshAgentClient* agent : m_Agents)
        agent->RemoveFromCrowd();
    for (NavMeshObstacleClient* obstacle : m_Obstacles)
        obstacle->RemoveFromCrowd();
    for (OffMeshLink* link : m_Links)
        link->ForgetConnection();
}

void NavMeshManager::ReattachAll()
{
    for (NavMeshAgentClient* agent : m_Agents)
        agent->AddToCrowd();
    // AddToCrowd may be called on an agent already in the crowd, but obstacles are asked first, so
    // those still in it are not flagged for carving again.
    for (NavMeshObstacleClient* obstacle : m_Obstacles)
        if (!obstacle->IsInCrowd())
            obstacle->AddToCrowdAndFlagCarving();
    // Links are merely flagged; their connections are made when Step updates them.
    for (OffMeshLink* link : m_Links)
        link->FlagForRebuild();
}

void NavMeshManager::Update()
{
    const TimeManager* time = TimeManager::Get();
    Step(time != nullptr ? time->GetDeltaTime() : 0.0f);
}

void NavMeshManager::Step(float dt)
{
    if (m_Crowd == nullptr || m_Crowd->GetQuery() == nullptr)
        return;
    // Must come before carving and link updates, while the references held by the crowd can still
    // be decoded.
    RememberAgentLinks();
    if (m_Carving != nullptr && m_Carving->Update())
    {
        // All runtime links are dropped from the mesh, including those on tiles that were not
        // rebuilt, so every listed link has to be flagged to build its connection again.
        m_NavMesh->ResetAllRuntimeLinks();
        for (OffMeshLink* link : m_Links)
            link->FlagForRebuild();
        // An agent may leave the lists while it is told (when it no longer finds the mesh).
        for (int i = int(m_Agents.size()) - 1; i >= 0; --i)
        {
            if (std::size_t(i) >= m_Agents.size())
                continue;
            NavMeshAgentClient* agent = m_Agents[std::size_t(i)];
            if (agent->GetCrowdHandle() >= 0)
                agent->OnNavMeshChanged();
            else
                agent->AddToCrowd();
        }
    }
    // A link's update may make it leave the list; the element moved into its place comes next.
    for (std::size_t i = 0; i < m_Links.size();)
    {
        OffMeshLink* link = m_Links[i];
        link->Update();
        if (i < m_Links.size() && m_Links[i] == link)
            ++i;
    }
    // Waits until the links have updated, since only then do their new connections have references
    // to hand out.
    RestoreAgentLinks();
    // With no time passing, carving and links are still brought up to date, but nobody moves.
    if (dt == 0.0f)
        return;
    m_Crowd->Update(dt, &m_CrowdUpdateOptions);
    // Two passes, so that every agent has taken over its crowd result before the first transform
    // is changed.
    for (std::size_t i = 0; i < m_Agents.size(); ++i)
        m_Agents[i]->AfterCrowdUpdate();
    for (std::size_t i = 0; i < m_Agents.size(); ++i)
        m_Agents[i]->UpdateTransform(dt);
}

void NavMeshManager::RememberAgentLinks()
{
    m_AgentLinks.resize(0);
    for (std::size_t i = 0; i < m_Agents.size(); ++i)
    {
        const int handle = m_Agents[i]->GetCrowdHandle();
        if (handle < 0)
            continue;
        const nmNavPolyRef ref = m_Crowd->GetLinkTraversal(handle).linkRef;
        // A zero reference means the agent is not on a link and needs no record.
        if (ref == 0)
            continue;
        AgentLink record = {int(i), int(m_NavMesh->DecodePolyIdTile(ref)), m_NavMesh->GetOffMeshConnectionIndex(ref), 0};
        // A connection with an index of 0 or more is found again by tile and index, and its userId
        // stays 0. The user id is read only for the others, and if that fails there is nothing to
        // find the link by.
        if (record.connectionIndex < 0 &&
            !nmStatusSucceeded(m_NavMesh->GetOffMeshConnectionUserId(ref, &record.userId)))
            continue;
        m_AgentLinks.push_back(record);
    }
}

void NavMeshManager::RestoreAgentLinks()
{
    for (const AgentLink& record : m_AgentLinks)
    {
        if (std::size_t(record.agent) >= m_Agents.size())
            continue;
        const int handle = m_Agents[std::size_t(record.agent)]->GetCrowdHandle();
        if (handle < 0)
            continue;
        nmNavPolyRef ref = 0;
        // A non-zero id is the instance ID of an OffMeshLink, which is asked for its present
        // connection; if the object is gone, ref stays 0. Otherwise the reference is encoded anew
        // from tile and index, say tile 3, connection 1.
        if (record.userId != 0)
        {
            const Object* link = InstanceIDToObjectOfClass(std::int32_t(record.userId), ClassID::OffMeshLink);
            if (link != nullptr)
                ref = static_cast<const OffMeshLink*>(link)->GetDynamicConnection();
        }
        else if (record.connectionIndex >= 0)
            ref = m_NavMesh->EncodeOffMeshConnectionRef(record.tileIndex, record.connectionIndex);
        // When nothing was resolved, the crowd keeps the reference it had.
        if (ref != 0)
            m_Crowd->SetLinkTraversalRef(handle, ref);
    }
}
