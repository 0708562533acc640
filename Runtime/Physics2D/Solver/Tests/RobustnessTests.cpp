// Shapes filled from stored collider data or from a diverged simulation can
// carry extreme or non-finite values. Every query must still terminate and
// stay inside its arrays (the sanitizer build checks the latter).

#include "Runtime/Physics2D/Solver/BroadPhase/BroadPhase.h"
#include "Runtime/Physics2D/Solver/Geometry/ChainShape.h"
#include "Runtime/Physics2D/Solver/Geometry/CircleShape.h"
#include "Runtime/Physics2D/Solver/Geometry/Distance.h"
#include "Runtime/Physics2D/Solver/Geometry/EdgeShape.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"
#include "Runtime/Physics2D/Solver/Geometry/TimeOfImpact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
// A random source that mixes ordinary numbers with extreme ones. All draws come from one generator
// with a fixed seed, so a run repeats on the same build, and adding or removing a draw changes
// every input after it.
class HostileValues
{
public:
    explicit HostileValues(uint32_t seed) : m_rng(seed) {}

    float Next()
    {
        static const float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(), 3.0e38f, -3.0e38f, 1.0e-30f, 0.0f,
                                         -0.0f};
        // One value in ten is special and the rest stay within 3 units of zero. Shapes therefore
        // often overlap and reach the deeper code paths, which a stream of nothing but NaN would
        // seldom do.
        int pick = std::uniform_int_distribution<int>(0, 9)(m_rng);
        if (pick == 0)
            return kSpecial[std::uniform_int_distribution<int>(0, 7)(m_rng)];
        return std::uniform_real_distribution<float>(-3.0f, 3.0f)(m_rng);
    }

    p2Vec2 NextVec() { return p2Vec2(Next(), Next()); }
    p2Transform NextTransform() { return p2Transform(NextVec(), p2Rot(Next())); }
    int Count(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }

private:
    std::mt19937 m_rng;
};

p2PolygonShape HostilePolygon(HostileValues& values)
{
    // The array size has to match the upper bound of the count drawn below. Counts run from 0,
    // which leaves Set nothing to build from, to 10, more than the eight points it reads.
    p2Vec2 points[10];
    int count = values.Count(0, 10);
    for (int i = 0; i < count; ++i)
        points[i] = values.NextVec();
    p2PolygonShape polygon;
    polygon.Set(points, count);
    return polygon;
}

