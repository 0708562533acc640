/*
 * Advances a crowd by one time step: agents look around, steer, pick a velocity, move, get pushed
 * apart and are put back on the navigation mesh. Update lists the active agents and obstacles,
 * builds the grid and then runs the steps in a fixed order, since each reads what earlier ones
 * left in the agent records. Neighbour lists found at the start feed separation, velocity sampling
 * and collisions. The corners that StepFinish computes at the end steer the agent in the next
 * call. Agents on a link skip steering and collisions and are moved by AnimateLinkTraversals
 * instead.
 */
#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Navigation/Crowd/CrowdManager.h"
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The per-frame crowd step. Steps that touch one agent at a time run as one job per slice of
// the active agents; steps that touch pairs (link occupation, collision pushes, link animation)
// run on the calling thread. A slice reads other agents only from the snapshot taken before its
// step, so the result is the same whatever the number of slices and workers.

namespace
{
// Size of the id buffer on the stack in FindNeighbours; a query returns no more hits than this.
constexpr int kMaxGridQuery = 64;
// Seconds ahead that a contact still counts. The grid boxes in BuildGrid and FindNeighbours reach
// 2.0f * velocity ahead as a literal, so a longer horizon needs wider boxes as well.
constexpr float kNeighbourHorizon = 2.0f;
constexpr float kTopologyInterval = 0.5f;
// In agent radii: with radius 0.5 an agent triggers a link within 1.125 of its start. It also
// bounds the approach part of the link animation.
constexpr float kLinkTriggerRadius = 2.25f;
// In agent radii, measured between centres.
constexpr float kSeparationDistance = 2.5f;
constexpr float kSeparationWeight = 0.7f;
constexpr int kCollisionIterations = 4;
// Part of an overlap removed per iteration. Two agents of equal priority that overlap by 1.0 and
// touch no one else keep 0.3 after one iteration and about 0.008 after four.
constexpr float kCollisionFactor = 0.7f;
constexpr float kCoincident = 0.0001f;
constexpr float kCoincidentPush = 0.01f;
constexpr float kCornerEpsilon = 0.01f;
// Stands in for an obstacle's priority in PriorityWeight, so an agent of lower priority takes the
// whole push itself.
constexpr std::int32_t kObstaclePriority = 255;

// Callers pass the same array as dest and v to scale in place.
void nmVscale(float* dest, const float* v, float s)
{
    nmVset(dest, v[0] * s, v[1] * s, v[2] * s);
}

float Dist2D(const float* a, const float* b)
{
    return std::sqrt(nmVdist2DSqr(a, b));
}

// Horizontal unit vector from a to b, zero when they share x and z.
void HorizontalDirection(float* out, const float* from, const float* to)
{
    // The height difference is dropped, so slopes do not shorten the horizontal direction.
    nmVset(out, to[0] - from[0], 0.0f, to[2] - from[2]);
    const float length = std::sqrt(out[0] * out[0] + out[2] * out[2]);
    if (length > 0.0f)
    {
        out[0] /= length;
        out[2] /= length;
    }
}

// Moves a towards b by at most s (3D).
void Approach(float* a, const float* b, float s)
{
    float delta[3];
    nmVsub(delta, b, a);
    const float length = std::sqrt(nmVlenSqr(delta));
    // Taking the equal case here also covers a zero length, which the other branch would divide
    // by. With length 5 and s 2 the other branch moves a by 2/5 of delta.
    if (length <= s)
        nmVcopy(a, b);
    else
        nmVmad(a, a, delta, s / length);
}
} // namespace

// Share of a mutual correction that this agent takes. For priorities 10 and 20 the agent with 10
// gets 1 and the agent with 20 gets 0; equal priorities split it in half. The larger number
// therefore holds its course.
float CrowdManager::PriorityWeight(const CrowdAgentRecord& agent, int otherPriority) const
{
    if (otherPriority == agent.settings.priority)
        return 0.5f;
    return otherPriority > agent.settings.priority ? 1.0f : 0.0f;
}

