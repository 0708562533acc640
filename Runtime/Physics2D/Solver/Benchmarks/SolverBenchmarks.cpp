/*
 * Times two collision stages in isolation, without a world or bodies: the broad phase under
 * constant motion, and the narrow-phase distance query. Each benchmark builds its scene from a
 * fixed seed before the timed loop, so runs with the same standard library see the same input. The
 * broad-phase loop moves the proxies and then collects pairs through a counting callback, while
 * the distance loop runs prepared inputs with either a fresh or a kept simplex cache. Results
 * leave through the benchmark state's counters.
 */
#include "Runtime/Physics2D/Solver/BroadPhase/BroadPhase.h"
#include "Runtime/Physics2D/Solver/Geometry/Distance.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// Counts reported pairs; a contact manager would create contacts here.
struct PairCounter
{
    void AddPair(void*, void*) { ++count; }
    int64_t count = 0;
};

struct MovingProxy
{
    int32 id;
    p2Vec2 position;
    p2Vec2 velocity;
    float halfSize;
};

// 10^4 proxies in a square world, each moving with its own velocity and
// bouncing off the walls; one step = every proxy moved, then one pair update.
void BM_BroadPhaseMoveAndUpdatePairs(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    // The side grows with the square root of the count, so density stays fixed: 10,000 proxies
    // give a half-width of 150, a 300 by 300 world with 9 square units per proxy.
    const float worldHalf = std::sqrt(static_cast<float>(count)) * 1.5f;
    const float dt = 1.0f / 60.0f;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> position(-worldHalf, worldHalf);
    std::uniform_real_distribution<float> speed(-6.0f, 6.0f);
    std::uniform_real_distribution<float> size(0.2f, 0.6f);

    p2BroadPhase broadPhase;
    // Sized once and never resized, because each element's address is handed to the broad phase as
    // user data.
    std::vector<MovingProxy> proxies(count);
    for (MovingProxy& p : proxies)
    {
        p.position.Set(position(rng), position(rng));
        p.velocity.Set(speed(rng), speed(rng));
        p.halfSize = size(rng);
        p2AABB box;
        box.lowerBound = p.position - p2Vec2(p.halfSize, p.halfSize);
        box.upperBound = p.position + p2Vec2(p.halfSize, p.halfSize);
        p.id = broadPhase.CreateProxy(box, &p);
    }
    // The first update meets every proxy as new. Running it here keeps that burst out of the
    // timing and out of the pairs counter.
    PairCounter warmUp;
    broadPhase.UpdatePairs(&warmUp);

    PairCounter pairs;
    for (auto _ : state)
    {
        for (MovingProxy& p : proxies)
        {
            // Taken before the bounce below can flip the velocity, so MoveProxy receives the
            // displacement actually travelled.
            p2Vec2 displacement = dt * p.velocity;
            p.position += displacement;
            // The flip follows the move, so a proxy can stand about 0.1 (6 / 60) beyond the wall
            // until the next step brings it back.
            if (std::fabs(p.position.x) > worldHalf)
                p.velocity.x = -p.velocity.x;
            if (std::fabs(p.position.y) > worldHalf)
                p.velocity.y = -p.velocity.y;
            p2AABB box;
            box.lowerBound = p.position - p2Vec2(p.halfSize, p.halfSize);
            box.upperBound = p.position + p2Vec2(p.halfSize, p.halfSize);
            broadPhase.MoveProxy(p.id, box, displacement);
        }
        broadPhase.UpdatePairs(&pairs);
    }
    state.counters["pairs/step"] =
        benchmark::Counter(static_cast<double>(pairs.count) / static_cast<double>(state.iterations()));
    state.counters["steps/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["height"] = broadPhase.GetTreeHeight();
}
BENCHMARK(BM_BroadPhaseMoveAndUpdatePairs)->Arg(10000)->Unit(benchmark::kMillisecond);

// The points come in random order and some may fall inside the hull of the others, so a polygon
// can end up with fewer than eight vertices.
p2PolygonShape RandomPolygon(std::mt19937& rng)
{
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    p2Vec2 points[8];
    for (p2Vec2& p : points)
        p.Set(coordinate(rng), coordinate(rng));
    p2PolygonShape polygon;
    polygon.Set(points, 8);
    return polygon;
}

// Cold-started distance queries between random convex polygons at random
// placements (arg 0), or the same queries warm-started from each pair's cache
// (arg 1).
void BM_DistanceQueries(benchmark::State& state)
{
    const bool warm = state.range(0) != 0;
    const int pairCount = 1024;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> position(-3.0f, 3.0f);
    std::uniform_real_distribution<float> angle(-3.0f, 3.0f);

    // All shapes are pushed before the loop below takes their addresses, since a later push_back
    // could reallocate and move them.
    std::vector<p2PolygonShape> shapes;
    for (int i = 0; i < 2 * pairCount; ++i)
        shapes.push_back(RandomPolygon(rng));
    std::vector<p2DistanceInput> inputs(pairCount);
    // These outlive the iterations: with arg 1, the first pass fills them and later passes start
    // from the result of the same query.
    std::vector<p2SimplexCache> caches(pairCount);
    for (int i = 0; i < pairCount; ++i)
    {
        inputs[i].proxyA.Set(&shapes[2 * i], 0);
        inputs[i].proxyB.Set(&shapes[2 * i + 1], 0);
        inputs[i].transformA = p2Transform(p2Vec2(position(rng), position(rng)), p2Rot(angle(rng)));
        inputs[i].transformB = p2Transform(p2Vec2(position(rng), position(rng)), p2Rot(angle(rng)));
        inputs[i].useRadii = true;
    }

    int64_t queries = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < pairCount; ++i)
        {
            p2SimplexCache coldCache;
            p2DistanceOutput output;
            p2Distance(&output, warm ? &caches[i] : &coldCache, &inputs[i]);
            // Makes the result count as used, so that the compiler cannot drop the query.
            benchmark::DoNotOptimize(output.distance);
        }
        // One iteration is 1,024 queries, so the rate has to be built from this sum and not from
        // the iteration count.
        queries += pairCount;
    }
    state.counters["queries/s"] = benchmark::Counter(static_cast<double>(queries), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DistanceQueries)->Arg(0)->Arg(1);
}

BENCHMARK_MAIN();
