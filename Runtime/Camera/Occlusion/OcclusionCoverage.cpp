/*
 * Hands out bit-mask storage from a fixed pool, ORs coverage into the masks, and tests or raises
 * the depth buffer through them. A target is first grown to hold a pixel rectangle, then filled
 * from a source mask, by MergeCoverageMasks or, cut to a quadrilateral, by RasterizePortalQuad;
 * both answer whether a bit was new. The fills do not check the target's bounds, so growing has to
 * come first. When the pool runs out, a mask points at the pool's shared fullScreen words, which
 * are not pool units and are not freed here.
 */
#include "Runtime/Camera/Occlusion/OcclusionCoverage.h"

#include "Runtime/Camera/Occlusion/OcclusionDebugDraw.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace Occlusion
{
// Indexed by the edge coordinate & 3. Left and top masks keep the columns or rows from the edge
// on, right and bottom masks those before it. Index 0 keeps the whole block because an aligned
// edge cuts nothing: x0 = 5 gives 0xeeee, which drops column 0 of every row, while x0 = 4 gives
// 0xffff.
const uint16_t kLeftEdgeMask[4] = {0xffff, 0xeeee, 0xcccc, 0x8888};
const uint16_t kRightEdgeMask[4] = {0xffff, 0x1111, 0x3333, 0x7777};
const uint16_t kTopEdgeMask[4] = {0xffff, 0xfff0, 0xff00, 0xf000};
const uint16_t kBottomEdgeMask[4] = {0xffff, 0x000f, 0x00ff, 0x0fff};

namespace
{
int UnitWidth(const CoverageMask& mask)
{
    return mask.rect[2] - mask.rect[0];
}

// The bits of block (bx, by) that lie inside the pixel rectangle from (x0, y0) to (x1, y1).
uint32_t RectBlockMask(int bx, int by, int x0, int y0, int x1, int y1)
{
    uint32_t m = 0xFFFF;
    if (by == y0 >> 2)
        m &= kTopEdgeMask[y0 & 3];
    // The far edge is exclusive, so the last block is the rounded-up quotient less one. y1 = 9
    // ends in block 2 with only row 8 kept (0x000f); y1 = 8 ends in block 1, kept whole.
    if (by == ((y1 + 3) >> 2) - 1)
        m &= kBottomEdgeMask[y1 & 3];
    if (bx == x0 >> 2)
        m &= kLeftEdgeMask[x0 & 3];
    // A narrow rectangle can meet both side masks in one block: x0 = 1, x1 = 3 gives 0xeeee &
    // 0x7777 = 0x6666, columns 1 and 2.
    if (bx == ((x1 + 3) >> 2) - 1)
        m &= kRightEdgeMask[x1 & 3];
    return m;
}

uint32_t& MaskWord(const CoverageMask& mask, int ux, int uy)
{
    // Units are screen positions, while storage starts at the mask's own corner, so the
    // rectangle's origin is subtracted. The unit must lie inside the rectangle; nothing checks it.
    // A const mask still yields a writable word, as only the pointer is const.
    return mask.mask[(uy - mask.rect[1]) * UnitWidth(mask) + (ux - mask.rect[0])];
}

// Answers the bits newly set in the block.
uint16_t OrBlock(CoverageMask& mask, int bx, int by, uint16_t bits)
{
    // A unit is two blocks wide and one block high, so only the column is halved: bx = 5 is the
    // high half of unit column 2.
    uint32_t& word = MaskWord(mask, bx >> 1, by);
    uint32_t shift = (bx & 1) ? 16u : 0u;
    // Taken before the OR below; read afterwards, no bit would ever count as new.
    uint16_t old = uint16_t(word >> shift);
    word |= uint32_t(bits) << shift;
    return uint16_t(bits & ~old);
}

void UnitRect(const int pixelRect[4], int out[4])
{
    // Rounds outward so that the units contain the whole pixel rectangle: columns 5 to 17 become
    // units 0 to 3, which is pixels 0 to 24. The division rounds down only for coordinates that
    // are not negative.
    out[0] = pixelRect[0] / 8;
    out[1] = pixelRect[1] / 4;
    out[2] = (pixelRect[2] + 7) / 8;
    out[3] = (pixelRect[3] + 3) / 4;
}

bool ContainsUnits(const CoverageMask& mask, const int units[4])
{
    return mask.rect[0] <= units[0] && mask.rect[1] <= units[1] && mask.rect[2] >= units[2] &&
           mask.rect[3] >= units[3];
}

// Edge functions of the quadrilateral's four edges, edge i in lane i. Every
// evaluation is (c + a * px) + b * py in that order: rounding is monotone in
// each term, so the value at a square's smallest (largest) corner bounds every
// pixel inside it exactly and whole-square decisions agree with per-pixel ones.
struct EdgeSet
{
    // The inside of an edge is its strictly negative side, so a value of zero or a NaN counts as
    // outside.
    __m128 a, b, c;

    __m128 Eval(float px, float py) const
    {
        return _mm_add_ps(_mm_add_ps(c, _mm_mul_ps(a, _mm_set1_ps(px))), _mm_mul_ps(b, _mm_set1_ps(py)));
    }

    // The pixel offsets of every edge's smallest corner of a square of
    // `size` + 1 pixels (column offset `size` where a <= 0, row offset where
    // b <= 0); the largest corner takes the opposite offsets.
    void CornerOffsets(float size, __m128 lowX[1], __m128 lowY[1], __m128 highX[1], __m128 highY[1]) const
    {
        // The comparisons give lanes of all ones or all zeros, so and / andnot pick `size` or 0
        // per edge without branching. The offset is the side less one because it leads to the last
        // pixel, not past it.
        const __m128 zero = _mm_setzero_ps(), s = _mm_set1_ps(size);
        __m128 aLow = _mm_cmple_ps(a, zero), bLow = _mm_cmple_ps(b, zero);
        lowX[0] = _mm_and_ps(aLow, s);
        lowY[0] = _mm_and_ps(bLow, s);
        highX[0] = _mm_andnot_ps(aLow, s);
        highY[0] = _mm_andnot_ps(bLow, s);
    }

    // -1: the square at pixel (px, py) lies outside an edge; 1: wholly
    // inside every edge; 0: neither.
    int Classify(float px, float py, __m128 lowX, __m128 lowY, __m128 highX, __m128 highY) const
    {
        const __m128 x = _mm_set1_ps(px), y = _mm_set1_ps(py), zero = _mm_setzero_ps();
        __m128 low = _mm_add_ps(_mm_add_ps(c, _mm_mul_ps(a, _mm_add_ps(x, lowX))), _mm_mul_ps(b, _mm_add_ps(y, lowY)));
        // If even the smallest value along one edge is not negative, no pixel of the square can be
        // inside that edge, and one such lane is enough to reject the square.
        if (_mm_movemask_ps(_mm_cmplt_ps(low, zero)) != 0xF)
            return -1;
        __m128 high =
            _mm_add_ps(_mm_add_ps(c, _mm_mul_ps(a, _mm_add_ps(x, highX))), _mm_mul_ps(b, _mm_add_ps(y, highY)));
        // The largest values being negative on all four edges proves every pixel inside. Otherwise
        // the square may be cut by an edge, and the caller has to look at smaller pieces.
        return _mm_movemask_ps(_mm_cmplt_ps(high, zero)) == 0xF ? 1 : 0;
    }

    // Per edge, its coefficients in every lane: the pixel tests run four
    // columns of a block row at a time.
    __m128 aSplat[4], bSplat[4], cSplat[4];

    // Bit 4 * row + column set where all four edges are negative.
    uint16_t BlockBits(int bx, int by) const
    {
        const __m128 zero = _mm_setzero_ps();
        // _mm_set_ps takes the highest lane first, so lane 0 holds the leftmost column and the
        // movemask below puts that column in bit 0.
        const __m128 columns = _mm_add_ps(_mm_set1_ps(float(bx * 4)), _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f));
        __m128 ax[4];
        // The column part is the same for all four rows and is computed once. Adding it to c
        // before the row term keeps the evaluation order that Classify uses.
        for (int i = 0; i < 4; ++i)
            ax[i] = _mm_add_ps(cSplat[i], _mm_mul_ps(aSplat[i], columns));
        uint32_t bits = 0;
        for (int row = 0; row < 4; ++row)
        {
            const __m128 y = _mm_set1_ps(float(by * 4 + row));
            __m128 inside = _mm_cmplt_ps(_mm_add_ps(ax[0], _mm_mul_ps(bSplat[0], y)), zero);
            for (int i = 1; i < 4; ++i)
                inside = _mm_and_ps(inside, _mm_cmplt_ps(_mm_add_ps(ax[i], _mm_mul_ps(bSplat[i], y)), zero));
            bits |= uint32_t(_mm_movemask_ps(inside)) << (4 * row);
        }
        return uint16_t(bits);
    }
};

// Each edge is the cross product of two neighbouring corners (x, y, w), so no corner is divided by
// its w. The sign of flip selects which side of the edges is negative.
EdgeSet MakeEdges(const float x[4], const float y[4], const float w[4], float flip)
{
    const __m128 X = _mm_loadu_ps(x), Y = _mm_loadu_ps(y), W = _mm_loadu_ps(w);
    // Lane i + 1 into lane i.
    const __m128 X1 = _mm_shuffle_ps(X, X, _MM_SHUFFLE(0, 3, 2, 1));
    const __m128 Y1 = _mm_shuffle_ps(Y, Y, _MM_SHUFFLE(0, 3, 2, 1));
    const __m128 W1 = _mm_shuffle_ps(W, W, _MM_SHUFFLE(0, 3, 2, 1));
    const __m128 f = _mm_set1_ps(flip), sixtyFourth = _mm_set1_ps(1.0f / 64.0f);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    EdgeSet e;
    e.a = _mm_mul_ps(_mm_mul_ps(f, _mm_sub_ps(_mm_mul_ps(Y, W1), _mm_mul_ps(Y1, W))), sixtyFourth);
    e.b = _mm_mul_ps(_mm_mul_ps(f, _mm_sub_ps(_mm_mul_ps(X1, W), _mm_mul_ps(X, W1))), sixtyFourth);
    __m128 c = _mm_mul_ps(f, _mm_sub_ps(_mm_mul_ps(X, Y1), _mm_mul_ps(X1, Y)));
    // Moves the origin from clip space to pixels: with the 1/64 scale above, pixel px stands for
    // (px - 63.5) / 64, its centre, so columns 0 and 127 map to -63.5/64 and 63.5/64.
    c = _mm_sub_ps(c, _mm_mul_ps(_mm_set1_ps(63.5f), _mm_add_ps(e.a, e.b)));
    // Lowers the value by half a pixel along both axes, from the pixel's centre to its smallest
    // corner, so a pixel that an edge only touches in part still passes that edge. This and the
    // 0.01 come after flip, so they widen the quadrilateral for either sign.
    c = _mm_sub_ps(c, _mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(_mm_and_ps(e.a, absMask), _mm_and_ps(e.b, absMask))));
    e.c = _mm_sub_ps(c, _mm_set1_ps(0.01f));
    alignas(16) float a[4], b[4], cc[4];
    _mm_store_ps(a, e.a);
    _mm_store_ps(b, e.b);
    _mm_store_ps(cc, e.c);
    // The splats are copied from the finished coefficients, bias included, so BlockBits and
    // Classify work on identical numbers.
    for (int i = 0; i < 4; ++i)
    {
        e.aSplat[i] = _mm_set1_ps(a[i]);
        e.bSplat[i] = _mm_set1_ps(b[i]);
        e.cSplat[i] = _mm_set1_ps(cc[i]);
    }
    return e;
}

