#include "Runtime/Camera/Occlusion/OcclusionCoverage.h"
#include "Runtime/Camera/Occlusion/OcclusionDebugDraw.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Occlusion;

namespace
{
struct PoolFixture
{
    PoolFixture() : pool(new MaskPool), fullScreen(kFullScreenMaskBytes / 4, 0xFFFFFFFFu)
    {
        InitMaskPool(*pool, fullScreen.data());
    }
    std::unique_ptr<MaskPool> pool;
    std::vector<uint32_t> fullScreen;
};

// A mask over the whole screen with every pixel of the source set.
CoverageMask FullSource(PoolFixture& f)
{
    CoverageMask source = {{0, 0, 16, 32}, f.fullScreen.data()};
    return source;
}

bool PixelSet(const CoverageMask& mask, int x, int y)
{
    return (CoverageBlock(mask, x >> 2, y >> 2) >> (4 * (y & 3) + (x & 3))) & 1;
}
} // namespace

TEST(OcclusionMaskPool, FirstFitRunsStopAtTheSentinel)
{
    PoolFixture f;
    for (int u = 0; u < 32; ++u)
        f.pool->bitmap[0] |= 1u << u;
    EXPECT_EQ(FindFreeUnits(f.pool->bitmap, 1), 32);
    EXPECT_EQ(FindFreeUnits(f.pool->bitmap, 40), 32);
    f.pool->bitmap[1] = 0x2; // unit 33 in use
    EXPECT_EQ(FindFreeUnits(f.pool->bitmap, 1), 32);
    EXPECT_EQ(FindFreeUnits(f.pool->bitmap, 2), 34);
    for (uint32_t& word : f.pool->bitmap)
        word = 0xFFFFFFFFu;
    EXPECT_EQ(FindFreeUnits(f.pool->bitmap, 1), -1);
    EXPECT_EQ(AllocMaskUnits(*f.pool, 1), nullptr);
    f.pool->bitmap[31] = 0x7FFFFFFFu;
    EXPECT_EQ(FindFreeUnits(f.pool->bitmap, 1), 1023);
    EXPECT_EQ(FindFreeUnits(f.pool->bitmap, 2), -1);
}

TEST(OcclusionMaskPool, MasksGrowCopyAndFallBackToTheFullScreenMask)
{
    PoolFixture f;
    CoverageMask mask = {};
    const int small[4] = {8, 4, 16, 8};
    ASSERT_TRUE(GrowCoverageMask(*f.pool, mask, small));
    EXPECT_EQ(mask.rect[0], 1);
    EXPECT_EQ(mask.rect[3], 2);
    mask.mask[0] = 0x12345678u;
    uint32_t* storage = mask.mask;
    // Already covered: nothing changes.
    const int inside[4] = {9, 5, 15, 7};
    EXPECT_TRUE(GrowCoverageMask(*f.pool, mask, inside));
    EXPECT_EQ(mask.mask, storage);
    // Grown: the old words move into the larger rectangle.
    const int larger[4] = {0, 0, 32, 16};
    ASSERT_TRUE(GrowCoverageMask(*f.pool, mask, larger));
    EXPECT_EQ(CoverageBlock(mask, 2, 1), 0x5678);
    EXPECT_EQ(CoverageBlock(mask, 3, 1), 0x1234);
    EXPECT_EQ(CoverageBlock(mask, 0, 0), 0);
    // An exhausted pool gives the shared full-screen mask.
    for (uint32_t& word : f.pool->bitmap)
        word = 0xFFFFFFFFu;
    CoverageMask other = {};
    EXPECT_FALSE(GrowCoverageMask(*f.pool, other, larger));
    EXPECT_EQ(other.mask, f.fullScreen.data());
    ReleaseCoverageMask(*f.pool, other);
    EXPECT_EQ(other.mask, nullptr);
}

