/*
 * Finds paths over the polygons of a tiled nav mesh with an A* search that can be spread over
 * several calls. InitSlicedFindPath seeds the search, UpdateSlicedFindPath expands a limited
 * number of nodes per call, and one of the Finalize methods copies the path out and resets the
 * query. Nodes live in a hashed pool, the open list is a binary heap of pointers into that pool,
 * and m_Query holds the state between calls. Pool and heap are therefore cleared together, and a
 * node's total must be set before the heap places it. Mesh references are checked again during the
 * search, because tiles may change between slices.
 */
#include "Runtime/Navigation/NavMesh/PathQuery.h"

#include "Runtime/Navigation/NavMesh/NavMeshAlloc.h"
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"

#include <cmath>
#include <cstring>
#include <new>

namespace
{
// Mixes the high bits into the low ones, since the bucket is taken from the low bits alone.
// Unsigned overflow wraps and is intended.
std::uint32_t HashNodeRef(std::uint32_t a)
{
    a += ~(a << 15);
    a ^= (a >> 10);
    a += (a << 3);
    a ^= (a >> 6);
    a += ~(a << 11);
    a ^= (a >> 16);
    return a;
}

constexpr int kTinyPoolNodes = 64;
// Bucket counts must be powers of two, because the pool masks the hash with count - 1: 32 buckets
// give mask 31.
constexpr int kTinyPoolBuckets = 32;
// Bucket and chain indices are 16-bit with 0xFFFF as "none".
constexpr int kMaxPoolNodes = 0xFFFE;
}

// Starts neutral: every layer costs 1 and every mask bit is set, so only polygons without any flag
// are refused.
void nmLayerFilter::Init()
{
    for (int i = 0; i < 32; ++i)
        m_LayerCost[i] = 1.0f;
    m_WalkableMask = 0xFFFFFFFFu;
}

nmSearchNodePool::nmSearchNodePool()
    : m_Nodes(nullptr), m_First(nullptr), m_Next(nullptr), m_MaxNodes(0), m_HashSize(0), m_NodeCount(0)
{
}

nmSearchNodePool::~nmSearchNodePool()
{
    nmFree(m_Nodes);
    nmFree(m_First);
    nmFree(m_Next);
}

// Bad arguments return before anything is freed and leave the pool as it was. Past that point the
// old arrays are gone, and earlier node pointers with them.
bool nmSearchNodePool::Init(int maxNodes, int hashSize)
{
    if (maxNodes <= 0 || maxNodes > kMaxPoolNodes || hashSize <= 0)
        return false;
    nmFree(m_Nodes);
    nmFree(m_Next);
    nmFree(m_First);
    // The sizes drop to zero before allocating, so a failed Init leaves a pool that reports no
    // capacity.
    m_MaxNodes = m_HashSize = m_NodeCount = 0;
    m_Nodes = nmAllocArray<nmSearchNode>(std::size_t(maxNodes));
    m_Next = nmAllocArray<std::uint16_t>(std::size_t(maxNodes));
    m_First = nmAllocArray<std::uint16_t>(std::size_t(hashSize));
    if (m_Nodes == nullptr || m_Next == nullptr || m_First == nullptr)
        return false;
    m_MaxNodes = maxNodes;
    m_HashSize = hashSize;
    // Filling with 0xFF bytes sets each 16-bit entry to 0xFFFF, the end-of-chain mark.
    std::memset(m_First, 0xFF, sizeof(std::uint16_t) * std::size_t(hashSize));
    std::memset(m_Next, 0xFF, sizeof(std::uint16_t) * std::size_t(maxNodes));
    m_NodeCount = 0;
    return true;
}

// Resetting the bucket heads is enough: old nodes and chain entries become unreachable, and
// GetNode rewrites both before linking them again.
void nmSearchNodePool::Clear()
{
    if (m_First != nullptr)
        std::memset(m_First, 0xFF, sizeof(std::uint16_t) * std::size_t(m_HashSize));
    m_NodeCount = 0;
}

