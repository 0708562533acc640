/*
 * Holds the crowd's agents, obstacles, filters and target requests in arrays by slot, and turns
 * requested targets into corridors for agents to follow. Init comes first, then SetNavMesh, since
 * AddAgent needs a query. RequestMoveTarget and AdjustMoveTarget only note a request;
 * ProcessTargetRequests sends it to the path queue, runs the queue and brings finished paths into
 * the corridor through FinishWaitingRequest. SetAgentPath bypasses the queue with a ready path. A
 * changed mask or single layer cost marks a path stale instead of dropping it.
 */
#include "Runtime/Navigation/Crowd/CrowdManager.h"

#include "Runtime/Navigation/NavMesh/NavMeshAlloc.h"
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace
{
// Grows a plain array to n entries, keeping the old ones; the old block is freed only when the
// new one was had.
template <typename T>
bool GrowArray(T*& array, int oldCount, int n)
{
    // Entries from oldCount on are left for the caller to set. Old ones are copied as bytes, so T
    // must be a type that can be moved that way.
    T* grown = nmAllocArray<T>(std::size_t(n));
    if (grown == nullptr)
        return false;
    if (array != nullptr && oldCount > 0)
        std::memcpy(static_cast<void*>(grown), array, sizeof(T) * std::size_t(oldCount));
    nmFree(array);
    array = grown;
    return true;
}

template <typename T>
void FreeArray(T*& array)
{
    nmFree(array);
    array = nullptr;
}

// A polygon of a live tile, or a connection a link added while the game runs: paths through a link
// component name the second kind.
bool IsKnownPathRef(const nmTiledNavMesh& navMesh, nmNavPolyRef ref)
{
    if (navMesh.IsValidPolyRef(ref))
        return true;
    const nmDynamicOffMeshCon* connection = navMesh.GetDynamicOffMeshConnection(ref);
    return connection != nullptr && connection->firstLink != -1;
}

void DefaultFilterInto(nmLayerFilter& filter)
{
    for (float& cost : filter.m_LayerCost)
        cost = 1.0f;
    filter.m_WalkableMask = 0xFFFFFFFFu;
}
} // namespace

CrowdManager::CrowdManager()
{
    for (int i = 0; i < kAvoidanceTypes; ++i)
        m_AvoidanceSettings[i] = VelocitySamplingQuality(i);
}

CrowdManager::~CrowdManager()
{
    // Purge leaves the path queue alone because Init calls it too, so the queue is freed
    // separately here.
    Purge();
    m_PathQueue.Free();
}

bool CrowdManager::Init(int initialCapacity, int iterationsPerUpdate)
{
    // A second Init drops every agent and obstacle, so indices handed out before it no longer mean
    // anything.
    Purge();
    m_PathIterationsPerUpdate = iterationsPerUpdate;
    m_Sampler = new (std::nothrow) VelocitySampler();
    if (m_Sampler == nullptr)
        return false;
    for (int i = 0; i < kAvoidanceTypes; ++i)
        m_AvoidanceSettings[i] = VelocitySamplingQuality(i);
    // With a capacity of 0 both calls return at once and no grid is made until the first slot is
    // added.
    if (!GrowAgents(initialCapacity) || !GrowObstacles(initialCapacity))
        return false;
    // One buffer serves every request: FinishWaitingRequest uses it for one path at a time and
    // keeps nothing in it afterwards.
    m_PathResultBuffer = nmAllocArray<nmNavPolyRef>(kMaxPathPolygons);
    return m_PathResultBuffer != nullptr;
}

bool CrowdManager::SetNavMesh(const nmTiledNavMesh* navMesh, float radius)
{
    // The radius sizes every query box: an infinite one (ten times a huge walkable radius), one of
    // no number or one below zero would make every box useless.
    if (!(radius >= 0.0f) || !std::isfinite(radius))
        return false;
    m_NavMesh = navMesh;
    if (!m_PathQueue.Init(kMaxPathPolygons, 4096, navMesh))
        return false;
    // Queries are made for one nav mesh, so a new mesh needs new ones. The height provider given
    // to the old queries is not passed on here.
    DestroyPathQuery(m_Query);
    m_Query = CreatePathQuery(navMesh, 512);
    for (nmPathQuery*& query : m_JobQueries)
    {
        DestroyPathQuery(query);
        query = CreatePathQuery(navMesh, 0);
    }
    // Half sizes of the box for nearest polygon searches: a radius of 0.5 gives 1, 0.75 and 1.
    nmVset(m_QueryExtents, 2.0f * radius, 1.5f * radius, 2.0f * radius);
    if (m_Query == nullptr)
        return false;
    for (nmPathQuery* query : m_JobQueries)
        if (query == nullptr)
            return false;
    return true;
}

