/*
 * Checks the shapes one at a time: how polygons are built from raw points, then point tests, ray
 * casts, bounding boxes, mass, chain children and cloning. Expected values are worked out by hand,
 * mostly from tables of named cases run through shared helpers, and the name appears in the
 * failure message. The skin of 0.01 on polygons and edges matters throughout: it widens their
 * bounding boxes, but point tests, ray casts and mass leave it out. Chains differ in that they
 * hand out edges by child index and own a separate vertex array.
 */
#include "Runtime/Physics2D/Solver/Core/BlockAllocator.h"
#include "Runtime/Physics2D/Solver/Geometry/ChainShape.h"
#include "Runtime/Physics2D/Solver/Geometry/CircleShape.h"
#include "Runtime/Physics2D/Solver/Geometry/EdgeShape.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
void ExpectVec(const p2Vec2& actual, float x, float y, const char* name, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, x, tolerance) << name;
    EXPECT_NEAR(actual.y, y, tolerance) << name;
}

// Vertex 0 is the lower left corner, whereas a hull built by Set starts at the lower right one.
// The order therefore tells the fallback box from a hull that happens to be the same square.
void ExpectDefaultBox(const p2PolygonShape& polygon, const char* name)
{
    // A failed ASSERT leaves only this helper, which is enough to keep the vertex checks below
    // from reading entries that are not in use.
    ASSERT_EQ(polygon.m_count, 4) << name;
    ExpectVec(polygon.m_vertices[0], -1.0f, -1.0f, name);
    ExpectVec(polygon.m_vertices[1], 1.0f, -1.0f, name);
    ExpectVec(polygon.m_vertices[2], 1.0f, 1.0f, name);
    ExpectVec(polygon.m_vertices[3], -1.0f, 1.0f, name);
    ExpectVec(polygon.m_centroid, 0.0f, 0.0f, name);
}

struct DegeneratePolygonCase
{
    const char* name;
    std::vector<p2Vec2> points;
};