nmSearchNode* nmSearchNodePool::FindNode(nmNavPolyRef id) const
{
    if (m_First == nullptr)
        return nullptr;
    const std::uint32_t bucket = HashNodeRef(id) & std::uint32_t(m_HashSize - 1);
    for (std::uint16_t i = m_First[bucket]; i != 0xFFFF; i = m_Next[i])
    {
        if (m_Nodes[i].id == id)
            return &m_Nodes[i];
    }
    return nullptr;
}

// Returns the node for `id`, creating it if needed, or null when the pool is full. A new node has
// no flags, which is how ExpandNeighbour recognises a polygon on its first visit.
nmSearchNode* nmSearchNodePool::GetNode(nmNavPolyRef id)
{
    if (nmSearchNode* existing = FindNode(id))
        return existing;
    if (m_NodeCount >= m_MaxNodes)
        return nullptr;
    const std::uint32_t bucket = HashNodeRef(id) & std::uint32_t(m_HashSize - 1);
    // The index cannot collide with the 0xFFFF mark: with at most 0xFFFE nodes, the last index is
    // 0xFFFD.
    const std::uint16_t i = std::uint16_t(m_NodeCount++);
    nmSearchNode& node = m_Nodes[i];
    node.pos[0] = node.pos[1] = node.pos[2] = 0.0f;
    node.cost = 0.0f;
    node.total = 0.0f;
    node.pidxAndFlags = 0;
    node.id = id;
    // The new node goes to the front of its chain, so the old head must be saved before it is
    // overwritten.
    m_Next[i] = m_First[bucket];
    m_First[bucket] = i;
    return &node;
}

nmSearchHeap::nmSearchHeap() : m_Capacity(0), m_Heap(nullptr), m_Size(0) {}

nmSearchHeap::~nmSearchHeap() { nmFree(m_Heap); }

bool nmSearchHeap::Init(int capacity)
{
    nmFree(m_Heap);
    m_Capacity = m_Size = 0;
    // One slot more than the capacity, matching the test in Push, which still accepts a node when
    // the size equals the capacity.
    m_Heap = nmAllocArray<nmSearchNode*>(std::size_t(capacity) + 1);
    if (m_Heap == nullptr)
        return false;
    m_Capacity = capacity;
    m_Size = 0;
    return true;
}

// Takes the node with the lowest total. The heap must not be empty: slot 0 is read without a
// check. The last node is then placed again from the root to close the gap.
nmSearchNode* nmSearchHeap::Pop()
{
    nmSearchNode* result = m_Heap[0];
    --m_Size;
    TrickleDown(0, m_Heap[m_Size]);
    return result;
}

void nmSearchHeap::Push(nmSearchNode* node)
{
    // Each open node sits in the heap once and the pool holds at most capacity nodes.
    if (m_Size > m_Capacity)
        return;
    ++m_Size;
    BubbleUp(m_Size - 1, node);
}

// Restores the order after an open node's total has gone down. It only moves nodes towards the
// root, so a raised total would end up misplaced. The node is found by a linear scan, and one that
// is not in the heap is ignored.
void nmSearchHeap::Modify(nmSearchNode* node)
{
    for (int i = 0; i < m_Size; ++i)
    {
        if (m_Heap[i] == node)
        {
            BubbleUp(i, node);
            return;
        }
    }
}

// Moves larger parents down into the gap and writes the node once at the end. The parent of slot 6
// is slot 2; equal totals stop the climb.
void nmSearchHeap::BubbleUp(int i, nmSearchNode* node)
{
    int parent = (i - 1) / 2;
    while (i > 0 && m_Heap[parent]->total > node->total)
    {
        m_Heap[i] = m_Heap[parent];
        i = parent;
        parent = (i - 1) / 2;
    }
    m_Heap[i] = node;
}

// Moves the gap down to a leaf along the smaller children without comparing them with the node,
// then lets BubbleUp lift the node to its proper place.
void nmSearchHeap::TrickleDown(int i, nmSearchNode* node)
{
    int child = i * 2 + 1;
    while (child < m_Size)
    {
        // The last parent may have only a left child, so the right one is tested for existence
        // first.
        if (child + 1 < m_Size && m_Heap[child]->total > m_Heap[child + 1]->total)
            ++child;
        m_Heap[i] = m_Heap[child];
        i = child;
        child = i * 2 + 1;
    }
    BubbleUp(i, node);
}