// Reaches just the queries that exist at this moment, so it has to be called again after
// SetNavMesh has replaced them.
void CrowdManager::SetHeightProvider(nmHeightProvider* provider)
{
    if (m_Query != nullptr)
        m_Query->SetHeightProvider(provider);
    for (nmPathQuery* query : m_JobQueries)
        if (query != nullptr)
            query->SetHeightProvider(provider);
    // The queue's query is its own; it is reached through its accessor only to set this.
    if (m_PathQueue.GetQuery() != nullptr)
        const_cast<nmPathQuery*>(m_PathQueue.GetQuery())->SetHeightProvider(provider);
}

void CrowdManager::SetAvoidanceSettings(int type, const VelocitySamplingParams& params)
{
    if (type >= 0 && type < kAvoidanceTypes)
        m_AvoidanceSettings[type] = params;
}

VelocitySamplingParams CrowdManager::GetAvoidanceSettings(int type) const
{
    // An unknown type gives default parameters, where the setter ignores it.
    return type >= 0 && type < kAvoidanceTypes ? m_AvoidanceSettings[type] : VelocitySamplingParams();
}

void CrowdManager::SetJobScheduler(JobScheduler* scheduler)
{
    m_Scheduler = scheduler;
    // Set for a null scheduler too, so that being given none differs from never being told.
    m_SchedulerSet = true;
}

void CrowdManager::FreeArrays()
{
    // Records were built with placement new, so each is destroyed by hand before its memory is
    // freed. The count is m_AgentCapacity, which must therefore still hold its old value here.
    for (int i = 0; i < m_AgentCapacity; ++i)
    {
        m_Agents[i]->~CrowdAgentRecord();
        nmFree(m_Agents[i]);
    }
    FreeArray(m_Agents);
    FreeArray(m_LinkTraversals);
    FreeArray(m_Filters);
    FreeArray(m_ActiveAgents);
    FreeArray(m_TargetRequests);
    FreeArray(m_ActiveObstacles);
    FreeArray(m_ObstacleInUse);
    FreeArray(m_Obstacles);
}

void CrowdManager::Purge()
{
    // Has to run before the capacities are set to 0 below, as it uses the agent capacity to find
    // the records.
    FreeArrays();
    AgentHashGrid::Destroy(m_Grid);
    m_Grid = nullptr;
    delete m_Sampler;
    m_Sampler = nullptr;
    DestroyPathQuery(m_Query);
    m_Query = nullptr;
    for (nmPathQuery*& query : m_JobQueries)
    {
        DestroyPathQuery(query);
        query = nullptr;
    }
    FreeArray(m_PathResultBuffer);
    // A free head equal to the capacity means that no slot is free, so 0 and 0 make the next
    // AddAgent grow.
    m_AgentCapacity = m_FreeAgentHead = 0;
    m_ObstacleCapacity = m_ObstacleCount = 0;
    m_ActiveAgentCount = m_ActiveObstacleCount = 0;
    m_TargetRequestCount = 0;
    m_OccupiedLinks.clear();
}

bool CrowdManager::RecreateGrid()
{
    AgentHashGrid::Destroy(m_Grid);
    // Room for four cells per member: 100 agents and 20 obstacles give 480 items. From 16384
    // members on, the limit of the 16-bit grid applies. The new grid starts empty.
    m_Grid = AgentHashGrid::Create(std::min(4 * (m_AgentCapacity + m_ObstacleCapacity), AgentHashGrid::kMaxCapacity));
    return m_Grid != nullptr;
}

// Free agent slots form a list through neighbourCount, which holds the next free index while a
// slot is unused. Growing from 4 to 8 gives slots 4 to 7 the values 5, 6, 7 and 8, where 8, the
// capacity, ends the list.
bool CrowdManager::GrowAgents(int n)
{
    const int old = m_AgentCapacity;
    if (n <= old)
        return true;
    // Each array keeps its new size when a later one fails; the capacity moves only at the end.
    if (!GrowArray(m_Agents, old, n) || !GrowArray(m_TargetRequests, old, n) || !GrowArray(m_Filters, old, n) ||
        !GrowArray(m_LinkTraversals, old, n) || !GrowArray(m_ActiveAgents, old, n))
        return false;
    for (int i = old; i < n; ++i)
    {
        // Each record has its own block and the array holds pointers, so a reference to an agent
        // stays good when the array grows.
        void* memory = nmAlloc(sizeof(CrowdAgentRecord));
        if (memory == nullptr)
        {
            // Slots made so far stay usable as free slots.
            for (int j = old; j < i; ++j)
                m_Agents[j]->neighbourCount = j + 1 < i ? j + 1 : i;
            // If slot 6 fails while growing from 4, slots 4 and 5 hold 5 and 6, and the capacity
            // becomes 6. This call still reports failure, but a later AddAgent can use both.
            m_FreeAgentHead = old;
            m_AgentCapacity = i;
            return false;
        }
        m_Agents[i] = new (memory) CrowdAgentRecord();
        DefaultFilterInto(m_Filters[i]);
        std::memset(&m_LinkTraversals[i], 0, sizeof(LinkTraversal));
        m_Agents[i]->neighbourCount = i + 1;
    }
    // Replacing the head loses nothing, because growth happens only when no slot is free: at Init
    // or from AddAgent with the list used up.
    m_FreeAgentHead = old;
    m_AgentCapacity = n;
    return RecreateGrid();
}

