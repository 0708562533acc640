#pragma once
// The query's view of the camera: clip matrix, frustum and extra planes, the
// sub-view rectangle of the 128 x 128 occlusion screen and its clamp box.

#include "Runtime/Camera/Occlusion/OcclusionGeometry.h"

#include <cstdint>

namespace Occlusion
{
constexpr int kOcclusionScreenSize = 128;
constexpr int kMaxExtraPlanes = 16;
constexpr int kViewPlaneSlots = 22; // near, far, four sides, extra planes
constexpr int kMaxSubViews = 64;

enum ViewPlaneSlot
{
    kPlaneNear = 0,
    kPlaneFar = 1,
    kPlaneSideX0 = 2,
    kPlaneSideX1 = 3,
    kPlaneSideY0 = 4,
    kPlaneSideY1 = 5,
    kPlaneFirstExtra = 6,
};

// The camera as the caller hands it to a query (see SetCameraMatrix).
struct OcclusionCamera
{
    float matrix[16];
    float planes[kMaxExtraPlanes][4];
    float eye[3];
    int32_t planeCount;
    int32_t depthMode; // 0: clip depth 0..w; 1: -w..w, converted when set
};

struct alignas(16) OcclusionView
{
    float matrix[16];
    float planes[kViewPlaneSlots][4];
    int32_t planeCount;
    int32_t activeCount;
    // Active planes again, with their sign masks, and the slot of each.
    float activePlanes[kViewPlaneSlots][4];
    uint32_t activeMasks[kViewPlaneSlots][4];
    int32_t activeIndex[kViewPlaneSlots];
    int32_t hasExpansion;
    float expansion[4];
    int32_t depthMode;
    float eye[4];
    int32_t mirrored;
    float rows[4][4];
    float columns[4][4];
    int32_t hasFarPlane;
    float depthRange;
    float eyePlane[4];
    int32_t rect[4]; // x0, y0, x1, y1 in pixels
    float rectMin[4];
    float rectMax[4];
    float clampMin[4];
    float clampMax[4];
};

// Resets the head that views and cameras share: identity matrix, zero planes,
// counts and eye.
void InitDepthView(OcclusionView& view);
void InitDepthView(OcclusionCamera& camera);

void SetupOcclusionView(OcclusionView& view, const OcclusionCamera& camera, float expansion, int subViewIndex,
                        int subViewCount);
void FillOcclusionView(OcclusionView& view, const OcclusionCamera& camera, float expansion, int subViewIndex,
                       int subViewCount);
// Pixel rectangle (x0, y0, x1, y1) of sub-view `index` of `count` (1..64).
void SubViewRectangle(int index, int count, int out[4]);
void SetViewRectangle(OcclusionView& view, const int rect[4]);

// Where the near (k < 4) or far plane meets side slot 2 / 3 (bit 1 of k) and
// side slot 4 / 5 (bit 0 of k).
void PlaneTriplePoint(const OcclusionView& view, int k, float out[3]);
void NearRectangle(const OcclusionView& view, float out[4][3]);

// Lists (in out, 32-bit plane numbers) the active planes that the box, grown
// by the view's expansion and by `expansion`, does not lie wholly inside of.
int ViewPlanesCuttingBox(const OcclusionView& view, const float min[3], const float max[3], float expansion,
                         int32_t* out);
// planeList: a count followed by plane numbers, or null for all active planes.
bool BoxInViewPlanes(const OcclusionView& view, const float min[3], const float max[3], const int32_t* planeList);
bool BoxInView(const OcclusionView& view, const float min[3], const float max[3]);
} // namespace Occlusion
