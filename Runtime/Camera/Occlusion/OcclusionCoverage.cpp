#include "Runtime/Camera/Occlusion/OcclusionCoverage.h"

#include "Runtime/Camera/Occlusion/OcclusionDebugDraw.h"

#include <cmath>
#include <cstring>

namespace Occlusion
{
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
    if (by == ((y1 + 3) >> 2) - 1)
        m &= kBottomEdgeMask[y1 & 3];
    if (bx == x0 >> 2)
        m &= kLeftEdgeMask[x0 & 3];
    if (bx == ((x1 + 3) >> 2) - 1)
        m &= kRightEdgeMask[x1 & 3];
    return m;
}

uint32_t& MaskWord(const CoverageMask& mask, int ux, int uy)
{
    return mask.mask[(uy - mask.rect[1]) * UnitWidth(mask) + (ux - mask.rect[0])];
}

// Answers the bits newly set in the block.
uint16_t OrBlock(CoverageMask& mask, int bx, int by, uint16_t bits)
{
    uint32_t& word = MaskWord(mask, bx >> 1, by);
    uint32_t shift = (bx & 1) ? 16u : 0u;
    uint16_t old = uint16_t(word >> shift);
    word |= uint32_t(bits) << shift;
    return uint16_t(bits & ~old);
}

void UnitRect(const int pixelRect[4], int out[4])
{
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

// Edge function coefficients of the quadrilateral's four edges.
struct EdgeSet
{
    float a[4], b[4], c[4];

    float Eval(int i, float px, float py) const { return c[i] + a[i] * px + b[i] * py; }

    uint16_t BlockBits(int bx, int by) const
    {
        uint16_t bits = 0;
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
            {
                float px = float(bx * 4 + column), py = float(by * 4 + row);
                bool inside = true;
                for (int i = 0; i < 4 && inside; ++i)
                    inside = Eval(i, px, py) < 0.0f;
                if (inside)
                    bits = uint16_t(bits | (1u << (4 * row + column)));
            }
        return bits;
    }

    // -1: the square of `size` pixels at (px, py) lies outside an edge;
    // 1: wholly inside every edge; 0: neither.
    int Classify(float px, float py, float size) const
    {
        bool inside = true;
        for (int i = 0; i < 4; ++i)
        {
            float minX = a[i] <= 0.0f ? size : 0.0f, minY = b[i] <= 0.0f ? size : 0.0f;
            if (Eval(i, px + minX, py + minY) >= 0.0f)
                return -1;
            if (Eval(i, px + size - minX, py + size - minY) >= 0.0f)
                inside = false;
        }
        return inside ? 1 : 0;
    }
};

EdgeSet MakeEdges(const float x[4], const float y[4], const float w[4], float flip)
{
    EdgeSet e;
    for (int i = 0; i < 4; ++i)
    {
        int j = (i + 1) & 3;
        e.a[i] = flip * (y[i] * w[j] - y[j] * w[i]) / 64.0f;
        e.b[i] = flip * (x[j] * w[i] - x[i] * w[j]) / 64.0f;
        e.c[i] = flip * (x[i] * y[j] - x[j] * y[i]) - 63.5f * (e.a[i] + e.b[i]) -
                 0.5f * (std::fabs(e.a[i]) + std::fabs(e.b[i])) - 0.01f;
    }
    return e;
}
} // namespace

void InitMaskPool(MaskPool& pool, uint32_t* fullScreen)
{
    std::memset(pool.bitmap, 0, sizeof(pool.bitmap));
    pool.sentinel = 0xFFFFFFFFu;
    pool.fullScreen = fullScreen;
}

int32_t FindFreeUnits(const uint32_t* bitmap, int n)
{
    if (n <= 0 || n > kMaskPoolUnits)
        return -1;
    int run = 0;
    for (int word = 0; word < kMaskPoolUnits / 32; ++word)
    {
        uint32_t bits = bitmap[word];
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
    int first = int(offset / kMaskUnitBytes);
    for (int u = first; u < first + n && u < kMaskPoolUnits; ++u)
        pool.bitmap[u >> 5] &= ~(1u << (u & 31));
}

int MaskUnitsFor(const uint8_t rect[4])
{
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
    mask.mask = pool.fullScreen;
    return false;
}

void CopyCoverageOverlap(CoverageMask& target, const CoverageMask& source)
{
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
        if (ok)
            std::memset(mask.mask, 0, size_t(UnitWidth(mask)) * (mask.rect[3] - mask.rect[1]) * 4);
        return ok;
    }
    int units[4];
    UnitRect(pixelRect, units);
    if (ContainsUnits(mask, units))
        return true;
    int grown[4] = {units[0] < mask.rect[0] ? units[0] : mask.rect[0], units[1] < mask.rect[1] ? units[1] : mask.rect[1],
                    units[2] > mask.rect[2] ? units[2] : mask.rect[2], units[3] > mask.rect[3] ? units[3] : mask.rect[3]};
    CoverageMask fresh = {};
    const int grownPixels[4] = {grown[0] * 8, grown[1] * 4, grown[2] * 8, grown[3] * 4};
    bool ok = AllocCoverageMask(pool, fresh, grownPixels);
    if (ok)
    {
        std::memset(fresh.mask, 0, size_t(UnitWidth(fresh)) * (fresh.rect[3] - fresh.rect[1]) * 4);
        CopyCoverageOverlap(fresh, mask);
    }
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
    int x0 = pixelRect[0] > 8 * source.rect[0] ? pixelRect[0] : 8 * source.rect[0];
    int y0 = pixelRect[1] > 4 * source.rect[1] ? pixelRect[1] : 4 * source.rect[1];
    int x1 = pixelRect[2] < 8 * source.rect[2] ? pixelRect[2] : 8 * source.rect[2];
    int y1 = pixelRect[3] < 4 * source.rect[3] ? pixelRect[3] : 4 * source.rect[3];
    if (x0 >= x1 || y0 >= y1)
        return false;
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
                         const float w[4], float flip, const CoverageMask& source)
{
    if (!source.mask || !target.mask)
        return false;
    int bx0 = pixelRect[0] / 4 > 2 * source.rect[0] ? pixelRect[0] / 4 : 2 * source.rect[0];
    int bx1 = (pixelRect[2] + 3) / 4 < 2 * source.rect[2] ? (pixelRect[2] + 3) / 4 : 2 * source.rect[2];
    int by0 = pixelRect[1] / 4 > source.rect[1] ? pixelRect[1] / 4 : source.rect[1];
    int by1 = (pixelRect[3] + 3) / 4 < source.rect[3] ? (pixelRect[3] + 3) / 4 : source.rect[3];
    if (bx0 >= bx1 || by0 >= by1)
        return false;
    EdgeSet edges = MakeEdges(x, y, w, flip);
    uint16_t changed = 0;
    for (int by = by0; by < by1; ++by)
        for (int bx = bx0; bx < bx1; ++bx)
        {
            int state = edges.Classify(float(bx * 4), float(by * 4), 3.0f);
            if (state < 0)
                continue;
            uint16_t bits = state > 0 ? uint16_t(0xFFFF) : edges.BlockBits(bx, by);
            changed |= OrBlock(target, bx, by, uint16_t(bits & CoverageBlock(source, bx, by)));
        }
    return changed != 0;
}