bool CrowdManager::GrowObstacles(int n)
{
    const int old = m_ObstacleCapacity;
    if (n <= old)
        return true;
    if (!GrowArray(m_ObstacleInUse, old, n) || !GrowArray(m_Obstacles, old, n) ||
        !GrowArray(m_ActiveObstacles, old, n))
        return false;
    // A zero mark means a free slot. The length is in bytes, so the marks must stay one byte each.
    std::memset(m_ObstacleInUse + old, 0, std::size_t(n - old));
    std::memset(static_cast<void*>(m_Obstacles + old), 0, sizeof(CrowdObstacle) * std::size_t(n - old));
    m_ObstacleCapacity = n;
    return RecreateGrid();
}

bool CrowdManager::AddAgent(const float* position, const CrowdAgentSettings& settings, int& index)
{
    index = -1;
    // Capacity doubles, from 0 to 1 to 2 to 4, so adding many agents copies the arrays only a few
    // times.
    if (m_FreeAgentHead == m_AgentCapacity && !GrowAgents(std::max(1, 2 * m_AgentCapacity)))
        return false;
    if (m_FreeAgentHead == m_AgentCapacity || m_Query == nullptr || !nmIsFinite3(position))
        return false;
    const int slot = m_FreeAgentHead;
    CrowdAgentRecord& agent = *m_Agents[slot];

    nmLayerFilter filter;
    // The slot's own filter is not set up yet, so the search uses a local one with the agent's
    // mask and a cost of 1 for every layer.
    DefaultFilterInto(filter);
    filter.m_WalkableMask = settings.walkableMask;
    nmNavPolyRef ref = 0;
    float nearest[3];
    m_Query->FindNearestPoly(position, m_QueryExtents, &filter, &ref, nearest);
    // Up to here the slot has not left the free list, so a position with no polygon in reach, or a
    // corridor that cannot be made, needs no undoing.
    if (ref == 0 || !agent.corridor.Init(m_NavMesh, kMaxPathPolygons))
        return false;

    // Read before neighbourCount is reset below, since until then it holds the next free slot.
    m_FreeAgentHead = agent.neighbourCount;
    index = slot;
    agent.corridor.Reset(ref, nearest);
    agent.walls.Reset();
    UpdateAgentSettings(slot, settings);
    agent.neighbourCount = 0;
    agent.cornerCount = 0;
    nmVset(agent.displacement, 0, 0, 0);
    nmVset(agent.frameVelocity, 0, 0, 0);
    nmVset(agent.desiredVelocity, 0, 0, 0);
    nmVset(agent.velocity, 0, 0, 0);
    nmVset(agent.newVelocity, 0, 0, 0);
    nmVcopy(agent.position, nearest);
    agent.requestPending = 0;
    agent.state = AgentState::Idle;
    agent.active = 1;
    agent.stopped = 0;
    agent.braking = 0;
    agent.topologyTimer = 0.0f;
    agent.desiredSpeed = 0.0f;
    // Below zero means not known; GetRemainingDistance then measures it.
    agent.remainingDistance = -1.0f;
    return true;
}

void CrowdManager::RemoveAgent(int& index)
{
    // An index that is out of range or already removed does no harm beyond being set to -1, so
    // removing twice is allowed.
    if (index < 0 || index >= m_AgentCapacity || !m_Agents[index]->active)
    {
        index = -1;
        return;
    }
    // Frees the link the agent may be on; otherwise it would stay in the occupied list with no
    // agent to release it.
    CompleteOffMeshLink(index);
    CrowdAgentRecord& agent = *m_Agents[index];
    agent.active = 0;
    agent.corridor.Free();
    // The slot becomes the new head, so the last one removed is the first used again. A target
    // request still open is dropped by the next ProcessTargetRequests if the slot is inactive
    // then.
    agent.neighbourCount = m_FreeAgentHead;
    m_FreeAgentHead = index;
    index = -1;
}

void CrowdManager::UpdateAgentSettings(int index, const CrowdAgentSettings& settings)
{
    CrowdAgentRecord& agent = *m_Agents[index];
    agent.settings = settings;
    // Types past the end use the last one, which keeps later lookups inside the settings array.
    if (agent.settings.avoidanceType >= kAvoidanceTypes)
        agent.settings.avoidanceType = kAvoidanceTypes - 1;
    // Other settings do not decide where the agent may walk, so only a new mask makes the path
    // stale.
    if (m_Filters[index].m_WalkableMask != settings.walkableMask)
    {
        m_Filters[index].m_WalkableMask = settings.walkableMask;
        InvalidatePath(index);
    }
}