// ORs `bits` of the source block into the target block; answers the bits
// newly set.
inline uint16_t OrSourceBlock(CoverageMask& target, const CoverageMask& source, int bx, int by, uint16_t bits)
{
    // Masking with the source keeps the portal from adding pixels that the source does not cover.
    // The block must lie inside both masks.
    return OrBlock(target, bx, by, uint16_t(bits & CoverageBlock(source, bx, by)));
}

// Per block: whole blocks decided by two corner evaluations per edge.
uint16_t RasterBlocks(CoverageMask& target, const CoverageMask& source, const EdgeSet& edges, int bx0, int by0,
                      int bx1, int by1)
{
    __m128 lowX, lowY, highX, highY;
    // The offsets depend only on the signs of the slopes, so one set serves every block of this
    // size.
    edges.CornerOffsets(3.0f, &lowX, &lowY, &highX, &highY);
    uint16_t changed = 0;
    for (int by = by0; by < by1; ++by)
        for (int bx = bx0; bx < bx1; ++bx)
        {
            int state = edges.Classify(float(bx * 4), float(by * 4), lowX, lowY, highX, highY);
            if (state < 0)
                continue;
            uint16_t bits = state > 0 ? uint16_t(0xFFFF) : edges.BlockBits(bx, by);
            // Bits of different blocks are ORed together, so the result tells only whether
            // something was new, not where.
            changed |= OrSourceBlock(target, source, bx, by, bits);
        }
    return changed;
}