// Returns the number of agents stepped, or 0 when nothing ran. The calls below depend on their
// order: the grid must exist before neighbours are searched, and the neighbour lists must exist
// before steering and collisions use them.
int CrowdManager::Update(float dt, CrowdUpdateOptions* options)
{
    // A step of no time, back in time or of no number moves nothing.
    if (!(dt > 0.0f) || !std::isfinite(dt))
        return 0;
    m_Dt = dt;
    // Two kinds of index are in use from here on: the slot, which indexes m_Agents, m_Filters and
    // the snapshots, and the position in m_ActiveAgents, which serves as the grid id. Mixing them
    // up reads another agent's data.
    m_ActiveAgentCount = 0;
    for (int i = 0; i < m_AgentCapacity; ++i)
        if (m_Agents[i]->active)
            m_ActiveAgents[m_ActiveAgentCount++] = i;
    if (m_ActiveAgentCount == 0)
        return 0;
    m_ActiveObstacleCount = 0;
    for (int i = 0; i < m_ObstacleCapacity; ++i)
        if (m_ObstacleInUse[i])
            m_ActiveObstacles[m_ActiveObstacleCount++] = i;

    // Rebuilt from the traversals of active agents, so a link held by an agent that is no longer
    // active becomes free here. The check keeps a link from being listed twice.
    m_OccupiedLinks.clear();
    m_OccupiedLinks.reserve(std::size_t(m_ActiveAgentCount));
    for (int i = 0; i < m_ActiveAgentCount; ++i)
    {
        const nmNavPolyRef link = m_LinkTraversals[m_ActiveAgents[i]].linkRef;
        if (link != 0 && !IsLinkOccupied(link))
            m_OccupiedLinks.push_back(link);
    }

    // Null unless the caller asked for phase reports, so the tests below need just the pointer.
    CrowdUpdateOptions* phases = options != nullptr && options->reportPhases ? options : nullptr;
    if (phases != nullptr)
        phases->BeginPhase(CrowdUpdateOptions::kTargetsAndTopology);
    ProcessTargetRequests();
    UpdateTopology(dt);
    if (phases != nullptr)
    {
        phases->EndPhase(CrowdUpdateOptions::kTargetsAndTopology);
        phases->BeginPhase(CrowdUpdateOptions::kGrid);
    }
    BuildGrid();
    if (phases != nullptr)
        phases->EndPhase(CrowdUpdateOptions::kGrid);

    // A scheduler that was set explicitly wins over the global one even when it is null; null then
    // means running on the calling thread.
    JobScheduler* scheduler = m_SchedulerSet ? m_Scheduler : GetJobScheduler();
    const int workers = scheduler != nullptr ? scheduler->GetWorkerCount() : 0;
    int sliceCount = 1;
    // Fewer agents than kAgentsPerSlice give one slice. The upper bound grows with the threads: 3
    // workers plus the caller allow up to 16 slices, if kMaxSlices permits.
    if (workers > 0)
        sliceCount = std::clamp(m_ActiveAgentCount / kAgentsPerSlice, 1, std::min(4 * (workers + 1), kMaxSlices));
    // Jobs get pointers into this vector, so it must not be resized while a group is running.
    m_Slices.resize(std::size_t(sliceCount));
    int first = 0;
    for (int k = 0; k < sliceCount; ++k)
    {
        // Dividing what is left by the slices left spreads the remainder: 10 agents in 3 slices
        // give 3, 3 and 4, and the last slice ends exactly at the count.
        const int count = (m_ActiveAgentCount - first) / (sliceCount - k);
        m_Slices[std::size_t(k)] = {this, nullptr, k, first, count};
        first += count;
    }
    m_ActiveScheduler = scheduler;

    // Uses the corners left by the previous call's StepFinish. It must come before TriggerLinks,
    // which clears the neighbours and corners of agents that enter a link.
    RunSlices(&CrowdManager::StepNeighboursAndCorners);
    TriggerLinks();
    // Steering may snap an agent's position to its target while other slices run, so separation
    // reads positions from this copy.
    TakeSnapshot();
    RunSlices(&CrowdManager::StepSteering);
    // Taken again because steering has changed desired velocities and possibly positions and
    // velocities, which the velocity sampling reads for neighbours.
    TakeSnapshot();
    RunSlices(&CrowdManager::StepVelocity);
    ResolveCollisions();
    AnimateLinkTraversals();
    RunSlices(&CrowdManager::StepFinish);
    return m_ActiveAgentCount;
}

// Job entry point; data is the Slice to run, whose crowd and step fields say what to call.
std::uint32_t CrowdManager::RunSliceJob(void* data)
{
    const Slice& slice = *static_cast<const Slice*>(data);
    (slice.crowd->*slice.step)(slice);
    return 0;
}

// Runs one step over all slices and returns when they are finished, so the next step can rely on
// its results.
void CrowdManager::RunSlices(void (CrowdManager::*step)(const Slice&))
{
    for (Slice& slice : m_Slices)
        slice.step = step;
    const int count = int(m_Slices.size());
    const int group = count > 1 && m_ActiveScheduler != nullptr ? m_ActiveScheduler->OpenGroup(count) : -1;
    if (group < 0)
    {
        // One slice, no scheduler or no free group: the calling thread runs them in order.
        for (const Slice& slice : m_Slices)
            (this->*step)(slice);
        return;
    }
    // Counts the steps that really went to the scheduler; the serial path above leaves it alone.
    ++m_OpenedGroups;
    for (Slice& slice : m_Slices)
        m_ActiveScheduler->AddJob(group, &CrowdManager::RunSliceJob, &slice);
    // The jobs point into m_Slices and write to the agents, so nothing may go on before they are
    // done.
    m_ActiveScheduler->WaitGroup(group);
}

