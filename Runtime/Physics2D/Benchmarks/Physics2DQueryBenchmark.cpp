// RaycastAll over 10,000 box colliders against a brute-force cast of every fixture in the same
// run (the broad phase's gain), the convex decomposition of a 200-point outline against its
// tessellation alone (what merging and filtering add), and the decomposition of paths of random
// points, whose edges cross each other about 0.12 n^2 times (how its time grows with crossings),
// and overlaps that find thousands of colliders.

#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics2D/Benchmarks/Physics2DBenchmarkSupport.h"
#include "Runtime/Physics2D/Colliders2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DQueries.h"
#include "Runtime/Physics2D/PolygonDecomposition2D.h"
#include "Runtime/Physics2D/Solver/Body/Body.h"
#include "Runtime/Physics2D/Solver/Body/Fixture.h"
#include "Runtime/Textures/Sprites/Tessellator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// Casts the same 64 rays through the manager and then against each collider's fixture in turn,
// timing the two halves of an iteration separately. Building and destroying the 10,000 boxes stays
// outside both sums.
void BM_RaycastAll10000CollidersAgainstBruteForce(benchmark::State& state)
{
    StartEngine();
    std::vector<Morvo::GameObject*> objects;
    std::vector<Collider2D*> colliders;
    for (int i = 0; i < 10000; ++i)
    {
        Morvo::GameObject* object = Morvo::GameObject::CreateWithComponents("Box", "Transform", nullptr);
        // A grid of 100 columns and 100 rows with centres 2 apart: box 257 lands at (114, 4) and
        // the last one at (198, 198).
        static_cast<Transform*>(object->GetTransformComponent())
            ->SetPosition(Vector3f(float(i % 100) * 2.0f, float(i / 100) * 2.0f, 0.0f));
        Morvo::AddComponentByName(*object, "BoxCollider2D", nullptr);
        objects.push_back(object);
        colliders.push_back(static_cast<Collider2D*>(object->FindComponentDerivedFrom(ClassID::Collider2D)));
    }
    // The fixed seed gives every run the same rays, so timings from separate runs can be compared.
    std::mt19937 random(10000);
    // 198 is the centre of the last row and column, so each ray starts within the grid, though its
    // end may lie up to 20 units outside.
    std::uniform_real_distribution<float> place(0.0f, 198.0f), turn(0.0f, 6.2831855f);
    struct Ray
    {
        Vector2f start, end;
    };
    std::vector<Ray> rays(64);
    for (Ray& ray : rays)
    {
        const float angle = turn(random);
        ray.start = Vector2f(place(random), place(random));
        ray.end = ray.start + Vector2f(std::cos(angle), std::sin(angle)) * 20.0f;
    }
    Physics2DManager* manager = Physics2DManager::Get();
    dynamic_array<RaycastHit2D> hits(kMemDynamicArray);
    double query = 0.0, brute = 0.0;
    std::size_t found = 0, bruteFound = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        for (const Ray& ray : rays)
            found += std::size_t(manager->LinecastAll(ray.start, ray.end, ~0u, -INFINITY, INFINITY, hits));
        query += Seconds(std::chrono::steady_clock::now() - start);

        start = std::chrono::steady_clock::now();
        for (const Ray& ray : rays)
        {
            p2RayCastInput input;
            input.p1 = p2Vec2(ray.start.x, ray.start.y);
            input.p2 = p2Vec2(ray.end.x, ray.end.y);
            for (Collider2D* collider : colliders)
            {
                const p2Fixture* fixture = collider->GetFixture(0);
                p2RayCastOutput output;
                // TestPoint runs only when RayCast reports no hit and counts a fixture that
                // contains the ray's start. The result is a bool, so a fixture adds at most one
                // per ray.
                bruteFound += fixture->GetShape()->RayCast(&output, input, fixture->GetBody()->GetTransform(), 0) ||
                              fixture->TestPoint(input.p1);
            }
        }
        brute += Seconds(std::chrono::steady_clock::now() - start);
    }
    // Using both totals keeps the compiler from dropping the casts; they are not compared with
    // each other.
    benchmark::DoNotOptimize(found + bruteFound);
    // With 20 iterations of 64 rays this is 1,280, the same for both halves. The speed ratio is
    // therefore just brute time over query time: 50 ms against 2 ms gives 25.
    const double queries = double(state.iterations()) * double(rays.size());
    state.counters["queries_per_second"] = query > 0.0 ? queries / query : 0.0;
    state.counters["brute_force_per_second"] = brute > 0.0 ? queries / brute : 0.0;
    state.counters["ratio_query_to_brute_force_speed"] = query > 0.0 ? brute / query : 0.0;
    DestroyAll(objects);
}
// The iteration count is fixed because the brute-force half alone makes 640,000 fixture tests per
// iteration.
BENCHMARK(BM_RaycastAll10000CollidersAgainstBruteForce)->Unit(benchmark::kMillisecond)->Iterations(20);