// Small portals: every block's pixel mask directly.
uint16_t RasterSmall(CoverageMask& target, const CoverageMask& source, const EdgeSet& edges, int bx0, int by0,
                     int bx1, int by1)
{
    uint16_t changed = 0;
    for (int by = by0; by < by1; ++by)
        for (int bx = bx0; bx < bx1; ++bx)
            changed |= OrSourceBlock(target, source, bx, by, edges.BlockBits(bx, by));
    return changed;
}

// Large portals: 16 x 16-pixel squares decided whole where they can be, the
// rest block by block.
uint16_t RasterSquares(CoverageMask& target, const CoverageMask& source, const EdgeSet& edges, int bx0, int by0,
                       int bx1, int by1)
{
    __m128 lowX, lowY, highX, highY;
    edges.CornerOffsets(15.0f, &lowX, &lowY, &highX, &highY);
    uint16_t changed = 0;
    for (int sy = by0; sy < by1; sy += 4)
        for (int sx = bx0; sx < bx1; sx += 4)
        {
            // Squares start at bx0, by0 rather than on a 16-pixel grid, and the last ones are cut
            // short: columns 1 to 7 give 1 to 5 and 5 to 7. Classify still judges the full 16 x 16
            // area, which holds for the cut part too, since what is true of every pixel is true of
            // fewer.
            int ex = sx + 4 < bx1 ? sx + 4 : bx1, ey = sy + 4 < by1 ? sy + 4 : by1;
            int state = edges.Classify(float(sx * 4), float(sy * 4), lowX, lowY, highX, highY);
            if (state < 0)
                continue;
            if (state == 0)
            {
                changed |= RasterBlocks(target, source, edges, sx, sy, ex, ey);
                continue;
            }
            for (int by = sy; by < ey; ++by)
                for (int bx = sx; bx < ex; ++bx)
                    changed |= OrSourceBlock(target, source, bx, by, 0xFFFF);
        }
    return changed;
}
} // namespace