// Copies the state that other slices may read. The arrays are indexed by slot and sized for the
// full capacity; slots of inactive agents keep old values and must not be read.
void CrowdManager::TakeSnapshot()
{
    const std::size_t size = std::size_t(m_AgentCapacity) * 3;
    m_SnapshotPosition.resize(size);
    m_SnapshotVelocity.resize(size);
    m_SnapshotDesired.resize(size);
    for (int i = 0; i < m_ActiveAgentCount; ++i)
    {
        const int slot = m_ActiveAgents[i];
        const CrowdAgentRecord& agent = *m_Agents[slot];
        nmVcopy(&m_SnapshotPosition[std::size_t(slot) * 3], agent.position);
        nmVcopy(&m_SnapshotVelocity[std::size_t(slot) * 3], agent.velocity);
        nmVcopy(&m_SnapshotDesired[std::size_t(slot) * 3], agent.desiredVelocity);
    }
}

// Improves the corridor of at most one agent per call, which spreads the search cost over frames.
// The agent that has waited longest beyond the interval wins: with timers of 0.6 and 0.9 the
// second goes first, and the first keeps its time for a later call.
void CrowdManager::UpdateTopology(float dt)
{
    int chosen = -1;
    float largest = kTopologyInterval;
    for (int i = 0; i < m_ActiveAgentCount; ++i)
    {
        CrowdAgentRecord& agent = *m_Agents[m_ActiveAgents[i]];
        // A corridor of one or two polygons is left out, and its timer stands still meanwhile.
        if (agent.state != AgentState::Walking || agent.corridor.GetCount() <= 2)
            continue;
        agent.topologyTimer += dt;
        if (agent.topologyTimer > largest)
        {
            largest = agent.topologyTimer;
            chosen = m_ActiveAgents[i];
        }
    }
    if (chosen < 0)
        return;
    m_Agents[chosen]->corridor.OptimizeTopology(m_Query, &m_Filters[chosen]);
    m_Agents[chosen]->topologyTimer = 0.0f;
}

void CrowdManager::BuildGrid()
{
    // Agents take the grid's capacity first and obstacles get what remains. Members beyond it are
    // not entered, so no one finds them as neighbours.
    const int n = std::min(m_ActiveAgentCount, AgentHashGrid::kMaxCapacity);
    const int m = std::min(m_ActiveObstacleCount, AgentHashGrid::kMaxCapacity - n);
    float cellX = 0.0f, cellZ = 0.0f;
    auto widen = [&](const float* velocity, float radius) {
        cellX = std::max(cellX, 2.0f * (radius + std::fabs(velocity[0])));
        cellZ = std::max(cellZ, 2.0f * (radius + std::fabs(velocity[2])));
    };
    for (int i = 0; i < n; ++i)
    {
        const CrowdAgentRecord& agent = *m_Agents[m_ActiveAgents[i]];
        widen(agent.velocity, agent.settings.radius);
    }
    for (int j = 0; j < m; ++j)
    {
        const CrowdObstacle& obstacle = m_Obstacles[m_ActiveObstacles[j]];
        widen(obstacle.velocity, obstacle.radius);
    }
    // Members of no size standing still would give cells of no size; any size finds them.
    if (!(cellX > 0.0f) || !std::isfinite(cellX))
        cellX = 1.0f;
    if (!(cellZ > 0.0f) || !std::isfinite(cellZ))
        cellZ = 1.0f;
    m_Grid->Clear(cellX, cellZ);
    auto add = [&](int id, const float* p, const float* v, float r) {
        // The box covers the present position and the one two seconds on, widened by the radius;
        // min and max handle either sign of velocity.
        m_Grid->Add(id, std::min(p[0], p[0] + 2.0f * v[0]) - r, std::min(p[2], p[2] + 2.0f * v[2]) - r,
                    std::max(p[0], p[0] + 2.0f * v[0]) + r, std::max(p[2], p[2] + 2.0f * v[2]) + r);
    };
    for (int i = 0; i < n; ++i)
    {
        const CrowdAgentRecord& agent = *m_Agents[m_ActiveAgents[i]];
        add(i, agent.position, agent.velocity, agent.settings.radius);
    }
    for (int j = 0; j < m; ++j)
    {
        const CrowdObstacle& obstacle = m_Obstacles[m_ActiveObstacles[j]];
        // Obstacle ids start after the active agents, so id < m_ActiveAgentCount tells the two
        // apart wherever a neighbour index is read.
        add(m_ActiveAgentCount + j, obstacle.position, obstacle.velocity, obstacle.radius);
    }
}