// Ends a link crossing at once: the link is free again and the agent stands at its far end,
// walking. Does nothing for an agent on no link, shown by a linkRef of 0.
void CrowdManager::CompleteOffMeshLink(int index)
{
    LinkTraversal& traversal = m_LinkTraversals[index];
    if (traversal.linkRef == 0)
        return;
    const auto it = std::find(m_OccupiedLinks.begin(), m_OccupiedLinks.end(), traversal.linkRef);
    if (it != m_OccupiedLinks.end())
    {
        *it = m_OccupiedLinks.back();
        // The last entry has taken the freed place; the order of the list carries no meaning.
        m_OccupiedLinks.pop_back();
    }
    traversal.linkRef = 0;
    CrowdAgentRecord& agent = *m_Agents[index];
    agent.state = AgentState::Walking;
    nmVcopy(agent.position, traversal.linkEnd);
}

// The path is marked, not removed, so the agent still has a corridor to follow. A corridor of one
// polygon with no corners that is not partial has no route to go stale.
void CrowdManager::InvalidatePath(int index)
{
    CrowdAgentRecord& agent = *m_Agents[index];
    if (agent.cornerCount > 0 || agent.corridor.GetCount() > 1 || agent.corridor.IsPartial())
        agent.corridor.SetStale(true);
    if (!agent.requestPending)
        return;
    // A search already queued needs marking as well. Without a handle nothing has been queued, and
    // the request will use the filter as it is when it is sent.
    const int request = FindTargetRequest(index);
    if (request >= 0 && m_TargetRequests[request].pathHandle != 0)
        m_PathQueue.InvalidateResult(m_TargetRequests[request].pathHandle);
}

bool CrowdManager::AddObstacle(int& index)
{
    int slot = -1;
    if (m_ObstacleCount >= m_ObstacleCapacity)
    {
        const int old = m_ObstacleCapacity;
        if (!GrowObstacles(std::max(1, 2 * m_ObstacleCapacity)))
        {
            index = -1;
            return false;
        }
        // All old slots were taken, so the first new one is free: growing from 8 to 16 gives slot
        // 8.
        slot = old;
    }
    else
    {
        // The count is below the capacity, so this search is sure to find a slot.
        for (int i = 0; i < m_ObstacleCapacity && slot < 0; ++i)
            if (m_ObstacleInUse[i] == 0)
                slot = i;
    }
    m_ObstacleInUse[slot] = 1;
    std::memset(&m_Obstacles[slot], 0, sizeof(CrowdObstacle));
    ++m_ObstacleCount;
    index = slot;
    return true;
}

void CrowdManager::RemoveObstacle(int& index)
{
    if (index >= 0 && index < m_ObstacleCapacity && m_ObstacleInUse[index])
    {
        m_ObstacleInUse[index] = 0;
        --m_ObstacleCount;
    }
    index = -1;
}

// This and the next two setters do not check the index; it must be one that AddObstacle gave and
// that has not been removed.
void CrowdManager::SetObstaclePosition(int index, const float* position)
{
    nmVcopy(m_Obstacles[index].position, position);
}

void CrowdManager::SetObstacleVelocity(int index, const float* velocity)
{
    nmVcopy(m_Obstacles[index].velocity, velocity);
}

void CrowdManager::SetObstacleShape(int index, float radius, float height)
{
    m_Obstacles[index].radius = radius;
    m_Obstacles[index].height = height;
}

// ---- Targets, paths and movement ----

int CrowdManager::FindTargetRequest(int index) const
{
    // An agent has at most one request, because NewTargetRequest returns the one it finds, so the
    // first match is the only one.
    for (int i = 0; i < m_TargetRequestCount; ++i)
        if (m_TargetRequests[i].agent == index)
            return i;
    return -1;
}

TargetRequest* CrowdManager::NewTargetRequest(int index)
{
    const int found = FindTargetRequest(index);
    if (found >= 0)
        return &m_TargetRequests[found];
    if (m_TargetRequestCount >= m_AgentCapacity)
        return nullptr;
    // The pointer returned is good only until AddAgent grows the array or ProcessTargetRequests
    // closes its gaps.
    TargetRequest& request = m_TargetRequests[m_TargetRequestCount++];
    std::memset(&request, 0, sizeof(TargetRequest));
    request.agent = index;
    return &request;
}

bool CrowdManager::RequestMoveTarget(int index, nmNavPolyRef targetRef, const float* targetPosition)
{
    if (!nmIsFinite3(targetPosition))
        return false;
    TargetRequest* request = NewTargetRequest(index);
    if (request == nullptr)
        return false;
    request->targetRef = targetRef;
    nmVcopy(request->targetPosition, targetPosition);
    // A search still running for an earlier target is forgotten here: with no handle its result is
    // never fetched.
    request->pathHandle = 0;
    request->state = TargetRequestState::NeedsPath;
    // The target's own polygon starts the list; polygons the target crosses in later adjustments
    // are merged into it.
    request->adjustedPath[0] = targetRef;
    request->adjustedPathCount = 1;
    CrowdAgentRecord& agent = *m_Agents[index];
    // An agent on a link finishes the crossing first; walking now would cut it short.
    if (agent.state != AgentState::OnLink)
        agent.state = AgentState::Walking;
    agent.requestPending = 1;
    return true;
}

