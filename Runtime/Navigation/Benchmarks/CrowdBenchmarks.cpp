/*
 * Times crowd avoidance sampling, queued path searches and whole crowd updates, each beside a
 * plainer baseline run in the same loop. The benchmarks time themselves by hand: only the measured
 * part goes to SetIterationTime, while the baseline is summed apart and appears as a ratio
 * counter. Fixed random seeds repeat the same inputs from run to run. The maze is loaded once and
 * shared, but the crowds are built anew for each benchmark run.
 */
#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Navigation/Crowd/CrowdManager.h"
#include "Runtime/Navigation/Crowd/PathRequestQueue.h"
#include "Runtime/Navigation/Crowd/VelocitySampler.h"
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestHelpers.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace
{
double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Eight circles with velocities and eight segments. A segment row holds two points, the first at
// indices 0 to 2 and the second at 3 to 5.
struct Neighbourhood
{
    float circles[8][3];
    float velocities[8][3];
    float segments[8][6];
};

Neighbourhood MakeNeighbourhood(std::mt19937& rng)
{
    std::uniform_real_distribution<float> coord(-4.0f, 4.0f);
    Neighbourhood n;
    for (int i = 0; i < 8; ++i)
    {
        n.circles[i][0] = coord(rng);
        n.circles[i][1] = 0.0f;
        n.circles[i][2] = coord(rng);
        // Positions span -4 to 4, so the quarter scale keeps each velocity component between -1
        // and 1.
        n.velocities[i][0] = coord(rng) * 0.25f;
        n.velocities[i][1] = 0.0f;
        n.velocities[i][2] = coord(rng) * 0.25f;
        // Indices 1 and 4 are the heights of the two ends and stay zero, which keeps the scene
        // flat.
        for (int k = 0; k < 6; ++k)
            n.segments[i][k] = k % 3 == 1 ? 0.0f : coord(rng);
    }
    return n;
}

// One agent's high-quality sample among 8 circles and 8 segments, against a bare loop that
// sweeps the same circles and crosses the same segments once per scored candidate.
void BM_VelocitySampleHighQuality(benchmark::State& state)
{
    std::mt19937 rng(3);
    std::vector<Neighbourhood> scenes;
    for (int i = 0; i < 64; ++i)
        scenes.push_back(MakeNeighbourhood(rng));
    const VelocitySamplingParams params = VelocitySamplingQuality(4);
    const float origin[3] = {0, 0, 0}, velocity[3] = {0.5f, 0, 0.5f}, desired[3] = {1, 0, 0.2f};
    VelocitySampler sampler;
    double measured = 0.0, baseline = 0.0;
    std::size_t next = 0;
    for (auto _ : state)
    {
        const Neighbourhood& n = scenes[next++ % scenes.size()];
        auto start = std::chrono::steady_clock::now();
        // One sampler serves every iteration, so it is reset before this scene's shapes go in.
        // Filling it is part of the measured time.
        sampler.Reset();
        for (int i = 0; i < 8; ++i)
        {
            sampler.AddCircle(n.circles[i], 0.4f, 0.5f, n.velocities[i], n.velocities[i]);
            sampler.AddSegment(n.segments[i], n.segments[i] + 3);
        }
        float out[3];
        // The returned count of scored candidates sets the length of the baseline loop below, so
        // both sides cover the same number of candidates. With 50 scored, the baseline does 400
        // circle sweeps and 400 segment crossings.
        const int scored = sampler.Sample(origin, 0.5f, 1.5f, velocity, desired, params, out);
        benchmark::DoNotOptimize(out);
        const double seconds = SecondsSince(start);
        measured += seconds;
        state.SetIterationTime(seconds);

        start = std::chrono::steady_clock::now();
        float sum = 0.0f;
        for (int c = 0; c < scored; ++c)
        {
            // Shifting x by 0.01 per candidate gives each pass a different velocity.
            const float v[3] = {desired[0] + 0.01f * float(c), 0.0f, desired[2]};
            for (int i = 0; i < 8; ++i)
            {
                float t0, t1, t;
                if (VelocitySampler::SweepCircleCircle(origin, 0.5f, v, n.circles[i], 0.4f, t0, t1))
                    sum += t0;
                const float* p = n.segments[i];
                const float d[2] = {p[3] - p[0], p[5] - p[2]};
                // Zero means the velocity runs parallel to the segment or one of them has no
                // length, so the division is skipped. With v = (1, 0) in x and z and a segment
                // from (3, -1) to (3, 1), d is (0, 2), den is -2 and the result is -6 / -2 = 3,
                // the time to reach x = 3.
                const float den = v[2] * d[0] - v[0] * d[1];
                if (den != 0.0f)
                    sum += (d[1] * -p[0] - d[0] * -p[2]) / den;
                nmDistancePtSegSqr2D(origin, p, p + 3, t);
                sum += t;
            }
        }
        // Keeps the compiler from dropping the baseline loop, whose sum is not used otherwise.
        benchmark::DoNotOptimize(sum);
        baseline += SecondsSince(start);
    }
    state.counters["ratio_to_bare_sweeps"] = baseline > 0.0 ? measured / baseline : 0.0;
    state.counters["agents_per_second"] = measured > 0.0 ? double(state.iterations()) / measured : 0.0;
}
BENCHMARK(BM_VelocitySampleHighQuality)->UseManualTime();

LoadedNavMesh& Maze()
{
    // Built on the first call and never freed, so later calls and repeated benchmark runs get the
    // same maze.
    static LoadedNavMesh* maze = [] {
        LoadedNavMesh* loaded = new LoadedNavMesh();
        LoadScene(MakeMazeScene(), *loaded, 4096);
        return loaded;
    }();
    return *maze;
}

// Eight searches across the maze through the queue at 100 iterations per update, against the
// same searches run straight through the sliced interface.
void BM_PathQueueThroughput(benchmark::State& state)
{
    LoadedNavMesh& maze = Maze();
    const nmLayerFilter filter = DefaultFilter();
    PathRequestQueue queue;
    queue.Init(256, 4096, maze.mesh);
    std::mt19937 rng(17);
    struct Search
    {
        float a[3], b[3];
        nmNavPolyRef ra, rb;
    };
    std::vector<Search> searches(8);
    double measured = 0.0, baseline = 0.0;
    long long completed = 0, updates = 0;
    for (auto _ : state)
    {
        for (Search& s : searches)
        {
            // Cells are drawn from 0 to 14 on both axes; a search may start and end in the same
            // one. Finding the polygons happens before the clock starts, since both sides need
            // them.
            MazeCellCenter(int(rng() % 15), int(rng() % 15), s.a);
            MazeCellCenter(int(rng() % 15), int(rng() % 15), s.b);
            s.ra = PolyAt(maze, s.a[0], s.a[1], s.a[2]);
            s.rb = PolyAt(maze, s.b[0], s.b[1], s.b[2]);
        }
        auto start = std::chrono::steady_clock::now();
        std::uint32_t handles[8];
        for (int i = 0; i < 8; ++i)
            handles[i] = queue.Request(searches[i].ra, searches[i].rb, searches[i].a, searches[i].b, filter);
        int left = 8;
        nmNavPolyRef path[256];
        while (left > 0)
        {
            queue.Update(100);
            ++updates;
            for (std::uint32_t& handle : handles)
            {
                // A handle set to 0 marks a search whose result has been taken, so it is neither
                // asked about nor counted again.
                const nmNavStatus status = handle != 0 ? queue.GetStatus(handle) : 0;
                // A failed search counts as finished too; waiting for success alone would keep the
                // loop running.
                if (handle != 0 && (nmStatusSucceeded(status) || nmStatusFailed(status)))
                {
                    int count = 0;
                    queue.GetResult(handle, path, &count, nullptr, 256);
                    handle = 0;
                    --left;
                    ++completed;
                }
            }
        }
        const double seconds = SecondsSince(start);
        measured += seconds;
        state.SetIterationTime(seconds);

        start = std::chrono::steady_clock::now();
        // The direct searches reuse the same polygons, points and path buffer. The paths
        // themselves are overwritten, as only the time matters.
        for (const Search& s : searches)
        {
            int count = 0;
            FindPathForTest(maze.query, s.ra, s.rb, s.a, s.b, &filter, path, &count, 256);
            benchmark::DoNotOptimize(count);
        }
        baseline += SecondsSince(start);
    }
    state.counters["queue_over_direct"] = baseline > 0.0 ? measured / baseline : 0.0;
    // Eight searches that finish over four updates give 2.0.
    state.counters["searches_per_update"] = updates > 0 ? double(completed) / double(updates) : 0.0;
}
BENCHMARK(BM_PathQueueThroughput)->UseManualTime();
} // namespace