void InitMaskPool(MaskPool& pool, uint32_t* fullScreen)
{
    // Only the bitmap is cleared. The storage keeps its old contents, so whoever allocates units
    // has to fill them.
    std::memset(pool.bitmap, 0, sizeof(pool.bitmap));
    pool.sentinel = 0xFFFFFFFFu;
    pool.fullScreen = fullScreen;
}

// First fit: answers the first unit of the lowest run of n free units, or -1 when there is none or
// n is out of range.
int32_t FindFreeUnits(const uint32_t* bitmap, int n)
{
    if (n <= 0 || n > kMaskPoolUnits)
        return -1;
    int run = 0;
    for (int word = 0; word < kMaskPoolUnits / 32; ++word)
    {
        uint32_t bits = bitmap[word];
        // An empty word that cannot complete the run is added whole. For n = 40 in an empty pool,
        // word 0 makes run 32, then bit 7 of word 1 reaches 40 and the answer is 32 + 7 - 40 + 1 =
        // 0.
        if (bits == 0 && run + 32 < n)
        {
            run += 32;
            continue;
        }
        if (bits == 0xFFFFFFFFu)
        {
            run = 0;
            continue;
        }
        for (int b = 0; b < 32; ++b)
        {
            if (bits & (1u << b))
            {
                run = 0;
                continue;
            }
            if (++run >= n)
                return word * 32 + b - n + 1;
        }
    }
    return -1;
}