bool CrowdManager::AdjustMoveTarget(int index, nmNavPolyRef targetRef, const float* targetPosition)
{
    if (!nmIsFinite3(targetPosition))
        return false;
    // Looked up before NewTargetRequest, which would create the entry and hide whether there was
    // one.
    const bool existing = FindTargetRequest(index) >= 0;
    TargetRequest* request = NewTargetRequest(index);
    if (request == nullptr)
        return false;
    // With no search to correct, the adjustment just moves the end of the corridor the agent
    // already has.
    if (!existing)
        request->state = TargetRequestState::AdjustOnly;
    // Only noted here. A second adjustment before the next ProcessTargetRequests replaces the
    // first.
    request->adjustRef = targetRef;
    nmVcopy(request->adjustPosition, targetPosition);
    CrowdAgentRecord& agent = *m_Agents[index];
    if (agent.state != AgentState::OnLink)
        agent.state = AgentState::Walking;
    agent.requestPending = 1;
    return true;
}

// Works in two passes with the queue's update between them: the first applies adjustments and
// queues searches, the second collects results and removes finished requests. A search that ends
// within this update's iterations is therefore taken up in the same call.
void CrowdManager::ProcessTargetRequests()
{
    for (int i = 0; i < m_TargetRequestCount; ++i)
    {
        TargetRequest& request = m_TargetRequests[i];
        CrowdAgentRecord& agent = *m_Agents[request.agent];
        // ResetMoveTarget cancels a request by clearing requestPending; this is where such a
        // request is dropped.
        if (!agent.active || !agent.requestPending)
        {
            request.state = TargetRequestState::Failed;
            continue;
        }
        nmLayerFilter& filter = m_Filters[request.agent];
        if (request.adjustRef != 0)
        {
            if (request.state == TargetRequestState::AdjustOnly)
            {
                agent.corridor.MoveTarget(request.adjustPosition, m_Query, &filter);
                request.state = TargetRequestState::Done;
                continue;
            }
            float reached[3];
            nmNavPolyRef visited[PolygonCorridor::kMaxVisited];
            int visitedCount = 0;
            // The target slides over the surface while its search may be running. The polygons it
            // crosses go into adjustedPath, so that FinishWaitingRequest can merge them into a
            // path found for the old target. If the slide fails, the target stays put and the
            // adjustment is discarded.
            const nmNavStatus status = m_Query->MoveAlongSurface(
                request.adjustedPath[request.adjustedPathCount - 1], request.targetPosition, request.adjustPosition,
                &filter, reached, visited, &visitedCount, PolygonCorridor::kMaxVisited);
            if (nmStatusSucceeded(status))
            {
                request.adjustedPathCount = PolygonCorridor::MergeEndMoved(
                    request.adjustedPath, request.adjustedPathCount, TargetRequest::kMaxAdjustedPath, visited,
                    visitedCount);
                nmVcopy(request.targetPosition, reached);
            }
            request.adjustRef = 0;
            nmVset(request.adjustPosition, 0, 0, 0);
        }
        if (request.state == TargetRequestState::NeedsPath)
        {
            const std::uint32_t handle =
                m_PathQueue.Request(agent.corridor.GetFirstPolygon(), request.targetRef, agent.corridor.GetPosition(),
                                    request.targetPosition, filter);
            // A handle of 0 means the queue did not take the search; the request stays at
            // NeedsPath and is tried again next update.
            if (handle != 0)
            {
                request.pathHandle = handle;
                // Cuts the corridor to the polygon the search starts from. FinishWaitingRequest
                // relies on this polygon still being the corridor's last one when the path
                // arrives.
                const nmNavPolyRef first = agent.corridor.GetFirstPolygon();
                agent.corridor.SetCorridor(agent.corridor.GetPosition(), &first, 1, false, m_Query);
                request.state = TargetRequestState::WaitingForPath;
            }
        }
    }

    // The iterations are one budget for all searches, not one for each agent.
    m_PathQueue.Update(m_PathIterationsPerUpdate);

    int kept = 0;
    for (int i = 0; i < m_TargetRequestCount; ++i)
    {
        TargetRequest& request = m_TargetRequests[i];
        if (request.state == TargetRequestState::WaitingForPath)
            FinishWaitingRequest(request);
        if (request.state == TargetRequestState::Done || request.state == TargetRequestState::Failed)
        {
            m_Agents[request.agent]->requestPending = 0;
            continue;
        }
        // Moves open requests down over finished ones and keeps their order, so older requests are
        // handled first.
        if (kept != i)
            m_TargetRequests[kept] = request;
        ++kept;
    }
    m_TargetRequestCount = kept;
}

