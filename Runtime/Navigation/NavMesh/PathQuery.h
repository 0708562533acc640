/*
 * Declares the query object that searches, follows and measures routes over a tiled nav mesh,
 * together with the memory it works in. A node pool hands out search records keyed by polygon
 * reference, a heap holds pointers to such records, and the layer filter decides which polygons
 * may be entered and what distance costs in them. A path search is split over several calls: init,
 * then update, then one of the finalize calls, with its state held in the query in between. The
 * move, ray and straight-path queries each finish in a single call.
 */
#pragma once

#include "Runtime/Navigation/NavMesh/TiledNavMesh.h"

// Search memory, the layer filter and every query over a tiled nav mesh.

// Selects walkable polygons by nav mesh layer and prices them per layer.
struct nmLayerFilter
{
    // Indexed by a polygon's area. RaycastWithCost multiplies the entry by the xz distance
    // travelled inside the polygon.
    float m_LayerCost[32];
    // A polygon passes when its flags share at least one bit with this mask, so a mask of 0
    // rejects every polygon.
    std::uint32_t m_WalkableMask;

    void Init();
    // The index wraps instead of failing: layer 33 reads the entry of layer 1.
    float GetLayerCost(unsigned layer) const { return m_LayerCost[layer & 31]; }
    void SetLayerCost(unsigned layer, float cost) { m_LayerCost[layer & 31] = cost; }
};

// Answers ground heights for meshes built over heightmaps.
class nmHeightProvider
{
public:
    virtual ~nmHeightProvider() {}
    virtual nmNavStatus GetHeight(const nmNavTile* tile, const nmNavPoly* poly, const float* position,
                                  float* height) = 0;
};

// The parent is kept as an index, not a pointer, so it has meaning only for the pool that handed
// out the node and is resolved through that pool's GetNodeAtIdx.
struct nmSearchNode
{
    float pos[3];
    float cost;
    float total;
    std::uint32_t pidxAndFlags;   // bits 0-29 parent (1-based, 0 none), bit 30 open, bit 31 closed
    nmNavPolyRef id;

    static constexpr std::uint32_t kOpen = 1u << 30;
    static constexpr std::uint32_t kClosed = 1u << 31;
    static constexpr std::uint32_t kParentMask = (1u << 30) - 1;
    std::uint32_t GetParent() const { return pidxAndFlags & kParentMask; }
    // Replaces the parent and keeps both state bits: a closed node with value 0x80000002 that is
    // given parent 5 becomes 0x80000005.
    void SetParent(std::uint32_t parent) { pidxAndFlags = (pidxAndFlags & ~kParentMask) | (parent & kParentMask); }
    bool IsOpen() const { return (pidxAndFlags & kOpen) != 0; }
    bool IsClosed() const { return (pidxAndFlags & kClosed) != 0; }
    // Keeps the parent but drops the closed bit, as SetClosed drops the open bit, so the two
    // setters never leave a node both open and closed.
    void SetOpen() { pidxAndFlags = (pidxAndFlags & kParentMask) | kOpen; }
    void SetClosed() { pidxAndFlags = (pidxAndFlags & kParentMask) | kClosed; }
};

class nmSearchNodePool
{
public:
    nmSearchNodePool();
    ~nmSearchNodePool();
    nmSearchNodePool(const nmSearchNodePool&) = delete;
    nmSearchNodePool& operator=(const nmSearchNodePool&) = delete;

    bool Init(int maxNodes, int hashSize);
    void Clear();
    // The node of `id`, created on first use; null when the pool is full.
    nmSearchNode* GetNode(nmNavPolyRef id);
    nmSearchNode* FindNode(nmNavPolyRef id) const;
    // Pointer to 1-based index: the first node gives 1 and null gives 0. The node must belong to
    // this pool, because the result is its distance from m_Nodes.
    std::uint32_t GetNodeIdx(const nmSearchNode* node) const
    {
        return node != nullptr ? std::uint32_t(node - m_Nodes) + 1 : 0;
    }
    // Inverse of GetNodeIdx. Index 0 and indices beyond the nodes in use give null, which is what
    // ends a walk along a parent chain.
    nmSearchNode* GetNodeAtIdx(std::uint32_t idx) const
    {
        return (idx != 0 && idx <= std::uint32_t(m_NodeCount)) ? &m_Nodes[idx - 1] : nullptr;
    }
    int GetMaxNodes() const { return m_MaxNodes; }
    int GetNodeCount() const { return m_NodeCount; }

private:
    nmSearchNode* m_Nodes;
    std::uint16_t* m_First;
    std::uint16_t* m_Next;
    int m_MaxNodes;
    int m_HashSize;
    int m_NodeCount;
};

