/*
 * Checks the solver's closest-distance query, its time-of-impact search and the sweep arithmetic
 * beneath that search. Distance results are judged against gaps worked out by hand and, for random
 * polygons, against an independent brute-force calculation in double precision. The impact tests
 * then lean on the distance query: they place both shapes at the reported time and measure the gap
 * left there, so an error in the distance query can also show up as an impact failure. Solver
 * state passes from one query to the next only where a test hands over its own simplex cache, and
 * each random test seeds its own generator.
 */
#include "Runtime/Physics2D/Solver/Geometry/ChainShape.h"
#include "Runtime/Physics2D/Solver/Geometry/CircleShape.h"
#include "Runtime/Physics2D/Solver/Geometry/Distance.h"
#include "Runtime/Physics2D/Solver/Geometry/EdgeShape.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"
#include "Runtime/Physics2D/Solver/Geometry/TimeOfImpact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
// Queries child 0 of both shapes. Without a cache from the caller, a fresh local one is used, so
// nothing carries over between calls; a caller that passes one gets it back updated for the next
// query.
p2DistanceOutput RunDistance(const p2Shape& a, const p2Transform& xfA, const p2Shape& b, const p2Transform& xfB,
                             bool useRadii, p2SimplexCache* cache = nullptr)
{
    p2DistanceInput input;
    input.proxyA.Set(&a, 0);
    input.proxyB.Set(&b, 0);
    input.transformA = xfA;
    input.transformB = xfB;
    input.useRadii = useRadii;
    p2SimplexCache localCache;
    p2DistanceOutput output;
    p2Distance(&output, cache != nullptr ? cache : &localCache, &input);
    return output;
}

p2CircleShape MakeCircle(float radius)
{
    p2CircleShape circle;
    circle.m_radius = radius;
    return circle;
}

p2PolygonShape MakeBox(float hx, float hy)
{
    p2PolygonShape box;
    box.SetAsBox(hx, hy);
    return box;
}

TEST(p2Distance, UnitCirclesThreeApart)
{
    p2CircleShape circle = MakeCircle(1.0f);
    p2Transform xfA(p2Vec2(0, 0), p2Rot(0.0f));
    p2Transform xfB(p2Vec2(3, 0), p2Rot(0.0f));

    // Centres 3 apart less two radii of 1 leave 1, with the points on the facing rims at x = 0 + 1
    // and x = 3 - 1.
    p2DistanceOutput withRadii = RunDistance(circle, xfA, circle, xfB, true);
    EXPECT_NEAR(withRadii.distance, 1.0f, 1e-6f);
    EXPECT_NEAR(withRadii.pointA.x, 1.0f, 1e-6f);
    EXPECT_NEAR(withRadii.pointB.x, 2.0f, 1e-6f);

    // With radii off, a circle counts as its centre point alone, so the full 3 is reported.
    p2DistanceOutput withoutRadii = RunDistance(circle, xfA, circle, xfB, false);
    EXPECT_NEAR(withoutRadii.distance, 3.0f, 1e-6f);

    // Centres 1.5 apart are closer than the radii sum of 2. The distance is then exactly 0, not
    // negative, and both points meet halfway between the centres, at 0.75.
    p2Transform xfClose(p2Vec2(1.5f, 0), p2Rot(0.0f));
    p2DistanceOutput overlapping = RunDistance(circle, xfA, circle, xfClose, true);
    EXPECT_EQ(overlapping.distance, 0.0f);
    EXPECT_EQ(overlapping.pointA, overlapping.pointB);
    EXPECT_NEAR(overlapping.pointA.x, 0.75f, 1e-6f);
}

