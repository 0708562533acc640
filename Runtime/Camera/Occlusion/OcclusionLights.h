#pragma once
// Light culling through cells and portals: a light is kept when a flood from
// its centre's cell, through the portals its sphere touches, reaches a cell
// that the camera query found visible. Batches of lights share one walk over
// the tile tree that settles or drops many of them at once.

#include "Runtime/Camera/Occlusion/OcclusionQuery.h"
#include "Runtime/Camera/Occlusion/OcclusionWalkers.h"

#include <cstdint>

namespace Occlusion
{
constexpr int kSphereBatch = 32;

// Return codes of FloodSphere beyond the query codes.
enum : int32_t
{
    kFloodNoVisibleCell = 8,
};

// One batch of spheres for a group walk over the tile tree.
struct SphereBatch
{
    const float (*spheres)[4];
    const int32_t* indices; // the batch's sphere indices
    int32_t count;
    float boxMin[kSphereBatch][3];
    float boxMax[kSphereBatch][3];
    uint32_t reach;   // spheres whose box reaches a tile with visible cells
    uint32_t decided; // spheres settled (kept) by the walk
    const uint32_t* flagPairs; // two bits per tile-tree node: some, all visible
    OcclusionIndexArray* output;
    KdWalker walker;
};

void InitSphereBatch(SphereBatch& batch, const float (*spheres)[4], const KdTree& tree);
// The group walk's filter (see SphereBatch); `user` is the batch.
bool SphereGroupFilter(KdWalker& walker, KdStackEntry& slot, const KdStackEntry& entry, void* user);
// Fills the batch's reach and decided masks; decided spheres are appended to
// the output.
void TestSphereGroup(SphereBatch& batch, const OcclusionData* data, const int32_t* indices, int32_t count);
// Two bits per tile-tree node from the visible cells; null when the data has
// no tile tree or the scratch is short.
uint32_t* BuildSphereGroups(OcclusionQueryContext& context, const uint32_t* visibleCells);

int32_t FloodSphere(SphereFlood& flood, const float centre[3], float radius);
int32_t CullSpheresThroughCells(OcclusionQueryContext& context, OcclusionIndexArray* output, uint32_t flags,
                                const float (*spheres)[4], int32_t sphereCount,
                                const OcclusionIndexArray* visibleCells, const OcclusionIndexArray* candidates);
} // namespace Occlusion
