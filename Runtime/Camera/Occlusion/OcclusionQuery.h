#pragma once
// The queries of the occlusion runtime: the camera query, box tests against
// its result, light culling through cells and portals, and shadow-caster
// culling for a directional light. Every query works in the runtime's arena
// or the caller's blocks and answers an OcclusionErrorCode; bad input is
// refused with a code, never read past.

#include "Runtime/Camera/Occlusion/OcclusionRuntime.h"
#include "Runtime/Camera/Occlusion/OcclusionTraversalState.h"

#include <cstdint>

namespace Occlusion
{
// Results of TestBoxVisibility.
enum BoxVisibility : int32_t
{
    kBoxHidden = 0,
    kBoxVisible = 1,
    kBoxVisibleInside = 3,
};

int32_t QueryVisibility(OcclusionRuntime* runtime, uint32_t flags, const VisibilityResult* result,
                        const OcclusionCamera* camera, float boxExpansion, float distanceParameter,
                        const OcclusionDistanceSettings* distanceSettings, int32_t subViewIndex,
                        int32_t subViewCount);

int32_t TestBoxVisibility(const void* depthHolder, const float min[3], const float max[3], uint32_t flags);
bool TestBoxAgainstHolder(const DepthHolder& holder, const float min[3], const float max[3]);
bool TestBoxInsideAgainstHolder(const DepthHolder& holder, const float min[3], const float max[3]);

// Spheres are (centre x, y, z, radius); a light's index is its position.
int32_t CullLightSpheres(OcclusionRuntime* runtime, OcclusionIndexArray* output, uint32_t flags,
                         const float (*spheres)[4], int32_t sphereCount, const OcclusionIndexArray* visibleCells,
                         const OcclusionIndexArray* candidates);

// Tile and cell (tile-local) of a point, or -1 for both.
struct PointCell
{
    int32_t tile;
    int32_t cell;
};
PointCell LocatePointCell(const OcclusionRuntime& runtime, const float point[3]);
// The cell number of the point's cell, or -1.
int32_t CellOfPoint(const OcclusionRuntime& runtime, const float point[3]);

// Shadow casters of a directional light (see ReceiverDepthGrid). The light
// direction points towards the light.
constexpr size_t kReceiverGridBlockBytes = 40963;
void* PrepareShadowCasterCulling(void* gridBlock, const OcclusionData* data, const VisibilityResult* cameraResult,
                                 const float lightDirection[3], const float (*boxes)[6], int32_t boxCount,
                                 const OcclusionIndexArray* visibleBoxes, const float* maxShadowDistance);
int32_t TestStaticCasters(OcclusionRuntime* runtime, const void* gridBlock, OcclusionIndexArray* output, int32_t job,
                          int32_t jobCount);
int32_t TestCasterBoxes(OcclusionRuntime* runtime, const void* gridBlock, OcclusionIndexArray* output,
                        const float (*boxes)[6], int32_t boxCount);
} // namespace Occlusion
