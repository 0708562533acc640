#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Navigation/Crowd/CrowdManager.h"

#include <cstdint>

class nmTiledNavMesh;
class nmHeightProvider;
class nmPathQuery;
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

    int managerIndex = -1;
    // The obstacle's record with the carving manager, -1 when it has none.
    int carvingIndex = -1;
};

// Carves obstacles into the tiles: one record per registered obstacle. This base carves nothing:
// its update reports changed tiles only after ReportTilesChanged, once.
class NavMeshCarving
{
public:
    NavMeshCarving();
    // Registered obstacles are told they have no record any more.
    virtual ~NavMeshCarving();
    NavMeshCarving(const NavMeshCarving&) = delete;
    NavMeshCarving& operator=(const NavMeshCarving&) = delete;

    // True when tiles changed since the last update.
    virtual bool Update();
    void ReportTilesChanged() { m_TilesChanged = true; }

    // Appends a record; its index goes into the obstacle.
    void AddObstacle(NavMeshObstacleClient& obstacle);
    // Frees the record (the last one takes its place) and sets the index to -1.
    void RemoveObstacle(int& index);
    int GetObstacleCount() const { return int(m_Obstacles.size()); }
    NavMeshObstacleClient* GetObstacle(int index) const { return m_Obstacles[index]; }

private:
    dynamic_array<NavMeshObstacleClient*> m_Obstacles;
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