TEST(p2PolygonShape, DegenerateInputBecomesTheTwoByTwoBox)
{
    // Each case leaves fewer than three usable hull points. In the second, (3, 0) and (3.03, 0.02)
    // are 0.036 apart and merge, leaving two; the collinear points survive welding but span no
    // area.
    const DegeneratePolygonCase cases[] = {
        {"two points", {{0, 0}, {5, 0}}},
        {"three points, two within 0.05", {{0, 0}, {3, 0}, {3.03f, 0.02f}}},
        {"all welded", {{1, 1}, {1.01f, 1}, {1, 1.01f}, {1.02f, 1.02f}}},
        {"collinear", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        {"zero points", {}},
        {"non-finite points", {{NAN, 0}, {1, NAN}, {2, 2}, {INFINITY, 1}}},
    };
    for (const DegeneratePolygonCase& c : cases)
    {
        p2PolygonShape polygon;
        polygon.Set(c.points.data(), static_cast<int32>(c.points.size()));
        ExpectDefaultBox(polygon, c.name);
    }
}

TEST(p2PolygonShape, PointsJustOutsideTheWeldDistanceSurvive)
{
    p2PolygonShape polygon;
    // The closest pair is 0.06 apart, just over the weld distance of 0.05, so all three points
    // remain and form a tiny triangle.
    const p2Vec2 points[] = {{0, 0}, {0.06f, 0}, {0, 0.06f}};
    polygon.Set(points, 3);
    EXPECT_EQ(polygon.m_count, 3);
}

TEST(p2PolygonShape, SquareWithMidEdgePointStartsAtRightMostLowestAndRunsCounterClockwise)
{
    // Given clockwise, with an extra point in the middle of the right side.
    const p2Vec2 points[] = {{-1, 1}, {1, 1}, {1, 0}, {1, -1}, {-1, -1}};
    p2PolygonShape polygon;
    polygon.Set(points, 5);
    // Three points share the largest x, and the lowest of them, (1, -1), becomes the start. (1, 0)
    // lies on the line between two others and is dropped.
    ASSERT_EQ(polygon.m_count, 4);
    ExpectVec(polygon.m_vertices[0], 1, -1, "start");
    ExpectVec(polygon.m_vertices[1], 1, 1, "second");
    ExpectVec(polygon.m_vertices[2], -1, 1, "third");
    ExpectVec(polygon.m_vertices[3], -1, -1, "fourth");
    // Normal i belongs to the edge from vertex i to the next one, so normal 0 faces right, for the
    // edge from (1, -1) to (1, 1).
    ExpectVec(polygon.m_normals[0], 1, 0, "normal 0");
    ExpectVec(polygon.m_normals[1], 0, 1, "normal 1");
    ExpectVec(polygon.m_normals[2], -1, 0, "normal 2");
    ExpectVec(polygon.m_normals[3], 0, -1, "normal 3");
}

TEST(p2PolygonShape, OnlyTheFirstEightPointsAreUsed)
{
    // Eight points on a small octagon, then two far away points that would
    // change the hull if they were read.
    std::vector<p2Vec2> points;
    // Neighbours on the unit circle are about 0.77 apart, far beyond the weld distance, so all
    // eight count as separate points.
    for (int i = 0; i < 8; ++i)
    {
        float angle = 2.0f * p2_pi * i / 8.0f;
        points.push_back(p2Vec2(std::cos(angle), std::sin(angle)));
    }
    points.push_back(p2Vec2(10, 10));
    points.push_back(p2Vec2(-10, -10));
    p2PolygonShape polygon;
    polygon.Set(points.data(), 10);
    EXPECT_EQ(polygon.m_count, 8);
    for (int32 i = 0; i < polygon.m_count; ++i)
        EXPECT_LE(polygon.m_vertices[i].Length(), 1.0001f);
}

TEST(p2PolygonShape, CentroidOfAnOffsetTriangle)
{
    const p2Vec2 points[] = {{2, 2}, {5, 2}, {2, 5}};
    p2PolygonShape polygon;
    polygon.Set(points, 3);
    // A triangle's centroid is the mean of its corners, (2 + 5 + 2) / 3 = 3 on both axes. Keeping
    // the triangle off the origin exposes an area weighting that forgets its reference point.
    ExpectVec(polygon.m_centroid, 3, 3, "centroid");
}

struct PointTestCase
{
    const char* name;
    p2Vec2 point;
    bool inside;
};

TEST(p2Shape, PointTestsRespectTheTransform)
{
    // A quarter turn takes a local (x, y) to (10 - y, x) in the world.
    p2Transform xf(p2Vec2(10, 0), p2Rot(0.5f * p2_pi));
    p2PolygonShape box;
    box.SetAsBox(2.0f, 1.0f);  // rotated: 1 wide in x, 2 tall in y
    p2CircleShape circle;
    circle.m_p.Set(1, 0);  // at (10, 1) in the world
    circle.m_radius = 0.5f;
    p2EdgeShape edge;
    edge.Set(p2Vec2(-1, 0), p2Vec2(1, 0));

    // The box covers x from 9 to 11 and y from -2 to 2. A point exactly on the face is inside, but
    // 11.005 is not, although it is within the skin of 0.01.
    const PointTestCase boxCases[] = {
        {"centre", {10, 0}, true},
        {"inside along rotated long axis", {10, 1.9f}, true},
        {"outside along world x", {11.5f, 0}, false},
        {"on the face", {11, 0}, true},
        {"within the skin only", {11.005f, 0}, false},
    };
    for (const PointTestCase& c : boxCases)
        EXPECT_EQ(box.TestPoint(xf, c.point), c.inside) << c.name;

    const PointTestCase circleCases[] = {
        {"centre", {10, 1}, true},
        {"on the rim", {10.5f, 1}, true},
        {"outside", {10.6f, 1}, false},
    };
    for (const PointTestCase& c : circleCases)
        EXPECT_EQ(circle.TestPoint(xf, c.point), c.inside) << c.name;

    // The point is the middle of the edge, yet an edge encloses no area and so contains nothing.
    EXPECT_FALSE(edge.TestPoint(xf, p2Vec2(10, 0)));
}

// Fraction and normal are compared only for expected hits; the miss cases leave them zero or
// empty.
struct RayCase
{
    const char* name;
    p2Vec2 p1, p2;
    float maxFraction;
    bool hit;
    float fraction;
    p2Vec2 normal;
};

void RunRayCases(const p2Shape& shape, const p2Transform& xf, const std::vector<RayCase>& cases)
{
    for (const RayCase& c : cases)
    {
        p2RayCastInput input;
        input.p1 = c.p1;
        input.p2 = c.p2;
        input.maxFraction = c.maxFraction;
        p2RayCastOutput output;
        // No ray cast can return a negative fraction, so -7 reveals a write to the output. A miss
        // must leave it untouched.
        output.fraction = -7.0f;
        bool hit = shape.RayCast(&output, input, xf, 0);
        EXPECT_EQ(hit, c.hit) << c.name;
        // The values are compared only if both sides agree on a hit; a disagreement has already
        // been reported above.
        if (hit && c.hit)
        {
            EXPECT_NEAR(output.fraction, c.fraction, 1e-5f) << c.name;
            ExpectVec(output.normal, c.normal.x, c.normal.y, c.name);
        }
        if (!hit)
        {
            EXPECT_EQ(output.fraction, -7.0f) << c.name << ": output written on a miss";
        }
    }
}

TEST(p2CircleShape, RayCasts)
{
    p2CircleShape circle;
    circle.m_radius = 1.0f;
    p2Transform xf(p2Vec2(5, 0), p2Rot(0.0f));
    // The circle spans x from 4 to 6, so a ray of length 10 from the origin enters at 4 / 10 =
    // 0.4. A limit of 0.3 ends it at x = 3. A ray that starts inside reports no hit, and one of
    // zero length has no direction to test.
    RunRayCases(circle, xf,
                {
                    {"head on", {0, 0}, {10, 0}, 1, true, 0.4f, {-1, 0}},
                    {"from the far side", {10, 0}, {0, 0}, 1, true, 0.4f, {1, 0}},
                    {"starts inside", {5, 0}, {10, 0}, 1, false, 0, {}},
                    {"too short", {0, 0}, {10, 0}, 0.3f, false, 0, {}},
                    {"passes by", {0, 2}, {10, 2}, 1, false, 0, {}},
                    {"zero length", {0, 0}, {0, 0}, 1, false, 0, {}},
                });
}

TEST(p2PolygonShape, RayCasts)
{
    p2PolygonShape box;
    box.SetAsBox(1.0f, 1.0f);
    p2Transform xf(p2Vec2(5, 0), p2Rot(0.0f));
    // The ray at y = 1.001 runs within the skin but above the face at y = 1 and misses, so only
    // the core polygon counts. A limit of 0.35 ends the ray at x = 3.5, short of the face at 4.
    RunRayCases(box, xf,
                {
                    {"head on", {0, 0}, {10, 0}, 1, true, 0.4f, {-1, 0}},
                    {"from above", {5, 5}, {5, -5}, 1, true, 0.4f, {0, 1}},
                    {"starts inside", {5, 0}, {10, 0}, 1, false, 0, {}},
                    {"parallel to a face, just outside", {0, 1.001f}, {10, 1.001f}, 1, false, 0, {}},
                    {"short of the box", {0, 0}, {10, 0}, 0.35f, false, 0, {}},
                    {"misses", {0, 3}, {10, 3}, 1, false, 0, {}},
                });

    // The normal is rotated with the body.
    p2Transform rotated(p2Vec2(5, 0), p2Rot(0.25f * p2_pi));
    p2RayCastInput input;
    input.p1.Set(0, 0);
    input.p2.Set(10, 0);
    p2RayCastOutput output;
    ASSERT_TRUE(box.RayCast(&output, input, rotated, 0));
    // Turned by 45 degrees, the box points a corner at the ray, at x = 5 - sqrt(2) = 3.586. Either
    // face beside the corner may be reported, so only the normal's length and its sign in x are
    // checked.
    EXPECT_NEAR(output.fraction, (5.0f - std::sqrt(2.0f)) / 10.0f, 1e-5f);
    EXPECT_LT(output.normal.x, 0.0f);
    EXPECT_NEAR(output.normal.Length(), 1.0f, 1e-5f);
}

TEST(p2EdgeShape, RayCastsHitBothSidesWithTheNormalTowardsTheStart)
{
    p2EdgeShape edge;
    edge.Set(p2Vec2(-1, 0), p2Vec2(1, 0));
    p2Transform xf(p2Vec2(0, 2), p2Rot(0.0f));
    // The edge lies at y = 2, half way along a ray from 0 to 4. A limit of 0.4 ends that ray at
    // 1.6, and the ray that stops at 1.995 is within the skin but still misses. The parallel ray
    // runs along the edge itself and counts as a miss.
    RunRayCases(edge, xf,
                {
                    {"from below", {0, 0}, {0, 4}, 1, true, 0.5f, {0, -1}},
                    {"from above", {0, 4}, {0, 0}, 1, true, 0.5f, {0, 1}},
                    {"past the end", {1.5f, 0}, {1.5f, 4}, 1, false, 0, {}},
                    {"parallel", {-2, 2}, {2, 2}, 1, false, 0, {}},
                    {"too short", {0, 0}, {0, 4}, 0.4f, false, 0, {}},
                    {"skin ignored", {0, 0}, {0, 1.995f}, 1, false, 0, {}},
                });

    // A reversed edge still reports the normal facing the start.
    p2EdgeShape reversed;
    // Swapping the end points turns the edge's own perpendicular round, so the normal has to be
    // chosen by the side the ray starts on.
    reversed.Set(p2Vec2(1, 0), p2Vec2(-1, 0));
    RunRayCases(reversed, xf, {{"reversed, from below", {0, 0}, {0, 4}, 1, true, 0.5f, {0, -1}}});
}

TEST(p2Shape, BoundingBoxes)
{
    p2Transform xf(p2Vec2(1, 2), p2Rot(0.0f));
    p2CircleShape circle;
    circle.m_p.Set(1, 0);
    circle.m_radius = 0.5f;
    p2AABB box;
    circle.ComputeAABB(&box, xf, 0);
    // The centre lands on (2, 2), and the box extends by the radius of 0.5 with no skin added.
    ExpectVec(box.lowerBound, 1.5f, 1.5f, "circle lower");
    ExpectVec(box.upperBound, 2.5f, 2.5f, "circle upper");

    p2PolygonShape polygon;
    polygon.SetAsBox(1, 1);
    polygon.ComputeAABB(&box, xf, 0);
    // The polygon spans (0, 1) to (2, 3) in the world, and the skin of 0.01 is added on every
    // side.
    ExpectVec(box.lowerBound, -0.01f, 0.99f, "polygon lower");
    ExpectVec(box.upperBound, 2.01f, 3.01f, "polygon upper");

    p2EdgeShape edge;
    edge.Set(p2Vec2(0, 0), p2Vec2(2, -1));
    edge.ComputeAABB(&box, xf, 0);
    // The end points become (1, 2) and (3, 1), so the lower bound takes its x from one and its y
    // from the other.
    ExpectVec(box.lowerBound, 0.99f, 0.99f, "edge lower");
    ExpectVec(box.upperBound, 3.01f, 2.01f, "edge upper");

    const p2Vec2 vs[] = {{0, 0}, {2, 0}, {2, 3}};
    p2ChainShape chain;
    chain.CreateChain(vs, 3);
    chain.ComputeAABB(&box, xf, 1);
    // Child 1 runs from (2, 0) to (2, 3). It is vertical, and without a skin its box has no width
    // at all.
    ExpectVec(box.lowerBound, 3, 2, "chain child lower, no skin");
    ExpectVec(box.upperBound, 3, 5, "chain child upper, no skin");
}

TEST(p2Shape, MassOfACircleAboutTheBodyOrigin)
{
    p2CircleShape circle;
    circle.m_p.Set(1, 0);
    circle.m_radius = 1.0f;
    p2MassData mass;
    circle.ComputeMass(&mass, 1.0f);
    EXPECT_NEAR(mass.mass, p2_pi, 1e-5f);
    // The inertia is m * (r * r / 2 + |c| * |c|) = pi * (0.5 + 1), taken about the body origin
    // rather than the circle's centre.
    EXPECT_NEAR(mass.I, 1.5f * p2_pi, 1e-5f);
    ExpectVec(mass.center, 1, 0, "centre");
}

TEST(p2Shape, MassOfPolygons)
{
    // A 2 x 4 box offset to (3, 1): I about its centre m (w² + h²) / 12,
    // moved to the origin by m |c|².
    const p2Vec2 points[] = {{2, -1}, {4, -1}, {4, 3}, {2, 3}};
    p2PolygonShape box;
    box.Set(points, 4);
    p2MassData mass;
    box.ComputeMass(&mass, 2.0f);
    // The area of 8 times the density of 2 gives 16. Counting the skin would give about 16.24.
    EXPECT_NEAR(mass.mass, 16.0f, 1e-4f);
    ExpectVec(mass.center, 3, 1, "box centre", 1e-5f);
    // The terms are 26.67 about the box's own centre and 160 for the shift, since |c| squared is 9
    // + 1 = 10.
    float expectedI = 16.0f * (4.0f + 16.0f) / 12.0f + 16.0f * 10.0f;
    EXPECT_NEAR(mass.I, expectedI, 1e-3f);

    // A right triangle: area 0.5, centroid (1/3, 1/3).
    const p2Vec2 tri[] = {{0, 0}, {1, 0}, {0, 1}};
    p2PolygonShape triangle;
    triangle.Set(tri, 3);
    triangle.ComputeMass(&mass, 1.0f);
    EXPECT_NEAR(mass.mass, 0.5f, 1e-6f);
    ExpectVec(mass.center, 1.0f / 3.0f, 1.0f / 3.0f, "triangle centre");
    EXPECT_NEAR(mass.I, 1.0f / 6.0f, 1e-6f);  // polar moment about the right-angle corner

    p2EdgeShape edge;
    edge.Set(p2Vec2(0, 0), p2Vec2(2, 2));
    edge.ComputeMass(&mass, 5.0f);
    // An edge has no area, so a density of 5 still gives no mass; only the centre is meaningful.
    EXPECT_EQ(mass.mass, 0.0f);
    EXPECT_EQ(mass.I, 0.0f);
    ExpectVec(mass.center, 1, 1, "edge midpoint");
}

TEST(p2ChainShape, ChildEdgesTakeTheirGhostVerticesFromNeighboursOrTheEnds)
{
    const p2Vec2 vs[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}};
    p2ChainShape chain;
    chain.CreateChain(vs, 4);
    EXPECT_EQ(chain.GetChildCount(), 3);
    EXPECT_FALSE(chain.m_hasPrevVertex);
    // The end children have a neighbour on one side only, so their outer ghosts come from these
    // two calls.
    chain.SetPrevVertex(p2Vec2(-1, -1));
    chain.SetNextVertex(p2Vec2(4, 4));

    p2EdgeShape edge;
    chain.GetChildEdge(&edge, 0);
    EXPECT_TRUE(edge.m_hasVertex0);
    ExpectVec(edge.m_vertex0, -1, -1, "child 0 ghost 0 from prev vertex");
    ExpectVec(edge.m_vertex3, 2, 0, "child 0 ghost 3");
    EXPECT_TRUE(edge.m_hasVertex3);
    EXPECT_EQ(edge.m_radius, p2_polygonRadius);

    chain.GetChildEdge(&edge, 2);
    ExpectVec(edge.m_vertex0, 1, 0, "child 2 ghost 0");
    ExpectVec(edge.m_vertex1, 2, 0, "child 2 vertex 1");
    ExpectVec(edge.m_vertex2, 3, 1, "child 2 vertex 2");
    ExpectVec(edge.m_vertex3, 4, 4, "child 2 ghost 3 from next vertex");
    EXPECT_TRUE(edge.m_hasVertex3);

    // Without ghost ends the end children say so.
    p2ChainShape open;
    open.CreateChain(vs, 4);
    // The edge is reused and still has both ghost flags set from the calls above, so GetChildEdge
    // has to clear a flag for a missing neighbour, not just skip it.
    open.GetChildEdge(&edge, 0);
    EXPECT_FALSE(edge.m_hasVertex0);
    open.GetChildEdge(&edge, 2);
    EXPECT_FALSE(edge.m_hasVertex3);
}