class nmSearchHeap
{
public:
    nmSearchHeap();
    ~nmSearchHeap();
    nmSearchHeap(const nmSearchHeap&) = delete;
    nmSearchHeap& operator=(const nmSearchHeap&) = delete;

    bool Init(int capacity);
    // Resets the count only; the nodes that were queued keep their open and closed bits.
    void Clear() { m_Size = 0; }
    bool Empty() const { return m_Size == 0; }
    nmSearchNode* Pop();
    void Push(nmSearchNode* node);
    void Modify(nmSearchNode* node);

private:
    void BubbleUp(int i, nmSearchNode* node);
    void TrickleDown(int i, nmSearchNode* node);

    int m_Capacity;
    nmSearchNode** m_Heap;
    int m_Size;
};

// Straight-path corner flags.
constexpr std::uint8_t kNavStraightPathStart = 1;
// Goes with polygon reference 0, since the end of a completed path leads into no further polygon.
constexpr std::uint8_t kNavStraightPathEnd = 2;
// Set on a corner whose portal leads into an off-mesh connection, so the follower knows that a
// link begins there.
constexpr std::uint8_t kNavStraightPathOffMeshConnection = 4;

// MoveAlongSurface clears and refills a node pool stored here, so calls to it on one instance must
// not overlap. The ray and straight-path queries are const and write their results to the caller's
// buffers.
class nmPathQuery
{
public:
    nmPathQuery();
    ~nmPathQuery();
    nmPathQuery(const nmPathQuery&) = delete;
    nmPathQuery& operator=(const nmPathQuery&) = delete;

    nmNavStatus Init(const nmTiledNavMesh* navMesh, int maxNodes);
    const nmTiledNavMesh* GetNavMesh() const { return m_NavMesh; }
    // Keeps the bare pointer; a provider set earlier is replaced, not deleted.
    void SetHeightProvider(nmHeightProvider* provider) { m_HeightProvider = provider; }
    nmHeightProvider* GetHeightProvider() const { return m_HeightProvider; }
    const nmSearchNodePool* GetNodePool() const { return &m_NodePool; }

    bool PassFilter(nmNavPolyRef ref, const nmLayerFilter* filter) const;
    float GetPolyCost(nmNavPolyRef ref, const nmLayerFilter* filter) const;

    // Path search, run in slices.
    nmNavStatus InitSlicedFindPath(nmNavPolyRef startRef, nmNavPolyRef endRef, const float* startPos,
                                   const float* endPos, const nmLayerFilter* filter);
    nmNavStatus UpdateSlicedFindPath(int maxIterations, int* doneIterations);
    nmNavStatus FinalizeSlicedFindPath(nmNavPolyRef* path, int* pathCount, int maxPath);
    nmNavStatus FinalizeSlicedFindPathPartial(const nmNavPolyRef* existing, int existingSize, nmNavPolyRef* path,
                                              int* pathCount, int maxPath);

    // Point and neighbourhood queries.
    nmNavStatus FindNearestPoly(const float* center, const float* extents, const nmLayerFilter* filter,
                                nmNavPolyRef* nearestRef, float* nearestPt) const;
    nmNavStatus ClosestPointOnPolyBoundary(nmNavPolyRef ref, const float* pos, float* closest) const;
    nmNavStatus ClosestPointOnPoly(nmNavPolyRef ref, const float* pos, float* closest) const;
    nmNavStatus GetPolyHeight(nmNavPolyRef ref, const float* pos, float* height) const;
    nmNavStatus GetPortalPoints(nmNavPolyRef from, nmNavPolyRef to, float* left, float* right,
                                unsigned char* fromType, unsigned char* toType) const;
    bool GetEdgeEndpoints(nmNavPolyRef ref, int edge, float* a, float* b) const;
    std::uint32_t GetPolyFlags(nmNavPolyRef ref) const;
    nmNavStatus GetPolyWallSegments(nmNavPolyRef ref, const nmLayerFilter* filter, float* segmentVerts,
                                    nmNavPolyRef* segmentRefs, int* segmentCount, int maxSegments) const;
    nmNavStatus FindLocalNeighbourhood(nmNavPolyRef startRef, const float* centerPos, float radius,
                                       const nmLayerFilter* filter, nmNavPolyRef* resultRef,
                                       nmNavPolyRef* resultParent, int* resultCount, int maxResult);
    nmNavStatus FindClosestEdge(nmNavPolyRef startRef, const float* centerPos, const nmLayerFilter* filter,
                                float* hitPos, float* hitNormal, std::uint32_t* blockingFlags);

