/*
 * Checks the mask pool, coverage masks, portal rasteriser and depth buffer in two ways. Small
 * cases with hand-worked values pin down bit layout, rounding and edge rules; after them, tables
 * and seeded random input compare the block-wise code with a plain loop or with its own slower
 * path. Each test builds its own PoolFixture, grows masks from it in pixel rectangles and reads
 * them back through CoverageBlock or PixelSet. The random generators have fixed seeds, so the
 * order in which a test draws numbers is part of its input.
 */
#include "Runtime/Camera/Occlusion/OcclusionCoverage.h"
#include "Runtime/Camera/Occlusion/OcclusionDebugDraw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Occlusion;

namespace
{
// Owns a pool and the all-ones mask the pool falls back to. The pool is given a pointer into
// fullScreen, so that vector must not be resized while the fixture is in use.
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
    // Mask rectangles count words, 8 pixels wide and 4 high, so 16 by 32 words span 128 x 128
    // pixels. The words are borrowed from the fixture, not allocated from the pool.
    CoverageMask source = {{0, 0, 16, 32}, f.fullScreen.data()};
    return source;
}

// Reads one pixel from its 4 x 4 block, which holds 16 bits row by row. Pixel (31, 64) is in block
// (7, 16) at bit 3.
bool PixelSet(const CoverageMask& mask, int x, int y)
{
    return (CoverageBlock(mask, x >> 2, y >> 2) >> (4 * (y & 3) + (x & 3))) & 1;
}
} // namespace

TEST(OcclusionMaskPool, FirstFitRunsStopAtTheSentinel)
{
    PoolFixture f;
    // Fills the first word, so units 0..31 are in use and the first free one is 32.
    for (int u = 0; u < 32; ++u)
        f.pool->bitmap[0] |= 1u << u;
    EXPECT_EQ(FindFreeUnits(f.pool->bitmap, 1), 32);
    EXPECT_EQ(FindFreeUnits(f.pool->bitmap, 40), 32);
    f.pool->bitmap[1] = 0x2; // unit 33 in use
    // A single unit still fits at 32, but a run of two has to skip the used unit 33 and starts at
    // 34.
    EXPECT_EQ(FindFreeUnits(f.pool->bitmap, 1), 32);
    EXPECT_EQ(FindFreeUnits(f.pool->bitmap, 2), 34);
    for (uint32_t& word : f.pool->bitmap)
        word = 0xFFFFFFFFu;
    EXPECT_EQ(FindFreeUnits(f.pool->bitmap, 1), -1);
    EXPECT_EQ(AllocMaskUnits(*f.pool, 1), nullptr);
    // Frees only the top bit of word 31, unit 31 * 32 + 31 = 1023. One unit fits there; a run of
    // two would also need unit 1024, so the search answers -1.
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
    // Pixels 8..16 by 4..8 are exactly one word: x is divided by 8 and y by 4, giving the
    // rectangle 1, 1, 2, 2.
    EXPECT_EQ(mask.rect[0], 1);
    EXPECT_EQ(mask.rect[3], 2);
    mask.mask[0] = 0x12345678u;
    uint32_t* storage = mask.mask;
    // Already covered: nothing changes.
    const int inside[4] = {9, 5, 15, 7};
    EXPECT_TRUE(GrowCoverageMask(*f.pool, mask, inside));
    // An unchanged pointer shows that nothing was reallocated.
    EXPECT_EQ(mask.mask, storage);
    // Grown: the old words move into the larger rectangle.
    const int larger[4] = {0, 0, 32, 16};
    ASSERT_TRUE(GrowCoverageMask(*f.pool, mask, larger));
    // The old word covered blocks (2, 1) and (3, 1), the left one in its low half. In the grown
    // mask, four words wide, it sits at index 1 * 4 + 1 = 5, and the words around it must read as
    // zero.
    EXPECT_EQ(CoverageBlock(mask, 2, 1), 0x5678);
    EXPECT_EQ(CoverageBlock(mask, 3, 1), 0x1234);
    EXPECT_EQ(CoverageBlock(mask, 0, 0), 0);
    // An exhausted pool gives the shared full-screen mask.
    for (uint32_t& word : f.pool->bitmap)
        word = 0xFFFFFFFFu;
    CoverageMask other = {};
    // False reports that no storage was found, yet the mask is usable: it points at the shared
    // all-ones words, so everything counts as covered. Releasing it only has to clear the pointer.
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
    // A row of this mask is 16 words, and word column 5 holds block columns 10 and 11. The low
    // half set here is block (10, 10); the high half set in the next row is block (11, 11).
    word = 0x0000A5A5u;
    source.mask[11 * 16 + 5] = 0xFFFF0000u;

    // The sign flips the edge functions, so the same four corners are tried as front and back of
    // the portal.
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
        // Block (9, 9) covers pixels 36..39, inside the quad, but the source has no bits there.
        EXPECT_EQ(CoverageBlock(target, 9, 9), 0);
        // Adding the same again sets nothing new.
        EXPECT_FALSE(RasterizePortalQuad(target, rect, x, y, w, flip, source));
        ReleaseCoverageMask(*f.pool, target);
    }

    // Pixel 32 is the quad's first column; pixel 31's centre lies half a
    // pixel outside the edge and is still covered by the widening; pixel 30 is not.
    CoverageMask target = {};
    ASSERT_TRUE(GrowCoverageMask(*f.pool, target, rect));
    // With a source that has each pixel set, the result depends on the quad's edges alone.
    CoverageMask full = FullSource(f);
    RasterizePortalQuad(target, rect, x, y, w, -1.0f, full);
    EXPECT_TRUE(PixelSet(target, 32, 64));
    EXPECT_TRUE(PixelSet(target, 31, 64));
    EXPECT_FALSE(PixelSet(target, 30, 64));

    // A quad outside the source's rectangle sets nothing.
    CoverageMask corner = {{0, 0, 1, 1}, f.fullScreen.data()};
    CoverageMask other = {};
    ASSERT_TRUE(GrowCoverageMask(*f.pool, other, rect));
    // The corner source reaches only pixels 0..7 by 0..3, while the target starts at pixel 30, so
    // the two share nothing.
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
    // Rectangles are half open: x1 and y1 are the first pixels left out, so x1 = 7 misses pixel 7
    // and x0 = x1 is empty.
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
    // A null depth pointer asks for coverage alone.
    for (const Case& c : cases)
        EXPECT_EQ(TestCoverageRect(mask, c.x0, c.y0, c.x1, c.y1, nullptr, 0.0f), c.expected) << c.name;

    std::vector<float> depth(kDepthBufferPixels, 0.0f);
    // The other pixels stay at depth 0, so only the covered pixel can pass the positive depths
    // below.
    depth[DepthBufferIndex(7, 3)] = 0.5f;
    EXPECT_TRUE(TestCoverageRect(mask, 0, 0, 16, 16, depth.data(), 0.5f)); // equal depth counts
    EXPECT_FALSE(TestCoverageRect(mask, 0, 0, 16, 16, depth.data(), 0.6f));
    // This test takes no mask and gets corners beyond the screen, which must be clamped. The first
    // rectangle reaches pixel 7; the second starts at 8 and sees only depth 0, less than 0.1.
    EXPECT_TRUE(TestDepthRect(depth.data(), -10, -10, 8, 4, 0.5f));
    EXPECT_FALSE(TestDepthRect(depth.data(), 8, 0, 200, 200, 0.1f));
}