uint32_t* AllocMaskUnits(MaskPool& pool, int n)
{
    // A failed search leaves the bitmap untouched.
    int32_t first = FindFreeUnits(pool.bitmap, n);
    if (first < 0)
        return nullptr;
    for (int u = first; u < first + n; ++u)
        pool.bitmap[u >> 5] |= 1u << (u & 31);
    return reinterpret_cast<uint32_t*>(pool.storage + size_t(first) * kMaskUnitBytes);
}

void FreeMaskUnits(MaskPool& pool, const uint32_t* storage, int n)
{
    ptrdiff_t offset = reinterpret_cast<const uint8_t*>(storage) - pool.storage;
    if (offset < 0 || offset >= ptrdiff_t(sizeof(pool.storage)))
        return;
    // The bitmap does not record where a run ends, so n must be the count used when allocating; a
    // larger one would release a neighbour's units.
    int first = int(offset / kMaskUnitBytes);
    for (int u = first; u < first + n && u < kMaskPoolUnits; ++u)
        pool.bitmap[u >> 5] &= ~(1u << (u & 31));
}

int MaskUnitsFor(const uint8_t rect[4])
{
    // One word per 8 x 4-pixel unit of screen, rounded up to 32-byte pool units. A 3 x 3 rectangle
    // is 9 words, or 2 pool units; the full 16 x 32 screen is 512 words, or 64, so the pool holds
    // sixteen of those.
    int words = (rect[2] - rect[0]) * (rect[3] - rect[1]);
    return (words * 4 + kMaskUnitBytes - 1) / kMaskUnitBytes;
}

bool AllocCoverageMask(MaskPool& pool, CoverageMask& mask, const int pixelRect[4])
{
    int units[4];
    UnitRect(pixelRect, units);
    for (int k = 0; k < 4; ++k)
        mask.rect[k] = uint8_t(units[k]);
    mask.mask = AllocMaskUnits(pool, MaskUnitsFor(mask.rect));
    if (mask.mask)
        return true;
    // The mask keeps the requested rectangle but reads the shared words. As these are all ones,
    // any indexing into them reads as covered, and ORing into them changes nothing and reports
    // nothing new.
    mask.mask = pool.fullScreen;
    return false;
}

void CopyCoverageOverlap(CoverageMask& target, const CoverageMask& source)
{
    // Only the intersection is copied, and an empty one runs no loop. Target words outside it are
    // left alone, so the caller clears the target beforehand.
    int x0 = target.rect[0] > source.rect[0] ? target.rect[0] : source.rect[0];
    int y0 = target.rect[1] > source.rect[1] ? target.rect[1] : source.rect[1];
    int x1 = target.rect[2] < source.rect[2] ? target.rect[2] : source.rect[2];
    int y1 = target.rect[3] < source.rect[3] ? target.rect[3] : source.rect[3];
    for (int uy = y0; uy < y1; ++uy)
        for (int ux = x0; ux < x1; ++ux)
            MaskWord(target, ux, uy) = MaskWord(source, ux, uy);
}

bool GrowCoverageMask(MaskPool& pool, CoverageMask& mask, const int pixelRect[4])
{
    if (!mask.mask)
    {
        bool ok = AllocCoverageMask(pool, mask, pixelRect);
        // Cleared only when the mask owns its units; otherwise this would wipe the shared
        // full-screen words for every mask that uses them.
        if (ok)
            std::memset(mask.mask, 0, size_t(UnitWidth(mask)) * (mask.rect[3] - mask.rect[1]) * 4);
        return ok;
    }
    int units[4];
    UnitRect(pixelRect, units);
    if (ContainsUnits(mask, units))
        return true;
    // The union of both rectangles, so that no unit already covered drops out.
    int grown[4] = {units[0] < mask.rect[0] ? units[0] : mask.rect[0], units[1] < mask.rect[1] ? units[1] : mask.rect[1],
                    units[2] > mask.rect[2] ? units[2] : mask.rect[2], units[3] > mask.rect[3] ? units[3] : mask.rect[3]};
    CoverageMask fresh = {};
    // Multiples of 8 and 4 pass through UnitRect without rounding, so the new mask gets exactly
    // the grown units.
    const int grownPixels[4] = {grown[0] * 8, grown[1] * 4, grown[2] * 8, grown[3] * 4};
    // The new units are taken while the old ones are still held, because the old words are copied
    // across. The pool needs room for both at once.
    bool ok = AllocCoverageMask(pool, fresh, grownPixels);
    if (ok)
    {
        std::memset(fresh.mask, 0, size_t(UnitWidth(fresh)) * (fresh.rect[3] - fresh.rect[1]) * 4);
        CopyCoverageOverlap(fresh, mask);
    }
    // The old units go back even if the allocation failed; the mask then continues on the shared
    // words over the grown rectangle.
    if (mask.mask != pool.fullScreen)
        FreeMaskUnits(pool, mask.mask, MaskUnitsFor(mask.rect));
    mask = fresh;
    return ok;
}