// Overlap queries that find every one of n box colliders (an area over the whole grid, a circle
// around it, a point on a pile of them): each found collider is kept once, so the time grows with
// n only as the broad phase and the exact tests do.
void BM_OverlapsFindingEveryCollider(benchmark::State& state)
{
    StartEngine();
    const int count = int(state.range(0));
    // The smallest square grid that holds all the boxes: 1,000 gives a side of 32, with the last
    // row only partly filled.
    const int side = int(std::ceil(std::sqrt(double(count))));
    std::vector<Morvo::GameObject*> objects;
    for (int i = 0; i < count; ++i)
    {
        Morvo::GameObject* object = Morvo::GameObject::CreateWithComponents("Box", "Transform", nullptr);
        static_cast<Transform*>(object->GetTransformComponent())
            ->SetPosition(Vector3f(float(i % side) * 2.0f, float(i / side) * 2.0f, 0.0f));
        Morvo::AddComponentByName(*object, "BoxCollider2D", nullptr);
        objects.push_back(object);
    }
    // A second set of the same size, stacked on one spot far outside the grid. The area and the
    // circle cannot reach it, and the point query finds nothing else.
    for (int i = 0; i < count; ++i)
    {
        Morvo::GameObject* object = Morvo::GameObject::CreateWithComponents("Pile", "Transform", nullptr);
        static_cast<Transform*>(object->GetTransformComponent())->SetPosition(Vector3f(-1000.0f, -1000.0f, 0.0f));
        Morvo::AddComponentByName(*object, "BoxCollider2D", nullptr);
        objects.push_back(object);
    }
    Physics2DManager* manager = Physics2DManager::Get();
    dynamic_array<Collider2D*> colliders(kMemDynamicArray);
    // For 1,000 boxes this is 64, past the last centres at 62. The circle below uses it as radius
    // around (32, 32), while the grid's corner centres are only about 45 away, so the whole grid
    // fits inside.
    const float extent = float(side) * 2.0f;
    std::size_t found = 0;
    for (auto _ : state)
    {
        found += std::size_t(manager->OverlapAreaAll(Vector2f(-1.0f, -1.0f), Vector2f(extent, extent), ~0u, -INFINITY,
                                                     INFINITY, colliders));
        found += std::size_t(manager->OverlapCircleAll(Vector2f(extent * 0.5f, extent * 0.5f), extent, ~0u, -INFINITY,
                                                       INFINITY, colliders));
        found += std::size_t(manager->OverlapPointAll(Vector2f(-1000.0f, -1000.0f), ~0u, -INFINITY, INFINITY, colliders));
    }
    // Each of the three queries must return exactly count colliders, so 1,000 boxes give 3,000 per
    // iteration. A surplus fails as well as a shortfall, and the objects are still destroyed
    // afterwards.
    if (found != std::size_t(state.iterations()) * std::size_t(count) * 3u)
        state.SkipWithError("an overlap missed colliders");
    DestroyAll(objects);
}
// No iteration count is set, so the library chooses one and may call the function several times
// per size; each call builds and destroys its own scene.
BENCHMARK(BM_OverlapsFindingEveryCollider)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

// Even points lie at radius 10 and odd ones between 5 and 9, for example about 7.59 at k = 1 and
// 5.04 at k = 15. The angle only grows, so the outline winds once round the origin without
// crossing itself.
std::vector<Vector2f> StarOutline(int points)
{
    std::vector<Vector2f> outline;
    for (int k = 0; k < points; ++k)
    {
        const float angle = float(k) * 6.2831855f / float(points);
        const float radius = (k % 2) == 0 ? 10.0f : 7.0f + 2.0f * std::sin(float(k) * 0.3f);
        outline.push_back(Vector2f(std::cos(angle) * radius, std::sin(angle) * radius));
    }
    return outline;
}

