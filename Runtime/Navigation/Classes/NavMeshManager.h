#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Navigation/Crowd/CrowdManager.h"

#include <cstdint>

class nmTiledNavMesh;
class nmHeightProvider;
class nmPathQuery;
class NavMesh;
class OffMeshLink;

// What the manager asks of a nav mesh agent; the agent component answers it.
class NavMeshAgentClient
{
public:
    virtual ~NavMeshAgentClient() = default;
    // Joins the crowd, or re-synchronises its record when it is in the crowd already.
    virtual void AddToCrowd() = 0;
    virtual void RemoveFromCrowd() = 0;
    // The agent's crowd slot, -1 while it is out of the crowd.
    virtual int GetCrowdHandle() const = 0;
    // The tiles under an agent in the crowd changed.
    virtual void OnNavMeshChanged() = 0;
    virtual void AfterCrowdUpdate() = 0;
    virtual void UpdateTransform(float dt) = 0;

    int managerIndex = -1;
};

// What the manager asks of a nav mesh obstacle.
class NavMeshObstacleClient
{
public:
    virtual ~NavMeshObstacleClient() = default;
    virtual bool IsInCrowd() const = 0;
    // Joins the crowd and asks to be carved into the tiles again.
    virtual void AddToCrowdAndFlagCarving() = 0;
    virtual void RemoveFromCrowd() = 0;
    // Whether the obstacle moved, turned or scaled enough since its last carving to carve again.
    virtual bool NeedsRecarve() { return false; }
    // After a carving: remembers where the obstacle was carved and answers its carve box (the
    // local-to-world matrix and the half size along its axes).
    virtual void RecordCarveState(Matrix4x4f& shape, Vector3f& size)
    {
        shape = Matrix4x4f::identity;
        size = Vector3f();
    }

    int managerIndex = -1;
    // The obstacle's record with the carving manager, -1 when it has none.
    int carvingIndex = -1;
};

// Carves obstacles into the tiles of the scene's nav mesh: one record per registered obstacle.
// Each frame it refreshes the records of obstacles that moved and rebuilds every tile an obstacle
// or a vacated area touches from the asset's stored tile, cut by all obstacles over it.
class NavMeshCarving
{
public:
    struct CarveRecord
    {
        Matrix4x4f shape;
        Vector3f extents;
        MinMaxBounds bounds;
        NavMeshObstacleClient* obstacle;
    };

public:
    NavMeshCarving();
    // Registered obstacles are told they have no record any more.
    virtual ~NavMeshCarving();
    NavMeshCarving(const NavMeshCarving&) = delete;
    NavMeshCarving& operator=(const NavMeshCarving&) = delete;

    // Once per frame: true when tiles were rebuilt (or ReportTilesChanged was called) since the
    // last update.
    virtual bool Update();
    void ReportTilesChanged() { m_TilesChanged = true; }

    // Appends a record; its index goes into the obstacle.
    void AddObstacle(NavMeshObstacleClient& obstacle);
    // Frees the record (the last one takes its place), queues the area it covered and sets the
    // index to -1.
    void RemoveObstacle(int& index);
    int GetObstacleCount() const { return int(m_Records.size()); }
    NavMeshObstacleClient* GetObstacle(int index) const { return m_Records[index].obstacle; }
    const CarveRecord& GetRecord(int index) const { return m_Records[index]; }

    // Refreshes the records of obstacles that need carving again; true when any did.
    bool CollectChanges();
    // Restores and carves the tiles touched by records or vacated areas; true when any was.
    bool RebuildTiles(const NavMesh& asset);

private:
    dynamic_array<CarveRecord> m_Records;
    dynamic_array<MinMaxBounds> m_DirtyBounds;
    bool m_TilesChanged = false;
};

// The process-wide owner of navigation at run time: the lists of active agents, obstacles and
// off-mesh links, the crowd of the loaded scene's nav mesh, and the navigation step of every
// frame. It lives from the class initialisation of NavMeshSettings to its clean-up. Main thread.
class NavMeshManager
{
public:
    // Creates the manager and fills the player loop's navigation cell; destroying empties it.
    static void CreateManager();
    static void DestroyManager();
    // Null outside the manager's lifetime.
    static NavMeshManager* Get();

    NavMeshManager();
    virtual ~NavMeshManager();
    NavMeshManager(const NavMeshManager&) = delete;
    NavMeshManager& operator=(const NavMeshManager&) = delete;

    // The frame's step with the time manager's delta time (0 without one).
    virtual void Update();
    // The step itself: carving, links, then the crowd and the agents when dt is not 0.
    void Step(float dt);

    // A set without tiles or without a header in slot 0 (or none) leaves no crowd.
    void Initialize(nmTiledNavMesh* navMesh, nmHeightProvider* heightProvider);
    // Detaches everything and destroys the crowd.
    void Cleanup();
    void NotifyNavMeshDestroyed(const nmTiledNavMesh* navMesh);

    CrowdManager* GetCrowd() const { return m_Crowd; }
    const nmPathQuery* GetCrowdQuery() const { return m_Crowd != nullptr ? m_Crowd->GetQuery() : nullptr; }
    // The crowd's nav mesh; null without crowd.
    nmTiledNavMesh* GetNavMesh() const { return m_Crowd != nullptr ? m_NavMesh : nullptr; }
    NavMeshCarving* GetCarving() const { return m_Carving; }
    // Puts another carving manager in place (made with MORVO_NEW under kMemNavigation; the
    // manager owns it from here).
    void SetCarving(NavMeshCarving* carving);
    CrowdUpdateOptions& GetCrowdUpdateOptions() { return m_CrowdUpdateOptions; }
    void SetLayerCost(unsigned layer, float cost);

    void RegisterAgent(NavMeshAgentClient& agent);
    void UnregisterAgent(NavMeshAgentClient& agent);
    void RegisterObstacle(NavMeshObstacleClient& obstacle);
    void UnregisterObstacle(NavMeshObstacleClient& obstacle);
    void RegisterOffMeshLink(OffMeshLink& link);
    void UnregisterOffMeshLink(OffMeshLink& link);
    const dynamic_array<NavMeshAgentClient*>& GetAgents() const { return m_Agents; }
    const dynamic_array<NavMeshObstacleClient*>& GetObstacles() const { return m_Obstacles; }
    const dynamic_array<OffMeshLink*>& GetOffMeshLinks() const { return m_Links; }

    void DetachAll();
    void ReattachAll();

    // Levels 1 to 4 of avoidance quality: (adaptive divisions, rings, depth) over level 0.
    static void SetAvoidanceQualityLevels(CrowdManager& crowd);

private:
    // Which connection an agent stood on before links were rebuilt.
    struct AgentLink
    {
        int agent;
        int tileIndex;
        int connectionIndex;
        std::uint32_t userId;
    };

    bool InitializeCrowd(nmTiledNavMesh* navMesh, nmHeightProvider* heightProvider);
    void DestroyCrowd();
    void RememberAgentLinks();
    void RestoreAgentLinks();

    dynamic_array<NavMeshAgentClient*> m_Agents;
    dynamic_array<NavMeshObstacleClient*> m_Obstacles;
    dynamic_array<OffMeshLink*> m_Links;
    NavMeshCarving* m_Carving = nullptr;
    CrowdManager* m_Crowd = nullptr;
    nmTiledNavMesh* m_NavMesh = nullptr;
    CrowdUpdateOptions m_CrowdUpdateOptions;
    dynamic_array<AgentLink> m_AgentLinks;
};
