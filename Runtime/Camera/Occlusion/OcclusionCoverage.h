#pragma once
// Screen coverage of the 128 x 128 occlusion screen: the mask pool that holds
// the coverage masks of reached cells, the operations that grow, merge and
// rasterise into them, and the raster tests against masks and the occlusion
// depth buffer.
//
// Layouts: the screen is cut into 4 x 4-pixel blocks; a block's 16 bits are
// (4 * row + column). A mask covers a rectangle in units of 8 x 4 pixels, one
// 32-bit word per unit in row-major order, the left block in the low half.
// The depth buffer holds 32 bands of 4 rows, each of 32 blocks of 4 x 4
// floats (DepthBufferIndex).

#include "Runtime/Camera/Occlusion/OcclusionTraversalState.h"

#include <cstddef>
#include <cstdint>

namespace Occlusion
{
constexpr int kMaskPoolUnits = 1024;
constexpr int kMaskUnitBytes = 32;
constexpr int kMaskPoolStorageOffset = 160;

// One pool per traversal, in the query's scratch.
struct MaskPool
{
    uint32_t bitmap[kMaskPoolUnits / 32]; // 1 = unit in use
    uint32_t sentinel;                    // all ones: no run passes unit 1023
    uint32_t reserved;
    uint32_t* fullScreen; // the traversal's shared all-ones mask
    uint8_t pad[kMaskPoolStorageOffset - 34 * 4 - sizeof(uint32_t*)];
    uint8_t storage[kMaskPoolUnits * kMaskUnitBytes];
};
static_assert(offsetof(MaskPool, storage) == kMaskPoolStorageOffset, "mask storage offset");

void InitMaskPool(MaskPool& pool, uint32_t* fullScreen);
int32_t FindFreeUnits(const uint32_t* bitmap, int n);
uint32_t* AllocMaskUnits(MaskPool& pool, int n);
void FreeMaskUnits(MaskPool& pool, const uint32_t* storage, int n);
// Units of storage a mask with the given unit rectangle needs.
int MaskUnitsFor(const uint8_t rect[4]);

bool AllocCoverageMask(MaskPool& pool, CoverageMask& mask, const int pixelRect[4]);
void CopyCoverageOverlap(CoverageMask& target, const CoverageMask& source);
bool GrowCoverageMask(MaskPool& pool, CoverageMask& mask, const int pixelRect[4]);
bool MergeCoverageMasks(CoverageMask& target, const int pixelRect[4], const CoverageMask& source);
// The rasteriser's ways through a portal, all with the same result: chosen
// by the number of 4 x 4 blocks (at most 10: every block's pixels directly;
// more than 40: 16 x 16 squares decided whole where possible; else block by
// block with whole-block decisions). The others are for tests and timing.
enum class QuadRasterPath
{
    kChosen,
    kSmall,
    kBlocks,
    kSquares,
};
// Corners as clip coordinates x, y, w in order around the quadrilateral.
bool RasterizePortalQuad(CoverageMask& target, const int pixelRect[4], const float x[4], const float y[4],
                         const float w[4], float flip, const CoverageMask& source,
                         QuadRasterPath path = QuadRasterPath::kChosen);
// Gives the mask's storage back (unless it is the shared full-screen mask)
// and empties it.
void ReleaseCoverageMask(MaskPool& pool, CoverageMask& mask);

// Block bits of the mask at block column bx, block row by (inside its rectangle).
uint16_t CoverageBlock(const CoverageMask& mask, int bx, int by);

// Edge masks of the partial blocks at the ends of a pixel rectangle.
extern const uint16_t kLeftEdgeMask[4];
extern const uint16_t kRightEdgeMask[4];
extern const uint16_t kTopEdgeMask[4];
extern const uint16_t kBottomEdgeMask[4];

// Whether any pixel of the rectangle is covered (and, with a depth buffer,
// has depth <= the stored value).
bool TestCoverageRect(const CoverageMask& mask, int x0, int y0, int x1, int y1, const float* depthBuffer,
                      float depth);
// Raises every covered pixel to at least depth; keeps the running maximum.
// Four zero words are skipped at once, four all-ones words at or above the
// old maximum written directly; without `fastPaths` every word goes the
// plain way (same result; for tests and timing).
void WriteCoverageDepth(const CoverageMask& mask, float* depthBuffer, float* runningMax, float depth,
                        bool fastPaths = true);
// Whether some pixel of the rectangle has depth <= its stored value.
bool TestDepthRect(const float* depthBuffer, int x0, int y0, int x1, int y1, float depth);

// Clamps a float pixel coordinate into lo..hi before truncating it, so that
// infinities and not-a-numbers of degenerate geometry stay in range.
inline int ClampPixel(float v, int lo, int hi)
{
    if (!(v > float(lo)))
        return lo;
    if (v >= float(hi))
        return hi;
    return int(v);
}
} // namespace Occlusion