TEST(p2Shape, ClonesLiveInTheBlockAllocatorAndChainsOwnTheirVertices)
{
    // Declared first, the allocator is destroyed last, after the shapes in this test.
    p2BlockAllocator allocator;
    const p2Vec2 vs[] = {{0, 0}, {1, 0}, {2, 1}};
    p2ChainShape chain;
    chain.CreateChain(vs, 3);
    chain.SetNextVertex(p2Vec2(3, 3));

    p2Shape* clone = chain.Clone(&allocator);
    ASSERT_EQ(clone->GetType(), p2Shape::e_chain);
    p2ChainShape* chainClone = static_cast<p2ChainShape*>(clone);
    // Both chains free their own array when destroyed, so a shared pointer would be freed twice.
    EXPECT_NE(chainClone->m_vertices, chain.m_vertices);
    EXPECT_EQ(chainClone->m_count, 3);
    EXPECT_TRUE(chainClone->m_hasNextVertex);
    ExpectVec(chainClone->m_vertices[2], 2, 1, "copied vertex");

    // A fixture destroys its shape in place, then returns the block.
    // The sanitizer build reports the vertex array if this leaks it.
    clone->~p2Shape();
    // The destructor must run first, because the block no longer belongs to the shape once it is
    // returned. The size passed is that of the concrete type, not of p2Shape, to match the block
    // that Clone took.
    allocator.Free(clone, sizeof(p2ChainShape));

    p2PolygonShape box;
    box.SetAsBox(2, 3);
    p2Shape* boxClone = box.Clone(&allocator);
    EXPECT_EQ(static_cast<p2PolygonShape*>(boxClone)->m_count, 4);
    EXPECT_EQ(boxClone->m_radius, p2_polygonRadius);
    boxClone->~p2Shape();
    allocator.Free(boxClone, sizeof(p2PolygonShape));
}
}