TEST(OcclusionCoverage, DepthWritesKeepTheFarthestDepth)
{
    PoolFixture f;
    std::vector<float> depth(kDepthBufferPixels, 0.0f);
    float runningMax = 0.0f;
    // The rectangle is in words: columns 2..4 and rows 4..8 are pixels 16..31 both ways. The
    // checks below read its first and last pixels and the first ones beyond it.
    CoverageMask mask = {{2, 4, 4, 8}, f.fullScreen.data()};
    WriteCoverageDepth(mask, depth.data(), &runningMax, 0.5f);
    // A smaller depth written second must change neither the pixels nor the running maximum.
    WriteCoverageDepth(mask, depth.data(), &runningMax, 0.3f);
    EXPECT_EQ(depth[DepthBufferIndex(16, 16)], 0.5f);
    EXPECT_EQ(depth[DepthBufferIndex(31, 31)], 0.5f);
    EXPECT_EQ(depth[DepthBufferIndex(32, 16)], 0.0f);
    EXPECT_EQ(depth[DepthBufferIndex(16, 32)], 0.0f);
    EXPECT_EQ(runningMax, 0.5f);
    CoverageMask whole = {{0, 0, 16, 32}, f.fullScreen.data()};
    WriteCoverageDepth(whole, depth.data(), &runningMax, 1.0f);
    // A step of 101 samples the buffer at varying offsets within its rows and blocks.
    for (int p = 0; p < kDepthBufferPixels; p += 101)
        EXPECT_EQ(depth[p], 1.0f);
}