nmPathQuery::nmPathQuery() : m_NavMesh(nullptr), m_HeightProvider(nullptr), m_Query(), m_NodeEdges(nullptr)
{
    ClearSlicedQuery();
}

nmPathQuery::~nmPathQuery() { nmFree(m_NodeEdges); }

// Prepares the pools for a mesh that the query points to but does not own, so the mesh must
// outlive it. With maxNodes 0 only the tiny pool is set up, and InitSlicedFindPath will refuse to
// search. A failure may leave part of the setup done; CreatePathQuery then destroys the query.
nmNavStatus nmPathQuery::Init(const nmTiledNavMesh* navMesh, int maxNodes)
{
    if (navMesh == nullptr || maxNodes < 0 || maxNodes > kMaxPoolNodes)
        return kNavFailure | kNavInvalidParam;
    m_NavMesh = navMesh;
    ClearSlicedQuery();
    if (!m_TinyNodePool.Init(kTinyPoolNodes, kTinyPoolBuckets))
        return kNavFailure | kNavOutOfMemory;
    if (maxNodes > 0)
    {
        // Aims at about four nodes per bucket. Fewer than four nodes divide to 0, and a single
        // bucket then gives mask 0, which puts all nodes in one chain.
        int hashSize = int(nmNextPow2(std::uint32_t(maxNodes / 4)));
        if (hashSize == 0)
            hashSize = 1;
        if (!m_NodePool.Init(maxNodes, hashSize) || !m_OpenList.Init(maxNodes))
            return kNavFailure | kNavOutOfMemory;
        nmFree(m_NodeEdges);
        m_NodeEdges = nmAllocArray<std::int32_t>(std::size_t(maxNodes));
        if (m_NodeEdges == nullptr)
            return kNavFailure | kNavOutOfMemory;
    }
    return kNavSuccess;
}

void nmPathQuery::ClearSlicedQuery()
{
    // A cleared query counts as failed, so updating or finalizing without a successful
    // InitSlicedFindPath does no work.
    m_Query.status = kNavFailure;
    m_Query.lastBestNode = nullptr;
    m_Query.lastBestNodeCost = 0.0f;
    m_Query.startRef = 0;
    m_Query.endRef = 0;
    nmVset(m_Query.startPos, 0.0f, 0.0f, 0.0f);
    nmVset(m_Query.endPos, 0.0f, 0.0f, 0.0f);
    m_Query.filter = nullptr;
}

// A stored polygon passes if one of its flags is in the mask. A dynamic connection has no polygon,
// so the bit of its layer is tested instead, and it must also have a link.
bool nmPathQuery::PassFilter(nmNavPolyRef ref, const nmLayerFilter* filter) const
{
    const nmNavTile* tile;
    const nmNavPoly* poly;
    if (!nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(ref, &tile, &poly)))
        return (poly->flags & filter->m_WalkableMask) != 0;
    if (m_NavMesh->GetTileByRef(ref) == nullptr)
        return false;
    const nmDynamicOffMeshCon* con = m_NavMesh->GetDynamicOffMeshConnection(ref);
    if (con == nullptr)
        return false;
    return ((1u << (con->layer & 31)) & filter->m_WalkableMask) != 0 && con->firstLink != -1;
}

// Gives the cost per unit of distance: a connection's own override if it has one, otherwise the
// layer cost. A reference that names neither a polygon nor a dynamic connection gets the largest
// float.
float nmPathQuery::GetPolyCost(nmNavPolyRef ref, const nmLayerFilter* filter) const
{
    const nmNavTile* tile;
    const nmNavPoly* poly;
    if (!nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(ref, &tile, &poly)))
    {
        if (poly->GetType() == kNavPolyTypeOffMeshConnection)
        {
            // Connections are stored in the order of their polygons: polygon 9 with base 8 uses
            // connection 1.
            const int index = int(poly - tile->polys) - tile->header->offMeshBase;
            const float costOverride = tile->offMeshCons[index].costOverride;
            if (costOverride != -1.0f)
                return costOverride;
        }
        return filter->GetLayerCost(poly->GetArea());
    }
    if (const nmDynamicOffMeshCon* con = m_NavMesh->GetDynamicOffMeshConnection(ref))
        return con->costOverride != -1.0f ? con->costOverride : filter->GetLayerCost(con->layer);
    return kNavFloatMax;
}

