#pragma once

#include "Runtime/Navigation/Crowd/AgentHashGrid.h"
#include "Runtime/Navigation/Crowd/PathRequestQueue.h"
#include "Runtime/Navigation/Crowd/PolygonCorridor.h"
#include "Runtime/Navigation/Crowd/VelocitySampler.h"

#include <cstdint>
#include <vector>

class JobScheduler;

struct CrowdAgentSettings
{
    float radius = 0.5f;
    float height = 2.0f;
    float acceleration = 8.0f;
    float speed = 3.5f;
    // Higher is more important.
    std::int32_t priority = 50;
    std::uint8_t updateFlags = 0;
    std::uint8_t avoidanceType = 0;
    std::uint32_t walkableMask = 0xFFFFFFFFu;
};

enum CrowdUpdateFlags : std::uint8_t
{
    kCrowdAvoidObstacles = 1,
    kCrowdAutoTraverseLinks = 2,
    kCrowdAutoBrake = 4,
};

enum class AgentState : std::uint8_t
{
    Idle = 0,
    Walking = 1,
    OnLink = 2,
    WaitingAtLink = 3,
};

struct CrowdNeighbour
{
    std::int32_t index;
    float time;
};

struct CrowdAgentRecord
{
    static constexpr int kMaxNeighbours = 8;
    static constexpr int kMaxCorners = 4;

    PolygonCorridor corridor;
    LocalWalls walls;
    CrowdAgentSettings settings;
    // An index below the active agent count is a position in the active agents, otherwise (minus
    // that count) a position in the active obstacles.
    CrowdNeighbour neighbours[kMaxNeighbours];
    // While the slot is free: the next free slot.
    std::int32_t neighbourCount = 0;
    nmNavPolyRef cornerPolys[kMaxCorners] = {};
    float cornerPoints[kMaxCorners * 3] = {};
    std::uint8_t cornerFlags[kMaxCorners] = {};
    std::int32_t cornerCount = 0;
    float position[3] = {};
    float displacement[3] = {};
    float desiredVelocity[3] = {};
    float velocity[3] = {};
    float newVelocity[3] = {};
    // The position at the start of an update; after it, the velocity actually reached.
    float frameVelocity[3] = {};
    // -1: still to be measured; +infinity on a link or while the end is not among the corners.
    float remainingDistance = -1.0f;
    float topologyTimer = 0.0f;
    float desiredSpeed = 0.0f;
    AgentState state = AgentState::Idle;
    std::uint8_t active = 0;
    std::uint8_t stopped = 0;
    std::uint8_t braking = 0;
    std::uint8_t requestPending = 0;
};

struct LinkTraversal
{
    float startPosition[3];
    float linkStart[3];
    float linkEnd[3];
    // 0: no traversal.
    nmNavPolyRef linkRef;
    float progress;
    float length;
};

struct CrowdObstacle
{
    float position[3];
    float velocity[3];
    float radius;
    float height;
};

enum class TargetRequestState : std::uint8_t
{
    Failed = 0,
    Done = 1,
    NeedsPath = 2,
    WaitingForPath = 3,
    AdjustOnly = 4,
};

struct TargetRequest
{
    static constexpr int kMaxAdjustedPath = 32;

    TargetRequestState state;
    std::int32_t agent;
    nmNavPolyRef targetRef;
    float targetPosition[3];
    std::uint32_t pathHandle;
    nmNavPolyRef adjustRef;
    float adjustPosition[3];
    nmNavPolyRef adjustedPath[kMaxAdjustedPath];
    std::int32_t adjustedPathCount;
};

// What the crowd's owner passes to every update. When reportPhases is set, the update marks two
// of its stages (kTargetsAndTopology around the target requests and the topology step, kGrid
// around the hash grid) for an owner that wants to watch them; the base marks do nothing, so
// they never change the simulation.
class CrowdUpdateOptions
{
public:
    static constexpr int kTargetsAndTopology = 6;
    static constexpr int kGrid = 4;

    virtual ~CrowdUpdateOptions() = default;
    virtual void BeginPhase(int /*phase*/) {}
    virtual void EndPhase(int /*phase*/) {}

    std::uint8_t enabled = 1;
    std::uint8_t reportPhases = 1;
};

