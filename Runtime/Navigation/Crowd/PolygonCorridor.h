#pragma once

#include "Runtime/Navigation/NavMesh/PathQuery.h"

#include <cstdint>

// The polygons an agent follows, from the one under its position to the one holding its
// target. Moved at the start as the agent walks and at the end as the target moves,
// shortened by visibility and topology shortcuts and crossed over off-mesh links. Nothing is
// allocated after Init; every query goes through the caller's query object.
class PolygonCorridor
{
public:
    static constexpr std::uint8_t kValid = 1;
    // The path does not reach the requested target.
    static constexpr std::uint8_t kPartial = 2;
    static constexpr int kMaxVisited = 16;
    static constexpr int kMaxRayPolygons = 32;
    static constexpr int kTopologyIterations = 8;
    static constexpr int kMaxTopologyPolygons = 8;

    PolygonCorridor();
    ~PolygonCorridor();
    PolygonCorridor(const PolygonCorridor&) = delete;
    PolygonCorridor& operator=(const PolygonCorridor&) = delete;

    bool Init(const nmTiledNavMesh* navMesh, int capacity);
    void Free();
    void Reset(nmNavPolyRef polygon, const float* point);
    void SnapToTarget();
    // The target's height comes from the last polygon (kept when that query fails).
    void SetCorridor(const float* target, const nmNavPolyRef* polygons, int count, bool partial,
                     const nmPathQuery* query);

    // The next corners of the straight path: none within 0.01 of the position ahead of the first,
    // unless it starts an off-mesh link, and none after the first off-mesh link.
    nmNavStatus FindCorners(float* points, unsigned char* flags, nmNavPolyRef* polygons, int* count, int maxCorners,
                            const nmPathQuery* query) const;
    // Moves the start (or the end) along the surface toward the point; false when the surface
    // move fails, which clears the valid flag and leaves the corridor as it was.
    bool MovePosition(const float* point, nmPathQuery* query, const nmLayerFilter* filter);
    bool MoveTarget(const float* point, nmPathQuery* query, const nmLayerFilter* filter);
    void OptimizeVisibility(const float* next, const nmPathQuery* query, const nmLayerFilter* filter);
    bool OptimizeTopology(nmPathQuery* query, const nmLayerFilter* filter);
    // Drops the polygons up to and including the link, answering its end points in the direction
    // of travel; false when the link is absent or the last polygon.
    bool MoveOverLink(nmNavPolyRef linkRef, float* linkStart, float* linkEnd, const nmPathQuery* query);
    // Walks to the goal (the first corner's polygon, else the second polygon): a polygon that is no
    // longer valid or passable, or a step into the goal that lost its link, makes it invalid.
    void CheckValidity(const nmNavPolyRef* cornerPolygons, int cornerCount, const nmPathQuery* query,
                       const nmLayerFilter* filter);

    bool IsStale() const;
    void SetStale(bool stale);
    bool IsValid() const { return (m_Flags & kValid) != 0; }
    bool IsPartial() const { return (m_Flags & kPartial) != 0; }
    void SetValid(bool valid) { SetFlag(kValid, valid); }
    void SetPartial(bool partial) { SetFlag(kPartial, partial); }

    const float* GetPosition() const { return m_Position; }
    const float* GetTarget() const { return m_Target; }
    const nmNavPolyRef* GetPolygons() const { return m_Polygons; }
    int GetCount() const { return m_Count; }
    int GetCapacity() const { return m_Capacity; }
    nmNavPolyRef GetFirstPolygon() const { return m_Count > 0 ? m_Polygons[0] : 0; }
    nmNavPolyRef GetLastPolygon() const { return m_Count > 0 ? m_Polygons[m_Count - 1] : 0; }
    std::uint32_t GetRevision() const { return m_Revision; }

    // Splices a polygon list a query returned into a path of n polygons at the furthest polygon
    // they share; each answers the new count, never above the capacity, and leaves the path as it
    // was when they share none.
    static int MergeStartMoved(nmNavPolyRef* path, int n, int capacity, const nmNavPolyRef* visited, int nvisited);
    static int MergeEndMoved(nmNavPolyRef* path, int n, int capacity, const nmNavPolyRef* visited, int nvisited);
    static int MergeStartShortcut(nmNavPolyRef* path, int n, int capacity, const nmNavPolyRef* visited,
                                  int nvisited);

private:
    void SetFlag(std::uint8_t flag, bool on) { m_Flags = on ? (m_Flags | flag) : (m_Flags & ~flag); }

    float m_Position[3];
    float m_Target[3];
    const nmTiledNavMesh* m_NavMesh;
    nmNavPolyRef* m_Polygons;
    int m_Count;
    int m_Capacity;
    std::uint8_t m_Flags;
    std::uint32_t m_Revision;
};