// Collects the agents and obstacles that this agent touches or could reach within the horizon,
// sorted by time to contact. The ids stay valid for the current Update alone, as the active lists
// are rebuilt at the next.
void CrowdManager::FindNeighbours(int activeIndex, CrowdAgentRecord& agent)
{
    const float* p = agent.position;
    const float* v = agent.velocity;
    const float r = agent.settings.radius;
    std::uint16_t ids[kMaxGridQuery];
    // The flags follow the direction of travel. Order matters twice: the query stops at the
    // buffer's size, and entries with equal times keep their query order, so of more than eight
    // overlapping neighbours the first eight stay.
    const unsigned order = (v[0] < 0.0f ? AgentHashGrid::kOrderXDescending : 0u) |
                           (v[2] < 0.0f ? AgentHashGrid::kOrderZDescending : 0u);
    const int found = m_Grid->Query(std::min(p[0], p[0] + 2.0f * v[0]) - r, std::min(p[2], p[2] + 2.0f * v[2]) - r,
                                    std::max(p[0], p[0] + 2.0f * v[0]) + r, std::max(p[2], p[2] + 2.0f * v[2]) + r,
                                    ids, kMaxGridQuery, order);
    agent.neighbourCount = 0;
    for (int i = 0; i < found; ++i)
    {
        const int id = ids[i];
        if (id == activeIndex)
            continue;
        const float* position;
        const float* velocity;
        float radius, height;
        if (id < m_ActiveAgentCount)
        {
            // An agent ignores those with a smaller priority number. They still see it and have to
            // give way.
            const CrowdAgentRecord& other = *m_Agents[m_ActiveAgents[id]];
            if (other.settings.priority < agent.settings.priority)
                continue;
            position = other.position;
            velocity = other.velocity;
            radius = other.settings.radius;
            height = other.settings.height;
        }
        else
        {
            const CrowdObstacle& obstacle = m_Obstacles[m_ActiveObstacles[id - m_ActiveAgentCount]];
            position = obstacle.position;
            velocity = obstacle.velocity;
            radius = obstacle.radius;
            height = obstacle.height;
        }
        // Compares the height ranges, with position at the feet. An agent of height 2 at y 0
        // ignores someone at y 3, as on the floor above.
        if (position[1] > p[1] + agent.settings.height || p[1] > position[1] + height)
            continue;
        const float distance = Dist2D(p, position);
        const float gap = distance - radius - r;
        // Bodies that already touch or overlap count as contact now and sort first.
        float time = 0.0f;
        if (gap > 0.00001f)
        {
            // The dot product is the closing speed times the distance, hence the extra factor of
            // distance below. At distance 5 with radii of 0.5 the gap is 4; closing at 4 gives 20
            // and a time of 5 * 4 / 20 = 1.
            const float approach = (v[0] - velocity[0]) * (position[0] - p[0]) + (v[2] - velocity[2]) * (position[2] - p[2]);
            time = distance * gap / approach;
            // Written as a negated range so that moving apart (negative), keeping distance
            // (infinite) and not-a-number are dropped too.
            if (!(time >= 0.0f && time <= kNeighbourHorizon))
                continue;
        }
        // Insert by time, keeping the 8 soonest.
        int at = agent.neighbourCount;
        while (at > 0 && agent.neighbours[at - 1].time > time)
            --at;
        if (at >= CrowdAgentRecord::kMaxNeighbours)
            continue;
        // With a full list the last entry falls off: inserting at 3 shifts entries 3 to 6 into 4
        // to 7 and the old 7 is lost.
        const int last = std::min(agent.neighbourCount, CrowdAgentRecord::kMaxNeighbours - 1);
        for (int k = last; k > at; --k)
            agent.neighbours[k] = agent.neighbours[k - 1];
        agent.neighbours[at] = {id, time};
        agent.neighbourCount = std::min(agent.neighbourCount + 1, CrowdAgentRecord::kMaxNeighbours);
    }
}