uint16_t CoverageBlock(const CoverageMask& mask, int bx, int by)
{
    uint32_t word = MaskWord(mask, bx >> 1, by);
    return uint16_t((bx & 1) ? word >> 16 : word);
}

bool MergeCoverageMasks(CoverageMask& target, const int pixelRect[4], const CoverageMask& source)
{
    if (!source.mask || !target.mask)
        return false;
    // Clips to the source only, in pixels. The target must already contain the clipped rectangle.
    int x0 = pixelRect[0] > 8 * source.rect[0] ? pixelRect[0] : 8 * source.rect[0];
    int y0 = pixelRect[1] > 4 * source.rect[1] ? pixelRect[1] : 4 * source.rect[1];
    int x1 = pixelRect[2] < 8 * source.rect[2] ? pixelRect[2] : 8 * source.rect[2];
    int y1 = pixelRect[3] < 4 * source.rect[3] ? pixelRect[3] : 4 * source.rect[3];
    if (x0 >= x1 || y0 >= y1)
        return false;
    // bx1 and by1 are the last blocks themselves, hence the <= in the loops; RasterizePortalQuad
    // uses exclusive ends.
    int bx0 = x0 >> 2, bx1 = ((x1 + 3) >> 2) - 1, by0 = y0 >> 2, by1 = ((y1 + 3) >> 2) - 1;
    uint16_t changed = 0;
    for (int by = by0; by <= by1; ++by)
        for (int bx = bx0; bx <= bx1; ++bx)
        {
            uint32_t m = RectBlockMask(bx, by, x0, y0, x1, y1);
            changed |= OrBlock(target, bx, by, uint16_t(CoverageBlock(source, bx, by) & m));
        }
    return changed != 0;
}

bool RasterizePortalQuad(CoverageMask& target, const int pixelRect[4], const float x[4], const float y[4],
                         const float w[4], float flip, const CoverageMask& source, QuadRasterPath path)
{
    if (!source.mask || !target.mask)
        return false;
    // The rectangle is widened to whole blocks and clipped to the source, whose units are two
    // blocks wide. No partial-block masks are applied here: within the border blocks the edge
    // functions alone decide, so pixels just outside pixelRect can be set. They stay inside the
    // units UnitRect gives for the same rectangle.
    int bx0 = pixelRect[0] / 4 > 2 * source.rect[0] ? pixelRect[0] / 4 : 2 * source.rect[0];
    int bx1 = (pixelRect[2] + 3) / 4 < 2 * source.rect[2] ? (pixelRect[2] + 3) / 4 : 2 * source.rect[2];
    int by0 = pixelRect[1] / 4 > source.rect[1] ? pixelRect[1] / 4 : source.rect[1];
    int by1 = (pixelRect[3] + 3) / 4 < source.rect[3] ? (pixelRect[3] + 3) / 4 : source.rect[3];
    if (bx0 >= bx1 || by0 >= by1)
        return false;
    EdgeSet edges = MakeEdges(x, y, w, flip);
    if (path == QuadRasterPath::kChosen)
    {
        int blocks = (bx1 - bx0) * (by1 - by0);
        // For example, 5 x 2 = 10 blocks go the small way, 6 x 5 = 30 block by block and 7 x 6 =
        // 42 by squares.
        path = blocks <= 10 ? QuadRasterPath::kSmall : blocks > 40 ? QuadRasterPath::kSquares : QuadRasterPath::kBlocks;
    }
    uint16_t changed;
    if (path == QuadRasterPath::kSmall)
        changed = RasterSmall(target, source, edges, bx0, by0, bx1, by1);
    else if (path == QuadRasterPath::kSquares)
        changed = RasterSquares(target, source, edges, bx0, by0, bx1, by1);
    else
        changed = RasterBlocks(target, source, edges, bx0, by0, bx1, by1);
    return changed != 0;
}