nmNavStatus nmPathQuery::InitSlicedFindPath(nmNavPolyRef startRef, nmNavPolyRef endRef, const float* startPos,
                                            const float* endPos, const nmLayerFilter* filter)
{
    // Clearing first leaves the status failed on every early return below, so a rejected request
    // cannot continue an older search.
    ClearSlicedQuery();
    m_Query.startRef = startRef;
    m_Query.endRef = endRef;
    nmVcopy(m_Query.startPos, startPos);
    nmVcopy(m_Query.endPos, endPos);
    // Only the pointer is kept, so the filter must stay alive until the query is finalized.
    m_Query.filter = filter;

    if (startRef == 0 || endRef == 0 || !m_NavMesh->IsValidPolyRef(startRef) || !m_NavMesh->IsValidPolyRef(endRef))
        return kNavFailure | kNavInvalidParam;
    // A query made without a main pool cannot search.
    if (m_NodePool.GetMaxNodes() == 0 || filter == nullptr)
        return kNavFailure | kNavInvalidParam;
    if (!PassFilter(startRef, filter))
        return kNavFailure;
    // No node is created here; the Finalize methods recognise equal references and write the
    // single polygon themselves.
    if (startRef == endRef)
    {
        m_Query.status = kNavSuccess;
        return m_Query.status;
    }

    m_NodePool.Clear();
    m_OpenList.Clear();
    float closest[3];
    ClosestPointOnPoly(startRef, endPos, closest);
    // Scaled slightly below the straight distance, so that 100 units count as 99.9 and rounding is
    // less likely to push the estimate over the real length.
    const float h = nmVdist(endPos, closest) * 0.999f;

    nmSearchNode* startNode = m_NodePool.GetNode(startRef);
    nmVcopy(startNode->pos, startPos);
    startNode->pidxAndFlags = 0;
    startNode->cost = 0.0f;
    startNode->total = h;
    startNode->id = startRef;
    startNode->SetOpen();
    m_OpenList.Push(startNode);

    m_Query.lastBestNode = startNode;
    // Despite its name this holds the smallest estimate to the end seen so far, not a path cost.
    m_Query.lastBestNodeCost = h;
    m_Query.status = kNavInProgress;
    return m_Query.status;
}

// Layer costs are the script's to set, to any value. The search needs them in [0, largest float]:
// below zero it could lower a node's cost around a loop of polygons without end (and give a parent
// chain that loops), and a cost of no number, or an infinite one times a zero step, makes totals
// that no comparison orders. No number counts as the largest cost.
float nmPathQuery::SearchCost(nmNavPolyRef ref, const nmLayerFilter* filter) const
{
    const float cost = GetPolyCost(ref, filter);
    // NaN needs its own test: both comparisons in the clamp below are false for it, so it would
    // pass through unchanged.
    if (std::isnan(cost))
        return kNavFloatMax;
    return cost < 0.0f ? 0.0f : (cost > kNavFloatMax ? kNavFloatMax : cost);
}