    // Following a path or a ray over the mesh.
    nmNavStatus FindStraightPath(const float* startPos, const float* endPos, const nmNavPolyRef* path, int pathSize,
                                 float* straightPath, unsigned char* straightPathFlags,
                                 nmNavPolyRef* straightPathRefs, int* straightPathCount, int maxStraightPath) const;
    // Slides from startPos towards endPos without crossing a wall. The result keeps the height of
    // endPos when that is reached, otherwise the height of the wall edge it stopped on. The
    // visited polygons are listed from the start onwards.
    nmNavStatus MoveAlongSurface(nmNavPolyRef startRef, const float* startPos, const float* endPos,
                                 const nmLayerFilter* filter, float* resultPos, nmNavPolyRef* visited,
                                 int* visitedCount, int maxVisited);
    // Here t is the fraction of the segment covered before a wall, or kNavFloatMax when the end
    // was reached. The start polygon itself is not tested against the filter.
    nmNavStatus Raycast(nmNavPolyRef startRef, const float* startPos, const float* endPos,
                        const nmLayerFilter* filter, float* t, float* hitPos, float* hitNormal, nmNavPolyRef* path,
                        int* pathCount, int maxPath) const;
    // Reports 1 in t when the end is reached, unlike Raycast, and does test the start polygon
    // against the filter. When an unwalkable polygon blocks the ray, endFlags receives its flags
    // and totalCost is kNavFloatMax; a plain wall gives flags 0.
    nmNavStatus RaycastWithCost(nmNavPolyRef startRef, const float* startPos, const float* endPos,
                                const nmLayerFilter* filter, float* t, float* hitNormal,
                                std::uint32_t* endFlags, float* totalCost, float* endHeight) const;

private:
    // What a sliced search remembers between calls. The filter is held by pointer, so it has to
    // stay alive until the search is finished.
    struct SlicedQuery
    {
        nmNavStatus status;
        nmSearchNode* lastBestNode;
        float lastBestNodeCost;
        nmNavPolyRef startRef;
        nmNavPolyRef endRef;
        float startPos[3];
        float endPos[3];
        const nmLayerFilter* filter;
    };

    void ClearSlicedQuery();
    // The polygon's cost per unit of distance as the search may use it: in [0, largest float].
    float SearchCost(nmNavPolyRef ref, const nmLayerFilter* filter) const;
    void ExpandNeighbour(nmSearchNode* best, nmNavPolyRef neighbourRef, nmNavPolyRef parentRef);
    nmNavStatus CopyPathFrom(nmSearchNode* last, nmNavPolyRef* path, int* pathCount, int maxPath,
                             nmNavStatus status);
    // Writes the vertices as xyz triples and returns their count; callers pass room for
    // kNavMaxVertsPerPoly * 3 floats.
    int GetPolyVerts(const nmNavTile* tile, const nmNavPoly* poly, float* verts) const;
    // One edge split into the stretches its links cover and the unlinked stretches
    // between them (ref 0, walls), ordered along the edge; bounds in 1/255 of the edge
    // from its first vertex. An edge inside a tile is one stretch.
    struct EdgeStretch
    {
        int tmin;
        int tmax;
        nmNavPolyRef ref;
    };
    static constexpr int kMaxEdgeStretches = 16;
    int GetEdgeStretches(const nmNavTile* tile, const nmNavPoly* poly, int edge, EdgeStretch* stretches) const;
    // The polygon beyond the edge where it is crossed at `edgeParam` (0 to 1); 0 for a wall.
    nmNavPolyRef LinkAcrossEdge(const nmNavTile* tile, const nmNavPoly* poly, int edge, float edgeParam) const;

    const nmTiledNavMesh* m_NavMesh;
    nmHeightProvider* m_HeightProvider;
    SlicedQuery m_Query;
    // Working set of MoveAlongSurface, separate from m_NodePool so that a surface move leaves the
    // nodes there untouched.
    nmSearchNodePool m_TinyNodePool;
    nmSearchNodePool m_NodePool;
    nmSearchHeap m_OpenList;
    // Edge of the parent polygon through which each closest-edge node was reached.
    std::int32_t* m_NodeEdges;
};

nmPathQuery* CreatePathQuery(const nmTiledNavMesh* navMesh, int maxNodes);
void DestroyPathQuery(nmPathQuery* query);