TEST(p2SolverRobustness, HostileShapesAndTransformsTerminateWithinBounds)
{
    HostileValues values(1234);
    // Few results are checked, because no answer is right for NaN input. Getting through all
    // trials, with counts inside their limits, is what the test asks for.
    for (int trial = 0; trial < 3000; ++trial)
    {
        p2PolygonShape polygonA = HostilePolygon(values);
        p2PolygonShape polygonB = HostilePolygon(values);
        // Even useless points must leave a usable polygon: Set falls back to a box of four
        // vertices when no hull of at least three can be built.
        ASSERT_GE(polygonA.m_count, 3);
        ASSERT_LE(polygonA.m_count, p2_maxPolygonVertices);

        p2CircleShape circle;
        circle.m_p = values.NextVec();
        circle.m_radius = values.Next();
        p2EdgeShape edge;
        edge.Set(values.NextVec(), values.NextVec());
        edge.m_vertex0 = values.NextVec();
        edge.m_vertex3 = values.NextVec();
        // The flags are drawn apart from the ghost positions, so all four combinations of ghosts
        // occur, each possibly with non-finite coordinates.
        edge.m_hasVertex0 = values.Count(0, 1) == 1;
        edge.m_hasVertex3 = values.Count(0, 1) == 1;
        p2Transform xfA = values.NextTransform();
        p2Transform xfB = values.NextTransform();

        p2Manifold manifold;
        p2CollidePolygons(&manifold, &polygonA, xfA, &polygonB, xfB);
        // The count is checked before the manifold goes on to Initialize, and the same manifold is
        // then reused, so every collide function meets the leftovers of the one before.
        ASSERT_LE(manifold.pointCount, p2_maxManifoldPoints);
        p2WorldManifold world;
        world.Initialize(&manifold, xfA, polygonA.m_radius, xfB, polygonB.m_radius);
        p2CollidePolygonAndCircle(&manifold, &polygonA, xfA, &circle, xfB);
        ASSERT_LE(manifold.pointCount, 1);
        p2CollideEdgeAndPolygon(&manifold, &edge, xfA, &polygonB, xfB);
        ASSERT_LE(manifold.pointCount, p2_maxManifoldPoints);
        p2CollideEdgeAndCircle(&manifold, &edge, xfA, &circle, xfB);
        p2CollideCircles(&manifold, &circle, xfA, &circle, xfB);

        p2TestOverlap(&polygonA, 0, &edge, 0, xfA, xfB);

        p2RayCastInput ray;
        ray.p1 = values.NextVec();
        ray.p2 = values.NextVec();
        // The fraction limit can be negative, NaN or infinite too, so the ray casts cannot count
        // on a range of 0 to 1.
        ray.maxFraction = values.Next();
        p2RayCastOutput hit;
        polygonA.RayCast(&hit, ray, xfA, 0);
        circle.RayCast(&hit, ray, xfA, 0);
        edge.RayCast(&hit, ray, xfA, 0);

        p2TOIInput toi;
        // The proxies are built from the hostile shapes, so the iterative search must stop by its
        // own limits even when distances never converge.
        toi.proxyA.Set(&polygonA, 0);
        toi.proxyB.Set(&circle, 0);
        toi.sweepA.c0 = values.NextVec();
        toi.sweepA.c = values.NextVec();
        toi.sweepA.a0 = values.Next();
        toi.sweepA.a = values.Next();
        toi.sweepB.c0 = values.NextVec();
        toi.sweepB.c = values.NextVec();
        toi.tMax = 1.0f;
        p2TOIOutput toiOutput;
        p2TimeOfImpact(&toiOutput, &toi);
    }
}

// Provides the callbacks that the broad phase calls by name, without a base class. Pairs are
// dropped, and the ray result of -1 neither stops the ray nor shortens it, so the traversal goes
// as far as it can.
struct IgnoreAll
{
    bool QueryCallback(int32) { return true; }
    float RayCastCallback(const p2RayCastInput&, int32) { return -1.0f; }
    void AddPair(void*, void*) {}
};

TEST(p2SolverRobustness, BroadPhaseTakesNonFiniteBoxes)
{
    HostileValues values(99);
    p2BroadPhase broadPhase;
    std::vector<int32> ids;
    for (int i = 0; i < 200; ++i)
    {
        p2AABB box;
        box.lowerBound = values.NextVec();
        // The offset does not make every box valid: NaN and infinity pass through unchanged, and
        // at 3e38 the added 1 is lost to rounding, leaving a box without extent.
        box.upperBound = box.lowerBound + p2Vec2(1, 1);
        ids.push_back(broadPhase.CreateProxy(box, nullptr));
    }
    for (int round = 0; round < 20; ++round)
    {
        for (int32 id : ids)
        {
            p2AABB box;
            box.lowerBound = values.NextVec();
            box.upperBound = box.lowerBound + p2Vec2(0.5f, 0.5f);
            // The displacement is hostile as well, so a box enlarged along its predicted motion
            // can turn non-finite even when the box itself was ordinary.
            broadPhase.MoveProxy(id, box, values.NextVec());
        }
        IgnoreAll callback;
        broadPhase.UpdatePairs(&callback);
        p2RayCastInput ray;
        ray.p1 = values.NextVec();
        ray.p2 = values.NextVec();
        broadPhase.RayCast(&callback, ray);
    }
    EXPECT_EQ(broadPhase.GetProxyCount(), 200);
    // A binary tree with 200 leaves has 199 inner nodes, 399 in all. The same total after 4000
    // moves shows that taking leaves out and putting them back neither leaks nor loses nodes.
    EXPECT_EQ(broadPhase.GetTree().GetNodeCount(), 399);
}
}