// Tries to reach one neighbour from `best`. It places the node on its first visit, works out the
// cost through `best`, and opens or reopens the node if that is an improvement. The neighbour
// equal to `parentRef` is skipped, so the search does not step straight back.
void nmPathQuery::ExpandNeighbour(nmSearchNode* best, nmNavPolyRef neighbourRef, nmNavPolyRef parentRef)
{
    const nmLayerFilter* filter = m_Query.filter;
    if (neighbourRef == 0 || neighbourRef == parentRef || !PassFilter(neighbourRef, filter))
        return;
    nmSearchNode* node = m_NodePool.GetNode(neighbourRef);
    if (node == nullptr)
    {
        // The search goes on with the nodes it has; the flag stays in the status and tells the
        // caller that the result may not be the best.
        m_Query.status |= kNavOutOfNodes;
        return;
    }
    // The position is set once, from the first portal that reaches the polygon. Later visits
    // through other portals reuse it.
    if (!node->IsOpen() && !node->IsClosed())
    {
        float left[3], right[3];
        // Leaving here keeps the node without flags, so another neighbour can still place it.
        if (nmStatusFailed(GetPortalPoints(best->id, neighbourRef, left, right, nullptr, nullptr)))
            return;
        // Nodes sit on the portal near the straight continuation, kept off its ends.
        if (nmVdistSqr(left, right) > 1e-4f)
        {
            float t;
            nmDistancePtSegSqr2D(best->pos, left, right, t);
            // Keeps the point at least 5% from either end: on a portal 10 units wide, a nearest
            // point at the very end moves 0.5 units inwards.
            t = t < 0.05f ? 0.05f : (t > 0.95f ? 0.95f : t);
            nmVlerp(node->pos, left, right, t);
        }
        else
        {
            nmVcopy(node->pos, left);
        }
    }

    // The step crosses `best`, so it is charged at that polygon's cost: a cost of 10 so far, a
    // layer cost of 2 and 3 units of distance give 16.
    float cost = best->cost + SearchCost(best->id, filter) * nmVdist(best->pos, node->pos);
    float heuristic;
    if (neighbourRef == m_Query.endRef)
    {
        // The last leg inside the end polygon is added at once, so the total is complete and no
        // estimate remains.
        cost += SearchCost(m_Query.endRef, filter) * nmVdist(node->pos, m_Query.endPos);
        heuristic = 0.0f;
    }
    else if (const nmDynamicOffMeshCon* con = m_NavMesh->GetDynamicOffMeshConnection(neighbourRef))
    {
        // A dynamic connection has no polygon surface to measure from, so the nearer of its two
        // ends gives the estimate.
        const float d0 = nmVdist(m_Query.endPos, con->snappedStart);
        const float d1 = nmVdist(m_Query.endPos, con->snappedEnd);
        heuristic = d0 < d1 ? d0 : d1;
    }
    else
    {
        float closest[3];
        ClosestPointOnPoly(neighbourRef, m_Query.endPos, closest);
        heuristic = nmVdist(m_Query.endPos, closest) * 0.999f;
    }
    // The estimate depends on the polygon and not on the route, so a first visit is what normally
    // wins here. Such a node is always taken up below, which gives the best node a parent chain to
    // walk.
    if (heuristic < m_Query.lastBestNodeCost)
    {
        m_Query.lastBestNodeCost = heuristic;
        m_Query.lastBestNode = node;
    }
    const float total = cost + heuristic;
    // Only a cost that is really lower takes a polygon up again. Distances that overflow make
    // costs that are not numbers; taking a polygon up on one of them could make it a descendant of
    // itself: the parents would go round, and so would the search.
    if ((node->IsOpen() || node->IsClosed()) && !(total < node->total))
        return;

    node->SetParent(m_NodePool.GetNodeIdx(best));
    node->id = neighbourRef;
    // Cost and total must be in place before Modify or Push, because the heap orders by total.
    node->cost = cost;
    node->total = total;
    if (node->IsOpen())
    {
        m_OpenList.Modify(node);
    }
    else
    {
        // A closed node that is now cheaper comes through here as well and goes back on the heap
        // to be expanded again.
        node->SetOpen();
        m_OpenList.Push(node);
    }
}