namespace
{
// A crowd of n agents at avoidance quality 4 walking to seeded points of a 64 x 64 grid.
struct BenchCrowd
{
    // Declared before the crowd, so it is destroyed after it and the mesh outlives the crowd that
    // was given it.
    LoadedNavMesh loaded;
    CrowdManager crowd;

    BenchCrowd(int agents, JobScheduler* scheduler)
    {
        LoadScene(MakeGridScene(16), loaded);
        crowd.Init(4, 100);
        crowd.SetNavMesh(loaded.mesh, 0.5f);
        crowd.SetJobScheduler(scheduler);
        CrowdAgentSettings settings;
        settings.radius = 0.3f;
        settings.speed = 3.0f;
        settings.acceleration = 20.0f;
        settings.avoidanceType = 4;
        settings.updateFlags = kCrowdAvoidObstacles | kCrowdAutoBrake | kCrowdAutoTraverseLinks;
        // The seed is the same for every crowd, so two crowds of equal size start with the same
        // agents and targets, which makes their times comparable.
        std::mt19937 rng(4242);
        std::uniform_real_distribution<float> coord(0.5f, 63.5f);
        for (int i = 0; i < agents; ++i)
        {
            const float p[3] = {coord(rng), 0.0f, coord(rng)};
            int index = -1;
            // An agent that cannot be added is left out, so the crowd may hold fewer than asked
            // for. One whose target finds no polygon stays in the crowd without a move request.
            if (!crowd.AddAgent(p, settings, index))
                continue;
            float target[3];
            const nmNavPolyRef ref = PolyAt(loaded, coord(rng), 0.0f, coord(rng), target);
            if (ref != 0)
                crowd.RequestMoveTarget(index, ref, target);
        }
        // Five untimed steps, 0.25 of simulated time, get the crowd under way before measuring.
        for (int u = 0; u < 5; ++u)
            crowd.Update(0.05f);
    }

