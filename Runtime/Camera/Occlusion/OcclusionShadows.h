#pragma once
// Shadow-caster culling for a directional light: a 128 x 128 grid in the
// light's view that holds per pixel the farthest light-space depth of any
// receiver the camera sees, the camera frustum swept along the light, and the
// caster tests against both.

#include "Runtime/Camera/Occlusion/OcclusionGeometry.h"
#include "Runtime/Camera/Occlusion/OcclusionRuntime.h"

#include <cstddef>
#include <cstdint>

namespace Occlusion
{
constexpr int kGridSize = 128;
constexpr int kMaxSweepPlanes = 32;
constexpr size_t kReceiverGridUsedBytes = 40960;

struct GridPlane
{
    float plane[4];
    uint32_t mask[4];
};

struct alignas(16) ReceiverDepthGrid
{
    float lightMatrix[16];
    float secondMatrix[16];
    float constants[3][4];
    uint16_t depth[kGridSize * kGridSize]; // row y, column x at y * 128 + x
    float lightRows[3][4];
    uint32_t laneMasks[2][4];
    MaskedPlane frontPlane;
    GridPlane sweep[kMaxSweepPlanes];
    int32_t sweepCount;
    int32_t counters[2];
    int32_t word;
    uint32_t* staticFlags; // one bit per static object, or null
    uint32_t staticFlagCount;
    uint8_t* arenaBegin;
    uint8_t* arenaCurrent;
    uint8_t* arenaEnd;
    size_t arenaSize;
};
static_assert(sizeof(ReceiverDepthGrid) + 15 < kReceiverGridUsedBytes, "receiver grid outgrows its block");

// The record and its small arena within [gridBlockEnd - 40960, gridBlockEnd).
void InitReceiverGrid(ReceiverDepthGrid& grid, uint8_t* blockEnd);
void SetPlaneSet(ReceiverDepthGrid& grid, const float (*planes)[4], int count);
// Planes of the camera frustum swept along direction (up to 16).
int ExtrudedFrustumPlanes(const float clip[16], const float direction[3], const float frustum[6][4],
                          float out[16][4]);
void LightViewMatrix(float out[16], const float camera[16], const float direction[3]);
bool GridRectFromNdc(const float min[3], const float max[3], int rect[4], int* zmin, int* zmax);
bool RaiseGridRect(ReceiverDepthGrid& grid, const float min[3], const float max[3]);
bool SplatBoxToGrid(ReceiverDepthGrid& grid, const float min[3], const float max[3]);
void TileMaxDepth(float out[256], const float* depthBuffer);
void ReprojectDepthToGrid(ReceiverDepthGrid& grid, const float inverseClip[16], const float light[16],
                          const DepthHolder& holder);
void ProjectBoxToGrid(const ReceiverDepthGrid& grid, const float min[3], const float max[3], float lo[4],
                      float hi[4]);
// Whether a box passes the sweep planes and lies over a receiver pixel.
bool GridBoxCasts(const ReceiverDepthGrid& grid, const float min[3], const float max[3]);

int32_t BuildShadowReceiverVolume(ReceiverDepthGrid& grid, const OcclusionData* data,
                                  const VisibilityResult* cameraResult, const float lightDirection[3],
                                  const float (*boxes)[6], int32_t boxCount, const OcclusionIndexArray* visibleBoxes,
                                  const float* maxShadowDistance);
} // namespace Occlusion