namespace
{
// Pixel (x, y) inside the quadrilateral, evaluated one pixel at a time with
// the edge functions of the rasteriser's contract, in plain scalar floats.
bool InsideQuad(const float x[4], const float y[4], const float w[4], float flip, int px, int py)
{
    for (int i = 0; i < 4; ++i)
    {
        int j = (i + 1) & 3;
        // a and b are the edge's slopes per pixel: the centre of pixel px lies at (px + 0.5) / 64
        // - 1 = (px - 63.5) / 64, hence the division by 64 here and the 63.5 below. Using w in the
        // products avoids a divide, so corners with w of 0 or less can still be evaluated.
        float a = flip * (y[i] * w[j] - y[j] * w[i]) / 64.0f;
        float b = flip * (x[j] * w[i] - x[i] * w[j]) / 64.0f;
        // Moves the edge outward by half a pixel per axis plus 0.01. For the left edge of the
        // centre square with flip -1, a = -1/64, b = 0 and c = -0.5 + 0.9921875 - 0.0078125 - 0.01
        // = 0.474375. Pixel 31 gives about -0.01 and is inside; pixel 30 gives about 0.006 and is
        // outside.
        float c = flip * (x[i] * y[j] - x[j] * y[i]) - 63.5f * (a + b) - 0.5f * (std::fabs(a) + std::fabs(b)) - 0.01f;
        // Negative is inside. The negated comparison also rejects NaN, so a quad with a NaN edge
        // covers nothing, whereas a quad shrunk to one point has a = b = 0 and c = -0.01 on each
        // edge and covers all pixels.
        if (!((c + a * float(px)) + b * float(py) < 0.0f))
            return false;
    }
    return true;
}

struct Quad
{
    const char* name;
    float x[4], y[4], w[4];
};

// Quadrilaterals around the screen in clip coordinates, plus random ones.
std::vector<Quad> QuadTable()
{
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<Quad> quads = {
        {"centre square", {-0.5f, 0.5f, 0.5f, -0.5f}, {-0.5f, -0.5f, 0.5f, 0.5f}, {1, 1, 1, 1}},
        {"full screen", {-3, 3, 3, -3}, {-3, -3, 3, 3}, {1, 1, 1, 1}},
        {"full screen, other winding", {-3, -3, 3, 3}, {-3, 3, 3, -3}, {1, 1, 1, 1}},
        {"sliver", {-0.9f, 0.9f, 0.9f, -0.9f}, {0.01f, 0.01f, 0.02f, 0.02f}, {1, 1, 1, 1}},
        {"zero area: one point", {0.1f, 0.1f, 0.1f, 0.1f}, {0.2f, 0.2f, 0.2f, 0.2f}, {1, 1, 1, 1}},
        {"zero area: a line", {-0.5f, 0.0f, 0.5f, 0.0f}, {-0.5f, 0.0f, 0.5f, 0.0f}, {1, 1, 1, 1}},
        {"two corners behind the eye", {-0.5f, 0.5f, 0.5f, -0.5f}, {-0.5f, -0.5f, 0.5f, 0.5f}, {1, 1, -0.5f, -0.5f}},
        {"every corner behind the eye", {-0.5f, 0.5f, 0.5f, -0.5f}, {-0.5f, -0.5f, 0.5f, 0.5f}, {-1, -1, -1, -1}},
        {"corner at w 0", {-0.5f, 0.5f, 0.5f, -0.5f}, {-0.5f, -0.5f, 0.5f, 0.5f}, {1, 0, 1, 1}},
        {"all at w 0", {1, 2, 3, 4}, {4, 3, 2, 1}, {0, 0, 0, 0}},
        {"infinite corner", {-0.5f, inf, 0.5f, -0.5f}, {-0.5f, -0.5f, 0.5f, 0.5f}, {1, 1, 1, 1}},
        {"NaN corner", {-0.5f, std::nanf(""), 0.5f, -0.5f}, {-0.5f, -0.5f, 0.5f, 0.5f}, {1, 1, 1, 1}},
        {"tiny far quad", {0.01f, 0.02f, 0.02f, 0.01f}, {0.01f, 0.01f, 0.02f, 0.02f}, {1, 1, 1, 1}},
        {"concave", {-0.8f, 0.8f, 0.0f, 0.0f}, {-0.8f, -0.8f, -0.6f, 0.9f}, {1, 1, 1, 1}},
    };
    std::mt19937 random(41);
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f), depth(-0.5f, 3.0f);
    for (int k = 0; k < 60; ++k)
    {
        Quad q = {"random", {}, {}, {}};
        for (int i = 0; i < 4; ++i)
        {
            // Some w come out negative, putting corners behind the eye. Scaling x and y by |w|
            // keeps x / w and y / w within -2..2, so quads fall on and around the screen whatever
            // their w.
            q.w[i] = depth(random);
            q.x[i] = coordinate(random) * std::fabs(q.w[i]);
            q.y[i] = coordinate(random) * std::fabs(q.w[i]);
        }
        quads.push_back(q);
    }
    return quads;
}
} // namespace

