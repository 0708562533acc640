#pragma once
// Ray-cast query mode: one ray per pixel of the 128 x 128 occlusion screen,
// walked through the cells and portals of the data from the eye's cell.

#include "Runtime/Camera/Occlusion/OcclusionTiles.h"
#include "Runtime/Camera/Occlusion/OcclusionTraversalState.h"

#include <cstdint>

namespace Occlusion
{
constexpr int kRayStackEntries = 256;
constexpr int kRayCacheSlots = 256;

struct RayCell
{
    uint32_t tile;
    uint32_t cell;
    uint32_t tileCell;
};

struct RayCaster
{
    OcclusionQueryContext* context;
    const OcclusionView* view;
    OcclusionResultWriter* writer;
    float eye[4];
    float matrix[16];
    float inverse[16];
    float work[16];
    int32_t rayCache[kRayCacheSlots];
    OcclusionArrayView objectBounds;
    OcclusionArrayView distances;
    uint32_t* visited; // one bit per tile-cell number
    uint32_t visitedBits;
    float distanceScaleSq;
    float referencePoint[3];
    float reach; // a distance from the eye past every corner of the data
    float stepX[3], stepY[3]; // a pixel's step across the screen at the rays' ends

    // The current ray.
    RayFootprint ray;
    float tMax;

    RayCell start;
    RayCell stack[kRayStackEntries];
    int32_t stackCount;

    // The loaded tile.
    int64_t loadedTile;
    const uint8_t* tile;
    float tileMin[4];
    float tileMax[4];
    float quantStep[3];
    int32_t eyeQuantized[3];
    const uint8_t* cellRecords;
    uint32_t cellCount;
    const uint8_t* portals;
    float margin;

    uint8_t* scratchMark;
};

// Per-ray state: the cell being visited and its hits.
struct RayTraceState
{
    RayCaster* caster;
    float origin[3];
    int32_t rayNumber;
    int32_t cellsVisited;
    int32_t cellIndex;
    uint8_t cellRecord[kCellRecordBytes];
    PortalIterator portals;
    uint8_t* scratchMark;
};

// False (error 2 in the context) when the visited bitset does not fit.
bool InitRayCaster(RayCaster& caster, OcclusionQueryContext& context, const OcclusionView& view,
                   OcclusionResultWriter& writer, const OcclusionDistanceSettings* settings);
void InitRayTraceState(RayTraceState& state, RayCaster& caster, const float origin[3], int32_t rayNumber);
void ReleaseRayTraceState(RayTraceState& state);
void ReleaseRayStart(RayCaster& caster);
void EndRayCast(RayCaster& caster);

// Marks the tile-cell as visited by the current ray; false when it was.
bool VisitRayCell(RayCaster& caster, uint32_t tileCell);
int32_t StartRayCast(RayCaster& caster, RayCell& start);
void LoadRayTile(RayCaster& caster, uint32_t tileNumber);
void TraceRay(RayCaster& caster);
int32_t RayCastVisibility(RayCaster& caster);

// The whole ray-cast query inside an open context.
int32_t RunRayCastQuery(OcclusionQueryContext& context, OcclusionResultWriter& writer, const OcclusionView& view,
                        const OcclusionDistanceSettings* settings);
} // namespace Occlusion