void CrowdManager::FinishWaitingRequest(TargetRequest& request)
{
    CrowdAgentRecord& agent = *m_Agents[request.agent];
    PolygonCorridor& corridor = agent.corridor;
    const nmNavStatus status = m_PathQueue.GetStatus(request.pathHandle);
    if (nmStatusFailed(status))
    {
        request.pathHandle = 0;
        corridor.SetValid(false);
        request.state = TargetRequestState::Failed;
        return;
    }
    // Still searching: the request keeps its state and is looked at again next update.
    if (!nmStatusSucceeded(status))
        return;

    nmNavPolyRef* result = m_PathResultBuffer;
    int count = 0;
    std::uint32_t revision = 0;
    const nmNavStatus fetched =
        m_PathQueue.GetResult(request.pathHandle, result, &count, &revision, kMaxPathPolygons);
    request.pathHandle = 0;
    bool usable = !nmStatusFailed(fetched) && count > 0;
    // One entry means that the target never left its polygon, so there is nothing to merge.
    if (usable && request.adjustedPathCount > 1)
        count = PolygonCorridor::MergeEndMoved(result, count, kMaxPathPolygons, request.adjustedPath,
                                               request.adjustedPathCount);
    // The path must begin where the held corridor ends. It does not if the corridor was replaced
    // while the search ran, for instance by SetAgentPath.
    if (!usable || corridor.GetLastPolygon() != result[0])
    {
        request.state = TargetRequestState::Failed;
        return;
    }
    // The agent walked on while the search ran: what it has crossed since comes first.
    const int held = corridor.GetCount() - 1;
    // With a corridor of Q, P and a result of P, R, S, one polygon is put in front and the path
    // becomes Q, P, R, S. If the whole is too long, the far end is cut. The first move overlaps
    // itself, hence memmove.
    if (held > 0)
    {
        const int keep = std::min(count, kMaxPathPolygons - held);
        std::memmove(result + held, result, sizeof(nmNavPolyRef) * std::size_t(keep));
        std::memcpy(result, corridor.GetPolygons(), sizeof(nmNavPolyRef) * std::size_t(held));
        count = held + keep;
    }
    float target[3];
    nmVcopy(target, request.targetPosition);
    // A path that stops short of the target's polygon, being partial or cut, ends at the point of
    // its last polygon closest to the target.
    if (result[count - 1] != request.targetRef &&
        !nmStatusSucceeded(m_Query->ClosestPointOnPoly(result[count - 1], request.targetPosition, target)))
    {
        request.state = TargetRequestState::Failed;
        return;
    }
    corridor.SetCorridor(target, result, count, nmStatusDetail(status, kNavPartialResult), m_Query);
    // Stored after the corridor took the path, so a search invalidated mid-way stays stale.
    corridor.SetStale(revision == 0 || revision != m_NavMesh->GetRevision());
    request.state = TargetRequestState::Done;
}

void CrowdManager::ResetCorridorHere(int index)
{
    CrowdAgentRecord& agent = *m_Agents[index];
    // Leaves one polygon under the agent, marked as no valid path.
    agent.corridor.Reset(agent.corridor.GetFirstPolygon(), agent.position);
    agent.corridor.SetValid(false);
    agent.state = AgentState::Idle;
}

// False means the input was refused and the agent is untouched, as all checks come before the
// first change. True also covers an empty path and one the agent cannot use from where it is; both
// leave it idle on a single polygon.
bool CrowdManager::SetAgentPath(int index, const float* source, const float* target, const nmNavPolyRef* polygons,
                                int count, bool partial, std::uint32_t revision)
{
    // A path from scripts may be old or forged: nothing of it reaches the corridor unchecked.
    if (count < 0 || (count > 0 && polygons == nullptr) || !nmIsFinite3(source) || !nmIsFinite3(target))
        return false;
    if (count > 0)
    {
        // Polygon refs are trusted only for the mesh revision they were made with; 0 is never
        // accepted.
        if (revision == 0 || revision != m_NavMesh->GetRevision())
            return false;
        for (int i = 0; i < count; ++i)
            if (!IsKnownPathRef(*m_NavMesh, polygons[i]))
                return false;
    }
    count = std::min(count, kMaxPathPolygons);

    // May move the agent to the link's end, so it has to come before its position is used below.
    CompleteOffMeshLink(index);
    CrowdAgentRecord& agent = *m_Agents[index];
    agent.cornerCount = 0;
    agent.remainingDistance = -1.0f;
    const nmNavPolyRef first = agent.corridor.GetFirstPolygon();
    if (count == 0)
    {
        ResetCorridorHere(index);
        return true;
    }
    // The agent may already be partway along: on C, a path of A, B, C, D is kept as C, D.
    const nmNavPolyRef* found = std::find(polygons, polygons + count, first);
    if (found != polygons + count)
    {
        for (const nmNavPolyRef* p = found; p != polygons + count; ++p)
        {
            // Only the part still ahead has to pass the agent's filter.
            if (!m_Query->PassFilter(*p, &m_Filters[index]))
            {
                ResetCorridorHere(index);
                return true;
            }
        }
        // The corridor keeps its position; the polygons behind the agent are dropped.
        agent.corridor.SetCorridor(target, found, int(polygons + count - found), partial, m_Query);
    }
    else
    {
        agent.corridor.Reset(polygons[0], source);
        agent.corridor.SetCorridor(target, polygons, count, partial, m_Query);
        // The agent is on none of the path's polygons, so the corridor is laid from the path's own
        // start and then moved to where the agent is. Ending in another polygon than the agent's
        // shows that the two do not connect, and the old place is restored.
        agent.corridor.MovePosition(agent.position, m_Query, &m_Filters[index]);
        if (agent.corridor.GetFirstPolygon() != first)
        {
            agent.corridor.Reset(first, agent.position);
            agent.corridor.SetValid(false);
            agent.state = AgentState::Idle;
            return true;
        }
    }
    FindAgentCorners(agent, m_Query, CrowdAgentRecord::kMaxCorners);
    agent.state = AgentState::Walking;
    return true;
}