// Simulates every nav mesh agent of a scene as one crowd: agent and obstacle slots, queued target
// requests turned into corridors a few search iterations per update, and the per-frame motion
// (steering, avoidance, collision resolution, off-mesh link traversal) spread over jobs.
// Every operation runs on the main thread and never during Update.
class CrowdManager
{
public:
    static constexpr int kMaxPathPolygons = 256;
    static constexpr int kAvoidanceTypes = 5;
    static constexpr int kMaxSlices = 16;
    static constexpr int kAgentsPerSlice = 50;

    CrowdManager();
    ~CrowdManager();
    CrowdManager(const CrowdManager&) = delete;
    CrowdManager& operator=(const CrowdManager&) = delete;

    bool Init(int initialCapacity, int iterationsPerUpdate);
    // False, nothing changed, for a radius below 0 or of no number.
    bool SetNavMesh(const nmTiledNavMesh* navMesh, float radius);
    void SetHeightProvider(nmHeightProvider* provider);
    // A type outside 0..4 is ignored (reads answer the defaults).
    void SetAvoidanceSettings(int type, const VelocitySamplingParams& params);
    VelocitySamplingParams GetAvoidanceSettings(int type) const;
    void Purge();

    // The scheduler the update runs its slices on; null runs them inline. Defaults to the
    // process-wide scheduler at each update when never set.
    void SetJobScheduler(JobScheduler* scheduler);

    bool AddAgent(const float* position, const CrowdAgentSettings& settings, int& index);
    void RemoveAgent(int& index);
    CrowdAgentRecord& GetAgent(int index) { return *m_Agents[index]; }
    const CrowdAgentRecord& GetAgent(int index) const { return *m_Agents[index]; }
    nmLayerFilter& GetAgentFilter(int index) { return m_Filters[index]; }
    LinkTraversal& GetLinkTraversal(int index) { return m_LinkTraversals[index]; }
    void SetLinkTraversalRef(int index, nmNavPolyRef linkRef) { m_LinkTraversals[index].linkRef = linkRef; }
    void UpdateAgentSettings(int index, const CrowdAgentSettings& settings);
    void CompleteOffMeshLink(int index);
    void InvalidatePath(int index);

    bool AddObstacle(int& index);
    void RemoveObstacle(int& index);
    void SetObstaclePosition(int index, const float* position);
    void SetObstacleVelocity(int index, const float* velocity);
    void SetObstacleShape(int index, float radius, float height);
    CrowdObstacle& GetObstacle(int index) { return m_Obstacles[index]; }

    // Targets, paths and movement. Points and velocities that are not finite are refused (false)
    // or ignored.
    bool RequestMoveTarget(int index, nmNavPolyRef targetRef, const float* targetPosition);
    bool AdjustMoveTarget(int index, nmNavPolyRef targetRef, const float* targetPosition);
    void ProcessTargetRequests();
    // A path from scripts: every reference must be valid on the current nav mesh and `revision`
    // (the nav mesh revision it was made on) current; false leaves the agent as it was.
    bool SetAgentPath(int index, const float* source, const float* target, const nmNavPolyRef* polygons, int count,
                      bool partial, std::uint32_t revision);
    void ResetMoveTarget(int index);
    void WarpAgent(int index, const float* position);
    void MoveAgent(int index, const float* position);
    void SetAgentVelocity(int index, const float* velocity);
    void SetAgentStopped(int index, bool stopped) { m_Agents[index]->stopped = stopped ? 1 : 0; }
    bool IsLinkOccupied(nmNavPolyRef linkRef) const;
    void AddOccupiedLink(nmNavPolyRef linkRef);
    bool ReplaceAgentOnNavMesh(int index);
    const float* GetSteeringTarget(int index) const;
    float GetRemainingDistance(int index);
    void SetAgentLayerCost(int index, unsigned layer, float cost);
    void SetLayerCostForAllAgents(unsigned layer, float cost);
    void SetAgentLayerCosts(int index, const float* costs, int n);
    bool IsPathStale(int index) const;

    // Advances every active agent by dt; answers the active agent count (0, nothing done, for a dt
    // that is not a positive number). `options` may be null.
    int Update(float dt, CrowdUpdateOptions* options = nullptr);