// Refreshes the neighbours and nearby walls, then shortens the corridor where a straight line is
// clear. It writes just the agent's own record, while the positions and velocities it reads from
// others stay unchanged during this step.
void CrowdManager::StepNeighboursAndCorners(const Slice& slice)
{
    // Taken by slice index, so no two jobs work with the same query. There must be one for every
    // slice.
    nmPathQuery* query = m_JobQueries[slice.index];
    for (int a = slice.first; a < slice.first + slice.count; ++a)
    {
        const int slot = m_ActiveAgents[a];
        CrowdAgentRecord& agent = *m_Agents[slot];
        const nmLayerFilter* filter = &m_Filters[slot];
        PolygonCorridor& corridor = agent.corridor;
        const bool avoiding =
            agent.state != AgentState::OnLink && (agent.settings.updateFlags & kCrowdAvoidObstacles) != 0;
        // An empty list also switches off separation and collision pushes for this agent. It
        // remains in the grid, so others still avoid it.
        if (!avoiding)
            agent.neighbourCount = 0;
        else
        {
            FindNeighbours(a, agent);
            // These corners come from the previous call. When the next corner is the end of the
            // path or a link, the walls are dropped so they cannot hold the agent off it.
            const bool endInSight = agent.cornerCount > 0 &&
                                    (agent.cornerFlags[0] & (kNavStraightPathEnd | kNavStraightPathOffMeshConnection));
            if (corridor.GetFirstPolygon() == corridor.GetLastPolygon() || endInSight)
                agent.walls.Reset();
            else
            {
                // Two seconds of travel plus the radius. The walls are collected again after
                // moving a quarter of that: speed 3 and radius 0.5 give a range of 6.5 and a
                // refresh after 1.625.
                const float range = 2.0f * std::sqrt(nmVlenSqr(agent.velocity)) + agent.settings.radius;
                if (Dist2D(agent.walls.GetCenter(), agent.position) >= range * 0.25f)
                    agent.walls.Update(corridor.GetFirstPolygon(), agent.position, range, query, filter);
            }
        }

        if (agent.state == AgentState::Walking)
        {
            float corners[3 * 3];
            unsigned char flags[3];
            nmNavPolyRef polys[3];
            int count = 0;
            const nmNavStatus status = corridor.FindCorners(corners, flags, polys, &count, 3, query);
            const float* position = corridor.GetPosition();
            if (count == 1)
            {
                // A single corner from a partial search means that the corridor does not lead on
                // properly, so it is marked for replacement rather than straightened.
                if (nmStatusDetail(status, kNavPartialResult))
                    corridor.SetValid(false);
                else if (Dist2D(corners, position) >= kCornerEpsilon)
                    corridor.OptimizeVisibility(corners, query, filter);
            }
            else if (count >= 2 && Dist2D(corners + 3, position) >= kCornerEpsilon)
            {
                // Tries to skip the first corner by casting a ray straight at the second one.
                // Reaching it is not enough, because the direct line may cross costlier ground.
                float t = 0.0f, normal[3], height = 0.0f, direct = 0.0f, leg0 = 0.0f, leg1 = 0.0f;
                std::uint32_t endFlags = 0;
                query->RaycastWithCost(corridor.GetFirstPolygon(), position, corners + 3, filter, &t, normal,
                                       &endFlags, &direct, &height);
                if (t >= 1.0f)
                {
                    float t0 = 0.0f, t1 = 0.0f;
                    query->RaycastWithCost(corridor.GetFirstPolygon(), position, corners, filter, &t0, normal,
                                           &endFlags, &leg0, &height);
                    query->RaycastWithCost(polys[0], corners, corners + 3, filter, &t1, normal, &endFlags, &leg1,
                                           &height);
                    // Cut the corner when the direct line costs less: legs of 4 and 4 against 10
                    // keep the detour, against 7 they lose to the straight line.
                    if (leg0 + leg1 > direct)
                        corridor.OptimizeVisibility(corners + 3, query, filter);
                }
            }
        }
        // Done in every state, with the corner polygons of the previous call.
        corridor.CheckValidity(agent.cornerPolys, agent.cornerCount, query, filter);
    }
}

// Moves agents between walking, waiting at a link and being on it. It runs on one thread because
// the agents compete for the links: when two arrive together, the one earlier in the active list
// gets the link and the other waits.
void CrowdManager::TriggerLinks()
{
    for (int i = 0; i < m_ActiveAgentCount; ++i)
    {
        const int slot = m_ActiveAgents[i];
        CrowdAgentRecord& agent = *m_Agents[slot];
        if (agent.state == AgentState::OnLink)
            continue;
        const int last = agent.cornerCount - 1;
        // Tests the last known corner, which has to be a link start and close by.
        const bool near = last >= 0 && (agent.cornerFlags[last] & kNavStraightPathOffMeshConnection) != 0 &&
                          Dist2D(&agent.cornerPoints[last * 3], agent.position) <
                              kLinkTriggerRadius * agent.settings.radius;
        if (near)
            agent.state = AgentState::WaitingAtLink;
        else if (agent.state == AgentState::WaitingAtLink)
            agent.state = AgentState::Walking;
        if (agent.state != AgentState::WaitingAtLink)
            continue;
        // last is valid here: the state is still WaitingAtLink just when near held, which needs at
        // least one corner.
        const nmNavPolyRef link = agent.cornerPolys[last];
        if (IsLinkOccupied(link))
            continue;
        LinkTraversal& traversal = m_LinkTraversals[slot];
        float start[3], end[3];
        if (!agent.corridor.MoveOverLink(link, start, end, m_Query))
        {
            agent.corridor.SetValid(false);
            continue;
        }
        // Must be entered at once so that later agents in this loop find the link taken.
        AddOccupiedLink(link);
        // Kept so the animation can start where the agent stands instead of jumping to the link
        // start.
        nmVcopy(traversal.startPosition, agent.position);
        nmVcopy(traversal.linkStart, start);
        nmVcopy(traversal.linkEnd, end);
        traversal.linkRef = link;
        traversal.progress = 0.0f;
        // Horizontal length. A purely vertical link gets 0 and is finished by the first bit of
        // progress.
        traversal.length = Dist2D(start, end);
        agent.state = AgentState::OnLink;
        // These belong to the path before the link, and StepFinish does not renew corners while
        // the agent is on it.
        agent.cornerCount = 0;
        agent.neighbourCount = 0;
    }
}