void CrowdManager::ResetMoveTarget(int index)
{
    CompleteOffMeshLink(index);
    CrowdAgentRecord& agent = *m_Agents[index];
    agent.cornerCount = 0;
    // Also cancels an open request, which the next ProcessTargetRequests removes.
    agent.requestPending = 0;
    agent.corridor.Reset(agent.corridor.GetFirstPolygon(), agent.position);
    agent.remainingDistance = -1.0f;
    agent.state = AgentState::Idle;
    nmVset(agent.desiredVelocity, 0, 0, 0);
}

// Points and velocities that are not numbers are ignored: one would spread through every
// neighbour's avoidance and collision pushes.
void CrowdManager::WarpAgent(int index, const float* position)
{
    if (!nmIsFinite3(position))
        return;
    CrowdAgentRecord& agent = *m_Agents[index];
    nmVcopy(agent.position, position);
    agent.remainingDistance = -1.0f;
    // An agent with somewhere to go keeps its corridor and takes just the position; only an idle
    // one has its corridor moved as well.
    if (agent.state != AgentState::Idle)
        return;
    agent.corridor.MovePosition(position, m_Query, &m_Filters[index]);
    // Moving can leave several polygons behind, so the corridor is cut to the one reached, and the
    // agent takes the corridor's position, which may differ from the one asked for.
    agent.corridor.Reset(agent.corridor.GetFirstPolygon(), agent.corridor.GetPosition());
    nmVcopy(agent.position, agent.corridor.GetPosition());
    agent.cornerCount = 0;
}

void CrowdManager::MoveAgent(int index, const float* position)
{
    if (!nmIsFinite3(position))
        return;
    CrowdAgentRecord& agent = *m_Agents[index];
    // The corridor decides how far the move gets, so the agent's position is read back from it and
    // not taken from the argument.
    agent.corridor.MovePosition(position, m_Query, &m_Filters[index]);
    nmVcopy(agent.position, agent.corridor.GetPosition());
    agent.remainingDistance = -1.0f;
}

void CrowdManager::SetAgentVelocity(int index, const float* velocity)
{
    if (!nmIsFinite3(velocity))
        return;
    nmVcopy(m_Agents[index]->velocity, velocity);
}

bool CrowdManager::IsLinkOccupied(nmNavPolyRef linkRef) const
{
    return std::find(m_OccupiedLinks.begin(), m_OccupiedLinks.end(), linkRef) != m_OccupiedLinks.end();
}

void CrowdManager::AddOccupiedLink(nmNavPolyRef linkRef)
{
    // Each link is listed once, with no more entries than there are agent slots; beyond that the
    // call does nothing.
    if (!IsLinkOccupied(linkRef) && int(m_OccupiedLinks.size()) < m_AgentCapacity)
        m_OccupiedLinks.push_back(linkRef);
}

