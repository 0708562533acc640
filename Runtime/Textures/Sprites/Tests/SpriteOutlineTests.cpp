/*
 * Tests the tracing stage by itself, from RGBA bytes to contours in pixel units, without a
 * texture. The opaque area is grown onto a grid of pixel corners, TraceNextContour takes one
 * boundary at a time off that grid, and the points are then straightened, pushed outward, and
 * brought to whole pixels inside the region. Outer boundaries carry the sign '+' and run
 * counter-clockwise, holes carry '-' and run clockwise. Some tests compare exact points, others
 * check rules that must hold for a whole image.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "Runtime/Textures/Sprites/SpriteOutline.h"
#include "Runtime/Textures/Sprites/Tests/SpriteTestShapes.h"

namespace
{
// The tolerance is handed on unchanged: 0 keeps full detail and -1 asks for automatic detail.
OutlineSet Trace(const AlphaImage& image, float tolerance, bool holes = true, int extrude = 1)
{
    OutlineSet set;
    TraceOutlines(image.rgba.data(), image.width, image.height, tolerance, 0, holes, extrude, 1.0f, set);
    return set;
}

// A set forgets order, starting point and repeats, for checks where just the positions matter.
std::set<std::pair<float, float>> PointSet(const std::vector<OutlinePoint>& points)
{
    std::set<std::pair<float, float>> out;
    for (const OutlinePoint& p : points)
        out.insert({p.x, p.y});
    return out;
}

std::string Signs(const OutlineSet& set)
{
    std::string signs;
    for (const OutlineContour& c : set.contours)
        signs += c.sign;
    return signs;
}
} // namespace

TEST(SpriteOutlineTracing, AFullyOpaqueSquareTracesTheCornerGridAndClipsToTheRegion)
{
    const AlphaImage image = FilledImage(32, 32);
    OutlineSet set = Trace(image, 0.0f);
    ASSERT_EQ(set.contours.size(), 1u);
    const OutlineContour& contour = set.contours[0];
    EXPECT_EQ(contour.sign, '+');
    // The area is that of the traced boundary, 32 * 32, before the points are pushed outward.
    EXPECT_FLOAT_EQ(contour.area, 1024.0f);
    // Straightening leaves the four corners, each pushed diagonally outward by one pixel.
    ASSERT_EQ(contour.straightenedPoints.size(), 4u);
    for (const OutlinePoint& p : contour.straightenedPoints)
    {
        const float cx = p.x < 16.0f ? 0.0f : 32.0f, cy = p.y < 16.0f ? 0.0f : 32.0f;
        // 0.7071 is 1 / sqrt(2), the share of a one-pixel diagonal move that falls on each axis.
        EXPECT_NEAR(std::fabs(p.x - cx), 0.7071f, 1e-3f);
        EXPECT_NEAR(std::fabs(p.y - cy), 0.7071f, 1e-3f);
        EXPECT_TRUE((p.x < 0.0f) == (cx == 0.0f) && (p.y < 0.0f) == (cy == 0.0f)) << "moved outward";
    }
    // The final points are clipped to the region, so -0.7071 comes back to 0 and 32.7071 to 32.
    EXPECT_EQ(PointSet(contour.points),
              (std::set<std::pair<float, float>>{{0.0f, 0.0f}, {32.0f, 0.0f}, {32.0f, 32.0f}, {0.0f, 32.0f}}));
    EXPECT_GT(SignedArea(contour.points), 0.0f) << "outer boundaries run counter-clockwise";
}

TEST(SpriteOutlineTracing, ASinglePixelGrowsIntoAPlusTracedAsAnOctagon)
{
    AlphaImage image(3, 3);
    image.SetOpaque(1, 1);
    OutlineSet set = Trace(image, 0.0f);
    // Tracing clears corners from this copy, while the initial grid stays whole as the reference
    // for the original shape.
    CornerGrid working = set.initialGrid;
    TracedContour traced;
    ASSERT_TRUE(TraceNextContour(working, set.initialGrid, traced));
    // The loop starts at the leftmost set corner of the lowest row and runs counter-clockwise. It
    // is the 3 x 3 square with its four corners cut, so its area is 9 - 4 * 0.5 = 7.
    const std::vector<Vector2f> expected = {{1, 0}, {2, 0}, {3, 1}, {3, 2}, {2, 3}, {1, 3}, {0, 2}, {0, 1}};
    ASSERT_EQ(traced.points.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(traced.points[i].x == expected[i].x && traced.points[i].y == expected[i].y) << i;
    EXPECT_EQ(traced.sign, '+');
    EXPECT_FLOAT_EQ(traced.area, 7.0f);
    EXPECT_FALSE(TraceNextContour(working, set.initialGrid, traced)) << "the fill took the whole plus";
}

TEST(SpriteOutlineTracing, BoundariesBelowAreaFourAreDroppedAndTheGridEmptied)
{
    struct Case
    {
        const char* name;
        int size; // a size x size block of set corners
        bool kept;
    };
    // A block of n x n corners encloses (n - 1) * (n - 1) pixels: sizes 1, 2 and 3 give areas 0, 1
    // and 4, and 4 is the smallest area kept.
    for (const Case& c : {Case{"one corner", 1, false}, Case{"area 1", 2, false}, Case{"area 4", 3, true}})
    {
        CornerGrid grid(6, 6);
        for (int y = 1; y <= c.size; ++y)
            for (int x = 1; x <= c.size; ++x)
                grid.Set(x, y);
        const CornerGrid initial = grid;
        TracedContour traced;
        EXPECT_EQ(TraceNextContour(grid, initial, traced), c.kept) << c.name;
        int x = 0, y = 0;
        // A dropped boundary must leave the grid too, or the next search would start from the same
        // corners again.
        EXPECT_FALSE(grid.FindFirstSet(x, y)) << c.name << ": left (" << x << ", " << y << ")";
    }
}

TEST(SpriteOutlineTracing, RingHolesFollowHoleDetectionAndTheAutomaticDetailRule)
{
    struct Case
    {
        const char* name;
        float outer, inner, tolerance;
        bool holes;
        const char* signs;
    };
    // Automatic detail drops holes that are small next to their outer boundary. By the radii, 5
    // against 14 is about 0.13 of the area and 11 against 15.5 about 0.5; growing shrinks the hole
    // and widens the ring, but both cases stay on their side of a quarter.
    const Case cases[] = {
        {"fixed detail, holes on", 14.0f, 5.0f, 0.5f, true, "+-"},
        {"holes off", 14.0f, 5.0f, 0.5f, false, "+"},
        {"automatic detail, small hole", 14.0f, 5.0f, -1.0f, true, "+"},
        {"automatic detail, hole above a quarter", 15.5f, 11.0f, -1.0f, true, "+-"},
    };
    for (const Case& c : cases)
    {
        const OutlineSet set = Trace(RingImage(32, c.outer, c.inner), c.tolerance, c.holes);
        EXPECT_EQ(Signs(set), c.signs) << c.name;
        for (const OutlineContour& contour : set.contours)
            EXPECT_EQ(SignedArea(contour.points) > 0.0f, contour.sign == '+') << c.name << ": orientation";
    }
}

TEST(SpriteOutlineTracing, EveryOutputPointIsAWholePixelInsideTheGrownRegion)
{
    for (float tolerance : {0.0f, 0.5f, 1.0f, -1.0f})
    {
        const AlphaImage image = BlobImage(96, 72, 7);
        const OutlineSet set = Trace(image, tolerance);
        ASSERT_FALSE(set.contours.empty());
        for (const OutlineContour& contour : set.contours)
            for (const OutlinePoint& p : contour.points)
            {
                EXPECT_EQ(p.x, std::floor(p.x));
                EXPECT_EQ(p.y, std::floor(p.y));
            }
        // Every opaque pixel's centre stays inside an outer boundary and outside every hole.
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
            {
                if (!image.IsOpaque(x, y))
                    continue;
                // Outer boundaries add one and holes take one away. A pixel cut off by the outline
                // or lost in a hole ends at 0, and one covered by two overlapping outer boundaries
                // at 2.
                int winding = 0;
                // Output points lie on whole coordinates, so a pixel centre at .5 is never level
                // with a vertex.
                for (const OutlineContour& contour : set.contours)
                    if (PolygonContains(contour.points, x + 0.5f, y + 0.5f))
                        winding += contour.sign == '+' ? 1 : -1;
                EXPECT_EQ(winding, 1) << "tolerance " << tolerance << " pixel " << x << ", " << y;
            }
    }
}

TEST(SpriteOutlineTracing, ExtrudeGrowsTheOutlineByWholePixels)
{
    AlphaImage image(40, 40);
    image.SetOpaque(20, 20);
    // The pixel is near the middle of the image, so even extrude 9 stays clear of the borders.
    // Four more steps of extrude add four pixels on both sides, hence 8.
    auto width = [&](int extrude) {
        const OutlineSet set = Trace(image, 0.0f, true, extrude);
        float minX = 1e9f, maxX = -1e9f;
        for (const OutlineContour& contour : set.contours)
            for (const OutlinePoint& p : contour.points)
                minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        return maxX - minX;
    };
    EXPECT_EQ(width(5) - width(1), 8.0f);
    EXPECT_EQ(width(9) - width(5), 8.0f);
}

TEST(SpriteOutlineTracing, RemoveCollinearPoints)
{
    struct Case
    {
        const char* name;
        std::vector<OutlinePoint> in;
        std::vector<OutlinePoint> out;
    };
    // The list is a closed loop, so its first and last points are tested against the closing
    // segment as well. A point is removed when it lies between its neighbours within the
    // tolerance; (3, 0) is on the line through (0, 0) and (2, 0) but past its end, and dropping it
    // would lose a spike.
    const Case cases[] = {
        {"collinear run", PointsOf({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 3}}), PointsOf({{0, 0}, {3, 0}, {3, 3}})},
        {"first point on the closing segment", PointsOf({{0, 1}, {0, 0}, {2, 0}, {2, 2}, {0, 2}}),
         PointsOf({{0, 0}, {2, 0}, {2, 2}, {0, 2}})},
        {"last point on the closing segment", PointsOf({{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 1}}),
         PointsOf({{0, 0}, {2, 0}, {2, 2}, {0, 2}})},
        {"within 1e-4 of the segment", PointsOf({{0, 0}, {1, 0.00005f}, {2, 0}, {1, 1}}),
         PointsOf({{0, 0}, {2, 0}, {1, 1}})},
        {"beyond the segment's end is kept", PointsOf({{0, 0}, {3, 0}, {2, 0}, {1, 1}}),
         PointsOf({{0, 0}, {3, 0}, {2, 0}, {1, 1}})},
        {"two points", PointsOf({{0, 0}, {1, 0}}), PointsOf({{0, 0}, {1, 0}})},
        {"one line", PointsOf({{0, 0}, {1, 1}, {2, 2}, {3, 3}}), PointsOf({{0, 0}, {3, 3}})},
    };
    for (const Case& c : cases)
    {
        std::vector<OutlinePoint> points = c.in;
        RemoveCollinearPoints(points);
        // Stops before the loop below could index past the shorter expected list.
        ASSERT_EQ(points.size(), c.out.size()) << c.name;
        for (std::size_t i = 0; i < points.size(); ++i)
            EXPECT_TRUE(points[i].x == c.out[i].x && points[i].y == c.out[i].y) << c.name << " point " << i;
    }
}

TEST(SpriteOutlineTracing, OutlineBoundsAreTheUnionOfTheContours)
{
    OutlineSet set;
    Rectf bounds(1, 2, 3, 4);
    EXPECT_FALSE(ComputeOutlineBounds(set, bounds));
    set.contours.resize(2);
    set.contours[0].minX = 2, set.contours[0].minY = 3, set.contours[0].maxX = 5, set.contours[0].maxY = 4;
    set.contours[1].minX = 4, set.contours[1].minY = 1, set.contours[1].maxX = 9, set.contours[1].maxY = 3;
    ASSERT_TRUE(ComputeOutlineBounds(set, bounds));
    // The extremes are x 2 to 9 and y 1 to 4, stored as a corner and a size: 7 wide and 3 high.
    EXPECT_EQ(bounds, Rectf(2, 1, 7, 3));
}
