#pragma once

#include "Runtime/Navigation/NavMesh/PathQuery.h"

#include <cstdint>

// Spreads path searches over updates: up to 8 wait in fixed slots and share an iteration
// budget per update, each continuing where it stopped. A finished result waits for its
// owner for two more updates. The queue owns its query object, so searches survive between
// updates; nothing is allocated after Init.
class PathRequestQueue
{
public:
    static constexpr int kMaxQueue = 8;
    // Updates a finished result waits before its slot is freed.
    static constexpr int kMaxKeepAlive = 2;

    PathRequestQueue();
    ~PathRequestQueue();
    PathRequestQueue(const PathRequestQueue&) = delete;
    PathRequestQueue& operator=(const PathRequestQueue&) = delete;

    // Drops any earlier query and storage; false when an allocation fails.
    bool Init(int maxPathSize, int maxSearchNodes, const nmTiledNavMesh* navMesh);
    void Free();

    // A handle, never 0; 0 when all 8 slots are taken.
    std::uint32_t Request(nmNavPolyRef startRef, nmNavPolyRef endRef, const float* startPos, const float* endPos,
                          const nmLayerFilter& filter);
    void Update(int maxIterations);
    // The search status; the failure code for a handle no slot holds.
    nmNavStatus GetStatus(std::uint32_t handle) const;
    // Frees the slot and copies out at most maxPath polygons with the revision the search began on.
    nmNavStatus GetResult(std::uint32_t handle, nmNavPolyRef* path, int* pathCount, std::uint32_t* revision,
                          int maxPath);
    // A search still running gets revision 0, so a corridor built from it counts as stale.
    void InvalidateResult(std::uint32_t handle);

    // Where handle numbering goes on (restoring a saved queue; the tests start near the wrap).
    void SetNextHandle(std::uint32_t handle) { m_NextHandle = handle == 0 ? 1 : handle; }
    const nmPathQuery* GetQuery() const { return m_Query; }

private:
    struct Entry
    {
        std::uint32_t handle;
        float startPos[3];
        float endPos[3];
        nmNavPolyRef startRef;
        nmNavPolyRef endRef;
        nmNavPolyRef* path;
        int pathCount;
        nmNavStatus status;
        int keepAlive;
        std::uint32_t revision;
        nmLayerFilter filter;
    };

    Entry* FindEntry(std::uint32_t handle);
    const Entry* FindEntry(std::uint32_t handle) const;

    Entry m_Queue[kMaxQueue];
    std::uint32_t m_NextHandle;
    int m_MaxPathSize;
    int m_QueueHead;
    nmPathQuery* m_Query;
};
