#pragma once

#include "Runtime/Navigation/NavMesh/PathQuery.h"

#include <cstdint>

// The swept boxes of the crowd's members, stored once per update in a hashed grid of cells
// and looked up by box. Ids, item indices and cell coordinates are 16-bit.
class AgentHashGrid
{
public:
    static constexpr int kMaxCapacity = 65535;
    // Query order bits: walk the cells of a row from high x to low, the rows from high z to low.
    static constexpr unsigned kOrderXDescending = 1;
    static constexpr unsigned kOrderZDescending = 2;

    // Capacity is clamped to 1..65535; null when an allocation fails.
    static AgentHashGrid* Create(int capacity);
    static void Destroy(AgentHashGrid* grid);

    void Clear(float cellSizeX, float cellSizeZ);
    // One item per covered cell; an item past the capacity is cut short without a word.
    void Add(int id, float minX, float minZ, float maxX, float maxZ);
    // Every id with an item in a cell the box covers, once each, at most maxIds, walking the
    // cells in the order the bits ask for.
    int Query(float minX, float minZ, float maxX, float maxZ, std::uint16_t* ids, int maxIds, unsigned order) const;

    int GetItemCount() const { return m_ItemCount; }
    int GetItemCapacity() const { return m_ItemCapacity; }
    int GetBucketCount() const { return m_BucketCount; }

private:
    struct Item
    {
        std::uint16_t id;
        std::uint16_t next;
        std::int16_t cellX;
        std::int16_t cellY;
    };
    struct CellRange
    {
        int minX, minY, maxX, maxY;
    };

    AgentHashGrid() = default;
    ~AgentHashGrid() = default;
    CellRange CellsOf(float minX, float minZ, float maxX, float maxZ) const;
    int Bucket(int cellX, int cellY) const;
    int QueryCell(int cellX, int cellY, std::uint16_t* ids, int count, int maxIds, bool skipFound) const;
    // The query over the items rather than the cells, for boxes far larger than what is stored.
    int QueryItems(const CellRange& box, std::uint16_t* ids, int maxIds, unsigned order) const;

    float m_InvCellSizeX = 1.0f;
    float m_InvCellSizeZ = 1.0f;
    Item* m_Items = nullptr;
    int m_ItemCount = 0;
    int m_ItemCapacity = 0;
    std::uint16_t* m_Buckets = nullptr;
    int m_BucketCount = 0;
    CellRange m_Bounds = {};
};

// An agent's cache of the nearest walls of the nav mesh around a point, at most 8, nearest
// first; the crowd refreshes it when the agent has moved a quarter of its range.
class LocalWalls
{
public:
    static constexpr int kMaxSegments = 8;
    static constexpr int kMaxNeighbourhood = 16;
    static constexpr int kMaxPolySegments = 18;

    LocalWalls() { Reset(); }
    // No walls and a centre that is never near, so the next update rebuilds.
    void Reset();
    // Polygon 0 resets. A wall is an edge with no neighbour or one the filter refuses.
    void Update(nmNavPolyRef firstPolygon, const float* position, float range, nmPathQuery* query,
                const nmLayerFilter* filter);

    const float* GetCenter() const { return m_Center; }
    int GetSegmentCount() const { return m_SegmentCount; }
    // Six floats: the two end points.
    const float* GetSegment(int i) const { return m_Segments[i].points; }
    // Squared horizontal distance from the centre.
    float GetSegmentDistance(int i) const { return m_Segments[i].distance; }

private:
    struct Segment
    {
        float points[6];
        float distance;
    };
    void Insert(float distance, const float* segment);

    float m_Center[3];
    Segment m_Segments[kMaxSegments];
    int m_SegmentCount = 0;
};