    double TimeUpdates(int updates)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int u = 0; u < updates; ++u)
            crowd.Update(0.05f);
        return SecondsSince(start);
    }
};
} // namespace

// Crowd update time on a scheduler of the given worker count, as a ratio to the same crowd
// updated on the calling thread alone in the same process.
static void BM_CrowdUpdate(benchmark::State& state)
{
    const int agents = int(state.range(0));
    const int workers = int(state.range(1));
    // Declared before the crowds, so it is destroyed last and the threaded crowd's pointer to it
    // stays valid.
    JobScheduler scheduler(workers);
    BenchCrowd threaded(agents, &scheduler);
    BenchCrowd single(agents, nullptr);
    double measured = 0.0, baseline = 0.0;
    for (auto _ : state)
    {
        // Both crowds advance one step per iteration, so they are compared at the same simulated
        // time.
        const double seconds = threaded.TimeUpdates(1);
        state.SetIterationTime(seconds);
        measured += seconds;
        baseline += single.TimeUpdates(1);
    }
    state.counters["over_single_thread"] = baseline > 0.0 ? measured / baseline : 0.0;
    state.counters["updates_per_second"] = measured > 0.0 ? double(state.iterations()) / measured : 0.0;
}
// Sixteen pairs of agent and worker counts. The load changes as the agents walk, so the fixed 40
// iterations make every pair cover the same stretch, 40 steps of 0.05 or 2.0 of simulated time.
BENCHMARK(BM_CrowdUpdate)
    ->ArgsProduct({{100, 500, 1000, 2000}, {0, 1, 3, 7}})
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