    int GetAgentCapacity() const { return m_AgentCapacity; }
    int GetObstacleCapacity() const { return m_ObstacleCapacity; }
    int GetPathIterationsPerUpdate() const { return m_PathIterationsPerUpdate; }
    int GetObstacleCount() const { return m_ObstacleCount; }
    int GetTargetRequestCount() const { return m_TargetRequestCount; }
    const TargetRequest& GetTargetRequest(int i) const { return m_TargetRequests[i]; }
    const AgentHashGrid* GetGrid() const { return m_Grid; }
    const nmPathQuery* GetQuery() const { return m_Query; }
    const float* GetQueryExtents() const { return m_QueryExtents; }
    int GetOccupiedLinkCount() const { return int(m_OccupiedLinks.size()); }
    // How many job groups updates have opened (tests: an empty crowd opens none).
    int GetOpenedGroupCount() const { return m_OpenedGroups; }

private:
    // Consecutive entries of the active agents one job works on, with its own query and sampler.
    struct Slice
    {
        CrowdManager* crowd;
        void (CrowdManager::*step)(const Slice&);
        int index;
        int first;
        int count;
    };

    bool GrowAgents(int n);
    bool GrowObstacles(int n);
    bool RecreateGrid();
    void FreeArrays();
    void ResetCorridorHere(int index);
    void FindAgentCorners(CrowdAgentRecord& agent, nmPathQuery* query, int maxCorners) const;
    float MeasureRemaining(const CrowdAgentRecord& agent) const;
    int FindTargetRequest(int index) const;
    TargetRequest* NewTargetRequest(int index);
    void FinishWaitingRequest(TargetRequest& request);

    // The update's steps.
    void BuildGrid();
    void UpdateTopology(float dt);
    void RunSlices(void (CrowdManager::*step)(const Slice&));
    void TakeSnapshot();
    void StepNeighboursAndCorners(const Slice& slice);
    void StepSteering(const Slice& slice);
    void StepVelocity(const Slice& slice);
    void StepFinish(const Slice& slice);
    void TriggerLinks();
    void ResolveCollisions();
    void AnimateLinkTraversals();
    void FindNeighbours(int activeIndex, CrowdAgentRecord& agent);
    float PriorityWeight(const CrowdAgentRecord& agent, int otherPriority) const;
    static std::uint32_t RunSliceJob(void* data);

    int m_AgentCapacity = 0;
    int m_FreeAgentHead = 0;
    int m_PathIterationsPerUpdate = 0;
    CrowdAgentRecord** m_Agents = nullptr;
    LinkTraversal* m_LinkTraversals = nullptr;
    nmLayerFilter* m_Filters = nullptr;
    PathRequestQueue m_PathQueue;
    VelocitySamplingParams m_AvoidanceSettings[kAvoidanceTypes];
    VelocitySampler* m_Sampler = nullptr;
    AgentHashGrid* m_Grid = nullptr;
    nmNavPolyRef* m_PathResultBuffer = nullptr;
    std::vector<nmNavPolyRef> m_OccupiedLinks;
    std::int32_t* m_ActiveAgents = nullptr;
    std::int32_t* m_ActiveObstacles = nullptr;
    int m_ActiveAgentCount = 0;
    int m_ActiveObstacleCount = 0;
    int m_ObstacleCapacity = 0;
    int m_ObstacleCount = 0;
    std::uint8_t* m_ObstacleInUse = nullptr;
    CrowdObstacle* m_Obstacles = nullptr;
    float m_QueryExtents[3] = {};
    TargetRequest* m_TargetRequests = nullptr;
    int m_TargetRequestCount = 0;
    nmPathQuery* m_Query = nullptr;
    const nmTiledNavMesh* m_NavMesh = nullptr;
    nmPathQuery* m_JobQueries[kMaxSlices] = {};
    VelocitySampler m_SliceSamplers[kMaxSlices];

    JobScheduler* m_Scheduler = nullptr;
    bool m_SchedulerSet = false;
    // The scheduler of the update in progress.
    JobScheduler* m_ActiveScheduler = nullptr;
    int m_OpenedGroups = 0;
    float m_Dt = 0.0f;
    // Positions, velocities and desired velocities of every slot as they were before the
    // current per-slice step: slices read other agents only from here.
    std::vector<float> m_SnapshotPosition;
    std::vector<float> m_SnapshotVelocity;
    std::vector<float> m_SnapshotDesired;
    std::vector<Slice> m_Slices;
};