// Works out the velocity the agent would like: towards the next corner, slowed near the end of the
// path and bent away from close neighbours.
void CrowdManager::StepSteering(const Slice& slice)
{
    const float dt = m_Dt;
    for (int a = slice.first; a < slice.first + slice.count; ++a)
    {
        const int slot = m_ActiveAgents[a];
        CrowdAgentRecord& agent = *m_Agents[slot];
        agent.braking = 0;
        if (agent.state == AgentState::Idle || agent.state == AgentState::OnLink)
        {
            agent.desiredSpeed = 0.0f;
            nmVset(agent.desiredVelocity, 0, 0, 0);
            continue;
        }
        // Stays zero for a waiting agent; a walking one aims at its first corner or, without
        // corners, at the corridor's target.
        float direction[3] = {0, 0, 0};
        if (agent.state == AgentState::Walking && agent.cornerCount > 0)
            HorizontalDirection(direction, agent.position, agent.cornerPoints);
        else if (agent.state == AgentState::Walking && agent.corridor.GetCount() > 0)
            HorizontalDirection(direction, agent.position, agent.corridor.GetTarget());
        const float radius = agent.settings.radius;
        agent.desiredSpeed =
            agent.stopped || agent.state == AgentState::WaitingAtLink ? 0.0f : agent.settings.speed;

        if (agent.settings.updateFlags & kCrowdAutoBrake)
        {
            const float reach = 2.0f * radius;
            const float* end = nullptr;
            if (agent.cornerCount == 0)
                end = agent.corridor.GetTarget();
            else if (agent.cornerFlags[agent.cornerCount - 1] & kNavStraightPathEnd)
                end = &agent.cornerPoints[(agent.cornerCount - 1) * 3];
            // If the end is not in view, infinity makes both braking conditions below false.
            const float toEnd = end != nullptr ? Dist2D(agent.position, end) : std::numeric_limits<float>::infinity();
            const float d = std::min(toEnd, reach);
            const float l = std::sqrt(nmVlenSqr(agent.velocity));
            const float m = l * dt;
            // Arrives now if this frame's travel covers the rest. With reach 1 and travel 0.1, an
            // end 0.08 away matches the first part. The second part serves steps longer than the
            // reach itself: travel 1.5 and an end 1.2 away.
            if ((m + 0.0001f > d && d < reach) || (m > reach && std::min(toEnd, m) < m))
            {
                agent.desiredSpeed = 0.0f;
                agent.corridor.SnapToTarget();
                nmVcopy(agent.position, agent.corridor.GetPosition());
                nmVset(agent.velocity, 0, 0, 0);
                agent.walls.Reset();
                agent.braking = 1;
            }
            else if (d < reach && agent.settings.speed * d < reach * l)
            {
                // Constant deceleration l * l / (2 * d) that would stop the agent after d. For
                // speed 2, distance 0.5 and dt 0.02 it is 4, giving 1.92. The branch above took
                // the cases where d is zero or less than one step, so the division holds and at
                // least half the speed remains.
                agent.desiredSpeed = l - dt * l * l / (2.0f * d);
                agent.walls.Reset();
                agent.braking = 1;
            }
        }
        nmVscale(agent.desiredVelocity, direction, agent.desiredSpeed);

        const float s = kSeparationDistance * radius;
        float sum[3] = {0, 0, 0};
        float count = 0.0f;
        for (int n = 0; n < agent.neighbourCount; ++n)
        {
            const int id = agent.neighbours[n].index;
            // Obstacles take no part in separation; the velocity sampling and the collision pushes
            // deal with them.
            if (id >= m_ActiveAgentCount)
                continue;
            const int other = m_ActiveAgents[id];
            const float* otherPosition = &m_SnapshotPosition[std::size_t(other) * 3];
            const float d2 = nmVdist2DSqr(agent.position, otherPosition);
            // Nearly equal positions give no direction and would divide by about zero.
            // ResolveCollisions separates those.
            if (d2 < 0.00001f || d2 > s * s)
                continue;
            const float d = std::sqrt(d2);
            const float k = PriorityWeight(agent, m_Agents[other]->settings.priority);
            // Fades to zero at distance s. With radius 0.5, s is 1.25; at distance 0.75 and equal
            // priority this gives 0.7 * (1 - 0.36) = 0.448, and w / d makes that the length of the
            // push.
            const float w = 2.0f * k * kSeparationWeight * (1.0f - d2 / (s * s));
            const float diff[3] = {agent.position[0] - otherPosition[0], 0.0f, agent.position[2] - otherPosition[2]};
            nmVmad(sum, sum, diff, w / d);
            count += 1.0f;
        }
        if (count > 0.0001f)
        {
            nmVmad(agent.desiredVelocity, agent.desiredVelocity, sum, 1.0f / count);
            const float lengthSqr = nmVlenSqr(agent.desiredVelocity);
            // Separation must not raise the speed. The factor uses the squares, so a length of 4
            // at a desired speed of 3 is scaled by 9/16 to 2.25. At a desired speed of 0 the whole
            // vector vanishes, so stopped agents do not drift.
            const float speedSqr = agent.desiredSpeed * agent.desiredSpeed;
            if (lengthSqr > speedSqr)
                nmVscale(agent.desiredVelocity, agent.desiredVelocity, speedSqr / lengthSqr);
        }
    }
}

