/*
 * Tests outline simplification: the float comparison, how many vertices a tolerance removes, that
 * the simplified outline still encloses the starting one, when a vertex may not be cut off, and
 * clipping to the bounds. Contours are built by hand or traced from generated images.
 * Simplification restarts from the straightened points, so the helper fills these as well as the
 * current points. Many tests mark an outer shape as a hole, because holes skip clipping and so
 * show the result of the removals alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Runtime/Textures/Sprites/SpriteOutline.h"
#include "Runtime/Textures/Sprites/Tests/SpriteTestShapes.h"

namespace
{
float FromBits(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// A contour whose straightened points are `points`, with bounds far enough out that clipping keeps
// it as it is unless a test sets them.
OutlineContour ContourOf(std::vector<OutlinePoint> points, char sign)
{
    OutlineContour contour;
    contour.sign = sign;
    // This copy must come before the move below, which empties the parameter.
    contour.straightenedPoints = points;
    contour.points = std::move(points);
    contour.minX = contour.minY = -1000.0f;
    contour.maxX = contour.maxY = 1000.0f;
    return contour;
}

std::vector<OutlinePoint> RegularPolygon(int sides, float radius, bool clockwise)
{
    std::vector<OutlinePoint> points;
    for (int i = 0; i < sides; ++i)
    {
        // Negating the angle reverses the direction, giving the clockwise order of holes.
        const float angle = (clockwise ? -1.0f : 1.0f) * 6.2831853f * float(i) / float(sides);
        OutlinePoint p;
        p.x = radius * std::cos(angle);
        p.y = radius * std::sin(angle);
        points.push_back(p);
    }
    return points;
}

// A wavy closed outline (reflex and convex corners) as tracing would give it, counter-clockwise.
std::vector<OutlinePoint> WavyOutline()
{
    std::vector<OutlinePoint> points;
    for (int i = 0; i < 40; ++i)
    {
        const float angle = 6.2831853f * float(i) / 40.0f;
        // Radii run 23, 23, 17, 17 and repeat ten times around the 40 points; rounding puts them
        // on whole pixels.
        const float radius = 20.0f + ((i % 4) < 2 ? 3.0f : -3.0f);
        OutlinePoint p;
        p.x = std::round(radius * std::cos(angle));
        p.y = std::round(radius * std::sin(angle));
        points.push_back(p);
    }
    return points;
}
} // namespace

TEST(OutlineSimplification, UlpClosenessComparesBitPatternsWithinOneSign)
{
    struct Case
    {
        const char* name;
        std::uint32_t a, b;
        bool close;
    };
    // 0x3f800000 is 1.0f, and adding one to a pattern gives the next float of larger magnitude, so
    // the cases sit on both sides of the limit of 10. Across signs only the two zeros match: the
    // smallest positive and negative values are near each other but not close by this rule.
    const Case cases[] = {
        {"equal", 0x3f800000u, 0x3f800000u, true},
        {"ten apart", 0x3f800000u, 0x3f80000au, true},
        {"eleven apart", 0x3f800000u, 0x3f80000bu, false},
        {"negative ten apart", 0xbf800000u, 0xbf80000au, true},
        {"negative eleven apart", 0xbf80000bu, 0xbf800000u, false},
        {"zero and negative zero", 0x00000000u, 0x80000000u, true},
        {"smallest of both signs", 0x00000001u, 0x80000001u, false},
        {"zero and a tiny positive", 0x00000000u, 0x00000005u, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatsUlpClose(FromBits(c.a), FromBits(c.b)), c.close) << c.name;
}

TEST(OutlineSimplification, ToleranceSetsHowManyVerticesGo)
{
    const std::vector<OutlinePoint> wavy = WavyOutline();
    // Holes are not clipped, so the counts are the simplification's own.
    OutlineContour finest = ContourOf(wavy, '-');
    SimplifyContour(finest, 0.0f);
    EXPECT_EQ(finest.points.size(), wavy.size() - 1) << "tolerance 0 removes at most one vertex";

    OutlineContour half = ContourOf(wavy, '-');
    SimplifyContour(half, 0.5f);
    // 40 points at tolerance 0.5 end at 19, one under half, just as the 40 above end at 39 and the
    // 12 below end one under their target of 5.
    EXPECT_EQ(half.points.size(), wavy.size() / 2 - 1);

    OutlineContour coarsest = ContourOf(RegularPolygon(12, 10.0f, true), '-');
    SimplifyContour(coarsest, 1.0f);
    EXPECT_EQ(coarsest.points.size(), 4u) << "the target is 5; the removal from 5 is the last";
}

TEST(OutlineSimplification, OuterBoundariesOnlyGrow)
{
    // Traced letter-like outlines and a wavy one; simplified as holes so that clipping cannot hide a
    // lost piece. Every starting point must stay inside: probed a hair inward along its normal.
    std::vector<OutlineContour> outlines;
    for (unsigned seed : {1u, 2u, 3u})
    {
        const AlphaImage image = BlobImage(96, 96, seed);
        OutlineSet set;
        TraceOutlines(image.rgba.data(), image.width, image.height, 0.0f, 0, true, 1, 1.0f, set);
        for (const OutlineContour& contour : set.contours)
            if (contour.sign == '+')
                outlines.push_back(contour);
    }
    // Hand-made points have no normals, so they are computed here for the probe below. They are
    // written only to the straightened points, while the neighbours are read from the untouched
    // copy.
    OutlineContour wavy = ContourOf(WavyOutline(), '+');
    for (std::size_t i = 0; i < wavy.points.size(); ++i)
        ComputeOutlineNormal(wavy.points[(i + wavy.points.size() - 1) % wavy.points.size()],
                             wavy.straightenedPoints[i], wavy.points[(i + 1) % wavy.points.size()]);
    outlines.push_back(wavy);
    for (const OutlineContour& outline : outlines)
        for (float tolerance : {0.0f, 0.3f, 0.7f, 1.0f})
        {
            // Each tolerance gets a fresh copy, so no run builds on the result of another.
            OutlineContour contour = outline;
            contour.sign = '-';
            SimplifyContour(contour, tolerance);
            ASSERT_GE(contour.points.size(), 3u);
            // A starting point may lie exactly on the simplified outline, where an inside test
            // could go either way; stepping 0.001 against the outward normal avoids that.
            for (const OutlinePoint& p : outline.straightenedPoints)
                EXPECT_TRUE(PolygonContains(contour.points, p.x - p.normalX * 1e-3f, p.y - p.normalY * 1e-3f))
                    << "tolerance " << tolerance << " lost " << p.x << ", " << p.y;
        }
}

TEST(OutlineSimplification, AConvexCornerGoesByMovingItsNeighboursOutward)
{
    // Every corner of a counter-clockwise octagon is convex, so cutting one off would lose area.
    // Tolerance 0 takes one vertex, 8 to 7, and the area must grow. The probes are scaled towards
    // the origin, the octagon's centre, to keep them off the boundary.
    const std::vector<OutlinePoint> octagon = RegularPolygon(8, 10.0f, false);
    OutlineContour contour = ContourOf(octagon, '+');
    SimplifyContour(contour, 0.0f);
    ASSERT_EQ(contour.points.size(), 7u);
    for (const OutlinePoint& p : octagon)
        EXPECT_TRUE(PolygonContains(contour.points, p.x * 0.999f, p.y * 0.999f)) << p.x << ", " << p.y;
    EXPECT_GT(SignedArea(contour.points), SignedArea(octagon));
}

TEST(OutlineSimplification, AReflexVertexWhoseChordCrossesAnotherEdgeStays)
{
    // c = (5, -5) sits between p = (0, 0) and n = (10, 0); the edge (8, 5) -> (5, -2) crosses the
    // chord p n, so c cannot be cut off. Without that edge it can.
    struct Case
    {
        const char* name;
        std::vector<OutlinePoint> points;
        bool removed;
    };
    // The chord runs along y = 0 from x = 0 to 10. The edge from (8, 5) to (5, -2) meets it at 8 -
    // 3 * 5/7, about x = 5.86, and blocks the removal. With (5, 8) instead, the points other than
    // c, p and n all lie above the chord.
    const Case cases[] = {
        {"chord crossed", PointsOf({{0, 0}, {5, -5}, {10, 0}, {8, 5}, {5, -2}, {2, 5}}), false},
        {"chord free", PointsOf({{0, 0}, {5, -5}, {10, 0}, {8, 5}, {5, 8}, {2, 5}}), true},
    };
    for (const Case& c : cases)
    {
        OutlineContour contour = ContourOf(c.points, '+');
        // The removal step is called directly, so kinds and costs are set by hand. A cost of -1
        // rules a vertex out, leaving vertex 1 as the only candidate.
        for (OutlinePoint& p : contour.points)
            p.removalCost = -1.0f;
        contour.points[1].kind = 1;
        contour.points[1].removalCost = 1.0f;
        EXPECT_EQ(RemoveCheapestVertex(contour), c.removed) << c.name;
        EXPECT_EQ(contour.points.size(), c.removed ? 5u : 6u) << c.name;
        if (!c.removed)
            EXPECT_EQ(contour.points[1].removalCost, -1.0f) << c.name << ": refused until its neighbours change";
    }
}

TEST(OutlineSimplification, ShortContoursAreNotSimplifiedAndOnlyOuterOnesAreClipped)
{
    const std::vector<OutlinePoint> square = PointsOf({{-1, -1}, {5, -1}, {5, 5}, {-1, 5}});
    for (char sign : {'+', '-'})
    {
        OutlineContour contour = ContourOf(square, sign);
        // Replaces the helper's wide bounds: the square from -1 to 5 now sticks out by 1 on every
        // side. Clipped it covers 4 x 4 = 16, unclipped it keeps its 6 x 6.
        contour.minX = contour.minY = 0.0f;
        contour.maxX = contour.maxY = 4.0f;
        SimplifyContour(contour, 1.0f);
        // The extremes start far outside the shape, so the first point replaces both.
        float minX = 1e9f, maxX = -1e9f;
        for (const OutlinePoint& p : contour.points)
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        if (sign == '+')
        {
            EXPECT_EQ(minX, 0.0f);
            EXPECT_EQ(maxX, 4.0f);
            EXPECT_FLOAT_EQ(SignedArea(contour.points), 16.0f);
        }
        else
        {
            ASSERT_EQ(contour.points.size(), 4u) << "holes keep every point and are not clipped";
            EXPECT_EQ(minX, -1.0f);
            EXPECT_EQ(maxX, 5.0f);
        }
    }
}