// Expands up to `maxIterations` nodes and returns the status, which stays in progress while work
// remains. A query that is not in progress returns its status untouched with zero iterations done.
nmNavStatus nmPathQuery::UpdateSlicedFindPath(int maxIterations, int* doneIterations)
{
    int iterations = 0;
    if (doneIterations != nullptr)
        *doneIterations = 0;
    if (!nmStatusInProgress(m_Query.status))
        return m_Query.status;
    // Tiles can be removed between two slices, so both ends are checked again on each call.
    if (!m_NavMesh->IsValidPolyRef(m_Query.startRef) || !m_NavMesh->IsValidPolyRef(m_Query.endRef))
    {
        m_Query.status = kNavFailure;
        return m_Query.status;
    }

    while (iterations < maxIterations && !m_OpenList.Empty())
    {
        nmSearchNode* best = m_OpenList.Pop();
        ++iterations;
        best->SetClosed();
        if (best->id == m_Query.endRef)
        {
            // Needed when the best estimate was already 0, for example with the end point on the
            // start polygon: the strict comparison in ExpandNeighbour would not have replaced that
            // node.
            m_Query.lastBestNode = best;
            // Replaces the state but keeps the details: in progress with kNavOutOfNodes,
            // 0x20000020, becomes 0x40000020.
            m_Query.status = (m_Query.status & kNavStatusDetailMask) | kNavSuccess;
            if (doneIterations != nullptr)
                *doneIterations = iterations;
            return m_Query.status;
        }

        const nmNavPolyRef bestRef = best->id;
        const nmNavTile* bestTile = nullptr;
        const nmNavPoly* bestPoly = nullptr;
        // A failed lookup means either a dynamic connection, which has no polygon, or a polygon
        // that has gone since it was opened. Only the first may continue; the second fails the
        // query.
        if (nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(bestRef, &bestTile, &bestPoly)))
        {
            bestPoly = nullptr;
            if (m_NavMesh->GetTileByRef(bestRef) == nullptr || !m_NavMesh->IsDynamicOffMeshConnection(bestRef))
            {
                m_Query.status = kNavFailure;
                return m_Query.status;
            }
            bestTile = m_NavMesh->GetTileByRef(bestRef);
        }

        nmNavPolyRef parentRef = 0;
        if (const nmSearchNode* parent = m_NodePool.GetNodeAtIdx(best->GetParent()))
            parentRef = parent->id;
        // The parent must still exist too, since the path would run through it.
        if (parentRef != 0)
        {
            const nmNavTile* parentTile;
            const nmNavPoly* parentPoly;
            const bool parentOk = m_NavMesh->IsDynamicOffMeshConnection(parentRef)
                                      ? m_NavMesh->GetTileByRef(parentRef) != nullptr
                                      : !nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(parentRef, &parentTile, &parentPoly));
            if (!parentOk)
            {
                m_Query.status = kNavFailure;
                return m_Query.status;
            }
        }

        const nmTileRuntimeLinks* record;
        // Runtime links are kept apart from the tile's own, and dynamic connections have only
        // these. The chain ends with kNavNullLink, turned into -1 to match GetFirstExtraLink.
        for (int i = m_NavMesh->GetFirstExtraLink(bestRef, &record); i != -1;)
        {
            const nmNavLink& link = record->links[i];
            i = link.next == kNavNullLink ? -1 : int(link.next);
            ExpandNeighbour(best, link.ref, parentRef);
        }
        if (bestPoly != nullptr)
        {
            for (std::uint32_t i = bestPoly->firstLink; i != kNavNullLink; i = bestTile->links[i].next)
                ExpandNeighbour(best, bestTile->links[i].ref, parentRef);
        }
    }
    // Running out of nodes to expand is a success, even if the end was not reached;
    // FinalizeSlicedFindPath then marks the path as partial.
    if (m_OpenList.Empty())
        m_Query.status = (m_Query.status & kNavStatusDetailMask) | kNavSuccess;
    if (doneIterations != nullptr)
        *doneIterations = iterations;
    return m_Query.status;
}

// Writes the path from the start to `last`, which must not be null. It reverses the parent links
// in the pool, C to B to A becoming A to B to C, so the search cannot go on afterwards and both
// callers clear the query. If the buffer is short, the part nearest the start is kept.
nmNavStatus nmPathQuery::CopyPathFrom(nmSearchNode* last, nmNavPolyRef* path, int* pathCount, int maxPath,
                                      nmNavStatus status)
{
    // Reverse the parent chain so it can be walked from the start.
    nmSearchNode* prev = nullptr;
    nmSearchNode* node = last;
    do
    {
        nmSearchNode* next = m_NodePool.GetNodeAtIdx(node->GetParent());
        node->SetParent(m_NodePool.GetNodeIdx(prev));
        prev = node;
        node = next;
    } while (node != nullptr);

    int n = 0;
    node = prev;
    if (maxPath <= 0)
        status |= kNavBufferTooSmall;
    while (node != nullptr && maxPath > 0)
    {
        path[n++] = node->id;
        // The flag is set as soon as the buffer is full, so a path of three polygons with maxPath
        // 3 carries it too.
        if (n >= maxPath)
        {
            status |= kNavBufferTooSmall;
            break;
        }
        node = m_NodePool.GetNodeAtIdx(node->GetParent());
    }
    *pathCount = n;
    return status;
}