TEST(OcclusionRasterizer, EveryPathGivesTheSameMaskAndNewBits)
{
    PoolFixture f;
    // The source sees most of the screen but not everything; the target has
    // some bits already, so "newly set" is not the same as "set".
    std::mt19937 random(7);
    CoverageMask source = {};
    const int everything[4] = {0, 0, 128, 128};
    ASSERT_TRUE(GrowCoverageMask(*f.pool, source, everything));
    // One word in seven is random and the rest are full, so both partly and fully set source words
    // occur.
    for (int k = 0; k < 16 * 32; ++k)
        source.mask[k] = (k % 7 == 3) ? uint32_t(random()) : 0xFFFFFFFFu;
    // The rectangles include the whole screen, corners off the 4-pixel grid, a single pixel and a
    // narrow strip.
    const int rects[][4] = {{0, 0, 128, 128}, {8, 12, 20, 20}, {40, 36, 72, 60}, {3, 5, 125, 126}, {60, 60, 61, 61},
                            {0, 0, 64, 9},    {17, 1, 50, 127}};
    const QuadRasterPath paths[] = {QuadRasterPath::kSmall, QuadRasterPath::kBlocks, QuadRasterPath::kSquares,
                                    QuadRasterPath::kChosen};
    for (const Quad& q : QuadTable())
        for (const auto& rect : rects)
            for (float flip : {1.0f, -1.0f})
            {
                SCOPED_TRACE(std::string(q.name) + " rect " + std::to_string(rect[0]) + "," +
                             std::to_string(rect[1]) + "," + std::to_string(rect[2]) + "," + std::to_string(rect[3]) +
                             " flip " + std::to_string(flip));
                CoverageMask start = {};
                ASSERT_TRUE(GrowCoverageMask(*f.pool, start, rect));
                int words = (start.rect[2] - start.rect[0]) * (start.rect[3] - start.rect[1]);
                // ANDing three random words sets about one bit in eight, which leaves most pixels
                // free to be newly covered.
                for (int k = 0; k < words; ++k)
                    start.mask[k] = uint32_t(random()) & uint32_t(random()) & uint32_t(random());
                // The expected mask and answer, pixel by pixel.
                std::vector<uint32_t> expected(start.mask, start.mask + words);
                bool expectedNew = false;
                // The rectangle is rounded out to whole 4 x 4 blocks because that is what the
                // rasteriser fills: 60..61 becomes 60..64. Pixels 56..59 share the word with that
                // block and must keep their old bits.
                for (int py = rect[1] & ~3; py < ((rect[3] + 3) & ~3); ++py)
                    for (int px = rect[0] & ~3; px < ((rect[2] + 3) & ~3); ++px)
                    {
                        if (!PixelSet(source, px, py) || !InsideQuad(q.x, q.y, q.w, flip, px, py))
                            continue;
                        // With rectangle 8, 12, 20, 20 the mask's words run over 1, 3, 3, 5. Pixel
                        // (17, 13) is then in word (3 - 3) * 2 + (2 - 1) = 1, and its bit is 16 *
                        // 0 + 4 * 1 + 1 = 5.
                        int word = (py / 4 - start.rect[1]) * (start.rect[2] - start.rect[0]) + (px / 8 - start.rect[0]);
                        uint32_t bit = 1u << (16 * ((px >> 2) & 1) + 4 * (py & 3) + (px & 3));
                        // The old bit has to be looked at before it is set, or nothing would count
                        // as new.
                        expectedNew |= !(expected[size_t(word)] & bit);
                        expected[size_t(word)] |= bit;
                    }
                for (QuadRasterPath path : paths)
                {
                    CoverageMask target = {};
                    ASSERT_TRUE(GrowCoverageMask(*f.pool, target, rect));
                    // Each path starts from the same bits; the copy relies on equal rectangles
                    // giving equal word layouts.
                    std::copy(start.mask, start.mask + words, target.mask);
                    EXPECT_EQ(RasterizePortalQuad(target, rect, q.x, q.y, q.w, flip, source, path), expectedNew)
                        << int(path);
                    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), target.mask)) << int(path);
                    ReleaseCoverageMask(*f.pool, target);
                }
                ReleaseCoverageMask(*f.pool, start);
            }
}