TEST(p2Distance, BoxAgainstEdgeAndChainChild)
{
    p2PolygonShape box = MakeBox(1, 1);
    p2EdgeShape edge;
    edge.Set(p2Vec2(-5, 0), p2Vec2(5, 0));
    p2Transform xfEdge(p2Vec2(0, 0), p2Rot(0.0f));
    p2Transform xfBox(p2Vec2(0.5f, 3), p2Rot(0.0f));
    // The box centre is at y = 3 with half height 1, so its lower face is 2 above the edge.
    // Turning radii on takes off the skins of both shapes, 0.02 together.
    EXPECT_NEAR(RunDistance(edge, xfEdge, box, xfBox, false).distance, 2.0f, 1e-5f);
    EXPECT_NEAR(RunDistance(edge, xfEdge, box, xfBox, true).distance, 1.98f, 1e-5f);

    // Chain child 1 runs from (10, 0) to (10, 10).
    const p2Vec2 vs[] = {{0, 0}, {10, 0}, {10, 10}};
    p2ChainShape chain;
    chain.CreateChain(vs, 3);
    p2DistanceInput input;
    // The child index selects the segment. The box's right side is at x = 6 + 1 = 7, which is 3
    // from the vertical child; child 0 along y = 0 would give 4, so a wrong child fails the check.
    input.proxyA.Set(&chain, 1);
    input.proxyB.Set(&box, 0);
    input.transformA = xfEdge;
    input.transformB = p2Transform(p2Vec2(6, 5), p2Rot(0.0f));
    p2SimplexCache cache;
    p2DistanceOutput output;
    p2Distance(&output, &cache, &input);
    EXPECT_NEAR(output.distance, 3.0f, 1e-5f);
}

TEST(p2Distance, WarmCacheOnTheSamePairConvergesAtOnce)
{
    p2PolygonShape a = MakeBox(1, 2);
    p2PolygonShape b = MakeBox(0.5f, 0.5f);
    p2Transform xfA(p2Vec2(0, 0), p2Rot(0.3f));
    p2Transform xfB(p2Vec2(4, 1), p2Rot(-0.7f));
    p2SimplexCache cache;
    p2DistanceOutput cold = RunDistance(a, xfA, b, xfB, false, &cache);
    EXPECT_GT(cold.iterations, 0);
    // The first call left its final simplex in the cache. With the poses unchanged that simplex is
    // already the answer, so one iteration at most is allowed.
    p2DistanceOutput warm = RunDistance(a, xfA, b, xfB, false, &cache);
    EXPECT_NEAR(warm.distance, cold.distance, 1e-6f);
    EXPECT_LE(warm.iterations, 1);
}

TEST(p2Distance, StaleCacheBehavesAsAColdStart)
{
    // A cache left by a pair ten times larger no longer fits: its metric is
    // far off and the query starts over.
    p2PolygonShape bigA = MakeBox(10, 10);
    p2PolygonShape bigB = MakeBox(10, 10);
    p2PolygonShape smallA = MakeBox(1, 1);
    p2PolygonShape smallB = MakeBox(1, 1);
    p2Transform xfA(p2Vec2(0, 0), p2Rot(0.0f));

    p2SimplexCache stale;
    // The facing sides at x = 10 and x = 15 are parallel and overlap in y, so the closest feature
    // is a side and not a corner. The cache must hold two points, because a single point has no
    // length for the metric to compare.
    RunDistance(bigA, xfA, bigB, p2Transform(p2Vec2(25, 3), p2Rot(0.0f)), false, &stale);
    ASSERT_EQ(stale.count, 2);

    p2Transform xfSmall(p2Vec2(1, 4), p2Rot(0.2f));
    p2SimplexCache coldCache;
    p2DistanceOutput cold = RunDistance(smallA, xfA, smallB, xfSmall, false, &coldCache);
    p2DistanceOutput fromStale = RunDistance(smallA, xfA, smallB, xfSmall, false, &stale);
    // Exact equality is intended: once the stale simplex is dropped, both queries run the same
    // arithmetic from the same start.
    EXPECT_EQ(fromStale.distance, cold.distance);
    EXPECT_EQ(fromStale.iterations, cold.iterations);
    EXPECT_EQ(fromStale.pointA, cold.pointA);
    EXPECT_EQ(fromStale.pointB, cold.pointB);

    // A cache whose indices do not exist on these proxies is not read.
    p2SimplexCache foreign;
    foreign.count = 2;
    foreign.metric = 1.0f;
    // A box has four vertices, so the valid indices are 0 to 3. One index is left valid to show
    // that a partly usable cache is rejected as a whole.
    foreign.indexA[0] = 7;
    foreign.indexA[1] = 6;
    foreign.indexB[0] = 0;
    foreign.indexB[1] = 5;
    p2DistanceOutput fromForeign = RunDistance(smallA, xfA, smallB, xfSmall, false, &foreign);
    EXPECT_EQ(fromForeign.distance, cold.distance);
    EXPECT_EQ(fromForeign.iterations, cold.iterations);
}