// Chooses the new velocity, moves the agent and then changes its velocity within the acceleration
// limit. Until StepFinish, frameVelocity holds the position before the move, not a velocity.
void CrowdManager::StepVelocity(const Slice& slice)
{
    const float dt = m_Dt;
    VelocitySampler& sampler = m_SliceSamplers[slice.index];
    for (int a = slice.first; a < slice.first + slice.count; ++a)
    {
        const int slot = m_ActiveAgents[a];
        CrowdAgentRecord& agent = *m_Agents[slot];
        if (agent.state == AgentState::OnLink)
        {
            // Links are animated later, and StepFinish needs the earlier position to measure that
            // movement.
            nmVcopy(agent.frameVelocity, agent.position);
            continue;
        }
        if (agent.settings.updateFlags & kCrowdAvoidObstacles)
        {
            sampler.Reset();
            for (int n = 0; n < agent.neighbourCount; ++n)
            {
                const int id = agent.neighbours[n].index;
                if (id >= m_ActiveAgentCount)
                {
                    const CrowdObstacle& obstacle = m_Obstacles[m_ActiveObstacles[id - m_ActiveAgentCount]];
                    // An obstacle has no separate wish, so its velocity serves as both; weight 1
                    // leaves the avoiding to the agent.
                    sampler.AddCircle(obstacle.position, obstacle.radius, 1.0f, obstacle.velocity, obstacle.velocity);
                    continue;
                }
                const int other = m_ActiveAgents[id];
                const CrowdAgentRecord& neighbour = *m_Agents[other];
                sampler.AddCircle(&m_SnapshotPosition[std::size_t(other) * 3], neighbour.settings.radius,
                                  PriorityWeight(agent, neighbour.settings.priority),
                                  &m_SnapshotVelocity[std::size_t(other) * 3],
                                  &m_SnapshotDesired[std::size_t(other) * 3]);
            }
            const float x = agent.position[0], z = agent.position[2];
            for (int w = 0; w < agent.walls.GetSegmentCount(); ++w)
            {
                const float* p = agent.walls.GetSegment(w);
                const float* q = p + 3;
                // Keeps walls by winding as seen from the agent. With the agent at the origin, a
                // wall from (-1, 1) to (1, 1) in x and z gives 2 and is used; the same wall
                // reversed gives -2 and is skipped.
                if ((q[0] - x) * (p[2] - z) - (p[0] - x) * (q[2] - z) >= 0.0f)
                    sampler.AddSegment(p, q);
            }
            sampler.Sample(agent.position, agent.settings.radius, agent.desiredSpeed, agent.velocity,
                           agent.desiredVelocity, m_AvoidanceSettings[agent.settings.avoidanceType],
                           agent.newVelocity);
        }
        else
            nmVcopy(agent.newVelocity, agent.desiredVelocity);

        nmVcopy(agent.frameVelocity, agent.position);
        // Moves with the velocity from before this step's change, so the velocity chosen now takes
        // effect on the position in the next call.
        nmVmad(agent.position, agent.position, agent.velocity, dt);
        const float change = agent.settings.acceleration * dt;
        if (agent.braking)
        {
            // While braking, a drop in speed is applied at once without the acceleration limit;
            // otherwise the agent could run past its end.
            if (nmVlenSqr(agent.velocity) >= nmVlenSqr(agent.desiredVelocity))
                nmVcopy(agent.velocity, agent.desiredVelocity);
            else
                Approach(agent.velocity, agent.desiredVelocity, change);
            nmVcopy(agent.desiredVelocity, agent.velocity);
            nmVcopy(agent.newVelocity, agent.velocity);
        }
        else
            Approach(agent.velocity, agent.newVelocity, change);
    }
}

// Pushes overlapping bodies apart in several small rounds. Each round first computes the
// displacements from unchanged positions and then applies them, so the order of the agents does
// not favour anyone. It checks just the neighbours found at the start of this Update.
void CrowdManager::ResolveCollisions()
{
    for (int iteration = 0; iteration < kCollisionIterations; ++iteration)
    {
        for (int i = 0; i < m_ActiveAgentCount; ++i)
        {
            const int slot = m_ActiveAgents[i];
            CrowdAgentRecord& agent = *m_Agents[slot];
            nmVset(agent.displacement, 0, 0, 0);
            if (agent.state == AgentState::OnLink)
                continue;
            float weight = 0.0f;
            for (int n = 0; n < agent.neighbourCount; ++n)
            {
                const int id = agent.neighbours[n].index;
                const float* position;
                float radius;
                int priority, otherIndex;
                if (id < m_ActiveAgentCount)
                {
                    const CrowdAgentRecord& other = *m_Agents[m_ActiveAgents[id]];
                    position = other.position;
                    radius = other.settings.radius;
                    priority = other.settings.priority;
                    otherIndex = m_ActiveAgents[id];
                }
                else
                {
                    const CrowdObstacle& obstacle = m_Obstacles[m_ActiveObstacles[id - m_ActiveAgentCount]];
                    position = obstacle.position;
                    radius = obstacle.radius;
                    priority = kObstaclePriority;
                    otherIndex = m_ActiveAgentCount;
                }
                const float reach = radius + agent.settings.radius;
                float diff[3] = {agent.position[0] - position[0], 0.0f, agent.position[2] - position[2]};
                const float distSqr = diff[0] * diff[0] + diff[2] * diff[2];
                if (distSqr > reach * reach)
                    continue;
                const float dist = std::sqrt(distSqr);
                float push;
                // Below this distance the other branch would divide by zero or nearly so.
                if (dist < kCoincident)
                {
                    // Standing on each other: step aside, the two to opposite sides.
                    const float* dv = agent.desiredVelocity;
                    if (otherIndex < slot)
                        nmVset(diff, -dv[2], 0.0f, dv[0]);
                    else
                        nmVset(diff, dv[2], 0.0f, -dv[0]);
                    push = kCoincidentPush;
                }
                else
                    push = PriorityWeight(agent, priority) * (reach - dist) * kCollisionFactor / dist;
                // diff is as long as dist, which the division in push cancels. Radii of 0.5 at
                // distance 0.8 overlap by 0.2, so at equal priority each side moves 0.5 * 0.2 *
                // 0.7 = 0.07.
                nmVmad(agent.displacement, agent.displacement, diff, push);
                weight += 1.0f;
            }
            // Averages over the overlaps so that a dense group does not throw an agent out.
            if (weight > 0.0001f)
                nmVscale(agent.displacement, agent.displacement, 1.0f / weight);
        }
        for (int i = 0; i < m_ActiveAgentCount; ++i)
        {
            CrowdAgentRecord& agent = *m_Agents[m_ActiveAgents[i]];
            if (agent.state != AgentState::OnLink)
                nmVadd(agent.position, agent.position, agent.displacement);
        }
    }
}