// Both halves work on the same contour and construct their result objects anew inside the timed
// span, so setup counts equally. The pieces total mixes both outputs and serves only to keep the
// work alive.
void BM_Decompose200PointOutlineAgainstTessellation(benchmark::State& state)
{
    const std::vector<std::vector<Vector2f>> contours = {StarOutline(200)};
    double decomposition = 0.0, tessellation = 0.0;
    std::size_t pieces = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        PolygonDecomposition2D out;
        DecomposeContours2D(contours, out);
        pieces += out.pieces.size();
        decomposition += Seconds(std::chrono::steady_clock::now() - start);

        start = std::chrono::steady_clock::now();
        Tessellator tessellator;
        tessellator.AddContour(contours[0].data(), sizeof(Vector2f), int(contours[0].size()));
        tessellator.Tessellate(kTessWindingOdd);
        pieces += std::size_t(tessellator.GetElementCount());
        tessellation += Seconds(std::chrono::steady_clock::now() - start);
    }
    benchmark::DoNotOptimize(pieces);
    const double runs = double(state.iterations());
    // Summed seconds divided by the runs and scaled to microseconds per run.
    state.counters["decomposition_us"] = decomposition / runs * 1e6;
    state.counters["tessellation_us"] = tessellation / runs * 1e6;
    state.counters["ratio_decomposition_to_tessellation"] = tessellation > 0.0 ? decomposition / tessellation : 0.0;
}
BENCHMARK(BM_Decompose200PointOutlineAgainstTessellation)->Unit(benchmark::kMicrosecond);

// Proper crossings between the path's edges (neighbouring edges excluded).
long CountCrossings(const std::vector<Vector2f>& path)
{
    const std::size_t n = path.size();
    // Twice the signed area of triangle abc, positive when c lies left of the line from a to b:
    // (0,0), (2,0), (1,1) gives 2. Doubles keep rounding from flipping the sign of thin triangles
    // as easily as floats would.
    auto side = [](const Vector2f& a, const Vector2f& b, const Vector2f& c) {
        return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
    };
    long crossings = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const Vector2f& a = path[i];
        const Vector2f& b = path[(i + 1) % n];
        // Starting at i + 2 skips the edge that shares point i + 1 and visits each pair once.
        for (std::size_t j = i + 2; j < n; ++j)
        {
            // The closing edge runs from the last point back to point 0, so it is a neighbour of
            // edge 0 too.
            if (i == 0 && j == n - 1)
                continue;
            const Vector2f& c = path[j];
            const Vector2f& d = path[(j + 1) % n];
            // Two edges cross when each has its endpoints on opposite sides of the other. For
            // (0,0)-(2,2) and (0,2)-(2,0) the sides are 4 and -4, then -4 and 4, which adds one.
            crossings += (side(a, b, c) > 0.0) != (side(a, b, d) > 0.0) && (side(c, d, a) > 0.0) != (side(c, d, b) > 0.0);
        }
    }
    return crossings;
}

void BM_DecomposeRandomSelfCrossingPath(benchmark::State& state)
{
    // The seed does not depend on the size, so a shorter path is the beginning of a longer one.
    std::mt19937 random(3000);
    std::uniform_real_distribution<float> place(-100.0f, 100.0f);
    std::vector<Vector2f> path(std::size_t(state.range(0)));
    for (Vector2f& point : path)
        point = Vector2f(place(random), place(random));
    const std::vector<std::vector<Vector2f>> contours = {path};
    std::size_t pieces = 0;
    for (auto _ : state)
    {
        PolygonDecomposition2D out;
        DecomposeContours2D(contours, out);
        // Assigned rather than summed, since every iteration decomposes the same path and the
        // counter reports one run.
        pieces = out.pieces.size();
    }
    // The count compares all pairs of edges, so it is taken once, after the timed loop.
    const long crossings = CountCrossings(path);
    state.counters["crossings"] = double(crossings);
    state.counters["pieces"] = double(pieces);
    // The flags multiply the crossings by the iterations, divide by the measured time and invert
    // the result. With 100 crossings and 10 iterations in 2 seconds, that is 500 per second, shown
    // as 0.002 seconds per crossing.
    state.counters["time_per_crossing"] =
        benchmark::Counter(double(crossings), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Paths crossing more than 4,096 times are refused before tessellation: 200 random points
// cross 3,786 times, 400 about 16,000.
BENCHMARK(BM_DecomposeRandomSelfCrossingPath)->RangeMultiplier(2)->Range(50, 400)->Unit(benchmark::kMillisecond);
} // namespace