// Ends the query and hands out its path. A search still in progress is accepted as well and yields
// the route to the polygon nearest the end so far.
nmNavStatus nmPathQuery::FinalizeSlicedFindPath(nmNavPolyRef* path, int* pathCount, int maxPath)
{
    *pathCount = 0;
    if (nmStatusFailed(m_Query.status))
    {
        ClearSlicedQuery();
        return kNavFailure;
    }
    // Copied because ClearSlicedQuery resets the stored status to failure before the return value
    // is built.
    nmNavStatus status = m_Query.status;
    if (m_Query.startRef == m_Query.endRef)
    {
        if (maxPath > 0)
        {
            path[0] = m_Query.startRef;
            *pathCount = 1;
        }
        else
            status |= kNavBufferTooSmall;
    }
    else
    {
        // The search stopped short of the end, so the path leads only to the best polygon found.
        if (m_Query.lastBestNode->id != m_Query.endRef)
            status |= kNavPartialResult;
        status = CopyPathFrom(m_Query.lastBestNode, path, pathCount, maxPath, status);
    }
    ClearSlicedQuery();
    return kNavSuccess | (status & kNavStatusDetailMask);
}

// Ends the query with a path to the furthest polygon of an existing path that the search has
// reached. If the existing path is A, B, C, D and the search knows A, B and C, the result leads to
// C.
nmNavStatus nmPathQuery::FinalizeSlicedFindPathPartial(const nmNavPolyRef* existing, int existingSize,
                                                       nmNavPolyRef* path, int* pathCount, int maxPath)
{
    *pathCount = 0;
    if (existing == nullptr || existingSize <= 0)
        return kNavFailure;
    if (nmStatusFailed(m_Query.status))
    {
        ClearSlicedQuery();
        return kNavFailure;
    }
    nmNavStatus status = m_Query.status;
    if (m_Query.startRef == m_Query.endRef)
    {
        if (maxPath > 0)
        {
            path[0] = m_Query.startRef;
            *pathCount = 1;
        }
        else
            status |= kNavBufferTooSmall;
    }
    else
    {
        nmSearchNode* node = nullptr;
        // Runs from the end of the existing path, so the first hit is the furthest one.
        for (int i = existingSize - 1; i >= 0 && node == nullptr; --i)
            node = m_NodePool.FindNode(existing[i]);
        // The query is not cleared here, so FinalizeSlicedFindPath can still take its result.
        if (node == nullptr)
            return kNavFailure;
        status = CopyPathFrom(node, path, pathCount, maxPath, status);
    }
    ClearSlicedQuery();
    return kNavSuccess | (status & kNavStatusDetailMask);
}

// Returns null if memory runs out or Init fails, for instance on a null mesh. A query it returns
// must be released with DestroyPathQuery.
nmPathQuery* CreatePathQuery(const nmTiledNavMesh* navMesh, int maxNodes)
{
    void* memory = nmAlloc(sizeof(nmPathQuery));
    if (memory == nullptr)
        return nullptr;
    nmPathQuery* query = new (memory) nmPathQuery();
    if (nmStatusFailed(query->Init(navMesh, maxNodes)))
    {
        DestroyPathQuery(query);
        return nullptr;
    }
    return query;
}

void DestroyPathQuery(nmPathQuery* query)
{
    if (query == nullptr)
        return;
    // The object was built in memory from nmAlloc, so its destructor is called by hand to release
    // the pools and heap before nmFree; a plain delete would not match.
    query->~nmPathQuery();
    nmFree(query);
}