TEST(OcclusionRasterizer, PortalQuadsAreMaskedByTheSourceCoverage)
{
    PoolFixture f;
    // A quad over ndc -0.5..0.5 (pixels 32..96) with w = 1.
    const float x[4] = {-0.5f, 0.5f, 0.5f, -0.5f}, y[4] = {-0.5f, -0.5f, 0.5f, 0.5f}, w[4] = {1, 1, 1, 1};
    const int rect[4] = {30, 30, 100, 100};
    CoverageMask source = {};
    const int everything[4] = {0, 0, 128, 128};
    ASSERT_TRUE(GrowCoverageMask(*f.pool, source, everything));
    // The source sees a checker of bits in block (10, 10) and all of (11, 11).
    uint32_t& word = source.mask[10 * 16 + 5];
    word = 0x0000A5A5u;
    source.mask[11 * 16 + 5] = 0xFFFF0000u;

    for (float flip : {1.0f, -1.0f})
    {
        CoverageMask target = {};
        ASSERT_TRUE(GrowCoverageMask(*f.pool, target, rect));
        bool changed = RasterizePortalQuad(target, rect, x, y, w, flip, source);
        // Counter-clockwise corners need flip -1; the other winding covers nothing.
        if (flip > 0)
        {
            EXPECT_FALSE(changed);
            continue;
        }
        EXPECT_TRUE(changed);
        EXPECT_EQ(CoverageBlock(target, 10, 10), 0xA5A5); // zero bits of the source stay zero
        EXPECT_EQ(CoverageBlock(target, 11, 11), 0xFFFF);
        EXPECT_EQ(CoverageBlock(target, 9, 9), 0);
        // Adding the same again sets nothing new.
        EXPECT_FALSE(RasterizePortalQuad(target, rect, x, y, w, flip, source));
        ReleaseCoverageMask(*f.pool, target);
    }

    // Pixel 32 is the quad's first column; pixel 31's centre lies half a
    // pixel outside the edge and is still covered by the widening; pixel 30 is not.
    CoverageMask target = {};
    ASSERT_TRUE(GrowCoverageMask(*f.pool, target, rect));
    CoverageMask full = FullSource(f);
    RasterizePortalQuad(target, rect, x, y, w, -1.0f, full);
    EXPECT_TRUE(PixelSet(target, 32, 64));
    EXPECT_TRUE(PixelSet(target, 31, 64));
    EXPECT_FALSE(PixelSet(target, 30, 64));

    // A quad outside the source's rectangle sets nothing.
    CoverageMask corner = {{0, 0, 1, 1}, f.fullScreen.data()};
    CoverageMask other = {};
    ASSERT_TRUE(GrowCoverageMask(*f.pool, other, rect));
    EXPECT_FALSE(RasterizePortalQuad(other, rect, x, y, w, -1.0f, corner));
}

TEST(OcclusionCoverage, RectangleTestsUseTheEdgeMasks)
{
    PoolFixture f;
    CoverageMask mask = {};
    const int rect[4] = {0, 0, 16, 16};
    ASSERT_TRUE(GrowCoverageMask(*f.pool, mask, rect));
    // Only pixel (7, 3) is covered: block (1, 0), bit 4 * 3 + 3.
    mask.mask[0] = uint32_t(1u << 15) << 16;
    struct Case
    {
        const char* name;
        int x0, y0, x1, y1;
        bool expected;
    };
    const Case cases[] = {
        {"whole mask", 0, 0, 16, 16, true},
        {"x1 multiple of 4 takes the whole last block", 4, 0, 8, 4, true},
        {"ends just before the pixel", 0, 0, 7, 4, false},
        {"starts just after it", 0, 4, 16, 16, false},
        {"outside the mask's rectangle", 64, 64, 80, 80, false},
        {"empty", 7, 3, 7, 4, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TestCoverageRect(mask, c.x0, c.y0, c.x1, c.y1, nullptr, 0.0f), c.expected) << c.name;

    std::vector<float> depth(kDepthBufferPixels, 0.0f);
    depth[DepthBufferIndex(7, 3)] = 0.5f;
    EXPECT_TRUE(TestCoverageRect(mask, 0, 0, 16, 16, depth.data(), 0.5f)); // equal depth counts
    EXPECT_FALSE(TestCoverageRect(mask, 0, 0, 16, 16, depth.data(), 0.6f));
    EXPECT_TRUE(TestDepthRect(depth.data(), -10, -10, 8, 4, 0.5f));
    EXPECT_FALSE(TestDepthRect(depth.data(), 8, 0, 200, 200, 0.1f));
}

TEST(OcclusionCoverage, DepthWritesKeepTheFarthestDepth)
{
    PoolFixture f;
    std::vector<float> depth(kDepthBufferPixels, 0.0f);
    float runningMax = 0.0f;
    CoverageMask mask = {{2, 4, 4, 8}, f.fullScreen.data()};
    WriteCoverageDepth(mask, depth.data(), &runningMax, 0.5f);
    WriteCoverageDepth(mask, depth.data(), &runningMax, 0.3f);
    EXPECT_EQ(depth[DepthBufferIndex(16, 16)], 0.5f);
    EXPECT_EQ(depth[DepthBufferIndex(31, 31)], 0.5f);
    EXPECT_EQ(depth[DepthBufferIndex(32, 16)], 0.0f);
    EXPECT_EQ(depth[DepthBufferIndex(16, 32)], 0.0f);
    EXPECT_EQ(runningMax, 0.5f);
    CoverageMask whole = {{0, 0, 16, 32}, f.fullScreen.data()};
    WriteCoverageDepth(whole, depth.data(), &runningMax, 1.0f);
    for (int p = 0; p < kDepthBufferPixels; p += 101)
        EXPECT_EQ(depth[p], 1.0f);
}