TEST(OcclusionCoverage, DepthWriteShortcutsMatchPlainWrites)
{
    PoolFixture f;
    std::mt19937 random(11);
    // Masks with runs of zero words, runs of all-ones words and mixed words,
    // written in turn with rising and falling depths.
    std::vector<float> fast(kDepthBufferPixels, 0.0f), plain(kDepthBufferPixels, 0.0f);
    float fastMax = 0.0f, plainMax = 0.0f;
    // The corners are multiples of 8 in x and 4 in y, so the masks match the rectangles without
    // rounding.
    const int rects[][4] = {{0, 0, 128, 128}, {8, 4, 72, 40}, {16, 0, 48, 128}, {0, 60, 128, 68}, {120, 120, 128, 128}};
    const float depths[] = {0.2f, 0.5f, 0.4f, 0.5f, 0.9f, 0.1f, 1.0f, 0.95f};
    int step = 0;
    for (float depth : depths)
        for (const auto& rect : rects)
        {
            CoverageMask mask = {};
            ASSERT_TRUE(GrowCoverageMask(*f.pool, mask, rect));
            int words = (mask.rect[2] - mask.rect[0]) * (mask.rect[3] - mask.rect[1]);
            for (int k = 0; k < words; ++k)
            {
                // The pattern changes after four words and shifts by one kind per step, so a given
                // place in a mask meets different kinds over time. The last kind has only the
                // right block of each word covered.
                int kind = (k / 4 + step) % 4;
                mask.mask[k] = kind == 0 ? 0u : kind == 1 ? 0xFFFFFFFFu : kind == 2 ? uint32_t(random()) : 0xFFFF0000u;
            }
            // The final argument is the one difference between the two calls: true allows the
            // shortcuts, false writes plainly. Both buffers carry over from step to step, so a
            // mismatch shows at the step that caused it.
            WriteCoverageDepth(mask, fast.data(), &fastMax, depth, true);
            WriteCoverageDepth(mask, plain.data(), &plainMax, depth, false);
            ASSERT_EQ(fast, plain) << "step " << step;
            ASSERT_EQ(fastMax, plainMax);
            ReleaseCoverageMask(*f.pool, mask);
            ++step;
        }
    // The last depth written is 0.95, and the maximum must still be the earlier 1.0.
    EXPECT_EQ(fastMax, 1.0f);
    // The shortcuts were taken: whole units hold the last depths.
    EXPECT_GT(std::count(fast.begin(), fast.end(), 1.0f), 1000);
}

TEST(OcclusionCoverage, DepthComparesAgreeWithPixelByPixel)
{
    PoolFixture f;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> depth(kDepthBufferPixels);
    for (float& d : depth)
        d = value(random);
    CoverageMask mask = {};
    const int everything[4] = {0, 0, 128, 128};
    ASSERT_TRUE(GrowCoverageMask(*f.pool, mask, everything));
    // Four ANDed words leave about one pixel in sixteen covered, so small rectangles often hold
    // none.
    for (int k = 0; k < 16 * 32; ++k)
        mask.mask[k] = uint32_t(random()) & uint32_t(random()) & uint32_t(random()) & uint32_t(random());
    std::uniform_int_distribution<int> coordinate(-4, 132);
    for (int k = 0; k < 400; ++k)
    {
        // Corners start between -4 and 132 and sizes run from 0 to 16, which brings in empty
        // rectangles and ones partly or wholly off the screen.
        int x0 = coordinate(random), y0 = coordinate(random), x1 = x0 + coordinate(random) / 8,
            y1 = y0 + coordinate(random) / 8;
        // One case in five uses NaN, which compares false with each stored depth, so both
        // functions must answer false. The factor 1.1 lets some depths exceed all stored values.
        float d = k % 5 == 0 ? std::nanf("") : value(random) * 1.1f;
        bool covered = false, deep = false;
        for (int y = std::max(y0, 0); y < std::min(y1, 128); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, 128); ++x)
            {
                bool nearer = d <= depth[size_t(DepthBufferIndex(x, y))];
                deep |= nearer;
                // Coverage and depth must hold for the same pixel; a covered pixel and a separate
                // one that passes the depth compare are not enough.
                covered |= nearer && PixelSet(mask, x, y);
            }
        // The functions get the unclamped corners, while the loops above clamp them to 0..128
        // themselves.
        EXPECT_EQ(TestCoverageRect(mask, x0, y0, x1, y1, depth.data(), d), covered) << k;
        EXPECT_EQ(TestDepthRect(depth.data(), x0, y0, x1, y1, d), deep) << k;
    }
}