// Brute force in double precision: the distance between two convex polygons
// is 0 when they overlap, else the least distance between their edges.
struct DPoint
{
    double x, y;
};

// Projects p onto the line through a and b, then clamps the parameter to the segment, so a point
// past an end measures to that end. A zero-length segment takes t = 0 and measures to a, which
// avoids dividing by zero.
double PointSegmentDistance(DPoint p, DPoint a, DPoint b)
{
    double ex = b.x - a.x, ey = b.y - a.y;
    double len2 = ex * ex + ey * ey;
    double t = len2 > 0 ? ((p.x - a.x) * ex + (p.y - a.y) * ey) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    double dx = a.x + t * ex - p.x, dy = a.y + t * ey - p.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Twice the signed area of triangle abc: positive when c lies left of the direction from a to b.
// For (0,0), (1,0), (0,1) it gives 1.
double Orient(DPoint a, DPoint b, DPoint c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// True when each segment's ends fall on different sides of the other's line. Zero counts as not
// positive, so collinear overlaps and some end contacts return false; the endpoint distances in
// SegmentSegmentDistance still yield 0 for those.
bool SegmentsCross(DPoint a, DPoint b, DPoint c, DPoint d)
{
    double o1 = Orient(a, b, c), o2 = Orient(a, b, d), o3 = Orient(c, d, a), o4 = Orient(c, d, b);
    return ((o1 > 0) != (o2 > 0)) && ((o3 > 0) != (o4 > 0));
}

double SegmentSegmentDistance(DPoint a, DPoint b, DPoint c, DPoint d)
{
    if (SegmentsCross(a, b, c, d))
        return 0.0;
    // For segments that do not cross, the least distance is reached at an endpoint of one of them,
    // so four point checks are enough.
    return std::min({PointSegmentDistance(a, c, d), PointSegmentDistance(b, c, d), PointSegmentDistance(c, a, b),
                     PointSegmentDistance(d, a, b)});
}

// Needs counter-clockwise vertices. Points on the boundary count as inside, because only a
// strictly negative orientation rejects.
bool InsideConvex(DPoint p, const std::vector<DPoint>& poly)
{
    for (size_t i = 0; i < poly.size(); ++i)
    {
        if (Orient(poly[i], poly[(i + 1) % poly.size()], p) < 0)
            return false;
    }
    return true;
}

// Keeps the shape's vertex order, and a rotation plus translation preserves the winding that
// InsideConvex relies on. The transform itself runs in float; only the result is widened.
std::vector<DPoint> WorldVertices(const p2PolygonShape& shape, const p2Transform& xf)
{
    std::vector<DPoint> out;
    for (int32 i = 0; i < shape.m_count; ++i)
    {
        p2Vec2 v = p2Mul(xf, shape.m_vertices[i]);
        out.push_back({v.x, v.y});
    }
    return out;
}

double BruteForcePolygonDistance(const std::vector<DPoint>& a, const std::vector<DPoint>& b)
{
    // This catches one polygon lying wholly inside the other, where no edges cross. One vertex
    // suffices, since then all of them are inside; partial overlaps come out as 0 from the
    // crossing edges below.
    if (InsideConvex(a[0], b) || InsideConvex(b[0], a))
        return 0.0;
    double best = 1e300;
    for (size_t i = 0; i < a.size(); ++i)
    {
        for (size_t j = 0; j < b.size(); ++j)
        {
            best = std::min(best, SegmentSegmentDistance(a[i], a[(i + 1) % a.size()], b[j], b[(j + 1) % b.size()]));
        }
    }
    return best;
}

// Draws 3 to 8 points in a square of side 4 and retries until the hull is thick enough, so the
// number of values taken from rng varies from call to call.
p2PolygonShape RandomConvexPolygon(std::mt19937& rng)
{
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    std::uniform_int_distribution<int> count(3, 8);
    for (;;)
    {
        int n = count(rng);
        std::vector<p2Vec2> points;
        for (int i = 0; i < n; ++i)
            points.push_back(p2Vec2(coordinate(rng), coordinate(rng)));
        p2PolygonShape polygon;
        polygon.Set(points.data(), n);
        // Skip hulls so thin that float round-off dominates.
        p2MassData mass;
        // At density 1 the mass equals the area, so the limit below is an area of 0.1.
        polygon.ComputeMass(&mass, 1.0f);
        if (mass.mass > 0.1f)
            return polygon;
    }
}

TEST(p2Distance, RandomConvexPolygonsAgreeWithPairwiseSegmentDistances)
{
    // The fixed seed makes a failing trial number reproducible, but the standard leaves the
    // distributions' algorithms open, so the same trial can hold other shapes under another
    // standard library.
    std::mt19937 rng(20261214);
    std::uniform_real_distribution<float> position(-6.0f, 6.0f);
    std::uniform_real_distribution<float> angle(-p2_pi, p2_pi);
    int overlapping = 0;
    for (int trial = 0; trial < 2000; ++trial)
    {
        p2PolygonShape a = RandomConvexPolygon(rng);
        p2PolygonShape b = RandomConvexPolygon(rng);
        p2Transform xfA(p2Vec2(position(rng), position(rng)), p2Rot(angle(rng)));
        p2Transform xfB(p2Vec2(position(rng), position(rng)), p2Rot(angle(rng)));

        double expected = BruteForcePolygonDistance(WorldVertices(a, xfA), WorldVertices(b, xfB));
        p2DistanceOutput output = RunDistance(a, xfA, b, xfB, false);
        // The allowance grows with the distance: at 10 it is 0.001 + 0.001 = 0.002.
        ASSERT_NEAR(output.distance, expected, 1e-3 + 1e-4 * expected) << "trial " << trial;
        if (expected > 1e-3)
        {
            // The witness points are on the shapes and as far apart as reported.
            EXPECT_NEAR(p2Distance(output.pointA, output.pointB), output.distance, 1e-4f) << "trial " << trial;
        }
        // Comparing with exactly 0 works because the brute force returns a literal 0 for
        // containment and for crossing edges.
        if (expected == 0.0)
            ++overlapping;
    }
    // Both outcomes are exercised.
    EXPECT_GT(overlapping, 50);
    EXPECT_LT(overlapping, 1950);
}

// tMax is the fraction of the sweep to search; 1 covers all of it.
p2TOIOutput RunTimeOfImpact(const p2Shape& a, const p2Sweep& sweepA, const p2Shape& b, const p2Sweep& sweepB,
                            float tMax = 1.0f)
{
    p2TOIInput input;
    input.proxyA.Set(&a, 0);
    input.proxyB.Set(&b, 0);
    input.sweepA = sweepA;
    input.sweepB = sweepB;
    input.tMax = tMax;
    p2TOIOutput output;
    p2TimeOfImpact(&output, &input);
    return output;
}

// With localCenter at zero the body origin and its centre coincide, so from and to are plain
// positions. alpha0 = 0 ties from and a0 to time 0.
p2Sweep MakeSweep(p2Vec2 from, p2Vec2 to, float a0 = 0.0f, float a = 0.0f)
{
    p2Sweep sweep;
    sweep.localCenter.SetZero();
    sweep.c0 = from;
    sweep.c = to;
    sweep.a0 = a0;
    sweep.a = a;
    sweep.alpha0 = 0.0f;
    return sweep;
}

// Measures the gap between the shapes without their radii at sweep time t. The impact target is
// expressed in that same measure, so the two compare directly.
float GapAt(const p2Shape& a, const p2Sweep& sweepA, const p2Shape& b, const p2Sweep& sweepB, float t)
{
    p2Transform xfA, xfB;
    sweepA.GetTransform(&xfA, t);
    sweepB.GetTransform(&xfB, t);
    return RunDistance(a, xfA, b, xfB, false).distance;
}

TEST(p2TimeOfImpact, FastBoxesStopWithinTheTargetGap)
{
    p2PolygonShape box = MakeBox(0.5f, 0.5f);
    p2Sweep sweepA = MakeSweep(p2Vec2(-50, 0), p2Vec2(50, 0));
    p2Sweep sweepB = MakeSweep(p2Vec2(50, 0.3f), p2Vec2(-50, 0.3f), 0.0f, 0.4f);
    p2TOIOutput output = RunTimeOfImpact(box, sweepA, box, sweepB);
    ASSERT_EQ(output.state, p2TOIOutput::e_touching);
    // The centres start 100 apart in x and close at 200 per unit time. Unrotated boxes would meet
    // at (100 - 1) / 200 = 0.495, and the slight turn of the second brings that forward a little;
    // at 0.5 the centres would be level.
    EXPECT_GT(output.t, 0.48f);
    EXPECT_LT(output.t, 0.5f);

    // Two polygon skins: target = max(slop, 0.02 - 3 slop) = 0.005.
    float target = 0.005f;
    float gap = GapAt(box, sweepA, box, sweepB, output.t);
    // The search may stop within a quarter of the slop of its target: 0.005 / 4 = 0.00125.
    EXPECT_GE(gap, target - 0.00125f);
    EXPECT_LE(gap, target + 0.00125f);
}

TEST(p2TimeOfImpact, OverlappedSeparatedAndLimitedSearches)
{
    p2PolygonShape box = MakeBox(0.5f, 0.5f);
    p2CircleShape circle = MakeCircle(0.5f);

    p2TOIOutput overlapped = RunTimeOfImpact(box, MakeSweep(p2Vec2(0, 0), p2Vec2(5, 0)), box,
                                             MakeSweep(p2Vec2(0.5f, 0.2f), p2Vec2(0.5f, 0.2f)));
    EXPECT_EQ(overlapped.state, p2TOIOutput::e_overlapped);
    EXPECT_EQ(overlapped.t, 0.0f);

    // Both shapes move by the same 10, so their gap never changes, and a miss reports tMax as its
    // time.
    p2TOIOutput separated = RunTimeOfImpact(box, MakeSweep(p2Vec2(0, 0), p2Vec2(10, 0)), circle,
                                            MakeSweep(p2Vec2(0, 3), p2Vec2(10, 3)), 0.8f);
    EXPECT_EQ(separated.state, p2TOIOutput::e_separated);
    EXPECT_EQ(separated.t, 0.8f);

    // The impact lies beyond tMax: nothing within the searched part.
    p2TOIOutput beyond = RunTimeOfImpact(circle, MakeSweep(p2Vec2(-10, 0), p2Vec2(10, 0)), circle,
                                         MakeSweep(p2Vec2(0, 0), p2Vec2(0, 0)), 0.25f);
    EXPECT_EQ(beyond.state, p2TOIOutput::e_separated);
    EXPECT_EQ(beyond.t, 0.25f);

    // Circles have no skin beyond their radius: target = 1 - 3 slop.
    p2TOIOutput circles = RunTimeOfImpact(circle, MakeSweep(p2Vec2(-10, 0), p2Vec2(10, 0)), circle,
                                          MakeSweep(p2Vec2(0, 0), p2Vec2(0, 0)));
    ASSERT_EQ(circles.state, p2TOIOutput::e_touching);
    float gap = GapAt(circle, MakeSweep(p2Vec2(-10, 0), p2Vec2(10, 0)), circle, MakeSweep(p2Vec2(0, 0), p2Vec2(0, 0)),
                      circles.t);
    EXPECT_NEAR(gap, 0.985f, 0.00125f);
}

// Random translating polygons: a reported impact leaves the gap at the target,
// no earlier moment of the sweep is closer, and a reported miss never comes
// within the target anywhere along the sweep.
TEST(p2TimeOfImpact, TranslatingPolygonsNeverPassThroughTheTarget)
{
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> position(-8.0f, 8.0f);
    std::uniform_real_distribution<float> angle(-p2_pi, p2_pi);
    const float target = 0.005f;  // two polygon skins
    const float tolerance = 0.00125f;
    int touching = 0, separated = 0;
    for (int trial = 0; trial < 400; ++trial)
    {
        p2PolygonShape a = RandomConvexPolygon(rng);
        p2PolygonShape b = RandomConvexPolygon(rng);
        // Each angle serves as both start and end of its sweep, so the polygons only translate.
        float angleA = angle(rng), angleB = angle(rng);
        p2Sweep sweepA = MakeSweep(p2Vec2(position(rng), position(rng)), p2Vec2(position(rng), position(rng)), angleA,
                                   angleA);
        p2Sweep sweepB = MakeSweep(p2Vec2(position(rng), position(rng)), p2Vec2(position(rng), position(rng)), angleB,
                                   angleB);
        // Pairs that start overlapped or nearly touching are skipped, which leaves touching and
        // separated as the only acceptable results.
        if (GapAt(a, sweepA, b, sweepB, 0.0f) < 0.1f)
            continue;

        p2TOIOutput output = RunTimeOfImpact(a, sweepA, b, sweepB);
        float end = 1.0f;
        if (output.state == p2TOIOutput::e_touching)
        {
            ++touching;
            float gap = GapAt(a, sweepA, b, sweepB, output.t);
            EXPECT_GE(gap, target - tolerance - 1e-4f) << "trial " << trial;
            EXPECT_LE(gap, target + tolerance + 1e-4f) << "trial " << trial;
            // After an impact, only the part of the sweep before it is sampled.
            end = output.t;
        }
        else
        {
            ASSERT_EQ(output.state, p2TOIOutput::e_separated) << "trial " << trial;
            ++separated;
        }
        for (int k = 0; k < 200; ++k)
        {
            // Samples run from 0 to 199/200 of end, so the end itself is not among them. The gap
            // is checked against the lower edge of the tolerance, with 1e-4 spare for float
            // round-off.
            float t = end * k / 200.0f;
            ASSERT_GT(GapAt(a, sweepA, b, sweepB, t), target - tolerance - 1e-4f) << "trial " << trial << " t " << t;
        }
    }
    EXPECT_GT(touching, 50);
    EXPECT_GT(separated, 50);
}

TEST(p2TimeOfImpact, WholeTurnsAreReducedBeforeTheSearch)
{
    p2PolygonShape bar = MakeBox(2.0f, 0.1f);
    p2PolygonShape box = MakeBox(0.5f, 0.5f);
    p2Sweep still = MakeSweep(p2Vec2(0, 0), p2Vec2(0, 0));
    // Five whole turns, so both sweeps describe the same motion.
    const float turns = 10.0f * p2_pi;
    // A level bar would clear the box by 0.65 - 0.1 - 0.5 = 0.05. It is the tilt gained during the
    // sweep that causes the impact, so a wrongly reduced angle would change the result.
    p2Sweep reduced = MakeSweep(p2Vec2(-6, 0.65f), p2Vec2(6, 0.65f), 0.0f, 0.1f);
    p2Sweep spun = MakeSweep(p2Vec2(-6, 0.65f), p2Vec2(6, 0.65f), turns, turns + 0.1f);

    p2TOIOutput expected = RunTimeOfImpact(bar, reduced, box, still);
    p2TOIOutput actual = RunTimeOfImpact(bar, spun, box, still);
    // Requires a real impact first; two matching misses would prove nothing.
    ASSERT_EQ(expected.state, p2TOIOutput::e_touching);
    EXPECT_EQ(actual.state, expected.state);
    EXPECT_NEAR(actual.t, expected.t, 1e-4f);
}

TEST(p2Sweep, TransformsAndAdvance)
{
    p2Sweep sweep = MakeSweep(p2Vec2(0, 0), p2Vec2(4, 0), 0.0f, 0.5f * p2_pi);
    sweep.localCenter.Set(1, 0);
    p2Transform xf;
    sweep.GetTransform(&xf, 1.0f);
    // The origin sits localCenter behind the centre, rotated a quarter turn.
    EXPECT_NEAR(xf.p.x, 4.0f, 1e-5f);
    EXPECT_NEAR(xf.p.y, -1.0f, 1e-5f);

    // Moves the start of the sweep to its halfway point: c0 from 0 to 2 and a0 from 0 to an eighth
    // turn.
    sweep.Advance(0.5f);
    EXPECT_NEAR(sweep.c0.x, 2.0f, 1e-6f);
    EXPECT_NEAR(sweep.a0, 0.25f * p2_pi, 1e-6f);
    EXPECT_EQ(sweep.alpha0, 0.5f);
    // Time 0 now means the advanced start, so the angle is the eighth turn and no longer 0.
    sweep.GetTransform(&xf, 0.0f);
    EXPECT_NEAR(xf.q.GetAngle(), 0.25f * p2_pi, 1e-6f);
}
}