void ReleaseCoverageMask(MaskPool& pool, CoverageMask& mask)
{
    if (mask.mask && mask.mask != pool.fullScreen)
        FreeMaskUnits(pool, mask.mask, MaskUnitsFor(mask.rect));
    mask = {};
}

namespace
{
// Scans the blocks of a pixel rectangle with the edge masks; `blockBits`
// answers the candidate bits of a block, `keep` filters them per pixel.
template <typename BlockBits, typename Keep>
bool ScanRect(int x0, int y0, int x1, int y1, BlockBits blockBits, Keep keep)
{
    int bx0 = x0 >> 2, bx1 = ((x1 + 3) >> 2) - 1, by0 = y0 >> 2, by1 = ((y1 + 3) >> 2) - 1;
    for (int by = by0; by <= by1; ++by)
    {
        bool any = false;
        for (int bx = bx0; bx <= bx1 && !any; ++bx)
        {
            uint32_t m = blockBits(bx, by) & RectBlockMask(bx, by, x0, y0, x1, y1);
            for (int bit = 0; bit < 16 && !any; ++bit)
                if ((m >> bit) & 1)
                    any = keep(bx * 4 + (bit & 3), by * 4 + (bit >> 2));
        }
        if (any)
            return true;
    }
    return false;
}
} // namespace

bool TestCoverageRect(const CoverageMask& mask, int x0, int y0, int x1, int y1, const float* depthBuffer, float depth)
{
    if (!mask.mask)
        return false;
    x0 = x0 > 8 * mask.rect[0] ? x0 : 8 * mask.rect[0];
    y0 = y0 > 4 * mask.rect[1] ? y0 : 4 * mask.rect[1];
    x1 = x1 < 8 * mask.rect[2] ? x1 : 8 * mask.rect[2];
    y1 = y1 < 4 * mask.rect[3] ? y1 : 4 * mask.rect[3];
    if (x0 >= x1 || y0 >= y1)
        return false;
    return ScanRect(
        x0, y0, x1, y1, [&](int bx, int by) { return uint32_t(CoverageBlock(mask, bx, by)); },
        [&](int px, int py) { return !depthBuffer || depth <= depthBuffer[DepthBufferIndex(px, py)]; });
}

void WriteCoverageDepth(const CoverageMask& mask, float* depthBuffer, float* runningMax, float depth)
{
    if (!mask.mask || mask.rect[0] >= mask.rect[2] || mask.rect[1] >= mask.rect[3])
        return;
    if (runningMax && depth > *runningMax)
        *runningMax = depth;
    for (int uy = mask.rect[1]; uy < mask.rect[3]; ++uy)
        for (int ux = mask.rect[0]; ux < mask.rect[2]; ++ux)
        {
            uint32_t word = MaskWord(mask, ux, uy);
            for (int bit = 0; word && bit < 32; ++bit)
            {
                if (!((word >> bit) & 1))
                    continue;
                int block = bit >> 4, inBlock = bit & 15;
                int px = ux * 8 + block * 4 + (inBlock & 3), py = uy * 4 + (inBlock >> 2);
                float& stored = depthBuffer[DepthBufferIndex(px, py)];
                stored = depth > stored ? depth : stored;
            }
        }
}

bool TestDepthRect(const float* depthBuffer, int x0, int y0, int x1, int y1, float depth)
{
    x0 = x0 > 0 ? x0 : 0;
    y0 = y0 > 0 ? y0 : 0;
    x1 = x1 < kOcclusionScreenSize ? x1 : kOcclusionScreenSize;
    y1 = y1 < kOcclusionScreenSize ? y1 : kOcclusionScreenSize;
    if (x0 >= x1 || y0 >= y1)
        return false;
    return ScanRect(
        x0, y0, x1, y1, [](int, int) { return 0xFFFFu; },
        [&](int px, int py) { return depth <= depthBuffer[DepthBufferIndex(px, py)]; });
}
} // namespace Occlusion