// Carries agents over their links, first from where they stood to the link start and then along
// the link. It runs after the collision step, which leaves agents on links in place.
void CrowdManager::AnimateLinkTraversals()
{
    for (int i = 0; i < m_ActiveAgentCount; ++i)
    {
        const int slot = m_ActiveAgents[i];
        CrowdAgentRecord& agent = *m_Agents[slot];
        LinkTraversal& traversal = m_LinkTraversals[slot];
        // A stopped agent, or one without automatic traversal, stays where it is with its progress
        // kept.
        if (agent.stopped || traversal.linkRef == 0 || (agent.settings.updateFlags & kCrowdAutoTraverseLinks) == 0)
            continue;
        // Progress is a distance that grows at twice the agent's speed: at speed 3.5 and dt 0.02
        // it gains 0.14 per call, so a link of length 4 ends in the 29th.
        traversal.progress += m_Dt * 2.0f * agent.settings.speed;
        if (traversal.progress > traversal.length)
        {
            CompleteOffMeshLink(slot);
            continue;
        }
        // At most 15% of the length goes to the approach: radius 0.5 and length 4 give min(1.125,
        // 0.6) = 0.6. If this is 0 the first branch cannot be taken, so it does not divide by
        // zero.
        const float approach = std::min(kLinkTriggerRadius * agent.settings.radius, 0.15f * traversal.length);
        float direction[3];
        if (traversal.progress < approach)
        {
            nmVlerp(agent.position, traversal.startPosition, traversal.linkStart, traversal.progress / approach);
            HorizontalDirection(direction, traversal.startPosition, traversal.linkStart);
        }
        else
        {
            // A link of no length past its approach: the agent stands at its end.
            const float span = traversal.length - approach;
            const float t = span > 0.0f ? (traversal.progress - approach) / span : 1.0f;
            nmVlerp(agent.position, traversal.linkStart, traversal.linkEnd, t);
            HorizontalDirection(direction, traversal.linkStart, traversal.linkEnd);
        }
        // Set from direction and speed setting; the movement really made is measured by
        // StepFinish.
        nmVscale(agent.velocity, direction, agent.settings.speed);
    }
}

// Ties the moved agents back to the mesh and prepares the corners for the next call.
void CrowdManager::StepFinish(const Slice& slice)
{
    nmPathQuery* query = m_JobQueries[slice.index];
    const float invDt = m_Dt > 0.0f ? 1.0f / m_Dt : 0.0f;
    for (int a = slice.first; a < slice.first + slice.count; ++a)
    {
        const int slot = m_ActiveAgents[a];
        CrowdAgentRecord& agent = *m_Agents[slot];
        float moved[3];
        // frameVelocity still holds the old position here, so the difference includes collision
        // pushes and link animation. The correction by the corridor below comes later and is not
        // part of it.
        nmVsub(moved, agent.position, agent.frameVelocity);
        nmVscale(agent.frameVelocity, moved, invDt);
        if (agent.state == AgentState::OnLink)
        {
            // The corners are cleared during a link, so there is no distance to measure.
            agent.remainingDistance = std::numeric_limits<float>::infinity();
            continue;
        }
        // The corridor limits the move to the mesh, and its result replaces the free position.
        // Corners must be found after this and the remaining distance after the corners.
        agent.corridor.MovePosition(agent.position, query, &m_Filters[slot]);
        nmVcopy(agent.position, agent.corridor.GetPosition());
        FindAgentCorners(agent, query, CrowdAgentRecord::kMaxCorners);
        agent.remainingDistance = MeasureRemaining(agent);
    }
}