void ReleaseCoverageMask(MaskPool& pool, CoverageMask& mask)
{
    // The number of units is worked out again from the rectangle, so it must not have changed
    // since the allocation, and the mask is emptied only afterwards.
    if (mask.mask && mask.mask != pool.fullScreen)
        FreeMaskUnits(pool, mask.mask, MaskUnitsFor(mask.rect));
    mask = {};
}

namespace
{
// Bits 4 * row + column of a 4 x 4 block of depths where depth <= stored.
inline uint32_t DepthPassBits(const float* block, __m128 depth)
{
    uint32_t bits = 0;
    // A comparison with NaN is false, so such a pixel does not pass.
    for (int row = 0; row < 4; ++row)
        bits |= uint32_t(_mm_movemask_ps(_mm_cmple_ps(depth, _mm_loadu_ps(block + 4 * row)))) << (4 * row);
    return bits;
}

// Scans the blocks of a pixel rectangle with the edge masks; `blockBits`
// answers the candidate bits of a block; with a depth buffer a bit also needs
// depth <= the pixel's stored value. Stops at the end of the first block row
// with a surviving bit.
template <typename BlockBits>
bool ScanRect(int x0, int y0, int x1, int y1, BlockBits blockBits, const float* depthBuffer, float depth)
{
    int bx0 = x0 >> 2, bx1 = ((x1 + 3) >> 2) - 1, by0 = y0 >> 2, by1 = ((y1 + 3) >> 2) - 1;
    const __m128 d = _mm_set1_ps(depth);
    for (int by = by0; by <= by1; ++by)
    {
        uint32_t any = 0;
        for (int bx = bx0; bx <= bx1; ++bx)
        {
            uint32_t m = blockBits(bx, by) & RectBlockMask(bx, by, x0, y0, x1, y1);
            // Depths are loaded only for blocks that still have candidate bits. Without a depth
            // buffer the bits alone decide and depth is ignored.
            if (m && depthBuffer)
                m &= DepthPassBits(depthBuffer + DepthBufferIndex(bx * 4, by * 4), d);
            any |= m;
        }
        if (any)
            return true;
    }
    return false;
}

// Expands four coverage bits into four lane masks, bit 0 to lane 0: entry 5 selects lanes 0 and 2.
const uint32_t kNibbleLanes[16][4] = {
    {0, 0, 0, 0}, {~0u, 0, 0, 0}, {0, ~0u, 0, 0}, {~0u, ~0u, 0, 0},
    {0, 0, ~0u, 0}, {~0u, 0, ~0u, 0}, {0, ~0u, ~0u, 0}, {~0u, ~0u, ~0u, 0},
    {0, 0, 0, ~0u}, {~0u, 0, 0, ~0u}, {0, ~0u, 0, ~0u}, {~0u, ~0u, 0, ~0u},
    {0, 0, ~0u, ~0u}, {~0u, 0, ~0u, ~0u}, {0, ~0u, ~0u, ~0u}, {~0u, ~0u, ~0u, ~0u},
};

// The 32 floats of one 8 x 4-pixel unit: bit b of its word is float b.
void RaiseUnitDepth(float* unit, uint32_t word, __m128 depth)
{
    // The word's bit order matches the float order, left block first and row by row, so each
    // nibble covers the next four floats.
    for (int quad = 0; quad < 8; ++quad, word >>= 4)
    {
        uint32_t nibble = word & 15;
        if (!nibble)
            continue;
        __m128 old = _mm_loadu_ps(unit + 4 * quad);
        __m128 lanes = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibbleLanes[nibble])));
        __m128 raised = _mm_max_ps(depth, old); // keeps the old value where depth is NaN
        // Lanes without coverage are written back with their old value.
        _mm_storeu_ps(unit + 4 * quad, _mm_or_ps(_mm_and_ps(lanes, raised), _mm_andnot_ps(lanes, old)));
    }
}
} // namespace