// Puts the agent on the polygon nearest to its corridor's position and makes a short provisional
// corridor towards its old first corner, so that it can keep going until a new path comes. With no
// polygon in reach it goes idle with an invalid corridor, and the result is false.
bool CrowdManager::ReplaceAgentOnNavMesh(int index)
{
    CrowdAgentRecord& agent = *m_Agents[index];
    nmNavPolyRef ref = 0;
    float nearest[3];
    m_Query->FindNearestPoly(agent.corridor.GetPosition(), m_QueryExtents, &m_Filters[index], &ref, nearest);
    if (ref == 0)
    {
        ResetMoveTarget(index);
        agent.corridor.SetValid(false);
        agent.cornerCount = 0;
        return false;
    }
    nmVcopy(agent.position, nearest);
    agent.corridor.Reset(ref, nearest);
    // Stale and partial: this is no real route to the target, just a place to start from.
    agent.corridor.SetStale(true);
    agent.corridor.SetPartial(true);
    if (agent.cornerCount == 0)
        return true;

    float t = 0.0f, hit[3], normal[3];
    nmNavPolyRef visited[PolygonCorridor::kMaxRayPolygons];
    int visitedCount = 0;
    m_Query->Raycast(ref, nearest, agent.cornerPoints, &m_Filters[index], &t, hit, normal, visited, &visitedCount,
                     PolygonCorridor::kMaxRayPolygons);
    // The ray crossed no polygon, so the only corner becomes the spot where the agent stands.
    if (visitedCount == 0)
    {
        nmVcopy(agent.cornerPoints, nearest);
        agent.cornerPolys[0] = ref;
    }
    else
    {
        float point[3];
        float delta[3];
        nmVsub(delta, agent.cornerPoints, nearest);
        // t is the share of the way to the corner: 0.25 with the corner 8 away gives a point 2
        // away. The cap at 1 keeps the point from passing the corner.
        nmVmad(point, nearest, delta, std::min(t, 1.0f));
        agent.corridor.SetCorridor(point, visited, visitedCount, true, m_Query);
        agent.corridor.SetStale(true);
        nmVcopy(agent.cornerPoints, point);
        agent.cornerPolys[0] = visited[visitedCount - 1];
    }
    // Flagged as the end of the path, without which MeasureRemaining would report infinity.
    agent.cornerFlags[0] = kNavStraightPathEnd;
    agent.cornerCount = 1;
    return true;
}

const float* CrowdManager::GetSteeringTarget(int index) const
{
    const CrowdAgentRecord& agent = *m_Agents[index];
    // The result points into the agent's record and changes when its corners or corridor do.
    return agent.cornerCount > 0 ? agent.cornerPoints : agent.corridor.GetTarget();
}

void CrowdManager::FindAgentCorners(CrowdAgentRecord& agent, nmPathQuery* query, int maxCorners) const
{
    int count = 0;
    agent.corridor.FindCorners(agent.cornerPoints, agent.cornerFlags, agent.cornerPolys, &count, maxCorners, query);
    agent.cornerCount = count;
}

// Adds up the way over the known corners: 3 to the first and 4 on to the second gives 7. It is
// infinite when the last corner is not the path's end, or when there are no corners and the
// corridor has more than one polygon, since the rest is not known.
float CrowdManager::MeasureRemaining(const CrowdAgentRecord& agent) const
{
    const float infinity = std::numeric_limits<float>::infinity();
    if (agent.cornerCount == 0)
        return agent.corridor.GetCount() == 1 ? nmVdist(agent.position, agent.corridor.GetTarget()) : infinity;
    if ((agent.cornerFlags[agent.cornerCount - 1] & kNavStraightPathEnd) == 0)
        return infinity;
    float distance = nmVdist(agent.position, agent.cornerPoints);
    for (int i = 1; i < agent.cornerCount; ++i)
        distance += nmVdist(&agent.cornerPoints[(i - 1) * 3], &agent.cornerPoints[i * 3]);
    return distance;
}

float CrowdManager::GetRemainingDistance(int index)
{
    CrowdAgentRecord& agent = *m_Agents[index];
    if (agent.remainingDistance >= 0.0f)
        return agent.remainingDistance;
    if (agent.state == AgentState::OnLink)
        return std::numeric_limits<float>::infinity();
    // Finds the corners anew, so asking also changes the agent's steering corners. The distance is
    // not stored, so the next call measures again.
    FindAgentCorners(agent, m_Query, CrowdAgentRecord::kMaxCorners);
    return MeasureRemaining(agent);
}

void CrowdManager::SetAgentLayerCost(int index, unsigned layer, float cost)
{
    // Setting the same cost again must not make a good path stale.
    if (m_Filters[index].GetLayerCost(layer) == cost)
        return;
    m_Filters[index].SetLayerCost(layer, cost);
    InvalidatePath(index);
}

void CrowdManager::SetLayerCostForAllAgents(unsigned layer, float cost)
{
    // Covers free slots too, so an agent added to one later starts with this cost.
    for (int i = 0; i < m_AgentCapacity; ++i)
        SetAgentLayerCost(i, layer, cost);
}

void CrowdManager::SetAgentLayerCosts(int index, const float* costs, int n)
{
    // Unlike SetAgentLayerCost, this does not mark the current path stale. Layers from n on keep
    // their costs, and entries past 32 are ignored.
    for (int i = 0; i < std::min(n, 32); ++i)
        m_Filters[index].m_LayerCost[i] = costs[i];
}

bool CrowdManager::IsPathStale(int index) const
{
    return m_Agents[index]->corridor.IsStale();
}