bool TestCoverageRect(const CoverageMask& mask, int x0, int y0, int x1, int y1, const float* depthBuffer, float depth)
{
    if (!mask.mask)
        return false;
    // CoverageBlock does no bounds check, so the rectangle is first cut to the mask; whatever lies
    // outside counts as uncovered.
    x0 = x0 > 8 * mask.rect[0] ? x0 : 8 * mask.rect[0];
    y0 = y0 > 4 * mask.rect[1] ? y0 : 4 * mask.rect[1];
    x1 = x1 < 8 * mask.rect[2] ? x1 : 8 * mask.rect[2];
    y1 = y1 < 4 * mask.rect[3] ? y1 : 4 * mask.rect[3];
    if (x0 >= x1 || y0 >= y1)
        return false;
    return ScanRect(
        x0, y0, x1, y1, [&](int bx, int by) { return uint32_t(CoverageBlock(mask, bx, by)); }, depthBuffer, depth);
}

void WriteCoverageDepth(const CoverageMask& mask, float* depthBuffer, float* runningMax, float depth,
                        bool fastPaths)
{
    if (!mask.mask || mask.rect[0] >= mask.rect[2] || mask.rect[1] >= mask.rect[3])
        return;
    // Every stored value is at most the old maximum, so at or above it a
    // covered float simply takes the depth.
    bool direct = false;
    if (runningMax)
    {
        // Must be decided before the maximum is raised, or it would hold for every depth above the
        // old one's replacement as well as below it. A NaN depth fails both comparisons and leaves
        // the maximum alone.
        direct = depth >= *runningMax;
        if (depth > *runningMax)
            *runningMax = depth;
    }
    const int width = UnitWidth(mask), count = width * (mask.rect[3] - mask.rect[1]);
    const __m128 d = _mm_set1_ps(depth);
    const uint32_t* words = mask.mask;
    for (int k = 0; k < count;)
    {
        // The bound keeps the four reads inside the mask. After a single-word step the next group
        // starts one word later, so groups are not aligned.
        if (fastPaths && k + 4 <= count)
        {
            uint32_t all = words[k] & words[k + 1] & words[k + 2] & words[k + 3];
            uint32_t any = words[k] | words[k + 1] | words[k + 2] | words[k + 3];
            if (!any || (direct && all == 0xFFFFFFFFu))
            {
                // With `any` zero the loop does nothing and the four words are just skipped.
                for (int j = k; any && j < k + 4; ++j)
                {
                    // A band of four rows is 512 floats and a unit 32. Row and column are found
                    // per word because a group can run over a row end: with width 3, word 4 is row
                    // 1, column 1.
                    float* unit = depthBuffer + (mask.rect[1] + j / width) * 512 + (mask.rect[0] + j % width) * 32;
                    for (int q = 0; q < 8; ++q)
                        _mm_storeu_ps(unit + 4 * q, d);
                }
                k += 4;
                continue;
            }
        }
        if (words[k])
            RaiseUnitDepth(depthBuffer + (mask.rect[1] + k / width) * 512 + (mask.rect[0] + k % width) * 32,
                           words[k], d);
        ++k;
    }
}

bool TestDepthRect(const float* depthBuffer, int x0, int y0, int x1, int y1, float depth)
{
    // Cut to the screen so that no block outside the buffer is read; a rectangle wholly off the
    // screen answers false.
    x0 = x0 > 0 ? x0 : 0;
    y0 = y0 > 0 ? y0 : 0;
    x1 = x1 < kOcclusionScreenSize ? x1 : kOcclusionScreenSize;
    y1 = y1 < kOcclusionScreenSize ? y1 : kOcclusionScreenSize;
    if (x0 >= x1 || y0 >= y1)
        return false;
    // Every pixel is a candidate, so depth alone decides. The buffer must not be null, since
    // ScanRect takes null to mean no depth test.
    return ScanRect(
        x0, y0, x1, y1, [](int, int) { return 0xFFFFu; }, depthBuffer, depth);
}
} // namespace Occlusion
